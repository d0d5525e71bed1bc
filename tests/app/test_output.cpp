// Whole runs of the built program whose output is read slowly, never, or by a reader that goes
// away: the run is never held by it beyond the end's few seconds, never ended by it once a stop
// signal came, never changes what it shares with the shell or the rest of a pipeline, and says
// where it dropped output; both streams into one place keep the order they were printed in; and
// descriptors closed at start never receive the log. Then the output module itself, in a child
// process whose reader the test is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/output.h"
#include "tests/support/signal_run.h"

namespace {

// A [FRAME] line for every frame: a pipe nobody reads is full within a second.
const std::vector<std::string> kEveryFrameLogged = {"--log-slow-frames", "0.0001"};
// The interpreter's line for every instruction as well: more than half a megabyte a frame, so
// that output nobody takes fills the pipe and the queue within a few frames, in the window too.
const std::vector<std::string> kEveryInstructionLogged = {"--trace", "--log-slow-frames", "0.0001"};

const char* kDroppedLineEnd = " of output dropped while its reader was not reading";

std::vector<std::string> with(std::vector<std::string> mode, const std::vector<std::string>& more) {
    mode.insert(mode.end(), more.begin(), more.end());
    return mode;
}

void expect_shared_output_kept_blocking(const ProgramRun& run) {
    ASSERT_GE(run.output_flags, 0);
    EXPECT_EQ(0, run.output_flags & O_NONBLOCK) << "the shared output was left non-blocking";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool is_drop_line(const std::string& line) {
    return line.compare(0, 7, "[OTRT] ") == 0 && ends_with(line, kDroppedLineEnd);
}

// The amount a drop line names, in bytes, and how far its rounding may be from the truth.
bool drop_line_amount(const std::string& line, double* bytes, double* tolerance) {
    double value = 0;
    char unit[8] = {};
    if (std::sscanf(line.c_str(), "[OTRT] %lf %7s of output dropped", &value, unit) != 2) return false;
    std::string u = unit;
    double scale = u == "MB" ? 1e6 : u == "kB" ? 1e3 : u == "bytes" ? 1 : 0;
    *bytes = value * scale;
    *tolerance = scale / 2;
    return scale != 0;
}

// Once it holds, the window run's output is full as the test can see it: its pipe holds all it
// can, and the window has shown `frame` since, each frame printing more than the queue holds.
std::function<bool(const ProgramRun&)> full_and_shown(const TestTempDir& dir, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "screenshot_%05d.ppm", frame);
    std::string dump = dir.file(name);
    bool full = false;
    return [dump, full](const ProgramRun& so_far) mutable {
        full = full || so_far.output_full;
        return full && std::filesystem::exists(dump);
    };
}

// Output into a pipe that stays open and is never read (a reader that sleeps): once the pipe and
// the queue are full, the run waits for ever, as any program waits for its reader. The first
// SIGTERM, sent once the test sees it waiting, still ends the run with its files written; what it
// could not print is dropped.
TEST(Output, the_first_signal_ends_a_run_whose_output_nobody_reads) {
    SignalRun run(with({"--headless"}, kEveryInstructionLogged), {{0, SIGTERM}});
    run.launch.output = ProgramOutput::kStalled;
    run.launch.signals_from = output_seen_full();
    ProgramRun result = run_program(run.launch);
    EXPECT_FALSE(result.timed_out) << "the run went on waiting on its output";
    EXPECT_EQ(SIGTERM, result.signal);
    expect_saved_as_at_a_frame_limit(run.dir);
    expect_shared_output_kept_blocking(result);
}

// The window never waits for its output: with the pipe and the queue full, it plays on to its
// frame limit, or to the quit request that comes once it has shown frame 30 with both full, and
// ends within the end's few seconds.
TEST(Output, a_window_whose_output_nobody_reads_plays_on_and_ends) {
    struct Case {
        const char* behaviour;
        std::vector<std::string> more;
        std::vector<ProgramLaunch::TimedSignal> signals;
    } cases[] = {
        {"to its frame limit", {"--limit-frames", "120"}, {}},
        {"until SIGTERM", {"--dump-frames", "30"}, {{0, SIGTERM}}},
    };
    std::vector<std::unique_ptr<SignalRun>> runs;
    std::vector<std::future<ProgramRun>> results;
    for (const Case& c : cases) {
        runs.push_back(std::make_unique<SignalRun>(with(kEveryInstructionLogged, c.more), c.signals));
        SignalRun& run = *runs.back();
        run.launch.output = ProgramOutput::kStalled;
        if (!c.signals.empty()) run.launch.signals_from = full_and_shown(run.dir, 30);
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

// A window whose reader pauses (a paused pager, a busy tee) drops what its queue has no room for,
// and goes on playing. The reader, once it reads again, finds the gap said where it is: between
// the two sides of every gap in the frame numbers, a line of its own says how much was dropped.
TEST(Output, a_window_says_where_the_output_its_reader_did_not_take_was_dropped) {
    SignalRun run(with(kEveryInstructionLogged, {"--dump-frames", "30", "--limit-frames", "50"}), {});
    run.launch.output = ProgramOutput::kPaused;
    // Read until frame 5's line came, then not until frame 30 is shown: 25 frames' output, many
    // times what the pipe and the queue hold, finds no reader.
    enum { kBefore, kPausedNow, kAfter } phase = kBefore;
    std::string shown = run.dir.file("screenshot_00030.ppm");
    run.launch.reading = [&](const ProgramRun& so_far) {
        if (phase == kBefore && so_far.out.find("\n[FRAME] #5 ") != std::string::npos) phase = kPausedNow;
        if (phase == kPausedNow && std::filesystem::exists(shown)) phase = kAfter;
        return phase != kPausedNow;
    };
    ProgramRun result = run_program(run.launch);
    ASSERT_FALSE(result.timed_out) << "the window waited on its output while its reader paused";
    EXPECT_EQ(0, result.exit_code);

    std::vector<std::string> lines = lines_of(result.out);
    long long last_frame = -1;
    size_t drops = 0, drops_since_frame = 0, gaps = 0;
    for (const std::string& line : lines) {
        if (line.find(kDroppedLineEnd) != std::string::npos) {
            EXPECT_TRUE(is_drop_line(line)) << "the drop line is not a line of its own: " << line;
            ++drops;
            ++drops_since_frame;
            continue;
        }
        long long frame = 0;
        if (std::sscanf(line.c_str(), "[FRAME] #%lld ", &frame) != 1) continue;
        if (last_frame >= 0) {
            EXPECT_GT(frame, last_frame);
            if (frame != last_frame + 1) {
                ++gaps;
                EXPECT_GE(drops_since_frame, 1u) << "frames " << last_frame + 1 << " to " << frame - 1
                                                  << " are missing with no word";
            }
        }
        last_frame = frame;
        drops_since_frame = 0;
    }
    EXPECT_GE(gaps, 1u) << "the reader's pause left no gap in the frame lines";
    EXPECT_GE(drops, gaps);
    EXPECT_EQ(50, last_frame) << "the run's last frames after the pause are not all there";
    expect_saved_as_at_a_frame_limit(run.dir);
}

// Lines keep the order they were printed in, whichever of the two streams printed them, into a
// file ("> FILE 2>&1", or --log-file) as into a pipe or a socket: the start's lines before the
// first frame's, the first battery save's line after it and before the stop line, the
// savestate's after that.
TEST(Output, both_streams_into_one_file_or_pipe_keep_the_order_their_lines_were_printed_in) {
    const std::vector<std::string> in_order = {
        "[OTRT] RTC Unix time override: 1700000000\n",  // standard output
        "[OTRT] Allocated 8192 bytes for External RAM\n",
        "[FRAME] #1 ",  // standard error
        "[OTRT] Saved battery RAM for 'SIGNALCART'\n",
        "[OTRT] Run stopped by SIGTERM\n",
        "[OTRT] Saved state to end.state\n",
    };
    struct Case {
        const char* output;
        ProgramOutput kind;
        std::vector<std::string> more;
        const char* log;  // the file the output goes into; none for a pipe or socket
    } cases[] = {
        {"> run.log 2>&1", ProgramOutput::kFile, {}, "run.log"},
        {"--log-file", ProgramOutput::kFile, {"--log-file", "log.txt"}, "log.txt"},
        {"2>&1 | reader", ProgramOutput::kPaused, {}, nullptr},
        {"a socket", ProgramOutput::kSocket, {}, nullptr},
    };
    std::vector<std::unique_ptr<SignalRun>> runs;
    std::vector<std::future<ProgramRun>> results;
    for (const Case& c : cases) {
        std::vector<std::string> mode = with(with({"--headless"}, kEveryFrameLogged), c.more);
        runs.push_back(std::make_unique<SignalRun>(mode, std::vector<ProgramLaunch::TimedSignal>{{0, SIGTERM}}));
        SignalRun& run = *runs.back();
        run.launch.output = c.kind;
        std::string battery = run.dir.file("SIGNALCART.sav");
        run.launch.signals_from = [battery](const ProgramRun&) { return std::filesystem::exists(battery); };
        results.push_back(std::async(std::launch::async, [&run] { return run_program(run.launch); }));
    }
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(cases[i].output);
        ProgramRun result = results[i].get();
        EXPECT_EQ(SIGTERM, result.signal);
        std::string log = cases[i].log != nullptr ? read_text(runs[i]->dir.file(cases[i].log)) : result.out;
        size_t at = 0;
        for (const std::string& line : in_order) {
            size_t found = log.find(line, at);
            ASSERT_NE(std::string::npos, found) << "'" << line << "' not where it was printed:\n" << log;
            at = found + line.size();
        }
    }
}

// A reader that only starts a second after SIGTERM (a paused pager, a busy tee), sent once the
// pipe and the queue are seen full, still gets the end's lines, which waited for it.
TEST(Output, a_reader_slow_after_the_signal_still_gets_the_last_lines) {
    SignalRun run(with({"--headless"}, kEveryInstructionLogged), {{0, SIGTERM}});
    run.launch.output = ProgramOutput::kPaused;
    run.launch.signals_from = output_seen_full();
    auto signalled = std::make_shared<std::chrono::steady_clock::time_point>();
    run.launch.reading = [signalled](const ProgramRun& so_far) {
        if (so_far.signals_sent == 0) return false;
        auto now = std::chrono::steady_clock::now();
        if (*signalled == std::chrono::steady_clock::time_point()) *signalled = now;
        return now - *signalled >= std::chrono::seconds(1);
    };
    ProgramRun result = run_program(run.launch);
    EXPECT_EQ(SIGTERM, result.signal);
    size_t stop = result.out.find("[OTRT] Run stopped by SIGTERM\n");
    ASSERT_NE(std::string::npos, stop) << result.out.substr(result.out.size() - std::min<size_t>(2000, result.out.size()));
    EXPECT_NE(std::string::npos, result.out.find("[OTRT] Saved state to end.state\n", stop)) << result.out.substr(stop);
    expect_saved_as_at_a_frame_limit(run.dir);
}

// A slow reader, from the moment the pipe is full: the stop signal, sent once it took a given
// amount, ends the run without a window and is the window's quit request. The reader goes on at
// 16 kB a second, less in the end's two seconds than the pipe holds, or it stops at the signal (a
// pager the user left) and takes the rest only once the program ended. When the end's two seconds
// cut the writer off, what the reader gets ends at a line end.
// A reader that stops has first taken more than the pipe holds, so that all the pipe holds by then
// came while the program had far more to write than the pipe takes. A writer that hands a pipe
// more at once than it takes whole is then cut off in the middle of that, which ends a line only
// by chance (about one time in seventy with these lines): these rows run three times, so that such
// a writer passes a row only by a chance of about (1/70)^3.
TEST(Output, what_the_end_cuts_off_for_a_slow_reader_is_whole_lines) {
    struct Case {
        const char* behaviour;
        std::vector<std::string> mode;
        size_t bytes_per_second;
        size_t taken_before_the_signal;
        bool stops_at_the_signal;
        int runs;
    } cases[] = {
        {"without a window, read on slowly", {"--headless"}, 16000, 8000, false, 1},
        {"in the window, read on slowly", {}, 16000, 8000, false, 1},
        {"without a window, not read from the signal to the end", {"--headless"}, 256000, 160000, true, 3},
        {"in the window, not read from the signal to the end", {}, 256000, 160000, true, 3},
    };
    struct Run {
        const Case* c;
        std::unique_ptr<SignalRun> run;
        std::future<ProgramRun> result;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        for (int n = 0; n < c.runs; ++n) {
            auto run = std::make_unique<SignalRun>(with(c.mode, kEveryInstructionLogged),
                                                   std::vector<ProgramLaunch::TimedSignal>{{0, SIGTERM}});
            run->launch.output = ProgramOutput::kPaused;
            run->launch.reading_bytes_per_second = c.bytes_per_second;
            auto full = std::make_shared<bool>(false);
            bool stops = c.stops_at_the_signal;
            run->launch.reading = [full, stops](const ProgramRun& so_far) {
                *full = *full || so_far.output_full;
                return *full && !(stops && so_far.signals_sent > 0);
            };
            size_t taken = c.taken_before_the_signal;
            run->launch.signals_from = [full, taken](const ProgramRun& so_far) { return *full && so_far.out.size() >= taken; };
            const ProgramLaunch& launch = run->launch;
            runs.push_back({&c, std::move(run), std::async(std::launch::async, [&launch] { return run_program(launch); })});
        }
    }
    for (Run& r : runs) {
        SCOPED_TRACE(r.c->behaviour);
        ProgramRun result = r.result.get();
        EXPECT_FALSE(result.timed_out);
        ASSERT_FALSE(result.out.empty());
        EXPECT_EQ('\n', result.out.back()) << "the last line is cut: ..."
                                           << result.out.substr(result.out.size() - std::min<size_t>(300, result.out.size()));
        expect_saved_as_at_a_frame_limit(r.run->dir);
    }
}

// The reader goes away once the stop signal came: `| grep -m1` that leaves with the stop line, tee
// ended by the same Ctrl-C that reaches the whole pipeline. The rest of the output is dropped;
// the run ends by its signal with every file written, not by SIGPIPE.
TEST(Output, a_reader_gone_after_the_signal_does_not_end_the_run_before_its_saves) {
    struct Case {
        const char* behaviour;
        std::vector<std::string> more;
        std::vector<std::string> reader;
        int signal;
        bool to_the_group;
    } cases[] = {
        {"SIGTERM into | grep -m1 'Run stopped'", {}, {"grep", "-m1", "Run stopped"}, SIGTERM, false},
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

// The output module in a child process whose standard output (and, for the shared rows, standard
// error) goes into a pipe the test reads, or not, as the child's reader. The child prints in
// steps the reader starts, and prints its marks only as the reader takes what was printed before
// them, so that where output is dropped depends on what the reader did, never on a time or on how
// fast either side runs.
struct QueueChild {
    bool shared;        // both streams into the pipe, lines printed on unbuffered standard error;
                        // otherwise standard output alone, in blocks, so that lines are cut
    bool end_prints;    // the end prints a line of its own after the last gap
};

constexpr int kBlockLines = 30000;  // about 3 MB: more than the pipe and the queue hold
// The child prints one mark for each time the reader has taken this much more: a mark is a few
// bytes, so the queue, once it takes output again at half its size, can never fill with them.
constexpr size_t kReadPerMark = 4096;
// What the output's queue holds before it drops. Once the child printed its second block, the
// reader takes three quarters of that before the end comes (there is more than that to take), so
// that the end's print finds room at once and little is left for the end's two seconds.
constexpr size_t kQueueHolds = 1u << 20;
constexpr size_t kReadBeforeTheEnd = kQueueHolds / 4 * 3;
const int kWaitMs = 10000;  // only a child that waits on its output takes this long

std::string block_line(const char* step, int n) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %06d ....................................................................................\n",
                  step, n);
    return line;
}

void tell(int fd, const std::string& what) {
    for (size_t at = 0; at < what.size();) {
        ssize_t n = write(fd, what.data() + at, what.size() - at);
        if (n > 0) at += size_t(n);
        if (n < 0 && errno != EINTR) return;
    }
}

// The next word from the other side; 0 when none came in time or the other side is gone.
char word_from(int fd) {
    pollfd in = {fd, POLLIN, 0};
    char c;
    return poll(&in, 1, kWaitMs) == 1 && read(fd, &c, 1) == 1 ? c : 0;
}

// In the child: standard output into `out`, standard error too or into /dev/null, and the output
// module started on them.
void start_output_into(int out, bool errors_too) {
    int null = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    dup2(errors_too ? out : null, STDERR_FILENO);
    ot_output_start();
}

[[noreturn]] void run_queue_child(const QueueChild& c, int out, int go, int report) {
    start_output_into(out, c.shared);
    ot_output_never_wait();
    FILE* lines = c.shared ? stderr : stdout;
    // More than the pipe and the queue hold, with no reader.
    for (int n = 0; n < kBlockLines; ++n) std::fputs(block_line("line", n).c_str(), lines);
    std::fflush(lines);
    tell(report, "A");
    // The reader reads again: a mark each time it says so ('m'), until it has seen one ('G').
    for (int n = 0; word_from(go) == 'm'; ++n) {
        std::fprintf(lines, "mark %d\n", n);
        std::fflush(lines);
    }
    // The reader stopped again: more than fits once more, and then the end while it is dropped.
    for (int n = 0; n < kBlockLines; ++n) std::fputs(block_line("late", n).c_str(), lines);
    std::fflush(lines);
    tell(report, "B");
    if (word_from(go) != 'E') _exit(3);
    ot_output_end_soon();
    if (c.end_prints) std::fputs("the end\n", lines);
    ot_output_flush();
    _exit(0);
}

struct QueueRead {
    std::string out;
    bool completed = false;
};

// Reads what is there once something is, at most `limit` bytes: how much; 0 once the child's end
// is closed, -1 when nothing came within `wait_ms`.
ssize_t read_some(int fd, std::string* sink, size_t limit = 1 << 16, int wait_ms = kWaitMs) {
    char buffer[1 << 16];
    pollfd in = {fd, POLLIN, 0};
    if (poll(&in, 1, wait_ms) != 1) return -1;
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit));
    if (n > 0) sink->append(buffer, size_t(n));
    return n;
}

