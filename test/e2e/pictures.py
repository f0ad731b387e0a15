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


# Pictures whose cost a hostile file could make follow the file rather than
# the picture, each beside its plain twin (the same picture without the
# excess). Made quickly however large they inflate: a zlib stream of
# repeated runs compresses each run once and repeats its bytes.

def _adler32_combine(first, second, second_length):
    base = 65521
    rest = second_length % base
    low = first & 0xFFFF
    high = (rest * low) % base
    low += (second & 0xFFFF) + base - 1
    high += ((first >> 16) & 0xFFFF) + ((second >> 16) & 0xFFFF) + base - rest
    low %= base
    high %= base
    return low | (high << 16)


def zlib_of_runs(runs):
    """A zlib stream holding each (bytes, times) of `runs` in order."""
    out, adler = [b"\x78\x01"], 1
    for data, times in runs:
        if not data or not times:
            continue
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush(zlib.Z_FULL_FLUSH)  # byte-aligned, nothing shared
        checksum = zlib.adler32(data)
        out.append(packed * times)
        for _ in range(times):
            adler = _adler32_combine(adler, checksum, len(data))
    out.append(zlib.compressobj(6, zlib.DEFLATED, -15).flush(zlib.Z_FINISH))  # an empty last block
    out.append(struct.pack(">I", adler))
    return b"".join(out)


def _png_of_runs(width, height, runs, before_pixels=b""):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + before_pixels
            + png_chunk(b"IDAT", zlib_of_runs(runs)) + png_chunk(b"IEND", b""))


