// "optimal verlustfrei": the smallest exact layout, the row filters, and files that decode to
// the very pixels they were made from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imageio/png/png_optimize.h"
#include "imaging/stream.h"
#include "png_test_util.h"

namespace kv {
namespace {

using namespace pngtest;
using enum TPixelFormat;

// The pixels of a bitmap as red, green, blue, alpha; alpha 255 without an alpha channel.
Bytes RgbaOf(const TImgBitmap& source) {
    // A source that is not 24-bit RGB is first converted into the local copy, so the loop below
    // can always read three-byte TRGB values; rgb then points at whichever bitmap holds them.
    TImgBitmap converted;
    const TImgBitmap* rgb = &source;
    if (source.PixelFormat() != pf24RGB) {
        EXPECT_TRUE(converted.Allocate(source.Width(), source.Height(), pf24RGB));
        converted.CopyAndConvertFormat(source);
        rgb = &converted;
    }
    // Alpha is read from the source bitmap itself, not from the converted copy; without an alpha
    // channel every pixel gets 255.
    const TImgBitmap* alpha = source.AlphaChannelOpt();
    Bytes out;
    for (int y = 0; y < source.Height(); ++y) {
        for (int x = 0; x < source.Width(); ++x) {
            // The r, g, b fields are pushed in that order, so the output is red, green, blue,
            // alpha whatever the byte order inside a stored TRGB.
            const TRGB c = reinterpret_cast<const TRGB*>(rgb->ScanLine(y))[x];
            out.insert(out.end(), {c.r, c.g, c.b,
                                   alpha != nullptr ? alpha->ScanLine(y)[x] : std::uint8_t{255}});
        }
    }
    return out;
}

// The optimized file of io's image, checked by pngcheck.
Bytes SaveOptimized(TImageIO& io, const std::string& name) {
    // PNG_Optimize is set on io's parameters before the save, so this save goes through the
    // optimizing writer; the flag stays set on io afterwards.
    io.Params().PNG_Optimize = true;
    TMemoryStream out;
    io.SaveToStreamPNG(out);
    // Because the flag is static, the presence of pngcheck is probed, and any notice printed, once
    // per test run rather than once per saved file. Without the tool only the decode checks
    // remain.
    static const bool havePngcheck = HaveToolOrSay("pngcheck");
    if (havePngcheck) {
        EXPECT_EQ(PngcheckProblems(out.Data(), name), "") << name;
    }
    return out.Data();
}

// Pixels that libpng decodes differently from want (red, green, blue, alpha per pixel); colours
// under alpha 0 count too.
int Changed(const Bytes& png, const Bytes& want) {
    RefImage ref;
    std::string error;
    EXPECT_TRUE(DecodeReference(png, ref, error)) << error;
    // A different buffer size means libpng decoded another number of pixels; returning -1 makes
    // the caller's comparison with 0 fail without reading out of range.
    if (ref.Rgba.size() != want.size()) return -1;
    int changed = 0;
    for (std::size_t i = 0; i < want.size(); i += 4)
        changed += std::memcmp(&ref.Rgba[i], &want[i], 4) != 0;
    return changed;
}

// Deterministic per-coordinate colour: x and y are mixed by multiplication and xor, passed through
// one multiply-add step in unsigned 32-bit arithmetic (which wraps), and bits 8 to 31 become red,
// green and blue. The same (x, y) always gives the same colour, and a 37 x 29 image gets many
// distinct colours.
TRGB Noise(int x, int y) {
    std::uint32_t v =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    v = v * 1103515245u + 12345u;
    return CreateRGB(static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 24));
}

// One image recipe and the layout the optimizer is expected to choose for it. transColor says
// whether a tRNS chunk must appear when the chosen type is not palette.
struct LayoutCase {
    const char* what;
    int colours;    // distinct colours: 0 many (noise), else cycled along the rows
    bool gray;      // colours are gray levels spread over 0..255
    int alpha;      // 0 opaque, 1 one colour fully transparent, 2 varied alpha
    int colorType;  // expected, -1 when either palette or gray may win
    int maxDepth;   // the bit depth is at most this
    bool transColor;
};

// Each case paints a kW x kH image and saves it optimized. The decode must be lossless, and the
// test then checks the IHDR colour type (when one is fixed), a ceiling on the bit depth, no
// interlacing, and whether tRNS is present.
TEST(PngOptimize, SmallestExactLayout) {
    const LayoutCase cases[] = {
        {"photo-like, opaque", 0, false, 0, 2, 8, false},
        {"photo-like, one transparent colour", 0, false, 1, 2, 8, true},
        {"photo-like, alpha", 0, false, 2, 6, 8, false},
        {"three colours", 3, false, 0, 3, 2, false},
        {"three colours and alpha", 3, false, 2, 3, 4, false},
        {"black and white", 2, true, 0, -1, 1, false},
        {"four gray levels", 4, true, 0, -1, 2, false},
        {"all gray levels", 256, true, 0, 0, 8, false},
        {"gray levels, one transparent", 256, true, 1, 0, 8, true},
        {"gray levels and alpha", 256, true, 2, 4, 8, false},
    };
    // For example, 37 pixels at 1 bit are 37 bits, which is 4 bytes and 5 bits, and at 2 bits they
    // are 74 bits, which is 9 bytes and 2 bits, so the packing of partial last bytes is exercised.
    constexpr int kW = 37, kH = 29;  // rows that end inside a byte at depths below 8
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        TImgBitmap& bmp = *io.Bitmap();
        ASSERT_TRUE(bmp.Allocate(kW, kH, pf24RGB));
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                // k cycles through 0 to colours-1 in raster order. max(…, 1) keeps the modulus
                // nonzero for the noise cases, where k is always 0 and unused.
                const int k = (x + y * kW) % std::max(c.colours, 1);
                TRGB col = Noise(x, y);
                if (c.colours > 0 && c.gray) {
                    // Gray levels are spread evenly. With 4 colours, k = 0..3 gives 0, 85, 170,
                    // 255; with 2 colours it gives 0 and 255; with 256, each level k is k itself.
                    const auto v = static_cast<std::uint8_t>(k * 255 / std::max(c.colours - 1, 1));
                    col = CreateRGB(v, v, v);
                } else if (c.colours > 0) {
                    // Three colours give red 0, 80, 160, green 7 and blue 200, 199, 198, so none
                    // of them is gray.
                    col = CreateRGB(static_cast<std::uint8_t>(k * 80), 7,
                                    static_cast<std::uint8_t>(200 - k));
                }
                bmp.Pixels_ie24RGB(x, y) = col;
            }
        }
        if (c.alpha > 0) {
            TImgBitmap& alpha = bmp.AlphaChannel();
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    std::uint8_t a = 255;
                    // In palette-sized cases varied alpha repeats 15, 75, 135, 195 across x, so
                    // three colours make at most 3 x 4 = 12 colour-alpha pairs. Other cases get
                    // (x*40 + y) mod 256, which has many values.
                    if (c.alpha == 2)
                        a = static_cast<std::uint8_t>(
                            c.colours > 0 && c.colours < 16 ? x % 4 * 60 + 15 : (x * 40 + y) % 256);
                    // The transparent colour is one no opaque pixel has.
                    if (c.alpha == 1 && x == 3) {
                        // Column 3 becomes fully transparent with a fixed colour, (1,1,1) for gray
                        // and (1,2,3) otherwise, so a single transparent colour in tRNS can
                        // describe it.
                        a = 0;
                        bmp.Pixels_ie24RGB(x, y) = c.gray ? CreateRGB(1, 1, 1) : CreateRGB(1, 2, 3);
                    }
                    // With 256 gray levels some opaque pixels already have level 1. Moving them to
                    // level 2 keeps level 1 unique to the transparent column, so it can serve as
                    // the tRNS colour.
                    if (c.alpha == 1 && c.gray && x != 3 && bmp.Pixels_ie24RGB(x, y).r == 1)
                        bmp.Pixels_ie24RGB(x, y) = CreateRGB(2, 2, 2);
                    alpha.ScanLine(y)[x] = a;
                }
            }
            alpha.SetFull(false);
        }
        // want is taken after every pixel and alpha edit, so it holds exactly what the saved file
        // must decode to.
        const Bytes want = RgbaOf(bmp);
        const Bytes png = SaveOptimized(io, "layout.png");
        EXPECT_EQ(Changed(png, want), 0);
        const std::vector<Chunk> chunks = ParseChunks(png);
        const Ihdr h = ParseIhdr(chunks);
        // Cases with -1 check only the depth ceiling and leave the choice between palette and gray
        // to the optimizer.
        if (c.colorType >= 0) {
            EXPECT_EQ(h.ColorType, c.colorType);
        }
        EXPECT_LE(h.BitDepth, c.maxDepth);
        EXPECT_EQ(h.Interlace, 0);
        const bool trns = FindChunk(chunks, "tRNS") != nullptr;
        // For colour type 3, tRNS carries palette alpha rather than one transparent colour, so
        // transColor is checked only for the other types.
        if (h.ColorType != 3) {
            EXPECT_EQ(trns, c.transColor);
        }
    }
}

