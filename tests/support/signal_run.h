// Whole runs of the built program that a signal ends, as a terminal, a shell or a supervisor
// sends it: a cartridge whose battery RAM is never quiet, so that only the end of the run saves
// what it holds, and the check of what such an end leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

// A clock cartridge titled "SIGNALCART" with battery-backed RAM that changes one byte of it
// without pause.
std::vector<uint8_t> restless_clock_cart();

// A run of the restless cartridge in its own directory, with its clock at a fixed time, ending
// with a savestate "end.state", and `mode`'s options: a window (on SDL's dummy drivers) unless
// they hold "--headless" or "--benchmark". The signals count from the moment the run holds its save
// directory's lock: it has taken its signals by then. Its output goes into "run.log".
struct SignalRun {
    TestTempDir dir;
    ProgramLaunch launch;
    SignalRun(const std::vector<std::string>& mode, std::vector<ProgramLaunch::TimedSignal> signals);
    // The run holds its save directory's lock.
    bool ready() const;
};

// What the end of a run leaves whatever stopped it: the savestate, the battery save and the clock
// record, and no staged file.
void expect_saved_as_at_a_frame_limit(const TestTempDir& dir);

// A condition that holds once the output of a run without a window is full, as the test can see
// it: its pipe holds all it can (kStalled and kPaused outputs), and the program's main thread
// slept at each of the last three checks, waiting for room in the queue its output goes into. A
// run whose output nobody reads gets there however fast the machine runs it. Each condition made
// counts on its own.
std::function<bool(const ProgramRun& so_far)> output_seen_full();
