/*
 * Resampling picks a path by filter and pixel format. ResampleBitmap wraps ResampleWithAlpha,
 * which copies equal sizes as they are, maps platform filters to local ones, and runs Dispatch on
 * the colour pixels and then on the alpha channel. Dispatch sends stretching, 1-bit, single-pixel,
 * area, gray and 24-bit cases to the resample routines, converting other formats to pf24RGB first.
 * Running out of memory ends as an empty target. TImageProc binds this to a view's bitmap: it
 * sizes the target with ComputeTargetSize, signals the end of work, and counts distinct colours
 * with a bitset.
 */
#include "image_proc.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "global_settings.h"
#include "resample_internal.h"

namespace kv {

namespace {

using enum TPixelFormat;
using enum TResampleFilter;
using resample::TProgressSink;

constexpr const char* kNoBitmap = "Active layer does not contain bitmap";

// std::nearbyint uses the current rounding mode, which by default rounds ties to even: 2.5 becomes
// 2 and 3.5 becomes 4.
std::int64_t RoundEven64(double v) { return static_cast<std::int64_t>(std::nearbyint(v)); }

// Every computed side is at least 1 and at most INT_MAX, so a derived side of 0 becomes 1.
int ClampToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 1, INT_MAX)); }

// True for filters that have a kernel and for rfFastLinear, the filters that the gray path in
// Dispatch handles directly.
bool IsKernelOrFastLinear(TResampleFilter f) {
    return resample::KernelOf(f) != nullptr || f == rfFastLinear;
}

// There is no platform scaler here; the nearest of our own filters stands in for each.
TResampleFilter WithoutPlatformScaler(TResampleFilter f) {
    switch (f) {
        case rfWICNearestNeighbor:
            return rfNone;
        case rfWICLinear:
            return rfLinear;
        case rfWICCubic:
            return rfMitchell;
        case rfWICFant:
            return rfBilinear;
        default:
            return f;
    }
}

// Makes sure Target has the given format; false when it cannot be had.
bool EnsureFormat(TImgBitmap& Target, TPixelFormat Format) {
    // Keeps Target's size and changes only its format; returns false when Allocate fails or leaves
    // the bitmap empty, and callers then leave Target alone.
    if (Target.PixelFormat() == Format) return true;
    return Target.Allocate(Target.Width(), Target.Height(), Format) && !Target.IsEmpty();
}

void FillWithPixel(const TImgBitmap& Source, TImgBitmap& Target) {
    // Copies the single source pixel across row 0 and then copies row 0 into every other row. A
    // pf8p source also needs its palette so that the index keeps its colour. Dispatch calls this
    // only after pf1g has been routed away, so BitCount is a whole number of bytes.
    const auto bytes = static_cast<std::size_t>(Source.BitCount() / 8);
    const std::uint8_t* px = Source.ScanLine(0);
    std::uint8_t* row0 = Target.ScanLine(0);
    for (int x = 0; x < Target.Width(); ++x) std::memcpy(row0 + x * bytes, px, bytes);
    const auto len = static_cast<std::size_t>(Target.Width()) * bytes;
    for (int y = 1; y < Target.Height(); ++y) std::memcpy(Target.ScanLine(y), row0, len);
    if (Source.PixelFormat() == pf8p) Target.Palette() = Source.Palette();
}

