"""What both end-to-end suites make their files from."""

COPY_SIZE = 129080  # what VLOGO copies of a logo


def pattern(size, seed):
    """`size` bytes that differ from logo to logo and from block to block."""
    return bytes((seed + i * 7 + i // 251) & 0xFF for i in range(size))
