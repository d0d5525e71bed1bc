// The bobbing launcher boss of the alternative object system (handler 02:5EF4) and the darts of
// kind 0x0F it launches from slots 1 and 2 (handler 02:6029): the launch decision at the top of a
// rise, the course of rises and sinks, the stun and the defeat, the dart's drop and flight, and
// the end of the fight. Every run goes through the loop of the fight harness (fight_kit.h),
// translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record bytes of a slot.
const int kKind = 0x05, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kAttr0 = 0x0C, kFlip = 0x0D;
const int kAttr2 = 0x0E, kState = 0x0F, kTimer = 0x10, kHide = 0x12, kCarry = 0x17, kPixels = 0x18;
const int kLength = 0x19, kCountdown = 0x1C;

// The kinds of this test's kind table; kind 7 (and every other) runs the harness's idle handler.
const uint8_t kLauncher = 1, kDart = 0x0F, kIdle = 7;

// The drop's steps: the window 02:7214 of the step table 02:71FF (entries 0-0x0F).
uint8_t drop_step(int j) { return (uint8_t)(1 + j % 3); }

// The divider's registers stay watched, as the divider control set them, for the frame's draws
// (handler_writes reads the bus log of the others).
const std::pair<uint16_t, uint16_t> kDivider{0xFF04, 0xFF05};

// Services of other handlers while the game does not list them, written from their known steps
// (the end of the hit reaction 02:5725 is the harness's): the end-of-fight replacement 02:58F8
// and the stun 02:5CAC (its body at 02:7600, past the set's records).
const char* const kStunListing = R"(
.section 02:7600
func_02_7600:
        call func_02_740e
        ldh a,(object_countdown)
        and a
        jr z,.over
        dec a
        ldh (object_countdown),a
        ret nz
.over:
        ld a,(engine_flags_af26)
        and a
        jp nz,func_02_5435
        xor a
        ldh (object_attr+2),a
        ld a,(spawn_template+1)
        ldh (object_sprite),a
        ld a,(alt_saved_state)
        ldh (object_state),a
        ld a,(alt_saved_hide)
        ldh (object_hide),a
        ret
)";

KitProgram& launcher_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kLauncher, "func_02_5ef4"}, {kDart, "func_02_6029"}};
        f.set.hit_points = 0x40;
        f.set.sprite_preset = 0x2A;
        f.set.first.kind = kLauncher;
        f.set.first.y = 0x70, f.set.first.x = 0x9A, f.set.first.sprite = 0x2E;
        f.set.first.attr[0] = 0x11;
        FightObject dart;
        dart.kind = kDart;
        dart.y = 0x20, dart.x = 0x30, dart.sprite = 0x0E;
        f.set.more = {dart, dart};
        Bytes drop;
        for (int j = 0; j <= 0x0F; j++) drop.push_back(drop_step(j));
        f.data = {{0x02, 0x7214, drop}};
        add_hit_reaction_end(f);
        if (!game_lists("func_02_58f8"))
            f.stand_ins.push_back({"func_02_58f8",
                                   "ld a,0x04\nldh (object_kind),a\nld a,0x09\nldh (object_sprite),a\nxor a\n"
                                   "ldh (object_state),a\nldh (object_timer),a\nldh (object_hide),a\nret",
                                   false});
        if (!game_lists("func_02_5cac")) {
            f.stand_ins.push_back({"func_02_5cac", "jp func_02_7600", false});
            f.listings.push_back(kStunListing);
        }
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// A fight of level 0x01 (set index 6: a beaten main object leaves frame_timer alone): the launcher
// in slot 0, darts idle in slots 1 and 2, object_frame_counter 0 before the first frame.
struct Bench : FightFixture {
    explicit Bench(uint16_t phase = 0x0000) : FightFixture(launcher_program(), 0x01, 0, phase) {
        m.set8("player_screen_y", 0x80);
        m.set8("player_screen_x", 0xF0);
    }
    // The launcher at the last pixel of a rise in `state` (4 or 6), the next count even.
    void rise_top(uint8_t state) {
        set(0, kState, state);
        set(0, kHide, 0x45);
        set(0, kPixels, 0x01);
        set(0, kLength, 0x20);
        set(0, kCountdown, 0x00);
        m.set8("object_frame_counter", 0x01);
    }
};

