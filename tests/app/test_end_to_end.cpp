// Whole runs of the built program on small test cartridges: frame limits, the serial verdict in
// both loops, the start-up echo lines, and windows in which no frame ever finishes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/signal_run.h"
#include "tests/support/test_cart.h"

namespace {

// Sends a zero-terminated message over the serial port byte by byte (internal clock, waiting for
// each transfer to finish), then loops forever.
TestCart serial_cart_layout(const std::string& message) {
    TestCart cart;
    std::vector<uint8_t> code = {
        0x21, 0x67, 0x01,  // 0150 LD HL,0167
        0x2A,              // 0153 LD A,(HL+)
        0xB7,              // 0154 OR A
        0x28, 0x0E,        // 0155 JR Z,0165
        0xE0, 0x01,        // 0157 LDH (SB),A
        0x3E, 0x81,        // 0159 LD A,81
        0xE0, 0x02,        // 015B LDH (SC),A
        0xF0, 0x02,        // 015D LDH A,(SC)
        0xCB, 0x7F,        // 015F BIT 7,A
        0x20, 0xFA,        // 0161 JR NZ,015D
        0x18, 0xEE,        // 0163 JR 0153
        0x18, 0xFE,        // 0165 JR 0165
    };
    code.insert(code.end(), message.begin(), message.end());
    code.push_back(0);
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, code});
    return cart;
}

std::vector<uint8_t> serial_cart(const std::string& message) { return build_test_cart(serial_cart_layout(message)); }

// Waits until button A is held, then sends the message.
std::vector<uint8_t> button_gated_serial_cart(const std::string& message) {
    TestCart cart = serial_cart_layout(message);
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x00, 0x02}});
    cart.blocks.push_back({0, 0x0200, {
                                          0x3E, 0x10, 0xE0, 0x00,  // select the button group
                                          0xF0, 0x00, 0xCB, 0x47,  // 0204 LDH A,(P1) ; BIT 0,A
                                          0x20, 0xFA,              // JR NZ,0204 while A is up
                                          0xC3, 0x50, 0x01,        // JP 0150
                                      }});
    return build_test_cart(cart);
}

struct CartRun {
    TestTempDir dir;
    ProgramRun result;
    explicit CartRun(const std::vector<uint8_t>& image, std::vector<std::string> args) {
        dir.write_file("cart.ot", image);
        ProgramLaunch launch;
        launch.working_dir = dir.path;
        launch.args = {"--rom", "cart.ot", "--save-dir", dir.path};
        launch.args.insert(launch.args.end(), args.begin(), args.end());
        result = run_program(launch);
    }
};

