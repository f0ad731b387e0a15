#include "mklogo/make.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include <libimagequant.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include "common/bytes.h"
#include "mklogo/files.h"

namespace mklogo {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

// Windows shows the 320x400 logo on a 640x480 screen: a logo pixel is two
// screen pixels wide and 1.2 high.
constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

// A library's object, handed back to the library when it goes.
template <typename T, auto Release>
struct ReleaseWith {
    void operator()(T* object) const { Release(object); }
};
template <typename T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<T, Release>>;

struct Rgba {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
};

bool Resize(const Rgba& from, int width, int height, Rgba& to) {
    to.width = width;
    to.height = height;
    to.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return stbir_resize_uint8(from.pixels.data(), from.width, from.height, 0, to.pixels.data(), width, height, 0, 4) != 0;
}

// Crops `picture` to the part that covers the screen's shape, centred.
Rgba CropToScreenShape(const Rgba& picture) {
    double screen = double(ScreenWidth) / ScreenHeight;
    double shape = double(picture.width) / picture.height;
    int width = picture.width, height = picture.height;
    if (shape > screen)
        width = std::max(1, int(std::lround(height * screen)));
    else
        height = std::max(1, int(std::lround(width / screen)));
    Rgba cropped;
    cropped.width = width;
    cropped.height = height;
    int left = (picture.width - width) / 2, top = (picture.height - height) / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = &picture.pixels[(static_cast<std::size_t>(top + y) * picture.width + left) * 4];
        cropped.pixels.insert(cropped.pixels.end(), row, row + width * 4);
    }
    return cropped;
}

enum class Format { Png, Jpeg, Bmp, Gif, Other };

