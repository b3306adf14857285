// The similarity score, and the work it is added to: a preview or batch pass of a 12-megapixel
// photo resized to 1024 pixels and written as JPEG.
//
// BM_SSIM        ComputeSSIM of a photo-like image against its JPEG (quality 70) round trip:
//                reference and result together, as one score of a pass costs.
// BM_SSIMCompare Compare against a prepared TSSIMReference: what each further encode of a search
//                over qualities costs.
// BM_SSIMPrepareAndCompare  a TSSIMReference made for one Compare (more than BM_SSIM's work).
// BM_Jpeg*       encoding and decoding the 1024 x 768 image through TImageIO, in memory.
// BM_Pass        Assign + resize of the 12-megapixel source to 1024 x 1024 (aspect kept) + JPEG
//                encode + decode, in memory; with load=1 the source is decoded from its JPEG
//                first (a new image, as the batch run does for every file); with score=1 the
//                score of the result against the resized source is added.
// BM_ScoreOfStream  the score of a written file as the batch forms it: the 12-megapixel photo
//                resized to 1024 x 1024 (aspect kept) with Lanczos3 and written at quality 70,
//                decoded row by row and scored against the resized image, one thread.
// BM_BatchScore  the batch run of every camera photo (or of the JPEG files in $KV_PHOTOS; fit
//                1024 x 1024, Lanczos3, JPEG quality 70, one file per core) into a fresh folder,
//                with score=0 without the score and score=1 with it (the default): what the
//                score adds to a run.
//
// The photo is ../shared/testdata/photos/Huawei_Nexus_6P.jpg (4032 x 3024) when present, a
// generated photo-like 4032 x 3024 image otherwise. threads=0 is the image layer's default rule
// (min(ImageProcMaxThreads, physical cores)). CPU times are those of the whole process, every
// thread included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/batch_run.h"
#include "app/quality_search.h"
#include "bench_image.h"
#include "imageio/image_io.h"
#include "imaging/global_settings.h"
#include "imaging/image_proc.h"
#include "imaging/ssim.h"
#include "imaging/stream.h"

