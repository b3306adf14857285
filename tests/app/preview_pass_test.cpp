#include "app/preview_pass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/batch_run.h"
#include "app/optimize.h"
#include "app/output_naming.h"
#include "app/quality_search.h"
#include "byte_io.h"
#include "imageio/image_io.h"
#include "scratch.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const TNumberFormat kGerman{",", "."};
const std::string kPngSuite = std::string(KV_PNGSUITE_DIR) + "/";

/// A folder of its own for each test, removed afterwards.
class TempDir {
  public:
    std::string Path(const std::string& name) const { return fDir.File(name); }

  private:
    test::TTempDir fDir;
};

std::vector<std::uint8_t> Bytes(const std::string& name) { return test::ReadFile(name); }

/// A photo stored sideways (light left half, dark right half) with EXIF orientation 6 and a
/// few EXIF fields, so that keeping or stripping the metadata changes the output's size.
void WriteSidewaysPhoto(const std::string& name) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(64, 32, TPixelFormat::pf24RGB));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) =
                x < 32 ? CreateRGB(250, 240, static_cast<std::uint8_t>(y * 7))
                       : CreateRGB(10, static_cast<std::uint8_t>(x * 3), 20);
    io.Params().EXIF_HasEXIFData = true;
    io.Params().SetEXIF_Orientation(6);
    io.Params().SetEXIF_Make("Kalvisto Test Camera");
    io.Params().SetEXIF_Artist("Someone who took the picture");
    io.SaveToFile(name, 0);
    ASSERT_FALSE(io.Aborting());
}

void WriteGreyJpeg(const std::string& name) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(40, 30, TPixelFormat::pf8g));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            io.Bitmap()->Pixels_ie8(x, y) = static_cast<std::uint8_t>(x * 6 + y);
    io.Params().JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
    io.SaveToFile(name, 0);
    ASSERT_FALSE(io.Aborting());
}

/// What the batch writes for one source with these settings.
std::vector<std::uint8_t> BatchOutput(const std::string& source, TOutputFormat format,
                                      const TOptimizeSettings& settings, const std::string& out) {
    struct Sink : TBatchSink {
        void Progress(int, int) override {}
        void InsertRow(const TBatchRow&) override {}
        void TotalsChanged(const TBatchTotals&) override {}
    } sink;
    fs::remove_all(out);
    fs::create_directories(out);
    TBatchJob job;
    job.Files = {source};
    job.Format = format;
    job.Settings = settings;
    job.OutputFolder = out;
    job.NumberFormat = kGerman;
    std::atomic<bool> abort{false};
    const TBatchSummary summary = RunBatch(job, abort, sink);
    EXPECT_EQ(summary.Written, 1);
    return Bytes(OutputFileName(out, source, format));
}

struct PreviewSource {
    std::string file;
    int maxSize;               // the limits of the resizing settings
    int uprightW, uprightH;    // the source as loaded (0: not checked)
    std::vector<int> filters;  // the filter indices to try (0: full size)
};

