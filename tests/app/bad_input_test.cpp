// The bad-input sweep: every file of PngSuite (its broken "x" files, its text files), BMP, GIF,
// TIFF, WebP, JPEG and PNG files made here (broken ones, cut ones and a few that load), and every
// input a fuzz target once broke a parser with go through the loader and through a whole JPEG and
// PNG batch run. Each must end in a clear outcome: loaded and written, listed as not readable, or
// listed as damaged; nothing may crash, hang, leak or escape as an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "bmp_fixture.h"
#include "byte_io.h"
#include "imageio/format_registry.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/stream.h"
#include "scratch.h"
#include "tiny_gif.h"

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

using fixture::Bytes;

// BMP and GIF files and whether they load: broken headers, cut data, absurd sizes, indices
// beyond the palette (which load, in black).
std::vector<std::pair<std::string, bool>> WriteBmpAndGifInputs(const fs::path& dir) {
    using namespace fixture;
    std::vector<std::pair<std::string, bool>> files;
    auto write = [&](const std::string& name, const Bytes& data, bool loads) {
        test::WriteFile(dir / name, data);
        files.emplace_back((dir / name).string(), loads);
    };
    auto bmp = [](std::int32_t w, std::int32_t h, int bits, std::uint32_t compression) {
        BmpSpec s;
        s.Width = w;
        s.Height = h;
        s.BitCount = static_cast<std::uint16_t>(bits);
        s.Compression = compression;
        if (bits <= 8) s.Palette = {0xFF0000, 0x00FF00};
        s.Pixels = StoreRows(w < 64 ? w : 1, h < 64 ? h : 1, bits, false,
                             [](int x, int y) { return static_cast<std::uint32_t>(x + y) % 5; });
        return s;
    };
    BmpSpec fiveColours = bmp(13, 7, 8, kBiRgb);
    fiveColours.Palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000};
    const Bytes valid = MakeBmp(fiveColours);
    write("bmp-valid.bmp", valid, true);
    // Indices 2..4 of a 2-colour palette.
    write("bmp-index-beyond-palette.bmp", MakeBmp(bmp(13, 7, 8, kBiRgb)), true);
    write("bmp-empty.bmp", {}, false);
    write("bmp-cut.bmp", Bytes(valid.begin(), valid.end() - 40), true);  // damaged
    write("bmp-header-only.bmp", Bytes(valid.begin(), valid.begin() + 54), false);
    write("bmp-absurd-size.bmp", MakeBmp(bmp(1000000, 1000000, 24, kBiRgb)), false);
    BmpSpec rle = bmp(13, 7, 8, kBiRle8);
    rle.Pixels = {0x05, 0x01, 0x00, 0x03, 0x01, 0x00};  // cut inside an absolute run
    write("bmp-rle-cut.bmp", MakeBmp(rle), true);       // damaged
    Bytes unknown = valid;
    unknown[30] = 11;  // a CMYK compression
    write("bmp-unknown-compression.bmp", unknown, false);

    const Bytes gif = TinyGif(4, 2);
#if KV_WITH_GIF
    constexpr bool kReadsGif = true;
#else
    constexpr bool kReadsGif = false;  // a build without the GIF codec refuses every GIF
#endif
    write("gif-valid.gif", gif, kReadsGif);
    write("gif-index-beyond-table.gif", TinyGif(2, 3), kReadsGif);
    write("gif-empty.gif", {}, false);
    write("gif-cut.gif", Bytes(gif.begin(), gif.end() - 4), false);
    write("gif-no-colour-table.gif", TinyGif(2, 0, false), false);
    Bytes huge = gif;
    for (std::size_t at : {std::size_t{6}, std::size_t{8}}) huge[at] = huge[at + 1] = 0xFF;
    write("gif-absurd-size.gif", huge, false);
    Bytes noImage(gif.begin(), gif.begin() + 13 + 12);
    noImage.push_back(';');
    write("gif-no-image.gif", noImage, false);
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
        test::WriteFile(Dir / name, bytes);
        names.push_back((Dir / name).string());
    }
    return names;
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
        test::WriteFile(dir / name, data);
        names.push_back((dir / name).string());
    }
    return names;
}

// Files that load, but not whole: their reader names the damage.
bool IsDamagedInput(const std::string& Name) {
    // (A WebP file cut in half has no whole row yet: it is refused.)
    static const char* const kNames[] = {
        "bmp-cut.bmp",   "bmp-rle-cut.bmp",         "xcsn0g01.png", "xhdn0g08.png", "cut-photo.jpg",
        "cut-photo.png", "broken-cut-near-end.webp"};
    return std::find(std::begin(kNames), std::end(kNames), Name) != std::end(kNames);
}

