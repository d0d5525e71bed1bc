// The walkers of bank 0x16 that drop onto the ground and patrol their platform (16:42D1, 16:54EB,
// 16:5431, 16:545A) and those that walk off ledges and fall (16:4201, 16:5763, 16:5FB9, 16:5FCE
// and the walker hidden in a block, 16:4712), run update by update as the slot loop runs them,
// translated and interpreted in lockstep.
//
// The ground is a map of probe answers laid out in this file: before each update the scripted
// probes are set to what the map holds at the place the object probes on that update (the side
// probes one pixel ahead of the object, the floor probe where it stands after its step).
// One patroller also walks a block map through the game's own probes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

KitProgram& walker_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart uc;
        uc.object_tables = true;  // the fall curve 16:7488
        built = prog.build(kind_update_cart(uc));
        EXPECT_TRUE(built);
    }
    return prog;
}

// The fall curve's step at index k (it stops advancing at 0x15).
int fall(int k) { return kSpeedStepBytes.at(k < 0x15 ? k : 0x15); }

// A platform: solid ground at Y `ground` for X in [floor_lo, floor_hi]; a wall blocks a step to
// X <= wall_lo or X >= wall_hi.
struct Ground {
    int floor_lo, floor_hi, ground, wall_lo, wall_hi;
    bool floor(int x, int y) const { return x >= floor_lo && x <= floor_hi && y >= ground; }
    uint8_t floor_flags(int x, int y) const { return floor(x, y) ? 0x08 : 0x00; }
    uint8_t left_flags(int x) const { return x <= wall_lo ? 0x02 : 0x00; }
    uint8_t right_flags(int x) const { return x >= wall_hi ? 0x01 : 0x00; }
};

uint8_t state(const KitMachine& m) { return m.get8("object_state"); }
uint8_t facing(const KitMachine& m) { return m.get8("object_attr", 1); }

// ---------------------------------------------------------------------------------------------
// The patrollers

struct Patroller {
    const char* entry;
    uint8_t hide_in_drop;   // object_hide during the drop (0x33: kept as it was)
    uint8_t hide_landed;
    bool palette;           // 0xFFDE = 0x10 on every set-up update
};

TEST(GameLedgeWalkers, patrollers_drop_face_the_player_and_never_leave_their_platform) {
    const Patroller cases[] = {{"func_16_42d1", 0x56, 0x56, false},
                               {"func_16_54eb", 0x52, 0x52, false},
                               {"func_16_5431", 0x33, 0x4D, false},
                               {"func_16_545a", 0x33, 0x48, true}};
    // Ground at Y 0x60 up to X 0x0483, a wall that stops a step to 0x0478 or less on the left; on
    // the right the floor ends.
    const Ground g{0x0400, 0x0483, 0x0060, 0x0478, 0x0600};
    for (const Patroller& c : cases) {
        SCOPED_TRACE(c.entry);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, c.entry, 0);
        h.start(0x10, 0);
        place_player(m, UpdatePlayer{0x0300, 0x0040});  // far to the left
        put_cur_object(m, CurObject{0x0480, 0x0040, 0x4F});
        m.set8("object_hide", 0x33);
        h.before_update = [&](KitMachine& k) {
            int x = object_x(k), y = object_y(k);
            bool odd = k.get8("object_frame_counter") & 1;
            set_probe_result(k, "func_3b40", g.floor_flags(x, y));
            set_probe_result(k, "func_3c1c", g.left_flags(odd ? x : x - 1));
            set_probe_result(k, "func_3bb8", g.right_flags(odd ? x : x + 1));
        };
        // The drop: on every frame (state 0) one step of the fall curve until the ground.
        int y = 0x40, k = 0;
        while (y < 0x60) {
            // Cleared before each update, so a class or palette written once would show.
            m.set8("object_hide", 0x33);
            m.set8("object_attr", 0x00, 2);
            ASSERT_TRUE(h.update());
            y += fall(k++);
            EXPECT_EQ(object_y(m), y);
            EXPECT_EQ(state(m), 0);
            EXPECT_EQ(m.get8("object_hide"), c.hide_in_drop);
            EXPECT_EQ(m.get8("object_attr", 2), c.palette ? 0x10 : 0x00);
        }
        ASSERT_TRUE(h.update());  // touch-down: no move, the curve reset, facing the player
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(m.get8("object_timer"), 0);
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(facing(m), 0x00);
        EXPECT_EQ(m.get8("object_hide"), c.hide_landed);

        // Patrol: one pixel on each even-counter update, the floor test on each odd one.
        int x = 0x0480, st = 1, dd = 0, wall_turns = 0, edge_turns = 0;
        for (int u = 0; u < 100; u++) {
            ASSERT_TRUE(h.update());
            bool odd = m.get8("object_frame_counter") & 1;
            if (!odd) {
                x += st == 1 ? -1 : 1;
                if ((st == 1 && x <= g.wall_lo) || (st == 2 && x >= g.wall_hi)) {
                    st ^= 3, dd ^= 0x20, wall_turns++;
                    EXPECT_EQ(x, g.wall_lo) << "moved one pixel into the wall";
                }
            } else if (!g.floor(x, y)) {
                st ^= 3, dd ^= 0x20, edge_turns++;
                EXPECT_EQ(x, g.floor_hi + 1) << "one pixel past the edge";
            }
            EXPECT_EQ(object_x(m), x) << "update " << u;
            EXPECT_EQ(object_y(m), y) << "update " << u;
            EXPECT_EQ(state(m), st) << "update " << u;
            EXPECT_EQ(facing(m), dd) << "update " << u;
            EXPECT_GE(object_x(m), g.wall_lo);
            EXPECT_LE(object_x(m), g.floor_hi + 1);
        }
        EXPECT_GE(wall_turns, 2);
        EXPECT_GE(edge_turns, 2);
    }
}

