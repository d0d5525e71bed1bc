// The progress icons of bank 0x0C (standing on the progress screens, rising on the out-of-lives
// screen) and the tile-window hook that the VBlank handler hands its interrupt to, each run in
// lockstep on made-up icon tables and tile rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/progress_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

KitProgram& icon_program() {
    static KitProgram prog;
    static bool built = prog.build(progress_cart());
    EXPECT_TRUE(built);
    return prog;
}

// The six flag bytes in slot order.
const char* const kFlagBytes[6] = {"progress_flags",      "progress_flags_a851", "progress_flags_a865",
                                   "progress_flags_a85f", "progress_flags_a859", "progress_flags_a856"};

// The icon of slot s as the writer draws it: (y, x, figure); attribute 0 (in front).
KitOamEntry icon(int slot, uint8_t y_offset = 0, int figure = -1) {
    int n = kProgressIconEntries[slot];
    return KitOamEntry{(uint8_t)(progress_icon_y(n) + y_offset), progress_icon_x(n),
                       figure < 0 ? progress_icon_figure(n) : (uint8_t)figure, 0x00};
}

void prepare_drawing(KitMachine& m) {
    m.after_start_up(0x01);
    kit_fill_oam(m, 0x00);
    m.set8("oam_fill_offset", 0x00);
    m.set8("sprite_draw_front", 0x00);
    m.set8("sprite_draw_attr", 0x00);
}

TEST(ProgressIconsStanding, every_set_flag_draws_its_icon_in_slot_order_and_counts_it) {
    KitProgram& prog = icon_program();
    for (int mask = 0; mask < 64; mask++) {
        SCOPED_TRACE(::testing::Message() << "flags set: 0x" << std::hex << mask);
        KitMachine m(prog);
        prepare_drawing(m);
        m.set8("progress_icon_count", 0x55);
        for (int s = 0; s < 6; s++) {
            // Only bit 7 counts: the other bits carry a pattern that changes with the row.
            uint8_t others = (mask + s) % 3 == 0 ? 0x7F : ((mask + s) & 1 ? 0x01 : 0x00);
            m.set8(kFlagBytes[s], (uint8_t)((mask >> s & 1 ? 0x80 : 0x00) | others));
        }
        m.log_bus({{0x4985, 0x49CC}, {0xA2CB, 0xA2CB}});
        ASSERT_TRUE(m.call("func_0c_47bc"));
        KitOamEntries expected;
        std::vector<uint16_t> table_reads;
        // The count: cleared first, then read and stored again one higher after each icon.
        std::vector<std::pair<bool, uint8_t>> count_accesses = {{true, 0x00}};
        for (int s = 0; s < 6; s++) {
            if (!(mask >> s & 1)) continue;
            uint8_t drawn = (uint8_t)expected.size();
            count_accesses.insert(count_accesses.end(), {{false, drawn}, {true, (uint8_t)(drawn + 1)}});
            expected.push_back(icon(s));
            int n = kProgressIconEntries[s];
            table_reads.insert(table_reads.end(), {(uint16_t)(0x4985 + n), (uint16_t)(0x499D + n), (uint16_t)(0x49B5 + n)});
        }
        EXPECT_EQ(kit_oam_drawn(m), expected);
        EXPECT_EQ(m.get8("progress_icon_count"), expected.size());
        EXPECT_EQ(m.get8("sprite_draw_front"), 0x01);
        EXPECT_EQ(m.get8("sprite_draw_attr"), 0x00);
        // Each table byte is read once for each icon drawn, X, Y and figure in turn.
        std::vector<uint16_t> reads;
        std::vector<std::pair<bool, uint8_t>> counts;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.address == 0xA2CB) {
                counts.push_back({a.write, a.value});
                continue;
            }
            EXPECT_FALSE(a.write) << a;
            reads.push_back(a.address);
        }
        EXPECT_EQ(reads, table_reads);
        EXPECT_EQ(counts, count_accesses);
    }
}

