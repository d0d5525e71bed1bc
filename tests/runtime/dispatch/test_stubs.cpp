// Stub executors: the OAM DMA routine copied into HRAM, the address and DMA boundaries at which
// each executor accepts or declines, and the subsets they run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/interpreter.h"
#include "tests/support/test_cart.h"

namespace {

// Runs hand-placed machine code through one stub executor call at a time and checks what it did to
// the machine. Tests write opcode bytes into the address space with put, set pc, sp and the
// registers the code uses, and call an executor. When it accepts, since gives the cycles charged
// and pc shows where it ended; when it declines, two snapshots taken around the call must be
// equal. The context is rebuilt for each test, but the breakpoint switch is a global that outlives
// it, so it is cleared on both sides of a test.
struct Stubs : ::testing::Test {
    OTContext* ctx = nullptr;

    void SetUp() override {
        // A copy of the default settings, so turning audio off stays local to this context.
        OTConfig config = *Quenmarsh_default_config();
        config.audio_enabled = 0;
        std::vector<uint8_t> image = build_test_cart(TestCart{});
        ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        ctx->sp = 0xDFF0;
        otrt_test_breakpoint_enabled = 0;
    }
    void TearDown() override {
        otrt_test_breakpoint_enabled = 0;
        ot_context_destroy(ctx);
    }

    // Goes through the bus, so a byte aimed at 0xFFFF lands in the interrupt-enable register and
    // not in high RAM. An empty list writes nothing, which the ROM row below relies on.
    void put(uint16_t address, const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) ot_write8(ctx, (uint16_t)(address + i), bytes[i]);
    }
    // The unsigned subtraction stays right if the counter wraps between the two readings.
    uint32_t since(uint32_t start) const { return ctx->cycles - start; }
};

// The registers, flags, cycle count and stack of the machine, to show a declined instruction
// changed nothing.
std::vector<uint8_t> snapshot(const OTContext* ctx) {
    // Depends on the field order of OTContext: what lies before dma is compared byte for byte, and
    // the cycle counter is appended by itself. A field moved to dma's position or later drops out
    // of the comparison without any test failing.
    std::vector<uint8_t> s(reinterpret_cast<const uint8_t*>(ctx), reinterpret_cast<const uint8_t*>(&ctx->dma));
    const uint8_t* cycles = reinterpret_cast<const uint8_t*>(&ctx->cycles);
    s.insert(s.end(), cycles, cycles + sizeof ctx->cycles);
    return s;
}

