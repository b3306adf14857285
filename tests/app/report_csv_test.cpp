#include "app/report_csv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kv {
namespace {

TEST(ReportCsv, RowsTotalsAndQuotingInTheLocalesFormat) {
    const std::vector<TBatchRow> rows = {
        {"a.jpg", "1.205,63 KB", "300,00 KB", "75,12 ", "0,987", "70", ""},
        {"b;\"c\".png", "übersprungen", "Datei vorhanden", "", "", "", ""},
        {"d.jpg", "9,00 KB", "3,00 KB", "66,67 ", "0,912", "70",
         "Quelle beschädigt: Datei endet vorzeitig"},
    };
    TBatchTotals totals;
    totals.OrigText = "1.205,63 KB";
    totals.OptText = "300,00 KB (75 %)";
    totals.ReductionText = "75 %";
    totals.SavedText = "905,63 KB";
    totals.ScoreText = "0,987";
    const std::string german = ReportCsv(rows, &totals, {",", "."});
    EXPECT_EQ(german,
              "\xEF\xBB\xBF"
              "Bilddatei;Originalgröße;optimiert;Reduzierung %;SSIM;Qualität\r\n"
              "a.jpg;1.205,63 KB;300,00 KB;75,12 ;0,987;70\r\n"
              "\"b;\"\"c\"\".png\";übersprungen;Datei vorhanden;;;\r\n"
              "d.jpg;9,00 KB;3,00 KB;66,67 ;0,912;70;Quelle beschädigt: Datei endet vorzeitig\r\n"
              "Summe;1.205,63 KB;300,00 KB (75 %);75 %;0,987;\r\n"
              "eingespart;905,63 KB;;;;\r\n");
    // A point as decimal separator takes commas between fields; fields with commas are quoted.
    const std::string english = ReportCsv(
        {{"a.jpg", "1,205.63 KB", "300.00 KB", "75.12 ", "0.987", "70", ""}}, nullptr, {".", ","});
    EXPECT_EQ(english,
              "\xEF\xBB\xBF"
              "Bilddatei,Originalgröße,optimiert,Reduzierung %,SSIM,Qualität\r\n"
              "a.jpg,\"1,205.63 KB\",300.00 KB,75.12 ,0.987,70\r\n");
}

TEST(ReportCsv, SavedAsWritten) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / "kv_report_csv_test.csv";
    std::ofstream(file) << "an older, longer report that is replaced";
    SaveTextFile(file.string(), "x;y\r\n");
    {
        // Closed before the removal: Windows refuses to remove an open file.
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "x;y\r\n");
    }
    fs::remove(file);
    EXPECT_ANY_THROW(SaveTextFile((file / "no" / "such.csv").string(), "x"));
}

}  // namespace
}  // namespace kv