// The reader's side: nothing read until the child printed its first block; then everything until
// a mark came, saying 'm' for each kReadPerMark bytes taken; nothing until the child printed its
// second block; then kReadBeforeTheEnd bytes before it says 'E' for the end, and the rest.
QueueRead read_queue_child(const QueueChild& c) {
    QueueRead result;
    int out[2], go[2], report[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) run_queue_child(c, out[1], go[0], report[1]);
    close(out[1]);
    close(go[0]);
    close(report[1]);
    bool steps = word_from(report[0]) == 'A';
    for (size_t taken = 0; steps;) {
        size_t looked = result.out.size() < 5 ? 0 : result.out.size() - 5;
        ssize_t n = read_some(out[0], &result.out);
        if (!(steps = n > 0)) break;
        tell(go[1], std::string((taken + size_t(n)) / kReadPerMark - taken / kReadPerMark, 'm'));
        taken += size_t(n);
        if (result.out.find("mark ", looked) != std::string::npos) break;
    }
    if (steps) tell(go[1], "G");
    steps = steps && word_from(report[0]) == 'B';
    for (size_t taken = 0; steps && taken < kReadBeforeTheEnd;) {
        ssize_t n = read_some(out[0], &result.out);
        steps = n > 0;
        taken += size_t(std::max<ssize_t>(n, 0));
    }
    if (steps) tell(go[1], "E");
    ssize_t n = steps ? 1 : -1;
    while (n > 0) n = read_some(out[0], &result.out);
    result.completed = n == 0;
    if (!result.completed) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.completed = result.completed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (int fd : {out[0], go[1], report[0]}) close(fd);
    return result;
}

