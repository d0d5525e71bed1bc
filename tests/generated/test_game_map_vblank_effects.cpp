// The world map's VBlank work (game state 0x0C): the entry 0F:6AFF and its choice of effects,
// the four edge-strip writers, the band scroll of area 7, the purchase screens' picture window
// and the tile animations of areas 1, 2 and 5. Translated and interpreted in lockstep; the
// bus-access log gives the orders, the lines and modes of the video writes and the timing of the
// band scroll's passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Log = std::vector<KitBusAccess>;
using Calls = std::vector<std::string>;

constexpr uint16_t kIdle = 0xDF00;  // jr to itself, where the machine waits for a VBlank
constexpr uint16_t kMap = 0x9800;

// Cartridge data: every byte of the banks' picture and tile areas tells its address, so a copy
// from a wrong place shows. Two addresses 64 x b apart differ unless b is a multiple of 256.
uint8_t rom_tag(uint16_t a) { return (uint8_t)((a >> 6) * 13 + (a & 0x3F) * 3 + 1); }
std::vector<uint8_t> tagged(uint16_t from, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t k = 0; k < n; ++k) out[k] = rom_tag((uint16_t)(from + k));
    return out;
}

// The window pictures of nodes 0x6E-0x71 in bank 0x10 (high and low bytes all differ).
const uint16_t kPictures[4] = {0x4123, 0x4347, 0x4569, 0x4791};
// The frame numbers of area 1 (64 entries) and area 2 (8 entries): all different, far apart.
uint8_t area1_frame(int i) { return (uint8_t)(0x3F - i); }
uint8_t area2_frame(int i) { return (uint8_t)(0x28 + 3 * i); }

KitCart effects_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_0f_6853"}, {"func_26da"}};
    std::vector<uint8_t> words;
    for (uint16_t p : kPictures) words.push_back((uint8_t)p), words.push_back((uint8_t)(p >> 8));
    std::vector<uint8_t> frames1, frames2;
    for (int i = 0; i < 64; ++i) frames1.push_back(area1_frame(i));
    for (int i = 0; i < 8; ++i) frames2.push_back(area2_frame(i));
    cart.data = {{0x0F, 0x6C75, words},
                 {0x0F, 0x6CB5, frames1},
                 {0x0F, 0x6D2D, frames2},
                 {0x10, 0x4000, tagged(0x4000, 0x2300)},   // pictures and the area-1 frames 10:5300-62FF
                 {0x0E, 0x5800, tagged(0x5800, 0x1000)}};  // area-2 frames and area-5 frames 0E:5C00-5C7F
    return cart;
}

// The listings of these effects leave some places open between forms of the same length; the
// cartridge of program k holds the k-th form of each (the last where a place has fewer).
const std::vector<std::string> kEffectListings = {"body_0f_6aff.lst", "body_0f_67f2.lst", "body_0f_6b62.lst",
                                                   "body_0f_6bd5.lst", "body_0f_6c7d.lst"};
constexpr int kForms = 3;

KitProgram& effects_program(int k = 0) {
    static KitProgram progs[kForms];
    static bool built[kForms] = {};
    if (!built[k]) {
        EXPECT_TRUE(progs[k].build(effects_cart()));
        if (k) progs[k].hold_alternative(k, kEffectListings);
        built[k] = true;
    }
    return progs[k];
}

// Bank 0x0F mapped, the map's work area and the node flags zero, the LCD off (so that routines
// called outside a VBlank reach video memory) and the background map filled with 0xEE.
void prepare(KitMachine& m) {
    m.after_start_up(0x0F);
    m.set8("IE", 0x00);
    m.fill(0xA600, 0x200, 0x00);
    m.fill(0xA840, 0x40, 0x00);
    m.set8("LCDC", 0x00);
    m.fill(kMap, 0x400, 0xEE);
    m.clear_calls();
}

// Watches the ranges on the bus log from now on, the entries of earlier runs dropped.
void watch(KitMachine& m, const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
    m.log_bus(ranges);
    m.clear_bus_log();
}

Log writes_in(const Log& log, uint16_t first, uint16_t last) {
    Log out;
    for (const KitBusAccess& a : log)
        if (a.write && a.address >= first && a.address <= last) out.push_back(a);
    return out;
}