// Gray samples whose low byte repeats the high byte must shrink to 8 bits, while samples with
// independent low bytes must stay at 16. In both cases the decoded values must match.
TEST(PngOptimize, SixteenBitGrayKeepsItsSamplesOrDropsToEightBits) {
    for (const bool exact8 : {true, false}) {
        SCOPED_TRACE(exact8 ? "levels repeated in both bytes" : "16-bit samples");
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(20, 10, pf16g));
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const int level = (x * 13 + y * 7) % 256;
                // For level 13, the exact case stores 13*256 + 13 = 3341, which is 13*257 and
                // exactly representable at 8 bits. The other case stores 3328 + x, whose low byte
                // carries information of its own.
                io.Bitmap()->SetPixels_ie16g(
                    x, y, static_cast<std::uint16_t>(level * 256 + (exact8 ? level : x)));
            }
        const Bytes png = SaveOptimized(io, "gray16.png");
        const std::vector<Chunk> chunks = ParseChunks(png);
        const Ihdr h = ParseIhdr(chunks);
        EXPECT_EQ(h.BitDepth, exact8 ? 8 : 16);
        RefImage ref;
        std::string error;
        ASSERT_TRUE(DecodeReference(png, ref, error)) << error;
        int bad = 0;
        // The 8-bit case compares libpng's red byte with the high byte of the source sample. The
        // 16-bit case compares the reference's Raw16 value with the full stored sample.
        for (int i = 0; i < 200; ++i) {
            const std::uint16_t want = io.Bitmap()->Pixels_ie16g(i % 20, i / 20);
            if (exact8)
                bad += ref.Rgba[static_cast<std::size_t>(i) * 4] != want >> 8;
            else
                bad += ref.Raw16[static_cast<std::size_t>(i)] != want;
        }
        EXPECT_EQ(bad, 0);
    }
}

