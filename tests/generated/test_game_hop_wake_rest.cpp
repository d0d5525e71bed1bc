// Three bank-0x16 walkers run by the object-update harness as the object engine runs them,
// translated and interpreted in lockstep: the hopping walker (entries 16:462E, 16:5B0E for kind
// 0x5A and 16:69D3 for kind 0x52 of the second table), the waking walker 16:49A6 and the resting
// wanderer 16:4A6F, whose random stop reads the divider.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The kinds this file gives the handlers that the cartridge reaches through other kind words.
const uint8_t kHopKind = 0x30, kWakeKind = 0x31, kRestKind = 0x32;

// The rise curve 16:749E (to its limit 0x15) and the fall curve 16:7488 as the cartridge holds
// them (the limit's byte repeats once the fall reaches it).
const std::vector<int> kRise = {3, 2, 3, 3, 2, 3, 3, 3, 2, 3, 2, 1, 2, 2, 1, 2, 1, 1, 1, 0, 0, 0};
const std::vector<int> kFall = {0, 0, 1, 1, 1, 2, 1, 2, 2, 1, 2, 3, 2, 3, 3, 3, 2, 3, 3, 2, 3, 3};

// Both carts hold the speed curves and the walking animation's table 16:7603 (its first byte,
// which steps back to the first frame, is this file's); one keeps the scripted probes, the other
// the game's own probes over a block map.
KitCart hop_cart(bool scripted) {
    KindUpdateCart uc;
    uc.object_tables = true;
    uc.scripted_probes = scripted;
    uc.contact = "ret";  // nothing touches these objects
    uc.kind_words = {{0, 0x5A, 0x5B0E}, {1, 0x52, 0x69D3}, {0, kHopKind, 0x462E},
                     {0, kWakeKind, 0x49A6}, {0, kRestKind, 0x4A6F}};
    KitCart cart = kind_update_cart(uc);
    cart.data.push_back({0x16, 0x7603, {0xFD, 0x01, 0x01, 0x01}});
    return cart;
}
KitProgram& scripted_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) built = prog.build(hop_cart(true));
    EXPECT_TRUE(built);
    return prog;
}
KitProgram& map_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) built = prog.build(hop_cart(false));
    EXPECT_TRUE(built);
    return prog;
}

uint8_t state(const KitMachine& m) { return m.get8("object_state"); }
uint8_t facing(const KitMachine& m) { return m.get8("object_attr", 1); }
uint8_t counter(const KitMachine& m) { return m.get8("object_frame_counter"); }
bool odd(const KitMachine& m) { return counter(m) & 1; }

// The player with its reference point (player_box, 8 right of player_x) at ref_x.
void player_at(KitMachine& m, uint16_t ref_x, uint16_t y = 0x0040) {
    m.set16("player_x", (uint16_t)(ref_x - 8));
    m.set16("player_y", y);
}

// The writes logged since the last clear_bus_log to the given addresses, in order.
std::vector<std::pair<uint16_t, uint8_t>> writes_to(const KitMachine& m, const std::vector<uint16_t>& addresses) {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const KitBusAccess& a : m.bus_log())
        for (uint16_t w : addresses)
            if (a.write && a.address == w) out.push_back({a.address, a.value});
    return out;
}
// The last n of them.
std::vector<std::pair<uint16_t, uint8_t>> last_writes(const KitMachine& m, const std::vector<uint16_t>& addresses, size_t n) {
    std::vector<std::pair<uint16_t, uint8_t>> all = writes_to(m, addresses);
    return std::vector<std::pair<uint16_t, uint8_t>>(all.end() - (long)std::min(n, all.size()), all.end());
}
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// A block map for the game's own probes: one block per byte at 0xB000 + 0x100 * (Y >> 4) +
// (X >> 4), 0x60 open and 0x00 solid.
struct BlockMap {
    std::vector<std::pair<int, int>> solid_blocks;  // (column, row)
    bool solid(int x, int y) const {
        for (const auto& b : solid_blocks)
            if (b.first == ((x >> 4) & 0xFF) && b.second == ((y >> 4) & 0xFF)) return true;
        return false;
    }
    void lay(KitMachine& m) const {
        m.fill(0xB000, 0xDE00 - 0xB000, 0x60);
        for (const auto& b : solid_blocks) m.poke((uint16_t)(0xB000 + 0x100 * b.second + b.first), {0x00});
    }
};

