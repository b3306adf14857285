// The two-pass kernel resampler: integer weights in 1/256, a horizontal pass into a work bitmap
// (split over worker threads for large images) and a vertical pass on the calling thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>

#include "global_settings.h"
#include "resample_internal.h"

namespace kv::resample {

namespace {

using enum TResampleFilter;

// The first six functions are even; rfNearest and rfLinear use the signed value.

double FilterTriangle(double x) {
    // Falls linearly from 1 at the centre to 0 at distance 1; when shrinking, BuildContributors
    // calls it on d * scale, stretching the same shape over 1 / scale source pixels.
    x = std::fabs(x);
    return x < 1 ? 1 - x : 0;
}

// Cubic that is 1 at 0 and 0 at 1 with zero slope at both ends; x = 0.5 gives 0.5.
double FilterHermite(double x) {
    x = std::fabs(x);
    return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

// Piecewise quadratic over 1.5 pixels: 0.75 at the centre, 0.5 at 0.5 from either branch, 0.125 at
// 1.
double FilterBell(double x) {
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0;
}

double FilterBSpline(double x) {
    x = std::fabs(x);
    if (x < 1) return x * x * x / 2 - x * x + 2.0 / 3.0;
    if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
    return 0;
}

// The t == 0 case returns the limit 1 instead of dividing 0 by 0.
double Sinc(double t) {
    if (t == 0) return 1;
    const double a = std::numbers::pi * t;
    return std::sin(a) / a;
}

// Negative between 1 and 2, so weighted sums can fall below 0 or pass the maximum; ClampSample
// cuts them back.
double FilterLanczos3(double x) {
    x = std::fabs(x);
    return x < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

double FilterMitchell(double x) {
    x = std::fabs(x);
    if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3.0) / 6;
    if (x < 2) return (-7.0 / 3.0 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3.0) / 6;
    return 0;
}

// Open at -0.5 and closed at 0.5: for a centre of 2.5, source 2 (d = 0.5) gets 1 and source 3 (d =
// -0.5) gets 0, so a tie takes only the lower index.
double FilterNearest(double x) { return (x > -0.5 && x <= 0.5) ? 1 : 0; }

double FilterLinear(double x) {
    if (x >= -1 && x < 0) return 1 + x;
    if (x >= 0 && x < 1) return 1 - x;
    return 0;
}

// Ordered as TResampleFilter from rfTriangle to rfLinear, because KernelOf indexes this table by
// ordinal minus rfTriangle.
constexpr TKernel kKernels[] = {
    {FilterTriangle, 1.0}, {FilterHermite, 1.0},  {FilterBell, 1.5},    {FilterBSpline, 2.0},
    {FilterLanczos3, 3.0}, {FilterMitchell, 2.0}, {FilterNearest, 1.0}, {FilterLinear, 1.0},
};

// Round half to even (the default floating-point rounding mode).
std::int32_t RoundEven(double v) { return static_cast<std::int32_t>(std::nearbyint(v)); }

// Mirrors an out-of-range index: at the low end without repeating the edge (-1 gives 1, -2 gives
// 2), at the high end repeating it (5 gives 4, 6 gives 3 for len = 5); anything still outside,
// such as 12 giving -3, is clamped to 0.
std::int32_t ReflectClamp(std::int64_t j, int len) {
    if (j < 0) j = -j;
    if (j >= len) j = 2 * static_cast<std::int64_t>(len) - 1 - j;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(j, 0, len - 1));
}

template <typename T>
T ClampSample(std::int32_t v, std::int32_t maxValue) {
    return static_cast<T>(std::clamp(v, 0, maxValue));
}

// ---- portable row loops on any sample type and channel count ----

template <typename T, int C>
void HorizRowScalar(const T* src, T* dst, const TCListList& contrib, std::int32_t maxValue) {
    // Per output pixel and channel: sum of weight x sample over its contributor list, divided by
    // the list's weight sum with truncation toward zero, then clamped.
    const auto dstW = static_cast<std::ptrdiff_t>(contrib.lists.size());
    for (std::ptrdiff_t i = 0; i < dstW; ++i) {
        const TCList& list = contrib.lists[i];
        std::int32_t sum[C] = {};
        for (int k = 0; k < list.n; ++k) {
            const T* px = src + static_cast<std::ptrdiff_t>(list.p[k].pixel) * C;
            const std::int32_t w = list.p[k].weight;
            for (int c = 0; c < C; ++c) sum[c] += w * px[c];
        }
        const std::int32_t ws = contrib.weightSums[i];
        for (int c = 0; c < C; ++c) dst[i * C + c] = ClampSample<T>(sum[c] / ws, maxValue);
    }
}

// acc is reassigned to len zeros on each call, so one buffer can serve every output row.
template <typename T>
void VertRowScalar(const T* const* rows, const std::int32_t* weights, int count,
                   std::int32_t weightSum, T* dst, std::ptrdiff_t len, std::int32_t maxValue,
                   std::vector<std::int32_t>& acc) {
    acc.assign(static_cast<std::size_t>(len), 0);
    std::int32_t* a = acc.data();
    for (int k = 0; k < count; ++k) {
        const T* row = rows[k];
        const std::int32_t w = weights[k];
        for (std::ptrdiff_t x = 0; x < len; ++x) a[x] += w * row[x];
    }
    for (std::ptrdiff_t x = 0; x < len; ++x) dst[x] = ClampSample<T>(a[x] / weightSum, maxValue);
}

// ---- the horizontal pass and its workers ----

struct TResampleHorizSharedFields {
    // Number of bands; also multiplies the first band's row number into an overall progress
    // figure.
    int ThreadsCount = 1;
    int DstWidth = 0;
    const TCListList* contrib = nullptr;
    const THorizPlan24* plan = nullptr;  // null: portable row loop
    const TImgBitmap* Src = nullptr;
    TWorkBitmap* Work = nullptr;
    double per1 = 0;
    const TProgressSink* OnProgress = nullptr;
};

// One band of the horizontal pass: source rows startY .. startY + rowCount - 1 go through the
// contributor lists into the same rows of Work; the bands from RunHorizontalPass never overlap, so
// workers write disjoint rows.
class TResampleHorizThread {
  public:
    TResampleHorizThread(const TResampleHorizSharedFields& Shared, int StartY, int RowCount,
                         int ThreadIndex)
        : fShared(Shared), startY(StartY), rowCount(RowCount), threadIndex(ThreadIndex) {}

