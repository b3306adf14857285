#include "imaging/neuquant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace kv {
namespace {

using enum TPixelFormat;

using TColorMap = std::array<TRGB, 256>;

// A colour no quantizer writes in the tests below, to see which entries were left alone.
constexpr TRGB kUntouched = CreateRGB(1, 2, 3);

TColorMap UntouchedMap() {
    TColorMap map;
    map.fill(kUntouched);
    return map;
}

// Sets the quantizer's global settings for one test and restores them afterwards.
class QuantizerSettings {
  public:
    QuantizerSettings(int Algorithm, int Quality)
        : fAlgorithm(ImageGlobalSettings().ColorReductionAlgorithm),
          fQuality(ImageGlobalSettings().ColorReductionQuality) {
        ImageGlobalSettings().ColorReductionAlgorithm = Algorithm;
        ImageGlobalSettings().ColorReductionQuality = Quality;
    }
    ~QuantizerSettings() {
        ImageGlobalSettings().ColorReductionAlgorithm = fAlgorithm;
        ImageGlobalSettings().ColorReductionQuality = fQuality;
    }

  private:
    int fAlgorithm;
    int fQuality;
};

// Fills a pf24RGB image with pixels given row by row.
void Fill(TImgBitmap& Bmp, const std::vector<TRGB>& Pixels) {
    for (int y = 0; y < Bmp.Height(); ++y)
        for (int x = 0; x < Bmp.Width(); ++x)
            Bmp.Pixels_ie24RGB(x, y) = Pixels[y * Bmp.Width() + x];
}

// Fills a pf24RGB image with a photo-like picture of thousands of colours: two gradients and a
// noisy pattern.
void FillPhotoLike(TImgBitmap& Bmp) {
    const int w = Bmp.Width();
    const int h = Bmp.Height();
    std::uint32_t seed = 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 27);
            Bmp.Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 255 / (w - 1)),
                          static_cast<std::uint8_t>(y * 255 / (h - 1)),
                          static_cast<std::uint8_t>(((x ^ y) & 0x3F) * 3 + noise));
        }
    }
}

int L1(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

std::uint64_t Fnv1a(std::uint64_t h, std::uint8_t byte) { return (h ^ byte) * 1099511628211ull; }

TEST(QuantizerGrayScale, DetectedFromPixelsPaletteOrFormat) {
    struct Case {
        std::string name;
        TPixelFormat format;
        bool colourInLastPlace;  // a single non-gray pixel or palette entry, at the very end
        bool gray;
    };
    const Case cases[] = {
        {"rgb gray", pf24RGB, false, true},    {"rgb last pixel coloured", pf24RGB, true, false},
        {"palette gray", pf8p, false, true},   {"palette last entry coloured", pf8p, true, false},
        {"8-bit gray", pf8g, false, true},     {"16-bit gray", pf16g, false, true},
        {"1-bit", pf1g, false, true},          {"32-bit rgb", pf32RGB, false, false},
        {"48-bit rgb", pf48RGB, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgBitmap bmp(5, 3, c.format);
        if (c.format == pf24RGB) {
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x) bmp.Pixels_ie24RGB(x, y) = CreateRGB(40, 40, 40);
            if (c.colourInLastPlace) bmp.Pixels_ie24RGB(4, 2) = CreateRGB(40, 40, 41);
        }
        if (c.format == pf8p) {
            for (int i = 0; i < 256; ++i) {
                const auto v = static_cast<std::uint8_t>(i);
                bmp.Palette()[i] = CreateRGB(v, v, v);
            }
            if (c.colourInLastPlace) bmp.Palette()[255] = CreateRGB(255, 0, 255);
        }
        EXPECT_EQ(IsGrayScale(bmp), c.gray);
        TColorMap map = UntouchedMap();
        EXPECT_EQ(TQuantizer(bmp, map, 256).GrayScale(), c.gray);
    }
}

TEST(QuantizerGrayScale, RampAndLookupForTheWritersTwoSizes) {
    struct Case {
        TPixelFormat format;
        int ncol;
        std::vector<std::array<int, 2>> rampEntries;  // {index, level}
        std::vector<std::array<int, 2>> lookups;      // {level, index}
    };
    const Case cases[] = {
        {pf24RGB, 256, {{0, 0}, {77, 77}, {255, 255}}, {{0, 0}, {77, 77}, {255, 255}}},
        {pf24RGB, 255, {{0, 0}, {1, 1}, {128, 128}, {254, 254}}, {{1, 0}, {128, 127}, {255, 254}}},
        {pf8g, 256, {{0, 0}, {200, 200}}, {{200, 200}}},
        {pf8g, 255, {{64, 64}, {254, 254}}, {{255, 254}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(c.format)) + ", " +
                     std::to_string(c.ncol) + " colours");
        TImgBitmap bmp(4, 4, c.format);
        if (c.format == pf24RGB) {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    const auto v = static_cast<std::uint8_t>(16 * (y * 4 + x));
                    bmp.Pixels_ie24RGB(x, y) = CreateRGB(v, v, v);
                }
        }
        TColorMap map = UntouchedMap();
        TQuantizer q(bmp, map, c.ncol);
        EXPECT_TRUE(q.GrayScale());
        EXPECT_EQ(q.FoundColors(), c.ncol);
        for (auto [index, level] : c.rampEntries) {
            const auto v = static_cast<std::uint8_t>(level);
            EXPECT_EQ(map[index], CreateRGB(v, v, v)) << "entry " << index;
        }
        // Every ramp entry differs from the previous one; none is skipped or repeated.
        for (int i = 1; i < c.ncol; ++i) EXPECT_EQ(map[i].r, map[i - 1].r + 1) << "entry " << i;
        if (c.ncol < 256) {
            EXPECT_EQ(map[255], kUntouched);
        }
        for (auto [level, index] : c.lookups) {
            const auto v = static_cast<std::uint8_t>(level);
            EXPECT_EQ(q.GetRGBIndex(CreateRGB(v, v, v)), index) << "level " << level;
        }
    }
}

