// The fighting states of the bosses of kinds 0x14 (jumps and walk) and 0x17 (rise, drift and drop)
// and the walker of kinds 0x15 and 0x18 that their touchdowns shake off. Every run goes through the
// loop of the fight harness (fight_kit.h), translated and interpreted in lockstep. The bosses'
// states are entered as their frame routines enter them, through rst_28 over a state table: the
// test's own dispatchers stand in for the frame routines (hit and start handling are not under test
// here), so the states run whether or not the frame routines are listed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<FightWrite>;

// Record bytes of a slot.
const int kKind = 0x05, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kFlip = 0x0D, kBlink = 0x0E;
const int kState = 0x0F, kTimer = 0x10, kHide = 0x12, kPhase = 0x18, kDirection = 0x19, kSteps = 0x1A;
const int kCountdown = 0x1C;

// Guest bytes the states write.
const uint16_t kHoldTimer = 0xA2B3, kTouchdownFlag = 0xAFCE, kPulse = 0xA460;
const uint16_t kCurState = 0xFFDF, kCurTimer = 0xFFE0, kCurPhase = 0xFFE8, kCurCountdown = 0xFFEC;

const uint8_t kIdle = 0x07, kBoss14 = 0x14, kBoss17 = 0x17, kWalker15 = 0x15, kWalker18 = 0x18;

// Synthetic step tables: 02:71A3 (the falls) and 02:71FF (the rises), and the walk cycle's sprite
// steps 02:7356 (sprite = the first one + FFEA).
uint8_t fall_step(int k) { return (uint8_t)(1 + k / 3); }
uint8_t rise_step(int k) { return (uint8_t)(2 + (k & 1)); }

// The frame routines' way into the states: object_state - 1 into rst_28 over the kind's table,
// the states these tests do not run (stun, defeat, start, exit) at a logged stand-in.
const char* kDispatchers = R"(
.section 02:7A00
func_02_7a00:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_02_7a50, func_02_7a50, func_02_69bd, func_02_6a05, func_02_6a39
        .dw func_02_7a50, func_02_7a50, func_02_7a50, func_02_6a70
.section 02:7A20
func_02_7a20:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_02_7a50, func_02_7a50, func_02_6cb2, func_02_6cce, func_02_6cf0
        .dw func_02_7a50, func_02_7a50, func_02_7a50, func_02_6d60, func_02_6d31
)";

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kBoss14, "func_02_7a00"},
                      {kBoss17, "func_02_7a20"},
                      {kWalker15, "func_02_6aa5"},
                      {kWalker18, "func_02_6aa5"}};
        f.set.first.kind = kIdle;
        FightObject idle;
        idle.kind = kIdle;
        f.set.more = {idle, idle};
        f.stand_ins = {{"func_02_7a50"}};
        f.listings = {kDispatchers};
        Bytes fall, rise;
        for (int k = 0; k <= 0x24; k++) fall.push_back(fall_step(k)), rise.push_back(rise_step(k));
        f.data = {{0x02, 0x71A3, fall}, {0x02, 0x71FF, rise}, {0x02, 0x7356, {0xFD, 0x01, 0x01, 0x01}}};
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// A fight of level 0x01; the bosses' tests run slot 0 alone (alt_last_slot 0), so the handler
// under test is the last one of each pass.
struct Arena : FightFixture {
    explicit Arena(uint16_t phase = 0x0000) : FightFixture(program(), 0x01, 0, phase) {}
    // The writes of the frame just run to the watched bytes, in their order.
    Writes writes(const std::vector<uint16_t>& watched) { return handler_writes(m, watched); }
    void watch() { m.log_bus({{kHoldTimer, kHoldTimer}, {kPulse, kPulse}, {kTouchdownFlag, kTouchdownFlag},
                              {0xFFD0, 0xFFEF}}); }
};

// ---------------------------------------------------------------------------------------------
// Kind 0x14

