// Block effects of bank 0x01: the effect runner 01:5997 (lifecycles of kinds 1-7, the STAT waits
// before its tile stores), the collect step at 01:591F, the new effect entry 01:5960 and the
// block-map write 01:5CF1/01:5CF2. The bump scan 0x2F75 stands in (logged); the effect tables and
// the figure table 01:4000 are the test's own (tagged figures name themselves by their tile).
// Every run is in lockstep, translated against interpreted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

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

// Effect runner ---------------------------------------------------------------------------------

// The tables of the stretch, with values a test can tell apart.
uint8_t piece_dy(int age) { return static_cast<uint8_t>(0x30 + 3 * age); }  // 01:5A4A, 0x28 bytes
uint8_t rise_dy(int half) { return static_cast<uint8_t>(0xF0 - half); }       // 01:5AE0, 25 bytes
const uint8_t kRiseIds[4] = {0x21, 0x22, 0x23, 0x24};                         // 01:5AF9
uint8_t bump_dy(int age) { return static_cast<uint8_t>(0xF8 + age); }         // 01:5BB4, 8 bytes

KitCart runner_cart() {
    KitCart cart = effect_cart();
    std::vector<uint8_t> pieces, rise, bump;
    for (int i = 0; i < 0x28; ++i) pieces.push_back(piece_dy(i));
    for (int i = 0; i < 25; ++i) rise.push_back(rise_dy(i));
    for (int i = 0; i < 8; ++i) bump.push_back(bump_dy(i));
    cart.data.push_back({0x01, 0x5A4A, pieces});
    cart.data.push_back({0x01, 0x5AE0, rise});
    cart.data.push_back({0x01, 0x5AF9, {kRiseIds[0], kRiseIds[1], kRiseIds[2], kRiseIds[3]}});
    cart.data.push_back({0x01, 0x5BB4, bump});
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0x20, 0x6F);
    figures.add_to(cart);
    return cart;
}

// The example block: level (0x0118, 0x0110); its cell is 0xC010, and with the lookup low bytes
// 0x18 and 0x10 the tile address is 0x9821, so the block's tiles are 0x9800, 0x9801, 0x9820, 0x9821.
constexpr uint16_t kCell = 0xC010;
const uint16_t kTiles[4] = {0x9800, 0x9801, 0x9820, 0x9821};
constexpr uint8_t kScrollY = 0x08, kScrollX = 0x04;
constexpr uint8_t kScreenY = 0x18 - kScrollY, kScreenX = 0x10 - kScrollX;
constexpr uint8_t kUntouched = 0x55, kUntouchedTile = 0x11;

void prepare_runner(KitMachine& m) {
    m.after_start_up();
    m.set8("LCDC", 0x00);  // the picture off: the STAT waits pass at once
    m.fill(kEffectList, 0x80, 0x00);
    m.set8("scroll_y", kScrollY);
    m.set8("scroll_x", kScrollX);
    m.set8("sprite_draw_attr", 0x00);
}

void put_entry(KitMachine& m, int n, uint8_t kind, uint8_t age, uint16_t y, uint16_t x) {
    m.poke(static_cast<uint16_t>(kEffectList + 0x10 * n),
           {kind, age, uint8_t(y), uint8_t(y >> 8), uint8_t(x), uint8_t(x >> 8)});
}

// One frame's run as level play makes it: the fill offset at 0, then the far jump 0x2C85.
::testing::AssertionResult run_effects(KitMachine& m) {
    m.set8("oam_fill_offset", 0x00);
    return m.call("func_2c85");
}

std::vector<uint8_t> tiles(KitMachine& m) {
    std::vector<uint8_t> v;
    for (uint16_t a : kTiles) v.push_back(m.t->vram[a - 0x8000]);
    return v;
}

struct Drawn {
    uint8_t y, x, tile;
    bool operator==(const Drawn& o) const { return y == o.y && x == o.x && tile == o.tile; }
};
std::ostream& operator<<(std::ostream& out, const Drawn& d) {
    return out << "(" << int(d.y) << ", " << int(d.x) << ", " << int(d.tile) << ")";
}
std::vector<Drawn> drawn(KitMachine& m) {
    std::vector<Drawn> v;
    for (const KitOamEntry& e : kit_oam_drawn(m)) v.push_back({e.y, e.x, e.tile});
    return v;
}

