// The boss of kind 0x10 of the alternative object system (handler 02:60B9) with its volleys and
// swoops, and the shots of kinds 0x11 (02:627E) and 0x12 (02:62BE) it wakes in slots 1 and 2: the
// start, the hover with its bob and volleys, the U-shaped swoops and the jumps to the other side,
// the hits, the defeat, and the shots' flights. Every run goes through the loop of the fight
// harness (fight_kit.h), translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record bytes of a slot.
const int kKind = 0x05, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kAttr0 = 0x0C, kFlip = 0x0D;
const int kState = 0x0F, kTimer = 0x10, kHide = 0x12, kPhase = 0x18, kCycle = 0x1A, kCountdown = 0x1C;

const uint8_t kBoss = 0x10, kShot = 0x11, kRunner = 0x12;

// The synthetic tables the handlers read through the bus: swoop_step_table (entry 0 is never
// read, so it holds a step that would show), the table 02:71A3 (the bob's rise and the runner's
// drop) and the window 02:7217 (the bob's sink).
uint8_t swoop_step(int i) { return i == 0 ? 0x40 : (uint8_t)(1 + i % 3); }
uint8_t step_71a3(int j) { return j == 0x15 ? 4 : (uint8_t)(1 + j % 3); }
uint8_t sink_step(int j) { return (uint8_t)(2 + j % 2); }

const std::pair<uint16_t, uint16_t> kDivider{0xFF04, 0xFF05};

KitProgram& volley_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kBoss, "func_02_60b9"}, {kShot, "func_02_627e"}, {kRunner, "func_02_62be"}};
        f.set.hit_points = 0x10;
        f.set.sprite_preset = 0x36;
        f.set.first.kind = kBoss;
        f.set.first.y = 0x30, f.set.first.x = 0x90, f.set.first.sprite = 0x34;
        FightObject shot;
        shot.kind = kShot;
        shot.y = 0x10, shot.x = 0x10, shot.sprite = 0x0E;
        FightObject runner = shot;
        runner.kind = kRunner;
        f.set.more = {shot, runner};
        Bytes swoop, a3, sink;
        for (int i = 0; i <= 0x5C; i++) swoop.push_back(swoop_step(i));
        for (int j = 0; j <= 0x15; j++) a3.push_back(step_71a3(j));
        for (int j = 0; j <= 0x0C; j++) sink.push_back(sink_step(j));
        f.data = {{0x02, 0x5595, swoop}, {0x02, 0x71A3, a3}, {0x02, 0x7217, sink}};
        add_hit_reaction_end(f);
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// A fight of level 0x01: the boss in slot 0 at the right hovering place, the shots idle in slots
// 1 and 2, frame_timer held high so that the boss waits unless a test lets it go.
struct Bench : FightFixture {
    explicit Bench(uint16_t phase = 0x0000) : FightFixture(volley_program(), 0x01, 0, phase) {
        m.set8("player_screen_y", 0x80);
        m.set8("player_screen_x", 0x50);
        m.set16("frame_timer", 0x4000);
    }
    // The boss hovering in `state` (3 or 6) as the start block or a jump leaves it.
    void hover(uint8_t state, uint8_t volleys, uint8_t countdown) {
        set(0, kState, state);
        set(0, kHide, 0x45);
        set(0, kCountdown, countdown);
        m.set8("alt_path_select", volleys);
    }
};

// ---------------------------------------------------------------------------------------------
// The course: the boss as the handler's states move it, one frame at a time.

struct Boss {
    uint8_t y, x, flip, state, timer, phase, countdown, volleys;
    bool volley = false;  // a volley in the frame just stepped
};

