// Sound state access, the raw debug capture and the sound trace. Each test runs in its own
// temporary working directory, where the capture and trace files appear.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/sound/audio.h"
#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace fs = std::filesystem;

namespace {

// Drives the sound unit through a small harness and checks what its debug outputs and state
// functions leave behind. A harness object owns a context with a sound unit, registers write into
// that unit, and each sample the unit produces comes back through a callback into a per-context
// list of frames. The debug switches and the capture length are process-wide, so they must be set
// before the harness is built if its initial reset is to be traced, and the fixture restores them
// after each test. Later tests launch the whole program on a tiny cartridge and inspect its output
// files, and the last group saves, corrupts and reloads the unit's raw state.
struct Frame {
    int16_t left, right;
};
// Each context's frames, as the host would receive them.
std::map<const OTContext*, std::vector<Frame>*> g_frames;

// The context must already be registered in g_frames: for an unknown one, operator[] would insert
// a null pointer and the push would go through it.
void record_frame(OTContext* ctx, int16_t left, int16_t right) { g_frames[ctx]->push_back({left, right}); }

// Owns one context and its sound unit and collects the frames that unit produces. Building it
// performs a reset, which also starts a new capture and writes the trace's reset line when those
// are switched on.
struct Unit {
    // The braces value-initialise the context, so tests that don't set the cycle counter see cyc=0
    // in the trace.
    std::unique_ptr<OTContext> ctx{new OTContext{}};
    std::vector<Frame> frames;
    Unit() {
        ctx->apu = ot_audio_create();
        ot_audio_reset(ctx->apu);
        ctx->callbacks.sample_sink = record_frame;
        g_frames[ctx.get()] = &frames;
    }
    // The apu is null when destroy_unit has already run, which keeps the unit from being destroyed
    // twice. The map entry goes while the context still exists, because members are destroyed
    // after this body.
    ~Unit() {
        if (ctx->apu) ot_audio_destroy(ctx->apu);
        g_frames.erase(ctx.get());
    }
    // Ends the unit early so that a test can read the capture file after the last partial block
    // has been written out. No writes or samples may follow on this object.
    void destroy_unit() {
        ot_audio_destroy(ctx->apu);
        ctx->apu = nullptr;
    }
    void write(uint16_t a, uint8_t v) { ot_audio_write(ctx.get(), a, v); }
    // Runs until `count` more samples have been produced.
    void run_samples(size_t count) {
        // The target counts from the frames already collected, so successive calls add up: 3000
        // and then 500 give 3500 in the list.
        size_t target = frames.size() + count;
        while (frames.size() < target) {
            // Stepping by exactly the cycles left until the next sample keeps the loop from
            // running past the target. The context's own cycle counter is not advanced here, which
            // is why traces show the same cyc value throughout a test.
            int32_t due = ot_audio_cycles_until_sample(ctx.get());
            ot_audio_step_timed(ctx.get(), 0x0100, (uint32_t)due, false, 0);
        }
    }
    // Channel 1 at full volume toggling through its duty steps, on both sides.
    void play_square() {
        // The trigger bit in FF14 comes last, so the channel starts with its duty, volume and
        // frequency already set. The frequency is 0x700 = 1792, from 00 in FF13 and the low three
        // bits of 87.
        write(0xFF25, 0xFF);
        write(0xFF11, 0x80);
        write(0xFF12, 0xF0);
        write(0xFF13, 0x00);
        write(0xFF14, 0x87);
    }
};

// A final newline does not produce an extra empty entry, and empty text gives no lines, so the
// size of the result equals the number of log lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SoundDebug : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vesperline_sound_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Taken before the directory changes, since TearDown needs the old one to return to.
        previous_ = fs::current_path();
        fs::current_path(dir_);
        ot_audio_set_debug_capture_seconds(10);
    }
    void TearDown() override {
        // Both outputs are switched off before the directory goes, so later tests start with no
        // debug files being written.
        ot_audio_set_debug(false);
        ot_audio_set_debug_trace(false);
        ot_audio_set_debug_capture_seconds(10);
        // The process leaves the temporary directory before deleting it, so it is never left with
        // a working directory that no longer exists.
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    fs::path dir_, previous_;
};

// One second at 44100 samples per second, so this text matches only when the limit was set to one
// second.
const char kCompletion[] = "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n";

