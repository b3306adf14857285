// The fast linear resampler: linear interpolation when enlarging, plain integer means of the
// covered samples when shrinking, one axis after the other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "resample_internal.h"

namespace kv::resample {

namespace {

int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Exact floor(s / d) for 0 <= s <= maxSum, by multiplication when maxSum * d < 2^32: with
// m = ceil(2^32 / d) the error of s * m / 2^32 stays below 1 / d, too little to reach the next
// integer. Other cases divide.
class TDivider {
  public:
    TDivider(std::int64_t d, std::int64_t maxSum)
        : fD(d),
          fM(((std::uint64_t{1} << 32) + static_cast<std::uint64_t>(d) - 1) /
             static_cast<std::uint64_t>(d)),
          fFast(maxSum >= 0 && static_cast<std::uint64_t>(maxSum) * static_cast<std::uint64_t>(d) <
                                   (std::uint64_t{1} << 32)) {}
    bool Fast() const { return fFast; }
    std::int64_t Divide(std::int64_t s) const {
        return fFast ? static_cast<std::int64_t>((static_cast<std::uint64_t>(s) * fM) >> 32)
                     : s / fD;
    }

  private:
    std::int64_t fD;
    std::uint64_t fM;
    bool fFast;
};

template <typename T, int C>
class TFastLinear {
  public:
    TFastLinear(const TImgBitmap& Src, TImgBitmap& Dst, const TProgressSink& Progress, int MaxValue)
        : fSrc(Src), fDst(Dst), fProgress(Progress), fMax(MaxValue) {}

    void Run() {
        const int srcW = fSrc.Width(), srcH = fSrc.Height();
        const int dstW = fDst.Width(), dstH = fDst.Height();
        if (srcW == dstW && srcH == dstH) {
            const auto len = static_cast<std::size_t>(std::min(fSrc.Rowlen(), fDst.Rowlen()));
            for (int y = 0; y < dstH; ++y) std::memcpy(fDst.ScanLine(y), fSrc.ScanLine(y), len);
            return;
        }
        fXScale = static_cast<double>(dstW) / srcW;
        fYScale = static_cast<double>(dstH) / srcH;
        fPer1 = 100.0 / (srcH + dstH + 0.5);
        PlanColumns();
        fRowInts = static_cast<std::size_t>(dstW) * C;
        if (fYScale > 1) {
            RunEnlargingRows();
            return;
        }
        // Sums of up to n rows of values within -max / 2 .. 3 max / 2 fit 32 bits in practice;
        // 64 bits only for extreme shrinks of 16-bit images.
        const std::int64_t n = static_cast<std::int64_t>(srcH) / dstH + 2;
        if (2 * static_cast<std::int64_t>(fMax) * n < (std::int64_t{1} << 31))
            RunShrinkingRows<std::int32_t>();
        else
            RunShrinkingRows<std::int64_t>();
    }

  private:
    void PlanColumns() {
        const int srcW = fSrc.Width(), dstW = fDst.Width();
        fStart.resize(static_cast<std::size_t>(dstW));
        fFrac.resize(static_cast<std::size_t>(dstW));
        fCount.resize(static_cast<std::size_t>(dstW));
        fDivs.clear();
        fDivs.reserve(static_cast<std::size_t>(dstW));
        for (int i = 0; i < dstW; ++i) {
            const double pos = i / fXScale;
            fStart[i] = std::min(RoundEven(pos), srcW - 1);
            fFrac[i] = pos - fStart[i];
            const int end = RoundEven(std::min(i + 1, dstW - 1) / fXScale + 1e-10);
            // The end never passes the last pixel when shrinking; the limit only guards the reads.
            const int count = std::max(std::min(end, srcW - 1) - fStart[i] + 1, 1);
            fCount[i] = count;
            fDivs.emplace_back(count, static_cast<std::int64_t>(fMax) * count);
        }
    }

    // One source row across: interpolated when enlarging (values may overshoot 0..max, the
    // vertical pass clamps), else the integer mean of the covered pixels.
    void HorizontalRow(int y, int* d) const {
        const int srcW = fSrc.Width(), dstW = fDst.Width();
        const T* s = reinterpret_cast<const T*>(fSrc.ScanLine(y));
        if (fXScale > 1) {
            for (std::ptrdiff_t i = 0; i < dstW; ++i) {
                const T* p0 = s + static_cast<std::ptrdiff_t>(fStart[i]) * C;
                const T* p1 =
                    s + static_cast<std::ptrdiff_t>(std::min(fStart[i] + 1, srcW - 1)) * C;
                for (int c = 0; c < C; ++c)
                    d[i * C + c] = RoundEven(p0[c] + fFrac[i] * (p1[c] - p0[c]));
            }
            return;
        }
        for (std::ptrdiff_t i = 0; i < dstW; ++i) {
            const T* p = s + static_cast<std::ptrdiff_t>(fStart[i]) * C;
            const TDivider& div = fDivs[i];
            // 64-bit sums: a very wide row shrunk to a few pixels would overflow 32 bits.
            std::int64_t sum[C] = {};
            const int n = fCount[i];
            for (std::ptrdiff_t k = 0; k < n; ++k)
                for (int c = 0; c < C; ++c) sum[c] += p[k * C + c];
            for (int c = 0; c < C; ++c) d[i * C + c] = static_cast<int>(div.Divide(sum[c]));
        }
    }

