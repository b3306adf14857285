#include "app/quality_search.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>

#include "app/batch_run.h"
#include "app/file_ops.h"
#include "app/optimize.h"
#include "app/output_naming.h"
#include "app/preset_file.h"
#include "app/preview_pass.h"
#include "imageio/image_io.h"
#include "imaging/ssim.h"
#include "imaging/stream.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const TNumberFormat kGerman{",", "."};

// ---- the search ----

TEST(BisectQuality, FindsTheThresholdWithinSevenTriesOrReportsTheBound) {
    struct Case {
        bool lowerFits;  // a size target: qualities up to the threshold fit
        int threshold;   // score: fits from here up; size: fits up to here; -1/101: never fits
        int quality;     // expected
        bool fits;
    };
    const Case cases[] = {
        {false, 0, 0, true},    {false, 1, 1, true},     {false, 37, 37, true},
        {false, 99, 99, true},  {false, 100, 100, true}, {false, 101, 100, false},
        {true, 100, 100, true}, {true, 99, 99, true},    {true, 63, 63, true},
        {true, 1, 1, true},     {true, 0, 0, true},      {true, -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lowerFits) + " " + std::to_string(c.threshold));
        std::set<int> tried;
        int lastFitting = -1;
        const TSearchOutcome o = BisectQuality(c.lowerFits, [&](int q) {
            EXPECT_TRUE(q >= 0 && q <= 100) << q;
            EXPECT_TRUE(tried.insert(q).second) << "tried twice: " << q;
            const bool fits = c.lowerFits ? q <= c.threshold : q >= c.threshold;
            if (fits) lastFitting = q;
            return fits;
        });
        EXPECT_EQ(o.Quality, c.quality);
        EXPECT_EQ(o.Fits, c.fits);
        EXPECT_LE(o.Calls, kMaxTargetEncodes);
        EXPECT_EQ(o.Calls, static_cast<int>(tried.size()));
        // The caller keeps only the last fitting encode (or the bound's): it must be the answer.
        if (c.fits)
            EXPECT_EQ(lastFitting, o.Quality);
        else
            EXPECT_TRUE(tried.count(o.Quality)) << "the bound was never encoded";
    }
}

// ---- encoding a prepared image ----

/// A photo-like image: smooth gradients with fine texture, so that quality matters.
void FillPhoto(TImgBitmap& b, int w, int h) {
    ASSERT_TRUE(b.Allocate(w, h, TPixelFormat::pf24RGB));
    unsigned noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 31) - 16;
            auto c = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
            b.Pixels_ie24RGB(x, y) =
                CreateRGB(c(x * 2 + n), c(y * 2 + ((x / 4 + y / 4) & 1) * 40), c(128 + n * 2));
        }
}

/// The bytes and score of a plain encode at one quality.
std::pair<std::vector<std::uint8_t>, double> EncodeAt(const TImgBitmap& image, int quality) {
    TImageIO io;
    io.Bitmap()->Assign(image);
    io.Params().JPEG_Quality = quality;
    TMemoryStream s;
    io.SaveToStream(s, FileFormatOf(TOutputFormat::ofJpeg));
    const TSSIMReference ref(image);
    const double score =
        ScoreOfEncoded(ref, s.Data().data(), s.Data().size(), TOutputFormat::ofJpeg);
    return {s.Data(), score};
}

