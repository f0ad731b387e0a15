// Reading pictures as streams: the headers judged here, the pixels decoded
// row by row by libpng (PNG, at 8 bits), libjpeg (JPEG, scaled while it
// decodes), giflib (GIF's first frame) and mklogo's own BMP reader.
#include "mklogo/picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include "common/bytes.h"
#include "mklogo/bmp_picture.h"

namespace mklogo {

using tools::Failure;
using tools::Outcome;
using tools::Status;

namespace {

uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

uint32_t Big32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
}

const char Truncated[] = "truncated: the picture ends before its data does";
const char OutOfMemory[] = "not enough memory to decode it";
const char Unreadable[] = "cannot read it";

Failure Damaged(const std::string& what) { return Failure{"cannot decode the picture: " + what}; }

std::string Dimensions(long long width, long long height) {
    return std::to_string(width) + "x" + std::to_string(height) + " pixels";
}

// Why a size from a header cannot be taken; empty when it can.
std::string SizeFault(long long width, long long height, long long limit) {
    if (width <= 0 || height <= 0) return Dimensions(width, height) + " by its header: no picture to show";
    if (width > limit || height > limit || width * height > limit)
        return Dimensions(width, height) + ", more than the " + tools::Grouped(limit) + " that mklogo takes";
    return "";
}

// A file read from its start, through a buffer of its own: bytes one at a
// time or in runs, and skips that seek past what need not be read.
struct Reader {
    std::FILE* file;
    long long size;      // of the whole file, taken when reading starts
    long long at = 0;    // the file offset of the next byte given
    std::size_t used = 0, held = 0;
    uint8_t buffer[1 << 16];
};

bool Refill(Reader& reader) {
    reader.used = 0;
    reader.held = std::fread(reader.buffer, 1, sizeof reader.buffer, reader.file);
    return reader.held > 0;
}

// The next byte, or -1 at the end.
int Next(Reader& reader) {
    if (reader.used == reader.held && !Refill(reader)) return -1;
    ++reader.at;
    return reader.buffer[reader.used++];
}

bool Read(Reader& reader, uint8_t* into, std::size_t count) {
    while (count > 0) {
        if (reader.used == reader.held && !Refill(reader)) return false;
        std::size_t part = std::min(count, reader.held - reader.used);
        std::memcpy(into, reader.buffer + reader.used, part);
        reader.used += part;
        reader.at += static_cast<long long>(part);
        into += part;
        count -= part;
    }
    return true;
}

// Skips `count` bytes; false when the file ends first.
bool Skip(Reader& reader, long long count) {
    if (count < 0 || reader.size - reader.at < count) return false;
    if (count <= static_cast<long long>(reader.held - reader.used)) {
        reader.used += static_cast<std::size_t>(count);
    } else {
        if (fseeko(reader.file, static_cast<off_t>(reader.at + count), SEEK_SET) != 0) return false;
        reader.used = reader.held = 0;
    }
    reader.at += count;
    return true;
}

// Reads on to the next 0xFF byte and past it; false at the end.
bool SkipPastFF(Reader& reader) {
    for (;;) {
        if (reader.used == reader.held && !Refill(reader)) return false;
        const uint8_t* from = reader.buffer + reader.used;
        const void* found = std::memchr(from, 0xFF, reader.held - reader.used);
        std::size_t passed = found ? static_cast<std::size_t>(static_cast<const uint8_t*>(found) - from) + 1
                                   : reader.held - reader.used;
        reader.used += passed;
        reader.at += static_cast<long long>(passed);
        if (found) return true;
    }
}

// Puts `file` at its start and measures it.
bool Rewind(std::FILE* file, long long* size = nullptr) {
    if (size != nullptr) {
        if (fseeko(file, 0, SEEK_END) != 0) return false;
        *size = ftello(file);
        if (*size < 0) return false;
    }
    std::clearerr(file);
    return fseeko(file, 0, SEEK_SET) == 0;
}

Outcome<PictureHeader> PngHeader(Reader& file, long long limit) {
    // The signature, then IHDR as the first chunk.
    uint8_t head[8 + 8 + 13 + 4];
    if (!Read(file, head, sizeof head)) return Failure{Truncated};
    if (Big32(&head[8]) != 13 || std::memcmp(&head[12], "IHDR", 4) != 0) return Damaged("no IHDR chunk first");
    long long width = Big32(&head[16]), height = Big32(&head[20]);
    if (std::string fault = SizeFault(width, height, limit); !fault.empty()) return Failure{fault};
    uint8_t colourType = head[25];
    if (head[28] != 0 && width * height > MaxInterlacedPngPixels)
        return Failure{"an interlaced PNG of " + Dimensions(width, height) + ": mklogo holds an interlaced picture " +
                       "whole, up to " + tools::Grouped(MaxInterlacedPngPixels) + " pixels (save it without interlacing)"};
    bool usesPalette = colourType == 3, hasPalette = false, hasAlpha = colourType == 4 || colourType == 6;
    // Every chunk lies whole in the file, its CRC too, up to IEND; what is
    // in them is skipped.
    for (;;) {
        long long left = file.size - file.at;
        uint8_t start[8];
        if (left < 12 || !Read(file, start, sizeof start)) return Failure{Truncated};
        uint32_t length = Big32(start);
        if (length > 0x7FFFFFFF) return Damaged("a chunk longer than PNG allows");
        if (left - 12 < length) return Failure{Truncated};
        const uint8_t* kind = start + 4;
        if (std::memcmp(kind, "IEND", 4) == 0) break;
        // The two small chunks that reach the decoder whole.
        if (std::memcmp(kind, "PLTE", 4) == 0) {
            if (length > 3 * 256) return Damaged("a palette of " + tools::Grouped(length) + " bytes");
            hasPalette = true;
        }
        if (std::memcmp(kind, "tRNS", 4) == 0) {
            if (length > 256) return Damaged("transparency of " + tools::Grouped(length) + " bytes");
            hasAlpha = true;
        }
        if (std::memcmp(kind, "IDAT", 4) == 0 && usesPalette && !hasPalette)
            return Failure{"a palette PNG without its palette (no PLTE chunk before its pixels)"};
        if (!Skip(file, length + 4ll)) return Failure{Truncated};
    }
    return PictureHeader{PictureFormat::Png, static_cast<int>(width), static_cast<int>(height), hasAlpha};
}

bool IsFrameMarker(int marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Declared JPEG pixels above this are refused before anything else: see
// MaxDeclaredJpegPixels (210,000,000 at mklogo's limit).
long long DeclaredJpegLimit(long long limit) { return std::min(MaxDeclaredJpegPixels, limit / 4 * 21); }

// The JPEG's segments from SOI to EOI, each frame header's size checked,
// each scan counted and its coded data skipped to the marker after it.
Outcome<PictureHeader> JpegHeader(Reader& file, long long limit) {
    long long width = 0, height = 0;
    int scans = 0;
    int pending = -1;  // a marker already read at the end of coded data
    Skip(file, 2);
    for (;;) {
        int marker = pending;
        pending = -1;
        if (marker < 0) {
            // Decoders skip stray bytes between segments too.
            if (!SkipPastFF(file)) return Failure{Truncated};
            do marker = Next(file);
            while (marker == 0xFF);
            if (marker < 0) return Failure{Truncated};
        }
        if (marker == 0xD9) break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        uint8_t field[2];
        if (!Read(file, field, 2)) return Failure{Truncated};
        long long length = Big16(field);
        if (length < 2) return Damaged("a segment of " + std::to_string(length) + " bytes");
        if (file.size - file.at < length - 2) return Failure{Truncated};
        long long rest = length - 2;
        if (IsFrameMarker(marker)) {
            if (length < 8) return Damaged("a frame header of " + std::to_string(length) + " bytes");
            uint8_t frame[5];
            if (!Read(file, frame, sizeof frame)) return Failure{Truncated};
            rest -= sizeof frame;
            long long frameHeight = Big16(&frame[1]), frameWidth = Big16(&frame[3]);
            if (frameWidth == 0 || frameHeight == 0)
                return Failure{Dimensions(frameWidth, frameHeight) + " by its header: no picture to show"};
            long long declaredLimit = DeclaredJpegLimit(limit);
            if (frameWidth * frameHeight > declaredLimit)
                return Failure{Dimensions(frameWidth, frameHeight) + ", more than the " + tools::Grouped(declaredLimit) +
                               " that mklogo takes from a JPEG"};
            // Decoded at 1/8 at the least.
            if (std::string fault = SizeFault((frameWidth + 7) / 8, (frameHeight + 7) / 8, limit); !fault.empty())
                return Failure{fault};
            if (width == 0) width = frameWidth, height = frameHeight;
        }
        if (!Skip(file, rest)) return Failure{Truncated};
        if (marker == 0xDA) {
            if (++scans > MaxJpegScans)
                return Damaged("more than " + std::to_string(MaxJpegScans) + " scans, more than any encoder writes");
            // Coded data up to a marker that is neither a stuffed zero nor a
            // restart.
            for (;;) {
                if (!SkipPastFF(file)) return Failure{Truncated};
                int next;
                do next = Next(file);
                while (next == 0xFF);
                if (next < 0) return Failure{Truncated};
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) continue;
                pending = next;
                break;
            }
        }
    }
    if (width == 0) return Damaged("no frame header");
    return PictureHeader{PictureFormat::Jpeg, static_cast<int>(width), static_cast<int>(height), false};
}

// Every BMP header version (see bmp_picture.h). The palette and the pixel
// array must lie whole where the headers put them; the file-size field is
// not trusted.
Outcome<PictureHeader> BmpHeader(Reader& reader, long long limit) {
    uint8_t start[bmp_picture::LayoutBytes] = {};
    std::size_t have = static_cast<std::size_t>(std::min<long long>(reader.size, sizeof start));
    if (!Read(reader, start, have)) return Failure{Unreadable};
    Outcome<bmp_picture::Layout> layout = bmp_picture::ReadLayout(start, have, reader.size, limit);
    if (!layout) return Failure{layout.why()};
    return PictureHeader{PictureFormat::Bmp, layout->width, layout->height, layout->hasAlpha};
}

// The screen, then every block up to the trailer; each frame's size checked
// and the frames counted.
Outcome<PictureHeader> GifHeader(Reader& file, long long limit) {
    uint8_t screen[13];
    if (!Read(file, screen, sizeof screen)) return Failure{Truncated};
    long long width = tools::Little16(&screen[6]), height = tools::Little16(&screen[8]);
    if (std::string fault = SizeFault(width, height, limit); !fault.empty()) return Failure{fault};
    if ((screen[10] & 0x80) && !Skip(file, 3ll << ((screen[10] & 7) + 1))) return Failure{Truncated};  // global colours
    auto skipSubBlocks = [&file]() {
        for (;;) {
            int length = Next(file);
            if (length <= 0) return length == 0;
            if (!Skip(file, length)) return false;
        }
    };
    int frames = 0;
    for (;;) {
        int block = Next(file);
        if (block < 0) return Failure{Truncated};
        if (block == 0x3B) {
            PictureHeader header{PictureFormat::Gif, static_cast<int>(width), static_cast<int>(height), true};
            header.frames = frames;
            return header;
        }
        if (block == 0x21) {  // extension: label, then data
            if (Next(file) < 0 || !skipSubBlocks()) return Failure{Truncated};
        } else if (block == 0x2C) {  // image: descriptor, local colours, code size, data
            uint8_t descriptor[9];
            if (!Read(file, descriptor, sizeof descriptor)) return Failure{Truncated};
            long long frameWidth = tools::Little16(&descriptor[4]), frameHeight = tools::Little16(&descriptor[6]);
            if (frameWidth * frameHeight > limit)
                return Failure{"a frame of " + Dimensions(frameWidth, frameHeight) + ", more than the " +
                               tools::Grouped(limit) + " that mklogo takes"};
            uint8_t flags = descriptor[8];
            if (frames == 0 && (flags & 0x40) && frameWidth * frameHeight > MaxInterlacedGifPixels)
                return Failure{"an interlaced GIF frame of " + Dimensions(frameWidth, frameHeight) +
                               ": mklogo holds an interlaced frame whole, up to " +
                               tools::Grouped(MaxInterlacedGifPixels) + " pixels (save it without interlacing)"};
            if ((flags & 0x80) && !Skip(file, 3ll << ((flags & 7) + 1))) return Failure{Truncated};
            if (Next(file) < 0 || !skipSubBlocks()) return Failure{Truncated};
            ++frames;
        } else {
            return Damaged("a block of unknown kind");
        }
    }
}

// Every transparent part shows the borders' black, not the colour hidden
// under it.
void LayOverBlack(uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count * 4; i += 4) {
        unsigned alpha = pixels[i + 3];
        if (alpha == 255) continue;
        for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * alpha + 127) / 255);
        pixels[i + 3] = 255;
    }
}

