// The world map's figure sprites and view (bank 0x0F): the drawing of the figure's picture by its
// mode and frame, the places of its four sprites, the roaming marker, the one-pixel scrolls of
// the view and the edge scrolls that keep a walking figure near the middle of the screen, and the
// overview's sprite records (the set-up from the template and the progress-flag records).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

std::string hex2(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// The figure's frame records: every byte of 0F:4AF7-4BE6 tells its own address (its offset from
// 0F:4AF7), so the eight bytes copied name the record they came from. The frame table's words
// name the sixteen records of 0F:4AF7-4B76 out of order.
constexpr uint16_t kFrameRecords = 0x4AF7;
uint16_t table_record(int frame) { return (uint16_t)(kFrameRecords + 8 * ((frame * 5 + 3) % 16)); }
uint8_t record_byte(uint16_t address) { return (uint8_t)(address - kFrameRecords); }

// The standing offsets (0F:498C), each added to 0F:4BCF; the marker's two blocks (0F:4A11,
// 0F:4A21); the sprite template (0F:4BFD); the six progress flags named by 0F:4E37.
const Bytes kIdleOffsets = {0x08, 0x10, 0x00, 0x04};
uint8_t marker_byte(int k) { return (uint8_t)(0xC0 + k); }
uint8_t template_byte(int k) { return (uint8_t)(0x30 + 3 * k); }
const uint8_t kProgressFlags[6] = {0x21, 0x05, 0x30, 0x11, 0x02, 0x36};  // flag indexes

// The stand-ins the kit lays over the drawing and the scrolls, left out: the listed ones run.
const std::vector<std::string> kListed = {"func_0f_4901", "func_0f_49f4", "func_0f_4a31", "func_0f_4a37",
                                          "func_0f_4a5d", "func_0f_4a63", "func_0f_4a84", "func_0f_4a8a",
                                          "func_0f_4aab", "func_0f_4ab1"};

// A path of twelve steps Right and one of twelve steps Down, for the walks.
constexpr uint16_t kWalkRight = kMapPathArea;
constexpr uint16_t kWalkDown = kMapPathArea + 14;

// The record set-up's stand-in for the overview's record handler notes the last record byte it
// finds (so the copy came before the call).
constexpr uint16_t kLastRecordSeen = 0xDD92;

KitCart figure_cart() {
    WorldMapCart c;
    c.without = kListed;
    c.node_levels = map_node_table(0xFE);
    c.node_flag_indexes = map_node_table(0xFE);
    c.code["func_0f_4fc8"] = "ld a,(map_sprite_records+0x47)\nld (0xDD92),a\nret";
    c.replace.push_back("func_0f_4fc8");  // the drawing stands in over its listing
    KitCart cart = world_map_cart(c);
    Bytes table;
    for (int f = 0; f < 16; f++) {
        table.push_back((uint8_t)table_record(f));
        table.push_back((uint8_t)(table_record(f) >> 8));
    }
    Bytes records;
    for (uint16_t a = kFrameRecords; a <= 0x4BE6; a++) records.push_back(record_byte(a));
    Bytes marker, tmpl, pointers;
    for (int k = 0; k < 32; k++) marker.push_back(marker_byte(k));
    for (int k = 0; k < 0x48; k++) tmpl.push_back(template_byte(k));
    for (uint8_t i : kProgressFlags) {
        pointers.push_back((uint8_t)(0x48 + i));
        pointers.push_back(0xA8);
    }
    cart.data.push_back({0x0F, 0x4AD7, table});
    cart.data.push_back({0x0F, kFrameRecords, records});
    cart.data.push_back({0x0F, 0x498C, kIdleOffsets});
    cart.data.push_back({0x0F, 0x4A11, marker});
    cart.data.push_back({0x0F, 0x4BFD, tmpl});
    cart.data.push_back({0x0F, 0x4E37, pointers});
    MapPaths paths;
    paths.lay(Bytes(12, 0x01), 0x68);
    paths.lay(Bytes(12, 0x08), 0x69);
    paths.add_to(cart);
    return cart;
}

// Form 0 holds the first form of every open place of these listings, form 1 the second.
KitProgram& figure_program(int form = 0) {
    static KitProgram progs[2];
    static bool built[2] = {false, false};
    if (!built[form]) {
        ::testing::AssertionResult ok = progs[form].build(figure_cart());
        EXPECT_TRUE(ok);
        if (form)
            progs[form].hold_alternative(form, {"body_0f_4901", "body_0f_49f4", "body_0f_4a31", "body_0f_4a5d",
                                                "body_0f_4a84", "body_0f_4aab", "body_0f_4e43"});
        built[form] = true;
    }
    return progs[form];
}

struct Write {
    uint16_t address;
    uint8_t value;
    bool operator==(const Write& o) const { return address == o.address && value == o.value; }
};
void PrintTo(const Write& w, std::ostream* os) {
    char s[24];
    snprintf(s, sizeof s, "%04X=%02X", w.address, w.value);
    *os << s;
}
std::vector<Write> writes(const KitMachine& m) {
    std::vector<Write> out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) out.push_back({a.address, a.value});
    return out;
}

