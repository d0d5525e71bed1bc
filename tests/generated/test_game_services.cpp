// Restart 0x38, the interrupt vectors other than VBlank, the home-bank services (clear, block
// copy, LCD off, object step, mode-screen tile sets) and the palette fade of game state 0x23,
// each run translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/video/ppu.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A test routine at 0x3F80 that spins, so the machine can run while the video unit moves on.
const char kSpin[] = R"(
.section 00:3F80
func_3f80:
        jr func_3f80
)";

// Enters `entry` from the trampoline and stops at its first instruction; returns the cycle
// count there. finish() then runs it to its return and gives the cycles it took.
::testing::AssertionResult enter(KitMachine& m, const std::string& entry, uint64_t* start) {
    uint16_t target = m.prog.symbol(entry);
    m.poke(m.trampoline, {0xCD, (uint8_t)target, (uint8_t)(target >> 8), 0x40});
    m.each([&](OTContext* c) { c->pc = m.trampoline; });
    ::testing::AssertionResult ok = m.run_until([target](const OTContext* c) { return c->pc == target; }, 10);
    *start = m.t->total_cycles;
    return ok;
}

::testing::AssertionResult finish(KitMachine& m, uint64_t start, uint64_t* cycles, uint64_t max_steps = 2000000) {
    uint16_t back = (uint16_t)(m.trampoline + 3);
    ::testing::AssertionResult ok = m.run_until([back](const OTContext* c) { return c->pc == back; }, max_steps);
    *cycles = m.t->total_cycles - start;
    return ok;
}

// Restart and vectors -----------------------------------------------------------------------------

TEST(Vectors, restart_0x38_continues_after_the_restart_byte_with_hl_at_it_and_a_kept) {
    KitCart cart;
    cart.listings = {R"(
.section 00:3F80
func_3f80:
        scf
        rst 0x38
@3F82   ld (0xC000),a         ; reached with HL = 0x3F82
        ret
)"};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    struct Row {
        uint8_t a;
        uint8_t z;
    };
    for (Row row : {Row{0x5A, 0}, Row{0x00, 1}, Row{0xFF, 0}}) {
        SCOPED_TRACE(row.a);
        KitMachine m(prog);
        m.after_start_up();
        m.each([&](OTContext* c) {
            c->a = row.a;
            c->d = 0x3C;
            c->f_n = c->f_h = 1;
        });
        ASSERT_TRUE(m.call("func_3f80"));
        EXPECT_EQ(m.t->hl, 0x3F82);
        EXPECT_EQ(m.t->a, row.a);
        EXPECT_EQ(m.peek(0xC000), row.a);
        EXPECT_EQ(m.t->f_z, row.z);
        EXPECT_EQ(m.t->f_n + m.t->f_h + m.t->f_c, 0);
        EXPECT_EQ(m.t->sp, 0xA8FF);
    }
}

TEST(Vectors, the_lcd_status_handler_sets_bgp_0xe4_only_in_game_state_0x04) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart()));
    struct Row {
        uint8_t state;
        uint8_t bgp;
    };
    for (Row row : {Row{0x04, 0xE4}, Row{0x03, 0x1B}, Row{0x05, 0x1B}, Row{0x23, 0x1B}, Row{0x84, 0x1B}}) {
        SCOPED_TRACE(row.state);
        KitMachine m(prog);
        m.after_start_up();
        m.set8("game_state", row.state);
        m.set8("BGP", 0x1B);
        m.each([](OTContext* c) {
            c->bc = 0x1122;
            c->de = 0x3344;
            c->hl = 0x5566;
        });
        uint64_t start = 0, cycles = 0;
        ASSERT_TRUE(enter(m, "int_lcd_stat", &start));
        ASSERT_TRUE(finish(m, start, &cycles));
        EXPECT_EQ(m.get8("BGP"), row.bgp);
        EXPECT_EQ(m.t->a, row.state == 0x04 ? 0xE4 : row.state);
        EXPECT_EQ(m.t->bc, 0x1122);
        EXPECT_EQ(m.t->de, 0x3344);
        EXPECT_EQ(m.t->hl, 0x5566);
        EXPECT_EQ(m.t->ime, 1) << "ends with reti";
    }
}