// A JPEG and a PNG made by our writers, cut in the middle of their image data.
std::vector<std::string> WriteCutPhotos(const fs::path& dir) {
    TImageIO io;
    io.Bitmap()->Allocate(160, 120, TPixelFormat::pf24RGB);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            io.Bitmap()->Pixels_ie24RGB(x, y) =
                CreateRGB(static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(y * 11),
                          static_cast<std::uint8_t>((x ^ y) * 5));
    fs::create_directories(dir);
    std::vector<std::string> names;
    for (const auto& [format, name] :
         {std::pair{ioJPEG, "cut-photo.jpg"}, {ioPNG, "cut-photo.png"}}) {
        TMemoryStream out;
        io.SaveToStream(out, format);
        const std::vector<std::uint8_t>& whole = out.Data();
        const fs::path path = dir / name;
        test::WriteFile(
            path,
            std::vector<std::uint8_t>(
                whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3)));
        names.push_back(path.string());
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
        // A folder per test: CTest runs the tests of this fixture at the same time.
        fOut = fScratch / "out";
        fMade = fScratch / "made";
        fs::create_directories(fMade);
        fMadeFiles = WriteBmpAndGifInputs(fMade);
        // "ok-" TIFF files load when there is a TIFF reader, "bad-" ones never do.
        const TFileFormatInfo* tiff = FormatInfoOf(ioTIFF);
        const bool readsTiff = tiff != nullptr && tiff->CanRead;
        for (const std::string& file : WriteTiffInputs(fMade / "tiff")) {
            const bool ok = fs::path(file).filename().string().rfind("ok-", 0) == 0;
            fMadeFiles.emplace_back(file, ok && readsTiff);
        }
        // WebP files load unless "broken-", but for those cut after some rows (damaged).
        for (const std::string& file : WriteWebPInputs(fMade / "webp")) {
            const std::string name = fs::path(file).filename().string();
            const bool broken = name.rfind("broken-", 0) == 0;
            fMadeFiles.emplace_back(file, !broken || IsDamagedInput(name));
        }
        // Broken HEIF and AVIF files do not load, but for the garbled one: AV1 may decode garbage
        // into some picture.
        std::vector<std::string> mayLoad;
        for (const std::string& file : WriteBrokenBmffFiles(fMade / "bmff")) {
            if (file.find("may-load") == std::string::npos)
                fMadeFiles.emplace_back(file, false);
            else
                mayLoad.push_back(file);
        }
        for (const std::string& file : WriteCutPhotos(fMade / "cut"))
            fMadeFiles.emplace_back(file, true);
        fAll = fPngSuite;
        for (const auto& [file, loads] : fMadeFiles) fAll.push_back(file);
        fAll.insert(fAll.end(), mayLoad.begin(), mayLoad.end());
        fAll.insert(fAll.end(), fReproducers.begin(), fReproducers.end());
    }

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
            test::WriteFile(path, bytes);
            names.push_back(path.string());
        }
        return names;
    }

    // Loads every file; the names that loaded, with their bitmap checked against the parameters,
    // and the names that loaded damaged.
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
            const std::string name = fs::path(file).filename().string();
            loaded[name] = ok;
            if (ok && !io.Params().DamageReason.empty()) fDamaged.insert(name);
        }
        return loaded;
    }

    std::vector<std::string> fPngSuite, fReproducers, fAll;
    std::set<std::string> fDamaged;                        // the names that LoadAll found damaged
    std::vector<std::pair<std::string, bool>> fMadeFiles;  // the files made here; whether they load
    test::TTempDir fScratch;
    fs::path fOut, fMade;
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
            // Refused, or (a wrong checksum alone) loaded as damaged.
            EXPECT_EQ(loaded.at(name), IsDamagedInput(name)) << name;
        } else {
            EXPECT_TRUE(loaded.at(name)) << name;
        }
        EXPECT_EQ(fDamaged.count(name) == 1, IsDamagedInput(name)) << name;
    }
    EXPECT_GT(brokenSeen, 10);
    for (const auto& [file, loads] : fMadeFiles) {
        const std::string name = fs::path(file).filename().string();
        EXPECT_EQ(loaded.at(name), loads) << name;
        EXPECT_EQ(fDamaged.count(name) == 1, IsDamagedInput(name)) << name;
    }
}

// The whole job, for both output formats: one row per file, written exactly when it loads whole,
// and every output loads again. No file ends as an error row: a bad input is "not readable", a
// damaged one "Quelle beschädigt: ..." and counted among the skipped.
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
            if (fDamaged.count(row.FileName) == 1) {
                EXPECT_EQ(row.Original, "übersprungen");
                EXPECT_EQ(row.Optimized.rfind("Quelle beschädigt: ", 0), 0u) << row.Optimized;
                EXPECT_FALSE(fs::exists(output));
            } else if (loaded.at(row.FileName)) {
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
