#include "mklogo/bmp.h"

#include <cstring>

namespace mklogo {

namespace {

void Put16(std::vector<uint8_t>& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get16(const std::vector<uint8_t>& in, std::size_t at) { return in[at] | in[at + 1] << 8; }

uint32_t Get32(const std::vector<uint8_t>& in, std::size_t at) {
    return in[at] | in[at + 1] << 8 | in[at + 2] << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

// 129078 as "129,078".
std::string Number(std::size_t value) {
    std::string digits = std::to_string(value), grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

}  // namespace

std::vector<uint8_t> EncodeLogo(const Logo& logo) {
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

Verdict CheckLogo(const std::vector<uint8_t>& bytes) {
    Verdict verdict;
    auto& faults = verdict.faults;
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') {
        faults.push_back("not a BMP picture");
    } else if (Get32(bytes, 14) != 40) {
        faults.push_back("a header of " + std::to_string(Get32(bytes, 14)) +
                         " bytes, must be the 40-byte BITMAPINFOHEADER");
    } else {
        int32_t width = static_cast<int32_t>(Get32(bytes, 18));
        int32_t height = static_cast<int32_t>(Get32(bytes, 22));
        uint32_t planes = Get16(bytes, 26);
        uint32_t bits = Get16(bytes, 28);
        uint32_t compression = Get32(bytes, 30);
        uint32_t imageSize = Get32(bytes, 34);
        uint32_t fileSize = Get32(bytes, 2);
        uint32_t offset = Get32(bytes, 10);
        uint32_t colours = Get32(bytes, 46);
        uint32_t important = Get32(bytes, 50);
        if (width != LogoWidth || height != LogoHeight)
            faults.push_back(std::to_string(width) + "x" + std::to_string(height) + " pixels, must be 320x400");
        if (planes != 1) faults.push_back(std::to_string(planes) + " planes, must be 1");
        if (bits != 8) faults.push_back(std::to_string(bits) + " bits per pixel, must be 8 (256 colours)");
        if (compression != 0)
            faults.push_back(compression == 1 ? "RLE compressed, must be uncompressed" : "compressed, must be uncompressed");
        if (colours != 0 && colours != 256) faults.push_back(std::to_string(colours) + " palette entries, must be 256");
        if (offset != PixelOffset)
            faults.push_back("pixels at offset " + std::to_string(offset) + ", must be " + std::to_string(PixelOffset));
        if (fileSize != StandardLogoSize && fileSize != InstalledLogoSize)
            faults.push_back("the file-size field says " + Number(fileSize) + ", must be " + Number(StandardLogoSize) +
                             " or " + Number(InstalledLogoSize));
        if (imageSize != 0 && imageSize != LogoWidth * LogoHeight)
            faults.push_back("the image-size field says " + Number(imageSize) + ", must be 0 or " +
                             Number(LogoWidth * LogoHeight));
        if (important > 255) faults.push_back("cycling from entry " + std::to_string(important) + ", must be 0 to 255");
        if (faults.empty() && bytes.size() < StandardLogoSize)
            faults.push_back("truncated: " + Number(bytes.size()) + " bytes, the picture needs " +
                             Number(StandardLogoSize));
        verdict.cycleStart = static_cast<uint8_t>(important);
    }
    verdict.windowsShowsIt = faults.empty();
    if (verdict.windowsShowsIt && bytes.size() < InstalledLogoSize) {
        verdict.needsPadding = bytes.size() == StandardLogoSize;
        faults.push_back(Number(bytes.size()) + " bytes: VLOGO copies 129,080 and stops with code 100" +
                         (verdict.needsPadding ? "; pad it with 'mklogo pad'" : ""));
    } else if (!verdict.windowsShowsIt && bytes.size() < InstalledLogoSize) {
        faults.push_back(Number(bytes.size()) + " bytes, VLOGO needs 129,080");
    }
    verdict.vlogoInstallsIt = verdict.windowsShowsIt && bytes.size() >= InstalledLogoSize;
    return verdict;
}

Outcome<std::unique_ptr<Logo>> DecodeLogo(const std::vector<uint8_t>& bytes) {
    Verdict verdict = CheckLogo(bytes);
    if (!verdict.windowsShowsIt) return Failure{verdict.faults.empty() ? "not a start-up logo" : verdict.faults.front()};
    auto logo = std::make_unique<Logo>();
    for (int i = 0; i < 256; ++i)
        logo->palette[i] = {bytes[54 + 4 * i + 2], bytes[54 + 4 * i + 1], bytes[54 + 4 * i]};
    for (int y = 0; y < LogoHeight; ++y)
        std::memcpy(logo->pixels[y], &bytes[PixelOffset + static_cast<std::size_t>(LogoHeight - 1 - y) * LogoWidth],
                    LogoWidth);
    logo->cycleStart = verdict.cycleStart;
    return logo;
}

}  // namespace mklogo