// Runs state 9 from its countdown: the wait, then the hop (the rise over the window 02:7217, the
// fall over 02:71A3 with limit 0x0C), checking each frame; y is the boss's height. The hop's
// sprite is written at the end of its rise and of its fall; the state after it may write its own.
void wait_and_hop(Arena& a, uint8_t& y, uint8_t hop_sprite, uint8_t next_state, uint8_t end_sprite) {
    int wait = a.at(0, kCountdown);
    for (int f = 1; f <= wait; f++) {
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 9);
        EXPECT_EQ(a.at(0, kCountdown), wait - f);
        EXPECT_EQ(a.at(0, kScreenY), y);
    }
    a.set(0, kSteps, 2);
    for (int j = 0; j < 12; j++) {
        ASSERT_TRUE(a.fight.frame());
        y = (uint8_t)(y - rise_step(0x18 + j));
        EXPECT_EQ(a.at(0, kScreenY), y) << "hop rise " << j;
        EXPECT_EQ(a.at(0, kPhase), j < 11 ? 0 : 1);
        EXPECT_EQ(a.at(0, kTimer), j < 11 ? j + 1 : 0);
    }
    EXPECT_EQ(a.at(0, kSprite), hop_sprite);
    EXPECT_EQ(a.at(0, kSteps), 0);
    a.set(0, kSprite, 0x11);
    for (int j = 0; j < 12; j++) {
        ASSERT_TRUE(a.fight.frame());
        y = (uint8_t)(y + fall_step(j));
        EXPECT_EQ(a.at(0, kScreenY), y) << "hop fall " << j;
        EXPECT_EQ(a.at(0, kState), j < 11 ? 9 : next_state);
    }
    EXPECT_EQ(a.at(0, kPhase), 0);
    EXPECT_EQ(a.at(0, kTimer), 0);
    EXPECT_EQ(a.at(0, kSprite), end_sprite);
}

