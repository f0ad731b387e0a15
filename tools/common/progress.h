// One line on standard error saying what a host tool is busy with, shown only once the work has taken a second
// and only when standard error is a terminal.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <exception>
#include <thread>

namespace tools::progress {

namespace detail {

using Clock = std::chrono::steady_clock;

// `line` cut to fewer characters than a terminal of `columns` has (0: not known, left whole): a line that filled
// the last column would wrap, and the next carriage return would go back to the second line only.
inline std::string Fitted(std::string line, int columns) {
    if (columns > 1 && line.size() >= static_cast<std::size_t>(columns)) line.resize(static_cast<std::size_t>(columns) - 1);
    return line;
}

inline std::mutex Guard;  // over everything below, which the ticking thread shares
inline std::condition_variable Wake;
// Made once and never destroyed: a library that calls exit() mid-work must
// not meet a joinable thread among the static objects.
inline std::thread* Ticker = nullptr;
inline std::string Program, Doing;
inline Clock::time_point Started;
inline bool Silenced = false, Running = false, Shown = false;

// The line as it stands now, cut to the terminal's width so that a carriage return always reaches its start.
inline void Draw() {
    long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - Started).count();
    winsize size{};
    int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    std::string line = "\r";
    line += Fitted(Program + ": " + Doing + " (" + std::to_string(seconds) + " s)", columns);
    line += "\033[K";
    // Nothing to do if the terminal refuses it: the line is only a courtesy.
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
    Shown = true;
}

inline void Tick() {
    std::unique_lock<std::mutex> lock(Guard);
    auto next = Started + std::chrono::seconds(1);
    while (Running) {
        if (Wake.wait_until(lock, next) == std::cv_status::timeout && Running) {
            Draw();
            next += std::chrono::seconds(1);
        }
    }
}

}  // namespace detail

// No line at all for the rest of the run (-q).
inline void Silence() { detail::Silenced = true; }

// Starts the clock of a piece of work that `program` is doing: after a second the line says `doing` and the
// seconds taken, updated every second, until End. Nothing when silenced or standard error is not a terminal.
inline void Begin(const std::string& program, const std::string& doing) {
    using namespace detail;
    if (Silenced || Running || isatty(STDERR_FILENO) != 1) return;
    std::lock_guard<std::mutex> lock(Guard);
    Program = program;
    Doing = doing;
    Started = Clock::now();
    Shown = false;
    Running = true;
    // The thread takes no signal: a tool's handlers, and the signals it
    // holds off for a moment, stay with the thread doing the work.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        Ticker = new std::thread(Tick);
    } catch (const std::exception&) {  // std::system_error, std::bad_alloc
        Running = false;  // no thread to spare: the work goes on without its line
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// What the work is busy with now (the clock runs on); shown at once if the line is up.
inline void Say(const std::string& doing) {
    using namespace detail;
    std::lock_guard<std::mutex> lock(Guard);
    Doing = doing;
    if (Running && Shown) Draw();
}

// Ends the work: the line, if it was shown, is cleared, so that what the tool prints next starts a clean line.
inline void End() {
    using namespace detail;
    {
        std::lock_guard<std::mutex> lock(Guard);
        if (!Running) return;
        Running = false;
    }
    Wake.notify_all();
    Ticker->join();
    delete Ticker;
    Ticker = nullptr;
    if (Shown && write(STDERR_FILENO, "\r\033[K", 4) < 0) return;
}

// Ends the work when it goes out of scope, on every way out.
struct Scope {
    Scope(const std::string& program, const std::string& doing) { Begin(program, doing); }
    ~Scope() { End(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace tools::progress
