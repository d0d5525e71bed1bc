// The VBlank handler: its one job per interrupt, the banks it leaves, the OAM DMA, the sound tick,
// the frame timer and the queued video-memory transfer, translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

const char kEndInterrupt[] = "pop hl\npop de\npop bc\npop af\nreti";

KitCart vblank_cart() {
    KitCart cart;
    cart.stand_ins = {
        {"func_208c"},
        {"func_387e"},
        {"func_076e"},
        // The block writer notes which bank it reads its list from.
        {"func_0afe", "ld a,(0x7ff0)\nld (0xc000),a\nret"},
        // The banked hooks: two end the interrupt themselves, the world map's ends at 0x01C5.
        {"func_0c_49cd", kEndInterrupt},
        {"func_1a_4528", kEndInterrupt},
        {"func_0f_6aff", "jp func_01c5"},
    };
    // Every bank used below holds its own number at 0x7FF0 (clear of the banks' listings).
    for (uint16_t bank : {0x03, 0x05, 0x07}) cart.data.push_back({bank, 0x7FF0, {(uint8_t)bank}});
    std::vector<uint8_t> source(0x0380);
    for (size_t k = 0; k < source.size(); k++) source[k] = (uint8_t)(k * 3 + 1);
    cart.data.push_back({0x05, 0x4400, source});
    return cart;
}

// The state after start-up with bank 0x03 mapped and current, the OAM-DMA routine in HRAM, the
// OAM shadow filled, OAM empty and no interrupt enabled (the handler is entered by a call).
void prepare(KitMachine& m) {
    m.after_start_up(0x03);
    put_oam_dma_routine(m);
    m.fill(0xA100, 160, 0x3C);
    m.each([](OTContext* c) {
        std::memset(c->oam, 0, 160);
        c->bc = 0x1234;
        c->de = 0x5678;
        c->hl = 0x9ABC;
    });
    m.set8("IE", 0x00);
    m.set8("level_bank", 0x07);
    m.set8("vblank_done", 0x00);
    m.clear_calls();
}

void queue_transfer(KitMachine& m, uint16_t length) {
    m.set8("vram_copy_bank", 0x05);
    m.set16("vram_copy_src", 0x4400);
    m.set16("vram_copy_dst", 0x8800);
    m.set16("vram_copy_len", length);
    m.set8("vram_copy_busy", 0xFF);
    m.set8("LCDC", 0x00);  // video memory open to the copy at any time
}