// The eight tile and attribute stores of a record, in the drawing's order.
std::vector<Write> tile_writes(uint16_t record) {
    const uint16_t at[8] = {0xA102, 0xA103, 0xA106, 0xA107, 0xA10A, 0xA10B, 0xA10E, 0xA10F};
    std::vector<Write> out;
    for (int k = 0; k < 8; k++) out.push_back({at[k], record_byte((uint16_t)(record + k))});
    return out;
}
// The eight position stores for the top-left sprite at (x, y), in their order.
std::vector<Write> place_writes(uint8_t x, uint8_t y) {
    uint8_t x8 = (uint8_t)(x + 8), y8 = (uint8_t)(y + 8);
    return {{0xA100, y}, {0xA101, x}, {0xA104, y}, {0xA105, x8}, {0xA108, y8}, {0xA109, x}, {0xA10C, y8}, {0xA10D, x8}};
}

// ---------------------------------------------------------------------------------------------
// The drawing: the record by mode and frame, its eight bytes to the tiles and attributes in
// order, then the places; EI before the return.

struct DrawRow {
    const char* what;
    uint8_t state, frame, counter, lock;
    uint16_t record;
};

uint16_t idle(uint8_t counter) { return (uint16_t)(0x4BCF + kIdleOffsets[(counter & 0x18) >> 3]); }

