// Stub executors: the small routines the cartridge copies into RAM run here, one instruction
// (or the whole OAM DMA wait loop) at a time, with exact timing and without the fallback
// accounting of the interpreter.
#include "runtime/core/bus.h"
#include "runtime/core/cpu_ops.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timed_ops.h"
#include "runtime/dispatch/interpreter.h"

namespace {

// The tails of the OAM DMA routine: write A to 0xFF46, load A with 0x28, count down, return.
const uint8_t dma_wait_full[] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// The full form without its first two bytes, for a pc that already stands past the write to
// 0xFF46.
const uint8_t dma_wait_delay[] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// Entered at the count-down itself, so A already holds the counter. The 0xFD is a displacement of
// -3 taken from the byte after the jump, which leads back to the 0x3D.
const uint8_t dma_wait_loop[] = {0x3D, 0x20, 0xFD, 0xC9};

// The instructions both the I/O-area and the RAM executor handle alike; false: not one of
// them. Branch timing goes through otrt_timed_jump (cycles - 1, pc, 1).
bool execute_control_flow(OTContext* ctx, uint16_t pc, uint8_t op) {
    // An opcode not listed reaches the default before pc, time or registers change, so a caller
    // can go on to its own switch with the same op.
    switch (op) {
        case 0x00:
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            return true;
        case 0x18: {
            // The displacement is signed and counts from the next instruction: with pc 0xC010 and
            // operand 0xFD (-3) the target is 0xC00F.
            int8_t e = (int8_t)ot_read8(ctx, (uint16_t)(pc + 1));
            otrt_timed_jump(ctx, (uint16_t)(pc + 2 + e), 12);
            return true;
        }
        case 0x20: case 0x28: case 0x30: case 0x38: {
            int8_t e = (int8_t)ot_read8(ctx, (uint16_t)(pc + 1));
            // Bits 3 and 4 of the opcode select the condition: 0x20 gives 0, 0x28 gives 1, 0x30
            // gives 2 and 0x38 gives 3. The conditional returns, jumps and calls decode the same
            // way.
            if (otrt_condition_true(ctx, (op >> 3) & 3)) {
                otrt_timed_jump(ctx, (uint16_t)(pc + 2 + e), 12);
            } else {
                otrt_timed_jump(ctx, (uint16_t)(pc + 2), 8);
            }
            return true;
        }
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (otrt_condition_true(ctx, (op >> 3) & 3)) {
                otrt_timed_ret_cc(ctx);
            } else {
                otrt_timed_jump(ctx, (uint16_t)(pc + 1), 8);
            }
            return true;
        case 0xC3:
            otrt_timed_jump(ctx, ot_read16(ctx, (uint16_t)(pc + 1)), 16);
            return true;
        case 0xC9:
            otrt_timed_ret(ctx);
            return true;
        case 0xD9:
            otrt_timed_reti(ctx);
            return true;
        case 0xE9:
            // The target is the value of HL itself; no memory is read through it.
            otrt_timed_jump(ctx, ctx->hl, 4);
            return true;
        default:
            return false;
    }
}

// Kept out of execute_control_flow because the RAM executor has to check where the operand lies
// before this reads it. The operand is read whether or not the jump is taken; only the time
// differs, 16 cycles against 12.
bool execute_jp_cc(OTContext* ctx, uint16_t pc, uint8_t op) {
    uint16_t target = ot_read16(ctx, (uint16_t)(pc + 1));
    if (otrt_condition_true(ctx, (op >> 3) & 3)) {
        otrt_timed_jump(ctx, target, 16);
    } else {
        otrt_timed_jump(ctx, (uint16_t)(pc + 3), 12);
    }
    return true;
}

// Also separate so that the RAM executor can check the operand's position first. The return
// address is pc + 3, the byte after the three-byte instruction, and a call not taken continues at
// that same address after 12 cycles.
bool execute_call(OTContext* ctx, uint16_t pc, uint8_t op) {
    uint16_t target = ot_read16(ctx, (uint16_t)(pc + 1));
    // 0xCD has to be tested by name: its condition bits read 1, the same as 0xCC, so decoding them
    // would make the unconditional call depend on a flag.
    if (op == 0xCD || otrt_condition_true(ctx, (op >> 3) & 3)) {
        otrt_timed_call(ctx, target, (uint16_t)(pc + 3));
    } else {
        otrt_timed_jump(ctx, (uint16_t)(pc + 3), 12);
    }
    return true;
}

}  // namespace

