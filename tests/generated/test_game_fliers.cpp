// The bank-0x16 fliers: the swooping flier, the walker that flies up at walls and ledges and
// glides down on the player, the two spot flyers with their homing step and spot search, and the
// drifter, run by the object-update harness as the object engine runs them. Translated and
// interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The speed curve at 16:7488: a swoop's sideways steps are its first 21 bytes.
const std::vector<uint8_t> kCurveTable = {
    0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x03, 0x02, 0x03, 0x03,
    0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03,
    0x02, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};

// Synthetic spot offsets: Y at 16:5082, X at 16:508A, negative and positive bytes mixed.
const std::vector<int8_t> kSpotY = {-0x10, 0x08, -0x20, 0x28, 0x1C, 0x10, -0x04, -0x08};
const std::vector<int8_t> kSpotX = {0x04, -0x10, 0x18, -0x18, -0x06, -0x28, -0x10, 0x28};
// Synthetic homing steps at 16:5125 (at most 3 pixels); entries 0 and 1 are the steepest climb.
const std::vector<int8_t> kHoming = {-3, -3, -2, -1, -2, -1, -1, 0, 0, 0, 1, 1, 2, 1, 2, 2, 3};

std::vector<uint8_t> bytes_of(const std::vector<int8_t>& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

KitProgram& flier_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        cart.data.push_back({0x16, 0x7488, kCurveTable});
        std::vector<uint8_t> spots = bytes_of(kSpotY);
        for (int8_t x : kSpotX) spots.push_back((uint8_t)x);
        cart.data.push_back({0x16, 0x5082, spots});
        cart.data.push_back({0x16, 0x5125, bytes_of(kHoming)});
        cart.data.push_back({0x16, 0x75D3, {0xFE, 0x01, 0x01}});  // the three-frame animation
        // 16:502D's own state words: the routines that set and keep its states.
        cart.data.push_back({0x16, 0x507A, {0x92, 0x50, 0xA8, 0x50, 0xBE, 0x50, 0xD8, 0x50}});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

const uint16_t kX = 0x0480, kY = 0x0160;

// The harness started, the object at (x, y), the player's reference point at (px, py) (the
// harness puts it at player_x + 8, player_y + 0x20 each frame).
void scene(KitMachine& m, ObjectUpdateHarness& h, uint16_t px, uint16_t py, uint8_t counter = 0x10,
           uint16_t x = kX, uint16_t y = kY) {
    h.start(counter);
    put_cur_object(m, CurObject{x, y, 0x30, 0xAB0E, 2, 0x40});
    m.set16("player_x", (uint16_t)(px - 8));
    m.set16("player_y", (uint16_t)(py - 0x20));
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x00);
}

uint8_t state(KitMachine& m) { return m.get8("object_state"); }
uint8_t counter(KitMachine& m) { return m.get8("object_frame_counter"); }

// ---------------------------------------------------------------------------------------------
// Swooping flier

TEST(SwoopingFlier, the_first_swoop_goes_down_21_steps_40_across_and_ends_in_its_last_step) {
    KitMachine m(flier_program());
    ObjectUpdateHarness h(m, "func_16_4b43");
    scene(m, h, kX + 0x80, kY + 0x60);  // the player to the right and below
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(m.get8("object_attr", 1), 0x20);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);

    int steps = 0;
    for (int u = 0; u < 60; ++u) {
        uint16_t x0 = object_x(m), y0 = object_y(m);
        uint8_t t0 = m.get8("object_timer"), a0 = m.get8("object_counter_a", 2);
        ASSERT_TRUE(h.update());
        bool odd = counter(m) & 1;
        EXPECT_NE(m.get8("object_counter_a", 2), a0) << "the fast animation runs on every update";
        if (odd) {
            EXPECT_EQ(object_x(m), x0);
            EXPECT_EQ(object_y(m), y0);
            EXPECT_EQ(m.get8("object_timer"), t0);
            continue;
        }
        ASSERT_EQ(object_y(m), y0 + 1) << "down one pixel per step";
        EXPECT_EQ(object_x(m), x0 + kCurveTable[steps]);
        ++steps;
        if (m.get8("object_countdown") != 0) break;
    }
    EXPECT_EQ(steps, 21);
    EXPECT_EQ(object_x(m), kX + 40);
    EXPECT_EQ(object_y(m), kY + 21);
    EXPECT_EQ(m.get8("object_countdown"), 0x28);
    EXPECT_EQ(m.get8("object_timer"), 0);
    EXPECT_EQ(m.get8("object_counter_a"), 0) << "the player is still below";
}

