// Conversions between the program's UTF-16 text and 8-bit text: Latin-1 (PNG text chunks) and
// UTF-8 (file names, iTXt chunks).
#pragma once

#include <string>
#include <string_view>

namespace kv {

/// Latin-1 (the 8-bit text of tEXt and zTXt chunks and of every keyword) to UTF-16.
std::u16string Latin1ToUtf16(std::string_view Text);
/// UTF-16 to Latin-1; characters outside Latin-1 become "?".
std::string Utf16ToLatin1(std::u16string_view Text);
/// UTF-8 (iTXt text, file names) to UTF-16; malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view Text);
/// UTF-16 (Windows file names and system texts) to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);

}  // namespace kv
