// The bad-input sweep: every file of PngSuite (its broken "x" files, its text files) and every
// input a fuzz target once broke a parser with goes through the loader and through a whole JPEG
// and PNG batch run. Each must end in a clear outcome: loaded and written, or listed as not
// readable; nothing may crash, hang, leak or escape as an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FilesOf(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& f : fs::directory_iterator(dir))
        if (f.is_regular_file()) files.push_back(f.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

struct RecordingSink : TBatchSink {
    std::vector<TBatchRow> rows;
    void Progress(int, int) override {}
    void InsertRow(const TBatchRow& Row) override { rows.push_back(Row); }
    void TotalsChanged(const TBatchTotals&) override {}
};

class BadInputSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        fPngSuite = FilesOf(fs::path(KV_PNGSUITE_DIR));
        fReproducers = FilesOf(KV_FUZZ_REGRESSIONS_DIR);
        fAll = fPngSuite;
        fAll.insert(fAll.end(), fReproducers.begin(), fReproducers.end());
        // A folder per test: CTest runs the tests of this fixture at the same time.
        fOut = fs::temp_directory_path() /
               (std::string("kv_bad_input_sweep_") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(fOut);
    }
    void TearDown() override { fs::remove_all(fOut); }

    // Loads every file; the names that loaded, with their bitmap checked against the parameters.
    std::map<std::string, bool> LoadAll() {
        std::map<std::string, bool> loaded;
        for (const std::string& file : fAll) {
            SCOPED_TRACE(file);
            TImageIO io;
            const bool ok = io.LoadFromFile(file, true);
            if (ok) {
                EXPECT_FALSE(io.Bitmap()->IsEmpty());
                EXPECT_EQ(io.Bitmap()->Width(), io.Params().Width);
                EXPECT_EQ(io.Bitmap()->Height(), io.Params().Height);
            }
            loaded[fs::path(file).filename().string()] = ok;
        }
        return loaded;
    }

    std::vector<std::string> fPngSuite, fReproducers, fAll;
    fs::path fOut;
};

TEST_F(BadInputSweep, EveryFileLoadsOrIsRefused) {
    ASSERT_GT(fPngSuite.size(), 150u);
    ASSERT_FALSE(fReproducers.empty());
    const std::map<std::string, bool> loaded = LoadAll();
    int brokenSeen = 0;
    for (const std::string& file : fPngSuite) {
        const fs::path path(file);
        const std::string name = path.filename().string();
        if (path.extension() != ".png") {
            EXPECT_FALSE(loaded.at(name)) << name;  // the licence and readme texts
        } else if (name[0] == 'x') {                // PngSuite's deliberately broken files
            ++brokenSeen;
            EXPECT_FALSE(loaded.at(name)) << name;
        } else {
            EXPECT_TRUE(loaded.at(name)) << name;
        }
    }
    EXPECT_GT(brokenSeen, 10);
}

// The whole job, for both output formats: one row per file, written exactly when it loads, and
// every output loads again. No file ends as an error row: a bad input is "not readable".
TEST_F(BadInputSweep, BatchRunsGiveEveryFileAClearRow) {
    const std::map<std::string, bool> loaded = LoadAll();
    for (const TOutputFormat format : {TOutputFormat::ofJpeg, TOutputFormat::ofPng}) {
        const bool jpeg = format == TOutputFormat::ofJpeg;
        SCOPED_TRACE(jpeg ? "JPEG job" : "PNG job");
        TBatchJob job;
        job.Files = fAll;
        job.Format = format;
        job.OutputFolder = (fOut / (jpeg ? "jpeg" : "png")).string();
        job.NumberFormat = {",", "."};
        job.ContinueOnError = true;
        fs::create_directories(job.OutputFolder);

        std::atomic<bool> abort{false};
        RecordingSink sink;
        const TBatchSummary s = RunBatch(job, abort, sink);

        EXPECT_EQ(s.End, TBatchEnd::Completed);
        EXPECT_EQ(s.Failed, 0);
        ASSERT_EQ(sink.rows.size(), fAll.size());
        int expectWritten = 0;
        for (std::size_t i = 0; i < fAll.size(); ++i) {
            const fs::path source(fAll[i]);
            const TBatchRow& row = sink.rows[i];
            SCOPED_TRACE(row.FileName);
            ASSERT_EQ(row.FileName, source.filename().string());
            const fs::path output =
                fs::path(job.OutputFolder) / (source.stem().string() + (jpeg ? ".jpg" : ".png"));
            if (loaded.at(row.FileName)) {
                ++expectWritten;
                EXPECT_NE(row.Original, "übersprungen");
                TImageIO back;
                EXPECT_TRUE(back.LoadFromFile(output.string(), true));
            } else {
                EXPECT_EQ(row.Original, "übersprungen");
                EXPECT_EQ(row.Optimized, "Datei nicht lesbar");
                // PngSuite.README shares its output name with PngSuite.png.
                if (source.extension() == ".png" || source.extension().empty()) {
                    EXPECT_FALSE(fs::exists(output));
                }
            }
        }
        EXPECT_EQ(s.Written, expectWritten);
        EXPECT_EQ(s.Written + s.Skipped, static_cast<int>(fAll.size()));
    }
}

}  // namespace
}  // namespace kv
