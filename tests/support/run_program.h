// Runs the built program in a child process and captures what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int exit_code = -1;     // the child's exit status; -1 when it did not exit normally
    bool timed_out = false; // killed after the timeout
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
};

// Starts the program directly with its argument vector (no shell) and waits for it.
ProgramRun run_program(const ProgramLaunch& launch);
