// The level-end and level-entry states (0x15 to 0x18), the text screen (states 0x10 and 0x11)
// and the story scene's picture loader (phase 4), run in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint64_t kFrameCycles = 154 * 456;

// Video memory straight from the machine (the display may be on).
void fill_vram(KitMachine& m, uint16_t from, size_t n, uint8_t v) {
    m.each([&](OTContext* c) { std::memset(c->vram + (from - 0x8000), v, n); });
}

// 01:5302 as its callers rely on it: all of oam_shadow zero.
const KitStandIn kClearSprites = {"func_01_5302",
                                  "ld hl,oam_shadow\nld b,0xA0\nxor a\n.c:\nld (hl+),a\ndec b\njr nz,.c\nret"};

// Transitions through the state dispatch ----------------------------------------------------

struct Transition {
    const char* what;
    uint8_t state;
    uint16_t timer;
    uint8_t node_flags, alt_goal, cleared, level, alt_mode;
    uint8_t state_after, cleared_after;
};

class LevelEndStates : public ::testing::TestWithParam<Transition> {};

TEST_P(LevelEndStates, the_dispatched_handler_sets_the_next_state) {
    const Transition& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (int k : {0, 1}) {  // the open forms of the handlers: the first and the second of each place
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        prog.hold_alternative(k, {"body_3541"});
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.set8("player_power", 0x02);
        m.set16("frame_timer", c.timer);
        m.set8("node_start_flags", c.node_flags);
        m.set8("alt_goal_flag", c.alt_goal);
        m.set8("cleared_count", c.cleared);
        m.set8("level_number", c.level);
        m.set8("alt_mode_flag", c.alt_mode);
        m.set8("palette_obj0", 0x5A);
        m.set8("game_state", c.state);
        ASSERT_TRUE(m.call("func_02ad")) << c.what;
        EXPECT_EQ(m.get8("game_state"), c.state_after) << c.what;
        EXPECT_EQ(m.get8("cleared_count"), c.cleared_after) << c.what;
        EXPECT_EQ(m.get8("player_power"), c.state == 0x15 ? 0x00 : 0x02) << c.what;
        EXPECT_EQ(m.get8("palette_obj0"), 0x5A) << c.what << ": no title card";
        EXPECT_EQ(m.get8("current_bank"), 0x01) << c.what;
        EXPECT_EQ(m.bank(), 0x01) << c.what;
        EXPECT_TRUE(m.calls().empty()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LevelEndStates,
    ::testing::Values(Transition{"0x15: power 0, world map", 0x15, 0x0000, 0, 0, 0x12, 0, 0, 0x14, 0x12},
                      Transition{"0x18 at 0: one more clear", 0x18, 0x0000, 0x00, 0x00, 0x12, 0, 0, 0x14, 0x13},
                      Transition{"0x18: 09 + 1 is 10 in BCD", 0x18, 0x0000, 0x7F, 0x00, 0x09, 0, 0, 0x14, 0x10},
                      Transition{"0x18: 99 + 1 wraps to 00", 0x18, 0x0000, 0x00, 0x00, 0x99, 0, 0, 0x14, 0x00},
                      Transition{"0x18: the node was cleared before", 0x18, 0x0000, 0x80, 0x00, 0x12, 0, 0, 0x14, 0x12},
                      Transition{"0x18: the alternative goal", 0x18, 0x0000, 0x00, 0xFF, 0x12, 0, 0, 0x14, 0x12},
                      Transition{"0x16: level 0xFF even in the alternate mode", 0x16, 0x0000, 0, 0, 0x12, 0xFF, 1, 0x1B,
                                 0x12},
                      Transition{"0x16: level 0xFF", 0x16, 0x0000, 0, 0, 0x12, 0xFF, 0, 0x1B, 0x12},
                      Transition{"0x16: alt_mode_flag 0", 0x16, 0x0000, 0, 0, 0x12, 0x03, 0, 0x0B, 0x12},
                      Transition{"0x16: alt_mode_flag 2", 0x16, 0x0000, 0, 0, 0x12, 0x03, 2, 0x0B, 0x12}),
    [](const ::testing::TestParamInfo<Transition>& info) {
        char name[32];
        std::snprintf(name, sizeof name, "state_%02x_row_%zu", info.param.state, info.index);
        return std::string(name);
    });

// A test listing that waits for the line in B and returns, placed in free home-bank ROM.
const char* kWaitLine = R"(
.section 00:3FC0
func_3fc0:
.wait:
        ldh a,(LY)
        cp b
        jr nz,.wait
        ret
)";

TEST(LevelEndStates, cleared_level_with_the_timer_running_returns_only_once_ly_reads_below_0x50) {
    KitCart cart;
    cart.listings = {kWaitLine};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x01);
    ASSERT_EQ(m.get8("LCDC") & 0x80, 0x80) << "the display runs";
    m.set16("frame_timer", 0x0001);
    m.set8("cleared_count", 0x12);
    m.set8("game_state", 0x18);
    m.set_registers({{"b", 0x50}});
    ASSERT_TRUE(m.call("func_3fc0"));
    m.log_bus({{0xFF44, 0xFF44}});
    ASSERT_TRUE(m.call("func_02ad"));
    std::vector<KitBusAccess> reads = m.bus_log();
    ASSERT_GE(reads.size(), 2u);
    for (size_t k = 0; k < reads.size(); k++) {
        EXPECT_FALSE(reads[k].write) << reads[k];
        EXPECT_EQ(reads[k].value, reads[k].ly) << reads[k];
        if (k + 1 < reads.size()) {
            EXPECT_GE(reads[k].value, 0x50) << reads[k];
        }
    }
    EXPECT_EQ(reads.front().value, 0x50);
    EXPECT_LT(reads.back().value, 0x50) << reads.back();
    // From within line 0x50 through the vertical blank to the top of the next frame.
    EXPECT_GT(reads.back().cycle - reads.front().cycle, (uint64_t)(153 - 0x51) * 456);
    EXPECT_EQ(m.get8("game_state"), 0x18);
    EXPECT_EQ(m.get8("cleared_count"), 0x12);
    EXPECT_EQ(m.get16("frame_timer"), 0x0001);

    // In line 0x4F: one read, and back at once.
    for (uint8_t line : {0x4F, 0x00}) {
        m.set_registers({{"b", line}});
        ASSERT_TRUE(m.call("func_3fc0"));
        m.clear_bus_log();
        ASSERT_TRUE(m.call("func_02ad"));
        ASSERT_EQ(m.bus_log().size(), 1u) << +line;
        EXPECT_EQ(m.bus_log()[0].value, line);
        EXPECT_EQ(m.get8("game_state"), 0x18);
    }
}