// pf1g to 0/255 levels in a pf8g bitmap of the same size.
void BitsToLevels(const TImgBitmap& Source, TImgBitmap& Gray) {
    if (!Gray.Allocate(Source.Width(), Source.Height(), pf8g) || Gray.IsEmpty())
        throw std::bad_alloc();
    for (int y = 0; y < Source.Height(); ++y) {
        const std::uint8_t* s = Source.ScanLine(y);
        std::uint8_t* d = Gray.ScanLine(y);
        // Bit 7 of each byte holds the leftmost pixel: for x = 10, byte 1 is tested with mask 0x80
        // >> 2 = 0x20.
        for (int x = 0; x < Source.Width(); ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
}

// The 1-bit resampler: every filter works on the black and white levels; the result is gray
// pf24RGB, or pf1g again for the projection filters.
void ResampleOneBit(const TImgBitmap& Source, TImgBitmap& Target, TResampleFilter Filter) {
    const int w = Target.Width(), h = Target.Height();
    const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
    TImgBitmap levels, result;
    BitsToLevels(Source, levels);
    if (!result.Allocate(w, h, pf8g) || result.IsEmpty()) throw std::bad_alloc();
    const TProgressSink none;
    // The filters run on the 0/255 levels and write into a pf8g result. rfBilinear and rfBicubic
    // take the area resampler, and any other filter must have a kernel because KernelOf is
    // dereferenced.
    if (project)
        resample::ProjectResample(levels, result, Filter == rfProjectBW);
    else if (Filter == rfFastLinear)
        resample::FastLinearResample(levels, result, none);
    else if (Filter == rfBilinear || Filter == rfBicubic)
        resample::AreaResample(levels, result, Filter == rfBicubic, none);
    else
        resample::KernelResampleGray(levels, result, *resample::KernelOf(Filter));

    // Target's format changes only after resampling: projection thresholds the gray result at 128
    // back to 1 bit, and other filters copy each gray level into all three channels.
    if (!EnsureFormat(Target, project ? pf1g : pf24RGB)) return;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = result.ScanLine(y);
        std::uint8_t* d = Target.ScanLine(y);
        if (project) {
            // The row is cleared first because bits are only ORed in; this also keeps the pad bits
            // at the end of the row at zero.
            std::memset(d, 0, static_cast<std::size_t>(Target.Rowlen()));
            for (int x = 0; x < w; ++x)
                if (s[x] >= 128) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        } else {
            for (std::ptrdiff_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
        }
    }
}

// The formats the area resampler takes; with any other format, rfBilinear and rfBicubic fall back
// to the default filter.
bool AreaFormat(TPixelFormat f) { return f == pf24RGB || f == pf8g || f == pf48RGB || f == pf16g; }

// Steps of the dispatch after the equal-size copy; Alpha is true while resampling an alpha
// channel, which reports no progress and has no alpha of its own.
void Dispatch(const TImgBitmap& Source, TImgBitmap& Target, TResampleFilter Filter,
              const TProgressSink& Progress, bool Alpha) {
    if (Source.IsEmpty() || Target.IsEmpty()) return;
    const TProgressSink none;
    const TProgressSink& sink = Alpha ? none : Progress;

    // rfNone stretches in the source's own format and is checked first, so it also covers pf1g.
    if (Filter == rfNone) {
        if (!EnsureFormat(Target, Source.PixelFormat())) return;
        resample::StretchResample(Source, Target);
        return;
    }
    if (Source.PixelFormat() == pf1g) {
        ResampleOneBit(Source, Target, Filter);
        return;
    }
    // A 1 x 1 source has nothing to interpolate, so its one pixel fills the whole target in the
    // source's format.
    if (Source.Width() == 1 && Source.Height() == 1) {
        if (!EnsureFormat(Target, Source.PixelFormat())) return;
        FillWithPixel(Source, Target);
        return;
    }
    // The area filters are kept only when Target already has the source's format and AreaFormat
    // lists it. Otherwise the global default filter takes over: a pf8p source with rfBicubic
    // becomes rfFastLinear under the stock default.
    if (Filter == rfBilinear || Filter == rfBicubic) {
        if (AreaFormat(Source.PixelFormat()) && Target.PixelFormat() == Source.PixelFormat()) {
            resample::AreaResample(Source, Target, Filter == rfBicubic, sink);
            return;
        }
        Filter = ImageGlobalSettings().DefaultResampleFilter;
        // A default that is itself no kernel leaves the fast linear resampler, the usual default.
        if (!IsKernelOrFastLinear(Filter) && Filter != rfProjectBW && Filter != rfProjectWB)
            Filter = rfFastLinear;
    }
    const TPixelFormat sf = Source.PixelFormat();
    // A gray source stays gray only when Target was allocated in that same gray format and the
    // filter is a kernel or fast linear; this path is handed the empty sink and reports no
    // progress.
    if ((sf == pf8g || sf == pf16g) && Target.PixelFormat() == sf && IsKernelOrFastLinear(Filter)) {
        if (Filter == rfFastLinear)
            resample::FastLinearResample(Source, Target, none);
        else
            resample::KernelResampleGray(Source, Target, *resample::KernelOf(Filter));
        return;
    }

    const TImgBitmap* src = &Source;
    TImgBitmap converted;
    // Every remaining path works on pf24RGB, so a converted copy is made for any other format; a
    // failed allocation here throws bad_alloc, which ResampleBitmap catches.
    if (sf != pf24RGB) {
        if (!converted.Allocate(Source.Width(), Source.Height(), pf24RGB) || converted.IsEmpty())
            throw std::bad_alloc();
        converted.CopyAndConvertFormat(Source);
        src = &converted;
    }
    if (!EnsureFormat(Target, pf24RGB)) return;
    if (Filter == rfFastLinear) {
        resample::FastLinearResample(*src, Target, sink);
    } else if (Filter == rfProjectBW || Filter == rfProjectWB) {
        resample::ProjectResample(*src, Target, Filter == rfProjectBW);
    } else {
        // Only the 24-bit kernel path gets more than one thread, and it gets just one for small
        // sources (see ResampleThreadCount).
        resample::KernelResample24(*src, Target, *resample::KernelOf(Filter), sink,
                                   resample::ResampleThreadCount(src->Width(), src->Height()));
    }
}

void ResampleWithAlpha(const TImgBitmap& Source, TImgBitmap& Target, TResampleFilter Filter,
                       const TProgressSink& Progress) {
    if (Source.IsEmpty() || Target.IsEmpty()) return;
    // Equal sizes need no filter, so the source is assigned to Target as it is.
    if (Source.Width() == Target.Width() && Source.Height() == Target.Height()) {
        Target.AssignEx(Source, false);
        return;
    }
    Filter = WithoutPlatformScaler(Filter);
    Dispatch(Source, Target, Filter, Progress, false);
    // A cancelled colour pass returns before the alpha pass.
    if (Progress.Cancelled()) return;
    const TImgBitmap* sourceAlpha = Source.AlphaChannelOpt();
    if (sourceAlpha == nullptr || Target.IsEmpty()) return;
    TImgBitmap& targetAlpha = Target.AlphaChannel();
    // An empty target alpha counts as running out of memory, which ResampleBitmap turns into an
    // empty Target.
    if (targetAlpha.IsEmpty()) throw std::bad_alloc();
    Dispatch(*sourceAlpha, targetAlpha, Filter, TProgressSink{}, true);
    // Carries the Full flag of the source alpha over to the resampled alpha.
    targetAlpha.SetFull(sourceAlpha->Full());
}

}  // namespace

void ComputeTargetSize(int& W, int& H, int SrcW, int SrcH, bool bMaintainAspectRatio) {
    // keepAspect is decided from the request, before W and H are replaced by derived sides.
    const bool keepAspect = bMaintainAspectRatio && W >= 1 && H >= 1;
    // When both sides are negative, the function returns at once, so -5 x -7 stays -5 x -7.
    if (W < 0 && H < 0) return;
    std::int64_t w;
    // W = -1 scales the source width by H / SrcH: for a 400 x 300 source and H = 150, w = 150 *
    // 400 / 300 = 200. A source height of 0 gives 0, which the clamp raises to 1.
    if (W == -1)
        w = SrcH != 0 ? std::int64_t{H} * SrcW / SrcH : 0;
    else if (W == 0)
        w = SrcW;
    else
        w = W < 0 ? -std::int64_t{W} : W;
    w = ClampToInt(w);
    std::int64_t h;
    // H = -1 derives from the final w: for a 400 x 300 source and W = 200, h = 200 * 300 / 400 =
    // 150.
    if (H == -1)
        h = SrcW != 0 ? w * SrcH / SrcW : 0;
    else if (H == 0)
        h = SrcH;
    else
        h = H < 0 ? -std::int64_t{H} : H;
    h = ClampToInt(h);
    if (keepAspect && SrcW > 0 && SrcH > 0) {
        // The side that must shrink more decides the scale: fitting 400 x 300 into 100 x 100
        // compares 4 with 3, so scale = 100 / 400 = 0.25 and the result is 100 x 75.
        const double scale = static_cast<double>(SrcW) / static_cast<double>(w) >
                                     static_cast<double>(SrcH) / static_cast<double>(h)
                                 ? static_cast<double>(w) / SrcW
                                 : static_cast<double>(h) / SrcH;
        // Limit before converting: a huge box times a large source does not fit an int.
        w = ClampToInt(RoundEven64(std::min(SrcW * scale, 4e18)));
        h = ClampToInt(RoundEven64(std::min(SrcH * scale, 4e18)));
    }
    W = static_cast<int>(w);
    H = static_cast<int>(h);
}

void ResampleBitmap(const TImgBitmap& Source, TImgBitmap& Target, TResampleFilter FilterType,
                    const void* Sender, const TProgressEvent& OnProgress,
                    const std::atomic<bool>* Cancel) {
    // The sink bundles the callback, the sender and the cancel flag for the resample routines.
    const TProgressSink sink{&OnProgress, Sender, Cancel};
    try {
        ResampleWithAlpha(Source, Target, FilterType, sink);
    } catch (const std::bad_alloc&) {
        // An image too large for the memory at hand: an empty result, as when Target itself
        // could not be allocated.
        Target.ReleaseImage(true);
    }
}

TImgBitmap& TImageProc::RequireBitmap() const {
    if (fBitmap == nullptr) throw EImageException(kNoBitmap);
    return *fBitmap;
}

void TImageProc::SignalEndOfWork() {
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

void TImageProc::Resample(int NewWidth, int NewHeight, TResampleFilter FilterType,
                          bool bMaintainAspectRatio) {
    TImgBitmap& bitmap = RequireBitmap();
    if (bitmap.IsEmpty()) return;
    // Only the exact current size returns early. A request of 0 x 0 (keep both sides) still runs
    // ResampleTo, which copies the bitmap at the same size and signals.
    if (NewWidth == bitmap.Width() && NewHeight == bitmap.Height()) return;
    TImgBitmap target;
    ResampleTo(target, NewWidth, NewHeight, FilterType, bMaintainAspectRatio);
    // The parameter block belongs to the view's I/O object and stays as it is.
    bitmap.AssignEx(target, false);
    SignalEndOfWork();
}

void TImageProc::ResampleTo(TImgBitmap& Target, int TargetWidth, int TargetHeight,
                            TResampleFilter FilterType, bool bMaintainAspectRatio) {
    TImgBitmap& bitmap = RequireBitmap();
    if (bitmap.IsEmpty()) return;
    int w = TargetWidth, h = TargetHeight;
    ComputeTargetSize(w, h, bitmap.Width(), bitmap.Height(), bMaintainAspectRatio);
    if (&Target == &bitmap) {
        // The source must stay intact while the target is written.
        TImgBitmap result;
        // When this allocation fails, result is empty and ResampleBitmap does nothing, so an empty
        // result is what gets assigned to Target.
        result.Allocate(w, h, bitmap.PixelFormat());
        ResampleBitmap(bitmap, result, FilterType, this, OnProgress, Cancel);
        Target.AssignEx(result, false);
    } else {
        // Target is reallocated in the source's format; the filter may still change that format
        // while resampling.
        Target.Allocate(w, h, bitmap.PixelFormat());
        ResampleBitmap(bitmap, Target, FilterType, this, OnProgress, Cancel);
    }
    SignalEndOfWork();
}

int TImageProc::CalcImageNumColors() const {
    const TImgBitmap& bitmap = RequireBitmap();
    if (bitmap.IsEmpty()) return 0;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (bitmap.PixelFormat() == pf1g) {
        // pf1g is read bit by bit and stops once both values have been seen; pad bits past the
        // width are never read.
        bool seen[2] = {false, false};
        for (int y = 0; y < h && !(seen[0] && seen[1]); ++y) {
            const std::uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < w; ++x) seen[(row[x >> 3] >> (7 - (x & 7))) & 1] = true;
        }
        return static_cast<int>(seen[0]) + static_cast<int>(seen[1]);
    }
    const TImgBitmap* rgb = &bitmap;
    TImgBitmap converted;
    if (bitmap.PixelFormat() != pf24RGB) {
        // Converting a copy keeps the view's bitmap (and its gray stretch settings) untouched.
        converted.Assign(bitmap);
        converted.RemoveAlphaChannel();
        converted.SetPixelFormat(pf24RGB);
        if (converted.IsEmpty()) return 0;
        rgb = &converted;
    }
    // All 2^24 colours need 2^24 bits, held as 2^18 64-bit words (2 MiB); a colour's word is c >>
    // 6 and its bit is c & 63.
    std::vector<std::uint64_t> seen(std::size_t{1} << 18, 0);  // one bit per 24-bit colour
    int count = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = rgb->ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // The byte order only decides which bit stands for a colour, not how many colours are
            // counted.
            const std::uint32_t c = p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
            std::uint64_t& word = seen[c >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (c & 63);
            // A colour is counted only on its first appearance, before its bit is set.
            count += (word & bit) == 0;
            word |= bit;
        }
    }
    return count;
}

namespace resample {

int ResampleThreadCount(int SrcW, int SrcH) {
    const TImageGlobalSettings& settings = ImageGlobalSettings();
    // Sources under ImageProcThreadsMinSize pixels (65536 by default, so 255 x 256 is under) use
    // one thread. Larger ones use up to ImageProcMaxThreads threads, limited by the physical
    // cores, and never fewer than 1.
    if (static_cast<std::int64_t>(SrcW) * SrcH < settings.ImageProcThreadsMinSize) return 1;
    return std::max(1, std::min(settings.ImageProcMaxThreads, PhysicalCoreCount()));
}

}  // namespace resample

}  // namespace kv
