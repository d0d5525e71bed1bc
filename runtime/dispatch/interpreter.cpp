// The instruction interpreter: runs guest bytes wherever no translated routine exists, with the
// same per-access timing as translated code so both reach every instruction boundary at the
// same cycle.
//
// Every opcode is its own instance of execute<Op> (and every prefixed one of execute_cb<Op>),
// and one selection over the opcode byte picks the instance, which the compiler turns into a
// jump table. The register, operation and condition fields of the opcode are then constants of
// each case, so an instruction costs its own work and nothing for decoding it.
#include "runtime/dispatch/interpreter.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/core/bus.h"
#include "runtime/core/cpu_ops.h"
#include "runtime/core/opcodes.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timed_ops.h"
#include "runtime/core/trace.h"
#include "runtime/dispatch/dispatch.h"

// The cases of the opcode selections are inlined into the run loop: one jump per instruction.
#define OT_INTERPRETER_INLINE __attribute__((always_inline)) inline

// X(n) for every byte value n, in order.
#define OT_EACH_LOW_NIBBLE(X, high)                                                                      \
    X((high)*16 + 0x0) X((high)*16 + 0x1) X((high)*16 + 0x2) X((high)*16 + 0x3) X((high)*16 + 0x4)      \
    X((high)*16 + 0x5) X((high)*16 + 0x6) X((high)*16 + 0x7) X((high)*16 + 0x8) X((high)*16 + 0x9)      \
    X((high)*16 + 0xA) X((high)*16 + 0xB) X((high)*16 + 0xC) X((high)*16 + 0xD) X((high)*16 + 0xE)      \
    X((high)*16 + 0xF)
#define OT_EACH_BYTE(X)                                                                                  \
    OT_EACH_LOW_NIBBLE(X, 0x0) OT_EACH_LOW_NIBBLE(X, 0x1) OT_EACH_LOW_NIBBLE(X, 0x2)                     \
    OT_EACH_LOW_NIBBLE(X, 0x3) OT_EACH_LOW_NIBBLE(X, 0x4) OT_EACH_LOW_NIBBLE(X, 0x5)                     \
    OT_EACH_LOW_NIBBLE(X, 0x6) OT_EACH_LOW_NIBBLE(X, 0x7) OT_EACH_LOW_NIBBLE(X, 0x8)                     \
    OT_EACH_LOW_NIBBLE(X, 0x9) OT_EACH_LOW_NIBBLE(X, 0xA) OT_EACH_LOW_NIBBLE(X, 0xB)                     \
    OT_EACH_LOW_NIBBLE(X, 0xC) OT_EACH_LOW_NIBBLE(X, 0xD) OT_EACH_LOW_NIBBLE(X, 0xE)                     \
    OT_EACH_LOW_NIBBLE(X, 0xF)

