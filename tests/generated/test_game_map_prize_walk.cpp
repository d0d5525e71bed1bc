// The prize screen's states 0-6 and 9 of bank 0x18, run frame by frame as the world map's frame
// 0F:4000 runs them (its counter step, then the far jump into 18:4028), from the state the
// screen's set-up leaves; and the catch screen's lane step 18:483C, five calls a frame.
// Translated and interpreted in lockstep; the services of the screens stand in with a log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;

std::string hex2(unsigned v) {
    const char* d = "0123456789ABCDEF";
    return std::string("0x") + d[(v >> 4) & 15] + d[v & 15];
}

// map_figure_sprite_base (18:4C4D): the figure's first metasprite at power 0-3.
const uint8_t kBase[4] = {0x40, 0x50, 0x60, 0x70};
// A synthetic signed jump arc (18:421A): byte j is added to the figure's Y after the step that
// leaves the count at j. Every byte different, up and down.
const uint8_t kArc[16] = {0x05, 0x04, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01,
                          0xFF, 0xFE, 0xFE, 0xFD, 0xFD, 0xFC, 0xFB, 0xFA};

// Motions the stand-ins of the rise and the two drift steps leave (work RAM the test sets).
constexpr uint16_t kRiseLeaves = 0xDD90, kRightLeaves = 0xDD91, kLeftLeaves = 0xDD92;

// The prize screen's services stand in with a log; the rise and drift steps leave the motion the
// test scripts. The box opening (18:43F9) and hiding (18:442D) run as listed.
KitCart prize_cart() {
    WorldMapCart w;
    w.replace = {"func_0f_69fb", "func_0f_6f2b"};  // the screen's end, followed as calls
    KitCart cart = world_map_cart(w);
    cart.data.push_back({0x18, 0x4C4D, {kBase[0], kBase[1], kBase[2], kBase[3]}});
    cart.data.push_back({0x18, 0x421A, std::vector<uint8_t>(kArc, kArc + 16)});
    for (const char* name : {"func_18_446a", "func_18_4269", "func_18_41ba", "func_18_50dd", "func_18_4917",
                             "func_18_46aa", "func_18_506d", "func_3f44"})
        cart.stand_ins.push_back({name});
    cart.stand_ins.push_back({"func_18_4290", "ld a,(0xDD90)\nld (marker_motion),a\nret"});
    cart.stand_ins.push_back({"func_18_4314", "ld a,(0xDD91)\nld (marker_motion),a\nret"});
    cart.stand_ins.push_back({"func_18_432a", "ld a,(0xDD92)\nld (marker_motion),a\nret"});
    return cart;
}

// Program 1 holds the second form of every open place of the states' listing.
KitProgram& prize_program(int form = 0) {
    static KitProgram progs[2];
    static bool built[2] = {};
    if (!built[form]) {
        EXPECT_TRUE(progs[form].build(prize_cart()));
        if (form) progs[form].hold_alternative(form, {"body_18_404f.lst"});
        built[form] = true;
    }
    return progs[form];
}

// The screen as its set-up leaves it (state 0, counters 0, the figure at X 0xF0, Y 0x7C), bank
// 0x0F mapped; the stand-ins keep the motion unless a test scripts another.
void prepare_prize_screen(KitMachine& m, uint8_t power = 1) {
    WorldMapScene s;
    s.submode = 0x0E;
    prepare_world_map(m, s);
    m.set8("player_power", power);
    m.set8("sprite_draw_x", 0xF0);
    m.set8("sprite_draw_y", 0x7C);
    m.set8("sprite_draw_id", 0x99);
    m.set8("sfx_request_noise", 0x00);
    m.poke(kRiseLeaves, {0x03, 0x03, 0x03});
}

// One frame of the world map's frame 0F:4000; the stand-ins called in it.
struct PrizeFrame {
    explicit PrizeFrame(KitMachine& machine) : m(machine) {}
    KitMachine& m;
    Calls calls;
    ::testing::AssertionResult run() {
        m.clear_calls();
        ::testing::AssertionResult r = m.call("func_0f_4000");
        calls = m.calls();
        return r;
    }
};

// Sets the counter so that the next frame (which counts it up first) sees c.
void next_counter(KitMachine& m, uint8_t c) { m.set8("map_frame_counter", (uint8_t)(c - 1)); }

uint8_t next_anim(uint8_t a) { return a + 1 >= 3 ? 0 : a + 1; }

// The screens' work bytes and the call log on the bus log.
void watch_writes(KitMachine& m) { m.log_bus({{0xA6B5, 0xA7FF}, {0xDE00, 0xDEFF}}); }

// The writes to the screens' work bytes in order ("A7A6=07"), each run of stand-in calls as one
// "call" (the stand-ins write only the call log).
std::vector<std::string> write_order(const KitMachine& m) {
    std::vector<std::string> out;
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write) continue;
        if (a.address >= 0xDE00) {
            if (out.empty() || out.back() != "call") out.push_back("call");
            continue;
        }
        char text[16];
        snprintf(text, sizeof text, "%04X=%02X", a.address, a.value);
        out.push_back(text);
    }
    return out;
}

