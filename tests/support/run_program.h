// Runs the built program in a child process and captures what it printed and how it ended.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <vector>


struct ProgramRun {
    int exit_code = -1;     // the child's exit status; -1 when it did not exit normally
    int signal = 0;         // the signal that ended the child; 0 when it exited
    bool timed_out = false; // killed after the timeout
    bool killed = false;    // sent kill_signal because kill_when held
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ProgramLaunch {
    std::vector<std::string> args;  // arguments after the program name
    // "NAME=value" entries added to a small clean environment (the caller's PATH; HOME and the
    // XDG data and config directories inside the working directory); an entry replaces a
    // default of the same name.
    std::vector<std::string> env;
    std::string working_dir;        // must exist
    int timeout_seconds = 60;
    std::string program = VESPERLINE_BINARY;
    // Asked every 10 ms while the program runs; once it holds, the program is sent kill_signal:
    // SIGKILL ends it as a crash or a power cut would; after any other signal (SIGTERM, as a
    // session's end or `kill` sends it) the program is left to end by itself within the timeout,
    // and all it prints until then is kept.
    std::function<bool()> kill_when;
    int kill_signal = SIGKILL;
    // When set, standard output and standard error both go to this file (as "> FILE 2>&1" sends
    // them), not to `out` and `err`: output a program buffers reaches the file only when the
    // program flushes it.
    std::string output_path;
    // When set, standard output and standard error both go into a pipe that stays open and is
    // never read, as into one whose reader sleeps: once it is full, the program's writes wait.
    bool stalled_output = false;
    // When the test runs as the superuser, the program runs as the unprivileged user 65534, so
    // that permission bits apply to it.
    bool unprivileged = false;
    // The program starts with every signal at its default action and none blocked, whatever the
    // test runner was started with, except these, which it starts with ignored (as nohup, or a
    // script's background job, starts a program).
    std::vector<int> ignored_signals;
    // Signals sent once each, that many milliseconds after the start (or after `signals_from`
    // first held, when it is set: the program is ready for them), while the program runs.
    struct TimedSignal {
        int after_ms;
        int signal;
    };
    std::vector<TimedSignal> signals;
    std::function<bool()> signals_from;
};

// Starts the program directly with its argument vector (no shell) and waits for it.
ProgramRun run_program(const ProgramLaunch& launch);
