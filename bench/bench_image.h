// Test images for the benchmarks: binary PPM in and out, and the generated photo-like image the
// tests use too (tests/support/photo_like.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "photo_like.h"

namespace kv::bench {

/// Reads a binary PPM (P6, maxval 255) into a pf24RGB bitmap; false when it cannot.
inline bool ReadPpm(const std::string& path, TImgBitmap& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    int w = 0, h = 0, maxval = 0;
    const bool header = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 &&
                        std::fgetc(f) != EOF && w > 0 && h > 0;
    bool ok = header && out.Allocate(w, h, TPixelFormat::pf24RGB) && !out.IsEmpty();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; ok && y < h; ++y) {
        ok = std::fread(row.data(), 1, row.size(), f) == row.size();
        std::uint8_t* d = out.ScanLine(y);
        for (int x = 0; ok && x < w; ++x) {
            d[3 * x] = row[3 * x + 2];  // PPM is red first, pf24RGB blue first
            d[3 * x + 1] = row[3 * x + 1];
            d[3 * x + 2] = row[3 * x];
        }
    }
    std::fclose(f);
    return ok;
}

/// Writes a pf24RGB bitmap as binary PPM; false when it cannot.
inline bool WritePpm(const std::string& path, const TImgBitmap& bmp) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", bmp.Width(), bmp.Height()) > 0;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bmp.Width()) * 3);
    for (int y = 0; ok && y < bmp.Height(); ++y) {
        const std::uint8_t* s = bmp.ScanLine(y);
        for (int x = 0; x < bmp.Width(); ++x) {
            row[3 * x] = s[3 * x + 2];
            row[3 * x + 1] = s[3 * x + 1];
            row[3 * x + 2] = s[3 * x];
        }
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

using kv::test::MakePhotoLike;

}  // namespace kv::bench
