#include "app/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kv {
namespace {

// Pairs in the order a file manager lists them; each is checked both ways round.
TEST(NameOrder, PairsInFileManagerOrder) {
    const struct {
        const char* first;
        const char* second;
    } cases[] = {
        {"Bild 2.jpg", "Bild 10.jpg"},  // numbers by value
        {"img9.png", "img10.png"},      // numbers inside a word
        {"a.jpg", "ä.jpg"},             // the plain letter before its umlaut ...
        {"ä.jpg", "b.jpg"},             // ... and the umlaut before the next letter
        {"Äpfel.jpg", "Birne.jpg"},     // not after "Z" as its bytes would sort
        {"Ölbild.jpg", "Zebra.jpg"},    // "Ö" among the o's, not after "Z"
        {"Muller.jpg", "Müller.jpg"},
        {"Müller.jpg", "Mullerin.jpg"},  // the accent counts only between otherwise equal names
        {"Strasse.jpg", "Straße.jpg"},   // "ß" as "ss"
        {"apfel.jpg", "Apfel.jpg"},      // case only decides between otherwise equal names
        {"Apfel.jpg", "birne.jpg"},
        {"foto 1.jpg", "foto-1.jpg"},  // blank before punctuation
        {"foto-1.jpg", "foto1.jpg"},   // punctuation before digits
        {"foto1.jpg", "fotoa.jpg"},    // digits before letters
        {"x2.jpg", "x02.jpg"},         // leading zeros only as a tie-break
        {"x02.jpg", "x3.jpg"},
        {"x.jpg", "x.jpg.bak"},  // a prefix first
        {"é.jpg", "f.jpg"},
        {"zz.jpg", "\xCE\xB1.jpg"},  // other scripts after the Latin letters
        {"a.jpg", "\xFF.jpg"},       // a broken UTF-8 byte after the letters, no crash
        {"99999999999999999999999.jpg", "100000000000000000000000.jpg"},  // beyond 64 bits
    };
    for (const auto& c : cases) {
        EXPECT_LT(CompareNames(c.first, c.second), 0) << c.first << " < " << c.second;
        EXPECT_GT(CompareNames(c.second, c.first), 0) << c.second << " > " << c.first;
    }
    EXPECT_EQ(CompareNames("Bild 2.jpg", "Bild 2.jpg"), 0);
}

TEST(NameOrder, SortIsTotalAndIndependentOfTheInputOrder) {
    const std::vector<std::string> expected = {
        "apfel.png",  "Apfel.png",   "äpfel.png",    "Äpfel.png",    "Bild 1.jpg",
        "Bild 2.jpg", "Bild 10.jpg", "bild 10a.jpg", "Bild 10b.jpg", "Birne.png",
        "Öl.png",     "Straße.png",  "Strassen.png", "Zebra.png"};
    // "Straße" and "Strasse..." meet at the first level: "straße" is "strasse", before "strassen".
    std::vector<std::string> names = expected;
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(names.begin(), names.end(), random);
        SortNames(names);
        EXPECT_EQ(names, expected);
    }
}

}  // namespace
}  // namespace kv
