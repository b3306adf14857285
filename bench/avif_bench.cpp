// AVIF writing and reading, and HEIF reading, through TImageIO beside the libraries used directly
// and their command-line tools, on a 1024 x 768 photo (the middle of Nikon_D3100.jpg decoded at
// a quarter of its size).
//
// Writing: quality 60 (AV1 quantizer 25 for colour), speed 6, 4:2:0, four threads, as
// TImageIO::SaveToStream does it; beside it libavif in process with the same settings (its own
// RGB to YUV conversion) and avifenc on the same pixels as PNG and as Y4M (4:2:0, our planes),
// `-j 4 -s 6 --min 25 --max 25 -y 420 --cicp 1/13/6 -r full`.
// Reading: the file our writer made, into blue-green-red pixels; beside it libavif in process
// (avifDecoderReadMemory and avifImageYUVToRGB to BGR, four threads) and avifdec to Y4M (decoding
// only, no RGB). HEIF: an HEIC file made by libheif's encoder from the same pixels, read through
// TImageIO, by libheif in process (interleaved RGB) and by heif-convert to Y4M.
// The tool runs report wall time as their time and the CPU time of the children as child_cpu_ms.
#include <avif/avif.h>
#include <benchmark/benchmark.h>
#include <libheif/heif.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// kQuantizer fixes both the minimum and the maximum AV1 quantizer for libavif and avifenc. kSpeed
// is shared by all three writers, and kThreads sets the libavif encoder and decoder threads and
// the -j of each tool.
constexpr int kWidth = 1024, kHeight = 768, kThreads = 4, kQuantizer = 25, kSpeed = 6;

const std::filesystem::path kPhoto = std::filesystem::path(KV_PHOTOS_DIR) / "Nikon_D3100.jpg";

// Scratch files sit in the temporary folder under a fixed prefix, so each run overwrites the files
// of the one before.
std::filesystem::path Scratch(const std::string& Name) {
    return std::filesystem::temp_directory_path() / ("kv_avif_bench_" + Name);
}

// Every benchmark calls this first; when the photo file is absent, it marks the run as failed and
// the caller returns before its timed loop.
bool HavePhoto(benchmark::State& state) {
    if (std::filesystem::exists(kPhoto)) return true;
    state.SkipWithError("the camera photos are not here: " KV_PHOTOS_DIR);
    return false;
}

// The middle 1024 x 768 of the photo at a quarter of its size (1152 x 768).
const kv::TImgBitmap& Photo() {
    // Cached across benchmarks: only a call that finds it empty decodes the photo, and a failed
    // load leaves it empty, so the next call tries again.
    static kv::TImgBitmap photo;
    if (!photo.IsEmpty()) return photo;
    kv::TImageIO io;
    io.Params().JPEG_Scale = kv::TIOJPEGScale::ioJPEG_QUARTER;
    if (!io.LoadFromFile(kPhoto.string(), false)) return photo;
    const kv::TImgBitmap& full = *io.Bitmap();
    // Centres the crop. At the quarter size of 1152 x 768, left is (1152 - 1024) / 2 = 64 and top
    // is 0, so each row copies 3072 bytes starting 192 bytes in.
    const int left = (full.Width() - kWidth) / 2, top = (full.Height() - kHeight) / 2;
    // pf24RGB keeps blue first, which is why the libavif runs ask for BGR and the HEIC builder
    // swaps bytes.
    photo.Allocate(kWidth, kHeight, kv::TPixelFormat::pf24RGB);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(photo.ScanLine(y), full.ScanLine(top + y) + 3 * left, 3 * kWidth);
    return photo;
}

// The temporary stream is closed at the end of the statement, so the file is complete before any
// tool reads it.
void WriteFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

Bytes SaveOurs(kv::TImageIO& io) {
    kv::TMemoryStream out;
    io.SaveToStream(out, kv::ioAVIF);
    return out.Data();
}

