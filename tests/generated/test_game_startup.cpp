// Start-up, main loop, soft reset, game-state dispatch and frame wait of the home bank, on the
// synthetic cartridge with stand-in services, translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/opcodes.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

// Every service the start-up code, the main loop and the VBlank handler call, returning at once.
KitCart startup_cart(bool logged = true) {
    KitCart cart;
    for (const char* name : {"func_2080", "func_1fd5", "func_38c4", "func_208c", "func_20a7", "func_0afe",
                             "func_387e", "func_076e", "func_04_402d", "func_2cc7", "func_05d8", "func_354a",
                             "func_2cbc", "func_2cec", "func_2c31", "func_2ad6", "func_2c9b"})
        cart.stand_ins.push_back({name, "ret", logged});
    return cart;
}

// Starts the main loop at 0x0264 and runs one pass: until the frame wait is called, or until the
// soft reset reaches the start-up code.
::testing::AssertionResult one_main_loop_pass(KitMachine& m) {
    m.each([](OTContext* c) { c->pc = 0x0264; });
    return m.run_until([](const OTContext* c) { return c->pc == 0x0299 || c->pc == 0x01E5; });
}

TEST(GameStartup, power_on_runs_300_frames_translated_in_lockstep_with_one_vblank_per_frame) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart()));
    KitMachine m(prog);
    // The first VBlank is taken as soon as EI takes effect, before IF is cleared, then the sound
    // driver starts and the main loop begins.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    EXPECT_EQ(m.calls(), (Calls{"func_387e", "func_076e", "func_2080"}));
    ASSERT_TRUE(m.run_frames(1));
    ASSERT_LT(m.frames, 20u) << "start-up takes a few frames";
    // From here on each frame has one pass of the main loop in state 0x00 and one VBlank on the
    // handler's animation path; the frame wait counts each frame once.
    const Calls pass = {"func_1fd5", "func_38c4", "func_2cc7", "func_208c", "func_20a7", "func_387e", "func_076e"};
    for (uint64_t frame = m.frames; frame < 300; frame++) {
        m.clear_calls();
        uint8_t counter = m.get8("frame_counter"), anim = m.get8("bg_anim_count");
        ASSERT_TRUE(m.run_frames(1)) << "frame " << frame;
        ASSERT_EQ(m.get8("frame_counter"), (uint8_t)(counter + 1)) << "frame " << frame;
        ASSERT_EQ(m.get8("bg_anim_count"), (uint8_t)(anim + 1)) << "frame " << frame;
        Calls calls = m.calls();
        ASSERT_EQ(calls.size(), pass.size()) << "frame " << frame;
        for (const std::string& name : pass) ASSERT_EQ(m.call_count(name), 1) << name << " in frame " << frame;
    }
    EXPECT_EQ(m.frames, 300u);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
    // The start-up code and the main loop ran translated: some listed instruction of each.
    EXPECT_TRUE(prog.listed.count({0, 0x01E5}) && prog.listed.count({0, 0x0264}) && prog.listed.count({0, 0x02FF}));
}

