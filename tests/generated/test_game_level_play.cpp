// Level play: the frame of game state 0x04, the forced movement, and the player's speed control,
// horizontal move, air action and shot start, each run in lockstep. The block tests they call are
// the game's own, reading a block map the test lays out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

// The block map holds one block per 16 x 16 pixels; a level point (x, y) is the block at row
// (y - 0x10) / 16 and column (x - 8) / 16.
void set_block_at(KitMachine& m, uint16_t x, uint16_t y, uint8_t block) {
    // The subtraction is done in int and the mask then keeps row and column to one byte. Level
    // point (0x0210, 0x021E) gives row (0x021E - 0x10) >> 4 = 0x20 and column (0x0210 - 8) >> 4 =
    // 0x20.
    uint16_t row = (uint16_t)((y - 0x10) >> 4) & 0xFF, column = (uint16_t)((x - 8) >> 4) & 0xFF;
    // Rows lie 0x100 bytes apart, so row 0x20, column 0x20 is the byte at 0xD020. free_level fills
    // 0x3000 bytes, which is rows 0x00-0x2F, so a point with y of 0x0310 or more lies outside the
    // prepared map.
    m.poke((uint16_t)(0xB000 + row * 0x100 + column), {block});
}

// A level of free blocks (0x60: passable, nothing collectible).
void free_level(KitMachine& m) { m.fill(0xB000, 0x3000, 0x60); }

// Level-play frame -------------------------------------------------------------------------------

// Every callee of the frame as a logged stand-in.
KitCart frame_cart() {
    KitCart cart;
    cart.header.min_banks = 4;
    for (const char* name : {"func_2c64", "func_0f74", "func_087c", "func_0b2d", "func_2065", "func_2d0d",
                             "func_2c85", "func_2d80", "func_3756", "func_2a5b", "func_02_4000", "func_2d02",
                             "func_2741", "func_315f"})
        cart.stand_ins.push_back({name});
    return cart;
}

// One frame: the state it starts from, the exact call sequence expected, and whether both pad
// bytes must read 0 afterwards.
struct FrameCase {
    const char* what;
    uint16_t timer;
    uint8_t hurt, transition, auto_move, flags;
    std::vector<std::string> calls;
    bool input_blanked;
};

class LevelPlayFrame : public ::testing::TestWithParam<FrameCase> {};

// Runs func_05d8 once and compares the whole call log, so a missing, extra or reordered call
// fails. The memory checks then separate what the defeat path skips from what it still does.
TEST_P(LevelPlayFrame, runs_its_routines_in_the_fixed_order) {
    const FrameCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(frame_cart()));
    KitMachine m(prog);
    m.after_start_up(0x05);
    m.set8("level_mode", 0x00);  // the object engine of bank 0x02
    m.set16("frame_timer", c.timer);
    m.set8("player_hurt_state", c.hurt);
    m.set8("screen_transition", c.transition);
    m.set8("player_auto_move", c.auto_move);
    m.set8("player_flags", c.flags);
    // Nonzero in both bytes, so blanking shows as a change to 0x00 and an untouched pad keeps 0x31
    // and 0x11.
    m.set8("pad_held", 0x31);
    m.set8("pad_pressed", 0x11);
    set_player_position(m, 0x1234, 0x0456);
    // 0xFFFF differs from the position 0x1234, 0x0456 in both words, so the test can tell a saved
    // position from one the frame did not write.
    m.set16("player_saved_x", 0xFFFF);
    m.set16("player_saved_y", 0xFFFF);
    // A marker the frame replaces with 0x00, except during a defeat or a screen transition, where
    // 0x77 must survive.
    m.poke(0xA25C, {0x77});
    // The frame must copy this offset to oam_fill_start in each case, defeat included; the two
    // start out different so that a skipped copy shows.
    m.set8("oam_fill_offset", 0x2C);
    m.set8("oam_fill_start", 0x00);
    m.set8("game_state", 0x04);
    ASSERT_TRUE(m.call("func_05d8"));
    EXPECT_EQ(m.calls(), c.calls) << c.what;
    EXPECT_EQ(m.get8("pad_held"), c.input_blanked ? 0x00 : 0x31) << c.what;
    EXPECT_EQ(m.get8("pad_pressed"), c.input_blanked ? 0x00 : 0x11) << c.what;
    // Only the exact value 0xFF means defeat. The last row sets 0x80, which has the top bit too,
    // and still expects the normal sequence.
    bool defeat = c.hurt == 0xFF;
    EXPECT_EQ(m.get16("player_saved_x"), defeat ? 0xFFFF : 0x1234) << c.what;
    EXPECT_EQ(m.get16("player_saved_y"), defeat ? 0xFFFF : 0x0456) << c.what;
    EXPECT_EQ(m.peek(0xA25C), defeat || c.transition ? 0x77 : 0x00) << c.what;
    EXPECT_EQ(m.get8("oam_fill_start"), 0x2C) << c.what;
    EXPECT_EQ(m.get8("game_state"), 0x04) << c.what;
}

