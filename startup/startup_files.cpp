// AUTOEXEC.BAT read the way COMMAND.COM runs it (lines up to the first ^Z, the commands inside IF, CALL and LH,
// jumps to labels) and edited byte for byte in the caller's buffer; MSDOS.SYS read as its sections and keys. Every
// question about the file is answered by reading it again from the top: nothing is kept per line.
#include "startup/startup_files.h"

#include <stdint.h>

namespace startup {

namespace {

constexpr char EndOfFile = 0x1A;  // DOS reads a batch file up to this mark
constexpr size_t None = ~size_t{0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// COMMAND.COM ends a word at a blank and also at , ; =.
bool IsSeparator(char c) { return IsBlank(c) || c == ',' || c == ';' || c == '='; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

size_t Length(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// A stretch [begin, end) of a text.
struct Span {
    size_t begin, end;
    size_t Size() const { return end - begin; }
};

// Whether bytes[span] is `word`, blind to case (`word` in upper case).
bool Is(const char* bytes, Span span, const char* word, size_t length) {
    if (span.Size() != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (Upper(bytes[span.begin + i]) != word[i]) return false;
    return true;
}
bool Is(const char* bytes, Span span, const char* word) { return Is(bytes, span, word, Length(word)); }

bool EndsWith(const char* bytes, Span span, const char* tail) {
    size_t length = Length(tail);
    return span.Size() >= length && Is(bytes, Span{span.end - length, span.end}, tail, length);
}

// Whether bytes[span] holds `c`.
bool Holds(const char* bytes, Span span, char c) {
    for (size_t i = span.begin; i < span.end; ++i)
        if (bytes[i] == c) return true;
    return false;
}

// Whether bytes[span] holds `needle` (upper case), blind to case.
bool HoldsText(const char* bytes, Span span, const char* needle, size_t length) {
    for (size_t at = span.begin; at + length <= span.end; ++at)
        if (Is(bytes, Span{at, at + length}, needle, length)) return true;
    return false;
}

// Two words, blind to case, compared on their first `most` characters.
bool SameWord(const char* a, Span first, const char* b, Span second, size_t most) {
    size_t sizeA = first.Size() < most ? first.Size() : most, sizeB = second.Size() < most ? second.Size() : most;
    if (sizeA != sizeB) return false;
    for (size_t i = 0; i < sizeA; ++i)
        if (Upper(a[first.begin + i]) != Upper(b[second.begin + i])) return false;
    return true;
}

void Move(char* bytes, size_t to, size_t from, size_t count) {
    if (to < from) {
        for (size_t i = 0; i < count; ++i) bytes[to + i] = bytes[from + i];
    } else {
        for (size_t i = count; i > 0; --i) bytes[to + i - 1] = bytes[from + i - 1];
    }
}

void Copy(char* to, const char* from, size_t count) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

size_t EndOfText(Text text) {
    for (size_t i = 0; i < text.length; ++i)
        if (text.bytes[i] == EndOfFile) return i;
    return text.length;
}

// A line of the text before the mark: its characters are [begin, contentEnd), then its ending up to end: a CR and
// the byte COMMAND.COM drops after it (LF, or a blank, a letter...), a CR alone as the text's last byte, an LF alone
// (a line to a shell that ends lines at LF, not to COMMAND.COM), or none for the last.
struct Line {
    size_t begin, contentEnd, end;
    bool ended;
    Span Content() const { return Span{begin, contentEnd}; }
};

// AUTOEXEC.BAT's line from `start` as COMMAND.COM reads it, also split at an LF alone, where a file edited on
// Linux ends its lines. COMMAND.COM ends a batch line at CR and drops the byte after it, whatever it is; an LF alone
// ends nothing, so an LF-only file is one long line to it.
Line BatchLine(const char* bytes, size_t start, size_t limit) {
    for (size_t stop = start; stop < limit; ++stop) {
        if (bytes[stop] == '\r') return Line{start, stop, stop + 2 < limit ? stop + 2 : limit, true};
        if (bytes[stop] == '\n') return Line{start, stop, stop + 1, true};
    }
    return Line{start, limit, limit, false};
}

// The lines of a batch file, one after the other.
struct Lines {
    const char* bytes;
    size_t limit;
    size_t next = 0;  // where the next line starts
    size_t index = 0;  // the next line's number, from 0
    Line line{};

    Lines(Text text, size_t end) : bytes(text.bytes), limit(end) {}
    bool Next() {
        if (next >= limit) return false;
        line = BatchLine(bytes, next, limit);
        next = line.end;
        ++index;
        return true;
    }
    size_t Index() const { return index - 1; }  // the current line's
};

// How a batch line ends: at a CR (with the byte dropped after it, or as the text's last byte), or at an LF alone,
// which ends a line only for a shell.
bool EndsAtCr(const char* bytes, const Line& line) { return line.ended && bytes[line.contentEnd] == '\r'; }
bool EndsInCrLf(const char* bytes, const Line& line) {
    return EndsAtCr(bytes, line) && line.end - line.contentEnd == 2 && bytes[line.contentEnd + 1] == '\n';
}
bool EndsInCrAlone(const char* bytes, const Line& line) {
    return EndsAtCr(bytes, line) && line.end - line.contentEnd == 1;
}
bool EndsInLineFeed(const char* bytes, const Line& line) { return line.ended && !EndsAtCr(bytes, line); }

// GOTO looks for its label at the start of the file and after each LF: a label on a line after a CR without LF is
// not found.
bool FoundByGoto(const char* bytes, const Line& line) { return line.begin == 0 || bytes[line.begin - 1] == '\n'; }

size_t SkipBlanks(const char* bytes, size_t at, size_t end) {
    while (at < end && IsBlank(bytes[at])) ++at;
    return at;
}

// The word at `at` up to a blank (IF's operands, LH's switches).
size_t EndOfWord(const char* bytes, size_t at, size_t end) {
    while (at < end && !IsBlank(bytes[at])) ++at;
    return at;
}

// What a line runs, once `@`, blanks and IF, CALL and LH in front of it are taken off.
struct Statement {
    Span name{};               // the command as typed up to its arguments
    Span rest{};               // its arguments and redirection
    bool conditional = false;  // inside IF: DOS may go on to the next line instead
    bool testsErrorlevel = false;  // inside IF [NOT] ERRORLEVEL: reads the last program's exit code
    bool wrapped = false;      // inside IF, CALL, LH, FOR or COMMAND /C
    bool called = false;       // inside CALL or COMMAND /C: a batch file it runs comes back
    Span forVariable{};        // inside FOR %%X IN (set) DO: the %%X (empty when not)
    Span forSet{};             // and the set's words
};

Statement Nothing(size_t end) {
    Statement statement;
    statement.name = statement.rest = Span{end, end};
    return statement;
}

// `FOR %%X IN (set) DO command` from after FOR: the statement is then the command's, run once for each word of the
// set (none for an empty set); false, and nothing changed, when the line is no such loop (DOS refuses it).
bool ForLoop(const char* bytes, size_t at, size_t end, Statement& statement, size_t& command) {
    at = SkipBlanks(bytes, at, end);
    size_t variableEnd = EndOfWord(bytes, at, end);
    Span variable{at, variableEnd};
    at = SkipBlanks(bytes, variableEnd, end);
    if (variable.Size() == 0 || at + 2 > end || !Is(bytes, Span{at, at + 2}, "IN")) return false;
    at = SkipBlanks(bytes, at + 2, end);
    if (at >= end || bytes[at] != '(') return false;
    size_t close = at;
    while (close < end && bytes[close] != ')') ++close;
    if (close >= end) return false;
    Span set{at + 1, close};
    at = SkipBlanks(bytes, close + 1, end);
    if (at + 2 > end || !Is(bytes, Span{at, at + 2}, "DO")) return false;
    statement.forVariable = variable;
    statement.forSet = set;
    statement.conditional = statement.wrapped = true;
    command = SkipBlanks(bytes, at + 2, end);
    return true;
}

// Where the command of `COMMAND ... /C command` starts (a second shell that runs it and comes back), or None.
size_t ShellCommand(const char* bytes, Span word, size_t end) {
    Span name = word;
    if (EndsWith(bytes, name, ".COM")) name.end -= 4;
    if (!EndsWith(bytes, name, "COMMAND") ||
        (name.Size() > 7 && bytes[name.end - 8] != '\\' && bytes[name.end - 8] != ':'))
        return None;
    for (size_t at = word.end; at + 1 < end; ++at)
        if (bytes[at] == '/' && Upper(bytes[at + 1]) == 'C') return at + 2;
    return None;
}

Statement Parse(const char* bytes, Span content) {
    Statement statement;
    const size_t end = content.end;
    size_t at = content.begin;
    while (at < end && (IsBlank(bytes[at]) || bytes[at] == '@')) ++at;
    for (;;) {
        size_t wordEnd = at;
        while (wordEnd < end && !IsSeparator(bytes[wordEnd]) && bytes[wordEnd] != '/' && bytes[wordEnd] != '<' &&
               bytes[wordEnd] != '>' && bytes[wordEnd] != '|')
            ++wordEnd;
        Span word{at, wordEnd};
        if (Is(bytes, word, "IF")) {
            statement.conditional = statement.wrapped = true;
            at = SkipBlanks(bytes, wordEnd, end);
            size_t testEnd = EndOfWord(bytes, at, end);
            if (Is(bytes, Span{at, testEnd}, "NOT")) {
                at = SkipBlanks(bytes, testEnd, end);
                testEnd = EndOfWord(bytes, at, end);
            }
            Span test{at, testEnd};
            if (Is(bytes, test, "ERRORLEVEL")) statement.testsErrorlevel = true;
            if (Is(bytes, test, "EXIST") || Is(bytes, test, "ERRORLEVEL")) {
                at = EndOfWord(bytes, SkipBlanks(bytes, testEnd, end), end);
            } else {
                size_t equals = at;
                while (equals + 1 < end && !(bytes[equals] == '=' && bytes[equals + 1] == '=')) ++equals;
                if (equals + 1 >= end) return Nothing(end);  // DOS refuses the line
                at = EndOfWord(bytes, SkipBlanks(bytes, equals + 2, end), end);
            }
            at = SkipBlanks(bytes, at, end);
        } else if (Is(bytes, word, "FOR") && ForLoop(bytes, wordEnd, end, statement, at)) {
            continue;
        } else if (Is(bytes, word, "CALL")) {
            statement.wrapped = statement.called = true;
            at = SkipBlanks(bytes, wordEnd, end);
        } else if (Is(bytes, word, "LH") || Is(bytes, word, "LOADHIGH")) {
            statement.wrapped = true;
            at = SkipBlanks(bytes, wordEnd, end);
            while (at < end && bytes[at] == '/') at = SkipBlanks(bytes, EndOfWord(bytes, at, end), end);
        } else if (size_t command = ShellCommand(bytes, word, end); command != None) {
            statement.wrapped = statement.called = true;
            at = SkipBlanks(bytes, command, end);
        } else {
            statement.name = word;
            statement.rest = Span{wordEnd, end};
            return statement;
        }
    }
}

bool StartsWindows(const char* bytes, Span name) {
    static const char* const Programs[] = {"WIN", "WIN.COM"};
    for (const char* program : Programs) {
        if (Is(bytes, name, program)) return true;
        size_t length = Length(program);
        if (name.Size() > length && EndsWith(bytes, name, program) &&
            (bytes[name.end - length - 1] == '\\' || bytes[name.end - length - 1] == ':'))
            return true;
    }
    return false;
}

// A label's name as written: up to a separator.
Span LabelWord(const char* bytes, size_t at, size_t end) {
    size_t wordEnd = at;
    while (wordEnd < end && !IsSeparator(bytes[wordEnd])) ++wordEnd;
    return Span{at, wordEnd};
}

// COMMAND.COM's GOTO and labels compare the first 8 characters, blind to case (FreeDOS's compare all of them).
constexpr size_t LabelLength = 8;

// Where the name of the label a line defines (":TOP") starts, or None.
size_t LabelStart(const char* bytes, Span content) {
    size_t at = SkipBlanks(bytes, content.begin, content.end);
    if (at >= content.end || bytes[at] != ':') return None;
    return SkipBlanks(bytes, at + 1, content.end);
}

// The label a line defines (its whole word), or nothing.
bool Label(const char* bytes, Span content, Span* word) {
    size_t at = LabelStart(bytes, content);
    if (at == None) return false;
    *word = LabelWord(bytes, at, content.end);
    return true;
}

// What a line runs: nothing for a label.
Statement StatementOf(const char* bytes, const Line& line) {
    Span word;
    return Label(bytes, line.Content(), &word) ? Nothing(line.contentEnd) : Parse(bytes, line.Content());
}

// Where a label's line starts: on DOS the file lies in one 64 KiB segment.
#ifdef VLOGO_DOS
using Offset = uint16_t;
#else
using Offset = size_t;
#endif

// The file as the rules follow it: its text before the mark, the labels GOTO finds in their order, and the drive
// the batch files it runs are on.
struct Flow {
    const char* bytes;
    size_t limit;
    Drive drive;
    size_t labels = 0;
    Offset labelLine[MostLabels];  // where each label's line starts
    mutable Doubt doubt = Doubt::None;  // the first doubt: a label past MostLabels, or a line's judging
    size_t doubtLine = 0;               // 1-based: the line that raised it
    mutable char doubtPath[LongestPath + 1] = "";
};

void Doubting(const Flow& flow, Doubt doubt, const char* path) {
    if (flow.doubt != Doubt::None) return;
    flow.doubt = doubt;
    size_t length = 0;
    for (; path[length] != '\0' && length < LongestPath; ++length) flow.doubtPath[length] = path[length];
    flow.doubtPath[length] = '\0';
}

// The name of label `index` as written.
Span LabelName(const Flow& flow, size_t index) {
    Line line = BatchLine(flow.bytes, flow.labelLine[index], flow.limit);
    Span word{};
    Label(flow.bytes, line.Content(), &word);
    return word;
}

// How DOS goes on from a line: to the next line, out of the batch file before Windows (the Windows line, EXIT, a
// batch file started without CALL, a missing label, the end), to a label, or to any label.
struct Step {
    bool next = true;
    bool out = false;
    bool anywhere = false;     // any label, or out
    size_t label = None;       // the label's index
    size_t otherLabel = None;  // where the line's other reading jumps
    bool startsWindows = false;
    bool exits = false;        // EXIT, or a batch file without CALL
    bool Onward() const { return !out && !anywhere && label == None && otherLabel == None; }  // only to the next line
};

// Where a GOTO with these arguments goes.
void Goto(const Flow& flow, Span arguments, Step& step) {
    const char* bytes = flow.bytes;
    size_t at = arguments.begin;
    while (at < arguments.end && IsSeparator(bytes[at])) ++at;
    if (at < arguments.end && bytes[at] == ':') ++at;
    Span written = LabelWord(bytes, at, arguments.end);
    Span target{written.begin, written.Size() > LabelLength ? written.begin + LabelLength : written.end};
    step.out = true;  // DOS ends the batch file at a missing label
    if (Holds(bytes, target, '%')) {
        step.anywhere = true;
        return;
    }
    if (target.Size() == 0) return;
    // DOS looks for the label from the top of the file.
    for (size_t j = 0; j < flow.labels; ++j)
        if (SameWord(bytes, LabelName(flow, j), bytes, target, LabelLength)) {
            step.out = false;
            step.label = j;
            break;
        }
    // Where the names agree only in their first 8 characters, a DOS that compares them all goes elsewhere.
    for (size_t j = 0; j < flow.labels; ++j) {
        Span name = LabelName(flow, j);
        if (SameWord(bytes, name, bytes, target, LabelLength) && !SameWord(bytes, name, bytes, written, None)) {
            step.anywhere = step.out = true;
            step.label = None;
        }
    }
}

// `FOR %%X IN (... C:\WINDOWS\WIN.COM ...) DO %%X`: a word of the set that starts Windows, run as the command.
bool LoopStartsWindows(const char* bytes, const Statement& statement) {
    if (statement.forVariable.Size() == 0 || !SameWord(bytes, statement.name, bytes, statement.forVariable, None))
        return false;
    for (size_t at = statement.forSet.begin; at < statement.forSet.end;) {
        while (at < statement.forSet.end && IsSeparator(bytes[at])) ++at;
        size_t end = at;
        while (end < statement.forSet.end && !IsSeparator(bytes[end])) ++end;
        if (end > at && StartsWindows(bytes, Span{at, end})) return true;
        at = end;
    }
    return false;
}

bool StartsWindows(const char* bytes, const Statement& statement) {
    return StartsWindows(bytes, statement.name) || LoopStartsWindows(bytes, statement);
}

// COMMAND.COM's own commands, which a bare name runs before any file of that name.
bool IsInternal(const char* bytes, Span name) {
    static const char* const Internal[] = {
        "BREAK", "CALL", "CD", "CHCP", "CHDIR", "CLS", "COPY", "CTTY", "DATE", "DEL", "DIR", "ECHO", "ERASE",
        "EXIT", "FOR", "GOTO", "IF", "LH", "LOADHIGH", "MD", "MKDIR", "PATH", "PAUSE", "PROMPT", "RD", "REM",
        "REN", "RENAME", "RMDIR", "SET", "SHIFT", "TIME", "TRUENAME", "TYPE", "VER", "VERIFY", "VOL"};
    for (const char* internal : Internal)
        if (Is(bytes, name, internal)) return true;
    return false;
}

// A path on C: the drive is asked about.
struct Path {
    char text[LongestPath + 1];
    size_t length = 0;
    bool Add(const char* from, size_t count) {
        if (length + count > LongestPath) return false;
        for (size_t i = 0; i < count; ++i) text[length++] = Upper(from[i]);
        text[length] = '\0';
        return true;
    }
};

Entry Ask(const Flow& flow, const char* path, Text* bytes) {
    if (flow.drive.lookUp == nullptr) return Entry::Missing;
    Entry entry = flow.drive.lookUp(flow.drive.context, path, bytes);
    if (entry == Entry::Unreadable) Doubting(flow, Doubt::Unreadable, path);
    return entry;
}

// What a command name runs as DOS finds it: a program (or nothing), a batch file (its path on C: in `path`), or a
// batch file the rules cannot look at (on another drive, or named by a variable).
enum class Runs : unsigned char { Program, Batch, SomeBatch };

Runs Find(const Flow& flow, const char* bytes, Span name, Path& path) {
    if (name.Size() == 0 || (name.Size() == 2 && bytes[name.begin + 1] == ':')) return Runs::Program;  // or a drive
    bool bare = !Holds(bytes, name, '\\') && !Holds(bytes, name, ':');
    if (bare && IsInternal(bytes, name)) return Runs::Program;
    size_t last = name.end;  // the last name of the path
    while (last > name.begin && bytes[last - 1] != '\\' && bytes[last - 1] != ':') --last;
    size_t dot = last;
    while (dot < name.end && bytes[dot] != '.') ++dot;
    Span extension{dot < name.end ? dot + 1 : name.end, name.end};
    bool batch = Is(bytes, extension, "BAT");
    if (dot < name.end && !batch) return Runs::Program;
    Span rest = name;
    if (name.Size() >= 2 && bytes[name.begin + 1] == ':') {
        if (Upper(bytes[name.begin]) != 'C') return batch ? Runs::SomeBatch : Runs::Program;
        rest.begin += 2;
    }
    if (Holds(bytes, name, '%')) return batch ? Runs::SomeBatch : Runs::Program;
    // A path from the root, or from the current folder, which is C:\ when DOS runs AUTOEXEC.BAT.
    path.length = 0;
    bool fits = path.Add("C:", 2) && (rest.Size() > 0 && bytes[rest.begin] == '\\' ? true : path.Add("\\", 1)) &&
                path.Add(bytes + rest.begin, rest.Size());
    if (!fits) return Runs::Program;  // longer than DOS takes
    if (batch) return Runs::Batch;
    // NAME is NAME.COM, NAME.EXE or NAME.BAT, the first there.
    static const char* const Extensions[] = {".COM", ".EXE", ".BAT"};
    size_t stem = path.length;
    for (const char* tried : Extensions) {
        path.length = stem;
        if (!path.Add(tried, 4)) return Runs::Program;
        Entry entry = Ask(flow, path.text, nullptr);
        if (entry == Entry::Unreadable) return Runs::Program;  // doubted
        if (entry == Entry::File) return tried == Extensions[2] ? Runs::Batch : Runs::Program;
    }
    return Runs::Program;
}

// Whether the batch file at `path`, run by CALL at `depth`, may start Windows: a line of it that does, or a batch
// file it runs that may. Its bytes are asked for again after every other question.
bool MayStartWindows(const Flow& flow, const Path& path, int depth) {
    if (depth > MostCalls) {
        Doubting(flow, Doubt::DeepCalls, path.text);
        return true;
    }
    Text text{};
    Entry entry = Ask(flow, path.text, &text);
    if (entry == Entry::Missing) return false;  // DOS says so and goes on
    if (entry == Entry::Unreadable) return true;
    for (size_t start = 0; start < EndOfText(text);) {
        Line line = BatchLine(text.bytes, start, EndOfText(text));
        start = line.end;
        Span word;
        if (Label(text.bytes, line.Content(), &word)) continue;
        for (int reading = 0; reading < 2; ++reading) {
            Span content = line.Content();
            if (reading == 1) {
                if (content.Size() <= MsDosLine) break;
                content.end = content.begin + MsDosLine;
            }
            Statement statement = Parse(text.bytes, content);
            if (StartsWindows(text.bytes, statement)) return true;
            Path inner;
            Runs runs = Find(flow, text.bytes, statement.name, inner);
            if (runs == Runs::SomeBatch || (runs == Runs::Batch && MayStartWindows(flow, inner, depth + 1)))
                return true;
            if (Ask(flow, path.text, &text) != Entry::File) return true;  // gone since: doubted or unknown
        }
    }
    return false;
}

Step StepOf(const Flow& flow, const Statement& statement) {
    Step step;
    const char* bytes = flow.bytes;
    Path path;
    Runs runs = Runs::Program;
    if (StartsWindows(bytes, statement)) {
        step.out = step.startsWindows = true;
    } else if (Is(bytes, statement.name, "EXIT")) {
        step.out = step.exits = true;
    } else if (Is(bytes, statement.name, "GOTO")) {
        Goto(flow, statement.rest, step);
    } else if ((runs = Find(flow, bytes, statement.name, path)) == Runs::Program) {
        return step;
    } else if (!statement.called) {
        step.out = step.exits = true;  // DOS never comes back from a batch file started without CALL
    } else {
        // One run by CALL (or COMMAND /C) comes back, unless it starts Windows.
        if (runs == Runs::SomeBatch || MayStartWindows(flow, path, 1)) step.out = step.startsWindows = true;
        return step;
    }
    step.next = statement.conditional;
    return step;
}

// A line read both ways: as MS-DOS runs it (its first 127 characters) and whole, as FreeDOS runs it: where either
// may go.
Step Both(Step one, const Step& other) {
    one.next = one.next || other.next;
    one.out = one.out || other.out;
    one.anywhere = one.anywhere || other.anywhere;
    one.startsWindows = one.startsWindows || other.startsWindows;
    one.exits = one.exits || other.exits;
    if (one.label == None) one.label = other.label;
    else if (other.label != None && other.label != one.label) one.otherLabel = other.label;
    return one;
}

Step StepOf(const Flow& flow, const Line& line) {
    Span word;
    if (Label(flow.bytes, line.Content(), &word)) return Step{};
    Step whole = StepOf(flow, Parse(flow.bytes, line.Content()));
    if (line.contentEnd - line.begin <= MsDosLine) return whole;
    return Both(whole, StepOf(flow, Parse(flow.bytes, Span{line.begin, line.begin + MsDosLine})));
}

// Reads the file's labels; with `judge`, every line's step too, for the doubts they raise.
void Follow(Flow& flow, Text text, Drive drive, bool judge) {
    flow.bytes = text.bytes;
    flow.limit = EndOfText(text);
    flow.drive = drive;
    flow.labels = flow.doubtLine = 0;
    flow.doubt = Doubt::None;
    flow.doubtPath[0] = '\0';
    for (Lines lines(text, flow.limit); lines.Next();) {
        Span word;
        if (!Label(flow.bytes, lines.line.Content(), &word) || !FoundByGoto(flow.bytes, lines.line)) continue;
        if (flow.labels == MostLabels) {
            flow.doubt = Doubt::ManyLabels;
            flow.doubtLine = lines.Index() + 1;
            return;
        }
        flow.labelLine[flow.labels++] = static_cast<Offset>(lines.line.begin);
    }
    if (!judge) return;
    for (Lines lines(text, flow.limit); lines.Next();) {
        StepOf(flow, lines.line);
        if (flow.doubt != Doubt::None) {
            flow.doubtLine = lines.Index() + 1;
            return;
        }
    }
}

// Whether the rules can follow the file.
bool Followed(const Flow& flow) { return flow.doubt == Doubt::None; }

// Whether DOS, on every way through the batch file, comes to line `at` before it leaves the file (to Windows, by
// EXIT, at a missing label or at the end), and comes to it at all. The file is swept from the top again whenever a
// jump up reaches a label not reached before.
bool RunsBeforeWindows(const Flow& flow, size_t at) {
    uint8_t reached[MostLabels / 8] = {};  // a bit for each label
    auto reachedBit = [&reached](size_t label) { return (reached[label / 8] >> (label % 8)) & 1; };
    bool reachedAt = false;
    Text text{flow.bytes, flow.limit};
    for (bool again = true; again;) {
        again = false;
        bool live = true;  // DOS comes to this line
        size_t label = 0;
        for (Lines lines(text, flow.limit); lines.Next();) {
            const Line& line = lines.line;
            if (label < flow.labels && flow.labelLine[label] == line.begin) live = reachedBit(label++) || live;
            if (!live) continue;
            if (lines.Index() == at) {
                reachedAt = true;
                live = false;
                continue;
            }
            Step step = StepOf(flow, line);
            if (step.out || step.anywhere) return false;
            const size_t targets[] = {step.label, step.otherLabel};
            for (size_t target : targets)
                if (target != None && !reachedBit(target)) {
                    reached[target / 8] = static_cast<uint8_t>(reached[target / 8] | 1 << (target % 8));
                    if (flow.labelLine[target] <= line.begin) again = true;
                }
            live = step.next;
        }
        if (live) return false;  // the end of the file
    }
    return reachedAt;
}

// A line that leaves the last program's exit code as it was: a label, a blank line, COMMAND.COM's own commands that
// set no code, or an IF that only reads it.
bool KeepsErrorlevel(const char* bytes, const Statement& statement) {
    static const char* const Internal[] = {"", "REM", "ECHO", "ECHO.", "SET", "PATH", "PROMPT", "CLS", "BREAK",
                                           "VERIFY"};
    for (const char* internal : Internal)
        if (Is(bytes, statement.name, internal)) return true;
    return statement.testsErrorlevel;
}

// Where the line goes instead of before line `at` when an IF ERRORLEVEL there (after lines that keep the code)
// reads the exit code of a program above (a menu's CHOICE): before that program, so that VLOGO's own exit code
// never reaches the test. `at` itself when no test reads one.
size_t BeforeTestedProgram(const Flow& flow, size_t at) {
    size_t program = None;  // the last line above `at` that sets a code
    bool tested = false;
    for (Lines lines(Text{flow.bytes, flow.limit}, flow.limit); lines.Next();) {
        Statement statement = StatementOf(flow.bytes, lines.line);
        if (lines.Index() < at) {
            if (!KeepsErrorlevel(flow.bytes, statement)) program = lines.Index();
            continue;
        }
        if (statement.testsErrorlevel) tested = true;
        if (statement.testsErrorlevel || !KeepsErrorlevel(flow.bytes, statement)) break;
    }
    return tested && program != None ? program : at;
}

// The command's names: "C:\VLOGO\VLOGO.COM" and "C:\VLOGO\VLOGO".
bool NamesCommand(const char* bytes, Span name, const char* command) {
    size_t length = Length(command);
    char upper[LongestCommand + 1];
    if (length > LongestCommand) return false;
    for (size_t i = 0; i < length; ++i) upper[i] = Upper(command[i]);
    if (Is(bytes, name, upper, length)) return true;
    return length >= 4 && Is(upper, Span{length - 4, length}, ".COM", 4) && Is(bytes, name, upper, length - 4);
}

// A line of ours: it runs the command itself, with nothing but arguments and redirection after it.
bool RunsCommand(const char* bytes, const Statement& statement, const char* command) {
    return !statement.wrapped && NamesCommand(bytes, statement.name, command) && !Holds(bytes, statement.rest, '|');
}

// A line that is not ours but may run the program, so that deleting it would break the line: it names the
// command's path ("\VLOGO\VLOGO", with or without drive and .COM), or runs the program's bare name from the PATH.
bool MentionsCommand(const char* bytes, const Line& line, const Statement& statement, const char* command) {
    Span word;
    if (Is(bytes, statement.name, "REM") || Label(bytes, line.Content(), &word)) return false;
    char path[LongestCommand + 5];  // and .COM
    size_t length = Length(command);
    if (length > LongestCommand) return false;
    for (size_t i = 0; i < length; ++i) path[i] = Upper(command[i]);
    if (length >= 4 && Is(path, Span{length - 4, length}, ".COM", 4)) length -= 4;
    size_t begin = length >= 2 && path[1] == ':' ? 2 : 0;
    if (HoldsText(bytes, line.Content(), path + begin, length - begin)) return true;
    size_t program = length;
    while (program > begin && path[program - 1] != '\\' && path[program - 1] != ':') --program;
    if (Is(bytes, statement.name, path + program, length - program)) return true;
    Copy(path + length, ".COM", 4);
    return Is(bytes, statement.name, path + program, length + 4 - program);
}

// A file with lines that end in LF alone (edited on Linux, say) is read by COMMAND.COM as one line up to its first
// CR, by a shell that takes LF as a line end as lines: only its first line is a line of its own to both.
bool EndsLinesInLineFeeds(Text text, size_t limit) {
    for (Lines lines(text, limit); lines.Next();)
        if (EndsInLineFeed(text.bytes, lines.line)) return true;
    return false;
}

// Where a line put in as number `at` (0-based) goes, and what surrounds it.
struct Insertion {
    size_t offset;
    const char* before;  // written before the line
    const char* after;   // and after it
};

Insertion PlaceOfLine(Text text, size_t limit, size_t at) {
    Line last{};
    size_t count = 0;
    for (Lines lines(text, limit); lines.Next();) {
        if (lines.Index() == at) return Insertion{lines.line.begin, "", "\r\n"};
        last = lines.line;
        count = lines.Index() + 1;
    }
    // After a last line without an ending the new line takes the ending first, after a last CR the byte COMMAND.COM
    // drops; it gives them back when it is removed.
    if (count > 0 && !last.ended) return Insertion{limit, "\r\n", ""};
    if (count > 0 && EndsInCrAlone(text.bytes, last)) return Insertion{limit, "\n", "\r"};
    return Insertion{limit, "", "\r\n"};
}

// Puts `line` in as line `at` of the text in `out` (room checked by the caller); gives the span it took.
Span Insert(char* out, size_t& length, size_t at, const char* line, size_t lineLength) {
    Text text{out, length};
    Insertion place = PlaceOfLine(text, EndOfText(text), at);
    size_t before = Length(place.before), after = Length(place.after), size = before + lineLength + after;
    Move(out, place.offset + size, place.offset, length - place.offset);
    Copy(out + place.offset, place.before, before);
    Copy(out + place.offset + before, line, lineLength);
    Copy(out + place.offset + before + lineLength, place.after, after);
    length += size;
    return Span{place.offset, place.offset + size};
}

void TakeOut(char* out, size_t& length, Span span) {
    Move(out, span.begin, span.end, length - span.end);
    length -= span.Size();
}

bool RunsAt(Flow& flow, char* out, size_t length, size_t at) {
    Follow(flow, Text{out, length}, flow.drive, false);
    return Followed(flow) && RunsBeforeWindows(flow, at);
}

// A line of ours to both readings (a longer line's first 127 characters and the whole).
bool RunsOurs(const char* bytes, const Line& line, const char* command) {
    if (!RunsCommand(bytes, StatementOf(bytes, line), command)) return false;
    return line.contentEnd - line.begin <= MsDosLine ||
           RunsCommand(bytes, Parse(bytes, Span{line.begin, line.begin + MsDosLine}), command);
}

// Whether DOS runs the line by the first-line rule of an LF file, or where it is.
size_t FirstRunningLine(const Flow& flow, const char* command) {
    Text text{flow.bytes, flow.limit};
    bool onlyFirst = EndsLinesInLineFeeds(text, flow.limit);
    for (Lines lines(text, flow.limit); lines.Next();) {
        if (onlyFirst && (lines.Index() > 0 || !EndsInCrLf(flow.bytes, lines.line))) break;
        if (RunsOurs(flow.bytes, lines.line, command) && RunsBeforeWindows(flow, lines.Index()))
            return lines.Index() + 1;
    }
    return 0;
}

// The DOS devices, which no folder can be named.
const char* const Devices[] = {"CON", "AUX", "PRN", "NUL", "COM1", "COM2", "COM3", "COM4",
                               "LPT1", "LPT2", "LPT3", "CLOCK$"};

bool IsNameCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    for (const char* other = "!#$&'()-@^_`{}~"; *other != '\0'; ++other)
        if (c == *other) return true;
    return false;
}

// Whether bytes[part] is a DOS short name as install writes a folder's: upper case, 1-8 characters and an
// extension of 1-3 after a dot, no device name.
bool IsFolderName(const char* bytes, Span part) {
    size_t dot = None;
    for (size_t i = part.begin; i < part.end; ++i) {
        if (bytes[i] == '.' && dot == None) dot = i;
        else if (!IsNameCharacter(Upper(bytes[i]))) return false;
    }
    Span stem{part.begin, dot == None ? part.end : dot};
    if (stem.Size() == 0 || stem.Size() > 8) return false;
    if (dot != None && (part.end - dot - 1 == 0 || part.end - dot - 1 > 3)) return false;
    for (const char* device : Devices)
        if (Is(bytes, stem, device)) return false;
    return true;
}

// The longest folder VLOGO's paths leave room for: C:\ + folder + \LOGO3.SYS in 79 characters.
constexpr size_t LongestFolder = 79 - 3 - 1 - 9;

}  // namespace

bool IsText(Text file) {
    const char* bytes = file.bytes;
    if (file.length >= 2 && ((bytes[0] == 'M' && bytes[1] == 'Z') || (bytes[0] == 'Z' && bytes[1] == 'M')))
        return false;
    size_t limit = EndOfText(file), control = 0;
    for (size_t i = 0; i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) return false;
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1B) ++control;
    }
    return control * 4 <= limit;
}

Reading Read(Text autoexec, Drive drive) {
    Flow flow;
    Follow(flow, autoexec, drive, true);
    Reading reading{flow.doubt, flow.doubtLine, {}};
    Copy(reading.path, flow.doubtPath, sizeof reading.path);
    return reading;
}

size_t CommandLine(Text autoexec, const char* command, Drive drive) {
    Flow flow;
    Follow(flow, autoexec, drive, true);
    return Followed(flow) ? FirstRunningLine(flow, command) : 0;
}

Removal RemoveCommand(Text autoexec, const char* command, char* out, size_t capacity) {
    Removal removal{Result::Done, 0, 0, 0};
    if (capacity < autoexec.length) return Removal{Result::TooSmall, 0, 0, 0};
    const char* bytes = autoexec.bytes;
    const size_t limit = EndOfText(autoexec);
    size_t& kept = removal.length;
    for (Lines lines(autoexec, limit); lines.Next();) {
        const Line& line = lines.line;
        Statement statement = StatementOf(bytes, line);
        if (!RunsCommand(bytes, statement, command)) {
            if (MentionsCommand(bytes, line, statement, command) && removal.unclearLines++ == 0)
                removal.firstUnclear = lines.Index() + 1;
            Copy(out + kept, bytes + line.begin, line.end - line.begin);
            kept += line.end - line.begin;
            continue;
        }
        // The last line, without an ending or with a CR alone, came after the line before's ending or its dropped
        // byte, as AddCommand puts it.
        bool afterCr = kept >= 2 && out[kept - 2] == '\r';
        if (!line.ended && kept > 0) kept -= afterCr ? 2 : 1;
        if (EndsInCrAlone(bytes, line) && afterCr) kept -= 1;
    }
    Copy(out + kept, bytes + limit, autoexec.length - limit);
    kept += autoexec.length - limit;
    return removal;
}

size_t NextUnclearLine(Text autoexec, const char* command, size_t after) {
    const char* bytes = autoexec.bytes;
    for (Lines lines(autoexec, EndOfText(autoexec)); lines.Next();) {
        if (lines.Index() + 1 <= after) continue;
        Statement statement = StatementOf(bytes, lines.line);
        if (!RunsCommand(bytes, statement, command) && MentionsCommand(bytes, lines.line, statement, command))
            return lines.Index() + 1;
    }
    return 0;
}

size_t InstalledCommand(Text autoexec, char* out, size_t capacity) {
    const char* bytes = autoexec.bytes;
    for (Lines lines(autoexec, EndOfText(autoexec)); lines.Next();) {
        Statement statement = StatementOf(bytes, lines.line);
        if (statement.wrapped || Holds(bytes, statement.rest, '|')) continue;
        Span name = statement.name;
        if (EndsWith(bytes, name, ".COM")) name.end -= 4;
        if (!EndsWith(bytes, name, "\\VLOGO") || name.Size() < 3 || !Is(bytes, Span{name.begin, name.begin + 3}, "C:\\"))
            continue;
        // Only the form install writes (upper case, no doubled or forward slashes), which remove takes out.
        Span folder{name.begin + 3, name.end - 6};
        bool valid = folder.Size() > 0 && folder.Size() <= LongestFolder;
        for (size_t start = folder.begin; valid && start <= folder.end;) {
            size_t stop = start;
            while (stop < folder.end && bytes[stop] != '\\') ++stop;
            valid = IsFolderName(bytes, Span{start, stop});
            start = stop + 1;
        }
        if (!valid) continue;
        size_t length = 3 + folder.Size() + 10;
        if (capacity < length + 1) return 0;
        Copy(out, "C:\\", 3);
        for (size_t i = 0; i < folder.Size(); ++i) out[3 + i] = Upper(bytes[folder.begin + i]);
        Copy(out + 3 + folder.Size(), "\\VLOGO.COM", 10);
        out[length] = '\0';
        return length;
    }
    return 0;
}

Added AddCommand(Text autoexec, const char* command, Drive drive, char* out, size_t capacity) {
    size_t commandLength = Length(command);
    if (capacity < AddedCapacity(autoexec.length, commandLength)) return Added{Result::TooSmall, 0};
    Flow flow;
    Follow(flow, autoexec, drive, true);
    if (!Followed(flow)) return Added{Result::Unsafe, 0};
    if (FirstRunningLine(flow, command) != 0) {
        Copy(out, autoexec.bytes, autoexec.length);
        return Added{Result::Done, autoexec.length};
    }
    // A line of ours where DOS does not run it before Windows moves, as the user wrote it.
    const char* line = command;
    size_t lineLength = commandLength, length = autoexec.length;
    Copy(out, autoexec.bytes, autoexec.length);
    for (Lines lines(autoexec, flow.limit); lines.Next();)
        if (RunsCommand(autoexec.bytes, StatementOf(autoexec.bytes, lines.line), command)) {
            // As the user wrote it, where both readings run it whole.
            if (lines.line.contentEnd - lines.line.begin <= MsDosLine) {
                line = autoexec.bytes + lines.line.begin;
                lineLength = lines.line.contentEnd - lines.line.begin;
            }
            length = RemoveCommand(autoexec, command, out, capacity).length;
            break;
        }

    Text base{out, length};
    Follow(flow, base, drive, false);
    if (!Followed(flow)) return Added{Result::Unsafe, 0};
    if (EndsLinesInLineFeeds(base, flow.limit)) {
        Insert(out, length, 0, line, lineLength);
        return Added{Result::Done, length};
    }
    // Before the first line that starts Windows, ends the batch file or jumps back up, where the line runs after all
    // the user's settings.
    size_t late = 0, early = None;
    for (Lines lines(base, flow.limit); lines.Next(); ++late) {
        Step step = StepOf(flow, lines.line);
        if (early == None && !step.Onward()) early = lines.Index();
        bool up = (step.label != None && flow.labelLine[step.label] < lines.line.begin) ||
                  (step.otherLabel != None && flow.labelLine[step.otherLabel] < lines.line.begin);
        if (step.startsWindows || step.exits || up) break;
    }
    if (early == None) early = late;  // no line but onward ones: the end
    size_t moved = BeforeTestedProgram(flow, early);
    late = BeforeTestedProgram(flow, late);
    Span put = Insert(out, length, late, line, lineLength);
    if (RunsAt(flow, out, length, late)) return Added{Result::Done, length};
    // A jump earlier on can pass that place: before the first jump then, which every start comes to.
    TakeOut(out, length, put);
    put = Insert(out, length, moved, line, lineLength);
    if (RunsAt(flow, out, length, moved)) return Added{Result::Done, length};
    TakeOut(out, length, put);
    Insert(out, length, early, line, lineLength);
    return Added{Result::Done, length};
}

bool MsdosSetting(Text msdos, const char* section, const char* key, Text* value) {
    const char* bytes = msdos.bytes;
    auto trimmed = [bytes](Span span) {
        while (span.begin < span.end && IsBlank(bytes[span.begin])) ++span.begin;
        while (span.end > span.begin && IsBlank(bytes[span.end - 1])) --span.end;
        return span;
    };
    bool inSection = false;
    for (size_t start = 0; start < msdos.length;) {
        // Lines end at LF, with or without a CR before it.
        size_t feed = start;
        while (feed < msdos.length && bytes[feed] != '\n') ++feed;
        size_t contentEnd = feed > start && bytes[feed - 1] == '\r' ? feed - 1 : feed;
        Span content = trimmed(Span{start, contentEnd});
        start = feed + 1;
        if (content.Size() == 0 || bytes[content.begin] == ';') continue;
        if (bytes[content.begin] == '[') {
            size_t length = Length(section);
            inSection = content.Size() == length + 2 && bytes[content.end - 1] == ']';
            for (size_t i = 0; inSection && i < length; ++i)
                inSection = Upper(bytes[content.begin + 1 + i]) == Upper(section[i]);
            continue;
        }
        size_t equals = content.begin;
        while (equals < content.end && bytes[equals] != '=') ++equals;
        if (!inSection || equals == content.end) continue;
        Span name = trimmed(Span{content.begin, equals});
        size_t length = Length(key);
        bool same = name.Size() == length;
        for (size_t i = 0; same && i < length; ++i) same = Upper(bytes[name.begin + i]) == Upper(key[i]);
        if (!same) continue;
        Span found = trimmed(Span{equals + 1, content.end});
        *value = Text{bytes + found.begin, found.Size()};
        return true;
    }
    return false;
}

}  // namespace startup
