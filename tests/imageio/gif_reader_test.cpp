// The GIF reader on files written with giflib's encoder in the tests: colour tables,
// transparency, interlacing, placement on the logical screen, the first of several images, and
// broken, truncated and hostile files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gif_fixture.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/global_settings.h"
#include "imaging/stream.h"
#include "png_test_util.h"
#include "tiny_gif.h"

namespace kv {
namespace {

using namespace fixture;

bool Load(TImageIO& io, const Bytes& data) {
    TMemoryStream in(data);
    return io.LoadFromStream(in, ioGIF);
}

// Pixel (x, y) as 0xAARRGGBB; alpha 255 without an alpha channel.
std::uint32_t Argb(const TImgBitmap& bmp, int x, int y) {
    const TRGB c = reinterpret_cast<const TRGB*>(bmp.ScanLine(y))[x];
    const TImgBitmap* alpha = bmp.AlphaChannelOpt();
    const std::uint32_t a = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
    return a << 24 | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b;
}

constexpr std::uint32_t kOpaque = 0xFF000000;
const std::vector<std::uint32_t> kGlobal = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
const std::vector<std::uint32_t> kLocal = {0x101010, 0x202020, 0x303030, 0x404040,
                                           0x505050, 0x606060, 0x707070, 0x808080};

// A frame of the given size whose index at (x, y) is Index(x, y).
template <class F>
GifFrame Frame(int w, int h, F index) {
    GifFrame f;
    f.Width = w;
    f.Height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.Indices.push_back(static_cast<std::uint8_t>(index(x, y)));
    return f;
}

GifSpec OneFrame(int w, int h, GifFrame frame) {
    GifSpec s;
    s.ScreenWidth = w;
    s.ScreenHeight = h;
    s.GlobalPalette = kGlobal;
    s.Frames.push_back(std::move(frame));
    return s;
}

// Checks every pixel against Expected(x, y) (0xAARRGGBB); returns the number that differ.
template <class F>
int Mismatches(const TImgBitmap& bmp, F expected, std::string& first) {
    int bad = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            if (Argb(bmp, x, y) != expected(x, y) && bad++ == 0)
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    return bad;
}

TEST(GifReader, GlobalAndLocalColourTables) {
    auto index = [](int x, int y) { return (x + y) % 4; };
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local table" : "global table");
        GifFrame f = Frame(7, 5, index);
        if (local) f.LocalPalette = kLocal;
        const Bytes gif = MakeGif(OneFrame(7, 5, f));
        ASSERT_FALSE(gif.empty());
        TImageIO io;
        ASSERT_TRUE(Load(io, gif));
        const TIOParams& p = io.Params();
        EXPECT_EQ(p.FileType, ioGIF);
        EXPECT_EQ(p.Width, 7);
        EXPECT_EQ(p.Height, 5);
        EXPECT_EQ(p.ImageCount, 1);
        EXPECT_EQ(p.SamplesPerPixel, 1);
        EXPECT_EQ(p.BitsPerSample, 8);
        const std::vector<std::uint32_t>& table = local ? kLocal : kGlobal;
        ASSERT_EQ(p.ColorMapCount(), static_cast<int>(table.size()));
        EXPECT_EQ(p.ColorMap[2],
                  CreateRGB(table[2] >> 16, (table[2] >> 8) & 0xFF, table[2] & 0xFF));
        EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
        std::string first;
        EXPECT_EQ(Mismatches(
                      *io.Bitmap(),
                      [&](int x, int y) {
                          return kOpaque | table[static_cast<std::size_t>(index(x, y))];
                      },
                      first),
                  0)
            << first;
    }
}

TEST(GifReader, TransparentIndexOfTheGraphicControlExtension) {
    auto index = [](int x, int y) { return (x * 3 + y) % 4; };
    GifFrame f = Frame(6, 4, index);
    f.Transparent = 2;
    TImageIO io;
    ASSERT_TRUE(Load(io, MakeGif(OneFrame(6, 4, f))));
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    EXPECT_FALSE(io.Bitmap()->AlphaChannelOpt()->Full());
    EXPECT_EQ(io.Params().SamplesPerPixel, 1);
    std::string first;
    // Transparent pixels keep their palette colour.
    EXPECT_EQ(Mismatches(
                  *io.Bitmap(),
                  [&](int x, int y) {
                      const int i = index(x, y);
                      return (i == 2 ? 0 : kOpaque) | kGlobal[static_cast<std::size_t>(i)];
                  },
                  first),
              0)
        << first;

    // A transparent index that no pixel uses leaves the image opaque.
    f = Frame(6, 4, [](int, int) { return 1; });
    f.Transparent = 3;
    ASSERT_TRUE(Load(io, MakeGif(OneFrame(6, 4, f))));
    EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());
}

TEST(GifReader, InterlacedRowsComeOutInDisplayOrder) {
    for (const int h : {1, 2, 5, 11, 17}) {
        SCOPED_TRACE(h);
        auto index = [](int x, int y) { return (y + x / 2) % 4; };
        GifFrame f = Frame(4, h, index);
        f.Interlace = true;
        TImageIO io;
        ASSERT_TRUE(Load(io, MakeGif(OneFrame(4, h, f))));
        std::string first;
        EXPECT_EQ(Mismatches(
                      *io.Bitmap(),
                      [&](int x, int y) {
                          return kOpaque | kGlobal[static_cast<std::size_t>(index(x, y))];
                      },
                      first),
                  0)
            << first;
    }
}

