/*
 * Converts text between UTF-16 and two 8-bit encodings, Latin-1 and UTF-8. Each function walks its
 * input once, appending to an output reserved at the input's length, and no state is shared
 * between calls. Bad input never stops a conversion: a character Latin-1 lacks becomes "?", and a
 * malformed sequence becomes U+FFFD, so every input yields a result.
 */
#include "text_conv.h"

#include <cstdint>

namespace kv {

std::u16string Latin1ToUtf16(std::string_view Text) {
    std::u16string out;
    out.reserve(Text.size());
    // Going through unsigned char keeps a byte such as 0xE9 as U+00E9; a signed char would widen
    // to 0xFFE9.
    for (char c : Text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf16ToLatin1(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char16_t c = Text[i];
        // Code units below 0x100 are exactly the Latin-1 characters; a lone surrogate also falls
        // to the single "?" below.
        if (c < 0x100) {
            out.push_back(static_cast<char>(c));
        } else {
            // A surrogate pair is one character and becomes one "?".
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
                Text[i + 1] <= 0xDFFF)
                ++i;
            out.push_back('?');
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view Text) {
    std::u16string out;
    out.reserve(Text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t n = Text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        // Stays U+FFFD unless a valid sequence is decoded below.
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        std::uint32_t min = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            len = 0;  // a stray continuation byte or an invalid lead byte
        }
        // Example: E2 82 AC gives len 3 and cp 0x2; the loop makes 0x82, then 0x20AC, which passes
        // the checks as U+20AC.
        if (len > 1) {
            bool ok = i + len <= n;
            for (std::size_t k = 1; ok && k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // Rejects cut or broken sequences, overlong forms (C0 80 decodes to 0, below min
            // 0x80), values past U+10FFFF and encoded surrogates; len 1 then consumes only the
            // lead byte, so the bytes after it are scanned again on their own.
            if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                cp = 0xFFFD;
                len = 1;
            }
        }
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        // Code points beyond U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, giving D800 +
        // 0x3D = D83D and DC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
    std::string out;
    // One UTF-16 unit yields one to three bytes, and a pair four, so this reserve is only a lower
    // bound.
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        std::uint32_t cp = Text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Written as U+FFFD, which is three bytes: EF BF BD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Example: U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kv
