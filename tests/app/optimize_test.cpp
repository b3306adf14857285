/*
 * Exercises the optimisation step and the helpers the batch run relies on, each test standing
 * alone with no shared state. The ApplyOptimization tests build a gradient bitmap in memory and
 * check what one call changes: the pixel size, the progress reports, the metadata and the encoder
 * parameters. The remaining tests feed literal values to the name, number and parsing functions,
 * or create files in the system temp folder and delete them again.
 */
#include "app/optimize.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/batch_run.h"
#include "imageio/image_io.h"
#include "imaging/errors.h"

namespace kv {
namespace {

// The first string is the decimal mark and the second the thousands separator; the last FormatKB
// cases show that swapping them swaps the output and that an empty separator drops grouping.
const TNumberFormat kGerman{",", "."};

/// An image object holding a w x h image with a recognisable gradient.
std::unique_ptr<TImageIO> Image(int w, int h) {
    auto io = std::make_unique<TImageIO>();
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function; a failed
    // allocation is reported and the test carries on.
    EXPECT_TRUE(io->Bitmap()->Allocate(w, h, TPixelFormat::pf24RGB));
    // Red follows x and green follows y, cut to 8 bits so both wrap after 256 pixels; blue stays
    // at 7.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            io->Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7);
    return io;
}

TEST(ApplyOptimization, ResizeDecisionUsesStrictlyGreaterThanTheLimits) {
    struct Case {
        int w, h, maxW, maxH, filter;
        int expectW, expectH;
    };
    // A resize happens only when a side exceeds its limit. The scale then fits the larger
    // overshoot and the other side follows, rounded to the nearest pixel. For example, 100x81
    // against 80 gives 100 * 80 / 81 = 98.77, so 99 wide, and 101x80 against 100 gives 80 * 100 /
    // 101 = 79.2, so 79 high.
    const Case cases[] = {
        {100, 80, 100, 80, 2, 100, 80},  // exactly at the limits
        {101, 80, 100, 80, 2, 100, 79},  // one pixel too wide
        {100, 81, 100, 80, 2, 99, 80},   // one pixel too tall
        {200, 50, 100, 80, 2, 100, 25},  // only the width is over: the height shrinks in proportion
        {50, 200, 100, 80, 5, 20, 80},   // only the height is over
        {200, 160, 100, 80, 0, 200, 160},  // "keine Änderung" never resizes
        {200, 160, 0, 0, 1, 200, 160},     // limit 0: oversize, and the size rule keeps the size
    };
    // Each row gets a fresh image and fresh settings, so no row sees another row's result.
    for (const Case& c : cases) {
        auto io = Image(c.w, c.h);
        TOptimizeSettings settings;
        settings.MaxWidth = c.maxW;
        settings.MaxHeight = c.maxH;
        settings.FilterIndex = c.filter;
        ApplyOptimization(*io, settings, TOutputFormat::ofJpeg, true);
        // The streamed source size names the failing row, because the loop gives no other trace.
        EXPECT_EQ(io->Bitmap()->Width(), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(io->Bitmap()->Height(), c.expectH) << c.w << "x" << c.h;
    }
}

TEST(ApplyOptimization, ResamplingReportsProgressThroughTheImageObject) {
    auto io = Image(300, 300);
    int last = -1;
    // Every report must come from the image object itself, and the last one seen must be 100, so
    // the resampler runs its percentages to the end.
    io->OnProgress = [&](const void* sender, int percent) {
        EXPECT_EQ(sender, io.get());
        last = percent;
    };
    TOptimizeSettings settings;
    settings.FilterIndex = 2;
    // 300x300 against 100x100 forces a resize with a filter, so the reports come from the
    // resampler.
    settings.MaxWidth = settings.MaxHeight = 100;
    ApplyOptimization(*io, settings, TOutputFormat::ofPng, false);
    EXPECT_EQ(last, 100);
}

TEST(ApplyOptimization, StripKeepsTheProfileAndFurtherMarkers) {
    auto io = Image(4, 4);
    TIOParams& p = io->Params();
    // Fills every kind of metadata the strip step touches: the EXIF flag and one field, an APP1
    // marker holding EXIF and a COM marker, XMP, one IPTC item, an ICC profile and a PNG text
    // pair.
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_Make("Cam");
    const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'};
    const std::uint8_t comment[] = {'h', 'i'};
    p.JPEG_MarkerList.AddMarker(0xE1, exif, sizeof exif);
    p.JPEG_MarkerList.AddMarker(0xFE, comment, sizeof comment);
    p.XMP_Info = "<x/>";
    const std::uint8_t data[] = {'x'};
    p.IPTC_Info.AddBufferItem(2, 120, 1, data);
    p.InputICCProfile().Assign_AdobeRGB1998();
    p.PNG_TextKeys = {u"k"};
    p.PNG_TextValues = {u"v"};

    TOptimizeSettings settings;
    // Default settings strip metadata; the second half turns StripMetadata off to show the
    // opposite.
    ApplyOptimization(*io, settings, TOutputFormat::ofJpeg, false);
    EXPECT_EQ(kMetadataResetSet.Byte(), 215);
    EXPECT_FALSE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make(), "");
    EXPECT_TRUE(p.XMP_Info.empty());
    EXPECT_EQ(p.IPTC_Info.Count(), 0);
    EXPECT_TRUE(p.PNG_TextKeys.empty());
    // The profile must still exist before its validity is read.
    ASSERT_NE(p.InputICCProfileOpt(), nullptr);
    EXPECT_TRUE(p.InputICCProfile().IsValid());
    // Of the two markers only the comment (0xFE) is left; the APP1 marker goes with the rest of
    // the EXIF data.
    ASSERT_EQ(p.JPEG_MarkerList.Count(), 1);
    EXPECT_EQ(p.JPEG_MarkerList.MarkerType(0), 0xFE);

    // Without stripping everything stays.
    auto keep = Image(4, 4);
    keep->Params().XMP_Info = "<x/>";
    settings.StripMetadata = false;
    ApplyOptimization(*keep, settings, TOutputFormat::ofJpeg, false);
    EXPECT_EQ(keep->Params().XMP_Info, "<x/>");
}

TEST(ApplyOptimization, EncoderFieldsOfEachFormat) {
    // These values differ from the format defaults, so each copied field can be told apart from
    // one that was left alone.
    TOptimizeSettings settings;
    settings.Quality = 55;
    settings.Smoothing = 12;
    settings.Compression = 3;
    auto jpeg = Image(2, 2);
    jpeg->Params().PNG_Compression = 7;
    ApplyOptimization(*jpeg, settings, TOutputFormat::ofJpeg, true);
    EXPECT_EQ(jpeg->Params().JPEG_Quality, 55);
    EXPECT_EQ(jpeg->Params().JPEG_Smooth, 12);
    EXPECT_EQ(jpeg->Params().PNG_Compression, 7);  // other fields keep their values

    // The PNG fields are checked in both modes because interlacing is the one field that depends
    // on batch.
    for (bool batch : {false, true}) {
        auto png = Image(2, 2);
        png->Params().PNG_Interlaced = true;
        png->Params().JPEG_Quality = 33;
        ApplyOptimization(*png, settings, TOutputFormat::ofPng, batch);
        // PNG always gets the Paeth filter here, and the JPEG quality set before the call is left
        // as it was.
        EXPECT_EQ(png->Params().PNG_Filter, TIOPNGFilter::ioPNG_FILTER_PAETH);
        EXPECT_EQ(png->Params().PNG_Compression, 3);
        EXPECT_EQ(png->Params().PNG_Interlaced, !batch);  // only the batch run turns it off
        EXPECT_EQ(png->Params().JPEG_Quality, 33);
    }
}

TEST(FilterList, CaptionsAndFiltersInOrder) {
    // The index is what TOptimizeSettings::FilterIndex holds; entry 0 carries no filter, which is
    // why FilterIndex 0 never resizes in the first test.
    const auto& list = FilterList();
    EXPECT_STREQ(list[0].Caption, "keine Änderung");
    EXPECT_FALSE(list[0].Filter.has_value());
    EXPECT_STREQ(list[3].Caption, "Mitchel");
    EXPECT_EQ(list[3].Filter, TResampleFilter::rfMitchell);
    EXPECT_EQ(list[4].Filter, TResampleFilter::rfBicubic);
    EXPECT_EQ(list[5].Filter, TResampleFilter::rfFastLinear);
}

TEST(OutputFileName, ReplacesTheLastExtensionInLowerCase) {
    struct Case {
        const char* source;
        TOutputFormat format;
        const char* expected;
    };
    // Only the text after the last dot of the base name is replaced, and the new extension is the
    // format's lower-case one whatever the source's case. A name that starts with a dot counts
    // wholly as extension, so '.hidden' becomes '.jpg'.
    const Case cases[] = {
        {"/in/Scan", TOutputFormat::ofJpeg, "/out/Scan.jpg"},
        {"/in/a.b.TIF", TOutputFormat::ofJpeg, "/out/a.b.jpg"},
        {"/in/PHOTO.JPG", TOutputFormat::ofJpeg, "/out/PHOTO.jpg"},
        {"/in/photo.jpeg", TOutputFormat::ofPng, "/out/photo.png"},
        {"/in.d/noext", TOutputFormat::ofPng, "/out/noext.png"},  // a dot in the folder only
        {"a.png", TOutputFormat::ofJpeg, "/out/a.jpg"},
        {"/in/.hidden", TOutputFormat::ofJpeg, "/out/.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputFileName("/out", c.source, c.format), c.expected);
    // Two sources with one base name map to one output.
    EXPECT_EQ(OutputFileName("/o", "/x/a.png", TOutputFormat::ofPng),
              OutputFileName("/o", "/y/a.bmp", TOutputFormat::ofPng));
    // An output folder of "/" gives no doubled separator.
    EXPECT_EQ(OutputFileName("/", "/x/a.png", TOutputFormat::ofJpeg), "/a.jpg");
}

TEST(ScratchFolder, BelowTheLocalApplicationDataFolder) {
    // The scratch folder lies two fixed levels below the given data folder, and the scratch file
    // is always named test plus the format's extension.
    EXPECT_EQ(ScratchFolderIn("/home/u/.local/share"), "/home/u/.local/share/Morvane/Kalvisto");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofJpeg), "/s/test.jpg");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofPng), "/s/test.png");
}

