#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/color_management.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"
#include "tiff_test_util.h"

namespace kv {
namespace {

using namespace tifftest;
using enum TPixelFormat;

// ---- helpers ----

struct TLoaded {
    bool Ok = false;
    TImageIO IO;
};

/// Loads TIFF bytes through the TIFF row of the registry.
bool Load(TImageIO& IO, const Bytes& Tiff) {
    TMemoryStream stream(Tiff);
    return IO.LoadFromStream(stream, ioTIFF);
}

/// Pixel (x, y) of a loaded bitmap as red, green, blue, alpha (255 without an alpha channel).
std::array<int, 4> Pixel(const TImgBitmap& bmp, int x, int y) {
    int a = 255;
    if (const TImgBitmap* alpha = bmp.AlphaChannelOpt()) a = alpha->ScanLine(y)[x];
    const std::uint8_t* row = bmp.ScanLine(y);
    if (bmp.PixelFormat() == pf1g) {
        const int v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        return {v, v, v, a};
    }
    EXPECT_EQ(bmp.PixelFormat(), pf24RGB);
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x], a};
}

/// A sample pattern that reaches every value of a sample's range.
unsigned Hashed(int x, int y, int s, int bits) {
    const std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                            static_cast<std::uint32_t>(y) * 19349663u ^
                            static_cast<std::uint32_t>(s + 1) * 83492791u;
    return (h ^ (h >> 13)) & ((1u << bits) - 1);
}

int Level8(unsigned v, int bits) {
    if (bits == 16) return static_cast<int>(v >> 8);
    if (bits == 8) return static_cast<int>(v);
    return static_cast<int>(v * 255 / ((1u << bits) - 1));
}

// ---- every layout, compression and arrangement against values built here ----

enum class TColour { Gray, GrayWhite, Palette, PaletteOldMap, Rgb, Cmyk };

struct TLayoutCase {
    const char* Name;
    TColour Colour;
    std::uint16_t Bits;
    std::uint16_t Samples;
    std::vector<std::uint16_t> Extra;
    bool Planar = false;
};

const TLayoutCase kLayouts[] = {
    {"Gray1", TColour::Gray, 1, 1, {}},
    {"Gray1MinIsWhite", TColour::GrayWhite, 1, 1, {}},
    {"Gray2", TColour::Gray, 2, 1, {}},
    {"Gray4MinIsWhite", TColour::GrayWhite, 4, 1, {}},
    {"Gray8", TColour::Gray, 8, 1, {}},
    {"Gray16", TColour::Gray, 16, 1, {}},
    {"GrayAlpha8Planar", TColour::Gray, 8, 2, {EXTRASAMPLE_UNASSALPHA}, true},
    {"GrayAlpha16Associated", TColour::Gray, 16, 2, {EXTRASAMPLE_ASSOCALPHA}},
    {"Palette1", TColour::Palette, 1, 1, {}},
    {"Palette4", TColour::Palette, 4, 1, {}},
    {"Palette8", TColour::Palette, 8, 1, {}},
    {"Palette8OldMap", TColour::PaletteOldMap, 8, 1, {}},
    {"Rgb8", TColour::Rgb, 8, 3, {}},
    {"Rgb16", TColour::Rgb, 16, 3, {}},
    {"Rgb8Planar", TColour::Rgb, 8, 3, {}, true},
    {"Rgba8Associated", TColour::Rgb, 8, 4, {EXTRASAMPLE_ASSOCALPHA}},
    {"Rgba8Unassociated", TColour::Rgb, 8, 4, {EXTRASAMPLE_UNASSALPHA}},
    {"Rgba8Undeclared", TColour::Rgb, 8, 4, {}},
    {"Rgba16Associated", TColour::Rgb, 16, 4, {EXTRASAMPLE_ASSOCALPHA}},
    {"Rgba16UnassociatedPlanar", TColour::Rgb, 16, 4, {EXTRASAMPLE_UNASSALPHA}, true},
    {"RgbUnspecifiedThenAlpha",
     TColour::Rgb,
     8,
     5,
     {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA}},
    {"RgbUnspecifiedExtra", TColour::Rgb, 16, 4, {EXTRASAMPLE_UNSPECIFIED}},
    {"Cmyk8", TColour::Cmyk, 8, 4, {}},
    {"Cmyk16", TColour::Cmyk, 16, 4, {}},
    {"Cmyk8Planar", TColour::Cmyk, 8, 4, {}, true},
    {"CmykAlpha8", TColour::Cmyk, 8, 5, {EXTRASAMPLE_UNASSALPHA}},
};