/// For every source, one pass object runs all settings in turn: the first pass loads the
/// source, the others work on the copy it keeps, as the window's passes do. Every pass must show
/// the bytes the batch writes.
void ExpectPreviewShowsTheBatchBytes(const std::vector<PreviewSource>& sources, TempDir& dir) {
    for (const PreviewSource& source : sources) {
        SCOPED_TRACE(source.file);
        TPreviewPass pass;
        bool first = true;
        for (const TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng,
                                           TOutputFormat::ofWebP, TOutputFormat::ofAvif}) {
            if (!CanWriteFormat(format)) continue;
            for (const bool strip : {true, false}) {
                for (const int filter : source.filters) {
                    SCOPED_TRACE(std::string(OutputExtension(format)) +
                                 (strip ? ", stripped" : ", kept") + ", filter " +
                                 std::to_string(filter));
                    TPreviewRequest request;
                    request.Source = source.file;
                    request.Reload = first;
                    first = false;
                    request.Format = format;
                    request.Settings.Metadata =
                        strip ? TMetadataPolicy::mpKeepICC : TMetadataPolicy::mpKeepAll;
                    request.Settings.FilterIndex = filter;
                    request.Settings.MaxWidth = request.Settings.MaxHeight = source.maxSize;
                    // A fast AVIF setting keeps the photo's case short; the path is the same.
                    request.Settings.AvifSpeed = 9;
                    request.ScratchFolder = dir.Path("");
                    request.NumberFormat = kGerman;
                    const TPreviewResult r = pass.Run(request);
                    ASSERT_EQ(r.Outcome, TPreviewOutcome::Done) << r.Error;

                    const std::vector<std::uint8_t> written =
                        BatchOutput(source.file, format, request.Settings, dir.Path("out"));
                    ASSERT_FALSE(written.empty());
                    EXPECT_TRUE(*r.Output == written);
                    // The score the batch takes of the written file, to the last bit.
                    EXPECT_EQ(r.Score, ScoreOfEncoded(*r.ReferenceImage, written.data(),
                                                      written.size(), format));
                    EXPECT_TRUE(Bytes(r.ScratchFile) == written);
                    EXPECT_EQ(r.ScratchFile, ScratchFileName(dir.Path(""), format));

                    // The numbers shown are those of the written file, upright.
                    const auto size = static_cast<std::int64_t>(written.size());
                    EXPECT_EQ(r.Texts.Label2.rfind(FormatKB(size, kGerman) + " (", 0), 0u)
                        << r.Texts.Label2;
                    if (source.uprightW > 0) {
                        EXPECT_EQ(r.SourceWidth, source.uprightW);
                        EXPECT_EQ(r.SourceHeight, source.uprightH);
                    }
                    TImageIO back;
                    ASSERT_TRUE(back.LoadFromFile(
                        OutputFileName(dir.Path("out"), source.file, format), true));
                    EXPECT_EQ(r.OutputWidth, back.Bitmap()->Width());
                    EXPECT_EQ(r.OutputHeight, back.Bitmap()->Height());
                    EXPECT_EQ(r.OutputImage->Width(), r.OutputWidth);
                    EXPECT_TRUE(r.Texts.Label2.find("(" + std::to_string(r.OutputWidth) + "x" +
                                                    std::to_string(r.OutputHeight) + ") Pixel") !=
                                std::string::npos);
                }
            }
        }
    }
}

TEST(PreviewPass, ShowsTheBytesTheBatchWrites) {
    TempDir dir;
    WriteSidewaysPhoto(dir.Path("sideways.jpg"));
    WriteGreyJpeg(dir.Path("grey.jpg"));
    ExpectPreviewShowsTheBatchBytes(
        {
            {dir.Path("sideways.jpg"), 24, 32, 64, {0, 2}},
            {dir.Path("grey.jpg"), 24, 40, 30, {0, 2}},
            {kPngSuite + "tbbn3p08.png", 24, 32, 32, {0, 2}},  // palette with transparency
            {kPngSuite + "basn0g08.png", 24, 32, 32, {0, 2}},  // grey
            {kPngSuite + "bgyn6a16.png", 24, 32, 32, {0, 2}},  // 16 bits, alpha, background
        },
        dir);
}

TEST(PreviewPass, ShowsTheBytesTheBatchWritesForACameraPhoto) {
    // A camera photo with its real metadata, reduced as a user would for the web.
    const std::string photo = std::string(KV_PHOTOS_DIR) + "/Canon_EOS_450D.jpg";
    if (!fs::exists(photo)) GTEST_SKIP() << "camera photo not found: " << photo;
    TempDir dir;
    ExpectPreviewShowsTheBatchBytes({{photo, 1024, 0, 0, {2}}}, dir);
}

