// "Farben reduzieren": palette files of at most N colour+alpha pairs, exact where the image has
// no more, alpha kept in tRNS, and every file read back by libpng and accepted by pngcheck.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imaging/neuquant.h"
#include "imaging/stream.h"
#include "png_test_util.h"

namespace kv {
namespace {

using namespace pngtest;
using enum TPixelFormat;

enum class Kind { Gradient, FewColours, Noise };
enum class Alpha { Opaque, ClearBorder, Ramp };

// A test image: a smooth colour gradient (many colours), Colours distinct colours, or noise;
// alpha none, a fully transparent border (whose colours vary), or a ramp along x.
void Paint(TImageIO& io, int w, int h, Kind kind, int colours, Alpha alpha) {
    TImgBitmap& bmp = *io.Bitmap();
    ASSERT_TRUE(bmp.Allocate(w, h, pf24RGB));
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            TRGB c;
            switch (kind) {
                case Kind::Gradient:
                    c = CreateRGB(static_cast<std::uint8_t>(x * 255 / (w - 1)),
                                  static_cast<std::uint8_t>(y * 255 / (h - 1)),
                                  static_cast<std::uint8_t>((x + y) * 127 / (w + h)));
                    break;
                case Kind::FewColours: {
                    const int k = (x / 3 + y * 7) % colours;
                    c = CreateRGB(static_cast<std::uint8_t>(k * 37), static_cast<std::uint8_t>(k),
                                  static_cast<std::uint8_t>(255 - k * 5));
                    break;
                }
                case Kind::Noise:
                    c = CreateRGB(static_cast<std::uint8_t>(seed >> 8),
                                  static_cast<std::uint8_t>(seed >> 16),
                                  static_cast<std::uint8_t>(seed >> 24));
                    break;
            }
            bmp.Pixels_ie24RGB(x, y) = c;
        }
    if (alpha == Alpha::Opaque) return;
    TImgBitmap& a = bmp.AlphaChannel();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = 255;
            if (alpha == Alpha::ClearBorder && (x < 4 || y < 4)) v = 0;
            if (alpha == Alpha::Ramp) v = static_cast<std::uint8_t>(x * 255 / (w - 1));
            a.ScanLine(y)[x] = v;
        }
    a.SetFull(false);
}

Bytes RgbaOf(const TImgBitmap& bmp) {
    const TImgBitmap* alpha = bmp.AlphaChannelOpt();
    Bytes out;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const TRGB c = reinterpret_cast<const TRGB*>(bmp.ScanLine(y))[x];
            out.insert(out.end(), {c.r, c.g, c.b,
                                   alpha != nullptr ? alpha->ScanLine(y)[x] : std::uint8_t{255}});
        }
    return out;
}

Bytes SaveColours(TImageIO& io, int colours, bool dither) {
    io.Params().PNG_Colors = colours;
    io.Params().PNG_Dither = dither;
    TMemoryStream out;
    io.SaveToStreamPNG(out);
    static const bool havePngcheck = HaveToolOrSay("pngcheck");
    if (havePngcheck) {
        EXPECT_EQ(PngcheckProblems(out.Data(), "colours.png"), "");
    }
    return out.Data();
}

std::set<std::uint32_t> Pairs(const Bytes& rgba) {
    std::set<std::uint32_t> s;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        s.insert(std::uint32_t{rgba[i]} << 24 | std::uint32_t{rgba[i + 1]} << 16 |
                 std::uint32_t{rgba[i + 2]} << 8 | rgba[i + 3]);
    return s;
}

// The mean absolute difference of colour over 8 x 8 blocks (what the eye averages) and of
// alpha per pixel, of opaque and translucent pixels; fully transparent ones are skipped.
struct Error {
    double blockColour = 0;
    int maxAlpha = 0;
};
Error Compare(const Bytes& want, const Bytes& got, int w, int h) {
    Error e;
    double sum = 0;
    int blocks = 0;
    for (int by = 0; by + 8 <= h; by += 8)
        for (int bx = 0; bx + 8 <= w; bx += 8) {
            long d[3] = {0, 0, 0};
            int n = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
                    if (want[i + 3] == 0) continue;
                    for (int c = 0; c < 3; ++c) d[c] += got[i + c] - want[i + c];
                    ++n;
                }
            if (n == 0) continue;
            sum += (std::labs(d[0]) + std::labs(d[1]) + std::labs(d[2])) / (3.0 * n);
            ++blocks;
        }
    e.blockColour = sum / blocks;
    for (std::size_t i = 0; i < want.size(); i += 4)
        e.maxAlpha = std::max(e.maxAlpha, std::abs(got[i + 3] - want[i + 3]));
    return e;
}

