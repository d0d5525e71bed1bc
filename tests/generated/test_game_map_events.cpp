// The world map's node events (bank 0x0F): the fake Start of nodes 0x15 and 0x0D, the dispatch by
// node to the area entries and the paid sequences, and the two kinds of routine it enters: the
// area entries (their writes, fade-out, music stop, area set-up and walk-in, in their order) and
// the paid sequences (the price, the refusal back at the rest, the sequence screen's build). The
// services they call are logged stand-ins; a run notes what each found at its entry, between the
// watched writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/dispatch/dispatch.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/sprite_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;
using Events = std::vector<std::string>;

constexpr uint8_t kA = 0x01, kB = 0x02, kStart = 0x08, kRight = 0x10, kDown = 0x80;

std::string hex2(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

std::string hex4(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%04X", v);
    return s;
}

// The routines the dispatch enters, and the area exits that take every other case.
const char* const kEventRoutines[] = {
    "func_0f_50d7", "func_0f_51e0", "func_0f_533a", "func_0f_5477", "func_0f_55d0", "func_0f_55ec", "func_0f_56c3",
    "func_0f_5760", "func_0f_5848", "func_0f_73b9", "func_0f_73f0", "func_0f_7427", "func_0f_745e", "func_0f_466c",
};

// ---------------------------------------------------------------------------------------------
// Node events and dispatch: every routine entered stands in as a logged return.

// Form k: the cartridge holds alternative k of every open place of the node events (the last
// where a place has fewer), so the tests that take several show that each runs alike.
KitProgram& dispatch_program(int form = 0) {
    static std::map<int, KitProgram> progs;
    if (!progs.count(form)) {
        WorldMapCart c;
        for (const char* r : kEventRoutines) {
            c.code[r] = "ret";  // laid over the listings
            c.replace.push_back(r);
        }
        EXPECT_TRUE(progs[form].build(world_map_cart(c)));
        if (form) progs[form].hold_alternative(form, {"body_0f_45da"});
    }
    return progs.at(form);
}

// The routine of each dispatch node (0x11 only from the overview).
const std::map<uint8_t, const char*> kDispatchNodes = {
    {0x02, "func_0f_50d7"}, {0x19, "func_0f_50d7"}, {0x09, "func_0f_51e0"}, {0x1C, "func_0f_51e0"},
    {0x06, "func_0f_533a"}, {0x1B, "func_0f_533a"}, {0x12, "func_0f_5477"}, {0x0D, "func_0f_55ec"},
    {0x67, "func_0f_55d0"}, {0x0B, "func_0f_5760"}, {0x1D, "func_0f_5760"}, {0x15, "func_0f_5848"},
    {0x6E, "func_0f_745e"}, {0x6F, "func_0f_7427"}, {0x70, "func_0f_73f0"}, {0x71, "func_0f_73b9"},
    {0x11, "func_0f_56c3"},
};

// What the node events should enter for a standing figure on `node` in `submode` with `pressed`
// new and the fixed path's counter at `sweep`.
std::string expected_routine(uint8_t node, uint8_t submode, uint8_t pressed, uint8_t sweep) {
    if (node == 0x15 || node == 0x0D) pressed = kStart;
    bool dispatch = (node == 0x0D && sweep != 0) || ((pressed & 0x09) && (submode == 0 || submode == 8));
    auto n = kDispatchNodes.find(node);
    if (!dispatch || n == kDispatchNodes.end() || (node == 0x11 && submode != 0)) return "func_0f_466c";
    return n->second;
}

// Every node 0x00-0x7A in the overview, an area screen, area screen 8 and a paid sequence's
// sub-mode, with nothing, A, Start, or B and Right pressed.
TEST(MapNodeEvents, each_node_enters_its_routine_only_with_a_or_start_in_sub_modes_0_and_8) {
    KitProgram& prog = dispatch_program();
    KitMachine m(prog);
    for (uint8_t submode : {0x00, 0x03, 0x08, 0x09}) {
        for (uint8_t pressed : {(uint8_t)0x00, kA, kStart, (uint8_t)(kB | kRight)}) {
            for (int node = 0; node <= 0x7A; node++) {
                SCOPED_TRACE("node " + hex2(node) + ", sub-mode " + hex2(submode) + ", pressed " + hex2(pressed));
                WorldMapScene s;
                s.node = (uint8_t)node, s.submode = submode, s.pad_pressed = pressed;
                prepare_world_map(m, s);
                m.clear_calls();
                ASSERT_TRUE(m.call("func_0f_45da"));
                EXPECT_EQ(m.calls(), (Calls{expected_routine((uint8_t)node, submode, pressed, 0)}));
                uint8_t fake = (node == 0x15 || node == 0x0D) ? kStart : pressed;
                EXPECT_EQ(m.get8("pad_pressed"), fake);
                EXPECT_EQ(m.get8("map_node"), node);
            }
        }
    }
}

// The other forms of the node events' open places (the zero tests, node 0x11's tail) dispatch
// alike.
TEST(MapNodeEvents, every_form_of_the_open_places_dispatches_alike) {
    for (int form = 1; form <= 3; form++) {
        KitMachine m(dispatch_program(form));
        for (uint8_t node : {0x03, 0x0D, 0x11, 0x15, 0x71}) {
            for (uint8_t submode : {0x00, 0x03, 0x08}) {
                for (uint8_t sweep : {0x00, 0x01}) {
                    SCOPED_TRACE("form " + std::to_string(form) + ", node " + hex2(node) + ", sub-mode " +
                                 hex2(submode) + ", counter " + hex2(sweep));
                    WorldMapScene s;
                    s.node = node, s.submode = submode, s.pad_pressed = kA;
                    prepare_world_map(m, s);
                    m.set8("map_sweep_counter", sweep);
                    m.clear_calls();
                    ASSERT_TRUE(m.call("func_0f_45da"));
                    EXPECT_EQ(m.calls(), (Calls{expected_routine(node, submode, kA, sweep)}));
                }
            }
        }
    }
}

// Node 0x0D with the fixed path's counter running dispatches in any sub-mode; node 0x15 does not.
TEST(MapNodeEvents, node_0x0d_with_the_counter_running_dispatches_in_every_sub_mode) {
    KitProgram& prog = dispatch_program();
    KitMachine m(prog);
    for (uint8_t node : {0x0D, 0x15}) {
        for (uint8_t sweep : {0x00, 0x01, 0x80}) {
            for (int submode = 0; submode <= 0x0E; submode++) {
                SCOPED_TRACE("node " + hex2(node) + ", counter " + hex2(sweep) + ", sub-mode " + hex2(submode));
                WorldMapScene s;
                s.node = node, s.submode = (uint8_t)submode, s.pad_pressed = kDown;
                prepare_world_map(m, s);
                m.set8("map_sweep_counter", sweep);
                m.clear_calls();
                ASSERT_TRUE(m.call("func_0f_45da"));
                EXPECT_EQ(m.calls(), (Calls{expected_routine(node, (uint8_t)submode, kDown, sweep)}));
                EXPECT_EQ(m.get8("pad_pressed"), kStart);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Runs with notes: the watched writes in order, and between them each watched service's entry
// with what it found.

struct Watched {
    uint16_t bank;  // 0 for the home bank
    uint16_t address;
    std::string name;
    const char* registers = "";  // which to note: a (A), b (BC), d (DE), h (HL)
};

const std::map<uint16_t, std::string> kWatchedBytes = {
    {0xA840, "map_node"},         {0xA842, "figure_x"},       {0xA843, "figure_y"},
    {0xA844, "map_player_state"}, {0xA224, "player_hurt_state"}, {0xA468, "music_request"},
    {0xA690, "map_input_lock"},   {0xA27E, "palette_bg"},     {0xA6C4, "record_5_x"},
    {0xA68B, "map_submode"},      {0xFF40, "LCDC"},
};

std::vector<Watched> watched_services() {
    std::vector<Watched> w = {
        {0x0F, 0x69FB, "fade_out"},       {0x04, 0x4030, "sound"},          {0x0F, 0x63BA, "walk_in", "a"},
        {0x0F, 0x738F, "price", "h"},     {0x0F, 0x7307, "base_set_up"},    {0x00, 0x2BFE, "copy", "abdh"},
        {0x0F, 0x62A2, "records", "d"},   {0x0F, 0x735A, "figure"},         {0x0F, 0x7495, "music"},
        {0x00, 0x2937, "save"},          {0x0F, 0x47D9, "rest"},           {0x0F, 0x4901, "draw"},
    };
    for (const auto& s : std::vector<std::pair<uint16_t, const char*>>{{0x50FF, "set_up_2"},
                                                                        {0x5208, "set_up_1"},
                                                                        {0x5371, "set_up_3"},
                                                                        {0x549F, "set_up_4"},
                                                                        {0x561F, "set_up_5"},
                                                                        {0x579A, "set_up_6"},
                                                                        {0x56EB, "set_up_7"},
                                                                        {0x5880, "set_up_8"}})
        w.push_back({0x0F, s.first, s.second});
    return w;
}

// Calls `entry` of the mapped bank 0x0F from the work-RAM trampoline (call; ld b,b).
::testing::AssertionResult run_noted(KitMachine& m, uint16_t entry, Events* out) {
    std::vector<Watched> services = watched_services();
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    for (const auto& b : kWatchedBytes) ranges.push_back({b.first, b.first});
    m.log_bus(ranges);
    m.clear_bus_log();
    uint16_t at = m.trampoline;
    m.poke(at, {0xCD, (uint8_t)entry, (uint8_t)(entry >> 8), 0x40});
    m.each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    m.clear_calls();
    std::vector<std::pair<size_t, std::string>> entered;
    uint16_t stop = (uint16_t)(at + 4), last_pc = at;
    ::testing::AssertionResult ran = m.run_until([&](const OTContext* c) {
        if (c->pc != last_pc) {
            for (const Watched& w : services) {
                if (c->pc != w.address || (w.address >= 0x4000 && m.bank() != w.bank)) continue;
                std::string note = w.name;
                for (const char* r = w.registers; *r; r++) {
                    if (*r == 'a') note += " a=" + hex2(c->a);
                    if (*r == 'b') note += " bc=" + hex4(c->b << 8 | c->c);
                    if (*r == 'd') note += " de=" + hex4(c->d << 8 | c->e);
                    if (*r == 'h') note += " hl=" + hex4(c->h << 8 | c->l);
                }
                entered.push_back({m.bus_log().size(), note});
            }
        }
        last_pc = c->pc;
        return c->stopped && c->pc == stop;
    }, 400000);
    const std::vector<KitBusAccess>& log = m.bus_log();
    size_t e = 0;
    for (size_t k = 0; k <= log.size(); k++) {
        for (; e < entered.size() && entered[e].first == k; e++) out->push_back(entered[e].second);
        if (k < log.size() && log[k].write) out->push_back(kWatchedBytes.at(log[k].address) + "=" + hex2(log[k].value));
    }
    m.log_bus({});
    return ran;
}

// The cart of the entries and sequences: every service a logged return; the price check keeps
// its contract (a BCD compare of collect_count with HL; short: pulse effect 0x13 and A = 1;
// otherwise the count reduced, the save written and A = 0).
constexpr const char* kPriceCheck =
    "ld a,(collect_count)\n"
    "sub l\n"
    "daa\n"
    "ld c,a\n"
    "ld a,(collect_count+1)\n"
    "sbc a,h\n"
    "daa\n"
    "jr c,.short\n"
    "ld (collect_count+1),a\n"
    "ld a,c\n"
    "ld (collect_count),a\n"
    "call func_2937\n"
    "xor a\n"
    "ret\n"
    ".short:\n"
    "ld a,0x13\n"
    "ld (sfx_request_pulse),a\n"
    "ld a,0x01\n"
    "ret";

// Form k: the cartridge holds alternative k of every open place of the paid sequences (the copy's
// load orders), of the node events and of the area entries (area 6's flag test, the stores by A or
// through HL).
KitProgram& entry_program(int form = 0) {
    static std::map<int, KitProgram> progs;
    if (!progs.count(form)) {
        KitProgram& prog = progs[form];
        WorldMapCart c;
        c.code["func_0f_738f"] = kPriceCheck;
        c.code["func_2bfe"] = "ret";
        c.code["func_2937"] = "ret";
        c.replace = {"func_0f_69fb", "func_0f_63ba", "func_0f_7307", "func_0f_62a2", "func_0f_735a",
                     "func_0f_7495", "func_0f_4901"};
        for (const char* setup : {"func_0f_50ff", "func_0f_5208", "func_0f_5371", "func_0f_549f",
                                  "func_0f_561f", "func_0f_579a", "func_0f_56eb", "func_0f_5880"})
            c.replace.push_back(setup);
        EXPECT_TRUE(prog.build(world_map_cart(c)));
        if (form)
            prog.hold_alternative(form, {"body_0f_45da", "body_0f_73b9", "body_0f_5760", "body_0f_50d7", "body_0f_51e0",
                                         "body_0f_533a", "body_0f_5477", "body_0f_55d0", "body_0f_56c3"});
    }
    return progs.at(form);
}

// ---------------------------------------------------------------------------------------------
// Area entries.

struct EntryRow {
    uint8_t node;
    bool stop_first;  // the music stops before the fade-out
    uint8_t x, y, to;
    int player_state;  // -1: not written; 0x100: the low nibble kept, first of all
    const char* set_up;
    uint8_t walk;
};

const EntryRow kEntryRows[] = {
    {0x02, false, 0x30, 0x9E, 0x23, -1, "set_up_2", 0x04},    {0x19, false, 0x30, 0x9E, 0x23, -1, "set_up_2", 0x04},
    {0x09, true, 0x53, 0x89, 0x28, -1, "set_up_1", 0x04},     {0x1C, true, 0x53, 0x89, 0x28, -1, "set_up_1", 0x04},
    {0x06, false, 0xE2, 0x76, 0x32, 0x21, "set_up_3", 0x01},  {0x1B, false, 0xE2, 0x76, 0x32, 0x21, "set_up_3", 0x01},
    {0x12, false, 0x10, 0x64, 0x3C, -1, "set_up_4", 0x01},    {0x0D, false, 0x4B, 0xF2, 0x46, 0x100, "set_up_5", 0x08},
    {0x67, false, 0x92, 0xEA, 0x4B, 0x100, "set_up_5", 0x08}, {0x11, true, 0x81, 0x89, 0x5A, -1, "set_up_7", 0x02},
    {0x0B, false, 0x0C, 0x70, 0x50, -1, "set_up_6", 0x01},    {0x1D, false, 0x0C, 0x70, 0x50, -1, "set_up_6", 0x01},
};

constexpr uint8_t kStateBefore = 0x37;  // map_player_state before an entry

Events expected_entry(const EntryRow& r, uint8_t record_5_x) {
    Events e;
    if (r.player_state == 0x100) e.push_back("map_player_state=" + hex2(kStateBefore & 0x0F));
    e.push_back("figure_x=" + hex2(r.x));
    e.push_back("figure_y=" + hex2(r.y));
    if (r.player_state >= 0 && r.player_state < 0x100) e.push_back("map_player_state=" + hex2(r.player_state));
    e.push_back("map_node=" + hex2(r.to));
    e.push_back("player_hurt_state=0xFF");
    Events stop = {"music_request=0xFF", "sound"};
    if (r.stop_first) e.insert(e.end(), stop.begin(), stop.end());
    e.push_back("fade_out");
    if (!r.stop_first) e.insert(e.end(), stop.begin(), stop.end());
    e.push_back(r.set_up);
    if (r.to == 0x50) e.push_back("record_5_x=" + hex2(record_5_x));
    if (r.to == 0x32) e.push_back("map_input_lock=0xFF");
    e.push_back("walk_in a=" + hex2(r.walk));
    if (r.to == 0x32) e.push_back("map_input_lock=0x00");
    return e;
}

// Each entry from the overview through the node events, A pressed: its writes, the fade-out and
// the music stop in the row's order, the area's set-up and the walk-in with its direction in A.
TEST(MapAreaEntries, each_entry_writes_fades_stops_sets_up_and_walks_in_in_its_order) {
    for (int form = 0; form < 4; form++) {  // each form of area 6's flag test and of the stores
        KitMachine m(entry_program(form));
        for (const EntryRow& r : kEntryRows) {
            for (uint8_t flag : {0x80, 0x7F}) {
                if (flag == 0x7F && r.to != 0x50) continue;
                SCOPED_TRACE("form " + std::to_string(form) + ", node " + hex2(r.node) + ", node flag 0x1A " +
                             hex2(flag));
                WorldMapScene s;
                s.node = r.node, s.pad_pressed = kA;
                prepare_world_map(m, s);
                m.set8("map_player_state", kStateBefore);
                m.set8("node_flags", flag, 0x1A);
                Events seen;
                ASSERT_TRUE(run_noted(m, 0x45DA, &seen));
                EXPECT_EQ(seen, expected_entry(r, flag == 0x80 ? 0x50 : 0x38));
                EXPECT_EQ(m.get8("player_hurt_state"), 0xFF);
                EXPECT_EQ(m.get8("map_node"), r.to);
            }
        }
    }
}

// Node 0x15, on the overview by its own Start: the set-up runs while the node is still 0x15 and
// the figure's writes, the hurt state and the cleared palette follow it.
TEST(MapAreaEntries, node_0x15_sets_area_8_up_before_its_writes) {
    KitProgram& prog = entry_program();
    KitMachine m(prog);
    WorldMapScene s;
    s.node = 0x15;
    prepare_world_map(m, s);
    m.set8("map_player_state", 0xA6);
    m.set8("palette_bg", 0xE4);
    Events seen;
    ASSERT_TRUE(run_noted(m, 0x45DA, &seen));
    EXPECT_EQ(seen, (Events{"music_request=0xFF", "sound", "fade_out", "set_up_8", "map_player_state=0x06",
                            "figure_x=0xD4", "figure_y=0x83", "map_node=0x72", "player_hurt_state=0xFF",
                            "palette_bg=0x00", "walk_in a=0x01"}));
}

// ---------------------------------------------------------------------------------------------
// Paid sequences on area screen 8.

struct PaidRow {
    uint8_t node;
    uint16_t price;  // BCD, hundreds in the high byte
    uint16_t map;    // 10:map
    uint8_t submode;
    uint16_t records;
    uint16_t less;  // the price less one, BCD
};

const PaidRow kPaidRows[] = {
    {0x6E, 0x0030, 0x7900, 0x0C, 0x66EC, 0x0029},
    {0x6F, 0x0050, 0x76C0, 0x0B, 0x6704, 0x0049},
    {0x70, 0x0200, 0x7480, 0x0A, 0x671C, 0x0199},
    {0x71, 0x0999, 0x7240, 0x09, 0x66D4, 0x0998},
};

void prepare_paid(KitMachine& m, const PaidRow& r, uint16_t count) {
    WorldMapScene s;
    s.node = r.node, s.submode = 0x08, s.pad_pressed = kA;
    prepare_world_map(m, s);
    m.set8("collect_count", (uint8_t)count);
    m.set8("collect_count", (uint8_t)(count >> 8), 1);
    m.set8("sfx_request_pulse", 0x00);
    m.set8("palette_bg", 0x1B);
    m.set8("map_step_timer", 0x03);
}

// A count equal to the price pays it (000 left): the base set-up, the map copy of bank 0x10 to
// 0x9800, the sub-mode, the records, the figure, the palette, the LCD on and the music in order.
TEST(MapPaidSequences, a_count_equal_to_the_price_pays_and_builds_the_sequence_screen) {
    for (int form = 0; form < 24; form++) {  // each order of the copy's loads
        KitMachine m(entry_program(form));
        for (const PaidRow& r : kPaidRows) {
            SCOPED_TRACE("form " + std::to_string(form) + ", node " + hex2(r.node));
            prepare_paid(m, r, r.price);
            Events seen;
            ASSERT_TRUE(run_noted(m, 0x45DA, &seen));
            EXPECT_EQ(seen, (Events{"price hl=" + hex4(r.price), "save", "base_set_up",
                                    "copy a=0x10 bc=0x0400 de=0x9800 hl=" + hex4(r.map),
                                    "map_submode=" + hex2(r.submode), "records de=" + hex4(r.records), "figure",
                                    "palette_bg=0xE1", "LCDC=0xC3", "music"}));
            EXPECT_EQ(m.get16("collect_count"), 0x0000);
            EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00);
        }
    }
}

// One less is refused: pulse effect 0x13, and the node event check goes on at its rest (the
// standing frame drawn); nothing else changes.
TEST(MapPaidSequences, one_less_is_refused_with_pulse_0x13_back_at_the_rest) {
    KitProgram& prog = entry_program();
    KitMachine m(prog);
    for (const PaidRow& r : kPaidRows) {
        SCOPED_TRACE("node " + hex2(r.node));
        prepare_paid(m, r, r.less);
        uint8_t lcdc = m.get8("LCDC");
        Events seen;
        ASSERT_TRUE(run_noted(m, 0x45DA, &seen));
        EXPECT_EQ(seen, (Events{"price hl=" + hex4(r.price), "rest", "map_input_lock=0x00", "draw"}));
        EXPECT_EQ(m.get16("collect_count"), r.less);
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x13);
        EXPECT_EQ(m.get8("map_submode"), 0x08);
        EXPECT_EQ(m.get8("palette_bg"), 0x1B);
        EXPECT_EQ(m.get8("LCDC"), lcdc);
        EXPECT_EQ(m.get8("map_step_timer"), 0x08);  // the rest's
    }
}

// ---------------------------------------------------------------------------------------------
// The map control's share of bank 0x0F: code stretches, the stretches of the other share it
// reaches into, and the tables between them.

struct Stretch {
    uint16_t first, last;
};

const Stretch kCodeStretches[] = {
    {0x4000, 0x413D}, {0x413E, 0x4168}, {0x4169, 0x4217}, {0x429A, 0x4315}, {0x4316, 0x432C},
    {0x432D, 0x4363}, {0x438C, 0x47C9}, {0x47CA, 0x47D8}, {0x47D9, 0x4900}, {0x4901, 0x498B},
    {0x4990, 0x4A10}, {0x4A31, 0x4AD6}, {0x4BE7, 0x4BFC}, {0x4E43, 0x4E6A}, {0x5044, 0x50D6},
    {0x50D7, 0x50FE}, {0x51E0, 0x5207}, {0x533A, 0x5370}, {0x5477, 0x549E}, {0x55D0, 0x561E},
    {0x56C3, 0x56EA}, {0x5760, 0x5799}, {0x5848, 0x587F}, {0x6F2B, 0x7155}, {0x73B9, 0x7494},
};

const KitAddressRanges kDataStretches = {
    {0x4218, 0x4299}, {0x4364, 0x438B}, {0x498C, 0x498F}, {0x4A11, 0x4A30},
    {0x4AD7, 0x4BE6}, {0x4BFD, 0x4E36}, {0x4E37, 0x4E42},
};

// Every listed instruction of a code stretch leads, through the page lookup of bank 0x0F, to the
// translated routine that holds it, whole (the synthetic cartridge holds the listed bytes): the
// entries 0F:4000 and 0F:6F2B with them. No listed line starts in a table.
TEST(MapBankLayout, each_listed_code_address_leads_to_its_routine_and_no_table_is_listed) {
    KitProgram& prog = entry_program();
    KitMachine m(prog);
    std::map<uint16_t, std::set<OTRoutine>> holders;
    size_t count = 0;
    const OTRoutineInfo* routines = otrt_dispatch_registered(&count);
    for (size_t k = 0; k < count; k++)
        if (routines[k].bank == 0x0F)
            for (uint32_t n = 0; n < routines[k].address_count; n++)
                holders[routines[k].addresses[n]].insert(routines[k].routine);
    // The cart's stand-ins lie over some listed routines: those routines match only in part, so
    // their addresses are stepped one instruction at a time.
    std::set<uint16_t> stood_in;
    std::set<OTRoutine> overlaid;
    for (const KitPlacedStandIn& s : prog.stand_ins)
        if (s.bank == 0x0F)
            for (uint16_t a = s.address; a < s.address + 4; a++) {
                stood_in.insert(a);
                overlaid.insert(holders[a].begin(), holders[a].end());
            }
    int checked = 0;
    for (const Stretch& st : kCodeStretches) {
        for (uint32_t a = st.first; a <= st.last; a++) {
            if (!prog.listed.count({0x0F, (uint16_t)a}) || stood_in.count((uint16_t)a)) continue;
            SCOPED_TRACE("0F:" + hex4(a));
            OTLookup found = ot_dispatch_lookup((uint16_t)a, 0x0F);
            ASSERT_NE(found.routine, nullptr);
            if (!overlaid.count(found.routine)) { EXPECT_EQ(found.stepped, 0); }
            EXPECT_EQ(holders[(uint16_t)a].count(found.routine), 1u);
            checked++;
        }
    }
    EXPECT_GT(checked, 600);
    EXPECT_NE(ot_dispatch_lookup(0x4000, 0x0F).routine, nullptr);
    EXPECT_NE(ot_dispatch_lookup(0x6F2B, 0x0F).routine, nullptr);
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x0F, kDataStretches));
}

// The area entries and the paid sequences fill their stretches: from the first byte each listed
// instruction follows the one before, up to the last; only the two bytes after 0F:55D0's jump to
// the shared tail (0F:55EA-55EB) are left unlisted.
TEST(MapBankLayout, the_area_entries_and_paid_sequences_fill_their_stretches) {
    KitProgram& prog = entry_program();
    const Stretch own[] = {{0x50D7, 0x50FE}, {0x51E0, 0x5207}, {0x533A, 0x5370}, {0x5477, 0x549E},
                           {0x55D0, 0x55E9}, {0x55EC, 0x561E}, {0x56C3, 0x56EA}, {0x5760, 0x5799},
                           {0x5848, 0x587F}, {0x73B9, 0x7494}};
    for (const Stretch& st : own) {
        SCOPED_TRACE("0F:" + hex4(st.first) + "-" + hex4(st.last));
        uint32_t a = st.first;
        while (a <= st.last) {
            const AsmItem* item = prog.item_at(0x0F, (uint16_t)a);
            ASSERT_NE(item, nullptr) << "nothing starts at 0F:" << hex4(a);
            ASSERT_GT(item->bytes.size(), 0u);
            a += (uint32_t)item->bytes.size();
        }
        EXPECT_EQ(a, st.last + 1u);
    }
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x0F, {{0x55EA, 0x55EB}}));
}

