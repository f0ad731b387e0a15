// The PC text console drawn on a terminal with ANSI sequences. The shared
// console model decides every position; this file keeps the terminal's own
// cursor and colour in step with as few sequences as it can.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/fcntl.h>

#include "platform/host/system.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"

namespace platform {

namespace {

namespace system = host::system;

int TerminalFd = -1;
termios SavedModes;  // the kernel's own structure
volatile int ModesChanged = 0;

// Output waits here until the program turns to something else (a file, the
// end), so that a screenful costs a few writes instead of hundreds.
char Pending[4096];
unsigned PendingLength = 0;

// Where the terminal's cursor is and which colour it writes with; -1 when
// unknown (after a write into the last column the terminal defers its wrap).
int TerminalColumn = -1;
int TerminalLine = -1;
int TerminalAttribute = -1;
uint16_t CursorColumn = 0;
uint16_t CursorLine = 0;
uint16_t WindowWidth = 80;

// The emulated CRT controller: an index register and the cursor registers.
uint8_t CrtIndex = 0;
uint8_t CursorStart = 13;
uint8_t CursorEnd = 14;

// Code page 437's glyphs, the PC text display's character set.
const uint16_t Cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// PC colour number to ANSI colour: the PC's order is blue-green-red, ANSI's
// red-green-blue.
const uint8_t AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WritePending() {
    unsigned sent = 0;
    while (sent < PendingLength) {
        long n = system::Write(TerminalFd, Pending + sent, PendingLength - sent);
        if (n <= 0) break;  // a terminal that has gone away takes nothing more
        sent += static_cast<unsigned>(n);
    }
    PendingLength = 0;
}

void Send(const char* bytes, unsigned count) {
    if (TerminalFd < 0) return;
    if (PendingLength + count > sizeof Pending) WritePending();
    for (unsigned i = 0; i < count; ++i) Pending[PendingLength++] = bytes[i];
}

void SendText(const char* text) {
    unsigned count = 0;
    while (text[count] != 0) ++count;
    Send(text, count);
}

void SendNumber(unsigned value) {
    char digits[10];
    unsigned count = 0;
    do {
        digits[sizeof digits - 1 - count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Send(digits + sizeof digits - count, count);
}

void SendCursorPosition(uint16_t column, uint16_t line) {
    SendText("\x1b[");
    SendNumber(line + 1u);
    SendText(";");
    SendNumber(column + 1u);
    SendText("H");
    TerminalColumn = column;
    TerminalLine = line;
}

void UseAttribute(uint8_t attribute) {
    if (TerminalAttribute == attribute) return;
    uint8_t foreground = attribute & 0x0F;
    SendText("\x1b[0;");
    SendNumber((foreground & 8 ? 90u : 30u) + AnsiColour[foreground & 7]);
    SendText(";");
    SendNumber(40u + AnsiColour[(attribute >> 4) & 7]);
    if (attribute & 0x80) SendText(";5");
    SendText("m");
    TerminalAttribute = attribute;
}

void SendGlyph(uint8_t character) {
    uint16_t code = Cp437[character];
    char utf8[3];
    if (code < 0x80) {
        utf8[0] = static_cast<char>(code);
        Send(utf8, 1);
    } else if (code < 0x800) {
        utf8[0] = static_cast<char>(0xC0 | (code >> 6));
        utf8[1] = static_cast<char>(0x80 | (code & 0x3F));
        Send(utf8, 2);
    } else {
        utf8[0] = static_cast<char>(0xE0 | (code >> 12));
        utf8[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        utf8[2] = static_cast<char>(0x80 | (code & 0x3F));
        Send(utf8, 3);
    }
}

void ShowCursorShape() {
    // Bit 5 of the start register turns the cursor off; a start in the lower
    // half of the cell is an underline, otherwise a block. DOS cursors blink.
    if (CursorStart & 0x20) {
        SendText("\x1b[?25l");
        return;
    }
    SendText("\x1b[?25h");
    SendText((CursorStart & 0x1F) >= 8 && CursorStart <= CursorEnd ? "\x1b[3 q" : "\x1b[1 q");
}

}  // namespace

namespace host {

void OpenTerminal(uint16_t& width, uint16_t& height) {
    width = 80;
    height = 25;
    long fd = system::Open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return;
    TerminalFd = static_cast<int>(fd);
    struct {
        unsigned short rows, columns, xPixels, yPixels;
    } size{};
    if (system::Control(TerminalFd, TIOCGWINSZ, &size) == 0 && size.columns > 0 && size.rows > 0) {
        width = size.columns;
        height = size.rows;
    }
    WindowWidth = width;
    // Keys typed during the run wait unseen, as in a keyboard buffer, and the
    // break key's "^C" is the console's to write, not the terminal's echo.
    if (system::Control(TerminalFd, TCGETS, &SavedModes) == 0) {
        termios modes = SavedModes;
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
        if (system::Control(TerminalFd, TCSETS, &modes) == 0) ModesChanged = 1;
    }
}

void FlushScreen() {
    if (TerminalFd < 0) return;
    if (TerminalColumn != CursorColumn || TerminalLine != CursorLine) SendCursorPosition(CursorColumn, CursorLine);
    WritePending();
}

void FinishScreen() {
    if (TerminalFd < 0) return;
    if (TerminalColumn != CursorColumn || TerminalLine != CursorLine) SendCursorPosition(CursorColumn, CursorLine);
    if (TerminalAttribute != -1) {
        // Text written after the run gets the terminal's own colours; what the
        // run drew stays.
        SendText("\x1b[0m");
        TerminalAttribute = -1;
    }
    WritePending();
}

void StopWaitingForTerminal() {
    if (TerminalFd < 0) return;
    long flags = system::FileFlags(TerminalFd);
    if (flags >= 0) system::SetFileFlags(TerminalFd, flags | O_NONBLOCK);
}

void RestoreTerminal() {
    if (TerminalFd < 0) return;
    if (TerminalAttribute != -1) {
        // A signal handler comes here without FinishScreen: the colours too.
        const char reset[] = "\x1b[0m";
        system::Write(TerminalFd, reset, sizeof reset - 1);
        TerminalAttribute = -1;  // once, though a stop comes here twice
    }
    if (ModesChanged) {
        system::Control(TerminalFd, TCSETS, &SavedModes);
        ModesChanged = 0;
    }
}

}  // namespace host

void PutCell(uint16_t column, uint16_t line, uint8_t character, uint8_t attribute) {
    if (TerminalFd < 0) return;
    if (TerminalColumn != column || TerminalLine != line) SendCursorPosition(column, line);
    UseAttribute(attribute);
    SendGlyph(character);
    if (++TerminalColumn >= WindowWidth) TerminalColumn = TerminalLine = -1;
}

void MoveCursor(uint16_t column, uint16_t line) {
    CursorColumn = column;
    CursorLine = line;
}

void ScrollWindowUp(uint8_t attribute) {
    if (TerminalFd < 0) return;
    UseAttribute(attribute);
    SendText("\x1b[S");  // the new line takes the current background
    TerminalColumn = TerminalLine = -1;
}

void ClearWindow(uint8_t attribute) {
    if (TerminalFd < 0) return;
    UseAttribute(attribute);
    // The scrolling region back to the whole screen, which is the window.
    SendText("\x1b[r\x1b[H\x1b[2J");
    TerminalColumn = 0;
    TerminalLine = 0;
}

void SoundBell() { SendText("\a"); }

void DiscardTypedKeys() {
    // TCFLSH with TCIFLUSH: what was typed and not yet read.
    if (TerminalFd >= 0) system::Control(TerminalFd, TCFLSH, reinterpret_cast<void*>(TCIFLUSH));
}

void WritePort(uint16_t port, uint8_t value) {
    if (port == 0x3D4) {
        CrtIndex = value;
    } else if (port == 0x3D5) {
        if (CrtIndex == 0x0A)
            CursorStart = value;
        else if (CrtIndex == 0x0B)
            CursorEnd = value;
        else
            return;
        ShowCursorShape();
    }
}

}  // namespace platform
