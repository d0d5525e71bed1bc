// Objects that flip over and fall off the screen, the timed objects, and the chain of the resting
// object the player carries, throws and sends sliding into other objects, run by the object-update
// harness as the object engine runs them. Translated and interpreted in lockstep on the synthetic
// cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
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
        KindUpdateCart options;
        options.object_tables = true;  // sprite and box tables, the speed curve 16:7488
        EXPECT_TRUE(prog.build(kind_update_cart(options)));
        built = true;
    }
    return prog;
}

// The speed curve 16:7488: the fall steps from its start, the short rise from 16:74AB.
uint8_t fall_step(int index) { return kSpeedStepBytes[index]; }
uint8_t rise_step(int index) { return kSpeedStepBytes[0x74AB - 0x7488 + index]; }

const uint16_t kEntry = 0xAB0E;  // byte 2 of the object's level-list entry

// A level-list entry at kEntry - 2: X, spawn state 2 (spawned), Y.
void put_list_entry(KitMachine& m, uint16_t x, uint16_t y) {
    m.poke((uint16_t)(kEntry - 2), {(uint8_t)(x >> 8), (uint8_t)x, 0x02, (uint8_t)(y >> 8), (uint8_t)y});
}

// ---------------------------------------------------------------------------------------------
// Objects that flip over and fall

struct FlipEntry {
    const char* routine;
    bool doubled_fall;   // 16:41B1 falls at double speed and is released for good
    bool counts;         // 16:517A counts the defeat and takes the second palette at its start
};
const FlipEntry kFlipEntries[] = {
    {"func_16_41b1", true, false},
    {"func_16_517a", false, true},
    {"func_16_6a68", false, false},
};

// The whole sequence per entry: the start hop, eight doubled rise steps, the fall (doubled only
// for 16:41B1) that goes on at screen Y 0x9F and ends at 0xA0.
TEST(FlipAndFall, hops_rises_and_falls_off_the_bottom_of_the_screen) {
    for (const FlipEntry& e : kFlipEntries) {
        SCOPED_TRACE(e.routine);
        KitMachine m(program());
        ObjectUpdateHarness h(m, e.routine, 1);
        h.start();
        put_cur_object(m, CurObject{0x0480, 0x0100, 0x21, kEntry, 2, 0x40});
        put_list_entry(m, 0x0470, 0x00F0);
        m.set8("object_attr", 0x20, 1);
        m.set8("object_hide", 0x44);
        m.set8("object_timer", 0x05);
        m.set8("defeated_count", 0x09);
        m.set8("screen_lock", 0x01);
        m.set8("object_screen_y", 0x50);
        m.set8("engine_counters_af40", 0x03, 1);

        // The start, its writes watched: 16:517A takes the palette and counts the defeat before
        // the hop; the others write neither.
        m.log_bus({{0xA28D, 0xA28D}, {0xFFD3, 0xFFD4}, {0xFFDE, 0xFFDF}});
        ASSERT_TRUE(h.update());
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        m.log_bus({});
        ASSERT_GE(writes.size(), 2u);
        if (e.counts) {
            EXPECT_EQ(writes[0], (std::pair<uint16_t, uint8_t>{0xFFDE, 0x10}));
            EXPECT_EQ(writes[1], (std::pair<uint16_t, uint8_t>{0xA28D, 0x10}));
        }
        EXPECT_EQ(writes.back(), (std::pair<uint16_t, uint8_t>{0xFFDF, 0x01}));
        for (size_t k = e.counts ? 2 : 0; k + 1 < writes.size(); k++) {
            EXPECT_TRUE(writes[k].first == 0xFFD3 || writes[k].first == 0xFFD4) << k;
        }
        EXPECT_EQ(object_y(m), 0x0100 - 0x14);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(m.get8("object_attr", 1), 0x60);  // vertical mirror toggled
        EXPECT_EQ(m.get8("object_hide"), 0x00);
        EXPECT_EQ(m.get8("object_timer"), 0x00);
        EXPECT_EQ(m.get8("object_state"), 0x01);
        EXPECT_EQ(m.get8("object_attr", 2), e.counts ? 0x10 : 0x00);
        EXPECT_EQ(m.get8("defeated_count"), e.counts ? 0x10 : 0x09);

        uint16_t y = 0x0100 - 0x14;
        for (int step = 0; step < 8; step++) {
            ASSERT_EQ(m.get8("object_state"), 0x01) << step;
            ASSERT_TRUE(h.update());
            y = (uint16_t)(y - 2 * rise_step(step));
            EXPECT_EQ(object_y(m), y) << step;
        }
        EXPECT_EQ(m.get8("object_state"), 0x02);
        EXPECT_EQ(m.get8("object_timer"), 0x00);

        for (int step = 0; step < 4; step++) {
            if (step == 3) m.set8("object_screen_y", 0x9F);  // one pixel above the edge: on
            ASSERT_TRUE(h.update());
            y = (uint16_t)(y + (e.doubled_fall ? 2 : 1) * fall_step(step));
            EXPECT_EQ(object_y(m), y) << step;
            EXPECT_EQ(m.get8("object_state"), 0x02) << step;
        }
        m.set8("object_screen_y", 0xA0);
        ASSERT_TRUE(h.update());
        if (e.doubled_fall) {
            // Released for good: the record is cleared, the list entry stays spawned, no defeat.
            for (int k = 0; k < 0x20; k++) EXPECT_EQ(m.peek((uint16_t)(0xFFD0 + k)), 0x00) << k;
            EXPECT_EQ(m.peek(kEntry), 0x02);
            EXPECT_EQ(m.get8("engine_counters_af40", 1), 0x02);
            EXPECT_EQ(m.get8("engine_flags_af26"), 0x00);
            EXPECT_EQ(m.get8("screen_lock"), 0x00);
        } else {
            // Dormant at its spawn point as the kind one lower, the list entry unchanged.
            EXPECT_EQ(m.get8("object_kind"), 0x20);
            EXPECT_EQ(object_x(m), 0x0470);
            EXPECT_EQ(object_y(m), 0x00F0);
            EXPECT_EQ(m.get8("object_status"), 0x01);
            EXPECT_EQ(m.get8("object_state"), 0x00);
            EXPECT_EQ(m.get8("engine_stop"), 0x01);
            EXPECT_EQ(m.peek(kEntry), 0x02);
            EXPECT_EQ(m.get8("screen_lock"), 0x01);
        }
        EXPECT_EQ(m.get8("defeated_count"), e.counts ? 0x10 : 0x09);  // counted once at most
    }
}