Format FormatOf(const std::vector<uint8_t>& file) {
    auto starts = [&](const char* magic, std::size_t length) {
        return file.size() >= length && std::memcmp(file.data(), magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
    if (starts("\xff\xd8\xff", 3)) return Format::Jpeg;
    if (starts("BM", 2)) return Format::Bmp;
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::Gif;
    return Format::Other;
}

// A GIF ends with its trailer after every block; a cut one never gets there.
bool GifIsWhole(const std::vector<uint8_t>& file) {
    std::size_t at = 13;
    if (file.size() < at) return false;
    if (file[10] & 0x80) at += 3u << ((file[10] & 7) + 1);  // global colour table
    auto skipSubBlocks = [&]() {
        while (at < file.size() && file[at] != 0) at += file[at] + 1u;
        ++at;
    };
    while (at < file.size()) {
        uint8_t block = file[at++];
        if (block == 0x3B) return true;
        if (block == 0x21) {  // extension: label, then data
            ++at;
            skipSubBlocks();
        } else if (block == 0x2C) {  // image: descriptor, local colours, code size, data
            if (at + 9 > file.size()) return false;
            uint8_t flags = file[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at;
            skipSubBlocks();
        } else {
            return false;
        }
    }
    return false;
}

// Whether the file holds all the data its own structure promises.
bool IsWhole(Format format, const std::vector<uint8_t>& file) {
    switch (format) {
    case Format::Png: {
        static const uint8_t end[] = {'I', 'E', 'N', 'D'};
        return std::search(file.begin(), file.end(), end, end + 4) != file.end();
    }
    case Format::Jpeg: {
        std::size_t size = file.size();
        while (size > 2 && file[size - 1] == 0) --size;  // some writers pad
        return size >= 4 && file[size - 2] == 0xFF && file[size - 1] == 0xD9;
    }
    case Format::Bmp:
        return file.size() >= 26 && tools::Little32(file.data() + 2) <= file.size();
    case Format::Gif:
        return GifIsWhole(file);
    default:
        return false;
    }
}

}  // namespace

void DrawCyclingBar(Logo& logo, int first, Colour dim, Colour bright) {
    int count = 256 - first;
    for (int i = 0; i < count; ++i) {
        double glow = 0.5 + 0.5 * std::cos(i * 2 * M_PI / count);
        auto mix = [glow](uint8_t a, uint8_t b) { return static_cast<uint8_t>(std::lround(a + (b - a) * glow)); };
        logo.palette[first + i] = {mix(dim.red, bright.red), mix(dim.green, bright.green), mix(dim.blue, bright.blue)};
    }
    // A band of light a little above the bottom edge; each palette entry
    // covers a few columns so the cycle runs once across the screen.
    int columnsPerEntry = std::max(1, LogoWidth / count);
    for (int y = LogoHeight - 24; y < LogoHeight - 12; ++y)
        for (int x = 0; x < LogoWidth; ++x) logo.pixels[y][x] = static_cast<uint8_t>(first + (x / columnsPerEntry) % count);
    logo.cycleStart = static_cast<uint8_t>(first);
}

Outcome<std::unique_ptr<Logo>> MakeLogo(const std::string& path, const MakeOptions& options) {
    Outcome<FileStart> read = ReadFileUpTo(path, MaxPictureFileSize);
    if (!read) return Failure{read.why()};
    if (read->tooLarge) return Failure{"larger than " + tools::Grouped(MaxPictureFileSize) + " bytes: too large a picture"};
    const std::vector<uint8_t>& file = read->bytes;
    Format format = FormatOf(file);
    int width, height, channels;
    if (format == Format::Other ||
        !stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels))
        return Failure{"not a picture that mklogo reads (PNG, JPEG, BMP or GIF)"};
    // From the header, before anything is decoded.
    if (static_cast<long long>(width) * height > MaxPicturePixels)
        return Failure{std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
                       tools::Grouped(MaxPicturePixels) + " that mklogo takes"};
    if (!IsWhole(format, file)) return Failure{"truncated: the picture ends before its data does"};
    Owned<uint8_t, stbi_image_free> loaded(
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4));
    if (!loaded) {
        const char* reason = stbi_failure_reason();
        return Failure{std::string("cannot decode the picture: ") + (reason != nullptr ? reason : "it is damaged")};
    }
    Rgba picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(loaded.get(), loaded.get() + static_cast<std::size_t>(width) * height * 4);
    loaded.reset();
    // Transparent parts show the border's black, not the colour hidden under
    // them.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        unsigned alpha = picture.pixels[i + 3];
        for (int c = 0; c < 3; ++c) picture.pixels[i + c] = static_cast<uint8_t>((picture.pixels[i + c] * alpha + 127) / 255);
        picture.pixels[i + 3] = 255;
    }

    // Where the picture lands on the logo, in logo pixels.
    int areaWidth = LogoWidth, areaHeight = LogoHeight;
    if (options.framing == Framing::Fill) {
        picture = CropToScreenShape(picture);
    } else if (options.framing == Framing::Fit) {
        double scale = std::min(double(ScreenWidth) / width, double(ScreenHeight) / height);
        areaWidth = std::clamp(int(std::lround(width * scale / 2)), 1, LogoWidth);
        areaHeight = std::clamp(int(std::lround(height * scale * LogoHeight / ScreenHeight)), 1, LogoHeight);
    }
    Rgba area;
    if (!Resize(picture, areaWidth, areaHeight, area)) return Failure{"cannot scale the picture"};

    // Entry 0 is black, for the borders; the picture gets entries 1 up to
    // the one before the cycling bar's first, never one that cycles.
    int lastPictureEntry = options.cycleStart > 0 ? options.cycleStart - 1 : 255;
    auto logo = std::make_unique<Logo>();
    const Failure cannotReduce{"cannot reduce the picture to 256 colours"};
    Owned<liq_attr, liq_attr_destroy> attributes(liq_attr_create());
    if (!attributes || liq_set_max_colors(attributes.get(), lastPictureEntry) != LIQ_OK) return cannotReduce;
    Owned<liq_image, liq_image_destroy> image(
        liq_image_create_rgba(attributes.get(), area.pixels.data(), areaWidth, areaHeight, 0));
    liq_result* quantized = nullptr;
    if (!image || liq_image_quantize(image.get(), attributes.get(), &quantized) != LIQ_OK) return cannotReduce;
    Owned<liq_result, liq_result_destroy> result(quantized);
    std::vector<uint8_t> indices(static_cast<std::size_t>(areaWidth) * areaHeight);
    liq_set_dithering_level(result.get(), options.dither ? 1.0f : 0.0f);
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        return cannotReduce;
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count && int(i) + 1 <= lastPictureEntry; ++i)
        logo->palette[i + 1] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    int left = (LogoWidth - areaWidth) / 2, top = (LogoHeight - areaHeight) / 2;
    for (int y = 0; y < areaHeight; ++y)
        for (int x = 0; x < areaWidth; ++x)
            logo->pixels[top + y][left + x] = static_cast<uint8_t>(indices[static_cast<std::size_t>(y) * areaWidth + x] + 1);

    if (options.cycleStart > 0) DrawCyclingBar(*logo, options.cycleStart, {0, 0, 64}, {120, 200, 255});
    return logo;
}

}  // namespace mklogo
