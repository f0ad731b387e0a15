#include "mklogo/bmp.h"

#include <cstring>

#include "common/bytes.h"

namespace mklogo {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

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
    } else if (tools::Little32(bytes.data() + 14) != 40) {
        faults.push_back("a header of " + std::to_string(tools::Little32(bytes.data() + 14)) +
                         " bytes, must be the 40-byte BITMAPINFOHEADER");
    } else {
        int32_t width = static_cast<int32_t>(tools::Little32(bytes.data() + 18));
        int32_t height = static_cast<int32_t>(tools::Little32(bytes.data() + 22));
        uint32_t planes = tools::Little16(bytes.data() + 26);
        uint32_t bits = tools::Little16(bytes.data() + 28);
        uint32_t compression = tools::Little32(bytes.data() + 30);
        uint32_t imageSize = tools::Little32(bytes.data() + 34);
        uint32_t fileSize = tools::Little32(bytes.data() + 2);
        uint32_t offset = tools::Little32(bytes.data() + 10);
        uint32_t colours = tools::Little32(bytes.data() + 46);
        uint32_t important = tools::Little32(bytes.data() + 50);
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
            faults.push_back("the file-size field says " + tools::Grouped(fileSize) + ", must be " + tools::Grouped(StandardLogoSize) +
                             " or " + tools::Grouped(InstalledLogoSize));
        if (imageSize != 0 && imageSize != LogoWidth * LogoHeight)
            faults.push_back("the image-size field says " + tools::Grouped(imageSize) + ", must be 0 or " +
                             tools::Grouped(LogoWidth * LogoHeight));
        if (important > 255) faults.push_back("cycling from entry " + std::to_string(important) + ", must be 0 to 255");
        if (faults.empty() && bytes.size() < StandardLogoSize)
            faults.push_back("truncated: " + tools::Grouped(bytes.size()) + " bytes, the picture needs " +
                             tools::Grouped(StandardLogoSize));
        verdict.cycleStart = static_cast<uint8_t>(important);
    }
    verdict.windowsShowsIt = faults.empty();
    if (verdict.windowsShowsIt && bytes.size() < InstalledLogoSize) {
        verdict.needsPadding = bytes.size() == StandardLogoSize;
        faults.push_back(tools::Grouped(bytes.size()) + " bytes: VLOGO copies 129,080 and stops with code 100" +
                         (verdict.needsPadding ? "; pad it with 'mklogo pad'" : ""));
    } else if (!verdict.windowsShowsIt && bytes.size() < InstalledLogoSize) {
        faults.push_back(tools::Grouped(bytes.size()) + " bytes, VLOGO needs 129,080");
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