// 16:41B1 releases its object, then lowers the screen lock as a whole byte while it is not 0.
TEST(FlipAndFall, the_release_lowers_the_screen_lock_down_to_zero) {
    const uint8_t cases[][2] = {{0x01, 0x00}, {0x00, 0x00}, {0xF0, 0xEF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_41b1", 0);
        h.start();
        put_cur_object(m, CurObject{0x0480, 0x0100, 0x21, kEntry, 2, 0x40});
        m.set8("object_state", 0x02);
        m.set8("object_screen_y", 0xC0);
        m.set8("screen_lock", c[0]);
        m.log_bus({{0xA2E0, 0xA2E0}, {0xAF26, 0xAF26}, {0xAF3E, 0xAF3E}, {0xFFD8, 0xFFD8}});
        ASSERT_TRUE(h.update());
        // Mode 2, the release (its last steps clear the mode and stop the slot), then the lock.
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        m.log_bus({});
        std::vector<std::pair<uint16_t, uint8_t>> expected = {{0xAF26, 0x02}};
        for (const auto& w : writes) {
            if (w.first == 0xFFD8 || w.first == 0xAF3E || (w.first == 0xAF26 && w.second == 0x00)) {
                expected.push_back(w);  // the release's own writes, in its order
            }
        }
        ASSERT_GE(expected.size(), 3u);  // the record's status and engine_stop among them
        if (c[0] != 0) expected.push_back({0xA2E0, c[1]});
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(m.get8("object_status"), 0x00);
        EXPECT_EQ(m.get8("engine_stop"), 0x02);
        EXPECT_EQ(m.get8("screen_lock"), c[1]);
    }
}

// 16:41B1 starts over from any state above 2; 16:6A68 counts nothing when it starts.
TEST(FlipAndFall, any_state_above_two_starts_the_hop_again) {
    for (uint8_t state : {0x00, 0x03, 0x07, 0xFF}) {
        SCOPED_TRACE(state);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_41b1", 0);
        h.start();
        put_cur_object(m, CurObject{0x0480, 0x0100, 0x21, kEntry, 2, 0x40});
        m.set8("object_state", state);
        m.set8("object_hide", 0x44);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), 0x0100 - 0x14);
        EXPECT_EQ(m.get8("object_attr", 1), 0x40);
        EXPECT_EQ(m.get8("object_state"), 0x01);
        EXPECT_EQ(m.get8("object_hide"), 0x00);
    }
}