TEST(EncodePrepared, TargetModesPickTheBoundaryQualityFromRealEncodes) {
    TImgBitmap image;
    FillPhoto(image, 120, 90);
    const auto encodePrepared = [&](const TOptimizeSettings& s) {
        TImageIO io;
        io.Bitmap()->Assign(image);
        ApplyOptimization(io, s, TOutputFormat::ofJpeg, true);
        TEncoded e = EncodePrepared(io, s, TOutputFormat::ofJpeg, true);
        EXPECT_EQ(io.Params().JPEG_Quality, e.Quality);
        EXPECT_GE(e.Encodes, 1);
        EXPECT_LE(e.Encodes, kMaxTargetEncodes);
        return e;
    };

    TOptimizeSettings s;
    s.Smoothing = 0;
    s.QualityMode = TQualityMode::TargetScore;
    s.TargetScore = 0.95;
    const TEncoded byScore = encodePrepared(s);
    ASSERT_FALSE(byScore.TargetMissed);
    const auto [bytes, score] = EncodeAt(image, byScore.Quality);
    EXPECT_EQ(byScore.Bytes, bytes);  // the kept encode is the one of the chosen quality
    EXPECT_DOUBLE_EQ(byScore.Score, score);
    EXPECT_GE(score, 0.95);
    ASSERT_GT(byScore.Quality, 0);
    EXPECT_LT(EncodeAt(image, byScore.Quality - 1).second, 0.95);

    s.QualityMode = TQualityMode::TargetSize;
    s.TargetBytes = static_cast<std::int64_t>(EncodeAt(image, 60).first.size()) + 1;
    const TEncoded bySize = encodePrepared(s);
    ASSERT_FALSE(bySize.TargetMissed);
    EXPECT_LE(static_cast<std::int64_t>(bySize.Bytes.size()), s.TargetBytes);
    EXPECT_EQ(bySize.Bytes, EncodeAt(image, bySize.Quality).first);
    EXPECT_GE(bySize.Quality, 60);
    ASSERT_LT(bySize.Quality, 100);
    EXPECT_GT(static_cast<std::int64_t>(EncodeAt(image, bySize.Quality + 1).first.size()),
              s.TargetBytes);
    EXPECT_DOUBLE_EQ(bySize.Score, EncodeAt(image, bySize.Quality).second);

    // Unreachable targets: written at the bound, and said so.
    s.QualityMode = TQualityMode::TargetSize;
    s.TargetBytes = 10;
    const TEncoded tooSmall = encodePrepared(s);
    EXPECT_TRUE(tooSmall.TargetMissed);
    EXPECT_EQ(tooSmall.Quality, 0);
    EXPECT_EQ(tooSmall.Bytes, EncodeAt(image, 0).first);
    s.QualityMode = TQualityMode::TargetScore;
    s.TargetScore = 1.0;
    const TEncoded tooGood = encodePrepared(s);
    EXPECT_TRUE(tooGood.TargetMissed);
    EXPECT_EQ(tooGood.Quality, 100);
    EXPECT_EQ(tooGood.Bytes, EncodeAt(image, 100).first);

    // PNG has no quality field: one lossless encode whatever the mode, scoring 1.
    TImageIO png;
    png.Bitmap()->Assign(image);
    ApplyOptimization(png, s, TOutputFormat::ofPng, true);
    const TEncoded lossless = EncodePrepared(png, s, TOutputFormat::ofPng, true);
    EXPECT_EQ(lossless.Encodes, 1);
    EXPECT_EQ(lossless.Quality, -1);
    EXPECT_EQ(lossless.Score, 1.0);
}

TEST(EncodePrepared, TargetScoreWorksWithTheSmallestFilePreset) {
    TImgBitmap image;
    FillPhoto(image, 120, 90);
    const auto encode = [&](const TOptimizeSettings& s) {
        TImageIO io;
        io.Bitmap()->Assign(image);
        ApplyOptimization(io, s, TOutputFormat::ofJpeg, true);
        return EncodePrepared(io, s, TOutputFormat::ofJpeg, true);
    };
    TOptimizeSettings s = BuiltinPreset("Kleinste Datei")->Settings;
    s.QualityMode = TQualityMode::TargetScore;
    s.TargetScore = 0.95;
    const TEncoded byScore = encode(s);
    ASSERT_FALSE(byScore.TargetMissed);
    EXPECT_GE(byScore.Score, 0.95);
    ASSERT_GT(byScore.Quality, 0);
    // The kept encode is the preset's own at that quality; one less misses the target.
    TOptimizeSettings fixed = s;
    fixed.QualityMode = TQualityMode::Fixed;
    fixed.Quality = byScore.Quality;
    EXPECT_EQ(encode(fixed).Bytes, byScore.Bytes);
    fixed.Quality = byScore.Quality - 1;
    EXPECT_LT(encode(fixed).Score, 0.95);
    fixed.Quality = byScore.Quality;
    fixed.Trellis = false;
    EXPECT_NE(encode(fixed).Bytes, byScore.Bytes);
}

// ---- the score in the preview and the batch ----