// The world map's VBlank path as the game runs it: the machine idles with interrupts on and the
// LCD on until the next VBlank begins, the handler runs (its far jump to 0F:6AFF included) and
// returns to the idle loop.
void prepare_vblank(KitMachine& m) {
    prepare_map_vblank_path(m);
    m.poke(kIdle, {0x18, 0xFE});
    m.set8("LCDC", 0x91);
}
::testing::AssertionResult run_vblank(KitMachine& m) {
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.each([](OTContext* c) {
        c->pc = kIdle;
        c->halted = 0;
        c->ime = 1;
    });
    bool entered = false;
    ::testing::AssertionResult ran = m.run_until([&](const OTContext* c) {
        if (c->pc != kIdle) entered = true;  // the interrupt's step also runs the vector's first instruction
        return entered && c->pc == kIdle;
    }, 400000);
    m.each([](OTContext* c) { c->ime = 0; });
    return ran;
}

// The tests of each effect run on every cartridge form of the listings (the parameter).
class MapVBlankEffectsStrips : public ::testing::TestWithParam<int> {};
class MapVBlankEffectsBands : public ::testing::TestWithParam<int> {};
class MapVBlankEffectsWindow : public ::testing::TestWithParam<int> {};
class MapVBlankEffectsArea : public ::testing::TestWithParam<int> {};
class MapVBlankEffectsBudget : public ::testing::TestWithParam<int> {};

// ---------------------------------------------------------------------------------------------
// The entry's choice of effects, each effect and strip writer a logged stand-in.

struct DispatchCase {
    uint8_t submode;
    uint8_t frame_counter;
    Calls calls;
};

const DispatchCase kDispatch[] = {
    {0x00, 0x00, {"func_0f_6853", "func_0f_6b62", "func_01c5"}},  // top
    {0x00, 0x01, {"func_0f_6853", "func_0f_6bae", "func_01c5"}},  // right
    {0x00, 0x02, {"func_0f_6853", "func_0f_6b94", "func_01c5"}},  // left
    {0x00, 0x03, {"func_0f_6853", "func_0f_6b7b", "func_01c5"}},  // bottom
    {0x00, 0xFC, {"func_0f_6853", "func_0f_6b62", "func_01c5"}},  // only bits 1-0 count
    {0x00, 0x05, {"func_0f_6853", "func_0f_6bae", "func_01c5"}},
    {0x00, 0xFE, {"func_0f_6853", "func_0f_6b94", "func_01c5"}},
    {0x00, 0x87, {"func_0f_6853", "func_0f_6b7b", "func_01c5"}},
    {0x01, 0x00, {"func_0f_6c7d", "func_01c5"}},
    {0x02, 0x00, {"func_0f_6cf5", "func_01c5"}},
    {0x03, 0x00, {"func_01c5"}},
    {0x04, 0x00, {"func_01c5"}},
    {0x05, 0x00, {"func_0f_6d35", "func_01c5"}},
    {0x06, 0x00, {"func_01c5"}},
    {0x07, 0x00, {"func_0f_67f2", "func_01c5"}},
    {0x08, 0x00, {"func_01c5"}},
    {0x09, 0x00, {"func_0f_6bd5", "func_01c5"}},
    {0x0A, 0x00, {"func_0f_6bd5", "func_01c5"}},
    {0x0B, 0x00, {"func_0f_6bd5", "func_01c5"}},
    {0x0C, 0x00, {"func_0f_6bd5", "func_01c5"}},
    {0x0D, 0x00, {"func_01c5"}},
    {0x0E, 0x00, {"func_01c5"}},
};

KitCart dispatch_cart(const std::string& tile_animation) {
    KitCart cart;
    for (const char* name : {"func_0f_67f2", "func_0f_6bd5", "func_0f_6c7d", "func_0f_6cf5", "func_0f_6d35",
                             "func_0f_6b62", "func_0f_6b7b", "func_0f_6b94", "func_0f_6bae", "func_01c5"})
        cart.stand_ins.push_back({name});
    cart.stand_ins.push_back({"func_0f_6853", tile_animation});
    return cart;
}

