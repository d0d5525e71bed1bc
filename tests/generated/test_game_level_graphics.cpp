// Level graphics, the status bar and its window row, the line meter, the animated background
// tiles and the starts of the rising sprite effect, translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

// The level tables of the home bank, written as the test's own: 32 levels each.
struct LevelTables {
    std::vector<uint8_t> period = std::vector<uint8_t>(32, 0x00);
    std::vector<uint8_t> select = std::vector<uint8_t>(32, 0x00);
    std::vector<uint8_t> source_a = std::vector<uint8_t>(128, 0x00);
    std::vector<uint8_t> source_b = std::vector<uint8_t>(128, 0x00);
};

void set_entry(std::vector<uint8_t>& table, int level, uint8_t bank, uint16_t source) {
    table[4 * level] = bank;
    table[4 * level + 1] = 0xEE;  // a byte the routine skips
    table[4 * level + 2] = (uint8_t)source;
    table[4 * level + 3] = (uint8_t)(source >> 8);
}

// The words of the four bank-0x07 tile sets at 0x0766.
const uint16_t kTileSetWords[4] = {0x4000, 0x4380, 0x4700, 0x4A80};

KitCart graphics_cart(const LevelTables& t) {
    KitCart cart;
    for (uint16_t bank : {0x06, 0x07, 0x1B, 0x09, 0x0A}) cart.data.push_back(tagged_rom(bank, 0x4000));
    cart.data.push_back({0x00, 0x35ED, t.period});
    cart.data.push_back({0x00, 0x360D, t.select});
    cart.data.push_back({0x00, 0x362D, t.source_a});
    cart.data.push_back({0x00, 0x36AD, t.source_b});
    std::vector<uint8_t> words;
    for (uint16_t w : kTileSetWords) {
        words.push_back((uint8_t)w);
        words.push_back((uint8_t)(w >> 8));
    }
    cart.data.push_back({0x00, 0x0766, words});
    return cart;
}

// Checks that video memory [dest, dest + length) holds bank:source onwards.
::testing::AssertionResult holds(const KitMachine& m, uint16_t dest, uint16_t length, uint16_t bank, uint16_t source) {
    for (uint16_t k = 0; k < length; k++) {
        uint8_t want = rom_tag(bank, (uint16_t)(source + k));
        uint8_t got = m.t->vram[(dest + k) - 0x8000];
        if (got != want)
            return ::testing::AssertionFailure() << std::hex << "0x" << (int)(dest + k) << " holds 0x" << (int)got
                                                 << ", not the byte of " << (int)bank << ":" << (int)(source + k);
    }
    return ::testing::AssertionSuccess();
}

