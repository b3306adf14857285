/*
 * Exercises TImgBitmap through GoogleTest cases covering row geometry, allocation, the lazily
 * created alpha channel, copying and moving, change notification, pixel-format conversion, mask
 * exchange and EXIF orientation. Each test builds small bitmaps, writes pixels through the typed
 * accessors, runs one operation and reads the pixels back. Expected values are worked out by hand
 * from the integer formulas the conversions use, so a change in rounding shows up as a failure.
 * The CMYK test changes the process-wide ImageGlobalSettings and restores it before returning, so
 * tests that run later see the old value.
 */
#include "imaging/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "imaging/color_management.h"
#include "imaging/global_settings.h"

namespace kv {
namespace {

using enum TPixelFormat;

// Rowlen is (width * bits + 31) / 32 * 4. For example, 3 pixels of pf24RGB is 72 bits, which gives
// 103 / 32 = 3 words, or 12 bytes. 33 pixels of pf1g gives 64 / 32 = 2 words, or 8 bytes.
TEST(BitmapGeometry, RowlenIsAlignedTo32BitsAndComputedIn64Bits) {
    struct Case {
        int width;
        TPixelFormat format;
        std::int64_t rowlen;
    };
    // The cases mix sub-byte, byte and multi-byte formats, so padding is checked both when a row
    // ends mid-word and when it fills a word exactly, as 7 pixels of pf32RGB do with 28 bytes.
    const Case cases[] = {
        {3, pf24RGB, 12}, {9, pf1g, 4},    {1, pf1g, 4},   {33, pf1g, 8},    {5, pf8g, 8},
        {3, pf16g, 8},    {1, pf48RGB, 8}, {2, pfCMYK, 8}, {7, pf32RGB, 28}, {1, pfCIELab, 4},
    };
    for (const Case& c : cases) {
        TImgBitmap bmp(c.width, 2, c.format);
        EXPECT_EQ(bmp.Rowlen(), c.rowlen) << "width " << c.width;
        EXPECT_EQ(bmp.BitCount(), BitCountOf(c.format));
        // The step between scanlines must equal Rowlen, so a caller can walk rows by adding Rowlen
        // to a row pointer.
        EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(0), c.rowlen);
        // The pixel buffer is expected to start on a 64-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bmp.ScanLine(0)) % 64, 0u);
    }
    // A row of a 2^31-1 pixel wide 48-bit image is longer than 2^32 bytes.
    EXPECT_EQ(TImgBitmap::ComputeRowlen(std::numeric_limits<int>::max(), 48),
              (std::int64_t{std::numeric_limits<int>::max()} * 48 + 31) / 32 * 4);
    // With 32-bit alignment, 10 pixels of 24 bits would take 32 bytes. The third argument gives
    // 30, the unpadded 240 bits.
    EXPECT_EQ(TImgBitmap::ComputeRowlen(10, 24, 8), 30);
}

TEST(BitmapGeometry, EmptyAndReleasedBitmaps) {
    TImgBitmap bmp;
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(bmp.PixelFormat(), pfnull);
    // A paletted format comes with a 256-entry palette.
    ASSERT_TRUE(bmp.Allocate(4, 4, pf8p));
    EXPECT_FALSE(bmp.IsEmpty());
    EXPECT_EQ(bmp.Palette().size(), 256u);
    // Creates an alpha channel so the test can check that ReleaseImage drops it along with the
    // palette.
    bmp.AlphaChannel();
    bmp.ReleaseImage(true);
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(bmp.Rowlen(), 0);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    EXPECT_TRUE(bmp.Palette().empty());
}

// Reallocating with the same size and format is a no-op that keeps the pixels and the alpha
// channel. Any change of format discards the alpha channel.
TEST(BitmapAllocate, SameSizeKeepsPixelsAndAlphaNewFormatDropsAlpha) {
    TImgBitmap bmp(3, 2, pf24RGB);
    bmp.Pixels_ie24RGB(1, 1) = CreateRGB(1, 2, 3);
    bmp.AlphaChannel().Pixels_ie8(0, 0) = 7;
    ASSERT_TRUE(bmp.Allocate(3, 2, pf24RGB));
    EXPECT_EQ(bmp.Pixels_ie24RGB(1, 1), CreateRGB(1, 2, 3));
    ASSERT_TRUE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.AlphaChannel().Pixels_ie8(0, 0), 7);
    ASSERT_TRUE(bmp.Allocate(3, 2, pf8g));
    EXPECT_FALSE(bmp.HasAlphaChannel());
}