TEST(MapFigureSprites, the_record_follows_the_mode_and_its_bytes_go_to_the_tiles_and_attributes_in_order) {
    const DrawRow rows[] = {
        {"mode 0: frame table", 0x00, 0x05, 0x00, 0x00, table_record(5)},
        {"mode 1, Down: frame table", 0x18, 0x0E, 0x04, 0xFF, table_record(14)},
        {"mode 9: frame table", 0x92, 0x03, 0x0C, 0xFF, table_record(3)},
        {"mode 0x0A walking right: frame table", 0xA1, 0x09, 0x08, 0xFF, table_record(9)},
        {"mode 8, counter 0x08", 0x80, 0x05, 0x08, 0x00, 0x4B7F},
        {"mode 8, counter 0x17", 0x82, 0x05, 0x17, 0xFF, 0x4B77},
        {"mode 8, counter 0x0F", 0x80, 0x0F, 0x0F, 0x00, 0x4B7F},
        {"mode 4", 0x40, 0x02, 0x00, 0x00, 0x4B87},
        {"mode 6 walking left", 0x62, 0x02, 0x0C, 0xFF, 0x4B87},
        {"mode 7", 0x71, 0x0C, 0x10, 0x00, 0x4B87},
        {"mode 0x0C", 0xC0, 0x0D, 0x00, 0x00, 0x4B87},
        {"mode 0x0F walking right", 0xF1, 0x07, 0x04, 0xFF, 0x4B87},
        {"mode 2 walking left, counter 0x0C", 0x22, 0x00, 0x0C, 0xFF, 0x4B8F + 0x18},
        {"mode 2 walking left, counter 0x07", 0x22, 0x00, 0x07, 0x01, 0x4B8F + 0x08},
        {"mode 3 walking right, counter 0x08", 0x31, 0x04, 0x08, 0xFF, 0x4BAF + 0x10},
        {"mode 0x0B walking right, counter 0x13", 0xB1, 0x04, 0x13, 0xFF, 0x4BAF + 0x00},
        {"mode 0x0B, Left and Right: left", 0xB3, 0x04, 0x0D, 0xFF, 0x4B8F + 0x18},
        {"mode 3 walking right with Up: right", 0x35, 0x04, 0x04, 0xFF, 0x4BAF + 0x08},
        {"mode 2, a vertical step: standing", 0x24, 0x08, 0x0C, 0xFF, idle(0x0C)},
        {"mode 3, Down: standing", 0x38, 0x0C, 0x1F, 0xFF, idle(0x1F)},
        {"mode 3 right without the lock: standing", 0x31, 0x04, 0x08, 0x00, idle(0x08)},
        {"mode 0x0B left without the lock: standing", 0xB2, 0x00, 0x10, 0x00, idle(0x10)},
        {"mode 2 standing, counter 0x00", 0x20, 0x0C, 0x00, 0x00, idle(0x00)},
        {"mode 0x0B standing, counter 0x18", 0xB0, 0x0C, 0x18, 0xFF, idle(0x18)},
        {"mode 2 locked, no direction", 0x20, 0x0C, 0x0F, 0xFF, idle(0x0F)},
    };
    for (int form = 0; form < 2; form++)
    for (const DrawRow& r : rows) {
        SCOPED_TRACE(std::string(r.what) + ", form " + std::to_string(form));
        KitMachine m(figure_program(form));
        prepare_world_map(m);
        m.set8("map_player_state", r.state);
        m.set8("map_figure_frame", r.frame);
        m.set8("map_figure_counter", r.counter);
        m.set8("map_input_lock", r.lock);
        m.set8("map_figure_pos", 0x30);
        m.set8("map_figure_pos", 0x50, 1);
        m.log_bus({{0xA100, 0xA19F}});
        ASSERT_EQ(m.t->ime, 0);
        ASSERT_TRUE(m.call("func_0f_4901"));
        std::vector<Write> want = tile_writes(r.record);
        bool shifted = (r.state & 0x0F) && (r.state & 0x20);
        for (const Write& w : place_writes(shifted ? 0x34 : 0x30, shifted ? 0x58 : 0x50)) want.push_back(w);
        EXPECT_EQ(writes(m), want);
        EXPECT_EQ(m.t->ime, 1) << "EI before the return";
        EXPECT_TRUE(m.calls().empty());
    }
}

// The rest's standing frame runs straight on into the drawing: the frame 0x0C + the counter's
// bits 3-4 (after its count) is drawn from the frame table.
TEST(MapFigureSprites, the_standing_frame_of_the_rest_is_drawn_from_the_frame_table) {
    KitProgram& prog = figure_program();
    for (uint8_t counter : {0x07, 0x0F, 0x17, 0x1F, 0x20}) {
        SCOPED_TRACE("counter " + hex2(counter));
        KitMachine m(prog);
        prepare_world_map(m);
        m.set8("map_figure_counter", counter);
        m.set8("map_figure_pos", 0x30);
        m.set8("map_figure_pos", 0x50, 1);
        m.log_bus({{0xA100, 0xA19F}});
        ASSERT_TRUE(m.call("func_0f_47d9"));
        uint8_t frame = (uint8_t)(0x0C + (((counter + 1) & 0x18) >> 3));
        EXPECT_EQ(m.get8("map_figure_frame"), frame);
        std::vector<Write> want = tile_writes(table_record(frame));
        for (const Write& w : place_writes(0x30, 0x50)) want.push_back(w);
        EXPECT_EQ(writes(m), want);
        EXPECT_EQ(m.t->ime, 1);
    }
}

// ---------------------------------------------------------------------------------------------
// The places: shifted by (4, 8) only with a direction and bit 5; 8-bit sums; Y then X for each
// entry, entries 0-3 in turn.

struct PlaceRow {
    const char* what;
    uint8_t state, x, y;
    uint8_t top_x, top_y;
};

