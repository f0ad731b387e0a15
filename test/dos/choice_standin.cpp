// CHOICE.COM for the boot stories' start-up menus: answers as CHOICE does
// when nobody presses a key before its time is up. `CHOICE /C:WD /T:W,5`
// exits with 1, the place of the default W among the choices W and D
// (without /C, the choices are Y and N); without /T, with 0.
#include <stdint.h>

#include "platform/dos/services.h"

using namespace platform::dos;

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

int main() {
    const uint16_t psp = ProgramSegment();
    const uint8_t length = ReadFar8(psp, 0x80);
    char choices[32] = "YN", answer = 0;
    for (uint16_t at = 0x81; at + 2 < 0x81 + length; ++at) {
        if (ReadFar8(psp, at) != '/') continue;
        char option = Upper(static_cast<char>(ReadFar8(psp, at + 1)));
        uint16_t value = at + 2 + (ReadFar8(psp, at + 2) == ':');
        if (option == 'C') {
            unsigned count = 0;
            while (value < 0x81 + length && count + 1 < sizeof choices && ReadFar8(psp, value) != ' ' &&
                   ReadFar8(psp, value) != '/')
                choices[count++] = Upper(static_cast<char>(ReadFar8(psp, value++)));
            choices[count] = 0;
        } else if (option == 'T' && value < 0x81 + length) {
            answer = Upper(static_cast<char>(ReadFar8(psp, value)));
        }
    }
    for (uint8_t place = 0; choices[place] != 0; ++place)
        if (choices[place] == answer) Exit(static_cast<uint8_t>(place + 1));
    Exit(0);
}