// A line of the child's output: a step's line with its number, a drop line, or the end's line.
struct ChildLine {
    std::string kind;  // "line", "mark", "late", "drop", "end"
    int n = -1;
    std::string text;
};

// False for a line a gap cut: every line the child prints is whole where it arrives.
bool parse_child_line(const std::string& text, ChildLine* line) {
    line->text = text;
    char name[8] = {};
    if (is_drop_line(text)) {
        line->kind = "drop";
    } else if (text == "the end") {
        line->kind = "end";
    } else if (std::sscanf(text.c_str(), "mark %d", &line->n) == 1 && text == "mark " + std::to_string(line->n)) {
        line->kind = "mark";
    } else if (std::sscanf(text.c_str(), "%7s %d", name, &line->n) == 2 && text + "\n" == block_line(name, line->n)) {
        line->kind = name;
    } else {
        return false;
    }
    return true;
}

// The lines of `kind` numbered from `first` on, as one run from `*at`; returns the number after
// the last.
int run_of(const std::vector<ChildLine>& lines, size_t* at, const std::string& kind, int first) {
    int next = first;
    for (; *at < lines.size() && lines[*at].kind == kind; ++*at) {
        EXPECT_EQ(next, lines[*at].n) << "lines missing with no word before '" << lines[*at].text << "'";
        next = lines[*at].n + 1;
    }
    return next;
}