TEST(BitmapAllocate, ImpossibleSizesFailAndLeaveAnEmptyBitmap) {
    const int big = std::numeric_limits<int>::max();
    // The alpha channel is created first so the test can check that a failed Allocate removes it
    // too.
    TImgBitmap bmp(10, 10, pf24RGB);
    bmp.AlphaChannel();
    // Rowlen * Height overflows 64 bits.
    EXPECT_FALSE(bmp.Allocate(big, big, pf48RGB));
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(bmp.Width(), 0);
    EXPECT_EQ(bmp.Height(), 0);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    // Fits in 64 bits but no machine has 48 TiB.
    EXPECT_FALSE(bmp.Allocate(big, big / 8, pf24RGB));
    EXPECT_TRUE(bmp.IsEmpty());
    // The bitmap is usable afterwards.
    EXPECT_TRUE(bmp.Allocate(2, 2, pf8g));
}

// AlphaChannelOpt only peeks and returns null when there is no channel, whereas AlphaChannel
// creates a channel on first use.
TEST(BitmapAlpha, ReadingAlphaChannelCreatesAnOpaqueFullChannel) {
    TImgBitmap bmp(5, 3, pf24RGB);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.AlphaChannelOpt(), nullptr);
    TImgBitmap& alpha = bmp.AlphaChannel();
    EXPECT_TRUE(bmp.HasAlphaChannel());
    EXPECT_TRUE(alpha.IsAlpha());
    EXPECT_TRUE(alpha.Full());
    EXPECT_EQ(alpha.PixelFormat(), pf8g);
    EXPECT_EQ(alpha.Width(), 5);
    EXPECT_EQ(alpha.Height(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(alpha.Pixels_ie8(x, y), 255);
}

TEST(BitmapAlpha, SyncFullLooksAtPixelsOnlyNotPadding) {
    // A width of 3 in pf8g rounds up to a 4-byte row, so byte 3 of each row is padding.
    auto alpha = TImgBitmap::CreateAsAlphaChannel(3, 2);  // 1 padding byte per row
    // Zeroing the padding byte must not count as a transparent pixel.
    alpha->ScanLine(0)[3] = 0;
    alpha->SyncFull();
    EXPECT_TRUE(alpha->Full());
    // Writing through the pixel reference does not update Full, so SyncFull has to rescan the
    // pixels.
    alpha->Pixels_ie8(2, 1) = 254;
    alpha->SyncFull();
    EXPECT_FALSE(alpha->Full());
}

TEST(BitmapAlpha, RemoveWithMergeBlendsOverTheBackground) {
    TImgBitmap bmp(3, 1, pf24RGB);
    bmp.Pixels_ie24RGB(0, 0) = CreateRGB(10, 20, 30);   // alpha 0: background
    bmp.Pixels_ie24RGB(1, 0) = CreateRGB(10, 20, 30);   // alpha 255: unchanged over white
    // Alpha 128 gives a factor of 128 * 1024 = 131072 out of 2^18, exactly one half. For red 0
    // that is 255 + floor(-127.5) = 127, and for green 100 it is 255 + floor(-77.5) = 177.
    bmp.Pixels_ie24RGB(2, 0) = CreateRGB(0, 100, 200);  // alpha 128
    TImgBitmap& alpha = bmp.AlphaChannel();
    alpha.Pixels_ie8(0, 0) = 0;
    alpha.Pixels_ie8(1, 0) = 255;
    alpha.Pixels_ie8(2, 0) = 128;
    // With true, the colour is blended over the given background before the channel is removed.
    bmp.RemoveAlphaChannel(true, CreateRGB(255, 255, 255));
    EXPECT_FALSE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.Pixels_ie24RGB(0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(bmp.Pixels_ie24RGB(1, 0), CreateRGB(10, 20, 30));
    // 255 + ((c - 255) * 131072 >> 18) with an arithmetic shift: floor((c - 255) / 2).
    EXPECT_EQ(bmp.Pixels_ie24RGB(2, 0), CreateRGB(127, 177, 227));
}

// Fully opaque white over black shows that alpha 255 is not an exact identity in the blend.
TEST(BitmapAlpha, MergeOverBlackShowsTheFormulasRounding) {
    TImgBitmap bmp(1, 1, pf24RGB);
    bmp.Pixels_ie24RGB(0, 0) = CreateRGB(255, 255, 255);
    bmp.AlphaChannel().Pixels_ie8(0, 0) = 255;
    bmp.RemoveAlphaChannel(true, CreateRGB(0, 0, 0));
    // 255 * 261120 >> 18 = 254: the blend scales by alpha * 1024 / 2^18, not alpha / 255.
    EXPECT_EQ(bmp.Pixels_ie24RGB(0, 0), CreateRGB(254, 254, 254));
}

// ReplaceAlphaChannel takes ownership and marks the new bitmap as an alpha channel.
// DetachAlphaChannel(false) hands back the owned object, or null when there is none.
// DetachAlphaChannel(true) creates an opaque channel for the caller without keeping it.
TEST(BitmapAlpha, ReplaceAndDetach) {
    TImgBitmap bmp(2, 2, pf24RGB);
    auto alpha = std::make_unique<TImgBitmap>(2, 2, pf8g);
    TImgBitmap* raw = alpha.get();
    bmp.ReplaceAlphaChannel(std::move(alpha));
    EXPECT_EQ(bmp.AlphaChannelOpt(), raw);
    EXPECT_TRUE(raw->IsAlpha());
    std::unique_ptr<TImgBitmap> detached = bmp.DetachAlphaChannel(false);
    EXPECT_EQ(detached.get(), raw);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.DetachAlphaChannel(false), nullptr);
    std::unique_ptr<TImgBitmap> created = bmp.DetachAlphaChannel(true);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->Full());
    EXPECT_FALSE(bmp.HasAlphaChannel());
}

