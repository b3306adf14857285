// The bad-input sweep: every file of PngSuite (its broken "x" files, its text files) and every
// input a fuzz target once broke a parser with goes through the loader and through a whole JPEG
// and PNG batch run. Each must end in a clear outcome: loaded and written, or listed as not
// readable; nothing may crash, hang, leak or escape as an exception.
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

// Broken HEIF and AVIF files, made from an AVIF our writer makes: empty, cut short, the AV1 data
// garbled, an absurd declared size, and a cut file that says it is HEIC. Only one of them, the
// garbled one, may load (AV1 can decode garbage into some picture); none when there is no AVIF
// writer.
std::vector<std::string> WriteBrokenBmffFiles(const fs::path& dir) {
    const TFileFormatInfo* avif = FormatInfoOf(ioAVIF);
    if (avif == nullptr || !avif->CanWrite) return {};
    TImageIO io;
    io.Bitmap()->Allocate(48, 32, TPixelFormat::pf24RGB);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) = CreateRGB(x * 5, y * 7, 100);
    io.Params().AVIF_Speed = 10;
    TMemoryStream out;
    io.SaveToStream(out, ioAVIF);
    const std::vector<std::uint8_t> good = out.Data();
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    files.emplace_back("empty.avif", std::vector<std::uint8_t>{});
    files.emplace_back("cut.avif",
                       std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2));
    std::vector<std::uint8_t> huge = good;
    const std::string ispe = "ispe";
    const auto at = std::search(huge.begin(), huge.end(), ispe.begin(), ispe.end());
    if (at != huge.end()) {
        const std::size_t p = static_cast<std::size_t>(at - huge.begin()) + 8;
        for (const std::size_t field : {p, p + 4})
            huge[field] = 0, huge[field + 1] = 0, huge[field + 2] = 0x9C, huge[field + 3] = 0x40;
    }
    files.emplace_back("huge.avif", huge);
    files.emplace_back("huge-named.heic", huge);
    std::vector<std::uint8_t> heic(files[1].second);
    std::copy_n("heic", 4, heic.begin() + 8);  // the major brand
    files.emplace_back("cut-branded.heic", heic);
    std::vector<std::uint8_t> garbled = good;
    for (std::size_t i = garbled.size() - 40; i < garbled.size(); ++i) garbled[i] ^= 0x5A;
    files.emplace_back("garbled-may-load.avif", garbled);
    fs::create_directories(dir);
    std::vector<std::string> names;
    for (const auto& [name, data] : files) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        names.push_back((dir / name).string());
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
        fBroken = WriteBrokenBmffFiles(fOut / "broken");
        fAll.insert(fAll.end(), fBroken.begin(), fBroken.end());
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

    std::vector<std::string> fPngSuite, fReproducers, fBroken, fAll;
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
    for (const std::string& file : fBroken) {
        const std::string name = fs::path(file).filename().string();
        if (name.find("may-load") == std::string::npos) {
            EXPECT_FALSE(loaded.at(name)) << name;
        }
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
