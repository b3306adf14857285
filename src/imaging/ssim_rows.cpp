// Row loops of the similarity score, in single precision with luma centred on 0 (within about
// 1e-6 of a double-precision computation on photographs). One template written with the
// compiler's vector types is compiled twice: four floats per vector for any x86 processor, eight
// in functions built for AVX2. Every lane, and the scalar loop for the last columns, runs the
// same IEEE operations in the same order (no fused multiply-add: the build turns contraction off
// for this file), so both give the same bits; only the number of columns per step differs.
//
// Separable filtering, vertical first: for one output row the window's rows are summed per
// column, for the whole row width, then the column sums are filtered along the row. The
// products x*x, y*y and x*y are formed on the fly from the luma rows. The symmetric window is
// folded: weight d multiplies the sum of the two samples at distance d.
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

// Column sums of x and x*x over the window rows (xr[Radius] is the centre row).
template <class T, int R>
[[gnu::always_inline]] inline void ReferenceColumns(const float* const* xr, const TWindow& w,
                                                    std::ptrdiff_t j, float* s0, float* s1) {
    const int r = RadiusOf<R>(w);
    T c, a, b;
    Load(c, xr[r] + j);
    T a0 = w.Weights[0] * c;
    T a1 = w.Weights[0] * (c * c);
    for (int d = 1; d <= r; ++d) {
        Load(a, xr[r - d] + j);
        Load(b, xr[r + d] + j);
        a0 = a0 + w.Weights[d] * (a + b);
        a1 = a1 + w.Weights[d] * (a * a + b * b);
    }
    Store(s0 + j, a0);
    Store(s1 + j, a1);
}

// Column sums of y, y*y and x*y. With y = x they equal ReferenceColumns' bit for bit, which
// makes the score of an image against itself exactly 1.
template <class T, int R>
[[gnu::always_inline]] inline void CompareColumns(const float* const* xr, const float* const* yr,
                                                  const TWindow& w, std::ptrdiff_t j, float* s0,
                                                  float* s1, float* s2) {
    const int r = RadiusOf<R>(w);
    T cx, cy, xa, xb, ya, yb;
    Load(cx, xr[r] + j);
    Load(cy, yr[r] + j);
    T a0 = w.Weights[0] * cy;
    T a1 = w.Weights[0] * (cy * cy);
    T a2 = w.Weights[0] * (cx * cy);
    for (int d = 1; d <= r; ++d) {
        Load(xa, xr[r - d] + j);
        Load(xb, xr[r + d] + j);
        Load(ya, yr[r - d] + j);
        Load(yb, yr[r + d] + j);
        a0 = a0 + w.Weights[d] * (ya + yb);
        a1 = a1 + w.Weights[d] * (ya * ya + yb * yb);
        a2 = a2 + w.Weights[d] * (xa * ya + xb * yb);
    }
    Store(s0 + j, a0);
    Store(s1 + j, a1);
    Store(s2 + j, a2);
}