// The total is LD A 8, LDH 12, LD A 8, then 39 taken passes of DEC and JR at 16, a last pass at
// 12, and RET 16: 8 + 12 + 8 + 624 + 12 + 16 = 680.
TEST_F(Stubs, cartridge_dma_routine_runs_in_680_cycles_and_starts_the_transfer_before_waiting) {
    // The cartridge's routine, with the source page moved to work RAM so the copy is visible.
    put(0xFFA0, {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    // Source page 0xC1 means address 0xC100, which is wram[0x100]. The XOR gives each of the 160
    // bytes a different value, so a shifted or repeated copy would show.
    for (int i = 0; i < 160; ++i) ctx->wram[0x100 + i] = (uint8_t)(i ^ 0x5A);
    ot_write8(ctx, 0xFF40, 0x00);  // LCD off: OAM open to the transfer and to the check below
    ctx->sp = 0xDFF0;
    ot_write16(ctx, 0xDFF0, 0x1234);
    ctx->pc = 0xFFA0;
    // DEC leaves carry alone, so it is set here and must still be set after the loop.
    ctx->f_c = 1;

    uint32_t start = ctx->cycles;
    // The wait pattern begins at the LDH, so the opening LD A,0xC1 is left to the RAM executor.
    ASSERT_TRUE(otrt_try_execute_ram_stub(ctx));
    EXPECT_EQ(since(start), 8u);
    EXPECT_EQ(ctx->pc, 0xFFA2);
    // One call covers everything from the LDH to the RET. After the LDH 660 cycles remain, enough
    // for the 648 that the transfer needs.
    ASSERT_TRUE(otrt_try_execute_hram_stub(ctx));
    EXPECT_EQ(since(start), 680u);
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(ctx->sp, 0xDFF2);
    EXPECT_EQ(ctx->a, 0);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 1);
    EXPECT_EQ(ctx->f_h, 0);
    EXPECT_EQ(ctx->f_c, 1);
    // 8 cycles of start delay and 640 of copying fit in the loop's time only if the register
    // write came first.
    EXPECT_EQ(ctx->dma.active, 0);
    for (int i = 0; i < 160; ++i) ASSERT_EQ(ctx->oam[i], (uint8_t)(i ^ 0x5A)) << i;
}

// The 656 cycles are the full routine from the LDH on, 12 + 8 + 624 + 12, without the 16 of the
// RET. The loop's time is charged whole although the budget of 100 ends inside it, and the stop is
// seen before the return address is popped, so sp does not move.
TEST_F(Stubs, safepoint_during_the_wait_leaves_pc_at_the_return_for_the_next_dispatch) {
    put(0xFFA2, {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9});
    ot_write16(ctx, 0xDFF0, 0x4321);
    // The LD A that would load the source page is not part of this code, so A is set by hand.
    ctx->a = 0xC1;
    ctx->pc = 0xFFA2;
    ctx->run_budget_start = ctx->cycles;
    ctx->run_budget = 100;  // used up inside the loop's time
    uint32_t start = ctx->cycles;
    ASSERT_TRUE(otrt_try_execute_hram_stub(ctx));
    EXPECT_EQ(since(start), 656u);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0xFFA9);
    EXPECT_EQ(ctx->sp, 0xDFF0);

    // With the budget and the stop flag cleared, the second entry can run the RET to its end.
    ctx->run_budget = 0;
    ctx->stopped = 0;
    start = ctx->cycles;
    // A lone RET is not the wait pattern, so this executor declines and the RAM executor pops the
    // return address.
    ASSERT_FALSE(otrt_try_execute_hram_stub(ctx));
    ASSERT_TRUE(otrt_try_execute_ram_stub(ctx));
    EXPECT_EQ(since(start), 16u);
    EXPECT_EQ(ctx->pc, 0x4321);
}

TEST_F(Stubs, wait_loop_alone_counts_down_from_a_with_zero_as_256) {
    struct Row {
        uint8_t a;
        uint32_t cycles;
    };
    // A taken pass costs DEC 4 + JR 12, the last one 4 + 8, and the RET 16. With A = 0 the first
    // DEC wraps to 0xFF, so 256 passes run, 255 of them taken.
    const Row rows[] = {{1, 12 + 16}, {2, 16 + 12 + 16}, {0, 255 * 16 + 12 + 16}};
    put(0xFFB0, {0x3D, 0x20, 0xFD, 0xC9});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.a);
        ot_write16(ctx, 0xDFF0, 0x0777);
        // The RET of the row before left sp two higher.
        ctx->sp = 0xDFF0;
        ctx->a = r.a;
        ctx->pc = 0xFFB0;
        uint32_t start = ctx->cycles;
        ASSERT_TRUE(otrt_try_execute_hram_stub(ctx));
        EXPECT_EQ(since(start), r.cycles);
        EXPECT_EQ(ctx->pc, 0x0777);
        EXPECT_EQ(ctx->a, 0);
    }
}