TEST(EndToEnd, headless_run_stops_at_the_frame_limit_with_exit_code_zero) {
    CartRun run(serial_cart(""), {"--headless", "--limit-frames", "3"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_EQ("Frame limit: 3\n", run.result.out);
    EXPECT_EQ("[LIMIT] Reached frame limit 3\n", run.result.err);
}

TEST(EndToEnd, benchmark_run_stops_at_the_frame_limit_with_exit_code_zero) {
    CartRun run(serial_cart(""), {"--benchmark", "--limit-frames", "4"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_EQ("Frame limit: 4\n", run.result.out);
    EXPECT_EQ("[LIMIT] Reached frame limit 4\n", run.result.err);
}

struct VerdictCase {
    const char* loop;
    const char* message;
};

TEST(EndToEnd, serial_verdict_of_either_kind_ends_both_loops_with_exit_code_zero) {
    const VerdictCase cases[] = {
        {"--headless", "Passed"},
        {"--headless", "Failed"},
        {"--benchmark", "Passed"},
        {"--benchmark", "Failed"},
        {"--headless", "all tests Passed"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(std::string(c.loop) + " " + c.message);
        // The frame limit is only a guard: a run that misses the verdict ends there and fails.
        CartRun run(serial_cart(c.message),
                {c.loop, "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "120"});
        EXPECT_EQ(0, run.result.exit_code);
        EXPECT_EQ(std::string("Frame limit: 120\n") + c.message, run.result.out);
        EXPECT_EQ("", run.result.err);
    }
}

TEST(EndToEnd, verdict_without_the_stop_option_lets_the_run_continue) {
    CartRun run(serial_cart("Passed"), {"--headless", "--serial-stdout", "--limit-frames", "2"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_EQ("Frame limit: 2\nPassed", run.result.out);
    EXPECT_EQ("[LIMIT] Reached frame limit 2\n", run.result.err);
}

TEST(EndToEnd, start_up_echoes_the_clock_override) {
    CartRun run(serial_cart(""), {"--headless", "--limit-frames", "1", "--rtc-unix-time", "1700000000"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_EQ("Frame limit: 1\n[OTRT] RTC Unix time override: 1700000000\n", run.result.out);
}

// A windowed start (on SDL's dummy drivers) shows its window and sound lines and where the files
// are kept (without --save-dir) in the terminal, or with --log-file only in the log. The run is
// unprivileged so the program's own directory takes no files and the per-user one is used.
TEST(EndToEnd, start_up_lines_go_to_the_terminal_or_only_into_a_log_file) {
    for (bool log_file : {false, true}) {
        SCOPED_TRACE(log_file ? "into a log file" : "in the terminal");
        TestTempDir dir;
        chmod(dir.path.c_str(), 0777);
        dir.write_file("cart.ot", serial_cart(""));
        ProgramLaunch launch;
        launch.working_dir = dir.path;
        launch.unprivileged = true;
        launch.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
        launch.args = {"--rom", "cart.ot", "--limit-frames", "1"};
        if (log_file) launch.args.insert(launch.args.end(), {"--log-file", "run.log"});
        ProgramRun run = run_program(launch);
        EXPECT_EQ(0, run.exit_code) << run.err;
        std::ifstream in(dir.file("run.log"), std::ios::binary);
        std::string log((std::istreambuf_iterator<char>(in)), {});
        const std::string& shown = log_file ? log : run.err;
        EXPECT_NE(shown.find("[SDL] Initializing SDL...\n[SDL] SDL initialized.\n[SDL] Audio initialized: 44100 Hz"),
                  std::string::npos) << shown;
        EXPECT_NE(shown.find("[SDL] Creating window...\n[SDL] Window created.\n[SDL] Creating renderer...\n"),
                  std::string::npos) << shown;
        EXPECT_NE(shown.find("[OTRT] Persistence files in "), std::string::npos) << shown;
        if (log_file) {
            EXPECT_EQ(run.err.find("[SDL]"), std::string::npos) << run.err;
        }
    }
}

struct PerformanceCase {
    std::vector<std::string> thresholds;
    const char* shown;  // the thresholds in effect
};

TEST(EndToEnd, performance_debugging_fills_in_only_thresholds_that_are_not_set) {
    const PerformanceCase cases[] = {
        {{}, "frame>=1.000ms, vsync>=0.100ms"},
        {{"--log-slow-frames", "250"}, "frame>=250.000ms, vsync>=0.100ms"},
        {{"--log-slow-frames", "0", "--log-slow-vsync", "7.5"}, "frame>=1.000ms, vsync>=7.500ms"},
    };
    for (const PerformanceCase& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> args = {"--headless", "--limit-frames", "1", "--debug-performance"};
        args.insert(args.end(), c.thresholds.begin(), c.thresholds.end());
        CartRun run(serial_cart(""), args);
        EXPECT_EQ(0, run.result.exit_code);
        EXPECT_EQ(0u, run.result.err.find(std::string("[PERF] Enabled performance debug logging (") + c.shown +
                                          ", fallbacks, LCD transitions, audio stats)\n"))
            << run.result.err;
    }
}

}  // namespace

namespace {

struct ReportCase {
    std::vector<std::string> args;
    size_t counter_lines;  // the instruction limit ends the process before the end-of-run reports
};

TEST(EndToEnd, requested_reports_are_printed_once_however_the_run_ends) {
    const ReportCase cases[] = {
        {{"--headless", "--limit-frames", "2"}, 1},
        {{"--benchmark", "--limit-frames", "2"}, 1},
        {{"--headless", "--limit", "5000"}, 0},
        {{"--benchmark", "--limit", "5000"}, 0},
    };
    for (const ReportCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--report-interpreter-hotspots");
        args.push_back("--report-performance-counters");
        SCOPED_TRACE(args[0] + " " + args[1]);
        CartRun run(serial_cart("Passed"), args);
        EXPECT_EQ(0, run.result.exit_code);
        EXPECT_EQ(1u, count_of(run.result.err, "[INTERP] Summary:")) << run.result.err;
        EXPECT_EQ(c.counter_lines, count_of(run.result.err, "[PERF-COUNTERS]")) << run.result.err;
    }
}

}  // namespace

namespace {

TEST(EndToEnd, headless_run_writes_the_requested_frame_dumps) {
    CartRun run(serial_cart(""), {"--headless", "--limit-frames", "3", "--dump-frames", "2", "--screenshot-prefix",
                                  "shot"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_TRUE(std::filesystem::is_regular_file(run.dir.file("shot_00002.ppm")));
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("shot_00001.ppm")));
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("shot_00003.ppm")));
}

}  // namespace

namespace {

TEST(EndToEnd, failed_json_dump_still_writes_the_savestate_and_ends_with_exit_code_one) {
    for (const char* loop : {"--headless", "--benchmark"}) {
        SCOPED_TRACE(loop);
        CartRun run(serial_cart(""), {loop, "--limit-frames", "2", "--dump-state", "no-such-dir/state.json",
                                      "--save-state-file", "end.state"});
        EXPECT_EQ(1, run.result.exit_code);
        EXPECT_NE(std::string::npos, run.result.err.find("Failed to write state snapshot: no-such-dir/state.json: No such file or directory\n"))
            << run.result.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(run.dir.file("end.state")));
    }
}

TEST(EndToEnd, savestate_written_at_the_end_loads_into_the_next_run) {
    TestTempDir dir;
    std::vector<uint8_t> image = serial_cart("");
    dir.write_file("cart.ot", image);
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", dir.path, "--headless", "--limit-frames", "2",
                   "--save-state-file", "end.state", "--dump-state", "end.json"};
    ProgramRun first = run_program(launch);
    ASSERT_EQ(0, first.exit_code) << first.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("end.json")));

    launch.args = {"--rom", "cart.ot", "--save-dir", dir.path, "--headless", "--limit-frames", "1",
                   "--load-state-file", "end.state"};
    ProgramRun second = run_program(launch);
    EXPECT_EQ(0, second.exit_code);
    EXPECT_EQ("[OTRT] Loaded execution state\n[LIMIT] Reached frame limit 1\n", second.err);

    // The same savestate does not fit another cartridge image.
    TestCart other;
    other.title = "OTHERCART";
    other.blocks.push_back({0, 0x0100, {0x18, 0xFE}});
    dir.write_file("other.ot", build_test_cart(other));
    launch.args = {"--rom", "other.ot", "--save-dir", dir.path, "--headless", "--limit-frames", "1",
                   "--load-state-file", "end.state"};
    ProgramRun third = run_program(launch);
    EXPECT_EQ(1, third.exit_code);
    EXPECT_NE(std::string::npos, third.err.find("[OTRT] Savestate ROM mismatch for end.state\n")) << third.err;
    EXPECT_EQ(std::string::npos, third.err.find("[LIMIT]")) << third.err;
}

TEST(EndToEnd, data_modification_that_fails_to_load_ends_the_run_before_the_first_frame) {
    TestTempDir dir;
    dir.write_file("cart.ot", serial_cart(""));
    dir.write_file("broken.dmod", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd'});
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", dir.path, "--headless", "--limit-frames", "1", "--data-mod",
                   "broken.dmod"};
    ProgramRun run = run_program(launch);
    EXPECT_EQ(1, run.exit_code);
    EXPECT_EQ(0u, run.err.find("Data-mod activation failed: ")) << run.err;
    EXPECT_EQ(1u, count_of(run.err, "\n")) << run.err;
}

}  // namespace

namespace {

TEST(EndToEnd, battery_ram_is_kept_under_the_save_id_between_runs) {
    TestCart cart;
    cart.title = "QUENMARSH";  // the game's cartridge, whose save id is "Quenmarsh"
    cart.cart_type = 0x03;     // bank controller with RAM and battery
    cart.ram_size_code = 0x02;  // 8 KiB
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
                                          0x3E, 0x0A, 0xEA, 0x00, 0x00,  // enable cartridge RAM
                                          0x3E, 0x5A, 0xEA, 0x00, 0xA0,  // A000 = 5A
                                          0x18, 0xFE,                    // loop
                                      }});
    TestTempDir dir;
    dir.write_file("cart.ot", build_test_cart(cart));
    std::filesystem::create_directory(dir.file("saves"));
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", dir.file("saves"), "--headless", "--limit-frames", "2"};
    ProgramRun first = run_program(launch);
    ASSERT_EQ(0, first.exit_code) << first.err;
    std::string saved = dir.file("saves/Quenmarsh.sav");
    ASSERT_TRUE(std::filesystem::is_regular_file(saved));
    EXPECT_EQ(0x2000u, std::filesystem::file_size(saved));
    std::ifstream file(saved, std::ios::binary);
    EXPECT_EQ(0x5A, file.get());

    ProgramRun second = run_program(launch);
    EXPECT_EQ(0, second.exit_code);
    EXPECT_NE(std::string::npos, second.out.find("[OTRT] Loaded battery RAM for 'Quenmarsh'\n")) << second.out;
}

}  // namespace

namespace {

TEST(EndToEnd, input_script_presses_buttons_in_a_headless_run) {
    CartRun pressed(button_gated_serial_cart("Passed"), {"--headless", "--serial-stdout", "--stop-on-serial-verdict",
                                                         "--limit-frames", "60", "--input", "3:A:5"});
    EXPECT_EQ(0, pressed.result.exit_code);
    EXPECT_EQ("Frame limit: 60\n[AUTO] Installed 1 input entries\nPassed", pressed.result.out);
    EXPECT_EQ("", pressed.result.err);

    CartRun untouched(button_gated_serial_cart("Passed"),
                      {"--headless", "--serial-stdout", "--stop-on-serial-verdict", "--limit-frames", "10"});
    EXPECT_EQ(0, untouched.result.exit_code);
    EXPECT_EQ("Frame limit: 10\n", untouched.result.out);
    EXPECT_EQ("[LIMIT] Reached frame limit 10\n", untouched.result.err);
}

}  // namespace

namespace {

TEST(EndToEnd, benchmark_waiting_for_a_verdict_that_never_comes_runs_until_the_instruction_limit) {
    CartRun run(serial_cart(""), {"--benchmark", "--stop-on-serial-verdict", "--limit", "200000"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(0u, run.result.out.find("Instruction limit: 200000\n")) << run.result.out;
    EXPECT_EQ(std::string::npos, run.result.err.find("[LIMIT] Reached frame limit")) << run.result.err;
}

}  // namespace

namespace {

struct SoundUnitCase {
    std::vector<std::string> mode;
    bool sound_unit;  // the sound debug capture only fills when a sound unit exists
};

// Headless runs keep the sound unit (only the output device is missing); --no-audio removes it.
TEST(EndToEnd, sound_debug_capture_has_the_requested_length_and_needs_a_sound_unit) {
    const SoundUnitCase cases[] = {
        {{"--headless"}, true},
        {{"--headless", "--no-audio"}, false},
    };
    for (const SoundUnitCase& c : cases) {
        std::vector<std::string> args = c.mode;
        SCOPED_TRACE(args.back());
        // One second of capture is 60 frames; 70 frames complete it.
        args.insert(args.end(), {"--limit-frames", "70", "--debug-audio", "--debug-audio-seconds", "1"});
        CartRun run(serial_cart(""), args);
        EXPECT_EQ(0, run.result.exit_code) << run.result.err;
        std::string capture = run.dir.file("debug_audio.raw");
        if (c.sound_unit) {
            ASSERT_TRUE(std::filesystem::is_regular_file(capture));
            EXPECT_EQ(44100u * 4u, std::filesystem::file_size(capture));
            EXPECT_NE(std::string::npos,
                      run.result.out.find("[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n"))
                << run.result.out;
        } else {
            EXPECT_FALSE(std::filesystem::exists(capture));
        }
    }
}

// Programs under which no frame ever finishes: the LCD kept off, turned off before each frame's
// end, or kept off by a machine halted or stopped with nothing to wake it.
struct NoFrameCart {
    const char* name;
    std::vector<uint8_t> code;  // at 0150, after DI
};

const NoFrameCart kNoFrameCarts[] = {
    {"LCD kept off", {0xAF, 0xE0, 0x40,  // LCD off
                      0x18, 0xFE}},      // loop
    {"LCD off before each frame's end", {0x3E, 0x91, 0xE0, 0x40,        // LCD on
                                         0x01, 0xF4, 0x07,              // 2,036 turns of 28 cycles
                                         0x0B, 0x78, 0xB1, 0x20, 0xFB,  //
                                         0xAF, 0xE0, 0x40,              // LCD off
                                         0x18, 0xEF}},                  // and on again
    {"halted with the LCD off", {0xAF, 0xE0, 0x40, 0xE0, 0xFF,  // LCD off; IE = 0
                                 0x76, 0x18, 0xFD}},            // HALT, for ever
    {"stopped with the LCD off", {0xAF, 0xE0, 0x40, 0xE0, 0xFF,  // LCD off; IE = 0
                                  0x3E, 0x30, 0xE0, 0x00,        // no button group selected
                                  0x10, 0x00, 0x18, 0xFC}},      // STOP, for ever
};

std::vector<uint8_t> no_frame_cart(const NoFrameCart& c) {
    TestCart cart;
    std::vector<uint8_t> code = {0xF3};
    code.insert(code.end(), c.code.begin(), c.code.end());
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, code});
    return build_test_cart(cart);
}

// A run in a real window, on SDL's offscreen drivers.
ProgramRun run_in_window(const TestTempDir& dir, std::vector<std::string> args, std::function<bool()> quit_when = nullptr) {
    ProgramLaunch launch;
    launch.working_dir = dir.path;
    launch.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    launch.args = {"--rom", "cart.ot", "--save-dir", dir.path};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.timeout_seconds = 15;
    if (quit_when) launch.kill_when = [quit_when](const ProgramRun&) { return quit_when(); };
    launch.kill_signal = SIGTERM;
    return run_program(launch);
}

TEST(EndToEnd, a_window_in_which_no_frame_finishes_ends_at_the_frame_limit) {
    for (const NoFrameCart& c : kNoFrameCarts) {
        for (const char* smooth : {"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"}) {
            SCOPED_TRACE(std::string(c.name) + " " + smooth);
            TestTempDir dir;
            dir.write_file("cart.ot", no_frame_cart(c));
            ProgramRun run = run_in_window(dir, {"--limit-frames", "20", smooth});
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(0, run.exit_code) << run.err;
            EXPECT_NE(std::string::npos, run.err.find("[LIMIT] Reached frame limit 20\n")) << run.err;
        }
    }
}

// SIGTERM, as a session's end or `kill` sends it, reaches the window as a quit request.
TEST(EndToEnd, a_window_in_which_no_frame_finishes_ends_on_a_quit_request) {
    for (const NoFrameCart& c : kNoFrameCarts) {
        for (const char* smooth : {"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"}) {
            SCOPED_TRACE(std::string(c.name) + " " + smooth);
            TestTempDir dir;
            dir.write_file("cart.ot", no_frame_cart(c));
            std::string shots = dir.file("shots");
            std::filesystem::create_directory(shots);
            // Once the window has shown its first picture, the run is in the stretch without a
            // finished frame.
            auto shown = [&] { return !std::filesystem::is_empty(shots); };
            ProgramRun run = run_in_window(
                dir, {smooth, "--dump-present-frames", "0,1", "--screenshot-prefix", shots + "/shot"}, shown);
            EXPECT_TRUE(run.killed) << run.err;
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(0, run.exit_code) << run.err;
            EXPECT_EQ(std::string::npos, run.err.find("[LIMIT]")) << run.err;
        }
    }
}

// Cartridges whose LCD is off at the start: for three frames' worth of cycles, or for good.
std::vector<uint8_t> lcd_off_cart(bool turned_on) {
    std::vector<uint8_t> code = {0xF3, 0xAF, 0xE0, 0x40};  // DI; LCD off
    if (turned_on) {
        code.insert(code.end(), {0x16, 0x03,              // three times
                                 0x01, 0xCC, 0x09,        // 2,508 turns of 28 cycles: one frame
                                 0x0B, 0x78, 0xB1, 0x20, 0xFB,  //
                                 0x15, 0x20, 0xF5,        //
                                 0x3E, 0x91, 0xE0, 0x40});  // LCD on
    }
    code.insert(code.end(), {0x18, 0xFE});  // loop
    TestCart cart;
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, code});
    return build_test_cart(cart);
}