TEST(MapPrizeScreen, the_figure_walks_in_through_the_left_edge_and_stands_at_0x28) {
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(prize_program(form));
        prepare_prize_screen(m, 2);
        PrizeFrame f(m);
        uint8_t x = 0xF0, anim = 0, id = 0x99;
        bool wrapped = false;
        for (int frame = 1; frame < 200 && m.get8("map_state_selector") == 0; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            ASSERT_TRUE(f.run());
            const uint8_t c = (uint8_t)frame;
            if ((c & 1) && x != 0x28) {
                x = (uint8_t)(x + 1);
                if (c & 2) anim = next_anim(anim);
                id = (uint8_t)(kBase[2] + anim + 1);
                if (x == 0x00) wrapped = true;
            }
            if ((c & 1) && x == 0x28 && m.get8("map_state_selector") == 1) {
                // The arrival: state 1 runs in the same frame, with its own twinkle step.
                EXPECT_EQ(f.calls, (Calls{"func_18_446a", "func_18_446a", "func_18_506d", "func_3f44"}));
                EXPECT_EQ(m.get8("sprite_draw_id"), kBase[2]);
                EXPECT_EQ(m.get8("sprite_draw_x"), 0x28);
                break;
            }
            EXPECT_EQ(f.calls, (Calls{"func_18_446a", "func_18_506d", "func_3f44"}));
            EXPECT_EQ(m.get8("sprite_draw_x"), x);
            EXPECT_EQ(m.get8("map_anim_frame"), anim);
            EXPECT_EQ(m.get8("sprite_draw_id"), id);
            EXPECT_EQ(m.get8("sprite_draw_y"), 0x7C);
        }
        EXPECT_TRUE(wrapped);
        EXPECT_EQ(m.get8("map_state_selector"), 1);
        EXPECT_EQ(m.get8("map_frame_counter"), 2 * 0x38 + 1);  // 0x38 steps on odd frames, then the arrival
    }
}

TEST(MapPrizeScreen, a_held_at_the_arrival_starts_the_jump_in_that_frame) {
    KitMachine m(prize_program());
    prepare_prize_screen(m, 0);
    m.set8("sprite_draw_x", 0x28);
    m.set8("pad_held", 0x31);  // A, Right and Left
    next_counter(m, 0x05);
    PrizeFrame f(m);
    ASSERT_TRUE(f.run());
    EXPECT_EQ(f.calls, (Calls{"func_18_446a", "func_18_446a", "func_18_4269", "func_18_506d", "func_3f44"}));
    EXPECT_EQ(m.get8("map_state_selector"), 4);
    EXPECT_EQ(m.get8("map_step_counter"), 0x0F);  // the first step of the jump, in this frame
    EXPECT_EQ(m.get8("sprite_draw_y"), (uint8_t)(0x7C + kArc[15]));
    EXPECT_EQ(m.get8("sprite_draw_id"), kBase[0] + 8);
}

struct StandCase {
    uint8_t held, state, step, x;
    Calls calls;  // before the tail
};

TEST(MapPrizeScreen, standing_a_wins_over_left_and_left_over_right) {
    const Calls kIdle = {"func_18_446a"};
    const std::vector<StandCase> cases = {
        {0x00, 1, 0x00, 0x50, kIdle},
        {0xCE, 1, 0x00, 0x50, kIdle},  // no A, Left or Right
        {0x01, 4, 0x0F, 0x50, {"func_18_446a", "func_18_4269"}},
        {0x31, 4, 0x0F, 0x50, {"func_18_446a", "func_18_4269"}},
        {0x30, 2, 0x1F, 0x4F, {"func_18_446a", "func_18_446a"}},
        {0x20, 2, 0x1F, 0x4F, {"func_18_446a", "func_18_446a"}},
        {0x10, 3, 0x1F, 0x51, {"func_18_446a", "func_18_446a"}},
    };
    for (const StandCase& c : cases) {
        SCOPED_TRACE("held " + hex2(c.held));
        KitMachine m(prize_program());
        prepare_prize_screen(m, 1);
        m.set8("map_state_selector", 1);
        m.set8("sprite_draw_x", 0x50);
        m.set8("pad_held", c.held);
        next_counter(m, 0x01);  // an active frame of every state
        PrizeFrame f(m);
        ASSERT_TRUE(f.run());
        Calls expect = c.calls;
        expect.push_back("func_18_506d");
        expect.push_back("func_3f44");
        EXPECT_EQ(f.calls, expect);
        EXPECT_EQ(m.get8("map_state_selector"), c.state);
        EXPECT_EQ(m.get8("map_step_counter"), c.step);
        EXPECT_EQ(m.get8("sprite_draw_x"), c.x);
        if (c.state == 1) {
            EXPECT_EQ(m.get8("sprite_draw_id"), 0x99);  // standing leaves the id
        }
    }
}

struct WalkCase {
    const char* name;
    uint8_t state, x, step, anim, c;
    uint8_t state_after, x_after, step_after, anim_after, id_offset;  // id = base + offset
};

