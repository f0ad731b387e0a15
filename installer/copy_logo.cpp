#include "installer/installer.h"

#include "platform/platform.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace installer {

namespace {

constexpr uint16_t CopyBufferSize = 32768;
// Every read fills it before a write takes from it: left as memory was at
// start-up (noinit: the start-up code clears only .bss), which saves
// clearing 32 KiB at every boot.
[[gnu::noinit]] uint8_t CopyBuffer[CopyBufferSize];

platform::FileHandle SourceFile = platform::NoFile;
platform::FileHandle TargetFile = platform::NoFile;

using runtime::stop::Check;
using runtime::stop::At;
using runtime::stop::CheckLocation;
using runtime::stop::ForgetScratchFile;
using runtime::stop::SetScratchFile;
using runtime::stop::Stop;
using stop_module::Installer;
constexpr CheckLocation OpenSourceCheck = At(Installer, 0x01);
constexpr CheckLocation DestinationCheck = At(Installer, 0x02);
// Written over in place, c:\logo.sys is opened and closed at the scratch
// file's locations.
constexpr CheckLocation CreateScratchCheck = At(Installer, 0x03);
constexpr CheckLocation ReadCheck = At(Installer, 0x04);
constexpr CheckLocation WriteCheck = At(Installer, 0x05);
constexpr CheckLocation CloseSourceCheck = At(Installer, 0x06);
constexpr CheckLocation CloseScratchCheck = At(Installer, 0x07);
constexpr CheckLocation RenameCheck = At(Installer, 0x08);
constexpr CheckLocation DeleteDestinationCheck = At(Installer, 0x09);
constexpr CheckLocation RemoveLeftoverCheck = At(Installer, 0x0B);

// The scratch name is the one the rule gives the target (vlogo-setup applies
// the rule too).
constexpr bool IsScratchPathOf(const char* scratch, const char* target) {
    int length = 0;
    while (target[length] != 0) ++length;
    int stem = logo_files::ScratchStemLength(target, length);
    for (int i = 0; i < stem; ++i)
        if (scratch[i] != target[i]) return false;
    for (int i = 0; logo_files::ScratchExtension[i] != 0 || scratch[stem + i] != 0; ++i)
        if (scratch[stem + i] != logo_files::ScratchExtension[i]) return false;
    return true;
}
static_assert(IsScratchPathOf(ScratchPath, TargetPath));

// Puts the complete scratch file in the place of the destination. Nothing
// is lost on any failure: the destination keeps the old logo, or the new
// one is whole under the destination's name or the scratch file's.
void PutScratchInPlace(const ShortText& scratch, const ShortText& destination) {
    if (!platform::RenameReplaces()) {
        // The old file has to go first. From the moment its delete is tried
        // the scratch file may be the only logo there is: a break or a
        // failing disk in the middle of the delete must not take it too.
        ForgetScratchFile();
        uint16_t deleted = platform::DeleteFile(destination);
        if (deleted != 0 && deleted != stop_code::FileNotFound) {
            // Refused with nothing touched (access denied, a folder of that
            // name): the old logo stands and the scratch file goes. A device
            // error may have freed the old file's clusters already.
            if (!stop_code::IsDeviceError(deleted)) SetScratchFile(scratch, platform::NoFile);
            Stop(deleted, DeleteDestinationCheck);
        }
    }
    Check(platform::RenameFile(scratch, destination), RenameCheck);
    ForgetScratchFile();
}

}  // namespace

ShortText ScratchPathFor(const ShortText& destination) {
    int stem = logo_files::ScratchStemLength(destination.chars, destination.length);
    ShortText scratch = runtime::text::Piece(destination, 1, stem);
    runtime::text::Append(scratch, logo_files::ScratchExtension);
    return scratch;
}

void CopyLogo(ShortText source) {
    ShortText destination = runtime::text::Text(TargetPath);
    Check(platform::OpenForReading(source, SourceFile), OpenSourceCheck);

    // A read-only destination refuses to be replaced, as it would refuse to
    // be overwritten; a missing one is simply made.
    uint8_t attributes = 0;
    uint16_t found = platform::GetFileAttributes(destination, attributes);
    if (found == 0 && (attributes & platform::ReadOnlyAttribute) != 0)
        Stop(stop_code::AccessDenied, DestinationCheck);
    if (found != stop_code::FileNotFound) Check(found, DestinationCheck);

    // The copy goes to a scratch file first, so a failure part-way leaves the
    // old logo in place.
    // Always a new file that this run made: whatever has the name already (a
    // leftover of an earlier run, read-only or not, or a planted link) goes.
    ShortText scratch = runtime::text::Text(ScratchPath);
    uint16_t removed = platform::DeleteFile(scratch);
    if (removed != stop_code::FileNotFound) Check(removed, RemoveLeftoverCheck);
    TargetFile = platform::NoFile;  // until a create or an open gives one
    uint16_t created = platform::CreateFile(scratch, TargetFile);
    // Without room for the scratch copy the old logo is written over in
    // place: its clusters and its entry take the new one, and a failure from
    // there on can leave a mixture of the two. A full root folder refuses
    // the create; a full disk shows as a write that comes up short.
    bool inPlace = found == 0 && platform::NoRoomFor(created);
writeTarget:
    if (inPlace) created = platform::OpenForWriting(destination, TargetFile);
    // Before the check: a break that DOS reports at the create has not kept
    // it from making the file. In place too: a stop then closes c:\logo.sys
    // while the program's own critical-error handler is in force (at the
    // exit DOS would close it under its parent's, which asks the user), and
    // finds no scratch file.
    SetScratchFile(scratch, TargetFile);
    Check(created, CreateScratchCheck);

    // In place, a fifth block writes nothing, which ends the file where the
    // copy ends: the old one may have been longer.
    for (uint8_t block = 1; block <= BlockCount + inPlace; ++block) {
        uint16_t count = block <= BlockCount ? BlockSize : 0;
        uint16_t done = 0;
        Check(platform::ReadFile(SourceFile, CopyBuffer, count, done), ReadCheck);
        if (done != count) Stop(stop_code::ShortRead, ReadCheck);
        Check(platform::WriteFile(TargetFile, CopyBuffer, count, done), WriteCheck);
        if (done != count) {
            if (inPlace || found != 0) Stop(stop_code::ShortWrite, WriteCheck);
            // No free cluster for the rest of the scratch copy: it gives its
            // clusters back, and the logo is read again from its start.
            Check(runtime::stop::RemoveScratchFile(), RemoveLeftoverCheck);
            TargetFile = platform::NoFile;
            Check(platform::RewindFile(SourceFile), ReadCheck);
            inPlace = true;
            goto writeTarget;
        }
    }

    Check(platform::CloseFile(SourceFile), CloseSourceCheck);
    // A failed close has given the handle up all the same (FreeDOS does):
    // the clean-up only removes the file.
    uint16_t closed = platform::CloseFile(TargetFile);
    SetScratchFile(scratch, platform::NoFile);
    Check(closed, CloseScratchCheck);
    if (inPlace)
        ForgetScratchFile();
    else
        PutScratchInPlace(scratch, destination);
}

}  // namespace installer