Status DecodeBmp(std::FILE* file, const PictureHeader& header, long long pixelLimit, PictureRows& rows) {
    uint8_t start[bmp_picture::LayoutBytes] = {};
    long long size;
    if (!Rewind(file, &size)) return Failure{Unreadable};
    std::size_t have = std::fread(start, 1, sizeof start, file);
    Outcome<bmp_picture::Layout> layout = bmp_picture::ReadLayout(start, have, size, pixelLimit);
    if (!layout) return Failure{layout.why()};
    if (layout->width != header.width || layout->height != header.height)
        return Damaged("the file changed while it was read");
    rows.begin(layout->width, layout->height);
    std::vector<uint8_t> over(static_cast<std::size_t>(layout->width) * 4);
    return bmp_picture::DecodeRows(file, *layout, [&](const uint8_t* row) {
        if (!layout->hasAlpha) return rows.take(row);
        std::memcpy(over.data(), row, over.size());
        LayOverBlack(over.data(), static_cast<std::size_t>(layout->width));
        rows.take(over.data());
    });
}

// GIF's first frame through giflib, a line at a time: the screen around
// the frame and its transparent pixels are black, as is an index past its
// colours. An interlaced frame's lines come in four passes: it is held as
// indices (within MaxInterlacedGifPixels) and given out at its end.
int ReadGifBytes(GifFileType* gif, GifByteType* into, int count) {
    return static_cast<int>(std::fread(into, 1, static_cast<std::size_t>(count), static_cast<std::FILE*>(gif->UserData)));
}

