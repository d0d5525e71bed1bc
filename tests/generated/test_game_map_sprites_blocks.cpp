// The world map's sprite lists and tile blocks of bank 0x18: the list writer 18:509B (also
// through 0x3F75 for bank 0x0F), the sprite pass 18:506D, and the tile-block drawers 18:5147
// (through 0x3F8E) and 18:50DD, each with its own shape table. Translated and interpreted in
// lockstep; the bus-access log gives the bytes read and written, their order and the timing of
// the drawers' video writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<KitBusAccess>;

// ---------------------------------------------------------------------------------------------
// The cartridge: list tables and lists, shape tables and shapes, all made up for these tests.

constexpr uint16_t kWriterTable = 0x7000;  // the writer's table in the direct tests
constexpr uint16_t kAreaTable = 0x62E6;    // the table 0x3F75 passes
constexpr uint16_t kPassTable = 0x51B1;    // the pass's table
constexpr uint16_t kOam = 0xA100;

struct ListDef {
    uint16_t table;
    uint8_t number;
    uint16_t at;
    Bytes bytes;  // entries dy, dx, tile, attributes; a tile of 0xFF ends the list
};

const std::vector<ListDef> kLists = {
    // The writer's own table.
    {kWriterTable, 0x00, 0x7400, {0x01, 0x01, 0xE0, 0x00, 0x00, 0x00, 0xFF, 0x00}},
    {kWriterTable, 0x05, 0x7420, {0x00, 0x00, 0x21, 0x00,  0x08, 0xF8, 0x22, 0xE0,  0xF0, 0x10, 0x23, 0x1F,
                                  0x11, 0x22, 0xFF, 0x33}},
    {kWriterTable, 0x06, 0x7440, {0x20, 0x10, 0x31, 0x80,  0x00, 0x00, 0xFF, 0x00}},
    {kWriterTable, 0x07, 0x7460, {0x00, 0x00, 0x41, 0x01,  0x00, 0x08, 0x42, 0x02,  0x00, 0x10, 0x43, 0x03,
                                  0x00, 0x18, 0x44, 0x04,  0x00, 0x20, 0x45, 0x05,  0x00, 0x00, 0xFF, 0x00}},
    {kWriterTable, 0x08, 0x7480, {0x12, 0x34, 0xFF, 0x56}},
    {kWriterTable, 0x7F, 0x74A0, {0x02, 0x02, 0xE1, 0x00, 0x00, 0x00, 0xFF, 0x00}},
    {kWriterTable, 0x80, 0x74C0, {0x04, 0x0C, 0x80, 0x10, 0x00, 0x00, 0xFF, 0x00}},
    {kWriterTable, 0xFF, 0x74E0, {0x08, 0x0C, 0xF0, 0x90, 0x00, 0x00, 0xFF, 0x00}},
    // The table of 0x3F75.
    {kAreaTable, 0x02, 0x7600, {0x00, 0x00, 0x51, 0x00,  0x00, 0x08, 0x52, 0x20,  0x00, 0x00, 0xFF, 0x00}},
    // The pass's table.
    {kPassTable, 0x01, 0x7800, {0x00, 0x00, 0x61, 0x00,  0x00, 0x08, 0x62, 0x20,  0x00, 0x00, 0xFF, 0x00}},
    {kPassTable, 0x02, 0x7820, {0x10, 0xF0, 0x63, 0x80,  0x00, 0x00, 0xFF, 0x00}},
    {kPassTable, 0x03, 0x7840, {0x05, 0x06, 0xFF, 0x07}},
};

// The tile-block drawers: block b's shape at base + 0x10 b (block 5 at base + 0x50, 25 bytes),
// its tiles numbered from `tile`: b0 one tile; b1 three, (0,0), (1,0), (0,1); b2 one at dx 3; b3
// one at dy 1; b4 none; b5 eight in a row.
struct Drawer {
    const char* entry;
    uint16_t table;
    uint16_t shapes;
    uint8_t tile;
    uint16_t wait_jump;  // the wait loop's jr nz
};
const Drawer kDrawers[] = {
    {"func_18_5147", 0x63EA, 0x7A00, 0x10, 0x51A4},
    {"func_18_50dd", 0x5213, 0x7B00, 0x50, 0x513A},
};