TEST_F(SoundDebug, one_second_capture_is_176400_bytes_of_the_delivered_samples_with_one_completion_line) {
    // Capturing starts before the switch is turned on, because turning it on prints the enabled
    // message that is counted below.
    testing::internal::CaptureStdout();
    ot_audio_set_debug(true);
    ot_audio_set_debug_capture_seconds(1);
    {
        Unit u;
        u.play_square();
        u.run_samples(2 * 44100 + 10);  // past the limit: nothing more is captured
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(count_of(out, kCompletion), 1u) << out;
        EXPECT_EQ(count_of(out, "[AUDIO] Debug audio capture enabled\n"), 1u) << out;

        std::string raw = read_text("debug_audio.raw");
        // Each frame takes four bytes, two 16-bit samples, so 44100 frames make 176400 bytes.
        ASSERT_EQ(raw.size(), 176400u);
        // A stride of 997 compares 45 frames spread over the whole second, the last at index
        // 43868.
        for (size_t i = 0; i < 44100; i += 997) {
            const uint8_t* p = (const uint8_t*)raw.data() + i * 4;
            // Samples are stored low byte first, left before right. The cast restores the sign:
            // bytes E0 FF give 0xFFE0, which is -32.
            EXPECT_EQ((int16_t)(p[0] | (p[1] << 8)), u.frames[i].left) << i;
            EXPECT_EQ((int16_t)(p[2] | (p[3] << 8)), u.frames[i].right) << i;
        }
        // The capture has the shape of the square wave, negative samples included.
        bool negative = false;
        for (size_t i = 0; i < 44100; ++i) negative |= u.frames[i].left < 0;
        EXPECT_TRUE(negative);
    }
    // Read again after the unit is gone, to show that destroying it appends nothing to a completed
    // capture.
    EXPECT_EQ(read_text("debug_audio.raw").size(), 176400u);
}

TEST_F(SoundDebug, a_short_run_leaves_every_captured_frame_in_the_file_without_a_completion_line) {
    testing::internal::CaptureStdout();
    ot_audio_set_debug(true);
    Unit u;
    u.play_square();
    u.run_samples(2048 * 2 + 5);  // two full blocks and a partial one
    // Only full blocks have reached the file so far: 4096 frames, 16384 bytes. The other five
    // frames are still buffered.
    EXPECT_EQ(read_text("debug_audio.raw").size(), 2048u * 2 * 4);
    u.destroy_unit();
    // Destroying the unit writes the partial block, which brings the file to 4101 frames or 16404
    // bytes.
    EXPECT_EQ(read_text("debug_audio.raw").size(), (2048u * 2 + 5) * 4);
    // The ten-second limit from SetUp is far from reached, so the completion line must be absent.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Wrote"), std::string::npos);
}

TEST_F(SoundDebug, a_reset_starts_a_new_capture_in_a_truncated_file) {
    ot_audio_set_debug(true);
    Unit u;
    // 3000 frames are one written block of 2048 and 952 buffered ones. The reset has to discard
    // both kinds, or the final size would exceed 500 frames.
    u.run_samples(3000);
    ot_audio_reset(u.ctx->apu);
    u.run_samples(500);
    u.destroy_unit();
    EXPECT_EQ(read_text("debug_audio.raw").size(), 500u * 4);
}

