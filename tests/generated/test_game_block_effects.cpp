// Block effects of bank 0x01: the collect step at 01:591F, the new effect entry 01:5960 and the
// block-map write 01:5CF1/01:5CF2. The bump scan 0x2F75 stands in (logged). Every run is in
// lockstep, translated against interpreted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

constexpr uint16_t kEffectList = 0xAA80;

KitCart effect_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_2f75"}};
    return cart;
}

std::vector<uint8_t> peek_n(KitMachine& m, uint16_t address, int n) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; ++i) bytes.push_back(m.peek(static_cast<uint16_t>(address + i)));
    return bytes;
}

// Level play leaves bank 0x01 reached through the far jumps; the kind arrives in B and the carry
// is clear (the home-bank caller of 0x2C7A reaches it after an AND).
void prepare(KitMachine& m, uint8_t kind) {
    m.after_start_up();
    m.fill(kEffectList, 0x80, 0x00);
    m.each([kind](OTContext* c) {
        c->b = kind;
        c->f_c = 0;
    });
}

// Collect counter ------------------------------------------------------------------------------

TEST(CollectStep, counts_one_item_in_bcd_held_at_999) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    struct Case {
        uint16_t before, after;  // low byte the two low digits, high byte the hundreds
    };
    for (Case c : {Case{0x0099, 0x0100}, Case{0x0998, 0x0999}, Case{0x0999, 0x0999}, Case{0x0000, 0x0001},
                   Case{0x0109, 0x0110}}) {
        KitMachine m(prog);
        prepare(m, 4);
        m.set16("collect_count", c.before);
        ASSERT_TRUE(m.call("func_2c7a"));
        EXPECT_EQ(m.get16("collect_count"), c.after) << std::hex << c.before;
    }
}

TEST(CollectStep, puts_the_effect_on_the_block_at_the_players_head) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    struct Case {
        uint8_t power;
        uint16_t lookup_y;  // player_y + 0x12 in the smallest form, + 8 otherwise
        uint8_t entry_y_low;
    };
    for (Case c : {Case{0, 0x0112, 0x18}, Case{1, 0x0108, 0x08}, Case{2, 0x0108, 0x08}}) {
        KitMachine m(prog);
        prepare(m, 4);
        m.set8("player_power", c.power);
        m.set16("player_y", 0x0100);
        m.set16("player_x", 0x00F8);
        ASSERT_TRUE(m.call("func_2c7a"));
        EXPECT_EQ(m.get16("lookup_y"), c.lookup_y) << int(c.power);
        EXPECT_EQ(m.get16("lookup_x"), 0x0108) << int(c.power);
        // Kind 4, age 1, Y the middle of the block row, X the block edge nearest the position.
        EXPECT_EQ(peek_n(m, kEffectList, 6), (std::vector<uint8_t>{0x04, 0x01, c.entry_y_low, 0x01, 0x10, 0x01}))
            << int(c.power);
        EXPECT_EQ(m.get8("effect_work"), 0x04);
        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_2f75"});
    }
}

TEST(CollectStep, with_every_entry_taken_still_counts_but_makes_nothing) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    KitMachine m(prog);
    prepare(m, 4);
    for (int n = 0; n < 8; ++n) m.poke(static_cast<uint16_t>(kEffectList + 0x10 * n), {uint8_t(1 + n % 6), 0x05});
    m.set8("effect_work", 0xEE);
    m.set16("collect_count", 0x0041);
    m.set16("player_y", 0x0230);
    m.set16("player_x", 0x0340);
    const std::vector<uint8_t> before = peek_n(m, kEffectList, 0x80);
    ASSERT_TRUE(m.call("func_2c7a"));
    EXPECT_EQ(m.get16("collect_count"), 0x0042);
    EXPECT_EQ(m.get16("lookup_y"), 0x0242);
    EXPECT_EQ(m.get16("lookup_x"), 0x0350);
    EXPECT_EQ(peek_n(m, kEffectList, 0x80), before);
    EXPECT_EQ(m.get8("effect_work"), 0xEE);
    EXPECT_TRUE(m.calls().empty());
}

// New entries ----------------------------------------------------------------------------------

TEST(NewEffect, takes_the_first_free_entry_at_the_block_of_the_position) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    KitMachine m(prog);
    prepare(m, 6);
    for (int n = 0; n < 4; ++n) m.poke(static_cast<uint16_t>(kEffectList + 0x10 * n), {std::vector<uint8_t>{1, 2, 0, 3}[n], 0x07});
    m.set16("lookup_y", 0x013F);
    m.set16("lookup_x", 0x01F9);
    ASSERT_TRUE(m.call("func_2c6f"));
    EXPECT_EQ(peek_n(m, 0xAAA0, 6), (std::vector<uint8_t>{0x06, 0x01, 0x38, 0x01, 0x00, 0x02}));
    EXPECT_EQ(peek_n(m, 0xAAB0, 2), (std::vector<uint8_t>{0x03, 0x07}));  // the taken ones unchanged
    EXPECT_EQ(m.get8("effect_work"), 0x06);
    // The bump scan gets the position as it came in.
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_2f75"});
    EXPECT_EQ(m.get16("lookup_y"), 0x013F);
    EXPECT_EQ(m.get16("lookup_x"), 0x01F9);
}

TEST(NewEffect, the_entry_bytes_are_written_in_order_kind_work_age_position) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    KitMachine m(prog);
    prepare(m, 2);
    m.set16("lookup_y", 0x0505);
    m.set16("lookup_x", 0x0A0A);
    m.log_bus({{0xA23E, 0xA23E}, {0xAA80, 0xAA8F}});
    ASSERT_TRUE(m.call("func_2c6f"));
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back({a.address, a.value});
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0xAA80, 0x02}, {0xA23E, 0x02}, {0xAA81, 0x01},
                                                                 {0xAA82, 0x08}, {0xAA83, 0x05}, {0xAA84, 0x10},
                                                                 {0xAA85, 0x0A}}));
}

// Block-map write ------------------------------------------------------------------------------

TEST(BlockMapWrite, writes_d_at_the_cell_of_the_position) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    struct Case {
        uint16_t y, x, cell;
    };
    // Row ((Y - 0x10) >> 4) AND 0xFF, column ((X - 8) >> 4) AND 0xFF; 0x0205 borrows from the
    // high byte: row 0x1F.
    for (Case c : {Case{0x0118, 0x0110, 0xC010}, Case{0x0205, 0x0108, 0xCF10}, Case{0x0010, 0x0008, 0xB000},
                   Case{0x001F, 0x0FF7, 0xB0FE}}) {
        KitMachine m(prog);
        m.after_start_up();
        m.set16("lookup_y", c.y);
        m.set16("lookup_x", c.x);
        m.set8("scroll_y", 0);
        m.poke(c.cell, {0x00});
        m.each([](OTContext* ctx) { ctx->d = 0x7F; });
        ASSERT_TRUE(m.call("func_2c10"));
        EXPECT_EQ(m.peek(c.cell), 0x7F) << std::hex << c.y << " " << c.x;
        EXPECT_EQ(m.t->a, 0x7F);
    }
}

}  // namespace
