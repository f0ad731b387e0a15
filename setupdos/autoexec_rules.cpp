// SETUP.COM's start-up file rules over byte ranges: a small set of its own
// until the rules vlogo-setup applies build freestanding.
#include "setupdos/autoexec_rules.h"

namespace autoexec_rules {

namespace {

constexpr uint8_t EndMark = 0x1A;

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

bool Blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Where DOS stops reading: the first ^Z, or the end.
uint16_t ReadEnd(const uint8_t* text, uint16_t length) {
    for (uint16_t i = 0; i < length; ++i)
        if (text[i] == EndMark) return i;
    return length;
}

// The line from `at` (up to its LF, or `end`): its content without the
// ending, and where the next line starts.
struct Line {
    uint16_t start, contentEnd, next;
};

Line LineAt(const uint8_t* text, uint16_t at, uint16_t end) {
    Line line{at, at, at};
    while (line.next < end && text[line.next] != '\n') ++line.next;
    line.contentEnd = line.next;
    if (line.next < end) ++line.next;  // past the LF
    if (line.contentEnd > line.start && text[line.contentEnd - 1] == '\r') --line.contentEnd;
    return line;
}

// The command of a line: past '@' and blanks, up to trailing blanks.
void Trimmed(const uint8_t* text, const Line& line, uint16_t& from, uint16_t& to) {
    from = line.start;
    to = line.contentEnd;
    while (from < to && (Blank(text[from]) || text[from] == '@')) ++from;
    while (to > from && Blank(text[to - 1])) --to;
}

bool SameIgnoringCase(const uint8_t* text, uint16_t from, uint16_t to, const char* word) {
    uint16_t i = from;
    for (; *word != 0; ++word, ++i)
        if (i >= to || Upper(text[i]) != Upper(static_cast<uint8_t>(*word))) return false;
    return i == to;
}

bool StartsWindows(const uint8_t* text, const Line& line) {
    uint16_t from, to;
    Trimmed(text, line, from, to);
    uint16_t wordEnd = from;
    while (wordEnd < to && !Blank(text[wordEnd])) ++wordEnd;
    uint16_t name = wordEnd;
    while (name > from && text[name - 1] != '\\' && text[name - 1] != ':') --name;
    return SameIgnoringCase(text, name, wordEnd, "WIN") || SameIgnoringCase(text, name, wordEnd, "WIN.COM");
}

uint16_t Length(const char* text) {
    uint16_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

bool Mentions(const uint8_t* text, uint16_t from, uint16_t to, const char* command) {
    uint16_t length = Length(command);
    for (uint16_t at = from; at + length <= to; ++at)
        if (SameIgnoringCase(text, at, static_cast<uint16_t>(at + length), command)) return true;
    return false;
}

}  // namespace

bool IsText(const uint8_t* text, uint16_t length) {
    if (length >= 2 && ((text[0] == 'M' && text[1] == 'Z') || (text[0] == 'Z' && text[1] == 'M'))) return false;
    uint16_t end = ReadEnd(text, length);
    for (uint16_t i = 0; i < end; ++i)
        if (text[i] == 0) return false;
    return true;
}

bool AddCommand(const uint8_t* text, uint16_t length, const char* command, uint8_t* out, uint16_t capacity,
                uint16_t& outLength) {
    uint16_t end = ReadEnd(text, length);
    uint16_t at = end;
    for (uint16_t next = 0; next < end;) {
        Line line = LineAt(text, next, end);
        if (StartsWindows(text, line)) {
            at = line.start;
            break;
        }
        next = line.next;
    }
    // At the end of a last line without an ending, the line ending goes
    // before the command, and none after it.
    bool endingBefore = at == end && end > 0 && text[end - 1] != '\n';
    uint16_t commandLength = Length(command);
    uint32_t total = uint32_t{length} + commandLength + 2;
    if (total > capacity) return false;
    outLength = 0;
    for (uint16_t i = 0; i < at; ++i) out[outLength++] = text[i];
    if (endingBefore) {
        out[outLength++] = '\r';
        out[outLength++] = '\n';
    }
    for (uint16_t i = 0; i < commandLength; ++i) out[outLength++] = static_cast<uint8_t>(command[i]);
    if (!endingBefore) {
        out[outLength++] = '\r';
        out[outLength++] = '\n';
    }
    for (uint16_t i = at; i < length; ++i) out[outLength++] = text[i];
    return true;
}

uint16_t CommandLine(const uint8_t* text, uint16_t length, const char* command) {
    uint16_t end = ReadEnd(text, length);
    uint16_t number = 1;
    for (uint16_t next = 0; next < end; ++number) {
        Line line = LineAt(text, next, end);
        uint16_t from, to;
        Trimmed(text, line, from, to);
        if (SameIgnoringCase(text, from, to, command)) return number;
        next = line.next;
    }
    return 0;
}

void RemoveCommand(const uint8_t* text, uint16_t length, const char* command, uint8_t* out, uint16_t& outLength,
                   bool& unclear) {
    uint16_t end = ReadEnd(text, length);
    unclear = false;
    outLength = 0;
    uint16_t next = 0;
    while (next < end) {
        Line line = LineAt(text, next, end);
        uint16_t from, to;
        Trimmed(text, line, from, to);
        if (SameIgnoringCase(text, from, to, command)) {
            // A last line without an ending takes the ending before it.
            if (line.next == line.contentEnd && outLength >= 2 && out[outLength - 1] == '\n' && out[outLength - 2] == '\r')
                outLength = static_cast<uint16_t>(outLength - 2);
        } else {
            if (Mentions(text, line.start, line.contentEnd, command)) unclear = true;
            for (uint16_t i = line.start; i < line.next; ++i) out[outLength++] = text[i];
        }
        next = line.next;
    }
    for (uint16_t i = end; i < length; ++i) out[outLength++] = text[i];
}

bool InstalledCommand(const uint8_t* text, uint16_t length, uint16_t& start, uint16_t& commandLength) {
    uint16_t end = ReadEnd(text, length);
    for (uint16_t next = 0; next < end;) {
        Line line = LineAt(text, next, end);
        uint16_t from, to;
        Trimmed(text, line, from, to);
        constexpr uint16_t Tail = 10;  // \VLOGO.COM
        bool blankFree = true;
        for (uint16_t i = from; i < to; ++i) blankFree = blankFree && !Blank(text[i]);
        if (blankFree && to - from > 3 + Tail && SameIgnoringCase(text, from, static_cast<uint16_t>(from + 3), "C:\\") &&
            SameIgnoringCase(text, static_cast<uint16_t>(to - Tail), to, "\\VLOGO.COM")) {
            start = from;
            commandLength = static_cast<uint16_t>(to - from);
            return true;
        }
        next = line.next;
    }
    return false;
}

bool WinDir(const uint8_t* text, uint16_t length, uint16_t& start, uint16_t& valueLength) {
    for (uint16_t next = 0; next < length;) {
        Line line = LineAt(text, next, length);
        uint16_t from = line.start, to = line.contentEnd;
        while (from < to && Blank(text[from])) ++from;
        uint16_t equals = from;
        while (equals < to && text[equals] != '=') ++equals;
        uint16_t keyEnd = equals;
        while (keyEnd > from && Blank(text[keyEnd - 1])) --keyEnd;
        if (equals < to && SameIgnoringCase(text, from, keyEnd, "WinDir")) {
            uint16_t value = static_cast<uint16_t>(equals + 1);
            while (value < to && Blank(text[value])) ++value;
            while (to > value && Blank(text[to - 1])) --to;
            start = value;
            valueLength = static_cast<uint16_t>(to - value);
            return valueLength > 0;
        }
        next = line.next;
    }
    return false;
}

}  // namespace autoexec_rules
