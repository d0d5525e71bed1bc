// The instruction interpreter: runs guest bytes wherever no translated routine exists, with the
// same per-access timing as translated code so both reach every instruction boundary at the
// same cycle.
#include "runtime/interpreter.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/bus.h"
#include "runtime/cpu_ops.h"
#include "runtime/opcodes.h"
#include "runtime/run_loop.h"
#include "runtime/settings.h"
#include "runtime/tick.h"
#include "runtime/timed_ops.h"
#include "runtime/trace.h"

namespace {

// The data access that ends an instruction: the rest of its time but one cycle, the access,
// the last cycle. remaining is zeroed because the instruction has now timed itself.
uint8_t interpreter_final_read8(OTContext* ctx, uint16_t address, uint8_t* remaining) {
    // The count must be at least 1 on entry, since a zero would wrap to 255 in the cast. For an
    // 8-cycle LD A,(HL) this ticks 7, so the read sees the hardware as it stands in the last
    // cycle.
    ot_tick(ctx, (uint8_t)(*remaining - 1));
    uint8_t value = ot_read8(ctx, address);
    ot_tick(ctx, 1);
    *remaining = 0;
    return value;
}

// Same timing as the read form: for an 8-cycle LD (HL),A the byte lands after 7 cycles, and the
// last tick runs with it already in place.
void interpreter_final_write8(OTContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining) {
    ot_tick(ctx, (uint8_t)(*remaining - 1));
    ot_write8(ctx, address, value);
    ot_tick(ctx, 1);
    *remaining = 0;
}

// The two operand bytes of JP and CALL, each read in the last cycle of its step. With `held` the
// cycle after the second read is left to the caller's next tick (only where tick calls go unseen).
uint16_t interpreter_read_imm16_timed(OTContext* ctx, bool held = false) {
    // The opcode fetch has taken no time yet, so these 7 cycles cover its 4 and the first 3 of the
    // low byte's step. With the ticks below, the whole comes to 12 cycles, or 11 when held.
    ot_tick(ctx, 7);
    uint8_t lo = ot_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    // Both branches pass 4 cycles. The split form keeps the number of tick calls the same wherever
    // something counts them.
    if (otrt_tick_calls_unobserved(ctx)) {
        ot_tick(ctx, 4);
    } else {
        ot_tick(ctx, 1);
        ot_tick(ctx, 3);
    }
    uint8_t hi = ot_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    // A caller that passes held must add this cycle to its next tick, as JP does by timing its
    // jump with 5 cycles in place of 4.
    if (!held) ot_tick(ctx, 1);
    return (uint16_t)(lo | (hi << 8));
}

// Reads an operand byte without passing time; the instruction's later tick pays for it. The cast
// wraps pc from 0xFFFF to 0x0000.
inline uint8_t fetch8(OTContext* ctx) {
    uint8_t v = ot_read8(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    return v;
}

inline uint16_t fetch16(OTContext* ctx) {
    uint16_t v = ot_read16(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 2);
    return v;
}

// Register index 0-7: B, C, D, E, H, L, (HL), A. The (HL) forms are timed by their callers.
inline uint8_t get_reg8(const OTContext* ctx, unsigned index) {
    // Index 6 would fall into the default and give A, so callers must divert the (HL) forms before
    // they get here.
    switch (index) {
        case 0: return ctx->b;
        case 1: return ctx->c;
        case 2: return ctx->d;
        case 3: return ctx->e;
        case 4: return ctx->h;
        case 5: return ctx->l;
        default: return ctx->a;
    }
}

// Index 6 writes memory without a tick, so (HL) destinations go through interpreter_final_write8
// or a read-modify-write sequence, which place the write at its cycle.
void set_reg8(OTContext* ctx, unsigned index, uint8_t value) {
    switch (index) {
        case 0: ctx->b = value; break;
        case 1: ctx->c = value; break;
        case 2: ctx->d = value; break;
        case 3: ctx->e = value; break;
        case 4: ctx->h = value; break;
        case 5: ctx->l = value; break;
        case 6: ot_write8(ctx, ctx->hl, value); break;
        default: ctx->a = value; break;
    }
}

// Hands out a pointer so that loads and the timed increments can change the pair in place. Index 3
// is SP here; PUSH and POP use that encoding for AF and handle it in cases of their own.
inline uint16_t* reg16(OTContext* ctx, unsigned index) {
    switch (index) {
        case 0: return &ctx->bc;
        case 1: return &ctx->de;
        case 2: return &ctx->hl;
        default: return &ctx->sp;
    }
}

// Logs a transfer under bank 0 for targets below 0x4000 and under the mapped ROM bank for the
// rest, RAM addresses included.
inline void trace_transfer(OTContext* ctx, uint16_t target) {
    if (ctx->entry_trace_enabled == 1) otrt_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
}

// The operation number is bits 3-5 of the opcode, laid out alike in the register and immediate
// forms: 0x90 and 0xD6 both give 2, a subtraction. The default is a compare, which leaves its
// result in the flags alone.
inline void alu(OTContext* ctx, unsigned operation, uint8_t n) {
    switch (operation) {
        case 0: ot_add8(ctx, n); break;
        case 1: ot_adc8(ctx, n); break;
        case 2: ot_sub8(ctx, n); break;
        case 3: ot_sbc8(ctx, n); break;
        case 4: ot_and8(ctx, n); break;
        case 5: ot_xor8(ctx, n); break;
        case 6: ot_or8(ctx, n); break;
        default: ot_cp8(ctx, n); break;
    }
}

// Bits 6-7 pick the group, and bits 3-5 are either the kind of shift or the bit number. For
// example, 0x7E is group 1 with b = 7, a test of bit 7, and 0x86 is group 2 with b = 0, which
// clears bit 0.
uint8_t cb_operation(OTContext* ctx, uint8_t op, uint8_t v) {
    unsigned b = (op >> 3) & 7;
    switch (op >> 6) {
        case 0:
            switch (b) {
                case 0: return ot_rlc(ctx, v);
                case 1: return ot_rrc(ctx, v);
                case 2: return ot_rl(ctx, v);
                case 3: return ot_rr(ctx, v);
                case 4: return ot_sla(ctx, v);
                case 5: return ot_sra(ctx, v);
                case 6: return ot_swap(ctx, v);
                default: return ot_srl(ctx, v);
            }
        // The register form stores whatever comes back, so ot_bit has to return v unchanged for a
        // bit test to leave the register alone.
        case 1: return ot_bit(ctx, (uint8_t)b, v);
        case 2: return (uint8_t)(v & ~(1u << b));
        default: return (uint8_t)(v | (1u << b));
    }
}

// Executes the CB-prefixed instruction whose second byte is at pc.
void execute_cb(OTContext* ctx, uint8_t* remaining) {
    // The CB table's count replaces the one the caller took for the prefix byte, so it must cover
    // both bytes of the instruction.
    uint8_t op = fetch8(ctx);
    *remaining = ot_cb_opcode_table[op].cycles;
    unsigned index = op & 7;
    // Register forms leave the count in place, and execute passes it in one tick after the result
    // is stored.
    if (index != 6) {
        set_reg8(ctx, index, cb_operation(ctx, op, get_reg8(ctx, index)));
        return;
    }
    uint16_t address = ctx->hl;
    // The read falls in the 12th cycle. A bit test ends there at 12 cycles, while the other forms
    // add 4 after their write and take 16.
    ot_tick(ctx, 11);
    uint8_t v = ot_read8(ctx, address);
    ot_tick(ctx, 1);
    uint8_t r = cb_operation(ctx, op, v);
    // Group 1 only tests a bit. Writing the value back would be a bus write the instruction does
    // not make, with side effects if HL points at a hardware register.
    if ((op & 0xC0) != 0x40) {
        // Read-modify-write: the write follows the read at once, the step's time after it.
        ot_write8(ctx, address, r);
        ot_tick(ctx, 4);
    }
    *remaining = 0;
}

// Executes one instruction whose opcode has been fetched (pc past it). Returns true when the
// instruction ends the run (a control transfer off the straight-line path, or HALT).
bool execute(OTContext* ctx, uint8_t op, uint16_t op_pc) {
    // The time still owed, passed in one tick at the bottom. A case that times itself must set it
    // to zero, or its cycles would count twice. For conditional instructions the table's plain
    // count is that of the untaken path.
    uint8_t rem = ot_opcode_table[op].cycles;
    bool ends = false;

    // The LD r,r block, with the destination in bits 3-5 and the source in bits 0-2: 0x46 gives 0
    // and 6, so B is loaded from (HL). 0x76 would be (HL) to (HL), but that encoding is HALT and
    // has its own case.
    if (op >= 0x40 && op < 0x80 && op != 0x76) {
        unsigned dst = (op >> 3) & 7, src = op & 7;
        if (src == 6) {
            set_reg8(ctx, dst, interpreter_final_read8(ctx, ctx->hl, &rem));
        } else if (dst == 6) {
            interpreter_final_write8(ctx, ctx->hl, get_reg8(ctx, src), &rem);
        } else {
            set_reg8(ctx, dst, get_reg8(ctx, src));
            if (op == 0x40 && otrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
        }
    } else if (op >= 0x80 && op < 0xC0) {
        unsigned src = op & 7;
        // The (HL) operand is read in the last cycle and zeroes rem, so the arithmetic follows
        // after all the time has passed. With a register operand the arithmetic comes first.
        uint8_t n = src == 6 ? interpreter_final_read8(ctx, ctx->hl, &rem) : get_reg8(ctx, src);
        alu(ctx, (op >> 3) & 7, n);
    } else {
        switch (op) {
            case 0x00: break;
            case 0x01: case 0x11: case 0x21: case 0x31:
                *reg16(ctx, op >> 4) = fetch16(ctx);
                break;
            case 0x02: interpreter_final_write8(ctx, ctx->bc, ctx->a, &rem); break;
            case 0x12: interpreter_final_write8(ctx, ctx->de, ctx->a, &rem); break;
            case 0x0A: ctx->a = interpreter_final_read8(ctx, ctx->bc, &rem); break;
            case 0x1A: ctx->a = interpreter_final_read8(ctx, ctx->de, &rem); break;
            // HL moves inside the timed operation, together with the access, so these four cases
            // only pass the direction and clear rem.
            case 0x22: otrt_timed_hl_write_auto(ctx, ctx->a, 1); rem = 0; break;
            case 0x32: otrt_timed_hl_write_auto(ctx, ctx->a, -1); rem = 0; break;
            case 0x2A: ctx->a = otrt_timed_hl_read_auto(ctx, 1); rem = 0; break;
            case 0x3A: ctx->a = otrt_timed_hl_read_auto(ctx, -1); rem = 0; break;
            case 0x03: case 0x13: case 0x23: case 0x33:
                otrt_timed_inc16(ctx, reg16(ctx, op >> 4));
                rem = 0;
                break;
            case 0x0B: case 0x1B: case 0x2B: case 0x3B:
                otrt_timed_dec16(ctx, reg16(ctx, op >> 4));
                rem = 0;
                break;
            case 0x09: case 0x19: case 0x29: case 0x39:
                ot_add16(ctx, *reg16(ctx, op >> 4));
                break;
            // Bits 3-5 name the register, so 0x3C gives 7, which is A. The two (HL) encodings,
            // 0x34 and 0x35, need memory timing and are kept out of this list.
            case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
                unsigned r = (op >> 3) & 7;
                set_reg8(ctx, r, ot_inc8(ctx, get_reg8(ctx, r)));
                break;
            }
            case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
                unsigned r = (op >> 3) & 7;
                set_reg8(ctx, r, ot_dec8(ctx, get_reg8(ctx, r)));
                break;
            }
            case 0x34: case 0x35: {
                // Read-modify-write: the write follows the read at once, the step's time after it.
                uint16_t address = ctx->hl;
                // 7 cycles, the read, 1 more, the write, then 4: 12 in all, as in the translated
                // form.
                ot_tick(ctx, 7);
                uint8_t v = ot_read8(ctx, address);
                ot_tick(ctx, 1);
                v = op == 0x34 ? ot_inc8(ctx, v) : ot_dec8(ctx, v);
                ot_write8(ctx, address, v);
                ot_tick(ctx, 4);
                rem = 0;
                break;
            }
            case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
                set_reg8(ctx, (op >> 3) & 7, fetch8(ctx));
                break;
            case 0x36: {
                uint8_t n = fetch8(ctx);
                interpreter_final_write8(ctx, ctx->hl, n, &rem);
                break;
            }
            case 0x07: ot_rlca(ctx); break;
            case 0x0F: ot_rrca(ctx); break;
            case 0x17: ot_rla(ctx); break;
            case 0x1F: ot_rra(ctx); break;
            case 0x27: ot_daa(ctx); break;
            // Z and C keep their values, as the complement sets only N and H.
            case 0x2F:
                ctx->a = (uint8_t)~ctx->a;
                ctx->f_n = 1;
                ctx->f_h = 1;
                break;
            case 0x37:
                ctx->f_n = 0;
                ctx->f_h = 0;
                ctx->f_c = 1;
                break;
            case 0x3F:
                ctx->f_n = 0;
                ctx->f_h = 0;
                ctx->f_c = ctx->f_c ? 0 : 1;
                break;
            case 0x08: {
                // Both bytes are written untimed, then the whole instruction's time passes.
                uint16_t address = fetch16(ctx);
                ot_write16(ctx, address, ctx->sp);
                break;
            }
            case 0x10:
                ot_stop(ctx);
                // STOP is a two-byte instruction; its second byte is skipped without being read.
                ctx->pc = (uint16_t)(ctx->pc + 1);
                break;
            case 0x76:
                otrt_execute_halt(ctx, ctx->pc, 4);
                rem = 0;
                ends = true;
                break;
            case 0x18: {
                int8_t e = (int8_t)fetch8(ctx);
                // The offset counts from the byte after the operand, and it is signed. JR at
                // 0x0200 with operand 0xFE has pc at 0x0202 by now and adds -2, so it jumps to
                // itself.
                uint16_t target = (uint16_t)(ctx->pc + e);
                trace_transfer(ctx, target);
                ctx->pc = target;
                ends = true;
                break;
            }
            case 0x20: case 0x28: case 0x30: case 0x38: {
                int8_t e = (int8_t)fetch8(ctx);
                // The offset is fetched before the test, so an untaken branch already has pc on
                // the next instruction. Bits 3-4 number the condition: 0x20 gives 0 and 0x38 gives
                // 3.
                if (otrt_condition_true(ctx, (op >> 3) & 3)) {
                    uint16_t target = (uint16_t)(ctx->pc + e);
                    trace_transfer(ctx, target);
                    ctx->pc = target;
                    // A taken branch costs more, 12 cycles against 8 for JR. An untaken one does
                    // not end the run, since execution carries straight on.
                    rem = ot_opcode_table[op].cycles_taken;
                    ends = true;
                }
                break;
            }
            case 0xC3: {
                // Both paths take 16 cycles: held is 7 + 4 + 5, and otherwise 7 + 1 + 3 + 1 + 4.
                // The answer is asked once so that the operand read and the jump agree on who
                // passes the spare cycle.
                bool held = otrt_tick_calls_unobserved(ctx);
                uint16_t target = interpreter_read_imm16_timed(ctx, held);
                trace_transfer(ctx, target);
                otrt_timed_jump(ctx, target, held ? 5 : 4);
                rem = 0;
                ends = true;
                break;
            }
            case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
                // Held is not used here: when the condition fails no further tick follows, and the
                // last of the 12 cycles would be lost.
                uint16_t target = interpreter_read_imm16_timed(ctx);
                rem = 0;
                if (otrt_condition_true(ctx, (op >> 3) & 3)) {
                    trace_transfer(ctx, target);
                    otrt_timed_jump(ctx, target, 4);
                    ends = true;
                }
                break;
            }
            case 0xCD: {
                bool held = otrt_tick_calls_unobserved(ctx);
                uint16_t target = interpreter_read_imm16_timed(ctx, held);
                trace_transfer(ctx, target);
                // By now pc is past both operand bytes, which makes it the return address to push.
                // The 5 cycles are the usual 4 before the stack writes plus the one held back, so
                // the call takes 11 + 5 + 8 = 24 cycles.
                if (held) otrt_timed_stack_write16(ctx, ctx->pc, 5, true, target);
                else otrt_timed_call_after_imm16(ctx, target, ctx->pc);
                rem = 0;
                ends = true;
                break;
            }
            case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
                uint16_t target = interpreter_read_imm16_timed(ctx);
                rem = 0;
                if (otrt_condition_true(ctx, (op >> 3) & 3)) {
                    trace_transfer(ctx, target);
                    otrt_timed_call_after_imm16(ctx, target, ctx->pc);
                    ends = true;
                }
                break;
            }
            case 0xC9: otrt_timed_ret(ctx); rem = 0; ends = true; break;
            case 0xD9: otrt_timed_reti(ctx); rem = 0; ends = true; break;
            case 0xC0: case 0xC8: case 0xD0: case 0xD8:
                // An untaken return leaves rem at the table's count for the tick at the bottom. A
                // taken one has its whole time passed by the timed operation.
                if (otrt_condition_true(ctx, (op >> 3) & 3)) {
                    otrt_timed_ret_cc(ctx);
                    rem = 0;
                    ends = true;
                }
                break;
            case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
                // The vector is encoded in the opcode itself: 0xC7 gives 0x00, 0xEF gives 0x28 and
                // 0xFF gives 0x38.
                otrt_timed_rst(ctx, op & 0x38, ctx->pc);
                rem = 0;
                ends = true;
                break;
            case 0xE9:
                trace_transfer(ctx, ctx->hl);
                otrt_timed_jump(ctx, ctx->hl, 4);
                rem = 0;
                ends = true;
                break;
            // The mask is needed because these opcodes have high bits set: 0xC1 >> 4 is 12, and 12
            // & 3 gives 0 for BC.
            case 0xC1: case 0xD1: case 0xE1:
                *reg16(ctx, (op >> 4) & 3) = otrt_timed_pop16(ctx);
                rem = 0;
                break;
            case 0xF1: {
                uint16_t v = otrt_timed_pop16(ctx);
                ctx->a = (uint8_t)(v >> 8);
                // Instructions read the separate flag bytes, so storing into f alone would not
                // restore the flags.
                ot_unpack_flags(ctx, (uint8_t)v);
                rem = 0;
                break;
            }
            case 0xC5: case 0xD5: case 0xE5:
                otrt_timed_push16(ctx, *reg16(ctx, (op >> 4) & 3));
                rem = 0;
                break;
            case 0xF5:
                // f may be stale until the flag bytes are packed into it. The mask then keeps the
                // low four bits of F zero on the stack: A = 0x12 and f = 0xB0 push 0x12B0.
                ot_pack_flags(ctx);
                otrt_timed_push16(ctx, (uint16_t)(((ctx->a << 8) | ctx->f) & 0xFFF0));
                rem = 0;
                break;
            case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
                alu(ctx, (op >> 3) & 7, fetch8(ctx));
                break;
            case 0xE0: {
                uint8_t n = fetch8(ctx);
                // The operand is an offset into the top page, so 0x44 reaches 0xFF44 and values
                // from 0x80 reach HRAM.
                interpreter_final_write8(ctx, (uint16_t)(0xFF00 + n), ctx->a, &rem);
                break;
            }
            case 0xF0: {
                uint8_t n = fetch8(ctx);
                ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + n), &rem);
                break;
            }
            case 0xE2: interpreter_final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, &rem); break;
            case 0xF2: ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), &rem); break;
            case 0xEA: {
                uint16_t address = fetch16(ctx);
                interpreter_final_write8(ctx, address, ctx->a, &rem);
                break;
            }
            case 0xFA: {
                uint16_t address = fetch16(ctx);
                ctx->a = interpreter_final_read8(ctx, address, &rem);
                break;
            }
            case 0xE8: {
                // The address of the operand is passed rather than its value, which leaves its
                // read to the timed operation. It is saved first because pc must already be past
                // it.
                uint16_t operand = ctx->pc;
                ctx->pc = (uint16_t)(ctx->pc + 1);
                otrt_timed_add_sp(ctx, operand);
                rem = 0;
                break;
            }
            case 0xF8: {
                uint16_t operand = ctx->pc;
                ctx->pc = (uint16_t)(ctx->pc + 1);
                otrt_timed_ld_hl_sp_n(ctx, operand);
                rem = 0;
                break;
            }
            case 0xF9: ctx->sp = ctx->hl; break;
            case 0xF3:
                // The pending enable is dropped too, so no later time advance can turn interrupts
                // back on.
                ctx->ime = 0;
                ctx->ime_pending = 0;
                break;
            case 0xFB:
                // The time advance turns this into ime at the end of this instruction's tick.
                ctx->ime_pending = 1;
                break;
            case 0xCB: execute_cb(ctx, &rem); break;
            default:
                // Reported with op_pc because pc has already moved on. The run continues with the
                // next byte after the table's time for this opcode.
                fprintf(stderr, "[OT] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", op_pc, op);
                break;
        }
    }
    // Self-timed instructions arrive with zero and skip the call, so they add no empty tick where
    // tick calls are counted.
    if (rem) ot_tick(ctx, rem);
    return ends;
}