// Title card (states 0x16 and 0x17) ------------------------------------------------------------

TEST(TitleCard, the_set_up_loads_the_card_tiles_with_the_display_off_and_starts_a_0x40_frame_timer) {
    KitCart cart;
    cart.header.min_banks = 32;
    cart.stand_ins = {kClearSprites};
    cart.data = {tagged_rom(0x1A, 0x4600, 0x4A00)};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (int k : {0, 1, 2, 3}) {  // the open forms of the set-up's end
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        prog.hold_alternative(k, {"body_3541"});
        KitMachine m(prog);
        m.after_start_up(0x0C);
        uint8_t lcdc = m.get8("LCDC");
        ASSERT_EQ(lcdc & 0x80, 0x80);
        fill_vram(m, 0x8000, 0x2000, 0x5C);
        m.fill(0xA100, 0xA0, 0x77);
        m.set16("frame_timer", 0x1234);
        m.set8("level_number", 0x03);
        m.set8("alt_mode_flag", 0x01);
        m.set8("game_state", 0x16);
        m.log_bus({{0xA27E, 0xA280}, {0xFF40, 0xFF40}, {0xA266, 0xA267}, {0xA24E, 0xA24E}, {0x2100, 0x2100}});
        ASSERT_TRUE(m.call("func_02ad", 4000000));

        // In order: the card's sprite palette, display off, bank 0x1A, the sprites cleared through
        // bank 0x01, the palettes, display on with the background off, the timer high byte first.
        std::vector<std::pair<uint16_t, uint8_t>> order = {{0xA27F, 0xD0}, {0xFF40, (uint8_t)(lcdc & 0x7F)},
                                                           {0xA24E, 0x1A}, {0x2100, 0x1A},
                                                           {0xA24E, 0x01}, {0x2100, 0x01},
                                                           {0xA27E, 0xE0}, {0xA27F, 0xD2},
                                                           {0xA280, 0x39}, {0xFF40, 0xE2},
                                                           {0xA267, 0x00}, {0xA266, 0x40}};
        EXPECT_EQ(bus_writes(m), order);
        EXPECT_EQ(m.calls(), Calls{"func_01_5302"});
        int wrong = 0;
        for (uint16_t k = 0; k < 0x300; k++) wrong += m.t->vram[0x0800 + k] != rom_tag(0x1A, (uint16_t)(0x4656 + k));
        EXPECT_EQ(wrong, 0) << "48 tiles from 1A:4656 at 0x8800-0x8AFF";
        EXPECT_EQ(m.t->vram[0x07FF], 0x5C);
        EXPECT_EQ(m.t->vram[0x0B00], 0x5C);
        for (uint16_t a = 0xA100; a < 0xA1A0; a++) wrong += m.peek(a) != 0x00;
        EXPECT_EQ(wrong, 0) << "oam_shadow cleared";
        EXPECT_EQ(m.get16("frame_timer"), 0x0040);
        EXPECT_EQ(m.get8("game_state"), 0x17);
        // The call of 0x2D44 after the copy leaves bank 0x01 selected, in current_bank as well.
        EXPECT_EQ(m.get8("current_bank"), 0x01);
        EXPECT_EQ(m.bank(), 0x01);
    }
}

