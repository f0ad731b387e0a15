// From any picture to a start-up logo: framed for the 4:3 screen, reduced to
// a palette of its own, with an optional cycling bar.
#include "mklogo/make.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include <libimagequant.h>
#include <omp.h>
#include <stb_image_resize.h>

#include "common/bytes.h"
#include "mklogo/files.h"
#include "mklogo/picture.h"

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

// Which part of a picture of `width` x `height` a framing shows, and where
// it lands on the logo, in logo pixels.
struct Placement {
    int shownWidth, shownHeight;  // centred in the picture
    int areaWidth, areaHeight;    // centred on the logo
};

Placement Place(int width, int height, Framing framing) {
    Placement place{width, height, LogoWidth, LogoHeight};
    double screen = double(ScreenWidth) / ScreenHeight;
    if (framing == Framing::Fill) {
        if (double(width) / height > screen)
            place.shownWidth = std::clamp(int(std::lround(height * screen)), 1, width);
        else
            place.shownHeight = std::clamp(int(std::lround(width / screen)), 1, height);
    } else if (framing == Framing::Fit) {
        double scale = std::min(double(ScreenWidth) / width, double(ScreenHeight) / height);
        place.areaWidth = std::clamp(int(std::lround(width * scale / 2)), 1, LogoWidth);
        place.areaHeight = std::clamp(int(std::lround(height * scale * LogoHeight / ScreenHeight)), 1, LogoHeight);
    }
    return place;
}

// The part of a picture a framing shows, taken a row at a time as the
// decoder gives them and averaged in blocks of `across` x `down` pixels
// into one (the last block of a row or column may be smaller). The
// resizer's cost grows with the rows it reads times the columns it writes:
// a picture many times the logo's size, or a thin one stretched, is first
// brought down to a few times the logo this way, at a cost that only grows
// with its pixels; and only the blocks are held, never the picture.
struct Shrinking {
    int areaWidth = 1, areaHeight = 1;
    Framing framing = Framing::Fit;
    int left = 0, top = 0, shownWidth = 0, shownHeight = 0;  // of the picture as decoded
    int across = 1, down = 1;
    int width = 0, height = 0;  // in blocks
    std::vector<uint8_t> blocks;
    std::vector<uint64_t> sums;  // of the row of blocks under way
    int taken = 0;               // rows of the picture so far
};

void BeginShrinking(Shrinking& shrinking, int width, int height) {
    Placement decoded = Place(width, height, shrinking.framing);
    shrinking.left = (width - decoded.shownWidth) / 2;
    shrinking.top = (height - decoded.shownHeight) / 2;
    shrinking.shownWidth = decoded.shownWidth;
    shrinking.shownHeight = decoded.shownHeight;
    shrinking.across = std::max(1, decoded.shownWidth / (2 * shrinking.areaWidth));
    shrinking.down = std::max(1, decoded.shownHeight / (2 * shrinking.areaHeight));
    shrinking.width = (decoded.shownWidth + shrinking.across - 1) / shrinking.across;
    shrinking.height = (decoded.shownHeight + shrinking.down - 1) / shrinking.down;
    shrinking.blocks.assign(static_cast<std::size_t>(shrinking.width) * shrinking.height * 4, 0);
    shrinking.sums.assign(static_cast<std::size_t>(shrinking.width) * 4, 0);
}

