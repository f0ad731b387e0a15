// The folder the user names for VLOGO, checked and written as DOS names.
#pragma once

#include <string>

#include "common/outcome.h"

namespace setup {

// The folder the user gave with --folder (`C:\VLOGO`, `\TOOLS\VLOGO`,
// `vlogo`, `C:/A/B`) as a path on C: of DOS names, in upper case with
// backslashes and without `C:\` ("TOOLS\\VLOGO"), or a Failure whose why()
// is one line saying what is wrong. Each part is a DOS short name: 1-8
// characters, optionally a dot and 1-3 more, of letters, digits and
// ! # $ & ' ( ) - @ ^ _ ` { } ~; no blanks, no wildcards, no other drive
// than C:, no device names (also with an extension: AUX.TXT), no `.` or
// `..`, not empty; and short enough that `C:\` + folder + `\LOGO3.SYS` is at
// most 79 characters (VLOGO's file layer holds 79). Refused although DOS
// allows them: `%`, which COMMAND.COM reads as a variable in the
// AUTOEXEC.BAT line, and codes 128-255, which arrive here in the terminal's
// encoding (UTF-8), not in the drive's code page.
tools::Outcome<std::string> DosFolder(const std::string& given);

}  // namespace setup
