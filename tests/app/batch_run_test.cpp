#include "app/batch_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/file_ops.h"
#include "app/output_naming.h"
#include "bmp_fixture.h"
#include "byte_io.h"
#include "imageio/image_io.h"
#include "imaging/errors.h"
#include "photo_like.h"
#include "scratch.h"
#include "test_platform.h"
#if KV_WITH_GIF
#include "gif_fixture.h"
#endif

namespace kv {
namespace {

namespace fs = std::filesystem;

const TNumberFormat kGerman{",", "."};

/// A folder of its own for each test with "in" and "out" in it, removed afterwards.
class TempDir {
  public:
    TempDir() {
        fs::create_directories(fDir / "in");
        fs::create_directories(fDir / "out");
    }
    std::string In(const std::string& name) const { return (fDir.Path() / "in" / name).string(); }
    std::string Out(const std::string& name = "") const {
        return name.empty() ? (fDir / "out").string() : (fDir.Path() / "out" / name).string();
    }

  private:
    test::TTempDir fDir;
};

/// Writes a w x h colour gradient with some detail, as JPEG or PNG by the name's extension.
void WriteImage(const std::string& name, int w, int h, int seed = 0) {
    TImageIO io;
    ASSERT_TRUE(io.Bitmap()->Allocate(w, h, TPixelFormat::pf24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1)),
                          static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1)),
                          static_cast<std::uint8_t>((x * 7 + y * 13 + seed) & 0xFF));
    io.SaveToFile(name, 0);
    ASSERT_FALSE(io.Aborting());
}

struct RecordingSink : TBatchSink {
    std::vector<std::pair<int, int>> progress;
    std::vector<TBatchRow>
        rows;  // in the order the run inserted them; the list shows them reversed
    std::vector<TBatchTotals> totals;
    std::vector<std::pair<int, int>> imageSizes;  // width, height of each copy shown
    int imageEdge = 0;                            // what ImageSize asks for
    std::function<void(int)> onProgress;          // called with the file's number
    std::function<void(int)> onImageLoaded;       // called with the file's number

    void Progress(int Index, int Count) override {
        progress.emplace_back(Index, Count);
        if (onProgress) onProgress(Index);
    }
    int ImageSize() const override { return imageEdge; }
    void ImageLoaded(int Index, const TImgBitmap& Image) override {
        imageSizes.emplace_back(Image.Width(), Image.Height());
        if (onImageLoaded) onImageLoaded(Index);
    }
    void InsertRow(const TBatchRow& Row) override { rows.push_back(Row); }
    void TotalsChanged(const TBatchTotals& Totals) override { totals.push_back(Totals); }
};

TBatchJob Job(const TempDir& dir, TOutputFormat format, std::vector<std::string> files) {
    TBatchJob job;
    job.Files = std::move(files);
    job.Format = format;
    job.OutputFolder = dir.Out();
    job.NumberFormat = kGerman;
    return job;
}

TBatchSummary RunJob(const TBatchJob& job, RecordingSink& sink,
                     std::atomic<bool>* abort = nullptr) {
    std::atomic<bool> none{false};
    return RunBatch(job, abort ? *abort : none, sink);
}

// A source its reader finds damaged (here cut short) is skipped with the reader's reason and
// counted among the skipped; with AllowDamaged it is written as far as it could be read, and its
// row still says so. The same in parallel, and when a JPEG is fitted while it is decoded.
TEST(BatchRun, DamagedSourcesAreSkippedUnlessAllowed) {
    TempDir dir;
    WriteImage(dir.In("whole.jpg"), 120, 90, 1);
    for (const char* name : {"cut.jpg", "cut-png.png"}) {
        WriteImage(dir.In(name), 120, 90, 2);
        fs::resize_file(dir.In(name), fs::file_size(dir.In(name)) * 2 / 3);
    }
    const std::string kDamaged = "Quelle beschädigt: Datei endet vorzeitig";
    for (const int jobs : {1, 3}) {
        for (const bool fitted : {false, true}) {
            for (const bool allow : {false, true}) {
                SCOPED_TRACE(std::to_string(jobs) + (fitted ? " fitted" : "") +
                             (allow ? " allowed" : ""));
                fs::remove_all(dir.Out());
                fs::create_directories(dir.Out());
                TBatchJob job =
                    Job(dir, TOutputFormat::ofJpeg,
                        {dir.In("whole.jpg"), dir.In("cut.jpg"), dir.In("cut-png.png")});
                job.Jobs = jobs;
                job.Settings.AllowDamaged = allow;
                if (fitted) {
                    job.Settings.FilterIndex = FilterIndexOfName("lanczos3");
                    job.Settings.MaxWidth = job.Settings.MaxHeight = 60;
                }
                RecordingSink sink;
                const TBatchSummary s = RunJob(job, sink);
                EXPECT_EQ(s.Written, allow ? 3 : 1);
                EXPECT_EQ(s.Skipped, allow ? 0 : 2);
                EXPECT_EQ(s.Failed, 0);
                ASSERT_EQ(sink.rows.size(), 3u);
                EXPECT_EQ(sink.rows[0].Remark, "");
                EXPECT_TRUE(fs::exists(dir.Out("whole.jpg")));
                for (const std::size_t i : {std::size_t{1}, std::size_t{2}}) {
                    const TBatchRow& row = sink.rows[i];
                    EXPECT_EQ(fs::exists(dir.Out(i == 1 ? "cut.jpg" : "cut-png.jpg")), allow);
                    if (allow) {
                        EXPECT_NE(row.Original, "übersprungen");
                        EXPECT_EQ(row.Remark, kDamaged);
                    } else {
                        EXPECT_EQ(row.Original, "übersprungen");
                        EXPECT_EQ(row.Optimized, kDamaged);
                    }
                }
            }
        }
    }
}

