// Private to the resampler: contributor lists, the kernel table, the work bitmap, progress
// reporting and the resampling passes behind ResampleBitmap.
#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bitmap.h"
#include "image_types.h"
#include "pixel_memory.h"

namespace kv::resample {

// ---- filters ----

using TFilterFunction = double (*)(double);

/// One entry of the kernel table: the filter function and its support radius in source pixels.
struct TKernel {
    TFilterFunction f;
    double support;
};

/// The kernel of rfTriangle .. rfLinear; nullptr for every other filter.
const TKernel* KernelOf(TResampleFilter Filter);

// ---- contributor lists ----

/// One source sample of an output sample: source index (already reflected and clamped to the
/// source) and its weight in units of 1/256.
struct TContributor {
    std::int32_t pixel;
    std::int32_t weight;
};

/// The contributors of one output column or row; p points into the owning TCListList.
struct TCList {
    int n = 0;
    const TContributor* p = nullptr;
};

/// One TCList per output column (or row). The entries of all lists share one block.
struct TCListList {
    std::vector<TCList> lists;
    std::vector<TContributor> entries;
    /// Sum of the weights of each list, 0 already replaced by 256.
    std::vector<std::int32_t> weightSums;
    /// For each list, the unreflected index of its first and last stored weight; a list whose
    /// range lies inside the source reads the contiguous samples first .. last.
    std::vector<std::int32_t> first, last;
};

/// Builds the lists that map SrcLen samples onto DstLen with the given kernel: enlarging when
/// the scale is at least 1, shrinking otherwise, weights rounded half to even, zero weights left
/// out, indices reflected at the edges and clamped. Throws std::bad_alloc when memory runs out.
void BuildContributors(TCListList& Out, int SrcLen, int DstLen, const TKernel& Kernel);

// ---- work bitmap ----

/// The intermediate image between the two passes: rows of Width x BytesPerPixel bytes, each
/// starting on a 64-byte boundary, with at least 32 readable bytes after the last pixel.
class TWorkBitmap {
  public:
    /// False (and empty) when the memory cannot be had or the size overflows.
    bool Allocate(int Width, int Height, int BytesPerPixel);
    std::uint8_t* ScanLine(int Row) { return fMemory + static_cast<std::ptrdiff_t>(Row) * fRowlen; }
    const std::uint8_t* ScanLine(int Row) const {
        return fMemory + static_cast<std::ptrdiff_t>(Row) * fRowlen;
    }
    std::int64_t Rowlen() const { return fRowlen; }

  private:
    TPixelBlock fBlock;
    std::uint8_t* fMemory = nullptr;
    std::int64_t fRowlen = 0;
};

// ---- progress ----

/// Where progress goes: nothing when OnProgress is null or empty. When Cancel (unowned, may be
/// null) becomes true, the kernel and area resamplers stop at their next row and leave the target
/// incomplete.
struct TProgressSink {
    const TProgressEvent* OnProgress = nullptr;
    const void* Sender = nullptr;
    const std::atomic<bool>* Cancel = nullptr;

    bool Active() const { return OnProgress != nullptr && *OnProgress; }
    void Report(int Percent) const { (*OnProgress)(Sender, Percent); }
    bool Cancelled() const { return Cancel != nullptr && Cancel->load(std::memory_order_relaxed); }
};

/// A reporter that skips a value equal to the one it reported last (starting from 0).
class TDedupReporter {
  public:
    explicit TDedupReporter(const TProgressSink& Sink) : fSink(Sink) {}
    void Report(int Percent) {
        if (!fSink.Active() || Percent == fLast) return;
        fLast = Percent;
        fSink.Report(Percent);
    }

