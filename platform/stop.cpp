#include "platform/stop.h"

#include "platform/console.h"

namespace platform {

namespace {

ShortText ScratchPath;
FileHandle ScratchHandle = NoFile;
bool HaveScratchFile = false;

void RemoveScratchFile() {
    if (!HaveScratchFile) return;
    HaveScratchFile = false;
    // Already ending: a failure here changes nothing about how the run ends.
    if (ScratchHandle != NoFile) CloseFile(ScratchHandle);
    DeleteFile(ScratchPath);
}

char HexDigit(unsigned value) { return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10); }

void PutHex(char* at, uint16_t value) {
    for (int i = 3; i >= 0; --i) {
        at[i] = HexDigit(value & 0xF);
        value >>= 4;
    }
}

}  // namespace

void SetScratchFile(const ShortText& path, FileHandle openHandle) {
    ScratchPath = path;
    ScratchHandle = openHandle;
    HaveScratchFile = true;
}

void ForgetScratchFile() { HaveScratchFile = false; }

void FormatStopMessage(uint16_t code, CheckLocation where, char (&message)[StopMessageLength]) {
    const char prefix[] = "Runtime error ";
    int at = 0;
    for (const char* p = prefix; *p != 0; ++p) message[at++] = *p;
    // Codes never exceed 255, but three digits are always written.
    message[at++] = static_cast<char>('0' + code / 100 % 10);
    message[at++] = static_cast<char>('0' + code / 10 % 10);
    message[at++] = static_cast<char>('0' + code % 10);
    const char middle[] = " at ";
    for (const char* p = middle; *p != 0; ++p) message[at++] = *p;
    PutHex(message + at, where.module);
    at += 4;
    message[at++] = ':';
    PutHex(message + at, where.check);
    at += 4;
    message[at++] = '.';
    message[at++] = '\r';
    message[at] = '\n';
}

void Stop(uint16_t code, CheckLocation where) {
    RemoveScratchFile();
    char message[StopMessageLength];
    FormatStopMessage(code, where, message);
    WriteStandardOutput(message, sizeof message);
    EndProcess(static_cast<uint8_t>(code));
}

void EndRun() {
    console::CloseOutput();
    EndProcess(0);
}

void EndAfterBreak() {
    RemoveScratchFile();
    EndProcess(255);
}

}  // namespace platform
