// Frame loop and benchmark loop. No host library here: the host is reached through the
// ot_platform_ calls only, so the headless and the windowed host run the same loop.
#include "app/frame_loop.h"

#include <time.h>

#include <cstdio>

#include "app/stop_signal.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timer.h"
#include "runtime/core/trace.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/state/persistence.h"
#include "runtime/state/savestate.h"
#include "runtime/state/state_json.h"

namespace {

bool standard_serial_verdict_seen() { return otrt_serial_verdict_seen != 0; }

void standard_catch_up_video(OTContext* ctx) {
    if (ctx->cycles != ctx->last_sync_cycles) otrt_video_catch_up(ctx);
}

const OTLoopHooks kStandardHooks = {
    ot_reset_frame,
    ot_run_cycles,
    ot_get_framebuffer,
    standard_serial_verdict_seen,
    ot_platform_poll_events,
    ot_platform_get_smooth_lcd_transitions,
    ot_platform_render_frame,
    ot_platform_render_unfinished_frame,
    ot_platform_render_lcd_off_guest_frame,
    ot_platform_vsync,
    ot_platform_get_timing_info,
    standard_catch_up_video,
    ot_stop_signal,
};

// High-resolution counter in nanoseconds.
constexpr uint64_t kCounterFrequency = 1000000000ull;
uint64_t read_counter() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * kCounterFrequency + static_cast<uint64_t>(now.tv_nsec);
}

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency == 0 ? 0.0 : static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency);
}

bool lcd_is_on(OTContext* ctx) { return !ctx->lcd_off && (ot_io(ctx, 0xFF40) & 0x80) != 0; }

// A slice of a frame's cycles ended without a finished frame. Benchmark ticks bring the video unit
// along only every 1024 cycles, so the frame's end may already lie behind: the unit is brought up
// to date first, and only a frame that still has not finished is an unfinished one. Otherwise the
// frame would be counted twice, once here and once when the next slice notices its end.
bool frame_unfinished(OTContext* ctx, const OTLoopHooks* hooks) {
    if (ctx->frame_done) return false;
    hooks->catch_up_video(ctx);
    return !ctx->frame_done;
}

void print_frame_limit(uint64_t limit) {
    std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<unsigned long long>(limit));
}

// True, after its line, when a signal asked the run to stop.
bool stopped_by_signal(const OTLoopHooks* hooks) {
    int signal = hooks->stop_signal();
    if (signal == 0) return false;
    std::fprintf(stderr, "[OTRT] Run stopped by %s\n", ot_stop_signal_name(signal));
    return true;
}

void print_frame_line(const OTContext* ctx, uint64_t frame, double machine_ms, const OTPlatformTiming& t,
                      uint32_t cycles) {
    std::fprintf(stderr,
                 "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u "
                 "fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X last=%03X:%04X "
                 "total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                 static_cast<unsigned long long>(frame), machine_ms, t.render_ms, t.upload_ms, t.compose_ms,
                 t.present_ms, cycles, ctx->fallbacks, static_cast<unsigned long long>(ctx->interp_instr),
                 static_cast<unsigned long long>(ctx->interp_cycles), ctx->first_fallback_bank,
                 ctx->first_fallback_pc, ctx->last_fallback_bank, ctx->last_fallback_pc,
                 static_cast<unsigned long long>(ctx->total_fallbacks), ctx->frame_lcd_off_cycles,
                 ctx->lcd_transitions, ctx->lcd_spans, ctx->last_lcd_off_span);
}

void finish_interpreter_summary(const OTRunOptions* options) {
    if (options->report_interpreter_hotspots) otrt_flush_interpreter_summary();
    otrt_interpreter_summary_ctx = nullptr;
    otrt_interpreter_summary_enabled = 0;
    if (otrt_instruction_limit_callback == otrt_flush_interpreter_summary) otrt_instruction_limit_callback = nullptr;
}

// A failed file does not stop the other one; it only turns the exit code to 1.
int write_end_of_run_files(OTContext* ctx, const OTRunOptions* options) {
    int exit_code = 0;
    std::string error;
    if (options->dump_state_path != nullptr && !ot_context_write_state_json(ctx, options->dump_state_path, &error)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s: %s\n", options->dump_state_path, error.c_str());
        exit_code = 1;
    }
    if (options->save_state_path != nullptr && !ot_context_save_state_file(ctx, options->save_state_path)) {
        exit_code = 1;
    }
    return exit_code;
}

}  // namespace

const OTLoopHooks* ot_standard_loop_hooks(void) { return &kStandardHooks; }

