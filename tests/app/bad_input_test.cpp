// The bad-input sweep: every file of PngSuite (its broken "x" files, its text files), broken TIFF
// files made here, and every input a fuzz target once broke a parser with goes through the loader
// and through a whole JPEG and PNG batch run. Each must end in a clear outcome: loaded and written,
// or listed as not readable; nothing may crash, hang, leak or escape as an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "imageio/format_registry.h"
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

// A grey TIFF made by hand: Width x Height 8-bit pixels in one strip behind the first directory,
// every value in its entry. Fields replace entries' values by tag; NextDirectory is the offset
// of the next directory; the pixels are cut to PixelBytes.
std::vector<std::uint8_t> HandTiff(std::uint32_t Width, std::uint32_t Height,
                                   std::map<std::uint16_t, std::uint32_t> Fields = {},
                                   std::uint32_t NextDirectory = 0,
                                   std::size_t PixelBytes = SIZE_MAX) {
    std::map<std::uint16_t, std::pair<std::uint16_t, std::uint32_t>> entries = {
        {256, {4, Width}}, {257, {4, Height}}, {258, {3, 8}},
        {259, {3, 1}},     {262, {3, 1}},      {273, {4, 122}},
        {277, {3, 1}},     {278, {4, Height}}, {279, {4, Width * Height}}};
    for (const auto& [tag, value] : Fields)
        entries[tag] = {entries.count(tag) ? entries[tag].first : 4, value};
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& [tag, e] : entries) {
        put(tag, 2);
        put(e.first, 2);
        put(1, 4);
        put(e.second, e.first == 3 ? 2 : 4);
        if (e.first == 3) put(0, 2);
    }
    put(NextDirectory, 4);
    b.resize(122, 0);
    const std::size_t pixels = std::min<std::size_t>(std::size_t{Width} * Height, PixelBytes);
    for (std::size_t i = 0; i < pixels; ++i) b.push_back(static_cast<std::uint8_t>(i * 37));
    return b;
}

// Writes the TIFF inputs into Dir: "ok-" files load when there is a TIFF reader, "bad-" ones
// never do.
std::vector<std::string> WriteTiffInputs(const fs::path& Dir) {
    const std::map<std::string, std::vector<std::uint8_t>> files = {
        {"ok-grey.tif", HandTiff(5, 4)},
        {"ok-directory-loop.tif", HandTiff(5, 4, {}, 8)},
        {"bad-empty.tif", {}},
        {"bad-header-only.tif", {'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"bad-truncated.tif", HandTiff(50, 40, {}, 0, 1000)},
        {"bad-huge.tif", HandTiff(60000, 60000, {}, 0, 16)},
        {"bad-strip-beyond-end.tif", HandTiff(5, 4, {{273, 100000}})},
        {"bad-bits.tif", HandTiff(5, 4, {{258, 7}})},
        {"bad-compression.tif", HandTiff(5, 4, {{259, 34712}})},
        {"bad-palette-without-map.tif", HandTiff(6, 4, {{258, 4}, {262, 3}, {279, 12}})},
        {"bad-text.tif", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'}},
    };
    fs::create_directories(Dir);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        std::ofstream(Dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        names.push_back((Dir / name).string());
    }
    return names;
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
        fTiff = WriteTiffInputs(fOut / "tiff");
        fAll.insert(fAll.end(), fTiff.begin(), fTiff.end());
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

    std::vector<std::string> fPngSuite, fReproducers, fTiff, fAll;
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
    const TFileFormatInfo* tiff = FormatInfoOf(ioTIFF);
    for (const std::string& file : fTiff) {
        const std::string name = fs::path(file).filename().string();
        EXPECT_EQ(loaded.at(name), name.rfind("ok-", 0) == 0 && tiff && tiff->CanRead) << name;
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
                // PngSuite.README and PngSuite.LICENSE share their output name with PngSuite.png.
                if (source.stem() != "PngSuite") {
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
