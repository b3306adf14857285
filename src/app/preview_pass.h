// The live preview's work, free of any window: one pass loads the shown source (once, then
// keeps it), applies the settings as the batch does, keeps the encoded bytes and decodes them
// back, and returns everything the settings page shows as one value. The scheduler runs passes
// on a thread of its own, newest request first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/number_text.h"
#include "app/recipe.h"

namespace kv {

class TImgBitmap;
class TIOParams;

/// A quick picture of a JPEG source for the view alone, never for an output: decoded at the
/// smallest DCT scale (1/2, 1/4, 1/8) whose image still covers Width x Height, turned upright.
/// Null for other formats (they are shown when the pass has decoded them) and for a file that
/// cannot be read. Any thread.
std::shared_ptr<const TImgBitmap> LoadDisplayImage(const std::string& Source, int Width,
                                                   int Height);

/// What a pass is asked to do; read from the controls on the GUI thread.
struct TPreviewRequest {
    std::uint64_t Generation = 0;  ///< set by TPreviewScheduler::Request
    std::string Source;            ///< the file shown; empty: nothing to show
    bool Reload = false;           ///< load Source afresh even when it is the one loaded
    TOutputFormat Format = TOutputFormat::ofJpeg;
    TOptimizeSettings Settings;
    /// Not empty when the settings could not be read (a limit that is not a whole number): the
    /// pass loads the source, then fails with this text.
    std::string SettingsError;
    /// Where the pass writes its scratch file (ScratchFileName: "test.jpg" ...); empty: none.
    std::string ScratchFolder;
    TNumberFormat NumberFormat;
    /// The requester shows this pass's error (the user asked for it); kept in the result.
    bool ReportError = false;
    /// The file the user will probably look at next (empty: none): once the result is out, the
    /// pass decodes it ahead, so that a pass for it starts from the decoded image.
    std::string Ahead;
};

/// The texts and numbers the settings page shows for a pass.
struct TPreviewTexts {
    std::string Label1;  ///< size text of the source, " (", w, "x", h, ") Pixel"
    /// size text of the output, " (", the reduction ("35,60 % kleiner", "38,61 % größer"),
    /// ") (", w, "x", h, ") Pixel"
    std::string Label2;
    int BarPosition = 0;  ///< the rounded reduction, within 0..100
    std::string Label6;   ///< the rounded reduction, "36 % kleiner" or "39 % größer"
    /// "Dateigröße um ", the rounded reduction, " % reduziert" (" % vergrößert" for a loss)
    std::string BarHint;
    /// "Qualität (SSIM) ", the score with three decimals; in a target mode followed by
    /// ", JPG-Qualität ", the quality chosen, and " (Ziel nicht erreicht)" when it was missed.
    std::string Score;
    /// "Quelle beschädigt: " and the reader's reason when the source is damaged; else empty.
    std::string SourceDamage;
};

/// The score text of the settings page: Score (NaN: none, an empty text), and Quality
/// (negative: none) when a target mode chose it.
std::string PreviewScoreText(double Score, int Quality, bool TargetMissed,
                             const TNumberFormat& Format);

/// The texts for a source of OrigBytes at OrigWidth x OrigHeight and an output of OptBytes at
/// OptWidth x OptHeight.
TPreviewTexts PreviewTexts(std::int64_t OrigBytes, int OrigWidth, int OrigHeight,
                           std::int64_t OptBytes, int OptWidth, int OptHeight,
                           const TNumberFormat& Format);

enum class TPreviewOutcome : std::uint8_t {
    Done,       ///< every field below is filled
    Source,     ///< only the source fields are filled; the pass goes on (TPassControl::Publish)
    Empty,      ///< no source asked for: nothing to show
    Failed,     ///< Error says why; the source fields are filled when the source was loaded
    Cancelled,  ///< a newer request made this pass worthless; nothing is filled
};

/// One pass's result, a value: the bitmaps are shared and never change once published.
struct TPreviewResult {
    std::uint64_t Generation = 0;
    TOutputFormat Format = TOutputFormat::ofJpeg;
    TPreviewOutcome Outcome = TPreviewOutcome::Empty;
    std::string Error;
    bool ReportError = false;

    /// Which load of a source this is: a new number for every load, so that a viewer can tell
    /// whether SourceImage is the one it shows. 0: no source.
    std::uint64_t SourceId = 0;
    std::string SourceName;
    std::shared_ptr<const TImgBitmap> SourceImage;  ///< as the batch loads it: upright
    std::int64_t SourceBytes = 0;
    int SourceWidth = 0, SourceHeight = 0;