// The complete sequence of a frame with nothing special going on. The other rows, apart from
// defeat, are this list or this list with one call removed, so a change of order here changes
// their expectation as well.
const std::vector<std::string> kNormal = {"func_2c64", "func_0f74", "func_087c", "func_0b2d", "func_2065",
                                          "func_2d0d", "func_2c85", "func_2d80", "func_3756", "func_2a5b",
                                          "func_02_4000", "func_2d02", "func_2741"};

// Works on a copy, so kNormal stays intact for the other rows. The names in kNormal are all
// different, so one erase per name is enough, and a name that is not in the list changes nothing.
std::vector<std::string> without(std::vector<std::string> calls, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        for (size_t k = 0; k < calls.size(); k++)
            if (calls[k] == n) calls.erase(calls.begin() + (long)k);
    return calls;
}

// The two timer rows set one byte each, 0x0100 and 0x0001, so testing half of the word would fail
// one of them. player_auto_move 0x0F keeps func_2d80 while 0x10 drops it. Flags 0xFD have every
// bit but bit 1, the bit func_3756 depends on. The defeat row also sets a timer and a transition:
// the short sequence wins, yet the input is still blanked.
INSTANTIATE_TEST_SUITE_P(
    Frames, LevelPlayFrame,
    ::testing::Values(
        FrameCase{"normal", 0x0000, 0x00, 0x00, 0x00, 0x02, kNormal, false},
        FrameCase{"timer running", 0x0100, 0x00, 0x00, 0x00, 0x02, kNormal, true},
        FrameCase{"timer low byte", 0x0001, 0x00, 0x00, 0x0F, 0x02, kNormal, true},
        FrameCase{"screen transition", 0x0000, 0x00, 0x01, 0x00, 0x02, without(kNormal, {"func_0f74"}), false},
        FrameCase{"forced movement", 0x0000, 0x00, 0x00, 0x10, 0x02, without(kNormal, {"func_2d80"}), false},
        FrameCase{"no rising effect start", 0x0000, 0x00, 0x00, 0x00, 0xFD, without(kNormal, {"func_3756"}), false},
        FrameCase{"defeat", 0x0005, 0xFF, 0x01, 0x00, 0x02,
                  {"func_2c64", "func_315f", "func_02_4000", "func_2d02", "func_2741"}, true},
        FrameCase{"hurt but not defeated", 0x0000, 0x80, 0x00, 0x00, 0x02, kNormal, false}));

// Forced movement --------------------------------------------------------------------------------

KitCart movement_cart() {
    KitCart cart;
    cart.call_log = 0xAE00;  // the block map fills work RAM
    cart.stand_ins = {{"func_14e6", "ld a,b\nld (0xaf00),a\nret"}, {"func_2c10"}, {"func_200f"}};
    return cart;
}

// One call of func_10ef. The points in solid are worked out from the position after the two-pixel
// move, since that is where the block tests look. phase_after equals phase while a block is still
// met and is 0x00 once the player is clear.
struct ForcedCase {
    const char* what;
    uint8_t phase;
    uint16_t x, y;
    std::vector<std::pair<uint16_t, uint16_t>> solid;  // level points holding block 0x10
    uint16_t x_after, y_after;
    uint8_t phase_after;
    uint16_t accu;  // the carry_shift_accu byte set to 1 (0: none)
    bool animated;
};

