/*
 * Turns numbers into the text the user sees, and typed text back into whole numbers. FormatFloat
 * rounds and groups by working on a string of decimal digits from snprintf, not on the double
 * itself. FormatKB, FormatScore and the first SizeChangeText are fixed calls of FormatFloat. The
 * separators come from a TNumberFormat that either NumberFormatFromLocale fills or the caller
 * builds. StrToInt parses the limit fields and raises EConvertError on any text it cannot take
 * whole.
 */
#include "number_text.h"

#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "imaging/errors.h"

namespace kv {

TNumberFormat NumberFormatFromLocale() {
    TNumberFormat format;
    const std::lconv* conv = std::localeconv();
    // An empty decimal_point falls back to ".", so a decimal number always has a separator.
    format.DecimalSeparator =
        conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
    format.ThousandSeparator = conv->thousands_sep ? conv->thousands_sep : "";
    return format;
}

std::string FormatFloat(double Value, int Decimals, bool Grouped, const TNumberFormat& Format) {
    // NaN and the infinities print as zero.
    if (!std::isfinite(Value)) Value = 0;
    // 15 significant digits of the value, then rounding half away from zero at the wanted place.
    char buf[40];
    // The magnitude prints as one digit, the point, 14 more digits and the exponent. For 1234.5678
    // this gives "1.23456780000000e+03": digits "123456780000000" and exponent 3. The sign is
    // added back at the end.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(Value));
    std::string digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    const int exponent = std::atoi(p + 1);
    const int intDigits = exponent + 1;  // digits before the decimal point
    // keep is the count of digits to keep. With 1234.5678 and two decimals, intDigits is 4 and
    // keep is 6. Digit '7' follows "123456", so it rounds to "123457": integer part "1234",
    // fraction "57".
    const int keep = intDigits + Decimals;
    std::string kept;  // the rounded value times 10^Decimals, as decimal digits
    // When keep is 0, the first digit is the first one dropped. For 0.006 with two decimals,
    // exponent -3 gives keep 0 and '6' gives "1", which becomes "0,01". Anything smaller becomes
    // "0".
    if (keep <= 0) {
        kept = (keep == 0 && digits[0] >= '5') ? "1" : "0";
    } else if (keep >= static_cast<int>(digits.size())) {
        kept = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    } else {
        kept = digits.substr(0, static_cast<std::size_t>(keep));
        if (digits[static_cast<std::size_t>(keep)] >= '5') {
            // The carry turns trailing 9s into 0s and, past the first digit, adds a leading 1. For
            // 9.996 with two decimals, "999" plus '6' becomes "1000", which reads "10,00".
            int i = keep - 1;
            while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
                kept[static_cast<std::size_t>(i--)] = '0';
            if (i < 0)
                kept.insert(kept.begin(), '1');
            else
                ++kept[static_cast<std::size_t>(i)];
        }
    }
    // Pads so that at least one digit stands before the separator ("1" with two decimals becomes
    // "001").
    if (kept.size() < static_cast<std::size_t>(Decimals) + 1)
        kept.insert(0, static_cast<std::size_t>(Decimals) + 1 - kept.size(), '0');
    const std::string intPart = kept.substr(0, kept.size() - static_cast<std::size_t>(Decimals));
    const std::string fracPart = kept.substr(kept.size() - static_cast<std::size_t>(Decimals));

    std::string out;
    // The minus sign appears only when some rounded digit is nonzero, so -0.001 with two decimals
    // reads "0,00".
    if (Value < 0 && kept.find_first_not_of('0') != std::string::npos) out = "-";
    for (std::size_t i = 0; i < intPart.size(); ++i) {
        // A separator goes before each digit that has a multiple of three digits after it, so
        // "1234567" becomes "1.234.567".
        if (Grouped && i > 0 && (intPart.size() - i) % 3 == 0) out += Format.ThousandSeparator;
        out += intPart[i];
    }
    if (Decimals > 0) out += Format.DecimalSeparator + fracPart;
    return out;
}

std::string FormatKB(std::int64_t Bytes, const TNumberFormat& Format) {
    return FormatFloat(static_cast<double>(Bytes) / 1024.0, 2, true, Format) + " KB";
}

std::string FormatScore(double Score, const TNumberFormat& Format) {
    return FormatFloat(Score, 3, false, Format);
}

std::string SizeChangeText(double Reduction, int Decimals, const TNumberFormat& Format) {
    const std::string amount = FormatFloat(std::fabs(Reduction), Decimals, false, Format);
    // A loss too small to show reads as no change, "0,00 % kleiner".
    const bool larger = Reduction < 0 && amount.find_first_of("123456789") != std::string::npos;
    return amount + (larger ? " % größer" : " % kleiner");
}

std::string SizeChangeText(std::int64_t Reduction) {
    return Reduction < 0 ? std::to_string(-Reduction) + " % größer"
                         : std::to_string(Reduction) + " % kleiner";
}

std::int64_t RoundHalfEven(double Value) {
    // nearbyint rounds halves to even in the default rounding mode, which this program keeps.
    return static_cast<std::int64_t>(std::nearbyint(Value));
}

int StrToInt(const std::string& Text) {
    // Leading blanks, a sign and a "$" or "0x" hex prefix are accepted, as users of the
    // platform's conversion are used to; anything after the digits is not.
    const std::size_t b = Text.find_first_not_of(" \t");
    // Empty or all-blank text fails.
    bool ok = b != std::string::npos;
    long long value = 0;
    if (ok) {
        const std::string t = Text.substr(b);
        bool negative = false;
        std::size_t i = 0;
        if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
        int base = 10;
        if (i < t.size() && t[i] == '$') {
            base = 16;
            ++i;
        } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
            base = 16;
            i += 2;
        }
        // A sign or hex prefix with no digits after it fails.
        ok = i < t.size();
        for (; ok && i < t.size(); ++i) {
            const char c = t[i];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) {
                ok = false;
                break;
            }
            value = value * base + d;
            // The loop stops once the magnitude passes INT_MAX + 1. This keeps value from
            // overflowing and still accepts "-2147483648", which the check after the sign then
            // admits.
            if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1) ok = false;
        }
        if (negative) value = -value;
        if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
            ok = false;
    }
    if (!ok) throw EConvertError("'" + Text + "' ist kein gültiger Integerwert");
    return static_cast<int>(value);
}

}  // namespace kv
