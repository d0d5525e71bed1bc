// The interpreter run: where runs end, what a run reports, the HALT-bug fetch, access timing
// against a running timer, the stub executors inside a run, and its diagnostic lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/interpreter.h"
#include "tests/support/test_cart.h"

namespace {

struct Program {
    uint16_t address;
    std::vector<uint8_t> bytes;
};

struct Interpreter : ::testing::Test {
    OTContext* ctx = nullptr;

    void load(const std::vector<Program>& programs) {
        TestCart cart;
        for (const Program& p : programs) cart.blocks.push_back({0, p.address, p.bytes});
        load_cart(cart);
    }
    void load_cart(const TestCart& cart) {
        OTConfig config = *Quenmarsh_default_config();
        config.audio_enabled = 0;
        std::vector<uint8_t> image = build_test_cart(cart);
        ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        ctx->sp = 0xDFF0;
        ctx->ime = 0;
        ot_ie(ctx) = 0;
    }
    void TearDown() override {
        otrt_trace_enabled = 0;
        otrt_instruction_limit = 0;
        otrt_instruction_count = 0;
        ot_context_destroy(ctx);
    }

    // One run from pc; returns its cycles.
    uint32_t run_from(uint16_t pc) {
        ctx->pc = pc;
        return ot_interpret(ctx);
    }
};

TEST_F(Interpreter, entry_with_the_safepoint_set_reports_an_empty_run) {
    load({{0x0200, {0x04, 0x18, 0xFE}}});
    ctx->stopped = 1;
    EXPECT_EQ(run_from(0x0200), 0u);
    EXPECT_EQ(ctx->pc, 0x0200);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, 0u);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x0200);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
}

TEST_F(Interpreter, single_step_runs_exactly_one_instruction) {
    load({{0x0200, {0x04, 0x04, 0x18, 0xFE}}});
    ctx->single_step = 1;
    ctx->b = 0;
    EXPECT_EQ(run_from(0x0200), 4u);
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(ctx->pc, 0x0201);
    EXPECT_EQ(ctx->interpreter_instructions, 1u);
}

struct RunCase {
    const char* name;
    std::vector<uint8_t> code;  // at 0x0300
    uint8_t z;
    uint32_t cycles;
    uint32_t instructions;
    uint16_t pc_after;
};

TEST_F(Interpreter, runs_end_at_transfers_that_leave_the_straight_line) {
    const RunCase cases[] = {
        // JR NZ not taken (8), JP NZ not taken (12), then JR Z taken (12) ends the run.
        {"untaken branches continue", {0x20, 0x05, 0xC2, 0x00, 0x40, 0x28, 0x10}, 1, 32, 3, 0x0317},
        {"JP ends", {0x00, 0xC3, 0x00, 0x40}, 0, 20, 2, 0x4000},
        {"CALL ends", {0xCD, 0x00, 0x40}, 0, 24, 1, 0x4000},
        {"CALL NZ not taken continues", {0xC4, 0x00, 0x40, 0x18, 0x00}, 1, 24, 2, 0x0305},
        {"RST ends", {0xEF}, 0, 16, 1, 0x0028},
        {"RET ends", {0xC9}, 0, 16, 1, 0x1234},
        {"RET Z not taken continues", {0xC8, 0xC9}, 0, 24, 2, 0x1234},
        {"RETI ends", {0xD9}, 0, 16, 1, 0x1234},
        {"JP HL ends", {0xE9}, 0, 4, 1, 0x2222},
        {"HALT ends", {0x00, 0x76, 0x00}, 0, 8, 2, 0x0302},
        {"STOP ends", {0x10, 0x00, 0x00}, 0, 4, 1, 0x0302},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        load({{0x0300, c.code}});
        ot_write16(ctx, 0xDFF0, 0x1234);
        ctx->hl = 0x2222;
        ctx->f_z = c.z;
        uint64_t before = ctx->interpreter_instructions;
        EXPECT_EQ(run_from(0x0300), c.cycles);
        EXPECT_EQ(ctx->interpreter_instructions - before, c.instructions);
        EXPECT_EQ(ctx->pc, c.pc_after);
        ot_context_destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(Interpreter, halt_bug_runs_the_byte_after_halt_twice) {
    load({{0x0200, {0x04, 0x18, 0xFE}}});
    ctx->halt_bug = 1;
    ctx->b = 0;
    EXPECT_EQ(run_from(0x0200), 4u + 4u + 12u);
    EXPECT_EQ(ctx->b, 2);
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0201);
}

// Code bytes come as the bus answers them at each fetch: from the bank an instruction of the
// same run has just mapped, and from the transfer's source while OAM DMA holds the bus.
TEST_F(Interpreter, a_run_fetches_from_the_bank_it_has_just_mapped) {
    TestCart cart;
    cart.size = 0x10000;
    cart.cart_type = 0x01;
    // Bank 1: LD A,2 ; LD (2000),A (maps bank 2) ; then at 0x4005 LD B,11 ; JR -2.
    cart.blocks.push_back({1, 0x4000, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x06, 0x11, 0x18, 0xFE}});
    // Bank 2 at 0x4005: LD B,22 ; JR -2.
    cart.blocks.push_back({2, 0x4005, {0x06, 0x22, 0x18, 0xFE}});
    load_cart(cart);
    ot_write8(ctx, 0x2000, 1);
    EXPECT_EQ(run_from(0x4000), 8u + 16u + 8u + 12u);
    EXPECT_EQ(ctx->b, 0x22);
    EXPECT_EQ(ctx->rom_bank, 2);
    // The run is the entry bank's.
    EXPECT_EQ(ctx->hotspots[0].bank, 1);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x4000);
    EXPECT_EQ(ctx->hotspots[0].instructions, 4u);
}