// ---------------------------------------------------------------------------------------------
// The launch at the top of a rise.

TEST(GameLauncher, the_top_of_a_rise_launches_from_the_slot_the_toggle_names_unless_the_divider_reads_0_or_it_is_busy) {
    for (uint8_t toggle : {0, 1})
        for (uint8_t state1 : {0, 2})
            for (uint8_t state2 : {0, 3}) {
                unsigned seen = 0;
                for (int k = 0; seen != 0x0F && k < 16; k++) {
                    Bench b((uint16_t)(k * 0x100));
                    b.m.set8("alt_last_slot", 0);  // the launcher alone runs: slots 1 and 2 only hold bytes
                    b.rise_top(4);
                    b.m.set8("alt_launch_toggle", toggle);
                    Bytes before[3];
                    for (int n = 1; n <= 2; n++) before[n] = b.mark_slot(n, n == 1 ? state1 : state2);
                    b.m.log_bus({{0xAD29, 0xAD2B}, {0xAD49, 0xAD4B}, {0xAFCB, 0xAFCB}, {0xFFD0, 0xFFEF}, kDivider});
                    ASSERT_TRUE(b.fight.frame());
                    const FightFrame& f = b.fight.log.back();
                    ASSERT_EQ(f.divider_reads.size(), 1u);
                    const int r = f.divider_reads[0].value & 3;
                    seen |= 1u << r;
                    const int chosen = toggle ? 2 : 1;
                    const bool launch = r != 0 && (chosen == 1 ? state1 : state2) == 0;
                    // The count's last pixel, the launch (the slot's position and sprite, then the
                    // toggle), the boss's sprite and hang, then the new count and the sink state.
                    std::vector<FightWrite> order = {{0xFFE8, 0x00}};
                    if (launch) {
                        const uint16_t slot = (uint16_t)(0xAD00 + 0x20 * chosen);
                        order.insert(order.end(), {{(uint16_t)(slot + 0x09), 0x6F},
                                                   {(uint16_t)(slot + 0x0A), 0x9A},
                                                   {(uint16_t)(slot + 0x0B), 0x31},
                                                   {0xAFCB, (uint8_t)(toggle ^ 1)},
                                                   {0xFFDB, 0x2F},
                                                   {0xFFEC, 0x30}});
                    } else {
                        order.push_back({0xFFDB, 0x2C});
                    }
                    order.insert(order.end(), {{0xFFE8, 0x20}, {0xFFDF, 0x05}});
                    EXPECT_EQ(handler_writes(b.m, {0xAD29, 0xAD2A, 0xAD2B, 0xAD49, 0xAD4A, 0xAD4B, 0xAFCB, 0xFFDB,
                                                   0xFFEC, 0xFFE8, 0xFFDF}),
                              order);
                    b.m.log_bus({kDivider});
                    SCOPED_TRACE(testing::Message() << "toggle " << (int)toggle << " states " << (int)state1 << "/"
                                                    << (int)state2 << " divider " << (int)f.divider_reads[0].value);
                    for (int n = 1; n <= 2; n++) {
                        Bytes expected = before[n];
                        if (launch && n == chosen) {
                            expected[kScreenY] = 0x6F;  // the position after this frame's rise step
                            expected[kScreenX] = 0x9A;
                            expected[kSprite] = 0x31;
                        }
                        EXPECT_EQ(b.fight.slot(n), expected) << "slot " << n;
                    }
                    EXPECT_EQ(b.m.get8("alt_launch_toggle"), launch ? toggle ^ 1 : toggle);
                    EXPECT_EQ(b.at(0, kSprite), launch ? 0x2F : 0x2C);
                    EXPECT_EQ(b.at(0, kCountdown), launch ? 0x30 : 0x00);
                    EXPECT_EQ(b.at(0, kState), 5);
                    EXPECT_EQ(b.at(0, kPixels), 0x20);
                    EXPECT_EQ(b.at(0, kScreenY), 0x6F);
                    EXPECT_EQ(f.wave, 0) << "no sound at the end of a rise";
                }
                EXPECT_EQ(seen, 0x0Fu) << "every divider value AND 3 occurred";
            }
}

