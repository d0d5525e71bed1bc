// The droppers (kind 0x4E, the proximity dropper with the ceiling dropper's fall, the faller that
// changes kind), the bobber, the ground riser, the flashing vanisher and the drifting floater
// (kind 0x56), run by the object-update harness as the object engine runs them. Translated and
// interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

// The floater's swing tables, synthetic but for the entries 9-11 of the sideways one (1, 0, 0).
const std::vector<uint8_t> kSwingY = {1, 0, 2, 1, 0, 1, 3, 0, 1, 1, 0, 2, 0, 1, 0, 1};
const std::vector<uint8_t> kSwingX = {3, 2, 2, 1, 2, 1, 1, 0, 2, 1, 0, 0, 1, 0, 2, 1};

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        add_object_sprite_tables(cart);
        cart.data.push_back({0x16, 0x7488, kSpeedStepBytes});
        cart.data.push_back({0x16, 0x75A2, {0xFE, 0x01, 0xFF, 0x02}});  // the four-step animation
        cart.data.push_back({0x16, 0x75D3, {0xFE, 0x01, 0x01}});        // the three-step animation
        cart.data.push_back({0x16, 0x5A8D, kSwingY});
        cart.data.push_back({0x16, 0x5A9D, kSwingX});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

// The shared speed curve 16:7488-16:74B3 as the bank's services give it.
const uint8_t kCurve[44] = {0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02,
                            0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03,
                            0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x02,
                            0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};
// The falling curve: index up to its limit 0x15, whose byte then repeats.
uint8_t fall_step(int n) { return kCurve[n < 0x15 ? n : 0x15]; }
// The slowing curve from 16:74A4 and the speeding-up one from 16:7488, 15 steps each.
uint8_t slowing_step(int n) { return kCurve[0x1C + n]; }
uint8_t speeding_step(int n) { return kCurve[n]; }

const uint16_t kX = 0x0480, kY = 0x0060;

// The player's reference point: player_box X = `x`, player_box Y = `y`.
void put_player(KitMachine& m, uint16_t x, uint16_t y = 0x0060) {
    m.set16("player_x", (uint16_t)(x - 8));
    m.set16("player_y", (uint16_t)(y - 0x20));
}

uint8_t ffde(const KitMachine& m) { return m.get8("object_attr", 2); }

