// The bank-0x16 walkers that turn at walls, ledges and ceiling ends, their two reversal routines,
// the approaching walker's lunge and the measured walker's rise, run by the object-update harness
// as the object engine runs them. Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The two speed curves the lunge runs, as the cartridge holds them at 16:7488 (speeding up) and
// 16:74A4 (slowing down): 15 steps each before the limit 0x0F.
const std::vector<uint8_t> kSpeedUp = {0, 0, 1, 1, 1, 2, 1, 2, 2, 1, 2, 3, 2, 3, 3};
const std::vector<uint8_t> kSlowDown = {3, 3, 2, 3, 2, 1, 2, 2, 1, 2, 1, 1, 1, 0, 0};
// The whole curve table at 16:7488 (44 bytes); the slowing curve starts 0x1C bytes into it.
const std::vector<uint8_t> kCurveTable = {
    0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x03, 0x02, 0x03, 0x03,
    0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03,
    0x02, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};

// A test handler that dispatches the ceiling walker's two states as its handler's table names them.
const char* const kCeilingHandler = R"(
.section 16:7710
func_16_7710:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_16_66ff, func_16_6710
)";

KitProgram& walker_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        cart.data.push_back({0x16, 0x7488, kCurveTable});
        cart.listings.push_back(kCeilingHandler);
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

const uint16_t kStartX = 0x0480, kStartY = 0x0060;

// Open ground: no wall at the sides and no ceiling above, but floor and ceiling go on 16 pixels
// ahead on both sides (what the ledge and ceiling walkers follow).
uint8_t open_value(const std::string& trampoline) {
    if (trampoline == "func_3b18" || trampoline == "func_3b2c") return 0x08;
    if (trampoline == "func_3af0" || trampoline == "func_3b04") return 0x04;
    return 0x00;
}
void open_ground(KitMachine& m) {
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, open_value(t));
}

// The harness started on the given object frame, the object at kStartX with the player at px
// (its reference point is player_x + 8).
void scene(KitMachine& m, ObjectUpdateHarness& h, uint16_t player_ref_x, uint8_t counter = 0x11) {
    h.start(counter);
    put_cur_object(m, CurObject{kStartX, kStartY, 0x5E, 0xAB0E, 2, 0x40});
    m.set16("player_x", (uint16_t)(player_ref_x - 8));
    m.set16("player_y", 0x0040);
    open_ground(m);
}

uint8_t facing(KitMachine& m) { return m.get8("object_attr", 1); }
uint8_t state(KitMachine& m) { return m.get8("object_state"); }

// ---------------------------------------------------------------------------------------------
// The reversal routines

TEST(WalkerReversal, turning_flips_only_the_facing_bit_and_the_swap_leaves_the_facing) {
    struct Case {
        const char* routine;
        uint8_t state_before, facing_before, state_after, facing_after;
    };
    const Case cases[] = {
        {"func_16_5d2d", 1, 0x60, 2, 0x40},
        {"func_16_5d2d", 2, 0x40, 1, 0x60},
        {"func_16_5d33", 1, 0x60, 2, 0x60},
        {"func_16_5d33", 2, 0x20, 1, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routine);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, c.routine);
        scene(m, h, kStartX + 0x40);
        m.set8("object_state", c.state_before);
        m.set8("object_attr", c.facing_before, 1);
        m.set8("object_counter_a", 0x12);
        m.set8("object_counter_a", 0x34, 1);
        m.set8("object_countdown", 0x05);
        m.set8("object_timer", 0x07);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state_after);
        EXPECT_EQ(facing(m), c.facing_after);
        EXPECT_EQ(m.get8("object_counter_a"), 0x12);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x34);
        EXPECT_EQ(m.get8("object_countdown"), 0x05);
        EXPECT_EQ(m.get8("object_timer"), 0x07);
        EXPECT_EQ(object_x(m), kStartX);
    }
}

