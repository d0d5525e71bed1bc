// Level start and the level's object list: the level start of game state 0x0B (the header copy
// and the alternate start position) and the object list builder of bank 0x03 with its clearing
// steps, on synthetic header tables and packed record lists. Every run is in lockstep,
// translated against interpreted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

// Level start ----------------------------------------------------------------------------------

constexpr uint16_t kHeaderRecords = 0x6000;  // bank 0x01: level L's 20-byte record at + 0x20 L

// Byte p of level L's normal record, and of alternate start record k: all different.
uint8_t normal_byte(int level, int p) { return (uint8_t)(level * 0x15 + p + 1); }
uint8_t alternate_byte(int k, int p) { return (uint8_t)~(k * 8 + p); }

KitCart header_cart() {
    KitCart cart;
    std::vector<uint8_t> words, records;
    for (int level = 0; level <= 0x20; level++) {
        uint16_t at = (uint16_t)(kHeaderRecords + level * 0x20);
        words.push_back((uint8_t)at);
        words.push_back((uint8_t)(at >> 8));
        for (int p = 0; p < 0x20; p++) records.push_back(p < 0x14 ? normal_byte(level, p) : 0xEE);
    }
    std::vector<uint8_t> alternates;  // 00:377E-387D, eight bytes per level 0x00-0x1F
    for (int k = 0; k < 0x20; k++)
        for (int p = 0; p < 8; p++) alternates.push_back(alternate_byte(k, p));
    cart.data = {{0x01, 0x55CB, words}, {0x01, kHeaderRecords, records}, {0x00, 0x377E, alternates}};
    return cart;
}

TEST(LevelHeader, the_level_start_copies_the_header_and_the_alternate_start_when_the_node_asks) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(header_cart()));
    struct Row {
        const char* what;
        uint8_t level, flags, old_alt;
        uint8_t alt_after;
        uint16_t pointer_word;  // where the record's address is read, in bank 0x01
        int alternate;          // the alternate record used, -1 for none
    } rows[] = {
        {"bit 3: alternate start", 0x03, 0x08, 0x00, 0xFF, 0x55D1, 0x03},
        {"bit 3 clear: an old mark is dropped", 0x03, 0xF7, 0xFF, 0x00, 0x55D1, -1},
        {"last level of the alternate table", 0x1F, 0x08, 0x00, 0xFF, 0x5609, 0x1F},
        // 8 x 0x20 wraps to 0 in 8 bits; the header word is indexed in 16 bits.
        {"level 0x20", 0x20, 0xFF, 0x00, 0xFF, 0x560B, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("level_number", row.level);
        m.set8("node_start_flags", row.flags);
        m.set8("restart_at_alt", row.old_alt);
        m.set8("game_state", 0x0B);
        m.fill(0xA800, 0x20, 0x5A);
        m.log_bus({{0x55CB, 0x560D}, {0x377E, 0x387D}});
        ASSERT_TRUE(m.call("func_01_5579"));

        EXPECT_EQ(m.get8("restart_at_alt"), row.alt_after);
        EXPECT_EQ(m.get8("game_state"), 0x02);
        int level = (row.pointer_word - 0x55CB) / 2;
        for (int p = 0; p < 0x14; p++) {
            uint8_t expected = row.alternate >= 0 && p < 8 ? alternate_byte(row.alternate, p) : normal_byte(level, p);
            EXPECT_EQ(m.peek((uint16_t)(0xA800 + p)), expected) << "header byte " << p;
        }
        EXPECT_EQ(m.peek(0xA814), 0x5A) << "20 bytes only";
        std::vector<uint16_t> table_reads;
        for (const KitBusAccess& a : m.bus_log())
            if (!a.write) table_reads.push_back(a.address);
        std::vector<uint16_t> expected = {row.pointer_word, (uint16_t)(row.pointer_word + 1)};
        for (int p = 0; row.alternate >= 0 && p < 8; p++) expected.push_back((uint16_t)(0x377E + row.alternate * 8 + p));
        EXPECT_EQ(table_reads, expected);
    }
}

// Level object list ----------------------------------------------------------------------------

constexpr uint16_t kRecordLists = 0x7000;  // bank 0x03: the record lists

using Record = std::vector<uint8_t>;  // b0, b1, b2

// The entry of a record, field by field as the list format gives it.
std::vector<uint8_t> entry_of(const Record& r) {
    return {(uint8_t)(r[0] & 0x0F),
            (uint8_t)((r[1] & 0x1F) * 8),
            (uint8_t)(r[2] >> 7),
            (uint8_t)((r[2] >> 5) & 0x03),
            (uint8_t)((r[2] & 0x1F) * 8),
            (uint8_t)(((r[0] >> 4) & 1) * 0x40 + (r[0] >> 5) * 8 + (r[1] >> 5))};
}

