// The screen loader of scripted screens, the attract demo's input playback and recording, and the
// world map's far-bank services, each run in lockstep (translated and interpreted).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "tests/support/game_kit.h"

namespace {

// Screen loader -------------------------------------------------------------------------------

// Byte i of a source made for the test: distinct per source and per offset.
uint8_t pattern(uint8_t seed, size_t i) { return (uint8_t)(seed + i * 7 + (i >> 8)); }

std::vector<uint8_t> pattern_bytes(uint8_t seed, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; i++) bytes[i] = pattern(seed, i);
    return bytes;
}

// Screen 3's tables in the home bank, its tile sets in banks 0x09 and 0x0A, its block
// definitions in bank 0x08, the shared tiles at 07:7800 and map 3 of bank 0x13: 48 runs of
// block 0x05, each filling its row.
KitCart loader_cart() {
    KitCart cart;
    cart.header.min_banks = 32;
    cart.call_log = 0xAE00;  // the decoder fills all of 0xB000-0xDFFF
    cart.data = {
        {0x00, 0x268E + 6, {0x09, 0x0A}},                 // banks of screen 3's tile sets
        {0x00, 0x269C + 12, {0x00, 0x50, 0x00, 0x60}},    // their sources 0x5000, 0x6000
        {0x00, 0x26B8 + 6, {0x00, 0x48}},                 // block definitions at 08:4800
        {0x07, 0x7800, pattern_bytes(0x11, 0x50)},
        {0x09, 0x5000, pattern_bytes(0x22, 0x800)},
        {0x0A, 0x6000, pattern_bytes(0x33, 0x700)},
        {0x08, 0x4800, pattern_bytes(0x44, 0x200)},
        {0x13, 0x42F0 + 6, {0x00, 0x44}},                 // map 3's stream at 13:4400
    };
    std::vector<uint8_t> stream;
    for (int row = 0; row < 48; row++) stream.insert(stream.end(), {0x85, 0x00});
    cart.data.push_back({0x13, 0x4400, stream});
    return cart;
}

struct LoaderCase {
    uint8_t level;
    uint16_t first_dst, first_len, second_dst, second_len;
};

class ScreenLoader : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(ScreenLoader, loads_map_tiles_and_definitions_of_the_screen_and_turns_the_lcd_on_blank) {
    const LoaderCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(loader_cart()));
    KitMachine m(prog);
    m.trampoline = 0xAFF0;
    m.after_start_up(0x01);
    m.set8("level_number", c.level);
    m.set8("palette_bg", 0xE4);
    m.set8("palette_obj0", 0xD0);
    m.set8("palette_obj1", 0x38);
    m.set8("LCDC", 0x00);
    m.fill(0x8800, 0x1000, 0xEE);
    m.set8("LCDC", 0x91);  // the loader turns the LCD off itself
    m.poke(0xAF00, {0xF3});        // the script's parameter: screen 3, high nibble ignored
    m.set_registers({{"hl", 0xAF00}});
    ASSERT_TRUE(m.call("func_25b2", 4000000));

    EXPECT_EQ(m.pair("hl"), 0xAF01);  // one past the parameter
    EXPECT_EQ(m.t->sp, 0xA8FF);
    EXPECT_EQ(m.get8("loader_screen"), 0x03);
    EXPECT_EQ(m.get8("level_bank"), 0x13);
    EXPECT_EQ(m.get8("level_data_index"), 0x03);
    EXPECT_EQ(m.get8("current_bank"), 0x08);
    EXPECT_EQ(m.bank(), 0x08);
    for (uint16_t a = 0xB000; a < 0xE000; a += 0x123) EXPECT_EQ(m.peek(a), 0x05) << std::hex << a;
    for (size_t i = 0; i < c.first_len; i++)
        ASSERT_EQ(m.t->vram[c.first_dst - 0x8000 + i], pattern(0x22, i)) << "first set +" << i;
    for (size_t i = 0; i < c.second_len; i++)
        ASSERT_EQ(m.t->vram[c.second_dst - 0x8000 + i], pattern(0x33, i)) << "second set +" << i;
    // Below both sets nothing was written (the shared tiles lie under the second set).
    EXPECT_EQ(m.t->vram[c.second_dst - 0x8000 - 1], 0xEE);
    for (size_t i = 0; i < 0x200; i++) ASSERT_EQ(m.peek(0xA600 + i), pattern(0x44, i)) << "definition " << i;
    EXPECT_EQ(m.peek(0xA800), 0x00);  // the copy stops at 0xA800
    EXPECT_EQ(m.get8("palette_bg"), 0x00);
    EXPECT_EQ(m.get8("palette_obj0"), 0x00);
    EXPECT_EQ(m.get8("palette_obj1"), 0x00);
    EXPECT_EQ(m.peek(0xFF47), 0x00);
    EXPECT_EQ(m.peek(0xFF48), 0x00);
    EXPECT_EQ(m.peek(0xFF49), 0x00);
    EXPECT_EQ(m.peek(0xFF40), 0xE3);
}