TEST(GameGroundShakers, kind_0x14_jumps_in_lands_on_the_floor_line_hops_and_walks_the_screen) {
    Arena a;
    a.m.set8("alt_last_slot", 0);
    a.place(0, kBoss14, 3, 0x70, 0x19);
    a.m.set8("level_time", 0x41);

    // The rise: 12 frames over the window 02:7217.
    uint8_t y = 0x70;
    for (int j = 0; j < 12; j++) {
        ASSERT_TRUE(a.fight.frame());
        y = (uint8_t)(y - rise_step(0x18 + j));
        EXPECT_EQ(a.at(0, kScreenY), y) << "rise " << j;
        EXPECT_EQ(a.at(0, kPhase), j < 11 ? 0 : 1);
        EXPECT_EQ(a.at(0, kTimer), j < 11 ? j + 1 : 0);
    }
    // The fall over 02:71A3 (limit 0x18) until the floor line 0x8A; the tables overshoot it.
    a.watch();
    int k = 0;
    for (;; k++) {
        ASSERT_LT(k, 0x18) << "no touchdown";
        a.m.clear_bus_log();
        ASSERT_TRUE(a.fight.frame());
        y = (uint8_t)(y + fall_step(k));
        EXPECT_EQ(a.at(0, kScreenY), y) << "fall " << k;
        if (y >= 0x8A) break;
        EXPECT_EQ(a.at(0, kState), 3) << "fall " << k;
        EXPECT_EQ(a.fight.log.back().pulse, 0);
    }
    EXPECT_EQ(y, 0x8B);
    // The fall's own step first, then the touchdown's writes in their order.
    EXPECT_EQ(a.writes({kCurTimer, kCurPhase, kCurState, kHoldTimer, kTouchdownFlag, kPulse, kCurCountdown}),
              (Writes{{kCurTimer, (uint8_t)(k + 1)}, {kCurTimer, 0}, {kCurPhase, 0}, {kCurState, 9}, {kHoldTimer, 0x34}, {kTouchdownFlag, 1}, {kPulse, 0x18},
                      {kCurCountdown, 0x30}}));
    EXPECT_EQ(a.at(0, kTimer), 0);
    EXPECT_EQ(a.fight.log.back().pulse, 0x18);
    a.m.log_bus({});

    // The wait of 0x30 frames, the hop, then the walk with sprite 0x4C.
    wait_and_hop(a, y, 0x4C, 4, 0x4C);
    if (HasFatalFailure()) return;

    // The walk: two pixels a frame, the walk cycle every 4 counts, turning on the frame it passes
    // 0x10 going left or reaches 0x98 going right, from where it stands.
    uint8_t x = 0x19, direction = 0, flip = a.at(0, kFlip), steps = 0;
    std::vector<uint8_t> turned_at;
    for (int f = 0; turned_at.size() < 2; f++) {
        ASSERT_LT(f, 120) << "too few turns";
        ASSERT_TRUE(a.fight.frame());
        if ((a.counter() & 3) == 0) steps = (uint8_t)((steps + 1) & 3);
        x = (uint8_t)(direction ? x + 2 : x - 2);
        if (direction ? x >= 0x98 : x < 0x10) {
            direction ^= 1, flip ^= 0x20;
            turned_at.push_back(x);
            EXPECT_EQ(a.at(0, kCountdown), 8);
        }
        EXPECT_EQ(a.at(0, kScreenX), x) << "frame " << f;
        EXPECT_EQ(a.at(0, kDirection), direction);
        EXPECT_EQ(a.at(0, kFlip), flip);
        EXPECT_EQ(a.at(0, kSteps), steps);
        EXPECT_EQ(a.at(0, kSprite), 0x4C + steps);
        EXPECT_EQ(a.at(0, kState), 4);
        EXPECT_EQ(a.at(0, kScreenY), y);
    }
    EXPECT_EQ(turned_at, (Bytes{0x0F, 0x99}));

    // level_time with its low three bits 0: the high jump starts before the move.
    a.m.set8("level_time", 0x40);
    a.m.set8("player_hold_timer", 0);
    a.m.set8("alt_touchdown_flag", 0);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kState), 5);
    EXPECT_EQ(a.at(0, kSprite), 0x4F);
    EXPECT_EQ(a.at(0, kScreenX), x);
    EXPECT_EQ(a.at(0, kSteps), steps);

    for (int jump = 0; jump < 2; jump++) {
        SCOPED_TRACE(::testing::Message() << "high jump " << jump);
        // The rise over the window 02:720E (0x15 frames), the fall over 02:71A3 (limit 0x15):
        // the touchdown comes by count, though the boss passes the floor line before it.
        for (int j = 0; j < 0x15; j++) {
            ASSERT_TRUE(a.fight.frame());
            y = (uint8_t)(y - rise_step(0x0F + j));
            EXPECT_EQ(a.at(0, kScreenY), y) << "rise " << j;
            EXPECT_EQ(a.at(0, kPhase), j < 0x14 ? 0 : 1);
        }
        bool below_floor_in_flight = false;
        a.watch();
        for (int k = 0; k < 0x15; k++) {
            a.m.clear_bus_log();
            ASSERT_TRUE(a.fight.frame());
            y = (uint8_t)(y + fall_step(k));
            EXPECT_EQ(a.at(0, kScreenY), y) << "fall " << k;
            EXPECT_EQ(a.at(0, kState), k < 0x14 ? 5 : 9) << "fall " << k;
            if (k < 0x14 && y >= 0x8A) below_floor_in_flight = true;
        }
        EXPECT_TRUE(below_floor_in_flight) << "the fixture should let the boss pass 0x8A in flight";
        EXPECT_EQ(a.writes({kCurState, kHoldTimer, kCurCountdown, kTouchdownFlag, kPulse}),
                  (Writes{{kCurState, 9}, {kHoldTimer, 0x38}, {kCurCountdown, 0x38}, {kTouchdownFlag, 1},
                          {kPulse, 0x18}}));
        EXPECT_EQ(a.at(0, kPhase), 0);
        EXPECT_EQ(a.at(0, kTimer), 0);
        a.m.log_bus({});
        // The wait and hop, back to the walk, and with level_time still 0x40 the next high jump
        // at once.
        wait_and_hop(a, y, 0x4C, 4, 0x4C);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 5);
        EXPECT_EQ(a.at(0, kScreenX), x);
    }
}

