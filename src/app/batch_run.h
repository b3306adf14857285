// The batch run: writes an optimized copy of every file of a list into an output folder, never
// over an existing file, and reports every row and the running totals to a sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "app/number_text.h"
#include "app/recipe.h"

namespace kv {

class TImageIO;

/// One row of the result list: the source's file name and three texts.
struct TBatchRow {
    std::string FileName;
    std::string Original;   ///< size text of the source, or "übersprungen"
    std::string Optimized;  ///< size text of the written file, or the reason for skipping
    std::string Reduction;  ///< the reduction text (PNG: colours, a blank, the reduction text)
};

/// The running totals and their texts.
struct TBatchTotals {
    std::int64_t OrigTotal = 0;  ///< bytes of the sources whose output this run wrote
    std::int64_t OptTotal = 0;   ///< bytes of those outputs
    std::int64_t Reduction = 0;  ///< R: the total reduction in percent, rounded halves to even
    std::string OrigText;        ///< size text of OrigTotal
    std::string OptText;         ///< size text of OptTotal, " (", R, " %)"
    std::string ReductionText;   ///< R, " %"
};

/// What the results page shows of a run. Every call comes from the thread that runs the batch.
class TBatchSink {
  public:
    virtual ~TBatchSink() = default;
    /// File Index (1-based) of Count is next: the progress bar and its "i/N" label.
    virtual void Progress(int Index, int Count) = 0;
    /// One round of the window's pending events (a click on "Abbruch" is handled here).
    virtual void ProcessEvents() {}
    /// The run's image object was emptied, loaded or changed: fit the view to it.
    virtual void ImageChanged() {}
    /// A new row at the top of the list.
    virtual void InsertRow(const TBatchRow& Row) = 0;
    /// New running totals, after a file was written.
    virtual void TotalsChanged(const TBatchTotals& Totals) = 0;
};

/// One run's input.
struct TBatchJob {
    std::vector<std::string> Files;  ///< full paths, in the order to process them
    TOutputFormat Format = TOutputFormat::ofJpeg;
    TOptimizeSettings Settings;
    std::string OutputFolder;
    TNumberFormat NumberFormat;
    /// A file whose load, save or measuring raises is listed and the run goes on (for the command
    /// line). Off, the error ends the run and propagates to the caller (the window shows it).
    bool ContinueOnError = false;
    /// Each file is loaded into an image object of its own, so nothing of one file's parameter
    /// block (the JPEG colour space and progressive flag, the PNG background colour) reaches the
    /// next file's output: every output depends on its source alone (command line). Off, all
    /// files pass through the run's one image object, as the window's working view does.
    bool IndependentFiles = false;
    /// Files optimized at once (with IndependentFiles; without, the run is sequential). The
    /// outputs, their bytes and the order of the rows are those of a sequential run; the run's
    /// image object is not used and there are no image events. After an abort no further file is
    /// moved into place; the files being prepared are finished, then removed.
    int Jobs = 1;
};

enum class TBatchEnd : std::uint8_t { Completed, Aborted };

struct TBatchSummary {
    TBatchEnd End = TBatchEnd::Completed;
    int Written = 0;
    int Skipped = 0;  ///< output existed, or the source could not be read
    int Failed = 0;   ///< an error with ContinueOnError
    TBatchTotals Totals;
};

/// Runs the batch on the calling thread, loading into Image (the window's working view) for a
/// sequential run. AbortRequested is tested once per file: in a JPEG run before the progress
/// update, in a PNG run after it and its round of events. An error ends the run unless
/// ContinueOnError; files written before stay.
TBatchSummary RunBatch(const TBatchJob& Job, TImageIO& Image,
                       const std::atomic<bool>& AbortRequested, TBatchSink& Sink);

}  // namespace kv
