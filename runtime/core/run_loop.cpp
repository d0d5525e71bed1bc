// Run loop, interrupt dispatch, HALT and STOP, frame bookkeeping.
#include "runtime/core/run_loop.h"

#include <algorithm>

#include "runtime/core/bus.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/trace.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/video/ppu.h"

namespace {

constexpr uint16_t kIF = 0xFF0F;
constexpr uint32_t kNoBudget = 0xFFFFFFFFu;

// IE and IF straight from the register file: the CPU's wake-up and interrupt logic sees them
// even while OAM DMA blocks the bus.
uint8_t pending_interrupts(OTContext* ctx) {
    return ot_ie(ctx) & ot_io(ctx, kIF) & 0x1F;
}

uint32_t round_down4(uint32_t n) {
    return n & ~3u;
}

// Cycles until TIMA overflows, or ~0 with the timer stopped.
uint32_t cycles_to_tima_overflow(const OTContext* ctx) {
    static constexpr uint8_t kPeriodShift[4] = {10, 4, 6, 8};
    uint8_t tac = ctx->io[0x07];
    if (!(tac & 0x04)) return ~0u;
    uint32_t shift = kPeriodShift[tac & 3];
    uint32_t period = 1u << shift;
    uint32_t first = period - (ctx->div_counter & (period - 1));
    return first + (uint32_t)(0xFF - ctx->io[0x05]) * period;
}

// Benchmark mode, a mk1 with nothing but the video unit able to wake the CPU: to the end of the
// current video mode, or with only VBlank enabled to the next VBlank.
uint32_t benchmark_video_wait(OTContext* ctx) {
    const OTPpu* ppu = ctx->ppu;
    if ((ot_ie(ctx) & 0x1F) == 0x01 && !(ctx->io[0x0F] & 0x01)) {
        uint32_t position = 0;
        switch (ppu->mode) {
        case 0: position = ppu->mode3_dots + ppu->mode_cycles + 80; break;
        case 3: position = ppu->mode_cycles + 80; break;
        default: position = ppu->mode_cycles; break;
        }
        if (position <= 455 && ppu->line_counter <= 153) {
            uint32_t now = ppu->line_counter * 456u + position;
            uint32_t target = now < 65664u ? 65664u : 135888u;
            return target - now;
        }
    }
    uint32_t end = 0;
    switch (ppu->mode) {
    case 0: end = ppu->hblank_dots; break;
    case 1: end = (ppu->line_counter == 153 && ppu->mode_cycles < 4) ? 4 : 456; break;
    case 2: end = 80; break;
    default: end = ppu->mode_cycles + 4; break;
    }
    return end > ppu->mode_cycles ? end - ppu->mode_cycles : 0;
}

// Cycles a halted CPU may wait in one go: up to where an enabled interrupt may first be
// requested, so that it wakes on the same 4-cycle step as when it waits 4 cycles at a time.
// The video unit, caught up, tells how long nothing of its can be seen (and the frame cannot
// end); benchmark ticks bring it along only at each multiple of 1024 cycles, so nothing of it can
// be seen before. TIMA's overflow bounds the wait when the timer interrupt is enabled. OAM DMA, a
// serial transfer, a TIMA reload, owed HBlank DMA stall and double speed keep the 4-cycle steps.
uint32_t halt_skip(OTContext* ctx, uint32_t budget, uint32_t start) {
    uint32_t d = 4;
    // The wait is worked out from where the video unit is now.
    otrt_video_observe(ctx);
    if ((ctx->tima_reload_state | ctx->dma.pending | ctx->dma.active | ctx->serial_active) == 0) {
        uint32_t wait = 0;
        bool timer_on = ot_io(ctx, 0xFF07) & 0x04;
        if (!otrt_benchmark_fast_tick_enabled) {
            if (!(ctx->mk2_double_speed | ctx->mk2_system_cycle_remainder) &&
                !(ctx->deferred_cycles && !ctx->deferred_guard))
                wait = ctx->video_quiet_dots;
        } else if (ctx->ppu && (ot_io(ctx, 0xFF40) & 0x80) && ctx->config.model == 0 && !timer_on) {
            wait = benchmark_video_wait(ctx);
        } else {
            wait = 0x400 - (ctx->cycles & 0x3FF);
        }
        if (timer_on && (ot_ie(ctx) & 0x04)) wait = std::min(wait, cycles_to_tima_overflow(ctx));
        if (wait >= 8) d = round_down4(wait);
    }
    if (budget != 0 && budget != kNoBudget) {
        uint32_t used = ctx->cycles - start;
        if (used >= budget) return 4;
        uint32_t remaining = budget - used;
        if (d > remaining) d = remaining < 4 ? remaining : round_down4(remaining);
    }
    return d;
}

}  // namespace

