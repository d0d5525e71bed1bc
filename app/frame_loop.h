// The frame loop, the benchmark loop and the end of a run.
#pragma once

#include <cstdint>

#include "app/options.h"
#include "platform/platform.h"
#include "runtime/core/context.h"

// One console frame: 154 lines of 456 dots.
constexpr uint32_t OT_FRAME_CYCLES = 70224;
constexpr uint32_t OT_NO_BUDGET = 0xFFFFFFFFu;

// The machine and host operations the loops call. The program uses the standard set; the
// loops' own tests drive them with recorded stand-ins.
struct OTLoopHooks {
    void (*reset_frame)(OTContext* ctx);
    uint32_t (*run_cycles)(OTContext* ctx, uint32_t budget);
    const uint32_t* (*get_framebuffer)(OTContext* ctx);
    bool (*serial_verdict_seen)(void);
    bool (*poll_events)(OTContext* ctx);
    int (*get_smooth_lcd_transitions)(void);
    void (*render_frame)(const uint32_t* framebuffer);
    void (*render_unfinished_frame)(const uint32_t* drawn);
    void (*render_lcd_off_guest_frame)(void);
    void (*vsync)(uint32_t cycles);
    void (*get_timing_info)(OTPlatformTiming* timing);
    // Brings the video unit up to the machine's time, even in benchmark mode (whose ticks bring
    // it along only every 1024 cycles), so that a frame that ended is seen as finished.
    void (*catch_up_video)(OTContext* ctx);
    // The SIGINT, SIGTERM or SIGHUP that asked the run to stop, 0 while none has
    // (app/stop_signal.h).
    int (*stop_signal)(void);
};

const OTLoopHooks* ot_standard_loop_hooks(void);

enum OTLoopEnd { OT_LOOP_QUIT, OT_LOOP_SERIAL_VERDICT, OT_LOOP_FRAME_LIMIT, OT_LOOP_STOP_SIGNAL };

struct OTLoopResult {
    OTLoopEnd end;
    uint64_t frames;  // frames finished
};

// Runs frames until a quit request, a stop signal, the serial verdict (with
// --stop-on-serial-verdict) or the frame limit; prints the "[FRAME]", "[VSYNC]" and "[LIMIT]"
// lines, and the line of a stop signal. Battery RAM that changed is written between slices when
// due (ot_context_save_ram_when_due). Slices are one frame's cycles long in every mode, and host
// events are polled after each. A slice of at least that many cycles in which no frame finished,
// even with the video unit brought up to date, counts as a frame, whatever the LCD's state:
// presented and paced for its cycles, and counted by the frame limit, so that a game that keeps
// the LCD off, or turns it off before each frame ends, neither holds the window nor outlasts the
// limit. The host numbers and dumps it like a finished frame (the LCD-off picture while the LCD
// is off), so that every per-frame feature counts the frames the limit counts; in the window with
// smooth LCD transitions on it is shown as a slow frame (ot_platform_render_unfinished_frame).
OTLoopResult ot_frame_loop(OTContext* ctx, const OTRunOptions* options, const OTLoopHooks* hooks);
// Runs frames with no host involvement until the frame limit, the serial verdict or a stop
// signal, in slices of one frame's cycles; a slice in which no frame finished, even with the
// video unit brought up to date, counts as a frame (a frame that ended is counted once, however
// late the benchmark ticks notice it).
// No battery writes between frames: a benchmark measures the machine alone; the end of the run
// saves.
OTLoopResult ot_benchmark_frames(OTContext* ctx, const OTRunOptions* options, const OTLoopHooks* hooks);

// End sequences: reports, JSON dump, savestate, host shutdown and context destruction, in the
// order of each loop. Return the exit code: 1 when a requested file, the battery RAM or the clock
// record could not be written.
int ot_finish_frame_loop_run(OTContext* ctx, const OTRunOptions* options);
int ot_finish_benchmark_run(OTContext* ctx, const OTRunOptions* options);
