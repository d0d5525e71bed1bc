// The node event check of the world map (bank 0x0F) and the map figure's walk: the fake presses
// of the nodes, the linked-flag push, the walk start by the direction pressed, the fixed path of
// nodes 0x0C and 0x1E, the view roaming while B is held, and the walk itself frame by frame on
// paths of bank 0x18 (its step lengths, its pacing, the one-pixel movement, the frames shown).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint8_t kA = 0x01, kB = 0x02, kSelect = 0x04, kStart = 0x08;
constexpr uint8_t kRight = 0x10, kLeft = 0x20, kUp = 0x40, kDown = 0x80;

// map_action_busy as the one-pixel scroll stand-ins found it (they copy it here).
constexpr uint16_t kBusySeen = 0xDD90;

std::string hex2(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// The nodes of the linked-flag push: 0x40 and 0x1D with flag index 0x21, linked to flag index
// 0x05, whose block mask presses Left and Up; 0x41 and 0x42 without a flag byte.
constexpr uint8_t kPushIndex = 0x21, kPushLinked = 0x05, kPushMask = 0x60;

// The paths of the tests. Step lengths: nodes 0x01, 0x03, 0x04 and 0x05 walk Down; the pacing
// walk leaves node 0x07 Down; the start table's node 0x0A has a path each way, node 0x0D only
// Right; node 0x1E Right; the push walks Left from 0x40 and 0x1D; the fixed path.
struct StepRow {
    uint8_t node;
    std::vector<uint8_t> steps;
    std::vector<int> lengths;  // movement frames of each step
    uint8_t destination;
};
const std::vector<StepRow> kStepRows = {
    {0x01, {0x18, 0x08, 0x18}, {4, 8, 4}, 0x50},  // first step of mode 1: 4; later bit 4: 4
    {0x03, {0x38, 0x08}, {8, 8}, 0x51},           // first step of mode 3 (bit 4 set): 8
    {0x04, {0x08, 0x38, 0x28}, {8, 4, 8}, 0x52},  // later step with bit 4: 4, without: 8
    {0x05, {0x18}, {4}, 0x53},
};
const std::vector<uint8_t> kFixedPath = {0x14, 0x01};

struct WalkPaths {
    uint16_t right, left, up, down;  // node 0x0A's paths
    uint16_t only_right;             // node 0x0D's
    uint16_t right_of_1e;
    uint16_t push_left, push_left_1d;
    uint16_t pacing;
    uint16_t long_right;             // no node's: a walk set up in the middle
    uint16_t low_ff;                 // node 0x0E's Right: a word whose low byte alone is 0xFF
};

MapPaths walk_paths(WalkPaths* at) {
    MapPaths p;
    for (const StepRow& r : kStepRows) p.add(r.node, kMapDown, r.steps, r.destination);
    at->pacing = p.add(0x07, kMapDown, {0x08, 0x08}, 0x54);
    at->right = p.add(0x0A, kMapRight, {0x01}, 0x60);
    at->left = p.add(0x0A, kMapLeft, {0x02}, 0x61);
    at->up = p.add(0x0A, kMapUp, {0x04}, 0x62);
    at->down = p.add(0x0A, kMapDown, {0x08}, 0x63);
    at->only_right = p.add(0x0D, kMapRight, {0x01}, 0x64);
    at->right_of_1e = p.add(0x1E, kMapRight, {0x11}, 0x65);
    at->push_left = p.add(0x40, kMapLeft, {0x22}, 0x66);
    at->push_left_1d = p.add(0x1D, kMapLeft, {0x22}, 0x67);
    at->long_right = p.lay(std::vector<uint8_t>(12, 0x01), 0x68);
    at->low_ff = 0x6AFF;
    p.point(0x0E, kMapRight, at->low_ff);
    p.fixed(kFixedPath, 0x2A);
    return p;
}

KitCart walk_cart(const WorldMapCart& base, WalkPaths* at) {
    WorldMapCart c = base;
    c.node_levels = map_node_table(0xFE);
    c.node_flag_indexes = map_node_table(0xFE);
    c.node_flag_indexes[0x40] = c.node_flag_indexes[0x1D] = kPushIndex;
    c.node_flag_indexes[0x41] = 0xFE;
    c.node_flag_indexes[0x42] = 0xFF;
    for (const char* scroll : {"func_0f_4a37", "func_0f_4a63", "func_0f_4a8a", "func_0f_4ab1"})
        if (!c.code.count(scroll)) c.code[scroll] = "ld a,(map_action_busy)\nld (0xDD90),a\nret";
    c.replace.push_back("func_0f_6a9a");  // the release's fade-in: a logged return, no frame waits
    // The gate's answer is scripted; the node record read and the view set-up are followed as calls.
    for (const char* name : {"func_0f_61d7", "func_0f_6ea4", "func_0f_6d4c"}) c.replace.push_back(name);
    c.replace.push_back("func_0f_45da");  // the node events: a logged return, where the walk test stops
    c.replace.push_back("func_0f_7156");  // the overview set-up: a logged return with EI
    KitCart cart = world_map_cart(c);
    walk_paths(at).add_to(cart);
    cart.data.push_back({0x18, at->low_ff, {0x01, 0x00, 0x69}});
    // node_link_table (0F:4364) and node_block_mask (0F:6591), by flag index; every entry but
    // the push's names an index (or mask) of its own, so a wrong index shows.
    std::vector<uint8_t> links(0x28), masks(0x30);
    for (size_t i = 0; i < links.size(); i++) links[i] = (uint8_t)(0x10 + i);
    for (size_t i = 0; i < masks.size(); i++) masks[i] = 0x90;
    links[kPushIndex] = kPushLinked;
    masks[kPushIndex] = kPushMask;
    cart.data.push_back({0x0F, 0x4364, links});
    cart.data.push_back({0x0F, 0x6591, masks});
    return cart;
}

WalkPaths g_paths;

// Form 0: the cartridge holds the first form of every open place of these listings; form 1 the
// second (or the last where fewer), so the tests that take both show that either runs alike.
KitProgram& walk_program(int form = 0) {
    static KitProgram progs[2];
    static bool built[2] = {false, false};
    if (!built[form]) {
        ::testing::AssertionResult ok = progs[form].build(walk_cart(WorldMapCart{}, &g_paths));
        EXPECT_TRUE(ok);
        if (form) progs[form].hold_alternative(form, {"body_0f_432d", "body_0f_438c", "body_0f_47d9"});
        built[form] = true;
    }
    return progs[form];
}

// A standing figure on `node` at (x, y): the movement gate lets it go, the push has acted.
void stand(KitMachine& m, uint8_t node, uint8_t submode = 0, uint8_t x = 0x40, uint8_t y = 0x40) {
    WorldMapScene s;
    s.node = node, s.submode = submode;
    prepare_world_map(m, s);
    set_map_gate(m, 0xFF);
    m.set8("player_hurt_state", 0xFF);
    m.set8("map_figure_pos", x);
    m.set8("map_figure_pos", y, 1);
}

// One frame of the node event check with these new presses.
::testing::AssertionResult frame(KitMachine& m, uint8_t pressed = 0) {
    m.set8("pad_pressed", pressed);
    m.clear_calls();
    return m.call("func_0f_438c");
}

std::vector<uint8_t> writes_to(const KitMachine& m, uint16_t address) {
    std::vector<uint8_t> values;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address == address) values.push_back(a.value);
    return values;
}

