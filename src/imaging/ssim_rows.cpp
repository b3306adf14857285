// Row loops of the similarity score, in single precision with luma centred on 0 (within about
// 1e-6 of a double-precision computation on photographs). One template written with the
// compiler's vector types is compiled twice: four floats per vector for any x86 processor, eight
// in functions built for AVX2. Every lane, and the scalar loop for the last columns, runs the
// same IEEE operations in the same order (no fused multiply-add: the build turns contraction off
// for this file), so both give the same bits; only the number of columns per step differs.
//
// Separable filtering, vertical first: for one output row the window's rows are summed per
// column, for the whole row width, then the column sums are filtered along the row. The
// statistics are taken of s = x + y and d = x - y rather than of x and y: the means and
// variances of s and d give both means, vx + vy and vxy with four windowed sums instead of five.
// Each row's s and d are formed once; their squares are formed on the fly. The symmetric window
// is folded: weight d multiplies the sum of the two samples at distance d.
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "ssim_internal.h"

namespace kv::ssim {

namespace {

using TVec4 = float __attribute__((vector_size(16)));
using TVec8 = float __attribute__((vector_size(32)));

constexpr float kWeightR = 0.299f, kWeightG = 0.587f, kWeightB = 0.114f;

// Loads and results go through references: a 32-byte vector as a value would cross a function
// boundary that, outside the AVX2 functions, has no such registers (all of these are inlined).
template <class T>
[[gnu::always_inline]] inline void Load(T& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

template <class T>
[[gnu::always_inline]] inline void Store(float* p, const T& v) {
    std::memcpy(p, &v, sizeof v);
}

// The window's radius: R when it is fixed at compile time (the full window, the usual case, whose
// loops the compiler then unrolls), else the window's own. The same operations either way.
constexpr int kFullRadius = 5;

template <int R>
[[gnu::always_inline]] inline int RadiusOf(const TWindow& w) {
    return R > 0 ? R : w.Radius;
}

// The window along a row, centred on column j of s.
template <class T, int R>
[[gnu::always_inline]] inline void Horizontal(T& acc, const float* s, std::ptrdiff_t j,
                                              const TWindow& w) {
    T c, a, b;
    Load(c, s + j);
    acc = w.Weights[0] * c;
    for (int d = 1; d <= RadiusOf<R>(w); ++d) {
        Load(a, s + j - d);
        Load(b, s + j + d);
        acc = acc + w.Weights[d] * (a + b);
    }
}

// Column sums of s, s*s, d and d*d over the window rows (sr[Radius], dr[Radius] are the centre
// rows).
template <class T, int R>
[[gnu::always_inline]] inline void Columns(const float* const* sr, const float* const* dr,
                                           const TWindow& w, std::ptrdiff_t j, float* s0, float* s1,
                                           float* d0, float* d1) {
    const int r = RadiusOf<R>(w);
    T cs, cd, sa, sb, da, db;
    Load(cs, sr[r] + j);
    Load(cd, dr[r] + j);
    T a0 = w.Weights[0] * cs;
    T a1 = w.Weights[0] * (cs * cs);
    T b0 = w.Weights[0] * cd;
    T b1 = w.Weights[0] * (cd * cd);
    for (int d = 1; d <= r; ++d) {
        Load(sa, sr[r - d] + j);
        Load(sb, sr[r + d] + j);
        Load(da, dr[r - d] + j);
        Load(db, dr[r + d] + j);
        a0 = a0 + w.Weights[d] * (sa + sb);
        a1 = a1 + w.Weights[d] * (sa * sa + sb * sb);
        b0 = b0 + w.Weights[d] * (da + db);
        b1 = b1 + w.Weights[d] * (da * da + db * db);
    }
    Store(s0 + j, a0);
    Store(s1 + j, a1);
    Store(d0 + j, b0);
    Store(d1 + j, b1);
}

// One value of the SSIM map (Full) or of the contrast-structure map, centred on column i + r of
// the column sums. With means ms, md and variances vs, vd of s and d:
//   2 mx my = ((mx + my)^2 - (mx - my)^2) / 2,   mx^2 + my^2 = ((mx + my)^2 + (mx - my)^2) / 2,
//   2 vxy = (vs - vd) / 2,                        vx + vy = (vs + vd) / 2,
// and the halves cancel between numerator and denominator when the constants are doubled
// (exactly: halving is exact in binary floating point). With y = x every d is 0, so numerator
// and denominator are the same sums and the value is exactly 1.
template <class T, int R>
[[gnu::always_inline]] inline void Output(const float* s0, const float* s1, const float* d0,
                                          const float* d1, const TWindow& w, bool full,
                                          std::ptrdiff_t i, float* out) {
    T ms, ess, md, edd;
    Horizontal<T, R>(ms, s0, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(ess, s1, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(md, d0, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(edd, d1, i + RadiusOf<R>(w), w);
    // Variances do not care about the offset; the sum of the means gets it back.
    const T vs = ess - ms * ms;
    const T vd = edd - md * md;
    const T csNum = (vs - vd) + 2.0f * kC2;
    const T csDen = (vs + vd) + 2.0f * kC2;
    if (full) {
        const T p = ms + 2.0f * kLumaOffset;
        const T pp = p * p, qq = md * md;
        const T ssim = ((pp - qq) + 2.0f * kC1) * csNum / (((pp + qq) + 2.0f * kC1) * csDen);
        Store(out + i, ssim);
    } else {
        const T cs = csNum / csDen;
        Store(out + i, cs);
    }
}

// s = x + y and d = x - y of one row.
template <class T>
[[gnu::always_inline]] inline void SumAndDifference(const float* x, const float* y, int n, float* s,
                                                    float* d) {
    constexpr int kLanes = sizeof(T) / sizeof(float);
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        T a, b;
        Load(a, x + i);
        Load(b, y + i);
        Store(s + i, a + b);
        Store(d + i, a - b);
    }
    for (; i < n; ++i) {
        s[i] = x[i] + y[i];
        d[i] = x[i] - y[i];
    }
}

// Sixteen running sums in double over the lanes i mod 16, added pairwise at the end: a fixed
// order with enough independent additions in flight.
double RowSum(const float* s, int n) {
    constexpr int kSums = 16;
    double a[kSums] = {};
    int i = 0;
    for (; i + kSums <= n; i += kSums)
        for (int k = 0; k < kSums; ++k) a[k] += s[i + k];
    for (int k = 0; i < n; ++i, ++k) a[k] += s[i];
    for (int width = kSums / 2; width > 0; width /= 2)
        for (int k = 0; k < width; ++k) a[k] = a[2 * k] + a[2 * k + 1];
    return a[0];
}

// The map sum of valid row y, with the rows and buffers of State.
template <class V, int R>
[[gnu::always_inline]] inline double CompareRowT(TCompareState& st, int y) {
    constexpr int kLanes = sizeof(V) / sizeof(float);
    const TScaleJob& job = st.Job;
    const TWindow w = job.Window;  // a copy: stores into the sums cannot alias the weights
    const int width = job.X.Width, outW = width - 2 * RadiusOf<R>(w), r = RadiusOf<R>(w);
    float* s0 = st.S0.data();
    float* s1 = st.S1.data();
    float* d0 = st.D0.data();
    float* d1 = st.D1.data();
    float* map = st.Map.data();
    const float* sr[11];
    const float* dr[11];
    for (int k = 0; k <= 2 * r; ++k) {
        bool fresh = false;
        float* s = st.SumsAndDifferences.Slot(y + k, fresh);
        float* d = s + width;
        if (fresh) SumAndDifference<V>(st.XRows.Row(y + k), st.YRows.Row(y + k), width, s, d);
        sr[k] = s;
        dr[k] = d;
    }
    std::ptrdiff_t j = 0, i = 0;
    for (; j + kLanes <= width; j += kLanes) Columns<V, R>(sr, dr, w, j, s0, s1, d0, d1);
    for (; j < width; ++j) Columns<float, R>(sr, dr, w, j, s0, s1, d0, d1);
    for (; i + kLanes <= outW; i += kLanes) Output<V, R>(s0, s1, d0, d1, w, job.Full, i, map);
    for (; i < outW; ++i) Output<float, R>(s0, s1, d0, d1, w, job.Full, i, map);
    return RowSum(map, outW);
}

template <class V>
[[gnu::always_inline]] inline double CompareRowFor(TCompareState& st, int y) {
    return st.Job.Window.Radius == kFullRadius ? CompareRowT<V, kFullRadius>(st, y)
                                               : CompareRowT<V, 0>(st, y);
}

// The products of the luma weights with every 8-bit value: the same floats as the
// multiplications of the vector loop.
struct TLumaTables {
    float r[256], g[256], b[256];
};

constexpr TLumaTables kLumaTables = [] {
    TLumaTables t{};
    for (int v = 0; v < 256; ++v) {
        t.r[v] = kWeightR * static_cast<float>(v);
        t.g[v] = kWeightG * static_cast<float>(v);
        t.b[v] = kWeightB * static_cast<float>(v);
    }
    return t;
}();

inline float LumaOf(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
    return ((kLumaTables.r[R] + kLumaTables.g[G]) + kLumaTables.b[B]) - kLumaOffset;
}

// Luma of pixels [X0, W) of a pf24RGB row.
void LumaPixels(const std::uint8_t* p, int X0, int W, float* out) {
    for (int x = X0; x < W; ++x) out[x] = LumaOf(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
}

double CompareRowPortable(TCompareState& st, int y) { return CompareRowFor<TVec4>(st, y); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) double CompareRowAvx2(TCompareState& st, int y) {
    return CompareRowFor<TVec8>(st, y);
}

// Eight pixels per step: two 16-byte loads, each shuffled to b0-3 g0-3 r0-3, joined per
// channel and widened to floats.
__attribute__((target("avx2"))) void LumaRowAvx2(const std::uint8_t* p, int W, float* out) {
    const __m128i shuffle = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    const __m256 wr = _mm256_set1_ps(kWeightR), wg = _mm256_set1_ps(kWeightG),
                 wb = _mm256_set1_ps(kWeightB), offset = _mm256_set1_ps(kLumaOffset);
    int x = 0;
    // The second load reads up to byte 3x + 27; stay inside the row's 3W bytes.
    for (; x + 10 <= W; x += 8) {
        const __m128i a =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * x)), shuffle);
        const __m128i c = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * x + 12)), shuffle);
        const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpacklo_epi32(a, c)));
        const __m256 g = _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_srli_si128(a, 4), _mm_srli_si128(c, 4))));
        const __m256 r = _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_srli_si128(a, 8), _mm_srli_si128(c, 8))));
        const __m256 y =
            _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)),
                                        _mm256_mul_ps(wb, b)),
                          offset);
        _mm256_storeu_ps(out + x, y);
    }
    LumaPixels(p, x, W, out);
}
#endif

