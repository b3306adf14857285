#include "preview_pass.h"

#include <algorithm>
#include <cmath>

#include "app/file_ops.h"
#include "app/optimize.h"
#include "app/output_naming.h"
#include "app/quality_search.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/ssim.h"
#include "imaging/stream.h"

namespace kv {

TPreviewTexts PreviewTexts(std::int64_t OrigBytes, int OrigWidth, int OrigHeight,
                           std::int64_t OptBytes, int OptWidth, int OptHeight,
                           const TNumberFormat& Format) {
    // An empty source file has no meaningful ratio; it reads as no change.
    const double reduction = OrigBytes > 0 ? 100.0 - static_cast<double>(OptBytes) /
                                                         static_cast<double>(OrigBytes) * 100.0
                                           : 0.0;
    const std::int64_t rounded = RoundHalfEven(reduction);
    TPreviewTexts t;
    t.Label1 = FormatKB(OrigBytes, Format) + " (" + std::to_string(OrigWidth) + "x" +
               std::to_string(OrigHeight) + ") Pixel";
    t.Label2 = FormatKB(OptBytes, Format) + " (" + SizeChangeText(reduction, 2, Format) + ") (" +
               std::to_string(OptWidth) + "x" + std::to_string(OptHeight) + ") Pixel";
    // The bar shows the saving, as on the results page; it cannot show more than full or less
    // than empty.
    t.BarPosition = static_cast<int>(std::clamp<std::int64_t>(rounded, 0, 100));
    t.Label6 = SizeChangeText(rounded);
    t.BarHint = rounded < 0 ? "Dateigröße um " + std::to_string(-rounded) + " % vergrößert"
                            : "Dateigröße um " + std::to_string(rounded) + " % reduziert";
    return t;
}

std::string PreviewScoreText(double Score, int Quality, bool TargetMissed,
                             const TNumberFormat& Format) {
    if (std::isnan(Score)) return {};
    std::string t = "Qualität (SSIM) " + FormatScore(Score, Format);
    if (Quality >= 0) t += ", JPG-Qualität " + std::to_string(Quality);
    if (TargetMissed) t += " (Ziel nicht erreicht)";
    return t;
}

std::shared_ptr<const TImgBitmap> LoadDisplayImage(const std::string& Source, int Width,
                                                   int Height) {
    try {
        if (SniffFileFormat(Source, TSniffMode::ExtensionFallback) != ioJPEG) return nullptr;
        TImageIO io;
        io.Params().SetEnableAdjustOrientation(true);
        io.Params().JPEG_Scale = TIOJPEGScale::ioJPEG_AUTOCALC;
        io.Params().Width = std::max(1, Width);
        io.Params().Height = std::max(1, Height);
        if (!io.LoadFromFileJpeg(Source)) return nullptr;
        auto image = std::make_shared<TImgBitmap>();
        io.Bitmap()->SwitchTo(*image);
        return image;
    } catch (const std::exception&) {
        return nullptr;  // the pass says what is wrong with the file
    }
}

// ---- the pass ----

struct TPreviewPass::TSource {
    std::uint64_t Id = 0;
    std::string Name;
    std::shared_ptr<const TImgBitmap> Image;
    TIOParams Params;
    std::int64_t Bytes = 0;
};

TPreviewPass::TPreviewPass() = default;
TPreviewPass::~TPreviewPass() = default;

namespace {

/// Hands the progress of one step (0..100) to the pass's control as a share From..To of the
/// whole pass, and turns a cancellation into an abort of the image object's reader or writer.
/// The abort is raised only on the pass's own thread: the resampler reports from threads of its
/// own, and the object's abort flag belongs to the pass's thread.
void HookProgress(TImageIO& Image, const TPassControl& Control, int From, int To) {
    const std::thread::id passThread = std::this_thread::get_id();
    Image.OnProgress = [&Image, &Control, From, To, passThread](const void*, int percent) {
        if (Control.Progress)
            Control.Progress(From + (To - From) * std::clamp(percent, 0, 100) / 100);
        if (Control.Cancelled && std::this_thread::get_id() == passThread && Control.Cancelled())
            Image.SetAborting(true);
    };
}

/// The source's size as it is shown, upright, after a fitted load: the size stored in the file,
/// its sides swapped when the load turned the image (the fitted image's sides then run the
/// other way).
void UprightSize(const TIOParams& Params, const TImgBitmap& Fitted, int& Width, int& Height) {
    Width = Params.OriginalWidth;
    Height = Params.OriginalHeight;
    if (Width <= 0 || Height <= 0) {
        Width = Fitted.Width();
        Height = Fitted.Height();
        return;
    }
    const std::int64_t fw = Fitted.Width(), fh = Fitted.Height();
    const std::int64_t straight = std::abs(fw * Height - fh * Width);
    const std::int64_t turned = std::abs(fw * Width - fh * Height);
    if (turned < straight) std::swap(Width, Height);
}

bool ShrinksWithFilter(const TOptimizeSettings& Settings) {
    return Settings.FilterIndex >= 1 &&
           Settings.FilterIndex < static_cast<int>(FilterList().size());
}

}  // namespace

std::unique_ptr<TPreviewPass::TSource> TPreviewPass::LoadWhole(const std::string& Name,
                                                               const TPassControl& Control,
                                                               int From, int To) {
    TImageIO io;
    HookProgress(io, Control, From, To);
    const bool loaded = LoadSource(io, Name);
    if (!loaded || (Control.Cancelled && Control.Cancelled())) return nullptr;
    auto source = std::make_unique<TSource>();
    source->Id = ++fLoads;
    source->Name = Name;
    source->Bytes = FileSizeOf(Name);
    source->Params.Assign(io.Params());
    auto image = std::make_shared<TImgBitmap>();
    io.Bitmap()->SwitchTo(*image);
    source->Image = std::move(image);
    return source;
}

TPreviewResult TPreviewPass::Run(const TPreviewRequest& Request, const TPassControl& Control) {
    bool lastPublished = false;
    TPreviewResult r = Steps(Request, Control, lastPublished);
    if (Control.Publish && !lastPublished && r.Outcome != TPreviewOutcome::Cancelled)
        Control.Publish(r);
    return r;
}

TPreviewResult TPreviewPass::Steps(const TPreviewRequest& Request, const TPassControl& Control,
                                   bool& LastPublished) {
    TPreviewResult r;
    r.Generation = Request.Generation;
    r.Format = Request.Format;
    r.ReportError = Request.ReportError;
    if (Request.Source.empty()) {
        r.Outcome = TPreviewOutcome::Empty;
        return r;
    }
    auto cancelled = [&Control] { return Control.Cancelled && Control.Cancelled(); };
    auto cancel = [&r] {
        TPreviewResult c;
        c.Generation = r.Generation;
        c.Format = r.Format;
        c.Outcome = TPreviewOutcome::Cancelled;
        return c;
    };
    // LastPublished: the result handed over last is the one returned (nothing changed since).
    auto publish = [&Control, &r, &LastPublished] {
        if (!Control.Publish) return;
        Control.Publish(r);
        LastPublished = true;
    };
    auto takeSource = [this, &r, &Request] {
        r.SourceId = fSource->Id;
        r.SourceName = fSource->Name;
        r.SourceImage = fSource->Image;
        r.SourceBytes = fSource->Bytes;
        r.SourceWidth = fSource->Image->Width();
        r.SourceHeight = fSource->Image->Height();
        r.Texts.Label1 = PreviewTexts(r.SourceBytes, r.SourceWidth, r.SourceHeight, 0, 0, 0,
                                      Request.NumberFormat)
                             .Label1;
    };
    // Later passes work without the progress bar: it has reached its end.
    const TPassControl quiet{Control.Cancelled, {}, {}};
    r.Outcome = TPreviewOutcome::Failed;
    try {
        // A file decoded ahead is taken as it is, unless the user asked to read it afresh.
        if (!Request.Reload && fAhead && fAhead->Name == Request.Source &&
            (!fSource || fSource->Name != Request.Source))
            fSource = std::move(fAhead);
        const bool kept = !Request.Reload && fSource && fSource->Name == Request.Source;
        if (!kept) fSource.reset();
        const bool fitted =
            !kept && Request.SettingsError.empty() && ShrinksWithFilter(Request.Settings);

        // The share of the pass that each step takes, for one progress bar: loading a photo
        // costs about as much as everything after it.
        int start = 0;
        TImageIO work;
        if (fitted) {
            // As the batch decodes it: straight into the limits.
            HookProgress(work, Control, 0, 60);
            const bool loaded = LoadSourceFitted(work, Request.Source, Request.Settings);
            if (cancelled()) return cancel();
            if (!loaded) {
                r.Error = "Datei nicht lesbar: " + ExtractFileName(Request.Source);
                return r;
            }
            r.SourceId = ++fLoads;
            r.SourceName = Request.Source;
            r.SourceBytes = FileSizeOf(Request.Source);
            UprightSize(work.Params(), *work.Bitmap(), r.SourceWidth, r.SourceHeight);
            r.Texts.Label1 = PreviewTexts(r.SourceBytes, r.SourceWidth, r.SourceHeight, 0, 0, 0,
                                          Request.NumberFormat)
                                 .Label1;
            start = 60;
        } else {
            if (!kept) {
                fSource = LoadWhole(Request.Source, Control, 0, 50);
                if (cancelled()) return cancel();
                if (!fSource) {
                    r.Error = "Datei nicht lesbar: " + ExtractFileName(Request.Source);
                    return r;
                }
                start = 50;
                takeSource();
                // The viewer shows the source while the rest of the pass runs.
                r.Outcome = TPreviewOutcome::Source;
                publish();
                LastPublished = false;
                r.Outcome = TPreviewOutcome::Failed;
            }
            takeSource();
        }
        // A damaged source is named beside its size (the batch skips it unless allowed).
        const std::string damage =
            fitted ? work.Params().DamageReason : fSource->Params.DamageReason;
        if (!damage.empty()) r.Texts.SourceDamage = DamagedSourceText(damage);
        if (!Request.SettingsError.empty()) {
            r.Error = Request.SettingsError;
            return r;
        }

        // The batch's steps, on a copy of the kept source.
        if (!fitted) {
            work.Bitmap()->Assign(*fSource->Image);
            work.Params().Assign(fSource->Params);
        }
        HookProgress(work, Control, start, start + (100 - start) * 9 / 10);
        // The recipe, then the encode (a target mode searches the quality) and the score of the
        // result against the resized source: what the batch does.
        ApplyOptimization(work, Request.Settings, Request.Format, true);
        if (cancelled()) return cancel();
        // At a fixed quality the score is taken of the decoded output the view shows (the
        // batch's comparison, without a second decode); a target search scores as it goes.
        const bool fixed = Request.Settings.QualityMode == TQualityMode::Fixed ||
                           EncoderQuality(work.Params(), Request.Format) == nullptr;
        TEncoded encoded =
            EncodePrepared(work, Request.Settings, Request.Format, !fixed, Control.Cancelled);
        if (cancelled()) return cancel();
        if (work.Aborting() || encoded.Encodes == 0) {
            r.Error = "Datei nicht geschrieben";
            return r;
        }
        r.Score = encoded.Score;
        auto reference = std::make_shared<TImgBitmap>();
        work.Bitmap()->SwitchTo(*reference);
        r.ReferenceImage = std::move(reference);
        if (Request.Settings.QualityMode != TQualityMode::Fixed) r.Quality = encoded.Quality;
        r.TargetMissed = encoded.TargetMissed;
        auto output = std::make_shared<std::vector<std::uint8_t>>(std::move(encoded.Bytes));
        const auto size = static_cast<std::int64_t>(output->size());

        if (!Request.ScratchFolder.empty()) {
            r.ScratchFile = ScratchFileName(Request.ScratchFolder, Request.Format);
            TFileStream scratch(r.ScratchFile, TFileMode::fmCreate);
            scratch.WriteBuffer(output->data(), size);
        }

        // What the output shows when it is opened.
        TImageIO decoded;
        HookProgress(decoded, Control, start + (100 - start) * 9 / 10, 100);
        TReadOnlyMemoryStream input(output->data(), size);
        const bool readable = decoded.LoadFromStream(input, FileFormatOf(Request.Format));
        if (cancelled()) return cancel();
        if (!readable) {
            r.Error = "Datei nicht lesbar";
            return r;
        }
        if (fixed) {
            // On the pass's thread alone, as the batch scores: waiting for helper threads costs
            // more than it saves on a busy machine, and the score is the same for any count.
            TSSIMOptions options;
            options.Threads = 1;
            r.Score = ComputeSSIM(*r.ReferenceImage, *decoded.Bitmap(), options);
        }
        auto image = std::make_shared<TImgBitmap>();
        decoded.Bitmap()->SwitchTo(*image);
        r.OutputWidth = image->Width();
        r.OutputHeight = image->Height();
        r.OutputImage = std::move(image);
        r.Output = std::move(output);
        r.Texts = PreviewTexts(r.SourceBytes, r.SourceWidth, r.SourceHeight, size, r.OutputWidth,
                               r.OutputHeight, Request.NumberFormat);
        r.Texts.Score = PreviewScoreText(r.Score, r.Quality, r.TargetMissed, Request.NumberFormat);
        if (!damage.empty()) r.Texts.SourceDamage = DamagedSourceText(damage);
        r.Outcome = TPreviewOutcome::Done;
    } catch (const std::exception& e) {
        if (cancelled()) return cancel();
        r.Error = e.what();
        return r;
    }

    // The result is out; what follows prepares the next passes and may be cut short by them.
    const bool whole = fSource && fSource->Name == Request.Source;
    const bool ahead = !Request.Ahead.empty() && Request.Ahead != Request.Source &&
                       !(fAhead && fAhead->Name == Request.Ahead);
    if (whole && !ahead) return r;
    publish();
    try {
        if (!whole) {
            // The whole source, for the passes that change only the settings and for the view.
            fSource = LoadWhole(Request.Source, quiet, 0, 0);
            if (!fSource) return r;
            takeSource();
            const std::string score = r.Texts.Score, damage = r.Texts.SourceDamage;
            r.Texts = PreviewTexts(r.SourceBytes, r.SourceWidth, r.SourceHeight,
                                   static_cast<std::int64_t>(r.Output->size()), r.OutputWidth,
                                   r.OutputHeight, Request.NumberFormat);
            r.Texts.Score = score;
            r.Texts.SourceDamage = damage;
            publish();
        }
        if (ahead) {
            fAhead.reset();
            fAhead = LoadWhole(Request.Ahead, quiet, 0, 0);
        }
    } catch (const std::exception&) {
        // The next pass reads the file itself and says what is wrong with it.
        fAhead.reset();
    }
    return r;
}

// ---- the scheduler ----

TPreviewScheduler::TPreviewScheduler(TPass Pass, TResultEvent OnResult, TProgressEvent OnProgress)
    : fPass(std::move(Pass)),
      fOnResult(std::move(OnResult)),
      fOnProgress(std::move(OnProgress)),
      fThread([this] { Loop(); }) {}

TPreviewScheduler::~TPreviewScheduler() {
    {
        std::lock_guard lock(fMutex);
        fStop = true;
        fWaiting.reset();
    }
    fWake.notify_all();
    fThread.join();
}

std::uint64_t TPreviewScheduler::Request(TPreviewRequest Request) {
    std::lock_guard lock(fMutex);
    const std::uint64_t generation = fLatest.load() + 1;
    Request.Generation = generation;
    if (fWaiting) {
        Request.Reload = Request.Reload || fWaiting->Reload;
        Request.ReportError = Request.ReportError || fWaiting->ReportError;
    }
    // The pass about to be cancelled may have been one whose error the user is to see.
    if (fRunning) Request.ReportError = Request.ReportError || fRunningReportsError;
    fWaiting = std::make_unique<TPreviewRequest>(std::move(Request));
    fLatest = generation;  // from here on the running pass counts as cancelled
    fWake.notify_one();
    return generation;
}

std::uint64_t TPreviewScheduler::Latest() const { return fLatest.load(); }

void TPreviewScheduler::WaitIdle() {
    std::unique_lock lock(fMutex);
    fIdle.wait(lock, [this] { return !fRunning && !fWaiting; });
}

void TPreviewScheduler::Loop() {
    std::unique_lock lock(fMutex);
    for (;;) {
        fWake.wait(lock, [this] { return fStop || fWaiting != nullptr; });
        if (fStop) break;
        const std::unique_ptr<TPreviewRequest> request = std::move(fWaiting);
        fRunning = true;
        fRunningReportsError = request->ReportError;
        lock.unlock();

        const std::uint64_t generation = request->Generation;
        TPassControl control;
        control.Cancelled = [this, generation] { return fLatest.load() != generation || fStop; };
        if (fOnProgress)
            control.Progress = [this, generation](int percent) {
                fOnProgress(generation, percent);
            };
        // Results published while the pass runs go out at once; without any, the one returned.
        bool published = false;
        control.Publish = [this, &control, &published](const TPreviewResult& r) {
            published = true;
            if (!control.Cancelled() && fOnResult) fOnResult(r);
        };
        TPreviewResult result;
        try {
            result = fPass(*request, control);
        } catch (const std::exception& e) {
            result.Generation = generation;
            result.Format = request->Format;
            result.Outcome = TPreviewOutcome::Failed;
            result.Error = e.what();
            result.ReportError = request->ReportError;
        }
        if (!published && result.Outcome != TPreviewOutcome::Cancelled && !control.Cancelled() &&
            fOnResult)
            fOnResult(std::move(result));

        lock.lock();
        fRunning = false;
        if (!fWaiting) fIdle.notify_all();
    }
    fRunning = false;
    fIdle.notify_all();
}

}  // namespace kv