struct TCompressionCase {
    const char* Name;
    std::uint16_t Code;
};
const TCompressionCase kCompressions[] = {{"None", COMPRESSION_NONE},
                                          {"Lzw", COMPRESSION_LZW},
                                          {"Deflate", COMPRESSION_ADOBE_DEFLATE},
                                          {"PackBits", COMPRESSION_PACKBITS}};

void PrintTo(const TLayoutCase& c, std::ostream* os) { *os << c.Name; }
void PrintTo(const TCompressionCase& c, std::ostream* os) { *os << c.Name; }

using TCaseParam = std::tuple<TLayoutCase, TCompressionCase, bool>;

class TiffLayouts : public ::testing::TestWithParam<TCaseParam> {};

TEST_P(TiffLayouts, DecodeToTheValuesWritten) {
    const auto& [layout, compression, tiled] = GetParam();
    const int bits = layout.Bits;
    const unsigned max = (1u << bits) - 1;
    const int colourSamples = layout.Colour == TColour::Rgb    ? 3
                              : layout.Colour == TColour::Cmyk ? 4
                                                               : 1;
    // The sample that is alpha: the first declared alpha, else the fourth of RGB when it is
    // undeclared or unspecified (premultiplied, as libtiff's RGBA interface reads it).
    int alphaSample = -1;
    bool associated = false;
    for (std::size_t i = 0; i < layout.Extra.size(); ++i) {
        if (layout.Extra[i] == EXTRASAMPLE_ASSOCALPHA ||
            layout.Extra[i] == EXTRASAMPLE_UNASSALPHA) {
            alphaSample = colourSamples + static_cast<int>(i);
            associated = layout.Extra[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }
    if (alphaSample < 0 && layout.Colour == TColour::Rgb && layout.Samples >= 4 &&
        (layout.Extra.empty() || layout.Extra[0] == EXTRASAMPLE_UNSPECIFIED)) {
        alphaSample = 3;
        associated = true;
    }

    TTiffSpec spec;
    spec.Photometric = layout.Colour == TColour::Gray        ? PHOTOMETRIC_MINISBLACK
                       : layout.Colour == TColour::GrayWhite ? PHOTOMETRIC_MINISWHITE
                       : layout.Colour == TColour::Rgb       ? PHOTOMETRIC_RGB
                       : layout.Colour == TColour::Cmyk      ? PHOTOMETRIC_SEPARATED
                                                             : PHOTOMETRIC_PALETTE;
    spec.Bits = layout.Bits;
    spec.Samples = layout.Samples;
    spec.Extra = layout.Extra;
    spec.Planar = layout.Planar;
    spec.Compression = compression.Code;
    spec.Tile = tiled ? 16 : 0;
    const bool palette =
        layout.Colour == TColour::Palette || layout.Colour == TColour::PaletteOldMap;
    if (palette) {
        const std::size_t n = std::size_t{1} << bits;
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                const unsigned v = Hashed(static_cast<int>(i), 7, c, 16);
                spec.Map.push_back(static_cast<std::uint16_t>(
                    layout.Colour == TColour::PaletteOldMap ? v & 0xFF : v));
            }
    }
    // Stored samples: associated colour is the straight value times alpha.
    auto straight = [&](int x, int y, int s) { return Hashed(x, y, s, bits); };
    auto stored = [&](int x, int y, int s) -> unsigned {
        const unsigned v = straight(x, y, s);
        if (associated && s < colourSamples)
            return static_cast<unsigned>(
                std::lround(double(v) * straight(x, y, alphaSample) / max));
        return v;
    };
    const Bytes tiff = WriteTiff(spec, stored);
    ASSERT_FALSE(tiff.empty());

    TImageIO io;
    ASSERT_TRUE(Load(io, tiff));
    const TImgBitmap& bmp = *io.Bitmap();
    const TIOParams& p = io.Params();
    ASSERT_EQ(bmp.Width(), spec.Width);
    ASSERT_EQ(bmp.Height(), spec.Height);
    EXPECT_EQ(p.Width, spec.Width);
    EXPECT_EQ(p.Height, spec.Height);
    EXPECT_EQ(p.ImageCount, 1);
    EXPECT_EQ(p.FileType, ioTIFF);
    const bool gray = layout.Colour == TColour::Gray || layout.Colour == TColour::GrayWhite;
    EXPECT_EQ(bmp.PixelFormat(), gray && bits == 1 && alphaSample < 0 ? pf1g : pf24RGB);
    EXPECT_EQ(bmp.HasAlphaChannel(), alphaSample >= 0);
    EXPECT_EQ(p.SamplesPerPixel, gray || palette                  ? (alphaSample >= 0 ? 2 : 1)
                                 : layout.Colour == TColour::Cmyk ? 4
                                 : alphaSample >= 0               ? 4
                                                                  : 3);
    EXPECT_EQ(p.BitsPerSample, palette ? 8 : bits);

    int mismatches = 0;
    for (int y = 0; y < spec.Height; ++y) {
        for (int x = 0; x < spec.Width; ++x) {
            const unsigned a = alphaSample >= 0 ? straight(x, y, alphaSample) : max;
            // The straight colour as the file means it, at 8 bits.
            auto colour = [&](int s) {
                unsigned v = stored(x, y, s);
                if (associated)
                    v = a == 0 ? 0
                               : static_cast<unsigned>(
                                     std::min<double>(max, std::round(double(v) * max / a)));
                return Level8(v, bits);
            };
            std::array<int, 4> want{};
            switch (layout.Colour) {
                case TColour::Gray:
                case TColour::GrayWhite: {
                    int g = colour(0);
                    if (layout.Colour == TColour::GrayWhite) g = 255 - g;
                    want = {g, g, g, 0};
                    break;
                }
                case TColour::Palette:
                case TColour::PaletteOldMap: {
                    const std::size_t i = stored(x, y, 0);
                    const std::size_t n = spec.Map.size() / 3;
                    const int shift = layout.Colour == TColour::PaletteOldMap ? 0 : 8;
                    want = {spec.Map[i] >> shift, spec.Map[n + i] >> shift,
                            spec.Map[2 * n + i] >> shift, 0};
                    break;
                }
                case TColour::Rgb:
                    want = {colour(0), colour(1), colour(2), 0};
                    break;
                case TColour::Cmyk: {
                    // The program's conversion, fed with ink as Adobe stores it (255: none).
                    std::uint8_t ink[4];
                    for (int c = 0; c < 4; ++c)
                        ink[c] = static_cast<std::uint8_t>(255 - Level8(stored(x, y, c), bits));
                    std::uint8_t bgr[3];
                    cms::CmykToBgrRow(ink, bgr, 1);
                    want = {bgr[2], bgr[1], bgr[0], 0};
                    break;
                }
            }
            want[3] = Level8(a, bits);
            if (Pixel(bmp, x, y) != want && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << Pixel(bmp, x, y)[0] << " "
                              << Pixel(bmp, x, y)[1] << " " << Pixel(bmp, x, y)[2] << " "
                              << Pixel(bmp, x, y)[3] << ", want " << want[0] << " " << want[1]
                              << " " << want[2] << " " << want[3];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(AllLayouts, TiffLayouts,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(kCompressions), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<TCaseParam>& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name +
                                    (std::get<2>(info.param) ? "_Tiles" : "_Strips");
                         });

}  // namespace
}  // namespace kv
