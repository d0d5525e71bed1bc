// Translated code against the interpreter on the same cartridge bytes, instruction by
// instruction: the opcode zoo from its entry to its end, and every instruction of every game
// listing entered on its own. A fallback to the interpreter at a listed address is a failure.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quenmarsh_routines.h"
#include "runtime/core/bus.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/sound/audio.h"
#include "runtime/video/ppu.h"
#include "tests/support/game_kit.h"
#include "tests/support/same_machine.h"
#include "tests/support/test_context.h"
#include "tests/support/video_paths.h"
#include "tools/asm/asm.h"
#include "zoo_routines.h"

namespace {

std::vector<std::string> split_paths(const std::string& list) {
    std::vector<std::string> paths;
    std::stringstream in(list);
    for (std::string p; std::getline(in, p, ',');) paths.push_back(p);
    return paths;
}

OTContext* make_context(const KitProgram& cart) {
    OTContext* ctx = ot_context_create(Quenmarsh_default_config());
    if (ctx && !Quenmarsh_init(ctx, cart.image.data(), cart.image.size())) {
        ot_context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}


struct ZooTest : ::testing::Test {
    KitProgram cart;
    OTContext* translated = nullptr;
    OTContext* interpreted = nullptr;

    void SetUp() override {
        ASSERT_TRUE(cart.build_files(split_paths(ZOO_LISTINGS)));
        ASSERT_TRUE(zoo::Zoo_register_routines());
        translated = make_context(cart);
        interpreted = make_context(cart);
        ASSERT_NE(translated, nullptr);
        ASSERT_NE(interpreted, nullptr);
    }
    void TearDown() override {
        ot_context_destroy(translated);
        ot_context_destroy(interpreted);
        ot_dispatch_clear_routines();
    }
    bool listed(const OTContext* ctx) const {
        return cart.listed.count({ot_resolve_rom_bank(const_cast<OTContext*>(ctx), ctx->pc), ctx->pc}) != 0;
    }
};

TEST_F(ZooTest, every_instruction_form_steps_like_the_interpreter_from_entry_to_end) {
    const uint16_t done = cart.symbol("zoo_done");
    std::set<int> plain_run, prefixed_run;
    int step = 0;
    for (; step < 400000 && translated->pc != done; step++) {
        uint16_t pc = translated->pc;
        bool runs = runs_instruction_at_pc(translated);
        bool at_listed = runs && listed(translated);
        uint8_t opcode = ot_read8(translated, pc), second = ot_read8(translated, (uint16_t)(pc + 1));
        bool fell_back = false;
        ASSERT_TRUE(step_in_lockstep(translated, interpreted, nullptr, &fell_back)) << "the step at " << std::hex << pc;
        if (at_listed) {
            ASSERT_FALSE(fell_back) << "fallback at listed " << std::hex << pc;
            if (opcode == 0xCB) prefixed_run.insert(second);
            else plain_run.insert(opcode);
        }
        if (translated->frame_done) {
            ot_reset_frame(translated);
            ot_reset_frame(interpreted);
        }
    }
    ASSERT_EQ(translated->pc, done) << "the zoo did not reach its end in " << step << " steps";

    // Every form ran translated: all plain opcodes but STOP, the prefix and the undefined ones.
    std::set<int> undefined = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};
    for (int op = 0; op < 256; op++) {
        if (op == 0x10 || op == 0xCB || undefined.count(op)) continue;
        EXPECT_TRUE(plain_run.count(op)) << "opcode " << std::hex << op << " never ran translated";
    }
    EXPECT_EQ(prefixed_run.size(), 256u);

    // Interrupts arrived: one inside the loop, one ending HALT.
    EXPECT_GE(translated->wram[0x0010], 2);
}

// The video unit caught up lazily or on every tick: the same machine after every zoo instruction,
// translated and interpreted.
TEST_F(ZooTest, the_zoo_runs_alike_on_the_eager_and_the_lazy_video_paths) {
    const uint16_t done = cart.symbol("zoo_done");
    for (bool routines : {true, false}) {
        if (!routines) ot_dispatch_clear_routines();
        // Without a sound unit, so that the whole machines compare.
        ContextPtr eager = make_bare_context(), lazy = make_bare_context();
        ASSERT_TRUE(eager && lazy);
        ASSERT_TRUE(Quenmarsh_init(eager.get(), cart.image.data(), cart.image.size()));
        ASSERT_TRUE(Quenmarsh_init(lazy.get(), cart.image.data(), cart.image.size()));
        int frames = 0;
        for (; frames < 200 && eager->pc != done && !::testing::Test::HasFailure(); ++frames) {
            expect_same_on_both_paths(eager.get(), lazy.get(), 1, 1000000);
        }
        EXPECT_EQ(eager->pc, done) << "the zoo did not reach its end in " << frames << " frames";
    }
}

TEST_F(ZooTest, the_zoo_runs_at_full_speed_to_the_same_end_as_the_interpreter) {
    // Whole slices instead of single steps: safepoints inside routines, interrupts between
    // translated instructions and native transfers all take part.
    const uint16_t done = cart.symbol("zoo_done");
    uint64_t fallbacks_at_start = translated->interpreter_entries;
    for (int slice = 0; slice < 200 && translated->pc != done; slice++) {
        ot_run_cycles(translated, 1000);
        ot_reset_frame(translated);
    }
    ASSERT_EQ(translated->pc, done);
    // Only the routine in RAM ran interpreted.
    EXPECT_LE(translated->interpreter_entries - fallbacks_at_start, 2u);

    ot_dispatch_clear_routines();
    for (int slice = 0; slice < 200000 && interpreted->total_cycles < translated->total_cycles; slice++) {
        ot_run_cycles(interpreted, (uint32_t)std::min<uint64_t>(1000, translated->total_cycles - interpreted->total_cycles));
        ot_reset_frame(interpreted);
    }
    ASSERT_EQ(interpreted->total_cycles, translated->total_cycles);
    EXPECT_TRUE(same_machine(translated, interpreted));
}

// Bank 1's routines at 0x5000 and 0x5010 map bank 2, which holds other code at the same
// addresses: the first runs on straight after the write, the second through a jump that both
// banks hold. On the console the next instruction comes from bank 2 (INC E), never bank 1's
// (INC D). Each runs in lockstep one instruction at a time, then at full speed, where a
// translated routine would otherwise go on natively in its own bank, against the interpreter.
void check_bank_switch_from_banked_code(ZooTest& z, uint16_t entry) {
    const uint16_t done = z.cart.symbol("zoo_done");
    auto call_in_bank_1 = [&](OTContext* ctx) {
        ot_write8(ctx, 0x2100, 1);
        ctx->sp = 0xCFF0;
        ctx->wram[0x0FF0] = done & 0xFF;  // returns to zoo_done
        ctx->wram[0x0FF1] = done >> 8;
        ctx->de = 0x1020;
        ctx->ime = 0;
        ot_ie(ctx) = 0;
        ctx->pc = entry;
    };
    auto expect_bank_2_ran = [&](const OTContext* ctx) {
        EXPECT_EQ(ctx->pc, done);
        EXPECT_EQ(ctx->d, 0x10) << "bank 1's code ran after the switch";
        EXPECT_EQ(ctx->e, 0x21) << "bank 2's code did not run";
        EXPECT_EQ(ot_resolve_rom_bank(ctx, 0x4000), 2);
    };

    call_in_bank_1(z.translated);
    call_in_bank_1(z.interpreted);
    for (int step = 0; step < 20 && z.translated->pc != done; step++) {
        bool at_listed = z.listed(z.translated);
        uint16_t pc = z.translated->pc;
        bool fell_back = false;
        ASSERT_TRUE(step_in_lockstep(z.translated, z.interpreted, nullptr, &fell_back)) << "the step at " << std::hex << pc;
        EXPECT_FALSE(at_listed && fell_back) << "fallback at listed " << std::hex << pc;
    }
    expect_bank_2_ran(z.translated);

    // At full speed: one run from the call to well past the return, then the interpreter to the
    // same cycle, and the whole machines compared.
    call_in_bank_1(z.translated);
    call_in_bank_1(z.interpreted);
    uint64_t fallbacks = z.translated->interpreter_entries;
    ot_reset_frame(z.translated);
    ot_run_cycles(z.translated, 400);
    expect_bank_2_ran(z.translated);
    EXPECT_EQ(z.translated->interpreter_entries, fallbacks) << "bank 2's code did not run translated";
    ot_dispatch_clear_routines();
    ot_reset_frame(z.interpreted);
    for (int slice = 0; slice < 100 && z.interpreted->total_cycles < z.translated->total_cycles; slice++) {
        ot_run_cycles(z.interpreted, (uint32_t)(z.translated->total_cycles - z.interpreted->total_cycles));
        ot_reset_frame(z.interpreted);
    }
    ASSERT_EQ(z.interpreted->total_cycles, z.translated->total_cycles);
    ot_reset_frame(z.translated);
    EXPECT_TRUE(same_machine(z.translated, z.interpreted));
    expect_bank_2_ran(z.interpreted);
}

TEST_F(ZooTest, banked_code_that_maps_another_bank_runs_on_in_that_bank) {
    check_bank_switch_from_banked_code(*this, 0x5000);
}

TEST_F(ZooTest, banked_code_that_maps_another_bank_and_jumps_lands_in_that_bank) {
    check_bank_switch_from_banked_code(*this, 0x5010);
}

struct FlatStackRun {
    OTContext* ctx;
    uint16_t done;
    uint64_t guard;
};

void* run_bodies(void* arg) {
    FlatStackRun* run = static_cast<FlatStackRun*>(arg);
    for (uint64_t i = 0; i < run->guard && run->ctx->pc != run->done; i++) {
        ot_run_cycles(run->ctx, 0);
        ot_reset_frame(run->ctx);
    }
    return nullptr;
}

TEST_F(ZooTest, a_hundred_thousand_transfers_between_two_bodies_keep_the_native_stack_flat) {
    // body_3100 calls into body_3180 and body_3180 jumps back, fifty thousand times each, on a
    // thread whose stack holds only a few hundred native frames.
    const uint16_t done = cart.symbol("zoo_done");
    OTContext* ctx = translated;
    ctx->sp = 0xDFF0;
    ctx->wram[0x1FF0] = done & 0xFF;
    ctx->wram[0x1FF1] = done >> 8;
    ctx->de = 0;
    ctx->ime = 0;
    ctx->pc = 0x3100;
    uint64_t fallbacks = ctx->interpreter_entries;
    // The entry trace has one line per dispatcher pass: the calls and jumps stay out of it, only
    // the returns (and the start of each frame's slice) go through the dispatcher.
    FILE* trace = tmpfile();
    ASSERT_NE(trace, nullptr);
    ctx->entry_trace_file = trace;
    ctx->entry_trace_enabled = 1;
    FlatStackRun run{ctx, done, 100000};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_bodies, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    rewind(trace);
    int passes = 0;
    for (int c; (c = std::fgetc(trace)) != EOF;) passes += c == '\n';
    std::fclose(trace);
    EXPECT_GT(passes, 50000);
    EXPECT_LT(passes, 50200);
    EXPECT_EQ(ctx->pc, done);
    EXPECT_EQ(ctx->de, 50000);
    EXPECT_EQ(ctx->hl, 0);
    EXPECT_EQ(ctx->interpreter_entries, fallbacks);
}

// Each listed instruction entered on its own, from a state where its operands point at work
// RAM, steps like the interpreter without falling back: every instruction address is a resume
// point of its routine.
void step_every_instruction(const KitProgram& cart, const OTRoutineInfo* routines, size_t count, int* checked) {
    OTContext* translated = make_context(cart);
    OTContext* interpreted = make_context(cart);
    ASSERT_NE(translated, nullptr);
    ASSERT_NE(interpreted, nullptr);
    // The OAM-DMA routine's source bytes start a sprite DMA that outlasts the few instructions
    // after them. The game runs only the routine's HRAM copy, whose wait goes on during the copy;
    // here the ROM bytes step one by one, so that copy is stopped before the next instruction.
    // A DMA that any other listed instruction starts runs on into the next one.
    const bool has_oam_dma_source = cart.has_symbol("func_205b");
    const uint16_t oam_dma_source = has_oam_dma_source ? cart.symbol("func_205b") : 0;
    bool oam_dma_source_copy_running = false;
    for (size_t r = 0; r < count; r++) {
        const OTRoutineInfo& info = routines[r];
        for (uint32_t k = 0; k < info.address_count; k++) {
            if (info.runs && !info.runs[k]) continue;  // an alternative the image does not hold
            uint16_t at = info.addresses[k];
            SCOPED_TRACE(::testing::Message() << std::hex << info.bank << ":" << at);
            for (OTContext* ctx : {translated, interpreted}) {
                ot_write8(ctx, 0x2100, (uint8_t)(info.bank ? info.bank : 1));
                ctx->sp = 0xCFF0;
                ctx->wram[0x0FF0] = 0x00;  // a return address and a table start on the stack
                ctx->wram[0x0FF1] = 0x40;
                ctx->af = 0x0350;
                ctx->bc = 0xC123;
                ctx->de = 0xC234;
                ctx->hl = 0xC010;
                ctx->wram[0x0010] = 0x50;
                ctx->wram[0x0011] = 0x01;
                ctx->ime = 0;
                ctx->ime_pending = 0;
                ctx->halted = 0;
                ctx->stop_mode_active = 0;
                if (oam_dma_source_copy_running) ctx->dma = OTDmaState{};
                ot_ie(ctx) = 0;
                ctx->pc = at;
            }
            oam_dma_source_copy_running = false;
            uint32_t ct = 0;
            bool fell_back = false;
            bool dma_before = translated->dma.active || translated->dma.pending;
            EXPECT_TRUE(step_in_lockstep(translated, interpreted, &ct, &fell_back));
            EXPECT_FALSE(fell_back);
            EXPECT_GT(ct, 0u) << "the instruction did not run";
            (*checked)++;
            bool started = !dma_before && (translated->dma.active || translated->dma.pending);
            oam_dma_source_copy_running = started && has_oam_dma_source && info.bank == 0 &&
                                          at >= oam_dma_source && at < oam_dma_source + 10;
        }
    }
    ot_context_destroy(translated);
    ot_context_destroy(interpreted);
}

TEST(GameListings, every_listed_instruction_steps_like_the_interpreter) {
    KitProgram cart;
    ASSERT_TRUE(cart.build_files(kit_game_listings()));
    ASSERT_TRUE(Quenmarsh_register_routines());
    int checked = 0;
    step_every_instruction(cart, Quenmarsh_routines, Quenmarsh_routine_count, &checked);
    EXPECT_EQ((size_t)checked, cart.listed.size());
    ot_dispatch_clear_routines();
}

// A cartridge holding any of the listed forms of every open place is recognised as wholly the
// listed code: the load-time check takes the alternative the image holds.
TEST(GameListings, every_alternative_form_held_by_the_cartridge_matches_whole) {
    KitProgram cart;
    ASSERT_TRUE(cart.build_files(kit_game_listings()));
    ASSERT_FALSE(cart.program.alternative_groups.empty());
    int most = 0;
    for (const AsmAlternativeGroup& g : cart.program.alternative_groups) most = std::max(most, g.count);
    ASSERT_TRUE(Quenmarsh_register_routines());
    for (int k = 0; k < most; k++) {
        cart.hold_alternative(k, {".lst"});
        ot_dispatch_match_image(cart.image.data(), cart.image.size());
        OTCodeMatch match = ot_dispatch_code_match();
        EXPECT_EQ(match.matching, match.instructions) << "alternative " << k + 1;
        EXPECT_EQ(match.routines_partly + match.routines_none, 0u) << "alternative " << k + 1;
    }
    ot_dispatch_clear_routines();
}

TEST_F(ZooTest, every_zoo_instruction_resumes_on_its_own_like_the_interpreter) {
    int checked = 0;
    step_every_instruction(cart, zoo::Zoo_routines, zoo::Zoo_routine_count, &checked);
    EXPECT_EQ((size_t)checked, cart.listed.size());
}

}  // namespace