// ---------------------------------------------------------------------------------------------
// Timed objects

// 16:42A9: set up with pulse sound 3 and no contact class, released as defeated on exactly the
// 0x20th update after the set-up; it never moves.
TEST(TimedObjects, the_short_lived_object_is_defeated_on_the_0x20th_update) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_42a9", 1);
    h.start();
    put_cur_object(m, CurObject{0x0480, 0x0100, 0x21, kEntry, 2, 0x40});
    m.set8("object_hide", 0x44);
    m.set8("defeated_count", 0x09);
    m.set8("engine_counters_af40", 0x03, 1);
    m.poke(kEntry, {0x02});
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 0x01);
    EXPECT_EQ(m.get8("object_timer"), 0x20);
    EXPECT_EQ(m.get8("object_hide"), 0x00);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(h.sounds_of(1), (std::vector<ObjectUpdateSound>{{1, "sfx_request_pulse", 0x03}}));
    for (int n = 1; n < 0x20; n++) {
        ASSERT_TRUE(h.update());
        ASSERT_EQ(m.get8("object_status"), 0x02) << n;
        EXPECT_EQ(m.get8("object_timer"), 0x20 - n);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0100);
    }
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_status"), 0x00);
    EXPECT_EQ(m.get8("defeated_count"), 0x10);
    EXPECT_EQ(m.get8("engine_counters_af40", 1), 0x02);
    EXPECT_EQ(m.peek(kEntry), 0x02);
    EXPECT_EQ(m.get8("engine_flags_af26"), 0x00);
    EXPECT_EQ(h.sounds.size(), 1u);
}

// 16:434F: contact class 6 and 0xC0 updates of rest; it falls along the curve from wherever
// object_timer stands while no block holds it; the update that ends the rest neither falls nor
// probes; then eight blinks on the object frames whose counter AND 3 is 0, and kind 1 afresh.
TEST(TimedObjects, the_resting_object_falls_rests_blinks_and_becomes_kind_1) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_434f", 1);
    h.start(0x11);
    put_cur_object(m, CurObject{0x0480, 0x0100, 0x21, kEntry, 2, 0x40});
    m.set8("object_timer", 0x03);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x06);
    EXPECT_EQ(m.get8("object_state"), 0x01);
    EXPECT_EQ(m.get8("object_countdown"), 0xC0);
    EXPECT_EQ(object_y(m), 0x0100);

    set_probe_result(m, "func_3b40", 0x00);  // nothing under it
    uint16_t y = 0x0100;
    for (int n = 0; n < 3; n++) {
        ASSERT_TRUE(h.update());
        y = (uint16_t)(y + fall_step(3 + n));
        EXPECT_EQ(object_y(m), y) << n;
        EXPECT_EQ(m.get8("object_countdown"), 0xC0 - 1 - n);
    }
    set_probe_result(m, "func_3b40", 0x08);  // on the ground
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_y(m), y);
    EXPECT_EQ(m.get8("object_timer"), 0x06);

    // The last update of the rest, with no ground under it: no probe (the marker stays), no fall.
    set_probe_result(m, "func_3b40", 0x00);
    m.set8("object_countdown", 0x01);
    h.before_update = [](KitMachine& k) { k.set8("engine_flags_af2f", 0x5A); };
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 0x02);
    EXPECT_EQ(m.get8("engine_flags_af2f"), 0x5A);
    EXPECT_EQ(object_y(m), y);
    EXPECT_EQ(m.get8("object_timer"), 0x06);
    h.before_update = nullptr;

    int blinks = 0;
    uint8_t sprite = m.get8("object_sprite");
    for (int n = 0; n < 40 && blinks < 8; n++) {
        ASSERT_TRUE(h.update());
        uint8_t counter = m.get8("object_frame_counter");
        if ((counter & 3) == 0) {
            blinks++;
            sprite ^= 0x0B;
        }
        if (blinks < 8) {
            EXPECT_EQ(m.get8("object_sprite"), sprite) << n;
            EXPECT_EQ(m.get8("object_countdown"), blinks) << n;
            EXPECT_EQ(m.get8("object_kind"), 0x21) << n;
        }
    }
    ASSERT_EQ(blinks, 8);
    // Re-initialised as kind 1: state, timer, class and countdown cleared, engine_stop set.
    EXPECT_EQ(m.get8("object_kind"), 0x01);
    EXPECT_EQ(m.get8("object_state"), 0x00);
    EXPECT_EQ(m.get8("object_countdown"), 0x00);
    EXPECT_EQ(m.get8("object_hide"), 0x00);
    EXPECT_EQ(m.get8("engine_stop"), 0x01);
}