TEST(MapVBlankEffectsEntry, each_sub_mode_runs_its_effects_and_the_overview_one_strip_a_frame) {
    for (int k : {0, 1}) {
        KitProgram prog;
        ASSERT_TRUE(prog.build(dispatch_cart("ret")));
        prog.hold_alternative(k, {"body_0f_6aff.lst"});  // the effects are stand-ins
        KitMachine m(prog);
        for (const DispatchCase& c : kDispatch) {
            SCOPED_TRACE("form " + std::to_string(k) + ", map_submode " + std::to_string(c.submode) +
                         ", frame_counter " + std::to_string(c.frame_counter));
            prepare(m);
            m.set8("map_submode", c.submode);
            m.set8("frame_counter", c.frame_counter);
            ASSERT_TRUE(m.call("func_0f_6aff"));
            EXPECT_EQ(m.calls(), c.calls);
        }
    }
}

TEST(MapVBlankEffectsEntry, every_test_reads_the_sub_mode_again) {
    // The tile animation leaves sub-mode 7: the band scroll runs after it and no strip is written.
    KitProgram prog;
    ASSERT_TRUE(prog.build(dispatch_cart("ld a,0x07\nld (map_submode),a\nret")));
    KitMachine m(prog);
    for (uint8_t counter : {0x00, 0x01, 0x02, 0x03}) {
        prepare(m);
        m.set8("map_submode", 0x00);
        m.set8("frame_counter", counter);
        watch(m, {{prog.symbol("map_submode"), prog.symbol("map_submode")}});
        ASSERT_TRUE(m.call("func_0f_6aff"));
        EXPECT_EQ(m.calls(), (Calls{"func_0f_6853", "func_0f_67f2", "func_01c5"}));
        int reads = 0;
        for (const KitBusAccess& a : m.bus_log()) reads += !a.write;
        EXPECT_EQ(reads, 7) << "one read per test";
    }
}

TEST(MapVBlankEffectsEntry, the_handler_ends_the_world_map_vblank_through_its_tail) {
    KitProgram& prog = effects_program();
    KitMachine m(prog);
    prepare(m);
    prepare_vblank(m);
    m.after_start_up(0x05);  // another bank mapped and current when the interrupt comes
    m.set8("map_submode", 0x03);
    m.set8("vblank_done", 0x00);
    m.set8("map_vblank_done", 0x00);
    m.set8("vram_copy_busy", 0x01);  // a queued transfer waits
    for (int k = 0; k < 0xA0; ++k) m.set8("oam_shadow", (uint8_t)(0x30 + k), k);
    uint16_t sp = m.t->sp;
    m.clear_calls();
    ASSERT_TRUE(run_vblank(m));
    EXPECT_EQ(m.get8("vblank_done"), 1);
    EXPECT_EQ(m.get8("map_vblank_done"), 1);
    EXPECT_EQ(m.bank(), 0x0F);
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.get8("vram_copy_busy"), 1) << "the transfer stays queued";
    EXPECT_EQ(m.calls(), Calls{}) << "no step of the queued transfer";
    EXPECT_EQ(m.t->sp, sp);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->dma.active == 0; }));
    for (int k = 0; k < 0xA0; ++k) EXPECT_EQ(m.peek((uint16_t)(0xFE00 + k)), (uint8_t)(0x30 + k)) << "OAM byte " << k;
}

// ---------------------------------------------------------------------------------------------
// The edge strips.

struct StripCase {
    const char* writer;
    uint16_t record;
    uint16_t start;  // the map address in the record
    bool column;
};

// Each starts at row 13 or later and column 13 or later, so every one wraps.
const StripCase kStrips[] = {
    {"func_0f_6b62", 0xA600, 0x99AD, false},  // row 13, column 13
    {"func_0f_6b7b", 0xA620, 0x9BFF, false},  // row 31, column 31
    {"func_0f_6b94", 0xA640, 0x9BE3, true},   // row 31, column 3
    {"func_0f_6bae", 0xA660, 0x99B5, true},   // row 13, column 21
};

uint8_t strip_tile(int record, int k) { return (uint8_t)(0x10 * (record + 1) + k); }

// The record: the map address, 20 tiles, then ten bytes the writers never read.
void put_strip(KitMachine& m, int n, uint16_t start) {
    std::vector<uint8_t> bytes = {(uint8_t)start, (uint8_t)(start >> 8)};
    for (int k = 0; k < 20; ++k) bytes.push_back(strip_tile(n, k));
    for (int k = 22; k < 32; ++k) bytes.push_back(0xA5);
    m.poke((uint16_t)(0xA600 + 0x20 * n), bytes);
}

