#include "platform/dos/dos.h"
#include "platform/platform.h"

namespace platform {

TimeOfDay ReadClock() {
    dos::Registers& registers = dos::FreshRegisters();
    registers.ah = 0x2C;
    dos::Raise(0x21);
    return {registers.ch, registers.cl, registers.dh, registers.dl};
}

}  // namespace platform