// One frame of states 3-8; `draw` is the divider value read in a jump's frame.
void step(Boss& b, uint8_t draw) {
    b.volley = false;
    const bool right = b.state >= 6;  // hovering on the left, swooping right
    switch (b.state) {
        case 3:
        case 6:
            if (b.volleys == 0) {
                b.phase = 0, b.state++, b.timer = 0x5C;
                return;
            }
            if (b.phase) b.y = (uint8_t)(b.y - step_71a3(b.timer));
            else b.y = (uint8_t)(b.y + sink_step(b.timer));
            if (b.timer != 0x0C) b.timer++;
            if (b.timer == 0x0C) b.timer = 0, b.phase ^= 1;
            if (--b.countdown) return;
            b.volley = true, b.volleys--, b.countdown = 0x60;
            return;
        case 4:
        case 7:
            b.y++;
            b.x = (uint8_t)(right ? b.x + swoop_step(b.timer) : b.x - swoop_step(b.timer));
            if (--b.timer == 0) b.timer = 1, b.state++, b.flip ^= 0x20;
            return;
        case 5:
        case 8:
            b.y--;
            b.x = (uint8_t)(right ? b.x + swoop_step(b.timer) : b.x - swoop_step(b.timer));
            if (++b.timer != 0x5D) return;
            b.timer = 0, b.state = right ? 3 : 6, b.y = 0x30, b.x = right ? 0x90 : 0x20, b.countdown = 0x50;
            b.volleys = draw & 3;
            return;
    }
}

// Runs frames, each checked against the boss as the states move it, until `done` holds after
// one (at most `limit` frames). Notes the frames of the volleys and checks the woken shots.
struct Course {
    int frames = 0;  // over all the runs of one course
    std::vector<int> volley_frames;
    int jumps = 0, swoops = 0;
};
void run_course(Bench& b, Boss& e, int limit, const std::function<bool(const Boss&, uint8_t)>& done,
                Course& seen) {
    for (int f = 1; f <= limit; f++) {
        SCOPED_TRACE(testing::Message() << "course frame " << f);
        // A shot is checked where the loop runs its slot.
        const int last = b.m.get8("alt_last_slot");
        const bool idle1 = last >= 1 && b.at(1, kState) == 0, idle2 = last >= 2 && b.at(2, kState) == 0;
        const uint8_t entered = e.state;
        ASSERT_TRUE(b.fight.frame());
        seen.frames++;
        const FightFrame& log = b.fight.log.back();
        uint8_t draw = 0;
        if ((entered == 5 || entered == 8) && e.timer == 0x5C) {
            ASSERT_EQ(log.divider_reads.size(), 1u) << "one draw in the jump's frame";
            draw = log.divider_reads[0].value;
            seen.jumps++;
        } else {
            EXPECT_TRUE(log.divider_reads.empty());
        }
        step(e, draw);
        ASSERT_EQ(b.at(0, kScreenY), e.y);
        ASSERT_EQ(b.at(0, kScreenX), e.x);
        ASSERT_EQ(b.at(0, kState), e.state);
        ASSERT_EQ(b.at(0, kFlip), e.flip);
        ASSERT_EQ(b.at(0, kTimer), e.timer);
        ASSERT_EQ(b.at(0, kPhase), e.phase);
        ASSERT_EQ(b.m.get8("alt_path_select"), e.volleys);
        if (e.state == 3 || e.state == 6) {
            ASSERT_EQ(b.at(0, kCountdown), e.countdown);
        }
        if (entered != e.state && (e.state == 4 || e.state == 7)) seen.swoops++;
        if (e.volley) {
            seen.volley_frames.push_back(seen.frames);
            // The shots run after the boss in the same frame: each woken one has left its idle
            // state, still where the boss placed it.
            const int side = entered == 3 ? -8 : 8;
            if (idle1) {
                EXPECT_EQ(b.at(1, kScreenY), e.y);
                EXPECT_EQ(b.at(1, kScreenX), (uint8_t)(e.x + side));
                EXPECT_EQ(b.at(1, kSprite), 0x3B);
                EXPECT_EQ(b.at(1, kFlip), e.flip);
                EXPECT_EQ(b.at(1, kState), e.flip ? 2 : 1);
                EXPECT_EQ(log.noise, 0x09);
            }
            if (idle2) {
                EXPECT_EQ(b.at(2, kScreenY), (uint8_t)(e.y + 0x10));
                EXPECT_EQ(b.at(2, kScreenX), e.x);
                EXPECT_EQ(b.at(2, kSprite), 0x3C);
                EXPECT_EQ(b.at(2, kFlip), e.flip);
                EXPECT_EQ(b.at(2, kState), 3);
            }
        }
        if (done(e, entered)) return;
    }
    ADD_FAILURE() << "the course did not end in " << limit << " frames";
}