TEST(GameLauncher, a_busy_slot_is_tried_again_at_the_next_rise) {
    bool shown = false;
    for (int k = 0; !shown && k < 32; k++) {
        Bench b((uint16_t)(k * 0x100));
        b.m.set8("alt_last_slot", 0);
        b.rise_top(6);
        b.set(1, kState, 0x01);  // slot 1's dart in flight
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.fight.log.back().divider_reads.size(), 1u);
        if ((b.fight.log.back().divider_reads[0].value & 3) == 0) continue;
        EXPECT_EQ(b.at(1, kSprite), 0x0E);
        EXPECT_EQ(b.at(0, kSprite), 0x2C);
        EXPECT_EQ(b.m.get8("alt_launch_toggle"), 0);
        EXPECT_EQ(b.at(0, kState), 7);
        // The dart is idle again by the next rise's top: the launch goes to slot 1 once more.
        b.set(1, kState, 0x00);
        b.rise_top(6);
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.fight.log.back().divider_reads.size(), 1u);
        if ((b.fight.log.back().divider_reads[0].value & 3) == 0) continue;
        EXPECT_EQ(b.at(1, kSprite), 0x31);
        EXPECT_EQ(b.at(2, kSprite), 0x0E);
        EXPECT_EQ(b.m.get8("alt_launch_toggle"), 1);
        shown = true;
    }
    EXPECT_TRUE(shown) << "no phase gave two launching draws";
}

// ---------------------------------------------------------------------------------------------
// The course.

struct Snap {
    uint8_t y, x, sprite, attr0, flip, state, hide, pixels, length, countdown, toggle;
};
Snap snap(const Bench& b) {
    return {b.at(0, kScreenY), b.at(0, kScreenX), b.at(0, kSprite), b.at(0, kAttr0), b.at(0, kFlip),
            b.at(0, kState), b.at(0, kHide), b.at(0, kPixels), b.at(0, kLength), b.at(0, kCountdown),
            b.m.get8("alt_launch_toggle")};
}

