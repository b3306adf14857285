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

/// The outcome of loading, optimizing and writing one file, before it is moved into place.
struct TPrepared {
    enum class Kind : std::uint8_t {
        Ready,
        Exists,
        FolderExists,
        Unreadable,
        NotRegular,
        NotWritten,
        Failed
    } kind = Kind::Failed;
    std::string source;
    std::string output;
    std::unique_ptr<TTempOutput> temp;
    std::int64_t colours = 0;
    std::string error;
    double score = std::nan("");
    int quality = -1;
    bool targetMissed = false;
};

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

/// Load, recipe, write to a temporary file. Errors propagate. Index is the file's 1-based
/// number in the list.
TPrepared Prepare(const TBatchJob& job, int index, TBatchSink& sink) {
    TPrepared p;
    p.source = job.Files[static_cast<std::size_t>(index - 1)];
    // This file keeps a core busy; a load may take another one only when it is spare.
    const TCoreClaim core;
    // A FIFO or a device would block the reader or feed it endlessly; a missing file is left to
    // the load, which names the problem.
    const TFileKind entry = FileKindOf(p.source);
    if (entry == TFileKind::Folder || entry == TFileKind::Other) {
        p.kind = TPrepared::Kind::NotRegular;
        return p;
    }
    // A fresh image object per file: no file's parameters reach another file's output.
    TImageIO image;
    if (!LoadSourceFitted(image, p.source, job.Settings)) {
        p.kind = TPrepared::Kind::Unreadable;
        return p;
    }
    p.output = OutputFileName(job.OutputFolder, p.source, job.Format);
    switch (FileKindOf(p.output)) {
        case TFileKind::None:
            break;
        case TFileKind::Folder:
            p.kind = TPrepared::Kind::FolderExists;
            return p;
        default:
            p.kind = TPrepared::Kind::Exists;
            return p;
    }
    ReportLoaded(sink, index, *image.Bitmap());
    p.temp = std::make_unique<TTempOutput>(p.output);
    const int* quality = EncoderQuality(image.Params(), job.Format);
    if (quality == nullptr || job.Settings.QualityMode == TQualityMode::Fixed) {
        {
            TFileStream stream(p.temp->Name(), TFileMode::fmCreate);
            OptimizeToStream(image, job.Settings, job.Format, stream);
        }
        if (image.Aborting()) {
            // The writer stopped early (a short write, say): an incomplete file never becomes
            // an output.
            p.kind = TPrepared::Kind::NotWritten;
            return p;
        }
        if (quality != nullptr) p.quality = *quality;
        if (job.Score) {
            // The file as written, against the image it was encoded from.
            TImageIO written;
            TFileStream stream(p.temp->Name(), TFileMode::fmOpenRead);
            if (!written.LoadFromStream(stream, FileFormatOf(job.Format))) {
                p.kind = TPrepared::Kind::NotWritten;
                return p;
            }
            p.score = ComputeSSIM(*image.Bitmap(), *written.Bitmap());
        }
    } else {
        // A target mode: the quality is searched in memory, the result written once.
        ApplyOptimization(image, job.Settings, job.Format, true);
        TEncoded encoded = EncodePrepared(image, job.Settings, job.Format, job.Score);
        if (image.Aborting() || encoded.Encodes == 0) {
            p.kind = TPrepared::Kind::NotWritten;
            return p;
        }
        {
            TFileStream stream(p.temp->Name(), TFileMode::fmCreate);
            stream.WriteBuffer(encoded.Bytes.data(),
                               static_cast<std::int64_t>(encoded.Bytes.size()));
        }
        p.score = encoded.Score;
        p.quality = encoded.Quality;
        p.targetMissed = encoded.TargetMissed;
    }
    if (job.Format == TOutputFormat::ofPng)
        p.colours = TImageProc(image.Bitmap()).CalcImageNumColors();
    p.kind = TPrepared::Kind::Ready;
    return p;
}

