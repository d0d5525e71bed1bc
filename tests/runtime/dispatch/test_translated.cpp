// A hand-translated routine pair, run against the interpreter on the same cartridge bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/dispatch/translated.h"
#include "runtime/video/ppu.h"
#include "tests/support/same_machine.h"
#include "tests/support/test_cart.h"

namespace {

// 0150 LD SP,0xCFFE / LD A,1 / LDH (0xFF),A / LD B,3
// 0159 LD HL,0xC000 / LD (HL),B / INC (HL) / LD A,(HL) / PUSH BC / CALL 0x0200
// 0163 POP BC / DEC B / JR NZ,0x0159 / EI / NOP / HALT / JR 0x0169
// 0200 ADD A,A / SWAP A / LD (HL+),A / RET
// 0040 RETI (no translation: the interpreter runs the VBlank vector)
const std::vector<uint8_t> kMain = {0x31, 0xFE, 0xCF, 0x3E, 0x01, 0xE0, 0xFF, 0x06, 0x03, 0x21, 0x00,
                                    0xC0, 0x70, 0x34, 0x7E, 0xC5, 0xCD, 0x00, 0x02, 0xC1, 0x05, 0x20,
                                    0xF2, 0xFB, 0x00, 0x76, 0x18, 0xFD};
const std::vector<uint8_t> kCallee = {0x87, 0xCB, 0x37, 0x22, 0xC9};

OTNext func_0200(OTContext* ctx);

OTNext func_0150(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0150: goto at_0150;
    case 0x0153: goto at_0153;
    case 0x0155: goto at_0155;
    case 0x0157: goto at_0157;
    case 0x0159: goto at_0159;
    case 0x015C: goto at_015c;
    case 0x015D: goto at_015d;
    case 0x015E: goto at_015e;
    case 0x015F: goto at_015f;
    case 0x0160: goto at_0160;
    case 0x0163: goto at_0163;
    case 0x0164: goto at_0164;
    case 0x0165: goto at_0165;
    case 0x0167: goto at_0167;
    case 0x0168: goto at_0168;
    case 0x0169: goto at_0169;
    case 0x016A: goto at_016a;
    }
at_0150:  // LD SP,0xCFFE
    ctx->sp = 0xCFFE;
    otrt_step(ctx, 0x0153, 12);
    OT_SAFEPOINT(ctx);
at_0153:  // LD A,1
    ctx->a = 0x01;
    otrt_step(ctx, 0x0155, 8);
    OT_SAFEPOINT(ctx);
at_0155:  // LDH (0xFF),A
    otrt_step_write(ctx, 0xFFFF, ctx->a, 12, 0x0157);
    OT_SAFEPOINT(ctx);
at_0157:  // LD B,3
    ctx->b = 0x03;
    otrt_step(ctx, 0x0159, 8);
    OT_SAFEPOINT(ctx);
at_0159:  // LD HL,0xC000
    ctx->hl = 0xC000;
    otrt_step(ctx, 0x015C, 12);
    OT_SAFEPOINT(ctx);
at_015c:  // LD (HL),B
    otrt_step_write_fast(ctx, ctx->hl, ctx->b, 8, 0x015D);
    OT_SAFEPOINT(ctx);
at_015d: {  // INC (HL)
    uint8_t v = otrt_rmw_read(ctx, ctx->hl, 12);
    otrt_rmw_write(ctx, ctx->hl, ot_inc8(ctx, v), 0x015E);
    OT_SAFEPOINT(ctx);
}
at_015e:  // LD A,(HL)
    ctx->a = otrt_step_read_fast(ctx, ctx->hl, 8, 0x015F);
    OT_SAFEPOINT(ctx);
at_015f:  // PUSH BC
    otrt_timed_push16(ctx, ctx->bc);
    ctx->pc = 0x0160;
    OT_SAFEPOINT(ctx);
at_0160:  // CALL 0x0200
    otrt_timed_call(ctx, 0x0200, 0x0163);
    OT_SAFEPOINT(ctx);
    return ot_tail(func_0200);
at_0163:  // POP BC
    ctx->bc = otrt_timed_pop16(ctx);
    ctx->pc = 0x0164;
    OT_SAFEPOINT(ctx);
at_0164:  // DEC B
    ctx->b = ot_dec8(ctx, ctx->b);
    otrt_step(ctx, 0x0165, 4);
    OT_SAFEPOINT(ctx);
at_0165:  // JR NZ,0x0159
    if (!ctx->f_z) {
        otrt_timed_jump(ctx, 0x0159, 12);
        OT_SAFEPOINT(ctx);
        goto at_0159;
    }
    otrt_timed_jump(ctx, 0x0167, 8);
    OT_SAFEPOINT(ctx);
at_0167:  // EI
    otrt_step_ei(ctx, 0x0168);
    OT_SAFEPOINT(ctx);
at_0168:  // NOP
    otrt_step(ctx, 0x0169, 4);
    OT_SAFEPOINT(ctx);
at_0169:  // HALT
    otrt_execute_halt(ctx, 0x016A, 4);
    return OT_DONE;
at_016a:  // JR 0x0169
    otrt_timed_jump(ctx, 0x0169, 12);
    OT_SAFEPOINT(ctx);
    goto at_0169;
}