// Checks the rises and sinks from frame `from` on (s[f] after frame f, the count f): per phase its
// length, its steps and what its end leaves. Counts the reversals and the hangs seen.
struct Course {
    int reversals = 0, hangs = 0;
};
Course check_phases(const std::vector<Snap>& s, const std::vector<FightFrame>& log, int from) {
    Course seen;
    int& reversals = seen.reversals;
    int f = from;
    const int last = (int)s.size() - 1;
    while (f <= last) {
        const uint8_t state = s[f - 1].state;
        const int start = f;
        if (state == 4 || state == 6) {
            // A rise: a pixel on each even count until 0x20 are done, then the launch decision.
            for (; f <= last && s[f].state == state; f++) {
                EXPECT_EQ(s[f].y, (uint8_t)(s[f - 1].y - ((f & 1) ? 0 : 1))) << "frame " << f;
                EXPECT_EQ(log[f - 1].wave, 0) << "frame " << f;
            }
            if (f > last) break;
            EXPECT_EQ(s[f].state, state ^ 1) << "frame " << f;
            EXPECT_EQ(s[f].y, (uint8_t)(s[f - 1].y - 1)) << "frame " << f;
            EXPECT_EQ(f - start + 1, 64) << "the rise ending in frame " << f;
            EXPECT_EQ(s[f].pixels, 0x20);
            EXPECT_EQ(log[f - 1].wave, 0) << "no sound at the end of a rise, frame " << f;
            EXPECT_EQ(log[f - 1].divider_reads.size(), 1u);
            // Slots 1 and 2 stay idle here, so every draw but 0 launches.
            const bool launch = !log[f - 1].divider_reads.empty() && (log[f - 1].divider_reads[0].value & 3) != 0;
            EXPECT_EQ(s[f].sprite, launch ? 0x2F : 0x2C) << "frame " << f;
            EXPECT_EQ(s[f].countdown, launch ? 0x30 : 0x00) << "frame " << f;
            EXPECT_EQ(s[f].toggle, launch ? s[f - 1].toggle ^ 1 : s[f - 1].toggle) << "frame " << f;
            f++;
        } else if (state == 5 || state == 7) {
            // A sink: the hang after a launch, then on each fourth count a pixel sideways and 2 down,
            // or a reversal at the edge without the sink step; 16 sink steps.
            // The hang's last frame (the countdown reaching 0) goes on with the sink.
            const int hang = s[f - 1].countdown;
            if (hang) seen.hangs++;
            for (int j = 1; j < hang; j++, f++) {
                if (f > last) return seen;
                EXPECT_EQ(s[f].y, s[f - 1].y) << "frame " << f;
                EXPECT_EQ(s[f].x, s[f - 1].x) << "frame " << f;
                EXPECT_EQ(s[f].countdown, hang - j) << "frame " << f;
                EXPECT_EQ(s[f].sprite, 0x2F) << "frame " << f;
            }
            int steps = 0;
            uint8_t sinking = state;
            for (; f <= last && steps < 16; f++) {
                const Snap& p = s[f - 1];
                const Snap& c = s[f];
                if (p.countdown == 1) {
                    EXPECT_EQ(c.countdown, 0) << "frame " << f;
                    EXPECT_EQ(c.sprite & 0xFE, 0x2C) << "frame " << f;
                }
                if (f % 4 != 0) {
                    EXPECT_EQ(c.y, p.y) << "frame " << f;
                    EXPECT_EQ(c.x, p.x) << "frame " << f;
                    EXPECT_EQ(c.state, p.state) << "frame " << f;
                    continue;
                }
                const bool edge = sinking == 5 ? p.x >= 0xA0 : p.x < 0x10;
                if (edge) {
                    reversals++;
                    EXPECT_EQ(c.state, sinking ^ 2) << "frame " << f;
                    EXPECT_EQ(c.flip, p.flip ^ 0x20) << "frame " << f;
                    EXPECT_EQ(c.y, p.y) << "no sink step in the reversal's frame " << f;
                    EXPECT_EQ(c.x, p.x) << "frame " << f;
                    sinking ^= 2;
                    continue;
                }
                steps++;
                EXPECT_EQ(c.x, (uint8_t)(sinking == 5 ? p.x + 1 : p.x - 1)) << "frame " << f;
                EXPECT_EQ(c.y, (uint8_t)(p.y + 2)) << "frame " << f;
                if (steps < 16) {
                    EXPECT_EQ(c.state, sinking) << "frame " << f;
                    EXPECT_EQ(log[f - 1].wave, 0) << "frame " << f;
                }
            }
            if (steps < 16) break;
            EXPECT_EQ(s[f - 1].state, sinking ^ 1) << "frame " << f - 1;
            EXPECT_EQ(s[f - 1].sprite, 0x2E) << "frame " << f - 1;
            EXPECT_EQ(s[f - 1].pixels, 0x20) << "frame " << f - 1;
            EXPECT_EQ(log[f - 2].wave, 0x07) << "wave effect 7 at the end of the sink, frame " << f - 1;
        } else {
            ADD_FAILURE() << "state " << (int)state << " in frame " << f;
            break;
        }
    }
    return seen;
}

