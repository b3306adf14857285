// AVX2 row loops of the kernel resampler. They form the same integer sums as the portable loops
// (integer addition does not care about order) and divide exactly, so both give the same bytes.
// Only the functions marked with the target attribute use AVX2; callers check the processor
// first through ActiveSimdLevel.
#include <immintrin.h>

#include <cstring>

#include "resample_internal.h"

namespace kv::resample {

namespace {

std::optional<TSimdLevel>& ForcedLevel() {
    static std::optional<TSimdLevel> level;
    return level;
}

TSimdLevel DetectedLevel() {
    static const TSimdLevel level = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return TSimdLevel::Avx2;
#endif
        return TSimdLevel::Portable;
    }();
    return level;
}

// Weighted sum of one output column from its contributor list (edge columns).
void HorizPixelFromList(const std::uint8_t* src, std::uint8_t* dst, const TCList& list,
                        std::int32_t ws) {
    std::int32_t b = 0, g = 0, r = 0;
    for (int k = 0; k < list.n; ++k) {
        const std::uint8_t* px = src + static_cast<std::ptrdiff_t>(list.p[k].pixel) * 3;
        const std::int32_t w = list.p[k].weight;
        b += w * px[0];
        g += w * px[1];
        r += w * px[2];
    }
    auto clamp = [](std::int32_t v) {
        return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    dst[0] = clamp(b / ws);
    dst[1] = clamp(g / ws);
    dst[2] = clamp(r / ws);
}

// Truncating division of eight int32 sums. The quotient of two integers below 2^31 in double
// precision never crosses an integer boundary, so truncating it gives the exact integer quotient.
__attribute__((target("avx2"))) inline __m256i DivTrunc8(__m256i sums, __m256d divisor) {
    const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sums));
    const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1));
    const __m128i qlo = _mm256_cvttpd_epi32(_mm256_div_pd(lo, divisor));
    const __m128i qhi = _mm256_cvttpd_epi32(_mm256_div_pd(hi, divisor));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(qlo), qhi, 1);
}

}  // namespace

TSimdLevel ActiveSimdLevel() {
    if (ForcedLevel()) {
        // A forced AVX2 level on a processor without it would crash; fall back instead.
        return *ForcedLevel() == TSimdLevel::Avx2 ? DetectedLevel() : TSimdLevel::Portable;
    }
    return DetectedLevel();
}

void ForceSimdLevel(std::optional<TSimdLevel> Level) { ForcedLevel() = Level; }

void BuildHorizPlan24(THorizPlan24& Out, const TCListList& Contrib, int SrcWidth) {
    const int dstW = static_cast<int>(Contrib.lists.size());
    Out.columns.assign(static_cast<std::size_t>(dstW), THorizPlan24::TColumn{});
    Out.weights.clear();
    Out.sourceWidth = SrcWidth;
    std::vector<std::int32_t> dense;
    for (int i = 0; i < dstW; ++i) {
        THorizPlan24::TColumn& col = Out.columns[static_cast<std::size_t>(i)];
        const std::int32_t wsum = Contrib.weightSums[static_cast<std::size_t>(i)];
        col.wsum = static_cast<float>(wsum);
        const std::int32_t first = Contrib.first[static_cast<std::size_t>(i)];
        const std::int32_t last = Contrib.last[static_cast<std::size_t>(i)];
        if (first < 0 || last < first || last >= SrcWidth) continue;
        // Inside the source the stored pixel of tap j is j itself, so the taps are contiguous.
        const std::int32_t base = first & ~1;
        const std::int32_t pairs = (last - base) / 2 + 1;
        dense.assign(static_cast<std::size_t>(2 * pairs), 0);
        const TCList& list = Contrib.lists[static_cast<std::size_t>(i)];
        bool fits = true;
        std::int64_t magnitude = 0;
        for (int k = 0; k < list.n; ++k) {
            const std::int32_t w = list.p[k].weight;
            fits = fits && w >= -32768 && w <= 32767;
            magnitude += w < 0 ? -static_cast<std::int64_t>(w) : w;
            dense[static_cast<std::size_t>(list.p[k].pixel - base)] = w;
        }
        // Single precision holds every sum exactly below 2^24, and truncating its correctly
        // rounded quotient by a divisor below 2^16 gives the exact integer quotient wherever that
        // lies in 0..255 (a quotient short of an integer is at least 1 / wsum > 2^-16 short, more
        // than the rounding can bridge), and a result on the same side of that range elsewhere.
        if (!fits || 255 * magnitude >= (std::int64_t{1} << 24) || wsum < 1 || wsum > 65535)
            continue;
        col.pair = base / 2;
        col.pairs = pairs;
        col.woffset = static_cast<std::int32_t>(Out.weights.size());
        for (std::int32_t m = 0; m < pairs; ++m) {
            const auto even = static_cast<std::uint16_t>(dense[static_cast<std::size_t>(2 * m)]);
            const auto odd = static_cast<std::uint16_t>(dense[static_cast<std::size_t>(2 * m + 1)]);
            Out.weights.push_back(static_cast<std::int32_t>(
                static_cast<std::uint32_t>(even) | (static_cast<std::uint32_t>(odd) << 16)));
        }
    }
}