// ---------------------------------------------------------------------------------------------
// The map control's share in one run, from the world map's start (game state 0x14, its handler
// 0x2C26) on node 0x01 of the overview, then frame by frame through the handler of game state
// 0x0C (0x2C31, the per-frame entry 0F:4000): a walk to node 0x02, whose Start enters area
// screen 2 at node 0x23; Down alone there is the exit to node 0x19 of the overview; a walk to
// node 0x1A, whose A enters its level (game state 0x16). Every service of the other share is a
// logged stand-in (area 2's set-up sets its sub-mode, the overview set-up clears the pacing, as
// theirs do); the whole run is in lockstep and no listed address of the share falls back to the
// interpreter.

KitCart share_run_cart() {
    WorldMapCart c;
    c.node_levels = map_node_table(0xFE);
    c.node_flag_indexes = map_node_table(0xFE);
    c.node_levels[0x1A] = 0x05;
    c.code["func_0f_50ff"] = "ld a,0x02\nld (map_submode),a\nret";
    c.code["func_0f_7156"] = "xor a\nld (palette_bg),a\nld (map_step_pacing),a\nret";
    c.code["func_2bfe"] = "ret";
    c.code["func_2937"] = "ret";
    c.replace = {"func_0f_69fb", "func_0f_63ba", "func_0f_50ff", "func_0f_62f7", "func_0f_7156",
                 "func_0f_6a9a", "func_0f_6ea4", "func_0f_6d4c", "func_0f_4901", "func_0f_6ef0",
                 "func_0f_74b1", "func_0f_75a4"};
    KitCart cart = world_map_cart(c);
    MapPaths p;
    p.add(0x01, kMapRight, {0x01, 0x01}, 0x02);
    p.add(0x19, kMapRight, {0x01}, 0x1A);
    p.add_to(cart);
    return cart;
}

