// The bonus screen of bank 0x18 (world-map sub-modes 0x09-0x0C): the jump step 18:4D08, the prize
// choice 18:4D32 and the miss mark 18:4D80 on their own, the per-frame action 18:4A81 one frame
// at a time from chosen states, and the whole screen frame by frame through the world map's frame
// 0F:4000: walk-in, ready, jump, spin, prize fall, award and its display. Made-up tables: poses
// (18:4C4D), award sounds (18:4F6A), prize tables (18:4F76 and four tables at 18:7000-73FF),
// strip symbols (18:4F7E), the jump (18:4FA8) and the spin speeds (18:4FCD). Translated and
// interpreted in lockstep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// map_figure_sprite_base: the standing pose per power level.
const uint8_t kPose[4] = {0x3C, 0x4D, 0x5E, 0x6F};

// Byte offsets in map_sprite_records: record 1 the pointer, 2 the start count, 3 the trigger,
// 4 the prize figure.
constexpr uint16_t kRecords = 0xA6B5;
constexpr uint16_t kPointerY = kRecords + 4;
constexpr uint16_t kPointerList = kRecords + 5;
constexpr uint16_t kCountList = kRecords + 8;
constexpr uint16_t kTriggerList = kRecords + 11;
constexpr uint16_t kPrizeX = kRecords + 12;
constexpr uint16_t kPrizeY = kRecords + 13;
constexpr uint16_t kPrizeList = kRecords + 14;

// The jump: eight steps of -4, eight of +4, then the end byte (index 16).
constexpr uint16_t kJumpTable = 0x4FA8;
const Bytes kJump = {0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC, 0xFC,
                     0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x80};

// The strip symbols: every byte its tag (never 0).
constexpr uint16_t kSymbols = 0x4F7E;
uint8_t symbol_at(int index) {
    uint16_t at = (uint16_t)(kSymbols + index);
    if (at >= kJumpTable) return kJump[at - kJumpTable];  // the symbols run on into the jump
    return rom_tag(0x18, at);
}

// The prize tables of the nodes 0x6E-0x71 at 18:7000 + 0x100 * k: node 0x6E's and 0x6F's bytes
// are their tags, but for symbol kNoPrizeSymbol in node 0x6E's, which gives no prize; node
// 0x70's give no prize, node 0x71's power level 2.
constexpr uint16_t kPrizeTables = 0x4F76;
constexpr uint8_t kNoPrizeSymbol = 0x61;  // the tag of 18:4F83, symbol 5
uint16_t prize_table(uint8_t node) { return (uint16_t)(0x7000 + 0x100 * (node - 0x6E)); }
uint8_t prize_of(uint8_t node, uint8_t symbol) {
    if (node == 0x70) return 0x00;
    if (node == 0x71) return 0x02;
    if (node == 0x6E && symbol == kNoPrizeSymbol) return 0x00;
    return rom_tag(0x18, (uint16_t)(prize_table(node) + symbol));
}

// The spin speeds, read for map_step_counter 0x77 down to 1: 2, 0, 5, then 1 for every other.
constexpr uint16_t kSpeeds = 0x4FCD;
uint8_t speed_at(int step) {
    switch (step) {
    case 0x77: return 2;
    case 0x76: return 0;
    case 0x75: return 5;
    default: return 1;
    }
}

// The world map's cart, whose frame 0F:4000 runs the screen as bank 0x0F does: map_frame_counter
// + 1 (0F:413E), the sub-mode's handler 0F:5DC3-5DCF, which calls the sequence step 0F:74A0: the
// action 18:4A81 through the far jump 0x3E00, then the area screen 8 set-up 0F:5880 (a logged
// return here, even where it is listed) when the state is 3. The handlers and the sequence step
// get this code while no game listing lists them; once listed they run as listed. The tail's
// steps 18:4EE6 and 18:4EB5 and the save writer are logged returns. With `sprites` the sprite pass 18:506D and the figure's far call 0x3F44 run as
// listed, on tagged sprite lists (18:51B1: list n is one entry of tile n at the record's place)
// and tagged figures (01:4000: figure n is one entry of tile n at the figure's place); else they
// are logged returns.
KitCart bonus_cart(bool sprites = false) {
    WorldMapCart options;
    options.replace = {"func_0f_5880"};
    KitCart cart = world_map_cart(options);
    for (KitStandIn& s : cart.stand_ins) {
        if (s.name == "func_0f_74a0") {
            s.code = "ld a,0x18\nld hl,0x4A81\ncall func_3e00\nld a,(map_state_selector)\ncp 0x03\n"
                     "call z,func_0f_5880\nret";
            s.logged = false;  // 17 bytes, up to 0F:74B1
        } else if (s.name == "func_0f_5dc3" || s.name == "func_0f_5dc7" || s.name == "func_0f_5dcb" ||
                   s.name == "func_0f_5dcf") {
            s.code = "call func_0f_74a0\nret";
            s.logged = false;
        }
    }
    cart.stand_ins.push_back({"func_18_4ee6"});
    cart.stand_ins.push_back({"func_18_4eb5"});
    cart.stand_ins.push_back({"func_2937"});
    if (sprites) {
        KitPointerTable lists(0x18, 0x51B1, 0x53B1);
        for (unsigned n = 0; n < 0xFF; n++) lists.figure(n, {{0x00, 0x00, (uint8_t)n, 0x00}, {0x00, 0x00, 0xFF, 0x00}});
        lists.add_to(cart);
        KitPointerTable figures(0x01, 0x4000, 0x4200);
        figures.tagged(0x00, 0xFF);
        figures.add_to(cart);
    } else {
        cart.stand_ins.push_back({"func_18_506d"});
        cart.stand_ins.push_back({"func_3f44"});
    }
    cart.data.push_back({0x18, 0x4C4D, Bytes(kPose, kPose + 4)});
    cart.data.push_back(tagged_rom(0x18, 0x4F6A, kPrizeTables));  // the award's sounds
    Bytes words;
    for (uint8_t node = 0x6E; node <= 0x71; node++) {
        words.push_back((uint8_t)prize_table(node));
        words.push_back((uint8_t)(prize_table(node) >> 8));
        Bytes table(0x100);
        for (int s = 0; s < 0x100; s++) table[s] = prize_of(node, (uint8_t)s);
        cart.data.push_back({0x18, prize_table(node), table});
    }
    cart.data.push_back({0x18, kPrizeTables, words});
    Bytes symbols;
    for (int k = 0; kSymbols + k < kJumpTable; k++) symbols.push_back(symbol_at(k));
    cart.data.push_back({0x18, kSymbols, symbols});
    cart.data.push_back({0x18, kJumpTable, kJump});
    Bytes speeds(0x78);
    for (int step = 1; step < 0x78; step++) speeds[step] = speed_at(step);
    speeds[0] = 0xEE;  // never read
    cart.data.push_back({0x18, kSpeeds, speeds});
    return cart;
}