TEST(GameLevelGraphics, the_tile_area_is_filled_from_the_five_sources_the_level_chooses) {
    struct Row {
        const char* what;
        int level;
        uint8_t selector, period;
        uint16_t first_source, third_source;  // copy 1 (bank 0x06), copy 3 (bank 0x1B)
        uint8_t bank_a;
        uint16_t source_a;
        uint8_t bank_b;
        uint16_t source_b;
        uint8_t anim_period;
    } rows[] = {
        {"selector 0x21", 0, 0x21, 0x31, 0x4800, 0x7600, 0x09, 0x4123, 0x0A, 0x5000, 0x32},
        {"selector 0x05", 1, 0x05, 0x00, 0x5000, 0x7000, 0x0A, 0x6000, 0x09, 0x4800, 0x01},
        {"level 3, selector 0x10", 3, 0x10, 0x41, 0x4000, 0x7300, 0x09, 0x7000, 0x0A, 0x4200, 0x42},
        {"selector low nibble 2, high nibble 3", 31, 0x32, 0xFF, 0x5000, 0x7900, 0x0A, 0x7C80, 0x09, 0x7A00, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LevelTables t;
        t.select[row.level] = row.selector;
        t.period[row.level] = row.period;
        set_entry(t.source_a, row.level, row.bank_a, row.source_a);
        set_entry(t.source_b, row.level, row.bank_b, row.source_b);
        KitProgram prog;
        ASSERT_TRUE(prog.build(graphics_cart(t)));
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("LCDC", 0x00);  // the caller turns the LCD off first
        m.set8("level_number", (uint8_t)row.level);
        // (The log sends every access the slow way: one row is enough for the order.)
        if (&row == &rows[0]) m.log_bus({{0xA24E, 0xA24E}, {0x2000, 0x3FFF}});
        ASSERT_TRUE(m.call("func_066c", 400000));
        // Each bank is named in current_bank before the register selects it, so a VBlank in
        // between would select it again.
        const uint8_t banks[5] = {0x06, 0x07, 0x1B, row.bank_a, row.bank_b};
        std::vector<std::pair<uint16_t, uint8_t>> want, got;
        for (uint8_t bank : banks) {
            want.push_back({0xA24E, bank});
            want.push_back({0x2100, bank});
        }
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) got.push_back({a.address, a.value});
        if (&row == &rows[0]) { EXPECT_EQ(got, want); }
        EXPECT_EQ(m.get8("level_gfx_select"), row.selector);
        EXPECT_TRUE(holds(m, 0x8000, 0x0800, 0x06, row.first_source));
        EXPECT_TRUE(holds(m, 0x8E80, 0x0380, 0x07, kTileSetWords[row.selector >> 4]));
        EXPECT_TRUE(holds(m, 0x8800, 0x0300, 0x1B, row.third_source));
        EXPECT_TRUE(holds(m, 0x8B00, 0x0380, row.bank_a, row.source_a));
        EXPECT_TRUE(holds(m, 0x9200, 0x0600, row.bank_b, row.source_b));
        EXPECT_EQ(m.get8("bg_anim_period"), row.anim_period);
        // What it leaves: the last bank selected, A the period, HL and DE from the period lookup.
        EXPECT_EQ(m.get8("current_bank"), row.bank_b);
        EXPECT_EQ(m.bank(), row.bank_b);
        EXPECT_EQ(m.t->a, row.anim_period);
        EXPECT_EQ(m.t->hl, 0x35ED + row.level);
        EXPECT_EQ(m.t->de, row.level);
    }
}

// The status bar's cells (0x9C00-0x9C13) after func_076e, the others holding the template.
std::vector<uint8_t> status_row(const KitMachine& m) {
    return std::vector<uint8_t>(m.t->vram + 0x1C00, m.t->vram + 0x1C14);
}

void status_setup(KitMachine& m, uint8_t state) {
    m.after_start_up(0x01);
    m.set8("LCDC", 0x00);
    m.fill(0x9C00, 20, 0x7F);
    m.set8("game_state", state);
}

TEST(GameStatusBar, level_play_shows_the_four_counters_as_digit_tiles) {
    const uint8_t T = 0x7F;  // the template's tile where no digit is written
    struct Row {
        const char* what;
        uint8_t state, lives, collect_lo, collect_hi, defeated, time_lo, time_hi;
        std::vector<uint8_t> row;
    } rows[] = {
        {"lives 5, 123 collected, 40 defeated, time 299", 0x04, 0x05, 0x23, 0x01, 0x40, 0x99, 0x02,
         {T, T, 0x80, 0x85, T, T, T, 0x81, 0x82, 0x83, T, T, T, 0x84, 0x80, T, T, 0x82, 0x89, 0x89}},
        // Only the low nibble of the collected hundreds shows; the time's hundreds byte is not masked.
        {"hundreds 0x11 and a time hundreds byte above 9", 0x04, 0x99, 0x00, 0x11, 0xAB, 0x00, 0x2C,
         {T, T, 0x89, 0x89, T, T, T, 0x81, 0x80, 0x80, T, T, T, 0x8A, 0x8B, T, T, 0xAC, 0x80, 0x80}},
        {"another state", 0x0C, 0x05, 0x23, 0x01, 0x40, 0x99, 0x02, std::vector<uint8_t>(20, T)},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        status_setup(m, row.state);
        m.set8("lives", row.lives);
        m.set8("collect_count", row.collect_lo);
        m.set8("collect_count", row.collect_hi, 1);
        m.set8("defeated_count", row.defeated);
        m.set8("level_time", row.time_lo);
        m.set8("level_time", row.time_hi, 1);
        ASSERT_TRUE(m.call("func_076e"));
        EXPECT_EQ(status_row(m), row.row);
    }
}