// Every strategy's rows, deflated by zlib and decoded by libpng, give the pixels back: filters on
// one, two, three and four bytes per pixel and on rows packed below a byte per pixel.
TEST(PngOptimize, EveryFilterStrategyDecodes) {
    struct Case {
        const char* what;
        int colours;
        bool gray, alpha;
    };
    const Case cases[] = {{"RGB", 0, false, false},
                          {"RGBA", 0, false, true},
                          {"gray and alpha", 256, true, true},
                          {"gray", 256, true, false},
                          {"palette of 3 at 2 bits", 3, false, false}};
    constexpr int kW = 23, kH = 9;
    for (const Case& c : cases) {
        png_optimize::TPixels p;
        p.Width = kW;
        p.Height = kH;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                TRGB col = Noise(x, y);
                if (c.gray) col.g = col.b = col.r;
                // The three-colour case replaces noise with red 0, 90 or 180 chosen by x, giving
                // an image that CandidateLayouts can offer as a small palette.
                if (c.colours == 3) col = CreateRGB(static_cast<std::uint8_t>(x % 3 * 90), 0, 9);
                p.Rgba.insert(p.Rgba.end(),
                              {col.r, col.g, col.b,
                               c.alpha ? static_cast<std::uint8_t>(x * y) : std::uint8_t{255}});
            }
        // Every candidate layout is tried with every strategy, not just the pair the optimizer
        // would pick, so each combination must produce a decodable file.
        const std::vector<png_optimize::TLayout> layouts = png_optimize::CandidateLayouts(p);
        ASSERT_FALSE(layouts.empty());
        for (const png_optimize::TLayout& l : layouts) {
            for (int s = 0; s < png_optimize::kStrategies; ++s) {
                SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(l.ColorType) +
                             ", strategy " + std::to_string(s));
                PngBuilder b;
                // The file is built by hand: IHDR from the layout, optional palette chunks, then
                // the bytes from FilterRows deflated into one IDAT.
                b.Ihdr(kW, kH, l.BitDepth, l.ColorType);
                // Each palette entry is split into its RGB part for PLTE and its alpha for tRNS.
                // PLTE is added before tRNS, as PNG requires.
                if (l.ColorType == 3) {
                    Bytes plte, trns;
                    for (const auto& e : l.Palette) {
                        plte.insert(plte.end(), {e[0], e[1], e[2]});
                        trns.push_back(e[3]);
                    }
                    b.Chunk("PLTE", plte).Chunk("tRNS", trns);
                }
                const std::vector<std::uint8_t> rows = png_optimize::FilterRows(l, s);
                const Bytes png = b.Idat(Deflate(rows)).Iend().Data;
                EXPECT_EQ(Changed(png, p.Rgba), 0);
                // For strategies 0 to 4 every row's leading filter byte must equal s; strategies
                // from 5 up are checked only by decoding. Row y starts at y*(RowBytes + 1) because
                // each row is preceded by its filter byte.
                if (s < 5) {
                    for (int y = 0; y < kH; ++y)
                        EXPECT_EQ(rows[static_cast<std::size_t>(y) * (l.RowBytes + 1)], s);
                }
            }
        }
    }
}