Bytes shape(int block, uint8_t t) {
    switch (block) {
        case 0: return {0, 0, t, 0xFF};
        case 1: return {0, 0, (uint8_t)(t + 1), 1, 0, (uint8_t)(t + 2), 0, 1, (uint8_t)(t + 3), 0xFF};
        case 2: return {3, 0, (uint8_t)(t + 4), 0xFF};
        case 3: return {0, 1, (uint8_t)(t + 5), 0xFF};
        case 4: return {0xFF};
        default: {
            Bytes b;
            for (uint8_t k = 0; k < 8; k++) b.insert(b.end(), {k, 0, (uint8_t)(t + 8 + k)});
            b.push_back(0xFF);
            return b;
        }
    }
}

void add_shapes(KitCart& cart, uint16_t bank, uint16_t table, uint16_t shapes, uint8_t t) {
    Bytes words;
    for (int b = 0; b <= 5; b++) {
        uint16_t at = (uint16_t)(shapes + 0x10 * b);
        words.push_back((uint8_t)at);
        words.push_back((uint8_t)(at >> 8));
        cart.data.push_back({bank, at, shape(b, t)});
    }
    cart.data.push_back({bank, table, words});
}

KitCart sprites_blocks_cart() {
    KitCart cart;
    for (const ListDef& l : kLists) {
        uint16_t word_at = (uint16_t)(l.table + 2 * l.number);
        cart.data.push_back({0x18, word_at, {(uint8_t)l.at, (uint8_t)(l.at >> 8)}});
        cart.data.push_back({0x18, l.at, l.bytes});
    }
    for (const Drawer& d : kDrawers) add_shapes(cart, 0x18, d.table, d.shapes, d.tile);
    // A bank-0x0F caller of 0x3F75: list 2 at (0x40, 0x50) with A = 0x5A and the carry set; it
    // notes current_bank after the call at 0xDD90, keeping A and the flags.
    cart.listings.push_back(".section 0f:7000\n"
                            "func_0f_7000:\n"
                            "        ld b,0x40\n"
                            "        ld c,0x50\n"
                            "        ld e,0x02\n"
                            "        ld hl,0x1234\n"
                            "        ld a,0x5A\n"
                            "        or a\n"
                            "        scf\n"
                            "        call func_3f75\n"
                            "        push af\n"
                            "        ld a,(current_bank)\n"
                            "        ld (0xDD90),a\n"
                            "        pop af\n"
                            "        ret\n");
    // The world map's VBlank effects: straight on to the handler's tail, as they end.
    cart.stand_ins.push_back({"func_0f_6aff", "jp func_01c5"});
    return cart;
}

// `form` k holds alternative k of every open place of the two listings (a place's last where it
// has fewer): 0-2 reach every form of the writer, 0-11 of the pass, 0-7 of the drawers.
KitProgram& program(int form = 0) {
    static std::map<int, std::unique_ptr<KitProgram>> built;
    std::unique_ptr<KitProgram>& p = built[form];
    if (!p) {
        p.reset(new KitProgram);
        EXPECT_TRUE(p->build(sprites_blocks_cart()));
        p->hold_alternative(form, {"body_18_506d", "body_18_50dd"});
    }
    return *p;
}

// oam_shadow before a run: every byte different and none 0.
Bytes dirty_oam() {
    Bytes b(160);
    for (size_t k = 0; k < b.size(); k++) b[k] = (uint8_t)(0x80 | (k * 5 + 3));
    return b;
}

Bytes with_entry(Bytes oam, int entry, Bytes bytes) {
    for (size_t k = 0; k < bytes.size(); k++) oam[4 * entry + k] = bytes[k];
    return oam;
}