double block_bytes(const char* step, int from) {
    double bytes = 0;
    for (int n = from; n < kBlockLines; ++n) bytes += double(block_line(step, n).size());
    return bytes;
}

void expect_drop_line_at(const std::vector<ChildLine>& lines, size_t* at, double dropped_bytes) {
    ASSERT_LT(*at, lines.size());
    ASSERT_EQ("drop", lines[*at].kind) << "output missing with no word before '" << lines[*at].text << "'";
    double bytes = 0, tolerance = 0;
    ASSERT_TRUE(drop_line_amount(lines[*at].text, &bytes, &tolerance)) << lines[*at].text;
    EXPECT_NEAR(dropped_bytes, bytes, tolerance) << lines[*at].text;
    ++*at;
}

// Dropped output is said where it was dropped, in a line of its own, with how much: a gap cuts no
// line (the line it would cut is finished, or dropped whole), each gap is said once, and the end
// says the gap it comes in, before what it prints itself. The output the child prints is its
// lines 0 on, its marks, its late lines 0 on, and at the end "the end" in two of the rows.
TEST(Output, dropped_output_is_said_once_in_its_place_in_a_line_of_its_own) {
    const QueueChild cases[] = {
        {true, true},
        {true, false},
        {false, true},
        {false, false},
    };
    for (const QueueChild& c : cases) {
        SCOPED_TRACE(std::string(c.shared ? "both streams, by line" : "standard output alone, in blocks") +
                     (c.end_prints ? ", the end prints" : ", the end prints nothing"));
        QueueRead read = read_queue_child(c);
        ASSERT_TRUE(read.completed) << "the child waited on its output, or did not end";
        ASSERT_TRUE(!read.out.empty() && read.out.back() == '\n');
        std::vector<ChildLine> lines;
        for (const std::string& text : lines_of(read.out)) {
            lines.emplace_back();
            ASSERT_TRUE(parse_child_line(text, &lines.back())) << "a line cut by a gap: '" << text << "'";
        }
        size_t at = 0;
        int kept = run_of(lines, &at, "line", 0);
        // The first gap: the rest of the lines, and the marks printed while the queue drained.
        ASSERT_LT(at + 1, lines.size());
        int first_mark = lines[at + 1].kind == "mark" ? lines[at + 1].n : 0;
        double marks_dropped = 0;
        for (int n = 0; n < first_mark; ++n) marks_dropped += double(("mark " + std::to_string(n) + "\n").size());
        expect_drop_line_at(lines, &at, block_bytes("line", kept) + marks_dropped);
        EXPECT_GT(run_of(lines, &at, "mark", first_mark), first_mark) << "no mark after the first gap";
        kept = run_of(lines, &at, "late", 0);
        // The second gap, which the end says.
        expect_drop_line_at(lines, &at, block_bytes("late", kept));
        if (c.end_prints) {
            ASSERT_LT(at, lines.size());
            EXPECT_EQ("end", lines[at++].kind);
        }
        EXPECT_EQ(lines.size(), at) << "more after the end: '" << lines[at].text << "'";
    }
}

