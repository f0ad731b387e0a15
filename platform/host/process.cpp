#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include "platform/host/files.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace platform {

namespace {

volatile sig_atomic_t BreakKeyPressed = 0;

void OnBreak(int) { BreakKeyPressed = 1; }

// Killed from outside: the scratch file goes and the terminal gets its modes
// back, then the signal ends the process as it would have. A terminal
// stopped with Ctrl-S must not hold the end up.
void OnTermination(int signal) {
    host::RemoveFileOnKill();
    host::StopWaitingForTerminal();
    host::RestoreTerminal();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

StartFacts StartPlatform() {
    // A size limit or a closed output makes the call fail instead of killing
    // the run, so the stop rule still reports it.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // Run from a background job, the terminal calls go ahead instead of
    // stopping the program.
    signal(SIGTTOU, SIG_IGN);
    Handle(SIGINT, OnBreak);
    Handle(SIGTERM, OnTermination);
    Handle(SIGHUP, OnTermination);
    Handle(SIGQUIT, OnTermination);
    uint16_t width, height;
    host::OpenTerminal(width, height);
    return {width, height, 0x07};  // a terminal shows no attribute under its cursor
}

bool TakeBreakKey() {
    if (!BreakKeyPressed) return false;
    BreakKeyPressed = 0;
    return true;
}

uint16_t ProgramPath(ShortText& path) {
    char link[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", link, sizeof link);
    path.length = 0;
    if (length <= 0) return 0;
    if (length > ShortText::MaxLength) return stop_code::PathNotFound;
    for (ssize_t i = 0; i < length; ++i) path.chars[i] = link[i];
    path.length = static_cast<uint8_t>(length);
    return 0;
}

void WriteStandardOutput(const char* bytes, uint16_t count) {
    host::FlushScreen();
    host::RestoreTerminal();
    uint16_t sent = 0;
    while (sent < count) {
        ssize_t n = write(STDOUT_FILENO, bytes + sent, count - sent);
        if (n <= 0) break;  // nowhere left to report to
        sent = static_cast<uint16_t>(sent + n);
    }
}

void EndProcess(uint8_t status) {
    host::FlushScreen();
    host::RestoreTerminal();
    _exit(status);
}

}  // namespace platform
