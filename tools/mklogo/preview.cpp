#include "mklogo/preview.h"

#include <gif_lib.h>
#include <stb_image_write.h>

namespace mklogo {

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

bool EncodePreviewPng(const Logo& logo, std::vector<uint8_t>& png, std::string& error) {
    std::vector<uint8_t> indices = StretchToScreen(logo);
    std::vector<uint8_t> rgb(indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const Colour& colour = logo.palette[indices[i]];
        rgb[3 * i] = colour.red;
        rgb[3 * i + 1] = colour.green;
        rgb[3 * i + 2] = colour.blue;
    }
    png.clear();
    if (!stbi_write_png_to_func(AppendBytes, &png, PreviewWidth, PreviewHeight, 3, rgb.data(), PreviewWidth * 3)) {
        error = "cannot encode the PNG";
        return false;
    }
    return true;
}

bool EncodePreviewGif(const Logo& logo, std::vector<uint8_t>& gif, std::string& error) {
    gif.clear();
    int status = 0;
    GifFileType* file = EGifOpen(&gif, WriteGifBytes, &status);
    if (file == nullptr) {
        error = GifErrorString(status);
        return false;
    }
    EGifSetGifVersion(file, true);
    int frames = logo.cycleStart > 0 ? 256 - logo.cycleStart : 1;
    GifColorType colours[256];
    CycledPalette(logo, 0, colours);
    ColorMapObject* screenMap = GifMakeMapObject(256, colours);
    bool ok = EGifPutScreenDesc(file, PreviewWidth, PreviewHeight, 8, 0, screenMap) == GIF_OK;
    GifFreeMapObject(screenMap);
    if (ok && frames > 1) {
        // Loop for ever.
        const GifByteType loop[3] = {1, 0, 0};
        ok = EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(file, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(file, 3, loop) == GIF_OK &&
             EGifPutExtensionTrailer(file) == GIF_OK;
    }
    std::vector<uint8_t> indices = StretchToScreen(logo);
    for (int frame = 0; ok && frame < frames; ++frame) {
        GraphicsControlBlock control{DISPOSE_DO_NOT, false, 5, NO_TRANSPARENT_COLOR};
        GifByteType extension[4];
        std::size_t length = EGifGCBToExtension(&control, extension);
        CycledPalette(logo, frame, colours);
        ColorMapObject* frameMap = GifMakeMapObject(256, colours);
        ok = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK &&
             EGifPutImageDesc(file, 0, 0, PreviewWidth, PreviewHeight, false, frameMap) == GIF_OK;
        GifFreeMapObject(frameMap);
        for (int y = 0; ok && y < PreviewHeight; ++y)
            ok = EGifPutLine(file, &indices[static_cast<std::size_t>(y) * PreviewWidth], PreviewWidth) == GIF_OK;
    }
    if (!ok) error = GifErrorString(file->Error);
    if (EGifCloseFile(file, &status) != GIF_OK && ok) {
        ok = false;
        error = GifErrorString(status);
    }
    return ok;
}

}  // namespace mklogo