// A swoop's last step (object_timer 0x14, curve byte 3) with the player placed against where it
// ends: the side picks the next state and facing, the height the next swoop's direction.
TEST(SwoopingFlier, the_swoop_end_turns_to_the_player_and_picks_the_vertical_direction) {
    struct Case {
        const char* name;
        int dx, dy;  // the player's reference point from where the step ends
        uint8_t state, facing, direction;
    };
    const Case cases[] = {
        {"right and below", 0x20, 0x10, 2, 0x20, 0},
        {"left and above", -0x20, -0x10, 1, 0x00, 1},
        {"level in both", 0, 0, 1, 0x00, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, "func_16_4b43");
        // Ends at X - 3 (the curve byte at 0x14) and Y + 1 (direction 0: down).
        scene(m, h, (uint16_t)(kX - 3 + c.dx), (uint16_t)(kY + 1 + c.dy), 0x11);
        m.set8("object_state", 1);
        m.set8("object_timer", 0x14);
        m.log_bus({{0xFFDF, 0xFFE0}, {0xFFE8, 0xFFE8}, {0xFFEC, 0xFFEC}, {0xAF2C, 0xAF2C}});
        ASSERT_TRUE(h.update());
        ASSERT_EQ(counter(m) & 1, 0);
        // The swoop end in order, each write after the one before: the curve index back to 0, the
        // new state, the player's vertical side, the direction, the hover count.
        auto next_write = [&](int from, uint16_t address, int value = -1) {
            const std::vector<KitBusAccess>& log = m.bus_log();
            for (int i = from + 1; i < (int)log.size(); ++i)
                if (log[i].write && log[i].address == address && (value < 0 || log[i].value == value)) return i;
            return -1;
        };
        int at = next_write(-1, 0xFFE0, 0);
        ASSERT_GE(at, 0) << "object_timer = 0";
        for (uint16_t a : {0xFFDF, 0xAF2C, 0xFFE8, 0xFFEC}) {
            at = next_write(at, a);
            ASSERT_GE(at, 0) << std::hex << a;
        }
        EXPECT_EQ(object_x(m), kX - 3);
        EXPECT_EQ(object_y(m), kY + 1);
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(m.get8("object_attr", 1), c.facing);
        EXPECT_EQ(m.get8("object_counter_a"), c.direction);
        EXPECT_EQ(m.get8("object_countdown"), 0x28);
        EXPECT_EQ(m.get8("object_timer"), 0);
    }
}

// The hover: 0x28 updates in place with the slow animation (only on even counters); in the update
// that ends it the fast animation runs too and, on an even counter, the next swoop's first step.
TEST(SwoopingFlier, a_hover_of_0x28_updates_animates_slowly_and_the_next_swoop_goes_up) {
    KitMachine m(flier_program());
    ObjectUpdateHarness h(m, "func_16_4b43");
    scene(m, h, kX - 0x40, kY - 0x40, 0x11);
    m.set8("object_state", 1);
    m.set8("object_countdown", 0x28);
    m.set8("object_counter_a", 1);  // up
    m.set8("object_timer", 2);      // the next step moves 1 across
    for (int u = 1; u <= 0x28; ++u) {
        uint8_t a0 = m.get8("object_counter_a", 2);
        ASSERT_TRUE(h.update());
        bool even = (counter(m) & 1) == 0;
        uint8_t a1 = m.get8("object_counter_a", 2);
        int steps = (a1 + 3 - a0) % 3;
        if (u < 0x28) {
            EXPECT_EQ(steps, even ? 1 : 0) << u;
            EXPECT_EQ(object_x(m), kX);
            EXPECT_EQ(object_y(m), kY);
        } else {
            EXPECT_EQ(m.get8("object_countdown"), 0);
            EXPECT_EQ(steps, even ? 2 : 1) << "75B6, then 75B4";
            if (even) {
                EXPECT_EQ(object_x(m), kX - 1);
                EXPECT_EQ(object_y(m), kY - 1);
            }
        }
    }
    if ((counter(m) & 1) == 1) {
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), kX - 1);
        EXPECT_EQ(object_y(m), kY - 1) << "up one pixel";
    }
}