TEST(TitleCard, the_card_is_drawn_each_pass_and_the_level_starts_when_the_timer_is_0) {
    KitCart cart;
    cart.stand_ins = {{"func_01_5297",
                       "ldh a,(sprite_draw_y)\nld (0xC0F0),a\nldh a,(sprite_draw_x)\nld (0xC0F1),a\n"
                       "ldh a,(sprite_draw_id)\nld (0xC0F2),a\nld a,(current_bank)\nld (0xC0F3),a\nret"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (int k : {0, 1}) {  // the two orders of the timer's bytes
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        prog.hold_alternative(k, {"body_3541"});
        KitMachine m(prog);
        m.after_start_up(0x1A);
        struct Pass {
            uint16_t timer;
            uint8_t state_after;
        } passes[] = {{0x0003, 0x17}, {0x0100, 0x17}, {0x0000, 0x0B}};
        for (const Pass& p : passes) {
            SCOPED_TRACE(::testing::Message() << "timer " << std::hex << p.timer);
            m.fill(0xC0F0, 4, 0x00);
            m.set16("frame_timer", p.timer);
            m.set8("game_state", 0x17);
            m.clear_calls();
            ASSERT_TRUE(m.call("func_02ad"));
            EXPECT_EQ(m.calls(), Calls{"func_01_5297"});
            EXPECT_EQ(m.peek(0xC0F0), 0x50);
            EXPECT_EQ(m.peek(0xC0F1), 0x34);
            EXPECT_EQ(m.peek(0xC0F2), 0xF0);
            EXPECT_EQ(m.peek(0xC0F3), 0x01);
            EXPECT_EQ(m.get8("game_state"), p.state_after);
        }
    }
}

// Text screen (states 0x10 and 0x11) -----------------------------------------------------------

const std::vector<uint8_t> kText = {0x10, 0x21, 0x32, 0x00, 0x7F, 0x81, 0xFF, 0x43, 0x54, 0x65, 0x76, 0x87};

TEST(TextScreen, the_set_up_draws_the_text_on_a_blank_map_with_the_display_off) {
    KitCart cart;
    cart.header.min_banks = 8;
    cart.stand_ins = {kClearSprites};
    std::vector<uint8_t> text = kText;
    text.push_back(0x80);
    cart.data = {tagged_rom(0x05, 0x41DE, 0x6000), {0x00, 0x29C0, text}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x0C);
    uint8_t lcdc = m.get8("LCDC");
    fill_vram(m, 0x8000, 0x2000, 0x5C);
    m.fill(0xA100, 0xA0, 0x77);
    m.set16("frame_timer", 0x0234);
    m.set8("scroll_y", 0x12);
    m.set8("scroll_x", 0x34);
    m.set8("oam_fill_offset", 0x30);
    m.set8("game_state", 0x10);
    m.log_bus({{0xFF40, 0xFF40}, {0xFF8D, 0xFF8D}, {0xFF9B, 0xFF9B}, {0xA24E, 0xA24E}, {0x2100, 0x2100},
               {0xA2B0, 0xA2B1}, {0xA266, 0xA267}});
    ASSERT_TRUE(m.call("func_02ad", 4000000));

    // In order: display off, the sprite fill offset, the sprites cleared through bank 0x01, bank
    // 0x05 (current_bank first), scroll, display on, the timer's low byte alone, the next state.
    std::vector<std::pair<uint16_t, uint8_t>> order = {
        {0xFF40, (uint8_t)(lcdc & 0x7F)}, {0xFF8D, 0x00}, {0xA24E, 0x01}, {0x2100, 0x01}, {0xA24E, 0x05},
        {0x2100, 0x05}, {0xA2B0, 0x00}, {0xA2B1, 0x00}, {0xFF40, 0xC3}, {0xA266, 0xFF}, {0xFF9B, 0x11}};
    EXPECT_EQ(bus_writes(m), order);
    EXPECT_EQ(m.calls(), Calls{"func_01_5302"});
    int wrong = 0;
    for (uint16_t k = 0; k < 0x1000; k++) wrong += m.t->vram[0x0800 + k] != rom_tag(0x05, (uint16_t)(0x41DE + k));
    EXPECT_EQ(wrong, 0) << "256 tiles from 05:41DE at 0x8800-0x97FF";
    EXPECT_EQ(m.t->vram[0x07FF], 0x5C);
    for (uint16_t a = 0x9800; a < 0xA000; a++) {
        bool in_text = a >= 0x9904 && a < 0x9904 + kText.size();
        uint8_t want = in_text ? kText[a - 0x9904] : 0xFF;
        wrong += m.t->vram[a - 0x8000] != want;
    }
    EXPECT_EQ(wrong, 0) << "the twelve text tiles at 0x9904-0x990F, every other map byte 0xFF";
    for (uint16_t a = 0xA100; a < 0xA1A0; a++) wrong += m.peek(a) != 0x00;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
    EXPECT_EQ(m.get8("scroll_y"), 0x00);
    EXPECT_EQ(m.get8("scroll_x"), 0x00);
    EXPECT_EQ(m.get8("frame_timer"), 0xFF);
    EXPECT_EQ(m.get8("frame_timer", 1), 0x02) << "the high byte keeps its value";
    EXPECT_EQ(m.get8("game_state"), 0x11);
    EXPECT_EQ(m.get8("current_bank"), 0x05);
    EXPECT_EQ(m.bank(), 0x05);
}

// The services of the start-up code, the main loop and the VBlank handler, returning at once (the
// OAM-DMA routine that the start-up code copies to HRAM is listed).
KitCart main_loop_cart() {
    KitCart cart;
    for (const char* name : {"func_2080", "func_1fd5", "func_38c4", "func_208c", "func_20a7", "func_0afe", "func_387e",
                             "func_076e", "func_2cc7"})
        cart.stand_ins.push_back({name});
    return cart;
}

struct HoldCase {
    uint16_t timer;  // before the pass; the VBlank of its frame wait counts it down once
    uint8_t pad_pressed;
    uint8_t state_after;
};

TEST(TextScreen, the_hold_leaves_for_the_title_when_the_timer_low_byte_is_out_or_on_start_alone) {
    const HoldCase cases[] = {
        {0x0000, 0x00, 0x00},  // held at 0
        {0x0001, 0x0C, 0x00},  // out after this frame, whatever the buttons
        {0x0101, 0x00, 0x00},  // only the low byte counts
        {0x0010, 0x08, 0x00},  // Start alone
        {0x0010, 0x0C, 0x11},  // Select and Start together
        {0x0010, 0x09, 0x11}, {0x0010, 0x00, 0x11},
        {0x0200, 0x08, 0x00},  // low byte 0xFF after the frame: Start still counts
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(main_loop_cart()));
    for (int k : {0, 1, 2}) {  // the open forms of the state's end
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        prog.hold_alternative(k, {"body_2977"});
        KitMachine m(prog);
        ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
        ASSERT_TRUE(m.call("func_02ff")) << "start each pass just after a vertical blank";
        for (const HoldCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << std::hex << "timer " << c.timer << " pad " << +c.pad_pressed);
            m.set16("frame_timer", c.timer);
            m.set8("pad_pressed", c.pad_pressed);
            m.set8("game_state", 0x11);
            uint64_t frames = m.frames;
            ASSERT_TRUE(m.call("func_02ad"));
            EXPECT_EQ(m.frames, frames + 1) << "one frame wait";
            EXPECT_EQ(m.get16("frame_timer"), c.timer ? c.timer - 1 : 0);
            EXPECT_EQ(m.get8("game_state"), c.state_after);
        }
    }
}

TEST(TextScreen, one_pass_of_the_main_loop_takes_two_frames) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(main_loop_cart()));
    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    m.set16("frame_timer", 0x0040);
    m.set8("pad_pressed", 0x00);
    m.set8("game_state", 0x11);
    m.log_bus({{0xFF81, 0xFF81}});  // read once a pass, by the state's Start test
    ASSERT_TRUE(m.run_until([&m](const OTContext*) { return m.bus_log().size() >= 3; }, 4000000));
    const std::vector<KitBusAccess>& log = m.bus_log();
    EXPECT_EQ(log[1].cycle - log[0].cycle, 2 * kFrameCycles) << log[1];
    EXPECT_EQ(log[2].cycle - log[1].cycle, 2 * kFrameCycles) << log[2];
    EXPECT_EQ(log[2].frame - log[1].frame, 2u);
    EXPECT_EQ(m.get8("game_state"), 0x11);
}

