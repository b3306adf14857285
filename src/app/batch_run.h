// The batch run: writes an optimized copy of every file of a list into an output folder, never
// over an existing file, and reports every row and the running totals to a sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/number_text.h"
#include "app/output_naming.h"
#include "app/recipe.h"

namespace kv {

class TImgBitmap;

/// What became of one row's output, for machine-readable rows.
enum class TRowStatus : std::uint8_t {
    Written,  ///< the output was written
    Exists,   ///< the output existed already and was left as it is
    Skipped,  ///< not written for a reason that is no error (unreadable source, small saving)
    Failed,   ///< an error
};

/// One row of the result list: the source's file name and three texts.
struct TBatchRow {
    std::string FileName;
    std::string Original;   ///< size text of the source, or "übersprungen"
    std::string Optimized;  ///< size text of the written file, or the reason for skipping
    std::string Reduction;  ///< "%.2f" of the reduction (PNG: colours, a blank, that number)
    std::string Score;      ///< the output's similarity score, "0,987"; empty when none
    /// The encoder quality of the output (empty for PNG); in a target mode followed by
    /// " (Ziel nicht erreicht)" when the target could not be reached.
    std::string Quality;
    /// Empty, or a remark on the row: "Quelle beschädigt: <reason>" for an output written from a
    /// damaged source (TOptimizeSettings::AllowDamaged).
    std::string Remark;

