#include "batch_run.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include "app/file_ops.h"
#include "app/optimize.h"
#include "app/output_naming.h"
#include "app/quality_search.h"
#include "imageio/image_io.h"
#include "imaging/core_budget.h"
#include "imaging/errors.h"
#include "imaging/image_proc.h"
#include "imaging/ssim.h"
#include "imaging/stream.h"

namespace kv {

namespace {

constexpr const char* kSkipped = "übersprungen";
constexpr const char* kFileExists = "Datei vorhanden";
constexpr const char* kNotReadable = "Datei nicht lesbar";
constexpr const char* kNotWritten = "Datei nicht geschrieben";
constexpr const char* kFolderExists = "Ordner vorhanden";
constexpr const char* kNotRegular = "keine reguläre Datei";
constexpr const char* kTargetMissed = " (Ziel nicht erreicht)";

/// A new, empty file in the output folder that ends in the output's extension, so that the
/// writer is chosen by the same extension. Removed by its destructor unless released.
class TTempOutput {
  public:
    explicit TTempOutput(const std::string& outputName) {
        const std::size_t slash = outputName.find_last_of(kPathDelimiters);
        const std::string folder =
            slash == std::string::npos ? "" : outputName.substr(0, slash + 1);
        const std::string base =
            slash == std::string::npos ? outputName : outputName.substr(slash + 1);
        // A random name, created only when it does not exist yet.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0;; ++attempt) {
            const unsigned random = std::random_device{}() ^ counter.fetch_add(1);
            char tag[16];
            std::snprintf(tag, sizeof tag, "%08x", random);
            std::string name = folder + TemporaryName(base, tag);
            if (CreateNewFile(name)) {
                fName = std::move(name);
                break;
            }
            if (attempt == 100) ThrowOSError(EEXIST);
        }
    }
    ~TTempOutput() {
        if (!fName.empty()) RemoveFileQuietly(fName);
    }
    TTempOutput(const TTempOutput&) = delete;
    TTempOutput& operator=(const TTempOutput&) = delete;

    const std::string& Name() const { return fName; }
    void Release() { fName.clear(); }

