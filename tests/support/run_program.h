// Runs the built program in a child process and captures what it printed and how it ended.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

struct ProgramRun {
    int exit_code = -1;     // the child's exit status; -1 when it did not exit normally
    int signal = 0;         // the signal that ended the child; 0 when it exited
    bool timed_out = false; // killed after the timeout
    bool killed = false;    // sent kill_signal because kill_when held
    std::string out;        // standard output (both streams for the outputs that share one)
    std::string err;        // standard error
    // The status flags of the output's description once the program ended, as the shell and the
    // rest of a pipeline find them (kStalled and kSocket outputs); -1 for the others.
    int output_flags = -1;
    // While it runs, for the callbacks: the program's process id, how many of the timed signals
    // were sent so far, and (kStalled and kPaused outputs) whether its pipe holds all it can, so
    // that the program's next write to it waits.
    pid_t pid = -1;
    int signals_sent = 0;
    bool output_full = false;
};

// Where the program's standard output and standard error go.
enum class ProgramOutput {
    kPipes,    // standard output into `out`, standard error into `err`, read as they come
    kFile,     // both into `output_path`, as "> FILE 2>&1" sends them: output a program buffers
               // reaches the file only when the program flushes it
    kStalled,  // both into one pipe that stays open and is never read, as into one whose reader
               // sleeps: once it is full, the program's writes wait
    kPaused,   // both into one pipe, read into `out` only while `reading` holds (a paused pager, a
               // busy tee, a reader that comes late); all that is left once the program ended is read
    kSocket,   // both into one stream socket, read into `out` (a supervisor's log socket)
    kReader,   // both into one pipe read by the program `reader` (as "2>&1 | tee FILE" sends them),
               // which runs in the program's process group, its own output into /dev/null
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
    // Asked every 10 ms while the program runs, with what it printed so far (into `out` and
    // `err`); once it holds, the program is sent kill_signal: SIGKILL ends it as a crash or a
    // power cut would; after any other signal (SIGTERM, as a session's end or `kill` sends it) the
    // program is left to end by itself within the timeout, and all it prints until then is kept.
    std::function<bool(const ProgramRun& so_far)> kill_when;
    int kill_signal = SIGKILL;
    ProgramOutput output = ProgramOutput::kPipes;
    std::string output_path;               // kFile
    std::function<bool(const ProgramRun& so_far)> reading;  // kPaused
    // kPaused: a slow reader (a pager over a slow link, a tee into a busy disk) takes no more than
    // this many bytes a second, counted from when `reading` first held, however often it gets to
    // read; 0 for a reader that takes all there is.
    size_t reading_bytes_per_second = 0;
    std::vector<std::string> reader;       // kReader: the reading program and its arguments
    // Descriptors the program starts with closed (">&-" in a shell), after its output is set up.
    std::vector<int> closed_descriptors;
    // When the test runs as the superuser, the program runs as the unprivileged user 65534, so
    // that permission bits apply to it.
    bool unprivileged = false;
    // The program starts with every signal at its default action and none blocked, whatever the
    // test runner was started with, except these, which it starts with ignored (as nohup, or a
    // script's background job, starts a program).
    std::vector<int> ignored_signals;
    // Signals sent once each, that many milliseconds after the start (or after `signals_from`
    // first held, when it is set: the program is ready for them), while the program runs. With
    // `signal_group` they go to the program's process group, as a terminal sends Ctrl-C to the
    // whole pipeline of its foreground job (the program and its `reader`).
    struct TimedSignal {
        int after_ms;
        int signal;
    };
    std::vector<TimedSignal> signals;
    std::function<bool(const ProgramRun& so_far)> signals_from;
    bool signal_group = false;
};

// Starts the program directly with its argument vector (no shell) and waits for it. However the
// wait ends (a callback that throws included), the program and its reader are ended and reaped.
ProgramRun run_program(const ProgramLaunch& launch);

// Runs the program as a user does from an interactive shell in a terminal: bash started on a new
// pseudo-terminal, the command typed at its prompt (the program's output into `output_path`, as
// "> FILE 2>&1"), and, once `close_when` holds, the terminal closed, as closing its window does.
// Returns once the program ended (`exit_code`, `signal`, `timed_out`; nothing is read into
// `out` or `err`). Uses the launch's args, env, working_dir, timeout_seconds and output_path.
ProgramRun run_in_closing_terminal(const ProgramLaunch& launch, const std::function<bool()>& close_when);

// Whether some process holds a lock (flock) on the file at `path`, seen in the system's list of
// locks without taking it: a probe that took the lock, however briefly, could make a program
// starting at that moment find its save directory in use.
bool lock_is_held(const std::string& path);

// Whether the main thread of the running process `pid` sleeps: it waits in the system (for a
// lock, a condition, a pipe), rather than running, being about to run, or waiting for a disk.
bool main_thread_sleeps(pid_t pid);
// Whether every thread of the running process `pid` sleeps so: none of them has anything left to
// do with what it was given until something comes.
bool every_thread_sleeps(pid_t pid);
// CLOCK_MONOTONIC in milliseconds: one clock for every process of the machine.
long long now_ms();
