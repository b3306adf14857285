// Resample of a 4000 x 3000 photo-like pf24RGB image into 1024 x 1024 (aspect kept: 1024 x 768)
// with each filter of the workflow, on one thread and on the default number of threads.
// Throughput is in source megapixels per second ("src_MP/s").
//
// KV_BENCH_PPM=path uses a real photograph (binary PPM) instead of the generated image.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_image.h"
#include "imaging/global_settings.h"
#include "imaging/image_proc.h"

namespace {

using namespace kv;

const TImgBitmap& Source() {
    static const TImgBitmap* source = [] {
        auto* bmp = new TImgBitmap;
        const char* path = std::getenv("KV_BENCH_PPM");
        if (path == nullptr || !bench::ReadPpm(path, *bmp)) bench::MakePhotoLike(*bmp, 4000, 3000);
        return bmp;
    }();
    return *source;
}

// Args: filter ordinal, threads (0 = the default setting).
void BM_Resample(benchmark::State& state) {
    const auto filter = static_cast<TResampleFilter>(state.range(0));
    const TImageGlobalSettings saved = ImageGlobalSettings();
    if (state.range(1) > 0)
        ImageGlobalSettings().ImageProcMaxThreads = static_cast<int>(state.range(1));
    const TImgBitmap& source = Source();
    TImgBitmap work;
    for (auto _ : state) {
        state.PauseTiming();
        work.Assign(source);
        TImageProc proc(&work);
        state.ResumeTiming();
        proc.Resample(1024, 1024, filter, true);
        benchmark::DoNotOptimize(work.ScanLine(0));
    }
    ImageGlobalSettings() = saved;
    const double megapixels = static_cast<double>(source.Width()) * source.Height() / 1e6;
    state.counters["src_MP/s"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void Filters(benchmark::internal::Benchmark* b) {
    for (TResampleFilter f :
         {TResampleFilter::rfLanczos3, TResampleFilter::rfHermite, TResampleFilter::rfMitchell,
          TResampleFilter::rfBicubic, TResampleFilter::rfFastLinear})
        for (int threads : {1, 0}) b->Args({static_cast<int>(f), threads});
    b->ArgNames({"filter", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Resample)->Apply(Filters);

}  // namespace

BENCHMARK_MAIN();