  private:
    std::string fName;
};

/// One output of a file, written to a temporary file before it is moved into place.
struct TPreparedOutput {
    enum class Kind : std::uint8_t { Ready, Exists, FolderExists, NotWritten } kind = Kind::Ready;
    std::string output;
    int width = 0;  ///< the output's width limit, 0 without Widths
    std::unique_ptr<TTempOutput> temp;
    std::int64_t colours = 0;
    double score = std::nan("");
    int quality = -1;
    bool targetMissed = false;
};

/// The outcome of loading, optimizing and writing one file, before its outputs are moved into
/// place.
struct TPrepared {
    enum class Kind : std::uint8_t {
        Outputs,
        Unreadable,
        Damaged,
        NotRegular,
        Failed
    } kind = Kind::Failed;
    std::string source;
    std::vector<TPreparedOutput> outputs;
    std::string error;
    /// Why the source is damaged (Damaged, or Outputs written anyway); empty when it is whole.
    std::string damage;
};

/// Any image height: a width of a responsive set limits only the width.
constexpr int kAnyHeight = 1000000;

/// The settings of one output of a responsive set.
TOptimizeSettings SettingsOfWidth(const TOptimizeSettings& settings, int width) {
    TOptimizeSettings s = settings;
    s.MaxWidth = width;
    s.MaxHeight = kAnyHeight;
    if (s.FilterIndex < 1) s.FilterIndex = FilterIndexOfName("lanczos3");
    return s;
}

/// A copy of Image (bitmap and parameter block) in an image object of its own.
void CopyImage(TImageIO& target, TImageIO& source) {
    target.Bitmap()->Assign(*source.Bitmap());
    target.Params().Assign(source.Params());
}

/// Turns an abort of the run into an abort of Image's reader or writer at their next row: their
/// progress reports come at every row. Raised only on the thread that prepares the file: the
/// resampler reports from threads of its own, and the object's flag belongs to this thread.
void HookAbort(TImageIO& image, const std::atomic<bool>& abortRequested) {
    const std::thread::id own = std::this_thread::get_id();
    image.OnProgress = [&image, &abortRequested, own](const void*, int) {
        if (abortRequested && std::this_thread::get_id() == own) image.SetAborting(true);
    };
}

/// A copy of Image fitted into Size x Size, for the sink to show.
void ReportLoaded(TBatchSink& sink, int index, TImgBitmap& image) {
    const int size = sink.ImageSize();
    if (size <= 0) return;
    if (image.Width() <= size && image.Height() <= size) {
        sink.ImageLoaded(index, image);
        return;
    }
    TImgBitmap copy;
    TImageProc(&image).ResampleTo(copy, size, size, TResampleFilter::rfFastLinear, true);
    if (!copy.IsEmpty()) sink.ImageLoaded(index, copy);
}

/// Writes Image with Settings to a temporary file next to Out's name: at the settings' quality,
/// or in a target mode at the quality the search finds.
void WriteOutput(const TBatchJob& job, TImageIO& image, const TOptimizeSettings& settings,
                 TPreparedOutput& out, const std::atomic<bool>& abortRequested) {
    out.temp = std::make_unique<TTempOutput>(out.output);
    const auto notWritten = [&out] {
        out.kind = TPreparedOutput::Kind::NotWritten;
        out.temp.reset();
    };
    const int* quality = EncoderQuality(image.Params(), job.Format);
    if (quality == nullptr || settings.QualityMode == TQualityMode::Fixed) {
        {
            TFileStream stream(out.temp->Name(), TFileMode::fmCreate);
            OptimizeToStream(image, settings, job.Format, stream, &abortRequested);
        }
        // The writer stopped early (a short write, say): an incomplete file never becomes an
        // output.
        if (image.Aborting()) return notWritten();
        if (quality != nullptr) out.quality = *quality;
        if (job.Score) {
            // The file as written, against the image it was encoded from.
            TFileStream stream(out.temp->Name(), TFileMode::fmOpenRead);
            const std::optional<double> score =
                ScoreOfStream(*image.Bitmap(), stream, job.Format,
                              [&abortRequested] { return abortRequested.load(); });
            if (!score) return notWritten();
            out.score = *score;
        }
    } else {
        // A target mode: the quality is searched in memory, the result written once.
        ApplyOptimization(image, settings, job.Format, true, &abortRequested);
        TEncoded encoded = EncodePrepared(image, settings, job.Format, job.Score,
                                          [&abortRequested] { return abortRequested.load(); });
        if (image.Aborting() || encoded.Encodes == 0) return notWritten();
        {
            TFileStream stream(out.temp->Name(), TFileMode::fmCreate);
            stream.WriteBuffer(encoded.Bytes.data(),
                               static_cast<std::int64_t>(encoded.Bytes.size()));
        }
        out.score = encoded.Score;
        out.quality = encoded.Quality;
        out.targetMissed = encoded.TargetMissed;
    }
    if (abortRequested) return notWritten();
    if (job.Format == TOutputFormat::ofPng)
        out.colours = TImageProc(image.Bitmap()).CalcImageNumColors();
    out.kind = TPreparedOutput::Kind::Ready;
}

/// Load, recipe, write to temporary files. Errors propagate. Index is the file's 1-based
/// number in the list.
TPrepared Prepare(const TBatchJob& job, int index, TBatchSink& sink,
                  const std::atomic<bool>& abortRequested) {
    TPrepared p;
    const auto at = static_cast<std::size_t>(index - 1);
    p.source = job.Files[at];
    // This file keeps a core busy; a load may take another one only when it is spare.
    const TCoreClaim core;
    // A FIFO or a device would block the reader or feed it endlessly; a missing file is left to
    // the load, which names the problem.
    const TFileKind entry = FileKindOf(p.source);
    if (entry == TFileKind::Folder || entry == TFileKind::Other) {
        p.kind = TPrepared::Kind::NotRegular;
        return p;
    }
    const std::vector<int> widths = job.Widths.empty() ? std::vector<int>{0} : job.Widths;
    // A fresh image object per file: no file's parameters reach another file's output.
    TImageIO image;
    HookAbort(image, abortRequested);
    const bool loaded =
        widths.size() == 1
            ? LoadSourceFitted(
                  image, p.source,
                  widths[0] > 0 ? SettingsOfWidth(job.Settings, widths[0]) : job.Settings)
            : LoadSource(image, p.source);
    if (!loaded) {
        p.kind = TPrepared::Kind::Unreadable;
        return p;
    }
    p.damage = image.Params().DamageReason;
    if (!p.damage.empty() && !job.Settings.AllowDamaged) {
        p.kind = TPrepared::Kind::Damaged;
        return p;
    }
    p.kind = TPrepared::Kind::Outputs;
    const std::string sub = job.SubFolders.empty() ? "" : job.SubFolders[at];
    if (!sub.empty()) {
        std::string folder = job.OutputFolder;
        if (folder.empty() || std::strchr(kPathDelimiters, folder.back()) == nullptr) folder += '/';
        CreateFolders(folder + sub);
    }
    bool anyFree = false;
    for (const int width : widths) {
        TPreparedOutput& out = p.outputs.emplace_back();
        out.width = width;
        out.output = OutputFileName(job.OutputFolder, sub, p.source, job.Format, job.Naming, width);
        switch (FileKindOf(out.output)) {
            case TFileKind::None:
                anyFree = true;
                break;
            case TFileKind::Folder:
                out.kind = TPreparedOutput::Kind::FolderExists;
                break;
            default:
                out.kind = TPreparedOutput::Kind::Exists;
                break;
        }
    }
    if (!anyFree) return p;
    ReportLoaded(sink, index, *image.Bitmap());
    for (std::size_t i = 0; i < p.outputs.size(); ++i) {
        TPreparedOutput& out = p.outputs[i];
        if (out.kind != TPreparedOutput::Kind::Ready) continue;
        const TOptimizeSettings settings =
            out.width > 0 ? SettingsOfWidth(job.Settings, out.width) : job.Settings;
        if (i + 1 == p.outputs.size()) {
            // The last one may change the source.
            WriteOutput(job, image, settings, out, abortRequested);
        } else {
            TImageIO copy;
            HookAbort(copy, abortRequested);
            CopyImage(copy, image);
            WriteOutput(job, copy, settings, out, abortRequested);
        }
        if (abortRequested) break;
    }
    return p;
}

TPrepared PrepareCatching(const TBatchJob& job, int index, TBatchSink& sink,
                          const std::atomic<bool>& abortRequested) {
    if (!job.ContinueOnError) return Prepare(job, index, sink, abortRequested);
    try {
        return Prepare(job, index, sink, abortRequested);
    } catch (const std::exception& e) {
        TPrepared p;
        p.source = job.Files[static_cast<std::size_t>(index - 1)];
        p.kind = TPrepared::Kind::Failed;
        p.error = e.what();
        return p;
    }
}

/// The row of a file or output that was not written: the source's size when it has one.
TBatchRow SkippedRow(const std::string& Name, const std::string& Source,
                     const std::string& Reason) {
    TBatchRow row;
    row.FileName = Name;
    row.Original = kSkipped;
    row.Optimized = Reason;
    row.Reason = Reason;
    if (FileKindOf(Source) == TFileKind::File) {
        try {
            row.OriginalBytes = FileSizeOf(Source);
        } catch (const std::exception&) {
            // Gone meanwhile: the size stays unknown.
        }
    }
    return row;
}

class TCommitter {
  public:
    TCommitter(const TBatchJob& job, TBatchSink& sink, TBatchSummary& summary)
        : fJob(job), fSink(sink), fSummary(summary) {}

