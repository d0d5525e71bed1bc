// The bonus screen's prize award, prize marker and tile highlight of bank 0x18, run in lockstep
// on a made-up sound table (18:4F6A), marker tables (18:4F5A-4F69) and tile images (19:4530,
// 19:4D50), on every form of the listings' open places.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<KitBusAccess>;

// Codes 5 and 0x0A ask for effect 0x14, the wave channel's; every other code for its tag.
const uint16_t kSoundTable = 0x4F6A;
uint8_t sound_of(int code) { return code == 0x05 || code == 0x0A ? 0x14 : rom_tag(0x18, (uint16_t)(kSoundTable + code)); }

const uint16_t kLitTile = 0x4530, kUnlitTile = 0x4D50;  // bank 0x19
const uint16_t kHighlightSlots[3] = {0x8D30, 0x8E70, 0x9550};

KitCart bonus_cart() {
    KitCart cart;
    Bytes sounds(12);
    for (int code = 0; code < 12; code++) sounds[code] = sound_of(code);
    cart.data.push_back({0x18, kSoundTable, sounds});
    cart.data.push_back(tagged_rom(0x18, 0x4F5A, 0x4F6A));  // the four marker tables
    cart.data.push_back(tagged_rom(0x19, kLitTile, kLitTile + 16));
    cart.data.push_back(tagged_rom(0x19, kUnlitTile, kUnlitTile + 16));
    return cart;
}

const int kForms = 4;  // the most forms of an open place (the sound table's address loads)

// The cartridge with the k-th form of every open place of the two listings (its last where it
// has fewer).
KitProgram& program(int form) {
    static std::map<int, KitProgram> programs;
    auto found = programs.find(form);
    if (found != programs.end()) return found->second;
    KitProgram& prog = programs[form];
    EXPECT_TRUE(prog.build(bonus_cart()));
    if (form) prog.hold_alternative(form, {"body_18_4dc7", "body_18_4eb5"});
    return prog;
}

// ---------------------------------------------------------------------------------------------
// The award

struct Award {
    uint8_t code;
    uint8_t power, lives, collect_low, collect_high;  // before
    // after; a row that gives no prize leaves the counters and saves nothing
    bool prize;
    uint8_t power_after, lives_after, collect_low_after, collect_high_after;
};

// Power 2, lives 0x45, collect_count 0x37 / 0x04 unless the row is about them.
const Award kAwards[] = {
    {0x00, 0x02, 0x45, 0x37, 0x04, false, 0, 0, 0, 0},
    {0x01, 0x02, 0x45, 0x37, 0x04, true, 0x01, 0x45, 0x37, 0x04},
    {0x02, 0x00, 0x45, 0x37, 0x04, true, 0x02, 0x45, 0x37, 0x04},
    {0x03, 0x02, 0x45, 0x37, 0x04, true, 0x03, 0x45, 0x37, 0x04},
    {0x04, 0x02, 0x97, 0x37, 0x04, true, 0x02, 0x98, 0x37, 0x04},
    {0x04, 0x02, 0x99, 0x37, 0x04, true, 0x02, 0x99, 0x37, 0x04},  // 0x00 with carry
    {0x05, 0x02, 0x98, 0x37, 0x04, true, 0x02, 0x99, 0x37, 0x04},  // 0x01 with carry
    {0x05, 0x02, 0x45, 0x37, 0x04, true, 0x02, 0x48, 0x37, 0x04},
    {0x06, 0x02, 0x05, 0x37, 0x04, true, 0x02, 0x10, 0x37, 0x04},
    {0x07, 0x02, 0x60, 0x37, 0x04, true, 0x02, 0x99, 0x37, 0x04},  // 0x10 with carry
    {0x07, 0x02, 0x45, 0x37, 0x04, true, 0x02, 0x95, 0x37, 0x04},
    {0x08, 0x02, 0x45, 0x37, 0x04, true, 0x02, 0x99, 0x37, 0x04},
    {0x09, 0x02, 0x45, 0x37, 0x08, true, 0x02, 0x45, 0x99, 0x09},  // 0x11: held at 999
    {0x09, 0x02, 0x45, 0x37, 0x06, true, 0x02, 0x45, 0x37, 0x09},
    {0x0A, 0x02, 0x45, 0x37, 0x04, true, 0x02, 0x45, 0x37, 0x09},
    {0x0A, 0x02, 0x45, 0x37, 0x05, true, 0x02, 0x45, 0x99, 0x09},  // 0x10: held at 999
    {0x0B, 0x02, 0x45, 0x37, 0x04, true, 0x02, 0x65, 0x37, 0x04},
    {0x0B, 0x02, 0x85, 0x37, 0x04, true, 0x02, 0x99, 0x37, 0x04},  // 0x05 with carry
    {0x0C, 0x02, 0x45, 0x37, 0x04, false, 0, 0, 0, 0},
    {0xFF, 0x02, 0x45, 0x37, 0x04, false, 0, 0, 0, 0},
};