// exp(-d * d / (2 * 1.5^2)) for d = 0..5, written out so that no platform's exp can change them.
constexpr double kGauss[6] = {0x1.0000000000000p+0, 0x1.99fa40bc6c5f7p-1, 0x1.a4fa9ecad91c2p-2,
                              0x1.152aaa3bf81ccp-3, 0x1.d40464ea76e2cp-6, 0x1.fab6c122cebaap-9};

}  // namespace

TWindow GaussianWindow(int Radius) {
    TWindow w;
    w.Radius = Radius;
    double sum = kGauss[0];
    for (int d = 1; d <= Radius; ++d) sum += 2 * kGauss[d];
    for (int d = 0; d <= Radius; ++d) w.Weights[d] = static_cast<float>(kGauss[d] / sum);
    return w;
}

int FittingRadius(int W, int H) {
    const int side = W < H ? W : H;
    const int r = (side - 1) / 2;
    return r < 5 ? r : 5;
}

float PixelLuma(std::uint8_t R, std::uint8_t G, std::uint8_t B) { return LumaOf(R, G, B); }

void TLumaInput::ComputeRow(int Y, float* Out, resample::TSimdLevel Level) const {
    const std::uint8_t* p = RowSource != nullptr ? RowSource(RowContext, Y) : Rgb->ScanLine(Y);
#if defined(__x86_64__) || defined(__i386__)
    if (Level == resample::TSimdLevel::Avx2)
        LumaRowAvx2(p, Width, Out);
    else
        LumaPixels(p, 0, Width, Out);
#else
    (void)Level;
    LumaPixels(p, 0, Width, Out);
#endif
    if (Alpha == nullptr) return;
    // Blending is linear, so the offset samples blend like the plain ones.
    const std::uint8_t* a = Alpha->ScanLine(Y);
    for (int x = 0; x < Width; ++x) {
        if (a[x] == 255) continue;
        const auto alpha = static_cast<float>(a[x]);
        Out[x] = (Out[x] * alpha + BackgroundLuma * (255.0f - alpha)) / 255.0f;
    }
}