OTNext func_0200(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0200: goto at_0200;
    case 0x0201: goto at_0201;
    case 0x0203: goto at_0203;
    case 0x0204: goto at_0204;
    }
at_0200:  // ADD A,A
    ot_add8(ctx, ctx->a);
    otrt_step(ctx, 0x0201, 4);
    OT_SAFEPOINT(ctx);
at_0201:  // SWAP A
    ctx->a = ot_swap(ctx, ctx->a);
    otrt_step(ctx, 0x0203, 8);
    OT_SAFEPOINT(ctx);
at_0203:  // LD (HL+),A
    otrt_timed_hl_write_auto(ctx, ctx->a, 1);
    ctx->pc = 0x0204;
    OT_SAFEPOINT(ctx);
at_0204:  // RET
    otrt_timed_ret(ctx);
    return OT_DONE;
}

const uint16_t kMainAt[] = {0x0150, 0x0153, 0x0155, 0x0157, 0x0159, 0x015C, 0x015D, 0x015E, 0x015F,
                            0x0160, 0x0163, 0x0164, 0x0165, 0x0167, 0x0168, 0x0169, 0x016A};
const uint16_t kCalleeAt[] = {0x0200, 0x0201, 0x0203, 0x0204};
const OTRoutineInfo kRoutines[] = {
    {0x00, func_0150, kMainAt, sizeof kMainAt / sizeof kMainAt[0]},
    {0x00, func_0200, kCalleeAt, sizeof kCalleeAt / sizeof kCalleeAt[0]},
};

OTContext* make_context(const std::vector<TestCartBlock>& blocks) {
    TestCart cart;
    cart.blocks = blocks;
    std::vector<uint8_t> image = build_test_cart(cart);
    OTContext* ctx = ot_context_create(Quenmarsh_default_config());
    if (ctx && !Quenmarsh_init(ctx, image.data(), image.size())) {
        ot_context_destroy(ctx);
        return nullptr;
    }
    ctx->pc = 0x0150;
    return ctx;
}


struct TranslatedTest : ::testing::Test {
    OTContext* translated = nullptr;
    OTContext* interpreted = nullptr;

    void SetUp() override {
        ASSERT_TRUE(ot_dispatch_register_routines(kRoutines, 2));
        std::vector<TestCartBlock> blocks = {{0, 0x0150, kMain}, {0, 0x0200, kCallee}, {0, 0x0040, {0xD9}}};
        translated = make_context(blocks);
        interpreted = make_context(blocks);
        ASSERT_NE(translated, nullptr);
        ASSERT_NE(interpreted, nullptr);
    }
    void TearDown() override {
        ot_context_destroy(translated);
        ot_context_destroy(interpreted);
        ot_dispatch_clear_routines();
    }
    static bool in_routine(uint16_t pc) {
        for (const OTRoutineInfo& r : kRoutines)
            for (uint32_t i = 0; i < r.address_count; i++)
                if (r.addresses[i] == pc) return true;
        return false;
    }
};

