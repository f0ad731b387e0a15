#include "mklogo/preview.h"

#include <gif_lib.h>
#include <stb_image_write.h>

namespace mklogo {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

int WriteGifBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

// The palette after `step` turns of the cycling entries.
void CycledPalette(const Logo& logo, int step, GifColorType (&colours)[256]) {
    int first = logo.cycleStart, count = first > 0 ? 256 - first : 0;
    for (int i = 0; i < 256; ++i) {
        int from = (count > 0 && i >= first) ? first + (i - first + step) % count : i;
        colours[i] = {logo.palette[from].red, logo.palette[from].green, logo.palette[from].blue};
    }
}

}  // namespace

std::vector<uint8_t> StretchToScreen(const Logo& logo) {
    std::vector<uint8_t> screen(static_cast<std::size_t>(PreviewWidth) * PreviewHeight);
    for (int y = 0; y < PreviewHeight; ++y)
        for (int x = 0; x < PreviewWidth; ++x)
            screen[static_cast<std::size_t>(y) * PreviewWidth + x] =
                logo.pixels[y * LogoHeight / PreviewHeight][x * LogoWidth / PreviewWidth];
    return screen;
}

Outcome<std::vector<uint8_t>> EncodePreviewPng(const Logo& logo) {
    std::vector<uint8_t> indices = StretchToScreen(logo);
    std::vector<uint8_t> rgb(indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const Colour& colour = logo.palette[indices[i]];
        rgb[3 * i] = colour.red;
        rgb[3 * i + 1] = colour.green;
        rgb[3 * i + 2] = colour.blue;
    }
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(AppendBytes, &png, PreviewWidth, PreviewHeight, 3, rgb.data(), PreviewWidth * 3))
        return Failure{"cannot encode the PNG"};
    return png;
}

Outcome<std::vector<uint8_t>> EncodePreviewGif(const Logo& logo) {
    std::vector<uint8_t> gif;
    int status = 0;
    // Closed on every way out; on the way that succeeds, closed by hand to
    // learn whether the end of the file was written.
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> file(EGifOpen(&gif, WriteGifBytes, &status), [](GifFileType* f) {
        int ignored;
        EGifCloseFile(f, &ignored);
    });
    if (!file) return Failure{GifErrorString(status)};
    EGifSetGifVersion(file.get(), true);
    int frames = logo.cycleStart > 0 ? 256 - logo.cycleStart : 1;
    GifColorType colours[256];
    CycledPalette(logo, 0, colours);
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> screenMap(GifMakeMapObject(256, colours),
                                                                         GifFreeMapObject);
    bool ok = screenMap && EGifPutScreenDesc(file.get(), PreviewWidth, PreviewHeight, 8, 0, screenMap.get()) == GIF_OK;
    if (ok && frames > 1) {
        // Loop for ever.
        const GifByteType loop[3] = {1, 0, 0};
        ok = EGifPutExtensionLeader(file.get(), APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(file.get(), 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(file.get(), 3, loop) == GIF_OK && EGifPutExtensionTrailer(file.get()) == GIF_OK;
    }
    std::vector<uint8_t> indices = StretchToScreen(logo);
    for (int frame = 0; ok && frame < frames; ++frame) {
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, 5, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        std::size_t length = EGifGCBToExtension(&control, extension);
        CycledPalette(logo, frame, colours);
        std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> frameMap(GifMakeMapObject(256, colours),
                                                                            GifFreeMapObject);
        ok = frameMap && EGifPutExtension(file.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
             EGifPutImageDesc(file.get(), 0, 0, PreviewWidth, PreviewHeight, false, frameMap.get()) == GIF_OK;
        for (int y = 0; ok && y < PreviewHeight; ++y)
            ok = EGifPutLine(file.get(), &indices[static_cast<std::size_t>(y) * PreviewWidth], PreviewWidth) == GIF_OK;
    }
    if (!ok) return Failure{GifErrorString(file->Error)};
    if (EGifCloseFile(file.release(), &status) != GIF_OK) return Failure{GifErrorString(status)};
    return gif;
}

}  // namespace mklogo
