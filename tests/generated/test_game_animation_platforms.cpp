// The shared animation steps of the bank-0x16 objects, the strike test of a held object against
// the object slots, and the ride and sink platforms, run by the object-update harness as the
// object engine runs them. Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/context.h"

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// Accumulators of the carried shifts: left, up, down.
const uint16_t kAccuLeft = 0xA236, kAccuUp = 0xA237, kAccuDown = 0xA238;

// The animation tables as the cartridge holds them; the first byte of 16:7603 is the test's.
const uint8_t kFourStepsFirst = 0x05;
void add_animation_tables(KitCart& cart) {
    cart.data.push_back({0x16, 0x757A, {0xFF, 0x01, 0xFF, 0x01}});
    cart.data.push_back({0x16, 0x75A2, {0xFE, 0x01, 0xFF, 0x02}});
    cart.data.push_back({0x16, 0x75D3, {0xFE, 0x01, 0x01}});
    cart.data.push_back({0x16, 0x7603, {kFourStepsFirst, 0x01, 0x01, 0x01}});
    cart.data.push_back({0x16, 0x7635, {0xFF, 0x01, 0x01, 0xFF}});
    cart.data.push_back({0x16, 0x7669, {0xFF, 0x01, 0x01, 0xFF, 0xFF, 0x01, 0x01, 0xFF}});
}

KitProgram& platform_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        add_object_sprite_tables(cart);
        add_animation_tables(cart);
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

// A byte of bank 0x16 as the cartridge holds it.
uint8_t rom16(uint16_t address) { return platform_program().image[0x16 * 0x4000 + (address - 0x4000)]; }

// The ride platform's level entry (link 0xAB0E names its byte 2) and the player standing on it.
const uint16_t kRideX = 0x0480, kRideY = 0x0060;
void ride_scene(KitMachine& m) {
    put_cur_object(m, CurObject{kRideX, kRideY, 0x4F, 0xAB0E, 2, 0x40});
    m.poke(0xAB0C, {0x04, 0x80, 0x02, 0x00, 0x60, 0x4F});
    m.set16("player_x", 0x0470);
    m.set16("player_y", 0x0040);
    m.set8("player_x_speed", 0x80);
    m.fill(0xA235, 4, 0x00);
}

// ---------------------------------------------------------------------------------------------
// The ride platform

TEST(RidePlatform, waits_as_a_standing_place_and_the_first_carried_update_only_changes_state) {
    KitMachine m(platform_program());
    ObjectUpdateHarness h(m, "func_16_685c", 1);
    h.start();
    ride_scene(m);
    for (int k = 0; k < 3; k++) {  // state 0 runs every frame, carried or not
        m.set8("object_hide", 0x00);
        ASSERT_TRUE(h.frame());
        EXPECT_TRUE(h.ran);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_state"), 0);
    }
    h.carry = 0x08;
    m.set8("object_hide", 0x00);
    ASSERT_TRUE(h.frame());
    EXPECT_EQ(m.get8("object_hide"), 0x20);
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(object_x(m), kRideX);
    EXPECT_EQ(object_y(m), kRideY);
    EXPECT_EQ(m.get16("player_x"), 0x0470);
    EXPECT_EQ(m.get8("object_carry"), 0);  // the slot step clears it after the update
    EXPECT_TRUE(h.sounds.empty());
}