// ---------------------------------------------------------------------------------------------
// Walker that flies up and glides

struct GliderCase {
    const char* name;
    uint8_t walk_state;
    const char* wall_probe;
    uint8_t wall_bit;
    bool wall, ground;
    int flight_update;  // the update (1 = the first after the set-up) that starts the flight
    int dx_at_flight;   // X moved until then
};

TEST(GlidingWalker, a_wall_ahead_or_the_end_of_the_floor_starts_the_flight) {
    // The first walking update sees an odd counter (0x11), the second an even one.
    const GliderCase cases[] = {
        {"floor ends, walking left", 1, "func_3c1c", 0x02, false, false, 1, 0},
        {"wall ahead, walking left", 1, "func_3c1c", 0x02, true, true, 2, -1},
        {"wall ahead, walking right", 2, "func_3bb8", 0x01, true, true, 2, 1},
        {"both, walking right", 2, "func_3bb8", 0x01, true, false, 1, 0},
        {"open ground", 1, "func_3c1c", 0x02, false, true, 0, 0},
    };
    for (const GliderCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, "func_16_4f4c");
        scene(m, h, c.walk_state == 2 ? kX + 0x40 : kX - 0x40, kY, 0x10);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.walk_state);
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        set_probe_result(m, c.wall_probe, c.wall ? c.wall_bit : 0x00);
        set_probe_result(m, "func_3b40", c.ground ? 0x08 : 0x00);
        int flew = 0;
        for (int u = 1; u <= 4 && !flew; ++u) {
            ASSERT_TRUE(h.update());
            if (state(m) == 5) flew = u;
        }
        EXPECT_EQ(flew, c.flight_update);
        if (flew) {
            EXPECT_EQ(object_x(m), kX + c.dx_at_flight);
            EXPECT_EQ(m.get8("object_sprite"), 0x58);
            EXPECT_EQ(m.get8("object_counter_a", 2), 0);
        }
    }
}

// The flight rises 0x28 pixels, one per update, whatever the probes say, then hovers 0x20 updates
// and glides toward the player two across and one down per two updates; ground or a wall ends the
// glide at once in the walk toward the player.
TEST(GlidingWalker, the_flight_rises_0x28_then_hovers_and_glides_down_until_ground_or_a_wall) {
    for (bool by_wall : {false, true}) {
        SCOPED_TRACE(by_wall ? "a wall ends the glide" : "ground ends the glide");
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, "func_16_4f4c");
        scene(m, h, kX + 0x60, kY + 0x40, 0x10);
        for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x0F);  // blocked everywhere
        m.set8("object_state", 5);
        for (int u = 1; u <= 0x28; ++u) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(object_y(m), kY - u);
            if (u < 0x28) { ASSERT_EQ(state(m), 5); }
        }
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(state(m), 4) << "the player is to the right";
        EXPECT_EQ(m.get8("object_attr", 1), 0x20);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_countdown"), 0x20);

        for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x00);
        for (int u = 1; u < 0x20; ++u) ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY - 0x28);
        // The update that ends the hover goes on; with four more that makes five glide steps,
        // two across on the even counters and one down on the odd ones.
        for (int u = 0; u < 5; ++u) {
            uint16_t x = object_x(m), y = object_y(m);
            ASSERT_TRUE(h.update());
            if (counter(m) & 1) {
                EXPECT_EQ(object_x(m), x);
                EXPECT_EQ(object_y(m), y + 1);
            } else {
                EXPECT_EQ(object_x(m), x + 2);
                EXPECT_EQ(object_y(m), y);
            }
        }
        // The player level with the object: the landing faces left. The update whose kind of
        // step makes the test lands without moving.
        uint16_t x = object_x(m), y = object_y(m);
        m.set16("player_x", (uint16_t)(x - 8));
        m.set16("player_y", (uint16_t)(y - 0x20));
        if (by_wall) set_probe_result(m, "func_3bf4", 0x01);
        else set_probe_result(m, "func_3b40", 0x08);
        for (int u = 0; u < 2 && state(m) == 4; ++u) {
            x = object_x(m), y = object_y(m);
            ASSERT_TRUE(h.update());
        }
        EXPECT_EQ(counter(m) & 1, by_wall ? 0 : 1);
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(m.get8("object_attr", 1), 0x00);
        EXPECT_EQ(m.get8("object_sprite"), 0x56);
    }
}