// The game's own map probes over a block map (one block per byte at 0xB000 + 0x100 * (Y >> 4) +
// (X >> 4)): block 0x60 is open, 0x00 solid.
KitProgram& map_walker_program() { return block_map_kind_program(); }

// A platform of two solid blocks (columns 0x44-0x45, block row 6: X 0x0440-0x045F) under a
// patroller standing at Y 0x0060, a solid block left of it one row up (column 0x43, row 5) and open
// blocks everywhere else. The side probes look 7 pixels left or right at 0x0B and 5 pixels above
// Y (both in row 5), the floor probe at the object's own point (row 6). So the wall stops the
// step to X 0x0446 (0x0446 - 7 = 0x043F, the wall's last column) and the floor ends under X
// 0x0460; the walker turns at each and stays between them.
TEST(GameLedgeWalkers, a_patroller_turns_at_the_wall_and_the_edge_of_a_block_map_platform) {
    const int kWallX = 0x0446, kEdgeX = 0x0460;
    auto solid = [](int x, int y) {
        int col = (x >> 4) & 0xFF, row = (y >> 4) & 0xFF;
        return (row == 6 && (col == 0x44 || col == 0x45)) || (row == 5 && col == 0x43);
    };
    KitMachine m(map_walker_program());
    ObjectUpdateHarness h(m, "func_16_42d1", 0);
    h.start(0x10, 0);
    m.fill(0xB000, 0xDE00 - 0xB000, 0x60);
    m.poke(0xB644, {0x00, 0x00});  // the platform
    m.poke(0xB543, {0x00});        // the wall
    place_player(m, UpdatePlayer{0x0300, 0x0040});  // far to the left
    put_cur_object(m, CurObject{0x0450, 0x0060, 0x4F});
    ASSERT_TRUE(h.update());  // already on the ground: touch-down, facing the player
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(facing(m), 0x00);
    EXPECT_EQ(object_x(m), 0x0450);
    EXPECT_EQ(object_y(m), 0x0060);

    int x = 0x0450, st = 1, dd = 0, wall_turns = 0, edge_turns = 0;
    for (int u = 0; u < 240; u++) {
        ASSERT_TRUE(h.update());
        bool odd = m.get8("object_frame_counter") & 1;
        if (!odd) {
            x += st == 1 ? -1 : 1;
            int side = st == 1 ? x - 7 : x + 7;
            if (solid(side, 0x60 - 0x0B) || solid(side, 0x60 - 5)) {
                st ^= 3, dd ^= 0x20, wall_turns++;
                EXPECT_EQ(x, kWallX) << "turned by the wall";
            }
        } else if (!solid(x, 0x60)) {
            st ^= 3, dd ^= 0x20, edge_turns++;
            EXPECT_EQ(x, kEdgeX) << "one pixel past the edge";
        }
        ASSERT_EQ(object_x(m), x) << "update " << u;
        ASSERT_EQ(object_y(m), 0x0060) << "update " << u;
        ASSERT_EQ(state(m), st) << "update " << u;
        ASSERT_EQ(facing(m), dd) << "update " << u;
        ASSERT_GE(object_x(m), kWallX);
        ASSERT_LE(object_x(m), kEdgeX);
    }
    EXPECT_GE(wall_turns, 2);
    EXPECT_GE(edge_turns, 2);
}