// ---------------------------------------------------------------------------------------------
// The slider (16:439B)

// The state table: a wall reverses with pulse sound 2 and no move; no ground: the move, then the
// falling state; touch-down at Y low byte 0x43: 0x40, the ground state, object_timer 0; a fall
// step is the curve's step + 1.
TEST(Slider, state_transitions_follow_walls_ground_and_touch_down) {
    struct Case {
        uint8_t state, right, left, ground, timer;
        uint8_t to_state;
        int dx, dy;
        uint8_t pulse, y_low, to_timer;
    };
    const uint8_t k = 0x43;  // Y low byte
    const Case cases[] = {
        {1, 0x01, 0x00, 0x08, 0, 2, 0, 0, 2, k, 0},          // wall right
        {2, 0x00, 0x02, 0x08, 0, 1, 0, 0, 2, k, 0},          // wall left
        {3, 0x01, 0x00, 0x00, 4, 4, 0, 0, 2, k, 4},          // wall right while falling
        {4, 0x00, 0x02, 0x00, 4, 3, 0, 0, 2, k, 4},          // wall left while falling
        {1, 0x00, 0x00, 0x08, 0, 1, +3, 0, 0, k, 0},         // on the ground
        {2, 0x00, 0x00, 0x08, 0, 2, -3, 0, 0, k, 0},
        {1, 0x00, 0x00, 0x00, 0, 3, +3, 0, 0, k, 0},         // no ground: falls from the next
        {2, 0x00, 0x00, 0x00, 0, 4, -3, 0, 0, k, 0},
        {3, 0x00, 0x00, 0x08, 7, 1, +3, 0, 0, 0x40, 0},      // touch-down on the 16-pixel row
        {4, 0x00, 0x00, 0x08, 7, 2, -3, 0, 0, 0x40, 0},
        {3, 0x00, 0x00, 0x00, 0, 3, +3, fall_step(0) + 1, 0, k, 1},      // 1 pixel
        {4, 0x00, 0x00, 0x00, 5, 4, -3, fall_step(5) + 1, 0, k, 6},
        {3, 0x00, 0x00, 0x00, 0x15, 3, +3, fall_step(0x15) + 1, 0, k, 0x15},  // 4 pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " right " << int(c.right)
                                          << " left " << int(c.left) << " ground " << int(c.ground)
                                          << " timer " << int(c.timer));
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_439b", 1);
        h.start();
        put_cur_object(m, CurObject{0x0480, (uint16_t)(0x0100 | k), 0x21, kEntry, 2, 0x40});
        m.set8("object_state", c.state);
        m.set8("object_hide", 0x5F);
        m.set8("object_timer", c.timer);
        set_probe_result(m, "func_3ba4", c.right);
        set_probe_result(m, "func_3c08", c.left);
        set_probe_result(m, "func_3b40", c.ground);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), c.to_state);
        EXPECT_EQ(object_x(m), (uint16_t)(0x0480 + c.dx));
        EXPECT_EQ(object_y(m), (uint16_t)(((0x0100 | k) & 0xFF00) + c.y_low + c.dy));
        EXPECT_EQ(m.get8("object_timer"), c.to_timer);
        if (c.pulse) {
            EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_pulse", c.pulse}}));
        } else {
            EXPECT_TRUE(h.sounds.empty());
        }
    }
}