namespace {

using namespace kv;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kPhoto = std::filesystem::path(KV_PHOTOS_DIR) / "Huawei_Nexus_6P.jpg";

Bytes Encode(const TImgBitmap& Bitmap, int Quality) {
    TImageIO io;
    io.Bitmap()->Assign(Bitmap);
    io.Params().JPEG_Quality = Quality;
    TMemoryStream out;
    io.SaveToStreamJpeg(out);
    return out.Data();
}

void Decode(const Bytes& Data, TImageIO& Into) {
    TMemoryStream in(Data);
    Into.LoadFromStreamJpeg(in);
}

// A photo-like image of the size and its JPEG round trip at quality 70, made once per size.
struct TPair {
    TImgBitmap Reference;
    TImageIO Result;
};

const TPair& Pair(int W, int H) {
    static std::vector<std::unique_ptr<TPair>> made;
    for (const auto& p : made)
        if (p->Reference.Width() == W && p->Reference.Height() == H) return *p;
    auto p = std::make_unique<TPair>();
    bench::MakePhotoLike(p->Reference, W, H);
    Decode(Encode(p->Reference, 70), p->Result);
    made.push_back(std::move(p));
    return *made.back();
}

// Args: width, height, threads, multi-scale.
void BM_SSIM(benchmark::State& state) {
    const TPair& pair = Pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TSSIMOptions options;
    options.Threads = static_cast<int>(state.range(2));
    options.MultiScale = state.range(3) != 0;
    double score = 0;
    for (auto _ : state) {
        score = ComputeSSIM(pair.Reference, *pair.Result.Bitmap(), options);
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = score;
    state.counters["MP/s"] =
        benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SSIMCompare(benchmark::State& state) {
    const TPair& pair = Pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TSSIMOptions options;
    options.Threads = static_cast<int>(state.range(2));
    options.MultiScale = state.range(3) != 0;
    const TSSIMReference reference(pair.Reference, options);
    for (auto _ : state) benchmark::DoNotOptimize(reference.Compare(*pair.Result.Bitmap()));
}

// A reference prepared and used once: more work than ComputeSSIM, which keeps no planes.
void BM_SSIMPrepareAndCompare(benchmark::State& state) {
    const TPair& pair = Pair(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TSSIMOptions options;
    options.Threads = static_cast<int>(state.range(2));
    options.MultiScale = state.range(3) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TSSIMReference(pair.Reference, options).Compare(*pair.Result.Bitmap()));
}

void ScoreArgs(benchmark::internal::Benchmark* b) {
    for (int multi : {0, 1})
        for (int threads : {1, 0}) {
            b->Args({1024, 768, threads, multi});
            b->Args({4000, 3000, threads, multi});
        }
    b->ArgNames({"w", "h", "threads", "multi"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}

BENCHMARK(BM_SSIM)->Apply(ScoreArgs);
BENCHMARK(BM_SSIMCompare)->Apply(ScoreArgs);
BENCHMARK(BM_SSIMPrepareAndCompare)->Apply(ScoreArgs);

void BM_JpegEncode1024x768(benchmark::State& state) {
    const TPair& pair = Pair(1024, 768);
    TImageIO io;
    io.Bitmap()->Assign(pair.Reference);
    io.Params().JPEG_Quality = 70;
    for (auto _ : state) {
        TMemoryStream out;
        io.SaveToStreamJpeg(out);
        benchmark::DoNotOptimize(out.Data().data());
    }
}
BENCHMARK(BM_JpegEncode1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegDecode1024x768(benchmark::State& state) {
    const Bytes data = Encode(Pair(1024, 768).Reference, 70);
    TImageIO io;
    for (auto _ : state) Decode(data, io);
}
BENCHMARK(BM_JpegDecode1024x768)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 12-megapixel source as JPEG bytes and decoded.
struct TSource {
    Bytes Jpeg;
    TImageIO Decoded;
};

const TSource& Source() {
    static const TSource* source = [] {
        auto* s = new TSource;
        std::ifstream f(kPhoto, std::ios::binary);
        if (f) s->Jpeg.assign(std::istreambuf_iterator<char>(f), {});
        if (s->Jpeg.empty()) {
            TImgBitmap generated;
            bench::MakePhotoLike(generated, 4032, 3024);
            s->Jpeg = Encode(generated, 90);
        }
        Decode(s->Jpeg, s->Decoded);
        return s;
    }();
    return *source;
}

// Args: filter ordinal, load (0/1), score (0/1), threads (1, or 0 for the default rule; the
// limit holds for the resampler and the score alike).
void BM_Pass(benchmark::State& state) {
    const auto filter = static_cast<TResampleFilter>(state.range(0));
    const bool load = state.range(1) != 0, score = state.range(2) != 0;
    const TImageGlobalSettings saved = ImageGlobalSettings();
    if (state.range(3) > 0)
        ImageGlobalSettings().ImageProcMaxThreads = static_cast<int>(state.range(3));
    const TSource& source = Source();
    TImageIO work, result;
    TImgBitmap resized;
    double value = 0;
    for (auto _ : state) {
        if (load)
            Decode(source.Jpeg, work);
        else
            work.Bitmap()->Assign(*source.Decoded.Bitmap());
        TImageProc(work.Bitmap()).Resample(1024, 1024, filter, true);
        if (score) resized.Assign(*work.Bitmap());
        work.Params().JPEG_Quality = 70;
        TMemoryStream out;
        work.SaveToStreamJpeg(out);
        Decode(out.Data(), result);
        if (score) value = ComputeSSIM(resized, *result.Bitmap());
        benchmark::DoNotOptimize(value);
    }
    ImageGlobalSettings() = saved;
    if (score) state.counters["score"] = value;
}

void PassArgs(benchmark::internal::Benchmark* b) {
    for (TResampleFilter f : {TResampleFilter::rfFastLinear, TResampleFilter::rfLanczos3})
        for (int threads : {1, 0})
            for (int load : {0, 1})
                for (int score : {0, 1}) b->Args({static_cast<int>(f), load, score, threads});
    b->ArgNames({"filter", "load", "score", "threads"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
}
BENCHMARK(BM_Pass)->Apply(PassArgs);

void BM_ScoreOfStream(benchmark::State& state) {
    TImageIO work;
    work.Bitmap()->Assign(*Source().Decoded.Bitmap());
    TImageProc(work.Bitmap()).Resample(1024, 1024, TResampleFilter::rfLanczos3, true);
    const Bytes written = Encode(*work.Bitmap(), 70);
    std::optional<double> score;
    for (auto _ : state) {
        TReadOnlyMemoryStream in(written.data(), static_cast<std::int64_t>(written.size()));
        score = ScoreOfStream(*work.Bitmap(), in, TOutputFormat::ofJpeg);
        benchmark::DoNotOptimize(score);
    }
    if (!score)
        state.SkipWithError("the written file does not score");
    else
        state.counters["score"] = *score;
}
BENCHMARK(BM_ScoreOfStream)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Counts the rows that carry a score, and keeps nothing else.
class TScoreCountSink : public TBatchSink {
  public:
    void Progress(int, int) override {}
    void InsertRow(const TBatchRow& Row) override { Scored += Row.Score.empty() ? 0 : 1; }
    void TotalsChanged(const TBatchTotals&) override {}
    int Scored = 0;
};

void BM_BatchScore(benchmark::State& state) {
    namespace fs = std::filesystem;
    TBatchJob job;
    std::error_code ec;
    // KV_PHOTOS names another folder of JPEG photos (as for compare_batch.sh).
    const char* folder = std::getenv("KV_PHOTOS");
    if (folder == nullptr || *folder == '\0') folder = KV_PHOTOS_DIR;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".jpg") job.Files.push_back(entry.path().string());
    if (job.Files.empty()) {
        state.SkipWithError("no JPEG photos in the folder (KV_PHOTOS)");
        return;
    }
    std::sort(job.Files.begin(), job.Files.end());
    const fs::path out = fs::temp_directory_path() / "kv_batch_score_bench";
    job.OutputFolder = out.string();
    job.Settings.FilterIndex = FilterIndexOfName("lanczos3");
    job.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    job.Score = state.range(0) != 0;
    const std::atomic<bool> abort{false};
    TScoreCountSink sink;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        const TBatchSummary summary = RunBatch(job, abort, sink);
        if (summary.Written != static_cast<int>(job.Files.size()))
            state.SkipWithError("not every photo was written");
    }
    fs::remove_all(out);
    state.counters["files"] = static_cast<double>(job.Files.size());
    // Per run: every file with the score, none without it.
    state.counters["scored"] =
        static_cast<double>(sink.Scored) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BatchScore)
    ->ArgName("score")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
