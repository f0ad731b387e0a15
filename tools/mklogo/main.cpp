// mklogo: makes, checks and previews start-up logo files for VLOGO.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/options.h"
#include "common/progress.h"
#include "mklogo/bmp.h"
#include "mklogo/files.h"
#include "mklogo/make.h"
#include "mklogo/preview.h"
#include "mklogo/samples.h"

namespace {

// Each command's usage line and what it does; `mklogo --help` shows them
// all, `mklogo COMMAND --help` its own.
struct CommandHelp {
    const char* name;
    const char* usage;
};

const CommandHelp Commands[] = {
    {"make",
     "make PICTURE -o LOGO [--fit | --fill | --stretch] [--cycle FIRST]\n"
     "           [--dither | --no-dither] [-q]\n"
     "      a start-up logo from a PNG, JPEG, BMP or GIF picture: scaled for the\n"
     "      4:3 screen (--fit keeps all of it with black borders, the default;\n"
     "      --fill crops it; --stretch distorts it), reduced to 256 colours, and\n"
     "      with --cycle a moving bar at the bottom in entries FIRST (3 to 255)\n"
     "      to 255 (--cycle 224: a band of 32 entries); -q: no progress line\n"},
    {"check",
     "check LOGO...\n"
     "      whether Windows shows each file and VLOGO installs it, and why not\n"},
    {"pad",
     "pad LOGO\n"
     "      a standard 129,078-byte logo made 129,080 bytes long for VLOGO\n"},
    {"preview",
     "preview LOGO -o PICTURE.png [--gif ANIMATION.gif]\n"
     "      the logo as Windows shows it at 640x480, and its palette cycling\n"},
    {"samples",
     "samples FOLDER\n"
     "      VLOGO's three sample logos, LOGO1.SYS to LOGO3.SYS\n"},
};

const char HelpEnd[] =
    "\n"
    "Options may stand anywhere after the command, and -- ends them; -o - writes to\n"
    "standard output. Work that takes more than a second says so on standard error\n"
    "when that is a terminal, unless -q.\n"
    "mklogo COMMAND --help shows one command; mklogo --version the version.\n";

void ShowHelp() {
    std::fputs("usage: mklogo COMMAND ...\n\n", stdout);
    for (const auto& command : Commands) std::printf("  %s", command.usage);
    std::fputs(HelpEnd, stdout);
}

// The command's own usage; false for a command mklogo does not have.
bool ShowCommandHelp(const std::string& name) {
    for (const auto& command : Commands) {
        if (name != command.name) continue;
        std::printf("usage: mklogo %s", command.usage);
        std::fputs(HelpEnd, stdout);
        return true;
    }
    return false;
}

// Every option of every command, in one table; each command says which it
// takes.
enum Option { OutputOption = 'o', HelpOption = 'h', QuietOption = 'q', FitOption = 256, FillOption, StretchOption,
              CycleOption, DitherOption, NoDitherOption, GifOption };

struct OptionRule {
    const char* name;  // the long name
    Option option;
    const char* value;  // what its value is, for the line that says it is missing; null: it takes none
};

const OptionRule Options[] = {
    {"--output", OutputOption, "a file"},
    {"--fit", FitOption, nullptr},
    {"--fill", FillOption, nullptr},
    {"--stretch", StretchOption, nullptr},
    {"--cycle", CycleOption, "a number"},
    {"--dither", DitherOption, nullptr},
    {"--no-dither", NoDitherOption, nullptr},
    {"--gif", GifOption, "a file"},
    {"--help", HelpOption, nullptr},
    {"--quiet", QuietOption, nullptr},
};

const OptionRule* RuleOf(int option) {
    for (const auto& rule : Options)
        if (rule.option == option) return &rule;
    return nullptr;
}

struct Arguments {
    std::vector<std::string> files;
    std::string output, gif;
    mklogo::MakeOptions make;
    std::vector<int> given;  // the options that stood on the line
    bool help = false;       // --help after the command: its usage, nothing else
};

int Fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "mklogo: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

int Usage(const std::string& reason) {
    std::fprintf(stderr, "mklogo: %s (see mklogo --help)\n", reason.c_str());
    return 2;
}

std::string NameOf(int option) {
    if (option < 256) return std::string("-") + static_cast<char>(option);
    const OptionRule* rule = RuleOf(option);
    return rule != nullptr ? rule->name : "?";
}

// Takes one option, as `written`, with its value; "" or why not, in words
// that name the option.
std::string Take(Option option, const std::string& written, const std::string& value, Arguments& arguments) {
    switch (option) {
    case OutputOption:
        arguments.output = value;
        break;
    case FitOption:
        arguments.make.framing = mklogo::Framing::Fit;
        break;
    case FillOption:
        arguments.make.framing = mklogo::Framing::Fill;
        break;
    case StretchOption:
        arguments.make.framing = mklogo::Framing::Stretch;
        break;
    case CycleOption: {
        char* end = nullptr;
        long first = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != 0 || first < mklogo::SmallestCycleStart || first > 255)
            return written + " takes an entry from " + std::to_string(mklogo::SmallestCycleStart) + " to 255, not " +
                   (value.empty() ? "nothing" : "'" + value + "'");
        arguments.make.cycleStart = static_cast<int>(first);
        break;
    }
    case DitherOption:
        arguments.make.dither = true;
        break;
    case NoDitherOption:
        arguments.make.dither = false;
        break;
    case GifOption:
        arguments.gif = value;
        break;
    case HelpOption:
        arguments.help = true;
        break;
    case QuietOption:
        tools::progress::Silence();
        break;
    }
    if (option != QuietOption) arguments.given.push_back(option);
    return "";
}

