// The boss of kind 0x13 of the alternative object system of bank 0x02 (handler 02:6372): its
// wait for frame_timer, the closed course of states 3-31 on short synthetic curve tables, the
// buzz of its common step, and its hits, stun and defeat blink. Every run goes through the loop
// of the fight harness (fight_kit.h), translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record bytes of a slot.
const int kKind = 0x05, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kBehind = 0x0C, kFlip = 0x0D;
const int kBlink = 0x0E, kState = 0x0F, kTimer = 0x10, kHide = 0x12;
const int kClimb = 0x18, kFly = 0x19, kPhase = 0x1A, kCountdown = 0x1C;

const uint8_t kBoss = 0x13;
const uint8_t kPreset = 0x2A;  // the set's alt_sprite_preset, the defeat sprite

// The synthetic curve tables (vertical, horizontal) at their places. 02:64EA and 02:64F7 end at
// different indices, so the states that swap their roles (14, 25) also end on another frame; the
// others take 02:64F7's marker as a horizontal step of 0x80 pixels.
const std::map<uint16_t, Bytes> kCurves = {
    {0x6472, {1, 2, 3, 0x80}}, {0x648C, {2, 2, 1}},           // state 4
    {0x64EA, {1, 2, 3, 0x80}}, {0x64F7, {4, 5, 0x80}},        // states 6, 12, 14, 23, 25, 29
    {0x658F, {2, 2, 0x80}},    {0x65A0, {1, 3}},              // state 10
    {0x66B7, {0x80}},          {0x66C3, {5}},                 // state 18: the end marker first
    {0x6730, {3, 1, 2, 1, 0x80}}, {0x673C, {2, 2, 2, 2}},     // state 21
};
// The animation steps 02:7356 by FFEA: the sprite is its base plus kAnimation[FFEA].
const Bytes kAnimationSteps = {0x00, 0x01, 0x01, 0xFE};
const uint8_t kAnimation[4] = {0, 1, 2, 0};

KitProgram& loop_boss_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kBoss, "func_02_6372"}};
        f.set.hit_points = 0x20;
        f.set.sprite_preset = kPreset;
        f.set.last_slot = 0;
        f.set.first.kind = kBoss;
        f.set.first.y = 0x40;
        f.set.first.x = 0x90;
        f.set.first.sprite = 0x42;
        add_hit_reaction_end(f);
        for (const auto& [at, bytes] : kCurves) f.data.push_back({0x02, at, bytes});
        f.data.push_back({0x02, 0x7356, kAnimationSteps});
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

struct Arena : FightFixture {
    explicit Arena(uint16_t phase = 0x0000) : FightFixture(loop_boss_program(), 0x01, 0, phase) {}
    // The boss put straight into a state of the course, its counters given.
    void in_state(uint8_t state, uint8_t y, uint8_t x, const std::vector<std::pair<int, uint8_t>>& bytes) {
        set(0, kState, state);
        set(0, kScreenY, y);
        set(0, kScreenX, x);
        set(0, kHide, 0x45);
        for (auto [offset, value] : bytes) set(0, offset, value);
    }
};

// ---------------------------------------------------------------------------------------------
// The course as the game runs it, state by state.

enum Shape { kStraight, kCurve };
struct Leg {
    uint8_t state;
    Shape shape;
    int dy, dx;        // direction of the moves: +1 down / right, -1 up / left
    uint8_t step;      // straight: pixels a frame
    int length;        // straight: the length byte (kClimb or kFly)
    bool pause;        // straight: object_countdown frames first
    uint16_t v, h;     // curve: the tables
    std::vector<std::pair<int, uint8_t>> end;  // the writes at the end, in order
    int jump_x;        // straight: the extra move at the end
};

