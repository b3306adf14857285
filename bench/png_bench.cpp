// PNG writing and reading through TImageIO against libpng used directly, on a 1024 x 768 photo.
//
// Writing: compression level 9 and the Paeth filter alone, as the program saves. The reference is
// libpng's own write API with the same level, filter set and (default, "filtered") strategy and
// blue-green-red input: libpng's simplified write API cannot be given a level or a filter.
// Reading: the file our writer made, into blue-green-red pixels; the reference is libpng's
// simplified read API (png_image) to PNG_FORMAT_BGR.

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/stream.h"

namespace {

using kv::TImgBitmap;
using kv::TPixelFormat;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Decodes the middle 1024 x 768 of Nikon_D3100.jpg at a quarter of its size (1152 x 768) into
// Bitmap, in blue-green-red order.
void LoadPhoto(TImgBitmap& bitmap) {
    const std::string path = std::string(KV_PHOTOS_DIR) + "/Nikon_D3100.jpg";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("no photo at " + path);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 4;
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const int w = static_cast<int>(cinfo.output_width);
    const int h = static_cast<int>(cinfo.output_height);
    if (w < kWidth || h < kHeight) throw std::runtime_error("photo too small");
    std::vector<JSAMPLE> line(static_cast<std::size_t>(w) * 3);
    bitmap.Allocate(kWidth, kHeight, TPixelFormat::pf24RGB);
    const int left = (w - kWidth) / 2, top = (h - kHeight) / 2;
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (y >= top && y < top + kHeight)
            std::memcpy(bitmap.ScanLine(y - top), line.data() + 3 * left, 3 * kWidth);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
}

// The benchmarks need the camera photo; without it each one is skipped with this message.
bool HavePhoto(benchmark::State& state) {
    if (std::filesystem::exists(std::string(KV_PHOTOS_DIR) + "/Nikon_D3100.jpg")) return true;
    state.SkipWithError("the camera photos are not here: " KV_PHOTOS_DIR);
    return false;
}

const TImgBitmap& Photo() {
    static TImgBitmap photo;
    if (photo.IsEmpty()) LoadPhoto(photo);
    return photo;
}

void SetUpSave(kv::TImageIO& io) {
    io.Bitmap()->Assign(Photo());
    io.Params().PNG_Filter = kv::TIOPNGFilter::ioPNG_FILTER_PAETH;
    io.Params().PNG_Compression = 9;
    io.Params().PNG_Interlaced = false;
}

std::vector<std::uint8_t> WrittenPhoto() {
    static const std::vector<std::uint8_t> png = [] {
        kv::TImageIO io;
        SetUpSave(io);
        kv::TMemoryStream out;
        io.SaveToStreamPNG(out);
        return out.Data();
    }();
    return png;
}

void BM_WritePng_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    kv::TImageIO io;
    SetUpSave(io);
    std::size_t bytes = 0;
    for (auto _ : state) {
        kv::TMemoryStream out;
        io.SaveToStreamPNG(out);
        bytes = out.Data().size();
        benchmark::DoNotOptimize(out.Data().data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WritePng_TImageIO)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void AppendToVector(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The same image, settings and chunks written by libpng's write API; false after a libpng error.
// Nothing with a destructor lives in this frame, since libpng leaves it by longjmp.
bool WriteDirect(const png_const_bytep* rows, std::vector<std::uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, AppendToVector, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_color_16 bg{};
    png_set_bKGD(png, info, &bg);
    png_set_compression_level(png, 9);
    png_set_bgr(png);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void BM_WritePng_LibpngDirect(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const TImgBitmap& photo = Photo();
    std::vector<png_const_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) rows[static_cast<std::size_t>(y)] = photo.ScanLine(y);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        if (!WriteDirect(rows.data(), &out)) state.SkipWithError("libpng error");
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WritePng_LibpngDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadPng_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::vector<std::uint8_t> png = WrittenPhoto();
    kv::TImageIO io;
    for (auto _ : state) {
        kv::TReadOnlyMemoryStream in(png.data(), static_cast<std::int64_t>(png.size()));
        if (!io.LoadFromStreamPNG(in)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(io.Bitmap()->ScanLine(0));
    }
}
BENCHMARK(BM_ReadPng_TImageIO)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadPng_LibpngSimplified(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const std::vector<std::uint8_t> png = WrittenPhoto();
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
            state.SkipWithError(image.message);
            break;
        }
        image.format = PNG_FORMAT_BGR;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
            state.SkipWithError(image.message);
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_ReadPng_LibpngSimplified)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
