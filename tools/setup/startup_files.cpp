// AUTOEXEC.BAT read the way COMMAND.COM runs it (lines up to the first ^Z,
// the commands inside IF, CALL and LH, jumps to labels) and edited byte for
// byte; MSDOS.SYS read as its sections and keys.
#include "setup/startup_files.h"

#include <algorithm>
#include <deque>

#include "common/bytes.h"
#include "setup/dos_names.h"

namespace setup {

namespace {

constexpr char EndOfFile = 0x1A;  // DOS reads a batch file up to this mark

// COMMAND.COM ends a batch line at CR and drops the byte after it, whatever
// it is; an LF alone ends nothing, so an LF-only file is one long line to it.
const std::string LineEnding = "\r\n";

// A line of the text before the mark: its characters are [begin, contentEnd),
// then its ending up to end: a CR and the byte COMMAND.COM drops after it
// (LF, or a blank, a letter...), a CR alone as the text's last byte, an LF
// alone (a line to a shell that ends lines at LF, not to COMMAND.COM), or
// none for the last.
struct Line {
    std::size_t begin, contentEnd, end;
    bool ended;
};

std::size_t EndOfText(const std::string& text) {
    std::size_t mark = text.find(EndOfFile);
    return mark == std::string::npos ? text.size() : mark;
}

// AUTOEXEC.BAT's lines as COMMAND.COM reads them, each also split at an LF
// alone, where a file edited on Linux ends its lines.
std::vector<Line> BatchLines(const std::string& text, std::size_t limit) {
    std::vector<Line> lines;
    for (std::size_t start = 0; start < limit;) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos || stop >= limit) {
            lines.push_back({start, limit, limit, false});
            break;
        }
        std::size_t end = text[stop] == '\r' ? std::min(stop + 2, limit) : stop + 1;
        lines.push_back({start, stop, end, true});
        start = end;
    }
    return lines;
}

// MSDOS.SYS's lines, ended at LF with or without a CR before it.
std::vector<Line> Lines(const std::string& text, std::size_t limit) {
    std::vector<Line> lines;
    for (std::size_t start = 0; start < limit;) {
        std::size_t feed = text.find('\n', start);
        if (feed == std::string::npos || feed >= limit) {
            std::size_t contentEnd = limit > start && text[limit - 1] == '\r' ? limit - 1 : limit;
            lines.push_back({start, contentEnd, limit, false});
            break;
        }
        std::size_t contentEnd = feed > start && text[feed - 1] == '\r' ? feed - 1 : feed;
        lines.push_back({start, contentEnd, feed + 1, true});
        start = feed + 1;
    }
    return lines;
}

std::string Content(const std::string& text, const Line& line) {
    return text.substr(line.begin, line.contentEnd - line.begin);
}

// How a batch line ends: at a CR (with the byte dropped after it, or as the
// text's last byte), or at an LF alone, which ends a line only for a shell.
bool EndsAtCr(const std::string& text, const Line& line) { return line.ended && text[line.contentEnd] == '\r'; }
bool EndsInCrLf(const std::string& text, const Line& line) {
    return EndsAtCr(text, line) && line.end - line.contentEnd == 2 && text[line.contentEnd + 1] == '\n';
}
bool EndsInCrAlone(const std::string& text, const Line& line) {
    return EndsAtCr(text, line) && line.end - line.contentEnd == 1;
}
bool EndsInLineFeed(const std::string& text, const Line& line) { return line.ended && !EndsAtCr(text, line); }

// GOTO looks for its label at the start of the file and after each LF: a
// label on a line after a CR without LF is not found.
bool FoundByGoto(const std::string& text, const Line& line) { return line.begin == 0 || text[line.begin - 1] == '\n'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// COMMAND.COM ends a word at a blank and also at , ; =.
bool IsSeparator(char c) { return IsBlank(c) || c == ',' || c == ';' || c == '='; }

std::size_t SkipBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at;
}