// The order of the record writes where a walker sets several bytes in one update.
TEST(WalkerReversal, record_writes_come_in_their_order) {
    struct Case {
        const char* name;
        const char* routine;
        uint8_t state, facing, counter;  // on entry; counter: 0xFFE9
        const char* probe;               // scripted to find a wall (nullptr: none)
        uint8_t probe_flags;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
    };
    const Case cases[] = {
        // Set-up: palette, contact bits, then the facing routine (state, then 0xFFDD), then the wait.
        {"walk-and-pause set-up", "func_16_5ce7", 0, 0x00, 0x00, nullptr, 0,
         {{0xFFDE, 0x10}, {0xFFE2, 0x4C}, {0xFFDF, 0x02}, {0xFFDD, 0x20}, {0xFFEC, 0x01}}},
        {"approaching set-up", "func_16_5d5a", 0, 0x00, 0x00, nullptr, 0,
         {{0xFFDE, 0x10}, {0xFFE2, 0x48}, {0xFFDF, 0x02}, {0xFFDD, 0x20}}},
        {"watcher set-up", "func_16_5774", 0, 0x00, 0x00, nullptr, 0, {{0xFFE2, 0x4D}, {0xFFDF, 0x03}}},
        // A turn: the facing bit first, then the state.
        {"turn", "func_16_5d2d", 1, 0x60, 0x00, nullptr, 0, {{0xFFDD, 0x40}, {0xFFDF, 0x02}}},
        {"lunge wall", "func_16_5d5a", 4, 0x20, 0x00, "func_3be0", 0x01, {{0xFFDD, 0x00}, {0xFFDF, 0x03}}},
        // The measured walker's last pixel: count, new count, state 3, sprite 0x35.
        {"measured count end", "func_16_5e5b", 2, 0x20, 0x01, nullptr, 0,
         {{0xFFE9, 0x00}, {0xFFE9, 0x30}, {0xFFDF, 0x03}, {0xFFDB, 0x35}}},
    };
    const uint16_t watched[] = {0xFFDB, 0xFFDD, 0xFFDE, 0xFFDF, 0xFFE2, 0xFFE9, 0xFFEC};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, c.routine);
        scene(m, h, kStartX + 0x60, 0x11);  // the player to the right; no flicker step
        m.set8("object_state", c.state);
        m.set8("object_attr", c.facing, 1);
        m.set8("object_counter_a", c.counter, 1);
        m.set8("object_sprite", 0x30);
        if (c.probe) set_probe_result(m, c.probe, c.probe_flags);
        m.log_bus({{0xFFDB, 0xFFED}});
        m.clear_bus_log();
        ASSERT_TRUE(h.update());
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log()) {
            if (!a.write) continue;
            for (uint16_t w : watched) {
                if (a.address == w) writes.push_back({a.address, a.value});
            }
        }
        EXPECT_EQ(writes, c.writes);
    }
}

// ---------------------------------------------------------------------------------------------
// Walk-and-pause walker

TEST(WalkAndPause, faces_waits_one_update_walks_0x30_pauses_0x10_and_walks_on) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_5ce7");
    scene(m, h, kStartX + 0x80);  // the player to the right
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(facing(m), 0x20);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_hide"), 0x4C);
    EXPECT_EQ(m.get8("object_countdown"), 1);
    // The update that ends the one-update wait only sets the walk's distance.
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_x(m), kStartX);
    EXPECT_EQ(m.get8("object_countdown"), 0);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
    int x = kStartX;
    for (int leg = 0; leg < 2; leg++) {
        for (int k = 1; k <= 0x30; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(object_x(m), ++x) << "leg " << leg << " pixel " << k;
        }
        EXPECT_EQ(m.get8("object_countdown"), 0x10);
        for (int k = 1; k <= 0x10; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(object_x(m), x) << "pause update " << k;
        }
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
    }
    EXPECT_EQ(state(m), 2);
}

TEST(WalkAndPause, a_wall_turns_it_during_the_pause_which_goes_on_the_other_way) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_5ce7");
    scene(m, h, kStartX + 0x80);
    m.set8("object_state", 2);
    m.set8("object_attr", 0x20, 1);
    m.set8("object_countdown", 0x06);
    m.set8("object_counter_a", 0x00, 1);
    ASSERT_TRUE(h.update());  // pause 6 -> 5
    EXPECT_EQ(m.get8("object_countdown"), 5);
    set_probe_result(m, "func_3bb8", 0x01);  // a wall on the right
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(facing(m), 0x00);
    EXPECT_EQ(m.get8("object_countdown"), 5);  // the turn costs the update
    set_probe_result(m, "func_3bb8", 0x00);
    for (int k = 4; k >= 0; k--) {
        ASSERT_TRUE(h.update());
        ASSERT_EQ(m.get8("object_countdown"), k);
        ASSERT_EQ(object_x(m), kStartX);
    }
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
    for (int k = 1; k <= 3; k++) {
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), kStartX - k);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x30 - k);
    }
}