TEST(GifReader, ImageIsPlacedOnTheLogicalScreen) {
    // Inside a larger screen: the rest is black and transparent.
    GifFrame inside = Frame(2, 3, [](int, int) { return 1; });
    inside.Left = 3;
    inside.Top = 1;
    TImageIO io;
    ASSERT_TRUE(Load(io, MakeGif(OneFrame(8, 5, inside))));
    EXPECT_EQ(io.Params().Width, 8);
    EXPECT_EQ(io.Params().Height, 5);
    std::string first;
    EXPECT_EQ(Mismatches(
                  *io.Bitmap(),
                  [](int x, int y) {
                      return x >= 3 && x < 5 && y >= 1 && y < 4 ? kOpaque | kGlobal[1] : 0u;
                  },
                  first),
              0)
        << first;

    // Reaching beyond a smaller screen: the canvas grows to hold it.
    GifFrame beyond = Frame(4, 4, [](int, int) { return 2; });
    beyond.Left = 1;
    ASSERT_TRUE(Load(io, MakeGif(OneFrame(3, 2, beyond))));
    EXPECT_EQ(io.Bitmap()->Width(), 5);
    EXPECT_EQ(io.Bitmap()->Height(), 4);
    EXPECT_EQ(Argb(*io.Bitmap(), 0, 0), 0u);
    EXPECT_EQ(Argb(*io.Bitmap(), 4, 3), kOpaque | kGlobal[2]);
}

TEST(GifReader, OnlyTheFirstImageIsReadAndCommentsBeforeItAreKept) {
    GifSpec s = OneFrame(3, 3, Frame(3, 3, [](int, int) { return 0; }));
    s.Comments = {"made by a test", "\xE4pfel"};  // Latin-1
    s.Frames.push_back(Frame(3, 3, [](int, int) { return 3; }));
    const Bytes gif = MakeGif(s);
    // The second image is cut off in the middle: it is never read.
    const Bytes cut(gif.begin(), gif.end() - 6);
    TImageIO io;
    ASSERT_TRUE(Load(io, cut));
    EXPECT_EQ(Argb(*io.Bitmap(), 2, 2), kOpaque | kGlobal[0]);
    EXPECT_EQ(io.Params().ImageCount, 1);
    EXPECT_EQ(io.Params().GIF_Comments, (std::vector<std::u16string>{u"made by a test", u"äpfel"}));
}

TEST(GifReader, IndexBeyondTheColourTableIsBlack) {
    TImageIO io;
    ASSERT_TRUE(Load(io, TinyGif(2, 1)));
    EXPECT_EQ(Argb(*io.Bitmap(), 0, 0), 0xFF4080C0u);
    ASSERT_TRUE(Load(io, TinyGif(2, 3)));
    EXPECT_EQ(Argb(*io.Bitmap(), 0, 0), kOpaque);
}

TEST(GifReader, BrokenFilesFailCleanly) {
    const Bytes good = MakeGif(OneFrame(5, 4, Frame(5, 4, [](int x, int) { return x % 4; })));
    auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    Bytes trailerOnly(good.begin(), good.begin() + 13 + 12);
    trailerOnly.push_back(';');
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"not GIF", patched(0, {'G', 'I', 'X'})},
        {"no image before the trailer", trailerOnly},
        {"no colour table", TinyGif(2, 0, false)},
        {"garbage instead of a record", patched(13 + 12, {'x'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        EXPECT_FALSE(Load(io, c.data));
        EXPECT_TRUE(io.Aborting());
    }
    // A cut file fails, or loads as damaged; the trailer itself is not needed.
    for (std::size_t len = 0; len < good.size(); ++len) {
        SCOPED_TRACE(len);
        TImageIO io;
        const bool whole = len + 1 == good.size();
        const bool loaded =
            Load(io, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)));
        EXPECT_TRUE(loaded || !whole);
        if (loaded) {
            EXPECT_EQ(io.Params().DamageReason.empty(), whole);
        }
    }
}

// A frame whose data breaks off is read as far as it goes: the rows decoded are kept, the rest
// is black, and the load names the damage. The next load of the same object forgets it.
TEST(GifReader, ACutFrameLoadsAsDamaged) {
    const int w = 96, h = 96;
    // Scattered indices that LZW cannot squeeze much: the data spans many sub-blocks.
    auto index = [](int x, int y) {
        return static_cast<int>(((static_cast<std::uint32_t>(x) * 2654435761u) ^
                                 (static_cast<std::uint32_t>(y) * 40503u)) >>
                                13) %
               4;
    };
    const Bytes good = MakeGif(OneFrame(w, h, Frame(w, h, index)));
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    TImageIO io;
    ASSERT_TRUE(Load(io, cut));
    EXPECT_EQ(io.Params().DamageReason, "Datei endet vorzeitig");
    ASSERT_EQ(io.Bitmap()->Width(), w);
    EXPECT_EQ(Argb(*io.Bitmap(), 5, 0), kOpaque | kGlobal[static_cast<std::size_t>(index(5, 0))]);
    EXPECT_EQ(Argb(*io.Bitmap(), 5, h - 1), kOpaque);  // black
    ASSERT_TRUE(Load(io, good));
    EXPECT_EQ(io.Params().DamageReason, "");
}

