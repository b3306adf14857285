/*
 * Checks ReportCsv, which turns batch rows and optional totals into CSV text, and SaveTextFile,
 * which writes such text to disk. The number format pair sets both the decimal mark and the field
 * separator. A comma as decimal mark gives semicolon-separated fields, and a point gives
 * comma-separated ones.
 */
#include "app/report_csv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

/// A written row as the batch makes it.
TBatchRow Written(const char* Name, std::int64_t Orig, std::int64_t Opt, const char* Percent,
                  const char* Score, const char* Quality, int Colours = -1) {
    // Percent, score and quality are ready-made text that the report only copies; the sizes are
    // bytes, shown in KB with two decimals.
    TBatchRow row;
    row.FileName = Name;
    row.Score = Score;
    row.Quality = Quality;
    row.OriginalBytes = Orig;
    row.OptimizedBytes = Opt;
    row.Percent = Percent;
    row.Colours = Colours;
    return row;
}

TEST(ReportCsv, NumbersASpreadsheetReadsAndTheReasonInItsOwnColumn) {
    // The quality text carries the reason in brackets; with TargetMissed set, the report gives 0
    // in the quality column and "Ziel nicht erreicht" in the note.
    TBatchRow missed = Written("t.jpg", 2048, 1024, "50,00", "0,950", "0 (Ziel nicht erreicht)");
    missed.TargetMissed = true;
    TBatchRow skipped;
    // A name holding the separator and quotes is quoted with its quotes doubled; a skipped row
    // shows only its original size and its Reason.
    skipped.FileName = "b;\"c\".png";
    skipped.OriginalBytes = 1234567;
    skipped.Reason = "Datei vorhanden";
    TBatchTotals totals;
    // Totals trace as 1236615 bytes / 1024 = 1207.63 KB and 308224 / 1024 = 301.00, saving 1207.63
    // - 301.00 = 906.63; Reduction prints as the whole number 75.
    totals.OrigTotal = 1234567 + 2048;
    totals.OptTotal = 307200 + 1024;
    totals.Reduction = 75;
    totals.ScoreText = "0,968";
    const std::string german =
        ReportCsv({Written("a.jpg", 1234567, 307200, "75,12", "0,987", "70"), missed, skipped},
                  &totals, {",", "."});
    EXPECT_EQ(german,
              "\xEF\xBB\xBF"
              "Bilddatei;Originalgröße (KB);optimiert (KB);Reduzierung %;SSIM;Qualität;Hinweis\r\n"
              "a.jpg;1205,63;300,00;75,12;0,987;70;\r\n"
              "t.jpg;2,00;1,00;50,00;0,950;0;Ziel nicht erreicht\r\n"
              "\"b;\"\"c\"\".png\";1205,63;;;;;Datei vorhanden\r\n"
              "Summe;1207,63;301,00;75;0,968;;\r\n"
              "eingespart;906,63;;;;;\r\n");
    // Outputs larger than their sources: "mehr", never a negative saving.
    totals.OptTotal = totals.OrigTotal + 1024;
    // With 1024 bytes more output than input, the last row reads mehr 1,00.
    EXPECT_NE(ReportCsv({}, &totals, {",", "."}).find("\r\nmehr;1,00;;;;;\r\n"), std::string::npos);
}

// Rows with a colour count add a Farben column after the sizes, while the helper's default of -1
// gives none; the percent text, negative here, is copied as given.
TEST(ReportCsv, PngRunsGetAColourColumnAndPointsTakeCommas) {
    const std::string english =
        ReportCsv({Written("a,b.png", 1024, 512, "50.00", "1.000", "", 256),
                   Written("c.png", 1024, 2048, "-100.00", "1.000", "", 16)},
                  nullptr, {".", ","});
    EXPECT_EQ(english,
              "\xEF\xBB\xBF"
              "Bilddatei,Originalgröße (KB),optimiert (KB),Farben,Reduzierung %,SSIM,Qualität,"
              "Hinweis\r\n"
              "\"a,b.png\",1.00,0.50,256,50.00,1.000,,\r\n"
              "c.png,1.00,2.00,16,-100.00,1.000,,\r\n");
}

TEST(ReportCsv, SavedAsWritten) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "kv_report_csv_test.csv";
    // The older content is longer, so an exact match also shows that the file is truncated and not
    // overwritten in place.
    std::ofstream(file) << "an older, longer report that is replaced";
    SaveTextFile(file.string(), "x;y\r\n");
    {
        // Closed before the removal: Windows refuses to remove an open file.
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "x;y\r\n");
    }
    fs::remove(file);
    // A path inside a folder that does not exist makes SaveTextFile throw.
    EXPECT_ANY_THROW(SaveTextFile((file / "no" / "such.csv").string(), "x"));
}

TEST(ReportCsv, AWrittenDamagedSourceCarriesItsRemarkInTheNote) {
    TBatchRow d = Written("d.jpg", 9216, 3072, "66,67", "0,912", "70");
    // A written row's Remark lands in the note column after the quality.
    d.Remark = "Quelle beschädigt: Datei endet vorzeitig";
    EXPECT_NE(
        ReportCsv({d}, nullptr, {",", "."})
            .find("d.jpg;9,00;3,00;66,67;0,912;70;Quelle beschädigt: Datei endet vorzeitig\r\n"),
        std::string::npos);
}

}  // namespace
}  // namespace kv
