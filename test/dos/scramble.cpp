// SCRAMBLE.COM: runs a DOS program on a machine that keeps of each BIOS and
// DOS call only what the call's documentation promises. After every INT
// 10h, 16h, 1Ah and 21h the program itself makes, the upper halves of EAX,
// EBX, ECX, EDX, ESI, EDI and EBP, FS, GS and every 16-bit register the
// call does not promise to keep come back changed; what the call returns
// stays as the service left it. Calls that DOS or the BIOS make on the
// program's behalf pass untouched.
//
//   SCRAMBLE PROGRAM [ARGUMENTS]
//
// The exit code is the program's; 240 + the termination type when it did
// not end through INT 21h AH=4Ch.
#include <stdint.h>

#include "platform/dos/services.h"
#include "test/dos/child.h"

using namespace platform::dos;

extern "C" {
__attribute__((regparm(0))) uint16_t RunProgram(const char* name, void* parameterBlock);
void ScramblingVideoHook();
void ScramblingKeyboardHook();
void ScramblingClockHook();
void ScramblingDosHook();
extern uint16_t OriginalVideoVector[2];  // offset, then segment
extern uint16_t OriginalKeyboardVector[2];
extern uint16_t OriginalClockVector[2];
extern uint16_t OriginalDosVector[2];
extern uint16_t ProgramFloor;
extern char __program_paragraphs[];

// The registers as the service left them, in the order the hooks store them.
struct Registers {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint16_t fs, gs;
};
extern Registers ServiceRegisters;

void ScrambleRegisters(uint16_t number, uint16_t function, uint16_t flags);
}

namespace {

// The 16-bit parts a call leaves alone: its results and what it promises
// to keep. A byte of AX, BX, CX or DX counts on its own.
enum Part : uint16_t {
    AL = 1 << 0, AH = 1 << 1, BL = 1 << 2, BH = 1 << 3, CL = 1 << 4, CH = 1 << 5, DL = 1 << 6, DH = 1 << 7,
    SI = 1 << 8, DI = 1 << 9, BP = 1 << 10,
    AX = AL | AH, BX = BL | BH, CX = CL | CH, DX = DL | DH,
    Everything = AX | BX | CX | DX | SI | DI | BP,
};

constexpr uint16_t CarryFlag = 0x0001;

// DOS keeps BX, CX, DX, SI, DI and BP but for what a function returns; AX
// holds a result or an error, or nothing it promises.
uint16_t DosLeaves(uint8_t ah, bool failed) {
    uint16_t kept = BX | CX | DX | SI | DI | BP;
    if (failed) return kept | AX;  // the error
    switch (ah) {
    case 0x25:  // set vector: nothing returned
    case 0x2C:  // time: CX and DX
    case 0x35:  // vector: ES:BX
    case 0x3E:  // close
    case 0x41:  // delete
    case 0x43:  // attributes: CX (AL 0), nothing (AL 1)
    case 0x56:  // rename
    case 0x68:  // commit
        return kept;
    default:  // 3Ch, 3Dh, 3Fh, 40h and anything else: AX may be a result
        return kept | AX;
    }
}

// A video BIOS keeps BX, CX and DX but for what a function returns; some
// change AX, SI, DI and BP on any call (scroll, mode set).
uint16_t VideoBiosLeaves(uint8_t ah) {
    uint16_t kept = BX | CX | DX;
    switch (ah) {
    case 0x00:  // set mode
    case 0x02:  // cursor position
    case 0x06:  // scroll up
    case 0x07:  // scroll down
    case 0x0E:  // teletype
        return kept;
    case 0x08:  // character and attribute: AX
        return kept | AX;
    case 0x0F:  // mode: AL, columns: AH, page: BH; BL is not promised
        return (kept & ~BL) | AX;
    default:
        return Everything;
    }
}

// The keyboard BIOS keeps everything but AX, which holds the key or a
// status (AH=02h shift flags and 05h stored or not: AL only).
uint16_t KeyboardBiosLeaves(uint8_t ah) {
    uint16_t kept = BX | CX | DX | SI | DI | BP;
    if (ah == 0x02 || ah == 0x05) return kept | AL;
    return kept | AX;
}

// The clock BIOS keeps everything but AX: ticks in CX:DX (AL the midnight
// flag), time and date in CX and DX.
uint16_t ClockBiosLeaves(uint8_t ah) {
    uint16_t kept = BX | CX | DX | SI | DI | BP;
    if (ah == 0x00) return kept | AL;
    return kept;
}

uint32_t Noise = 0x2468ACE1;

// A 16-bit value that is never 0: XORed in, it always changes what it meets.
uint16_t NextNoise() {
    Noise = Noise * 1103515245u + 12345u;
    return static_cast<uint16_t>((Noise >> 16) | 0x0101);
}

void Scramble(uint32_t& reg, uint16_t left, Part low, Part high) {
    uint32_t change = static_cast<uint32_t>(NextNoise()) << 16;
    uint16_t lowChange = NextNoise();
    if (!(left & low)) change |= lowChange & 0x00FF;
    if (!(left & high)) change |= lowChange & 0xFF00;
    reg ^= change;
}

}  // namespace