  private:
    const TProgressSink& fSink;
    int fLast = 0;
};

// ---- vector units ----

enum class TSimdLevel : std::uint8_t { Portable, Avx2 };

/// The level the row loops use: AVX2 when the processor has it, unless a test forced another.
TSimdLevel ActiveSimdLevel();
/// Forces a level (nullopt returns to detection). For tests; not thread-safe.
void ForceSimdLevel(std::optional<TSimdLevel> Level);

// ---- threads ----

/// Physical processor cores, asked once; 1 when the system does not tell.
int PhysicalCoreCount();
/// Threads of the horizontal kernel pass for a source of SrcW x SrcH pixels: 1 below
/// ImageProcThreadsMinSize pixels, otherwise min(ImageProcMaxThreads, physical cores).
int ResampleThreadCount(int SrcW, int SrcH);

// ---- the resamplers; Dst is allocated with its final size and format, never empty ----

/// Two-pass kernel resampler on pf24RGB; the horizontal pass runs on ThreadsCount bands.
void KernelResample24(const TImgBitmap& Src, TImgBitmap& Dst, const TKernel& Kernel,
                      const TProgressSink& Progress, int ThreadsCount);
/// Kernel resampler on one channel: pf8g or pf16g, single-threaded, no progress.
void KernelResampleGray(const TImgBitmap& Src, TImgBitmap& Dst, const TKernel& Kernel);

/// Fast linear resampler on pf24RGB, pf8g or pf16g; progress only for pf24RGB.
void FastLinearResample(const TImgBitmap& Src, TImgBitmap& Dst, const TProgressSink& Progress);

/// Area resampler on pf24RGB, pf8g (8-bit samples), pf48RGB or pf16g (16-bit samples).
/// Bicubic selects cubic rather than linear interpolation on an enlarged axis.
void AreaResample(const TImgBitmap& Src, TImgBitmap& Dst, bool Bicubic,
                  const TProgressSink& Progress);

/// Nearest-neighbour stretch without filtering, any pixel format (Dst has Src's format).
void StretchResample(const TImgBitmap& Src, TImgBitmap& Dst);

/// Projection on pf24RGB or pf8g: every output sample is the darkest (BlackWins) or the lightest
/// sample of the source area it covers.
void ProjectResample(const TImgBitmap& Src, TImgBitmap& Dst, bool BlackWins);

// ---- row loops (portable and AVX2 give identical bytes) ----

/// The AVX2 horizontal pass of pf24RGB rows works on eight rows at once, one row per vector
/// lane: per output column its taps in pairs from an even source column on, the two weights of a
/// pair in one int32 (the even column's in the low half).
struct THorizPlan24 {
    struct TColumn {
        std::int32_t pair;     // the first pair: source columns 2 * pair and 2 * pair + 1
        std::int32_t pairs;    // pairs of taps; 0 = use the contributor list
        std::int32_t woffset;  // index of the first pair's weights in weights
        float wsum;            // the weight sum, divided by in single precision
    };
    std::vector<TColumn> columns;
    std::vector<std::int32_t> weights;
    int sourceWidth = 0;
};

/// Plans the AVX2 horizontal pass of SrcWidth pixels. Columns whose taps reach past an edge
/// (reflected), whose weights do not fit 16 bits, or whose sums could lose exactness in single
/// precision keep pairs = 0.
void BuildHorizPlan24(THorizPlan24& Out, const TCListList& Contrib, int SrcWidth);

/// The rows the AVX2 horizontal pass takes at once.
inline constexpr int kHorizRows = 8;

void HorizRow24Portable(const std::uint8_t* Src, std::uint8_t* Dst, const TCListList& Contrib);
/// The horizontal pass of one row of 8-bit gray samples, as KernelResampleGray makes it.
void HorizRow8Portable(const std::uint8_t* Src, std::uint8_t* Dst, const TCListList& Contrib);
/// Count (1..kHorizRows) source rows Src[r] through the horizontal pass into Dst[r]. Scratch
/// holds the rows in column pairs, kept between calls.
void HorizRows24Avx2(const std::uint8_t* const* Src, std::uint8_t* const* Dst, int Count,
                     const TCListList& Contrib, const THorizPlan24& Plan,
                     std::vector<std::int32_t>& Scratch);

/// One output row of a vertical pass on 8-bit samples: Len samples, sum over Count rows with
/// the given weights, divided by WeightSum (not 0) with truncation, clamped to 0..255. Scratch
/// holds the sums of the portable loop.
void VertRow8Portable(const std::uint8_t* const* Rows, const std::int32_t* Weights, int Count,
                      std::int32_t WeightSum, std::uint8_t* Dst, std::ptrdiff_t Len,
                      std::vector<std::int32_t>& Scratch);
void VertRow8Avx2(const std::uint8_t* const* Rows, const std::int32_t* Weights, int Count,
                  std::int32_t WeightSum, std::uint8_t* Dst, std::ptrdiff_t Len);

}  // namespace kv::resample