// ---------------------------------------------------------------------------------------------
// The hopping walker

// Set-up through the whole update 16:4000: the kind words lead to the three entries.
TEST(HoppingWalker, each_entry_sets_up_on_its_first_update_through_the_kind_tables) {
    struct Case {
        const char* name;
        int set;
        uint8_t kind;
        uint8_t state, facing, palette, hide;
    };
    // The player to the right: the entries that face it walk right, 16:69D3 always left.
    const Case cases[] = {
        {"16:462E", 0, kHopKind, 2, 0x20, 0x10, 0x56},
        {"16:5B0E", 0, 0x5A, 2, 0x20, 0x00, 0x4D},
        {"16:69D3", 1, 0x52, 1, 0x00, 0x00, 0x4D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(scripted_program());
        ObjectUpdateScene sc;
        sc.sprite_set = (uint8_t)c.set;
        sc.counter = 0x10;  // the update sees 0x11, on which none of the three animations acts
        sc.player.x = 0x0500;
        prepare_object_update(m, sc);
        UpdateObject o;
        o.kind = c.kind, o.state = 0, o.hide = 0, o.sprite = 0x20, o.facing = 0x45;
        const uint16_t slot = update_slot_address(0);
        m.poke(slot, update_record(o));
        update_next_frame(m);
        ASSERT_TRUE(update_slot(m, 0));
        EXPECT_EQ(m.peek(slot + 0x0F), c.state);
        EXPECT_EQ(m.peek(slot + 0x0D), c.facing);
        EXPECT_EQ(m.peek(slot + 0x0E), c.palette);
        EXPECT_EQ(m.peek(slot + 0x12), c.hide);
        EXPECT_EQ(m.peek(slot + 0x00) << 8 | m.peek(slot + 0x01), o.x);  // set-up does not move it
        EXPECT_EQ(m.peek(slot + 0x03) << 8 | m.peek(slot + 0x04), o.y);
    }
}

TEST(HoppingWalker, the_kind_0x52_entry_clears_its_facing_on_every_update) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_69d3", 0);
    h.start(0x11, 0);
    player_at(m, 0x0500);
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x00);
    put_cur_object(m, CurObject{0x0480, 0x0060, 0x52});
    ASSERT_TRUE(h.update());  // set-up: left, whatever the player's side
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    for (int u = 0; u < 4; u++) {
        m.set8("object_attr", 0x20, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(facing(m), 0x00) << "update " << u;
        EXPECT_EQ(state(m), 1) << "update " << u;
    }
}

// The walker's expected course over a block map: walk steps on even counters (the side
// probes 7 pixels out at 0x0B and 5 pixels above Y), hop steps on odd ones (the ceiling probe
// 0x12 above Y, the floor probe at the object's point).
struct HopModel {
    const BlockMap& map;
    int x, y, st = 0;
    uint8_t dd = 0;
    int phase = 0, count = 0, timer = 0;
    int player_ref = 0x0300;
    // What happened on the last update.
    bool rose = false, rise_end = false, touch_down = false, wall = false;
    int wall_from = 0;

    void face() {
        bool right = player_ref > x;
        st = right ? 2 : 1;
        dd = right ? 0x20 : 0x00;
    }
    void update(const std::string& entry, int c) {
        rose = rise_end = touch_down = wall = false;
        if (entry == "func_16_5b0e" && (c & 7) == 0) dd ^= 0x20;
        if (entry == "func_16_69d3") dd = 0;
        if (st == 0) {
            if (entry == "func_16_69d3")
                st = 1;
            else
                face();
            return;
        }
        if (c & 1) {
            if (phase != 1) {
                rose = true;
                int b = kRise.at(timer);
                if (timer != 0x15) timer++;
                if (timer == 0x15) {
                    timer = 0, phase = 1, rise_end = true;
                } else {
                    y -= b;
                    if (map.solid(x, y - 0x12)) timer = 0, phase = 1, rise_end = true;
                }
            } else {
                int b = kFall.at(timer);
                if (timer != 0x15) timer++;
                y += b;
                if (map.solid(x, y)) {
                    touch_down = true;
                    phase = 0;
                    if (++count == 4) {
                        timer = phase = count = 0;
                        face();
                    } else {
                        timer = 0x0A;
                        if (st < 3) st += 2;
                    }
                }
            }
        } else if (st == 1 || st == 3) {
            x -= 1;
            if (map.solid(x - 7, y - 0x0B) || map.solid(x - 7, y - 5)) wall = true, wall_from = st, st = 2, dd ^= 0x20;
        } else {
            x += 1;
            if (map.solid(x + 7, y - 0x0B) || map.solid(x + 7, y - 5)) wall = true, wall_from = st, st = 1, dd ^= 0x20;
        }
    }
};