uint16_t list_at(uint16_t table, uint8_t number) {
    for (const ListDef& l : kLists)
        if (l.table == table && l.number == number) return l.at;
    ADD_FAILURE() << "no list " << (int)number;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The list writer

struct WriterCase {
    const char* name;
    uint8_t list, b, c, base;
    std::vector<std::pair<int, Bytes>> entries;  // oam_shadow entries after the call (the rest kept)
    uint8_t base_after, a;
    bool z, carry;
    int list_bytes_read;  // of the list, from its first byte, in order
};

const WriterCase kWriterCases[] = {
    {"three_entries_then_the_terminator_takes_back_x_and_y_of_the_fourth", 0x05, 0x40, 0x30, 0x02,
     {{2, {0x30, 0x40, 0x21, 0x00}}, {3, {0x38, 0x38, 0x22, 0xE0}}, {4, {0x20, 0x50, 0x23, 0x1F}},
      {5, {0x00, 0x00}}},
     0x05, 0x00, true, false, 15},
    {"positions_wrap_at_256", 0x06, 0xF8, 0xF0, 0x00, {{0, {0x10, 0x08, 0x31, 0x80}}, {1, {0x00, 0x00}}},
     0x01, 0x00, true, false, 7},
    {"a_list_longer_than_the_room_fills_it_and_reads_no_further", 0x07, 0x10, 0x20, 0x25,
     {{0x25, {0x20, 0x10, 0x41, 0x01}}, {0x26, {0x20, 0x18, 0x42, 0x02}}, {0x27, {0x20, 0x20, 0x43, 0x03}}},
     0x28, 0x28, true, false, 12},
    {"the_last_entry_alone", 0x07, 0x10, 0x20, 0x27, {{0x27, {0x20, 0x10, 0x41, 0x01}}}, 0x28, 0x28, true, false, 4},
    {"base_0x28_reads_no_list_byte", 0x05, 0x40, 0x30, 0x28, {}, 0x28, 0x28, true, false, 0},
    {"base_0x30_reads_no_list_byte", 0x05, 0x40, 0x30, 0x30, {}, 0x30, 0x30, false, false, 0},
    {"a_terminator_first_clears_y_and_x_and_keeps_tile_and_attributes", 0x08, 0x40, 0x30, 0x07,
     {{7, {0x00, 0x00}}}, 0x07, 0x00, true, false, 3},
    {"list_0x80_takes_the_word_at_table_plus_0x100", 0x80, 0x40, 0x30, 0x00,
     {{0, {0x34, 0x4C, 0x80, 0x10}}, {1, {0x00, 0x00}}}, 0x01, 0x00, true, false, 7},
    {"list_0xff_takes_the_word_at_table_plus_0x1fe", 0xFF, 0x40, 0x30, 0x00,
     {{0, {0x38, 0x4C, 0xF0, 0x90}}, {1, {0x00, 0x00}}}, 0x01, 0x00, true, false, 7},
};

void PrintTo(const WriterCase& w, std::ostream* out) { *out << w.name; }

class MapSpriteListWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(MapSpriteListWriter, writes_the_list_from_map_sprite_base_within_40_entries) {
    const WriterCase& w = GetParam();
    uint16_t list = list_at(kWriterTable, w.list);
    for (int form = 0; form < 3; form++) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        KitMachine m(program(form));
        m.after_start_up(0x0F);
        m.poke(kOam, dirty_oam());
        m.set8("map_sprite_base", w.base);
        m.set8("oam_fill_offset", 0x24);
        m.set_registers({{"hl", kWriterTable}, {"e", w.list}, {"b", w.b}, {"c", w.c}, {"d", 0x99}});
        m.log_bus({{list, (uint16_t)(list + 0x1F)}, {0xA100, 0xA19F}});
        ASSERT_TRUE(m.call("func_18_509b"));

        Bytes expected = dirty_oam();
        for (const auto& e : w.entries) expected = with_entry(expected, e.first, e.second);
        EXPECT_EQ(peek_bytes(m, kOam, 160), expected);
        EXPECT_EQ(m.get8("map_sprite_base"), w.base_after);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x24);
        EXPECT_EQ(m.target_a, w.a);
        EXPECT_EQ(m.t->f_z, w.z ? 1 : 0);
        EXPECT_EQ(m.t->f_c, w.carry ? 1 : 0);
        EXPECT_EQ(m.t->b, w.b);
        EXPECT_EQ(m.t->c, w.c);

        // The list is read front to back and no further than the entries written (and the
        // terminator's three bytes); oam_shadow is only written.
        std::vector<uint16_t> reads;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.address >= kOam && a.address < kOam + 160) {
                EXPECT_TRUE(a.write) << a;
                continue;
            }
            EXPECT_FALSE(a.write) << a;
            reads.push_back(a.address);
        }
        std::vector<uint16_t> in_order;
        for (int k = 0; k < w.list_bytes_read; k++) in_order.push_back((uint16_t)(list + k));
        EXPECT_EQ(reads, in_order);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MapSpriteListWriter, ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<WriterCase>& i) { return std::string(i.param.name); });