std::vector<Leg> course() {
    auto s = [](int v) { return std::make_pair(kState, (uint8_t)v); };
    auto p = [](int offset, int v) { return std::make_pair(offset, (uint8_t)v); };
    return {
        {3, kStraight, 0, -1, 2, kFly, true, 0, 0, {p(kBehind, 0), s(4)}, 0},
        {4, kCurve, +1, -1, 0, 0, false, 0x6472, 0x648C, {s(5), p(kFly, 0x4C)}, 0},
        {5, kStraight, 0, -1, 2, kFly, false, 0, 0, {s(6), p(kSprite, 0x45), p(kPhase, 0), p(kHide, 0x44)}, 0},
        {6, kCurve, -1, -1, 0, 0, false, 0x64EA, 0x64F7, {s(7), p(kClimb, 0x1C)}, 0},
        {7, kStraight, -1, 0, 1, kClimb, false, 0, 0,
         {s(8), p(kSprite, 0x42), p(kPhase, 0), p(kFly, 0x24), p(kBehind, 0x80)}, +4},
        {8, kStraight, 0, -1, 2, kFly, false, 0, 0,
         {s(9), p(kCountdown, 0x40), p(kHide, 0x45), p(kFlip, 0x20), p(kFly, 0x24)}, 0},
        {9, kStraight, 0, +1, 2, kFly, true, 0, 0, {p(kBehind, 0), s(10)}, 0},
        {10, kCurve, +1, +1, 0, 0, false, 0x658F, 0x65A0, {s(11), p(kFly, 0x50)}, 0},
        {11, kStraight, 0, +1, 2, kFly, false, 0, 0, {s(12), p(kSprite, 0x45), p(kPhase, 0), p(kHide, 0x44)}, 0},
        {12, kCurve, -1, +1, 0, 0, false, 0x64EA, 0x64F7, {s(13), p(kClimb, 0x44)}, 0},
        {13, kStraight, -1, 0, 1, kClimb, false, 0, 0, {s(14), p(kSprite, 0x42), p(kPhase, 0), p(kFlip, 0x40)}, 0},
        {14, kCurve, -1, -1, 0, 0, false, 0x64F7, 0x64EA, {s(15), p(kFly, 0x1C)}, 0},
        {15, kStraight, 0, -1, 2, kFly, false, 0, 0,
         {s(16), p(kClimb, 0x60), p(kSprite, 0x45), p(kPhase, 0), p(kHide, 0x45)}, 0},
        {16, kStraight, +1, 0, 3, kClimb, false, 0, 0,
         {s(17), p(kFly, 0x1C), p(kFlip, 0x20), p(kSprite, 0x42), p(kPhase, 0)}, 0},
        {17, kStraight, 0, +1, 2, kFly, false, 0, 0, {s(18)}, 0},
        {18, kCurve, -1, +1, 0, 0, false, 0x66B7, 0x66C3, {s(19), p(kFly, 0x24), p(kBehind, 0x80)}, 0},
        {19, kStraight, 0, +1, 2, kFly, false, 0, 0, {s(20), p(kFlip, 0), p(kCountdown, 0x40), p(kFly, 0x24)}, 0},
        {20, kStraight, 0, -1, 2, kFly, true, 0, 0, {p(kBehind, 0), s(21)}, 0},
        {21, kCurve, +1, -1, 0, 0, false, 0x6730, 0x673C, {s(22), p(kFly, 0x54)}, 0},
        {22, kStraight, 0, -1, 2, kFly, false, 0, 0, {s(23), p(kSprite, 0x45), p(kPhase, 0), p(kHide, 0x44)}, 0},
        {23, kCurve, -1, -1, 0, 0, false, 0x64EA, 0x64F7, {s(24), p(kClimb, 0x44)}, 0},
        {24, kStraight, -1, 0, 1, kClimb, false, 0, 0, {s(25), p(kSprite, 0x42), p(kPhase, 0), p(kFlip, 0x60)}, 0},
        {25, kCurve, -1, +1, 0, 0, false, 0x64F7, 0x64EA, {s(26), p(kFly, 0x1C)}, 0},
        {26, kStraight, 0, +1, 2, kFly, false, 0, 0,
         {s(27), p(kSprite, 0x45), p(kPhase, 0), p(kFlip, 0x40), p(kHide, 0x45), p(kClimb, 0x60)}, 0},
        {27, kStraight, +1, 0, 3, kClimb, false, 0, 0,
         {s(28), p(kSprite, 0x42), p(kPhase, 0), p(kFlip, 0x20), p(kFly, 0x38)}, 0},
        {28, kStraight, 0, +1, 2, kFly, false, 0, 0,
         {s(29), p(kSprite, 0x45), p(kPhase, 0), p(kHide, 0x44), p(kFlip, 0x20), p(kClimb, 0x60)}, 0},
        {29, kCurve, -1, +1, 0, 0, false, 0x64EA, 0x64F7, {s(30), p(kClimb, 0x3C)}, 0},
        {30, kStraight, -1, 0, 1, kClimb, false, 0, 0,
         {s(31), p(kSprite, 0x42), p(kPhase, 0), p(kFlip, 0x20), p(kFly, 0x24), p(kBehind, 0x80)}, -4},
        {31, kStraight, 0, +1, 2, kFly, false, 0, 0,
         {s(3), p(kFlip, 0), p(kHide, 0x45), p(kFly, 0x24), p(kCountdown, 0x40)}, 0},
    };
}