// ---------------------------------------------------------------------------------------------
// The fake presses: each node of the list presses its button once (a shortcut node only with its
// direction and flag); map_node is read again for every compare, so a shortcut's new node meets
// the compares after it. The gate answers 0, so every frame ends at the node events.

struct FakeRow {
    uint8_t node, pressed;
    uint8_t flag_index, flag;
    std::vector<uint8_t> writes;  // to pad_pressed, in order
    uint8_t node_after;
};

TEST(MapNodeCheck, each_listed_node_presses_its_button_and_a_shortcut_moves_the_later_compares) {
    std::vector<FakeRow> rows;
    const std::vector<std::pair<uint8_t, uint8_t>> fakes = {
        {0x14, kUp},    {0x17, kLeft},  {0x4B, kDown},   {0x2C, kDown},   {0x4A, kUp},    {0x2F, kUp},
        {0x31, kDown},  {0x38, kDown},  {0x2E, kUp},     {0x6B, kUp},     {0x47, kUp},    {0x65, kLeft},
        {0x45, kLeft},  {0x27, kLeft},  {0x67, kStart},  {0x5B, kStart},  {0x5A, kUp},    {0x68, kRight},
        {0x25, kRight}, {0x6C, kRight}, {0x43, kRight},  {0x79, kRight},  {0x69, kDown},  {0x73, kLeft},
        {0x72, kRight}, {0x3F, kRight}, {0x74, kLeft},   {0x75, kRight},  {0x11, kStart}, {0x02, kStart},
        {0x0C, kStart}, {0x0B, kStart}, {0x09, kStart},  {0x06, kStart},  {0x64, kRight},
    };
    for (const auto& f : fakes) rows.push_back({f.first, 0x00, 0x00, 0x00, {f.second}, f.first});
    rows.push_back({0x35, 0x00, 0x00, 0x00, {}, 0x35});             // the shortcut nodes, nothing pressed
    rows.push_back({0x32, 0x00, 0x00, 0x00, {}, 0x32});
    rows.push_back({0x6A, 0x00, 0x00, 0x00, {}, 0x6A});
    rows.push_back({0x03, kA, 0x00, 0x00, {}, 0x03});               // nodes off the list
    rows.push_back({0x7A, kA, 0x00, 0x00, {}, 0x7A});
    rows.push_back({0x35, kRight, 0x0D, 0x80, {kRight}, 0x36});     // shortcuts: no fake at the new node
    rows.push_back({0x35, kLeft, 0x23, 0x80, {kLeft}, 0x37});
    rows.push_back({0x32, kUp, 0x0B, 0x01, {kUp}, 0x39});
    rows.push_back({0x6A, kRight, 0x23, 0x80, {kRight, kRight}, 0x6C});  // 0x6C's compare follows
    rows.push_back({0x6A, kRight, 0x23, 0x7F, {}, 0x6A});
    KitProgram& prog = walk_program();
    for (const FakeRow& r : rows) {
        SCOPED_TRACE("node " + hex2(r.node) + ", pressed " + hex2(r.pressed));
        KitMachine m(prog);
        stand(m, r.node);
        set_map_gate(m, 0x00);
        set_node_flag(m, r.flag_index, r.flag);
        m.log_bus({{0xFF81, 0xFF81}});
        ASSERT_TRUE(frame(m, r.pressed));
        EXPECT_EQ(writes_to(m, 0xFF81), r.writes);
        EXPECT_EQ(m.get8("map_node"), r.node_after);
        EXPECT_EQ(m.calls(), (Calls{"func_0f_61d7", "func_0f_45da"}));
    }
}