// Assign replaces size, format, pixels, palette, colour profile and the alpha channel of a larger
// destination with a different format.
TEST(BitmapAssign, CopiesPixelsPaletteProfileAndAlphaState) {
    TImgBitmap src(3, 2, pf8p);
    src.Palette()[5] = CreateRGB(9, 8, 7);
    src.Pixels_ie8(2, 1) = 5;
    src.SetColorProfile({1, 2, 3});
    TImgBitmap& alpha = src.AlphaChannel();
    alpha.Pixels_ie8(1, 1) = 40;
    // Clears Full by hand because writing a pixel does not update it, and the test checks that the
    // flag is copied as it stands.
    alpha.SetFull(false);

    TImgBitmap dst(10, 10, pf24RGB);
    dst.Assign(src);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.PixelFormat(), pf8p);
    EXPECT_EQ(dst.Pixels_ie8(2, 1), 5);
    EXPECT_EQ(dst.Palette()[5], CreateRGB(9, 8, 7));
    EXPECT_EQ(dst.ColorProfile(), (std::vector<std::uint8_t>{1, 2, 3}));
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.AlphaChannel().Pixels_ie8(1, 1), 40);
    EXPECT_FALSE(dst.AlphaChannel().Full());
    EXPECT_TRUE(dst.AlphaChannel().IsAlpha());

    // The source alpha still holds 40 but is flagged Full. The copy reports Full, so Assign copies
    // the flag rather than recomputing it from the pixels.
    alpha.SetFull(true);
    dst.Assign(src);
    EXPECT_TRUE(dst.AlphaChannel().Full());

    TImgBitmap noAlpha(1, 1, pf24RGB);
    // The source has no alpha channel, so the destination's existing channel must go.
    dst.AssignEx(noAlpha, false);
    EXPECT_FALSE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.Width(), 1);
}