namespace {

// The data access that ends an instruction: the rest of its time but one cycle, the access,
// the last cycle. remaining is zeroed because the instruction has now timed itself.
uint8_t interpreter_final_read8(OTContext* ctx, uint16_t address, uint8_t* remaining) {
    ot_tick(ctx, (uint8_t)(*remaining - 1));
    uint8_t value = ot_read8(ctx, address);
    ot_tick(ctx, 1);
    *remaining = 0;
    return value;
}

void interpreter_final_write8(OTContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining) {
    ot_tick(ctx, (uint8_t)(*remaining - 1));
    ot_write8(ctx, address, value);
    ot_tick(ctx, 1);
    *remaining = 0;
}

// The two operand bytes of JP and CALL, each read in the last cycle of its step. With `held` the
// cycle after the second read is left to the caller's next tick (only where tick calls go unseen).
uint16_t interpreter_read_imm16_timed(OTContext* ctx, bool held = false) {
    ot_tick(ctx, 7);
    uint8_t lo = ot_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    if (otrt_tick_calls_unobserved(ctx)) {
        ot_tick(ctx, 4);
    } else {
        ot_tick(ctx, 1);
        ot_tick(ctx, 3);
    }
    uint8_t hi = ot_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    if (!held) ot_tick(ctx, 1);
    return (uint16_t)(lo | (hi << 8));
}

OT_INTERPRETER_INLINE uint8_t fetch8(OTContext* ctx) {
    uint8_t v = ot_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    return v;
}

OT_INTERPRETER_INLINE uint16_t fetch16(OTContext* ctx) {
    uint8_t lo = ot_read8(ctx, ctx->pc);
    uint8_t hi = ot_read8(ctx, (uint16_t)(ctx->pc + 1));
    ctx->pc = (uint16_t)(ctx->pc + 2);
    return (uint16_t)(lo | (hi << 8));
}

OT_INTERPRETER_INLINE void trace_transfer(OTContext* ctx, uint16_t target) {
    if (ctx->entry_trace_enabled == 1) otrt_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
}

// The eight operations of the ALU rows (bits 3-5 of the opcode).
template <unsigned Operation>
OT_INTERPRETER_INLINE void alu(OTContext* ctx, uint8_t n) {
    if constexpr (Operation == 0) ot_add8(ctx, n);
    else if constexpr (Operation == 1) ot_adc8(ctx, n);
    else if constexpr (Operation == 2) ot_sub8(ctx, n);
    else if constexpr (Operation == 3) ot_sbc8(ctx, n);
    else if constexpr (Operation == 4) ot_and8(ctx, n);
    else if constexpr (Operation == 5) ot_xor8(ctx, n);
    else if constexpr (Operation == 6) ot_or8(ctx, n);
    else ot_cp8(ctx, n);
}

// The value a prefixed operation leaves (BIT leaves v as it was).
template <unsigned Op>
OT_INTERPRETER_INLINE uint8_t cb_operation(OTContext* ctx, uint8_t v) {
    constexpr unsigned kBit = (Op >> 3) & 7;
    if constexpr (Op < 0x40) {
        if constexpr (kBit == 0) return ot_rlc(ctx, v);
        else if constexpr (kBit == 1) return ot_rrc(ctx, v);
        else if constexpr (kBit == 2) return ot_rl(ctx, v);
        else if constexpr (kBit == 3) return ot_rr(ctx, v);
        else if constexpr (kBit == 4) return ot_sla(ctx, v);
        else if constexpr (kBit == 5) return ot_sra(ctx, v);
        else if constexpr (kBit == 6) return ot_swap(ctx, v);
        else return ot_srl(ctx, v);
    } else if constexpr (Op < 0x80) {
        return ot_bit(ctx, (uint8_t)kBit, v);
    } else if constexpr (Op < 0xC0) {
        return (uint8_t)(v & ~(1u << kBit));
    } else {
        return (uint8_t)(v | (1u << kBit));
    }
}

// The prefixed instruction whose second byte was Op.
template <unsigned Op>
OT_INTERPRETER_INLINE void execute_cb(OTContext* ctx, uint8_t* remaining) {
    *remaining = ot_cb_opcode_table[Op].cycles;
    if constexpr ((Op & 7) != 6) {
        uint8_t* r = ot_reg8(ctx, Op & 7);
        *r = cb_operation<Op>(ctx, *r);
    } else {
        uint16_t address = ctx->hl;
        ot_tick(ctx, 11);
        uint8_t v = ot_read8(ctx, address);
        ot_tick(ctx, 1);
        uint8_t r = cb_operation<Op>(ctx, v);
        if constexpr ((Op & 0xC0) != 0x40) {
            // Read-modify-write: the write follows the read at once, the step's time after it.
            ot_write8(ctx, address, r);
            ot_tick(ctx, 4);
        }
        *remaining = 0;
    }
}

// Executes the CB-prefixed instruction whose second byte is at pc.
OT_INTERPRETER_INLINE void execute_prefixed(OTContext* ctx, uint8_t* remaining) {
    switch (fetch8(ctx)) {
#define OT_CB_CASE(n) \
    case n: execute_cb<n>(ctx, remaining); break;
        OT_EACH_BYTE(OT_CB_CASE)
#undef OT_CB_CASE
    }
}

// Executes one instruction whose opcode Op has been fetched (pc past it); *rem holds its table
// count and is zeroed by an instruction that has timed itself. Returns true when the instruction
// ends the run (a control transfer off the straight-line path, or HALT).
template <unsigned Op>
OT_INTERPRETER_INLINE bool execute(OTContext* ctx, uint16_t op_pc, uint8_t* rem) {
    // The operand fields: bits 3-5 (destination register, ALU operation, condition, vector) and
    // bits 0-2 (source register).
    constexpr unsigned kY = (Op >> 3) & 7, kZ = Op & 7, kPair = (Op >> 4) & 3, kCondition = (Op >> 3) & 3;

    if constexpr (Op == 0x76) {
        otrt_execute_halt(ctx, ctx->pc, 4);
        *rem = 0;
        return true;
    } else if constexpr (Op >= 0x40 && Op < 0x80) {
        if constexpr (kZ == 6) {
            *ot_reg8(ctx, kY) = interpreter_final_read8(ctx, ctx->hl, rem);
        } else if constexpr (kY == 6) {
            interpreter_final_write8(ctx, ctx->hl, *ot_reg8(ctx, kZ), rem);
        } else {
            *ot_reg8(ctx, kY) = *ot_reg8(ctx, kZ);
            if constexpr (Op == 0x40) {
                if (otrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
            }
        }
        return false;
    } else if constexpr (Op >= 0x80 && Op < 0xC0) {
        uint8_t n;
        if constexpr (kZ == 6) n = interpreter_final_read8(ctx, ctx->hl, rem);
        else n = *ot_reg8(ctx, kZ);
        alu<kY>(ctx, n);
        return false;
    } else if constexpr (Op == 0x00) {
        return false;
    } else if constexpr ((Op & 0xCF) == 0x01) {
        *ot_reg16(ctx, kPair) = fetch16(ctx);
        return false;
    } else if constexpr (Op == 0x02) {
        interpreter_final_write8(ctx, ctx->bc, ctx->a, rem);
        return false;
    } else if constexpr (Op == 0x12) {
        interpreter_final_write8(ctx, ctx->de, ctx->a, rem);
        return false;
    } else if constexpr (Op == 0x0A) {
        ctx->a = interpreter_final_read8(ctx, ctx->bc, rem);
        return false;
    } else if constexpr (Op == 0x1A) {
        ctx->a = interpreter_final_read8(ctx, ctx->de, rem);
        return false;
    } else if constexpr (Op == 0x22 || Op == 0x32) {
        otrt_timed_hl_write_auto(ctx, ctx->a, Op == 0x22 ? 1 : -1);
        *rem = 0;
        return false;
    } else if constexpr (Op == 0x2A || Op == 0x3A) {
        ctx->a = otrt_timed_hl_read_auto(ctx, Op == 0x2A ? 1 : -1);
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xCF) == 0x03) {
        otrt_timed_inc16(ctx, ot_reg16(ctx, kPair));
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xCF) == 0x0B) {
        otrt_timed_dec16(ctx, ot_reg16(ctx, kPair));
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xCF) == 0x09) {
        ot_add16(ctx, *ot_reg16(ctx, kPair));
        return false;
    } else if constexpr (Op == 0x34 || Op == 0x35) {
        // Read-modify-write: the write follows the read at once, the step's time after it.
        uint16_t address = ctx->hl;
        ot_tick(ctx, 7);
        uint8_t v = ot_read8(ctx, address);
        ot_tick(ctx, 1);
        v = Op == 0x34 ? ot_inc8(ctx, v) : ot_dec8(ctx, v);
        ot_write8(ctx, address, v);
        ot_tick(ctx, 4);
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xC7) == 0x04) {
        uint8_t* r = ot_reg8(ctx, kY);
        *r = ot_inc8(ctx, *r);
        return false;
    } else if constexpr ((Op & 0xC7) == 0x05) {
        uint8_t* r = ot_reg8(ctx, kY);
        *r = ot_dec8(ctx, *r);
        return false;
    } else if constexpr (Op == 0x36) {
        uint8_t n = fetch8(ctx);
        interpreter_final_write8(ctx, ctx->hl, n, rem);
        return false;
    } else if constexpr ((Op & 0xC7) == 0x06) {
        *ot_reg8(ctx, kY) = fetch8(ctx);
        return false;
    } else if constexpr (Op == 0x07) {
        ot_rlca(ctx);
        return false;
    } else if constexpr (Op == 0x0F) {
        ot_rrca(ctx);
        return false;
    } else if constexpr (Op == 0x17) {
        ot_rla(ctx);
        return false;
    } else if constexpr (Op == 0x1F) {
        ot_rra(ctx);
        return false;
    } else if constexpr (Op == 0x27) {
        ot_daa(ctx);
        return false;
    } else if constexpr (Op == 0x2F) {
        ctx->a = (uint8_t)~ctx->a;
        ctx->f_n = 1;
        ctx->f_h = 1;
        return false;
    } else if constexpr (Op == 0x37) {
        ctx->f_n = 0;
        ctx->f_h = 0;
        ctx->f_c = 1;
        return false;
    } else if constexpr (Op == 0x3F) {
        ctx->f_n = 0;
        ctx->f_h = 0;
        ctx->f_c = ctx->f_c ? 0 : 1;
        return false;
    } else if constexpr (Op == 0x08) {
        // Both bytes are written untimed, then the whole instruction's time passes.
        uint16_t address = fetch16(ctx);
        ot_write16(ctx, address, ctx->sp);
        return false;
    } else if constexpr (Op == 0x10) {
        ot_stop(ctx);
        ctx->pc = (uint16_t)(ctx->pc + 1);
        return false;
    } else if constexpr (Op == 0x18) {
        int8_t e = (int8_t)fetch8(ctx);
        uint16_t target = (uint16_t)(ctx->pc + e);
        trace_transfer(ctx, target);
        ctx->pc = target;
        return true;
    } else if constexpr ((Op & 0xE7) == 0x20) {
        int8_t e = (int8_t)fetch8(ctx);
        if (!otrt_condition_true(ctx, kCondition)) return false;
        uint16_t target = (uint16_t)(ctx->pc + e);
        trace_transfer(ctx, target);
        ctx->pc = target;
        *rem = ot_opcode_table[Op].cycles_taken;
        return true;
    } else if constexpr (Op == 0xC3) {
        bool held = otrt_tick_calls_unobserved(ctx);
        uint16_t target = interpreter_read_imm16_timed(ctx, held);
        trace_transfer(ctx, target);
        otrt_timed_jump(ctx, target, held ? 5 : 4);
        *rem = 0;
        return true;
    } else if constexpr ((Op & 0xE7) == 0xC2) {
        uint16_t target = interpreter_read_imm16_timed(ctx);
        *rem = 0;
        if (!otrt_condition_true(ctx, kCondition)) return false;
        trace_transfer(ctx, target);
        otrt_timed_jump(ctx, target, 4);
        return true;
    } else if constexpr (Op == 0xCD) {
        bool held = otrt_tick_calls_unobserved(ctx);
        uint16_t target = interpreter_read_imm16_timed(ctx, held);
        trace_transfer(ctx, target);
        if (held) otrt_timed_stack_write16(ctx, ctx->pc, 5, true, target);
        else otrt_timed_call_after_imm16(ctx, target, ctx->pc);
        *rem = 0;
        return true;
    } else if constexpr ((Op & 0xE7) == 0xC4) {
        uint16_t target = interpreter_read_imm16_timed(ctx);
        *rem = 0;
        if (!otrt_condition_true(ctx, kCondition)) return false;
        trace_transfer(ctx, target);
        otrt_timed_call_after_imm16(ctx, target, ctx->pc);
        return true;
    } else if constexpr (Op == 0xC9) {
        otrt_timed_ret(ctx);
        *rem = 0;
        return true;
    } else if constexpr (Op == 0xD9) {
        otrt_timed_reti(ctx);
        *rem = 0;
        return true;
    } else if constexpr ((Op & 0xE7) == 0xC0) {
        if (!otrt_condition_true(ctx, kCondition)) return false;
        otrt_timed_ret_cc(ctx);
        *rem = 0;
        return true;
    } else if constexpr ((Op & 0xC7) == 0xC7) {
        otrt_timed_rst(ctx, Op & 0x38, ctx->pc);
        *rem = 0;
        return true;
    } else if constexpr (Op == 0xE9) {
        trace_transfer(ctx, ctx->hl);
        otrt_timed_jump(ctx, ctx->hl, 4);
        *rem = 0;
        return true;
    } else if constexpr (Op == 0xF1) {
        uint16_t v = otrt_timed_pop16(ctx);
        ctx->a = (uint8_t)(v >> 8);
        ot_unpack_flags(ctx, (uint8_t)v);
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xCF) == 0xC1) {
        *ot_reg16(ctx, kPair) = otrt_timed_pop16(ctx);
        *rem = 0;
        return false;
    } else if constexpr (Op == 0xF5) {
        ot_pack_flags(ctx);
        otrt_timed_push16(ctx, (uint16_t)(((ctx->a << 8) | ctx->f) & 0xFFF0));
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xCF) == 0xC5) {
        otrt_timed_push16(ctx, *ot_reg16(ctx, kPair));
        *rem = 0;
        return false;
    } else if constexpr ((Op & 0xC7) == 0xC6) {
        alu<kY>(ctx, fetch8(ctx));
        return false;
    } else if constexpr (Op == 0xE0) {
        uint8_t n = fetch8(ctx);
        interpreter_final_write8(ctx, (uint16_t)(0xFF00 + n), ctx->a, rem);
        return false;
    } else if constexpr (Op == 0xF0) {
        uint8_t n = fetch8(ctx);
        ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + n), rem);
        return false;
    } else if constexpr (Op == 0xE2) {
        interpreter_final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, rem);
        return false;
    } else if constexpr (Op == 0xF2) {
        ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), rem);
        return false;
    } else if constexpr (Op == 0xEA) {
        uint16_t address = fetch16(ctx);
        interpreter_final_write8(ctx, address, ctx->a, rem);
        return false;
    } else if constexpr (Op == 0xFA) {
        uint16_t address = fetch16(ctx);
        ctx->a = interpreter_final_read8(ctx, address, rem);
        return false;
    } else if constexpr (Op == 0xE8 || Op == 0xF8) {
        uint16_t operand = ctx->pc;
        ctx->pc = (uint16_t)(ctx->pc + 1);
        if constexpr (Op == 0xE8) otrt_timed_add_sp(ctx, operand);
        else otrt_timed_ld_hl_sp_n(ctx, operand);
        *rem = 0;
        return false;
    } else if constexpr (Op == 0xF9) {
        ctx->sp = ctx->hl;
        return false;
    } else if constexpr (Op == 0xF3) {
        ctx->ime = 0;
        ctx->ime_pending = 0;
        return false;
    } else if constexpr (Op == 0xFB) {
        // The time advance turns this into ime at the end of this instruction's tick.
        ctx->ime_pending = 1;
        return false;
    } else if constexpr (Op == 0xCB) {
        execute_prefixed(ctx, rem);
        return false;
    } else {
        otrt_note_unused_opcode(ctx, op_pc, Op);
        return false;
    }
}

