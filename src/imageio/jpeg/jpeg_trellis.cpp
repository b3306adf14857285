// Trellis quantisation: a rate-distortion optimised choice of every block's AC terms, made by
// dynamic programming over the positions of the nonzero terms in zigzag order. A state is "the
// last nonzero term sits at position i"; its cost is the weighted squared error of the block's
// terms so far plus lambda times the bits of the run/size symbols that code them. The block's
// end adds the end-of-block symbol unless the last term is the 63rd.
//
// Every cost is an integer: the same image gives the same bytes on every processor.
#include "jpeg_trellis.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <numeric>

#include "imaging/bitmap.h"

namespace kv::jpeg {

// Maps a position in zigzag scan order to its index in the natural row-major 8x8 block; the AC
// quantiser and the symbol counter walk positions 1 to 63 through it.
const std::array<std::uint8_t, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Base luma steps in natural row-major order; ScaleQuantTable turns them into the steps for a
// quality setting.
const TQuantTable kStandardLumaTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

const TQuantTable kStandardChromaTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// N. Robidoux's table, tuned on the Kodak set for structural similarity: finer at the middle
// frequencies than the standard table, coarser at the highest.
const TQuantTable kTunedLumaTable = {16,  16,  16,  18,  25,  37,  56,  85,  16,  17,  20,  27, 34,
                                     40,  53,  75,  16,  20,  24,  31,  43,  62,  91,  135, 18, 27,
                                     31,  40,  53,  74,  106, 156, 25,  34,  43,  53,  69,  94, 131,
                                     189, 37,  40,  62,  74,  94,  124, 169, 238, 56,  53,  91, 106,
                                     131, 169, 226, 311, 85,  75,  135, 156, 189, 238, 311, 418};

// The tuned chroma steps are the standard chroma table unchanged.
const TQuantTable kTunedChromaTable = kStandardChromaTable;

// Maps quality to a percentage applied to a base table. Below 50 the factor is 5000 / Quality,
// from 50 up it is 200 - 2 * Quality. For example, 25 gives 200, 50 gives 100 (the table as is),
// 75 gives 50 and 100 gives 0. The clamp comes first, so a quality of 0 cannot divide by zero.
int QualityScaling(int Quality) {
    Quality = std::clamp(Quality, 1, 100);
    return Quality < 50 ? 5000 / Quality : 200 - 2 * Quality;
}

// Each step is Base * scale / 100, rounded to nearest and clamped to 1..255. It therefore fits an
// 8-bit table and is never zero, which matters because the quantisers divide by it. For example,
// base 16 at quality 75 gives (800 + 50) / 100 = 8; at quality 100 every step becomes 0 and is
// clamped to 1.
TQuantTable ScaleQuantTable(const TQuantTable& Base, int Quality) {
    const long scale = QualityScaling(Quality);
    TQuantTable out{};
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<std::uint16_t>(std::clamp((Base[i] * scale + 50) / 100, 1L, 255L));
    return out;
}

namespace {

// kDctMatrix[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16) in units of 2^-14, C(0) = 1 / sqrt(2).
constexpr std::int32_t kDctMatrix[8][8] = {
    {5793, 5793, 5793, 5793, 5793, 5793, 5793, 5793},
    {8035, 6811, 4551, 1598, -1598, -4551, -6811, -8035},
    {7568, 3135, -3135, -7568, -7568, -3135, 3135, 7568},
    {6811, -1598, -8035, -4551, 4551, 8035, 1598, -6811},
    {5793, -5793, -5793, 5793, 5793, -5793, -5793, 5793},
    {4551, -8035, 1598, 6811, -6811, -1598, 8035, -4551},
    {3135, -7568, 7568, -3135, -3135, 7568, -7568, 3135},
    {1598, -4551, 6811, -8035, 8035, -6811, 4551, -1598},
};

}  // namespace

// Integer 2-D forward DCT of an 8x8 block read with Stride; Out gets 64 terms in natural order.
// The matrix is in units of 2^-14 and the row pass shifts by 9, leaving 2^-5. The column pass
// multiplies that by 2^-14 again, giving 2^-19, then shifts by 16. Out is therefore in units of
// 1/8, eight times the usual JPEG coefficient, which is why the quantisers compare against Quant *
// 8.
void ForwardDct(const std::int16_t* Samples, std::ptrdiff_t Stride, std::int32_t* Out) {
    // Rows first, kept with five fraction bits (|t| < 2^14), then columns; every sum fits 32 bits.
    std::int32_t t[8][8];
    for (int y = 0; y < 8; ++y) {
        const std::int16_t* row = Samples + y * Stride;
        for (int u = 0; u < 8; ++u) {
            std::int32_t sum = 0;
            for (int x = 0; x < 8; ++x) sum += kDctMatrix[u][x] * row[x];
            // Adding half of the divisor before the shift rounds to nearest instead of toward
            // minus infinity; the same holds for the column pass.
            t[y][u] = (sum + (1 << 8)) >> 9;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            std::int32_t sum = 0;
            for (int y = 0; y < 8; ++y) sum += kDctMatrix[v][y] * t[y][u];
            Out[v * 8 + u] = (sum + (1 << 15)) >> 16;
        }
    }
}

// Builds a Huffman tree over the symbols with nonzero counts and returns each symbol's depth as
// its code length. Unused symbols get 0, which CodeBits reads as "no code". With no symbols every
// length is 0. A lone symbol gets 1, because a one-leaf tree would give it depth 0.
std::array<std::uint8_t, 256> HuffmanCodeLengths(const std::array<std::uint32_t, 256>& Counts) {
    std::array<std::uint8_t, 256> lengths{};
    // Plain Huffman merging with ties broken by index, so the result is deterministic.
    struct TNode {
        // 64-bit because the sum of up to 256 counts of 32 bits each can exceed 32 bits.
        std::uint64_t Weight;
        // -1 until the node is merged; the final root keeps -1, which ends the depth walk.
        int Parent;
    };
    std::vector<TNode> nodes;
    std::vector<int> symbolNode(256, -1);
    // Indices of the roots not yet merged; leaves enter in symbol order, so a lower symbol wins a
    // tie on weight.
    std::vector<int> live;
    for (int s = 0; s < 256; ++s) {
        if (Counts[s] == 0) continue;
        symbolNode[s] = static_cast<int>(nodes.size());
        live.push_back(static_cast<int>(nodes.size()));
        nodes.push_back({Counts[s], -1});
    }
    if (live.empty()) return lengths;
    if (live.size() == 1) {
        for (int s = 0; s < 256; ++s)
            if (symbolNode[s] >= 0) lengths[s] = 1;
        return lengths;
    }
    while (live.size() > 1) {
        auto lighter = [&](int a, int b) {
            return nodes[a].Weight != nodes[b].Weight ? nodes[a].Weight < nodes[b].Weight : a < b;
        };
        // Only the two lightest roots need to be in front; the order of the rest does not matter,
        // since every round sorts again.
        std::partial_sort(live.begin(), live.begin() + 2, live.end(), lighter);
        const int a = live[0];
        const int b = live[1];
        const int parent = static_cast<int>(nodes.size());
        nodes.push_back({nodes[a].Weight + nodes[b].Weight, -1});
        nodes[a].Parent = parent;
        nodes[b].Parent = parent;
        live.erase(live.begin(), live.begin() + 2);
        live.push_back(parent);
    }
    for (int s = 0; s < 256; ++s) {
        if (symbolNode[s] < 0) continue;
        int depth = 0;
        // Counts edges from the leaf to the root, which is the code length in bits.
        for (int n = symbolNode[s]; nodes[n].Parent >= 0; n = nodes[n].Parent) ++depth;
        // The rare symbols of a long code: capped, which only slightly misstates their cost.
        lengths[s] = static_cast<std::uint8_t>(std::min(depth, 16));
    }
    return lengths;
}

namespace {

// Number of significant bits, 0 for 0: this is the JPEG magnitude category, e.g. 5 (binary 101)
// gives 3 and 1 gives 1.
int BitLength(std::uint32_t v) {
    int n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Bits of a symbol without a code in the table: dearer than any coded symbol.
constexpr int kMissingCodeBits = 17;

// Lengths from a pass that never saw a symbol hold 0 for it; returning 17 instead makes that
// symbol cost more than any coded one, because lengths are capped at 16.
int CodeBits(const std::array<std::uint8_t, 256>& Lengths, int Symbol) {
    const int n = Lengths[static_cast<std::size_t>(Symbol)];
    return n == 0 ? kMissingCodeBits : n;
}

// Weighted error of one term, for |c| and q in units of 1/8: the error in quantiser steps,
// squared, in units of 2^-kDistShift.
constexpr int kDistShift = 28;

}  // namespace

// Writes a quantised block to Out in natural order. DC is rounded on its own. The AC terms run
// through a trellis whose best[k] is the lowest cost of a block whose last nonzero term is at
// zigzag position k. The cheapest end, with or without EOB, is then traced back through prev.
void TrellisQuantizeBlock(const std::int32_t* Dct, const TQuantTable& Quant,
                          const std::array<std::uint8_t, 256>& AcLengths, std::int64_t Lambda,
                          std::int16_t* Out) {
    {
        // DC is only rounded here; in TrellisCoefficients the row trellis of DC terms overwrites
        // it after every later pass.
        const std::int32_t q8 = Quant[0] * 8;
        const std::int32_t a = std::abs(Dct[0]);
        const std::int32_t v = (a + q8 / 2) / q8;
        Out[0] = static_cast<std::int16_t>(Dct[0] < 0 ? -v : v);
    }
    // States 0 (no nonzero term yet) and 1..63; only positions whose rounded value is nonzero
    // can hold a nonzero term (a larger magnitude costs more error and more bits).
    std::int64_t best[64];
    // prev[k] is the position of the nonzero term before k on the best path ending at k, and
    // chosen[k] is the magnitude placed at k.
    int prev[64];
    std::int32_t chosen[64];
    // States in ascending order, so every state a position may follow is already settled; entry 0
    // is the start, before any nonzero term.
    int states[64];
    int stateCount = 1;
    states[0] = 0;
    best[0] = 0;
    // Symbol 0xF0 codes a run of 16 zeros.
    const int zrlBits = CodeBits(AcLengths, 0xF0);
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        // Every AC position is cleared, so skipped positions and states left off the chosen path
        // end as zero.
        Out[n] = 0;
        const std::int64_t q8 = Quant[n] * 8;
        const std::int64_t a = std::abs(Dct[n]);
        const std::int64_t v0 = (a + q8 / 2) / q8;
        // A term that rounds to zero never becomes a state; runs simply pass over it.
        if (v0 == 0) continue;
        // weight = 2^28 / q8^2, so err^2 * weight is the error in quantiser steps, squared, in
        // units of 2^-28. For example, Quant 16 gives q8 128 and weight 2^14; an error of 64 (half
        // a step) costs 4096 * 2^14 = 2^26, a quarter step squared.
        const std::int64_t weight = (std::int64_t{1} << kDistShift) / (q8 * q8);
        // The error of the whole block is the sum of every term's zeroDist, which is the same on
        // every path, plus the gain of each nonzero term. Costs therefore carry only gains, and
        // skipped terms need no charge.
        const std::int64_t zeroDist = a * a * weight;
        std::int64_t bestCost = INT64_MAX;
        int bestPrev = 0;
        std::int32_t bestValue = 0;
        // Tries the rounded magnitude and one below it, never below 1; v0 = 3 tries 3 then 2,
        // while v0 = 1 tries only 1. Zero is covered by not choosing this position.
        for (std::int64_t v = v0; v >= std::max<std::int64_t>(1, v0 - 1); --v) {
            const std::int64_t err = a - v * q8;
            const std::int64_t gain = err * err * weight - zeroDist;
            const int size = BitLength(static_cast<std::uint32_t>(v));
            for (int s = 0; s < stateCount; ++s) {
                const int j = states[s];
                // Zeros between the previous nonzero term and this one; from the start state at k
                // = 1 the run is 0.
                const int run = k - j - 1;
                const int bits =
                    (run >> 4) * zrlBits + CodeBits(AcLengths, ((run & 15) << 4) | size) + size;
                const std::int64_t cost = best[j] + gain + Lambda * bits;
                // Strict comparison keeps the first candidate on ties: the larger magnitude, then
                // the earlier state.
                if (cost < bestCost) {
                    bestCost = cost;
                    bestPrev = j;
                    bestValue = static_cast<std::int32_t>(v);
                }
            }
        }
        best[k] = bestCost;
        prev[k] = bestPrev;
        chosen[k] = bestValue;
        states[stateCount++] = k;
    }
    // Symbol 0x00 is the end-of-block code.
    const int eobBits = CodeBits(AcLengths, 0x00);
    int last = 0;
    std::int64_t lastCost = INT64_MAX;
    for (int s = 0; s < stateCount; ++s) {
        const int j = states[s];
        // State 0 is a block whose AC terms are all zero, and it costs one EOB.
        const std::int64_t cost = best[j] + (j < 63 ? Lambda * eobBits : 0);
        if (cost < lastCost) {
            lastCost = cost;
            last = j;
        }
    }
    // Walks back from the chosen end to the start, restoring each term's sign from the DCT.
    for (int k = last; k > 0; k = prev[k]) {
        const int n = kZigzagToNatural[k];
        Out[n] = static_cast<std::int16_t>(Dct[n] < 0 ? -chosen[k] : chosen[k]);
    }
}

// Chooses the DC values of one row of blocks, each coded as the difference to the one before. The
// first block differs from Previous. Dynamic programming over three candidates per block keeps,
// for each candidate, the cheapest predecessor in from and the total in cost.
void TrellisQuantizeDcRow(const std::int32_t* Dc, int Count, int Quant,
                          const std::array<std::uint8_t, 256>& DcLengths, std::int64_t Lambda,
                          int Previous, std::int16_t* Out) {
    // An empty row writes nothing; without this, the final pick would read index -3.
    if (Count <= 0) return;
    // Candidates per block: the rounded value and its two neighbours, within the range whose
    // differences stay in the 11 bits of a DC category.
    constexpr int kCandidates = 3;
    // With every value in -1023..1023, a difference is at most 2046, which is category 11.
    constexpr int kLimit = 1023;
    const std::int64_t q8 = std::int64_t{Quant} * 8;
    const std::int64_t weight = (std::int64_t{1} << kDistShift) / (q8 * q8);
    // Flat arrays, with candidate i of block b at b * 3 + i.
    std::vector<std::int32_t> value(static_cast<std::size_t>(Count) * kCandidates);
    std::vector<std::int64_t> cost(value.size());
    std::vector<std::uint8_t> from(value.size());
    // Category code plus as many extra bits as the category; for example, d = -5 costs the code of
    // 3 plus 3 bits.
    auto diffBits = [&](std::int32_t d) {
        const int size = BitLength(static_cast<std::uint32_t>(std::abs(d)));
        return CodeBits(DcLengths, size) + size;
    };
    for (int b = 0; b < Count; ++b) {
        const std::int64_t a = std::abs(Dc[b]);
        const std::int32_t v0 = static_cast<std::int32_t>((a + q8 / 2) / q8) * (Dc[b] < 0 ? -1 : 1);
        for (int i = 0; i < kCandidates; ++i) {
            const std::size_t at = static_cast<std::size_t>(b) * kCandidates + i;
            // Candidates are v0 - 1, v0 and v0 + 1; at the limits the clamp can make two of them
            // equal.
            const std::int32_t v = std::clamp(v0 + i - 1, -kLimit, kLimit);
            const std::int64_t err = Dc[b] - v * q8;
            value[at] = v;
            std::int64_t best = INT64_MAX;
            // The first block has a single predecessor, Previous, with no earlier cost.
            for (int j = 0; j < (b == 0 ? 1 : kCandidates); ++j) {
                const std::int32_t before =
                    b == 0 ? Previous : value[static_cast<std::size_t>(b - 1) * kCandidates + j];
                const std::int64_t c =
                    (b == 0 ? 0 : cost[static_cast<std::size_t>(b - 1) * kCandidates + j]) +
                    Lambda * diffBits(v - before);
                if (c < best) {
                    best = c;
                    from[at] = static_cast<std::uint8_t>(j);
                }
            }
            // The whole squared error is added rather than a gain, since each block has candidates
            // of its own and no term is dropped.
            cost[at] = best + err * err * weight;
        }
    }
    int pick = 0;
    const std::size_t last = static_cast<std::size_t>(Count - 1) * kCandidates;
    for (int i = 1; i < kCandidates; ++i)
        if (cost[last + i] < cost[last + pick]) pick = i;
    for (int b = Count - 1; b >= 0; --b) {
        const std::size_t at = static_cast<std::size_t>(b) * kCandidates + pick;
        Out[b] = static_cast<std::int16_t>(value[at]);
        // from of this block names the candidate to use in the block before.
        pick = from[at];
    }
}

// Tallies the AC symbols the block would be coded with, matching the bit costs the trellis
// charges. For example, zeros at positions 1..17 and then 3 at position 18 give a run of 17: one
// 0xF0, then symbol 0x12.
void CountAcSymbols(const std::int16_t* Block, std::array<std::uint32_t, 256>& Counts) {
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = Block[kZigzagToNatural[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) ++Counts[0xF0];
        ++Counts[static_cast<std::size_t>((run << 4) |
                                          BitLength(static_cast<std::uint32_t>(std::abs(v))))];
        run = 0;
    }
    // EOB only for trailing zeros; a block whose position 63 is nonzero needs none.
    if (run > 0) ++Counts[0x00];
}

namespace {

// An 8-bit plane of whole MCUs, edges repeated.
struct TPlane {
    int Width = 0;
    int Height = 0;
    // Row-major, Width bytes per row, with no gap between rows.
    std::vector<std::uint8_t> Samples;
    std::uint8_t* Row(int y) { return Samples.data() + static_cast<std::size_t>(y) * Width; }
    const std::uint8_t* Row(int y) const {
        return Samples.data() + static_cast<std::size_t>(y) * Width;
    }
};

// Y, Cb and Cr after the JFIF equations, in 16-bit fixed point.
void ConvertRow(const std::uint8_t* Bgr, int Width, int PaddedWidth, bool Gray, std::uint8_t* Y,
                std::uint8_t* Cb, std::uint8_t* Cr) {
    for (int x = 0; x < PaddedWidth; ++x) {
        // Columns past the bitmap's width repeat its last pixel; pixels are read as blue, green,
        // red.
        const std::uint8_t* p = Bgr + 3 * std::min(x, Width - 1);
        const std::int32_t b = p[0];
        const std::int32_t g = p[1];
        const std::int32_t r = p[2];
        // The luma weights sum to 65536, so white stays 255; the chroma weights each sum to 0, so
        // any grey gives 128.
        Y[x] = static_cast<std::uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
        // In grey mode Cb and Cr are null and never written.
        if (Gray) continue;
        Cb[x] = static_cast<std::uint8_t>(
            std::clamp((-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32767) >> 16, 0, 255));
        Cr[x] = static_cast<std::uint8_t>(
            std::clamp((32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32767) >> 16, 0, 255));
    }
}

// A 3x3 smoothing: every neighbour weighs Smoothing * 40 / 65536, the centre the rest.
void Smooth(TPlane& Plane, int Smoothing) {
    // A value of 0 or less leaves the plane unchanged.
    if (Smoothing <= 0) return;
    // Capped at 100, so side is at most 4000 and centre at least 33536; the weights stay positive
    // and sum to 65536. For example, 10 gives side 400 and centre 62336.
    const std::int32_t side = std::min(Smoothing, 100) * 40;
    const std::int32_t centre = 65536 - 8 * side;
    // Reads from a copy, so each output sees unsmoothed neighbours.
    std::vector<std::uint8_t> source = Plane.Samples;
    const int w = Plane.Width;
    const int h = Plane.Height;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* above =
            source.data() + static_cast<std::size_t>(std::max(y - 1, 0)) * w;
        const std::uint8_t* row = source.data() + static_cast<std::size_t>(y) * w;
        const std::uint8_t* below =
            source.data() + static_cast<std::size_t>(std::min(y + 1, h - 1)) * w;
        std::uint8_t* out = Plane.Row(y);
        for (int x = 0; x < w; ++x) {
            const int l = std::max(x - 1, 0);
            const int r = std::min(x + 1, w - 1);
            const std::int32_t neighbours =
                above[l] + above[x] + above[r] + row[l] + row[r] + below[l] + below[x] + below[r];
            out[x] = static_cast<std::uint8_t>((centre * row[x] + side * neighbours + 32768) >> 16);
        }
    }
}

// Box average over H by V samples. The caller pads planes to whole MCUs, so the widths and heights
// divide exactly and stay multiples of 8.
TPlane Downsample(const TPlane& Full, int H, int V) {
    TPlane out;
    out.Width = Full.Width / H;
    out.Height = Full.Height / V;
    out.Samples.resize(static_cast<std::size_t>(out.Width) * out.Height);
    const int count = H * V;
    for (int y = 0; y < out.Height; ++y) {
        std::uint8_t* dst = out.Row(y);
        for (int x = 0; x < out.Width; ++x) {
            int sum = 0;
            for (int dy = 0; dy < V; ++dy)
                for (int dx = 0; dx < H; ++dx) sum += Full.Row(y * V + dy)[x * H + dx];
            dst[x] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
    return out;
}

// Shifts samples from 0..255 to -128..127 before the DCT, as JPEG coding expects.
void BlockDct(const TPlane& Plane, int Bx, int By, std::int32_t* Dct) {
    std::int16_t s[64];
    for (int y = 0; y < 8; ++y) {
        const std::uint8_t* row = Plane.Row(By * 8 + y) + Bx * 8;
        for (int x = 0; x < 8; ++x) s[y * 8 + x] = static_cast<std::int16_t>(row[x] - 128);
    }
    ForwardDct(s, 8, Dct);
}

// Lambda per bit, in the units of the weighted error (2^kDistShift is one quantiser step,
// squared). Chosen on camera photos for the fewest bytes at equal structural similarity; a
// lambda scaled with the activity of each block did not pay.
constexpr std::int64_t kLambda = (std::int64_t{1} << kDistShift) * 60 / 1000;

}  // namespace

// Converts the bitmap to padded Y, Cb and Cr planes, smooths them and averages chroma down to one
// block per MCU. It then quantises every block in three passes and returns one coefficient plane
// per component. An empty result means an allocation failed or Progress returned false.
std::vector<TCoefPlane> TrellisCoefficients(const TImgBitmap& Bitmap,
                                            const TTrellisSettings& Settings,
                                            const std::function<bool(int)>& Progress) {
    const int width = Bitmap.Width();
    const int height = Bitmap.Height();
    const int maxH = Settings.Gray ? 1 : Settings.LumaH;
    const int maxV = Settings.Gray ? 1 : Settings.LumaV;
    // Rounds up to whole MCUs; for example, width 100 with LumaH 2 gives MCUs 16 wide and a padded
    // width of 112.
    const int paddedWidth = (width + 8 * maxH - 1) / (8 * maxH) * (8 * maxH);
    const int paddedHeight = (height + 8 * maxV - 1) / (8 * maxV) * (8 * maxV);
    const int components = Settings.Gray ? 1 : 3;
    // Three planes are allocated even in grey mode; the chroma ones then stay empty.
    std::vector<TPlane> planes(3);
    std::vector<TCoefPlane> result;
    try {
        for (int c = 0; c < components; ++c) {
            planes[c].Width = paddedWidth;
            planes[c].Height = paddedHeight;
            planes[c].Samples.resize(static_cast<std::size_t>(paddedWidth) * paddedHeight);
        }
        for (int y = 0; y < paddedHeight; ++y) {
            // Rows past the bitmap's height repeat its last scanline.
            const std::uint8_t* bgr = Bitmap.ScanLine(std::min(y, height - 1));
            ConvertRow(bgr, width, paddedWidth, Settings.Gray, planes[0].Row(y),
                       Settings.Gray ? nullptr : planes[1].Row(y),
                       Settings.Gray ? nullptr : planes[2].Row(y));
        }
        for (int c = 0; c < components; ++c) Smooth(planes[c], Settings.Smoothing);
        // Chroma shrinks by the luma factors, so each chroma block covers one whole MCU; hence
        // chroma uses H and V of 1.
        for (int c = 1; c < components; ++c) planes[c] = Downsample(planes[c], maxH, maxV);
        result.resize(static_cast<std::size_t>(components));
        for (int c = 0; c < components; ++c) {
            TCoefPlane& out = result[c];
            out.WidthInBlocks = planes[c].Width / 8;
            out.HeightInBlocks = planes[c].Height / 8;
            out.H = c == 0 ? maxH : 1;
            out.V = c == 0 ? maxV : 1;
            // Index 0 for luma and 1 for chroma; it also selects the counts and code lengths
            // shared by components with the same table.
            out.QuantIndex = c == 0 ? 0 : 1;
            out.Coef.resize(static_cast<std::size_t>(out.WidthInBlocks) * out.HeightInBlocks * 64);
        }
    } catch (const std::bad_alloc&) {
        return {};
    }

    // Pass 0 rounds, to learn the symbols' statistics; each later pass quantises with the code
    // lengths of the one before, and the last one keeps its coefficients.
    constexpr int kPasses = 3;
    // Code lengths learned by the previous pass, per table; they stay zero during pass 0, which
    // does not read them.
    std::array<std::uint8_t, 256> lengths[2]{};
    std::array<std::uint8_t, 256> dcLengths[2]{};
    std::vector<std::int32_t> rowDc;
    std::vector<std::int16_t> rowOut;
    std::int64_t rowsDone = 0;
    std::int64_t rowsTotal = 0;
    // Progress counts block rows over all components and all passes.
    for (int c = 0; c < components; ++c) rowsTotal += result[c].HeightInBlocks;
    rowsTotal *= kPasses;
    int lastPercent = -1;
    std::int32_t dct[64];
    for (int pass = 0; pass < kPasses; ++pass) {
        // Counts start afresh each pass, so the next pass's lengths describe only this pass's
        // output.
        std::array<std::uint32_t, 256> counts[2]{};
        std::array<std::uint32_t, 256> dcCounts[2]{};
        for (int c = 0; c < components; ++c) {
            TCoefPlane& out = result[c];
            const TQuantTable& quant = Settings.Quant[out.QuantIndex];
            rowDc.resize(static_cast<std::size_t>(out.WidthInBlocks));
            rowOut.resize(rowDc.size());
            // The DC predictor starts at 0 for each component and carries from row to row.
            int previous = 0;
            for (int by = 0; by < out.HeightInBlocks; ++by) {
                for (int bx = 0; bx < out.WidthInBlocks; ++bx) {
                    BlockDct(planes[c], bx, by, dct);
                    // The unquantised DC, in units of 1/8, kept for the row trellis.
                    rowDc[static_cast<std::size_t>(bx)] = dct[0];
                    std::int16_t* block = out.Block(bx, by);
                    // Pass 0 rounds every term to gather the first statistics.
                    if (pass == 0) {
                        for (int i = 0; i < 64; ++i) {
                            const std::int32_t q8 = quant[i] * 8;
                            const std::int32_t v = (std::abs(dct[i]) + q8 / 2) / q8;
                            block[i] = static_cast<std::int16_t>(dct[i] < 0 ? -v : v);
                        }
                    } else {
                        TrellisQuantizeBlock(dct, quant, lengths[out.QuantIndex], kLambda, block);
                    }
                    CountAcSymbols(block, counts[out.QuantIndex]);
                }
                // The DC terms of the row as one trellis: each is coded as the difference to
                // the one before.
                if (pass > 0) {
                    // Starts from previous, the last DC chosen on the row above.
                    TrellisQuantizeDcRow(rowDc.data(), out.WidthInBlocks, quant[0],
                                         dcLengths[out.QuantIndex], kLambda, previous,
                                         rowOut.data());
                    for (int bx = 0; bx < out.WidthInBlocks; ++bx)
                        out.Block(bx, by)[0] = rowOut[static_cast<std::size_t>(bx)];
                }
                // Counts DC categories after the final values are known and moves previous to the
                // row's last DC.
                for (int bx = 0; bx < out.WidthInBlocks; ++bx) {
                    const int dc = out.Block(bx, by)[0];
                    ++dcCounts[out.QuantIndex][static_cast<std::size_t>(
                        BitLength(static_cast<std::uint32_t>(std::abs(dc - previous))))];
                    previous = dc;
                }
                ++rowsDone;
                // Progress is called only when the whole percentage changes; a false return
                // cancels the work.
                const int percent = static_cast<int>(rowsDone * 100 / rowsTotal);
                if (percent != lastPercent) {
                    lastPercent = percent;
                    if (Progress && !Progress(percent)) return {};
                }
            }
        }
        for (int t = 0; t < 2; ++t) {
            // After the last pass these lengths go unused.
            lengths[t] = HuffmanCodeLengths(counts[t]);
            dcLengths[t] = HuffmanCodeLengths(dcCounts[t]);
        }
    }
    return result;
}

}  // namespace kv::jpeg