TEST_F(Interpreter, an_opcode_fetched_while_oam_dma_holds_the_bus_is_the_transfers_byte) {
    load({{0x0200, {0x3C}}});  // INC A
    ctx->config.model = 0;
    for (int i = 0; i < 0xA0; ++i) ctx->wram[i] = 0x3D;  // DEC A wherever the transfer is
    ctx->single_step = 1;
    ctx->a = 0x10;
    run_from(0x0200);
    EXPECT_EQ(ctx->a, 0x11);
    ot_write8(ctx, 0xFF46, 0xC0);
    ot_tick(ctx, 100);
    ASSERT_EQ(ctx->dma.active, 1);
    ASSERT_TRUE(ot_oam_dma_blocks_cpu_addr(ctx, 0x0200));
    run_from(0x0200);
    EXPECT_EQ(ctx->a, 0x10);
    EXPECT_EQ(ctx->pc, 0x0201);
}

// With the divider set to wrap at cycle t, a read at cycle r sees 0x00 when t <= r, 0xFF when
// t > r; a write to it restarts the count, so the divider ends at the cycles after the write.
TEST_F(Interpreter, inc_hl_on_the_divider_reads_after_7_cycles_and_writes_after_8) {
    load({{0x0200, {0x34, 0x18, 0xFE}}});
    struct Probe {
        uint32_t wrap_at;
        uint8_t z_after;  // INC of 0x00 clears Z, INC of 0xFF sets it
    };
    const Probe probes[] = {{7, 0}, {8, 1}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.wrap_at);
        ctx->hl = 0xFF04;
        ctx->div_counter = (uint16_t)(0x10000 - p.wrap_at);
        ctx->single_step = 1;
        EXPECT_EQ(run_from(0x0200), 12u);
        EXPECT_EQ(ctx->f_z, p.z_after);
        EXPECT_EQ(ctx->div_counter, 4);
    }
}