TEST_F(SoundDebug, buffered_frames_survive_an_abrupt_end_of_the_process) {
    struct ExitCase {
        const char* name;
        std::function<void()> end;
    };
    const ExitCase cases[] = {
        {"explicit flush, then an exit without clean-up", [] {
             // _exit runs neither exit handlers nor destructors, so the explicit flush is the only
             // thing that can save the frames.
             audio_debug_capture_flush();
             _exit(0);
         }},
        {"plain process exit", [] { std::exit(0); }},
    };
    // Each case ends its process, so EXPECT_EXIT runs it in a child. The child shares the working
    // directory, which lets the parent read the file it left.
    for (const ExitCase& c : cases) {
        // Without this, the second case could pass on the file left by the first.
        std::remove("debug_audio.raw");
        EXPECT_EXIT(
            {
                ot_audio_set_debug(true);
                Unit u;
                u.run_samples(100);
                c.end();
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
        // 100 frames are less than one block, so all 400 bytes come from the flush at the end.
        // std::exit does not unwind the stack either, so the local Unit's destructor has no part
        // in it.
        EXPECT_EQ(read_text("debug_audio.raw").size(), 400u) << c.name;
    }
}

TEST_F(SoundDebug, a_failed_capture_write_is_reported_as_a_failure_not_as_written_samples) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Opening /dev/full succeeds but writes to it fail for lack of space, so the link exercises a
    // write failure and not an open failure.
    fs::create_symlink("/dev/full", "debug_audio.raw");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ot_audio_set_debug(true);
    ot_audio_set_debug_capture_seconds(1);
    Unit u;
    // Runs past the one-second limit, the point where a successful capture would print its
    // completion line. The error must still appear just once.
    u.run_samples(44100 + 100);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Wrote"), std::string::npos) << out;
    EXPECT_EQ(count_of(err, "[AUDIO] Debug capture failed: could not write debug_audio.raw"), 1u) << err;
}

TEST_F(SoundDebug, capture_length_in_seconds) {
    struct SecondsCase {
        uint32_t seconds;
        int32_t samples;
    };
    // Zero selects the ten-second default of 441000 samples. 48695 seconds give 2147449500, the
    // last product that fits in an int32_t; 48696 would give 2147493600, so it and anything larger
    // are held at 0x7FFFFFFF.
    const SecondsCase cases[] = {
        {0, 441000}, {1, 44100}, {10, 441000}, {48695, 2147449500}, {48696, 0x7FFFFFFF}, {0xFFFFFFFF, 0x7FFFFFFF},
    };
    for (const SecondsCase& c : cases) {
        ot_audio_set_debug_capture_seconds(c.seconds);
        EXPECT_EQ(g_debug_capture_limit_samples, c.samples) << c.seconds;
    }
}

TEST_F(SoundDebug, trace_starts_with_the_reset_state_and_names_every_written_register) {
    struct NameCase {
        uint16_t address;
        const char* name;
    };
    // Addresses without a register of their own, such as FF15, FF1F and FF27, are named WAVE just
    // like the wave RAM at FF30 to FF3F.
    const NameCase names[] = {
        {0xFF10, "NR10"}, {0xFF14, "NR14"}, {0xFF15, "WAVE"}, {0xFF16, "NR21"}, {0xFF19, "NR24"},
        {0xFF1A, "NR30"}, {0xFF1E, "NR34"}, {0xFF1F, "WAVE"}, {0xFF20, "NR41"}, {0xFF23, "NR44"},
        {0xFF24, "NR50"}, {0xFF25, "NR51"}, {0xFF27, "WAVE"}, {0xFF30, "WAVE"}, {0xFF3F, "WAVE"},
    };
    testing::internal::CaptureStdout();
    ot_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    Unit u;
    // Set after the unit's reset, so the first line carries cyc=0 and the writes carry 1234.
    u.ctx->cycles = 1234;
    for (const NameCase& n : names) u.write(n.address, 0x00);
    u.write(0xFF26, 0x5A);  // power off: the write line, then the state line
    // The unit is still alive here, so every line must already be in the file without any closing
    // step.
    std::vector<std::string> lines = lines_of(read_text("debug_audio_trace.log"));
    // One reset line, 15 writes and the two lines of the power-off make 18. The zero writes add no
    // state lines because none of them has the trigger bit set.
    ASSERT_EQ(lines.size(), 1 + std::size(names) + 2);
    EXPECT_EQ(lines[0],
              "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 | "
              "ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | ch4 en=0 "
              "len=0 vol=0 poly=00 lfsr=0000");
    for (size_t i = 0; i < std::size(names); ++i) {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "[WRITE] cyc=1234 addr=%04X %s <= 00", names[i].address,
                      names[i].name);
        EXPECT_EQ(lines[1 + i], expected);
    }
    EXPECT_EQ(lines[lines.size() - 2], "[WRITE] cyc=1234 addr=FF26 NR52 <= 5A");
    // rfind with position 0 matches only at the start of the string, so this is a prefix test. The
    // write line shows the raw value 5A, while the state line shows the registers after the
    // power-off has cleared them.
    EXPECT_EQ(lines.back().rfind("[STATE] cyc=1234 reason=nr52-power-off nr50=00 nr51=00 nr52=01 |", 0), 0u)
        << lines.back();
}