TEST(GameLauncher, waits_for_frame_timer_rises_0x20_pixels_then_alternates_rises_and_sinks_turning_at_0xa0) {
    Bench b(0x0300);
    b.m.set8("alt_last_slot", 0);  // the launcher alone runs; slots 1 and 2 stay idle
    b.m.set16("frame_timer", 0x0003);
    std::vector<Snap> s{snap(b)};
    for (int f = 1; f <= 280; f++) {
        ASSERT_TRUE(b.fight.frame());
        s.push_back(snap(b));
    }
    // frame_timer reads 3, 2, 1, then 0 in frame 4: the opening rise is set up.
    for (int f = 1; f <= 3; f++) EXPECT_EQ(s[f].state, 0) << "frame " << f;
    EXPECT_EQ(s[4].state, 3);
    EXPECT_EQ(s[4].hide, 0x45);
    EXPECT_EQ(s[4].pixels, 0x20);
    EXPECT_EQ(s[4].length, 0x20);
    EXPECT_EQ(s[4].y, 0x70);
    // 16 frames of 2 pixels; FFDC 0, state 4, sprite 0x2E and wave effect 7 at their end.
    for (int f = 5; f <= 20; f++) {
        EXPECT_EQ(s[f].y, 0x70 - 2 * (f - 4)) << "frame " << f;
        EXPECT_EQ(s[f].state, f < 20 ? 3 : 4) << "frame " << f;
        EXPECT_EQ(b.fight.log[f - 1].wave, f < 20 ? 0 : 0x07) << "frame " << f;
    }
    EXPECT_EQ(s[19].attr0, 0x11);
    EXPECT_EQ(s[20].attr0, 0x00);
    EXPECT_EQ(s[20].sprite, 0x2E);
    EXPECT_EQ(s[20].pixels, 0x20);
    const Course seen = check_phases(s, b.fight.log, 21);
    EXPECT_EQ(seen.reversals, 1) << "one reversal at 0xA0 from 0x9A";
    EXPECT_GE(seen.hangs, 1) << "a launch and its hang";
    EXPECT_EQ(s.back().flip, 0x20);
}

TEST(GameLauncher, a_sink_drifting_left_turns_below_0x10_and_still_takes_16_steps) {
    Bench b;
    b.m.set8("alt_last_slot", 0);
    b.set(0, kState, 7);
    b.set(0, kScreenX, 0x12);
    b.set(0, kFlip, 0x20);
    b.set(0, kHide, 0x45);
    b.set(0, kPixels, 0x20);
    b.set(0, kLength, 0x20);
    std::vector<Snap> s{snap(b)};
    for (int f = 1; f <= 72; f++) {
        ASSERT_TRUE(b.fight.frame());
        s.push_back(snap(b));
    }
    EXPECT_EQ(check_phases(s, b.fight.log, 1).reversals, 1);
    EXPECT_EQ(s[68].state, 4) << "the sink ended in frame 68 (17 fourth counts: 16 steps and the turn)";
    EXPECT_EQ(s[68].flip, 0x00);
    EXPECT_EQ(s[68].x, 0x0F + 13);
}

// ---------------------------------------------------------------------------------------------
// Hits.

TEST(GameLauncher, a_hit_stuns_for_0x68_frames_when_heavy_else_for_the_countdown_left_then_resumes) {
    struct Case {
        uint8_t bits, state, sprite, countdown;
        int stun;            // frames in state 1 after the hit's frame
        uint8_t stun_sprite;
    } cases[] = {
        {0x01, 5, 0x2C, 0x00, 0x68, 0x30},  // heavy: sprite 0x30 for 0x68 frames
        {0x02, 5, 0x2F, 0x30, 0x30, 0x2F},  // light in the hang after a launch
        {0x02, 4, 0x2E, 0x00, 1, 0x2E},     // light with nothing left: one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "contact " << (int)c.bits << " in state " << (int)c.state);
        Bench b;
        b.m.set8("alt_last_slot", 0);
        b.set(0, kState, c.state);
        b.set(0, kSprite, c.sprite);
        b.set(0, kCountdown, c.countdown);
        b.set(0, kHide, 0x45);
        b.set(0, kPixels, 0x10);
        b.set(0, kLength, 0x20);
        const Bytes before = b.fight.slot(0);
        b.fight.contact(0, c.bits);
        b.m.log_bus({{0xAF37, 0xAF37}, {0xAFC4, 0xAFCC}, {0xFFD0, 0xFFEF}, kDivider});
        ASSERT_TRUE(b.fight.frame());
        // The saves first, then a heavy hit's sprite and countdown, then the hide byte and state.
        std::vector<FightWrite> order = {{0xAF37, c.sprite}, {0xAFC4, c.state}, {0xAFCC, 0x45}};
        if (c.bits == 0x01) order.insert(order.end(), {{0xFFDB, 0x30}, {0xFFEC, 0x68}});
        order.insert(order.end(), {{0xFFE2, 0x00}, {0xFFDF, 0x01}});
        EXPECT_EQ(handler_writes(b.m, {0xAF37, 0xAFC4, 0xAFCC, 0xFFDB, 0xFFEC, 0xFFE2, 0xFFDF}), order);
        b.m.log_bus({kDivider});
        EXPECT_EQ(b.at(0, kState), 1);
        EXPECT_EQ(b.at(0, kHide), 0x00);
        EXPECT_EQ(b.at(0, kSprite), c.stun_sprite);
        EXPECT_EQ(b.at(0, kCountdown), c.bits == 0x01 ? 0x68 : c.countdown);
        EXPECT_EQ(b.at(0, kScreenY), before[kScreenY]);
        EXPECT_EQ(b.m.peek(0xAF37), c.sprite) << "the sprite byte of spawn_template";
        EXPECT_EQ(b.m.get8("alt_saved_state"), c.state);
        EXPECT_EQ(b.m.get8("alt_saved_hide"), 0x45);
        ASSERT_TRUE(b.fight.frames(c.stun - 1));
        EXPECT_EQ(b.at(0, kState), 1);
        EXPECT_EQ(b.at(0, kScreenY), before[kScreenY]) << "no move while stunned";
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), c.state);
        EXPECT_EQ(b.at(0, kSprite), c.sprite);
        EXPECT_EQ(b.at(0, kHide), 0x45);
        EXPECT_EQ(b.at(0, kAttr2), 0x00);
        EXPECT_EQ(b.at(0, kCountdown), 0x00);
    }
}

