// The end of a fight in the alternative object system of bank 0x02: the swooping main object of
// handler 02:53A7 (its hit reaction, start wait, recovery, drop and swoops), the defeat entry and
// countdown that turn a beaten object into the fall-off, the fall-off itself, and the end-of-fight
// objects 02:5606, 02:5642 and 02:5698 that climb off the screen and hand the game on to game
// state 0x1D. Every run goes through the loop of the fight harness (fight_kit.h), translated and
// interpreted in lockstep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record bytes of a slot.
const int kKind = 0x05, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kFlip = 0x0D, kBlink = 0x0E;
const int kState = 0x0F, kTimer = 0x10, kHide = 0x12, kSteps = 0x1A, kCountdown = 0x1C;

// The kinds of this test's kind table. Kind 5 (the partner 02:5642 creates) and kind 7 (an
// object that only stands by) run the harness's idle handler.
const uint8_t kSwooper = 1, kWaiter = 2, kFallOff = 3, kClimber = 4, kPartner = 5, kJumper = 6, kIdle = 7;

// Synthetic step tables: 02:71A3 (the drop, the fall and the sinks), 02:71FF (the rises, read
// from the windows 02:720E and 02:7214) and swoop_step_table (02:5595, entries 1-0x68).
uint8_t fall_step(int k) { return (uint8_t)(1 + k / 3); }
uint8_t rise_step(int k) { return (uint8_t)(2 + (k & 1)); }
uint8_t swoop_step(int i) { return (uint8_t)(1 + (i * 5) % 4); }

KitProgram& fight_end_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kSwooper, "func_02_53a7"}, {kWaiter, "func_02_5606"}, {kFallOff, "func_02_5323"},
                      {kClimber, "func_02_5642"}, {kJumper, "func_02_5698"}};
        f.set.hit_points = 4;
        f.set.sprite_preset = 0x2A;
        f.set.first.kind = kSwooper;
        f.set.first.y = 0x60, f.set.first.x = 0x50, f.set.first.sprite = 0x03;
        f.set.first.hide = 0x33;
        FightObject waiter;
        waiter.kind = kWaiter;
        waiter.link = 0x1234, waiter.status = 0x07;
        waiter.y = 0x48, waiter.x = 0x70, waiter.sprite = 0x08, waiter.hide = 0x45;
        f.set.more = {waiter};
        Bytes fall, rise, swoop;
        for (int k = 0; k <= 0x24; k++) fall.push_back(fall_step(k)), rise.push_back(rise_step(k));
        for (int i = 0; i <= 0x68; i++) swoop.push_back(swoop_step(i));
        f.data = {{0x02, 0x71A3, fall}, {0x02, 0x71FF, rise}, {0x02, 0x5595, swoop},
                  {0x02, 0x73B4, {0x00, 0x01, 0x01, 0xFE, 0x00}}};
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// A fight of level 0x01 (set index 6: a beaten main object leaves frame_timer alone), the swooper
// in slot 0 and the waiter in slot 1 as set up; the object counter 0 before the first frame.
struct FightEnd : FightFixture {
    FightEnd() : FightFixture(fight_end_program()) {}
    // Slot 0 alone in the pass (alt_last_slot 0) with an object of `kind` in `state`.
    void solo(uint8_t kind, uint8_t state) {
        m.set8("alt_last_slot", 0);
        set(0, kKind, kind);
        set(0, kState, state);
    }
    // Slot 0 stands by (kind 7) and `slot` holds an object of `kind` in `state`.
    void only(int slot, uint8_t kind, uint8_t state) {
        set(0, kKind, kIdle);
        set(slot, kKind, kind);
        set(slot, kState, state);
    }
};

struct Sound {
    uint8_t pulse = 0, wave = 0, noise = 0, music = 0;
    bool operator==(const Sound& o) const {
        return pulse == o.pulse && wave == o.wave && noise == o.noise && music == o.music;
    }
};
std::ostream& operator<<(std::ostream& os, const Sound& s) {
    return os << "pulse " << (int)s.pulse << " wave " << (int)s.wave << " noise " << (int)s.noise << " music "
              << (int)s.music;
}
Sound sound_of(const FightFrame& f) { return {f.pulse, f.wave, f.noise, f.music}; }

// ---------------------------------------------------------------------------------------------
// The ending as one scenario.

// What a frame left of the objects and the engine.
struct Snapshot {
    Bytes slot[4];
    uint8_t af26, last_slot, game_state;
};