TEST(MapPrizeScreen, walks_move_on_three_frames_of_four_and_stop_at_their_limits) {
    const uint8_t kKept = 0xEE;  // id_offset: the id not written
    const std::vector<WalkCase> cases = {
        {"left, c AND 3 = 1", 2, 0x50, 0x10, 0, 0x01, 2, 0x4F, 0x0F, 0, 5},
        {"left, c AND 3 = 2, frame steps", 2, 0x50, 0x10, 1, 0x02, 2, 0x4F, 0x0F, 2, 7},
        {"left, frame wraps", 2, 0x50, 0x10, 2, 0x03, 2, 0x4F, 0x0F, 0, 5},
        {"left, c AND 3 = 0: still", 2, 0x50, 0x10, 1, 0x04, 2, 0x50, 0x10, 1, kKept},
        {"left at 0x28", 2, 0x28, 0x10, 1, 0x01, 1, 0x28, 0x10, 1, 0},
        {"left, count 0", 2, 0x50, 0x00, 1, 0x03, 1, 0x50, 0x00, 1, 0},
        {"left, last step", 2, 0x29, 0x01, 0, 0x01, 2, 0x28, 0x00, 0, 5},
        {"right, c AND 3 = 3", 3, 0x50, 0x20, 0, 0x03, 3, 0x51, 0x1F, 1, 2},
        {"right, c AND 3 = 1", 3, 0x87, 0x20, 2, 0x05, 3, 0x88, 0x1F, 2, 3},
        {"right, c AND 3 = 0: still", 3, 0x50, 0x20, 0, 0x08, 3, 0x50, 0x20, 0, kKept},
        {"right at 0x88", 3, 0x88, 0x20, 2, 0x02, 1, 0x88, 0x20, 2, 0},
        {"right, count 0", 3, 0x30, 0x00, 2, 0x02, 1, 0x30, 0x00, 2, 0},
    };
    for (int form = 0; form < 2; ++form)
        for (const WalkCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", form " + std::to_string(form));
            KitMachine m(prize_program(form));
            prepare_prize_screen(m, 3);
            m.set8("map_state_selector", c.state);
            m.set8("sprite_draw_x", c.x);
            m.set8("map_step_counter", c.step);
            m.set8("map_anim_frame", c.anim);
            next_counter(m, c.c);
            PrizeFrame f(m);
            ASSERT_TRUE(f.run());
            EXPECT_EQ(f.calls, (Calls{"func_18_446a", "func_18_506d", "func_3f44"}));
            EXPECT_EQ(m.get8("map_state_selector"), c.state_after);
            EXPECT_EQ(m.get8("sprite_draw_x"), c.x_after);
            EXPECT_EQ(m.get8("map_step_counter"), c.step_after);
            EXPECT_EQ(m.get8("map_anim_frame"), c.anim_after);
            EXPECT_EQ(m.get8("sprite_draw_id"), c.id_offset == kKept ? 0x99 : kBase[3] + c.id_offset);
        }
}

TEST(MapPrizeScreen, the_jump_follows_the_arc_hits_the_block_at_8_and_ends_on_the_next_active_frame) {
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(prize_program(form));
        prepare_prize_screen(m, 1);
        m.set8("map_state_selector", 1);
        m.set8("sprite_draw_x", 0x6C);
        m.set8("pad_held", 0x01);
        m.set8("map_record_index", 2);
        m.set8("map_record_index", 7, 1);
        for (int e = 0; e < 13; ++e) m.set8("map_block_list", 0x30 + e, 3 * e + 2);  // block ids
        m.set8("map_sprite_records", 0x77, 0x2B);                                    // record 14's Y base, kept
        next_counter(m, 0x06);  // the jump starts and takes its first step in this frame
        PrizeFrame f(m);
        ASSERT_TRUE(f.run());
        EXPECT_EQ(f.calls, (Calls{"func_18_446a", "func_18_4269", "func_18_506d", "func_3f44"}));
        ASSERT_EQ(m.get8("map_state_selector"), 4);
        EXPECT_EQ(m.get8("map_step_counter"), 0x0F);
        uint8_t y = (uint8_t)(0x7C + kArc[15]);
        EXPECT_EQ(m.get8("sprite_draw_y"), y);
        m.set8("pad_held", 0x00);
        int steps = 1;
        for (int frame = 7; frame < 60; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            if (steps == 16 && (frame & 3) != 0) watch_writes(m);  // the end of the jump
            ASSERT_TRUE(f.run());
            const uint8_t c = (uint8_t)frame;
            if ((c & 3) == 0) {
                EXPECT_EQ(f.calls, (Calls{"func_18_4269", "func_18_506d", "func_3f44"}));
                continue;
            }
            if (steps < 16) {
                const int j = 15 - steps++;
                y = (uint8_t)(y + kArc[j]);
                EXPECT_EQ(m.get8("map_step_counter"), j);
                EXPECT_EQ(m.get8("sprite_draw_y"), y);
                EXPECT_EQ(m.get8("sprite_draw_id"), kBase[1] + 8);
                if (j == 8)
                    EXPECT_EQ(f.calls, (Calls{"func_18_4269", "func_18_41ba", "func_18_506d", "func_3f44"}));
                else
                    EXPECT_EQ(f.calls, (Calls{"func_18_4269", "func_18_506d", "func_3f44"}));
                EXPECT_EQ(m.get8("map_state_selector"), 4);
                continue;
            }
            // The end of the jump, and state 5 in the same frame (an odd frame: it acts).
            ASSERT_EQ(frame, 27);  // the active frame after the sixteenth step (26)
            EXPECT_EQ(f.calls, (Calls{"func_18_4269", "func_18_50dd", "func_18_4290", "func_18_4269", "func_18_506d",
                                      "func_3f44"}));
            EXPECT_EQ(m.get8("map_state_selector"), 5);
            // The state, the marks' blocks cleared, then the redraw, then the prize's X, list and
            // motion; state 5 then steps the list (c AND 3 = 3) before its rise.
            const std::vector<std::string> writes = write_order(m);
            const std::vector<std::string> kEnd = {"call",    "A7A6=05", "A7D8=00", "A7E7=00", "call",
                                                   "A6DF=68", "A6E1=2A", "A7B3=03", "A6E1=2B", "call"};
            ASSERT_GE(writes.size(), kEnd.size()) << ::testing::PrintToString(writes);
            EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + kEnd.size()), kEnd)
                << ::testing::PrintToString(writes);
            EXPECT_EQ(m.get8("sprite_draw_id"), kBase[1]);
            EXPECT_EQ(m.get8("sprite_draw_y"), y);
            for (int e = 0; e < 13; ++e) {
                const bool mark = e == 2 || e == 7;
                EXPECT_EQ(m.get8("map_block_list", 3 * e + 2), mark ? 0x00 : 0x30 + e) << "entry " << e;
            }
            EXPECT_EQ(m.get8("map_sprite_records", 0x2A), 0x68);  // record 14: X - 4
            EXPECT_EQ(m.get8("map_sprite_records", 0x2B), 0x77);
            EXPECT_EQ(m.get8("map_sprite_records", 0x2C), (c & 2) ? 0x2B : 0x2A);
            EXPECT_EQ(m.get8("marker_motion"), 3);
            EXPECT_EQ(m.get8("sfx_request_noise"), 4);
            break;
        }
        EXPECT_EQ(steps, 16);
        EXPECT_EQ(m.get8("map_state_selector"), 5);
    }
}

