// The boss of kind 0x1A of the alternative object system of bank 0x02: its walk, jumps and throws,
// its defeat sequence and exit; the object of kind 0x1B it throws and the hopper of kind 0x1C it
// releases when beaten; and a run of every boss of the bank in a fight of its own. Every run goes
// through the loop of the fight harness (fight_kit.h), translated and interpreted in lockstep; the
// boss runs through its frame routine 02:6D93, which enters the states through rst_28.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<FightWrite>;

// Record bytes of a slot.
const int kKind = 0x05, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kFlip = 0x0D, kState = 0x0F;
const int kTimer = 0x10, kHide = 0x12, kPhase = 0x18, kSteps = 0x1A, kCountdown = 0x1C;

const uint8_t kIdle = 0x07, kBoss = 0x1A, kThrown = 0x1B, kHopper = 0x1C;

// Synthetic tables: the step tables 02:71A3 (falls) and 02:71FF (rises), the walk cycles' sprite
// moves 02:7356 and 02:7388, and the thrown object's path 02:7039 (horizontal, 0x80 at index
// 0x40) and 02:707E (vertical: up for the first 0x20 entries, then down).
uint8_t fall_step(int k) { return (uint8_t)(1 + k / 3); }
uint8_t rise_step(int k) { return (uint8_t)(2 + (k & 1)); }
const Bytes kWalkMoves = {0xFD, 0x01, 0x01, 0x01};
const Bytes kExitMoves = {0xFA, 0x02, 0x02, 0x02};
const int kPathEnd = 0x40;
uint8_t path_x(int k) { return k == kPathEnd ? 0x80 : (uint8_t)(1 + (k % 3 == 0)); }
uint8_t path_y(int k) { return k < 0x20 ? 0xFF : 0x01; }

void lay_tables(FightCart& f) {
    Bytes fall, rise, px, py;
    for (int k = 0; k <= 0x24; k++) fall.push_back(fall_step(k)), rise.push_back(rise_step(k));
    for (int k = 0; k <= kPathEnd; k++) px.push_back(path_x(k));
    for (int k = 0; k < 0x44; k++) py.push_back(path_y(k));
    f.data.push_back({0x02, 0x71A3, fall});
    f.data.push_back({0x02, 0x71FF, rise});
    f.data.push_back({0x02, 0x7356, kWalkMoves});
    f.data.push_back({0x02, 0x7388, kExitMoves});
    f.data.push_back({0x02, 0x7039, px});
    f.data.push_back({0x02, 0x707E, py});
}

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kBoss, "func_02_6d93"}, {kThrown, "func_02_6fe0"}, {kHopper, "func_02_70c2"}};
        f.set.first.kind = kIdle;
        add_hit_reaction_end(f);
        lay_tables(f);
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// The horizontal distance as the game measures it: the 8-bit difference, negated when bit 7 is set.
int distance(uint8_t player, uint8_t object) {
    uint8_t d = (uint8_t)(player - object);
    return (d & 0x80) ? (uint8_t)-d : d;
}

// A sequence step over a window: B = entry `start` + timer; the timer goes up unless it equals the
// limit.
uint8_t step(uint8_t (*table)(int), int start, int limit, uint8_t& timer) {
    uint8_t b = table(start + timer);
    if (timer != limit) timer++;
    return b;
}

// A fight of level 0x01 (set index 6) with slot 0 alone in the pass, object_frame_counter 0
// before the first frame (frame g runs with count g), the player far to the right (0xE0), the
// level time's two low bits not clear (no throw) and the frame timer 0.
struct Arena : FightFixture {
    Arena() : FightFixture(program()) {
        m.set8("alt_last_slot", 0);
        m.set8("level_time", 0x01);
        m.set8("player_screen_x", 0xE0);
        m.set8("player_screen_y", 0x88);
    }
    void place(int slot, uint8_t kind, uint8_t state, uint8_t y, uint8_t x, uint8_t sprite = 0x58) {
        set(slot, kKind, kind);
        set(slot, kState, state);
        set(slot, kScreenY, y);
        set(slot, kScreenX, x);
        set(slot, kSprite, sprite);
    }
    uint8_t counter() { return m.get8("object_frame_counter"); }
    Writes writes(const std::vector<uint16_t>& watched) { return handler_writes(m, watched); }
};

// The boss in slot 0 in `state` at (y, x).
struct Boss : Arena {
    Boss(uint8_t state, uint8_t y, uint8_t x) { place(0, kBoss, state, y, x); }
};

// A slot whose record a handler cleared: zero, but for the box of sprite 0 that the loop writes
// before the copy back.
Bytes cleared_slot() {
    Bytes r(0x20, 0x00);
    Bytes box = fight_sprite_box(0x00);
    std::copy(box.begin(), box.end(), r.begin() + 0x13);
    return r;
}

// ---------------------------------------------------------------------------------------------
// The fight

