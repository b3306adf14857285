// The folder grid's thumbnails: 204 camera photos (the six of the shared test data, 34 times
// each) made with the grid's own loader (TImageIOThumbnailLoader: JPEG decoded at the smallest
// DCT scale that still covers the cell, turned upright, shrunk into the cell), on as many
// threads as the grid's pool uses, until the last one is done. The time is wall time: the grid is
// complete when the last thumbnail is. Skips with a message when the photos are absent.
//
// BM_MixedThumbnails: the same for every file of the folder KV_THUMB_DIR, as
// bench/make_mixed_photos.sh makes it (200 files: camera JPEG, HEIC, AVIF, WebP and TIFF).
#include <benchmark/benchmark.h>

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/folder_thumb_view.h"

namespace {

std::vector<QString> Photos() {
    std::vector<QString> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(KV_PHOTOS_DIR, ec))
        if (entry.path().extension() == ".jpg")
            files.push_back(QString::fromStdString(entry.path().string()));
    return files;
}

void BM_GridThumbnails(benchmark::State& state) {
    const std::vector<QString> photos = Photos();
    if (photos.empty()) {
        state.SkipWithError("no camera photos in " KV_PHOTOS_DIR);
        return;
    }
    constexpr int kFiles = 204;
    const int threads = static_cast<int>(state.range(0));
    kv::TImageIOThumbnailLoader loader;
    for (auto _ : state) {
        std::atomic<int> next{0}, made{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < kFiles;) {
                    const QImage thumb =
                        loader.Load(photos[static_cast<std::size_t>(i) % photos.size()],
                                    kv::TFolderThumbView::kThumbSize);
                    if (!thumb.isNull()) made.fetch_add(1);
                }
            });
        for (std::thread& t : pool) t.join();
        if (made.load() != kFiles) state.SkipWithError("a thumbnail was not made");
    }
    state.counters["thumbnails"] = kFiles;
}
BENCHMARK(BM_GridThumbnails)
    ->Arg(1)
    ->Arg(QThread::idealThreadCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MixedThumbnails(benchmark::State& state) {
    const char* dir = std::getenv("KV_THUMB_DIR");
    std::vector<QString> files;
    std::error_code ec;
    if (dir != nullptr)
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.is_regular_file())
                files.push_back(QString::fromStdString(entry.path().string()));
    if (files.empty()) {
        state.SkipWithError("no files: set KV_THUMB_DIR (bench/make_mixed_photos.sh)");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    kv::TImageIOThumbnailLoader loader;
    for (auto _ : state) {
        std::atomic<int> next{0}, made{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (std::size_t i;
                     (i = static_cast<std::size_t>(next.fetch_add(1))) < files.size();) {
                    const QImage thumb = loader.Load(files[i], kv::TFolderThumbView::kThumbSize);
                    if (!thumb.isNull()) made.fetch_add(1);
                }
            });
        for (std::thread& t : pool) t.join();
        if (made.load() != static_cast<int>(files.size()))
            state.SkipWithError("a thumbnail was not made");
    }
    state.counters["thumbnails"] = static_cast<double>(files.size());
}
BENCHMARK(BM_MixedThumbnails)
    ->Arg(1)
    ->Arg(QThread::idealThreadCount())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
