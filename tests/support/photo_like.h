// A generated image with the kind of detail a photograph has, for tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/bitmap.h"

namespace kv::test {

/// A pf24RGB image with the kind of detail a photograph has: smooth shading from a few octaves
/// of value noise, fine sensor-like noise and hard-edged shapes. Deterministic for a seed.
inline void MakePhotoLike(TImgBitmap& out, int w, int h, unsigned seed = 1) {
    out.Allocate(w, h, TPixelFormat::pf24RGB);
    std::mt19937 rng(seed);
    // Value noise lattices at cell sizes 512, 128, 32 and 8 pixels, one per channel and octave.
    const int cells[4] = {512, 128, 32, 8};
    const int amp[4] = {90, 45, 22, 10};
    std::vector<std::vector<float>> grids[3];
    std::vector<int> gw(4), gh(4);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int o = 0; o < 4; ++o) {
        gw[o] = w / cells[o] + 2;
        gh[o] = h / cells[o] + 2;
        for (auto& g : grids) {
            g.emplace_back(static_cast<std::size_t>(gw[o]) * gh[o]);
            for (float& v : g.back()) v = unit(rng);
        }
    }
    struct Disc {
        int x, y, r;
        std::uint8_t c[3];
    };
    std::vector<Disc> discs(60);
    std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), pr(20, std::max(21, w / 12)),
        pc(0, 255);
    for (Disc& d : discs) {
        d = {px(rng), py(rng), pr(rng), {}};
        for (auto& c : d.c) c = static_cast<std::uint8_t>(pc(rng));
    }
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = out.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                float v =
                    128.0f + 40.0f * static_cast<float>(x + y * c) / static_cast<float>(w + h);
                for (int o = 0; o < 4; ++o) {
                    const float fx = static_cast<float>(x) / cells[o];
                    const float fy = static_cast<float>(y) / cells[o];
                    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
                    const float tx = fx - ix, ty = fy - iy;
                    const std::vector<float>& g = grids[c][o];
                    const float* r0 = g.data() + static_cast<std::size_t>(iy) * gw[o] + ix;
                    const float* r1 = r0 + gw[o];
                    const float top = r0[0] + (r0[1] - r0[0]) * tx;
                    const float bottom = r1[0] + (r1[1] - r1[0]) * tx;
                    v += amp[o] * (top + (bottom - top) * ty);
                }
                row[3 * x + c] = static_cast<std::uint8_t>(
                    std::min(255.0f, std::max(0.0f, v + static_cast<float>(grain(rng)))));
            }
        }
    }
    for (const Disc& d : discs) {
        for (int y = std::max(0, d.y - d.r); y < std::min(h, d.y + d.r); ++y) {
            std::uint8_t* row = out.ScanLine(y);
            for (int x = std::max(0, d.x - d.r); x < std::min(w, d.x + d.r); ++x) {
                const int dx = x - d.x, dy = y - d.y;
                if (dx * dx + dy * dy > d.r * d.r) continue;
                // Keep the shading under the shape so that its inside is not flat.
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = static_cast<std::uint8_t>((row[3 * x + c] + 2 * d.c[c]) / 3);
            }
        }
    }
}

}  // namespace kv::test