// The writes of one call in their order: the set-ups and the ends of a stretch (each field's value,
// then the sound), the timer writes of the toggles and curves left out of the watched bytes. An odd
// object frame keeps the every-second-frame toggles still.
TEST(DropperFamily, set_ups_and_ends_write_their_fields_in_order) {
    const struct {
        const char* entry;
        uint8_t state, countdown, probe;
        KitWrites writes;
    } cases[] = {
        // The faller that changes kind: class 0, 0xFFDE 0x10, state 1, noise 1.
        {"func_16_5376", 0, 0, 0x80, {{0xFFE2, 0x00}, {0xFFDE, 0x10}, {0xFFDF, 0x01}, {0xA478, 0x01}}},
        // The proximity dropper's fall ending on ground: index 0, state 2, wave 0x0A.
        {"func_16_53fb", 1, 0, 0x88, {{0xFFE0, 0x00}, {0xFFDF, 0x02}, {0xA470, 0x0A}}},
        // The riser's set-up: state 1, class 0x4D, 0xFFDC 0x80, wait 0x80.
        {"func_16_5487", 0, 0, 0x80, {{0xFFDF, 0x01}, {0xFFE2, 0x4D}, {0xFFDC, 0x80}, {0xFFEC, 0x80}}},
        // The vanisher's set-up, then the end of its flicker.
        {"func_16_54fb", 0, 0, 0x80, {{0xFFE2, 0x00}, {0xFFDF, 0x01}, {0xFFEC, 0x30}}},
        {"func_16_5512", 1, 1, 0x80,
         {{0xFFEC, 0x00}, {0xFFDF, 0x02}, {0xFFDE, 0x10}, {0xFFE2, 0x48}, {0xFFDB, 0x82}, {0xA470, 0x0D}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        KitMachine m(program());
        put_cur_object(m, CurObject{kX, kY, 0x4F, 0xAB0E, 2, 0x40});
        m.set8("object_state", c.state);
        m.set8("object_countdown", c.countdown);
        m.set8("object_frame_counter", 0x01);
        set_probe_result(m, "func_3b40", c.probe);
        m.clear_bus_log();
        m.log_bus({{0xFFDB, 0xFFE2}, {0xFFEC, 0xFFEC}, {0xA470, 0xA470}, {0xA478, 0xA478}});
        ASSERT_TRUE(m.call(c.entry));
        EXPECT_EQ(bus_writes(m), c.writes);
        m.log_bus({});
    }
}

// The floater's ground reset in a swing update: the sideways count stepped first, then 0xFFE8,
// 0xFFE9, the curve index, state 5 and sprite 0x96 in that order.
TEST(Floater, ground_reset_writes_in_order) {
    KitMachine m(program());
    put_cur_object(m, CurObject{kX, 0x0160, 0x56, 0xAB0E, 2, 0x40});
    m.set8("object_state", 1);
    m.set8("object_counter_a", 5);
    m.set8("object_counter_a", 8, 1);
    set_probe_result(m, "func_3b40", 0x88);
    m.clear_bus_log();
    m.log_bus({{0xFFDB, 0xFFE9}});
    ASSERT_TRUE(m.call("func_16_59a6"));
    EXPECT_EQ(bus_writes(m), (KitWrites{{0xFFE9, 0x09}, {0xFFE8, 0x00}, {0xFFE9, 0x00}, {0xFFE0, 0x00},
                                        {0xFFDF, 0x05}, {0xFFDB, 0x96}}));
    m.log_bus({});
}

// ---------------------------------------------------------------------------------------------
// Kind 0x4E

// The watch: low bytes of X compared, 0x38 away keeps it watching, 0x37 (either side) and a
// player 0x100 away with the same low byte start the shake with wave sound 0x15.
TEST(KindDropper, watches_for_the_player_within_0x37_of_the_low_bytes) {
    const struct {
        int dx;
        bool wakes;
    } cases[] = {{+0x38, false}, {-0x38, false}, {+0x37, true}, {-0x37, true}, {+0x100, true}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_55b2", 1);
        h.start();
        put_cur_object(m, CurObject{kX, kY, 0x4E, 0xAB0E, 2, 0x40});
        put_player(m, (uint16_t)(kX + c.dx), 0x0100);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_state"), c.wakes ? 1 : 0);
        if (c.wakes) {
            EXPECT_EQ(m.get8("object_countdown"), 0x10);
            EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_wave", 0x15}}));
        } else {
            EXPECT_TRUE(h.sounds.empty());
        }
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY);
    }
}

// Fifteen shake steps of 3 from the toggle 0 (right first), ending 3 to the right; the 16th update
// only changes the state; then the fall of twice the curve, past the curve's end, with no probe.
TEST(KindDropper, shakes_fifteen_steps_then_falls_at_twice_the_curve_for_good) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_55b2", 1);
    h.start();
    put_cur_object(m, CurObject{kX, kY, 0x4E, 0xAB0E, 2, 0x40});
    put_player(m, kX);
    set_probe_result(m, "func_3b40", 0x88);  // ground everywhere: it is never asked
    ASSERT_TRUE(h.update());
    ASSERT_EQ(m.get8("object_state"), 1);
    uint16_t x = kX;
    for (int k = 1; k <= 15; k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(h.update());
        x = (uint16_t)(k % 2 == 1 ? x + 3 : x - 3);
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(m.get8("object_counter_a", 1), k % 2);
        EXPECT_EQ(m.get8("object_state"), 1);
    }
    EXPECT_EQ(object_x(m), kX + 3);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 2);
    EXPECT_EQ(object_x(m), kX + 3);
    EXPECT_EQ(object_y(m), kY);
    uint16_t y = kY;
    for (int n = 0; n < 0x20; n++) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(h.update());
        y = (uint16_t)(y + 2 * fall_step(n));
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(m.get8("object_state"), 2);
    }
    EXPECT_EQ(object_x(m), kX + 3);
}

