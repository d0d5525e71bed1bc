// Whole runs of the built program on small test cartridges: frame limits, the serial verdict in
// both loops, and the start-up echo lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

// Sends a zero-terminated message over the serial port byte by byte (internal clock, waiting for
// each transfer to finish), then loops forever.
std::vector<uint8_t> serial_cart(const std::string& message) {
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

TEST(EndToEnd, start_up_echoes_the_clock_override_and_the_performance_settings) {
    CartRun run(serial_cart(""), {"--headless", "--limit-frames", "1", "--rtc-unix-time", "1700000000",
                              "--debug-performance", "--log-slow-frames", "250"});
    EXPECT_EQ(0, run.result.exit_code);
    EXPECT_EQ("Frame limit: 1\n[OTRT] RTC Unix time override: 1700000000\n", run.result.out);
    EXPECT_EQ(0u, run.result.err.find("[PERF] Enabled performance debug logging (frame>=250.000ms, vsync>=0.100ms, "
                                      "fallbacks, LCD transitions, audio stats)\n"))
        << run.result.err;
}

}  // namespace

namespace {

size_t count_of(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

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