    /// The bytes the batch writes for this source and these settings.
    std::shared_ptr<const std::vector<std::uint8_t>> Output;
    std::shared_ptr<const TImgBitmap> OutputImage;  ///< Output as decoded
    /// The source as the recipe prepared it for encoding (resized): what Score compares with.
    std::shared_ptr<const TImgBitmap> ReferenceImage;
    int OutputWidth = 0, OutputHeight = 0;
    std::string ScratchFile;  ///< where Output was written; empty: nowhere
    /// The score of OutputImage against the source as resized by the recipe (before encoding).
    double Score = std::numeric_limits<double>::quiet_NaN();
    /// The encoder quality of Output (-1: the format has none); chosen by a target mode.
    int Quality = -1;
    bool TargetMissed = false;  ///< a target mode could not reach its target

    TPreviewTexts Texts;
};

/// What a running pass may ask its runner. Both functions may be empty; both may be called on
/// any thread (the resampler reports from threads of its own).
struct TPassControl {
    /// True when a newer request has made the pass worthless; the pass then stops early.
    std::function<bool()> Cancelled;
    /// Progress of the whole pass, 0..100, not always rising when called from several threads.
    std::function<void(int Percent)> Progress;
    /// Takes the results of a pass as they become ready, on the pass's thread: the source as
    /// soon as it is decoded (Outcome Source), the output before the pass decodes the whole
    /// source or the next file ahead, the result again once the whole source is there. When it
    /// is set, the pass hands every result to it, its last one included (a cancelled pass
    /// hands over nothing more).
    std::function<void(const TPreviewResult& Result)> Publish;
};

/// The pass itself, with the source it loaded last. One pass at a time, on any one thread.
class TPreviewPass {
  public:
    TPreviewPass();
    ~TPreviewPass();
    TPreviewPass(const TPreviewPass&) = delete;
    TPreviewPass& operator=(const TPreviewPass&) = delete;

    /// Runs one pass and returns its last result. Errors are caught and returned as Failed with
    /// their text; an abort asked for by Control.Cancelled returns Cancelled.
    ///
    /// A source that is not kept from an earlier pass is decoded as the batch decodes it, fitted
    /// into the limits while it is read when a filter shrinks it, so that the first result comes
    /// as fast as the batch's; the whole source follows (for the view and the passes after), then
    /// Request.Ahead. Without a filter the whole source is decoded first and handed over at once.
    TPreviewResult Run(const TPreviewRequest& Request, const TPassControl& Control = {});

  private:
    struct TSource;
    TPreviewResult Steps(const TPreviewRequest& Request, const TPassControl& Control,
                         bool& LastPublished);
    /// The whole source, upright, as LoadSource gives it; null when it cannot be read or the
    /// load was cancelled. Progress goes to Control as the share From..To.
    std::unique_ptr<TSource> LoadWhole(const std::string& Name, const TPassControl& Control,
                                       int From, int To);

    std::unique_ptr<TSource> fSource;  // the source loaded last, or none
    std::unique_ptr<TSource> fAhead;   // the file decoded ahead, or none
    std::uint64_t fLoads = 0;
};

/// Runs passes on a thread of its own, the newest request first: a request replaces one that
/// waits, and a request that arrives while a pass runs cancels that pass and runs next. A pass
/// whose request is no longer the newest when it ends is dropped, so that only the newest
/// request's results are ever delivered: every result the pass publishes while it is the newest
/// (TPassControl::Publish), or else the one it returns. Thread-safe.
class TPreviewScheduler {
  public:
    using TPass = std::function<TPreviewResult(const TPreviewRequest&, const TPassControl&)>;
    /// A result of the newest request; called on the scheduler's thread.
    using TResultEvent = std::function<void(TPreviewResult Result)>;
    /// Progress of the pass of request Generation; called on any thread.
    using TProgressEvent = std::function<void(std::uint64_t Generation, int Percent)>;

    /// Pass: the work (usually a TPreviewPass's Run). The events may be empty.
    TPreviewScheduler(TPass Pass, TResultEvent OnResult, TProgressEvent OnProgress = {});
    /// Cancels the running pass, drops a waiting one, and waits for the thread to end.
    ~TPreviewScheduler();
    TPreviewScheduler(const TPreviewScheduler&) = delete;
    TPreviewScheduler& operator=(const TPreviewScheduler&) = delete;

    /// Queues Request and returns its generation (1, 2, ...). A waiting request is replaced;
    /// its Reload and ReportError carry over to the new one.
    std::uint64_t Request(TPreviewRequest Request);
    /// The generation of the newest request (0 before the first).
    std::uint64_t Latest() const;
    /// Returns when no pass runs or waits and the last result has been delivered.
    void WaitIdle();

  private:
    void Loop();

    TPass fPass;
    TResultEvent fOnResult;
    TProgressEvent fOnProgress;
    mutable std::mutex fMutex;
    std::condition_variable fWake;
    std::condition_variable fIdle;
    std::atomic<std::uint64_t> fLatest{0};
    std::unique_ptr<TPreviewRequest> fWaiting;
    bool fRunning = false;
    bool fRunningReportsError = false;
    std::atomic<bool> fStop{false};
    std::thread fThread;  // last: started when everything else is set up
};

}  // namespace kv