struct RiseCase {
    const char* name;
    uint8_t c, id, motion;
    uint8_t rise_leaves, right_leaves, left_leaves;
    Calls calls;  // before the tail
    uint8_t id_after, motion_after, noise;
};

TEST(MapPrizeScreen, the_prize_rises_on_odd_frames_and_a_started_drift_runs_in_the_same_frame) {
    const std::vector<RiseCase> cases = {
        {"even frame", 0x02, 0x2A, 3, 3, 3, 3, {}, 0x2A, 3, 0},
        {"rise, c AND 3 = 1", 0x05, 0x2A, 3, 3, 3, 3, {"func_18_4290", "func_18_4269"}, 0x2A, 3, 4},
        {"rise, c AND 3 = 3", 0x07, 0x2A, 3, 3, 3, 3, {"func_18_4290", "func_18_4269"}, 0x2B, 3, 4},
        {"list 0x2C wraps", 0x03, 0x2C, 3, 3, 3, 3, {"func_18_4290", "func_18_4269"}, 0x2A, 3, 4},
        {"rise starts a drift right",
         0x01,
         0x2B,
         3,
         1,
         1,
         1,
         {"func_18_4290", "func_18_4314", "func_18_4269"},
         0x2B,
         1,
         4},
        {"rise starts a drift left",
         0x01,
         0x2B,
         3,
         2,
         2,
         2,
         {"func_18_4290", "func_18_432a", "func_18_4269"},
         0x2B,
         2,
         4},
        {"drift right ends", 0x01, 0x2B, 1, 3, 3, 3, {"func_18_4314", "func_18_4269"}, 0x2B, 3, 4},
        {"drift left goes on", 0x01, 0x2B, 2, 3, 3, 2, {"func_18_432a", "func_18_4269"}, 0x2B, 2, 4},
        {"drift left ends", 0x0B, 0x2C, 2, 3, 3, 3, {"func_18_432a", "func_18_4269"}, 0x2A, 3, 4},
    };
    for (const RiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(prize_program());
        prepare_prize_screen(m, 0);
        m.set8("map_state_selector", 5);
        m.set8("map_sprite_records", c.id, 0x2C);
        m.set8("marker_motion", c.motion);
        m.poke(kRiseLeaves, {c.rise_leaves, c.right_leaves, c.left_leaves});
        next_counter(m, c.c);
        PrizeFrame f(m);
        ASSERT_TRUE(f.run());
        Calls expect = c.calls;
        expect.push_back("func_18_506d");
        expect.push_back("func_3f44");
        EXPECT_EQ(f.calls, expect);
        EXPECT_EQ(m.get8("map_sprite_records", 0x2C), c.id_after);
        EXPECT_EQ(m.get8("marker_motion"), c.motion_after);
        EXPECT_EQ(m.get8("sfx_request_noise"), c.noise);
        EXPECT_EQ(m.get8("map_state_selector"), 5);
    }
}