def gradient_png(width, height, surplus=0, text=0):
    """An RGB PNG whose rows are each the same left-to-right gradient;
    `surplus` zero bytes after the rows in its compressed data, a tEXt
    chunk of `text` bytes before them."""
    row = b"\0" + bytes(c for x in range(width) for c in (x * 255 // max(1, width - 1), 128, 64))
    runs = [(row, height)]
    if surplus:
        runs.append((bytes(1 << 20), surplus >> 20))
    before = png_chunk(b"tEXt", b"Comment\0" + b"x" * (text - 8)) if text else b""
    return _png_of_runs(width, height, runs, before)


def thin_png(height, surplus=0):
    """A 1-pixel-wide RGB PNG of `height` rows (grey levels 0 to 255 over
    and over), `surplus` zero bytes after them."""
    ramp = b"".join(b"\0" + bytes((y, y, y)) for y in range(256))
    runs = [(ramp * 256, height // 65536), (ramp, height % 65536 // 256), (ramp[:4 * (height % 256)], 1)]
    if surplus:
        runs.append((bytes(1 << 20), surplus >> 20))
    return _png_of_runs(1, height, runs)


class _Bits:
    """Entropy-coded bytes: bits most significant first, 0xFF stuffed."""

    def __init__(self):
        self.out, self.value, self.count = bytearray(), 0, 0

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.value = self.value << 1 | (value >> i) & 1
            self.count += 1
            if self.count == 8:
                self.out.append(self.value)
                if self.value == 0xFF:
                    self.out.append(0)
                self.value = self.count = 0

    def bytes(self):
        if self.count:
            self.put(0xFF >> self.count, 8 - self.count)  # padded with ones
        return bytes(self.out)


def _segment(marker, body):
    return bytes((0xFF, marker)) + struct.pack(">H", len(body) + 2) + body


def progressive_jpeg(width, height, scans=2):
    """A grey progressive JPEG, mid-grey all over: its DC scan, then an AC
    scan (every block's coefficients zero, in runs of ends-of-block),
    `scans` - 1 times over."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    dc = _Bits()
    for _ in range(blocks):
        dc.put(0, 1)  # difference 0: the one code of DC table 0
    ac = _Bits()
    left = blocks
    while left:
        run = min(left, 32767)
        bits = run.bit_length() - 1
        ac.put(bits, 4)  # symbol 0xR0 (an end-of-block run of 2^R and more) coded as R in 4 bits
        ac.put(run - (1 << bits), bits)
        left -= run
    sof = struct.pack(">BHHB", 8, height, width, 1) + bytes((1, 0x11, 0))
    dc_table = bytes((0x00,)) + bytes((1,) + (0,) * 15) + bytes((0,))
    ac_table = bytes((0x10,)) + bytes((0, 0, 0, 15) + (0,) * 12) + bytes(r << 4 for r in range(15))
    dc_scan = _segment(0xDA, bytes((1, 1, 0x00, 0, 0, 0))) + dc.bytes()
    ac_scan = _segment(0xDA, bytes((1, 1, 0x00, 1, 63, 0))) + ac.bytes()
    return (b"\xff\xd8" + _segment(0xDB, bytes(1) + bytes([1] * 64)) + _segment(0xC2, sof)
            + _segment(0xC4, dc_table) + _segment(0xC4, ac_table) + dc_scan + ac_scan * (scans - 1) + b"\xff\xd9")


# The cases: (name, hostile picture, plain twin), each a function
# so that only the one in use is held.
HOSTILE_PAIRS = (
    ("1 x 2,000,000 PNG inflating to 1 GiB", lambda: thin_png(2_000_000, surplus=1 << 30),
     lambda: thin_png(2_000_000)),
    ("6000 x 6000 PNG with 1 GiB of surplus data", lambda: gradient_png(6000, 6000, surplus=1 << 30),
     lambda: gradient_png(6000, 6000)),
    ("progressive JPEG of 5,000 scans", lambda: progressive_jpeg(4000, 3000, scans=5000),
     lambda: progressive_jpeg(4000, 3000)),
    ("100 x 100 PNG behind a 200 MB text chunk", lambda: gradient_png(100, 100, text=200_000_000),
     lambda: gradient_png(100, 100)),
)


# Large pictures made quickly, for the bounds on mklogo's memory: each a
# pattern whose coded form repeats.

def baseline_jpeg(width, height):
    """A grey baseline JPEG, mid-grey all over: every block a DC difference
    of 0 and an end of block, each a one-bit code."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    coded = bytes((blocks * 2 + 7) // 8)  # two zero bits a block
    sof = struct.pack(">BHHB", 8, height, width, 1) + bytes((1, 0x11, 0))
    dc_table = bytes((0x00,)) + bytes((1,) + (0,) * 15) + bytes((0,))
    ac_table = bytes((0x10,)) + bytes((1,) + (0,) * 15) + bytes((0,))  # symbol 0x00: end of block
    scan = _segment(0xDA, bytes((1, 1, 0x00, 0, 63, 0)))
    # A last byte of ones pads the final block's bits.
    return (b"\xff\xd8" + _segment(0xDB, bytes(1) + bytes([1] * 64)) + _segment(0xC0, sof)
            + _segment(0xC4, dc_table) + _segment(0xC4, ac_table) + scan + coded + b"\xff\xd9")


def palette_bmp(width, height):
    """An 8-bit BMP whose rows are each the same ramp through a palette of
    grey levels."""
    row = bytes(x & 0xFF for x in range(width)) + bytes(-width % 4)
    return bmp_bytes(width, height, pixels=row * height)


def gif_bytes(width, height, interlaced=False):
    """A GIF of one frame in two colours, colour 1 all over: 3-bit codes, a
    clear code before each pair of pixels keeps them that wide, so eight
    pairs fill nine bytes that repeat."""
    pairs = (width * height + 1) // 2
    unit = 0
    for i in range(8):  # clear, 1, 1: 9 bits each
        unit |= (4 | 1 << 3 | 1 << 6) << (9 * i)
    data = unit.to_bytes(9, "little") * (pairs // 8)
    tail, bits, count = bytearray(), 0, 0
    for code in [4, 1, 1] * (pairs % 8) + [5]:
        bits |= code << count
        count += 3
        while count >= 8:
            tail.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    data += bytes(tail) + (bytes((bits,)) if count else b"")
    blocks = b"".join(bytes((len(data[at:at + 255]),)) + data[at:at + 255] for at in range(0, len(data), 255))
    screen = b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + bytes((0, 0, 0, 250, 200, 40))
    frame = b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0x40 if interlaced else 0) + b"\x02"
    return screen + frame + blocks + b"\x00\x3b"


def interlaced_png(width, height, colour=(30, 160, 90)):
    """An RGB PNG of one colour, interlaced (Adam7)."""
    rows = []
    for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                           (0, 1, 1, 2)):
        across, down = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
        if across > 0 and down > 0:
            rows.append((b"\0" + bytes(colour) * across) * down)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(b"".join(rows), 1))
            + png_chunk(b"IEND", b""))