    void Execute() {
        const TResampleHorizSharedFields& s = fShared;
        // Only the first band reports: the bands advance together, so its rows stand for all.
        const bool reports = threadIndex == 0 && s.OnProgress->Active();
        TDedupReporter reporter(*s.OnProgress);
        const int end = startY + rowCount;
        // With a plan, rows go to the AVX2 loop in groups of eight and the last group may be
        // short: a band of 20 rows runs 8, 8 and 4.
        const int step = s.plan ? kHorizRows : 1;
        std::vector<std::int32_t> scratch;
        for (int row = startY; row < end; row += step) {
            // Checked once per group, so a cancelled band stops within kHorizRows rows and leaves
            // the rest of Work unwritten.
            if (s.OnProgress->Cancelled()) return;
            if (s.plan) {
                const int count = std::min(kHorizRows, end - row);
                const std::uint8_t* src[kHorizRows];
                std::uint8_t* dst[kHorizRows];
                for (int r = 0; r < count; ++r) {
                    src[r] = s.Src->ScanLine(row + r);
                    dst[r] = s.Work->ScanLine(row + r);
                }
                HorizRows24Avx2(src, dst, count, *s.contrib, *s.plan, scratch);
            } else {
                HorizRow24Portable(s.Src->ScanLine(row), s.Work->ScanLine(row), *s.contrib);
            }
            // With 4 bands and per1 0.25, row 10 of the first band reports (10 x 4 + 1) x 0.25 =
            // 10 percent.
            if (reports)
                for (int r = row; r < std::min(row + step, end); ++r)
                    reporter.Report(
                        static_cast<int>((static_cast<double>(r) * s.ThreadsCount + 1) * s.per1));
        }
    }

