#include "app/stop_signal.h"

#include <signal.h>

#include <cstdio>

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void take_default_action(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls here: the flag, and both signals back to their default action, so
// that the next one of either ends the process at once.
void on_stop_signal(int signal) {
    g_stop_signal = signal;
    take_default_action(SIGINT);
    take_default_action(SIGTERM);
}

}  // namespace

void ot_stop_signals_install(void) {
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // A file write under way is not cut short by the signal.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int ot_stop_signal(void) { return g_stop_signal; }

const char* ot_stop_signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

void ot_end_by_stop_signal(void) {
    int signal = g_stop_signal;
    if (signal == 0) return;
    std::fflush(nullptr);
    take_default_action(signal);
    raise(signal);
}