// Shared by the write benchmark and OurAvif, so the file every read benchmark decodes is the one
// the write benchmark measures.
void SetUpSave(kv::TImageIO& io) {
    io.Bitmap()->Assign(Photo());
    io.Params().AVIF_Quality = 60;  // quantizer 25
    io.Params().AVIF_Speed = kSpeed;
}

// The static is initialised once, on first use, so this encode runs outside every timed loop that
// reads its result.
const Bytes& OurAvif() {
    static const Bytes file = [] {
        kv::TImageIO io;
        SetUpSave(io);
        return SaveOurs(io);
    }();
    return file;
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for, which std::system does
// before it returns; user and system time are summed, e.g. 1.2 s plus 0.3 s gives 1.5.
double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a shell command once per iteration and times it by wall clock for UseManualTime; the child
// CPU of each run is the difference of the running totals before and after it.
void RunTool(benchmark::State& state, const std::string& Tool, const std::string& Command,
             const std::filesystem::path& Out) {
    // command -v exits nonzero when the tool is not on the path, and then the benchmark is skipped
    // before its loop.
    if (std::system(("command -v " + Tool + " >/dev/null").c_str()) != 0) {
        state.SkipWithError((Tool + " is not installed").c_str());
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = ChildCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        // The tool's output is discarded; a nonzero exit marks the run as failed and stops the
        // loop.
        if (std::system((Command + " >/dev/null 2>&1").c_str()) != 0) {
            state.SkipWithError((Tool + " failed").c_str());
            break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        cpu += ChildCpuSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // kAvgIterations divides the summed CPU by the iteration count: 1.5 s over three runs shows as
    // 500 ms.
    state.counters["child_cpu_ms"] =
        benchmark::Counter(cpu * 1000.0, benchmark::Counter::kAvgIterations);
    // The size comes from the file the last run left; with no output file there is no bytes
    // counter.
    if (std::filesystem::exists(Out))
        state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(Out));
}

// ---- writing ----

void BM_WriteAvif_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    kv::TImageIO io;
    SetUpSave(io);
    std::size_t bytes = 0;
    // Only the last size is kept; every iteration gets the same input and settings.
    for (auto _ : state) bytes = SaveOurs(io).size();
    state.counters["bytes"] = static_cast<double>(bytes);
}

// libavif with its own RGB to YUV conversion (libyuv) and the writer's encoder settings.
void BM_WriteAvif_Libavif(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const kv::TImgBitmap& photo = Photo();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The image is created inside the loop, so allocation and the RGB to YUV conversion are
        // timed along with the encode.
        avifImage* image = avifImageCreate(kWidth, kHeight, 8, AVIF_PIXEL_FORMAT_YUV420);
        // Full range, with primaries, transfer and matrix that match the --cicp 1/13/6 -r full
        // given to avifenc.
        image->yuvRange = AVIF_RANGE_FULL;
        image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
        image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
        image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
        avifRGBImage rgb{};
        avifRGBImageSetDefaults(&rgb, image);
        // BGR matches the blue-first byte order of pf24RGB, and rowBytes comes from the bitmap, so
        // any row padding is stepped over.
        rgb.format = AVIF_RGB_FORMAT_BGR;
        rgb.pixels = const_cast<std::uint8_t*>(photo.ScanLine(0));
        rgb.rowBytes = static_cast<std::uint32_t>(photo.Rowlen());
        avifImageRGBToYUV(image, &rgb);
        avifEncoder* encoder = avifEncoderCreate();
        // Naming AOM keeps libavif from choosing another AV1 encoder on its own.
        encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
        encoder->maxThreads = kThreads;
        encoder->speed = kSpeed;
        // Equal bounds leave the encoder no quantizer range, so every frame uses 25.
        encoder->minQuantizer = encoder->maxQuantizer = kQuantizer;
        avifRWData out = AVIF_DATA_EMPTY;
        if (avifEncoderWrite(encoder, image, &out) != AVIF_RESULT_OK)
            state.SkipWithError("libavif failed");
        bytes = out.size;
        avifRWDataFree(&out);
        avifEncoderDestroy(encoder);
        avifImageDestroy(image);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Ends in a space for the arguments callers append. Only the PNG run adds -y 420, since the Y4M
// input carries its own 4:2:0 planes.
const std::string kAvifencSettings =
    "avifenc -j " + std::to_string(kThreads) + " -s " + std::to_string(kSpeed) + " --min " +
    std::to_string(kQuantizer) + " --max " + std::to_string(kQuantizer) + " --cicp 1/13/6 -r full ";

void BM_WriteAvif_AvifencFromPng(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::filesystem::path png = Scratch("photo.png"), out = Scratch("avifenc_png.avif");
    kv::TImageIO io;
    io.Bitmap()->Assign(Photo());
    io.Params().PNG_Compression = 1;
    // The PNG is written once, before any timed run, so the tool's time covers reading the PNG and
    // encoding, but not making it.
    io.SaveToFile(png.string(), kv::ioPNG);
    // Paths go into the command in single quotes, so spaces in the temporary folder survive the
    // shell.
    RunTool(state, "avifenc",
            kAvifencSettings + "-y 420 '" + png.string() + "' '" + out.string() + "'", out);
}

// Y4M input: avifenc takes the 4:2:0 planes as they are (the ones our writer makes, read back
// from its file by libavif), no colour conversion on its side.
void BM_WriteAvif_AvifencFromY4m(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::filesystem::path ours = Scratch("ours.avif"), y4m = Scratch("photo.y4m"),
                                out = Scratch("avifenc_y4m.avif");
    // avifdec turns our file into Y4M once, untimed; if it fails, the benchmark is skipped before
    // RunTool.
    WriteFile(ours, OurAvif());
    if (std::system(
            ("avifdec '" + ours.string() + "' '" + y4m.string() + "' >/dev/null 2>&1").c_str()) !=
        0) {
        state.SkipWithError("avifdec failed");
        return;
    }
    RunTool(state, "avifenc", kAvifencSettings + "'" + y4m.string() + "' '" + out.string() + "'",
            out);
}

// ---- reading ----

void BM_ReadAvif_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const Bytes& file = OurAvif();
    kv::TImageIO io;
    for (auto _ : state) {
        // A new stream over the same cached bytes starts each iteration reading at the beginning.
        kv::TReadOnlyMemoryStream in(file.data(), static_cast<std::int64_t>(file.size()));
        if (!io.LoadFromStream(in, kv::ioAVIF)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(io.Bitmap()->ScanLine(0));
    }
}

void BM_ReadAvif_Libavif(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const Bytes& file = OurAvif();
    // Allocated once, outside the loop: 1024 * 768 * 3 = 2,359,296 bytes, with rows packed at 3072
    // bytes to match rowBytes below.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        // Decoder and image are created per iteration, so their setup and teardown are timed with
        // the decode.
        avifDecoder* decoder = avifDecoderCreate();
        decoder->maxThreads = kThreads;
        avifImage* image = avifImageCreateEmpty();
        if (avifDecoderReadMemory(decoder, image, file.data(), file.size()) != AVIF_RESULT_OK)
            state.SkipWithError("libavif failed");
        avifRGBImage rgb{};
        avifRGBImageSetDefaults(&rgb, image);
        rgb.format = AVIF_RGB_FORMAT_BGR;
        // Depth 8 matches the byte buffer; the conversion to BGR is timed, unlike the avifdec run,
        // which stops at YUV.
        rgb.depth = 8;
        rgb.pixels = pixels.data();
        rgb.rowBytes = kWidth * 3;
        avifImageYUVToRGB(image, &rgb);
        benchmark::DoNotOptimize(pixels.data());
        avifImageDestroy(image);
        avifDecoderDestroy(decoder);
    }
}

void BM_ReadAvif_AvifdecToY4m(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::filesystem::path in = Scratch("read.avif"), out = Scratch("avifdec.y4m");
    // The cached file is written once, and avifdec gets the same thread count as the in-process
    // decoder.
    WriteFile(in, OurAvif());
    RunTool(
        state, "avifdec",
        "avifdec -j " + std::to_string(kThreads) + " '" + in.string() + "' '" + out.string() + "'",
        out);
}

// libheif's writer callback: userdata is the Bytes given to heif_context_write, each chunk is
// appended to it, and success is always returned.
heif_error AppendTo(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data),
                static_cast<const std::uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The photo as HEIC from libheif's encoder (x265, quality 60); empty without one.
const Bytes& Heic() {
    // Built once; when libheif has no HEVC encoder, the bytes stay empty and HaveHeic skips every
    // HEIC benchmark.
    static const Bytes file = [] {
        Bytes bytes;
        const kv::TImgBitmap& photo = Photo();
        heif_context* ctx = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code ==
            heif_error_Ok) {
            heif_encoder_set_lossy_quality(encoder, 60);
            heif_image* image = nullptr;
            heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                              &image);
            heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8);
            int stride = 0;
            std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
            // Copies into libheif's plane using its stride and reverses the three bytes: a
            // blue-first pixel 10, 20, 30 becomes 30, 20, 10 in red-first order.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    for (int c = 0; c < 3; ++c)
                        plane[y * stride + 3 * x + c] = photo.ScanLine(y)[3 * x + 2 - c];
            heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
            heif_writer writer{1, AppendTo};
            heif_context_write(ctx, &writer, &bytes);
            heif_image_release(image);
            heif_encoder_release(encoder);
        }
        heif_context_free(ctx);
        return bytes;
    }();
    return file;
}

