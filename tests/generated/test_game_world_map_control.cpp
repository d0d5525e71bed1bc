// The world map's frame in bank 0x0F (game state 0x0C): the sub-mode dispatch, the end of the two
// special screens' sequences, the level entry, the random step, the fake presses and node
// shortcuts, node 0's redirect and the view-window test of the overview's sprite records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;

// Nodes of the test's node tables: level and flag index.
struct TestNode {
    uint8_t node, level, flag_index;
};
const TestNode kNodes[] = {
    {0x10, 0x07, 0x05},  // a progress node
    {0x11, 0x08, 0x20},  // an ordinary node
    {0x12, 0x09, 0xFE},  // no flag byte: 0xA946
    {0x13, 0x0A, 0xFF},  // no flag byte: 0xA947
    {0x20, 0x0B, 0x05}, {0x21, 0x0C, 0x09}, {0x22, 0x0D, 0x0E},
    {0x23, 0x0E, 0x17}, {0x24, 0x0F, 0x1D}, {0x25, 0x10, 0x11},  // the six progress indexes
    {0x6D, 0xFE, 0x30},  // no level, below 0x6E
    {0x6E, 0xFE, 0x31},  // no level, from 0x6E on
};

WorldMapCart test_map_cart() {
    WorldMapCart c;
    c.node_levels = map_node_table(0xFE);
    c.node_flag_indexes = map_node_table(0xFE);
    for (const TestNode& n : kNodes) {
        c.node_levels[n.node] = n.level;
        c.node_flag_indexes[n.node] = n.flag_index;
    }
    // Where the node event check goes on after node 0's redirect.
    c.code["func_0f_44cc"] = "ret";
    c.code["func_0f_44d3"] = "ret";
    // The calls these tests follow stay logged stand-ins once the routines are listed.
    c.replace = {"func_0f_6d4c", "func_0f_6ea4", "func_0f_61d7", "func_0f_438c", "func_0f_4fc8",
                 "func_0f_69fb", "func_0f_6f2b", "func_0f_58e6", "func_0f_5a2d", "func_0f_5b12",
                 "func_0f_5b40", "func_0f_5dd3", "func_0f_5ec7", "func_0f_5fe8", "func_0f_5d8c",
                 "func_0f_5dc3", "func_0f_5dc7", "func_0f_5dcb", "func_0f_5dcf", "func_18_4512",
                 "func_18_4028"};
    return c;
}

KitProgram& map_program() {
    static KitProgram prog;
    static ::testing::AssertionResult built = prog.build(world_map_cart(test_map_cart()));
    EXPECT_TRUE(built);
    return prog;
}