// Node 0 goes on as node 0x14 once flag byte 0 has bit 7 (without 0x14's fake Up, whose compare
// came before); a walk from node 0 goes on as a walk.
TEST(MapNodeCheck, node_0_stands_as_node_0x14_after_the_compares_once_its_flag_is_set) {
    KitProgram& prog = walk_program();
    for (uint8_t flag : {0x80, 0x7F}) {
        SCOPED_TRACE("flag byte 0 " + hex2(flag));
        KitMachine m(prog);
        stand(m, 0x00);
        set_map_gate(m, 0x00);
        set_node_flag(m, 0x00, flag);
        ASSERT_TRUE(frame(m, kA));
        EXPECT_EQ(m.get8("map_node"), flag == 0x80 ? 0x14 : 0x00);
        EXPECT_EQ(m.get8("pad_pressed"), kA);
        EXPECT_EQ(m.calls(), (Calls{"func_0f_61d7", "func_0f_45da"}));
    }
    KitMachine m(prog);
    stand(m, 0x00);
    set_node_flag(m, 0x00, 0x80);
    m.set8("map_input_lock", 0xFF);
    m.set16("map_path_ptr", g_paths.long_right);
    m.set8("map_step_timer", 5);
    m.set8("map_player_state", 0x01);
    ASSERT_TRUE(frame(m));
    EXPECT_EQ(m.get8("map_node"), 0x00);
    EXPECT_EQ(m.get8("map_figure_pos"), 0x41) << "one pixel right";
    EXPECT_EQ(m.calls(), (Calls{"func_0f_4a31", "func_0f_4901"}));
}

// ---------------------------------------------------------------------------------------------
// The walk start: the slot by the new presses (Left, then Up, then Down, else Right), the path's
// word 0xFFFF going on to the node events in the same frame; held buttons, presses during a walk
// and a blocking gate start nothing.

struct StartRow {
    const char* what;
    uint8_t node, pressed, held, gate;
    uint16_t path;  // 0: no walk starts
    uint8_t state;  // the path's first step byte
};

TEST(MapWalkStart, the_new_presses_choose_the_path_and_a_missing_path_goes_on_to_the_node_events) {
    KitProgram& prog = walk_program();
    const WalkPaths& p = g_paths;
    const std::vector<StartRow> rows = {
        {"Right", 0x0A, kRight, 0, 0xFF, p.right, 0x01},
        {"Left", 0x0A, kLeft, 0, 0xFF, p.left, 0x02},
        {"Up", 0x0A, kUp, 0, 0xFF, p.up, 0x04},
        {"Down", 0x0A, kDown, 0, 0xFF, p.down, 0x08},
        {"Left and Right: Left", 0x0A, kLeft | kRight, 0, 0xFF, p.left, 0x02},
        {"Up and Right: Up", 0x0A, kUp | kRight, 0, 0xFF, p.up, 0x04},
        {"Down and Right: Down", 0x0A, kDown | kRight, 0, 0xFF, p.down, 0x08},
        {"Left and Up: Left", 0x0A, kLeft | kUp, 0, 0xFF, p.left, 0x02},
        {"Up and Down: Up", 0x0A, kUp | kDown, 0, 0xFF, p.up, 0x04},
        {"all four: Left", 0x0A, 0xF0, 0, 0xFF, p.left, 0x02},
        {"Right with A", 0x0A, kRight | kA, 0, 0xFF, p.right, 0x01},
        {"Right on node 0x0D", 0x0D, kRight, 0, 0xFF, p.only_right, 0x01},
        {"a path at 0x..FF is a path", 0x0E, kRight, 0, 0xFF, p.low_ff, 0x01},
        {"Left without a path, not Right", 0x0D, kLeft | kRight, 0, 0xFF, 0, 0},
        {"Down without a path", 0x0D, kDown, 0, 0xFF, 0, 0},
        {"held only", 0x0A, 0x00, kRight, 0xFF, 0, 0},
        {"A only", 0x0A, kA, 0, 0xFF, 0, 0},
        {"the gate blocks", 0x0A, kRight, kRight, 0x00, 0, 0},
    };
    for (const StartRow& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(prog);
        stand(m, r.node);
        m.set8("pad_held", r.held);
        set_map_gate(m, r.gate);
        m.set8("map_player_state", 0x5A);
        ASSERT_TRUE(frame(m, r.pressed));
        if (r.path) {
            EXPECT_EQ(m.get8("map_input_lock"), 0xFF);
            EXPECT_EQ(m.get16("map_path_ptr"), r.path);
            EXPECT_EQ(m.get8("map_player_state"), r.state);
            ASSERT_FALSE(m.calls().empty());
            EXPECT_EQ(m.calls().front(), "func_0f_61d7");
            EXPECT_EQ(m.calls().back(), "func_0f_4901");
        } else {
            EXPECT_EQ(m.get8("map_input_lock"), 0x00);
            EXPECT_EQ(m.get8("map_player_state"), 0x5A);
            EXPECT_EQ(m.calls(), (Calls{"func_0f_61d7", "func_0f_45da"}));
        }
        EXPECT_EQ(m.get8("map_node"), r.node);
    }
}

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