TEST(GameGroundShakers, kind_0x14_entering_state_9_with_countdown_0_hops_at_once) {
    Arena a;
    a.m.set8("alt_last_slot", 0);
    a.place(0, kBoss14, 9, 0x8A, 0x50);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kScreenY), 0x8A - rise_step(0x18));
    EXPECT_EQ(a.at(0, kTimer), 1);
    EXPECT_EQ(a.at(0, kCountdown), 0);
    EXPECT_EQ(a.at(0, kState), 9);
}

// ---------------------------------------------------------------------------------------------
// Kind 0x17

struct FaceCase {
    uint8_t player_x;
    uint8_t state, flip;
};

TEST(GameGroundShakers, kind_0x17_rises_0x24_frames_then_faces_the_player_and_drifts_towards_it) {
    // The whole rise once, with the player to the left.
    {
        Arena a;
        a.m.set8("alt_last_slot", 0);
        a.place(0, kBoss17, 3, 0x80, 0x60);
        a.m.set8("player_screen_x", 0x40);
        uint8_t y = 0x80;
        for (int j = 0; j < 0x24; j++) {
            ASSERT_TRUE(a.fight.frame());
            y = (uint8_t)(y - rise_step(j));
            EXPECT_EQ(a.at(0, kScreenY), y) << "rise " << j;
            EXPECT_EQ(a.at(0, kState), j < 0x23 ? 3 : 4);
            EXPECT_EQ(a.fight.log.back().noise, j < 0x23 ? 0 : 2);
        }
        EXPECT_EQ(a.at(0, kTimer), 0);
    }
    // The last frame of the rise: state 1 or 2 of the facing, plus 3.
    const FaceCase cases[] = {{0x40, 4, 0x00}, {0x5F, 4, 0x00}, {0x60, 5, 0x20}, {0xA0, 5, 0x20}};
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "player x " << (int)c.player_x);
        Arena a;
        a.m.set8("alt_last_slot", 0);
        a.place(0, kBoss17, 3, 0x80, 0x60);
        a.set(0, kTimer, 0x23);
        a.set(0, kFlip, 0x85);
        a.m.set8("player_screen_x", c.player_x);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), c.state);
        EXPECT_EQ(a.at(0, kFlip), c.flip);
        EXPECT_EQ(a.at(0, kTimer), 0);
        EXPECT_EQ(a.fight.log.back().noise, 2);
    }
}

struct DriftCase {
    uint8_t state, x, y, counter;
};

TEST(GameGroundShakers, kind_0x17_drifts_a_pixel_a_frame_turns_at_the_bounds_and_sinks_every_eighth_count) {
    // Far from the player (0x64 pixels on the 8-bit distance and more), level_time low bits 0.
    const DriftCase cases[] = {
        {4, 0x24, 0x84, 3},  // turns below 0x20 on an eighth count, sinks to the floor line
        {5, 0x8A, 0x86, 0},  // turns at 0x90, sinks to the floor line
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << (int)c.state);
        Arena a;
        a.m.set8("alt_last_slot", 0);
        a.place(0, kBoss17, c.state, c.y, c.x);
        a.set(0, kSprite, 0x56);
        a.m.set8("object_frame_counter", c.counter);
        a.m.set8("level_time", 0x00);
        a.m.set8("player_screen_x", (uint8_t)(c.x + 0x9C));
        uint8_t state = c.state, x = c.x, y = c.y, flip = 0, sprite = 0x56;
        int turns_on_eighth = 0, turns = 0;
        for (int f = 0; state != 3; f++) {
            ASSERT_LT(f, 200) << "never back on the floor line";
            ASSERT_TRUE(a.fight.frame());
            bool eighth = (a.counter() & 7) == 0;
            if (eighth) sprite ^= 1;
            x = (uint8_t)(state == 4 ? x - 1 : x + 1);
            bool turn = state == 4 ? x < 0x20 : x >= 0x90;
            if (turn) {
                state ^= 1, flip ^= 0x20, turns++;
                if (eighth) turns_on_eighth++;
            } else if (eighth) {
                y++;
                if (y >= 0x8A) state = 3, sprite = 0x56;
            }
            EXPECT_EQ(a.at(0, kScreenX), x) << "frame " << f;
            EXPECT_EQ(a.at(0, kScreenY), y) << "frame " << f;
            EXPECT_EQ(a.at(0, kState), state) << "frame " << f;
            EXPECT_EQ(a.at(0, kFlip), flip) << "frame " << f;
            EXPECT_EQ(a.at(0, kSprite), sprite) << "frame " << f;
            EXPECT_EQ(a.fight.log.back().noise, turn ? 2 : 0) << "frame " << f;
        }
        EXPECT_EQ(turns, 1);
        if (c.counter == 3) {
            EXPECT_EQ(turns_on_eighth, 1) << "the fixture should turn on an eighth count";
        }
    }
}