TEST(GameThrowingBoss, a_throw_sends_kind_0x1b_with_noise_8_and_the_boss_stands_0x50_frames_facing_the_player) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "player to the right" : "player to the left");
        Boss b(3, 0x88, 0x50);
        b.set(0, kSteps, 2);
        b.set(0, kFlip, right ? 0x00 : 0x20);
        b.set(0, kCountdown, 0x00);
        // The player just beside the boss and the level time's low bits clear: a walking boss would
        // jump or throw at once.
        b.m.set8("player_screen_x", right ? 0x50 : 0x4F);
        b.m.set8("level_time", 0x00);
        b.m.log_bus({{0xAF36, 0xAF38}, {0xA478, 0xA478}, {0xFFD0, 0xFFEF}});
        ASSERT_TRUE(b.fight.frame());
        const uint8_t flip = right ? 0x20 : 0x00;
        EXPECT_EQ(b.at(0, kState), right ? 5 : 4);
        EXPECT_EQ(b.at(0, kFlip), flip);
        EXPECT_EQ(b.at(0, kSprite), 0x5C);
        EXPECT_EQ(b.at(0, kSteps), 0);
        EXPECT_EQ(b.at(0, kCountdown), 0x50);
        EXPECT_EQ(b.at(0, kScreenX), 0x50);
        EXPECT_EQ(b.fight.log.back().noise, 0x08);
        EXPECT_EQ(b.at(1, kKind), kThrown);
        EXPECT_EQ(b.at(1, kSprite), 0x0E);
        EXPECT_EQ(b.at(1, kFlip), flip);
        EXPECT_EQ(b.at(1, kScreenY), 0x88);
        EXPECT_EQ(b.at(1, kScreenX), 0x50);
        EXPECT_EQ(b.m.get8("alt_last_slot"), 1);
        // The order of the throw: step count and sprite, the template (then cleared by the spawn),
        // the noise, the standing time.
        Writes w = b.writes({0xFFEA, 0xFFDB, 0xAF36, 0xAF37, 0xAF38, 0xA478, 0xFFEC});
        Writes expected = {{0xFFEA, 0x00}, {0xFFDB, 0x5C}, {0xAF36, kThrown}, {0xAF37, 0x0E}};
        if (right) expected.push_back({0xAF38, 0x20});
        w.erase(std::remove_if(w.begin(), w.end(),
                               [](const FightWrite& x) { return x.first >= 0xAF36 && x.first <= 0xAF38 && x.second == 0; }),
                w.end());
        expected.push_back({0xA478, 0x08});
        expected.push_back({0xFFEC, 0x50});
        EXPECT_EQ(w, expected);
        b.m.log_bus({});

        // Standing: no move, turn, jump or throw while the count runs; sprite 0x58 on the frame it
        // ends.
        for (int k = 1; k <= 0x50; k++) {
            ASSERT_TRUE(b.fight.frame());
            ASSERT_EQ(b.at(0, kCountdown), 0x50 - k) << "frame " << k + 1;
            ASSERT_EQ(b.at(0, kSprite), k < 0x50 ? 0x5C : 0x58) << "frame " << k + 1;
            ASSERT_EQ(b.at(0, kState), right ? 5 : 4) << "frame " << k + 1;
            ASSERT_EQ(b.at(0, kScreenX), 0x50) << "frame " << k + 1;
            ASSERT_EQ(b.fight.log.back().noise, 0x00) << "frame " << k + 1;
        }
        // The first step: 2 pixels towards the player, who is then nearer than 0x30: the jump.
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kScreenX), right ? 0x52 : 0x4E);
        EXPECT_EQ(b.at(0, kState), right ? 7 : 6);
        EXPECT_EQ(b.at(0, kSprite), 0x5B);
    }
}

TEST(GameThrowingBoss, the_boss_walks_2_pixels_a_frame_and_turns_at_0x98_and_below_0x18) {
    Boss b(5, 0x88, 0x80);
    b.set(0, kFlip, 0x20);
    // The player at 0xE0 stays 0x30 or more away (8-bit distance) wherever the boss walks.
    uint8_t x = 0x80, state = 5, flip = 0x20, sprite = 0x58, steps = 0;
    int turns = 0;
    for (int g = 1; turns < 3; g++) {
        ASSERT_LT(g, 400) << "too few turns";
        ASSERT_TRUE(b.fight.frame());
        if (g % 4 == 0) {
            steps = (uint8_t)((steps + 1) & 3);
            sprite = (uint8_t)(sprite + kWalkMoves[steps]);
        }
        x = (uint8_t)(state == 5 ? x + 2 : x - 2);
        if ((state == 5 && x >= 0x98) || (state == 4 && x < 0x18)) {
            EXPECT_EQ(x, state == 5 ? 0x98 : 0x16) << "frame " << g;
            state ^= 1, flip ^= 0x20;
            turns++;
        }
        ASSERT_EQ(b.at(0, kScreenX), x) << "frame " << g;
        ASSERT_EQ(b.at(0, kState), state) << "frame " << g;
        ASSERT_EQ(b.at(0, kFlip), flip) << "frame " << g;
        ASSERT_EQ(b.at(0, kSprite), sprite) << "frame " << g;
        ASSERT_EQ(b.at(0, kSteps), steps) << "frame " << g;
    }
}

