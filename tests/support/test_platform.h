// What the tests need from the system they run on, in one file per system: the system's own text
// for a failed open, and the external programs that check our output (djpeg, pngcheck, exiftool),
// which are Linux programs.
#pragma once

#include <cstdint>
#include <string>

namespace kv::test {

/// The system's own text for the failure to open Name (UTF-8) for reading, found without the
/// program's code: open() and strerror on POSIX, CreateFileW and FormatMessageW on Windows.
/// "" when the file opens.
std::string SystemOpenErrorText(const std::string& Name);

/// Why a test cannot run the external program, or "" when it can: it is not installed, or (in the
/// Windows build) it is a Linux program, which a Windows process cannot start.
std::string ToolUnavailable(const std::string& Name);
inline bool HaveTool(const std::string& Name) { return ToolUnavailable(Name).empty(); }
/// HaveTool; the first time a program is missing, a line on the output says that the checks with
/// it are left out.
bool HaveToolOrSay(const std::string& Name);

/// The most memory the process has had in use so far, in KiB (its peak resident set, on Windows
/// its peak working set).
std::int64_t PeakMemoryKiB();

/// Makes a FIFO (named pipe) of that name in the file system: true when made, false on Windows,
/// which has none; any other failure throws std::runtime_error.
bool MakeFifo(const std::string& Name);

/// Runs a shell command; returns its exit status, with stdout and stderr together in *Output.
/// -1 where no command can be run.
int RunCommand(const std::string& Command, std::string* Output = nullptr);
/// RunCommand with the command's standard output alone in *Output; what it writes to stderr goes
/// to the test's own.
int RunCommandStdout(const std::string& Command, std::string* Output = nullptr);

}  // namespace kv::test
