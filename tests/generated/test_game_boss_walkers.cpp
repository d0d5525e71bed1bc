// The walking boss 02:5C36 and the two hopping bosses 02:5D4F and 02:5E07 of the alternative
// object system of bank 0x02, with the routines they share: the hit reaction, the start block, the
// stun, the defeat blink, the jump arc and the turn. Every run goes through the loop of the fight
// harness (fight_kit.h), translated and interpreted in lockstep.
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
const int kKind = 0x05, kLinkHigh = 0x06, kLinkLow = 0x07, kStatus = 0x08, kScreenY = 0x09, kScreenX = 0x0A;
const int kSprite = 0x0B, kFlip = 0x0D, kBlink = 0x0E, kState = 0x0F, kTimer = 0x10, kHide = 0x12;
const int kPhase = 0x18, kSteps = 0x1A, kCountdown = 0x1C;

// The kinds of this test's kind table; a kind is also the wave effect its turns request. Kind 3
// (what a beaten boss becomes), kind 0x0D (the companion 02:5E07 spawns) and kind 7 (an object
// that stands by) run the harness's idle handler.
const uint8_t kIdle = 0x07, kWalker = 0x0B, kHopper = 0x0C, kCompanion = 0x0D, kHopper2 = 0x0E;
const uint8_t kPreset = 0x2A;       // the set's alt_sprite_preset, the defeat sprite
const uint8_t kHitCountdown = 0x50;  // alt_hit_countdown as the set-up stores it

// Synthetic step tables: 02:71A3 (the falls) and 02:71FF (the rises, read from the window 02:7214).
uint8_t fall_step(int k) { return (uint8_t)(1 + k / 3); }
uint8_t rise_step(int k) { return (uint8_t)(2 + (k & 1)); }

KitProgram& boss_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kWalker, "func_02_5c36"}, {kHopper, "func_02_5d4f"}, {kHopper2, "func_02_5e07"}};
        f.set.hit_points = 0x20;
        f.set.sprite_preset = kPreset;
        f.set.first.kind = kIdle;
        FightObject idle;
        idle.kind = kIdle;
        f.set.more = {idle};
        add_hit_reaction_end(f);
        Bytes fall, rise;
        for (int k = 0; k <= 0x24; k++) fall.push_back(fall_step(k)), rise.push_back(rise_step(k));
        f.data = {{0x02, 0x71A3, fall}, {0x02, 0x71FF, rise}};
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// A fight of level 0x01 (set index 6), slot 0 and slot 1 standing by as set up, the object counter
// 0 before the first frame.
struct Arena : FightFixture {
    Arena() : FightFixture(boss_program()) {}
};

// ---------------------------------------------------------------------------------------------
// The walking boss

