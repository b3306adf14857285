// The results list as a CSV file, for a spreadsheet or a script.
#pragma once

#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/number_text.h"

namespace kv {

/// The results list as CSV text for a spreadsheet: UTF-8 with a byte order mark (so that
/// spreadsheets read the umlauts), the header row "Bilddatei", "Originalgröße (KB)",
/// "optimiert (KB)", "Farben" (only when a row has a colour count: a PNG run),
/// "Reduzierung %", "SSIM", "Qualität", "Hinweis", the rows in the order given, then, when
/// Totals is given, the totals row ("Summe") and the row "eingespart" (or "mehr" when the
/// outputs are larger). Every number is a plain number in Format's decimal separator, without
/// grouping, unit or blank; a field without a value is empty. "Hinweis" holds why a row's output
/// was not written, or that a target was missed. Fields are separated by ';' when Format's
/// decimal separator is ',' (by ',' otherwise), quoted when they hold the separator, a quote or
/// a line break, and rows end in CR LF.
std::string ReportCsv(const std::vector<TBatchRow>& Rows, const TBatchTotals* Totals,
                      const TNumberFormat& Format);

/// Writes Text to FileName, replacing the file. Raises EFCreateError or EOSError.
void SaveTextFile(const std::string& FileName, const std::string& Text);

}  // namespace kv