TEST(PreviewPass, SidewaysPhotoIsShownUprightOnBothSides) {
    TempDir dir;
    WriteSidewaysPhoto(dir.Path("sideways.jpg"));
    TPreviewPass pass;
    TPreviewRequest request;
    request.Source = dir.Path("sideways.jpg");
    request.NumberFormat = kGerman;
    const TPreviewResult r = pass.Run(request);
    ASSERT_EQ(r.Outcome, TPreviewOutcome::Done) << r.Error;
    EXPECT_EQ(r.Texts.Label1.substr(r.Texts.Label1.find('(')), "(32x64) Pixel");
    EXPECT_EQ(r.Texts.Label2.substr(r.Texts.Label2.rfind('(')), "(32x64) Pixel");
    // The light left half of the stored image is the top half once turned clockwise.
    for (const TImgBitmap* image : {r.SourceImage.get(), r.OutputImage.get()}) {
        ASSERT_EQ(image->PixelFormat(), TPixelFormat::pf24RGB);
        EXPECT_GT(const_cast<TImgBitmap*>(image)->Pixels_ie24RGB(16, 8).r, 200);
        EXPECT_LT(const_cast<TImgBitmap*>(image)->Pixels_ie24RGB(16, 56).r, 60);
    }
    // No scratch folder, no scratch file.
    EXPECT_TRUE(r.ScratchFile.empty());
}

// A damaged source is shown as far as it could be read, and its text says it is damaged; a whole
// one has no such text.
TEST(PreviewPass, SaysWhenTheSourceIsDamaged) {
    TempDir dir;
    {
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(200, 150, TPixelFormat::pf24RGB));
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x)
                io.Bitmap()->Pixels_ie24RGB(x, y) =
                    CreateRGB(static_cast<std::uint8_t>(x * 37 + y * 11),
                              static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>(x ^ y));
        io.SaveToFile(dir.Path("whole.jpg"), 0);
    }
    std::vector<std::uint8_t> bytes = Bytes(dir.Path("whole.jpg"));
    bytes.resize(bytes.size() * 3 / 4);
    test::WriteFile(dir.Path("cut.jpg"), bytes);
    TPreviewPass pass;
    TPreviewRequest request;
    request.NumberFormat = kGerman;
    request.Source = dir.Path("cut.jpg");
    TPreviewResult r = pass.Run(request);
    ASSERT_EQ(r.Outcome, TPreviewOutcome::Done) << r.Error;
    EXPECT_EQ(r.Texts.SourceDamage, "Quelle beschädigt: Datei endet vorzeitig");
    request.Source = dir.Path("whole.jpg");
    r = pass.Run(request);
    ASSERT_EQ(r.Outcome, TPreviewOutcome::Done) << r.Error;
    EXPECT_EQ(r.Texts.SourceDamage, "");
}

TEST(PreviewPass, FailuresSayWhyAndKeepWhatWasLoaded) {
    TempDir dir;
    std::ofstream(dir.Path("broken.png")) << "not an image";
    WriteGreyJpeg(dir.Path("grey.jpg"));
    TPreviewPass pass;
    TPreviewRequest request;
    request.NumberFormat = kGerman;

    // Nothing chosen: nothing to do.
    EXPECT_EQ(pass.Run(request).Outcome, TPreviewOutcome::Empty);

    request.Source = dir.Path("missing.jpg");
    TPreviewResult r = pass.Run(request);
    EXPECT_EQ(r.Outcome, TPreviewOutcome::Failed);
    EXPECT_EQ(r.Error.rfind("Cannot open file", 0), 0u) << r.Error;
    EXPECT_EQ(r.SourceId, 0u);

    request.Source = dir.Path("broken.png");
    r = pass.Run(request);
    EXPECT_EQ(r.Outcome, TPreviewOutcome::Failed);
    EXPECT_EQ(r.Error, "Datei nicht lesbar: broken.png");

    // Settings that cannot be read: the source is loaded and shown, the output is not made.
    request.Source = dir.Path("grey.jpg");
    request.SettingsError = "'abc' ist kein gültiger Integerwert";
    request.ReportError = true;
    r = pass.Run(request);
    EXPECT_EQ(r.Outcome, TPreviewOutcome::Failed);
    EXPECT_EQ(r.Error, request.SettingsError);
    EXPECT_TRUE(r.ReportError);
    EXPECT_NE(r.SourceId, 0u);
    EXPECT_EQ(r.SourceWidth, 40);
    EXPECT_EQ(r.Texts.Label1.substr(r.Texts.Label1.find('(')), "(40x30) Pixel");
    EXPECT_EQ(r.Output, nullptr);

    // The next pass uses the source kept from that one: the same load, no new one.
    const std::uint64_t loaded = r.SourceId;
    request.SettingsError.clear();
    r = pass.Run(request);
    EXPECT_EQ(r.Outcome, TPreviewOutcome::Done) << r.Error;
    EXPECT_EQ(r.SourceId, loaded);
    request.Reload = true;
    EXPECT_NE(pass.Run(request).SourceId, loaded);
}