    void ReportHorizontal(int y) const {
        if (fProgress.Active()) fProgress.Report(static_cast<int>(fPer1 * y));
    }
    void ReportVertical(int y) const {
        if (fProgress.Active()) fProgress.Report(static_cast<int>(fPer1 * (fSrc.Height() + y)));
    }

    // Enlarging rows: every output row mixes two horizontal rows, so all of them are kept.
    void RunEnlargingRows() {
        const int srcH = fSrc.Height(), dstH = fDst.Height();
        std::vector<int> h(fRowInts * static_cast<std::size_t>(srcH));
        for (int y = 0; y < srcH; ++y) {
            HorizontalRow(y, h.data() + fRowInts * static_cast<std::size_t>(y));
            ReportHorizontal(y);
        }
        for (int y = 0; y < dstH; ++y) {
            T* d = reinterpret_cast<T*>(fDst.ScanLine(y));
            const double pos = y / fYScale;
            const int l = static_cast<int>(pos);
            const double f = pos - l;
            const int* a = h.data() + fRowInts * static_cast<std::size_t>(l);
            const int* b =
                h.data() + fRowInts * static_cast<std::size_t>(std::min(l + 1, srcH - 1));
            for (std::size_t x = 0; x < fRowInts; ++x)
                d[x] = static_cast<T>(std::clamp(RoundEven(a[x] + f * (b[x] - a[x])), 0, fMax));
            ReportVertical(y);
        }
    }

    // Shrinking rows: output row y is the mean of the horizontal rows r0(y) .. r1(y). Each
    // horizontal row is added to the sums of the output rows that take it as it is made, so only
    // the sums are kept; the vertical pass then divides.
    template <typename Acc>
    void RunShrinkingRows() {
        const int srcH = fSrc.Height(), dstH = fDst.Height();
        std::vector<int> r0(static_cast<std::size_t>(dstH)), r1(static_cast<std::size_t>(dstH));
        for (int y = 0; y < dstH; ++y) {
            r0[y] = std::min(RoundEven(y / fYScale), srcH - 1);
            r1[y] =
                std::max(std::min(RoundEven(std::min(y + 1, dstH - 1) / fYScale), srcH - 1), r0[y]);
        }
        std::vector<Acc> sums(fRowInts * static_cast<std::size_t>(dstH), 0);
        std::vector<int> row(fRowInts);
        int first = 0;  // first output row whose range may still contain the current row
        for (int j = 0; j < srcH; ++j) {
            HorizontalRow(j, row.data());
            while (first < dstH && r1[first] < j) ++first;
            for (int y = first; y < dstH && r0[y] <= j; ++y) {
                Acc* s = sums.data() + fRowInts * static_cast<std::size_t>(y);
                for (std::size_t x = 0; x < fRowInts; ++x) s[x] += row[x];
            }
            ReportHorizontal(j);
        }
        const bool nonNegative = fXScale <= 1;  // means of samples; interpolation may undershoot
        for (int y = 0; y < dstH; ++y) {
            const int n = r1[y] - r0[y] + 1;
            const TDivider div(n, nonNegative ? static_cast<std::int64_t>(fMax) * n : -1);
            const Acc* s = sums.data() + fRowInts * static_cast<std::size_t>(y);
            T* d = reinterpret_cast<T*>(fDst.ScanLine(y));
            for (std::size_t x = 0; x < fRowInts; ++x)
                d[x] = static_cast<T>(std::clamp<std::int64_t>(div.Divide(s[x]), 0, fMax));
            ReportVertical(y);
        }
    }

    const TImgBitmap& fSrc;
    TImgBitmap& fDst;
    const TProgressSink& fProgress;
    int fMax;
    double fXScale = 1, fYScale = 1, fPer1 = 0;
    std::size_t fRowInts = 0;
    std::vector<int> fStart;
    std::vector<double> fFrac;
    std::vector<int> fCount;
    std::vector<TDivider> fDivs;
};

}  // namespace

void FastLinearResample(const TImgBitmap& Src, TImgBitmap& Dst, const TProgressSink& Progress) {
    switch (Src.PixelFormat()) {
        case TPixelFormat::pf8g:
            TFastLinear<std::uint8_t, 1>(Src, Dst, TProgressSink{}, 255).Run();
            break;
        case TPixelFormat::pf16g:
            TFastLinear<std::uint16_t, 1>(Src, Dst, TProgressSink{}, 65535).Run();
            break;
        default:
            TFastLinear<std::uint8_t, 3>(Src, Dst, Progress, 255).Run();
            break;
    }
}

}  // namespace kv::resample