uint32_t ot_run_cycles(OTContext* ctx, uint32_t budget) {
    uint32_t start = ctx->cycles;
    bool bounded = budget != 0 && budget != kNoBudget;
    uint32_t saved_budget = ctx->run_budget;
    uint32_t saved_budget_start = ctx->run_budget_start;
    if (bounded) {
        ctx->run_budget = budget;
        ctx->run_budget_start = start;
    }
    // The host may have changed the machine or the modes since the last run.
    otrt_tick_recheck(ctx);
    while (!ctx->frame_done) {
        if (bounded && ctx->cycles - start >= budget) break;
        if (ctx->ime && pending_interrupts(ctx)) ot_handle_interrupts(ctx);
        if (ctx->halted && pending_interrupts(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (!ot_stop_should_resume(ctx)) {
                ot_tick(ctx, 4);
                ot_sync(ctx);
                continue;
            }
            ctx->stop_mode_active = 0;
        }
        if (!ctx->halted) {
            ot_step(ctx);
            continue;
        }
        ot_tick(ctx, halt_skip(ctx, bounded ? budget : 0, start));
    }
    if (bounded) {
        ctx->run_budget = saved_budget;
        ctx->run_budget_start = saved_budget_start;
    }
    otrt_tick_close(ctx);
    // A host that takes its samples late gets every sample due in the run by its end.
    if (otrt_audio_late_samples) otrt_audio_sync(ctx);
    // Whoever called looks at the machine next; benchmark mode keeps its own schedule.
    otrt_video_observe(ctx);
    return ctx->cycles - start;
}

void ot_handle_interrupts(OTContext* ctx) {
    if (!ctx->ime || !pending_interrupts(ctx)) return;
    uint8_t if_at_entry = ot_io(ctx, kIF);
    uint8_t ie_at_entry = ot_ie(ctx);
    ctx->ime = 0;
    ctx->halted = 0;
    ctx->stop_mode_active = 0;
    uint16_t pc = ctx->pc;

    ot_tick(ctx, 11);
    ctx->sp--;
    ot_write8(ctx, ctx->sp, static_cast<uint8_t>(pc >> 8));
    ot_tick(ctx, 1);
    // The high-byte push may have landed in IE and changed which interrupts are enabled.
    uint8_t ie = ot_ie(ctx);
    ot_tick(ctx, 3);
    ctx->sp--;
    uint8_t flags = ot_io(ctx, kIF);
    ot_write8(ctx, ctx->sp, static_cast<uint8_t>(pc & 0xFF));
    // A push into IF does not change the choice; a push anywhere else may have (through IE).
    if (ctx->sp != kIF) flags = ot_io(ctx, kIF);
    ot_tick(ctx, 1);

    static const char* const kNames[5] = {"VBLANK", "STAT", "TIMER", "SERIAL", "JOYPAD"};
    uint8_t candidates = ie & flags & 0x1F;
    uint16_t vector = 0;
    if (candidates) {
        int bit = 0;
        while (!(candidates & (1u << bit))) bit++;
        vector = static_cast<uint16_t>(0x40 + 8 * bit);
        otrt_log_interrupt_service(ctx, kNames[bit], vector, if_at_entry, ie_at_entry, bit, pc,
                                   static_cast<uint16_t>(ctx->sp + 2));
        ot_io(ctx, kIF) &= static_cast<uint8_t>(~(1u << bit));
    } else {
        // Both pending bits were cleared by the push: the CPU jumps to 0x0000 instead.
        otrt_log_interrupt_service(ctx, "CANCELLED", 0, if_at_entry, ie_at_entry, 0, pc,
                                   static_cast<uint16_t>(ctx->sp + 2));
    }
    ot_tick(ctx, 3);
    ctx->pc = vector;
    ot_tick(ctx, 1);
    ctx->stopped = 1;
}

uint32_t ot_step(OTContext* ctx) {
    if (otrt_instruction_limit) otrt_count_instruction_limit();
    if (ctx->halt_bug) {
        ot_interpret(ctx);
        return 0;
    }
    uint32_t start = ctx->cycles;
    ot_dispatch(ctx);
    return ctx->cycles - start;
}

namespace {

uint32_t debug_step(OTContext* ctx, int mode) {
    uint32_t start = ctx->cycles;
    otrt_tick_recheck(ctx);
    ot_handle_interrupts(ctx);
    if (ctx->halted && pending_interrupts(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!ot_stop_should_resume(ctx)) {
            ot_tick(ctx, 4);
            return ctx->cycles - start;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        ot_tick(ctx, 4);
        return ctx->cycles - start;
    }
    uint8_t saved_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->in_fallback = 0;
    if (mode == 1 || ctx->halt_bug) {
        ot_interpret(ctx);
    } else {
        ot_dispatch(ctx);
    }
    ctx->single_step = saved_single_step;
    return ctx->cycles - start;
}

}  // namespace

uint32_t ot_debug_step(OTContext* ctx, int mode) {
    uint32_t cycles = debug_step(ctx, mode);
    // The two machines of a differential run are compared whole after every step.
    otrt_video_observe(ctx);
    return cycles;
}

void otrt_execute_halt(OTContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    if (ctx->ime) {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    } else if (pending_interrupts(ctx)) {
        // HALT with interrupts off and one already pending does not halt; the next opcode is
        // fetched without moving pc.
        ctx->halted = 0;
        ctx->halt_bug = 1;
    } else {
        ctx->halt_bug = 0;
        ctx->halted = 1;
    }
    ot_tick(ctx, cycles);
}

void ot_stop(OTContext* ctx) {
    if (ot_is_mk2_native(ctx) && (ot_io(ctx, 0xFF4D) & 0x01)) {
        // Speed switch: the sound unit must see the pending cycles at the old speed.
        otrt_audio_sync(ctx);
        ot_io(ctx, 0xFF4D) &= static_cast<uint8_t>(~0x01u);
        ctx->mk2_double_speed ^= 1;
        otrt_tick_recheck(ctx);
        ctx->stopped = 1;
        return;
    }
    ctx->stop_mode_active = 1;
    ctx->stopped = 1;
}

bool ot_stop_should_resume(OTContext* ctx) {
    if (!ctx || !ctx->stop_mode_active) return false;
    if (pending_interrupts(ctx)) return true;
    return (ot_read8(ctx, 0xFF00) & 0x0F) != 0x0F;
}

void ot_reset_frame(OTContext* ctx) {
    // The frame's LCD-off count must not owe cycles to an open window.
    otrt_tick_close(ctx);
    if (ctx->frame_done || ctx->frame_cycles != 0) ctx->completed_frames++;
    ctx->frame_done = 0;
    ctx->frame_cycles = 0;
    ctx->fallbacks = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->first_fallback_bank = ctx->first_fallback_pc = 0;
    ctx->last_fallback_bank = ctx->last_fallback_pc = 0;
    ctx->interp_instr = 0;
    ctx->interp_cycles = 0;
    if (ctx->ppu) ppu_clear_frame_ready(ctx->ppu);
}

const uint32_t* ot_get_framebuffer(OTContext* ctx) {
    return ctx->ppu ? ppu_get_framebuffer(ctx->ppu) : nullptr;
}
