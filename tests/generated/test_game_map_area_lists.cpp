// The area screens' lists of bank 0x0F: the list loader 0F:62A2 (sprite records and tile
// blocks), the sprite pass 0F:6277, the collectible digits 0F:64EB, the markers 0F:5B00 with
// sub-mode 3's block count-up 0F:5B12, and the progress routines of areas 2 (0F:518E-51DF) and
// 5 (0F:569C-56C2). The sprite-list writer 18:509B, the tile-block drawer 18:5147 and the node
// record read 0F:6EA4 are stood in for: the writer notes what it was given (E, B, C, HL, the
// mapped bank, map_sprite_base) and clobbers HL, DE and A as the real one may. Translated and
// interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kList = 0x65BA;      // the test's list, where the area lists lie
constexpr uint16_t kRecords = 0xA6B5;   // map_sprite_records
constexpr uint16_t kBlocks = 0xA7D0;    // map_block_list
constexpr uint16_t kNotes = 0xDD00;     // writer calls: count, then 8 bytes per call from +0x10

// The writer's stand-in notes its calls at kNotes.
using WriterCall = SpriteWriterCall;
const std::string kWriterCode = sprite_writer_noting(kNotes);
std::vector<WriterCall> writer_calls(const KitMachine& m) { return sprite_writer_calls(m, kNotes); }
WriterCall drawn(uint8_t x, uint8_t y, uint8_t id) { return {id, x, y, 0x62E6, 0x18, 4}; }

Bytes peek_n(KitMachine& m, uint16_t at, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(m.peek(at + i));
    return b;
}

// The cartridge with the test's list and, from form 1 on, the k-th form of every open place of
// this file's listings.
KitProgram& program(const Bytes& list, int form = 0) {
    static std::map<std::pair<Bytes, int>, std::unique_ptr<KitProgram>> built;
    std::unique_ptr<KitProgram>& prog = built[{list, form}];
    if (prog) return *prog;
    KitCart cart;
    cart.stand_ins = {{"func_18_509b", kWriterCode}, {"func_18_5147"}, {"func_0f_6ea4", "di\nret"}};
    if (!list.empty()) cart.data = {{0x0F, kList, list}};
    prog = std::make_unique<KitProgram>();
    EXPECT_TRUE(prog->build(cart));
    if (form) prog->hold_alternative(form, {"body_0f_6277", "body_0f_5b00", "body_0f_518e", "body_0f_569c"});
    return *prog;
}

const int kForms = 2;  // the most forms of an open place

// A machine with work RAM as a screen leaves it: records and blocks 0x55, oam_shadow and the byte after it 0xAA,
// map_glide_counter 0x77, map_sprite_base 0x21.
void prepare(KitMachine& m, uint8_t submode) {
    m.after_start_up(0x0F);
    m.fill(kRecords, 0x32, 0x55);
    m.fill(kBlocks, 0x30, 0x55);
    m.fill(0xA100, 0xA1, 0xAA);  // and 0xA1A0, past the table
    m.set8("map_glide_counter", 0x77);
    m.set8("map_sprite_base", 0x21);
    m.set8("map_submode", submode);
    m.fill(kNotes, 0x100, 0x00);
}

::testing::AssertionResult load(KitMachine& m) {
    m.each([](OTContext* c) { c->de = kList; });
    m.clear_calls();
    return m.call("func_0f_62a2");
}

Bytes rec(uint8_t x, uint8_t y, uint8_t id) { return {x, y, id}; }
Bytes cat(std::vector<Bytes> parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes repeat(uint8_t v, int n) { return Bytes(n, v); }

// ---------------------------------------------------------------------------------------------
// The loader.

TEST(MapAreaListLoad, records_and_blocks_are_copied_the_rest_emptied_then_sprites_and_blocks_drawn) {
    Bytes list = cat({rec(0x10, 0x20, 0x01), rec(0x30, 0x40, 0xFF), rec(0x50, 0x60, 0x07), {0xFF, 0x00, 0x00},
                      rec(0x02, 0x03, 0x04), rec(0x05, 0x06, 0x07), {0xFF}});
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitMachine m(program(list, form));
        prepare(m, 0x01);
        ASSERT_TRUE(load(m));
        Bytes records =
            cat({rec(0x10, 0x20, 0x01), rec(0x30, 0x40, 0xFF), rec(0x50, 0x60, 0x07), repeat(0xFF, 13 * 3 + 2)});
        EXPECT_EQ(peek_n(m, kRecords, 0x32), records);  // 0xA6E5-E6 included
        EXPECT_EQ(peek_n(m, kBlocks, 0x30), cat({rec(0x02, 0x03, 0x04), rec(0x05, 0x06, 0x07), repeat(0xFF, 14 * 3)}));
        EXPECT_EQ(m.get8("map_glide_counter"), 0x00);
        // The sprites first (records 0 and 2 in order, record 1's id 0xFF skipped), then the blocks.
        EXPECT_EQ(writer_calls(m), (std::vector<WriterCall>{drawn(0x10, 0x20, 0x01), drawn(0x50, 0x60, 0x07)}));
        EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_18_509b", "func_18_509b", "func_18_5147"}));
        EXPECT_EQ(m.bank(), 0x0F);
    }
}