enum class Figure { Pieces, Bump, Rise };

struct Lifecycle {
    uint8_t kind;
    Figure figure;
    int last;                   // the age at which the entry is freed
    int start_block;            // the block written at age 2 (-1: none)
    std::vector<uint8_t> start_tiles;
    int end_block;              // the block written at the last age (-1: none)
    std::vector<uint8_t> end_tiles;  // empty: none
};

const Lifecycle kLifecycles[] = {
    {1, Figure::Pieces, 0x28, 0x60, {0xFF, 0xFF, 0xFF, 0xFF}, 0x60, {}},
    {2, Figure::Bump, 0x08, 0x18, {0xFF, 0xFF, 0xFF, 0xFF}, 0x00, {0xF4, 0xF5, 0xF6, 0xF7}},
    {3, Figure::Bump, 0x08, 0x18, {0xFF, 0xFF, 0xFF, 0xFF}, 0x07, {0xF8, 0xF9, 0xFA, 0xFB}},
    {4, Figure::Rise, 0x32, -1, {}, -1, {}},
    {5, Figure::Pieces, 0x28, 0x7F, {0x7F, 0x7F, 0x7F, 0x7F}, 0x7F, {}},
    {6, Figure::Bump, 0x08, 0x18, {0xFF, 0xFF, 0xFF, 0xFF}, 0x03, {0xF4, 0xF5, 0xF6, 0xF7}},
};

std::vector<Drawn> expected_figures(const Lifecycle& c, int age) {
    if (age == c.last) return {};
    switch (c.figure) {
        case Figure::Pieces:
            if (age == 2) return {};
            return {{uint8_t(kScreenY + piece_dy(age)), uint8_t(kScreenX - age), 0x65},
                    {uint8_t(kScreenY + piece_dy(age)), uint8_t(kScreenX + age), 0x66}};
        case Figure::Bump:
            if (age == 2) return {};
            return {{uint8_t(kScreenY + bump_dy(age)), kScreenX, 0x42}};
        case Figure::Rise:
            return {{uint8_t(kScreenY + rise_dy(age >> 1)), kScreenX, kRiseIds[(age & 0x0C) >> 2]}};
    }
    return {};
}

TEST(EffectRunner, each_kind_lives_from_age_1_to_its_last_age_frame_by_frame) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart()));
    for (const Lifecycle& c : kLifecycles) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind));
        KitMachine m(prog);
        prepare_runner(m);
        put_entry(m, 1, c.kind, 0x01, 0x0118, 0x0110);  // entry 0 free, so skipped
        for (int age = 2; age <= c.last; ++age) {
            SCOPED_TRACE(::testing::Message() << "age " << age);
            m.poke(kCell, {kUntouched});
            for (uint16_t a : kTiles) m.t->vram[a - 0x8000] = m.i->vram[a - 0x8000] = kUntouchedTile;
            kit_fill_oam(m, 0xEE);
            if (age == c.last) m.log_bus({{0xAA90, 0xAA90}, {kCell, kCell}});
            ASSERT_TRUE(run_effects(m));
            EXPECT_EQ(m.peek(0xAA91), age);
            EXPECT_EQ(m.get8("effect_work", 1), age);
            EXPECT_EQ(m.get16("lookup_y"), 0x0118);
            EXPECT_EQ(m.get16("lookup_x"), 0x0110);
            EXPECT_EQ(m.peek(0xAA90), age == c.last ? 0x00 : c.kind);
            int block = age == 2 ? c.start_block : age == c.last ? c.end_block : -1;
            EXPECT_EQ(m.peek(kCell), block < 0 ? kUntouched : block);
            std::vector<uint8_t> want = age == 2 && !c.start_tiles.empty() ? c.start_tiles
                                        : age == c.last && !c.end_tiles.empty()
                                            ? c.end_tiles
                                            : std::vector<uint8_t>(4, kUntouchedTile);
            EXPECT_EQ(tiles(m), want);
            EXPECT_EQ(drawn(m), expected_figures(c, age));
            if (!expected_figures(c, age).empty()) { EXPECT_EQ(m.get8("sprite_draw_front"), 0x01); }
        }
        // Freed before the block is written again.
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        std::vector<std::pair<uint16_t, uint8_t>> order{{0xAA90, 0x00}};
        if (c.end_block >= 0) order.push_back({kCell, uint8_t(c.end_block)});
        EXPECT_EQ(writes, order);
        // A freed entry is left alone.
        m.log_bus({});
        kit_fill_oam(m, 0xEE);
        ASSERT_TRUE(run_effects(m));
        EXPECT_EQ(m.peek(0xAA91), c.last);
        EXPECT_TRUE(drawn(m).empty());
    }
}