    void Commit(TPrepared& p) {
        if (!fJob.ContinueOnError) return CommitOrThrow(p);
        try {
            CommitOrThrow(p);
        } catch (const std::exception& e) {
            p.kind = TPrepared::Kind::Failed;
            p.error = e.what();
            CommitOrThrow(p);
        }
    }

  private:
    /// A row for an output not written: the German reason, the status and the reason in English.
    void SkipRow(const std::string& name, const TPrepared& p, const std::string& output,
                 const std::string& text, TRowStatus status, const std::string& englishReason,
                 int width = 0) {
        TBatchRow row = SkippedRow(name, p.source, text);
        row.Status = status;
        row.EnglishReason = englishReason;
        row.Source = p.source;
        row.Output = output;
        row.Width = width;
        fSink.InsertRow(row);
    }

    void CommitOrThrow(TPrepared& p) {
        const std::string name = ExtractFileName(p.source);
        switch (p.kind) {
            case TPrepared::Kind::Unreadable:
                ++fSummary.Skipped;
                SkipRow(name, p, "", kNotReadable, TRowStatus::Skipped, "not readable");
                return;
            case TPrepared::Kind::Damaged:
                ++fSummary.Skipped;
                SkipRow(name, p, "", DamagedSourceText(p.damage), TRowStatus::Skipped,
                        "damaged source");
                return;
            case TPrepared::Kind::NotRegular:
                ++fSummary.Skipped;
                SkipRow(name, p, "", kNotRegular, TRowStatus::Skipped, "not a regular file");
                return;
            case TPrepared::Kind::Failed:
                ++fSummary.Failed;
                SkipRow(name, p, "", p.error, TRowStatus::Failed, "error: " + p.error);
                return;
            case TPrepared::Kind::Outputs:
                break;
        }
        bool sourceCounted = false;
        for (TPreparedOutput& out : p.outputs) {
            const std::string rowName =
                out.width > 0 ? name + " (" + std::to_string(out.width) + "w)" : name;
            CommitOutput(p, out, rowName, sourceCounted);
            out.temp.reset();
        }
    }