TEST_F(Stubs, wait_loop_patterns_match_only_inside_high_ram) {
    const std::vector<uint8_t> full = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    // Ending on 0xFFFE is inside high RAM.
    put(0xFFF7, full);
    // Eight bytes from 0xFFF7 end at 0xFFF7 + 7 = 0xFFFE.
    EXPECT_TRUE(otrt_match_hram_bytes(ctx, 0xFFF7, full.data(), (uint32_t)full.size()));

    // Starting at 0xFFF8 the pattern would end on the interrupt-enable register: never matched,
    // even when that register holds the pattern's last byte.
    put(0xFFF8, std::vector<uint8_t>(full.begin(), full.end() - 1));
    // put wrote only the first seven bytes, up to 0xFFFE; the eighth is set here directly in the
    // register, so a plain byte comparison would succeed.
    ot_ie(ctx) = 0xC9;
    EXPECT_FALSE(otrt_match_hram_bytes(ctx, 0xFFF8, full.data(), (uint32_t)full.size()));
    ctx->pc = 0xFFF8;
    std::vector<uint8_t> before = snapshot(ctx);
    EXPECT_FALSE(otrt_try_execute_hram_stub(ctx));
    EXPECT_EQ(snapshot(ctx), before);

    // The same bytes in work RAM are never the wait loop.
    put(0xC100, full);
    EXPECT_FALSE(otrt_match_hram_bytes(ctx, 0xC100, full.data(), (uint32_t)full.size()));
    ctx->pc = 0xC100;
    EXPECT_FALSE(otrt_try_execute_hram_stub(ctx));
}

struct Boundary {
    const char* name;
    uint16_t pc;
    // May be shorter than the instruction when its operands would run past 0xFFFE.
    std::vector<uint8_t> code;
    bool dma_active;
    int executor;  // 0 RAM, 1 I/O area
    bool accepted;
};

// The upper limit depends on the opcode. CALL must have both operand bytes at or below 0xFFFE, so
// 0xFFFC is its last address, while JP NZ is still taken at 0xFFFD and JP at 0xFFFE. An active DMA
// shuts out work RAM, echo RAM and the I/O area but not high RAM.
TEST_F(Stubs, executors_accept_and_decline_at_their_boundaries) {
    const Boundary rows[] = {
        {"CALL at 0xFFFC", 0xFFFC, {0xCD, 0x00, 0x20}, false, 0, true},
        {"CALL at 0xFFFD", 0xFFFD, {0xCD, 0x00}, false, 0, false},
        {"CALL at 0xFFFE", 0xFFFE, {0xCD}, false, 0, false},
        {"CALL NZ at 0xFFFD", 0xFFFD, {0xC4, 0x00}, false, 0, false},
        {"JP NZ at 0xFFFD", 0xFFFD, {0xC2, 0x00}, false, 0, true},
        {"JP NZ at 0xFFFE", 0xFFFE, {0xC2}, false, 0, false},
        {"JP at 0xFFFE", 0xFFFE, {0xC3}, false, 0, true},
        {"LD A,(nn) at 0xFFFE", 0xFFFE, {0xFA}, false, 0, false},
        {"NOP in work RAM", 0xC000, {0x00}, false, 0, true},
        {"NOP in work RAM during DMA", 0xC000, {0x00}, true, 0, false},
        {"NOP in echo RAM during DMA", 0xE000, {0x00}, true, 0, false},
        {"NOP at the top of echo RAM", 0xFDFF, {0x00}, false, 0, true},
        {"NOP in OAM", 0xFE00, {0x00}, false, 0, false},
        {"NOP in high RAM during DMA", 0xFF80, {0x00}, true, 0, true},
        {"NOP in the I/O area is not the RAM executor's", 0xFF78, {0x00}, false, 0, false},
        {"NOP in ROM", 0x0150, {}, false, 0, false},
        {"EI is outside the RAM subset", 0xC000, {0xFB}, false, 0, false},
        {"PUSH is outside the RAM subset", 0xC000, {0xC5}, false, 0, false},
        {"NOP in the I/O area", 0xFF78, {0x00}, false, 1, true},
        {"NOP in the I/O area during DMA", 0xFF78, {0x00}, true, 1, false},
        {"NOP in high RAM is not the I/O executor's", 0xFF80, {0x00}, false, 1, false},
        {"LD A,n is outside the I/O subset", 0xFF78, {0x3E, 0x00}, false, 1, false},
    };
    for (const Boundary& r : rows) {
        SCOPED_TRACE(r.name);
        put(r.pc, r.code);
        // Set after the code bytes are written and cleared at the end of the row, so put runs with
        // no transfer marked active.
        ctx->dma.active = r.dma_active;
        ctx->pc = r.pc;
        // A CALL pushes to 0xFFEE and 0xFFEF, clear of the code placed near the top of high RAM.
        ctx->sp = 0xFFF0;
        // Makes the NZ forms take their branch.
        ctx->f_z = 0;
        std::vector<uint8_t> before = snapshot(ctx);
        bool accepted = r.executor == 0 ? otrt_try_execute_ram_stub(ctx) : otrt_try_execute_highmem_stub(ctx);
        EXPECT_EQ(accepted, r.accepted);
        if (!accepted) {
            EXPECT_EQ(snapshot(ctx), before);
        }
        ctx->dma.active = 0;
    }
}