TEST(QuantizerExactPalette, ColoursInOrderOfFirstAppearanceRowByRow) {
    const TRGB c[10] = {
        CreateRGB(255, 0, 0),    CreateRGB(0, 0, 255),  CreateRGB(0, 255, 0),
        CreateRGB(10, 20, 30),   CreateRGB(30, 20, 10), CreateRGB(200, 100, 50),
        CreateRGB(200, 100, 51), CreateRGB(1, 1, 0),    CreateRGB(0, 1, 1),
        CreateRGB(128, 64, 255),
    };
    // Column by column the order would be c0 c4 c7 c1 c8 ..., so the scan order shows.
    TImgBitmap bmp(5, 3, pf24RGB);
    Fill(bmp, {c[0], c[1], c[0], c[2], c[3],  //
               c[4], c[1], c[5], c[6], c[0],  //
               c[7], c[8], c[9], c[9], c[4]});
    TColorMap map = UntouchedMap();
    TQuantizer q(bmp, map, 256);
    EXPECT_FALSE(q.GrayScale());
    EXPECT_EQ(q.FoundColors(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(map[i], c[i]) << "entry " << i;
        EXPECT_EQ(q.GetRGBIndex(c[i]), i);
        EXPECT_EQ(q.RGBIndex(c[i]), i);
    }
    EXPECT_EQ(map[10], kUntouched);
    EXPECT_EQ(map[255], kUntouched);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(0, 0, 0)), -1);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(200, 100, 52)), -1);
}

