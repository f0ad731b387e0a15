// Starting and ending vlogo-setup's child processes, and the clean-up
// registry an interrupted run walks from its signal handler.
#include "setup/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace setup {

using tools::Failure;
using tools::Outcome;

namespace {

const int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void Pause(long milliseconds) {
    timespec pause{0, milliseconds * 1000000L};
    nanosleep(&pause, nullptr);
}

// Ends `child` with SIGTERM, or SIGKILL when it has not ended within
// `milliseconds`; true when it ended by itself. Safe in a signal handler.
bool EndChild(pid_t child, long milliseconds, int* status) {
    kill(child, SIGTERM);
    // Its end is waited for on a pidfd where the kernel has them; else
    // looked at every millisecond at first: a daemon ends within a few.
    int end = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    for (long waited = 0; waited < milliseconds;) {
        pid_t ended = waitpid(child, status, WNOHANG);
        if (ended == child || (ended < 0 && errno == ECHILD)) {  // ECHILD: already waited for
            if (end >= 0) close(end);
            return true;
        }
        long pause = waited < 50 ? 1 : 10;
        if (end >= 0) {
            pollfd gone{end, POLLIN, 0};
            pause = 100;
            poll(&gone, 1, static_cast<int>(pause));
        } else {
            Pause(pause);
        }
        waited += pause;
    }
    if (end >= 0) close(end);
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

// Empties and removes a folder of files and folders of files, with calls
// that are safe in a signal handler.
void RemoveTree(int at, const char* name, int depth) {
    int folder = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    char entries[4096];
    for (long got; (got = syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;) {
        for (long offset = 0; offset < got;) {
            auto* entry = reinterpret_cast<dirent64*>(entries + offset);
            offset += entry->d_reclen;
            const char* child = entry->d_name;
            if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0) continue;
            if (unlinkat(folder, child, 0) != 0 && depth > 0) RemoveTree(folder, child, depth - 1);
        }
    }
    close(folder);
    unlinkat(at, name, AT_REMOVEDIR);
}

// ---- the registry: plain values, so the signal handler may walk it ----

struct Undo {
    volatile bool used;
    cleanup::Kind kind;
    volatile pid_t child;
    long order;  // undone latest first
    char path[PATH_MAX];
};
constexpr int Slots = 32;
Undo registry[Slots];
char interruptedLine[PATH_MAX + 64];
long added = 0;

constexpr long ToolGraceMilliseconds = 2000;
constexpr long DaemonGraceMilliseconds = 10000;  // the export writes its image's metadata back

void UndoSlot(Undo& undo) {
    int status;
    switch (undo.kind) {
    case cleanup::Kind::Child:
        if (undo.child > 0) EndChild(undo.child, ToolGraceMilliseconds, &status);
        break;
    case cleanup::Kind::Daemon:
        if (undo.child > 0) EndChild(undo.child, DaemonGraceMilliseconds, &status);
        break;
    case cleanup::Kind::File:
        unlink(undo.path);
        break;
    case cleanup::Kind::Tree:
        RemoveTree(AT_FDCWD, undo.path, 40);  // deeper than any folder path on C:
        break;
    }
    undo.used = false;
}

// While a plan is carried out an ending signal is noted and ends only the
// running tools, so that the run takes back what it made; a second one ends
// the run at once.
volatile sig_atomic_t deferring = 0;  // 1: the running tools are ended; 2: they run on
volatile sig_atomic_t deferredSignal = 0;

void EndInterruptedRun(int signal) {
    if (deferring != 0 && deferredSignal == 0) {
        deferredSignal = signal;
        if (deferring == 1)
            for (Undo& undo : registry)
                if (undo.used && undo.kind == cleanup::Kind::Child && undo.child > 0) kill(undo.child, SIGTERM);
        return;
    }
    for (;;) {
        Undo* latest = nullptr;
        for (Undo& undo : registry)
            if (undo.used && (latest == nullptr || undo.order > latest->order)) latest = &undo;
        if (latest == nullptr) break;
        UndoSlot(*latest);
    }
    ssize_t ignored = write(2, interruptedLine, std::strlen(interruptedLine));
    (void)ignored;
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The ending signals held off for a moment, and let through again only if
// they were before.
struct SignalsHeld {
    sigset_t before;
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : EndingSignals) sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &before);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

int FindSlot(pid_t child) {
    for (int slot = 0; slot < Slots; ++slot)
        if (registry[slot].used && registry[slot].child == child &&
            (registry[slot].kind == cleanup::Kind::Child || registry[slot].kind == cleanup::Kind::Daemon))
            return slot;
    return -1;
}

// The descriptors a child is meant to have: those its command names as
// /proc/self/fd/N (an image, a folder, a checked file). Every other one stays
// behind, a caller's `3>>log` included.
std::vector<int> NamedDescriptors(const std::vector<std::string>& command) {
    static const std::string prefix = "/proc/self/fd/";
    std::vector<int> named;
    for (const std::string& word : command)
        for (std::size_t at = word.find(prefix); at != std::string::npos; at = word.find(prefix, at + 1)) {
            std::size_t digits = at + prefix.size(), end = digits;
            while (end < word.size() && end - digits < 9 && word[end] >= '0' && word[end] <= '9') ++end;
            // Only an open one: a name of that shape is given as it is otherwise.
            if (end > digits)
                if (int fd = std::stoi(word.substr(digits, end - digits)); fcntl(fd, F_GETFD) >= 0) named.push_back(fd);
        }
    return named;
}

// Starts `command`; a short-lived tool is spawned without copying this
// process's pages (a fork of the logo maker's libraries every time), a
// daemon is started (vfork) into a group of its own that dies with this
// program.
pid_t Start(const std::vector<std::string>& command, int out, int err, bool ownGroup,
            const std::vector<int>& descriptors = {}) {
    // Made before the fork: the child of a process with threads (the logo
    // maker's) may not allocate.
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<int> given = NamedDescriptors(command);
    given.insert(given.end(), descriptors.begin(), descriptors.end());
    if (!ownGroup) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Every descriptor of this program is close-on-exec; a dup2 onto
        // itself clears that in the child alone, for the ones it is given.
        for (int fd : given)
            if (fd > 2) posix_spawn_file_actions_adddup2(&actions, fd, fd);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
        else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
        else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        // While the last steps finish, a tool ignores the ending signals (a
        // Ctrl-C at the terminal reaches it too), so that it is let finish:
        // it inherits SIG_IGN, set here for the spawn alone.
        bool shielded = deferring == 2;
        struct sigaction ignore {}, saved[3];
        ignore.sa_handler = SIG_IGN;
        for (std::size_t i = 0; i < 3; ++i) {
            if (shielded) sigaction(EndingSignals[i], &ignore, &saved[i]);
            else sigaddset(&defaults, EndingSignals[i]);
        }
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t child = -1;
        // A program that is not there is told by the exit status, as after a fork.
        if (int failed = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ); failed != 0) {
            child = -1;
            errno = failed;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (shielded)
            for (std::size_t i = 0; i < 3; ++i) sigaction(EndingSignals[i], &saved[i], nullptr);
        return child;
    }
    pid_t parent = getpid();
    // vfork: nothing of this process is copied (a fork's copy-on-write
    // costs the run every page it touches afterwards). The child shares its
    // memory until the exec, so it only makes system calls on what is
    // here; the ending signals are held, so no handler runs in it.
    pid_t child = vfork();
    if (child != 0) return child;
    setpgid(0, 0);
    // The daemon ends with this program, however it ends (SIGKILL too);
    // a parent already gone before the request took hold is seen here.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(out >= 0 ? out : nothing, 1);
    dup2(err >= 0 ? err : nothing, 2);
    // Nothing reaches it but what its command names.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : given)
        if (fd > 2) fcntl(fd, F_SETFD, 0);
    for (int signal : EndingSignals) ::signal(signal, SIG_DFL);
    HoldEndingSignals(false);
    execvp(argv[0], argv.data());
    _exit(127);
}

}  // namespace

