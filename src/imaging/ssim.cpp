// The similarity score: luma planes, scales, bands of rows on worker threads. The row loops are
// in ssim_rows.cpp.
#include "ssim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "errors.h"
#include "ssim_internal.h"

namespace kv {

using ssim::TPlane;
using ssim::TWindow;

namespace {

constexpr int kMaxScales = 5;
constexpr double kScaleExponents[kMaxScales] = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};
// Every scale needs a full window (11 pixels) along both sides.
constexpr int kMinScaleSide = 11;

// Runs Work(first, end) on Threads bands of Rows rows, the first band on the calling thread.
// The bands are fixed by Rows and Threads alone. An exception of any band reaches the caller
// once every band has ended.
void RunBands(int Rows, int Threads, const std::function<void(int, int)>& Work) {
    const int n = std::clamp(Threads, 1, std::max(Rows, 1));
    if (n == 1) {
        Work(0, Rows);
        return;
    }
    auto bandStart = [&](int i) {
        return static_cast<int>(static_cast<std::int64_t>(Rows) * i / n);
    };
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n));
    auto run = [&](int i) {
        try {
            Work(bandStart(i), bandStart(i + 1));
        } catch (...) {
            errors[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n - 1));
    std::vector<int> notStarted;
    notStarted.reserve(static_cast<std::size_t>(n));  // no allocation while threads run
    for (int i = 1; i < n; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            // No thread to be had: the band still has to be done, so do it here.
            notStarted.push_back(i);
        }
    }
    run(0);
    for (int i : notStarted) run(i);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

int ThreadsFor(const TSSIMOptions& Options, int W, int H) {
    return Options.Threads > 0 ? Options.Threads : resample::ResampleThreadCount(W, H);
}

ssim::TLumaInput PlaneInput(const TPlane& Plane) {
    ssim::TLumaInput in;
    in.Width = Plane.Width;
    in.Height = Plane.Height;
    in.Plane = &Plane;
    return in;
}

// An image ready to give luma rows: its pf24RGB pixels (a converted copy for other formats) and
// its alpha channel. Not movable: Input points into it.
struct TSource {
    TImgBitmap Converted;
    ssim::TLumaInput Input;
};

void Prepare(const TImgBitmap& Bitmap, const TSSIMOptions& Options, TSource& Out) {
    if (Bitmap.IsEmpty()) throw EImageException("Cannot compare an empty image");
    const int w = Bitmap.Width(), h = Bitmap.Height();
    const TImgBitmap* rgb = &Bitmap;
    if (Bitmap.PixelFormat() != TPixelFormat::pf24RGB) {
        if (!Out.Converted.Allocate(w, h, TPixelFormat::pf24RGB)) throw std::bad_alloc();
        Out.Converted.CopyAndConvertFormat(Bitmap);
        if (Out.Converted.IsEmpty() || Out.Converted.PixelFormat() != TPixelFormat::pf24RGB)
            throw EImageException("Cannot compare an image of this pixel format");
        rgb = &Out.Converted;
    }
    const TImgBitmap* alpha = Bitmap.AlphaChannelOpt();
    if (alpha != nullptr &&
        (alpha->Width() != w || alpha->Height() != h || alpha->PixelFormat() != TPixelFormat::pf8g))
        alpha = nullptr;
    const TRGB bg = Options.Background;
    ssim::TLumaInput& in = Out.Input;
    in.Width = w;
    in.Height = h;
    in.Rgb = rgb;
    in.Alpha = alpha;
    in.BackgroundLuma = ssim::PixelLuma(bg.r, bg.g, bg.b);
}

TPlane LumaPlane(const ssim::TLumaInput& In, int Threads) {
    const resample::TSimdLevel level = resample::ActiveSimdLevel();
    TPlane out;
    out.Allocate(In.Width, In.Height);
    RunBands(In.Height, Threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) In.ComputeRow(y, out.Row(y), level);
    });
    return out;
}

// Means of 2 x 2 blocks; an odd last row or column pairs with itself.
TPlane HalfSize(const ssim::TLumaInput& In, int Threads) {
    const resample::TSimdLevel level = resample::ActiveSimdLevel();
    TPlane out;
    out.Allocate((In.Width + 1) / 2, (In.Height + 1) / 2);
    RunBands(out.Height, Threads, [&](int y0, int y1) {
        ssim::TRowWindow rows(In, 2, level);
        for (int y = y0; y < y1; ++y) {
            const float* r0 = rows.Row(2 * y);
            const float* r1 = rows.Row(std::min(2 * y + 1, In.Height - 1));
            float* o = out.Row(y);
            for (int x = 0; x < out.Width; ++x) {
                const int x0 = 2 * x, x1 = std::min(2 * x + 1, In.Width - 1);
                o[x] = ((r0[x0] + r0[x1]) + (r1[x0] + r1[x1])) * 0.25f;
            }
        }
    });
    return out;
}

