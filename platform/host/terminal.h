// The host's screen is the controlling terminal. These are shared by the
// host's console and process files.
#pragma once

#include <stdint.h>

namespace platform::host {

// Opens /dev/tty and sets it up for the run; without a terminal the console
// draws nowhere and the run goes on. Gives the window's size.
void OpenTerminal(uint16_t& width, uint16_t& height);

// Sends what the console has drawn so far; the screen is current afterwards.
void FlushScreen();

// Sends what the console has drawn and then the terminal's own colours
// back, in one write: the last output of a run.
void FinishScreen();

// Puts back the terminal's colours and the modes changed for the run. Safe
// from a signal handler.
void RestoreTerminal();

// From here on a write to the terminal that would wait (output stopped
// with Ctrl-S) is dropped. Safe from a signal handler.
void StopWaitingForTerminal();

}  // namespace platform::host
