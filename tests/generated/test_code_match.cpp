// Translated code runs only where its bytes are the cartridge's bytes: the opcode zoo's routines
// on images that differ from their listings, run side by side with the interpreter. Whatever the
// image holds, the translated machine must end every step exactly as the interpreter does. And
// the game's listings: only code known instruction by instruction counts as exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quenmarsh_routines.h"
#include "runtime/core/run_loop.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/persistence.h"
#include "tests/support/game_kit.h"
#include "tests/support/run_program.h"
#include "tests/support/same_machine.h"
#include "tests/support/test_cart.h"
#include "tools/asm/asm.h"
#include "zoo_routines.h"

namespace {

// Where the translated machine ran each step: translated, or back in the interpreter.
struct LockstepRun {
    ::testing::AssertionResult same = ::testing::AssertionSuccess();
    std::set<uint16_t> translated;
    std::set<uint16_t> interpreted;
    int steps = 0;
};

struct Machines {
    OTContext* translated = nullptr;
    OTContext* interpreted = nullptr;
    explicit Machines(const std::vector<uint8_t>& image) {
        translated = ot_context_create(Quenmarsh_default_config());
        interpreted = ot_context_create(Quenmarsh_default_config());
        if (!Quenmarsh_init(translated, image.data(), image.size()) ||
            !Quenmarsh_init(interpreted, image.data(), image.size()))
            ADD_FAILURE() << "the image did not load";
    }
    ~Machines() {
        ot_context_destroy(translated);
        ot_context_destroy(interpreted);
    }
    // Steps both machines until the translated one reaches `until` (or `limit` steps).
    LockstepRun run(uint16_t until, int limit) {
        LockstepRun r;
        for (; r.steps < limit && translated->pc != until; r.steps++) {
            uint16_t pc = translated->pc;
            bool runs = runs_instruction_at_pc(translated);
            bool fell_back = false;
            r.same = step_in_lockstep(translated, interpreted, nullptr, &fell_back);
            if (!r.same) {
                r.same << " after the step at " << std::hex << pc;
                return r;
            }
            if (runs) (fell_back ? r.interpreted : r.translated).insert(pc);
            if (translated->frame_done) {
                ot_reset_frame(translated);
                ot_reset_frame(interpreted);
            }
        }
        return r;
    }
};

std::string report(bool per_routine) {
    FILE* out = tmpfile();
    ot_dispatch_report_code_match(out, per_routine);
    std::string text;
    rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += (char)c;
    std::fclose(out);
    return text;
}

struct CodeMatchTest : ::testing::Test {
    AsmProgram program;
    std::vector<uint8_t> image;  // the synthetic cartridge: every listing's bytes
    uint16_t done = 0;
    uint64_t instructions = 0;   // listed instructions the image holds

    void SetUp() override {
        std::vector<std::string> paths, errors;
        std::stringstream in(ZOO_LISTINGS);
        for (std::string p; std::getline(in, p, ',');) paths.push_back(p);
        std::string error;
        ASSERT_TRUE(asm_assemble_files(paths, &program, &errors)) << (errors.empty() ? "" : errors[0]);
        ASSERT_TRUE(asm_build_cartridge(program, {}, AsmCartHeader(), &image, &error)) << error;
        for (const AsmSymbol& s : program.symbols)
            if (s.name == "zoo_done") done = (uint16_t)s.value;
        for (const AsmItem& item : program.items) instructions += !item.is_data && item.alternative == 0;
        ASSERT_TRUE(zoo::Zoo_register_routines());
    }
    void TearDown() override { ot_dispatch_clear_routines(); }