TEST(MapPrizeScreen, the_box_opens_on_sixteenth_frames_then_the_prize_comes_down_to_0x70) {
    KitMachine m(prize_program());
    prepare_prize_screen(m, 2);
    m.set8("map_state_selector", 6);
    m.set8("map_choice", 2);
    m.set8("sprite_draw_x", 0x60);
    m.set8("map_sprite_records", 0x27, 0x2F);  // the effect's first list
    // Record 3 (1 + the column): X 0x5C, Y 0x60, list 0x31.
    m.set8("map_sprite_records", 0x5C, 0x09);
    m.set8("map_sprite_records", 0x60, 0x0A);
    m.set8("map_sprite_records", 0x31, 0x0B);
    PrizeFrame f(m);
    const Calls kTail = {"func_18_4269", "func_18_506d", "func_3f44"};
    // The effect: 0x27 (the box's tiles cleared), 0x28, 0x29, then hidden, one step every 16th
    // frame; nothing else moves.
    struct EffectStep {
        uint8_t c, id_after;
    };
    for (const EffectStep& s : {EffectStep{0x01, 0x27}, EffectStep{0x0F, 0x27}, EffectStep{0x10, 0x28},
                                EffectStep{0x18, 0x28}, EffectStep{0x20, 0x29}, EffectStep{0x30, 0xFF}}) {
        SCOPED_TRACE("counter " + hex2(s.c));
        const bool opens = s.c == 0x10;
        m.set8("music_request", 0x00);
        next_counter(m, s.c);
        ASSERT_TRUE(f.run());
        EXPECT_EQ(m.get8("map_sprite_records", 0x2F), s.id_after);
        EXPECT_EQ(m.get8("music_request"), opens ? 0x16 : 0x00);
        if (s.id_after != 0xFF) {
            EXPECT_EQ(f.calls, kTail);
            EXPECT_EQ(m.get8("map_sprite_records", 0x0A), 0x60);
            EXPECT_EQ(m.get8("sprite_draw_x"), 0x60);
        }
    }
    // The frame that hid the effect went on to the descent: the prize figure one pixel lower,
    // the map figure one step towards X 0x5C + 8 = 0x64 (c AND 3 = 0: the walk frame steps).
    EXPECT_EQ(m.get8("map_sprite_records", 0x0A), 0x61);
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x61);
    EXPECT_EQ(m.get8("map_anim_frame"), 1);
    EXPECT_EQ(m.get8("sprite_draw_id"), kBase[2] + 1 + 1);
    // From now on every frame: down one pixel, the figure walks right until under it, then stands.
    uint8_t x = 0x61, anim = 1, id = kBase[2] + 2;
    for (int frame = 0x31; frame < 0x31 + 14; ++frame) {
        SCOPED_TRACE("frame " + hex2(frame));
        ASSERT_TRUE(f.run());
        const uint8_t c = (uint8_t)frame;
        if (x < 0x64) {
            ++x;
            if ((c & 3) == 0) anim = next_anim(anim);
            id = (uint8_t)(kBase[2] + anim + 1);
        } else {
            id = kBase[2];
        }
        EXPECT_EQ(f.calls, kTail);
        EXPECT_EQ(m.get8("map_sprite_records", 0x0A), 0x61 + (frame - 0x30));
        EXPECT_EQ(m.get8("sprite_draw_x"), x);
        EXPECT_EQ(m.get8("map_anim_frame"), anim);
        EXPECT_EQ(m.get8("sprite_draw_id"), id);
        EXPECT_EQ(m.get8("map_state_selector"), 6);
    }
    // Y 0x6F: the next frame brings it to 0x70: the award, and state 7 in that frame (c AND 3 = 3:
    // no display step yet).
    ASSERT_EQ(m.get8("map_sprite_records", 0x0A), 0x6F);
    ASSERT_EQ(m.get8("map_frame_counter") & 3, 2);
    watch_writes(m);
    ASSERT_TRUE(f.run());
    // The prize figure's Y, then the award's writes around the award's call.
    EXPECT_EQ(write_order(m), (std::vector<std::string>{"call", "A6BF=70", "A7A6=07", "A6C0=FF", "call", "A7A7=14",
                                                        "A6E3=74", "call"}));
    EXPECT_EQ(f.calls, (Calls{"func_18_4269", "func_18_4917", "func_18_506d", "func_3f44"}));
    EXPECT_EQ(m.get8("map_state_selector"), 7);
    EXPECT_EQ(m.get8("map_sprite_records", 0x0A), 0x70);
    EXPECT_EQ(m.get8("map_sprite_records", 0x0B), 0xFF);
    EXPECT_EQ(m.get8("map_step_counter"), 0x14);
    EXPECT_EQ(m.get8("map_sprite_records", 0x2E), 0x74);
    EXPECT_EQ(m.get8("sprite_draw_id"), kBase[2]);
}

struct DescentCase {
    const char* name;
    uint8_t x, y, c;
    uint8_t x_after, anim_after, id_offset;
    Calls calls;
};

TEST(MapPrizeScreen, under_the_prize_the_figure_walks_towards_it_or_stands) {
    // Column 1: record 2 at X 0x3C, so the figure stands at 0x44.
    const std::vector<DescentCase> cases = {
        {"left of it, walk frame kept", 0x30, 0x40, 0x05, 0x31, 1, 2, {"func_18_4269"}},
        {"left of it, walk frame steps", 0x43, 0x40, 0x08, 0x44, 2, 3, {"func_18_4269"}},
        {"right of it", 0x90, 0x40, 0x06, 0x8F, 1, 6, {"func_18_4269"}},
        {"right of it, walk frame steps", 0x45, 0x40, 0x04, 0x44, 2, 7, {"func_18_4269"}},
        {"under it", 0x44, 0x40, 0x04, 0x44, 1, 0, {"func_18_4269"}},
        {"at the bottom, state 7 shows",
         0x30,
         0x6F,
         0x0C,
         0x30,
         1,
         0xEE,
         {"func_18_4269", "func_18_4917", "func_18_46aa"}},
    };
    for (const DescentCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(prize_program());
        prepare_prize_screen(m, 1);
        m.set8("map_state_selector", 6);
        m.set8("map_choice", 1);
        m.set8("map_anim_frame", 1);
        m.set8("map_sprite_records", 0xFF, 0x2F);
        m.set8("map_sprite_records", 0x3C, 0x06);
        m.set8("map_sprite_records", c.y, 0x07);
        m.set8("map_sprite_records", 0x32, 0x08);
        m.set8("sprite_draw_x", c.x);
        next_counter(m, c.c);
        PrizeFrame f(m);
        ASSERT_TRUE(f.run());
        Calls expect = c.calls;
        expect.push_back("func_18_506d");
        expect.push_back("func_3f44");
        EXPECT_EQ(f.calls, expect);
        EXPECT_EQ(m.get8("map_sprite_records", 0x07), c.y + 1);
        EXPECT_EQ(m.get8("sprite_draw_x"), c.x_after);
        EXPECT_EQ(m.get8("map_anim_frame"), c.anim_after);
        if (c.id_offset != 0xEE) {
            EXPECT_EQ(m.get8("sprite_draw_id"), kBase[1] + c.id_offset);
            EXPECT_EQ(m.get8("map_sprite_records", 0x08), 0x32);
        } else {
            EXPECT_EQ(m.get8("map_state_selector"), 7);
            EXPECT_EQ(m.get8("map_sprite_records", 0x08), 0xFF);
        }
    }
}

