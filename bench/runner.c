#define _GNU_SOURCE
/* Times two commands against each other: runs them alternately (A B A B
   ...), each child with a pseudo-terminal as its controlling terminal, and
   prints per run: which, wall nanoseconds, peak resident KiB.

     runner PAIRS CMD_A... -- CMD_B...

   Static and small on purpose: a child's peak resident size starts from
   the memory of the process that spawned it. */
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern char** environ;


static long long Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* One run of argv with the terminal as its standard streams. */
static void RunOnce(char** argv, const char* terminal, long long* wall, long* maxrss) {
    /* Opened after setsid, the terminal becomes the child's controlling one. */
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, terminal, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    long long start = Now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) {
        perror(argv[0]);
        exit(1);
    }
    int status;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    *wall = Now() - start;
    *maxrss = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

static void Drain(int master) {
    char buffer[65536];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
}


int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: runner PAIRS CMD_A... -- CMD_B...\n");
        return 2;
    }
    int pairs = atoi(argv[1]);
    char** a = argv + 2;
    int i = 2;
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    if (i >= argc) return 2;
    argv[i] = NULL;
    char** b = argv + i + 1;

    int master, slave;
    struct winsize size = {0};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, NULL, NULL, &size) != 0) {
        perror("openpty");
        return 1;
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    for (int run = 0; run < 2 * pairs + 2; ++run) {
        int first = run % 2 == 0;
        long long wall;
        long maxrss;
        RunOnce(first ? a : b, ptsname(master), &wall, &maxrss);
        Drain(master);
        if (run >= 2) printf("%c %lld %ld\n", first ? 'A' : 'B', wall, maxrss);  /* the first pair warms up */
    }
    return 0;
}