    // Both machines call `entry` with zoo_done as the return address.
    static void call(Machines& m, uint16_t entry, uint16_t return_to) {
        for (OTContext* ctx : {m.translated, m.interpreted}) {
            ctx->ime = 0;
            ctx->sp = 0xDFF0;
            ctx->wram[0x1FF0] = return_to & 0xFF;
            ctx->wram[0x1FF1] = return_to >> 8;
            ctx->pc = entry;
        }
    }
};

TEST_F(CodeMatchTest, the_unchanged_cartridge_matches_every_instruction_and_nothing_runs_before_the_check) {
    EXPECT_EQ(ot_dispatch_lookup(0x3B00, 0).routine, nullptr) << "registered code ran before any image was checked";
    ot_dispatch_match_image(image.data(), image.size());
    EXPECT_NE(ot_dispatch_lookup(0x3B00, 0).routine, nullptr);
    OTCodeMatch match = ot_dispatch_code_match();
    EXPECT_EQ(match.instructions, instructions);
    EXPECT_EQ(match.matching, instructions);
    EXPECT_GT(match.routines_whole, 40u);
    EXPECT_EQ(match.routines_partly + match.routines_none, 0u);
    auto with_commas = [](uint64_t n) {
        std::string digits = std::to_string(n);
        for (int at = (int)digits.size() - 3; at > 0; at -= 3) digits.insert((size_t)at, ",");
        return digits;
    };
    std::string count = with_commas(instructions);
    std::string expected = "[OTRT] Translated code: " + count + " of " + count +
                           " instructions match the cartridge (routines: " + std::to_string(match.routines_whole) +
                           " whole, 0 partly, 0 not at all; reconstructed: 0 whole, 0 partly, 0 not at all)\n";
    EXPECT_EQ(report(true), expected);
}

TEST_F(CodeMatchTest, a_changed_byte_leaves_only_its_instruction_to_the_interpreter) {
    image[0x3B23] = 0x33;  // xor 0x5a of func_3b20 becomes xor 0x33
    Machines m(image);
    // The checksum loop of func_3b00 from its loop head, over 16 bytes.
    call(m, 0x3B08, done);
    for (OTContext* ctx : {m.translated, m.interpreted}) {
        ctx->hl = 0xC000;
        ctx->bc = 0x0010;
        ctx->e = 0;
    }
    LockstepRun r = m.run(done, 2000);
    ASSERT_TRUE(r.same);
    EXPECT_EQ(m.translated->pc, done);
    EXPECT_EQ(r.interpreted, std::set<uint16_t>{0x3B22});
    for (uint16_t at : {0x3B08, 0x3B09, 0x3B20, 0x3B21, 0x3B24, 0x3B25})
        EXPECT_TRUE(r.translated.count(at)) << std::hex << at << " did not run translated";

    OTCodeMatch match = ot_dispatch_code_match();
    EXPECT_EQ(match.matching, instructions - 1);
    EXPECT_EQ(match.routines_partly, 1u);
    EXPECT_NE(report(true).find("\n[OTRT] Translated routine 00:3B20 func_3b20: 4 of 5 instructions match; first "
                                "difference at 00:3B23: listing 5A, cartridge 33\n"),
              std::string::npos)
        << report(true);
    EXPECT_EQ(report(false).find("func_3b20"), std::string::npos) << "per-routine lines only when asked";
}

TEST_F(CodeMatchTest, a_moved_instruction_boundary_runs_like_the_interpreter) {
    // xor 0x5a (EE 5A) becomes ld hl,0x5f5a (21 5A 5F), which swallows the listed ld e,a; the
    // real code goes on at the listed ret.
    image[0x3B22] = 0x21;
    Machines m(image);
    call(m, 0x3B08, done);
    for (OTContext* ctx : {m.translated, m.interpreted}) {
        ctx->hl = 0xC000;
        ctx->bc = 0x0008;
    }
    LockstepRun r = m.run(done, 2000);
    ASSERT_TRUE(r.same);
    EXPECT_EQ(m.translated->pc, done);
    EXPECT_EQ(r.interpreted, std::set<uint16_t>{0x3B22});
    EXPECT_FALSE(r.translated.count(0x3B24)) << "the swallowed instruction ran";
    EXPECT_TRUE(r.translated.count(0x3B25));
}

TEST_F(CodeMatchTest, either_of_two_alternatives_runs_translated_when_the_image_holds_it) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;       // at 0x3C40
        std::set<uint16_t> interpreted;   // steps left to the interpreter
        uint8_t stored;
    } cases[] = {
        {"first", {0x3E, 0x0A, 0xEA, 0x00, 0xC1}, {}, 0x0A},
        {"second", {0x21, 0x00, 0xC1, 0x36, 0x0A}, {}, 0x0A},
        // Neither: the first form with another value keeps its matching store.
        {"neither", {0x3E, 0x0B, 0xEA, 0x00, 0xC1}, {0x3C40}, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> cart = image;
        std::copy(c.bytes.begin(), c.bytes.end(), cart.begin() + 0x3C40);
        Machines m(cart);
        call(m, 0x3C40, done);
        LockstepRun r = m.run(done, 20);
        ASSERT_TRUE(r.same);
        EXPECT_EQ(m.translated->pc, done);
        EXPECT_EQ(r.interpreted, c.interpreted);
        EXPECT_TRUE(r.translated.count(0x3C45)) << "the ret after the alternatives";
        EXPECT_EQ(m.translated->wram[0x0100], c.stored);
        OTCodeMatch match = ot_dispatch_code_match();
        EXPECT_EQ(match.instructions, instructions);
        EXPECT_EQ(match.matching, instructions - c.interpreted.size());
    }
}