TEST(GameThrowingBoss, the_boss_jumps_when_the_player_is_0x2f_away_but_not_0x30) {
    struct Case {
        uint8_t state;
        bool player_right;
        int gap;
    };
    for (const Case& c : {Case{5, true, 0x2F}, Case{5, true, 0x30}, Case{5, false, 0x2F}, Case{5, false, 0x30},
                          Case{4, false, 0x2F}, Case{4, false, 0x30}, Case{4, true, 0x2F}, Case{4, true, 0x30}}) {
        SCOPED_TRACE(::testing::Message() << "state " << (int)c.state << " gap " << c.gap << (c.player_right ? " right" : " left"));
        Boss b(c.state, 0x88, 0x50);
        const uint8_t x = c.state == 5 ? 0x52 : 0x4E;  // after this frame's step
        b.m.set8("player_screen_x", (uint8_t)(c.player_right ? x + c.gap : x - c.gap));
        b.m.set8("player_power", 3);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kScreenX), x);
        if (c.gap < 0x30) {
            EXPECT_EQ(b.at(0, kState), c.state + 2);
            EXPECT_EQ(b.at(0, kSprite), 0x5B);
            EXPECT_EQ(b.m.get8("alt_jump_select"), 1);
        } else {
            EXPECT_EQ(b.at(0, kState), c.state);
            EXPECT_EQ(b.m.get8("alt_jump_select"), 0);
        }
    }
}

TEST(GameThrowingBoss, the_jump_is_high_only_for_player_power_2_and_lands_walking_on_or_throwing) {
    struct Case {
        uint8_t power;
        uint8_t slot1_sprite;
    };
    for (const Case& c : {Case{0, 0x0E}, Case{1, 0x0E}, Case{2, 0x0E}, Case{3, 0x0E}, Case{1, 0x0D}, Case{2, 0x00}}) {
        SCOPED_TRACE(::testing::Message() << "player_power " << (int)c.power << " slot 1 sprite " << (int)c.slot1_sprite);
        Boss b(5, 0x88, 0x30);
        b.m.set8("player_screen_x", 0x40);
        b.m.set8("player_power", c.power);
        b.set(1, kSprite, c.slot1_sprite);  // slot 1 is out of the pass: only its sprite byte is read
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.at(0, kState), 7);
        EXPECT_EQ(b.m.get8("alt_jump_select"), (uint8_t)(c.power - 2));
        const bool high = c.power == 2;
        const int frames = high ? 27 : 15, start = high ? 9 : 0x15;
        uint8_t x = 0x32, y = 0x88, timer = 0;
        for (int j = 0; j < frames; j++) {
            ASSERT_TRUE(b.fight.frame());
            x++;
            y = (uint8_t)(y - step(rise_step, start, frames, timer));
            ASSERT_EQ(b.at(0, kScreenX), x) << "rise " << j;
            ASSERT_EQ(b.at(0, kScreenY), y) << "rise " << j;
            ASSERT_EQ(b.at(0, kPhase), j < frames - 1 ? 0 : 1) << "rise " << j;
            ASSERT_EQ(b.at(0, kTimer), j < frames - 1 ? timer : 0) << "rise " << j;
            ASSERT_EQ(b.at(0, kSprite), 0x5B) << "rise " << j;
        }
        timer = 0;
        for (int j = 0; j < frames; j++) {
            ASSERT_TRUE(b.fight.frame());
            x++;
            y = (uint8_t)(y + step(fall_step, 0, frames, timer));
            ASSERT_EQ(b.at(0, kScreenX), x) << "fall " << j;
            ASSERT_EQ(b.at(0, kScreenY), y) << "fall " << j;
            if (j < frames - 1) {
                ASSERT_EQ(b.at(0, kState), 7) << "fall " << j;
                ASSERT_EQ(b.at(0, kPhase), 1) << "fall " << j;
            }
        }
        EXPECT_EQ(b.at(0, kState), c.slot1_sprite < 0x0E ? 3 : 5);
        EXPECT_EQ(b.at(0, kSprite), 0x58);
        EXPECT_EQ(b.at(0, kSteps), 0);
        EXPECT_EQ(b.at(0, kTimer), 0);
        EXPECT_EQ(b.at(0, kPhase), 0);
    }
}