// One leg run on the model record: the frames it takes and the record it leaves.
int model_leg(const Leg& leg, std::map<int, uint8_t>& rec) {
    int frames = 0;
    auto move = [&](int dy, int dx, int n) {
        rec[kScreenY] = (uint8_t)(rec[kScreenY] + dy * n);
        rec[kScreenX] = (uint8_t)(rec[kScreenX] + dx * n);
    };
    if (leg.shape == kCurve) {
        const Bytes& v = kCurves.at(leg.v);
        const Bytes& h = kCurves.at(leg.h);
        size_t k = 0;
        for (; v[k] != 0x80; k++) move(leg.dy, 0, v[k]), move(0, leg.dx, h[k]);
        frames = (int)k + 1;  // the frame that reads the marker does not move
        rec[kTimer] = 0;
    } else {
        frames = rec[kCountdown];
        rec[kCountdown] = 0;
        int steps = rec[leg.length] / leg.step;
        EXPECT_EQ(rec[leg.length] % leg.step, 0) << "state " << (int)leg.state << ": the length passes 0";
        frames += steps;
        move(leg.dy, leg.dx, leg.step * steps);
        rec[leg.length] = 0;
    }
    for (auto [offset, value] : leg.end) rec[offset] = value;
    if (leg.jump_x) move(0, leg.jump_x > 0 ? 1 : -1, leg.jump_x > 0 ? leg.jump_x : -leg.jump_x);
    if (leg.state == 7) {  // state 8's first step in the same frame
        move(0, -1, 2);
        rec[kFly] = (uint8_t)(rec[kFly] - 2);
    }
    return frames;
}

const std::vector<int> kFollowed = {kScreenY, kScreenX, kBehind, kFlip, kHide, kClimb, kFly, kTimer, kCountdown};

// A frame of the course checked against the common step: FFDE 0x10, the sprite its base plus the
// animation's offset, and the buzz while FFDC was 0 as the frame began.
void check_course_frame(Arena& a, uint8_t behind_before, uint8_t base, const std::string& where) {
    const FightFrame& fr = a.fight.log.back();
    EXPECT_EQ(a.at(0, kBlink), 0x10) << where;
    uint8_t phase = a.at(0, kPhase);
    ASSERT_LT(phase, 4) << where;
    EXPECT_EQ(a.at(0, kSprite), (uint8_t)(base + kAnimation[phase])) << where;
    bool buzz = behind_before == 0 && (a.counter() & 1) == 0;
    EXPECT_EQ(fr.noise, buzz ? 7 : 0) << where;
    ASSERT_EQ(fr.divider_reads.size(), buzz ? 1u : 0u) << where;
    bool extra = buzz && (fr.divider_reads[0].value & 0x3F) == 0;
    EXPECT_EQ(fr.wave, extra ? 3 : 0) << where;
}

// ---------------------------------------------------------------------------------------------

