// The platforms of bank 0x16 that carry the player: the seven shuttles (vertical, horizontal and
// diagonal), the falling platform, the lift, the animated lift and the square path, run by the
// object-update harness as the object engine runs them. A rider is the carry byte's bit 3, set
// before a frame as the contact scan sets it while the player stands on the object. Translated
// and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The speed curve 16:7488 for the fall, and an animation table whose every step adds 1 to the
// sprite (the three-frame cycle's 16:75D3), so the sprite counts the steps.
KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        cart.data.push_back({0x16, 0x7488, kSpeedStepBytes});
        cart.data.push_back({0x16, 0x75D3, {0x01, 0x01, 0x01}});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

constexpr uint16_t kX = 0x0480, kY = 0x0160;  // where every platform is placed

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

// The player's place for a side of the platform: the harness writes player_box 8 right of and
// 0x20 below player_x and player_y, and the side tests compare player_box with the object.
enum class Side { level, right, below };
void place_rider(KitMachine& m, Side side) {
    m.set16("player_x", side == Side::right ? kX - 8 + 0x10 : kX - 8);
    m.set16("player_y", side == Side::below ? kY - 0x20 + 0x10 : kY - 0x20);
    m.set8("player_x_speed", 0);
}

// ---------------------------------------------------------------------------------------------
// The shuttles

struct Shuttle {
    const char* entry;
    int dx, dy;          // a step of the odd states (1, 3); the even ones step the other way
    bool vertical_side;  // the first leg chosen by the player's vertical side
    int half;            // L, the half-path in steps
    bool even_only;      // steps only on updates with an even object_frame_counter
    bool two_state;      // 1 <-> 2, legs of 0x30 after the first
    bool animated;       // sprite bit 0 toggled on every update with the counter AND 3 = 0
};
void PrintTo(const Shuttle& s, std::ostream* out) { *out << s.entry; }

const Shuttle kShuttles[] = {
    {"func_16_4bba", 0, -1, true, 0x2C, false, false, false},
    {"func_16_4bcb", 0, -1, true, 0x14, false, false, false},
    {"func_16_4c41", -1, 0, false, 0x3C, false, false, false},
    {"func_16_4c52", -1, 0, false, 0x24, false, false, true},
    {"func_16_4c6a", -1, 0, false, 0x24, false, false, false},
    {"func_16_4d34", -1, -1, false, 0x18, true, false, false},
    {"func_16_4ce0", -1, +1, false, 0x18, true, true, false},
};

// Which of player_x, player_y, object_x and object_y each write of an update went to, in order,
// repeats of one folded.
std::vector<std::string> move_order(const std::vector<KitBusAccess>& log) {
    std::vector<std::string> order;
    for (const KitBusAccess& a : log) {
        if (!a.write) continue;
        std::string what = a.address >= 0xFFD3 ? "object_y" : a.address >= 0xFFD0 ? "object_x"
                           : a.address >= 0xFFC2 ? "player_x" : "player_y";
        if (order.empty() || order.back() != what) order.push_back(what);
    }
    return order;
}

class Shuttles : public ::testing::TestWithParam<Shuttle> {};