INSTANTIATE_TEST_SUITE_P(Levels, ScreenLoader,
                         ::testing::Values(LoaderCase{0x05, 0x9200, 0x0600, 0x8B00, 0x0400},
                                           LoaderCase{0x18, 0x9000, 0x0800, 0x8900, 0x0700}));

// Demo input ----------------------------------------------------------------------------------

KitCart demo_cart() {
    KitCart cart;
    // Stop all sound, in bank 0x04: notes the bank it was called in.
    cart.stand_ins = {{"func_04_402d", "ld a,(current_bank)\nld (0xc000),a\nret"}};
    return cart;
}

// One main-loop frame of the demo input: the joypad read has left last frame's pad_held in
// pad_previous and this frame's real buttons in pad_held/pad_pressed.
::testing::AssertionResult demo_frame(KitMachine& m, uint8_t real_pressed = 0) {
    m.set8("pad_previous", m.get8("pad_held"));
    m.set8("pad_pressed", real_pressed);
    return m.call("func_38c4");
}

TEST(DemoInput, playback_applies_each_pair_for_its_count_and_skips_empty_pairs) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(demo_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("demo_flags", 0x01);
    m.set8("demo_script_ptr", 0x00);
    m.poke(0xA300, {0x10, 3, 0x90, 0, 0x30, 2, 0x80, 1, 0xFF});
    struct Frame {
        uint8_t held, pressed, ptr;
    };
    const Frame frames[] = {
        {0x10, 0x10, 0x00},  // Right: newly pressed on its first frame only
        {0x10, 0x00, 0x00},
        {0x10, 0x00, 0x00},
        {0x30, 0x20, 0x04},  // the empty pair (0x90, 0) is skipped in the same call
        {0x30, 0x00, 0x04},
        {0x80, 0x80, 0x06},
    };
    for (const Frame& f : frames) {
        ASSERT_TRUE(demo_frame(m));
        EXPECT_EQ(m.get8("pad_held"), f.held);
        EXPECT_EQ(m.get8("pad_pressed"), f.pressed);
        EXPECT_EQ(m.get8("demo_script_ptr"), f.ptr);
        EXPECT_EQ(m.bank(), 0x05);  // the playback selects bank 0x05 alone
        EXPECT_EQ(m.get8("current_bank"), 0x01);
    }
    EXPECT_EQ(m.peek(0xA301), 0);  // counted down in place
    EXPECT_EQ(m.peek(0xA305), 0);
    EXPECT_TRUE(m.calls().empty());
}

// The end of a demo: the script's end mark or a real Start press stops the sound in bank 0x04,
// selects the next demo and restarts the game at the start-up code.
struct DemoEndCase {
    const char* what;
    std::vector<uint8_t> script;
    uint8_t real_pressed;
    uint8_t index_before, index_after;
};

class DemoEnd : public ::testing::TestWithParam<DemoEndCase> {};

