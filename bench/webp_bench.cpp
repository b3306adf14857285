// WebP writing and reading through TImageIO against libwebp's own API on the same pixels.
//
// The pixels: the 12-megapixel camera photo Huawei_Nexus_6P.jpg decoded by our JPEG reader (lossy
// coding), and the same photo at a quarter of its size, 0.76 megapixels (lossless coding, which
// is about ten times slower per pixel). Writing: quality 75, method 4 (cwebp's defaults), into
// memory; the reference is WebPEncodeBGR / WebPEncodeLosslessBGR on the bitmap's own rows, which
// runs the same encoder with the same settings. Reading: the file our writer made, into
// blue-green-red pixels; the reference is WebPDecodeBGRInto into a buffer of the same layout.
#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/stream.h"

namespace {

using kv::TImgBitmap;

const std::filesystem::path kPhoto =
    std::filesystem::path(KV_PHOTOS_DIR) / "Huawei_Nexus_6P.jpg";  // 4032 x 3024

bool HavePhoto(benchmark::State& state) {
    if (std::filesystem::exists(kPhoto)) return true;
    state.SkipWithError("the camera photos are not here: " KV_PHOTOS_DIR);
    return false;
}

// The photo at full size (Small false) or a quarter of it, decoded once.
const TImgBitmap& Photo(bool Small) {
    static TImgBitmap full, small;
    TImgBitmap& photo = Small ? small : full;
    if (photo.IsEmpty()) {
        kv::TImageIO io(&photo);
        io.Params().JPEG_Scale =
            Small ? kv::TIOJPEGScale::ioJPEG_QUARTER : kv::TIOJPEGScale::ioJPEG_FULLSIZE;
        io.LoadFromFile(kPhoto.string(), false);
    }
    return photo;
}

std::vector<std::uint8_t> SaveWebP(kv::TImageIO& io) {
    kv::TMemoryStream out;
    io.SaveToStream(out, kv::ioWEBP);
    return out.Data();
}

void SetUp(kv::TImageIO& io, bool Lossless) {
    io.Bitmap()->Assign(Photo(Lossless));
    io.Params().WEBP_Quality = 75;
    io.Params().WEBP_Method = 4;
    io.Params().WEBP_Lossless = Lossless;
}

// The file our writer makes of the photo, made once per mode.
const std::vector<std::uint8_t>& Written(bool Lossless) {
    static std::vector<std::uint8_t> files[2];
    std::vector<std::uint8_t>& file = files[Lossless ? 1 : 0];
    if (file.empty()) {
        kv::TImageIO io;
        SetUp(io, Lossless);
        file = SaveWebP(io);
    }
    return file;
}

void BM_WriteWebP_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const bool lossless = state.range(0) != 0;
    kv::TImageIO io;
    SetUp(io, lossless);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> file = SaveWebP(io);
        bytes = file.size();
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteWebP_TImageIO)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_WriteWebP_LibwebpDirect(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const bool lossless = state.range(0) != 0;
    const TImgBitmap& photo = Photo(lossless);
    const int stride = static_cast<int>(photo.Rowlen());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::uint8_t* out = nullptr;
        bytes = lossless ? WebPEncodeLosslessBGR(photo.ScanLine(0), photo.Width(), photo.Height(),
                                                 stride, &out)
                         : WebPEncodeBGR(photo.ScanLine(0), photo.Width(), photo.Height(), stride,
                                         75, &out);
        benchmark::DoNotOptimize(out);
        WebPFree(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteWebP_LibwebpDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5.0);

void BM_ReadWebP_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::vector<std::uint8_t>& file = Written(state.range(0) != 0);
    kv::TImageIO io;
    for (auto _ : state) {
        kv::TReadOnlyMemoryStream in(file.data(), static_cast<std::int64_t>(file.size()));
        if (!io.LoadFromStream(in, kv::ioWEBP)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(io.Bitmap()->ScanLine(0));
    }
}
BENCHMARK(BM_ReadWebP_TImageIO)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReadWebP_LibwebpDirect(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::vector<std::uint8_t>& file = Written(state.range(0) != 0);
    const TImgBitmap& photo = Photo(state.range(0) != 0);
    const std::size_t stride = static_cast<std::size_t>(photo.Rowlen());
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(photo.Height()));
    for (auto _ : state) {
        if (WebPDecodeBGRInto(file.data(), file.size(), pixels.data(), pixels.size(),
                              static_cast<int>(stride)) == nullptr)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_ReadWebP_LibwebpDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
