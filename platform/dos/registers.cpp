#include "platform/dos/dos.h"

namespace platform::dos {

namespace {
Registers Block;
}

Registers& FreshRegisters() {
    Block = Registers{};
    Block.ds = Block.es = ProgramSegment();
    return Block;
}

bool Raise(uint8_t vector) {
    DosInterrupt(vector, &Block, &Block);
    return !(Block.eflags & CarryFlag);
}

}  // namespace platform::dos