TEST(Vectors, the_timer_and_serial_vectors_jump_to_a_bare_return_from_interrupt) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart()));
    // jp (16) and reti (16); entered at the reti itself, 16.
    struct Row {
        const char* entry;
        uint64_t cycles;
    };
    for (Row row : {Row{"int_timer", 32}, Row{"int_serial", 32}, Row{"func_0347", 16}, Row{"func_0153", 16}}) {
        SCOPED_TRACE(row.entry);
        KitMachine m(prog);
        m.after_start_up();
        m.each([](OTContext* c) { c->af = 0x1230; });
        uint64_t start = 0, cycles = 0;
        ASSERT_TRUE(enter(m, row.entry, &start));
        ASSERT_TRUE(finish(m, start, &cycles));
        EXPECT_EQ(cycles, row.cycles);
        EXPECT_EQ(m.t->a, 0x12);
        EXPECT_EQ(m.t->ime, 1);
        EXPECT_EQ(m.t->sp, 0xA8FF);
    }
}

// Clear and block copy ---------------------------------------------------------------------------

TEST(Services, the_clear_zeroes_exactly_the_160_bytes_from_0xc000) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart()));
    KitMachine m(prog);
    m.after_start_up();
    m.fill(0xBFF0, 0xD0, 0x77);
    ASSERT_TRUE(m.call("func_031c"));
    EXPECT_EQ(m.peek(0xBFFF), 0x77);
    for (uint16_t at = 0xC000; at < 0xC0A0; at++) ASSERT_EQ(m.peek(at), 0x00) << std::hex << at;
    EXPECT_EQ(m.peek(0xC0A0), 0x77);
    EXPECT_EQ(m.t->a, 0);
    EXPECT_EQ(m.t->b, 0);
    EXPECT_EQ(m.t->hl, 0xC0A0);
}

TEST(Services, the_block_copy_copies_bc_bytes_through_the_bus_and_returns_past_both_ends) {
    KitCart cart;
    cart.data = {{0x05, 0x7FF0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    struct Row {
        uint16_t from, to, count;
        Bytes copied;
    };
    // A byte 7 cycles of reads, writes and counting (52, the last 48), then ret (16).
    for (Row row : {Row{0x7FF0, 0xC100, 1, {1}}, Row{0x7FF4, 0xAFFE, 4, {5, 6, 7, 8}},
                    Row{0x7FFC, 0xC200, 4, {13, 14, 15, 16}}}) {
        SCOPED_TRACE(row.count);
        KitMachine m(prog);
        m.after_start_up(0x05);
        m.fill(row.to, row.count + 1, 0xEE);
        m.each([&](OTContext* c) {
            c->hl = row.from;
            c->de = row.to;
            c->bc = row.count;
        });
        uint64_t start = 0, cycles = 0;
        ASSERT_TRUE(enter(m, "func_0336", &start));
        ASSERT_TRUE(finish(m, start, &cycles));
        for (size_t k = 0; k < row.copied.size(); k++) EXPECT_EQ(m.peek((uint16_t)(row.to + k)), row.copied[k]);
        EXPECT_EQ(m.peek((uint16_t)(row.to + row.count)), 0xEE);
        EXPECT_EQ(m.t->hl, row.from + row.count);
        EXPECT_EQ(m.t->de, row.to + row.count);
        EXPECT_EQ(m.t->bc, 0);
        EXPECT_EQ(m.t->a, 0);
        EXPECT_EQ(m.t->f_z, 1) << "flags of the last or c";
        EXPECT_EQ(m.t->f_n + m.t->f_h + m.t->f_c, 0);
        EXPECT_EQ(cycles, (row.count - 1) * 52u + 48 + 16);
    }
}

TEST(Services, the_block_copy_with_count_0_copies_65536_bytes_round_the_whole_bus) {
    // Copied onto itself from 0xC000: work RAM keeps its bytes, and the writes of ROM bytes to
    // 0x2000-0x3FFF land in the bank register, the byte at 0x3FFF last (no banking mode on this
    // controller to change it afterwards).
    KitCart cart;
    cart.data = {{0x00, 0x3FFF, {0x05}}, {0x07, 0x4000, {0x00}}};  // bank 0x07: eight banks in the image
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("LCDC", 0x11);  // video memory open to the copy
    // The copy writes the DMA register with the value it reads there: a transfer from video RAM
    // leaves the cartridge bus free for the code's own fetches.
    m.set8("DMA", 0x80);
    m.poke(0xC123, {0x99});
    m.poke(0xDABC, {0x42});
    m.trampoline = 0xFFF0;  // the stack and the caller in HRAM: cartridge RAM goes off
    m.each([](OTContext* c) {
        c->sp = 0xFFFE;
        c->hl = 0xC000;
        c->de = 0xC000;
        c->bc = 0x0000;
    });
    uint64_t start = 0, cycles = 0;
    ASSERT_TRUE(enter(m, "func_0336", &start));
    ASSERT_TRUE(finish(m, start, &cycles, 600000));
    EXPECT_EQ(cycles, 65535u * 52 + 48 + 16);
    EXPECT_EQ(m.t->hl, 0xC000);
    EXPECT_EQ(m.t->de, 0xC000);
    EXPECT_EQ(m.t->bc, 0);
    EXPECT_EQ(m.t->a, 0);
    EXPECT_EQ(m.peek(0xC123), 0x99);
    EXPECT_EQ(m.peek(0xDABC), 0x42);
    EXPECT_EQ(m.bank(), 0x05);
}

// LCD off ---------------------------------------------------------------------------------------

TEST(Services, lcd_off_turns_the_display_off_at_line_0x91_with_vblank_disabled_and_ie_restored) {
    KitCart cart;
    cart.listings = {kSpin};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    struct Row {
        uint8_t line;  // the line the call starts at
        uint8_t ie;
        int lines_waited;
    };
    for (Row row : {Row{0x91, 0x01, 0}, Row{0x90, 0x05, 1}, Row{0x92, 0x01, 153}, Row{0x01, 0x1F, 144},
                    Row{0x98, 0x01, 147}}) {
        SCOPED_TRACE(row.line);
        KitMachine m(prog);
        m.after_start_up();
        m.set8("LCDC", 0xE3);
        m.set8("IE", row.ie);
        m.each([](OTContext* c) { c->pc = 0x3F80; });
        // Start right at the beginning of the line (the rows avoid line 153, which reads as 0).
        uint8_t before = (uint8_t)(row.line - 1);
        ASSERT_TRUE(m.run_until([&](const OTContext* c) { return c->ppu->ly == before; }, 200000));
        ASSERT_TRUE(m.run_until([&](const OTContext* c) { return c->ppu->ly == row.line; }, 200000));
        uint64_t start = 0, cycles = 0;
        ASSERT_TRUE(enter(m, "func_0348", &start));
        ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x035A; }, 200000));
        EXPECT_EQ(m.peek(0xFF44), 0x91) << "the line at the LCDC write";
        EXPECT_EQ(m.get8("IE"), row.ie & 0xFE) << "VBlank disabled for the wait";
        EXPECT_EQ(m.get8("LCDC"), 0xE3);
        ASSERT_TRUE(m.step());
        EXPECT_EQ(m.get8("LCDC"), 0x63) << "display off, the other bits kept";
        ASSERT_TRUE(finish(m, start, &cycles));
        EXPECT_EQ(cycles / 456, (uint64_t)row.lines_waited);
        EXPECT_EQ(m.get8("IE"), row.ie);
        EXPECT_EQ(m.get8("saved_ie"), row.ie);
        EXPECT_EQ(m.t->a, row.ie);
    }
}