TEST_F(TranslatedTest, steps_like_the_interpreter_through_calls_loops_halt_and_an_interrupt) {
    int translated_steps = 0;
    uint64_t frames_seen = 0;
    for (int step = 0; step < 40000; step++) {
        uint16_t pc = translated->pc;
        bool will_run_code = runs_instruction_at_pc(translated);
        bool fell_back = false;
        ASSERT_TRUE(step_in_lockstep(translated, interpreted, nullptr, &fell_back))
            << "step " << step << " at " << std::hex << pc;
        if (will_run_code && in_routine(pc)) {
            translated_steps++;
            ASSERT_FALSE(fell_back) << "step at " << std::hex << pc;
        }
        if (translated->frame_done) {
            frames_seen++;
            ot_reset_frame(translated);
            ot_reset_frame(interpreted);
        }
    }
    EXPECT_GT(translated_steps, 40);
    EXPECT_GE(frames_seen, 1u);  // the VBlank interrupt woke the HALT at least once
    // The loop ran three times; the last pass (B = 1) left SWAP(2 * (B + 1)) at 0xC000.
    EXPECT_EQ(translated->wram[0], 0x40);
    EXPECT_EQ(translated->wram[1], 0x00);
}

TEST_F(TranslatedTest, resumes_at_every_instruction_address_of_its_routines) {
    for (const OTRoutineInfo& r : kRoutines) {
        for (uint32_t i = 0; i < r.address_count; i++) {
            uint16_t at = r.addresses[i];
            SCOPED_TRACE(::testing::Message() << std::hex << at);
            for (OTContext* ctx : {translated, interpreted}) {
                // A mid-run state: a return address on the stack, a loop counter, a pointer.
                ctx->sp = 0xCFFC;
                ctx->wram[0x0FFC] = 0x63;
                ctx->wram[0x0FFD] = 0x01;
                ctx->a = 0x35;
                ctx->bc = 0x0207;
                ctx->hl = 0xC010;
                ctx->f_z = 0;
                ctx->ime = 0;
                ctx->ime_pending = 0;
                ctx->halted = 0;
                ot_ie(ctx) = 0;
                ctx->pc = at;
            }
            bool fell_back = false;
            EXPECT_TRUE(step_in_lockstep(translated, interpreted, nullptr, &fell_back));
            EXPECT_FALSE(fell_back);
            EXPECT_NE(translated->pc, at) << "the instruction did not run";
        }
    }
}

TEST_F(TranslatedTest, single_step_runs_exactly_one_instruction_per_call) {
    const uint16_t expected[] = {0x0153, 0x0155, 0x0157, 0x0159, 0x015C, 0x015D, 0x015E,
                                 0x015F, 0x0160, 0x0200, 0x0201, 0x0203, 0x0204, 0x0163};
    for (uint16_t pc : expected) {
        ot_debug_step(translated, 0);
        EXPECT_EQ(translated->pc, pc);
    }
    EXPECT_EQ(translated->single_step, 0);
}

TEST_F(TranslatedTest, a_safepoint_inside_an_instruction_ends_the_routine_after_it) {
    // The budget runs out during the first instruction: the routine must stop after it, with pc
    // at the next one, and carry on from exactly there when entered again.
    uint32_t used = ot_run_cycles(translated, 4);
    EXPECT_EQ(used, 12u);
    EXPECT_EQ(translated->pc, 0x0153);
    ot_run_cycles(translated, 8);
    EXPECT_EQ(translated->pc, 0x0155);
    EXPECT_EQ(translated->a, 0x01);
    EXPECT_EQ(translated->sp, 0xCFFE);
}

