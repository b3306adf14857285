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

void BuildHorizPlan24(THorizPlan24& Out, const TCListList& Contrib, std::int64_t SrcRowlen) {
    const int dstW = static_cast<int>(Contrib.lists.size());
    Out.columns.assign(static_cast<std::size_t>(dstW), THorizPlan24::TColumn{});
    Out.weights.clear();
    for (int i = 0; i < dstW; ++i) {
        THorizPlan24::TColumn& col = Out.columns[i];
        col.wsum = Contrib.weightSums[i];
        const std::int32_t first = Contrib.first[i], last = Contrib.last[i];
        if (first < 0 || last < first) continue;
        const std::int64_t taps = static_cast<std::int64_t>(last) - first + 1;
        const std::int64_t groups = (taps + 3) / 4;
        // The last group reads 16 bytes from pixel first + 4 * (groups - 1); stay inside the row.
        if (3 * (first + 4 * groups) + 4 > SrcRowlen) continue;
        // Inside the source the stored pixel of tap j is j itself, so the taps are contiguous.
        std::vector<std::int16_t> dense(static_cast<std::size_t>(groups * 4), 0);
        const TCList& list = Contrib.lists[i];
        bool fits = true;
        for (int k = 0; k < list.n; ++k) {
            const std::int32_t w = list.p[k].weight;
            fits = fits && w >= -32768 && w <= 32767;
            dense[static_cast<std::size_t>(list.p[k].pixel - first)] = static_cast<std::int16_t>(w);
        }
        if (!fits) continue;
        col.start = first;
        col.groups = static_cast<std::int32_t>(groups);
        col.woffset = static_cast<std::int32_t>(Out.weights.size() / 16);
        for (std::int64_t gi = 0; gi < groups; ++gi) {
            const std::int16_t* t = dense.data() + 4 * gi;
            for (int half = 0; half < 2; ++half)
                for (int rep = 0; rep < 4; ++rep) {
                    Out.weights.push_back(t[2 * half]);
                    Out.weights.push_back(t[2 * half + 1]);
                }
        }
    }
}

__attribute__((target("avx2"))) void HorizRow24Avx2(const std::uint8_t* Src, std::uint8_t* Dst,
                                                    const TCListList& Contrib,
                                                    const THorizPlan24& Plan) {
    // Low lane: pixels 0 and 1 of a group as (b0 b1 g0 g1 r0 r1 0 0) words; high lane: pixels 2
    // and 3. With the weights as (w0 w1) x 4 | (w2 w3) x 4, one madd adds four taps per channel.
    const __m256i shuffle =
        _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                         6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
    const int dstW = static_cast<int>(Plan.columns.size());
    const auto* weights = reinterpret_cast<const __m256i*>(Plan.weights.data());
    for (int i = 0; i < dstW; ++i) {
        const THorizPlan24::TColumn& col = Plan.columns[i];
        std::uint8_t* out = Dst + 3 * static_cast<std::ptrdiff_t>(i);
        if (col.groups == 0) {
            HorizPixelFromList(Src, out, Contrib.lists[i], col.wsum);
            continue;
        }
        const std::uint8_t* p = Src + 3 * static_cast<std::ptrdiff_t>(col.start);
        const __m256i* w = weights + col.woffset;
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        int g = 0;
        for (; g + 2 <= col.groups; g += 2) {
            const __m256i px0 = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g))),
                shuffle);
            const __m256i px1 = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g + 12))),
                shuffle);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(px0, _mm256_loadu_si256(w + g)));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(px1, _mm256_loadu_si256(w + g + 1)));
        }
        if (g < col.groups) {
            const __m256i px = _mm256_shuffle_epi8(
                _mm256_broadcastsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * g))),
                shuffle);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(px, _mm256_loadu_si256(w + g)));
        }
        const __m256i acc = _mm256_add_epi32(acc0, acc1);
        const __m128i sum =
            _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        __m128i q = _mm256_cvttpd_epi32(
            _mm256_div_pd(_mm256_cvtepi32_pd(sum), _mm256_set1_pd(static_cast<double>(col.wsum))));
        // Saturating packs clamp to 0..255 on the way down to bytes.
        q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
        const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(q));
        std::memcpy(out, &v, 3);
    }
}

__attribute__((target("avx2"))) void VertRow8Avx2(const std::uint8_t* const* Rows,
                                                  const std::int32_t* Weights, int Count,
                                                  std::int32_t WeightSum, std::uint8_t* Dst,
                                                  int Len) {
    const __m256d divisor = _mm256_set1_pd(static_cast<double>(WeightSum));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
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