TEST(FormatKB, GermanNumberFormatWithTwoDecimals) {
    // 1234567 / 1024 = 1205.6318..., which rounds to 1205,63 and gains a dot for the thousands. 5
    // << 32 bytes are 5 << 22 = 20971520 KB, and that size only fits in 64 bits.
    EXPECT_EQ(FormatKB(1234567, kGerman), "1.205,63 KB");
    EXPECT_EQ(FormatKB(0, kGerman), "0,00 KB");
    EXPECT_EQ(FormatKB(512, kGerman), "0,50 KB");
    EXPECT_EQ(FormatKB(1024 * 1000, kGerman), "1.000,00 KB");
    EXPECT_EQ(FormatKB(std::int64_t{5} << 32, kGerman), "20.971.520,00 KB");
    // 128 bytes are 0.125 KB exactly: the half goes away from zero.
    EXPECT_EQ(FormatKB(128, kGerman), "0,13 KB");
    EXPECT_EQ(FormatKB(1234567, TNumberFormat{".", ","}), "1,205.63 KB");
    EXPECT_EQ(FormatKB(1234567, TNumberFormat{".", ""}), "1205.63 KB");
}

TEST(FormatFloat, TwoDecimalsNoGroupingAndNegativeValues) {
    // Two decimals with no grouping, so 12345.678 prints as 12345,68. A value that rounds to zero
    // loses its minus sign, as -0.001 shows, and 99.995 carries into 100,00 even though the
    // nearest double lies just below it.
    EXPECT_EQ(FormatFloat(42.1734, 2, false, kGerman), "42,17");
    EXPECT_EQ(FormatFloat(-12.5, 2, false, kGerman), "-12,50");
    EXPECT_EQ(FormatFloat(12345.678, 2, false, kGerman), "12345,68");
    EXPECT_EQ(FormatFloat(99.995, 2, false, kGerman), "100,00");
    EXPECT_EQ(FormatFloat(-0.001, 2, false, kGerman), "0,00");
    EXPECT_EQ(FormatFloat(0.004, 2, false, kGerman), "0,00");
    EXPECT_EQ(FormatFloat(0.005, 2, false, kGerman), "0,01");
    EXPECT_EQ(FormatFloat(1e-7, 2, false, kGerman), "0,00");
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    // Unlike FormatKB's half away from zero, an exact half goes to the even integer, negatives
    // included: -12.5 gives -12 and -13.5 gives -14. Anything past the half, such as 42.51, rounds
    // up as usual.
    EXPECT_EQ(RoundHalfEven(42.5), 42);
    EXPECT_EQ(RoundHalfEven(43.5), 44);
    EXPECT_EQ(RoundHalfEven(-12.5), -12);
    EXPECT_EQ(RoundHalfEven(-13.5), -14);
    EXPECT_EQ(RoundHalfEven(42.51), 43);
    EXPECT_EQ(RoundHalfEven(0.0), 0);
}

