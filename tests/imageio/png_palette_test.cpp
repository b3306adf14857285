// Palette output of the PNG writer: every single-channel source with at most 256 pairs of colour
// and alpha comes back pixel for pixel, GIFs and palette files above all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imaging/stream.h"
#include "png_test_util.h"
#ifdef KV_WITH_GIF
#include "gif_fixture.h"
#include "imageio/format_registry.h"
#endif

namespace kv {
namespace {

using namespace pngtest;
using enum TPixelFormat;

// The pixels of a bitmap as 0xRRGGBBAA, row by row; alpha 255 without an alpha channel.
std::vector<std::uint32_t> RgbaOf(const TImgBitmap& source) {
    TImgBitmap converted;
    const TImgBitmap* rgb = &source;
    if (source.PixelFormat() != pf24RGB) {
        EXPECT_TRUE(converted.Allocate(source.Width(), source.Height(), pf24RGB));
        converted.CopyAndConvertFormat(source);
        rgb = &converted;
    }
    const TImgBitmap* alpha = source.AlphaChannelOpt();
    std::vector<std::uint32_t> out;
    for (int y = 0; y < source.Height(); ++y) {
        for (int x = 0; x < source.Width(); ++x) {
            const TRGB c = reinterpret_cast<const TRGB*>(rgb->ScanLine(y))[x];
            const std::uint32_t a = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
            out.push_back(std::uint32_t{c.r} << 24 | std::uint32_t{c.g} << 16 |
                          std::uint32_t{c.b} << 8 | a);
        }
    }
    return out;
}

// Saves the image of io as the program's PNG output does (Paeth, level 9), checks the file with
// pngcheck, decodes it with libpng and counts the pixels that differ from the source: in alpha,
// or in colour where the pixel is not fully transparent. Sets colorType to the file's.
int ChangedPixels(TImageIO& io, const std::string& name, int& colorType) {
    const std::vector<std::uint32_t> want = RgbaOf(*io.Bitmap());
    io.Params().PNG_Filter = TIOPNGFilter::ioPNG_FILTER_PAETH;
    io.Params().PNG_Compression = 9;
    TMemoryStream out;
    io.SaveToStreamPNG(out);
    const Bytes& png = out.Data();
    static const bool havePngcheck = HaveToolOrSay("pngcheck");
    if (havePngcheck) {
        EXPECT_EQ(PngcheckProblems(png, name), "") << name;
    }
    colorType = ParseIhdr(ParseChunks(png)).ColorType;
    RefImage ref;
    std::string error;
    EXPECT_TRUE(DecodeReference(png, ref, error)) << name << ": " << error;
    if (ref.Width != io.Bitmap()->Width() || ref.Height != io.Bitmap()->Height()) return -1;
    int changed = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::uint8_t* p = &ref.Rgba[i * 4];
        const std::uint32_t got =
            std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        const bool hidden = (want[i] & 0xFF) == 0;
        changed += hidden ? (got & 0xFF) != 0 : got != want[i];
    }
    return changed;
}

std::size_t PairCount(const TImgBitmap& bitmap) {
    const std::vector<std::uint32_t> px = RgbaOf(bitmap);
    return std::set<std::uint32_t>(px.begin(), px.end()).size();
}

TEST(PngWriterExactPalette, EverySingleChannelFileOfTheSuiteComesBack) {
    int checked = 0, palettes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SuiteDir())) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png" || name[0] == 'x' || name == "PngSuite.png")
            continue;
        TImageIO io;
        ASSERT_TRUE(io.LoadFromFile(entry.path().string(), true)) << name;
        // 1-bit output is black and white by design; 16-bit files have more than 8 bits to keep.
        if (io.Params().SamplesPerPixel != 1 || io.Params().BitsPerSample != 8 ||
            PairCount(*io.Bitmap()) > 256)
            continue;
        SCOPED_TRACE(name);
        int colorType = -1;
        EXPECT_EQ(ChangedPixels(io, name, colorType), 0);
        ++checked;
        palettes += colorType == 3;
    }
    EXPECT_GT(checked, 40);
    EXPECT_GT(palettes, 10);
}

#ifdef KV_WITH_GIF
using fixture::GifFrame;
using fixture::GifSpec;
using fixture::MakeGif;

// A palette of n distinct colours that NeuQuant cannot keep apart.
std::vector<std::uint32_t> Spread(int n) {
    std::vector<std::uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(static_cast<std::uint32_t>((i * 97) % 256) << 16 |
                    static_cast<std::uint32_t>((i * 31 + 7) % 256) << 8 |
                    static_cast<std::uint32_t>(i));
    return p;
}

struct GifCase {
    const char* what;
    int screenW, screenH;  // the frame's size is the screen's unless Left or Top are set
    int left, top, frameW, frameH;
    int colours;  // entries of the global palette
    int used;     // indices 0..used-1 occur
    int transparent;
    bool interlace;
};

TEST(PngWriterExactPalette, GifsOfAtMost256PairsComeBack) {
    const GifCase cases[] = {
        // The image of the fault: 256 colours, one of them transparent, 30,000 pixels.
        {"256 colours, one transparent", 100, 300, 0, 0, 100, 300, 256, 256, 17, false},
        {"interlaced", 64, 40, 0, 0, 64, 40, 256, 256, 0, true},
        {"256 colours, opaque", 64, 40, 0, 0, 64, 40, 256, 256, -1, false},
        {"two colours, one transparent", 9, 7, 0, 0, 9, 7, 2, 2, 1, false},
        // Outside the frame the canvas is black and transparent: 254 opaque colours and two
        // transparent ones.
        {"frame inside the screen", 70, 50, 3, 4, 60, 40, 256, 255, 254, false},
    };
    for (const GifCase& c : cases) {
        SCOPED_TRACE(c.what);
        GifSpec spec;
        spec.ScreenWidth = c.screenW;
        spec.ScreenHeight = c.screenH;
        spec.GlobalPalette = Spread(c.colours);
        GifFrame f;
        f.Left = c.left;
        f.Top = c.top;
        f.Width = c.frameW;
        f.Height = c.frameH;
        f.Interlace = c.interlace;
        f.Transparent = c.transparent;
        for (int i = 0; i < c.frameW * c.frameH; ++i)
            f.Indices.push_back(static_cast<std::uint8_t>((i * 7 + i / c.frameW) % c.used));
        spec.Frames.push_back(f);
        const Bytes gif = MakeGif(spec);
        ASSERT_FALSE(gif.empty());
        TImageIO io;
        TReadOnlyMemoryStream in(gif.data(), static_cast<std::int64_t>(gif.size()));
        ASSERT_TRUE(io.LoadFromStream(in, ioGIF));
        ASSERT_LE(PairCount(*io.Bitmap()), 256u);
        int colorType = -1;
        EXPECT_EQ(ChangedPixels(io, "gif.png", colorType), 0);
        EXPECT_EQ(colorType, 3);
    }
}
#endif

}  // namespace
}  // namespace kv