TEST(ProgressIconsStanding, the_writer_keeps_the_attribute_it_holds) {
    KitMachine m(icon_program());
    prepare_drawing(m);
    m.set8("sprite_draw_attr", 0x01);  // the writer then marks each entry with 0x10
    m.set8("progress_flags_a856", 0x80);
    ASSERT_TRUE(m.call("func_0c_47bc"));
    KitOamEntry drawn = icon(5);
    drawn.attr = 0x10;
    EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{drawn}));
    EXPECT_EQ(m.get8("sprite_draw_attr"), 0x01);
    EXPECT_EQ(m.get8("progress_icon_count"), 1);
}

TEST(ProgressIconsRising, the_last_128_frames_lift_the_icons_with_the_rising_figure) {
    // The timer and what the screen shows: the offset added to each Y and the figure (-1: the
    // table's).
    struct Timer {
        uint16_t frame_timer;
        uint8_t offset;
        int figure;
    } timers[] = {
        {0x0100, 0x00, -1},  // the high byte still runs
        {0x0080, 0x00, -1},  // not below 0x80
        {0x007F, 0xFF, 0xE1}, {0x007E, 0xFE, 0xE1}, {0x007D, 0xFD, 0xE0},
        {0x0001, 0x81, 0xDE}, {0x0000, 0x80, 0xDE},
    };
    std::vector<uint8_t> bit_sets = {0x00, 0x3F, 0xC0};  // 0xC0: no icon has those bits
    for (int b = 0; b < 6; b++) bit_sets.push_back((uint8_t)(1 << b));
    KitProgram& prog = icon_program();
    for (uint8_t bits : bit_sets) {
        for (const Timer& t : timers) {
            SCOPED_TRACE(::testing::Message() << std::hex << "progress_bits 0x" << (int)bits << ", timer 0x"
                                              << t.frame_timer);
            KitMachine m(prog);
            prepare_drawing(m);
            m.set8("progress_bits", bits);
            m.set16("frame_timer", t.frame_timer);
            m.set8("icon_rise_offset", 0x33);
            ASSERT_TRUE(m.call("func_0c_4884"));
            EXPECT_EQ(m.get8("icon_rise_offset"), t.offset);
            KitOamEntries expected;
            for (int s = 0; s < 6; s++)  // slot 0 is bit 5, slot 5 bit 0
                if (bits >> (5 - s) & 1) expected.push_back(icon(s, t.offset, t.figure));
            EXPECT_EQ(kit_oam_drawn(m), expected);
            EXPECT_EQ(m.get8("sprite_draw_front"), 0x01);
        }
    }
}

TEST(ProgressIconsRising, the_offset_reads_the_timers_high_byte_before_its_low_byte) {
    KitMachine m(icon_program());
    prepare_drawing(m);
    m.set16("frame_timer", 0x0040);
    m.log_bus({{0xA266, 0xA267}});
    ASSERT_TRUE(m.call("func_0c_4884"));
    std::vector<std::pair<uint16_t, bool>> accesses;
    for (const KitBusAccess& a : m.bus_log()) accesses.push_back({a.address, a.write});
    EXPECT_EQ(accesses, (std::vector<std::pair<uint16_t, bool>>{{0xA267, false}, {0xA266, false}}));
}

