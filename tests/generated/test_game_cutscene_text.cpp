// The story cut-scene's text: the VBlank tail of bank 0x1A that prints the story text row by row
// and writes the tile block, the text phase 1A:409E with its split and wave band, a three-page text
// from phase 17 to the last phase, and the palette flash 1A:430F, translated and interpreted in
// lockstep, with the bus-access log for orders and timings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/cutscene_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLCDC = 0xFF40, kSTAT = 0xFF41, kSCX = 0xFF43, kLY = 0xFF44, kDMA = 0xFF46;
constexpr uint16_t kTimerLo = 0xA266, kTimerHi = 0xA267, kVblankDone = 0xFF82;
constexpr uint8_t kScrollX = 0x37;  // what the home handler copies to SCX first

// A text row as its characters.
Bytes chars(const char* s) {
    Bytes b(s, s + 20);
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The tile a character becomes: character - 0x30, the space's 0xF0 made 0xFF.
uint8_t tile_of(uint8_t c) {
    uint8_t t = (uint8_t)(c - 0x30);
    return t == 0xF0 ? 0xFF : t;
}
Bytes tiles_of(const Bytes& row) {
    Bytes out;
    for (uint8_t c : row) out.push_back(tile_of(c));
    return out;
}
const Bytes kBlankTiles(20, 0xFF);

// Texts of the printer's tests, in bank 0x1A.
const Bytes kRowDigits = chars("0123456789A /0123456");
const Bytes kRowSecond = chars("9876543210AAAAAAAAAA");
const Bytes kRowLast = chars("ABCDEFGHIJ0000099999");
constexpr uint16_t kPageText = 0x6000;  // four rows, the second blank, then the end mark
const Bytes kPage = kRowDigits + Bytes{0xFF} + kRowSecond + kRowLast + Bytes{0xFE};
constexpr uint16_t kEarlyEndText = 0x6100;  // the end mark after a row that is not a page's last
const Bytes kEarlyEnd = kRowSecond + Bytes{0xFE} + chars("1234567890123456789A");

uint16_t map_row(int r) { return (uint16_t)(0x9A20 + 0x20 * r); }

// Sets the registers to known values, enables interrupts and spins at 1A:7F0D: the interrupted
// code of the printer's tests.
const char* kSpin = R"(
.section 1A:7F00
func_1a_7f00:
        ld bc,0x1234
        ld de,0x5678
        ld hl,0x9ABC
        ld a,0x3C
        scf
        ei
.spin:
        jr .spin
)";
constexpr uint16_t kSpinAt = 0x7F0D;

// A three-page story: each page's four rows as map tiles, and the text (blank rows as 0xFF).
struct StoryRow {
    bool blank;
    const char* text;
};
const std::vector<std::vector<StoryRow>> kStory = {
    {{false, "STORY 1 LINE 1 01234"}, {true, ""}, {false, "LINE 3 OF PAGE ONE  "}, {false, "9 8 7 6 5 4 3 2 1 0 "}},
    {{true, ""}, {false, "PAGE TWO 0000 AAAAAA"}, {true, ""}, {false, "/LAST OF PAGE TWO/ /"}},
    {{false, "THREE  ONE          "}, {false, "THREE TWO 2222222222"}, {false, "THREE THREE 33333333"}, {true, ""}},
};
Bytes story_text() {
    Bytes t;
    for (const auto& page : kStory)
        for (const StoryRow& row : page) t = t + (row.blank ? Bytes{0xFF} : chars(row.text));
    return t + Bytes{0xFE};
}
Bytes story_tiles(const StoryRow& row) { return row.blank ? kBlankTiles : tiles_of(chars(row.text)); }

// The carts: 0 the VBlank tail listed, reached through the game's VBlank handler (the phases stood
// in for); 1 the text phase listed, called from the kit's trampoline; 2 the tail, the text phase
// and the last phase listed, from power-on; 3 the flash's (its test adds the table), with the
// routines after the table as listed.
KitCart cart_of(int kind) {
    CutsceneCart c;
    c.whole_run = kind == 2;
    if (kind != 1 && kind != 3) c.without.insert("func_1a_4528");
    if (kind == 1 || kind == 2) c.without.insert("func_1a_409e");
    if (kind == 2) c.without.insert("func_1a_4267");
    if (kind == 3) c.without = {"func_1a_4398", "func_1a_43bd"};  // the bytes after the table as listed
    KitCart cart = cutscene_cart(c);
    if (kind == 0) {
        cart.data.push_back({0x1A, kPageText, kPage});
        cart.data.push_back({0x1A, kEarlyEndText, kEarlyEnd});
        cart.listings.push_back(kSpin);
    }
    if (kind == 1 || kind == 2) cart.data.push_back({0x1A, kSceneWaveTable, scene_wave_table()});
    if (kind == 2) cart.data.push_back({0x1A, 0x56CE, story_text()});  // scene_text
    if (kind == 1) cart.listings.push_back(kSceneLineWait);
    return cart;
}
KitProgram& program_of(int kind) {
    static KitProgram progs[4];
    static bool built[4] = {false, false, false, false};
    if (!built[kind]) {
        EXPECT_TRUE(progs[kind].build(cart_of(kind)));
        built[kind] = true;
    }
    return progs[kind];
}
KitProgram& printer_program() { return program_of(0); }
KitProgram& phase_program() { return program_of(1); }
KitProgram& story_program() { return program_of(2); }