// Object step -----------------------------------------------------------------------------------

TEST(Services, the_object_step_chooses_the_object_system_by_the_high_nibble_of_level_mode) {
    KitCart cart;
    cart.stand_ins = {{"func_02_4000"}, {"func_3c9f"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    struct Row {
        uint8_t level_mode;
        const char* called;
        uint8_t bank;  // mapped and in current_bank afterwards
    };
    for (Row row : {Row{0x00, "func_02_4000", 0x02}, Row{0x0F, "func_02_4000", 0x02}, Row{0x10, "func_3c9f", 0x01},
                    Row{0xF0, "func_3c9f", 0x01}, Row{0x8F, "func_3c9f", 0x01}}) {
        SCOPED_TRACE(row.level_mode);
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("level_mode", row.level_mode);
        m.clear_calls();
        ASSERT_TRUE(m.call("func_0655"));
        EXPECT_EQ(m.calls(), std::vector<std::string>{row.called});
        EXPECT_EQ(m.bank(), row.bank);
        EXPECT_EQ(m.get8("current_bank"), row.bank);
    }
}

// Mode-screen tile sets -------------------------------------------------------------------------

TEST(Services, the_mode_screen_tile_loader_copies_five_blocks_and_leaves_bank_0x0c_mapped_with_current_bank_0x1b) {
    struct Block {
        uint8_t bank;
        uint16_t from, to, count;
    };
    const Block blocks[] = {{0x07, 0x5E00, 0x9200, 0x0600}, {0x07, 0x6A00, 0x8E80, 0x0380},
                            {0x06, 0x4000, 0x8000, 0x0800}, {0x1B, 0x7000, 0x8800, 0x0300},
                            {0x0C, 0x6ACA, 0x8B00, 0x0380}};
    auto byte = [](int block, int k) { return (uint8_t)(block * 41 + k * 7 + (k >> 8)); };
    KitCart cart;
    for (int j = 0; j < 5; j++) {
        Bytes bytes;
        for (int k = 0; k < blocks[j].count; k++) bytes.push_back(byte(j, k));
        cart.data.push_back({blocks[j].bank, blocks[j].from, bytes});
    }
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x0C);
    m.set8("LCDC", 0x11);  // its caller turns the LCD off first
    ASSERT_TRUE(m.call("func_2b8e"));
    for (int j = 0; j < 5; j++)
        for (int k = 0; k < blocks[j].count; k++)
            ASSERT_EQ(m.peek((uint16_t)(blocks[j].to + k)), byte(j, k)) << "block " << j << " byte " << k;
    EXPECT_EQ(m.bank(), 0x0C);
    EXPECT_EQ(m.get8("current_bank"), 0x1B);
}

// Palette fade of game state 0x23 ----------------------------------------------------------------

// fade_table: record k holds palette_bg, palette_obj0, palette_obj1 and an unread byte.
struct Fade : ::testing::Test {
    KitProgram prog;
    void SetUp() override {
        Bytes bytes;
        for (int k = 0; k < 4; k++)
            for (int f = 0; f < 4; f++) bytes.push_back((uint8_t)(0x10 * (f + 1) + k));
        KitCart cart;
        cart.data = {{0x00, 0x03E1, bytes}};
        ASSERT_TRUE(prog.build(cart));
    }
    // In game state 0x23 with the timer as the code that set the state left it.
    static void start(KitMachine& m, uint16_t timer) {
        m.after_start_up();
        m.set8("game_state", 0x23);
        m.set16("frame_timer", timer);
    }
};

int record_written(const KitMachine& m) {
    uint8_t bg = m.get8("palette_bg");
    int k = bg & 0x0F;
    if (bg != 0x10 + k || m.get8("palette_obj0") != 0x20 + k || m.get8("palette_obj1") != 0x30 + k) return -1;
    return k;
}

TEST_F(Fade, each_pass_writes_the_record_of_the_timer_and_only_a_timer_at_0_starts_the_cut_scene) {
    struct Row {
        uint16_t timer;
        int record;
        bool ends;
    };
    for (Row row : {Row{0x00FF, 3, false}, Row{0x00FE, 3, false}, Row{0x00C0, 3, false}, Row{0x00BF, 2, false},
                    Row{0x0080, 2, false}, Row{0x007F, 1, false}, Row{0x0040, 1, false}, Row{0x003F, 0, false},
                    Row{0x0001, 0, false}, Row{0x0100, 0, false}, Row{0x12C0, 3, false}, Row{0x0000, 0, true}}) {
        SCOPED_TRACE(row.timer);
        KitMachine m(prog);
        start(m, row.timer);
        ASSERT_TRUE(m.call("func_03af"));
        EXPECT_EQ(record_written(m), row.record);
        EXPECT_EQ(m.get8("game_state"), row.ends ? 0x12 : 0x23);
        EXPECT_EQ(m.get16("frame_timer"), row.ends ? 0x00FF : row.timer);
    }
}

TEST_F(Fade, from_0x00ff_the_fade_steps_down_every_64_frames_and_ends_in_the_cut_scene_state) {
    KitMachine m(prog);
    start(m, 0x00FF);
    std::vector<int> records;
    // One pass per frame; between passes the VBlank handler counts the timer down, held at 0.
    while (m.get8("game_state") == 0x23 && records.size() < 300) {
        ASSERT_TRUE(m.call("func_03af"));
        records.push_back(record_written(m));
        uint16_t timer = m.get16("frame_timer");
        if (m.get8("game_state") == 0x23 && timer) m.set16("frame_timer", (uint16_t)(timer - 1));
    }
    std::vector<int> expected;
    for (int k = 3; k >= 0; k--) expected.insert(expected.end(), 64, k);
    EXPECT_EQ(records, expected);
    EXPECT_EQ(m.get8("game_state"), 0x12);
    EXPECT_EQ(m.get16("frame_timer"), 0x00FF);
}

TEST_F(Fade, game_state_0x23_dispatches_to_the_fade_which_hands_over_to_the_cut_scene_start) {
    KitMachine m(prog);
    start(m, 0x0000);
    ASSERT_TRUE(m.call("func_02ad"));
    EXPECT_EQ(record_written(m), 0);
    EXPECT_EQ(m.get8("game_state"), 0x12);
    EXPECT_EQ(m.get16("frame_timer"), 0x00FF);
    EXPECT_EQ(m.t->sp, 0xA8FF);
}

}  // namespace
