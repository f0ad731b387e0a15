// Small helpers every host tool needs: little-endian fields of a file, a
// name in upper case as DOS compares names, and a count with thousands
// grouped for messages.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

inline uint16_t Little16(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

inline uint32_t Little32(const void* at) {
    const auto* b = static_cast<const unsigned char*>(at);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

inline std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// 129078 as "129,078".
inline std::string Grouped(unsigned long long value) {
    std::string digits = std::to_string(value), grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace tools