// Ground in block row 6 from column 0x40 to 0x4F (the walker stands at Y 0x0060); tall walls
// (rows 0-5) in columns 0x44 and 0x47 turn it at X 0x0456 and 0x0469, so that over one cycle it
// meets a wall in each of its four walking states.
BlockMap walled_ground() {
    BlockMap map;
    for (int col = 0x40; col <= 0x4F; col++) map.solid_blocks.push_back({col, 6});
    for (int row = 0; row <= 5; row++) map.solid_blocks.push_back({0x44, row}), map.solid_blocks.push_back({0x47, row});
    return map;
}

TEST(HoppingWalker, a_whole_hop_cycle_per_entry_full_rise_three_low_hops_then_facing_the_player) {
    const BlockMap map = walled_ground();
    for (const char* entry : {"func_16_462e", "func_16_5b0e", "func_16_69d3"}) {
        SCOPED_TRACE(entry);
        KitMachine m(map_program());
        ObjectUpdateHarness h(m, entry, 0);
        h.start(0x10, 0);
        map.lay(m);
        player_at(m, 0x0300);  // far to the left
        put_cur_object(m, CurObject{0x0460, 0x0060, 0x5A});
        HopModel w{map, 0x0460, 0x0060};
        m.log_bus({{0xFFD0, 0xFFEF}});
        std::vector<int> apexes, rise_steps, touch_downs_y;
        int steps = 0, turns[5] = {0, 0, 0, 0, 0};
        for (int u = 0; u < 240 && touch_downs_y.size() < 4; u++) {
            if (touch_downs_y.size() == 3 && w.player_ref != 0x0500) {
                // Before the fourth touch-down the player moves to the right and the facing
                // byte gets bits of its own: the cycle's end rewrites the whole byte.
                w.player_ref = 0x0500;
                player_at(m, 0x0500);
                m.set8("object_attr", (uint8_t)(facing(m) | 0x45), 1);
                w.dd |= 0x45;
            }
            m.clear_bus_log();
            ASSERT_TRUE(h.update());
            w.update(entry, counter(m));
            ASSERT_EQ(object_x(m), w.x) << "update " << u;
            ASSERT_EQ(object_y(m), w.y) << "update " << u;
            ASSERT_EQ(state(m), w.st) << "update " << u;
            ASSERT_EQ(facing(m), w.dd) << "update " << u;
            ASSERT_EQ(m.get8("object_timer"), w.timer) << "update " << u;
            ASSERT_EQ(m.get8("object_counter_a"), w.phase) << "update " << u;
            ASSERT_EQ(m.get8("object_counter_a", 1), w.count) << "update " << u;
            if (w.wall) turns[w.wall_from]++;
            if (w.rose) steps++;
            if (w.rise_end) apexes.push_back(0x0060 - w.y), rise_steps.push_back(steps), steps = 0;
            if (w.touch_down) touch_downs_y.push_back(w.y);
            if (w.touch_down && touch_downs_y.size() == 4) {
                // The cycle's end: the curve index and both counter bytes cleared in that order,
                // then the facing call writes the state.
                Writes all = writes_to(m, {0xFFE0, 0xFFE8, 0xFFE9, 0xFFDF});
                ASSERT_GE(all.size(), 4u);
                EXPECT_EQ(Writes(all.end() - 4, all.end()),
                          (Writes{{0xFFE0, 0x00}, {0xFFE8, 0x00}, {0xFFE9, 0x00}, {0xFFDF, 0x02}}));
            }
        }
        // One full rise of 40 pixels over 20 hop steps and a 21st that does not move, then three
        // low rises of 13 pixels over 10 steps and an 11th; every hop lands where it started.
        EXPECT_EQ(apexes, (std::vector<int>{40, 13, 13, 13}));
        EXPECT_EQ(rise_steps, (std::vector<int>{21, 11, 11, 11}));
        EXPECT_EQ(touch_downs_y, (std::vector<int>{0x60, 0x60, 0x60, 0x60}));
        // The fourth touch-down: every counter 0, facing the player on the right.
        EXPECT_EQ(m.get8("object_timer"), 0);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        EXPECT_EQ(state(m), 2);
        EXPECT_EQ(facing(m), 0x20);
        // The walls turned it in each walking state: 1 and 3 to 2, 2 and 4 to 1.
        for (int s = 1; s <= 4; s++) EXPECT_GE(turns[s], 1) << "no wall turn in state " << s;
        // The next update begins a full hop again.
        ASSERT_TRUE(h.run_updates(2));
        EXPECT_EQ(object_y(m), 0x0060 - 3);
        EXPECT_EQ(m.get8("object_timer"), 1);
    }
}