// From power-on to the main loop, then game state 0x13 at `phase`: no copy pending, no hook, no
// row, no block, scroll_x known; each frame run after it is a VBlank, then a pass of the main loop.
::testing::AssertionResult ready_scene(KitMachine& m, uint8_t phase) {
    ::testing::AssertionResult r = m.run_until([](const OTContext* t) { return t->pc == 0x0264; });
    if (!r) return r;
    m.set8("game_state", 0x13);
    m.set8("cutscene_phase", 19);
    m.set8("vram_copy_busy", 0);
    m.set8("tile_window_step", 0);
    m.set8("scroll_x", kScrollX);
    m.set8("cutscene_rows_pending", 0);
    m.set8("cutscene_block_request", 0);
    m.set8("cutscene_text_end", 0);
    m.set8("figure_base_y", 0x2C);
    m.set16("frame_timer", 0x0040);
    // One frame in the last phase, so that each frame run from here begins with a VBlank.
    r = m.run_frames(1);
    m.set8("cutscene_phase", phase);
    m.set16("frame_timer", 0x0040);
    return r;
}

// Game state 0x13 as above, the DMA routine in place, the VBlank interrupt alone enabled and the
// CPU spinning in kSpin: each frame run from here is one VBlank through the game's handler.
::testing::AssertionResult ready_vblank(KitMachine& m) {
    m.after_start_up(0x1A);
    put_oam_dma_routine(m);
    m.set8("game_state", 0x13);
    m.set8("vram_copy_busy", 0);
    m.set8("tile_window_step", 0);
    m.set8("scroll_x", kScrollX);
    m.set8("cutscene_rows_pending", 0);
    m.set8("cutscene_block_request", 0);
    m.set8("cutscene_text_end", 0);
    m.poke(0xFF0F, {0x00});
    m.poke(0xFFFF, {0x01});
    m.each([](OTContext* c) { c->pc = 0x7F00; });
    ::testing::AssertionResult r = m.run_frames(1);
    m.set16("frame_timer", 0x0040);
    return r;
}

void set_text(KitMachine& m, uint16_t pointer, uint8_t rows) {
    m.set16("cutscene_text_ptr", pointer);
    m.set8("cutscene_rows_pending", rows);
}

void watch_tail(KitMachine& m) {
    m.log_bus({{0x2000, 0x3FFF}, {kSCX, kSCX}, {kDMA, kDMA}, {0x9800, 0x9BFF}, {kTimerLo, kTimerHi},
               {0xA2E2, 0xA2E2}, {kVblankDone, kVblankDone}});
    m.clear_bus_log();
}

std::string event(uint16_t address, uint8_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X=%02X", address, value);
    return text;
}
std::vector<std::string> row_events(uint16_t at, const Bytes& tiles) {
    std::vector<std::string> out;
    for (size_t k = 0; k < tiles.size(); k++) out.push_back(event((uint16_t)(at + k), tiles[k]));
    return out;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<std::string> kTailStart = {"FF46=A1", "FF43=00", "FF43=00"};  // the DMA, SCX 0 twice
const std::vector<std::string> kTailEnd = {"2100=1A", "FF82=01"};              // bank, vblank_done
const std::vector<std::string> kTimerLoad = {"A267=01", "A266=00"};            // 0x0100, high byte first
const std::vector<std::string> kBlock = {"9948=89", "9949=8A", "994A=8B", "9968=99", "9969=9A", "996A=9B",
                                         "A2E2=00"};  // the tile block, then the request cleared

// The writes of the frame's cut-scene VBlank tail, from the start of the OAM DMA to the store of
// vblank_done (empty when no DMA was started); `scx_before` gets the SCX write before it.
std::vector<std::string> tail_events(const KitMachine& m, int* scx_before = nullptr) {
    std::vector<std::string> out;
    int scx = -1;
    bool in = false;
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write) continue;
        if (a.address == kDMA) in = true;
        if (!in) {
            if (a.address == kSCX) scx = a.value;
            continue;
        }
        out.push_back(event(a.address, a.value));
        if (a.address == kVblankDone) break;
    }
    if (scx_before) *scx_before = scx;
    return out;
}

