// The platforms of bank 0x16 that react to the rider: the circular-path carrier, the pushing
// strip, the sinking platform, the travelling platform and the route platform, with the ride
// platform's last state that ends through the route platform's reset. Run by the object-update
// harness as the object engine runs them; a rider is the carry byte's bit 3, set before a frame
// as the contact scan sets it while the player stands on the object. Translated and interpreted
// in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The carrier's step tables, entries 1-20 of each (entries 0 and 21 hold 0x80 and are never read).
const uint8_t kSine[21] = {0x80, 1, 0, 1, 0, 2, 1, 1, 2, 2, 2, 3, 2, 3, 2, 3, 3, 3, 3, 3, 3};
const uint8_t kCosine[21] = {0x80, 4, 3, 3, 3, 3, 3, 2, 3, 2, 3, 2, 2, 2, 1, 1, 2, 0, 1, 0, 0};
std::vector<uint8_t> table_bytes(const uint8_t (&t)[21]) {
    std::vector<uint8_t> bytes(t, t + 21);
    bytes.push_back(0x80);
    return bytes;
}

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart uc;
        uc.kind_words = {{1, 0x43, 0x6355}, {1, 0x49, 0x6683}};
        KitCart cart = kind_update_cart(uc);
        cart.data.push_back({0x16, 0x6519, table_bytes(kSine)});
        cart.data.push_back({0x16, 0x652F, table_bytes(kCosine)});
        cart.data.push_back({0x16, 0x75D3, {0x01, 0x01, 0x01}});  // the three-frame cycle's steps
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

constexpr uint16_t kX = 0x0480, kY = 0x0160;  // where every platform is placed (its list entry too)