TEST(GameFightEnd, a_beaten_swooper_falls_off_and_the_end_of_fight_objects_climb_off_to_game_state_0x1d) {
    FightEnd e;
    e.m.set16("frame_timer", 0x0400);  // the swooper waits in state 0 through the whole fight
    e.m.set8("game_state", 0x0B);
    std::vector<Snapshot> snaps(1);    // snaps[f]: after frame f; snaps[0] before the first
    auto snap = [&] {
        Snapshot s;
        for (int n = 0; n < 4; n++) s.slot[n] = e.fight.slot(n);
        s.af26 = e.m.get8("engine_flags_af26");
        s.last_slot = e.m.get8("alt_last_slot");
        s.game_state = e.m.get8("game_state");
        return s;
    };
    snaps[0] = snap();
    // Two heavy hits take the 4 points: the second one comes in the first frame of the recovery.
    e.fight.contact(0, 0x01);
    ASSERT_TRUE(e.fight.frame());
    snaps.push_back(snap());
    e.fight.contact(0, 0x01);
    ASSERT_TRUE(e.fight.frame());
    snaps.push_back(snap());
    EXPECT_EQ(e.m.get8("alt_hit_points"), 0x00);
    EXPECT_EQ(e.m.get8("engine_flags_af26"), 0x01);
    for (int f = 3; f <= 1200 && snaps.back().game_state != 0x1D; f++) {
        ASSERT_TRUE(e.fight.frame());
        snaps.push_back(snap());
    }
    ASSERT_EQ(snaps.back().game_state, 0x1D) << "the climb-off ends the fight";
    const int last = (int)snaps.size() - 1;
    std::vector<Sound> expected_sound(last + 1);
    auto slot0 = [&](int f, int offset) { return snaps[f].slot[0][offset]; };

    // Blink 0x50 frames from the second hit, then state 2 with the set's defeat sprite.
    const int defeat = 2 + 0x50;
    EXPECT_EQ(slot0(defeat - 1, kState), 1);
    EXPECT_EQ(slot0(defeat, kState), 2);
    EXPECT_EQ(slot0(defeat, kSprite), 0x2A);
    EXPECT_EQ(slot0(defeat, kCountdown), 0x20);
    expected_sound[1].pulse = expected_sound[2].pulse = 0x13;

    // 0x20 frames later kind 3, state 0, and all sound stopped; the position kept.
    const int kind3 = defeat + 0x20;
    EXPECT_EQ(slot0(kind3 - 1, kKind), kSwooper);
    EXPECT_EQ(slot0(kind3, kKind), kFallOff);
    EXPECT_EQ(slot0(kind3, kState), 0);
    EXPECT_EQ(slot0(kind3, kSteps), 0);
    EXPECT_EQ(slot0(kind3, kBlink), 0);
    EXPECT_EQ(slot0(kind3, kScreenY), 0x60);
    EXPECT_EQ(slot0(kind3, kScreenX), 0x50);
    expected_sound[kind3].music = 0xFF;

    // The fall-off's start: 32 pixels up and drawn upside down at once, pulse effect 0x0D.
    const int start = kind3 + 1;
    EXPECT_EQ(slot0(start, kScreenY), 0x40);
    EXPECT_EQ(slot0(start, kFlip), 0x40);
    EXPECT_EQ(slot0(start, kState), 1);
    EXPECT_EQ(slot0(start, kHide), 0);
    expected_sound[start].pulse = 0x0D;

    // 15 rising frames by the window 02:7214 (entries 0x15-0x23 of 02:71FF).
    uint8_t y = 0x40;
    for (int j = 0; j < 15; j++) {
        y = (uint8_t)(y - rise_step(0x15 + j));
        EXPECT_EQ(slot0(start + 1 + j, kScreenY), y) << "rise " << j;
        EXPECT_EQ(slot0(start + 1 + j, kState), j < 14 ? 1 : 2) << "rise " << j;
    }
    // Falling by 02:71A3 (entry 0x15 repeats) until screen Y 0xD0 or below.
    int f = start + 16;
    for (int j = 0;; j++, f++) {
        y = (uint8_t)(y + fall_step(j < 0x15 ? j : 0x15));
        ASSERT_EQ(slot0(f, kScreenY), y) << "fall " << j;
        if (y >= 0xD0) break;
        EXPECT_EQ(slot0(f, kState), 2);
    }
    const int fallen = f;
    EXPECT_EQ(slot0(fallen, kState), 3);
    EXPECT_EQ(slot0(fallen, kCountdown), 0xD0);
    expected_sound[fallen].music = 0x0C;

    // 0xD0 frames later the record is cleared, the slot still counted; the waiter in slot 1 runs
    // after it in the same pass and creates kind 4 with sprite 9 at its own place in slot 2.
    const int cleared = fallen + 0xD0;
    EXPECT_EQ(slot0(cleared - 1, kKind), kFallOff);
    EXPECT_EQ(snaps[cleared - 1].af26, 0x01);
    EXPECT_EQ(snaps[cleared].slot[0], fight_cleared_slot());
    EXPECT_EQ(snaps[cleared].af26, 0x02);
    EXPECT_EQ(snaps[cleared - 1].last_slot, 1) << "the main slot stays counted";
    for (int g = 1; g < cleared; g++) EXPECT_EQ(snaps[g].slot[1], snaps[1].slot[1]) << "the waiter waits, frame " << g;
    const Bytes& waiter = snaps[cleared].slot[1];
    EXPECT_EQ(waiter[kState], 1);
    EXPECT_EQ(waiter[kHide], 0);
    EXPECT_EQ(waiter[kSprite], 7);
    const Bytes& climber = snaps[cleared].slot[2];
    EXPECT_EQ(climber[kKind], kClimber);
    EXPECT_EQ(climber[kSprite], 9);
    EXPECT_EQ(Bytes(climber.begin() + 6, climber.begin() + 0x0B), Bytes({0x12, 0x34, 0x07, 0x48, 0x70}));
    EXPECT_EQ(snaps[cleared].last_slot, 2);

    // The climber's first frame creates kind 5 beside it with its flip.
    const int partner = cleared + 1;
    EXPECT_EQ(snaps[partner].slot[2][kState], 1);
    EXPECT_EQ(snaps[partner].slot[3][kKind], kPartner);
    EXPECT_EQ(snaps[partner].slot[3][kSprite], 0x0C);
    EXPECT_EQ(snaps[partner].slot[3][kScreenY], 0x48);
    EXPECT_EQ(snaps[partner].last_slot, 3);

    // Then on even counts (the count is the frame number): rise by the window 02:720E, turn
    // upside down, sink by 02:71A3, turn back, climb 4 pixels a step until above screen Y 8.
    y = 0x48;
    uint8_t flip = 0x00, state = 1, timer = 0;
    for (f = partner + 1; f <= last; f++) {
        if ((f & 1) == 0) {
            if (state == 1 || state == 2) {
                uint8_t b = state == 1 ? rise_step(0x0F + timer) : fall_step(timer);
                y = (uint8_t)(state == 1 ? y - b : y + b);
                if (timer != 0x15) timer++;
                if (timer == 0x15) timer = 0, state++, flip ^= 0x40;
            } else {
                y = (uint8_t)(y - 4);
            }
        }
        const Bytes& s = snaps[f].slot[2];
        ASSERT_EQ(s[kScreenY], y) << "frame " << f;
        ASSERT_EQ(s[kState], state) << "frame " << f;
        ASSERT_EQ(s[kFlip] & 0x40, flip) << "frame " << f;
        EXPECT_EQ(snaps[f].game_state, state == 3 && y < 8 ? 0x1D : 0x0B) << "frame " << f;
    }
    EXPECT_EQ(state, 3);
    EXPECT_LT(y, 8);

    for (int g = 1; g <= last; g++) EXPECT_EQ(sound_of(e.fight.log[g - 1]), expected_sound[g]) << "frame " << g;
}