class ForcedMovement : public ::testing::TestWithParam<ForcedCase> {};

TEST_P(ForcedMovement, moves_two_pixels_then_ends_when_neither_test_reports_a_block) {
    const ForcedCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(movement_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    // Has to come before the solid blocks are placed: the fill covers 0xB000-0xDFFF and would wipe
    // them.
    free_level(m);
    for (const auto& p : c.solid) set_block_at(m, p.first, p.second, 0x10);
    m.set8("player_power", 0x00);
    m.set8("player_special_pose", 0x00);
    m.set8("player_auto_move", c.phase);
    set_player_position(m, c.x, c.y);
    // Four neighbouring bytes start at 0, so the loop below catches a mark in the wrong one. Right
    // sets 0xA235, left sets 0xA236, and both vertical directions set 0xA237; 0xA238 stays 0.
    m.poke(0xA235, {0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(m.call("func_10ef"));
    EXPECT_EQ(m.get16("player_x"), c.x_after) << c.what;
    EXPECT_EQ(m.get16("player_y"), c.y_after) << c.what;
    EXPECT_EQ(m.get8("player_auto_move"), c.phase_after) << c.what;
    for (uint16_t a = 0xA235; a <= 0xA238; a++) EXPECT_EQ(m.peek(a), a == c.accu ? 1 : 0) << c.what << std::hex << a;
    // One logged call for a horizontal move and none for a vertical one. The byte at 0xAF00 is
    // looked at only in the first case, because nothing sets it in the other.
    EXPECT_EQ(m.calls().size(), c.animated ? 1u : 0u) << c.what;
    if (c.animated) {
        EXPECT_EQ(m.peek(0xAF00), 0x01) << c.what;  // B = 1 for the animation step
    }
}

// The first two rows cross a page: 0x00FF + 2 = 0x0101 and 0x0100 - 2 = 0x00FE, which fails if
// only the low byte is changed. In the blocked rows the player has moved all the same, for example
// to y 0x0202 with the block at y + 0x1C = 0x021E; the block keeps the phase, it does not stop the
// move. Phase 0x50 is none of the four directions and must leave position, phase and marks alone.
INSTANTIATE_TEST_SUITE_P(
    Phases, ForcedMovement,
    ::testing::Values(
        ForcedCase{"down, the carry reaches the high byte", 0x10, 0x0200, 0x00FF, {}, 0x0200, 0x0101, 0x00, 0xA237, false},
        ForcedCase{"up, the borrow reaches the high byte", 0x20, 0x0200, 0x0100, {}, 0x0200, 0x00FE, 0x00, 0xA237, false},
        ForcedCase{"right", 0x30, 0x01FF, 0x0200, {}, 0x0201, 0x0200, 0x00, 0xA235, true},
        ForcedCase{"left", 0x40, 0x0200, 0x0200, {}, 0x01FE, 0x0200, 0x00, 0xA236, true},
        ForcedCase{"down under a solid block goes on", 0x10, 0x0200, 0x0200, {{0x0210, 0x0202 + 0x1C}},
                   0x0200, 0x0202, 0x10, 0xA237, false},
        ForcedCase{"up with ground under the feet goes on", 0x20, 0x0200, 0x0200, {{0x020C, 0x01FE + 0x2C}},
                   0x0200, 0x01FE, 0x20, 0xA237, false},
        ForcedCase{"right in a wall goes on", 0x30, 0x0200, 0x0200, {{0x0202 + 0x14, 0x0220}}, 0x0202, 0x0200, 0x30,
                   0xA235, true},
        ForcedCase{"left with a wall at the second point goes on", 0x40, 0x0200, 0x0200, {{0x01FE + 0x0B, 0x0228}},
                   0x01FE, 0x0200, 0x40, 0xA236, true},
        ForcedCase{"another value changes nothing", 0x50, 0x0200, 0x0200, {}, 0x0200, 0x0200, 0x50, 0, false}));

TEST(ForcedMovementRun, goes_on_frame_by_frame_until_the_player_is_clear) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(movement_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    free_level(m);
    // A column of solid blocks (x 0x218-0x227) around both side points: the player is pushed
    // through it until the left point (x + 0x0B) has left it too.
    for (uint16_t y = 0x0200; y < 0x0240; y += 0x10) set_block_at(m, 0x0220, y, 0x10);
    m.set8("player_power", 0x00);
    m.set8("player_special_pose", 0x00);
    m.set8("player_auto_move", 0x30);
    set_player_position(m, 0x0210, 0x0200);
    int frames = 0;
    // The limit of 40 ends the loop if the phase never clears; the frame count below then fails
    // instead of the test hanging.
    while (m.get8("player_auto_move") == 0x30 && frames < 40) {
        ASSERT_TRUE(m.call("func_10ef"));
        frames++;
    }
    // After six frames x is 0x021C and the left point 0x0227 is still in the column's last pixel.
    // The seventh frame gives 0x0229, which is free, and the phase ends.
    EXPECT_EQ(frames, 7);
    EXPECT_EQ(m.get16("player_x"), 0x021E);  // the first position with x + 0x0B past 0x227
    EXPECT_EQ(m.get8("player_auto_move"), 0x00);
}

// Speed control ----------------------------------------------------------------------------------

struct SpeedCase {
    // Speed is a byte centred on 0x80: larger values go right, smaller ones left, and a step
    // changes it by 8. Facing is 0x01 for right and 0xFF for left.
    const char* what;
    uint8_t held, speed;
    uint8_t on_ground, group, flags;
    uint8_t special, hold, pose, pushed;
    uint8_t speed_after, facing_after;
};

class SpeedControl : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedControl, sets_facing_and_speed_within_the_walking_and_running_limits) {
    const SpeedCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("pad_held", c.held);
    m.set8("player_x_speed", c.speed);
    m.set8("player_on_ground", c.on_ground);
    m.set8("block_4c_contact", c.group);
    m.set8("player_flags", c.flags);
    m.set8("special_screen_request", c.special);
    m.set8("player_hold_timer", c.hold);
    m.set8("player_special_pose", c.pose);
    m.set8("player_pushed_out", c.pushed);
    // Neither of the two facing values, so a case expecting 0x55 proves that facing was not
    // written.
    m.set8("player_facing", 0x55);
    ASSERT_TRUE(m.call("func_1704"));
    EXPECT_EQ(m.get8("player_x_speed"), c.speed_after) << c.what;
    EXPECT_EQ(m.get8("player_facing"), c.facing_after) << c.what;
}

// Bits of pad_held, to be combined: R | B is 0x12, a run to the right.
constexpr uint8_t R = 0x10, L = 0x20, B = 0x02;

// A step that passes a limit is cut to it: 0xB8 + 8 = 0xC0 becomes 0xBF when walking, 0xF0 + 8 =
// 0xF8 becomes 0xF3 when running, and 0x0C - 8 = 0x04 becomes 0x08 to the left. In the air 0xB8
// stays as it is instead of going to 0xBF, while 0xD0 still climbs to 0xD8. The special screen
// ignores the pad: left is held, yet the player faces right. The last three rows leave speed and
// facing alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedControl,
    ::testing::Values(
        SpeedCase{"right walking on the ground stops at 0xBF", R, 0xB8, 0xFF, 0, 0, 0, 0, 0, 0, 0xBF, 0x01},
        SpeedCase{"right on the 0x4C group counts as ground", R, 0xB8, 0x00, 0xFF, 0, 0, 0, 0, 0, 0xBF, 0x01},
        SpeedCase{"right running with B climbs", R | B, 0xB8, 0xFF, 0, 0, 0, 0, 0, 0, 0xC0, 0x01},
        SpeedCase{"right running stops at 0xF3", R | B, 0xF0, 0xFF, 0, 0, 0, 0, 0, 0, 0xF3, 0x01},
        SpeedCase{"right with B but player flags walks", R | B, 0xB8, 0xFF, 0, 0x01, 0, 0, 0, 0, 0xBF, 0x01},
        SpeedCase{"right in the air from walking speed", R, 0xB8, 0x00, 0, 0, 0, 0, 0, 0, 0xB8, 0x01},
        SpeedCase{"right in the air keeps a running speed", R, 0xD0, 0x00, 0, 0, 0, 0, 0, 0, 0xD8, 0x01},
        SpeedCase{"right in the air stops at 0xF3", R, 0xF0, 0x00, 0, 0, 0, 0, 0, 0, 0xF3, 0x01},
        SpeedCase{"left walking on the ground stops at 0x48", L, 0x48, 0xFF, 0, 0, 0, 0, 0, 0, 0x48, 0xFF},
        SpeedCase{"left walking on the ground", L, 0x80, 0xFF, 0, 0, 0, 0, 0, 0, 0x78, 0xFF},
        SpeedCase{"left running with B", L | B, 0x10, 0xFF, 0, 0, 0, 0, 0, 0, 0x08, 0xFF},
        SpeedCase{"left running stops at 0x08", L | B, 0x0C, 0xFF, 0, 0, 0, 0, 0, 0, 0x08, 0xFF},
        SpeedCase{"left in the air from walking speed", L, 0x48, 0x00, 0, 0, 0, 0, 0, 0, 0x48, 0xFF},
        SpeedCase{"left in the air keeps a running speed", L, 0x30, 0x00, 0, 0, 0, 0, 0, 0, 0x28, 0xFF},
        SpeedCase{"left in the air stops at 0x08", L, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 0x08, 0xFF},
        SpeedCase{"both held: right only", R | L, 0x80, 0xFF, 0, 0, 0, 0, 0, 0, 0x88, 0x01},
        SpeedCase{"neither held", 0x00, 0x9A, 0xFF, 0, 0, 0, 0, 0, 0, 0x9A, 0x55},
        SpeedCase{"special screen on the ground", L, 0x20, 0xFF, 0, 0, 1, 0, 0, 0, 0xB8, 0x01},
        SpeedCase{"special screen in the air", L, 0x20, 0x00, 0, 0, 1, 0, 0, 0, 0x80, 0x01},
        SpeedCase{"hold timer", R, 0x80, 0xFF, 0, 0, 0, 1, 0, 0, 0x80, 0x55},
        SpeedCase{"special pose", R, 0x80, 0xFF, 0, 0, 0, 0, 1, 0, 0x80, 0x55},
        SpeedCase{"pushed out", R, 0x80, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0x80, 0x55}));

// Air action of power 2 --------------------------------------------------------------------------

struct AirCase {
    // Both armed and repeat have a value before and after, because a refused action must leave
    // them as they were and a held button may change repeat without firing.
    const char* what;
    uint8_t pressed, held, power, flags, jump, on_ground, armed, repeat;
    uint8_t special, hold;
    bool fires;
    uint8_t armed_after, repeat_after;
};

class AirAction : public ::testing::TestWithParam<AirCase> {};

// A start shows in three places at once: timer 0x08, jump step 0x18 and sound request 0x06. Timer
// and request are zeroed beforehand so that these values can only come from the call.
TEST_P(AirAction, starts_on_a_new_press_and_repeats_every_12th_frame_while_held) {
    const AirCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("pad_pressed", c.pressed);
    m.set8("pad_held", c.held);
    m.set8("player_power", c.power);
    m.set8("player_flags", c.flags);
    m.set8("player_jump_step", c.jump);
    m.set8("player_on_ground", c.on_ground);
    m.set8("power_action_armed", c.armed);
    m.set8("power_action_repeat", c.repeat);
    m.set8("special_screen_request", c.special);
    m.set8("player_hold_timer", c.hold);
    m.set8("power_action_timer", 0x00);
    m.set8("sfx_request_wave", 0x00);
    ASSERT_TRUE(m.call("func_1093"));
    EXPECT_EQ(m.get8("power_action_timer"), c.fires ? 0x08 : 0x00) << c.what;
    EXPECT_EQ(m.get8("player_jump_step"), c.fires ? 0x18 : c.jump) << c.what;
    EXPECT_EQ(m.get8("sfx_request_wave"), c.fires ? 0x06 : 0x00) << c.what;
    EXPECT_EQ(m.get8("power_action_armed"), c.armed_after) << c.what;
    EXPECT_EQ(m.get8("power_action_repeat"), c.repeat_after) << c.what;
}

// A new press fires on the ground or in the air and leaves repeat as it was. Holding counts only
// when armed and in the air: 5 becomes 6, and 11 fires and returns to 0. The pair 0x47 and 0x48
// pins the jump step limit. In the refused presses armed stays 0x00, so holding on afterwards
// would not count either.
INSTANTIATE_TEST_SUITE_P(
    Cases, AirAction,
    ::testing::Values(
        AirCase{"new press", 0x01, 0x01, 2, 0, 0x20, 0, 0x00, 5, 0, 0, true, 0xFF, 5},
        AirCase{"new press when armed", 0x01, 0x01, 2, 0, 0x20, 0xFF, 0xFF, 7, 0, 0, true, 0xFF, 7},
        AirCase{"held in the air counts", 0x00, 0x01, 2, 0, 0x20, 0, 0xFF, 5, 0, 0, false, 0xFF, 6},
        AirCase{"held in the air fires on the 12th", 0x00, 0x01, 2, 0, 0x20, 0, 0xFF, 11, 0, 0, true, 0xFF, 0},
        AirCase{"held on the ground", 0x00, 0x01, 2, 0, 0x20, 0xFF, 0xFF, 11, 0, 0, false, 0xFF, 11},
        AirCase{"held, not armed", 0x00, 0x01, 2, 0, 0x20, 0, 0x00, 11, 0, 0, false, 0x00, 11},
        AirCase{"not held", 0x00, 0x00, 2, 0, 0x20, 0, 0xFF, 11, 0, 0, false, 0xFF, 11},
        AirCase{"power 3", 0x01, 0x01, 3, 0, 0x20, 0, 0x00, 0, 0, 0, false, 0x00, 0},
        AirCase{"player flags", 0x01, 0x01, 2, 0x04, 0x20, 0, 0x00, 0, 0, 0, false, 0x00, 0},
        AirCase{"jump step 0x48", 0x01, 0x01, 2, 0, 0x48, 0, 0x00, 0, 0, 0, false, 0x00, 0},
        AirCase{"jump step 0x47", 0x01, 0x01, 2, 0, 0x47, 0, 0x00, 0, 0, 0, true, 0xFF, 0},
        AirCase{"special screen", 0x01, 0x01, 2, 0, 0x20, 0, 0x00, 0, 1, 0, false, 0x00, 0},
        AirCase{"hold timer", 0x01, 0x01, 2, 0, 0x20, 0, 0x00, 0, 0, 1, false, 0x00, 0}));

// Horizontal move --------------------------------------------------------------------------------

// The step tables with one entry each that the cases use: index 0x93 gives +2 in the normal
// table and +1 in the slow one; index 0x73 gives -3 (0xFD) in both.
KitCart move_cart() {
    KitCart cart = movement_cart();
    cart.data = {{0x00, 0x1A02 + 0x93, {0x02}}, {0x00, 0x1B02 + 0x93, {0x01}},
                 {0x00, 0x1A02 + 0x73, {0xFD}}, {0x00, 0x1B02 + 0x73, {0xFD}}};
    return cart;
}

struct MoveCase {
    const char* what;
    uint8_t speed, special, group, flags, on_ground, facing;
    uint8_t wall;  // block at the side point tested, 0x60 = free
    uint16_t x_after;
    uint8_t step_after, speed_after, auto_move_after;
};

class HorizontalMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(HorizontalMove, moves_by_the_table_step_and_undoes_a_blocked_move) {
    const MoveCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(move_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    free_level(m);
    // The low three bits complete the table index: speed 0x90 reads entry 0x93 and speed 0x70
    // reads entry 0x73. Another counter value would read entries that this cart does not set.
    m.set8("frame_counter", 0x0B);  // AND 7 = 3
    m.set8("player_x_speed", c.speed);
    m.set8("special_screen_request", c.special);
    m.set8("block_4c_contact", c.group);
    m.set8("player_flags", c.flags);
    m.set8("player_on_ground", c.on_ground);
    m.set8("player_facing", c.facing);
    m.set8("player_power", 0x00);
    // This earlier step is added to the table value: 1 + 2 = 0x03, 1 + 1 = 0x02, and 1 - 3 = -2,
    // stored as 0xFE. It must also turn up in player_x_step_prev.
    m.set8("player_x_step", 0x01);
    m.set8("player_auto_move", 0x00);
    set_player_position(m, 0x00FF, 0x0200);
    // The point the side test meets: the right one (x + 0x14) for a step to the right, the left
    // one (x + 0x0B) for a step to the left, at the height of the lower test points.
    bool right = c.speed >= 0x80;
    // Repeats the choice of table to find where the player stands when the side is tested. In the
    // normal case that is 0x00FF + 1 + 2 = 0x0102, with the right point at 0x0116; to the left it
    // is 0x00FD, with the point at 0x0108.
    uint16_t moved = right ? 0x00FF + 1 + (c.flags & 2 && c.on_ground ? 1 : (c.group && !c.special ? 1 : 2)) : 0x00FF - 2;
    set_block_at(m, (uint16_t)(moved + (right ? 0x14 : 0x0B)), 0x0220, c.wall);
    ASSERT_TRUE(m.call("func_181f"));
    EXPECT_EQ(m.get16("player_x"), c.x_after) << c.what;
    EXPECT_EQ(m.get8("player_x_step"), c.step_after) << c.what;
    EXPECT_EQ(m.get8("player_x_step_prev"), 0x01) << c.what;
    EXPECT_EQ(m.get8("player_x_speed"), c.speed_after) << c.what;
    EXPECT_EQ(m.get8("player_auto_move"), c.auto_move_after) << c.what;
    // The position before the move, in blocked and free cases alike.
    EXPECT_EQ(m.get16("player_saved_x"), 0x00FF) << c.what;
}

// A blocked move puts x back to 0x00FF, the step back to 0x01 and the speed to the neutral 0x80.
// Blocks 0x0D and 0x0C also set player_auto_move to 0x03, block 0x10 does not. Two blocked rows
// have facing opposite to the step, so choosing the side by facing instead of the step's sign
// would test the wrong point.
INSTANTIATE_TEST_SUITE_P(
    Cases, HorizontalMove,
    ::testing::Values(
        MoveCase{"normal table, free", 0x90, 0, 0, 0, 0xFF, 0x01, 0x60, 0x0102, 0x03, 0x90, 0},
        MoveCase{"slow table on the 0x4C group", 0x90, 0, 0xFF, 0, 0xFF, 0x01, 0x60, 0x0101, 0x02, 0x90, 0},
        MoveCase{"slow table in the zone on the ground", 0x90, 0, 0, 0x02, 0xFF, 0x01, 0x60, 0x0101, 0x02, 0x90, 0},
        MoveCase{"normal table in the zone in the air", 0x90, 0, 0, 0x02, 0x00, 0x01, 0x60, 0x0102, 0x03, 0x90, 0},
        MoveCase{"special screen takes the normal table", 0x90, 1, 0xFF, 0, 0xFF, 0x01, 0x60, 0x0102, 0x03, 0x90, 0},
        MoveCase{"left step", 0x70, 0, 0, 0, 0xFF, 0x01, 0x60, 0x00FD, 0xFE, 0x70, 0},
        MoveCase{"blocked right by a stopping block", 0x90, 0, 0, 0, 0xFF, 0x01, 0x0D, 0x00FF, 0x01, 0x80, 0x03},
        MoveCase{"blocked right by another block", 0x90, 0, 0, 0, 0xFF, 0xFF, 0x10, 0x00FF, 0x01, 0x80, 0x00},
        MoveCase{"blocked left, tested by the step's sign", 0x70, 0, 0, 0, 0xFF, 0x01, 0x0C, 0x00FF, 0x01, 0x80, 0x03}));

// Shot start of power 3 ----------------------------------------------------------------------------

struct ShotCase {
    // The two busy bytes are the first bytes of the entries at 0xA880 and 0xA890, nonzero when in
    // use. direction is compared only if entry is not 0.
    const char* what;
    uint8_t pressed, power, pose, special, spin, frame_counter;
    uint8_t first_busy, second_busy;
    uint16_t entry;  // 0: none started
    uint8_t direction;
};

class ShotStart : public ::testing::TestWithParam<ShotCase> {};

TEST_P(ShotStart, takes_the_first_free_entry_of_the_shot_list) {
    const ShotCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x01);
    // Fills both 16-byte entries with a marker before the busy bytes are set, so bytes the start
    // does not write can be recognised.
    m.fill(0xA880, 0x20, 0xEE);
    m.poke(0xA880, {c.first_busy});
    m.poke(0xA890, {c.second_busy});
    m.set8("pad_pressed", c.pressed);
    m.set8("player_power", c.power);
    m.set8("player_special_pose", c.pose);
    m.set8("special_screen_request", c.special);
    m.set8("player_spin", c.spin);
    m.set8("frame_counter", c.frame_counter);
    m.set8("player_facing", 0xFF);
    set_player_position(m, 0x01F8, 0x00F0);
    m.set8("power_action_timer_b", 0x00);
    m.set8("sfx_request_pulse", 0x00);
    ASSERT_TRUE(m.call("func_32c4"));
    if (c.entry) {
        // After the in-use byte come two words, low byte first: 0x010C, which is y 0x00F0 + 0x1C,
        // and 0x0208, which is x 0x01F8 + 0x10. Both sums carry into the high byte. The closing
        // 0xEE shows that the eighth byte is not written.
        std::vector<uint8_t> expected = {0x01, 0x0C, 0x01, 0x08, 0x02, c.direction, 0x00, 0xEE};
        for (size_t k = 0; k < expected.size(); k++)
            EXPECT_EQ(m.peek((uint16_t)(c.entry + k)), expected[k]) << c.what << " byte " << k;
    }
    // The entry not chosen is checked at its second byte, since the test itself set the first one.
    uint16_t other = c.entry == 0xA890 ? 0xA880 : 0xA890;
    if (c.entry) {
        EXPECT_EQ(m.peek((uint16_t)(other + 1)), 0xEE) << c.what;
    }
    EXPECT_EQ(m.get8("power_action_timer_b"), c.entry ? 0x08 : 0x00) << c.what;
    EXPECT_EQ(m.get8("sfx_request_pulse"), c.entry ? 0x0B : 0x00) << c.what;
}

// With both entries in use the press is dropped without timer or sound. While spinning, bit 1 of
// the frame counter gives the direction: 0x02 has it set and shoots to 0x01 against the facing of
// 0xFF, 0x05 has it clear and gives 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShotStart,
    ::testing::Values(ShotCase{"first free", 0x02, 3, 0, 0, 0, 0x00, 0x00, 0x00, 0xA880, 0xFF},
                      ShotCase{"second free", 0x02, 3, 0, 0, 0, 0x00, 0x01, 0x00, 0xA890, 0xFF},
                      ShotCase{"both in use", 0x02, 3, 0, 0, 0, 0x00, 0x01, 0x01, 0x0000, 0},
                      ShotCase{"spinning, frame bit 1 set", 0x02, 3, 0, 0, 1, 0x02, 0x00, 0x00, 0xA880, 0x01},
                      ShotCase{"spinning, frame bit 1 clear", 0x02, 3, 0, 0, 1, 0x05, 0x00, 0x00, 0xA880, 0xFF},
                      ShotCase{"b not newly pressed", 0x01, 3, 0, 0, 0, 0x00, 0x00, 0x00, 0x0000, 0},
                      ShotCase{"power 2", 0x02, 2, 0, 0, 0, 0x00, 0x00, 0x00, 0x0000, 0},
                      ShotCase{"special pose", 0x02, 3, 1, 0, 0, 0x00, 0x00, 0x00, 0x0000, 0},
                      ShotCase{"special screen", 0x02, 3, 0, 1, 0, 0x00, 0x00, 0x00, 0x0000, 0}));

}  // namespace