// The offset is cleared first and then, in the last 128 frames, stored again; each icon reads its
// X, then the offset, then its Y and its figure.
TEST(ProgressIconsRising, the_offset_is_cleared_then_stored_and_each_icon_reads_x_offset_y_figure) {
    for (uint16_t timer : {0x0100, 0x007D}) {
        SCOPED_TRACE(::testing::Message() << "timer 0x" << std::hex << timer);
        KitMachine m(icon_program());
        prepare_drawing(m);
        m.set8("progress_bits", 0x21);  // slots 0 and 5
        m.set16("frame_timer", timer);
        m.log_bus({{0x4985, 0x49CC}, {0xA2D3, 0xA2D3}});
        ASSERT_TRUE(m.call("func_0c_4884"));
        uint8_t offset = timer == 0x007D ? 0xFD : 0x00;
        struct Access {
            uint16_t address;
            bool write;
            uint8_t value;
            bool operator==(const Access& o) const {
                return address == o.address && write == o.write && value == o.value;
            }
        };
        std::vector<Access> expected = {{0xA2D3, true, 0x00}};
        if (offset) expected.push_back({0xA2D3, true, offset});
        for (int s : {0, 5}) {
            int n = kProgressIconEntries[s];
            expected.push_back({(uint16_t)(0x4985 + n), false, progress_icon_x(n)});
            expected.push_back({0xA2D3, false, offset});
            expected.push_back({(uint16_t)(0x499D + n), false, progress_icon_y(n)});
            expected.push_back({(uint16_t)(0x49B5 + n), false, progress_icon_figure(n)});
        }
        std::vector<Access> accesses;
        for (const KitBusAccess& a : m.bus_log()) accesses.push_back({a.address, a.write, a.value});
        ASSERT_EQ(accesses.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++)
            EXPECT_TRUE(accesses[i] == expected[i]) << "access " << i << ": " << m.bus_log()[i];
    }
}

TEST(ProgressIconsRising, the_figure_routine_keeps_its_shift_operand_inside_one_instruction) {
    EXPECT_TRUE(kit_operand_bytes(icon_program(), 0x0C, {{0x497F, 0x497F}}));
}

