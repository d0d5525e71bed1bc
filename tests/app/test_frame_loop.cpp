// The frame loop and the benchmark loop against a scripted machine and a recording host: which
// presentations and pacing calls happen for each slice, and how a run ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "runtime/core/settings.h"
#include "tests/support/bench_carts.h"
#include "tests/support/test_context.h"

namespace {

// One call of ot_run_cycles: the cycles it runs, whether the frame finishes, the LCD state it
// leaves, and the smooth-LCD setting the host reports before it.
struct Slice {
    uint32_t cycles;
    bool frame_done;
    bool lcd_on = true;
    bool smooth = true;
    bool quit = false;     // the host's event poll after this slice asks to quit
    bool verdict = false;  // the serial verdict appears during this slice
    uint32_t fallbacks = 0;
    int signal = 0;        // a stop signal arrives during this slice
};

struct Recorder {
    std::vector<Slice> script;
    size_t next = 0;
    bool verdict = false;
    std::vector<std::string> events;
    OTPlatformTiming timing = {};
    uint32_t framebuffer[160 * 144] = {};
};

Recorder* g_rec = nullptr;

const Slice& current() { return g_rec->script[g_rec->next - 1]; }

void reset_frame(OTContext* ctx) {
    ctx->frame_cycles = 0;
    ctx->frame_done = 0;
    ctx->fallbacks = 0;
}

uint32_t run_cycles(OTContext* ctx, uint32_t budget) {
    g_rec->events.push_back(budget == OT_NO_BUDGET ? "run" : "run " + std::to_string(budget));
    if (g_rec->next >= g_rec->script.size()) {
        ADD_FAILURE() << "the loop ran past the script";
        ctx->frame_done = 1;
        g_rec->verdict = true;
        return 0;
    }
    const Slice& s = g_rec->script[g_rec->next++];
    ctx->frame_cycles += s.cycles;
    ctx->frame_done = s.frame_done;
    ctx->lcd_off = s.lcd_on ? 0 : 1;
    ot_io(ctx, 0xFF40) = s.lcd_on ? 0x91 : 0x11;
    ctx->fallbacks += s.fallbacks;
    if (s.verdict) g_rec->verdict = true;
    return s.cycles;
}

const uint32_t* get_framebuffer(OTContext*) { return g_rec->framebuffer; }
bool verdict_seen() { return g_rec->verdict; }
bool poll_events(OTContext*) {
    g_rec->events.push_back("poll");
    return !current().quit;
}
int get_smooth() {
    size_t upcoming = g_rec->next < g_rec->script.size() ? g_rec->next : g_rec->script.size() - 1;
    return g_rec->script[upcoming].smooth;
}
void render_frame(const uint32_t*) { g_rec->events.push_back("render"); }
void render_unfinished_frame(const uint32_t* drawn) {
    g_rec->events.push_back(drawn != nullptr ? "unfinished drawn" : "unfinished lcd-off");
}
void render_lcd_off_guest_frame() { g_rec->events.push_back("lcd-off frame"); }
void vsync(uint32_t cycles) { g_rec->events.push_back("vsync " + std::to_string(cycles)); }
void get_timing_info(OTPlatformTiming* timing) { *timing = g_rec->timing; }
// The scripted machine's video unit is always up to date.
void catch_up_video(OTContext*) {}
int stop_signal() {
    if (g_rec->next == 0) return 0;
    if (current().signal != 0) g_rec->events.push_back("signal");
    return current().signal;
}

const OTLoopHooks kRecordingHooks = {reset_frame,     run_cycles,   get_framebuffer,         verdict_seen,
                                     poll_events,     get_smooth,   render_frame,            render_unfinished_frame,
                                     render_lcd_off_guest_frame,    vsync,                   get_timing_info,
                                     catch_up_video,  stop_signal};

struct LoopFixture : testing::Test {
    Recorder rec;
    uint8_t io[129] = {};
    OTContext ctx;
    OTRunOptions options = ot_default_run_options();
    void SetUp() override {
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.io = io;
        g_rec = &rec;
    }
    void TearDown() override { g_rec = nullptr; }
};

typedef std::vector<std::string> Events;

bool lcd_is_on_now(OTContext* ctx) { return !ctx->lcd_off && (ot_io(ctx, 0xFF40) & 0x80) != 0; }

struct SliceCase {
    const char* behaviour;
    std::vector<Slice> script;
    Events expected;
};

struct ScriptCase {
    const char* behaviour;
    std::vector<Slice> script;
    uint64_t frames;  // the frame limit, and the frames the run ends with
    Events expected;
};

// A windowed run (the fixture's options) with the smooth-LCD setting each slice gives.
TEST_F(LoopFixture, slices_present_and_pace_as_the_frame_goes) {
    const ScriptCase cases[] = {
        {"a_finished_frame_is_rendered_and_paced_for_its_cycles",
         {{70224, true}},
         1,
         {"run 70224", "poll", "render", "vsync 70224"}},
        {"lcd_off_for_three_frames_of_cycles_counts_each_as_a_frame_of_the_lcd_off_picture_and_paces_it",
         {{70224, false, false}, {70224, false, false}, {70224, false, false}, {10000, true}},
         4,
         {"run 70224", "poll", "unfinished lcd-off", "vsync 70224", "run 70224", "poll", "unfinished lcd-off",
          "vsync 70224", "run 70224", "poll", "unfinished lcd-off", "vsync 70224", "run 70224", "poll", "render",
          "vsync 10000"}},
        {"a_long_slice_ending_with_the_lcd_on_counts_as_a_frame_of_the_picture_drawn",
         {{70300, false}, {5000, true}},
         2,
         {"run 70224", "poll", "unfinished drawn", "vsync 70300", "run 70224", "poll", "render", "vsync 5000"}},
        {"a_finished_frame_of_no_cycles_gets_no_pacing",
         {{70300, false}, {0, true}},
         2,
         {"run 70224", "poll", "unfinished drawn", "vsync 70300", "run 70224", "poll", "render"}},
        {"short_slice_without_a_frame_is_neither_presented_nor_paced",
         {{30000, false}, {40224, true}},
         1,
         {"run 70224", "poll", "run 70224", "poll", "render", "vsync 70224"}},
        {"smooth_transitions_off_run_frame_sized_slices_too",
         {{70224, true, true, false}},
         1,
         {"run 70224", "poll", "render", "vsync 70224"}},
        {"setting_is_read_again_before_every_slice",
         {{70224, false, true, true}, {70224, false, false, false}, {1000, true, true, false}},
         3,
         {"run 70224", "poll", "unfinished drawn", "vsync 70224", "run 70224", "poll", "lcd-off frame", "vsync 70224",
          "run 70224", "poll", "render", "vsync 1000"}},
        {"a_long_slice_that_finishes_its_frame_is_rendered_once",
         {{140448, true, true, false}},
         1,
         {"run 70224", "poll", "render", "vsync 140448"}},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        rec = Recorder();
        rec.script = c.script;
        options.frame_limit = c.frames;
        testing::internal::CaptureStderr();
        OTLoopResult result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
        EXPECT_EQ("[LIMIT] Reached frame limit " + std::to_string(c.frames) + "\n",
                  testing::internal::GetCapturedStderr());
        EXPECT_EQ(OT_LOOP_FRAME_LIMIT, result.end);
        EXPECT_EQ(c.frames, result.frames);
        EXPECT_EQ(c.expected, rec.events);
        EXPECT_EQ(rec.script.size(), rec.next);
    }
}

struct ModeCase {
    const char* mode;
    bool smooth;
    bool headless;
    const char* lcd_off_picture;  // what a counted frame shows while the LCD is off
    const char* lcd_on_picture;   // ... and when the LCD is on at its end
};

// Whether the game keeps the LCD off, or turns it off before each frame's end, no frame finishes:
// in every mode each frame's worth of cycles still polls the host, is presented and paced, and
// counts towards the limit, and a quit request ends the run at its slice.
TEST_F(LoopFixture, a_stretch_without_a_finished_frame_counts_frames_polls_events_and_ends_in_every_mode) {
    const ModeCase modes[] = {
        {"window, smooth transitions on", true, false, "unfinished lcd-off", "unfinished drawn"},
        {"window, smooth transitions off", false, false, "lcd-off frame", "render"},
        {"headless, smooth transitions on", true, true, "lcd-off frame", "render"},
        {"headless, smooth transitions off", false, true, "lcd-off frame", "render"},
    };
    for (const ModeCase& m : modes) {
        SCOPED_TRACE(m.mode);
        options.headless = m.headless;
        for (bool lcd_on : {false, true}) {
            SCOPED_TRACE(lcd_on ? "LCD off before each frame's end" : "LCD kept off");
            rec = Recorder();
            for (int i = 0; i < 3; i++) rec.script.push_back({70224, false, lcd_on, m.smooth});
            options.frame_limit = 3;
            Events expected;
            for (int i = 0; i < 3; i++) {
                expected.insert(expected.end(),
                                {"run 70224", "poll", lcd_on ? m.lcd_on_picture : m.lcd_off_picture, "vsync 70224"});
            }
            testing::internal::CaptureStderr();
            OTLoopResult result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
            EXPECT_EQ("[LIMIT] Reached frame limit 3\n", testing::internal::GetCapturedStderr());
            EXPECT_EQ(OT_LOOP_FRAME_LIMIT, result.end);
            EXPECT_EQ(3u, result.frames);
            EXPECT_EQ(expected, rec.events);
            EXPECT_EQ(rec.script.size(), rec.next);

            // No limit: the quit request the host sees after the third slice ends the run there.
            rec = Recorder();
            for (int i = 0; i < 3; i++) rec.script.push_back({70224, false, lcd_on, m.smooth, i == 2});
            options.frame_limit = 0;
            expected.resize(expected.size() - 2);
            result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
            EXPECT_EQ(OT_LOOP_QUIT, result.end);
            EXPECT_EQ(2u, result.frames);
            EXPECT_EQ(expected, rec.events);
            EXPECT_EQ(rec.script.size(), rec.next);
        }
    }
}

TEST_F(LoopFixture, quit_during_a_frame_ends_the_run_without_presenting_or_pacing_it) {
    rec.script = {{70224, true}, {30000, false, true, true, true}};
    OTLoopResult result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ(OT_LOOP_QUIT, result.end);
    EXPECT_EQ(1u, result.frames);
    EXPECT_EQ((Events{"run 70224", "poll", "render", "vsync 70224", "run 70224", "poll"}), rec.events);
}

TEST_F(LoopFixture, serial_verdict_ends_the_run_after_its_slice_only_when_asked) {
    options.stop_on_serial_verdict = true;
    rec.script = {{70224, true}, {20000, false, true, true, false, true}};
    testing::internal::CaptureStderr();
    OTLoopResult result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(OT_LOOP_SERIAL_VERDICT, result.end);
    EXPECT_EQ(1u, result.frames);
    EXPECT_EQ((Events{"run 70224", "poll", "render", "vsync 70224", "run 70224"}), rec.events);

    options.stop_on_serial_verdict = false;
    options.frame_limit = 2;
    rec = Recorder();
    rec.script = {{70224, true}, {70224, true, true, true, false, true}};
    testing::internal::CaptureStderr();
    result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ("[LIMIT] Reached frame limit 2\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(OT_LOOP_FRAME_LIMIT, result.end);
}

TEST_F(LoopFixture, frame_line_reports_each_frame_counted_and_vsync_line_the_wait) {
    rec.timing = {0.25, 0.5, 0.125, 1.0, 2.0, 0};
    rec.script = {{70300, false}, {30000, false}, {5000, true}};
    options.frame_limit = 2;
    options.log_slow_frames_ms = 1e-9;
    options.log_slow_vsync_ms = 2.0;
    testing::internal::CaptureStderr();
    ot_frame_loop(&ctx, &options, &kRecordingHooks);
    std::string err = testing::internal::GetCapturedStderr();
    // The frame re-presented for a long slice, then the frame of the two slices that finished it:
    // each with its own presentation's times and its own cycles.
    EXPECT_EQ(0u, err.find("[FRAME] #1 emu=")) << err;
    const std::pair<std::string, std::string> frames[] = {{"#1", "70300"}, {"#2", "35000"}};
    for (const auto& frame : frames) {
        size_t line = err.find("[FRAME] " + frame.first + " emu=");
        ASSERT_NE(std::string::npos, line) << err;
        std::string text = err.substr(line, err.find('\n', line) - line);
        EXPECT_NE(std::string::npos,
                  text.find(" render=1.000ms upload=0.250ms compose=0.500ms present=0.125ms cycles=" + frame.second +
                            " fallbacks=0 "))
            << text;
    }
    EXPECT_NE(std::string::npos, err.find("[VSYNC] #1 wait=2.000ms cycles=70300\n")) << err;
    EXPECT_NE(std::string::npos, err.find("[VSYNC] #2 wait=2.000ms cycles=35000\n")) << err;
}

struct ThresholdCase {
    const char* behaviour;
    double render_ms;   // presentation time the host reports for the finished frame
    double vsync_ms;    // pacing wait the host reports
    double slow_frames_ms;
    double slow_vsync_ms;
    bool frame_line;
    bool vsync_line;
};

// The stand-in machine spends microseconds per frame, so the render time decides the frame test.
TEST_F(LoopFixture, slow_frame_and_vsync_lines_appear_only_at_or_above_their_thresholds) {
    const ThresholdCase cases[] = {
        {"both_thresholds_off", 50.0, 50.0, 0.0, 0.0, false, false},
        {"render_time_reaching_the_frame_threshold", 5.0, 0.0, 5.0, 0.0, true, false},
        {"frame_far_below_the_frame_threshold", 5.0, 0.0, 1005.0, 0.0, false, false},
        {"wait_reaching_the_vsync_threshold", 0.0, 2.5, 0.0, 2.5, false, true},
        {"wait_below_the_vsync_threshold", 0.0, 2.0, 0.0, 2.5, false, false},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        rec = Recorder();
        rec.timing.render_ms = c.render_ms;
        rec.timing.vsync_ms = c.vsync_ms;
        rec.script = {{70224, true}};
        options.frame_limit = 1;
        options.log_slow_frames_ms = c.slow_frames_ms;
        options.log_slow_vsync_ms = c.slow_vsync_ms;
        testing::internal::CaptureStderr();
        ot_frame_loop(&ctx, &options, &kRecordingHooks);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.frame_line, err.find("[FRAME] #1 emu=") != std::string::npos) << err;
        EXPECT_EQ(c.vsync_line, err.find("[VSYNC] #1 wait=") != std::string::npos) << err;
    }
}

TEST_F(LoopFixture, fallback_lines_appear_only_for_frames_with_fallbacks) {
    options.log_frame_fallbacks = true;
    options.frame_limit = 3;
    ctx.first_fallback_bank = 1;
    ctx.first_fallback_pc = 0x4000;
    ctx.last_fallback_bank = 0x1F;
    ctx.last_fallback_pc = 0x7FF0;
    ctx.total_fallbacks = 9;
    rec.script = {{70224, true}, {70224, true, true, true, false, false, 2}, {70224, true}};
    testing::internal::CaptureStderr();
    ot_frame_loop(&ctx, &options, &kRecordingHooks);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("[FRAME] #2 emu=")) << err;
    EXPECT_NE(std::string::npos, err.find(" cycles=70224 fallbacks=2 interp_instr=0 interp_cycles=0 "
                                          "first=001:4000 last=01F:7FF0 total_fallbacks=9 "))
        << err;
    EXPECT_EQ(std::string::npos, err.find("[FRAME] #1")) << err;
    EXPECT_EQ(std::string::npos, err.find("[FRAME] #3")) << err;
}

