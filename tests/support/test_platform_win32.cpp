/*
 * The Windows side of the test platform layer. Names go from UTF-8 to UTF-16 for the wide Win32
 * calls, and system message text comes back as UTF-8. Every external tool counts as unavailable,
 * no FIFO is made and no command runs, so tests leave those checks out. Peak memory comes from the
 * process memory counters.
 */
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "test_platform.h"

namespace kv::test {

namespace {

// The first call, with no buffer, returns the needed length in wide characters, and the second
// call fills that many. A length of 0 gives an empty string.
std::wstring Wide(const std::string& utf8) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // Because the input length is given, no terminating null is written or counted.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                          nullptr, nullptr);
    return utf8;
}

}  // namespace

std::string SystemOpenErrorText(const std::string& Name) {
    // The share flags keep another handle on the file from causing a sharing failure, so only the
    // file's own error is reported.
    const HANDLE h = ::CreateFileW(Wide(Name).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return "";
    }
    // Read straight after CreateFileW, before any other call can overwrite it.
    const DWORD code = ::GetLastError();
    wchar_t buffer[512];
    // Language 0 lets the system pick the language, and the buffer holds 512 wide characters.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, 512, nullptr);
    // Strips the trailing CR, LF and spaces from system messages, so "...specified.\r\n" ends at
    // the period.
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' '))
        --n;
    return Narrow(std::wstring(buffer, n));
}

std::string ToolUnavailable(const std::string& Name) {
    return Name + " is a Linux program, which this Windows test cannot start";
}

bool HaveToolOrSay(const std::string& Name) {
    // Every tool is unavailable here, so only the once-per-name report needs checking.
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(Name).second)
        std::printf("%s: the checks with it are left out\n", ToolUnavailable(Name).c_str());
    return false;
}

std::int64_t PeakMemoryKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    // Returns 0 when the counters cannot be read.
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    // Bytes to KiB, rounded down: 1536 bytes gives 1.
    return static_cast<std::int64_t>(counters.PeakWorkingSetSize / 1024);
}

bool MakeFifo(const std::string&) { return false; }

int RunCommand(const std::string&, std::string* Output) {
    // Cleared so that callers never read text from an earlier call.
    if (Output != nullptr) Output->clear();
    return -1;
}

int RunCommandStdout(const std::string& Command, std::string* Output) {
    return RunCommand(Command, Output);
}

}  // namespace kv::test