// ---------------------------------------------------------------------------------------------
// Handler 02:53A7: hit reaction and recovery.

struct RecoveryCase {
    uint8_t bits;       // contact bits of the hit
    uint8_t state;      // state at the hit
    uint8_t countdown;  // object_countdown at the hit
    uint8_t steps;      // FFEA at the hit
    uint8_t hit_countdown;  // alt_hit_countdown
};

TEST(GameFightEnd, the_recovery_blinks_poses_and_restores_the_sprite_and_state_of_the_hit) {
    // A heavy hit (bit 0) blinks for alt_hit_countdown frames (0x50 from the set-up, as the ending
    // shows; the rows shorten it to keep the run short), a light one (bit 1) for the countdown the
    // state left. The hit's frame writes the saved bytes first, then the record's.
    const RecoveryCase cases[] = {
        {0x01, 0, 0x30, 0x0C, 0x06}, {0x01, 4, 0x00, 0x0C, 0x06}, {0x01, 5, 0x30, 0x00, 0x06},
        {0x03, 5, 0x00, 0x0C, 0x06},  // both bits: the heavy hit
        {0x02, 0, 0x00, 0x0C, 0x06}, {0x02, 4, 0x00, 0x00, 0x06}, {0x02, 4, 0x05, 0x0C, 0x06},
        {0x02, 5, 0x05, 0x00, 0x06}, {0x02, 5, 0x00, 0x0C, 0x06},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bits " << (int)c.bits << " state " << (int)c.state << " countdown "
                                          << (int)c.countdown << " FFEA " << (int)c.steps);
        FightEnd e;
        e.solo(kSwooper, c.state);
        e.m.set8("alt_hit_points", 0x40);
        e.m.set8("alt_hit_countdown", c.hit_countdown);
        e.m.set16("frame_timer", 0x0400);
        e.set(0, kSprite, 0x16);
        e.set(0, kTimer, 0x20);
        e.set(0, kCountdown, c.countdown);
        e.set(0, kSteps, c.steps);
        e.fight.contact(0, c.bits);
        e.m.log_bus({{0xAF37, 0xAF37}, {0xAFC4, 0xAFCC}, {0xFFD0, 0xFFEF}});
        ASSERT_TRUE(e.fight.frame());
        const bool heavy = c.bits & 0x01;
        std::vector<FightWrite> order = {{0xAF37, 0x16}, {0xAFC4, c.state}, {0xAFCC, 0x33}};
        if (heavy) order.insert(order.end(), {{0xFFDB, 0x00}, {0xFFEC, c.hit_countdown}});
        order.insert(order.end(), {{0xFFE2, 0x00}, {0xFFDF, 0x01}});
        EXPECT_EQ(handler_writes(e.m, {0xAF37, 0xAFC4, 0xAFCC, 0xFFDB, 0xFFEC, 0xFFE2, 0xFFDF}), order);
        e.m.log_bus({});
        EXPECT_EQ(e.m.get8("spawn_template", 1), 0x16);
        EXPECT_EQ(e.m.get8("alt_saved_state"), c.state);
        EXPECT_EQ(e.m.get8("alt_saved_hide"), 0x33);
        EXPECT_EQ(e.at(0, kState), 1);
        EXPECT_EQ(e.at(0, kHide), 0);
        EXPECT_EQ(e.at(0, kSprite), heavy ? 0x00 : 0x16);
        EXPECT_EQ(e.at(0, kCountdown), heavy ? c.hit_countdown : c.countdown);
        // The blink ends in the pose's first frame; the pose counts FFEA up to 0x10.
        const int blink = heavy ? c.hit_countdown : c.countdown;
        const int end = 1 + (blink ? blink - 1 : 0) + (0x10 - c.steps);
        ASSERT_TRUE(e.fight.frames(end - 2));
        EXPECT_EQ(e.at(0, kState), 1);
        EXPECT_EQ(e.at(0, kSprite), 4) << "the pose";
        EXPECT_EQ(e.at(0, kSteps), 0x0F);
        ASSERT_TRUE(e.fight.frame());
        EXPECT_EQ(e.at(0, kState), c.state);
        EXPECT_EQ(e.at(0, kSprite), 0x16);
        EXPECT_EQ(e.at(0, kHide), 0x45);
        EXPECT_EQ(e.at(0, kSteps), 0x00);
        EXPECT_EQ(e.at(0, kBlink), 0x00);
        EXPECT_EQ(e.at(0, kTimer), 0x20) << "the state goes on where it was";
        EXPECT_EQ(e.fight.log[0].pulse, heavy ? 0x13 : 0x00);
        EXPECT_EQ(e.fight.log[0].wave, heavy ? 0x00 : 0x09);
    }
}