  private:
    TResampleHorizSharedFields fShared;
    int startY;
    int rowCount;
    int threadIndex;
};

// Returns after every band has ended, then rethrows the first stored exception in band order.
void RunHorizontalPass(const TResampleHorizSharedFields& shared, int srcH) {
    const int n = shared.ThreadsCount;
    const int band = srcH / n;
    std::vector<TResampleHorizThread> workers;
    workers.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int start = i * band;
        // The last band takes the remainder: srcH 10 and n 4 give band 2 and rows 0-1, 2-3, 4-5
        // and 6-9.
        const int rows = i == n - 1 ? srcH - start : band;
        workers.emplace_back(shared, start, rows, i);
    }
    if (n == 1) {
        workers[0].Execute();
        return;
    }
    // A progress handler may throw on the first band's thread; the exception is carried over
    // to the caller once every thread has ended.
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
    // Exceptions are caught into each band's own slot, since one leaving a std::thread function
    // would call std::terminate.
    auto run = [&workers, &errors](std::size_t i) {
        try {
            workers[i].Execute();
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n));
    std::vector<std::size_t> notStarted;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            // No thread to be had: the band still has to be done, so do it here.
            notStarted.push_back(i);
        }
    }
    for (std::size_t i : notStarted) run(i);
    // Every thread is joined before any rethrow; destroying a joinable std::thread would also
    // terminate.
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace

const TKernel* KernelOf(TResampleFilter Filter) {
    const auto ordinal = static_cast<int>(Filter);
    if (ordinal < static_cast<int>(rfTriangle) || ordinal > static_cast<int>(rfLinear))
        return nullptr;
    return &kKernels[ordinal - static_cast<int>(rfTriangle)];
}

void BuildContributors(TCListList& Out, int SrcLen, int DstLen, const TKernel& Kernel) {
    // Aligns the end samples: with more than one sample on both sides, SrcLen 5 to DstLen 9 gives
    // scale 2 and output 8 has centre 4, the last source sample. A length of 1 takes the plain
    // ratio, avoiding a division by zero.
    const double scale = (SrcLen == 1 || DstLen == 1)
                             ? static_cast<double>(DstLen) / SrcLen
                             : static_cast<double>(DstLen - 1) / (SrcLen - 1);
    const bool enlarging = scale >= 1;
    // Shrinking widens the window by 1 / scale; a triangle at scale 0.5 reaches 2 source pixels to
    // each side.
    const double width = enlarging ? Kernel.support : Kernel.support / scale;

    Out.lists.assign(static_cast<std::size_t>(DstLen), TCList{});
    Out.weightSums.assign(static_cast<std::size_t>(DstLen), 0);
    Out.first.assign(static_cast<std::size_t>(DstLen), 0);
    Out.last.assign(static_cast<std::size_t>(DstLen), -1);
    Out.entries.clear();
    // Room for Trunc(2 * width + 1) entries per list, unless that is absurd (a shrink of a
    // gigantic source); the lists then grow as needed.
    const double room = static_cast<double>(DstLen) * std::trunc(2 * width + 1);
    if (room < static_cast<double>(1 << 26)) Out.entries.reserve(static_cast<std::size_t>(room));
    std::vector<std::size_t> starts(static_cast<std::size_t>(DstLen));
    // Each output sample walks source indices floor(center - width) .. ceil(center + width) and
    // keeps the nonzero rounded weights.
    for (int i = 0; i < DstLen; ++i) {
        const double center = i / scale;
        const auto lo = static_cast<std::int64_t>(std::floor(center - width));
        const auto hi = static_cast<std::int64_t>(std::ceil(center + width));
        starts[i] = Out.entries.size();
        std::int32_t sum = 0;
        bool any = false;
        for (std::int64_t j = lo; j <= hi; ++j) {
            const double d = center - static_cast<double>(j);
            // Shrinking 9 samples to 5 (scale 0.5, triangle width 2): for centre 2, d = 1, 0, -1
            // give f(0.5) x 128 = 64, 128 and 64, d = 2 gives 0 and is skipped; the sum is 256.
            const std::int32_t weight = enlarging ? RoundEven(Kernel.f(d) * 256)
                                                  : RoundEven(Kernel.f(d * scale) * 256 * scale);
            if (weight == 0) continue;
            Out.entries.push_back({ReflectClamp(j, SrcLen), weight});
            sum += weight;
            // first and last keep the unreflected index, limited to -1 .. SrcLen, so a list
            // touching an edge shows a value outside 0 .. SrcLen - 1 while its entries hold
            // reflected pixels.
            if (!any) Out.first[i] = static_cast<std::int32_t>(std::max<std::int64_t>(j, -1));
            Out.last[i] = static_cast<std::int32_t>(std::min<std::int64_t>(j, SrcLen));
            any = true;
        }
        if (!any) {
            // Beyond a shrink of 512 every weight rounds to 0 and the sum would be 0: the output
            // would turn black. Take the pixel nearest to the centre instead.
            const std::int64_t j = std::llround(center);
            Out.entries.push_back({ReflectClamp(j, SrcLen), 256});
            sum = 256;
            Out.first[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(j, -1, SrcLen));
            Out.last[i] = Out.first[i];
        }
        // Positive and negative weights can cancel to 0; 256 is taken then so later divisions
        // never divide by zero.
        Out.weightSums[i] = sum == 0 ? 256 : sum;
    }
    // Pointers into entries are set only here, after the last push_back, because growth of entries
    // would have moved them.
    for (int i = 0; i < DstLen; ++i) {
        const std::size_t end = i + 1 < DstLen ? starts[i + 1] : Out.entries.size();
        Out.lists[i].n = static_cast<int>(end - starts[i]);
        Out.lists[i].p = Out.entries.data() + starts[i];
    }
}