void TakeRow(Shrinking& shrinking, const uint8_t* row) {
    int y = shrinking.taken++ - shrinking.top;
    if (y < 0 || y >= shrinking.shownHeight) return;
    row += static_cast<std::size_t>(shrinking.left) * 4;
    for (int block = 0, x = 0; block < shrinking.width; ++block) {
        uint64_t sum[4] = {0, 0, 0, 0};
        for (int end = std::min(x + shrinking.across, shrinking.shownWidth); x < end; ++x)
            for (int c = 0; c < 4; ++c) sum[c] += row[x * 4 + c];
        for (int c = 0; c < 4; ++c) shrinking.sums[static_cast<std::size_t>(block) * 4 + c] += sum[c];
    }
    int blockRow = y / shrinking.down;
    int rows = std::min(shrinking.down, shrinking.shownHeight - blockRow * shrinking.down);
    if (y - blockRow * shrinking.down + 1 < rows) return;
    // The block row is whole.
    for (int x = 0; x < shrinking.width; ++x) {
        uint64_t count = static_cast<uint64_t>(std::min(shrinking.across, shrinking.shownWidth - x * shrinking.across)) * rows;
        for (int c = 0; c < 4; ++c)
            shrinking.blocks[(static_cast<std::size_t>(blockRow) * shrinking.width + x) * 4 + c] =
                static_cast<uint8_t>((shrinking.sums[static_cast<std::size_t>(x) * 4 + c] + count / 2) / count);
    }
    std::fill(shrinking.sums.begin(), shrinking.sums.end(), 0);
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

Outcome<LogoArea> ScalePictureForLogo(const std::vector<uint8_t>& file, Framing framing, long long pixelLimit) {
    PictureStream stream = StreamOver(file);
    if (!stream) return Failure{"not enough memory to read it"};
    return ScalePictureForLogo(stream.get(), framing, pixelLimit);
}

std::string PictureWarning(const std::string& path, const PictureNotes& notes) {
    if (notes.framesLeftOut == 0) return "";
    return path + ": an animated GIF: the logo shows its first frame only (" + tools::Grouped(notes.framesLeftOut) +
           (notes.framesLeftOut == 1 ? " frame" : " frames") + " left out)";
}

Outcome<LogoArea> ScalePictureForLogo(std::FILE* file, Framing framing, long long pixelLimit) {
    Outcome<PictureHeader> header = ReadPictureHeader(file, pixelLimit);
    if (!header) return Failure{header.why()};
    // The area comes from the header's size; the decoder may shrink the
    // picture as long as the part shown keeps a pixel for each logo pixel.
    Placement planned = Place(header->width, header->height, framing);
    int reduction = std::max(1, std::min(planned.shownWidth / planned.areaWidth, planned.shownHeight / planned.areaHeight));
    Shrinking shrinking;
    shrinking.areaWidth = planned.areaWidth;
    shrinking.areaHeight = planned.areaHeight;
    shrinking.framing = framing;
    PictureRows rows{[&shrinking](int width, int height) { BeginShrinking(shrinking, width, height); },
                     [&shrinking](const uint8_t* row) { TakeRow(shrinking, row); }};
    Status decoded = DecodePicture(file, *header, reduction, pixelLimit, rows);
    if (!decoded) return Failure{decoded.why()};
    LogoArea area;
    area.width = planned.areaWidth;
    area.height = planned.areaHeight;
    area.framesLeftOut = std::max(0, header->frames - 1);
    area.rgba.resize(static_cast<std::size_t>(area.width) * area.height * 4);
    if (!stbir_resize_uint8(shrinking.blocks.data(), shrinking.width, shrinking.height, 0, area.rgba.data(), area.width,
                            area.height, 0, 4))
        return Failure{"cannot scale the picture"};
    return area;
}

Outcome<std::unique_ptr<Logo>> MakeLogo(const std::string& path, const MakeOptions& options, PictureNotes* notes) {
    LogoArea area;
    {
        Outcome<OpenedFile> opened = OpenForReading(path);
        if (!opened) return Failure{opened.why()};
        if (opened->size > static_cast<long long>(MaxPictureFileSize))
            return Failure{"larger than " + tools::Grouped(MaxPictureFileSize) + " bytes: too large a picture"};
        Outcome<LogoArea> scaled = ScalePictureForLogo(opened->stream.get(), options.framing, MaxPicturePixels);
        if (!scaled) return Failure{scaled.why()};
        area = std::move(*scaled);
    }
    if (notes != nullptr) notes->framesLeftOut = area.framesLeftOut;

    // Entry 0 is black, for the borders; the picture gets entries 1 up to
    // the one before the cycling bar's first, never one that cycles.
    int lastPictureEntry = options.cycleStart > 0 ? options.cycleStart - 1 : 255;
    auto logo = std::make_unique<Logo>();
    const Failure cannotReduce{"cannot reduce the picture to 256 colours"};
    // A logo's area is at most 128,000 pixels: libimagequant's threads cost
    // more in waking and spinning than they save there.
    omp_set_num_threads(1);
    Owned<liq_attr, liq_attr_destroy> attributes(liq_attr_create());
    if (!attributes || liq_set_max_colors(attributes.get(), lastPictureEntry) != LIQ_OK) return cannotReduce;
    Owned<liq_image, liq_image_destroy> image(
        liq_image_create_rgba(attributes.get(), area.rgba.data(), area.width, area.height, 0));
    liq_result* quantized = nullptr;
    if (!image || liq_image_quantize(image.get(), attributes.get(), &quantized) != LIQ_OK) return cannotReduce;
    Owned<liq_result, liq_result_destroy> result(quantized);
    std::vector<uint8_t> indices(static_cast<std::size_t>(area.width) * area.height);
    liq_set_dithering_level(result.get(), options.dither ? 1.0f : 0.0f);
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) != LIQ_OK)
        return cannotReduce;
    const liq_palette* palette = liq_get_palette(result.get());
    for (unsigned i = 0; i < palette->count && int(i) + 1 <= lastPictureEntry; ++i)
        logo->palette[i + 1] = {palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
    int left = (LogoWidth - area.width) / 2, top = (LogoHeight - area.height) / 2;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            logo->pixels[top + y][left + x] = static_cast<uint8_t>(indices[static_cast<std::size_t>(y) * area.width + x] + 1);

    if (options.cycleStart > 0) DrawCyclingBar(*logo, options.cycleStart, {0, 0, 64}, {120, 200, 255});
    return logo;
}

}  // namespace mklogo