TEST(PreviewPass, HandsOverEachStepAndDecodesTheNextFileAhead) {
    TempDir dir;
    WriteSidewaysPhoto(dir.Path("sideways.jpg"));
    WriteGreyJpeg(dir.Path("grey.jpg"));
    WriteGreyJpeg(dir.Path("other.jpg"));
    struct Step {
        TPreviewOutcome outcome;
        bool hasSource;  // the whole source image came along
        bool hasOutput;
    };
    std::vector<Step> steps;
    TPassControl control;
    control.Publish = [&steps](const TPreviewResult& r) {
        steps.push_back({r.Outcome, r.SourceImage != nullptr, r.Output != nullptr});
    };
    auto outcomes = [&steps] {
        std::vector<std::pair<TPreviewOutcome, bool>> v;
        for (const Step& s : steps) v.emplace_back(s.outcome, s.hasSource);
        return v;
    };
    using P = std::pair<TPreviewOutcome, bool>;
    TPreviewPass pass;
    TPreviewRequest request;
    request.NumberFormat = kGerman;

    // Shrunk by a filter: the result first (decoded as the batch decodes, no whole source yet),
    // then the whole source with the same output; the sideways photo's size is the upright one.
    request.Source = dir.Path("sideways.jpg");
    request.Settings.FilterIndex = 2;
    request.Settings.MaxWidth = request.Settings.MaxHeight = 24;
    TPreviewResult r = pass.Run(request, control);
    EXPECT_EQ(outcomes(),
              (std::vector<P>{{TPreviewOutcome::Done, false}, {TPreviewOutcome::Done, true}}));
    ASSERT_EQ(r.Outcome, TPreviewOutcome::Done);
    EXPECT_EQ(r.Texts.Label1.substr(r.Texts.Label1.find('(')), "(32x64) Pixel");
    EXPECT_EQ(r.SourceImage->Width(), 32);
    EXPECT_EQ(r.OutputHeight, 24);

    // Full size: the whole source is handed over before the output is made; with a file to
    // decode ahead, the result goes out before that.
    steps.clear();
    request.Source = dir.Path("grey.jpg");
    request.Settings.FilterIndex = 0;
    request.Ahead = dir.Path("other.jpg");
    r = pass.Run(request, control);
    EXPECT_EQ(outcomes(),
              (std::vector<P>{{TPreviewOutcome::Source, true}, {TPreviewOutcome::Done, true}}));
    EXPECT_FALSE(steps[0].hasOutput);

    // The file decoded ahead needs no load: no Source step, and the pass shows it whole.
    steps.clear();
    request.Source = dir.Path("other.jpg");
    request.Ahead.clear();
    r = pass.Run(request, control);
    EXPECT_EQ(outcomes(), (std::vector<P>{{TPreviewOutcome::Done, true}}));
    // With nothing to decode ahead, the pass ends with its result, which is handed over too.
    steps.clear();
    request.Source = dir.Path("sideways.jpg");
    request.Reload = true;
    r = pass.Run(request, control);
    EXPECT_EQ(outcomes(),
              (std::vector<P>{{TPreviewOutcome::Source, true}, {TPreviewOutcome::Done, true}}));
    // A failure after the source is handed over too, as the last result.
    steps.clear();
    request.Source = dir.Path("grey.jpg");
    request.SettingsError = "'abc' ist kein gültiger Integerwert";
    r = pass.Run(request, control);
    EXPECT_EQ(outcomes(),
              (std::vector<P>{{TPreviewOutcome::Source, true}, {TPreviewOutcome::Failed, true}}));
    request.SettingsError.clear();
    request.Reload = false;
    // A file that cannot be read: its failure is the one result handed over.
    steps.clear();
    request.Source = dir.Path("missing.jpg");
    r = pass.Run(request, control);
    EXPECT_EQ(outcomes(), (std::vector<P>{{TPreviewOutcome::Failed, false}}));
}

