// TIFF reading through TImageIO against libtiff used directly, on a 1024 x 768 photo written
// with libtiff in four common forms: uncompressed strips, LZW strips with the horizontal
// predictor, Deflate tiles of 256 x 256, and JPEG (YCbCr, quality 90) in strips of 16 rows.
//
// Every reader opens the same file in the temporary folder (in the page cache after the first
// round), as the batch run reads its sources: TImageIO::LoadFromFile through its file stream, and
// the references with TIFFOpen, which maps the file: libtiff's RGBA interface
// (TIFFReadRGBAImageOriented, what a program that wants pixels calls) and the bare decoding of
// every strip or tile into one buffer (TIFFReadEncodedStrip/Tile, no conversion at all).

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"

namespace {

// Both sides are multiples of 256, so the deflate form has exactly 4 x 3 whole tiles and no
// partial edge tiles; both are also multiples of 8 and 16, so every strip is full.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// A TIFF written into memory through libtiff's client procedures.
struct TMemoryTiff {
    // Bytes written so far. PhotoTiff moves them out once libtiff has closed the TIFF.
    std::vector<std::uint8_t> Data;
    // The cursor that Read, Write and Seek share. Open resets it so that a reused object starts at
    // the beginning.
    std::uint64_t Position = 0;

    // Copies at most what is left after Position and returns the count. At or past the end it
    // returns 0, which libtiff reads as end of file.
    static tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
        auto& f = *static_cast<TMemoryTiff*>(h);
        if (f.Position >= f.Data.size()) return 0;
        const auto n = static_cast<tmsize_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f.Data.size() - f.Position));
        std::memcpy(buf, f.Data.data() + f.Position, static_cast<std::size_t>(n));
        f.Position += static_cast<std::uint64_t>(n);
        return n;
    }
    // Grows Data whenever the write ends beyond it, so writes after a seek past the end land in
    // zero-filled space. It always reports the full size as written.
    static tmsize_t Write(thandle_t h, void* buf, tmsize_t size) {
        auto& f = *static_cast<TMemoryTiff*>(h);
        const std::uint64_t end = f.Position + static_cast<std::uint64_t>(size);
        if (end > f.Data.size()) f.Data.resize(end);
        std::memcpy(f.Data.data() + f.Position, buf, static_cast<std::size_t>(size));
        f.Position = end;
        return size;
    }
    // Only the three standard origins are handled. Any other value of whence leaves Position alone
    // and returns it.
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        auto& f = *static_cast<TMemoryTiff*>(h);
        if (whence == SEEK_SET) f.Position = off;
        if (whence == SEEK_CUR) f.Position += off;
        if (whence == SEEK_END) f.Position = f.Data.size() + off;
        return f.Position;
    }
    // Does nothing, so Data outlives TIFFClose.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<TMemoryTiff*>(h)->Data.size(); }
    // Returning 0 tells libtiff the file cannot be memory-mapped, so every access goes through
    // Read and Seek.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // Passes the object itself as the client handle, so the object must outlive the returned TIFF.
    TIFF* Open(const char* mode) {
        Position = 0;
        return TIFFClientOpen("memory", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
    }
};

// The middle 1024 x 768 of Nikon_D3100.jpg at a quarter of its size, loaded through TImageIO.
const kv::TImgBitmap& Photo() {
    // Cached for the process. An empty bitmap means it has not been made yet.
    static kv::TImgBitmap photo;
    if (!photo.IsEmpty()) return photo;
    kv::TImageIO io;
    // The JPEG is decoded at a quarter scale, so the crop below comes from that reduced image.
    io.Params().JPEG_Scale = kv::TIOJPEGScale::ioJPEG_QUARTER;
    if (!io.LoadFromFile(std::string(KV_PHOTOS_DIR) + "/Nikon_D3100.jpg", kv::ioJPEG))
        throw std::runtime_error("no photo in " KV_PHOTOS_DIR);
    const kv::TImgBitmap& full = *io.Bitmap();
    photo.Allocate(kWidth, kHeight, kv::TPixelFormat::pf24RGB);
    // Centres the crop. For example, a reduced image 1152 pixels wide gives left = (1152 - 1024) /
    // 2 = 64.
    const int left = (full.Width() - kWidth) / 2, top = (full.Height() - kHeight) / 2;
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(photo.ScanLine(y), full.ScanLine(y + top) + 3 * left, 3 * kWidth);
    return photo;
}

// Checks only that the photo file exists, so the cost of decoding it falls inside the first call
// to PhotoTiffFile.
bool HavePhoto(benchmark::State& state) {
    if (std::filesystem::exists(std::string(KV_PHOTOS_DIR) + "/Nikon_D3100.jpg")) return true;
    state.SkipWithError("the camera photos are not here: " KV_PHOTOS_DIR);
    return false;
}

// Values serve as the benchmark argument and as indexes into kFormNames and the per-form caches.
enum TForm : int { kNone = 0, kLzw = 1, kDeflateTiles = 2, kJpeg = 3 };
const char* const kFormNames[] = {"none", "lzw+predictor", "deflate tiles", "jpeg"};