// ---------------------------------------------------------------------------------------------
// Scenario table: one walker in one situation, update by update.

struct Step {
    uint8_t state;
    int dx;  // X after the update minus kStartX
    uint8_t facing;
};
struct Scenario {
    const char* name;
    const char* routine;
    uint8_t state;      // state on entry
    uint8_t facing;     // 0xFFDD on entry
    int player_dx;      // the player's reference X minus kStartX
    const char* probe;  // the probe scripted for the first update (nullptr: none)
    uint8_t probe_flags;
    std::vector<Step> steps;
};

TEST(WalkerScenarios, walls_ledges_ceiling_ends_and_player_distances) {
    const int far = 0x60;
    const std::vector<Scenario> scenarios = {
        // A wall ahead: the update turns the walker, no move; the next one walks the other way.
        {"walk-and-pause wall left", "func_16_5ce7", 1, 0x00, far, "func_3c1c", 0x02,
         {{2, 0, 0x20}, {2, 1, 0x20}}},
        {"approaching wall right", "func_16_5d5a", 2, 0x20, far, "func_3be0", 0x01,
         {{1, 0, 0x00}, {1, -1, 0x00}}},
        {"measured wall left", "func_16_5e5b", 1, 0x00, far, "func_3c1c", 0x02,
         {{2, 0, 0x20}, {2, 1, 0x20}}},
        {"watcher wall right", "func_16_5774", 2, 0x20, far, "func_3bf4", 0x01,
         {{1, 0, 0x00}, {1, -2, 0x00}}},
        // Ledge and ceiling walkers step first: one pixel past the end, then the turn.
        {"ledge end left", "func_16_6739", 1, 0x00, far, "func_3b18", 0x00,
         {{2, -1, 0x20}, {2, 0, 0x20}}},
        {"ledge end right", "func_16_6739", 2, 0x20, far, "func_3b2c", 0x00,
         {{1, 1, 0x00}, {1, 0, 0x00}}},
        {"ceiling end left", "func_16_7710", 1, 0x00, far, "func_3af0", 0x00,
         {{2, -1, 0x20}, {2, 0, 0x20}}},
        {"ceiling end right", "func_16_7710", 2, 0x20, far, "func_3b04", 0x00,
         {{1, 1, 0x00}, {1, 0, 0x00}}},
        // The watcher walks from a distance below 0x30, the approaching walker lunges below 0x24.
        {"watcher at 0x2F", "func_16_5774", 3, 0x00, 0x2F, nullptr, 0, {{2, 0, 0x20}, {2, 2, 0x20}}},
        {"watcher at 0x30", "func_16_5774", 3, 0x00, 0x30, nullptr, 0, {{3, 0, 0x00}, {3, 0, 0x00}}},
        {"watcher at -0x2F", "func_16_5774", 3, 0x00, -0x2F, nullptr, 0, {{1, 0, 0x00}, {1, -2, 0x00}}},
        {"watcher 0x100 away", "func_16_5774", 3, 0x00, 0x100, nullptr, 0, {{2, 0, 0x20}, {2, 2, 0x20}}},
        // The distance is taken after the step: 0x24 keeps it walking, 0x23 starts the lunge.
        {"approaching at 0x23", "func_16_5d5a", 2, 0x20, 0x24, nullptr, 0, {{4, 1, 0x20}}},
        {"approaching at 0x24", "func_16_5d5a", 2, 0x20, 0x25, nullptr, 0, {{2, 1, 0x20}, {4, 2, 0x20}}},
        {"approaching 0x100 away", "func_16_5d5a", 1, 0x00, -0x100, nullptr, 0, {{3, -1, 0x00}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, s.routine);
        scene(m, h, (uint16_t)(kStartX + s.player_dx), 0x11);  // no look-round on these frames
        m.set8("object_state", s.state);
        m.set8("object_attr", s.facing, 1);
        m.set8("object_counter_a", 0x10, 1);
        if (s.probe) set_probe_result(m, s.probe, s.probe_flags);
        for (size_t k = 0; k < s.steps.size(); k++) {
            ASSERT_TRUE(h.update());
            if (s.probe) set_probe_result(m, s.probe, open_value(s.probe));  // the way is free again
            EXPECT_EQ(state(m), s.steps[k].state) << "update " << k + 1;
            EXPECT_EQ((int)object_x(m) - kStartX, s.steps[k].dx) << "update " << k + 1;
            EXPECT_EQ(facing(m), s.steps[k].facing) << "update " << k + 1;
        }
        // Only the measured and walk-and-pause walkers count distance, and a turn does not.
        if (std::string(s.routine) == "func_16_5e5b" || std::string(s.routine) == "func_16_5ce7") {
            EXPECT_EQ(m.get8("object_counter_a", 1), 0x0F);
        }
    }
}

// The ledge walker through the game's own map probes over a block map: open blocks (0x60)
// everywhere but a floor of solid blocks (0x00) in block row 0x15, columns 0x44-0x4A, under
// feet at Y 0x0150 (the top of that row). Each update steps a pixel, then reads the block under
// the point 16 pixels ahead; where that is open the same update turns it. So it turns going left
// at X 0x044F (0x043F is over column 0x43) and going right at X 0x04A0 (0x04B0 is column 0x4B).
TEST(WalkerScenarios, the_ledge_walker_turns_at_both_ends_of_a_block_map_floor) {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart options;
        options.scripted_probes = false;
        ASSERT_TRUE(prog.build(kind_update_cart(options)));
        built = true;
    }
    KitMachine m(prog);
    ObjectUpdateHarness h(m, "func_16_6739");
    h.start(0x11);
    m.fill(0xB000, 0xDE00 - 0xB000, 0x60);
    for (uint16_t column = 0x44; column <= 0x4A; column++) {
        m.poke((uint16_t)(0xB000 + 0x15 * 0x100 + column), {0x00});  // row 0x15
    }
    put_cur_object(m, CurObject{kStartX, 0x0150, 0x4C, 0xAB0E, 2, 0x40});
    m.set16("player_x", (uint16_t)(kStartX + 0x200 - 8));
    m.set16("player_y", 0x0040);
    m.set8("object_state", 1);
    m.set8("object_attr", 0x00, 1);
    const int left_turn = 0x044F, right_turn = 0x04A0;
    int x = kStartX, dir = -1, turns = 0, updates = 0;
    while (turns < 3) {
        ASSERT_TRUE(h.update());
        updates++;
        ASSERT_LE(updates, 300);
        x += dir;
        if ((dir < 0 && x == left_turn) || (dir > 0 && x == right_turn)) dir = -dir, turns++;
        ASSERT_EQ(object_x(m), x) << "update " << updates;
        ASSERT_EQ(state(m), dir < 0 ? 1 : 2) << "update " << updates;
        ASSERT_EQ(facing(m), dir < 0 ? 0x00 : 0x20) << "update " << updates;
        ASSERT_EQ(object_y(m), 0x0150) << "update " << updates;
    }
    EXPECT_EQ(object_x(m), left_turn);  // left, right and left again
    EXPECT_EQ(updates, (kStartX - left_turn) + 2 * (right_turn - left_turn));
}