TEST(BatchRun, WritesEveryFileWithRowsTotalsAndProgress) {
    TempDir dir;
    WriteImage(dir.In("a.png"), 40, 30, 1);
    WriteImage(dir.In("b.jpg"), 50, 20, 2);
    WriteImage(dir.In("c.PNG"), 10, 10, 3);
    TBatchJob job =
        Job(dir, TOutputFormat::ofJpeg, {dir.In("a.png"), dir.In("b.jpg"), dir.In("c.PNG")});
    RecordingSink sink;
    sink.imageEdge = 16;
    const TBatchSummary s = RunJob(job, sink);

    EXPECT_EQ(s.End, TBatchEnd::Completed);
    EXPECT_EQ(s.Written, 3);
    EXPECT_EQ(sink.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // Each file is shown once, fitted into the size the sink asked for, never enlarged.
    EXPECT_EQ(sink.imageSizes, (std::vector<std::pair<int, int>>{{16, 12}, {16, 6}, {10, 10}}));
    ASSERT_EQ(sink.rows.size(), 3u);
    // Rows come in processing order, so a list that inserts each at the top reads c, b, a.
    EXPECT_EQ(sink.rows[0].FileName, "a.png");
    EXPECT_EQ(sink.rows[2].FileName, "c.PNG");
    std::int64_t orig = 0, opt = 0;
    for (const char* name : {"a", "b", "c"}) {
        const std::string in = dir.In(std::string(name) + (name[0] == 'b'   ? ".jpg"
                                                           : name[0] == 'a' ? ".png"
                                                                            : ".PNG"));
        const std::string out = dir.Out(std::string(name) + ".jpg");
        ASSERT_TRUE(fs::exists(out)) << out;
        orig += FileSizeOf(in);
        opt += FileSizeOf(out);
    }
    const TBatchTotals& t = sink.totals.back();
    EXPECT_EQ(t.OrigTotal, orig);
    EXPECT_EQ(t.OptTotal, opt);
    const std::int64_t r = RoundHalfEven(100.0 - static_cast<double>(opt) / orig * 100.0);
    EXPECT_EQ(t.Reduction, r);
    EXPECT_EQ(t.OrigText, FormatKB(orig, kGerman));
    EXPECT_EQ(t.OptText, FormatKB(opt, kGerman) + " (" + std::to_string(r) + " %)");
    EXPECT_EQ(t.ReductionText, std::to_string(r) + " %");

    const TBatchRow& row = sink.rows[1];
    const std::int64_t o = FileSizeOf(dir.In("b.jpg")), w = FileSizeOf(dir.Out("b.jpg"));
    EXPECT_EQ(row.Original, FormatKB(o, kGerman));
    EXPECT_EQ(row.Optimized, FormatKB(w, kGerman));
    EXPECT_EQ(row.Reduction,
              FormatFloat(100.0 - static_cast<double>(w) / o * 100.0, 2, false, kGerman));
    EXPECT_EQ(row.Reduction.find('%'), std::string::npos);
    // Outputs get the usual permissions of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(dir.Out("a.jpg")).permissions(), static_cast<fs::perms>(0666 & ~mask));
    // No temporary files are left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Out())) ++entries;
    EXPECT_EQ(entries, 3);
}

TEST(BatchRun, PngRowsStartWithTheNumberOfColours) {
    TempDir dir;
    WriteImage(dir.In("g.png"), 16, 1);  // 16 distinct colours
    TBatchJob job = Job(dir, TOutputFormat::ofPng, {dir.In("g.png")});
    RecordingSink sink;
    RunJob(job, sink);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].Reduction.rfind("16 ", 0), 0u) << sink.rows[0].Reduction;
    EXPECT_EQ(sink.rows[0].Colours, 16);
    EXPECT_EQ(sink.rows[0].Reduction, "16 " + sink.rows[0].Percent);
    // No blank after the number: a spreadsheet reads it as a number.
    EXPECT_NE(sink.rows[0].Reduction.back(), ' ');
}