TEST_F(CodeMatchTest, at_full_speed_a_partly_matching_routine_ends_like_the_interpreter) {
    // Whole slices: the routine that does not wholly match runs an instruction per dispatcher
    // pass, the rest as translated, with interrupts and native transfers between them.
    struct Case {
        const char* what;
        uint16_t at;
        std::vector<uint8_t> bytes;
        uint64_t most_fallbacks;
    } cases[] = {
        {"changed operand", 0x3B23, {0x33}, 0x40},
        {"moved boundary", 0x3B22, {0x21}, 0x40},
        {"second alternative", 0x3C40, {0x21, 0x00, 0xC1, 0x36, 0x0A}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(zoo::Zoo_register_routines());
        std::vector<uint8_t> cart = image;
        std::copy(c.bytes.begin(), c.bytes.end(), cart.begin() + c.at);
        Machines m(cart);
        call(m, c.at < 0x3C40 ? 0x3B08 : 0x3C40, done);
        for (OTContext* ctx : {m.translated, m.interpreted}) {
            ctx->hl = 0xC000;
            ctx->bc = 0x0030;
            ctx->e = 0;
        }
        for (int slice = 0; slice < 200 && m.translated->pc != done; slice++) {
            ot_run_cycles(m.translated, 1000);
            ot_reset_frame(m.translated);
        }
        ASSERT_EQ(m.translated->pc, done);
        EXPECT_LE(m.translated->interpreter_entries, c.most_fallbacks);
        ot_dispatch_clear_routines();
        OTContext* i = m.interpreted;
        for (int slice = 0; slice < 200000 && i->total_cycles < m.translated->total_cycles; slice++) {
            ot_run_cycles(i, (uint32_t)std::min<uint64_t>(1000, m.translated->total_cycles - i->total_cycles));
            ot_reset_frame(i);
        }
        EXPECT_TRUE(same_machine(m.translated, i));
    }
}

TEST_F(CodeMatchTest, a_cartridge_that_is_not_the_game_runs_as_in_the_interpreter) {
    // Code of its own at addresses the zoo lists: a loop storing bytes and calling 0x3B20, which
    // holds the zoo's first two instructions there and then code of its own.
    TestCart cart;
    cart.blocks = {
        {0, 0x0100, {0x00, 0xC3, 0x50, 0x01}},  // the same bytes as the zoo's entry: run translated
        {0, 0x0150, {0xF3, 0x31, 0xF0, 0xDF,    // di; ld sp,0xdff0
                     0x21, 0x00, 0xC0,          // ld hl,0xc000
                     0x06, 0x20,                // ld b,0x20
                     0x78, 0xC6, 0x11,          // loop: ld a,b; add a,0x11
                     0x22,                      // ld (hl+),a
                     0xCD, 0x20, 0x3B,          // call 0x3b20
                     0x05, 0x20, 0xF6,          // dec b; jr nz,loop
                     0x18, 0xFE}},              // jr $
        {0, 0x3B20, {0x83, 0x07, 0xEE, 0x77, 0xC9}},  // add a,e; rlca; xor 0x77; ret
    };
    Machines m(build_test_cart(cart));
    LockstepRun r = m.run(0x0163, 1000);
    ASSERT_TRUE(r.same);
    EXPECT_EQ(m.translated->pc, 0x0163);
    for (uint16_t at : {0x0100, 0x0101, 0x3B20, 0x3B21}) EXPECT_TRUE(r.translated.count(at)) << std::hex << at;
    for (uint16_t at : {0x0154, 0x0157, 0x3B22, 0x3B24}) EXPECT_TRUE(r.interpreted.count(at)) << std::hex << at;

    // And at full speed, against a machine without translated code.
    Machines full(build_test_cart(cart));
    for (int slice = 0; slice < 100 && full.translated->pc != 0x0163; slice++) {
        ot_run_cycles(full.translated, 1000);
        ot_reset_frame(full.translated);
    }
    ASSERT_EQ(full.translated->pc, 0x0163);
    ot_dispatch_clear_routines();
    OTContext* i = full.interpreted;
    while (i->total_cycles < full.translated->total_cycles) {
        ot_run_cycles(i, (uint32_t)std::min<uint64_t>(1000, full.translated->total_cycles - i->total_cycles));
        ot_reset_frame(i);
    }
    EXPECT_TRUE(same_machine(full.translated, i));
}

TEST_F(CodeMatchTest, an_image_shorter_than_a_listed_bank_leaves_its_instructions_out) {
    uint64_t banked = 0;
    for (const AsmItem& item : program.items) banked += !item.is_data && item.bank != 0;
    ASSERT_GT(banked, 0u);
    image.resize(0x4000);
    Machines m(image);
    OTCodeMatch match = ot_dispatch_code_match();
    EXPECT_EQ(match.instructions, instructions);
    EXPECT_EQ(match.matching, instructions - banked);
    EXPECT_EQ(ot_dispatch_lookup(0x4000, 1).routine, nullptr);
    EXPECT_NE(report(true).find("[OTRT] Translated routine 01:4000 func_01_4000: 0 of "), std::string::npos);
    EXPECT_NE(report(true).find("first difference at 01:4000: listing "), std::string::npos);
    EXPECT_NE(report(true).find(", cartridge past the end of the image\n"), std::string::npos);
}

// The game's listings: exact and reconstructed code -------------------------------------------

// The routines listed as exact code, each with what makes it known instruction by instruction.
// Every other listed routine was written from its known steps and is marked .reconstructed,
// so the start-up line never counts it as the cartridge's own code. A new exact routine goes here.
const std::map<std::string, const char*> kExactRoutines = {
    {"rst_00", "restart 0: one jump to the start-up code"},
    {"rst_08", "restart 1: one jump to the start-up code"},
    {"int_vblank", "the VBlank vector: one jump to the handler"},
    {"ot_main", "the cartridge entry: nop, jump"},
    {"func_0150", "one jump to the start-up code"},
    {"func_029f", "the soft reset: each instruction with its address"},
    {"func_02ad", "the game-state dispatch: the read, the restart and the table of handler words"},
    {"func_02fe", "the idle states: a lone ret"},
    {"func_0327", "the fill of both background maps: each instruction with its address"},
    {"rst_28", "the jump-table routine: one instruction per step, each at its address"},
    {"rst_30", "restart 0x30, inside the jump-table routine"},
    {"rst_38", "restart 0x38: known instruction by instruction"},
    {"int_lcd_stat", "the LCD-status vector and its handler: known instruction by instruction"},
    {"func_372d", "the LCD-status handler: known instruction by instruction"},
    {"int_timer", "the timer vector: one jump"},
    {"func_0347", "a bare return from interrupt"},
    {"int_serial", "the serial vector: one jump"},
    {"func_0153", "a bare return from interrupt"},
    {"int_joypad", "the joypad vector's bytes as known"},
    {"func_031c", "the clear of 0xC000-0xC09F: known instruction by instruction"},
    {"func_0336", "the block copy: known instruction by instruction"},
    {"func_0348", "LCD off: known instruction by instruction"},
    {"func_0655", "the per-frame object step: each instruction with its address"},
    {"func_065c", "the object step's far call: each instruction with its address"},
    {"func_2b8e", "the mode screen's tile sets: each instruction with its address"},
    {"func_0361", "the level-map decoder: known instruction by instruction"},
    {"func_03af", "the palette fade of game state 0x23: known instruction by instruction"},
    {"func_10ef", "the forced movement: each instruction with its address"},
    {"func_1114", "the forced movement's other directions: each instruction with its address"},
    {"func_205b", "the OAM-DMA routine that the start-up code copies to HRAM: its ten bytes"},
    {"func_0f_6ad7", "the world map's sound tick: one instruction per step"},
    {"func_18_4461", "the prize screen's common tail: two calls and the far return, each at its address"},
    {"func_18_47aa", "the catch screen's common tail: eight calls and the far return, each at its address"},
    {"func_0f_67be", "the tile-animation buffer set-up: four blocks of ld hl, ld de, ld c,0x20, call"},
    {"func_0f_67eb", "the buffer copy loop: ld a,(hl+), ld (de),a, inc de, dec c, jr nz, ret"},
    {"func_0f_6bc8", "the four edge strips: four calls in their order and the return, 0F:6BC8-6BD4"},
    // Far jumps: four steps of one instruction each (A = bank, current_bank, bank register,
    // jump), 11 bytes, with the bank and the target known.
    {"func_2a50", "far jump to the tile-window hook, 0C:49CD"},
    {"func_2c1b", "far jump to the world map's VBlank effects through 0x3E73"},
    {"func_2ca6", "far jump to the story scene's VBlank code, 1A:4528"},
    {"func_2cec", "far jump to the level start, 01:5579"},
    {"func_2a5b", "far jump to 01:6485, the rising sprite effect"},
    {"func_2a83", "far jump to 0C:477B, game state 0x20"},
    {"func_2a8e", "far jump to 0C:47A9, game state 0x21"},
    {"func_2ad6", "far jump to 0C:45B6, game states 0x1B and 0x1D"},
    {"func_2ae1", "far jump to 0C:467A, game state 0x1C"},
    {"func_2aec", "far jump to 0C:441D, game state 0x1E"},
    {"func_2af7", "far jump to 0C:4451, game state 0x1F"},
    {"func_2be8", "far jump to 0C:4000, game state 0x19"},
    {"func_2bf3", "far jump to 0C:405F, game state 0x1A"},
    {"func_2c10", "far jump to 01:5CF2, the block-map write"},
    {"func_2c26", "far jump to 0F:6F2B, game state 0x14"},
    {"func_2c31", "far jump to 0F:4000, game state 0x0C"},
    {"func_2c64", "far jump to 01:5D25, the level housekeeping"},
    {"func_2c6f", "far jump to 01:5960, a new effect"},
    {"func_2c7a", "far jump to 01:591F, one more collectible"},
    {"func_2c85", "far jump to 01:5997, the effect runner"},
    {"func_2c90", "far jump to 1A:4528, the story scene's VBlank code"},
    {"func_2c9b", "far jump to 1A:4528, game state 0x22"},
    {"func_2cb1", "far jump to 1A:4000, game state 0x12"},
    {"func_2cbc", "far jump to 1A:400F, game state 0x13"},
    {"func_2cf7", "far jump to 01:5297, the metasprite writer"},
    {"func_2d02", "far jump to 01:52E7, the clear of last frame's sprites"},
    {"func_2d0d", "far jump to 01:530D, the player's sprite"},
    {"func_2d18", "far jump to 01:5550, the player's screen position and sprite"},
    {"func_2d23", "far jump to 01:5272, the one-digit sprite writer"},
    {"func_2d2e", "far jump to 01:5267, the two-digit sprite writer"},
    {"func_2d39", "far jump to 01:534C, an inner entry of the player's sprite"},
    {"func_2d44", "far jump to 01:5302, the clear of all sprites"},
    {"func_3c94", "far jump to 02:4D9C, the level object set-up"},
    {"func_3c9f", "far jump to 02:4DA9, the alternative object system's frame"},
    // Game states 0x00 and 0x01: their home-bank steps, each one instruction, then a far jump.
    {"func_2cde", "game state 0x01: the clear, far jump to 05:407C"},
    // Far calls: the far jump's three steps, the call, then A = R, current_bank, bank register,
    // return (20 bytes); those keeping AF push it first and pop it before the return.
    {"func_2a99", "far call of 04:4030 for bank 0x1A, the sound driver's frame"},
    {"func_2aad", "far call of 04:4030 for bank 0x0F, the sound driver's frame"},
    {"func_2b02", "far call of 01:5297 for bank 0x05, the metasprite writer"},
    {"func_2b16", "far call of 01:5297 for bank 0x0C, the metasprite writer"},
    {"func_2b2a", "far call of 01:5297 for bank 0x1A, the metasprite writer"},
    {"func_2b3e", "far call of 01:5267 for bank 0x0C, the two-digit sprite writer"},
    {"func_2b52", "far call of 01:52E7 for bank 0x1A, the clear of last frame's sprites"},
    {"func_2b66", "far call of 01:52E7 for bank 0x0C, the clear of last frame's sprites"},
    {"func_2b7a", "far call of 01:5302 for bank 0x0C, the clear of all sprites"},
    {"func_2c3c", "far call of 01:5C52 for bank 0x02, the background tile update"},
    {"func_2c50", "far call of 01:5E42 for bank 0x05, the second metasprite writer"},
    {"func_3f44", "far call of 01:5297 for bank 0x18, the metasprite writer"},
    {"func_3f75", "far call of 18:509B for bank 0x0F keeping AF, HL = 0x62E6 before the call"},
    {"func_3f8e", "far call of 18:5147 for bank 0x0F keeping AF"},
    {"func_3a00", "far call of 03:6C31 for bank 0x02, the clear of the object slots"},
    {"func_3a14", "far call of 19:6000 for bank 0x02, the alternative object drawing"},
    {"func_3a28", "far call of 03:6C40 for bank 0x02, the clear of the object-engine variables"},
    {"func_3a3c", "far call of 02:4240 for bank 0x16, the object sprite set-up"},
    {"func_3a50", "far call of 16:4000 for bank 0x02, the per-object update"},
    {"func_3a64", "far call of the home-bank 0x3D3D for bank 0x02, selecting bank 0x16 around it"},
    {"func_3a78", "far call of 16:731D for bank 0x02, the defeat count"},
    {"func_3a8c", "far call of 02:45AA for bank 0x16, the contact reaction"},
    {"func_3aa0", "far call of 02:463C for bank 0x16, the fresh sprite set-up"},
    {"func_3ab4", "far call of 02:45DC for bank 0x16, the kind before"},
    {"func_3ac8", "far call of 02:4638 for bank 0x16, the kind after"},
    {"func_3adc", "far call of 02:45FC for bank 0x16, the defeat"},
    {"func_3af0", "far call of 02:43EC for bank 0x16, a map probe"},
    {"func_3b04", "far call of 02:4403 for bank 0x16, a map probe"},
    {"func_3b18", "far call of 02:4318 for bank 0x16, a map probe"},
    {"func_3b2c", "far call of 02:4338 for bank 0x16, a map probe"},
    {"func_3b40", "far call of 02:4358 for bank 0x16, a map probe"},
    {"func_3b54", "far call of 02:4381 for bank 0x16, a map probe"},
    {"func_3b68", "far call of 02:4394 for bank 0x16, a map probe"},
    {"func_3b7c", "far call of 02:43B0 for bank 0x16, a map probe"},
    {"func_3b90", "far call of 02:43D0 for bank 0x16, a map probe"},
    {"func_3ba4", "far call of 02:441A for bank 0x16, a map probe"},
    {"func_3bb8", "far call of 02:443C for bank 0x16, a map probe"},
    {"func_3bcc", "far call of 02:4462 for bank 0x16, a map probe"},
    {"func_3be0", "far call of 02:4484 for bank 0x16, a map probe"},
    {"func_3bf4", "far call of 02:44A6 for bank 0x16, a map probe"},
    {"func_3c08", "far call of 02:44C8 for bank 0x16, a map probe"},
    {"func_3c1c", "far call of 02:44EA for bank 0x16, a map probe"},
    {"func_3c30", "far call of 02:4510 for bank 0x16, a map probe"},
    {"func_3c44", "far call of 02:4532 for bank 0x16, a map probe"},
    {"func_3c58", "far call of 02:4554 for bank 0x16, a map probe"},
    {"func_3c6c", "far call of 16:72D7 for bank 0x02, the slot bookkeeping"},
    {"func_3c80", "far call of 03:4000 for bank 0x02, the object drawing"},
    // The object services whose instructions are known: the record copy and the position steps
    // (the adding step leaves the operand order of its sums open and stands as reconstructed).
    {"func_3caa", "the record copy: each step an instruction, the loop's test after the copy"},
    {"func_3d22", "object_x -= B: the load of HL, then each step an instruction"},
    {"func_3d2d", "object_y -= B: the load of HL and the jump to 0x3D25"},
    {"func_3d3d", "object_y += B: the load of HL and the jump to 0x3D35 at 0x3D40"},
    // Copies: the selection, the block, the call of 0x0336 or the loop, the selection back.
    {"func_2a66", "copy of 0x1000 bytes 05:41DE to 0x8800, back to bank 0x0C"},
    {"func_2ac1", "copy of 0x1800 bytes 05:41DE to 0x8000, nothing selected back"},
    {"func_2bfe", "copy out of the bank in A, back to bank 0x0F"},
    {"func_3f58", "copy of 0x800 bytes 06:4000 to 0x8000, back to bank 0x0F"},
    {"func_3fa4", "copy out of bank 0x0E with its own loop, back to bank 0x0F"},
    // Bank 0x02: the copy back with the box refresh, a call of 02:41CF into the copy back 02:41BD.
    {"func_02_41ba", "the box refresh called, then the copy back run into"},
    // Bank 0x16: the object update's kind without behaviour and its second kind dispatch.
    {"func_16_4100", "the lone ret that kind-table words 0x4100 reach"},
    {"func_16_5c04", "the second kind dispatch: the kind's load and the restart"},
    // Bank 0x16: the dispatches of kinds 0x58 and 0x59 on the state itself, known instruction by
    // instruction (the walk cycle call of kind 0x58 first).
    {"func_16_5bc5", "call 0x7585, ldh a,(0xDF), rst 0x28, then the three state words"},
    {"func_16_5be1", "ldh a,(0xDF), rst 0x28, then the two state words"},
    // Bank 0x16: the speed steps (each entry's limit and table start, then the common step, each
    // an instruction) and the horizontal distance.
    {"func_16_7441", "speed step: C = 8, the jump to 16:7453, the table start, the common step"},
    {"func_16_7445", "speed step: C = 0x0C and the jump to 16:7453"},
    {"func_16_7449", "speed step: C = 0x0F and the jump to 16:7453"},
    {"func_16_744d", "speed step: C = 0x12 and the jump to 16:7453"},
    {"func_16_7451", "speed step: C = 0x15, run into 16:7453"},
    {"func_16_7465", "speed step: C = 8, HL = 0x74AB, the jump to 16:7456"},
    {"func_16_746c", "speed step: C = 0x0C, HL = 0x74A7, the jump to 16:7456"},
    {"func_16_7473", "speed step: C = 0x12, HL = 0x74A1, the jump to 16:7456"},
    {"func_16_747a", "speed step: C = 0x15, HL = 0x749E, the jump to 16:7456"},
    {"func_16_7481", "speed step: C = 0x0F, HL = 0x74A4, the jump to 16:7456"},
    {"func_16_74b4", "the distance: HL, the load, the subtraction, the bit test, the negation"},
    // Bank 0x16: the wave sound of the shuttling platforms, six bytes that keep the flags.
    {"func_16_6b45", "ld a,0x0A, the three-byte store to sfx_request_wave, ret: the only six bytes that keep the flags"},
    // The alternative object system: the box refresh through the shared lookup, the set-up
    // tables' word lookup, the screen moves by B.
    {"func_02_5048", "HL = alt_sprite_box_table, then the jump to 02:41DB"},
    {"func_02_7264", "object_screen_x -= B: load, subtract, store, return"},
    {"func_02_726a", "object_screen_x += B: load, add, store, return"},
    {"func_02_7270", "object_screen_y -= B: load, subtract, store, return"},
    {"func_02_7276", "object_screen_y += B: load, add, store, return"},
    // The walking boss's defeat blink: two instructions known with their targets.
    {"func_02_5cd4", "the defeat blink: call 0x72F6, then jp 0x5443"},
    // The kind-0x10 boss's defeat step: the same two instructions with the sprite cycle.
    {"func_02_612c", "the defeat step: call 0x73C0, then jp 0x5443"},
    // The walker of kinds 0x15 and 0x18: its state dispatch with the table after it.
    {"func_02_6aa5", "ldh a,(0xDF), rst 0x28, then the four state words: known instruction by instruction"},
    // The herald dispatchers: three bytes before each state table leave only these two.
    {"func_02_6b30", "herald 0x16: ldh a,(0xDF), rst 0x28 over the table 02:6B33"},
    {"func_02_6b6e", "herald 0x19: ldh a,(0xDF), rst 0x28 over the table 02:6B71"},
    // Bank 0x16: the step right of the thrown object.
    {"func_16_6856", "ld b,2, call 0x3D32, ret: known instruction by instruction"},
    // Bank 0x16: the ceiling dropper's state 1.
    {"func_16_6c5f", "call 0x75B6, jp 0x53FB: known instruction by instruction"},
    // Bank 0x16: the one-step moves of the accelerating mover and the thrown object's step left.
    {"func_16_616d", "ld b,2, call 0x3D22, ret: known instruction by instruction"},
    {"func_16_6173", "ld b,2, call 0x3D32, ret: known instruction by instruction"},
    {"func_16_6850", "ld b,2, call 0x3D22, ret: known instruction by instruction"},
    // Bank 0x16: the horizontal oscillator's state dispatch with the table after it.
    {"func_16_728c", "ldh a,(0xDF), rst 0x28, then the three state words: known instruction by instruction"},
    // Bank 0x16: the static objects (5, 5 and 10 bytes leave one form each) and the state dispatch
    // of the approach-triggered object with its table.
    {"func_16_46e1", "ld a,0x85, ldh (0xE2),a, ret: the five bytes leave one form"},
    {"func_16_46e5", "the ret of 16:46E1"},
    {"func_16_46e6", "ld a,0x89, ldh (0xE2),a, ret: the five bytes leave one form"},
    {"func_16_46ea", "the ret of 16:46E6"},
    {"func_16_46eb", "call 0x7684, then the class from the kind: the ten bytes leave one form"},
    {"func_16_46ee", "ldh a,(0xD5), add a,0x66, ldh (0xE2),a, ret"},
    {"func_16_4804", "ldh a,(0xDF), rst 0x28 and the four words 480F, 4814, 4823, 4835"},
    // The objects of the kind-0x1A boss: the bytes before each state table leave one form, and the
    // hopper's rest state is a lone ret.
    {"func_02_6fe0", "call 0x73B9, ldh a,(0xDF), rst 0x28 over the table 02:6FE6"},
    {"func_02_70c2", "ldh a,(0xDF), rst 0x28 over the table 02:70C5"},
    {"func_02_714d", "the hopper's rest state: a bare ret"},
    {"func_1a_4000", "the cut-scene start: xor a, the two absolute stores, the state's load, inc and store, ret"},
    {"func_1a_400f", "the cut-scene frame: the call of 1A:4016, the call of 0x2B52, ret"},
    {"func_1a_4016", "the phase dispatch: the absolute load of the phase, rst 0x28, the table of phase words"},
    {"func_1a_4520", "the one-frame phase: the absolute load, inc, store and ret that fill 1A:4520-4527"},
    // The progress check screen's phase dispatch (the scene's set-up and the screen's frame leave
    // same-length forms open, clears of A, bit tests and the 1 of the drawing flag, and stand as
    // reconstructed).
    {"func_0c_4693", "the phase dispatch: the absolute load of screen_phase, rst 0x28 at 0C:4696, the table 0C:4697"},
    // Bank 0x0C: the progress-award screen's frame (three calls and the RET at their addresses)
    // and its phase dispatch with the table 0C:446F (the entry, the figure drawing and the phases
    // leave clears of A, zero and bit tests and the 1 of the drawing flag open: reconstructed).
    {"func_0c_4451", "the award frame: the calls at 0C:4451, 4454 and 4457, the RET at 0C:445A"},
    {"func_0c_446b", "the phase dispatch: the absolute load of screen_phase, rst 0x28 at 0C:446E, the table 0C:446F"},
    // Bank 0x0F: the world map's fake presses (six bytes each, A keeping the value).
    {"func_0f_429a", "ld a,0x10, the three-byte store to pad_pressed, ret: six bytes with A the value"},
    {"func_0f_42a0", "ld a,0x20, the three-byte store to pad_pressed, ret: six bytes with A the value"},
    {"func_0f_42a6", "ld a,0x80, the three-byte store to pad_pressed, ret: six bytes with A the value"},
    {"func_0f_42ac", "ld a,0x40, the three-byte store to pad_pressed, ret: six bytes with A the value"},
    {"func_0f_42b2", "ld a,0x08, the three-byte store to pad_pressed, ret: six bytes with A the value"},
    // The purchase screens' small routines: the figure's base sprite (the power level's read, D 0,
    // E, the table 0F:738B added, the byte read, ret at 0F:738A), their music and sound, and the
    // four per-frame entries (a call of 0F:74A0 and ret each).
    {"func_0f_737f", "figure base sprite: A = player_power, D = 0, E = A, HL = 0x738B + DE, A = (HL), ret at 0F:738A"},
    {"func_0f_7495", "purchase music: 0x15 to music_request, 5 to sfx_request_pulse, ret at 0F:749F"},
    {"func_0f_5dc3", "sub-mode 9: call 0F:74A0, ret"},
    {"func_0f_5dc7", "sub-mode 10: call 0F:74A0, ret"},
    {"func_0f_5dcb", "sub-mode 11: call 0F:74A0, ret"},
    {"func_0f_5dcf", "sub-mode 12: call 0F:74A0, ret"},
    // The title screen of bank 0x05: the set-up's stores and map copy at their known addresses
    // and cycle counts (the sprite clear leaves the order of HL's bytes open: reconstructed).
    {"func_05_4043", "title set-up: the call, the 48/44-cycle map copy, xor a at 0x405E, immediate loads and three-byte stores"},
    // The end screen of bank 0x0C: set-up and frame handler at their known addresses.
    {"func_0c_477b", "end screen set-up: the calls at 0x477B, 0x477E and 0x478F, the map copy, the three-byte stores"},
    {"func_0c_47a9", "end screen handler: both timer bytes ORed, the jr at 0x47B1, ret nz at 0x47B8, jp 0x01E5"},
    // The sound driver's initialisation: HL = 0xA400 in the three bytes before the store at 04:4003.
    {"func_04_4000", "ld hl,0xA400: the three bytes before the entry 04:4003"},
    // The stop vector: one jump in the three bytes before 04:4030.
    {"func_04_402d", "jp 0x7F5E"},
    // The effect register routines: the counter steps, the copy loop and the frame-count store to
    // the ret at 04:51DB.
    {"func_04_51b3", "ld a,(de), dec a, ld (de),a, ret"},
    {"func_04_51b7", "ld a,(bc), inc a, ld (bc),a, ret"},
    {"func_04_51d3", "ld a,(hli), ld (c),a, inc c, dec b, jr nz, then the frame count ld a,(hl)"},
    {"func_04_51da", "ld (de),a, ret"},
    {"func_04_52a7", "push bc, C = 0x30, the copy loop ld a,(hli), ld (c),a, inc c, ld a,c, cp 0x40, jr nz, then pop bc, ret"},
    {"func_1a_4042", "the font wait: the two calls, the busy test by and a, the phase step, the effect, the timer "
                     "high byte by xor a then low, each address known"},
    {"func_1a_4063", "the font queue: the two calls, the busy test, each queue byte by an immediate load and an "
                     "absolute store (ld a,0 for the zero bytes, as the known operand bytes leave), busy last"},
    {"func_1a_4125", "the wait of phase 0: the wave call, the timer's high byte in B, or b, ret nz, the phase step"},
    {"func_1a_4139", "the tile-copy wait: the wave call, the busy test by and a, ret nz, the phase step"},
    // The pulse effects whose plainest forms close their extents with no same-length choice open:
    // block pointers and jumps to the tails, the updates of effects 2 and 4, effect 10's two rets,
    // the start tails with ld a,1 and three-byte stores, the closing block's call.
    {"func_04_4127", "ld hl,0x4134, jp 0x468A"},
    {"func_04_413a", "ld hl,0x4152, jp 0x468A"},
    {"func_04_4140", "call 0x51B3, ret nz, call 0x51B7, cp 2, jp z,0x46A8, ld hl,0x4158, jp 0x51BB"},
    {"func_04_415e", "ld a,(0xA461), cp 3, ret z, ld hl,0x417C, jp 0x468A"},
    {"func_04_416a", "as effect 2's update with 0x4182"},
    {"func_04_4193", "call 0x51B3, ret nz, call 0x51DC, jp z,0x46A8, ld hl,0x41A3, jp 0x51BB"},
    {"func_04_42b0", "ret"},
    {"func_04_42b1", "ret"},
    {"func_04_4680", "ld a,1, ld (0xA520),a"},
    {"func_04_4685", "ld a,1, ld (0xA536),a"},
    {"func_04_46a2", "ld hl,0x46C6, call 0x51BB"},
    {"func_1a_409e", "the text phase: every instruction with its cycle count, the operand bytes known, the "
                     "next page's high byte by ld a,0, the phase step at the end"},
    {"func_04_4df3", "ld a,1, ld (0xA538),a"},
    {"func_04_4e17", "ld hl,0x4E3C, call 0x51C7"},
    {"func_04_4e42", "ret"},
    {"func_04_4e49", "ld hl,0x5BD6, jr 0x4E43"},
    {"func_04_4e4e", "ld hl,0x5BE6, jr 0x4E43"},
    {"func_04_4e53", "ld hl,0x5BF6, jr 0x4E43"},
    {"func_04_4e58", "ld hl,0x5B96, jr 0x4E43"},
    // The noise effects' closing block's call.
    {"func_04_517b", "ld hl,0x519A, call 0x51CD"},
};

// Flow goes on past this instruction into the next one.
bool falls_through(const AsmItem& item) {
    if (item.is_data) return false;
    if (item.prefixed) return true;
    switch (item.bytes[0]) {
    case 0xC3:  // jp
    case 0x18:  // jr
    case 0xC9:  // ret
    case 0xD9:  // reti
    case 0xE9:  // jp hl
        return false;
    default:
        return true;
    }
}

TEST(GameCodeMarks, only_routines_whose_every_instruction_is_known_are_exact_and_no_exact_entry_starts_inside_reconstructed_code) {
    KitProgram prog;
    ASSERT_TRUE(prog.build_files(kit_game_listings()));
    const AsmProgram& p = prog.program;
    std::map<std::string, const AsmEntry*> entries;
    for (const AsmEntry& e : p.entries)
        if (e.routine >= 0) entries[e.name] = &e;

    for (const auto& e : entries) {
        bool exact = kExactRoutines.count(e.first) != 0;
        if (!e.second->reconstructed && !exact)
            ADD_FAILURE() << e.first << " (" << e.second->file << ":" << e.second->line
                          << ") is listed as exact: mark it .reconstructed, or add it to kExactRoutines with "
                             "what makes every instruction known";
        if (e.second->reconstructed && exact)
            ADD_FAILURE() << e.first << " is marked .reconstructed but stands in kExactRoutines";
    }
    for (const auto& x : kExactRoutines) EXPECT_TRUE(entries.count(x.first)) << x.first << " is not listed";

    // An entry that the code before it falls into belongs to that code's stretch: inside a
    // reconstructed stretch it is reconstructed too.
    int checked = 0;
    for (const AsmRoutine& routine : p.routines) {
        const AsmEntry* owner = nullptr;  // the entry whose stretch the items belong to
        const AsmItem* previous = nullptr;
        for (size_t index : routine.items) {
            const AsmItem& item = p.items[index];
            if (item.alternative != 0) continue;  // the first form stands for its group
            const AsmEntry* starts = nullptr;
            for (const std::string& label : item.labels) {
                auto found = entries.find(label);
                if (found != entries.end() && found->second->bank == item.bank) starts = found->second;
            }
            bool continues = previous && owner && previous->bank == item.bank &&
                             previous->address + previous->bytes.size() == item.address && falls_through(*previous);
            if (starts && continues && owner->reconstructed) {
                checked++;
                EXPECT_TRUE(starts->reconstructed)
                    << starts->name << " starts inside the reconstructed stretch of " << owner->name;
            }
            if (starts) owner = starts;
            previous = &item;
        }
    }
    EXPECT_GE(checked, 2) << "func_1db4 and func_38d9 at least";
}

// The start-up line counts every routine by its mark; the entries inside reconstructed
// stretches (the block replacement's second half, the demo's end) count as reconstructed.
TEST(GameCodeMarks, the_start_up_line_counts_each_routine_by_its_mark) {
    KitProgram prog;
    ASSERT_TRUE(prog.build_files(kit_game_listings()));
    uint32_t listed = 0, reconstructed = 0;
    for (const AsmEntry& e : prog.program.entries) {
        listed += e.routine >= 0;
        reconstructed += e.routine >= 0 && e.reconstructed;
    }
    ASSERT_TRUE(Quenmarsh_register_routines());
    ot_dispatch_match_image(prog.image.data(), prog.image.size());
    OTCodeMatch whole = ot_dispatch_code_match();
    EXPECT_EQ(whole.routines_whole, listed);
    EXPECT_EQ(whole.reconstructed_whole, reconstructed);

    // One operand byte changed in each: both routines are reported, as reconstructed ones.
    std::vector<uint8_t> image = prog.image;
    image[0x1DB5] ^= 0x01;  // call func_200f
    image[0x38DA] ^= 0x01;  // ld a,0x04
    ot_dispatch_match_image(image.data(), image.size());
    OTCodeMatch changed = ot_dispatch_code_match();
    EXPECT_EQ(changed.routines_partly, 2u);
    EXPECT_EQ(changed.reconstructed_partly, 2u);
    std::string text = report(true);
    for (const char* line : {"[OTRT] Translated routine 00:1DB4 func_1db4 (reconstructed): ",
                             "[OTRT] Translated routine 00:38D9 func_38d9 (reconstructed): "})
        EXPECT_NE(text.find(line), std::string::npos) << text;
    ot_dispatch_clear_routines();
}


// The game's cartridge is known by the code the translation was made from, whatever its header
// title: it keeps the game's save id. Any other image, checked against the same routines, is
// named by its own title.
TEST(GameCodeMarks, the_cartridge_holding_the_games_code_keeps_the_games_save_id) {
    KitProgram prog;
    ASSERT_TRUE(prog.build_files(kit_game_listings()));
    ASSERT_TRUE(Quenmarsh_register_routines());
    auto save_id = [](const std::vector<uint8_t>& image) {
        char id[64];
        bool game = ot_dispatch_image_holds_translated_code(image.data(), image.size());
        ot_save_id_for_image(image.data(), image.size(), game, id);
        return std::string(id);
    };
    std::vector<uint8_t> game = prog.image;
    ASSERT_GT(game.size(), 0x150u);
    const std::string title = "OTHER TITLE";
    std::copy(title.begin(), title.end(), game.begin() + 0x134);
    EXPECT_EQ(save_id(game), "Quenmarsh");

    TestCart cart;
    cart.title = title;
    EXPECT_EQ(save_id(build_test_cart(cart)), "OTHER_TITLE");
    ot_dispatch_clear_routines();
}


// A direct jump or call whose target lies in listed code lands on an instruction start: inside an
// alternative group (where labels cannot stand) on one of its own alternative's instructions.
// The target of a jump is written as an address there, and one past the end of an instruction is
// easily miscounted.
TEST(GameCodeMarks, every_direct_jump_into_listed_code_lands_on_an_instruction_start) {
    KitProgram prog;
    ASSERT_TRUE(prog.build_files(kit_game_listings()));
    const AsmProgram& p = prog.program;
    auto transfers = [](const AsmItem& item) {
        if (item.is_data || item.prefixed || item.bytes.empty()) return false;
        switch (item.bytes[0]) {
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA:  // jp
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC:  // call
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:  // jr
            return true;
        default:
            return false;
        }
    };
    std::multimap<std::pair<uint16_t, uint16_t>, const AsmItem*> at;  // (bank, address) -> items there
    for (const AsmItem& item : p.items)
        if (!item.is_data && !item.bytes.empty()) at.insert({{item.bank, item.address}, &item});
    int checked = 0;
    for (const AsmItem& jump : p.items) {
        if (!transfers(jump)) continue;
        uint16_t target = (uint16_t)jump.operand;
        if (target >= 0x8000 || (target >= 0x4000 && jump.bank == 0)) continue;  // another bank's code
        uint16_t bank = target < 0x4000 ? 0 : jump.bank;
        const AsmAlternativeGroup* group =
            jump.alternative_group >= 0 ? &p.alternative_groups[(size_t)jump.alternative_group] : nullptr;
        bool own_group = group && target >= group->address && target < group->address + group->length;
        bool starts = false, inside = false;
        for (int back = 0; back < 3 && back <= target; back++) {  // instructions are 1-3 bytes
            auto range = at.equal_range({bank, (uint16_t)(target - back)});
            for (auto it = range.first; it != range.second; ++it) {
                const AsmItem& item = *it->second;
                if (own_group && (item.alternative_group != jump.alternative_group || item.alternative != jump.alternative))
                    continue;
                if (back == 0) starts = true;
                else if (back < (int)item.bytes.size()) inside = true;
            }
        }
        if (inside || starts) checked++;
        EXPECT_TRUE(starts || !inside) << jump.file << ":" << jump.line << " " << jump.text
                                        << " lands inside an instruction";
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
