// BMP pictures decoded row by row from the file's published layout: the
// file header, then an OS/2 1.x core header (12 bytes, palette entries of
// three bytes) or an info header of any later size (16 to 124 bytes,
// entries of four), bit fields in the header or after a 40-byte one, the
// palette after them, and the pixels where the file header puts them.
#include "mklogo/bmp_picture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace mklogo::bmp_picture {

using tools::Failure;
using tools::Outcome;

namespace {

const char Truncated[] = "truncated: the picture ends before its data does";

Failure Damaged(const std::string& what) { return Failure{"cannot decode the picture: " + what}; }

// What each compression number means, for the line that refuses it; null
// for those decoded (none, bit fields). An OS/2 2.x header gives 3 and 4
// other meanings.
const char* CompressionName(uint32_t compression, bool os2) {
    switch (compression) {
    case 0: return nullptr;
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return os2 ? "Huffman 1D" : nullptr;
    case 4: return os2 ? "RLE24" : "JPEG";
    case 5: return "PNG";
    case 6: return nullptr;  // bit fields with alpha
    case 11: return "CMYK";
    case 12: return "CMYK RLE8";
    case 13: return "CMYK RLE4";
    default: return "";
    }
}

// The lowest bit a mask takes and how many it takes; false when its bits
// do not run unbroken.
bool MaskBits(uint32_t mask, int& shift, int& width) {
    shift = width = 0;
    if (mask == 0) return true;
    while (!(mask >> shift & 1)) ++shift;
    while (shift + width < 32 && (mask >> (shift + width) & 1)) ++width;
    return (static_cast<uint64_t>(mask) >> (shift + width)) == 0;
}

}  // namespace

Outcome<Layout> ReadLayout(const uint8_t* start, std::size_t have, long long fileSize, long long pixelLimit) {
    if (have < 18) return Failure{Truncated};
    uint32_t headerSize = tools::Little32(&start[14]);
    switch (headerSize) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
        break;
    default:
        return Damaged("a BMP header of " + std::to_string(headerSize) + " bytes, which no version of BMP has");
    }
    if (have < 14 + headerSize) return Failure{Truncated};
    const uint8_t* info = start + 14;
    Layout layout{};
    long long width, height;
    uint32_t compression = 0;
    if (headerSize == 12) {
        width = tools::Little16(&info[4]);
        height = tools::Little16(&info[6]);
        layout.bits = tools::Little16(&info[10]);
        layout.entryBytes = 3;
    } else {
        width = static_cast<int32_t>(tools::Little32(&info[4]));
        height = static_cast<int32_t>(tools::Little32(&info[8]));
        layout.bits = tools::Little16(&info[14]);
        if (headerSize >= 20) compression = tools::Little32(&info[16]);
        layout.entryBytes = 4;
    }
    layout.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (width <= 0 || height <= 0)
        return Failure{std::to_string(width) + "x" + std::to_string(height) + " pixels by its header: no picture to show"};
    if (width > pixelLimit || height > pixelLimit || width * height > pixelLimit)
        return Failure{std::to_string(width) + "x" + std::to_string(height) + " pixels, more than the " +
                       tools::Grouped(pixelLimit) + " that mklogo takes"};
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    if (const char* name = CompressionName(compression, headerSize == 64 || headerSize == 16); name != nullptr)
        return Failure{*name ? "a BMP whose pixels are compressed as " + std::string(name) + " (compression " +
                                   std::to_string(compression) + "), which mklogo does not decode"
                             : "a BMP of compression " + std::to_string(compression) + ", which no version of BMP has"};
    int bits = layout.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return Damaged("a BMP of " + std::to_string(bits) + " bits per pixel, which mklogo does not decode");
    bool bitFields = compression == 3 || compression == 6;
    if (bitFields && bits != 16 && bits != 32)
        return Damaged("bit fields in a BMP of " + std::to_string(bits) + " bits per pixel (only 16 and 32 have them)");
    // Bit fields lie in a header of 52 bytes or more, else the three or
    // four masks follow the header.
    std::size_t masksAt = 14 + headerSize, maskCount = compression == 6 ? 4 : 3;
    if (headerSize >= 52) {
        masksAt = 14 + 40;
        maskCount = headerSize >= 56 ? 4 : 3;
    }
    long long afterHeader = 14 + headerSize;
    if (bitFields) {
        if (have < masksAt + 4 * maskCount) return Failure{Truncated};
        for (std::size_t i = 0; i < maskCount; ++i) layout.masks[i] = tools::Little32(&start[masksAt + 4 * i]);
        if (headerSize == 40) afterHeader += 4 * static_cast<long long>(maskCount);
        // An alpha mask counts only where the bit fields name it.
        if (compression == 3 && headerSize < 56) layout.masks[3] = 0;
        const char* names[] = {"red", "green", "blue", "alpha"};
        for (int i = 0; i < 4; ++i) {
            int shift, width;
            if (!MaskBits(layout.masks[i], shift, width))
                return Damaged("a " + std::string(names[i]) + " bit field whose bits do not run unbroken");
            if (bits == 16 && layout.masks[i] > 0xFFFF)
                return Damaged("a " + std::string(names[i]) + " bit field beyond the 16 bits of a pixel");
        }
        if (layout.masks[0] == 0 && layout.masks[1] == 0 && layout.masks[2] == 0)
            return Damaged("bit fields that give no colour");
    } else if (bits == 16) {
        layout.masks[0] = 0x7C00, layout.masks[1] = 0x03E0, layout.masks[2] = 0x001F;
    } else if (bits == 32) {
        layout.masks[0] = 0xFF0000, layout.masks[1] = 0xFF00, layout.masks[2] = 0xFF;
    }
    layout.hasAlpha = layout.masks[3] != 0;
    // The palette follows the header and its masks: as many entries as the
    // header says it uses, of which only the first 2^bits can be named.
    // Where it says nothing (an OS/2 1.x header, or 0), 2^bits, but no more
    // than lie before the pixels when they start sooner. Pictures of more
    // bits may carry one, unused.
    layout.paletteAt = afterHeader;
    layout.pixelsAt = tools::Little32(&start[10]);
    if (bits <= 8) {
        long long used = headerSize >= 36 ? tools::Little32(&info[32]) : 0;
        long long named = 1ll << bits;
        if (used == 0 && layout.pixelsAt > layout.paletteAt)
            used = std::min(named, (layout.pixelsAt - layout.paletteAt) / layout.entryBytes);
        layout.paletteEntries = static_cast<int>(used == 0 ? named : std::min(used, named));
        if (layout.paletteAt + layout.paletteEntries * layout.entryBytes > fileSize) return Failure{Truncated};
    }
    layout.rowBytes = (width * bits + 31) / 32 * 4;
    if (layout.pixelsAt + layout.rowBytes * height > fileSize) return Failure{Truncated};
    return layout;
}