TEST_P(DemoEnd, stops_the_sound_selects_the_next_demo_and_restarts) {
    const DemoEndCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(demo_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("demo_flags", 0x01);
    m.set8("demo_script_ptr", 0x00);
    m.set8("demo_index", c.index_before);
    m.poke(0xA300, c.script);
    m.set8("pad_previous", 0x00);
    m.set8("pad_held", 0x00);
    m.set8("pad_pressed", c.real_pressed);
    m.poke(m.trampoline, {0xCD, 0xC4, 0x38});  // call func_38c4; it never returns
    m.each([&](OTContext* ctx) { ctx->pc = m.trampoline; });
    ASSERT_TRUE(m.run_until([](const OTContext* ctx) { return ctx->pc == 0x01E5; }));
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_04_402d"});
    EXPECT_EQ(m.peek(0xC000), 0x04);  // current_bank when the sound was stopped
    EXPECT_EQ(m.bank(), 0x04);
    EXPECT_EQ(m.get8("demo_index"), c.index_after);
    EXPECT_EQ(m.get8("pad_held"), 0x00);  // the ending frame applies no buttons
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DemoEnd,
    ::testing::Values(DemoEndCase{"end mark", {0xFF}, 0x00, 0, 1},
                      DemoEndCase{"only empty pairs, then the end mark", {0x10, 0, 0x20, 0, 0xFF}, 0x00, 1, 2},
                      DemoEndCase{"start pressed", {0x10, 5, 0xFF}, 0x08, 2, 3},
                      DemoEndCase{"start with other buttons", {0x10, 5, 0xFF}, 0x09, 3, 0}));

TEST(DemoInput, without_a_demo_the_routine_changes_nothing) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(demo_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("demo_flags", 0x00);
    m.set8("pad_held", 0x21);
    m.set8("pad_pressed", 0x08);  // Start does not matter without a demo
    ASSERT_TRUE(m.call("func_38c4"));
    EXPECT_EQ(m.get8("pad_held"), 0x21);
    EXPECT_EQ(m.get8("pad_pressed"), 0x08);
    EXPECT_EQ(m.bank(), 0x01);
    EXPECT_TRUE(m.calls().empty());
}

TEST(DemoInput, recording_one_button_for_300_frames_gives_a_full_pair_and_a_pair_of_45) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(demo_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("demo_flags", 0x10);
    m.set8("demo_script_ptr", 0x00);
    m.poke(0xA300, {0x40, 0x00, 0x00, 0x00, 0x00, 0x00});
    m.set8("pad_held", 0x40);
    for (int frame = 0; frame < 300; frame++) ASSERT_TRUE(m.call("func_38c4")) << frame;
    EXPECT_EQ(m.peek(0xA300), 0x40);
    EXPECT_EQ(m.peek(0xA301), 0xFF);
    EXPECT_EQ(m.peek(0xA302), 0x40);
    EXPECT_EQ(m.peek(0xA303), 45);
    EXPECT_EQ(m.peek(0xA304), 0x00);
    EXPECT_EQ(m.get8("demo_script_ptr"), 0x02);
    EXPECT_EQ(m.get8("pad_held"), 0x40);  // recording leaves the buttons alone
}

TEST(DemoInput, a_full_recording_buffer_ends_with_its_mark_and_parks_the_game_in_state_6) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(demo_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("demo_flags", 0x10);
    m.set8("demo_script_ptr", 0xFC);
    m.poke(0xA3FC, {0x01, 0x07, 0x00, 0x00});
    m.set8("game_state", 0x04);
    m.set8("pad_held", 0x02);  // another button: a new pair is due
    ASSERT_TRUE(m.call("func_38c4"));
    EXPECT_EQ(m.peek(0xA3FE), 0xFF);  // no room for a pair: the end mark
    EXPECT_EQ(m.get8("demo_script_ptr"), 0xFE);
    EXPECT_EQ(m.get8("game_state"), 0x04);
    ASSERT_TRUE(m.call("func_38c4"));
    EXPECT_EQ(m.get8("game_state"), 0x06);
}

TEST(DemoInput, a_300_frame_recording_plays_back_the_same_buttons) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(demo_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.fill(0xA300, 0x100, 0xFF);
    m.poke(0xA300, {0x00, 0x00});
    m.set8("demo_script_ptr", 0x00);
    m.set8("demo_flags", 0x10);
    std::vector<uint8_t> recorded;
    for (int frame = 0; frame < 300; frame++) {
        uint8_t buttons = (uint8_t)((frame / 7) % 5 == 4 ? 0x00 : 0x10 << ((frame / 7) % 4));
        recorded.push_back(buttons);
        m.set8("pad_held", buttons);
        ASSERT_TRUE(m.call("func_38c4")) << frame;
    }
    m.set8("demo_flags", 0x01);
    m.set8("demo_script_ptr", 0x00);
    m.set8("pad_held", 0x00);
    for (int frame = 0; frame < 300; frame++) {
        ASSERT_TRUE(demo_frame(m)) << frame;
        ASSERT_EQ(m.get8("pad_held"), recorded[frame]) << frame;
    }
    EXPECT_TRUE(m.calls().empty());  // the script's end is still ahead
}

// Far-bank services ---------------------------------------------------------------------------

// Bytes the services read, one marker per bank: the byte at BB:4000 + n is 0xB0 + n for bank BB
// 0x0E, 0xC0 + n for 0x10, 0xD0 + n for 0x18 and 0x19.
KitCart far_cart() {
    KitCart cart;
    cart.header.min_banks = 32;
    cart.stand_ins = {{"func_01_5297", "ld a,(current_bank)\nld (0xc0f0),a\nret"},
                      {"func_18_4028", "ld a,(current_bank)\nld (0xc0f0),a\nret"}};
    cart.data = {{0x0E, 0x4000, pattern_bytes(0xB0, 0x40)},
                 {0x10, 0x4000, pattern_bytes(0xC0, 0x40)},
                 {0x19, 0x4000, pattern_bytes(0xD0, 0x10)}};
    return cart;
}

struct FarByteCase {
    const char* entry;
    uint8_t bank;
    uint16_t bc, de;          // inputs besides A = bank and HL = 0x4003
    uint16_t written;         // where the byte lands (0: returned in A)
    uint16_t hl_after;
};

class FarByteService : public ::testing::TestWithParam<FarByteCase> {};

TEST_P(FarByteService, reads_the_other_bank_returns_to_bank_0x0f_and_leaves_interrupts_off) {
    const FarByteCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(far_cart()));
    KitMachine m(prog);
    m.after_start_up(0x0F);
    m.set_registers({{"bc", c.bc}, {"de", c.de}, {"hl", 0x4003}, {"a", c.bank}, {"ime", 1}});
    ASSERT_TRUE(m.call(c.entry));
    uint8_t expected = pattern(c.bank == 0x0E ? 0xB0 : 0xC0, 3);
    if (c.written) {
        EXPECT_EQ(m.peek(c.written), expected);
        EXPECT_EQ(m.t->a, 0x0F);
    } else {
        EXPECT_EQ(m.t->a, expected);
    }
    EXPECT_EQ(m.pair("hl"), c.hl_after);
    EXPECT_EQ(m.pair("bc"), c.bc);
    EXPECT_EQ(m.pair("de"), c.de);
    EXPECT_EQ(m.t->ime, 0);
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.bank(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(
    Services, FarByteService,
    ::testing::Values(FarByteCase{"func_3e10", 0x0E, 0xC100, 0x1111, 0xC100, 0x4003},
                      FarByteCase{"func_3e22", 0x10, 0xC100, 0x1111, 0xC100, 0x4004},
                      FarByteCase{"func_3e34", 0x0E, 0x2222, 0xC101, 0xC101, 0x4003},
                      FarByteCase{"func_3e7b", 0x10, 0x3344, 0x5566, 0x0000, 0x4003},
                      FarByteCase{"func_3e8f", 0x0E, 0x4003, 0x5566, 0x0000, 0x4003}));

TEST(FarServices, the_oam_shadow_clear_clears_from_hl_to_its_end_and_at_least_one_byte) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(far_cart()));
    KitMachine m(prog);
    m.after_start_up(0x0F);
    m.fill(0xA0FF, 0xA2, 0x77);
    ASSERT_TRUE(m.call("func_3e46"));
    for (uint16_t a = 0xA100; a < 0xA1A0; a++) ASSERT_EQ(m.peek(a), 0x00) << std::hex << a;
    EXPECT_EQ(m.peek(0xA0FF), 0x77);
    EXPECT_EQ(m.peek(0xA1A0), 0x77);
    EXPECT_EQ(m.t->a, 0xA0);
    EXPECT_EQ(m.pair("hl"), 0xA1A0);

    m.fill(0xA100, 0xB0, 0x55);
    m.each([](OTContext* ctx) {
        ctx->h = 0xA1;
        ctx->l = 0xA5;  // past the end: still one byte
    });
    ASSERT_TRUE(m.call("func_3e49"));
    EXPECT_EQ(m.peek(0xA1A5), 0x00);
    EXPECT_EQ(m.peek(0xA1A6), 0x55);
    EXPECT_EQ(m.peek(0xA1A4), 0x55);
    EXPECT_EQ(m.get8("current_bank"), 0x0F);  // no bank change
}