// 84 records in ascending X: kind i & 0x7F, X 8 i, Y 8 i, spawn state i & 1.
std::vector<Record> full_list() {
    std::vector<Record> list;
    for (int i = 0; i < 84; i++) {
        int kind = i & 0x7F, x = 8 * i, y = 8 * i;
        list.push_back({(uint8_t)(((kind >> 3) & 7) << 5 | ((kind >> 6) & 1) << 4 | (x >> 8)),
                        (uint8_t)((kind & 7) << 5 | ((x & 0xFF) >> 3)),
                        (uint8_t)((i & 1) << 7 | (y >> 8) << 5 | ((y & 0xFF) >> 3))});
    }
    return list;
}

// Levels 0 (and so 0x80), 1, 2 and 3; 9 and 10 share level 0's list.
const std::vector<std::vector<Record>> kLevels = {
    {{0x00, 0x00, 0x00}, {0xF0, 0xFF, 0xFF}, {0x15, 0x23, 0x41}},
    {},
    full_list(),
    // Equal X (0x0118): three kinds at three heights, kept in this order.
    {{0x01, 0x03, 0x00}, {0x21, 0x43, 0x05}, {0x41, 0x23, 0x02}, {0x41, 0x03, 0x01}, {0x02, 0x00, 0x00}},
};

KitCart builder_cart() {
    KitCart cart;
    std::vector<uint8_t> words(2 * 11), lists;
    std::vector<uint16_t> starts;
    for (const auto& level : kLevels) {
        starts.push_back((uint16_t)(kRecordLists + lists.size()));
        for (const Record& r : level) lists.insert(lists.end(), r.begin(), r.end());
        lists.insert(lists.end(), {0xFF, 0x12, 0x34});  // only b0 ends the list
    }
    for (int level = 0; level < 11; level++) {
        uint16_t at = starts[level < 4 ? level : 0];
        words[2 * level] = (uint8_t)at;
        words[2 * level + 1] = (uint8_t)(at >> 8);
    }
    cart.data = {{0x03, 0x6037, words}, {0x03, kRecordLists, lists}, {0x02, 0x7FFF, {0x02}}, {0x03, 0x7FFF, {0x03}}};
    cart.listings = {R"(
.section 02:4D9C
func_02_4d9c:
        call func_3a28
        ld a,(current_bank)
        ld (0xDCF0),a
        ld a,(0x7FFF)
        ld (0xDCF1),a
        ret
.section 02:4E00
func_02_4e00:
        call func_3a00
        ld a,(current_bank)
        ld (0xDCF0),a
        ld a,(0x7FFF)
        ld (0xDCF1),a
        ret
)"};
    return cart;
}

uint8_t pattern(uint16_t address) { return (uint8_t)(address * 7 + 0x35); }

void fill_pattern(KitMachine& m) {
    for (uint32_t a = 0xAB00; a <= 0xAFFF; a++) m.poke((uint16_t)a, {pattern((uint16_t)a)});
}

// 0xAB00-0xAFFF as the builder leaves it for these records and level number.
std::vector<uint8_t> built_area(const std::vector<Record>& records, uint8_t level) {
    std::vector<uint8_t> area(0x500, 0x00);
    for (int k = 0; k < 6; k++) area[k] = 0xFF;
    size_t q = 6;
    for (const Record& r : records) {
        std::vector<uint8_t> e = entry_of(r);
        for (int k = 0; k < 6; k++) area[q + k] = e[k];
        q += 6;
    }
    area[q] = area[q + 1] = 0xFF;
    area[0x41E] = 0xAB;  // level_object_ptr, high byte first
    area[0x41F] = 0x06;
    area[0x406] = level >= 0x0A ? 1 : 0;
    return area;
}

void expect_area(const KitMachine& m, const std::vector<uint8_t>& area) {
    int wrong = 0;
    for (uint32_t a = 0xAB00; a <= 0xAFFF && wrong < 8; a++)
        if (m.peek((uint16_t)a) != area[a - 0xAB00]) {
            ADD_FAILURE() << std::hex << "at 0x" << a << ": 0x" << (int)m.peek((uint16_t)a) << ", expected 0x"
                          << (int)area[a - 0xAB00];
            wrong++;
        }
}

struct LevelObjects : ::testing::Test {
    KitProgram prog;
    void SetUp() override { ASSERT_TRUE(prog.build(builder_cart())); }
};

