// The start-up files of a Windows 9x drive, as text: where VLOGO's line goes
// in AUTOEXEC.BAT so DOS runs it before Windows, taking it out again without
// touching any other byte, and what MSDOS.SYS says. Pure functions over the
// files' bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// A batch file DOS would run, judged by the part COMMAND.COM reads (up to
// the first ^Z; whatever follows, NULs too, is never read): any byte DOS
// batch files hold is text (ESC, BEL, tabs, form feeds, code page 437
// letters). Plainly binary, and so false: an executable's MZ or ZM
// signature at the start; or, before the first ^Z, any NUL or more than a
// quarter control bytes other than TAB, CR, LF and ESC.
bool IsText(const std::string& bytes);

// AUTOEXEC.BAT with `command` (e.g. "C:\\VLOGO\\VLOGO.COM") on a line of its
// own where DOS runs it before Windows starts. DOS reads only up to the
// first ^Z (1Ah): the line goes before it and every byte after the mark
// stays. A line starts Windows when its command, after `@` and blanks and
// inside `IF [NOT] EXIST x`, `IF [NOT] ERRORLEVEL n`, `IF [NOT] x==y`,
// `CALL`, `LH`/`LOADHIGH` (with their switches), is WIN, WIN.COM or a path
// ending in \WIN or \WIN.COM (any case, arguments allowed). The line goes
// before the first such line, or before EXIT or a GOTO back up to a label
// above it, else at the end of the text; when a GOTO earlier on could jump
// past that place to Windows or the end (a menu's `IF ERRORLEVEL 1 GOTO
// WIN`, `GOTO %CONFIG%`), it goes before the first GOTO instead, which
// every start passes. Where it would come between a program and the IF
// ERRORLEVEL that reads its exit code (a menu's CHOICE), it goes before
// that program, so VLOGO's own code never reaches the test. Lines are COMMAND.COM's: each ends at a CR, and the
// byte after the CR is dropped whatever it is (`SET A=B<CR> WIN<CR><LF>` is
// two lines, SET and WIN); GOTO finds a label only at the start of the file
// or after an LF. The line ends in CR LF; in a file with lines ending in LF
// alone (which COMMAND.COM reads as one line up to the first CR) it goes
// first, the one place where both it and a shell that ends lines at LF run
// it on its own. Unchanged
// when a line already runs the command where DOS runs it (see
// CommandLine); a line of ours found only where DOS does not run it before
// Windows is moved to the right place. What AddCommand adds, RemoveCommand
// takes out byte for byte.
std::string AddCommand(const std::string& autoexec, const std::string& command);

// The 1-based number of the first line that runs `command`, in a form
// RemoveCommand recognises, where DOS runs it at every start before
// Windows: before the ^Z, and on every way DOS can go through the batch
// file to a line that starts Windows, EXIT, a missing label or the end (in
// a file with lines ending in LF alone: the first line, ending in CR LF);
// nothing when there is none. vlogo-setup status reports from this.
std::optional<std::size_t> CommandLine(const std::string& autoexec, const std::string& command);

struct Removal {
    std::string text;                       // the file without VLOGO's lines
    std::vector<std::size_t> unclearLines;  // 1-based: lines that mention the command but could not
                                            // be told apart from a user's own, left as they were
};
// Takes out the lines that run `command` in the forms a user may have given
// them: any case, leading `@` and blanks, the path with or without .COM,
// trailing arguments or redirection (`> NUL`, `>>LOG.TXT`, `/Q`), trailing
// blanks; each with its line ending (the last line, without one, with the
// ending before it). A line that mentions the command's path some other
// way (inside IF/CALL/LH, with a pipe, in a SET...) or runs the program by
// its bare name (`VLOGO`, found on the PATH) is left and listed in
// unclearLines; REM lines and labels are not. Lines after the ^Z are never
// touched.
Removal RemoveCommand(const std::string& autoexec, const std::string& command);

// The command of the first line that runs a VLOGO.COM in a folder on C:
// the way install writes it ("C:\\TOOLS\\VLOGO.COM", its folder a valid
// --folder), in a form RemoveCommand takes out; wherever DOS meets it.
// Status and remove find VLOGO by it when no --folder is given.
std::optional<std::string> InstalledCommand(const std::string& autoexec);

// The value of `key` in MSDOS.SYS's section `section` ([Options], [Paths]),
// blind to case, without the blanks around it; `;` lines are comments;
// nothing when absent.
std::optional<std::string> MsdosSetting(const std::string& msdos, const std::string& section, const std::string& key);

}  // namespace setup