namespace cleanup {

int Add(Kind kind, pid_t child, const std::string& path) {
    SignalsHeld held;
    int found = -1;
    for (int slot = 0; slot < Slots && found < 0; ++slot) {
        if (registry[slot].used) continue;
        registry[slot].kind = kind;
        registry[slot].child = child;
        registry[slot].order = ++added;
        std::snprintf(registry[slot].path, sizeof registry[slot].path, "%s", path.c_str());
        registry[slot].used = true;
        found = slot;
    }
    return found;
}

void Drop(int slot) {
    if (slot >= 0 && slot < Slots) registry[slot].used = false;
}

void UndoNow(int slot) {
    if (slot < 0 || slot >= Slots || !registry[slot].used) return;
    SignalsHeld held;
    UndoSlot(registry[slot]);
}

}  // namespace cleanup

void KeepInheritedDescriptorsFromChildren() { syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC); }

void HandleEndingSignals(const std::string& target) {
    // On a terminal the line first clears a progress line that may be up.
    std::snprintf(interruptedLine, sizeof interruptedLine, "%svlogo-setup: %s: interrupted\n",
                  isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "", target.c_str());
    struct sigaction action {};
    action.sa_handler = EndInterruptedRun;
    sigemptyset(&action.sa_mask);
    for (int signal : EndingSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : EndingSignals) sigaction(signal, &action, nullptr);
}