    void CommitOutput(const TPrepared& p, TPreparedOutput& out, const std::string& name,
                      bool& sourceCounted) {
        switch (out.kind) {
            case TPreparedOutput::Kind::Exists:
                ++fSummary.Skipped;
                SkipRow(name, p, out.output, kFileExists, TRowStatus::Exists, "output exists",
                        out.width);
                return;
            case TPreparedOutput::Kind::FolderExists:
                ++fSummary.Skipped;
                SkipRow(name, p, out.output, kFolderExists, TRowStatus::Skipped,
                        "a folder has the output's name", out.width);
                return;
            case TPreparedOutput::Kind::NotWritten:
                ++fSummary.Failed;
                SkipRow(name, p, out.output, kNotWritten, TRowStatus::Failed, "not written",
                        out.width);
                return;
            case TPreparedOutput::Kind::Ready:
                break;
        }
        const TNumberFormat& nf = fJob.NumberFormat;
        if (fJob.MinSaving > 0) {
            // The re-compression guard: a small saving is not worth a new file.
            const std::string problem =
                MinSavingProblem(SavingPercent(FileSizeOf(p.source), FileSizeOf(out.temp->Name())),
                                 fJob.MinSaving, nf);
            if (!problem.empty()) {
                ++fSummary.Skipped;
                SkipRow(name, p, out.output, problem, TRowStatus::Skipped,
                        "saving below the minimum", out.width);
                return;
            }
        }
        if (!RenameNoReplace(out.temp->Name(), out.output)) {
            // Another program created the output since the check: never replace it.
            ++fSummary.Skipped;
            const bool folder = FileKindOf(out.output) == TFileKind::Folder;
            if (folder)
                SkipRow(name, p, out.output, kFolderExists, TRowStatus::Skipped,
                        "a folder has the output's name", out.width);
            else
                SkipRow(name, p, out.output, kFileExists, TRowStatus::Exists, "output exists",
                        out.width);
            return;
        }
        out.temp->Release();
        const std::int64_t orig = FileSizeOf(p.source);
        const std::int64_t opt = FileSizeOf(out.output);
        ++fSummary.Written;

        TBatchTotals& t = fSummary.Totals;
        // A source with several outputs counts once.
        if (!sourceCounted) t.OrigTotal += orig;
        sourceCounted = true;
        t.OptTotal += opt;
        if (!std::isnan(out.score)) {
            t.ScoreSum += out.score;
            ++t.ScoreCount;
            t.ScoreText = FormatScore(t.ScoreSum / t.ScoreCount, nf);
        }
        // Without a source size there is no reduction to compute: it counts as 0.
        t.Reduction = t.OrigTotal > 0
                          ? RoundHalfEven(100.0 - static_cast<double>(t.OptTotal) /
                                                      static_cast<double>(t.OrigTotal) * 100.0)
                          : 0;
        t.OrigText = FormatKB(t.OrigTotal, nf);
        t.OptText = FormatKB(t.OptTotal, nf) + " (" + std::to_string(t.Reduction) + " %)";
        t.ReductionText = std::to_string(t.Reduction) + " %";
        t.SavedText = FormatKB(t.OrigTotal - t.OptTotal, nf);
        fSink.TotalsChanged(t);

        const double r =
            orig > 0 ? 100.0 - static_cast<double>(opt) / static_cast<double>(orig) * 100.0 : 0.0;
        std::string reduction = FormatFloat(r, 2, false, nf);
        if (fJob.Format == TOutputFormat::ofPng)
            reduction = std::to_string(out.colours) + " " + reduction;
        std::string score = std::isnan(out.score) ? std::string() : FormatScore(out.score, nf);
        std::string quality = out.quality < 0 ? std::string() : std::to_string(out.quality);
        if (out.targetMissed) quality += kTargetMissed;
        TBatchRow row{name,      FormatKB(orig, nf), FormatKB(opt, nf),
                      reduction, std::move(score),   std::move(quality)};
        if (!p.damage.empty()) row.Remark = DamagedSourceText(p.damage);
        row.Source = p.source;
        row.Output = out.output;
        row.OriginalBytes = orig;
        row.OptimizedBytes = opt;
        row.Colours = fJob.Format == TOutputFormat::ofPng ? out.colours : -1;
        row.Percent = FormatFloat(r, 2, false, nf);
        row.ReductionPercent = r;
        row.ScoreValue = std::isnan(out.score) ? -1 : out.score;
        row.QualityValue = out.quality;
        row.TargetMissed = out.targetMissed;
        row.Width = out.width;
        fSink.InsertRow(row);
    }

