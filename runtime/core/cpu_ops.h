// The CPU's arithmetic, rotate, shift, bit and DAA operations on the live flag bytes.
// Translated code, the stub executors and the interpreter all use these, so the three paths
// compute identical flags. Each writes only the flags its instruction changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/context.h"

// A few host instructions each: inlined wherever they are used, however large the caller (the
// interpreter's run loop holds every opcode).
#define OT_CPU_OP __attribute__((always_inline)) inline

// The 8-bit register named by an opcode's 3-bit operand field: 0-7 are B, C, D, E, H, L, (HL), A.
// (HL) names memory, whose access each instruction times itself; its entry here is A, never
// read or written as (HL). A table of byte offsets, so that a constant index is a plain field
// and a variable one is one load, not a selection.
OT_CPU_OP uint8_t* ot_reg8(OTContext* ctx, unsigned index) {
    static constexpr size_t kOffsets[8] = {offsetof(OTContext, b), offsetof(OTContext, c), offsetof(OTContext, d),
                                           offsetof(OTContext, e), offsetof(OTContext, h), offsetof(OTContext, l),
                                           offsetof(OTContext, a), offsetof(OTContext, a)};
    return reinterpret_cast<uint8_t*>(ctx) + kOffsets[index & 7];
}

// The register pair of bits 4-5 of the 16-bit load, increment, decrement and ADD HL opcodes:
// BC, DE, HL, SP.
OT_CPU_OP uint16_t* ot_reg16(OTContext* ctx, unsigned index) {
    static constexpr size_t kOffsets[4] = {offsetof(OTContext, bc), offsetof(OTContext, de), offsetof(OTContext, hl),
                                           offsetof(OTContext, sp)};
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(ctx) + kOffsets[index & 3]);
}

// f packed from the live flag bytes (Z bit 7, N bit 6, H bit 5, C bit 4); also stored in f.
OT_CPU_OP uint8_t ot_pack_flags(OTContext* ctx) {
    uint8_t f = (uint8_t)((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                          (ctx->f_c ? 0x10 : 0));
    ctx->f = f;
    return f;
}

// The inverse, used by POP AF: f keeps only its upper nibble.
OT_CPU_OP void ot_unpack_flags(OTContext* ctx, uint8_t f) {
    ctx->f = f & 0xF0;
    ctx->f_z = (f >> 7) & 1;
    ctx->f_n = (f >> 6) & 1;
    ctx->f_h = (f >> 5) & 1;
    ctx->f_c = (f >> 4) & 1;
}

// 8-bit arithmetic and logic on A.

OT_CPU_OP void ot_add8(OTContext* ctx, uint8_t n) {
    unsigned a = ctx->a, r = a + n;
    ctx->f_z = (r & 0xFF) == 0;
    ctx->f_n = 0;
    ctx->f_h = ((a & 0xF) + (n & 0xF)) > 0xF;
    ctx->f_c = r > 0xFF;
    ctx->a = (uint8_t)r;
}

OT_CPU_OP void ot_adc8(OTContext* ctx, uint8_t n) {
    unsigned a = ctx->a, c = ctx->f_c ? 1 : 0, r = a + n + c;
    ctx->f_z = (r & 0xFF) == 0;
    ctx->f_n = 0;
    ctx->f_h = ((a & 0xF) + (n & 0xF) + c) > 0xF;
    ctx->f_c = r > 0xFF;
    ctx->a = (uint8_t)r;
}

OT_CPU_OP void ot_sub8(OTContext* ctx, uint8_t n) {
    unsigned a = ctx->a;
    ctx->f_z = a == n;
    ctx->f_n = 1;
    ctx->f_h = (a & 0xF) < (unsigned)(n & 0xF);
    ctx->f_c = a < n;
    ctx->a = (uint8_t)(a - n);
}

OT_CPU_OP void ot_sbc8(OTContext* ctx, uint8_t n) {
    int a = ctx->a, c = ctx->f_c ? 1 : 0, r = a - n - c;
    ctx->f_z = (r & 0xFF) == 0;
    ctx->f_n = 1;
    ctx->f_h = (a & 0xF) < (n & 0xF) + c;
    ctx->f_c = r < 0;
    ctx->a = (uint8_t)r;
}

OT_CPU_OP void ot_and8(OTContext* ctx, uint8_t n) {
    ctx->a &= n;
    ctx->f_z = ctx->a == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 0;
}

OT_CPU_OP void ot_or8(OTContext* ctx, uint8_t n) {
    ctx->a |= n;
    ctx->f_z = ctx->a == 0;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

OT_CPU_OP void ot_xor8(OTContext* ctx, uint8_t n) {
    ctx->a ^= n;
    ctx->f_z = ctx->a == 0;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 0;
}

OT_CPU_OP void ot_cp8(OTContext* ctx, uint8_t n) {
    unsigned a = ctx->a;
    ctx->f_z = a == n;
    ctx->f_n = 1;
    ctx->f_h = (a & 0xF) < (unsigned)(n & 0xF);
    ctx->f_c = a < n;
}

// Value operations: return the new value, the caller stores it.

OT_CPU_OP uint8_t ot_inc8(OTContext* ctx, uint8_t v) {
    ctx->f_z = v == 0xFF;
    ctx->f_n = 0;
    ctx->f_h = (v & 0xF) == 0xF;
    return (uint8_t)(v + 1);
}

OT_CPU_OP uint8_t ot_dec8(OTContext* ctx, uint8_t v) {
    ctx->f_z = v == 1;
    ctx->f_n = 1;
    ctx->f_h = (v & 0xF) == 0;
    return (uint8_t)(v - 1);
}

OT_CPU_OP uint8_t ot_shift_result(OTContext* ctx, uint8_t r, uint8_t carry) {
    ctx->f_z = r == 0;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = carry;
    return r;
}

OT_CPU_OP uint8_t ot_rlc(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)((v << 1) | (v >> 7)), v >> 7);
}
OT_CPU_OP uint8_t ot_rrc(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)((v >> 1) | (v << 7)), v & 1);
}
OT_CPU_OP uint8_t ot_rl(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)((v << 1) | (ctx->f_c ? 1 : 0)), v >> 7);
}
OT_CPU_OP uint8_t ot_rr(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)((ctx->f_c ? 0x80 : 0) | (v >> 1)), v & 1);
}
OT_CPU_OP uint8_t ot_sla(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)(v << 1), v >> 7);
}
OT_CPU_OP uint8_t ot_sra(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)((v >> 1) | (v & 0x80)), v & 1);
}
OT_CPU_OP uint8_t ot_srl(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)(v >> 1), v & 1);
}
OT_CPU_OP uint8_t ot_swap(OTContext* ctx, uint8_t v) {
    return ot_shift_result(ctx, (uint8_t)((v << 4) | (v >> 4)), 0);
}