TEST(HoppingWalker, the_first_touch_down_counts_one_and_starts_a_low_hop_from_the_eleventh_step) {
    const BlockMap map = walled_ground();
    KitMachine m(map_program());
    ObjectUpdateHarness h(m, "func_16_462e", 0);
    h.start(0x10, 0);
    map.lay(m);
    player_at(m, 0x0300);
    put_cur_object(m, CurObject{0x0460, 0x0060, kHopKind});
    ASSERT_TRUE(h.update());  // set-up: facing left
    ASSERT_EQ(state(m), 1);
    int u = 0;
    m.log_bus({{0xFFD0, 0xFFEF}});
    while (m.get8("object_counter_a", 1) == 0 && u++ < 200) {
        m.clear_bus_log();
        ASSERT_TRUE(h.update());
    }
    // The touch-down: rising again, the count, the low hop's start, then the state.
    EXPECT_EQ(last_writes(m, {0xFFE8, 0xFFE9, 0xFFE0, 0xFFDF}, 4),
              (Writes{{0xFFE8, 0x00}, {0xFFE9, 0x01}, {0xFFE0, 0x0A}, {0xFFDF, 0x03}}));
    EXPECT_EQ(m.get8("object_counter_a", 1), 1);
    EXPECT_EQ(m.get8("object_counter_a"), 0);
    EXPECT_EQ(m.get8("object_timer"), 0x0A);
    EXPECT_EQ(state(m), 3);
    EXPECT_EQ(object_y(m), 0x0060);
    // The next hop step rises by the curve's eleventh byte (2).
    ASSERT_TRUE(h.run_updates(2));
    EXPECT_EQ(object_y(m), 0x0060 - 2);
}

// A ceiling block over the walker: the probe 0x12 pixels above finds it once the walker has risen
// to Y 0x40 (0x40 - 0x12 lies in block row 2). The rise ends there and the fall starts from the
// curve's first byte.
TEST(HoppingWalker, a_ceiling_ends_the_rise_where_it_is_and_the_fall_starts_at_the_curves_start) {
    BlockMap map;
    for (int col = 0x40; col <= 0x4F; col++) map.solid_blocks.push_back({col, 6}), map.solid_blocks.push_back({col, 2});
    KitMachine m(map_program());
    ObjectUpdateHarness h(m, "func_16_5b0e", 0);
    h.start(0x10, 0);
    map.lay(m);
    player_at(m, 0x0300);
    put_cur_object(m, CurObject{0x0480, 0x0060, 0x5A});
    ASSERT_TRUE(h.update());
    // Rising: 3, 2, 3, 3, 2, 3, 3, 3, 2, 3, 2, 1, 2 pixels reach 0x40.
    int y = 0x60, k = 0;
    while (y > 0x40) {
        ASSERT_TRUE(h.update());
        if (!odd(m)) continue;
        y -= kRise.at(k++);
        ASSERT_EQ(object_y(m), y) << "rise step " << k;
    }
    EXPECT_EQ(y, 0x40);
    EXPECT_EQ(m.get8("object_counter_a"), 1);  // falling
    EXPECT_EQ(m.get8("object_timer"), 0);
    // Falling: 0, 0, 1, 1, 1, 2 ...
    for (int f = 0; f < 6;) {
        ASSERT_TRUE(h.update());
        if (!odd(m)) continue;
        y += kFall.at(f++);
        ASSERT_EQ(object_y(m), y) << "fall step " << f;
    }
}