// One instruction from its fetched opcode to the end of its time; true when it ends the run.
OT_INTERPRETER_INLINE bool execute_opcode(OTContext* ctx, uint8_t op, uint16_t op_pc) {
    uint8_t rem = 0;
    bool ends = false;
    switch (op) {
#define OT_OPCODE_CASE(n)                    \
    case n:                                  \
        rem = ot_opcode_table[n].cycles;     \
        ends = execute<n>(ctx, op_pc, &rem); \
        break;
        OT_EACH_BYTE(OT_OPCODE_CASE)
#undef OT_OPCODE_CASE
    }
    if (rem) ot_tick(ctx, rem);
    return ends;
}

inline bool in_stub_range(uint16_t pc) { return pc >= 0xC000 && pc != 0xFFFF; }

// Offers the instruction at pc to the stub executors by address; true when one executed it.
bool try_stubs(OTContext* ctx, uint16_t pc) {
    if (pc >= 0xFF00 && pc <= 0xFF7F && otrt_try_execute_highmem_stub(ctx)) return true;
    if (pc >= 0xFF80 && otrt_try_execute_hram_stub(ctx)) return true;
    return otrt_try_execute_ram_stub(ctx);
}

}  // namespace

uint32_t otrt_interpret_in_bank(OTContext* ctx, uint16_t bank) {
    uint16_t entry_pc = ctx->pc;
    uint32_t start = ctx->cycles;
    if (ctx->entry_trace_enabled == 1) otrt_log_trace(ctx, bank, entry_pc);

    uint32_t instructions = 0;
    if (!ctx->stopped) {
        // Process-wide settings, which nothing a run executes changes.
        const uint64_t limit = otrt_instruction_limit;
        const bool trace = otrt_trace_enabled == 1;
        for (;;) {
            if (limit != 0 && otrt_instruction_count >= limit) {
                fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", (unsigned long long)limit);
                if (otrt_instruction_limit_callback) otrt_instruction_limit_callback();
                exit(0);
            }
            ++otrt_instruction_count;
            if (trace) {
                fprintf(stderr,
                        "[OT] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X "
                        "SP=%04X HL=%04X\n",
                        ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->hl);
            }

            uint16_t pc = ctx->pc;
            bool ends = false;
            if (!ctx->halt_bug && in_stub_range(pc) && try_stubs(ctx, pc)) {
                // Transfers run by a stub executor stay inside the run.
            } else {
                if (ctx->halt_bug) {
                    // The HALT bug: the byte after HALT is fetched without pc moving past it.
                    ctx->halt_bug = 0;
                } else {
                    ctx->pc = (uint16_t)(pc + 1);
                }
                ends = execute_opcode(ctx, ot_read8(ctx, pc), pc);
            }
            ++instructions;
            if (ctx->single_step || ends || ctx->stopped) break;
        }
    }

    uint32_t elapsed = ctx->cycles - start;
    otrt_note_interpreter_session(ctx, bank, entry_pc, instructions, elapsed);
    return elapsed;
}

uint32_t ot_interpret(OTContext* ctx) { return otrt_interpret_in_bank(ctx, otrt_code_bank(ctx, ctx->pc)); }