// The whole update through 16:4000: the kind table's word for 0x4E leads to the watch.
TEST(KindDropper, runs_through_the_entry_for_kind_0x4e) {
    KindUpdateCart uc;
    uc.kind_words = {{0, 0x4E, 0x55B2}};
    KitCart cart = kind_update_cart(uc);
    cart.data.push_back({0x16, 0x7488, kSpeedStepBytes});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    ObjectUpdateHarness h(m, "func_16_4000", 1);
    h.through_entry = true;
    h.start();
    m.set8("player_hurt_state", 0);
    m.set8("special_screen_request", 0);
    put_cur_object(m, CurObject{kX, kY, 0x4E, 0xAB0E, 2, 0x40});
    put_player(m, (uint16_t)(kX + 0x10));
    ASSERT_TRUE(h.update());
    EXPECT_TRUE(h.ran);
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_wave", 0x15}}));
}

// ---------------------------------------------------------------------------------------------
// The proximity dropper 16:53DA

// 0x30 away keeps it watching, 0x2F and a player 0x100 away wake it; the watch sets 0xFFDE 0x10
// and object_hide 0x48.
TEST(ProximityDropper, watches_for_the_player_within_0x2f_of_the_low_bytes) {
    const struct {
        int dx;
        bool wakes;
    } cases[] = {{+0x30, false}, {-0x30, false}, {+0x2F, true}, {-0x2F, true}, {-0x100, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_53da", 1);
        h.start();
        put_cur_object(m, CurObject{kX, kY, 0x4F, 0xAB0E, 2, 0x40});
        put_player(m, (uint16_t)(kX + c.dx));
        set_probe_result(m, "func_3b40", 0x80);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(ffde(m), 0x10);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_state"), c.wakes ? 1 : 0);
        if (!c.wakes) {
            EXPECT_EQ(object_y(m), kY);
            EXPECT_EQ(m.get8("object_sprite"), 0x40);
        }
    }
}

// The fall: each update the sprite's bit 0 turns over and Y grows by the curve's step + 1 until the
// ground probe answers; that update does not move, sets the index 0, state 2 and wave 0x0A. Then
// one pixel up per update until the ceiling probe finds a block, back to the watch; the next fall
// starts slow again.
TEST(ProximityDropper, falls_curve_plus_one_to_the_ground_creeps_up_and_falls_slow_again) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_53da", 1);
    h.start();
    put_cur_object(m, CurObject{kX, kY, 0x4F, 0xAB0E, 2, 0x40});
    put_player(m, kX + 0x200);
    set_probe_result(m, "func_3b40", 0x80);
    set_probe_result(m, "func_3b7c", 0x80);
    ASSERT_TRUE(h.update());
    put_player(m, kX);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // Wake and fall for 0x18 updates, each step the curve's at the index it found + 1.
        uint16_t y = object_y(m);
        int falls = 0;
        while (falls < 0x18) {
            uint8_t state = m.get8("object_state");
            uint8_t index = m.get8("object_timer");
            uint8_t sprite = m.get8("object_sprite");
            ASSERT_TRUE(h.update());
            if (state == 0 && m.get8("object_state") == 1 && object_y(m) == y) continue;  // woken only
            if (falls == 0) {
                EXPECT_EQ(object_y(m) - y, 1) << "every fall starts slow";
            }
            EXPECT_EQ(object_y(m), (uint16_t)(y + fall_step(index) + 1));
            EXPECT_EQ(m.get8("object_sprite"), sprite ^ 0x01);
            EXPECT_EQ(m.get8("object_state"), 1);
            EXPECT_TRUE(h.sounds_of(h.updates).empty());
            y = object_y(m);
            falls++;
        }
        set_probe_result(m, "func_3b40", 0x88);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_timer"), 0);
        EXPECT_EQ(h.sounds_of(h.updates), (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_wave", 0x0A}}));
        set_probe_result(m, "func_3b40", 0x80);
        for (int k = 1; k <= 5; k++) {
            ASSERT_TRUE(h.update());
            EXPECT_EQ(object_y(m), (uint16_t)(y - k));
            EXPECT_EQ(m.get8("object_state"), 2);
        }
        set_probe_result(m, "func_3b7c", 0x84);  // a block 18 pixels above
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), (uint16_t)(y - 5));
        EXPECT_EQ(m.get8("object_state"), 0);
        set_probe_result(m, "func_3b7c", 0x80);
    }
}

// Starting its fall on the ground it stops at once: no move, sound 0x0A, state 2.
TEST(ProximityDropper, starting_on_ground_stops_at_once) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_53da", 1);
    h.start();
    put_cur_object(m, CurObject{kX, kY, 0x4F, 0xAB0E, 2, 0x40});
    m.set8("object_state", 1);
    m.set8("object_timer", 0x07);
    put_player(m, kX);
    set_probe_result(m, "func_3b40", 0x88);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_y(m), kY);
    EXPECT_EQ(m.get8("object_state"), 2);
    EXPECT_EQ(m.get8("object_timer"), 0);
    EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_wave", 0x0A}}));
}