// Carried from state 1: three legs of one pixel per update with an even object_frame_counter,
// up-left 0x30, down-left 0x20, up-left 0x30, the player shifted alike; then 0x40 blink updates
// and back at its list entry as a new object.
TEST(RidePlatform, carries_the_player_over_its_three_legs_then_blinks_and_starts_over) {
    for (bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "carried" : "not carried");
        KitMachine m(platform_program());
        ObjectUpdateHarness h(m, "func_16_685c", 1);
        h.start(0x21);
        ride_scene(m);
        m.set8("object_state", 1);
        h.carry = carried ? 0x08 : 0x00;
        struct Leg {
            int state_after;
            int pixels;
            int dy;
        };
        const Leg legs[] = {{2, 0x30, -1}, {3, 0x20, +1}, {4, 0x30, -1}};
        int x = kRideX, y = kRideY;
        for (const Leg& leg : legs) {
            for (int moved = 0; moved < leg.pixels;) {
                ASSERT_TRUE(h.update());
                bool even = (m.get8("object_frame_counter") & 1) == 0;
                if (even) x -= 1, y += leg.dy, moved++;
                ASSERT_EQ(object_x(m), x) << "update " << h.updates;
                ASSERT_EQ(object_y(m), y) << "update " << h.updates;
            }
            EXPECT_EQ(m.get8("object_state"), leg.state_after);
            EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        }
        EXPECT_EQ(object_x(m), kRideX - 0x80);
        EXPECT_EQ(object_y(m), kRideY - 0x40);
        EXPECT_EQ(m.get16("player_x"), carried ? 0x0470 - 0x80 : 0x0470);
        EXPECT_EQ(m.get16("player_y"), carried ? 0x0040 - 0x40 : 0x0040);
        EXPECT_EQ(m.peek(kAccuLeft), carried ? 0x80 : 0);
        EXPECT_EQ(m.peek(kAccuUp), carried ? 0x60 : 0);
        EXPECT_EQ(m.peek(kAccuDown), carried ? 0x20 : 0);
        EXPECT_EQ(m.get8("object_countdown"), 0x40);
        // The blink: the palette bit turns over on each update with an even counter.
        for (int k = 1; k < 0x40; k++) {
            uint8_t before = m.get8("object_attr", 2);
            ASSERT_TRUE(h.update());
            bool even = (m.get8("object_frame_counter") & 1) == 0;
            ASSERT_EQ(m.get8("object_attr", 2), (uint8_t)(before ^ (even ? 0x10 : 0))) << k;
            ASSERT_EQ(m.get8("object_state"), 4);
        }
        m.set8("object_attr", 0x20, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_attr", 1), 0x20);  // the facing is kept through the re-initialisation
        EXPECT_EQ(object_x(m), kRideX);
        EXPECT_EQ(object_y(m), kRideY);
        EXPECT_EQ(m.get8("object_status"), 1);
        EXPECT_EQ(m.get8("object_state"), 0);
        EXPECT_EQ(m.get8("object_sprite"), object_kind_sprite(0, 0x4F));
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_TRUE(h.sounds.empty());
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Animation steps and toggles

const uint8_t kB = 0xB7, kC = 0xC9;  // the caller's B and C, kept by every step

// Runs one step from bank 0x02, as the kind routines' bank-0x16 callers run it, with B and C set.
::testing::AssertionResult step(KitMachine& m, const char* entry) {
    m.set_registers({{"b", kB}, {"c", kC}, {"de", 0x1234}, {"hl", 0x5678}});
    return m.call(entry);
}

// The animation step 0xFFEA, the sprite and the attribute bytes 0xFFDD and 0xFFDE.
void put_animation(KitMachine& m, uint8_t step_, uint8_t sprite, uint8_t ffdd = 0x10, uint8_t ffde = 0x5A) {
    m.set8("object_counter_a", step_, 2);
    m.set8("object_sprite", sprite);
    m.set8("object_attr", ffdd, 1);
    m.set8("object_attr", ffde, 2);
}

enum Flip { kNoFlip, kTurn, kTumble };
struct CycleFamily {
    const char* entry;
    uint8_t mask;  // 0: no frame test
    int n;
    uint16_t table;
    Flip flip;
    std::vector<int> sprites;  // offsets from the start sprite over n + 1 calls from step 0
};
const int kFirst = kFourStepsFirst;
const CycleFamily kCycles[] = {
    {"func_16_7545", 0x03, 4, 0x757A, kTurn, {1, 0, 1, 0, 1}},
    {"func_16_754c", 0x01, 4, 0x757A, kTurn, {1, 0, 1, 0, 1}},
    {"func_16_757e", 0x03, 4, 0x75A2, kNoFlip, {1, 0, 2, 0, 1}},
    {"func_16_7585", 0x01, 4, 0x75A2, kNoFlip, {1, 0, 2, 0, 1}},
    {"func_16_75a6", 0x07, 3, 0x75D3, kNoFlip, {1, 2, 0, 1}},
    {"func_16_75ad", 0x03, 3, 0x75D3, kNoFlip, {1, 2, 0, 1}},
    {"func_16_75b4", 0x00, 3, 0x75D3, kNoFlip, {1, 2, 0, 1}},
    {"func_16_75b6", 0x01, 3, 0x75D3, kNoFlip, {1, 2, 0, 1}},
    // 16:7603: s+1, s+2, s+3, then s+3 plus entry 0.
    {"func_16_75d8", 0x07, 4, 0x7603, kNoFlip, {1, 2, 3, 3 + kFirst, 4 + kFirst}},
    {"func_16_75df", 0x03, 4, 0x7603, kNoFlip, {1, 2, 3, 3 + kFirst, 4 + kFirst}},
    {"func_16_75e6", 0x01, 4, 0x7603, kNoFlip, {1, 2, 3, 3 + kFirst, 4 + kFirst}},
    {"func_16_7607", 0x03, 4, 0x7635, kTurn, {1, 2, 1, 0, 1}},
    {"func_16_7639", 0x00, 8, 0x7669, kTumble, {1, 2, 1, 0, 1, 2, 1, 0, 1}},
};

// From step 0 over a whole cycle and one step more, with a counter that passes every mask:
// sprite, step, flips, A, D, E, HL, and B and C kept. The turning families set the horizontal flip
// at step 3 and clear it at the wrap (0xFFDD 0x10 -> 0x30 -> 0x10); the tumble sets the vertical
// flip at step 3 and clears it at step 6.
TEST(AnimationSteps, each_cycle_steps_through_its_table_and_turns_its_flips) {
    const uint8_t s = 0x40;
    for (const CycleFamily& f : kCycles) {
        SCOPED_TRACE(f.entry);
        KitMachine m(platform_program());
        m.after_start_up(0x02);
        m.set8("object_frame_counter", 0x10);
        put_animation(m, 0, s);
        for (size_t k = 0; k < f.sprites.size(); k++) {
            ASSERT_TRUE(step(m, f.entry));
            uint8_t now = (uint8_t)((k + 1) % f.n);
            uint8_t ffdd = 0x10;
            if (f.flip == kTurn && now == 3) ffdd = 0x30;
            if (f.flip == kTumble && now >= 3 && now <= 5) ffdd = 0x50;
            EXPECT_EQ(m.get8("object_sprite"), (uint8_t)(s + f.sprites[k])) << "call " << k + 1;
            EXPECT_EQ(m.get8("object_counter_a", 2), now) << "call " << k + 1;
            EXPECT_EQ(m.get8("object_attr", 1), ffdd) << "call " << k + 1;
            EXPECT_EQ(m.get8("object_attr", 2), 0x5A);
            uint8_t a = now;
            if (f.flip == kNoFlip) a = (uint8_t)(s + f.sprites[k]);
            if (f.flip == kTurn && now == 3) a = ffdd;
            if (f.flip == kTumble && (now == 3 || now == 6)) a = ffdd;
            EXPECT_EQ(m.target_a, a) << "call " << k + 1;
            // Z: of the sprite's addition without flips; clear after the flip steps' last test.
            EXPECT_EQ(m.t->f_z, f.flip == kNoFlip && a == 0 ? 1 : 0) << "call " << k + 1;
            EXPECT_EQ(m.t->d, 0);
            EXPECT_EQ(m.t->e, now);
            EXPECT_EQ(m.pair("hl"), f.table + now);
            EXPECT_EQ(m.t->b, kB);
            EXPECT_EQ(m.t->c, kC);
        }
    }
}

// A sprite number that passes through 0 sets Z with the sum (16:757E from 0xFF: 0x00, 0xFF, 0x01).
TEST(AnimationSteps, the_sum_through_0_sets_z) {
    KitMachine m(platform_program());
    m.after_start_up(0x02);
    m.set8("object_frame_counter", 0x10);
    put_animation(m, 0, 0xFF);
    const uint8_t sprites[] = {0x00, 0xFF, 0x01};
    for (uint8_t s : sprites) {
        ASSERT_TRUE(step(m, "func_16_757e"));
        EXPECT_EQ(m.get8("object_sprite"), s);
        EXPECT_EQ(m.t->f_z, s == 0 ? 1 : 0);
    }
}

// 0xFFDD 0x30 at the wrap of 16:7545: bit 5 cleared (0x10), entry 0 added all the same.
TEST(AnimationSteps, the_wrap_clears_only_the_horizontal_flip_and_adds_entry_0) {
    KitMachine m(platform_program());
    m.after_start_up(0x02);
    m.set8("object_frame_counter", 0x24);
    put_animation(m, 3, 0x40, 0x30);
    ASSERT_TRUE(step(m, "func_16_7545"));
    EXPECT_EQ(m.get8("object_counter_a", 2), 0);
    EXPECT_EQ(m.get8("object_attr", 1), 0x10);
    EXPECT_EQ(m.get8("object_sprite"), 0x3F);  // + 0xFF, the table's entry 0
    EXPECT_EQ(m.target_a, 0);
}

// A step above N - 1 is counted on until it passes 0xFF: the end test is an equality, so the
// step from 0xFF to 0x00 neither stores 0 nor turns a flip off; the bytes beyond the table are
// read meanwhile.
TEST(AnimationSteps, a_step_above_the_cycle_counts_through_0xff) {
    for (const CycleFamily& f : kCycles) {
        SCOPED_TRACE(f.entry);
        KitMachine m(platform_program());
        m.after_start_up(0x02);
        m.set8("object_frame_counter", 0x20);
        put_animation(m, 0xFE, 0x40, 0x70);
        ASSERT_TRUE(step(m, f.entry));
        uint8_t beyond = rom16((uint16_t)(f.table + 0xFF));
        EXPECT_EQ(m.get8("object_counter_a", 2), 0xFF);
        EXPECT_EQ(m.get8("object_sprite"), (uint8_t)(0x40 + beyond));
        EXPECT_EQ(m.pair("hl"), f.table + 0xFF);
        ASSERT_TRUE(step(m, f.entry));
        EXPECT_EQ(m.get8("object_counter_a", 2), 0x00);
        EXPECT_EQ(m.get8("object_sprite"), (uint8_t)(0x40 + beyond + rom16(f.table)));
        EXPECT_EQ(m.get8("object_attr", 1), 0x70);  // no flip changed
    }
}

struct Toggle {
    const char* entry;
    uint8_t mask;  // 0: no frame test
    const char* byte;
    int offset;
    uint8_t pattern;
};
const Toggle kToggles[] = {
    {"func_16_7511", 0x07, "object_sprite", 0, 0x01}, {"func_16_7518", 0x00, "object_sprite", 0, 0x01},
    {"func_16_751a", 0x03, "object_sprite", 0, 0x01}, {"func_16_7521", 0x01, "object_sprite", 0, 0x01},
    {"func_16_752d", 0x01, "object_sprite", 0, 0x06}, {"func_16_7539", 0x03, "object_sprite", 0, 0x1B},
    {"func_16_7671", 0x0F, "object_attr", 1, 0x20},   {"func_16_7678", 0x07, "object_attr", 1, 0x20},
    {"func_16_7684", 0x03, "object_attr", 2, 0x10},   {"func_16_768b", 0x01, "object_attr", 2, 0x10},
};

// With the frame test passed (counter 0x30): byte XOR pattern, A the new byte, Z clear, B and C
// kept, nothing else changed; two calls give the byte back.
TEST(AnimationSteps, each_toggle_turns_its_pattern_over) {
    for (const Toggle& g : kToggles) {
        SCOPED_TRACE(g.entry);
        KitMachine m(platform_program());
        m.after_start_up(0x02);
        m.set8("object_frame_counter", 0x30);
        put_animation(m, 2, 0x41, 0x10, 0x5A);
        uint8_t before = m.get8(g.byte, g.offset);
        ASSERT_TRUE(step(m, g.entry));
        EXPECT_EQ(m.get8(g.byte, g.offset), (uint8_t)(before ^ g.pattern));
        EXPECT_EQ(m.target_a, (uint8_t)(before ^ g.pattern));
        EXPECT_EQ(m.t->f_z, 0);
        EXPECT_EQ(m.t->b, kB);
        EXPECT_EQ(m.t->c, kC);
        EXPECT_EQ(m.get8("object_counter_a", 2), 2);
        int changed = (g.offset == 0 ? 1 : 0) + (g.offset == 1 ? 2 : 0) + (g.offset == 2 ? 4 : 0);
        if (!(changed & 1)) { EXPECT_EQ(m.get8("object_sprite"), 0x41); }
        if (!(changed & 2)) { EXPECT_EQ(m.get8("object_attr", 1), 0x10); }
        if (!(changed & 4)) { EXPECT_EQ(m.get8("object_attr", 2), 0x5A); }
        ASSERT_TRUE(step(m, g.entry));
        EXPECT_EQ(m.get8(g.byte, g.offset), before);
    }
}

// A failed frame test (counter AND mask = the mask here) returns A = the masked counter with Z
// clear and changes nothing: no byte, no register but A.
TEST(AnimationSteps, a_failed_frame_test_returns_the_masked_counter_and_changes_nothing) {
    std::vector<std::pair<const char*, uint8_t>> masked;
    for (const Toggle& g : kToggles)
        if (g.mask) masked.push_back({g.entry, g.mask});
    for (const CycleFamily& f : kCycles)
        if (f.mask) masked.push_back({f.entry, f.mask});
    for (const auto& e : masked) {
        SCOPED_TRACE(e.first);
        KitMachine m(platform_program());
        m.after_start_up(0x02);
        m.set8("object_frame_counter", (uint8_t)(0xA0 | e.second));
        put_animation(m, 2, 0x41, 0x10, 0x5A);
        ASSERT_TRUE(step(m, e.first));
        EXPECT_EQ(m.target_a, e.second);
        EXPECT_EQ(m.t->f_z, 0);
        EXPECT_EQ(m.get8("object_counter_a", 2), 2);
        EXPECT_EQ(m.get8("object_sprite"), 0x41);
        EXPECT_EQ(m.get8("object_attr", 1), 0x10);
        EXPECT_EQ(m.get8("object_attr", 2), 0x5A);
        EXPECT_EQ(m.t->b, kB);
        EXPECT_EQ(m.t->c, kC);
        EXPECT_EQ(m.pair("de"), 0x1234);
        EXPECT_EQ(m.pair("hl"), 0x5678);
    }
}

// ---------------------------------------------------------------------------------------------
// The strike test

// A slot as the strike test reads it: class byte, box (top, bottom, left, right), screen position.
struct Target {
    int slot;
    uint8_t cls;
    uint8_t y, x;
    std::vector<uint8_t> box = {0, 0, 0, 0};
    uint8_t status = 2;
};
void put_target(KitMachine& m, const Target& t) {
    uint16_t at = (uint16_t)(0xAD00 + 0x20 * t.slot);
    m.poke((uint16_t)(at + 8), {t.status, t.y, t.x});
    m.poke((uint16_t)(at + 0x12), {t.cls, t.box[0], t.box[1], t.box[2], t.box[3], 0x00});
}
uint8_t carry_of(const KitMachine& m, int slot) { return m.peek((uint16_t)(0xAD17 + 0x20 * slot)); }

// Sixteen slots with every byte 0 but those the rows set; the striker's point in 0xFFD9/0xFFDA.
void strike_scene(KitMachine& m, uint8_t y, uint8_t x) {
    m.after_start_up(0x16);
    m.fill(0xAD00, 0x200, 0x00);
    m.fill(0xAF00, 0x100, 0x00);
    m.set8("object_screen_y", y);
    m.set8("object_screen_x", x);
}

// Classes 0x5F, 0x80, 0xA0 and 0x20 are never struck, 0x01 and 0x40 are; the walk returns HL
// 0xAF12, DE 0x20, A 0xAF with Z set, and two hits leave engine_object_contact 1.
TEST(StrikeTest, only_admitted_classes_are_struck_and_the_walk_ends_past_the_last_slot) {
    KitMachine m(platform_program());
    strike_scene(m, 0x55, 0x60);
    const uint8_t classes[] = {0x5F, 0x80, 0xA0, 0x20, 0x01, 0x40};
    for (int k = 0; k < 6; k++) put_target(m, Target{2 * k + 1, classes[k], 0x50, 0x60});
    ASSERT_TRUE(m.call("func_16_7697"));
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(carry_of(m, 2 * k + 1), k >= 4 ? 0x02 : 0x00) << "class " << (int)classes[k];
    EXPECT_EQ(m.get8("engine_object_contact"), 1);
    EXPECT_EQ(m.pair("hl"), 0xAF12);
    EXPECT_EQ(m.pair("de"), 0x0020);
    EXPECT_EQ(m.target_a, 0xAF);
    EXPECT_EQ(m.t->f_z, 1);
    EXPECT_EQ(m.t->b, 0x50);
    EXPECT_EQ(m.t->c, 0x60);
}

// Zero boxes: rows [Y + 3, Y + 0x0A) and columns [X - 5, X + 5); each edge in and out; a box
// whose rows cross 0xFF wraps (the differences are taken modulo 256).
TEST(StrikeTest, the_box_edges_in_and_out_and_a_box_across_0xff) {
    struct Row {
        const char* what;
        uint8_t y, x;                // the target's screen position
        std::vector<uint8_t> box;    // top, bottom, left, right
        uint8_t py, px;              // the striker's point
        bool struck;
    };
    const Row rows[] = {
        {"one row above the top", 0x50, 0x60, {0, 0, 0, 0}, 0x52, 0x60, false},
        {"the top row", 0x50, 0x60, {0, 0, 0, 0}, 0x53, 0x60, true},
        {"the bottom row", 0x50, 0x60, {0, 0, 0, 0}, 0x59, 0x60, true},
        {"one row below", 0x50, 0x60, {0, 0, 0, 0}, 0x5A, 0x60, false},
        {"one column left", 0x50, 0x60, {0, 0, 0, 0}, 0x55, 0x5A, false},
        {"the left column", 0x50, 0x60, {0, 0, 0, 0}, 0x55, 0x5B, true},
        {"the right column", 0x50, 0x60, {0, 0, 0, 0}, 0x55, 0x64, true},
        {"one column right", 0x50, 0x60, {0, 0, 0, 0}, 0x55, 0x65, false},
        {"box offsets: top -8 bottom 4", 0x50, 0x60, {0xF8, 0x04, 0xFC, 0x08}, 0x4B, 0x5B, true},
        {"box offsets: above the top", 0x50, 0x60, {0xF8, 0x04, 0xFC, 0x08}, 0x4A, 0x60, false},
        {"box offsets: the right column", 0x50, 0x60, {0xF8, 0x04, 0xFC, 0x08}, 0x5D, 0x6C, true},
        {"box offsets: past the right", 0x50, 0x60, {0xF8, 0x04, 0xFC, 0x08}, 0x5D, 0x6D, false},
        {"rows across 0xFF: just above 0x00", 0xF8, 0x60, {0, 0x10, 0, 0}, 0x02, 0x60, true},
        {"rows across 0xFF: the top row 0xFB", 0xF8, 0x60, {0, 0x10, 0, 0}, 0xFB, 0x60, true},
        {"rows across 0xFF: 0xFA", 0xF8, 0x60, {0, 0x10, 0, 0}, 0xFA, 0x60, false},
        {"rows across 0xFF: past the end 0x12", 0xF8, 0x60, {0, 0x10, 0, 0}, 0x12, 0x60, false},
        {"columns across 0xFF", 0x50, 0xFE, {0, 0, 0, 0}, 0x55, 0x02, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(platform_program());
        strike_scene(m, r.py, r.px);
        put_target(m, Target{6, 0x01, r.y, r.x, r.box});
        ASSERT_TRUE(m.call("func_16_7697"));
        EXPECT_EQ(carry_of(m, 6), r.struck ? 0x02 : 0x00);
        EXPECT_EQ(m.get8("engine_object_contact"), r.struck ? 1 : 0);
    }
}

// A miss still leaves the slot's bytes in strike_box and its position in B and C; an empty slot
// and the striker's own slot are examined like any other.
TEST(StrikeTest, a_miss_still_copies_the_slot_and_empty_and_own_slots_are_examined) {
    KitMachine m(platform_program());
    strike_scene(m, 0x30, 0x40);
    put_target(m, Target{9, 0x4D, 0x70, 0x90, {0x11, 0x12, 0x13, 0x14}});
    m.poke(0xAD17 + 0x20 * 9, {0x08});
    ASSERT_TRUE(m.call("func_16_7697"));
    EXPECT_EQ(kit_peek_n(m, 0xAF47, 7), (std::vector<uint8_t>{0x4D, 0x11, 0x12, 0x13, 0x14, 0x70, 0x90}));
    EXPECT_EQ(m.t->b, 0x70);
    EXPECT_EQ(m.t->c, 0x90);
    EXPECT_EQ(carry_of(m, 9), 0x08);
    EXPECT_EQ(m.get8("engine_object_contact"), 0);

    // Slot 0 free (status 0) but with an admitted class; slot 3 the striker's own, as it last
    // stored itself there; both are struck. The existing carry bits stay.
    strike_scene(m, 0x30, 0x40);
    put_target(m, Target{0, 0x01, 0x2A, 0x40, {0, 0, 0, 0}, 0x00});
    put_target(m, Target{3, 0x4D, 0x2A, 0x40});
    m.poke(0xAD17 + 0x20 * 3, {0x08});
    m.poke(0xAF28, {0xAD, 0x68});  // engine_slot_ptr: slot 3 runs
    ASSERT_TRUE(m.call("func_16_7697"));
    EXPECT_EQ(carry_of(m, 0), 0x02);
    EXPECT_EQ(carry_of(m, 3), 0x0A);
    EXPECT_EQ(m.get8("engine_object_contact"), 1);
}

// The entry at the slot test's second instruction takes the class from A, not from the slot:
// reached by a far call, A holds the bank 0x16, an admitted class, so a slot whose own class byte
// 0x5F keeps it from the full test is examined and struck there.
TEST(StrikeTest, the_second_entry_tests_the_class_in_a) {
    for (const char* entry : {"func_16_76a9", "func_16_76aa"}) {
        SCOPED_TRACE(entry);
        const bool second = std::string(entry) == "func_16_76aa";
        KitMachine m(platform_program());
        strike_scene(m, 0x55, 0x60);
        put_target(m, Target{7, 0x5F, 0x50, 0x60});
        m.set_registers({{"hl", 0xAD00 + 0x20 * 7 + 0x12}});
        ASSERT_TRUE(m.call(entry));
        EXPECT_EQ(carry_of(m, 7), second ? 0x02 : 0x00);
        EXPECT_EQ(m.get8("engine_object_contact"), second ? 1 : 0);
        EXPECT_EQ(m.pair("hl"), 0xAD00 + 0x20 * 7 + 0x12);
    }
}

// The mark is what the engine's contact reaction at the struck object's next update turns into a
// defeat: pulse 6, the defeat counted, kind, state, 0xFFDC and class 0, the update stopped.
TEST(StrikeTest, the_struck_object_is_defeated_at_its_next_update) {
    KitMachine m(platform_program());
    strike_scene(m, 0x55, 0x60);
    put_target(m, Target{5, 0x4E, 0x50, 0x60});
    m.poke(0xAD05 + 0x20 * 5, {0x33});  // its kind
    m.poke(0xAD0F + 0x20 * 5, {0x02});  // its state
    m.set8("defeated_count", 0x19);
    ASSERT_TRUE(m.call("func_16_7697"));
    ASSERT_EQ(carry_of(m, 5), 0x02);
    m.poke(0xFFD0, kit_peek_n(m, 0xAD00 + 0x20 * 5, 0x20));  // the slot loop copies it in
    m.set8("object_attr", 0x80);
    m.set8("sfx_request_pulse", 0);
    ASSERT_TRUE(m.call("func_3a8c"));
    EXPECT_EQ(m.get8("object_kind"), 0);
    EXPECT_EQ(m.get8("object_state"), 0);
    EXPECT_EQ(m.get8("object_attr"), 0);
    EXPECT_EQ(m.get8("object_hide"), 0);
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x06);
    EXPECT_EQ(m.get8("defeated_count"), 0x20);
    EXPECT_EQ(m.get8("engine_stop"), 1);
    EXPECT_EQ(m.get8("engine_update_done"), 1);
    EXPECT_EQ(m.bank(), 0x16);
}

// ---------------------------------------------------------------------------------------------
// The sink platforms

struct Sink {
    const char* handler;
    int left;  // the jump's step to the left
};
const Sink kSinks[] = {{"func_16_6ab9", 0x40}, {"func_16_6b4b", 0x30}};

// Set-up, the wait, the sink by 8 without the player, four updates at the sunk place, then the
// jump left and up at once, behind the background, with the shuttle's sprite and class.
TEST(SinkPlatforms, sink_under_the_player_then_jump_to_the_shuttles_place) {
    for (const Sink& s : kSinks) {
        SCOPED_TRACE(s.handler);
        KitMachine m(platform_program());
        ObjectUpdateHarness h(m, s.handler, 1);
        h.start();
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x62, 0xAB0E, 2, 0x40});
        m.set16("player_x", 0x0478);
        m.set16("player_y", 0x0040);
        ASSERT_TRUE(h.update());  // state 0
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_state"), 3);
        EXPECT_EQ(m.get8("object_counter_a"), 0x30);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
        ASSERT_TRUE(h.run_updates(3));  // nobody on it
        EXPECT_EQ(m.get8("object_state"), 3);
        EXPECT_EQ(object_y(m), 0x0060);
        h.carry = 0x08;
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), 0x0068);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(m.get16("player_y"), 0x0040);
        EXPECT_EQ(m.get8("object_sprite"), 0xDD);
        EXPECT_EQ(m.get8("object_state"), 4);
        EXPECT_EQ(m.get8("object_countdown"), 4);
        for (int k = 1; k <= 3; k++) {
            ASSERT_TRUE(h.update());
            EXPECT_EQ(m.get8("object_countdown"), 4 - k);
            EXPECT_EQ(object_y(m), 0x0068);
            EXPECT_EQ(m.get8("object_state"), 4);
        }
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), 0x0480 - s.left);
        EXPECT_EQ(object_y(m), 0x0068 - 0x40);
        EXPECT_EQ(m.get8("object_attr"), 0x80);
        EXPECT_EQ(m.get8("object_sprite"), 0xC1);
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get16("player_x"), 0x0478);
        EXPECT_EQ(m.get16("player_y"), 0x0040);
        EXPECT_TRUE(h.sounds.empty());
    }
}