void PrintTo(const Award& a, std::ostream* out) {
    *out << "code " << std::hex << +a.code << ", lives " << +a.lives << ", hundreds " << +a.collect_high;
}

const uint16_t kWatchedFrom = 0xA000, kWatchedTo = 0xA880;  // every game variable below the stack

void prepare_award(KitMachine& m, const Award& a) {
    m.after_start_up(0x0F);
    m.fill(kWatchedFrom, kWatchedTo - kWatchedFrom, 0x5A);
    m.set8("current_bank", 0x0F);  // as the kit's far call leaves it again
    for (int k = 0; k < 0x40; k++) m.set8("progress_block", (uint8_t)(0x81 + 3 * k), k);
    m.set8("save_slot_index", 1);
    m.set8("map_choice", a.code);
    m.set8("player_power", a.power);
    m.set8("lives", a.lives);
    m.set8("collect_count", a.collect_low);
    m.set8("collect_count", a.collect_high, 1);
    m.set8("cleared_count", 0x23);
    m.set8("defeated_count", 0x56);
    m.set8("map_power_before", 0xEE);
    m.set8("map_power_after", 0xDD);
    m.set8("sfx_request_pulse", 0x00);
    m.set8("sfx_request_wave", 0x00);
}

class BonusPrizeAward : public ::testing::TestWithParam<Award> {};

// Every byte of cartridge RAM below the stack is what the row says and nothing else: the power
// before and after, the counters, the one sound request, and slot 1's record (0x2937: the
// progress block, the counters, their 8-bit sum), on every form.
TEST_P(BonusPrizeAward, gives_the_prize_of_its_code_requests_its_sound_and_saves) {
    const Award& a = GetParam();
    for (int form = 0; form < kForms; form++) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        KitMachine m(program(form));
        prepare_award(m, a);
        Bytes expected = peek_bytes(m, kWatchedFrom, kWatchedTo - kWatchedFrom);
        auto at = [&](const char* name, int offset = 0) -> uint8_t& {
            return expected[m.prog.symbol(name) + offset - kWatchedFrom];
        };
        at("map_power_before") = a.power;
        at("map_power_after") = a.prize ? a.power_after : a.power;
        if (a.prize) {
            at("player_power") = a.power_after;
            at("lives") = a.lives_after;
            at("collect_count") = a.collect_low_after;
            at("collect_count", 1) = a.collect_high_after;
            uint8_t sound = sound_of(a.code);
            at(sound == 0x14 ? "sfx_request_wave" : "sfx_request_pulse") = sound;
            Bytes record;
            for (int k = 0; k < 0x40; k++) record.push_back((uint8_t)(0x81 + 3 * k));
            record.insert(record.end(), {a.collect_low_after, a.collect_high_after, 0x23, a.lives_after, 0x56});
            uint8_t sum = 0;
            for (uint8_t b : record) sum = (uint8_t)(sum + b);
            record.push_back(sum);
            for (size_t k = 0; k < record.size(); k++) expected[0xA050 + k - kWatchedFrom] = record[k];
        }
        ASSERT_TRUE(m.call("func_18_4dc7"));
        Bytes after = peek_bytes(m, kWatchedFrom, kWatchedTo - kWatchedFrom);
        for (size_t k = 0; k < after.size(); k++)
            EXPECT_EQ(after[k], expected[k]) << std::hex << "at 0x" << kWatchedFrom + k;
        EXPECT_EQ(m.bank(), 0x0F);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, BonusPrizeAward, ::testing::ValuesIn(kAwards));