TEST(GameStatusBar, the_window_row_is_the_twenty_tile_template) {
    KitCart cart;
    std::vector<uint8_t> tmpl(20);
    for (int k = 0; k < 20; k++) tmpl[k] = (uint8_t)(0xA0 + k);
    cart.data.push_back({0x00, 0x07ED, tmpl});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    status_setup(m, 0x03);
    m.fill(0x9C14, 1, 0x55);
    ASSERT_TRUE(m.call("func_07de"));
    EXPECT_EQ(status_row(m), tmpl);
    EXPECT_EQ(m.peek(0x9C14), 0x55);
    EXPECT_EQ(m.t->hl, 0x0801);
    EXPECT_EQ(m.t->de, 0x9C14);
    EXPECT_EQ(m.t->b, 0x00);
}

TEST(GameLineMeter, the_peak_keeps_the_largest_line_difference_since_the_mark) {
    struct Row {
        const char* what;
        bool lcd_on;     // on: the meter reads LY 0x10; off: LY reads 0
        uint8_t mark, peak_before, peak_after;
    } rows[] = {
        {"0x10 - 0x90 = 0x80 above the peak", true, 0x90, 0x7F, 0x80},
        {"0x80 equal to the peak", true, 0x90, 0x80, 0x80},
        {"0x80 below the peak", true, 0x90, 0xC0, 0xC0},
        {"LCD off: 0 - 0x90 = 0x70", false, 0x90, 0x00, 0x70},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("IE", 0x00);
        m.set8("line_mark", row.mark);
        m.set8("line_peak", row.peak_before);
        if (row.lcd_on) {
            m.set8("LCDC", 0x80);
            // Start the call at the beginning of line 0x10: the read comes a few dozen cycles later.
            ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->io[0x44] == 0x0F; }, 200000));
            ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->io[0x44] == 0x10; }, 200000));
        } else {
            m.set8("LCDC", 0x00);
        }
        ASSERT_TRUE(m.call("func_0807"));
        EXPECT_EQ(m.get8("line_peak"), row.peak_after);
    }
}

void player_at(KitMachine& m, uint16_t y, uint16_t x) {
    m.set16("player_y", y);
    m.set16("player_x", x);
}

TEST(GameRisingEffect, the_starts_put_the_effect_at_the_player_high_byte_first) {
    struct Row {
        const char* what;
        const char* entry;
        uint8_t frame, state_before;
        bool starts;
        uint8_t kind;
    } rows[] = {
        {"every 128th frame", "func_3756", 0x80, 0x00, true, 0x02},
        {"frame 0x81", "func_3756", 0x81, 0x00, false, 0},
        {"an effect running", "func_3756", 0x00, 0x01, false, 0},
        {"kind 1 replaces a running kind 2", "func_3738", 0x81, 0x02, true, 0x01},
        {"kind 1 with no effect", "func_3738", 0x00, 0x00, true, 0x01},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("frame_counter", row.frame);
        const std::vector<uint8_t> before = {row.state_before, 0x07, 0x11, 0x22, 0x33, 0x44};
        m.poke(0xA2B6, before);
        player_at(m, 0x01A4, 0x0C52);
        ASSERT_TRUE(m.call(row.entry));
        std::vector<uint8_t> record;
        for (int k = 0; k < 6; k++) record.push_back(m.get8("rise_effect", k));
        if (row.starts) {
            EXPECT_EQ(record, (std::vector<uint8_t>{row.kind, 0x00, 0x01, 0xA4, 0x0C, 0x52}));
        } else {
            EXPECT_EQ(record, before);
        }
    }
}

// One frame as the game runs it: the frame wait counts bg_anim_count up, then the VBlank handler
// calls the animation (called directly here; the handler's own way to it is tested below).
struct AnimFrame {
    bool copied;
    uint8_t frame;  // bg_anim_frame after the call
};