// How long text that ends no line waits for the rest of its line in a pipe, as the output module
// says it does.
constexpr long long kHalfLineWaitMs = 50;

// Waits until every thread of `pid` sleeps, seen three times in a row a millisecond apart; false
// when that never came.
bool wait_until_every_thread_sleeps(pid_t pid) {
    for (int sleeping = 0, looked = 0; looked < kWaitMs; ++looked) {
        sleeping = every_thread_sleeps(pid) ? sleeping + 1 : 0;
        if (sleeping == 3) return true;
        usleep(1000);
    }
    return false;
}

// The output module in a child whose standard output alone goes into a pipe that takes one page,
// as a reader can set a pipe. The child prints 40 whole lines of 97 bytes and the first 77 bytes of
// the next, and hands them over (as stdio hands over a full buffer wherever it ends). The reader
// takes the 40 lines, and once every thread of the child sleeps (its writer has done all it will
// with them) it reads no more and tells the child, which prints the rest of that line and more
// than the pipe holds, and ends. What the reader finds after the end is whole lines: the half line
// waited for the rest of it. Had the half line gone into the pipe alone, nothing more would fit
// beside it: the piece that finishes it, its short rest (20 bytes) and the whole lines after it
// that fit in one piece, is nearly a page.
// The rest must come while the half line may still wait for it: a child that took longer than
// that from its hand-over to the rest (a busy machine) says so, and the run is made again.
struct HalfLineRun {
    int status = -1;    // the child's exit status; 4: the rest came too late to tell anything
    std::string read;   // what the reader found, the 40 lines included
};

