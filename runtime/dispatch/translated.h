// What every translated routine is written with.
//
// A routine takes the context alone, keeps no state of its own, and starts with a switch on
// ctx->pc over the addresses of all its instructions (each one is a resume point; any other pc
// starts at the routine's entry). After each instruction's last tick and its pc store comes
// OT_SAFEPOINT. A transfer to a known routine of the home bank or of the routine's own bank
// does its timing, then OT_SAFEPOINT, then `return ot_tail(target_run)`; every other transfer
// does its timing and `return OT_DONE`. The dispatcher's runner calls the routine handed back,
// so the native stack never grows with the guest's calls (runtime/dispatch/dispatch.h). `target_run` is
// set at cartridge load: the target itself when all its instructions are the cartridge's code,
// else otrt_back_to_dispatcher, and the dispatcher then runs the target an instruction at a time
// where it matches and the interpreter elsewhere.
//
//     OTNext func_0200(OTContext* ctx) {
//         switch (ctx->pc) {
//         default:
//         case 0x0200: goto at_0200;
//         case 0x0201: goto at_0201;
//         case 0x0203: goto at_0203;
//         }
//     at_0200:  // INC B
//         ctx->b = ot_inc8(ctx, ctx->b);
//         otrt_step(ctx, 0x0201, 4);
//         OT_SAFEPOINT(ctx);
//     at_0201:  // JR NZ,0x0200
//         if (!ctx->f_z) {
//             otrt_translated_jump(ctx, 0x0200, 12);
//             OT_SAFEPOINT(ctx);
//             goto at_0200;
//         }
//         otrt_translated_jump(ctx, 0x0203, 8);
//         OT_SAFEPOINT(ctx);
//     at_0203:  // CALL 0x0300
//         otrt_translated_call(ctx, 0x0300, 0x0206);
//         OT_SAFEPOINT(ctx);
//         return ot_tail(func_0300_run);
//     }
#pragma once

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/cpu_ops.h"
#include "runtime/core/fast_path.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timed_ops.h"
#include "runtime/dispatch/dispatch.h"

// Back to the dispatcher loop, with ctx->pc where execution goes on.
#define OT_DONE (OTNext{nullptr})

// Returns to the dispatcher when the run must stop here: the safepoint request (an interrupt
// became due, the budget ran out, a frame finished) or single-stepping.
#define OT_SAFEPOINT(ctx)                                    \
    do {                                                     \
        if ((ctx)->stopped | (ctx)->single_step) return OT_DONE; \
    } while (0)

// In a routine of a switchable bank, after a write that may have reached the bank controller:
// the console fetches the next instruction from the bank now mapped at 0x4000-0x7FFF, so when
// that is no longer the routine's own bank, the run goes back to the dispatcher, which looks the
// instruction up in the new bank. Home-bank routines never test it: they do not run from there.
#define OT_BANK_CHECK(ctx, bank)                      \
    do {                                              \
        if ((ctx)->rom_bank != (bank)) return OT_DONE; \
    } while (0)

// The transfer to `routine` after the caller's timing has put ctx->pc at its target.
inline OTNext ot_tail(OTRoutine routine) {
    return OTNext{routine};
}

// The timed operations of translated code: the same accesses, in the same order and at the same
// cycles, as otrt_timed_* (runtime/core/timed_ops.h) and the bus's timed stack operations, with
// the memory of translated code's fast paths (fast_path.h) reached without the full bus; the stack
// may lie in cartridge RAM.
void otrt_translated_call(OTContext* ctx, uint16_t target, uint16_t return_address);
void otrt_translated_rst(OTContext* ctx, uint16_t vector, uint16_t return_address);
void otrt_translated_ret(OTContext* ctx);
void otrt_translated_ret_cc(OTContext* ctx);
void otrt_translated_reti(OTContext* ctx);
void otrt_translated_push16(OTContext* ctx, uint16_t value);
uint16_t otrt_translated_pop16(OTContext* ctx);
uint8_t otrt_translated_hl_read_auto(OTContext* ctx, int8_t delta);
void otrt_translated_hl_write_auto(OTContext* ctx, uint8_t value, int8_t delta);

// The steps below and the timed operations above run an instruction's time in one tick where its
// cycles fall inside the counting window (otrt_tick_in_window): every piece of them would only move
// the counters, which one tick moves the same, and an access to plain memory between the pieces
// sees and changes nothing they touch.

// A jump's time (otrt_timed_jump), inline in the routine.
inline void otrt_translated_jump(OTContext* ctx, uint16_t target, uint32_t cycles) {
    otrt_jump_time(ctx, target, cycles,
                   cycles != 0 && (otrt_tick_in_window(ctx, cycles) || otrt_tick_calls_unobserved(ctx)));
}

// An instruction without a memory access: next pc, then its whole time.
inline void otrt_step(OTContext* ctx, uint16_t next_pc, uint32_t cycles) {
    ctx->pc = next_pc;
    ot_tick(ctx, cycles);
}

