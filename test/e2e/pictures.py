"""Small pictures for the tests, written and read without libraries: PNG
(8-bit RGB or RGBA, no interlace) and BMP."""

import struct
import zlib


def png_chunk(kind, data, length=None):
    return (struct.pack(">I", len(data) if length is None else length) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data)))


def png_bytes(width, height, pixel=None, alpha=False, idat=None, colour_type=None):
    """`pixel(x, y)` gives (r, g, b), or (r, g, b, a) with `alpha`; `idat`
    replaces the compressed pixels, `colour_type` the header's."""
    if idat is None:
        rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
        idat = png_chunk(b"IDAT", zlib.compress(rows))
    if colour_type is None:
        colour_type = 6 if alpha else 2
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + idat + png_chunk(b"IEND", b"")


def write_png(path, width, height, pixel, alpha=False):
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, pixel, alpha))


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def bmp_bytes(width, height, bits=8, compression=0, important=0, colours=256, pixels=None):
    """A BMP file's bytes with the given header fields."""
    palette = b"".join(bytes((i, i, i, 0)) for i in range(colours)) if bits <= 8 else b""
    row = (width * bits // 8 + 3) // 4 * 4
    if pixels is None:
        pixels = bytes(row * height)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 0, 0,
                       colours if bits <= 8 else 0, important)
    return header + info + palette + pixels