TEST(GameVolleyBoss, starts_once_frame_timer_is_0_and_volleys_0x60_frames_apart_while_bobbing_12_frames_each_way) {
    Bench b(0x0500);
    b.m.set16("frame_timer", 0x0003);
    b.m.set8("player_screen_x", 0x00);
    // frame_timer reads 3, 2, 1, then 0 in frame 4: the start block.
    ASSERT_TRUE(b.fight.frames(3));
    EXPECT_EQ(b.at(0, kState), 0);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(0, kState), 3);
    EXPECT_EQ(b.at(0, kHide), 0x45);
    EXPECT_EQ(b.at(0, kCountdown), 1);
    EXPECT_EQ(b.m.get8("alt_path_select"), 4);
    // The first volley in the first frame of state 3, the next ones 0x60 frames apart. The shots
    // it wakes fly in their own tests: from the second frame on the boss runs alone.
    Boss e{0x30, 0x90, 0x00, 3, 0, 0, 1, 4};
    Course seen;
    run_course(b, e, 1, [](const Boss& s, uint8_t) { return s.volley; }, seen);
    b.m.set8("alt_last_slot", 0);
    run_course(b, e, 0xC0, [&](const Boss&, uint8_t) { return seen.volley_frames.size() == 3; }, seen);
    EXPECT_EQ(seen.volley_frames, (std::vector<int>{1, 1 + 0x60, 1 + 0xC0}));
    EXPECT_EQ(e.volleys, 1);
}

TEST(GameVolleyBoss, swoops_down_and_up_to_the_left_jumps_to_0x30_0x20_then_swoops_back_to_0x30_0x90) {
    Bench b(0x0500);
    b.m.set8("player_screen_x", 0x00);
    // The last volley on the right: the swoop starts on the next frame. The shots' flights are
    // other tests': the boss runs alone between its volleys.
    b.hover(3, 1, 1);
    Boss e{0x30, 0x90, 0x00, 3, 0, 0, 1, 1};
    Course seen;
    run_course(b, e, 1, [](const Boss& s, uint8_t) { return s.volley; }, seen);
    b.m.set8("alt_last_slot", 0);
    run_course(b, e, 0x200, [](const Boss& s, uint8_t entered) { return entered == 5 && s.state == 6; }, seen);
    EXPECT_EQ(seen.swoops, 1);
    EXPECT_EQ(e.y, 0x30);
    EXPECT_EQ(e.x, 0x20);
    EXPECT_EQ(b.at(0, kCountdown), 0x50);
    // On the left one volley with both shots idle again (the draw's outcomes are the next test's;
    // the countdown's run the first test's, so its last frame comes at once), then the swoop back.
    b.m.set8("alt_path_select", 1);
    e.volleys = 1;
    b.set(0, kCountdown, 1);
    e.countdown = 1;
    for (int n = 1; n <= 2; n++) {
        b.set(n, kState, 0);
        b.set(n, kSprite, 0x0E);
    }
    b.m.set8("alt_last_slot", 2);
    run_course(b, e, 1, [](const Boss& s, uint8_t) { return s.volley; }, seen);
    b.m.set8("alt_last_slot", 0);
    run_course(b, e, 0x200, [](const Boss& s, uint8_t entered) { return entered == 8 && s.state == 3; }, seen);
    EXPECT_EQ(seen.swoops, 2);
    EXPECT_EQ(seen.jumps, 2);
    EXPECT_EQ(seen.volley_frames.size(), 2u);
    EXPECT_EQ(e.y, 0x30);
    EXPECT_EQ(e.x, 0x90);
    EXPECT_EQ(e.flip, 0x00);
}