// The first update slides away from the player (level counts as left) with class 0x5F, and
// does not move; it runs the box test only when the class it brought has bit 6.
TEST(Slider, starts_away_from_the_player_without_moving) {
    struct Case {
        int player_dx;
        uint8_t hide;
        uint8_t state, facing;
        bool marks;
    };
    const Case cases[] = {
        {+0x20, 0x00, 2, 0x20, false},
        {-0x20, 0x00, 1, 0x00, false},
        {0, 0x00, 1, 0x00, false},
        {+0x20, 0x40, 2, 0x20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_dx);
        SCOPED_TRACE(int(c.hide));
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_439b", 1);
        h.start();
        // A target in slot 3 whose box holds the slider's screen point (0x50, 0x40).
        m.fill(slot_address(3), 0x20, 0x00);
        m.poke((uint16_t)(slot_address(3) + 0x08), {0x02, 0x50, 0x40});
        m.poke((uint16_t)(slot_address(3) + 0x12), {0x41, 0xF0, 0x00, 0xF8, 0x08});
        put_cur_object(m, CurObject{0x0480, 0x0100, 0x21, kEntry, 2, 0x40});
        m.set8("object_screen_y", 0x50);
        m.set8("object_screen_x", 0x40);
        m.set8("object_hide", c.hide);
        UpdatePlayer p;
        p.x = (uint16_t)(0x0480 + c.player_dx - 8);
        p.y = 0x00E0;
        place_player(m, p);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(m.get8("object_attr", 1) & 0x20, c.facing);
        EXPECT_EQ(m.get8("object_hide"), 0x5F);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0100);
        EXPECT_EQ(m.peek((uint16_t)(slot_address(3) + 0x17)) & 0x02, c.marks ? 0x02 : 0x00);
    }
}

// ---------------------------------------------------------------------------------------------
// The carried object (16:4444)

const uint16_t kPlayerX = 0x0470, kPlayerY = 0x0100;

struct Carried {
    KitMachine m;
    ObjectUpdateHarness h;
    Carried(uint8_t state, UpdatePlayer p) : m(program()), h(m, "func_16_4444", 1) {
        h.start();
        put_cur_object(m, CurObject{0x0400, 0x0080, 0x22, kEntry, 2, 0x40});
        m.set8("object_state", state);
        m.set8("object_hide", 0x06);
        m.set8("engine_object_held", 0x01);
        m.set8("defeated_count", 0x09);
        m.set8("player_power", 0x00);
        m.set8("player_special_pose", 0x00);
        p.x = kPlayerX, p.y = kPlayerY;
        place_player(m, p);
        set_probe_result(m, "func_3b68", 0x40);  // nothing solid above
        set_probe_result(m, "func_3ba4", 0x00);
        set_probe_result(m, "func_3c08", 0x00);
    }
};

UpdatePlayer holding(uint8_t facing = 1, uint8_t auto_move = 0) {
    UpdatePlayer p;
    p.facing = facing;
    p.pad_held = 0x02;  // B
    p.auto_move = auto_move;
    return p;
}

// A scripted movement (high nibble of player_auto_move) removes it and lets go; the low nibble
// alone does not. Just picked up, it takes class 0 and state 1 but does not move.
TEST(CarriedObject, a_scripted_movement_removes_it_and_the_pick_up_update_does_not_move_it) {
    {
        Carried c(0, holding(1, 0x30));
        ASSERT_TRUE(c.h.update());
        EXPECT_EQ(c.m.get8("object_status"), 0x00);
        EXPECT_EQ(c.m.get8("engine_object_held"), 0x00);
        EXPECT_EQ(c.m.get8("engine_stop"), 0x02);
        EXPECT_EQ(c.m.peek(kEntry), 0x00);  // mode 0: the level object may come back
    }
    {
        Carried c(0, holding(1, 0x03));
        ASSERT_TRUE(c.h.update());
        EXPECT_EQ(c.m.get8("object_status"), 0x02);
        EXPECT_EQ(c.m.get8("engine_object_held"), 0x01);
        EXPECT_EQ(c.m.get8("object_state"), 0x01);
        EXPECT_EQ(c.m.get8("object_hide"), 0x00);
        EXPECT_EQ(object_x(c.m), 0x0400);
        EXPECT_EQ(object_y(c.m), 0x0080);
    }
}

