#include "quality_search.h"

#include <memory>
#include <optional>

#include "app/optimize.h"
#include "imageio/codec.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "imaging/ssim.h"
#include "imaging/stream.h"

namespace kv {

int* EncoderQuality(TIOParams& Params, TOutputFormat Format) {
    switch (Format) {
        case TOutputFormat::ofJpeg:
            return &Params.JPEG_Quality;
        case TOutputFormat::ofPng:
            return nullptr;
        case TOutputFormat::ofWebP:
            // Lossless coding keeps every pixel; its quality is only the effort.
            return Params.WEBP_Lossless ? nullptr : &Params.WEBP_Quality;
        case TOutputFormat::ofAvif:
            return &Params.AVIF_Quality;
    }
    return nullptr;
}

namespace {

// Feeds a decoder's rows straight to a row score, when the output decodes to rows as the score
// takes them: the source's size, pf24RGB, and nothing the load would turn.
class TScoreRowTarget final : public TRowTarget {
  public:
    explicit TScoreRowTarget(const TImgBitmap& Source) : fSource(Source) {}
    bool Begin(int Width, int Height, TPixelFormat Format, const TIOParams& Params) override {
        if (Width != fSource.Width() || Height != fSource.Height() ||
            Format != TPixelFormat::pf24RGB || Params.EXIF_Orientation() >= 2)
            return false;
        fScore.emplace(fSource);
        return true;
    }
    std::uint8_t* Row(int Y) override { return fScore->Row(Y); }
    void Commit(int Y) override { fScore->Commit(Y); }
    bool Started() const { return fScore.has_value(); }
    bool Complete() const { return fScore->Complete(); }
    double Score() const { return fScore->Score(); }