// The table's word for a list number of 0x80 and more: the list number doubled in 16 bits (the
// cases above), the table read only there.
TEST(MapSpriteListTable, the_word_is_read_at_table_plus_twice_the_list_number) {
    for (uint8_t list : {0x05, 0x80, 0xFF}) {
        KitMachine m(program());
        m.after_start_up(0x0F);
        m.set8("map_sprite_base", 0x00);
        m.set_registers({{"hl", kWriterTable}, {"e", list}, {"b", 0}, {"c", 0}});
        m.log_bus({{kWriterTable, (uint16_t)(kWriterTable + 0x1FF)}});
        ASSERT_TRUE(m.call("func_18_509b"));
        uint16_t word = (uint16_t)(kWriterTable + 2 * list);
        ASSERT_EQ(m.bus_log().size(), 2u) << "list " << (int)list;
        EXPECT_EQ(m.bus_log()[0].address, word);
        EXPECT_EQ(m.bus_log()[1].address, word + 1);
    }
}

// Bank 0x0F's pass reaches the writer through 0x3F75 with map_sprite_base 4: the table 18:62E6,
// its figure's entries 0-3 left alone, its A and flags back, bank 0x0F mapped again.
TEST(MapSpriteListFarCall, through_0x3f75_bank_0x0f_gets_its_list_its_af_and_its_bank_back) {
    KitMachine m(program());
    m.after_start_up(0x0F);
    m.poke(kOam, dirty_oam());
    m.set8("map_sprite_base", 0x04);
    m.set8("oam_fill_offset", 0x10);
    ASSERT_TRUE(m.call("func_0f_7000"));

    Bytes expected = dirty_oam();
    expected = with_entry(expected, 4, {0x50, 0x40, 0x51, 0x00});
    expected = with_entry(expected, 5, {0x50, 0x48, 0x52, 0x20});
    expected = with_entry(expected, 6, {0x00, 0x00});
    EXPECT_EQ(peek_bytes(m, kOam, 160), expected);
    EXPECT_EQ(m.get8("map_sprite_base"), 0x06);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x10);
    EXPECT_EQ(m.target_a, 0x5A);
    EXPECT_EQ(m.t->f_c, 1);
    EXPECT_EQ(m.t->f_z, 0);
    EXPECT_EQ(m.peek(0xDD90), 0x0F) << "current_bank after the call";
    EXPECT_EQ(m.t->b, 0x40);
    EXPECT_EQ(m.t->c, 0x50);
}

// ---------------------------------------------------------------------------------------------
// The sprite pass

TEST(MapSpritePass, rebuilds_oam_shadow_from_the_records_in_order) {
    // Records 0, 2, 9 and 15 name lists (9's ends at once); the others are 0xFF, with positions.
    Bytes records(48);
    for (size_t k = 0; k < records.size(); k++) records[k] = (k % 3 == 2) ? 0xFF : (uint8_t)(0x11 * (k % 7) + 1);
    auto record = [&](int r, Bytes b) {
        for (int k = 0; k < 3; k++) records[3 * r + k] = b[k];
    };
    record(0, {0x20, 0x30, 0x01});
    record(2, {0x18, 0x80, 0x02});
    record(9, {0x40, 0x40, 0x03});
    record(15, {0x70, 0x10, 0x01});

    Bytes expected(160, 0x00);
    expected = with_entry(expected, 0, {0x30, 0x20, 0x61, 0x00});
    expected = with_entry(expected, 1, {0x30, 0x28, 0x62, 0x20});
    expected = with_entry(expected, 2, {0x90, 0x08, 0x63, 0x80});
    expected = with_entry(expected, 3, {0x10, 0x70, 0x61, 0x00});
    expected = with_entry(expected, 4, {0x10, 0x78, 0x62, 0x20});

    for (int form = 0; form < 12; form++) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        KitMachine m(program(form));
        m.after_start_up(0x0F);
        m.poke(kOam, dirty_oam());
        m.poke(m.prog.symbol("map_sprite_records"), records);
        m.set8("map_sprite_base", 0x17);
        m.set8("oam_fill_offset", 0x24);
        m.log_bus({{0xA6B5, 0xA6E4}});
        ASSERT_TRUE(m.call("func_18_506d"));

        EXPECT_EQ(peek_bytes(m, kOam, 160), expected);
        EXPECT_EQ(m.get8("map_sprite_base"), 0x05);
        EXPECT_EQ(m.get8("oam_fill_offset"), 0x24);
        EXPECT_EQ(m.target_a, 0x00);
        EXPECT_EQ(m.t->b, 0x00);
        EXPECT_EQ(m.t->c, 0x03);
        EXPECT_EQ(m.t->hl, 0xA6E5);
        // Each record's three bytes, once, records in order.
        std::vector<uint16_t> reads;
        for (const KitBusAccess& a : m.bus_log()) {
            EXPECT_FALSE(a.write) << a;
            reads.push_back(a.address);
        }
        std::vector<uint16_t> in_order;
        for (uint16_t k = 0; k < 48; k++) in_order.push_back((uint16_t)(0xA6B5 + k));
        EXPECT_EQ(reads, in_order);
    }
}

