/*
 * Tests the PNG writer behind TImageIO's save calls. Each test fills a bitmap and the parameter
 * block, saves to memory through Save and takes the bytes apart with the chunk parser to check
 * chunk order, IHDR fields, filter bytes and raw rows. Pixels are then checked against libpng's
 * decoder (ExpectSamePixels, DecodeReference) or against our own reader. Save is the shared path:
 * it calls SaveToStreamPNG and, when pngcheck is installed, requires pngcheck to pass the file.
 * Between tests the only shared state is the cached pngcheck lookup and the temporary folder.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imageio/png/png_codec.h"
#include "imaging/errors.h"
#include "imaging/neuquant.h"
#include "imaging/stream.h"
#include "png_test_util.h"

namespace kv {
namespace {

using namespace pngtest;
using enum TPixelFormat;

// Fills a pf24RGB bitmap; Colour(x, y) gives red, green, blue.
template <class F>
void FillRgb(TImgBitmap& bmp, int w, int h, F colour) {
    // A failed fatal assertion here returns only from this helper; the calling test keeps running
    // with whatever bitmap it has.
    ASSERT_TRUE(bmp.Allocate(w, h, pf24RGB));
    // colour is called once per pixel, row by row, and must return a TRGB, the pixel type of
    // pf24RGB.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.Pixels_ie24RGB(x, y) = colour(x, y);
}

// Pixels that deflate cannot squeeze much: a simple generator, the same on every run.
TRGB Noise(int x, int y) {
    // Multiplies each coordinate by its own constant, XORs the two products, then takes one linear
    // congruential step; all of it is unsigned 32-bit arithmetic, which wraps modulo 2^32 as the
    // language defines.
    std::uint32_t v =
        static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
    v = v * 1103515245u + 12345u;
    // The channels take bytes 1, 2 and 3 of the mixed value, and the lowest byte is dropped, so
    // the same coordinates give the same colour on every platform and every run.
    return CreateRGB(static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                     static_cast<std::uint8_t>(v >> 24));
}

TRGB Gradient(int x, int y) {
    // The channels wrap through the uint8_t cast: x = 40 gives red 280 mod 256 = 24. The result is
    // a smooth ramp that deflate and the row filters handle well.
    return CreateRGB(static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                     static_cast<std::uint8_t>(x + y));
}

// Saves through SaveToStreamPNG and checks the result with pngcheck.
Bytes Save(TImageIO& io, const char* name) {
    // The PNG bytes stay in memory; Data() hands them back for parsing.
    TMemoryStream out;
    io.SaveToStreamPNG(out);
    // Static, so the tool lookup and the report HaveToolOrSay gives happen once per test process,
    // not once per save.
    static const bool havePngcheck = HaveToolOrSay("pngcheck");
    if (havePngcheck) {
        // An empty string means pngcheck exited with status 0; otherwise its verbose output is
        // printed, labelled with the file name.
        EXPECT_EQ(PngcheckProblems(out.Data(), name), "") << name;
    }
    return out.Data();
}

// Decodes with the reference decoder and compares with the source bitmap (and its alpha).
void ExpectSamePixels(const Bytes& png, const TImgBitmap& source) {
    RefImage ref;
    std::string error;
    // DecodeReference drops the gAMA, cHRM, sRGB and iCCP chunks, so libpng returns the stored
    // samples without colour conversion; on failure error holds libpng's message.
    ASSERT_TRUE(DecodeReference(png, ref, error)) << error;
    ASSERT_EQ(ref.Width, source.Width());
    ASSERT_EQ(ref.Height, source.Height());
    // Null when the bitmap has no alpha channel; then every decoded pixel must have alpha 255.
    const TImgBitmap* alpha = source.AlphaChannelOpt();
    int bad = 0;
    for (int y = 0; y < ref.Height; ++y) {
        for (int x = 0; x < ref.Width; ++x) {
            // Reads the row as TRGB, so the source must be pf24RGB; callers convert other formats
            // first, as NonRgbSourcesAreWrittenAsRgb does. Colour is compared even where alpha is
            // 0, so only sources whose hidden colours the writer keeps can be checked here.
            const TRGB c = reinterpret_cast<const TRGB*>(source.ScanLine(y))[x];
            // Rgba is row-major, four bytes per pixel: pixel (2, 1) of a 16-wide image starts at
            // (1 * 16 + 2) * 4 = 72.
            const std::uint8_t* p = &ref.Rgba[(static_cast<std::size_t>(y) * ref.Width + x) * 4];
            const int a = alpha != nullptr ? alpha->ScanLine(y)[x] : 255;
            // Summing the bools counts the pixels that differ, so a failure reports one number
            // instead of one message per pixel.
            bad += p[0] != c.r || p[1] != c.g || p[2] != c.b || p[3] != a;
        }
    }
    EXPECT_EQ(bad, 0);
}

// Builds a tEXt body: the keyword, one zero separator, then the text with no terminator. The bytes
// are copied as they are, so callers pass Latin-1 strings.
Bytes TextChunk(const std::string& key, const std::string& value) {
    Bytes b(key.begin(), key.end());
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// The program's usual case: a photograph saved with Paeth at level 9.
TEST(PngWriter, PhotoWithPaethAtLevelNine) {
    TImageIO io;
    // 128 * 64 noise pixels are 24576 bytes of samples plus 64 filter bytes, which deflate cannot
    // shrink much, so the data has to spread over several IDAT chunks.
    FillRgb(*io.Bitmap(), 128, 64, Noise);
    TIOParams& p = io.Params();
    p.PNG_Filter = TIOPNGFilter::ioPNG_FILTER_PAETH;
    p.PNG_Compression = 9;
    p.PNG_Interlaced = false;
    // 72 dpi is 72 / 0.0254 = 2834.6 pixels per metre, rounded to 2835 = 0x0B13, the value the
    // pHYs check below expects on both axes.
    p.SetDpi(72);
    // For colour type 2, bKGD stores three 16-bit samples, so each 240 appears below as the bytes
    // 0, 240.
    p.PNG_Background = CreateRGB(240, 240, 240);
    p.PNG_TextKeys = {u"Title", u"Author"};
    // The second value holds a character outside ASCII; it must come out as the single Latin-1
    // byte 0xE4.
    p.PNG_TextValues = {u"Sea", u"K\u00E4the"};
    // The exact chunk list checked below leaves no room for an EXIF chunk.
    p.EXIF_HasEXIFData = true;  // never reaches a PNG
    const Bytes png = Save(io, "photo.png");
    // Aborting stays false only when the whole save went through.
    EXPECT_FALSE(io.Aborting());

    const std::vector<Chunk> chunks = ParseChunks(png);
    std::vector<std::string> types = ChunkTypes(chunks);
    // Five fixed chunks, at least one IDAT and IEND make seven; the loop below then requires at
    // least two IDATs.
    ASSERT_GE(types.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 5),
              (std::vector<std::string>{"IHDR", "bKGD", "pHYs", "tEXt", "tEXt"}));
    EXPECT_EQ(types.back(), "IEND");
    std::size_t idats = 0;
    // i starts after IHDR, bKGD, pHYs and the two tEXt chunks and stops before IEND, so every
    // chunk in between must be IDAT.
    for (std::size_t i = 5; i + 1 < chunks.size(); ++i) {
        ASSERT_EQ(types[i], "IDAT");
        ++idats;
        // Every IDAT but the last one holds 8192 bytes.
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].Data.size(), 8192u);
        }
    }
    EXPECT_GE(idats, 2u);

    const Ihdr h = ParseIhdr(chunks);
    EXPECT_EQ(h.Width, 128u);
    EXPECT_EQ(h.Height, 64u);
    EXPECT_EQ(h.BitDepth, 8);
    EXPECT_EQ(h.ColorType, 2);
    EXPECT_EQ(h.Interlace, 0);
    // pHYs holds a 4-byte X value, a 4-byte Y value and a unit byte, where 1 means metres.
    EXPECT_EQ(FindChunk(chunks, "pHYs")->Data, (Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}));
    EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, (Bytes{0, 240, 0, 240, 0, 240}));
    EXPECT_EQ(chunks[3].Data, TextChunk("Title", "Sea"));
    EXPECT_EQ(chunks[4].Data, TextChunk("Author", "K\xE4the"));

    // zlib header: deflate with a 32 KiB window, flagged as maximum compression.
    const Chunk* idat = FindChunk(chunks, "IDAT");
    // 0x78 is compression method 8 (deflate) with CINFO 7, a 32 KiB window.
    EXPECT_EQ(idat->Data[0], 0x78);
    // The top two bits of the second header byte are FLEVEL; zlib sets 3 for levels 7 to 9 and 2
    // for its default level 6, which MinusOneMeansZlibsDefaultLevel relies on.
    EXPECT_EQ(idat->Data[1] >> 6, 3);

    const std::vector<int> filters = FilterBytes(chunks);
    // One pass of 64 rows, each with filter type 4 (Paeth).
    EXPECT_EQ(filters, std::vector<int>(64, 4));
    ExpectSamePixels(png, *io.Bitmap());
}

// The strongest compression changes the image data's deflate stream and nothing else: the
// same filtered rows, the same other chunks in the same order, fewer bytes.
TEST(PngWriter, StrongestCompressionChangesOnlyTheImageData) {
    // Three layouts: plain RGB, RGB with a real alpha ramp, and Adam7 interlacing with the
    // adaptive filter.
    struct Case {
        const char* name;
        bool alpha;
        bool interlaced;
        TIOPNGFilter filter;
    };
    const Case cases[] = {{"photo", false, false, TIOPNGFilter::ioPNG_FILTER_PAETH},
                          {"alpha", true, false, TIOPNGFilter::ioPNG_FILTER_PAETH},
                          {"interlaced", false, true, TIOPNGFilter::ioPNG_FILTER_ALL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO io;
        // Smooth shading with a little grain, as in a photograph.
        FillRgb(*io.Bitmap(), 300, 200, [](int x, int y) {
            // The gradient with 0 to 7 added per channel from the noise; sums above 255 wrap
            // through the uint8_t cast.
            const TRGB g = Gradient(x, y), n = Noise(x, y);
            return CreateRGB(static_cast<std::uint8_t>(g.r + (n.r & 7)),
                             static_cast<std::uint8_t>(g.g + (n.g & 7)),
                             static_cast<std::uint8_t>(g.b + (n.b & 7)));
        });
        if (c.alpha) {
            // AlphaChannel creates the channel opaque and flagged full; the loop then fills it.
            TImgBitmap& a = io.Bitmap()->AlphaChannel();
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x) a.ScanLine(y)[x] = static_cast<std::uint8_t>(x);
            // Clearing the full flag makes the writer treat the channel as real alpha;
            // AlphaChannelGivesRgbaUnlessFullyOpaque shows that a channel left full gives RGB
            // output.
            a.SetFull(false);
        }
        TIOParams& p = io.Params();
        p.PNG_Filter = c.filter;
        p.PNG_Compression = 9;
        p.PNG_Interlaced = c.interlaced;
        p.PNG_TextKeys = {u"Title"};
        p.PNG_TextValues = {u"Sea"};
        // The first save runs with PNG_MaxCompression still false, at zlib level 9.
        const Bytes zlib = Save(io, "zlib.png");
        p.PNG_MaxCompression = true;
        int last = -1;
        bool ordered = true;
        // ordered stays true only while each percentage is at least the one before it; last must
        // end at 100.
        io.OnProgress = [&](const void*, int percent) {
            ordered = ordered && percent >= last;
            last = percent;
        };
        const Bytes strong = Save(io, "libdeflate.png");
        EXPECT_FALSE(io.Aborting());
        EXPECT_TRUE(ordered);
        EXPECT_EQ(last, 100);
        EXPECT_EQ(p.PNG_Compression, 9);  // the setting is left as it was

        const std::vector<Chunk> a = ParseChunks(zlib), b = ParseChunks(strong);
        // Joins each non-IDAT chunk's type and data into one string, so equal lists mean the same
        // chunks with the same contents in the same order. It also checks every CRC in both files.
        auto without = [](const std::vector<Chunk>& chunks) {
            std::vector<std::string> rest;
            for (const Chunk& ch : chunks) {
                EXPECT_TRUE(ch.CrcOk) << ch.Type;
                if (ch.Type != "IDAT")
                    rest.push_back(ch.Type + std::string(ch.Data.begin(), ch.Data.end()));
            }
            return rest;
        };
        EXPECT_EQ(without(a), without(b));
        // ImageData inflates, so this compares the filtered rows even though the two deflate
        // streams differ.
        EXPECT_EQ(ImageData(a), ImageData(b));
        // Smaller as a rule on photographs (bench/README.md has the numbers); not on every image.
        if (std::string(c.name) == "photo") {
            EXPECT_LT(strong.size(), zlib.size());
        }
        // The strongly compressed file must still decode to the source pixels and alpha.
        ExpectSamePixels(strong, *io.Bitmap());
    }
}

struct FilterCase {
    TIOPNGFilter Filter;
    // -1 is used for ioPNG_FILTER_ALL, where the writer may pick a different filter type for each
    // row.
    int Expected;  // the filter byte of every row; -1: any of 0..4
};

// Each instance gets one filter case and one interlace setting.
class PngWriterFilters : public testing::TestWithParam<std::tuple<FilterCase, bool>> {};

TEST_P(PngWriterFilters, EveryRowOfEveryPassCarriesTheChosenFilter) {
    const auto [fc, interlaced] = GetParam();
    TImageIO io;
    // 23 by 17 is not a multiple of 8, so the Adam7 passes have partial sizes: pass 1 gets (23 +
    // 7) / 8 = 3 columns and (17 + 7) / 8 = 3 rows.
    FillRgb(*io.Bitmap(), 23, 17, Gradient);
    io.Params().PNG_Filter = fc.Filter;
    io.Params().PNG_Interlaced = interlaced;
    int calls = 0;
    // With interlacing the expected 17 * 7 + 1 = 120 calls mean one call per image row in each of
    // the seven passes, not one per pass row (pass 1 has only 3 rows).
    io.OnProgress = [&](const void*, int) { ++calls; };
    const Bytes png = Save(io, "filters.png");
    const std::vector<Chunk> chunks = ParseChunks(png);
    EXPECT_EQ(ParseIhdr(chunks).Interlace, interlaced ? 1 : 0);
    const std::vector<int> filters = FilterBytes(chunks);
    ASSERT_FALSE(filters.empty());
    for (int f : filters) {
        // For the adaptive set, any of the five PNG filter types 0 to 4 is accepted.
        if (fc.Expected >= 0)
            EXPECT_EQ(f, fc.Expected);
        else
            EXPECT_TRUE(f >= 0 && f <= 4);
    }
    // One call per row of every pass, and the end-of-work report.
    EXPECT_EQ(calls, 17 * (interlaced ? 7 : 1) + 1);
    ExpectSamePixels(png, *io.Bitmap());
}

// Six filter cases times interlaced or not gives twelve instances.
INSTANTIATE_TEST_SUITE_P(
    AllSets, PngWriterFilters,
    testing::Combine(testing::Values(FilterCase{TIOPNGFilter::ioPNG_FILTER_NONE, 0},
                                     FilterCase{TIOPNGFilter::ioPNG_FILTER_SUB, 1},
                                     FilterCase{TIOPNGFilter::ioPNG_FILTER_PAETH, 4},
                                     FilterCase{TIOPNGFilter::ioPNG_FILTER_UP, 2},
                                     FilterCase{TIOPNGFilter::ioPNG_FILTER_AVG, 3},
                                     FilterCase{TIOPNGFilter::ioPNG_FILTER_ALL, -1}),
                     testing::Bool()));

TEST(PngWriter, AlphaChannelGivesRgbaUnlessFullyOpaque) {
    TImageIO io;
    FillRgb(*io.Bitmap(), 16, 16, Gradient);
    TImgBitmap& alpha = io.Bitmap()->AlphaChannel();  // created opaque and Full
    {
        // While the channel is still flagged full, the file must be plain RGB with no tRNS chunk.
        const Bytes png = Save(io, "opaque.png");
        EXPECT_EQ(ParseIhdr(ParseChunks(png)).ColorType, 2);
        EXPECT_EQ(FindChunk(ParseChunks(png), "tRNS"), nullptr);
    }
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) alpha.ScanLine(y)[x] = static_cast<std::uint8_t>(y * 16 + x);
    alpha.SetFull(false);
    const Bytes png = Save(io, "alpha.png");
    // Colour type 6 is RGBA.
    EXPECT_EQ(ParseIhdr(ParseChunks(png)).ColorType, 6);
    ExpectSamePixels(png, *io.Bitmap());  // all 256 alpha levels survive
}

TEST(PngWriter, NonRgbSourcesAreWrittenAsRgb) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(5, 2, pf8g));
    // Both rows hold the ramp 0, 60, 120, 180, 240.
    for (int x = 0; x < 5; ++x)
        io.Bitmap()->ScanLine(0)[x] = io.Bitmap()->ScanLine(1)[x] =
            static_cast<std::uint8_t>(x * 60);
    // Three samples per pixel asks for colour output from a gray source.
    io.Params().SamplesPerPixel = 3;
    const Bytes png = Save(io, "gray_as_rgb.png");
    EXPECT_EQ(ParseIhdr(ParseChunks(png)).ColorType, 2);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), pf8g);  // the source is left alone
    // ExpectSamePixels reads rows as TRGB, so a pf24RGB copy of the gray source stands in for it;
    // with no alpha channel, every pixel must decode with alpha 255.
    TImgBitmap rgb;
    rgb.Allocate(5, 2, pf24RGB);
    rgb.CopyAndConvertFormat(*io.Bitmap());
    ExpectSamePixels(png, rgb);
}

// ---- 1-bit output ----

std::vector<bool> OneBitPixels(const Bytes& png) {
    RefImage ref;
    std::string error;
    EXPECT_TRUE(DecodeReference(png, ref, error)) << error;
    std::vector<bool> bits;
    // A 1-bit gray file decodes to levels 0 and 255 only, so a pixel counts as white (true)
    // exactly when its red byte is 255; the bits come in row-major order.
    for (std::size_t i = 0; i < ref.Rgba.size(); i += 4) bits.push_back(ref.Rgba[i] == 255);
    return bits;
}

TEST(PngWriter, OneBitOutputKeepsTwoColoursApartByLightness) {
    struct Case {
        const char* what;
        TRGB first, second;  // first is met first (top left)
        bool firstWhite;
    };
    // By the 21/71/8 weighting in the tie test below, pure red gives 53 and pure blue 20, so red
    // is the lighter colour and becomes white.
    const Case cases[] = {
        {"blue then red: red is lighter", CreateRGB(0, 0, 255), CreateRGB(255, 0, 0), false},
        {"light then dark", CreateRGB(200, 200, 200), CreateRGB(10, 10, 10), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        // Columns 0 to 3 get the first colour and columns 4 to 9 the second, on all three rows.
        FillRgb(*io.Bitmap(), 10, 3, [&](int x, int) { return x < 4 ? c.first : c.second; });
        io.Params().BitsPerSample = 1;
        io.Params().SamplesPerPixel = 3;                 // 1 bit wins over the colour layout
        io.Bitmap()->AlphaChannel().ScanLine(0)[0] = 0;  // and transparency is not kept
        io.Bitmap()->AlphaChannel().SetFull(false);
        const Bytes png = Save(io, "onebit.png");
        const Ihdr h = ParseIhdr(ParseChunks(png));
        EXPECT_EQ(h.ColorType, 0);
        EXPECT_EQ(h.BitDepth, 1);
        const std::vector<bool> bits = OneBitPixels(png);
        ASSERT_EQ(bits.size(), 30u);
        // i % 10 < 4 picks the first colour's columns: with firstWhite false, i = 2 must be black
        // and i = 5 white.
        for (int i = 0; i < 30; ++i) EXPECT_EQ(bits[i], (i % 10 < 4) == c.firstWhite) << i;
    }
}

TEST(PngWriter, OneBitOfEqualLightnessKeepsTheFirstColourBlack) {
    // (21 * 0 + 71 * 0 + 8 * 200) / 100 = 16 and (21 * 76 + 0 + 8 * 0) / 100 = 15.96 -> 16.
    TImageIO io;
    FillRgb(*io.Bitmap(), 4, 1,
            [](int x, int) { return x < 2 ? CreateRGB(0, 0, 200) : CreateRGB(76, 0, 0); });
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    // Both colours score 16, and the tie leaves the first one met (x = 0, 1) black and the other
    // white.
    EXPECT_EQ(OneBitPixels(Save(io, "tie.png")), (std::vector<bool>{false, false, true, true}));
}

TEST(PngWriter, OneBitFromOtherImagesUsesTheBitmapsReduction) {
    TImageIO io;
    FillRgb(*io.Bitmap(), 16, 4, Gradient);  // many colours
    io.Params().BitsPerSample = 1;
    io.Params().SamplesPerPixel = 1;
    const std::vector<bool> bits = OneBitPixels(Save(io, "threshold.png"));
    TImgBitmap expected;
    // The expected bits come from the bitmap's own conversion to pf1g, so the test follows
    // whatever rule that conversion uses.
    expected.Assign(*io.Bitmap());
    expected.SetPixelFormat(pf1g);
    ASSERT_EQ(bits.size(), 64u);
    // Pixel i sits at column i % 16 and row i / 16, the same order OneBitPixels returns.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(bits[i], expected.Pixels_ie1g(i % 16, i / 16)) << i;

    // A pf1g bitmap is written as it is.
    TImageIO mono;
    // A source already in pf1g must come out with the same bits.
    mono.Bitmap()->Assign(expected);
    mono.Params().BitsPerSample = 1;
    mono.Params().SamplesPerPixel = 1;
    EXPECT_EQ(OneBitPixels(Save(mono, "mono.png")), bits);
}

// ---- single-channel sources: palette and gray layouts ----

// The image data rows (without filter bytes) of a non-interlaced file written with no filter.
std::vector<Bytes> RawRows(const std::vector<Chunk>& chunks) {
    // Only fits non-interlaced files written with filter type 0, which SingleChannel sets. The
    // channel count follows the colour type, and palette (3) and gray (0) both count as one
    // sample.
    const Ihdr h = ParseIhdr(chunks);
    const Bytes data = ImageData(chunks);
    const int channels = h.ColorType == 2 ? 3 : h.ColorType == 4 ? 2 : h.ColorType == 6 ? 4 : 1;
    // For example, 6 gray pixels at 16 bits are 6 * 1 * 16 = 96 bits, so 12 bytes per row.
    const std::size_t rowBytes =
        (static_cast<std::size_t>(h.Width) * channels * h.BitDepth + 7) / 8;
    std::vector<Bytes> rows;
    // Stops as soon as a whole row no longer fits, so bytes left after the last full row are not
    // returned.
    for (std::size_t p = 0; p + 1 + rowBytes <= data.size(); p += 1 + rowBytes) {
        EXPECT_EQ(data[p], 0) << "filter";
        rows.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(p + 1),
                          data.begin() + static_cast<std::ptrdiff_t>(p + 1 + rowBytes));
    }
    return rows;
}

// One sample per pixel sends the save down the palette or gray path, and filter None lets RawRows
// read the rows back. Returns io so calls can be chained.
TImageIO& SingleChannel(TImageIO& io, int bits) {
    io.Params().SamplesPerPixel = 1;
    io.Params().BitsPerSample = bits;
    io.Params().PNG_Filter = TIOPNGFilter::ioPNG_FILTER_NONE;
    return io;
}

TEST(PngWriterSingleChannel,
     BinaryTransparencyGivesAPaletteWithTheBackgroundAsTransparentEntryZero) {
    TImageIO io;
    const TRGB colours[3] = {CreateRGB(200, 10, 10), CreateRGB(10, 200, 10), CreateRGB(1, 2, 3)};
    FillRgb(*io.Bitmap(), 6, 2, [&](int x, int) { return colours[x % 3]; });
    TImgBitmap& alpha = io.Bitmap()->AlphaChannel();
    // Only 0 and 255 occur, which is the binary-transparency case.
    const std::uint8_t a[6] = {255, 0, 0, 0, 0, 255};
    for (int y = 0; y < 2; ++y) std::memcpy(alpha.ScanLine(y), a, 6);
    alpha.SetFull(false);
    // The background (7, 8, 9) is not among the image colours, yet it gets entry 0.
    SingleChannel(io, 8).Params().PNG_Background = CreateRGB(7, 8, 9);
    const Bytes png = Save(io, "case_b.png");
    const std::vector<Chunk> chunks = ParseChunks(png);
    // PLTE, tRNS and bKGD come before pHYs, and there are no text chunks.
    EXPECT_EQ(ChunkTypes(chunks),
              (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "bKGD", "pHYs", "IDAT", "IEND"}));
    const Ihdr h = ParseIhdr(chunks);
    EXPECT_EQ(h.ColorType, 3);
    EXPECT_EQ(h.BitDepth, 8);
    const Bytes& plte = FindChunk(chunks, "PLTE")->Data;
    // This layout always writes all 256 entries (768 bytes).
    ASSERT_EQ(plte.size(), 256u * 3);
    // Entry 0 the background; then the exact palette in order of first appearance.
    EXPECT_EQ(Bytes(plte.begin(), plte.begin() + 12),
              (Bytes{7, 8, 9, 200, 10, 10, 10, 200, 10, 1, 2, 3}));
    EXPECT_EQ(FindChunk(chunks, "tRNS")->Data, Bytes{0});
    // Row 0: pixel 0 is red, entry 1; pixels 1 to 4 are transparent, entry 0; pixel 5 is (1, 2,
    // 3), entry 3.
    EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, Bytes{0});
    // Transparent pixels are index 0, whatever their colour.
    EXPECT_EQ(RawRows(chunks)[0], (Bytes{1, 0, 0, 0, 0, 3}));
}

TEST(PngWriterSingleChannel, PartialAlphaGivesAnExactPaletteWithTheTranslucentEntriesFirst) {
    TImageIO io;
    const TRGB a = CreateRGB(200, 10, 10), b = CreateRGB(10, 200, 10), c = CreateRGB(1, 2, 3);
    // Pixel pairs: (a,255) (b,128) (a,0) (c,255) (b,128) (a,255). The same colour with a different
    // alpha is a different entry.
    const TRGB colours[6] = {a, b, a, c, b, a};
    FillRgb(*io.Bitmap(), 6, 1, [&](int x, int) { return colours[x]; });
    const std::uint8_t alpha[6] = {255, 128, 0, 255, 128, 255};
    std::memcpy(io.Bitmap()->AlphaChannel().ScanLine(0), alpha, 6);
    io.Bitmap()->AlphaChannel().SetFull(false);
    SingleChannel(io, 8).Params().PNG_Background = c;
    std::vector<Chunk> chunks = ParseChunks(Save(io, "pairs.png"));
    EXPECT_EQ(ChunkTypes(chunks),
              (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "bKGD", "pHYs", "IDAT", "IEND"}));
    EXPECT_EQ(ParseIhdr(chunks).ColorType, 3);
    // Pairs in order of first appearance, those with alpha below 255 first: (b, 128), (a, 0),
    // then (a, 255), (c, 255). tRNS ends with the last translucent entry.
    EXPECT_EQ(FindChunk(chunks, "PLTE")->Data,
              (Bytes{10, 200, 10, 200, 10, 10, 200, 10, 10, 1, 2, 3}));
    // Two tRNS bytes cover entries 0 and 1; entries 2 and 3 are opaque by default. Unlike the
    // binary layout, PLTE here holds only the four entries used (12 bytes).
    EXPECT_EQ(FindChunk(chunks, "tRNS")->Data, (Bytes{128, 0}));
    EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, Bytes{3});
    // The pixels map to (a,255) entry 2, (b,128) 0, (a,0) 1, (c,255) 3, (b,128) 0 and (a,255) 2.
    EXPECT_EQ(RawRows(chunks)[0], (Bytes{2, 0, 1, 3, 0, 2}));

    // A background that only a translucent entry holds, or none, gets no bKGD.
    for (const TRGB bg : {b, CreateRGB(9, 9, 9)}) {
        io.Params().PNG_Background = bg;
        chunks = ParseChunks(Save(io, "pairs_nobkgd.png"));
        EXPECT_EQ(FindChunk(chunks, "bKGD"), nullptr);
        EXPECT_EQ(RawRows(chunks)[0], (Bytes{2, 0, 1, 3, 0, 2}));
    }
}

TEST(PngWriterSingleChannel, GrayWithTransparencyKeepsEveryLevel) {
    // The same result from an RGB gray image and from the native 8-bit gray format.
    const std::uint8_t levels[5] = {0, 1, 100, 254, 255};
    for (const TPixelFormat format : {pf24RGB, pf8g}) {
        SCOPED_TRACE(format == pf8g ? "pf8g" : "pf24RGB");
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(6, 1, format));
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t v = x < 5 ? levels[x] : 50;
            if (format == pf8g)
                io.Bitmap()->ScanLine(0)[x] = v;
            else
                io.Bitmap()->Pixels_ie24RGB(x, 0) = CreateRGB(v, v, v);
        }
        // The channel is created opaque, so only this pixel, level 50 with alpha 3, is
        // translucent; it becomes entry 0, ahead of the five opaque levels.
        io.Bitmap()->AlphaChannel().ScanLine(0)[5] = 3;  // the last pixel is translucent
        io.Bitmap()->AlphaChannel().SetFull(false);
        const std::vector<Chunk> chunks = ParseChunks(Save(SingleChannel(io, 8), "gray_b.png"));
        EXPECT_EQ(ParseIhdr(chunks).ColorType, 3);
        EXPECT_EQ(FindChunk(chunks, "PLTE")->Data, (Bytes{50, 50, 50, 0, 0, 0, 1, 1, 1, 100, 100,
                                                          100, 254, 254, 254, 255, 255, 255}));
        EXPECT_EQ(FindChunk(chunks, "tRNS")->Data, Bytes{3});
        // Entry 1 is opaque level 0; the background was never set in this test.
        EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, Bytes{1});  // black
        EXPECT_EQ(RawRows(chunks)[0], (Bytes{1, 2, 3, 4, 5, 0}));
    }
}

TEST(PngWriterSingleChannel, BlackAndTransparentGrayKeepsTheBackgroundEntryLayout) {
    // The one gray image that layout brings back exactly: its bytes stay as they were.
    TImageIO io;
    FillRgb(*io.Bitmap(), 4, 1,
            [](int x, int) { return x == 1 ? CreateRGB(90, 90, 90) : CreateRGB(0, 0, 0); });
    io.Bitmap()->AlphaChannel().ScanLine(0)[1] = 0;
    io.Bitmap()->AlphaChannel().SetFull(false);
    const std::vector<Chunk> chunks = ParseChunks(Save(SingleChannel(io, 8), "black.png"));
    // The 256-entry layout: entry 0 is transparent, black is entry 1, and the hidden level 90 is
    // not kept.
    EXPECT_EQ(FindChunk(chunks, "PLTE")->Data.size(), 768u);
    EXPECT_EQ(FindChunk(chunks, "tRNS")->Data, Bytes{0});
    EXPECT_EQ(RawRows(chunks)[0], (Bytes{1, 0, 1, 1}));
}

TEST(PngWriterSingleChannel, GrayImagesWithoutTransparencyStayGray) {
    struct Case {
        const char* what;
        TPixelFormat format;
        int bits;
    };
    const Case cases[] = {{"RGB gray, 8 bits", pf24RGB, 8},
                          {"RGB gray, 16 bits", pf24RGB, 16},
                          {"pf8g, 8 bits", pf8g, 8},
                          {"pf8g, 16 bits", pf8g, 16},
                          {"pf16g, 16 bits", pf16g, 16},
                          {"pf16g, 8 bits", pf16g, 8},
                          {"RGB gray, 4 bits (as 8)", pf24RGB, 4}};
    const std::uint8_t levels[4] = {0, 77, 200, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(4, 1, c.format));
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t v = levels[x];
            if (c.format == pf8g) io.Bitmap()->ScanLine(0)[x] = v;
            if (c.format == pf16g)
                io.Bitmap()->SetPixels_ie16g(x, 0, static_cast<std::uint16_t>(v * 256 + 0x5A));
            if (c.format == pf24RGB) io.Bitmap()->Pixels_ie24RGB(x, 0) = CreateRGB(v, v, v);
        }
        // Only the red level 66 counts for gray output; green and blue are ignored.
        io.Params().PNG_Background = CreateRGB(66, 0, 0);
        const std::vector<Chunk> chunks =
            ParseChunks(Save(SingleChannel(io, c.bits), "gray_c.png"));
        // Any depth other than 16, including 4, is written as 8 bits, and BitsPerSample is changed
        // to match.
        const int depth = c.bits == 16 ? 16 : 8;
        EXPECT_EQ(io.Params().BitsPerSample, depth);
        const Ihdr h = ParseIhdr(chunks);
        EXPECT_EQ(h.ColorType, 0);
        EXPECT_EQ(h.BitDepth, depth);
        EXPECT_EQ(FindChunk(chunks, "PLTE"), nullptr);
        // 16-bit samples: a pf16g source's own samples, an 8-bit level repeated in both bytes.
        Bytes want = {0, 77, 200, 255};
        if (depth == 16 && c.format == pf16g) want = {0, 0x5A, 77, 0x5A, 200, 0x5A, 255, 0x5A};
        if (depth == 16 && c.format != pf16g) want = {0, 0, 77, 77, 200, 200, 255, 255};
        // bKGD holds one 16-bit gray value: 66 at 8 bits is bytes 0, 66; at 16 bits it is 66 * 257
        // = 0x4242, bytes 66, 66.
        EXPECT_EQ(RawRows(chunks)[0], want);
        // bKGD: the background's red level on the gray ramp.
        EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, depth == 16 ? (Bytes{66, 66}) : (Bytes{0, 66}));
    }
}

TEST(PngWriterSingleChannel, FewColoursGiveTheirExactPaletteOf256Entries) {
    TImageIO io;
    // 10 colours, first met in the order of their number.
    FillRgb(*io.Bitmap(), 10, 3, [](int x, int y) {
        // In row 0 colour i sits at x = i, so entries follow the colour number.
        const int i = (x + y) % 10;
        return CreateRGB(static_cast<std::uint8_t>(i * 20), 100,
                         static_cast<std::uint8_t>(255 - i));
    });
    // (60, 100, 252) is colour 3: 3 * 20, 100, 255 - 3. BitsPerSample 16 stays as it is, but
    // palette output is 8-bit.
    SingleChannel(io, 16).Params().PNG_Background = CreateRGB(60, 100, 252);  // colour 3
    const std::vector<Chunk> chunks = ParseChunks(Save(io, "case_d.png"));
    EXPECT_EQ(io.Params().BitsPerSample, 16);
    const Ihdr h = ParseIhdr(chunks);
    EXPECT_EQ(h.ColorType, 3);
    EXPECT_EQ(h.BitDepth, 8);
    EXPECT_EQ(FindChunk(chunks, "tRNS"), nullptr);
    const Bytes& plte = FindChunk(chunks, "PLTE")->Data;
    ASSERT_EQ(plte.size(), 768u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(
            Bytes(plte.begin() + 3 * i, plte.begin() + 3 * i + 3),
            (Bytes{static_cast<std::uint8_t>(i * 20), 100, static_cast<std::uint8_t>(255 - i)}));
    EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, Bytes{3});
    // Row 1 holds colours (x + 1) % 10, so the indices are 1 to 9, then 0.
    EXPECT_EQ(RawRows(chunks)[1], (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));

    // A background that is not among the colours gets no bKGD.
    io.Params().PNG_Background = CreateRGB(1, 1, 1);
    // (1, 1, 1) is none of the ten colours.
    EXPECT_EQ(FindChunk(ParseChunks(Save(io, "case_d_nobkgd.png")), "bKGD"), nullptr);
}

TEST(PngWriterSingleChannel, ManyColoursGoThroughNeuQuant) {
    TImageIO io;
    // x * 4 and y * 4 give 64 * 64 = 4096 distinct colours; blue stays between 65 and 191.
    FillRgb(*io.Bitmap(), 64, 64, [](int x, int y) {
        return CreateRGB(static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                         static_cast<std::uint8_t>(128 + (x - y)));
    });
    const Bytes png = Save(SingleChannel(io, 8), "neuquant.png");
    const std::vector<Chunk> chunks = ParseChunks(png);
    EXPECT_EQ(ParseIhdr(chunks).ColorType, 3);
    EXPECT_EQ(FindChunk(chunks, "PLTE")->Data.size(), 768u);
    // 4096 colours in 256 entries: each pixel becomes the entry the quantizer picks for it (the
    // quantizer is deterministic, so a second one gives the same palette), near its source.
    std::array<TRGB, 256> map{};
    // The quantizer is built on the same bitmap with 256 entries and fills map with its palette.
    const TQuantizer q(*io.Bitmap(), map, 256);
    RefImage ref;
    std::string error;
    ASSERT_TRUE(DecodeReference(png, ref, error)) << error;
    double squared = 0;
    int bad = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const TRGB c = io.Bitmap()->Pixels_ie24RGB(x, y);
            // The entry this quantizer picks for the source colour must equal the decoded pixel.
            const TRGB e = map[static_cast<std::size_t>(q.GetRGBIndex(c))];
            const std::uint8_t* p = &ref.Rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
            bad += p[0] != e.r || p[1] != e.g || p[2] != e.b;
            const int d[3] = {p[0] - c.r, p[1] - c.g, p[2] - c.b};
            squared += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    }
    EXPECT_EQ(bad, 0);
    // Mean squared error per channel below 100, so the typical error is under 10 levels.
    EXPECT_LT(squared / (64 * 64 * 3), 100.0);
}

TEST(PngWriterSingleChannel, NativePaletteKeepsItsIndicesAndPalette) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(4, 1, pf8p));
    // Only entries 0, 1 and 7 are set; index 7 shows indices are copied rather than renumbered.
    io.Bitmap()->Palette()[0] = CreateRGB(255, 0, 0);
    io.Bitmap()->Palette()[1] = CreateRGB(0, 255, 0);
    io.Bitmap()->Palette()[7] = CreateRGB(0, 0, 255);
    const std::uint8_t idx[4] = {7, 1, 0, 7};
    std::memcpy(io.Bitmap()->ScanLine(0), idx, 4);
    io.Params().PNG_Background = CreateRGB(0, 255, 0);
    const std::vector<Chunk> chunks = ParseChunks(Save(SingleChannel(io, 8), "native_p.png"));
    EXPECT_EQ(ParseIhdr(chunks).ColorType, 3);
    EXPECT_EQ(RawRows(chunks)[0], (Bytes{7, 1, 0, 7}));
    const Bytes& plte = FindChunk(chunks, "PLTE")->Data;
    // Entry 7 starts at byte 7 * 3 = 21.
    EXPECT_EQ(Bytes(plte.begin() + 21, plte.begin() + 24), (Bytes{0, 0, 255}));
    // The background (0, 255, 0) is palette entry 1.
    EXPECT_EQ(FindChunk(chunks, "bKGD")->Data, Bytes{1});
}

TEST(PngWriterSingleChannel, PalettePngWithTransparencySavesAsPaletteWithTransparency) {
    TImageIO io;
    // A palette file with transparency from the PNG test suite.
    ASSERT_TRUE(io.LoadFromFile(SuiteDir() + "/tp1n3p08.png", true));
    ASSERT_TRUE(io.Bitmap()->HasAlphaChannel());
    // Loading set one sample per pixel, so the save takes the single-channel path.
    EXPECT_EQ(io.Params().SamplesPerPixel, 1);
    const Bytes png = Save(io, "tp1n3p08_again.png");
    const std::vector<Chunk> chunks = ParseChunks(png);
    EXPECT_EQ(ParseIhdr(chunks).ColorType, 3);
    // One tRNS byte for entry 0 is the binary-transparency layout.
    EXPECT_EQ(FindChunk(chunks, "tRNS")->Data, Bytes{0});
    // Opaque pixels keep their colour, the others become fully transparent.
    RefImage ref;
    std::string error;
    ASSERT_TRUE(DecodeReference(png, ref, error)) << error;
    const TImgBitmap& bmp = *io.Bitmap();
    int bad = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint8_t a = bmp.AlphaChannelOpt()->ScanLine(y)[x];
            const TRGB c = reinterpret_cast<const TRGB*>(bmp.ScanLine(y))[x];
            const std::uint8_t* p = &ref.Rgba[(static_cast<std::size_t>(y) * bmp.Width() + x) * 4];
            // Opaque pixels must match colour and alpha; every other pixel only has to decode with
            // alpha 0.
            bad +=
                a == 255 ? (p[0] != c.r || p[1] != c.g || p[2] != c.b || p[3] != 255) : p[3] != 0;
        }
    }
    EXPECT_EQ(bad, 0);
}

// ---- single-channel sources: every level and alpha value comes back ----

struct RoundTripCase {
    const char* what;
    TPixelFormat format;  // pf24RGB, pf8p, pf8g or pf16g
    int bits;             // BitsPerSample
    int colours;          // distinct colours (gray levels), each met with every alpha value
    bool gray;
    int alphas;        // 0: no alpha channel; else the first this many of the six values below
    bool keepsHidden;  // the colour of transparent pixels survives
    // The IHDR colour type and bit depth the file must have.
    int colorType, depth;
};

// GoogleTest calls this to name the parameter in failure messages instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.what; }

// With alphas = 1 the channel holds only 255; with alphas = 2 it holds only 255 and 0.
constexpr std::uint8_t kAlphas[6] = {255, 0, 1, 127, 128, 254};
// Both ends of the range and neighbouring values, for gray cases with 7 levels or fewer.
constexpr std::uint8_t kFewLevels[7] = {0, 1, 2, 127, 128, 254, 255};

// Pixel i holds colour number (i / 6) % colours, with alpha number i % alphas.
TRGB RoundTripColour(const RoundTripCase& c, int i) {
    // Six consecutive pixels share a colour number, so with six alphas each colour meets every
    // alpha value once.
    const int k = (i / 6) % c.colours;
    if (c.gray) {
        // With more than 7 colours, k is the level itself, so 256 colours give the levels 0 to
        // 255.
        const auto v = static_cast<std::uint8_t>(c.colours <= 7 ? kFewLevels[k] : k);
        return CreateRGB(v, v, v);
    }
    // 37 is odd, so k * 37 + 11 modulo 256 differs for each k in 0 to 255; k = 7 gives 270, stored
    // as 14.
    return CreateRGB(static_cast<std::uint8_t>(k * 37 + 11), static_cast<std::uint8_t>(k * 3),
                     static_cast<std::uint8_t>(200 - k % 100));
}

std::uint8_t RoundTripAlpha(const RoundTripCase& c, int i) {
    return c.alphas == 0 ? 255 : kAlphas[i % c.alphas];
}

// pf16g samples: half of them the level repeated (0xFFFF for white), half another low byte.
std::uint16_t RoundTripSample(const RoundTripCase& c, int i) {
    // Even pixels repeat the level (level * 257); odd ones get low byte (i * 37) & 0xFF, so i = 3
    // gets 0x6F.
    const int level = RoundTripColour(c, i).r;
    const int low = i % 2 == 0 ? level : (i * 37) & 0xFF;
    return static_cast<std::uint16_t>(level << 8 | low);
}

class PngWriterRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PngWriterRoundTrip, EveryColourAndAlphaComesBack) {
    const RoundTripCase& c = GetParam();
    // 48 * 32 = 1536 = 256 colours times 6 alphas.
    constexpr int kW = 48, kH = 32;  // enough pixels for 256 colours with each of six alphas
    TImageIO io;
    TImgBitmap& bmp = *io.Bitmap();
    ASSERT_TRUE(bmp.Allocate(kW, kH, c.format));
    // Palette entry k is colour number k, taken from pixel k * 6.
    if (c.format == pf8p)
        for (int k = 0; k < c.colours; ++k)
            bmp.Palette()[static_cast<std::size_t>(k)] = RoundTripColour(c, k * 6);
    for (int i = 0; i < kW * kH; ++i) {
        const int x = i % kW, y = i / kW;
        const TRGB col = RoundTripColour(c, i);
        if (c.format == pf24RGB) bmp.Pixels_ie24RGB(x, y) = col;
        if (c.format == pf8g) bmp.ScanLine(y)[x] = col.r;
        if (c.format == pf8p) bmp.ScanLine(y)[x] = static_cast<std::uint8_t>((i / 6) % c.colours);
        if (c.format == pf16g) bmp.SetPixels_ie16g(x, y, RoundTripSample(c, i));
    }
    // alphas = 0 means the bitmap gets no alpha channel at all.
    if (c.alphas > 0) {
        TImgBitmap& alpha = bmp.AlphaChannel();
        for (int i = 0; i < kW * kH; ++i) alpha.ScanLine(i / kW)[i % kW] = RoundTripAlpha(c, i);
        alpha.SetFull(false);
    }
    const Bytes png = Save(SingleChannel(io, c.bits), "round_trip.png");
    const std::vector<Chunk> chunks = ParseChunks(png);
    const Ihdr h = ParseIhdr(chunks);
    EXPECT_EQ(h.ColorType, c.colorType);
    EXPECT_EQ(h.BitDepth, c.depth);

    // Our own reader: 8 bits per channel (16-bit samples by their high byte) and alpha.
    TImageIO back;
    // Read back with our own reader from memory.
    TReadOnlyMemoryStream in(png.data(), static_cast<std::int64_t>(png.size()));
    ASSERT_TRUE(back.LoadFromStreamPNG(in));
    const TImgBitmap& got = *back.Bitmap();
    ASSERT_EQ(got.PixelFormat(), pf24RGB);
    ASSERT_EQ(got.Width(), kW);
    ASSERT_EQ(got.Height(), kH);
    int badAlpha = 0, badColour = 0;
    for (int i = 0; i < kW * kH; ++i) {
        const int x = i % kW, y = i / kW;
        const std::uint8_t a = RoundTripAlpha(c, i);
        const std::uint8_t gotAlpha =
            got.HasAlphaChannel() ? got.AlphaChannelOpt()->ScanLine(y)[x] : 255;
        badAlpha += gotAlpha != a;
        // A transparent pixel's colour is checked only where the case says the layout keeps it.
        if (a > 0 || c.keepsHidden)
            badColour +=
                !(reinterpret_cast<const TRGB*>(got.ScanLine(y))[x] == RoundTripColour(c, i));
    }
    EXPECT_EQ(badAlpha, 0);
    EXPECT_EQ(badColour, 0);

    // 16-bit files: every sample in full, alpha 255 as 65535.
    if (h.BitDepth == 16) {
        const std::vector<Bytes> rows = RawRows(chunks);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kH));
        // Two bytes per gray sample, four for gray plus alpha.
        const int step = h.ColorType == 4 ? 4 : 2;
        int bad = 0;
        for (int i = 0; i < kW * kH; ++i) {
            const std::uint8_t* p = &rows[static_cast<std::size_t>(i / kW)][(i % kW) * step];
            const int level = RoundTripColour(c, i).r;
            // A pf16g source must keep its exact sample; other sources repeat the 8-bit level, so
            // 77 becomes 77 * 257 = 0x4D4D.
            const int want = c.format == pf16g ? RoundTripSample(c, i) : level * 257;
            bad += (p[0] << 8 | p[1]) != want;
            if (step == 4) bad += (p[2] << 8 | p[3]) != RoundTripAlpha(c, i) * 257;
        }
        EXPECT_EQ(bad, 0);
    }
    // Runs after all checks, so a missing pngcheck marks the test skipped while its other results
    // stand.
    if (!HaveTool("pngcheck")) GTEST_SKIP() << "pngcheck is not installed: the file is unchecked";
}

// palette_many has 256 colours with six alphas, 1536 pairs, too many for a palette, so it becomes
// RGBA. The _16 cases asking for 16 bits still get 8-bit palettes where a palette fits.
INSTANTIATE_TEST_SUITE_P(
    Sources, PngWriterRoundTrip,
    testing::Values(RoundTripCase{"palette_few", pf24RGB, 8, 3, false, 6, true, 3, 8},
                    RoundTripCase{"palette_native", pf8p, 8, 3, false, 6, true, 3, 8},
                    RoundTripCase{"palette_many", pf24RGB, 8, 256, false, 6, true, 6, 8},
                    // Alpha 0 and 255 only: transparent pixels take the background's entry.
                    RoundTripCase{"palette_binary", pf24RGB, 8, 3, false, 2, false, 3, 8},
                    RoundTripCase{"gray_few", pf24RGB, 8, 7, true, 6, true, 3, 8},
                    RoundTripCase{"gray_few_native", pf8g, 8, 7, true, 6, true, 3, 8},
                    RoundTripCase{"gray_binary", pf24RGB, 8, 7, true, 2, true, 3, 8},
                    // An alpha channel that is not flagged full but holds only 255.
                    RoundTripCase{"gray_opaque", pf24RGB, 8, 7, true, 1, true, 0, 8},
                    RoundTripCase{"palette_opaque", pf24RGB, 8, 3, false, 1, true, 3, 8},
                    RoundTripCase{"gray_binary_16", pf24RGB, 16, 7, true, 2, true, 3, 8},
                    RoundTripCase{"gray_alpha", pf24RGB, 8, 256, true, 6, true, 4, 8},
                    RoundTripCase{"gray_alpha_native", pf8g, 8, 256, true, 6, true, 4, 8},
                    RoundTripCase{"gray_alpha_binary", pf24RGB, 8, 256, true, 2, true, 4, 8},
                    RoundTripCase{"gray_alpha_16", pf24RGB, 16, 256, true, 6, true, 4, 16},
                    RoundTripCase{"gray16_alpha_native", pf16g, 16, 256, true, 6, true, 4, 16},
                    RoundTripCase{"gray16_alpha_native_few", pf16g, 16, 7, true, 6, true, 4, 16},
                    RoundTripCase{"gray_16", pf24RGB, 16, 256, true, 0, true, 0, 16},
                    RoundTripCase{"gray16_native", pf16g, 16, 256, true, 0, true, 0, 16}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.what; });

// ---- chunks from the parameter block ----

TEST(PngWriter, PhysIsRoundedFromDotsPerInch) {
    const std::pair<int, std::uint32_t> cases[] = {
        {0, 0}, {1, 39}, {72, 2835}, {96, 3780}, {127, 5000}, {300, 11811}, {2400, 94488}};
    for (const auto& [dpi, ppm] : cases) {
        TImageIO io;
        FillRgb(*io.Bitmap(), 1, 1, Gradient);
        io.Params().SetDpiX(dpi);
        // Y stays at 300 dpi, so the Y check below always expects 11811.
        io.Params().SetDpiY(300);
        const std::vector<Chunk> chunks = ParseChunks(Save(io, "phys.png"));
        const Chunk* phys = FindChunk(chunks, "pHYs");
        ASSERT_NE(phys, nullptr);
        EXPECT_EQ(GetU32(&phys->Data[0]), ppm) << dpi;
        EXPECT_EQ(GetU32(&phys->Data[4]), 11811u);
        EXPECT_EQ(phys->Data[8], 1);
    }
}

TEST(PngWriter, TextPairsUpToTheShorterListAsLatin1) {
    TImageIO io;
    FillRgb(*io.Bitmap(), 2, 2, Gradient);
    TIOParams& p = io.Params();
    // Five keys and three values give three pairs; the pair with the empty key is dropped, which
    // leaves two chunks.
    p.PNG_TextKeys = {u"A", u"", u"Stra\u00DFe", u"K4", u"K5"};
    // Characters outside Latin-1 become '?', one per character, even the emoji, which takes two
    // UTF-16 units.
    p.PNG_TextValues = {u"one", u"skipped: no keyword", u"\u20AC 5 \U0001F600"};
    const Bytes png = Save(io, "text.png");
    std::vector<Bytes> texts;
    for (const Chunk& c : ParseChunks(png))
        if (c.Type == "tEXt") texts.push_back(c.Data);
    // The literal is split after \xDF because a hex escape would otherwise swallow the following
    // 'e'.
    EXPECT_EQ(texts, (std::vector<Bytes>{TextChunk("A", "one"), TextChunk("Stra\xDF"
                                                                          "e",
                                                                          "? 5 ?")}));
}

TEST(PngWriter, StrippedMetadataStillWritesBackgroundAndResolution) {
    TImageIO io;
    FillRgb(*io.Bitmap(), 2, 2, Gradient);
    io.Params().PNG_TextKeys = {u"k"};
    io.Params().PNG_TextValues = {u"v"};
    // After this reset the text pairs are no longer written, yet bKGD and pHYs still are.
    io.Params().ResetInfo(TMetaInfoItems::FromByte(215));
    const std::vector<std::string> types = ChunkTypes(ParseChunks(Save(io, "stripped.png")));
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "bKGD", "pHYs", "IDAT", "IEND"}));
}

TEST(PngWriter, ParametersAreNormalisedInPlace) {
    struct Case {
        int samples, bits, wantBits;
    };
    // Depths 12 and 9 become 16, while 4 and 16 stay as they are.
    for (const Case& c : {Case{3, 12, 16}, Case{3, 4, 4}, Case{4, 16, 16}, Case{3, 9, 16}}) {
        TImageIO io;
        FillRgb(*io.Bitmap(), 2, 2, Gradient);
        io.Params().SamplesPerPixel = c.samples;
        io.Params().BitsPerSample = c.bits;
        const Bytes png = Save(io, "normalised.png");
        EXPECT_EQ(io.Params().BitsPerSample, c.wantBits);
        EXPECT_EQ(ParseIhdr(ParseChunks(png)).BitDepth, 8);  // colour output is always 8 bits
    }
}

// ---- errors ----

TEST(PngWriter, LibraryErrorsRaiseTheOneMessage) {
    struct Case {
        const char* what;
        int w, h;
        int level;
        bool wroteNothing;
    };
    // wroteNothing marks the cases whose failure must leave the stream empty; for the level cases
    // the stream is not checked.
    const Case cases[] = {
        {"width 1,000,001", 1000001, 1, 6, true},  {"height 1,000,001", 1, 1000001, 6, true},
        {"empty bitmap", 0, 0, 6, true},           {"compression level 10", 4, 4, 10, false},
        {"compression level -2", 4, 4, -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageIO io;
        if (c.w > 0) {
            ASSERT_TRUE(io.Bitmap()->Allocate(c.w, c.h, pf24RGB));
            for (int y = 0; y < c.h; ++y)
                std::memset(io.Bitmap()->ScanLine(y), 0x55,
                            static_cast<std::size_t>(io.Bitmap()->Rowlen()));
        }
        io.Params().PNG_Compression = c.level;
        TMemoryStream out;
        try {
            io.SaveToStreamPNG(out);
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidGraphic& e) {
            // Every failure here must carry this exact message.
            EXPECT_STREQ(e.what(), "Error on creating PNG");
        }
        if (c.wroteNothing) {
            EXPECT_EQ(out.Data().size(), 0u);
        }
    }
}

TEST(PngWriter, MinusOneMeansZlibsDefaultLevel) {
    TImageIO io;
    FillRgb(*io.Bitmap(), 64, 64, Noise);
    io.Params().PNG_Compression = -1;
    const std::vector<Chunk> chunks = ParseChunks(Save(io, "default_level.png"));
    // Level -1 has to give FLEVEL 2, as level 6 does.
    EXPECT_EQ(FindChunk(chunks, "IDAT")->Data[1] >> 6, 2);  // zlib: default level
}

// Takes the first Limit bytes and refuses the rest.
class TLimitedStream : public TMemoryStream {
  public:
    explicit TLimitedStream(std::int64_t Limit) : fLimit(Limit) {}
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        // Takes as much as still fits: with limit 100, size 96 and Count 10, it writes 4; once the
        // size reaches the limit, it writes 0.
        const std::int64_t n = std::max<std::int64_t>(0, std::min(Count, fLimit - Size()));
        return TMemoryStream::Write(Buffer, n);
    }

  private:
    std::int64_t fLimit;
};

TEST(PngWriter, ShortWriteAbortsWithoutAnException) {
    // 0 takes nothing, 8 only the signature, 100 stops among the first chunks, and 9000 stops
    // inside the image data.
    for (const std::int64_t limit : {0, 8, 100, 9000}) {
        SCOPED_TRACE(limit);
        TImageIO io;
        FillRgb(*io.Bitmap(), 200, 200, Noise);
        io.Params().PNG_Compression = 0;  // every row reaches the stream soon
        int rows = 0;
        io.OnProgress = [&](const void*, int) { ++rows; };
        TLimitedStream out(limit);
        // A short write must surface through Aborting, not as an exception.
        EXPECT_NO_THROW(io.SaveToStreamPNG(out));
        EXPECT_TRUE(io.Aborting());
        EXPECT_EQ(out.Size(), limit);
        // A full save would report at least 200 row callbacks.
        EXPECT_LT(rows, 200);  // the row loop stopped early
    }
}

// ---- through the file interface ----

TEST(PngWriter, SaveToFileGoesThroughTheDispatchAndRecordsTheFile) {
    TImageIO io;
    FillRgb(*io.Bitmap(), 9, 9, Gradient);
    // The mixed-case extension must still select PNG.
    const std::string path = TempPath("out.Png");
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().FileType, ioPNG);
    // The path is widened byte by byte, which matches for ASCII paths.
    EXPECT_EQ(io.Params().FileName, std::u16string(path.begin(), path.end()));
    const Bytes png = ReadFileBytes(path);
    if (HaveToolOrSay("pngcheck")) {
        EXPECT_EQ(PngcheckProblems(png, "file.png"), "");
    }
    ExpectSamePixels(png, *io.Bitmap());

    // A failed save leaves the last file name in place.
    io.Params().PNG_Compression = 42;
    EXPECT_THROW(io.SaveToFilePNG(TempPath("bad.png")), EInvalidGraphic);
    EXPECT_EQ(io.Params().FileName, std::u16string(path.begin(), path.end()));
    std::filesystem::remove(path);
    std::filesystem::remove(TempPath("bad.png"));
}

TEST(PngWriter, NothingToSaveWithoutABitmap) {
    // A TImageIO with no bitmap: both save calls must throw, and no file may be created.
    TImageIO io(nullptr);
    TMemoryStream out;
    EXPECT_THROW(io.SaveToStreamPNG(out), EImageException);
    EXPECT_THROW(io.SaveToFilePNG(TempPath("none.png")), EImageException);
    EXPECT_FALSE(std::filesystem::exists(TempPath("none.png")));
}

TEST(PngWriter, LoadSaveLoadKeepsPixelsAlphaAndInterlacing) {
    for (const char* name : {"basn6a08.png", "basi2c08.png", "tbrn2c08.png"}) {
        SCOPED_TRACE(name);
        TImageIO io;
        ASSERT_TRUE(io.LoadFromFile(SuiteDir() + "/" + name, true));
        // The interlace flag read from the file must be kept in the saved file.
        const bool interlaced = io.Params().PNG_Interlaced;
        const Bytes png = Save(io, "again.png");
        EXPECT_EQ(ParseIhdr(ParseChunks(png)).Interlace, interlaced ? 1 : 0);
        ExpectSamePixels(png, *io.Bitmap());
    }
}

}  // namespace
}  // namespace kv