TEST(GameBossWalkers, the_walking_boss_waits_jumps_in_walks_the_screen_and_blinks_into_kind_3) {
    Arena a;
    a.m.set8("alt_last_slot", 0);
    a.place(0, kWalker, 0, 0x72, 0x20);
    a.set(0, kStatus, 5);
    a.set(0, kSprite, 0x21);
    a.set(0, kFlip, 0x25);
    a.set(0, kHide, 0x33);
    a.set(0, kCountdown, 0x11);
    a.m.set16("frame_timer", 0x0012);

    // State 0 while frame_timer runs: the flip changes on the 16th count only.
    for (int f = 1; f <= 0x12; f++) {
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 0) << "frame " << f;
        EXPECT_EQ(a.at(0, kFlip), f < 16 ? 0x25 : 0x05) << "frame " << f;
        EXPECT_EQ(a.at(0, kScreenX), 0x20);
        EXPECT_EQ(a.fight.log.back().wave, 0);
    }
    // frame_timer has run out: the start block.
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kState), 3);
    EXPECT_EQ(a.at(0, kSprite), 0x20);
    EXPECT_EQ(a.at(0, kCountdown), 0);
    EXPECT_EQ(a.at(0, kHide), 0x45);
    EXPECT_EQ(a.fight.log.back().wave, 4);

    // The jump: one pixel right every frame, 15 frames up by the window 02:7214, then down by
    // 02:71A3 until the ground line, where it lands facing right (the whole flip byte) to walk right.
    uint8_t x = 0x20, y = 0x72;
    for (int j = 0; j < 15; j++) {
        ASSERT_TRUE(a.fight.frame());
        x++;
        y = (uint8_t)(y - rise_step(0x15 + j));
        EXPECT_EQ(a.at(0, kScreenX), x) << "rise " << j;
        EXPECT_EQ(a.at(0, kScreenY), y) << "rise " << j;
        EXPECT_EQ(a.at(0, kPhase), j < 14 ? 0 : 1) << "rise " << j;
        EXPECT_EQ(a.at(0, kTimer), j < 14 ? j + 1 : 0) << "rise " << j;
    }
    for (int k = 0;; k++) {
        ASSERT_LT(k, 40) << "no touch-down";
        ASSERT_TRUE(a.fight.frame());
        x++;
        int fallen = y + fall_step(std::min(k, 0x15));
        EXPECT_EQ(a.at(0, kScreenX), x) << "fall " << k;
        if (fallen >= 0x90) {
            EXPECT_GT(fallen, 0x90) << "the synthetic tables overshoot the ground line";
            EXPECT_EQ(a.at(0, kScreenY), 0x90);
            EXPECT_EQ(a.at(0, kState), 4);
            EXPECT_EQ(a.at(0, kFlip), 0x20) << "facing right although it faced left";
            EXPECT_EQ(a.at(0, kTimer), 0);
            EXPECT_EQ(a.at(0, kPhase), 0);
            break;
        }
        y = (uint8_t)fallen;
        EXPECT_EQ(a.at(0, kScreenY), y) << "fall " << k;
        EXPECT_EQ(a.at(0, kState), 3) << "fall " << k;
    }

    // The walk: 4 - (5 >> 1) = 2 pixels a frame, the walking animation every 4 counts, turns at
    // 0xA0 and below 0x10 with the wave effect of its kind.
    int turns = 0;
    uint8_t state = 4, flip = 0x20;
    for (int f = 0; turns < 3; f++) {
        ASSERT_LT(f, 300) << "too few turns";
        uint8_t steps = a.at(0, kSteps);
        ASSERT_TRUE(a.fight.frame());
        x = (uint8_t)(state == 4 ? x + 2 : x - 2);
        if ((a.counter() & 3) == 0) steps = (uint8_t)((steps + 1) & 7);
        EXPECT_EQ(a.at(0, kSteps), steps);
        EXPECT_EQ(a.at(0, kSprite), 0x20 + steps);
        EXPECT_EQ(a.at(0, kScreenX), x);
        EXPECT_EQ(a.at(0, kScreenY), 0x90);
        bool turn = state == 4 ? x >= 0xA0 : x < 0x10;
        if (turn) state ^= 1, flip ^= 0x20, turns++;
        EXPECT_EQ(a.at(0, kState), state) << "x " << (int)x;
        EXPECT_EQ(a.at(0, kFlip), flip);
        EXPECT_EQ(a.fight.log.back().wave, turn ? kWalker : 0);
    }

    // A light hit with object_countdown 0: one point, a stun of one frame, the walk again.
    a.fight.contact(0, 0x02);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kStatus), 4);
    EXPECT_EQ(a.at(0, kState), 1);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kState), state);
    // A heavy hit takes two of the 4 points: a stun of 0x50 frames.
    a.fight.contact(0, 0x01);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kStatus), 2);
    ASSERT_TRUE(a.fight.frames(kHitCountdown));
    EXPECT_EQ(a.at(0, kState), state);
    // The last heavy hit: the defeat, 32 blinking frames, then kind 3 with all sound stopped.
    a.fight.contact(0, 0x01);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kStatus), 0);
    EXPECT_EQ(a.at(0, kState), 2);
    EXPECT_EQ(a.at(0, kSprite), kPreset);
    EXPECT_EQ(a.at(0, kCountdown), 0x20);
    uint8_t sprite = kPreset;
    for (int f = 1; f <= 0x20; f++) {
        ASSERT_TRUE(a.fight.frame());
        if ((a.counter() & 1) == 0) sprite ^= 1;
        EXPECT_EQ(a.at(0, kSprite), sprite) << "blink " << f;
        EXPECT_EQ(a.at(0, kKind), f < 0x20 ? kWalker : 3) << "blink " << f;
        EXPECT_EQ(a.fight.log.back().music, f < 0x20 ? 0 : 0xFF) << "blink " << f;
    }
    EXPECT_EQ(a.at(0, kState), 0);
    EXPECT_EQ(a.at(0, kBlink), 0);
    EXPECT_EQ(a.at(0, kSteps), 0);
    EXPECT_EQ(a.at(0, kScreenY), 0x90);
}

