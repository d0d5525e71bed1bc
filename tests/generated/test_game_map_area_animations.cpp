// The per-frame animations of area screens 6 and 7 (bank 0x0F): sub-mode 6's cycling records,
// walking record and counting blocks (0F:5EC7), sub-mode 7's record animation, flash sprite and
// palette flicker (0F:5FE8) and its walking figure (0F:60CB-61CA) with the random choice of its
// next mode. Frames run through the map's frame step (the counters 0F:413E, then the area's
// routine) with synthetic tables; the sprite pass 0F:6277 and the block drawer 18:5147 behind
// 0x3F8E are logged stand-ins, so the call log and its count byte (0xDE00) on the bus log show
// when the records are drawn and the blocks redrawn. Translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

std::string hex2(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

uint16_t rec(int n, int byte) { return (uint16_t)(0xA6B5 + 3 * n + byte); }  // map_sprite_records
uint16_t block_id(int n) { return (uint16_t)(0xA7D0 + 3 * n + 2); }          // map_block_list
constexpr uint16_t kFlags = 0xA862;      // node flag bytes of indexes 0x1A-0x1D
constexpr uint16_t kCallCount = 0xDE00;  // the call log's count byte
constexpr uint16_t kPaletteBg = 0xA27E, kPaletteObj1 = 0xA280, kFlicker = 0xA797;
constexpr uint16_t kClock = 0xA798;

// Sub-mode 6's seven tables (0F:5FA0 + 8t): entry i of table t reads 0x20 + 0x10t + i.
uint8_t table6(int t, int i) { return (uint8_t)(0x20 + 0x10 * t + i); }
// Sub-mode 7's tables: the walking and standing offsets and the flash sprite's four places.
constexpr uint8_t kWalkFrames[4] = {0x10, 0x20, 0x30, 0x40};   // 0F:61CB
constexpr uint8_t kStandFrames[4] = {0x05, 0x06, 0x07, 0x08};  // 0F:61CF
constexpr uint8_t kFlashXs[4] = {0x18, 0x38, 0x58, 0x78};      // 0F:61D3

// The cart; from form 1 on, the k-th form of every open place of the two listings (a place's
// last where it has fewer).
KitProgram& program(int form = 0) {
    static KitProgram* built[4] = {nullptr, nullptr, nullptr, nullptr};
    if (!built[form]) {
        WorldMapCart c;
        c.code["func_0f_6277"] = "ret";
        c.code["func_18_5147"] = "ret";
        KitCart cart = world_map_cart(c);
        Bytes tables;
        for (int t = 0; t < 7; t++)
            for (int i = 0; i < 8; i++) tables.push_back(table6(t, i));
        cart.data.push_back({0x0F, 0x5FA0, tables});
        cart.data.push_back({0x0F, 0x61CB, Bytes(kWalkFrames, kWalkFrames + 4)});
        cart.data.push_back({0x0F, 0x61CF, Bytes(kStandFrames, kStandFrames + 4)});
        cart.data.push_back({0x0F, 0x61D3, Bytes(kFlashXs, kFlashXs + 4)});
        auto* p = new KitProgram;
        EXPECT_TRUE(p->build(cart));
        if (form) p->hold_alternative(form, {"body_0f_5ec7", "body_0f_5fe8"});
        built[form] = p;
    }
    return *built[form];
}
const int kForms = 2;
const int kStandForms = 4;  // the standing step's place has four forms

// Every test runs on each form of the open places.
class MapSixFrames : public ::testing::TestWithParam<int> {};
class MapSevenFrames : public ::testing::TestWithParam<int> {};
class MapSevenWalker : public ::testing::TestWithParam<int> {};
class MapSevenChoice : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Forms, MapSixFrames, ::testing::Range(0, kForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapSevenFrames, ::testing::Range(0, kForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapSevenWalker, ::testing::Range(0, kStandForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapSevenChoice, ::testing::Range(0, kForms));

// One frame of an area screen as the map's frame step runs it.
::testing::AssertionResult frame(KitMachine& m, const char* handler) {
    ::testing::AssertionResult r = m.call("func_0f_413e");
    if (!r) return r;
    return m.call(handler);
}

Writes writes_of(const KitMachine& m) {
    Writes w;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) w.push_back({a.address, a.value});
    return w;
}

// =============================================================================================
// Sub-mode 6.

struct Area6 {
    uint8_t counter;   // map_frame_counter before the step (the frame runs with counter + 1)
    Bytes flags;       // 0xA862-0xA865
    uint8_t x2, y2;    // record 2
    uint8_t x5;        // record 5's X
    uint8_t figure;    // map_figure_pos
    uint8_t e2, e3;    // block ids of list entries 2 and 3
};

void prepare6(KitMachine& m, const Area6& s) {
    WorldMapScene scene;
    scene.submode = 6;
    prepare_world_map(m, scene);
    m.set8("map_frame_counter", s.counter);
    m.poke(kFlags, s.flags);
    m.poke(rec(2, 0), {s.x2, s.y2});
    m.poke(rec(5, 0), {s.x5});
    m.set8("map_figure_pos", s.figure);
    m.poke(block_id(0), {0x55});
    m.poke(block_id(1), {0x55});
    m.poke(block_id(2), {s.e2});
    m.poke(block_id(3), {s.e3});
    m.clear_calls();
}

const Bytes kWalkOn = {0x80, 0x00, 0x80, 0x00};  // 0x1A and 0x1C set: record 2 walks, entry 2 counts

// f = 0x20: every step runs; the bus log gives each write's value and place in the order.
TEST_P(MapSixFrames, frame_0x20_walks_moves_cycles_draws_then_sets_counts_and_redraws_the_blocks) {
    KitMachine m(program(GetParam()));
    prepare6(m, {0x1F, kWalkOn, 0x4C, 0x10, 0x40, 0x2E, 0x06, 0x09});
    m.log_bus({{0xA6B5, 0xA6E4}, {0xA7D0, 0xA7FF}, {kCallCount, kCallCount}});
    ASSERT_TRUE(frame(m, "func_0f_5ec7"));
    const Writes expected = {
        {rec(2, 0), 0x4D}, {rec(2, 1), 0x11},  // the walk
        {rec(5, 0), 0x41},                      // record 5 on an even frame
        {rec(6, 2), table6(0, 2)}, {rec(0, 1), table6(1, 2)}, {rec(1, 1), table6(2, 2)},
        {rec(3, 0), table6(3, 2)}, {rec(4, 0), table6(4, 2)},  // k = 2
        {kCallCount, 0x01},                                    // the records drawn
        {block_id(0), table6(5, 1)}, {block_id(1), table6(6, 1)},  // j = 1
        {block_id(2), 0x07},                                        // entry 2 counts
        {kCallCount, 0x02},                                         // the blocks redrawn
    };
    EXPECT_EQ(writes_of(m), expected);
    EXPECT_EQ(m.calls(), (Calls{"func_0f_6277", "func_18_5147"}));
}

struct SixCase {
    const char* what;
    Area6 before;
    uint8_t x2, y2, x5, e2, e3;  // after
    bool redraw;
};

TEST_P(MapSixFrames, one_frame_moves_and_counts_only_where_its_frame_and_flags_allow) {
    const Bytes none = {0, 0, 0, 0};
    const SixCase cases[] = {
        {"f 0x08: walk and move, k 0, no blocks", {0x07, kWalkOn, 0x4C, 0x10, 0x40, 0x2E, 0x06, 0x09},
         0x4D, 0x11, 0x41, 0x06, 0x09, false},
        {"walk from 0x5B: X 0x5C, Y kept", {0x23, kWalkOn, 0x5B, 0x13, 0x40, 0x00, 0x06, 0x09},
         0x5C, 0x13, 0x40, 0x06, 0x09, false},
        {"at X 0x5C nothing, Y kept below 0x13", {0x23, kWalkOn, 0x5C, 0x10, 0x40, 0x00, 0x06, 0x09},
         0x5C, 0x10, 0x40, 0x06, 0x09, false},
        {"Y at 0x13 stays while X moves", {0x23, kWalkOn, 0x50, 0x13, 0x40, 0x00, 0x06, 0x09},
         0x51, 0x13, 0x40, 0x06, 0x09, false},
        {"0x1C and 0x1D set: no walk", {0x23, {0x00, 0x00, 0x80, 0x80}, 0x4C, 0x10, 0x40, 0x00, 0x06, 0x09},
         0x4C, 0x10, 0x40, 0x06, 0x09, false},
        {"0x1C clear: no walk", {0x23, {0x80, 0x80, 0x00, 0x00}, 0x4C, 0x10, 0x40, 0x00, 0x06, 0x09},
         0x4C, 0x10, 0x40, 0x06, 0x09, false},
        {"f 0x22: no walk on a frame not 4th", {0x21, kWalkOn, 0x4C, 0x10, 0x40, 0x2E, 0x06, 0x09},
         0x4C, 0x10, 0x41, 0x06, 0x09, false},
        {"figure at 0x2D: record 5 stays", {0x23, none, 0x4C, 0x10, 0x40, 0x2D, 0x06, 0x09},
         0x4C, 0x10, 0x40, 0x06, 0x09, false},
        {"odd frame: record 5 stays", {0x24, none, 0x4C, 0x10, 0x40, 0x2E, 0x06, 0x09},
         0x4C, 0x10, 0x40, 0x06, 0x09, false},
        {"record 5 up to 0x4A", {0x23, none, 0x4C, 0x10, 0x49, 0xFF, 0x06, 0x09},
         0x4C, 0x10, 0x4A, 0x06, 0x09, false},
        {"record 5 at 0x4A stays", {0x23, none, 0x4C, 0x10, 0x4A, 0xFF, 0x06, 0x09},
         0x4C, 0x10, 0x4A, 0x06, 0x09, false},
        {"entry 3 counts (0x1B set, 0x1C clear), entry 2 not", {0x3F, {0x80, 0x80, 0x00, 0x00}, 0x4C, 0x10, 0x40, 0x00, 0x06, 0x0A},
         0x4C, 0x10, 0x40, 0x06, 0x0B, true},
        {"entry 3 stays while 0x1C is set", {0x3F, {0x80, 0x80, 0x80, 0x80}, 0x4C, 0x10, 0x40, 0x00, 0x06, 0x09},
         0x4C, 0x10, 0x40, 0x06, 0x09, true},
        {"entry 2 at 0x08 stays", {0x4F, kWalkOn, 0x5C, 0x13, 0x40, 0x00, 0x08, 0x09},
         0x5C, 0x13, 0x40, 0x08, 0x09, true},
        {"entry 3 at 0x0B stays", {0x5F, {0x00, 0x80, 0x00, 0x00}, 0x4C, 0x10, 0x40, 0x00, 0x06, 0x0B},
         0x4C, 0x10, 0x40, 0x06, 0x0B, true},
        {"f 0x00 after 0xFF: k 0, j 0, entry 2 reaches 0x08", {0xFF, kWalkOn, 0x5C, 0x13, 0x40, 0x00, 0x07, 0x09},
         0x5C, 0x13, 0x40, 0x08, 0x09, true},
        {"f 0xF0: k 7, j 7", {0xEF, none, 0x4C, 0x10, 0x40, 0x00, 0x06, 0x09},
         0x4C, 0x10, 0x40, 0x06, 0x09, true},
    };
    for (const SixCase& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(program(GetParam()));
        prepare6(m, c.before);
        ASSERT_TRUE(frame(m, "func_0f_5ec7"));
        const uint8_t f = (uint8_t)(c.before.counter + 1);
        EXPECT_EQ(m.get8("map_frame_counter"), f);
        EXPECT_EQ(m.peek(rec(2, 0)), c.x2);
        EXPECT_EQ(m.peek(rec(2, 1)), c.y2);
        EXPECT_EQ(m.peek(rec(5, 0)), c.x5);
        EXPECT_EQ(m.peek(block_id(2)), c.e2);
        EXPECT_EQ(m.peek(block_id(3)), c.e3);
        const int k = (f & 0x70) >> 4, j = f >> 5;
        EXPECT_EQ(m.peek(rec(6, 2)), table6(0, k));
        EXPECT_EQ(m.peek(rec(0, 1)), table6(1, k));
        EXPECT_EQ(m.peek(rec(1, 1)), table6(2, k));
        EXPECT_EQ(m.peek(rec(3, 0)), table6(3, k));
        EXPECT_EQ(m.peek(rec(4, 0)), table6(4, k));
        EXPECT_EQ(m.peek(block_id(0)), c.redraw ? table6(5, j) : 0x55);
        EXPECT_EQ(m.peek(block_id(1)), c.redraw ? table6(6, j) : 0x55);
        EXPECT_EQ(m.calls(), (c.redraw ? Calls{"func_0f_6277", "func_18_5147"} : Calls{"func_0f_6277"}));
    }
}

// From the set-up's places: record 2 walks one step every 4th frame to (0x5C, 0x13), its Y
// stopping after three steps; entry 2 counts from 0x06 to 0x08 on 16th frames; record 5 moves
// every 2nd frame to 0x4A; the blocks are redrawn on 16th frames only.
TEST_P(MapSixFrames, seventy_two_frames_walk_record_2_count_entry_2_and_redraw_every_16th_frame) {
    struct Check {
        int frame;
        uint8_t x2, y2, x5, e2;
        int redraws;
    };
    const Check checks[] = {
        {1, 0x4C, 0x10, 0x44, 0x06, 0},  {2, 0x4C, 0x10, 0x45, 0x06, 0},  {4, 0x4D, 0x11, 0x46, 0x06, 0},
        {12, 0x4F, 0x13, 0x4A, 0x06, 0}, {15, 0x4F, 0x13, 0x4A, 0x06, 0}, {16, 0x50, 0x13, 0x4A, 0x07, 1},
        {32, 0x54, 0x13, 0x4A, 0x08, 2}, {63, 0x5B, 0x13, 0x4A, 0x08, 3}, {64, 0x5C, 0x13, 0x4A, 0x08, 4},
        {72, 0x5C, 0x13, 0x4A, 0x08, 4},
    };
    KitMachine m(program(GetParam()));
    prepare6(m, {0x00, kWalkOn, 0x4C, 0x10, 0x44, 0x2E, 0x06, 0x09});
    int done = 0;
    for (const Check& c : checks) {
        SCOPED_TRACE("after frame " + std::to_string(c.frame));
        for (; done < c.frame; done++) ASSERT_TRUE(frame(m, "func_0f_5ec7"));
        EXPECT_EQ(m.peek(rec(2, 0)), c.x2);
        EXPECT_EQ(m.peek(rec(2, 1)), c.y2);
        EXPECT_EQ(m.peek(rec(5, 0)), c.x5);
        EXPECT_EQ(m.peek(block_id(2)), c.e2);
        EXPECT_EQ(m.peek(block_id(3)), 0x09);
        EXPECT_EQ(m.call_count("func_18_5147"), c.redraws);
        EXPECT_EQ(m.call_count("func_0f_6277"), c.frame);
    }
}

// =============================================================================================
// Sub-mode 7.

void prepare7(KitMachine& m, uint8_t counter) {
    WorldMapScene scene;
    scene.submode = 7;
    prepare_world_map(m, scene);
    m.set8("map_frame_counter", counter);
    m.set8("map_walker_timer", 0xFF);  // standing, no choice
    m.poke(rec(3, 0), {0x50, 0x40, 0x00});
    m.clear_calls();
}

// The divider is set between the counters and the routine so that DIV reads `value` at the
// routine's read, which comes 0x30-0x12F divider counts after the setting (about 0xB0 on a 4th
// frame); the tests assert the value read.
constexpr int kDivLead = 0x30;

::testing::AssertionResult frame_with_div(KitMachine& m, uint8_t value, size_t* reads_before = nullptr) {
    ::testing::AssertionResult r = m.call("func_0f_413e");
    if (!r) return r;
    if (reads_before) *reads_before = m.timer_reads().size();
    m.set_divider((uint16_t)((value << 8) - kDivLead));
    return m.call("func_0f_5fe8");
}

// Record 1 steps through 0x35-0x37 on 8th frames (map_bob_phase 1, 2, 0).
TEST_P(MapSevenFrames, record_1_steps_its_three_ids_every_8th_frame) {
    struct Check {
        int frame;
        uint8_t id, phase;
    };
    const Check checks[] = {{7, 0x77, 0}, {8, 0x36, 1}, {15, 0x36, 1}, {16, 0x37, 2}, {23, 0x37, 2}, {24, 0x35, 0}, {32, 0x36, 1}};
    KitMachine m(program(GetParam()));
    prepare7(m, 0x00);
    m.poke(rec(1, 2), {0x77});
    int done = 0;
    for (const Check& c : checks) {
        SCOPED_TRACE("after frame " + std::to_string(c.frame));
        for (; done < c.frame; done++) ASSERT_TRUE(frame(m, "func_0f_5fe8"));
        EXPECT_EQ(m.peek(rec(1, 2)), c.id);
        EXPECT_EQ(m.get8("map_bob_phase"), c.phase);
    }
}

// On 4th frames the flash sprite is hidden, then shown at the next place when the DIV value read
// has bits 1-6 clear; other frames read nothing and leave it.
TEST_P(MapSevenFrames, the_flash_follows_the_divider_read_on_4th_frames) {
    struct FlashCase {
        uint8_t div, spot;
        bool flash;
    };
    const FlashCase cases[] = {
        {0x81, 3, true}, {0x02, 3, false}, {0x00, 1, true}, {0x80, 0, true}, {0x01, 2, true},
        {0x7E, 1, false}, {0x40, 1, false}, {0xFF, 0, false}, {0x82, 2, false},
    };
    for (const FlashCase& c : cases) {
        SCOPED_TRACE("DIV " + hex2(c.div) + ", spot " + std::to_string(c.spot));
        KitMachine m(program(GetParam()));
        prepare7(m, 0x03);
        m.set8("map_flash_spot", c.spot);
        m.poke(rec(2, 0), {0x99, 0x40, 0x38});
        size_t before = 0;
        ASSERT_TRUE(frame_with_div(m, c.div, &before));
        const std::vector<KitBusAccess> reads = m.timer_reads();
        ASSERT_EQ(reads.size(), before + 1);
        ASSERT_EQ(reads.back().address, 0xFF04);
        ASSERT_EQ(reads.back().value, c.div);
        const uint8_t spot = c.flash ? (uint8_t)((c.spot + 1) & 3) : c.spot;
        EXPECT_EQ(m.peek(rec(2, 2)), c.flash ? 0x38 : 0xFF);
        EXPECT_EQ(m.get8("map_flash_spot"), spot);
        EXPECT_EQ(m.peek(rec(2, 0)), c.flash ? kFlashXs[spot] : 0x99);
        EXPECT_EQ(m.peek(rec(2, 1)), 0x40);
    }
    for (uint8_t counter : {0x00, 0x01, 0x02, 0x04}) {  // frames 1, 2, 3, 5
        SCOPED_TRACE("frame " + std::to_string(counter + 1));
        KitMachine m(program(GetParam()));
        prepare7(m, counter);
        m.poke(rec(2, 0), {0x99, 0x40, 0x38});
        size_t before = 0;
        ASSERT_TRUE(frame_with_div(m, 0x00, &before));
        EXPECT_EQ(m.timer_reads().size(), before);
        EXPECT_EQ(m.peek(rec(2, 2)), 0x38);
        EXPECT_EQ(m.peek(rec(2, 0)), 0x99);
    }
}

// The flicker over six 4th frames: from idle a flash inverts the palettes (state 1); then
// normal (state 2), inverted (state 0) and normal again, a flash in between not restarting it;
// the frames between write no palette. Each 4th frame's writes in order.
TEST_P(MapSevenFrames, a_flash_from_idle_starts_the_flicker_and_a_flash_during_it_does_not_restart_it) {
    const Writes idle_flash = {{kPaletteBg, 0xE1}, {kPaletteObj1, 0x39}, {kPaletteBg, 0x1E}, {kPaletteObj1, 0xC6}, {kFlicker, 0x01}};
    const Writes state_1 = {{kFlicker, 0x02}, {kPaletteBg, 0xE1}, {kPaletteObj1, 0x39}};
    const Writes state_2 = {{kFlicker, 0x00}, {kPaletteBg, 0x1E}, {kPaletteObj1, 0xC6}};
    const Writes idle = {{kPaletteBg, 0xE1}, {kPaletteObj1, 0x39}};
    struct Step {
        bool flash;
        Writes writes;
    };
    const Step steps[] = {
        {true, idle_flash}, {false, state_1}, {true, state_2}, {false, idle}, {true, idle_flash}, {true, state_1},
        {false, state_2},
    };
    KitMachine m(program(GetParam()));
    prepare7(m, 0x00);
    for (size_t s = 0; s < sizeof steps / sizeof steps[0]; s++) {
        SCOPED_TRACE("4th frame " + std::to_string(s + 1));
        for (int between = 0; between < 3; between++) {
            m.log_bus({{kPaletteBg, kPaletteObj1}, {kFlicker, kFlicker}});
            m.clear_bus_log();
            ASSERT_TRUE(frame(m, "func_0f_5fe8"));
            EXPECT_EQ(writes_of(m), Writes{});
        }
        m.log_bus({{kPaletteBg, kPaletteObj1}, {kFlicker, kFlicker}});
        m.clear_bus_log();
        ASSERT_TRUE(frame_with_div(m, steps[s].flash ? 0x81 : 0x02));
        ASSERT_EQ(m.timer_reads().back().value, steps[s].flash ? 0x81 : 0x02);
        EXPECT_EQ(m.peek(rec(2, 2)), steps[s].flash ? 0x38 : 0xFF);
        EXPECT_EQ(writes_of(m), steps[s].writes);
    }
}

// While a fade runs the flash still shows, but no palette is written and the state stays.
TEST_P(MapSevenFrames, during_a_fade_the_flash_shows_without_palette_writes_or_state_change) {
    struct FadeCase {
        uint8_t fade, state;
        bool flash;
    };
    const FadeCase cases[] = {{1, 0, true}, {2, 0, true}, {2, 1, false}, {1, 2, true}, {0x80, 1, false}};
    for (const FadeCase& c : cases) {
        SCOPED_TRACE("fade " + std::to_string(c.fade) + ", state " + std::to_string(c.state));
        KitMachine m(program(GetParam()));
        prepare7(m, 0x07);
        m.set8("map_fade_phase", c.fade);
        m.set8("map_pointer_frame", c.state);
        m.set8("palette_bg", 0x5A);
        m.set8("palette_obj1", 0xA5);
        m.log_bus({{kPaletteBg, kPaletteObj1}, {kFlicker, kFlicker}});
        ASSERT_TRUE(frame_with_div(m, c.flash ? 0x81 : 0x02));
        EXPECT_EQ(m.peek(rec(2, 2)), c.flash ? 0x38 : 0xFF);
        EXPECT_EQ(writes_of(m), Writes{});
        EXPECT_EQ(m.get8("map_pointer_frame"), c.state);
    }
}

// The walker step: on even frames map_walker_clock counts first, then the routine of
// map_walker_mode runs with the new clock; odd frames leave both; the records are drawn always.
TEST_P(MapSevenFrames, the_walker_steps_on_even_frames_after_its_clock_by_mode) {
    struct WalkerCase {
        uint8_t counter, mode, clock;
        // After:
        uint8_t clock_after, x, y, id, timer;
    };
    const WalkerCase cases[] = {
        {0x05, 0x01, 0x00, 0x01, 0x4F, 0x40, 0x20 + 0x39, 0xFF},   // walk left, c 1
        {0x05, 0x02, 0x02, 0x03, 0x51, 0x40, 0x40 + 0x3C, 0xFF},   // walk right, c 3
        {0x05, 0x02, 0x01, 0x02, 0x50, 0x40, 0x30 + 0x3C, 0xFF},   // c 2: no pixel
        {0x05, 0x03, 0x00, 0x01, 0x50, 0x3C, 0xFF, 0xFF},          // up, hidden
        {0x05, 0x04, 0x00, 0x01, 0x50, 0x44, 0xFF, 0xFF},          // down, hidden
        {0x05, 0x00, 0x07, 0x08, 0x50, 0x40, 0x07 + 0x3F, 0xFE},   // stand: (8 AND 0x0C) >> 2 = 2
        {0x05, 0x05, 0x03, 0x04, 0x50, 0x40, 0x06 + 0x3F, 0xFE},   // 5 stands
        {0x05, 0xFF, 0xFF, 0x00, 0x50, 0x40, 0x05 + 0x3F, 0xFE},   // 0xFF stands; the clock wraps
        {0x06, 0x01, 0x00, 0x00, 0x50, 0x40, 0x00, 0xFF},          // odd frame: nothing
        {0x06, 0x00, 0x07, 0x07, 0x50, 0x40, 0x00, 0xFF},
    };
    {
        for (const WalkerCase& c : cases) {
            SCOPED_TRACE("frame " + hex2(c.counter + 1) + ", mode " +
                         hex2(c.mode) + ", clock " + hex2(c.clock));
            KitMachine m(program(GetParam()));
            prepare7(m, c.counter);
            m.set8("map_walker_mode", c.mode);
            m.set8("map_walker_clock", c.clock);
            m.log_bus({{rec(3, 0), rec(3, 2)}, {kClock, kClock}});
            ASSERT_TRUE(frame(m, "func_0f_5fe8"));
            EXPECT_EQ(m.get8("map_walker_clock"), c.clock_after);
            EXPECT_EQ(m.peek(rec(3, 0)), c.x);
            EXPECT_EQ(m.peek(rec(3, 1)), c.y);
            EXPECT_EQ(m.peek(rec(3, 2)), c.id);
            EXPECT_EQ(m.get8("map_walker_timer"), c.timer);
            EXPECT_EQ(m.get8("map_walker_mode"), c.mode);
            const Writes w = writes_of(m);
            if (c.clock_after != c.clock) {
                ASSERT_FALSE(w.empty());
                EXPECT_EQ(w.front(), (std::pair<uint16_t, uint8_t>{kClock, c.clock_after}));
            } else {
                EXPECT_EQ(w, Writes{});
            }
            EXPECT_EQ(m.calls().back(), "func_0f_6277");
        }
    }
}

// =============================================================================================
// The walker's routines, called as the step calls them (clock given, not counted).

struct Walker {
    uint8_t mode, clock, x, y, timer;
};

void prepare_walker(KitMachine& m, const Walker& w) {
    prepare7(m, 0x00);
    m.set8("map_walker_mode", w.mode);
    m.set8("map_walker_clock", w.clock);
    m.set8("map_walker_timer", w.timer);
    m.poke(rec(3, 0), {w.x, w.y, 0x77});
}

struct WalkerStep {
    const char* entry;
    Walker before;
    uint8_t x, y, id, mode, timer;  // mode 0xEE: a random choice (timer 0x1E)
};
constexpr uint8_t kChosen = 0xEE;

TEST_P(MapSevenWalker, each_routine_moves_shows_hides_and_hands_on_at_its_bounds) {
    constexpr uint8_t w1 = kWalkFrames[1] + 0x39, w2 = kWalkFrames[2] + 0x39, w3 = kWalkFrames[3] + 0x39;
    const WalkerStep cases[] = {
        // Walking left: one pixel on odd clocks; the choice below 0x28, X kept.
        {"func_0f_60cb", {1, 0x01, 0x28, 0x20, 9}, 0x27, 0x20, w1, 1, 9},
        {"func_0f_60cb", {1, 0x02, 0x27, 0x20, 9}, 0x27, 0x20, w2, kChosen, 0x1E},
        {"func_0f_60cb", {1, 0x02, 0x30, 0x20, 9}, 0x30, 0x20, w2, 1, 9},
        {"func_0f_60cb", {1, 0x03, 0x30, 0x20, 9}, 0x2F, 0x20, w3, 1, 9},
        // Hidden where 0x40 <= X < 0x60 and Y >= 0x50.
        {"func_0f_60cb", {1, 0x01, 0x51, 0x50, 9}, 0x50, 0x50, 0xFF, 1, 9},
        {"func_0f_60cb", {1, 0x01, 0x51, 0x4F, 9}, 0x50, 0x4F, w1, 1, 9},
        {"func_0f_60cb", {1, 0x01, 0x61, 0x50, 9}, 0x60, 0x50, w1, 1, 9},
        {"func_0f_60cb", {1, 0x01, 0x41, 0xFF, 9}, 0x40, 0xFF, 0xFF, 1, 9},
        // Walking right: the choice from 0x78 on.
        {"func_0f_60fd", {2, 0x01, 0x77, 0x20, 9}, 0x78, 0x20, kWalkFrames[1] + 0x3C, 2, 9},
        {"func_0f_60fd", {2, 0x03, 0x78, 0x20, 9}, 0x78, 0x20, kWalkFrames[3] + 0x3C, kChosen, 0x1E},
        {"func_0f_60fd", {2, 0x00, 0x50, 0x50, 9}, 0x50, 0x50, 0xFF, 2, 9},
        {"func_0f_60fd", {2, 0x01, 0x5F, 0x50, 9}, 0x60, 0x50, kWalkFrames[1] + 0x3C, 2, 9},
        {"func_0f_60fd", {2, 0x01, 0x3F, 0x50, 9}, 0x40, 0x50, 0xFF, 2, 9},
        // Up: four pixels hidden; below 0x36 id 0x3F and the direction by X.
        {"func_0f_612f", {3, 0x00, 0x50, 0x36, 9}, 0x50, 0x32, 0xFF, 3, 9},
        {"func_0f_612f", {3, 0x00, 0x32, 0x32, 9}, 0x32, 0x32, 0x3F, 1, 9},
        {"func_0f_612f", {3, 0x00, 0x31, 0x32, 9}, 0x31, 0x32, 0x3F, 2, 0x1E},
        // Down: from 0x62 on the same choice.
        {"func_0f_6147", {4, 0x00, 0x50, 0x5E, 9}, 0x50, 0x62, 0xFF, 4, 9},
        {"func_0f_6147", {4, 0x00, 0x50, 0x62, 9}, 0x50, 0x62, 0x3F, 1, 9},
        {"func_0f_6147", {4, 0x00, 0x10, 0x70, 9}, 0x10, 0x70, 0x3F, 2, 0x1E},
        // Standing: the id by (c AND 0x0C) >> 2, the timer counting down, the choice at 0.
        {"func_0f_615f", {0, 0x03, 0x50, 0x20, 0x1E}, 0x50, 0x20, kStandFrames[0] + 0x3F, 0, 0x1D},
        {"func_0f_615f", {0, 0x0D, 0x50, 0x20, 0x01}, 0x50, 0x20, kStandFrames[3] + 0x3F, 0, 0x00},
        {"func_0f_615f", {0, 0x06, 0x50, 0x20, 0x00}, 0x50, 0x20, kStandFrames[1] + 0x3F, kChosen, 0x1E},
    };
    {
        for (const WalkerStep& c : cases) {
            SCOPED_TRACE(std::string(c.entry) + " at (" + hex2(c.before.x) + ", " +
                         hex2(c.before.y) + "), clock " + hex2(c.before.clock));
            KitMachine m(program(GetParam()));
            prepare_walker(m, c.before);
            m.set_divider(0x1234);
            ASSERT_TRUE(m.call(c.entry));
            EXPECT_EQ(m.peek(rec(3, 0)), c.x);
            EXPECT_EQ(m.peek(rec(3, 1)), c.y);
            EXPECT_EQ(m.peek(rec(3, 2)), c.id);
            EXPECT_EQ(m.get8("map_walker_timer"), c.timer);
            EXPECT_EQ(m.get8("map_walker_clock"), c.before.clock);
            if (c.mode == kChosen) {
                EXPECT_FALSE(m.timer_reads().empty());
                EXPECT_NE(m.get8("map_walker_mode"), c.before.mode);
            } else {
                EXPECT_EQ(m.timer_reads().size(), 0u);
                EXPECT_EQ(m.get8("map_walker_mode"), c.mode);
            }
        }
    }
}

// The random choice, over divider and timer phases: each try reads DIV and TIMA once; a try is
// refused or accepted as r = (DIV + TIMA) AND 7 and the mode m decide, and only the last try is
// accepted, storing its mode with the timer 0x1E.
int accepted(uint8_t r, uint8_t m) {  // the mode taken, or -1 for a refusal
    if (r == m) return -1;
    if (r == 0) return 0;
    if (r >= 5) r = (uint8_t)(r - 4);
    if (r >= 3) return m < 3 ? r : -1;
    return m >= 3 ? r : -1;
}

TEST_P(MapSevenChoice, every_try_reads_both_registers_and_the_accepted_mode_obeys_the_rule) {
    struct From {
        uint8_t mode;
        std::set<int> outcomes;
    };
    const From froms[] = {{0, {3, 4}}, {1, {0, 3, 4}}, {2, {0, 3, 4}}, {5, {0, 1, 2}}, {7, {0, 1, 2}}};
    for (const From& from : froms) {
        std::set<int> seen;
        int refusals = 0;
        for (uint16_t counter = 0; counter < 0x1000; counter += 0x0130) {
            for (uint8_t tima : {0x00, 0x03, 0x06}) {
                SCOPED_TRACE("mode " + std::to_string(from.mode) + ", counter " + std::to_string(counter) +
                             ", TIMA " + std::to_string(tima));
                KitMachine m(program(GetParam()));
                prepare_walker(m, {from.mode, 0x00, 0x50, 0x20, 0x00});
                m.set8("TAC", 0x05);  // TIMA counts
                m.set8("TIMA", tima);
                m.set_divider(counter);
                ASSERT_TRUE(m.call("func_0f_617e"));
                const std::vector<KitBusAccess> reads = m.timer_reads();
                ASSERT_FALSE(reads.empty());
                ASSERT_EQ(reads.size() % 2, 0u);
                int taken = -1;
                for (size_t k = 0; k < reads.size(); k += 2) {
                    ASSERT_EQ(reads[k].address + reads[k + 1].address, 0xFF04 + 0xFF05);  // DIV and TIMA
                    ASSERT_NE(reads[k].address, reads[k + 1].address);
                    const uint8_t r = (uint8_t)((reads[k].value + reads[k + 1].value) & 7);
                    taken = accepted(r, from.mode);
                    if (k + 2 < reads.size()) {
                        EXPECT_EQ(taken, -1) << "try " << k / 2 << " read " << int(reads[k].value) << ", "
                                             << int(reads[k + 1].value);
                        refusals++;
                    }
                }
                ASSERT_NE(taken, -1);
                EXPECT_EQ(m.get8("map_walker_mode"), taken);
                EXPECT_EQ(m.get8("map_walker_timer"), 0x1E);
                seen.insert(taken);
            }
        }
        EXPECT_EQ(seen, from.outcomes) << "from mode " << int(from.mode);
        EXPECT_GT(refusals, 0) << "from mode " << int(from.mode);
    }
}

}  // namespace