OT_CPU_OP uint8_t ot_bit(OTContext* ctx, uint8_t b, uint8_t v) {
    ctx->f_z = ((v >> (b & 7)) & 1) == 0;
    ctx->f_n = 0;
    ctx->f_h = 1;
    return v;
}

// Accumulator rotates: unlike the prefixed forms they always clear Z.

OT_CPU_OP void ot_rlca(OTContext* ctx) {
    ctx->a = ot_rlc(ctx, ctx->a);
    ctx->f_z = 0;
}
OT_CPU_OP void ot_rrca(OTContext* ctx) {
    ctx->a = ot_rrc(ctx, ctx->a);
    ctx->f_z = 0;
}
OT_CPU_OP void ot_rla(OTContext* ctx) {
    ctx->a = ot_rl(ctx, ctx->a);
    ctx->f_z = 0;
}
OT_CPU_OP void ot_rra(OTContext* ctx) {
    ctx->a = ot_rr(ctx, ctx->a);
    ctx->f_z = 0;
}

// HL = HL + rr; Z kept, carries out of bit 11 and bit 15.
OT_CPU_OP void ot_add16(OTContext* ctx, uint16_t rr) {
    uint32_t hl = ctx->hl, r = hl + rr;
    ctx->f_n = 0;
    ctx->f_h = ((hl & 0xFFF) + (rr & 0xFFF)) > 0xFFF;
    ctx->f_c = r > 0xFFFF;
    ctx->hl = (uint16_t)r;
}

// Decimal adjust after an addition (N clear) or subtraction (N set). C is set by a decimal
// carry or borrow and never cleared.
OT_CPU_OP void ot_daa(OTContext* ctx) {
    int t = ctx->a;
    if (ctx->f_n) {
        if (ctx->f_h) t = (t - 6) & 0xFF;
        if (ctx->f_c) t -= 0x60;
    } else {
        if (ctx->f_h || (t & 0x0F) > 9) t += 6;
        if (ctx->f_c || t >= 0xA0) t += 0x60;
    }
    ctx->f_h = 0;
    if (t & 0x100) ctx->f_c = 1;
    ctx->f_z = (t & 0xFF) == 0;
    ctx->a = (uint8_t)t;
}

// Condition index of the conditional opcodes (bits 3-4): 0 NZ, 1 Z, 2 NC, 3 C.
OT_CPU_OP bool otrt_condition_true(const OTContext* ctx, uint8_t condition) {
    switch (condition) {
        case 0: return !ctx->f_z;
        case 1: return ctx->f_z != 0;
        case 2: return !ctx->f_c;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}