HalfLineRun run_half_line_child(int whole_lines, size_t half) {
    HalfLineRun run;
    const size_t whole_bytes = size_t(whole_lines) * block_line("line", 0).size();
    int out[2], go[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(go, O_CLOEXEC) != 0) {
        for (int fd : out) close(fd);
        return run;
    }
    if (fcntl(out[1], F_SETPIPE_SZ, 4096) != 4096) {
        for (int fd : {out[0], out[1], go[0], go[1]}) close(fd);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0) {
        start_output_into(out[1], false);
        int n = 0;
        for (; n < whole_lines; ++n) std::fputs(block_line("line", n).c_str(), stdout);
        std::string cut = block_line("line", n);
        std::fwrite(cut.data(), 1, half, stdout);
        long long handed_over = now_ms();
        std::fflush(stdout);
        if (word_from(go[0]) != 'G') _exit(3);
        // The first full buffer of these, the rest of the cut line in it, is handed over within them.
        std::fputs(cut.c_str() + half, stdout);
        for (++n; n < 2000; ++n) std::fputs(block_line("line", n).c_str(), stdout);
        bool in_time = now_ms() - handed_over < kHalfLineWaitMs;
        ot_output_end_soon();
        ot_output_flush();
        _exit(in_time ? 0 : 4);
    }
    close(out[1]);
    close(go[0]);
    while (run.read.size() < whole_bytes && read_some(out[0], &run.read, whole_bytes - run.read.size()) > 0) {
    }
    // A child that ended (its threads no longer sleep) ends the wait in time too.
    if (run.read.size() == whole_bytes) wait_until_every_thread_sleeps(pid);
    tell(go[1], "G");
    int status = 0;
    waitpid(pid, &status, 0);
    while (read_some(out[0], &run.read) > 0) {
    }
    close(out[0]);
    close(go[1]);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

TEST(Output, a_line_handed_over_unfinished_waits_for_its_end) {
    constexpr int kWholeLines = 40;
    constexpr size_t kHalf = 77;
    ASSERT_EQ(97u, block_line("line", 0).size()) << "the sizes here are chosen for lines of 97 bytes";
    {
        int probe[2];
        ASSERT_EQ(0, pipe2(probe, O_CLOEXEC));
        bool one_page = fcntl(probe[1], F_SETPIPE_SZ, 4096) == 4096;
        for (int fd : probe) close(fd);
        if (!one_page) GTEST_SKIP() << "a pipe of one page cannot be had here";
    }
    HalfLineRun run;
    for (int tries = 0; tries < 5 && (tries == 0 || run.status == 4); ++tries) {
        run = run_half_line_child(kWholeLines, kHalf);
    }
    ASSERT_NE(4, run.status) << "five times the child took longer than a half line waits to print the rest of it";
    EXPECT_EQ(0, run.status);
    ASSERT_GT(run.read.size(), kWholeLines * block_line("line", 0).size());
    EXPECT_EQ('\n', run.read.back()) << "the last line is cut: ..."
                                     << run.read.substr(run.read.size() - std::min<size_t>(200, run.read.size()));
    std::vector<std::string> lines = lines_of(run.read);
    for (size_t n = 0; n < lines.size(); ++n) EXPECT_EQ(block_line("line", int(n)), lines[n] + "\n");
}

// The output module in a child whose standard output alone goes into a pipe the test reads as it
// comes. The child hands over the start of a line, then the rest of it in one print larger than
// the queue holds, as stdio hands a large write over at once. Such a print waits for an empty
// queue, so the start of the line cannot wait for the rest of it for ever: the reader gets the
// whole line and the child ends.
TEST(Output, a_print_larger_than_the_queue_after_a_half_line_goes_out) {
    const std::string start = "the start of a line, then ";
    const std::string rest = std::string(2 * kQueueHolds, 'x') + "\n";
    int out[2];
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    pid_t pid = fork();
    if (pid == 0) {
        start_output_into(out[1], false);
        std::fputs(start.c_str(), stdout);
        std::fflush(stdout);
        std::fwrite(rest.data(), 1, rest.size(), stdout);
        ot_output_flush();
        _exit(0);
    }
    close(out[1]);
    std::string read;
    while (read.size() < start.size() + rest.size() && read_some(out[0], &read) > 0) {
    }
    if (read.size() < start.size() + rest.size()) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);
    EXPECT_TRUE(read == start + rest) << read.size() << " of " << start.size() + rest.size() << " bytes came";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The output module in a child whose standard output alone goes into a terminal or a pipe. The
// child prints text that ends no line and hands it over, as --serial-stdout hands over each byte
// the cartridge sends, then sleeps for a second, ends the line and exits. The reader gets the
// text while the line is still unfinished: from a terminal at once, from a pipe within the time a
// half line waits for its end. For the terminal that is shown without a clock: once every thread
// of the child sleeps (its writer has done all it will with the text), the child is stopped, so
// that no wait of its own can end, and the text must reach the reader all the same.
TEST(Output, text_handed_over_without_a_line_end_reaches_a_terminal_at_once_and_a_pipe_soon) {
    const std::string text = "01:ok  02:ok  03:ok  ";
    // Well under the child's second of sleep, however busy the machine.
    const long long slack_ms = 450;
    // Far longer than a stopped child's text takes to reach the reader of its terminal.
    const int stopped_wait_ms = 2000;
    const struct {
        const char* output;
        bool terminal;
    } cases[] = {{"a terminal", true}, {"a pipe", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        int reader = -1, writer = -1;
        if (c.terminal) {
            termios raw;
            cfmakeraw(&raw);
            ASSERT_EQ(0, openpty(&reader, &writer, nullptr, &raw, nullptr));
        } else {
            int ends[2];
            ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
            reader = ends[0];
            writer = ends[1];
        }
        int report[2];
        ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
        pid_t pid = fork();
        if (pid == 0) {
            close(reader);
            start_output_into(writer, false);
            std::fputs(text.c_str(), stdout);
            long long handed_over = now_ms();
            std::fflush(stdout);
            tell(report[1], std::string(reinterpret_cast<const char*>(&handed_over), sizeof handed_over));
            sleep(1);
            std::fputs("\n", stdout);
            ot_output_flush();
            _exit(0);
        }
        close(writer);
        close(report[1]);
        long long handed_over = 0;
        std::string said;
        while (said.size() < sizeof handed_over && read_some(report[0], &said, sizeof handed_over - said.size()) > 0) {
        }
        ASSERT_EQ(sizeof handed_over, said.size()) << "the child never handed its text over";
        std::memcpy(&handed_over, said.data(), sizeof handed_over);
        bool stopped = c.terminal && wait_until_every_thread_sleeps(pid) && kill(pid, SIGSTOP) == 0;
        EXPECT_EQ(c.terminal, stopped) << "the child never slept";
        // Whatever comes, until the text or a line end is there.
        std::string read;
        long long arrived = 0;
        while (read.size() < text.size() && read.find('\n') == std::string::npos) {
            if (read_some(reader, &read, 1 << 16, stopped ? stopped_wait_ms : kWaitMs) <= 0) break;
            arrived = now_ms();
        }
        if (stopped) kill(pid, SIGCONT);
        EXPECT_EQ(text, read) << "the text did not come before its line's end"
                              << (stopped ? " while the child was stopped" : "");
        if (!c.terminal && read == text) {
            EXPECT_LE(arrived - handed_over, kHalfLineWaitMs + slack_ms) << "the text came late";
        }
        while (read_some(reader, &read) > 0) {
        }
        EXPECT_EQ(text + "\n", read);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(reader);
        close(report[0]);
    }
}

}  // namespace