// ---------------------------------------------------------------------------------------------
// The waking walker

const uint16_t kWakeX = 0x0480, kWakeY = 0x0060;

void wake_scene(KitMachine& m, ObjectUpdateHarness& h, uint8_t sprite = 0x38, uint8_t start_counter = 0x10) {
    h.start(start_counter, 0);
    put_cur_object(m, CurObject{kWakeX, kWakeY, kWakeKind, 0xAB0E, 2, sprite});
    player_at(m, 0x0300);
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x00);
    set_probe_result(m, "func_3b40", 0x08);  // standing on the ground
}

TEST(WakingWalker, asleep_it_takes_class_0x20_and_wakes_below_0x40_pixels_on_the_low_bytes) {
    struct Case {
        uint16_t player_ref;
        uint8_t state;
    };
    const Case cases[] = {
        {kWakeX + 0x3F, 5}, {kWakeX + 0x40, 0},    // to the right
        {kWakeX - 0x3F, 5}, {kWakeX - 0x40, 0},    // to the left
        {kWakeX + 0x100, 5}, {kWakeX - 0x100, 5},  // same low byte: distance 0
        {kWakeX + 0x13F, 5}, {kWakeX + 0x140, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_ref);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_49a6", 0);
        wake_scene(m, h);
        player_at(m, c.player_ref);
        // Asleep it runs on every frame and writes its class each time.
        for (int f = 0; f < 3; f++) {
            m.set8("object_hide", 0x33);
            ASSERT_TRUE(h.frame());
            ASSERT_TRUE(h.ran);
            EXPECT_EQ(m.get8("object_hide"), 0x20);
            EXPECT_EQ(state(m), c.state);
            if (c.state) break;
        }
        EXPECT_EQ(object_x(m), kWakeX);
        EXPECT_EQ(object_y(m), kWakeY);
        EXPECT_EQ(m.get8("object_sprite"), 0x38);
    }
}

TEST(WakingWalker, it_shakes_for_0x20_updates_and_its_sprite_ends_as_it_began) {
    for (uint8_t sprite : {0x38, 0x39}) {
        SCOPED_TRACE(sprite);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_49a6", 0);
        wake_scene(m, h, sprite);
        m.set8("object_state", 5);
        int toggles = 0;
        for (int u = 1; u <= 0x20; u++) {
            ASSERT_TRUE(h.update());
            if (!odd(m)) toggles++;
            EXPECT_EQ(m.get8("object_sprite"), sprite ^ (toggles & 1)) << "update " << u;
            if (u < 0x20) {
                EXPECT_EQ(state(m), 5) << "update " << u;
                EXPECT_EQ(m.get8("object_counter_a", 2), u) << "update " << u;
            }
        }
        EXPECT_EQ(toggles, 16);
        EXPECT_EQ(state(m), 6);
        EXPECT_EQ(m.get8("object_counter_a", 2), 0);
        EXPECT_EQ(m.get8("object_sprite"), sprite);
        EXPECT_EQ(object_x(m), kWakeX);
        EXPECT_EQ(object_y(m), kWakeY);
    }
}

// Growing: one sprite step on every update whose counter is divisible by 8, up to 0x3E exactly;
// then it faces the player, takes class 0x4D and lifts a rider (carry bit 3) by 8 pixels.
TEST(WakingWalker, it_grows_every_8th_update_to_0x3e_then_faces_the_player_and_lifts_a_rider) {
    struct Case {
        uint8_t sprite;   // at the start of growing
        uint8_t carry;    // object_carry on every update
        int lift;         // pixels the player goes up
    };
    const Case cases[] = {{0x3C, 0x00, 0}, {0x3D, 0x08, 8}, {0x3C, 0x18, 8}, {0x3C, 0x17, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sprite * 0x100 + c.carry);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_49a6", 0);
        wake_scene(m, h, c.sprite, 0x13);
        player_at(m, kWakeX + 0x30, 0x0050);
        m.set8("object_state", 6);
        m.set8("object_hide", 0x20);
        h.carry = c.carry;
        int sprite = c.sprite, steps = 0;
        for (int u = 0; u < 40 && state(m) == 6; u++) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 7) == 0) sprite++, steps++;
            EXPECT_EQ(m.get8("object_sprite"), sprite) << "update " << u;
            EXPECT_EQ(state(m), sprite == 0x3E ? 2 : 6) << "update " << u;
            EXPECT_EQ(m.get8("object_hide"), sprite == 0x3E ? 0x4D : 0x20) << "update " << u;
            EXPECT_EQ(m.get16("player_y"), sprite == 0x3E ? 0x0050 - c.lift : 0x0050) << "update " << u;
        }
        EXPECT_EQ(steps, 0x3E - c.sprite);
        EXPECT_EQ(facing(m), 0x20);
        EXPECT_EQ(object_x(m), kWakeX);
    }
}