// 16:5431 and 16:545A take any state above 2 for the drop.
TEST(GameLedgeWalkers, the_late_class_patrollers_drop_again_from_state_3) {
    for (const char* entry : {"func_16_5431", "func_16_545a"}) {
        SCOPED_TRACE(entry);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, entry, 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0040, 0x4F});
        m.set8("object_state", 3);
        m.set8("object_timer", 2);
        m.set8("object_hide", 0x33);
        h.before_update = [](KitMachine& k) { set_probe_result(k, "func_3b40", 0x00); };
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), 0x40 + fall(2));
        EXPECT_EQ(m.get8("object_timer"), 3);
        EXPECT_EQ(state(m), 3);
        EXPECT_EQ(m.get8("object_hide"), 0x33);
        EXPECT_EQ(object_x(m), 0x0480);
    }
}

// ---------------------------------------------------------------------------------------------
// The fallers

// A ledge at X 0x047F of a thin platform at Y 0x40; below it ground from Y 0x80 for X 0x0440-0x04A0
// and, lower still, ground everywhere from Y 0xC0. A wall stands right of the ledge above Y 0x80
// (the falling walker meets it), one at X 0x04A0 and one at X 0x0430.
bool ledge_floor(int x, int y) {
    return (y == 0x40 && x >= 0x0470 && x <= 0x047F) || (y >= 0x80 && x >= 0x0440 && x <= 0x04A0) ||
           y >= 0xC0;
}
bool ledge_wall(int x, int y) { return (x >= 0x0484 && y < 0x80) || x >= 0x04A0 || x <= 0x0430; }

// The probes answer for the place the walker probes this update: the side one pixel ahead, the
// floor after the step (and, while falling, after the fall step).
void ledge_probes(KitMachine& k, int state_base) {
    int x = object_x(k), y = object_y(k), s = k.get8("object_state") - state_base;
    int t = k.get8("object_timer");
    int nx = (s == 1 || s == 3) ? x - 1 : x + 1;
    int ny = s >= 3 ? y + fall(t) : y;
    set_probe_result(k, "func_3c1c", ledge_wall(x - 1, y) ? 0x02 : 0x00);
    set_probe_result(k, "func_3bb8", ledge_wall(x + 1, y) ? 0x01 : 0x00);
    set_probe_result(k, "func_3b40", ledge_floor(nx, ny) ? 0x08 : 0x00);
}

// The walking machine as known, one update: on odd counters nothing moves.
struct FallerModel {
    FallerModel(int x_, int y_, int s_, int dd_, int t_) : x(x_), y(y_), s(s_), dd(dd_), t(t_) {}
    int x, y, s, dd, t;
    bool odd_gate = true;
    int falls = 0, landings = 0, fall_turns = 0;
    std::vector<int> fall_start_timer;
    void step(bool odd) {
        if (odd && odd_gate) return;
        bool left = s == 1 || s == 3;
        if (ledge_wall(left ? x - 1 : x + 1, y)) {
            if (s >= 3) fall_turns++;
            s += left ? 1 : -1;
            dd ^= 0x20;
            return;
        }
        x += left ? -1 : 1;
        if (s <= 2) {
            if (!ledge_floor(x, y)) s += 2, falls++, fall_start_timer.push_back(t);
            return;
        }
        y += fall(t);
        if (t < 0x15) t++;
        if (ledge_floor(x, y)) s -= 2, landings++;
    }
};