TEST(MapFigurePlaces, the_four_sprites_stand_around_the_figure_and_a_mode_with_bit_5_moving_shifts_them) {
    const PlaceRow rows[] = {
        {"mode 2, Right", 0x21, 0x40, 0x30, 0x44, 0x38},
        {"mode 2, no direction", 0x20, 0x40, 0x30, 0x40, 0x30},
        {"mode 1, Right: bit 5 clear", 0x11, 0x40, 0x30, 0x40, 0x30},
        {"mode 0x0F, Down", 0xF8, 0x10, 0x20, 0x14, 0x28},
        {"mode 6, Up", 0x64, 0x10, 0x20, 0x14, 0x28},
        {"mode 4, Up: bit 5 clear", 0x44, 0x10, 0x20, 0x10, 0x20},
        {"mode 0x0A, Left", 0xA2, 0x66, 0x77, 0x6A, 0x7F},
        {"mode 0x0A, no direction", 0xA0, 0x66, 0x77, 0x66, 0x77},
        {"wraps: shifted", 0x31, 0xFC, 0xF9, 0x00, 0x01},
        {"wraps: the right and lower sprites", 0x00, 0xFA, 0xF5, 0xFA, 0xF5},
    };
    KitProgram& prog = figure_program();
    for (const PlaceRow& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(prog);
        prepare_world_map(m);
        m.set8("map_player_state", r.state);
        m.set8("map_figure_pos", r.x);
        m.set8("map_figure_pos", r.y, 1);
        m.log_bus({{0xA100, 0xA19F}, {0xA842, 0xA843}});
        ASSERT_TRUE(m.call("func_0f_49b5"));
        EXPECT_EQ(writes(m), place_writes(r.top_x, r.top_y));
        EXPECT_EQ(m.get8("map_figure_pos"), r.x);
        EXPECT_EQ(m.get8("map_figure_pos", 1), r.y);
    }
}

// ---------------------------------------------------------------------------------------------
// The roaming marker: the first block while bit 4 of frame_counter is 0, the second while it is
// 1, all sixteen bytes to entries 0-3 in order.

TEST(MapRoamingMarker, bit_4_of_the_frame_counter_picks_the_block_copied_to_the_first_four_entries) {
    for (int form = 0; form < 2; form++)
    for (uint8_t counter : {0x00, 0x0F, 0xEF, 0x10, 0x1F, 0x30}) {
        SCOPED_TRACE("frame_counter " + hex2(counter) + ", form " + std::to_string(form));
        KitMachine m(figure_program(form));
        prepare_world_map(m);
        m.set8("frame_counter", counter);
        m.log_bus({{0xA100, 0xA19F}});
        ASSERT_TRUE(m.call("func_0f_49f4"));
        int block = (counter & 0x10) ? 16 : 0;
        std::vector<Write> want;
        for (int k = 0; k < 16; k++) want.push_back({(uint16_t)(0xA100 + k), marker_byte(block + k)});
        EXPECT_EQ(writes(m), want);
    }
}

// ---------------------------------------------------------------------------------------------
// The one-pixel scrolls: the view origin by one (high byte stored before the low), its shadow by
// one, the figure's byte the other way unless the view roams; refused at the edges of the map.

struct ScrollRow {
    const char* routine;
    uint16_t view;    // lookup_x or lookup_y before
    uint8_t busy;     // map_action_busy
    uint8_t shadow;   // scroll_x or scroll_y before
    bool refused;
    uint16_t view_after;
    uint8_t shadow_after;
    int figure_change;  // to the figure's X (left, right) or Y (up, down)
};