// ---------------------------------------------------------------------------------------------
// The tile-block drawers

struct Entry {
    uint8_t x, y, block;
};

// The list: `entries` first, the rest empty (x and y 0x20 + k, 0x40 + k); 0xA7FD-0xA7FF hold
// block 1 at (0, 0), which would draw if it were read.
void put_block_list(KitMachine& m, const std::vector<Entry>& entries) {
    Bytes list;
    for (size_t k = 0; k < 15; k++) {
        if (k < entries.size())
            list.insert(list.end(), {entries[k].x, entries[k].y, entries[k].block});
        else
            list.insert(list.end(), {(uint8_t)(0x20 + k), (uint8_t)(0x40 + k), 0xFF});
    }
    list.insert(list.end(), {0x00, 0x00, 0x01});
    m.poke(0xA7D0, list);
}

uint16_t cell(int column, int row) { return (uint16_t)(0x9800 + 32 * row + column); }

Bytes background(const KitMachine& m) { return peek_bytes(m, 0x9800, 0x400); }

void prepare_drawing(KitMachine& m, bool lcd_on) {
    m.after_start_up(0x0F);
    m.set8("LCDC", lcd_on ? 0x91 : 0x00);
    m.fill(0x9800, 0x400, 0x7F);
}

void PrintTo(const Drawer& d, std::ostream* out) { *out << d.entry; }

class MapBlockDrawer : public ::testing::TestWithParam<Drawer> {};

TEST_P(MapBlockDrawer, draws_each_block_of_the_list_with_its_own_table) {
    const Drawer& d = GetParam();
    uint8_t t = d.tile;
    // Block 1 at (5, 2); block 2 (dx 3) at column 30: column 1; block 3 (dy 1) at row 31: row 0;
    // block 4 draws nothing; block 0x81 is block 1's shape; the rest of the list is empty.
    std::vector<Entry> entries = {{5, 2, 0x01}, {30, 7, 0x02}, {9, 31, 0x03}, {12, 12, 0x04}, {20, 20, 0x81}};
    struct Write {
        uint16_t at;
        uint8_t tile;
    };
    const std::vector<Write> writes = {
        {cell(5, 2), (uint8_t)(t + 1)},   {cell(6, 2), (uint8_t)(t + 2)},   {cell(5, 3), (uint8_t)(t + 3)},
        {cell(1, 7), (uint8_t)(t + 4)},   {cell(9, 0), (uint8_t)(t + 5)},   {cell(20, 20), (uint8_t)(t + 1)},
        {cell(21, 20), (uint8_t)(t + 2)}, {cell(20, 21), (uint8_t)(t + 3)},
    };
    for (int form = 0; form < 8; form++) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        KitMachine m(program(form));
        prepare_drawing(m, false);
        put_block_list(m, entries);
        m.log_bus({{0x8000, 0x9FFF}, {0xA7D0, 0xA7FF}});
        ASSERT_TRUE(m.call(d.entry));

        Log video, list;
        for (const KitBusAccess& a : m.bus_log()) (a.address < 0xA000 ? video : list).push_back(a);
        ASSERT_EQ(video.size(), writes.size());
        Bytes expected(0x400, 0x7F);
        for (size_t k = 0; k < writes.size(); k++) {
            EXPECT_TRUE(video[k].write) << video[k];
            EXPECT_EQ(video[k].address, writes[k].at) << "write " << k;
            EXPECT_EQ(video[k].value, writes[k].tile) << "write " << k;
            expected[writes[k].at - 0x9800] = writes[k].tile;
        }
        EXPECT_EQ(background(m), expected);
        // The fifteen entries read once each, in order; 0xA7FD-0xA7FF never.
        ASSERT_EQ(list.size(), 45u);
        for (size_t k = 0; k < 45; k++) {
            EXPECT_FALSE(list[k].write) << list[k];
            EXPECT_EQ(list[k].address, 0xA7D0 + k);
        }
        EXPECT_EQ(m.get8("map_block_x"), 0x2E);
        EXPECT_EQ(m.get8("map_block_y"), 0x4E);
        EXPECT_EQ(m.t->b, 0x00);
    }
}