TEST(GameFightEnd, a_hit_during_the_recovery_saves_the_recovery_itself) {
    FightEnd e;
    e.solo(kSwooper, 4);
    e.m.set8("alt_hit_points", 0x40);
    e.m.set8("alt_hit_countdown", 0x10);
    e.fight.contact(0, 0x01);
    ASSERT_TRUE(e.fight.frames(5));
    const uint8_t left = 0x10 - 4;
    EXPECT_EQ(e.at(0, kCountdown), left);
    const uint8_t sprite = e.at(0, kSprite);
    e.fight.contact(0, 0x02);
    ASSERT_TRUE(e.fight.frame());  // frame 6: the light hit keeps the countdown
    EXPECT_EQ(e.m.get8("alt_saved_state"), 1);
    EXPECT_EQ(e.m.get8("spawn_template", 1), sprite);
    EXPECT_EQ(e.at(0, kCountdown), left);
    ASSERT_TRUE(e.fight.frames(left + 0x10 - 1));
    EXPECT_EQ(e.at(0, kState), 1) << "the saved state is the recovery";
    EXPECT_EQ(e.at(0, kSprite), sprite);
    EXPECT_EQ(e.at(0, kHide), 0x45);
    ASSERT_TRUE(e.fight.frame());
    EXPECT_EQ(e.at(0, kSprite), 4) << "and the recovery poses again";
    EXPECT_EQ(e.at(0, kSteps), 1);
}

