/*
 * Tests formatting of sizes, numbers and percentages under a given decimal and grouping separator,
 * and integer parsing that throws EConvertError with a German message. FormatKB divides bytes by
 * 1024 and groups thousands. SizeChangeText turns a signed reduction into an unsigned percentage
 * marked "kleiner" or "größer".
 */
#include "app/number_text.h"

#include <gtest/gtest.h>

#include <string>

#include "imaging/errors.h"

namespace kv {
namespace {

// The first field is the decimal separator and the second the grouping separator, as the swapped
// format below shows.
const TNumberFormat kGerman{",", "."};

TEST(FormatKB, GermanNumberFormatWithTwoDecimals) {
    EXPECT_EQ(FormatKB(1234567, kGerman), "1.205,63 KB");
    EXPECT_EQ(FormatKB(0, kGerman), "0,00 KB");
    EXPECT_EQ(FormatKB(512, kGerman), "0,50 KB");
    EXPECT_EQ(FormatKB(1024 * 1000, kGerman), "1.000,00 KB");
    // 5 << 32 is 21474836480 bytes, past 32 bits, and divided by 1024 it is exactly 20971520 KB.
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
    // A negative value that rounds to zero prints without a minus sign.
    EXPECT_EQ(FormatFloat(-0.001, 2, false, kGerman), "0,00");
    EXPECT_EQ(FormatFloat(0.004, 2, false, kGerman), "0,00");
    EXPECT_EQ(FormatFloat(0.005, 2, false, kGerman), "0,01");
    EXPECT_EQ(FormatFloat(1e-7, 2, false, kGerman), "0,00");
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(RoundHalfEven(42.5), 42);
    EXPECT_EQ(RoundHalfEven(43.5), 44);
    // -12.5 lies halfway between -12 and -13 and goes to the even -12, unlike the away-from-zero
    // rounding of FormatKB.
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
    // Leading blanks pass, but trailing blanks, fractions, bare signs, a bare "$" and too large
    // values throw.
    for (const char* bad : {"", " ", "12a", "1024 ", "3.5", "99999999999", "-", "$"}) {
        try {
            StrToInt(bad);
            FAIL() << "accepted '" << bad << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(bad) + "' ist kein gültiger Integerwert");
        }
    }
}

TEST(NumberText, SizeChangeSaysSmallerOrLargerNeverANegativeSmaller) {
    const TNumberFormat german{",", "."};
    const struct {
        double reduction;
        int decimals;
        const char* text;
    } cases[] = {
        {35.6, 2, "35,60 % kleiner"},    {-38.614, 2, "38,61 % größer"}, {0.0, 2, "0,00 % kleiner"},
        {-0.001, 2, "0,00 % kleiner"},  // too small to show: no change
        {-1234.5, 1, "1234,5 % größer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeChangeText(c.reduction, c.decimals, german), c.text) << c.reduction;
    // This overload takes no format and prints no decimals.
    EXPECT_EQ(SizeChangeText(std::int64_t{36}), "36 % kleiner");
    EXPECT_EQ(SizeChangeText(std::int64_t{-39}), "39 % größer");
    EXPECT_EQ(SizeChangeText(std::int64_t{0}), "0 % kleiner");
}

}  // namespace
}  // namespace kv