// A hit on the walking boss in slot 1 (where the contact routine requests no sound of its own).
struct HitCase {
    uint8_t status;
    bool heavy;
    uint8_t state;
};

TEST(GameBossWalkers, the_hit_reaction_saves_stuns_and_takes_one_or_two_points_down_to_the_defeat) {
    std::vector<HitCase> cases;
    for (uint8_t status : {1, 2, 3, 10})
        for (bool heavy : {true, false})
            for (uint8_t state : {0, 3, 5}) cases.push_back({status, heavy, state});
    for (const HitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << (int)c.status << (c.heavy ? " heavy" : " light")
                                        << " in state " << (int)c.state);
        Arena a;
        a.place(1, kWalker, c.state, 0x90, 0x50);
        a.set(1, kStatus, c.status);
        a.set(1, kSprite, 0x23);
        a.set(1, kHide, 0x41);
        a.set(1, kCountdown, 0x07);
        a.m.log_bus({{0xA460, 0xA460}, {0xA470, 0xA470}, {0xAF37, 0xAF37}, {0xAFC4, 0xAFC4}, {0xAFCC, 0xAFCC},
                     {0xFFD8, 0xFFEF}});
        a.fight.contact(1, c.heavy ? 0x01 : 0x02);
        ASSERT_TRUE(a.fight.frame());

        int damage = c.heavy ? 2 : 1;
        uint8_t left = (uint8_t)(c.status - damage);
        bool defeat = c.status <= damage;
        EXPECT_EQ(a.at(1, kStatus), left) << "stored even when it wraps";
        EXPECT_EQ(a.m.peek(0xAF37), 0x23);
        EXPECT_EQ(a.m.get8("alt_saved_state"), c.state);
        EXPECT_EQ(a.m.get8("alt_saved_hide"), 0x41);
        EXPECT_EQ(a.at(1, kHide), 0);
        EXPECT_EQ(a.at(1, kScreenX), 0x50) << "no state ran";
        EXPECT_EQ(a.fight.log.back().pulse, c.heavy ? 0x13 : 0);
        EXPECT_EQ(a.fight.log.back().wave, c.heavy ? 0 : 9);
        uint8_t sprite = defeat ? kPreset : c.heavy ? 0x1F : 0x23;
        uint8_t countdown = defeat ? 0x20 : c.heavy ? kHitCountdown : 0x07;
        EXPECT_EQ(a.at(1, kState), defeat ? 2 : 1);
        EXPECT_EQ(a.at(1, kSprite), sprite);
        EXPECT_EQ(a.at(1, kCountdown), countdown);

        // The writes in their order: what the stun restores, the sound, the heavy hit's sprite
        // and countdown, shown no more, the points, then the stun or the defeat start.
        std::vector<std::pair<uint16_t, uint8_t>> expected = {{0xAF37, 0x23}, {0xAFC4, c.state}, {0xAFCC, 0x41}};
        if (c.heavy)
            expected.insert(expected.end(), {{0xA460, 0x13}, {0xFFDB, 0x1F}, {0xFFEC, kHitCountdown}});
        else
            expected.push_back({0xA470, 0x09});
        expected.insert(expected.end(), {{0xFFE2, 0x00}, {0xFFD8, left}});
        if (defeat)
            expected.insert(expected.end(), {{0xFFDF, 0x02}, {0xFFEC, 0x20}, {0xFFDB, kPreset}});
        else
            expected.push_back({0xFFDF, 0x01});
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        const std::vector<KitBusAccess>& log = a.m.bus_log();
        size_t from = 0;  // after the copy of slot 1 into cur_object, whose last byte is 0xFFEF
        for (size_t k = 0; k < log.size(); k++)
            if (log[k].write && log[k].address == 0xFFEF) from = k + 1;
        for (size_t k = from; k < log.size(); k++)
            if (log[k].write && (log[k].address < 0xFFE3 || log[k].address > 0xFFE7))
                writes.push_back({log[k].address, log[k].value});
        EXPECT_EQ(writes, expected);
    }
}