// SwitchTo hands over the buffer itself, as the unchanged row pointer shows, together with the
// alpha channel. The source becomes a reusable empty bitmap.
TEST(BitmapSwitchTo, MovesEverythingAndLeavesTheSourceEmpty) {
    TImgBitmap a(4, 3, pf24RGB);
    a.Pixels_ie24RGB(3, 2) = CreateRGB(1, 1, 1);
    a.AlphaChannel();
    const std::uint8_t* row = a.ScanLine(0);
    TImgBitmap b(1, 1, pf8g);
    a.SwitchTo(b);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.PixelFormat(), pfnull);
    EXPECT_FALSE(a.HasAlphaChannel());
    EXPECT_EQ(b.ScanLine(0), row);
    EXPECT_EQ(b.Pixels_ie24RGB(3, 2), CreateRGB(1, 1, 1));
    EXPECT_TRUE(b.HasAlphaChannel());
    EXPECT_TRUE(a.Allocate(2, 2, pf8g));
}

// OnChanged receives the bitmap as sender. Allocate fires it once and sets Modified, while Assign
// may fire it more than once, hence the lower bound.
TEST(BitmapChanged, AllocateAndAssignNotify) {
    TImgBitmap bmp;
    int calls = 0;
    bmp.OnChanged = [&](const void* sender) {
        EXPECT_EQ(sender, &bmp);
        ++calls;
    };
    bmp.Allocate(2, 2, pf8g);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(bmp.Modified());
    TImgBitmap src(1, 1, pf8g);
    bmp.Assign(src);
    EXPECT_GE(calls, 2);
}

// ---- conversions ----

TRGB ConvertOnePixelTo24(TImgBitmap& bmp) {
    // Converts in place and returns the only pixel, for the single-pixel cases below.
    bmp.SetPixelFormat(pf24RGB);
    EXPECT_EQ(bmp.PixelFormat(), pf24RGB);
    return bmp.Pixels_ie24RGB(0, 0);
}

TEST(BitmapConvert, EveryFormatToRgb24) {
    {
        // Nine 1-bit pixels fit in a 4-byte row. Clearing the row and setting pixel 8 tests the
        // bit addressing in the second byte.
        TImgBitmap b(9, 1, pf1g);
        std::memset(b.ScanLine(0), 0, 4);
        b.SetPixels_ie1g(8, 0, true);
        b.SetPixelFormat(pf24RGB);
        EXPECT_EQ(b.Pixels_ie24RGB(7, 0), CreateRGB(0, 0, 0));
        EXPECT_EQ(b.Pixels_ie24RGB(8, 0), CreateRGB(255, 255, 255));
    }
    {
        TImgBitmap b(1, 1, pf8p);
        b.Palette()[200] = CreateRGB(1, 2, 3);
        b.Pixels_ie8(0, 0) = 200;
        EXPECT_EQ(ConvertOnePixelTo24(b), CreateRGB(1, 2, 3));
    }
    {
        TImgBitmap b(1, 1, pf8g);
        b.Pixels_ie8(0, 0) = 77;
        EXPECT_EQ(ConvertOnePixelTo24(b), CreateRGB(77, 77, 77));
    }
    {
        TImgBitmap b(1, 1, pf16g);
        // The conversion keeps only the high byte of the 16-bit level.
        b.SetPixels_ie16g(0, 0, 0xABCD);
        EXPECT_EQ(ConvertOnePixelTo24(b), CreateRGB(0xAB, 0xAB, 0xAB));
    }
    {
        // Each 16-bit channel is reduced to its high byte. The raw bytes show that pf24RGB stores
        // blue first and red last.
        TImgBitmap b(1, 1, pf48RGB);
        b.Pixels_ie48RGB(0, 0) = TRGB48{0x1234, 0x5678, 0x9ABC};
        b.SetPixelFormat(pf24RGB);
        const std::uint8_t* p = b.ScanLine(0);
        EXPECT_EQ(p[0], 0x9A);  // blue
        EXPECT_EQ(p[1], 0x56);  // green
        EXPECT_EQ(p[2], 0x12);  // red
    }
    {
        TImgBitmap b(1, 1, pf32RGB);
        b.Pixels_ie32RGB(0, 0) = TRGBA{1, 2, 3, 4};
        EXPECT_EQ(ConvertOnePixelTo24(b), (TRGB{1, 2, 3}));
        EXPECT_FALSE(b.HasAlphaChannel());  // the fourth byte is dropped
    }
}