    // The same row for a table and for programs: numbers as numbers.
    TRowStatus Status = TRowStatus::Written;
    std::string Reason{};         ///< why the output was not written, whole; empty when written
    std::string EnglishReason{};  ///< the same in English, for machine-readable rows
    std::string Source{};         ///< the source's path as listed
    std::string Output{};         ///< the output's path; empty when no output was named
    /// The sizes in bytes, -1 when unknown (the source could not be read, no output was written).
    std::int64_t OriginalBytes = -1;
    std::int64_t OptimizedBytes = -1;
    int Colours = -1;             ///< the PNG output's number of colours; -1 for other formats
    std::string Percent{};        ///< the reduction alone ("%.2f"); empty when nothing was written
    double ReductionPercent = 0;  ///< 100 - optimized / original * 100, when written
    double ScoreValue = -1;       ///< the score; -1 when none
    int QualityValue = -1;        ///< the encoder quality; -1 when none
    bool TargetMissed = false;
    int Width = 0;  ///< the output's width limit of a responsive set; 0 without one
};

/// The running totals and their texts.
struct TBatchTotals {
    std::int64_t OrigTotal = 0;  ///< bytes of the sources whose output this run wrote
    std::int64_t OptTotal = 0;   ///< bytes of those outputs
    std::int64_t Reduction = 0;  ///< R: the total reduction in percent, rounded halves to even
    std::string OrigText;        ///< size text of OrigTotal
    std::string OptText;         ///< size text of OptTotal, " (", R, " %)"
    std::string ReductionText;   ///< R, " %"
    std::string SavedText;       ///< size text of OrigTotal - OptTotal: the space saved on disk
    double ScoreSum = 0;         ///< the scores of the outputs written
    int ScoreCount = 0;          ///< how many outputs have a score
    std::string ScoreText;       ///< the mean score, "0,987"; empty when none
};

/// What the results page shows of a run. Progress, InsertRow and TotalsChanged come from the
/// thread that runs the batch, in list order; ImageLoaded from the thread that loaded the file.
class TBatchSink {
  public:
    virtual ~TBatchSink() = default;
    /// File Index (1-based) of Count is next: the progress bar and its "i/N" label.
    virtual void Progress(int Index, int Count) = 0;
    /// The edge length, in pixels, of the copies that ImageLoaded receives; 0 (the default) asks
    /// for none.
    virtual int ImageSize() const { return 0; }
    /// File Index (1-based) was loaded and is about to be optimized (its output does not exist
    /// yet): a copy of its image fitted into ImageSize() x ImageSize() (never larger than the
    /// image). With Jobs > 1 several threads may call it at once, and not in list order.
    virtual void ImageLoaded(int /*Index*/, const TImgBitmap& /*Image*/) {}
    /// A new row at the top of the list.
    virtual void InsertRow(const TBatchRow& Row) = 0;
    /// New running totals, after a file was written.
    virtual void TotalsChanged(const TBatchTotals& Totals) = 0;
};

/// Where a run looks at its abort flag before each file. Besides, the reader, the writer and the
/// score of the file in work stop at their next row once the flag is set; that file is then
/// neither listed nor moved into place.
enum class TAbortTest : std::uint8_t {
    BeforeProgress,  ///< before the file's progress report
    BeforeLoad,      ///< after the file's progress report, before the file is loaded
};

/// One run's input.
struct TBatchJob {
    std::vector<std::string> Files;  ///< full paths, in the order to process them
    TOutputFormat Format = TOutputFormat::ofJpeg;
    TOptimizeSettings Settings;
    std::string OutputFolder;
    /// Prefix and suffix of the output names.
    TOutputNaming Naming;
    /// Empty, or one entry per file: the folder below OutputFolder that its outputs go into
    /// ("" or a relative path such as "2024/urlaub"), created when missing.
    std::vector<std::string> SubFolders;
    /// Empty: one output per file, sized by Settings. Otherwise one output per width, each
    /// fitted into that width (at any height, with Settings' filter or Lanczos3 when it has
    /// none) and named with "-<width>w"; each file is decoded once for all of them.
    std::vector<int> Widths;
    TNumberFormat NumberFormat;
    /// A file whose load, save or measuring raises is listed with the error's text and the run
    /// goes on. Off, the error ends the run and propagates to the caller.
    bool ContinueOnError = false;
    /// Where AbortRequested is tested for each file.
    TAbortTest AbortTest = TAbortTest::BeforeProgress;
    /// Files optimized at once. Every file is loaded into an image object of its own, so nothing
    /// of one file's parameter block (the JPEG colour space, the PNG background colour) reaches
    /// another file's output; the outputs, their bytes and the order of the rows are the same
    /// for any number. With more than one, an abort also ends the wait for a file being
    /// prepared: no further file is moved into place, and the files being prepared stop at
    /// their next row and are removed.
    int Jobs = 1;
    /// Every output's similarity score against its source as resized (TBatchRow::Score): the
    /// output is decoded and compared once more.
    bool Score = true;
    /// An output that is not at least this many percent smaller than its source is not written
    /// (its row says why); 0 writes every output.
    int MinSaving = 0;
};

enum class TBatchEnd : std::uint8_t { Completed, Aborted };

struct TBatchSummary {
    TBatchEnd End = TBatchEnd::Completed;
    int Written = 0;
    int Skipped = 0;  ///< output existed, or the source could not be read or is damaged
    int Failed = 0;   ///< an error with ContinueOnError
    TBatchTotals Totals;
};

/// The order in which the workers of a parallel run take the files, given their sizes in bytes
/// (-1 when unknown): of the files not yet taken among the Window files from the first one not
/// taken on, the largest (the earliest of equals). Near the end of a run a large file taken last
/// would leave the other cores idle while it alone is worked on; taking it a little earlier evens
/// the ends out. A file waits for at most Window - 1 files after it, so the rows, which appear in
/// list order, keep coming.
std::vector<std::size_t> TakeOrder(const std::vector<std::int64_t>& Bytes, std::size_t Window);

/// How much smaller an output is than its source, in percent (negative when larger; 0 for an
/// empty source), as the rule of TBatchJob::MinSaving measures it.
double SavingPercent(std::int64_t SourceBytes, std::int64_t OutputBytes);

/// Why an output that saves Saving percent is not written under a minimum of MinSaving percent,
/// "nicht gespeichert: nur 4,12 % kleiner (mindestens 10 %)" or "nicht gespeichert: 38,61 %
/// größer (mindestens 10 %)"; empty when it is written (always when MinSaving is 0).
std::string MinSavingProblem(double Saving, int MinSaving, const TNumberFormat& Format);

/// Runs the batch on the calling thread (with Jobs > 1 also on worker threads of its own, which
/// have ended when it returns). AbortRequested may be set from any thread; it is tested once per
/// file where Job.AbortTest says, and at every row of the reading and writing of the files in
/// work, which are then dropped with their temporary files. An error ends the run unless
/// ContinueOnError; files written before stay.
TBatchSummary RunBatch(const TBatchJob& Job, const std::atomic<bool>& AbortRequested,
                       TBatchSink& Sink);

}  // namespace kv