TEST(BatchRun, ExistingOutputsAndSameBaseNamesAreSkippedNotOverwritten) {
    TempDir dir;
    WriteImage(dir.In("a.png"), 20, 20);
    WriteImage(dir.In("a.jpg"), 20, 20);
    WriteImage(dir.In("x.png"), 20, 20);
    std::ofstream(dir.Out("x.png")) << "keep me";
    TBatchJob job =
        Job(dir, TOutputFormat::ofPng, {dir.In("a.png"), dir.In("a.jpg"), dir.In("x.png")});
    RecordingSink sink;
    const TBatchSummary s = RunJob(job, sink);
    EXPECT_EQ(s.Written, 1);
    EXPECT_EQ(s.Skipped, 2);
    ASSERT_EQ(sink.rows.size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(sink.rows[static_cast<std::size_t>(i)].Original, "übersprungen");
        EXPECT_EQ(sink.rows[static_cast<std::size_t>(i)].Optimized, "Datei vorhanden");
        EXPECT_EQ(sink.rows[static_cast<std::size_t>(i)].Reduction, "");
        // For a table: the source's size in its column, the reason whole in its own.
        EXPECT_EQ(sink.rows[static_cast<std::size_t>(i)].Reason, "Datei vorhanden");
        EXPECT_EQ(sink.rows[static_cast<std::size_t>(i)].OptimizedBytes, -1);
    }
    EXPECT_EQ(sink.rows[1].OriginalBytes, FileSizeOf(dir.In("a.jpg")));
    EXPECT_EQ(sink.rows[0].OriginalBytes, FileSizeOf(dir.In("a.png")));
    EXPECT_EQ(sink.rows[0].OptimizedBytes, FileSizeOf(dir.Out("a.png")));
    EXPECT_TRUE(sink.rows[0].Reason.empty());
    std::ifstream in(dir.Out("x.png"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep me");
    // Skipped files leave the totals alone.
    ASSERT_EQ(sink.totals.size(), 1u);
    EXPECT_EQ(sink.totals[0].OrigTotal, FileSizeOf(dir.In("a.png")));
}

TEST(BatchRun, OutputFolderEqualToTheSourceFolderSkipsEveryJpegSource) {
    TempDir dir;
    WriteImage(dir.In("a.jpg"), 20, 20);
    WriteImage(dir.In("b.jpg"), 20, 20);
    TBatchJob job = Job(dir, TOutputFormat::ofJpeg, {dir.In("a.jpg"), dir.In("b.jpg")});
    job.OutputFolder = fs::path(dir.In("a.jpg")).parent_path().string();
    const std::int64_t before = FileSizeOf(dir.In("a.jpg"));
    RecordingSink sink;
    const TBatchSummary s = RunJob(job, sink);
    EXPECT_EQ(s.Written, 0);
    EXPECT_EQ(s.Skipped, 2);
    EXPECT_EQ(FileSizeOf(dir.In("a.jpg")), before);
}

TEST(BatchRun, AnOutputCreatedDuringTheSaveIsNeverReplaced) {
    // Another program creates the output after the existence check: the finished temporary file
    // must not replace it, and the file is listed as existing.
    TempDir dir;
    WriteImage(dir.In("a.png"), 20, 20);
    TBatchJob job = Job(dir, TOutputFormat::ofJpeg, {dir.In("a.png")});
    RecordingSink sink;
    // The sink sees the image after the existence check, before the save.
    sink.imageEdge = 8;
    sink.onImageLoaded = [&](int) { std::ofstream(dir.Out("a.jpg")) << "other"; };
    const TBatchSummary s = RunJob(job, sink);
    EXPECT_EQ(s.Written, 0);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].Optimized, "Datei vorhanden");
    std::ifstream in(dir.Out("a.jpg"));
    std::string content;
    in >> content;
    EXPECT_EQ(content, "other");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Out())) ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file was left behind";
}

TEST(BatchRun, UnreadableSourcesAreListedAndNothingIsWritten) {
    TempDir dir;
    std::ofstream(dir.In("broken.jpg")) << "not an image at all";
    WriteImage(dir.In("ok.png"), 10, 10);
    TBatchJob job = Job(dir, TOutputFormat::ofPng, {dir.In("broken.jpg"), dir.In("ok.png")});
    RecordingSink sink;
    const TBatchSummary s = RunJob(job, sink);
    EXPECT_EQ(s.Written, 1);
    EXPECT_EQ(s.Skipped, 1);
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[0].FileName, "broken.jpg");
    EXPECT_EQ(sink.rows[0].Original, "übersprungen");
    EXPECT_EQ(sink.rows[0].Optimized, "Datei nicht lesbar");
    EXPECT_FALSE(fs::exists(dir.Out("broken.png")));
    EXPECT_EQ(sink.totals.back().OrigTotal, FileSizeOf(dir.In("ok.png")));
}

TEST(BatchRun, AbortTestPositions) {
    // "Abbruch" arrives while file 1 is reported: a run that tests after the report stops before
    // loading it, one that tests before it stops the file at its first row. Neither writes it,
    // for one and for two jobs.
    for (const TAbortTest test : {TAbortTest::BeforeProgress, TAbortTest::BeforeLoad}) {
        for (const int jobs : {1, 2}) {
            TempDir dir;
            WriteImage(dir.In("a.png"), 10, 10);
            WriteImage(dir.In("b.png"), 10, 10);
            TBatchJob job = Job(dir, TOutputFormat::ofPng, {dir.In("a.png"), dir.In("b.png")});
            job.AbortTest = test;
            job.Jobs = jobs;
            std::atomic<bool> abort{false};
            RecordingSink sink;
            sink.onProgress = [&](int index) {
                if (index == 1) abort = true;
            };
            const TBatchSummary s = RunJob(job, sink, &abort);
            EXPECT_EQ(s.End, TBatchEnd::Aborted);
            EXPECT_EQ(s.Written, 0) << "jobs " << jobs;
            EXPECT_TRUE(sink.rows.empty());
            EXPECT_EQ(sink.progress.size(), 1u);
            EXPECT_TRUE(fs::is_empty(dir.Out()));
        }
    }
}

