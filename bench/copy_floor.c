/* The floor of the file work: a static program that does only what VLOGO's
   copy does to the disk (four blocks into a scratch file, then a rename over
   the target), without checks, report or clock.

     copy_floor SOURCE SCRATCH TARGET */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char buffer[32768];

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int source = open(argv[1], O_RDONLY);
    int scratch = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (source < 0 || scratch < 0) return 1;
    for (int block = 0; block < 4; ++block)
        if (read(source, buffer, 32270) != 32270 || write(scratch, buffer, 32270) != 32270) return 1;
    if (close(source) != 0 || close(scratch) != 0) return 1;
    return rename(argv[2], argv[3]) != 0;
}