Writes writes_in(const KitMachine& m) {
    Writes w;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) w.push_back({a.address, a.value});
    return w;
}

// The walk start's stores in order: the first step byte into map_player_state, the input lock,
// the step timer 9 (then 5 for a first step of mode 1); the walk step of the same frame counts
// the timer down at once. The frame that meets the path's 0x00 counts the timer to 0, reloads 8,
// frees the input, then stores the destination node.
TEST(MapWalkStart, the_start_and_the_end_of_a_walk_store_in_their_order) {
    struct Row {
        uint8_t node;
        Writes start;
        int frames;  // movement frames of the whole path
        uint8_t destination;
    };
    const std::vector<Row> rows = {
        {0x01, {{0xA844, 0x18}, {0xA690, 0xFF}, {0xA694, 0x09}, {0xA694, 0x05}, {0xA694, 0x04}}, 16, 0x50},
        {0x03, {{0xA844, 0x38}, {0xA690, 0xFF}, {0xA694, 0x09}, {0xA694, 0x08}}, 16, 0x51},
    };
    KitProgram& prog = walk_program();
    for (const Row& r : rows) {
        SCOPED_TRACE("node " + hex2(r.node));
        KitMachine m(prog);
        stand(m, r.node, 1, 0x40, 0x20);
        m.log_bus({{0xA690, 0xA690}, {0xA694, 0xA694}, {0xA840, 0xA840}, {0xA844, 0xA844}});
        ASSERT_TRUE(frame(m, kDown));
        EXPECT_EQ(writes_in(m), r.start);
        for (int k = 2; k <= r.frames; k++) ASSERT_TRUE(frame(m));
        m.clear_bus_log();
        ASSERT_TRUE(frame(m));
        EXPECT_EQ(writes_in(m), (Writes{{0xA694, 0x00}, {0xA694, 0x08}, {0xA690, 0x00}, {0xA840, r.destination}}));
    }
}

// The first step byte becomes map_player_state at the start, so the path's own byte shows which
// path was taken; presses during a walk change nothing of it.
TEST(MapWalkStart, presses_during_a_walk_are_ignored) {
    KitProgram& prog = walk_program();
    KitMachine m(prog);
    stand(m, 0x0A);
    ASSERT_TRUE(frame(m, kUp));
    EXPECT_EQ(m.get8("map_player_state"), 0x04);
    EXPECT_EQ(m.get16("map_path_ptr"), g_paths.up);
    for (uint8_t pressed : {kLeft, kDown, kA, kStart}) {
        SCOPED_TRACE("pressed " + hex2(pressed));
        m.set8("pad_held", pressed);
        ASSERT_TRUE(frame(m, pressed));
        EXPECT_EQ(m.get16("map_path_ptr"), g_paths.up);
        EXPECT_EQ(m.get8("map_player_state"), 0x04);
        EXPECT_EQ(m.calls(), (Calls{"func_0f_4a84", "func_0f_4901"})) << "no gate, no event, no roaming";
    }
}

// ---------------------------------------------------------------------------------------------
// The fixed path: node 0x0C's fake Start starts it at once; node 0x1E needs A or Start with no
// other button. It stores 1 in map_sweep_counter, then requests music 0x19.

