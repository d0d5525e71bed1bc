#include "app/stop_signal.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The two whose second coming ends the process at once.
constexpr int kEndNowSignals[] = {SIGINT, SIGTERM};

// Shared between the handler, which may run on any thread that does not block the stop signals,
// and the threads that read them (the output's writers among them): a handler may touch only
// atomics that never take a lock.
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs a lock-free atomic");
std::atomic<int> g_stop_signal{0};
// One bit per signal number: the stop signals this program took (an ignored one is left alone).
std::atomic<int> g_taken{0};
// One bit per signal number: a SIGINT or SIGTERM that was already waiting when the first stop
// signal was taken. It came together with that one (a supervisor's SIGTERM and SIGHUP sent at
// once are taken lowest number first), so it is part of the same stop, not a second one.
std::atomic<int> g_came_along{0};
bool g_window = false;

bool taken(int signal) { return (g_taken.load() & (1 << signal)) != 0; }

void take_action(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls here.
void on_stop_signal(int signal) {
    int saved_errno = errno;
    if (g_stop_signal.load() == 0) {
        g_stop_signal.store(signal);
        // Output whose reader left is dropped from now on: tee may end by the same Ctrl-C, and
        // the run's last lines must not end it before its saves.
        struct sigaction pipe;
        if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) take_action(SIGPIPE, SIG_IGN);
    } else if ((g_came_along.load() & (1 << signal)) != 0) {
        // Of a SIGHUP and a SIGINT or SIGTERM that came together, the latter names the stop.
        g_came_along.fetch_and(~(1 << signal));
        if (g_stop_signal.load() == SIGHUP) g_stop_signal.store(signal);
    }
    // From now on a SIGINT or SIGTERM ends the program at once; one waiting already came along.
    sigset_t waiting;
    if (sigpending(&waiting) != 0) sigemptyset(&waiting);
    for (int now : kEndNowSignals) {
        if (!taken(now)) continue;
        if (sigismember(&waiting, now) == 1) {
            g_came_along.fetch_or(1 << now);
        } else {
            take_action(now, SIG_DFL);
        }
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
    // No SA_RESTART: a write that waits on a reader (a recording into a FIFO, say) ends with the
    // signal instead of going on waiting. A write to a file on a disk is never cut short by a
    // signal, and the staged file writes resume after an interrupted one anyway.
    action.sa_flags = 0;
    for (int stop : kStopSignals) {
        struct sigaction before;
        if (sigaction(stop, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        g_taken.fetch_or(1 << stop);
        sigaction(stop, &action, nullptr);
    }
}

int ot_stop_signal(void) { return g_stop_signal.load(); }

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
    int signal = g_stop_signal.load();
    if (signal == 0 || g_window) return;
    take_action(signal, SIG_DFL);
    raise(signal);
}