std::vector<AnimFrame> animate(KitMachine& m, uint8_t period, uint8_t count, int frames, uint8_t* set) {
    std::vector<AnimFrame> out;
    m.set8("bg_anim_period", period);
    m.set8("bg_anim_count", count);
    m.set8("bg_anim_frame", 0);
    *set = (uint8_t)((period - 1) & 0x0F);
    for (int n = 0; n < frames; n++) {
        m.fill(0x9200, 0x40, 0x00);
        m.set8("bg_anim_count", (uint8_t)(m.get8("bg_anim_count") + 1));
        EXPECT_TRUE(m.call("func_387e"));
        uint8_t frame = m.get8("bg_anim_frame");
        bool copied = m.peek(0x9200) != 0x00;
        if (copied) {
            EXPECT_TRUE(holds(m, 0x9200, 0x40, 0x1D, (uint16_t)(0x6680 + 0x100 * *set + 0x40 * frame)));
            EXPECT_EQ(m.get8("bg_anim_count"), 0x00);
        }
        out.push_back({copied, frame});
    }
    return out;
}

KitCart animation_cart() {
    KitCart cart;
    cart.data.push_back(tagged_rom(0x1D, 0x4000));
    return cart;
}

// The VBlank handler runs the animation with the display in its vertical blank; here the LCD is
// off so that every call may write video memory.
void animation_setup(KitMachine& m) {
    m.after_start_up(0x03);
    m.set8("LCDC", 0x00);
}

TEST(GameAnimatedTiles, a_new_frame_of_the_tile_set_every_two_p_frames) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(animation_cart()));
    uint8_t set = 0;
    {
        SCOPED_TRACE("high nibble 0: a copy in every call, frame 1 first");
        KitMachine m(prog);
        animation_setup(m);
        std::vector<AnimFrame> got = animate(m, 0x05, 0, 5, &set);
        EXPECT_EQ(set, 0x04);
        for (int n = 0; n < 5; n++) {
            EXPECT_TRUE(got[n].copied);
            EXPECT_EQ(got[n].frame, (n + 1) & 3);
        }
        EXPECT_EQ(m.bank(), 0x1D);  // left mapped; current_bank unchanged
        EXPECT_EQ(m.get8("current_bank"), 0x03);
    }
    {
        SCOPED_TRACE("0x30: tile set 0x0F every 6 frames");
        KitMachine m(prog);
        animation_setup(m);
        std::vector<AnimFrame> got = animate(m, 0x30, 0, 13, &set);
        EXPECT_EQ(set, 0x0F);
        for (int n = 0; n < 13; n++) {
            bool due = (n + 1) % 6 == 0;  // the count reaches 6 in the sixth frame after a copy
            EXPECT_EQ(got[n].copied, due) << "frame " << n;
            EXPECT_EQ(got[n].frame, (n + 1) / 6);
        }
        EXPECT_EQ(m.bank(), 0x1D);  // written in every call, also without a copy
    }
    {
        SCOPED_TRACE("a count already past the period copies at once");
        KitMachine m(prog);
        animation_setup(m);
        std::vector<AnimFrame> got = animate(m, 0x21, 0x40, 1, &set);
        EXPECT_TRUE(got[0].copied);
        EXPECT_EQ(got[0].frame, 1);
    }
    {
        SCOPED_TRACE("period 0: nothing, not even the bank");
        KitMachine m(prog);
        animation_setup(m);
        m.set8("bg_anim_period", 0x00);
        m.set8("bg_anim_count", 0x50);
        m.fill(0x9200, 0x40, 0x00);
        ASSERT_TRUE(m.call("func_387e"));
        EXPECT_EQ(m.bank(), 0x03);
        EXPECT_EQ(m.get8("bg_anim_count"), 0x50);
        EXPECT_EQ(m.get8("bg_anim_frame"), 0x00);
        EXPECT_EQ(m.peek(0x9200), 0x00);
    }
}

// The real VBlank handler in a running machine: a work-RAM loop that halts for each frame with the
// VBlank interrupt on, as the main loop does. The block writer and the sound tick stand in.

