// Time advance: cycle counters, budget, cartridge clock, units, safepoint and the EI delay.
//
// Each unit has a next event that can be seen from outside it: the video unit's next interrupt
// request, frame end or HBlank DMA block (in benchmark mode, its catch-up at the next multiple of
// 1024 cycles), TIMA's overflow, the serial transfer's end, the clock's next second, the sound
// unit's next sample, and the run budget's end. Up to the earliest of them ticks only count: that
// is the counting window (ot_tick, tick.h), worked out by plan_window. The tick that reaches it, or
// any tick while something is in flight that must be seen cycle by cycle (OAM DMA, an owed HBlank
// DMA stall, EI's delay, a pending interrupt) or a mode asks for every unit on every tick, runs
// `advance`: every unit moves on, those whose event is due are brought along, then the next window
// is worked out. Whoever looks at a unit from outside (a register access, the end of a run) brings
// it up to date first: otrt_video_catch_up, otrt_audio_sync, otrt_tick_close.
#include "runtime/core/tick.h"

#include <algorithm>
#include <cstdio>

#include "runtime/core/dma.h"
#include "runtime/core/settings.h"
#include "runtime/core/timer.h"
#include "runtime/sound/audio.h"
#include "runtime/video/ppu.h"

namespace {

// One clock second in system cycles.
constexpr uint64_t kRtcSecondCycles = 0x400000;

uint32_t tick_trace_last_log = 0;

void rtc_count_second(OTRtcState* rtc) {
    if (++rtc->s < 60) return;
    rtc->s = 0;
    if (++rtc->m < 60) return;
    rtc->m = 0;
    if (++rtc->h < 24) return;
    rtc->h = 0;
    unsigned day = (unsigned)rtc->dl | ((unsigned)(rtc->dh & 1) << 8);
    day++;
    uint8_t dh = rtc->dh;
    if (day > 511) {
        // The nine-bit day counter wraps and leaves its carry set until the game clears it.
        day = 0;
        dh |= 0x80;
    }
    rtc->dl = (uint8_t)day;
    rtc->dh = (uint8_t)((dh & 0xFE) | (day >> 8));
}

inline void safepoint(OTContext* ctx) {
    if (ctx->frame_done || otrt_interrupt_due(ctx)) ctx->stopped = 1;
}

// A span handed over late is bounded far beyond any run: the end of the run hands it over.
constexpr uint32_t kLateSpanCycles = 1u << 30;

// Cycles a sound span opened now may take before it is handed over: up to the next sample, or,
// when the host takes its samples late, until something else hands it over. -1 while the unit is
// off.
inline int32_t audio_span_allowance(OTContext* ctx) {
    if (otrt_audio_late_samples && !g_audio_debug_trace_enabled)
        return (ctx->apu->nr52 & 0x80) ? (int32_t)kLateSpanCycles : -1;
    return ot_audio_cycles_until_sample(ctx);
}

__attribute__((always_inline)) inline void step_audio(OTContext* ctx, uint32_t n, uint32_t base, uint16_t div,
                                                     uint8_t carry) {
    uint8_t double_speed = ctx->mk2_double_speed ? 1 : 0;
    if (otrt_force_eager_audio) {
        otrt_audio_sync(ctx);
        ot_audio_step_timed(ctx, div, n, double_speed, carry);
        return;
    }
    // A span is handed over whole, so it must not mix the two speeds.
    if (ctx->audio_pending_cycles != 0 && ctx->audio_pending_double_speed != double_speed) otrt_audio_sync(ctx);
    if (ctx->audio_pending_cycles == 0) {
        int32_t until = audio_span_allowance(ctx);
        if (until == -1) return;
        ctx->audio_pending_div = div;
        ctx->audio_pending_carry = carry;
        ctx->audio_pending_double_speed = double_speed;
        ctx->audio_cycles_to_sample = (uint32_t)until;
    }
    ctx->audio_pending_cycles += n;
    if (ctx->audio_cycles_to_sample > base) ctx->audio_cycles_to_sample -= base;
    else otrt_audio_sync(ctx);
}

// The instruction limit and the tick trace, for ticks under those modes.
__attribute__((noinline)) void count_modes(OTContext* ctx) {
    // Benchmark mode (whose double speed takes this advance) does not count toward the limit.
    if (otrt_instruction_limit != 0 && !otrt_benchmark_fast_tick_enabled) otrt_count_instruction_limit();
    if (otrt_trace_enabled && ctx->cycles - tick_trace_last_log >= 10000) {
        tick_trace_last_log = ctx->cycles;
        std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles, ctx->pc,
                     ctx->ime, ctx->io[0x0F], ctx->io[OT_IO_IE]);
    }
}