void ScrambleRegisters(uint16_t number, uint16_t function, uint16_t flags) {
    uint8_t ah = static_cast<uint8_t>(function >> 8);
    uint16_t left = number == 0x21   ? DosLeaves(ah, flags & CarryFlag)
                    : number == 0x10 ? VideoBiosLeaves(ah)
                    : number == 0x16 ? KeyboardBiosLeaves(ah)
                                     : ClockBiosLeaves(ah);
    Registers& r = ServiceRegisters;
    Scramble(r.eax, left, AL, AH);
    Scramble(r.ebx, left, BL, BH);
    Scramble(r.ecx, left, CL, CH);
    Scramble(r.edx, left, DL, DH);
    Scramble(r.esi, left, SI, SI);
    Scramble(r.edi, left, DI, DI);
    Scramble(r.ebp, left, BP, BP);
    r.fs ^= NextNoise();
    r.gs ^= NextNoise();
}

namespace {


uint16_t ResizeOwnMemory(uint16_t paragraphs) {
    uint16_t ax = 0x4A00;
    bool failed;
    asm volatile("callw CallDos" : "+a"(ax), "+b"(paragraphs), "=@ccc"(failed) : : "ecx", "edx", "memory");
    return failed ? ax : 0;
}

uint16_t ChildReturnCode() {
    uint16_t ax = 0x4D00;
    asm volatile("callw CallDos" : "+a"(ax) : : "ebx", "ecx", "edx", "memory");
    return ax;
}

}  // namespace

int main() {
    uint16_t psp = ProgramSegment();
    uint16_t paragraphs = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__program_paragraphs));
    ResizeOwnMemory(paragraphs);
    ProgramFloor = static_cast<uint16_t>(psp + paragraphs);

    uint8_t length = ReadFar8(psp, 0x80);
    uint16_t at = 0x81, end = static_cast<uint16_t>(0x81 + length);
    while (at < end && ReadFar8(psp, at) == ' ') ++at;
    child::Prepare(psp, at, end);

    child::Hook(0x10, OriginalVideoVector, ScramblingVideoHook);
    child::Hook(0x16, OriginalKeyboardVector, ScramblingKeyboardHook);
    child::Hook(0x1A, OriginalClockVector, ScramblingClockHook);
    child::Hook(0x21, OriginalDosVector, ScramblingDosHook);
    uint16_t execError = RunProgram(child::ProgramName, &child::Block);
    uint16_t returned = ChildReturnCode();
    child::Unhook(0x21, OriginalDosVector);
    child::Unhook(0x1A, OriginalClockVector);
    child::Unhook(0x16, OriginalKeyboardVector);
    child::Unhook(0x10, OriginalVideoVector);

    if (execError != 0) Exit(static_cast<uint8_t>(execError));
    uint8_t type = static_cast<uint8_t>(returned >> 8);
    Exit(type == 0 ? static_cast<uint8_t>(returned) : static_cast<uint8_t>(240 + type));
}