tools::Status DecodeRows(std::FILE* file, const Layout& layout, const std::function<void(const uint8_t*)>& take) {
    // The palette as RGBA; entries past those the file gives stay black.
    uint8_t palette[256][4] = {};
    for (auto& entry : palette) entry[3] = 255;
    if (layout.paletteEntries > 0) {
        std::vector<uint8_t> entries(static_cast<std::size_t>(layout.paletteEntries) * layout.entryBytes);
        if (fseeko(file, static_cast<off_t>(layout.paletteAt), SEEK_SET) != 0 ||
            std::fread(entries.data(), 1, entries.size(), file) != entries.size())
            return Failure{Truncated};
        for (int i = 0; i < layout.paletteEntries; ++i) {
            const uint8_t* entry = &entries[static_cast<std::size_t>(i) * layout.entryBytes];
            palette[i][0] = entry[2], palette[i][1] = entry[1], palette[i][2] = entry[0];
        }
    }
    // Each mask's place and width, and the scale that takes its largest
    // value to 255.
    int shifts[4], widths[4];
    uint64_t largest[4];
    for (int c = 0; c < 4; ++c) {
        MaskBits(layout.masks[c], shifts[c], widths[c]);
        largest[c] = (uint64_t{1} << widths[c]) - 1;
    }
    auto channel = [&](uint32_t pixel, int c) -> uint8_t {
        if (widths[c] == 0) return c == 3 ? 255 : 0;
        uint64_t value = (pixel & layout.masks[c]) >> shifts[c];
        return static_cast<uint8_t>((value * 255 + largest[c] / 2) / largest[c]);
    };
    std::vector<uint8_t> stored(static_cast<std::size_t>(layout.rowBytes));
    std::vector<uint8_t> row(static_cast<std::size_t>(layout.width) * 4);
    for (int y = 0; y < layout.height; ++y) {
        // The file's rows run bottom up unless its height was negative.
        long long index = layout.topDown ? y : layout.height - 1 - y;
        if ((y == 0 || !layout.topDown) &&
            fseeko(file, static_cast<off_t>(layout.pixelsAt + index * layout.rowBytes), SEEK_SET) != 0)
            return Failure{Truncated};
        if (std::fread(stored.data(), 1, stored.size(), file) != stored.size()) return Failure{Truncated};
        uint8_t* out = row.data();
        for (int x = 0; x < layout.width; ++x, out += 4) {
            if (layout.bits <= 8) {
                int perByte = 8 / layout.bits;
                unsigned byte = stored[static_cast<std::size_t>(x / perByte)];
                unsigned entry = byte >> (8 - layout.bits * (x % perByte + 1)) & ((1u << layout.bits) - 1);
                // An index past the palette is black, as Windows draws it.
                std::copy_n(palette[entry], 4, out);
            } else if (layout.bits == 24) {
                const uint8_t* at = &stored[static_cast<std::size_t>(x) * 3];
                out[0] = at[2], out[1] = at[1], out[2] = at[0], out[3] = 255;
            } else {
                const uint8_t* at = &stored[static_cast<std::size_t>(x) * (layout.bits / 8)];
                uint32_t pixel = layout.bits == 16 ? tools::Little16(at) : tools::Little32(at);
                for (int c = 0; c < 4; ++c) out[c] = channel(pixel, c);
            }
        }
        take(row.data());
    }
    return tools::Ok();
}

}  // namespace mklogo::bmp_picture