TEST(GameBossWalkers, the_stun_ends_with_what_the_hit_saved_or_in_the_defeat_once_the_fight_is_over) {
    // A heavy hit while walking left: sprite 0x1F for 0x50 frames with FFDE's bit 4 blinking,
    // then the sprite, state and hide byte of the moment of the hit, FFDE 0.
    {
        Arena a;
        a.place(1, kWalker, 5, 0x90, 0x60);
        a.set(1, kStatus, 9);
        a.set(1, kSprite, 0x24);
        a.set(1, kHide, 0x3C);
        a.fight.contact(1, 0x01);
        ASSERT_TRUE(a.fight.frame());
        uint8_t blink = 0;
        for (int f = 1; f <= kHitCountdown; f++) {
            ASSERT_TRUE(a.fight.frame());
            if ((a.counter() & 3) == 0) blink ^= 0x10;
            SCOPED_TRACE(testing::Message() << "stun frame " << f);
            EXPECT_EQ(a.at(1, kScreenX), 0x60);
            if (f < kHitCountdown) {
                EXPECT_EQ(a.at(1, kState), 1);
                EXPECT_EQ(a.at(1, kCountdown), kHitCountdown - f);
                EXPECT_EQ(a.at(1, kSprite), 0x1F);
                EXPECT_EQ(a.at(1, kBlink), blink);
                EXPECT_EQ(a.at(1, kHide), 0);
            }
        }
        EXPECT_EQ(a.at(1, kState), 5);
        EXPECT_EQ(a.at(1, kSprite), 0x24);
        EXPECT_EQ(a.at(1, kHide), 0x3C) << "from alt_saved_hide";
        EXPECT_EQ(a.at(1, kBlink), 0);
        EXPECT_EQ(a.at(1, kCountdown), 0);
    }
    // The same hit, the fight over by the end of the stun: the defeat start instead.
    {
        Arena a;
        a.place(1, kWalker, 5, 0x90, 0x60);
        a.set(1, kStatus, 9);
        a.fight.contact(1, 0x01);
        ASSERT_TRUE(a.fight.frames(10));
        a.m.set8("engine_flags_af26", 1);
        ASSERT_TRUE(a.fight.frames(kHitCountdown - 10));
        EXPECT_EQ(a.at(1, kState), 1);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(1, kState), 2);
        EXPECT_EQ(a.at(1, kCountdown), 0x20);
        EXPECT_EQ(a.at(1, kSprite), kPreset);
        EXPECT_EQ(a.at(1, kKind), kWalker);
    }
    // A light hit with object_countdown 0 ends the stun in the next frame.
    {
        Arena a;
        a.place(1, kWalker, 4, 0x90, 0x60);
        a.set(1, kStatus, 9);
        a.set(1, kSprite, 0x25);
        a.set(1, kHide, 0x45);
        a.fight.contact(1, 0x02);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(1, kState), 1);
        EXPECT_EQ(a.at(1, kHide), 0);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(1, kState), 4);
        EXPECT_EQ(a.at(1, kSprite), 0x25);
        EXPECT_EQ(a.at(1, kHide), 0x45);
        EXPECT_EQ(a.at(1, kScreenX), 0x60) << "the frame of the stun's end does not walk";
    }
}

TEST(GameBossWalkers, a_hit_during_the_jump_resumes_the_jump_with_its_timer_and_phase) {
    for (uint8_t phase : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "phase " << (int)phase);
        Arena a;
        a.place(1, kWalker, 3, 0x50, 0x40);
        a.set(1, kStatus, 9);
        a.set(1, kTimer, 5);
        a.set(1, kPhase, phase);
        a.fight.contact(1, 0x02);
        ASSERT_TRUE(a.fight.frame());
        ASSERT_TRUE(a.fight.frame());  // the stun ends: countdown 0
        EXPECT_EQ(a.at(1, kState), 3);
        EXPECT_EQ(a.at(1, kTimer), 5);
        EXPECT_EQ(a.at(1, kPhase), phase);
        EXPECT_EQ(a.at(1, kScreenY), 0x50);
        EXPECT_EQ(a.at(1, kScreenX), 0x40);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(1, kScreenX), 0x41);
        EXPECT_EQ(a.at(1, kScreenY), phase == 0 ? 0x50 - rise_step(0x15 + 5) : 0x50 + fall_step(5));
        EXPECT_EQ(a.at(1, kTimer), 6);
    }
}

