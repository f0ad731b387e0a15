#!/usr/bin/env python3
"""Draws the seeds of the partitions fuzz target into a folder: small disks
of our own making, one of each shape C: is found on (a primary FAT
partition, logical drives along an EBR chain, a bare volume, a GPT disk, a
chain that loops back on itself).

    partitions_seeds.py FOLDER"""

import os
import sys

SECTOR = 512


def boot_sector():
    """Just enough of a FAT boot sector to be taken for one."""
    sector = bytearray(SECTOR)
    sector[0] = 0xEB
    sector[11:13] = SECTOR.to_bytes(2, "little")
    sector[13] = 4
    sector[54:57] = b"FAT"
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def entry(kind, start, size, active=False):
    return bytes([0x80 if active else 0, 0, 0, 0, kind, 0, 0, 0]) + start.to_bytes(4, "little") + size.to_bytes(4, "little")


def table(*entries):
    """An MBR or EBR holding these partition entries."""
    sector = bytearray(SECTOR)
    for i, e in enumerate(entries):
        sector[446 + 16 * i:462 + 16 * i] = e
    sector[510:512] = b"\x55\xaa"
    return bytes(sector)


def disk(sectors, size):
    image = bytearray(size * SECTOR)
    for number, data in sectors.items():
        image[number * SECTOR:(number + 1) * SECTOR] = data
    return bytes(image)


SEEDS = {
    "primary": disk({0: table(entry(0x06, 2, 100, active=True)), 2: boot_sector()}, 3),
    # Swap first, then an extended partition at 2: a FAT16 logical drive,
    # the next EBR at 4 and a FAT32 one behind it.
    "logical": disk({0: table(entry(0x82, 1, 1), entry(0x05, 2, 14)), 2: table(entry(0x06, 1, 1, active=True), entry(0x05, 2, 2)),
                     3: boot_sector(), 4: table(entry(0x0B, 1, 1)), 5: boot_sector()}, 16),
    "bare": boot_sector(),
    "gpt": table(entry(0xEE, 1, 100)),
    # The second EBR names itself as the next one.
    "loop": disk({0: table(entry(0x05, 1, 5)), 1: table(entry(0x06, 1, 1), entry(0x05, 2, 2)), 2: boot_sector(),
                  3: table(entry(0x06, 1, 1), entry(0x05, 2, 2)), 4: boot_sector()}, 6),
}

if __name__ == "__main__":
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