TEST(GameLoopBoss, waits_for_frame_timer_then_flies_the_whole_course_and_starts_the_next_lap) {
    Arena a;
    a.m.set16("frame_timer", 0x0003);
    for (int f = 1; f <= 3; f++) {
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 0) << "frame " << f;
        EXPECT_EQ(a.fight.log.back().noise, 0);
    }
    ASSERT_TRUE(a.fight.frame());  // frame_timer has run out
    EXPECT_EQ(a.at(0, kState), 3);
    EXPECT_EQ(a.at(0, kHide), 0x45);
    EXPECT_EQ(a.at(0, kFly), 0x24);
    EXPECT_EQ(a.at(0, kBlink), 0x10);
    EXPECT_EQ(a.at(0, kCountdown), 0);
    EXPECT_EQ(a.at(0, kScreenX), 0x90) << "the start does not move";

    std::map<int, uint8_t> rec;
    for (int k : kFollowed) rec[k] = a.at(0, k);
    uint8_t base = a.at(0, kSprite);
    int silent_frames = 0;
    std::vector<Leg> lap = course();
    lap.push_back(lap.front());  // state 3 of the next lap, after its pause
    a.m.log_bus({{0xFFD9, 0xFFEF}, {0xFF04, 0xFF05}});  // the record, and the divider's reads
    for (size_t n = 0; n < lap.size(); n++) {
        const Leg& leg = lap[n];
        std::string where = "state " + std::to_string(leg.state) + (n == lap.size() - 1 ? " (lap 2)" : "");
        ASSERT_EQ(a.at(0, kState), leg.state) << where;
        int expected_frames = model_leg(leg, rec);
        for (auto [offset, value] : leg.end)
            if (offset == kSprite) base = value;
        int frames = 0;
        while (a.at(0, kState) == leg.state) {
            ASSERT_LT(frames, 400) << where << " never ends";
            uint8_t behind = a.at(0, kBehind);
            uint8_t base_now = a.at(0, kSprite) - kAnimation[a.at(0, kPhase) & 3];
            a.m.clear_bus_log();
            ASSERT_TRUE(a.fight.frame());
            frames++;
            if (a.fight.log.back().noise == 0) silent_frames++;
            if (a.at(0, kState) == leg.state) check_course_frame(a, behind, base_now, where);
            else check_course_frame(a, behind, base, where + ", last frame");
        }
        EXPECT_EQ(frames, expected_frames) << where;
        // The writes of the state change, in their order, close the last frame (the animation's
        // writes of the common step come before them); state 7 runs on into state 8's first step.
        std::vector<FightWrite> expected_writes;
        std::vector<uint16_t> watched;
        for (auto [offset, value] : leg.end) {
            expected_writes.push_back({(uint16_t)(0xFFD0 + offset), value});
            watched.push_back((uint16_t)(0xFFD0 + offset));
        }
        if (leg.state == 7) expected_writes.push_back({(uint16_t)(0xFFD0 + kFly), 0x22});
        std::vector<FightWrite> writes = handler_writes(a.m, watched);
        ASSERT_GE(writes.size(), expected_writes.size()) << where;
        EXPECT_EQ(std::vector<FightWrite>(writes.end() - (long)expected_writes.size(), writes.end()), expected_writes)
            << where << ": the state change's writes";
        for (int k : kFollowed) EXPECT_EQ(a.at(0, k), rec[k]) << where << ", byte 0x" << std::hex << k;
        for (auto [offset, value] : leg.end) {
            if (offset == kPhase) {
                EXPECT_EQ(a.at(0, kPhase), 0) << where << ": FFEA not reset";
            }
        }
    }
    EXPECT_GT(silent_frames, 0);
}

// The rows of the course that deserve their own look, each from a state set up directly.
TEST(GameLoopBoss, rows_the_first_pause_state_7_into_8_state_30_and_the_exact_dive) {
    // The first state 3 after the start moves at once (object_countdown 0 from the set-up).
    {
        Arena a;
        ASSERT_TRUE(a.fight.frame());
        ASSERT_EQ(a.at(0, kState), 3);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kScreenX), 0x90 - 2);
        EXPECT_EQ(a.at(0, kFly), 0x22);
    }
    // State 7's last frame: up 1, then the 4-pixel jump right and state 8's first step.
    {
        Arena a;
        a.in_state(7, 0x60, 0x50, {{kClimb, 0x02}, {kFly, 0x99}, {kSprite, 0x45}, {kBehind, 0}});
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 7);
        EXPECT_EQ(a.at(0, kScreenY), 0x5F);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 8);
        EXPECT_EQ(a.at(0, kScreenY), 0x5E);
        EXPECT_EQ(a.at(0, kScreenX), 0x50 + 4 - 2);
        EXPECT_EQ(a.at(0, kFly), 0x22);
        EXPECT_EQ(a.at(0, kBehind), 0x80);
        EXPECT_EQ(a.at(0, kClimb), 0);
    }
    // State 30's last frame: up 1, then 4 left, then FFDC 0x80.
    {
        Arena a;
        a.in_state(30, 0x30, 0x70, {{kClimb, 0x01}, {kBehind, 0}, {kFlip, 0x60}, {kSprite, 0x45}});
        a.m.log_bus({{0xFFD9, 0xFFEF}});
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 31);
        EXPECT_EQ(a.at(0, kScreenY), 0x2F);
        EXPECT_EQ(a.at(0, kScreenX), 0x70 - 4);
        EXPECT_EQ(a.at(0, kBehind), 0x80);
        EXPECT_EQ(a.at(0, kFlip), 0x20);
        EXPECT_EQ(a.at(0, kFly), 0x24);
        EXPECT_EQ(a.at(0, kSprite), 0x42);
        auto writes = handler_writes(a.m, {0xFFD9, 0xFFDA, 0xFFDC});
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0], FightWrite(0xFFD9, 0x2F));
        EXPECT_EQ(writes[1], FightWrite(0xFFDA, 0x70 - 4));
        EXPECT_EQ(writes[2], FightWrite(0xFFDC, 0x80));
    }
    // State 27 ends on exactly 0 (the course's 0x60 is 32 steps of 3, the lap above): a length of
    // 0x62 passes 0 to 0xFF after 33 steps and reaches 0 after 85 more, 118 frames in all.
    {
        Arena a;
        a.in_state(27, 0x10, 0x40, {{kClimb, 0x62}, {kBehind, 0x80}});
        int frames = 0;
        while (a.at(0, kState) == 27 && frames < 200) {
            ASSERT_TRUE(a.fight.frame());
            frames++;
        }
        EXPECT_EQ(frames, (0x62 + 0x100) / 3);
        EXPECT_EQ(a.at(0, kScreenY), (uint8_t)(0x10 + 3 * frames));
        EXPECT_EQ(a.at(0, kState), 28);
    }
}