TEST(PreviewPass, DisplayImageIsAScaledUprightJpegOnly) {
    TempDir dir;
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(800, 600, TPixelFormat::pf24RGB));
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) io.Bitmap()->Pixels_ie24RGB(x, y) = CreateRGB(90, 120, 150);
    io.Params().EXIF_HasEXIFData = true;
    io.Params().SetEXIF_Orientation(6);
    io.SaveToFile(dir.Path("turned.jpg"), 0);
    // 1/8 (100 x 75) does not cover 100 x 100, 1/4 does; turned upright.
    const auto image = LoadDisplayImage(dir.Path("turned.jpg"), 100, 100);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 150);
    EXPECT_EQ(image->Height(), 200);
    EXPECT_EQ(LoadDisplayImage(kPngSuite + "basn0g08.png", 100, 100), nullptr);
    std::ofstream(dir.Path("broken.jpg")) << "\xFF\xD8 not really";
    EXPECT_EQ(LoadDisplayImage(dir.Path("broken.jpg"), 100, 100), nullptr);
    EXPECT_EQ(LoadDisplayImage(dir.Path("missing.jpg"), 100, 100), nullptr);
}

/// A pass that waits at its start until the test lets it go, recording what it was asked.
class TGatedPass {
  public:
    TPreviewResult Run(const TPreviewRequest& request, const TPassControl& control) {
        std::unique_lock lock(fMutex);
        fStarted.push_back(request);
        fChanged.notify_all();
        fChanged.wait(lock, [&] { return fOpen; });
        TPreviewResult r;
        r.Generation = request.Generation;
        r.ReportError = request.ReportError;
        if (control.Cancelled()) {
            fCancelled.push_back(request.Generation);
            r.Outcome = TPreviewOutcome::Cancelled;
        } else {
            r.Outcome = TPreviewOutcome::Done;
        }
        return r;
    }
    void WaitForStart(std::size_t count) {
        std::unique_lock lock(fMutex);
        fChanged.wait(lock, [&] { return fStarted.size() >= count; });
    }
    void Open() {
        std::lock_guard lock(fMutex);
        fOpen = true;
        fChanged.notify_all();
    }
    std::vector<TPreviewRequest> Started() {
        std::lock_guard lock(fMutex);
        return fStarted;
    }
    std::vector<std::uint64_t> CancelledOnes() {
        std::lock_guard lock(fMutex);
        return fCancelled;
    }

  private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    bool fOpen = false;
    std::vector<TPreviewRequest> fStarted;
    std::vector<std::uint64_t> fCancelled;
};

TEST(PreviewScheduler, TheNewestRequestWinsAndNothingIsLost) {
    TGatedPass gate;
    std::mutex mutex;
    std::vector<TPreviewResult> results;
    TPreviewScheduler scheduler(
        [&](const TPreviewRequest& request, const TPassControl& control) {
            return gate.Run(request, control);
        },
        [&](TPreviewResult result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
        });

    TPreviewRequest first;
    first.Source = "a.jpg";
    first.ReportError = true;  // "Weiter": its error is to be shown
    EXPECT_EQ(scheduler.Request(first), 1u);
    gate.WaitForStart(1);
    // While pass 1 runs, a preset writes three more fields; the second of them reloads.
    TPreviewRequest change;
    change.Source = "a.jpg";
    change.Settings.MaxWidth = 500;
    EXPECT_EQ(scheduler.Request(change), 2u);
    change.Reload = true;
    EXPECT_EQ(scheduler.Request(change), 3u);
    change.Reload = false;
    change.Settings.MaxHeight = 500;
    EXPECT_EQ(scheduler.Request(change), 4u);
    EXPECT_EQ(scheduler.Latest(), 4u);
    gate.Open();
    scheduler.WaitIdle();

    // Pass 1 was cancelled; 2 and 3 were replaced before they ran; 4 ran with all of it.
    EXPECT_EQ(gate.CancelledOnes(), std::vector<std::uint64_t>{1});
    const std::vector<TPreviewRequest> started = gate.Started();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].Generation, 4u);
    EXPECT_EQ(started[1].Settings.MaxWidth, 500);
    EXPECT_EQ(started[1].Settings.MaxHeight, 500);
    EXPECT_TRUE(started[1].Reload);
    EXPECT_TRUE(started[1].ReportError);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Generation, 4u);
    EXPECT_TRUE(results[0].ReportError);
}

