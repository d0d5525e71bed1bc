// Whole runs of the built program whose output is read slowly, never, or by a reader that goes
// away: the run is never held by it beyond the end's few seconds, never ended by it once a stop
// signal came, and never changes what it shares with the shell or the rest of a pipeline; and
// descriptors closed at start never receive the log.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/signal_run.h"

namespace {

// A [FRAME] line for every frame: a pipe nobody reads is full within a second.
const std::vector<std::string> kEveryFrameLogged = {"--log-slow-frames", "0.0001"};

std::vector<std::string> with(std::vector<std::string> mode, const std::vector<std::string>& more) {
    mode.insert(mode.end(), more.begin(), more.end());
    return mode;
}

void expect_shared_output_kept_blocking(const ProgramRun& run) {
    ASSERT_GE(run.output_flags, 0);
    EXPECT_EQ(0, run.output_flags & O_NONBLOCK) << "the shared output was left non-blocking";
}

// Output into a pipe that stays open and is never read (a reader that sleeps): once the pipe is
// full, a write would wait for ever. The first SIGTERM still ends the run with its files written;
// what it could not print is dropped.
TEST(Output, the_first_signal_ends_a_run_whose_output_nobody_reads) {
    SignalRun run(with({"--headless"}, kEveryFrameLogged), {{2000, SIGTERM}});
    run.launch.output = ProgramOutput::kStalled;
    ProgramRun result = run_program(run.launch);
    EXPECT_FALSE(result.timed_out) << "the run went on waiting on its output";
    EXPECT_EQ(SIGTERM, result.signal);
    expect_saved_as_at_a_frame_limit(run.dir);
    expect_shared_output_kept_blocking(result);
}

// The window never waits for its output: with the pipe full long since, it plays on to its frame
// limit (or sees its quit request) and ends within the end's few seconds.
TEST(Output, a_window_whose_output_nobody_reads_plays_on_and_ends) {
    struct Case {
        const char* behaviour;
        std::vector<std::string> more;
        std::vector<ProgramLaunch::TimedSignal> signals;
    } cases[] = {
        {"to its frame limit", {"--limit-frames", "300"}, {}},
        {"until SIGTERM", {}, {{5000, SIGTERM}}},
    };
    std::vector<std::unique_ptr<SignalRun>> runs;
    std::vector<std::future<ProgramRun>> results;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<SignalRun>(with(kEveryFrameLogged, c.more), c.signals));
        SignalRun& run = *runs.back();
        run.launch.output = ProgramOutput::kStalled;
        results.push_back(std::async(std::launch::async, [&run] { return run_program(run.launch); }));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].behaviour);
        ProgramRun result = results[i].get();
        EXPECT_FALSE(result.timed_out) << "the window waited on its output";
        EXPECT_EQ(0, result.exit_code);
        expect_saved_as_at_a_frame_limit(runs[i]->dir);
        expect_shared_output_kept_blocking(result);
    }
}

// A reader that only starts a second after SIGTERM (a paused pager, a busy tee) still gets the
// end's lines, which waited for it.
TEST(Output, a_reader_slow_after_the_signal_still_gets_the_last_lines) {
    SignalRun run(with({"--headless"}, kEveryFrameLogged), {{1000, SIGTERM}});
    run.launch.output = ProgramOutput::kLate;
    run.launch.late_read_ms = 1000;
    ProgramRun result = run_program(run.launch);
    EXPECT_EQ(SIGTERM, result.signal);
    size_t stop = result.out.find("[OTRT] Run stopped by SIGTERM\n");
    ASSERT_NE(std::string::npos, stop) << result.out.substr(result.out.size() - std::min<size_t>(2000, result.out.size()));
    EXPECT_NE(std::string::npos, result.out.find("[OTRT] Saved state to end.state\n", stop)) << result.out.substr(stop);
    expect_saved_as_at_a_frame_limit(run.dir);
}

// The reader goes away once the stop signal came: `| head -1` that takes the stop line, tee ended
// by the same Ctrl-C that reaches the whole pipeline. The rest of the output is dropped; the run
// ends by its signal with every file written, not by SIGPIPE.
TEST(Output, a_reader_gone_after_the_signal_does_not_end_the_run_before_its_saves) {
    struct Case {
        const char* behaviour;
        std::vector<std::string> more;
        std::vector<std::string> reader;
        int signal;
        bool to_the_group;
    } cases[] = {
        // Nothing reaches head before the stop line: standard output waits in its buffer.
        {"SIGTERM into | head -1", {}, {"head", "-1"}, SIGTERM, false},
        {"Ctrl-C into 2>&1 | tee", kEveryFrameLogged, {"tee", "tee.log"}, SIGINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        SignalRun run(with({"--headless"}, c.more), {{1000, c.signal}});
        run.launch.output = ProgramOutput::kReader;
        run.launch.reader = c.reader;
        run.launch.signal_group = c.to_the_group;
        ProgramRun result = run_program(run.launch);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(c.signal, result.signal);
        expect_saved_as_at_a_frame_limit(run.dir);
    }
}

// A socket cannot be opened anew: its description is the one the supervisor shares. Two SIGTERMs
// 2 ms apart, the second ending the program at once, leave it as the program found it.
TEST(Output, a_socket_output_keeps_its_flags_when_a_second_signal_ends_the_program) {
    SignalRun run(with({"--headless"}, kEveryFrameLogged), {{1000, SIGTERM}, {1002, SIGTERM}});
    run.launch.output = ProgramOutput::kSocket;
    ProgramRun result = run_program(run.launch);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(SIGTERM, result.signal);
    expect_shared_output_kept_blocking(result);
}

// Standard output and standard error closed at start (">&- 2>&-"): the files the program opens do
// not take their numbers, so neither the save directory's lock nor the recording gets a log line.
TEST(Output, output_closed_at_start_reaches_no_file_the_program_opens) {
    SignalRun run({"--headless", "--limit-frames", "30", "--record-input", "rec.txt"}, {});
    run.launch.closed_descriptors = {STDOUT_FILENO, STDERR_FILENO};
    ProgramRun result = run_program(run.launch);
    EXPECT_EQ(0, result.exit_code);
    EXPECT_EQ("", read_text(run.dir.file("SIGNALCART.lock")));
    std::string recording = read_text(run.dir.file("rec.txt"));
    for (const char* log : {"[OTRT]", "[LIMIT]", "Frame limit"}) {
        EXPECT_EQ(std::string::npos, recording.find(log)) << recording;
    }
    EXPECT_EQ("", read_text(run.dir.file("run.log")));
    expect_saved_as_at_a_frame_limit(run.dir);
}

}  // namespace