TEST(GameLedgeWalkers, fallers_walk_off_the_ledge_fall_while_walking_and_land) {
    struct Entry {
        const char* name;
        int palette;  // 0xFFDE written at set-up, or -1
        uint8_t hide;
    };
    const Entry entries[] = {{"func_16_4201", 0x10, 0x4E},
                             {"func_16_5763", -1, 0x4D},
                             {"func_16_5fb9", 0x10, 0x4D},
                             {"func_16_5fce", -1, 0x4D}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, e.name, 0);
        h.start(0x10, 0);
        place_player(m, UpdatePlayer{0x0600, 0x0040});  // to the right
        put_cur_object(m, CurObject{0x0478, 0x0040, 0x4F});
        m.set8("object_attr", 0x00, 2);
        m.set8("object_timer", 0);
        h.before_update = [](KitMachine& k) { ledge_probes(k, 0); };
        // Set-up: facing the player (right), the palette and the contact class, written in that
        // order.
        m.log_bus({{0xFFDE, 0xFFDE}, {0xFFE2, 0xFFE2}});
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 2);
        EXPECT_EQ(facing(m), 0x20);
        EXPECT_EQ(m.get8("object_hide"), e.hide);
        EXPECT_EQ(m.get8("object_attr", 2), e.palette < 0 ? 0x00 : e.palette);
        {
            int de = -1, e2 = -1, n = 0;
            for (const auto& a : m.bus_log()) {
                if (a.write && a.address == 0xFFDE) de = n;
                if (a.write && a.address == 0xFFE2) e2 = n;
                n++;
            }
            ASSERT_GE(e2, 0);
            if (e.palette >= 0) {
                EXPECT_LT(de, e2) << "0xFFDE is written before 0xFFE2";
            }
        }
        m.log_bus({});

        FallerModel w{0x0478, 0x40, 2, 0x20, 0};
        for (int u = 0; u < 300; u++) {
            ASSERT_TRUE(h.update());
            w.step(m.get8("object_frame_counter") & 1);
            ASSERT_EQ(object_x(m), w.x) << "update " << u;
            ASSERT_EQ(object_y(m), w.y) << "update " << u;
            ASSERT_EQ(state(m), w.s) << "update " << u;
            ASSERT_EQ(facing(m), w.dd) << "update " << u;
            ASSERT_EQ(m.get8("object_timer"), w.t) << "update " << u;
        }
        EXPECT_GE(w.falls, 2);
        EXPECT_GE(w.landings, 2);
        EXPECT_GE(w.fall_turns, 1) << "a wall met while falling";
        ASSERT_GE(w.fall_start_timer.size(), 2u);
        EXPECT_GT(w.fall_start_timer[1], 0) << "the second fall goes on with the first one's step";
    }
}

TEST(GameLedgeWalkers, a_faller_blocked_on_both_sides_turns_on_every_step_and_stays) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_4201", 0);
    h.start(0x10, 0);
    put_cur_object(m, CurObject{0x0478, 0x0040, 0x4F});
    m.set8("object_state", 1);
    h.before_update = [](KitMachine& k) {
        set_probe_result(k, "func_3c1c", 0x02);
        set_probe_result(k, "func_3bb8", 0x01);
        set_probe_result(k, "func_3b40", 0x08);
    };
    int s = 1, dd = 0;
    for (int u = 0; u < 8; u++) {
        ASSERT_TRUE(h.update());
        if (!(m.get8("object_frame_counter") & 1)) s ^= 3, dd ^= 0x20;
        EXPECT_EQ(state(m), s) << "update " << u;
        EXPECT_EQ(facing(m), dd) << "update " << u;
        EXPECT_EQ(object_x(m), 0x0478);
        EXPECT_EQ(object_y(m), 0x0040);
    }
}