TEST(GameBossWalkers, the_walking_speed_is_four_less_half_the_points_without_a_clamp) {
    // 4 pixels a frame with 0 or 1 points, 3 with 2-3, 2 with 4-5, 1 with 6-7, 0 with 8-9, and
    // 0xFF (one pixel backwards) with 10-11.
    const uint8_t speed[12] = {4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0xFF, 0xFF};
    Arena a;
    a.m.set8("alt_last_slot", 0);
    for (uint8_t state : {4, 5})
        for (int points = 0; points < 12; points++) {
            a.place(0, kWalker, state, 0x90, 0x50);
            a.set(0, kStatus, (uint8_t)points);
            ASSERT_TRUE(a.fight.frame());
            uint8_t x = (uint8_t)(state == 4 ? 0x50 + speed[points] : 0x50 - speed[points]);
            EXPECT_EQ(a.at(0, kScreenX), x) << (int)points << " points, state " << (int)state;
            EXPECT_EQ(a.at(0, kState), state);
        }
}

// ---------------------------------------------------------------------------------------------
// The hopping bosses: one row per handler, from the difference table of the two.

struct Hopper {
    const char* name;
    uint8_t kind;
    uint8_t start_slots;   // alt_last_slot that lets the pause count
    bool spawns;           // a companion of kind 0x0D at the end of the pause
    uint8_t state3_step;   // pixels left per frame of the jump in
    uint8_t pose_after;    // the sprite after the 8-frame pose
    bool even_counts;      // moves only when object_frame_counter is even
    bool speed_from_points;
    uint8_t hop_extra;     // added to the step tables' pixels
};
const Hopper kHoppers[] = {
    {"02:5D4F", kHopper, 1, false, 1, 0x20, false, false, 0},
    {"02:5E07", kHopper2, 0, true, 0, 0x29, true, true, 2},
};

TEST(GameBossWalkers, a_hopping_boss_counts_its_pause_only_in_its_fight_and_then_jumps_in) {
    for (const Hopper& h : kHoppers) {
        SCOPED_TRACE(h.name);
        Arena a;
        a.place(0, h.kind, 0, 0x70, 0x60);
        a.set(0, kStatus, 6);
        a.set(0, kLinkHigh, 0x12);
        a.set(0, kLinkLow, 0x34);
        a.set(0, kSprite, 0x21);
        // The other slot count: no count, engine_flags_af26 left alone.
        a.m.set8("alt_last_slot", (uint8_t)(h.start_slots ^ 1));
        a.m.set8("engine_flags_af26", 7);
        ASSERT_TRUE(a.fight.frames(3));
        EXPECT_EQ(a.at(0, kCountdown), 0);
        EXPECT_EQ(a.at(0, kState), 0);
        EXPECT_EQ(a.m.get8("engine_flags_af26"), 7);
        // Its own count: 0x30 frames from 0, engine_flags_af26 = 0 written in each.
        a.m.set8("alt_last_slot", h.start_slots);
        for (int f = 1; f <= 0x30; f++) {
            a.m.set8("engine_flags_af26", 7);
            ASSERT_TRUE(a.fight.frame());
            EXPECT_EQ(a.m.get8("engine_flags_af26"), 0) << "frame " << f;
            if (f < 0x30) {
                EXPECT_EQ(a.at(0, kCountdown), f);
                EXPECT_EQ(a.at(0, kState), 0);
            }
        }
        EXPECT_EQ(a.at(0, kState), 3);
        EXPECT_EQ(a.at(0, kSprite), 0x20);
        EXPECT_EQ(a.at(0, kCountdown), 0);
        EXPECT_EQ(a.at(0, kHide), 0x45);
        EXPECT_EQ(a.fight.log.back().wave, 4);
        if (h.spawns) {
            EXPECT_EQ(a.m.get8("alt_last_slot"), 1);
            EXPECT_EQ(a.at(1, kKind), kCompanion);
            EXPECT_EQ(a.at(1, kSprite), 0x0E);
            EXPECT_EQ(a.at(1, kScreenY), 0x70);
            EXPECT_EQ(a.at(1, kScreenX), 0x60);
            EXPECT_EQ(a.at(1, kStatus), 6);
            EXPECT_EQ(a.at(1, kLinkHigh), 0x12);
            EXPECT_EQ(a.at(1, kLinkLow), 0x34);
        } else {
            EXPECT_EQ(a.m.get8("alt_last_slot"), 1);
            EXPECT_EQ(a.at(1, kKind), kIdle);
        }
    }
}