TEST(BatchRun, PhotosAreWrittenUpright) {
    // A camera photo stored sideways with EXIF orientation 6 (turn 90 degrees clockwise).
    TempDir dir;
    {
        TImageIO io;
        ASSERT_TRUE(io.Bitmap()->Allocate(40, 20, TPixelFormat::pf24RGB));
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                io.Bitmap()->Pixels_ie24RGB(x, y) =
                    x < 20 ? CreateRGB(250, 250, 250) : CreateRGB(10, 10, 10);
        io.Params().EXIF_HasEXIFData = true;
        io.Params().SetEXIF_Orientation(6);
        io.SaveToFile(dir.In("sideways.jpg"), 0);
        ASSERT_FALSE(io.Aborting());
    }
    for (TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        for (bool strip : {true, false}) {
            TBatchJob job = Job(dir, format, {dir.In("sideways.jpg")});
            job.Settings.Metadata = strip ? TMetadataPolicy::mpKeepICC : TMetadataPolicy::mpKeepAll;
            RecordingSink sink;
            RunJob(job, sink);
            TImageIO out;
            const std::string name = OutputFileName(dir.Out(), dir.In("sideways.jpg"), format);
            ASSERT_TRUE(out.LoadFromFile(name, true));
            EXPECT_EQ(out.Bitmap()->Width(), 20);
            EXPECT_EQ(out.Bitmap()->Height(), 40);
            // The light left half of the stored image is the top half once turned clockwise.
            EXPECT_GT(out.Bitmap()->Pixels_ie24RGB(10, 5).r, 200);
            EXPECT_LT(out.Bitmap()->Pixels_ie24RGB(10, 35).r, 60);
            // A kept EXIF block says the pixels are upright now.
            if (format == TOutputFormat::ofJpeg && !strip) {
                EXPECT_EQ(out.Params().EXIF_Orientation(), 1);
            }
            fs::remove(name);
        }
    }
}

TEST(BatchRun, LargerOutputsGiveNegativeReductions) {
    TempDir dir;
    WriteImage(dir.In("tiny.png"), 1, 1);  // a few dozen bytes; any JPEG is larger
    TBatchJob job = Job(dir, TOutputFormat::ofJpeg, {dir.In("tiny.png")});
    RecordingSink sink;
    RunJob(job, sink);
    ASSERT_EQ(sink.rows.size(), 1u);
    const std::int64_t orig = FileSizeOf(dir.In("tiny.png")), opt = FileSizeOf(dir.Out("tiny.jpg"));
    ASSERT_GT(opt, orig);
    EXPECT_EQ(sink.rows[0].Reduction[0], '-');
    EXPECT_EQ(sink.rows[0].Reduction,
              FormatFloat(100.0 - static_cast<double>(opt) / orig * 100.0, 2, false, kGerman));
    const TBatchTotals& t = sink.totals.back();
    EXPECT_LT(t.Reduction, 0);
    EXPECT_EQ(t.OptText, FormatKB(opt, kGerman) + " (" + std::to_string(t.Reduction) + " %)");
}

TEST(BatchRun, EmptyListEndsAtOnce) {
    TempDir dir;
    RecordingSink sink;
    const TBatchSummary s = RunJob(Job(dir, TOutputFormat::ofJpeg, {}), sink);
    EXPECT_EQ(s.End, TBatchEnd::Completed);
    EXPECT_TRUE(sink.rows.empty());
    EXPECT_TRUE(sink.progress.empty());
}

TEST(BatchRun, ErrorsEndTheRunUnlessContinuing) {
    TempDir dir;
    WriteImage(dir.In("a.png"), 10, 10);
    const std::string missing = dir.In("gone.png");
    TBatchJob job = Job(dir, TOutputFormat::ofJpeg, {dir.In("a.png"), missing});
    RecordingSink sink;
    EXPECT_THROW(RunJob(job, sink), EFOpenError);
    EXPECT_EQ(sink.rows.size(), 1u);  // the file done before stays listed and written
    EXPECT_TRUE(fs::exists(dir.Out("a.jpg")));

    fs::remove(dir.Out("a.jpg"));
    job.ContinueOnError = true;
    RecordingSink sink2;
    const TBatchSummary s = RunJob(job, sink2);
    EXPECT_EQ(s.Written, 1);
    EXPECT_EQ(s.Failed, 1);
    ASSERT_EQ(sink2.rows.size(), 2u);
    EXPECT_EQ(sink2.rows[1].Original, "übersprungen");
    EXPECT_NE(sink2.rows[1].Optimized.find("Cannot open file"), std::string::npos);
}

