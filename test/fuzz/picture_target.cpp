// Fuzz target: mklogo's picture loading, from the header checks through the
// decoders to the picture scaled for the logo, in each framing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mklogo/make.h"

// Small pictures keep each run quick; the checks are the same at any limit.
constexpr long long PixelLimit = 1'000'000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<uint8_t> file(data, data + size);
    auto framing = static_cast<mklogo::Framing>(size % 3);
    tools::Outcome<mklogo::LogoArea> area = mklogo::ScalePictureForLogo(file, framing, PixelLimit);
    if (area && (area->width < 1 || area->width > mklogo::LogoWidth || area->height < 1 ||
                 area->height > mklogo::LogoHeight ||
                 area->rgba.size() != static_cast<std::size_t>(area->width) * area->height * 4))
        __builtin_trap();
    return 0;
}
