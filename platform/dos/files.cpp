// Files through DOS. Each call returns 0 or the stop code of its error.
#include "platform/dos/handlers.h"
#include "platform/dos/services.h"
#include "platform/dos/stop_code.h"
#include "platform/file_name.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace platform {

namespace {

// One name at a time is all a call needs; rename takes the second. Each is
// filled before a call reads it: not cleared at start-up.
[[gnu::noinit]] char Name[FileNameCapacity];
[[gnu::noinit]] char SecondName[FileNameCapacity];

// The stop code of a call that returned DOS's `error` (0: none). A break
// that DOS reported during the call, or before it, is the result, once: the
// clean-up after it still gets its files removed. The critical-error note
// is cleared as it is read, so it is clear again for the next call.
uint16_t Result(uint16_t error) {
    bool criticalErrorSeen = DosCriticalErrorSeen != 0;
    DosCriticalErrorSeen = 0;
    if (DosBreakReported) {
        DosBreakReported = 0;
        return stop_code::UserBreak;
    }
    if (error == 0) return 0;
    return dos::StopCodeForDosError(error, criticalErrorSeen, DosDeviceError);
}

// Opens or makes a file by its name (AH 3Ch or 3Dh): one body for all three.
// The handle is given when DOS opened or made the file, also when a break
// is the result; a failed call leaves it as it was.
[[gnu::noinline]] uint16_t OpenNamed(uint16_t function, const ShortText& path, FileHandle& handle) {
    if (!HoldFileName(path, Name)) return stop_code::PathNotFound;
    FileHandle opened;
    uint16_t error = dos::Dos(function, 0, 0, Name, opened);
    if (error == 0) handle = opened;
    return Result(error);
}

}  // namespace

uint16_t OpenForReading(const ShortText& path, FileHandle& handle) { return OpenNamed(0x3D00, path, handle); }

uint16_t CreateFile(const ShortText& path, FileHandle& handle) { return OpenNamed(0x3C00, path, handle); }

uint16_t OpenForWriting(const ShortText& path, FileHandle& handle) { return OpenNamed(0x3D01, path, handle); }

uint16_t ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& done) {
    return Result(dos::Read(handle, buffer, count, done));
}

uint16_t WriteFile(FileHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    return Result(dos::Write(handle, buffer, count, done));
}

bool NoRoomFor(uint16_t code) {
    return code == stop_code::TooManyOpenFiles || code == stop_code::AccessDenied;
}

uint16_t RewindFile(FileHandle handle) {
    return Result(dos::Rewind(handle));
}

uint16_t CloseFile(FileHandle handle) {
    return Result(dos::Close(handle));
}

uint16_t GetFileAttributes(const ShortText& path, uint8_t& attributes) {
    if (!HoldFileName(path, Name)) return stop_code::PathNotFound;
    uint16_t found = 0;
    uint16_t code = Result(dos::GetAttributes(Name, found));
    attributes = static_cast<uint8_t>(found);
    return code;
}

uint16_t DeleteFile(const ShortText& path) {
    // DOS deletes no read-only file: the attribute goes first. A folder is
    // left alone.
    uint8_t attributes;
    if (uint16_t code = GetFileAttributes(path, attributes)) return code;
    if (attributes & FolderAttribute) return stop_code::AccessDenied;
    if (attributes & ReadOnlyAttribute) {
        if (uint16_t code = Result(dos::SetAttributes(Name, attributes & ~ReadOnlyAttribute))) return code;
    }
    return Result(dos::Delete(Name));
}

uint16_t SetFileAttributes(const ShortText& path, uint8_t attributes) {
    if (!HoldFileName(path, Name)) return stop_code::PathNotFound;
    return Result(dos::SetAttributes(Name, attributes));
}

uint16_t MakeFolder(const ShortText& path) {
    if (!HoldFileName(path, Name)) return stop_code::PathNotFound;
    return Result(dos::MakeFolder(Name));
}

uint16_t RemoveFolder(const ShortText& path) {
    if (!HoldFileName(path, Name)) return stop_code::PathNotFound;
    return Result(dos::RemoveFolder(Name));
}

bool RenameReplaces() { return false; }

uint16_t RenameFile(const ShortText& from, const ShortText& to) {
    if (!HoldFileName(from, Name) || !HoldFileName(to, SecondName)) return stop_code::PathNotFound;
    return Result(dos::Rename(Name, SecondName));
}

// Nothing ends a DOS program from outside but the break, and that ends it
// through the program's own clean-up.
void SetFileToRemoveOnKill(const ShortText*) {}

}  // namespace platform