TEST(WakingWalker, against_a_wall_it_moves_a_pixel_and_requests_noise_1_on_every_step_never_turning) {
    struct Case {
        uint8_t state, facing;
        const char* probe;
        uint8_t wall;
        int dx;
    };
    const Case cases[] = {{1, 0x00, "func_3c30", 0x02, -1}, {2, 0x20, "func_3bcc", 0x01, +1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_49a6", 0);
        wake_scene(m, h, 0x3E);
        m.set8("object_state", c.state);
        m.set8("object_attr", c.facing, 1);
        int x = kWakeX;
        for (int u = 1; u <= 12; u++) {
            bool walled = u > 4;
            set_probe_result(m, c.probe, walled ? c.wall : 0x00);
            ASSERT_TRUE(h.update());
            bool step = !odd(m);
            if (step) x += c.dx;
            EXPECT_EQ(object_x(m), x) << "update " << u;
            EXPECT_EQ(object_y(m), kWakeY) << "update " << u;
            EXPECT_EQ(state(m), c.state) << "update " << u;
            EXPECT_EQ(facing(m), c.facing) << "update " << u;
            std::vector<ObjectUpdateSound> expected;
            if (step && walled) expected.push_back({h.updates, "sfx_request_noise", 0x01});
            EXPECT_EQ(h.sounds_of(h.updates), expected) << "update " << u;
        }
    }
}

// Off a ledge: the odd update without ground only changes the state; the fall steps follow the
// curve from its first byte while the walk steps go on between them; a touch-down restores the
// walking state without a move, and the next fall starts at the curve's start again.
TEST(WakingWalker, off_a_ledge_it_falls_from_the_curves_start_each_time_and_walks_on) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_49a6", 0);
    wake_scene(m, h, 0x3E, 0x10);  // the first update sees counter 0x11: odd
    m.set8("object_state", 2);
    m.set8("object_attr", 0x20, 1);
    int x = kWakeX, y = kWakeY;
    for (int fall = 0; fall < 2; fall++) {
        SCOPED_TRACE(fall);
        set_probe_result(m, "func_3b40", 0x00);  // the ground ends
        ASSERT_TRUE(h.update());
        ASSERT_TRUE(odd(m));
        EXPECT_EQ(state(m), 4);
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(object_y(m), y);
        for (int k = 0; k < 8; k++) {
            ASSERT_TRUE(h.update());  // even: a walk step
            EXPECT_EQ(object_x(m), ++x);
            EXPECT_EQ(object_y(m), y);
            ASSERT_TRUE(h.update());  // odd: a fall step
            y += kFall.at(k);
            EXPECT_EQ(object_y(m), y) << "fall step " << k;
            EXPECT_EQ(object_x(m), x);
            EXPECT_EQ(state(m), 4);
        }
        set_probe_result(m, "func_3b40", 0x08);  // ground under it
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), ++x);
        ASSERT_TRUE(h.update());  // the touch-down: no move
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(state(m), 2);
        EXPECT_EQ(m.get8("object_timer"), 0);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), ++x);
    }
}

// ---------------------------------------------------------------------------------------------
// The resting wanderer

const uint16_t kRestX = 0x0480;

void rest_scene(KitMachine& m, ObjectUpdateHarness& h, uint16_t player_ref, uint8_t start_counter = 0x10) {
    h.start(start_counter, 0);
    put_cur_object(m, CurObject{kRestX, 0x0060, kRestKind, 0xAB0E, 2, 0x40});
    player_at(m, player_ref);
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x00);
    m.set_divider(0x2000);
    m.clear_bus_log();
}

