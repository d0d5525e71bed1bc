// The signals a terminal and a supervisor send, into whole runs of the built program: Ctrl-C,
// SIGTERM and SIGHUP end a run without a window as its frame limit would, and then by the
// signal; in the window SIGHUP is a quit request; a signal ignored at start stays ignored; and
// output that nobody reads does not hold the run once the signal came.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

// A clock cartridge with battery-backed RAM that changes one byte of it without pause: its
// battery RAM is never quiet, so only the end of the run saves what it holds.
std::vector<uint8_t> restless_clock_cart() {
    TestCart cart;
    cart.title = "SIGNALCART";
    cart.cart_type = 0x10;      // bank controller with clock, RAM and battery
    cart.ram_size_code = 0x02;  // 8 KiB
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
                                          0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable cartridge RAM
                                          0x21, 0x00, 0xA0,              // HL = A000
                                          0x34,                          // INC (HL), for ever:
                                          0x18, 0xFD,                    // never a quiet second
                                      }});
    return build_test_cart(cart);
}

// A run of the restless cartridge in its own directory, ending with a savestate "end.state".
struct SignalRun {
    TestTempDir dir;
    ProgramLaunch launch;
    SignalRun(const std::vector<std::string>& mode, std::vector<ProgramLaunch::TimedSignal> signals) {
        dir.write_file("cart.ot", restless_clock_cart());
        launch.working_dir = dir.path;
        launch.args = {"--rom", "cart.ot", "--save-dir", dir.path, "--save-state-file", "end.state",
                       "--rtc-unix-time", "1700000000"};
        launch.args.insert(launch.args.end(), mode.begin(), mode.end());
        launch.output_path = dir.file("run.log");
        // The signals count from the first frame's dump: the run has taken its signals by then.
        // The benchmark loop dumps nothing; its signals count from the start.
        if (std::find(mode.begin(), mode.end(), "--benchmark") == mode.end()) {
            launch.args.insert(launch.args.end(), {"--dump-frames", "1"});
            std::string first_frame = dir.file("screenshot_00001.ppm");
            launch.signals_from = [first_frame] { return std::filesystem::exists(first_frame); };
        }
        launch.signals = std::move(signals);
        launch.timeout_seconds = 30;
    }
};

// What the end of a run leaves whatever stopped it: the savestate, the battery save and the clock
// record, and no staged file.
void expect_saved_as_at_a_frame_limit(const TestTempDir& dir) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("end.state")));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("SIGNALCART.sav")));
    if (std::filesystem::is_regular_file(dir.file("SIGNALCART.sav"))) {
        EXPECT_EQ(0x2000u, std::filesystem::file_size(dir.file("SIGNALCART.sav")));
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("SIGNALCART.rtc")));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
    }
}

struct StopCase {
    const char* behaviour;
    std::vector<std::string> mode;
    std::vector<int> ignored;  // ignored when the program starts
    std::vector<ProgramLaunch::TimedSignal> signals;
    int ended_by;                     // the signal that ends the process; 0 when it exits
    std::vector<std::string> lines;   // each once in the output
    std::vector<std::string> absent;  // never in it
};

// Every case ends with its battery RAM, clock record and savestate written, the output flushed
// into its file (where it is buffered), and the status its parent expects.
TEST(StopSignals, a_run_ends_on_the_signals_a_terminal_or_a_supervisor_sends_as_at_its_frame_limit) {
    const char* kTerm = "[OTRT] Run stopped by SIGTERM\n";
    const StopCase cases[] = {
        {"SIGTERM without a window", {"--headless"}, {}, {{1000, SIGTERM}}, SIGTERM, {kTerm}, {}},
        {"Ctrl-C in a benchmark", {"--benchmark"}, {}, {{2000, SIGINT}}, SIGINT,
         {"[OTRT] Run stopped by SIGINT\n"}, {}},
        {"the terminal closed under a run without a window", {"--headless"}, {}, {{1000, SIGHUP}}, SIGHUP,
         {"[OTRT] Run stopped by SIGHUP\n"}, {}},
        {"the terminal closed under a window: a quit request", {}, {}, {{1000, SIGHUP}}, 0,
         {"[OTRT] Run stopped by SIGHUP\n"}, {}},
        {"SIGINT ignored at start (a script's background job)", {"--headless"}, {SIGINT},
         {{500, SIGINT}, {1500, SIGTERM}}, SIGTERM, {kTerm}, {"SIGINT"}},
        {"SIGHUP ignored at start (nohup)", {"--headless"}, {SIGHUP}, {{500, SIGHUP}, {1500, SIGTERM}}, SIGTERM,
         {kTerm}, {"SIGHUP"}},
    };
    std::vector<std::unique_ptr<SignalRun>> runs;
    std::vector<std::future<ProgramRun>> results;
    for (const StopCase& c : cases) {
        runs.push_back(std::make_unique<SignalRun>(c.mode, c.signals));
        SignalRun& run = *runs.back();
        run.launch.ignored_signals = c.ignored;
        if (c.mode.empty()) run.launch.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
        results.push_back(std::async(std::launch::async, [&run] { return run_program(run.launch); }));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const StopCase& c = cases[i];
        SCOPED_TRACE(c.behaviour);
        ProgramRun run = results[i].get();
        const TestTempDir& dir = runs[i]->dir;
        std::string log = read_text(dir.file("run.log"));
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(c.ended_by, run.signal) << log;
        if (c.ended_by == 0) {
            EXPECT_EQ(0, run.exit_code) << log;
        }
        EXPECT_NE(std::string::npos, log.find("[OTRT] RTC Unix time override: 1700000000\n")) << log;
        for (const std::string& line : c.lines) EXPECT_EQ(1u, count_of(log, line)) << log;
        for (const std::string& text : c.absent) EXPECT_EQ(0u, count_of(log, text)) << log;
        EXPECT_NE(std::string::npos, log.find("[OTRT] Saved battery RAM for 'SIGNALCART'\n")) << log;
        EXPECT_NE(std::string::npos, log.find("[OTRT] Saved RTC data for 'SIGNALCART'")) << log;
        expect_saved_as_at_a_frame_limit(dir);
    }
}

// A run whose output nobody reads (a pipe or FIFO whose reader sleeps) waits in its next write
// once the pipe is full. The first SIGTERM still ends it, with its files written; what it could
// not print is dropped.
TEST(StopSignals, the_first_signal_ends_a_run_whose_output_nobody_reads) {
    // A frame line for every frame fills the pipe within a second.
    SignalRun run({"--headless", "--log-slow-frames", "0.0001"}, {{2000, SIGTERM}});
    run.launch.output_path.clear();
    run.launch.stalled_output = true;
    run.launch.timeout_seconds = 20;
    ProgramRun result = run_program(run.launch);
    EXPECT_FALSE(result.timed_out) << "the run went on waiting on its output";
    EXPECT_EQ(SIGTERM, result.signal);
    expect_saved_as_at_a_frame_limit(run.dir);
}

}  // namespace
