// Reading pictures: the headers judged here, the pixels decoded by libpng
// (PNG, row by row at 8 bits), libjpeg (JPEG, scaled while it decodes) and
// stb_image (BMP, GIF).
#include "mklogo/picture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>

#include "common/bytes.h"

namespace mklogo {

using tools::Failure;
using tools::Outcome;

namespace {

uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

uint32_t Big32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
}

const char Truncated[] = "truncated: the picture ends before its data does";
const char OutOfMemory[] = "not enough memory to decode it";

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

Outcome<PictureHeader> PngHeader(const std::vector<uint8_t>& file, long long limit) {
    // The signature, then IHDR as the first chunk.
    if (file.size() < 8 + 8 + 13 + 4) return Failure{Truncated};
    if (Big32(&file[8]) != 13 || std::memcmp(&file[12], "IHDR", 4) != 0) return Damaged("no IHDR chunk first");
    long long width = Big32(&file[16]), height = Big32(&file[20]);
    if (std::string fault = SizeFault(width, height, limit); !fault.empty()) return Failure{fault};
    uint8_t colourType = file[25];
    bool usesPalette = colourType == 3, hasPalette = false, hasAlpha = colourType == 4 || colourType == 6;
    // Every chunk lies whole in the file, up to IEND.
    for (std::size_t at = 8;;) {
        if (file.size() - at < 12) return Failure{Truncated};
        uint32_t length = Big32(&file[at]);
        if (length > 0x7FFFFFFF) return Damaged("a chunk longer than PNG allows");
        if (file.size() - at - 12 < length) return Failure{Truncated};
        const uint8_t* kind = &file[at + 4];
        if (std::memcmp(kind, "IEND", 4) == 0) break;
        if (std::memcmp(kind, "PLTE", 4) == 0) hasPalette = true;
        if (std::memcmp(kind, "tRNS", 4) == 0) hasAlpha = true;
        if (std::memcmp(kind, "IDAT", 4) == 0 && usesPalette && !hasPalette)
            return Failure{"a palette PNG without its palette (no PLTE chunk before its pixels)"};
        at += 12 + length;
    }
    return PictureHeader{PictureFormat::Png, static_cast<int>(width), static_cast<int>(height), hasAlpha};
}

bool IsFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The JPEG's segments from SOI to EOI, each frame header's size checked and
// each scan's coded data skipped to the marker after it.
Outcome<PictureHeader> JpegHeader(const std::vector<uint8_t>& file, long long limit) {
    const std::size_t size = file.size();
    long long width = 0, height = 0;
    auto nextFF = [&](std::size_t from) {
        const void* found = from < size ? std::memchr(&file[from], 0xFF, size - from) : nullptr;
        return found ? static_cast<std::size_t>(static_cast<const uint8_t*>(found) - file.data()) : size;
    };
    for (std::size_t at = 2;;) {
        at = nextFF(at);  // decoders skip stray bytes between segments too
        while (at < size && file[at] == 0xFF) ++at;
        if (at >= size) return Failure{Truncated};
        uint8_t marker = file[at++];
        if (marker == 0xD9) break;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (size - at < 2) return Failure{Truncated};
        std::size_t length = Big16(&file[at]);
        if (length < 2) return Damaged("a segment of " + std::to_string(length) + " bytes");
        if (size - at < length) return Failure{Truncated};
        if (IsFrameMarker(marker)) {
            if (length < 8) return Damaged("a frame header of " + std::to_string(length) + " bytes");
            long long frameHeight = Big16(&file[at + 3]), frameWidth = Big16(&file[at + 5]);
            if (std::string fault = SizeFault(frameWidth, frameHeight, limit); !fault.empty()) return Failure{fault};
            if (width == 0) width = frameWidth, height = frameHeight;
        }
        at += length;
        if (marker == 0xDA) {
            // Coded data up to a marker that is neither a stuffed zero nor a restart.
            for (;;) {
                at = nextFF(at);
                if (size - at < 2) return Failure{Truncated};
                uint8_t next = file[at + 1];
                if (next == 0xFF) {
                    ++at;
                } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    at += 2;
                } else {
                    break;
                }
            }
        }
    }
    if (width == 0) return Damaged("no frame header");
    return PictureHeader{PictureFormat::Jpeg, static_cast<int>(width), static_cast<int>(height), false};
}