TEST(BatchRun, NonRegularSourcesAndFolderOutputsAreNamedAsSuch) {
    TempDir dir;
    // Windows has no FIFOs: there only the folder in an output's place is tried.
    const bool fifo = test::MakeFifo(dir.In("pipe.png"));
    WriteImage(dir.In("a.png"), 10, 10);
    WriteImage(dir.In("b.png"), 10, 10);
    fs::create_directory(dir.Out("a.jpg"));  // a folder where the output would go
    std::vector<std::string> files{dir.In("a.png"), dir.In("b.png")};
    if (fifo) files.insert(files.begin(), dir.In("pipe.png"));
    TBatchJob job = Job(dir, TOutputFormat::ofJpeg, files);
    job.ContinueOnError = true;
    RecordingSink sink;
    const TBatchSummary s = RunJob(job, sink);
    ASSERT_EQ(sink.rows.size(), files.size());
    if (fifo) {
        EXPECT_EQ(sink.rows[0].Optimized, "keine reguläre Datei");
    }
    const std::size_t a = fifo ? 1 : 0;
    EXPECT_EQ(sink.rows[a].Original, "übersprungen");
    EXPECT_EQ(sink.rows[a].Optimized, "Ordner vorhanden");
    EXPECT_EQ(s.Written, 1);
    EXPECT_EQ(s.Skipped, fifo ? 2 : 1);
    EXPECT_TRUE(fs::is_directory(dir.Out("a.jpg")));
    EXPECT_TRUE(fs::is_regular_file(dir.Out("b.jpg")));
}

TEST(BatchRun, NamesUpToTheFileSystemsLimitAreWritten) {
    TempDir dir;
    for (const std::string& stem : {std::string(240, 'n'), std::string(251, 'm')}) {
        const std::string source = dir.In(stem + ".png");
        WriteImage(source, 12, 8);
        RecordingSink sink;
        const TBatchSummary s = RunJob(Job(dir, TOutputFormat::ofJpeg, {source}), sink);
        ASSERT_EQ(sink.rows.size(), 1u);
        EXPECT_EQ(s.Written, 1) << sink.rows[0].Optimized;
        EXPECT_TRUE(fs::is_regular_file(dir.Out(stem + ".jpg")));
    }
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Out())) ++entries;
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

void WriteBytes(const std::string& name, const std::vector<std::uint8_t>& data) {
    test::WriteFile(name, data);
}

// Palette sources become palette PNGs that the PNG reader decodes to the same pixels (colours
// where opaque, alpha everywhere), and JPEGs of their size.
TEST(BatchRun, PaletteBmpAndGifBecomePalettePngsWithTheSamePixels) {
    TempDir dir;
    std::vector<std::string> sources;
    {
        fixture::BmpSpec s;
        s.Width = 21;
        s.Height = 9;
        s.BitCount = 4;
        s.Palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0x7F7F7F};
        s.Pixels = fixture::StoreRows(21, 9, 4, false, [](int x, int y) {
            return static_cast<std::uint32_t>(x / 3 + y) % 6;
        });
        sources.push_back(dir.In("palette.bmp"));
        WriteBytes(sources.back(), fixture::MakeBmp(s));
    }
#if KV_WITH_GIF
    {
        fixture::GifFrame f;
        f.Width = 17;
        f.Height = 11;
        f.Interlace = true;
        f.Transparent = 3;
        for (int y = 0; y < f.Height; ++y)
            for (int x = 0; x < f.Width; ++x)
                f.Indices.push_back(static_cast<std::uint8_t>((x * y + x) % 8));
        fixture::GifSpec g;
        g.ScreenWidth = 17;
        g.ScreenHeight = 11;
        g.GlobalPalette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                           0x0000FF, 0x123456, 0x654321, 0xABCDEF};
        g.Frames.push_back(f);
        sources.push_back(dir.In("transparent.gif"));
        WriteBytes(sources.back(), fixture::MakeGif(g));
    }