struct DropCase {
    uint8_t boss_x, player_x, level_time;
    bool drop;
    uint8_t state = 4;  // drifting left onto boss_x, or right (5)
};

TEST(GameGroundShakers, kind_0x17_drops_near_the_player_when_the_level_time_allows_else_sinks) {
    const DropCase cases[] = {
        {0x50, 0x60, 0x00, true},  {0x50, 0x6F, 0x04, true},  {0x50, 0x70, 0x00, false},
        {0x50, 0x31, 0x08, true},  {0x50, 0x30, 0x00, false}, {0x50, 0x50, 0x00, true},
        {0x50, 0x60, 0x01, false}, {0x50, 0x60, 0x02, false}, {0x50, 0x60, 0x13, false},
        // The 8-bit distance: a player 0x10 to the left is near; one 0x90 to the right counts as
        // 0x70, far; one 0xF0 to the right (boss 0x08, player 0xF8) counts as 0x10, near.
        {0x50, 0x40, 0x00, true},  {0x30, 0xC0, 0x00, false}, {0x08, 0xF8, 0x00, true, 5},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "boss " << (int)c.boss_x << " player " << (int)c.player_x
                                          << " level_time " << (int)c.level_time);
        Arena a;
        a.m.set8("alt_last_slot", 0);
        a.place(0, kBoss17, c.state, 0x40, (uint8_t)(c.state == 4 ? c.boss_x + 1 : c.boss_x - 1));
        a.set(0, kSprite, 0x57);
        a.m.set8("object_frame_counter", 7);
        a.m.set8("player_screen_x", c.player_x);
        a.m.set8("level_time", c.level_time);
        ASSERT_TRUE(a.fight.frame());
        ASSERT_EQ(a.counter(), 8);
        EXPECT_EQ(a.at(0, kScreenX), c.boss_x);
        EXPECT_EQ(a.at(0, kState), c.drop ? 0x0A : c.state);
        EXPECT_EQ(a.at(0, kSprite), 0x56);  // the drop's, or the animation's bit 0 toggled
        EXPECT_EQ(a.at(0, kScreenY), c.drop ? 0x40 : 0x41);
        if (c.drop) {
            EXPECT_EQ(a.at(0, kCountdown), 0x20);
        }
    }
}

TEST(GameGroundShakers, kind_0x17_hangs_drops_to_the_floor_line_shakes_the_ground_and_hops_back_to_the_rise) {
    Arena a;
    a.m.set8("alt_last_slot", 0);
    a.place(0, kBoss17, 0x0A, 0x40, 0x50);
    a.set(0, kCountdown, 0x20);
    a.set(0, kSprite, 0x56);
    for (int f = 1; f <= 0x20; f++) {
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kCountdown), 0x20 - f);
        EXPECT_EQ(a.at(0, kScreenY), 0x40);
        EXPECT_EQ(a.at(0, kState), 0x0A);
    }
    uint8_t y = 0x40;
    a.watch();
    for (int k = 0;; k++) {
        ASSERT_LT(k, 0x16) << "no touchdown";
        a.m.clear_bus_log();
        ASSERT_TRUE(a.fight.frame());
        y = (uint8_t)(y + fall_step(k));
        EXPECT_EQ(a.at(0, kScreenY), y) << "fall " << k;
        if (y >= 0x8A) break;
        EXPECT_EQ(a.at(0, kState), 0x0A);
    }
    EXPECT_EQ(y, 0x8D);
    EXPECT_EQ(a.writes({kCurTimer, kCurState, kHoldTimer, kCurCountdown, kTouchdownFlag, kPulse}),
              (Writes{{kCurTimer, 0x14}, {kCurTimer, 0}, {kCurState, 9}, {kHoldTimer, 0x38}, {kCurCountdown, 0x30},
                      {kTouchdownFlag, 1}, {kPulse, 0x18}}));
    a.m.log_bus({});
    // The wait and hop with sprite 0x53, then back to the rise with sprite 0x56.
    wait_and_hop(a, y, 0x53, 3, 0x56);
}