// From the jump on: runs of 0x30 pixels, down first, 12 steps of 4 (24 of 2 with bit 0 of
// alt_mode_flag), the wave sound 0x0A at each turn from down to up.
TEST(SinkPlatforms, shuttle_runs_of_0x30_with_the_wave_sound_at_each_turn_upwards) {
    for (const Sink& s : kSinks) {
        for (uint8_t alt : {0x00, 0x01}) {
            SCOPED_TRACE(std::string(s.handler) + (alt ? " alternative mode" : ""));
            KitMachine m(platform_program());
            ObjectUpdateHarness h(m, s.handler, 0);
            h.start();
            put_cur_object(m, CurObject{0x0440, 0x0028, 0x62, 0xAB0E, 2, 0xC1});
            m.set8("alt_mode_flag", (uint8_t)(0x02 | alt));
            m.set8("object_state", 1);
            m.set8("object_counter_a", 0x30);
            m.set8("object_counter_a", 0x30, 1);
            int step_ = alt ? 2 : 4, steps = 0x30 / step_;
            std::vector<ObjectUpdateSound> expected;
            int y = 0x0028;
            for (int run = 0; run < 4; run++) {
                int dy = run % 2 == 0 ? step_ : -step_;
                for (int k = 0; k < steps; k++) {
                    ASSERT_TRUE(h.update());
                    y += dy;
                    ASSERT_EQ(object_y(m), y) << "run " << run << " step " << k;
                }
                EXPECT_EQ(m.get8("object_state"), run % 2 == 0 ? 2 : 1);
                EXPECT_EQ(m.get8("object_counter_a"), 0x30);
                if (run % 2 == 0) expected.push_back({h.updates, "sfx_request_wave", 0x0A});
            }
            EXPECT_EQ(h.sounds, expected);
            EXPECT_EQ(object_x(m), 0x0440);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The harness itself

// State 0 runs every frame, other states on the frames of the slot's parity; the counter
// advances when the parity becomes 1; each update's sound requests are logged and cleared, the
// renderer follows each update, and object_carry is cleared after an update, kept over a skip.
TEST(ObjectUpdateHarness, runs_state_0_every_frame_and_other_states_on_the_slots_parity) {
    for (int slot : {0, 5}) {
        SCOPED_TRACE(slot);
        KitMachine m(platform_program());
        ObjectUpdateHarness h(m, "func_16_6b45", slot);  // a routine that requests a sound
        h.render = true;
        h.start(0x10, 0);
        put_cur_object(m, CurObject{});
        m.set16("player_x", 0x0400);
        m.set16("player_y", 0x0100);
        m.clear_calls();
        struct Frame {
            uint8_t state, parity, counter;
            bool ran;
        };
        const bool odd = slot & 1;
        const Frame frames[] = {{0, 1, 0x11, true},  {0, 0, 0x11, true},  {1, 1, 0x12, odd},
                                {1, 0, 0x12, !odd},  {1, 1, 0x13, odd},   {1, 0, 0x13, !odd}};
        int updates = 0;
        for (const Frame& f : frames) {
            m.set8("object_state", f.state);
            m.set8("object_carry", 0x02);
            ASSERT_TRUE(h.frame());
            EXPECT_EQ(h.ran, f.ran);
            EXPECT_EQ(m.get8("engine_frame_parity"), f.parity);
            EXPECT_EQ(m.get8("object_frame_counter"), f.counter);
            EXPECT_EQ(m.get8("object_carry"), f.ran ? 0x00 : 0x02);
            EXPECT_EQ(m.get8("sfx_request_wave"), 0);
            updates += f.ran;
        }
        EXPECT_EQ(h.updates, updates);
        EXPECT_EQ(h.frames, 6);
        EXPECT_EQ(m.call_count("func_03_4000"), updates);
        ASSERT_EQ(h.sounds.size(), (size_t)updates);
        EXPECT_EQ(h.sounds.back(), (ObjectUpdateSound{updates, "sfx_request_wave", 0x0A}));
        EXPECT_EQ(m.peek(0xAF28) << 8 | m.peek(0xAF29), 0xAD08 + 0x20 * slot);  // engine_slot_ptr, high first
        EXPECT_EQ(m.get16("player_box"), 0x0408);
        EXPECT_EQ(m.get16("player_box", 2), 0x0120);
    }
}

// With use_slot the record comes from the slot and goes back to it.
TEST(ObjectUpdateHarness, with_use_slot_the_record_comes_from_its_slot_and_goes_back) {
    KitMachine m(platform_program());
    ObjectUpdateHarness h(m, "func_16_7518", 2);  // the sprite toggle on every call
    h.use_slot = true;
    h.start();
    m.fill(0xAD00, 0x200, 0x00);
    ObjectSlot s;
    s.status = 2, s.sprite = 0x40, s.carry = 0x00;
    std::vector<uint8_t> record = object_record(s);
    record[0x0F] = 0;  // state 0
    m.poke(0xAD40, record);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.peek(0xAD4B), 0x41);
    EXPECT_EQ(m.get8("object_sprite"), 0x41);
    m.poke(0xAD4B, {0x50});
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.peek(0xAD4B), 0x51);
}

// ---------------------------------------------------------------------------------------------
// Write orders

// The step's writes in the order of its steps: the count, at the wrap its 0 and the flip cleared,
// then the sprite, then the flip set at step 3.
TEST(AnimationSteps, the_turning_step_writes_count_wrap_sprite_then_flip) {
    struct Row {
        uint8_t step_, ffdd;
        KitWrites writes;
    };
    const Row rows[] = {
        {3, 0x30, {{0xFFEA, 0x04}, {0xFFEA, 0x00}, {0xFFDD, 0x10}, {0xFFDB, 0x3F}}},
        {2, 0x10, {{0xFFEA, 0x03}, {0xFFDB, 0x41}, {0xFFDD, 0x30}}},
    };
    for (const Row& r : rows) {
        KitMachine m(platform_program());
        m.after_start_up(0x02);
        m.set8("object_frame_counter", 0x10);
        put_animation(m, r.step_, 0x40, r.ffdd);
        m.log_bus({{0xFFD0, 0xFFEF}});
        ASSERT_TRUE(step(m, "func_16_7545"));
        EXPECT_EQ(bus_writes(m), r.writes) << "from step " << (int)r.step_;
    }
}

// The strike test copies the class and the box, then Y and X, into strike_box in this order, and
// marks a struck slot with a read and a write of its byte 0x17 before the flag.
TEST(StrikeTest, strike_box_is_written_in_the_slots_order_and_the_mark_before_the_flag) {
    KitMachine m(platform_program());
    strike_scene(m, 0x55, 0x60);
    put_target(m, Target{4, 0x4D, 0x50, 0x60, {0x01, 0x02, 0x03, 0x04}});
    m.log_bus({{0xAD97, 0xAD97}, {0xAF2E, 0xAF2E}, {0xAF47, 0xAF4D}});
    ASSERT_TRUE(m.call("func_16_7697"));
    const KitWrites expected = {{0xAF47, 0x4D}, {0xAF48, 0x01}, {0xAF49, 0x02}, {0xAF4A, 0x03}, {0xAF4B, 0x04},
                                {0xAF4C, 0x50}, {0xAF4D, 0x60}, {0xAD97, 0x02}, {0xAF2E, 0x01}};
    EXPECT_EQ(bus_writes(m), expected);
    std::vector<KitBusAccess> marks;
    for (const KitBusAccess& a : m.bus_log())
        if (a.address == 0xAD97) marks.push_back(a);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_FALSE(marks[0].write);
    EXPECT_TRUE(marks[1].write);
}

// The sink platforms' set-up writes its five bytes in the order of its steps.
TEST(SinkPlatforms, the_set_up_writes_palette_class_state_and_both_run_lengths) {
    KitMachine m(platform_program());
    ObjectUpdateHarness h(m, "func_16_6ac6", 0);
    h.start();
    put_cur_object(m, CurObject{});
    m.log_bus({{0xFFD0, 0xFFEF}});
    ASSERT_TRUE(h.update());
    const KitWrites expected = {{0xFFDE, 0x10}, {0xFFE2, 0x20}, {0xFFDF, 0x03}, {0xFFE8, 0x30}, {0xFFE9, 0x30}};
    KitWrites writes;
    for (const auto& w : bus_writes(m))
        if (w.first != 0xFFE7) writes.push_back(w);  // the harness's own clear of object_carry
    EXPECT_EQ(writes, expected);
}

// A scripted probe: the trampoline maps bank 0x02, the probe leaves the script's byte in
// engine_flags_af2f, and bank 0x16 is mapped again.
TEST(ObjectUpdateHarness, a_scripted_probe_leaves_its_byte_in_engine_flags_af2f) {
    KitMachine m(platform_program());
    m.after_start_up(0x16);
    set_probe_result(m, "func_3b40", 0x88);
    set_probe_result(m, "func_3c1c", 0x20);
    ASSERT_TRUE(m.call("func_3b40"));
    EXPECT_EQ(m.get8("engine_flags_af2f"), 0x88);
    EXPECT_EQ(m.bank(), 0x16);
    ASSERT_TRUE(m.call("func_3c1c"));
    EXPECT_EQ(m.get8("engine_flags_af2f"), 0x20);
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_02_4358", "func_02_44ea"}));
}

}  // namespace