// Any earlier block is released first, so a failed call leaves an empty bitmap. Width 100 at 3
// bytes gives 300 bytes, padded to 320.
bool TWorkBitmap::Allocate(int Width, int Height, int BytesPerPixel) {
    fBlock.reset();
    fMemory = nullptr;
    fRowlen = 0;
    if (Width <= 0 || Height <= 0) return false;
    // Rows padded to 64 bytes, plus one spare row so that 32-byte loads never leave the block.
    const std::int64_t rowlen = (static_cast<std::int64_t>(Width) * BytesPerPixel + 63) / 64 * 64;
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 2);
    // Checked before multiplying: rowlen x (Height + 1) must stay within half of the largest
    // ptrdiff_t.
    if (static_cast<std::uint64_t>(rowlen) > limit / (static_cast<std::uint64_t>(Height) + 1))
        return false;
    const auto size = static_cast<std::size_t>(rowlen) * (static_cast<std::size_t>(Height) + 1);
    fBlock = AllocatePixelBlock(size);
    if (!fBlock) return false;
    fMemory = fBlock.get();
    fRowlen = rowlen;
    return true;
}

void HorizRow24Portable(const std::uint8_t* Src, std::uint8_t* Dst, const TCListList& Contrib) {
    HorizRowScalar<std::uint8_t, 3>(Src, Dst, Contrib, 255);
}

void HorizRow8Portable(const std::uint8_t* Src, std::uint8_t* Dst, const TCListList& Contrib) {
    HorizRowScalar<std::uint8_t, 1>(Src, Dst, Contrib, 255);
}

void VertRow8Portable(const std::uint8_t* const* Rows, const std::int32_t* Weights, int Count,
                      std::int32_t WeightSum, std::uint8_t* Dst, std::ptrdiff_t Len,
                      std::vector<std::int32_t>& Scratch) {
    VertRowScalar<std::uint8_t>(Rows, Weights, Count, WeightSum, Dst, Len, 255, Scratch);
}