struct SubsetRow {
    const char* name;
    std::vector<uint8_t> code;
    uint32_t cycles;
    bool absolute;     // pc_after is an address, not an offset from the instruction
    uint16_t pc_after;
};

TEST_F(Stubs, io_area_executor_runs_control_flow_with_the_instruction_counts) {
    const uint16_t at = 0xFF78;
    // The address that the RET rows pop. CALL and RST start from the same sp and push to 0xFFDE,
    // just below it, so it survives from row to row.
    ot_write16(ctx, 0xFFE0, 0x0300);
    const SubsetRow rows[] = {
        {"NOP", {0x00}, 4, false, 1},
        {"JR -2", {0x18, 0xFE}, 12, false, 0},
        {"JR Z not taken", {0x28, 0x10}, 8, false, 2},
        {"JR NZ taken", {0x20, 0x02}, 12, false, 4},
        {"JP", {0xC3, 0x00, 0x20}, 16, true, 0x2000},
        {"JP Z not taken", {0xCA, 0x00, 0x20}, 12, false, 3},
        {"CALL", {0xCD, 0x00, 0x20}, 24, true, 0x2000},
        {"CALL Z not taken", {0xCC, 0x00, 0x20}, 12, false, 3},
        {"RST 18H", {0xDF}, 16, true, 0x0018},
        {"RET", {0xC9}, 16, true, 0x0300},
        {"RET NZ taken", {0xC0}, 20, true, 0x0300},
        {"RET Z not taken", {0xC8}, 8, false, 1},
        {"JP HL", {0xE9}, 4, true, 0x1500},
        {"DI", {0xF3}, 4, false, 1},
    };
    for (const SubsetRow& r : rows) {
        SCOPED_TRACE(r.name);
        put(at, r.code);
        ctx->pc = at;
        ctx->sp = 0xFFE0;
        ctx->hl = 0x1500;
        ctx->f_z = 0;
        uint32_t start = ctx->cycles;
        ASSERT_TRUE(otrt_try_execute_highmem_stub(ctx));
        EXPECT_EQ(since(start), r.cycles);
        // Relative rows count from the opcode: JR -2 ends at 2 - 2 = 0, on itself, and JR NZ with
        // operand 2 ends at 4.
        EXPECT_EQ(ctx->pc, r.absolute ? r.pc_after : (uint16_t)(at + r.pc_after));
        if (r.code[0] == 0xDF) {
            EXPECT_EQ(ot_read16(ctx, 0xFFDE), at + 1);  // the address after RST
        }
    }
}

// This executor sets ime directly and leaves nothing pending, unlike the interpreter's EI, whose
// pending state the next test starts from.
TEST_F(Stubs, ei_in_the_io_area_takes_effect_at_once) {
    put(0xFF78, {0xFB});
    ctx->pc = 0xFF78;
    ctx->ime = 0;
    ASSERT_TRUE(otrt_try_execute_highmem_stub(ctx));
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
}

// Clearing ime alone would not be enough: the pending EI would switch interrupts back on after the
// DI.
TEST_F(Stubs, di_in_the_io_area_cancels_an_ei_still_pending) {
    put(0xFF78, {0xF3});
    ctx->pc = 0xFF78;
    ctx->ime = 0;
    ctx->ime_pending = 1;  // EI ran in the interpreter just before
    ASSERT_TRUE(otrt_try_execute_highmem_stub(ctx));
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
}

