/*
 * Tests the TIFF reader by building TIFF files in memory and loading them through TImageIO with
 * the format forced to ioTIFF. The files come from libtiff's writer (WriteTiff with a TTiffSpec
 * and a per-sample callback) or from hand-built directories (HandExifPayload). Decoded pixels are
 * compared with values computed here, with libtiff's RGBA interface, with a direct JPEG decode or
 * with LittleCMS transforms. Metadata in TIOParams, page counting, format sniffing, broken files,
 * the memory limit, progress and abort, and CMYK profile handling are also covered.
 * ImageGlobalSettings().MaxImageBytes and UseCMYKProfile are shared state: the tests that change
 * them save the old value and put it back at the end.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/color_management.h"
#include "imaging/global_settings.h"
#include "imaging/iptc.h"
#include "imaging/stream.h"
#include "jpeg_test_util.h"
#include "scratch.h"
#include "test_platform.h"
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
    // The format is given as ioTIFF so that the TIFF reader itself is asked to decode, and the
    // result is the loader's success flag.
    TMemoryStream stream(Tiff);
    return IO.LoadFromStream(stream, ioTIFF);
}

/// Pixel (x, y) of a loaded bitmap as red, green, blue, alpha (255 without an alpha channel).
std::array<int, 4> Pixel(const TImgBitmap& bmp, int x, int y) {
    // A bitmap without an alpha plane counts as fully opaque. Otherwise alpha is one byte per
    // pixel in a separate plane, read at the same x and y.
    int a = 255;
    if (const TImgBitmap* alpha = bmp.AlphaChannelOpt()) a = alpha->ScanLine(y)[x];
    const std::uint8_t* row = bmp.ScanLine(y);
    // pf1g packs eight pixels per byte, most significant bit first. For example, x = 10 reads byte
    // 1 with mask 0x20. A set bit is white (255).
    if (bmp.PixelFormat() == pf1g) {
        const int v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        return {v, v, v, a};
    }
    // Every other decoded format is expected to be pf24RGB, whose scanlines hold blue, green, red,
    // so the return swaps the order to red, green, blue.
    EXPECT_EQ(bmp.PixelFormat(), pf24RGB);
    return {row[3 * x + 2], row[3 * x + 1], row[3 * x], a};
}

/// A sample pattern that reaches every value of a sample's range.
unsigned Hashed(int x, int y, int s, int bits) {
    // Each coordinate and the sample index get their own multiplier before the xor. s + 1 keeps
    // sample 0 from dropping out of the mix.
    const std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^
                            static_cast<std::uint32_t>(y) * 19349663u ^
                            static_cast<std::uint32_t>(s + 1) * 83492791u;
    // h >> 13 folds high bits into the low bits the mask keeps. The mask cuts the value to Bits
    // wide, so Bits = 4 yields 0..15.
    return (h ^ (h >> 13)) & ((1u << bits) - 1);
}

// Turns a Bits-wide sample into the 8-bit value the expectations use. At 16 bits the high byte is
// kept (0xABCD gives 0xAB), and at 8 bits the value is unchanged. Smaller depths scale linearly
// with truncation: 2-bit 2 gives 2 * 255 / 3 = 170, and 4-bit 7 gives 7 * 255 / 15 = 119.
int Level8(unsigned v, int bits) {
    if (bits == 16) return static_cast<int>(v >> 8);
    if (bits == 8) return static_cast<int>(v);
    return static_cast<int>(v * 255 / ((1u << bits) - 1));
}

// ---- every layout, compression and arrangement against values built here ----

enum class TColour { Gray, GrayWhite, Palette, PaletteOldMap, Rgb, Cmyk };

// Samples counts every stored sample, including extras. Extra lists the ExtraSamples declarations
// for the samples after the colour ones. Planar stores each sample in its own plane.
struct TLayoutCase {
    const char* Name;
    TColour Colour;
    std::uint16_t Bits;
    std::uint16_t Samples;
    std::vector<std::uint16_t> Extra;
    bool Planar = false;
};

// 27 layouts: grey at 1 to 16 bits, min-is-white, palettes including an 8-bit map kept in the low
// bytes, RGB and CMYK, planar storage, and alpha that is associated, unassociated, undeclared or
// after an unspecified extra.
const TLayoutCase kLayouts[] = {
    {"Gray1", TColour::Gray, 1, 1, {}},
    {"Gray1MinIsWhite", TColour::GrayWhite, 1, 1, {}},
    {"Gray1WithExtraSample", TColour::Gray, 1, 2, {EXTRASAMPLE_UNSPECIFIED}},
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

// A compression tag value with the name used in test names. Every layout runs with every entry of
// kCompressions.
struct TCompressionCase {
    const char* Name;
    std::uint16_t Code;
};
const TCompressionCase kCompressions[] = {{"None", COMPRESSION_NONE},
                                          {"Lzw", COMPRESSION_LZW},
                                          {"Deflate", COMPRESSION_ADOBE_DEFLATE},
                                          {"PackBits", COMPRESSION_PACKBITS}};

// These overloads make gtest print the case name in failure messages instead of the raw bytes of
// the struct.
void PrintTo(const TLayoutCase& c, std::ostream* os) { *os << c.Name; }
void PrintTo(const TCompressionCase& c, std::ostream* os) { *os << c.Name; }

using TCaseParam = std::tuple<TLayoutCase, TCompressionCase, bool>;

// Parameterised by layout, compression and whether the file is tiled (true) or in strips (false).
class TiffLayouts : public ::testing::TestWithParam<TCaseParam> {};

TEST_P(TiffLayouts, DecodeToTheValuesWritten) {
    const auto& [layout, compression, tiled] = GetParam();
    const int bits = layout.Bits;
    // The largest sample value at this depth, e.g. 255 at 8 bits or 65535 at 16 bits.
    // Premultiplying and unpremultiplying divide by it.
    const unsigned max = (1u << bits) - 1;
    // Palette and both grey kinds have one colour sample; RGB has three and CMYK four.
    const int colourSamples = layout.Colour == TColour::Rgb    ? 3
                              : layout.Colour == TColour::Cmyk ? 4
                                                               : 1;
    // The sample that is alpha: the first declared alpha, else the fourth of RGB when it is
    // undeclared or unspecified (premultiplied, as libtiff's RGBA interface reads it).
    int alphaSample = -1;
    bool associated = false;
    // The first extra declared as alpha of either kind is taken, and it sits right after the
    // colour samples. In RgbUnspecifiedThenAlpha the alpha is extra 1, so it is sample 3 + 1 = 4.
    for (std::size_t i = 0; i < layout.Extra.size(); ++i) {
        if (layout.Extra[i] == EXTRASAMPLE_ASSOCALPHA ||
            layout.Extra[i] == EXTRASAMPLE_UNASSALPHA) {
            alphaSample = colourSamples + static_cast<int>(i);
            associated = layout.Extra[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }
    // RGB with a fourth sample that is undeclared (Rgba8Undeclared) or declared unspecified
    // (RgbUnspecifiedExtra) is read as premultiplied alpha in sample 3. Grey with an unspecified
    // extra (Gray1WithExtraSample) gets no alpha at all.
    if (alphaSample < 0 && layout.Colour == TColour::Rgb && layout.Samples >= 4 &&
        (layout.Extra.empty() || layout.Extra[0] == EXTRASAMPLE_UNSPECIFIED)) {
        alphaSample = 3;
        associated = true;
    }

    TTiffSpec spec;
    // Both palette kinds are written as PHOTOMETRIC_PALETTE; they differ only in the map contents.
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
    // 16 means 16 x 16 tiles; 0 leaves the file in strips.
    spec.Tile = tiled ? 16 : 0;
    const bool palette =
        layout.Colour == TColour::Palette || layout.Colour == TColour::PaletteOldMap;
    // The colour map holds all red entries, then all green, then all blue, each 2^bits long with
    // 16-bit values.
    if (palette) {
        const std::size_t n = std::size_t{1} << bits;
        for (int c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                // Map entries come from the same hash, with the entry index as x, a fixed y, and
                // the channel as the sample. The old-map variant keeps only the low byte, so every
                // entry is at most 255. The expectation below takes such entries as they are
                // instead of shifting them down.
                const unsigned v = Hashed(static_cast<int>(i), 7, c, 16);
                spec.Map.push_back(static_cast<std::uint16_t>(
                    layout.Colour == TColour::PaletteOldMap ? v & 0xFF : v));
            }
    }
    // Stored samples: associated colour is the straight value times alpha.
    auto straight = [&](int x, int y, int s) { return Hashed(x, y, s, bits); };
    // Associated colour samples are stored premultiplied as round(v * alpha / max). For example,
    // at 8 bits v = 200 and alpha 128 give round(100.39) = 100. The alpha sample and other extras
    // are stored straight.
    auto stored = [&](int x, int y, int s) -> unsigned {
        const unsigned v = straight(x, y, s);
        if (associated && s < colourSamples)
            return static_cast<unsigned>(
                std::lround(double(v) * straight(x, y, alphaSample) / max));
        return v;
    };
    // WriteTiff calls stored for every x, y and sample it writes, and the assertion treats an
    // empty result as a failed write.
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
    // Only a single-sample 1-bit grey image stays as pf1g. A 1-bit grey with an extra sample, like
    // every other layout, becomes pf24RGB.
    EXPECT_EQ(bmp.PixelFormat(), gray && bits == 1 && layout.Samples == 1 ? pf1g : pf24RGB);
    EXPECT_EQ(bmp.HasAlphaChannel(), alphaSample >= 0);
    // The reported count leaves out extras that are not alpha. Grey and palette report 1, or 2
    // with alpha. CMYK reports 4 even when an alpha follows (CmykAlpha8), and RGB reports 4 with
    // alpha, else 3. RgbUnspecifiedThenAlpha stores 5 samples but reports 4.
    EXPECT_EQ(p.SamplesPerPixel, gray || palette                  ? (alphaSample >= 0 ? 2 : 1)
                                 : layout.Colour == TColour::Cmyk ? 4
                                 : alphaSample >= 0               ? 4
                                                                  : 3);
    // Palette images report 8 bits because their pixels come from the map, not from the index
    // depth.
    EXPECT_EQ(p.BitsPerSample, palette ? 8 : bits);

    int mismatches = 0;
    for (int y = 0; y < spec.Height; ++y) {
        for (int x = 0; x < spec.Width; ++x) {
            // Alpha is compared in its straight form; without an alpha sample it is full.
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
                    // Min-is-white is inverted after the reduction to 8 bits, e.g. 4-bit 7 gives
                    // 119 and then 136.
                    if (layout.Colour == TColour::GrayWhite) g = 255 - g;
                    // The fourth slot is filled with alpha after the switch, for every colour
                    // kind.
                    want = {g, g, g, 0};
                    break;
                }
                case TColour::Palette:
                case TColour::PaletteOldMap: {
                    // A palette sample is the raw index into the map; palette layouts have no
                    // alpha, so nothing is premultiplied.
                    const std::size_t i = stored(x, y, 0);
                    const std::size_t n = spec.Map.size() / 3;
                    // Normal 16-bit entries are reduced by their high byte. Old-map entries
                    // already hold 8-bit values and are used unshifted.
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
                    // CmykToBgrRow writes blue, green, red; the expectation reorders them to red,
                    // green, blue.
                    want = {bgr[2], bgr[1], bgr[0], 0};
                    break;
                }
            }
            // Without alpha, a = max and Level8 gives 255, which matches Pixel's default.
            want[3] = Level8(a, bits);
            // Every mismatch is counted, but only the first three are reported in detail, so a
            // broken layout does not flood the log.
            if (Pixel(bmp, x, y) != want && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << Pixel(bmp, x, y)[0] << " "
                              << Pixel(bmp, x, y)[1] << " " << Pixel(bmp, x, y)[2] << " "
                              << Pixel(bmp, x, y)[3] << ", want " << want[0] << " " << want[1]
                              << " " << want[2] << " " << want[3];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// 27 layouts x 4 compressions x strips or tiles give 216 cases, named like Gray8_Lzw_Tiles.
INSTANTIATE_TEST_SUITE_P(AllLayouts, TiffLayouts,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(kCompressions), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<TCaseParam>& info) {
                             return std::string(std::get<0>(info.param).Name) + "_" +
                                    std::get<1>(info.param).Name +
                                    (std::get<2>(info.param) ? "_Tiles" : "_Strips");
                         });

// ---- JPEG inside TIFF: libtiff's own RGBA interface decodes the same file as reference ----

struct TJpegCase {
    const char* Name;
    std::uint16_t Photometric;
    std::uint16_t Samples;
    // 0 writes strips; otherwise the tile side.
    std::uint32_t Tile;
};

class TiffJpeg : public ::testing::TestWithParam<TJpegCase> {};

TEST_P(TiffJpeg, MatchesLibtiffsOwnDecoding) {
    const TJpegCase& c = GetParam();
    TTiffSpec spec;
    // With 37 x 35 pixels and 16 rows per strip, the strips hold 16, 16 and 3 rows. With 16-pixel
    // tiles the grid is 3 x 3, and the last column is 5 pixels wide and the last row 3 pixels
    // high.
    spec.Width = 37;  // three strips of 16 rows, the last one short; tiles cut at both edges
    spec.Height = 35;
    spec.Photometric = c.Photometric;
    spec.Samples = c.Samples;
    spec.Compression = COMPRESSION_JPEG;
    spec.RowsPerStrip = 16;
    spec.Tile = c.Tile;
    // Diagonal ramps plus a step every 8 pixels in each direction, masked to a byte, give the JPEG
    // coder both smooth areas and edges. The sample term makes the channels differ.
    const Bytes tiff = WriteTiff(spec, [](int x, int y, int s) {
        return static_cast<unsigned>((x * 7 + y * 5 + s * 60 + (x / 8 + y / 8) * 40) & 0xFF);
    });
    int w = 0, h = 0;
    // ReferenceRgba decodes the same bytes through libtiff's RGBA interface and reports its width
    // and height through w and h.
    const std::vector<std::uint32_t> ref = ReferenceRgba(tiff, w, h);
    ASSERT_FALSE(ref.empty());

    TImageIO io;
    ASSERT_TRUE(Load(io, tiff));
    ASSERT_EQ(io.Bitmap()->Width(), w);
    ASSERT_EQ(io.Bitmap()->Height(), h);
    EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The reference is row-major packed RGBA. TIFFGetR, TIFFGetG and TIFFGetB take the
            // channels apart, and alpha is expected opaque because the file has none.
            const std::uint32_t v = ref[static_cast<std::size_t>(y) * w + x];
            const std::array<int, 4> want{static_cast<int>(TIFFGetR(v)),
                                          static_cast<int>(TIFFGetG(v)),
                                          static_cast<int>(TIFFGetB(v)), 255};
            // The comparison is exact: the reader must match libtiff's own decoding to the bit.
            if (Pixel(*io.Bitmap(), x, y) != want) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

// Strips and tiles for YCbCr, plus RGB strips and grey tiles, so both the colour-converted and the
// plain JPEG paths are covered.
INSTANTIATE_TEST_SUITE_P(Variants, TiffJpeg,
                         ::testing::Values(TJpegCase{"YCbCrStrips", PHOTOMETRIC_YCBCR, 3, 0},
                                           TJpegCase{"YCbCrTiles", PHOTOMETRIC_YCBCR, 3, 16},
                                           TJpegCase{"RgbStrips", PHOTOMETRIC_RGB, 3, 0},
                                           TJpegCase{"GrayTiles", PHOTOMETRIC_MINISBLACK, 1, 16}),
                         [](const ::testing::TestParamInfo<TJpegCase>& info) {
                             return std::string(info.param.Name);
                         });

// Old-style JPEG (compression 6): a whole JPEG file that the first directory points to, as
// scanners and early cameras wrote them. libtiff's own old-JPEG decoder reads it; it upsamples
// the chroma on its own, so the pixels are compared with a tolerance to our JPEG reader's.
TEST(TiffOldJpeg, ReadsTheEmbeddedJpegStream) {
    // The same JPEG, decoded directly by the JPEG reader, is the baseline the TIFF result is
    // compared with.
    TImgBitmap source;
    test::FillPattern(source, 40, 24);
    const Bytes jpeg = test::EncodeJpeg(source);
    TImageIO direct;
    ASSERT_TRUE(test::LoadBytes(direct, jpeg));

    // The strip offset and the second offset-and-length pair both point at the whole JPEG stream
    // appended after the directory, with its full length as the byte count.
    auto build = [&](std::uint32_t offset) {
        Bytes b =
            test::HandExifPayload({test::TiffLongs(256, {40}), test::TiffLongs(257, {24}),
                                   test::TiffShorts(258, {8, 8, 8}), test::TiffShorts(259, {6}),
                                   test::TiffShorts(262, {6}), test::TiffLongs(273, {offset}),
                                   test::TiffShorts(277, {3}), test::TiffLongs(278, {24}),
                                   test::TiffLongs(279, {static_cast<std::int64_t>(jpeg.size())}),
                                   test::TiffLongs(513, {offset}),
                                   test::TiffLongs(514, {static_cast<std::int64_t>(jpeg.size())}),
                                   test::TiffShorts(530, {2, 2})});
        // HandExifPayload produces an EXIF APP1 payload. Removing its 6-byte header leaves a bare
        // TIFF that starts with the byte-order mark.
        b.erase(b.begin(), b.begin() + 6);  // the "Exif" header
        return b;
    };
    // The first build, with offset 0, only measures the directory. The second build uses that size
    // as the offset, so the JPEG appended directly after lands where the tags say. The size does
    // not depend on the offset's value.
    Bytes tiff = build(0);
    tiff = build(static_cast<std::uint32_t>(tiff.size()));
    tiff.insert(tiff.end(), jpeg.begin(), jpeg.end());

    TImageIO io;
    ASSERT_TRUE(Load(io, tiff));
    ASSERT_EQ(io.Bitmap()->Width(), 40);
    ASSERT_EQ(io.Bitmap()->Height(), 24);
    // libtiff's old-JPEG decoder upsamples chroma its own way, so up to 8 levels per channel may
    // differ from the direct decode.
    int worst = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            const auto a = Pixel(*io.Bitmap(), x, y);
            const auto b = Pixel(*direct.Bitmap(), x, y);
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a[c] - b[c]));
        }
    EXPECT_LE(worst, 8);
}

// Layouts outside the row decoder go through libtiff's RGBA interface: uncompressed YCbCr with
// 2 x 2 subsampling, here of flat 2 x 2 blocks so that the expected colours are exact.
TEST(TiffRgbaInterface, ReadsSubsampledYCbCr) {
    // Packed data units, as libtiff's strip writer takes them: four Y, then Cb and Cr, per
    // 2 x 2 block; one grey level per block and neutral chroma.
    TMemoryFile file;
    // "wl" opens the in-memory file for writing in little-endian order.
    TIFF* tif = file.Open("wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // 2 x 2 subsampling: one Cb and one Cr per block of four luma samples.
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    // Two rows per strip make each strip exactly one row of 2 x 2 blocks, 4 blocks across the
    // 8-pixel width.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
    // Luma runs 0 to 255 and both chroma channels are centred on 128, so Cb = Cr = 128 is neutral
    // and each pixel's grey equals its Y.
    const float refBlackWhite[6] = {0, 255, 128, 255, 128, 255};
    TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, refBlackWhite);
    for (std::uint32_t strip = 0; strip < 2; ++strip) {
        Bytes units;
        for (int block = 0; block < 4; ++block) {
            // Block b of strip s is 40 * (b + 1) + 80 * s. Strip 0 gives 40, 80, 120 and 160;
            // strip 1 gives 120, 160, 200 and 240.
            const auto level = static_cast<std::uint8_t>(40 * (block + 1) + 80 * strip);
            // Each data unit is 6 bytes: the four Y values of the block, then Cb and Cr.
            units.insert(units.end(), {level, level, level, level, 128, 128});
        }
        TIFFWriteEncodedStrip(tif, strip, units.data(), static_cast<tmsize_t>(units.size()));
    }
    TIFFClose(tif);

    TImageIO io;
    ASSERT_TRUE(Load(io, file.Data));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // The block column is x / 2 and the strip is y / 2. For example, pixel (5, 3) is in
            // block 2 of strip 1: 40 * 3 + 80 = 200.
            const int level = 40 * (x / 2 + 1) + 80 * (y / 2);
            EXPECT_EQ(Pixel(*io.Bitmap(), x, y), (std::array<int, 4>{level, level, level, 255}))
                << x << "," << y;
        }
}

// ---- metadata ----

Bytes IptcDatasets() {
    // Two datasets of record 2. The camera test expects the loaded list to hold a third item, the
    // record version, in addition to these two.
    TIPTCInfoList list;
    list.AddStringItem(2, 5, "Titel");
    list.AddStringItem(2, 25, "Schlagwort");
    return list.SaveToStandardBuffer(false);
}

// A minimal XMP packet, compared byte for byte after loading.
const std::string kXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";

// A 4 x 3 camera TIFF made by hand: left half red, right half blue, stored sideways
// (orientation 6); Make, Model, DateTime and 300 dpi in the first directory with XMP, IPTC
// declared as LONG values (as Photoshop writes it) and an ICC profile; an EXIF directory with
// exposure time, f-number and the original date; a GPS directory.
Bytes CameraTiff(const Bytes& Icc) {
    // Interleaved RGB, 4 x 3: columns 0 and 1 are red (200, 0, 0), columns 2 and 3 are blue (0, 0,
    // 200).
    Bytes pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            pixels.insert(pixels.end(), x < 2 ? std::initializer_list<std::uint8_t>{200, 0, 0}
                                              : std::initializer_list<std::uint8_t>{0, 0, 200});
    Bytes iptc = IptcDatasets();
    // The IPTC block is padded with zeros to a multiple of 4 so it can be declared as size / 4
    // LONG values.
    iptc.resize((iptc.size() + 3) / 4 * 4, 0);
    // The same two-pass offset trick as in the old-JPEG test: a first build measures the
    // directories, and the second places the strip right after them.
    auto build = [&](std::uint32_t offset) {
        using namespace test;
        // Three groups of entries: the first directory, the EXIF directory and the GPS directory.
        Bytes b = HandExifPayload(
            {TiffLongs(256, {4}), TiffLongs(257, {3}), TiffShorts(258, {8, 8, 8}),
             TiffShorts(259, {1}), TiffShorts(262, {2}), TiffAscii(271, "Cam"),
             TiffAscii(272, "Model 7"), TiffLongs(273, {offset}), TiffShorts(274, {6}),
             TiffShorts(277, {3}), TiffLongs(278, {3}),
             TiffLongs(279, {static_cast<std::int64_t>(pixels.size())}),
             TiffRationals(282, {{300, 1}}), TiffRationals(283, {{300, 1}}), TiffShorts(296, {2}),
             TiffAscii(306, "2024:05:06 07:08:09"),
             TTiffEntry{700, 1, static_cast<std::uint32_t>(kXmp.size()), BytesOf(kXmp)},
             TTiffEntry{33723, 4, static_cast<std::uint32_t>(iptc.size() / 4), iptc},
             TTiffEntry{34675, 7, static_cast<std::uint32_t>(Icc.size()), Icc}},
            {TiffRationals(33434, {{1, 125}}), TiffRationals(33437, {{28, 10}}),
             TiffAscii(36867, "2024:05:06 07:08:09")},
            {TiffAscii(1, "N"), TiffRationals(2, {{51, 1}, {33, 1}, {4488, 100}})});
        b.erase(b.begin(), b.begin() + 6);  // the "Exif" header
        return b;
    };
    Bytes tiff = build(0);
    tiff = build(static_cast<std::uint32_t>(tiff.size()));
    tiff.insert(tiff.end(), pixels.begin(), pixels.end());
    return tiff;
}

TEST(TiffMetadata, CameraFileFillsTheParameterBlock) {
    const Bytes icc = cms::SRGBProfile();
    TImageIO io;
    ASSERT_TRUE(Load(io, CameraTiff(icc)));
    const TIOParams& p = io.Params();
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make(), "Cam");
    EXPECT_EQ(p.EXIF_Model(), "Model 7");
    EXPECT_EQ(p.EXIF_DateTime(), "2024:05:06 07:08:09");
    EXPECT_EQ(p.EXIF_DateTimeOriginal(), "2024:05:06 07:08:09");
    // The EXIF rationals come back as doubles: 1/125 = 0.008 seconds and 28/10 = f/2.8.
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 0.008);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber(), 2.8);
    EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");
    // The third GPS latitude rational, 4488/100, gives 44.88 seconds.
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds(), 44.88);
    EXPECT_EQ(p.EXIF_Orientation(), 6);
    EXPECT_EQ(p.TIFF_Orientation(), 6);
    EXPECT_EQ(p.DpiX(), 300);
    EXPECT_EQ(p.DpiY(), 300);
    EXPECT_EQ(p.XMP_Info, kXmp);
    // Besides the two datasets, the loaded list holds the record version item.
    ASSERT_EQ(p.IPTC_Info.Count(), 3);  // the record version 2:0 and the two datasets
    const int title = p.IPTC_Info.IndexOf(2, 5);
    ASSERT_GE(title, 0);
    EXPECT_EQ(
        std::string(p.IPTC_Info.Items(title).Data.begin(), p.IPTC_Info.Items(title).Data.end()),
        "Titel");
    ASSERT_NE(p.InputICCProfileOpt(), nullptr);
    EXPECT_EQ(p.InputICCProfileOpt()->Raw(), icc);
    // The embedded profile is kept on both the parameter block and the bitmap, unchanged.
    EXPECT_EQ(io.Bitmap()->ColorProfile(), icc);
    // Stored sideways and not turned: the frame turns only when asked.
    EXPECT_EQ(io.Bitmap()->Width(), 4);
    // Pixel (0, 0) is red, so the stored left half is still at the left, and the width is still 4.
    EXPECT_EQ(Pixel(*io.Bitmap(), 0, 0), (std::array<int, 4>{200, 0, 0, 255}));
}

TEST(TiffMetadata, OrientationTurnsTheImageWhenAsked) {
    TImageIO io;
    // With orientation adjustment on, orientation 6 turns the 4 x 3 frame into 3 x 4.
    io.Params().SetEnableAdjustOrientation(true);
    ASSERT_TRUE(Load(io, CameraTiff({})));
    ASSERT_EQ(io.Bitmap()->Width(), 3);
    ASSERT_EQ(io.Bitmap()->Height(), 4);
    // Turned clockwise: the red left half of the stored image is now on top.
    EXPECT_EQ(Pixel(*io.Bitmap(), 1, 0), (std::array<int, 4>{200, 0, 0, 255}));
    EXPECT_EQ(Pixel(*io.Bitmap(), 1, 3), (std::array<int, 4>{0, 0, 200, 255}));
    // Once the pixels are upright, the recorded orientation becomes 1.
    EXPECT_EQ(io.Params().EXIF_Orientation(), 1);
}

TEST(TiffMetadata, WithoutGetMetaDataOnlyTheProfileAndTheOrientationTagAreRead) {
    const Bytes icc = cms::SRGBProfile();
    TImageIO io;
    // With GetMetaData off, EXIF, XMP and IPTC are skipped. The ICC profile and the TIFF
    // orientation tag are still read.
    io.Params().GetMetaData = false;
    ASSERT_TRUE(Load(io, CameraTiff(icc)));
    EXPECT_FALSE(io.Params().EXIF_HasEXIFData);
    EXPECT_TRUE(io.Params().XMP_Info.empty());
    EXPECT_EQ(io.Params().IPTC_Info.Count(), 0);
    EXPECT_EQ(io.Params().InputICCProfileOpt()->Raw(), icc);
    EXPECT_EQ(io.Params().TIFF_Orientation(), 6);
}

// libtiff's writer, big-endian: IFD0 tags only, IPTC among Photoshop's image resources, and
// the resolution in pixels per centimetre.
TEST(TiffMetadata, BigEndianFileFromLibtiffsWriter) {
    const Bytes icc = cms::SRGBProfile();
    const Bytes iptc = IptcDatasets();
    // An image-resource block: signature, resource ID, and an empty name padded to two bytes. A
    // 4-byte big-endian length and the data follow.
    Bytes resources = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};  // IPTC resource, empty name
    // The length is written most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        resources.push_back(static_cast<std::uint8_t>(iptc.size() >> shift));
    resources.insert(resources.end(), iptc.begin(), iptc.end());
    // The resource data is padded to an even length.
    if (resources.size() % 2) resources.push_back(0);

    TTiffSpec spec;
    spec.BigEndian = true;
    // WriteTiff runs the Tags callback on the libtiff handle, so these fields go into the written
    // directory.
    spec.Tags = [&](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_MAKE, "Scanner");
        TIFFSetField(tif, TIFFTAG_DATETIME, "2023:01:02 03:04:05");
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_LEFTBOT);
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(kXmp.size()), kXmp.data());
        TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(resources.size()),
                     resources.data());
        // Centimetre resolutions are converted to dpi: 118.11 x 2.54 = 299.999 rounds to 300, and
        // 28.35 x 2.54 = 72.009 rounds to 72.
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 118.11f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 28.35f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a test");
    };
    TImageIO io;
    // Each sample is its column index, so the pixel content plays no part here; only the tags
    // matter.
    ASSERT_TRUE(Load(io, WriteTiff(spec, [](int x, int, int) { return unsigned(x); })));
    const TIOParams& p = io.Params();
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make(), "Scanner");
    EXPECT_EQ(p.EXIF_DateTime(), "2023:01:02 03:04:05");
    EXPECT_EQ(p.EXIF_ImageDescription(), "a test");
    EXPECT_EQ(p.TIFF_ImageDescription, "a test");
    // ORIENTATION_LEFTBOT comes back as EXIF orientation 8.
    EXPECT_EQ(p.EXIF_Orientation(), 8);
    EXPECT_EQ(p.XMP_Info, kXmp);
    EXPECT_EQ(p.IPTC_Info.Count(), 3);
    EXPECT_GE(p.IPTC_Info.IndexOf(2, 25), 0);
    EXPECT_EQ(p.InputICCProfileOpt()->Raw(), icc);
    EXPECT_EQ(p.DpiX(), 300);  // 118.11 per cm, rounded
    EXPECT_EQ(p.DpiY(), 72);
}

// A plain image with a resolution carries no EXIF record; an orientation of 1 does not make one.
TEST(TiffMetadata, PlainImageHasNoExifRecord) {
    TTiffSpec spec;
    // Only an orientation of 1, a software name and a resolution: none of these creates an EXIF
    // record, but the resolution and orientation are still reported.
    spec.Tags = [](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "some tool");
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    };
    TImageIO io;
    ASSERT_TRUE(Load(io, WriteTiff(spec, [](int, int, int) { return 9u; })));
    EXPECT_FALSE(io.Params().EXIF_HasEXIFData);
    EXPECT_EQ(io.Params().DpiX(), 150);
    EXPECT_EQ(io.Params().TIFF_Orientation(), 1);

    TImageIO plain;
    ASSERT_TRUE(Load(plain, WriteTiff({}, [](int, int, int) { return 9u; })));
    // A default spec writes no resolution tags, and the reader then reports 300 dpi.
    EXPECT_EQ(plain.Params().DpiX(), 300);  // the default of a file without a resolution
}

// ---- pages, probe, names ----

TEST(TiffFile, FirstOfSeveralPagesIsReadAndThePagesCounted) {
    TTiffSpec spec;
    // Two extra pages make three in all.
    spec.ExtraPages = 2;
    int page = 0;
    const Bytes tiff = WriteTiff(spec, [&](int x, int y, int s) {
        // A page is counted each time sample 0 of pixel (0, 0) is requested. Pages 1, 2 and 3 are
        // therefore filled with 50, 100 and 150, so a red value of 50 shows that the first page
        // was read.
        if (x == 0 && y == 0 && s == 0) ++page;
        return static_cast<unsigned>(page * 50);
    });
    TImageIO io;
    ASSERT_TRUE(Load(io, tiff));
    EXPECT_EQ(io.Params().ImageCount, 3);
    EXPECT_EQ(Pixel(*io.Bitmap(), 5, 5)[0], 50);
}

// Classic TIFF (42) and BigTIFF (43) headers are accepted in both byte orders. Mixed byte-order
// marks, a magic number in the wrong byte order, and a header under 8 bytes are refused. A stream
// starting with the text TIFF is accepted only from 13 bytes on.
TEST(TiffFile, ProbeAcceptsBothByteOrdersBigTiffAndTheTextTest) {
    struct TCase {
        Bytes Head;
        bool Tiff;
    };
    const TCase cases[] = {
        {{'I', 'I', 42, 0, 8, 0, 0, 0}, true},
        {{'M', 'M', 0, 42, 0, 0, 0, 8}, true},
        {{'I', 'I', 43, 0, 8, 0, 0, 0}, true},
        {{'M', 'M', 0, 43, 0, 8, 0, 0}, true},
        {{'I', 'M', 42, 0, 8, 0, 0, 0}, false},
        {{'I', 'I', 0, 42, 8, 0, 0, 0}, false},
        {{'I', 'I', 42, 0}, false},  // too short for a header
        {{'T', 'I', 'F', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{'T', 'I', 'F', 'F', 0, 1, 2, 3, 4, 5, 6, 7}, false},  // the text test wants 13 bytes
    };
    for (const TCase& c : cases) {
        TMemoryStream s(c.Head);
        // The first four bytes are printed so a failing case can be identified.
        EXPECT_EQ(SniffStreamFormat(s), c.Tiff ? ioTIFF : ioUnknown)
            << std::string(c.Head.begin(), c.Head.begin() + 4);
    }
}

TEST(TiffFile, MisnamedFilesLoadByTheirContent) {
    test::TTempDir dir;
    // Each sample is x * 10 + y, so pixel (3, 2) reads 32. That value confirms the decode, not
    // only the detected type.
    const Bytes tiff = WriteTiff({}, [](int x, int y, int) { return unsigned(x * 10 + y); });
    test::WriteFile(dir / "photo.jpg", tiff);
    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile((dir / "photo.jpg").string(), true));
    EXPECT_EQ(io.Params().FileType, ioTIFF);
    EXPECT_EQ(Pixel(*io.Bitmap(), 3, 2)[0], 32);

    // A PNG named .tif: the TIFF reader refuses it, the content decides.
    TImageIO png;
    ASSERT_TRUE(png.Bitmap()->Allocate(3, 2, pf24RGB));
    png.SaveToFile((dir / "x.png").string(), 0);
    std::filesystem::rename(dir / "x.png", dir / "x.tif");
    TImageIO back;
    // The reader goes by content: the TIFF reader refuses the PNG bytes and the file still loads
    // as PNG.
    ASSERT_TRUE(back.LoadFromFile((dir / "x.tif").string(), true));
    EXPECT_EQ(back.Params().FileType, ioPNG);
    EXPECT_TRUE(IsReadableExtension(".TIFF"));
    EXPECT_EQ(LoadFormatFromExt(".tif"), ioTIFF);
}

// ---- hostile files and the limits ----

Bytes SmallRgb(std::uint16_t Compression, std::uint32_t RowsPerStrip = 4) {
    // The default spec is 17 x 11 RGB; the hostile tests below check the width of 17, and the
    // strip test the height of 11. The test below expects each sample modulo 256.
    TTiffSpec spec;
    spec.Compression = Compression;
    spec.RowsPerStrip = RowsPerStrip;
    return WriteTiff(spec, [](int x, int y, int s) { return unsigned(x * 13 + y * 7 + s * 50); });
}

// Make builds the bytes only when its case runs. Loads says whether the load should succeed.
struct THostileCase {
    const char* Name;
    std::function<Bytes()> Make;
    bool Loads;  // a file whose first page is still whole
};

// A failed load must also leave the aborting flag set, and a successful one must leave it clear.
TEST(TiffHostile, EveryBrokenFileEndsCleanly) {
    const THostileCase cases[] = {
        {"empty", [] { return Bytes{}; }, false},
        {"header only", [] { return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}; }, false},
        {"directory beyond the end", [] { return Bytes{'M', 'M', 0, 42, 0x7F, 0, 0, 0, 0, 0}; },
         false},
        {"text test only", [] { return Bytes{'T', 'I', 'F', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8}; },
         false},
        {"strip beyond the end",
         [] {
             // With 11 rows per strip there is one strip of 17 x 11 x 3 = 561 bytes. Its offset is
             // moved to 20 bytes before the end, so it cannot fit.
             Bytes b = SmallRgb(COMPRESSION_NONE, 11);
             PatchEntry(b, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(b.size() - 20));
             return b;
         },
         false},
        {"truncated LZW strips",
         [] {
             // The single strip's byte count is stored in the entry itself. The new value is a
             // third of its first byte, so at most 85 bytes remain and the LZW data ends early.
             Bytes b = SmallRgb(COMPRESSION_LZW, 11);
             const std::size_t field = EntryField(b, TIFFTAG_STRIPBYTECOUNTS);
             PatchEntry(b, TIFFTAG_STRIPBYTECOUNTS, b[field] / 3u);
             return b;
         },
         false},
        {"huge size, uncompressed",
         [] {
             // A 20000 x 20000 image is claimed while the file keeps its few bytes of data. The
             // deflate case makes the same claim for a compressed strip.
             Bytes b = SmallRgb(COMPRESSION_NONE, 11);
             PatchEntry(b, TIFFTAG_IMAGEWIDTH, 20000);
             PatchEntry(b, TIFFTAG_IMAGELENGTH, 20000);
             PatchEntry(b, TIFFTAG_ROWSPERSTRIP, 20000);
             return b;
         },
         false},
        {"huge size, deflate",
         [] {
             Bytes b = SmallRgb(COMPRESSION_ADOBE_DEFLATE, 11);
             PatchEntry(b, TIFFTAG_IMAGEWIDTH, 20000);
             PatchEntry(b, TIFFTAG_IMAGELENGTH, 20000);
             PatchEntry(b, TIFFTAG_ROWSPERSTRIP, 20000);
             return b;
         },
         false},
        {"width beyond int",
         [] {
             Bytes b = SmallRgb(COMPRESSION_NONE, 11);
             // The width is beyond what a signed int holds.
             PatchEntry(b, TIFFTAG_IMAGEWIDTH, 0xFFFFFFF0u);
             return b;
         },
         false},
        {"zero width",
         [] {
             Bytes b = SmallRgb(COMPRESSION_NONE);
             PatchEntry(b, TIFFTAG_IMAGEWIDTH, 0);
             return b;
         },
         false},
        {"7 bits per sample",
         [] {
             TTiffSpec spec;
             spec.Photometric = PHOTOMETRIC_MINISBLACK;
             spec.Samples = 1;
             Bytes b = WriteTiff(spec, [](int, int, int) { return 3u; });
             // Bits per sample is patched after writing to a value the reader does not take (7,
             // and 40 in the next case).
             PatchEntry(b, TIFFTAG_BITSPERSAMPLE, 7);
             return b;
         },
         false},
        {"40 bits per sample",
         [] {
             TTiffSpec spec;
             spec.Photometric = PHOTOMETRIC_MINISBLACK;
             spec.Samples = 1;
             Bytes b = WriteTiff(spec, [](int, int, int) { return 3u; });
             PatchEntry(b, TIFFTAG_BITSPERSAMPLE, 40);
             return b;
         },
         false},
        {"compression this build lacks (JPEG 2000)",
         [] {
             Bytes b = SmallRgb(COMPRESSION_NONE);
             // Compression codes that no codec handles: the load must fail instead of guessing.
             PatchEntry(b, TIFFTAG_COMPRESSION, 34712);
             return b;
         },
         false},
        {"unknown compression",
         [] {
             Bytes b = SmallRgb(COMPRESSION_NONE);
             PatchEntry(b, TIFFTAG_COMPRESSION, 12345);
             return b;
         },
         false},
        // libtiff reads 8-bit palette images without a colour map as grey; with 4 bits the
        // map is required.
        {"8-bit palette without colour map",
         [] {
             TTiffSpec spec;
             spec.Photometric = PHOTOMETRIC_MINISBLACK;
             spec.Samples = 1;
             Bytes b = WriteTiff(spec, [](int, int, int) { return 3u; });
             // The grey file is relabelled as a palette image with no colour map. At 8 bits it
             // still loads (as grey, per the comment above); at 4 bits it must fail.
             PatchEntry(b, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
             return b;
         },
         true},
        {"4-bit palette without colour map",
         [] {
             TTiffSpec spec;
             spec.Photometric = PHOTOMETRIC_MINISBLACK;
             spec.Samples = 1;
             spec.Bits = 4;
             Bytes b = WriteTiff(spec, [](int, int, int) { return 3u; });
             PatchEntry(b, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
             return b;
         },
         false},
        {"samples per pixel out of step with bits per sample",
         [] {
             Bytes b = SmallRgb(COMPRESSION_NONE);
             // The sample count no longer fits the three bits-per-sample values or the strip size.
             PatchEntry(b, TIFFTAG_SAMPLESPERPIXEL, 65535);
             return b;
         },
         false},
        {"directory chain that loops",
         [] {
             // The first directory's offset is read little-endian from header bytes 4 to 7, and
             // the entry count from the directory's first two bytes.
             Bytes b = SmallRgb(COMPRESSION_LZW);
             const std::uint32_t first = b[4] | b[5] << 8 | b[6] << 16 | b[7] << 24;
             const std::size_t count = b[first] | b[first + 1] << 8;
             // The next-directory pointer follows the 2-byte count and the 12-byte entries. It is
             // made to point back at the first directory, so the chain loops. The load still
             // succeeds and counts one page.
             const std::size_t next = first + 2 + 12 * count;
             for (int i = 0; i < 4; ++i) b[next + i] = static_cast<std::uint8_t>(first >> (8 * i));
             return b;
         },
         true},
    };
    for (const THostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes tiff = c.Make();
        TImageIO io;
        const bool loaded = Load(io, tiff);
        EXPECT_EQ(loaded, c.Loads);
        EXPECT_EQ(io.Aborting(), !c.Loads);
        if (loaded) {
            EXPECT_EQ(io.Params().ImageCount, 1);
            EXPECT_EQ(io.Bitmap()->Width(), 17);
        }
    }
}

// The rows before a broken strip stay, the rest are black, and the load says the file is damaged.
TEST(TiffHostile, RowsBeforeABrokenStripAreKept) {
    // Rows per strip 4 over 11 rows make three strips: rows 0-3, 4-7 and 8-10.
    Bytes tiff = SmallRgb(COMPRESSION_NONE, 4);
    // Three strips; the last one is moved beyond the end of the file.
    const std::size_t field = EntryField(tiff, TIFFTAG_STRIPOFFSETS);
    // Three strip offsets do not fit in the entry, so the entry holds the offset of a table of
    // three little-endian LONGs.
    const std::uint32_t table =
        tiff[field] | tiff[field + 1] << 8 | tiff[field + 2] << 16 | tiff[field + 3] << 24;
    const auto beyond = static_cast<std::uint32_t>(tiff.size() + 100);
    // Only the third table entry, at table + 8, is moved beyond the end of the file.
    for (int i = 0; i < 4; ++i) tiff[table + 8 + i] = static_cast<std::uint8_t>(beyond >> (8 * i));
    TImageIO io;
    ASSERT_TRUE(Load(io, tiff));
    // The load still succeeds; the damage is reported through DamageReason with the reader's
    // message.
    EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig");
    ASSERT_EQ(io.Bitmap()->Height(), 11);
    // Row 7 is the last row of the second strip and keeps its value, (2 * 13 + 7 * 7) & 0xFF = 75.
    // Row 8 starts the lost strip and is black with full alpha.
    EXPECT_EQ(Pixel(*io.Bitmap(), 2, 7)[0], (2 * 13 + 7 * 7) & 0xFF);
    EXPECT_EQ(Pixel(*io.Bitmap(), 2, 8), (std::array<int, 4>{0, 0, 0, 255}));
}

TEST(TiffLimits, MaxImageBytesIsCheckedBeforeAllocating) {
    TTiffSpec spec;
    spec.Width = 600;
    spec.Height = 400;
    spec.Compression = COMPRESSION_LZW;
    const Bytes tiff = WriteTiff(spec, [](int x, int, int) { return unsigned(x / 50); });
    // The limit is process-wide, so it is saved and restored at the end. Only EXPECTs follow, so
    // the restore always runs.
    const std::int64_t saved = ImageGlobalSettings().MaxImageBytes;
    // The bitmap's 400 rows of 1800 bytes and a strip of 4 such rows.
    const std::int64_t needed = 1800 * 400 + 4 * 1800;
    // One byte under the need: the load must fail and leave the bitmap empty, so the check comes
    // before allocation.
    ImageGlobalSettings().MaxImageBytes = needed - 1;
    TImageIO io;
    EXPECT_FALSE(Load(io, tiff));
    EXPECT_TRUE(io.Bitmap()->IsEmpty());
    // At exactly the need the load succeeds, so the limit includes its own value.
    ImageGlobalSettings().MaxImageBytes = needed;
    EXPECT_TRUE(Load(io, tiff));
    ImageGlobalSettings().MaxImageBytes = saved;
}

TEST(TiffProgress, ReportedPerRowAndAnAbortStopsTheLoad) {
    TTiffSpec spec;
    spec.Width = 20;
    spec.Height = 200;
    // 200 rows in strips of 16 rows. Progress is reported per row, so there are at least 100
    // reports.
    spec.RowsPerStrip = 16;
    const Bytes tiff = WriteTiff(spec, [](int x, int y, int) { return unsigned(x + y); });
    {
        TImageIO io;
        std::vector<int> seen;
        // Percent values must never go down and must end at 100.
        io.OnProgress = [&](const void*, int percent) { seen.push_back(percent); };
        ASSERT_TRUE(Load(io, tiff));
        EXPECT_GE(seen.size(), 100u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100);
    }
    {
        TImageIO io;
        int calls = 0;
        // The handler sets the aborting flag on the loader itself once 10 % is reached, and the
        // load must then return false.
        io.OnProgress = [&](const void*, int percent) {
            ++calls;
            if (percent >= 10) io.SetAborting(true);
        };
        EXPECT_FALSE(Load(io, tiff));
        EXPECT_TRUE(io.Aborting());
        // Fewer than 20 calls shows the load stops soon after the abort, not at the end of the
        // image.
        EXPECT_LT(calls, 20);
        // The rows after the abort are black.
        EXPECT_EQ(Pixel(*io.Bitmap(), 19, 199), (std::array<int, 4>{0, 0, 0, 255}));
    }
}

// ---- CMYK through the file's own profile ----

// Lab of a CMYK corner of the profile below: cyan darkens and turns blue-green, magenta red,
// yellow yellow, black darkens. Far from the system's CMYK profile by design.
int OddInkSampler(const cmsUInt16Number In[], cmsUInt16Number Out[], void*) {
    // The sampler gets 16-bit grid inputs and turns each ink into 0..1, where 0 is no ink.
    const double c = In[0] / 65535.0, m = In[1] / 65535.0, y = In[2] / 65535.0, k = In[3] / 65535.0;
    cmsCIELab lab;
    // For example, no ink gives L 96 with a = b = 0, light neutral paper. Full black alone gives L
    // 96 x 0.1 = 9.6, also neutral.
    lab.L = 96.0 * (1 - 0.45 * c) * (1 - 0.5 * m) * (1 - 0.1 * y) * (1 - 0.9 * k);
    lab.a = (-40.0 * c + 70.0 * m) * (1 - k);
    lab.b = (-30.0 * c - 10.0 * m + 80.0 * y) * (1 - k);
    // The Lab value is stored in LittleCMS's 16-bit Lab encoding. Returning TRUE lets sampling go
    // on to the next grid point.
    cmsFloat2LabEncoded(Out, &lab);
    return TRUE;
}

/// A CMYK output profile made with the colour engine from OddInkSampler's 2 x 2 x 2 x 2 grid.
Bytes OddCmykProfile() {
    // An empty profile becomes a CMYK output profile with Lab as its connection space.
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);  // the table as a lut16Type, which takes a bare grid
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    // A pipeline with 4 inputs and 3 outputs. Its table has 2 points per ink, so only the 16
    // corners are sampled and the rest is interpolated.
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, OddInkSampler, nullptr, 0);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
    // The table goes in as AToB0, device to connection space, the table perceptual conversions
    // read.
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(lut);
    Bytes bytes;
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size; the second writes the bytes. Any
    // failure returns an empty vector, which the callers assert against.
    if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(p, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(p);
    return bytes;
}

/// A CMYK TIFF of Hashed inks (5 samples: unassociated alpha last) that carries Icc when given.
Bytes CmykTiff(const Bytes& Icc, std::uint16_t Bits, bool Alpha, bool Planar) {
    // A CMYK file of 4 inks, or 5 samples with unassociated alpha last, LZW-compressed at Bits
    // depth.
    TTiffSpec spec;
    spec.Photometric = PHOTOMETRIC_SEPARATED;
    spec.Bits = Bits;
    spec.Samples = Alpha ? 5 : 4;
    if (Alpha) spec.Extra = {EXTRASAMPLE_UNASSALPHA};
    spec.Planar = Planar;
    spec.Compression = COMPRESSION_LZW;
    // The profile tag is written only for a non-empty Icc, so an empty one yields a file without a
    // profile.
    spec.Tags = [&Icc](TIFF* tif) {
        if (!Icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(Icc.size()),
                         Icc.data());
    };
    return WriteTiff(spec, [Bits](int x, int y, int s) {
        // Corner (0, 0) holds no ink, corner (1, 0) full black: paper and ink at known places.
        if (y == 0 && x <= 1 && s < 4) return x == 1 && s == 3 ? (1u << Bits) - 1 : 0u;
        return Hashed(x, y, s, Bits);
    });
}

struct TCmykProfileCase {
    const char* Name;
    std::uint16_t Bits;
    bool Alpha;
    bool Planar;
};

class TiffCmykProfile : public ::testing::TestWithParam<TCmykProfileCase> {};

// The pixels are what the colour engine makes of the stored inks (0 = no ink) through the
// file's profile and sRGB; the profile that comes with them is sRGB then.
TEST_P(TiffCmykProfile, ConvertsThroughTheFilesProfile) {
    const TCmykProfileCase& c = GetParam();
    const Bytes icc = OddCmykProfile();
    ASSERT_FALSE(icc.empty());
    const Bytes tiff = CmykTiff(icc, c.Bits, c.Alpha, c.Planar);
    TImageIO io;
    ASSERT_TRUE(Load(io, tiff));
    const TImgBitmap& bmp = *io.Bitmap();
    ASSERT_EQ(bmp.PixelFormat(), pf24RGB);

    const Bytes srgbBytes = cms::SRGBProfile();
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE out =
        cmsOpenProfileFromMem(srgbBytes.data(), static_cast<cmsUInt32Number>(srgbBytes.size()));
    ASSERT_TRUE(in && out);
    // The expected pixels come from LittleCMS itself: 8-bit CMYK through the file's profile to
    // 8-bit sRGB, perceptual.
    cmsHTRANSFORM reference =
        cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    ASSERT_NE(reference, nullptr);

    const int w = bmp.Width(), h = bmp.Height();
    const unsigned max = (1u << c.Bits) - 1;
    int mismatches = 0, unlikeSystemProfile = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t ink[4], rgb[3], adobeInk[4], bgr[3];
            for (int s = 0; s < 4; ++s) {
                // The inks are rebuilt exactly as CmykTiff wrote them, including the two fixed
                // corner pixels.
                const unsigned v =
                    y == 0 && x <= 1 ? (x == 1 && s == 3 ? max : 0u) : Hashed(x, y, s, c.Bits);
                // The transform takes ink as stored (0 is none), reduced to 8 bits. The inverted
                // copy feeds the program's own conversion below.
                ink[s] = static_cast<std::uint8_t>(Level8(v, c.Bits));
                adobeInk[s] = static_cast<std::uint8_t>(255 - ink[s]);
            }
            cmsDoTransform(reference, ink, rgb, 1);
            // Alpha is the hashed fifth sample when present, else full.
            const unsigned a = c.Alpha ? Hashed(x, y, 4, c.Bits) : max;
            const std::array<int, 4> want{rgb[0], rgb[1], rgb[2], Level8(a, c.Bits)};
            const std::array<int, 4> got = Pixel(bmp, x, y);
            if (got != want && ++mismatches <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << got[0] << " " << got[1]
                              << " " << got[2] << " " << got[3] << ", want " << want[0] << " "
                              << want[1] << " " << want[2] << " " << want[3];
            // The same inks through the program's own conversion. More than half the pixels must
            // differ from it by more than 12 levels in some channel, so a reader that ignored the
            // profile would fail this test.
            cms::CmykToBgrRow(adobeInk, bgr, 1);
            const int d = std::max(
                {std::abs(bgr[2] - got[0]), std::abs(bgr[1] - got[1]), std::abs(bgr[0] - got[2])});
            if (d > 12) ++unlikeSystemProfile;
        }
    cmsDeleteTransform(reference);
    EXPECT_EQ(mismatches, 0);
    // The fixture shows the fault of ignoring the profile: most pixels come out elsewhere.
    EXPECT_GT(unlikeSystemProfile, w * h / 2);
    // Paper is light and neutral, full black dark.
    const std::array<int, 4> paper = Pixel(bmp, 0, 0), black = Pixel(bmp, 1, 0);
    // The sampler's L of 96 for paper and 9.6 for full black bound these checks: paper above 230
    // and black below 60 in every channel.
    EXPECT_GT(std::min({paper[0], paper[1], paper[2]}), 230);
    EXPECT_LT(std::max({black[0], black[1], black[2]}), 60);

    const TICCProfile* profile = io.Params().InputICCProfileOpt();
    ASSERT_NE(profile, nullptr);
    // After conversion the pixels are sRGB, so the compact sRGB profile replaces the file's CMYK
    // profile on both the parameters and the bitmap.
    EXPECT_EQ(profile->Raw(), cms::CompactSRGBProfile());
    EXPECT_EQ(bmp.ColorProfile(), cms::CompactSRGBProfile());
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffCmykProfile,
                         ::testing::Values(TCmykProfileCase{"Cmyk8", 8, false, false},
                                           TCmykProfileCase{"Cmyk16", 16, false, false},
                                           TCmykProfileCase{"CmykAlpha8Planar", 8, true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// LittleCMS's own TIFF tool, which reads the inks and the embedded profile itself, converts the
// same file to the same pixels (perceptual, to the sRGB profile the program uses).
TEST(TiffCmykProfile, MatchesLittleCmsOwnTool) {
    // The test is skipped when the tificc tool from liblcms2-utils is missing.
    if (!test::HaveToolOrSay("tificc")) GTEST_SKIP() << "tificc (liblcms2-utils) not installed";
    const test::TTempDir dir;
    const Bytes tiff = CmykTiff(OddCmykProfile(), 8, false, false);
    const Bytes srgb = cms::SRGBProfile();
    std::ofstream(dir.File("cmyk.tif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()),
               static_cast<std::streamsize>(tiff.size()));
    std::ofstream(dir.File("srgb.icc"), std::ios::binary)
        .write(reinterpret_cast<const char*>(srgb.data()),
               static_cast<std::streamsize>(srgb.size()));
    std::string output;
    // tificc converts the file with rendering intent 0 to the sRGB profile written next to it,
    // using the embedded CMYK profile as input.
    ASSERT_EQ(test::RunCommand("tificc -t0 -o '" + dir.File("srgb.icc") + "' '" +
                                   dir.File("cmyk.tif") + "' '" + dir.File("rgb.tif") + "'",
                               &output),
              0)
        << output;
    TImageIO mine, reference;
    ASSERT_TRUE(Load(mine, tiff));
    ASSERT_TRUE(reference.LoadFromFile(dir.File("rgb.tif"), true));
    const TImgBitmap& a = *mine.Bitmap();
    const TImgBitmap& b = *reference.Bitmap();
    ASSERT_EQ(b.Width(), a.Width());
    ASSERT_EQ(b.Height(), a.Height());
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(Pixel(a, x, y)[c] - Pixel(b, x, y)[c]));
    // The two conversions may differ by one level per channel.
    EXPECT_LE(worst, 1);
}

// A profile the engine cannot use for CMYK, or the setting off: the program's own conversion,
// and the profile stays as stored.
TEST(TiffCmykProfile, OtherwiseTheProgramsConversion) {
    // 300 bytes that are not an ICC profile.
    Bytes garbage(300, 0x5A);
    const struct {
        const char* Name;
        Bytes Icc;
        bool UseCMYKProfile;
    } cases[] = {
        {"no profile", {}, true},
        {"RGB profile", cms::SRGBProfile(), true},
        {"not a profile", garbage, true},
        {"setting off", OddCmykProfile(), false},
    };
    // UseCMYKProfile is process-wide; it is saved here and put back after the loop.
    TImageGlobalSettings& settings = ImageGlobalSettings();
    const bool saved = settings.UseCMYKProfile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        settings.UseCMYKProfile = c.UseCMYKProfile;
        TImageIO io;
        const bool loaded = Load(io, CmykTiff(c.Icc, 8, false, false));
        ASSERT_TRUE(loaded);
        const TImgBitmap& bmp = *io.Bitmap();
        int mismatches = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) {
                std::uint8_t adobeInk[4], bgr[3];
                for (int s = 0; s < 4; ++s) {
                    // The same inks as CmykTiff writes at 8 bits, inverted for the program's
                    // conversion.
                    const unsigned v =
                        y == 0 && x <= 1 ? (x == 1 && s == 3 ? 255u : 0u) : Hashed(x, y, s, 8);
                    adobeInk[s] = static_cast<std::uint8_t>(255 - v);
                }
                cms::CmykToBgrRow(adobeInk, bgr, 1);
                if (Pixel(bmp, x, y) != std::array<int, 4>{bgr[2], bgr[1], bgr[0], 255})
                    ++mismatches;
            }
        EXPECT_EQ(mismatches, 0);
        const TICCProfile* profile = io.Params().InputICCProfileOpt();
        // The stored profile is kept as it was, and no profile is expected when the file had none.
        EXPECT_EQ(profile != nullptr ? profile->Raw() : Bytes{}, c.Icc);
    }
    settings.UseCMYKProfile = saved;
}

}  // namespace
}  // namespace kv
