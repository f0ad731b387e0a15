/* The floor of a vlogo-setup run on a raw image: a static program that makes
   only the writes the run made, byte for byte at the same offsets, with a
   flush (fsync) where the run flushed, and nothing else: no reading, no
   checks, no planning.

     write_floor IMAGE SCRIPT

   SCRIPT holds records: 'W', an 8-byte offset, a 4-byte length and the
   bytes; or 'F', a flush. Numbers are little-endian. */

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    FILE* script = fopen(argv[2], "rb");
    int image = open(argv[1], O_RDWR);
    if (script == NULL || image < 0) return 1;
    static char bytes[1 << 24];
    for (int kind; (kind = fgetc(script)) != EOF;) {
        if (kind == 'F') {
            if (fsync(image) != 0) return 1;
            continue;
        }
        uint64_t offset = 0;
        uint32_t length = 0;
        if (kind != 'W' || fread(&offset, 8, 1, script) != 1 || fread(&length, 4, 1, script) != 1 ||
            length > sizeof bytes || fread(bytes, 1, length, script) != length)
            return 1;
        if (pwrite(image, bytes, length, (off_t)offset) != (ssize_t)length) return 1;
    }
    return close(image) == 0 ? 0 : 1;
}