__attribute__((noinline)) void count_clock_seconds(OTRtcState* rtc) {
    while (rtc->last_time >= kRtcSecondCycles) {
        rtc->last_time -= kRtcSecondCycles;
        rtc_count_second(rtc);
    }
}

// How the machine's time runs outside the counting window.
enum class Pace : uint8_t {
    exact,      // single speed
    benchmark,  // single speed in benchmark mode: exactness traded for speed
    twice,      // double speed, a system cycle for every two CPU cycles (benchmark mode too)
};

// One tick outside the counting window: every step of the time advance over n CPU cycles, in
// order. The counters, the clock, OAM DMA, the serial transfer and the timer move on; the video
// unit catches up once an event of its that reaches outside may be due; the safepoint; the sound
// unit's span; EI's delay.
// `every` brings every unit along on this tick whatever its next event: the trace and check modes
// (tick trace, instruction limit, forced eager sound, per-cycle timer) ask for that, and so do an
// OAM DMA (its bytes land in OAM while the video unit reads it), an owed HBlank DMA stall and, in
// single speed, a tick of no cycles or one with a half cycle left over from double speed. With
// `every` false in single speed, n is not 0.
// Benchmark mode brings the video unit along only at each multiple of 1024 cycles and when an
// interrupt is due, and leaves the clock and the sound unit still.
template <Pace pace>
__attribute__((always_inline)) inline void advance(OTContext* ctx, uint32_t n, bool every) {
    constexpr bool benchmark = pace == Pace::benchmark;
    // Single speed's plain ticks are known to have cycles and no half cycle left.
    bool plain = pace == Pace::exact && !every;
    uint32_t base = n;
    uint8_t carry = 0;
    if (pace == Pace::twice) {
        // The odd half cycle is carried to the next tick.
        carry = ctx->mk2_system_cycle_remainder;
        uint32_t halves = n + carry;
        base = halves >> 1;
        ctx->mk2_system_cycle_remainder = (uint8_t)(halves & 1);
    } else if (!plain) {
        carry = ctx->mk2_system_cycle_remainder & 1;
        ctx->mk2_system_cycle_remainder = 0;
    }
    if (!benchmark && every && (otrt_instruction_limit | otrt_trace_enabled)) count_modes(ctx);

    otrt_count_cycles(ctx, base);
    if (!benchmark && ctx->rtc.active && otrt_cartridge_has_clock(ctx)) {
        ctx->rtc.last_time += base;
        if (ctx->rtc.last_time >= kRtcSecondCycles) count_clock_seconds(&ctx->rtc);
    }
    if ((benchmark || every) && (ctx->dma.pending || ctx->dma.active)) ot_dma_tick(ctx, n);
    if (ctx->serial_active) ot_serial_tick(ctx, n);
    uint16_t div = ctx->div_counter;
    // The divider and timer: arithmetic unless an overflow falls inside the tick.
    if (((benchmark || every) && otrt_force_scalar_timer) || !otrt_timer_count(ctx, n)) ot_timer_tick(ctx, n);

    if (benchmark) {
        if ((ctx->cycles & 0x3FF) < n || otrt_interrupt_due(ctx)) {
            ot_sync(ctx);
            safepoint(ctx);
        }
    } else {
        if ((plain || base != 0) && (every || ctx->cycles - ctx->last_sync_cycles >= ctx->video_quiet_dots)) {
            otrt_video_catch_up(ctx);
            // An HBlank DMA block may have started: its stall runs now.
            if (ctx->deferred_cycles && !ctx->deferred_guard) ot_sync(ctx);
        }
        safepoint(ctx);
        if ((plain || n != 0) && ctx->apu) {
            if (plain) {
                // The open span simply grows, unless a sample falls due.
                if (ctx->audio_pending_cycles != 0 && ctx->audio_pending_double_speed == 0 &&
                    ctx->audio_cycles_to_sample > n) {
                    ctx->audio_pending_cycles += n;
                    ctx->audio_cycles_to_sample -= n;
                } else {
                    otrt_tick_audio(ctx, n, div);
                }
            } else {
                step_audio(ctx, n, base, div, carry);
            }
        }
    }
    otrt_apply_ei(ctx);
}

__attribute__((noinline)) void advance_twice_every(OTContext* ctx, uint32_t n) { advance<Pace::twice>(ctx, n, true); }

