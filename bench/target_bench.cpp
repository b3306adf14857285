// The target modes on the camera photos: each photo loaded and resized into 1024 x 1024 with
// Lanczos3 as the batch does (once, outside the timing), then encoded as JPEG
//
//   mode=0  at the fixed quality 70, with the score (the plain batch with its score column),
//   mode=1  at the lowest quality that scores at least 0.98 (--target-ssim 0.98),
//   mode=2  at the highest quality that fits in 100 KB (--target-size 100KB).
//
// Counters: encodes per image, the share of images that reached the target, the mean quality
// chosen and the mean output size. One iteration encodes every photo once: the time per image is
// the iteration's time divided by the number of photos (items_per_second is its inverse).
// Without the shared test data the benchmark says so and skips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/optimize.h"
#include "app/quality_search.h"
#include "app/recipe.h"
#include "imageio/image_io.h"

namespace {

using namespace kv;

struct TPrepared {
    TImgBitmap Bitmap;
    TIOParams Params;
};

TOptimizeSettings Settings(int Mode) {
    TOptimizeSettings s;
    s.FilterIndex = FilterIndexOfName("lanczos3");
    s.MaxWidth = s.MaxHeight = 1024;
    s.QualityMode = Mode == 1   ? TQualityMode::TargetScore
                    : Mode == 2 ? TQualityMode::TargetSize
                                : TQualityMode::Fixed;
    s.TargetScore = 0.98;
    s.TargetBytes = 100 * 1024;
    return s;
}

/// The photos, loaded and resized once.
const std::vector<std::unique_ptr<TPrepared>>& Photos() {
    static const std::vector<std::unique_ptr<TPrepared>> photos = [] {
        std::vector<std::unique_ptr<TPrepared>> list;
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(KV_PHOTOS_DIR, error))
            if (entry.path().extension() == ".jpg") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            TImageIO io;
            if (!LoadSource(io, file.string())) continue;
            ApplyOptimization(io, Settings(0), TOutputFormat::ofJpeg, true);
            auto p = std::make_unique<TPrepared>();
            p->Bitmap.Assign(*io.Bitmap());
            p->Params.Assign(io.Params());
            list.push_back(std::move(p));
        }
        return list;
    }();
    return photos;
}

void BM_TargetMode(benchmark::State& State) {
    const auto& photos = Photos();
    if (photos.empty()) {
        State.SkipWithError("no camera photos in " KV_PHOTOS_DIR " (shared test data absent)");
        return;
    }
    const TOptimizeSettings settings = Settings(static_cast<int>(State.range(0)));
    std::int64_t images = 0, encodes = 0, reached = 0, quality = 0, bytes = 0;
    for (auto _ : State) {
        for (const auto& photo : photos) {
            TImageIO io;
            io.Bitmap()->Assign(photo->Bitmap);
            io.Params().Assign(photo->Params);
            io.Params().JPEG_Quality = settings.Quality;
            io.Params().JPEG_Smooth = settings.Smoothing;
            const TEncoded e = EncodePrepared(io, settings, TOutputFormat::ofJpeg, true);
            benchmark::DoNotOptimize(e.Bytes.data());
            ++images;
            encodes += e.Encodes;
            reached += e.TargetMissed ? 0 : 1;
            quality += e.Quality;
            bytes += static_cast<std::int64_t>(e.Bytes.size());
        }
    }
    const auto n = static_cast<double>(images);
    State.counters["encodes/image"] = static_cast<double>(encodes) / n;
    State.counters["reached"] = static_cast<double>(reached) / n;
    State.counters["quality"] = static_cast<double>(quality) / n;
    State.counters["KB"] = static_cast<double>(bytes) / n / 1024.0;
    State.SetItemsProcessed(images);
}
BENCHMARK(BM_TargetMode)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