// Code below 0xC000 is not offered to the stubs, and neither is 0xFFFF, the interrupt enable
// register.
inline bool in_stub_range(uint16_t pc) { return pc >= 0xC000 && pc != 0xFFFF; }

// Offers the instruction at pc to the stub executors by address; true when one executed it.
bool try_stubs(OTContext* ctx, uint16_t pc) {
    // The narrower ranges go first, and an executor that declines falls through to the RAM one.
    // They get only the context, so pc must still be at the instruction's first byte when they are
    // called.
    if (pc >= 0xFF00 && pc <= 0xFF7F && otrt_try_execute_highmem_stub(ctx)) return true;
    if (pc >= 0xFF80 && otrt_try_execute_hram_stub(ctx)) return true;
    return otrt_try_execute_ram_stub(ctx);
}

}  // namespace

// Interprets from ctx->pc until a control transfer, HALT, a stop or single-stepping ends the run,
// and returns the cycles that passed. Unless the context is already stopped, at least one
// instruction runs.
uint32_t ot_interpret(OTContext* ctx) {
    uint16_t entry_pc = ctx->pc;
    // Resolved before anything runs, since the instructions may switch banks and the session is
    // reported under the bank it started in.
    uint16_t bank = ot_resolve_rom_bank(ctx, entry_pc);
    uint32_t start = ctx->cycles;
    if (ctx->entry_trace_enabled == 1) otrt_log_trace(ctx, bank, entry_pc);

    uint32_t instructions = 0;
    if (!ctx->stopped) {
        for (;;) {
            // Tested before counting, so a limit of 100 lets 100 instructions run and exits the
            // process on reaching the next. The count is not reset per call, so it adds up over
            // sessions, and a limit of 0 turns the test off.
            if (otrt_instruction_limit != 0 && otrt_instruction_count >= otrt_instruction_limit) {
                fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                        (unsigned long long)otrt_instruction_limit);
                if (otrt_instruction_limit_callback) otrt_instruction_limit_callback();
                exit(0);
            }
            ++otrt_instruction_count;
            if (otrt_trace_enabled == 1) {
                fprintf(stderr,
                        "[OT] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X "
                        "SP=%04X HL=%04X\n",
                        ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->hl);
            }

            uint16_t pc = ctx->pc;
            bool ends = false;
            // With pc left in place, the byte serves twice. After HALT, the bytes 3E 14 run as LD
            // A,0x3E, because the operand fetch reads the opcode byte again, and then 0x14 runs as
            // INC D.
            if (ctx->halt_bug) {
                // The HALT bug: the byte after HALT is fetched without pc moving past it.
                ctx->halt_bug = 0;
                ends = execute(ctx, ot_read8(ctx, pc), pc);
            } else if (in_stub_range(pc) && try_stubs(ctx, pc)) {
                // Transfers run by a stub executor stay inside the run.
            } else {
                // pc moves past the opcode before execute, which relies on that for operand
                // fetches, relative jumps and return addresses.
                ctx->pc = (uint16_t)(pc + 1);
                ends = execute(ctx, ot_read8(ctx, pc), pc);
            }
            ++instructions;
            // Tested after the instruction is complete, so a stop requested during its ticks still
            // leaves the context on an instruction boundary.
            if (ctx->single_step || ends || ctx->stopped) break;
        }
    }

    // Unsigned subtraction stays right when the counter wraps: a start of 0xFFFFFFF0 and an end of
    // 0x10 give 0x20. A run that was stopped on entry reports 0 instructions and 0 cycles.
    uint32_t elapsed = ctx->cycles - start;
    otrt_note_interpreter_session(ctx, bank, entry_pc, instructions, elapsed);
    return elapsed;
}