TEST_F(SoundDebug, trace_reports_the_first_audible_sample_and_each_second) {
    ot_audio_set_debug_trace(true);
    Unit u;
    u.ctx->cycles = 777;
    // Filling the wave RAM with FF makes the channel's output constant, so the first sample and
    // the per-second count can be predicted.
    for (int i = 0; i < 16; ++i) u.write(0xFF30 + i, 0xFF);
    u.write(0xFF1A, 0x80);
    u.write(0xFF1C, 0x20);
    u.write(0xFF25, 0x44);  // channel 3 on both sides
    u.write(0xFF1E, 0x80);
    // Exactly two seconds, so the second summary has to appear on the very last sample.
    u.run_samples(44100 * 2);

    std::string log = read_text("debug_audio_trace.log");
    EXPECT_EQ(count_of(log, "[FIRST-NONZERO]"), 1u);
    // Samples are counted from 1, and 1/44100 s is 0.0227 ms, printed as 0.02. The state line must
    // follow directly, hence the single search string spanning both.
    EXPECT_NE(log.find("[FIRST-NONZERO] sample=1 time_ms=0.02 cyc=777 left=3584 right=3584 ch=[0,0,7,0]\n"
                       "[STATE] cyc=777 reason=first-nonzero "),
              std::string::npos)
        << log;

    // The summary agrees with what the host received.
    uint32_t nonzero = 0;
    int peak = 0;
    // The first summary covers the first 44100 frames. A frame with sound on both sides counts
    // once, and the peak is the largest magnitude on either side.
    for (size_t i = 0; i < 44100; ++i) {
        const Frame& f = u.frames[i];
        if (f.left != 0 || f.right != 0) ++nonzero;
        peak = std::max({peak, std::abs((int)f.left), std::abs((int)f.right)});
    }
    char expected[160];
    std::snprintf(expected, sizeof(expected),
                  "[SECOND 1] cyc=777 nonzero=%u/44100 peak=%d ch1=0 ch2=0 ch3=44100 ch4=0\n"
                  "[STATE] cyc=777 reason=second-summary ",
                  nonzero, peak);
    EXPECT_NE(log.find(expected), std::string::npos) << expected;
    EXPECT_EQ(count_of(log, "[SECOND 2] cyc=777 nonzero="), 1u);
    EXPECT_EQ(count_of(log, "[SECOND "), 2u);
}

TEST_F(SoundDebug, triggers_and_power_changes_each_end_with_a_state_line_naming_the_reason) {
    struct ReasonCase {
        uint16_t address;
        uint8_t value;
        const char* reason;  // null: the write is logged without a state line
    };
    // The reason follows the value written and not a change of state: 80 to FF26 while the unit is
    // already on still reports power-on, and a second 00 reports power-off again. 07 to FF14 lacks
    // the trigger bit and so gives only the write line.
    const ReasonCase cases[] = {
        {0xFF14, 0x87, "trigger-ch1"}, {0xFF19, 0x80, "trigger-ch2"}, {0xFF1E, 0x80, "trigger-ch3"},
        {0xFF23, 0x80, "trigger-ch4"}, {0xFF14, 0x07, nullptr},        {0xFF26, 0x80, "nr52-power-on"},
        {0xFF26, 0x00, "nr52-power-off"}, {0xFF26, 0x00, "nr52-power-off"}, {0xFF26, 0x80, "nr52-power-on"},
    };
    ot_audio_set_debug_trace(true);
    Unit u;
    u.ctx->cycles = 42;
    // Counts what the reset has logged, so that each case can be checked by the lines it adds.
    size_t seen = lines_of(read_text("debug_audio_trace.log")).size();
    for (const ReasonCase& c : cases) {
        u.write(c.address, c.value);
        std::vector<std::string> lines = lines_of(read_text("debug_audio_trace.log"));
        char write_line[64];
        std::snprintf(write_line, sizeof(write_line), "[WRITE] cyc=42 addr=%04X %s <= %02X", c.address,
                      audio_debug_register_name(c.address), c.value);
        // Two new lines when a reason is expected, otherwise one. This is fatal on mismatch
        // because the indexing below relies on it.
        ASSERT_EQ(lines.size(), seen + (c.reason ? 2 : 1)) << write_line;
        EXPECT_EQ(lines[seen], write_line);
        if (c.reason) {
            // The trailing space makes the whole reason match, not just the beginning of a longer
            // one.
            std::string state = std::string("[STATE] cyc=42 reason=") + c.reason + " ";
            EXPECT_EQ(lines[seen + 1].rfind(state, 0), 0u) << lines[seen + 1];
        }
        seen = lines.size();
    }
}