// The frames a run dumped: each file name with its bytes, and the hash lines it printed.
struct FrameDumps {
    std::vector<std::pair<std::string, std::vector<char>>> files;
    std::vector<std::string> hash_lines;
};

FrameDumps dumps_of(const std::string& dir, const std::string& out) {
    FrameDumps dumps;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        dumps.files.push_back({name, std::vector<char>((std::istreambuf_iterator<char>(in)), {})});
    }
    for (size_t at = out.find("[AUTO] Frame "); at != std::string::npos; at = out.find("[AUTO] Frame ", at + 1)) {
        dumps.hash_lines.push_back(out.substr(at, out.find('\n', at) - at));
    }
    return dumps;
}

// The window counts a frame's worth of cycles with the LCD off as a frame, as the limit does and
// as a run without a window always did: frame dumps and their hashes count the same frames there.
TEST(EndToEnd, a_window_dumps_the_frames_a_headless_run_dumps_when_the_lcd_stays_off) {
    const std::vector<std::string> modes[] = {
        {"--headless"}, {"--smooth-lcd-transitions"}, {"--no-smooth-lcd-transitions"}};
    for (bool turned_on : {true, false}) {
        SCOPED_TRACE(turned_on ? "LCD off for three frames" : "LCD kept off");
        // The three runs at once: the window's are paced to the console's speed.
        std::vector<std::unique_ptr<TestTempDir>> dirs;
        std::vector<std::future<ProgramRun>> runs;
        for (const std::vector<std::string>& mode : modes) {
            dirs.push_back(std::make_unique<TestTempDir>());
            const TestTempDir& dir = *dirs.back();
            dir.write_file("cart.ot", lcd_off_cart(turned_on));
            std::filesystem::create_directory(dir.file("shots"));
            std::vector<std::string> args = {"--limit-frames", "100", "--dump-frames", "1,2,99,100",
                                             "--screenshot-prefix", dir.file("shots/shot")};
            args.insert(args.end(), mode.begin(), mode.end());
            runs.push_back(std::async(std::launch::async, [&dir, args] { return run_in_window(dir, args); }));
        }
        std::vector<FrameDumps> dumps;
        for (size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(modes[i][0]);
            ProgramRun run = runs[i].get();
            EXPECT_EQ(0, run.exit_code) << run.err;
            EXPECT_NE(std::string::npos, run.err.find("[LIMIT] Reached frame limit 100\n")) << run.err;
            dumps.push_back(dumps_of(dirs[i]->file("shots"), run.out));
        }
        std::vector<std::string> expected_names = {"shot_00001.ppm", "shot_00002.ppm", "shot_00099.ppm",
                                                   "shot_00100.ppm"};
        for (size_t i = 0; i < dumps.size(); ++i) {
            SCOPED_TRACE(modes[i][0]);
            std::vector<std::string> names;
            for (const auto& file : dumps[i].files) names.push_back(file.first);
            EXPECT_EQ(expected_names, names);
            EXPECT_EQ(4u, dumps[i].hash_lines.size());
            EXPECT_TRUE(dumps[i].files == dumps[0].files) << "the pictures differ from the headless run's";
            EXPECT_EQ(dumps[0].hash_lines, dumps[i].hash_lines);
        }
    }
}

// Run by ctest, every test (and every program it starts) has its own home, and the per-user data
// directory (preferences, saves) follows it whatever the developer's environment says.
TEST(TestEnvironment, the_data_directory_follows_the_tests_own_home) {
    const char* home = std::getenv("HOME");
    if (!home || !std::strstr(home, "test-home")) GTEST_SKIP() << "not started by ctest";
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data), std::string(home) + "/data");
}

}  // namespace

namespace {

// The runner itself: a wait that ends in an exception (a check in a callback that throws) leaves
// no program behind, neither running nor unreaped.
TEST(EndToEnd, a_wait_that_ends_in_an_exception_ends_and_reaps_the_program) {
    SignalRun run({"--headless"}, {});
    run.launch.kill_when = [&](const ProgramRun&) -> bool {
        if (run.ready()) throw std::runtime_error("a check failed");
        return false;
    };
    EXPECT_THROW(run_program(run.launch), std::runtime_error);
    EXPECT_FALSE(lock_is_held(run.dir.file("SIGNALCART.lock")));
    errno = 0;
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

}  // namespace