// The three instructions lie end to end, so each call carries on from the pc the last one left.
TEST_F(Stubs, ram_executor_loads_and_stores_with_the_access_at_the_end) {
    put(0xC000, {0xEA, 0x10, 0xC2});  // LD (0xC210),A
    ctx->pc = 0xC000;
    ctx->a = 0x77;
    uint32_t start = ctx->cycles;
    ASSERT_TRUE(otrt_try_execute_ram_stub(ctx));
    EXPECT_EQ(since(start), 16u);
    EXPECT_EQ(ctx->pc, 0xC003);
    EXPECT_EQ(ctx->wram[0x210], 0x77);

    // The operand 0xFE is -2 as a signed byte, so HL becomes 0xD000 - 2 = 0xCFFE.
    put(0xC003, {0xF8, 0xFE});  // LD HL,SP-2
    ctx->sp = 0xD000;
    start = ctx->cycles;
    ASSERT_TRUE(otrt_try_execute_ram_stub(ctx));
    EXPECT_EQ(since(start), 12u);
    EXPECT_EQ(ctx->hl, 0xCFFE);
    EXPECT_EQ(ctx->pc, 0xC005);

    // 0x77 - 0x78 borrows, which sets carry and leaves Z clear.
    put(0xC005, {0xFE, 0x78});  // CP 0x78 with A = 0x77
    ASSERT_TRUE(otrt_try_execute_ram_stub(ctx));
    EXPECT_EQ(ctx->f_c, 1);
    EXPECT_EQ(ctx->f_z, 0);
    EXPECT_EQ(ctx->f_n, 1);
    EXPECT_EQ(ctx->pc, 0xC007);
}

// The instruction completes either way, with the same cycles and pc; the switch changes only
// whether stopped is set afterwards.
TEST_F(Stubs, test_breakpoint_stops_after_ld_b_b_only_when_enabled) {
    for (uint8_t enabled = 0; enabled < 2; ++enabled) {
        SCOPED_TRACE((int)enabled);
        otrt_test_breakpoint_enabled = enabled;
        put(0xC000, {0x40});
        ctx->pc = 0xC000;
        ctx->stopped = 0;
        uint32_t start = ctx->cycles;
        ASSERT_TRUE(otrt_try_execute_ram_stub(ctx));
        EXPECT_EQ(since(start), 4u);
        EXPECT_EQ(ctx->pc, 0xC001);
        EXPECT_EQ(ctx->stopped, enabled);
    }
}

}  // namespace