namespace {

// Truncated quotients of eight int32 sums below 2^24 by a divisor below 2^16 (see
// BuildHorizPlan24 for why single precision gives them exactly).
__attribute__((target("avx2"))) inline __m256i Quotient8(__m256i sums, __m256 divisor) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sums), divisor));
}

inline void Store4(std::uint8_t* To, int Bytes) { std::memcpy(To, &Bytes, 4); }

// Bytes to words: the unit of lane r becomes the two words of 32-bit lane r.
__attribute__((target("avx2"))) inline void PutPair(__m256i* Out, __m128i Units) {
    _mm256_storeu_si256(Out, _mm256_cvtepu8_epi16(Units));
}

// Sixteen pixels of each of eight rows, from column X on, into eight column pairs: for pair m
// and channel c the vector at Pairs[3 * (X / 2 + m) + c] holds in lane r the samples of columns
// X + 2m and X + 2m + 1 of row r as two 16-bit words.
__attribute__((target("avx2"))) void PairSixteenColumns(const std::uint8_t* const* Src, int X,
                                                        __m256i* Pairs) {
    // Blue, green and red bytes of the 48 bytes of sixteen pixels, from each third of them.
    const __m128i take[3][3] = {
        {_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
         _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1),
         _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13)},
        {_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
         _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1),
         _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14)},
        {_mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1),
         _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1),
         _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15)}};
    __m256i* out = Pairs + 3 * static_cast<std::ptrdiff_t>(X / 2);
    // One channel at a time, so that its eight rows stay in registers.
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        __m128i x[kHorizRows];
#pragma GCC unroll 8
        for (int r = 0; r < kHorizRows; ++r) {
            const std::uint8_t* p = Src[r] + 3 * static_cast<std::ptrdiff_t>(X);
            x[r] = _mm_or_si128(
                _mm_or_si128(
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     take[c][0]),
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                                     take[c][1])),
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                 take[c][2]));
        }
        // An 8 x 8 transpose of 16-bit units (two neighbouring columns): rows become lanes.
        const __m128i t0 = _mm_unpacklo_epi16(x[0], x[1]), t1 = _mm_unpackhi_epi16(x[0], x[1]);
        const __m128i t2 = _mm_unpacklo_epi16(x[2], x[3]), t3 = _mm_unpackhi_epi16(x[2], x[3]);
        const __m128i t4 = _mm_unpacklo_epi16(x[4], x[5]), t5 = _mm_unpackhi_epi16(x[4], x[5]);
        const __m128i t6 = _mm_unpacklo_epi16(x[6], x[7]), t7 = _mm_unpackhi_epi16(x[6], x[7]);
        const __m128i s0 = _mm_unpacklo_epi32(t0, t2), s1 = _mm_unpackhi_epi32(t0, t2);
        const __m128i s2 = _mm_unpacklo_epi32(t1, t3), s3 = _mm_unpackhi_epi32(t1, t3);
        const __m128i s4 = _mm_unpacklo_epi32(t4, t6), s5 = _mm_unpackhi_epi32(t4, t6);
        const __m128i s6 = _mm_unpacklo_epi32(t5, t7), s7 = _mm_unpackhi_epi32(t5, t7);
        PutPair(out + 3 * 0 + c, _mm_unpacklo_epi64(s0, s4));
        PutPair(out + 3 * 1 + c, _mm_unpackhi_epi64(s0, s4));
        PutPair(out + 3 * 2 + c, _mm_unpacklo_epi64(s1, s5));
        PutPair(out + 3 * 3 + c, _mm_unpackhi_epi64(s1, s5));
        PutPair(out + 3 * 4 + c, _mm_unpacklo_epi64(s2, s6));
        PutPair(out + 3 * 5 + c, _mm_unpackhi_epi64(s2, s6));
        PutPair(out + 3 * 6 + c, _mm_unpacklo_epi64(s3, s7));
        PutPair(out + 3 * 7 + c, _mm_unpackhi_epi64(s3, s7));
    }
}

}  // namespace