// The game's own ground probe over a block map (one block per byte at 0xB000 + 0x100 * (Y >> 4) +
// (X >> 4); 0x60 open, 0x00 solid).
KitProgram& block_map_program() { return block_map_kind_program(); }

// The ground probe answers only while Y AND 0x0C is 0 and the block there is below 0x48: a dropper
// that starts 4 pixels into a solid row falls through the rest of it, and through a row of block
// 0x48, and stops in the first four pixels of the next row of a lower block.
TEST(ProximityDropper, falls_through_rows_until_y_is_in_the_first_four_pixels_of_a_ground_block) {
    for (uint8_t row7 : {0x47, 0x48}) {
        SCOPED_TRACE(row7);
        KitMachine m(block_map_program());
        ObjectUpdateHarness h(m, "func_16_53da", 1);
        h.start();
        m.fill(0xB000, 0xDE00 - 0xB000, 0x60);
        m.fill(0xB500, 0x100, 0x00);  // row 5 (Y 0x50-0x5F): the dropper starts inside it
        m.fill(0xB700, 0x100, row7);  // row 7 (Y 0x70-0x7F)
        m.fill(0xB800, 0x100, 0x00);  // row 8 (Y 0x80-0x8F)
        auto block = [&](int y) -> uint8_t {
            int row = y >> 4;
            return row == 5 || row == 8 ? 0x00 : row == 7 ? row7 : 0x60;
        };
        put_cur_object(m, CurObject{kX, 0x0054, 0x4F, 0xAB0E, 2, 0x40});
        m.set8("object_state", 1);
        put_player(m, kX);
        int y = 0x54, n = 0;
        for (;;) {
            SCOPED_TRACE(y);
            bool ground = (y & 0x0C) == 0 && block(y) < 0x48;
            ASSERT_TRUE(h.update());
            if (ground) break;
            y += fall_step(n++) + 1;
            ASSERT_EQ(object_y(m), y);
            ASSERT_EQ(m.get8("object_state"), 1);
            ASSERT_LT(n, 0x20);
        }
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(y >> 4, row7 < 0x48 ? 7 : 8);
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_wave", 0x0A}}));
    }
}

// The ceiling dropper's state 1 falls by the same step and ends in state 2 of its own handler.
TEST(CeilingDropper, state_1_falls_by_the_proximity_droppers_step) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_6c5f", 1);
    h.start();
    put_cur_object(m, CurObject{kX, kY, 0x66, 0xAB0E, 2, 0x40});
    m.set8("object_state", 1);
    set_probe_result(m, "func_3b40", 0x80);
    uint16_t y = kY;
    for (int n = 0; n < 0x18; n++) {
        ASSERT_TRUE(h.update());
        y = (uint16_t)(y + fall_step(n) + 1);
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(m.get8("object_state"), 1);
    }
    set_probe_result(m, "func_3b40", 0x88);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_y(m), y);
    EXPECT_EQ(m.get8("object_state"), 2);
    EXPECT_EQ(m.get8("object_timer"), 0);
    EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{0x19, "sfx_request_wave", 0x0A}}));
}

// ---------------------------------------------------------------------------------------------
// The faller that changes kind, 16:5376

