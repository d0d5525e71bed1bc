#include "app/stop_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_stop_signal = 0;
// One bit per signal number: the stop signals this program took (an ignored one is left alone).
volatile sig_atomic_t g_taken = 0;
bool g_window = false;
// The status flags of an output descriptor whose description is shared, as they were before the
// first signal made it non-blocking; -1 where nothing is to be given back.
volatile sig_atomic_t g_shared_output_flags[3] = {-1, -1, -1};

bool taken(int signal) { return (g_taken & (1 << signal)) != 0; }

void take_default_action(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Standard output and standard error stop waiting for a reader: a pipe or FIFO nobody reads, a
// terminal that takes nothing (or a supervisor's socket) would otherwise hold the run in its next
// write for as long as the reader sleeps, with no second signal coming. A file on a disk never
// waits for a reader and is left as it is. Each stream gets a description of its own, opened
// anew without waiting, so the one it shares with others (the shell's terminal, the rest of a
// pipeline) keeps its flags; where none can be opened (a socket), the shared one is switched and
// switched back at the end. Only async-signal-safe calls: this runs in the handler.
void stop_waiting_on_output() {
    static const char* const kOwnPaths[3] = {nullptr, "/proc/self/fd/1", "/proc/self/fd/2"};
    for (int fd = 1; fd <= 2; ++fd) {
        struct stat info;
        if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) continue;
        int own = open(kOwnPaths[fd], O_WRONLY | O_NONBLOCK | O_NOCTTY);
        if (own >= 0) {
            bool moved = dup2(own, fd) == fd;
            close(own);
            if (moved) continue;
        }
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK) != 0) continue;
        if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) g_shared_output_flags[fd] = flags;
    }
}

void give_output_back() {
    for (int fd = 1; fd <= 2; ++fd) {
        if (g_shared_output_flags[fd] < 0) continue;
        fcntl(fd, F_SETFL, static_cast<int>(g_shared_output_flags[fd]));
        g_shared_output_flags[fd] = -1;
    }
}

// Only async-signal-safe calls here: the flag, the output, and the signals this program took
// back to their default action, so that the next one ends the process at once.
void on_stop_signal(int signal) {
    int saved_errno = errno;
    if (g_stop_signal == 0) {
        g_stop_signal = signal;
        stop_waiting_on_output();
    }
    for (int stop : kStopSignals) {
        if (taken(stop)) take_default_action(stop);
    }
    errno = saved_errno;
}

}  // namespace

void ot_stop_signals_install(bool window) {
    g_window = window;
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
    // No SA_RESTART: a write waiting for a reader that never comes ends with the signal instead
    // of going on waiting. A write to a file on a disk is never cut short by a signal, and the
    // staged file writes resume after an interrupted one anyway.
    action.sa_flags = 0;
    for (int stop : kStopSignals) {
        if (window && stop != SIGHUP) continue;
        struct sigaction before;
        if (sigaction(stop, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        g_taken = g_taken | (1 << stop);
        sigaction(stop, &action, nullptr);
    }
}

int ot_stop_signal(void) { return g_stop_signal; }

const char* ot_stop_signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "SIGTERM";
    }
}

void ot_end_by_stop_signal(void) {
    int signal = g_stop_signal;
    if (signal == 0) return;
    std::fflush(nullptr);
    give_output_back();
    if (g_window) return;
    take_default_action(signal);
    raise(signal);
}