Failure GifFailure(int error) {
    if (error == D_GIF_ERR_READ_FAILED || error == D_GIF_ERR_EOF_TOO_SOON) return Failure{Truncated};
    if (error == D_GIF_ERR_NOT_ENOUGH_MEM) return Failure{OutOfMemory};
    const char* words = GifErrorString(error);
    return Damaged(words != nullptr ? words : "it is damaged");
}

Status DecodeGif(std::FILE* file, const PictureHeader& header, long long pixelLimit, PictureRows& rows) {
    int error = 0;
    std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(file, ReadGifBytes, &error), [](GifFileType* g) {
        int ignored;
        DGifCloseFile(g, &ignored);
    });
    if (!gif) return GifFailure(error);
    int width = gif->SWidth, height = gif->SHeight;
    if (width != header.width || height != header.height) return Damaged("the file changed while it was read");
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return GifFailure(gif->Error);
        if (record == TERMINATE_RECORD_TYPE) return Damaged("no frame");
        if (record == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return GifFailure(gif->Error);
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
            }
            while (block != nullptr)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return GifFailure(gif->Error);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifFailure(gif->Error);
        break;
    }
    const GifImageDesc& frame = gif->Image;
    long long framePixels = static_cast<long long>(frame.Width) * frame.Height;
    if (framePixels > pixelLimit || (frame.Interlace && framePixels > MaxInterlacedGifPixels))
        return Damaged("the file changed while it was read");
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    uint8_t palette[256][4] = {};  // black, opaque, unless the colours say otherwise
    for (auto& entry : palette) entry[3] = 255;
    for (int i = 0; colours != nullptr && i < colours->ColorCount && i < 256; ++i) {
        palette[i][0] = colours->Colors[i].Red;
        palette[i][1] = colours->Colors[i].Green;
        palette[i][2] = colours->Colors[i].Blue;
    }
    if (transparent >= 0 && transparent < 256) palette[transparent][0] = palette[transparent][1] = palette[transparent][2] = 0;
    rows.begin(width, height);
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 4), line(static_cast<std::size_t>(frame.Width));
    std::vector<uint8_t> held;
    if (frame.Interlace) held.resize(static_cast<std::size_t>(frame.Width) * frame.Height);
    // A row of the screen, with the frame's indices in it (none: black).
    auto screenRow = [&](const uint8_t* indices) {
        for (int x = 0; x < width; ++x) {
            int inFrame = x - frame.Left;
            bool shown = indices != nullptr && inFrame >= 0 && inFrame < frame.Width;
            const uint8_t* colour = shown ? palette[indices[inFrame]] : palette[0];
            for (int c = 0; c < 4; ++c) row[static_cast<std::size_t>(x) * 4 + c] = shown ? colour[c] : c == 3 ? 255 : 0;
        }
        rows.take(row.data());
    };
    int y = 0;
    for (; y < std::min(frame.Top, height); ++y) screenRow(nullptr);
    for (int line_y = 0; line_y < frame.Height; ++line_y) {
        uint8_t* into = frame.Interlace ? &held[static_cast<std::size_t>(line_y) * frame.Width] : line.data();
        if (frame.Width > 0 && DGifGetLine(gif.get(), into, frame.Width) == GIF_ERROR) return GifFailure(gif->Error);
        if (!frame.Interlace && frame.Top + line_y == y && y < height) {
            screenRow(into);
            ++y;
        }
    }
    if (frame.Interlace) {
        // Lines stored in pass order: every 8th from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        std::vector<int> stored(static_cast<std::size_t>(frame.Height));
        int next = 0;
        for (auto [first, step] : {std::pair{0, 8}, std::pair{4, 8}, std::pair{2, 4}, std::pair{1, 2}})
            for (int at = first; at < frame.Height; at += step) stored[static_cast<std::size_t>(at)] = next++;
        for (; y < height && y - frame.Top < frame.Height; ++y)
            screenRow(&held[static_cast<std::size_t>(stored[static_cast<std::size_t>(y - frame.Top)]) * frame.Width]);
    }
    for (; y < height; ++y) screenRow(nullptr);
    return tools::Ok();
}