// 16:4712 while hidden writes object_hide 0x80, 0xFFE8 0, 0xFFDC 0x80 and engine_stop 1; a
// cartridge with the other form of those writes stores 0x80 in engine_stop. Either form runs
// translated.
TEST(GameLedgeWalkers, the_hidden_walker_hides_in_either_form_of_its_writes) {
    const uint8_t stop[2] = {0x01, 0x80};
    KindUpdateCart uc;
    uc.object_tables = true;
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(uc)));
    for (int k : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "form " << k + 1);
        prog.hold_alternative(k, {"body_16_4201"});
        KitMachine m(prog);
        ObjectUpdateHarness h(m, "func_16_4712", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0478, 0x0048, 0x4F});
        m.set8("object_counter_a", 5);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x80);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_attr"), 0x80);
        EXPECT_EQ(m.get8("engine_stop"), stop[k]);
        EXPECT_EQ(state(m), 0);
        EXPECT_EQ(object_y(m), 0x0048);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// 16:4712: hidden while in state 0; once started (state 1) it rises eight pixels in eight updates
// and then walks right (state 3) on every update, with the states one higher.
TEST(GameLedgeWalkers, the_hidden_walker_waits_rises_eight_pixels_and_walks_on_every_update) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_4712", 0);
    h.start(0x10, 0);
    put_cur_object(m, CurObject{0x0478, 0x0048, 0x4F});
    m.set8("object_counter_a", 5);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x80);
    EXPECT_EQ(m.get8("object_counter_a"), 0);
    EXPECT_EQ(m.get8("object_attr"), 0x80);
    EXPECT_EQ(m.get8("engine_stop"), 1);
    EXPECT_EQ(state(m), 0);
    EXPECT_EQ(object_y(m), 0x0048);

    m.set8("object_state", 1);  // started by the contact handling
    h.before_update = [](KitMachine& k) { ledge_probes(k, 1); };
    for (int r = 1; r <= 8; r++) {
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), 0x48 - r);
        EXPECT_EQ(object_x(m), 0x0478);
        EXPECT_EQ(m.get8("object_counter_a"), r);
        EXPECT_EQ(state(m), r < 8 ? 1 : 3);
        EXPECT_EQ(m.get8("object_attr"), r < 8 ? 0x80 : 0x00);
    }
    // Walking right on the platform at Y 0x40, every update, odd counters too, then off the ledge.
    FallerModel w{0x0478, 0x40, 2, 0x00, 0};
    w.odd_gate = false;
    for (int u = 0; u < 12; u++) {
        ASSERT_TRUE(h.update());
        w.step(false);
        ASSERT_EQ(object_x(m), w.x) << "update " << u;
        ASSERT_EQ(object_y(m), w.y) << "update " << u;
        ASSERT_EQ(state(m), w.s + 1) << "update " << u;
    }
    EXPECT_EQ(w.falls, 1);
}

// The reveal through the whole update 16:4000: a bump (bit 5 of object_carry) on the hidden walker
// gives it the contact class kind + 0x70, state 1 and 16 pixels more Y; it then rises.
TEST(GameLedgeWalkers, a_bump_reveals_the_hidden_walker_through_the_contact_handling) {
    KindUpdateCart uc;
    uc.object_tables = true;
    uc.kind_words = {{0, 0x4F, 0x4712}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(uc)));
    KitMachine m(prog);
    ObjectUpdateHarness h(m, "func_16_4712", 0);
    h.start_through_entry(0x10, 0);
    put_cur_object(m, CurObject{0x0478, 0x0048, 0x4F});
    ASSERT_TRUE(h.update());
    ASSERT_EQ(m.get8("object_hide"), 0x80);
    h.carry = 0x20;
    ASSERT_TRUE(h.frame());
    h.carry = 0;
    EXPECT_EQ(m.get8("object_hide"), 0x4F + 0x70);
    EXPECT_EQ(state(m), 1);
    // The contact handling runs before the handler: when the frame's parity lets the handler run
    // too, the rise's first pixel follows on the same update.
    int risen = h.ran ? 1 : 0;
    EXPECT_EQ(object_y(m), 0x0048 + 16 - risen);
    EXPECT_EQ(m.get8("object_counter_a"), risen);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_y(m), 0x0048 + 16 - risen - 1);
    EXPECT_EQ(m.get8("object_counter_a"), risen + 1);
}

}  // namespace
