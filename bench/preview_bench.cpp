// The window's preview pass beside the batch on one file: a 12-megapixel camera photo
// (Huawei_Nexus_6P.jpg of the shared test data) fitted into 1024 x 1024 with Lanczos3 and
// written as a JPEG at quality 70, metadata stripped. BM_PreviewSettingsChange is what the user
// waits for after changing a setting (the source stays loaded: recipe, encode, decode back);
// BM_PreviewNewPhoto after picking another photo (the source is loaded again); BM_BatchOneFile is
// the same recipe run by the batch engine, as `kalvisto-cli --jobs 1` runs it, output file
// written. When the user enters the settings page or steps to another photo, the window shows
// a quick picture first (BM_PreviewFirstOriginal: the DCT-scaled decode for an 800-pixel view)
// and the result when the pass hands it over (BM_PreviewFirstResult: from the request to the
// first result, before the pass goes on to decode the whole photo for later passes).
// Wall times; skips with a message when the photo is absent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/batch_run.h"
#include "app/preview_pass.h"
#include "app/recipe.h"

namespace {

namespace fs = std::filesystem;

/// CPU seconds of the whole process (every thread): on a loaded machine the wall time is mostly
/// waiting for a core, the CPU time is the work.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

const std::string kPhoto = std::string(KV_PHOTOS_DIR) + "/Huawei_Nexus_6P.jpg";

kv::TOptimizeSettings Settings() {
    kv::TOptimizeSettings s;
    s.FilterIndex = kv::FilterIndexOfName("lanczos3");
    return s;
}

kv::TPreviewRequest Request(bool Reload, int Quality) {
    kv::TPreviewRequest r;
    r.Source = kPhoto;
    r.Reload = Reload;
    r.Format = kv::TOutputFormat::ofJpeg;
    r.Settings = Settings();
    r.Settings.Quality = Quality;
    r.NumberFormat = {",", "."};
    return r;
}

void RunPreview(benchmark::State& state, bool Reload) {
    if (!fs::exists(kPhoto)) {
        state.SkipWithError(("no photo " + kPhoto).c_str());
        return;
    }
    kv::TPreviewPass pass;
    pass.Run(Request(true, 70));  // the photo the user picked
    int quality = 70;
    for (auto _ : state) {
        quality = quality == 70 ? 71 : 70;  // a changed setting
        const kv::TPreviewResult r = pass.Run(Request(Reload, quality));
        if (r.Outcome != kv::TPreviewOutcome::Done) state.SkipWithError("the pass failed");
        benchmark::DoNotOptimize(r.Output);
    }
}

void BM_PreviewSettingsChange(benchmark::State& state) { RunPreview(state, false); }
void BM_PreviewNewPhoto(benchmark::State& state) { RunPreview(state, true); }

void BM_PreviewFirstOriginal(benchmark::State& state) {
    if (!fs::exists(kPhoto)) {
        state.SkipWithError(("no photo " + kPhoto).c_str());
        return;
    }
    for (auto _ : state) {
        const auto image = kv::LoadDisplayImage(kPhoto, 800, 800);
        if (!image) state.SkipWithError("no picture");
        benchmark::DoNotOptimize(image);
    }
}

void BM_PreviewFirstResult(benchmark::State& state) {
    if (!fs::exists(kPhoto)) {
        state.SkipWithError(("no photo " + kPhoto).c_str());
        return;
    }
    using TClock = std::chrono::steady_clock;
    kv::TPreviewPass pass;
    double cpu = 0;
    for (auto _ : state) {
        TClock::time_point first{};
        double firstCpu = 0;
        kv::TPassControl control;
        control.Publish = [&first, &firstCpu](const kv::TPreviewResult& r) {
            if (r.Outcome != kv::TPreviewOutcome::Done || first != TClock::time_point{}) return;
            first = TClock::now();
            firstCpu = ProcessCpuSeconds();
        };
        const double startCpu = ProcessCpuSeconds();
        const TClock::time_point start = TClock::now();
        const kv::TPreviewResult r = pass.Run(Request(true, 70), control);
        if (r.Outcome != kv::TPreviewOutcome::Done) state.SkipWithError("the pass failed");
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        cpu += firstCpu - startCpu;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

struct TNoSink : kv::TBatchSink {
    void Progress(int, int) override {}
    void InsertRow(const kv::TBatchRow&) override {}
    void TotalsChanged(const kv::TBatchTotals&) override {}
};

void BM_BatchOneFile(benchmark::State& state) {
    if (!fs::exists(kPhoto)) {
        state.SkipWithError(("no photo " + kPhoto).c_str());
        return;
    }
    const fs::path out = fs::temp_directory_path() / "kv_preview_bench_out";
    kv::TBatchJob job;
    job.Files = {kPhoto};
    job.Settings = Settings();
    job.OutputFolder = out.string();
    job.NumberFormat = {",", "."};
    std::atomic<bool> abort{false};
    TNoSink sink;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        const double startCpu = ProcessCpuSeconds();
        const kv::TBatchSummary s = kv::RunBatch(job, abort, sink);
        cpu += ProcessCpuSeconds() - startCpu;
        if (s.Written != 1) state.SkipWithError("the batch wrote nothing");
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    fs::remove_all(out);
}

BENCHMARK(BM_PreviewSettingsChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewNewPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewFirstOriginal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewFirstResult)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_BatchOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