    const TBatchJob& fJob;
    TBatchSink& fSink;
    TBatchSummary& fSummary;
};

TBatchSummary RunSequential(const TBatchJob& job, const std::atomic<bool>& abortRequested,
                            TBatchSink& sink) {
    TBatchSummary summary;
    TCommitter committer(job, sink, summary);
    const int n = static_cast<int>(job.Files.size());
    const bool beforeProgress = job.AbortTest == TAbortTest::BeforeProgress;
    for (int i = 1; i <= n; ++i) {
        if (beforeProgress && abortRequested) {
            summary.End = TBatchEnd::Aborted;
            return summary;
        }
        sink.Progress(i, n);
        if (!beforeProgress && abortRequested) {
            summary.End = TBatchEnd::Aborted;
            return summary;
        }
        TPrepared p = PrepareCatching(job, i, sink, abortRequested);
        // An abort stops the file in work at its next row: nothing of it is moved into place,
        // and its temporary files go with it.
        if (abortRequested) {
            summary.End = TBatchEnd::Aborted;
            return summary;
        }
        committer.Commit(p);
    }
    return summary;
}

/// Several files at once: workers load, optimize and write temporary files; this thread moves
/// them into place in list order, so that outputs, skips and rows are those of a sequential run.
/// An abort stops the workers taking new files and moving them into place; what was prepared
/// but not moved into place is removed.
TBatchSummary RunParallel(const TBatchJob& job, const std::atomic<bool>& abortRequested,
                          TBatchSink& sink) {
    TBatchSummary summary;
    TCommitter committer(job, sink, summary);
    const std::size_t n = job.Files.size();
    std::vector<std::optional<TPrepared>> results(n);
    std::vector<std::exception_ptr> errors(n);
    std::mutex mutex;
    std::condition_variable ready;
    const int jobs = std::max(1, std::min<int>(job.Jobs, static_cast<int>(n)));
    std::vector<std::int64_t> bytes;
    bytes.reserve(n);
    for (const std::string& file : job.Files) {
        std::int64_t size = -1;
        try {
            size = FileSizeOf(file);
        } catch (const std::exception&) {
            // Missing, or not a regular file: the load reports it.
        }
        bytes.push_back(size);
    }
    const std::vector<std::size_t> order = TakeOrder(bytes, static_cast<std::size_t>(jobs) + 1);
    std::size_t next = 0;
    bool stop = false;

    int running = 0;  // workers that have not yet returned
    auto worker = [&] {
        // The last thing a worker does with the shared state is to say that it has returned.
        struct TReturned {
            std::mutex& Mutex;
            std::condition_variable& Ready;
            int& Running;
            ~TReturned() {
                std::lock_guard lock(Mutex);
                --Running;
                Ready.notify_all();
            }
        } returned{mutex, ready, running};
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (stop || next >= n) return;
                if (abortRequested) {
                    // The list may wait for the file not taken now: wake it to see the abort.
                    ready.notify_all();
                    return;
                }
                i = order[next++];
            }
            std::optional<TPrepared> p;
            std::exception_ptr error;
            try {
                p = PrepareCatching(job, static_cast<int>(i + 1), sink, abortRequested);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            results[i] = std::move(p);
            errors[i] = error;
            ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            // No further thread to be had: the workers there are share the files.
            {
                std::lock_guard lock(mutex);
                --running;
            }
            if (threads.empty()) throw;
            break;
        }
    }
    auto joinAll = [&] {
        std::unique_lock lock(mutex);
        stop = true;
        ready.wait(lock, [&] { return running == 0; });
        lock.unlock();
        for (std::thread& t : threads) {
            // Every worker has returned. A join the system refuses (seen after a stop signal:
            // EDEADLK) must not end the program: the thread is left to end on its own.
            try {
                t.join();
            } catch (const std::system_error&) {
                t.detach();
            }
        }
    };

