#include "platform/dos/dos.h"

namespace platform::dos {

Registers ProgramRegisters() {
    Registers registers = {};
    registers.ds = registers.es = ProgramSegment();
    return registers;
}

}  // namespace platform::dos