TEST_F(LevelObjects, the_builder_clears_the_engine_areas_and_unpacks_the_levels_records) {
    struct Row {
        const char* what;
        uint8_t level;
        int list;
    } rows[] = {
        {"three records, 0xFF in b1 and b2 ends nothing", 0x00, 0},
        {"an empty list", 0x01, 1},
        {"84 records fill the area", 0x02, 2},
        {"equal X keeps the packed order", 0x03, 3},
        {"level 0x09: first object tables", 0x09, 0},
        {"level 0x0A: second object tables", 0x0A, 0},
        {"level 0x80 doubles to the word of level 0", 0x80, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up(0x03);
        fill_pattern(m);
        m.set8("level_number", row.level);
        ASSERT_TRUE(m.call("func_03_6bbb"));
        expect_area(m, built_area(kLevels[row.list], row.level));
        EXPECT_EQ(m.get8("level_number"), row.level);
    }
}

TEST_F(LevelObjects, with_84_entries_the_end_mark_fills_the_areas_last_two_bytes) {
    KitMachine m(prog);
    m.after_start_up(0x03);
    fill_pattern(m);
    m.set8("level_number", 0x02);
    ASSERT_TRUE(m.call("func_03_6bbb"));
    std::vector<uint8_t> last = entry_of(full_list().back());
    for (int k = 0; k < 6; k++) EXPECT_EQ(m.peek((uint16_t)(0xACF8 + k)), last[k]);
    EXPECT_EQ(m.peek(0xACFE), 0xFF);
    EXPECT_EQ(m.peek(0xACFF), 0xFF);
    EXPECT_EQ(m.peek(0xAD00), 0x00);
}

// The four steps in their order on the bus: variables cleared, list area cleared and its
// sentinel, slots cleared, the cursor and the table flag; only then the entries.
TEST_F(LevelObjects, the_clearing_steps_run_in_order_before_the_unpacking) {
    KitMachine m(prog);
    m.after_start_up(0x03);
    fill_pattern(m);
    m.set8("level_number", 0x0A);
    m.log_bus({{0xAB00, 0xAFFF}});
    ASSERT_TRUE(m.call("func_03_6bbb"));
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back({a.address, a.value});
    std::vector<std::pair<uint16_t, uint8_t>> expected;
    for (int k = 0; k < 0x100; k++) expected.push_back({(uint16_t)(0xAF00 + k), 0x00});
    for (int k = 0; k < 0x200; k++) expected.push_back({(uint16_t)(0xAB00 + k), 0x00});
    for (int k = 0; k < 6; k++) expected.push_back({(uint16_t)(0xAB00 + k), 0xFF});
    for (int k = 0; k < 0x200; k++) expected.push_back({(uint16_t)(0xAD00 + k), 0x00});
    expected.push_back({0xAF1E, 0xAB});
    expected.push_back({0xAF1F, 0x06});
    expected.push_back({0xAF06, 0x01});
    ASSERT_GT(writes.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), writes.begin()));
    for (size_t k = expected.size(); k < writes.size(); k++)
        EXPECT_GE(writes[k].first, 0xAB06) << "entry writes only after the set-up";
    for (size_t k = expected.size(); k < writes.size(); k++) EXPECT_LT(writes[k].first, 0xAB06 + 3 * 6 + 2);
}

TEST_F(LevelObjects, a_second_build_wipes_the_first_levels_marks_and_objects) {
    KitMachine m(prog);
    m.after_start_up(0x03);
    fill_pattern(m);
    m.set8("level_number", 0x03);
    ASSERT_TRUE(m.call("func_03_6bbb"));
    // Play marks the entries as spawned and fills slots and engine variables.
    for (int k = 0; k < 5; k++) m.poke((uint16_t)(0xAB06 + 6 * k + 2), {0x02});
    m.fill(0xAD00, 0x200, 0x44);
    m.fill(0xAF00, 0x100, 0x66);
    m.set8("level_number", 0x00);
    ASSERT_TRUE(m.call("func_03_6bbb"));
    expect_area(m, built_area(kLevels[0], 0x00));
}