// Everything libpng's error path reaches lives here, on the heap: nothing
// that changes after setjmp lives in the frame it returns to.
struct PngState {
    std::jmp_buf failed;
    char message[200] = "";
    png_structp png = nullptr;
    png_infop info = nullptr;
    PictureRows* rows = nullptr;
    int width = 0, height = 0;
    uint8_t* held = nullptr;  // an interlaced picture, whole (malloc'd)
    uint8_t* row = nullptr;   // a plain one's row laid over black (malloc'd)
    bool interlaced = false;
    bool done = false;  // every row is in
    uint8_t input[1 << 16];
    ~PngState() {
        std::free(held);
        std::free(row);
    }
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->failed, 1);
}

// libpng's warnings (a damaged ancillary chunk, surplus data after the last
// row) stay quiet: the file's structure was judged before.
void OnPngWarning(png_structp, png_const_charp) {}

// Only the chunks that make the picture reach libpng: the critical ones
// (IHDR, PLTE, IDAT, IEND, and any unknown one, which it refuses) and the
// transparency. Anything else (text, profiles, private data) is skipped
// unread: libpng's progressive reader would gather a whole chunk before
// looking at it.
bool LibpngNeeds(const uint8_t* kind) { return (kind[0] & 0x20) == 0 || std::memcmp(kind, "tRNS", 4) == 0; }