// Every data read falls in the last cycle of its step: the divider probe above, one instruction
// at a time, in ROM and (for the RAM executor's loads) in work RAM.
TEST_F(Interpreter, data_reads_happen_in_the_last_cycle_of_the_instruction) {
    struct ReadCase {
        const char* name;
        uint16_t at;
        std::vector<uint8_t> code;
        uint32_t read_after;
        bool via_flags;  // the byte read shows in Z, not in A
    };
    const ReadCase cases[] = {
        {"LD A,(HL)", 0x0200, {0x7E}, 7, false},
        {"LD A,(BC)", 0x0200, {0x0A}, 7, false},
        {"LD A,(DE)", 0x0200, {0x1A}, 7, false},
        {"LD A,(HL+)", 0x0200, {0x2A}, 7, false},
        {"LD A,(HL-)", 0x0200, {0x3A}, 7, false},
        {"ADD A,(HL)", 0x0200, {0x86}, 7, false},
        {"CP (HL)", 0x0200, {0xBE}, 7, true},
        {"LD A,(C)", 0x0200, {0xF2}, 7, false},
        {"LDH A,(n)", 0x0200, {0xF0, 0x04}, 11, false},
        {"LD A,(nn)", 0x0200, {0xFA, 0x04, 0xFF}, 15, false},
        {"BIT 0,(HL)", 0x0200, {0xCB, 0x46}, 11, true},
        {"RLC (HL)", 0x0200, {0xCB, 0x06}, 11, true},
        {"LD A,(HL) in work RAM", 0xC000, {0x7E}, 7, false},
        {"LD A,(HL+) in work RAM", 0xC000, {0x2A}, 7, false},
        {"LD A,(C) in work RAM", 0xC000, {0xF2}, 7, false},
        {"LDH A,(n) in work RAM", 0xC000, {0xF0, 0x04}, 11, false},
        {"LD A,(nn) in work RAM", 0xC000, {0xFA, 0x04, 0xFF}, 15, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        load({{0x0200, c.at == 0x0200 ? c.code : std::vector<uint8_t>{0x00}}});
        for (size_t i = 0; c.at != 0x0200 && i < c.code.size(); ++i) ot_write8(ctx, (uint16_t)(c.at + i), c.code[i]);
        // The divider wraps from 0xFF to 0x00 after wrap_at cycles: a read at or after it sees 0x00.
        for (uint32_t wrap_at : {c.read_after, c.read_after + 1}) {
            SCOPED_TRACE(wrap_at);
            ctx->bc = ctx->de = ctx->hl = 0xFF04;
            ctx->c = 0x04;
            ctx->a = 0x00;
            ctx->f_z = 0;
            ctx->div_counter = (uint16_t)(0x10000 - wrap_at);
            ctx->single_step = 1;
            run_from(c.at);
            bool saw_zero = c.via_flags ? ctx->f_z == 1 : ctx->a == 0x00;
            EXPECT_EQ(saw_zero, wrap_at == c.read_after);
        }
        ot_context_destroy(ctx);
        ctx = nullptr;
    }
}

TEST_F(Interpreter, ld_nn_sp_writes_both_bytes_before_its_time) {
    load({{0x0200, {0x08, 0x04, 0xFF}}});
    ctx->sp = 0xBEEF;
    ctx->single_step = 1;
    EXPECT_EQ(run_from(0x0200), 20u);
    EXPECT_EQ(ctx->div_counter, 20);
    EXPECT_EQ(ot_read8(ctx, 0xFF05), 0xBE);
}

TEST_F(Interpreter, push_af_packs_the_live_flags) {
    load({{0x0200, {0xF5, 0xF1, 0x18, 0xFE}}});
    ctx->a = 0x12;
    ctx->f = 0x00;
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = 1;
    ctx->f_c = 1;
    ctx->single_step = 1;
    run_from(0x0200);
    EXPECT_EQ(ctx->f, 0xB0);
    EXPECT_EQ(ot_read16(ctx, 0xDFEE), 0x12B0);

    ot_write16(ctx, 0xDFEE, 0x345F);  // POP AF keeps the flag nibble only
    run_from(0x0201);
    EXPECT_EQ(ctx->a, 0x34);
    EXPECT_EQ(ctx->f, 0x50);
    EXPECT_EQ(ctx->f_z, 0);
    EXPECT_EQ(ctx->f_n, 1);
    EXPECT_EQ(ctx->f_h, 0);
    EXPECT_EQ(ctx->f_c, 1);
}

TEST_F(Interpreter, high_ram_routine_runs_through_the_stubs_and_its_return_does_not_end_the_run) {
    load({{0x0500, {0x04, 0x18, 0xFE}}});
    const uint8_t routine[] = {0x3E, 0xC1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    for (int i = 0; i < 10; ++i) ot_write8(ctx, (uint16_t)(0xFFA0 + i), routine[i]);
    ot_write16(ctx, 0xDFF0, 0x0500);
    ctx->b = 0;
    EXPECT_EQ(run_from(0xFFA0), 680u + 4u + 12u);
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(ctx->pc, 0x0501);
    EXPECT_EQ(ctx->interpreter_instructions, 4u);
    EXPECT_EQ(ctx->hotspots[0].pc, 0xFFA0);
}

TEST_F(Interpreter, undefined_opcode_prints_its_address_and_the_run_goes_on) {
    load({{0x0600, {0xD3, 0x18, 0xFE}}});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_from(0x0600), 16u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[OT] Interpreter (0x0600): Executed unused opcode 0xD3\n");
    EXPECT_EQ(ctx->pc, 0x0601);
}

TEST_F(Interpreter, an_unused_opcode_run_again_is_printed_once_and_counted_for_the_end_of_the_run) {
    // D3 at 0x0600 and DB at 0x0610, each executed 1,000 times, then D3 once more elsewhere.
    load({{0x0600, {0xD3, 0x18, 0xFE}}, {0x0610, {0xDB, 0x18, 0xFE}}, {0x0620, {0xD3, 0x18, 0xFE}}});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) {
        run_from(0x0600);
        run_from(0x0610);
    }
    run_from(0x0620);
    otrt_report_unused_opcodes(ctx);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[OT] Interpreter (0x0600): Executed unused opcode 0xD3\n"
              "[OT] Interpreter (0x0610): Executed unused opcode 0xDB\n"
              "[OT] Interpreter (0x0620): Executed unused opcode 0xD3\n"
              "[OT] Interpreter (0x0600): unused opcode 0xD3 executed 999 more times\n"
              "[OT] Interpreter (0x0610): unused opcode 0xDB executed 999 more times\n");
}