// Every valid file of the suite: the same pixels, and all of them together smaller than the
// program's default output.
TEST(PngOptimize, SuiteFilesKeepEveryPixelInFewerBytes) {
    // The sizes are summed over all files, so the final comparison is for the whole suite and a
    // single file may come out larger.
    std::size_t optimized = 0, standard = 0;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SuiteDir())) {
        const std::string name = entry.path().filename().string();
        // Names starting with x are the corrupt files of the suite; PngSuite.png is skipped as
        // well.
        if (entry.path().extension() != ".png" || name[0] == 'x' || name == "PngSuite.png")
            continue;
        SCOPED_TRACE(name);
        TImageIO io;
        ASSERT_TRUE(io.LoadFromFile(entry.path().string(), true));
        const Bytes want = RgbaOf(*io.Bitmap());
        // The baseline save uses the Paeth filter at level 9. PNG_Optimize is not yet set here,
        // because SaveOptimized sets it only for the second save.
        io.Params().PNG_Filter = TIOPNGFilter::ioPNG_FILTER_PAETH;
        io.Params().PNG_Compression = 9;
        TMemoryStream plain;
        io.SaveToStreamPNG(plain);
        const Bytes png = SaveOptimized(io, name);
        EXPECT_EQ(Changed(png, want), 0);
        optimized += png.size();
        standard += plain.Data().size();
        ++files;
    }
    // Requiring more than 150 files keeps an empty or wrong suite directory from passing.
    EXPECT_GT(files, 150);
    EXPECT_LT(optimized, standard);
}

}  // namespace
}  // namespace kv
