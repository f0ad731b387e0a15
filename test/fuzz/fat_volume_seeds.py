#!/usr/bin/env python3
"""Draws the seeds of the fat_volume fuzz target into a folder: small FAT12
volumes of our own making (a root with a long name, a folder across two
clusters, a file across a gap, a name with a line break, a looping chain,
the record of clusters an interrupted run left in use).

    fat_volume_seeds.py FOLDER"""

import os
import sys
import zlib

SECTOR = 512
FAT, ROOT, DATA = 1 * SECTOR, 3 * SECTOR, 4 * SECTOR


def boot_sector():
    sector = bytearray(SECTOR)
    sector[0] = 0xEB
    sector[11:13] = SECTOR.to_bytes(2, "little")
    sector[13] = 1           # a sector a cluster
    sector[14:16] = (1).to_bytes(2, "little")
    sector[16] = 2           # FATs
    sector[17:19] = (16).to_bytes(2, "little")
    sector[19:21] = (100).to_bytes(2, "little")
    sector[22:24] = (1).to_bytes(2, "little")
    sector[54:59] = b"FAT12"
    sector[510:512] = b"\x55\xaa"
    return sector


def link(volume, n, value):
    at = FAT + n + n // 2
    pair = int.from_bytes(volume[at:at + 2], "little")
    pair = (pair & 0x000F) | value << 4 if n % 2 else (pair & 0xF000) | value
    volume[at:at + 2] = pair.to_bytes(2, "little")


def short(eleven, attributes, cluster, size):
    return eleven + bytes([attributes]) + bytes(14) + cluster.to_bytes(2, "little") + size.to_bytes(4, "little")


def long_name(name, eleven):
    total = 0
    for c in eleven:
        total = (((total & 1) << 7) + (total >> 1) + c) & 0xFF
    chars = [ord(c) for c in name] + [0] + [0xFFFF] * 12
    units = b"".join(c.to_bytes(2, "little") for c in chars[:13])
    return bytes([0x41]) + units[:10] + bytes([0x0F, 0, total]) + units[10:22] + bytes(2) + units[22:26]


def volume(root, clusters=(), links=()):
    image = bytearray(100 * SECTOR)
    image[:SECTOR] = boot_sector()
    link(image, 0, 0xFF8)
    link(image, 1, 0xFFF)
    image[ROOT:ROOT + len(root)] = root
    for n, data in clusters:
        image[DATA + (n - 2) * SECTOR:DATA + (n - 2) * SECTOR + len(data)] = data
    for n, value in links:
        link(image, n, value)
    return bytes(image)


def record(extents):
    """A root sector holding the record of an interrupted run: 16 deleted
    slots whose bytes but the first and the attribute carry "VLOGOLST", the
    extent count, the mask of slots that were 00, a CRC-32 of what follows
    the magic but itself, and the extents."""
    body = b"".join(first.to_bytes(4, "little") + count.to_bytes(4, "little") for first, count in extents)
    counted = len(extents).to_bytes(2, "little") + (0xFFFF).to_bytes(2, "little")
    body += bytes(16 * 30 - 16 - len(body))
    payload = b"VLOGOLST" + counted + zlib.crc32(counted + body).to_bytes(4, "little") + body
    return b"".join(b"\xe5" + payload[i * 30:i * 30 + 10] + b"\x00" + payload[i * 30 + 10:i * 30 + 30] for i in range(16))


SEEDS = {
    "root": volume(short(b"WIN98      ", 0x08, 0, 0) + short(b"AUTOEXECBAT", 0x27, 2, 20) +
                   long_name("Start Menu", b"STARTM~1   ") + short(b"STARTM~1   ", 0x10, 3, 0),
                   clusters=[(2, b"@ECHO OFF\r\nWIN\r\n\x1a\r\n")], links=[(2, 0xFFF), (3, 0xFFF)]),
    "folder": volume(short(b"SUB        ", 0x10, 2, 0),
                     clusters=[(2, b"".join(short(b"FILE%02d  TXT" % i, 0x20, 0, 0) for i in range(16))),
                               (5, short(b"LAST    SYS", 0x20, 7, 700)), (7, b"a" * 512), (9, b"b" * 188)],
                     links=[(2, 5), (5, 0xFFF), (7, 9), (9, 0xFFF)]),
    "line break": volume(short(b"\x0a\x0dC     TXT", 0x20, 0, 0) +
                         long_name("X\n::/VLOGO/", b"X~1        ") + short(b"X~1        ", 0x20, 0, 0)),
    "loop": volume(short(b"LOOP    SYS", 0x20, 2, 4096), links=[(2, 3), (3, 2)]),
    "record": volume(record([(2, 2), (9, 1)]), links=[(2, 3), (3, 0xFFF), (9, 0xFFF), (10, 0xFFF)]),
}

if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
