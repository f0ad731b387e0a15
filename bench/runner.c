#define _GNU_SOURCE
/* Runs commands for the benchmark, each child in a session of its own with
   a pseudo-terminal as its controlling terminal and standard streams.

     runner time PAIRS CMD_A... -- CMD_B...
       runs A and B alternately (A B A B ...), each run timed by itself from
       fork to the end of wait on the monotonic clock, and prints per run:
       which, wall nanoseconds. The first pair warms up and is not printed.
     runner memory RUNS CMD...
       runs CMD under ptrace and prints per run its peak resident size in
       KiB, read from /proc/PID/status (VmHWM) when it stops at its exit,
       before the kernel frees its memory. */
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int master = -1;

static long long Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* In the child: a new session whose controlling terminal is the pty. */
static void StartChild(char** argv, int traced) {
    setsid();
    int terminal = open(ptsname(master), O_RDWR);
    if (terminal < 0) _exit(126);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    if (terminal > 2) close(terminal);
    if (traced && ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
}

static void CheckStatus(char** argv, int status) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
        exit(1);
    }
}

static void Drain(void) {
    char buffer[65536];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
}

static long long TimedRun(char** argv) {
    long long start = Now();
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) StartChild(argv, 0);
    int status;
    waitpid(pid, &status, 0);
    long long wall = Now() - start;
    CheckStatus(argv, status);
    Drain();
    return wall;
}

static long PeakKiB(pid_t pid) {
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    long kib = -1;
    if (status == NULL) return -1;
    while (fgets(line, sizeof line, status) != NULL)
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    fclose(status);
    return kib;
}

static long MeasuredRun(char** argv) {
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) StartChild(argv, 1);
    int status;
    long kib = -1;
    waitpid(pid, &status, 0); /* stopped after its exec */
    if (!WIFSTOPPED(status)) CheckStatus(argv, status);
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    for (;;) {
        waitpid(pid, &status, 0);
        if (!WIFSTOPPED(status)) break;
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            kib = PeakKiB(pid);
        else
            signal = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, NULL, (void*)(long)signal);
        Drain();
    }
    CheckStatus(argv, status);
    Drain();
    return kib;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: runner time PAIRS CMD_A... -- CMD_B... | runner memory RUNS CMD...\n");
        return 2;
    }
    int slave;
    struct winsize size = {0};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, NULL, NULL, &size) != 0) {
        perror("openpty");
        return 1;
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    int count = atoi(argv[2]);
    if (strcmp(argv[1], "memory") == 0) {
        for (int run = 0; run < count; ++run) printf("%ld\n", MeasuredRun(argv + 3));
        return 0;
    }
    if (strcmp(argv[1], "time") != 0) return 2;
    char** a = argv + 3;
    int i = 3;
    while (i < argc && strcmp(argv[i], "--") != 0) ++i;
    if (i >= argc) return 2;
    argv[i] = NULL;
    char** b = argv + i + 1;
    for (int run = 0; run < 2 * count + 2; ++run) {
        int first = run % 2 == 0;
        long long wall = TimedRun(first ? a : b);
        if (run >= 2) printf("%c %lld\n", first ? 'A' : 'B', wall);
    }
    return 0;
}