// Runs frames of game state 0x0C with `pressed` new on the first, until `done` holds (at most
// `limit`).
::testing::AssertionResult map_frames(KitMachine& m, uint8_t pressed, int limit, int* frames,
                                      const std::function<bool()>& done) {
    for (int k = 0; k < limit; k++) {
        m.set8("pad_pressed", k == 0 ? pressed : 0x00);
        ::testing::AssertionResult ran = m.call("func_2c31");
        if (!ran) return ran << " (frame " << *frames << ")";
        ++*frames;
        if (done()) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "not done after " << limit << " frames";
}

TEST(MapShareRun, the_start_a_walk_an_area_entry_an_exit_a_walk_and_a_level_entry_run_translated) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(share_run_cart()));
    KitMachine m(prog);
    WorldMapScene s;
    s.node = 0x01;
    s.game_state = 0x14;
    prepare_world_map(m, s);
    set_map_gate(m, 0xFF);
    m.set8("player_hurt_state", 0x00);
    m.set8("map_submode", 0x09);
    m.set8("map_figure_pos", 0x40);
    m.set8("map_figure_pos", 0x40, 1);
    // The start: the overview around node 0x01, game state 0x0C.
    ASSERT_TRUE(m.call("func_2c26"));
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_node"), 0x01);
    EXPECT_EQ(m.get8("map_submode"), 0x00);
    EXPECT_EQ(m.call_count("func_0f_7156"), 1);
    int frames = 0;
    // The walk to node 0x02: two steps of eight movement frames, the end frame.
    ASSERT_TRUE(map_frames(m, kRight, 40, &frames, [&] { return m.get8("map_input_lock") == 0; }));
    EXPECT_EQ(m.get8("map_node"), 0x02);
    EXPECT_EQ(m.get8("map_figure_pos"), 0x40 + 16);
    // Node 0x02 presses Start for the player: area screen 2 at node 0x23.
    m.clear_calls();
    ASSERT_TRUE(map_frames(m, 0x00, 1, &frames, [] { return true; }));
    EXPECT_EQ(m.get8("map_node"), 0x23);
    EXPECT_EQ(m.get8("map_submode"), 0x02);
    EXPECT_EQ(m.get8("player_hurt_state"), 0xFF);
    Calls calls = m.calls();
    for (const char* service : {"func_0f_69fb", "func_0f_50ff", "func_0f_63ba"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), service), 1) << service;
    // Down alone on node 0x23: the exit walks off downwards to node 0x19 of the overview.
    m.clear_calls();
    ASSERT_TRUE(map_frames(m, kDown, 1, &frames, [] { return true; }));
    EXPECT_EQ(m.get8("map_node"), 0x19);
    EXPECT_EQ(m.get8("map_submode"), 0x00);
    EXPECT_EQ(m.get8("map_player_state"), 0x08);
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    calls = m.calls();  // after the area's frame handler and the movement gate
    calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "func_0f_62f7"));
    EXPECT_EQ(calls, (Calls{"func_0f_62f7", "func_0f_6ea4", "func_0f_6d4c", "func_0f_7156", "func_0f_6a9a"}));
    // The walk to node 0x1A, and A there enters its level.
    ASSERT_TRUE(map_frames(m, kRight, 20, &frames, [&] { return m.get8("map_input_lock") == 0; }));
    EXPECT_EQ(m.get8("map_node"), 0x1A);
    m.clear_calls();
    ASSERT_TRUE(map_frames(m, kA, 1, &frames, [] { return true; }));
    EXPECT_EQ(m.get8("game_state"), 0x16);
    EXPECT_EQ(m.call_count("func_0f_69fb"), 1);
    EXPECT_LE(frames, 500);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

}  // namespace
