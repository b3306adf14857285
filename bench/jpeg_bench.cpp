// Decoding a 12-megapixel camera JPEG and writing it again at quality 70 through TImageIO,
// against libjpeg-turbo's own tools on the same file: `djpeg | cjpeg -quality 70` (two processes
// in a pipe) and djpeg then cjpeg one after the other. The tool runs report wall time as their
// time and the CPU time of the child processes as the counter child_cpu_ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imageio/image_io.h"

namespace {

const std::filesystem::path kPhoto =
    std::filesystem::path(KV_TESTDATA_DIR) / "photos" / "Huawei_Nexus_6P.jpg";  // 4032 x 3024

std::filesystem::path Scratch(const std::string& Name) {
    return std::filesystem::temp_directory_path() / ("kv_jpeg_bench_" + Name);
}

double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_TImageIO_LoadSaveQ70(benchmark::State& state) {
    if (!std::filesystem::exists(kPhoto)) {
        state.SkipWithError("photo missing");
        return;
    }
    const std::string out = Scratch("ours.jpg").string();
    // One object for every file, as the batch run keeps its view's object.
    kv::TImageIO io;
    for (auto _ : state) {
        if (!io.LoadFromFile(kPhoto.string(), true)) {
            state.SkipWithError("load failed");
            break;
        }
        io.Params().JPEG_Quality = 70;
        io.Params().JPEG_Smooth = 0;
        io.SaveToFile(out);
    }
    state.counters["bytes_out"] = static_cast<double>(std::filesystem::file_size(out));
}

void RunTool(benchmark::State& state, const std::string& Command, const std::string& Out) {
    if (!std::filesystem::exists(kPhoto) || std::system("command -v djpeg >/dev/null") != 0) {
        state.SkipWithError("photo or djpeg/cjpeg missing");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = ChildCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(Command.c_str()) != 0) {
            state.SkipWithError("tool failed");
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        cpu += ChildCpuSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["child_cpu_ms"] =
        benchmark::Counter(cpu * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["bytes_out"] = static_cast<double>(std::filesystem::file_size(Out));
}

void BM_Djpeg_Pipe_Cjpeg_Q70(benchmark::State& state) {
    const std::string out = Scratch("pipe.jpg").string();
    RunTool(state, "djpeg '" + kPhoto.string() + "' | cjpeg -quality 70 > '" + out + "'", out);
}

void BM_Djpeg_Then_Cjpeg_Q70(benchmark::State& state) {
    const std::string ppm = Scratch("photo.ppm").string();
    const std::string out = Scratch("seq.jpg").string();
    RunTool(state,
            "djpeg -outfile '" + ppm + "' '" + kPhoto.string() +
                "' && cjpeg -quality 70 -outfile '" + out + "' '" + ppm + "'",
            out);
}

}  // namespace

BENCHMARK(BM_TImageIO_LoadSaveQ70)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Djpeg_Pipe_Cjpeg_Q70)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_Djpeg_Then_Cjpeg_Q70)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
