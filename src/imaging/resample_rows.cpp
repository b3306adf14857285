// The kernel resampler fed row by row: the horizontal pass runs on each source row as it
// arrives, into a ring of work rows just deep enough for the vertical filter, and every output
// row is made as soon as its last source row is in. The sums, their order and the divisions are
// those of KernelResample24, so the bytes are the same as resampling the whole image. With a
// spare core the rows are resampled on a helper thread while the decoder writes the next ones;
// they are taken in order all the same, so the bytes do not depend on it.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core_budget.h"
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

    int NextOutput = 0;

    // The helper thread, when a spare core took it: the decoder commits rows, the helper
    // resamples them in turn; a source slot is written again only after its row was taken.
    std::unique_ptr<TSpareCore> Core;
    std::thread Helper;
    std::mutex Mutex;
    std::condition_variable Changed;
    int Committed = 0;  // rows the decoder has written
    int Taken = 0;      // rows the helper has resampled
    bool Stop = false;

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

    // Without a helper one row is enough: each is resampled as soon as it is written. With one,
    // the decoder may run a band ahead.
    constexpr int kAheadRows = 64;
    s.Core = std::make_unique<TSpareCore>();
    if (!*s.Core || s.SrcH < 2 * kAheadRows) s.Core.reset();
    s.SrcSlots = s.Core ? kAheadRows : 1;
    s.SrcStride = (s.SrcRowlen + 32 + 63) / 64 * 64;
    s.SrcBlock = AllocatePixelBlock(static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    s.SrcMemory = s.SrcBlock.get();
    if (s.SrcMemory == nullptr) throw std::bad_alloc();
    std::memset(s.SrcMemory, 0, static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    if (s.Core) s.Helper = std::thread([this] { RunHelper(); });
}

TRowResampler::~TRowResampler() { Finish(); }

std::uint8_t* TRowResampler::Row(int Y) {
    TState& s = *f;
    if (s.Helper.joinable()) {
        // The slot is free once the row written there before has been taken.
        std::unique_lock lock(s.Mutex);
        s.Changed.wait(lock, [&] { return s.Taken > Y - s.SrcSlots; });
    }
    return SourceSlot(Y);
}

std::uint8_t* TRowResampler::SourceSlot(int Y) const {
    const TState& s = *f;
    return s.SrcMemory + static_cast<std::ptrdiff_t>(Y % s.SrcSlots) * s.SrcStride;
}

void TRowResampler::Commit(int Y) {
    TState& s = *f;
    if (!s.Helper.joinable()) {
        Process(Y);
        return;
    }
    {
        std::lock_guard lock(s.Mutex);
        s.Committed = Y + 1;
    }
    // Waking the helper for every row would cost more than it saves; a few rows at a time.
    if ((Y & 7) == 7 || Y + 1 == s.SrcH) s.Changed.notify_all();
}

void TRowResampler::RunHelper() {
    TState& s = *f;
    std::unique_lock lock(s.Mutex);
    for (;;) {
        s.Changed.wait(lock, [&] { return s.Committed > s.Taken || s.Stop; });
        if (s.Committed <= s.Taken) return;  // stopped, and nothing left to take
        const int until = s.Committed;
        lock.unlock();
        for (int y = s.Taken; y < until; ++y) Process(y);
        lock.lock();
        s.Taken = until;
        s.Changed.notify_all();
    }
}

bool TRowResampler::Finish() {
    TState& s = *f;
    if (s.Helper.joinable()) {
        {
            std::lock_guard lock(s.Mutex);
            s.Stop = true;
        }
        s.Changed.notify_all();
        s.Helper.join();
        s.Core.reset();
    }
    return s.NextOutput == s.DstH;
}

void TRowResampler::Process(int Y) {
    TState& s = *f;
    const std::uint8_t* src = SourceSlot(Y);
    std::uint8_t* work = s.Ring.ScanLine(Y % s.RingRows);
    if (s.Avx2)
        HorizRow24Avx2(src, work, s.Columns, s.Plan);
    else
        HorizRow24Portable(src, work, s.Columns);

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

}  // namespace kv