// The mean of one scale's map over its valid area; rows summed in row order.
double ScaleMean(const ssim::TScaleJob& Job, int Threads) {
    const resample::TSimdLevel level = resample::ActiveSimdLevel();
    const int r = Job.Window.Radius;
    const int rows = Job.X.Height - 2 * r, cols = Job.X.Width - 2 * r;
    std::vector<double> rowSums(static_cast<std::size_t>(rows));
    RunBands(rows, Threads,
             [&](int y0, int y1) { ssim::CompareRows(Job, y0, y1, rowSums.data(), level); });
    double sum = 0;
    for (double v : rowSums) sum += v;
    return sum / (static_cast<double>(cols) * rows);
}

std::vector<double> ExponentsFor(int Scales) {
    double total = 0;
    for (int s = 0; s < Scales; ++s) total += kScaleExponents[s];
    std::vector<double> out;
    for (int s = 0; s < Scales; ++s)
        out.push_back(Scales == kMaxScales ? kScaleExponents[s] : kScaleExponents[s] / total);
    return out;
}

// The single scale's mean, or the product of the scales' means raised to their exponents.
double Combine(const std::vector<double>& Means, const std::vector<double>& Exponents) {
    if (Means.size() == 1) return Means[0];
    double score = 1;
    for (std::size_t s = 0; s < Means.size(); ++s)
        score *= std::pow(std::max(Means[s], 0.0), Exponents[s]);
    return score;
}

void CheckSameSize(int W, int H, const TImgBitmap& Result) {
    if (Result.Width() != W || Result.Height() != H)
        throw EImageException("Cannot compare images of different sizes (" + std::to_string(W) +
                              " x " + std::to_string(H) + " and " + std::to_string(Result.Width()) +
                              " x " + std::to_string(Result.Height()) + ")");
}

int ScalesFor(int W, int H, bool MultiScale) {
    int n = 1;
    while (MultiScale && n < kMaxScales) {
        W = (W + 1) / 2;
        H = (H + 1) / 2;
        if (std::min(W, H) < kMinScaleSide) break;
        ++n;
    }
    return n;
}

}  // namespace

struct TSSIMReference::TData {
    struct TScale {
        TPlane Luma;
        TWindow Window;
    };

    TSSIMOptions Options;
    int Width = 0;
    int Height = 0;
    std::vector<TScale> Scales;
    std::vector<double> Exponents;
};

TSSIMReference::TSSIMReference(const TImgBitmap& Reference, const TSSIMOptions& Options)
    : fData(std::make_unique<TData>()) {
    TData& d = *fData;
    d.Options = Options;
    d.Width = Reference.Width();
    d.Height = Reference.Height();
    TSource source;
    Prepare(Reference, Options, source);
    const int n = ScalesFor(d.Width, d.Height, Options.MultiScale);
    d.Scales.resize(static_cast<std::size_t>(n));
    d.Exponents = ExponentsFor(n);
    for (int s = 0; s < n; ++s) {
        TData::TScale& scale = d.Scales[static_cast<std::size_t>(s)];
        if (s == 0) {
            scale.Luma = LumaPlane(source.Input, ThreadsFor(Options, d.Width, d.Height));
        } else {
            const TPlane& finer = d.Scales[static_cast<std::size_t>(s) - 1].Luma;
            scale.Luma =
                HalfSize(PlaneInput(finer), ThreadsFor(Options, finer.Width, finer.Height));
        }
        scale.Window =
            ssim::GaussianWindow(ssim::FittingRadius(scale.Luma.Width, scale.Luma.Height));
    }
}

TSSIMReference::~TSSIMReference() = default;
TSSIMReference::TSSIMReference(TSSIMReference&&) noexcept = default;
TSSIMReference& TSSIMReference::operator=(TSSIMReference&&) noexcept = default;

int TSSIMReference::Width() const { return fData->Width; }
int TSSIMReference::Height() const { return fData->Height; }
const TSSIMOptions& TSSIMReference::Options() const { return fData->Options; }
int TSSIMReference::ScaleCount() const { return static_cast<int>(fData->Scales.size()); }

