#include "platform/dos/dos.h"
#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    dos::Registers registers = dos::ProgramRegisters();
    registers.ah = 0x2C;
    DosInterrupt(0x21, &registers, &registers);
    return {registers.ch, registers.cl, registers.dh, registers.dl};
}

}  // namespace platform