TEST(GameFightEnd, the_start_wait_ends_only_when_both_bytes_of_frame_timer_are_0) {
    FightEnd e;
    e.solo(kSwooper, 0);
    for (uint16_t timer : {0x0100, 0x0001}) {
        e.m.set16("frame_timer", timer);
        ASSERT_TRUE(e.fight.frame());
        EXPECT_EQ(e.at(0, kState), 0) << "frame_timer " << timer;
    }
    e.m.set16("frame_timer", 0x0000);
    ASSERT_TRUE(e.fight.frame());  // frame 3
    EXPECT_EQ(e.at(0, kState), 3);
    EXPECT_EQ(e.at(0, kSprite), 3);
    EXPECT_EQ(e.at(0, kHide), 0x45);
    // The wait alternates the sprite (XOR 6) on counts that are multiples of 4.
    FightEnd w;
    w.solo(kSwooper, 0);
    w.m.set16("frame_timer", 0x0400);
    ASSERT_TRUE(w.fight.frames(3));
    EXPECT_EQ(w.at(0, kSprite), 0x03);
    ASSERT_TRUE(w.fight.frame());
    EXPECT_EQ(w.at(0, kSprite), 0x05);
}

// ---------------------------------------------------------------------------------------------
// Drop and swoops.

struct TurnCase {
    uint8_t state, points, low_before;
    uint8_t next_state, timer, low_after;
    int dx;  // the sideways step's sign
};

TEST(GameFightEnd, an_outward_swoop_turns_into_the_pause_with_the_way_back_set_by_the_points) {
    const TurnCase cases[] = {
        {4, 3, 0, 5, 0x68, 0, +1}, {4, 2, 0, 5, 0x5C, 1, +1}, {6, 3, 0, 7, 0x68, 0, -1},
        {6, 2, 0, 7, 0x5C, 1, -1}, {4, 5, 1, 5, 0x68, 1, +1},  // once set, alt_low_points stays
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << (int)c.state << " points " << (int)c.points);
        FightEnd e;
        e.m.set8("alt_hit_points", c.points);
        e.m.set8("alt_low_points", c.low_before);
        e.solo(kSwooper, c.state);
        e.set(0, kTimer, 0x68);
        ASSERT_TRUE(e.fight.frame());
        EXPECT_EQ(e.at(0, kState), c.next_state);
        EXPECT_EQ(e.at(0, kTimer), c.timer);
        EXPECT_EQ(e.at(0, kCountdown), 0x50);
        EXPECT_EQ(e.m.get8("alt_low_points"), c.low_after);
        EXPECT_EQ(e.at(0, kScreenX), (uint8_t)(0x50 + c.dx * swoop_step(0x68)));
        EXPECT_EQ(e.at(0, kScreenY), 0x60 - 1) << "rising from entry 0x0C on";
    }
}

struct WayBackCase {
    const char* what;
    uint8_t state, countdown, timer, low;
    uint8_t sprite, wave, y;  // after the frame
    int dx;
};

TEST(GameFightEnd, the_way_back_moves_in_the_frame_the_pause_ends_and_sinks_by_the_timer_or_low_points) {
    // The object counter is 1 in the frame: no sprite animation runs.
    const WayBackCase cases[] = {
        {"pause ends", 5, 1, 0x68, 0, 0x05, 0x08, 0x61, -1},
        {"pause ends to the right", 7, 1, 0x68, 0, 0x05, 0x08, 0x61, +1},
        {"entered with countdown 0", 5, 0, 0x68, 0, 0x02, 0x00, 0x61, -1},
        {"level below entry 0x0C", 5, 0, 0x05, 0, 0x02, 0x00, 0x60, -1},
        {"low points sink every frame", 7, 0, 0x05, 1, 0x02, 0x00, 0x61, +1},
    };
    for (const WayBackCase& c : cases) {
        SCOPED_TRACE(c.what);
        FightEnd e;
        e.m.set8("alt_low_points", c.low);
        e.solo(kSwooper, c.state);
        e.set(0, kCountdown, c.countdown);
        e.set(0, kTimer, c.timer);
        e.set(0, kSprite, 0x02);
        ASSERT_TRUE(e.fight.frame());
        EXPECT_EQ(e.at(0, kSprite), c.sprite);
        EXPECT_EQ(e.fight.log[0].wave, c.wave);
        EXPECT_EQ(e.at(0, kScreenY), c.y);
        EXPECT_EQ(e.at(0, kScreenX), (uint8_t)(0x50 + c.dx * swoop_step(c.timer)));
        EXPECT_EQ(e.at(0, kTimer), c.timer - 1);
        EXPECT_EQ(e.at(0, kState), c.state);
    }
}