TEST(GameStartup, start_up_clears_the_game_memory_and_keeps_the_save_records) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart(false)));
    KitMachine m(prog);
    // Memory as some earlier run left it.
    m.each([](OTContext* c) {
        std::memset(c->eram, 0x5A, 0x2000);
        std::memset(c->wram, 0xA5, 0x2000);
        std::memset(c->oam, 0x77, 160);
        std::memset(c->hram, 0x66, 127);
        std::memset(c->vram, 0x11, 0x2000);
    });
    // The LCD goes off only while LY reads 0x94.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0203; }));
    EXPECT_EQ(m.peek(0xFF44), 0x94);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0205; }));
    EXPECT_EQ(m.get8("LCDC"), 0x03) << "LCD off, background and object bits set";
    // Just after the background-map fill returns, before interrupts come on.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x024D; }));
    EXPECT_EQ(m.t->sp, 0xA8FF);
    int wrong_kept = 0, wrong_cleared = 0, wrong_maps = 0;
    for (uint32_t a = 0xA000; a < 0xA100; a++) wrong_kept += m.peek((uint16_t)a) != 0x5A;
    for (uint32_t a = 0xA100; a < 0xE000; a++) {
        if (a == 0xA8FE || a == 0xA8FD) continue;  // the return address of the fill call
        if (a >= 0xA27E && a <= 0xA280) continue;  // the palette shadows, set after the clearing
        wrong_cleared += m.peek((uint16_t)a) != 0x00;
    }
    EXPECT_EQ(m.peek(0xA8FE), 0x02);
    EXPECT_EQ(m.peek(0xA8FD), 0x4D);
    for (int k = 0; k < 160; k++) wrong_cleared += m.t->oam[k] != 0x00;
    for (uint32_t a = 0xFF80; a < 0xFFFF; a++) {
        if (a >= 0xFFA0 && a < 0xFFAA) continue;
        wrong_cleared += m.peek((uint16_t)a) != 0x00;
    }
    for (int k = 0; k < 10; k++) EXPECT_EQ(m.peek((uint16_t)(0xFFA0 + k)), kGameOamDmaRoutine[k]) << k;
    for (uint32_t a = 0x9800; a < 0xA000; a++) wrong_maps += m.t->vram[a - 0x8000] != 0xFF;
    EXPECT_EQ(m.t->vram[0x17FF], 0x11) << "tile data below the maps is kept";
    EXPECT_EQ(wrong_kept, 0);
    EXPECT_EQ(wrong_cleared, 0);
    EXPECT_EQ(wrong_maps, 0);
    EXPECT_EQ(m.get8("palette_bg"), 0x93);
    EXPECT_EQ(m.get8("palette_obj0"), 0xD0);
    EXPECT_EQ(m.get8("palette_obj1"), 0x38);
    EXPECT_EQ(m.get8("game_state"), 0x00);

    // The main loop is first entered with the LCD on and every layer off, VBlank alone enabled.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    EXPECT_EQ(m.get8("LCDC"), 0x80);
    EXPECT_EQ(m.get8("IE"), 0x01);
    EXPECT_EQ(m.get8("WX"), 0x07);
    EXPECT_EQ(m.get8("WY"), 0x00);
    EXPECT_EQ(m.get8("TMA"), 0x00);
    EXPECT_EQ(m.t->ime, 1);
    EXPECT_EQ(m.t->sp, 0xA8FF);
    EXPECT_EQ(m.get8("vblank_done"), 0x01) << "the VBlank taken at EI signalled the frame wait";
}

TEST(GameStartup, the_main_loop_reads_input_dispatches_and_ticks_the_sound_as_the_state_asks) {
    struct Row {
        uint8_t screen_transition, main_input_mode, game_state;
        Calls calls;
    } rows[] = {
        {0, 0, 0x00, {"func_1fd5", "func_38c4", "func_2cc7", "func_208c", "func_20a7"}},
        {1, 0, 0x00, {"func_2cc7", "func_208c", "func_20a7"}},               // camera pans: no input
        {0, 3, 0x00, {"func_38c4", "func_2cc7", "func_208c", "func_20a7"}},  // demo input only
        {0, 0, 0x04, {"func_1fd5", "func_38c4", "func_05d8", "func_20a7"}},  // sound tick in VBlank
        {0, 0, 0x18, {"func_1fd5", "func_38c4", "func_354a", "func_20a7"}},
        {0, 0, 0x13, {"func_1fd5", "func_38c4", "func_2cbc", "func_20a7"}},  // no sound tick at all
        {0, 0, 0x06, {"func_1fd5", "func_38c4", "func_208c", "func_20a7"}},  // idle
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "state " << std::hex << +row.game_state << " transition "
                                          << +row.screen_transition << " input mode " << +row.main_input_mode);
        KitMachine m(prog);
        m.after_start_up();
        m.set8("screen_transition", row.screen_transition);
        m.set8("main_input_mode", row.main_input_mode);
        m.set8("game_state", row.game_state);
        m.set8("block_update_list", 0x55, 1);
        m.clear_calls();
        ASSERT_TRUE(one_main_loop_pass(m));
        EXPECT_EQ(m.t->pc, 0x0299) << "the pass ends in the frame wait";
        EXPECT_EQ(m.calls(), row.calls);
        EXPECT_EQ(m.get8("block_update_list", 1), 0x00);
    }
}

