// How a run ends: the normal end, the stop message of a failed check, and the
// end after a user break. Every way out goes through here, so a half-written
// file is never left behind.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
#include "platform/stop_codes.h"

namespace runtime::stop {

// Where a failed check sits: the module (stop_module) in the high byte, the
// check within it in the low byte. Printed as 00MM:00CC in the stop message;
// docs/vlogo.md lists them all.
using CheckLocation = uint16_t;
constexpr CheckLocation At(uint8_t module, uint8_t check) { return static_cast<CheckLocation>(module << 8 | check); }

// Writes "Runtime error NNN at MMMM:CCCC." CR LF to standard output and ends
// the process with `code` as its exit status. A user break (255) ends as
// EndAfterBreak does, without the message.
[[noreturn]] void Stop(uint16_t code, CheckLocation where);

// Checks a step: any code other than 0 stops the run at `where`.
void Check(uint16_t code, CheckLocation where);

// The normal end: the console gets its last look for a pending break.
[[noreturn]] void EndRun();

// The end after a user break: exit status 255, no stop message.
[[noreturn]] void EndAfterBreak();

// While a scratch file is set, an abnormal end closes its handle (if still
// open) and deletes it before anything else, so that the file it was meant
// to replace is all that remains. Forgotten, it stays whatever happens.
void SetScratchFile(const ShortText& path, platform::FileHandle openHandle);
void ForgetScratchFile();
// Closes (if still open) and deletes the scratch file now, if one is set,
// and forgets it: the delete's code, or 0.
uint16_t RemoveScratchFile();

}  // namespace runtime::stop