TEST_F(TranslatedTest, a_tail_call_stays_out_of_the_dispatcher_and_its_return_comes_back) {
    // The entry trace has one line per dispatcher pass.
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    translated->entry_trace_file = trace;
    translated->entry_trace_enabled = 1;
    translated->pc = 0x0160;
    translated->sp = 0xCFFE;
    translated->hl = 0xC000;
    translated->a = 0x01;
    // CALL 24, ADD 4, SWAP 8, LD (HL+),A 8, RET 16, POP BC 12.
    ot_run_cycles(translated, 72);
    translated->entry_trace_file = nullptr;
    translated->entry_trace_enabled = 0;
    std::string lines(256, '\0');
    rewind(trace);
    lines.resize(fread(&lines[0], 1, lines.size(), trace));
    fclose(trace);
    EXPECT_EQ(lines, "0:0160\n0:0163\n");
    EXPECT_EQ(translated->pc, 0x0164);
    EXPECT_EQ(translated->wram[0], 0x20);  // SWAP(1 + 1), stored by the callee
}

// DI, IE = IF = VBlank, XOR A, HALT, INC A, INC B, JP 0x0300; at 0x0300 INC C, INC C, JR -2.
const std::vector<uint8_t> kHaltBug = {0xF3, 0x3E, 0x01, 0xE0, 0xFF, 0xE0, 0x0F, 0xAF,
                                       0x76, 0x3C, 0x04, 0xC3, 0x00, 0x03};
const std::vector<uint8_t> kHaltBugTail = {0x0C, 0x0C, 0x18, 0xFE};

OTNext func_halt_bug(OTContext* ctx) {
    switch (ctx->pc) {
    default:
    case 0x0150: goto at_0150;
    case 0x0151: goto at_0151;
    case 0x0153: goto at_0153;
    case 0x0155: goto at_0155;
    case 0x0157: goto at_0157;
    case 0x0158: goto at_0158;
    case 0x0159: goto at_0159;
    case 0x015A: goto at_015a;
    case 0x015B: goto at_015b;
    }
at_0150:  // DI
    otrt_step_di(ctx, 0x0151);
    OT_SAFEPOINT(ctx);
at_0151:  // LD A,1
    ctx->a = 1;
    otrt_step(ctx, 0x0153, 8);
    OT_SAFEPOINT(ctx);
at_0153:  // LDH (0xFF),A
    otrt_step_write(ctx, 0xFFFF, ctx->a, 12, 0x0155);
    OT_SAFEPOINT(ctx);
at_0155:  // LDH (0x0F),A
    otrt_step_write(ctx, 0xFF0F, ctx->a, 12, 0x0157);
    OT_SAFEPOINT(ctx);
at_0157:  // XOR A
    ot_xor8(ctx, ctx->a);
    otrt_step(ctx, 0x0158, 4);
    OT_SAFEPOINT(ctx);
at_0158:  // HALT
    otrt_execute_halt(ctx, 0x0159, 4);
    return OT_DONE;
at_0159:  // INC A
    ctx->a = ot_inc8(ctx, ctx->a);
    otrt_step(ctx, 0x015A, 4);
    OT_SAFEPOINT(ctx);
at_015a:  // INC B
    ctx->b = ot_inc8(ctx, ctx->b);
    otrt_step(ctx, 0x015B, 4);
    OT_SAFEPOINT(ctx);
at_015b:  // JP 0x0300 (no routine known there)
    otrt_timed_jump(ctx, 0x0300, 16);
    return OT_DONE;
}

TEST(TranslatedHaltBug, the_refetch_after_halt_runs_once_in_the_interpreter_and_nowhere_else) {
    static const uint16_t at[] = {0x0150, 0x0151, 0x0153, 0x0155, 0x0157, 0x0158, 0x0159, 0x015A, 0x015B};
    const OTRoutineInfo set[] = {{0x00, func_halt_bug, at, 9}};
    ASSERT_TRUE(ot_dispatch_register_routines(set, 1));
    OTContext* ctx = make_context({{0, 0x0150, kHaltBug}, {0, 0x0300, kHaltBugTail}});
    ASSERT_NE(ctx, nullptr);
    ctx->b = 0;
    ctx->c = 0;
    ot_run_cycles(ctx, 400);
    EXPECT_EQ(ctx->a, 2);  // the byte after HALT ran twice
    EXPECT_EQ(ctx->b, 1);
    EXPECT_EQ(ctx->c, 2);  // and no later instruction did
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0302);
    ot_context_destroy(ctx);
    ot_dispatch_clear_routines();
}

}  // namespace