// The k-th cell of a strip: a row wraps inside its row, a column from row 31 to row 0.
uint16_t strip_cell(const StripCase& s, int k) {
    int row = (s.start - kMap) >> 5, col = s.start & 0x1F;
    if (s.column) row = (row + k) & 0x1F;
    else col = (col + k) & 0x1F;
    return (uint16_t)(kMap + row * 32 + col);
}

TEST_P(MapVBlankEffectsStrips, each_writer_wraps_its_strip_inside_the_map_and_reads_only_the_first_22_bytes) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    for (int n = 0; n < 4; ++n) {
        const StripCase& s = kStrips[n];
        SCOPED_TRACE(s.writer);
        prepare(m);
        for (int r = 0; r < 4; ++r) put_strip(m, r, kStrips[r].start);
        watch(m, {{0xA600, 0xA67F}, {0x8000, 0x9FFF}});
        ASSERT_TRUE(m.call(s.writer));
        std::vector<uint16_t> reads, cells;
        std::vector<uint8_t> values;
        for (const KitBusAccess& a : m.bus_log()) {
            if (!a.write && a.address >= 0xA600) reads.push_back(a.address);
            if (a.write) cells.push_back(a.address), values.push_back(a.value);
        }
        std::vector<uint16_t> record_bytes;
        for (int k = 0; k < 22; ++k) record_bytes.push_back((uint16_t)(s.record + k));
        EXPECT_EQ(reads, record_bytes);
        std::vector<uint16_t> want_cells;
        std::vector<uint8_t> want_values;
        for (int k = 0; k < 20; ++k) want_cells.push_back(strip_cell(s, k)), want_values.push_back(strip_tile(n, k));
        EXPECT_EQ(cells, want_cells);
        EXPECT_EQ(values, want_values);
        for (int k = 0; k < 20; ++k) EXPECT_EQ(m.peek(want_cells[k]), want_values[k]);
    }
}

TEST_P(MapVBlankEffectsStrips, all_four_strips_are_written_top_bottom_left_right) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    prepare(m);
    for (int r = 0; r < 4; ++r) put_strip(m, r, kStrips[r].start);
    watch(m, {{0x8000, 0x9FFF}});
    ASSERT_TRUE(m.call("func_0f_6bc8"));
    std::vector<uint16_t> cells, want;
    for (const KitBusAccess& a : m.bus_log()) cells.push_back(a.address);
    for (int n : {0, 1, 2, 3})
        for (int k = 0; k < 20; ++k) want.push_back(strip_cell(kStrips[n], k));
    EXPECT_EQ(cells, want);
    // 0x99B5 lies in the top row strip and starts the right column: the column, written last, shows.
    EXPECT_EQ(m.peek(0x99B5), strip_tile(3, 0));
}

// ---------------------------------------------------------------------------------------------
// The band scroll of area 7.

struct BandStep {
    uint8_t counter;  // map_anim_counter before; n is one more
    uint8_t before[3];
    uint8_t after[3];
};

const BandStep kBandSteps[] = {
    {0x0F, {0x40, 0x12, 0xC3}, {0x3F, 0x11, 0xC2}},  // n 0x10: all three move
    {0x07, {0x40, 0x12, 0xC3}, {0x3F, 0x11, 0xC3}},  // n 0x08: bands 0 and 1
    {0x03, {0x40, 0x12, 0xC3}, {0x3F, 0x12, 0xC3}},  // n 0x04: band 0 only
    {0x00, {0x40, 0x12, 0xC3}, {0x40, 0x12, 0xC3}},  // n 0x01: none
    {0x17, {0x00, 0x00, 0x00}, {0xFF, 0x17, 0x00}},  // n 0x18: band 0 wraps, band 1 back to 0x17
    {0x07, {0x05, 0x18, 0x00}, {0x04, 0x17, 0x00}},
    {0x07, {0x05, 0x30, 0x00}, {0x04, 0x17, 0x00}},  // band 1 out of its range comes back to 0x17
    {0xFF, {0x01, 0x01, 0x00}, {0x00, 0x00, 0xFF}},  // n 0x00
};