TEST(GameFightEnd, the_way_back_ends_turned_round_and_a_drop_from_timer_0x0c_ends_at_once) {
    struct Case {
        uint8_t state, next, flip;
    } ends[] = {{5, 6, 0x20}, {7, 4, 0x20}};
    for (const Case& c : ends) {
        FightEnd e;
        e.solo(kSwooper, c.state);
        e.set(0, kTimer, 0x01);
        e.set(0, kSprite, 0x03);
        ASSERT_TRUE(e.fight.frame());
        EXPECT_EQ(e.at(0, kState), c.next) << "from state " << (int)c.state;
        EXPECT_EQ(e.at(0, kTimer), 0x01);
        EXPECT_EQ(e.at(0, kSprite), 0x02);
        EXPECT_EQ(e.at(0, kFlip), c.flip);
        EXPECT_EQ(e.fight.log[0].noise, 0x02);
    }
    FightEnd d;
    d.solo(kSwooper, 3);
    d.set(0, kTimer, 0x0C);
    ASSERT_TRUE(d.fight.frame());
    EXPECT_EQ(d.at(0, kScreenY), 0x60 + fall_step(0x0C)) << "entry 0x0C read and moved once";
    EXPECT_EQ(d.at(0, kState), 4);
    EXPECT_EQ(d.at(0, kTimer), 0x01);
    EXPECT_EQ(d.fight.log[0].noise, 0x02);
}

TEST(GameFightEnd, a_whole_swoop_cycle_follows_the_step_tables) {
    FightEnd e;
    e.solo(kSwooper, 0);
    e.m.set8("alt_hit_points", 5);
    ASSERT_TRUE(e.fight.frame());  // the start wait ends at once: frame_timer is 0
    ASSERT_EQ(e.at(0, kState), 3);
    // The expected trace: the drop from entry 0 to 0x0C, then out right (rising from entry
    // 0x0C on), pause 0x50, back left (sinking from 0x0C on), out left, pause, back right.
    uint8_t x = 0x50, y = 0x60, state = 3, timer = 0, countdown = 0;
    int frame = 1, cycles = 0;
    std::vector<int> noise_frames, wave_frames;
    while (cycles < 1) {
        frame++;
        bool noise = false, wave = false;
        if (state == 3) {
            uint8_t b = fall_step(timer);
            if (timer != 0x0C) timer++;
            y = (uint8_t)(y + b);
            if (timer == 0x0C) timer = 1, state = 4, noise = true;
        } else if (state == 4 || state == 6) {
            if (timer >= 0x0C) y--;
            x = (uint8_t)(state == 4 ? x + swoop_step(timer) : x - swoop_step(timer));
            if (++timer == 0x69) timer = 0x68, state++, countdown = 0x50;
        } else {
            bool move = true;
            if (countdown) move = --countdown == 0, wave = move;
            if (move) {
                if (timer >= 0x0C) y++;
                x = (uint8_t)(state == 5 ? x - swoop_step(timer) : x + swoop_step(timer));
                if (--timer == 0) {
                    timer = 1, noise = true;
                    state = state == 5 ? 6 : 4;
                    if (state == 4) cycles++;
                }
            }
        }
        ASSERT_TRUE(e.fight.frame());
        ASSERT_EQ(e.at(0, kScreenX), x) << "frame " << frame;
        ASSERT_EQ(e.at(0, kScreenY), y) << "frame " << frame;
        ASSERT_EQ(e.at(0, kState), state) << "frame " << frame;
        ASSERT_EQ(e.fight.log.back().noise, noise ? 0x02 : 0x00) << "frame " << frame;
        ASSERT_EQ(e.fight.log.back().wave, wave ? 0x08 : 0x00) << "frame " << frame;
    }
    // The pause's last frame is the way back's first.
    EXPECT_EQ(frame, 1 + 12 + 2 * (0x68 + 0x50 + 0x68 - 1));
}