// What one frame of a hopping boss does from state 3 on (counter: the loop's count in
// that frame).
struct HopModel {
    const Hopper& h;
    uint8_t y, x, sprite = 0x20, flip = 0x00, state = 3, timer = 0, phase = 0, countdown = 0, wave = 0;
    bool turned = false, hopped = false;
    void frame(uint8_t counter, uint8_t speed) {
        wave = 0, turned = hopped = false;
        if (state == 3) {
            x = (uint8_t)(x - h.state3_step);
            countdown = 8;
            arc();
            return;
        }
        if (countdown != 0) {
            sprite = 0x28;
            if (--countdown != 0) return;
            sprite = h.pose_after;
        }
        if (h.even_counts && (counter & 1)) return;
        x = (uint8_t)(state == 4 ? x - speed : x + speed);
        if (state == 4 ? x < 0x10 : x >= 0xA0) {
            state ^= 1, flip ^= 0x20, wave = h.kind, turned = true;
            return;
        }
        hopped = true;
        uint8_t b = phase == 0 ? rise_step(0x15 + timer) : fall_step(timer);
        if (timer != 0x0F) timer++;
        b = (uint8_t)(b + h.hop_extra);
        y = (uint8_t)(phase == 0 ? y - b : y + b);
        if (timer != 0x0F) return;
        timer = 0, phase ^= 1;
        if (phase == 0) countdown = 8, wave = h.kind;
    }
    // The shared jump arc.
    void arc() {
        if (phase == 0) {
            y = (uint8_t)(y - rise_step(0x15 + timer));
            if (timer != 0x0F) timer++;
            if (timer == 0x0F) timer = 0, phase = 1;
            return;
        }
        y = (uint8_t)(y + fall_step(timer));
        if (timer != 0x15) timer++;
        if (y >= 0x90) y = 0x90, timer = 0, phase = 0, state = 4, flip = 0x20;
    }
};

TEST(GameBossWalkers, hopping_bosses_hop_fifteen_up_fifteen_down_pose_eight_frames_and_turn_at_the_edges) {
    for (const Hopper& h : kHoppers) {
        SCOPED_TRACE(h.name);
        Arena a;
        // The jump in, caught falling just above the ground line (the whole arc is the walking
        // boss's), near the left edge, so that the run turns at both edges within three hops.
        a.place(0, h.kind, 3, 0x80, 0x40);
        a.set(0, kPhase, 1);
        a.set(0, kSprite, 0x20);
        a.set(0, kHide, 0x45);
        // Speed 4 - (1 >> 1) = 4 from whichever byte the boss reads; the other would give 0.
        a.set(0, kStatus, h.speed_from_points ? 8 : 1);
        a.m.set8("alt_hit_points", h.speed_from_points ? 1 : 9);
        HopModel model{h, 0x80, 0x40};
        model.phase = 1;
        int turns = 0, hops = 0, rising = 0, falling = 0, pose = 0;
        std::vector<int> rises, falls, poses;  // lengths in moving frames (pose: in frames)
        for (int f = 1; turns < 2 || hops < 3; f++) {
            ASSERT_LT(f, 600);
            uint8_t y0 = a.at(0, kScreenY), timer0 = a.at(0, kTimer);
            ASSERT_TRUE(a.fight.frame());
            model.frame(a.counter(), 4);
            SCOPED_TRACE(testing::Message() << "frame " << f);
            ASSERT_EQ(a.at(0, kScreenY), model.y);
            ASSERT_EQ(a.at(0, kScreenX), model.x);
            ASSERT_EQ(a.at(0, kSprite), model.sprite);
            ASSERT_EQ(a.at(0, kFlip), model.flip);
            ASSERT_EQ(a.at(0, kState), model.state);
            ASSERT_EQ(a.at(0, kTimer), model.timer);
            ASSERT_EQ(a.at(0, kPhase), model.phase);
            ASSERT_EQ(a.at(0, kCountdown), model.countdown);
            ASSERT_EQ(a.fight.log.back().wave, model.wave);
            if (model.turned) {
                turns++;
                EXPECT_EQ(a.at(0, kScreenY), y0) << "a turn frame has no hop step";
                EXPECT_EQ(a.at(0, kTimer), timer0);
            }
            if (h.even_counts && (a.counter() & 1)) {
                EXPECT_FALSE(model.hopped || model.turned) << "an odd count moves nothing";
            }
            if (model.state == 3) continue;
            if (model.hopped && model.phase == 0 && model.timer == 0) falls.push_back(falling + 1), falling = 0;
            else if (model.hopped && model.phase == 1 && model.timer == 0) rises.push_back(rising + 1), rising = 0;
            else if (model.hopped) (model.phase == 0 ? rising : falling)++;
            if (model.sprite == 0x28) pose++;
            else if (pose) poses.push_back(pose + 1), pose = 0, hops++;
        }
        // Every complete hop: 15 rising and 15 falling steps, and the pose of 8 frames (the
        // frame that ends it shows the sprite after it).
        for (int n : rises) EXPECT_EQ(n, 15);
        for (int n : falls) EXPECT_EQ(n, 15);
        for (size_t k = 1; k < poses.size(); k++) EXPECT_EQ(poses[k], 8);
        EXPECT_GE(rises.size(), 2u);
    }
}