// The access sees the hardware as it stands one cycle before the instruction ends: with cycles 12,
// 11 pass, the read happens, then the last one passes. cycles must be at least 1, since the
// unsigned cycles - 1 would wrap at 0.
uint8_t otrt_stub_final_read8(OTContext* ctx, uint16_t address, uint32_t cycles) {
    ot_tick(ctx, cycles - 1);
    uint8_t value = ot_read8(ctx, address);
    ot_tick(ctx, 1);
    return value;
}

// Same split as the read, and the same lower limit of 1 for cycles. The value is passed in, so it
// is fixed before any of the time elapses.
void otrt_stub_final_write8(OTContext* ctx, uint16_t address, uint8_t value, uint32_t cycles) {
    ot_tick(ctx, cycles - 1);
    ot_write8(ctx, address, value);
    ot_tick(ctx, 1);
}

bool otrt_match_hram_bytes(OTContext* ctx, uint16_t address, const uint8_t* pattern, uint32_t length) {
    // An empty pattern is refused, as it would otherwise match everywhere. The last byte compared
    // is address + length - 1, so an eight-byte pattern can start no later than 0xFFF7, where it
    // ends at 0xFFFE.
    if (address < 0xFF80 || length == 0 || (uint32_t)address + length - 1 > 0xFFFE) return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (ot_read8(ctx, (uint16_t)(address + i)) != pattern[i]) return false;
    }
    return true;
}

// Replaces the iterations by their end result: the time is summed and passed in a single tick, and
// registers and pc are set to what the last iteration leaves. The full form takes 12 + 8 + 624 +
// 12 = 656 cycles before its return. The caller must have matched the bytes at pc against the form
// that the two flags describe.
void otrt_execute_oam_dma_wait_loop(OTContext* ctx, uint16_t pc, bool start_dma, bool load_counter) {
    ctx->pc = pc;
    uint32_t cycles = 0;
    uint16_t next = pc;
    if (start_dma) {
        // The transfer starts at the register write, before the loop's time passes.
        ot_write8(ctx, 0xFF46, ctx->a);
        cycles = 12;
        next = (uint16_t)(next + 2);
    }
    uint32_t loop;
    // Each taken iteration costs 16 cycles, DEC 4 and JR 12. Without the load, A gives the count:
    // 1 means no taken iteration, 0x28 means 39, and 0 wraps to 255 because DEC turns it into 0xFF
    // first.
    if (load_counter) {
        cycles += 8;
        next = (uint16_t)(next + 2);
        loop = 39 * 16;  // counter 0x28: 39 taken iterations
    } else {
        loop = (uint32_t)((ctx->a - 1) & 0xFF) * 16;
    }
    // Registers as the final DEC from 1 to 0 leaves them; carry is not touched because DEC does
    // not affect it. A may be cleared only here, since the DMA write and the loop count above
    // still need its old value.
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    // Skips the one-byte DEC and the two-byte JR, which puts pc on the RET. In the full form this
    // is pc + 2 + 2 + 3, the offset 7 of the 0xC9.
    ctx->pc = (uint16_t)(next + 3);
    // The last iteration: DEC 4 and the JR not taken 8.
    ot_tick(ctx, cycles + loop + 12);
    // A safepoint leaves pc at the closing RET, which runs on the next dispatch.
    if (ctx->stopped) return;
    otrt_timed_stack_read16(ctx, 4, true);
    ot_tick(ctx, 4);
}