// Every BMP header version: OS/2's 12 and 16 bytes and 64, Windows' 40, 52,
// 56, 108 and 124. The pixel array must lie whole where the header puts it;
// the file-size field is not trusted.
Outcome<PictureHeader> BmpHeader(const std::vector<uint8_t>& file, long long limit) {
    if (file.size() < 18) return Failure{Truncated};
    uint32_t headerSize = tools::Little32(&file[14]);
    switch (headerSize) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
        break;
    default:
        return Damaged("a BMP header of " + std::to_string(headerSize) + " bytes, which no version of BMP has");
    }
    if (file.size() < 14 + headerSize) return Failure{Truncated};
    long long width, height;
    unsigned bits, compression = 0;
    if (headerSize == 12) {
        width = tools::Little16(&file[18]);
        height = tools::Little16(&file[20]);
        bits = tools::Little16(&file[24]);
    } else {
        width = static_cast<int32_t>(tools::Little32(&file[18]));
        height = static_cast<int32_t>(tools::Little32(&file[22]));  // negative: top row first
        bits = tools::Little16(&file[28]);
        if (headerSize >= 20) compression = tools::Little32(&file[30]);
    }
    height = height < 0 ? -height : height;
    if (std::string fault = SizeFault(width, height, limit); !fault.empty()) return Failure{fault};
    // Plain pixels or bit fields: anything else (RLE, JPEG or PNG inside)
    // has no pixel array to judge, and the decoder reads none of them.
    if (compression != 0 && compression != 3)
        return Failure{(compression == 1 || compression == 2 ? std::string("an RLE-compressed BMP")
                                                            : "a BMP of compression " + std::to_string(compression)) +
                       ", which mklogo does not decode"};
    unsigned long long row = (static_cast<unsigned long long>(width) * std::min(bits, 32u) + 31) / 32 * 4;
    if (tools::Little32(&file[10]) + row * height > file.size()) return Failure{Truncated};
    if (headerSize == 16 || headerSize == 52 || headerSize == 64)
        return Failure{"a BMP with a header of " + std::to_string(headerSize) + " bytes, a version mklogo does not decode"};
    return PictureHeader{PictureFormat::Bmp, static_cast<int>(width), static_cast<int>(height), bits >= 16};
}

// The screen, then every block up to the trailer; each frame's size checked
// and the frames counted.
Outcome<PictureHeader> GifHeader(const std::vector<uint8_t>& file, long long limit) {
    const std::size_t size = file.size();
    if (size < 13) return Failure{Truncated};
    long long width = tools::Little16(&file[6]), height = tools::Little16(&file[8]);
    if (std::string fault = SizeFault(width, height, limit); !fault.empty()) return Failure{fault};
    std::size_t at = 13;
    if (file[10] & 0x80) at += 3u << ((file[10] & 7) + 1);  // global colour table
    auto skipSubBlocks = [&]() {
        while (at < size && file[at] != 0) at += file[at] + 1u;
        ++at;
    };
    int frames = 0;
    while (at < size) {
        uint8_t block = file[at++];
        if (block == 0x3B) {
            PictureHeader header{PictureFormat::Gif, static_cast<int>(width), static_cast<int>(height), true};
            header.frames = frames;
            return header;
        }
        if (block == 0x21) {  // extension: label, then data
            ++at;
            skipSubBlocks();
        } else if (block == 0x2C) {  // image: descriptor, local colours, code size, data
            if (size - at < 9) return Failure{Truncated};
            long long frameWidth = tools::Little16(&file[at + 4]), frameHeight = tools::Little16(&file[at + 6]);
            if (frameWidth * frameHeight > limit)
                return Failure{"a frame of " + Dimensions(frameWidth, frameHeight) + ", more than the " +
                               tools::Grouped(limit) + " that mklogo takes"};
            uint8_t flags = file[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at;
            skipSubBlocks();
            ++frames;
        } else {
            return Damaged("a block of unknown kind");
        }
    }
    return Failure{Truncated};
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

Outcome<RgbaPicture> DecodeWithStb(const std::vector<uint8_t>& file, const PictureHeader& header) {
    RgbaPicture picture;
    int channels;
    picture.pixels.reset(stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &picture.width,
                                               &picture.height, &channels, 4));
    if (!picture.pixels) {
        const char* reason = stbi_failure_reason();
        if (reason != nullptr && std::strcmp(reason, "outofmem") == 0) return Failure{OutOfMemory};
        return Damaged(reason != nullptr ? reason : "it is damaged");
    }
    if (picture.width != header.width || picture.height != header.height)
        return Damaged(Dimensions(picture.width, picture.height) + " decoded, its header says " +
                       Dimensions(header.width, header.height));
    if (header.hasAlpha) LayOverBlack(picture.pixels.get(), static_cast<std::size_t>(picture.width) * picture.height);
    return picture;
}

Outcome<RgbaPicture> DecodePng(const std::vector<uint8_t>& file, const PictureHeader& header) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    auto failed = [&image]() -> Failure {
        std::string message = image.message;
        png_image_free(&image);
        if (message.find("memory") != std::string::npos) return Failure{OutOfMemory};
        return Damaged(message);
    };
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return failed();
    if (image.width != static_cast<png_uint_32>(header.width) ||
        image.height != static_cast<png_uint_32>(header.height)) {
        png_image_free(&image);
        return Damaged("its decoder reads another size than its header says");
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaPicture picture;
    picture.width = header.width;
    picture.height = header.height;
    picture.pixels.reset(static_cast<uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image))));
    if (!picture.pixels) {
        png_image_free(&image);
        return Failure{OutOfMemory};
    }
    if (!png_image_finish_read(&image, nullptr, picture.pixels.get(), 0, nullptr)) return failed();
    png_image_free(&image);
    if (header.hasAlpha) LayOverBlack(picture.pixels.get(), static_cast<std::size_t>(picture.width) * picture.height);
    return picture;
}

