// vlogo-setup's child processes (qemu-img, the storage daemon) and
// the clean-up registry that ends them and removes their files when a run
// is interrupted by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/outcome.h"

namespace setup {

struct ToolRun {
    int status;  // the exit status; 127 when the program is not there, -1 when it did not end by itself
    std::string out, err;
};

// A child gets standard input, output and error and exactly the
// descriptors its command names as "/proc/self/fd/N"; every other
// descriptor this program has (its own, and any its caller left open, as
// `3>>log` does) stays behind. Marks those the caller left close-on-exec.
void KeepInheritedDescriptorsFromChildren();

// Runs a program (found on PATH) with standard input from /dev/null and
// gives what it wrote; an interrupted run ends it first. With a limit, a
// program still running after that many milliseconds is ended (status -1).
ToolRun RunTool(const std::vector<std::string>& command, long limitMilliseconds = 0);

// Starts a long-lived program in a process group of its own (so a Ctrl-C at
// the terminal reaches it only through this program), standard output to
// /dev/null and standard error to `err`; it gets SIGTERM when this program
// dies. Registered for clean-up until EndProcess. -1 when it cannot start.
// Besides the descriptors its command names as /proc/self/fd/N, it keeps
// `descriptors` under their numbers (sockets its command gives by number).
pid_t StartProcess(const std::vector<std::string>& command, int err, const std::vector<int>& descriptors = {});

// Whether a process StartProcess started has ended, and how (`status`).
bool ProcessEnded(pid_t child, int* status);

// Ends it: SIGTERM, then SIGKILL after `milliseconds`; true when it ended
// within them. It leaves the clean-up registry.
bool EndProcess(pid_t child, long milliseconds, int* status);

// The exit status of a waited-for process, -1 when a signal ended it.
int ExitStatus(int status);

namespace cleanup {

enum class Kind {
    Child,       // a tool to end (SIGTERM, then SIGKILL after 2 s)
    Daemon,      // a daemon to end, given 10 s to write its image back
    File,        // a file to remove
    Tree,        // a folder to remove with all it holds
};

// Adds something an interrupted run must undo; undone last added first.
// Gives its slot, or -1 when the registry is full.
int Add(Kind kind, pid_t child, const std::string& path);

// Takes it out again once the run has undone it itself.
void Drop(int slot);

// Undoes the slot now and drops it.
void UndoNow(int slot);

}  // namespace cleanup

// From now on SIGINT, SIGTERM and SIGHUP undo what the registry holds, say
// "vlogo-setup: TARGET: interrupted" and end the program by that signal.
void HandleEndingSignals(const std::string& target);

// Those signals held off (true) while something is started and registered.
void HoldEndingSignals(bool hold);

// What SIGINT, SIGTERM and SIGHUP do: end the run (the default, until a
// plan is carried out); or be noted (PendingInterruption gives the first, 0
// for none) and end only the tool running then, so that the run takes back
// what it made; or be noted and wait, while the last steps finish. A second
// one ends the run at once.
enum class Interruptions { EndTheRun, EndTheTool, Wait };
void HandleInterruptions(Interruptions handling);
int PendingInterruption();

// A new private (0700) folder under $TMPDIR (or /tmp), removed with what it
// holds when the run is interrupted and by RemovePrivateFolder; an error
// names the real cause ("No space left on device").
tools::Outcome<std::string> MakePrivateFolder();
void RemovePrivateFolder(const std::string& path);

}  // namespace setup
