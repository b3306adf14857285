/*
 * Checks ApplyOptimization and the filter table that the settings index into. ApplyOptimization
 * resizes an image object in place, strips or keeps its metadata, and sets the encoder fields of
 * the chosen output format. Each test builds a fresh input with Image, runs ApplyOptimization on
 * it, and reads the bitmap or the parameters back. The last argument is the batch switch, and the
 * PNG case shows it turning interlacing off.
 */
#include "app/recipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "imageio/image_io.h"
#include "imaging/errors.h"

namespace kv {
namespace {

/// An image object holding a w x h image with a recognisable gradient.
std::unique_ptr<TImageIO> Image(int w, int h) {
    auto io = std::make_unique<TImageIO>();
    // EXPECT rather than ASSERT because a fatal gtest assertion cannot be used in a function that
    // returns a value; a failed allocation still marks the test failed.
    EXPECT_TRUE(io->Bitmap()->Allocate(w, h, TPixelFormat::pf24RGB));
    // Red is x and green is y, each cut to 8 bits, so images over 256 pixels repeat the gradient;
    // blue is a constant 7.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            io->Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7);
    return io;
}

// An image is only scaled when a side is strictly over its limit, and then both sides shrink by
// one factor, rounded to the nearest pixel. For example, 100 x 81 against 100 x 80 gives 100 * 80
// / 81 = 98.8, expected as 99, and 101 x 80 gives 80 * 100 / 101 = 79.2, expected as 79.
TEST(ApplyOptimization, ResizeDecisionUsesStrictlyGreaterThanTheLimits) {
    struct Case {
        // filter is an index into FilterList(); 0 is the "keine Änderung" entry.
        int w, h, maxW, maxH, filter;
        int expectW, expectH;
    };
    const Case cases[] = {
        {100, 80, 100, 80, 2, 100, 80},  // exactly at the limits
        {101, 80, 100, 80, 2, 100, 79},  // one pixel too wide
        {100, 81, 100, 80, 2, 99, 80},   // one pixel too tall
        {200, 50, 100, 80, 2, 100, 25},  // only the width is over: the height shrinks in proportion
        {50, 200, 100, 80, 5, 20, 80},   // only the height is over
        {200, 160, 100, 80, 0, 200, 160},  // "keine Änderung" never resizes
        {200, 160, 0, 0, 1, 200, 160},     // limit 0: oversize, and the size rule keeps the size
    };
    for (const Case& c : cases) {
        auto io = Image(c.w, c.h);
        TOptimizeSettings settings;
        settings.MaxWidth = c.maxW;
        settings.MaxHeight = c.maxH;
        settings.FilterIndex = c.filter;
        ApplyOptimization(*io, settings, TOutputFormat::ofJpeg, true);
        // The streamed source size names the failing case, since every case reports from the same
        // line.
        EXPECT_EQ(io->Bitmap()->Width(), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(io->Bitmap()->Height(), c.expectH) << c.w << "x" << c.h;
    }
}

// The handler is installed on the image object itself; a 300 x 300 image with 100 x 100 limits has
// to be resampled, and the last value reported must be 100.
TEST(ApplyOptimization, ResamplingReportsProgressThroughTheImageObject) {
    auto io = Image(300, 300);
    int last = -1;
    io->OnProgress = [&](const void* sender, int percent) {
        EXPECT_EQ(sender, io.get());
        last = percent;
    };
    TOptimizeSettings settings;
    settings.FilterIndex = 2;
    settings.MaxWidth = settings.MaxHeight = 100;
    ApplyOptimization(*io, settings, TOutputFormat::ofPng, false);
    EXPECT_EQ(last, 100);
}

// Default settings strip: EXIF, XMP, IPTC, PNG text and the marker holding the Exif payload go,
// while the ICC profile and the other marker stay.
TEST(ApplyOptimization, StripKeepsTheProfileAndFurtherMarkers) {
    auto io = Image(4, 4);
    TIOParams& p = io->Params();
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
    ApplyOptimization(*io, settings, TOutputFormat::ofJpeg, false);
    // Pins the byte value of kMetadataResetSet, so any change to that set fails here as well as in
    // the checks below.
    EXPECT_EQ(kMetadataResetSet.Byte(), 215);
    EXPECT_FALSE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make(), "");
    EXPECT_TRUE(p.XMP_Info.empty());
    EXPECT_EQ(p.IPTC_Info.Count(), 0);
    EXPECT_TRUE(p.PNG_TextKeys.empty());
    ASSERT_NE(p.InputICCProfileOpt(), nullptr);
    EXPECT_TRUE(p.InputICCProfile().IsValid());
    // Of the two markers added, only the one of type 0xFE is left.
    ASSERT_EQ(p.JPEG_MarkerList.Count(), 1);
    EXPECT_EQ(p.JPEG_MarkerList.MarkerType(0), 0xFE);

    // Without stripping everything stays.
    auto keep = Image(4, 4);
    keep->Params().XMP_Info = "<x/>";
    // mpKeepAll leaves the metadata as it was, XMP included.
    settings.Metadata = TMetadataPolicy::mpKeepAll;
    ApplyOptimization(*keep, settings, TOutputFormat::ofJpeg, false);
    EXPECT_EQ(keep->Params().XMP_Info, "<x/>");
}

// Only the fields of the target format are written; fields of other formats keep whatever they
// held, whether set by the caller or left at the TIOParams default.
TEST(ApplyOptimization, EncoderFieldsOfEachFormat) {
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

    // Both batch values run because interlacing is the one field here that depends on the switch:
    // it is cleared only when batch is true.
    for (bool batch : {false, true}) {
        auto png = Image(2, 2);
        png->Params().PNG_Interlaced = true;
        png->Params().JPEG_Quality = 33;
        ApplyOptimization(*png, settings, TOutputFormat::ofPng, batch);
        // Paeth is expected in both runs, whatever the settings hold.
        EXPECT_EQ(png->Params().PNG_Filter, TIOPNGFilter::ioPNG_FILTER_PAETH);
        EXPECT_EQ(png->Params().PNG_Compression, 3);
        EXPECT_EQ(png->Params().PNG_Interlaced, !batch);  // only the batch run turns it off
        EXPECT_EQ(png->Params().JPEG_Quality, 33);
    }

    settings.WebPQuality = 81;
    settings.WebPLossless = true;
    settings.AvifQuality = 42;
    settings.AvifSpeed = 9;
    auto webp = Image(2, 2);
    ApplyOptimization(*webp, settings, TOutputFormat::ofWebP, true);
    EXPECT_EQ(webp->Params().WEBP_Quality, 81);
    EXPECT_TRUE(webp->Params().WEBP_Lossless);
    EXPECT_EQ(webp->Params().JPEG_Quality, TIOParams().JPEG_Quality);
    auto avif = Image(2, 2);
    ApplyOptimization(*avif, settings, TOutputFormat::ofAvif, true);
    EXPECT_EQ(avif->Params().AVIF_Quality, 42);
    EXPECT_EQ(avif->Params().AVIF_Speed, 9);
    EXPECT_EQ(avif->Params().WEBP_Quality, TIOParams().WEBP_Quality);

    // The settings start where the writers start.
    const TOptimizeSettings defaults;
    const TIOParams writers;
    EXPECT_EQ(defaults.WebPQuality, writers.WEBP_Quality);
    EXPECT_EQ(defaults.WebPLossless, writers.WEBP_Lossless);
    EXPECT_EQ(defaults.AvifQuality, writers.AVIF_Quality);
    EXPECT_EQ(defaults.AvifSpeed, writers.AVIF_Speed);
}

TEST(FilterList, CaptionsAndFiltersInOrder) {
    const auto& list = FilterList();
    EXPECT_STREQ(list[0].Caption, "keine Änderung");
    EXPECT_FALSE(list[0].Filter.has_value());
    // The names users know, in German where German has one.
    EXPECT_STREQ(list[2].Caption, "Lanczos 3");
    EXPECT_STREQ(list[3].Caption, "Mitchell");
    EXPECT_STREQ(list[4].Caption, "Bikubisch");
    EXPECT_STREQ(list[5].Caption, "Schnell linear");
    EXPECT_EQ(list[3].Filter, TResampleFilter::rfMitchell);
    EXPECT_EQ(list[4].Filter, TResampleFilter::rfBicubic);
    EXPECT_EQ(list[5].Filter, TResampleFilter::rfFastLinear);
    // The command line names the same entries.
    EXPECT_EQ(FilterIndexOfName("none"), 0);
    EXPECT_EQ(FilterIndexOfName("lanczos3"), 2);
    EXPECT_EQ(FilterIndexOfName("mitchell"), 3);
    EXPECT_EQ(FilterIndexOfName("Lanczos3"), -1);
    EXPECT_EQ(FilterIndexOfName("sharp"), -1);
}

}  // namespace
}  // namespace kv
