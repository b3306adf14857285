#include "name_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace kv {

namespace {

// The classes of characters, in the order names sort by them; a class takes the top byte of a
// primary weight.
constexpr std::uint32_t kBlank = 1u << 24;
constexpr std::uint32_t kPunctuation = 2u << 24;
constexpr std::uint32_t kNumber = 3u << 24;
constexpr std::uint32_t kLetter = 4u << 24;
constexpr std::uint32_t kOther = 5u << 24;
constexpr std::uint32_t kInvalid = 6u << 24;

/// One sorting element: a character, or a run of digits.
struct TElement {
    std::uint32_t Primary = 0;
    std::uint32_t Accent = 0;  ///< 0 for a plain letter, else the small letter's code point
    std::uint8_t Upper = 0;    ///< 1 for a capital letter
    std::uint32_t Zeros = 0;   ///< leading zeros of a number
    std::string_view Digits;   ///< a number's digits without its leading zeros
};

using TKey = std::vector<TElement>;

/// The next code point of Text from At, or -1 for a byte that starts no valid sequence; At moves
/// past what was read.
std::int32_t NextCodePoint(std::string_view Text, std::size_t& At) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
    const unsigned char lead = byte(At);
    if (lead < 0x80) {
        ++At;
        return lead;
    }
    int length = 0;
    std::int32_t cp = 0;
    std::int32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        least = 0x10000;
    }
    if (length == 0 || At + static_cast<std::size_t>(length) > Text.size()) {
        ++At;
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char c = byte(At + static_cast<std::size_t>(i));
        if ((c & 0xC0) != 0x80) {
            ++At;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++At;
        return -1;
    }
    At += static_cast<std::size_t>(length);
    return cp;
}

/// The base letters of the Latin-1 letters U+00C0..U+00FF ('\0': no letter); two letters for
/// the ligatures and for "ß".
constexpr const char* kLatin1Base[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};

/// The base letters of Latin Extended-A, U+0100..U+017F, by ranges.
struct TRange {
    std::int32_t First, Last;
    const char* Base;
};
constexpr TRange kLatinExtendedA[] = {
    {0x100, 0x105, "a"}, {0x106, 0x10D, "c"},  {0x10E, 0x111, "d"}, {0x112, 0x11B, "e"},
    {0x11C, 0x123, "g"}, {0x124, 0x127, "h"},  {0x128, 0x131, "i"}, {0x132, 0x133, "ij"},
    {0x134, 0x135, "j"}, {0x136, 0x138, "k"},  {0x139, 0x142, "l"}, {0x143, 0x14B, "n"},
    {0x14C, 0x151, "o"}, {0x152, 0x153, "oe"}, {0x154, 0x159, "r"}, {0x15A, 0x161, "s"},
    {0x162, 0x167, "t"}, {0x168, 0x173, "u"},  {0x174, 0x175, "w"}, {0x176, 0x178, "y"},
    {0x179, 0x17E, "z"}, {0x17F, 0x17F, "s"}};

/// Capital letters of Latin Extended-A: the even code points, but the odd ones in two ranges.
bool ExtendedAUpper(std::int32_t Cp) {
    if (Cp == 0x178) return true;
    if (Cp == 0x138 || Cp == 0x149 || Cp == 0x17F) return false;
    const bool oddUpper = (Cp >= 0x139 && Cp <= 0x148) || (Cp >= 0x179 && Cp <= 0x17E);
    return ((Cp & 1) != 0) == oddUpper;
}

void AddLetters(TKey& Key, const char* Base, std::uint32_t Accent, bool Upper) {
    for (const char* p = Base; *p != '\0'; ++p) {
        TElement e;
        e.Primary = kLetter + static_cast<unsigned char>(*p);
        e.Accent = Accent;
        e.Upper = Upper ? 1 : 0;
        Key.push_back(e);
    }
}