// Carried at player X + 8 and Y + 5, 0x14 or 0x0E by power and pose.
TEST(CarriedObject, rides_at_the_carry_point_by_power_and_pose) {
    const uint8_t cases[][3] = {{1, 0, 0x05}, {0, 1, 0x14}, {0, 0, 0x0E}, {1, 1, 0x0E}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "power " << int(c[0]) << " pose " << int(c[1]));
        Carried o(1, holding());
        o.m.set8("player_power", c[0]);
        o.m.set8("player_special_pose", c[1]);
        ASSERT_TRUE(o.h.update());
        EXPECT_EQ(object_x(o.m), kPlayerX + 8);
        EXPECT_EQ(object_y(o.m), kPlayerY + c[2]);
        EXPECT_EQ(o.m.get8("object_kind"), 0x22);
        EXPECT_EQ(o.m.get8("engine_object_held"), 0x01);
    }
}

// Struck into another object, or under a solid block 8 pixels up: defeated (counted, kind 0),
// and the player lets go; the other object is marked for its own contact handling.
TEST(CarriedObject, is_defeated_when_it_strikes_an_object_or_a_block_above) {
    for (bool block : {false, true}) {
        SCOPED_TRACE(block);
        Carried o(1, holding());
        if (block) {
            set_probe_result(o.m, "func_3b68", 0x44);
        } else {
            o.m.poke((uint16_t)(slot_address(3) + 0x08), {0x02, 0x50, 0x40});
            o.m.poke((uint16_t)(slot_address(3) + 0x12), {0x41, 0xF0, 0x00, 0xF8, 0x08});
            o.m.set8("object_screen_y", 0x50);
            o.m.set8("object_screen_x", 0x40);
        }
        ASSERT_TRUE(o.h.update());
        EXPECT_EQ(o.m.get8("object_kind"), 0x00);
        EXPECT_EQ(o.m.get8("object_state"), 0x00);
        EXPECT_EQ(o.m.get8("object_hide"), 0x00);
        EXPECT_EQ(o.m.get8("defeated_count"), 0x10);
        EXPECT_EQ(o.m.get8("engine_object_held"), 0x00);
        EXPECT_EQ(o.m.get8("engine_stop"), 0x01);
        EXPECT_EQ(o.m.peek((uint16_t)(slot_address(3) + 0x17)) & 0x02, block ? 0x00 : 0x02);
    }
}

// B let go: the thrown form (kind - 1) set up afresh 16 pixels ahead of the carry point, or left
// at the carry point sliding at once (state 1 right, 2 left, class 0x5F) when that spot is blocked.
TEST(CarriedObject, thrown_ahead_or_kept_at_the_carry_point_against_a_wall) {
    struct Case {
        uint8_t facing, right, left;
        int dx;
        uint8_t state, hide;
    };
    const Case cases[] = {
        {1, 0x00, 0x00, 24, 0, 0x00},
        {0, 0x00, 0x00, -8, 0, 0x00},
        {2, 0x00, 0x00, -8, 0, 0x00},   // any facing but 1 is left
        {1, 0x01, 0x00, 8, 1, 0x5F},
        {0, 0x00, 0x02, 8, 2, 0x5F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "facing " << int(c.facing) << " blocked "
                                          << int(c.right | c.left));
        UpdatePlayer p = holding(c.facing);
        p.pad_held = 0x01;  // A only
        Carried o(1, p);
        set_probe_result(o.m, "func_3ba4", c.right);
        set_probe_result(o.m, "func_3c08", c.left);
        ASSERT_TRUE(o.h.update());
        EXPECT_EQ(o.m.get8("object_kind"), 0x21);
        EXPECT_EQ(object_x(o.m), (uint16_t)(kPlayerX + c.dx));
        EXPECT_EQ(object_y(o.m), kPlayerY + 0x0E);
        EXPECT_EQ(o.m.get8("object_state"), c.state);
        EXPECT_EQ(o.m.get8("object_hide"), c.hide);
        EXPECT_EQ(o.m.get8("engine_object_held"), 0x00);
        EXPECT_EQ(o.m.get8("engine_stop"), 0x01);
    }
}