TEST(MapAreaListLoad, an_empty_list_keeps_record_0s_place_and_reads_the_blocks_three_bytes_on) {
    Bytes list = cat({{0xFF, 0x11, 0x22}, rec(0x08, 0x09, 0x0A), {0xFF}});
    KitMachine m(program(list));
    prepare(m, 0x03);
    m.poke(kRecords, {0x12, 0x34});
    ASSERT_TRUE(load(m));
    EXPECT_EQ(peek_n(m, kRecords, 0x32), cat({{0x12, 0x34}, repeat(0xFF, 0x30)}));
    EXPECT_EQ(peek_n(m, kBlocks, 6), cat({rec(0x08, 0x09, 0x0A), repeat(0xFF, 3)}));
    EXPECT_TRUE(writer_calls(m).empty());
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_18_5147"});
}

TEST(MapAreaListLoad, sixteen_records_then_three_skipped_bytes_then_sixteen_blocks) {
    std::vector<Bytes> parts;
    std::vector<WriterCall> expected;
    for (int i = 0; i < 16; ++i) {
        parts.push_back(rec(uint8_t(0x10 + i), uint8_t(0x80 - i), uint8_t(0x20 + i)));
        expected.push_back(drawn(uint8_t(0x10 + i), uint8_t(0x80 - i), uint8_t(0x20 + i)));
    }
    parts.push_back(rec(0x01, 0x02, 0x03));  // after the sixteenth: skipped, not a record
    Bytes blocks;
    for (int i = 0; i < 16; ++i) {
        Bytes b = rec(uint8_t(i), uint8_t(i + 1), uint8_t(0x40 + i));
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    parts.push_back(blocks);
    parts.push_back(rec(0x0C, 0x0D, 0x0E));  // a seventeenth block: not taken
    parts.push_back({0xFF});
    KitMachine m(program(cat(parts)));
    prepare(m, 0x08);
    ASSERT_TRUE(load(m));
    Bytes records;
    for (int i = 0; i < 16; ++i) {
        Bytes r = rec(uint8_t(0x10 + i), uint8_t(0x80 - i), uint8_t(0x20 + i));
        records.insert(records.end(), r.begin(), r.end());
    }
    EXPECT_EQ(peek_n(m, kRecords, 0x30), records);
    EXPECT_EQ(peek_n(m, 0xA6E5, 2), repeat(0xFF, 2));
    EXPECT_EQ(peek_n(m, kBlocks, 0x30), blocks);
    EXPECT_EQ(writer_calls(m), expected);
    EXPECT_EQ(m.call_count("func_18_5147"), 1);
}

TEST(MapAreaListLoad, an_x_of_0xff_ends_the_records_whatever_follows) {
    Bytes list = cat({rec(0x10, 0x20, 0x01), {0xFF, 0x05, 0x06}, rec(0x07, 0x08, 0x09), {0xFF}});
    KitMachine m(program(list));
    prepare(m, 0x02);
    ASSERT_TRUE(load(m));
    EXPECT_EQ(peek_n(m, kRecords, 6), cat({rec(0x10, 0x20, 0x01), repeat(0xFF, 3)}));
    EXPECT_EQ(peek_n(m, kBlocks, 6), cat({rec(0x07, 0x08, 0x09), repeat(0xFF, 3)}));
}

// Sub-modes 0x0D and above (the special screens) load the blocks without drawing them.
TEST(MapAreaListLoad, the_blocks_are_drawn_only_below_sub_mode_0x0d) {
    Bytes list = cat({rec(0x10, 0x20, 0x01), {0xFF, 0, 0}, rec(0x07, 0x08, 0x09), {0xFF}});
    for (uint8_t submode : {0x01, 0x0C, 0x0D, 0x0E, 0xFF}) {
        SCOPED_TRACE(int(submode));
        KitMachine m(program(list));
        prepare(m, submode);
        ASSERT_TRUE(load(m));
        EXPECT_EQ(peek_n(m, kBlocks, 3), rec(0x07, 0x08, 0x09));
        EXPECT_EQ(writer_calls(m).size(), 1u);
        EXPECT_EQ(m.call_count("func_18_5147"), submode < 0x0D ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The sprite pass.

TEST(MapAreaSpritePass, entries_4_to_39_are_cleared_entries_0_to_3_kept_and_no_id_draws_nothing) {
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitMachine m(program({}, form));
        prepare(m, 0x01);
        m.fill(kRecords, 0x30, 0xFF);
        ASSERT_TRUE(m.call("func_0f_6277"));
        EXPECT_EQ(peek_n(m, 0xA100, 0x10), repeat(0xAA, 0x10));
        EXPECT_EQ(peek_n(m, 0xA110, 0x90), repeat(0x00, 0x90));
        EXPECT_EQ(m.peek(0xA1A0), 0xAA);
        EXPECT_EQ(m.get8("map_sprite_base"), 4);
        EXPECT_TRUE(writer_calls(m).empty());
    }
}

// Every record is visited in order although the writer clobbers HL, DE and A; the id 0xFF (and
// only it) draws nothing, whatever the record's place.
TEST(MapAreaSpritePass, records_draw_in_order_across_a_writer_that_clobbers_hl) {
    KitMachine m(program({}));
    prepare(m, 0x01);
    const uint8_t ids[16] = {0x00, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x30,
                             0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x80};
    std::vector<WriterCall> expected;
    for (int i = 0; i < 16; ++i) {
        uint8_t x = uint8_t(0x08 * i + 1), y = uint8_t(0xF0 - i);
        m.poke(uint16_t(kRecords + 3 * i), {x, y, ids[i]});
        if (ids[i] != 0xFF) expected.push_back(drawn(x, y, ids[i]));
    }
    ASSERT_TRUE(m.call("func_0f_6277"));
    EXPECT_EQ(writer_calls(m), expected);
    EXPECT_EQ(m.bank(), 0x0F);
}

// ---------------------------------------------------------------------------------------------
// The digits.

struct DigitCase {
    uint8_t low, high;  // collect_count: 0xA262 (tens, ones), 0xA263 (hundreds in the low nibble)
    uint8_t hundreds, tens, ones;
};

TEST(MapAreaDigits, the_counter_becomes_the_ids_of_records_3_4_and_5) {
    const DigitCase cases[] = {
        {0x99, 0x09, 0x69, 0x69, 0x69},  // 999
        {0x42, 0x00, 0x60, 0x64, 0x62},  // 42
        {0x00, 0x19, 0x69, 0x60, 0x60},  // a high nibble above the hundreds is ignored
        {0x07, 0x01, 0x61, 0x60, 0x67},
    };
    KitProgram& prog = program({});
    for (const DigitCase& d : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(d.high) << " " << int(d.low));
        KitMachine m(prog);
        prepare(m, 0x08);
        m.poke(0xA262, {d.low, d.high});
        ASSERT_TRUE(m.call("func_0f_64eb"));
        Bytes expected = repeat(0x55, 0x12);
        expected[0x0B] = d.hundreds;
        expected[0x0E] = d.tens;
        expected[0x11] = d.ones;
        EXPECT_EQ(peek_n(m, kRecords, 0x12), expected);  // nothing else of the records written
        EXPECT_EQ(peek_n(m, 0xA100, 0xA0), repeat(0xAA, 0xA0));  // nothing drawn
        EXPECT_TRUE(writer_calls(m).empty());
    }
}

// ---------------------------------------------------------------------------------------------
// The markers and sub-mode 3's block count-up.

constexpr uint16_t kFlags = 0xA848;    // node flag bytes
constexpr uint16_t kEntry0Id = 0xA7D2;  // block entry 0's id
constexpr uint16_t kSound = 0xA460;    // sfx_request_pulse

// Markers of `flags.size()` records from record 4's id on, with the count-up held off
// (map_block_event 0).
TEST(MapAreaMarkers, marked_nodes_show_the_marker_the_others_hide) {
    struct Case {
        Bytes flags;
        Bytes ids;
    };
    const Case cases[] = {
        {{0x80}, {0x0E}},
        {{0x7F}, {0xFF}},
        {{0xFF, 0x00, 0x81, 0x40, 0x80}, {0x0E, 0xFF, 0x0E, 0xFF, 0x0E}},
    };
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitProgram& prog = program({}, form);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.flags.size());
            KitMachine m(prog);
            prepare(m, 0x03);
            m.set8("map_block_event", 0x00);
            m.poke(kFlags, c.flags);
            m.poke(uint16_t(kFlags + c.flags.size()), {0x80});  // one past the count: not read
            m.each([&](OTContext* r) {
                r->hl = kFlags;
                r->de = kRecords + 4 * 3 + 2;
                r->b = uint8_t(c.flags.size());
            });
            m.clear_calls();
            ASSERT_TRUE(m.call("func_0f_5b00"));
            Bytes expected = repeat(0x55, 0x32);
            for (size_t i = 0; i < c.ids.size(); ++i) expected[4 * 3 + 2 + 3 * i] = c.ids[i];
            EXPECT_EQ(peek_n(m, kRecords, 0x32), expected);
            EXPECT_TRUE(m.calls().empty());
        }
    }
}

