// The timed stack and HL operations of translated code. Inside the counting window, with every
// access in plain memory, an instruction runs its accesses and then its whole time in one tick
// (otrt_tick_in_window). Otherwise, where nothing counts the tick calls and no address the
// instruction puts on the bus lies in the OAM page, they run the merged time pieces of
// the bus's timed stack operations and of otrt_timed_hl_*_auto, with each access through the
// translated fast paths; anywhere else they hand over to those operations, which keep every piece.
#include "runtime/dispatch/translated.h"

namespace {

// No stack address the instruction puts on the bus (sp and the two below it, or the two above it)
// lies in the OAM page.
inline bool stack_clear_of_oam(uint16_t low) {
    return ((low & 0xFF00) != 0xFE00) & (((low + 1) & 0xFF00) != 0xFE00) & (((low + 2) & 0xFF00) != 0xFE00);
}

inline void stack_write16(OTContext* ctx, uint16_t value, uint32_t cycles, bool load_pc, uint16_t new_pc) {
    uint16_t sp = ctx->sp;
    if (otrt_tick_in_window(ctx, cycles + 8) && stack_clear_of_oam((uint16_t)(sp - 2))) {
        uint8_t* high = otrt_translated_plain(ctx, (uint16_t)(sp - 1));
        uint8_t* low = otrt_translated_plain(ctx, (uint16_t)(sp - 2));
        if (high && low) {
            *high = (uint8_t)(value >> 8);
            *low = (uint8_t)value;
            ctx->sp = (uint16_t)(sp - 2);
            if (load_pc) ctx->pc = new_pc;
            ot_tick(ctx, cycles + 8);
            return;
        }
    }
    if (!(otrt_tick_calls_unobserved(ctx) && stack_clear_of_oam((uint16_t)(ctx->sp - 2)))) {
        otrt_timed_stack_write16(ctx, value, cycles, load_pc, new_pc);
        return;
    }
    ot_tick(ctx, cycles + 3);
    ctx->sp--;
    otrt_translated_write8(ctx, ctx->sp, (uint8_t)(value >> 8), false);
    ot_tick(ctx, 4);
    ctx->sp--;
    otrt_translated_write8(ctx, ctx->sp, (uint8_t)value, false);
    if (load_pc) ctx->pc = new_pc;
    ot_tick(ctx, 1);
}

inline uint16_t stack_read16(OTContext* ctx, uint32_t cycles, bool load_pc, uint32_t tail) {
    uint16_t sp = ctx->sp;
    if (otrt_tick_in_window(ctx, cycles + 8 + tail) && stack_clear_of_oam(sp)) {
        const uint8_t* low = otrt_translated_plain(ctx, sp);
        const uint8_t* high = otrt_translated_plain(ctx, (uint16_t)(sp + 1));
        if (low && high) {
            uint16_t value = (uint16_t)(*low | (*high << 8));
            ctx->sp = (uint16_t)(sp + 2);
            if (load_pc) ctx->pc = value;
            ot_tick(ctx, cycles + 8 + tail);
            return value;
        }
    }
    if (!(otrt_tick_calls_unobserved(ctx) && stack_clear_of_oam(ctx->sp)))
        return otrt_timed_stack_read16(ctx, cycles, load_pc, tail);
    ot_tick(ctx, cycles + 3);
    uint8_t lo = otrt_translated_read8(ctx, ctx->sp, false);
    ctx->sp++;
    ot_tick(ctx, 4);
    uint8_t hi = otrt_translated_read8(ctx, ctx->sp, false);
    ctx->sp++;
    uint16_t value = (uint16_t)(lo | (hi << 8));
    if (load_pc) ctx->pc = value;
    ot_tick(ctx, 1 + tail);
    return value;
}

// The first seven cycles of an HL access with increment or decrement run as one piece outside the
// OAM page (no corruption check falls between them).
inline bool hl_auto_merged(const OTContext* ctx) {
    return (ctx->hl & 0xFF00) != 0xFE00 && otrt_tick_calls_unobserved(ctx);
}

}  // namespace

void otrt_translated_call(OTContext* ctx, uint16_t target, uint16_t return_address) {
    stack_write16(ctx, return_address, 16, true, target);
}

void otrt_translated_rst(OTContext* ctx, uint16_t vector, uint16_t return_address) {
    stack_write16(ctx, return_address, 8, true, vector);
}

void otrt_translated_ret(OTContext* ctx) { stack_read16(ctx, 4, true, 4); }

void otrt_translated_ret_cc(OTContext* ctx) { stack_read16(ctx, 8, true, 4); }

void otrt_translated_reti(OTContext* ctx) {
    stack_read16(ctx, 4, true, 4);
    otrt_reti_enable(ctx);
}

void otrt_translated_push16(OTContext* ctx, uint16_t value) { stack_write16(ctx, value, 8, false, 0); }

uint16_t otrt_translated_pop16(OTContext* ctx) { return stack_read16(ctx, 4, false, 0); }

uint8_t otrt_translated_hl_read_auto(OTContext* ctx, int8_t delta) {
    if (otrt_tick_in_window(ctx, 8) && (ctx->hl & 0xFF00) != 0xFE00) {
        if (const uint8_t* ram = otrt_translated_plain(ctx, ctx->hl)) {
            ctx->hl = (uint16_t)(ctx->hl + delta);
            ot_tick(ctx, 8);
            return *ram;
        }
    }
    if (!hl_auto_merged(ctx)) return otrt_timed_hl_read_auto(ctx, delta);
    uint16_t address = ctx->hl;
    ctx->hl = (uint16_t)(address + delta);
    ot_tick(ctx, 7);
    uint8_t value = otrt_translated_read8(ctx, address, false);
    ot_tick(ctx, 1);
    return value;
}

void otrt_translated_hl_write_auto(OTContext* ctx, uint8_t value, int8_t delta) {
    if (otrt_tick_in_window(ctx, 8) && (ctx->hl & 0xFF00) != 0xFE00) {
        if (uint8_t* ram = otrt_translated_plain(ctx, ctx->hl)) {
            *ram = value;
            ctx->hl = (uint16_t)(ctx->hl + delta);
            ot_tick(ctx, 8);
            return;
        }
    }
    if (!hl_auto_merged(ctx)) {
        otrt_timed_hl_write_auto(ctx, value, delta);
        return;
    }
    uint16_t address = ctx->hl;
    ctx->hl = (uint16_t)(address + delta);
    ot_tick(ctx, 7);
    otrt_translated_write8(ctx, address, value, false);
    ot_tick(ctx, 1);
}