TEST(GameLauncher, once_the_points_are_out_the_stun_ends_in_the_defeat_and_kind_3_without_a_blink) {
    Bench b;
    b.m.set8("alt_last_slot", 0);
    b.m.set8("alt_hit_points", 0x02);
    b.set(0, kState, 5);
    b.set(0, kHide, 0x45);
    b.set(0, kPixels, 0x10);
    b.set(0, kLength, 0x20);
    b.fight.contact(0, 0x01);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.m.get8("engine_flags_af26"), 0x01);
    EXPECT_EQ(b.at(0, kSprite), 0x30);
    ASSERT_TRUE(b.fight.frames(0x67));
    EXPECT_EQ(b.at(0, kState), 1);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(0, kState), 2);
    EXPECT_EQ(b.at(0, kCountdown), 0x20);
    EXPECT_EQ(b.at(0, kSprite), 0x2A);
    for (int j = 1; j < 0x20; j++) {
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kSprite), 0x2A) << "no blink, frame " << j;
        EXPECT_EQ(b.at(0, kKind), kLauncher);
    }
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(0, kKind), 3);
    EXPECT_EQ(b.at(0, kState), 0);
    EXPECT_EQ(b.fight.log.back().music, 0xFF);
}

// ---------------------------------------------------------------------------------------------
// The dart.

