// BMP and GIF reading through TImageIO beside the least work that gives the same pixels, on a
// generated 1024 x 768 photo-like image (bench_image.h) reduced to 256 colours with NeuQuant.
//
// GIF: giflib's own decoder (DGifSlurp, every row into the library's buffer) with the colour
// table applied into blue-green-red pixels; also DGifSlurp alone, which gives only indices.
// BMP has no library: the references are the plain loops a reader cannot do without, on the
// file in memory (a row copy for 24 bits, a palette lookup for 8 bits).

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_image.h"
#include "bmp_fixture.h"
#include "gif_fixture.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/neuquant.h"
#include "imaging/stream.h"

namespace {

using kv::TImgBitmap;
using kv::TPixelFormat;
using kv::TRGB;
using kv::fixture::Bytes;

// 1024 is a multiple of four, so neither BMP row needs padding (3072 bytes at 24 bits, 1024 at 8);
// the row offsets below rely on this.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// The photo-like image as 256-colour indices (row by row, top first) and its palette.
struct TIndexed {
    // Row-major from the top: pixel (x, y) sits at y * 1024 + x, so (3, 2) is entry 2051.
    std::vector<std::uint8_t> Indices;
    std::array<TRGB, 256> Palette{};
};

const TIndexed& Indexed() {
    // Built once on first use, outside every timed loop: the generated image, a 256-colour palette
    // from the quantizer and each pixel's index into it.
    static const TIndexed image = [] {
        TImgBitmap photo;
        kv::bench::MakePhotoLike(photo, kWidth, kHeight);
        TIndexed out;
        kv::TQuantizer q(photo, out.Palette, 256);
        out.Indices.reserve(static_cast<std::size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out.Indices.push_back(
                    static_cast<std::uint8_t>(q.GetRGBIndex(photo.Pixels_ie24RGB(x, y))));
        return out;
    }();
    return image;
}

// Packs each palette colour as red << 16 | green << 8 | blue, so red 0x12, green 0x34, blue 0x56
// gives 0x123456; the GIF and BMP specs take this form.
std::vector<std::uint32_t> PaletteRgb() {
    std::vector<std::uint32_t> p;
    for (const TRGB& c : Indexed().Palette)
        p.push_back(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
    return p;
}

// One frame covering the whole screen with the global palette, so the giflib reference can read
// frame 0 against SColorMap.
const Bytes& GifFile() {
    static const Bytes gif = [] {
        kv::fixture::GifSpec s;
        s.ScreenWidth = kWidth;
        s.ScreenHeight = kHeight;
        s.GlobalPalette = PaletteRgb();
        kv::fixture::GifFrame f;
        f.Width = kWidth;
        f.Height = kHeight;
        f.Indices = Indexed().Indices;
        s.Frames.push_back(std::move(f));
        return kv::fixture::MakeGif(s);
    }();
    return gif;
}

// A bottom-up BMP of the image: 8-bit indices, or 24-bit colours.
Bytes BmpFile(int bits) {
    // Not cached: each benchmark calls it once, before its loop.
    kv::fixture::BmpSpec s;
    s.Width = kWidth;
    s.Height = kHeight;
    s.BitCount = static_cast<std::uint16_t>(bits);
    const TIndexed& im = Indexed();
    const std::vector<std::uint32_t> rgb = PaletteRgb();
    // Only the 8-bit file gets a palette; at 24 bits the lambda returns each pixel's packed colour
    // instead of its index.
    if (bits == 8) s.Palette = rgb;
    s.Pixels = kv::fixture::StoreRows(kWidth, kHeight, bits, false, [&](int x, int y) {
        const std::uint8_t i = im.Indices[static_cast<std::size_t>(y) * kWidth + x];
        return bits == 8 ? std::uint32_t{i} : rgb[i];
    });
    return kv::fixture::MakeBmp(s);
}

// One TImageIO is reused across iterations; each iteration reads the whole file from a fresh
// stream.
void ReadThroughTImageIO(benchmark::State& state, const Bytes& file, int format) {
    kv::TImageIO io;
    for (auto _ : state) {
        kv::TReadOnlyMemoryStream in(file.data(), static_cast<std::int64_t>(file.size()));
        if (!io.LoadFromStream(in, format)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(io.Bitmap()->ScanLine(0));
    }
    state.counters["file bytes"] = static_cast<double>(file.size());
}

// ---- GIF ----

struct TMemory {
    // The giflib input source: the file, and how far into it the reader has got.
    const Bytes* Data;
    std::size_t Pos = 0;
};

// Hands giflib at most what is left: asked for 256 bytes with 100 remaining, it copies 100, and at
// the end it returns 0.
int ReadMemory(GifFileType* gif, GifByteType* out, int length) {
    auto* m = static_cast<TMemory*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(length), m->Data->size() - m->Pos);
    std::memcpy(out, m->Data->data() + m->Pos, n);
    m->Pos += n;
    return static_cast<int>(n);
}

void BM_ReadGif_TImageIO(benchmark::State& state) {
    ReadThroughTImageIO(state, GifFile(), kv::ioGIF);
}
BENCHMARK(BM_ReadGif_TImageIO)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ReadGifDirect(benchmark::State& state, bool toColours) {
    const Bytes& gif = GifFile();
    TImgBitmap pixels(kWidth, kHeight, TPixelFormat::pf24RGB);
    for (auto _ : state) {
        // A fresh source at position 0, so each iteration opens and decodes the whole file.
        TMemory m{&gif};
        int error = 0;
        GifFileType* g = DGifOpen(&m, ReadMemory, &error);
        // On failure, the handle, if there is one, is closed before the loop stops.
        if (g == nullptr || DGifSlurp(g) != GIF_OK) {
            state.SkipWithError("giflib failed");
            if (g != nullptr) DGifCloseFile(g, &error);
            break;
        }
        const SavedImage& image = g->SavedImages[0];
        if (toColours) {
            const GifColorType* map = g->SColorMap->Colors;
            for (int y = 0; y < kHeight; ++y) {
                // RasterBits holds the frame's indices row by row, 1024 per row, since the frame
                // spans the screen.
                const GifByteType* in = image.RasterBits + static_cast<std::size_t>(y) * kWidth;
                auto* out = reinterpret_cast<TRGB*>(pixels.ScanLine(y));
                for (int x = 0; x < kWidth; ++x) {
                    const GifColorType& c = map[in[x]];
                    // TRGB is filled in member order blue, green, red, the byte order of pf24RGB.
                    out[x] = TRGB{c.Blue, c.Green, c.Red};
                }
            }
        }
        benchmark::DoNotOptimize(image.RasterBits);
        // When only indices are decoded, the bitmap is untouched and only DGifSlurp's work is
        // timed.
        benchmark::DoNotOptimize(pixels.ScanLine(0));
        DGifCloseFile(g, &error);
    }
}

void BM_ReadGif_GiflibToColours(benchmark::State& state) { ReadGifDirect(state, true); }
BENCHMARK(BM_ReadGif_GiflibToColours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadGif_GiflibIndicesOnly(benchmark::State& state) { ReadGifDirect(state, false); }
BENCHMARK(BM_ReadGif_GiflibIndicesOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- BMP ----

void BM_ReadBmp24_TImageIO(benchmark::State& state) {
    ReadThroughTImageIO(state, BmpFile(24), kv::ioBMP);
}
BENCHMARK(BM_ReadBmp24_TImageIO)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The rows of the file, bottom-up, copied into a bitmap.
void BM_ReadBmp24_RowCopy(benchmark::State& state) {
    const Bytes bmp = BmpFile(24);
    // Pixel data is the last 1024 * 3 * 768 bytes of the file, so its offset is the file size less
    // that.
    const std::size_t offset = bmp.size() - static_cast<std::size_t>(kWidth) * 3 * kHeight;
    TImgBitmap pixels(kWidth, kHeight, TPixelFormat::pf24RGB);
    for (auto _ : state) {
        // File rows run bottom-up: file row 0 lands in bitmap row 767. BMP stores blue, green,
        // red, the pf24RGB order, so rows copy as they are.
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(pixels.ScanLine(kHeight - 1 - y),
                        bmp.data() + offset + static_cast<std::size_t>(y) * kWidth * 3,
                        static_cast<std::size_t>(kWidth) * 3);
        benchmark::DoNotOptimize(pixels.ScanLine(0));
    }
}
BENCHMARK(BM_ReadBmp24_RowCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadBmp8_TImageIO(benchmark::State& state) {
    ReadThroughTImageIO(state, BmpFile(8), kv::ioBMP);
}
BENCHMARK(BM_ReadBmp8_TImageIO)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The indices of the file, bottom-up, through the palette into a bitmap.
void BM_ReadBmp8_PaletteLookup(benchmark::State& state) {
    const Bytes bmp = BmpFile(8);
    const std::size_t offset = bmp.size() - static_cast<std::size_t>(kWidth) * kHeight;
    // The reference looks up the TRGB palette directly instead of parsing the file's own palette.
    const std::array<TRGB, 256>& palette = Indexed().Palette;
    TImgBitmap pixels(kWidth, kHeight, TPixelFormat::pf24RGB);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const std::uint8_t* in = bmp.data() + offset + static_cast<std::size_t>(y) * kWidth;
            auto* out = reinterpret_cast<TRGB*>(pixels.ScanLine(kHeight - 1 - y));
            for (int x = 0; x < kWidth; ++x) out[x] = palette[in[x]];
        }
        benchmark::DoNotOptimize(pixels.ScanLine(0));
    }
}
BENCHMARK(BM_ReadBmp8_PaletteLookup)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