TEST(GameThrowingBoss, a_turn_in_the_air_skips_that_frames_vertical_step_and_keeps_the_phase) {
    struct Case {
        uint8_t state, x, phase;
    };
    for (const Case& c : {Case{7, 0x96, 0}, Case{6, 0x19, 1}}) {
        SCOPED_TRACE(::testing::Message() << "state " << (int)c.state);
        Boss b(c.state, 0x60, c.x);
        b.set(0, kFlip, c.state == 7 ? 0x20 : 0x00);
        b.set(0, kPhase, c.phase);
        b.set(0, kTimer, 3);
        b.m.set8("alt_jump_select", 1);
        const int dir = c.state == 7 ? 1 : -1;
        auto vertical = [&](uint8_t& y, uint8_t& timer) {
            if (c.phase == 0) y = (uint8_t)(y - step(rise_step, 0x15, 0x0F, timer));
            else y = (uint8_t)(y + step(fall_step, 0, 0x0F, timer));
        };
        uint8_t y = 0x60, timer = 3, x = c.x;
        // One pixel short of the limit, then at it.
        ASSERT_TRUE(b.fight.frame());
        x = (uint8_t)(x + dir);
        vertical(y, timer);
        EXPECT_EQ(b.at(0, kScreenY), y);
        EXPECT_EQ(b.at(0, kState), c.state);
        ASSERT_TRUE(b.fight.frame());
        x = (uint8_t)(x + dir);
        EXPECT_EQ(b.at(0, kScreenX), x);
        EXPECT_EQ(b.at(0, kState), c.state ^ 1);
        EXPECT_EQ(b.at(0, kFlip), c.state == 7 ? 0x00 : 0x20);
        EXPECT_EQ(b.at(0, kScreenY), y) << "no vertical step on the turn";
        EXPECT_EQ(b.at(0, kTimer), timer);
        EXPECT_EQ(b.at(0, kPhase), c.phase);
        // The jump goes on the other way from the same step.
        ASSERT_TRUE(b.fight.frame());
        vertical(y, timer);
        EXPECT_EQ(b.at(0, kScreenX), (uint8_t)(x - dir));
        EXPECT_EQ(b.at(0, kScreenY), y);
        EXPECT_EQ(b.at(0, kTimer), timer);
    }
}

TEST(GameThrowingBoss, the_walking_boss_throws_only_when_level_time_and_3_is_0_and_slot_1s_sprite_is_below_0x0e) {
    for (uint8_t time : {0x00, 0x04, 0x58, 0x01, 0x02, 0x03}) {
        for (uint8_t sprite : {0x00, 0x0D, 0x0E, 0x68}) {
            SCOPED_TRACE(::testing::Message() << "level_time " << (int)time << " slot 1 sprite " << (int)sprite);
            Boss b(5, 0x88, 0x50);
            b.m.set8("level_time", time);
            b.set(1, kSprite, sprite);
            ASSERT_TRUE(b.fight.frame());
            const bool throws = (time & 3) == 0 && sprite < 0x0E;
            EXPECT_EQ(b.at(0, kScreenX), 0x52);
            ASSERT_EQ(b.at(0, kState), throws ? 3 : 5);
            if (!throws) continue;
            ASSERT_TRUE(b.fight.frame());
            EXPECT_EQ(b.fight.log.back().noise, 0x08);
            EXPECT_EQ(b.at(1, kKind), kThrown);
            EXPECT_EQ(b.at(0, kState), 5);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The thrown object of kind 0x1B

TEST(GameThrowingBoss, the_thrown_object_follows_its_path_loops_from_0x3a_and_removes_itself_at_0xb0) {
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "flying right" : "flying left");
        Arena a;
        a.place(0, kIdle, 0, 0x50, 0x50);
        a.m.set8("alt_last_slot", 1);
        uint8_t x = right ? 0x10 : 0xA0, y = 0x60;
        a.place(1, kThrown, 0, y, x, 0x0E);
        a.set(1, kFlip, right ? 0x20 : 0x00);
        a.m.log_bus({{0x707E, 0x70C1}, {0xFFD0, 0xFFEF}});
        uint8_t sprite = 0x0E, steps = 0, timer = 0;
        int loops = 0;
        for (int g = 1;; g++) {
            ASSERT_LT(g, 300) << "never removed";
            a.m.clear_bus_log();
            ASSERT_TRUE(a.fight.frame());
            if (g % 2 == 0) {
                steps = (uint8_t)((steps + 1) & 3);
                sprite = (uint8_t)(steps ? sprite + 1 : sprite - 3);
            }
            if (g == 1) {
                // The first frame: shown, its state from the flip bit, sprite 0x68, 0x10 up.
                EXPECT_EQ(a.at(1, kHide), 0x40);
                EXPECT_EQ(a.at(1, kState), right ? 2 : 1);
                sprite = 0x68, steps = 0, y = (uint8_t)(y - 0x10);
            } else {
                uint8_t b = path_x(timer);
                if (b == 0x80) {
                    timer = 0x3A;
                    loops++;
                } else {
                    x = (uint8_t)(right ? x + b : x - b);
                    if (x >= 0xB0) {
                        EXPECT_EQ(a.fight.slot(1), cleared_slot());
                        EXPECT_EQ(a.m.get8("alt_last_slot"), 0);
                        // No vertical step: screen Y written only by the copy into cur_object and by
                        // the clearing, and the vertical table not read.
                        Bytes y_writes;
                        for (const KitBusAccess& acc : a.m.bus_log()) {
                            EXPECT_FALSE(acc.address >= 0x707E && acc.address <= 0x70C1) << acc;
                            if (acc.write && acc.address == 0xFFD9) y_writes.push_back(acc.value);
                        }
                        EXPECT_EQ(y_writes, (Bytes{0x50, y, 0x00}));
                        break;
                    }
                    y = (uint8_t)(y + path_y(timer));
                    timer++;
                }
            }
            ASSERT_EQ(a.at(1, kScreenX), x) << "frame " << g;
            ASSERT_EQ(a.at(1, kScreenY), y) << "frame " << g;
            ASSERT_EQ(a.at(1, kTimer), timer) << "frame " << g;
            ASSERT_EQ(a.at(1, kSprite), sprite) << "frame " << g;
            ASSERT_EQ(a.at(1, kSteps), steps) << "frame " << g;
        }
        EXPECT_GE(loops, 2);
        a.m.log_bus({});
    }
}

TEST(GameThrowingBoss, once_the_thrown_object_is_gone_the_walking_boss_throws_again) {
    Boss b(3, 0x88, 0x50);
    b.m.set8("level_time", 0x00);
    ASSERT_TRUE(b.fight.frame());
    ASSERT_EQ(b.at(1, kKind), kThrown);
    ASSERT_EQ(b.at(0, kState), 5);
    int removed = 0;
    for (int g = 2; g <= 0x51; g++) {
        ASSERT_TRUE(b.fight.frame());
        if (!removed && b.at(1, kKind) == 0) removed = g;
        ASSERT_EQ(b.at(0, kState), 5) << "frame " << g;
        ASSERT_EQ(b.fight.log.back().noise, 0) << "frame " << g;
    }
    ASSERT_NE(removed, 0) << "the thrown object is still flying";
    EXPECT_EQ(b.m.get8("alt_last_slot"), 0);
    // The first walking frame: the level time's low bits clear, slot 1's sprite byte 0.
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(0, kState), 3);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.fight.log.back().noise, 0x08);
    EXPECT_EQ(b.at(1, kKind), kThrown);
    EXPECT_EQ(b.m.get8("alt_last_slot"), 1);
}

