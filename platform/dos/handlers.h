// The program's interrupt handlers (handlers.S) and the bytes they set.
// The handlers only record; the program looks at the bytes when it chooses.
#pragma once

#include <stdint.h>

extern "C" {
void DosBreakKeyHandler();       // INT 1Bh: Ctrl-Break pressed
void DosControlCHandler();       // INT 23h: DOS saw a break during a call
void DosCriticalErrorHandler();  // INT 24h: a device failed; answers "fail"

extern volatile uint8_t DosBreakKeyPressed;
extern volatile uint8_t DosBreakReported;
extern volatile uint8_t DosCriticalErrorSeen;
extern volatile uint8_t DosDeviceError;
}