// ---------------------------------------------------------------------------------------------
// The walker

TEST(GameGroundShakers, a_touchdown_drops_the_first_walker_run_and_waits_while_none_walks) {
    Arena a;
    a.m.set8("alt_last_slot", 2);
    // A kind-0x14 boss about to land in slot 0, walkers in slots 1 and 2.
    a.place(0, kBoss14, 3, 0x89, 0x50);
    a.set(0, kPhase, 1);
    a.set(0, kTimer, 0x05);
    a.place(1, kWalker15, 1, 0x38, 0x40);
    a.place(2, kWalker18, 1, 0x38, 0x60);
    a.set(1, kSprite, 0x61);  // two steps of the sprite run against three
    a.set(2, kSprite, 0x60);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kState), 9);
    EXPECT_EQ(a.at(1, kState), 2);
    EXPECT_EQ(a.at(1, kHide), 0x40);
    EXPECT_EQ(a.at(2, kState), 1) << "the signal was taken by the first walker";
    EXPECT_EQ(a.m.get8("alt_touchdown_flag"), 0);
    a.set(0, kKind, kIdle);

    // A second touchdown: the walker still walking takes it.
    a.m.set8("alt_touchdown_flag", 1);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(2, kState), 2);
    EXPECT_EQ(a.m.get8("alt_touchdown_flag"), 0);
    // A third while none walks stays pending until the first walker is back in state 1.
    a.m.set8("alt_touchdown_flag", 1);
    for (int f = 0;; f++) {
        ASSERT_LT(f, 200) << "no walker came back";
        bool walking = a.at(1, kState) == 1 || a.at(2, kState) == 1;
        int first = a.at(1, kState) == 1 ? 1 : 2;
        ASSERT_TRUE(a.fight.frame());
        if (!walking) {
            EXPECT_EQ(a.m.get8("alt_touchdown_flag"), 1) << "frame " << f;
            continue;
        }
        EXPECT_EQ(a.m.get8("alt_touchdown_flag"), 0);
        EXPECT_EQ(a.at(first, kState), 2);
        EXPECT_EQ(first, 1) << "the walker whose sprite run was shorter";
        break;
    }
}

struct WalkCase {
    uint8_t x, direction;
    uint8_t turn_x, after_turn_x;
};

TEST(GameGroundShakers, the_walker_steps_3_pixels_every_fourth_count_and_turns_off_screen) {
    // Off the left side through the 8-bit wrap (1 -> 0xFE), and off the right side at 0xB0 or
    // more; the step after the turn comes back inside.
    const WalkCase cases[] = {{0x07, 0, 0xFE, 0x01}, {0xA6, 1, 0xB2, 0xAF}, {0xA7, 1, 0xB0, 0xAD}};
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from " << (int)c.x);
        Arena a;
        a.m.set8("alt_last_slot", 1);
        a.place(1, kWalker15, 1, 0x38, c.x);
        a.set(1, kDirection, c.direction);
        uint8_t x = c.x, direction = c.direction;
        std::vector<uint8_t> turned_at, after_turn;
        bool last_turned = false;
        for (int f = 0; after_turn.empty(); f++) {
            ASSERT_LT(f, 40) << "no turn";
            ASSERT_TRUE(a.fight.frame());
            if ((a.counter() & 3) == 0) {
                x = (uint8_t)(direction ? x + 3 : x - 3);
                if (last_turned) after_turn.push_back(x);
                last_turned = x >= 0xB0;
                if (last_turned) direction ^= 1, turned_at.push_back(x);
            }
            EXPECT_EQ(a.at(1, kScreenX), x) << "frame " << f;
            EXPECT_EQ(a.at(1, kDirection), direction) << "frame " << f;
            EXPECT_EQ(a.at(1, kState), 1);
        }
        EXPECT_EQ(turned_at, (Bytes{c.turn_x}));
        EXPECT_EQ(after_turn, (Bytes{c.after_turn_x}));
    }
}