// The cartridge with the k-th form of every open place of the screen's two listings (its last
// where it has fewer).
const int kForms = 4;  // the most forms of an open place (the press test)
KitProgram& program(int form = 0) {
    static std::map<int, KitProgram> programs;
    auto found = programs.find(form);
    if (found != programs.end()) return found->second;
    KitProgram& prog = programs[form];
    EXPECT_TRUE(prog.build(bonus_cart()));
    if (form) prog.hold_alternative(form, {"body_18_4a81", "body_18_4d08"});
    return prog;
}

// A bank-0x18 routine on its own: bank 0x18 mapped, map work zero, power 1.
void prepare_bank18(KitMachine& m) {
    m.after_start_up(0x18);
    m.fill(0xA600, 0x200, 0x00);
    m.set8("player_power", 1);
}

// The miss mark's jump back at 18:4DB4 covers 18:4DB5, and the tail's jump at 18:4D05 the two
// bytes after it.
TEST(BonusScreenRoutines, the_stated_operand_bytes_lie_inside_instructions) {
    EXPECT_TRUE(kit_operand_bytes(program(), 0x18, {{0x4DB5, 0x4DB5}, {0x4D06, 0x4D07}}));
}

// The screen on node `node` (0x6E-0x71, sub-modes 0x0C-0x09) as the world map's frame finds it:
// bank 0x0F mapped, interrupts off, the map's work area and progress block zero; the figure's
// arguments of the set-up (x 0x28, y 0x9C, attribute 0, behind the background).
void prepare_screen(KitMachine& m, uint8_t node) {
    WorldMapScene scene;
    scene.submode = (uint8_t)(0x0C - (node - 0x6E));
    scene.node = node;
    prepare_world_map(m, scene);
    m.set8("sprite_draw_x", 0x28);
    m.set8("sprite_draw_y", 0x9C);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("sprite_draw_front", 0x00);
}

// One frame of the world map with the screen (lockstep throughout).
::testing::AssertionResult screen_frame(KitMachine& m) { return m.call("func_0f_4000"); }

// The screen has ended: bank 0x0F has set area screen 8 up.
bool screen_ended(const KitMachine& m) {
    std::vector<std::string> calls = m.calls();
    return std::find(calls.begin(), calls.end(), "func_0f_5880") != calls.end();
}