TEST(MapViewScroll, one_pixel_moves_the_view_its_shadow_and_the_figure_and_stops_at_the_edges) {
    const ScrollRow rows[] = {
        {"func_0f_4a37", 0x015F, 0, 0x5F, false, 0x0160, 0x60, -1},
        {"func_0f_4a37", 0x00FF, 0, 0xFF, false, 0x0100, 0x00, -1},
        {"func_0f_4a37", 0x0000, 1, 0x00, false, 0x0001, 0x01, 0},
        {"func_0f_4a37", 0x0160, 0, 0x60, true, 0x0160, 0x60, 0},
        {"func_0f_4a37", 0x0170, 0, 0x70, true, 0x0170, 0x70, 0},
        {"func_0f_4a37", 0x0070, 0, 0x70, false, 0x0071, 0x71, -1},
        {"func_0f_4a63", 0x0001, 0, 0x01, false, 0x0000, 0x00, +1},
        {"func_0f_4a63", 0x0100, 0, 0x00, false, 0x00FF, 0xFF, +1},
        {"func_0f_4a63", 0x0160, 1, 0x60, false, 0x015F, 0x5F, 0},
        {"func_0f_4a63", 0x0000, 0, 0x00, true, 0x0000, 0x00, 0},
        {"func_0f_4a8a", 0x0001, 0, 0x01, false, 0x0000, 0x00, +1},
        {"func_0f_4a8a", 0x0100, 0, 0x00, false, 0x00FF, 0xFF, +1},
        {"func_0f_4a8a", 0x0170, 1, 0x70, false, 0x016F, 0x6F, 0},
        {"func_0f_4a8a", 0x0000, 0, 0x00, true, 0x0000, 0x00, 0},
        {"func_0f_4ab1", 0x016F, 0, 0x6F, false, 0x0170, 0x70, -1},
        {"func_0f_4ab1", 0x00FF, 0, 0xFF, false, 0x0100, 0x00, -1},
        {"func_0f_4ab1", 0x0060, 1, 0x60, false, 0x0061, 0x61, 0},
        {"func_0f_4ab1", 0x0170, 0, 0x70, true, 0x0170, 0x70, 0},
        {"func_0f_4ab1", 0x0160, 0, 0x60, false, 0x0161, 0x61, -1},
    };
    for (int form = 0; form < 2; form++) {
        KitProgram& prog = figure_program(form);
        for (const ScrollRow& r : rows) {
            bool horizontal = std::string(r.routine) == "func_0f_4a37" || std::string(r.routine) == "func_0f_4a63";
            SCOPED_TRACE(std::string(r.routine) + " from " + hex2(r.view >> 8) + hex2(r.view & 0xFF) +
                         (r.busy ? ", roaming" : "") + ", form " + std::to_string(form));
            KitMachine m(prog);
            WorldMapScene s;
            s.action_busy = r.busy;
            prepare_world_map(m, s);
            const char* view = horizontal ? "lookup_x" : "lookup_y";
            const char* other = horizontal ? "lookup_y" : "lookup_x";
            const char* shadow = horizontal ? "scroll_x" : "scroll_y";
            m.set16(view, r.view);
            m.set16(other, 0x0123);
            m.set8(shadow, r.shadow);
            m.set8(horizontal ? "scroll_y" : "scroll_x", 0x23);
            m.set8("map_figure_pos", 0x50);
            m.set8("map_figure_pos", 0x60, 1);
            uint16_t low = prog.symbol(view);
            m.log_bus({{0xFFB7, 0xFFBA}});
            ASSERT_TRUE(m.call(r.routine));
            std::vector<Write> want;
            if (!r.refused) want = {{(uint16_t)(low + 1), (uint8_t)(r.view_after >> 8)}, {low, (uint8_t)r.view_after}};
            EXPECT_EQ(writes(m), want) << "the high byte first";
            EXPECT_EQ(m.get16(view), r.view_after);
            EXPECT_EQ(m.get16(other), 0x0123);
            EXPECT_EQ(m.get8(shadow), r.shadow_after);
            EXPECT_EQ(m.get8(horizontal ? "scroll_y" : "scroll_x"), 0x23);
            EXPECT_EQ(m.get8("map_figure_pos"), (uint8_t)(0x50 + (horizontal ? r.figure_change : 0)));
            EXPECT_EQ(m.get8("map_figure_pos", 1), (uint8_t)(0x60 + (horizontal ? 0 : r.figure_change)));
        }
    }
}