TEST_P(MapBlockDrawer, an_empty_list_writes_nothing_and_reads_no_table) {
    const Drawer& d = GetParam();
    KitMachine m(program());
    prepare_drawing(m, false);
    put_block_list(m, {});
    m.poke(0xA7D0 + 3 * 14, {0x33, 0x44, 0xFF});  // the fifteenth entry
    m.log_bus({{0x8000, 0x9FFF}, {d.table, (uint16_t)(d.table + 0x1FF)}, {d.shapes, (uint16_t)(d.shapes + 0x7F)},
               {0xA7FD, 0xA7FF}});
    ASSERT_TRUE(m.call(d.entry));
    EXPECT_TRUE(m.bus_log().empty()) << m.bus_log().front();
    EXPECT_EQ(background(m), Bytes(0x400, 0x7F));
    EXPECT_EQ(m.get8("map_block_x"), 0x33);
    EXPECT_EQ(m.get8("map_block_y"), 0x44);
    EXPECT_EQ(m.t->b, 0x00);
}

// With the display running, every tile is written 44 cycles after a STAT read that found bit 1
// clear (mode 0 or 1), and a read that finds it set is followed by another read.
TEST_P(MapBlockDrawer, each_tile_waits_for_mode_0_or_1_and_follows_the_read_by_44_cycles) {
    const Drawer& d = GetParam();
    std::vector<Entry> entries;
    for (uint8_t k = 0; k < 15; k++) entries.push_back({(uint8_t)(2 * k), k, 0x05});  // 120 tiles
    for (int form : {0, 7}) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        KitMachine m(program(form));
        prepare_drawing(m, true);
        put_block_list(m, entries);
        m.log_bus({{0xFF41, 0xFF41}, {0x9800, 0x9BFF}});
        ASSERT_TRUE(m.call(d.entry));

        const Log& log = m.bus_log();
        int writes = 0, waits = 0;
        for (size_t k = 0; k < log.size(); k++) {
            const KitBusAccess& a = log[k];
            if (a.address == 0xFF41) {
                EXPECT_FALSE(a.write) << a;
                bool busy = (a.value & 0x02) != 0;
                EXPECT_EQ(busy, a.mode >= 2) << a;
                if (busy) {
                    waits++;
                    ASSERT_LT(k + 1, log.size());
                    EXPECT_EQ(log[k + 1].address, 0xFF41) << "after " << a << ": " << log[k + 1];
                }
                continue;
            }
            writes++;
            ASSERT_GT(k, 0u);
            const KitBusAccess& read = log[k - 1];
            EXPECT_TRUE(a.write) << a;
            EXPECT_EQ(read.address, 0xFF41) << a;
            EXPECT_EQ(read.value & 0x02, 0) << read;
            EXPECT_EQ(a.cycle - read.cycle, 44u) << read << " then " << a;
        }
        EXPECT_EQ(writes, 120);
        EXPECT_GT(waits, 0) << "the display kept the drawer waiting at times";
        // Every tile landed.
        for (uint8_t k = 0; k < 15; k++)
            for (int i = 0; i < 8; i++)
                EXPECT_EQ(m.peek(cell((2 * k + i) & 0x1F, k)), (uint8_t)(d.tile + 8 + i))
                    << "entry " << (int)k << " tile " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Drawers, MapBlockDrawer, ::testing::ValuesIn(kDrawers),
                         [](const ::testing::TestParamInfo<Drawer>& i) { return std::string(i.param.entry); });

// ---------------------------------------------------------------------------------------------
// A VBlank inside the wait of a call through 0x3F8E

