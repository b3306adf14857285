/*
 * Prepares names and messages for the wide Win32 calls. Win32FileName turns a UTF-8 name into
 * UTF-16 and, when it is long, into an absolute "\\?\" name through GetFullPathNameW;
 * Win32ErrorText fetches the system's text for an error code and returns it as UTF-8. Both rely on
 * the text_conv converters.
 */
#include "win32_names.h"

#include <windows.h>

#include "text_conv.h"

namespace kv {

namespace {

std::wstring Wide(const std::string& Utf8) {
    const std::u16string u16 = Utf8ToUtf16(Utf8);
    // wchar_t is 16 bits on Windows, so each UTF-16 unit copies over unchanged.
    return std::wstring(u16.begin(), u16.end());
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring Win32FileName(const std::string& FileName) {
    std::wstring name = Wide(FileName);
    if (name.size() < MAX_PATH - 12 || StartsWith(name, L"\\\\?\\") || StartsWith(name, L"\\\\.\\"))
        return name;
    // Asked with no buffer, it returns the needed size with the terminator included.
    DWORD size = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return name;
    std::wstring full(size, L'\0');
    size = ::GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    // On success the second call returns the length without the terminator, so a value at or above
    // the buffer size means the path did not fit; the name is then used as given.
    if (size == 0 || size >= full.size()) return name;
    full.resize(size);
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string Win32ErrorText(unsigned long Code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, Code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string u16;
    if (n > 0 && text != nullptr) u16.assign(text, text + n);
    // ALLOCATE_BUFFER makes FormatMessageW allocate the text, which must be released with
    // LocalFree.
    if (text != nullptr) ::LocalFree(text);
    while (!u16.empty() && (u16.back() == u'\r' || u16.back() == u'\n' || u16.back() == u' '))
        u16.pop_back();
    if (u16.empty()) return "Error " + std::to_string(Code);
    return Utf16ToUtf8(u16);
}

}  // namespace kv