// ---------------------------------------------------------------------------------------------
// Watcher

TEST(Watcher, looks_both_ways_every_8th_frame_then_walks_2_pixels_and_never_watches_again) {
    for (uint8_t first : {0, 5}) {  // state 0, or any value above 3, starts the watch
        SCOPED_TRACE(first);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_5774");
        scene(m, h, kStartX + 0x60, 0x0F);
        m.set8("object_state", first);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(state(m), 3);
        uint8_t look = facing(m);
        for (int k = 0; k < 18; k++) {
            ASSERT_TRUE(h.update());
            if ((m.get8("object_frame_counter") & 7) == 0) look ^= 0x20;
            ASSERT_EQ(facing(m), look) << "object frame " << (int)m.get8("object_frame_counter");
            ASSERT_EQ(state(m), 3);
            ASSERT_EQ(object_x(m), kStartX);
        }
        // The player comes to 0x2F pixels on the left: it faces it and walks 2 pixels per update.
        m.set16("player_x", (uint16_t)(kStartX - 0x2F - 8));
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(facing(m), 0x00);
        EXPECT_EQ(object_x(m), kStartX);
        m.set16("player_x", (uint16_t)(kStartX + 0x70 - 8));  // gone far away: it walks on
        for (int k = 1; k <= 12; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(state(m), 1);
            ASSERT_EQ(object_x(m), kStartX - 2 * k);
            ASSERT_EQ(facing(m), 0x00);  // no more looking round, even on every 8th frame
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The approaching walker's lunge

TEST(Lunge, moves_48_pixels_in_30_updates_on_the_two_curves_and_walks_again) {
    for (uint8_t st : {3, 4}) {
        SCOPED_TRACE(st);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_5d5a");
        scene(m, h, kStartX + 0x200);
        m.set8("object_state", st);
        m.set8("object_attr", st == 4 ? 0x20 : 0x00, 1);
        const int dir = st == 4 ? 1 : -1;
        int x = kStartX;
        for (int k = 0; k < 30; k++) {
            ASSERT_TRUE(h.update());
            x += dir * (k < 15 ? kSpeedUp[k] : kSlowDown[k - 15]);
            ASSERT_EQ(object_x(m), x) << "update " << k + 1;
            if (k == 14) {
                EXPECT_EQ(m.get8("object_counter_a", 1), 1);
                EXPECT_EQ(m.get8("object_timer"), 0);
                EXPECT_EQ(state(m), st);
            }
        }
        EXPECT_EQ(object_x(m), kStartX + dir * 48);
        EXPECT_EQ(state(m), st - 2);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        EXPECT_EQ(m.get8("object_timer"), 0);
    }
}

TEST(Lunge, a_wall_costs_one_update_and_reverses_the_lunge_from_the_same_point_of_its_curves) {
    for (int wall_at : {8, 20}) {
        SCOPED_TRACE(wall_at);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_5d5a");
        scene(m, h, kStartX + 0x200);
        m.set8("object_state", 4);
        m.set8("object_attr", 0x60, 1);
        int x = kStartX, dir = 1, step = 0;
        for (int k = 1; k <= 31; k++) {
            if (k == wall_at) set_probe_result(m, "func_3be0", 0x01);
            ASSERT_TRUE(h.update());
            if (k == wall_at) {
                set_probe_result(m, "func_3be0", 0x00);
                dir = -1;
                EXPECT_EQ(state(m), 3);
                EXPECT_EQ(facing(m), 0x40);  // only bit 5 turned over
                EXPECT_EQ(m.get8("object_timer"), step % 15);
            } else {
                x += dir * (step < 15 ? kSpeedUp[step] : kSlowDown[step - 15]);
                step++;
            }
            ASSERT_EQ(object_x(m), x) << "update " << k;
        }
        EXPECT_EQ(state(m), 1);  // walking the new way
        EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        EXPECT_EQ(m.get8("object_timer"), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The measured walker and its rise

TEST(MeasuredWalker, counts_0x30_pixels_across_a_turn_then_rises) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_5e5b");
    scene(m, h, kStartX + 0x80);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(m.get8("object_hide"), 0x4C);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
    for (int k = 1; k <= 0x10; k++) ASSERT_TRUE(h.update());
    EXPECT_EQ(object_x(m), kStartX + 0x10);
    set_probe_result(m, "func_3bb8", 0x01);
    ASSERT_TRUE(h.update());
    set_probe_result(m, "func_3bb8", 0x00);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x20);
    for (int k = 1; k <= 0x20; k++) {
        ASSERT_TRUE(h.update());
        ASSERT_EQ(object_x(m), kStartX + 0x10 - k);
        if (k < 0x20) {
            ASSERT_EQ(state(m), 1);
        }
    }
    EXPECT_EQ(state(m), 3);
    EXPECT_EQ(m.get8("object_sprite"), 0x35);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
}

// The rise and sink, stepping only on even object frames: sprite 0x35 -> 0x37 in two steps, up
// until 0x20 pixels or a ceiling met after n pixels, two steps back, down the same n, then facing
// the player.
TEST(MeasuredWalker, rises_0x20_pixels_or_to_a_ceiling_and_sinks_as_far) {
    for (int n : {0x20, 1, 0x0B, 0x1F}) {
        SCOPED_TRACE(n);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_5e5b");
        scene(m, h, kStartX - 0x40, 0x10);
        m.set8("object_state", 3);
        m.set8("object_sprite", 0x35);
        m.set8("object_attr", 0x20, 1);
        m.set8("object_counter_a", 0x30, 1);
        int y = kStartY, risen = 0, updates = 0;
        int expected_sprite = 0x35;
        int phase = 0;  // 0 sprite up, 1 rise, 2 sprite down, 3 sink, 4 done
        while (phase < 4) {
            ASSERT_TRUE(h.update());
            updates++;
            ASSERT_LE(updates, 200);
            bool step = (m.get8("object_frame_counter") & 1) == 0;
            if (step) {
                if (phase == 0) {
                    if (++expected_sprite == 0x37) phase = 1;
                } else if (phase == 1) {
                    if (risen == n && n < 0x20) {
                        phase = 2;  // the ceiling: state 4 at once, no move
                    } else {
                        y--, risen++;
                        if (risen == n && n < 0x20) set_probe_result(m, "func_3b7c", 0x04);
                        if (risen == 0x20) phase = 2;
                    }
                } else if (phase == 2) {
                    if (--expected_sprite == 0x35) phase = 3;
                    set_probe_result(m, "func_3b7c", 0x00);
                } else {
                    y++, risen--;
                    if (risen == 0) phase = 4;
                }
            }
            ASSERT_EQ(object_y(m), y) << "update " << updates;
            ASSERT_EQ(m.get8("object_sprite"), expected_sprite) << "update " << updates;
            ASSERT_EQ(m.get8("object_counter_a"), risen) << "update " << updates;
            ASSERT_EQ(state(m), phase <= 1 ? 3 : phase <= 3 ? 4 : 1) << "update " << updates;
        }
        EXPECT_EQ(object_y(m), kStartY);
        EXPECT_EQ(facing(m), 0x00);  // faced the player on the left
        EXPECT_EQ(object_x(m), kStartX);
        if (n == 0x20) {
            EXPECT_EQ(updates, 136);
        }
    }
}

// A ceiling right above stops the rise before its first pixel; the sink then starts from a count
// of 0 and counts down as ever: it wraps to 0xFF and goes on sinking.
TEST(MeasuredWalker, a_sink_from_a_count_of_0_wraps_and_goes_on) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_5e5b");
    scene(m, h, kStartX - 0x40, 0x10);
    m.set8("object_state", 3);
    m.set8("object_sprite", 0x37);
    m.set8("object_counter_a", 0x00);
    set_probe_result(m, "func_3b7c", 0x04);
    int y = kStartY, steps = 0;
    while (steps < 5) {
        ASSERT_TRUE(h.update());
        if ((m.get8("object_frame_counter") & 1) != 0) continue;
        steps++;
        if (steps == 1) {
            ASSERT_EQ(state(m), 4);  // the ceiling: no pixel risen
            ASSERT_EQ(m.get8("object_counter_a"), 0x00);
            set_probe_result(m, "func_3b7c", 0x00);
        } else if (steps <= 3) {
            ASSERT_EQ(m.get8("object_sprite"), 0x37 - (steps - 1));
        } else {
            y++;
            ASSERT_EQ(m.get8("object_counter_a"), (uint8_t)(0x100 - (steps - 3)));
        }
        ASSERT_EQ(object_y(m), y);
    }
    EXPECT_EQ(state(m), 4);
    EXPECT_EQ(object_x(m), kStartX);
}

// ---------------------------------------------------------------------------------------------
// Through the entry 16:4000: the kind words of the two kind tables lead to the handlers.

TEST(WalkerKinds, the_kind_tables_lead_to_the_walkers_first_updates) {
    struct Case {
        int set;
        uint8_t kind;
        uint16_t handler;
        uint8_t hide, state;
    };
    const Case cases[] = {
        {0, 0x5E, 0x5CE7, 0x4C, 2},  // the walk-and-pause walker faces the player on the right
        {0, 0x54, 0x5774, 0x4D, 3},  // the watcher starts watching
        {1, 0x4C, 0x6739, 0x48, 2},  // the ledge walker, of the second table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KindUpdateCart uc;
        uc.kind_words = {{c.set, c.kind, c.handler}};
        KitProgram prog;
        ASSERT_TRUE(prog.build(kind_update_cart(uc)));
        KitMachine m(prog);
        ObjectUpdateScene sc;
        sc.sprite_set = (uint8_t)c.set;
        sc.player.x = 0x0500;
        prepare_object_update(m, sc);
        open_ground(m);
        UpdateObject o;
        o.kind = c.kind, o.state = 0, o.hide = 0;
        m.poke(update_slot_address(0), update_record(o));
        update_next_frame(m);
        ASSERT_TRUE(update_slot(m, 0));
        const uint16_t slot = update_slot_address(0);
        EXPECT_EQ(m.peek(slot + 0x12), c.hide);
        EXPECT_EQ(m.peek(slot + 0x0F), c.state);
    }
}

}  // namespace
