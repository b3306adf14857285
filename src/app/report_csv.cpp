/*
 * Builds the results table as CSV text in memory and writes a text to a file. ReportCsv fixes the
 * separator and whether the colour column exists once, then sends every row, header and totals
 * included, through the same column builder and AppendRow, so every row has the same number of
 * fields.
 */
#include "report_csv.h"

#include <algorithm>

#include "imaging/stream.h"

namespace kv {

namespace {

void AppendField(std::string& out, const std::string& field, char separator) {
    // The field is quoted only when it holds the separator, a quote, CR or LF; inside the quotes
    // each quote is doubled, so a"b becomes "a""b".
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
    // A comma decimal separator would split every number into two fields, so ';' separates the
    // fields then.
    const char separator = Format.DecimalSeparator == "," ? ';' : ',';
    const TNumberFormat plain{Format.DecimalSeparator, ""};
    const auto kb = [&plain](std::int64_t Bytes) {
        // A negative byte count (no value) gives an empty field; 1536 bytes give 1.50, or 1,50
        // with a comma separator.
        return Bytes < 0 ? std::string()
                         : FormatFloat(static_cast<double>(Bytes) / 1024.0, 2, false, plain);
    };
    const bool colours = std::any_of(Rows.begin(), Rows.end(),
                                     [](const TBatchRow& Row) { return Row.Colours >= 0; });
    // The columns of a row; the colour count only in a PNG run.
    const auto row = [&](std::string Name, std::string Orig, std::string Opt, std::string Count,
                         std::string Percent, std::string Score, std::string Quality,
                         std::string Note) {
        std::vector<std::string> fields{std::move(Name), std::move(Orig), std::move(Opt)};
        // The header's "Farben" and the totals' empty count are dropped the same way when no row
        // has a colour count.
        if (colours) fields.push_back(std::move(Count));
        for (std::string* f : {&Percent, &Score, &Quality, &Note}) fields.push_back(std::move(*f));
        return fields;
    };
    std::string out = "\xEF\xBB\xBF";
    AppendRow(out,
              row("Bilddatei", "Originalgröße (KB)", "optimiert (KB)", "Farben", "Reduzierung %",
                  "SSIM", "Qualität", "Hinweis"),
              separator);
    for (const TBatchRow& r : Rows) {
        // The quality's number alone; the reason a file was not written, a damaged source's
        // remark and a missed target go to the note.
        const std::string quality = r.Quality.substr(0, r.Quality.find_first_not_of("0123456789"));
        std::string note;
        for (const std::string& part :
             {r.Reason, r.Remark, std::string(r.TargetMissed ? "Ziel nicht erreicht" : "")}) {
            if (part.empty()) continue;
            if (!note.empty()) note += "; ";
            note += part;
        }
        AppendRow(
            out,
            row(r.FileName, kb(r.OriginalBytes), kb(r.OptimizedBytes),
                r.Colours >= 0 ? std::to_string(r.Colours) : "", r.Percent, r.Score, quality, note),
            separator);
    }
    if (Totals != nullptr) {
        AppendRow(out,
                  row("Summe", kb(Totals->OrigTotal), kb(Totals->OptTotal), "",
                      std::to_string(Totals->Reduction), Totals->ScoreText, "", ""),
                  separator);
        // A negative difference means the outputs grew: the label becomes "mehr" and the amount is
        // shown positive, so 2048 original against 3072 optimised bytes gives "mehr" with 1.00.
        const std::int64_t saved = Totals->OrigTotal - Totals->OptTotal;
        AppendRow(out,
                  row(saved < 0 ? "mehr" : "eingespart", kb(saved < 0 ? -saved : saved), "", "", "",
                      "", "", ""),
                  separator);
    }
    return out;
}

void SaveTextFile(const std::string& FileName, const std::string& Text) {
    // fmCreate replaces an existing file; the bytes of Text are written unchanged, without any
    // conversion.
    TFileStream stream(FileName, TFileMode::fmCreate);
    stream.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
}

}  // namespace kv
