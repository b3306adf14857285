/*
 * Turns batch rows and totals into JSON Lines by plain string concatenation. Each object opens
 * with its "type" key and Field prepends a comma to every further key, so the keys follow in a
 * fixed order; JsonString guards every text value, while Fixed and Count turn numbers into JSON
 * numbers or null.
 */
#include "report_json.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace kv {

namespace {

/// The length of the valid UTF-8 sequence at Text[At], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    // ASCII bytes are one-byte sequences; bytes 0x80 to 0xC1 (stray continuation bytes and the
    // leads of overlong two-byte forms) and 0xF5 and above reach the final else and give 0.
    if (b < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid: at the last byte of the text, a lead
    // byte E2 gives 0.
    if (text.size() - at < n) return 0;
    // Only the second byte has a lead-dependent range: E0 9F 80 (overlong) and ED A0 80 (a
    // surrogate) fail here, while E0 A0 80 passes with length 3.
    if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return n;
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    // Fixed notation with exactly the given decimals and always a point, whatever the locale; a
    // result that does not fit the buffer gives null.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "null";
    return std::string(buffer, end);
}

// The leading comma lets every key after "type" be appended in turn.
std::string Field(const char* key, const std::string& json) {
    return std::string(",\"") + key + "\":" + json;
}

std::string Count(std::int64_t value) { return value < 0 ? "null" : std::to_string(value); }

const char* StatusName(TRowStatus status) {
    switch (status) {
        case TRowStatus::Written:
            return "written";
        case TRowStatus::Exists:
            return "exists";
        case TRowStatus::Skipped:
            return "skipped";
        case TRowStatus::Failed:
            return "failed";
    }
    // Reached only for a value outside the four enumerators.
    return "failed";
}

}  // namespace

std::string JsonString(std::string_view Text) {
    std::string out = "\"";
    // Reserves the minimum, the two quotes and each byte copied once; escapes and replacements
    // grow it further.
    out.reserve(Text.size() + 2);
    std::size_t i = 0;
    while (i < Text.size()) {
        const auto c = static_cast<unsigned char>(Text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20) {
            switch (c) {
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default: {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                }
            }
            ++i;
            continue;
        }
        const std::size_t n = Utf8Length(Text, i);
        // An invalid byte is replaced on its own and the scan resumes at the next byte: E2 82 at
        // the end of the text gives two replacement characters, as 82 then starts no sequence.
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the byte that starts no valid sequence
            ++i;
            continue;
        }
        out.append(Text.substr(i, n));
        i += n;
    }
    out += '"';
    return out;
}

std::string JsonRow(const TBatchRow& Row) {
    const bool written = Row.Status == TRowStatus::Written;
    std::string s = "{\"type\":\"file\"";
    s += Field("input", JsonString(Row.Source));
    s += Field("output", Row.Output.empty() ? "null" : JsonString(Row.Output));
    s += Field("status", JsonString(StatusName(Row.Status)));
    // A written row has null as its reason; every other row has null as its reduction below.
    s += Field("reason", written ? "null" : JsonString(Row.EnglishReason));
    s += Field("original_bytes", Count(Row.OriginalBytes));
    s += Field("optimized_bytes", Count(Row.OptimizedBytes));
    s += Field("reduction_percent", written ? Fixed(Row.ReductionPercent, 2) : "null");
    s += Field("score", Row.ScoreValue < 0 ? "null" : Fixed(Row.ScoreValue, 4));
    s += Field("quality", Row.QualityValue < 0 ? "null" : std::to_string(Row.QualityValue));
    s += Field("target_missed", Row.TargetMissed ? "true" : "false");
    s += Field("width", Row.Width > 0 ? std::to_string(Row.Width) : "null");
    s += "}\n";
    return s;
}

std::string JsonTotals(const TBatchSummary& Summary) {
    const TBatchTotals& t = Summary.Totals;
    std::string s = "{\"type\":\"totals\"";
    s += Field("written", std::to_string(Summary.Written));
    s += Field("skipped", std::to_string(Summary.Skipped));
    s += Field("failed", std::to_string(Summary.Failed));
    s += Field("aborted", Summary.End == TBatchEnd::Aborted ? "true" : "false");
    s += Field("original_bytes", std::to_string(t.OrigTotal));
    s += Field("optimized_bytes", std::to_string(t.OptTotal));
    s += Field("saved_bytes", std::to_string(t.OrigTotal - t.OptTotal));
    s += Field("reduction_percent", std::to_string(t.Reduction));
    // The score is the mean of the summed scores, null when no row had one; saved_bytes is
    // negative when the outputs grew.
    s += Field("score", t.ScoreCount > 0 ? Fixed(t.ScoreSum / t.ScoreCount, 4) : "null");
    s += "}\n";
    return s;
}

}  // namespace kv
