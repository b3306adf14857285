// The BMP reader on files written byte by byte in the tests: every header variant and pixel
// layout against expected pixels built here, RLE with its escapes, ImageMagick's decoding of the
// same files, and broken, truncated and hostile files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "png_test_util.h"

namespace kv {
namespace {

using namespace fixture;
using pngtest::RunCommand;
using pngtest::TempPath;
using pngtest::WriteFileBytes;

bool Load(TImageIO& io, const Bytes& data) {
    TMemoryStream in(data);
    return io.LoadFromStream(in, ioBMP);
}

// Pixel (x, y) as 0xAARRGGBB; alpha 255 without an alpha channel.
std::uint32_t Argb(const TImgBitmap& bmp, int x, int y) {
    const TRGB c = reinterpret_cast<const TRGB*>(bmp.ScanLine(y))[x];
    const TImgBitmap* alpha = bmp.AlphaChannelOpt();
    const std::uint32_t a = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
    return a << 24 | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

std::string Hex(std::uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Counts the pixels that differ from Expected(x, y); the first one goes into First.
int Mismatches(const TImgBitmap& bmp, const std::function<std::uint32_t(int, int)>& expected,
               std::string& first) {
    int bad = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            if (const std::uint32_t got = Argb(bmp, x, y), want = expected(x, y);
                got != want && bad++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") got " + Hex(got) +
                        " want " + Hex(want);
    return bad;
}

constexpr std::uint32_t kOpaque = 0xFF000000;
const std::vector<std::uint32_t> kFour = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};

// Field values and the 8-bit levels they must give: narrow fields repeat their bits, wide ones
// keep the top 8.
constexpr std::uint32_t k5[4] = {0, 1, 16, 31}, k5Level[4] = {0, 8, 132, 255};
constexpr std::uint32_t k6[4] = {0, 1, 32, 63}, k6Level[4] = {0, 4, 130, 255};
constexpr std::uint32_t k4[4] = {0, 1, 8, 15}, k4Level[4] = {0, 17, 136, 255};
constexpr std::uint32_t k10[4] = {0, 3, 512, 1023}, k10Level[4] = {0, 0, 128, 255};

// A fixture: the file and the pixels it must give.
struct Layout {
    std::string Name;
    BmpSpec Spec;
    std::function<std::uint32_t(int, int)> Stored = nullptr;    // stored value of each pixel
    std::function<std::uint32_t(int, int)> Expected = nullptr;  // 0xAARRGGBB
    int Samples = 3;
    bool Alpha = false;
    /// Where ImageMagick 6 decodes the file differently, and why; empty where it agrees.
    const char* MagickDiffers = "";

    Bytes File() const {
        BmpSpec s = Spec;
        s.Pixels = StoreRows(s.Width, s.Height < 0 ? -s.Height : s.Height, s.BitCount, s.Height < 0,
                             Stored);
        return MakeBmp(s);
    }
};

BmpSpec Spec(std::uint32_t header, int w, int h, int bits, std::uint32_t compression = kBiRgb) {
    BmpSpec s;
    s.HeaderSize = header;
    s.Width = w;
    s.Height = h;
    s.BitCount = static_cast<std::uint16_t>(bits);
    s.Compression = compression;
    return s;
}

std::vector<Layout> Layouts() {
    std::vector<Layout> list;
    auto palette = [](const std::vector<std::uint32_t>&, int n) {
        return [n](int x, int y) { return static_cast<std::uint32_t>((x + 2 * y) % n); };
    };
    auto fromPalette = [](const std::vector<std::uint32_t>& colours, int n) {
        return [colours, n](int x, int y) {
            const std::size_t i = static_cast<std::size_t>((x + 2 * y) % n);
            return kOpaque | (i < colours.size() ? colours[i] : 0);  // beyond the palette: black
        };
    };
    {
        Layout l{"core header, 1 bit, red and green", Spec(12, 11, 3, 1)};
        l.Spec.Palette = {0xFF0000, 0x00FF00};
        l.Stored = palette(l.Spec.Palette, 2);
        l.Expected = fromPalette(l.Spec.Palette, 2);
        l.Samples = 1;
        list.push_back(l);
    }
    auto rgb = [](int x, int y) {
        return static_cast<std::uint32_t>(x * 0x280000 + y * 0x6400 + 7);
    };
    list.push_back({"core header, 24 bits", Spec(12, 5, 2, 24), rgb,
                    [rgb](int x, int y) { return kOpaque | rgb(x, y); }});
    {
        Layout l{"2 bits, top-down", Spec(40, 7, -3, 2)};
        l.Spec.Palette = kFour;
        l.Stored = palette(kFour, 4);
        l.Expected = fromPalette(kFour, 4);
        l.Samples = 1;
        l.MagickDiffers = "it has no 2-bit reader";
        list.push_back(l);
    }
    {
        // Five colours in use; indices 5 and 6 are beyond the palette.
        Layout l{"4 bits, short palette", Spec(40, 9, 4, 4)};
        l.Spec.Palette = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x123456};
        l.Spec.ColorsUsed = 5;
        l.Stored = palette(l.Spec.Palette, 7);
        l.Expected = fromPalette(l.Spec.Palette, 7);
        l.Samples = 1;
        l.MagickDiffers = "it refuses indices beyond the palette";
        list.push_back(l);
    }
    {
        Layout l{"OS/2 2.x header, 8 bits", Spec(64, 6, 3, 8)};
        for (std::uint32_t i = 0; i < 256; ++i) l.Spec.Palette.push_back(i * 0x010203 & 0xFFFFFF);
        l.Stored = palette(l.Spec.Palette, 256);
        l.Expected = fromPalette(l.Spec.Palette, 256);
        l.Samples = 1;
        l.MagickDiffers = "it reads 3-byte palette entries where OS/2 2.x has 4";
        list.push_back(l);
    }
    {
        Layout l{"16 bits, default 5-5-5", Spec(40, 5, 3, 16)};
        l.Stored = [](int x, int y) {
            return k5[x % 4] << 10 | k5[(x + 1) % 4] << 5 | k5[(x + y + 2) % 4];
        };
        l.Expected = [](int x, int y) {
            return kOpaque | k5Level[x % 4] << 16 | k5Level[(x + 1) % 4] << 8 |
                   k5Level[(x + y + 2) % 4];
        };
        list.push_back(l);
    }
    {
        Layout l{"16 bits, 5-6-5 masks after the header", Spec(40, 4, 2, 16, kBiBitfields)};
        l.Spec.Masks = {0xF800, 0x07E0, 0x001F, 0};
        l.Stored = [](int x, int y) {
            return k5[x % 4] << 11 | k6[(x + y) % 4] << 5 | k5[(x + 3) % 4];
        };
        l.Expected = [](int x, int y) {
            return kOpaque | k5Level[x % 4] << 16 | k6Level[(x + y) % 4] << 8 |
                   k5Level[(x + 3) % 4];
        };
        list.push_back(l);
    }
    list.push_back({"24 bits, top-down, odd width", Spec(40, 5, -3, 24), rgb,
                    [rgb](int x, int y) { return kOpaque | rgb(x, y); }});
    {
        // Plain 32-bit pixels: the fourth byte is unused.
        Layout l{"32 bits, fourth byte ignored", Spec(40, 3, 2, 32)};
        l.Stored = [rgb](int x, int y) { return 0x7F000000u * (x & 1) | rgb(x, y); };
        l.Expected = [rgb](int x, int y) { return kOpaque | rgb(x, y); };
        l.MagickDiffers = "it takes the unused byte as alpha";
        list.push_back(l);
    }
    {
        Layout l{"V2 header, 32 bits, red in the low byte", Spec(52, 3, 2, 32, kBiBitfields)};
        l.Spec.Masks = {0x0000FF, 0x00FF00, 0xFF0000, 0};
        l.Stored = [](int x, int y) { return static_cast<std::uint32_t>(0x30 * x | 0x5000 * y); };
        l.Expected = [](int x, int y) {
            return kOpaque | static_cast<std::uint32_t>(0x30 * x) << 16 |
                   static_cast<std::uint32_t>(0x50 * y) << 8;
        };
        l.MagickDiffers = "it takes the bits outside the masks as alpha";
        list.push_back(l);
    }
    auto argb = [](int x, int y) {
        static constexpr std::uint32_t kAlpha[3] = {0, 0x80, 0xFF};
        return kAlpha[(x + y) % 3] << 24 | static_cast<std::uint32_t>(x * 0x330000 + y * 0x11);
    };
    {
        Layout l{"V3 header, 32 bits with alpha", Spec(56, 4, 3, 32, kBiBitfields)};
        l.Spec.Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        l.Stored = argb;
        l.Expected = argb;
        l.Samples = 4;
        l.Alpha = true;
        list.push_back(l);
    }
    {
        Layout l{"V4 header, 16 bits 4-4-4-4", Spec(108, 4, 2, 16, kBiBitfields)};
        l.Spec.Masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
        l.Stored = [](int x, int y) {
            return k4[(x + y) % 4] << 12 | k4[x % 4] << 8 | k4[(x + 1) % 4] << 4 | k4[y % 4];
        };
        l.Expected = [](int x, int y) {
            return k4Level[(x + y) % 4] << 24 | k4Level[x % 4] << 16 | k4Level[(x + 1) % 4] << 8 |
                   k4Level[y % 4];
        };
        l.Samples = 4;
        l.Alpha = true;
        l.MagickDiffers = "it shifts 4-bit fields without repeating them (15 gives 240)";
        list.push_back(l);
    }
    {
        Layout l{"V4 header, plain 32 bits with an alpha mask", Spec(108, 3, 3, 32)};
        l.Spec.Masks = {0, 0, 0, 0xFF000000};
        l.Stored = argb;
        l.Expected = argb;
        l.Samples = 4;
        l.Alpha = true;
        l.MagickDiffers = "it ignores the alpha mask of plain pixels";
        list.push_back(l);
    }
    {
        Layout l{"V5 header, 32 bits with alpha", Spec(124, 5, -2, 32, kBiBitfields)};
        l.Spec.Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        l.Stored = argb;
        l.Expected = argb;
        l.Samples = 4;
        l.Alpha = true;
        list.push_back(l);
    }
    {
        Layout l{"alpha bit fields after a 40-byte header", Spec(40, 3, 3, 32, kBiAlphaBitfields)};
        l.Spec.Masks = {0xFF00, 0xFF0000, 0xFF000000, 0xFF};  // b, g, r, a: the other order
        l.Stored = [argb](int x, int y) {
            const std::uint32_t v = argb(x, y);
            return (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v & 0xFF0000) >> 8 | v >> 24;
        };
        l.Expected = argb;
        l.Samples = 4;
        l.Alpha = true;
        l.MagickDiffers = "it refuses BI_ALPHABITFIELDS";
        list.push_back(l);
    }
    {
        Layout l{"V5 header, alpha all 0 means opaque", Spec(124, 3, 2, 32, kBiBitfields)};
        l.Spec.Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
        l.Stored = rgb;
        l.Expected = [rgb](int x, int y) { return kOpaque | rgb(x, y); };
        l.MagickDiffers = "it keeps an all-zero alpha";
        list.push_back(l);
    }
    {
        Layout l{"32 bits, 10-bit fields", Spec(40, 4, 1, 32, kBiBitfields)};
        l.Spec.Masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0};
        l.Stored = [](int x, int) {
            return k10[x % 4] << 20 | k10[(x + 1) % 4] << 10 | k10[(x + 2) % 4];
        };
        l.Expected = [](int x, int) {
            return kOpaque | k10Level[x % 4] << 16 | k10Level[(x + 1) % 4] << 8 |
                   k10Level[(x + 2) % 4];
        };
        l.MagickDiffers = "it truncates 512 * 255 / 1023 to 127";
        list.push_back(l);
    }
    return list;
}

TEST(BmpReader, EveryHeaderAndPixelLayoutGivesTheExpectedPixels) {
    for (const Layout& l : Layouts()) {
        SCOPED_TRACE(l.Name);
        TImageIO io;
        ASSERT_TRUE(Load(io, l.File()));
        EXPECT_FALSE(io.Aborting());
        const TIOParams& p = io.Params();
        const int h = l.Spec.Height < 0 ? -l.Spec.Height : l.Spec.Height;
        EXPECT_EQ(p.FileType, ioBMP);
        EXPECT_EQ(p.Width, l.Spec.Width);
        EXPECT_EQ(p.Height, h);
        EXPECT_EQ(p.ImageCount, 1);
        EXPECT_EQ(p.SamplesPerPixel, l.Samples);
        EXPECT_EQ(p.BitsPerSample, 8);
        EXPECT_EQ(p.ColorMapCount(), static_cast<int>(l.Spec.Palette.size()));
        const TImgBitmap& bmp = *io.Bitmap();
        ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf24RGB);
        ASSERT_EQ(bmp.Width(), l.Spec.Width);
        ASSERT_EQ(bmp.Height(), h);
        EXPECT_EQ(bmp.HasAlphaChannel(), l.Alpha);
        if (l.Alpha) {
            EXPECT_FALSE(bmp.AlphaChannelOpt()->Full());
        }
        std::string first;
        EXPECT_EQ(Mismatches(bmp, l.Expected, first), 0) << first;
    }
}

// RLE fixtures written op by op. T is a pixel the data never sets: palette entry 0, transparent.
constexpr std::uint32_t kBack = 0x112233;
constexpr std::uint32_t T = kBack;
const std::vector<std::uint32_t> kRlePalette = {kBack, 0xFF0000, 0x00FF00, 0x0000FF};

std::function<std::uint32_t(int, int)> Grid(std::vector<std::vector<int>> rows) {
    return [rows](int x, int y) {
        const int v = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        return v < 0 ? kBack : kOpaque | kRlePalette[static_cast<std::size_t>(v)];
    };
}

BmpSpec Rle8Spec() {
    BmpSpec s = Spec(40, 6, 4, 8, kBiRle8);
    s.Palette = kRlePalette;
    s.Pixels = {
        0x03, 0x01, 0x00, 0x03, 0x02, 0x03, 0x02, 0x00,  // bottom row: run, odd absolute run
        0x02, 0x03, 0x00, 0x00,                          // a run beyond the width; end of line
        0x02, 0x03, 0x00, 0x02, 0x02, 0x01,              // run, delta right 2 and up 1 row
        0x01, 0x02, 0x00, 0x00,                          // one pixel; end of line
        0x00, 0x04, 0x01, 0x02, 0x03, 0x01, 0x00, 0x01,  // even absolute run; end of bitmap
    };
    return s;
}
const auto kRle8Pixels = Grid(
    {{1, 2, 3, 1, -1, -1}, {-1, -1, -1, -1, 2, -1}, {3, 3, -1, -1, -1, -1}, {1, 1, 1, 2, 3, 2}});

Bytes Rle8Fixture() { return MakeBmp(Rle8Spec()); }

BmpSpec Rle4Spec() {
    BmpSpec s = Spec(40, 7, 2, 4, kBiRle4);
    s.Palette = kRlePalette;
    s.Pixels = {
        0x04, 0x12, 0x00, 0x03, 0x31, 0x20, 0x00, 0x00,  // 1 2 1 2, absolute 3 1 2; end of line
        0x00, 0x05, 0x12, 0x31, 0x20, 0x00, 0x00, 0x01,  // absolute 1 2 3 1 2 (padded); end
    };
    return s;
}
const auto kRle4Pixels = Grid({{1, 2, 3, 1, 2, -1, -1}, {1, 2, 1, 2, 3, 1, 2}});

TEST(BmpReader, RleRunsEscapesAndUnsetPixels) {
    const struct {
        const char* what;
        BmpSpec spec;
        std::function<std::uint32_t(int, int)> pixels;
    } cases[] = {{"RLE8", Rle8Spec(), kRle8Pixels}, {"RLE4", Rle4Spec(), kRle4Pixels}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        ASSERT_TRUE(Load(io, MakeBmp(c.spec)));
        EXPECT_EQ(io.Params().SamplesPerPixel, 1);
        const TImgBitmap& bmp = *io.Bitmap();
        ASSERT_TRUE(bmp.HasAlphaChannel());
        EXPECT_FALSE(bmp.AlphaChannelOpt()->Full());
        std::string first;
        EXPECT_EQ(Mismatches(bmp, c.pixels, first), 0) << first;
    }
}

TEST(BmpReader, RleThatSetsEveryPixelHasNoAlphaChannel) {
    // Without the end-of-bitmap marker too: the data ends after the last pixel.
    for (const Bytes& data : {Bytes{0x03, 0x02, 0x00, 0x00, 0x02, 0x01, 0x01, 0x03, 0x00, 0x01},
                              Bytes{0x03, 0x02, 0x00, 0x00, 0x02, 0x01, 0x01, 0x03}}) {
        BmpSpec s = Spec(40, 3, 2, 8, kBiRle8);
        s.Palette = kRlePalette;
        s.Pixels = data;
        TImageIO io;
        ASSERT_TRUE(Load(io, MakeBmp(s)));
        EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
        std::string first;
        EXPECT_EQ(Mismatches(*io.Bitmap(), Grid({{1, 1, 3}, {2, 2, 2}}), first), 0) << first;
    }
}

TEST(BmpReader, ResolutionAndEmbeddedProfile) {
    BmpSpec s = Spec(124, 2, 2, 24);
    s.PpmX = 3780;  // 96.012 dpi
    s.PpmY = 2835;  // 72.009 dpi
    s.Profile = {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'a', 'l', ' ', 'p', 'r', 'o', 'f'};
    s.Pixels = StoreRows(2, 2, 24, false, [](int, int) { return 0x102030u; });
    TImageIO io;
    ASSERT_TRUE(Load(io, MakeBmp(s)));
    EXPECT_EQ(io.Params().DpiX(), 96);
    EXPECT_EQ(io.Params().DpiY(), 72);
    ASSERT_NE(io.Params().InputICCProfileOpt(), nullptr);
    EXPECT_EQ(io.Params().InputICCProfileOpt()->Raw(), s.Profile);
    EXPECT_EQ(io.Bitmap()->ColorProfile(), s.Profile);
    EXPECT_EQ(Argb(*io.Bitmap(), 1, 1), kOpaque | 0x102030);

    // Without a resolution the frame's default stands; without a profile there is none.
    s = Spec(40, 1, 1, 24);
    s.Pixels = {1, 2, 3, 0};
    ASSERT_TRUE(Load(io, MakeBmp(s)));
    EXPECT_EQ(io.Params().DpiX(), ImageGlobalSettings().DefaultDPIX);
    EXPECT_TRUE(io.Params().InputICCProfileOpt() == nullptr ||
                io.Params().InputICCProfileOpt()->IsEmpty());
}

// ---- ImageMagick's decoder on the same files ----

std::string ImageMagick() {
    // Not there, or a Linux program that the Windows build cannot start.
    if (!pngtest::HaveTool("convert")) return "";
    // /usr/bin/convert is Debian's; a convert elsewhere on the path may be a wrapper.
    if (::access("/usr/bin/convert", X_OK) == 0) return "/usr/bin/convert";
    return "convert";
}

TEST(BmpReader, ImageMagickDecodesTheSamePixels) {
    const std::string convert = ImageMagick();
    if (convert.empty())
        GTEST_SKIP() << "ImageMagick's convert cannot be run here (dev.sh installs it)";
    std::vector<std::pair<std::string, Bytes>> files;
    for (const Layout& l : Layouts())
        if (*l.MagickDiffers == '\0') files.emplace_back(l.Name, l.File());
    // ImageMagick wants a whole palette and a word after the end of RLE data. It shows the pixels
    // that RLE leaves unset opaque (in palette entry 0, as we do); those are compared by colour.
    for (BmpSpec spec : {Rle8Spec(), Rle4Spec()}) {
        spec.Palette.resize(std::size_t{1} << spec.BitCount, 0x445566);
        spec.Pixels.insert(spec.Pixels.end(), {0, 0});
        files.emplace_back(spec.Compression == kBiRle8 ? "RLE8" : "RLE4", MakeBmp(spec));
    }
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        TImageIO io;
        ASSERT_TRUE(Load(io, data));
        const TImgBitmap& bmp = *io.Bitmap();
        const std::string path = TempPath("magick.bmp");
        WriteFileBytes(path, data);
        std::string rgba;
        ASSERT_EQ(RunCommand(convert + " 'BMP:" + path + "' -depth 8 RGBA:- 2>&1", &rgba), 0)
            << rgba;
        ASSERT_EQ(rgba.size(), static_cast<std::size_t>(bmp.Width()) * bmp.Height() * 4);
        const bool rle = name.rfind("RLE", 0) == 0;
        int bad = 0;
        std::string first;
        for (int y = 0; y < bmp.Height(); ++y) {
            for (int x = 0; x < bmp.Width(); ++x) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(rgba.data()) +
                                (static_cast<std::size_t>(y) * bmp.Width() + x) * 4;
                const std::uint32_t theirs = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                                             std::uint32_t{p[1]} << 8 | p[2];
                const std::uint32_t ours = Argb(bmp, x, y) | (rle ? kOpaque : 0);
                if (ours != theirs && bad++ == 0)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") ours " +
                            Hex(ours) + " theirs " + Hex(theirs);
            }
        }
        EXPECT_EQ(bad, 0) << first;
    }
    EXPECT_EQ(files.size(), 9u);
}