TEST(FarServices, six_bytes_of_bank_0x10_leave_bc_on_the_sixth) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(far_cart()));
    KitMachine m(prog);
    m.after_start_up(0x0F);
    m.set_registers({{"bc", 0xC200}, {"hl", 0x4000}, {"ime", 1}});
    ASSERT_TRUE(m.call("func_3e51"));
    for (int n = 0; n < 6; n++) EXPECT_EQ(m.peek(0xC200 + n), pattern(0xC0, n)) << n;
    EXPECT_EQ(m.peek(0xC206), 0x00);
    EXPECT_EQ(m.pair("bc"), 0xC205);
    EXPECT_EQ(m.pair("hl"), 0x4006);
    EXPECT_EQ(m.t->ime, 1);
    EXPECT_EQ(m.bank(), 0x0F);
}

struct TileRowCase {
    const char* entry;
    uint8_t seed;  // the source bank's marker
    std::vector<std::pair<uint16_t, uint16_t>> rows;  // (destination, offset in the source)
};

class FarTileRows : public ::testing::TestWithParam<TileRowCase> {};

TEST_P(FarTileRows, copy_0x20_byte_rows_from_their_bank_and_return_to_bank_0x0f) {
    const TileRowCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(far_cart()));
    KitMachine m(prog);
    m.after_start_up(0x0F);
    m.set8("LCDC", 0x00);  // called in VBlank: video memory is open
    m.fill(0x8800, 0x1000, 0xEE);
    m.set_registers({{"hl", 0x4000}});
    ASSERT_TRUE(m.call(c.entry));
    for (const auto& row : c.rows) {
        for (int n = 0; n < 0x20; n++)
            ASSERT_EQ(m.t->vram[row.first - 0x8000 + n], pattern(c.seed, row.second + n)) << std::hex << row.first + n;
        EXPECT_EQ(m.t->vram[row.first - 0x8000 + 0x20], 0xEE);
        EXPECT_EQ(m.t->vram[row.first - 0x8000 - 1], 0xEE);
    }
    EXPECT_EQ(m.pair("hl"), 0x4000 + 0x20 * c.rows.size());
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.bank(), 0x0F);
}