// The header is in: every kind of PNG becomes 8-bit RGBA rows, tRNS's
// transparency (a palette's or a colour key's) an alpha channel.
void OnPngInfo(png_structp png, png_infop info) {
    auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
    png_set_expand(png);  // palettes and small greys to 8 bits, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    state->interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    std::size_t stride = static_cast<std::size_t>(width) * 4;
    if (static_cast<int>(width) != state->width || static_cast<int>(height) != state->height ||
        png_get_rowbytes(png, info) != stride)
        png_error(png, "its decoder reads another size than its header says");
    if (state->interlaced) state->held = static_cast<uint8_t*>(std::calloc(stride, height));
    else state->row = static_cast<uint8_t*>(std::malloc(stride));
    if (state->held == nullptr && state->row == nullptr) png_error(png, "out of memory");
    bool room = true;
    try {
        state->rows->begin(state->width, state->height);
    } catch (const std::bad_alloc&) {
        room = false;
    }
    if (!room) png_error(png, "out of memory");
}

// A row is in (of a pass, when interlaced): a plain PNG's goes on at once,
// and after its last nothing more is read.
void OnPngRow(png_structp png, png_bytep row, png_uint_32 number, int) {
    auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
    if (row == nullptr || number >= static_cast<png_uint_32>(state->height)) return;
    std::size_t stride = static_cast<std::size_t>(state->width) * 4;
    if (state->interlaced) {
        png_progressive_combine_row(png, state->held + number * stride, row);
        return;
    }
    std::memcpy(state->row, row, stride);
    LayOverBlack(state->row, static_cast<std::size_t>(state->width));
    state->rows->take(state->row);
    if (number + 1 == static_cast<png_uint_32>(state->height)) state->done = true;
}

void OnPngEnd(png_structp png, png_infop) { static_cast<PngState*>(png_get_progressive_ptr(png))->done = true; }