// Story scene, phase 4 ------------------------------------------------------------------------

// The scene's per-frame routine as bank 0x1A runs it: a call of the phase dispatch, which jumps
// through its restart-0x28 table; the phase's RET lands after the call, in bank 0x1A, where the
// bank expected there is noted.
const char* kScenePhases = R"(
.section 1A:6000
func_1a_6000:
        call .dispatch
        ld a,(current_bank)
        ld (0xC0F0),a
        ld a,0x5A
        ld (0xC0F1),a
        ret
.dispatch:
        ld a,(cutscene_phase)
        rst 0x28
        .dw .other, .other, .other, .other, func_29e0
.other:
        ld a,0xEE
        ld (0xC0F2),a
        ret
)";

TEST(StoryScene, phase_4_loads_the_picture_with_the_display_off_and_returns_into_bank_0x1a) {
    KitCart cart;
    cart.header.min_banks = 32;
    cart.listings = {kScenePhases};
    cart.data = {tagged_rom(0x11, 0x4000, 0x8000), tagged_rom(0x1A, 0x5400, 0x5C00)};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (int k : {0, 1}) {  // the open forms of the phase's end
        SCOPED_TRACE(::testing::Message() << "alternative " << k + 1);
        prog.hold_alternative(k, {"body_2977"});
        KitMachine m(prog);
        m.after_start_up(0x0C);
        uint8_t lcdc = m.get8("LCDC");
        ASSERT_EQ(lcdc & 0x80, 0x80);
        fill_vram(m, 0x8000, 0x2000, 0x5C);
        m.fill(0xA100, 0xA1, 0x77);
        m.fill(0xC0F0, 3, 0x00);
        m.set8("scroll_y", 0x12);
        m.set8("scroll_x", 0x34);
        m.set16("frame_timer", 0x0007);
        m.set8("cutscene_phase", 0x04);
        m.log_bus({{0xA27E, 0xA280}, {0xFF40, 0xFF40}, {0xA266, 0xA267}, {0xA24E, 0xA24E}, {0x2100, 0x2100},
                   {0xA2B0, 0xA2B1}, {0xA2DD, 0xA2DD}, {0xA2E1, 0xA2E1}});
        ASSERT_TRUE(m.call("func_1a_6000", 4000000));

        // In order: display off, bank 0x11 and bank 0x1A (current_bank first), scroll, palettes,
        // display on, the timer high byte first, the figure, bank 0x1A again, the next phase.
        std::vector<std::pair<uint16_t, uint8_t>> order = {
            {0xFF40, (uint8_t)(lcdc & 0x7F)}, {0xA24E, 0x11}, {0x2100, 0x11}, {0xA24E, 0x1A}, {0x2100, 0x1A},
            {0xA2B0, 0x00}, {0xA2B1, 0x00}, {0xA27E, 0xE1}, {0xA27F, 0xD2}, {0xA280, 0x39},
            {0xFF40, 0xC3}, {0xA267, 0x01}, {0xA266, 0x00}, {0xA2E1, 0x2C}, {0xA24E, 0x1A},
            {0x2100, 0x1A}, {0xA2DD, 0x05}};
        // The kit's call selects bank 0x1A before the scene's routine runs and the start bank after.
        std::vector<std::pair<uint16_t, uint8_t>> w = bus_writes(m);
        ASSERT_EQ(w.size(), order.size() + 4);
        EXPECT_EQ(w.front(), std::make_pair((uint16_t)0xA24E, (uint8_t)0x1A));
        w = std::vector<std::pair<uint16_t, uint8_t>>(w.begin() + 2, w.end() - 2);
        EXPECT_EQ(w, order);
        int wrong = 0;
        for (uint16_t k = 0; k < 0x1800; k++) wrong += m.t->vram[k] != rom_tag(0x11, (uint16_t)(0x5800 + k));
        EXPECT_EQ(wrong, 0) << "tiles from 11:5800 at 0x8000-0x97FF";
        for (uint16_t k = 0; k < 0x400; k++) wrong += m.t->vram[0x1800 + k] != rom_tag(0x1A, (uint16_t)(0x548E + k));
        EXPECT_EQ(wrong, 0) << "the map from 1A:548E at 0x9800-0x9BFF";
        EXPECT_EQ(m.t->vram[0x1C00], 0x5C);
        for (uint16_t a = 0xA100; a < 0xA1A0; a++) wrong += m.peek(a) != 0x00;
        EXPECT_EQ(wrong, 0) << "oam_shadow cleared";
        EXPECT_EQ(m.peek(0xA1A0), 0x77);
        EXPECT_EQ(m.get8("scroll_y"), 0x00);
        EXPECT_EQ(m.get8("scroll_x"), 0x00);
        EXPECT_EQ(m.get16("frame_timer"), 0x0100);
        EXPECT_EQ(m.get8("figure_base_y"), 0x2C);
        EXPECT_EQ(m.get8("cutscene_phase"), 0x05);
        EXPECT_EQ(m.peek(0xC0F1), 0x5A) << "the RET lands after the dispatch call in bank 0x1A";
        EXPECT_EQ(m.peek(0xC0F0), 0x1A) << "current_bank there";
        EXPECT_EQ(m.peek(0xC0F2), 0x00) << "no other phase ran";
    }
}

}  // namespace
