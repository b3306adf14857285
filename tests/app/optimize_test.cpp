#include "app/optimize.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/batch_run.h"
#include "imaging/errors.h"

namespace kv {
namespace {

const TNumberFormat kGerman{",", "."};

TEST(OutputFileName, ReplacesTheLastExtensionInLowerCase) {
    struct Case {
        const char* source;
        TOutputFormat format;
        const char* expected;
    };
    const Case cases[] = {
        {"/in/Scan", TOutputFormat::ofJpeg, "/out/Scan.jpg"},
        {"/in/a.b.TIF", TOutputFormat::ofJpeg, "/out/a.b.jpg"},
        {"/in/PHOTO.JPG", TOutputFormat::ofJpeg, "/out/PHOTO.jpg"},
        {"/in/photo.jpeg", TOutputFormat::ofPng, "/out/photo.png"},
        {"/in.d/noext", TOutputFormat::ofPng, "/out/noext.png"},  // a dot in the folder only
        {"a.png", TOutputFormat::ofJpeg, "/out/a.jpg"},
        {"/in/.hidden", TOutputFormat::ofJpeg, "/out/.jpg"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputFileName("/out", c.source, c.format), c.expected);
    // Two sources with one base name map to one output.
    EXPECT_EQ(OutputFileName("/o", "/x/a.png", TOutputFormat::ofPng),
              OutputFileName("/o", "/y/a.bmp", TOutputFormat::ofPng));
    EXPECT_EQ(OutputFileName("/", "/x/a.png", TOutputFormat::ofJpeg), "/a.jpg");
}

TEST(ScratchFolder, BelowTheLocalApplicationDataFolder) {
    EXPECT_EQ(ScratchFolderIn("/home/u/.local/share"), "/home/u/.local/share/Morvane/Kalvisto");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofJpeg), "/s/test.jpg");
    EXPECT_EQ(ScratchFileName("/s", TOutputFormat::ofPng), "/s/test.png");
}

TEST(FormatKB, GermanNumberFormatWithTwoDecimals) {
    EXPECT_EQ(FormatKB(1234567, kGerman), "1.205,63 KB");
    EXPECT_EQ(FormatKB(0, kGerman), "0,00 KB");
    EXPECT_EQ(FormatKB(512, kGerman), "0,50 KB");
    EXPECT_EQ(FormatKB(1024 * 1000, kGerman), "1.000,00 KB");
    EXPECT_EQ(FormatKB(std::int64_t{5} << 32, kGerman), "20.971.520,00 KB");
    // 128 bytes are 0.125 KB exactly: the half goes away from zero.
    EXPECT_EQ(FormatKB(128, kGerman), "0,13 KB");
    EXPECT_EQ(FormatKB(1234567, TNumberFormat{".", ","}), "1,205.63 KB");
    EXPECT_EQ(FormatKB(1234567, TNumberFormat{".", ""}), "1205.63 KB");
}

TEST(FormatFloat, TwoDecimalsNoGroupingAndNegativeValues) {
    EXPECT_EQ(FormatFloat(42.1734, 2, false, kGerman), "42,17");
    EXPECT_EQ(FormatFloat(-12.5, 2, false, kGerman), "-12,50");
    EXPECT_EQ(FormatFloat(12345.678, 2, false, kGerman), "12345,68");
    EXPECT_EQ(FormatFloat(99.995, 2, false, kGerman), "100,00");
    EXPECT_EQ(FormatFloat(-0.001, 2, false, kGerman), "0,00");
    EXPECT_EQ(FormatFloat(0.004, 2, false, kGerman), "0,00");
    EXPECT_EQ(FormatFloat(0.005, 2, false, kGerman), "0,01");
    EXPECT_EQ(FormatFloat(1e-7, 2, false, kGerman), "0,00");
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(42.5), 42);
    EXPECT_EQ(RoundHalfEven(43.5), 44);
    EXPECT_EQ(RoundHalfEven(-12.5), -12);
    EXPECT_EQ(RoundHalfEven(-13.5), -14);
    EXPECT_EQ(RoundHalfEven(42.51), 43);
    EXPECT_EQ(RoundHalfEven(0.0), 0);
}

TEST(StrToInt, WholeNumbersOrTheGermanError) {
    EXPECT_EQ(StrToInt("1024"), 1024);
    EXPECT_EQ(StrToInt("  -7"), -7);
    EXPECT_EQ(StrToInt("+0"), 0);
    EXPECT_EQ(StrToInt("$FF"), 255);
    for (const char* bad : {"", " ", "12a", "1024 ", "3.5", "99999999999", "-", "$"}) {
        try {
            StrToInt(bad);
            FAIL() << "accepted '" << bad << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(bad) + "' ist kein gültiger Integerwert");
        }
    }
}

TEST(FileSizeOf, SixtyFourBitSizesAndSystemErrors) {
    const auto path = std::filesystem::temp_directory_path() / "kv_sparse_5g.bin";
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // A sparse file of 5 GiB + 3 bytes costs no disk space.
        ASSERT_EQ(::ftruncate(fd, (std::int64_t{5} << 30) + 3), 0);
        ::close(fd);
    }
    EXPECT_EQ(FileSizeOf(path.string()), (std::int64_t{5} << 30) + 3);
    std::filesystem::remove(path);
    try {
        FileSizeOf(path.string());
        FAIL() << "measured a missing file";
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("Code: 2"), std::string::npos);
    }
}

TEST(RenameNoReplace, NeverReplacesAnExistingFile) {
    const auto dir = std::filesystem::temp_directory_path() / "kv_rename_test";
    std::filesystem::create_directories(dir);
    const auto a = dir / "a", b = dir / "b";
    std::ofstream(a) << "new";
    std::ofstream(b) << "old";
    EXPECT_FALSE(RenameNoReplace(a.string(), b.string()));
    EXPECT_TRUE(std::filesystem::exists(a));
    std::ifstream in(b);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old");
    std::filesystem::remove(b);
    EXPECT_TRUE(RenameNoReplace(a.string(), b.string()));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(b));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
