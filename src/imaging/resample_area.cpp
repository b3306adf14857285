// The area resampler (rfBilinear, rfBicubic): when shrinking, every output sample is the mean of
// the source area it covers, weighted by the exact overlap, rounded half to even once at the end.
//
// Along an axis of Src source and Dst output pixels, positions are counted in units of 1/Dst
// source pixel: source pixel p covers [p * Dst, (p + 1) * Dst) and output pixel i covers
// [i * Src, (i + 1) * Src). Overlaps are then integers, and the mean is the integer sum divided by
// Src (per axis), so the arithmetic is exact and the same on every platform.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "resample_internal.h"

namespace kv::resample {

namespace {

// Weights of an enlarged axis are in units of 1/kInterpolationUnit.
constexpr std::int64_t kInterpolationUnit = 1 << 14;

struct TAreaAxis {
    std::vector<std::int32_t> start;  // per output: first tap
    std::vector<std::int32_t> count;  // per output: number of taps
    std::vector<std::int32_t> pixel;
    std::vector<std::int64_t> weight;
    std::int64_t denominator = 1;
    int maxTaps = 0;
};

double CatmullRom(double x) {
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

void BuildShrinkAxis(TAreaAxis& axis, int src, int dst) {
    axis.denominator = src;
    // Output edge i lies at i * src; one that lies less than 1e-4 pixel beyond a source edge is
    // taken as that source edge, so no sliver of a pixel is left over.
    auto edge = [&](std::int64_t i) {
        const std::int64_t e = i * src;
        const std::int64_t rem = e % dst;
        return (rem > 0 && rem * 10000 < dst) ? e - rem : e;
    };
    std::int64_t e0 = edge(0);
    for (int i = 0; i < dst; ++i) {
        const std::int64_t e1 = edge(i + 1);
        axis.start.push_back(static_cast<std::int32_t>(axis.pixel.size()));
        const std::int64_t p0 = e0 / dst;
        const std::int64_t p1 = std::min<std::int64_t>((e1 - 1) / dst, src - 1);
        for (std::int64_t p = p0; p <= p1; ++p) {
            const std::int64_t w = std::min(e1, (p + 1) * dst) - std::max(e0, p * dst);
            if (w <= 0) continue;
            axis.pixel.push_back(static_cast<std::int32_t>(p));
            axis.weight.push_back(w);
        }
        const auto n = static_cast<std::int32_t>(axis.pixel.size()) - axis.start.back();
        axis.count.push_back(n);
        axis.maxTaps = std::max(axis.maxTaps, static_cast<int>(n));
        e0 = e1;
    }
}

// Enlarged axis: linear or cubic interpolation between the pixel centres.
void BuildEnlargeAxis(TAreaAxis& axis, int src, int dst, bool cubic) {
    axis.denominator = kInterpolationUnit;
    for (int i = 0; i < dst; ++i) {
        const double pos = (i + 0.5) * src / dst - 0.5;
        const double base = std::floor(pos);
        const double f = pos - base;
        const auto p0 = static_cast<std::int64_t>(base);
        std::int64_t taps[4], weights[4];
        int n = 0;
        if (cubic) {
            for (int k = -1; k <= 2; ++k) {
                taps[n] = p0 + k;
                weights[n++] = std::llround(CatmullRom(f - k) * kInterpolationUnit);
            }
        } else {
            taps[0] = p0;
            weights[0] = std::llround((1 - f) * kInterpolationUnit);
            taps[1] = p0 + 1;
            weights[1] = std::llround(f * kInterpolationUnit);
            n = 2;
        }
        // The weights of one output add up to exactly one unit: put the rounding error on the
        // largest weight.
        std::int64_t sum = 0;
        int largest = 0;
        for (int k = 0; k < n; ++k) {
            sum += weights[k];
            if (weights[k] > weights[largest]) largest = k;
        }
        weights[largest] += kInterpolationUnit - sum;
        axis.start.push_back(static_cast<std::int32_t>(axis.pixel.size()));
        int stored = 0;
        for (int k = 0; k < n; ++k) {
            if (weights[k] == 0) continue;
            axis.pixel.push_back(
                static_cast<std::int32_t>(std::clamp<std::int64_t>(taps[k], 0, src - 1)));
            axis.weight.push_back(weights[k]);
            ++stored;
        }
        axis.count.push_back(stored);
        axis.maxTaps = std::max(axis.maxTaps, stored);
    }
}

void BuildAxis(TAreaAxis& axis, int src, int dst, bool cubic) {
    if (src >= dst)
        BuildShrinkAxis(axis, src, dst);
    else
        BuildEnlargeAxis(axis, src, dst, cubic);
}

// num / den rounded to the nearest integer, halves to even; den > 0. The estimate in double
// precision is corrected to the exact quotient.
inline std::int64_t RoundDivEven(std::int64_t num, std::int64_t den, double invDen) {
    auto q = static_cast<std::int64_t>(static_cast<double>(num) * invDen);
    std::int64_t r = num - q * den;
    while (r < 0) {
        --q;
        r += den;
    }
    while (r >= den) {
        ++q;
        r -= den;
    }
    if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
    return q;
}

// HAcc holds the horizontal sums: 32 bits when they cannot overflow, else 64.
template <typename T, int C, typename HAcc>
void Area(const TImgBitmap& Src, TImgBitmap& Dst, const TAreaAxis& xs, const TAreaAxis& ys,
          const TProgressSink& Progress, std::int64_t maxValue) {
    const int srcH = Src.Height();
    const int dstW = Dst.Width(), dstH = Dst.Height();
    const std::int64_t den = xs.denominator * ys.denominator;
    const double invDen = 1.0 / static_cast<double>(den);
    const auto rowLen = static_cast<std::size_t>(dstW) * C;

    // Horizontal sums of the source rows in use; each source row is summed once because the
    // rows of consecutive output rows only move forward.
    const int slots = ys.maxTaps + 1;
    std::vector<std::vector<HAcc>> cache(static_cast<std::size_t>(slots),
                                         std::vector<HAcc>(rowLen));
    std::vector<int> cachedRow(static_cast<std::size_t>(slots), -1);
    auto horizontalSums = [&](int row, int lowestNeeded) -> const HAcc* {
        int slot = 0;
        for (int s = 0; s < slots; ++s) {
            if (cachedRow[s] == row) return cache[s].data();
            if (cachedRow[s] < lowestNeeded) slot = s;
        }
        cachedRow[slot] = row;
        HAcc* out = cache[slot].data();
        const T* s = reinterpret_cast<const T*>(Src.ScanLine(row));
        const std::int32_t* pixel = xs.pixel.data();
        const std::int64_t* weight = xs.weight.data();
        for (std::ptrdiff_t i = 0; i < dstW; ++i) {
            const int begin = xs.start[i], end = begin + xs.count[i];
            // Channels spelled out: kept in registers, the sums run several times faster.
            if constexpr (C == 3) {
                HAcc b = 0, g = 0, r = 0;
                for (int k = begin; k < end; ++k) {
                    const T* px = s + static_cast<std::ptrdiff_t>(pixel[k]) * 3;
                    const auto w = static_cast<HAcc>(weight[k]);
                    b += w * px[0];
                    g += w * px[1];
                    r += w * px[2];
                }
                out[3 * i] = b;
                out[3 * i + 1] = g;
                out[3 * i + 2] = r;
            } else {
                HAcc v = 0;
                for (int k = begin; k < end; ++k) v += static_cast<HAcc>(weight[k]) * s[pixel[k]];
                out[i] = v;
            }
        }
        return out;
    };

    std::vector<std::int64_t> acc(rowLen);
    const bool report = Progress.Active();
    for (int y = 0; y < dstH; ++y) {
        if (Progress.Cancelled()) return;
        const int begin = ys.start[y], end = begin + ys.count[y];
        int lowest = srcH;
        for (int k = begin; k < end; ++k) lowest = std::min(lowest, ys.pixel[k]);
        std::fill(acc.begin(), acc.end(), 0);
        for (int k = begin; k < end; ++k) {
            const HAcc* h = horizontalSums(ys.pixel[k], lowest);
            const std::int64_t w = ys.weight[k];
            for (std::size_t x = 0; x < rowLen; ++x) acc[x] += w * h[x];
        }
        T* d = reinterpret_cast<T*>(Dst.ScanLine(y));
        for (std::size_t x = 0; x < rowLen; ++x)
            d[x] = static_cast<T>(
                std::clamp<std::int64_t>(RoundDivEven(acc[x], den, invDen), 0, maxValue));
        if (report) Progress.Report(static_cast<int>(static_cast<double>(y + 1) / dstH * 100));
    }
}

template <typename T, int C>
void Area(const TImgBitmap& Src, TImgBitmap& Dst, bool bicubic, const TProgressSink& Progress,
          std::int64_t maxValue) {
    TAreaAxis xs, ys;
    BuildAxis(xs, Src.Width(), Dst.Width(), bicubic);
    BuildAxis(ys, Src.Height(), Dst.Height(), bicubic);
    // A horizontal sum is at most maxValue times the absolute weights of one output.
    std::int64_t maxWeights = 0;
    for (std::size_t i = 0; i < xs.start.size(); ++i) {
        std::int64_t sum = 0;
        for (int k = xs.start[i]; k < xs.start[i] + xs.count[i]; ++k) sum += std::abs(xs.weight[k]);
        maxWeights = std::max(maxWeights, sum);
    }
    if (maxWeights * maxValue < (std::int64_t{1} << 31))
        Area<T, C, std::int32_t>(Src, Dst, xs, ys, Progress, maxValue);
    else
        Area<T, C, std::int64_t>(Src, Dst, xs, ys, Progress, maxValue);
}

}  // namespace

void AreaResample(const TImgBitmap& Src, TImgBitmap& Dst, bool Bicubic,
                  const TProgressSink& Progress) {
    switch (Src.PixelFormat()) {
        case TPixelFormat::pf8g:
            Area<std::uint8_t, 1>(Src, Dst, Bicubic, Progress, 255);
            break;
        case TPixelFormat::pf16g:
            Area<std::uint16_t, 1>(Src, Dst, Bicubic, Progress, 65535);
            break;
        case TPixelFormat::pf48RGB:
            Area<std::uint16_t, 3>(Src, Dst, Bicubic, Progress, 65535);
            break;
        default:
            Area<std::uint8_t, 3>(Src, Dst, Bicubic, Progress, 255);
            break;
    }
}

}  // namespace kv::resample
