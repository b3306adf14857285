/*
 * The POSIX side of the test platform layer. Files are opened with open(), tools are looked up
 * through the shell's command -v, peak memory comes from getrusage, and commands run through
 * popen. RunCommand and RunCommandStdout share one reader and differ only in whether stderr joins
 * the pipe.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include "test_platform.h"

namespace kv::test {

std::string SystemOpenErrorText(const std::string& Name) {
    const int fd = ::open(Name.c_str(), O_RDONLY);
    // strerror(errno) is taken at once, before another call can change errno.
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "";
}

std::string ToolUnavailable(const std::string& Name) {
    // command -v exits with 0 only when the shell finds the name; its output is thrown away.
    if (std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0) return "";
    return Name + " is not installed";
}

bool HaveToolOrSay(const std::string& Name) {
    const std::string why = ToolUnavailable(Name);
    if (why.empty()) return true;
    // Static and locked, so tests on several threads print each missing name once.
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(Name).second) std::printf("%s: the checks with it are left out\n", why.c_str());
    return false;
}

std::int64_t PeakMemoryKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is already in KiB, so it is returned as it stands.
    return usage.ru_maxrss;
}

bool MakeFifo(const std::string& Name) {
    // Fails, for example, when Name already exists.
    if (::mkfifo(Name.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + Name + ": " + std::strerror(errno));
    return true;
}

namespace {

int RunPiped(const std::string& Command, std::string* Output) {
    FILE* pipe = ::popen(Command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads to end of file before pclose, which waits for the child.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        text.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (Output != nullptr) *Output = text;
    // A command ending by a signal gives -1, and "exit 3" gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunCommand(const std::string& Command, std::string* Output) {
    // The shell's 2>&1 sends stderr into the same pipe.
    return RunPiped(Command + " 2>&1", Output);
}

int RunCommandStdout(const std::string& Command, std::string* Output) {
    return RunPiped(Command, Output);
}

}  // namespace kv::test