// Takes only the wait loop, as a whole, and leaves other high RAM code to its caller by returning
// false. 0xFFFF is excluded because it is the interrupt enable register, not RAM.
bool otrt_try_execute_hram_stub(OTContext* ctx) {
    uint16_t pc = ctx->pc;
    if (pc < 0xFF80 || pc == 0xFFFF) return false;
    // The three forms begin with different bytes: only the one the first byte names can match.
    switch (ot_read8(ctx, pc)) {
        case 0xE0:
            if (!otrt_match_hram_bytes(ctx, pc, dma_wait_full, sizeof dma_wait_full)) return false;
            otrt_execute_oam_dma_wait_loop(ctx, pc, true, true);
            return true;
        case 0x3E:
            if (!otrt_match_hram_bytes(ctx, pc, dma_wait_delay, sizeof dma_wait_delay)) return false;
            otrt_execute_oam_dma_wait_loop(ctx, pc, false, true);
            return true;
        // Here the count comes from whatever A holds, so a loop entered partway through runs only
        // its remaining iterations.
        case 0x3D:
            if (!otrt_match_hram_bytes(ctx, pc, dma_wait_loop, sizeof dma_wait_loop)) return false;
            otrt_execute_oam_dma_wait_loop(ctx, pc, false, false);
            return true;
        default:
            return false;
    }
}

bool otrt_try_execute_highmem_stub(OTContext* ctx) {
    uint16_t pc = ctx->pc;
    // Covers 0xFF00 to 0xFF7F, the I/O registers, below high RAM. Nothing is fetched while OAM DMA
    // runs.
    if (pc < 0xFF00 || pc > 0xFF7F || ctx->dma.active) return false;
    uint8_t op = ot_read8(ctx, pc);
    if (execute_control_flow(ctx, pc, op)) return true;
    switch (op) {
        case 0xC2: case 0xCA: case 0xD2: case 0xDA:
            return execute_jp_cc(ctx, pc, op);
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD:
            return execute_call(ctx, pc, op);
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            // The target is encoded in bits 3 to 5 of the opcode: 0xEF & 0x38 is 0x28. The return
            // address is the next byte, as RST is one byte long.
            otrt_timed_rst(ctx, op & 0x38, (uint16_t)(pc + 1));
            return true;
        case 0xF3:
            // Also drop an EI still pending from the instruction before, or the time advance
            // would enable interrupts again at the end of this DI.
            ctx->ime = 0;
            ctx->ime_pending = 0;
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            return true;
        case 0xFB:
            // Code in the I/O area takes EI at once, without the one-instruction delay.
            ctx->ime = 1;
            otrt_tick_recheck(ctx);  // an interrupt already waiting is due at this tick
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            return true;
        default:
            return false;
    }
}