// Reads the options and files after the command; an empty text when they
// are good, else why not. Options stand anywhere and -- ends them; a long
// one may be written as any beginning that is its alone (--st for
// --stretch), its value after = or as the next word; short ones may be
// grouped (-qo LOGO, -oLOGO).
std::string Parse(const std::vector<std::string>& words, Arguments& arguments) {
    std::vector<std::string> longNames;
    for (const auto& rule : Options) longNames.push_back(rule.name);
    bool options = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!options || word.size() < 2 || word[0] != '-') {
            arguments.files.push_back(word);
            continue;
        }
        if (word == "--") {
            options = false;
            continue;
        }
        if (word[1] == '-') {
            std::size_t equals = word.find('=');
            std::string written = word.substr(0, equals);
            tools::Outcome<std::string> name = tools::options::MatchLong(written, longNames);
            if (!name) return name.why();
            const OptionRule* rule = nullptr;
            for (const auto& known : Options)
                if (*name == known.name) rule = &known;
            std::string value;
            if (rule->value == nullptr) {
                if (equals != std::string::npos) return *name + " takes no value";
            } else if (equals != std::string::npos) {
                value = word.substr(equals + 1);
            } else {
                if (i + 1 == words.size()) return *name + " needs " + rule->value;
                value = words[++i];
            }
            if (std::string why = Take(rule->option, *name, value, arguments); !why.empty()) return why;
            continue;
        }
        // A group of short options; one that takes a value takes the rest
        // of the word, or the next word.
        for (std::size_t at = 1; at < word.size(); ++at) {
            const OptionRule* rule = RuleOf(word[at]);
            std::string letter = std::string("-") + word[at];
            if (rule == nullptr) return "unknown option " + letter;
            std::string value;
            if (rule->value != nullptr) {
                if (at + 1 < word.size()) value = word.substr(at + 1);
                else if (i + 1 < words.size()) value = words[++i];
                else return letter + " needs " + rule->value;
                at = word.size();
            }
            if (std::string why = Take(rule->option, letter, value, arguments); !why.empty()) return why;
        }
    }
    return "";
}

// The options that `command` does not take, if any stood on the line.
std::string Unaccepted(const std::string& command, const Arguments& arguments, std::vector<int> accepted) {
    for (int option : arguments.given) {
        bool ok = false;
        for (int a : accepted) ok = ok || a == option;
        if (!ok) return command + " takes no " + NameOf(option);
    }
    return "";
}

bool Save(const std::string& path, const std::vector<uint8_t>& bytes, int& status) {
    tools::Status saved = mklogo::WriteOutput(path, bytes);
    if (saved) return true;
    status = Fail(path, saved.why());
    return false;
}

const char TooLarge[] = "too large: more than 129,080 bytes, which is all a logo holds";

// A logo file, at most what a logo holds; fails when it cannot be read or
// is larger.
tools::Outcome<std::vector<uint8_t>> ReadLogoFile(const std::string& path) {
    tools::Outcome<mklogo::FileStart> read = mklogo::ReadFileUpTo(path, mklogo::InstalledLogoSize);
    if (!read) return tools::Failure{read.why()};
    if (read->tooLarge) return tools::Failure{TooLarge};
    return std::move(read->bytes);
}

int Make(const Arguments& arguments) {
    if (std::string why = Unaccepted("make", arguments, {OutputOption, FitOption, FillOption, StretchOption,
                                                         CycleOption, DitherOption, NoDitherOption});
        !why.empty())
        return Usage(why);
    if (arguments.files.empty()) return Usage("make: which picture?");
    if (arguments.files.size() > 1) return Usage("make: one picture at a time");
    if (arguments.output.empty()) return Usage("make: which logo file? (-o LOGO)");
    const std::string& picture = arguments.files[0];
    std::vector<uint8_t> bytes;
    std::string why;
    mklogo::PictureNotes notes;
    try {
        tools::progress::Scope progress("mklogo", "making " + arguments.output + " from " + picture);
        auto logo = mklogo::MakeLogo(picture, arguments.make, &notes);
        if (logo) bytes = mklogo::EncodeLogo(**logo);
        else why = logo.why();
    } catch (const std::bad_alloc&) {
        why = "not enough memory to decode it";
    }
    // The progress line is gone before anything else is said.
    if (!why.empty()) return Fail(picture, why);
    if (std::string warning = mklogo::PictureWarning(picture, notes); !warning.empty())
        std::fprintf(stderr, "mklogo: warning: %s\n", warning.c_str());
    int status = 0;
    Save(arguments.output, bytes, status);
    return status;
}