TEST_P(MapVBlankEffectsBands, the_bands_move_on_their_frames_and_the_loop_makes_255_passes) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    for (const BandStep& s : kBandSteps) {
        SCOPED_TRACE("map_anim_counter " + std::to_string(s.counter));
        prepare(m);
        m.set8("map_anim_counter", s.counter);
        for (int b = 0; b < 3; ++b) m.set8("raster_band_scx", s.before[b], b);
        m.set_registers({{"bc", 0x1234}, {"hl", 0x5678}, {"d", 0x9A}});
        watch(m, {{0xFF43, 0xFF44}});
        ASSERT_TRUE(m.call("func_0f_67f2"));
        EXPECT_EQ(m.get8("map_anim_counter"), (uint8_t)(s.counter + 1));
        for (int b = 0; b < 3; ++b) EXPECT_EQ(m.get8("raster_band_scx", b), s.after[b]) << "band " << b;
        EXPECT_EQ(m.t->e, 0);
        EXPECT_EQ(m.pair("bc"), 0x1234);
        EXPECT_EQ(m.pair("hl"), 0x5678);
        EXPECT_EQ(m.t->d, 0x9A);
        EXPECT_EQ(writes_in(m.bus_log(), 0xFF43, 0xFF43).size(), 255u);
    }
}

TEST_P(MapVBlankEffectsBands, each_line_gets_its_band_during_the_vblank_and_the_first_lines) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    prepare(m);
    prepare_vblank(m);
    m.set8("map_submode", 0x07);
    m.set8("map_anim_counter", 0x00);  // n 0x01: no band moves
    const uint8_t band[3] = {0x40, 0x12, 0xC3};
    for (int b = 0; b < 3; ++b) m.set8("raster_band_scx", band[b], b);
    watch(m, {{0xFF43, 0xFF44}, {0xFF46, 0xFF46}});
    ASSERT_TRUE(run_vblank(m));
    const Log& log = m.bus_log();
    size_t first = 0;
    while (first < log.size() && !(log[first].address == 0xFF44 && !log[first].write)) ++first;
    std::vector<KitBusAccess> lines, stores;
    size_t dma = log.size();
    for (size_t k = first; k < log.size(); ++k) {
        if (log[k].address == 0xFF44 && !log[k].write) lines.push_back(log[k]);
        if (log[k].address == 0xFF43 && log[k].write) stores.push_back(log[k]);
        if (log[k].address == 0xFF46 && log[k].write && dma == log.size()) dma = k;
    }
    ASSERT_EQ(lines.size(), 255u);
    ASSERT_EQ(stores.size(), 255u);
    bool seen[5] = {};  // band 0, 1, 2, VBlank lines, picture lines after the bands
    for (size_t k = 0; k < 255; ++k) {
        uint8_t ly = lines[k].value;
        int b = ly < 0x0F ? 0 : ly < 0x17 ? 1 : ly < 0x1F ? 2 : 3;
        seen[b == 3 && ly >= 0x90 ? 3 : b == 3 ? 4 : b] = true;
        EXPECT_LT(lines[k].cycle, stores[k].cycle);
        if (k + 1 < 255) {
            EXPECT_LT(stores[k].cycle, lines[k + 1].cycle);
        }
        EXPECT_EQ(stores[k].value, b < 3 ? band[b] : 0) << "line " << (int)ly;
        if (k > 0) {
            const uint64_t cost[4] = {100, 120, 140, 120};
            EXPECT_EQ(stores[k].cycle - stores[k - 1].cycle, cost[b]) << "pass " << k << ", line " << (int)ly;
        }
    }
    for (int s = 0; s < 5; ++s) EXPECT_TRUE(seen[s]) << "lines of kind " << s;
    ASSERT_LT(dma, log.size());
    EXPECT_GT(log[dma].cycle, stores.back().cycle) << "the OAM DMA starts after the loop";
    EXPECT_EQ(m.get8("SCX"), 0);
}

// ---------------------------------------------------------------------------------------------
// The purchase screens' picture window.

struct WindowCase {
    uint8_t node;
    uint8_t scroll;       // map_strip_position before
    uint8_t first_row;    // the picture's first row shown
    int scroll_after;     // the byte stored back, -1: not written
    uint8_t marker;       // map_miss_mark
};

const WindowCase kWindow[] = {
    {0x6E, 0x00, 0, -1, 0x00},
    {0x6F, 0x74, 29, -1, 0x80},    // marker at n 0
    {0x70, 0x78, 29, 0x70, 0x05},  // row 30 folds back; marker off
    {0x71, 0xFC, 29, 0x74, 0xF5},  // row 31 folds back; marker at n 5 (bits 6-4 do not count)
    {0x6F, 0x83, 0, -1, 0x85},     // bits 7, 1 and 0 of the scroll do not count
};