TEST_F(SoundDebug, a_file_that_cannot_be_opened_loses_only_what_came_before_it_could) {
    // A directory in the file's place makes every open fail until it is removed.
    fs::create_directory("debug_audio_trace.log");
    fs::create_directory("debug_audio.raw");
    testing::internal::CaptureStdout();
    ot_audio_set_debug(true);
    ot_audio_set_debug_trace(true);
    ot_audio_set_debug_capture_seconds(1);
    Unit u;  // the reset's state line is lost
    u.run_samples(300);
    // From here on an open can succeed, and the next write and the next samples must each try
    // again for the checks below to hold.
    fs::remove("debug_audio_trace.log");
    fs::remove("debug_audio.raw");
    u.write(0xFF24, 0x11);
    // Exactly the capture limit: the completion line appears only if the earlier 300 samples were
    // not counted and the capture begins with the first sample after the directory is removed.
    u.run_samples(44100);
    u.destroy_unit();
    EXPECT_EQ(count_of(testing::internal::GetCapturedStdout(), kCompletion), 1u);
    std::vector<std::string> lines = lines_of(read_text("debug_audio_trace.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[WRITE] cyc=0 addr=FF24 NR50 <= 11");
    // The 300 samples before the file could be opened were not captured, so the one-second
    // capture still holds a full second of samples, taken from the later ones.
    std::string raw = read_text("debug_audio.raw");
    ASSERT_EQ(raw.size(), 44100u * 4);
    EXPECT_EQ(count_of(read_text("debug_audio_trace.log"), "[SECOND 1]"), 1u);
}

TEST_F(SoundDebug, trace_and_capture_stay_silent_when_off) {
    Unit u;
    u.play_square();
    // 5000 frames exceed two blocks of 2048, so a capture left on would already have created its
    // file.
    u.run_samples(5000);
    EXPECT_FALSE(fs::exists("debug_audio.raw"));
    EXPECT_FALSE(fs::exists("debug_audio_trace.log"));
}

// --- whole program runs ---

// A cartridge that spins in place; the sound unit stays powered from reset and keeps sampling.
ProgramRun run_spinning_cart(const TestTempDir& dir, std::vector<std::string> args) {
    TestCart cart;
    // The offset FE is -2, counted from 0102 after the two-byte instruction, so the jump lands on
    // itself.
    cart.blocks.push_back({0, 0x0100, {0x18, 0xFE}});  // JR 0100
    dir.write_file("cart.ot", build_test_cart(cart));
    ProgramLaunch launch;
    // The program writes its debug files into its working directory, so each run's output lands in
    // the test's own folder.
    launch.working_dir = dir.path;
    launch.args = {"--rom", "cart.ot", "--save-dir", dir.path, "--headless"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return run_program(launch);
}

TEST(SoundDebugRun, debug_audio_for_one_second_writes_176400_bytes_and_one_completion_line) {
    TestTempDir dir;
    // 130 frames at just under 60 a second are a little over two seconds, enough to pass the
    // one-second limit.
    ProgramRun run = run_spinning_cart(dir, {"--debug-audio", "--debug-audio-seconds", "1", "--limit-frames", "130"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "[AUDIO] Debug audio capture enabled\n"), 1u) << run.out;
    EXPECT_EQ(count_of(run.out, kCompletion), 1u) << run.out;
    EXPECT_EQ(read_text(dir.file("debug_audio.raw")).size(), 176400u);
}

TEST(SoundDebugRun, the_trace_of_a_run_starts_with_the_reset_state_and_summarises_each_second) {
    TestTempDir dir;
    ProgramRun run = run_spinning_cart(dir, {"--debug-audio-trace", "--limit-frames", "130"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(count_of(run.out, "[AUDIO] Debug audio trace enabled\n"), 1u) << run.out;
    std::vector<std::string> lines = lines_of(read_text(dir.file("debug_audio_trace.log")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ", 0), 0u) << lines[0];
    size_t seconds = 0;
    for (const std::string& line : lines) seconds += line.rfind("[SECOND ", 0) == 0 ? 1 : 0;
    // The run lasts about two seconds, but only one summary is required, so the test does not
    // depend on exactly where the run ends.
    EXPECT_GE(seconds, 1u);
}

TEST(SoundDebugRun, the_instruction_limit_keeps_the_last_partial_block_of_the_capture) {
    TestTempDir dir;
    // Each pass of the loop is one jump of 12 cycles, so 300000 instructions are 3.6 million
    // cycles or about 0.86 seconds. That is some 37,850 frames, well short of the default
    // ten-second limit.
    ProgramRun run = run_spinning_cart(dir, {"--debug-audio", "--limit", "300000"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    ASSERT_NE(run.out.find("Instruction limit reached (300000)"), std::string::npos) << run.out;
    size_t size = read_text(dir.file("debug_audio.raw")).size();
    // Blocks of 2048 frames are written as they fill; only the flush at the limit adds the rest.
    EXPECT_GT(size, 8192u);
    EXPECT_EQ(size % 4, 0u);
    // A block is 2048 * 4 = 8192 bytes, so a remainder proves that the partial block was written
    // too.
    EXPECT_NE(size % 8192, 0u) << size;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos);
}

// --- state access ---

std::vector<uint8_t> saved_state(const OTAudio* apu) {
    std::vector<uint8_t> bytes(ot_audio_state_size());
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ot_audio_save_state(apu, bytes.data(), bytes.size()));
    return bytes;
}

TEST(SoundState, a_saved_state_restores_the_unit_exactly) {
    Unit a;
    a.play_square();
    a.write(0xFF21, 0xF0);
    a.write(0xFF23, 0x80);
    a.run_samples(3000);
    std::vector<uint8_t> state = saved_state(a.ctx->apu);

    Unit b;
    ASSERT_TRUE(ot_audio_load_state(b.ctx->apu, state.data(), state.size()));
    // Compares the structure's first OT_AUDIO_STATE_SIZE bytes, the part that a saved state
    // covers.
    EXPECT_EQ(std::memcmp(b.ctx->apu, a.ctx->apu, OT_AUDIO_STATE_SIZE), 0);
    a.run_samples(500);
    b.run_samples(500);
    for (size_t i = 0; i < 500; ++i) {
        // The first unit had already produced 3000 frames, so its continuation begins at index
        // 3000 while the restored unit's list begins at 0.
        EXPECT_EQ(a.frames[3000 + i].left, b.frames[i].left) << i;
        EXPECT_EQ(a.frames[3000 + i].right, b.frames[i].right) << i;
    }
}

TEST(SoundState, wrong_sizes_and_missing_pointers_copy_nothing) {
    Unit u;
    std::vector<uint8_t> state = saved_state(u.ctx->apu);
    std::vector<uint8_t> before = saved_state(u.ctx->apu);
    // Changes the copy so that a load which wrongly went through would show in the comparison with
    // the earlier state.
    state[0] = 0x12;
    EXPECT_FALSE(ot_audio_load_state(u.ctx->apu, state.data(), 191));
    EXPECT_FALSE(ot_audio_load_state(u.ctx->apu, state.data(), 193));
    EXPECT_FALSE(ot_audio_load_state(u.ctx->apu, nullptr, 192));
    EXPECT_FALSE(ot_audio_load_state(nullptr, state.data(), 192));
    EXPECT_EQ(saved_state(u.ctx->apu), before);
    // The EE fill reveals even a partial copy into the destination.
    std::vector<uint8_t> dest(192, 0xEE);
    EXPECT_FALSE(ot_audio_save_state(u.ctx->apu, dest.data(), 191));
    EXPECT_FALSE(ot_audio_save_state(nullptr, dest.data(), 192));
    EXPECT_EQ(dest, std::vector<uint8_t>(192, 0xEE));
    EXPECT_EQ(ot_audio_state_size(), 192u);
}

TEST(SoundState, a_state_with_any_index_or_counter_out_of_range_is_refused_whole) {
    struct BadField {
        const char* name;
        std::function<void(OTAudio&)> spoil;
    };
    // The numeric cases mostly sit just outside the accepted range: duty positions run from 0 to
    // 7, so 8 and -1 are refused, and a square timer stays below 2048 * 4 = 8192. Flags may only
    // be 0 or 1.
    const BadField cases[] = {
        {"duty position 1", [](OTAudio& s) { s.ch1_duty_position = 8; }},
        {"duty position 2", [](OTAudio& s) { s.ch2_duty_position = -1; }},
        {"wave position", [](OTAudio& s) { s.ch3_position = 32; }},
        {"negative wave position", [](OTAudio& s) { s.ch3_position = -2; }},
        {"sequencer step", [](OTAudio& s) { s.frame_sequencer_step = 8; }},
        {"length 1", [](OTAudio& s) { s.ch1_length = 65; }},
        {"length 3", [](OTAudio& s) { s.ch3_length = 257; }},
        {"length 4", [](OTAudio& s) { s.ch4_length = -1; }},
        {"volume", [](OTAudio& s) { s.ch2_volume = 16; }},
        {"envelope timer", [](OTAudio& s) { s.ch4_envelope_timer = 9; }},
        {"sweep timer", [](OTAudio& s) { s.ch1_sweep_timer = 9; }},
        {"shadow frequency", [](OTAudio& s) { s.ch1_shadow_frequency = 2048; }},
        {"square timer", [](OTAudio& s) { s.ch2_timer = 8192; }},
        {"wave timer", [](OTAudio& s) { s.ch3_timer = 0xFFFFFFFF; }},
        {"noise timer", [](OTAudio& s) { s.ch4_timer = 112u << 15; }},
        {"sample phase", [](OTAudio& s) { s.sample_accumulator = 0x400000; }},
        {"enabled flag", [](OTAudio& s) { s.ch3_enabled = 2; }},
        {"length flag", [](OTAudio& s) { s.ch4_length_enabled = 0xFF; }},
        {"sweep subtraction flag", [](OTAudio& s) { s.ch1_sweep_subtracted = 2; }},
    };
    for (const BadField& c : cases) {
        // A new unit for each case, so one case's result cannot influence the next.
        Unit u;
        u.play_square();
        std::vector<uint8_t> before = saved_state(u.ctx->apu);
        OTAudio spoiled;
        std::memcpy(&spoiled, before.data(), sizeof(spoiled));
        // Exactly one field is changed in an otherwise valid state, so a refusal can only come
        // from that field.
        c.spoil(spoiled);
        EXPECT_FALSE(ot_audio_state_valid(&spoiled, sizeof(spoiled))) << c.name;
        EXPECT_FALSE(ot_audio_load_state(u.ctx->apu, &spoiled, sizeof(spoiled))) << c.name;
        // The good fields must not be taken over either: the unit stays byte for byte as it was.
        EXPECT_EQ(saved_state(u.ctx->apu), before) << c.name;
    }
}

TEST(SoundState, the_largest_values_the_unit_itself_keeps_are_accepted) {
    Unit u;
    OTAudio s;
    // Starts from the state of a freshly reset unit, so the fields not set below hold valid
    // values.
    std::memcpy(&s, u.ctx->apu, sizeof(s));
    s.ch1_duty_position = 7;
    s.ch3_position = 31;
    s.frame_sequencer_step = 7;
    s.ch3_length = 256;
    s.ch4_length = 64;
    s.ch1_volume = 15;
    s.ch1_envelope_timer = 8;
    s.ch1_sweep_timer = 8;
    s.ch1_shadow_frequency = 2047;
    s.ch1_timer = 8191;
    s.ch3_timer = 4095;
    // These are the upper ends of the ranges refused in the previous test: 112 << 15 is 3670016,
    // so 3670015 is the largest noise timer, and 0x3FFFFF is one below the refused sample phase.
    s.ch4_timer = (112u << 15) - 1;
    s.sample_accumulator = 0x3FFFFF;
    EXPECT_TRUE(ot_audio_load_state(u.ctx->apu, &s, sizeof(s)));
    EXPECT_EQ(u.ctx->apu->ch3_position, 31);
}

TEST(SoundState, last_samples_are_zero_without_a_unit) {
    // Nonzero starting values, so the zeros below prove that the call wrote both outputs.
    int16_t left = 5, right = 6;
    ot_audio_get_samples(nullptr, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

}  // namespace
