// Speed of the palette quantizer on a 1-megapixel image: NeuQuant with the automatic sampling
// factor (30 at this size) and with every pixel learned, the lookup of every pixel, and the
// exact-palette scan of an image with exactly 256 colours.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/neuquant.h"

namespace kv {
namespace {

constexpr int kSide = 1000;

// Smooth gradients with noise and a texture: hundreds of thousands of colours, like a photo.
void FillPhotoLike(TImgBitmap& Bmp) {
    std::uint32_t seed = 1;
    for (int y = 0; y < Bmp.Height(); ++y) {
        for (int x = 0; x < Bmp.Width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 26);
            Bmp.Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 200 / Bmp.Width() + noise),
                          static_cast<std::uint8_t>(y * 200 / Bmp.Height() + (noise >> 1)),
                          static_cast<std::uint8_t>(((x / 7) ^ (y / 5)) & 0xBF));
        }
    }
}

const TImgBitmap& Photo() {
    static TImgBitmap bmp(kSide, kSide, TPixelFormat::pf24RGB);
    static const bool filled = (FillPhotoLike(bmp), true);
    (void)filled;
    return bmp;
}

// Quality -1 is the program's automatic sampling factor; 100 learns from every pixel.
void BM_NeuQuantCreate(benchmark::State& state) {
    const TImgBitmap& bmp = Photo();
    const int savedQuality = ImageGlobalSettings().ColorReductionQuality;
    ImageGlobalSettings().ColorReductionQuality = static_cast<int>(state.range(0));
    std::array<TRGB, 256> map{};
    for (auto _ : state) {
        TQuantizer q(bmp, map, 256);
        benchmark::DoNotOptimize(map.data());
    }
    ImageGlobalSettings().ColorReductionQuality = savedQuality;
    state.SetItemsProcessed(state.iterations() * bmp.Width() * bmp.Height());
}
BENCHMARK(BM_NeuQuantCreate)->Arg(-1)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_NeuQuantMapAllPixels(benchmark::State& state) {
    const TImgBitmap& bmp = Photo();
    std::array<TRGB, 256> map{};
    TQuantizer q(bmp, map, 256);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (int y = 0; y < bmp.Height(); ++y) {
            const TRGB* row = reinterpret_cast<const TRGB*>(bmp.ScanLine(y));
            for (int x = 0; x < bmp.Width(); ++x) sum += q.GetRGBIndex(row[x]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * bmp.Width() * bmp.Height());
}
BENCHMARK(BM_NeuQuantMapAllPixels)->Unit(benchmark::kMillisecond);

// The worst case of the exact palette: 256 colours, every pixel searched through all found.
void BM_ExactPalette256(benchmark::State& state) {
    TImgBitmap bmp(kSide, kSide, TPixelFormat::pf24RGB);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            bmp.Pixels_ie24RGB(x, y) = CreateRGB(static_cast<std::uint8_t>((x + y) & 0xFF), 9, 200);
    std::array<TRGB, 256> map{};
    for (auto _ : state) {
        TQuantizer q(bmp, map, 256);
        benchmark::DoNotOptimize(q.FoundColors());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ExactPalette256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv

BENCHMARK_MAIN();