template <class T, int R>
[[gnu::always_inline]] inline void ReferenceOutput(const float* s0, const float* s1,
                                                   const TWindow& w, std::ptrdiff_t i, float* mean,
                                                   float* var) {
    T mu, e2;
    Horizontal<T, R>(mu, s0, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(e2, s1, i + RadiusOf<R>(w), w);
    const T v = e2 - mu * mu;
    Store(mean + i, mu);
    Store(var + i, v);
}

// Column sums of x, x*x, y, y*y and x*y in one sweep, for a comparison that keeps no statistics:
// each sum formed exactly as ReferenceColumns and CompareColumns form it.
template <class T, int R>
[[gnu::always_inline]] inline void FusedColumns(const float* const* xr, const float* const* yr,
                                                const TWindow& w, std::ptrdiff_t j, float* t0,
                                                float* t1, float* s0, float* s1, float* s2) {
    const int r = RadiusOf<R>(w);
    T cx, cy, xa, xb, ya, yb;
    Load(cx, xr[r] + j);
    Load(cy, yr[r] + j);
    T b0 = w.Weights[0] * cx;
    T b1 = w.Weights[0] * (cx * cx);
    T a0 = w.Weights[0] * cy;
    T a1 = w.Weights[0] * (cy * cy);
    T a2 = w.Weights[0] * (cx * cy);
    for (int d = 1; d <= r; ++d) {
        Load(xa, xr[r - d] + j);
        Load(xb, xr[r + d] + j);
        Load(ya, yr[r - d] + j);
        Load(yb, yr[r + d] + j);
        b0 = b0 + w.Weights[d] * (xa + xb);
        b1 = b1 + w.Weights[d] * (xa * xa + xb * xb);
        a0 = a0 + w.Weights[d] * (ya + yb);
        a1 = a1 + w.Weights[d] * (ya * ya + yb * yb);
        a2 = a2 + w.Weights[d] * (xa * ya + xb * yb);
    }
    Store(t0 + j, b0);
    Store(t1 + j, b1);
    Store(s0 + j, a0);
    Store(s1 + j, a1);
    Store(s2 + j, a2);
}

// One value of the SSIM map (Full) or of the contrast-structure map from the windowed
// statistics. With y = x the numerator and denominator are the same products: 2*m*m equals
// m*m + m*m, and 2*vxy equals vx + vy.
template <class T>
[[gnu::always_inline]] inline void Score(const T& mx, const T& vx, const T& my, const T& eyy,
                                         const T& exy, bool full, float* out) {
    // Variances and covariance do not care about the offset; the means get it back.
    const T vy = eyy - my * my;
    const T vxy = exy - mx * my;
    const T csNum = 2.0f * vxy + kC2;
    const T csDen = (vx + vy) + kC2;
    if (full) {
        const T ux = mx + kLumaOffset, uy = my + kLumaOffset;
        const T ssim = ((2.0f * ux * uy + kC1) * csNum) / (((ux * ux + uy * uy) + kC1) * csDen);
        Store(out, ssim);
    } else {
        const T cs = csNum / csDen;
        Store(out, cs);
    }
}

// A map value with X's statistics from the planes.
template <class T, int R>
[[gnu::always_inline]] inline void CompareOutput(const float* s0, const float* s1, const float* s2,
                                                 const float* mean, const float* var,
                                                 const TWindow& w, bool full, std::ptrdiff_t i,
                                                 float* out) {
    T my, eyy, exy, mx, vx;
    Horizontal<T, R>(my, s0, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(eyy, s1, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(exy, s2, i + RadiusOf<R>(w), w);
    Load(mx, mean + i);
    Load(vx, var + i);
    Score<T>(mx, vx, my, eyy, exy, full, out + i);
}

// A map value with X's statistics formed here, as ReferenceOutput forms them.
template <class T, int R>
[[gnu::always_inline]] inline void FusedOutput(const float* t0, const float* t1, const float* s0,
                                               const float* s1, const float* s2, const TWindow& w,
                                               bool full, std::ptrdiff_t i, float* out) {
    T mx, exx, my, eyy, exy;
    Horizontal<T, R>(mx, t0, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(exx, t1, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(my, s0, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(eyy, s1, i + RadiusOf<R>(w), w);
    Horizontal<T, R>(exy, s2, i + RadiusOf<R>(w), w);
    const T vx = exx - mx * mx;
    Score<T>(mx, vx, my, eyy, exy, full, out + i);
}

// Eight running sums in double over the lanes i mod 8, added pairwise at the end: a fixed order,
// shared by both paths, with enough independent additions in flight.
double RowSum(const float* s, int n) {
    double a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) a[k] += s[i + k];
    for (int k = 0; i < n; ++i, ++k) a[k] += s[i];
    return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
}

template <class V, int R>
[[gnu::always_inline]] inline void ReferenceRowsT(const TLumaInput& X, const TWindow& w, int Y0,
                                                  int Y1, TPlane& Mean, TPlane& Var,
                                                  resample::TSimdLevel level) {
    constexpr int kLanes = sizeof(V) / sizeof(float);
    const int width = X.Width, outW = Mean.Width, r = RadiusOf<R>(w);
    TRowWindow xw(X, 2 * r + 1, level);
    std::vector<float> s0(static_cast<std::size_t>(width)), s1(s0.size());
    const float* xr[11];
    for (int y = Y0; y < Y1; ++y) {
        for (int k = 0; k <= 2 * r; ++k) xr[k] = xw.Row(y + k);
        std::ptrdiff_t j = 0;
        for (; j + kLanes <= width; j += kLanes)
            ReferenceColumns<V, R>(xr, w, j, s0.data(), s1.data());
        for (; j < width; ++j) ReferenceColumns<float, R>(xr, w, j, s0.data(), s1.data());
        float* mean = Mean.Row(y);
        float* var = Var.Row(y);
        std::ptrdiff_t i = 0;
        for (; i + kLanes <= outW; i += kLanes)
            ReferenceOutput<V, R>(s0.data(), s1.data(), w, i, mean, var);
        for (; i < outW; ++i) ReferenceOutput<float, R>(s0.data(), s1.data(), w, i, mean, var);
    }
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
    float* s2 = st.S2.data();
    float* map = st.Map.data();
    const float* xr[11];
    const float* yr[11];
    for (int k = 0; k <= 2 * r; ++k) {
        xr[k] = st.XRows.Row(y + k);
        yr[k] = st.YRows.Row(y + k);
    }
    std::ptrdiff_t j = 0, i = 0;
    if (job.Mean != nullptr) {
        for (; j + kLanes <= width; j += kLanes) CompareColumns<V, R>(xr, yr, w, j, s0, s1, s2);
        for (; j < width; ++j) CompareColumns<float, R>(xr, yr, w, j, s0, s1, s2);
        const float* mean = job.Mean->Row(y);
        const float* var = job.Var->Row(y);
        for (; i + kLanes <= outW; i += kLanes)
            CompareOutput<V, R>(s0, s1, s2, mean, var, w, job.Full, i, map);
        for (; i < outW; ++i) CompareOutput<float, R>(s0, s1, s2, mean, var, w, job.Full, i, map);
    } else {
        // Without cached statistics X's column sums are formed here too.
        float* t0 = st.T0.data();
        float* t1 = st.T1.data();
        for (; j + kLanes <= width; j += kLanes)
            FusedColumns<V, R>(xr, yr, w, j, t0, t1, s0, s1, s2);
        for (; j < width; ++j) FusedColumns<float, R>(xr, yr, w, j, t0, t1, s0, s1, s2);
        for (; i + kLanes <= outW; i += kLanes)
            FusedOutput<V, R>(t0, t1, s0, s1, s2, w, job.Full, i, map);
        for (; i < outW; ++i) FusedOutput<float, R>(t0, t1, s0, s1, s2, w, job.Full, i, map);
    }
    return RowSum(map, outW);
}

template <class V>
[[gnu::always_inline]] inline double CompareRowFor(TCompareState& st, int y) {
    return st.Job.Window.Radius == kFullRadius ? CompareRowT<V, kFullRadius>(st, y)
                                               : CompareRowT<V, 0>(st, y);
}

template <class V>
[[gnu::always_inline]] inline void ReferenceRowsFor(const TLumaInput& X, const TWindow& w, int Y0,
                                                    int Y1, TPlane& Mean, TPlane& Var,
                                                    resample::TSimdLevel level) {
    if (w.Radius == kFullRadius)
        ReferenceRowsT<V, kFullRadius>(X, w, Y0, Y1, Mean, Var, level);
    else
        ReferenceRowsT<V, 0>(X, w, Y0, Y1, Mean, Var, level);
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

void ReferenceRowsPortable(const TLumaInput& X, const TWindow& w, int Y0, int Y1, TPlane& Mean,
                           TPlane& Var) {
    ReferenceRowsFor<TVec4>(X, w, Y0, Y1, Mean, Var, resample::TSimdLevel::Portable);
}

double CompareRowPortable(TCompareState& st, int y) { return CompareRowFor<TVec4>(st, y); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void ReferenceRowsAvx2(const TLumaInput& X, const TWindow& w,
                                                       int Y0, int Y1, TPlane& Mean, TPlane& Var) {
    ReferenceRowsFor<TVec8>(X, w, Y0, Y1, Mean, Var, resample::TSimdLevel::Avx2);
}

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
    : fInput(Input), fCapacity(Capacity), fLevel(Level) {
    if (Input.Plane != nullptr) return;
    fRows.resize(static_cast<std::size_t>(Capacity) * static_cast<std::size_t>(Input.Width));
    fHeld.assign(static_cast<std::size_t>(Capacity), -1);
}

const float* TRowWindow::Row(int Y) {
    if (fInput.Plane != nullptr) return fInput.Plane->Row(Y);
    const auto slot = static_cast<std::size_t>(Y % fCapacity);
    float* row = fRows.data() + slot * static_cast<std::size_t>(fInput.Width);
    if (fHeld[slot] != Y) {
        fInput.ComputeRow(Y, row, fLevel);
        fHeld[slot] = Y;
    }
    return row;
}

void ReferenceRows(const TLumaInput& X, const TWindow& Window, int Y0, int Y1, TPlane& Mean,
                   TPlane& Var, resample::TSimdLevel Level) {
#if defined(__x86_64__) || defined(__i386__)
    if (Level == resample::TSimdLevel::Avx2) {
        ReferenceRowsAvx2(X, Window, Y0, Y1, Mean, Var);
        return;
    }
#endif
    (void)Level;
    ReferenceRowsPortable(X, Window, Y0, Y1, Mean, Var);
}

TCompareState::TCompareState(const TScaleJob& Job_, resample::TSimdLevel Level_)
    : Job(Job_),
      Level(Level_),
      XRows(Job_.X, 2 * Job_.Window.Radius + 1, Level_),
      YRows(Job_.Y, 2 * Job_.Window.Radius + 1, Level_) {
    const auto n = static_cast<std::size_t>(Job_.X.Width);
    S0.resize(n);
    S1.resize(n);
    S2.resize(n);
    Map.resize(static_cast<std::size_t>(Job_.X.Width - 2 * Job_.Window.Radius));
    if (Job_.Mean == nullptr) {
        T0.resize(n);
        T1.resize(n);
    }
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