OTLoopResult ot_frame_loop(OTContext* ctx, const OTRunOptions* options, const OTLoopHooks* hooks) {
    uint64_t frame_number = 0;
    for (;;) {
        double machine_ms = 0.0;
        hooks->reset_frame(ctx);
        ctx->stopped = 0;

        // Slices of one frame's cycles, in every mode: with the LCD off, or turned off before each
        // frame's end, no frame ever finishes, and a slice that ran until one did would hold the
        // loop (and with it events, presentation and the frame limit) for as long as the game
        // keeps the LCD off. A frame's worth of cycles without a finished frame counts as a
        // frame, whatever the LCD's state when it ends, once the video unit, brought up to date,
        // confirms that the frame did not finish (see frame_unfinished).
        bool unfinished_frame = false;
        // Read before every slice: the menu may change the setting between slices.
        bool smooth = false;
        do {
            smooth = hooks->get_smooth_lcd_transitions() != 0;
            uint32_t cycles_before = ctx->frame_cycles;
            uint64_t start = read_counter();
            hooks->run_cycles(ctx, OT_FRAME_CYCLES);
            uint64_t end = read_counter();
            if (options->stop_on_serial_verdict && hooks->serial_verdict_seen()) {
                return {OT_LOOP_SERIAL_VERDICT, frame_number};
            }
            uint32_t slice_cycles = ctx->frame_cycles - cycles_before;
            if (!hooks->poll_events(ctx)) return {OT_LOOP_QUIT, frame_number};
            if (stopped_by_signal(hooks)) return {OT_LOOP_STOP_SIGNAL, frame_number};
            // Progress reaches the battery file while the game runs, not only at a clean end.
            ot_context_save_ram_when_due(ctx);
            machine_ms += counter_ms(end, kCounterFrequency) - counter_ms(start, kCounterFrequency);
            if (slice_cycles >= OT_FRAME_CYCLES && frame_unfinished(ctx, hooks)) unfinished_frame = true;
        } while (!unfinished_frame && !ctx->frame_done);

        uint32_t frame_cycles = ctx->frame_cycles;

        // Every frame counted is presented and paced like a finished one, and the host numbers
        // it, so that dumps, hashes, scripts, recordings and the limit count the same frames. An
        // unfinished one is the LCD-off picture while the LCD is off, else the picture as far as
        // the video unit drew it; in the window with smooth transitions on the host shows it as
        // a slow frame (the last finished frame while it holds one).
        if (unfinished_frame && smooth && !options->headless) {
            hooks->render_unfinished_frame(lcd_is_on(ctx) ? hooks->get_framebuffer(ctx) : nullptr);
        } else if (unfinished_frame && !lcd_is_on(ctx)) {
            hooks->render_lcd_off_guest_frame();
        } else {
            const uint32_t* framebuffer = hooks->get_framebuffer(ctx);
            if (framebuffer != nullptr) hooks->render_frame(framebuffer);
        }
        ++frame_number;
        OTPlatformTiming frame_timing = {};
        hooks->get_timing_info(&frame_timing);

        bool slow = options->log_slow_frames_ms > 0.0 &&
                    machine_ms + frame_timing.render_ms >= options->log_slow_frames_ms;
        bool fell_back = options->log_frame_fallbacks && ctx->fallbacks != 0;
        if (slow || fell_back) print_frame_line(ctx, frame_number, machine_ms, frame_timing, frame_cycles);

        double wait_ms = 0.0;
        if (frame_cycles != 0) {
            hooks->vsync(frame_cycles);
            OTPlatformTiming pacing = {};
            hooks->get_timing_info(&pacing);
            wait_ms = pacing.vsync_ms;
        }
        if (options->log_slow_vsync_ms > 0.0 && wait_ms >= options->log_slow_vsync_ms) {
            std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", static_cast<unsigned long long>(frame_number),
                         wait_ms, frame_cycles);
        }

        if (options->frame_limit != 0 && frame_number >= options->frame_limit) {
            print_frame_limit(options->frame_limit);
            return {OT_LOOP_FRAME_LIMIT, frame_number};
        }
    }
}

OTLoopResult ot_benchmark_frames(OTContext* ctx, const OTRunOptions* options, const OTLoopHooks* hooks) {
    uint64_t frames = 0;
    if (options->stop_on_serial_verdict && hooks->serial_verdict_seen()) return {OT_LOOP_SERIAL_VERDICT, frames};
    for (;;) {
        hooks->reset_frame(ctx);
        ctx->stopped = 0;
        // Frame-sized slices: with the LCD off, or turned off before each frame's end, no frame
        // ever finishes, so a frame's worth of cycles without a finished frame counts as one, as
        // in the headless loop, and the frame limit still ends the run.
        do {
            uint32_t cycles_before = ctx->frame_cycles;
            hooks->run_cycles(ctx, OT_FRAME_CYCLES);
            if (stopped_by_signal(hooks)) return {OT_LOOP_STOP_SIGNAL, frames};
            if (ctx->frame_cycles - cycles_before >= OT_FRAME_CYCLES && frame_unfinished(ctx, hooks)) break;
        } while (!ctx->frame_done);
        ++frames;
        if (options->stop_on_serial_verdict && hooks->serial_verdict_seen()) return {OT_LOOP_SERIAL_VERDICT, frames};
        if (options->frame_limit != 0 && frames >= options->frame_limit) {
            print_frame_limit(options->frame_limit);
            return {OT_LOOP_FRAME_LIMIT, frames};
        }
    }
}

int ot_finish_frame_loop_run(OTContext* ctx, const OTRunOptions* options) {
    ot_platform_shutdown();
    finish_interpreter_summary(options);
    if (options->report_performance_counters) otrt_report_performance_counters(ctx);
    int exit_code = write_end_of_run_files(ctx, options);
    if (!ot_context_destroy_checked(ctx)) exit_code = 1;
    return exit_code;
}

int ot_finish_benchmark_run(OTContext* ctx, const OTRunOptions* options) {
    int exit_code = write_end_of_run_files(ctx, options);
    if (options->report_performance_counters) otrt_report_performance_counters(ctx);
    ot_platform_shutdown();
    finish_interpreter_summary(options);
    if (!ot_context_destroy_checked(ctx)) exit_code = 1;
    return exit_code;
}