TEST(QuantizerExactPalette, OneColourTooManySwitchesToNeuQuant) {
    struct Case {
        int ncol;
        int colours;
        bool exact;
    };
    const Case cases[] = {{256, 256, true}, {256, 257, false}, {255, 255, true}, {255, 256, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colours) + " colours into " + std::to_string(c.ncol));
        auto colour = [](int i) {
            return CreateRGB(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8 | 16),
                             7);
        };
        // The last colour appears only in the very last pixel; the rest repeat the first.
        const int width = 16;
        const int height = 20;
        std::vector<TRGB> pixels(width * height, colour(0));
        for (int i = 0; i < c.colours - 1; ++i) pixels[i] = colour(i);
        pixels.back() = colour(c.colours - 1);
        TImgBitmap bmp(width, height, pf24RGB);
        Fill(bmp, pixels);

        TColorMap map = UntouchedMap();
        TQuantizer q(bmp, map, c.ncol);
        EXPECT_FALSE(q.GrayScale());
        if (c.exact) {
            EXPECT_EQ(q.FoundColors(), c.colours);
            for (int i = 0; i < c.colours; ++i) {
                ASSERT_EQ(map[i], colour(i)) << "entry " << i;
                ASSERT_EQ(q.GetRGBIndex(colour(i)), i);
            }
        } else {
            EXPECT_EQ(q.FoundColors(), c.ncol);
            // NeuQuant knows every colour, also the surplus one and colours never seen.
            for (int i = 0; i < c.colours; ++i) {
                const int index = q.GetRGBIndex(colour(i));
                ASSERT_GE(index, 0);
                ASSERT_LT(index, c.ncol);
            }
            EXPECT_GE(q.GetRGBIndex(CreateRGB(255, 255, 255)), 0);
        }
        if (c.ncol < 256) {
            EXPECT_EQ(map[255], kUntouched);
        }
    }
}

TEST(QuantizerPalette, PalettedSourceKeepsItsPaletteAndLooksUpTheFirstEqualEntry) {
    TImgBitmap bmp(3, 3, pf8p);
    std::vector<TRGB>& pal = bmp.Palette();
    for (int i = 0; i < 256; ++i)
        pal[i] = CreateRGB(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9);
    pal[200] = pal[17];  // a duplicate: the first entry wins

    TColorMap map = UntouchedMap();
    TQuantizer q(bmp, map, 255);
    EXPECT_FALSE(q.GrayScale());
    for (int i = 0; i < 255; ++i) ASSERT_EQ(map[i], pal[i]) << "entry " << i;
    EXPECT_EQ(map[255], kUntouched);
    EXPECT_EQ(q.GetRGBIndex(pal[5]), 5);
    EXPECT_EQ(q.GetRGBIndex(pal[200]), 17);
    EXPECT_EQ(q.GetRGBIndex(pal[255]), 255);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(1, 1, 1)), 256);  // not in the palette: its length
}

TEST(QuantizerPalette, OtherFormatsBuildNothing) {
    TImgBitmap bmp(2, 2, pf32RGB);
    TColorMap map = UntouchedMap();
    TQuantizer q(bmp, map, 256);
    EXPECT_FALSE(q.GrayScale());
    for (const TRGB& entry : map) ASSERT_EQ(entry, kUntouched);
    EXPECT_EQ(q.GetRGBIndex(CreateRGB(0, 0, 0)), 0);  // no palette: its length, 0
}

TEST(NeuQuantSamplingFactor, AutomaticFromPixelCountOrFromQuality) {
    struct Case {
        std::int64_t pixels;
        int quality;
        int factor;
    };
    const Case cases[] = {
        {1, -1, 1},
        {1500, -1, 1},
        {1999, -1, 1},
        {2000, -1, 2},           // 13 * 0 / 148000 + 2
        {30000, -1, 4},          // 4.46
        {76000, -1, 8},          // 8.5 exactly: half to even
        {87385, -1, 10},         // 9.50003
        {150000, -1, 15},        // 15 exactly
        {1000000, -1, 30},       // 89.7, clamped
        {4000000000LL, -1, 30},  // no overflow on huge images
        {1000000, 100, 1},
        {1000000, 0, 30},
        {1000000, 50, 15},  // Trunc(14.5) + 1
        {1000, 90, 3},      // Trunc(2.9) + 1
        {1000, 97, 1},      // Trunc(0.87) + 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NeuQuantSamplingFactor(c.pixels, c.quality), c.factor)
            << c.pixels << " pixels, quality " << c.quality;
    }
}

