#include "imaging/text_conv.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(TextConv, Utf8AndUtf16RoundTrip) {
    // One, two, three and four bytes of UTF-8; the last is a surrogate pair in UTF-16.
    const struct {
        const char* utf8;
        std::u16string utf16;
    } kCases[] = {
        {"Bild 1.jpg", u"Bild 1.jpg"},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         u"Gr\u00F6\u00DFe"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
        {"\xF0\x9F\x93\xB7 Foto", u"\U0001F4F7 Foto"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
    // A lone surrogate (possible in a Windows file name) has no UTF-8 form.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t{0xD800}, u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xDC00}}), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kv
