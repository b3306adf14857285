// How long "Abbruch" (or Ctrl+C in kalvisto-cli) takes: a generated 24-megapixel photo
// (6000 x 4000, photo-like detail, stored as a JPEG) written as PNG at level 9 by the batch
// engine, one file alone (--jobs 1) and two at once (--jobs 2). The abort comes 1 s after the
// first file was loaded, while its PNG is being written; the time measured is from the request
// to the return of the run, when its last worker has returned. BM_WholeFile is what the request
// waited for before the workers looked at it between rows: the same file written to its end.
// Wall times, one iteration each (bench/README.md).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/batch_run.h"
#include "bench_image.h"
#include "imageio/image_io.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kFolder = fs::temp_directory_path() / "kv_abort_bench";

/// The source photos, made once: a.jpg and b.jpg, the same 24-megapixel image.
void MakeSources() {
    if (fs::exists(kFolder / "b.jpg")) return;
    fs::create_directories(kFolder);
    kv::TImageIO io;
    kv::bench::MakePhotoLike(*io.Bitmap(), 6000, 4000, 3);
    io.SaveToFile((kFolder / "a.jpg").string(), 0);
    fs::copy_file(kFolder / "a.jpg", kFolder / "b.jpg", fs::copy_options::overwrite_existing);
}

struct TAbortingSink : kv::TBatchSink {
    std::atomic<bool>* Abort = nullptr;
    Clock::time_point Requested;
    std::thread Aborter;
    bool AbortAfterLoad = true;

    void Progress(int, int) override {}
    int ImageSize() const override { return 8; }
    void ImageLoaded(int Index, const kv::TImgBitmap&) override {
        if (Index != 1 || !AbortAfterLoad) return;
        Aborter = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::seconds(1));  // into the PNG writer
            Requested = Clock::now();
            *Abort = true;
        });
    }
    void InsertRow(const kv::TBatchRow&) override {}
    void TotalsChanged(const kv::TBatchTotals&) override {}
};

kv::TBatchJob Job(int Jobs, const fs::path& Out) {
    kv::TBatchJob job;
    job.Files = {(kFolder / "a.jpg").string()};
    if (Jobs > 1) job.Files.push_back((kFolder / "b.jpg").string());
    job.Format = kv::TOutputFormat::ofPng;
    job.Settings.Compression = 9;
    job.OutputFolder = Out.string();
    job.NumberFormat = {",", "."};
    job.Jobs = Jobs;
    return job;
}

void BM_AbortToReturn(benchmark::State& state) {
    MakeSources();
    const fs::path out = kFolder / "out";
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        std::atomic<bool> abort{false};
        TAbortingSink sink;
        sink.Abort = &abort;
        const kv::TBatchSummary s =
            kv::RunBatch(Job(static_cast<int>(state.range(0)), out), abort, sink);
        const Clock::time_point returned = Clock::now();
        if (sink.Aborter.joinable()) sink.Aborter.join();
        if (s.End != kv::TBatchEnd::Aborted || !fs::is_empty(out))
            state.SkipWithError("the run was not aborted, or left files behind");
        state.SetIterationTime(std::chrono::duration<double>(returned - sink.Requested).count());
    }
}

void BM_WholeFile(benchmark::State& state) {
    MakeSources();
    const fs::path out = kFolder / "out";
    for (auto _ : state) {
        fs::remove_all(out);
        fs::create_directories(out);
        std::atomic<bool> abort{false};
        TAbortingSink sink;
        sink.Abort = &abort;
        sink.AbortAfterLoad = false;
        const Clock::time_point start = Clock::now();
        const kv::TBatchSummary s = kv::RunBatch(Job(1, out), abort, sink);
        if (s.Written != 1) state.SkipWithError("not written");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(BM_AbortToReturn)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