KitCart frames_cart() {
    KitCart cart = animation_cart();
    cart.stand_ins = {{"func_0afe"}, {"func_208c"}};
    return cart;
}

void run_in_frames(KitMachine& m) {
    m.after_start_up(0x03);
    put_oam_dma_routine(m);
    m.poke(0xC800, {0xFB, 0x76, 0x00, 0x18, 0xFC});  // ei; halt; nop; jr (to the halt)
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.set8("LCDC", 0xE3);  // background, objects and the window on
    m.set8("game_state", 0x04);
    m.set8("tile_window_step", 0);
    m.set8("frame_update_mode", 0);
    m.set8("vram_copy_busy", 0);
    m.set8("demo_flags", 0);
    m.set8("lives", 0x37);
    m.each([](OTContext* c) { c->pc = 0xC800; });
}

TEST(GameStatusBar, the_vblank_handler_writes_the_digits_inside_the_vertical_blank_when_no_block_is_queued) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(frames_cart()));
    KitMachine m(prog);
    run_in_frames(m);
    m.set8("bg_anim_period", 0x00);
    ASSERT_TRUE(m.run_frames(1));
    m.log_bus({{0x9C00, 0x9C13}});
    for (int frame = 0; frame < 4; frame++) {
        bool queued = frame == 1 || frame == 2;
        m.set8("block_update_list", queued ? 0x98 : 0x00, 1);
        m.clear_bus_log();
        m.clear_calls();
        ASSERT_TRUE(m.run_frames(1));
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log()) {
            ASSERT_TRUE(a.write) << a;
            EXPECT_EQ(a.mode, 1) << a;  // inside the vertical blank
            EXPECT_GE(a.ly, 144) << a;
            writes.push_back({a.address, a.value});
        }
        if (queued) {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(m.call_count("func_0afe"), 1);
        } else {
            ASSERT_EQ(writes.size(), 10u);
            EXPECT_EQ(writes[0], (std::pair<uint16_t, uint8_t>{0x9C02, 0x83}));
            EXPECT_EQ(writes[1], (std::pair<uint16_t, uint8_t>{0x9C03, 0x87}));
            EXPECT_EQ(writes[9].first, 0x9C13);
            EXPECT_EQ(m.call_count("func_0afe"), 0);
        }
    }
}

TEST(GameAnimatedTiles, the_vblank_handler_copies_in_the_vertical_blank_and_selects_current_bank_again) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(frames_cart()));
    KitMachine m(prog);
    run_in_frames(m);
    m.set8("block_update_list", 0x00, 1);
    m.set8("bg_anim_period", 0x03);  // a new frame of tile set 2 in every vertical blank
    m.set8("bg_anim_frame", 0);
    ASSERT_TRUE(m.run_frames(1));
    m.log_bus({{0x9200, 0x923F}, {0x2000, 0x3FFF}});
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        uint8_t next = (uint8_t)((m.get8("bg_anim_frame") + 1) & 3);
        m.clear_bus_log();
        ASSERT_TRUE(m.run_frames(1));
        std::vector<uint8_t> tiles, banks;
        for (const KitBusAccess& a : m.bus_log()) {
            if (!a.write) continue;  // the stand-in's own code at 0x208C is fetched through the bus
            if (a.address >= 0x9200) {
                EXPECT_EQ(a.mode, 1) << a;
                tiles.push_back(a.value);
            } else {
                banks.push_back(a.value);
            }
        }
        // 0x1D for the copy, then current_bank again on the way out of the handler.
        ASSERT_GE(banks.size(), 2u);
        EXPECT_EQ(banks.front(), 0x1D);
        EXPECT_EQ(banks.back(), 0x03);
        EXPECT_EQ(m.bank(), 0x03);
        EXPECT_EQ(m.get8("bg_anim_frame"), next);
        ASSERT_EQ(tiles.size(), 0x40u);
        for (uint16_t k = 0; k < 0x40; k++) EXPECT_EQ(tiles[k], rom_tag(0x1D, (uint16_t)(0x6880 + 0x40 * next + k)));
    }
}

}  // namespace