struct Point {
    int x, y;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
std::ostream& operator<<(std::ostream& out, const Point& p) {
    return out << std::hex << "(0x" << p.x << ", 0x" << p.y << ")" << std::dec;
}
Point platform(const KitMachine& m) { return {object_x(m), object_y(m)}; }
Point rider(const KitMachine& m) { return {m.get16("player_x"), m.get16("player_y")}; }
bool counter_even(const KitMachine& m) { return (m.get8("object_frame_counter") & 1) == 0; }

// The player beside the platform: the harness writes player_box 8 right of player_x, so
// player_x = X - 8 is level with the object; dx moves the player to the right of it.
void place_player(KitMachine& m, int dx) {
    m.set16("player_x", kX - 8 + dx);
    m.set16("player_y", kY - 0x20);
    m.set8("player_x_speed", 0);
}

// The object and its level entry (link 0xAB0E names the entry's byte 2), for a reset to read.
void put_platform(KitMachine& m, uint8_t kind, uint8_t sprite = 0x40) {
    put_cur_object(m, CurObject{kX, kY, kind, 0xAB0E, 2, sprite});
    m.poke(0xAB0C, {uint8_t(kX >> 8), uint8_t(kX & 0xFF), 0x02, uint8_t(kY >> 8), uint8_t(kY & 0xFF), kind});
}

// ---------------------------------------------------------------------------------------------
// The circular-path carrier

// The path written from the quarters: per step (dx, dy) and whether the step ends a quarter.
struct Step {
    int dx, dy;
};
std::vector<Step> circle_steps(bool clockwise) {
    std::vector<int> down, across;
    for (int i = 1; i <= 20; i++) down.push_back(kSine[i]);         // V1: sine 1 -> 20, down
    for (int i = 1; i <= 20; i++) down.push_back(kCosine[i]);       // V2: cosine 1 -> 20, down
    for (int i = 20; i >= 1; i--) down.push_back(-kCosine[i]);      // V3: cosine 20 -> 1, up
    for (int i = 20; i >= 1; i--) down.push_back(-kSine[i]);        // V4: sine 20 -> 1, up
    std::vector<int> h0, h1, h2, h3;
    for (int i = 20; i >= 1; i--) h0.push_back(kSine[i]);           // H0: right
    for (int i = 1; i <= 20; i++) h1.push_back(-kSine[i]);          // H1: left
    for (int i = 1; i <= 20; i++) h2.push_back(-kCosine[i]);        // H2: left
    for (int i = 20; i >= 1; i--) h3.push_back(kCosine[i]);         // H3: right
    const std::vector<int>* order[4] = {&h0, &h1, &h2, &h3};
    const int first = clockwise ? 0 : 2;
    for (int q = 0; q < 4; q++) {
        const std::vector<int>& h = *order[(first + q) % 4];
        across.insert(across.end(), h.begin(), h.end());
    }
    std::vector<Step> steps;
    for (int k = 0; k < 80; k++) steps.push_back({across[k], down[k]});
    return steps;
}

TEST(CircleCarrier, set_up_rises_to_the_top_point_and_picks_the_direction_from_the_players_side) {
    struct Case {
        const char* what;
        int player_dx;
        uint8_t state, e8, e9, facing;
    };
    const Case cases[] = {
        {"player right", +0x10, 0x10, 0x01, 0x14, 0x20},
        {"player level", 0, 0x12, 0x01, 0x01, 0x00},
        {"player left", -0x10, 0x12, 0x01, 0x01, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6355", 1);
        h.start(0x0F);  // the set-up's frame sees an even counter: still no step
        put_platform(m, 0x43);
        place_player(m, c.player_dx);
        ASSERT_TRUE(h.update());
        EXPECT_TRUE(counter_even(m));
        EXPECT_EQ(platform(m), (Point{kX, kY - 0x24}));
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(m.get8("object_counter_a"), c.e8);
        EXPECT_EQ(m.get8("object_counter_a", 1), c.e9);
        EXPECT_EQ(m.get8("object_attr", 1), c.facing);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
    }
}

// A whole turn each way with the player on board: a step on each update with an even counter
// only, every axis's displacement given to the rider in the same update, the carry shifts called
// on every step (also with B = 0), engine_path_continue 0 exactly on the steps that end a
// quarter, the quarter points passed, and back on the top point with the set-up's counters.
TEST(CircleCarrier, a_turn_each_way_passes_the_quarter_points_and_closes_carrying_the_rider) {
    for (bool clockwise : {true, false}) {
        SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6355", 1);
        h.start(0x10);
        put_platform(m, 0x43);
        place_player(m, clockwise ? +0x10 : -0x10);
        ASSERT_TRUE(h.update());
        const Point top{kX, kY - 0x24};
        ASSERT_EQ(platform(m), top);
        const uint8_t state0 = m.get8("object_state");
        const uint8_t e8 = m.get8("object_counter_a"), e9 = m.get8("object_counter_a", 1);
        const Point r0 = rider(m);
        h.carry = 0x08;

        const std::vector<Step> steps = circle_steps(clockwise);
        Point p = top;
        int k = 0;
        while (k < 80) {
            m.log_bus({{0xFFC0, 0xFFC3}, {0xAF27, 0xAF27}});
            m.clear_bus_log();
            ASSERT_TRUE(h.update());
            std::vector<uint8_t> path_writes;
            int rider_y_writes = 0, rider_x_writes = 0;
            for (const KitBusAccess& a : m.bus_log()) {
                if (!a.write) continue;
                if (a.address == 0xAF27) path_writes.push_back(a.value);
                if (a.address == 0xFFC0) rider_y_writes++;
                if (a.address == 0xFFC2) rider_x_writes++;
            }
            m.log_bus({});
            if (!counter_even(m)) {
                ASSERT_EQ(platform(m), p) << "no step on an odd counter, step " << k;
                ASSERT_TRUE(path_writes.empty());
                continue;
            }
            p.x += steps[k].dx, p.y += steps[k].dy;
            k++;
            ASSERT_EQ(platform(m), p) << "step " << k;
            ASSERT_EQ(rider(m), (Point{r0.x + p.x - top.x, r0.y + p.y - top.y})) << "step " << k;
            ASSERT_EQ(rider_y_writes, 1) << "step " << k;  // the carry shift runs, B = 0 or not
            ASSERT_EQ(rider_x_writes, 1) << "step " << k;
            const bool ends = k % 20 == 0;  // both quarters end together every 20 steps
            const std::vector<uint8_t> expected_writes =
                ends ? std::vector<uint8_t>{0, 0} : std::vector<uint8_t>{0, 1, 0, 1};
            ASSERT_EQ(path_writes, expected_writes) << "step " << k;
            ASSERT_EQ(m.get8("engine_path_continue"), ends ? 0 : 1);
            const int side = clockwise ? 1 : -1;
            if (k == 20) { EXPECT_EQ(p, (Point{top.x + side * 40, top.y + 40})); }
            if (k == 40) { EXPECT_EQ(p, (Point{top.x, top.y + 80})); }
            if (k == 60) { EXPECT_EQ(p, (Point{top.x - side * 40, top.y + 40})); }
        }
        EXPECT_EQ(platform(m), top);
        EXPECT_EQ(rider(m), r0);
        EXPECT_EQ(m.get8("object_state"), state0);
        EXPECT_EQ(m.get8("object_counter_a"), e8);
        EXPECT_EQ(m.get8("object_counter_a", 1), e9);
    }
}

// The quarters read from the nibbles: a high nibble outside 1-3 runs V4 (up by the sine entry),
// a low one outside 0-2 runs H3 (right by the cosine entry); V4 ends into V1 by - 0x40 and H3
// into H0 by - 4, each leaving the other nibble as it stands.
TEST(CircleCarrier, nibbles_outside_the_quarters_take_the_last_ones_and_the_wraps_keep_the_other_nibble) {
    struct Case {
        uint8_t state, e8, e9;
        int dx, dy;
        uint8_t state_after, e8_after, e9_after;
    };
    const Case cases[] = {
        {0x43, 5, 7, +kCosine[7], -kSine[5], 0x43, 4, 6},
        {0x07, 5, 7, +kCosine[7], -kSine[5], 0x07, 4, 6},
        {0x5F, 5, 7, +kCosine[7], -kSine[5], 0x5F, 4, 6},
        {0x42, 1, 5, -kCosine[5], -kSine[1], 0x12, 1, 6},  // V4 ends: V1 from step 1, H2 goes on
        {0x23, 5, 1, +kCosine[1], +kCosine[5], 0x20, 6, 20},  // H3 ends: H0 from step 20, V2 goes on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state 0x" << std::hex << int(c.state));
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6355", 1);
        h.start(0x11);  // the update sees 0x12
        put_platform(m, 0x43);
        place_player(m, 0);
        m.set8("object_state", c.state);
        m.set8("object_counter_a", c.e8);
        m.set8("object_counter_a", c.e9, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(platform(m), (Point{kX + c.dx, kY + c.dy}));
        EXPECT_EQ(m.get8("object_state"), c.state_after);
        EXPECT_EQ(m.get8("object_counter_a"), c.e8_after);
        EXPECT_EQ(m.get8("object_counter_a", 1), c.e9_after);
    }
}

// Kind 0x43 of the second table runs the carrier through the update entry, and kind 0x49 the
// travelling platform.
TEST(RiderPlatforms, the_second_kind_table_leads_kinds_0x43_and_0x49_to_their_handlers) {
    for (uint8_t kind : {0x43, 0x49}) {
        SCOPED_TRACE(kind == 0x43 ? "carrier" : "travelling platform");
        KitMachine m(program());
        ObjectUpdateHarness h(m, kind == 0x43 ? "func_16_6355" : "func_16_6683", 0);
        h.through_entry = true;
        h.start(0x10, 0);
        m.set8("player_hurt_state", 0);
        m.set8("special_screen_request", 0);
        m.set8("engine_sprite_table", 1);
        put_platform(m, kind);
        place_player(m, +0x10);
        ASSERT_TRUE(h.update());
        if (kind == 0x43) {
            EXPECT_EQ(platform(m), (Point{kX, kY - 0x24}));
            EXPECT_EQ(m.get8("object_state"), 0x10);
            EXPECT_EQ(m.get8("object_hide"), 0x48);
        } else {
            EXPECT_EQ(m.get8("object_state"), 4);
            EXPECT_EQ(m.get8("object_hide"), 0x20);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The pushing strip

TEST(PushingStrip, pushes_a_standing_player_right_on_every_second_object_frame_and_never_moves) {
    for (bool standing : {true, false}) {
        SCOPED_TRACE(standing ? "player standing" : "nobody on it");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6236", 1);
        h.start(0x10);
        put_platform(m, 0x30);
        place_player(m, 0);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        const Point r0 = rider(m);
        h.carry = standing ? 0x08 : 0x00;
        int pushed = 0;
        for (int k = 0; k < 12; k++) {
            ASSERT_TRUE(h.update());
            if (standing && counter_even(m)) pushed++;
            ASSERT_EQ(rider(m), (Point{r0.x + pushed, r0.y})) << "update " << h.updates;
            ASSERT_EQ(platform(m), (Point{kX, kY}));
            ASSERT_EQ(m.get8("object_state"), 1);
        }
        EXPECT_EQ(pushed, standing ? 6 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The sinking platform

// Stood on from rest: one pixel down (the rider too) per update with an even counter, 0x18 in
// all; the step that finds no depth left only changes to state 3; the next update resets it at
// its list entry as a new object.
TEST(SinkingPlatform, sinks_with_the_rider_to_full_depth_then_starts_over_at_its_entry) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_6258", 1);
    h.start(0x10);
    put_platform(m, 0x31);
    place_player(m, 0);
    ASSERT_TRUE(h.update());  // at rest, nobody on it
    EXPECT_EQ(m.get8("object_state"), 0);
    EXPECT_EQ(m.get8("object_hide"), 0x20);
    h.carry = 0x08;
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_counter_a"), 0x18);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x18);
    EXPECT_EQ(platform(m), (Point{kX, kY}));
    const Point r0 = rider(m);
    int sunk = 0;
    while (m.get8("object_state") == 1) {
        ASSERT_TRUE(h.update());
        if (counter_even(m) && sunk < 0x18 && m.get8("object_state") == 1) sunk++;
        ASSERT_EQ(platform(m), (Point{kX, kY + sunk})) << "update " << h.updates;
        ASSERT_EQ(rider(m), (Point{r0.x, r0.y + sunk}));
        ASSERT_LT(h.updates, 80);
    }
    EXPECT_EQ(sunk, 0x18);
    EXPECT_TRUE(counter_even(m));
    EXPECT_EQ(m.get8("object_state"), 3);
    EXPECT_EQ(m.get8("object_counter_a"), 0);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(platform(m), (Point{kX, kY}));
    EXPECT_EQ(m.get8("object_status"), 1);
    EXPECT_EQ(m.get8("object_state"), 0);
}

// Left after d pixels: a wait of 16 updates (the 16th already rises), then one pixel up per
// update back to the start, where it rests in state 2. Stood on again during the wait: sinking
// again at once.
TEST(SinkingPlatform, left_it_waits_then_springs_back_and_stepped_on_in_the_wait_sinks_again) {
    for (bool back_on : {false, true}) {
        SCOPED_TRACE(back_on ? "stepped on during the wait" : "left alone");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6258", 1);
        h.start(0x10);
        put_platform(m, 0x31);
        place_player(m, 0);
        h.carry = 0x08;
        ASSERT_TRUE(h.update());  // stood on
        int sunk = 0;
        while (sunk < 0x17) {  // just short of the full depth
            ASSERT_TRUE(h.update());
            if (counter_even(m)) sunk++;
        }
        ASSERT_EQ(platform(m), (Point{kX, kY + 0x17}));
        h.carry = 0x00;
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x10);
        EXPECT_EQ(platform(m), (Point{kX, kY + 0x17}));
        if (back_on) {
            for (int k = 0; k < 5; k++) ASSERT_TRUE(h.update());
            EXPECT_EQ(m.get8("object_countdown"), 0x10 - 5);
            h.carry = 0x08;
            ASSERT_TRUE(h.update());
            EXPECT_EQ(m.get8("object_state"), 1);
            EXPECT_EQ(m.get8("object_countdown"), 0);
            EXPECT_EQ(platform(m), (Point{kX, kY + 0x17}));
            ASSERT_TRUE(h.update());
            if (!counter_even(m)) { ASSERT_TRUE(h.update()); }
            EXPECT_EQ(platform(m), (Point{kX, kY + 0x18}));
            continue;
        }
        for (int k = 1; k <= 15; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(platform(m), (Point{kX, kY + 0x17})) << "wait " << k;
        }
        for (int up = 1; up <= 0x17; up++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(platform(m), (Point{kX, kY + 0x17 - up})) << "rise " << up;
        }
        for (int k = 0; k < 4; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(platform(m), (Point{kX, kY}));
            ASSERT_EQ(m.get8("object_state"), 2);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The travelling platform

// Set up into state 4, where it waits for a rider; then the sprite up to 0xBE one per update,
// 0x70 pixels right at one per update with an even counter (the rider along while on it, the
// platform going on without), a wait of 0x20 updates, the sprite back to 0xBC and class 0.
TEST(TravellingPlatform, sets_off_once_stood_on_travels_112_pixels_and_settles_for_good) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_6683", 1);
    h.start(0x10);
    put_platform(m, 0x49, 0xBC);
    place_player(m, 0);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 4);
    EXPECT_EQ(m.get8("object_hide"), 0x20);
    ASSERT_TRUE(h.run_updates(3));
    EXPECT_EQ(m.get8("object_state"), 4);
    h.carry = 0x08;
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_sprite"), 0xBC);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_sprite"), 0xBD);
    EXPECT_EQ(m.get8("object_state"), 1);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_sprite"), 0xBE);
    EXPECT_EQ(m.get8("object_state"), 2);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x70);
    EXPECT_EQ(platform(m), (Point{kX, kY}));

    const Point r0 = rider(m);
    int moved = 0, carried = 0;
    while (m.get8("object_state") == 2) {
        h.carry = moved < 0x40 ? 0x08 : 0x00;  // the player steps off half-way
        const bool on = h.carry != 0;
        ASSERT_TRUE(h.update());
        if (counter_even(m)) moved++, carried += on ? 1 : 0;
        ASSERT_EQ(platform(m), (Point{kX + moved, kY})) << "update " << h.updates;
        ASSERT_EQ(rider(m), (Point{r0.x + carried, r0.y}));
        ASSERT_LT(h.updates, 300);
    }
    EXPECT_EQ(moved, 0x70);
    EXPECT_EQ(carried, 0x40);
    EXPECT_EQ(m.get8("object_state"), 3);
    EXPECT_EQ(m.get8("object_countdown"), 0x20);
    h.carry = 0x08;  // on it again: no new start
    for (int k = 1; k <= 0x20; k++) {
        ASSERT_TRUE(h.update());
        ASSERT_EQ(m.get8("object_sprite"), 0xBE) << "wait " << k;
        ASSERT_EQ(m.get8("object_hide"), 0x20);
    }
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_sprite"), 0xBD);
    EXPECT_EQ(m.get8("object_hide"), 0x00);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_sprite"), 0xBC);
    ASSERT_TRUE(h.run_updates(4));
    EXPECT_EQ(m.get8("object_sprite"), 0xBC);
    EXPECT_EQ(m.get8("object_state"), 3);
    EXPECT_EQ(platform(m), (Point{kX + 0x70, kY}));
}

// ---------------------------------------------------------------------------------------------
// The route platform, and the ride platform's last state

TEST(RoutePlatform, runs_its_route_once_started_then_flashes_64_updates_and_starts_over) {
    for (bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "rider all the way" : "rider off after the start");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_65ec", 1);
        h.start(0x10);
        put_platform(m, 0x4C);
        place_player(m, 0);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 0);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        h.carry = 0x08;
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(platform(m), (Point{kX, kY}));
        h.carry = carried ? 0x08 : 0x00;
        const Point r0 = rider(m);
        struct Leg {
            int state_after, pixels, dy;
        };
        const Leg legs[] = {{2, 48, -1}, {3, 32, +1}, {4, 48, -1}};
        Point p{kX, kY};
        for (const Leg& leg : legs) {
            for (int moved = 0; moved < leg.pixels;) {
                ASSERT_TRUE(h.update());
                if (counter_even(m)) p.x += 1, p.y += leg.dy, moved++;
                ASSERT_EQ(platform(m), p) << "update " << h.updates;
            }
            EXPECT_EQ(m.get8("object_state"), leg.state_after);
            EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        }
        EXPECT_EQ(p, (Point{kX + 128, kY - 64}));
        EXPECT_EQ(rider(m), carried ? (Point{r0.x + 128, r0.y - 64}) : r0);
        EXPECT_EQ(m.get8("object_countdown"), 0x40);
        for (int k = 1; k < 0x40; k++) {
            const uint8_t before = m.get8("object_attr", 2);
            ASSERT_TRUE(h.update());
            ASSERT_EQ(m.get8("object_attr", 2), uint8_t(before ^ (counter_even(m) ? 0x10 : 0))) << k;
            ASSERT_EQ(m.get8("object_state"), 4);
            ASSERT_EQ(platform(m), p);
        }
        ASSERT_TRUE(h.update());
        EXPECT_EQ(platform(m), (Point{kX, kY}));
        EXPECT_EQ(m.get8("object_status"), 1);
        EXPECT_EQ(m.get8("object_state"), 0);
    }
}

// The ride platform's state 4 (16:68C6, reached from 16:685C) counts down like the route
// platform's and resets through 16:6663.
TEST(RoutePlatform, the_ride_platforms_last_state_resets_through_the_shared_call) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_685c", 1);
    h.start(0x10);
    put_platform(m, 0x4F);
    m.set8("object_state", 4);
    m.set8("object_countdown", 2);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 4);
    EXPECT_EQ(m.get8("object_countdown"), 1);
    m.set8("object_y", 0x20, 1);  // moved away from its entry meanwhile
    ASSERT_TRUE(h.update());
    EXPECT_EQ(platform(m), (Point{kX, kY}));
    EXPECT_EQ(m.get8("object_status"), 1);
    EXPECT_EQ(m.get8("object_state"), 0);
}

// ---------------------------------------------------------------------------------------------
// The order of one movement step

// The writes of one step on an even counter with the player on board, told by field: Y/X the
// object's position, y/x the player's, E/F the two step counters (repeated writes to one field
// read once). Each axis moves the platform before its rider; the carrier counts a quarter's index
// between its move and the rider's.
TEST(RiderPlatforms, a_step_moves_the_platform_before_its_rider_in_the_stated_order) {
    struct Case {
        const char* routine;
        uint8_t state, e8, e9;
        const char* writes;
    };
    const Case cases[] = {
        {"func_16_6355", 0x10, 5, 7, "YEyXFx"},  // carrier: V1 down, then H0 right
        {"func_16_6258", 1, 5, 5, "EYy"},        // sinking: depth, object, player
        {"func_16_6683", 2, 0, 9, "XxF"},        // travelling: right, then the way left
        {"func_16_65ec", 1, 0, 3, "YyXxF"},      // route, climb: up, right, then the count
        {"func_16_65ec", 2, 0, 3, "YyXxF"},      // route, descent: down, right, then the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.routine << " state " << int(c.state));
        KitMachine m(program());
        ObjectUpdateHarness h(m, c.routine, 1);
        h.start(0x11);  // the update sees 0x12
        put_platform(m, 0x43);
        place_player(m, 0);
        m.set8("object_state", c.state);
        m.set8("object_counter_a", c.e8);
        m.set8("object_counter_a", c.e9, 1);
        h.carry = 0x08;
        m.log_bus({{0xFFC0, 0xFFC3}, {0xFFD0, 0xFFD1}, {0xFFD3, 0xFFD4}, {0xFFE8, 0xFFE9}});
        ASSERT_TRUE(h.update());
        std::string fields;
        for (const KitBusAccess& a : m.bus_log()) {
            if (!a.write) continue;
            const char f = a.address <= 0xFFC1   ? 'y'
                           : a.address <= 0xFFC3 ? 'x'
                           : a.address <= 0xFFD1 ? 'X'
                           : a.address <= 0xFFD4 ? 'Y'
                           : a.address == 0xFFE8 ? 'E'
                                                 : 'F';
            if (fields.empty() || fields.back() != f) fields += f;
        }
        m.log_bus({});
        EXPECT_TRUE(counter_even(m));
        EXPECT_EQ(fields, c.writes);
    }
}

}  // namespace