TEST(GameVolleyBoss, the_jump_after_a_swoop_draws_the_next_volley_count_from_the_divider) {
    for (uint8_t state : {5, 8}) {
        unsigned seen = 0;
        for (int k = 0; seen != 0x0F && k < 16; k++) {
            SCOPED_TRACE(testing::Message() << "state " << (int)state << " phase " << k);
            Bench b((uint16_t)(k * 0x100 + 0x40));
            b.m.set8("alt_last_slot", 0);
            b.set(0, kState, state);
            b.set(0, kHide, 0x45);
            b.set(0, kTimer, 0x5C);
            b.set(0, kScreenY, 0x8C);
            b.set(0, kScreenX, 0x44);
            b.set(0, kCountdown, 0x12);
            b.m.log_bus({{0xAFC7, 0xAFC7}, {0xFFD0, 0xFFEF}, kDivider});
            ASSERT_TRUE(b.fight.frame());
            const FightFrame& f = b.fight.log.back();
            ASSERT_EQ(f.divider_reads.size(), 1u);
            const uint8_t volleys = f.divider_reads[0].value & 3;
            seen |= 1u << volleys;
            const bool left = state == 5;
            // The last step, then the jump's writes in the order of the state.
            const uint8_t x = (uint8_t)(left ? 0x44 - swoop_step(0x5C) : 0x44 + swoop_step(0x5C));
            std::vector<FightWrite> order = {{0xFFD9, 0x8B}, {0xFFDA, x}, {0xFFE0, 0x5D}, {0xFFE0, 0x00}};
            if (left)
                order.insert(order.end(), {{0xFFDF, 0x06}, {0xFFD9, 0x30}, {0xFFDA, 0x20}, {0xFFEC, 0x50}});
            else
                order.insert(order.end(), {{0xFFDF, 0x03}, {0xFFEC, 0x50}, {0xFFD9, 0x30}, {0xFFDA, 0x90}});
            order.push_back({0xAFC7, volleys});
            EXPECT_EQ(handler_writes(b.m, {0xFFD9, 0xFFDA, 0xFFE0, 0xFFDF, 0xFFEC, 0xAFC7}), order);
            b.m.log_bus({kDivider});
            EXPECT_EQ(b.m.get8("alt_path_select"), volleys);
            // With no volley drawn the next side's swoop starts at once.
            const uint8_t hover = left ? 6 : 3;
            if (volleys == 0) {
                ASSERT_TRUE(b.fight.frame());
                EXPECT_EQ(b.at(0, kState), hover + 1);
                EXPECT_EQ(b.at(0, kTimer), 0x5C);
                EXPECT_EQ(b.at(0, kScreenY), 0x30) << "no bob";
            }
        }
        EXPECT_EQ(seen, 0x0Fu) << "every divider value AND 3 occurred";
    }
}

// ---------------------------------------------------------------------------------------------
// The volley.

TEST(GameVolleyBoss, a_volley_writes_each_idle_shot_in_order_and_counts_even_with_no_slot_free) {
    for (uint8_t state : {3, 6})
        for (uint8_t state1 : {0, 2})
            for (uint8_t state2 : {0, 5}) {
                SCOPED_TRACE(testing::Message() << "state " << (int)state << " slots " << (int)state1 << "/"
                                                << (int)state2);
                Bench b;
                b.m.set8("alt_last_slot", 0);  // the boss alone runs: slots 1 and 2 only hold bytes
                b.hover(state, 3, 1);
                b.set(0, kScreenY, 0xF0);  // slot 2's shot wraps past 0xFF below the boss
                b.set(0, kScreenX, 0x70);
                b.set(0, kFlip, state == 6 ? 0x20 : 0x00);
                Bytes before[3];
                for (int n = 1; n <= 2; n++) before[n] = b.mark_slot(n, n == 1 ? state1 : state2);
                b.m.log_bus({{0xAD29, 0xAD2F}, {0xAD49, 0xAD4F}, {0xFFD0, 0xFFEF}, {0xAFC7, 0xAFC7}});
                ASSERT_TRUE(b.fight.frame());
                const uint8_t y = (uint8_t)(0xF0 + sink_step(0));
                const uint8_t flip = state == 6 ? 0x20 : 0x00;
                std::vector<FightWrite> order = {{0xFFEC, 0x00}};
                if (state1 == 0)
                    order.insert(order.end(), {{0xAD29, y},
                                               {0xAD2A, (uint8_t)(state == 3 ? 0x68 : 0x78)},
                                               {0xAD2B, 0x3B},
                                               {0xAD2D, flip}});
                if (state2 == 0)
                    order.insert(order.end(),
                                 {{0xAD49, (uint8_t)(y + 0x10)}, {0xAD4A, 0x70}, {0xAD4B, 0x3C}, {0xAD4D, flip}});
                order.insert(order.end(), {{0xAFC7, 0x02}, {0xFFEC, 0x60}});
                std::vector<uint16_t> watched = {0xAFC7, 0xFFEC};
                for (uint16_t a = 0xAD29; a <= 0xAD2F; a++) watched.push_back(a);
                for (uint16_t a = 0xAD49; a <= 0xAD4F; a++) watched.push_back(a);
                EXPECT_EQ(handler_writes(b.m, watched), order);
                for (int n = 1; n <= 2; n++) {
                    Bytes expected = before[n];
                    if ((n == 1 ? state1 : state2) == 0) {
                        expected[kScreenY] = n == 1 ? y : (uint8_t)(y + 0x10);
                        expected[kScreenX] = n == 2 ? 0x70 : (uint8_t)(state == 3 ? 0x68 : 0x78);
                        expected[kSprite] = n == 1 ? 0x3B : 0x3C;
                        expected[kFlip] = flip;
                    }
                    EXPECT_EQ(b.fight.slot(n), expected) << "slot " << n;
                }
                EXPECT_EQ(b.m.get8("alt_path_select"), 2);
                EXPECT_EQ(b.at(0, kState), state);
            }
}