// ---------------------------------------------------------------------------------------------
// Edge rows.

TEST(GameFightEnd, a_defeat_countdown_entered_at_0_runs_256_frames) {
    FightEnd e;
    e.solo(kSwooper, 2);
    e.set(0, kCountdown, 0x00);
    ASSERT_TRUE(e.fight.frames(255));
    EXPECT_EQ(e.at(0, kKind), kSwooper);
    EXPECT_EQ(e.at(0, kState), 2);
    ASSERT_TRUE(e.fight.frame());
    EXPECT_EQ(e.at(0, kKind), kFallOff);
    EXPECT_EQ(e.fight.log.back().music, 0xFF);
}

TEST(GameFightEnd, a_defeat_countdown_in_slot_1_keeps_the_music_and_the_record) {
    FightEnd e;
    e.only(1, kSwooper, 2);
    e.set(1, kCountdown, 0x01);
    e.set(1, kScreenY, 0x44), e.set(1, kScreenX, 0x55), e.set(1, kSprite, 0x21);
    e.set(1, kFlip, 0x60), e.set(1, kBlink, 0x10), e.set(1, kTimer, 0x0E), e.set(1, kSteps, 0x03);
    e.m.log_bus({{0xA468, 0xA468}, {0xFFD0, 0xFFEF}});
    ASSERT_TRUE(e.fight.frame());
    // The count, then state, kind and the two cleared bytes, in this order (the object count is 1:
    // no blink step).
    EXPECT_EQ(handler_writes(e.m, {0xA468, 0xFFEC, 0xFFDF, 0xFFD5, 0xFFEA, 0xFFDE}),
              std::vector<FightWrite>({{0xFFEC, 0x00}, {0xFFDF, 0x00}, {0xFFD5, kFallOff}, {0xFFEA, 0x00}, {0xFFDE, 0x00}}));
    e.m.log_bus({});
    EXPECT_EQ(e.at(1, kKind), kFallOff);
    EXPECT_EQ(e.at(1, kState), 0);
    EXPECT_EQ(e.at(1, kSteps), 0);
    EXPECT_EQ(e.at(1, kBlink), 0);
    EXPECT_EQ(e.fight.log[0].music, 0x00);
    const Bytes kept = {e.at(1, kScreenY), e.at(1, kScreenX), e.at(1, kSprite), e.at(1, kFlip), e.at(1, kTimer)};
    EXPECT_EQ(kept, Bytes({0x44, 0x55, 0x21, 0x60, 0x0E}));
}

TEST(GameFightEnd, a_companion_falls_off_with_pulse_0x17_alone_and_is_removed) {
    FightEnd e;
    e.only(1, kFallOff, 0);
    e.set(1, kScreenY, 0x90);
    e.m.log_bus({{0xA460, 0xA460}, {0xFFD0, 0xFFEF}});
    ASSERT_TRUE(e.fight.frame());
    // Moved and flipped, timer, hide byte and state, then the two effects.
    EXPECT_EQ(handler_writes(e.m, {0xA460, 0xFFD9, 0xFFDD, 0xFFE0, 0xFFE2, 0xFFDF}),
              std::vector<FightWrite>({{0xFFD9, 0x70}, {0xFFDD, 0x40}, {0xFFE0, 0x00}, {0xFFE2, 0x00}, {0xFFDF, 0x01},
                                  {0xA460, 0x0D}, {0xA460, 0x17}}))
        << "the companion's effect replaces the main object's";
    e.m.log_bus({});
    EXPECT_EQ(e.fight.log[0].pulse, 0x17);
    EXPECT_EQ(e.at(1, kScreenY), 0x70);
    uint8_t y = 0x70;
    for (int j = 0; j < 15; j++) y = (uint8_t)(y - rise_step(0x15 + j));
    int fall_frames = 0;
    for (int j = 0; y < 0xD0; j++, fall_frames++) y = (uint8_t)(y + fall_step(j < 0x15 ? j : 0x15));
    ASSERT_TRUE(e.fight.frames(15 + fall_frames - 1));
    EXPECT_EQ(e.at(1, kKind), kFallOff);
    EXPECT_EQ(e.m.get8("alt_last_slot"), 1);
    ASSERT_TRUE(e.fight.frame());
    EXPECT_EQ(e.fight.slot(1), fight_cleared_slot());
    EXPECT_EQ(e.m.get8("alt_last_slot"), 0);
    EXPECT_EQ(e.m.get8("engine_flags_af26"), 2);
    for (const FightFrame& f : e.fight.log) EXPECT_EQ(f.music, 0x00);
}