// ---------------------------------------------------------------------------------------------
// The hopper of kind 0x1C

TEST(GameThrowingBoss, the_hopper_hops_towards_its_side_and_leaps_within_7_pixels_but_not_8) {
    // The player keeps 0x40 pixels ahead of the hopper until the distance test of frame kTest, so
    // the hopper first makes 32 hop steps (15 up, 15 down, 2 up again); from then on the player
    // stands `gap` pixels beyond where that frame's move puts it.
    const int kTest = 132;
    struct Case {
        bool right;
        int gap;  // the distance at the distance test of frame kTest
    };
    for (const Case& c : {Case{true, 8}, Case{false, 7}}) {
        SCOPED_TRACE(::testing::Message() << (c.right ? "right" : "left") << " gap " << c.gap);
        Arena a;
        a.place(0, kIdle, 0, 0x50, 0x50);
        a.m.set8("alt_last_slot", 1);
        const uint8_t x0 = c.right ? 0x20 : 0xC0;
        a.place(1, kHopper, 0, 0x90, x0, 0x6C);
        a.set(1, kFlip, c.right ? 0x20 : 0x00);
        const int dir = c.right ? 1 : -1;
        // Frame g (2 on) moves it to x0 +- 2 (g - 1).
        auto moved_to = [&](int g) { return (uint8_t)(x0 + dir * 2 * (g - 1)); };
        uint8_t player = 0;
        uint8_t x = x0, y = 0x90, sprite = 0x6C, steps = 0, timer = 0, phase = 0, state = 0;
        int leap = 0, rest = 0, hop_steps = 0, turns_of_phase = 0;
        for (int g = 1; rest == 0 || g <= rest + 8; g++) {
            ASSERT_LT(g, 300) << "never came to rest";
            if (g <= kTest) player = (uint8_t)(moved_to(g) + dir * (g < kTest ? 0x40 : c.gap));
            a.m.set8("player_screen_x", player);
            ASSERT_TRUE(a.fight.frame());
            uint8_t pulse = 0;
            if (state == 0) {
                state = c.right ? 2 : 1;
            } else if (state == 1 || state == 2) {
                x = (uint8_t)(state == 2 ? x + 2 : x - 2);
                if (g % 4 == 0) {
                    steps = (uint8_t)((steps + 1) & 3);
                    sprite = (uint8_t)(steps ? sprite + 1 : sprite - 3);
                    if (distance(player, x) < 8) {
                        state = 3, timer = 0, phase = 0, pulse = 6, leap = g;
                    } else {
                        if (phase == 0) y = (uint8_t)(y - step(rise_step, 0x15, 0x0F, timer));
                        else y = (uint8_t)(y + step(fall_step, 0, 0x0F, timer));
                        if (timer == 0x0F) timer = 0, phase ^= 1, turns_of_phase++;
                        hop_steps++;
                    }
                }
            } else if (state == 3) {
                if (g % 4 == 0) {
                    steps = (uint8_t)((steps + 1) & 3);
                    sprite = (uint8_t)(steps ? sprite + 1 : sprite - 3);
                }
                if (phase == 0) {
                    y = (uint8_t)(y - step(rise_step, 0x18, 0x0C, timer));
                    if (timer == 0x0C) timer = 0, phase = 1;
                } else if (y >= 0x90) {
                    sprite = 0x6C, state = 4, rest = g;
                } else {
                    y = (uint8_t)(y + step(fall_step, 0, 0x15, timer));
                }
            }
            ASSERT_EQ(a.fight.log.back().pulse, pulse) << "frame " << g;
            ASSERT_EQ(a.at(1, kState), state) << "frame " << g;
            ASSERT_EQ(a.at(1, kScreenX), x) << "frame " << g;
            ASSERT_EQ(a.at(1, kScreenY), y) << "frame " << g;
            ASSERT_EQ(a.at(1, kSprite), sprite) << "frame " << g;
            ASSERT_EQ(a.at(1, kTimer), timer) << "frame " << g;
            ASSERT_EQ(a.at(1, kPhase), phase) << "frame " << g;
        }
        EXPECT_EQ(hop_steps, c.gap < 8 ? 32 : 33);
        EXPECT_EQ(turns_of_phase, 2) << "15 steps up, 15 down";
        EXPECT_EQ(leap, c.gap < 8 ? kTest : kTest + 4);
        EXPECT_GT(rest - leap, 12) << "12 frames up, then the fall";
    }
}