TRowWindow::TRowWindow(const TLumaInput& Input, int Capacity, resample::TSimdLevel Level)
    : fInput(Input), fLevel(Level) {
    if (Input.Plane == nullptr) fRing.Reset(Input.Width, Capacity);
}

const float* TRowWindow::Row(int Y) {
    if (fInput.Plane != nullptr) return fInput.Plane->Row(Y);
    bool fresh = false;
    float* row = fRing.Slot(Y, fresh);
    if (fresh) fInput.ComputeRow(Y, row, fLevel);
    return row;
}

TCompareState::TCompareState(const TScaleJob& Job_, resample::TSimdLevel Level_)
    : Job(Job_), Level(Level_), XRows(Job_.X, 1, Level_), YRows(Job_.Y, 1, Level_) {
    const auto n = static_cast<std::size_t>(Job_.X.Width);
    SumsAndDifferences.Reset(2 * Job_.X.Width, 2 * Job_.Window.Radius + 1);
    S0.resize(n);
    S1.resize(n);
    D0.resize(n);
    D1.resize(n);
    Map.resize(static_cast<std::size_t>(Job_.X.Width - 2 * Job_.Window.Radius));
}

double CompareRow(TCompareState& State, int Y) {
#if defined(__x86_64__) || defined(__i386__)
    if (State.Level == resample::TSimdLevel::Avx2) return CompareRowAvx2(State, Y);
#endif
    return CompareRowPortable(State, Y);
}

void CompareRows(const TScaleJob& Job, int Y0, int Y1, double* RowSums,
                 resample::TSimdLevel Level) {
    TCompareState state(Job, Level);
    for (int y = Y0; y < Y1; ++y) RowSums[y] = CompareRow(state, y);
}

}  // namespace kv::ssim
