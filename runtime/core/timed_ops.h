// Timed CPU operations: instructions whose memory or stack accesses, or whose internal
// cycles, must fall at exact points of their time. Each access happens in the last cycle of
// its four-cycle step, and the mk1 OAM-corruption checks of 16-bit register updates and HL
// auto-increments fire after the first four cycles with the value before the update.
#pragma once

#include <cstdint>

#include "runtime/core/context.h"
#include "runtime/core/tick.h"

// A jump's time: with `whole` (nobody sees its ticks one by one) in one piece, else all but the
// last cycle, the new pc, then the last cycle; with cycles 0 only pc moves.
inline void otrt_jump_time(OTContext* ctx, uint16_t target, uint32_t cycles, bool whole) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    if (whole) {
        ctx->pc = target;
        ot_tick(ctx, cycles);
        return;
    }
    ot_tick(ctx, cycles - 1);
    ctx->pc = target;
    ot_tick(ctx, 1);
}

// RETI's end: interrupts on without EI's one-instruction delay, so a pending one is taken before
// the instruction at the return address.
inline void otrt_reti_enable(OTContext* ctx) {
    ctx->ime = 1;
    ctx->ime_pending = 0;
    if (ot_io(ctx, 0xFF0F) & ot_ie(ctx) & 0x1F) ctx->stopped = 1;
}

// INC rr / DEC rr (8 cycles).
void otrt_timed_inc16(OTContext* ctx, uint16_t* reg);
void otrt_timed_dec16(OTContext* ctx, uint16_t* reg);
// LD A,(HL+) / LD A,(HL-) and LD (HL+),A / LD (HL-),A (8 cycles); delta is +1 or -1.
uint8_t otrt_timed_hl_read_auto(OTContext* ctx, int8_t delta);
void otrt_timed_hl_write_auto(OTContext* ctx, uint8_t value, int8_t delta);
// ADD SP,e (16) and LD HL,SP+e (12); the operand byte is read through the bus at its address.
void otrt_timed_add_sp(OTContext* ctx, uint16_t operand_address);
void otrt_timed_ld_hl_sp_n(OTContext* ctx, uint16_t operand_address);
// Moves pc to target in cycles c (c - 1, pc, 1); with c = 0 only pc moves.
void otrt_timed_jump(OTContext* ctx, uint16_t target, uint32_t cycles);
// CALL with the whole instruction's 24 cycles; the _after_imm16 form adds only the 12 that
// follow an operand fetch the caller has already timed.
void otrt_timed_call(OTContext* ctx, uint16_t target, uint16_t return_address);
void otrt_timed_call_after_imm16(OTContext* ctx, uint16_t target, uint16_t return_address);
void otrt_timed_rst(OTContext* ctx, uint16_t vector, uint16_t return_address);
// RET (16), RET cc taken (20), RETI (16; enables interrupts at once).
void otrt_timed_ret(OTContext* ctx);
void otrt_timed_ret_cc(OTContext* ctx);
void otrt_timed_reti(OTContext* ctx);