TEST(GameFightEnd, the_climb_off_ends_below_screen_y_8_after_a_step_also_when_it_wraps) {
    struct Case {
        uint8_t y;
        int steps;
    } cases[] = {{0x0A, 1}, {0x03, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "from Y " << (int)c.y);
        FightEnd e;
        e.m.set8("game_state", 0x0B);
        e.solo(kClimber, 3);
        e.set(0, kScreenY, c.y);
        // Steps on even counts: frames 2, 4, ...
        ASSERT_TRUE(e.fight.frames(2 * c.steps - 1));
        EXPECT_EQ(e.at(0, kScreenY), (uint8_t)(c.y - 4 * (c.steps - 1)));
        EXPECT_EQ(e.m.get8("game_state"), 0x0B);
        ASSERT_TRUE(e.fight.frame());
        EXPECT_EQ(e.at(0, kScreenY), (uint8_t)(c.y - 4 * c.steps));
        EXPECT_EQ(e.m.get8("game_state"), 0x1D);
    }
}

TEST(GameFightEnd, the_waiter_keeps_waiting_until_the_fall_off_is_over_and_spawns_even_without_a_slot) {
    FightEnd e;
    e.m.set8("engine_flags_af26", 0x01);
    e.set(0, kKind, kIdle);
    ASSERT_TRUE(e.fight.frame());
    Bytes before = e.fight.slot(1);
    ASSERT_TRUE(e.fight.frames(3));
    EXPECT_EQ(e.fight.slot(1), before) << "the fight is lost, the fall-off not over";
    e.m.set8("engine_flags_af26", 0x02);
    e.m.set8("alt_last_slot", 0x0F);
    e.m.set8("spawn_template", 0x00);
    ASSERT_TRUE(e.fight.frame());
    EXPECT_EQ(e.at(1, kSprite), 7);
    EXPECT_EQ(e.at(1, kState), 1);
    EXPECT_EQ(e.m.get8("alt_last_slot"), 0x0F) << "no free slot: nothing made";
    EXPECT_EQ(e.m.get8("spawn_template"), 0x00);
    EXPECT_EQ(e.m.get8("spawn_template", 1), 0x00);
}

TEST(GameFightEnd, the_jumper_waits_8_frames_then_rises_and_sinks_with_a_jump_at_each_turn) {
    FightEnd e;
    e.m.set8("game_state", 0x0B);
    e.solo(kJumper, 0);
    e.set(0, kScreenY, 0x50);
    e.set(0, kSprite, 0x40);
    // The start wait runs in the loop, so its move gets the B the copy-in leaves (0).
    ASSERT_TRUE(e.fight.frames(7));
    EXPECT_EQ(e.at(0, kCountdown), 7);
    EXPECT_EQ(e.at(0, kState), 0);
    ASSERT_TRUE(e.fight.frame());
    EXPECT_EQ(e.at(0, kCountdown), 0);
    EXPECT_EQ(e.at(0, kState), 1);
    EXPECT_EQ(e.at(0, kScreenY), 0x50) << "moved by 0";
    uint8_t y = 0x50, state = 1, timer = 0, flip = 0, sprite = 0x40;
    for (int f = 9; e.m.get8("game_state") != 0x1D; f++) {
        ASSERT_LT(f, 400);
        if ((f & 7) == 0) sprite ^= 0x01;
        if ((f & 1) == 0) {
            if (state < 3) {
                uint8_t b = state == 1 ? rise_step(0x0F + timer) : fall_step(timer);
                y = (uint8_t)(state == 1 ? y - b : y + b);
                if (timer != 0x15) timer++;
                if (timer == 0x15) {
                    timer = 0, flip ^= 0x40;
                    y = (uint8_t)(state == 1 ? y - 0x10 : y + 0x10);
                    state++;
                }
            } else {
                y = (uint8_t)(y - 4);
            }
        }
        ASSERT_TRUE(e.fight.frame());
        ASSERT_EQ(e.at(0, kScreenY), y) << "frame " << f;
        ASSERT_EQ(e.at(0, kState), state) << "frame " << f;
        ASSERT_EQ(e.at(0, kFlip), flip) << "frame " << f;
        ASSERT_EQ(e.at(0, kSprite), sprite) << "frame " << f;
        ASSERT_EQ(e.m.get8("game_state") == 0x1D, state == 3 && y < 8) << "frame " << f;
    }
}

}  // namespace