// ---------------------------------------------------------------------------------------------
// The defeat and the exit

TEST(GameThrowingBoss, the_beaten_boss_falls_waits_releases_the_hopper_and_walks_off_ending_the_mode) {
    Boss b(2, 0x40, 0x50);
    b.set(0, kSprite, 0x2A);
    b.set(0, kCountdown, 0x20);
    b.set(0, kFlip, 0x00);
    b.m.set8("player_screen_x", 0x80);
    b.m.set8("player_screen_y", 0x88);
    b.m.set8("main_input_mode", 0x00);
    int g = 0;
    uint8_t y = 0x40, sprite = 0x2A, timer = 0;

    // The fall, the level time stopped on every frame.
    for (;;) {
        ASSERT_LT(g, 60) << "no touch-down";
        b.m.set8("time_stop_flag", 0);
        ASSERT_TRUE(b.fight.frame());
        g++;
        ASSERT_EQ(b.m.get8("time_stop_flag"), 1) << "frame " << g;
        if (g % 8 == 0) sprite ^= 0x31;
        y = (uint8_t)(y + step(fall_step, 0, 0x15, timer));
        ASSERT_EQ(b.at(0, kScreenY), y) << "frame " << g;
        ASSERT_EQ(b.at(0, kSprite), sprite) << "frame " << g;
        if (y >= 0x8A) break;
        ASSERT_EQ(b.at(0, kState), 2) << "frame " << g;
        ASSERT_EQ(b.fight.log.back().music, 0) << "frame " << g;
    }
    EXPECT_EQ(b.at(0, kState), 0x0D);
    EXPECT_EQ(b.at(0, kCountdown), 0x80);
    EXPECT_EQ(b.at(0, kTimer), 2);
    EXPECT_EQ(b.fight.log.back().music, 0x18);

    // The long wait: 0x80 + 0x100 frames.
    for (int k = 1; k <= 384; k++) {
        ASSERT_TRUE(b.fight.frame());
        g++;
        if (g % 8 == 0) sprite ^= 0x31;
        if (k == 384) break;
        ASSERT_EQ(b.at(0, kState), 0x0D) << "wait " << k;
        ASSERT_EQ(b.at(0, kSprite), sprite) << "wait " << k;
        ASSERT_EQ(b.at(0, kCountdown), (uint8_t)(0x80 - k)) << "wait " << k;
        ASSERT_EQ(b.at(0, kTimer), k < 0x80 ? 2 : 1) << "wait " << k;
    }
    EXPECT_EQ(b.at(0, kState), 8);
    EXPECT_EQ(b.at(0, kCountdown), 0xFF);
    sprite = 0x64;
    EXPECT_EQ(b.at(0, kSprite), sprite);

    // The wind-up: 255 frames, the frame timer held at 5 (4 after the harness's VBlank step), the
    // sprite 0x63 in the last 0x1F.
    for (int k = 1; k <= 255; k++) {
        ASSERT_TRUE(b.fight.frame());
        g++;
        ASSERT_EQ(b.m.get16("frame_timer"), 4) << "wind-up " << k;
        if (g % 16 == 0) sprite ^= 0x01;
        if (k < 255 && 0xFF - k < 0x20) sprite = 0x63;
        if (k == 255) break;
        ASSERT_EQ(b.at(0, kState), 8) << "wind-up " << k;
        ASSERT_EQ(b.at(0, kCountdown), 0xFF - k) << "wind-up " << k;
        ASSERT_EQ(b.at(0, kSprite), sprite) << "wind-up " << k;
        ASSERT_EQ(b.at(1, kKind), 0) << "wind-up " << k;
    }
    // The release: the boss faces the player; the hopper starts at its place facing the same way.
    EXPECT_EQ(b.at(0, kState), 9);
    EXPECT_EQ(b.at(0, kSprite), 0x63);
    EXPECT_EQ(b.at(0, kCountdown), 0x30);
    EXPECT_EQ(b.at(0, kFlip), 0x20);
    EXPECT_EQ(b.at(1, kKind), kHopper);
    EXPECT_EQ(b.at(1, kSprite), 0x6C);
    EXPECT_EQ(b.at(1, kFlip), 0x20);
    EXPECT_EQ(b.at(1, kScreenY), y);
    EXPECT_EQ(b.at(1, kScreenX), 0x50);
    EXPECT_EQ(b.m.get8("alt_last_slot"), 1);

    // The short wait: 0x30 frames.
    for (int k = 1; k <= 0x30; k++) {
        ASSERT_TRUE(b.fight.frame());
        g++;
        ASSERT_EQ(b.m.get16("frame_timer"), 4) << "short wait " << k;
        if (k == 0x30) break;
        ASSERT_EQ(b.at(0, kState), 9) << "short wait " << k;
        ASSERT_EQ(b.at(0, kCountdown), 0x30 - k) << "short wait " << k;
    }
    EXPECT_EQ(b.at(0, kState), 0x0A);
    EXPECT_EQ(b.at(0, kSprite), 0x66);
    EXPECT_EQ(b.at(0, kFlip), 0x00);
    EXPECT_EQ(b.at(0, kSteps), 0);
    EXPECT_EQ(b.at(0, kCountdown), 0x30);

    // The exit: 0x30 more frames standing, then 3 pixels right on every even count until screen X
    // 0xC0; the walk cycle with its flip every 4 counts all along.
    sprite = 0x66;
    uint8_t x = 0x50, flip = 0x00, steps = 0, countdown = 0x30;
    for (int k = 1;; k++) {
        ASSERT_LT(k, 200) << "never left";
        const int next = g + 1;
        const bool last = countdown == 0 && next % 2 == 0 && x + 3 >= 0xC0;
        if (last) {
            // The hopper behind the boss, put where its next step shows: it still runs this frame.
            b.set(1, kState, 2);
            b.set(1, kScreenX, 0x20);
            b.m.set8("player_screen_x", 0x80);
        }
        ASSERT_TRUE(b.fight.frame());
        g++;
        ASSERT_EQ(b.m.get16("frame_timer"), 4) << "exit " << k;
        if (last) break;
        if (g % 4 == 0) {
            steps = (uint8_t)((steps + 1) & 3);
            if (steps == 0) flip &= (uint8_t)~0x20;
            sprite = (uint8_t)(sprite + kExitMoves[steps ? steps : flip]);
            if (steps == 3) flip |= 0x20;
        }
        if (countdown) countdown--;
        else if (g % 2 == 0) x = (uint8_t)(x + 3);
        ASSERT_EQ(b.at(0, kScreenX), x) << "exit " << k;
        ASSERT_EQ(b.at(0, kCountdown), countdown) << "exit " << k;
        ASSERT_EQ(b.at(0, kSprite), sprite) << "exit " << k;
        ASSERT_EQ(b.at(0, kFlip), flip) << "exit " << k;
        ASSERT_EQ(b.m.get8("main_input_mode"), 0) << "exit " << k;
        ASSERT_EQ(b.m.get8("level_mode"), 0xF0) << "exit " << k;
    }
    EXPECT_EQ(b.fight.slot(0), cleared_slot());
    EXPECT_EQ(b.m.get8("main_input_mode"), 3);
    EXPECT_EQ(b.m.get8("level_mode"), 0);
    EXPECT_EQ(b.m.get8("alt_last_slot"), 1);
    EXPECT_EQ(b.at(1, kScreenX), 0x22) << "the slot after the boss still ran";
}