// The alternative object system's set-up in bank 0x02 clears the variables (0x3A28) or the slots
// (0x3A00) alone, and is back in bank 0x02 afterwards.
TEST_F(LevelObjects, the_far_calls_clear_only_the_variables_or_only_the_slots) {
    struct Row {
        const char* what;
        const char* caller;
        uint16_t from, to;  // the range cleared
    } rows[] = {
        {"0x3A28: engine variables", "func_02_4d9c", 0xAF00, 0xAFFF},
        {"0x3A00: object slots", "func_02_4e00", 0xAD00, 0xAEFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up(0x02);
        fill_pattern(m);
        m.set8("level_number", 0x0A);
        ASSERT_TRUE(m.call(row.caller));
        int wrong = 0;
        for (uint32_t a = 0xAB00; a <= 0xAFFF && wrong < 8; a++) {
            uint8_t expected = a >= row.from && a <= row.to ? 0x00 : pattern((uint16_t)a);
            if (m.peek((uint16_t)a) != expected) {
                ADD_FAILURE() << std::hex << "at 0x" << a;
                wrong++;
            }
        }
        EXPECT_EQ(m.peek(0xDCF0), 0x02) << "current_bank after the far call";
        EXPECT_EQ(m.peek(0xDCF1), 0x02) << "bank mapped after the far call";
    }
}

// From power-on through the main loop: state 0x0B starts the level (the header of level 3), 0x02
// loads it, 0x03 sets the screen up and builds the object list while the LCD is still off, then
// one pass of level play; all in translated code, in lockstep with the interpreter.
TEST(LevelObjectsFromPowerOn, the_level_start_leads_to_the_list_being_built_before_the_lcd_goes_on) {
    KitCart cart = builder_cart();
    std::vector<uint8_t> record = {0x58, 0x01, 0x30, 0x02, 0x78, 0x01, 0x50, 0x02, 0x11, 0x22, 0x33,
                                   0x00, 0x50,   // block definitions 08:5000
                                   0x09,         // level bank
                                   0x07,         // music
                                   0xE4, 0xD2, 0x93,
                                   0x0F,         // mode 0 (the main object engine), record 15
                                   0x03};
    std::vector<uint8_t> word_of_level_3 = {0x00, 0x60};
    cart.data.push_back({0x01, 0x55CB + 2 * 3, word_of_level_3});
    cart.data.push_back({0x01, 0x6000, record});
    // The level's graphics, map and rows are other routines' work: unlogged stand-ins; level play
    // is logged.
    for (const char* name : {"func_2080", "func_1fd5", "func_38c4", "func_208c", "func_20a7", "func_387e",
                             "func_076e", "func_2cc7", "func_2d44", "func_066c", "func_0361", "func_08b0",
                             "func_0afe", "func_07de"})
        cart.stand_ins.push_back({name, "ret", false});
    cart.stand_ins.push_back({"func_05d8"});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));

    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    m.set8("level_number", 0x03);
    m.set8("node_start_flags", 0x00);
    m.set8("fade_to_cutscene", 0x00);
    m.set8("game_state", 0x0B);
    m.clear_calls();
    m.log_bus({{0xFF40, 0xFF40}, {0xAB00, 0xACFF}});
    uint16_t counter_at = (uint16_t)(m.prog.symbol("frame_counter") - 0xFF80);
    uint16_t state_at = (uint16_t)(m.prog.symbol("game_state") - 0xFF80);
    uint8_t counter = m.t->hram[counter_at];
    std::vector<uint8_t> states;
    ASSERT_TRUE(m.run_until(
        [&](const OTContext* c) {
            if (c->hram[counter_at] != counter) {
                counter = c->hram[counter_at];
                states.push_back(c->hram[state_at]);
            }
            return states.size() == 4;
        },
        4000000));

    EXPECT_EQ(states, (std::vector<uint8_t>{0x02, 0x03, 0x04, 0x04}));
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_05d8"});
    for (int p = 0; p < 0x14; p++) EXPECT_EQ(m.peek((uint16_t)(0xA800 + p)), record[p]) << "header byte " << p;
    EXPECT_EQ(m.get8("restart_at_alt"), 0x00);
    expect_area(m, built_area(kLevels[3], 0x03));
    // The last write of the list comes before LCDC = 0xE3, and the LCD was off then.
    const std::vector<KitBusAccess>& log = m.bus_log();
    int last_list = -1, lcd_on = -1;
    uint8_t lcdc_before = 0xFF;
    for (int k = 0; k < (int)log.size(); k++) {
        if (!log[k].write) continue;
        if (log[k].address == 0xFF40) {
            if (log[k].value == 0xE3 && lcd_on < 0) lcd_on = k;
            if (lcd_on < 0) lcdc_before = log[k].value;
        } else if (lcd_on < 0) {
            last_list = k;
        }
    }
    ASSERT_GE(last_list, 0);
    ASSERT_GT(lcd_on, last_list);
    EXPECT_EQ(log[last_list].address, 0xAB06 + 5 * 6 + 1) << "the end mark is the last write";
    EXPECT_EQ(lcdc_before & 0x80, 0x00) << "the LCD is off while the list is built";
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

}  // namespace
