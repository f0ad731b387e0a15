#include "installer/installer.h"

#include "platform/platform.h"
#include "platform/stop.h"

namespace installer {

namespace {

constexpr uint16_t CopyBufferSize = 32768;
uint8_t CopyBuffer[CopyBufferSize];

platform::FileHandle SourceFile = platform::NoFile;
platform::FileHandle TargetFile = platform::NoFile;

constexpr uint16_t ShortRead = 100;
constexpr uint16_t ShortWrite = 101;
constexpr uint16_t AccessDenied = 5;
constexpr uint16_t FileNotFound = 2;

using platform::CheckLocation;
using platform::module::Installer;
constexpr CheckLocation OpenSourceCheck = {Installer, 0x0001};
constexpr CheckLocation DestinationCheck = {Installer, 0x0002};
constexpr CheckLocation CreateScratchCheck = {Installer, 0x0003};
constexpr CheckLocation ReadCheck = {Installer, 0x0004};
constexpr CheckLocation WriteCheck = {Installer, 0x0005};
constexpr CheckLocation CloseSourceCheck = {Installer, 0x0006};
constexpr CheckLocation CloseScratchCheck = {Installer, 0x0007};
constexpr CheckLocation ReplaceCheck = {Installer, 0x0008};

}  // namespace

ShortText ScratchPathFor(const ShortText& destination) {
    int end = destination.length;
    int dot = end;
    while (end > 0) {
        char c = destination.chars[end - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        if (c == '.') {
            dot = end - 1;
            break;
        }
        --end;
    }
    return text::Concat(text::Piece(destination, 1, dot), text::Text(".$$$"));
}

void CopyLogo(ShortText source, ShortText destination) {
    using platform::Check;

    Check(platform::OpenForReading(source, SourceFile), OpenSourceCheck);

    // A read-only destination refuses to be replaced, as it would refuse to
    // be overwritten; a missing one is simply made.
    uint8_t attributes = 0;
    uint16_t found = platform::GetFileAttributes(destination, attributes);
    if (found == 0 && (attributes & platform::ReadOnlyAttribute) != 0) platform::Stop(AccessDenied, DestinationCheck);
    if (found != FileNotFound) Check(found, DestinationCheck);

    // The copy goes to a scratch file first, so a failure part-way leaves the
    // old logo in place.
    ShortText scratch = ScratchPathFor(destination);
    Check(platform::CreateFile(scratch, TargetFile), CreateScratchCheck);
    platform::SetScratchFile(scratch, TargetFile);

    for (uint8_t block = 1; block <= BlockCount; ++block) {
        uint16_t done = 0;
        Check(platform::ReadFile(SourceFile, CopyBuffer, BlockSize, done), ReadCheck);
        if (done != BlockSize) platform::Stop(ShortRead, ReadCheck);
        Check(platform::WriteFile(TargetFile, CopyBuffer, BlockSize, done), WriteCheck);
        if (done != BlockSize) platform::Stop(ShortWrite, WriteCheck);
    }

    Check(platform::CloseFile(SourceFile), CloseSourceCheck);
    uint16_t closed = platform::CloseFile(TargetFile);
    platform::SetScratchFile(scratch, platform::NoFile);
    Check(closed, CloseScratchCheck);

    Check(platform::ReplaceFile(scratch, destination), ReplaceCheck);
    platform::ForgetScratchFile();
}

}  // namespace installer
