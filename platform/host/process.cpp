// The host process: its signals, its own path (and so where the logos lie),
// standard output and its end.
#include <asm/signal.h>

#include "platform/host/files.h"
#include "platform/host/system.h"
#include "platform/host/terminal.h"
#include "platform/logo_files.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace platform {

namespace {

namespace system = host::system;

volatile int BreakKeyPressed = 0;

void OnBreak(int) { BreakKeyPressed = 1; }

// Killed from outside: the scratch file goes and the terminal gets its modes
// back, then the signal ends the process as it would have. A terminal
// stopped with Ctrl-S must not hold the end up.
void OnTermination(int signal) {
    host::RemoveFileOnKill();
    host::StopWaitingForTerminal();
    host::RestoreTerminal();
    system::DefaultSignal(signal);
    system::RaiseSignal(signal);  // delivered as the handler returns
}

// Whether any of the three logos lies in `folder` (a path ending in '/',
// `length` long).
bool HoldsLogos(const char* folder, int length) {
    char name[ShortText::MaxLength + 16];
    for (int i = 0; i < length; ++i) name[i] = folder[i];
    for (const char* logo : logo_files::Names) {
        int at = length;
        for (const char* p = logo; *p != 0; ++p) name[at++] = *p;
        name[at] = 0;
        if (system::Exists(name) == 0) return true;
    }
    return false;
}

// An installed program (PREFIX/bin/vlogo) has its logos in
// PREFIX/share/vlogo: the path it goes by is then PREFIX/share/vlogo/vlogo,
// whose folder the run takes the logos from.
void UseInstalledLogoFolder(ShortText& path) {
    int slash = path.length;
    while (slash > 0 && path.chars[slash - 1] != '/') --slash;
    constexpr char Bin[] = "/bin/";
    constexpr int BinLength = sizeof Bin - 1;
    if (slash < BinLength) return;
    for (int i = 0; i < BinLength; ++i)
        if (path.chars[slash - BinLength + i] != Bin[i]) return;
    if (HoldsLogos(path.chars, slash)) return;
    constexpr char Share[] = "/share/vlogo/";
    constexpr int ShareLength = sizeof Share - 1;
    int prefix = slash - BinLength, nameLength = path.length - slash;
    if (prefix + ShareLength + nameLength > ShortText::MaxLength) return;
    for (int i = nameLength - 1; i >= 0; --i) path.chars[prefix + ShareLength + i] = path.chars[slash + i];
    for (int i = 0; i < ShareLength; ++i) path.chars[prefix + i] = Share[i];
    path.length = static_cast<uint8_t>(prefix + ShareLength + nameLength);
}

}  // namespace

StartFacts StartPlatform() {
    // A size limit or a closed output makes the call fail instead of killing
    // the run, so the stop rule still reports it.
    system::IgnoreSignal(SIGXFSZ);
    system::IgnoreSignal(SIGPIPE);
    // Run from a background job, the terminal calls go ahead instead of
    // stopping the program.
    system::IgnoreSignal(SIGTTOU);
    system::HandleSignal(SIGINT, OnBreak);
    system::HandleSignal(SIGTERM, OnTermination);
    system::HandleSignal(SIGHUP, OnTermination);
    system::HandleSignal(SIGQUIT, OnTermination);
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
    // One character more than a text holds tells a path too long to hold.
    char link[ShortText::MaxLength + 1];
    long length = system::ReadLink("/proc/self/exe", link, sizeof link);
    path.length = 0;
    if (length <= 0) return 0;
    if (length > ShortText::MaxLength) return stop_code::PathNotFound;
    for (long i = 0; i < length; ++i) path.chars[i] = link[i];
    path.length = static_cast<uint8_t>(length);
    UseInstalledLogoFolder(path);
    return 0;
}

void CommandTail(ShortText& tail) {
    tail.length = 0;
    for (int i = 0; i < system::ArgumentCount(); ++i) {
        if (i > 0 && tail.length < 127) tail.chars[tail.length++] = ' ';
        for (const char* p = system::Argument(i); *p != 0 && tail.length < 127; ++p) tail.chars[tail.length++] = *p;
    }
}

void WriteStandardOutput(const char* bytes, uint16_t count) {
    host::FinishScreen();
    host::RestoreTerminal();
    uint16_t sent = 0;
    while (sent < count) {
        long n = system::Write(1, bytes + sent, count - sent);
        if (n <= 0) break;  // nowhere left to report to
        sent = static_cast<uint16_t>(sent + n);
    }
}

void EndProcess(uint8_t status) {
    host::FinishScreen();
    host::RestoreTerminal();
    system::ExitProcess(status);
}

}  // namespace platform