void HoldEndingSignals(bool hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : EndingSignals) sigaddset(&set, signal);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void HandleInterruptions(Interruptions handling) {
    deferring = handling == Interruptions::EndTheRun ? 0 : handling == Interruptions::EndTheTool ? 1 : 2;
}

int PendingInterruption() { return deferredSignal; }

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

pid_t StartProcess(const std::vector<std::string>& command, int err, const std::vector<int>& descriptors) {
    SignalsHeld held;
    pid_t child = Start(command, -1, err, true, descriptors);
    if (child > 0) cleanup::Add(cleanup::Kind::Daemon, child, "");
    return child;
}

bool ProcessEnded(pid_t child, int* status) {
    if (waitpid(child, status, WNOHANG) != child) return false;
    cleanup::Drop(FindSlot(child));
    return true;
}

bool EndProcess(pid_t child, long milliseconds, int* status) {
    cleanup::Drop(FindSlot(child));
    return EndChild(child, milliseconds, status);
}

ToolRun RunTool(const std::vector<std::string>& command, long limitMilliseconds) {
    ToolRun run{-1, "", ""};
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    pid_t child;
    int spawnError, slot;
    {
        SignalsHeld held;
        child = Start(command, out[1], err[1], false);
        spawnError = errno;
        slot = child > 0 ? cleanup::Add(cleanup::Kind::Child, child, "") : -1;
    }
    close(out[1]);
    close(err[1]);
    timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    bool tooLong = false;
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    for (int open = 2; open > 0 && !tooLong;) {
        int wait = -1;
        if (limitMilliseconds > 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long spent = (now.tv_sec - started.tv_sec) * 1000 + (now.tv_nsec - started.tv_nsec) / 1000000;
            wait = static_cast<int>(limitMilliseconds - spent);
            if (wait <= 0) {
                tooLong = true;
                break;
            }
        }
        int ready = poll(streams, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            char chunk[65536];
            ssize_t n = read(streams[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0) close(stream.fd);
    int status = 0;
    if (child > 0) {
        if (tooLong) {
            EndChild(child, ToolGraceMilliseconds, &status);
            run.status = -1;
        } else if (waitpid(child, &status, 0) == child) {
            run.status = ExitStatus(status);
        }
    }
    if (child < 0 && spawnError == ENOENT) run.status = 127;
    cleanup::Drop(slot);
    return run;
}

Outcome<std::string> MakePrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vlogo-setup-XXXXXX";
    if (pattern.size() >= PATH_MAX - 32) return Failure{"TMPDIR is too long a name"};
    bool made;
    int error;
    {
        SignalsHeld held;
        made = mkdtemp(pattern.data()) != nullptr;
        error = errno;
        if (made) cleanup::Add(cleanup::Kind::Tree, 0, pattern);
    }
    if (!made)
        return Failure{"no private folder for scratch files in " + pattern.substr(0, pattern.size() - 19) + ": " +
                       std::strerror(error)};
    return pattern;
}

void RemovePrivateFolder(const std::string& path) {
    for (int slot = 0; slot < Slots; ++slot)
        if (registry[slot].used && registry[slot].kind == cleanup::Kind::Tree && path == registry[slot].path) {
            cleanup::UndoNow(slot);
            return;
        }
}

}  // namespace setup