TEST(MapPrizeScreen, the_wait_counts_odd_frames_and_state_0x0a_ends_the_screen) {
    struct WaitCase {
        uint8_t c, step, step_after, state_after;
        Calls calls;
    };
    const Calls kTail = {"func_18_506d", "func_3f44"};
    const std::vector<WaitCase> cases = {
        {0x02, 0x05, 0x05, 9, kTail},
        {0x03, 0x05, 0x04, 9, kTail},
        {0x01, 0x01, 0x00, 0x0A, {"func_18_506d", "func_3f44", "func_0f_69fb", "func_0f_6f2b"}},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE("counter " + hex2(c.c) + " step " + hex2(c.step));
        KitMachine m(prize_program());
        prepare_prize_screen(m, 1);
        m.set8("map_state_selector", 9);
        m.set8("map_step_counter", c.step);
        next_counter(m, c.c);
        PrizeFrame f(m);
        ASSERT_TRUE(f.run());
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(m.get8("map_step_counter"), c.step_after);
        EXPECT_EQ(m.get8("map_state_selector"), c.state_after);
    }
}

// ---------------------------------------------------------------------------------------------
// The lane step 18:483C.

// A lane sequence at 18:4A1A: kinds, then its end mark.
const std::vector<uint8_t> kLane = {0x02, 0x05, 0x00, 0x04, 0x06};

// Program 1 holds the second form of every open place of the lane step.
KitProgram& lane_program(int form = 0) {
    static KitProgram progs[2];
    static bool built[2] = {};
    if (!built[form]) {
        KitProgram& prog = progs[form];
        KitCart cart;
        cart.data.push_back({0x18, 0x4A1A, kLane});
        // The grab test notes the entry it was asked about.
        cart.stand_ins.push_back({"func_18_4897", "ld a,e\nld (0xDD98),a\nret"});
        cart.stand_ins.push_back({"func_18_4917"});
        EXPECT_TRUE(prog.build(cart));
        if (form) prog.hold_alternative(form, {"body_18_483c.lst"});
        built[form] = true;
    }
    return progs[form];
}

struct Lane {
    uint8_t state[5], x[5], y[5], timer[5], kind[5];
};

// What the lane screen's set-up leaves.
void prepare_lane(KitMachine& m) {
    m.after_start_up(0x0F);
    m.fill(0xA600, 0x200, 0x00);
    m.poke(0xA7D0, {3, 3, 3, 3, 3});
    m.poke(0xA7D5, {0x90, 0x90, 0x90, 0x90, 0x90});
    m.poke(0xA7DA, {0x60, 0x60, 0x60, 0x60, 0x60});
    m.poke(0xA7DF, {0x02, 0x1A, 0x32, 0x4A, 0x62});
    m.set16("map_lane_sequence", 0x4A1A);
    m.set16("map_lane_sequence_start", 0x4A1A);
    m.set8("map_state_selector", 0x01);
}

void put_lane(KitMachine& m, const Lane& l) {
    m.poke(0xA7D0, std::vector<uint8_t>(l.state, l.state + 5));
    m.poke(0xA7D5, std::vector<uint8_t>(l.x, l.x + 5));
    m.poke(0xA7DA, std::vector<uint8_t>(l.y, l.y + 5));
    m.poke(0xA7DF, std::vector<uint8_t>(l.timer, l.timer + 5));
    m.poke(0xA7E4, std::vector<uint8_t>(l.kind, l.kind + 5));
}

// The lane's positions are in records 7-11 after every call.
void expect_records_follow(KitMachine& m) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.get8("map_sprite_records", 0x15 + 3 * i), m.get8("catch_object_x", i)) << "entry " << i;
        EXPECT_EQ(m.get8("map_sprite_records", 0x16 + 3 * i), m.get8("catch_object_y", i)) << "entry " << i;
    }
}

// One frame of the lane screen's tail: five calls, then the frame counter on.
::testing::AssertionResult lane_frame(KitMachine& m) {
    for (int k = 0; k < 5; ++k) {
        ::testing::AssertionResult r = m.call("func_18_483c");
        if (!r) return r;
        if (m.t->de != k) return ::testing::AssertionFailure() << "DE " << m.t->de << " after call " << k;
        expect_records_follow(m);
    }
    m.set8("map_frame_counter", (uint8_t)(m.get8("map_frame_counter") + 1));
    return ::testing::AssertionSuccess();
}