TEST(GameStartup, four_buttons_held_restart_the_game_after_the_frame_work_and_keep_the_save_records) {
    KitCart cart = startup_cart();
    // The joypad read reports A, B, Select and Start held.
    for (KitStandIn& s : cart.stand_ins)
        if (s.name == "func_1fd5") s.code = "ld a,0x0f\nldh (pad_held),a\nret";
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    for (uint32_t a = 0xA000; a < 0xA100; a++) m.set8("0xa000", (uint8_t)(a * 7), (int)(a - 0xA000));
    m.set8("palette_bg", 0x12);
    m.set8("main_input_mode", 0x01);
    m.set8("oam_fill_offset", 0x40);
    m.clear_calls();
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x01E5; }));
    // No frame wait: the stop of the sound with bank 0x04 selected follows the frame update.
    EXPECT_EQ(m.calls(), (Calls{"func_1fd5", "func_38c4", "func_2cc7", "func_208c", "func_20a7", "func_04_402d"}));
    EXPECT_EQ(m.get8("current_bank"), 0x04);
    EXPECT_EQ(m.bank(), 0x04);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    int wrong = 0;
    for (uint32_t a = 0xA000; a < 0xA100; a++) wrong += m.peek((uint16_t)a) != (uint8_t)(a * 7);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m.get8("palette_bg"), 0x93);
    EXPECT_EQ(m.get8("main_input_mode"), 0x00);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
    EXPECT_EQ(m.get8("current_bank"), 0x00);
    EXPECT_EQ(m.t->sp, 0xA8FF);
}

TEST(GameStartup, only_all_four_buttons_restart_even_while_the_camera_pans_to_the_next_screen) {
    struct Row {
        uint8_t pad_held, screen_transition;
        bool restart;
    } rows[] = {
        {0x0F, 0, true},
        {0xFF, 0, true},   // directions held as well
        {0x0F, 1, true},   // no joypad read during the pan: last frame's buttons still count
        {0x07, 0, false},  // one of the four missing
        {0x0E, 0, false},
        {0xF0, 0, false},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "pad_held " << std::hex << +row.pad_held << " transition "
                                          << +row.screen_transition);
        KitMachine m(prog);
        m.after_start_up();
        m.set8("pad_held", row.pad_held);
        m.set8("screen_transition", row.screen_transition);
        m.clear_calls();
        ASSERT_TRUE(one_main_loop_pass(m));
        EXPECT_EQ(m.t->pc, row.restart ? 0x01E5 : 0x0299);
        EXPECT_EQ(m.call_count("func_04_402d"), row.restart ? 1 : 0);
        EXPECT_EQ(m.call_count("func_20a7"), 1) << "the frame update runs before the test";
    }
}

TEST(GameStartup, the_dispatch_runs_the_handler_the_table_names_and_returns_to_its_caller) {
    struct Row {
        uint8_t state;
        Calls calls;
    } rows[] = {
        {0x00, {"func_2cc7"}}, {0x04, {"func_05d8"}}, {0x06, {}}, {0x0A, {}}, {0x0B, {"func_2cec"}},
        {0x0C, {"func_2c31"}}, {0x0F, {}}, {0x13, {"func_2cbc"}}, {0x18, {"func_354a"}},
        {0x1B, {"func_2ad6"}}, {0x1D, {"func_2ad6"}}, {0x22, {"func_2c9b"}},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "state " << std::hex << +row.state);
        KitMachine m(prog);
        m.after_start_up();
        m.set8("game_state", row.state);
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02ad"));
        EXPECT_EQ(m.calls(), row.calls);
        EXPECT_EQ(m.t->sp, 0xA8FF);
    }
}