// The out-of-lives screen, frame by frame: its handler, then the VBlank handler's normal path,
// which counts the timer down.
TEST(ProgressIconsRising, on_the_out_of_lives_screen_the_icons_stand_then_rise_a_pixel_a_frame) {
    KitCart cart = progress_cart();
    cart.stand_ins = {{"func_2d02"}, {"func_387e"}, {"func_076e"}, {"func_208c"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x01);
    put_oam_dma_routine(m);
    m.set8("IE", 0x00);
    m.set8("game_state", 0x07);
    m.set8("pad_pressed", 0x00);
    m.set8("progress_bits", 0x24);  // slots 0 and 3 (Y 0xF0: it wraps while it rises)
    m.set8("sprite_draw_attr", 0x00);
    m.set16("frame_timer", 0x0100);
    for (int frame = 0; frame <= 0x100; frame++) {
        uint16_t timer = (uint16_t)(0x100 - frame);
        SCOPED_TRACE(::testing::Message() << "timer 0x" << std::hex << timer);
        m.set8("oam_fill_offset", 0x00);  // as the frame wait leaves it
        ASSERT_TRUE(m.call("func_2881"));
        // Standing down to 0x0080; from 0x007F one pixel higher each frame, up to 128 pixels at
        // 0; the figures 0xE1, 0xE0, 0xDF, 0xDE in turn, two frames each.
        uint8_t rise = timer >= 0x80 ? 0 : (uint8_t)(0x80 - timer);
        int figure = timer >= 0x80 ? -1 : 0xE1 - (0x7F - timer) / 2 % 4;
        EXPECT_EQ(kit_oam_entries(m, 0, 2), (KitOamEntries{icon(0, (uint8_t)-rise, figure), icon(3, (uint8_t)-rise, figure)}));
        ASSERT_TRUE(m.call("int_vblank"));
        ASSERT_EQ(m.get16("frame_timer"), timer ? timer - 1 : 0);
    }
}

// The tile-window hook -----------------------------------------------------------------------

const uint16_t kRowStarts[5] = {0x99C8, 0x99A8, 0x9988, 0x9968, 0x9948};  // bottom row first

KitProgram& hook_program() {
    static KitProgram prog;
    static bool built = [] {
        KitCart cart = progress_cart();
        cart.stand_ins = {{"func_208c"}, {"func_387e"}, {"func_076e"}, {"func_0afe"}};
        return prog.build(cart);
    }();
    EXPECT_TRUE(built);
    return prog;
}

// After start-up in level play with bank 0x03 mapped, the display off (the map open at any
// time), the map block and its surroundings cleared, the OAM shadow filled and OAM empty, and
// the interrupted code's registers marked.
void prepare_hook(KitMachine& m) {
    m.after_start_up(0x03);
    put_oam_dma_routine(m);
    m.set8("LCDC", 0x00);
    m.set8("IE", 0x00);
    m.set8("game_state", 0x04);  // the normal path would tick the sound here
    m.fill(0x9900, 0x100, 0x00);
    m.fill(0xA100, 160, 0x3C);
    m.each([](OTContext* c) {
        std::memset(c->oam, 0, 160);
        c->a = 0x5A;
        c->f_z = 1, c->f_n = 0, c->f_h = 1, c->f_c = 1;
        c->bc = 0x1234;
        c->de = 0x5678;
        c->hl = 0x9ABC;
    });
    m.set8("vblank_done", 0x00);
    // A transfer waits in the queue.
    m.set8("vram_copy_bank", 0x05);
    m.set16("vram_copy_src", 0x4100);
    m.set16("vram_copy_dst", 0x8800);
    m.set16("vram_copy_len", 0x0040);
    m.set8("vram_copy_busy", 0xFF);
    m.clear_calls();
}

// The map 0x9900-0x99FF with step k of the window in it.
std::vector<uint8_t> map_with_step(int step) {
    std::vector<uint8_t> map(0x100, 0x00);
    for (int row = 0; row < 5; row++)
        for (int c = 0; c < 4; c++) map[kRowStarts[row] - 0x9900 + c] = tile_window_byte(4 * (step - 1) + 4 * row + c);
    return map;
}

TEST(TileWindowHook, a_request_puts_its_step_in_the_map_and_ends_the_interrupt_in_place_of_the_handler) {
    for (int step : {1, 5, 6}) {
        SCOPED_TRACE(::testing::Message() << "step " << step);
        KitMachine m(hook_program());
        prepare_hook(m);
        m.set8("tile_window_step", (uint8_t)step);
        ASSERT_TRUE(m.call("int_vblank"));
        EXPECT_EQ(peek_bytes(m, 0x9900, 0x100), map_with_step(step));
        EXPECT_EQ(m.get8("tile_window_step"), 0x00);
        EXPECT_EQ(m.bank(), 0x0C);
        EXPECT_EQ(m.get8("current_bank"), 0x0C);
        EXPECT_EQ(m.get8("vblank_done"), 0x01);
        EXPECT_EQ(m.t->ime, 1);
        EXPECT_EQ(m.t->oam[0], 0x3C) << "the OAM DMA ran";
        EXPECT_EQ(m.t->oam[159], 0x3C);
        EXPECT_TRUE(m.calls().empty()) << "no sound tick, no animation, no status bar";
        EXPECT_EQ(m.get8("vram_copy_busy"), 0xFF) << "the transfer waits";
        EXPECT_EQ(m.get16("vram_copy_len"), 0x0040);
        EXPECT_EQ(m.t->a, 0x5A);
        EXPECT_EQ(m.t->f_z + 2 * m.t->f_n + 4 * m.t->f_h + 8 * m.t->f_c, 1 + 4 + 8);
        EXPECT_EQ(m.t->bc, 0x1234);
        EXPECT_EQ(m.t->de, 0x5678);
        EXPECT_EQ(m.t->hl, 0x9ABC);
        EXPECT_EQ(m.t->sp, 0xA8FF);

        // The next interrupt takes the normal path: the waiting transfer, with its sound tick.
        m.set8("vblank_done", 0x00);
        m.clear_calls();
        ASSERT_TRUE(m.call("int_vblank"));
        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_208c"});
        EXPECT_EQ(m.get8("vram_copy_busy"), 0x00);
        EXPECT_EQ(m.get16("vram_copy_len"), 0x0000);
        EXPECT_EQ(m.get8("vblank_done"), 0x01);
        EXPECT_EQ(peek_bytes(m, 0x9900, 0x100), map_with_step(step));
    }
}

TEST(TileWindowHook, the_copy_takes_40_cycles_a_tile_36_for_a_rows_last_and_20_more_a_row) {
    KitMachine m(hook_program());
    prepare_hook(m);
    m.set8("tile_window_step", 0x02);
    m.log_bus({{0x4A2A, 0x4A51}, {0x9900, 0x99FF}});
    ASSERT_TRUE(m.call("int_vblank"));
    // Each source byte in turn, read and then written, bottom row first.
    std::vector<std::pair<uint16_t, bool>> expected, accesses;
    for (int k = 0; k < 20; k++) {
        expected.push_back({(uint16_t)(0x4A2A + 4 + k), false});
        expected.push_back({(uint16_t)(kRowStarts[k / 4] + k % 4), true});
    }
    std::vector<uint64_t> write_cycles;
    for (const KitBusAccess& a : m.bus_log()) {
        accesses.push_back({a.address, a.write});
        if (a.write) write_cycles.push_back(a.cycle);
    }
    ASSERT_EQ(accesses, expected);
    for (size_t k = 1; k < write_cycles.size(); k++) {
        EXPECT_EQ(write_cycles[k] - write_cycles[k - 1], k % 4 ? 40u : 36u + 20u) << "tile " << k;
    }
}

// The same-length forms of every open place: a cartridge holding the second or third form runs
// it translated to the same icons, offset and map.
TEST(ProgressIconsForms, a_cartridge_holding_the_other_forms_draws_and_copies_the_same) {
    for (int k : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        KitCart cart = progress_cart();
        cart.stand_ins = {{"func_208c"}, {"func_387e"}, {"func_076e"}, {"func_0afe"}};
        KitProgram prog;
        ASSERT_TRUE(prog.build(cart));
        prog.hold_alternative(k, {"body_0c_47bc.lst", "body_0c_4884.lst", "body_0c_49cd.lst"});
        EXPECT_EQ(prog.image[0x0C * 0x4000 + 0x07BC], 0x97) << "sub a";
        EXPECT_EQ(prog.image[0x0C * 0x4000 + 0x097F], k == 1 ? 0x2F : 0x1F) << "sra a or rr a";
        EXPECT_EQ(prog.image[0x0C * 0x4000 + 0x0A20], 0xAF) << "xor a, inc a";
        {
            KitMachine m(prog);
            prepare_drawing(m);
            for (const char* flag : kFlagBytes) m.set8(flag, 0x80);
            ASSERT_TRUE(m.call("func_0c_47bc"));
            EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{icon(0), icon(1), icon(2), icon(3), icon(4), icon(5)}));
            EXPECT_EQ(m.get8("progress_icon_count"), 6);
            EXPECT_EQ(m.get8("sprite_draw_front"), 0x01);
        }
        {
            KitMachine m(prog);
            prepare_drawing(m);
            m.set8("progress_bits", 0x3F);
            m.set16("frame_timer", 0x007D);
            ASSERT_TRUE(m.call("func_0c_4884"));
            EXPECT_EQ(m.get8("icon_rise_offset"), 0xFD);
            EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{icon(0, 0xFD, 0xE0), icon(1, 0xFD, 0xE0), icon(2, 0xFD, 0xE0),
                                                       icon(3, 0xFD, 0xE0), icon(4, 0xFD, 0xE0), icon(5, 0xFD, 0xE0)}));
        }
        {
            KitMachine m(prog);
            prepare_hook(m);
            m.set8("tile_window_step", 0x05);
            ASSERT_TRUE(m.call("int_vblank"));
            EXPECT_EQ(peek_bytes(m, 0x9900, 0x100), map_with_step(5));
            EXPECT_EQ(m.get8("tile_window_step"), 0x00);
            EXPECT_EQ(m.get8("vblank_done"), 0x01);
        }
    }
}

}  // namespace