bool otrt_try_execute_ram_stub(OTContext* ctx) {
    uint16_t pc = ctx->pc;
    // The range runs past 0xDFFF to take in the echo of work RAM at 0xE000-0xFDFF; it stops before
    // OAM at 0xFE00.
    bool work_ram = pc >= 0xC000 && pc <= 0xFDFF;
    bool high_ram = pc >= 0xFF80 && pc <= 0xFFFE;
    // Work RAM sits on the bus OAM DMA blocks; high RAM stays reachable during a transfer.
    if (!(high_ram || (work_ram && !ctx->dma.active))) return false;
    uint8_t op = ot_read8(ctx, pc);
    if (execute_control_flow(ctx, pc, op)) return true;
    switch (op) {
        // Bits 3 to 5 number the register: 0x04 gives 0 and 0x3C gives 7. Number 6 stands for
        // memory at HL, not a register, so 0x34 is absent here, as 0x35 and 0x36 are from the two
        // groups below.
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t* r = ot_reg8(ctx, (op >> 3) & 7);
            *r = ot_inc8(ctx, *r);
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            return true;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t* r = ot_reg8(ctx, (op >> 3) & 7);
            *r = ot_dec8(ctx, *r);
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            *ot_reg8(ctx, (op >> 3) & 7) = ot_read8(ctx, (uint16_t)(pc + 1));
            ctx->pc = (uint16_t)(pc + 2);
            ot_tick(ctx, 8);
            return true;
        // The four HL forms that step the pointer have no ot_tick of their own: the timed helper
        // accounts for the cycles, and a second tick would count them twice.
        case 0x22:
            otrt_timed_hl_write_auto(ctx, ctx->a, 1);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        case 0x32:
            otrt_timed_hl_write_auto(ctx, ctx->a, -1);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        case 0x2A:
            ctx->a = otrt_timed_hl_read_auto(ctx, 1);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        case 0x3A:
            ctx->a = otrt_timed_hl_read_auto(ctx, -1);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        case 0x40:
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            // LD B,B changes no register, so it can serve as a breakpoint. The stop is raised
            // after pc and time have moved on, so a resumed run starts behind it and does not hit
            // it again.
            if (otrt_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return true;
        case 0x77:
            otrt_stub_final_write8(ctx, ctx->hl, ctx->a, 8);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        case 0x7E:
            ctx->a = otrt_stub_final_read8(ctx, ctx->hl, 8);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        // XOR A with itself gives zero for any A, but still goes through ot_xor8 for the flags.
        case 0xAF:
            ot_xor8(ctx, ctx->a);
            ctx->pc = (uint16_t)(pc + 1);
            ot_tick(ctx, 4);
            return true;
        case 0xC2: case 0xCA: case 0xD2: case 0xDA:
            // The operand must lie inside high RAM, not wrap into the interrupt register.
            if (pc > 0xFFFD) return false;
            return execute_jp_cc(ctx, pc, op);
        case 0xC4: case 0xCC: case 0xD4: case 0xDC: case 0xCD:
            // The highest pc accepted is 0xFFFC, whose operand fills 0xFFFD and 0xFFFE, the last
            // two bytes of high RAM.
            if (pc > 0xFFFC) return false;
            return execute_call(ctx, pc, op);
        case 0xE0: {
            // The operand is fetched before any time passes; only the access to 0xFF00 + n is
            // placed at the end of the 12 cycles. An n of 0x46 addresses 0xFF46.
            uint8_t n = ot_read8(ctx, (uint16_t)(pc + 1));
            otrt_stub_final_write8(ctx, (uint16_t)(0xFF00 + n), ctx->a, 12);
            ctx->pc = (uint16_t)(pc + 2);
            return true;
        }
        case 0xE2:
            otrt_stub_final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, 8);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        case 0xF0: {
            uint8_t n = ot_read8(ctx, (uint16_t)(pc + 1));
            ctx->a = otrt_stub_final_read8(ctx, (uint16_t)(0xFF00 + n), 12);
            ctx->pc = (uint16_t)(pc + 2);
            return true;
        }
        case 0xF2:
            ctx->a = otrt_stub_final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), 8);
            ctx->pc = (uint16_t)(pc + 1);
            return true;
        // The four immediate operations share length and time, so only the operation is chosen by
        // opcode. The last, 0xFE, compares: it sets flags and leaves A as it was.
        case 0xE6: case 0xEE: case 0xF6: case 0xFE: {
            uint8_t n = ot_read8(ctx, (uint16_t)(pc + 1));
            if (op == 0xE6) ot_and8(ctx, n);
            else if (op == 0xEE) ot_xor8(ctx, n);
            else if (op == 0xF6) ot_or8(ctx, n);
            else ot_cp8(ctx, n);
            ctx->pc = (uint16_t)(pc + 2);
            ot_tick(ctx, 8);
            return true;
        }
        case 0xE8:
            // The helper is given the operand's address, not its value. That address comes from
            // the local pc, because ctx->pc already points to the next instruction.
            ctx->pc = (uint16_t)(pc + 2);
            otrt_timed_add_sp(ctx, (uint16_t)(pc + 1));
            return true;
        case 0xF8:
            ctx->pc = (uint16_t)(pc + 2);
            otrt_timed_ld_hl_sp_n(ctx, (uint16_t)(pc + 1));
            return true;
        case 0xEA:
            if (pc > 0xFFFD) return false;
            otrt_stub_final_write8(ctx, ot_read16(ctx, (uint16_t)(pc + 1)), ctx->a, 16);
            ctx->pc = (uint16_t)(pc + 3);
            return true;
        case 0xFA:
            if (pc > 0xFFFD) return false;
            ctx->a = otrt_stub_final_read8(ctx, ot_read16(ctx, (uint16_t)(pc + 1)), 16);
            ctx->pc = (uint16_t)(pc + 3);
            return true;
        default:
            return false;
    }
}