double TSSIMReference::Compare(const TImgBitmap& Result) const {
    const TData& d = *fData;
    CheckSameSize(d.Width, d.Height, Result);
    TSource source;
    Prepare(Result, d.Options, source);
    // The full-size result is read row by row; the smaller scales get planes.
    ssim::TLumaInput y = source.Input;
    TPlane smaller;
    std::vector<double> means;
    for (std::size_t s = 0; s < d.Scales.size(); ++s) {
        const TData::TScale& scale = d.Scales[s];
        if (s > 0) {
            smaller = HalfSize(y, ThreadsFor(d.Options, y.Width, y.Height));
            y = PlaneInput(smaller);
        }
        ssim::TScaleJob job;
        job.X = PlaneInput(scale.Luma);
        job.Y = y;
        job.Window = scale.Window;
        // Contrast and structure at the finer scales, the whole SSIM at the coarsest.
        job.Full = s + 1 == d.Scales.size();
        means.push_back(ScaleMean(job, ThreadsFor(d.Options, y.Width, y.Height)));
    }
    return Combine(means, d.Exponents);
}

struct TSSIMRowScore::TData {
    TSource Reference;
    ssim::TScaleJob Job;
    // The result's rows in a ring as deep as the window: the first row of the map reads them all.
    int Stride = 0;
    std::vector<std::uint8_t> Ring;
    std::unique_ptr<ssim::TCompareState> State;
    std::vector<double> RowSums;
    int Committed = 0;

    std::size_t Slot(int Y) const {
        return static_cast<std::size_t>(Y % (2 * Job.Window.Radius + 1)) *
               static_cast<std::size_t>(Stride);
    }
    static const std::uint8_t* RingRow(const void* Context, int Y) {
        const auto& d = *static_cast<const TData*>(Context);
        return d.Ring.data() + d.Slot(Y);
    }
};

TSSIMRowScore::TSSIMRowScore(const TImgBitmap& Reference, const TSSIMOptions& Options)
    : fData(std::make_unique<TData>()) {
    TData& d = *fData;
    Prepare(Reference, Options, d.Reference);
    const int w = d.Reference.Input.Width, h = d.Reference.Input.Height;
    d.Job.X = d.Reference.Input;
    d.Job.Y.Width = w;
    d.Job.Y.Height = h;
    d.Job.Y.RowSource = &TData::RingRow;
    d.Job.Y.RowContext = &d;
    d.Job.Window = ssim::GaussianWindow(ssim::FittingRadius(w, h));
    d.Job.Full = true;
    d.Stride = 3 * w;
    d.Ring.resize(static_cast<std::size_t>(2 * d.Job.Window.Radius + 1) * d.Stride);
    d.State = std::make_unique<ssim::TCompareState>(d.Job, resample::ActiveSimdLevel());
    d.RowSums.reserve(static_cast<std::size_t>(h - 2 * d.Job.Window.Radius));
}

TSSIMRowScore::~TSSIMRowScore() = default;

std::uint8_t* TSSIMRowScore::Row(int Y) { return fData->Ring.data() + fData->Slot(Y); }

void TSSIMRowScore::Commit(int Y) {
    TData& d = *fData;
    d.Committed = Y + 1;
    // Row Y completes the window of map row Y - 2r.
    const int first = Y - 2 * d.Job.Window.Radius;
    if (first >= 0) d.RowSums.push_back(ssim::CompareRow(*d.State, first));
}

bool TSSIMRowScore::Complete() const { return fData->Committed == fData->Job.X.Height; }

double TSSIMRowScore::Score() const {
    const TData& d = *fData;
    const int h = d.Job.X.Height, r = d.Job.Window.Radius;
    if (!Complete()) throw EImageException("Cannot score an incomplete image");
    double sum = 0;
    for (double v : d.RowSums) sum += v;
    return sum / (static_cast<double>(d.Job.X.Width - 2 * r) * (h - 2 * r));
}

double ComputeSSIM(const TImgBitmap& Reference, const TImgBitmap& Result,
                   const TSSIMOptions& Options) {
    CheckSameSize(Reference.Width(), Reference.Height(), Result);
    // One comparison: both images are read row by row at full size, their luma formed on the
    // way instead of being kept.
    TSource a, b;
    Prepare(Reference, Options, a);
    Prepare(Result, Options, b);
    const int n = ScalesFor(a.Input.Width, a.Input.Height, Options.MultiScale);
    ssim::TLumaInput x = a.Input, y = b.Input;
    TPlane xSmaller, ySmaller;
    std::vector<double> means;
    for (int s = 0; s < n; ++s) {
        const int threads = ThreadsFor(Options, x.Width, x.Height);
        if (s > 0) {
            xSmaller = HalfSize(x, threads);
            ySmaller = HalfSize(y, threads);
            x = PlaneInput(xSmaller);
            y = PlaneInput(ySmaller);
        }
        ssim::TScaleJob job;
        job.X = x;
        job.Y = y;
        job.Window = ssim::GaussianWindow(ssim::FittingRadius(x.Width, x.Height));
        job.Full = s == n - 1;
        means.push_back(ScaleMean(job, ThreadsFor(Options, x.Width, x.Height)));
    }
    return Combine(means, ExponentsFor(n));
}

}  // namespace kv