TPrepared PrepareCatching(const TBatchJob& job, int index, TBatchSink& sink) {
    if (!job.ContinueOnError) return Prepare(job, index, sink);
    try {
        return Prepare(job, index, sink);
    } catch (const std::exception& e) {
        TPrepared p;
        p.source = job.Files[static_cast<std::size_t>(index - 1)];
        p.kind = TPrepared::Kind::Failed;
        p.error = e.what();
        return p;
    }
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
    void CommitOrThrow(TPrepared& p) {
        const std::string name = ExtractFileName(p.source);
        switch (p.kind) {
            case TPrepared::Kind::Exists:
                ++fSummary.Skipped;
                fSink.InsertRow({name, kSkipped, kFileExists, "", "", ""});
                return;
            case TPrepared::Kind::FolderExists:
                ++fSummary.Skipped;
                fSink.InsertRow({name, kSkipped, kFolderExists, "", "", ""});
                return;
            case TPrepared::Kind::Unreadable:
                ++fSummary.Skipped;
                fSink.InsertRow({name, kSkipped, kNotReadable, "", "", ""});
                return;
            case TPrepared::Kind::NotRegular:
                ++fSummary.Skipped;
                fSink.InsertRow({name, kSkipped, kNotRegular, "", "", ""});
                return;
            case TPrepared::Kind::NotWritten:
                ++fSummary.Failed;
                fSink.InsertRow({name, kSkipped, kNotWritten, "", "", ""});
                return;
            case TPrepared::Kind::Failed:
                ++fSummary.Failed;
                fSink.InsertRow({name, kSkipped, p.error, "", "", ""});
                return;
            case TPrepared::Kind::Ready:
                break;
        }
        const TNumberFormat& nf = fJob.NumberFormat;
        if (fJob.MinSaving > 0) {
            // The re-compression guard: a small saving is not worth a new file.
            const std::int64_t source = FileSizeOf(p.source);
            const std::int64_t output = FileSizeOf(p.temp->Name());
            const double saving = source > 0 ? 100.0 - static_cast<double>(output) /
                                                           static_cast<double>(source) * 100.0
                                             : 0.0;
            if (saving < fJob.MinSaving) {
                ++fSummary.Skipped;
                fSink.InsertRow({name, kSkipped,
                                 "nicht gespeichert: nur " + FormatFloat(saving, 2, false, nf) +
                                     " % kleiner (mindestens " + std::to_string(fJob.MinSaving) +
                                     " %)",
                                 "", "", ""});
                return;
            }
        }
        if (!RenameNoReplace(p.temp->Name(), p.output)) {
            // Another program created the output since the check: never replace it.
            ++fSummary.Skipped;
            const bool folder = FileKindOf(p.output) == TFileKind::Folder;
            fSink.InsertRow({name, kSkipped, folder ? kFolderExists : kFileExists, "", "", ""});
            return;
        }
        p.temp->Release();
        const std::int64_t orig = FileSizeOf(p.source);
        const std::int64_t opt = FileSizeOf(p.output);
        ++fSummary.Written;

        TBatchTotals& t = fSummary.Totals;
        t.OrigTotal += orig;
        t.OptTotal += opt;
        if (!std::isnan(p.score)) {
            t.ScoreSum += p.score;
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
        fSink.TotalsChanged(t);

        const double r =
            orig > 0 ? 100.0 - static_cast<double>(opt) / static_cast<double>(orig) * 100.0 : 0.0;
        std::string reduction = FormatFloat(r, 2, false, nf) + " ";
        if (fJob.Format == TOutputFormat::ofPng)
            reduction = std::to_string(p.colours) + " " + reduction;
        std::string score = std::isnan(p.score) ? std::string() : FormatScore(p.score, nf);
        std::string quality = p.quality < 0 ? std::string() : std::to_string(p.quality);
        if (p.targetMissed) quality += kTargetMissed;
        fSink.InsertRow({name, FormatKB(orig, nf), FormatKB(opt, nf), reduction, std::move(score),
                         std::move(quality)});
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
        TPrepared p = PrepareCatching(job, i, sink);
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
                i = next++;
            }
            std::optional<TPrepared> p;
            std::exception_ptr error;
            try {
                p = PrepareCatching(job, static_cast<int>(i + 1), sink);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            results[i] = std::move(p);
            errors[i] = error;
            ready.notify_all();
        }
    };
    const int jobs = std::max(1, std::min<int>(job.Jobs, static_cast<int>(n)));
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

TBatchSummary RunBatch(const TBatchJob& Job, const std::atomic<bool>& AbortRequested,
                       TBatchSink& Sink) {
    if (Job.Jobs > 1 && Job.Files.size() > 1) return RunParallel(Job, AbortRequested, Sink);
    return RunSequential(Job, AbortRequested, Sink);
}

}  // namespace kv