TEST(GameStartup, the_frame_wait_halts_for_the_next_vblank_and_starts_the_frame_bookkeeping) {
    struct Row {
        uint8_t vblank_done, frame_counter, bg_anim_count;
    } rows[] = {
        {0x00, 0x10, 0x20},
        {0x01, 0x10, 0x20},  // a flag already set is ignored: the wait still lasts one VBlank
        {0x00, 0xFF, 0xFF},  // both counters wrap
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "vblank_done " << +row.vblank_done << " counter " << +row.frame_counter);
        KitMachine m(prog);
        m.after_start_up();
        put_oam_dma_routine(m);
        m.set8("vblank_done", row.vblank_done);
        m.set8("frame_counter", row.frame_counter);
        m.set8("bg_anim_count", row.bg_anim_count);
        m.set8("frame_wait_mark", 0x00);
        m.set8("oam_fill_offset", 0x38);
        enable_vblank_interrupt(m);
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02ff"));
        EXPECT_EQ(m.calls(), (Calls{"func_387e", "func_076e"})) << "one VBlank handler ran";
        EXPECT_EQ(m.get8("frame_counter"), (uint8_t)(row.frame_counter + 1));
        EXPECT_EQ(m.get8("bg_anim_count"), (uint8_t)(row.bg_anim_count + 1));
        EXPECT_EQ(m.get8("vblank_done"), 0x00);
        EXPECT_EQ(m.get8("frame_wait_mark"), 0xC0);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
        EXPECT_EQ(m.t->a, 0x00) << "callers get A = 0";
    }
}

// Cycle counts and return addresses that the game's code states, checked on the assembled bytes.
TEST(GameStartup, stated_cycle_counts_and_return_addresses_hold_on_the_assembled_code) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(startup_cart()));
    struct Cycles {
        uint16_t address;
        int cycles, taken;
    } cycles[] = {
        {0x0000, 16, 16},  // rst_00: jp 0x01E5
        {0x0040, 16, 16},  // int_vblank: jp 0x0154
        {0x02AD, 12, 12},  // the dispatch's ldh a,(game_state)
        {0x02AF, 16, 16},  // rst 0x28
        {0x02FE, 16, 16},  // the idle handler's ret
        {0x0303, 8, 12},   // the frame wait's poll: jr z
    };
    for (const Cycles& row : cycles) {
        const AsmItem* item = prog.item_at(0, row.address);
        ASSERT_NE(item, nullptr) << std::hex << row.address;
        const auto& op = item->prefixed ? ot_cb_opcode_table[item->opcode] : ot_opcode_table[item->opcode];
        EXPECT_EQ(op.cycles, row.cycles) << std::hex << row.address;
        EXPECT_EQ(op.cycles_taken, row.taken) << std::hex << row.address;
    }
    struct Return {
        uint16_t call_at, target, returns_to;
    } returns[] = {
        {0x0279, 0x02AD, 0x027C},  // the dispatch returns to the main loop here
        {0x02AF, 0x0028, 0x02B0},  // the restart pushes the table start
        {0x01C5, 0xFFA0, 0x01C8},  // the OAM-DMA routine in HRAM
        {0x02A7, 0x402D, 0x02AA},  // the sound stop of the soft reset
        {0x0261, 0x2080, 0x0264},  // the sound start returns into the main loop
        {0x024A, 0x0327, 0x024D},  // the background-map fill
        {0x0299, 0x02FF, 0x029C},  // the frame wait
    };
    for (const Return& row : returns) {
        const AsmItem* item = prog.item_at(0, row.call_at);
        ASSERT_NE(item, nullptr) << std::hex << row.call_at;
        EXPECT_EQ(item->address + item->bytes.size(), row.returns_to) << std::hex << row.call_at;
        uint16_t target = item->bytes.size() == 1 ? (uint16_t)(item->bytes[0] & 0x38) : (uint16_t)item->operand;
        EXPECT_EQ(target, row.target) << std::hex << row.call_at;
    }
    // The table of 36 handler words lies at 0x02B0-0x02F7.
    const AsmItem* last = prog.item_at(0, 0x02F6);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bytes, (std::vector<uint8_t>{0xAF, 0x03}));
}

}  // namespace