TEST(StrToInt, WholeNumbersOrTheGermanError) {
    // Leading blanks and a sign are accepted, and a leading $ reads hexadecimal, so $FF is 255.
    // Trailing blanks, fractions, a bare sign or $, and values beyond the int range are refused.
    EXPECT_EQ(StrToInt("1024"), 1024);
    EXPECT_EQ(StrToInt("  -7"), -7);
    EXPECT_EQ(StrToInt("+0"), 0);
    EXPECT_EQ(StrToInt("$FF"), 255);
    for (const char* bad : {"", " ", "12a", "1024 ", "3.5", "99999999999", "-", "$"}) {
        try {
            StrToInt(bad);
            FAIL() << "accepted '" << bad << "'";
        } catch (const EConvertError& e) {
            // The message quotes the rejected text exactly as given, empty or blank text included.
            EXPECT_EQ(e.what(), "'" + std::string(bad) + "' ist kein gültiger Integerwert");
        }
    }
}

TEST(FileSizeOf, SixtyFourBitSizesAndSystemErrors) {
    // The file is 5 GiB + 3 bytes, which is 5368709123, so a size cut to 32 bits would show here.
    // It sits in the shared temp folder and is removed before the error case.
    const auto path = std::filesystem::temp_directory_path() / "kv_sparse_5g.bin";
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // A sparse file of 5 GiB + 3 bytes costs no disk space.
        ASSERT_EQ(::ftruncate(fd, (std::int64_t{5} << 30) + 3), 0);
        ::close(fd);
    }
    EXPECT_EQ(FileSizeOf(path.string()), (std::int64_t{5} << 30) + 3);
    std::filesystem::remove(path);
    try {
        // After removal the same path must throw EOSError carrying errno ENOENT, with that number
        // also in the message text.
        FileSizeOf(path.string());
        FAIL() << "measured a missing file";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Code: 2"), std::string::npos);
    }
}

TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
    const auto dir = std::filesystem::temp_directory_path() / "kv_rename_test";
    std::filesystem::create_directories(dir);
    const auto a = dir / "a", b = dir / "b";
    std::ofstream(a) << "new";
    std::ofstream(b) << "old";
    // When the target exists the call returns false and leaves both files as they were: the source
    // is still there and the target still reads "old".
    EXPECT_FALSE(RenameNoReplace(a.string(), b.string()));
    EXPECT_TRUE(std::filesystem::exists(a));
    std::ifstream in(b);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old");
    std::filesystem::remove(b);
    // Once the target is gone, the same call moves the file.
    EXPECT_TRUE(RenameNoReplace(a.string(), b.string()));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(b));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
