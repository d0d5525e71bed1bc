// Time advance: the only place guest time moves.
#pragma once

#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/video/ppu.h"

void ot_add_cycles(OTContext* ctx, uint32_t base);
void ot_sync(OTContext* ctx);
// Brings the video unit up to `cycles` (no owed stall cycles) and works out how far it may fall
// behind again. Everything that looks at the unit's state from outside calls it or ot_sync.
void otrt_video_catch_up(OTContext* ctx);
// For a look at the video unit from outside the bus: brings it up to date, except in benchmark
// mode, which keeps its own every-1024-cycles schedule (in single speed: double speed keeps the
// exact one there too).
inline void otrt_video_observe(OTContext* ctx) {
    if ((!otrt_benchmark_fast_tick_enabled || ctx->mk2_double_speed) && ctx->cycles != ctx->last_sync_cycles)
        otrt_video_catch_up(ctx);
}
void otrt_audio_sync(OTContext* ctx);

// A tick by the time advance with every unit brought along whatever its next event, the window
// closed first (ot_tick's forms are checked against it).
void otrt_tick_full(OTContext* ctx, uint32_t n);
// The sound step of a single-speed tick whose open span cannot simply grow by n.
void otrt_tick_audio(OTContext* ctx, uint32_t n, uint16_t div);

// True while no process-wide mode (benchmark ticks, instruction limit, trace, forced eager sound or
// per-cycle timer) asks for the full time advance.
inline bool otrt_tick_plain_mode() {
    return (otrt_benchmark_fast_tick_enabled | otrt_trace_enabled | otrt_force_eager_audio |
            otrt_force_scalar_timer) == 0 &&
           otrt_instruction_limit == 0;
}

// True while nothing counts or prints the ot_tick calls themselves: the instruction limit counts
// every call, the tick and video traces print pc and the cycle at them. Two back-to-back pieces of
// one instruction's time with nothing between them that looks at the machine may then run as one
// call: the guest sees the same, since every unit gives the same result for any slicing of time.
// The eager video path keeps the pieces, so the lazy-video equivalence test compares both ways.
// Double speed keeps them too: there the sound unit takes its span in half system cycles, and
// where a span is handed over moves its rounding.
inline bool otrt_tick_calls_unobserved(const OTContext* ctx) {
    return ((otrt_instruction_limit == 0) & !otrt_trace_enabled &
            !(ctx->force_eager_video | ctx->entry_trace_enabled | ctx->mk2_double_speed)) &&
           ctx->ppu_trace_file == nullptr;
}

inline bool otrt_cartridge_has_clock(const OTContext* ctx) {
    return ctx->rom_size >= 0x148 && (ctx->rom[0x147] == 0x0F || ctx->rom[0x147] == 0x10);
}

// A pending interrupt that is enabled and may be taken now.
inline bool otrt_interrupt_due(const OTContext* ctx) {
    return ctx->ime && (ctx->io[0x0F] & ctx->io[OT_IO_IE] & 0x1F) != 0;
}

// The system-cycle counters and the run budget (ot_add_cycles).
inline void otrt_count_cycles(OTContext* ctx, uint32_t base) {
    ctx->cycles += base;
    ctx->total_cycles += base;
    ctx->frame_cycles += base;
    if (ctx->run_budget != 0 && ctx->cycles - ctx->run_budget_start >= ctx->run_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += base;
        ctx->total_lcd_off_cycles += base;
    }
}