// ---------------------------------------------------------------------------------------------
// The whole bank: one fight for each family of bosses of the bank, 300 frames, translated.

// Every listed handler of the bank at a kind; kinds 0x0F-0x1C as the game's kind table has them,
// the others where the bosses' spawns and hand-overs expect them (kind 3 the fall-off, 4 the
// climber, 9 the flyer; 5, 7 and 0x0D stand by). The second cart gives kinds 1, 6 and 0x0C to the
// side-entry attacker, the second hopping boss and the launcher.
std::map<uint8_t, std::string> bank_handlers(bool second) {
    std::map<uint8_t, std::string> h = {
        {0x01, "func_02_53a7"}, {0x02, "func_02_5606"}, {0x03, "func_02_5323"}, {0x04, "func_02_5642"},
        {0x06, "func_02_5698"}, {0x08, "func_02_5ee3"}, {0x09, "func_02_5927"}, {0x0A, "func_02_5824"},
        {0x0B, "func_02_58c8"}, {0x0C, "func_02_5c36"}, {0x0E, "func_02_5d4f"}, {0x0F, "func_02_6029"},
        {0x10, "func_02_60b9"}, {0x11, "func_02_627e"}, {0x12, "func_02_62be"}, {0x13, "func_02_6372"},
        {0x14, "func_02_68ab"}, {0x15, "func_02_6aa5"}, {0x16, "func_02_6b30"}, {0x17, "func_02_6b8b"},
        {0x18, "func_02_6aa5"}, {0x19, "func_02_6b6e"}, {0x1A, "func_02_6d93"}, {0x1B, "func_02_6fe0"},
        {0x1C, "func_02_70c2"}};
    if (second) h[0x01] = "func_02_56fe", h[0x06] = "func_02_5e07", h[0x0C] = "func_02_5ef4";
    return h;
}