std::string hex2(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The sub-mode dispatch. Start is pressed on a node with a level, so the level entry shows as the
// sound driver's update and the fade-out after the handlers; map_frame_counter shows 0F:413E, and
// its write among the call log's count byte (0xDE00) shows where among the handlers it runs.

struct SubmodeCase {
    uint8_t submode;
    Calls calls;
    bool random_step;
};

TEST(WorldMapControl, each_sub_mode_runs_its_handlers_in_order_and_only_the_map_screens_enter_levels) {
    const Calls entry = {"func_04_4030", "func_0f_69fb"};
    auto with_entry = [&](Calls c) {
        c.insert(c.end(), entry.begin(), entry.end());
        return c;
    };
    const std::vector<SubmodeCase> cases = {
        {0x00, with_entry({"func_0f_6d4c", "func_0f_438c", "func_0f_4fc8"}), true},
        {0x01, with_entry({"func_0f_58e6", "func_0f_438c"}), true},
        {0x02, with_entry({"func_0f_5a2d", "func_0f_438c"}), true},
        {0x03, with_entry({"func_0f_5b12", "func_0f_438c"}), true},
        {0x04, with_entry({"func_0f_5b40", "func_0f_438c"}), true},
        {0x05, with_entry({"func_0f_5dd3", "func_0f_438c"}), true},
        {0x06, with_entry({"func_0f_5ec7", "func_0f_438c"}), true},
        {0x07, with_entry({"func_0f_5fe8", "func_0f_438c"}), true},
        {0x08, with_entry({"func_0f_5d8c", "func_0f_438c"}), true},
        {0x09, {"func_0f_5dc3"}, true},
        {0x0A, {"func_0f_5dc7"}, true},
        {0x0B, {"func_0f_5dcb"}, true},
        {0x0C, {"func_0f_5dcf"}, true},
        {0x0D, {"func_18_4512"}, true},
        {0x0E, {"func_18_4028"}, true},
        // Above 0x0E: the overview's path, whose sub-mode test after the node event check fails.
        {0x0F, with_entry({"func_0f_6d4c", "func_0f_438c"}), false},
        {0xFF, with_entry({"func_0f_6d4c", "func_0f_438c"}), false},
    };
    KitProgram& prog = map_program();
    for (const SubmodeCase& c : cases) {
        SCOPED_TRACE("map_submode " + hex2(c.submode));
        KitMachine m(prog);
        WorldMapScene s;
        s.submode = c.submode, s.node = 0x11, s.pad_pressed = 0x08;
        prepare_world_map(m, s);
        m.set8("map_frame_counter", 0x41);
        m.log_bus({{0xA69A, 0xA69A}, {0xDE00, 0xDE00}});
        ASSERT_TRUE(m.call("func_0f_4000"));
        EXPECT_EQ(m.calls(), c.calls);
        EXPECT_EQ(m.get8("map_frame_counter"), c.random_step ? 0x42 : 0x41);
        if (c.random_step) {
            // First in every sub-mode but the overview, where it follows the view set-up and the
            // node event check.
            int calls_before = 0;
            for (const KitBusAccess& a : m.bus_log()) {
                if (a.address == 0xA69A && a.write) break;
                if (a.address == 0xDE00 && a.write) calls_before++;
            }
            EXPECT_EQ(calls_before, c.submode == 0x00 ? 2 : 0);
        }
        bool enters = c.submode <= 0x08 || c.submode >= 0x0F;
        EXPECT_EQ(m.get8("game_state"), enters ? 0x16 : 0x0C);
    }
}

TEST(WorldMapControl, a_node_event_that_leaves_the_overview_skips_its_random_step_and_records) {
    WorldMapCart c = test_map_cart();
    c.code["func_0f_438c"] = "ld a,0x02\nld (map_submode),a\nret";
    KitProgram prog;
    ASSERT_TRUE(prog.build(world_map_cart(c)));
    KitMachine m(prog);
    prepare_world_map(m);
    m.set8("map_frame_counter", 0x41);
    ASSERT_TRUE(m.call("func_0f_4000"));
    EXPECT_EQ(m.calls(), (Calls{"func_0f_6d4c", "func_0f_438c"}));
    EXPECT_EQ(m.get8("map_frame_counter"), 0x41);
    EXPECT_EQ(m.get8("map_submode"), 0x02);
}

// ---------------------------------------------------------------------------------------------
// The end of the special screens' sequences, after bank 0x18 has returned to 0F:40EA / 0F:4119.

struct EndCase {
    uint8_t submode, selector, held;
    uint8_t selector_after, step_counter_after;
};

TEST(WorldMapControl, left_walks_away_from_a_special_screen_only_at_its_states) {
    const uint8_t kLeft = 0x20, kAllButLeft = 0xDF;
    const std::vector<EndCase> cases = {
        {0x0D, 0x03, kLeft, 0x03, 0x00},       {0x0D, 0x04, kLeft, 0x09, 0x00},
        {0x0D, 0x04, kAllButLeft, 0x04, 0x00}, {0x0D, 0x05, kLeft, 0x09, 0x00},
        {0x0D, 0x06, kLeft, 0x09, 0x00},       {0x0D, 0x07, kLeft, 0x07, 0x00},
        {0x0E, 0x04, kLeft, 0x04, 0x00},       {0x0E, 0x05, kLeft, 0x09, 0x14},
        {0x0E, 0x05, kAllButLeft, 0x05, 0x00}, {0x0E, 0x06, kLeft, 0x06, 0x00},
    };
    KitProgram& prog = map_program();
    for (const EndCase& c : cases) {
        SCOPED_TRACE("sub-mode " + hex2(c.submode) + ", selector " + hex2(c.selector) + ", held " + hex2(c.held));
        KitMachine m(prog);
        WorldMapScene s;
        s.submode = c.submode, s.state_selector = c.selector, s.pad_held = c.held;
        prepare_world_map(m, s);
        ASSERT_TRUE(m.call("func_0f_4000"));
        EXPECT_EQ(m.get8("map_state_selector"), c.selector_after);
        EXPECT_EQ(m.get8("map_step_counter"), c.step_counter_after);
        EXPECT_EQ(m.calls(), (Calls{c.submode == 0x0D ? "func_18_4512" : "func_18_4028"}));
    }
}

TEST(WorldMapControl, a_sequence_that_ends_at_0x0a_fades_out_and_starts_the_map_again) {
    WorldMapCart c = test_map_cart();
    c.sequence_d = "ld a,0x0A\nld (map_state_selector),a";  // the sequence's last frame
    KitProgram prog;
    ASSERT_TRUE(prog.build(world_map_cart(c)));
    for (uint8_t submode : {0x0D, 0x0E}) {
        SCOPED_TRACE("sub-mode " + hex2(submode));
        KitMachine m(prog);
        WorldMapScene s;
        s.submode = submode, s.state_selector = submode == 0x0D ? 0x05 : 0x0A, s.pad_held = 0x20;
        prepare_world_map(m, s);
        ASSERT_TRUE(m.call("func_0f_4000"));
        const char* sequence = submode == 0x0D ? "func_18_4512" : "func_18_4028";
        EXPECT_EQ(m.calls(), (Calls{sequence, "func_0f_69fb", "func_0f_6f2b"}));
        EXPECT_EQ(m.get8("map_state_selector"), 0x0A);
    }
}

// ---------------------------------------------------------------------------------------------
// The level entry (0F:4169).

constexpr uint8_t kUntouched = 0x55;

struct EntryCase {
    const char* name;
    uint8_t node, submode, lock, busy, pressed;
    uint8_t flag_index, flag;  // the flag byte set for the node's index
    bool starts;
    uint8_t no_level_press, pulse;  // when it does not start
};

const uint8_t kFigureBytes[8] = {0x1B, 0x00, 0x0A, 0x20, 0x1C, 0x00, 0x0B, 0x20};
const uint16_t kFigureAddresses[8] = {0xA102, 0xA103, 0xA106, 0xA107, 0xA10A, 0xA10B, 0xA10E, 0xA10F};

uint8_t level_of(uint8_t node) {
    for (const TestNode& n : kNodes)
        if (n.node == node) return n.level;
    return 0xFE;
}

TEST(WorldMapControl, a_or_start_enters_the_level_of_the_node_unless_something_holds_it) {
    const std::vector<EntryCase> cases = {
        {"A", 0x11, 0, 0, 0, 0x01, 0x20, 0x00, true, 0, 0},
        {"Start", 0x11, 0, 0, 0, 0x08, 0x20, 0x00, true, 0, 0},
        {"A and Start", 0x11, 0, 0, 0, 0x09, 0x20, 0x00, true, 0, 0},
        {"Select", 0x11, 0, 0, 0, 0x04, 0x20, 0x00, false, 0, 0},
        {"B", 0x11, 0, 0, 0, 0x02, 0x20, 0x00, false, 0, 0},
        {"directions", 0x11, 0, 0, 0, 0xF0, 0x20, 0x00, false, 0, 0},
        {"input lock", 0x11, 0, 0xFF, 0, 0x09, 0x20, 0x00, false, 0, 0},
        {"action busy", 0x11, 0, 0, 0xFF, 0x09, 0x20, 0x00, false, 0, 0},
        {"cleared ordinary node", 0x11, 0, 0, 0, 0x01, 0x20, 0x88, true, 0, 0},
        {"uncleared progress node", 0x10, 0, 0, 0, 0x01, 0x05, 0x08, true, 0, 0},
        {"cleared progress 0x05", 0x20, 0, 0, 0, 0x01, 0x05, 0x80, false, 0, 0},
        {"cleared progress 0x09", 0x21, 0, 0, 0, 0x08, 0x09, 0x80, false, 0, 0},
        {"cleared progress 0x0E", 0x22, 0, 0, 0, 0x01, 0x0E, 0xFF, false, 0, 0},
        {"cleared progress 0x17", 0x23, 0, 0, 0, 0x01, 0x17, 0x80, false, 0, 0},
        {"cleared progress 0x1D", 0x24, 0, 0, 0, 0x01, 0x1D, 0x80, false, 0, 0},
        {"cleared progress 0x11", 0x25, 0, 0, 0, 0x01, 0x11, 0x80, false, 0, 0},
        {"index 0xFE reads 0xA946", 0x12, 0, 0, 0, 0x01, 0xFE, 0x9C, true, 0, 0},
        {"index 0xFF reads 0xA947", 0x13, 0, 0, 0, 0x08, 0xFF, 0xA3, true, 0, 0},
        {"area screen 3", 0x11, 3, 0, 0, 0x01, 0x20, 0x00, true, 0, 0},
        {"area screen 5", 0x11, 5, 0, 0, 0x01, 0x20, 0x00, true, 0, 0},
        {"no level, A, node 0x6D", 0x6D, 0, 0, 0, 0x01, 0x30, 0x00, false, 0x10, 0},
        {"no level, Start, node 0x6D", 0x6D, 0, 0, 0, 0x08, 0x30, 0x00, false, 0, 0},
        {"no level, A, node 0x6E", 0x6E, 0, 0, 0, 0x01, 0x31, 0x00, false, 0x10, 0x02},
    };
    KitProgram& prog = map_program();
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(prog);
        WorldMapScene s;
        s.node = c.node, s.submode = c.submode, s.input_lock = c.lock, s.action_busy = c.busy;
        s.pad_pressed = c.pressed;
        prepare_world_map(m, s);
        set_node_flag(m, c.flag_index, c.flag);
        m.set8("save_slot_index", 0);
        m.set8("level_number", kUntouched);
        m.set8("node_start_flags", kUntouched);
        m.set8("sfx_request_pulse", 0);
        m.set8("music_request", 0);
        m.set8("WX", 0x50);
        m.fill(0xA100, 0x10, 0xEE);
        ASSERT_TRUE(m.call("func_0f_4169"));
        EXPECT_EQ(m.t->ime, 1) << "interrupts are enabled first";
        // The node-start flags are cleared as soon as the press passed the locks and the
        // progress test.
        bool reaches_level_test = c.starts || c.no_level_press || c.node >= 0x6D;
        if (c.starts) {
            EXPECT_EQ(m.get8("level_number"), level_of(c.node));
            EXPECT_EQ(m.get8("node_start_flags"), c.flag);
            EXPECT_EQ(m.get8("music_request"), 0xFF);
            EXPECT_EQ(m.get8("sfx_request_pulse"), 0x16);
            EXPECT_EQ(m.get8("WX"), 0x07);
            EXPECT_EQ(m.get8("game_state"), 0x16);
            EXPECT_EQ(m.calls(), (Calls{"func_04_4030", "func_0f_69fb"}));
            EXPECT_EQ(m.peek(0xA000), c.node) << "the progress block is saved";
            for (int k = 0; k < 8; k++) {
                uint8_t expected = c.submode == 3 ? 0xEE : kFigureBytes[k];
                EXPECT_EQ(m.peek(kFigureAddresses[k]), expected) << std::hex << kFigureAddresses[k];
            }
        } else {
            EXPECT_EQ(m.get8("level_number"), kUntouched);
            EXPECT_EQ(m.get8("node_start_flags"), reaches_level_test ? 0x00 : kUntouched);
            EXPECT_EQ(m.get8("map_no_level_press"), c.no_level_press);
            EXPECT_EQ(m.get8("sfx_request_pulse"), c.pulse);
            EXPECT_EQ(m.get8("music_request"), 0x00);
            EXPECT_EQ(m.get8("game_state"), 0x0C);
            EXPECT_EQ(m.get8("WX"), 0x50);
            EXPECT_TRUE(m.calls().empty());
            EXPECT_EQ(m.peek(0xA102), 0xEE);
        }
    }
}

