// Divider and programmable timer (0xFF04-0xFF07), modelled on the divider's falling edges.
#include "runtime/core/timer.h"

#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/sound/audio.h"

namespace {

// Divider bit watched by each TAC clock select; TIMA counts on its falling edge, so the
// periods are 1024, 16, 64 and 256 CPU cycles.
inline uint16_t ot_timer_mask(uint8_t tac) {
    static const uint16_t masks[4] = {0x0200, 0x0008, 0x0020, 0x0080};
    return masks[tac & 3];
}

enum : uint16_t { DIV = 0xFF04, TIMA = 0xFF05, TMA = 0xFF06, TAC = 0xFF07, IF = 0xFF0F };

inline bool timer_signal(const OTContext* ctx, uint8_t tac, uint16_t div) {
    return (tac & 0x04) && (div & ot_timer_mask(tac));
}

inline void increment_tima(OTContext* ctx) {
    uint8_t& tima = ot_io(ctx, TIMA);
    if (tima == 0xFF) {
        // TIMA reads 0 for four cycles before the reload from TMA.
        tima = 0;
        ctx->tima_reload_state = 4;
    } else {
        tima++;
    }
}

inline bool in_reload_window(const OTContext* ctx) { return ctx->tima_reload_state < 0; }

}  // namespace

void ot_timer_tick_scalar(OTContext* ctx, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        int8_t& state = ctx->tima_reload_state;
        if (state >= 2 && state <= 4) {
            state--;
        } else if (state == 1) {
            state = (int8_t)0x84;
            ot_io(ctx, TIMA) = ot_io(ctx, TMA);
            ot_io(ctx, IF) |= 0x04;
        } else if (state >= (int8_t)0x82 && state <= (int8_t)0x84) {
            state--;
        } else if (state == (int8_t)0x81) {
            state = 0;
        }
        uint8_t tac = ot_io(ctx, TAC);
        bool before = timer_signal(ctx, tac, ctx->div_counter);
        ctx->div_counter++;
        if (before && !timer_signal(ctx, tac, ctx->div_counter)) increment_tima(ctx);
    }
    ot_io(ctx, DIV) = (uint8_t)(ctx->div_counter >> 8);
}

void ot_timer_tick(OTContext* ctx, uint32_t n) {
    if (otrt_force_scalar_timer) {
        ot_timer_tick_scalar(ctx, n);
        return;
    }
    while (n > 0) {
        if (ctx->tima_reload_state != 0) {
            ot_timer_tick_scalar(ctx, 1);
            n--;
            continue;
        }
        uint8_t tac = ot_io(ctx, TAC);
        if (!(tac & 0x04)) {
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        uint32_t period = 2u * ot_timer_mask(tac);
        uint32_t first = period - (ctx->div_counter & (period - 1));
        if (n < first) {
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        uint32_t increments = (n - first) / period + 1;
        uint8_t& tima = ot_io(ctx, TIMA);
        if (tima + increments < 256) {
            tima = (uint8_t)(tima + increments);
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        // Run up to the overflowing edge; the delay and reload window go cycle by cycle.
        uint32_t to_overflow = first + (255u - tima) * period;
        ctx->div_counter = (uint16_t)(ctx->div_counter + to_overflow);
        n -= to_overflow;
        tima = 0;
        ctx->tima_reload_state = 4;
    }
    ot_io(ctx, DIV) = (uint8_t)(ctx->div_counter >> 8);
}

void ot_timer_write_div(OTContext* ctx) {
    otrt_audio_sync(ctx);
    bool signal = timer_signal(ctx, ot_io(ctx, TAC), ctx->div_counter);
    uint16_t old_div = ctx->div_counter;
    ctx->div_counter = 0;
    ot_io(ctx, DIV) = 0;
    if (ctx->apu) ot_audio_div_reset(ctx, old_div);
    // Clearing the divider drops the selected bit: a falling edge when it was set.
    if (signal) increment_tima(ctx);
}

void ot_timer_write_tac(OTContext* ctx, uint8_t value) {
    uint8_t old_tac = ot_io(ctx, TAC);
    bool was_enabled = old_tac & 0x04;
    bool now_enabled = value & 0x04;
    uint16_t div = ctx->div_counter;
    bool old_signal = (div & ot_timer_mask(old_tac)) != 0;
    uint16_t new_mask = ot_timer_mask(value);
    bool edge = false;
    if (was_enabled && now_enabled) {
        edge = old_signal && !(div & new_mask);
    } else if (was_enabled) {
        // Disabling the timer with the signal high is a falling edge on mk1 only.
        edge = old_signal && ctx->config.model != 1;
    } else if (now_enabled) {
        edge = ((uint16_t)(div - 1) & new_mask) && !(div & new_mask);
    }
    if (edge) increment_tima(ctx);
    ot_io(ctx, TAC) = value;
}

void ot_timer_write_tima(OTContext* ctx, uint8_t value) {
    if (in_reload_window(ctx)) return;
    ot_io(ctx, TIMA) = value;
    // A write during the overflow delay cancels the reload and its interrupt.
    ctx->tima_reload_state = 0;
}

void ot_timer_write_tma(OTContext* ctx, uint8_t value) {
    ot_io(ctx, TMA) = value;
    if (in_reload_window(ctx)) ot_io(ctx, TIMA) = value;
}