// Tiny images whose learning can be followed by hand. With one neuron there is no bias contest
// and no neighbourhood (radius (1 div 8) * 64 = 0): the first sample copies its pixel (rate
// 1024/1024) and every later one moves the neuron by alpha / 1024 of the way, truncated towards
// zero. These images have fewer than 2000 pixels, so the factor is 1 and every pixel is one
// sample; fewer than 100 samples shrink alpha after every sample: 1024, 990, 957, 926, ...
TEST(NeuQuantLearning, HandComputedNetworks) {
    const TRGB black = CreateRGB(0, 0, 0);
    const TRGB white = CreateRGB(255, 255, 255);
    const TRGB yellow = CreateRGB(255, 255, 0);  // not gray, so that NeuQuant runs
    struct Case {
        std::string name;
        int width;
        int height;
        std::vector<TRGB> pixels;
        int ncol;
        int quality;
        std::vector<TRGB> expected;
    };
    std::vector<Case> cases = {
        // Samples black, then (b 16, g 200, r 0) at alpha 990:
        //   b: 0 - 990 * (0 - 256) / 1024 = 0 - (-247.5 truncated to -247) = 247, (247 + 8) >> 4 =
        //   15
        //   g: 990 * 3200 / 1024 = 3093.75 -> 3093, (3093 + 8) >> 4 = 193.
        // Rounding towards minus infinity would give 248 and so 16 for blue.
        {"two pixels, truncation towards zero",
         2,
         1,
         {black, CreateRGB(0, 200, 16)},
         1,
         -1,
         {CreateRGB(0, 193, 15)}},
        // 3 * 4 is not a multiple of 499, so the step is 499 = 3 mod 4: pixels 0, 3, 2, 1, and
        // the yellow pixel (x 1, y 0) comes last at alpha 926: red and green 926 * 4080 / 1024 =
        // 3689.5 -> 3689, (3689 + 8) >> 4 = 231. In storage order two blacks would follow it.
        {"step order on a 2 x 2 image",
         2,
         2,
         {black, yellow, black, black},
         1,
         -1,
         {CreateRGB(231, 231, 0)}},
        // Quality 95: factor Trunc(5 * 29 / 100) + 1 = 2, so only 4 div 2 = 2 samples, pixels 0
        // and 3: black, then white at alpha 990: 990 * 4080 / 1024 = 3944.5 -> 3944, 3952 >> 4 =
        // 247. With factor 1 the two reds would be learned last.
        {"quality sets the sampling factor",
         4,
         1,
         {black, CreateRGB(255, 0, 0), CreateRGB(255, 0, 0), white},
         1,
         95,
         {CreateRGB(247, 247, 247)}},
        // 3 * 499 is a multiple of 499, so the step is 491, i.e. -8 mod 499: the yellow pixel at
        // 8 is the 499th and last sample. Alpha shrinks after every 499 div 100 = 4 samples, so
        // by then it has lost alpha div 30 124 times and is 29: 29 * 4080 / 1024 = 115.5 -> 115,
        // (115 + 8) >> 4 = 7. A step of 499 would sample pixel 0 only and give black.
        {"step 491 when 499 divides three times the pixel count",
         499,
         1,
         {},
         1,
         -1,
         {CreateRGB(7, 7, 0)}},
        // Two neurons, initially 0 and 2048 (4096 / 2) on every channel, frequency 32768.
        // Black: neuron 0 is nearest and best; it becomes 0, its bias -32768.
        // White (4080): distances 12240 and 6096, bias terms -8 and +8: neuron 1 wins, moves at
        // alpha 990 by 990 * (2048 - 4080) / 1024 = -1964.5 -> -1964 to 4012, bias now -1024.
        // (b 40, g 60, r 80) = (640, 960, 1280): distances 2880 and 9156: neuron 0 at alpha 957:
        // 957 * 640 / 1024 = 598.1 -> 598, 897.2 -> 897, 1196.25 -> 1196; unbiased 37, 56, 75;
        // neuron 1: (4012 + 8) >> 4 = 251.
        {"two neurons",
         3,
         1,
         {black, white, CreateRGB(80, 60, 40)},
         2,
         -1,
         {CreateRGB(75, 56, 37), CreateRGB(251, 251, 251)}},
    };
    cases[3].pixels.assign(499, black);
    cases[3].pixels[8] = yellow;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuantizerSettings settings(-1, c.quality);
        TImgBitmap bmp(c.width, c.height, pf24RGB);
        Fill(bmp, c.pixels);
        TColorMap map = UntouchedMap();
        TQuantizer q(bmp, map, c.ncol);
        ASSERT_FALSE(q.GrayScale());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(map[i], c.expected[i]) << "entry " << i << ": r " << int{map[i].r} << " g "
                                             << int{map[i].g} << " b " << int{map[i].b};
        }
        EXPECT_EQ(map[c.expected.size()], kUntouched);
    }
}

