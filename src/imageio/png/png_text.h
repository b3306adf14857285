// Conversions between the program's UTF-16 text and the 8-bit text of PNG chunks and file names.
#pragma once

#include <string>
#include <string_view>

namespace kv::png_textconv {

/// Latin-1 (the 8-bit text of tEXt and zTXt chunks and of every keyword) to UTF-16.
std::u16string FromLatin1(std::string_view Text);
/// UTF-16 to Latin-1; characters outside Latin-1 become "?".
std::string ToLatin1(std::u16string_view Text);
/// UTF-8 (iTXt text, file names) to UTF-16; malformed sequences become U+FFFD.
std::u16string FromUtf8(std::string_view Text);

}  // namespace kv::png_textconv
