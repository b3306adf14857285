// What kalvisto-cli needs from the system it runs on, one file per system: its arguments in
// UTF-8, a console that shows UTF-8, and the stop requests (Ctrl+C and the like).
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace kv::cli {

/// The program's arguments (without its own name) in UTF-8: argv as it is on POSIX, the UTF-16
/// command line converted on Windows (argv there is in the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

/// Sets the console up for UTF-8 output (Windows; nothing to do on POSIX).
void PrepareConsole();

/// Whether the error output goes to a terminal (a console window), where a progress line may be
/// shown.
bool ErrorOutputIsTerminal();

/// From now on, a stop request (Ctrl+C; on POSIX also SIGTERM and SIGHUP, on Windows also
/// Ctrl+Break and closing the console) sets Abort; a second one ends the program at once. A request
/// that the program was started to ignore stays ignored.
void CatchStopRequests(std::atomic<bool>& Abort);

/// Whether a stop request came.
bool StopRequested();

/// Ends the program as the stop request would have ended it without the handler: through the same
/// signal on POSIX, with the status of an interrupted console program on Windows.
[[noreturn]] void EndAsStopped();

}  // namespace kv::cli