TEST_F(LoopFixture, benchmark_runs_whole_frames_without_the_host) {
    options.frame_limit = 2;
    rec.script = {{30000, false}, {40224, true}, {70224, true}};
    testing::internal::CaptureStderr();
    OTLoopResult result = ot_benchmark_frames(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ("[LIMIT] Reached frame limit 2\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(OT_LOOP_FRAME_LIMIT, result.end);
    EXPECT_EQ(2u, result.frames);
    EXPECT_EQ((Events{"run 70224", "run 70224", "run 70224"}), rec.events);
}

TEST_F(LoopFixture, benchmark_counts_a_frame_of_cycles_without_a_finished_frame_as_a_frame) {
    // LCD off, or turned off before each frame's end: no frame ever finishes, yet the limit ends
    // the run, whatever the LCD's state when the slice ends.
    options.frame_limit = 4;
    rec.script = {{70224, false, false}, {70300, false, true}, {5000, true}, {70224, false, false}};
    testing::internal::CaptureStderr();
    OTLoopResult result = ot_benchmark_frames(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ("[LIMIT] Reached frame limit 4\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(OT_LOOP_FRAME_LIMIT, result.end);
    EXPECT_EQ(4u, result.frames);
    EXPECT_EQ(rec.script.size(), rec.next);
}

TEST_F(LoopFixture, headless_counts_a_frame_of_cycles_without_a_finished_frame_as_a_numbered_frame) {
    options.headless = true;
    options.frame_limit = 1;
    // Each counted frame is rendered as a guest frame, so the host numbers and dumps it like
    // the frames the video unit finishes.
    const SliceCase cases[] = {
        {"smooth_transitions_on_number_the_lcd_off_picture_and_pace_the_slice",
         {{70224, false, false}},
         {"run 70224", "poll", "lcd-off frame", "vsync 70224"}},
        {"smooth_transitions_off_still_run_frame_sized_slices",
         {{70224, false, false, false}},
         {"run 70224", "poll", "lcd-off frame", "vsync 70224"}},
        {"a_short_slice_with_the_lcd_off_is_no_frame",
         {{30000, false, false, false}, {70224, false, false, false}},
         {"run 70224", "poll", "run 70224", "poll", "lcd-off frame", "vsync 100224"}},
        {"a_long_slice_that_ends_with_the_lcd_on_is_a_frame_showing_the_picture_drawn",
         {{70300, false, true, false}},
         {"run 70224", "poll", "render", "vsync 70300"}},
        {"a_long_slice_that_ends_with_the_lcd_on_with_smooth_transitions_on",
         {{70300, false, true, true}},
         {"run 70224", "poll", "render", "vsync 70300"}},
    };
    for (const SliceCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        rec = Recorder();
        rec.script = c.script;
        testing::internal::CaptureStderr();
        OTLoopResult result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
        EXPECT_EQ("[LIMIT] Reached frame limit 1\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(OT_LOOP_FRAME_LIMIT, result.end);
        EXPECT_EQ(1u, result.frames);
        EXPECT_EQ(c.expected, rec.events);
        EXPECT_EQ(rec.script.size(), rec.next);
    }
}

TEST_F(LoopFixture, headless_ends_a_run_whose_lcd_flickers_off_before_every_frame_end) {
    // On about 57,000 cycles, then off briefly, in a loop: no slice ends with the LCD off and no
    // frame ever finishes.
    options.headless = true;
    options.frame_limit = 120;
    for (int i = 0; i < 120; i++) rec.script.push_back({70224, false, true, false});
    testing::internal::CaptureStderr();
    OTLoopResult result = ot_frame_loop(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ("[LIMIT] Reached frame limit 120\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(120u, result.frames);
    EXPECT_EQ(rec.script.size(), rec.next);
}

TEST_F(LoopFixture, benchmark_stops_after_the_frame_of_the_verdict) {
    options.stop_on_serial_verdict = true;
    options.frame_limit = 10;
    rec.script = {{70224, true}, {30000, false, true, true, false, true}, {40224, true}};
    testing::internal::CaptureStderr();
    OTLoopResult result = ot_benchmark_frames(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(OT_LOOP_SERIAL_VERDICT, result.end);
    EXPECT_EQ(2u, result.frames);

    rec = Recorder();
    rec.verdict = true;
    result = ot_benchmark_frames(&ctx, &options, &kRecordingHooks);
    EXPECT_EQ(0u, result.frames);
    EXPECT_TRUE(rec.events.empty());
}

struct StopSignalCase {
    const char* loop;
    bool benchmark;
    int signal;
    const char* line;
    Events expected;
};

// Ctrl-C or SIGTERM without a window: either loop ends after the slice the signal came in, with
// one line; the frames before it count, and the unfinished one is neither presented nor paced.
TEST_F(LoopFixture, a_stop_signal_ends_either_loop_after_its_slice_with_one_line) {
    const StopSignalCase cases[] = {
        {"frame loop", false, SIGTERM, "[OTRT] Run stopped by SIGTERM\n",
         {"run 70224", "poll", "render", "vsync 70224", "run 70224", "poll", "signal"}},
        {"benchmark loop", true, SIGINT, "[OTRT] Run stopped by SIGINT\n", {"run 70224", "run 70224", "signal"}},
    };
    for (const StopSignalCase& c : cases) {
        SCOPED_TRACE(c.loop);
        rec = Recorder();
        Slice stopped = {30000, false};
        stopped.signal = c.signal;
        rec.script = {{70224, true}, stopped, {40224, true}};
        options.frame_limit = 10;
        testing::internal::CaptureStderr();
        OTLoopResult result = c.benchmark ? ot_benchmark_frames(&ctx, &options, &kRecordingHooks)
                                          : ot_frame_loop(&ctx, &options, &kRecordingHooks);
        EXPECT_EQ(c.line, testing::internal::GetCapturedStderr());
        EXPECT_EQ(OT_LOOP_STOP_SIGNAL, result.end);
        EXPECT_EQ(1u, result.frames);
        EXPECT_EQ(c.expected, rec.events);
    }
}

// The real machine in every loop, the host left out: an LCD-on program gets one counted frame per
// frame of the console, 70,224 cycles, however late the benchmark ticks (which bring the video
// unit along every 1024 cycles) notice a frame's end, in the window with either smooth-LCD setting
// as headless.
bool host_poll(OTContext*) { return true; }
int g_host_smooth = 0;
int host_smooth() { return g_host_smooth; }
void host_frame(const uint32_t*) {}
void host_nothing() {}
void host_vsync(uint32_t) {}
void host_timing(OTPlatformTiming* timing) { *timing = OTPlatformTiming(); }

OTLoopHooks machine_hooks() {
    OTLoopHooks hooks = *ot_standard_loop_hooks();
    hooks.poll_events = host_poll;
    hooks.get_smooth_lcd_transitions = host_smooth;
    hooks.render_frame = host_frame;
    hooks.render_unfinished_frame = host_frame;
    hooks.render_lcd_off_guest_frame = host_nothing;
    hooks.vsync = host_vsync;
    hooks.get_timing_info = host_timing;
    return hooks;
}

// Benchmark mode's process-wide settings, as --benchmark sets them, for one scope.
struct BenchmarkMode {
    uint8_t ticks = otrt_benchmark_fast_tick_enabled, rgb = otrt_rgb_framebuffer_enabled;
    BenchmarkMode() {
        otrt_benchmark_fast_tick_enabled = 1;
        otrt_rgb_framebuffer_enabled = 0;
    }
    ~BenchmarkMode() {
        otrt_benchmark_fast_tick_enabled = ticks;
        otrt_rgb_framebuffer_enabled = rgb;
    }
};

enum LoopKind { kBenchmarkLoop, kHeadlessLoop, kWindowLoopSmooth, kWindowLoopPlain };

TEST(FrameCountOnMachine, an_lcd_on_program_gets_one_counted_frame_per_console_frame_in_every_loop) {
    constexpr uint64_t kWarmUp = 6, kFrames = 24;
    const OTLoopHooks hooks = machine_hooks();
    struct Workload {
        const char* name;
        std::vector<uint8_t> (*cart)();
    };
    const Workload workloads[] = {{"frame benchmark", frame_bench_cart}, {"CPU-heavy", cpu_bench_cart},
                                  {"work-RAM code", ram_bench_cart},     {"polling", poll_bench_cart},
                                  {"window and objects", objects_bench_cart}, {"halts", halt_bench_cart}};
    const char* loop_names[] = {", benchmark loop", ", headless loop", ", window loop, smooth transitions on",
                                ", window loop, smooth transitions off"};
    for (LoopKind loop : {kBenchmarkLoop, kHeadlessLoop, kWindowLoopSmooth, kWindowLoopPlain}) {
        bool benchmark = loop == kBenchmarkLoop;
        g_host_smooth = loop == kWindowLoopSmooth ? 1 : 0;
        for (const Workload& w : workloads) {
            SCOPED_TRACE(std::string(w.name) + loop_names[loop]);
            std::unique_ptr<BenchmarkMode> mode(benchmark ? new BenchmarkMode : nullptr);
            ContextPtr ctx = make_bare_context();
            ASSERT_TRUE(ctx);
            std::vector<uint8_t> image = w.cart();
            ASSERT_TRUE(Quenmarsh_init(ctx.get(), image.data(), image.size()));
            OTRunOptions options = ot_default_run_options();
            options.headless = loop == kHeadlessLoop;
            auto run = [&](uint64_t frames) {
                options.frame_limit = frames;
                testing::internal::CaptureStderr();
                OTLoopResult result = benchmark ? ot_benchmark_frames(ctx.get(), &options, &hooks)
                                                : ot_frame_loop(ctx.get(), &options, &hooks);
                testing::internal::GetCapturedStderr();
                EXPECT_EQ(frames, result.frames);
            };
            // Past the program's set-up, with the LCD off while it fills video memory.
            run(kWarmUp);
            ASSERT_TRUE(lcd_is_on_now(ctx.get()));
            uint64_t start = ctx->total_cycles;
            run(kFrames);
            EXPECT_TRUE(lcd_is_on_now(ctx.get()));
            // Each frame's end is noticed at most one catch-up (1024 cycles and the instruction
            // under way) after it falls.
            int64_t off = static_cast<int64_t>(ctx->total_cycles - start) - static_cast<int64_t>(kFrames * OT_FRAME_CYCLES);
            EXPECT_LE(off < 0 ? -off : off, 1024 + 32) << "ran " << ctx->total_cycles - start << " cycles";
        }
    }
    g_host_smooth = 0;
}

}  // namespace