// Noise 1 at the set-up; the fall along the curve (no extra pixel) to the ground; a rest of 0x80
// updates; 0x40 updates of flicker counted from the update that ends the rest; then kind 0x3E,
// facing the player, 0xFFE8 8, 0xFFDE 0x10, class 0x52, sprite 0x70, countdown 0x30.
TEST(KindChanger, falls_rests_flickers_and_becomes_kind_0x3e_facing_the_player) {
    const struct {
        int dx;
        uint8_t state, facing;
    } cases[] = {{+1, 2, 0x20}, {0, 1, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5376", 1);
        h.start();
        put_cur_object(m, CurObject{kX, kY, 0x3D, 0xAB0E, 2, 0x40});
        m.set8("object_hide", 0x41);
        put_player(m, (uint16_t)(kX + c.dx));
        set_probe_result(m, "func_3b40", 0x80);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0);
        EXPECT_EQ(ffde(m), 0x10);
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_noise", 0x01}}));
        uint16_t y = kY;
        for (int n = 0; n < 0x18; n++) {
            ASSERT_TRUE(h.update());
            y = (uint16_t)(y + fall_step(n));
            EXPECT_EQ(object_y(m), y);
        }
        set_probe_result(m, "func_3b40", 0x88);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x80);
        ASSERT_TRUE(h.run_updates(0x7F));
        EXPECT_EQ(m.get8("object_state"), 2);
        ASSERT_TRUE(h.update());  // the rest ends and the flicker counts this update already
        EXPECT_EQ(m.get8("object_state"), 3);
        EXPECT_EQ(m.get8("object_countdown"), 0x3F);
        ASSERT_TRUE(h.run_updates(0x3E));
        EXPECT_EQ(m.get8("object_kind"), 0x3D);
        EXPECT_EQ(m.get8("object_countdown"), 0x01);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_kind"), 0x3E);
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(m.get8("object_attr", 1), c.facing);
        EXPECT_EQ(m.get8("object_counter_a"), 8);
        EXPECT_EQ(ffde(m), 0x10);
        EXPECT_EQ(m.get8("object_hide"), 0x52);
        EXPECT_EQ(m.get8("object_sprite"), 0x70);
        EXPECT_EQ(m.get8("object_countdown"), 0x30);
        EXPECT_EQ(object_y(m), y);
    }
}

// ---------------------------------------------------------------------------------------------
// The bobber 16:51F9

// Level with the player (equal Y) it starts up, with the player below down; the set-up moves
// nothing.
TEST(Bobber, starts_towards_the_players_vertical_side) {
    const struct {
        int dy;
        uint8_t state;
    } cases[] = {{0, 1}, {-1, 1}, {+1, 2}, {+0x100, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dy);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_51f9", 1);
        h.start();
        put_cur_object(m, CurObject{kX, 0x0160, 0x50, 0xAB0E, 2, 0x40});
        put_player(m, kX, (uint16_t)(0x0160 + c.dy));
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(m.get8("object_hide"), 0x56);
        EXPECT_EQ(ffde(m), 0x10);
        EXPECT_EQ(object_y(m), 0x0160);
    }
}

// A whole cycle: 60 steps, one on every fourth object frame, each stroke 24 pixels; up slowing
// (first step 3), down speeding up (first two steps 0) to the start, down slowing, up speeding
// up back to the start. The sprite's bit 0 turns over on every even frame.
TEST(Bobber, runs_four_strokes_of_24_and_is_back_after_60_steps) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_51f9", 1);
    h.start(0x41);
    put_cur_object(m, CurObject{kX, 0x0160, 0x50, 0xAB0E, 2, 0x40});
    put_player(m, kX, 0x0100);
    ASSERT_TRUE(h.update());
    ASSERT_EQ(m.get8("object_state"), 1);
    const struct {
        uint8_t state;
        int sign;
        bool slowing;
        uint8_t next;
    } strokes[] = {{1, -1, true, 3}, {3, +1, false, 2}, {2, +1, true, 4}, {4, -1, false, 1}};
    uint16_t y = 0x0160;
    for (const auto& s : strokes) {
        SCOPED_TRACE(s.state);
        int total = 0;
        for (int n = 0; n < 15; n++) {
            SCOPED_TRACE(n);
            ASSERT_EQ(m.get8("object_state"), s.state);
            // Updates on frames whose counter AND 3 is not 0 move nothing.
            for (;;) {
                uint8_t sprite = m.get8("object_sprite");
                ASSERT_TRUE(h.update());
                uint8_t counter = m.get8("object_frame_counter");
                EXPECT_EQ(m.get8("object_sprite"), (counter & 1) == 0 ? (sprite ^ 0x01) : sprite);
                if ((counter & 3) == 0) break;
                EXPECT_EQ(object_y(m), y);
            }
            int step = s.slowing ? slowing_step(n) : speeding_step(n);
            total += step;
            y = (uint16_t)(y + s.sign * step);
            EXPECT_EQ(object_y(m), y);
            if (n == 0 && s.slowing) {
                EXPECT_EQ(step, 3);
            }
        }
        EXPECT_EQ(total, 24);
        EXPECT_EQ(m.get8("object_state"), s.next);
        EXPECT_EQ(m.get8("object_timer"), 0);
    }
    EXPECT_EQ(y, 0x0160);
    EXPECT_EQ(object_y(m), 0x0160);
}