__attribute__((noinline)) void advance_twice(OTContext* ctx, uint32_t n) {
    if ((otrt_trace_enabled | otrt_force_eager_audio | otrt_force_scalar_timer) != 0 ||
        (!otrt_benchmark_fast_tick_enabled && otrt_instruction_limit != 0) || (ctx->dma.pending | ctx->dma.active) ||
        (ctx->deferred_cycles && !ctx->deferred_guard)) {
        advance_twice_every(ctx, n);
        return;
    }
    advance<Pace::twice>(ctx, n, false);
}

// Single speed's ticks other than the plain ones.
__attribute__((noinline)) void advance_single(OTContext* ctx, uint32_t n) {
    if (otrt_benchmark_fast_tick_enabled) advance<Pace::benchmark>(ctx, n, false);
    else advance<Pace::exact>(ctx, n, true);
}

// A tick outside the counting window, at the pace the machine runs (the window is closed and its
// counts settled). `plain`: otrt_tick_plain_mode(), which no tick changes. Single speed's plain
// ticks run inline in the slow path; the others in functions of their own, so that the slow path
// saves no registers for them.
__attribute__((always_inline)) inline void tick_outside_window(OTContext* ctx, uint32_t n, bool plain) {
    if (!plain || n == 0 || (ctx->mk2_double_speed | ctx->mk2_system_cycle_remainder) ||
        (ctx->dma.pending | ctx->dma.active) || (ctx->deferred_cycles && !ctx->deferred_guard)) {
        if (ctx->mk2_double_speed) advance_twice(ctx, n);
        else advance_single(ctx, n);
        return;
    }
    advance<Pace::exact>(ctx, n, false);
}

}  // namespace

void otrt_tick_full(OTContext* ctx, uint32_t n) {
    otrt_tick_close(ctx);
    if (ctx->mk2_double_speed) advance<Pace::twice>(ctx, n, true);
    else if (otrt_benchmark_fast_tick_enabled) advance<Pace::benchmark>(ctx, n, true);
    else advance<Pace::exact>(ctx, n, true);
}

