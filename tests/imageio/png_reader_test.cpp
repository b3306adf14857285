/*
 * Checks the PNG reader against libpng's decoding of every valid PngSuite file, in 24-bit and
 * native pixel formats, and checks that fitted loads match a whole load followed by a resample.
 * Hand-built files from PngBuilder then exercise pHYs, bKGD, text chunks, 1-bit and palette
 * handling, interlaced progress and the clearing of old metadata. Broken, truncated, oversized,
 * checksum-damaged and fuzz-found inputs must either fail with Aborting set or load with a
 * DamageReason, within time and memory bounds. The last tests use file paths, content-based
 * dispatch and the header-only entry point. OurPixel and CountMismatches turn a bitmap into RGBA
 * for comparison, while RgbRows, GoodRgb and Phys build payloads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imageio/png/png_codec.h"
#include "imaging/errors.h"
#include "imaging/global_settings.h"
#include "imaging/image_proc.h"
#include "imaging/stream.h"
#include "png_test_util.h"

namespace kv {
namespace {

using namespace pngtest;
using enum TPixelFormat;

// ---- PngSuite against libpng's simplified API ----

std::vector<std::string> SuiteFiles(bool corrupt) {
    // A leading x marks a corrupt file, and corrupt selects which group is returned.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(SuiteDir())) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png") continue;
        if ((name[0] == 'x') == corrupt) names.push_back(name);
    }
    // Sorting fixes the order of the parameters, because directory_iterator gives no order.
    std::sort(names.begin(), names.end());
    return names;
}

// Our pixel (x, y) as red, green, blue and alpha; 255 alpha when the bitmap has no alpha channel.
void OurPixel(const TImgBitmap& bmp, int x, int y, std::uint8_t out[4]) {
    const std::uint8_t* row = bmp.ScanLine(y);
    switch (bmp.PixelFormat()) {
        case pf1g:
            // pf1g packs 8 pixels per byte, most significant bit first. For x = 10 this reads byte
            // 1 with mask 0x80 >> 2 = 0x20, and a set bit becomes white.
            out[0] = out[1] = out[2] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            break;
        case pf8p: {
            // pf8p stores indices, and the colour comes from the bitmap's own palette.
            const TRGB c = bmp.Palette()[row[x]];
            out[0] = c.r, out[1] = c.g, out[2] = c.b;
            break;
        }
        case pf8g:
            out[0] = out[1] = out[2] = row[x];
            break;
        case pf16g:
            // Byte 2x+1 of a pf16g row is taken as the high 8 bits, which is what the 8-bit
            // reference holds.
            out[0] = out[1] = out[2] = row[2 * x + 1];
            break;
        case pf24RGB:
            // 24-bit rows are stored blue, green, red, so the bytes are reversed into red, green,
            // blue.
            out[0] = row[3 * x + 2], out[1] = row[3 * x + 1], out[2] = row[3 * x];
            break;
        default:
            ADD_FAILURE() << "unexpected pixel format";
    }
    const TImgBitmap* alpha = bmp.AlphaChannelOpt();
    out[3] = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
}

// Counts the pixels whose colour or alpha differ from the reference. CheckAlpha false for the
// layouts that drop transparency on purpose (1-bit images, native gray).
int CountMismatches(const TImgBitmap& bmp, const RefImage& ref, bool checkAlpha,
                    std::string& first) {
    int bad = 0;
    for (int y = 0; y < ref.Height; ++y) {
        for (int x = 0; x < ref.Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * ref.Width + x;
            std::uint8_t ours[4];
            OurPixel(bmp, x, y, ours);
            const std::uint8_t* want = &ref.Rgba[i * 4];
            // Colour is checked only for pixels whose ColourKnown flag is set in the reference;
            // alpha is checked wherever checkAlpha is true.
            const bool colourOk = !ref.ColourKnown[i] || std::equal(ours, ours + 3, want);
            const bool alphaOk = !checkAlpha || ours[3] == want[3];
            // bad++ == 0 holds only for the first mismatch, so first describes that pixel and
            // later mismatches are only counted.
            if ((!colourOk || !alphaOk) && bad++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") ours " +
                        std::to_string(ours[0]) + "," + std::to_string(ours[1]) + "," +
                        std::to_string(ours[2]) + "," + std::to_string(ours[3]) + " want " +
                        std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
                        std::to_string(want[2]) + "," + std::to_string(want[3]);
        }
    }
    return bad;
}

class PngSuiteValid : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteValid, LoadsWithTheIndependentDecodersPixels) {
    const std::string name = GetParam();
    const std::string path = SuiteDir() + "/" + name;
    RefImage ref;
    std::string error;
    ASSERT_TRUE(DecodeReference(ReadFileBytes(path), ref, error)) << error;

    // The file name says colour type, bit depth and interlacing: "basi3p08" is interlaced
    // palette at 8 bits.
    const bool named = name.size() == 12 && (name[3] == 'n' || name[3] == 'i') &&
                       std::isdigit(static_cast<unsigned char>(name[4]));
    // For basi3p08 the type is '3' - '0' = 3 and substr(6, 2) = "08" gives depth 8. A name that is
    // not 12 characters with n or i at index 3 and a digit at index 4 leaves both at -1 and skips
    // the layout checks.
    const int colorType = named ? name[4] - '0' : -1;
    const int depth = named ? std::stoi(name.substr(6, 2)) : -1;

    // Each file is loaded twice: converted to 24-bit, and with NativePixelFormat, which keeps
    // 8-bit palette and 8- or 16-bit gray in their own formats.
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native pixel formats" : "24-bit");
        TImageIO io;
        io.Params().NativePixelFormat = native;
        ASSERT_TRUE(io.LoadFromFile(SuiteDir() + "/" + name, true));
        EXPECT_FALSE(io.Aborting());
        const TIOParams& p = io.Params();
        EXPECT_EQ(p.FileType, ioPNG);
        EXPECT_EQ(p.Width, ref.Width);
        EXPECT_EQ(p.Height, ref.Height);
        EXPECT_EQ(p.ImageCount, 1);
        ASSERT_EQ(io.Bitmap()->Width(), ref.Width);
        ASSERT_EQ(io.Bitmap()->Height(), ref.Height);
        if (named) {
            // The table is indexed by PNG colour type: gray 1, RGB 3, palette 1, gray with alpha
            // 2, RGBA 4. Types 1 and 5 do not exist and hold 0.
            static const int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
            EXPECT_EQ(p.SamplesPerPixel, kSamples[colorType]);
            // Palette files report 8 bits per sample whatever the depth of their indices.
            EXPECT_EQ(p.BitsPerSample, colorType == 3 ? 8 : depth);
            EXPECT_EQ(p.PNG_Interlaced, name[3] == 'i');
            EXPECT_EQ(p.ColorMapCount() > 0, colorType == 3);
            // 1-bit gray always stays pf1g. Native mode keeps 8-bit palette as pf8p and 8- or
            // 16-bit gray as pf8g or pf16g, and everything else becomes pf24RGB.
            TPixelFormat want = pf24RGB;
            if (colorType == 0 && depth == 1) want = pf1g;
            if (native && colorType == 3 && depth == 8) want = pf8p;
            if (native && colorType == 0 && depth == 8) want = pf8g;
            if (native && colorType == 0 && depth == 16) want = pf16g;
            EXPECT_EQ(io.Bitmap()->PixelFormat(), want);
        }
        // 1-bit images and the native gray formats carry no transparency.
        const TPixelFormat f = io.Bitmap()->PixelFormat();
        const bool palette1 = named && colorType == 3 && depth == 1;
        // 1-bit palette images become RGB yet still drop tRNS, so their alpha is not compared
        // either.
        const bool checkAlpha = f != pf1g && f != pf8g && f != pf16g && !palette1;
        std::string first;
        EXPECT_EQ(CountMismatches(*io.Bitmap(), ref, checkAlpha, first), 0) << "first: " << first;
        // The first comparison used only the high byte of pf16g samples; this one checks the full
        // 16-bit values wherever the colour is known.
        if (f == pf16g) {
            // The full 16 bits are kept: compare the low bytes too.
            int bad = 0;
            for (int y = 0; y < ref.Height; ++y)
                for (int x = 0; x < ref.Width; ++x)
                    bad += ref.ColourKnown[static_cast<std::size_t>(y) * ref.Width + x] &&
                           io.Bitmap()->Pixels_ie16g(x, y) !=
                               ref.Raw16[static_cast<std::size_t>(y) * ref.Width + x];
            EXPECT_EQ(bad, 0);
        }
    }
}

// The test name is the file name without .png, with '-' replaced by '_' so that it is a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(PngSuite, PngSuiteValid, testing::ValuesIn(SuiteFiles(false)),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A fitted load (the rows of a plain 24-bit image resampled while decoded, the others loaded
// whole) gives the bitmap of a whole load and the recipe's resample, alpha included, for every
// layout of the suite: gray, palette, 1 to 16 bits, transparency and interlacing.
TEST(PngSuiteFitted, SameBitmapAsLoadingThenResampling) {
    // Only the used bytes of each row, (width * bits + 7) / 8, are copied, so row padding cannot
    // affect the comparison. A width of 20 at 1 bit gives 3 bytes.
    auto bytesOf = [](const TImgBitmap& bmp) {
        std::vector<std::uint8_t> out;
        const auto len = static_cast<std::size_t>((bmp.Width() * bmp.BitCount() + 7) / 8);
        for (int y = 0; y < bmp.Height(); ++y)
            out.insert(out.end(), bmp.ScanLine(y), bmp.ScanLine(y) + len);
        return out;
    };
    int streamedFiles = 0;
    for (const std::string& name : SuiteFiles(false)) {
        SCOPED_TRACE(name);
        const std::string file = SuiteDir() + "/" + name;
        TImageIO whole;
        ASSERT_TRUE(whole.LoadFromFile(file, true));
        TImgBitmap& w = *whole.Bitmap();
        // The whole load is reduced to fit 20 x 20 only when it is larger, with the same filter
        // and arguments the fitted side gets below.
        if (w.Width() > 20 || w.Height() > 20)
            TImageProc(&w).Resample(20, 20, TResampleFilter::rfLanczos3, true);
        TImageIO fitted;
        ASSERT_TRUE(fitted.LoadFromFileFitted(file, 20, 20, TResampleFilter::rfLanczos3));
        TImgBitmap& f = *fitted.Bitmap();
        // Resampled while decoded.
        if (whole.Params().Width > 20 && f.Width() <= 20) ++streamedFiles;
        // Whatever the fitted load left larger gets the same resample as the whole load, so both
        // sides end with identical steps.
        if (f.Width() > 20 || f.Height() > 20)
            TImageProc(&f).Resample(20, 20, TResampleFilter::rfLanczos3, true);
        ASSERT_EQ(f.Width(), w.Width());
        ASSERT_EQ(f.Height(), w.Height());
        ASSERT_EQ(f.PixelFormat(), w.PixelFormat());
        EXPECT_EQ(bytesOf(f), bytesOf(w));
        ASSERT_EQ(f.AlphaChannelOpt() != nullptr, w.AlphaChannelOpt() != nullptr);
        if (w.AlphaChannelOpt() != nullptr)
            EXPECT_EQ(bytesOf(*f.AlphaChannelOpt()), bytesOf(*w.AlphaChannelOpt()));
        // The parameters keep the file's own width even though the bitmap was shrunk.
        EXPECT_EQ(fitted.Params().Width, whole.Params().Width);
    }
    EXPECT_GT(streamedFiles, 10);
}

// A corrupt file fails without raising, but for the two whose only fault is a wrong checksum:
// they load and say so.
TEST(PngSuiteCorrupt, EveryCorruptFileFailsOrLoadsAsDamaged) {
    const std::vector<std::string> files = SuiteFiles(true);
    // At least 14 corrupt files must be found, so a missing suite cannot pass.
    ASSERT_GE(files.size(), 14u);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        TImageIO io;
        TFileStream file(SuiteDir() + "/" + name, TFileMode::fmOpenRead);
        // Only these two files must load, and their DamageReason must be the checksum message;
        // every other file must fail with an empty reason.
        const bool checksum = name == "xcsn0g01.png" || name == "xhdn0g08.png";
        EXPECT_EQ(io.LoadFromStreamPNG(file), checksum);
        EXPECT_EQ(io.Params().DamageReason, checksum ? "Prüfsummenfehler" : "");
    }
}

// ---- hand-made files ----

// Raw (unfiltered, filter type 0) rows of an 8-bit RGB image: pixel (x, y) = (x, y, x ^ y).
Bytes RgbRows(int w, int h, int firstRow = 0, int rows = -1) {
    // rows < 0 means through the last row. Values are cast to 8 bits and wrap above 255. firstRow
    // lets a caller start mid-image while the pixel values still follow the real y.
    if (rows < 0) rows = h - firstRow;
    Bytes raw;
    for (int y = firstRow; y < firstRow + rows; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x) {
            raw.push_back(static_cast<std::uint8_t>(x));
            raw.push_back(static_cast<std::uint8_t>(y));
            raw.push_back(static_cast<std::uint8_t>(x ^ y));
        }
    }
    return raw;
}

bool RgbPixelIs(const TImgBitmap& bmp, int x, int y, int r, int g, int b) {
    // Bitmap rows hold blue, green, red, so p[2] is red.
    const std::uint8_t* p = bmp.ScanLine(y) + 3 * x;
    return p[2] == r && p[1] == g && p[0] == b;
}

bool Load(TImageIO& io, const Bytes& png) {
    TReadOnlyMemoryStream s(png.data(), static_cast<std::int64_t>(png.size()));
    return io.LoadFromStreamPNG(s);
}

// pHYs payload: pixels per unit for X and for Y as two 4-byte values, then a unit byte, where 1
// means metres in PNG.
Bytes Phys(std::uint32_t x, std::uint32_t y, int unit) {
    Bytes p;
    PutU32(p, x);
    PutU32(p, y);
    p.push_back(static_cast<std::uint8_t>(unit));
    return p;
}

TEST(PngReader, ResolutionFromPhysWithTheDefaultAsFallback) {
    struct Case {
        bool hasPhys;
        std::uint32_t x, y;
        int unit;
        int dpiX, dpiY;
    };
    // 3780 px/m * 0.0254 = 96.01 gives 96; 2835 gives 72.01, so 72; 11811 gives 299.999, so 300.
    // Unit 0 and a missing pHYs fall back to 300, not the 123 set beforehand. 0x7FFFFFFF gives
    // 54546084.6, so 54546085, and 1000 gives 25.4, so 25.
    const Case cases[] = {
        {true, 3780, 3780, 1, 96, 96},
        {true, 2835, 11811, 1, 72, 300},
        {true, 3780, 3780, 0, 300, 300},
        {false, 0, 0, 0, 300, 300},
        {true, 1, 100, 1, 300, 3},  // 0.0254 dpi is below 2: the default; 2.54 rounds to 3
        {true, 0x7FFFFFFF, 1000, 1, 54546085, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y));
        PngBuilder b;
        b.Ihdr(2, 2, 8, 2);
        if (c.hasPhys) b.Chunk("pHYs", Phys(c.x, c.y, c.unit));
        b.Idat(Deflate(RgbRows(2, 2))).Iend();
        TImageIO io;
        io.Params().SetDpi(123);  // whatever the last image left
        ASSERT_TRUE(Load(io, b.Data));
        EXPECT_EQ(io.Params().DpiX(), c.dpiX);
        EXPECT_EQ(io.Params().DpiY(), c.dpiY);
    }
}

TEST(PngReader, BackgroundFromBkgdReducedToEightBits) {
    struct Case {
        const char* what;
        int depth, colorType;
        Bytes bkgd;  // empty: no bKGD
        TRGB want;
    };
    // Before loading, io.Background is set to (1,2,3) and PNG_Background to (9,9,9). The case
    // without bKGD shows that the IO object's colour wins, and that both fields end up equal.
    const TRGB ioBackground = CreateRGB(1, 2, 3);
    // A 16-bit bKGD keeps the high bytes, so 0x1234 becomes 0x12. A 4-bit gray value of 3 stays 3
    // rather than being scaled to 51 (3 * 17). Palette index 1 reads the second PLTE entry.
    const Case cases[] = {
        {"8-bit RGB", 8, 2, {0, 255, 0, 128, 0, 0}, CreateRGB(255, 128, 0)},
        {"16-bit RGB, high bytes",
         16,
         2,
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         CreateRGB(0x12, 0x56, 0x9A)},
        {"4-bit gray, not scaled", 4, 0, {0, 3}, CreateRGB(3, 3, 3)},
        {"palette entry", 8, 3, {1}, CreateRGB(10, 20, 30)},
        {"none: the IO object's colour", 8, 2, {}, ioBackground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PngBuilder b;
        b.Ihdr(1, 1, c.depth, c.colorType);
        if (c.colorType == 3) b.Chunk("PLTE", {0, 0, 0, 10, 20, 30});
        if (!c.bkgd.empty()) b.Chunk("bKGD", c.bkgd);
        // A one-pixel RGB row takes 3 bytes at depth 8 and 6 at depth 16, and one gray or palette
        // pixel fits in 1 byte. The filter byte is added, and all bytes are zero.
        const int rowBytes = c.colorType == 2 ? 3 * c.depth / 8 : 1;
        b.Idat(Deflate(Bytes(1 + rowBytes, 0))).Iend();
        TImageIO io;
        io.Background = ioBackground;
        io.Params().PNG_Background = CreateRGB(9, 9, 9);
        ASSERT_TRUE(Load(io, b.Data));
        EXPECT_EQ(io.Params().PNG_Background, c.want);
        EXPECT_EQ(io.Background, c.want);  // the view shows the file's background
    }
}

TEST(PngReader, TextChunksBeforeTheImageDataInFileOrder) {
    // zTXt payload: keyword Zkey, a null separator, compression method 0, then the deflated text.
    Bytes ztxt{'Z', 'k', 'e', 'y', 0, 0};
    const Bytes packed = Deflate(Bytes{'z', 'i', 'p', 'p', 'e', 'd'});
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    // iTXt payload: keyword I, null, compression flag 0, method 0, language tag en, null, an empty
    // translated keyword and its null, then UTF-8 text.
    Bytes itxt{'I', 0, 0, 0, 'e', 'n', 0, 0};
    for (char c : std::string("\xC5\x81\xC3\xB3\xC5\xBA"))
        itxt.push_back(static_cast<std::uint8_t>(c));
    PngBuilder b;
    // tEXt is Latin-1, so byte 0xE9 must come back as U+00E9. The text chunk after IDAT must not
    // appear among the results.
    b.Ihdr(2, 2, 8, 2)
        .Text("Title", "caf\xE9")  // Latin-1
        .Chunk("zTXt", ztxt)
        .Chunk("iTXt", itxt)
        .Idat(Deflate(RgbRows(2, 2)))
        .Text("After", "not read")
        .Iend();
    TImageIO io;
    // Keys and values left over from before must be replaced by the file's, not appended to.
    io.Params().PNG_TextKeys = {u"old"};
    io.Params().PNG_TextValues = {u"old"};
    ASSERT_TRUE(Load(io, b.Data));
    EXPECT_EQ(io.Params().PNG_TextKeys, (std::vector<std::u16string>{u"Title", u"Zkey", u"I"}));
    EXPECT_EQ(io.Params().PNG_TextValues,
              (std::vector<std::u16string>{u"caf\u00E9", u"zipped", u"\u0141\u00F3\u017A"}));
}

TEST(PngReader, LoadClearsTheMetadataOfThePreviousImage) {
    PngBuilder b;
    b.Ihdr(2, 2, 8, 2).Idat(Deflate(RgbRows(2, 2))).Iend();
    TImageIO io;
    io.Params().EXIF_HasEXIFData = true;
    io.Params().XMP_Info = "<x/>";
    io.Params().PNG_Compression = 7;
    io.Params().PNG_Filter = TIOPNGFilter::ioPNG_FILTER_AVG;
    ASSERT_TRUE(Load(io, b.Data));
    EXPECT_FALSE(io.Params().EXIF_HasEXIFData);
    EXPECT_TRUE(io.Params().XMP_Info.empty());
    // Encoder settings belong to the next save, not to the file.
    EXPECT_EQ(io.Params().PNG_Compression, 7);
    EXPECT_EQ(io.Params().PNG_Filter, TIOPNGFilter::ioPNG_FILTER_AVG);
    // A stream load has no file name, so FileName is cleared along with the other metadata.
    EXPECT_TRUE(io.Params().FileName.empty());
    EXPECT_EQ(io.Params().FileType, ioPNG);
}

// 1-bit images: gray keeps its bits (pf1g), palette becomes colour; neither takes tRNS.
TEST(PngReader, OneBitImagesIgnoreTransparency) {
    for (const int interlace : {0, 1}) {
        SCOPED_TRACE(interlace ? "interlaced" : "not interlaced");
        // 9 x 9: pixel is set where (x + y) is odd.
        Bytes rows;
        for (int y = 0; y < 9; ++y) {
            Bytes packed(2, 0);
            for (int x = 0; x < 9; ++x)
                if ((x + y) & 1) packed[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            rows.insert(rows.end(), packed.begin(), packed.end());
        }
        // Rows for the interlaced layout are built by our own writer-independent packer below.
        auto image = [&](int colorType, const Bytes& extra, const char* extraType,
                         const Bytes& trns) {
            PngBuilder b;
            b.Ihdr(9, 9, 1, colorType, interlace);
            if (!extra.empty()) b.Chunk(extraType, extra);
            b.Chunk("tRNS", trns);
            Bytes raw;
            const int nPasses = interlace ? 7 : 1;
            // Each Adam7 pass is given as x start, y start, x step, y step.
            static const int kP[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
            for (int p = 0; p < nPasses; ++p) {
                const int x0 = interlace ? kP[p][0] : 0, y0 = interlace ? kP[p][1] : 0;
                const int dx = interlace ? kP[p][2] : 1, dy = interlace ? kP[p][3] : 1;
                // A pass that starts beyond the image has no rows and sends none.
                if (x0 >= 9 || y0 >= 9) continue;
                for (int y = y0; y < 9; y += dy) {
                    raw.push_back(0);
                    Bytes packed(2, 0);
                    int i = 0;
                    for (int x = x0; x < 9; x += dx, ++i)
                        if ((x + y) & 1)
                            packed[i >> 3] |= static_cast<std::uint8_t>(0x80 >> (i & 7));
                    // i counts the pixels of this pass row, so bits are packed from the pass's own
                    // first pixel. The resize keeps (i + 7) / 8 bytes: the pass starting at x 4
                    // with step 8 has 1 pixel, so 1 byte.
                    packed.resize(static_cast<std::size_t>((i + 7) / 8));
                    raw.insert(raw.end(), packed.begin(), packed.end());
                }
            }
            b.Idat(Deflate(raw)).Iend();
            return b.Data;
        };

        TImageIO gray;
        ASSERT_TRUE(Load(gray, image(0, {}, "", {0, 1})));
        ASSERT_EQ(gray.Bitmap()->PixelFormat(), pf1g);
        EXPECT_FALSE(gray.Bitmap()->HasAlphaChannel());
        TImageIO pal;
        // The palette has two entries: index 0 is red and index 1 is green.
        ASSERT_TRUE(Load(pal, image(3, {255, 0, 0, 0, 255, 0}, "PLTE", {0, 128})));
        ASSERT_EQ(pal.Bitmap()->PixelFormat(), pf24RGB);
        EXPECT_FALSE(pal.Bitmap()->HasAlphaChannel());
        // ColorMapCount still reports the file's 2 palette entries although the bitmap is RGB.
        EXPECT_EQ(pal.Params().ColorMapCount(), 2);
        int bad = 0;
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 9; ++x) {
                const bool set = (x + y) & 1;
                bad += gray.Bitmap()->Pixels_ie1g(x, y) != set;
                // Set pixels (index 1) must be green and the others red, with no alpha from tRNS.
                bad += !(set ? RgbPixelIs(*pal.Bitmap(), x, y, 0, 255, 0)
                             : RgbPixelIs(*pal.Bitmap(), x, y, 255, 0, 0));
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST(PngReader, OneBitPaletteIndexBeyondThePaletteIsBlack) {
    // A one-entry palette is legal; index 1 has no colour and must not be read past the map.
    PngBuilder b;
    // Row bytes {0, 0x40} are filter 0 and then the bits 0 and 1, so pixel 1 uses index 1, which
    // the one-entry palette lacks.
    b.Ihdr(2, 1, 1, 3).Chunk("PLTE", {10, 20, 30}).Idat(Deflate({0, 0x40})).Iend();
    TImageIO io;
    ASSERT_TRUE(Load(io, b.Data));
    EXPECT_TRUE(RgbPixelIs(*io.Bitmap(), 0, 0, 10, 20, 30));
    EXPECT_TRUE(RgbPixelIs(*io.Bitmap(), 1, 0, 0, 0, 0));
}

TEST(PngReader, NativePaletteKeepsIndicesAndTakesTrnsAsAlpha) {
    PngBuilder b;
    // There are four PLTE entries but tRNS covers only the first two; entries 2 and 3 must get
    // alpha 255, as PNG defines for entries past the tRNS length.
    b.Ihdr(4, 1, 8, 3)
        .Chunk("PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        .Chunk("tRNS", {0, 100})
        .Idat(Deflate({0, 0, 1, 2, 3}))
        .Iend();
    TImageIO io;
    io.Params().NativePixelFormat = true;
    ASSERT_TRUE(Load(io, b.Data));
    const TImgBitmap& bmp = *io.Bitmap();
    ASSERT_EQ(bmp.PixelFormat(), pf8p);
    // The palette is padded to 256 entries, and the file's entry 3 sits at index 3.
    EXPECT_EQ(bmp.Palette().size(), 256u);
    EXPECT_EQ(bmp.Palette()[3], CreateRGB(10, 11, 12));
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.ScanLine(0), bmp.ScanLine(0) + 4),
              (std::vector<std::uint8_t>{0, 1, 2, 3}));
    ASSERT_TRUE(bmp.HasAlphaChannel());
    EXPECT_FALSE(bmp.AlphaChannelOpt()->Full());
    const std::uint8_t* a = bmp.AlphaChannelOpt()->ScanLine(0);
    EXPECT_EQ(std::vector<std::uint8_t>(a, a + 4), (std::vector<std::uint8_t>{0, 100, 255, 255}));
}

TEST(PngReader, InterlacedProgressReportsOnlyChangedValues) {
    // Width 7 exceeds every pass's start column (0, 4, 0, 2, 0, 1, 0), and height 50 exceeds every
    // start row, so all seven passes carry rows.
    const int w = 7, h = 50;
    // An interlaced image built from the same pixel rule as RgbRows.
    static const int kP[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    Bytes raw;
    for (const auto& p : kP) {
        // A pass whose start column is at or beyond the width carries no rows, so it adds nothing
        // to the data.
        if (p[0] >= w) continue;
        for (int y = p[1]; y < h; y += p[3]) {
            raw.push_back(0);
            for (int x = p[0]; x < w; x += p[2]) {
                raw.push_back(static_cast<std::uint8_t>(x));
                raw.push_back(static_cast<std::uint8_t>(y));
                raw.push_back(static_cast<std::uint8_t>(x ^ y));
            }
        }
    }
    PngBuilder b;
    b.Ihdr(w, h, 8, 2, 1).Idat(Deflate(raw)).Iend();
    TImageIO io;
    std::vector<int> reports;
    io.OnProgress = [&](const void*, int percent) { reports.push_back(percent); };
    ASSERT_TRUE(Load(io, b.Data));
    EXPECT_TRUE(io.Params().PNG_Interlaced);
    // One report per row of each of the 7 passes whose value differs from the last one of the
    // same pass; then the end-of-work 100.
    std::vector<int> want;
    int counter = 0;
    for (int pass = 0; pass < 7; ++pass) {
        int last = -1;
        for (int y = 0; y < h; ++y) {
            // The counter runs over 7 * h = 350 row slots using integer division: counters 1 to 3
            // give 0 and 4 to 6 give 1. last resets for each pass, so a pass reports its first
            // value even when it equals the previous pass's last.
            const int percent = ++counter * 100 / (7 * h);
            if (percent != last) want.push_back(last = percent);
        }
    }
    want.push_back(100);
    EXPECT_EQ(reports, want);
    // Fewer than 350 reports confirms that repeated values were held back.
    EXPECT_LT(reports.size(), 7u * h);
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bad += !RgbPixelIs(*io.Bitmap(), x, y, x, y, x ^ y);
    EXPECT_EQ(bad, 0);
}

// ---- bad input ----

Bytes GoodRgb(int w, int h) {
    // The tEXt chunk before IDAT gives the truncation and header-only tests a text chunk to meet.
    PngBuilder b;
    b.Ihdr(w, h, 8, 2).Text("k", "v").Idat(Deflate(RgbRows(w, h))).Iend();
    return b.Data;
}

TEST(PngReader, BrokenFilesFailCleanly) {
    const Bytes good = GoodRgb(16, 16);
    struct Case {
        const char* what;
        Bytes data;
    };
    // IHDR spans bytes 8 to 32 (8 bytes of length and type, 13 of data, 4 of CRC), so offset 20
    // cuts inside it. IEND is the last 12 bytes, so end - 12 removes it whole and end - 2 cuts
    // into its CRC.
    std::vector<Case> cases = {
        {"empty", {}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"cut inside IHDR", Bytes(good.begin(), good.begin() + 20)},
        {"cut before IEND", Bytes(good.begin(), good.end() - 12)},
        {"cut inside IEND", Bytes(good.begin(), good.end() - 2)},
    };
    Bytes sig = good;
    sig[1] = 'Q';
    cases.push_back({"wrong signature", sig});
    // A zero width and bit depth 3 are invalid headers; filter type 9 is outside PNG's filter
    // types 0 to 4.
    cases.push_back({"zero width", PngBuilder().Ihdr(0, 16, 8, 2).Idat(Deflate({0})).Iend().Data});
    cases.push_back({"bit depth 3", PngBuilder().Ihdr(4, 4, 3, 0).Idat(Deflate({0})).Iend().Data});
    cases.push_back({"no IDAT", PngBuilder().Ihdr(4, 4, 8, 2).Iend().Data});
    cases.push_back(
        {"bad filter type", PngBuilder().Ihdr(1, 1, 8, 2).Idat(Deflate({9, 1, 2, 3})).Iend().Data});
    // The deflate stream stops in the middle without its end; the chunks then run out.
    Bytes cut = Deflate(RgbRows(16, 16), 0);
    cut.resize(cut.size() / 2);
    cases.push_back(
        {"IDAT chunks end too early", PngBuilder().Ihdr(16, 16, 8, 2).Idat(cut).Iend().Data});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        EXPECT_FALSE(Load(io, c.data));
        // Each failed load must leave Aborting set.
        EXPECT_TRUE(io.Aborting());
    }
}

// A wrong checksum loses no data: the chunk is used (critical) or dropped (ancillary), and the
// load says the file is damaged.
TEST(PngReader, WrongChecksumsLoadAsDamaged) {
    const Bytes good = GoodRgb(16, 16);
    Bytes ihdrCrc = good;
    // 8 bytes of signature, 8 of IHDR length and type and 13 of IHDR data reach the first byte of
    // IHDR's CRC; flipping its low bit breaks only the checksum.
    ihdrCrc[8 + 8 + 13] ^= 1;
    // In each case the third argument of Chunk is true; the cases are named for the chunk whose
    // checksum is wrong.
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"IHDR", ihdrCrc},
        {"IDAT",
         PngBuilder().Ihdr(16, 16, 8, 2).Chunk("IDAT", Deflate(RgbRows(16, 16)), true).Iend().Data},
        {"tEXt", PngBuilder()
                     .Ihdr(16, 16, 8, 2)
                     .Chunk("tEXt", Bytes{'k', 0, 'v'}, true)
                     .Idat(Deflate(RgbRows(16, 16)))
                     .Iend()
                     .Data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        ASSERT_TRUE(Load(io, c.data));
        EXPECT_EQ(io.Params().DamageReason, "Prüfsummenfehler");
        // Pixel (5,3) decoding right shows that the image data was used despite the damaged chunk.
        EXPECT_TRUE(RgbPixelIs(*io.Bitmap(), 5, 3, 5, 3, 5 ^ 3));
    }
    // The untouched file must report no damage, so the reason is neither stale nor always set.
    TImageIO io;
    ASSERT_TRUE(Load(io, good));
    EXPECT_EQ(io.Params().DamageReason, "");
}

// A file cut inside its image data loads as damaged with the rows decoded so far; cut before them
// it fails, and cut after them (the end chunk missing) too.
TEST(PngReader, TruncationsKeepTheRowsDecodedSoFarAndSaySo) {
    const int w = 128, h = 128;
    // Stored (level 0) so that the rows arrive in step with the bytes.
    PngBuilder b;
    b.Ihdr(w, h, 8, 2).Idat(Deflate(RgbRows(w, h), 0)).Iend();
    const Bytes& good = b.Data;
    // Every length below 64 is tried, then every 397th. A cut that loads must report the early
    // end; a cut that fails is accepted.
    for (std::size_t len = 0; len < good.size(); len += (len < 64 ? 1 : 397)) {
        SCOPED_TRACE(len);
        TImageIO io;
        if (Load(io, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)))) {
            EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig");
        }
    }
    TImageIO io;
    // At level 0 the first half of the file holds roughly the first half of the rows, so row 3 is
    // present and row 127 is not.
    const auto half = static_cast<std::ptrdiff_t>(good.size() / 2);
    ASSERT_TRUE(Load(io, Bytes(good.begin(), good.begin() + half)));
    EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig");
    ASSERT_EQ(io.Bitmap()->Width(), w);
    // Some rows arrived and are there; the last ones are black.
    EXPECT_TRUE(RgbPixelIs(*io.Bitmap(), 5, 3, 5, 3, 5 ^ 3));
    EXPECT_TRUE(RgbPixelIs(*io.Bitmap(), 5, h - 1, 0, 0, 0));
}

TEST(PngReader, AncillaryChunkWithBadCrcIsDropped) {
    PngBuilder b;
    Bytes text{'k', 0, 'v'};
    b.Ihdr(2, 2, 8, 2).Chunk("tEXt", text, true).Chunk("pHYs", Phys(3780, 3780, 1), true);
    b.Idat(Deflate(RgbRows(2, 2))).Iend();
    TImageIO io;
    ASSERT_TRUE(Load(io, b.Data));
    EXPECT_TRUE(io.Params().PNG_TextKeys.empty());
    // The DPI stays at the 300 default because the pHYs chunk with its bad CRC is dropped, like
    // the text.
    EXPECT_EQ(io.Params().DpiX(), 300);
}

// The deflate stream of the image data ends in the middle of a row. With more image data after
// it, that row and the following ones are abandoned and the load completes; without, the next
// row runs out of image data, which fails the load.
TEST(PngReader, DeflateStreamEndingInsideTheImageIsToleratedWhileDataFollows) {
    const int w = 8, h = 10, rows = 4;
    Bytes raw = RgbRows(w, h, 0, rows + 1);
    // Each row is 1 + 8 * 3 = 25 bytes, and five rows make 125; cutting 10 leaves row 4 with 15 of
    // its 25 bytes.
    raw.resize(raw.size() - 10);  // row 4 is incomplete
    for (const bool surplus : {false, true}) {
        SCOPED_TRACE(surplus ? "with surplus bytes" : "without surplus bytes");
        Bytes z = Deflate(raw);
        // Four extra bytes after the complete zlib stream stand for image data that follows its
        // early end.
        if (surplus) z.insert(z.end(), {1, 2, 3, 4});
        PngBuilder b;
        b.Ihdr(w, h, 8, 2).Idat(z).Iend();
        TImageIO io;
        // The load succeeds only with the surplus bytes. Either way, rows 0 to 3 must be intact
        // and rows from 4 on black.
        EXPECT_EQ(Load(io, b.Data), surplus);
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                bad += y < rows ? !RgbPixelIs(*io.Bitmap(), x, y, x, y, x ^ y)
                                : !RgbPixelIs(*io.Bitmap(), x, y, 0, 0, 0);
        EXPECT_EQ(bad, 0);
    }
}

TEST(PngReader, SurplusCompressedDataAfterTheLastRowIsTolerated) {
    Bytes z = Deflate(RgbRows(4, 4));
    // A second zlib stream after the first one: surplus bytes in the image data.
    const Bytes more = Deflate(RgbRows(4, 4));
    z.insert(z.end(), more.begin(), more.end());
    TImageIO io;
    EXPECT_TRUE(Load(io, PngBuilder().Ihdr(4, 4, 8, 2).Idat(z).Iend().Data));
    // (3,3) must hold 3, 3, 3 ^ 3 = 0 from the first stream.
    EXPECT_TRUE(RgbPixelIs(*io.Bitmap(), 3, 3, 3, 3, 0));
}

TEST(PngReader, HugeDeclaredSizesAreRefusedBeforeAllocating) {
    // 100000 x 100000 RGB would be 30 GB: above the memory limit.
    PngBuilder bomb;
    bomb.Ihdr(100000, 100000, 8, 2).Idat(Deflate(Bytes(100, 0))).Iend();
    // 20000 x 20000 RGB (1.2 GB) is within the limit, but 120 bytes of image data cannot hold
    // it even at deflate's best ratio.
    PngBuilder tiny;
    tiny.Ihdr(20000, 20000, 8, 2).Idat(Deflate(Bytes(100, 0))).Iend();
    // Both loads must fail within 5 seconds and leave the bitmap empty, so neither allocated the
    // declared size.
    for (const Bytes* data : {&bomb.Data, &tiny.Data}) {
        TImageIO io;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Load(io, *data));
        EXPECT_TRUE(io.Bitmap()->IsEmpty());
        EXPECT_EQ(io.Params().Width, io.Params().OriginalWidth);  // the header was read
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// libpng 1.6 only warns about an over-long ancillary chunk, then allocates and clears a buffer
// of its declared length before reading it.
TEST(PngReader, ChunkLongerThanTheFileIsRefusedBeforeItsBufferIsMade) {
    PngBuilder b;
    b.Ihdr(2, 2, 8, 2);
    // The file is extended by hand after IHDR: a declared length of 0x7FFFFFF0, the type tEXt and
    // a few payload bytes, with no CRC or IEND after them.
    PutU32(b.Data, 0x7FFFFFF0u);
    for (char c : std::string("tEXtkey\0value")) b.Data.push_back(static_cast<std::uint8_t>(c));
    const std::int64_t before = test::PeakMemoryKiB();
    TImageIO io;
    EXPECT_FALSE(Load(io, b.Data));
    // 256 * 1024 KiB is 256 MiB; a rise in peak memory of that size would mean a buffer of the
    // declared length was made.
    EXPECT_LT(test::PeakMemoryKiB() - before, 256 * 1024) << "KiB of peak memory";
}

// Inputs that once broke the reader, found by the fuzz target; each must fail or load cleanly.
TEST(PngReader, FuzzRegressions) {
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(KV_FUZZ_REGRESSIONS_DIR)) {
        // rfind(prefix, 0) == 0 tests whether the file name starts with png-.
        if (f.path().filename().string().rfind("png-", 0) != 0) continue;
        SCOPED_TRACE(f.path().string());
        const std::int64_t before = test::PeakMemoryKiB();
        for (const bool native : {false, true}) {
            TImageIO io;
            io.Params().NativePixelFormat = native;
            TFileStream in(f.path().string(), TFileMode::fmOpenRead);
            if (io.LoadFromStreamPNG(in)) {
                // A load that succeeds must give a bitmap as wide as the reported Width.
                EXPECT_EQ(io.Bitmap()->Width(), io.Params().Width);
            }
        }
        // The peak is sampled once around both loads of a file, so neither of them may grow memory
        // by 256 MiB.
        EXPECT_LT(test::PeakMemoryKiB() - before, 256 * 1024) << "KiB of peak memory";
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(PngReader, MemoryLimitComesFromTheGlobalSettings) {
    // 100 * 100 * 3 = 30000 bytes, so a limit of 29999 must refuse the image and 30000 must accept
    // it: the limit is inclusive.
    const Bytes png = GoodRgb(100, 100);  // 30000 bytes of pixels
    TImageGlobalSettings& s = ImageGlobalSettings();
    const std::int64_t saved = s.MaxImageBytes;
    s.MaxImageBytes = 29999;
    TImageIO refused;
    const bool refusedOk = Load(refused, png);
    s.MaxImageBytes = 30000;
    TImageIO accepted;
    const bool acceptedOk = Load(accepted, png);
    // The global limit is restored before the expectations are checked, so a failing check cannot
    // leave it changed for other tests.
    s.MaxImageBytes = saved;
    EXPECT_FALSE(refusedOk);
    EXPECT_TRUE(acceptedOk);
}

// ---- through the file interface ----

TEST(PngReader, FileLoadSetsTheFileNameAndMissingFilesRaise) {
    TImageIO io;
    const std::string path = SuiteDir() + "/basn2c08.png";
    ASSERT_TRUE(io.LoadFromFilePNG(path));
    EXPECT_EQ(io.Params().FileName, std::u16string(path.begin(), path.end()));
    // A missing file raises EFOpenError rather than returning false.
    EXPECT_THROW(io.LoadFromFilePNG(SuiteDir() + "/no_such_file.png"), EFOpenError);
}

TEST(PngReader, DispatchFindsAPngByContentBehindAWrongExtension) {
    // The .jpg name does not match the content, so the load must detect PNG from the bytes; the
    // temporary file is removed afterwards.
    const std::string path = TempPath("really_a_png.jpg");
    WriteFileBytes(path, GoodRgb(3, 3));
    TImageIO io;
    EXPECT_TRUE(io.LoadFromFile(path, true));
    EXPECT_EQ(io.Params().FileType, ioPNG);
    std::filesystem::remove(path);
}

TEST(PngReader, HeaderOnlyFillsTheParametersAndLeavesTheBitmap) {
    TImgBitmap bmp;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress;
    // The reader reports failure through this flag, which must still be false after a good read.
    progress.Aborting = &aborting;
    const Bytes png = GoodRgb(5, 7);
    TReadOnlyMemoryStream s(png.data(), static_cast<std::int64_t>(png.size()));
    // The true argument asks for the header only: Width, Height and the text chunk before IDAT
    // must be filled while the bitmap stays empty.
    ReadPNGImage(s, bmp, params, true, progress);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(params.Width, 5);
    EXPECT_EQ(params.Height, 7);
    EXPECT_EQ(params.PNG_TextKeys.size(), 1u);
    EXPECT_TRUE(bmp.IsEmpty());
}

}  // namespace
}  // namespace kv
