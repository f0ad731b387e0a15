#include "runtime/stop.h"

#include "runtime/console.h"

namespace runtime::stop {

using namespace platform;

namespace {

ShortText ScratchPath;
FileHandle ScratchHandle = NoFile;
bool HaveScratchFile = false;

void RemoveScratchFile() {
    if (!HaveScratchFile) return;
    HaveScratchFile = false;
    SetFileToRemoveOnKill(nullptr);
    // Already ending: a failure here changes nothing about how the run ends.
    if (ScratchHandle != NoFile) CloseFile(ScratchHandle);
    DeleteFile(ScratchPath);
}

void PutHex(char* at, uint16_t value) {
    for (int i = 3; i >= 0; --i) {
        at[i] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    }
}

constexpr int StopMessageLength = 33;

// The stop message for `code` at `where`, with its closing CR LF.
void FormatStopMessage(uint16_t code, CheckLocation where, char (&message)[StopMessageLength]) {
    static const char pattern[StopMessageLength + 1] = "Runtime error 000 at 0000:0000.\r\n";
    for (int i = 0; i < StopMessageLength; ++i) message[i] = pattern[i];
    // Codes never exceed 255, but three digits are always written.
    for (int at = 16; at >= 14; --at) {
        message[at] = static_cast<char>('0' + code % 10);
        code /= 10;
    }
    PutHex(message + 21, where.module);
    PutHex(message + 26, where.check);
}

}  // namespace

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
    RemoveScratchFile();
    char message[StopMessageLength];
    FormatStopMessage(code, where, message);
    WriteStandardOutput(message, sizeof message);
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
