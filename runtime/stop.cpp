#include "runtime/stop.h"

#include "runtime/console.h"

namespace runtime::stop {

using namespace platform;

namespace {

[[gnu::noinit]] ShortText ScratchPath;  // set before it is read: not cleared at start-up
FileHandle ScratchHandle = NoFile;
bool HaveScratchFile = false;

// The stop message, its digits filled in by FormatStopMessage.
char StopMessage[] = "Runtime error 000 at 0000:0000.\r\n";

// The stop message for `code` at `where`: every digit is written.
void FormatStopMessage(uint16_t code, CheckLocation where) {
    // Codes never exceed 255, but three digits are always written.
    for (int at = 16; at >= 14; --at) {
        StopMessage[at] = static_cast<char>('0' + code % 10);
        code /= 10;
    }
    // The location's digits from the last: the check's two, then the module's.
    static const uint8_t HexDigitsAt[] = {29, 28, 24, 23};
    for (uint8_t at : HexDigitsAt) {
        StopMessage[at] = "0123456789ABCDEF"[where & 0xF];
        where >>= 4;
    }
}

}  // namespace

uint16_t RemoveScratchFile() {
    if (!HaveScratchFile) return 0;
    HaveScratchFile = false;
    SetFileToRemoveOnKill(nullptr);
    // A close that fails has given the handle up all the same; the delete
    // tells whether the file is gone.
    if (ScratchHandle != NoFile) CloseFile(ScratchHandle);
    return DeleteFile(ScratchPath);
}

void SetScratchFile(const ShortText& path, FileHandle openHandle) {
    ScratchPath = path;
    ScratchHandle = openHandle;
    HaveScratchFile = true;
    SetFileToRemoveOnKill(&ScratchPath);
}

void ForgetScratchFile() {
    HaveScratchFile = false;
    SetFileToRemoveOnKill(nullptr);
}

void Check(uint16_t code, CheckLocation where) {
    if (code != 0) Stop(code, where);
}

void Stop(uint16_t code, CheckLocation where) {
    if (code == stop_code::UserBreak) EndAfterBreak();
    // Where the report ends, whatever stopped it: DOS writes the message
    // there when standard output is the screen.
    console::ShowCursor();
    // Already ending: a failure here changes nothing about how the run ends.
    RemoveScratchFile();
    FormatStopMessage(code, where);
    WriteStandardOutput(StopMessage, sizeof StopMessage - 1);
    EndProcess(static_cast<uint8_t>(code));
}

void EndRun() {
    if (console::CloseOutput() != 0) EndAfterBreak();
    EndProcess(0);
}

void EndAfterBreak() {
    RemoveScratchFile();
    EndProcess(stop_code::UserBreak);
}

}  // namespace runtime::stop