// Progressive JPEGs are decoded scan by scan over the whole picture; this
// many scans is far beyond any encoder's and only costs time.
constexpr int MaxJpegScans = 1000;

struct JpegState {
    jpeg_error_mgr errors;  // first: libjpeg hands its handlers a pointer to it
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    char message[JMSG_LENGTH_MAX] = "";
    jpeg_decompress_struct decoder;
    RgbaPicture picture;
};

[[noreturn]] void OnJpegError(j_common_ptr decoder) {
    auto* state = reinterpret_cast<JpegState*>(decoder->err);
    decoder->err->format_message(decoder, state->message);
    std::longjmp(state->failed, 1);
}

// libjpeg's warnings (damaged coded data it fills in) stay quiet: the file's
// structure was judged before.
void OnJpegMessage(j_common_ptr, int) {}

void OnJpegProgress(j_common_ptr decoder) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(decoder);
    if (decompress->input_scan_number > MaxJpegScans) {
        auto* state = reinterpret_cast<JpegState*>(decoder->err);
        std::snprintf(state->message, sizeof state->message, "more than %d scans", MaxJpegScans);
        std::longjmp(state->failed, 1);
    }
}

Outcome<RgbaPicture> DecodeJpeg(const std::vector<uint8_t>& file, int largestReduction) {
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
    jpeg_mem_src(&decoder, file.data(), file.size());
    jpeg_read_header(&decoder, TRUE);
    bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
    decoder.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    decoder.scale_num = 1;
    decoder.scale_denom = 1;
    while (decoder.scale_denom < 8 && int(decoder.scale_denom) * 2 <= largestReduction) decoder.scale_denom *= 2;
    jpeg_start_decompress(&decoder);
    RgbaPicture& picture = state->picture;
    picture.width = static_cast<int>(decoder.output_width);
    picture.height = static_cast<int>(decoder.output_height);
    std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    picture.pixels.reset(static_cast<uint8_t*>(std::malloc(stride * picture.height)));
    if (!picture.pixels) {
        jpeg_destroy_decompress(&decoder);
        return Failure{OutOfMemory};
    }
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = picture.pixels.get() + decoder.output_scanline * stride;
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    if (cmyk) {
        // Adobe's CMYK JPEGs, the ones in use, store the inks inverted.
        uint8_t* pixels = picture.pixels.get();
        for (std::size_t i = 0; i < stride * picture.height; i += 4) {
            unsigned black = pixels[i + 3];
            for (int c = 0; c < 3; ++c) pixels[i + c] = static_cast<uint8_t>((pixels[i + c] * black + 127) / 255);
            pixels[i + 3] = 255;
        }
    }
    return std::move(state->picture);
}

}  // namespace

Outcome<PictureHeader> ReadPictureHeader(const std::vector<uint8_t>& file, long long pixelLimit) {
    auto starts = [&](const char* magic, std::size_t length) {
        return file.size() >= length && std::memcmp(file.data(), magic, length) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return PngHeader(file, pixelLimit);
    if (starts("\xff\xd8\xff", 3)) return JpegHeader(file, pixelLimit);
    if (starts("BM", 2)) return BmpHeader(file, pixelLimit);
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return GifHeader(file, pixelLimit);
    return Failure{"not a picture that mklogo reads (PNG, JPEG, BMP or GIF)"};
}

Outcome<RgbaPicture> DecodePicture(const std::vector<uint8_t>& file, const PictureHeader& header,
                                   int largestReduction) {
    if (header.format == PictureFormat::Jpeg) return DecodeJpeg(file, largestReduction);
    // libpng takes at most 1,000,000 rows and columns; a PNG longer than
    // that in one direction (and within the pixel limit) goes to stb_image.
    if (header.format == PictureFormat::Png && header.width <= PNG_USER_WIDTH_MAX &&
        header.height <= PNG_USER_HEIGHT_MAX)
        return DecodePng(file, header);
    return DecodeWithStb(file, header);
}

}  // namespace mklogo