struct CountUpCase {
    const char* entry;
    uint8_t event, frame, id;
    int new_id;  // -1: nothing happens
    uint8_t sound;
};

// The count-up, run as sub-mode 3's handler and as the markers' tail (one marker). The bus log
// gives the order of the id's store, the sound request and the redraw (the drawer's first
// fetch at 18:5147).
TEST(MapAreaMarkers, block_entry_0_counts_up_on_8th_frames_of_a_pending_event) {
    const CountUpCase cases[] = {
        {"func_0f_5b12", 0xFF, 0x00, 0x1E, 0xFF, 0x15},  // arrival: emptied
        {"func_0f_5b12", 0x01, 0x08, 0x10, 0x11, 0x06},
        {"func_0f_5b12", 0xFF, 0xF8, 0x00, 0x01, 0x06},
        {"func_0f_5b00", 0xFF, 0x10, 0x1E, 0xFF, 0x15},
        {"func_0f_5b00", 0x80, 0x00, 0x10, 0x11, 0x06},
        {"func_0f_5b12", 0x00, 0x00, 0x10, -1, 0},       // no event
        {"func_0f_5b00", 0x00, 0x08, 0x1E, -1, 0},
        {"func_0f_5b12", 0xFF, 0x04, 0x10, -1, 0},       // not an 8th frame
        {"func_0f_5b12", 0xFF, 0x07, 0x10, -1, 0},
        {"func_0f_5b00", 0xFF, 0x01, 0x10, -1, 0},
        {"func_0f_5b12", 0xFF, 0x00, 0x1F, -1, 0},       // at the limit or above
        {"func_0f_5b12", 0xFF, 0x00, 0x20, -1, 0},
        {"func_0f_5b00", 0xFF, 0x00, 0xFF, -1, 0},
    };
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitProgram& prog = program({}, form);
        for (const CountUpCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.entry << std::hex << " event " << int(c.event) << " frame "
                                              << int(c.frame) << " id " << int(c.id));
            KitMachine m(prog);
            prepare(m, 0x03);
            m.set8("map_block_event", c.event);
            m.set8("map_frame_counter", c.frame);
            m.poke(kEntry0Id, {c.id});
            m.set8("sfx_request_pulse", 0x00);
            m.poke(kFlags, {0x80});
            m.each([&](OTContext* r) {
                r->hl = kFlags;
                r->de = kRecords + 2;
                r->b = 1;
            });
            m.clear_calls();
            m.log_bus({{kEntry0Id, kEntry0Id}, {kSound, kSound}, {0x5147, 0x5147}});
            ASSERT_TRUE(m.call(c.entry));
            std::vector<std::pair<uint16_t, int>> writes;  // (address, value), the redraw as (0x5147, -1)
            for (const KitBusAccess& a : m.bus_log()) {
                if (a.write) writes.push_back({a.address, a.value});
                else if (a.address == 0x5147) writes.push_back({0x5147, -1});
            }
            std::vector<std::pair<uint16_t, int>> expected;
            if (c.new_id == 0xFF)
                expected = {{kSound, 0x15}, {kEntry0Id, 0xFF}, {0x5147, -1}};
            else if (c.new_id >= 0)
                expected = {{kEntry0Id, c.new_id}, {kSound, 0x06}, {0x5147, -1}};
            EXPECT_EQ(writes, expected);
            EXPECT_EQ(m.peek(kEntry0Id), c.new_id < 0 ? c.id : c.new_id);
            EXPECT_EQ(m.get8("sfx_request_pulse"), c.sound);
            EXPECT_EQ(m.call_count("func_18_5147"), c.new_id < 0 ? 0 : 1);
            if (std::string(c.entry) == "func_0f_5b00") {
                EXPECT_EQ(m.peek(kRecords + 2), 0x0E);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Area 2's progress: one row per visit, over alt_goal_flag, player_hurt_state, map_node, the
// event bit (bit 0 of 0xA84A) and the marked bit (bit 7 of 0xA86C). Record 9's id starts 0x55;
// interrupts are on before the call, and the node record read (func_0f_6ea4) leaves them off.

constexpr uint16_t kEventByte = 0xA84A;
constexpr uint16_t kMarkedByte = 0xA86C;
constexpr uint16_t kRecord9Id = 0xA6D2;

struct ProgressCase {
    const char* entry;
    uint8_t alt_goal, hurt, node, event_byte, marked_byte;
    // After:
    uint8_t node_after, record9, event_after, hurt_after;
    int record_reads;  // calls of func_0f_6ea4
};

TEST(MapAreaProgress, area_2s_event_move_and_redraw) {
    const ProgressCase cases[] = {
        // The event: first visit (record 9 0x6A), second visit (record kept), held off.
        {"func_0f_518e", 0x01, 0x00, 0x24, 0x00, 0x00, 0x25, 0x6A, 0x01, 0x00, 1},
        {"func_0f_518e", 0xFF, 0x00, 0x30, 0x80, 0x00, 0x25, 0x6A, 0x81, 0x00, 1},
        {"func_0f_518e", 0x01, 0x00, 0x24, 0x01, 0x00, 0x25, 0x55, 0x01, 0x00, 1},
        {"func_0f_518e", 0x01, 0x00, 0x24, 0xFF, 0x00, 0x25, 0x55, 0xFF, 0x00, 1},
        {"func_0f_518e", 0x00, 0x00, 0x24, 0x00, 0x00, 0x24, 0x55, 0x00, 0x00, 0},
        {"func_0f_518e", 0x01, 0x01, 0x24, 0x00, 0x00, 0x24, 0x55, 0x00, 0x01, 0},
        {"func_0f_518e", 0x01, 0xFF, 0x24, 0x00, 0x00, 0x24, 0x55, 0x00, 0xFF, 0},
        // The move from node 0x26, whatever the outcome.
        {"func_0f_51b5", 0x00, 0x00, 0x26, 0x00, 0x00, 0x27, 0x55, 0x00, 0xFF, 1},
        {"func_0f_51b5", 0x01, 0x05, 0x26, 0x01, 0x80, 0x27, 0x55, 0x01, 0xFF, 1},
        {"func_0f_51b5", 0x01, 0x00, 0x25, 0x00, 0x00, 0x25, 0x55, 0x00, 0x00, 0},
        {"func_0f_51b5", 0x00, 0x00, 0x27, 0x00, 0x00, 0x27, 0x55, 0x00, 0x00, 0},
        // The redraw.
        {"func_0f_51c9", 0x00, 0x00, 0x26, 0x00, 0xFF, 0x26, 0x55, 0x00, 0x00, 0},
        {"func_0f_51c9", 0x00, 0x00, 0x26, 0xFE, 0x80, 0x26, 0x55, 0xFE, 0x00, 0},
        {"func_0f_51c9", 0x00, 0x00, 0x26, 0x01, 0x00, 0x26, 0x6D, 0x01, 0x00, 0},
        {"func_0f_51c9", 0x00, 0x00, 0x26, 0x01, 0x7F, 0x26, 0x6D, 0x01, 0x00, 0},
        {"func_0f_51c9", 0x00, 0x00, 0x26, 0x81, 0x80, 0x26, 0x7C, 0x81, 0x00, 0},
    };
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitProgram& prog = program({}, form);
        for (const ProgressCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.entry << std::hex << " alt " << int(c.alt_goal) << " hurt "
                                              << int(c.hurt) << " node " << int(c.node) << " flags "
                                              << int(c.event_byte) << " " << int(c.marked_byte));
            KitMachine m(prog);
            prepare(m, 0x02);
            m.fill(0xA840, 0x40, 0x00);
            m.set8("alt_goal_flag", c.alt_goal);
            m.set8("player_hurt_state", c.hurt);
            m.set8("map_node", c.node);
            m.poke(kEventByte, {c.event_byte});
            m.poke(kMarkedByte, {c.marked_byte});
            m.each([](OTContext* r) { r->ime = 1; });
            m.clear_calls();
            ASSERT_TRUE(m.call(c.entry));
            EXPECT_EQ(m.get8("map_node"), c.node_after);
            EXPECT_EQ(m.peek(kRecord9Id), c.record9);
            EXPECT_EQ(m.peek(kEventByte), c.event_after);
            EXPECT_EQ(m.peek(kMarkedByte), c.marked_byte);
            EXPECT_EQ(m.get8("player_hurt_state"), c.hurt_after);
            EXPECT_EQ(m.call_count("func_0f_6ea4"), c.record_reads);
            EXPECT_EQ(m.t->ime, c.record_reads ? 0 : 1);
            // Nothing else of the records or the blocks changes.
            Bytes records = peek_n(m, kRecords, 0x32);
            records[0x1D] = 0x55;
            EXPECT_EQ(records, repeat(0x55, 0x32));
            EXPECT_EQ(peek_n(m, kBlocks, 0x30), repeat(0x55, 0x30));
            EXPECT_EQ(writer_calls(m).size(), 0u);
            EXPECT_EQ(m.call_count("func_18_5147"), 0);
        }
    }
}