// ---------------------------------------------------------------------------------------------
// The whole chain through the entry 16:4000 and the contact handling of bank 0x02: the resting
// object (kind K), its thrown form the slider (K + 1) and its carried form (K + 2).

const uint8_t kResting = 0x30;

KitProgram& chain_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart options;
        options.object_tables = true;
        options.kind_words = {{0, kResting, 0x434F}, {0, kResting + 1, 0x439B}, {0, kResting + 2, 0x4444}};
        EXPECT_TRUE(prog.build(kind_update_cart(options)));
        built = true;
    }
    return prog;
}

uint8_t slot_byte(const KitMachine& m, int slot, int offset) {
    return m.peek((uint16_t)(update_slot_address(slot) + offset));
}

// Touched with B held: picked up (kind + 2, held); the pick-up update does not move it; carried
// at the carry point; B let go facing right: the slider 24 pixels right of the player, which sets
// itself up sliding away from the player and marks the object it slides into, which the contact
// handling then defeats at its own update.
TEST(CarryChain, picked_up_carried_thrown_and_sliding_into_another_object) {
    KitMachine m(chain_program());
    ObjectUpdateScene scene;
    scene.player.x = 0x0438, scene.player.y = 0x0210;
    scene.player.facing = 1, scene.player.pad_held = 0x02;
    prepare_object_update(m, scene);
    m.set8("player_power", 0x00);
    m.set8("player_special_pose", 0x00);
    m.set8("defeated_count", 0x20);
    set_probe_result(m, "func_3b68", 0x40);
    set_probe_result(m, "func_3ba4", 0x00);
    set_probe_result(m, "func_3c08", 0x00);
    set_probe_result(m, "func_3b40", 0x08);
    UpdateObject resting;
    resting.x = 0x0448, resting.y = 0x0220, resting.kind = kResting, resting.state = 1, resting.hide = 0x06;
    m.poke(update_slot_address(0), update_record(resting));
    m.poke((uint16_t)(update_slot_address(0) + 0x1C), {0x80});  // resting for a while yet
    // The third object, in slot 2: its box holds the screen point (0x50, 0x40).
    UpdateObject other;
    other.kind = 0x05, other.hide = 0x41;
    m.poke(update_slot_address(2), update_record(other));
    m.poke((uint16_t)(update_slot_address(2) + 0x09), {0x50, 0x40});
    m.poke((uint16_t)(update_slot_address(2) + 0x13), {0xF0, 0x00, 0xF8, 0x08});

    // Frame 1 (parity 1): the touch with B held.
    update_next_frame(m);
    m.poke((uint16_t)(update_slot_address(0) + 0x17), {0x10});
    ASSERT_TRUE(update_slot(m, 0));
    EXPECT_EQ(slot_byte(m, 0, 0x05), kResting + 2);
    EXPECT_EQ(slot_byte(m, 0, 0x0F), 0x00);
    EXPECT_EQ(m.get8("engine_object_held"), 0x01);

    // Frame 2 (parity 0): state 0 runs at once; it is not moved.
    ASSERT_TRUE(update_slot_frames(m, 0));
    EXPECT_EQ(slot_byte(m, 0, 0x0F), 0x01);
    EXPECT_EQ(slot_byte(m, 0, 0x12), 0x00);
    EXPECT_EQ(slot_byte(m, 0, 0x00), 0x04);
    EXPECT_EQ(slot_byte(m, 0, 0x01), 0x48);

    // Frames 3 and 4: on the slot's frame it rides at the carry point.
    ASSERT_TRUE(update_slot_frames(m, 0, 2));
    EXPECT_EQ(slot_byte(m, 0, 0x01), 0x40);  // player X + 8
    EXPECT_EQ(slot_byte(m, 0, 0x04), 0x1E);  // player Y + 0x0E
    EXPECT_EQ(slot_byte(m, 0, 0x05), kResting + 2);

    // Frames 5 and 6: B let go facing right: the thrown form 16 pixels ahead, set up afresh.
    m.set8("pad_held", 0x00);
    ASSERT_TRUE(update_slot_frames(m, 0, 2));
    EXPECT_EQ(slot_byte(m, 0, 0x05), kResting + 1);
    EXPECT_EQ(slot_byte(m, 0, 0x00), 0x04);
    EXPECT_EQ(slot_byte(m, 0, 0x01), 0x50);  // player X + 24
    EXPECT_EQ(slot_byte(m, 0, 0x0F), 0x00);
    EXPECT_EQ(m.get8("engine_object_held"), 0x00);

    // Frame 7: the slider's set-up: away from the player (to its left), so to the right.
    ASSERT_TRUE(update_slot_frames(m, 0));
    EXPECT_EQ(slot_byte(m, 0, 0x0F), 0x01);
    EXPECT_EQ(slot_byte(m, 0, 0x12), 0x5F);
    EXPECT_EQ(slot_byte(m, 0, 0x01), 0x50);

    // Frame 8: it slides 3 pixels and marks the object whose box holds its screen point.
    update_next_frame(m);
    m.poke((uint16_t)(update_slot_address(0) + 0x09), {0x50, 0x40});
    ASSERT_TRUE(update_slot(m, 0));
    EXPECT_EQ(slot_byte(m, 0, 0x01), 0x53);
    EXPECT_EQ(slot_byte(m, 2, 0x17) & 0x02, 0x02);
    EXPECT_EQ(slot_byte(m, 0, 0x17) & 0x02, 0x00);  // never itself
    ASSERT_TRUE(update_slot(m, 2));
    EXPECT_EQ(slot_byte(m, 2, 0x05), 0x00);  // defeated
    EXPECT_EQ(m.get8("defeated_count"), 0x21);
}