// Without a profile, each channel is channel * K / 255 on the inverted values, so 255 means no
// ink. For 200, 100 and 50 with K 128 this gives 100, 50 and 25.
TEST(BitmapConvert, CmykToRgb24PlainFormulaAndProfile) {
    TImageGlobalSettings& settings = ImageGlobalSettings();
    const bool saved = settings.UseCMYKProfile;
    settings.UseCMYKProfile = false;
    TImgBitmap b(2, 1, pfCMYK);
    b.Pixels_ieCMYK(0, 0) = TCMYK{200, 100, 50, 128};
    b.Pixels_ieCMYK(1, 0) = TCMYK{255, 255, 255, 255};  // inverted form: no ink
    b.SetPixelFormat(pf24RGB);
    EXPECT_EQ(b.Pixels_ie24RGB(0, 0), CreateRGB(200 * 128 / 255, 100 * 128 / 255, 50 * 128 / 255));
    EXPECT_EQ(b.Pixels_ie24RGB(1, 0), CreateRGB(255, 255, 255));

    settings.UseCMYKProfile = true;
    // The profile branch only runs when a default converter exists, and it checks loose ranges
    // because the exact output depends on that profile.
    if (cms::TCmykConverter::Default() != nullptr) {
        TImgBitmap c(2, 1, pfCMYK);
        c.Pixels_ieCMYK(0, 0) = TCMYK{255, 255, 255, 255};  // paper white
        c.Pixels_ieCMYK(1, 0) = TCMYK{0, 0, 0, 0};          // full ink: near black
        c.SetPixelFormat(pf24RGB);
        const TRGB white = c.Pixels_ie24RGB(0, 0), black = c.Pixels_ie24RGB(1, 0);
        EXPECT_GT(white.r + white.g + white.b, 3 * 230);
        EXPECT_LT(black.r + black.g + black.b, 3 * 60);
    }
    // Restores the global setting so that tests run afterwards use the same CMYK path as before.
    settings.UseCMYKProfile = saved;
}

// Gray is (21 R + 71 G + 8 B) / 100 in integers. For the third pixel that is (210 + 1420 + 240) /
// 100 = 18.
TEST(BitmapConvert, Rgb24ToGrayUsesTheGlobalCoefficients) {
    TImgBitmap b(3, 1, pf24RGB);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(255, 0, 0);
    b.Pixels_ie24RGB(1, 0) = CreateRGB(0, 255, 0);
    b.Pixels_ie24RGB(2, 0) = CreateRGB(10, 20, 30);
    b.SetPixelFormat(pf8g);
    EXPECT_EQ(b.Pixels_ie8(0, 0), 53);   // 255 * 21 div 100
    EXPECT_EQ(b.Pixels_ie8(1, 0), 181);  // 255 * 71 div 100
    EXPECT_EQ(b.Pixels_ie8(2, 0), (10 * 21 + 20 * 71 + 30 * 8) / 100);
}

