#include "mklogo/bmp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace mklogo {

namespace {

void Put16(std::vector<uint8_t>& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> EncodeLogo(const Logo& logo) {
    constexpr uint32_t PixelOffset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> out(InstalledLogoSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, InstalledLogoSize);
    Put32(out, 10, PixelOffset);
    Put32(out, 14, 40);
    Put32(out, 18, LogoWidth);
    Put32(out, 22, LogoHeight);  // positive: bottom row first
    Put16(out, 26, 1);
    Put16(out, 28, 8);
    Put32(out, 30, 0);  // uncompressed
    Put32(out, 34, LogoWidth * LogoHeight);
    Put32(out, 46, 256);
    Put32(out, 50, logo.cycleStart);
    for (int i = 0; i < 256; ++i) {
        out[54 + 4 * i] = logo.palette[i].blue;
        out[54 + 4 * i + 1] = logo.palette[i].green;
        out[54 + 4 * i + 2] = logo.palette[i].red;
    }
    for (int y = 0; y < LogoHeight; ++y)
        std::memcpy(&out[PixelOffset + static_cast<std::size_t>(LogoHeight - 1 - y) * LogoWidth], logo.pixels[y],
                    LogoWidth);
    return out;
}

bool WriteFileSafely(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int savedErrno = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(written ? errno : savedErrno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace mklogo