// The waits of states 3 and 4 only count object_countdown down when something set it.
TEST(Bobber, waits_in_states_3_and_4_only_while_object_countdown_is_set) {
    for (uint8_t state : {3, 4}) {
        SCOPED_TRACE(state);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_51f9", 1);
        h.start(0x03);
        put_cur_object(m, CurObject{kX, 0x0160, 0x50, 0xAB0E, 2, 0x40});
        m.set8("object_state", state);
        m.set8("object_timer", 2);  // past the curve's two zero steps
        m.set8("object_countdown", 2);
        for (int k = 0; k < 2; k++) {
            ASSERT_TRUE(h.run_updates(4));  // one stepping frame among four
            EXPECT_EQ(m.get8("object_countdown"), 1 - k);
            EXPECT_EQ(object_y(m), 0x0160);
            EXPECT_EQ(m.get8("object_timer"), 2);
        }
        ASSERT_TRUE(h.run_updates(4));
        EXPECT_EQ(object_y(m), (uint16_t)(state == 3 ? 0x0160 + speeding_step(2) : 0x0160 - speeding_step(2)));
        EXPECT_EQ(m.get8("object_timer"), 3);
    }
}

// ---------------------------------------------------------------------------------------------
// The ground riser 16:5487

// Behind the background, waits 0x80, rises 24 slowing (3 first), waits 0x30, sinks one pixel on
// every even frame exactly to its start, waits 0x40, and rises again.
TEST(Riser, waits_rises_24_waits_and_sinks_back_to_its_start) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5487", 1);
    h.start(0x20);
    put_cur_object(m, CurObject{kX, kY, 0x51, 0xAB0E, 2, 0x40});
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(m.get8("object_attr"), 0x80);
    EXPECT_EQ(m.get8("object_countdown"), 0x80);
    int wait = 0x80;
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        for (int k = 0; k < wait; k++) ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), kY);
        EXPECT_EQ(m.get8("object_countdown"), 0);
        EXPECT_EQ(m.get8("object_state"), 1);
        uint16_t y = kY;
        for (int n = 0; n < 15; n++) {
            ASSERT_TRUE(h.update());
            y = (uint16_t)(y - slowing_step(n));
            EXPECT_EQ(object_y(m), y);
            EXPECT_EQ(m.get8("object_counter_a"), kY - y);
        }
        EXPECT_EQ(y, kY - 24);
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x30);
        EXPECT_EQ(m.get8("object_timer"), 0);
        ASSERT_TRUE(h.run_updates(0x30));
        EXPECT_EQ(object_y(m), y);
        int updates = 0;
        while (object_y(m) != kY && updates < 0x40) {
            uint16_t before = object_y(m);
            ASSERT_TRUE(h.update());
            updates++;
            uint8_t counter = m.get8("object_frame_counter");
            EXPECT_EQ(object_y(m), (counter & 1) == 0 ? before + 1 : before);
        }
        EXPECT_EQ(object_y(m), kY);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_countdown"), 0x40);
        wait = 0x40;
    }
}

// ---------------------------------------------------------------------------------------------
// The flashing vanisher 16:54FB

// Set-up, then 0x30 updates of flicker (sprite bit 0 and 0xFFDE bit 4 turning over on even
// frames); the last sets state 2, 0xFFDE 0x10 whatever the toggles left, class 0x48, sprite 0x82
// and wave sound 0x0D.
TEST(Vanisher, flickers_0x30_updates_then_shows_sprite_0x82_with_a_sound) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_54fb", 1);
    h.start(0x20);
    put_cur_object(m, CurObject{kX, kY, 0x52, 0xAB0E, 2, 0x40});
    m.set8("object_hide", 0x41);
    m.set8("object_attr", 0x07, 2);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0);
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_countdown"), 0x30);
    for (int k = 1; k <= 0x30; k++) {
        SCOPED_TRACE(k);
        uint8_t sprite = m.get8("object_sprite"), attr = ffde(m);
        ASSERT_TRUE(h.update());
        bool even = (m.get8("object_frame_counter") & 1) == 0;
        if (k < 0x30) {
            EXPECT_EQ(m.get8("object_sprite"), even ? (sprite ^ 0x01) : sprite);
            EXPECT_EQ(ffde(m), even ? (attr ^ 0x10) : attr);
            EXPECT_EQ(m.get8("object_state"), 1);
            EXPECT_TRUE(h.sounds.empty());
        }
    }
    EXPECT_EQ(m.get8("object_state"), 2);
    EXPECT_EQ(ffde(m), 0x10);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    EXPECT_EQ(m.get8("object_sprite"), 0x82);
    EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{0x31, "sfx_request_wave", 0x0D}}));
}

