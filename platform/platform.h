// The boundary: what each target (platform/host, platform/dos) provides, the
// machine beneath the program. Plain functions, chosen at link time; a
// target calls nothing above this header. Every file operation returns 0 on
// success or its stop code (platform/stop_codes.h).
#pragma once

#include <stdint.h>

#include "platform/short_text.h"

namespace platform {

// What the machine is like when the run starts.
struct StartFacts {
    uint16_t columns, lines;  // the window: the whole text screen
    uint8_t attribute;        // found under the cursor, blink cleared
};

// Brings the machine up for the run: console in a text mode over the whole
// screen, break key hooked, file layer ready.
StartFacts StartPlatform();

// ---- console primitives (console.cpp) ----
// Columns and lines count from 0. The shared console model decides what goes
// where; a target only draws.
void PutCell(uint16_t column, uint16_t line, uint8_t character, uint8_t attribute);
void MoveCursor(uint16_t column, uint16_t line);
// The whole window up by one line; the new bottom line blank with `attribute`.
void ScrollWindowUp(uint8_t attribute);
void ClearWindow(uint8_t attribute);
void SoundBell();
// Drops every keystroke waiting to be read.
void DiscardTypedKeys();
// Whether the break key was pressed since the last look; the handler only
// notes it.
bool TakeBreakKey();
// An output port: the colour CRT controller's 0x3D4 (index) and 0x3D5 (data).
void WritePort(uint16_t port, uint8_t value);

// ---- files (files.cpp) ----
// Paths are DOS path names. A name the file layer cannot hold whole (over 79
// characters, or holding a character 0) fails with 3. A break that the
// system reports during a call (DOS with BREAK ON) is that call's result:
// 255.
#if defined(VLOGO_DOS)
using FileHandle = uint16_t;
constexpr FileHandle NoFile = 0xFFFF;
#else
using FileHandle = int;
constexpr FileHandle NoFile = -1;
#endif

constexpr uint8_t ReadOnlyAttribute = 0x01;
constexpr uint8_t FolderAttribute = 0x10;

// The open and create calls set `handle` only when they opened or made the
// file, also when a break is their result (DOS opened or made it all the
// same).
uint16_t OpenForReading(const ShortText& path, FileHandle& handle);
// Makes a new, empty file. The caller removes whatever had the name first:
// on the host a name that is still taken fails with 5, and nothing is ever
// written through a link.
uint16_t CreateFile(const ShortText& path, FileHandle& handle);
// Up to `count` bytes; fewer only at the end of the file.
uint16_t ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& done);
// Fewer than `count` stored means the disk is full. A write of no bytes
// ends the file where the last write ended, as DOS has it.
uint16_t WriteFile(FileHandle handle, const void* buffer, uint16_t count, uint16_t& done);
uint16_t CloseFile(FileHandle handle);
// Opens an existing file to write over it from its start, its length kept
// until a write of no bytes ends it: it needs no free cluster and no
// directory entry. On the host only a regular file of one link is opened,
// never through a link.
uint16_t OpenForWriting(const ShortText& path, FileHandle& handle);
// Back to the start of a file being read.
uint16_t RewindFile(FileHandle handle);
// Whether a create's code says the folder has no room for a new file:
// FreeDOS says 4 for a full root folder, MS-DOS 5, Linux 101 (ENOSPC).
bool NoRoomFor(uint16_t code);
uint16_t GetFileAttributes(const ShortText& path, uint8_t& attributes);
// Removes a file whatever its attributes (a link itself, never what it
// points to); a folder of that name fails with 5.
uint16_t DeleteFile(const ShortText& path);
// Gives `from` the name `to`. Where RenameReplaces(), an existing `to` is
// replaced in the same step and its permission bits pass to `from`;
// elsewhere (DOS) `to` must be free.
uint16_t RenameFile(const ShortText& from, const ShortText& to);
bool RenameReplaces();
// The attributes DOS keeps (read-only, hidden, system, archive) set as
// given; a folder's cannot be set (5). On the host only read-only means
// anything: no write bit at all.
uint16_t SetFileAttributes(const ShortText& path, uint8_t attributes);
// Makes a folder (its parent must be there); an existing name fails with 5.
uint16_t MakeFolder(const ShortText& path);
// Removes an empty folder; one that holds anything fails with 5 (DOS may
// say 16 for the current one).
uint16_t RemoveFolder(const ShortText& path);
// The file that an end from outside the program (a signal on the host)
// must remove, or none (nullptr).
void SetFileToRemoveOnKill(const ShortText* path);

// ---- clock (clock.cpp) ----
// In the two words DOS gives it.
struct TimeOfDay {
    uint16_t hourMinute;        // hour * 256 + minute
    uint16_t secondHundredths;  // second * 256 + hundredths
};
TimeOfDay ReadClock();

// ---- process (process.cpp) ----
// The running program's full path name; empty where the system gives none.
// A path longer than a text holds fails with 3. (The host gives an installed
// program's share/vlogo folder instead when no logo lies beside it.)
uint16_t ProgramPath(ShortText& path);
// The command tail the program was started with, as DOS keeps it in the
// PSP (at most 127 characters, without the closing CR); the host joins its
// arguments with one blank each.
void CommandTail(ShortText& tail);
void WriteStandardOutput(const char* bytes, uint16_t count);
// Puts back what StartPlatform changed (break hook, terminal modes) and ends
// the process. The screen is left as it is.
[[noreturn]] void EndProcess(uint8_t status);

}  // namespace platform