TEST(PngColours, PaletteOfAtMostNPairs) {
    struct Case {
        const char* what;
        Kind kind;
        int distinct;  // FewColours only
        Alpha alpha;
        int colours;
        bool dither;
        bool exact;            // the image has no more pairs than colours
        double maxBlockError;  // colour error over 8 x 8 blocks, when not exact
        int maxAlphaError;
    };
    const Case cases[] = {
        {"few colours, exact", Kind::FewColours, 40, Alpha::Opaque, 64, false, true, 0, 0},
        {"few colours and alpha ramp, exact", Kind::FewColours, 3, Alpha::Ramp, 256, false, true, 0,
         0},
        {"as many colours as allowed", Kind::FewColours, 16, Alpha::Opaque, 16, true, true, 0, 0},
        {"gradient, 256", Kind::Gradient, 0, Alpha::Opaque, 256, false, false, 3, 0},
        {"gradient, 256, dithered", Kind::Gradient, 0, Alpha::Opaque, 256, true, false, 2, 0},
        {"gradient, 2", Kind::Gradient, 0, Alpha::Opaque, 2, false, false, 100, 0},
        {"gradient, clear border", Kind::Gradient, 0, Alpha::ClearBorder, 64, true, false, 8, 0},
        {"gradient, alpha ramp", Kind::Gradient, 0, Alpha::Ramp, 200, false, false, 12, 24},
        {"noise, alpha ramp, dithered", Kind::Noise, 0, Alpha::Ramp, 17, true, false, 60, 255},
    };
    constexpr int kW = 61, kH = 43;  // rows that end inside a byte at depths below 8
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        Paint(io, kW, kH, c.kind, c.distinct, c.alpha);
        const Bytes want = RgbaOf(*io.Bitmap());
        const Bytes png = SaveColours(io, c.colours, c.dither);
        const std::vector<kv::test::Chunk> chunks = ParseChunks(png);
        EXPECT_EQ(ParseIhdr(chunks).ColorType, 3);
        const kv::test::Chunk* plte = FindChunk(chunks, "PLTE");
        ASSERT_NE(plte, nullptr);
        EXPECT_LE(plte->Data.size(), 3u * c.colours);
        RefImage ref;
        std::string error;
        ASSERT_TRUE(DecodeReference(png, ref, error)) << error;
        ASSERT_EQ(ref.Rgba.size(), want.size());
        EXPECT_LE(Pairs(ref.Rgba).size(), static_cast<std::size_t>(c.colours));
        if (c.exact) {
            EXPECT_EQ(ref.Rgba, want);
            continue;
        }
        const Error e = Compare(want, ref.Rgba, kW, kH);
        EXPECT_LE(e.blockColour, c.maxBlockError);
        if (c.alpha != Alpha::Opaque) {
            EXPECT_NE(FindChunk(chunks, "tRNS"), nullptr);
        }
        // Fully transparent pixels stay so, and opaque ones opaque.
        for (std::size_t i = 3; i < want.size(); i += 4) {
            if (want[i] == 0) {
                ASSERT_EQ(ref.Rgba[i], 0) << "pixel " << i / 4;
            }
            if (want[i] == 255 && c.alpha != Alpha::Ramp) {
                ASSERT_EQ(ref.Rgba[i], 255) << "pixel " << i / 4;
            }
        }
        EXPECT_LE(e.maxAlpha, c.maxAlphaError);
    }
}

// Dithering spreads the error: on a smooth gradient with few colours the block means come
// nearer the source than without it.
TEST(PngColours, DitheringBringsTheBlockMeansCloser) {
    constexpr int kW = 96, kH = 64;
    TImageIO io;
    Paint(io, kW, kH, Kind::Gradient, 0, Alpha::Opaque);
    const Bytes want = RgbaOf(*io.Bitmap());
    RefImage plain, dithered;
    std::string error;
    ASSERT_TRUE(DecodeReference(SaveColours(io, 8, false), plain, error)) << error;
    ASSERT_TRUE(DecodeReference(SaveColours(io, 8, true), dithered, error)) << error;
    const double e0 = Compare(want, plain.Rgba, kW, kH).blockColour;
    const double e1 = Compare(want, dithered.Rgba, kW, kH).blockColour;
    EXPECT_LT(e1, e0 * 0.6) << e0 << " " << e1;
}

// Files of other layouts: 16-bit colour and gray, gray with alpha, palette.
TEST(PngColours, SuiteFilesBecomePalettes) {
    for (const char* name : {"basn2c16.png", "basn0g16.png", "basn4a08.png", "basn6a16.png",
                             "basn3p08.png", "tbrn2c08.png"}) {
        SCOPED_TRACE(name);
        TImageIO io;
        ASSERT_TRUE(io.LoadFromFile(SuiteDir() + "/" + name, true));
        const Bytes png = SaveColours(io, 24, true);
        EXPECT_EQ(ParseIhdr(ParseChunks(png)).ColorType, 3);
        RefImage ref;
        std::string error;
        ASSERT_TRUE(DecodeReference(png, ref, error)) << error;
        EXPECT_LE(Pairs(ref.Rgba).size(), 24u);
    }
}

// The quantizer alone: an image with at most N pairs comes back untouched, even its colours
// under alpha 0; the result never has more than N pairs.
TEST(PngColours, QuantizerKeepsFewPairsAndBoundsMany) {
    std::vector<std::uint8_t> few = {1, 2, 3, 0, 9, 9, 9, 0, 1, 2, 3, 255, 1, 2, 3, 0};
    const std::vector<std::uint8_t> kept = few;
    EXPECT_EQ(QuantizeRgba(few, 2, 2, 3, true), 3);
    EXPECT_EQ(few, kept);
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 300; ++i)
        many.insert(many.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2),
                                 static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i)});
    EXPECT_LE(QuantizeRgba(many, 300, 1, 2, false), 2);
    EXPECT_EQ(Pairs(many).size(), static_cast<std::size_t>(QuantizeRgba(many, 300, 1, 2, false)));
}

}  // namespace
}  // namespace kv
