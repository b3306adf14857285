// The fast linear resampler: linear interpolation when enlarging, plain integer means of the
// covered samples when shrinking, one axis after the other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "resample_internal.h"

namespace kv::resample {

namespace {

// Rounds half to even under the default rounding mode, so 2.5 gives 2 and 3.5 gives 4; the column
// and row tables below depend on that tie rule.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Resamples Src into Dst through an integer buffer h of dstW x srcH samples: each source row is
// first widened or narrowed to dstW, then rows of h are interpolated or averaged to dstH and
// clamped to 0..maxValue. T is the sample type, C the channels per pixel.
template <typename T, int C>
void FastLinear(const TImgBitmap& Src, TImgBitmap& Dst, const TProgressSink& Progress,
                int maxValue) {
    const int srcW = Src.Width(), srcH = Src.Height();
    const int dstW = Dst.Width(), dstH = Dst.Height();
    // Equal sizes copy each row as is; copying the shorter row length keeps differing row padding
    // from overrunning either bitmap.
    if (srcW == dstW && srcH == dstH) {
        const auto len = static_cast<std::size_t>(std::min(Src.Rowlen(), Dst.Rowlen()));
        for (int y = 0; y < dstH; ++y) std::memcpy(Dst.ScanLine(y), Src.ScanLine(y), len);
        return;
    }
    const double xscale = static_cast<double>(dstW) / srcW;
    const double yscale = static_cast<double>(dstH) / srcH;
    // Progress counts the srcH rows of the first pass and the dstH rows of the second; the extra
    // half keeps the last report below 100, e.g. srcH = dstH = 100 gives per1 about 0.499 and a
    // final report of 99.
    const double per1 = 100.0 / (srcH + dstH + 0.5);
    const bool report = Progress.Active();

    std::vector<int> start(static_cast<std::size_t>(dstW)), count(static_cast<std::size_t>(dstW));
    std::vector<double> frac(static_cast<std::size_t>(dstW));
    // start is the rounded source position, so frac lies in -0.5..0.5; count is how many source
    // columns a shrink averages. For srcW 10 to dstW 4 (xscale 0.4), column 1 has pos 2.5, start 2
    // and end 5, so count 4; column 3 has start 8 and, its end using its own index, count 1.
    for (int i = 0; i < dstW; ++i) {
        const double pos = i / xscale;
        start[i] = std::min(RoundEven(pos), srcW - 1);
        frac[i] = pos - start[i];
        const int end = RoundEven(std::min(i + 1, dstW - 1) / xscale + 1e-10);
        // The end never passes the last pixel when shrinking; the limit only guards the reads.
        count[i] = std::max(std::min(end, srcW - 1) - start[i] + 1, 1);
    }

    // Horizontal pass into integers: enlarging may overshoot 0..max, the vertical pass clamps.
    const auto rowInts = static_cast<std::size_t>(dstW) * C;
    std::vector<int> h(rowInts * static_cast<std::size_t>(srcH));
    for (int y = 0; y < srcH; ++y) {
        const T* s = reinterpret_cast<const T*>(Src.ScanLine(y));
        int* d = h.data() + rowInts * static_cast<std::size_t>(y);
        if (xscale > 1) {
            for (int i = 0; i < dstW; ++i) {
                const T* p0 = s + static_cast<std::ptrdiff_t>(start[i]) * C;
                // The right neighbour is limited to the last column, so the final output columns
                // never read past the row.
                const T* p1 = s + static_cast<std::ptrdiff_t>(std::min(start[i] + 1, srcW - 1)) * C;
                for (int c = 0; c < C; ++c)
                    d[i * C + c] = RoundEven(p0[c] + frac[i] * (p1[c] - p0[c]));
            }
        } else {
            for (int i = 0; i < dstW; ++i) {
                const T* p = s + static_cast<std::ptrdiff_t>(start[i]) * C;
                // 64-bit sums: a very wide row shrunk to a few pixels would overflow 32 bits.
                std::int64_t sum[C] = {};
                for (int k = 0; k < count[i]; ++k)
                    for (int c = 0; c < C; ++c) sum[c] += p[k * C + c];
                // Integer division truncates the mean: samples 10, 11, 11, 11 give 10.
                for (int c = 0; c < C; ++c) d[i * C + c] = static_cast<int>(sum[c] / count[i]);
            }
        }
        if (report) Progress.Report(static_cast<int>(per1 * y));
    }

    std::vector<std::int64_t> acc(rowInts);
    for (int y = 0; y < dstH; ++y) {
        T* d = reinterpret_cast<T*>(Dst.ScanLine(y));
        if (yscale > 1) {
            const double pos = y / yscale;
            // Truncation puts l on the row at or above the position and f in 0..1, so each output
            // row lies between rows l and l + 1 of h.
            const int l = static_cast<int>(pos);
            const double f = pos - l;
            const int* a = h.data() + rowInts * static_cast<std::size_t>(l);
            const int* b = h.data() + rowInts * static_cast<std::size_t>(std::min(l + 1, srcH - 1));
            for (std::size_t x = 0; x < rowInts; ++x)
                d[x] = static_cast<T>(std::clamp(RoundEven(a[x] + f * (b[x] - a[x])), 0, maxValue));
        } else {
            // Shrinking averages rows r0 .. r1 of h; n stays at least 1 even when rounding puts r1
            // below r0.
            const int r0 = std::min(RoundEven(y / yscale), srcH - 1);
            const int r1 = std::min(RoundEven(std::min(y + 1, dstH - 1) / yscale), srcH - 1);
            const int n = std::max(r1 - r0 + 1, 1);
            const int* first = h.data() + rowInts * static_cast<std::size_t>(r0);
            std::copy_n(first, rowInts, acc.data());
            for (int r = r0 + 1; r < r0 + n; ++r) {
                const int* a = h.data() + rowInts * static_cast<std::size_t>(r);
                for (std::size_t x = 0; x < rowInts; ++x) acc[x] += a[x];
            }
            for (std::size_t x = 0; x < rowInts; ++x)
                d[x] = static_cast<T>(std::clamp<std::int64_t>(acc[x] / n, 0, maxValue));
        }
        if (report) Progress.Report(static_cast<int>(per1 * (srcH + y)));
    }
}

}  // namespace

// Gray formats get an empty sink, so only the default case reports progress; any other format is
// taken as three 8-bit channels.
void FastLinearResample(const TImgBitmap& Src, TImgBitmap& Dst, const TProgressSink& Progress) {
    switch (Src.PixelFormat()) {
        case TPixelFormat::pf8g:
            FastLinear<std::uint8_t, 1>(Src, Dst, TProgressSink{}, 255);
            break;
        case TPixelFormat::pf16g:
            FastLinear<std::uint16_t, 1>(Src, Dst, TProgressSink{}, 65535);
            break;
        default:
            FastLinear<std::uint8_t, 3>(Src, Dst, Progress, 255);
            break;
    }
}

}  // namespace kv::resample