TEST(GameBossWalkers, hits_on_a_hopping_boss_stun_it_and_only_the_first_takes_points_of_its_own) {
    for (const Hopper& h : kHoppers) {
        SCOPED_TRACE(h.name);
        Arena a;
        a.m.set8("alt_last_slot", 0);
        a.place(0, h.kind, 4, 0x90, 0x50);
        a.set(0, kStatus, 5);
        a.set(0, kSprite, 0x28);
        a.set(0, kHide, 0x45);
        a.set(0, kCountdown, 3);  // in the touch-down pose
        a.m.set8("alt_hit_points", 0x10);
        // A light hit: sprite and countdown kept, so the stun lasts the 3 frames left of the pose.
        a.fight.contact(0, 0x02);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kStatus), h.speed_from_points ? 5 : 4);
        EXPECT_EQ(a.m.get8("alt_hit_points"), 0x0F) << "the contact routine's point";
        EXPECT_EQ(a.at(0, kState), 1);
        EXPECT_EQ(a.at(0, kSprite), 0x28);
        EXPECT_EQ(a.at(0, kCountdown), 3);
        EXPECT_EQ(a.at(0, kHide), 0);
        EXPECT_EQ(a.m.peek(0xAF37), 0x28);
        EXPECT_EQ(a.m.get8("alt_saved_state"), 4);
        EXPECT_EQ(a.m.get8("alt_saved_hide"), 0x45);
        ASSERT_TRUE(a.fight.frames(2));
        EXPECT_EQ(a.at(0, kState), 1);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 4);
        EXPECT_EQ(a.at(0, kHide), 0x45);
        EXPECT_EQ(a.at(0, kSprite), 0x28);
        // A heavy hit that uses up alt_hit_points: sprite 0x1F for 0x50 frames, then the defeat
        // (the hit points of 02:5D4F's own count are not used up), 32 frames later kind 3.
        a.m.set8("alt_hit_points", 2);
        a.fight.contact(0, 0x01);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.m.get8("engine_flags_af26"), 1);
        EXPECT_EQ(a.at(0, kStatus), h.speed_from_points ? 5 : 2);
        EXPECT_EQ(a.at(0, kState), 1);
        EXPECT_EQ(a.at(0, kSprite), 0x1F);
        EXPECT_EQ(a.at(0, kCountdown), kHitCountdown);
        ASSERT_TRUE(a.fight.frames(kHitCountdown));
        EXPECT_EQ(a.at(0, kState), 2);
        EXPECT_EQ(a.at(0, kCountdown), 0x20);
        EXPECT_EQ(a.at(0, kSprite), kPreset);
        ASSERT_TRUE(a.fight.frames(0x1F));
        EXPECT_EQ(a.at(0, kKind), h.kind);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kKind), 3);
        EXPECT_EQ(a.fight.log.back().music, 0xFF);
    }
}

}  // namespace