TEST(GameGroundShakers, the_walker_drops_over_the_0x24_steps_and_runs_its_sprite_to_0x63) {
    const uint8_t starts[] = {0x5E, 0xFE};  // below 0x63, and above it (through the wrap)
    for (uint8_t start : starts) {
        SCOPED_TRACE(::testing::Message() << "sprite " << (int)start);
        Arena a;
        a.m.set8("alt_last_slot", 1);
        a.place(1, kWalker18, 2, 0x20, 0x70);
        a.set(1, kSprite, start);
        a.set(1, kHide, 0x40);
        uint8_t y = 0x20, blink = 0;
        for (int k = 0; k < 0x24; k++) {
            ASSERT_TRUE(a.fight.frame());
            if ((a.counter() & 3) == 0) blink ^= 0x10;
            y = (uint8_t)(y + fall_step(k));
            EXPECT_EQ(a.at(1, kScreenY), y) << "drop " << k;
            EXPECT_EQ(a.at(1, kBlink), k < 0x23 ? blink : 0) << "drop " << k;
            EXPECT_EQ(a.at(1, kState), k < 0x23 ? 2 : 3) << "drop " << k;
        }
        EXPECT_EQ(a.at(1, kTimer), 0);
        // The run from above 0x63 takes a hundred steps: there every frame is made an eighth
        // count.
        bool every_frame = start > 0x63;
        uint8_t sprite = start;
        for (int f = 0; sprite != 0x63; f++) {
            ASSERT_LT(f, 0x66 * 8) << "the sprite never reached 0x63";
            if (every_frame) a.m.set8("object_frame_counter", 7);
            ASSERT_TRUE(a.fight.frame());
            if ((a.counter() & 7) == 0) sprite++;
            if (sprite == 0x63) break;
            EXPECT_EQ(a.at(1, kSprite), sprite);
            EXPECT_EQ(a.at(1, kState), 3);
            EXPECT_EQ(a.at(1, kScreenY), y);
        }
        EXPECT_EQ(a.at(1, kState), 0);
        EXPECT_EQ(a.at(1, kSprite), 0x60);
        EXPECT_EQ(a.at(1, kScreenY), 0x38);
        EXPECT_EQ(a.at(1, kHide), 0);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(1, kState), 1);
    }
}

TEST(GameGroundShakers, the_walker_comes_back_at_the_side_that_bit_0_of_the_divider_read_chooses) {
    bool seen[2] = {false, false};
    for (uint16_t phase = 0; phase < 0x2000 && !(seen[0] && seen[1]); phase += 0x0150) {
        SCOPED_TRACE(::testing::Message() << "phase " << phase);
        Arena a(phase);
        a.m.set8("alt_last_slot", 1);
        a.place(1, kWalker15, 3, 0x90, 0x55);
        a.set(1, kSprite, 0x62);
        a.set(1, kDirection, 1);
        a.m.set8("object_frame_counter", 7);
        ASSERT_TRUE(a.fight.frame());
        ASSERT_EQ(a.fight.log.back().divider_reads.size(), 1u);
        int bit = a.fight.log.back().divider_reads[0].value & 1;
        seen[bit] = true;
        EXPECT_EQ(a.at(1, kScreenX), bit ? 0xA7 : 0x00);
        EXPECT_EQ(a.at(1, kDirection), bit ? 0 : 1);
        EXPECT_EQ(a.at(1, kState), 0);
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "the phases swept gave one side only";
}

}  // namespace
