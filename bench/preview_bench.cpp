// The window's preview pass beside the batch on one file: a 12-megapixel camera photo
// (Huawei_Nexus_6P.jpg of the shared test data) fitted into 1024 x 1024 with Lanczos3 and
// written as a JPEG at quality 70, metadata stripped. BM_PreviewSettingsChange is what the user
// waits for after changing a setting (the source stays loaded: recipe, encode, decode back);
// BM_PreviewNewPhoto after picking another photo (the source is loaded again); BM_BatchOneFile is
// the same recipe run by the batch engine, as `kalvisto-cli --jobs 1` runs it, output file
// written. Wall times; skips with a message when the photo is absent.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/batch_run.h"
#include "app/preview_pass.h"
#include "app/recipe.h"

namespace {

namespace fs = std::filesystem;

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
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        const kv::TBatchSummary s = kv::RunBatch(job, abort, sink);
        if (s.Written != 1) state.SkipWithError("the batch wrote nothing");
    }
    fs::remove_all(out);
}

BENCHMARK(BM_PreviewSettingsChange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewNewPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