// State 2 from sprite 0x82: with cycle step 0 the sprite goes 0x83, 0x84 and the object leaves its
// slot in the update of 0x84 as a defeated one (occupancy - 1, the defeat counted, cur_object
// cleared, engine_stop 2, engine_flags_af26 back to 0); with step 1 or 2 it never reaches 0x84.
TEST(Vanisher, is_released_as_defeated_only_when_the_cycle_reaches_0x84) {
    const struct {
        uint8_t step;
        std::vector<uint8_t> sprites;  // after each cycle step
    } cases[] = {{0, {0x83, 0x84}}, {1, {0x83, 0x81, 0x82, 0x83, 0x81, 0x82}}, {2, {0x80, 0x81, 0x82, 0x80, 0x81, 0x82}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_54fb", 1);
        h.start(0x20);
        put_cur_object(m, CurObject{kX, kY, 0x52, 0xAB0E, 2, 0x82});
        m.set8("object_state", 2);
        m.set8("object_hide", 0x48);
        m.set8("object_counter_a", c.step, 2);
        m.poke(0xAF41, {0x05});
        m.set8("defeated_count", 0x19);
        std::vector<uint8_t> seen;
        bool released = false;
        for (int k = 0; k < 8 * 6 && !released; k++) {
            uint8_t before = m.get8("object_sprite");
            ASSERT_TRUE(h.update());
            if (m.get8("object_kind") == 0) {
                released = true;
                seen.push_back(0x84);
                break;
            }
            if (m.get8("object_sprite") != before) seen.push_back(m.get8("object_sprite"));
        }
        EXPECT_EQ(seen, c.sprites);
        EXPECT_EQ(released, c.step == 0);
        if (released) {
            EXPECT_EQ(m.peek(0xAF41), 0x04);
            EXPECT_EQ(m.get8("defeated_count"), 0x20);
            EXPECT_EQ(kit_peek_n(m, 0xFFD0, 0x20), std::vector<uint8_t>(0x20, 0x00));
            EXPECT_EQ(m.get8("engine_stop"), 2);
            EXPECT_EQ(m.get8("engine_flags_af26"), 0);
        } else {
            EXPECT_EQ(m.peek(0xAF41), 0x05);
            EXPECT_EQ(m.get8("defeated_count"), 0x19);
            EXPECT_EQ(m.get8("object_state"), 2);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The drifting floater 16:59A6 (kind 0x56)

// The first update sets object_hide and the state only; then 64 up in 32 updates, 9 back down in
// 3 (sprite 0x97), 8 more settling along the short curve over 8 updates, then the turn to the
// player: state 2 and 0xFFDD 0x20 with the player to the right, else (level too) 1 and 0.
TEST(Floater, climbs_64_drops_back_9_settles_8_and_turns_to_the_player) {
    const uint8_t settle[8] = {2, 1, 2, 1, 1, 1, 0, 0};
    const struct {
        int dx;
        uint8_t state, facing;
    } cases[] = {{+1, 2, 0x20}, {0, 1, 0x00}, {-0x10, 1, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_59a6", 1);
        h.start();
        put_cur_object(m, CurObject{kX, 0x0160, 0x56, 0xAB0E, 2, 0x40});
        put_player(m, (uint16_t)(kX + c.dx));
        set_probe_result(m, "func_3b40", 0x88);  // never asked before the swing
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(m.get8("object_state"), 5);
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), 0x0160);
        EXPECT_EQ(m.get8("object_sprite"), 0x40);
        for (int k = 1; k <= 32; k++) {
            ASSERT_TRUE(h.update());
            EXPECT_EQ(object_y(m), 0x0160 - 2 * k);
            EXPECT_EQ(m.get8("object_state"), k < 32 ? 5 : 6);
        }
        EXPECT_EQ(m.get8("object_counter_a"), 9);
        for (int k = 1; k <= 3; k++) {
            ASSERT_TRUE(h.update());
            EXPECT_EQ(object_y(m), 0x0160 - 64 + 3 * k);
        }
        EXPECT_EQ(m.get8("object_state"), 7);
        EXPECT_EQ(m.get8("object_sprite"), 0x97);
        uint16_t y = 0x0160 - 64 + 9;
        for (int k = 0; k < 8; k++) {
            ASSERT_TRUE(h.update());
            y = (uint16_t)(y + settle[k]);
            EXPECT_EQ(object_y(m), y);
            if (k < 7) {
                EXPECT_EQ(m.get8("object_state"), 7);
            }
        }
        EXPECT_EQ(y, 0x0160 - 64 + 9 + 8);
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(m.get8("object_attr", 1), c.facing);
        EXPECT_EQ(m.get8("object_timer"), 0);
        EXPECT_EQ(object_x(m), kX);
    }
}

// The swing: phases 1, 3, 2, 4 of 16 updates each; the sideways table read up in 1 and 2 and down
// in 3 and 4 (entry 15 twice at the turn from 1 to 3, entry 0 twice from 3 to 2), the downward
// table read up in each phase.
TEST(Floater, swings_in_phases_1_3_2_4_of_16_updates) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_59a6", 1);
    h.start();
    put_cur_object(m, CurObject{kX, 0x0160, 0x56, 0xAB0E, 2, 0x40});
    m.set8("object_state", 1);
    set_probe_result(m, "func_3b40", 0x80);
    const struct {
        uint8_t state;
        int sign;
        bool up;
        uint8_t next, next_index;
    } phases[] = {{1, -1, true, 3, 15}, {3, +1, false, 2, 0}, {2, +1, true, 4, 15}, {4, -1, false, 1, 0}};
    uint16_t x = kX, y = 0x0160;
    for (int round = 0; round < 2; round++) {
        for (const auto& p : phases) {
            SCOPED_TRACE(p.state);
            for (int k = 0; k < 16; k++) {
                SCOPED_TRACE(k);
                ASSERT_EQ(m.get8("object_state"), p.state);
                ASSERT_EQ(m.get8("object_counter_a"), k);
                int index = p.up ? k : 15 - k;
                ASSERT_EQ(m.get8("object_counter_a", 1), index);
                ASSERT_TRUE(h.update());
                x = (uint16_t)(x + p.sign * kSwingX[index]);
                y = (uint16_t)(y + kSwingY[k]);
                EXPECT_EQ(object_x(m), x);
                EXPECT_EQ(object_y(m), y);
            }
            EXPECT_EQ(m.get8("object_state"), p.next);
            EXPECT_EQ(m.get8("object_counter_a"), 0);
            EXPECT_EQ(m.get8("object_counter_a", 1), p.next_index);
        }
    }
    EXPECT_EQ(object_x(m), kX);
}

// Ground under a swinging update: that update's sideways step is made, not the step down; the
// counts, the curve index and the state go back to the climb, with sprite 0x96; then it climbs
// 64 pixels again.
TEST(Floater, ground_in_a_swing_update_starts_the_climb_again) {
    for (uint8_t state : {1, 2, 3, 4}) {
        SCOPED_TRACE(state);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_59a6", 1);
        h.start();
        put_cur_object(m, CurObject{kX, 0x0160, 0x56, 0xAB0E, 2, 0x40});
        m.set8("object_state", state);
        m.set8("object_counter_a", 5);
        m.set8("object_counter_a", 8, 1);
        m.set8("object_timer", 3);
        set_probe_result(m, "func_3b40", 0x88);
        ASSERT_TRUE(h.update());
        int sign = (state == 1 || state == 4) ? -1 : +1;
        EXPECT_EQ(object_x(m), (uint16_t)(kX + sign * kSwingX[8]));
        EXPECT_EQ(object_y(m), 0x0160);
        EXPECT_EQ(m.get8("object_state"), 5);
        EXPECT_EQ(m.get8("object_sprite"), 0x96);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        EXPECT_EQ(m.get8("object_timer"), 0);
        ASSERT_TRUE(h.run_updates(32));
        EXPECT_EQ(object_y(m), 0x0160 - 64);
        EXPECT_EQ(m.get8("object_state"), 6);
    }
}

}  // namespace
