// mklogo: makes start-up logo files for VLOGO.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "mklogo/bmp.h"
#include "mklogo/samples.h"

namespace {

int Usage() {
    std::fputs("usage: mklogo samples DIR   writes VLOGO's sample logos LOGO1.SYS to LOGO3.SYS into DIR\n", stderr);
    return 2;
}

int WriteSamples(const std::string& folder) {
    auto logo = std::make_unique<mklogo::Logo>();
    for (int number = 1; number <= mklogo::SampleCount; ++number) {
        mklogo::DrawSample(number, *logo);
        std::string path = folder + "/LOGO" + std::to_string(number) + ".SYS";
        std::string error;
        if (!mklogo::WriteFileSafely(path, mklogo::EncodeLogo(*logo), error)) {
            std::fprintf(stderr, "mklogo: %s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "samples") == 0) return WriteSamples(argv[2]);
    return Usage();
}