TEST(EffectRunner, runs_entries_in_address_order_and_ages_an_unknown_kind_for_ever) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart()));
    KitMachine m(prog);
    prepare_runner(m);
    put_entry(m, 0, 4, 0x05, 0x0138, 0x0150);  // age 6: figure kRiseIds[1]
    put_entry(m, 3, 2, 0x03, 0x0148, 0x0170);  // age 4: the bump
    put_entry(m, 5, 7, 0xFE, 0x0158, 0x0190);
    put_entry(m, 7, 4, 0x0B, 0x0168, 0x01B0);  // age 0x0C: figure kRiseIds[3]
    m.poke(0xAA90, {0x00, 0x33});              // free entries keep their age
    ASSERT_TRUE(run_effects(m));
    EXPECT_EQ(drawn(m), (std::vector<Drawn>{{uint8_t(0x38 - kScrollY + rise_dy(3)), 0x50 - kScrollX, kRiseIds[1]},
                                            {uint8_t(0x48 - kScrollY + bump_dy(4)), 0x70 - kScrollX, 0x42},
                                            {uint8_t(0x68 - kScrollY + rise_dy(6)), 0xB0 - kScrollX, kRiseIds[3]}}));
    EXPECT_EQ(m.peek(0xAA91), 0x33);
    EXPECT_EQ(m.peek(0xAAD1), 0xFF);
    // The last entry run leaves its copy and position behind.
    EXPECT_EQ(m.get8("effect_work"), 0x04);
    EXPECT_EQ(m.get16("lookup_y"), 0x0168);
    ASSERT_TRUE(run_effects(m));
    EXPECT_EQ(m.peek(0xAAD0), 0x07);
    EXPECT_EQ(m.peek(0xAAD1), 0x00);  // the age wraps; the entry is never freed
    EXPECT_EQ(m.peek(0xAAD2), 0x58);
}

