"""The BMP cases: small BMPs of every layout mklogo reads or refuses, each
with what it means (its pixels as RGBA over black, top row first, or the
words of its refusal), worked out here from the format's layout without
mklogo's reader. The unit tests check mklogo's decoding pixel by pixel
against them; the fuzz target takes them as seeds; the end-to-end tests
make logos of them in the release and the sanitized build and under
valgrind.

    bmp_cases.py FOLDER   (writes FOLDER/NAME.bmp and FOLDER/meaning/NAME)"""

import os
import struct
import sys

HEADER_SIZES = {"core": 12, "os2-short": 16, "info": 40, "v2": 52, "v3": 56, "os2": 64, "v4": 108, "v5": 124}


def _mask_bits(mask):
    if mask == 0:
        return 0, 0
    shift = (mask & -mask).bit_length() - 1
    return shift, (mask >> shift).bit_length()


def _scaled(value, mask):
    shift, width = _mask_bits(mask)
    largest = (1 << width) - 1
    return (((value & mask) >> shift) * 255 + largest // 2) // largest


def bmp(kind="info", width=7, height=5, bits=24, value=None, palette=(), clr_used=None, masks=None, compression=None,
        top_down=False, gap=0, offset=None, cut=0):
    """A BMP and its meaning. `value(x, y)` gives each pixel's index or
    stored value (24-bit: an (r, g, b)); `palette` the colours written;
    `masks` the red, green, blue (and alpha) bit fields, in the header or
    after it as its kind has them; `gap` bytes between the palette and the
    pixels, or `offset` the pixel offset outright; `cut` bytes cut off the
    end."""
    size = HEADER_SIZES[kind]
    if compression is None:
        compression = 0 if masks is None else (6 if len(masks) == 4 and size < 56 else 3)
    if value is None:
        value = lambda x, y: (x * 7 + y * 13) % (1 << min(bits, 8)) if bits <= 8 else (x * 40 % 256, y * 50 % 256, (x + y) * 20 % 256)
    if clr_used is None:
        clr_used = len(palette) if bits > 8 or len(palette) != 1 << bits else 0
    if kind == "core":
        info = struct.pack("<IHHHH", size, width, height, 1, bits)
    elif kind == "os2-short":
        info = struct.pack("<IiiHH", size, width, -height if top_down else height, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", size, width, -height if top_down else height, 1, bits, compression, 0,
                           2835, 2835, clr_used, 0)
    after = b""
    if masks is not None:
        packed = b"".join(struct.pack("<I", m) for m in masks)
        if size >= 52 and kind != "os2":
            info += packed[:4 * (3 if size == 52 else 4)]
        else:
            after = packed
    info = info.ljust(size, b"\0")
    entry = 3 if kind == "core" else 4
    table = b"".join(bytes((b, g, r)) + (b"" if entry == 3 else b"\0") for r, g, b in palette)
    row_bytes = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(height):
        row = bytearray()
        if bits < 8:
            for x0 in range(0, width, 8 // bits):
                byte = 0
                for i in range(8 // bits):
                    v = value(x0 + i, y) if x0 + i < width else 0
                    byte |= v << (8 - bits * (i + 1))
                row.append(byte)
        for x in range(width if bits >= 8 else 0):
            v = value(x, y)
            if bits == 24:
                row += bytes((v[2], v[1], v[0]))
            else:
                row += v.to_bytes(bits // 8, "little")
        rows.append(bytes(row.ljust(row_bytes, b"\0")))
    pixels = b"".join(rows if top_down else rows[::-1])
    palette_at = 14 + size + len(after)
    if offset is None:
        offset = palette_at + len(table) + gap
    body = info + after + table
    body = body.ljust(offset - 14, b"\x5a") if offset - 14 >= len(body) else body
    file_bytes = struct.pack("<2sIHHI", b"BM", 14 + len(body) + len(pixels), 0, 0, offset) + body
    file_bytes = file_bytes[:offset] + pixels + file_bytes[offset + len(pixels):]
    # What it means, from the bytes as they lie (a palette may run into the pixels).
    if bits <= 8:
        entries = clr_used if kind not in ("core", "os2-short") else 0
        if not entries and offset > palette_at:  # implied: 2^bits, or as many as lie before the pixels
            entries = (offset - palette_at) // entry
        entries = min(entries or 1 << bits, 1 << bits)
        colours = [tuple(file_bytes[palette_at + entry * i + c] for c in (2, 1, 0)) for i in range(entries)]
    if masks is None:
        masks = {16: (0x7C00, 0x3E0, 0x1F), 32: (0xFF0000, 0xFF00, 0xFF)}.get(bits, ())
    alpha = masks[3] if len(masks) == 4 and (compression == 6 or size >= 56) else 0
    meaning = bytearray()
    for y in range(height):
        for x in range(width):
            v = value(x, y)
            if bits <= 8:
                rgb = colours[v] if v < len(colours) else (0, 0, 0)  # past the palette: black
            elif bits == 24:
                rgb = v
            else:
                rgb = tuple(_scaled(v, m) if m else 0 for m in masks[:3])
            a = _scaled(v, alpha) if alpha else 255
            meaning += bytes((c * a + 127) // 255 for c in rgb) + b"\xff"
    if cut:
        file_bytes = file_bytes[:-cut]
    return file_bytes, (width, height, bytes(meaning))


def refused(file_bytes, words):
    return file_bytes[0] if isinstance(file_bytes, tuple) else file_bytes, words


def greys(count):
    return [(i * 255 // max(1, count - 1), (i * 37) % 256, 255 - i * 255 // max(1, count - 1)) for i in range(count)]


def cases():
    """(name, bytes, meaning): meaning (width, height, RGBA) or the words
    a refusal says."""
    out = []

    def add(name, made):
        out.append((name,) + tuple(made))

    rgb16 = lambda x, y: (x * 4657 + y * 1031) & 0xFFFF
    rgb32 = lambda x, y: (x * 0x9E3779B1 + y * 0x85EBCA77) & 0xFFFFFFFF
    # Each header kind, 24 bits, both row orders where the kind has a sign.
    for kind in HEADER_SIZES:
        add("24-%s" % kind, bmp(kind))
        if kind != "core":
            add("24-%s-top-down" % kind, bmp(kind, top_down=True))
    # Palettes of every size, short ones, and indices past them (black).
    for bits in (1, 4, 8):
        add("%d-full-palette" % bits, bmp(bits=bits, palette=greys(1 << bits)))
        add("%d-full-palette-core" % bits, bmp("core", bits=bits, palette=greys(1 << bits)))
        add("%d-odd-width" % bits, bmp(width=13, height=3, bits=bits, palette=greys(1 << bits), top_down=True))
    for count in (2, 3, 16, 100, 255):
        add("8-palette-of-%d" % count, bmp(bits=8, palette=greys(count)))
    add("8-index-past-the-palette", bmp(bits=8, width=16, height=16, palette=greys(10), value=lambda x, y: x * 16 + y))
    add("4-index-past-the-palette", bmp(bits=4, palette=greys(3), value=lambda x, y: (x + y) % 16))
    add("1-palette-of-1", bmp(bits=1, palette=greys(1), value=lambda x, y: (x + y) % 2))
    add("8-palette-of-300", bmp(bits=8, palette=greys(300)))
    add("4-palette-of-20", bmp(bits=4, palette=greys(20)))
    add("8-core-palette-of-7", bmp("core", bits=8, palette=greys(7)))
    add("8-implied-palette-of-12", bmp(bits=8, palette=greys(12), clr_used=0))
    # Pixel offsets: gaps, and a palette that runs into the pixels.
    for gap in (1, 3, 17, 1000):
        add("8-gap-of-%d" % gap, bmp(bits=8, palette=greys(16), gap=gap))
    add("24-gap-of-2", bmp(gap=2))
    add("8-palette-into-the-pixels", bmp(bits=8, palette=greys(256), offset=14 + 40 + 4 * 20))
    # 24 bits with a palette it does not use.
    add("24-with-a-palette", bmp(palette=greys(16)))
    add("24-with-a-palette-of-300", bmp(palette=greys(300), gap=5))
    # 16 and 32 bits: the standard layouts and bit fields of other widths.
    add("16-555", bmp(bits=16, value=rgb16))
    add("16-565", bmp(bits=16, value=rgb16, masks=(0xF800, 0x7E0, 0x1F)))
    add("16-555-fields", bmp(bits=16, value=rgb16, masks=(0x7C00, 0x3E0, 0x1F)))
    add("16-231", bmp(bits=16, value=rgb16, masks=(0x30, 0xE, 0x1)))
    add("16-565-v3", bmp("v3", bits=16, value=rgb16, masks=(0xF800, 0x7E0, 0x1F, 0)))
    add("16-4444-alpha-v5", bmp("v5", bits=16, value=rgb16, masks=(0xF00, 0xF0, 0xF, 0xF000)))
    add("16-565-v2", bmp("v2", bits=16, value=rgb16, masks=(0xF800, 0x7E0, 0x1F)))
    add("32-888", bmp(bits=32, value=rgb32))
    add("32-888-v5-no-fields", bmp("v5", bits=32, value=rgb32))
    add("32-bgr-fields", bmp(bits=32, value=rgb32, masks=(0xFF, 0xFF00, 0xFF0000)))
    add("32-11-11-10", bmp(bits=32, value=rgb32, masks=(0xFFE00000, 0x1FFC00, 0x3FF)))
    add("32-7-1-8-7-alpha-v5", bmp("v5", bits=32, value=rgb32, masks=(0xFE000000, 0x1000000, 0xFF0000, 0xFE00)))
    add("32-argb-v4", bmp("v4", bits=32, value=rgb32, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)))
    add("32-alpha-fields", bmp(bits=32, value=rgb32, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)))
    add("32-top-down-fields", bmp(bits=32, value=rgb32, masks=(0xFF00, 0xFF0000, 0xFF000000), top_down=True))
    # Refused in words.
    plain = bmp(bits=8, palette=greys(16))
    for number, name in ((1, "RLE8"), (2, "RLE4"), (4, "JPEG"), (5, "PNG"), (11, "CMYK"), (12, "CMYK RLE8")):
        add("refused-%s" % name.replace(" ", "-"),
            refused(bmp(bits=8, palette=greys(16), compression=number),
                    "compressed as %s (compression %d), which mklogo does not decode" % (name, number)))
    add("refused-huffman", refused(bmp("os2", bits=1, palette=greys(2), compression=3), "compressed as Huffman 1D"))
    add("refused-rle24", refused(bmp("os2", bits=24, compression=4), "compressed as RLE24"))
    add("refused-compression-99", refused(bmp(compression=99), "a BMP of compression 99, which no version of BMP has"))
    add("refused-2-bits", refused(bmp(bits=2, palette=greys(4)), "a BMP of 2 bits per pixel"))
    add("refused-fields-on-24", refused(bmp(compression=3, masks=(0xFF0000, 0xFF00, 0xFF)), "bit fields in a BMP of 24"))
    add("refused-broken-mask", refused(bmp(bits=16, value=rgb16, masks=(0xF0F0, 0x0F00, 0xF)),
                                       "a red bit field whose bits do not run unbroken"))
    add("refused-header-of-20", refused(bmp().__getitem__(0)[:14] + struct.pack("<I", 20) + bytes(40), "a BMP header of 20"))
    add("refused-truncated-pixels", refused(bmp(bits=8, palette=greys(16), cut=1), "truncated"))
    add("refused-truncated-palette", refused(plain[0][:14 + 40 + 30], "truncated"))
    add("refused-truncated-header", refused(plain[0][:30], "truncated"))
    add("refused-offset-past-the-end", refused(bmp()[0][:10] + struct.pack("<I", 5000) + bmp()[0][14:], "truncated"))
    return out


def write(folder):
    os.makedirs(os.path.join(folder, "meaning"), exist_ok=True)
    for name, data, meaning in cases():
        with open(os.path.join(folder, name + ".bmp"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "meaning", name), "wb") as f:
            if isinstance(meaning, str):
                f.write(b"refused " + meaning.encode() + b"\n")
            else:
                width, height, rgba = meaning
                f.write(b"pixels %d %d\n" % (width, height) + rgba)


if __name__ == "__main__":
    write(sys.argv[1])