// Bank 0x0F calls 0x3F8E with A = 0x77 and the carry set, the display on and the VBlank
// interrupt enabled; four one-tile blocks at columns 0-3 of row 4. A VBlank request is raised
// while the drawer waits after a read that found bit 1 set: the handler runs and the drawing
// goes on. Notes where the interrupt came and the bank mapped when the wait resumed.
struct VblankRun {
    uint16_t interrupted_at = 0;
    uint16_t bank_after = 0;
    uint8_t current_bank_after = 0;
};

::testing::AssertionResult draw_with_vblank(KitMachine& m, uint8_t game_state, VblankRun* run,
                                            bool to_the_end = true) {
    prepare_drawing(m, true);
    put_oam_dma_routine(m);
    m.set8("game_state", game_state);
    m.set8("tile_window_step", 0x00);
    m.set8("vram_copy_busy", 0x00);
    m.set8("frame_update_mode", 0x00);
    m.set8("block_update_list", 0x00, 1);
    m.set8("bg_anim_period", 0x00);
    m.set8("vblank_done", 0x00);
    m.set8("map_vblank_done", 0x00);
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    put_block_list(m, {{0, 4, 0x00}, {1, 4, 0x00}, {2, 4, 0x00}, {3, 4, 0x00}});
    uint16_t at = m.trampoline;
    m.poke(at, {0xCD, 0x8E, 0x3F, 0x40});  // call 0x3F8E; ld b,b
    m.each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
        c->a = 0x77;
        c->f_c = 1;
        c->ime = 1;
    });
    // A wait pass that found bit 1 set, about to jump back.
    ::testing::AssertionResult r =
        m.run_until([&](const OTContext* c) { return c->pc == 0x51A4 && !c->f_z && m.bank() == 0x18; });
    if (!r) return r;
    m.set8("IF", 0x01);
    // The vector's jump and the handler's DI leave the return address on top.
    r = m.run_until([](const OTContext* c) { return c->pc == 0x0040 || c->pc == 0x0154 || c->pc == 0x0155; });
    if (!r) return r;
    run->interrupted_at = (uint16_t)(m.peek(m.t->sp) | m.peek((uint16_t)(m.t->sp + 1)) << 8);
    r = m.run_until([](const OTContext* c) { return c->pc == 0x51A2 || c->pc == 0x51A4; });
    if (!r) return r;
    run->bank_after = m.bank();
    run->current_bank_after = m.get8("current_bank");
    if (!to_the_end) return ::testing::AssertionSuccess();
    return m.run_until([&](const OTContext* c) { return c->stopped && c->pc == at + 4; });
}

TEST(MapBlockDrawerVblank, a_vblank_in_the_wait_gives_bank_0x18_back_and_the_drawing_goes_on) {
    // The handler ends by mapping current_bank, which 0x3F8E set to 0x18 (a state whose VBlank
    // path keeps current_bank: the world map's own, 0x0C, stores 0x0F there first).
    KitMachine m(program());
    VblankRun run;
    ASSERT_TRUE(draw_with_vblank(m, 0x14, &run));
    EXPECT_EQ(run.interrupted_at, 0x51A4);
    EXPECT_EQ(m.get8("vblank_done"), 0x01) << "the handler ran";
    EXPECT_EQ(run.bank_after, 0x18);
    EXPECT_EQ(run.current_bank_after, 0x18);
    for (int k = 0; k < 4; k++) EXPECT_EQ(m.peek(cell(k, 4)), 0x10) << "block " << k << " from bank 0x18's shape";
    EXPECT_EQ(m.bank(), 0x0F);
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.t->a, 0x77);
    EXPECT_EQ(m.t->f_c, 1);
}

// In the world map's own state the handler takes the map's path, which stores 0x0F in
// current_bank before its tail maps current_bank: the drawer's wait resumes with bank 0x0F
// mapped, as the console does with the cartridge's own handler (nothing puts bank 0x18 back).
TEST(MapBlockDrawerVblank, in_the_world_map_state_the_vblank_maps_bank_0x0f_back) {
    KitMachine m(program());
    VblankRun run;
    ASSERT_TRUE(draw_with_vblank(m, 0x0C, &run, false));
    EXPECT_EQ(run.interrupted_at, 0x51A4);
    EXPECT_EQ(m.get8("map_vblank_done"), 0x01) << "the world map's path ran";
    EXPECT_EQ(m.get8("vblank_done"), 0x01);
    EXPECT_EQ(run.bank_after, 0x0F);
    EXPECT_EQ(run.current_bank_after, 0x0F);
}

}  // namespace
