// REGPROBE.COM: a check of the test machine itself. It makes one BIOS or
// DOS call of each kind that SCRAMBLE.COM watches and exits with a bit set
// for each whose call gave back a changed upper half: 0 on a machine that
// keeps them, 15 under SCRAMBLE.COM.
#include <stdint.h>

#include "platform/dos/services.h"

extern "C" uint16_t ProbeUpperHalves();

int main() { platform::dos::Exit(static_cast<uint8_t>(ProbeUpperHalves())); }