// A curve whose tested table starts with its end marker: the boss does not move.
TEST(GameLoopBoss, a_curve_ended_at_index_0_does_not_move) {
    Arena a;
    a.in_state(18, 0x50, 0x30, {{kTimer, 0}});
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kState), 19);
    EXPECT_EQ(a.at(0, kScreenY), 0x50);
    EXPECT_EQ(a.at(0, kScreenX), 0x30);
    EXPECT_EQ(a.at(0, kFly), 0x24);
    EXPECT_EQ(a.at(0, kBehind), 0x80);
}

// The buzz: noise 7 on every even count while FFDC is 0, wave 3 exactly when the divider read
// has its low six bits 0; both outcomes met over a sweep of divider phases.
TEST(GameLoopBoss, the_buzz_follows_the_frame_count_and_the_divider) {
    int waves = 0, plain = 0;
    for (uint16_t phase = 0; phase < 0x4000 && (waves == 0 || plain == 0); phase += 0x0340) {
        Arena a(phase);
        for (int f = 0; f < 24; f++) {
            uint8_t behind = a.at(0, kBehind);
            uint8_t base = a.at(0, kSprite) - kAnimation[a.at(0, kPhase) & 3];
            ASSERT_TRUE(a.fight.frame());
            if (f == 0) continue;  // the start
            check_course_frame(a, behind, base, "phase " + std::to_string(phase) + " frame " + std::to_string(f));
            const FightFrame& fr = a.fight.log.back();
            if (fr.noise) (fr.wave == 3 ? waves : plain)++;
        }
    }
    EXPECT_GT(waves, 0);
    EXPECT_GT(plain, 0);
}

