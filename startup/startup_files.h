// The rules of a Windows 9x drive's start-up files, for vlogo-setup and SETUP.COM alike: where VLOGO's line goes in
// AUTOEXEC.BAT so DOS runs it before Windows, taking it out byte for byte, and what MSDOS.SYS says. Freestanding:
// no heap, the caller's buffers, a fixed few hundred bytes of stack, the drive asked through one function.
#pragma once

#include <stddef.h>

namespace startup {

// A file's bytes where they lie.
struct Text {
    const char* bytes;
    size_t length;
};

// What the drive holds at a path.
enum class Entry : unsigned char {
    Missing,     // no file of that name (or a folder)
    File,        // a file; with `bytes` asked for, its bytes
    Unreadable,  // not known: a folder not looked at, a file not read or larger than was read
};
// One question to the drive: what is at `path` ("C:\\MENU.BAT", upper case, NUL-ended); with `bytes` not null, the
// file's bytes too, which stay valid until the next question.
using LookUp = Entry (*)(void* context, const char* path, Text* bytes);
// The drive the batch files are on; `lookUp` null: nothing but AUTOEXEC.BAT is known, and every other file is
// missing.
struct Drive {
    LookUp lookUp;
    void* context;
};
inline constexpr Drive NoDrive = {nullptr, nullptr};

// A batch file DOS would run, judged by the part COMMAND.COM reads (up to the first ^Z; whatever follows, NULs too,
// is never read): any byte DOS batch files hold is text (ESC, BEL, tabs, form feeds, code page 437 letters).
// Plainly binary, and so false: an executable's MZ or ZM signature at the start; or, before the first ^Z, any NUL
// or more than a quarter control bytes other than TAB, CR, LF and ESC.
bool IsText(Text file);

// What an edit gives: the new file's length in the caller's buffer, or why there is none.
enum class Result : unsigned char { Done, TooSmall, Unsafe };

// MS-DOS runs the first 127 characters of a batch line and drops the rest up to its CR; FreeDOS runs it whole. Each
// line is judged both ways: VLOGO runs on both.
inline constexpr size_t MsDosLine = 127;
// The most labels GOTO can reach that the rules follow, the depth of CALLs they follow into batch files, and the
// longest path they ask the drive about.
inline constexpr size_t MostLabels = 128;
inline constexpr int MostCalls = 4;
inline constexpr size_t LongestPath = 79;

// Why the rules cannot read AUTOEXEC.BAT safely, if they cannot.
enum class Doubt : unsigned char {
    None,
    ManyLabels,  // more labels GOTO can reach than MostLabels
    Unreadable,  // a file the rules ask the drive about is not known (Entry::Unreadable): `path`
    DeepCalls,   // batch files CALLed deeper than MostCalls (or a batch file that CALLs itself): `path`, the deepest
};
struct Reading {
    Doubt doubt;
    size_t line;                  // 1-based: the line of AUTOEXEC.BAT that raised it
    char path[LongestPath + 1];   // the file it is about, NUL-ended ("" for none)
};
// Whether the rules can follow the file as COMMAND.COM runs it. Where they cannot, AddCommand refuses and
// CommandLine finds no line. A line's batch files are what COMMAND.COM runs: one started without CALL (a path
// ending in .BAT, a name in the current folder, C:\, found as NAME.BAT, no NAME.COM or NAME.EXE before it; also
// inside IF or FOR) ends the file as EXIT does, for DOS never comes back to the lines after it; one started by CALL
// or `COMMAND /C` comes back, unless it may start Windows: a line of its own that does, or a batch file it runs
// that may, followed MostCalls deep. Windows also starts from `FOR %%X IN (... WIN ...) DO %%X` and from
// `COMMAND /C WIN`. A batch file on another drive or named by a variable may start Windows.
Reading Read(Text autoexec, Drive drive);

struct Added {
    Result result;
    size_t length;
};
// The capacity AddCommand needs for a file of `length` bytes.
constexpr size_t AddedCapacity(size_t length, size_t commandLength) { return length + commandLength + 2; }

// AUTOEXEC.BAT with `command` (NUL-ended, e.g. "C:\\VLOGO\\VLOGO.COM") on a line of its own where DOS runs it
// before Windows starts, written to `out` (not overlapping the file). DOS reads only up to the first ^Z (1Ah): the
// line goes before it and every byte after the mark stays. A line starts Windows when its command, after `@` and
// blanks and inside `IF [NOT] EXIST x`, `IF [NOT] ERRORLEVEL n`, `IF [NOT] x==y`, `CALL`, `LH`/`LOADHIGH` (with
// their switches), is WIN, WIN.COM or a path ending in \WIN or \WIN.COM (any case, arguments allowed), or runs a
// batch file that may start Windows (see Read). The line goes before the first such line, or before EXIT, a batch
// file started without CALL or a GOTO back up to a label above it, else at the end of the
// text; when a GOTO earlier on could jump past that place to Windows or the end (a menu's `IF ERRORLEVEL 1 GOTO
// WIN`, `GOTO %CONFIG%`), it goes before the first GOTO instead, which every start passes. Where it would come
// between a program and the IF ERRORLEVEL that reads its exit code (a menu's CHOICE), it goes before that program,
// so VLOGO's own code never reaches the test. Lines are COMMAND.COM's: each ends at a CR, and the byte after the CR
// is dropped whatever it is (`SET A=B<CR> WIN<CR><LF>` is two lines, SET and WIN); GOTO finds a label only at the
// start of the file or after an LF. The line ends in CR LF; in a file with lines ending in LF alone (which
// COMMAND.COM reads as one line up to the first CR) it goes first, the one place where both it and a shell that
// ends lines at LF run it on its own. The file as it was when a line already runs the command where DOS runs it
// (see CommandLine); a line of ours found only where DOS does not run it before Windows is moved to the right
// place. What AddCommand adds, RemoveCommand takes out byte for byte.
Added AddCommand(Text autoexec, const char* command, Drive drive, char* out, size_t capacity);

// The 1-based number of the first line that runs `command`, in a form RemoveCommand recognises, where DOS runs it
// at every start before Windows: before the ^Z, and on every way DOS can go through the batch file to a line that
// starts Windows, EXIT, a missing label or the end (in a file with lines ending in LF alone: the first line, ending
// in CR LF); 0 when there is none or the file cannot be read safely. vlogo-setup status reports from this.
size_t CommandLine(Text autoexec, const char* command, Drive drive);

struct Removal {
    Result result;        // Done, or TooSmall
    size_t length;        // of the file without VLOGO's lines, in the caller's buffer
    size_t unclearLines;  // how many lines mention the command but could not be told apart from a user's own
    size_t firstUnclear;  // 1-based, 0 for none; NextUnclearLine gives the others
};
// Takes out the lines that run `command` in the forms a user may have given them: any case, leading `@` and
// blanks, the path with or without .COM, trailing arguments or redirection (`> NUL`, `>>LOG.TXT`, `/Q`), trailing
// blanks; each with its line ending (the last line, without one, with the ending before it). A line that mentions
// the command's path some other way (inside IF/CALL/LH, with a pipe, in a SET...) or runs the program by its bare
// name (`VLOGO`, found on the PATH) is left and counted as unclear; REM lines and labels are not. Lines after the
// ^Z are never touched. `out` (not overlapping the file) needs the file's length.
Removal RemoveCommand(Text autoexec, const char* command, char* out, size_t capacity);
// The first unclear line (see RemoveCommand) after line `after`, 0 for none.
size_t NextUnclearLine(Text autoexec, const char* command, size_t after);

// The most a command InstalledCommand finds takes: "C:\\" + a folder of 66 + "\\VLOGO.COM".
inline constexpr size_t LongestCommand = 79;
// The command of the first line that runs a VLOGO.COM in a folder on C: the way install writes it
// ("C:\\TOOLS\\VLOGO.COM", its folder a valid --folder), in a form RemoveCommand takes out; wherever DOS meets it.
// Written to `out` (LongestCommand + 1 bytes, NUL-ended); its length, 0 for none. Status and remove find VLOGO by
// it when no folder is given.
size_t InstalledCommand(Text autoexec, char* out, size_t capacity);

// The value of `key` in MSDOS.SYS's section `section` ([Options], [Paths]), blind to case, without the blanks
// around it, as a part of `msdos`; `;` lines are comments; false when absent.
bool MsdosSetting(Text msdos, const char* section, const char* key, Text* value);

}  // namespace startup