TEST(MapLaneStep, entries_leave_in_turn_with_the_kinds_of_the_sequence_and_park_at_its_end) {
    KitMachine m(lane_program());
    prepare_lane(m);
    // Entry i's countdown 2 + 0x18 i counts down on even frames; the even frame that finds it at
    // 0, frame 2 (2 + 0x18 i), lets the entry leave. Entry 0 parks again at frame 190 (0x5D
    // pixels later), before entry 4 leaves at 196; the fifth kind comes after the end mark.
    int departed = 0;
    const uint8_t kKinds[5] = {0x02, 0x05, 0x00, 0x04, 0x02};  // the end mark restarts the sequence
    for (int frame = 0; frame <= 196; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(lane_frame(m));
        EXPECT_EQ(m.get8("map_lane_index"), 5);
        for (int i = 0; i < 5; ++i) {
            const int leaves = 2 * (2 + 0x18 * i);
            const uint8_t state = m.get8("catch_object_state", i);
            const uint8_t x = m.get8("catch_object_x", i);
            const uint8_t id = m.get8("map_sprite_records", 0x17 + 3 * i);
            if (frame < leaves) {
                ASSERT_EQ(state, 3);
                EXPECT_EQ(x, 0x8E);
                EXPECT_EQ(m.get8("catch_object_y", i), 0x60);
                EXPECT_EQ(id, 0xFF);
                EXPECT_EQ(m.get8("catch_object_kind", i), kKinds[departed % 5]) << "entry " << i;
            } else if (frame == leaves) {
                EXPECT_EQ(state, 0) << "entry " << i;
                EXPECT_EQ(m.get8("catch_object_kind", i), kKinds[i]);
                EXPECT_EQ(id, kKinds[i] == 5 ? 0xFF : kKinds[i] + 0x18) << "entry " << i;
                ++departed;
            } else if (frame - leaves <= 2 * (0x8E - 0x32)) {
                // One pixel on each even frame after the departure.
                EXPECT_EQ(state, 0);
                EXPECT_EQ(x, 0x8E - (frame - leaves) / 2) << "entry " << i;
            }
        }
    }
    EXPECT_EQ(departed, 5);
    EXPECT_EQ(m.get16("map_lane_sequence"), 0x4A1A + 1);  // past the restart, one kind taken
    // Entry 0 parked at frame 190: waiting, its countdown 0x1C stepped on 190, 192, 194 and 196.
    EXPECT_EQ(m.get8("catch_object_state", 0), 3);
    EXPECT_EQ(m.get8("catch_object_x", 0), 0x8E);
    EXPECT_EQ(m.get8("catch_object_timer", 0), 0x1C - 4);
    EXPECT_EQ(m.get8("map_sprite_records", 0x17), 0xFF);
}

TEST(MapLaneStep, a_moving_entry_parks_below_0x32_and_counts_down_in_the_same_call) {
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(lane_program(form));
        prepare_lane(m);
        Lane l = {{0, 0, 4, 9, 0},
                  {0x32, 0x40, 0x70, 0x71, 0x33},
                  {0x60, 0x60, 0x61, 0x62, 0x60},
                  {0x00, 0x00, 0x07, 0x08, 0x00},
                  {1, 2, 3, 4, 0}};
        put_lane(m, l);
        m.set8("map_frame_counter", 0x10);
        ASSERT_TRUE(lane_frame(m));
        EXPECT_EQ(m.get8("catch_object_state", 0), 3);
        EXPECT_EQ(m.get8("catch_object_x", 0), 0x8E);
        EXPECT_EQ(m.get8("catch_object_timer", 0), 0x1B);  // 0x1C, then this even frame's step
        EXPECT_EQ(m.get8("catch_object_kind", 0), 0x02);   // from the sequence, still at its start
        EXPECT_EQ(m.get8("map_sprite_records", 0x17), 0xFF);
        EXPECT_EQ(m.get8("catch_object_x", 1), 0x3F);
        EXPECT_EQ(m.get8("catch_object_x", 4), 0x32);
        EXPECT_EQ(m.get8("catch_object_state", 4), 0);
        // States 4 and 9 are only copied.
        for (int i : {2, 3}) {
            EXPECT_EQ(m.get8("catch_object_state", i), l.state[i]);
            EXPECT_EQ(m.get8("catch_object_x", i), l.x[i]);
            EXPECT_EQ(m.get8("catch_object_y", i), l.y[i]);
            EXPECT_EQ(m.get8("catch_object_timer", i), l.timer[i]);
        }
        EXPECT_EQ(m.get16("map_lane_sequence"), 0x4A1A);
        // An odd frame: nothing moves or counts.
        ASSERT_TRUE(lane_frame(m));
        EXPECT_EQ(m.get8("catch_object_x", 1), 0x3F);
        EXPECT_EQ(m.get8("catch_object_timer", 0), 0x1B);
    }
}

TEST(MapLaneStep, the_grab_test_runs_only_while_the_grabber_closes_on_moving_frames) {
    for (uint8_t selector : {0x03, 0x02}) {
        for (uint8_t counter : {0x20, 0x21}) {
            SCOPED_TRACE("selector " + hex2(selector) + " counter " + hex2(counter));
            KitMachine m(lane_program());
            prepare_lane(m);
            Lane l = {{3, 0, 3, 0, 3},
                      {0x8E, 0x50, 0x8E, 0x60, 0x8E},
                      {0x60, 0x60, 0x60, 0x60, 0x60},
                      {0xFF, 0, 0xFF, 0, 0xFF},
                      {1, 1, 1, 1, 1}};
            put_lane(m, l);
            m.set8("map_state_selector", selector);
            m.set8("map_frame_counter", counter);
            m.clear_calls();
            std::vector<uint8_t> asked;
            for (int k = 0; k < 5; ++k) {
                m.poke(0xDD98, {0xEE});
                ASSERT_TRUE(m.call("func_18_483c"));
                if (m.peek(0xDD98) != 0xEE) asked.push_back(m.peek(0xDD98));
            }
            const bool tests = selector == 3 && !(counter & 1);
            EXPECT_EQ(asked, tests ? (std::vector<uint8_t>{1, 3}) : std::vector<uint8_t>{});
            EXPECT_EQ(m.call_count("func_18_4897"), tests ? 2 : 0);
        }
    }
}