// ---- broken, truncated and hostile files ----

TEST(BmpReader, BrokenHeadersFailCleanly) {
    const Bytes good = MakeBmp([] {
        BmpSpec s = Spec(40, 4, 4, 24);
        s.Pixels = StoreRows(4, 4, 24, false, [](int x, int y) { return x * 40u + y; });
        return s;
    }());
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto header = [](BmpSpec s) {
        if (s.Pixels.empty()) s.Pixels.assign(64, 0);
        return MakeBmp(s);
    };
    BmpSpec longPalette = Spec(40, 4, 4, 8);
    longPalette.Palette.assign(200, 0x123456);
    longPalette.Pixels.assign(16, 1);
    const Bytes full = MakeBmp(longPalette);
    const Bytes cutPalette(full.begin(), full.begin() + 14 + 40 + 4 * 100);
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"file header only", Bytes(good.begin(), good.begin() + 14)},
        {"no BM", patched(0, {'B', 'A'})},
        {"unknown header size 30", patched(14, {30})},
        {"width 0", patched(18, {0, 0, 0, 0})},
        {"negative width", patched(18, {0xFC, 0xFF, 0xFF, 0xFF})},
        {"height 0", patched(22, {0, 0, 0, 0})},
        {"height -2^31", patched(22, {0, 0, 0, 0x80})},
        {"bit count 3", patched(28, {3})},
        {"JPEG compression", patched(30, {4})},
        {"pixel offset beyond the file", patched(10, {0xFF, 0xFF, 0, 0})},
        {"pixel offset inside the header", patched(10, {20})},
        {"RLE8 at 24 bits", header(Spec(40, 4, 4, 24, kBiRle8))},
        {"RLE4 at 8 bits", header(Spec(40, 4, 4, 8, kBiRle4))},
        {"bit fields at 24 bits", header(Spec(56, 4, 4, 24, kBiBitfields))},
        {"Huffman in an OS/2 2.x header", header(Spec(64, 4, 4, 1, kBiBitfields))},
        {"core header at 16 bits", header(Spec(12, 4, 4, 16))},
        {"palette cut short", cutPalette},
        {"pixel data cut to less than a row", Bytes(good.begin(), good.end() - 37)},
        {"bitmap array of an icon",
         [&] {
             Bytes b{'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.end(), good.begin(), good.end());
             b[14] = 'I', b[15] = 'C';
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        EXPECT_FALSE(Load(io, c.data));
        EXPECT_TRUE(io.Aborting());
    }
}

// A file cut short in its pixel data loads as far as it goes and says it is damaged: plain rows
// when it holds at least a quarter of them (the rest is black), RLE data until it ends (the
// pixels it never set are transparent). Only the last row's padding may be missing from a whole
// file.
TEST(BmpReader, TruncatedFilesLoadAsDamaged) {
    // Bottom-up 8-bit rows of 3 pixels: 4 bytes each with one byte of padding.
    const int w = 3, h = 40;
    BmpSpec s = Spec(40, w, h, 8);
    s.Palette = kFour;
    s.Pixels = StoreRows(w, h, 8, false, [](int, int y) { return y < h / 2 ? 1u : 2u; });
    const Bytes good = MakeBmp(s);
    const Bytes rle = Rle8Fixture();
    for (const Bytes* file : {&good, &rle}) {
        for (std::size_t len = 0; len < file->size(); ++len) {
            SCOPED_TRACE(len);
            TImageIO io;
            const bool whole = len + 1 >= file->size() && file == &good;
            const bool loaded =
                Load(io, Bytes(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(len)));
            EXPECT_TRUE(loaded || !whole);
            if (loaded) {
                EXPECT_EQ(io.Params().DamageReason.empty(), whole);
            }
        }
    }
    // Half the rows: the bottom half, stored first, is there.
    TImageIO io;
    ASSERT_TRUE(Load(io, Bytes(good.begin(), good.end() - 4 * (h / 2))));
    EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig");
    EXPECT_EQ(Argb(*io.Bitmap(), 1, h - 1), kOpaque | kFour[2]);
    EXPECT_EQ(Argb(*io.Bitmap(), 1, 0), kOpaque);
    // Less than a quarter: too little to be worth the image's size.
    EXPECT_FALSE(Load(io, Bytes(good.begin(), good.end() - 4 * (h - h / 5))));

    // Without the last 12 bytes the data ends after its second row.
    TImageIO cut;
    ASSERT_TRUE(Load(cut, Bytes(rle.begin(), rle.end() - 12)));
    EXPECT_EQ(cut.Params().DamageReason, "Datei endet vorzeitig");
    EXPECT_EQ(Argb(*cut.Bitmap(), 0, 3), kOpaque | kRlePalette[1]);
    EXPECT_EQ(Argb(*cut.Bitmap(), 1, 2), kOpaque | kRlePalette[3]);
    EXPECT_EQ(Argb(*cut.Bitmap(), 0, 0), kBack);
}

// OS/2 files: a bitmap array ("BA") whose first entry is read, with its offsets counted from the
// start of the file; an OS/2 1.x entry with 3-byte palette entries; OS/2 2.x headers that end
// early, their missing fields 0.
TEST(BmpReader, ReadsOs2BitmapArraysAndShortOs2Headers) {
    const int w = 5, h = 3;
    auto index = [](int x, int y) { return static_cast<std::uint32_t>(x + 2 * y) % 4; };
    auto expected = [&](int x, int y) { return kOpaque | kFour[index(x, y)]; };
    BmpSpec core = Spec(12, w, h, 4);
    core.Palette = kFour;
    core.Pixels = StoreRows(w, h, 4, false, index);
    const Bytes coreFile = MakeBmp(core);
    // A second entry follows the first in a real array; it is never read.
    auto array = [&](const Bytes& entry) {
        Bytes b{'B', 'A'};
        PutLE32(b, 14);
        PutLE32(b, static_cast<std::uint32_t>(14 + entry.size()));  // the next entry
        PutLE32(b, 0);                                              // display size
        b.insert(b.end(), entry.begin(), entry.end());
        b[14 + 10] = static_cast<std::uint8_t>(b[14 + 10] + 14);  // offsets from the file
        Bytes next = entry;
        next[20] = next[21] = 0xFF;  // nonsense: a height the data cannot fill
        b.insert(b.end(), next.begin(), next.end());
        return b;
    };
    // OS/2 2.x with a 16-byte header: width, height, planes, bit count; 4-byte palette entries.
    auto shortOs2 = [&](std::uint32_t headerSize) {
        Bytes info;
        PutLE32(info, headerSize);
        PutLE32(info, w);
        PutLE32(info, h);
        PutLE16(info, 1);
        PutLE16(info, 4);
        info.resize(headerSize, 0);  // compression 0, no resolution, all colours used
        for (const std::uint32_t c : kFour) PutLE32(info, c);
        const Bytes pixels = StoreRows(w, h, 4, false, index);
        Bytes b{'B', 'M'};
        PutLE32(b, static_cast<std::uint32_t>(14 + info.size() + pixels.size()));
        PutLE32(b, 0);
        PutLE32(b, static_cast<std::uint32_t>(14 + info.size()));
        b.insert(b.end(), info.begin(), info.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    };
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"bitmap array of an OS/2 1.x bitmap", array(coreFile)},
        {"OS/2 2.x, 16-byte header", shortOs2(16)},
        {"OS/2 2.x, 24-byte header", shortOs2(24)},
        {"OS/2 2.x, 16-byte header in an array", array(shortOs2(16))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        ASSERT_TRUE(Load(io, c.data));
        ASSERT_EQ(io.Bitmap()->Width(), w);
        ASSERT_EQ(io.Bitmap()->Height(), h);
        std::string first;
        EXPECT_EQ(Mismatches(*io.Bitmap(), expected, first), 0) << first;
        EXPECT_EQ(io.Params().DamageReason, "");
        // Found by content too.
        const std::string file = TempPath("os2-array.bin");
        WriteFileBytes(file, c.data);
        EXPECT_EQ(SniffFileFormat(file, TSniffMode::ContentOnly), ioBMP);
    }
}

TEST(BmpReader, HugeDeclaredSizesAreRefusedBeforeAllocating) {
    auto declared = [](std::int32_t w, std::int32_t h, int bits, std::uint32_t compression) {
        BmpSpec s = Spec(40, w, h, bits, compression);
        if (bits <= 8) s.Palette = kFour;
        s.Pixels = {0x00, 0x01, 0x00, 0x00};
        return MakeBmp(s);
    };
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        // 30 GB of pixels: above the memory limit.
        {"100000 x 100000", declared(100000, 100000, 24, kBiRgb)},
        {"widest and tallest", declared(INT32_MAX, INT32_MAX, 32, kBiRgb)},
        // Within the limit, but 4 bytes cannot hold the rows.
        {"20000 x 20000 plain", declared(20000, 20000, 1, kBiRgb)},
        // Within the limit, but more pixels than RLE data can plausibly leave unset.
        {"20000 x 20000 RLE", declared(20000, 20000, 8, kBiRle8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Load(io, c.data));
        EXPECT_TRUE(io.Bitmap()->IsEmpty());
        EXPECT_GT(io.Params().Width, 0);  // the header was read
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Inputs that once broke the reader, found by the fuzz target; each must fail or load cleanly.
TEST(BmpReader, FuzzRegressions) {
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(KV_FUZZ_REGRESSIONS_DIR)) {
        if (f.path().filename().string().rfind("bmp-", 0) != 0) continue;
        SCOPED_TRACE(f.path().string());
        TImageIO io;
        TFileStream in(f.path().string(), TFileMode::fmOpenRead);
        if (io.LoadFromStream(in, ioBMP)) {
            EXPECT_EQ(io.Bitmap()->Width(), io.Params().Width);
            EXPECT_EQ(io.Bitmap()->Height(), io.Params().Height);
        }
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(BmpReader, MemoryLimitComesFromTheGlobalSettings) {
    BmpSpec s = Spec(40, 100, 100, 24);  // 30000 bytes of pixels
    s.Pixels = StoreRows(100, 100, 24, false, [](int, int) { return 0u; });
    const Bytes bmp = MakeBmp(s);
    TImageGlobalSettings& g = ImageGlobalSettings();
    const std::int64_t saved = g.MaxImageBytes;
    g.MaxImageBytes = 29999;
    TImageIO refused;
    const bool refusedOk = Load(refused, bmp);
    g.MaxImageBytes = 30000;
    TImageIO accepted;
    const bool acceptedOk = Load(accepted, bmp);
    g.MaxImageBytes = saved;
    EXPECT_FALSE(refusedOk);
    EXPECT_TRUE(acceptedOk);
}

TEST(BmpReader, ProgressPerRowAndAbortAfterTheFirstReport) {
    BmpSpec s = Spec(40, 8, 50, 24);
    s.Pixels = StoreRows(8, 50, 24, false, [](int, int) { return 0xFFFFFFu; });
    const Bytes bmp = MakeBmp(s);

    TImageIO io;
    std::vector<int> seen;
    io.OnProgress = [&](const void*, int percent) { seen.push_back(percent); };
    ASSERT_TRUE(Load(io, bmp));
    ASSERT_GE(seen.size(), 50u);  // 2, 4, ... 100 from the rows, then 100 from the frame
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);

    TImageIO stopped;
    stopped.OnProgress = [&](const void*, int percent) {
        if (percent < 100) stopped.SetAborting(true);
    };
    EXPECT_FALSE(Load(stopped, bmp));
    EXPECT_TRUE(stopped.Aborting());
    // The bottom row was read; the rows after the abort are black.
    EXPECT_EQ(Argb(*stopped.Bitmap(), 0, 49), 0xFFFFFFFFu);
    EXPECT_EQ(Argb(*stopped.Bitmap(), 0, 0), kOpaque);
}

TEST(BmpReader, ByContentAndByExtension) {
    BmpSpec s = Spec(40, 2, 1, 24);
    s.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    const Bytes bmp = MakeBmp(s);
    EXPECT_EQ(LoadFormatFromExt(".dib"), ioBMP);
    for (const char* name : {"misnamed.jpg", "plain.bmp", "no_extension"}) {
        SCOPED_TRACE(name);
        const std::string path = TempPath(name);
        WriteFileBytes(path, bmp);
        TImageIO io;
        EXPECT_TRUE(io.LoadFromFile(path, true));
        EXPECT_EQ(io.Params().FileType, ioBMP);
        EXPECT_EQ(Argb(*io.Bitmap(), 1, 0), kOpaque | 0x060504);
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace kv