// The calls of the action's tail (and the save writer), without those of the world map's frame.
Calls tail_calls(const KitMachine& m) {
    Calls out;
    for (const std::string& c : m.calls())
        if (c.rfind("func_18_", 0) == 0 || c == "func_3f44" || c == "func_2937") out.push_back(c);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The jump step 18:4D08.

TEST(BonusScreenRoutines, jump_step_follows_the_table_in_the_jump_pose_and_stands_on_the_end_byte) {
    for (uint8_t power : {0, 3}) {
        SCOPED_TRACE("power " + std::to_string(power));
        KitMachine m(program());
        prepare_bank18(m);
        m.set8("player_power", power);
        m.set8("sprite_draw_y", 0x7C);
        const uint8_t y_after[16] = {0x78, 0x74, 0x70, 0x6C, 0x68, 0x64, 0x60, 0x5C,
                                     0x60, 0x64, 0x68, 0x6C, 0x70, 0x74, 0x78, 0x7C};
        for (int call = 0; call < 20; call++) {
            m.set8("sprite_draw_id", 0x00);
            m.set_registers({{"bc", 0x1357}});
            m.log_bus({{0xA79A, 0xA79A}, {0xFFC4, 0xFFC4}, {0xFFC6, 0xFFC6}});
            m.clear_bus_log();
            ASSERT_TRUE(m.call("func_18_4d08"));
            bool jumping = call < 16;
            EXPECT_EQ(m.get8("sprite_draw_y"), jumping ? y_after[call] : 0x7C) << "call " << call;
            EXPECT_EQ(m.get8("sprite_draw_id"), jumping ? kPose[power] + 8 : kPose[power]) << "call " << call;
            EXPECT_EQ(m.get8("map_jump_step"), jumping ? call + 1 : 16) << "call " << call;
            EXPECT_EQ(m.t->c, 0x57);
            // A step writes the index and y once each and ends on the jump pose; the end byte
            // writes the standing pose alone.
            KitWrites writes = bus_writes(m);
            std::map<uint16_t, int> count;
            for (const auto& w : writes) count[w.first]++;
            EXPECT_EQ(count[0xA79A], jumping ? 1 : 0) << "call " << call;
            EXPECT_EQ(count[0xFFC4], jumping ? 1 : 0) << "call " << call;
            ASSERT_FALSE(writes.empty());
            EXPECT_EQ(writes.back(), (std::pair<uint16_t, uint8_t>{0xFFC6, jumping ? kPose[power] + 8 : kPose[power]}))
                << "call " << call;
            if (!jumping) {
                for (const auto& w : writes) EXPECT_EQ(w, (std::pair<uint16_t, uint8_t>{0xFFC6, kPose[power]}));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The prize choice 18:4D32.

struct Choice {
    const char* what;
    uint8_t strip, pointer_y, node;
    uint8_t strip_after;
    int index;  // P + R, into the strip symbols (worked out by hand)
};

TEST(BonusScreenRoutines, prize_choice_reads_the_symbol_under_the_pointer_in_the_nodes_table) {
    const Choice rows[] = {
        {"row 0x1E folds: 0x7A -> 0x72, row 0x1D", 0x7A, 0x28, 0x6E, 0x72, 0x1D},
        {"row 0x1D stays: 0x76", 0x76, 0x30, 0x6F, 0x76, 0x1E},
        {"after a wrap: 0xFE -> 0x76", 0xFE, 0x40, 0x6F, 0x76, 0x20},
        {"row 0x1E with bit 7: 0xF8 -> 0x70", 0xF8, 0x2F, 0x6E, 0x70, 0x1D},
        {"bit 7 alone folds nothing", 0x83, 0x48, 0x6F, 0x83, 0x04},
        {"pointer y 0x27: row 0x0F", 0x00, 0x27, 0x6F, 0x00, 0x0F},
        {"node 0x70, the third word: no prize", 0x05, 0x5D, 0x70, 0x05, 0x07},
        {"node 0x71, the fourth word", 0x0B, 0x5D, 0x71, 0x0B, 0x08},
        {"P + R past 18:4FA7 reads on", 0x74, 0x9F, 0x6F, 0x74, 0x2B},
        {"row 0x1D + 0x0F", 0x77, 0x27, 0x6E, 0x77, 0x2C},
        {"node 0x6E's symbol 5: no prize", 0x14, 0x28, 0x6E, 0x14, 0x05},
    };
    ASSERT_EQ(symbol_at(5), kNoPrizeSymbol);
    for (const Choice& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(program());
        prepare_bank18(m);
        m.set8("map_strip_position", r.strip);
        m.poke(kPointerY, {r.pointer_y});
        m.set8("map_node", r.node);
        m.set8("music_request", 0x55);
        m.set8("map_choice", 0xAA);
        m.set_registers({{"bc", 0x1357}});
        ASSERT_TRUE(m.call("func_18_4d32"));
        uint8_t code = prize_of(r.node, symbol_at(r.index));
        EXPECT_EQ(m.get8("map_choice"), code);
        EXPECT_EQ(m.get8("map_strip_position"), r.strip_after);
        EXPECT_EQ(m.get8("music_request"), code ? 0x16 : 0x55);
        EXPECT_EQ(m.t->b, 0x13);
    }
}

// ---------------------------------------------------------------------------------------------
// The miss mark 18:4D80.

TEST(BonusScreenRoutines, miss_mark_marks_the_pointers_row_in_its_symbol_only_when_nothing_was_won) {
    struct Row {
        uint8_t choice, pointer_y, strip;
        uint8_t mark;  // (M + 2 - Q) OR 0x80, or 0x33 (kept)
    };
    const Row rows[] = {
        {0x00, 0x58, 0x00, 0x87},  // M 5, R 6, Q 6 -> 0
        {0x00, 0x5D, 0x04, 0x86},  // M 5, R 6, Q 7 -> 1
        {0x00, 0x2D, 0x08, 0x8F},  // M 0x0F (y - 0x30 wraps), R 0, Q 2
        {0x00, 0x6D, 0xFC, 0x87},  // M 7, R 8, Q 0x3F + 8 = 0x47 -> 2
        {0x00, 0x30, 0x7C, 0x80},  // M 0, R 1, Q 0x20 -> 2
        {0x01, 0x58, 0x00, 0x33},
        {0x0B, 0x5D, 0x04, 0x33},
        {0x80, 0x30, 0x7C, 0x33},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("choice " + std::to_string(r.choice) + " y " + std::to_string(r.pointer_y) + " strip " +
                     std::to_string(r.strip));
        KitMachine m(program());
        prepare_bank18(m);
        m.set8("map_choice", r.choice);
        m.poke(kPointerY, {r.pointer_y});
        m.set8("map_strip_position", r.strip);
        m.set8("map_miss_mark", 0x33);
        m.set8("sfx_request_pulse", 0x44);
        m.set_registers({{"bc", 0x1357}, {"hl", 0x2468}});
        ASSERT_TRUE(m.call("func_18_4d80"));
        EXPECT_EQ(m.get8("map_miss_mark"), r.mark);
        EXPECT_EQ(m.get8("sfx_request_pulse"), r.choice ? 0x44 : 0x11);
        EXPECT_EQ(m.get8("map_strip_position"), r.strip);
        EXPECT_EQ(m.t->bc, 0x1357);
        EXPECT_EQ(m.t->hl, 0x2468);
    }
}

// ---------------------------------------------------------------------------------------------
// One frame of the action from a chosen state, called as bank 0x0F calls it.

// The screen in the middle of its run: the figure standing at y 0x7C (power 1), the pointer at
// y 0x50 with phase 0, the start count at list 7, the trigger at 8, the prize figure hidden.
void prepare_action(KitMachine& m, uint8_t state, uint8_t frame, uint8_t bank = 0x18) {
    m.after_start_up(bank);
    m.fill(0xA600, 0x200, 0x00);
    m.set8("player_power", 1);
    m.set8("map_node", 0x71);
    m.set8("sprite_draw_y", 0x7C);
    m.set8("sprite_draw_x", 0x28);
    m.set8("sprite_draw_id", kPose[1]);
    m.set8("sprite_draw_front", 0x01);
    m.poke(kRecords + 3, {0x20, 0x50, 0x02});
    m.poke(kRecords + 6, {0x30, 0x20, 0x07});
    m.poke(kRecords + 9, {0x40, 0x30, 0x08});
    m.poke(kRecords + 12, {0x00, 0x00, 0xFF});
    m.set8("map_state_selector", state);
    m.set8("map_frame_counter", frame);
    m.set8("map_strip_position", 0x40);
}

TEST(BonusScreenRun, the_tail_runs_in_every_state_and_returns_to_bank_0x0f) {
    for (uint8_t state : {0, 1, 2, 3, 4, 5, 6, 7, 0x0A, 0xFF}) {
        SCOPED_TRACE("state " + std::to_string(state));
        KitMachine m(program());
        // The caller's bank is 0x05, so the tail's own return to bank 0x0F shows.
        prepare_action(m, state, 0x01, 0x05);
        m.set8("map_step_counter", 0x50);
        m.log_bus({{0xA24E, 0xA24E}, {0x2000, 0x3FFF}});
        ASSERT_TRUE(m.call("func_18_4a81"));
        EXPECT_EQ(m.calls(), (Calls{"func_18_4ee6", "func_18_4eb5", "func_18_506d", "func_3f44"}));
        // current_bank and the bank register: 0x18 for the call, 0x0F by the tail, then the
        // caller's; each time current_bank first.
        KitWrites writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address == 0xA24E ? 0xA24E : 0x2000, a.value});
        const KitWrites expect = {{0xA24E, 0x18}, {0x2000, 0x18}, {0xA24E, 0x0F},
                                  {0x2000, 0x0F}, {0xA24E, 0x05}, {0x2000, 0x05}};
        EXPECT_EQ(writes, expect);
        EXPECT_EQ(m.target_a, 0x0F);
        bool tail_only = state == 3 || state == 7 || state >= 0x0A;
        if (tail_only) {
            EXPECT_EQ(m.get8("map_state_selector"), state);
            EXPECT_EQ(m.get8("map_strip_position"), 0x40);
            EXPECT_EQ(m.get8("map_step_counter"), 0x50);
            EXPECT_EQ(m.peek(kPointerY), 0x50);
            EXPECT_EQ(m.get8("sprite_draw_y"), 0x7C);
            EXPECT_EQ(m.get8("sprite_draw_id"), kPose[1]);
        }
    }
}

// Spin frames, one call each: map_step_counter before the call, the pointer frame and the
// strip carry before and after, the speed read (or none), the strip's move.
struct SpinFrame {
    const char* what;
    uint8_t step, pointer_y, pointer_frame, carry;
    int speed_read;  // the index read from the speed table, or -1
    uint8_t y_after, pointer_frame_after, pointer_list_after, carry_after;
    uint8_t strip_after, marker_after;
    int counter_reads;  // reads of map_frame_counter
};

TEST(BonusScreenRun, spin_frames_bob_the_pointer_then_move_the_strip_by_the_speed_table) {
    const SpinFrame rows[] = {
        {"0x79 -> 0x78: bob and two, no speed", 0x79, 0x50, 1, 2, -1, 0x51, 1, 0x03, 2, 0x3E, 0x11, 0},
        {"0x79 -> 0x78, y AND 7 = 5: no bob", 0x79, 0x55, 1, 2, -1, 0x55, 1, 0x03, 2, 0x3E, 0x11, 0},
        {"0x78 -> 0x77, odd: frame 0 -> 1, speed 2", 0x78, 0x55, 0, 0, 0x77, 0x55, 1, 0x03, 2, 0x3E, 0x11, 1},
        {"0x77 -> 0x76, even: speed 0 changes nothing", 0x77, 0x55, 1, 2, 0x76, 0x55, 1, 0x03, 2, 0x40, 0x10, 0},
        {"0x76 -> 0x75, odd: frame 1 -> 2, carry 2 + 5 -> 4", 0x76, 0x55, 1, 2, 0x75, 0x55, 0, 0x02, 4, 0x3B, 0x11, 1},
        {"0x75 -> 0x74: carry 0 + 1", 0x75, 0x55, 2, 0, 0x74, 0x55, 2, 0x04, 1, 0x3F, 0x11, 0},
        {"0x74 -> 0x73, odd: frame 2 -> 3, list 2", 0x74, 0x55, 2, 0, 0x73, 0x55, 3, 0x02, 1, 0x3F, 0x11, 1},
        {"0x41 -> 0x40: carry 2 + 1 -> 0", 0x41, 0x55, 3, 2, 0x40, 0x55, 0, 0x02, 0, 0x3F, 0x11, 0},
        {"0x04 -> 0x03, odd: frame 3 stays 3", 0x04, 0x55, 3, 0, 0x03, 0x55, 3, 0x02, 1, 0x3F, 0x11, 1},
    };
    for (const SpinFrame& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(program());
        prepare_action(m, 1, 0x01);
        m.set8("map_step_counter", r.step);
        m.poke(kPointerY, {r.pointer_y});
        m.poke(kPointerList, {(uint8_t)(r.pointer_frame + 2)});
        m.set8("map_pointer_frame", r.pointer_frame);
        m.set8("map_walker_clock", r.carry);
        m.set8("map_marker_counter", 0x10);
        m.set8("map_jump_step", 16);  // the jump has ended
        m.log_bus({{kSpeeds, kSpeeds + 0x77}, {0xA69A, 0xA69A}});
        ASSERT_TRUE(m.call("func_18_4a81"));
        std::vector<uint16_t> speed_reads;
        int counter_reads = 0;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.address == 0xA69A) counter_reads += !a.write;
            else speed_reads.push_back(a.address);
        }
        EXPECT_EQ(speed_reads, r.speed_read < 0 ? std::vector<uint16_t>{}
                                                : std::vector<uint16_t>{(uint16_t)(kSpeeds + r.speed_read)});
        EXPECT_EQ(counter_reads, r.counter_reads);
        EXPECT_EQ(m.get8("map_step_counter"), r.step - 1);
        EXPECT_EQ(m.get8("map_state_selector"), 1);
        EXPECT_EQ(m.peek(kPointerY), r.y_after);
        EXPECT_EQ(m.get8("map_pointer_frame"), r.pointer_frame_after);
        EXPECT_EQ(m.peek(kPointerList), r.pointer_list_after);
        EXPECT_EQ(m.get8("map_walker_clock"), r.carry_after);
        EXPECT_EQ(m.get8("map_strip_position"), r.strip_after);
        EXPECT_EQ(m.get8("map_marker_counter"), r.marker_after);
        EXPECT_EQ(m.get8("sprite_draw_y"), 0x7C);
        EXPECT_EQ(m.get8("sprite_draw_id"), kPose[1]);
    }
}

TEST(BonusScreenRun, the_last_spin_frame_chooses_the_prize_and_starts_the_fall_at_once) {
    for (uint8_t frame : {0x01, 0x02}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        KitMachine m(program());
        prepare_action(m, 1, frame);
        m.set8("map_step_counter", 0x01);
        m.poke(kPointerY, {0x5D});
        m.poke(kPointerList, {0x04});
        m.poke(kRecords + 12, {0x00, 0x00, 0x11});
        m.set8("map_strip_position", 0x0B);
        ASSERT_TRUE(m.call("func_18_4a81"));
        EXPECT_EQ(m.get8("map_choice"), 0x02);  // node 0x71's table
        EXPECT_EQ(m.get8("music_request"), 0x16);
        EXPECT_EQ(m.get8("map_state_selector"), 2);
        EXPECT_EQ(m.peek(kPointerList), 0x02);
        EXPECT_EQ(m.peek(kPrizeY), 0x38);
        // An even frame runs the fall's first step: the figure hidden, the counter 0x59.
        bool even = !(frame & 1);
        EXPECT_EQ(m.peek(kPrizeList), even ? 0xFF : 0x11);
        EXPECT_EQ(m.get8("map_step_counter"), even ? 0x59 : 0x5A);
    }
}

TEST(BonusScreenRun, award_display_blinks_between_the_old_and_new_power_for_a_power_prize_only) {
    struct Row {
        const char* what;
        uint8_t choice, before, after, step, frame;
        uint8_t power_shown;
    };
    const Row rows[] = {
        {"F AND 0x0C = 0: after", 0x02, 1, 2, 0x19, 0x00, 2},
        {"4: power 0", 0x02, 1, 2, 0x19, 0x04, 0},
        {"8: before", 0x02, 1, 2, 0x64, 0x0B, 1},
        {"0x0C: power 0", 0x01, 3, 1, 0x40, 0x0F, 0},
        {"8 with before 0: after", 0x03, 0, 3, 0x40, 0x08, 3},
        {"below 0x19: after", 0x02, 1, 2, 0x18, 0x04, 2},
        {"choice 0: after", 0x00, 1, 1, 0x40, 0x04, 1},
        {"choice 4: after", 0x04, 2, 2, 0x40, 0x08, 2},
        {"choice 0x0B: after", 0x0B, 2, 2, 0x40, 0x0C, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(program());
        prepare_action(m, 6, r.frame);
        m.set8("map_choice", r.choice);
        m.set8("map_power_before", r.before);
        m.set8("map_power_after", r.after);
        m.set8("map_step_counter", r.step);
        ASSERT_TRUE(m.call("func_18_4a81"));
        EXPECT_EQ(m.get8("sprite_draw_id"), kPose[r.power_shown]);
        EXPECT_EQ(m.get8("map_step_counter"), r.step - 1);
        EXPECT_EQ(m.get8("map_state_selector"), 6);
    }
    KitMachine m(program());
    prepare_action(m, 6, 0x04);
    m.set8("map_step_counter", 0x01);
    ASSERT_TRUE(m.call("func_18_4a81"));
    EXPECT_EQ(m.get8("map_state_selector"), 3);
    EXPECT_EQ(m.get8("map_step_counter"), 0x00);
}

// The writes of the frames that move the state on, in their order: the walk-in's arrival, the
// press, the jump's end, the spin's end, the fall's end (with the award's first writes, no prize)
// and the display's end.
TEST(BonusScreenRun, the_frames_that_move_the_state_on_write_in_order) {
    const uint16_t kState = 0xA7A6, kCounter = 0xA7A7, kJumpStep = 0xA79A, kPulse = 0xA460, kMusic = 0xA468,
                   kChoice = 0xA7A8, kBefore = 0xA7AB, kAfter = 0xA7AC, kY = 0xFFC4, kId = 0xFFC6, kFront = 0xFFBB;
    struct Row {
        const char* what;
        uint8_t state, frame;
        void (*set)(KitMachine&);
        std::vector<uint16_t> watched;
        KitWrites writes;
    };
    const uint8_t walk = kPose[1] + 0x10;
    const Row rows[] = {
        {"walk-in to ready", 4, 0x01,
         [](KitMachine& m) {
             m.set8("sprite_draw_y", 0x7D);
             m.set8("sprite_draw_front", 0x00);
         },
         {kState, kId, kY, kFront},
         {{kId, walk}, {kY, 0x7C}, {kState, 0x00}, {kId, kPose[1]}, {kFront, 0x01}}},
        {"ready to jump", 0, 0x07, [](KitMachine& m) { m.set8("pad_pressed", 0x01); },
         {kState, kJumpStep, kPulse},
         {{kState, 0x05}, {kJumpStep, 0x00}, {kPulse, 0x01}, {kJumpStep, 0x01}}},
        {"jump to spin", 5, 0x02,
         [](KitMachine& m) {
             m.set8("sprite_draw_y", 0x64);
             m.set8("map_jump_step", 6);
             m.poke(kTriggerList, {0x0A});
         },
         {kState, kCounter, kMusic, kJumpStep},
         {{kJumpStep, 7}, {kState, 0x01}, {kCounter, 0x96}, {kMusic, 0x08}, {kCounter, 0x95}, {kJumpStep, 8}}},
        {"spin to fall", 1, 0x01, [](KitMachine& m) { m.set8("map_step_counter", 0x01); },
         {kState, kCounter, kPointerList, kChoice, kMusic, kPrizeY},
         {{kCounter, 0x00}, {kState, 0x02}, {kCounter, 0x5A}, {kPointerList, 0x02}, {kChoice, 0x02},
          {kMusic, 0x16}, {kPrizeY, 0x38}}},
        {"fall to display, no prize", 2, 0x02,
         [](KitMachine& m) {
             m.set8("map_step_counter", 0x01);
             m.set8("map_choice", 0x00);
         },
         {kState, kCounter, kPrizeList, kPrizeX, kBefore, kAfter},
         {{kPrizeList, 0xFF}, {kPrizeX, 0x20}, {kPrizeList, 0x0B}, {kCounter, 0x00}, {kCounter, 0x64},
          {kState, 0x06}, {kPrizeList, 0xFF}, {kBefore, 0x01}, {kAfter, 0x01}}},
        {"display to the end", 6, 0x04,
         [](KitMachine& m) {
             m.set8("map_step_counter", 0x01);
             m.set8("map_power_after", 0x01);
         },
         {kState, kCounter, kId},
         {{kId, kPose[1]}, {kCounter, 0x00}, {kState, 0x03}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(program());
        prepare_action(m, r.state, r.frame);
        r.set(m);
        std::vector<std::pair<uint16_t, uint16_t>> ranges;
        for (uint16_t a : r.watched) ranges.push_back({a, a});
        m.log_bus(ranges);
        ASSERT_TRUE(m.call("func_18_4a81"));
        EXPECT_EQ(bus_writes(m), r.writes);
    }
}

// The open places (the first state test, the press test, the loads of DE): a cartridge holding
// the other forms runs the same frames.
TEST(BonusScreenRun, each_form_of_the_open_places_runs_the_same_frames) {
    for (int form = 0; form < kForms; form++) {
        SCOPED_TRACE("form " + std::to_string(form));
        for (uint8_t pressed : {0xFE, 0x01}) {  // ready: the idle step, or the jump's first step
            KitMachine m(program(form));
            prepare_action(m, 0, 0x07);
            m.set8("pad_pressed", pressed);
            ASSERT_TRUE(m.call("func_18_4a81"));
            bool jump = pressed & 1;
            EXPECT_EQ(m.get8("map_state_selector"), jump ? 5 : 0);
            EXPECT_EQ(m.get8("sfx_request_pulse"), jump ? 0x01 : 0x00);
            EXPECT_EQ(m.get8("map_jump_step"), jump ? 1 : 0);
            EXPECT_EQ(m.get8("sprite_draw_y"), jump ? 0x78 : 0x7C);
            EXPECT_EQ(m.get8("sprite_draw_id"), jump ? kPose[1] + 8 : kPose[1]);
            EXPECT_EQ(m.get8("map_strip_position"), 0x3E);  // both run the idle step
            EXPECT_EQ(m.peek(kPointerY), 0x51);
        }
        for (uint8_t frame : {0x02, 0x03}) {  // the jump high: the trigger steps on even frames
            KitMachine m(program(form));
            prepare_action(m, 5, frame);
            m.set8("sprite_draw_y", 0x64);
            m.set8("map_jump_step", 6);
            ASSERT_TRUE(m.call("func_18_4a81"));
            bool even = !(frame & 1);
            EXPECT_EQ(m.get8("sprite_draw_y"), 0x60);
            EXPECT_EQ(m.peek(kTriggerList), even ? 0x09 : 0x08);
            EXPECT_EQ(m.get8("map_strip_position"), even ? 0x40 : 0x3E);
        }
        for (uint8_t step : {0x79, 0x78}) {  // spin: the first 30 frames, then the speeds
            for (uint8_t frame : {0x01, 0x05}) {
                KitMachine m(program(form));
                prepare_action(m, 1, frame);
                m.set8("map_step_counter", step);
                m.set8("map_jump_step", 16);
                ASSERT_TRUE(m.call("func_18_4a81"));
                bool speeds = step == 0x78;
                EXPECT_EQ(m.get8("map_strip_position"), 0x40 - (speeds ? speed_at(0x77) : 2));
                EXPECT_EQ(m.peek(kPointerY), speeds ? 0x50 : 0x51);
                EXPECT_EQ(m.get8("map_pointer_frame"), speeds ? 1 : 0);
                EXPECT_EQ(m.peek(kPointerList), speeds ? 0x03 : 0x02);
            }
        }
        {  // the last spin frame's choice
            KitMachine m(program(form));
            prepare_action(m, 1, 0x01);
            m.set8("map_step_counter", 0x01);
            m.poke(kPointerY, {0x40});
            m.set8("map_node", 0x6F);
            m.set8("map_strip_position", 0x14);  // P 5, R 3
            ASSERT_TRUE(m.call("func_18_4a81"));
            EXPECT_EQ(m.get8("map_choice"), prize_of(0x6F, symbol_at(8)));
            EXPECT_EQ(m.get8("music_request"), 0x16);
        }
        for (uint8_t frame : {0x02, 0x03}) {  // the fall on even frames only
            KitMachine m(program(form));
            prepare_action(m, 2, frame);
            m.set8("map_step_counter", 0x5A);
            m.poke(kPrizeList, {0x11});
            ASSERT_TRUE(m.call("func_18_4a81"));
            bool even = !(frame & 1);
            EXPECT_EQ(m.get8("map_step_counter"), even ? 0x59 : 0x5A);
            EXPECT_EQ(m.peek(kPrizeList), even ? 0xFF : 0x11);
        }
        {  // the miss mark
            KitMachine m(program(form));
            prepare_bank18(m);
            m.poke(kPointerY, {0x58});
            ASSERT_TRUE(m.call("func_18_4d80"));
            EXPECT_EQ(m.get8("map_miss_mark"), 0x87);
        }
    }
}

TEST(BonusScreenRun, the_figure_is_drawn_over_the_first_entries_of_the_records) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(bonus_cart(true)));
    for (uint8_t state : {3, 0}) {
        SCOPED_TRACE("state " + std::to_string(state));
        KitMachine m(prog);
        prepare_screen(m, 0x6E);
        m.set8("player_power", 1);
        m.set8("sprite_draw_y", 0x7C);
        m.set8("sprite_draw_id", kPose[1]);
        m.set8("oam_fill_offset", 0x00);
        m.fill(kRecords, 0x30, 0xFF);
        m.poke(kRecords + 3, {0x20, 0x50, 0x02});
        m.poke(kRecords + 6, {0x30, 0x20, 0x06});
        m.poke(kRecords + 9, {0x40, 0x30, 0x0A});
        m.poke(kRecords + 15, {0x50, 0x60, 0x10});
        m.set8("map_state_selector", state);
        m.set8("map_frame_counter", 0x01);  // this frame is even: the start count stays
        kit_fill_oam(m, 0xEE);
        ASSERT_TRUE(screen_frame(m));
        // The idle step of state 0 has moved the pointer down one pixel before the pass.
        uint8_t pointer_y = state == 0 ? 0x51 : 0x50;
        KitOamEntries oam = kit_oam_entries(m, 0, 5);
        EXPECT_EQ(oam[0].y, 0x7C);
        EXPECT_EQ(oam[0].x, 0x28);
        EXPECT_EQ(oam[0].tile, kPose[1]);
        EXPECT_EQ(oam[1], (KitOamEntry{0x20, 0x30, 0x06, 0x00}));
        EXPECT_EQ(oam[2], (KitOamEntry{0x30, 0x40, 0x0A, 0x00}));
        EXPECT_EQ(oam[3], (KitOamEntry{0x60, 0x50, 0x10, 0x00}));
        EXPECT_EQ(oam[4], (KitOamEntry{0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(m.peek(kPointerY), pointer_y);
        EXPECT_EQ(tail_calls(m), (Calls{"func_18_4ee6", "func_18_4eb5"}));
        EXPECT_EQ(screen_ended(m), state == 3);
    }
}

// ---------------------------------------------------------------------------------------------
// The whole screen, frame by frame.

// The bonus screen as its set-up leaves it on node `node`: the figure at x 0x28, y 0x9C behind
// the background (power 1), state 4, the pointer at y 0x50 (phase 0), the start count at list
// 0, the trigger at 8, the prize figure hidden; the strip at 0x40.
void prepare_bonus(KitMachine& m, uint8_t node) {
    prepare_screen(m, node);
    m.set8("player_power", 1);
    m.set8("lives", 0x05);
    m.set8("sprite_draw_id", 0x00);
    m.poke(kRecords + 3, {0x20, 0x50, 0x02});
    m.poke(kRecords + 6, {0x30, 0x20, 0x00});
    m.poke(kRecords + 9, {0x40, 0x30, 0x08});
    m.poke(kRecords + 12, {0x00, 0x00, 0xFF});
    m.set8("map_state_selector", 4);
    m.set8("map_strip_position", 0x40);
    m.set8("music_request", 0x00);
    m.set8("sfx_request_pulse", 0x00);
}

// The pointer's y after n bob steps from y0 with phase 0: 40 down, 40 up.
uint8_t bobbed(uint8_t y0, int n) {
    n %= 0x50;
    return (uint8_t)(n < 0x28 ? y0 + n : y0 + 0x27 - (n - 0x27));
}

::testing::AssertionResult frame_with(KitMachine& m, uint8_t pressed) {
    m.set8("pad_pressed", pressed);
    return screen_frame(m);
}

TEST(BonusScreenRun, a_power_prize_from_the_walk_in_to_the_end_of_its_display) {
    KitMachine m(program());
    prepare_bonus(m, 0x71);
    // The walk-in: one pixel up a frame in the walk-in pose, standing at 0x7C on frame 32.
    for (int frame = 1; frame <= 32; frame++) {
        m.clear_calls();
        ASSERT_TRUE(frame_with(m, 0x01));  // A does nothing yet
        ASSERT_EQ(m.get8("sprite_draw_y"), 0x9C - frame) << "frame " << frame;
        bool arrived = frame == 32;
        ASSERT_EQ(m.get8("map_state_selector"), arrived ? 0 : 4) << "frame " << frame;
        ASSERT_EQ(m.get8("sprite_draw_id"), arrived ? kPose[1] : kPose[1] + 0x10) << "frame " << frame;
        ASSERT_EQ(m.get8("sprite_draw_front"), arrived ? 1 : 0) << "frame " << frame;
        ASSERT_EQ(m.get8("map_strip_position"), 0x40);
        ASSERT_EQ(m.peek(kPointerY), 0x50);
        ASSERT_EQ(tail_calls(m), (Calls{"func_18_4ee6", "func_18_4eb5", "func_18_506d", "func_3f44"}));
        ASSERT_FALSE(screen_ended(m));
    }
    // Ready: the pointer bobs, the strip moves up two a frame, the start count steps on frames
    // with F AND 7 = 0 (40, 48, ... 88). A is ignored up to frame 88, where the count reaches 7.
    for (int frame = 33; frame <= 88; frame++) {
        ASSERT_TRUE(frame_with(m, frame >= 80 ? 0x01 : 0x00));
        ASSERT_EQ(m.get8("map_state_selector"), 0) << "frame " << frame;
        ASSERT_EQ(m.peek(kCountList), (frame - 32) / 8) << "frame " << frame;
        ASSERT_EQ(m.peek(kPointerY), bobbed(0x50, frame - 32)) << "frame " << frame;
        ASSERT_EQ(m.get8("map_strip_position"), (uint8_t)(0x40 - 2 * (frame - 32))) << "frame " << frame;
        ASSERT_EQ(m.get8("map_marker_counter"), frame - 32) << "frame " << frame;
    }
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00);
    // Frame 89: A taken; the jump's first step (y 0x78) and, the figure not yet above 0x6C, the
    // idle step.
    ASSERT_TRUE(frame_with(m, 0x01));
    EXPECT_EQ(m.get8("map_state_selector"), 5);
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x01);
    EXPECT_EQ(m.get8("map_jump_step"), 1);
    EXPECT_EQ(m.get8("sprite_draw_y"), 0x78);
    EXPECT_EQ(m.get8("sprite_draw_id"), kPose[1] + 8);
    EXPECT_EQ(m.get8("map_strip_position"), 0xCE);
    // Frames 90-97: the idle step while y is 0x6C or more (90-92) and on odd frames (93, 95,
    // 97); the trigger steps on 94 and 96 instead.
    const uint8_t trigger_after[8] = {0x08, 0x08, 0x08, 0x08, 0x09, 0x09, 0x0A, 0x0A};
    const uint8_t strip_after[8] = {0xCC, 0xCA, 0xC8, 0xC6, 0xC6, 0xC4, 0xC4, 0xC2};
    for (int frame = 90; frame <= 97; frame++) {
        ASSERT_TRUE(frame_with(m, 0x00));
        ASSERT_EQ(m.get8("map_state_selector"), 5) << "frame " << frame;
        ASSERT_EQ(m.peek(kTriggerList), trigger_after[frame - 90]) << "frame " << frame;
        ASSERT_EQ(m.get8("map_strip_position"), strip_after[frame - 90]) << "frame " << frame;
    }
    EXPECT_EQ(m.get8("sprite_draw_y"), 0x60);
    EXPECT_EQ(m.peek(kPointerY), bobbed(0x50, 63));  // 63 idle steps
    // Frame 98 (even, y 0x64 after the step): the spin starts and runs its first frame, which
    // makes the jump's next step too.
    ASSERT_TRUE(frame_with(m, 0x00));
    EXPECT_EQ(m.get8("map_state_selector"), 1);
    EXPECT_EQ(m.get8("map_step_counter"), 0x95);
    EXPECT_EQ(m.get8("music_request"), 0x08);
    EXPECT_EQ(m.get8("map_jump_step"), 11);
    EXPECT_EQ(m.get8("sprite_draw_y"), 0x68);
    EXPECT_EQ(m.get8("map_strip_position"), 0xC0);
    // The pointer (0x5F after frame 97) bobs on to 0x5D and stops there; the jump lands at
    // frame 103 and stands from 104.
    for (int frame = 99; frame <= 127; frame++) {
        ASSERT_TRUE(frame_with(m, 0x01));  // A does nothing now
        ASSERT_EQ(m.peek(kPointerY), 0x5D) << "frame " << frame;
        ASSERT_EQ(m.get8("sprite_draw_y"), frame < 103 ? 0x6C + 4 * (frame - 99) : 0x7C) << "frame " << frame;
        ASSERT_EQ(m.get8("sprite_draw_id"), frame < 104 ? kPose[1] + 8 : kPose[1]) << "frame " << frame;
        ASSERT_EQ(m.get8("map_step_counter"), 0x95 - (frame - 98)) << "frame " << frame;
    }
    EXPECT_EQ(m.get8("map_jump_step"), 16);
    EXPECT_EQ(m.get8("map_strip_position"), (uint8_t)(0xC0 - 2 * 29));
    EXPECT_EQ(m.get8("map_marker_counter"), 93);
    // Frames 128-246: the speeds of 0x77 down to 1 (2, 0, 5, then 1): 123 in all, 118 moves.
    for (int frame = 128; frame <= 246; frame++) {
        ASSERT_TRUE(frame_with(m, 0x00));
        ASSERT_EQ(m.get8("map_state_selector"), 1) << "frame " << frame;
    }
    EXPECT_EQ(m.get8("map_step_counter"), 0x01);
    EXPECT_EQ(m.get8("map_strip_position"), 0x0B);
    EXPECT_EQ(m.get8("map_marker_counter"), (uint8_t)(93 + 118));
    EXPECT_EQ(m.peek(kPointerY), 0x5D);
    // Frame 247: the prize of node 0x71 (power 2), the fall set up; odd, so it waits.
    ASSERT_TRUE(frame_with(m, 0x00));
    EXPECT_EQ(m.get8("map_state_selector"), 2);
    EXPECT_EQ(m.get8("map_choice"), 0x02);
    EXPECT_EQ(m.get8("music_request"), 0x16);
    EXPECT_EQ(m.get8("map_step_counter"), 0x5A);
    EXPECT_EQ(m.peek(kPointerList), 0x02);
    EXPECT_EQ(m.peek(kPrizeY), 0x38);
    // The fall: on even frames only; 31 steps in place, then one pixel a step from 0x38; y 0x4E
    // (frame 352) calls the miss mark, which a prize leaves alone.
    for (int frame = 248; frame <= 425; frame++) {
        ASSERT_TRUE(frame_with(m, 0x00));
        int steps = (frame - 246) / 2;  // even frames so far
        ASSERT_EQ(m.get8("map_step_counter"), 0x5A - steps) << "frame " << frame;
        int moves = steps < 32 ? 0 : steps - 31;
        ASSERT_EQ(m.peek(kPrizeY), 0x38 + moves) << "frame " << frame;
        ASSERT_EQ(m.peek(kPrizeList), moves ? 0x0D : 0xFF) << "frame " << frame;
        ASSERT_EQ(m.peek(kPrizeX), moves ? 0x20 : 0x00) << "frame " << frame;
    }
    EXPECT_EQ(m.get8("map_miss_mark"), 0x00);
    EXPECT_EQ(m.get8("player_power"), 1);
    m.clear_calls();
    // Frame 426, the 90th even one: the award (power 2, saved), the figure hidden.
    ASSERT_TRUE(frame_with(m, 0x00));
    EXPECT_EQ(m.get8("map_state_selector"), 6);
    EXPECT_EQ(m.get8("map_step_counter"), 0x64);
    EXPECT_EQ(m.peek(kPrizeList), 0xFF);
    EXPECT_EQ(m.peek(kPrizeY), 0x38 + 59);
    EXPECT_EQ(m.get8("player_power"), 2);
    EXPECT_EQ(m.get8("map_power_before"), 1);
    EXPECT_EQ(m.get8("map_power_after"), 2);
    EXPECT_EQ(m.call_count("func_2937"), 1);
    // The display: 100 frames; blinking by F AND 0x0C while the counter is 0x19 or more
    // (frames 427-502), then the new pose; frame 526 ends the screen.
    const uint8_t blink[4] = {kPose[2], kPose[0], kPose[1], kPose[0]};
    for (int frame = 427; frame <= 526; frame++) {
        m.clear_calls();
        ASSERT_TRUE(frame_with(m, 0x01));
        uint8_t f = (uint8_t)frame;
        ASSERT_EQ(m.get8("sprite_draw_id"), frame <= 502 ? blink[(f & 0x0C) >> 2] : kPose[2]) << "frame " << frame;
        ASSERT_EQ(screen_ended(m), frame == 526) << "frame " << frame;
    }
    EXPECT_EQ(m.get8("map_state_selector"), 3);
    // State 3 runs the tail alone.
    m.clear_calls();
    ASSERT_TRUE(frame_with(m, 0x01));
    EXPECT_EQ(m.get8("sprite_draw_id"), kPose[2]);
    EXPECT_EQ(m.get8("map_strip_position"), 0x0B);
    EXPECT_EQ(tail_calls(m), (Calls{"func_18_4ee6", "func_18_4eb5", "func_18_506d", "func_3f44"}));
}

TEST(BonusScreenRun, no_prize_marks_the_miss_when_the_falling_figure_reaches_y_0x4e) {
    KitMachine m(program());
    prepare_bonus(m, 0x70);
    // The last spin frame on frame 247 as above, with the pointer at 0x5D and the strip at 0x0B:
    // P 2, R 6; node 0x70 gives nothing.
    m.set8("sprite_draw_y", 0x7C);
    m.set8("sprite_draw_id", kPose[1]);
    m.set8("sprite_draw_front", 0x01);
    m.poke(kPointerY, {0x5D});
    m.set8("map_strip_position", 0x0B);
    m.set8("map_state_selector", 1);
    m.set8("map_step_counter", 0x01);
    m.set8("map_jump_step", 16);
    m.set8("map_frame_counter", 246);
    m.clear_calls();
    ASSERT_TRUE(frame_with(m, 0x00));
    EXPECT_EQ(m.get8("map_choice"), 0x00);
    EXPECT_EQ(m.get8("music_request"), 0x00);
    for (int frame = 248; frame <= 426; frame++) {
        if (frame == 426) m.clear_calls();
        ASSERT_TRUE(frame_with(m, 0x00));
        // M 5, R 6, Q (2 + 6) mod 3 = 2: row 5.
        ASSERT_EQ(m.get8("map_miss_mark"), frame >= 352 ? 0x85 : 0x00) << "frame " << frame;
        ASSERT_EQ(m.get8("sfx_request_pulse"), frame >= 352 ? 0x11 : 0x00) << "frame " << frame;
        if (frame == 352) {
            ASSERT_EQ(m.peek(kPrizeY), 0x4E);
        }
    }
    // No prize: the award changes nothing and saves nothing; the display shows power 1.
    EXPECT_EQ(m.get8("map_state_selector"), 6);
    EXPECT_EQ(m.get8("player_power"), 1);
    for (const std::string& c : m.calls()) EXPECT_NE(c, "func_2937");
    ASSERT_TRUE(frame_with(m, 0x00));
    EXPECT_EQ(m.get8("sprite_draw_id"), kPose[1]);
}

}  // namespace