TEST(GameVolleyBoss, with_no_volley_left_the_hover_neither_bobs_nor_fires_and_the_swoop_starts_next_frame) {
    for (uint8_t state : {3, 6}) {
        SCOPED_TRACE(testing::Message() << "state " << (int)state);
        Bench b;
        b.m.set8("alt_last_slot", 0);
        b.hover(state, 0, 1);
        b.set(0, kScreenX, 0x60);
        b.set(0, kPhase, 0x01);
        b.set(0, kTimer, 0x05);
        const Bytes slot1 = b.fight.slot(1), slot2 = b.fight.slot(2);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), state + 1);
        EXPECT_EQ(b.at(0, kTimer), 0x5C);
        EXPECT_EQ(b.at(0, kPhase), 0x00);
        EXPECT_EQ(b.at(0, kCountdown), 1);
        EXPECT_EQ(b.at(0, kScreenY), 0x30);
        EXPECT_EQ(b.m.get8("alt_path_select"), 0);
        EXPECT_EQ(b.fight.slot(1), slot1);
        EXPECT_EQ(b.fight.slot(2), slot2);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kScreenY), 0x31);
        EXPECT_EQ(b.at(0, kScreenX), (uint8_t)(state == 3 ? 0x60 - swoop_step(0x5C) : 0x60 + swoop_step(0x5C)));
        EXPECT_EQ(b.at(0, kTimer), 0x5B);
    }
}

// ---------------------------------------------------------------------------------------------
// Hits.