// Through the player's block routine 0x1996: a block 0x01 struck from below in the smallest form
// makes a kind 3 effect on the block (0x2C6F) and, with no hidden item found, counts an item and
// makes a kind 4 effect at the player (0x2C7A); the runner then plays both out.
TEST(EffectRunner, a_struck_block_makes_runs_and_ends_its_effects) {
    KitCart cart = runner_cart();
    cart.stand_ins.push_back({"func_3738"});
    cart.stand_ins.push_back({"func_14d8"});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    prepare_runner(m);
    m.set8("player_power", 0x00);
    m.set8("bump_hidden_hit", 0x00);
    m.set8("looked_up_block", 0x01);
    m.set16("collect_count", 0x0123);
    m.set16("lookup_y", 0x0116);  // the struck block, as the head test leaves it
    m.set16("lookup_x", 0x0109);
    m.set16("player_y", 0x0104);  // its head 0x12 lower: the block below the struck one
    m.set16("player_x", 0x0100);
    ASSERT_TRUE(m.call("func_1996"));
    EXPECT_EQ(m.get16("collect_count"), 0x0124);
    EXPECT_EQ(peek_n(m, 0xAA80, 6), (std::vector<uint8_t>{0x03, 0x01, 0x18, 0x01, 0x10, 0x01}));
    EXPECT_EQ(peek_n(m, 0xAA90, 6), (std::vector<uint8_t>{0x04, 0x01, 0x18, 0x01, 0x10, 0x01}));
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_2f75", "func_2f75"}));
    for (int age = 2; age <= 0x32; ++age) {
        SCOPED_TRACE(::testing::Message() << "age " << age);
        ASSERT_TRUE(run_effects(m));
        std::vector<Drawn> want;
        if (age > 2 && age < 8) want.push_back({uint8_t(kScreenY + bump_dy(age)), kScreenX, 0x42});
        if (age < 0x32) want.push_back({uint8_t(kScreenY + rise_dy(age >> 1)), kScreenX, kRiseIds[(age & 0x0C) >> 2]});
        EXPECT_EQ(drawn(m), want);
        if (age == 2) { EXPECT_EQ(m.peek(kCell), 0x18); }
        if (age == 8) {
            EXPECT_EQ(m.peek(kCell), 0x07);
            EXPECT_EQ(tiles(m), (std::vector<uint8_t>{0xF8, 0xF9, 0xFA, 0xFB}));
            EXPECT_EQ(m.peek(0xAA80), 0x00);
        }
    }
    EXPECT_EQ(m.peek(0xAA90), 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// 01:5C52 and 01:5C7E, which nothing reaches: 0x5C52 clears the byte in front of HL and turns the
// block into block 0x60 with four empty tiles; 0x5C7E puts the tiles 0xF8-0xFB on the block and
// leaves the block map alone.
TEST(EffectRunner, the_unreached_block_writers_put_their_block_and_tiles) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart()));
    struct Case {
        const char* routine;
        uint8_t cell;                // kUntouched: no block-map write
        std::vector<uint8_t> tiles;  // top-left, top-right, bottom-left, bottom-right
        uint8_t before_hl;           // the byte in front of HL afterwards
    };
    const Case cases[] = {
        {"func_01_5c52", 0x60, {0xFF, 0xFF, 0xFF, 0xFF}, 0x00},
        {"func_01_5c7e", kUntouched, {0xF8, 0xF9, 0xFA, 0xFB}, 0xAB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        KitMachine m(prog);
        prepare_runner(m);
        m.set16("lookup_y", 0x0118);
        m.set16("lookup_x", 0x0110);
        m.poke(kCell, {kUntouched});
        m.poke(0xD000, {0xAB});
        for (uint16_t a : kTiles) m.t->vram[a - 0x8000] = m.i->vram[a - 0x8000] = kUntouchedTile;
        m.each([](OTContext* ctx) { ctx->hl = 0xD001; });
        ASSERT_TRUE(m.call(c.routine));
        EXPECT_EQ(m.peek(kCell), c.cell);
        EXPECT_EQ(tiles(m), c.tiles);
        EXPECT_EQ(m.peek(0xD000), c.before_hl);
    }
}

// Machine cycles of one turn of a STAT loop: ld a,(nn) 16, and n 8, jr nz taken 12.
constexpr uint64_t kWaitTurn = 16 + 8 + 12;

TEST(EffectRunner, the_tile_stores_wait_for_mode_0_twice_with_the_picture_on) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart()));
    // Started at several places of a line, and once with the picture off.
    struct Case {
        bool lcd_on;
        uint8_t mode;  // the mode when the run starts
    };
    for (Case c : {Case{false, 0}, Case{true, 2}, Case{true, 3}, Case{true, 0}}) {
        SCOPED_TRACE(::testing::Message() << "lcd " << c.lcd_on << " mode " << int(c.mode));
        KitMachine m(prog);
        prepare_runner(m);
        if (c.lcd_on) {
            m.set8("LCDC", 0x91);
            ASSERT_TRUE(m.run_until([&](const OTContext* ctx) {
                return (ot_read8(const_cast<OTContext*>(ctx), 0xFF41) & 3) == c.mode;
            }));
        }
        put_entry(m, 0, 3, 0x07, 0x0118, 0x0110);  // age 8: block 0x07 and the tiles 0xF8-0xFB
        m.log_bus({{0xFF41, 0xFF41}, {0x9800, 0x9BFF}});
        ASSERT_TRUE(run_effects(m));
        std::vector<KitBusAccess> reads, stores;
        for (const KitBusAccess& a : m.bus_log()) (a.write ? stores : reads).push_back(a);
        ASSERT_EQ(stores.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(stores[i].address, kTiles[i]);
            EXPECT_EQ(stores[i].value, 0xF8 + i);
            if (c.lcd_on) { EXPECT_EQ(stores[i].mode, 0) << stores[i]; }
        }
        // The first loop reads until the mode is 0, the second reads again until it is 0; the
        // stores come after the last read.
        ASSERT_GE(reads.size(), 2u);
        size_t first_zero = 0;
        while (first_zero < reads.size() && (reads[first_zero].value & 3) != 0) ++first_zero;
        ASSERT_LT(first_zero, reads.size());
        size_t second_zero = first_zero + 1;
        while (second_zero < reads.size() && (reads[second_zero].value & 3) != 0) ++second_zero;
        EXPECT_EQ(second_zero, reads.size() - 1) << "no read after the second loop ends";
        for (const KitBusAccess& r : reads) EXPECT_EQ(r.value & 3, r.mode) << r;
        if (!c.lcd_on) { EXPECT_EQ(reads.size(), 2u); }
        if (c.mode == 3) { EXPECT_GT(reads.size(), 2u) << "a run started in mode 3 spins"; }
        for (size_t i = 1; i <= first_zero; ++i)
            EXPECT_EQ((reads[i].cycle - reads[i - 1].cycle), kWaitTurn) << reads[i];
        EXPECT_LT(reads.back().cycle, stores.front().cycle);
    }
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