TKey KeyOf(std::string_view Name) {
    TKey key;
    std::size_t at = 0;
    while (at < Name.size()) {
        const char c = Name[at];
        if (c >= '0' && c <= '9') {
            std::size_t end = at;
            while (end < Name.size() && Name[end] >= '0' && Name[end] <= '9') ++end;
            std::size_t first = at;
            while (first + 1 < end && Name[first] == '0') ++first;
            TElement e;
            e.Primary = kNumber;
            e.Zeros = static_cast<std::uint32_t>(first - at);
            e.Digits = Name.substr(first, end - first);
            key.push_back(e);
            at = end;
            continue;
        }
        const std::int32_t cp = NextCodePoint(Name, at);
        TElement e;
        if (cp < 0) {
            e.Primary = kInvalid + static_cast<unsigned char>(Name[at - 1]);
        } else if (cp >= 'a' && cp <= 'z') {
            e.Primary = kLetter + static_cast<std::uint32_t>(cp);
        } else if (cp >= 'A' && cp <= 'Z') {
            e.Primary = kLetter + static_cast<std::uint32_t>(cp - 'A' + 'a');
            e.Upper = 1;
        } else if (cp == ' ' || cp == '\t' || cp == 0xA0) {
            e.Primary = kBlank + static_cast<std::uint32_t>(cp);
        } else if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) {
            e.Primary = kPunctuation + static_cast<std::uint32_t>(cp);
        } else if (cp < 0x100) {
            const bool upper = cp < 0xE0 && cp != 0xDF;
            AddLetters(key, kLatin1Base[cp - 0xC0],
                       static_cast<std::uint32_t>(upper ? cp + 0x20 : cp), upper);
            continue;
        } else if (cp < 0x180) {
            for (const TRange& r : kLatinExtendedA)
                if (cp >= r.First && cp <= r.Last) {
                    const bool upper = ExtendedAUpper(cp);
                    AddLetters(key, r.Base, static_cast<std::uint32_t>(upper ? cp + 1 : cp), upper);
                    break;
                }
            continue;
        } else {
            e.Primary = kOther + static_cast<std::uint32_t>(cp);
        }
        key.push_back(e);
    }
    return key;
}

int Sign(long long V) { return V < 0 ? -1 : V > 0 ? 1 : 0; }

int ComparePrimary(const TElement& A, const TElement& B) {
    if (A.Primary != B.Primary) return A.Primary < B.Primary ? -1 : 1;
    if (A.Primary != kNumber) return 0;
    // Numbers by value: the longer run of significant digits is the larger number.
    if (A.Digits.size() != B.Digits.size()) return A.Digits.size() < B.Digits.size() ? -1 : 1;
    return Sign(A.Digits.compare(B.Digits));
}

int CompareKeys(const TKey& A, const TKey& B, std::string_view NameA, std::string_view NameB) {
    const std::size_t n = std::min(A.size(), B.size());
    for (std::size_t i = 0; i < n; ++i)
        if (const int c = ComparePrimary(A[i], B[i])) return c;
    if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
    // Equal at the first level: accents, then case, then leading zeros decide, from the left.
    for (std::size_t i = 0; i < n; ++i)
        if (A[i].Accent != B[i].Accent) return A[i].Accent < B[i].Accent ? -1 : 1;
    for (std::size_t i = 0; i < n; ++i)
        if (A[i].Upper != B[i].Upper) return A[i].Upper < B[i].Upper ? -1 : 1;
    for (std::size_t i = 0; i < n; ++i)
        if (A[i].Zeros != B[i].Zeros) return A[i].Zeros < B[i].Zeros ? -1 : 1;
    return Sign(NameA.compare(NameB));
}

}  // namespace

int CompareNames(std::string_view A, std::string_view B) {
    return CompareKeys(KeyOf(A), KeyOf(B), A, B);
}

void SortNames(std::vector<std::string>& Names) {
    std::vector<TKey> keys;
    keys.reserve(Names.size());
    for (const std::string& name : Names) keys.push_back(KeyOf(name));
    std::vector<std::size_t> order(Names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return CompareKeys(keys[a], keys[b], Names[a], Names[b]) < 0;
    });
    std::vector<std::string> sorted;
    sorted.reserve(Names.size());
    for (const std::size_t i : order) sorted.push_back(std::move(Names[i]));
    Names = std::move(sorted);
}

}  // namespace kv