// The edge scrolls scroll only with the figure at their trigger: X 0x4C right, 0x4A left, Y 0x4B
// up, 0x4D down; otherwise nothing changes.
TEST(MapViewScroll, an_edge_scroll_runs_only_at_its_trigger) {
    struct EdgeRow {
        const char* routine;
        uint8_t x, y;
        bool scrolls;
    };
    const EdgeRow rows[] = {
        {"func_0f_4a31", 0x4C, 0x40, true},  {"func_0f_4a31", 0x4B, 0x4C, false}, {"func_0f_4a31", 0x4D, 0x4C, false},
        {"func_0f_4a5d", 0x4A, 0x40, true},  {"func_0f_4a5d", 0x4B, 0x4A, false}, {"func_0f_4a5d", 0x49, 0x4A, false},
        {"func_0f_4a84", 0x40, 0x4B, true},  {"func_0f_4a84", 0x4B, 0x4C, false}, {"func_0f_4a84", 0x4B, 0x4A, false},
        {"func_0f_4aab", 0x40, 0x4D, true},  {"func_0f_4aab", 0x4D, 0x4C, false}, {"func_0f_4aab", 0x4D, 0x4E, false},
    };
    KitProgram& prog = figure_program();
    for (const EdgeRow& r : rows) {
        SCOPED_TRACE(std::string(r.routine) + " at " + hex2(r.x) + ", " + hex2(r.y));
        bool right = std::string(r.routine) == "func_0f_4a31", left = std::string(r.routine) == "func_0f_4a5d";
        bool up = std::string(r.routine) == "func_0f_4a84";
        KitMachine m(prog);
        prepare_world_map(m);
        m.set16("lookup_x", 0x0080);
        m.set16("lookup_y", 0x0080);
        m.set8("scroll_x", 0x80);
        m.set8("scroll_y", 0x80);
        m.set8("map_figure_pos", r.x);
        m.set8("map_figure_pos", r.y, 1);
        ASSERT_TRUE(m.call(r.routine));
        int step = r.scrolls ? 1 : 0;
        int dx = right ? step : left ? -step : 0, dy = up ? -step : (right || left) ? 0 : step;
        EXPECT_EQ(m.get16("lookup_x"), 0x0080 + dx);
        EXPECT_EQ(m.get16("lookup_y"), 0x0080 + dy);
        EXPECT_EQ(m.get8("scroll_x"), 0x80 + dx);
        EXPECT_EQ(m.get8("scroll_y"), 0x80 + dy);
        EXPECT_EQ(m.get8("map_figure_pos"), r.x - dx);
        EXPECT_EQ(m.get8("map_figure_pos", 1), r.y - dy);
    }
}