// Area 5's progress over alt_goal_flag, player_hurt_state and the event bit (bit 0 of 0xA85E):
// record 10's id (from 0x55) and the event byte after the call.
TEST(MapAreaProgress, area_5s_event_and_redraw) {
    struct Case {
        const char* entry;
        uint8_t alt_goal, hurt, event_byte;
        uint8_t record10, event_after;
    };
    const Case cases[] = {
        {"func_0f_569c", 0x01, 0x00, 0x00, 0x7D, 0x01},
        {"func_0f_569c", 0x80, 0x00, 0xFE, 0x7D, 0xFF},
        {"func_0f_569c", 0x01, 0x00, 0x01, 0x55, 0x01},  // second visit
        {"func_0f_569c", 0x00, 0x00, 0x00, 0x55, 0x00},
        {"func_0f_569c", 0x01, 0x01, 0x00, 0x55, 0x00},
        {"func_0f_569c", 0x01, 0xFF, 0x80, 0x55, 0x80},
        {"func_0f_56b7", 0x00, 0x00, 0x01, 0x81, 0x01},
        {"func_0f_56b7", 0x01, 0xFF, 0xFF, 0x81, 0xFF},
        {"func_0f_56b7", 0x01, 0x00, 0xFE, 0x55, 0xFE},
        {"func_0f_56b7", 0x00, 0x00, 0x00, 0x55, 0x00},
    };
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE(form);
        KitProgram& prog = program({}, form);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.entry << std::hex << " alt " << int(c.alt_goal) << " hurt "
                                              << int(c.hurt) << " flags " << int(c.event_byte));
            KitMachine m(prog);
            prepare(m, 0x05);
            m.fill(0xA840, 0x40, 0x00);
            m.set8("alt_goal_flag", c.alt_goal);
            m.set8("player_hurt_state", c.hurt);
            m.set8("map_node", 0x50);
            m.poke(0xA85E, {c.event_byte});
            m.clear_calls();
            ASSERT_TRUE(m.call(c.entry));
            EXPECT_EQ(m.peek(0xA6D5), c.record10);
            EXPECT_EQ(m.peek(0xA85E), c.event_after);
            Bytes records = peek_n(m, kRecords, 0x32);
            records[0x20] = 0x55;
            EXPECT_EQ(records, repeat(0x55, 0x32));
            Bytes flags = peek_n(m, 0xA840, 0x40);
            flags[0x1E] = 0x00;
            flags[0x00] = 0x00;
            EXPECT_EQ(flags, repeat(0x00, 0x40));
            EXPECT_EQ(m.get8("map_node"), 0x50);
            EXPECT_EQ(m.get8("player_hurt_state"), c.hurt);
            EXPECT_TRUE(m.calls().empty());
        }
    }
}

}  // namespace