bool HaveHeic(benchmark::State& state) {
    if (!HavePhoto(state)) return false;
    if (!Heic().empty()) return true;
    state.SkipWithError("libheif has no HEVC encoder here");
    return false;
}

void BM_ReadHeic_TImageIO(benchmark::State& state) {
    if (!HaveHeic(state)) return;
    const Bytes& file = Heic();
    kv::TImageIO io;
    for (auto _ : state) {
        kv::TReadOnlyMemoryStream in(file.data(), static_cast<std::int64_t>(file.size()));
        if (!io.LoadFromStream(in, kv::ioHEIF)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(io.Bitmap()->ScanLine(0));
    }
}

void BM_ReadHeic_Libheif(benchmark::State& state) {
    if (!HaveHeic(state)) return;
    const Bytes& file = Heic();
    for (auto _ : state) {
        heif_context* ctx = heif_context_alloc();
        // Without a copy, the context reads straight from the cached static bytes, which outlive
        // it.
        heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(ctx, &handle);
        heif_image* image = nullptr;
        // Decoding to interleaved RGB includes the YUV to RGB step, as the TImageIO and libavif
        // reads do.
        if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                              nullptr)
                .code != heif_error_Ok)
            state.SkipWithError("libheif failed");
        benchmark::DoNotOptimize(
            heif_image_get_plane_readonly(image, heif_channel_interleaved, nullptr));
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
}

void BM_ReadHeic_HeifConvertToY4m(benchmark::State& state) {
    if (!HaveHeic(state)) return;
    // Written once before the tool runs; the timed runs decode it to Y4M.
    const std::filesystem::path in = Scratch("read.heic"), out = Scratch("heif-convert.y4m");
    WriteFile(in, Heic());
    RunTool(state, "heif-convert",
            "heif-convert --quiet '" + in.string() + "' '" + out.string() + "'", out);
}

}  // namespace

// The in-process runs take wall time as their time (the codecs use threads) and the CPU time of
// the whole process.
BENCHMARK(BM_WriteAvif_TImageIO)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_WriteAvif_Libavif)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
// The tool runs report the wall time RunTool sets, over at least five seconds of runs.
BENCHMARK(BM_WriteAvif_AvifencFromPng)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(5.0);
BENCHMARK(BM_WriteAvif_AvifencFromY4m)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(5.0);
BENCHMARK(BM_ReadAvif_TImageIO)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadAvif_Libavif)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadAvif_AvifdecToY4m)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_ReadHeic_TImageIO)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadHeic_Libheif)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReadHeic_HeifConvertToY4m)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

// Provides main, which runs every registered benchmark.
BENCHMARK_MAIN();