// ---------------------------------------------------------------------------------------------
// The VBlank tail, through the game's VBlank handler in game state 0x13

TEST(CutsceneTextPrinter, a_page_goes_row_by_row_to_map_rows_17_to_20_then_the_timer_reads_0x0100) {
    KitMachine m(printer_program());
    ASSERT_TRUE(ready_vblank(m));
    set_text(m, kPageText, 4);
    m.fill(0x9A00, 0xA0, 0x55);
    const Bytes rows[4] = {tiles_of(kRowDigits), kBlankTiles, tiles_of(kRowSecond), tiles_of(kRowLast)};
    // The character rule by its numbers: '0'-'9' tiles 0-9, 'A' 0x11, ' ' and '/' 0xFF.
    EXPECT_EQ(rows[0], (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x11, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 6}));
    const uint16_t pointers[4] = {kPageText + 20, kPageText + 21, kPageText + 41, kPageText + 61};
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE("row " + std::to_string(r));
        watch_tail(m);
        ASSERT_TRUE(m.run_frames(1));
        int scx_before = -1;
        std::vector<std::string> expected = kTailStart + row_events(map_row(r), rows[r]);
        if (r == 3) expected = expected + kTimerLoad;  // high byte first
        EXPECT_EQ(tail_events(m, &scx_before), expected + kTailEnd);
        EXPECT_EQ(scx_before, kScrollX);  // the home handler's copy came first
        EXPECT_EQ(m.get8("cutscene_rows_pending"), 3 - r);
        EXPECT_EQ(m.get16("cutscene_text_ptr"), pointers[r]);
        EXPECT_EQ(m.get8("cutscene_text_end"), r == 3 ? 0xFF : 0x00);  // the 0xFE after the last row
        for (int c = 20; c < 32; c++) EXPECT_EQ(m.peek((uint16_t)(map_row(r) + c)), 0x55) << c;
    }
    EXPECT_EQ(m.get16("frame_timer"), 0x0100);
    for (int r = 0; r < 4; r++) EXPECT_EQ(peek_bytes(m, map_row(r), 20), rows[r]) << r;
    EXPECT_EQ(peek_bytes(m, 0x9A00, 20), Bytes(20, 0x55));  // the row above is not touched

    // No row and no request: the DMA, SCX 0 twice and the end of the interrupt.
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_EQ(tail_events(m), kTailStart + kTailEnd);
    EXPECT_EQ(m.get16("cutscene_text_ptr"), kPageText + 61);
    EXPECT_EQ(m.get16("frame_timer"), 0x00FF);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(CutsceneTextPrinter, an_end_mark_after_a_row_that_is_not_the_pages_last_is_printed_next_frame) {
    KitMachine m(printer_program());
    ASSERT_TRUE(ready_vblank(m));
    set_text(m, kEarlyEndText, 2);
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_EQ(tail_events(m), kTailStart + row_events(map_row(2), tiles_of(kRowSecond)) + kTailEnd);
    EXPECT_EQ(m.get8("cutscene_text_end"), 0xFF);
    EXPECT_EQ(m.get16("cutscene_text_ptr"), kEarlyEndText + 20);  // on the mark
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));
    Bytes last = Bytes{0xCE} + tiles_of(chars("1234567890123456789A"));  // 0xFE - 0x30, then the rest
    last.resize(20);
    EXPECT_EQ(tail_events(m), kTailStart + row_events(map_row(3), last) +
                                  kTimerLoad + kTailEnd);
    EXPECT_EQ(m.get16("cutscene_text_ptr"), kEarlyEndText + 40);
    EXPECT_EQ(m.get8("cutscene_text_end"), 0xFF);
    EXPECT_EQ(m.get8("cutscene_rows_pending"), 0);
}