// A hundreds byte past 9 (which only a save outside the award makes) is held at 999 after every
// prize, not only after the collectible ones.
TEST(BonusPrizeCap, any_prize_holds_a_hundreds_byte_past_9_at_999) {
    for (int form = 0; form < kForms; form++) {
        for (uint8_t code = 0x01; code <= 0x0B; code++) {
            SCOPED_TRACE(::testing::Message() << "form " << form + 1 << ", code " << +code);
            KitMachine m(program(form));
            prepare_award(m, Award{code, 0x01, 0x12, 0x34, 0x13, true, 0, 0, 0, 0});
            ASSERT_TRUE(m.call("func_18_4dc7"));
            EXPECT_EQ(m.get8("collect_count"), 0x99);
            EXPECT_EQ(m.get8("collect_count", 1), 0x09);
            EXPECT_EQ(m.peek(0xA050 + 0x40), 0x99) << "saved";
            EXPECT_EQ(m.peek(0xA050 + 0x41), 0x09) << "saved";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The marker

// Nodes 0x6E-0x70 have tables of their own, every other node the one at 18:4F66; the slot is
// bits 2-3 of map_marker_counter.
TEST(BonusMarker, takes_the_x_base_from_the_table_of_the_node_and_the_slot_of_the_counter) {
    const struct {
        uint8_t node;
        uint16_t table;
    } nodes[] = {{0x6E, 0x4F5A}, {0x6F, 0x4F5E}, {0x70, 0x4F62}, {0x71, 0x4F66}, {0x40, 0x4F66}};
    const struct {
        uint8_t counter;
        int slot;
    } counters[] = {{0x00, 0}, {0x07, 1}, {0x0C, 3}, {0x10, 0}, {0xFB, 2}};
    for (int form = 0; form < kForms; form++) {
        KitMachine m(program(form));
        for (const auto& n : nodes) {
            for (const auto& c : counters) {
                SCOPED_TRACE(::testing::Message() << std::hex << "form " << form + 1 << ", node " << +n.node
                                                  << ", counter " << +c.counter);
                m.after_start_up(0x0F);
                m.fill(0xA6B5, 0x30, 0xEE);
                m.set8("map_node", n.node);
                m.set8("map_marker_counter", c.counter);
                ASSERT_TRUE(m.call("func_18_4eb5"));
                EXPECT_EQ(m.peek(0xA6C4), rom_tag(0x18, (uint16_t)(n.table + c.slot)));
                Bytes records = peek_bytes(m, 0xA6B5, 0x30);
                records[0xA6C4 - 0xA6B5] = 0xEE;
                EXPECT_EQ(records, Bytes(0x30, 0xEE)) << "only record 5's x base changes";
                EXPECT_EQ(m.get8("map_marker_counter"), c.counter);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The highlight

Bytes tile(uint16_t source) {
    Bytes out;
    for (int k = 0; k < 16; k++) out.push_back(rom_tag(0x19, (uint16_t)(source + k)));
    return out;
}

// The three slots as they stand, read with the display off (the bus gives 0xFF for video
// memory in mode 3), then the display on again.
std::vector<Bytes> slots_now(KitMachine& m) {
    m.set8("LCDC", 0x00);
    std::vector<Bytes> out;
    for (uint16_t slot : kHighlightSlots) out.push_back(peek_bytes(m, slot, 16));
    m.set8("LCDC", 0x91);
    return out;
}

std::vector<Bytes> lit(int phase) {
    std::vector<Bytes> out;
    for (int s = 0; s < 3; s++) out.push_back(tile(s == phase ? kLitTile : kUnlitTile));
    return out;
}

void prepare_highlight(KitMachine& m, uint8_t choice, uint8_t frame_counter, uint8_t phase) {
    m.after_start_up(0x0F);
    m.set8("LCDC", 0x00);
    for (uint16_t slot : kHighlightSlots) m.fill(slot, 16, 0x00);
    m.set8("LCDC", 0x91);  // the display runs: the copy waits for modes 0 and 1
    m.set8("map_choice", choice);
    m.set8("map_frame_counter", frame_counter);
    m.set8("map_highlight_phase", phase);
}

// Without a prize, or on three frames of four, neither the phase nor a tile changes.
TEST(BonusHighlight, stands_still_without_a_prize_and_between_its_fourth_frames) {
    const struct {
        uint8_t choice, frame_counter;
    } rows[] = {{0x00, 0x00}, {0x00, 0x04}, {0x05, 0x01}, {0x05, 0x02}, {0x05, 0x03}, {0x0B, 0xFF}};
    for (int form = 0; form < kForms; form++) {
        KitMachine m(program(form));
        for (const auto& r : rows) {
            SCOPED_TRACE(::testing::Message() << std::hex << "form " << form + 1 << ", choice " << +r.choice
                                              << ", frame counter " << +r.frame_counter);
            prepare_highlight(m, r.choice, r.frame_counter, 0x01);
            m.clear_bus_log();
            m.log_bus({{0x8000, 0x9FFF}, {0x3000, 0x3FFF}});  // video memory, 0x3F0E's bank writes
            ASSERT_TRUE(m.call("func_18_4ee6"));
            EXPECT_EQ(m.get8("map_highlight_phase"), 0x01);
            for (const KitBusAccess& a : m.bus_log()) ADD_FAILURE() << "no access expected: " << a;
            m.log_bus({});
            EXPECT_EQ(slots_now(m), std::vector<Bytes>(3, Bytes(16, 0x00)));
        }
    }
}

// Each step lights the tile of the new phase (0x8D30, 0x8E70, 0x9550 for 0, 1, 2) and unlights
// the other two, in that order, with bank 0x19 mapped for each copy and bank 0x18 after it;
// every byte is written 28 cycles after a STAT read that found bit 1 clear.
TEST(BonusHighlight, lights_the_next_tile_with_each_byte_written_28_cycles_after_its_stat_read) {
    const struct {
        uint8_t before, after, frame_counter;
    } rows[] = {{0x00, 1, 0x00}, {0x01, 2, 0x04}, {0x02, 0, 0xFC}, {0xFF, 0, 0x08}, {0x05, 0, 0x10}};
    int waits = 0;  // reads that found bit 1 set
    for (int form = 0; form < kForms; form++) {
        KitMachine m(program(form));
        for (const auto& r : rows) {
            SCOPED_TRACE(::testing::Message() << std::hex << "form " << form + 1 << ", phase " << +r.before);
            prepare_highlight(m, 0x03, r.frame_counter, r.before);
            // STAT, video memory, current_bank and the bank register 0x3000 that 0x3F0E writes
            // (the kit's far call writes current_bank and 0x2100 around the call).
            m.clear_bus_log();
            m.log_bus({{0xFF41, 0xFF41}, {0x8000, 0x9FFF}, {0xA24E, 0xA24E}, {0x3000, 0x3FFF}});
            ASSERT_TRUE(m.call("func_18_4ee6"));
            m.log_bus({});
            EXPECT_EQ(m.get8("map_highlight_phase"), r.after);
            EXPECT_EQ(slots_now(m), lit(r.after));

            // The log: per copy, the bank 0x19 selected (current_bank first), 16 bytes each after
            // its STAT read, then bank 0x18 again; reads that find bit 1 set only repeat the read.
            const Log& log = m.bus_log();
            std::vector<std::string> banks;
            std::vector<uint16_t> written;
            uint8_t mapped = 0x18;  // by the kit's far call
            for (size_t k = 0; k < log.size(); k++) {
                const KitBusAccess& a = log[k];
                if (a.address == 0xA24E || (a.address >= 0x3000 && a.address < 0x4000)) {
                    ASSERT_TRUE(a.write) << a;
                    char one[16];
                    std::snprintf(one, sizeof one, "%s=%02X", a.address == 0xA24E ? "current" : "reg", a.value);
                    banks.push_back(one);
                    if (a.address != 0xA24E) mapped = a.value;
                    continue;
                }
                if (a.address == 0xFF41) {
                    EXPECT_FALSE(a.write) << a;
                    if (a.value & 0x02) {
                        waits++;
                        ASSERT_LT(k + 1, log.size());
                        EXPECT_EQ(log[k + 1].address, 0xFF41) << "after " << a << ": " << log[k + 1];
                    }
                    continue;
                }
                EXPECT_TRUE(a.write) << a;
                EXPECT_EQ(mapped, 0x19) << a;
                ASSERT_GT(k, 0u);
                const KitBusAccess& read = log[k - 1];
                EXPECT_EQ(read.address, 0xFF41) << a;
                EXPECT_EQ(read.value & 0x02, 0) << read;
                EXPECT_EQ(a.cycle - read.cycle, 28u) << read << " then " << a;
                written.push_back(a.address);
            }
            std::vector<uint16_t> order;
            for (uint16_t slot : kHighlightSlots)
                for (int k = 0; k < 16; k++) order.push_back((uint16_t)(slot + k));
            EXPECT_EQ(written, order);
            std::vector<std::string> three_copies = {"current=18"};
            for (int c = 0; c < 3; c++)
                three_copies.insert(three_copies.end(), {"current=19", "reg=19", "current=18", "reg=18"});
            three_copies.push_back("current=0F");
            EXPECT_EQ(banks, three_copies);
            EXPECT_EQ(m.get8("current_bank"), 0x0F) << "the caller's bank again";
        }
    }
    EXPECT_GT(waits, 0) << "the display kept the copy waiting at times";
}

// Four steps from phase 2 go round 0, 1, 2, 0, each lighting its own tile.
TEST(BonusHighlight, goes_round_the_three_tiles) {
    KitMachine m(program(0));
    prepare_highlight(m, 0x01, 0x00, 0x02);
    for (int p : {0, 1, 2, 0}) {
        ASSERT_TRUE(m.call("func_18_4ee6"));
        EXPECT_EQ(m.get8("map_highlight_phase"), p);
        EXPECT_EQ(slots_now(m), lit(p));
    }
}

}  // namespace
