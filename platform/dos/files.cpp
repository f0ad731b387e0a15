// Files through INT 21h. Each call returns 0 or the stop code of its error.
#include "platform/dos/dos.h"
#include "platform/dos/stop_code.h"
#include "platform/file_name.h"
#include "platform/platform.h"

namespace platform {

namespace {

using namespace dos;

constexpr uint16_t PathNotFound = 3;
constexpr uint16_t AccessDenied = 5;
constexpr uint8_t DirectoryAttribute = 0x10;

// One name at a time is all a call needs; rename takes the second.
char Name[FileNameCapacity];
char SecondName[FileNameCapacity];

uint16_t CallDos(Registers& registers) {
    DosCriticalErrorSeen = 0;
    if (Raise(0x21)) return 0;
    return StopCodeForDosError(registers.ax, DosCriticalErrorSeen != 0, DosDeviceError);
}

// DS:DX on the name; false when the name cannot be held whole.
bool WithName(Registers& registers, const ShortText& path) {
    if (!HoldFileName(path, Name)) return false;
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Name));
    return true;
}

uint16_t OpenOrCreate(uint8_t function, const ShortText& path, FileHandle& handle) {
    Registers& registers = FreshRegisters();
    if (!WithName(registers, path)) return PathNotFound;
    registers.ah = function;  // 3Dh with AL 0: read only; 3Ch with CX 0: normal attributes
    if (uint16_t code = CallDos(registers)) return code;
    handle = registers.ax;
    return 0;
}

uint16_t Transfer(uint8_t function, FileHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    Registers& registers = FreshRegisters();
    registers.ah = function;
    registers.bx = handle;
    registers.cx = count;
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buffer));
    done = 0;
    if (uint16_t code = CallDos(registers)) return code;
    done = registers.ax;
    return 0;
}

}  // namespace

uint16_t OpenForReading(const ShortText& path, FileHandle& handle) { return OpenOrCreate(0x3D, path, handle); }

uint16_t CreateFile(const ShortText& path, FileHandle& handle) { return OpenOrCreate(0x3C, path, handle); }

uint16_t ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& done) {
    return Transfer(0x3F, handle, buffer, count, done);
}

uint16_t WriteFile(FileHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    return Transfer(0x40, handle, buffer, count, done);
}

uint16_t CloseFile(FileHandle handle) {
    Registers& registers = FreshRegisters();
    registers.ah = 0x3E;
    registers.bx = handle;
    return CallDos(registers);
}

uint16_t GetFileAttributes(const ShortText& path, uint8_t& attributes) {
    Registers& registers = FreshRegisters();
    if (!WithName(registers, path)) return PathNotFound;
    registers.ax = 0x4300;
    if (uint16_t code = CallDos(registers)) return code;
    attributes = registers.cl;
    return 0;
}

uint16_t DeleteFile(const ShortText& path) {
    // DOS deletes no read-only file: the attribute goes first. A folder is
    // left alone.
    uint8_t attributes;
    if (uint16_t code = GetFileAttributes(path, attributes)) return code;
    if (attributes & DirectoryAttribute) return AccessDenied;
    if (attributes & ReadOnlyAttribute) {
        Registers& registers = FreshRegisters();
        WithName(registers, path);
        registers.ax = 0x4301;
        registers.cx = attributes & ~ReadOnlyAttribute;
        if (uint16_t code = CallDos(registers)) return code;
    }
    Registers& registers = FreshRegisters();
    WithName(registers, path);
    registers.ah = 0x41;
    return CallDos(registers);
}

bool RenameReplaces() { return false; }

uint16_t RenameFile(const ShortText& from, const ShortText& to) {
    Registers& registers = FreshRegisters();
    if (!HoldFileName(to, SecondName) || !WithName(registers, from)) return PathNotFound;
    registers.ah = 0x56;
    registers.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(SecondName));
    return CallDos(registers);
}

// Nothing ends a DOS program from outside but the break, and that ends it
// through the program's own clean-up.
void SetFileToRemoveOnKill(const ShortText*) {}

}  // namespace platform