__attribute__((target("avx2"))) void HorizRows24Avx2(const std::uint8_t* const* Src,
                                                     std::uint8_t* const* Dst, int Count,
                                                     const TCListList& Contrib,
                                                     const THorizPlan24& Plan,
                                                     std::vector<std::int32_t>& Scratch) {
    // Rows beyond Count repeat the first; their results are not stored.
    const std::uint8_t* src[kHorizRows];
    for (int r = 0; r < kHorizRows; ++r) src[r] = Src[r < Count ? r : 0];
    const int srcW = Plan.sourceWidth;
    const int pairCount = (srcW + 1) / 2;
    Scratch.resize(static_cast<std::size_t>(pairCount) * 3 * kHorizRows);
    auto* pairs = reinterpret_cast<__m256i*>(Scratch.data());
    int x = 0;
    for (; x + 16 <= srcW; x += 16) PairSixteenColumns(src, x, pairs);
    // The last columns one by one; the odd column after the last is 0.
    auto* words = reinterpret_cast<std::uint16_t*>(Scratch.data());
    for (; x < srcW; ++x)
        for (int r = 0; r < kHorizRows; ++r)
            for (int c = 0; c < 3; ++c) {
                const std::size_t lane = (static_cast<std::size_t>(x / 2) * 3 + c) * kHorizRows + r;
                words[2 * lane + (x & 1)] = src[r][3 * static_cast<std::ptrdiff_t>(x) + c];
                if ((x & 1) == 0) words[2 * lane + 1] = 0;
            }

    // Per 128-bit lane the packed bytes are b0-3 g0-3 r0-3 r0-3 (rows 0-3, then rows 4-7); each
    // row's three bytes go to the 32-bit word of its number.
    const __m256i order = _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1,  //
                                           0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1);
    const int dstW = static_cast<int>(Plan.columns.size());
    std::uint8_t packed[32];
    for (int i = 0; i < dstW; ++i) {
        const THorizPlan24::TColumn& col = Plan.columns[static_cast<std::size_t>(i)];
        const std::ptrdiff_t at = 3 * static_cast<std::ptrdiff_t>(i);
        if (col.pairs == 0) {
            const TCList& list = Contrib.lists[static_cast<std::size_t>(i)];
            const std::int32_t ws = Contrib.weightSums[static_cast<std::size_t>(i)];
            for (int r = 0; r < Count; ++r) HorizPixelFromList(Src[r], Dst[r] + at, list, ws);
            continue;
        }
        const __m256i* p = pairs + 3 * static_cast<std::ptrdiff_t>(col.pair);
        const std::int32_t* w = Plan.weights.data() + col.woffset;
        __m256i b = _mm256_setzero_si256(), g = b, r = b;
        for (int k = 0; k < col.pairs; ++k, p += 3) {
            const __m256i wk = _mm256_set1_epi32(w[k]);
            b = _mm256_add_epi32(b, _mm256_madd_epi16(_mm256_loadu_si256(p), wk));
            g = _mm256_add_epi32(g, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), wk));
            r = _mm256_add_epi32(r, _mm256_madd_epi16(_mm256_loadu_si256(p + 2), wk));
        }
        const __m256 ws = _mm256_set1_ps(col.wsum);
        const __m256i qb = Quotient8(b, ws), qg = Quotient8(g, ws), qr = Quotient8(r, ws);
        // Saturating packs clamp to 0..255 on the way down to bytes.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(qb, qg), _mm256_packs_epi32(qr, qr));
        const __m256i rows = _mm256_shuffle_epi8(bytes, order);
        if (i + 1 < dstW && Count == kHorizRows) {
            // Four bytes at a time: the next pixel's first byte is still to be written.
            const __m128i lo = _mm256_castsi256_si128(rows), hi = _mm256_extracti128_si256(rows, 1);
            Store4(Dst[0] + at, _mm_cvtsi128_si32(lo));
            Store4(Dst[1] + at, _mm_extract_epi32(lo, 1));
            Store4(Dst[2] + at, _mm_extract_epi32(lo, 2));
            Store4(Dst[3] + at, _mm_extract_epi32(lo, 3));
            Store4(Dst[4] + at, _mm_cvtsi128_si32(hi));
            Store4(Dst[5] + at, _mm_extract_epi32(hi, 1));
            Store4(Dst[6] + at, _mm_extract_epi32(hi, 2));
            Store4(Dst[7] + at, _mm_extract_epi32(hi, 3));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed), rows);
            for (int row = 0; row < Count; ++row) std::memcpy(Dst[row] + at, packed + 4 * row, 3);
        }
    }
}

