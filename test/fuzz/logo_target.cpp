// Fuzz target: reading a logo as `mklogo check`, `pad` and `preview` do;
// whatever reads as a logo writes back to the same pixels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mklogo/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> bytes(data, data + std::min(size, mklogo::InstalledLogoSize));
    mklogo::Verdict verdict = mklogo::CheckLogo(bytes);
    if (verdict.vlogoInstallsIt && !verdict.windowsShowsIt) __builtin_trap();
    if (verdict.faults.empty() != verdict.vlogoInstallsIt) __builtin_trap();
    auto logo = mklogo::DecodeLogo(bytes);
    if (bool(logo) != verdict.windowsShowsIt) __builtin_trap();
    if (logo) {
        std::vector<uint8_t> again = mklogo::EncodeLogo(**logo);
        if (std::memcmp(&again[mklogo::PixelOffset], &bytes[mklogo::PixelOffset],
                        mklogo::LogoWidth * mklogo::LogoHeight) != 0)
            __builtin_trap();
    }
    return 0;
}