TEST(NeuQuantLookup, FindsTheNearestEntryAndAnswersWithItsColourMapPosition) {
    TImgBitmap bmp(64, 48, pf24RGB);
    FillPhotoLike(bmp);
    for (int ncol : {256, 255, 64, 2}) {
        SCOPED_TRACE(std::to_string(ncol) + " colours");
        QuantizerSettings settings(0, -1);
        TColorMap map = UntouchedMap();
        TQuantizer q(bmp, map, ncol);
        auto check = [&](TRGB c) {
            const int index = q.GetRGBIndex(c);
            ASSERT_GE(index, 0);
            ASSERT_LT(index, ncol);
            int best = 1000;
            for (int i = 0; i < ncol; ++i) best = std::min(best, L1(map[i], c));
            // The index is a position in the colour map, not in the green-sorted network.
            ASSERT_EQ(L1(map[index], c), best)
                << "r " << int{c.r} << " g " << int{c.g} << " b " << int{c.b} << " -> " << index;
        };
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) check(bmp.Pixels_ie24RGB(x, y));
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; b += 15)
                    check(CreateRGB(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                    static_cast<std::uint8_t>(b)));
        // The map entries themselves map to an entry of the same colour.
        for (int i = 0; i < ncol; ++i) ASSERT_EQ(map[q.GetRGBIndex(map[i])], map[i]);
    }
}

// Digests of the colour map and of the index of every pixel for a 200 x 150 photo-like image.
// They pin the learning to the last bit, on every platform; they were cross-checked against
// a separate, literal transcription of Dekker's published NeuQuant code.
TEST(NeuQuantLearning, ResultsAreFixedToTheBit) {
    struct Case {
        int ncol;
        int quality;
        std::uint64_t mapDigest;
        std::uint64_t indexDigest;
    };
    const Case cases[] = {
        {256, -1, 17943636226911997841ull, 7086223395724747774ull},  // factor 4
        // The writer's size when one entry is kept for transparency.
        {255, -1, 17071126572113180375ull, 15966290169351513253ull},  // factor 4
        {256, 100, 11088547422114748112ull, 2175581998274198051ull},  // factor 1
        {64, 0, 12449460592169071029ull, 1876216151002686471ull},     // factor 30
    };
    TImgBitmap bmp(200, 150, pf24RGB);
    FillPhotoLike(bmp);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ncol) + " colours, quality " + std::to_string(c.quality));
        QuantizerSettings settings(0, c.quality);
        TColorMap map = UntouchedMap();
        TQuantizer q(bmp, map, c.ncol);
        std::uint64_t mapDigest = 14695981039346656037ull;
        for (int i = 0; i < c.ncol; ++i)
            for (std::uint8_t byte : {map[i].b, map[i].g, map[i].r})
                mapDigest = Fnv1a(mapDigest, byte);
        std::uint64_t indexDigest = 14695981039346656037ull;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x)
                indexDigest =
                    Fnv1a(indexDigest,
                          static_cast<std::uint8_t>(q.GetRGBIndex(bmp.Pixels_ie24RGB(x, y))));
        EXPECT_EQ(mapDigest, c.mapDigest);
        EXPECT_EQ(indexDigest, c.indexDigest);

        // The same input gives the same palette again.
        TColorMap again = UntouchedMap();
        TQuantizer q2(bmp, again, c.ncol);
        EXPECT_EQ(again, map);
    }
}

}  // namespace
}  // namespace kv