class TempDir {
  public:
    TempDir() {
        fPath = fs::temp_directory_path() /
                ("kv_quality_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(fPath);
        fs::create_directories(fPath / "out");
    }
    ~TempDir() { fs::remove_all(fPath); }
    std::string Path(const std::string& name) const { return (fPath / name).string(); }

  private:
    fs::path fPath;
};

struct RecordingSink : TBatchSink {
    std::vector<TBatchRow> rows;
    TBatchTotals totals;
    void Progress(int, int) override {}
    void InsertRow(const TBatchRow& Row) override { rows.push_back(Row); }
    void TotalsChanged(const TBatchTotals& Totals) override { totals = Totals; }
};

TEST(Score, PreviewAndBatchScoreTheOutputAgainstTheResizedSource) {
    TempDir dir;
    const std::string source = dir.Path("photo.png");
    {
        TImageIO io;
        FillPhoto(*io.Bitmap(), 160, 100);
        io.SaveToFile(source, 0);
    }
    TOptimizeSettings settings;
    settings.Quality = 40;
    settings.FilterIndex = 2;
    settings.MaxWidth = settings.MaxHeight = 80;

    // What the score must be: the source resized by the recipe against the decoded output.
    TImageIO resized;
    ASSERT_TRUE(LoadSource(resized, source));
    TMemoryStream encoded;
    OptimizeToStream(resized, settings, TOutputFormat::ofJpeg, encoded);
    ASSERT_EQ(resized.Bitmap()->Width(), 80);
    const double expected = ScoreOfEncoded(TSSIMReference(*resized.Bitmap()), encoded.Data().data(),
                                           encoded.Data().size(), TOutputFormat::ofJpeg);
    ASSERT_LT(expected, 0.99);  // the fixture shows compression loss

    TPreviewPass pass;
    TPreviewRequest request;
    request.Source = source;
    request.Settings = settings;
    request.NumberFormat = kGerman;
    const TPreviewResult r = pass.Run(request);
    ASSERT_EQ(r.Outcome, TPreviewOutcome::Done) << r.Error;
    EXPECT_DOUBLE_EQ(r.Score, expected);
    EXPECT_EQ(ComputeSSIM(*resized.Bitmap(), *r.OutputImage), expected);
    EXPECT_EQ(r.Texts.Score, "Qualität (SSIM) " + FormatScore(expected, kGerman));
    EXPECT_EQ(r.Texts.Score.find('.'), std::string::npos);  // German decimal comma

    // Two files: rows carry the score and the quality, totals the mean.
    const std::string second = dir.Path("second.png");
    fs::copy_file(source, second);
    TBatchJob job;
    job.Files = {source, second};
    job.Settings = settings;
    job.OutputFolder = dir.Path("out");
    job.NumberFormat = kGerman;
    RecordingSink sink;
    std::atomic<bool> abort{false};
    ASSERT_EQ(RunBatch(job, abort, sink).Written, 2);
    ASSERT_EQ(sink.rows.size(), 2u);
    EXPECT_EQ(sink.rows[0].Score, FormatScore(expected, kGerman));
    EXPECT_EQ(sink.rows[0].Quality, "40");
    EXPECT_EQ(sink.totals.ScoreCount, 2);
    EXPECT_EQ(sink.totals.ScoreText, FormatScore(expected, kGerman));

    // A target mode in the preview: the quality chosen is shown, and a miss is said.
    request.Settings.QualityMode = TQualityMode::TargetSize;
    request.Settings.TargetBytes = 1;
    const TPreviewResult missed = pass.Run(request);
    ASSERT_EQ(missed.Outcome, TPreviewOutcome::Done) << missed.Error;
    EXPECT_EQ(missed.Quality, 0);
    EXPECT_TRUE(missed.TargetMissed);
    EXPECT_EQ(missed.Texts.Score, "Qualität (SSIM) " + FormatScore(missed.Score, kGerman) +
                                      ", JPG-Qualität 0 (Ziel nicht erreicht)");
}

// The score of an output read from a stream: a JPEG's rows are scored as they are decoded, other
// outputs (grey JPEG rows, a format without a row reader) are decoded whole; the same bits either
// way, and nothing for bytes that do not decode.
TEST(Score, StreamedAndWholeDecodesScoreAlike) {
    struct Case {
        const char* name;
        TOutputFormat format;
        bool grey;
    };
    const Case cases[] = {{"colour JPEG", TOutputFormat::ofJpeg, false},
                          {"grey JPEG", TOutputFormat::ofJpeg, true},
                          {"PNG", TOutputFormat::ofPng, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageIO image;
        FillPhoto(*image.Bitmap(), 97, 61);
        if (c.grey) image.Bitmap()->SetPixelFormat(TPixelFormat::pf8g);
        image.Params().JPEG_Quality = 30;
        TMemoryStream encoded;
        image.SaveToStream(encoded, FileFormatOf(c.format));
        TImageIO decoded;
        TReadOnlyMemoryStream whole(encoded.Data().data(),
                                    static_cast<std::int64_t>(encoded.Data().size()));
        ASSERT_TRUE(decoded.LoadFromStream(whole, FileFormatOf(c.format)));
        const double expected = ComputeSSIM(*image.Bitmap(), *decoded.Bitmap());
        TReadOnlyMemoryStream streamed(encoded.Data().data(),
                                       static_cast<std::int64_t>(encoded.Data().size()));
        const std::optional<double> score = ScoreOfStream(*image.Bitmap(), streamed, c.format);
        ASSERT_TRUE(score.has_value());
        EXPECT_EQ(*score, expected);
        if (c.format == TOutputFormat::ofJpeg) {
            EXPECT_LT(*score, 0.99);
        }
        // An output cut short decodes (grey or black where data is missing), but it is no
        // output to score: the streamed reader says it is damaged.
        TReadOnlyMemoryStream cut(encoded.Data().data(),
                                  static_cast<std::int64_t>(encoded.Data().size() * 3 / 4));
        EXPECT_FALSE(ScoreOfStream(*image.Bitmap(), cut, c.format).has_value());
    }
    const std::vector<std::uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01};
    TReadOnlyMemoryStream broken(garbage.data(), static_cast<std::int64_t>(garbage.size()));
    TImageIO image;
    FillPhoto(*image.Bitmap(), 20, 20);
    EXPECT_FALSE(ScoreOfStream(*image.Bitmap(), broken, TOutputFormat::ofJpeg).has_value());
}

TEST(Score, TargetRowsAndTheRecompressionGuard) {
    TempDir dir;
    const std::string source = dir.Path("photo.png");
    {
        TImageIO io;
        FillPhoto(*io.Bitmap(), 96, 64);
        io.SaveToFile(source, 0);
    }
    TBatchJob job;
    job.Files = {source};
    job.OutputFolder = dir.Path("out");
    job.NumberFormat = kGerman;
    job.Settings.QualityMode = TQualityMode::TargetSize;
    job.Settings.TargetBytes = 1;
    std::atomic<bool> abort{false};
    {
        RecordingSink sink;
        ASSERT_EQ(RunBatch(job, abort, sink).Written, 1);
        EXPECT_EQ(sink.rows.at(0).Quality, "0 (Ziel nicht erreicht)");
        fs::remove(OutputFileName(job.OutputFolder, source, job.Format));
    }

    // Saving is asked for beyond what the output saves: nothing written, the source untouched,
    // and the row says why.
    job.Settings.QualityMode = TQualityMode::Fixed;
    const auto before = fs::last_write_time(source);
    const std::int64_t sourceBytes = FileSizeOf(source);
    job.MinSaving = 100;
    RecordingSink sink;
    const TBatchSummary s = RunBatch(job, abort, sink);
    EXPECT_EQ(s.Written, 0);
    EXPECT_EQ(s.Skipped, 1);
    EXPECT_TRUE(fs::is_empty(job.OutputFolder));  // no temporary file left either
    EXPECT_EQ(fs::last_write_time(source), before);
    EXPECT_EQ(FileSizeOf(source), sourceBytes);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].Original, "übersprungen");
    EXPECT_EQ(sink.rows[0].Optimized.rfind("nicht gespeichert: nur ", 0), 0u)
        << sink.rows[0].Optimized;
    EXPECT_NE(sink.rows[0].Optimized.find(" % kleiner (mindestens 100 %)"), std::string::npos);

    // A saving at or above the minimum is written.
    job.MinSaving = 1;
    RecordingSink written;
    EXPECT_EQ(RunBatch(job, abort, written).Written, 1);
}

}  // namespace
}  // namespace kv
