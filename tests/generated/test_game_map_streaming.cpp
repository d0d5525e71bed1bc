// Map streaming and the block reads: the edge streamer with its row and column streamers, the
// block list writer (alone, by its cost, and from the real VBlank handler with the LCD on), the
// full background redraw, the block-map read, the background-map address with its reverse and
// the tile read. The level map is position-tagged: each block_map byte is made from its block row
// and column, each block_defs entry from its block number, so a wrong place shows in the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

constexpr uint8_t kLevelBank = 0x03;
constexpr uint16_t kListEnd = 0xAA60;  // one strip: 16 entries of 6 bytes from 0xAA00

// The block at block row r, column c: any 16 neighbours along a row or a column differ, and so
// do neighbouring rows and columns.
uint8_t tag(int r, int c) { return (uint8_t)((r * 0x13 + c) & 0x7F); }
// Tile k (0 top left, 1 top right, 2 bottom left, 3 bottom right) of block b.
uint8_t tile(int b, int k) { return (uint8_t)(b ^ (0x40 * k)); }
// What lies above the level's first row at 0xAD00 (the object slots): tagged by its column.
uint8_t above_level(int c) { return (uint8_t)(0x20 + (c & 0x3F)); }

// The block number the fixture holds at a block_map address (or beyond it).
uint8_t fixture_block(uint16_t address) {
    if (address >= 0xB000 && address < 0xE000) return tag((address - 0xB000) >> 8, address & 0xFF);
    if ((address >> 8) == 0xAD) return above_level(address & 0xFF);
    ADD_FAILURE() << "no fixture byte at 0x" << std::hex << address;
    return 0;
}

KitCart streaming_cart() {
    KitCart cart;
    cart.header.min_banks = 4;
    cart.stand_ins = {{"func_0348", "xor a\nldh (LCDC),a\nret"}, {"func_208c"}, {"func_387e"}, {"func_076e"}};
    // Level code that lets the VBlank interrupt in while the edge streamer queues a strip, and
    // waits for that VBlank.
    cart.listings = {R"(
.section 00:3F80
func_3f80:
        ei
        call func_087c
.wait:
        ld a,(vblank_done)
        and a
        jr z,.wait
        di
        ret
)"};
    return cart;
}

// Start-up state with the tagged level in RAM: the block map, the block definitions for blocks
// 0x00-0xBE (the ones from 0x80 on lie past the table's end at 0xA7FF, below the stack) and the
// object slots above the map. Level bank 0x03, bank 0x01 mapped; the LCD off.
void load_level(KitMachine& m) {
    m.after_start_up(0x01);
    std::vector<uint8_t> map(0x3000), defs(4 * 0xBF), slots(0x100);
    for (int r = 0; r < 0x30; r++)
        for (int c = 0; c < 0x100; c++) map[r * 0x100 + c] = tag(r, c);
    for (int b = 0; b < 0xBF; b++)
        for (int k = 0; k < 4; k++) defs[4 * b + k] = tile(b, k);
    for (int c = 0; c < 0x100; c++) slots[c] = above_level(c);
    m.poke(0xB000, map);
    m.poke(0xA600, defs);
    m.poke(0xAD00, slots);
    m.set8("level_bank", kLevelBank);
    m.set8("LCDC", 0x00);
    m.clear_calls();
}

// The 6-byte entries of one strip, from its first block's stream coordinates by the layout of
// the level: block (c, r) lies at 0xB000 + 0x100 * r + c (each byte in 8 bits) and is drawn at
// 0x9800 + 0x40 * (r mod 16) + 2 * (c mod 16).
std::vector<uint8_t> strip_entries(uint16_t stream_y, uint16_t stream_x, bool column,
                                   const std::map<uint16_t, uint8_t>& planted = {}) {
    int row = (stream_y >> 4) & 0xFF, col = (stream_x >> 4) & 0xFF;
    std::vector<uint8_t> out;
    for (int k = 0; k < 16; k++) {
        int r = column ? (row + k) & 0xFF : row;
        int c = column ? col : (col + k) & 0xFF;
        uint16_t map = (uint16_t)(0xB000 + 0x100 * r + c);
        uint16_t bg = (uint16_t)(0x9800 + 0x40 * (r % 16) + 2 * (c % 16));
        uint8_t b = planted.count(map) ? planted.at(map) : fixture_block(map);
        out.insert(out.end(), {(uint8_t)bg, (uint8_t)(bg >> 8), tile(b, 0), tile(b, 1), tile(b, 2), tile(b, 3)});
    }
    return out;
}