// The rows of the PNG, fed to libpng's progressive reader a buffer at a
// time until the last row: surplus compressed data after it is never
// inflated (libpng stops at it) nor, in a plain PNG, read. False when
// libpng failed, with its message in the state. Holds no object with a
// destructor: libpng's errors come back here by longjmp.
bool ReadPngRows(PngState& state, std::FILE* file) {
    if (setjmp(state.failed)) return false;
    png_structp png = state.png;
    png_set_progressive_read_fn(png, &state, OnPngInfo, OnPngRow, OnPngEnd);
    // libpng's own bounds stop at 1,000,000 rows or columns; the header's
    // judgement (the pixel limit) was made already.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    auto failed = [&state](const char* why) {
        std::snprintf(state.message, sizeof state.message, "%s", why);
        return false;
    };
    // The signature, then chunk by chunk.
    if (std::fread(state.input, 1, 8, file) != 8) return failed(Truncated);
    png_process_data(png, state.info, state.input, 8);
    while (!state.done) {
        uint8_t* start = state.input;
        if (std::fread(start, 1, 8, file) != 8) return failed(Truncated);
        long long left = Big32(start) + 4ll;  // the data and its CRC
        if (!LibpngNeeds(start + 4)) {
            if (fseeko(file, static_cast<off_t>(left), SEEK_CUR) != 0) return failed(Truncated);
            continue;
        }
        png_process_data(png, state.info, start, 8);
        while (left > 0 && !state.done) {
            std::size_t part = static_cast<std::size_t>(std::min<long long>(left, sizeof state.input));
            if (std::fread(state.input, 1, part, file) != part) return failed(Truncated);
            png_process_data(png, state.info, state.input, part);
            left -= static_cast<long long>(part);
        }
    }
    return true;
}

Status DecodePng(std::FILE* file, const PictureHeader& header, PictureRows& rows) {
    auto state = std::make_unique<PngState>();
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state.get(), OnPngError, OnPngWarning);
    if (state->png == nullptr) return Failure{OutOfMemory};
    state->info = png_create_info_struct(state->png);
    if (state->info == nullptr) {
        png_destroy_read_struct(&state->png, nullptr, nullptr);
        return Failure{OutOfMemory};
    }
    state->rows = &rows;
    state->width = header.width;
    state->height = header.height;
    bool read = ReadPngRows(*state, file);
    png_destroy_read_struct(&state->png, &state->info, nullptr);
    if (!read) {
        std::string message = state->message;
        if (message == Truncated) return Failure{Truncated};
        if (message.find("memory") != std::string::npos) return Failure{OutOfMemory};
        return Damaged(message);
    }
    if (state->interlaced) {
        std::size_t stride = static_cast<std::size_t>(header.width) * 4;
        for (int y = 0; y < header.height; ++y) {
            uint8_t* row = state->held + y * stride;
            LayOverBlack(row, static_cast<std::size_t>(header.width));
            rows.take(row);
        }
    }
    return tools::Ok();
}

struct JpegState {
    jpeg_error_mgr errors;  // first: libjpeg hands its handlers a pointer to it
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    char message[JMSG_LENGTH_MAX] = "";
    jpeg_decompress_struct decoder;
    std::vector<uint8_t> row;
};

[[noreturn]] void OnJpegError(j_common_ptr decoder) {
    auto* state = reinterpret_cast<JpegState*>(decoder->err);
    decoder->err->format_message(decoder, state->message);
    std::longjmp(state->failed, 1);
}

// libjpeg's warnings (damaged coded data it fills in) stay quiet: the file's
// structure was judged before.
void OnJpegMessage(j_common_ptr, int) {}

// The scans were counted before; this holds should the file change since.
void OnJpegProgress(j_common_ptr decoder) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(decoder);
    if (decompress->input_scan_number > MaxJpegScans) {
        auto* state = reinterpret_cast<JpegState*>(decoder->err);
        std::snprintf(state->message, sizeof state->message, "more than %d scans", MaxJpegScans);
        std::longjmp(state->failed, 1);
    }
}