TEST(GameVBlank, each_interrupt_runs_one_job_and_leaves_the_bank_the_job_chose) {
    struct Row {
        const char* what;
        uint8_t game_state, tile_window_step, busy, frame_update_mode, blocks_queued, demo_flags;
        Calls calls;
        uint8_t bank, current_bank;
        bool oam_dma, vblank_done;
        uint8_t block_bank;  // bank mapped while the block writer ran (0: it did not run)
    } rows[] = {
        {"tile window hook", 0x04, 1, 0, 0, 0, 0, {"func_0c_49cd"}, 0x0C, 0x0C, false, false, 0},
        {"world map", 0x0C, 0, 0, 0, 0, 0, {"func_0f_6aff"}, 0x0F, 0x0F, true, true, 0},
        {"world map before a transfer", 0x0C, 0, 0xFF, 0, 0, 0, {"func_0f_6aff"}, 0x0F, 0x0F, true, true, 0},
        {"tile window before the world map and a transfer", 0x0C, 1, 0xFF, 0, 0, 0, {"func_0c_49cd"}, 0x0C, 0x0C, false, false, 0},
        {"transfer step", 0x04, 0, 0xFF, 0, 0, 0, {"func_208c"}, 0x03, 0x03, false, true, 0},
        // A pending transfer holds back the frame script, the blocks and the status bar.
        {"transfer before blocks", 0x04, 0, 0xFF, 1, 0x98, 0, {"func_208c"}, 0x03, 0x03, false, true, 0},
        // The short tail ticks the sound in every state but 0x13, the full one only in 0x04 and 0x18.
        {"transfer step, title", 0x00, 0, 0xFF, 0, 0, 0, {"func_208c"}, 0x03, 0x03, false, true, 0},
        {"frame script, title", 0x00, 0, 0, 1, 0, 0, {"func_208c"}, 0x03, 0x03, false, true, 0},
        {"transfer before the story scene", 0x13, 0, 0xFF, 0, 0, 0, {}, 0x03, 0x03, false, true, 0},
        {"story scene", 0x13, 0, 0, 0, 0, 0, {"func_1a_4528"}, 0x1A, 0x1A, false, false, 0},
        {"frame script with blocks", 0x04, 0, 0, 1, 0x98, 0, {"func_0afe", "func_208c"}, 0x07, 0x07, false, true, 0x07},
        {"frame script without blocks", 0x04, 0, 0, 1, 0, 0, {"func_208c"}, 0x03, 0x03, false, true, 0},
        {"queued blocks", 0x04, 0, 0, 0, 0x98, 0, {"func_0afe", "func_208c"}, 0x03, 0x03, true, true, 0x07},
        {"animation, level play", 0x04, 0, 0, 0, 0, 0, {"func_387e", "func_076e", "func_208c"}, 0x03, 0x03, true, true, 0},
        {"animation, level cleared", 0x18, 0, 0, 0, 0, 0, {"func_387e", "func_076e", "func_208c"}, 0x03, 0x03, true, true, 0},
        {"animation, title", 0x00, 0, 0, 0, 0, 0, {"func_387e", "func_076e"}, 0x03, 0x03, true, true, 0},
        // In a demo the sound tick is still called; it returns at once by itself.
        {"animation, demo", 0x04, 0, 0, 0, 0, 0x0F, {"func_387e", "func_076e", "func_208c"}, 0x03, 0x03, true, true, 0},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(vblank_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        prepare(m);
        if (row.busy) queue_transfer(m, 0x0040);
        m.set8("game_state", row.game_state);
        m.set8("tile_window_step", row.tile_window_step);
        m.set8("frame_update_mode", row.frame_update_mode);
        m.set8("block_update_list", row.blocks_queued, 1);
        m.set8("demo_flags", row.demo_flags);
        m.set8("map_vblank_done", 0);
        m.poke(0xC000, {0});
        ASSERT_TRUE(m.call("int_vblank"));
        EXPECT_EQ(m.calls(), row.calls);
        EXPECT_EQ(m.bank(), row.bank);
        EXPECT_EQ(m.get8("current_bank"), row.current_bank);
        EXPECT_EQ(m.t->oam[0] == 0x3C, row.oam_dma);
        EXPECT_EQ(m.get8("vblank_done"), row.vblank_done ? 1 : 0);
        EXPECT_EQ(m.peek(0xC000), row.block_bank);
        bool world_map = row.game_state == 0x0C && !row.tile_window_step;
        EXPECT_EQ(m.get8("map_vblank_done"), world_map ? 1 : 0);
        if (row.game_state == 0x0C) {
            EXPECT_EQ(m.get8("vram_copy_busy"), row.busy);
        }
        // The interrupted code gets its registers back.
        EXPECT_EQ(m.t->bc, 0x1234);
        EXPECT_EQ(m.t->de, 0x5678);
        EXPECT_EQ(m.t->hl, 0x9ABC);
        EXPECT_EQ(m.t->sp, 0xA8FF);
    }
}

TEST(GameVBlank, every_interrupt_copies_the_shadows_and_counts_the_frame_timer_down_to_zero) {
    struct Row {
        uint16_t before, after;
    } rows[] = {{0x0000, 0x0000}, {0x0100, 0x00FF}, {0x0001, 0x0000}, {0x1234, 0x1233}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(vblank_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.before);
        KitMachine m(prog);
        prepare(m);
        m.set16("frame_timer", row.before);
        m.set8("scroll_y", 0x21);
        m.set8("scroll_x", 0x43);
        m.set8("palette_bg", 0xE4);
        m.set8("palette_obj0", 0xD2);
        m.set8("palette_obj1", 0x39);
        m.set8("tile_window_step", 1);  // the earliest job: nothing else of the handler runs
        ASSERT_TRUE(m.call("int_vblank"));
        EXPECT_EQ(m.get16("frame_timer"), row.after);
        EXPECT_EQ(m.get8("SCY"), 0x21);
        EXPECT_EQ(m.get8("SCX"), 0x43);
        EXPECT_EQ(m.get8("BGP"), 0xE4);
        EXPECT_EQ(m.get8("OBP0"), 0xD2);
        EXPECT_EQ(m.get8("OBP1"), 0x39);
    }
}

TEST(GameVBlank, a_queued_transfer_goes_64_bytes_a_frame_after_its_remainder) {
    struct Row {
        uint16_t length;
        std::vector<uint16_t> left;  // the length left after each VBlank
    } rows[] = {
        {0x0380, {0x0340, 0x0300, 0x02C0, 0x0280, 0x0240, 0x0200, 0x01C0, 0x0180, 0x0140, 0x0100, 0x00C0, 0x0080, 0x0040, 0x0000}},
        {0x0041, {0x0040, 0x0000}},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(vblank_cart()));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "length " << std::hex << row.length);
        KitMachine m(prog);
        prepare(m);
        m.set8("game_state", 0x04);
        queue_transfer(m, row.length);
        for (size_t frame = 0; frame < row.left.size(); frame++) {
            SCOPED_TRACE(::testing::Message() << "VBlank " << frame + 1);
            ASSERT_TRUE(m.call("int_vblank"));
            uint16_t copied = (uint16_t)(row.length - row.left[frame]);
            EXPECT_EQ(m.get16("vram_copy_len"), row.left[frame]);
            EXPECT_EQ(m.get16("vram_copy_src"), 0x4400 + copied);
            EXPECT_EQ(m.get16("vram_copy_dst"), 0x8800 + copied);
            EXPECT_EQ(m.get8("vram_copy_busy"), row.left[frame] ? 0xFF : 0x00);
            EXPECT_EQ(m.t->oam[0], 0x00) << "no OAM DMA while a transfer step runs";
        }
        int wrong = 0;
        for (uint16_t k = 0; k < row.length; k++) wrong += m.peek((uint16_t)(0x8800 + k)) != (uint8_t)(k * 3 + 1);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(m.peek((uint16_t)(0x8800 + row.length)), 0x00) << "nothing copied past the end";
        // With the transfer done the next VBlank takes the ordinary path again.
        m.clear_calls();
        ASSERT_TRUE(m.call("int_vblank"));
        EXPECT_EQ(m.calls(), (Calls{"func_387e", "func_076e", "func_208c"}));
    }
}

