// Decoding a 12-megapixel camera JPEG and writing it again at quality 70 through TImageIO,
// against libjpeg-turbo's own tools on the same file: `djpeg | cjpeg -quality 70` (two processes
// in a pipe) and djpeg then cjpeg one after the other. The tool runs report wall time as their
// time and the CPU time of the child processes as the counter child_cpu_ms. A bare in-process
// libjpeg-turbo decode and encode (file to file, same settings, no metadata) shows what our
// layer adds on top of the library.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imaging/stream.h"
#include "photo_like.h"

// After <cstdio> (through <cstdlib> and the above): the library's API.
#include <jpeglib.h>
#include <cstdio>

namespace {

const std::filesystem::path kPhoto =
    std::filesystem::path(KV_PHOTOS_DIR) / "Huawei_Nexus_6P.jpg";  // 4032 x 3024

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

// Encoding alone, into memory, at quality 75 of the camera photo decoded at a quarter of its
// size (1008 x 756; second arg 0) or of a 1024 x 768 photo-like image with grain (1, the
// hardest case: many nonzero terms per block): the default encoder (first arg 0), progressive
// with optimised tables (1) and the "Kleinste Datei" settings (2: trellis, tuned tables,
// progressive, smoothing 0).
void BM_EncodeQ75(benchmark::State& state) {
    kv::TImageIO io;
    if (state.range(1) == 0) {
        io.Params().JPEG_Scale = kv::TIOJPEGScale::ioJPEG_QUARTER;
        if (!io.LoadFromFile(kPhoto.string(), true)) {
            state.SkipWithError("photo missing");
            return;
        }
        io.Params().SetDefaultParams();
    } else {
        kv::test::MakePhotoLike(*io.Bitmap(), 1024, 768);
    }
    kv::TIOParams& p = io.Params();
    p.JPEG_Quality = 75;
    p.JPEG_Smooth = 0;
    p.JPEG_Progressive = state.range(0) >= 1;
    p.JPEG_OptimalHuffman = state.range(0) >= 1;
    p.JPEG_Trellis = state.range(0) == 2;
    if (state.range(0) == 2) p.JPEG_QuantTables = kv::TIOJPEGQuantTables::ioJPEG_TUNED_TABLES;
    std::size_t size = 0;
    for (auto _ : state) {
        kv::TMemoryStream out;
        io.SaveToStreamJpeg(out);
        size = out.Data().size();
    }
    state.counters["bytes_out"] = static_cast<double>(size);
}

void BM_LibjpegTurbo_DecodeEncodeQ70(benchmark::State& state) {
    if (!std::filesystem::exists(kPhoto)) {
        state.SkipWithError("photo missing");
        return;
    }
    const std::string out = Scratch("bare.jpg").string();
    std::vector<JSAMPLE> pixels;
    for (auto _ : state) {
        jpeg_decompress_struct d{};
        jpeg_error_mgr derr{};
        d.err = jpeg_std_error(&derr);
        jpeg_create_decompress(&d);
        FILE* in = std::fopen(kPhoto.c_str(), "rb");
        jpeg_stdio_src(&d, in);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        const std::size_t stride = 3 * static_cast<std::size_t>(d.output_width);
        pixels.resize(stride * d.output_height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = pixels.data() + stride * d.output_scanline;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        const JDIMENSION width = d.output_width, height = d.output_height;
        jpeg_destroy_decompress(&d);
        std::fclose(in);

        jpeg_compress_struct c{};
        jpeg_error_mgr cerr{};
        c.err = jpeg_std_error(&cerr);
        jpeg_create_compress(&c);
        FILE* file = std::fopen(out.c_str(), "wb");
        jpeg_stdio_dest(&c, file);
        c.image_width = width;
        c.image_height = height;
        c.in_color_space = JCS_EXT_BGR;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 70, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = pixels.data() + stride * c.next_scanline;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(file);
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
BENCHMARK(BM_EncodeQ75)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LibjpegTurbo_DecodeEncodeQ70)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Djpeg_Pipe_Cjpeg_Q70)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_Djpeg_Then_Cjpeg_Q70)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
