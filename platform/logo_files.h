// What VLOGO and the host tools agree on about logo files: the three names
// beside the program, how much of a logo is copied, and the scratch name a
// file is written under before it is put in place.
#pragma once

#include <stdint.h>

namespace logo_files {

constexpr int LogoCount = 3;
inline constexpr const char* Names[LogoCount] = {"LOGO1.SYS", "LOGO2.SYS", "LOGO3.SYS"};

// The copy: 129,080 bytes in four blocks, whatever the source holds.
constexpr uint16_t BlockSize = 32270;
constexpr uint8_t BlockCount = 4;
constexpr uint32_t CopiedSize = uint32_t{BlockSize} * BlockCount;

// A file's scratch name is its path with the extension of its last name
// replaced by this (or this added): c:\logo.sys -> c:\logo.$$$.
inline constexpr char ScratchExtension[] = ".$$$";

// How many characters of the path the scratch name keeps before
// ScratchExtension: up to the last name's dot, or all of it.
constexpr int ScratchStemLength(const char* path, int length) {
    int stem = length;
    for (int end = length; end > 0; --end) {
        char c = path[end - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        if (c == '.') {
            stem = end - 1;
            break;
        }
    }
    return stem;
}

}  // namespace logo_files