// ---------------------------------------------------------------------------------------------
// Spot flyers

// The first spot clear in `used` from `start` upward (mod 8), or -1.
int free_spot(uint8_t used, int start) {
    for (int k = 0; k < 8; ++k) {
        int s = (start + k) & 7;
        if (!(used & (1 << s))) return s;
    }
    return -1;
}

TEST(SpotFlyers, the_first_run_takes_the_first_free_spot_from_the_divider_and_moves_by_its_offsets) {
    struct Case {
        const char* handler;
        uint8_t used;
        uint16_t divider;
    };
    const Case cases[] = {
        {"func_16_502d", 0x00, 0x0500}, {"func_16_534a", 0x00, 0x0300}, {"func_16_534a", 0x30, 0x0400},
        {"func_16_502d", 0xF7, 0x0C00}, {"func_16_534a", 0x7F, 0x0100}, {"func_16_502d", 0xFE, 0x0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " used " + std::to_string(c.used) + " divider " + std::to_string(c.divider));
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, c.handler);
        scene(m, h, kX + 0x40, kY);
        m.set8("object_aux", c.used);
        m.set8("object_attr", 0x20, 1);
        m.set8("object_hide", 0x44);
        m.set_divider(c.divider);
        ASSERT_TRUE(h.update());
        std::vector<KitBusAccess> reads = m.timer_reads();
        ASSERT_EQ(reads.size(), 1u);
        int start = reads[0].value & 7;
        int spot = free_spot(c.used, start);
        ASSERT_GE(spot, 0);
        EXPECT_EQ(m.get8("spot_start"), start);
        EXPECT_EQ(m.get8("spot_rotations"), 16) << "the set is rotated back in place: sixteen in all";
        EXPECT_EQ(m.get8("object_aux"), (uint8_t)(c.used | (1 << spot)));
        EXPECT_EQ(object_y(m), (uint16_t)(kY + kSpotY[spot]));
        EXPECT_EQ(object_x(m), (uint16_t)(kX + kSpotX[spot]));
        EXPECT_EQ(state(m), 3);
        EXPECT_EQ(m.get8("object_countdown"), 0x30);
        EXPECT_EQ(m.get8("object_hide"), 0);
        EXPECT_EQ(m.get8("object_attr", 1), 0);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("engine_stop"), 0);
    }
}

TEST(SpotFlyers, with_every_spot_used_the_first_run_removes_the_object_for_good_without_moving) {
    for (const char* handler : {"func_16_502d", "func_16_534a"}) {
        SCOPED_TRACE(handler);
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, handler);
        scene(m, h, kX + 0x40, kY);
        m.poke(0xAB0E, {0x02});  // the list entry's spawn-state byte: in use
        m.set8("object_aux", 0xFF);
        m.set_divider(0x0600);
        m.log_bus({{0xAB0E, 0xAB0E}, {0xFFD0, 0xFFD4}});
        ASSERT_TRUE(h.update());
        // The release clears the record and stops the update; the position is written only by
        // that clearing.
        EXPECT_EQ(m.get8("engine_stop"), 2);
        EXPECT_EQ(m.get8("object_status"), 0);
        EXPECT_EQ(m.peek(0xAB0E), 0x02) << "mode 2: the entry stays used";
        int position_writes = 0;
        for (const KitBusAccess& a : m.bus_log()) {
            EXPECT_FALSE(a.write && a.address == 0xAB0E);
            if (a.write && a.address >= 0xFFD0) {
                ++position_writes;
                EXPECT_EQ(a.value, 0) << a;
            }
        }
        EXPECT_EQ(position_writes, 5);
    }
}