TEST(MapWalkStart, the_fixed_path_starts_from_node_0x0c_at_once_and_from_node_0x1e_on_a_or_start_alone) {
    struct Row {
        uint8_t node, pressed;
        bool fixed;
        uint16_t other_path;  // the walk started otherwise, or 0
    };
    KitProgram& prog = walk_program();
    const std::vector<Row> rows = {
        {0x0C, 0x00, true, 0},          {0x0C, kRight | kB, true, 0},  // the fake Start replaces it
        {0x1E, kA, true, 0},            {0x1E, kStart, true, 0},
        {0x1E, kA | kStart, true, 0},   {0x1E, 0x00, false, 0},
        {0x1E, kB, false, 0},           {0x1E, kSelect | kStart, false, 0},
        {0x1E, kA | kRight, false, g_paths.right_of_1e},  // A with Right walks Right
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("node " + hex2(r.node) + ", pressed " + hex2(r.pressed));
        KitMachine m(prog);
        stand(m, r.node);
        m.set8("music_request", 0x00);
        m.log_bus({{0xA789, 0xA789}, {0xA468, 0xA468}});
        ASSERT_TRUE(frame(m, r.pressed));
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        if (r.fixed) {
            EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0xA789, 0x01}, {0xA468, 0x19}}));
            EXPECT_EQ(m.get16("map_path_ptr"), 0x5BF6);
            EXPECT_EQ(m.get8("map_player_state"), kFixedPath[0]);
            EXPECT_EQ(m.get8("map_input_lock"), 0xFF);
        } else {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(m.get8("map_input_lock"), r.other_path ? 0xFF : 0x00);
            if (r.other_path) {
                EXPECT_EQ(m.get16("map_path_ptr"), r.other_path);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The roaming view: B held on the overview sets map_action_busy before the one-pixel scrolls of
// the directions held (right, left, up, down), then the marker replaces the figure; the release
// builds the overview again, then map_action_busy is 0. On an area screen B does nothing.

TEST(MapRoaming, b_on_the_overview_scrolls_the_view_and_its_release_builds_the_overview_again) {
    struct Row {
        const char* what;
        uint8_t submode, held, pressed, busy;
        Calls calls;
        uint8_t busy_after;
    };
    const std::vector<Row> rows = {
        {"B and all four", 0, 0xF0 | kB, 0, 0,
         {"func_0f_61d7", "func_0f_4a37", "func_0f_4a63", "func_0f_4a8a", "func_0f_4ab1", "func_0f_49f4"}, 0xFF},
        {"B, Left and Up", 0, kLeft | kUp | kB, 0, 0xFF,
         {"func_0f_61d7", "func_0f_4a63", "func_0f_4a8a", "func_0f_49f4"}, 0xFF},
        {"B, Down", 0, kDown | kB, 0, 0, {"func_0f_61d7", "func_0f_4ab1", "func_0f_49f4"}, 0xFF},
        {"B alone", 0, kB, 0, 0, {"func_0f_61d7", "func_0f_49f4"}, 0xFF},
        {"B held, Right pressed on a path: no walk", 0, kRight | kB, kRight, 0,
         {"func_0f_61d7", "func_0f_4a37", "func_0f_49f4"}, 0xFF},
        {"released", 0, 0, 0, 0xFF,
         {"func_0f_61d7", "func_0f_6ea4", "func_0f_6d4c", "func_0f_7156", "func_0f_6a9a", "func_0f_45da"}, 0},
        {"released, Right held", 0, kRight, 0, 0xFF,
         {"func_0f_61d7", "func_0f_6ea4", "func_0f_6d4c", "func_0f_7156", "func_0f_6a9a", "func_0f_45da"}, 0},
        {"never roamed", 0, kRight, 0, 0, {"func_0f_61d7", "func_0f_45da"}, 0},
        {"B on an area screen", 2, kRight | kB, 0, 0, {"func_0f_61d7", "func_0f_45da"}, 0},
        {"busy on an area screen", 5, 0, 0, 0xFF, {"func_0f_61d7", "func_0f_45da"}, 0},
    };
    for (int form : {0, 1}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (form ? ", the second forms" : ""));
            KitMachine m(walk_program(form));
            stand(m, 0x0A, r.submode);
            m.set8("pad_held", r.held);
            m.set8("map_action_busy", r.busy);
            m.poke(kBusySeen, {0x5A});
            ASSERT_TRUE(frame(m, r.pressed));
            EXPECT_EQ(m.calls(), r.calls);
            EXPECT_EQ(m.get8("map_action_busy"), r.busy_after);
            EXPECT_EQ(m.get8("map_input_lock"), 0x00);
            bool scrolled = (r.held & kB) && r.submode == 0 && (r.held & 0xF0);
            EXPECT_EQ(m.peek(kBusySeen), scrolled ? 0xFF : 0x5A) << "the scrolls find the view roaming";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The linked-flag push (0F:432D): once while player_hurt_state is 0 and the figure stands, a
// node whose linked flag byte lacks bit 7 gets its node_block_mask pressed.

TEST(MapLinkedPush, presses_the_block_mask_once_while_the_linked_flag_is_clear) {
    struct Row {
        const char* what;
        uint8_t node, lock, hurt, linked_flag;
        uint8_t hurt_after, pressed_after;
    };
    const uint8_t before = 0x01;
    const std::vector<Row> rows = {
        {"pushes", 0x40, 0x00, 0x00, 0x7F, 0xFF, kPushMask},
        {"linked flag set", 0x40, 0x00, 0x00, 0x80, 0xFF, before},
        {"no flag byte 0xFE", 0x41, 0x00, 0x00, 0x00, 0xFF, before},
        {"no flag byte 0xFF", 0x42, 0x00, 0x00, 0x00, 0xFF, before},
        {"walking", 0x40, 0xFF, 0x00, 0x00, 0x00, before},
        {"already pushed", 0x40, 0x00, 0x01, 0x00, 0x01, before},
    };
    for (int form : {0, 1}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (form ? ", the second forms" : ""));
            KitMachine m(walk_program(form));
            stand(m, r.node);
            m.set8("map_input_lock", r.lock);
            m.set8("player_hurt_state", r.hurt);
            m.set8("pad_pressed", before);
            set_node_flag(m, kPushLinked, r.linked_flag);
            set_node_flag(m, kPushIndex, 0x80);  // the node's own flag byte does not count
            ASSERT_TRUE(m.call("func_0f_432d"));
            EXPECT_EQ(m.get8("player_hurt_state"), r.hurt_after);
            EXPECT_EQ(m.get8("pad_pressed"), r.pressed_after);
        }
    }
}

// Through the node event check: from node 0x1E up, the push's press walks the figure by the
// slot rule (Left and Up pressed: Left); node 0x1E itself is pushed at (its node has no flag
// byte: player_hurt_state becomes 0xFF, nothing is pressed); below 0x1E nothing is pushed.
TEST(MapLinkedPush, the_check_pushes_from_node_0x1e_up_and_walks_the_pressed_way) {
    KitProgram& prog = walk_program();
    for (uint8_t node : {0x40, 0x1E, 0x1D}) {
        SCOPED_TRACE("node " + hex2(node));
        KitMachine m(prog);
        stand(m, node);
        m.set8("player_hurt_state", 0x00);
        ASSERT_TRUE(frame(m, 0x00));
        if (node == 0x40) {
            EXPECT_EQ(m.get8("player_hurt_state"), 0xFF);
            EXPECT_EQ(m.get8("pad_pressed"), kPushMask);
            EXPECT_EQ(m.get16("map_path_ptr"), g_paths.push_left);
            EXPECT_EQ(m.get8("map_input_lock"), 0xFF);
            EXPECT_EQ(m.get8("map_figure_pos"), 0x3F) << "the first pixel left";
        } else {
            EXPECT_EQ(m.get8("player_hurt_state"), node == 0x1E ? 0xFF : 0x00);
            EXPECT_EQ(m.get8("pad_pressed"), 0x00);
            EXPECT_EQ(m.get8("map_input_lock"), 0x00);
            EXPECT_EQ(m.calls(), (Calls{"func_0f_61d7", "func_0f_45da"}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The walk, frame by frame.

// Step lengths: a first step of mode 1 takes 4 movement frames, any other first step 8; a later
// step 4 with bit 4 set, else 8. The frame after the last step moves nothing, ends the walk on
// the destination and counts nothing. Pacing 0: every frame moves.
TEST(MapFigureWalk, each_step_lasts_its_movement_frames_and_the_end_frame_stores_the_destination) {
    for (int form : {0, 1}) {
        for (const StepRow& r : kStepRows) {
            SCOPED_TRACE("node " + hex2(r.node) + (form ? ", the second forms" : ""));
            std::vector<size_t> step_of_frame;
            for (size_t s = 0; s < r.lengths.size(); s++)
                step_of_frame.insert(step_of_frame.end(), r.lengths[s], s);
            const int total = (int)step_of_frame.size();
            KitMachine m(walk_program(form));
            stand(m, r.node, 1, 0x40, 0x20);
            for (int k = 1; k <= total + 1; k++) {
                SCOPED_TRACE("frame " + std::to_string(k));
                ASSERT_TRUE(frame(m, k == 1 ? kDown : 0x00));
                bool ended = k == total + 1;
                EXPECT_EQ(m.get8("map_figure_pos", 1), 0x20 + (ended ? total : k));
                EXPECT_EQ(m.get8("map_figure_counter"), ended ? total : k);
                EXPECT_EQ(m.get8("map_input_lock"), ended ? 0x00 : 0xFF);
                EXPECT_EQ(m.get8("map_node"), ended ? r.destination : r.node);
                // The figure shows the byte of the step that frame k belongs to; the last one stays.
                EXPECT_EQ(m.get8("map_player_state"), r.steps[step_of_frame[ended ? total - 1 : k - 1]]);
                EXPECT_EQ(m.calls().back(), "func_0f_4901");
            }
        }
    }
}

// Pacing 0x92: the bit rotated out of map_step_pacing, 0,1,0,0,1,0,0,1 from bit 0, skips the
// frames whose bit is 1: they are only drawn (no move, no count, no step time, no edge scroll).
// Two steps of 8: 16 movement frames, then the end frame.
TEST(MapFigureWalk, pacing_0x92_moves_on_five_frames_of_eight_and_a_skipped_frame_only_draws) {
    const std::string pattern = "MSMMSMMS" "MSMMSMMS" "MSMMSMMS" "MSE";  // M moves, S skipped, E ends
    KitProgram& prog = walk_program();
    KitMachine m(prog);
    stand(m, 0x07, 0, 0x40, 0x20);
    m.set8("map_step_pacing", 0x92);
    int moves = 0;
    for (size_t k = 0; k < pattern.size(); k++) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        uint8_t timer_before = m.get8("map_step_timer");
        ASSERT_TRUE(frame(m, k == 0 ? kDown : 0x00));
        char kind = pattern[k];
        moves += kind == 'M';
        EXPECT_EQ(m.get8("map_figure_pos", 1), 0x20 + moves);
        EXPECT_EQ(m.get8("map_figure_counter"), moves);
        EXPECT_EQ(m.get8("map_input_lock"), kind == 'E' ? 0x00 : 0xFF);
        Calls calls = m.calls();
        if (k == 0) calls.erase(calls.begin());  // the gate of the start
        const Calls moved = {"func_0f_4aab", "func_0f_4901"}, drawn = {"func_0f_4901"};
        EXPECT_EQ(calls, kind == 'M' ? moved : drawn);
        if (kind == 'S') {
            EXPECT_EQ(m.get8("map_step_timer"), timer_before);
        }
    }
    EXPECT_EQ(m.get8("map_node"), 0x54);
}

// In the middle of a walk (timer 9, pacing 0): two movement frames of one step byte.
struct MoveRow {
    const char* what;
    uint8_t state, x, y, counter;
    uint8_t x1, y1, x2, y2;      // after the first and the second frame
    uint8_t frame1, counter1;    // map_figure_frame and map_figure_counter after the first frame
    Calls overview_calls;        // the first frame's, on the overview
};

TEST(MapFigureWalk, the_figure_moves_by_its_direction_bits_within_the_screen_and_shows_its_frame) {
    const std::vector<MoveRow> rows = {
        {"Up", 0x04, 0x40, 0x40, 0x03, 0x40, 0x3F, 0x40, 0x3E, 0x09, 0x04, {"func_0f_4a84", "func_0f_4901"}},
        {"Up, counter to 0x0C", 0x04, 0x40, 0x40, 0x0B, 0x40, 0x3F, 0x40, 0x3E, 0x0B, 0x0C, {"func_0f_4a84", "func_0f_4901"}},
        {"Down", 0x08, 0x40, 0x40, 0x06, 0x40, 0x41, 0x40, 0x42, 0x0D, 0x07, {"func_0f_4aab", "func_0f_4901"}},
        {"Down, counter to 0x10", 0x08, 0x40, 0x40, 0x0F, 0x40, 0x41, 0x40, 0x42, 0x0C, 0x10, {"func_0f_4aab", "func_0f_4901"}},
        {"Right", 0x01, 0x40, 0x40, 0x03, 0x41, 0x40, 0x42, 0x40, 0x05, 0x04, {"func_0f_4a31", "func_0f_4901"}},
        {"Right, counter to 0x0C: 0", 0x01, 0x40, 0x40, 0x0B, 0x41, 0x40, 0x42, 0x40, 0x04, 0x00, {"func_0f_4a31", "func_0f_4901"}},
        {"Right, counter to 0x1C: 0", 0x01, 0x40, 0x40, 0x1B, 0x41, 0x40, 0x42, 0x40, 0x04, 0x00, {"func_0f_4a31", "func_0f_4901"}},
        {"Left", 0x02, 0x40, 0x40, 0x0A, 0x3F, 0x40, 0x3E, 0x40, 0x02, 0x0B, {"func_0f_4a5d", "func_0f_4901"}},
        {"Left, counter wraps", 0x02, 0x40, 0x40, 0xFF, 0x3F, 0x40, 0x3E, 0x40, 0x00, 0x00, {"func_0f_4a5d", "func_0f_4901"}},
        {"Up and Right: the horizontal frame", 0x05, 0x40, 0x40, 0x04, 0x41, 0x3F, 0x42, 0x3E, 0x05, 0x05,
         {"func_0f_4a84", "func_0f_4a31", "func_0f_4901"}},
        {"Down and Left", 0x0A, 0x40, 0x40, 0x00, 0x3F, 0x41, 0x3E, 0x42, 0x00, 0x01,
         {"func_0f_4aab", "func_0f_4a5d", "func_0f_4901"}},
        {"Up and Down: Up", 0x0C, 0x40, 0x40, 0x00, 0x40, 0x3F, 0x40, 0x3E, 0x08, 0x01, {"func_0f_4a84", "func_0f_4901"}},
        {"Right and Left: Right", 0x03, 0x40, 0x40, 0x00, 0x41, 0x40, 0x42, 0x40, 0x04, 0x01, {"func_0f_4a31", "func_0f_4901"}},
        {"a mode with Up", 0x74, 0x40, 0x40, 0x00, 0x40, 0x3F, 0x40, 0x3E, 0x08, 0x01, {"func_0f_4a84", "func_0f_4901"}},
        {"stands: low nibble 0", 0x10, 0x40, 0x40, 0x07, 0x40, 0x40, 0x40, 0x40, 0x0D, 0x08, {"func_0f_4901"}},
        {"stands, counter to 0x18", 0x20, 0x40, 0x40, 0x17, 0x40, 0x40, 0x40, 0x40, 0x0F, 0x18, {"func_0f_4901"}},
        {"Right at 0x93", 0x01, 0x93, 0x40, 0x00, 0x94, 0x40, 0x94, 0x40, 0x04, 0x01, {"func_0f_4a31", "func_0f_4901"}},
        {"Left at 0x08", 0x02, 0x08, 0x40, 0x00, 0x07, 0x40, 0x07, 0x40, 0x00, 0x01, {"func_0f_4a5d", "func_0f_4901"}},
        {"Up at 0x08", 0x04, 0x40, 0x08, 0x00, 0x40, 0x07, 0x40, 0x07, 0x08, 0x01, {"func_0f_4a84", "func_0f_4901"}},
        {"Down at 0x89", 0x08, 0x40, 0x89, 0x00, 0x40, 0x8A, 0x40, 0x8A, 0x0C, 0x01, {"func_0f_4aab", "func_0f_4901"}},
        {"Right beyond 0x94", 0x01, 0xA0, 0x40, 0x00, 0xA0, 0x40, 0xA0, 0x40, 0x04, 0x01, {"func_0f_4a31", "func_0f_4901"}},
        {"Left below 7", 0x02, 0x03, 0x40, 0x00, 0x03, 0x40, 0x03, 0x40, 0x00, 0x01, {"func_0f_4a5d", "func_0f_4901"}},
    };
    for (int form : {0, 1}) {
        for (uint8_t submode : {0x00, 0x03}) {
            for (const MoveRow& r : rows) {
                SCOPED_TRACE(std::string(r.what) + ", sub-mode " + hex2(submode) +
                             (form ? ", the second forms" : ""));
                KitMachine m(walk_program(form));
                stand(m, 0x0A, submode, r.x, r.y);
                m.set8("map_input_lock", 0xFF);
                m.set16("map_path_ptr", g_paths.long_right);
                m.set8("map_step_timer", 9);
                m.set8("map_player_state", r.state);
                m.set8("map_figure_counter", r.counter);
                m.set8("map_figure_frame", 0x5A);
                ASSERT_TRUE(frame(m));
                EXPECT_EQ(m.get8("map_figure_pos"), r.x1);
                EXPECT_EQ(m.get8("map_figure_pos", 1), r.y1);
                EXPECT_EQ(m.get8("map_figure_frame"), r.frame1);
                EXPECT_EQ(m.get8("map_figure_counter"), r.counter1);
                EXPECT_EQ(m.get8("map_step_timer"), 8);
                EXPECT_EQ(m.calls(), submode == 0 ? r.overview_calls : Calls{"func_0f_4901"});
                ASSERT_TRUE(frame(m));
                EXPECT_EQ(m.get8("map_figure_pos"), r.x2);
                EXPECT_EQ(m.get8("map_figure_pos", 1), r.y2);
                EXPECT_EQ(m.get8("map_player_state"), r.state);
            }
        }
    }
}

// The rest (0F:47D9, where a node event that starts nothing goes on): the input free, a full
// step's timer, one more count, in that order, and the standing frame, then the drawing.
TEST(MapFigureWalk, the_rest_frees_the_input_and_shows_the_standing_frame) {
    struct Row {
        uint8_t counter, counter_after, frame;
    };
    const std::vector<Row> rows = {{0x0F, 0x10, 0x0E}, {0x07, 0x08, 0x0D}, {0xFF, 0x00, 0x0C}, {0x1E, 0x1F, 0x0F}};
    for (int form : {0, 1}) {
        for (const Row& r : rows) {
            SCOPED_TRACE("counter " + hex2(r.counter) + (form ? ", the second forms" : ""));
            KitMachine m(walk_program(form));
            stand(m, 0x0A);
            m.set8("map_input_lock", 0xFF);
            m.set8("map_step_timer", 3);
            m.set8("map_figure_counter", r.counter);
            m.set8("map_player_state", 0x21);
            m.log_bus({{0xA68C, 0xA68C}, {0xA690, 0xA690}, {0xA694, 0xA694}});
            ASSERT_TRUE(m.call("func_0f_47d9"));
            EXPECT_EQ(writes_in(m), (Writes{{0xA690, 0x00}, {0xA694, 0x08}, {0xA68C, r.counter_after}}));
            EXPECT_EQ(m.get8("map_input_lock"), 0x00);
            EXPECT_EQ(m.get8("map_step_timer"), 8);
            EXPECT_EQ(m.get8("map_figure_counter"), r.counter_after);
            EXPECT_EQ(m.get8("map_figure_frame"), r.frame);
            EXPECT_EQ(m.get8("map_player_state"), 0x21);
            EXPECT_EQ(m.calls(), (Calls{"func_0f_4901"}));
        }
    }
}

// Every far read leaves interrupts off; the check turns them on again after each, and at its
// start. With a drawing that leaves them alone, they are on after the start frame, a step change
// and the end; and no two steps in a row end in bank 0x0F's code with interrupts off and none
// about to come on (the one allowed is the return from a far read, or the entry, onto the EI).
TEST(MapFigureWalk, interrupts_are_on_again_after_the_far_reads_of_every_frame) {
    WorldMapCart c;
    c.code["func_0f_4901"] = "ret";
    WalkPaths at;
    KitProgram prog;
    ASSERT_TRUE(prog.build(walk_cart(c, &at)));
    KitMachine m(prog);
    stand(m, 0x01, 1, 0x40, 0x20);  // Down {0x18, 0x08, 0x18}: 16 frames, then the end
    ASSERT_EQ(m.bank(), 0x0F);
    for (int k = 1; k <= 17; k++) {
        SCOPED_TRACE("frame " + std::to_string(k));
        m.each([](OTContext* t) { t->ime = 0; });
        m.set8("pad_pressed", k == 1 ? kDown : 0x00);
        m.clear_calls();
        // The check called directly: bank 0x0F is mapped, so every step of the frame is seen.
        m.poke(m.trampoline, {0xCD, 0x8C, 0x43, 0x40});  // call 0x438C; ld b,b
        m.each([&](OTContext* t) {
            t->pc = m.trampoline;
            t->halted = 0;
        });
        const uint16_t stop = (uint16_t)(m.trampoline + 4);
        int off = 0, longest = 0;
        uint16_t longest_at = 0;
        ASSERT_TRUE(m.run_until([&](const OTContext* t) {
            if (t->pc >= 0x4000 && t->pc < 0x8000 && !t->ime && !t->ime_pending) {
                if (++off > longest) longest = off, longest_at = t->pc;
            } else {
                off = 0;
            }
            return t->stopped && t->pc == stop;
        }));
        EXPECT_LE(longest, 1) << "interrupts still off at 0F:" << std::hex << longest_at;
        EXPECT_EQ(m.t->ime, 1);
    }
    EXPECT_EQ(m.get8("map_node"), 0x50);
}

}  // namespace
