// kalvisto-cli's system part on POSIX: signals.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "cli_system.h"

namespace kv::cli {

namespace {

// Ctrl+C, a hang-up or a termination request: the run stops at the next file, removes what it
// has only half written, and the program then ends through the same signal.
std::atomic<bool>* gAbort = nullptr;
volatile sig_atomic_t gSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free);  // safe to set in a signal handler

extern "C" void OnStopSignal(int Signal) {
    gSignal = Signal;
    if (gAbort != nullptr) *gAbort = true;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {}

bool ErrorOutputIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void CatchStopRequests(std::atomic<bool>& Abort) {
    gAbort = &Abort;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // the second one ends the program at once
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        // A signal ignored from the start (a background job's Ctrl+C, nohup) stays ignored.
        if (before.sa_handler != SIG_IGN) ::sigaction(signal, &action, nullptr);
    }
}

bool StopRequested() { return gSignal != 0; }

void EndAsStopped() {
    // The caller learns of the signal as if it had ended the program right away.
    const int signal = gSignal;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace kv::cli