__attribute__((target("avx2"))) void VertRow8Avx2(const std::uint8_t* const* Rows,
                                                  const std::int32_t* Weights, int Count,
                                                  std::int32_t WeightSum, std::uint8_t* Dst,
                                                  std::ptrdiff_t Len) {
    const __m256d divisor = _mm256_set1_pd(static_cast<double>(WeightSum));
    const __m256i zero = _mm256_setzero_si256();
    std::ptrdiff_t x = 0;
    for (; x + 32 <= Len; x += 32) {
        __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
        for (int k = 0; k < Count; k += 2) {
            // Rows in pairs: interleaved samples (a, b) times the weights (wa, wb) in one madd.
            const bool pair = k + 1 < Count;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[k] + x));
            const __m256i b =
                pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Rows[k + 1] + x)) : zero;
            const std::int32_t wb = pair ? Weights[k + 1] : 0;
            const __m256i wp = _mm256_set1_epi32(
                static_cast<std::int32_t>((static_cast<std::uint32_t>(Weights[k]) & 0xFFFF) |
                                          (static_cast<std::uint32_t>(wb) << 16)));
            const __m256i abLo = _mm256_unpacklo_epi8(a, b);
            const __m256i abHi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(abLo, zero), wp));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(abLo, zero), wp));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(abHi, zero), wp));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(abHi, zero), wp));
        }
        // The unpacks work per 128-bit lane and so do the packs: the order comes out right.
        const __m256i q01 = _mm256_packs_epi32(DivTrunc8(acc0, divisor), DivTrunc8(acc1, divisor));
        const __m256i q23 = _mm256_packs_epi32(DivTrunc8(acc2, divisor), DivTrunc8(acc3, divisor));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + x), _mm256_packus_epi16(q01, q23));
    }
    for (; x < Len; ++x) {
        std::int32_t sum = 0;
        for (int k = 0; k < Count; ++k) sum += Weights[k] * Rows[k][x];
        const std::int32_t v = sum / WeightSum;
        Dst[x] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

}  // namespace kv::resample