TEST(BitmapConvert, Rgb24ToBlackWhiteThresholdsAtTheMeanColour) {
    // Mean colour: red (0 + 0 + 90 + 255) div 4 ... computed per row then over rows.
    TImgBitmap b(2, 2, pf24RGB);
    b.Pixels_ie24RGB(0, 0) = CreateRGB(0, 0, 0);
    b.Pixels_ie24RGB(1, 0) = CreateRGB(255, 255, 255);
    b.Pixels_ie24RGB(0, 1) = CreateRGB(127, 127, 127);  // gray 127
    b.Pixels_ie24RGB(1, 1) = CreateRGB(128, 128, 128);  // gray 128
    // Row sums div width: row 0 -> 127, row 1 -> 127; mean 127; threshold gray(127,127,127) = 127.
    b.SetPixelFormat(pf1g);
    EXPECT_FALSE(b.Pixels_ie1g(0, 0));
    EXPECT_TRUE(b.Pixels_ie1g(1, 0));
    // A gray equal to the threshold counts as white.
    EXPECT_TRUE(b.Pixels_ie1g(0, 1));  // at least the threshold is white
    EXPECT_TRUE(b.Pixels_ie1g(1, 1));
}

// The black and white values stretch the gray range for one conversion only.
TEST(BitmapConvert, GrayStretchUsesBlackAndWhiteOnceThenResets) {
    TImgBitmap b(3, 1, pf8g);
    b.Pixels_ie8(0, 0) = 10;
    b.Pixels_ie8(1, 0) = 60;
    b.Pixels_ie8(2, 0) = 200;
    b.SetBlackValue(20.7);
    b.SetWhiteValue(100.9);
    TImgBitmap out(3, 1, pf24RGB);
    out.CopyAndConvertFormat(b);
    // Clamped to [20, 100], then trunc((level - 20.7) / 80.2 * 255); the level 20 lies below the
    // black value and stays black rather than wrapping around.
    EXPECT_EQ(out.Pixels_ie24RGB(0, 0).r, 0);
    // (60 - 20.7) / 80.2 * 255 is about 124.96, which truncates to 124. Level 200 is first clamped
    // to 100, which gives 252.
    EXPECT_EQ(out.Pixels_ie24RGB(1, 0).r, static_cast<int>((60 - 20.7) / 80.2 * 255));
    EXPECT_EQ(out.Pixels_ie24RGB(2, 0).r, static_cast<int>((100 - 20.7) / 80.2 * 255));
    // Both values return to zero once the stretch has been used.
    EXPECT_EQ(b.BlackValue(), 0);
    EXPECT_EQ(b.WhiteValue(), 0);
}

// There is no direct pf48RGB to pf8g path. The gray comes from the 24-bit step, so 0xFF00 becomes
// 255, and 255 * 21 / 100 = 53.
TEST(BitmapConvert, OtherPairsGoThroughRgb24AndKeepTheAlphaChannel) {
    TImgBitmap b(2, 1, pf48RGB);
    b.Pixels_ie48RGB(0, 0) = TRGB48{0xFF00, 0, 0};
    b.Pixels_ie48RGB(1, 0) = TRGB48{0, 0xFF00, 0};
    b.AlphaChannel().Pixels_ie8(1, 0) = 9;
    b.SetPixelFormat(pf8g);
    EXPECT_EQ(b.Pixels_ie8(0, 0), 53);
    EXPECT_EQ(b.Pixels_ie8(1, 0), 181);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannel().Pixels_ie8(1, 0), 9);

    // Round trips that must be exact for gray values.
    for (TPixelFormat f : {pf16g, pf48RGB, pf32RGB, pf32f, pfCMYK}) {
        TImgBitmap g(1, 1, pf24RGB);
        g.Pixels_ie24RGB(0, 0) = CreateRGB(90, 90, 90);
        g.SetPixelFormat(f);
        g.SetPixelFormat(pf24RGB);
        const TRGB p = g.Pixels_ie24RGB(0, 0);
        EXPECT_NEAR(p.r, 90, f == pfCMYK ? 8 : 0) << static_cast<int>(f);
    }
    // Conversion between different sizes is refused silently.
    TImgBitmap small(1, 1, pf24RGB), other(2, 2, pf8g);
    other.Pixels_ie8(0, 0) = 3;
    other.CopyAndConvertFormat(small);
    EXPECT_EQ(other.Pixels_ie8(0, 0), 3);
}

