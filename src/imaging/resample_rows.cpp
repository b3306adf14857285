// The kernel resampler fed row by row: the horizontal pass runs on each source row as it
// arrives, into a ring of work rows just deep enough for the vertical filter, and every output
// row is made as soon as its last source row is in. The sums, their order and the divisions are
// those of KernelResample24, so the bytes are the same as resampling the whole image. With a
// spare core (at the start, or from the moment one comes free) the rows are resampled on a helper
// thread while the decoder writes the next ones; they are taken in order all the same, so the
// bytes do not depend on it.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core_budget.h"
#include "image_proc.h"
#include "pixel_memory.h"
#include "resample_internal.h"

namespace kv {

using namespace resample;

namespace {

// The rows the decoder may run ahead of a helper thread.
constexpr int kAheadRows = 64;
// Source rows resampled together: the vector loop's batch.
constexpr int kBatchRows = kHorizRows;

}  // namespace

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

    // The horizontally resampled rows the vertical filter still needs, and room for the rows
    // of one more batch (the vector loop resamples kHorizRows rows at once).
    int RingRows = 0;
    TWorkBitmap Ring;

    int NextOutput = 0;
    int Resampled = 0;  // source rows through the horizontal pass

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
    std::vector<std::int32_t> PairScratch;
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
    if (s.Avx2) BuildHorizPlan24(s.Plan, s.Columns, s.SrcW);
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
    // The output rows are made after a whole batch of source rows has been resampled, so the
    // ring holds a batch's rows beyond what the filter spans.
    s.RingRows = std::max(s.RingRows, 1) + kBatchRows - 1;
    if (!s.Ring.Allocate(s.DstW, s.RingRows, 3)) throw std::bad_alloc();

    // Without a helper one batch of rows is enough: it is resampled as soon as it is written.
    // With one, the decoder may run further ahead; an image too small for that keeps to a batch.
    s.SrcSlots = s.SrcH >= 2 * kAheadRows ? kAheadRows : kBatchRows;
    s.SrcStride = (s.SrcRowlen + 32 + 63) / 64 * 64;
    s.SrcBlock = AllocatePixelBlock(static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    s.SrcMemory = s.SrcBlock.get();
    if (s.SrcMemory == nullptr) throw std::bad_alloc();
    std::memset(s.SrcMemory, 0, static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    if (s.SrcSlots == kAheadRows) StartHelper(0);
}

void TRowResampler::StartHelper(int From) {
    TState& s = *f;
    auto core = std::make_unique<TSpareCore>();
    if (!*core) return;
    s.Committed = s.Taken = From;
    try {
        s.Helper = std::thread([this] { RunHelper(); });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the decoder's thread goes on alone
    }
    s.Core = std::move(core);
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
        const int next = Y + 1;
        if (next % kBatchRows == 0 || next == s.SrcH) Process(next);
        // A core may have come free since the start (another file ended): from a band boundary
        // on, with enough rows left to share, the helper takes the rows.
        if (s.SrcSlots == kAheadRows && next % kAheadRows == 0 && s.SrcH - next >= 2 * kAheadRows)
            StartHelper(next);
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
        // Whole batches, and at the end (or when stopped) what is left.
        auto until = [&s] {
            return s.Committed == s.SrcH || s.Stop ? s.Committed
                                                   : s.Committed / kBatchRows * kBatchRows;
        };
        s.Changed.wait(lock, [&] { return until() > s.Taken || s.Stop; });
        const int end = until();
        if (end <= s.Taken) return;  // stopped, and nothing left to take
        lock.unlock();
        Process(end);
        lock.lock();
        s.Taken = end;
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

void TRowResampler::Process(int End) {
    TState& s = *f;
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(s.DstW) * 3;
    for (int y0 = s.Resampled; y0 < End; y0 += kBatchRows) {
        const int count = std::min(kBatchRows, End - y0);
        if (s.Avx2) {
            const std::uint8_t* src[kHorizRows];
            std::uint8_t* work[kHorizRows];
            for (int r = 0; r < count; ++r) {
                src[r] = SourceSlot(y0 + r);
                work[r] = s.Ring.ScanLine((y0 + r) % s.RingRows);
            }
            HorizRows24Avx2(src, work, count, s.Columns, s.Plan, s.PairScratch);
        } else {
            for (int y = y0; y < y0 + count; ++y)
                HorizRow24Portable(SourceSlot(y), s.Ring.ScanLine(y % s.RingRows), s.Columns);
        }
        s.Resampled = y0 + count;
        // Every output row the batch completes, before the next batch takes its ring rows.
        while (s.NextOutput < s.DstH &&
               s.ReadyAt[static_cast<std::size_t>(s.NextOutput)] < s.Resampled) {
            const int y = s.NextOutput++;
            const TCList& list = s.Rows.lists[static_cast<std::size_t>(y)];
            s.RowPtrs.resize(static_cast<std::size_t>(list.n));
            s.Weights.resize(static_cast<std::size_t>(list.n));
            for (int k = 0; k < list.n; ++k) {
                s.RowPtrs[static_cast<std::size_t>(k)] =
                    s.Ring.ScanLine(list.p[k].pixel % s.RingRows);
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
}

}  // namespace kv