using Writes = KitWrites;

// The strip queued from 0xAA00 with its end mark behind it and the pointer on the end mark.
void expect_strip(const KitMachine& m, uint16_t stream_y, uint16_t stream_x, bool column,
                  const std::map<uint16_t, uint8_t>& planted = {}) {
    EXPECT_EQ(peek_bytes(m, 0xAA00, 96), strip_entries(stream_y, stream_x, column, planted));
    EXPECT_EQ(m.peek(kListEnd), 0x00);
    EXPECT_EQ(m.peek(kListEnd + 1), 0x00);
    EXPECT_EQ(m.get16("block_list_write_ptr"), kListEnd);
}

// A byte of video memory as the machine holds it (the bus hides it while the LCD draws).
uint8_t vram(const KitMachine& m, uint16_t address) { return m.t->vram[address - 0x8000]; }

struct MapStreaming : ::testing::Test {
    KitProgram prog;
    void SetUp() override { ASSERT_TRUE(prog.build(streaming_cart())); }
};

// Edge streamer ------------------------------------------------------------------------------

TEST_F(MapStreaming, the_edge_of_the_frame_is_streamed_when_requested) {
    struct Row {
        const char* what;
        uint8_t frame_counter, request;
        uint16_t camera_y, camera_x;
        bool column;
        uint16_t stream_y, stream_x;  // Y +- 0x78, X - 0x80 or + 0x70, high bytes AND 0x0F
        uint8_t request_after;
    } rows[] = {
        {"top row", 0x40, 0x40, 0x0188, 0x0140, false, 0x0110, 0x00C0, 0x00},
        {"bottom row", 0x41, 0x80, 0x0188, 0x0140, false, 0x0200, 0x00C0, 0x00},
        {"left column", 0x06, 0x20, 0x0188, 0x0140, true, 0x0110, 0x00C0, 0x00},
        {"right column", 0xFF, 0x10, 0x0188, 0x0140, true, 0x0110, 0x01B0, 0x00},
        // A row serves both row requests, a column both column requests; bits 0-3 stay.
        {"top and bottom requested", 0x00, 0xC0, 0x0188, 0x0140, false, 0x0110, 0x00C0, 0x00},
        {"left and right requested, right frame", 0x03, 0x30, 0x0188, 0x0140, true, 0x0110, 0x01B0, 0x00},
        {"rows requested too, left frame", 0x02, 0xE0, 0x0188, 0x0140, true, 0x0110, 0x00C0, 0xC0},
        {"low bits kept", 0x00, 0x4F, 0x0188, 0x0140, false, 0x0110, 0x00C0, 0x0F},
        // Wrapping: columns 0xFA-0xFF then 0x00-0x09 of one block row; the background address
        // wraps inside its tile row.
        {"row from block column 0xFA", 0x00, 0x40, 0x0188, 0x0020, false, 0x0110, 0x0FA0, 0x00},
        {"row from block column 0x0D", 0x00, 0x40, 0x0188, 0x0150, false, 0x0110, 0x00D0, 0x00},
        // Above the level: row 0xFD, read at 0xAD00 + column.
        {"row above the level", 0x00, 0x40, 0x0050, 0x0140, false, 0x0FD8, 0x00C0, 0x00},
        {"left column at camera X 0x0040", 0x02, 0x20, 0x0188, 0x0040, true, 0x0110, 0x0FC0, 0x00},
        {"right column past screen column 15", 0x03, 0x10, 0x0188, 0x0FA0, true, 0x0110, 0x0010, 0x00},
        {"bottom row with a carry", 0x01, 0x80, 0x01A0, 0x0140, false, 0x0218, 0x00C0, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        load_level(m);
        m.set8("frame_counter", row.frame_counter);
        m.set8("scroll_request", row.request);
        m.set16("camera_y", row.camera_y);
        m.set16("camera_x", row.camera_x);
        m.set16("block_list_write_ptr", 0x1234);
        m.set8("stream_active", 0x00);
        m.fill(0xAA00, 0x80, 0x5A);
        m.log_bus({{0xFFAF, 0xFFB0}, {0xFFCC, 0xFFCF}});
        ASSERT_TRUE(m.call("func_087c"));
        // The tables' offsets, plainly.
        int up = row.frame_counter & 3;
        uint16_t want_x = (uint16_t)((up == 3 ? row.camera_x + 0x70 : row.camera_x - 0x80) & 0x0FFF);
        uint16_t want_y = (uint16_t)((up == 1 ? row.camera_y + 0x78 : row.camera_y - 0x78) & 0x0FFF);
        EXPECT_EQ(want_x, row.stream_x);
        EXPECT_EQ(want_y, row.stream_y);
        EXPECT_EQ(m.get16("stream_x"), row.stream_x);
        EXPECT_EQ(m.get16("stream_y"), row.stream_y);
        // The list pointer first (low byte, then high), then X and Y, low bytes first.
        Writes order = bus_writes(m);
        order.resize(std::min<size_t>(order.size(), 6));
        EXPECT_EQ(order, (Writes{{0xFFAF, 0x00}, {0xFFB0, 0xAA},
                                 {0xFFCE, (uint8_t)row.stream_x}, {0xFFCF, (uint8_t)(row.stream_x >> 8)},
                                 {0xFFCC, (uint8_t)row.stream_y}, {0xFFCD, (uint8_t)(row.stream_y >> 8)}}));
        EXPECT_EQ(m.get8("scroll_request"), row.request_after);
        EXPECT_EQ(m.get8("stream_active"), 0xFF);
        EXPECT_EQ(m.get8("current_bank"), kLevelBank);
        EXPECT_EQ(m.bank(), kLevelBank);
        expect_strip(m, row.stream_y, row.stream_x, row.column);
        EXPECT_EQ(m.peek(kListEnd + 2), 0x5A) << "nothing past the end mark";
    }
}

TEST_F(MapStreaming, the_right_column_of_camera_0x0140_0x0188_goes_down_the_map_and_wraps_to_its_top) {
    KitMachine m(prog);
    load_level(m);
    m.set8("frame_counter", 0x03);
    m.set8("scroll_request", 0x10);
    m.set16("camera_y", 0x0188);
    m.set16("camera_x", 0x0140);
    ASSERT_TRUE(m.call("func_087c"));
    EXPECT_EQ(m.get16("stream_x"), 0x01B0);
    EXPECT_EQ(m.get16("stream_y"), 0x0110);
    for (int k = 0; k < 16; k++) {
        SCOPED_TRACE(k);
        int row = 0x11 + k;  // block rows 0x11-0x20 of block column 0x1B, all in work RAM
        uint16_t bg = (uint16_t)(k < 15 ? 0x9856 + 0x40 * k : 0x9816);
        uint8_t b = tag(row, 0x1B);
        EXPECT_EQ(peek_bytes(m, (uint16_t)(0xAA00 + 6 * k), 6),
                  (std::vector<uint8_t>{(uint8_t)bg, (uint8_t)(bg >> 8), tile(b, 0), tile(b, 1), tile(b, 2), tile(b, 3)}));
    }
    EXPECT_EQ(peek_bytes(m, 0xAA00 + 6 * 14, 2), (std::vector<uint8_t>{0xD6, 0x9B}));
}

// Without the request of its frame the streamer selects the level's bank, resets the list
// pointer and stream_active, and changes nothing else.
TEST_F(MapStreaming, an_edge_not_requested_leaves_everything_but_bank_pointer_and_flag) {
    struct Row {
        const char* what;
        uint8_t frame_counter, request;
    } rows[] = {
        {"left frame, right requested", 0x02, 0x10},
        {"bottom frame, top requested", 0x01, 0x4F},
        {"top frame, nothing requested", 0x00, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        load_level(m);
        m.set8("frame_counter", row.frame_counter);
        m.set8("scroll_request", row.request);
        m.set16("camera_y", 0x0188);
        m.set16("camera_x", 0x0140);
        m.set16("block_list_write_ptr", 0x1234);
        m.set8("stream_active", 0x77);
        m.fill(0xAA00, 0x80, 0x5A);
        ASSERT_TRUE(m.call("func_087c"));  // once, so that the trampoline's return address is in place
        m.set16("block_list_write_ptr", 0x1234);
        m.set8("stream_active", 0x77);
        m.set8("current_bank", 0x01);
        m.set8("ROM_BANK", 0x01);
        std::vector<uint8_t> cart_ram = peek_bytes(m, 0xA000, 0x2000), hram = peek_bytes(m, 0xFF80, 0x7F);
        ASSERT_TRUE(m.call("func_087c"));
        EXPECT_EQ(m.get8("current_bank"), kLevelBank);
        EXPECT_EQ(m.bank(), kLevelBank);
        EXPECT_EQ(m.get16("block_list_write_ptr"), 0xAA00);
        EXPECT_EQ(m.get8("stream_active"), 0x00);
        cart_ram[0xA24E - 0xA000] = kLevelBank;
        cart_ram[0xA24C - 0xA000] = 0x00;
        hram[0xFFAF - 0xFF80] = 0x00;
        hram[0xFFB0 - 0xFF80] = 0xAA;
        EXPECT_EQ(peek_bytes(m, 0xA000, 0x2000), cart_ram);
        EXPECT_EQ(peek_bytes(m, 0xFF80, 0x7F), hram);
    }
}

TEST_F(MapStreaming, with_both_rows_requested_only_the_top_row_is_streamed) {
    KitMachine m(prog);
    load_level(m);
    m.set8("scroll_request", 0xC0);
    m.set16("camera_y", 0x0188);
    m.set16("camera_x", 0x0140);
    m.set8("frame_counter", 0x00);
    ASSERT_TRUE(m.call("func_087c"));
    EXPECT_EQ(m.get8("scroll_request"), 0x00);
    expect_strip(m, 0x0110, 0x00C0, false);
    std::vector<uint8_t> list = peek_bytes(m, 0xAA00, 0x80);
    m.set8("frame_counter", 0x01);
    ASSERT_TRUE(m.call("func_087c"));
    EXPECT_EQ(m.get8("stream_active"), 0x00);
    EXPECT_EQ(m.get16("stream_y"), 0x0110) << "the bottom row was not streamed";
    EXPECT_EQ(peek_bytes(m, 0xAA00, 0x80), list);
}

// Block numbers from 0x80 on take their tiles from past the definitions' end, as any other.
TEST_F(MapStreaming, blocks_from_0x80_on_read_their_tiles_past_the_definitions) {
    KitMachine m(prog);
    load_level(m);
    m.poke(0xC10C, {0x80, 0xA5, 0xBE});  // block row 0x11, columns 0x0C-0x0E
    m.set8("frame_counter", 0x00);
    m.set8("scroll_request", 0x40);
    m.set16("camera_y", 0x0188);
    m.set16("camera_x", 0x0140);
    ASSERT_TRUE(m.call("func_087c"));
    expect_strip(m, 0x0110, 0x00C0, false, {{0xC10C, 0x80}, {0xC10D, 0xA5}, {0xC10E, 0xBE}});
    EXPECT_EQ(peek_bytes(m, 0xAA02, 4), (std::vector<uint8_t>{0x80, 0xC0, 0x00, 0x40})) << "from 0xA800";
}

// The row and column streamers on their own: from block_list_write_ptr on, BC untouched, A = 0,
// HL on the end mark's second byte, DE = 4 * the last block.
TEST_F(MapStreaming, the_row_and_column_streamers_append_from_the_pointer) {
    struct Row {
        const char* entry;
        uint16_t start, stream_y, stream_x;
        uint8_t request, request_after;
        bool column;
    } rows[] = {
        {"func_096c", 0xAA00, 0x0110, 0x00C0, 0xFF, 0x3F, false},
        {"func_096c", 0xAA06, 0x02F8, 0x0E00, 0xC0, 0x00, false},
        {"func_0a38", 0xAA00, 0x0110, 0x01B0, 0xFF, 0xCF, true},
        {"func_0a38", 0xAA0C, 0x0200, 0x0FF0, 0x30, 0x00, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.entry << " from 0x" << std::hex << row.start);
        KitMachine m(prog);
        load_level(m);
        m.fill(0xAA00, 0x80, 0x5A);
        m.set16("block_list_write_ptr", row.start);
        m.set16("stream_y", row.stream_y);
        m.set16("stream_x", row.stream_x);
        m.set8("scroll_request", row.request);
        m.set8("current_bank", 0x01);
        m.set_registers({{"bc", 0x1357}});
        m.log_bus({{0xAA00, 0xAA7F}});
        ASSERT_TRUE(m.call(row.entry));
        std::vector<uint8_t> want = strip_entries(row.stream_y, row.stream_x, row.column);
        // Entry by entry in address order, each entry's high address byte before its tiles, the
        // end mark last.
        Writes list = bus_writes(m);
        ASSERT_EQ(list.size(), 98u);
        for (size_t k = 0; k < list.size(); k++) EXPECT_EQ(list[k].first, row.start + k) << k;
        EXPECT_EQ(peek_bytes(m, row.start, 96), want);
        uint16_t end = (uint16_t)(row.start + 96);
        EXPECT_EQ(m.get16("block_list_write_ptr"), end);
        EXPECT_EQ(peek_bytes(m, end, 2), (std::vector<uint8_t>{0x00, 0x00}));
        EXPECT_EQ(peek_bytes(m, 0xAA00, row.start - 0xAA00), std::vector<uint8_t>(row.start - 0xAA00, 0x5A));
        EXPECT_EQ(m.get8("scroll_request"), row.request_after);
        EXPECT_EQ(m.get16("stream_y"), row.stream_y);
        EXPECT_EQ(m.get16("stream_x"), row.stream_x);
        EXPECT_EQ(m.bank(), 0x01) << "the streamers select no bank";
        EXPECT_EQ(m.t->a, 0x00);
        EXPECT_EQ(m.t->hl, end + 1);
        EXPECT_EQ(m.t->de, 4 * want[92]);
        EXPECT_EQ(m.t->bc, 0x1357);
    }
}

// Block list writer ------------------------------------------------------------------------

struct WriterCase {
    const char* what;
    std::vector<uint8_t> list;
    std::map<uint16_t, uint8_t> writes;  // every background-map byte written
    uint16_t hl, de;
    bool wrote;
};

TEST_F(MapStreaming, the_writer_puts_each_entry_at_its_four_places_and_empties_the_list) {
    WriterCase rows[] = {
        {"last block of the map", {0xDE, 0x9B, 1, 2, 3, 4, 0x00, 0x00},
         {{0x9BDE, 1}, {0x9BDF, 2}, {0x9BFE, 3}, {0x9BFF, 4}}, 0x0000, 0xAA07, true},
        {"address 0x9800, then an end with a low byte", {0x00, 0x98, 5, 6, 7, 8, 0x55, 0x00},
         {{0x9800, 5}, {0x9801, 6}, {0x9820, 7}, {0x9821, 8}}, 0x0055, 0xAA07, true},
        // The first tile goes where the address says; the mask brings the rest back to 0x98xx.
        {"high byte 0x9C", {0x46, 0x9C, 9, 10, 11, 12, 0x00, 0x00},
         {{0x9C46, 9}, {0x9847, 10}, {0x9866, 11}, {0x9867, 12}}, 0x0000, 0xAA07, true},
        {"two entries", {0x1E, 0x98, 1, 2, 3, 4, 0x40, 0x9A, 5, 6, 7, 8, 0x00, 0x00},
         {{0x981E, 1}, {0x981F, 2}, {0x983E, 3}, {0x983F, 4}, {0x9A40, 5}, {0x9A41, 6}, {0x9A60, 7}, {0x9A61, 8}},
         0x0000, 0xAA0D, true},
        {"empty list", {0x34, 0x00, 1, 2, 3, 4}, {}, 0x0034, 0xAA01, false},
    };
    for (const WriterCase& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        load_level(m);
        m.fill(0x9800, 0x800, 0xEE);
        m.poke(0xAA00, row.list);
        m.set_registers({{"bc", 0x1357}});
        ASSERT_TRUE(m.call("func_0afe"));
        for (uint16_t a = 0x9800; a < 0xA000; a++) {
            uint8_t want = row.writes.count(a) ? row.writes.at(a) : 0xEE;
            ASSERT_EQ(m.peek(a), want) << std::hex << a;
        }
        EXPECT_EQ(m.peek(0xAA01), 0x00);
        EXPECT_EQ(m.t->a, 0x00);
        EXPECT_EQ(m.t->hl, row.hl);
        EXPECT_EQ(m.t->de, row.de);
        EXPECT_EQ(m.t->bc, row.wrote ? 0x001F : 0x1357);
    }
}

// Cycles from the writer's first instruction to its return, with n blocks queued.
uint64_t writer_cycles(KitProgram& prog, int blocks) {
    KitMachine m(prog);
    load_level(m);
    for (int k = 0; k < blocks; k++)
        m.poke((uint16_t)(0xAA00 + 6 * k), {(uint8_t)(2 * k), 0x98, 1, 2, 3, 4});
    m.poke((uint16_t)(0xAA00 + 6 * blocks), {0x00, 0x00});
    uint16_t entry = prog.symbol("func_0afe");
    m.poke(m.trampoline, {0xCD, (uint8_t)entry, (uint8_t)(entry >> 8), 0x40});
    m.each([&](OTContext* c) { c->pc = m.trampoline; });
    EXPECT_TRUE(m.run_until([entry](const OTContext* c) { return c->pc == entry; }, 10));
    uint64_t start = m.t->total_cycles;
    uint16_t back = (uint16_t)(m.trampoline + 3);
    EXPECT_TRUE(m.run_until([back](const OTContext* c) { return c->pc == back; }, 10000));
    return m.t->total_cycles - start;
}

TEST_F(MapStreaming, the_writer_costs_228_cycles_a_block_and_3752_for_a_strip) {
    for (int blocks : {0, 1, 15, 16}) {
        SCOPED_TRACE(blocks);
        EXPECT_EQ(writer_cycles(prog, blocks), (uint64_t)(3752 - 228 * (16 - blocks)));
    }
}

// A strip queued in a frame of level play is in the background map after that frame's VBlank,
// written by the handler's block job with the LCD on; that frame has no status bar or animated
// tiles, the next one (nothing queued) has them again.
TEST_F(MapStreaming, a_strip_queued_in_a_frame_is_whole_after_its_vblank) {
    KitMachine m(prog);
    load_level(m);
    m.fill(0x9800, 0x400, 0xEE);
    put_oam_dma_routine(m);
    m.set8("game_state", 0x04);
    for (const char* name : {"tile_window_step", "vram_copy_busy", "frame_update_mode", "vblank_done", "IF"})
        m.set8(name, 0x00);
    m.set8("IE", 0x01);
    m.set8("frame_counter", 0x03);
    m.set8("scroll_request", 0x10);
    m.set16("camera_y", 0x0188);
    m.set16("camera_x", 0x0140);
    m.set8("LCDC", 0xE3);  // the frame starts at line 0
    m.log_bus({{0xAA01, 0xAA01}, {0x9800, 0x9BFF}});
    ASSERT_TRUE(m.call("func_3f80"));
    // The strip's first high address byte is queued while the frame is drawn; all 64 tiles are
    // written in the vertical blank that ends that frame (the kit counts a frame done when its
    // vertical blank begins).
    std::vector<KitBusAccess> log;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) log.push_back(a);
    ASSERT_EQ(log.size(), 66u);
    EXPECT_EQ(log.front().address, 0xAA01);
    EXPECT_NE(log.front().mode, 1) << log.front();
    for (size_t k = 1; k < 65; k++) {
        EXPECT_EQ(log[k].mode, 1) << log[k];
        EXPECT_EQ(log[k].frame, log.front().frame + 1) << log[k];
    }
    EXPECT_EQ(log.back().address, 0xAA01) << "the list emptied after the tiles";
    EXPECT_EQ(log.back().value, 0x00);
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_208c"});
    EXPECT_EQ(m.peek(0xAA01), 0x00);
    int wrong = 0;
    for (int k = 0; k < 16; k++) {
        int row = 0x11 + k;
        uint16_t bg = (uint16_t)(0x9800 + 0x40 * (row % 16) + 2 * (0x1B % 16));
        uint8_t b = tag(row, 0x1B);
        wrong += vram(m, bg) != tile(b, 0);
        wrong += vram(m, (uint16_t)(bg + 1)) != tile(b, 1);
        wrong += vram(m, (uint16_t)(bg + 0x20)) != tile(b, 2);
        wrong += vram(m, (uint16_t)(bg + 0x21)) != tile(b, 3);
    }
    EXPECT_EQ(wrong, 0);
    int others = 0;
    for (uint16_t a = 0x9800; a < 0x9C00; a++) others += vram(m, a) != 0xEE;
    EXPECT_EQ(others, 64) << "only the strip's 64 tiles";

    m.clear_calls();
    m.set8("vblank_done", 0x00);
    m.set8("frame_counter", 0x00);
    ASSERT_TRUE(m.call("func_3f80"));
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_387e", "func_076e", "func_208c"}));
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// Full background redraw ---------------------------------------------------------------------

TEST_F(MapStreaming, the_full_redraw_draws_all_16_rows_around_the_saved_camera) {
    KitMachine m(prog);
    load_level(m);
    m.set8("LCDC", 0x91);
    m.each([](OTContext* c) { std::memset(c->vram + 0x1800, 0xEE, 0x400); });
    m.poke(prog.symbol("saved_camera"), {0x88, 0x01, 0x40, 0x01});
    m.set16("camera_y", 0x0777);
    m.set16("camera_x", 0x0555);
    m.set8("scroll_request", 0xFF);
    m.log_bus({{0xFFCC, 0xFFCC}, {0xFF40, 0xFF40}});
    ASSERT_TRUE(m.call("func_0819"));
    // One row per camera Y from 0x0188 to 0x0278: its stream_y is camera_y - 0x78; the LCD goes
    // on after the last.
    Writes want = {{0xFF40, 0x00}};  // the stand-in's LCD off
    for (int cy = 0x0188; cy <= 0x0278; cy += 0x10) want.push_back({0xFFCC, (uint8_t)(cy - 0x78)});
    want.push_back({0xFF40, 0xE3});
    EXPECT_EQ(bus_writes(m), want);
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_0348"});
    // Camera Y 0x0188, 0x0198, ... 0x0278 stream the block rows 0x11-0x20 (Y - 0x78), each from
    // block column 0x0C (X 0x0140 - 0x80) on.
    int wrong = 0;
    for (int cy = 0x0188; cy <= 0x0278; cy += 0x10) {
        int row = (cy - 0x78) >> 4;
        for (int col = 0x0C; col < 0x1C; col++) {
            uint16_t bg = (uint16_t)(0x9800 + 0x40 * (row % 16) + 2 * (col % 16));
            uint8_t b = tag(row, col);
            wrong += vram(m, bg) != tile(b, 0);
            wrong += vram(m, (uint16_t)(bg + 1)) != tile(b, 1);
            wrong += vram(m, (uint16_t)(bg + 0x20)) != tile(b, 2);
            wrong += vram(m, (uint16_t)(bg + 0x21)) != tile(b, 3);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m.get16("camera_y"), 0x0188);
    EXPECT_EQ(m.get16("camera_x"), 0x0140);
    EXPECT_EQ(m.get8("scroll_y"), 0x10);
    EXPECT_EQ(m.get8("scroll_x"), 0x10);
    EXPECT_EQ(m.get8("LCDC"), 0xE3);
    EXPECT_EQ(m.get16("block_list_write_ptr"), kListEnd);
    EXPECT_EQ(m.get16("stream_y"), 0x0278 - 0x78);
    EXPECT_EQ(m.get16("stream_x"), 0x0140 - 0x80);
    EXPECT_EQ(m.get8("scroll_request"), 0x3F);
    EXPECT_EQ(m.peek(0xAA01), 0x00);
}

// Block-map read, background-map address and their neighbours --------------------------------

TEST_F(MapStreaming, the_block_read_takes_bits_4_to_11_of_each_coordinate) {
    struct Row {
        uint16_t y, x, address;
    } rows[] = {
        {0x0123, 0x0456, 0xC245},  // work RAM
        {0x02F0, 0x0010, 0xDF01},  // the last row
        {0x0000, 0x0000, 0xB000},
        {0x000F, 0x0FFF, 0xB0FF},
        {0xF123, 0x3456, 0xC245},  // bits 12-15 play no part
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.y << " " << row.x);
        uint16_t want = (uint16_t)(0xB000 + 0x100 * ((row.y >> 4) & 0xFF) + ((row.x >> 4) & 0xFF));
        EXPECT_EQ(want, row.address);
        KitMachine m(prog);
        load_level(m);
        m.set16("lookup_y", row.y);
        m.set16("lookup_x", row.x);
        m.set_registers({{"bc", 0x1357}, {"de", 0x2468}});
        ASSERT_TRUE(m.call("func_1f32"));
        EXPECT_EQ(m.t->hl, row.address);
        EXPECT_EQ(m.t->a, tag((row.address - 0xB000) >> 8, row.address & 0xFF));
        EXPECT_EQ(m.t->bc, 0x1357);
        EXPECT_EQ(m.t->de, 0x2468);
    }
}

TEST_F(MapStreaming, the_background_address_comes_from_the_low_bytes_alone) {
    KitMachine m(prog);
    load_level(m);
    // The known points first, then a sweep of Y with X varied alongside; high bytes vary too.
    struct Row {
        uint16_t y, x, address;
    } rows[] = {
        {0x0010, 0x0008, 0x9800}, {0x0017, 0x000F, 0x9800}, {0x0018, 0x0010, 0x9821},
        {0x0118, 0x0210, 0x9821}, {0x0005, 0x0008, 0x9BC0},
    };
    auto expected = [](uint16_t y, uint16_t x) {
        return (uint16_t)(0x9800 + 0x20 * (((y - 0x10) & 0xFF) / 8) + (((x - 8) & 0xFF) / 8));
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    for (int y = 0; y < 0x100; y += 3) {
        uint16_t x = (uint16_t)((y * 7 + 0x31) & 0xFF);
        all.push_back({(uint16_t)(y | (y << 8)), (uint16_t)(x | 0x0500), expected((uint16_t)y, x)});
    }
    for (const Row& row : all) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.y << " " << row.x);
        EXPECT_EQ(expected(row.y, row.x), row.address);
        m.set16("lookup_y", row.y);
        m.set16("lookup_x", row.x);
        ASSERT_TRUE(m.call("func_200f"));
        EXPECT_EQ(m.t->hl, row.address);
        EXPECT_EQ(m.get16("tile_map_address"), row.address);
        EXPECT_EQ(m.t->a, row.address >> 8);
        EXPECT_EQ(m.t->b, 0x08);
        EXPECT_EQ(m.t->de, 0x0020);
    }
}

uint8_t rotate_left_2(uint8_t v) { return (uint8_t)((v << 2) | (v >> 6)); }

TEST_F(MapStreaming, the_uncalled_reverse_gives_eight_times_the_row_less_8) {
    for (uint16_t address : {0x9821, 0x9BDE, 0x9A55, 0x9800}) {
        SCOPED_TRACE(::testing::Message() << std::hex << address);
        KitMachine m(prog);
        load_level(m);
        m.set16("tile_map_address", address);
        m.set16("lookup_y", 0x7777);
        m.set16("lookup_x", 0x6666);
        ASSERT_TRUE(m.call("func_2032"));
        uint8_t e = (uint8_t)(address >> 4);
        EXPECT_EQ(m.get8("lookup_y"), (uint8_t)(rotate_left_2((uint8_t)((e - 0x84) & 0xFE)) + 8));
        EXPECT_EQ(m.get8("lookup_x"), (uint8_t)(((address & 0x1F) << 3) + 8));
        EXPECT_EQ(m.get8("lookup_y", 1), 0x77);
        EXPECT_EQ(m.get8("lookup_x", 1), 0x66);
    }
}

TEST_F(MapStreaming, the_uncalled_tile_read_reads_the_map_the_set_up_chose) {
    for (uint8_t shadow : {0x00, 0x08}) {
        SCOPED_TRACE(shadow);
        KitMachine m(prog);
        load_level(m);
        m.set8("lcdc_shadow", shadow);
        m.set16("lookup_y", 0x0018);
        m.set16("lookup_x", 0x0010);  // tile 0x21 of the map
        m.poke(0x9821, {0x3C});
        m.poke(0x9C21, {0xC3});
        ASSERT_TRUE(m.call("func_1fb4"));
        EXPECT_EQ(m.t->a, shadow ? 0xC3 : 0x3C);
        EXPECT_EQ(m.get16("tile_map_address"), shadow ? 0x9C21 : 0x9821);
    }
}

// Every open place held in its other forms: the same results, the writer's cost included, and
// everything still translated.
TEST(MapStreamingForms, a_cartridge_holding_the_other_forms_runs_them_translated_to_the_same_results) {
    for (int k : {1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        KitProgram prog;
        ASSERT_TRUE(prog.build(streaming_cart()));
        prog.hold_alternative(k, {"body_087c", "body_0afe", "body_0819", "body_1f32", "body_1fb4", "body_2032"});
        EXPECT_EQ(writer_cycles(prog, 16), 3752u);
        KitMachine m(prog);
        load_level(m);
        m.poke(prog.symbol("saved_camera"), {0x88, 0x01, 0x40, 0x01});
        ASSERT_TRUE(m.call("func_0819"));
        EXPECT_EQ(m.get16("camera_y"), 0x0188);
        EXPECT_EQ(vram(m, 0x9856), tile(tag(0x11, 0x1B), 0));
        EXPECT_EQ(vram(m, 0x9BFF), tile(tag(0x1F, 0x0F), 3)) << "block row 0x1F, column 0x0F";
        for (uint8_t frame = 0; frame < 4; frame++) {
            m.set8("frame_counter", frame);
            m.set8("scroll_request", 0xF0);
            ASSERT_TRUE(m.call("func_087c"));
            EXPECT_EQ(m.get8("stream_active"), 0xFF);
            EXPECT_EQ(m.get8("scroll_request"), frame < 2 ? 0x30 : 0xC0);
        }
        m.set16("lookup_y", 0x0123);
        m.set16("lookup_x", 0x0456);
        ASSERT_TRUE(m.call("func_1f32"));
        EXPECT_EQ(m.t->hl, 0xC245);
        m.set8("lcdc_shadow", 0x08);
        m.set16("lookup_y", 0x0018);
        m.set16("lookup_x", 0x0010);
        m.set8("LCDC", 0x00);
        m.poke(0x9C21, {0xA7});
        ASSERT_TRUE(m.call("func_1fb4"));
        EXPECT_EQ(m.t->a, 0xA7);
        m.set16("tile_map_address", 0x9A55);
        ASSERT_TRUE(m.call("func_2032"));
        EXPECT_EQ(m.get8("lookup_y"), (uint8_t)(rotate_left_2((0xA5 - 0x84) & 0xFE) + 8));
        EXPECT_EQ(m.get8("lookup_x"), (0x15 << 3) + 8);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
