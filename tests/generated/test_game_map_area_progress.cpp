// The progress routines of area screens 1 (0F:529F-5339), 3 (0F:5409-5476) and 4 (0F:5533-55CF),
// which the area set-ups call while the display is off. Each case runs one routine, or an area's
// routines in the order its set-up calls them, and compares every write to the bytes they may
// change (player_hurt_state, the sprite records, map_block_event, map_event_state and its timer,
// the block list, map_node and the node flag bytes) in order, with the block-list draws (the
// drawer 18:5147 behind 0x3F8E), the node record reads (0F:6EA4) and the tile copy out of bank
// 0x0E (its first and last byte) placed among them. The drawer and the record read are stood in
// for: the drawer clobbers BC, DE, HL and A as the real one may, the record read leaves
// interrupts off as the real one does and returns A 0xFF with Z set, BC, DE and HL changed, so
// a routine that kept a flag byte in A or in the flags across it would be caught. Translated and interpreted in lockstep, with every form
// of the open places.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One step of a run: a write (address, value), or a draw or a record read (value -1).
struct Step {
    uint16_t at;
    int value;
    bool operator==(const Step& o) const { return at == o.at && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    if (s.value < 0) return os << (s.at == 0x5147 ? "draw" : "record read");
    return os << std::hex << "[" << s.at << "]=" << s.value;
}
using Steps = std::vector<Step>;

constexpr uint16_t kHurt = 0xA224;          // player_hurt_state
constexpr uint16_t kRecord7Id = 0xA6CC;
constexpr uint16_t kRecord9Id = 0xA6D2;
constexpr uint16_t kBlockEvent = 0xA7BA;    // map_block_event
constexpr uint16_t kEventState = 0xA7BB;    // map_event_state
constexpr uint16_t kEventTimer = 0xA7BC;    // map_event_timer
constexpr uint16_t kEntry0Id = 0xA7D2;
constexpr uint16_t kEntry1Id = 0xA7D5;
constexpr uint16_t kNode = 0xA840;          // map_node
constexpr uint16_t kTiles = 0x8800;         // background tiles 0x80-0xA1
constexpr uint16_t kTilesEnd = 0x8A1F;
constexpr uint16_t kTileSource = 0x4500;    // in bank 0x0E

Step w(uint16_t at, uint8_t value) { return {at, value}; }
const Step kDraw{0x5147, -1};
const Step kRecordRead{0x6EA4, -1};

uint8_t tile_byte(int i) { return uint8_t(i * 13 + 7); }

Steps cat(std::vector<Steps> runs) {
    Steps all;
    for (auto& p : runs) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Block ids first..last drawn one after another at entry 0's place.
Steps sweep(uint8_t first, uint8_t last) {
    Steps s;
    for (int id = first; id <= last; ++id) {
        s.push_back(w(kEntry0Id, uint8_t(id)));
        s.push_back(kDraw);
    }
    return s;
}
// The 0x220 tile bytes copied from 0E:4500 to 0x8800: their first and last write.
Steps tile_copy() { return {w(kTiles, tile_byte(0)), w(kTilesEnd, tile_byte(0x21F))}; }

const int kForms = 2;  // the most forms of an open place

KitProgram& program(int form) {
    static KitProgram* built[kForms] = {};
    if (built[form]) return *built[form];
    KitCart cart;
    cart.stand_ins = {{"func_18_5147", "ld bc,0x1111\nld de,0x2222\nld hl,0x3333\nld a,0x44\nret"},
                      {"func_0f_6ea4", "ld a,0xFF\nld bc,0x7777\nld de,0x8888\nld hl,0x6666\ncp a\ndi\nret"}};
    Bytes tiles;
    for (int i = 0; i < 0x220; ++i) tiles.push_back(tile_byte(i));
    cart.data = {{0x0E, kTileSource, tiles}};
    auto* prog = new KitProgram;
    EXPECT_TRUE(prog->build(cart));
    if (form) prog->hold_alternative(form, {"body_0f_529f", "body_0f_5409", "body_0f_5533"});
    built[form] = prog;
    return *prog;
}

// A visit: the routines run in order from one machine, the bytes they read, and every step
// expected.
struct Visit {
    std::vector<const char*> entries;
    uint8_t alt_goal, hurt, node;
    std::vector<std::pair<uint16_t, uint8_t>> flags;  // node flag bytes (the others 0)
    Steps expected;
};

std::ostream& operator<<(std::ostream& os, const Visit& v) {
    for (const char* e : v.entries) os << e << " ";
    os << std::hex << "alt " << int(v.alt_goal) << " hurt " << int(v.hurt) << " node " << int(v.node) << " flags";
    for (auto& [at, value] : v.flags) os << " [" << at << "]=" << int(value);
    return os;
}

void run_visits(const std::vector<Visit>& visits) {
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitProgram& prog = program(form);
        for (const Visit& v : visits) {
            SCOPED_TRACE(::testing::Message() << v);
            KitMachine m(prog);
            m.after_start_up(0x0F);
            m.set8("LCDC", 0x00);  // the set-ups run these with the display off
            m.set8("IE", 0x00);
            m.fill(0xA6B5, 0x32, 0x55);  // the sprite records as the list loader left them
            m.fill(0xA7D0, 0x30, 0x55);  // the block list
            m.fill(kTiles, 0x221, 0x00);
            m.poke(kBlockEvent, {0x77, 0x77, 0x77});
            m.fill(0xA840, 0x40, 0x00);
            m.set8("alt_goal_flag", v.alt_goal);
            m.set8("player_hurt_state", v.hurt);
            m.set8("map_node", v.node);
            for (auto& [at, value] : v.flags) m.poke(at, {value});
            m.each([](OTContext* r) { r->ime = 1; });
            m.log_bus({{kHurt, kHurt},
                       {0xA6B5, 0xA6E6},
                       {kBlockEvent, kEventTimer},
                       {0xA7D0, 0xA7FF},
                       {0xA840, 0xA87F},
                       {0x5147, 0x5147},
                       {0x6EA4, 0x6EA4},
                       {kTiles, kTiles},
                       {kTilesEnd, kTilesEnd + 1}});
            for (const char* entry : v.entries) ASSERT_TRUE(m.call(entry));
            Steps steps;
            for (const KitBusAccess& a : m.bus_log()) {
                if (a.write) steps.push_back(w(a.address, a.value));
                else if (a.address == 0x5147 || a.address == 0x6EA4) steps.push_back({a.address, -1});
            }
            EXPECT_EQ(steps, v.expected);
            bool read_record = false, copied = false;
            for (const Step& s : v.expected) {
                read_record |= s == kRecordRead;
                copied |= s.at == kTiles;
            }
            EXPECT_EQ(m.t->ime, read_record ? 0 : 1);  // the record read leaves interrupts off
            EXPECT_EQ(m.bank(), 0x0F);
            if (copied) {
                for (int i = 0; i < 0x220; ++i) ASSERT_EQ(m.peek(uint16_t(kTiles + i)), tile_byte(i)) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Area 1: the event bits of nodes 0x2C (0xA84F) and 0x2F (0xA850), the marked bit of 0xA86E.

constexpr uint16_t kEvent2C = 0xA84F;
constexpr uint16_t kEvent2F = 0xA850;
constexpr uint16_t kMarked1 = 0xA86E;

TEST(MapProgressArea1, events_at_nodes_0x2c_and_0x2f_draw_their_first_block_and_start_the_reveal_once) {
    const char* e = "func_0f_529f";
    const Steps cleared = {w(kBlockEvent, 0x00)};
    run_visits({
        {{e}, 0x01, 0x00, 0x2C, {},
         {w(kBlockEvent, 0x00), w(kEntry0Id, 0x1F), kDraw, kRecordRead, w(kEvent2C, 0x01), w(kBlockEvent, 0xFF)}},
        {{e}, 0x80, 0x00, 0x2C, {{kEvent2C, 0xFE}, {kEvent2F, 0x01}},
         {w(kBlockEvent, 0x00), w(kEntry0Id, 0x1F), kDraw, kRecordRead, w(kEvent2C, 0xFF), w(kBlockEvent, 0xFF)}},
        {{e}, 0x01, 0x00, 0x2C, {{kEvent2C, 0x01}},  // a second visit: drawn and read, no reveal
         {w(kBlockEvent, 0x00), w(kEntry0Id, 0x1F), kDraw, kRecordRead}},
        {{e}, 0x01, 0x00, 0x2F, {{kEvent2C, 0x01}, {kEvent2F, 0x80}},
         {w(kBlockEvent, 0x00), w(kEntry1Id, 0x27), kDraw, kRecordRead, w(kEvent2F, 0x81), w(kBlockEvent, 0xFF)}},
        {{e}, 0xFF, 0x00, 0x2F, {{kEvent2F, 0xFF}},
         {w(kBlockEvent, 0x00), w(kEntry1Id, 0x27), kDraw, kRecordRead}},
        // Held off: no alternative goal, hurt, or another node; map_block_event is cleared all the same.
        {{e}, 0x00, 0x00, 0x2C, {}, cleared},
        {{e}, 0x00, 0x00, 0x2F, {}, cleared},
        {{e}, 0x01, 0x01, 0x2C, {}, cleared},
        {{e}, 0x01, 0xFF, 0x2F, {}, cleared},
        {{e}, 0x01, 0x00, 0x2B, {}, cleared},
        {{e}, 0x01, 0x00, 0x2D, {}, cleared},
        {{e}, 0x01, 0x00, 0x2E, {}, cleared},
        {{e}, 0x01, 0x00, 0x30, {}, cleared},
    });
}

TEST(MapProgressArea1, redraws_sweep_the_revealed_ids_and_copy_the_tiles_only_with_both_bits) {
    run_visits({
        {{"func_0f_52fc"}, 0x01, 0x00, 0x2C, {{kEvent2C, 0xFE}, {kMarked1, 0x80}}, {}},
        {{"func_0f_52fc"}, 0x00, 0x00, 0x2C, {{kEvent2C, 0x01}}, sweep(0x1F, 0x26)},
        {{"func_0f_52fc"}, 0x00, 0x00, 0x2C, {{kEvent2C, 0x01}, {kMarked1, 0x7F}}, sweep(0x1F, 0x26)},
        {{"func_0f_52fc"}, 0x00, 0xFF, 0x28, {{kEvent2C, 0x81}, {kMarked1, 0x80}},
         cat({sweep(0x1F, 0x26), tile_copy()})},
        {{"func_0f_5324"}, 0x01, 0x00, 0x2F, {{kEvent2F, 0xFE}, {kEvent2C, 0x01}}, {}},
        {{"func_0f_5324"}, 0x00, 0x00, 0x28, {{kEvent2F, 0x01}, {kMarked1, 0x80}}, sweep(0x27, 0x2E)},
    });
}

// The set-up's order: 0F:52FC, 0F:5324, 0F:529F.
TEST(MapProgressArea1, a_visit_runs_the_redraws_before_the_event) {
    const std::vector<const char*> area1 = {"func_0f_52fc", "func_0f_5324", "func_0f_529f"};
    run_visits({
        // A second alternative-goal visit at node 0x2F, everything revealed and marked.
        {area1, 0x01, 0x00, 0x2F, {{kEvent2C, 0x01}, {kEvent2F, 0x01}, {kMarked1, 0x80}},
         cat({sweep(0x1F, 0x26), tile_copy(), sweep(0x27, 0x2E),
              {w(kBlockEvent, 0x00), w(kEntry1Id, 0x27), kDraw, kRecordRead}})},
        // The first one at node 0x2C.
        {area1, 0x01, 0x00, 0x2C, {},
         {w(kBlockEvent, 0x00), w(kEntry0Id, 0x1F), kDraw, kRecordRead, w(kEvent2C, 0x01), w(kBlockEvent, 0xFF)}},
        // Back after a defeat: the redraws only.
        {area1, 0x01, 0x01, 0x2C, {{kEvent2F, 0x01}}, cat({sweep(0x27, 0x2E), {w(kBlockEvent, 0x00)}})},
    });
}

// ---------------------------------------------------------------------------------------------
// Area 3: the event bit of node 0x32 (0xA853), bit 7 of 0xA86B set by the move from node 0x6A.

constexpr uint16_t kEvent3 = 0xA853;
constexpr uint16_t kMarked3 = 0xA86B;

TEST(MapProgressArea3, the_event_at_node_0x32_moves_the_figure_to_0x6b_and_starts_the_reveal_once) {
    const char* e = "func_0f_5409";
    run_visits({
        {{e}, 0x01, 0x00, 0x32, {},
         {w(kEntry0Id, 0x10), w(kNode, 0x6B), kRecordRead, w(kEvent3, 0x01), w(kBlockEvent, 0xFF)}},
        {{e}, 0x80, 0x00, 0x32, {{kEvent3, 0xFE}},
         {w(kEntry0Id, 0x10), w(kNode, 0x6B), kRecordRead, w(kEvent3, 0xFF), w(kBlockEvent, 0xFF)}},
        {{e}, 0x01, 0x00, 0x32, {{kEvent3, 0x01}},  // a second visit: no reveal
         {w(kEntry0Id, 0x10), w(kNode, 0x6B), kRecordRead, w(kBlockEvent, 0x00)}},
        {{e}, 0x00, 0x00, 0x32, {}, {}},
        {{e}, 0x01, 0x01, 0x32, {}, {}},
        {{e}, 0x01, 0xFF, 0x32, {}, {}},
        {{e}, 0x01, 0x00, 0x31, {}, {}},
        {{e}, 0x01, 0x00, 0x6A, {}, {}},
    });
}

TEST(MapProgressArea3, the_move_from_node_0x6a_marks_0xa86b_only_while_unhurt) {
    const char* e = "func_0f_543d";
    run_visits({
        {{e}, 0x00, 0x00, 0x6A, {}, {w(kNode, 0x6C), kRecordRead, w(kMarked3, 0x80), w(kHurt, 0xFF)}},
        {{e}, 0x01, 0x00, 0x6A, {{kMarked3, 0x01}, {kEvent3, 0x01}},
         {w(kNode, 0x6C), kRecordRead, w(kMarked3, 0x81), w(kHurt, 0xFF)}},
        {{e}, 0x00, 0x00, 0x6A, {{kMarked3, 0xFF}}, {w(kNode, 0x6C), kRecordRead, w(kMarked3, 0xFF), w(kHurt, 0xFF)}},
        {{e}, 0x00, 0x01, 0x6A, {}, {}},
        {{e}, 0x00, 0x80, 0x6A, {}, {}},
        {{e}, 0x00, 0x00, 0x6B, {}, {}},
        {{e}, 0x00, 0x00, 0x6C, {}, {}},
        {{e}, 0x00, 0x00, 0xEA, {}, {}},
    });
}

TEST(MapProgressArea3, the_redraw_clears_map_block_event_and_sweeps_ids_0x10_to_0x1e) {
    const char* e = "func_0f_545d";
    run_visits({
        {{e}, 0x01, 0x00, 0x32, {{kEvent3, 0xFE}, {kMarked3, 0x80}}, {w(kBlockEvent, 0x00)}},
        {{e}, 0x00, 0x00, 0x6C, {{kEvent3, 0x01}}, cat({{w(kBlockEvent, 0x00)}, sweep(0x10, 0x1E)})},
    });
}

// The set-up's order: 0F:545D, 0F:5409, 0F:543D.
TEST(MapProgressArea3, a_visit_runs_the_redraw_the_event_then_the_move) {
    const std::vector<const char*> area3 = {"func_0f_545d", "func_0f_5409", "func_0f_543d"};
    run_visits({
        // The first alternative-goal visit at node 0x32: the move finds node 0x6B and does nothing.
        {area3, 0x01, 0x00, 0x32, {},
         {w(kBlockEvent, 0x00), w(kEntry0Id, 0x10), w(kNode, 0x6B), kRecordRead, w(kEvent3, 0x01),
          w(kBlockEvent, 0xFF)}},
        // A second one: the blocks drawn, entry 0's id back to 0x10 undrawn, no reveal.
        {area3, 0x01, 0x00, 0x32, {{kEvent3, 0x01}},
         cat({{w(kBlockEvent, 0x00)}, sweep(0x10, 0x1E),
              {w(kEntry0Id, 0x10), w(kNode, 0x6B), kRecordRead, w(kBlockEvent, 0x00)}})},
        // Back after the area change (hurt state set): nothing moves.
        {area3, 0x01, 0xFF, 0x32, {}, {w(kBlockEvent, 0x00)}},
        // Back at node 0x6A after a normal finish.
        {area3, 0x00, 0x00, 0x6A, {{kEvent3, 0x01}},
         cat({{w(kBlockEvent, 0x00)}, sweep(0x10, 0x1E), {w(kNode, 0x6C), kRecordRead, w(kMarked3, 0x80), w(kHurt, 0xFF)}})},
    });
}

// ---------------------------------------------------------------------------------------------
// Area 4: the event bit 0xA858, the marked bit of 0xA871.

constexpr uint16_t kEvent4 = 0xA858;
constexpr uint16_t kMarked4 = 0xA871;

TEST(MapProgressArea4, the_event_moves_the_figure_to_0x43_and_starts_the_sequence_on_the_first_visit) {
    const char* e = "func_0f_5533";
    run_visits({
        {{e}, 0x01, 0x00, 0x42, {},
         {w(kEntry0Id, 0x2F), w(kNode, 0x43), kRecordRead, w(kEventState, 0x01), w(kEventTimer, 0x3C),
          w(kRecord9Id, 0x75), w(kEvent4, 0x01), kDraw}},
        {{e}, 0x40, 0x00, 0x50, {{kEvent4, 0x80}},
         {w(kEntry0Id, 0x2F), w(kNode, 0x43), kRecordRead, w(kEventState, 0x01), w(kEventTimer, 0x3C),
          w(kRecord9Id, 0x75), w(kEvent4, 0x81), kDraw}},
        {{e}, 0x01, 0x00, 0x42, {{kEvent4, 0x01}},  // a second visit: no sequence, the bit kept
         {w(kEntry0Id, 0x2F), w(kNode, 0x43), kRecordRead, w(kEvent4, 0x01), kDraw}},
        {{e}, 0x00, 0x00, 0x42, {}, {}},
        {{e}, 0x01, 0x01, 0x42, {}, {}},
        {{e}, 0x01, 0xFF, 0x44, {}, {}},
    });
}

TEST(MapProgressArea4, the_move_from_node_0x44_happens_whatever_the_outcome) {
    const char* e = "func_0f_556b";
    run_visits({
        {{e}, 0x00, 0x00, 0x44, {}, {w(kNode, 0x45), kRecordRead, w(kHurt, 0xFF)}},
        {{e}, 0x01, 0x05, 0x44, {{kMarked4, 0x80}},
         {w(kNode, 0x45), kRecordRead, w(kHurt, 0xFF), w(kEntry0Id, 0x39), kDraw}},
        {{e}, 0x01, 0x00, 0x44, {{kMarked4, 0x7F}, {kEvent4, 0x01}}, {w(kNode, 0x45), kRecordRead, w(kHurt, 0xFF)}},
        {{e}, 0x00, 0x00, 0x43, {{kMarked4, 0x80}}, {}},
        {{e}, 0x00, 0x00, 0x45, {{kMarked4, 0x80}}, {}},
    });
}

TEST(MapProgressArea4, the_redraw_shows_what_the_sequence_left) {
    const char* e = "func_0f_558d";
    const Steps shown = {w(kEventState, 0x00), w(kEntry0Id, 0x38), kDraw, w(kEntry0Id, 0x33), w(kEntry1Id, 0x34),
                         kDraw, w(kRecord7Id, 0x70), w(kEventState, 0x03), w(kEventTimer, 0x00), w(kRecord9Id, 0x7B)};
    run_visits({
        {{e}, 0x01, 0x00, 0x43, {{kEvent4, 0xFE}, {kMarked4, 0x80}}, {w(kEventState, 0x00)}},
        {{e}, 0x00, 0x00, 0x43, {{kEvent4, 0x01}}, shown},
        {{e}, 0x00, 0x00, 0x43, {{kEvent4, 0x01}, {kMarked4, 0x7F}}, shown},
        {{e}, 0x00, 0xFF, 0x45, {{kEvent4, 0xFF}, {kMarked4, 0x80}}, cat({shown, {w(kEntry0Id, 0x39), kDraw}})},
    });
}

// The set-up's order: 0F:558D, 0F:5533, 0F:556B.
TEST(MapProgressArea4, a_visit_runs_the_redraw_the_event_then_the_move) {
    const std::vector<const char*> area4 = {"func_0f_558d", "func_0f_5533", "func_0f_556b"};
    const Steps shown = {w(kEventState, 0x00), w(kEntry0Id, 0x38), kDraw, w(kEntry0Id, 0x33), w(kEntry1Id, 0x34),
                         kDraw, w(kRecord7Id, 0x70), w(kEventState, 0x03), w(kEventTimer, 0x00), w(kRecord9Id, 0x7B)};
    run_visits({
        // The first alternative-goal visit: the figure at node 0x43, the move does nothing.
        {area4, 0x01, 0x00, 0x40, {},
         {w(kEventState, 0x00), w(kEntry0Id, 0x2F), w(kNode, 0x43), kRecordRead, w(kEventState, 0x01),
          w(kEventTimer, 0x3C), w(kRecord9Id, 0x75), w(kEvent4, 0x01), kDraw}},
        // A second one, node 0xA871 marked.
        {area4, 0x01, 0x00, 0x40, {{kEvent4, 0x01}, {kMarked4, 0x80}},
         cat({shown, {w(kEntry0Id, 0x39), kDraw},
              {w(kEntry0Id, 0x2F), w(kNode, 0x43), kRecordRead, w(kEvent4, 0x01), kDraw}})},
        // Back at node 0x44 after a defeat.
        {area4, 0x00, 0x01, 0x44, {{kEvent4, 0x01}},
         cat({shown, {w(kNode, 0x45), kRecordRead, w(kHurt, 0xFF)}})},
    });
}

}  // namespace