TEST_P(MapVBlankEffectsWindow, the_window_counters_and_marker_are_drawn_from_their_bytes) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    for (const WindowCase& w : kWindow) {
        SCOPED_TRACE("node " + std::to_string(w.node) + ", scroll " + std::to_string(w.scroll));
        prepare(m);
        m.set8("map_node", w.node);
        m.set8("map_strip_position", w.scroll);
        m.set8("map_miss_mark", w.marker);
        m.set8("collect_count", 0x47);
        m.set8("collect_count", 0x35, 1);  // the hundreds: 5
        m.set8("lives", 0x92);
        watch(m, {{0x8000, 0x9FFF}, {0xA7A5, 0xA7A5}});
        ASSERT_TRUE(m.call("func_0f_6bd5"));

        std::vector<uint8_t> want(0x400, 0xEE);
        uint16_t picture = kPictures[w.node - 0x6E];
        std::vector<uint16_t> window_cells;
        for (int k = 0; k < 9; ++k)
            for (int c = 0; c < 6; ++c) {
                uint16_t cell = (uint16_t)(0x988A + 0x20 * k + c);
                want[cell - kMap] = rom_tag((uint16_t)(picture + 6 * (w.first_row + k) + c));
                window_cells.push_back(cell);
            }
        want[0x9825 - kMap] = 0x87, want[0x9824 - kMap] = 0x84, want[0x9823 - kMap] = 0x85;
        want[0x9864 - kMap] = 0x82, want[0x9863 - kMap] = 0x89;
        std::vector<uint16_t> marker_cells;
        if (w.marker & 0x80) {
            uint16_t at = (uint16_t)(0x988C + 0x20 * (w.marker & 0x0F));
            marker_cells = {at, (uint16_t)(at + 1), (uint16_t)(at + 0x20), (uint16_t)(at + 0x21)};
            const uint8_t tiles[4] = {0xD4, 0xD5, 0xD8, 0xD9};
            for (int k = 0; k < 4; ++k) want[marker_cells[k] - kMap] = tiles[k];
        }
        for (int a = 0; a < 0x400; ++a)
            if (m.peek((uint16_t)(kMap + a)) != want[a]) ADD_FAILURE() << "map cell 0x" << std::hex << kMap + a;

        Log video = writes_in(m.bus_log(), 0x8000, 0x9FFF);
        ASSERT_EQ(video.size(), 54u + 5 + marker_cells.size());
        for (size_t k = 0; k < 54; ++k) EXPECT_EQ(video[k].address, window_cells[k]) << "window write " << k;
        const uint16_t digits[5] = {0x9825, 0x9824, 0x9823, 0x9864, 0x9863};
        for (size_t k = 0; k < 5; ++k) EXPECT_EQ(video[54 + k].address, digits[k]);
        for (size_t k = 0; k < marker_cells.size(); ++k) EXPECT_EQ(video[59 + k].address, marker_cells[k]);

        Log stored = writes_in(m.bus_log(), 0xA7A5, 0xA7A5);
        if (w.scroll_after < 0) {
            EXPECT_TRUE(stored.empty());
        } else {
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].value, w.scroll_after);
        }
        EXPECT_EQ(m.get8("map_strip_position"), w.scroll_after < 0 ? w.scroll : w.scroll_after);
    }
}

TEST_P(MapVBlankEffectsWindow, a_marker_taken_away_leaves_the_window_at_the_next_vblank) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    prepare(m);
    m.set8("map_node", 0x70);
    m.set8("map_strip_position", 0x10);  // first row 4
    m.set8("map_miss_mark", 0x82);       // n 2: cells 0x98CC, 0x98CD, 0x98EC, 0x98ED
    ASSERT_TRUE(m.call("func_0f_6bd5"));
    EXPECT_EQ(m.peek(0x98CC), 0xD4);
    EXPECT_EQ(m.peek(0x98ED), 0xD9);
    m.set8("map_miss_mark", 0x02);
    ASSERT_TRUE(m.call("func_0f_6bd5"));
    // Window row 2 and 3, columns 2 and 3: picture rows 6 and 7.
    EXPECT_EQ(m.peek(0x98CC), rom_tag(kPictures[2] + 6 * 6 + 2));
    EXPECT_EQ(m.peek(0x98CD), rom_tag(kPictures[2] + 6 * 6 + 3));
    EXPECT_EQ(m.peek(0x98EC), rom_tag(kPictures[2] + 6 * 7 + 2));
    EXPECT_EQ(m.peek(0x98ED), rom_tag(kPictures[2] + 6 * 7 + 3));
}