namespace {

// A double-speed tick inside its counting window: the counters of ot_tick's own form, with one
// system cycle for every two CPU cycles and the odd half cycle carried, as in the time advance (the
// divider and TIMA count CPU cycles, the rest system cycles; a serial transfer's countdown and a
// sound span are settled when the window closes). EI's delay, or a tick that reaches the window's
// end, runs the time advance.
inline bool tick_double_window(OTContext* ctx, uint32_t n) {
    if (!((n < ctx->tick_window_double) & !ctx->ime_pending)) return false;
    ctx->tick_window_double -= n;
    uint32_t halves = n + ctx->mk2_system_cycle_remainder, base = halves >> 1;
    ctx->mk2_system_cycle_remainder = (uint8_t)(halves & 1);
    ctx->cycles += base;
    ctx->total_cycles += base;
    ctx->frame_cycles += base;
    uint32_t old_div = ctx->div_counter, div = old_div + n;
    ctx->div_counter = (uint16_t)div;
    ctx->io[0x04] = (uint8_t)(div >> 8);
    if (ctx->tick_window_extras) {
        ctx->io[0x05] = (uint8_t)(ctx->io[0x05] + ((div >> ctx->tick_tima_shift) - (old_div >> ctx->tick_tima_shift)));
        ctx->rtc.last_time += base & ctx->tick_clock_mask;
    }
    return true;
}

void plan_double(OTContext* ctx);

// The counting window from the machine as it stands: up to the earliest of the units' next events
// (the video unit's, the run budget's end, TIMA's overflow, the serial transfer's end, the clock's
// next second, the sound unit's next sample), none while something in flight needs every tick. In
// double speed (`twice`) the window counts CPU cycles, two to each system cycle the video unit, the
// run budget, the clock and the sound unit's next sample are counted in. Double speed has no
// benchmark ticks: its window ends where the video unit's next event may fall in benchmark mode too.
template <bool twice>
void plan_window(OTContext* ctx) {
    bool benchmark = !twice && otrt_benchmark_fast_tick_enabled;
    // (A half cycle carried in double speed is counted below; single speed has none once it has
    // ticked. Double speed has a window of its own.)
    if (((twice ? 0 : ctx->mk2_double_speed | ctx->mk2_system_cycle_remainder) | ctx->dma.pending | ctx->dma.active |
         ctx->tima_reload_state | ctx->frame_done | ctx->ime_pending) ||
        otrt_force_scalar_timer || (ctx->deferred_cycles && !ctx->deferred_guard) || otrt_interrupt_due(ctx)) {
        if (!twice && ctx->mk2_double_speed) plan_double(ctx);
        return;
    }
    // `window` holds the limits in system cycles, `cpu_limit` those in CPU cycles (the divider's
    // and the serial countdown's), the same variable in single speed.
    uint32_t window, cpu_window = ~0u;
    uint32_t& cpu_limit = twice ? cpu_window : window;
    // The video unit's next event: where its quiet dots end, or in benchmark mode its catch-up at
    // the next multiple of 1024 cycles.
    if (__builtin_expect(benchmark, 0)) {
        window = 0x400 - (ctx->cycles & 0x3FF);
    } else {
        uint32_t behind = ctx->cycles - ctx->last_sync_cycles;
        if (behind >= ctx->video_quiet_dots) return;
        window = ctx->video_quiet_dots - behind;
    }
    // The run budget's end.
    if (ctx->run_budget != 0) {
        uint32_t used = ctx->cycles - ctx->run_budget_start;
        if (used >= ctx->run_budget) return;
        window = std::min(window, ctx->run_budget - used);
    }
    // TIMA's overflow, which starts its reload: it may step inside the window.
    uint8_t tac = ctx->io[0x07];
    ctx->tick_tima_shift = 31;
    if (tac & 0x04) {
        static constexpr uint8_t kPeriodShift[4] = {10, 4, 6, 8};
        uint32_t shift = kPeriodShift[tac & 3];
        uint32_t period = 1u << shift;
        uint32_t first = period - (ctx->div_counter & (period - 1));
        cpu_limit = std::min(cpu_limit, first + (uint32_t)(0xFF - ctx->io[0x05]) * period);
        ctx->tick_tima_shift = (uint8_t)shift;
    }
    // The serial transfer's end: its countdown runs inside the window (the tick that ends it runs
    // outside), and the LCD-off cycles count along: both settled when the window closes. Bit 7
    // marks double speed's window, bit 3 the half cycle it starts with: its CPU cycles are worked
    // out from its system cycles and the half cycle it ends with.
    // (Nothing is open here: the tick before settled it.)
    // (The sound span is settled the same way, below.)
    if (twice) {
        if (ctx->serial_active) cpu_limit = std::min(cpu_limit, ctx->serial_cycles_left);
        ctx->tick_settle_open = (uint8_t)(0x80 | (ctx->mk2_system_cycle_remainder ? 8 : 0) |
                                          (ctx->serial_active ? 1 : 0) | (ctx->lcd_off ? 2 : 0));
        ctx->tick_settle_base = ctx->cycles;
    } else if (ctx->serial_active | ctx->lcd_off) {
        if (ctx->serial_active) cpu_limit = std::min(cpu_limit, ctx->serial_cycles_left);
        ctx->tick_settle_open = (uint8_t)((ctx->serial_active ? 1 : 0) | (ctx->lcd_off ? 2 : 0));
        ctx->tick_settle_base = ctx->cycles;
    }
    ctx->tick_clock_mask = 0;
    if (!benchmark) {
        // The clock's next second.
        if (ctx->rtc.active && otrt_cartridge_has_clock(ctx)) {
            window = (uint32_t)std::min<uint64_t>(window, kRtcSecondCycles - ctx->rtc.last_time);
            ctx->tick_clock_mask = ~0u;
        }
        // The sound unit's next sample, where its span is handed over. The window's cycles join the
        // open span, or open one from where the window starts, as the time advance would, when the
        // window closes.
        bool span = false;
        if (ctx->apu) {
            if (ctx->audio_pending_cycles != 0) {
                // A span opened at the other speed is handed over first, by the time advance.
                if (ctx->audio_pending_double_speed != (twice ? 1 : 0)) return;
                window = std::min(window, ctx->audio_cycles_to_sample);
                span = true;
            } else if (int32_t until = audio_span_allowance(ctx); until != -1) {
                ctx->tick_audio_until = (uint32_t)until;
                window = std::min(window, (uint32_t)until);
                span = true;
            }
        }
        if (span) {
            ctx->tick_settle_open |= 4;
            ctx->tick_settle_base = ctx->cycles;
        }
    }
    ctx->tick_window_extras = (ctx->tick_tima_shift != 31) | (ctx->tick_clock_mask != 0);
    if (twice) {
        // Ticks of fewer than 2 * window - carry CPU cycles in all make fewer than `window` system
        // cycles.
        uint64_t halves = 2 * (uint64_t)window - ctx->mk2_system_cycle_remainder;
        ctx->tick_window_double = (uint32_t)std::min<uint64_t>(halves, cpu_window);
    } else {
        ctx->tick_window = window;
    }
}

}  // namespace