TEST(GameVolleyBoss, a_light_hit_stuns_at_once_a_heavy_one_shows_sprite_0x35_for_a_frame_first) {
    struct Case {
        uint8_t bits, state, countdown;
    } cases[] = {
        {0x02, 3, 0x30},  // light, hovering
        {0x01, 4, 0x00},  // heavy, swooping
        {0x01, 9, 0x00},  // heavy while the last heavy hit's frame runs
        {0x02, 0, 0x00},  // light while waiting for frame_timer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "contact " << (int)c.bits << " in state " << (int)c.state);
        Bench b;
        b.m.set8("alt_last_slot", 0);
        b.set(0, kState, c.state);
        b.set(0, kTimer, 0x40);
        b.set(0, kCountdown, c.countdown);
        b.set(0, kHide, c.state ? 0x45 : 0x00);
        b.m.set8("alt_path_select", 2);
        const uint8_t sprite = c.state == 9 ? 0x35 : 0x34;
        b.set(0, kSprite, sprite);
        const Bytes before = b.fight.slot(0);
        b.fight.contact(0, c.bits);
        b.m.log_bus({{0xAF37, 0xAF37}, {0xAFC4, 0xAFCC}, {0xFFD0, 0xFFEF}});
        ASSERT_TRUE(b.fight.frame());
        const uint8_t hide = c.state ? 0x45 : 0x00;
        std::vector<FightWrite> order = {{0xAF37, sprite}, {0xAFC4, c.state}, {0xAFCC, hide}};
        if (c.bits == 0x01)
            order.insert(order.end(), {{0xFFDB, 0x35}, {0xFFE2, 0x00}, {0xFFDF, 0x09}, {0xFFEC, 0x01}});
        else
            order.insert(order.end(), {{0xFFE2, 0x00}, {0xFFDF, 0x01}});
        EXPECT_EQ(handler_writes(b.m, {0xAF37, 0xAFC4, 0xAFCC, 0xFFDB, 0xFFE2, 0xFFDF, 0xFFEC}), order);
        b.m.log_bus({});
        if (c.bits == 0x01) {
            // One frame later: the stun with the full countdown and wave effect 5.
            ASSERT_TRUE(b.fight.frame());
            EXPECT_EQ(b.at(0, kState), 1);
            EXPECT_EQ(b.at(0, kCountdown), 0x50);
            EXPECT_EQ(b.fight.log.back().wave, 0x05);
            // The stun's run down is the light case's: its last two frames.
            b.set(0, kCountdown, 0x02);
            ASSERT_TRUE(b.fight.frame());
            EXPECT_EQ(b.at(0, kState), 1);
            EXPECT_EQ(b.at(0, kSprite), 0x35);
        } else {
            EXPECT_EQ(b.at(0, kState), 1);
            EXPECT_EQ(b.at(0, kCountdown), c.countdown);
            if (c.countdown) {
                ASSERT_TRUE(b.fight.frames(c.countdown - 1));
            }
        }
        EXPECT_EQ(b.at(0, kScreenY), before[kScreenY]) << "no move while stunned";
        EXPECT_EQ(b.at(0, kTimer), 0x40);
        // The stun's last frame brings back the state, sprite and hide byte of the hit.
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), c.state);
        EXPECT_EQ(b.at(0, kSprite), sprite);
        EXPECT_EQ(b.at(0, kHide), hide);
        EXPECT_EQ(b.at(0, kCountdown), 0x00);
        EXPECT_EQ(b.m.get8("alt_path_select"), 2);
    }
}

TEST(GameVolleyBoss, after_a_stun_in_a_volley_state_the_next_volley_comes_256_frames_later) {
    Bench b;
    b.m.set8("alt_last_slot", 0);
    b.hover(6, 2, 0x03);
    b.set(0, kScreenX, 0x20);
    b.fight.contact(0, 0x02);
    ASSERT_TRUE(b.fight.frames(0x04));
    ASSERT_EQ(b.at(0, kState), 6) << "the stun of 3 frames is over";
    ASSERT_EQ(b.at(0, kCountdown), 0x00);
    ASSERT_TRUE(b.fight.frames(0xFF));
    EXPECT_EQ(b.m.get8("alt_path_select"), 2);
    EXPECT_EQ(b.at(0, kCountdown), 0x01);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.m.get8("alt_path_select"), 1);
    EXPECT_EQ(b.at(1, kSprite), 0x3B);
    EXPECT_EQ(b.at(0, kCountdown), 0x60);
}

TEST(GameVolleyBoss, once_the_points_are_out_the_stun_ends_in_the_four_step_sprite_cycle_and_kind_3) {
    Bench b;
    b.m.set8("alt_last_slot", 0);
    b.m.set8("alt_hit_points", 0x02);
    b.hover(3, 2, 0x20);
    b.fight.contact(0, 0x01);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.m.get8("engine_flags_af26"), 0x01);
    EXPECT_EQ(b.at(0, kState), 9);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(0, kState), 1);
    EXPECT_EQ(b.at(0, kCountdown), 0x50);
    b.set(0, kCountdown, 0x01);  // the stun's run down is the hit test's: its last frame
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(0, kState), 2);
    EXPECT_EQ(b.at(0, kCountdown), 0x20);
    EXPECT_EQ(b.at(0, kSprite), 0x36);
    // Every fourth count the cycle byte steps 1, 2, 3, 0 and the sprite one up, three down on
    // the wrap; the countdown of 0x20 ends in kind 3.
    uint8_t cycle = b.at(0, kCycle), sprite = 0x36;
    for (int j = 1; j <= 0x20; j++) {
        SCOPED_TRACE(testing::Message() << "defeat frame " << j);
        ASSERT_TRUE(b.fight.frame());
        if (j == 0x20) break;
        if (b.m.get8("object_frame_counter") % 4 == 0) {
            cycle = (uint8_t)((cycle + 1) & 3);
            sprite = (uint8_t)(cycle == 0 ? sprite - 3 : sprite + 1);
        }
        EXPECT_EQ(b.at(0, kCycle), cycle);
        EXPECT_EQ(b.at(0, kSprite), sprite);
        EXPECT_EQ(b.at(0, kKind), kBoss);
        EXPECT_EQ(b.at(0, kState), 2);
    }
    EXPECT_EQ(b.at(0, kKind), 3);
    EXPECT_EQ(b.at(0, kState), 0);
    EXPECT_EQ(b.at(0, kCycle), 0);
    EXPECT_EQ(b.fight.log.back().music, 0xFF);
}