TEST(GameLauncher, a_woken_dart_drops_15_frames_turns_to_the_player_and_flies_until_screen_x_0xb8) {
    struct Case {
        uint8_t x, player_y, player_x;
        uint8_t flight;   // state after the drop
        int steps;        // fourth counts of the flight until it idles
        uint8_t idle_x;
    } cases[] = {
        {0xB0, 0xC0, 0xF0, 2, 8, 0xB8},  // right, and down to the player
        {0xB0, 0x00, 0xB0, 2, 8, 0xB8},  // the player at the same X: right, and up
        {0x06, 0x00, 0x00, 1, 7, 0xFF},   // left, wrapping past 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from X " << (int)c.x);
        Bench b;
        b.m.set8("alt_last_slot", 1);
        b.m.set16("frame_timer", 0x1000);  // the launcher waits
        b.m.set8("player_screen_y", c.player_y);
        b.m.set8("player_screen_x", c.player_x);
        ASSERT_TRUE(b.fight.frames(3));
        EXPECT_EQ(b.at(1, kState), 0) << "idle with sprite 0x0E";
        EXPECT_EQ(b.at(1, kScreenY), 0x20);
        // The launcher's write: position and sprite.
        b.set(1, kScreenY, 0x40);
        b.set(1, kScreenX, c.x);
        b.set(1, kSprite, 0x31);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(1, kState), 3);
        EXPECT_EQ(b.at(1, kHide), 0x45);
        EXPECT_EQ(b.at(1, kScreenY), 0x40);
        uint8_t y = 0x40;
        for (int j = 0; j < 15; j++) {
            ASSERT_TRUE(b.fight.frame());
            y = (uint8_t)(y + drop_step(j));
            EXPECT_EQ(b.at(1, kScreenY), y) << "drop " << j;
            EXPECT_EQ(b.at(1, kState), j < 14 ? 3 : c.flight) << "drop " << j;
        }
        EXPECT_EQ(b.at(1, kTimer), 0);
        EXPECT_EQ(b.at(1, kSprite), 0x32);
        EXPECT_EQ(b.at(1, kFlip), c.flight == 2 ? 0x20 : 0x00);
        EXPECT_EQ(b.at(1, kLength), 0x20);
        uint8_t x = c.x, sprite = 0x32;
        for (int step = 1; step <= c.steps; step++) {
            while ((b.m.get8("object_frame_counter") + 1) % 4 != 0) {
                ASSERT_TRUE(b.fight.frame());
                EXPECT_EQ(b.at(1, kScreenX), x);
                EXPECT_EQ(b.at(1, kSprite), sprite);
            }
            ASSERT_TRUE(b.fight.frame());
            x = (uint8_t)(c.flight == 2 ? x + 1 : x - 1);
            sprite ^= 1;
            EXPECT_EQ(b.at(1, kScreenX), x) << "step " << step;
            if (step < c.steps) {
                y = (uint8_t)(c.player_y >= y ? y + 1 : y - 1);
                EXPECT_EQ(b.at(1, kScreenY), y) << "step " << step;
                EXPECT_EQ(b.at(1, kSprite), sprite) << "step " << step;
                EXPECT_EQ(b.at(1, kState), c.flight) << "step " << step;
            }
        }
        EXPECT_EQ(b.at(1, kScreenX), c.idle_x);
        EXPECT_EQ(b.at(1, kScreenY), y) << "no vertical step in the frame it idles";
        EXPECT_EQ(b.at(1, kSprite), 0x0E);
        EXPECT_EQ(b.at(1, kState), 0);
        ASSERT_TRUE(b.fight.frames(8));
        EXPECT_EQ(b.at(1, kScreenX), c.idle_x) << "idle where it is";
        EXPECT_EQ(b.at(1, kState), 0);
    }
}

TEST(GameLauncher, a_hit_dart_skips_that_frame_only) {
    Bench b;
    b.m.set16("frame_timer", 0x1000);
    b.set(1, kState, 2);
    b.set(1, kScreenY, 0x40);
    b.set(1, kScreenX, 0x60);
    b.set(1, kSprite, 0x32);
    b.set(1, kHide, 0x45);
    const Bytes box = fight_sprite_box(0x32);
    for (int k = 0; k < 4; k++) b.set(1, 0x13 + k, box[k]);
    b.m.set8("object_frame_counter", 0x03);  // the next count moves it
    b.fight.contact(1, 0x02);
    const Bytes before = b.fight.slot(1);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.fight.slot(1), before) << "state, position and sprite unchanged, the contact consumed";
    EXPECT_EQ(b.m.get8("alt_hit_points"), 0x40);
    ASSERT_TRUE(b.fight.frames(4));
    EXPECT_EQ(b.at(1, kScreenX), 0x61) << "the next fourth count moves it";
}