TEST(CutsceneTextPrinter, the_tile_block_waits_for_a_frame_without_a_row_then_the_request_is_cleared) {
    KitMachine m(printer_program());
    ASSERT_TRUE(ready_vblank(m));
    set_text(m, kPageText, 1);
    m.set8("cutscene_block_request", 0xFF);
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));  // the row, not the block
    EXPECT_EQ(tail_events(m), kTailStart + row_events(map_row(3), tiles_of(kRowDigits)) +
                                  kTimerLoad + kTailEnd);
    EXPECT_EQ(m.get8("cutscene_block_request"), 0xFF);
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));  // the block, in its order, then the request cleared
    EXPECT_EQ(tail_events(m), kTailStart + kBlock + kTailEnd);
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));  // one-shot
    EXPECT_EQ(tail_events(m), kTailStart + kTailEnd);
}

TEST(CutsceneTextPrinter, the_interrupted_registers_come_back_and_interrupts_are_enabled_after_the_reti) {
    KitMachine m(printer_program());
    ASSERT_TRUE(ready_vblank(m));
    set_text(m, kPageText, 4);
    m.set8("vblank_done", 0);
    ASSERT_EQ(m.t->pc, kSpinAt);
    uint16_t sp = m.pair("sp");
    ASSERT_TRUE(m.run_until([&m](const OTContext* t) { return t->pc == kSpinAt && m.peek(kVblankDone) == 1; }));
    EXPECT_EQ(m.get8("cutscene_rows_pending"), 3);  // the tail ran and printed a row
    EXPECT_EQ(m.t->a, 0x3C);
    EXPECT_EQ(m.t->f_c, 1);
    EXPECT_EQ(m.pair("bc"), 0x1234);
    EXPECT_EQ(m.pair("de"), 0x5678);
    EXPECT_EQ(m.pair("hl"), 0x9ABC);
    EXPECT_EQ(m.pair("sp"), sp);
    EXPECT_EQ(m.t->ime, 1);
    EXPECT_EQ(m.bank(), 0x1A);
}

TEST(CutsceneTextPrinter, a_frame_with_a_copy_pending_never_reaches_the_tail) {
    KitMachine m(printer_program());
    ASSERT_TRUE(ready_vblank(m));
    set_text(m, kPageText, 4);
    m.set8("vram_copy_bank", 0x1A);  // one step's worth: 64 bytes of the text to 0x8000
    m.set16("vram_copy_src", kPageText);
    m.set16("vram_copy_dst", 0x8000);
    m.set16("vram_copy_len", 0x0040);
    m.set8("vram_copy_busy", 0xFF);
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_TRUE(tail_events(m).empty());  // no DMA, no row
    int last_scx = -1;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address == kSCX) last_scx = a.value;
    EXPECT_EQ(last_scx, kScrollX);
    EXPECT_EQ(m.get8("cutscene_rows_pending"), 4);
    EXPECT_EQ(m.get16("cutscene_text_ptr"), kPageText);
    watch_tail(m);
    ASSERT_TRUE(m.run_frames(1));  // the copy done: the first row
    EXPECT_EQ(tail_events(m), kTailStart + row_events(map_row(0), tiles_of(kRowDigits)) + kTailEnd);
}

// ---------------------------------------------------------------------------------------------
// The text phase, called on its own from a given line

bool is(const KitBusAccess& a, uint16_t address, bool write) { return a.address == address && a.write == write; }

struct PhaseFrame {
    uint16_t timer;
    uint8_t rows, end;
    uint8_t counter;
};

// Runs the text phase once from line `line` with the variables given; the log of its registers,
// the bank register and the text variables.
std::vector<KitBusAccess> run_text_phase(KitMachine& m, const PhaseFrame& f, uint8_t line = 0x90) {
    m.after_start_up(0x1A);
    m.set8("cutscene_phase", 18);
    m.set16("frame_timer", f.timer);
    m.set8("cutscene_rows_pending", f.rows);
    m.set8("cutscene_text_end", f.end);
    m.set8("frame_counter", f.counter);
    m.set8("figure_base_y", 0x2C);
    scene_wait_for_line(m, line);
    m.log_bus({{kLCDC, kSTAT}, {kSCX, kSCX}, {kLY, kLY}, {0x2000, 0x3FFF}, {kTimerLo, kTimerHi},
               {0xA2D6, 0xA2D6}, {0xA2D8, 0xA2D8}, {0xA2DD, 0xA2DD}});
    m.clear_bus_log();
    EXPECT_TRUE(m.call("func_1a_409e"));
    return scene_registers_of(m);
}

size_t find(const std::vector<KitBusAccess>& log, size_t from, uint16_t address, bool write) {
    while (from < log.size() && !is(log[from], address, write)) from++;
    return from;
}