// ---------------------------------------------------------------------------------------------
// The shots.

TEST(GameVolleyBoss, a_woken_kind_0x11_shot_flies_3_pixels_on_even_counts_until_screen_x_0xb8) {
    struct Case {
        uint8_t x, flip, idle_x;
    } cases[] = {
        {0x20, 0x00, 0xFF},  // left, wrapping below 0: 0x20 = 3 * 0x0A + 2
        {0x90, 0x20, 0xBA},  // right: 0x90 + 3 * 0x0E
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flip " << (int)c.flip);
        Bench b;
        b.m.set8("alt_last_slot", 1);  // the runner of slot 2 stays out
        b.set(1, kScreenY, 0x40);
        b.set(1, kScreenX, c.x);
        b.set(1, kFlip, c.flip);
        b.set(1, kSprite, 0x3B);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(1, kState), c.flip ? 2 : 1);
        EXPECT_EQ(b.at(1, kHide), 0x40);
        EXPECT_EQ(b.fight.log.back().noise, 0x09);
        EXPECT_EQ(b.at(1, kScreenX), c.x) << "no move in the start's frame";
        uint8_t x = c.x;
        int moves = 0;
        while (b.at(1, kState) != 0 && moves < 100) {
            ASSERT_TRUE(b.fight.frame());
            if (b.m.get8("object_frame_counter") & 1) {
                EXPECT_EQ(b.at(1, kScreenX), x);
                continue;
            }
            x = (uint8_t)(c.flip ? x + 3 : x - 3);
            moves++;
            EXPECT_EQ(b.at(1, kScreenX), x);
            EXPECT_EQ(b.at(1, kState), x >= 0xB8 ? 0 : (c.flip ? 2 : 1));
        }
        EXPECT_EQ(b.at(1, kScreenX), c.idle_x);
        EXPECT_EQ(b.at(1, kSprite), 0x0E);
        EXPECT_EQ(b.at(1, kHide), 0x40) << "kind 0x11 keeps its hide byte";
        ASSERT_TRUE(b.fight.frames(4));
        EXPECT_EQ(b.at(1, kScreenX), c.idle_x) << "idle";
    }
}