#endif
    for (const TOutputFormat format : {TOutputFormat::ofPng, TOutputFormat::ofJpeg}) {
        const bool png = format == TOutputFormat::ofPng;
        SCOPED_TRACE(png ? "PNG job" : "JPEG job");
        fs::remove_all(dir.Out());
        fs::create_directories(dir.Out());
        RecordingSink sink;
        const TBatchSummary s = RunJob(Job(dir, format, sources), sink);
        EXPECT_EQ(s.Written, static_cast<int>(sources.size()));
        for (const std::string& source : sources) {
            SCOPED_TRACE(source);
            TImageIO in, out;
            ASSERT_TRUE(in.LoadFromFile(source, true));
            const std::string output =
                dir.Out(fs::path(source).stem().string() + (png ? ".png" : ".jpg"));
            ASSERT_TRUE(out.LoadFromFile(output, true));
            const TImgBitmap& a = *in.Bitmap();
            const TImgBitmap& b = *out.Bitmap();
            ASSERT_EQ(b.Width(), a.Width());
            ASSERT_EQ(b.Height(), a.Height());
            if (!png) continue;
            EXPECT_EQ(out.Params().SamplesPerPixel, 1);
            EXPECT_GT(out.Params().ColorMapCount(), 0) << "not a palette PNG";
            EXPECT_EQ(b.HasAlphaChannel(), a.HasAlphaChannel());
            int bad = 0;
            for (int y = 0; y < a.Height(); ++y) {
                for (int x = 0; x < a.Width(); ++x) {
                    const auto alpha = [x, y](const TImgBitmap& bmp) {
                        const TImgBitmap* ch = bmp.AlphaChannelOpt();
                        return ch != nullptr ? ch->ScanLine(y)[x] : 255;
                    };
                    const bool opaque = alpha(a) == 255;
                    bad += alpha(a) != alpha(b) ||
                           (opaque && !(reinterpret_cast<const TRGB*>(a.ScanLine(y))[x] ==
                                        reinterpret_cast<const TRGB*>(b.ScanLine(y))[x]));
                }
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

std::vector<char> Bytes(const std::string& name) {
    const test::Bytes data = test::ReadFile(name);
    return {data.begin(), data.end()};
}

const std::string kPngSuite = std::string(KV_PNGSUITE_DIR) + "/";

TEST(BatchRun, NoFileInheritsItsPredecessorsParameters) {
    // bgyn6a16 carries a yellow bKGD, basn2c08 none; a progressive JPEG sets the progressive flag
    // that a PNG source does not touch; a grey JPEG its colour space. Through one image object
    // these would leak into the next file's output; every output depends on its own source only.
    TempDir dir;
    WriteImage(dir.In("a.png"), 30, 20);
    {
        TImageIO io;
        io.Bitmap()->Allocate(8, 8, TPixelFormat::pf24RGB);
        io.Params().JPEG_Progressive = true;
        io.SaveToFile(dir.In("progressive.jpg"), 0);
    }
    {
        TImageIO io;
        io.Bitmap()->Allocate(8, 8, TPixelFormat::pf8g);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                io.Bitmap()->Pixels_ie8(x, y) = static_cast<std::uint8_t>(x * 30);
        io.Params().JPEG_ColorSpace = TIOJPEGColorspace::ioJPEG_GRAYLEV;
        io.SaveToFile(dir.In("grey.jpg"), 0);
    }
    const std::vector<std::string> chain = {kPngSuite + "bgyn6a16.png", kPngSuite + "basn2c08.png",
                                            dir.In("progressive.jpg"), dir.In("grey.jpg"),
                                            dir.In("a.png")};
    for (TOutputFormat format : {TOutputFormat::ofPng, TOutputFormat::ofJpeg}) {
        const std::string alone =
            format == TOutputFormat::ofPng ? kPngSuite + "basn2c08.png" : dir.In("a.png");
        TBatchJob job = Job(dir, format, {alone});
        RecordingSink sink;
        RunJob(job, sink);
        const std::vector<char> reference = Bytes(OutputFileName(dir.Out(), alone, format));
        fs::remove_all(dir.Out());
        fs::create_directories(dir.Out());

        job.Files = chain;
        RecordingSink sink2;
        RunJob(job, sink2);
        EXPECT_EQ(Bytes(OutputFileName(dir.Out(), alone, format)), reference);
        fs::remove_all(dir.Out());
        fs::create_directories(dir.Out());
    }
}

TEST(BatchRun, AnAbortStopsTheFilesInWorkAtTheirNextRow) {
    // A 12-megapixel photo as PNG at level 9 takes tens of seconds to write on a busy machine;
    // an abort while it is written ends the run at the writer's next row, sequential and
    // parallel, and leaves nothing behind. The bound is generous: it is the order of magnitude
    // that matters here (bench/abort_bench.cpp measures it).
    TempDir dir;
    {
        TImageIO io;
        test::MakePhotoLike(*io.Bitmap(), 4000, 3000, 7);
        io.SaveToFile(dir.In("a.jpg"), 0);
        ASSERT_FALSE(io.Aborting());
    }
    fs::copy_file(dir.In("a.jpg"), dir.In("b.jpg"));
    for (const int jobs : {1, 2}) {
        TBatchJob job = Job(dir, TOutputFormat::ofPng, {dir.In("a.jpg"), dir.In("b.jpg")});
        job.Settings.Compression = 9;
        job.Jobs = jobs;
        std::atomic<bool> abort{false};
        // With two jobs both workers report their image at once: this sink keeps no list.
        struct AbortingSink : RecordingSink {
            std::atomic<bool>* abort = nullptr;
            std::chrono::steady_clock::time_point requested;
            std::thread aborter;
            void ImageLoaded(int Index, const TImgBitmap&) override {
                if (Index != 1) return;
                aborter = std::thread([this] {
                    // Into the writing of the file.
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    requested = std::chrono::steady_clock::now();
                    *abort = true;
                });
            }
        } sink;
        sink.abort = &abort;
        sink.imageEdge = 8;
        const TBatchSummary s = RunJob(job, sink, &abort);
        const auto returned = std::chrono::steady_clock::now();
        ASSERT_TRUE(sink.aborter.joinable());
        sink.aborter.join();
        EXPECT_EQ(s.End, TBatchEnd::Aborted);
        EXPECT_EQ(s.Written, 0);
        EXPECT_TRUE(sink.rows.empty());
        EXPECT_LT(returned - sink.requested, std::chrono::seconds(3)) << "jobs " << jobs;
        // No output and no temporary file.
        EXPECT_TRUE(fs::is_empty(dir.Out())) << "jobs " << jobs;
    }
}

TEST(BatchRun, AnAbortedParallelRunLeavesOnlyWholeListedFiles) {
    for (TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        TempDir dir;
        std::vector<std::string> files;
        for (int i = 0; i < 6; ++i) {
            files.push_back(dir.In("f" + std::to_string(i) + ".png"));
            WriteImage(files.back(), 300, 200, i);
        }
        TBatchJob job = Job(dir, format, files);
        job.Jobs = 2;
        std::atomic<bool> abort{false};
        RecordingSink sink;
        sink.onProgress = [&](int index) {
            if (index == 3) abort = true;  // while the third file may still be in work
        };
        const TBatchSummary s = RunJob(job, sink, &abort);
        EXPECT_EQ(s.End, TBatchEnd::Aborted);
        EXPECT_EQ(s.Written, 2);
        ASSERT_EQ(sink.rows.size(), 2u);
        // The two files listed are in place, and nothing else: no later file, no temporary one.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Out()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::string ext = format == TOutputFormat::ofJpeg ? ".jpg" : ".png";
        EXPECT_EQ(names, (std::vector<std::string>{"f0" + ext, "f1" + ext}));
    }
}

TEST(BatchRun, WorkersTakeTheLargestOfTheNextFewFilesFirst) {
    struct Case {
        std::vector<std::int64_t> bytes;
        std::size_t window;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        // The six camera photos of the test data (bytes), two workers: a window of three.
        {{2797589, 3265993, 3753621, 3863914, 2822493, 3500401}, 3, {2, 1, 0, 3, 5, 4}},
        {{5, 4, 3, 2, 1}, 3, {0, 1, 2, 3, 4}},  // already largest first
        {{1, 2, 3, 4, 5}, 2, {1, 0, 3, 2, 4}},  // each file is passed by one at most
        {{1, 2, 3, 4, 5}, 1, {0, 1, 2, 3, 4}},  // a window of one keeps the list order
        {{7, 7, -1, 7}, 4, {0, 1, 3, 2}},       // equals in list order; unknown sizes last
        {{}, 3, {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::size_t> order = TakeOrder(c.bytes, c.window);
        EXPECT_EQ(order, c.order) << "window " << c.window;
        // Every file once, and passed by at most window - 1 later files.
        std::vector<std::size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
        for (std::size_t k = 0; k < order.size(); ++k) {
            const auto passedBy =
                std::count_if(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k),
                              [&](std::size_t j) { return j > order[k]; });
            EXPECT_LE(static_cast<std::size_t>(passedBy), c.window - 1) << "file " << order[k];
        }
    }
}

TEST(BatchRun, ParallelRunWritesTheSameBytesAndRowsAsASequentialOne) {
    TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
        const std::string name = dir.In("p" + std::to_string(i) + (i % 2 ? ".jpg" : ".png"));
        WriteImage(name, 60 + i * 7, 40 + i * 3, i);
        files.push_back(name);
    }
    // PngSuite files with and without a background colour between them.
    for (const char* name : {"bgyn6a16.png", "basn2c08.png", "bgwn6a08.png", "basn0g08.png"})
        files.push_back(kPngSuite + name);
    files.push_back(dir.In("p0.png"));  // a duplicate name: skipped in both runs
    for (TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        TBatchJob job = Job(dir, format, files);
        job.Settings.FilterIndex = 2;
        job.Settings.MaxWidth = job.Settings.MaxHeight = 50;
        RecordingSink seq;
        RunJob(job, seq);
        std::vector<std::vector<char>> bytes;
        for (const auto& f : files) bytes.push_back(Bytes(OutputFileName(dir.Out(), f, format)));
        fs::remove_all(dir.Out());
        fs::create_directories(dir.Out());

        job.Jobs = 3;
        RecordingSink par;
        RunJob(job, par);
        ASSERT_EQ(par.rows.size(), seq.rows.size());
        for (std::size_t i = 0; i < seq.rows.size(); ++i) {
            EXPECT_EQ(par.rows[i].FileName, seq.rows[i].FileName);
            EXPECT_EQ(par.rows[i].Optimized, seq.rows[i].Optimized);
            EXPECT_EQ(par.rows[i].Reduction, seq.rows[i].Reduction);
        }
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(Bytes(OutputFileName(dir.Out(), files[i], format)), bytes[i]) << files[i];
        fs::remove_all(dir.Out());
        fs::create_directories(dir.Out());
    }
}

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(BatchRun, NamingAndSubFoldersPlaceOutputsAndNeverOverwrite) {
    TempDir dir;
    WriteImage(dir.In("a.png"), 20, 20, 1);
    WriteImage(dir.In("b.png"), 20, 20, 2);
    fs::create_directories(dir.Out("2024/urlaub"));
    std::ofstream(dir.Out("2024/urlaub/web-b-klein.png")) << "keep me";
    TBatchJob job = Job(dir, TOutputFormat::ofPng, {dir.In("a.png"), dir.In("b.png")});
    job.Naming = {"web-", "-klein"};
    job.SubFolders = {"2024/neu", "2024/urlaub"};
    RecordingSink sink;
    const TBatchSummary s = RunJob(job, sink);
    EXPECT_EQ(s.Written, 1);
    EXPECT_EQ(s.Skipped, 1);
    EXPECT_TRUE(fs::is_regular_file(dir.Out("2024/neu/web-a-klein.png")));
    EXPECT_EQ(ReadAll(dir.Out("2024/urlaub/web-b-klein.png")), "keep me");
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[1].Optimized, "Datei vorhanden");
    // The output is the one a plain run writes.
    TempDir plain;
    WriteImage(plain.In("a.png"), 20, 20, 1);
    RecordingSink plainSink;
    RunJob(Job(plain, TOutputFormat::ofPng, {plain.In("a.png")}), plainSink);
    EXPECT_EQ(ReadAll(dir.Out("2024/neu/web-a-klein.png")), ReadAll(plain.Out("a.png")));
}

TEST(BatchRun, WidthsWriteOneOutputPerWidthAsSeparateRunsWould) {
    for (const TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        const char* ext = format == TOutputFormat::ofJpeg ? ".jpg" : ".png";
        TempDir dir;
        WriteImage(dir.In("p.jpg"), 300, 500, 4);  // portrait: only the width limits
        WriteImage(dir.In("s.png"), 100, 40, 5);   // narrower than two of the widths
        std::ofstream(dir.Out(std::string("s-200w") + ext)) << "keep me";
        TBatchJob job = Job(dir, format, {dir.In("p.jpg"), dir.In("s.png")});
        job.Widths = {80, 200, 250};
        job.Naming.Suffix = "-web";
        job.Settings.MaxHeight = 100;  // a width of a set is not held back by the height limit
        RecordingSink sink;
        const TBatchSummary s = RunJob(job, sink);
        EXPECT_EQ(s.Written, 6);
        EXPECT_EQ(s.Skipped, 0);  // the suffix keeps the new names apart from the old file
        EXPECT_EQ(ReadAll(dir.Out(std::string("s-200w") + ext)), "keep me");
        ASSERT_EQ(sink.rows.size(), 6u);
        EXPECT_EQ(sink.rows[0].FileName, "p.jpg (80w)");
        EXPECT_EQ(sink.rows[5].FileName, "s.png (250w)");
        // The source counts once in the totals, every output with its bytes.
        const TBatchTotals& t = sink.totals.back();
        EXPECT_EQ(t.OrigTotal, FileSizeOf(dir.In("p.jpg")) + FileSizeOf(dir.In("s.png")));
        EXPECT_EQ(t.SavedText, FormatKB(t.OrigTotal - t.OptTotal, kGerman));
        for (const char* name : {"p", "s"}) {
            for (const int width : {80, 200, 250}) {
                const std::string out =
                    dir.Out(std::string(name) + "-web-" + std::to_string(width) + "w" + ext);
                ASSERT_TRUE(fs::exists(out)) << out;
                TImageIO written;
                ASSERT_TRUE(written.LoadFromFile(out, true));
                const int sourceWidth = name[0] == 'p' ? 300 : 100;
                EXPECT_EQ(written.Bitmap()->Width(), std::min(width, sourceWidth)) << out;
                // The same bytes as a run of that one width.
                TempDir single;
                const std::string source = std::string(name) + (name[0] == 'p' ? ".jpg" : ".png");
                fs::copy_file(dir.In(source), single.In(source));
                TBatchJob one = Job(single, format, {single.In(source)});
                one.Settings.MaxWidth = width;
                one.Settings.MaxHeight = 1000000;
                one.Settings.FilterIndex = FilterIndexOfName("lanczos3");
                RecordingSink oneSink;
                ASSERT_EQ(RunJob(one, oneSink).Written, 1);
                EXPECT_EQ(ReadAll(out), ReadAll(single.Out(std::string(name) + ext))) << out;
            }
        }
    }
}

TEST(BatchRun, WidthsSkipOnlyTheOutputsThatExist) {
    TempDir dir;
    WriteImage(dir.In("a.png"), 60, 60);
    std::ofstream(dir.Out("a-40w.jpg")) << "keep me";
    TBatchJob job = Job(dir, TOutputFormat::ofJpeg, {dir.In("a.png")});
    job.Widths = {20, 40};
    job.Jobs = 2;
    RecordingSink sink;
    const TBatchSummary s = RunJob(job, sink);
    EXPECT_EQ(s.Written, 1);
    EXPECT_EQ(s.Skipped, 1);
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[1].FileName, "a.png (40w)");
    EXPECT_EQ(sink.rows[1].Optimized, "Datei vorhanden");
    EXPECT_EQ(ReadAll(dir.Out("a-40w.jpg")), "keep me");
    EXPECT_TRUE(fs::exists(dir.Out("a-20w.jpg")));
}

TEST(BatchRun, MinSavingSaysSmallerOrLargerAndLetsEnoughThrough) {
    EXPECT_DOUBLE_EQ(SavingPercent(1000, 750), 25.0);
    EXPECT_DOUBLE_EQ(SavingPercent(1000, 1500), -50.0);
    EXPECT_DOUBLE_EQ(SavingPercent(0, 10), 0.0);
    const struct {
        double saving;
        int minimum;
        const char* problem;
    } cases[] = {
        {4.123, 10, "nicht gespeichert: nur 4,12 % kleiner (mindestens 10 %)"},
        {-38.614, 10, "nicht gespeichert: 38,61 % größer (mindestens 10 %)"},
        {10.0, 10, ""},  // exactly enough
        {-50.0, 0, ""},  // no minimum: every output is written
    };
    for (const auto& c : cases)
        EXPECT_EQ(MinSavingProblem(c.saving, c.minimum, kGerman), c.problem) << c.saving;
}

}  // namespace
}  // namespace kv