// The writes of a level start in their order, the stand-ins' calls placed among them by the
// call log's count byte (0xDE00).
TEST(WorldMapControl, a_level_start_stops_the_music_draws_the_figure_fades_saves_and_sets_state_0x16) {
    KitMachine m(map_program());
    WorldMapScene s;
    s.node = 0x11, s.pad_pressed = 0x01;
    prepare_world_map(m, s);
    set_node_flag(m, 0x20, 0x88);
    m.log_bus({{0xA100, 0xA10F}, {0xA269, 0xA269}, {0xA27D, 0xA27D}, {0xA460, 0xA460}, {0xA468, 0xA468},
               {0xA000, 0xA000}, {0xDE00, 0xDE00}, {0xFF4B, 0xFF4B}, {0xFF9B, 0xFF9B}});
    ASSERT_TRUE(m.call("func_0f_4169"));
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back({a.address, a.value});
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0xA27D, 0x00}, {0xA269, 0x08}, {0xA27D, 0x88}, {0xA468, 0xFF},
        {0xDE00, 0x01},  // the sound driver's update
        {0xA102, 0x1B}, {0xA103, 0x00}, {0xA106, 0x0A}, {0xA107, 0x20},
        {0xA10A, 0x1C}, {0xA10B, 0x00}, {0xA10E, 0x0B}, {0xA10F, 0x20},
        {0xA460, 0x16},
        {0xDE00, 0x02},  // the fade-out
        {0xA000, 0x11},  // the save record's first byte: map_node
        {0xFF4B, 0x07}, {0xFF9B, 0x16},
    };
    EXPECT_EQ(writes, expected);
}

