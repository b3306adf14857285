// kalvisto-cli's system part on Windows: the console's control handler, the UTF-16 command line.
#include <windows.h>
// After windows.h, which they need.
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "cli_system.h"
#include "imaging/text_conv.h"

namespace kv::cli {

namespace {

std::atomic<bool>* gAbort = nullptr;
std::atomic<bool> gStopRequested{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD Event) {
    switch (Event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The second request: the default handler ends the program at once.
            if (gStopRequested.exchange(true)) return FALSE;
            if (gAbort != nullptr) *gAbort = true;
            return TRUE;
        case CTRL_CLOSE_EVENT:
            // The system ends the program when the handler returns (or after five seconds):
            // the time until then is for the run to remove what it has half written.
            gStopRequested = true;
            if (gAbort != nullptr) *gAbort = true;
            ::Sleep(4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        const std::wstring w(wide[i]);
        args.push_back(Utf16ToUtf8(std::u16string(w.begin(), w.end())));
    }
    ::LocalFree(wide);
    return args;
}

void PrepareConsole() {
    // Our texts are UTF-8; a console shows them as such with this code page. Redirected output
    // gets the UTF-8 bytes as they are.
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress line is cleared with an escape sequence, which a console only understands with
    // virtual terminal processing (Windows 10 and later).
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode))
        ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool ErrorOutputIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

void CatchStopRequests(std::atomic<bool>& Abort) {
    gAbort = &Abort;
    // A program started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP) keeps ignoring it: the
    // handler is called for Ctrl+Break and closing only, as the system decides.
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() { return gStopRequested; }

void EndAsStopped() {
    // What a console program ended by Ctrl+C returns.
    std::fflush(nullptr);
    ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace kv::cli