TEST(RestingWanderer, the_first_update_rests_it_on_the_players_side) {
    struct Case {
        uint16_t player_ref;
        uint8_t state, facing;
    };
    const Case cases[] = {{kRestX - 1, 3, 0x00}, {kRestX, 3, 0x00}, {kRestX + 1, 4, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_ref);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_4a6f", 0);
        rest_scene(m, h, c.player_ref);
        m.set8("object_attr", 0x10, 2);
        m.set8("object_attr", 0x45, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(m.get8("object_sprite"), 0x44);
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(m.get8("object_attr", 2), 0x00);
        EXPECT_EQ(object_x(m), kRestX);
        EXPECT_TRUE(m.timer_reads().empty());
    }
}

// A rest counts 0x28 even-counter updates (0x50 updates), the sprite's bit 0 turning over on each;
// then 0x24 updates of standing with only the palette flashing; on the last of them the walking
// sprite and class, and (on its even counter) the walking animation and a step.
TEST(RestingWanderer, rests_0x50_updates_stands_0x24_then_walks_with_sprite_0x40_and_class_0x4c) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_4a6f", 0);
    rest_scene(m, h, kRestX - 0x40, 0x10);
    ASSERT_TRUE(h.update());  // set-up on counter 0x11
    ASSERT_EQ(state(m), 3);
    int counted = 0, updates = 0;
    m.log_bus({{0xFFD0, 0xFFEF}});
    while (state(m) == 3 && updates < 0x60) {
        m.clear_bus_log();
        ASSERT_TRUE(h.update());
        updates++;
        if (!odd(m)) counted++;
        EXPECT_EQ(m.get8("object_sprite"), 0x44 | (counted & 1)) << "update " << updates;
        if (state(m) == 3) {
            EXPECT_EQ(m.get8("object_counter_a", 1), counted) << "update " << updates;
        }
        EXPECT_EQ(object_x(m), kRestX);
    }
    EXPECT_EQ(counted, 0x28);
    EXPECT_EQ(updates, 0x50);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0);
    EXPECT_EQ(m.get8("object_counter_a", 2), 0);
    EXPECT_EQ(m.get8("object_countdown"), 0x24);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    // The rest end: both counter bytes cleared, then the walking state, then the standing count.
    EXPECT_EQ(last_writes(m, {0xFFE9, 0xFFEA, 0xFFDF, 0xFFEC}, 4),
              (Writes{{0xFFE9, 0x00}, {0xFFEA, 0x00}, {0xFFDF, 0x01}, {0xFFEC, 0x24}}));

    // Standing: only bit 4 of 0xFFDE turns over, on the even counters.
    uint8_t sprite = m.get8("object_sprite"), palette = 0;
    for (int u = 1; u < 0x24; u++) {
        ASSERT_TRUE(h.update());
        if (!odd(m)) palette ^= 0x10;
        EXPECT_EQ(m.get8("object_attr", 2), palette) << "standing update " << u;
        EXPECT_EQ(m.get8("object_countdown"), 0x24 - u) << "standing update " << u;
        EXPECT_EQ(m.get8("object_sprite"), sprite) << "standing update " << u;
        EXPECT_EQ(m.get8("object_hide"), 0x4D) << "standing update " << u;
        EXPECT_EQ(object_x(m), kRestX) << "standing update " << u;
    }
    EXPECT_TRUE(m.timer_reads().empty());
    m.set_divider(0x2000);
    m.clear_bus_log();
    ASSERT_TRUE(h.update());  // the count ends on an even counter
    ASSERT_FALSE(odd(m));
    EXPECT_EQ(m.get8("object_countdown"), 0);
    EXPECT_EQ(m.get8("object_hide"), 0x4C);
    std::vector<KitBusAccess> reads = m.timer_reads();
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_NE(reads[0].value & 0x3F, 0) << reads[0];
    EXPECT_EQ(m.get8("object_sprite"), 0x40 + 1);  // the animation's first frame step
    EXPECT_EQ(m.get8("object_counter_a", 2), 1);
    EXPECT_EQ(object_x(m), kRestX - 1);
    EXPECT_EQ(state(m), 1);
}

