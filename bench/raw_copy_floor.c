/* The floor of the file work with no C library at all: a static x86-64
   program that makes, through raw system calls, only the file calls that a
   run of vlogo must make (open the logo, look at the target, clear the
   scratch name, make the scratch file, four blocks, close both, carry the
   target's mode over, rename), without checks, report or clock.

     raw_copy_floor SOURCE SCRATCH TARGET */

#define SYS_read 0
#define SYS_write 1
#define SYS_close 3
#define SYS_fchmod 91
#define SYS_rename 82
#define SYS_unlink 87
#define SYS_exit 60
#define SYS_openat 257
#define SYS_newfstatat 262
#define AT_FDCWD -100
#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0100
#define O_EXCL 0200
#define O_NOFOLLOW 0400000
#define AT_SYMLINK_NOFOLLOW 0x100

static long call(long n, long a, long b, long c, long d) {
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall" : "=a"(result) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}

static char buffer[32768];
static char status[256]; /* a struct stat's room */

static int run(char** argv) {
    const char *source = argv[1], *scratch = argv[2], *target = argv[3];
    long in = call(SYS_openat, AT_FDCWD, (long)source, O_RDONLY, 0);
    call(SYS_newfstatat, AT_FDCWD, (long)target, (long)status, 0);
    call(SYS_unlink, (long)scratch, 0, 0, 0);
    long out = call(SYS_openat, AT_FDCWD, (long)scratch, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (in < 0 || out < 0) return 1;
    for (int block = 0; block < 4; ++block)
        if (call(SYS_read, in, (long)buffer, 32270, 0) != 32270 || call(SYS_write, out, (long)buffer, 32270, 0) != 32270)
            return 1;
    call(SYS_close, in, 0, 0, 0);
    call(SYS_newfstatat, AT_FDCWD, (long)target, (long)status, AT_SYMLINK_NOFOLLOW);
    call(SYS_fchmod, out, 0644, 0, 0);
    call(SYS_close, out, 0, 0, 0);
    return call(SYS_rename, (long)scratch, (long)target, 0, 0) != 0;
}

/* The kernel starts the program here: argc at the stack pointer, argv above. */
__attribute__((used)) static void start(long* stack) {
    call(SYS_exit, run((char**)(stack + 1)), 0, 0, 0);
}

__asm__(".globl _start\n_start:\n\tmov %rsp, %rdi\n\tand $-16, %rsp\n\tcall start\n");