TEST_P(Shuttles, start_toward_the_player_then_full_legs_between_the_ends_carrying_the_rider) {
    const Shuttle& s = GetParam();
    for (bool toward_two : {true, false}) {
        // Player on the side of state 2 and riding; or level (state 1) and not riding.
        SCOPED_TRACE(toward_two ? "player below or right, riding" : "player level, not riding");
        const bool carried = toward_two;
        KitMachine m(program());
        ObjectUpdateHarness h(m, s.entry, 1);
        h.start(0x0F);  // the set-up's frame sees the counter 0x10
        put_cur_object(m, CurObject{kX, kY, 0x40, 0xAB0E, 2, 0x40});
        place_rider(m, toward_two ? (s.vertical_side ? Side::below : Side::right) : Side::level);
        uint8_t sprite = 0x40;
        auto animate = [&] {
            if (s.animated && (m.get8("object_frame_counter") & 3) == 0) sprite ^= 0x01;
        };

        ASSERT_TRUE(h.update());  // the set-up: no move
        animate();
        int state = toward_two ? 2 : 1;
        EXPECT_EQ(m.get8("object_state"), state);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_counter_a"), s.half);
        if (s.two_state) {
            EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
        }
        if (!s.vertical_side) {
            EXPECT_EQ(m.get8("object_attr", 1), toward_two ? 0x20 : 0x00);
        }
        EXPECT_EQ(m.get8("object_attr", 2), s.animated ? 0x10 : 0x00);
        EXPECT_EQ(m.get8("object_sprite"), sprite);
        const Point start = rider(m);
        EXPECT_EQ(platform(m), (Point{kX, kY}));

        h.carry = carried ? 0x08 : 0x00;
        Point p{kX, kY}, r = start;
        bool order_checked = false;
        const int legs[4] = {s.half, s.two_state ? 0x30 : 2 * s.half, s.two_state ? 0x30 : 2 * s.half,
                             s.two_state ? 0x30 : 2 * s.half};
        for (int leg = 0; leg < 4; leg++) {
            int steps = 0, updates = 0;
            while (steps < legs[leg]) {
                const bool watch = carried && !order_checked && s.dx != 0 && s.dy != 0;
                if (watch) m.log_bus({{0xFFC0, 0xFFC3}, {0xFFD0, 0xFFD1}, {0xFFD3, 0xFFD4}});
                ASSERT_TRUE(h.update());
                updates++;
                animate();
                const bool moves = !s.even_only || counter_even(m);
                if (watch && moves) {
                    // On a diagonal the X move and its shift come before the Y move and its shift.
                    EXPECT_EQ(move_order(m.bus_log()),
                              (std::vector<std::string>{"object_x", "player_x", "object_y", "player_y"}));
                    order_checked = true;
                }
                if (watch) m.log_bus({});
                if (moves) {
                    const int dir = (state & 1) ? 1 : -1;
                    p.x += dir * s.dx, p.y += dir * s.dy;
                    if (carried) r.x += dir * s.dx, r.y += dir * s.dy;
                    steps++;
                    if (steps == legs[leg]) {  // the leg's last step and the turn in one update
                        state = s.two_state ? (state ^ 3) : (state & 1) ? 4 : 3;  // 1, 3 -> 4; 2, 4 -> 3
                    }
                }
                ASSERT_EQ(platform(m), p) << "leg " << leg << " step " << steps;
                ASSERT_EQ(rider(m), r) << "leg " << leg << " step " << steps;
                ASSERT_EQ(m.get8("object_state"), state) << "leg " << leg << " step " << steps;
                ASSERT_EQ(m.get8("object_sprite"), sprite) << "leg " << leg << " step " << steps;
                if (s.two_state) {
                    ASSERT_EQ(m.get8("object_counter_a"), steps == legs[leg] ? 0x30 : legs[leg] - steps);
                } else {
                    ASSERT_EQ(m.get8("object_timer"), steps % legs[leg]);
                }
                ASSERT_LE(std::abs(p.x - kX), s.half);
                ASSERT_LE(std::abs(p.y - kY), s.half);
            }
            // The diagonals step on every second update: the set-up's counter is even, so each leg
            // takes twice its steps in updates (the two-state one turns first after 0x30 updates).
            EXPECT_EQ(updates, s.even_only ? 2 * legs[leg] : legs[leg]) << "leg " << leg;
            // Each leg ends at an end of the path: the first half a path from the middle toward
            // the player's side (state 2's direction, or state 1's when level), then the two ends
            // in turn.
            const int first = toward_two ? -1 : 1;
            const int sign = (leg & 1) ? -first : first;
            EXPECT_EQ(p, (Point{kX + sign * s.half * s.dx, kY + sign * s.half * s.dy})) << "leg " << leg;
        }
        EXPECT_TRUE(order_checked || !carried || s.dx == 0 || s.dy == 0);
        EXPECT_TRUE(h.sounds.empty());
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(GameCarryingPlatforms, Shuttles, ::testing::ValuesIn(kShuttles),
                         [](const ::testing::TestParamInfo<Shuttle>& info) {
                             return std::string(info.param.entry);
                         });

// ---------------------------------------------------------------------------------------------
// The falling platform

// The fall curve 16:7488 as the steps of the fall: 0, 0, 1, 1, 1, 2, ... and then 3 for good.
int fall_step(int n) {
    static const int curve[] = {0, 0, 1, 1, 1, 2, 1, 2, 2, 1, 2, 3, 2, 3, 3, 3, 2, 3, 3, 2, 3, 3};
    return n < 22 ? curve[n] : 3;
}

TEST(GameCarryingPlatforms, falling_platform_falls_0x1c_updates_after_a_touch_and_is_released_on_the_ground) {
    for (bool stays : {false, true}) {
        SCOPED_TRACE(stays ? "the player stays on" : "the player leaves after one update");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4dd1", 0);
        h.start();
        put_cur_object(m, CurObject{kX, kY, 0x60, 0xAB0E, 2, 0x40});
        m.set8("object_spawn_state", 0x02);
        m.poke(0xAB0E, {0x02});  // the list entry: spawned
        place_rider(m, Side::level);
        set_probe_result(m, "func_3b40", 0x80);  // no ground under it
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        for (int k = 0; k < 3; k++) {  // nobody on it: it waits
            ASSERT_TRUE(h.update());
            ASSERT_EQ(m.get8("object_state"), 2);
        }
        h.carry = 0x08;  // touched
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_countdown"), 0x1C);
        if (!stays) h.carry = 0;
        const Point r0 = rider(m);
        for (int k = 1; k < 0x1C; k++) {  // the wait
            ASSERT_TRUE(h.update());
            ASSERT_EQ(m.get8("object_countdown"), 0x1C - k);
            ASSERT_EQ(platform(m), (Point{kX, kY})) << k;
        }
        // The update in which the wait runs out already falls, by the curve's first step, 0.
        int y = kY, ry = r0.y;
        for (int n = 0; n < 30; n++) {
            ASSERT_TRUE(h.update());
            y += fall_step(n);
            if (stays) ry += fall_step(n);
            ASSERT_EQ(m.get8("object_countdown"), 0);
            ASSERT_EQ(platform(m), (Point{kX, y})) << "fall update " << n;
            ASSERT_EQ(rider(m), (Point{r0.x, ry})) << "fall update " << n;
            ASSERT_EQ(m.get8("object_state"), 1);
        }
        // Solid ground under it: the fall's step, then the release in mode 0.
        set_probe_result(m, "func_3b40", 0x88);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(rider(m), (Point{r0.x, ry + (stays ? 3 : 0)}));
        for (int i = 0; i < 0x20; i++) ASSERT_EQ(m.peek((uint16_t)(0xFFD0 + i)), 0) << i;
        EXPECT_EQ(m.get8("engine_flags_af26"), 0);
        // The list entry may spawn it again: its spawn-state byte (not 0x10) written back as 0.
        EXPECT_EQ(m.peek(0xAB0E), 0);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// The lift

struct LiftCase {
    const char* name;
    int ridden;   // updates ridden after boarding
    int rise;     // pixels it rose
};

TEST(GameCarryingPlatforms, lift_rises_while_ridden_and_sinks_back_by_what_it_rose_after_0x10_updates) {
    const LiftCase cases[] = {{"left after 0x10 pixels", 0x10, 0x10},
                              {"ridden past its top", 0x48, 0x40}};
    for (const LiftCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4e12", 0);
        h.start();
        put_cur_object(m, CurObject{kX, kY, 0x61, 0xAB0E, 2, 0x40});
        place_rider(m, Side::level);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 3);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        ASSERT_TRUE(h.update());  // waiting, nobody on it
        EXPECT_EQ(m.get8("object_state"), 3);
        h.carry = 0x08;
        ASSERT_TRUE(h.update());  // boarded: no move yet
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_counter_a"), 0x40);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x40);
        const Point r0 = rider(m);
        EXPECT_EQ(platform(m), (Point{kX, kY}));
        for (int k = 1; k <= c.ridden; k++) {
            ASSERT_TRUE(h.update());
            const int risen = std::min(k, 0x40);
            ASSERT_EQ(platform(m), (Point{kX, kY - risen})) << k;
            ASSERT_EQ(rider(m), (Point{r0.x, r0.y - risen})) << k;
            ASSERT_EQ(m.get8("object_counter_a"), 0x40 - risen);
        }
        h.carry = 0;
        ASSERT_TRUE(h.update());  // left
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x10);
        const Point r1 = rider(m);
        for (int k = 1; k < 0x10; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(platform(m), (Point{kX, kY - c.rise})) << k;
        }
        // The update in which the countdown reaches 0 sinks the first pixel.
        for (int k = 1; k <= c.rise + 4; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(platform(m), (Point{kX, kY - c.rise + std::min(k, c.rise)})) << k;
            ASSERT_EQ(rider(m), r1);
            ASSERT_EQ(m.get8("object_state"), 2);
        }
        EXPECT_EQ(m.get8("object_counter_a"), 0x40);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

TEST(GameCarryingPlatforms, lift_boarded_during_its_wait_rises_on_the_next_update) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_4e12", 0);
    h.start();
    put_cur_object(m, CurObject{kX, kY, 0x61, 0xAB0E, 2, 0x40});
    place_rider(m, Side::level);
    ASSERT_TRUE(h.update());
    h.carry = 0x08;
    ASSERT_TRUE(h.run_updates(1 + 5));  // boarded, 5 pixels up
    h.carry = 0;
    ASSERT_TRUE(h.run_updates(1 + 6));  // left, 6 updates of the wait
    EXPECT_EQ(m.get8("object_countdown"), 0x10 - 6);
    h.carry = 0x08;
    ASSERT_TRUE(h.update());  // boarded again: rise state, countdown 0, no move
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_countdown"), 0);
    EXPECT_EQ(platform(m), (Point{kX, kY - 5}));
    const Point r = rider(m);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(platform(m), (Point{kX, kY - 6}));
    EXPECT_EQ(rider(m), (Point{r.x, r.y - 1}));
    EXPECT_EQ(m.get8("object_counter_a"), 0x40 - 6);
}

// ---------------------------------------------------------------------------------------------
// The animated lift

TEST(GameCarryingPlatforms, animated_lift_blinks_while_waiting_and_starts_a_0x60_travel_with_a_sound) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_51a3", 1);
    h.start(0x0E, 0);
    put_cur_object(m, CurObject{kX, kY, 0x62, 0xAB0E, 2, 0x40});
    place_rider(m, Side::level);
    // Waiting in state 0 it runs on every frame: two runs per counter value, each toggling the
    // sprite when the counter's low three bits are 0.
    uint8_t sprite = 0x40;
    int toggles = 0;
    for (int f = 0; f < 40; f++) {
        ASSERT_TRUE(h.frame());
        ASSERT_TRUE(h.ran);
        if ((m.get8("object_frame_counter") & 7) == 0) sprite ^= 0x01, toggles++;
        ASSERT_EQ(m.get8("object_sprite"), sprite) << f;
        ASSERT_EQ(m.get8("object_state"), 0);
        ASSERT_EQ(m.get8("object_hide"), 0x20);
        ASSERT_EQ(m.get8("object_attr", 2), 0x10);
    }
    EXPECT_EQ(toggles, 6);  // counters 0x10, 0x18 and 0x20, two frames each
    h.carry = 0x08;
    ASSERT_TRUE(h.update());  // boarded
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(m.get8("object_sprite"), 0x62);
    EXPECT_EQ(m.get8("object_counter_a"), 0x60);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x60);
    EXPECT_EQ(h.sounds_of(h.updates), (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_wave", 0x16}}));
    EXPECT_EQ(platform(m), (Point{kX, kY}));
    // Ridden: the lift's rise, 0x60 pixels at most, animated on the even counters.
    const Point r0 = rider(m);
    sprite = 0x62;
    for (int k = 1; k <= 0x64; k++) {
        ASSERT_TRUE(h.update());
        if (counter_even(m)) sprite = (uint8_t)(sprite + 1);
        const int risen = std::min(k, 0x60);
        ASSERT_EQ(platform(m), (Point{kX, kY - risen})) << k;
        ASSERT_EQ(rider(m), (Point{r0.x, r0.y - risen})) << k;
        ASSERT_EQ(m.get8("object_sprite"), sprite) << k;
    }
    // Left: the return, 0x10 updates of wait, then down by 0x60.
    h.carry = 0;
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 2);
    ASSERT_TRUE(h.run_updates(0x10 + 0x60 + 2));
    EXPECT_EQ(platform(m), (Point{kX, kY}));
    EXPECT_EQ(m.get8("object_state"), 2);
    EXPECT_EQ(h.sounds.size(), 1u);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The square path

TEST(GameCarryingPlatforms, square_path_runs_half_a_side_toward_the_player_then_round_its_square) {
    struct Case {
        const char* name;
        Side side;
        bool carried;
        int first_dx;            // the half side's direction
        int sides[4][2];         // the four sides' directions (dx, dy)
    };
    const Case cases[] = {
        {"player left, riding", Side::level, true, -1, {{0, 1}, {1, 0}, {0, -1}, {-1, 0}}},
        {"player right, not riding", Side::right, false, 1, {{0, 1}, {-1, 0}, {0, -1}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4e7e", 0);
        h.start();
        put_cur_object(m, CurObject{kX, kY, 0x63, 0xAB0E, 2, 0x40});
        place_rider(m, c.side);
        ASSERT_TRUE(h.update());  // the set-up: 0x20 up, facing the player
        EXPECT_EQ(platform(m), (Point{kX, kY - 0x20}));
        EXPECT_EQ(m.get8("object_state"), c.first_dx < 0 ? 1 : 2);
        EXPECT_EQ(m.get8("object_attr", 1), c.first_dx < 0 ? 0x00 : 0x20);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x28);
        EXPECT_EQ(m.get8("object_counter_a"), 0x50);
        EXPECT_EQ(m.get8("object_timer"), 0x50);
        h.carry = c.carried ? 0x08 : 0x00;
        Point p = platform(m), r = rider(m);
        const Point r_start = r;
        for (int k = 0; k < 0x28; k++) {
            ASSERT_TRUE(h.update());
            p.x += c.first_dx;
            if (c.carried) r.x += c.first_dx;
            ASSERT_EQ(platform(m), p) << "half side " << k;
            ASSERT_EQ(rider(m), r) << "half side " << k;
        }
        EXPECT_EQ(m.get8("object_state"), 3);
        const Point corner = p;
        for (int side = 0; side < 4; side++) {
            for (int k = 0; k < 0x50; k++) {
                ASSERT_TRUE(h.update());
                p.x += c.sides[side][0], p.y += c.sides[side][1];
                if (c.carried) r.x += c.sides[side][0], r.y += c.sides[side][1];
                ASSERT_EQ(platform(m), p) << "side " << side << " step " << k;
                ASSERT_EQ(rider(m), r) << "side " << side << " step " << k;
            }
        }
        EXPECT_EQ(platform(m), corner);  // back at the corner after four sides
        EXPECT_EQ(m.get8("object_state"), 3);
        if (!c.carried) {
            EXPECT_EQ(rider(m), r_start);
        }
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Through the whole update 16:4000

// The second kind table (engine_sprite_table set) leads kinds 0x60 and 0x61 to the falling
// platform and the lift; the contact
// reaction leaves a rider (bit 3 alone) to the handler, which runs on the object's updates.
TEST(GameCarryingPlatforms, falling_platform_and_lift_run_through_the_update_entry) {
    KindUpdateCart uc;
    uc.object_tables = true;
    uc.kind_words = {{1, 0x60, 0x4DD1}, {1, 0x61, 0x4E12}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(uc)));
    for (uint8_t kind : {0x60, 0x61}) {
        SCOPED_TRACE(kind == 0x60 ? "falling platform" : "lift");
        KitMachine m(prog);
        ObjectUpdateHarness h(m, kind == 0x60 ? "func_16_4dd1" : "func_16_4e12", 0);
        h.through_entry = true;
        h.start(0x10, 0);
        m.set8("player_hurt_state", 0);
        m.set8("special_screen_request", 0);
        m.set8("engine_sprite_table", 1);
        put_cur_object(m, CurObject{kX, kY, kind, 0xAB0E, 2, 0x40});
        place_rider(m, Side::level);
        set_probe_result(m, "func_3b40", 0x80);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), kind == 0x60 ? 2 : 3);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        h.carry = 0x08;
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8(kind == 0x60 ? "object_countdown" : "object_counter_a"), kind == 0x60 ? 0x1C : 0x40);
        const Point r = rider(m);
        ASSERT_TRUE(h.run_updates(3));
        EXPECT_EQ(platform(m), (Point{kX, kind == 0x60 ? kY : kY - 3}));
        EXPECT_EQ(rider(m), (Point{r.x, kind == 0x60 ? r.y : r.y - 3}));
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