// Columns go from srcW to dstW into a work bitmap of dstW x srcH, possibly on several threads,
// then rows from srcH to dstH into Dst on this thread; the AVX2 plan and loops are used only if
// ActiveSimdLevel reports AVX2 at entry.
void KernelResample24(const TImgBitmap& Src, TImgBitmap& Dst, const TKernel& Kernel,
                      const TProgressSink& Progress, int ThreadsCount) {
    const int srcW = Src.Width(), srcH = Src.Height();
    const int dstW = Dst.Width(), dstH = Dst.Height();
    const bool avx2 = ActiveSimdLevel() == TSimdLevel::Avx2;

    TCListList contrib;
    BuildContributors(contrib, srcW, dstW, Kernel);
    THorizPlan24 plan;
    if (avx2) BuildHorizPlan24(plan, contrib, srcW);

    TWorkBitmap work;
    if (!work.Allocate(dstW, srcH, 3)) throw std::bad_alloc();

    TResampleHorizSharedFields shared;
    // More threads than rows leave the first bands empty (each gets SrcH div n rows); harmless.
    shared.ThreadsCount = std::max(ThreadsCount, 1);
    shared.DstWidth = dstW;
    shared.contrib = &contrib;
    shared.plan = avx2 ? &plan : nullptr;
    shared.Src = &Src;
    shared.Work = &work;
    shared.per1 = 100.0 / (srcH + dstH + 0.5);
    shared.OnProgress = &Progress;
    RunHorizontalPass(shared, srcH);

    TCListList rowContrib;
    BuildContributors(rowContrib, srcH, dstH, Kernel);
    std::vector<const std::uint8_t*> rows;
    std::vector<std::int32_t> weights;
    std::vector<std::int32_t> scratch;
    TDedupReporter reporter(Progress);
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(dstW) * 3;
    for (int y = 0; y < dstH; ++y) {
        // A cancel during the horizontal pass is seen here before the first output row, so the
        // vertical pass does not read a partly written work bitmap.
        if (Progress.Cancelled()) return;
        const TCList& list = rowContrib.lists[y];
        rows.resize(static_cast<std::size_t>(list.n));
        weights.resize(static_cast<std::size_t>(list.n));
        for (int k = 0; k < list.n; ++k) {
            rows[k] = work.ScanLine(list.p[k].pixel);
            weights[k] = list.p[k].weight;
        }
        if (avx2)
            VertRow8Avx2(rows.data(), weights.data(), list.n, rowContrib.weightSums[y],
                         Dst.ScanLine(y), len);
        else
            VertRow8Portable(rows.data(), weights.data(), list.n, rowContrib.weightSums[y],
                             Dst.ScanLine(y), len, scratch);
        // Continues the horizontal pass's scale: output row y counts as row srcH + y + 1 of srcH +
        // dstH.
        reporter.Report(static_cast<int>((static_cast<double>(srcH) + y + 1) * shared.per1));
    }
}

// Same two passes on one channel, without threads, progress or cancellation: 16-bit samples use
// the scalar loops in both passes, 8-bit samples the AVX2 vertical loop when available. Row length
// is dstW because a pixel is one sample.
void KernelResampleGray(const TImgBitmap& Src, TImgBitmap& Dst, const TKernel& Kernel) {
    const int srcH = Src.Height();
    const int dstW = Dst.Width(), dstH = Dst.Height();
    const bool wide = Src.PixelFormat() == TPixelFormat::pf16g;
    const int bytes = wide ? 2 : 1;

    TCListList contrib;
    BuildContributors(contrib, Src.Width(), dstW, Kernel);
    TWorkBitmap work;
    if (!work.Allocate(dstW, srcH, bytes)) throw std::bad_alloc();
    for (int y = 0; y < srcH; ++y) {
        if (wide)
            HorizRowScalar<std::uint16_t, 1>(
                reinterpret_cast<const std::uint16_t*>(Src.ScanLine(y)),
                reinterpret_cast<std::uint16_t*>(work.ScanLine(y)), contrib, 65535);
        else
            HorizRow8Portable(Src.ScanLine(y), work.ScanLine(y), contrib);
    }

    TCListList rowContrib;
    BuildContributors(rowContrib, srcH, dstH, Kernel);
    const bool avx2 = ActiveSimdLevel() == TSimdLevel::Avx2;
    std::vector<const std::uint8_t*> rows;
    std::vector<const std::uint16_t*> wideRows;
    std::vector<std::int32_t> weights;
    std::vector<std::int32_t> acc;
    for (int y = 0; y < dstH; ++y) {
        const TCList& list = rowContrib.lists[y];
        rows.resize(static_cast<std::size_t>(list.n));
        wideRows.resize(static_cast<std::size_t>(list.n));
        weights.resize(static_cast<std::size_t>(list.n));
        for (int k = 0; k < list.n; ++k) {
            rows[k] = work.ScanLine(list.p[k].pixel);
            wideRows[k] = reinterpret_cast<const std::uint16_t*>(rows[k]);
            weights[k] = list.p[k].weight;
        }
        const std::int32_t ws = rowContrib.weightSums[y];
        if (wide) {
            VertRowScalar<std::uint16_t>(wideRows.data(), weights.data(), list.n, ws,
                                         reinterpret_cast<std::uint16_t*>(Dst.ScanLine(y)), dstW,
                                         65535, acc);
        } else if (avx2) {
            VertRow8Avx2(rows.data(), weights.data(), list.n, ws, Dst.ScanLine(y), dstW);
        } else {
            VertRowScalar<std::uint8_t>(rows.data(), weights.data(), list.n, ws, Dst.ScanLine(y),
                                        dstW, 255, acc);
        }
    }
}

}  // namespace kv::resample
