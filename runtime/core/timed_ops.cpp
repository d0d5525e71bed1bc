// Timed CPU operations shared by translated code, the stub executors and the interpreter.
#include "runtime/core/timed_ops.h"

#include "runtime/core/bus.h"
#include "runtime/core/dma.h"
#include "runtime/core/tick.h"

namespace {

// The corruption triggers only act on the OAM page; testing it here keeps the common case a
// comparison.
inline void corrupt_on_write(OTContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) {
        // The corrupted row depends on where the OAM scan is now.
        otrt_video_observe(ctx);
        otrt_trigger_oam_bug_write(ctx, address);
    }
}

inline void corrupt_on_read(OTContext* ctx, uint16_t address) {
    if ((address & 0xFF00) == 0xFE00) {
        otrt_video_observe(ctx);
        otrt_trigger_oam_bug_read(ctx, address);
    }
}

// ADD SP,e and LD HL,SP+e: carries out of bits 3 and 7 of the unsigned operand.
inline uint16_t sp_plus_operand(OTContext* ctx, uint8_t e) {
    uint16_t sp = ctx->sp;
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = ((sp & 0xF) + (e & 0xF)) > 0xF;
    ctx->f_c = ((sp & 0xFF) + e) > 0xFF;
    return (uint16_t)(sp + (int8_t)e);
}

// Outside the OAM page no corruption check falls between an instruction's first two time pieces,
// so where nothing counts the tick calls they run as one.
inline bool merge_around_check(const OTContext* ctx, uint16_t address) {
    return (address & 0xFF00) != 0xFE00 && otrt_tick_calls_unobserved(ctx);
}

inline void timed_step16(OTContext* ctx, uint16_t* reg, uint16_t delta) {
    if (merge_around_check(ctx, *reg)) {
        *reg = (uint16_t)(*reg + delta);
        ot_tick(ctx, 8);
        return;
    }
    ot_tick(ctx, 4);
    corrupt_on_write(ctx, *reg);
    *reg = (uint16_t)(*reg + delta);
    ot_tick(ctx, 4);
}

// The first seven cycles of an HL access with increment or decrement: HL moves on after the
// first four, with the corruption check for the old address. Returns the address to access.
inline uint16_t hl_auto_lead_in(OTContext* ctx, int8_t delta, bool write) {
    uint16_t address = ctx->hl;
    if (merge_around_check(ctx, address)) {
        ctx->hl = (uint16_t)(address + delta);
        ot_tick(ctx, 7);
        return address;
    }
    ot_tick(ctx, 4);
    ctx->hl = (uint16_t)(address + delta);
    if (write) corrupt_on_write(ctx, address);
    else corrupt_on_read(ctx, address);
    ot_tick(ctx, 3);
    return address;
}

}  // namespace

void otrt_timed_inc16(OTContext* ctx, uint16_t* reg) { timed_step16(ctx, reg, 1); }

void otrt_timed_dec16(OTContext* ctx, uint16_t* reg) { timed_step16(ctx, reg, 0xFFFF); }

uint8_t otrt_timed_hl_read_auto(OTContext* ctx, int8_t delta) {
    uint8_t value = otrt_read8_unchecked(ctx, hl_auto_lead_in(ctx, delta, false));
    ot_tick(ctx, 1);
    return value;
}

void otrt_timed_hl_write_auto(OTContext* ctx, uint8_t value, int8_t delta) {
    otrt_write8_unchecked(ctx, hl_auto_lead_in(ctx, delta, true), value);
    ot_tick(ctx, 1);
}

void otrt_timed_add_sp(OTContext* ctx, uint16_t operand_address) {
    ot_tick(ctx, 7);
    uint8_t e = ot_read8(ctx, operand_address);
    ot_tick(ctx, 9);
    ctx->sp = sp_plus_operand(ctx, e);
}

void otrt_timed_ld_hl_sp_n(OTContext* ctx, uint16_t operand_address) {
    ot_tick(ctx, 7);
    uint8_t e = ot_read8(ctx, operand_address);
    ot_tick(ctx, 5);
    ctx->hl = sp_plus_operand(ctx, e);
}

void otrt_timed_jump(OTContext* ctx, uint16_t target, uint32_t cycles) {
    otrt_jump_time(ctx, target, cycles, cycles != 0 && otrt_tick_calls_unobserved(ctx));
}

void otrt_timed_call(OTContext* ctx, uint16_t target, uint16_t return_address) {
    otrt_timed_stack_write16(ctx, return_address, 16, true, target);
}

void otrt_timed_call_after_imm16(OTContext* ctx, uint16_t target, uint16_t return_address) {
    otrt_timed_stack_write16(ctx, return_address, 4, true, target);
}

void otrt_timed_rst(OTContext* ctx, uint16_t vector, uint16_t return_address) {
    otrt_timed_stack_write16(ctx, return_address, 8, true, vector);
}

void otrt_timed_ret(OTContext* ctx) { otrt_timed_stack_read16(ctx, 4, true, 4); }

void otrt_timed_ret_cc(OTContext* ctx) { otrt_timed_stack_read16(ctx, 8, true, 4); }

void otrt_timed_reti(OTContext* ctx) {
    otrt_timed_ret(ctx);
    otrt_reti_enable(ctx);
}