// ---------------------------------------------------------------------------------------------
// The tile animations of areas 1, 2 and 5.

struct AreaAnimation {
    const char* routine;
    uint16_t flag;  // the node flag byte whose bit 7 runs it
    uint8_t bank;
    uint16_t base;
    uint16_t first, second;  // the two 32-byte destinations
    int entries;
    uint8_t (*frame)(int);
};

const AreaAnimation kArea1 = {"func_0f_6c7d", 0xA86F, 0x10, 0x5300, 0x88E0, 0x89E0, 64, area1_frame};
const AreaAnimation kArea2 = {"func_0f_6cf5", 0xA86C, 0x0E, 0x5800, 0x8820, 0x8920, 8, area2_frame};

// The video writes of one copied frame: 32 bytes to each destination, from source + 64 x frame.
void expect_frame_copied(const Log& video, const AreaAnimation& a, uint8_t frame) {
    ASSERT_EQ(video.size(), 64u);
    uint16_t source = (uint16_t)(a.base + 64 * frame);
    for (int k = 0; k < 64; ++k) {
        uint16_t to = (uint16_t)((k < 32 ? a.first : a.second) + (k & 31));
        EXPECT_EQ(video[k].address, to) << "byte " << k;
        EXPECT_EQ(video[k].value, rom_tag((uint16_t)(source + k))) << "byte " << k;
    }
}

TEST_P(MapVBlankEffectsArea, the_animation_waits_for_its_node_flag) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    for (const AreaAnimation* a : {&kArea1, &kArea2}) {
        SCOPED_TRACE(a->routine);
        prepare(m);
        m.poke(0xA86C, {0x7F});
        m.poke(0xA86F, {0x7F});
        m.poke(a == &kArea1 ? 0xA86C : 0xA86F, {0x80});  // the other area's flag
        m.set8("map_area_anim_delay", 13);
        m.set8("map_area_anim_step", 5);
        watch(m, {{0x8000, 0x9FFF}});
        ASSERT_TRUE(m.call(a->routine));
        EXPECT_TRUE(m.bus_log().empty());
        EXPECT_EQ(m.get8("map_area_anim_delay"), 13);
        EXPECT_EQ(m.get8("map_area_anim_step"), 5);
    }
}

TEST_P(MapVBlankEffectsArea, after_a_reset_the_first_frame_comes_at_the_14th_vblank_with_entry_1) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    for (const AreaAnimation* a : {&kArea1, &kArea2}) {
        SCOPED_TRACE(a->routine);
        prepare(m);
        m.poke(a->flag, {0x80});
        m.set8("map_area_anim_delay", 0);
        m.set8("map_area_anim_step", 0);
        for (int call = 1; call <= 14; ++call) {
            watch(m, {{0x8000, 0x9FFF}});
            ASSERT_TRUE(m.call(a->routine));
            EXPECT_EQ(m.get8("map_area_anim_delay"), call % 14) << "call " << call;
            EXPECT_EQ(m.get8("map_area_anim_step"), call / 14) << "call " << call;
            if (call < 14) {
                EXPECT_TRUE(m.bus_log().empty()) << "call " << call;
            }
        }
        expect_frame_copied(m.bus_log(), *a, a->frame(1));
        EXPECT_EQ(m.bank(), 0x0F);
    }
}

TEST_P(MapVBlankEffectsArea, area_1_cycles_through_64_entries_and_area_2_through_8) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    for (const AreaAnimation* a : {&kArea1, &kArea2}) {
        for (uint8_t step : {0x06, 0x0F, 0x3E, 0x3F, 0xFF}) {
            SCOPED_TRACE(std::string(a->routine) + ", step " + std::to_string(step));
            prepare(m);
            m.poke(a->flag, {0xC1});
            m.set8("map_area_anim_delay", 13);
            m.set8("map_area_anim_step", step);
            watch(m, {{0x8000, 0x9FFF}});
            ASSERT_TRUE(m.call(a->routine));
            uint8_t next = (uint8_t)(step + 1);
            EXPECT_EQ(m.get8("map_area_anim_step"), next);
            expect_frame_copied(m.bus_log(), *a, a->frame(next % a->entries));
        }
    }
}

