// The kernel resampler fed row by row: the horizontal pass runs on each source row as it
// arrives, into a ring of work rows just deep enough for the vertical filter, and every output
// row is made as soon as its last source row is in. The sums, their order and the divisions are
// those of KernelResample24, so the bytes are the same as resampling the whole image. With a
// spare core (at the start, or from the moment one comes free) the rows are resampled on a helper
// thread while the decoder writes the next ones; they are taken in order all the same, so the
// bytes do not depend on it.
//
// A source stored turned is resampled as if it had been turned first. A mirror reverses each
// source row before its pass; a flip takes the output rows from the bottom up, which the source
// rows then complete in turn. When the turn swaps the axes, the upright image's rows are the
// source's columns: its horizontal pass is a vertical one on the source, over a ring of
// full-width source rows, and its vertical pass a horizontal one on those results, each of which
// is one column of the output. Every sample is the same integer sum, divided and clamped the
// same way, so the bytes are those of turning the whole source and resampling it.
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
    int Bytes = 3;                 // per pixel: 3 (pf24RGB) or 1 (pf8g)
    bool Swap = false;             // the source's rows are the output's columns
    bool Mirror = false;           // each source row is taken right to left
    bool Flip = false;             // the source rows are taken bottom up
    bool Avx2 = false;             // the vector loops; the horizontal one only for 24-bit rows
    TImgBitmap* Target = nullptr;  // unowned

    TCListList Columns;  // contributors along a source row
    THorizPlan24 Plan;
    TCListList Rows;  // contributors across the source rows; one list per step
    /// Per step: the last source row it reads, at the latest the row it waits for.
    std::vector<int> ReadyAt;

    // Source rows as they are decoded: a few rows of the source's row length, each with room
    // for the vector loop's reads past the last pixel. For a swapped source they also hold the
    // rows the vertical filter still needs.
    std::int64_t SrcRowlen = 0;
    int Ahead = 0;  // rows the decoder may write before the oldest is taken
    int SrcSlots = 0;
    TPixelBlock SrcBlock;
    std::uint8_t* SrcMemory = nullptr;
    std::int64_t SrcStride = 0;

    // The horizontally resampled rows the vertical filter still needs, and room for the rows
    // of one more batch (the vector loop resamples kHorizRows rows at once).
    int RingRows = 0;
    TWorkBitmap Ring;
    // A swapped source: the vertical pass's results and the output columns made from them.
    TWorkBitmap Mid, Out;

    int NextOutput = 0;  // the next step
    int Resampled = 0;   // source rows taken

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

    /// The source row that contributor index P of the rows' lists stands for.
    int SourceRowOf(int P) const { return Flip ? SrcH - 1 - P : P; }
    /// The list (and output row or column) of step J.
    int ListOf(int J) const {
        const int n = Swap ? DstW : DstH;
        return Flip ? n - 1 - J : J;
    }
    /// Gathers the rows and weights of step J's vertical filter, the rows from Base(source row).
    template <typename F>
    void GatherStep(int J, F Base) {
        const TCList& list = Rows.lists[static_cast<std::size_t>(ListOf(J))];
        RowPtrs.resize(static_cast<std::size_t>(list.n));
        Weights.resize(static_cast<std::size_t>(list.n));
        for (int k = 0; k < list.n; ++k) {
            RowPtrs[static_cast<std::size_t>(k)] = Base(SourceRowOf(list.p[k].pixel));
            Weights[static_cast<std::size_t>(k)] = list.p[k].weight;
        }
    }
    void VertRow(int J, std::uint8_t* Dst, std::ptrdiff_t Len) {
        const std::int32_t weightSum = Rows.weightSums[static_cast<std::size_t>(ListOf(J))];
        const int n = static_cast<int>(RowPtrs.size());
        if (Avx2)
            VertRow8Avx2(RowPtrs.data(), Weights.data(), n, weightSum, Dst, Len);
        else
            VertRow8Portable(RowPtrs.data(), Weights.data(), n, weightSum, Dst, Len, Scratch);
    }
    /// Count rows (1..kHorizRows) along the source's rows.
    void HorizRows(const std::uint8_t* const* Src, std::uint8_t* const* Dst, int Count) {
        if (Bytes == 3 && Avx2) {
            HorizRows24Avx2(Src, Dst, Count, Columns, Plan, PairScratch);
            return;
        }
        for (int r = 0; r < Count; ++r) {
            if (Bytes == 3)
                HorizRow24Portable(Src[r], Dst[r], Columns);
            else
                HorizRow8Portable(Src[r], Dst[r], Columns);
        }
    }
    void MirrorRow(std::uint8_t* Row) const {
        std::uint8_t* a = Row;
        std::uint8_t* b = Row + static_cast<std::ptrdiff_t>(SrcW - 1) * Bytes;
        for (; a < b; a += Bytes, b -= Bytes)
            for (int c = 0; c < Bytes; ++c) std::swap(a[c], b[c]);
    }
};