// A format change replaces only the pixel data. Profile, dither method, range values, alpha role
// and the alpha channel all stay.
TEST(BitmapConvert, OnlyThePixelsChange) {
    TImgBitmap b(2, 1, pf24RGB);
    b.SetColorProfile({7, 8});
    b.SetDefaultDitherMethod(TDitherMethod::dmOrdered);
    b.SetBlackValue(3);
    b.SetWhiteValue(9);
    b.AlphaChannel().Pixels_ie8(1, 0) = 5;
    int calls = 0;
    b.OnChanged = [&](const void*) { ++calls; };
    b.SetPixelFormat(pf8g);
    EXPECT_EQ(b.ColorProfile(), (std::vector<std::uint8_t>{7, 8}));
    EXPECT_EQ(b.DefaultDitherMethod(), TDitherMethod::dmOrdered);
    EXPECT_EQ(b.BlackValue(), 3);  // a colour source does not use the gray range
    EXPECT_EQ(b.WhiteValue(), 9);
    EXPECT_FALSE(b.IsAlpha());
    EXPECT_EQ(b.AlphaChannel().Pixels_ie8(1, 0), 5);
    // Changed fires OnChanged exactly once per call.
    const int before = calls;
    b.Changed();
    EXPECT_EQ(calls, before + 1);

    // An alpha channel stays one through a format change.
    TImgBitmap& alpha = b.AlphaChannel();
    // Converting an alpha channel to colour and back keeps its alpha role and its values.
    alpha.SetPixelFormat(pf24RGB);
    alpha.SetPixelFormat(pf8g);
    EXPECT_TRUE(alpha.IsAlpha());
    EXPECT_EQ(alpha.Pixels_ie8(1, 0), 5);
}

// An 8-bit alpha becomes an 8-bit mask that carries the Full flag. CopyFromMask gives pf8g back.
TEST(BitmapMask, CopyToAndFromMask) {
    auto alpha = TImgBitmap::CreateAsAlphaChannel(5, 2);
    alpha->Pixels_ie8(4, 1) = 17;
    alpha->SetFull(false);
    TImgMask mask;
    alpha->CopyToMask(mask);
    EXPECT_EQ(mask.Width(), 5);
    EXPECT_EQ(mask.Bitsperpixel(), 8);
    EXPECT_EQ(mask.GetPixel(4, 1), 17);
    EXPECT_EQ(mask.GetPixel(0, 0), 255);
    EXPECT_FALSE(mask.Full());

    TImgBitmap back;
    back.CopyFromMask(mask);
    EXPECT_EQ(back.PixelFormat(), pf8g);
    EXPECT_EQ(back.Pixels_ie8(4, 1), 17);

    // A 1-bit image gives a 1-bit mask in which set bits read as 255 and clear bits read as 0.
    TImgBitmap bw(10, 1, pf1g);
    std::memset(bw.ScanLine(0), 0, 4);
    bw.SetPixels_ie1g(9, 0, true);
    bw.CopyToMask(mask);
    EXPECT_EQ(mask.Bitsperpixel(), 1);
    EXPECT_EQ(mask.GetPixel(9, 0), 255);
    EXPECT_EQ(mask.GetPixel(8, 0), 0);
}