namespace {

// A tick while double speed's window is open: its counting form, or else the rest of the slow
// path. Apart from the single-speed one so that the window's ticks save no registers.
__attribute__((noinline)) void tick_slow_outside(OTContext* ctx, uint32_t n) {
    otrt_tick_settle(ctx);
    tick_outside_window(ctx, n, otrt_tick_plain_mode());
    otrt_tick_plan(ctx);
}

// The window of double speed (whose benchmark mode has no ticks of its own).
__attribute__((noinline)) void plan_double(OTContext* ctx) {
    ctx->tick_window_double = 0;
    if ((otrt_trace_enabled | otrt_force_eager_audio | otrt_force_scalar_timer) == 0 &&
        (otrt_benchmark_fast_tick_enabled || otrt_instruction_limit == 0))
        plan_window<true>(ctx);
}

}  // namespace

namespace {

__attribute__((always_inline)) inline void plan_after_tick(OTContext* ctx, bool plain) {
    ctx->tick_window = 0;
    if (!otrt_benchmark_fast_tick_enabled && !plain) {
        if (ctx->mk2_double_speed) plan_double(ctx);
        return;
    }
    plan_window<false>(ctx);
}

}  // namespace

namespace {

// Every tick but those of an open double-speed window (tick_slow_outside takes the ones of those
// that fall outside it).
__attribute__((noinline)) void tick_slow_rest(OTContext* ctx, uint32_t n) {
    if (ctx->tick_settle_open) otrt_tick_settle_single(ctx);
    bool plain = otrt_tick_plain_mode();
    tick_outside_window(ctx, n, plain);
    plan_after_tick(ctx, plain);
}

}  // namespace

// Double speed's window is counted here, before anything the rest of the slow path needs saved.
void otrt_tick_slow(OTContext* ctx, uint32_t n) {
    if ((int8_t)ctx->tick_settle_open < 0) {
        if (tick_double_window(ctx, n)) return;
        tick_slow_outside(ctx, n);
        return;
    }
    tick_slow_rest(ctx, n);
}

void otrt_tick_settle_double(OTContext* ctx) {
    uint8_t open = ctx->tick_settle_open;
    ctx->tick_settle_open = 0;
    // Bit 3: the half cycle the window started with.
    otrt_tick_settle_counts(ctx, open, ctx->cycles - ctx->tick_settle_base, 1, (open >> 3) & 1);
}

void otrt_tick_plan(OTContext* ctx) { plan_after_tick(ctx, otrt_tick_plain_mode()); }

void otrt_tick_audio(OTContext* ctx, uint32_t n, uint16_t div) { step_audio(ctx, n, n, div, 0); }

void ot_add_cycles(OTContext* ctx, uint32_t base) { otrt_count_cycles(ctx, base); }

void otrt_video_catch_up(OTContext* ctx) {
    otrt_tick_recheck(ctx);
    uint32_t delta = ctx->cycles - ctx->last_sync_cycles;
    ctx->last_sync_cycles = ctx->cycles;
    OTPpu* ppu = ctx->ppu;
    if (!ppu) {
        ctx->video_quiet_dots = 1u << 30;
        return;
    }
    if (delta != 0) ppu_tick(ctx, delta);
    // Under a trace every line must come out in the order the CPU side sees it.
    bool eager = ctx->force_eager_video || ctx->ppu_trace_file || ctx->entry_trace_enabled;
    ctx->video_quiet_dots = eager ? 0 : ppu_quiet_dots(ppu, ctx);
}

void ot_sync(OTContext* ctx) {
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) otrt_video_catch_up(ctx);
        // HBlank DMA stalls the CPU; the stall is time like any other, so it runs through the tick,
        // once: the guard keeps the stall's own ticks from starting another.
        if (ctx->deferred_cycles == 0 || ctx->deferred_guard) return;
        uint32_t owed = ctx->deferred_cycles;
        ctx->deferred_cycles = 0;
        ctx->deferred_guard = 1;
        ot_tick(ctx, owed);
        ctx->deferred_guard = 0;
    }
}

void otrt_audio_sync(OTContext* ctx) {
    // The window's cycles join the span first.
    if (ctx->tick_settle_open & 4) otrt_tick_close(ctx);
    if (!ctx->apu || ctx->audio_pending_cycles == 0) return;
    otrt_tick_recheck(ctx);
    ot_audio_step_timed(ctx, ctx->audio_pending_div, ctx->audio_pending_cycles, ctx->audio_pending_double_speed != 0,
                        ctx->audio_pending_carry);
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
}