// Hits in a curve, a straight stretch and a pause: the stun, silent, then the same state with the
// same counters; a heavy hit shows sprite 0x4A for 0x30 frames.
TEST(GameLoopBoss, a_hit_stuns_and_the_course_resumes_where_it_was) {
    struct Case {
        const char* name;
        uint8_t state, bits;
        std::vector<std::pair<int, uint8_t>> bytes;
        int stun;            // frames of the stun after the frame of the hit
        uint8_t countdown;   // object_countdown when the flight resumes
    };
    const std::vector<Case> cases = {
        {"curve, heavy", 4, 0x01, {{kTimer, 1}}, 0x30, 0},
        {"curve, light", 4, 0x02, {{kTimer, 2}}, 1, 0},
        {"straight, heavy", 5, 0x01, {{kFly, 0x10}}, 0x30, 0},
        {"straight, light", 22, 0x02, {{kFly, 0x08}}, 1, 0},
        {"pause, light", 9, 0x02, {{kCountdown, 0x20}, {kFly, 0x24}, {kBehind, 0x80}}, 0x20, 0},
        {"pause, heavy", 20, 0x01, {{kCountdown, 0x20}, {kFly, 0x24}, {kBehind, 0x80}}, 0x30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arena a;
        a.in_state(c.state, 0x40, 0x60, c.bytes);
        a.set(0, kSprite, 0x45);
        a.set(0, kHide, 0x44);
        std::vector<uint8_t> before = a.fight.slot(0);
        a.fight.contact(0, c.bits);
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kState), 1);
        EXPECT_EQ(a.at(0, kHide), 0);
        EXPECT_EQ(a.m.get8("alt_saved_state"), c.state);
        EXPECT_EQ(a.m.get8("alt_saved_hide"), 0x44);
        EXPECT_EQ(a.m.get8("spawn_template", 1), 0x45);
        EXPECT_EQ(a.at(0, kSprite), c.bits == 1 ? 0x4A : 0x45);
        if (c.bits == 1) {
            EXPECT_EQ(a.at(0, kCountdown), 0x30);
        }
        EXPECT_EQ(a.fight.log.back().noise, 0);
        for (int f = 1; f <= c.stun; f++) {
            ASSERT_TRUE(a.fight.frame());
            const FightFrame& fr = a.fight.log.back();
            EXPECT_EQ(fr.noise, 0) << "stun frame " << f;
            EXPECT_EQ(fr.wave, 0) << "stun frame " << f;
            EXPECT_TRUE(fr.divider_reads.empty()) << "stun frame " << f;
            EXPECT_EQ(a.at(0, kState), f < c.stun ? 1 : c.state) << "stun frame " << f;
            EXPECT_EQ(a.at(0, kScreenX), 0x60);
            EXPECT_EQ(a.at(0, kScreenY), 0x40);
        }
        // Restored: the state, sprite and hide byte of the moment of the hit, the counters kept.
        EXPECT_EQ(a.at(0, kSprite), 0x45);
        EXPECT_EQ(a.at(0, kHide), 0x44);
        EXPECT_EQ(a.at(0, kBlink), 0);
        EXPECT_EQ(a.at(0, kCountdown), c.countdown);
        for (int k : {kTimer, kClimb, kFly, kBehind}) EXPECT_EQ(a.at(0, k), before[k]) << "byte " << k;
        // The next frame is a frame of the course again, with no pause left.
        ASSERT_TRUE(a.fight.frame());
        EXPECT_EQ(a.at(0, kBlink), 0x10);
        if (c.state == 4) {
            uint8_t t = before[kTimer];
            EXPECT_EQ(a.at(0, kScreenY), (uint8_t)(0x40 + kCurves.at(0x6472)[t]));
            EXPECT_EQ(a.at(0, kScreenX), (uint8_t)(0x60 - kCurves.at(0x648C)[t]));
            EXPECT_EQ(a.at(0, kTimer), t + 1);
        } else {
            int dx = c.state == 9 ? 2 : -2;
            EXPECT_EQ(a.at(0, kScreenX), (uint8_t)(0x60 + dx));
            EXPECT_EQ(a.at(0, kFly), (uint8_t)(before[kFly] - 2));
        }
    }
}

// The last hit point: the stun ends in the defeat blink, 32 frames, then kind 3; FFDE 0x10 even on
// that last frame.
TEST(GameLoopBoss, the_defeat_blinks_32_frames_then_turns_into_kind_3) {
    Arena a;
    a.in_state(11, 0x40, 0x60, {{kFly, 0x10}});
    a.m.set8("alt_hit_points", 1);
    a.fight.contact(0, 0x02);
    ASSERT_TRUE(a.fight.frame());
    EXPECT_EQ(a.at(0, kState), 1);
    EXPECT_EQ(a.m.get8("engine_flags_af26"), 1);
    ASSERT_TRUE(a.fight.frame());  // the stun, at once over: the defeat start
    EXPECT_EQ(a.at(0, kState), 2);
    EXPECT_EQ(a.at(0, kCountdown), 0x20);
    EXPECT_EQ(a.at(0, kSprite), kPreset);
    for (int f = 1; f <= 32; f++) {
        ASSERT_TRUE(a.fight.frame());
        const FightFrame& fr = a.fight.log.back();
        EXPECT_EQ(fr.noise, 0) << "blink frame " << f;
        EXPECT_TRUE(fr.divider_reads.empty()) << "blink frame " << f;
        EXPECT_EQ(a.at(0, kBlink), 0x10) << "blink frame " << f;
        EXPECT_EQ(fr.music, f < 32 ? 0 : 0xFF) << "blink frame " << f << ": slot 0 ends the fight's music";
        EXPECT_EQ(a.at(0, kKind), f < 32 ? kBoss : 3) << "blink frame " << f;
        EXPECT_EQ(a.at(0, kState), f < 32 ? 2 : 0) << "blink frame " << f;
        EXPECT_EQ(a.at(0, kScreenX), 0x60);
    }
}

}  // namespace