TEST(SpotFlyers, back_in_its_spawn_state_the_flyer_keeps_its_used_spots_and_takes_another) {
    KitMachine m(flier_program());
    ObjectUpdateHarness h(m, "func_16_534a");
    scene(m, h, kX + 0x40, kY);
    m.poke(0xAB0C, {0x04, 0x80, 0x02, 0x01, 0x60});  // the entry: X, spawn state, Y
    m.set8("object_aux", 0x00);
    m.set_divider(0x0000);
    ASSERT_TRUE(h.update());
    uint8_t first = m.get8("object_aux");
    int spot1 = m.timer_reads().at(0).value & 7;
    EXPECT_EQ(first, 1 << spot1);
    ASSERT_TRUE(h.run_updates(3));
    ASSERT_TRUE(m.call("func_16_72bf"));
    EXPECT_EQ(state(m), 0);
    EXPECT_EQ(m.get8("object_aux"), first);
    EXPECT_EQ(object_x(m), 0x0480);
    m.set_divider((uint16_t)(spot1 << 8));
    ASSERT_TRUE(h.update());
    int spot2 = free_spot(first, m.timer_reads().at(0).value & 7);
    EXPECT_NE(spot2, spot1);
    EXPECT_EQ(m.get8("object_aux"), (uint8_t)(first | (1 << spot2)));
    EXPECT_EQ(object_y(m), (uint16_t)(0x0160 + kSpotY[spot2]));
    EXPECT_EQ(object_x(m), (uint16_t)(0x0480 + kSpotX[spot2]));
}

// Appearing 0x30 updates, ready 0x30 (16:534A, sprite 0x70) or 0x18 (16:502D, sprite 0x6E) with
// the contact class 0x52, then flying: a step on every 4th object frame and a new facing after it.
TEST(SpotFlyers, appearing_and_getting_ready_take_their_counts_then_the_flyer_steps_every_4th_frame) {
    struct Case {
        const char* handler;
        int ready;
        uint8_t sprite;
    };
    for (const Case& c : {Case{"func_16_534a", 0x30, 0x70}, Case{"func_16_502d", 0x18, 0x6E}}) {
        SCOPED_TRACE(c.handler);
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, c.handler);
        scene(m, h, kX + 0x10, kY + 0x40);
        m.set_divider(0x0000);  // spot 0: Y - 0x10, X + 4
        ASSERT_TRUE(h.update());
        const uint16_t x0 = object_x(m), y0 = object_y(m);
        ASSERT_TRUE(h.run_updates(0x2F));
        EXPECT_EQ(state(m), 3);
        EXPECT_EQ(m.get8("object_hide"), 0);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 4);
        EXPECT_EQ(m.get8("object_hide"), 0x52);
        EXPECT_EQ(m.get8("object_sprite") & 0xFE, c.sprite);
        EXPECT_EQ(m.get8("object_countdown"), c.ready);
        ASSERT_TRUE(h.run_updates(c.ready - 1));
        EXPECT_EQ(state(m), 4);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 2) << "the player is to the right";
        EXPECT_EQ(m.get8("object_counter_a"), 8);
        EXPECT_EQ(object_x(m), x0);
        EXPECT_EQ(object_y(m), y0);
        // Flying: below the player, so the index rises from 8 at each step.
        int steps = 0;
        for (int u = 0; u < 16; ++u) {
            uint16_t x = object_x(m), y = object_y(m);
            uint8_t i = m.get8("object_counter_a");
            uint8_t sprite = m.get8("object_sprite");
            ASSERT_TRUE(h.update());
            EXPECT_EQ(m.get8("object_sprite"), sprite ^ 1) << "the flicker on every update";
            if (counter(m) & 3) {
                EXPECT_EQ(object_x(m), x);
                EXPECT_EQ(object_y(m), y);
                continue;
            }
            ++steps;
            uint8_t ni = m.get8("object_counter_a");
            EXPECT_EQ(ni, i + 1);
            int b = kHoming[ni];
            EXPECT_EQ(object_y(m), (uint16_t)(y + b));
            EXPECT_EQ(object_x(m), (uint16_t)(x + (3 - b)));
        }
        EXPECT_EQ(steps, 4);
        // Past the player the next step turns the flyer.
        m.set16("player_x", (uint16_t)(object_x(m) - 0x20 - 8));
        do ASSERT_TRUE(h.update());
        while (counter(m) & 3);
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(m.get8("object_attr", 1), 0x00);
    }
}