bool TRowResampler::Supports(TResampleFilter Filter) { return KernelOf(Filter) != nullptr; }

TRowResampler::TRowResampler(int SourceWidth, int SourceHeight, TImgBitmap& Target,
                             TResampleFilter Filter, int Orientation)
    : f(std::make_unique<TState>()) {
    const TKernel* kernel = KernelOf(Filter);
    const TPixelFormat format = Target.PixelFormat();
    if (kernel == nullptr || SourceWidth < 1 || SourceHeight < 1 || Target.IsEmpty() ||
        (format != TPixelFormat::pf24RGB && format != TPixelFormat::pf8g))
        throw std::bad_alloc();
    if (Orientation < 2 || Orientation > 8) Orientation = 1;
    TState& s = *f;
    s.SrcW = SourceWidth;
    s.SrcH = SourceHeight;
    s.DstW = Target.Width();
    s.DstH = Target.Height();
    s.Bytes = format == TPixelFormat::pf8g ? 1 : 3;
    // How ApplyOrientation finds the source of an upright pixel: orientations 5 to 8 swap the
    // axes; the upright x runs down the source rows (bottom up for 6 and 7); along a source row
    // it is taken right to left for 2 and 3, and for 7 and 8 the upright y.
    s.Swap = Orientation >= 5;
    s.Mirror = Orientation == 2 || Orientation == 3 || Orientation == 7 || Orientation == 8;
    s.Flip = Orientation == 3 || Orientation == 4 || Orientation == 6 || Orientation == 7;
    s.Target = &Target;
    s.Avx2 = ActiveSimdLevel() == TSimdLevel::Avx2;
    s.SrcRowlen = TImgBitmap::ComputeRowlen(SourceWidth, 8 * s.Bytes);

    // Along a source row: the upright image's horizontal pass, or with swapped axes its
    // vertical one; across the rows the other.
    const int alongRow = s.Swap ? s.DstH : s.DstW;
    const int acrossRows = s.Swap ? s.DstW : s.DstH;
    BuildContributors(s.Columns, s.SrcW, alongRow, *kernel);
    if (s.Avx2 && s.Bytes == 3) BuildHorizPlan24(s.Plan, s.Columns, s.SrcW);
    BuildContributors(s.Rows, s.SrcH, acrossRows, *kernel);

    // Step j is made once the highest source row that it, or a step before it, reads has
    // arrived; the rows then still held reach back to its lowest one.
    s.ReadyAt.resize(static_cast<std::size_t>(acrossRows));
    int waitFor = 0;
    int span = 1;
    for (int j = 0; j < acrossRows; ++j) {
        const TCList& list = s.Rows.lists[static_cast<std::size_t>(s.ListOf(j))];
        int lo = s.SrcH, hi = 0;
        for (int k = 0; k < list.n; ++k) {
            const int row = s.SourceRowOf(list.p[k].pixel);
            lo = std::min(lo, row);
            hi = std::max(hi, row);
        }
        waitFor = std::max(waitFor, hi);
        s.ReadyAt[static_cast<std::size_t>(j)] = waitFor;
        if (list.n > 0) span = std::max(span, waitFor - lo + 1);
    }

    // Without a helper one batch of rows is enough: it is resampled as soon as it is written.
    // With one, the decoder may run further ahead; an image too small for that keeps to a batch.
    s.Ahead = s.SrcH >= 2 * kAheadRows ? kAheadRows : kBatchRows;
    if (s.Swap) {
        // The source rows are the ring: the span the filter reads, and the rows written ahead.
        s.SrcSlots = span + s.Ahead;
        if (!s.Mid.Allocate(s.SrcW, kHorizRows, s.Bytes) ||
            !s.Out.Allocate(s.DstH, kHorizRows, s.Bytes))
            throw std::bad_alloc();
    } else {
        // The output rows are made after a whole batch of source rows has been resampled, so
        // the ring holds a batch's rows beyond what the filter spans.
        s.RingRows = span + kBatchRows - 1;
        if (!s.Ring.Allocate(s.DstW, s.RingRows, s.Bytes)) throw std::bad_alloc();
        s.SrcSlots = s.Ahead;
    }
    s.SrcStride = (s.SrcRowlen + 32 + 63) / 64 * 64;
    s.SrcBlock = AllocatePixelBlock(static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    s.SrcMemory = s.SrcBlock.get();
    if (s.SrcMemory == nullptr) throw std::bad_alloc();
    std::memset(s.SrcMemory, 0, static_cast<std::size_t>(s.SrcStride * s.SrcSlots));
    if (s.Ahead == kAheadRows) StartHelper(0);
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
        // The slot is free once the row written there before has been taken, and with swapped
        // axes no step still to be made reads it.
        std::unique_lock lock(s.Mutex);
        s.Changed.wait(lock, [&] { return s.Taken > Y - s.Ahead; });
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
        if (s.Ahead == kAheadRows && next % kAheadRows == 0 && s.SrcH - next >= 2 * kAheadRows)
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
    return s.NextOutput == static_cast<int>(s.ReadyAt.size());
}

void TRowResampler::Process(int End) {
    TState& s = *f;
    if (s.Swap) {
        ProcessTurned(End);
        return;
    }
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(s.DstW) * s.Bytes;
    for (int y0 = s.Resampled; y0 < End; y0 += kBatchRows) {
        const int count = std::min(kBatchRows, End - y0);
        const std::uint8_t* src[kHorizRows];
        std::uint8_t* work[kHorizRows];
        for (int r = 0; r < count; ++r) {
            std::uint8_t* row = SourceSlot(y0 + r);
            if (s.Mirror) s.MirrorRow(row);
            src[r] = row;
            work[r] = s.Ring.ScanLine((y0 + r) % s.RingRows);
        }
        s.HorizRows(src, work, count);
        s.Resampled = y0 + count;
        // Every output row the batch completes, before the next batch takes its ring rows.
        while (s.NextOutput < s.DstH &&
               s.ReadyAt[static_cast<std::size_t>(s.NextOutput)] < s.Resampled) {
            const int j = s.NextOutput++;
            s.GatherStep(j, [&s](int row) { return s.Ring.ScanLine(row % s.RingRows); });
            s.VertRow(j, s.Target->ScanLine(s.ListOf(j)), len);
        }
    }
}

void TRowResampler::ProcessTurned(int End) {
    TState& s = *f;
    const int steps = s.DstW;
    const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(s.SrcW) * s.Bytes;
    while (s.NextOutput < steps && s.ReadyAt[static_cast<std::size_t>(s.NextOutput)] < End) {
        // Up to a batch of output columns: the vertical filter on the source rows, then the
        // pass along the rows.
        const int j0 = s.NextOutput;
        int count = 0;
        const std::uint8_t* mid[kHorizRows];
        std::uint8_t* out[kHorizRows];
        while (count < kHorizRows && j0 + count < steps &&
               s.ReadyAt[static_cast<std::size_t>(j0 + count)] < End) {
            const int j = j0 + count;
            s.GatherStep(j, [this](int row) { return SourceSlot(row); });
            std::uint8_t* row = s.Mid.ScanLine(count);
            s.VertRow(j, row, len);
            if (s.Mirror) s.MirrorRow(row);
            mid[count] = row;
            out[count] = s.Out.ScanLine(count);
            ++count;
        }
        s.HorizRows(mid, out, count);
        // Each result is one column of the output.
        for (int r = 0; r < count; ++r) {
            const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(s.ListOf(j0 + r)) * s.Bytes;
            const std::uint8_t* column = out[r];
            for (int y = 0; y < s.DstH; ++y)
                std::memcpy(s.Target->ScanLine(y) + x,
                            column + static_cast<std::ptrdiff_t>(y) * s.Bytes,
                            static_cast<std::size_t>(s.Bytes));
        }
        s.NextOutput = j0 + count;
    }
    s.Resampled = End;
}

}  // namespace kv