TEST(GameVBlank, a_cartridge_holding_the_other_forms_runs_them_translated_to_the_same_results) {
    for (int k : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        KitCart cart = vblank_cart();
        for (const char* name : {"func_2080", "func_1fd5", "func_38c4", "func_20a7", "func_2cc7", "func_04_402d"})
            cart.stand_ins.push_back({name});
        KitProgram prog;
        ASSERT_TRUE(prog.build(cart));
        prog.hold_alternative(k, {"body_0000.lst", "body_26c6.lst"});
        EXPECT_EQ(prog.image[0x0184], 0x97) << "sub a";
        EXPECT_EQ(prog.image[0x26F2], k == 3 ? 0x7E : 0x2A) << "ld a,(hli), or ld a,(hl) last";
        EXPECT_EQ(prog.image[0x270F], k == 2 ? 0xC2 : k == 1 ? 0x20 : 0xB1) << "jp nz, jr nz, or or c";
        EXPECT_EQ(prog.image[0x3E73], k == 1 ? 0x21 : 0xAF) << "ld hl,nn or xor a";
        {
            // Power-on, start-up and a few frames of the main loop; the frame timer at 0 takes
            // the zero stores every frame.
            KitMachine m(prog);
            m.each([](OTContext* c) { std::memset(c->eram, 0x5A, 0x2000); });
            ASSERT_TRUE(m.run_frames(8));
            EXPECT_EQ(m.get8("palette_bg"), 0x93);
            EXPECT_EQ(m.peek(0xA100), 0x00);
            EXPECT_EQ(m.peek(0xA0FF), 0x5A);
            EXPECT_EQ(m.get16("frame_timer"), 0x0000);
            EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
            EXPECT_TRUE(m.listed_fallback_sites().empty());
        }
        {
            // Two transfer steps end a transfer of 0x0041 bytes.
            KitMachine m(prog);
            prepare(m);
            m.set8("game_state", 0x04);
            queue_transfer(m, 0x0041);
            ASSERT_TRUE(m.call("int_vblank"));
            EXPECT_EQ(m.get16("vram_copy_len"), 0x0040);
            ASSERT_TRUE(m.call("int_vblank"));
            EXPECT_EQ(m.get16("vram_copy_len"), 0x0000);
            EXPECT_EQ(m.get16("vram_copy_src"), 0x4441);
            EXPECT_EQ(m.get8("vram_copy_busy"), 0x00);
            EXPECT_EQ(m.get8("vblank_done"), 0x01);
        }
        {
            // The frame script's blocks, then the world map.
            KitMachine m(prog);
            prepare(m);
            m.set8("game_state", 0x04);
            m.set8("frame_update_mode", 1);
            m.set8("block_update_list", 0x98, 1);
            ASSERT_TRUE(m.call("int_vblank"));
            EXPECT_EQ(m.get8("current_bank"), 0x07);
            m.set8("game_state", 0x0C);
            ASSERT_TRUE(m.call("int_vblank"));
            EXPECT_EQ(m.get8("map_vblank_done"), 0x01);
            EXPECT_EQ(m.bank(), 0x0F);
            EXPECT_TRUE(m.listed_fallback_sites().empty());
        }
    }
}

}  // namespace