Status DecodeJpeg(std::FILE* file, int largestReduction, long long pixelLimit, PictureRows& rows) {
    // On the heap: what changes after setjmp must not live in this frame.
    auto state = std::make_unique<JpegState>();
    jpeg_decompress_struct& decoder = state->decoder;
    decoder.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = OnJpegError;
    state->errors.emit_message = OnJpegMessage;
    state->progress.progress_monitor = OnJpegProgress;
    jpeg_create_decompress(&decoder);
    if (setjmp(state->failed)) {
        jpeg_destroy_decompress(&decoder);
        if (std::strstr(state->message, "Insufficient memory") != nullptr) return Failure{OutOfMemory};
        return Damaged(state->message);
    }
    decoder.progress = &state->progress;
    jpeg_stdio_src(&decoder, file);
    jpeg_read_header(&decoder, TRUE);
    bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    decoder.scale_num = 1;
    decoder.scale_denom = 1;
    while (decoder.scale_denom < 8 && int(decoder.scale_denom) * 2 <= largestReduction) decoder.scale_denom *= 2;
    jpeg_calc_output_dimensions(&decoder);
    // The limit counts the pixels decoded, at the scale they are decoded at.
    if (static_cast<long long>(decoder.output_width) * decoder.output_height > pixelLimit) {
        std::string why = Dimensions(decoder.image_width, decoder.image_height) + ", decoded at 1/" +
                          std::to_string(decoder.scale_denom) + " " +
                          Dimensions(decoder.output_width, decoder.output_height) + ", more than the " +
                          tools::Grouped(pixelLimit) + " that mklogo takes";
        jpeg_destroy_decompress(&decoder);
        return Failure{why};
    }
    jpeg_start_decompress(&decoder);
    int width = static_cast<int>(decoder.output_width), height = static_cast<int>(decoder.output_height);
    bool room = true;
    try {
        state->row.resize(static_cast<std::size_t>(width) * 4);
        rows.begin(width, height);
    } catch (const std::bad_alloc&) {
        room = false;
    }
    if (!room) {
        jpeg_destroy_decompress(&decoder);
        return Failure{OutOfMemory};
    }
    uint8_t* pixels = state->row.data();
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = pixels;
        jpeg_read_scanlines(&decoder, &row, 1);
        if (cmyk) {
            // Adobe's CMYK JPEGs, the ones in use, store the inks inverted.
            for (std::size_t i = 0; i < state->row.size(); i += 4) {
                unsigned black = pixels[i + 3];
                for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * black + 127) / 255);
                pixels[i + 3] = 255;
            }
        }
        rows.take(pixels);
    }
    // Whatever follows the last scan (a trailer, surplus markers) is not read.
    jpeg_destroy_decompress(&decoder);
    return tools::Ok();
}

}  // namespace

Outcome<PictureHeader> ReadPictureHeader(std::FILE* file, long long pixelLimit) {
    auto reader = std::make_unique<Reader>();
    reader->file = file;
    if (!Rewind(file, &reader->size)) return Failure{Unreadable};
    uint8_t magic[8] = {};
    std::size_t got = std::fread(magic, 1, sizeof magic, file);
    if (!Rewind(file)) return Failure{Unreadable};
    auto starts = [&](const char* bytes, std::size_t length) {
        return got >= length && std::memcmp(magic, bytes, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return PngHeader(*reader, pixelLimit);
    if (starts("\xff\xd8\xff", 3)) return JpegHeader(*reader, pixelLimit);
    if (starts("BM", 2)) return BmpHeader(*reader, pixelLimit);
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return GifHeader(*reader, pixelLimit);
    return Failure{"not a picture that mklogo reads (PNG, JPEG, BMP or GIF)"};
}

Status DecodePicture(std::FILE* file, const PictureHeader& header, int largestReduction, long long pixelLimit,
                     PictureRows& rows) {
    if (!Rewind(file)) return Failure{Unreadable};
    if (header.format == PictureFormat::Jpeg) return DecodeJpeg(file, largestReduction, pixelLimit, rows);
    if (static_cast<long long>(header.width) * header.height > pixelLimit)
        return Failure{SizeFault(header.width, header.height, pixelLimit)};
    switch (header.format) {
    case PictureFormat::Png:
        return DecodePng(file, header, rows);
    case PictureFormat::Bmp:
        return DecodeBmp(file, header, pixelLimit, rows);
    default:
        return DecodeGif(file, header, pixelLimit, rows);
    }
}

PictureStream StreamOver(const std::vector<uint8_t>& bytes) {
    // fmemopen wants a buffer even for no bytes.
    static uint8_t nothing;
    void* data = bytes.empty() ? &nothing : const_cast<uint8_t*>(bytes.data());
    return PictureStream(fmemopen(data, bytes.size(), "rb"));
}

}  // namespace mklogo