namespace {

// The RAM executor's whole subset at 0xC100 with Z and C clear (NZ and NC taken, Z and C not),
// the operand bytes 0x90 0xC2 after each opcode, and every other opcode declined untouched.
struct RamRow {
    std::vector<uint8_t> opcodes;
    uint32_t cycles;
    bool absolute;  // pc_after is an address, not an offset from the instruction
    // Signed, because the taken JR rows go backwards.
    int pc_after;
};

TEST_F(Stubs, ram_executor_runs_exactly_its_subset_with_the_instruction_counts) {
    const uint16_t at = 0xC100;
    // 0x90 is -0x70 as a signed byte, counted from the end of the two-byte JR: 0xC102 - 0x70 =
    // 0xC092.
    const int jr_target = 2 - 0x70;  // e = 0x90
    const RamRow rows[] = {
        {{0x00, 0x40, 0xAF}, 4, false, 1},
        {{0x04, 0x0C, 0x14, 0x1C, 0x24, 0x2C, 0x3C, 0x05, 0x0D, 0x15, 0x1D, 0x25, 0x2D, 0x3D}, 4, false, 1},
        {{0x06, 0x0E, 0x16, 0x1E, 0x26, 0x2E, 0x3E}, 8, false, 2},
        {{0x18, 0x20, 0x30}, 12, false, jr_target},
        {{0x28, 0x38}, 8, false, 2},
        {{0x22, 0x2A, 0x32, 0x3A, 0x77, 0x7E, 0xE2, 0xF2}, 8, false, 1},
        {{0xC0, 0xD0}, 20, true, 0x0300},
        {{0xC8, 0xD8}, 8, false, 1},
        {{0xC2, 0xD2, 0xC3}, 16, true, 0xC290},
        {{0xCA, 0xDA}, 12, false, 3},
        {{0xC4, 0xD4, 0xCD}, 24, true, 0xC290},
        {{0xCC, 0xDC}, 12, false, 3},
        {{0xC9, 0xD9}, 16, true, 0x0300},
        {{0xE0, 0xF0}, 12, false, 2},
        {{0xE6, 0xEE, 0xF6, 0xFE}, 8, false, 2},
        {{0xE8}, 16, false, 2},
        {{0xF8}, 12, false, 2},
        {{0xE9}, 4, true, 0xC800},
        {{0xEA, 0xFA}, 16, false, 3},
    };
    // Points into rows; an opcode left null is one the executor must decline.
    const RamRow* row_of[256] = {};
    for (const RamRow& r : rows)
        for (uint8_t op : r.opcodes) row_of[op] = &r;

    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE(op);
        put(at, {(uint8_t)op, 0x90, 0xC2});
        ot_write16(ctx, 0xDFF0, 0x0300);
        ctx->pc = at;
        ctx->sp = 0xDFF0;
        // HL, C and the operand bytes steer loads and stores to 0xC800, 0xFF90 and 0xC290, away
        // from the code at 0xC100 and the stack at 0xDFF0. They are set again for each opcode
        // because accepted ones change registers and flags.
        ctx->hl = 0xC800;
        ctx->c = 0x90;
        ctx->f_z = 0;
        ctx->f_c = 0;
        ctx->stopped = 0;
        std::vector<uint8_t> before = snapshot(ctx);
        uint32_t start = ctx->cycles;
        bool accepted = otrt_try_execute_ram_stub(ctx);
        const RamRow* r = row_of[op];
        ASSERT_EQ(accepted, r != nullptr);
        if (!r) {
            EXPECT_EQ(snapshot(ctx), before);
            continue;
        }
        EXPECT_EQ(since(start), r->cycles);
        EXPECT_EQ(ctx->pc, r->absolute ? (uint16_t)r->pc_after : (uint16_t)(at + r->pc_after));
    }
}

TEST_F(Stubs, io_area_executor_takes_only_control_flow_di_and_ei) {
    // An opcode missing from this list must be declined with the snapshot unchanged.
    const uint8_t taken[] = {0x00, 0x18, 0x20, 0x28, 0x30, 0x38, 0xC0, 0xC2, 0xC3, 0xC4, 0xC7, 0xC8, 0xC9,
                             0xCA, 0xCC, 0xCD, 0xCF, 0xD0, 0xD2, 0xD4, 0xD7, 0xD8, 0xD9, 0xDA, 0xDC, 0xDF,
                             0xE7, 0xE9, 0xEF, 0xF3, 0xF7, 0xFB, 0xFF};
    bool in_subset[256] = {};
    for (uint8_t op : taken) in_subset[op] = true;
    for (int op = 0; op < 256; ++op) {
        SCOPED_TRACE(op);
        put(0xFF78, {(uint8_t)op, 0x00, 0x20});
        // Accepted jumps, calls and returns move pc and sp, so both are set again for each opcode.
        // The flags are left as they are, since acceptance must not depend on whether a condition
        // holds.
        ctx->pc = 0xFF78;
        ctx->sp = 0xDFF0;
        std::vector<uint8_t> before = snapshot(ctx);
        bool accepted = otrt_try_execute_highmem_stub(ctx);
        ASSERT_EQ(accepted, in_subset[op]);
        if (!accepted) {
            EXPECT_EQ(snapshot(ctx), before);
        }
    }
}

}  // namespace