// The homing step on the synthetic 16:5125: player above lowers the index, below or level raises
// it, held at 0 and 16; Y moves by the entry; B, DE and HL come back as the step, the index and
// the entry's address.
TEST(HomingStep, the_index_steps_toward_the_player_and_y_moves_by_its_entry) {
    struct Case {
        int player_dy;
        uint8_t index, next;
    };
    const Case cases[] = {
        {-0x10, 8, 7}, {-0x10, 1, 0}, {-0x10, 0, 0}, {0x10, 8, 9},
        {0x10, 15, 16}, {0x10, 16, 16}, {0, 8, 9}, {0, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.player_dy) + " index " + std::to_string(c.index));
        KitMachine m(flier_program());
        m.after_start_up(0x16);
        put_cur_object(m, CurObject{kX, kY, 0x30});
        m.set16("player_box", kX);
        m.set16("player_box", (uint16_t)(kY + c.player_dy), 2);
        m.set8("object_counter_a", c.index);
        ASSERT_TRUE(m.call("func_16_50e9"));
        EXPECT_EQ(m.get8("object_counter_a"), c.next);
        int t = kHoming[c.next];
        EXPECT_EQ(object_y(m), (uint16_t)(kY + t));
        EXPECT_EQ(m.pair("bc") >> 8, c.next >= 8 ? t : -t);
        EXPECT_EQ(m.pair("de"), c.next);
        EXPECT_EQ(m.pair("hl"), 0x5125 + c.next);
    }
}

// At the steepest dive (index 16, step 3) a flying step moves the flyer 3 down and not across.
TEST(HomingStep, a_flyer_diving_3_pixels_a_step_does_not_move_across) {
    for (uint8_t st : {1, 2}) {
        SCOPED_TRACE(st);
        KitMachine m(flier_program());
        ObjectUpdateHarness h(m, "func_16_534a");
        scene(m, h, st == 2 ? kX + 0x40 : kX - 0x40, kY + 0x40, 0x12);
        m.set8("object_state", st);
        m.set8("object_counter_a", 16);
        do ASSERT_TRUE(h.update());
        while (counter(m) & 3);
        EXPECT_EQ(m.get8("object_counter_a"), 16);
        EXPECT_EQ(object_y(m), kY + 3);
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(state(m), st);
    }
}

// ---------------------------------------------------------------------------------------------
// Drifter

TEST(Drifter, it_drifts_left_one_pixel_per_update_and_animates_from_its_first_update) {
    KitMachine m(flier_program());
    ObjectUpdateHarness h(m, "func_16_51de");
    scene(m, h, kX + 0x40, kY, 0x0F);  // the set-up update sees an even counter (0x10)
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(m.get8("object_counter_a", 2), 1) << "the animation runs in state 0 too";
    EXPECT_EQ(m.get8("object_sprite"), 0x41);
    EXPECT_EQ(object_x(m), kX);
    const uint8_t sprites[] = {0x42, 0x42, 0x40, 0x40, 0x41, 0x41};
    for (int u = 1; u <= 6; ++u) {
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), kX - u);
        EXPECT_EQ(object_y(m), kY);
        EXPECT_EQ(m.get8("object_sprite"), sprites[u - 1]) << u;
    }
}

}  // namespace
