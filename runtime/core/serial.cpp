// Serial port without a link partner, and the standard-output sink with its test verdict.
#include <cstdio>
#include <cstring>

#include "runtime/core/timer.h"

uint8_t otrt_serial_verdict_window[6] = {0, 0, 0, 0, 0, 0};
uint8_t otrt_serial_verdict_seen = 0;

namespace {
enum : uint16_t { SB = 0xFF01, SC = 0xFF02, IF = 0xFF0F };
}

void ot_serial_write_sc(OTContext* ctx, uint8_t value) {
    ot_io(ctx, SC) = (uint8_t)(value | (ctx->config.model == 1 ? 0x7C : 0x7E));
    // Any SC write abandons a transfer in flight.
    ctx->serial_active = 0;
    ctx->serial_fast = 0;
    ctx->serial_cycles_left = 0;
    // Only an internally clocked transfer completes: nothing drives the external clock.
    if ((value & 0x81) == 0x81 && ctx->config.serial_enabled == 1) {
        ctx->serial_active = 1;
        ctx->serial_fast = ot_is_mk2_native(ctx) ? (uint8_t)((value >> 1) & 1) : 0;
        ctx->serial_cycles_left = ctx->serial_fast ? 128 : 4096;
    }
}

void ot_serial_tick(OTContext* ctx, uint32_t n) {
    if (!ctx->serial_active) return;
    if (ctx->serial_cycles_left > n) {
        ctx->serial_cycles_left -= n;
        return;
    }
    uint8_t sent = ot_io(ctx, SB);
    ctx->serial_active = 0;
    ctx->serial_cycles_left = 0;
    ot_io(ctx, SC) &= 0x7F;
    ot_io(ctx, SB) = 0xFF;  // an open line shifts in ones
    ot_io(ctx, IF) |= 0x08;
    if (ctx->callbacks.serial_sink) ctx->callbacks.serial_sink(ctx, sent);
}

void otrt_serial_stdout(OTContext* ctx, uint8_t byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    std::memmove(otrt_serial_verdict_window, otrt_serial_verdict_window + 1, 5);
    otrt_serial_verdict_window[5] = byte;
    if (std::memcmp(otrt_serial_verdict_window, "Passed", 6) == 0 ||
        std::memcmp(otrt_serial_verdict_window, "Failed", 6) == 0)
        otrt_serial_verdict_seen = 1;
}
