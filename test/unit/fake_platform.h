// A fake machine under the core: a screen of cells, an in-memory file layer
// that can be told to fail, a settable clock and path, and a process end
// that throws so a test can look at what was left.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/short_text.h"

namespace fake {

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

constexpr int MaxWidth = 132;
constexpr int MaxHeight = 60;

struct ProcessEnded {
    int status;
};

struct Machine {
    int width = 80;
    int height = 25;
    Cell screen[MaxHeight][MaxWidth];
    uint16_t cursorColumn = 0;
    uint16_t cursorLine = 0;
    int cursorMoves = 0;  // calls of MoveCursor: each is a BIOS call on DOS
    int bells = 0;
    int scrolls = 0;
    int keysDiscarded = 0;
    std::vector<std::pair<uint16_t, uint8_t>> ports;
    std::string standardOutput;

    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
    std::string programPath = "C:\\TOOLS\\VLOGO.COM";

    // Files by their exact path name; read-only ones refuse to be written.
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, bool> readOnly;
    std::set<std::string> folders;
    // Hidden, system and archive bits of files (read-only is readOnly).
    std::map<std::string, uint8_t> attributes;
    std::string commandTail;
    // What a kill from outside would remove now.
    std::string removeOnKill;
    std::string removeOnKillDuringCopy;  // as it stood at the last read
    // Every file call in order: "open C:\TOOLS\LOGO1.SYS", "read 32270", ...
    std::vector<std::string> calls;
    // The n-th call (counting from 1) of an operation fails with a code.
    std::string failOperation;
    int failOccurrence = 0;
    uint16_t failCode = 0;
    // Bytes a write may still store past the ends of files before the disk is
    // full; a delete or a cut gives them back.
    std::size_t diskRoom = SIZE_MAX;
    // The codes by which a create says the drive has no room: the host's.
    std::set<uint16_t> noRoomCodes = {101};
    int openHandles = 0;
    // Rename onto an existing name replaces it (the host), or fails (DOS).
    bool renameReplaces = true;
    // A failing delete has taken the file all the same.
    bool deleteBeforeFailing = false;
    // The create makes the file and reports a break, as DOS with BREAK ON.
    bool breakAtCreate = false;
    // The break key is pressed during the first read.
    bool breakOnRead = false;
    // The break key was pressed and the console has not looked yet.
    bool breakKeyPending = false;
};

extern Machine machine;

// A fresh machine, and the core's own state back as at program start.
void Reset(int width = 80, int height = 25);

// The n-th call of failOperation counts from here (a second run).
void CountCallsAfresh();

// Whether a handle of the file at `path` is still open.
bool IsOpen(const std::string& path);

// The characters of one screen line, trailing blanks kept.
std::string LineText(int line);

ShortText Text(const std::string& value);

// Runs `body`, which must end the process, and gives the exit status; a body
// that returns instead fails the test (and gives -1).
template <typename Body>
int ExitStatusOf(Body body) {
    try {
        body();
    } catch (const ProcessEnded& end) {
        return end.status;
    }
    ADD_FAILURE() << "the process did not end";
    return -1;
}
std::string String(const ShortText& text);

}  // namespace fake