// EI takes effect at the very end of a tick, after its safepoint test, and only by the tick of an
// instruction: the HBlank DMA stall ticked inside one must not let a pending interrupt in before
// the instruction has ended.
inline void otrt_apply_ei(OTContext* ctx) {
    if (ctx->ime_pending && !ctx->deferred_guard) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

// The divider and timer over n cycles when no TIMA overflow falls inside them: the divider counts
// and TIMA takes its edges. False, with nothing changed, when an overflow or its reload is under
// way; the timer unit then runs cycle by cycle around it.
inline bool otrt_timer_count(OTContext* ctx, uint32_t n) {
    // TIMA's step period per TAC clock select, in divider counts, as a power of two.
    static constexpr uint8_t kPeriodShift[4] = {10, 4, 6, 8};
    if (ctx->tima_reload_state != 0) return false;
    uint8_t tac = ctx->io[0x07];
    if (tac & 0x04) {
        uint32_t shift = kPeriodShift[tac & 3];
        uint32_t period = 1u << shift;
        uint32_t first = period - (ctx->div_counter & (period - 1));
        if (n >= first) {
            uint32_t edges = ((n - first) >> shift) + 1;
            if (ctx->io[0x05] + edges > 0xFF) return false;
            ctx->io[0x05] = (uint8_t)(ctx->io[0x05] + edges);
        }
    }
    ctx->div_counter = (uint16_t)(ctx->div_counter + n);
    ctx->io[0x04] = (uint8_t)(ctx->div_counter >> 8);
    return true;
}

// Ticks outside the counting window: the time advance, then the next window.
void otrt_tick_slow(OTContext* ctx, uint32_t n);
// Works out the counting window from the machine as it stands after a tick.
void otrt_tick_plan(OTContext* ctx);
// The window's counted cycles, settled: `counted` system cycles, which its ticks took as just as many
// CPU cycles in single speed, and in double speed as two each, less the half cycle the window
// started with, plus the one it ends with. They join the LCD-off counts, come off a serial
// transfer's countdown and join the sound span, or open one from the divider the window started
// with.
inline void otrt_tick_settle_counts(OTContext* ctx, uint8_t open, uint32_t counted, uint8_t double_speed,
                                    uint8_t start_half) {
    if (open & 2) {
        ctx->frame_lcd_off_cycles += counted;
        ctx->total_lcd_off_cycles += counted;
    }
    if (!(open & 5)) return;
    uint32_t cpu = double_speed ? 2 * counted + ctx->mk2_system_cycle_remainder - start_half : counted;
    if (open & 1) ctx->serial_cycles_left -= cpu;
    if ((open & 4) && cpu != 0) {
        if (ctx->audio_pending_cycles == 0) {
            ctx->audio_pending_div = (uint16_t)(ctx->div_counter - cpu);
            ctx->audio_pending_carry = start_half;
            ctx->audio_pending_double_speed = double_speed;
            ctx->audio_cycles_to_sample = ctx->tick_audio_until;
        }
        ctx->audio_pending_cycles += cpu;
        ctx->audio_cycles_to_sample -= counted;
    }
}
// Single speed's window, whose CPU cycles are as many as its system cycles.
inline void otrt_tick_settle_single(OTContext* ctx) {
    uint8_t open = ctx->tick_settle_open;
    ctx->tick_settle_open = 0;
    uint32_t counted = ctx->cycles - ctx->tick_settle_base;
    otrt_tick_settle_counts(ctx, open, counted, 0, 0);
}
// The same for double speed's window (bit 7), whose CPU cycles are two to a system cycle.
void otrt_tick_settle_double(OTContext* ctx);
inline void otrt_tick_settle(OTContext* ctx) {
    if (ctx->tick_settle_open) {
        if ((int8_t)ctx->tick_settle_open < 0) otrt_tick_settle_double(ctx);
        else otrt_tick_settle_single(ctx);
    }
}
// Something may bring an event sooner than the open window allows: the next tick works it out again
// (and settles the window's counts first).
inline void otrt_tick_recheck(OTContext* ctx) {
    ctx->tick_window = 0;
    ctx->tick_window_double = 0;
}
// The window closed with its counts settled, for whoever reads them next: a register write, the
// end of a run, a frame's reset, a savestate.
inline void otrt_tick_close(OTContext* ctx) {
    ctx->tick_window = 0;
    otrt_tick_settle(ctx);
}

// True when a tick of n cycles falls inside the counting window and EI's delay is not waiting:
// ot_tick then takes its counting form, whose pieces any slicing of the n cycles moves the same.
inline bool otrt_tick_in_window(const OTContext* ctx, uint32_t n) {
    return (n < ctx->tick_window) & !ctx->ime_pending;
}

// Advances guest time by n CPU cycles. Inside the counting window nothing but counters moves: the
// cycle counters, the divider with TIMA's steps and the clock's cycles (and, settled when the
// window closes, the serial transfer's countdown, the LCD-off counts and the sound span), which
// is all the time advance would do there. Any other tick, and one with EI's delay to apply, runs
// the time advance (otrt_tick_slow).
inline void ot_tick(OTContext* ctx, uint32_t n) {
    if (__builtin_expect(otrt_tick_in_window(ctx, n), 1)) {
        uint32_t old_div = ctx->div_counter;
        uint16_t div16 = (uint16_t)(old_div + n);
        ctx->div_counter = div16;
        ctx->io[0x04] = (uint8_t)(div16 >> 8);
        ctx->tick_window -= n;
        ctx->cycles += n;
        ctx->total_cycles += n;
        ctx->frame_cycles += n;
        if (ctx->tick_window_extras) {
            uint32_t div = old_div + n;
            ctx->io[0x05] = (uint8_t)(ctx->io[0x05] + ((div >> ctx->tick_tima_shift) - (old_div >> ctx->tick_tima_shift)));
            ctx->rtc.last_time += n & ctx->tick_clock_mask;
        }
        return;
    }
    otrt_tick_slow(ctx, n);
}