// The photo written with libtiff in the given form.
const std::vector<std::uint8_t>& PhotoTiff(int form) {
    // One cached encoding per form. form must lie in 0..3.
    static std::vector<std::uint8_t> files[4];
    std::vector<std::uint8_t>& file = files[form];
    if (!file.empty()) return file;
    const kv::TImgBitmap& photo = Photo();
    TMemoryTiff out;
    // "w" writes a new file and "l" selects little-endian byte order.
    TIFF* tif = out.Open("wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    std::uint32_t rows = 16;
    switch (form) {
        case kNone:
            // 8 rows x 1024 pixels x 3 bytes = 24,576 bytes per strip, giving 96 strips.
            rows = 8;  // about 24 KiB per strip, as writers commonly make them
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            break;
        case kLzw:
            rows = 8;
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            break;
        case kDeflateTiles:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 256u);
            break;
        case kJpeg:
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            // Overrides the RGB photometric set above. With JPEGCOLORMODE_RGB, libtiff accepts the
            // RGB rows below and converts them to YCbCr itself. The default of 16 rows gives 48
            // strips.
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
            break;
    }
    // Blue-green-red rows of the bitmap as red-green-blue samples.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* src = photo.ScanLine(y);
        std::uint8_t* dst = rgb.data() + static_cast<std::size_t>(y) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    if (form == kDeflateTiles) {
        std::vector<std::uint8_t> tile(256 * 256 * 3);
        // Copies each 256 x 256 block row by row into a contiguous buffer, since libtiff takes a
        // tile as one packed block.
        for (int ty = 0; ty < kHeight; ty += 256)
            for (int tx = 0; tx < kWidth; tx += 256) {
                for (int r = 0; r < 256; ++r)
                    std::memcpy(tile.data() + r * 256 * 3,
                                rgb.data() + (static_cast<std::size_t>(ty + r) * kWidth + tx) * 3,
                                256 * 3);
                // TIFFComputeTile turns the pixel origin into a tile index. For example, tx = 512
                // and ty = 256 give tile 1 * 4 + 2 = 6.
                TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                     static_cast<tmsize_t>(tile.size()));
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        // Strip index y / rows. Each call passes a whole strip of rows * 1024 * 3 bytes.
        for (std::uint32_t y = 0; y < kHeight; y += rows)
            TIFFWriteEncodedStrip(tif, y / rows,
                                  rgb.data() + static_cast<std::size_t>(y) * kWidth * 3,
                                  static_cast<tmsize_t>(rows) * kWidth * 3);
    }
    // Writes the directory and flushes the encoders, so Data is complete only after this call.
    TIFFClose(tif);
    file = std::move(out.Data);
    return file;
}

// The file of a form, written once per process.
std::string PhotoTiffFile(int form) {
    // Each form's file is written to the temporary folder once, and later calls reuse its path.
    static std::string names[4];
    std::string& name = names[form];
    if (!name.empty()) return name;
    name = (std::filesystem::temp_directory_path() /
            ("kv_tiff_bench_" + std::to_string(form) + ".tif"))
               .string();
    const std::vector<std::uint8_t>& bytes = PhotoTiff(form);
    // The bytes are written outside any timing loop, so only reading is measured.
    FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        throw std::runtime_error("cannot write " + name);
    std::fclose(f);
    return name;
}

// The size shown is in whole KiB, rounded down by integer division.
void Label(benchmark::State& state, int form) {
    state.SetLabel(std::string(kFormNames[form]) + ", " +
                   std::to_string(PhotoTiff(form).size() / 1024) + " KiB");
}

void BM_ReadTiff_TImageIO(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const int form = static_cast<int>(state.range(0));
    const std::string file = PhotoTiffFile(form);
    // A single TImageIO is reused across iterations, so each load replaces the previous bitmap.
    kv::TImageIO io;
    for (auto _ : state) {
        if (!io.LoadFromFile(file, kv::ioTIFF)) state.SkipWithError("load failed");
        // Keeps the decoded pixels observable so the load cannot be optimised away.
        benchmark::DoNotOptimize(io.Bitmap()->ScanLine(0));
    }
    Label(state, form);
}
BENCHMARK(BM_ReadTiff_TImageIO)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadTiff_LibtiffRgba(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const int form = static_cast<int>(state.range(0));
    const std::string file = PhotoTiffFile(form);
    // One packed 32-bit value per pixel, allocated once outside the timed loop.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        // Each iteration opens and closes the file, so the open and the directory parsing are
        // timed, as in the TImageIO run.
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        if (tif == nullptr ||
            !TIFFReadRGBAImageOriented(tif, kWidth, kHeight, raster.data(), ORIENTATION_TOPLEFT, 1))
            state.SkipWithError("libtiff failed");
        if (tif != nullptr) TIFFClose(tif);
        benchmark::DoNotOptimize(raster.data());
    }
    Label(state, form);
}
BENCHMARK(BM_ReadTiff_LibtiffRgba)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReadTiff_LibtiffDecodeOnly(benchmark::State& state) {
    if (!HavePhoto(state)) return;
    const int form = static_cast<int>(state.range(0));
    const std::string file = PhotoTiffFile(form);
    std::vector<std::uint8_t> pixels;
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(file.c_str(), "r");
        if (tif == nullptr) {
            state.SkipWithError("libtiff failed");
            break;
        }
        // This is needed while reading as well: without it libtiff would return raw YCbCr samples,
        // and the buffer size would not match RGB pixels.
        if (form == kJpeg) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        const bool tiled = TIFFIsTiled(tif) != 0;
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
        // Strips and tiles are decoded back to back into one buffer. After the first iteration the
        // size no longer changes, so there are no further allocations.
        pixels.resize(static_cast<std::size_t>(size) * count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t* at = pixels.data() + static_cast<std::size_t>(size) * i;
            // A negative return marks a failed chunk. The loop still goes through the remaining
            // chunks.
            if ((tiled ? TIFFReadEncodedTile(tif, i, at, size)
                       : TIFFReadEncodedStrip(tif, i, at, size)) < 0)
                state.SkipWithError("libtiff failed");
        }
        TIFFClose(tif);
        benchmark::DoNotOptimize(pixels.data());
    }
    Label(state, form);
}
// DenseRange(0, 3) runs each of the four forms, with at least one second of measurement each.
BENCHMARK(BM_ReadTiff_LibtiffDecodeOnly)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