TEST(MapLaneStep, a_carried_entry_follows_the_grabber_falls_at_state_7_and_is_awarded_at_0x68) {
    KitMachine m(lane_program());
    prepare_lane(m);
    Lane l = {{3, 3, 1, 3, 3},
              {0x8E, 0x8E, 0x50, 0x8E, 0x8E},
              {0x60, 0x60, 0x60, 0x60, 0x60},
              {0xFF, 0xFF, 0x00, 0xFF, 0xFF},
              {1, 1, 3, 1, 1}};
    put_lane(m, l);
    m.set8("map_sprite_records", 0x1B, 0x1D);  // entry 2's list (record 9): kind 3
    m.set8("map_sprite_records", 0x02, 0x06);  // the grabber (record 2) at (0x02, 0x5C)
    m.set8("map_sprite_records", 0x5C, 0x07);
    m.set8("map_state_selector", 0x05);
    m.set8("map_frame_counter", 0x01);  // carrying and falling go on every frame
    ASSERT_TRUE(lane_frame(m));
    EXPECT_EQ(m.get8("catch_object_x", 2), 0xFE);  // 0x02 - 4, 8-bit
    EXPECT_EQ(m.get8("catch_object_y", 2), 0x64);
    EXPECT_EQ(m.get8("catch_object_state", 2), 1);
    m.set8("map_state_selector", 0x07);  // released
    ASSERT_TRUE(lane_frame(m));
    EXPECT_EQ(m.get8("catch_object_state", 2), 2);
    EXPECT_EQ(m.get8("catch_object_y", 2), 0x64);
    for (uint8_t y = 0x65; y < 0x68; ++y) {
        m.clear_calls();
        ASSERT_TRUE(lane_frame(m));
        EXPECT_EQ(m.get8("catch_object_y", 2), y);
        EXPECT_EQ(m.get8("catch_object_state", 2), 2);
        EXPECT_EQ(m.call_count("func_18_4917"), 0);
    }
    m.clear_calls();
    ASSERT_TRUE(lane_frame(m));
    EXPECT_EQ(m.get8("catch_object_y", 2), 0x68);
    EXPECT_EQ(m.get8("catch_object_state", 2), 3);
    EXPECT_EQ(m.get8("catch_object_timer", 2), 0xFF);
    EXPECT_EQ(m.get8("map_state_selector"), 8);
    EXPECT_EQ(m.get8("map_step_counter"), 0x14);
    EXPECT_EQ(m.get8("map_choice"), 3);
    EXPECT_EQ(m.calls(), (Calls{"func_18_4917"}));
    // Waiting for ever: back at the lane's start, hidden, and never leaving.
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(lane_frame(m));
    EXPECT_EQ(m.get8("catch_object_x", 2), 0x8E);
    EXPECT_EQ(m.get8("catch_object_y", 2), 0x60);
    EXPECT_EQ(m.get8("catch_object_state", 2), 3);
    EXPECT_EQ(m.get8("map_sprite_records", 0x1D), 0xFF);
    EXPECT_EQ(m.get16("map_lane_sequence"), 0x4A1A);
}

TEST(MapLaneStep, an_entry_at_the_bottom_is_the_prize_and_the_award_follows_the_screens_writes) {
    KitMachine m(lane_program());
    prepare_lane(m);
    Lane l = {{3, 3, 2, 3, 3}, {0x8E, 0x8E, 0x40, 0x8E, 0x8E}, {0x60, 0x60, 0x67, 0x60, 0x60},
              {0xFF, 0xFF, 0x00, 0xFF, 0xFF}, {1, 1, 4, 1, 1}};
    put_lane(m, l);
    m.set8("map_sprite_records", 0x1C, 0x1D);  // entry 2's list (record 9): kind 4
    m.set8("map_state_selector", 0x07);
    m.set8("map_lane_index", 2);
    watch_writes(m);
    ASSERT_TRUE(m.call("func_18_483c"));
    const std::vector<std::string> writes = write_order(m);
    ASSERT_EQ(writes.size(), 7u + 10u + 1u) << ::testing::PrintToString(writes);
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 7),
              (std::vector<std::string>{"A7DC=68", "A7D2=03", "A7E1=FF", "A7A6=08", "A7A7=14", "A7A8=04", "call"}));
    EXPECT_EQ(writes.back(), "A7E9=03");  // the records' places (ten writes), then the index
    expect_records_follow(m);
}

TEST(MapLaneStep, an_index_of_5_or_more_starts_again_at_entry_0) {
    for (int form = 0; form < 2; ++form)
        for (uint8_t index : {0x04, 0x05, 0x06, 0xFF}) {
            SCOPED_TRACE("index " + hex2(index) + ", form " + std::to_string(form));
            const int entry = index == 0x04 ? 4 : 0;
            KitMachine m(lane_program(form));
            prepare_lane(m);
            m.set8("map_lane_index", index);
            m.set8("map_frame_counter", 0x02);
            ASSERT_TRUE(m.call("func_18_483c"));
            EXPECT_EQ(m.t->de, entry);
            EXPECT_EQ(m.get8("map_lane_index"), entry + 1);
            const uint8_t kTimers[5] = {0x02, 0x1A, 0x32, 0x4A, 0x62};
            for (int i = 0; i < 5; ++i)  // only the entry numbered was stepped
                EXPECT_EQ(m.get8("catch_object_timer", i), kTimers[i] - (i == entry)) << "entry " << i;
        }
}

}  // namespace