    const bool beforeProgress = job.AbortTest == TAbortTest::BeforeProgress;
    try {
        for (std::size_t i = 0; i < n; ++i) {
            if (beforeProgress && abortRequested) {
                summary.End = TBatchEnd::Aborted;
                break;
            }
            sink.Progress(static_cast<int>(i + 1), static_cast<int>(n));
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return results[i] || errors[i] || abortRequested; });
            if (abortRequested) {
                summary.End = TBatchEnd::Aborted;
                break;
            }
            if (errors[i]) std::rethrow_exception(errors[i]);
            TPrepared p = std::move(*results[i]);
            results[i].reset();
            lock.unlock();
            committer.Commit(p);
        }
    } catch (...) {
        joinAll();
        throw;  // temporary files of unfinished results are removed with them
    }
    joinAll();
    return summary;
}

}  // namespace

double SavingPercent(std::int64_t SourceBytes, std::int64_t OutputBytes) {
    return SourceBytes > 0
               ? 100.0 - static_cast<double>(OutputBytes) / static_cast<double>(SourceBytes) * 100.0
               : 0.0;
}

std::string MinSavingProblem(double Saving, int MinSaving, const TNumberFormat& Format) {
    if (MinSaving <= 0 || Saving >= MinSaving) return {};
    // A larger output is "größer", never a negative "kleiner".
    const std::string change = Saving < 0
                                   ? FormatFloat(-Saving, 2, false, Format) + " % größer"
                                   : "nur " + FormatFloat(Saving, 2, false, Format) + " % kleiner";
    return "nicht gespeichert: " + change + " (mindestens " + std::to_string(MinSaving) + " %)";
}

std::vector<std::size_t> TakeOrder(const std::vector<std::int64_t>& Bytes, std::size_t Window) {
    const std::size_t n = Bytes.size();
    Window = std::max<std::size_t>(Window, 1);
    std::vector<std::size_t> order;
    order.reserve(n);
    std::vector<bool> taken(n, false);
    std::size_t first = 0;  // the first file not taken
    while (first < n) {
        std::size_t pick = first;
        for (std::size_t i = first + 1; i < n && i < first + Window; ++i)
            if (!taken[i] && Bytes[i] > Bytes[pick]) pick = i;
        taken[pick] = true;
        order.push_back(pick);
        while (first < n && taken[first]) ++first;
    }
    return order;
}

TBatchSummary RunBatch(const TBatchJob& Job, const std::atomic<bool>& AbortRequested,
                       TBatchSink& Sink) {
    if (Job.Jobs > 1 && Job.Files.size() > 1) return RunParallel(Job, AbortRequested, Sink);
    return RunSequential(Job, AbortRequested, Sink);
}

}  // namespace kv
