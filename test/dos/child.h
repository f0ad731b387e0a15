// How the DOS test helpers (RUNTEST.COM, SCRAMBLE.COM, COUNT.COM) start the
// program they run: its name and command tail from their own command line,
// DOS's EXEC parameter block for runtest_exec.S's RunProgram, and the
// interrupt vectors they hook around it.
#pragma once

#include <stdint.h>

#include "platform/dos/services.h"

namespace child {

struct ExecBlock {
    uint16_t environment;
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
    uint16_t stackOffset, stackSegment;  // filled in by a load without run (COUNT.COM's)
    uint16_t entryOffset, entrySegment;
};

inline char ProgramName[128];
inline char Tail[128];
inline ExecBlock Block;

// The first word of the command line from `at` to `end` (in the PSP at
// `psp`) is the program, the rest its tail; the child shares the PSP's FCBs
// and the environment of its parent.
inline void Prepare(uint16_t psp, uint16_t at, uint16_t end) {
    using platform::dos::ReadFar8;
    unsigned nameLength = 0;
    while (at < end && ReadFar8(psp, at) != ' ') ProgramName[nameLength++] = static_cast<char>(ReadFar8(psp, at++));
    ProgramName[nameLength] = 0;
    unsigned tailLength = 0;
    while (at < end) Tail[1 + tailLength++] = static_cast<char>(ReadFar8(psp, at++));
    Tail[0] = static_cast<char>(tailLength);
    Tail[1 + tailLength] = '\r';

    Block.environment = 0;
    Block.tailOffset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Tail));
    Block.tailSegment = Block.fcb1Segment = Block.fcb2Segment = psp;
    Block.fcb1Offset = 0x5C;
    Block.fcb2Offset = 0x6C;
}

// Points vector `number` at `hook`, keeping the old one as a far jump reads
// it (offset, then segment); Unhook puts it back.
inline void Hook(uint8_t number, uint16_t (&original)[2], void (*hook)()) {
    platform::dos::Vector vector = platform::dos::GetVector(number);
    original[0] = vector.offset;
    original[1] = vector.segment;
    platform::dos::SetVector(number, platform::dos::Handler(hook));
}

inline void Unhook(uint8_t number, const uint16_t (&original)[2]) {
    platform::dos::SetVector(number, {original[1], original[0]});
}

}  // namespace child