// B let go facing right or left, open or blocked: the thrown form slides away from the player
// after its set-up, or at once from the carry point (state 1 or 2, class 0x5F) where the throw
// was blocked; either way it has slid once, 3 pixels, by the end of the next update.
TEST(CarryChain, the_thrown_form_slides_away_or_at_once_from_the_carry_point) {
    struct Case {
        uint8_t facing, right, left;
        int dx;  // from the player's X after the slide
        uint8_t state;
    };
    const Case cases[] = {
        {1, 0x00, 0x00, 24 + 3, 1},  // ahead on the right, the player to its left: slides right
        {0, 0x00, 0x00, -8 - 3, 2},  // ahead on the left: slides left
        {1, 0x01, 0x00, 8 + 3, 1},   // blocked: from the carry point at once
        {0, 0x00, 0x02, 8 - 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "facing " << int(c.facing) << " blocked "
                                          << int(c.right | c.left));
        KitMachine m(chain_program());
        ObjectUpdateScene scene;
        scene.player.x = 0x0438, scene.player.y = 0x0210;
        scene.player.facing = c.facing, scene.player.pad_held = 0x00;
        prepare_object_update(m, scene);
        m.set8("player_power", 0x00);
        m.set8("player_special_pose", 0x00);
        m.set8("engine_object_held", 0x01);
        set_probe_result(m, "func_3b68", 0x40);
        set_probe_result(m, "func_3ba4", c.right);
        set_probe_result(m, "func_3c08", c.left);
        set_probe_result(m, "func_3b40", 0x08);
        UpdateObject carried;
        carried.x = 0x0440, carried.y = 0x021E, carried.kind = kResting + 2, carried.state = 1;
        carried.hide = 0x00;
        m.poke(update_slot_address(0), update_record(carried));

        ASSERT_TRUE(update_slot_frames(m, 0, 2));  // the throw, on the slot's frame
        ASSERT_EQ(slot_byte(m, 0, 0x05), kResting + 1);
        EXPECT_EQ(m.get8("engine_object_held"), 0x00);
        set_probe_result(m, "func_3ba4", 0x00);
        set_probe_result(m, "func_3c08", 0x00);
        ASSERT_TRUE(update_slot_frames(m, 0, 2));
        uint16_t x = (uint16_t)(slot_byte(m, 0, 0x00) << 8 | slot_byte(m, 0, 0x01));
        EXPECT_EQ(x, (uint16_t)(0x0438 + c.dx));
        EXPECT_EQ(slot_byte(m, 0, 0x0F), c.state);
        EXPECT_EQ(slot_byte(m, 0, 0x12), 0x5F);
        EXPECT_EQ(slot_byte(m, 0, 0x05), kResting + 1);
    }
}

}  // namespace