int Check(const Arguments& arguments) {
    if (std::string why = Unaccepted("check", arguments, {}); !why.empty()) return Usage(why);
    if (arguments.files.empty()) return Usage("check: which files?");
    int status = 0;
    for (const std::string& file : arguments.files) {
        tools::Outcome<mklogo::FileStart> read = mklogo::ReadFileUpTo(file, mklogo::InstalledLogoSize);
        if (!read) {
            status = Fail(file, read.why());
            continue;
        }
        // What was read still shows what is wrong with the header.
        mklogo::Verdict verdict = mklogo::CheckLogo(read->bytes);
        if (read->tooLarge) {
            verdict.faults.push_back(TooLarge);
            verdict.vlogoInstallsIt = false;
        }
        std::string line = file + ": ";
        if (verdict.vlogoInstallsIt) {
            line += "good: Windows shows it";
            line += verdict.cycleStart ? ", cycling entries " + std::to_string(verdict.cycleStart) + " to 255"
                                       : ", without animation";
            line += "; VLOGO installs it";
        } else {
            status = 1;
            line += verdict.windowsShowsIt ? "Windows shows it, VLOGO does not: " : "Windows does not show it: ";
            for (std::size_t i = 0; i < verdict.faults.size(); ++i) line += (i ? "; " : "") + verdict.faults[i];
        }
        std::printf("%s\n", line.c_str());
    }
    return status;
}

int Pad(const Arguments& arguments) {
    if (std::string why = Unaccepted("pad", arguments, {}); !why.empty()) return Usage(why);
    if (arguments.files.size() != 1) return Usage("pad: which one file?");
    const std::string& file = arguments.files[0];
    auto bytes = ReadLogoFile(file);
    if (!bytes) return Fail(file, bytes.why());
    mklogo::Verdict verdict = mklogo::CheckLogo(*bytes);
    if (verdict.vlogoInstallsIt) {
        std::printf("%s: already %zu bytes, nothing to do\n", file.c_str(), bytes->size());
        return 0;
    }
    if (!verdict.needsPadding)
        return Fail(file, verdict.faults.empty() ? "not a standard logo" : verdict.faults.front());
    bytes->resize(mklogo::InstalledLogoSize, 0);
    int status = 0;
    Save(file, *bytes, status);
    return status;
}

int Preview(const Arguments& arguments) {
    if (std::string why = Unaccepted("preview", arguments, {OutputOption, GifOption}); !why.empty())
        return Usage(why);
    if (arguments.files.size() != 1 || arguments.output.empty()) return Usage("preview: LOGO -o PICTURE.png");
    const std::string& file = arguments.files[0];
    auto bytes = ReadLogoFile(file);
    if (!bytes) return Fail(file, bytes.why());
    auto logo = mklogo::DecodeLogo(*bytes);
    if (!logo) return Fail(file, logo.why());
    auto png = mklogo::EncodePreviewPng(**logo);
    if (!png) return Fail(arguments.output, png.why());
    int status = 0;
    if (!Save(arguments.output, *png, status)) return status;
    if (!arguments.gif.empty()) {
        auto gif = mklogo::EncodePreviewGif(**logo);
        if (!gif) return Fail(arguments.gif, gif.why());
        Save(arguments.gif, *gif, status);
    }
    return status;
}

int Samples(const Arguments& arguments) {
    if (std::string why = Unaccepted("samples", arguments, {}); !why.empty()) return Usage(why);
    if (arguments.files.size() != 1) return Usage("samples: which folder?");
    auto logo = std::make_unique<mklogo::Logo>();
    int status = 0;
    for (int number = 1; number <= mklogo::SampleCount && status == 0; ++number) {
        mklogo::DrawSample(number, *logo);
        Save(arguments.files[0] + "/LOGO" + std::to_string(number) + ".SYS", mklogo::EncodeLogo(*logo), status);
    }
    return status;
}

int Run(const std::string& command, const Arguments& arguments) {
    if (arguments.help) return ShowCommandHelp(command) ? 0 : Usage("unknown command " + command);
    if (command == "make") return Make(arguments);
    if (command == "check") return Check(arguments);
    if (command == "pad") return Pad(arguments);
    if (command == "preview") return Preview(arguments);
    if (command == "samples") return Samples(arguments);
    return Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("which command?");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        ShowHelp();
        return 0;
    }
    if (command == "--version") {
        std::printf("mklogo %s\n", VLOGO_VERSION);
        return 0;
    }
    Arguments arguments;
    if (std::string why = Parse(std::vector<std::string>(argv + 2, argv + argc), arguments); !why.empty())
        return Usage(command + ": " + why);
    mklogo::RemoveTemporaryFilesOnSignals();
    try {
        return Run(command, arguments);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mklogo: out of memory\n");
        return 1;
    }
}
