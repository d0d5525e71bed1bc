// The signals a terminal, a shell and a supervisor send, into whole runs of the built program:
// Ctrl-C, SIGTERM and SIGHUP end a run without a window as its frame limit would, and then by
// the signal; in the window each is a quit request; the second SIGHUP of a closing terminal
// changes nothing; a signal ignored at start stays ignored.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/signal_run.h"

namespace {

struct StopCase {
    const char* behaviour;
    std::vector<std::string> mode;
    std::vector<int> ignored;  // ignored when the program starts
    std::vector<ProgramLaunch::TimedSignal> signals;
    int ended_by;                     // the signal that ends the process; 0 when it exits
    std::vector<std::string> lines;   // each once in the output
    std::vector<std::string> absent;  // never in it
    // The case tells apart signals that come 1 ms apart, which the program takes in the order the
    // system hands them over.
    bool needs_prompt_signals = false;
};

// ThreadSanitizer takes every signal itself and hands it on at its next chance, lowest number
// first and no longer pending: a SIGTERM and a SIGHUP 1 ms apart then reach the program as
// a SIGHUP that came alone. Cases that need signals handed on as they come run only without it.
// GCC says it is on by a macro, clang by a feature.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OT_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(OT_THREAD_SANITIZER)
constexpr bool kSignalsHandedOnLate = true;
#else
constexpr bool kSignalsHandedOnLate = false;
#endif

// Every case ends with its battery RAM, clock record and savestate written, the output flushed
// into its file (where it is buffered), and the status its parent expects. All cases run at once.
TEST(StopSignals, a_run_ends_on_the_signals_a_terminal_or_a_supervisor_sends_as_at_its_frame_limit) {
    const char* kTerm = "[OTRT] Run stopped by SIGTERM\n";
    const char* kInt = "[OTRT] Run stopped by SIGINT\n";
    const char* kHup = "[OTRT] Run stopped by SIGHUP\n";
    const StopCase cases[] = {
        {"SIGTERM without a window", {"--headless"}, {}, {{1000, SIGTERM}}, SIGTERM, {kTerm}, {}},
        {"Ctrl-C in a benchmark", {"--benchmark"}, {}, {{1000, SIGINT}}, SIGINT, {kInt}, {}},
        {"the terminal closed under a run without a window", {"--headless"}, {}, {{1000, SIGHUP}}, SIGHUP, {kHup}, {}},
        // The kernel's SIGHUP, then the shell's, as when a terminal closes.
        {"two SIGHUPs 1 ms apart without a window", {"--headless"}, {}, {{1000, SIGHUP}, {1001, SIGHUP}}, SIGHUP,
         {kHup}, {}},
        {"the terminal closed under a window: a quit request", {}, {}, {{1000, SIGHUP}}, 0, {kHup}, {}},
        {"two SIGHUPs 1 ms apart under a window", {}, {}, {{1000, SIGHUP}, {1001, SIGHUP}}, 0, {kHup}, {}},
        {"Ctrl-C in the window: a quit request", {}, {}, {{1000, SIGINT}}, 0, {kInt}, {}},
        {"SIGTERM to the window: a quit request", {}, {}, {{1000, SIGTERM}}, 0, {kTerm}, {}},
        // A supervisor's stop: SIGTERM, then SIGHUP to what is left of the service.
        {"SIGHUP after SIGTERM changes nothing", {"--headless"}, {}, {{1000, SIGTERM}, {1001, SIGHUP}}, SIGTERM,
         {kTerm}, {"SIGHUP"}, true},
        {"SIGINT ignored at start (a script's background job)", {"--headless"}, {SIGINT},
         {{500, SIGINT}, {1500, SIGTERM}}, SIGTERM, {kTerm}, {"SIGINT"}},
        {"SIGHUP ignored at start (nohup)", {"--headless"}, {SIGHUP}, {{500, SIGHUP}, {1500, SIGTERM}}, SIGTERM,
         {kTerm}, {"SIGHUP"}},
    };
    std::vector<const StopCase*> run_cases;
    for (const StopCase& c : cases) {
        if (!c.needs_prompt_signals || !kSignalsHandedOnLate) run_cases.push_back(&c);
    }
    std::vector<std::unique_ptr<SignalRun>> runs;
    std::vector<std::future<ProgramRun>> results;
    for (const StopCase* c : run_cases) {
        runs.push_back(std::make_unique<SignalRun>(c->mode, c->signals));
        SignalRun& run = *runs.back();
        run.launch.ignored_signals = c->ignored;
        results.push_back(std::async(std::launch::async, [&run] { return run_program(run.launch); }));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const StopCase& c = *run_cases[i];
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

// Closing the terminal of an interactive shell that runs the program in its foreground: the
// kernel's SIGHUP and the shell's reach it a fraction of a millisecond apart, and the run still
// ends with every save written.
TEST(StopSignals, closing_the_terminal_of_the_shell_that_runs_the_program_keeps_every_save) {
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--headless"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(mode.empty() ? "window" : "headless");
        SignalRun run(mode, {});
        ProgramRun result = run_in_closing_terminal(run.launch, [&] { return run.ready(); });
        std::string log = read_text(run.dir.file("run.log"));
        EXPECT_FALSE(result.timed_out) << log;
        EXPECT_EQ(1u, count_of(log, "[OTRT] Run stopped by SIGHUP\n")) << log;
        expect_saved_as_at_a_frame_limit(run.dir);
    }
}

}  // namespace