// Checks the split of one frame; returns the index of the LCDC 0xD3 store.
size_t check_split(const std::vector<KitBusAccess>& log) {
    EXPECT_TRUE(is(log.at(0), kLCDC, true) && log[0].value == 0xC3) << log[0];
    size_t k = 1;
    for (; k + 1 < log.size() && is(log[k], kLY, false) && log[k].value >= 0x0C; k++)
        EXPECT_EQ(log[k + 1].cycle - log[k].cycle, 40u) << log[k + 1];
    EXPECT_TRUE(is(log.at(k), kLY, false) && log[k].value < 0x0C) << log[k];
    EXPECT_TRUE(log.at(k + 1).write && log[k + 1].address < 0x4000 && log[k + 1].value == 0x01) << log[k + 1];
    size_t split = find(log, k + 1, kLY, false);
    bool sound = false;
    for (size_t n = k + 1; n < split && n < log.size(); n++)
        sound = sound || (log[n].write && log[n].address < 0x4000 && log[n].value == 0x04);
    EXPECT_TRUE(sound) << "no sound call before the split";
    size_t d3 = find(log, split, kLCDC, true);
    if (d3 >= log.size()) {
        ADD_FAILURE() << "no second LCDC store";
        return d3;
    }
    EXPECT_EQ(log[d3].value, 0xD3);
    const KitBusAccess& seen = log[d3 - 1];
    EXPECT_TRUE(is(seen, kSTAT, false) && (seen.value & 3) == 0) << seen;
    EXPECT_EQ(log[d3].cycle - seen.cycle, 40u) << log[d3];
    EXPECT_EQ(log[d3].ly, 0x6F) << log[d3];
    // The line wait and the STAT wait: 36 cycles a pass each, 32 from the last LY read to the first
    // STAT read.
    for (size_t n = split; n + 1 < d3; n++) {
        bool change = is(log[n], kLY, false) && is(log[n + 1], kSTAT, false);
        EXPECT_EQ(log[n + 1].cycle - log[n].cycle, change ? 32u : 36u) << log[n + 1];
        if (is(log[n], kLY, false)) {
            EXPECT_EQ(log[n].value < 0x6F, !change) << log[n];
        }
    }
    return d3;
}

// Checks the wave after the split's store at `d3`: an SCX value for every line from the first STAT read
// (108 cycles after the split's), each 144 cycles after the STAT read that saw mode 0, the table's
// entry for the LY read 76 cycles after it; up to the first LY read at 0x8B or past it. Returns the
// index after the loop's last LY read.
size_t check_wave_band(const std::vector<KitBusAccess>& log, size_t d3, uint8_t counter) {
    size_t k = d3 + 1;
    while (k < log.size() && !is(log[k], kSTAT, false) && !is(log[k], kSCX, true)) k++;  // the timer's read
    EXPECT_TRUE(k < log.size() && is(log[k], kSTAT, false)) << "no wave";
    if (k >= log.size()) return k;
    EXPECT_EQ(log[k].cycle - log[d3 - 1].cycle, 108u) << log[k];
    uint8_t shift = (uint8_t)((counter & 0x3C) >> 2);
    int lines = 0, line = -1;
    while (k < log.size() && is(log[k], kSTAT, false)) {
        size_t seen = k;
        while (seen + 1 < log.size() && is(log[seen + 1], kSTAT, false)) {
            EXPECT_NE(log[seen].value & 3, 0) << log[seen];
            EXPECT_EQ(log[seen + 1].cycle - log[seen].cycle, 36u) << log[seen + 1];
            seen++;
        }
        EXPECT_EQ(log[seen].value & 3, 0) << log[seen];
        // No line skipped. A line may get two passes: a pass (196 cycles) is shorter than the
        // horizontal blank (204 dots less SCX AND 7), so a pass that saw mode 0 early in it reads
        // STAT again in its last dot, where LY already shows the next line, or in the next line's
        // first four dots, which still show mode 0.
        if (line >= 0) {
            EXPECT_TRUE(log[seen].ly == line || log[seen].ly == line + 1) << log[seen];
        }
        line = log[seen].ly;
        if (seen + 3 >= log.size()) {
            ADD_FAILURE() << "the wave's pass is cut short";
            return log.size();
        }
        const KitBusAccess &ly = log[seen + 1], &scx = log[seen + 2], &bound = log[seen + 3];
        EXPECT_TRUE(is(ly, kLY, false) && ly.cycle - log[seen].cycle == 76u) << ly;
        EXPECT_TRUE(is(scx, kSCX, true) && scx.cycle - log[seen].cycle == 144u) << scx;
        EXPECT_EQ(scx.value, scene_wave_value((ly.value + shift) & 0x0F)) << scx << " after " << ly;
        EXPECT_TRUE(is(bound, kLY, false)) << bound;
        lines++;
        k = seen + 4;
        if (bound.value >= 0x8B) break;
    }
    EXPECT_EQ(log[k - 1].value, 0x8B) << log[k - 1];  // the loop ends on the line it reaches
    EXPECT_GE(lines, 0x8B - 0x6F);
    return k;
}