// The word at `at` up to a blank (IF's operands, LH's switches).
std::size_t EndOfWord(const std::string& text, std::size_t at) {
    while (at < text.size() && !IsBlank(text[at])) ++at;
    return at;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// What a line runs, once `@`, blanks and IF, CALL and LH in front of it
// are taken off.
struct Statement {
    std::string name;          // the command as typed up to its arguments, in upper case
    std::string rest;          // its arguments and redirection
    bool conditional = false;  // inside IF: DOS may go on to the next line instead
    bool testsErrorlevel = false;  // inside IF [NOT] ERRORLEVEL: reads the last program's exit code
    bool wrapped = false;      // inside IF, CALL or LH
};

Statement Parse(const std::string& content) {
    Statement statement;
    std::size_t at = 0;
    while (at < content.size() && (IsBlank(content[at]) || content[at] == '@')) ++at;
    for (;;) {
        std::size_t end = at;
        while (end < content.size() && !IsSeparator(content[end]) && content[end] != '/' && content[end] != '<' &&
               content[end] != '>' && content[end] != '|')
            ++end;
        std::string word = tools::Upper(content.substr(at, end - at));
        if (word == "IF") {
            statement.conditional = statement.wrapped = true;
            at = SkipBlanks(content, end);
            std::size_t wordEnd = EndOfWord(content, at);
            if (tools::Upper(content.substr(at, wordEnd - at)) == "NOT") {
                at = SkipBlanks(content, wordEnd);
                wordEnd = EndOfWord(content, at);
            }
            std::string test = tools::Upper(content.substr(at, wordEnd - at));
            if (test == "ERRORLEVEL") statement.testsErrorlevel = true;
            if (test == "EXIST" || test == "ERRORLEVEL") {
                at = EndOfWord(content, SkipBlanks(content, wordEnd));
            } else {
                std::size_t equals = content.find("==", at);
                if (equals == std::string::npos) return {};  // DOS refuses the line
                at = EndOfWord(content, SkipBlanks(content, equals + 2));
            }
            at = SkipBlanks(content, at);
        } else if (word == "CALL") {
            statement.wrapped = true;
            at = SkipBlanks(content, end);
        } else if (word == "LH" || word == "LOADHIGH") {
            statement.wrapped = true;
            at = SkipBlanks(content, end);
            while (at < content.size() && content[at] == '/') at = SkipBlanks(content, EndOfWord(content, at));
        } else {
            statement.name = word;
            statement.rest = content.substr(end);
            return statement;
        }
    }
}

bool StartsWindows(const std::string& name) {
    for (const char* program : {"WIN", "WIN.COM"}) {
        std::string tail = program;
        if (name == tail || EndsWith(name, "\\" + tail) || EndsWith(name, ":" + tail)) return true;
    }
    return false;
}

// A label's name as written, in upper case.
std::string LabelWord(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    return tools::Upper(text.substr(at, end - at));
}

// COMMAND.COM's GOTO and labels compare the first 8 characters, blind to
// case (FreeDOS's compare all of them).
std::string LabelName(const std::string& text, std::size_t at) { return LabelWord(text, at).substr(0, 8); }

// Where the name of the label a line defines (":TOP") starts, or npos.
std::size_t LabelStart(const std::string& content) {
    std::size_t at = SkipBlanks(content, 0);
    if (at >= content.size() || content[at] != ':') return std::string::npos;
    return SkipBlanks(content, at + 1);
}

// The label a line defines, or nothing.
std::optional<std::string> Label(const std::string& content) {
    std::size_t at = LabelStart(content);
    if (at == std::string::npos) return std::nullopt;
    return LabelName(content, at);
}

// How DOS goes on from a line: to the next line, to a label, or out of the
// batch file before Windows (the Windows line, EXIT, a missing label, the end).
struct Step {
    enum Kind { Next, Leaves, Jumps, JumpsAnywhere } kind = Next;
    bool alsoNext = false;        // conditional: the next line is possible too
    std::size_t target = 0;       // Jumps: the label's line
    bool startsWindows = false;
    bool exits = false;
};

struct Batch {
    std::string text;
    std::size_t limit;
    std::vector<Line> lines;
    std::vector<Statement> statements;
    std::vector<Step> steps;
    std::vector<std::size_t> labels;  // lines that define a label GOTO finds
};

Batch Read(const std::string& text) {
    Batch batch{text, EndOfText(text), {}, {}, {}, {}};
    batch.lines = BatchLines(text, batch.limit);
    std::vector<std::optional<std::string>> labels;
    for (const Line& line : batch.lines) {
        std::string content = Content(text, line);
        labels.push_back(Label(content));
        batch.statements.push_back(labels.back() ? Statement{} : Parse(content));
        if (labels.back() && FoundByGoto(text, line)) batch.labels.push_back(batch.steps.size());
        batch.steps.push_back({});
    }
    for (std::size_t i = 0; i < batch.lines.size(); ++i) {
        const Statement& statement = batch.statements[i];
        Step& step = batch.steps[i];
        step.alsoNext = statement.conditional;
        if (StartsWindows(statement.name)) {
            step.kind = Step::Leaves;
            step.startsWindows = true;
        } else if (statement.name == "EXIT") {
            step.kind = Step::Leaves;
            step.exits = true;
        } else if (statement.name == "GOTO") {
            std::size_t at = 0;
            while (at < statement.rest.size() && IsSeparator(statement.rest[at])) ++at;
            if (at < statement.rest.size() && statement.rest[at] == ':') ++at;
            std::string target = LabelName(statement.rest, at), written = LabelWord(statement.rest, at);
            step.kind = Step::Leaves;  // DOS ends the batch file at a missing label
            if (target.find('%') != std::string::npos) {
                step.kind = Step::JumpsAnywhere;
            } else if (!target.empty()) {
                // DOS looks for the label from the top of the file.
                for (std::size_t j : batch.labels)
                    if (*labels[j] == target) {
                        step.kind = Step::Jumps;
                        step.target = j;
                        break;
                    }
                // Where the names agree only in their first 8 characters,
                // a DOS that compares them all goes elsewhere.
                for (std::size_t j : batch.labels) {
                    std::string label = Content(text, batch.lines[j]);
                    if (*labels[j] == target && LabelWord(label, LabelStart(label)) != written)
                        step.kind = Step::JumpsAnywhere;
                }
            }
        } else {
            step.alsoNext = false;
        }
    }
    return batch;
}

// Whether DOS, on every way through the batch file, comes to line `at`
// before it leaves the file (to Windows, by EXIT, at a missing label or at
// the end), and comes to it at all.
bool RunsBeforeWindows(const Batch& batch, std::size_t at) {
    const std::size_t count = batch.lines.size();
    const std::size_t out = count;  // leaving the batch file
    std::vector<bool> seen(count + 1, false);
    std::deque<std::size_t> waiting{0};
    bool reached = false;
    auto visit = [&](std::size_t line) {
        if (!seen[line]) {
            seen[line] = true;
            waiting.push_back(line);
        }
    };
    seen[0] = true;
    while (!waiting.empty()) {
        std::size_t line = waiting.front();
        waiting.pop_front();
        if (line == out) return false;
        if (line == at) {
            reached = true;
            continue;
        }
        const Step& step = batch.steps[line];
        if (step.kind == Step::Next || step.alsoNext) visit(line + 1);
        if (step.kind == Step::Leaves) visit(out);
        if (step.kind == Step::Jumps) visit(step.target);
        if (step.kind == Step::JumpsAnywhere) {
            for (std::size_t label : batch.labels) visit(label);
            visit(out);
        }
    }
    return reached;
}

// A line that leaves the last program's exit code as it was: a label, a
// blank line, COMMAND.COM's own commands that set no code, or an IF that
// only reads it.
bool KeepsErrorlevel(const Statement& statement) {
    for (const char* internal : {"", "REM", "ECHO", "ECHO.", "SET", "PATH", "PROMPT", "CLS", "BREAK", "VERIFY"})
        if (statement.name == internal) return true;
    return statement.testsErrorlevel;
}

// Where the line goes instead of before line `at` when an IF ERRORLEVEL
// there (after lines that keep the code) reads the exit code of a program
// above (a menu's CHOICE): before that program, so that VLOGO's own exit
// code never reaches the test. `at` itself when no test reads one.
std::size_t BeforeTestedProgram(const Batch& batch, std::size_t at) {
    const std::vector<Statement>& statements = batch.statements;
    std::size_t next = at;
    while (next < statements.size() && !statements[next].testsErrorlevel && KeepsErrorlevel(statements[next])) ++next;
    if (next == statements.size() || !statements[next].testsErrorlevel) return at;
    std::size_t program = at;
    while (program > 0 && KeepsErrorlevel(statements[program - 1])) --program;
    return program > 0 ? program - 1 : at;
}

std::string WithoutSuffix(const std::string& text, const std::string& suffix) {
    return EndsWith(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

// The names a line may run the command by: "C:\VLOGO\VLOGO.COM" and
// "C:\VLOGO\VLOGO".
bool NamesCommand(const std::string& name, const std::string& command) {
    std::string full = tools::Upper(command);
    return name == full || name == WithoutSuffix(full, ".COM");
}

// A line of ours: it runs the command itself, with nothing but arguments
// and redirection after it.
bool RunsCommand(const Statement& statement, const std::string& command) {
    return !statement.wrapped && NamesCommand(statement.name, command) &&
           statement.rest.find('|') == std::string::npos;
}

// A line that is not ours but may run the program, so that deleting it
// would break the line: it names the command's path ("\VLOGO\VLOGO", with
// or without drive and .COM), or runs the program's bare name from the PATH.
bool MentionsCommand(const std::string& content, const Statement& statement, const std::string& command) {
    if (statement.name == "REM" || Label(content)) return false;
    std::string path = WithoutSuffix(tools::Upper(command), ".COM");
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    if (tools::Upper(content).find(path) != std::string::npos) return true;
    std::string program = path.substr(path.find_last_of("\\:") + 1);
    return statement.name == program || statement.name == program + ".COM";
}

// A file with lines that end in LF alone (edited on Linux, say) is read by
// COMMAND.COM as one line up to its first CR, by a shell that takes LF as
// a line end as lines: only its first line is a line of its own to both.
bool EndsLinesInLineFeeds(const Batch& batch) {
    for (const Line& line : batch.lines)
        if (EndsInLineFeed(batch.text, line)) return true;
    return false;
}

// The text with `line` put in as line number `at` (0-based).
std::string Inserted(const Batch& batch, std::size_t at, const std::string& line) {
    std::string text = batch.text;
    if (at < batch.lines.size()) return text.insert(batch.lines[at].begin, line + LineEnding);
    // After a last line without an ending the new line takes the ending
    // first, after a last CR the byte COMMAND.COM drops; it gives them back
    // when it is removed.
    if (!batch.lines.empty() && !batch.lines.back().ended) return text.insert(batch.limit, LineEnding + line);
    if (!batch.lines.empty() && EndsInCrAlone(text, batch.lines.back()))
        return text.insert(batch.limit, "\n" + line + "\r");
    return text.insert(batch.limit, line + LineEnding);
}

}  // namespace

bool IsText(const std::string& bytes) {
    if (bytes.compare(0, 2, "MZ") == 0 || bytes.compare(0, 2, "ZM") == 0) return false;
    std::size_t limit = EndOfText(bytes), control = 0;
    if (bytes.find('\0') < limit) return false;
    for (std::size_t i = 0; i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1B) ++control;
    }
    return control * 4 <= limit;
}

std::optional<std::size_t> CommandLine(const std::string& autoexec, const std::string& command) {
    Batch batch = Read(autoexec);
    bool onlyFirst = EndsLinesInLineFeeds(batch);
    for (std::size_t i = 0; i < batch.lines.size(); ++i) {
        if (onlyFirst && (i > 0 || !EndsInCrLf(autoexec, batch.lines[0]))) break;
        if (RunsCommand(batch.statements[i], command) && RunsBeforeWindows(batch, i)) return i + 1;
    }
    return std::nullopt;
}

Removal RemoveCommand(const std::string& autoexec, const std::string& command) {
    Batch batch = Read(autoexec);
    Removal removal;
    for (std::size_t i = 0; i < batch.lines.size(); ++i) {
        const Line& line = batch.lines[i];
        const Statement& statement = batch.statements[i];
        if (!RunsCommand(statement, command)) {
            if (MentionsCommand(Content(autoexec, line), statement, command)) removal.unclearLines.push_back(i + 1);
            removal.text.append(autoexec, line.begin, line.end - line.begin);
            continue;
        }
        // The last line, without an ending or with a CR alone, came after the
        // line before's ending or its dropped byte, as AddCommand puts it.
        const std::size_t kept = removal.text.size();
        bool afterCr = kept >= 2 && removal.text[kept - 2] == '\r';
        if (!line.ended && kept > 0) removal.text.erase(kept - (afterCr ? 2 : 1));
        if (EndsInCrAlone(autoexec, line) && afterCr) removal.text.erase(kept - 1);
    }
    removal.text.append(autoexec, batch.limit);
    return removal;
}

std::optional<std::string> InstalledCommand(const std::string& autoexec) {
    Batch batch = Read(autoexec);
    for (const Statement& statement : batch.statements) {
        if (statement.wrapped || statement.rest.find('|') != std::string::npos) continue;
        std::string name = WithoutSuffix(statement.name, ".COM");
        if (!EndsWith(name, "\\VLOGO") || name.compare(0, 3, "C:\\") != 0) continue;
        // Only the form install writes (no doubled or forward slashes), which remove takes out.
        auto folder = DosFolder(name.substr(0, name.size() - 6));
        if (folder && "C:\\" + *folder + "\\VLOGO" == name) return "C:\\" + *folder + "\\VLOGO.COM";
    }
    return std::nullopt;
}

std::string AddCommand(const std::string& autoexec, const std::string& command) {
    if (CommandLine(autoexec, command)) return autoexec;
    // A line of ours where DOS does not run it before Windows moves, as the
    // user wrote it.
    Batch batch = Read(autoexec);
    std::string line = command;
    for (std::size_t i = 0; i < batch.lines.size(); ++i)
        if (RunsCommand(batch.statements[i], command)) {
            line = Content(autoexec, batch.lines[i]);
            batch = Read(RemoveCommand(autoexec, command).text);
            break;
        }

    if (EndsLinesInLineFeeds(batch)) return Inserted(batch, 0, line);
    // Before the first line that starts Windows, ends the batch file or
    // jumps back up, where the line runs after all the user's settings.
    std::size_t late = 0, early = 0;
    const std::size_t count = batch.lines.size();
    while (late < count) {
        const Step& step = batch.steps[late];
        if (step.startsWindows || step.exits || (step.kind == Step::Jumps && step.target < late)) break;
        ++late;
    }
    late = BeforeTestedProgram(batch, late);
    std::string text = Inserted(batch, late, line);
    if (RunsBeforeWindows(Read(text), late)) return text;
    // A jump earlier on can pass that place: before the first jump then,
    // which every start comes to.
    while (early < count && batch.steps[early].kind == Step::Next) ++early;
    std::size_t moved = BeforeTestedProgram(batch, early);
    text = Inserted(batch, moved, line);
    return RunsBeforeWindows(Read(text), moved) ? text : Inserted(batch, early, line);
}

std::optional<std::string> MsdosSetting(const std::string& msdos, const std::string& section, const std::string& key) {
    auto trimmed = [](const std::string& text) {
        std::size_t begin = SkipBlanks(text, 0), end = text.size();
        while (end > begin && IsBlank(text[end - 1])) --end;
        return text.substr(begin, end - begin);
    };
    bool inSection = false;
    for (const Line& line : Lines(msdos, msdos.size())) {
        std::string content = trimmed(Content(msdos, line));
        if (content.empty() || content[0] == ';') continue;
        if (content[0] == '[') {
            inSection = tools::Upper(content) == tools::Upper("[" + section + "]");
            continue;
        }
        std::size_t equals = content.find('=');
        if (!inSection || equals == std::string::npos) continue;
        if (tools::Upper(trimmed(content.substr(0, equals))) == tools::Upper(key))
            return trimmed(content.substr(equals + 1));
    }
    return std::nullopt;
}

}  // namespace setup