TEST_P(MapVBlankEffectsArea, area_5_copies_the_frame_of_bits_5_4_while_bits_3_0_are_not_all_zero) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    const struct {
        uint8_t counter;
        int source;  // -1: nothing copied
    } cases[] = {{0x00, -1}, {0x30, -1}, {0xF0, -1}, {0x01, 0x5C00}, {0x1F, 0x5C20}, {0x2A, 0x5C40}, {0xF8, 0x5C60}};
    for (const auto& c : cases) {
        SCOPED_TRACE("map_frame_counter " + std::to_string(c.counter));
        prepare(m);
        m.fill(0x9000, 0x20, 0x77);
        m.set8("map_frame_counter", c.counter);
        watch(m, {{0x8000, 0x9FFF}});
        ASSERT_TRUE(m.call("func_0f_6d35"));
        const Log& video = m.bus_log();
        if (c.source < 0) {
            EXPECT_TRUE(video.empty());
            EXPECT_EQ(m.peek(0x9000), 0x77) << "the last frame stays";
            continue;
        }
        ASSERT_EQ(video.size(), 32u);
        for (int k = 0; k < 32; ++k) {
            EXPECT_EQ(video[k].address, 0x9000 + k);
            EXPECT_EQ(video[k].value, rom_tag((uint16_t)(c.source + k))) << "byte " << k;
        }
        EXPECT_EQ(m.bank(), 0x0F);
    }
}

// ---------------------------------------------------------------------------------------------
// The whole VBlank with every effect at work and the LCD on: each video write lands in mode 1.

TEST_P(MapVBlankEffectsBudget, every_effect_writes_video_memory_inside_the_vblank) {
    KitProgram& prog = effects_program(GetParam());
    KitMachine m(prog);
    struct Run {
        uint8_t submode;
        uint8_t frame_counter;
        size_t writes;
    };
    // The overview's four frames write the four strips in turn; then areas 1, 2, 5 and the four
    // purchase screens with their marker.
    const Run runs[] = {{0x00, 0x00, 20}, {0x00, 0x01, 20}, {0x00, 0x02, 20}, {0x00, 0x03, 20},
                        {0x01, 0x00, 64}, {0x02, 0x00, 64}, {0x05, 0x00, 32},
                        {0x09, 0x00, 63}, {0x0A, 0x00, 63}, {0x0B, 0x00, 63}, {0x0C, 0x00, 63}};
    const int record_of_frame[4] = {0, 3, 2, 1};  // top, right, left, bottom
    prepare(m);
    prepare_vblank(m);
    for (const Run& r : runs) {
        SCOPED_TRACE("map_submode " + std::to_string(r.submode) + ", frame_counter " + std::to_string(r.frame_counter));
        for (int n = 0; n < 4; ++n) put_strip(m, n, kStrips[n].start);
        m.set8("map_submode", r.submode);
        m.set8("frame_counter", r.frame_counter);
        m.poke(0xA86C, {0x80});
        m.poke(0xA86F, {0x80});
        m.set8("map_area_anim_delay", 13);
        m.set8("map_frame_counter", 0x35);
        m.set8("map_node", (uint8_t)(0x6E + (r.submode & 3)));
        m.set8("map_strip_position", 0x7C);
        m.set8("map_miss_mark", 0x8F);
        m.clear_calls();
        watch(m, {{0x8000, 0x9FFF}});
        ASSERT_TRUE(run_vblank(m));
        const Log& video = m.bus_log();
        EXPECT_EQ(video.size(), r.writes);
        for (const KitBusAccess& a : video) EXPECT_EQ(a.mode, 1) << a;
        if (r.submode == 0) {
            EXPECT_EQ(m.calls(), Calls{"func_0f_6853"});
            const StripCase& s = kStrips[record_of_frame[r.frame_counter]];
            for (size_t k = 0; k < video.size() && k < 20; ++k)
                EXPECT_EQ(video[k].address, strip_cell(s, (int)k)) << "strip write " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MapVBlankEffectsStrips, ::testing::Range(0, kForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapVBlankEffectsBands, ::testing::Range(0, kForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapVBlankEffectsWindow, ::testing::Range(0, kForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapVBlankEffectsArea, ::testing::Range(0, kForms));
INSTANTIATE_TEST_SUITE_P(Forms, MapVBlankEffectsBudget, ::testing::Range(0, kForms));

}  // namespace
