// The bad-input sweep: every file of PngSuite (its broken "x" files, its text files), every
// input a fuzz target once broke a parser with and a set of broken WebP files goes through the
// loader and through a whole JPEG and PNG batch run. Each must end in a clear outcome: loaded and
// written, or listed as not readable; nothing may crash, hang, leak or escape as an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/stream.h"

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
        fWebP = WriteWebPInputs(fOut / "webp-inputs");
        fAll.insert(fAll.end(), fWebP.begin(), fWebP.end());
    }
    void TearDown() override { fs::remove_all(fOut); }

    // Broken WebP files made from one our writer makes (named "broken-*"), beside the whole file:
    // cut short in the header, in the image data and near its end, empty, a lossy frame claiming
    // 16383 x 16383 pixels, the RIFF size below its own header, a chunk running past the end, the
    // lossy start code damaged. None when there is no WebP writer.
    static std::vector<std::string> WriteWebPInputs(const fs::path& dir) {
        if (FormatInfoOf(ioWEBP) == nullptr) return {};
        TImageIO io;
        io.Bitmap()->Allocate(48, 32, TPixelFormat::pf24RGB);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x)
                io.Bitmap()->Pixels_ie24RGB(x, y) =
                    CreateRGB(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 8),
                              static_cast<std::uint8_t>((x ^ y) * 3));
        TMemoryStream out;
        io.SaveToStream(out, ioWEBP);
        const std::vector<std::uint8_t>& whole = out.Data();
        auto cut = [&](std::size_t n) {
            return std::vector<std::uint8_t>(whole.begin(),
                                             whole.begin() + static_cast<std::ptrdiff_t>(n));
        };
        auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
            std::vector<std::uint8_t> b = whole;
            std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
            return b;
        };
        // Lossy: RIFF header (12), "VP8 " chunk header (8), frame tag (3), start code (3), size.
        const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
            {"whole", whole},
            {"broken-empty", {}},
            {"broken-cut-in-header", cut(16)},
            {"broken-cut-in-data", cut(whole.size() / 2)},
            {"broken-cut-near-end", cut(whole.size() - 40)},
            {"broken-16383x16383", patched(26, {0xFF, 0x3F, 0xFF, 0x3F})},
            {"broken-riff-size", patched(4, {2, 0, 0, 0})},
            {"broken-chunk-size", patched(16, {0xF0, 0xFF, 0xFF, 0x7F})},
            {"broken-start-code", patched(23, {0x9D, 0x01, 0x2B})},
        };
        fs::create_directories(dir);
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) {
            const fs::path path = dir / (std::string(name) + ".webp");
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            names.push_back(path.string());
        }
        return names;
    }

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

    std::vector<std::string> fPngSuite, fReproducers, fWebP, fAll;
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
    for (const std::string& file : fWebP) {
        const std::string name = fs::path(file).filename().string();
        EXPECT_EQ(loaded.at(name), name.rfind("broken-", 0) != 0) << name;
    }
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

        TImageIO image;
        std::atomic<bool> abort{false};
        RecordingSink sink;
        const TBatchSummary s = RunBatch(job, image, abort, sink);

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