// 01:5CA5, which nothing reaches: the player must be within B rows (0x12 at power 1, else 0x18)
// and 0x18 columns of the block; the kind handed to 0x5960 is the block's column bits.
TEST(EffectNearTest, makes_an_effect_only_inside_both_thresholds) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(effect_cart()));
    struct Case {
        uint8_t power, player_y, player_x;
        bool made;
    };
    // lookup_y low 0x40: C = 0x30, so player_y low + 0x18 - 0x30 against B; lookup_x low 0x48:
    // column bits 0x40, so player_x low + 0x0C - 0x40 against 0x18.
    const Case cases[] = {
        {0, 0x2F, 0x34, true},  {0, 0x30, 0x34, false}, {2, 0x2F, 0x34, true},  {2, 0x30, 0x34, false},
        {1, 0x29, 0x34, true},  {1, 0x2A, 0x34, false}, {0, 0x2F, 0x4B, true},  {0, 0x2F, 0x4C, false},
        {1, 0x29, 0x4B, true},  {1, 0x29, 0x4C, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "power " << int(c.power) << " y " << int(c.player_y) << " x "
                                          << int(c.player_x));
        KitMachine m(prog);
        prepare(m, 0x00);
        m.set8("player_power", c.power);
        m.set16("lookup_y", 0x0240);
        m.set16("lookup_x", 0x0348);
        m.set16("player_y", c.player_y);
        m.set16("player_x", c.player_x);
        m.set8("saved_ie", 0xEE);
        ASSERT_TRUE(m.call("func_01_5ca5"));
        EXPECT_EQ(m.get8("screen_props"), 0x30);
        bool y_in = c.player_y + 0x18 - 0x30 < (c.power == 1 ? 0x12 : 0x18);
        EXPECT_EQ(m.get8("saved_ie"), y_in ? 0x40 : 0xEE);
        EXPECT_EQ(m.peek(kEffectList), c.made ? 0x40 : 0x00);
        EXPECT_EQ(m.calls().size(), c.made ? 1u : 0u);
    }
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

// The listings ----------------------------------------------------------------------------------

TEST(BlockEffectListings, the_operand_and_data_bytes_of_the_stretch_start_no_instruction) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    EXPECT_TRUE(kit_operand_bytes(prog, 0x01, {{0x5925, 0x5925}, {0x5928, 0x5928}, {0x5948, 0x5948}, {0x5973, 0x5973},
                                               {0x5998, 0x5999}, {0x5C50, 0x5C51}, {0x5C8D, 0x5C8D}}));
    // Cartridge data in front of 0x591F, the effect tables and the bytes behind 0x5CA5's return.
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x01, {{0x57FF, 0x591E}, {0x5A4A, 0x5A71}, {0x5AE0, 0x5AFC},
                                                        {0x5BB4, 0x5BBB}, {0x5CDE, 0x5CF0}}));
}

}  // namespace
