// The droppers (kind 0x4E, the proximity dropper and the ceiling dropper's fall), the bobber and
// the ground riser, run by the object-update harness as the object engine runs them. Translated
// and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        cart.data.push_back({0x16, 0x7488, kSpeedStepBytes});
        cart.data.push_back({0x16, 0x75A2, {0xFE, 0x01, 0xFF, 0x02}});  // the four-step animation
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
            if (falls == 0) EXPECT_EQ(object_y(m) - y, 1) << "every fall starts slow";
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
            if (n == 0 && s.slowing) EXPECT_EQ(step, 3);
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

}  // namespace