INSTANTIATE_TEST_SUITE_P(Services, FarTileRows,
                         ::testing::Values(TileRowCase{"func_3ea4", 0xC0, {{0x88E0, 0x00}, {0x89E0, 0x20}}},
                                           TileRowCase{"func_3ecb", 0xB0, {{0x8820, 0x00}, {0x8920, 0x20}}},
                                           TileRowCase{"func_3ef2", 0xB0, {{0x9000, 0x00}}}));

TEST(FarServices, the_bank_0x19_tile_copy_waits_for_open_video_memory_and_returns_to_bank_0x18) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(far_cart()));
    KitMachine m(prog);
    m.after_start_up(0x18);
    m.set8("LCDC", 0x00);
    m.fill(0x8000, 0x20, 0xEE);
    m.set8("LCDC", 0x91);  // the picture runs: every byte must land outside modes 2 and 3
    ASSERT_TRUE(m.run_until([](const OTContext* ctx) { return (ot_read8((OTContext*)ctx, 0xFF41) & 3) == 3; }));
    m.set_registers({{"de", 0x8000}, {"hl", 0x4000}, {"ime", 0}});
    ASSERT_TRUE(m.call("func_3f0e"));
    for (int n = 0; n < 0x10; n++) EXPECT_EQ(m.t->vram[n], pattern(0xD0, n)) << n;
    EXPECT_EQ(m.t->vram[0x10], 0xEE);
    EXPECT_EQ(m.pair("hl"), 0x4010);
    EXPECT_EQ(m.pair("de"), 0x8010);
    EXPECT_EQ(m.t->b, 0x00);
    EXPECT_EQ(m.t->a, 0x18);
    EXPECT_EQ(m.get8("current_bank"), 0x18);
    EXPECT_EQ(m.bank(), 0x18);
}

TEST(FarServices, the_far_jump_and_the_metasprite_call_select_their_banks) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(far_cart()));
    KitMachine m(prog);
    m.after_start_up(0x0F);
    m.set_registers({{"hl", 0x4028}, {"a", 0x18}});
    ASSERT_TRUE(m.call("func_3e00"));  // the far routine's ret comes straight back
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_18_4028"});
    EXPECT_EQ(m.peek(0xC0F0), 0x18);
    EXPECT_EQ(m.bank(), 0x18);

    ASSERT_TRUE(m.call("func_3e07"));
    EXPECT_EQ(m.t->a, 0x0F);
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.bank(), 0x0F);

    m.clear_calls();
    m.poke(0xC0F0, {0x00});
    ASSERT_TRUE(m.call("func_3f30"));
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_01_5297"});
    EXPECT_EQ(m.peek(0xC0F0), 0x01);
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.bank(), 0x0F);
}

}  // namespace