TEST(GameLauncher, a_dart_in_flight_is_not_relaunched_and_one_that_came_back_is) {
    // Slot 1's dart flies left near the left edge, slot 2's is idle, the launcher is at the top
    // of a rise with slot 1 next. Phases are tried until both tops drew a launch.
    bool shown = false;
    for (int k = 0; !shown && k < 16; k++) {
        Bench b((uint16_t)(k * 0x100));
        b.m.set8("player_screen_y", 0x60);
        b.m.set8("player_screen_x", 0x00);
        b.set(0, kScreenX, 0x60);
        b.rise_top(6);
        b.set(1, kState, 1);
        b.set(1, kScreenX, 0x08);
        b.set(1, kSprite, 0x32);
        b.set(1, kHide, 0x45);
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.fight.log.back().divider_reads.size(), 1u);
        if ((b.fight.log.back().divider_reads[0].value & 3) == 0) continue;
        EXPECT_EQ(b.at(0, kSprite), 0x2C) << "no launch into a dart in flight";
        EXPECT_EQ(b.m.get8("alt_launch_toggle"), 0);
        EXPECT_EQ(b.at(1, kState), 1);
        EXPECT_EQ(b.at(1, kSprite), 0x32);
        EXPECT_EQ(b.at(2, kSprite), 0x0E) << "nor into the other slot";
        ASSERT_TRUE(b.fight.frames_until([&] { return b.at(1, kState) == 0; }, 40));
        EXPECT_EQ(b.at(1, kSprite), 0x0E);
        EXPECT_EQ(b.at(1, kScreenX), 0xFF) << "wrapped past the left edge";
        // The next top of a rise launches it again.
        b.rise_top(6);
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.fight.log.back().divider_reads.size(), 1u);
        if ((b.fight.log.back().divider_reads[0].value & 3) == 0) continue;
        EXPECT_EQ(b.at(0, kSprite), 0x2F);
        EXPECT_EQ(b.m.get8("alt_launch_toggle"), 1);
        // The dart runs after the launcher in the same frame: its drop starts there.
        EXPECT_EQ(b.at(1, kState), 3);
        EXPECT_EQ(b.at(1, kScreenY), b.at(0, kScreenY));
        EXPECT_EQ(b.at(1, kScreenX), b.at(0, kScreenX));
        EXPECT_EQ(b.at(2, kState), 0);
        shown = true;
    }
    EXPECT_TRUE(shown) << "no phase gave two launching draws";
}

// ---------------------------------------------------------------------------------------------
// The end of the fight.

TEST(GameLauncher, when_the_fight_is_over_the_dart_of_slot_2_or_10_becomes_kind_4_and_the_one_of_slot_1_freezes) {
    Bench b;
    b.set(0, kKind, kIdle);
    // Slot 1 in flight, slot 2 idle, slot 10 dropping; slots 3-9 empty.
    b.set(1, kState, 1);
    b.set(1, kScreenX, 0x50);
    b.set(1, kSprite, 0x33);
    const Bytes box = fight_sprite_box(0x33);
    for (int k = 0; k < 4; k++) b.set(1, 0x13 + k, box[k]);
    b.set(2, kScreenY, 0x11);
    b.set(2, kAttr0, 0x05);
    b.set(2, kCountdown, 0x07);
    for (int o = 0; o < 0x20; o++) b.set(10, o, b.at(2, o));
    b.set(10, kState, 3);
    b.set(10, kTimer, 0x04);
    b.set(10, kSprite, 0x31);
    b.set(10, kHide, 0x45);
    b.m.set8("alt_last_slot", 10);
    b.m.set8("engine_flags_af26", 0x02);
    b.fight.contact(1, 0x01);
    const Bytes slot1 = b.fight.slot(1);
    const Bytes slot2 = b.fight.slot(2);
    const Bytes slot10 = b.fight.slot(10);
    ASSERT_TRUE(b.fight.frame());
    for (int n : {2, 10}) {
        SCOPED_TRACE(testing::Message() << "slot " << n);
        Bytes expected = fight_end_record(n == 2 ? slot2 : slot10);
        expected[kScreenY] = 0x70;
        expected[kScreenX] = 0x58;
        EXPECT_EQ(b.fight.slot(n), expected);
    }
    ASSERT_TRUE(b.fight.frames(8));
    EXPECT_EQ(b.fight.slot(1), slot1) << "the dart of slot 1 does nothing; the loop consumed its contact";
    EXPECT_EQ(b.m.get8("alt_hit_points"), 0x40);
}

}  // namespace
