// The kernel resampler fed row by row: the horizontal pass runs on each source row as it
// arrives, into a ring of work rows just deep enough for the vertical filter, and every output
// row is made as soon as its last source row is in. The sums, their order and the divisions are
// those of KernelResample24, so the bytes are the same as resampling the whole image.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image_proc.h"
#include "pixel_memory.h"
#include "resample_internal.h"

namespace kv {

using namespace resample;

struct TRowResampler::TState {
    int SrcW = 0, SrcH = 0, DstW = 0, DstH = 0;
    bool Avx2 = false;
    TImgBitmap* Target = nullptr;  // unowned

    TCListList Columns;  // horizontal contributors
    THorizPlan24 Plan;
    TCListList Rows;  // vertical contributors
    /// Per output row: the last source row it reads, at the latest the row it waits for.
    std::vector<int> ReadyAt;

    // Source rows as they are decoded: a few rows of the source's row length, each with room
    // for the vector loop's reads past the last pixel.
    std::int64_t SrcRowlen = 0;
    int SrcSlots = 0;
    TPixelBlock SrcBlock;
    std::uint8_t* SrcMemory = nullptr;
    std::int64_t SrcStride = 0;

    // The horizontally resampled rows the vertical filter still needs.
    int RingRows = 0;
    TWorkBitmap Ring;

    int NextSource = 0;
    int NextOutput = 0;
    std::vector<const std::uint8_t*> RowPtrs;
    std::vector<std::int32_t> Weights;
    std::vector<std::int32_t> Scratch;
};

bool TRowResampler::Supports(TResampleFilter Filter) { return KernelOf(Filter) != nullptr; }

TRowResampler::TRowResampler(int SourceWidth, int SourceHeight, TImgBitmap& Target,
                             TResampleFilter Filter)
    : f(std::make_unique<TState>()) {
    const TKernel* kernel = KernelOf(Filter);
    if (kernel == nullptr || SourceWidth < 1 || SourceHeight < 1 || Target.IsEmpty() ||
        Target.PixelFormat() != TPixelFormat::pf24RGB)
        throw std::bad_alloc();
    TState& s = *f;
    s.SrcW = SourceWidth;
    s.SrcH = SourceHeight;
    s.DstW = Target.Width();
    s.DstH = Target.Height();
    s.Target = &Target;
    s.Avx2 = ActiveSimdLevel() == TSimdLevel::Avx2;
    s.SrcRowlen = TImgBitmap::ComputeRowlen(SourceWidth, 24);

    BuildContributors(s.Columns, s.SrcW, s.DstW, *kernel);
    if (s.Avx2) BuildHorizPlan24(s.Plan, s.Columns, s.SrcRowlen);
    BuildContributors(s.Rows, s.SrcH, s.DstH, *kernel);

    // Output row y is made once the highest source row that it, or a row before it, reads has
    // arrived; the ring then still holds every row from its lowest index on.
    s.ReadyAt.resize(static_cast<std::size_t>(s.DstH));
    int waitFor = 0;
    for (int y = 0; y < s.DstH; ++y) {
        const TCList& list = s.Rows.lists[static_cast<std::size_t>(y)];
        int lo = s.SrcH, hi = 0;
        for (int k = 0; k < list.n; ++k) {
            lo = std::min(lo, list.p[k].pixel);
            hi = std::max(hi, list.p[k].pixel);
        }
        waitFor = std::max(waitFor, hi);
        s.ReadyAt[static_cast<std::size_t>(y)] = waitFor;
        if (list.n > 0) s.RingRows = std::max(s.RingRows, waitFor - lo + 1);
    }
    s.RingRows = std::max(s.RingRows, 1);
    if (!s.Ring.Allocate(s.DstW, s.RingRows, 3)) throw std::bad_alloc();

    // One row is enough: each is resampled as soon as it is written.
    s.SrcSlots = 1;
    s.SrcStride = (s.SrcRowlen + 32 + 63) / 64 * 64;
    s.SrcBlock = AllocatePixelBlock(static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    s.SrcMemory = s.SrcBlock.get();
    if (s.SrcMemory == nullptr) throw std::bad_alloc();
    std::memset(s.SrcMemory, 0, static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
}

TRowResampler::~TRowResampler() = default;

std::uint8_t* TRowResampler::Row(int Y) {
    const TState& s = *f;
    return s.SrcMemory + static_cast<std::ptrdiff_t>(Y % s.SrcSlots) * s.SrcStride;
}

void TRowResampler::Commit(int Y) {
    TState& s = *f;
    const std::uint8_t* src = Row(Y);
    std::uint8_t* work = s.Ring.ScanLine(Y % s.RingRows);
    if (s.Avx2)
        HorizRow24Avx2(src, work, s.Columns, s.Plan);
    else
        HorizRow24Portable(src, work, s.Columns);
    s.NextSource = Y + 1;

    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(s.DstW) * 3;
    while (s.NextOutput < s.DstH && s.ReadyAt[static_cast<std::size_t>(s.NextOutput)] <= Y) {
        const int y = s.NextOutput++;
        const TCList& list = s.Rows.lists[static_cast<std::size_t>(y)];
        s.RowPtrs.resize(static_cast<std::size_t>(list.n));
        s.Weights.resize(static_cast<std::size_t>(list.n));
        for (int k = 0; k < list.n; ++k) {
            s.RowPtrs[static_cast<std::size_t>(k)] = s.Ring.ScanLine(list.p[k].pixel % s.RingRows);
            s.Weights[static_cast<std::size_t>(k)] = list.p[k].weight;
        }
        const std::int32_t weightSum = s.Rows.weightSums[static_cast<std::size_t>(y)];
        if (s.Avx2)
            VertRow8Avx2(s.RowPtrs.data(), s.Weights.data(), list.n, weightSum,
                         s.Target->ScanLine(y), len);
        else
            VertRow8Portable(s.RowPtrs.data(), s.Weights.data(), list.n, weightSum,
                             s.Target->ScanLine(y), len, s.Scratch);
    }
}

bool TRowResampler::Complete() const { return f->NextOutput == f->DstH; }

}  // namespace kv