// Runs a woken kind-0x12 shot of slot 2 from its drop to idle, checking each stage.
void run_runner(Bench& b, uint8_t y, uint8_t x, uint8_t flip, uint8_t player_x, uint8_t timer) {
    b.m.set8("player_screen_x", player_x);
    b.set(2, kScreenY, y);
    b.set(2, kScreenX, x);
    b.set(2, kFlip, flip);
    b.set(2, kTimer, timer);
    b.set(2, kSprite, 0x3C);
    ASSERT_TRUE(b.fight.frame());
    EXPECT_EQ(b.at(2, kState), 3);
    EXPECT_EQ(b.at(2, kHide), 0x40);
    // The drop: the steps of 02:71A3 from the timer it has, held at 0x15.
    while (y < 0x80) {
        y = (uint8_t)(y + step_71a3(timer));
        if (timer != 0x15) timer++;
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.at(2, kScreenY), y);
        ASSERT_EQ(b.at(2, kTimer), timer);
        ASSERT_EQ(b.at(2, kState), y >= 0x80 ? (flip ? 2 : 1) : 3);
    }
    // The run: 3 pixels on even counts until the 8-bit distance is below 0x10.
    auto distance = [&](uint8_t at) {
        uint8_t d = (uint8_t)(player_x - at);
        return d >= 0x80 ? (uint8_t)(0 - d) : d;
    };
    for (int n = 0; b.at(2, kState) != 4; n++) {
        ASSERT_LT(n, 400);
        ASSERT_TRUE(b.fight.frame());
        if (b.m.get8("object_frame_counter") & 1) {
            ASSERT_EQ(b.at(2, kScreenX), x);
            continue;
        }
        x = (uint8_t)(flip ? x + 3 : x - 3);
        ASSERT_EQ(b.at(2, kScreenX), x);
        ASSERT_EQ(b.at(2, kState), distance(x) < 0x10 ? 4 : (flip ? 2 : 1));
    }
    EXPECT_EQ(b.at(2, kScreenY), y) << "not set back to 0x80";
    // The first pose: one up every fourth count until 0x3E.
    uint8_t sprite = 0x3C;
    while (sprite != 0x3E) {
        ASSERT_TRUE(b.fight.frame());
        if (b.m.get8("object_frame_counter") % 4 == 0) sprite++;
        ASSERT_EQ(b.at(2, kSprite), sprite);
    }
    EXPECT_EQ(b.at(2, kState), 5);
    EXPECT_EQ(b.at(2, kPhase), 0x30);
    // The rise: 2 pixels a frame for 24 frames, wave effect 0x0D in the last.
    for (int k = 1; k <= 24; k++) {
        ASSERT_TRUE(b.fight.frame());
        ASSERT_EQ(b.at(2, kScreenY), (uint8_t)(y - 2 * k));
        ASSERT_EQ(b.at(2, kSprite) & 0xFE, 0x3E);
        ASSERT_EQ(b.at(2, kState), k < 24 ? 5 : 6);
        ASSERT_EQ(b.fight.log.back().wave, k < 24 ? 0 : 0x0D);
    }
    EXPECT_EQ(b.at(2, kCountdown), 6);
    // The second pose: up to 0x41, then six more steps of four counts, then idle.
    sprite = b.at(2, kSprite);
    const uint8_t posed_from = sprite;
    int steps = 0;
    while (b.at(2, kState) == 6) {
        ASSERT_LT(steps, 20);
        ASSERT_TRUE(b.fight.frame());
        if (b.m.get8("object_frame_counter") % 4 != 0) continue;
        steps++;
        if (sprite != 0x41) sprite++;
        if (b.at(2, kState) == 6) {
            ASSERT_EQ(b.at(2, kSprite), sprite);
        }
    }
    EXPECT_EQ(steps, (0x41 - posed_from) + 6);
    EXPECT_EQ(b.at(2, kState), 0);
    EXPECT_EQ(b.at(2, kSprite), 0x0E);
    EXPECT_EQ(b.at(2, kHide), 0x00);
    EXPECT_EQ(b.at(2, kScreenY), (uint8_t)(y - 0x30));
}

TEST(GameVolleyBoss, a_woken_kind_0x12_shot_drops_runs_to_the_player_poses_rises_and_idles_then_wakes_again) {
    Bench b;
    // Right towards a player at 0x50; then woken again from its old timer, running left and
    // wrapping past 0 to a player at 0xF0.
    run_runner(b, 0x40, 0x20, 0x20, 0x50, 0x00);
    EXPECT_EQ(b.at(2, kTimer), 0x15);
    run_runner(b, 0x70, 0x10, 0x00, 0xF0, 0x15);
}

TEST(GameVolleyBoss, once_the_fight_is_over_the_kind_0x12_shot_becomes_kind_4_at_0x80_0x58_from_any_state) {
    for (uint8_t state = 0; state <= 6; state++) {
        SCOPED_TRACE(testing::Message() << "state " << (int)state);
        Bench b;
        b.set(2, kState, state);
        b.set(2, kScreenY, 0x33);
        b.set(2, kScreenX, 0x44);
        b.set(2, kSprite, 0x3D);
        b.set(2, kTimer, 0x07);
        b.set(2, kHide, 0x40);
        b.set(2, kAttr0, 0x05);
        b.set(2, kPhase, 0x10);
        b.m.set8("engine_flags_af26", 0x02);
        Bytes expected = fight_end_record(b.fight.slot(2));
        ASSERT_TRUE(b.fight.frame());
        expected[kScreenY] = 0x80;
        expected[kScreenX] = 0x58;
        EXPECT_EQ(b.fight.slot(2), expected);
    }
}

}  // namespace