FightObject bank_object(uint8_t kind, uint8_t y, uint8_t x, uint8_t sprite) {
    FightObject o;
    o.kind = kind;
    o.y = y, o.x = x, o.sprite = sprite, o.hide = 0x45;
    return o;
}

// One fight per set index: the boss in slot 0, its companions after it.
struct BankFight {
    const char* name;
    int cart;  // 0 with the first kind table, 1 with the second
    int set;
    std::vector<FightObject> more;
    uint8_t boss;
};

const std::vector<BankFight>& bank_fights() {
    static const std::vector<BankFight> fights = {
        {"swooper and end-of-fight objects", 0, 0, {bank_object(0x02, 0x48, 0x70, 0x08)}, 0x01},
        {"walking boss", 0, 1, {bank_object(kIdle, 0x50, 0x50, 0x00)}, 0x0C},
        {"hopping boss", 0, 2, {bank_object(kIdle, 0x50, 0x50, 0x00)}, 0x0E},
        {"volley boss and its shots", 0, 3,
         {bank_object(0x11, 0x20, 0x30, 0x0E), bank_object(0x12, 0x20, 0x40, 0x0E)}, 0x10},
        {"loop boss", 0, 4, {}, 0x13},
        {"side-entry attacker and risers", 1, 0,
         {bank_object(0x0A, 0x84, 0x30, 0x13), bank_object(0x0B, 0x74, 0x58, 0x13), bank_object(0x0A, 0x84, 0x80, 0x13)},
         0x01},
        {"launcher and darts", 1, 2, {bank_object(0x0F, 0x20, 0x30, 0x0E), bank_object(0x0F, 0x20, 0x30, 0x0E)}, 0x0C},
        {"bosses of kinds 0x14, 0x17 and 0x1A (kind 0x1A)", 1, 7, {}, 0x1A},
    };
    return fights;
}

// The record area of a cart holds six distinct sets: the fights are spread over two carts.
KitProgram& bank_program(int cart) {
    static KitProgram progs[2];
    static bool built[2] = {false, false};
    if (!built[cart]) {
        FightCart f;
        f.handlers = bank_handlers(cart == 1);
        f.set.first = bank_object(kIdle, 0x50, 0x50, 0x00);
        for (const BankFight& b : bank_fights()) {
            if (b.cart != cart) continue;
            FightSet s;
            s.hit_points = 5;
            s.sprite_preset = 0x2A;
            s.first = bank_object(b.boss, 0x70, 0x50, 0x20);
            s.more = b.more;
            f.sets[b.set] = s;
        }
        add_hit_reaction_end(f);
        lay_tables(f);
        // The flyer's paths: a few steps, then the end.
        const uint16_t path_x[4] = {0x59E2, 0x5A63, 0x5AB4, 0x5AF1}, path_y[3] = {0x5B3E, 0x5B8F, 0x5BCC};
        for (uint16_t at : path_x) f.data.push_back({0x02, at, {0x02, 0x02, 0x02, 0x02, 0x80}});
        for (uint16_t at : path_y) f.data.push_back({0x02, at, {0x01, 0x01, 0xFF, 0xFF}});
        Bytes swoop;
        for (int i = 0; i <= 0x68; i++) swoop.push_back((uint8_t)(1 + i % 4));
        f.data.push_back({0x02, 0x5595, swoop});
        f.data.push_back({0x02, 0x73B4, {0x00, 0x01, 0x01, 0xFE, 0x00}});
        built[cart] = progs[cart].build(fight_cart(f));
        EXPECT_TRUE(built[cart]);
    }
    return progs[cart];
}

// One row per fight, so ctest runs them side by side.
class GameThrowingBossBankFight : public ::testing::TestWithParam<size_t> {};

TEST_P(GameThrowingBossBankFight, runs_300_frames_translated_without_a_fallback) {
    // The set index of each level (main_input_mode 0); set 7 is level 0x01 with main_input_mode 1.
    const uint8_t levels[7] = {0x05, 0x09, 0x0D, 0x10, 0x13, 0x17, 0x01};
    const BankFight& b = bank_fights().at(GetParam());
    SCOPED_TRACE(b.name);
    KitMachine m(bank_program(b.cart));
    Fight fight(m);
    ASSERT_TRUE(fight.start(b.set < 7 ? levels[b.set] : 0x01, b.set < 7 ? 0 : 1, 0x1234));
    ASSERT_EQ(m.get8("alt_set_index"), b.set);
    m.set8("player_screen_x", 0x60);
    m.set8("player_screen_y", 0x80);
    m.set8("level_time", 0x00);
    for (int g = 1; g <= 300; g++) {
        // A hit on the main object now and then, so the stun, the defeat and the ends run.
        if (g % 45 == 0) fight.contact(0, 0x01);
        if (g % 70 == 0) m.set8("player_screen_x", (uint8_t)(0x30 + g % 0x60));
        ASSERT_TRUE(fight.frame()) << "frame " << g;
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

INSTANTIATE_TEST_SUITE_P(EachFamily, GameThrowingBossBankFight, ::testing::Range<size_t>(0, bank_fights().size()));

}  // namespace