std::vector<std::string> variable_events(const std::vector<KitBusAccess>& log, size_t from) {
    std::vector<std::string> out;
    for (size_t k = from; k < log.size(); k++) {
        const KitBusAccess& a = log[k];
        if (a.address < 0xA000 || a.address >= 0xFF00) continue;
        out.push_back(a.write ? event(a.address, a.value) : "?" + event(a.address, 0).substr(0, 4));
    }
    return out;
}

TEST(CutsceneTextPhase, each_frame_splits_at_line_0x6f_and_waves_by_the_timers_low_byte_alone) {
    struct Row {
        PhaseFrame f;
        bool wave;
        std::vector<std::string> after;  // the text variables' accesses after the split
    };
    // ?A266 first: the wave test's read of the low byte.
    const std::vector<Row> rows = {
        {{0x01E0, 1, 0, 0x00}, true, {"?A266", "?A2D6"}},  // a row pending: back after the wave
        {{0x00FF, 3, 0, 0x04}, true, {"?A266", "?A2D6"}},
        {{0x001F, 0, 0, 0x3C}, true, {"?A266", "?A2D6", "?A2D8", "?A267", "?A266"}},
        {{0x0100, 0, 0, 0x08}, true, {"?A266", "?A2D6", "?A2D8", "?A267", "?A266"}},  // not out
        {{0x0120, 2, 0, 0x00}, false, {"?A266", "?A2D8", "?A267", "?A266"}},  // rows not looked at
        {{0x00DF, 0, 0, 0x00}, false, {"?A266", "?A2D8", "?A267", "?A266"}},
        {{0x0000, 0, 0, 0x10}, true, {"?A266", "?A2D6", "?A2D8", "?A267", "?A266", "A2D6=04", "A267=00", "A266=FF"}},
        {{0x0100, 0, 0xFF, 0x00}, true, {"?A266", "?A2D6", "?A2D8", "?A2DD", "A2DD=13"}},
        {{0x0050, 2, 0xFF, 0x00}, false, {"?A266", "?A2D8", "?A2DD", "A2DD=13"}},
        {{0x00F0, 2, 0xFF, 0x00}, true, {"?A266", "?A2D6"}},
    };
    KitMachine m(phase_program());
    for (const Row& row : rows) {
        SCOPED_TRACE("timer " + std::to_string(row.f.timer) + " rows " + std::to_string(row.f.rows) + " end " +
                     std::to_string(row.f.end));
        m.clear_calls();
        std::vector<KitBusAccess> log = run_text_phase(m, row.f);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].mode, 1) << log[0];  // LCDC 0xC3 in the vertical blank
        size_t d3 = check_split(log);
        ASSERT_LT(d3, log.size());
        bool waved = false;
        for (size_t k = d3; k < log.size(); k++) waved = waved || is(log[k], kSCX, true);
        EXPECT_EQ(waved, row.wave);
        if (row.wave) check_wave_band(log, d3, row.f.counter);
        EXPECT_EQ(variable_events(log, d3), row.after);
        EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_04_4030"}));
    }
}

TEST(CutsceneTextPhase, entered_after_line_0x0c_it_waits_for_the_top_of_the_next_frame) {
    KitMachine m(phase_program());
    std::vector<KitBusAccess> log = run_text_phase(m, {0x0080, 0, 0, 0}, 0x20);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].ly, 0x20) << log[0];
    size_t figure = 1;
    bool vblank = false;
    for (; figure < log.size() && is(log[figure], kLY, false); figure++) vblank = vblank || log[figure].value >= 0x90;
    EXPECT_TRUE(vblank);
    ASSERT_LT(figure, log.size());
    EXPECT_LT(log[figure - 1].value, 0x0C);
    check_split(log);
}

// ---------------------------------------------------------------------------------------------
// A three-page story from phase 17 to the last phase, from the main loop, in lockstep

