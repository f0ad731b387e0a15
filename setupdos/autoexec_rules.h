// SETUP.COM's hold on the start-up files' rules: where VLOGO's line goes in
// AUTOEXEC.BAT, taking it out again, finding it, and MSDOS.SYS's WinDir.
// Freestanding (no heap): texts are byte ranges, results go into buffers
// the caller gives.
#pragma once

#include <stdint.h>

namespace autoexec_rules {

// A batch file DOS would run: no executable's MZ or ZM at its start and no
// NUL before the first ^Z.
bool IsText(const uint8_t* text, uint16_t length);

// `text` with `command` on a line of its own before the first line that
// starts Windows (WIN, WIN.COM or a path ending in \WIN or \WIN.COM, after
// `@` and blanks), else at the end of what DOS reads (before a ^Z). False
// when the result would not fit `capacity`.
bool AddCommand(const uint8_t* text, uint16_t length, const char* command, uint8_t* out, uint16_t capacity,
                uint16_t& outLength);

// The 1-based line that runs `command` (any case, `@` and blanks around
// it) before the ^Z; 0 when none does.
uint16_t CommandLine(const uint8_t* text, uint16_t length, const char* command);

// `text` without the lines AddCommand adds (each with the line ending it
// brought). `unclear` when a line still names the command in another way.
void RemoveCommand(const uint8_t* text, uint16_t length, const char* command, uint8_t* out, uint16_t& outLength,
                   bool& unclear);

// The first line that runs a C:\...\VLOGO.COM as install writes it: its
// command at `start`, `commandLength` long; false when there is none.
bool InstalledCommand(const uint8_t* text, uint16_t length, uint16_t& start, uint16_t& commandLength);

// The value of MSDOS.SYS's WinDir= (blind to case, blanks around it
// dropped) at `start`, `valueLength` long; false when there is none.
bool WinDir(const uint8_t* text, uint16_t length, uint16_t& start, uint16_t& valueLength);

}  // namespace autoexec_rules