TEST_F(Interpreter, unused_opcodes_at_ever_new_addresses_stop_printing_after_a_few_dozen) {
    std::vector<Program> programs;
    for (uint16_t at = 0x0600; at < 0x0A00; at += 4) programs.push_back({at, {0xD3, 0x18, 0xFE}});
    load(programs);
    ::testing::internal::CaptureStderr();
    for (const Program& p : programs) run_from(p.address);
    otrt_report_unused_opcodes(ctx);
    std::string err = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (char c : err) lines += c == '\n';
    EXPECT_EQ(lines, 32u + 2u) << err;
    EXPECT_NE(err.find("[OT] Interpreter: unused opcodes at further addresses are counted, not printed\n"),
              std::string::npos);
    EXPECT_NE(err.find("[OT] Interpreter: 224 unused opcodes executed at further addresses\n"), std::string::npos);
}

TEST_F(Interpreter, trace_prints_the_registers_before_each_instruction) {
    load({{0x0200, {0x04, 0x18, 0xFE}}});
    ctx->a = 0x01;
    ctx->bc = 0x0203;
    ctx->de = 0x0405;
    ctx->hl = 0x0607;
    ctx->sp = 0xDFF0;
    otrt_trace_enabled = 1;
    ::testing::internal::CaptureStderr();
    run_from(0x0200);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[OT] Interpreter (0x0200): Regs A=01 B=02 C=03 D=04 E=05 H=06 L=07 SP=DFF0 HL=0607\n"
              "[OT] Interpreter (0x0201): Regs A=01 B=03 C=03 D=04 E=05 H=06 L=07 SP=DFF0 HL=0607\n");
}

TEST_F(Interpreter, ei_takes_effect_at_the_end_of_its_own_time) {
    load({{0x0200, {0xFB, 0x00, 0x18, 0xFE}}});
    ctx->single_step = 1;
    run_from(0x0200);
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->ime_pending, 0);
    ot_context_destroy(ctx);
    load({{0x0200, {0xF3}}});
    ctx->ime = 1;
    ctx->ime_pending = 1;
    ctx->single_step = 1;
    run_from(0x0200);
    EXPECT_EQ(ctx->ime, 0);
    EXPECT_EQ(ctx->ime_pending, 0);
}

TEST_F(Interpreter, entry_trace_records_the_run_and_each_taken_transfer_but_not_returns) {
    // JR +0 (0x0302), JP 0x4000 in the banked area, then from a second run RET.
    load({{0x0300, {0x18, 0x00, 0xC3, 0x00, 0x40}}, {0x4000, {0xC9}}});
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ctx->entry_trace_file = file;
    ctx->entry_trace_enabled = 1;
    ot_write16(ctx, 0xDFF0, 0x0300);
    run_from(0x0300);
    run_from(0x0302);
    run_from(0x4000);
    std::rewind(file);
    char text[256] = {0};
    size_t n = std::fread(text, 1, sizeof text - 1, file);
    text[n] = 0;
    EXPECT_STREQ(text, "0:0300\n0:0302\n0:0302\n1:4000\n1:4000\n");
}

using InterpreterDeathTest = Interpreter;

TEST_F(InterpreterDeathTest, instruction_limit_ends_the_process_with_status_0) {
    load({{0x0200, {0x00, 0x00, 0x00, 0x00, 0x18, 0xFE}}});
    // The counter is shared with the time advance and the dispatcher; here the interpreter is the
    // one to find it at the limit.
    otrt_instruction_limit = 3;
    otrt_instruction_count = 3;
    EXPECT_EXIT(run_from(0x0200), ::testing::ExitedWithCode(0), "\\[LIMIT\\] Reached instruction limit 3\n");
}

}  // namespace