// The random stop, swept over 0x48 divider phases: an even-counter walking update reads DIV once;
// DIV AND 0x3F = 0 rests the wanderer on the player's side with no step, any other value steps.
TEST(RestingWanderer, the_divider_stops_one_walking_step_in_64_and_rests_it_facing_the_player) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_4a6f", 0);
    int rests = 0, steps = 0;
    for (int phase = 0; phase < 0x48; phase++) {
        SCOPED_TRACE(phase);
        rest_scene(m, h, kRestX + 0x30, 0x11);  // the update sees counter 0x12; player right
        m.set8("object_state", 1);
        m.set8("object_hide", 0x4C);
        m.set8("object_attr", 0x10, 2);
        m.set8("object_sprite", 0x41);
        m.set8("object_counter_a", 1, 2);
        m.log_bus({{0xFFD0, 0xFFEF}});
        m.set_divider((uint16_t)(phase << 8));
        m.clear_bus_log();
        ASSERT_TRUE(h.update());
        ASSERT_FALSE(odd(m));
        std::vector<KitBusAccess> reads = m.timer_reads();
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].address, 0xFF04);
        if ((reads[0].value & 0x3F) == 0) {
            rests++;
            EXPECT_EQ(state(m), 4);
            EXPECT_EQ(facing(m), 0x20);
            EXPECT_EQ(m.get8("object_sprite"), 0x44);
            EXPECT_EQ(m.get8("object_hide"), 0x4D);
            EXPECT_EQ(m.get8("object_attr", 2), 0x00);
            EXPECT_EQ(object_x(m), kRestX);
            // The rest start after facing the player: state, sprite, palette byte, class.
            EXPECT_EQ(last_writes(m, {0xFFDF, 0xFFDB, 0xFFDE, 0xFFE2}, 4),
                      (Writes{{0xFFDF, 0x04}, {0xFFDB, 0x44}, {0xFFDE, 0x00}, {0xFFE2, 0x4D}}));
        } else {
            steps++;
            EXPECT_EQ(state(m), 1);
            EXPECT_EQ(m.get8("object_sprite"), 0x42);
            EXPECT_EQ(m.get8("object_hide"), 0x4C);
            EXPECT_EQ(object_x(m), kRestX - 1);
        }
    }
    EXPECT_GE(rests, 1);
    EXPECT_GE(steps, 1);
    // An odd-counter walking update reads no divider and takes no step.
    rest_scene(m, h, kRestX + 0x30, 0x10);
    m.set8("object_state", 1);
    m.set_divider(0x0000);
    m.clear_bus_log();
    ASSERT_TRUE(h.update());
    ASSERT_TRUE(odd(m));
    EXPECT_TRUE(m.timer_reads().empty());
    EXPECT_EQ(object_x(m), kRestX);
    EXPECT_EQ(state(m), 1);
}

TEST(RestingWanderer, a_wall_flips_state_and_facing_after_the_step) {
    struct Case {
        uint8_t state, facing;
        const char* probe;
        uint8_t wall;
        int dx;
    };
    const Case cases[] = {{1, 0x00, "func_3c1c", 0x02, -1}, {2, 0x20, "func_3bb8", 0x01, +1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_4a6f", 0);
        rest_scene(m, h, kRestX, 0x11);
        m.set8("object_state", c.state);
        m.set8("object_attr", c.facing, 1);
        m.set8("object_hide", 0x4C);
        set_probe_result(m, c.probe, c.wall);
        m.set_divider(0x2000);
        m.clear_bus_log();
        ASSERT_TRUE(h.update());
        std::vector<KitBusAccess> reads = m.timer_reads();
        ASSERT_EQ(reads.size(), 1u);
        ASSERT_NE(reads[0].value & 0x3F, 0) << reads[0];
        EXPECT_EQ(object_x(m), kRestX + c.dx);
        EXPECT_EQ(state(m), c.state ^ 3);
        EXPECT_EQ(facing(m), c.facing ^ 0x20);
        // The next step goes the other way.
        set_probe_result(m, c.probe, 0x00);
        m.set_divider(0x2000);
        m.clear_bus_log();
        ASSERT_TRUE(h.run_updates(2));
        reads = m.timer_reads();
        ASSERT_EQ(reads.size(), 1u);
        ASSERT_NE(reads[0].value & 0x3F, 0) << reads[0];
        EXPECT_EQ(object_x(m), kRestX);
        EXPECT_EQ(state(m), c.state ^ 3);
    }
}

}  // namespace