// A walk along a path (the node event check's walk step, frame by frame): the figure moves to
// its trigger, then stays at X 0x4B or Y 0x4C while the view follows; at the map's edge the view
// stops and the figure walks on. Its sprites are drawn where it stands.
TEST(MapViewScroll, a_walking_figure_stays_near_the_middle_while_the_view_follows_until_the_map_edge) {
    struct WalkRow {
        const char* what;
        bool horizontal;
        uint16_t view;                // lookup_x or lookup_y before
        uint8_t start;                // the figure's X or Y
        std::vector<uint8_t> figure;  // after each frame
        std::vector<uint16_t> views;  // after each frame
    };
    const WalkRow rows[] = {
        {"right", true, 0x0100, 0x49, {0x4A, 0x4B, 0x4B, 0x4B, 0x4B}, {0x100, 0x100, 0x101, 0x102, 0x103}},
        {"right to the edge", true, 0x015E, 0x4A, {0x4B, 0x4B, 0x4B, 0x4C, 0x4D}, {0x15E, 0x15F, 0x160, 0x160, 0x160}},
        {"down", false, 0x0040, 0x4A, {0x4B, 0x4C, 0x4C, 0x4C}, {0x40, 0x40, 0x41, 0x42}},
        {"down to the edge", false, 0x016F, 0x4B, {0x4C, 0x4C, 0x4D, 0x4E}, {0x16F, 0x170, 0x170, 0x170}},
    };
    KitProgram& prog = figure_program();
    for (const WalkRow& r : rows) {
        SCOPED_TRACE(r.what);
        KitMachine m(prog);
        WorldMapScene s;
        s.node = 0x20, s.input_lock = 0xFF;
        prepare_world_map(m, s);
        set_map_gate(m, 0xFF);
        m.set8("player_hurt_state", 0xFF);
        m.set16("map_path_ptr", r.horizontal ? kWalkRight : kWalkDown);
        m.set8("map_step_timer", 8);
        m.set8("map_player_state", r.horizontal ? 0x01 : 0x08);
        m.set8("map_figure_pos", r.horizontal ? r.start : 0x40);
        m.set8("map_figure_pos", r.horizontal ? 0x40 : r.start, 1);
        m.set16(r.horizontal ? "lookup_x" : "lookup_y", r.view);
        m.set8("scroll_x", 0x00);
        m.set8("scroll_y", 0x00);
        for (size_t f = 0; f < r.figure.size(); f++) {
            SCOPED_TRACE("frame " + std::to_string(f));
            m.set8("pad_pressed", 0);
            ASSERT_TRUE(m.call("func_0f_438c"));
            uint8_t x = m.get8("map_figure_pos"), y = m.get8("map_figure_pos", 1);
            EXPECT_EQ(r.horizontal ? x : y, r.figure[f]);
            EXPECT_EQ(r.horizontal ? y : x, 0x40);
            EXPECT_EQ(m.get16(r.horizontal ? "lookup_x" : "lookup_y"), r.views[f]);
            EXPECT_EQ(m.get8(r.horizontal ? "scroll_x" : "scroll_y"), (uint8_t)(r.views[f] - r.view));
            EXPECT_EQ(m.peek(0xA101), x) << "mode 0: the sprites where the figure stands";
            EXPECT_EQ(m.peek(0xA100), y);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The overview's sprite records.

TEST(MapSpriteRecordSetUp, the_template_is_copied_in_ascending_order_before_the_one_draw) {
    KitProgram& prog = figure_program();
    KitMachine m(prog);
    prepare_world_map(m);
    m.set8("map_glide_counter", 0x5A);
    m.log_bus({{0xA6B5, 0xA6FC}, {0xA781, 0xA781}});
    ASSERT_TRUE(m.call("func_0f_4be7"));
    std::vector<Write> want = {{0xA781, 0x00}};
    for (int k = 0; k < 0x48; k++) want.push_back({(uint16_t)(0xA6B5 + k), template_byte(k)});
    EXPECT_EQ(writes(m), want);
    EXPECT_EQ(m.calls(), (Calls{"func_0f_4fc8"}));
    EXPECT_EQ(m.peek(kLastRecordSeen), template_byte(0x47)) << "the copy came before the draw";
    EXPECT_EQ(m.peek(0xA6B4), 0x00) << "the byte before the records";
    EXPECT_EQ(m.peek(0xA6FD), 0x00) << "the byte after them";
}

// Each progress record shows picture 2 when bit 7 of its flag is set, else 0xFF, whatever it held;
// every other byte of the records keeps the template's value.
TEST(MapSpriteRecordSetUp, progress_records_show_picture_2_by_bit_7_of_their_flag_alone) {
    const std::vector<Bytes> flag_sets = {
        {0x80, 0x7F, 0xFF, 0x00, 0x81, 0x7E},
        {0x00, 0x80, 0x01, 0xC0, 0x40, 0xFF},
    };
    for (int form = 0; form < 2; form++)
    for (const Bytes& flags : flag_sets) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(figure_program(form));
        prepare_world_map(m);
        for (int k = 0; k < 6; k++) set_node_flag(m, kProgressFlags[k], flags[k]);
        ASSERT_TRUE(m.call("func_0f_4be7"));
        m.clear_calls();
        m.log_bus({{0xA600, 0xA7FF}});
        ASSERT_TRUE(m.call("func_0f_4e43"));
        std::vector<Write> want;
        for (int k = 0; k < 6; k++)
            want.push_back({(uint16_t)(0xA6C8 + 4 * k), (uint8_t)((flags[k] & 0x80) ? 0x02 : 0xFF)});
        EXPECT_EQ(writes(m), want) << "records 4-9 in order, nothing else";
        for (int k = 0; k < 0x48; k++) {
            bool picture = k >= 0x10 && k < 0x28 && k % 4 == 3;
            if (!picture) {
                EXPECT_EQ(m.peek((uint16_t)(0xA6B5 + k)), template_byte(k)) << "byte " << k;
            }
        }
        for (int k = 0; k < 6; k++) EXPECT_EQ(node_flag(m, kProgressFlags[k]), flags[k]);
        EXPECT_TRUE(m.calls().empty()) << "nothing drawn";
    }
}

}  // namespace
