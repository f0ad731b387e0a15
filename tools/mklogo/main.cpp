// mklogo: makes, checks and previews start-up logo files for VLOGO.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mklogo/bmp.h"
#include "mklogo/files.h"
#include "mklogo/make.h"
#include "mklogo/preview.h"
#include "mklogo/samples.h"

namespace {

const char Help[] =
    "usage: mklogo COMMAND ...\n"
    "\n"
    "  make PICTURE -o LOGO [--fit | --fill | --stretch] [--cycle FIRST] [--dither | --no-dither]\n"
    "      a start-up logo from a PNG, JPEG, BMP or GIF picture: scaled for the\n"
    "      4:3 screen (--fit keeps all of it with black borders, the default;\n"
    "      --fill crops it; --stretch distorts it), reduced to 256 colours, and\n"
    "      with --cycle a moving bar at the bottom in entries FIRST to 255\n"
    "  check LOGO...\n"
    "      whether Windows shows each file and VLOGO installs it, and why not\n"
    "  pad LOGO\n"
    "      a standard 129,078-byte logo made 129,080 bytes long for VLOGO\n"
    "  preview LOGO -o PICTURE.png [--gif ANIMATION.gif]\n"
    "      the logo as Windows shows it at 640x480, and its palette cycling\n"
    "  samples FOLDER\n"
    "      VLOGO's three sample logos, LOGO1.SYS to LOGO3.SYS\n";

int Fail(const std::string& file, const std::string& reason) {
    std::fprintf(stderr, "mklogo: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

int Usage(const std::string& reason) {
    std::fprintf(stderr, "mklogo: %s (see mklogo --help)\n", reason.c_str());
    return 2;
}

bool Save(const std::string& path, const std::vector<uint8_t>& bytes, int& status) {
    std::string error;
    if (mklogo::WriteOutput(path, bytes, error)) return true;
    status = Fail(path, error);
    return false;
}

const char TooLarge[] = "too large: more than 129,080 bytes, which is all a logo holds";

// A logo file, at most what a logo holds; false with `error` when it cannot
// be read or is larger.
bool ReadLogoFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bool tooLarge;
    if (!mklogo::ReadFileUpTo(path, mklogo::InstalledLogoSize, bytes, tooLarge, error)) return false;
    if (tooLarge) error = TooLarge;
    return !tooLarge;
}

int Make(const std::vector<std::string>& args) {
    mklogo::MakeOptions options;
    std::string picture, output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (arg == "--fit") {
            options.framing = mklogo::Framing::Fit;
        } else if (arg == "--fill") {
            options.framing = mklogo::Framing::Fill;
        } else if (arg == "--stretch") {
            options.framing = mklogo::Framing::Stretch;
        } else if (arg == "--cycle" && i + 1 < args.size()) {
            char* end = nullptr;
            long first = std::strtol(args[++i].c_str(), &end, 10);
            if (*end != 0 || first < mklogo::SmallestCycleStart || first > 255)
                return Usage("--cycle takes an entry from " + std::to_string(mklogo::SmallestCycleStart) + " to 255");
            options.cycleStart = static_cast<int>(first);
        } else if (arg == "--dither") {
            options.dither = true;
        } else if (arg == "--no-dither") {
            options.dither = false;
        } else if (arg[0] == '-' || !picture.empty()) {
            return Usage("make: unknown argument " + arg);
        } else {
            picture = arg;
        }
    }
    if (picture.empty()) return Usage("make: which picture?");
    if (output.empty()) return Usage("make: which logo file? (-o LOGO)");
    auto logo = std::make_unique<mklogo::Logo>();
    std::string error;
    try {
        if (!mklogo::MakeLogo(picture, options, *logo, error)) return Fail(picture, error);
    } catch (const std::bad_alloc&) {
        return Fail(picture, "not enough memory to decode it");
    }
    int status = 0;
    Save(output, mklogo::EncodeLogo(*logo), status);
    return status;
}

int Check(const std::vector<std::string>& files) {
    if (files.empty()) return Usage("check: which files?");
    int status = 0;
    for (const std::string& file : files) {
        std::vector<uint8_t> bytes;
        std::string error;
        bool tooLarge;
        if (!mklogo::ReadFileUpTo(file, mklogo::InstalledLogoSize, bytes, tooLarge, error)) {
            status = Fail(file, error);
            continue;
        }
        // What was read still shows what is wrong with the header.
        mklogo::Verdict verdict = mklogo::CheckLogo(bytes);
        if (tooLarge) {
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

int Pad(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("pad: which one file?");
    const std::string& file = args[0];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadLogoFile(file, bytes, error)) return Fail(file, error);
    mklogo::Verdict verdict = mklogo::CheckLogo(bytes);
    if (verdict.vlogoInstallsIt) {
        std::printf("%s: already %zu bytes, nothing to do\n", file.c_str(), bytes.size());
        return 0;
    }
    if (!verdict.needsPadding)
        return Fail(file, verdict.faults.empty() ? "not a standard logo" : verdict.faults.front());
    bytes.resize(mklogo::InstalledLogoSize, 0);
    int status = 0;
    Save(file, bytes, status);
    return status;
}

int Preview(const std::vector<std::string>& args) {
    std::string file, png, gif;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            png = args[++i];
        else if (args[i] == "--gif" && i + 1 < args.size())
            gif = args[++i];
        else if (args[i][0] == '-' || !file.empty())
            return Usage("preview: unknown argument " + args[i]);
        else
            file = args[i];
    }
    if (file.empty() || png.empty()) return Usage("preview: LOGO -o PICTURE.png");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadLogoFile(file, bytes, error)) return Fail(file, error);
    auto logo = std::make_unique<mklogo::Logo>();
    if (!mklogo::DecodeLogo(bytes, *logo, error)) return Fail(file, error);
    std::vector<uint8_t> encoded;
    if (!mklogo::EncodePreviewPng(*logo, encoded, error)) return Fail(png, error);
    int status = 0;
    if (!Save(png, encoded, status)) return status;
    if (!gif.empty()) {
        if (!mklogo::EncodePreviewGif(*logo, encoded, error)) return Fail(gif, error);
        Save(gif, encoded, status);
    }
    return status;
}

int Samples(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("samples: which folder?");
    auto logo = std::make_unique<mklogo::Logo>();
    int status = 0;
    for (int number = 1; number <= mklogo::SampleCount && status == 0; ++number) {
        mklogo::DrawSample(number, *logo);
        Save(args[0] + "/LOGO" + std::to_string(number) + ".SYS", mklogo::EncodeLogo(*logo), status);
    }
    return status;
}

int Run(const std::string& command, const std::vector<std::string>& args) {
    if (command == "make") return Make(args);
    if (command == "check") return Check(args);
    if (command == "pad") return Pad(args);
    if (command == "preview") return Preview(args);
    if (command == "samples") return Samples(args);
    return Usage("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("which command?");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Help, stdout);
        return 0;
    }
    mklogo::RemoveTemporaryFilesOnSignals();
    try {
        return Run(command, args);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mklogo: out of memory\n");
        return 1;
    }
}