// ---------------------------------------------------------------------------------------------
// 0F:413E: the random bytes from the divider, read at the cycles the code reaches them.

struct RandomCase {
    uint8_t timer, counter;
    uint8_t timer_after, counter_after;
    bool second_read;
};

TEST(WorldMapControl, the_random_step_mixes_each_divider_read_into_its_byte) {
    const std::vector<RandomCase> cases = {
        {0x01, 0x41, 0x28, 0x42, true},   // reaches 0: reloaded, the slow byte changes
        {0x00, 0xFF, 0xFF, 0x00, false},  // wraps: no reload this frame; the counter wraps too
        {0x29, 0x00, 0x28, 0x01, false},
    };
    KitProgram& prog = map_program();
    for (const RandomCase& c : cases) {
        for (uint16_t phase : {0x0000, 0x5A3C, 0xFFF0}) {
            SCOPED_TRACE("timer " + hex2(c.timer) + ", phase " + std::to_string(phase));
            KitMachine m(prog);
            prepare_world_map(m);
            m.set8("map_random_timer", c.timer);
            m.set8("map_frame_counter", c.counter);
            m.set8("map_random_frame", 0xA5);
            m.set8("map_random_slow", 0x3C);
            m.log_bus({{0xA69A, 0xA69A}});
            m.set_divider(phase);
            ASSERT_TRUE(m.call("func_0f_413e"));
            // The first divider read comes before the frame counter is stepped.
            const std::vector<KitBusAccess>& log = m.bus_log();
            auto first = std::find_if(log.begin(), log.end(), [](const KitBusAccess& a) { return a.address == 0xFF04; });
            auto counted = std::find_if(log.begin(), log.end(),
                                        [](const KitBusAccess& a) { return a.address == 0xA69A && a.write; });
            ASSERT_TRUE(first != log.end() && counted != log.end());
            EXPECT_LT(first - log.begin(), counted - log.begin());
            const std::vector<KitBusAccess> reads = m.timer_reads();
            ASSERT_EQ(reads.size(), c.second_read ? 2u : 1u);
            for (const KitBusAccess& r : reads) EXPECT_EQ(r.address, 0xFF04);
            EXPECT_EQ(m.get8("map_random_frame"), 0xA5 ^ reads[0].value);
            EXPECT_EQ(m.get8("map_frame_counter"), c.counter_after);
            EXPECT_EQ(m.get8("map_random_timer"), c.timer_after);
            EXPECT_EQ(m.get8("map_random_slow"), c.second_read ? 0x3C ^ reads[1].value : 0x3C);
            if (c.second_read) {
                EXPECT_GT(reads[1].cycle, reads[0].cycle);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Fake presses and node shortcuts.

TEST(WorldMapControl, a_fake_press_replaces_the_new_presses_and_leaves_its_value_in_a) {
    const std::vector<std::pair<const char*, uint8_t>> cases = {
        {"func_0f_429a", 0x10}, {"func_0f_42a0", 0x20}, {"func_0f_42a6", 0x80},
        {"func_0f_42ac", 0x40}, {"func_0f_42b2", 0x08},
    };
    KitProgram& prog = map_program();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        KitMachine m(prog);
        WorldMapScene s;
        s.pad_pressed = 0x07;
        prepare_world_map(m, s);
        ASSERT_TRUE(m.call(c.first));
        EXPECT_EQ(m.get8("pad_pressed"), c.second);
        EXPECT_EQ(m.target_a, c.second);
    }
}

struct ShortcutCase {
    const char* entry;
    uint8_t node, pressed;
    uint8_t flag_index, flag;
    uint8_t node_after, pressed_after;
};

TEST(WorldMapControl, a_shortcut_moves_the_figure_when_its_direction_and_flag_are_set) {
    const uint8_t R = 0x10, L = 0x20, U = 0x40, D = 0x80;
    const std::vector<ShortcutCase> cases = {
        {"func_0f_42b8", 0x35, R, 0x0D, 0x80, 0x36, R},
        {"func_0f_42b8", 0x35, R | 0x01, 0x0D, 0xFF, 0x36, R},  // the press is replaced
        {"func_0f_42b8", 0x35, R, 0x0D, 0x7F, 0x35, R},
        {"func_0f_42b8", 0x35, L, 0x23, 0x80, 0x37, L},
        {"func_0f_42b8", 0x35, L, 0x23, 0x7F, 0x35, L},
        {"func_0f_42b8", 0x35, U | D, 0x23, 0x80, 0x35, U | D},
        {"func_0f_42e7", 0x32, U, 0x0B, 0x01, 0x39, U},
        {"func_0f_42e7", 0x32, U, 0x0B, 0xFE, 0x32, U},
        {"func_0f_42e7", 0x32, D, 0x0B, 0x01, 0x32, D},
        {"func_0f_42fe", 0x6A, R, 0x23, 0x80, 0x6C, R},
        {"func_0f_42fe", 0x6A, R, 0x23, 0x7F, 0x6A, R},
        {"func_0f_42fe", 0x6A, L, 0x23, 0x80, 0x6A, L},
    };
    KitProgram& prog = map_program();
    for (const ShortcutCase& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + ", pressed " + hex2(c.pressed) + ", flag " + hex2(c.flag));
        KitMachine m(prog);
        WorldMapScene s;
        s.node = c.node, s.pad_pressed = c.pressed;
        prepare_world_map(m, s);
        set_node_flag(m, c.flag_index, c.flag);
        ASSERT_TRUE(m.call(c.entry));
        EXPECT_EQ(m.get8("map_node"), c.node_after);
        EXPECT_EQ(m.get8("pad_pressed"), c.pressed_after);
    }
}

// Right on node 0x35 with its flag clear ends the test: Left pressed with it and its flag set
// does not count.
TEST(WorldMapControl, right_with_its_flag_clear_ignores_left_on_node_0x35) {
    KitMachine m(map_program());
    WorldMapScene s;
    s.node = 0x35, s.pad_pressed = 0x30;
    prepare_world_map(m, s);
    set_node_flag(m, 0x0D, 0x7F);
    set_node_flag(m, 0x23, 0x80);
    ASSERT_TRUE(m.call("func_0f_42b8"));
    EXPECT_EQ(m.get8("map_node"), 0x35);
    EXPECT_EQ(m.get8("pad_pressed"), 0x30);
}

TEST(WorldMapControl, node_0_redirects_to_node_0x14_once_flag_0_is_set_and_no_walk_holds_input) {
    struct Case {
        uint8_t lock, flag;
        const char* goes_on;
        uint8_t node_after;
    };
    const std::vector<Case> cases = {
        {0xFF, 0x80, "func_0f_44cc", 0x00},
        {0x00, 0x7F, "func_0f_44cc", 0x00},
        {0x00, 0x80, "func_0f_44d3", 0x14},
    };
    KitProgram& prog = map_program();
    for (const Case& c : cases) {
        SCOPED_TRACE("lock " + hex2(c.lock) + ", flag " + hex2(c.flag));
        KitMachine m(prog);
        WorldMapScene s;
        s.input_lock = c.lock;
        prepare_world_map(m, s);
        set_node_flag(m, 0x00, c.flag);
        ASSERT_TRUE(m.call("func_0f_4316"));
        EXPECT_EQ(m.calls(), (Calls{c.goes_on}));
        EXPECT_EQ(m.get8("map_node"), c.node_after);
    }
}

// ---------------------------------------------------------------------------------------------
// The view-window test (0F:5044). The view origin is (0x0680, 0x0690), given with its high bytes
// as 0x00 (ORed with 0x06 they become 0x06): inside is 0x0650 < x <= 0x0750 and
// 0x0658 < y <= 0x0758.

struct WindowCase {
    uint16_t x, y;   // the record's coordinates with the high nibble as stored (0-0x0F)
    bool inside;
    uint8_t b, c;    // inside: the sprite's screen x and y
};

TEST(WorldMapControl, the_view_window_test_places_records_inside_the_margins_on_the_screen) {
    const std::vector<WindowCase> cases = {
        {0x0050, 0x00D0, false, 0, 0},     // x = vx - 0x30
        {0x0051, 0x00D0, true, 0xD9, 0x50},  // vx - 0x2F
        {0x0150, 0x00D0, true, 0xD8, 0x50},  // vx + 0xD0
        {0x0151, 0x00D0, false, 0, 0},     // vx + 0xD1
        {0x00C0, 0x0058, false, 0, 0},     // y = vy - 0x38
        {0x00C0, 0x0059, true, 0x48, 0xD9},  // vy - 0x37
        {0x00C0, 0x0158, true, 0x48, 0xD8},  // vy + 0xC8
        {0x00C0, 0x0159, false, 0, 0},     // vy + 0xC9
        {0x06C0, 0x06D0, true, 0x48, 0x50},  // high nibbles already 6: the same place
        {0x08C0, 0x00D0, false, 0, 0},     // 8 OR 6 is 0x0E: far right
    };
    KitProgram& prog = map_program();
    for (const WindowCase& c : cases) {
        SCOPED_TRACE("x " + std::to_string(c.x) + ", y " + std::to_string(c.y));
        KitMachine m(prog);
        prepare_world_map(m);
        m.set16("map_view_x", 0x0080);
        m.set16("map_view_y", 0x0090);
        m.set8("map_record_offscreen", 0x5A);
        const uint16_t record = 0xA6B5;
        m.poke(record, {(uint8_t)((c.x >> 8) << 4 | (c.y >> 8)), (uint8_t)c.x, (uint8_t)c.y, 0x2A});
        m.each([&](OTContext* t) {
            t->h = record >> 8, t->l = record & 0xFF;
            t->b = t->c = t->d = t->e = 0x11;
        });
        ASSERT_TRUE(m.call("func_0f_5044"));
        EXPECT_EQ(m.target_a, 0x2A);
        EXPECT_EQ(m.t->h << 8 | m.t->l, record + 3);
        EXPECT_EQ(m.get8("map_record_offscreen"), c.inside ? 0x00 : 0xFF);
        uint8_t x_high = (uint8_t)((c.x >> 8) | 0x06), y_high = (uint8_t)((c.y >> 8) | 0x06);
        if (c.inside) {
            EXPECT_EQ(m.t->b, c.b);
            EXPECT_EQ(m.t->c, c.c);
            EXPECT_EQ(m.t->d, 0x90) << "the view's y low byte";
        } else {
            EXPECT_EQ(m.t->b, x_high);
            EXPECT_EQ(m.t->c, (uint8_t)c.x);
            EXPECT_EQ(m.t->d, y_high);
            EXPECT_EQ(m.t->e, (uint8_t)c.y);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The fixtures keep the contracts the map code relies on: the node record read and the view
// set-up return with interrupts off, the movement gate returns its scripted A.

TEST(WorldMapControl, the_fixture_stand_ins_keep_their_callers_contracts) {
    KitProgram& prog = map_program();
    for (const char* entry : {"func_0f_6ea4", "func_0f_6d4c"}) {
        SCOPED_TRACE(entry);
        KitMachine m(prog);
        prepare_world_map(m);
        m.each([](OTContext* t) { t->ime = 1; });
        ASSERT_TRUE(m.call(entry));
        EXPECT_EQ(m.t->ime, 0);
        EXPECT_EQ(m.calls(), (Calls{entry}));
    }
    for (uint8_t gate : {0x00, 0xFF}) {
        KitMachine m(prog);
        prepare_world_map(m);
        set_map_gate(m, gate);
        ASSERT_TRUE(m.call("func_0f_61d7"));
        EXPECT_EQ(m.target_a, gate);
    }
}

}  // namespace