TEST(PreviewScheduler, ANewerRequestStopsASlowEncoderAtOnce) {
    // A large PNG at level 9 without resizing is the slow case; the request that follows cancels
    // the running pass while the encoder writes its rows.
    TempDir dir;
    {
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(900, 700, TPixelFormat::pf24RGB));
        std::uint32_t noise = 12345;
        for (int y = 0; y < 700; ++y)
            for (int x = 0; x < 900; ++x) {
                noise = noise * 1664525u + 1013904223u;
                io.Bitmap()->Pixels_ie24RGB(x, y) =
                    CreateRGB(static_cast<std::uint8_t>(noise >> 24),
                              static_cast<std::uint8_t>(noise >> 16), static_cast<std::uint8_t>(x));
            }
        io.SaveToFile(dir.Path("large.png"), 0);
    }
    std::mutex mutex;
    std::vector<TPreviewResult> results;
    std::map<std::uint64_t, std::vector<int>> progress;
    std::size_t reportsWhenCancelled = 0;
    TPreviewScheduler* self = nullptr;
    TPreviewRequest next;
    next.Source = dir.Path("large.png");
    next.Format = TOutputFormat::ofJpeg;
    next.NumberFormat = kGerman;
    auto pass = std::make_shared<TPreviewPass>();
    TPreviewScheduler scheduler(
        [pass](const TPreviewRequest& request, const TPassControl& control) {
            return pass->Run(request, control);
        },
        [&](TPreviewResult result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
        },
        [&](std::uint64_t generation, int percent) {
            std::lock_guard lock(mutex);
            std::vector<int>& reports = progress[generation];
            reports.push_back(percent);
            // Halfway through the encoder's share of the first pass, the user switches tabs.
            if (generation == 1 && percent >= 70 && reportsWhenCancelled == 0) {
                reportsWhenCancelled = reports.size();
                self->Request(next);
            }
        });
    self = &scheduler;

    TPreviewRequest slow = next;
    slow.Format = TOutputFormat::ofPng;
    slow.Settings.Compression = 9;
    slow.Reload = true;
    scheduler.Request(slow);
    scheduler.WaitIdle();

    std::lock_guard lock(mutex);
    ASSERT_GT(reportsWhenCancelled, 0u);
    // The writer stopped at its next row: one more row's report, then its end of work.
    EXPECT_LE(progress[1].size(), reportsWhenCancelled + 2);
    EXPECT_LT(*std::max_element(progress[1].begin(), progress[1].end()), 100);
    // The first pass handed over its source, no result; the newer pass reused the loaded
    // source and ran to its end.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Generation, 1u);
    EXPECT_EQ(results[0].Outcome, TPreviewOutcome::Source);
    EXPECT_EQ(results[1].Generation, 2u);
    EXPECT_EQ(results[1].Outcome, TPreviewOutcome::Done) << results[1].Error;
    EXPECT_EQ(results[1].Format, TOutputFormat::ofJpeg);
    EXPECT_EQ(results[1].SourceId, results[0].SourceId);
    EXPECT_EQ(progress[2].back(), 100);
}

}  // namespace
}  // namespace kv