  private:
    const TImgBitmap& fSource;
    std::optional<TSSIMRowScore> fScore;
};

TImageIO& Decoded(TImageIO& Into, TStream& Encoded, TOutputFormat Format) {
    // An output its own reader finds damaged is as broken as one it cannot read.
    if (!Into.LoadFromStream(Encoded, FileFormatOf(Format)) || !Into.Params().DamageReason.empty())
        throw EImageException("Datei nicht lesbar");
    return Into;
}

}  // namespace

double ScoreOfEncoded(const TSSIMReference& Reference, const std::uint8_t* Data, std::size_t Size,
                      TOutputFormat Format) {
    TReadOnlyMemoryStream input(Data, static_cast<std::int64_t>(Size));
    TImageIO decoded;
    return Reference.Compare(*Decoded(decoded, input, Format).Bitmap());
}

double ScoreOfEncoded(const TImgBitmap& Source, const std::uint8_t* Data, std::size_t Size,
                      TOutputFormat Format) {
    TReadOnlyMemoryStream input(Data, static_cast<std::int64_t>(Size));
    const std::optional<double> score = ScoreOfStream(Source, input, Format);
    if (!score) throw EImageException("Datei nicht lesbar");
    return *score;
}

std::optional<double> ScoreOfStream(const TImgBitmap& Source, TStream& Encoded,
                                    TOutputFormat Format, const std::function<bool()>& Cancelled) {
    // The readers ask for an abort at every row through their progress report.
    bool aborting = false;
    TProgressRec progress;
    if (Cancelled) {
        progress.fOnProgress = [&Cancelled, &aborting](const void*, int) {
            if (Cancelled()) aborting = true;
        };
        progress.Aborting = &aborting;
    }
    // Where the format's reader delivers rows, they are scored as they come: no decoded image.
    const TFileFormatInfo* row = FormatInfoOf(FileFormatOf(Format));
    if (row != nullptr && row->ReadRowsFunction != nullptr && !Source.IsEmpty()) {
        const std::int64_t start = Encoded.Position();
        TScoreRowTarget target(Source);
        TIOParams params;
        bool read = false;
        try {
            read = row->ReadRowsFunction(Encoded, target, params, progress);
        } catch (const std::bad_alloc&) {
        }
        if (target.Started()) {
            // A decode that ended early or met corrupt data: the output is broken.
            if (!read || !target.Complete() || !params.DamageReason.empty()) return std::nullopt;
            return target.Score();
        }
        Encoded.SetPosition(start);
        // A reader that takes this layout only whole refuses the rows by its abort flag: that
        // is no cancel.
        aborting = Cancelled && Cancelled();
    }
    if (aborting) return std::nullopt;
    TImageIO decoded;
    if (Cancelled)
        decoded.OnProgress = [&decoded, &Cancelled](const void*, int) {
            if (Cancelled()) decoded.SetAborting(true);
        };
    if (!decoded.LoadFromStream(Encoded, FileFormatOf(Format)) ||
        !decoded.Params().DamageReason.empty())
        return std::nullopt;
    return ComputeSSIM(Source, *decoded.Bitmap());
}

TSearchOutcome BisectQuality(bool LowerFits, const std::function<bool(int Quality)>& Fits) {
    // Over t = 0..100 the answer fits from some t up; t = 101 stands for "none fits" and is
    // never tried. A score target searches t = quality, a size target t = 100 - quality.
    constexpr int kSpan = kMaxEncoderQuality - kMinEncoderQuality;
    auto quality = [LowerFits](int t) {
        return LowerFits ? kMaxEncoderQuality - t : kMinEncoderQuality + t;
    };
    TSearchOutcome o;
    int lo = 0;
    int hi = kSpan + 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        ++o.Calls;
        if (Fits(quality(mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    // lo passed the last real t only by trying that t and failing: the bound was tried.
    o.Fits = lo <= kSpan;
    o.Quality = quality(o.Fits ? lo : kSpan);
    return o;
}

namespace {

struct TSearchCancelled {};

constexpr int kMaxPaletteColours = 256;

std::vector<std::uint8_t> Encode(TImageIO& Image, TOutputFormat Format) {
    TMemoryStream stream;
    Image.SaveToStream(stream, FileFormatOf(Format));
    return std::move(stream.Data());
}

// "Farben reduzieren" with a target score: bisection for the fewest colours (2..256) whose file
// still reaches it; 256 colours when none does.
TEncoded EncodeFewestColours(TImageIO& Image, const TOptimizeSettings& Settings,
                             const std::function<bool()>& Cancelled) {
    const TSSIMReference reference(*Image.Bitmap());
    int& colours = Image.Params().PNG_Colors;
    TEncoded best;
    bool found = false;
    int bestCount = kMaxPaletteColours;
    int encodes = 0;
    auto fits = [&](int n) {
        if (Cancelled && Cancelled()) throw TSearchCancelled{};
        colours = n;
        TEncoded trial;
        trial.Bytes = Encode(Image, TOutputFormat::ofPng);
        ++encodes;
        if (Image.Aborting()) throw TSearchCancelled{};
        trial.Score =
            ScoreOfEncoded(reference, trial.Bytes.data(), trial.Bytes.size(), TOutputFormat::ofPng);
        const bool ok = trial.Score >= Settings.TargetScore;
        if (ok || n == kMaxPaletteColours) {
            best = std::move(trial);
            bestCount = n;
            best.TargetMissed = !ok;
            found = true;
        }
        return ok;
    };
    try {
        int lo = 2;
        int hi = kMaxPaletteColours;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (fits(mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        // Every count tried fell short: the upper bound, never tried by the bisection.
        if (!found) fits(kMaxPaletteColours);
    } catch (const TSearchCancelled&) {
        return TEncoded{};
    }
    best.Encodes = encodes;
    colours = bestCount;
    return best;
}

}  // namespace

TEncoded EncodePrepared(TImageIO& Image, const TOptimizeSettings& Settings, TOutputFormat Format,
                        bool WithScore, const std::function<bool()>& Cancelled) {
    TEncoded e;
    if (Format == TOutputFormat::ofPng && Settings.Colors == kColorsAuto &&
        Settings.QualityMode == TQualityMode::TargetScore)
        return EncodeFewestColours(Image, Settings, Cancelled);
    int* field = EncoderQuality(Image.Params(), Format);
    if (field == nullptr || Settings.QualityMode == TQualityMode::Fixed) {
        e.Bytes = Encode(Image, Format);
        e.Encodes = 1;
        if (field != nullptr) e.Quality = *field;
        if (WithScore && !Image.Aborting()) {
            if (Cancelled && Cancelled()) return TEncoded{};
            // One comparison: no reference statistics to keep.
            e.Score = ScoreOfEncoded(*Image.Bitmap(), e.Bytes.data(), e.Bytes.size(), Format);
        }
        return e;
    }

    const bool bySize = Settings.QualityMode == TQualityMode::TargetSize;
    const int bound = bySize ? kMinEncoderQuality : kMaxEncoderQuality;
    std::unique_ptr<TSSIMReference> reference;
    if (!bySize || WithScore) reference = std::make_unique<TSSIMReference>(*Image.Bitmap());
    TEncoded best;
    int encodes = 0;
    auto fits = [&](int quality) {
        if (Cancelled && Cancelled()) throw TSearchCancelled{};
        *field = quality;
        TEncoded trial;
        trial.Bytes = Encode(Image, Format);
        ++encodes;
        if (Image.Aborting()) throw TSearchCancelled{};
        trial.Quality = quality;
        bool ok;
        if (bySize) {
            ok = static_cast<std::int64_t>(trial.Bytes.size()) <= Settings.TargetBytes;
        } else {
            trial.Score =
                ScoreOfEncoded(*reference, trial.Bytes.data(), trial.Bytes.size(), Format);
            ok = trial.Score >= Settings.TargetScore;
        }
        // The search returns the last fitting quality it tried, or the bound.
        if (ok || quality == bound) best = std::move(trial);
        return ok;
    };
    TSearchOutcome outcome;
    try {
        outcome = BisectQuality(bySize, fits);
    } catch (const TSearchCancelled&) {
        return TEncoded{};
    }
    e = std::move(best);
    e.TargetMissed = !outcome.Fits;
    e.Encodes = encodes;
    *field = e.Quality;
    if (bySize && WithScore)
        e.Score = ScoreOfEncoded(*reference, e.Bytes.data(), e.Bytes.size(), Format);
    return e;
}

}  // namespace kv