// Orientations 5 to 8 swap width and height. For example, 6 turns the image a quarter turn
// clockwise, so the bottom-left 4 becomes the top-left pixel, and 8 turns it the other way.
TEST(BitmapOrientation, EveryExifOrientationTurnsTheImageUpright) {
    // A 3 x 2 image with distinct gray values: stored row 0 = 1 2 3, row 1 = 4 5 6.
    struct Case {
        int orientation;
        int width, height;
        std::vector<int> pixels;  // row by row after the transform
    };
    const Case cases[] = {
        {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
        {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
        {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    for (const Case& c : cases) {
        for (TPixelFormat f : {pf8g, pf24RGB, pf1g}) {
            TImgBitmap b(3, 2, f);
            for (int i = 0; i < 6; ++i) {
                const int x = i % 3, y = i / 3;
                if (f == pf8g) b.Pixels_ie8(x, y) = static_cast<std::uint8_t>(i + 1);
                if (f == pf24RGB)
                    b.Pixels_ie24RGB(x, y) = CreateRGB(0, 0, static_cast<std::uint8_t>(i + 1));
                // A 1-bit pixel cannot hold 1 to 6, so it keeps the parity, and the check below
                // compares want % 2.
                if (f == pf1g) b.SetPixels_ie1g(x, y, (i + 1) % 2 == 1);
            }
            // Only the gray case gets an alpha channel. Pixel 1 is made transparent so that its
            // path through the transform can be followed.
            if (f == pf8g) b.AlphaChannel().Pixels_ie8(0, 0) = 0;
            b.ApplyOrientation(c.orientation);
            ASSERT_EQ(b.Width(), c.width);
            ASSERT_EQ(b.Height(), c.height);
            for (int i = 0; i < 6; ++i) {
                const int x = i % c.width, y = i / c.width;
                const int want = c.pixels[i];
                int got = 0;
                if (f == pf8g) got = b.Pixels_ie8(x, y);
                // The value was stored in the blue channel only.
                if (f == pf24RGB) got = b.Pixels_ie24RGB(x, y).b;
                if (f == pf1g) got = b.Pixels_ie1g(x, y) ? 1 : 0;
                EXPECT_EQ(got, f == pf1g ? want % 2 : want) << c.orientation;
            }
            if (f == pf8g) {
                // The alpha channel turns with the image: value 0 travels with pixel 1.
                TImgBitmap& alpha = b.AlphaChannel();
                ASSERT_EQ(alpha.Width(), c.width);
                for (int i = 0; i < 6; ++i) {
                    const int x = i % c.width, y = i / c.width;
                    EXPECT_EQ(alpha.Pixels_ie8(x, y), c.pixels[i] == 1 ? 0 : 255);
                }
            }
        }
    }
}

// Turning a paletted image changes only the geometry. The new 2-pixel width still pads to a 4-byte
// row, and pixel (0, 0) ends up at (1, 0), as in case 6 above.
TEST(BitmapOrientation, PaletteProfileAndSettingsStay) {
    TImgBitmap b(3, 2, pf8p);
    b.Palette()[4] = CreateRGB(1, 2, 3);
    b.Pixels_ie8(0, 0) = 4;
    b.SetColorProfile({9});
    b.SetBlackValue(2);
    b.ApplyOrientation(6);
    ASSERT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), pf8p);
    EXPECT_EQ(b.Rowlen(), 4);
    EXPECT_EQ(b.Pixels_ie8(1, 0), 4);  // the top left corner turned to the top right
    EXPECT_EQ(b.Palette()[4], CreateRGB(1, 2, 3));
    EXPECT_EQ(b.ColorProfile(), (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(b.BlackValue(), 2);
}

}  // namespace
}  // namespace kv