// A page's cycle is 260 frames: four rows, then frame_timer 0x0100 down to 0. The run keeps the
// frames around each edge of the wave and cuts the stretches between them once the page is
// printed: after the phase has seen `from`, frame_timer is set so that the next frame sees `to`
// (the VBlank counts it down first). That keeps a page to 20 frames of the whole machine.
struct TimerCut {
    uint16_t from, to;
};
const TimerCut kCuts[] = {{0x00FC, 0x00E2}, {0x00DF, 0x0020}, {0x001D, 0x0003}};
constexpr unsigned kCutFrames = (0xFC - 0xE2 - 1) + (0xDF - 0x20 - 1) + (0x1D - 0x03 - 1);  // 240
TEST(CutsceneStoryRun, three_pages_each_printed_row_by_row_and_shown_until_the_timer_is_out_then_the_last_phase) {
    KitMachine m(story_program());
    ASSERT_TRUE(ready_scene(m, 17));
    m.set8("scroll_y", 0x20);
    m.set16("frame_timer", 0x0005);  // the scroll is done: the text starts on the first frame
    m.fill(0x9A20, 0x80, 0x55);
    struct Frame {
        uint8_t phase, rows;
        uint16_t timer;                   // frame_timer as the phase saw it
        bool waved;                       // SCX written in the text band
        std::vector<std::string> starts;  // a page start's stores, in order
    };
    std::vector<Frame> frames;
    std::vector<Bytes> maps;  // the four map rows after each frame
    int cuts = 0;
    m.log_bus({{kSCX, kSCX}, {kTimerLo, kTimerHi}, {0xA2D6, 0xA2D6}});
    for (int n = 0; n < 300 && m.get8("cutscene_phase") != 19; n++) {
        m.clear_bus_log();
        ASSERT_TRUE(m.run_frames(1)) << "frame " << n;
        Frame f{m.get8("cutscene_phase"), m.get8("cutscene_rows_pending"), m.get16("frame_timer"), false, {}};
        bool started = false;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.write && a.address == kSCX && a.ly >= 0x6F && a.ly <= 0x8B) f.waved = true;
            if (a.write && a.address == 0xA2D6 && a.value == 4) started = true;
            if (started && a.write && a.address != kSCX && f.starts.size() < 3)
                f.starts.push_back(event(a.address, a.value));
        }
        frames.push_back(f);
        maps.push_back(peek_bytes(m, 0x9A20, 0x80));
        for (const TimerCut& cut : kCuts)
            if (f.rows == 0 && f.timer == cut.from) {
                m.set16("frame_timer", (uint16_t)(cut.to + 1));
                cuts++;
            }
    }
    ASSERT_EQ(m.get8("cutscene_phase"), 19);
    ASSERT_EQ(cuts, 2 * 3);
    // The page starts: phase 17's, then the text phase's at timer 0 (rows 4, timer 0x00FF).
    std::vector<size_t> starts;
    for (size_t n = 0; n < frames.size(); n++)
        if (!frames[n].starts.empty()) starts.push_back(n);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(frames[0].phase, 18);
    for (size_t p = 1; p < 3; p++) {
        EXPECT_EQ(frames[starts[p]].timer, 0x00FF) << p;
        EXPECT_EQ(frames[starts[p]].starts, (std::vector<std::string>{"A2D6=04", "A267=00", "A266=FF"})) << p;
    }
    // Four rows, then 0x0100 down to 0: 260 frames, less those cut.
    EXPECT_EQ(starts[1] - starts[0], 260u - kCutFrames);
    EXPECT_EQ(starts[2] - starts[1], 260u - kCutFrames);
    // The end: on the frame after the last page's fourth row.
    EXPECT_EQ(frames.size(), starts[2] + 5);
    for (size_t n = 0; n + 1 < frames.size(); n++) ASSERT_EQ(frames[n].phase, 18) << n;
    // Each page's rows, in place once its fourth row is printed and until the next page's first.
    for (size_t p = 0; p < 3; p++) {
        SCOPED_TRACE("page " + std::to_string(p));
        Bytes expected;
        for (const StoryRow& row : kStory[p]) expected = expected + story_tiles(row) + Bytes(12, 0x55);
        size_t until = p < 2 ? starts[p + 1] : frames.size() - 1;
        for (size_t n = starts[p] + 4; n <= until; n++) ASSERT_EQ(maps[n], expected) << "frame " << n;
        EXPECT_NE(maps[starts[p] + 3], expected);  // the fourth row only then
        for (size_t n = starts[p] + 1; n < starts[p] + 4; n++) EXPECT_NE(frames[n].rows, 0) << n;
    }
    // A page's cycle: waving while its rows print and from 0x0100 down to 0x00E0 (0x00FB-0x00E3
    // cut), still at 0x00DF and 0x0020 (the values between cut), waving from 0x001F to 0x0000
    // (0x001C-0x0004 cut), where the next page starts.
    const std::vector<uint16_t> kSeen = {0x0100, 0x00FF, 0x00FE, 0x00FD, 0x00FC, 0x00E2, 0x00E1, 0x00E0, 0x00DF,
                                         0x0020, 0x001F, 0x001E, 0x001D, 0x0003, 0x0002, 0x0001};
    for (size_t p = 0; p < 2; p++) {
        std::string cycle;
        for (size_t n = starts[p] + 1; n <= starts[p + 1]; n++) cycle += frames[n].waved ? 'w' : '.';
        EXPECT_EQ(cycle, std::string(3, 'w') + std::string(8, 'w') + ".." + std::string(7, 'w')) << p;
        for (size_t k = 0; k < kSeen.size(); k++) EXPECT_EQ(frames[starts[p] + 4 + k].timer, kSeen[k]) << p << " " << k;
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The palette flash

// A synthetic scene_flash_table: odd entries flash (0x40 + index), even ones 0; entry 40 the end
// mark, entry 48 (the last) 0x01.
Bytes flash_table() {
    Bytes t;
    for (int k = 0; k < 49; k++) t.push_back(k % 2 ? (uint8_t)(0x40 + k) : 0x00);
    t[40] = 0xFF;
    t[48] = 0x01;
    return t;
}

KitProgram& flash_program_with_table() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = cart_of(3);  // the kit's cart, the VBlank tail stood in for
        cart.data.push_back({0x1A, 0x4367, flash_table()});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

enum Flash { kNormal, kBlanked, kEnds };
Flash outcome_of(uint8_t table_byte) { return table_byte == 0xFF ? kEnds : table_byte ? kBlanked : kNormal; }

TEST(CutscenePaletteFlash, the_timer_and_the_table_choose_normal_blanked_or_the_end) {
    struct Row {
        uint16_t timer;
        int expected;  // a Flash, or -1: the outcome of the ROM byte at 1A:4367 + index
        int index;
    };
    const std::vector<Row> rows = {
        {0x0000, kEnds, 0},     {0x0007, kNormal, 0},  {0x0017, kNormal, 1},  // bit 3 clear: table not read
        {0x0018, kBlanked, 1},  {0x001F, kBlanked, 1}, {0x0008, kNormal, 0},  // entry 0: 0
        {0x0028, kNormal, 2},   {0x0118, kBlanked, 17}, {0x0108, kNormal, 16},
        {0x0288, kEnds, 40},    {0x0280, kNormal, 40}, {0x0308, kBlanked, 48},
        {0x0100, kNormal, 16},  {0x0700, kNormal, 0x70},
        {0x0318, -1, 49},       {0x0328, -1, 50},      {0x0800, -1, 0x80},    {0x0807, -1, 0x80},
        {0x0E03, -1, 0xE0},     {0x0F0F, -1, 0xF0},
    };
    KitMachine m(flash_program_with_table());
    bool blank_past = false, normal_past = false;
    for (const Row& row : rows) {
        SCOPED_TRACE("timer " + std::to_string(row.timer));
        Cutscene scene(m);
        scene.start(0x05, row.timer);
        m.set8("palette_bg", 0x77);
        m.set8("palette_obj0", 0x77);
        m.set8("palette_obj1", 0x77);
        Flash expected = (Flash)row.expected;
        if (row.expected < 0) {  // past the table: the bytes of the code after it
            expected = outcome_of(m.peek((uint16_t)(0x4367 + row.index)));
            blank_past = blank_past || expected == kBlanked;
            normal_past = normal_past || expected == kNormal;
        }
        m.clear_calls();
        m.log_bus({{0xA27E, 0xA280}, {0xA2DD, 0xA2DD}});
        m.clear_bus_log();
        ASSERT_TRUE(m.call("func_1a_430f"));
        std::vector<std::string> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back(event(a.address, a.value));
        const std::vector<std::vector<std::string>> by_outcome = {
            {"A27E=E1", "A27F=D2", "A280=39"}, {"A27E=00", "A27F=00", "A280=00"}, {"A2DD=06"}};
        EXPECT_EQ(writes, by_outcome[expected]);
        EXPECT_EQ(m.call_count("func_04_4030"), 0);  // no sound call
        EXPECT_EQ(m.get8("cutscene_phase"), expected == kEnds ? 6 : 5);
        EXPECT_EQ(kit_oam_drawn(m).size(), 1u);  // the figure, drawn first in any case
    }
    EXPECT_TRUE(blank_past);  // the code bytes past the table gave both outcomes
    EXPECT_TRUE(normal_past);
}

}  // namespace