// An instruction whose one data access falls in its last cycle; pc is stored after the time.
// The _fast forms are for addresses taken from registers: work RAM and HRAM go straight to the
// buffers while no OAM DMA runs. Constant addresses outside work RAM and HRAM use the plain forms.
inline uint8_t otrt_step_read(OTContext* ctx, uint16_t address, uint32_t cycles, uint16_t next_pc) {
    ot_tick(ctx, cycles - 1);
    uint8_t value = otrt_translated_read8(ctx, address, true);
    ot_tick(ctx, 1);
    ctx->pc = next_pc;
    return value;
}

inline uint8_t otrt_step_read_fast(OTContext* ctx, uint16_t address, uint32_t cycles, uint16_t next_pc) {
    if (otrt_tick_in_window(ctx, cycles)) {
        if (const uint8_t* ram = otrt_translated_plain(ctx, address)) {
            uint8_t value = *ram;
            ot_tick(ctx, cycles);
            ctx->pc = next_pc;
            return value;
        }
    }
    ot_tick(ctx, cycles - 1);
    uint8_t value = Quenmarsh_fast_read8(ctx, address);
    ot_tick(ctx, 1);
    ctx->pc = next_pc;
    return value;
}

inline void otrt_step_write(OTContext* ctx, uint16_t address, uint8_t value, uint32_t cycles, uint16_t next_pc) {
    ot_tick(ctx, cycles - 1);
    otrt_translated_write8(ctx, address, value, true);
    ot_tick(ctx, 1);
    ctx->pc = next_pc;
}

inline void otrt_step_write_fast(OTContext* ctx, uint16_t address, uint8_t value, uint32_t cycles,
                                 uint16_t next_pc) {
    if (otrt_tick_in_window(ctx, cycles)) {
        if (uint8_t* ram = otrt_translated_plain(ctx, address)) {
            *ram = value;
            ot_tick(ctx, cycles);
            ctx->pc = next_pc;
            return;
        }
    }
    ot_tick(ctx, cycles - 1);
    Quenmarsh_fast_write8(ctx, address, value);
    ot_tick(ctx, 1);
    ctx->pc = next_pc;
}

// Read-modify-write on (HL): the read ends the instruction's fifth-last cycle, the write follows
// at once, then 4 cycles. INC (HL) is 12 cycles in all, the prefixed forms 16.
inline uint8_t otrt_rmw_read(OTContext* ctx, uint16_t address, uint32_t cycles) {
    ot_tick(ctx, cycles - 5);
    uint8_t value = Quenmarsh_fast_read8(ctx, address);
    ot_tick(ctx, 1);
    return value;
}

inline void otrt_rmw_write(OTContext* ctx, uint16_t address, uint8_t value, uint16_t next_pc) {
    Quenmarsh_fast_write8(ctx, address, value);
    ot_tick(ctx, 4);
    ctx->pc = next_pc;
}

// PUSH AF and POP AF: the live flags are the four flag bytes; f is only their packed copy.
inline void otrt_push_af(OTContext* ctx, uint16_t next_pc) {
    ot_pack_flags(ctx);
    otrt_translated_push16(ctx, static_cast<uint16_t>((ctx->a << 8 | ctx->f) & 0xFFF0));
    ctx->pc = next_pc;
}

inline void otrt_pop_af(OTContext* ctx, uint16_t next_pc) {
    uint16_t value = otrt_translated_pop16(ctx) & 0xFFF0;
    ctx->a = static_cast<uint8_t>(value >> 8);
    ot_unpack_flags(ctx, static_cast<uint8_t>(value));
    ctx->pc = next_pc;
}

// EI and DI: the time advance turns a pending EI into `ime` at the end of EI's own 4 cycles,
// after their safepoint test, so an interrupt waits for the instruction after EI.
inline void otrt_step_ei(OTContext* ctx, uint16_t next_pc) {
    ctx->ime_pending = 1;
    otrt_step(ctx, next_pc, 4);
}

inline void otrt_step_di(OTContext* ctx, uint16_t next_pc) {
    ctx->ime = 0;
    ctx->ime_pending = 0;
    otrt_step(ctx, next_pc, 4);
}

// STOP is two bytes; `address` is its own.
inline void otrt_step_stop(OTContext* ctx, uint16_t address) {
    ctx->pc = static_cast<uint16_t>(address + 2);
    ot_stop(ctx);
    ot_tick(ctx, 4);
}

// LD B,B, the test breakpoint: with breakpoints on it stops the run and costs no time.
// Returns true when the routine must return to the dispatcher.
inline bool otrt_step_breakpoint(OTContext* ctx, uint16_t next_pc) {
    ctx->pc = next_pc;
    if (otrt_test_breakpoint_enabled) {
        ctx->stopped = 1;
        return true;
    }
    ot_tick(ctx, 4);
    return false;
}