TEST(GifReader, HugeDeclaredSizesAreRefusedBeforeAllocating) {
    const Bytes good = MakeGif(OneFrame(2, 2, Frame(2, 2, [](int, int) { return 1; })));
    const std::size_t image = 13 + 12;  // after the header, the screen and its 4-entry table
    ASSERT_EQ(good[image], ',');
    auto sized = [&](int sw, int sh, int fw, int fh, int left = 0, int top = 0) {
        Bytes b = good;
        for (const auto& [at, v] : {std::pair{std::size_t{6}, sw},
                                    {8, sh},
                                    {image + 1, left},
                                    {image + 3, top},
                                    {image + 5, fw},
                                    {image + 7, fh}}) {
            b[at] = static_cast<std::uint8_t>(v);
            b[at + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return b;
    };
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        // 65535 x 65535 pixels take 12 GB: above the memory limit.
        {"screen 65535 x 65535", sized(65535, 65535, 2, 2)},
        {"image 65535 x 65535", sized(2, 2, 65535, 65535)},
        // Within the limit, but a few bytes of LZW data cannot hold 900 million pixels.
        {"image 30000 x 30000", sized(30000, 30000, 30000, 30000)},
        // A small image far out on a small screen: the canvas would grow to 20002 x 20002.
        {"image at 20000, 20000", sized(2, 2, 2, 2, 20000, 20000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Load(io, c.data));
        EXPECT_TRUE(io.Bitmap()->IsEmpty());
        EXPECT_GT(io.Params().Width, 2);  // the sizes were read
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Inputs that once broke the reader, found by the fuzz target; each must fail or load cleanly.
TEST(GifReader, FuzzRegressions) {
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(KV_FUZZ_REGRESSIONS_DIR)) {
        if (f.path().filename().string().rfind("gif-", 0) != 0) continue;
        SCOPED_TRACE(f.path().string());
        TImageIO io;
        TFileStream in(f.path().string(), TFileMode::fmOpenRead);
        const auto start = std::chrono::steady_clock::now();
        if (io.LoadFromStream(in, ioGIF)) {
            EXPECT_EQ(io.Bitmap()->Width(), io.Params().Width);
            EXPECT_EQ(io.Bitmap()->Height(), io.Params().Height);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(GifReader, MemoryLimitComesFromTheGlobalSettings) {
    // 100 x 100 pixels: 30000 bytes.
    const Bytes gif =
        MakeGif(OneFrame(100, 100, Frame(100, 100, [](int x, int) { return x % 4; })));
    TImageGlobalSettings& g = ImageGlobalSettings();
    const std::int64_t saved = g.MaxImageBytes;
    g.MaxImageBytes = 29999;
    TImageIO refused;
    const bool refusedOk = Load(refused, gif);
    g.MaxImageBytes = 30000;
    TImageIO accepted;
    const bool acceptedOk = Load(accepted, gif);
    g.MaxImageBytes = saved;
    EXPECT_FALSE(refusedOk);
    EXPECT_TRUE(acceptedOk);
}

TEST(GifReader, ProgressPerRowAndAbortAfterTheFirstReport) {
    const Bytes gif = MakeGif(OneFrame(8, 50, Frame(8, 50, [](int, int) { return 3; })));
    TImageIO io;
    std::vector<int> seen;
    io.OnProgress = [&](const void*, int percent) { seen.push_back(percent); };
    ASSERT_TRUE(Load(io, gif));
    ASSERT_GE(seen.size(), 50u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);

    TImageIO stopped;
    stopped.OnProgress = [&](const void*, int percent) {
        if (percent < 100) stopped.SetAborting(true);
    };
    EXPECT_FALSE(Load(stopped, gif));
    EXPECT_TRUE(stopped.Aborting());
    EXPECT_EQ(Argb(*stopped.Bitmap(), 0, 0), kOpaque | kGlobal[3]);
    EXPECT_EQ(Argb(*stopped.Bitmap(), 0, 49), kOpaque);  // never reached: black
}

TEST(GifReader, ByContentAndByExtension) {
    const Bytes gif = MakeGif(OneFrame(2, 1, Frame(2, 1, [](int x, int) { return x; })));
    for (const char* name : {"misnamed.jpg", "plain.gif", "no_extension"}) {
        SCOPED_TRACE(name);
        const std::string path = pngtest::TempPath(name);
        pngtest::WriteFileBytes(path, gif);
        TImageIO io;
        EXPECT_TRUE(io.LoadFromFile(path, true));
        EXPECT_EQ(io.Params().FileType, ioGIF);
        EXPECT_EQ(Argb(*io.Bitmap(), 1, 0), kOpaque | kGlobal[1]);
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace kv
