// Numbers as the user reads them: the locale's separators, sizes in KB, percentages, and whole
// numbers typed into the limit fields.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

/// The separators of the user's number format (UTF-8).
struct TNumberFormat {
    std::string DecimalSeparator = ",";
    std::string ThousandSeparator = ".";
};

/// The separators of the C library's current LC_NUMERIC locale (the environment's, once
/// setlocale(LC_ALL, "") ran); the "C" locale gives "." and no thousands separator.
TNumberFormat NumberFormatFromLocale();

/// Value with Decimals digits after the separator, rounded half away from zero at 15
/// significant digits; with thousands separators when Grouped. ("%.2f" / "%.2n")
std::string FormatFloat(double Value, int Decimals, bool Grouped, const TNumberFormat& Format);

/// "%.2n KB" of Bytes / 1024, e.g. 1234567 -> "1.205,63 KB" in German.
std::string FormatKB(std::int64_t Bytes, const TNumberFormat& Format);

/// A similarity score with three decimals, e.g. 0.98712 -> "0,987".
std::string FormatScore(double Score, const TNumberFormat& Format);

/// A change of size as the user reads it: Reduction (in percent of the original, negative for
/// a larger result) with Decimals digits, "35,60 % kleiner", or "38,61 % größer" for a larger
/// result; never a negative "kleiner".
std::string SizeChangeText(double Reduction, int Decimals, const TNumberFormat& Format);

/// The same for a whole number of percent: "36 % kleiner", "39 % größer".
std::string SizeChangeText(std::int64_t Reduction);

/// The nearest whole number, a half going to the even neighbour (42.5 -> 42, 43.5 -> 44).
std::int64_t RoundHalfEven(double Value);

/// A whole number from text; raises EConvertError "'<text>' ist kein gültiger Integerwert".
int StrToInt(const std::string& Text);

}  // namespace kv
