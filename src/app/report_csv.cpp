#include "report_csv.h"

#include "imaging/stream.h"

namespace kv {

namespace {

void AppendField(std::string& out, const std::string& field, char separator) {
    const bool quote =
        field.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos;
    if (!quote) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendRow(std::string& out, const std::vector<std::string>& fields, char separator) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += separator;
        AppendField(out, fields[i], separator);
    }
    out += "\r\n";
}

}  // namespace

std::string ReportCsv(const std::vector<TBatchRow>& Rows, const TBatchTotals* Totals,
                      const TNumberFormat& Format) {
    const char separator = Format.DecimalSeparator == "," ? ';' : ',';
    std::string out = "\xEF\xBB\xBF";
    AppendRow(out, {"Bilddatei", "Originalgröße", "optimiert", "Reduzierung %", "SSIM", "Qualität"},
              separator);
    for (const TBatchRow& row : Rows) {
        std::vector<std::string> fields = {row.FileName,  row.Original, row.Optimized,
                                           row.Reduction, row.Score,    row.Quality};
        // A remark is a column of its own on the rows that have one.
        if (!row.Remark.empty()) fields.push_back(row.Remark);
        AppendRow(out, fields, separator);
    }
    if (Totals != nullptr) {
        AppendRow(out,
                  {"Summe", Totals->OrigText, Totals->OptText, Totals->ReductionText,
                   Totals->ScoreText, ""},
                  separator);
        AppendRow(out, {"eingespart", Totals->SavedText, "", "", "", ""}, separator);
    }
    return out;
}

void SaveTextFile(const std::string& FileName, const std::string& Text) {
    TFileStream stream(FileName, TFileMode::fmCreate);
    stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

}  // namespace kv
