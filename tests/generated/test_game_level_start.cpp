// Level start: the level data load of game state 0x02 (with the player start state) and the
// level screen set-up of game state 0x03, on a synthetic level: its header in cartridge RAM, its
// block definitions in bank 0x08, its two per-level tables in its own bank 0x09 and its per-level
// bytes in the home-bank tables. Every run is in lockstep, translated against interpreted.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

constexpr uint8_t kLevel = 3;
constexpr uint8_t kLevelBank = 0x09;
constexpr uint16_t kBlockDefsSource = 0x5000;  // in bank 0x08
constexpr uint16_t kTableA = 0x4100;           // the level bank's word at 0x4000 points here
constexpr uint16_t kTableB = 0x4400;           // and its word at 0x4002 here
constexpr uint16_t kRowLog = 0xDD00;           // the row stand-in: 4 bytes per call, count below
constexpr uint16_t kRowCount = 0xDCFF;
constexpr uint16_t kDecoderBank = 0xDCF0;      // ROM bank mapped when the block map is unpacked
constexpr uint16_t kObjectListBank = 0xDCF1;   // current_bank when the object list is built
constexpr uint16_t kObjectListLcdc = 0xDCF2;   // LCDC then: the LCD must still be off

uint8_t block_def_byte(int k) { return (uint8_t)(k * 7 + 3); }
// Record r of a table, byte p: differs from every neighbouring record and offset.
uint8_t table_a_byte(int r, int p) { return (uint8_t)(r * 0x30 + p + 0x11); }
uint8_t table_b_byte(int r, int p) { return (uint8_t)((r * 0x30 + p) * 3); }
// The per-level tables of the home bank hold 0x80 + their offset from 0x1F54, so a wrong
// level index or table shows.
uint8_t level_table_byte(uint16_t table) { return (uint8_t)(0x80 + table - 0x1F54 + kLevel); }

std::vector<uint8_t> header(uint16_t camera_y, uint16_t camera_x) {
    return {0x58, 0x01,                                  // player start Y 0x0158
            0x30, 0x02,                                  // player start X 0x0230
            (uint8_t)camera_y, (uint8_t)(camera_y >> 8),
            (uint8_t)camera_x, (uint8_t)(camera_x >> 8),
            0x11, 0x22, 0x33,
            (uint8_t)kBlockDefsSource, (uint8_t)(kBlockDefsSource >> 8),
            kLevelBank,
            0x07,                                        // music
            0xE4, 0xD2, 0x93,                            // BGP, OBP0, OBP1
            0x2F,                                        // mode 0x20, record 15
            0x03};                                       // time 3xx
}

// The row service queues one block per call (the row's first block, its four tiles the camera's
// low byte) and logs camera_y and block_list_write_ptr; the block writer writes the queue into
// the background map as the real one does.
const char* kRowStandIn = R"(
        ld a,(0xDCFF)
        add a,a
        add a,a
        ld l,a
        ld h,0xDD
        ldh a,(camera_y)
        ld (hl+),a
        ldh a,(camera_y+1)
        ld (hl+),a
        ldh a,(block_list_write_ptr)
        ld (hl+),a
        ldh a,(block_list_write_ptr+1)
        ld (hl),a
        ld a,(0xDCFF)
        inc a
        ld (0xDCFF),a
        ldh a,(camera_y)
        sub 0x78
        and 0xF0
        ld e,a
        ld d,0x00
        sla e
        rl d
        sla e
        rl d
        ldh a,(block_list_write_ptr)
        ld l,a
        ldh a,(block_list_write_ptr+1)
        ld h,a
        ld a,e
        ld (hl+),a
        ld a,d
        add a,0x98
        ld (hl+),a
        ldh a,(camera_y)
        ld (hl+),a
        ld (hl+),a
        ld (hl+),a
        ld (hl+),a
        ld a,l
        ldh (block_list_write_ptr),a
        xor a
        ld (hl+),a
        ld (hl),a
        ret)";

const char* kBlockWriterStandIn = R"(
        ld hl,block_update_list
.next:
        ld a,(hl+)
        ld e,a
        ld a,(hl+)
        ld d,a
        and a
        jr z,.done
        ld a,(hl+)
        ld (de),a
        inc de
        ld a,(hl+)
        ld (de),a
        ld a,e
        add a,0x1F
        ld e,a
        ld a,(hl+)
        ld (de),a
        inc de
        ld a,(hl+)
        ld (de),a
        jr .next
.done:
        xor a
        ld (block_update_list+1),a
        ret)";

KitCart level_cart() {
    KitCart cart;
    cart.stand_ins = {
        {"func_2d44"},
        {"func_0348", "xor a\nldh (LCDC),a\nret"},
        {"func_066c"},
        {"func_0361", "ld a,(0x7FFF)\nld (0xDCF0),a\nret"},
        {"func_08b0", kRowStandIn},
        {"func_0afe", kBlockWriterStandIn},
        {"func_07de"},
        {"func_03_6bbb", "ld a,(current_bank)\nld (0xDCF1),a\nldh a,(LCDC)\nld (0xDCF2),a\nret"},
    };
    std::vector<uint8_t> defs(0x200), a(16 * 0x30), b(16 * 0x30), levels(0x60);
    for (int k = 0; k < 0x200; k++) defs[k] = block_def_byte(k);
    for (int r = 0; r < 16; r++)
        for (int p = 0; p < 0x30; p++) {
            a[r * 0x30 + p] = table_a_byte(r, p);
            b[r * 0x30 + p] = table_b_byte(r, p);
        }
    for (int k = 0; k < 0x60; k++) levels[k] = (uint8_t)(0x80 + k);
    cart.data = {
        {0x08, kBlockDefsSource, defs},
        {kLevelBank, 0x4000, {(uint8_t)kTableA, (uint8_t)(kTableA >> 8), (uint8_t)kTableB, (uint8_t)(kTableB >> 8)}},
        {kLevelBank, kTableA, a},
        {kLevelBank, kTableB, b},
        {0x00, 0x1F54, levels},  // scroll-up, autoscroll and player-flags tables, 0x20 levels each
        // Each bank names itself in its last byte, so a stand-in can tell which bank is mapped.
        {0x03, 0x7FFF, {0x03}},
        {0x08, 0x7FFF, {0x08}},
        {kLevelBank, 0x7FFF, {kLevelBank}},
    };
    return cart;
}

// Rows of (name, byte expected there).
void expect_bytes(const KitMachine& m, std::initializer_list<std::pair<const char*, uint8_t>> rows) {
    for (const auto& row : rows) EXPECT_EQ(m.get8(row.first), row.second) << row.first;
}

// The screen set-up's services after LCD off, in order: tiles, block map, 16 rows, status bar,
// object list.
void append_set_up_calls(std::vector<std::string>* calls) {
    calls->insert(calls->end(), {"func_066c", "func_0361"});
    for (int row = 0; row < 16; row++) calls->insert(calls->end(), {"func_08b0", "func_0afe"});
    calls->insert(calls->end(), {"func_07de", "func_03_6bbb"});
}

struct LevelStart : ::testing::Test {
    KitProgram prog;
    void SetUp() override { ASSERT_TRUE(prog.build(level_cart())); }
};

// Level data load ----------------------------------------------------------------------------

struct InvincibleCase {
    uint8_t invincible_start;
    uint16_t timer_after;   // invincible_timer, high byte first in memory
    uint8_t music_after;
    uint8_t flag_after;
};

TEST_F(LevelStart, the_level_load_turns_the_header_into_the_level_data_and_moves_to_the_screen_set_up) {
    const InvincibleCase cases[] = {
        // No invincible start: music request and the timer's low byte kept; its high byte is
        // cleared by the player start state the load calls.
        {0x00, 0x005A, 0xEE, 0x00},
        {0x80, 0x0440, 0x04, 0x00},  // any non-zero flag: the invincible period and its music
    };
    for (const InvincibleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "invincible_start 0x" << std::hex << (int)c.invincible_start);
        KitMachine m(prog);
        m.after_start_up(1);
        m.poke(0xA800, header(0x0178, 0x0250));
        m.set8("level_number", kLevel);
        m.set8("game_state", 0x02);
        m.set8("invincible_start", c.invincible_start);
        m.set16("invincible_timer", 0x5A5A);
        m.set8("music_request", 0xEE);
        // Stale values that the load resets.
        for (const char* name : {"screen_transition", "0xA2A7", "vram_copy_busy", "oam_prev_fill",
                                 "player_auto_move", "alt_goal_flag", "autoscroll_mode", "player_flags",
                                 "player_x_speed", "player_jump_step", "player_facing", "combo_count",
                                 "0xA23D", "special_screen_request", "player_hurt_state",
                                 "player_screen_y", "player_screen_x"})
            m.set8(name, 0x5A);
        m.set16("level_time", 0x9999);
        m.set8("time_tick_frames", 0x00);
        m.set16("frame_timer", 0x1234);
        m.fill(0xAA80, 0x80, 0x77);
        m.set8("0xA930", 0x5A);  // just past the two 0x30-byte tables
        m.set8("0xA990", 0x5A);
        m.clear_calls();

        ASSERT_TRUE(m.call("func_03f1"));

        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_2d44"});
        // Player start state
        EXPECT_EQ(m.get16("player_y"), 0x0158);
        EXPECT_EQ(m.get16("player_x"), 0x0230);
        expect_bytes(m, {{"camera_prev_player_y", 0x58}, {"player_x_speed", 0x80}, {"player_jump_step", 0x18},
                         {"player_facing", 0x01}, {"combo_count", 0x00}, {"0xA23D", 0x00},
                         {"special_screen_request", 0x00}, {"player_hurt_state", 0x00},
                         {"player_screen_y", 0x40}, {"player_screen_x", 0x40}});
        EXPECT_EQ(m.get16("frame_timer"), 0x0140);
        // Tables: block definitions from bank 0x08, record 15 (offset 0x2D0) of both level tables
        for (int k = 0; k < 0x200; k++)
            ASSERT_EQ(m.peek((uint16_t)(0xA600 + k)), block_def_byte(k)) << "block_defs + " << k;
        for (int p = 0; p < 0x30; p++) {
            ASSERT_EQ(m.get8("screen_props_table", p), table_a_byte(15, p)) << "screen_props_table + " << p;
            ASSERT_EQ(m.get8("level_table_a900", p), table_b_byte(15, p)) << "level_table_a900 + " << p;
        }
        EXPECT_EQ(m.peek(0xA930), 0x5A);
        EXPECT_EQ(m.peek(0xA990), 0x5A);
        // Level variables
        expect_bytes(m, {{"level_music", 0x07}, {"level_bank", kLevelBank}, {"level_mode", 0x20},
                         {"screen_transition", 0x00}, {"0xA2A7", 0x00}, {"vram_copy_busy", 0x00},
                         {"oam_prev_fill", 0x00}, {"player_auto_move", 0x00}, {"alt_goal_flag", 0x00}});
        for (int e = 0; e < 8; e++) {
            EXPECT_EQ(m.peek((uint16_t)(0xAA80 + 0x10 * e)), 0x00) << "effect " << e;
            EXPECT_EQ(m.peek((uint16_t)(0xAA81 + 0x10 * e)), 0x77) << "effect " << e << " keeps its other bytes";
        }
        EXPECT_EQ(m.get16("level_time"), 0x0300);
        expect_bytes(m, {{"time_tick_frames", 0x30}, {"autoscroll_mode", level_table_byte(0x1F74)},
                         {"player_flags", level_table_byte(0x1F94)}});
        EXPECT_EQ(m.get8("invincible_timer"), c.timer_after >> 8);
        EXPECT_EQ(m.get8("invincible_timer", 1), c.timer_after & 0xFF);
        EXPECT_EQ(m.get8("music_request"), c.music_after);
        EXPECT_EQ(m.get8("invincible_start"), c.flag_after);
        EXPECT_EQ(m.get8("game_state"), 0x03);
        // The level's bank stays mapped, though the block definitions came from bank 0x08.
        EXPECT_EQ(m.get8("current_bank"), kLevelBank);
        EXPECT_EQ(m.bank(), kLevelBank);
    }
}

// Level screen set-up -------------------------------------------------------------------------

struct SetUpCase {
    const char* what;
    uint16_t camera_y, camera_x;
    uint8_t demo_flags, fade_to_cutscene;
    uint8_t scroll_y, scroll_x;
    uint8_t music_request;  // 0xEE: no request made
    uint8_t game_state;
    uint16_t frame_timer;
};

TEST_F(LevelStart, the_screen_set_up_draws_the_whole_map_and_starts_level_play_or_the_fade) {
    const SetUpCase cases[] = {
        {"plain start", 0x0178, 0x0250, 0x00, 0x00, 0x00, 0x20, 0x07, 0x04, 0x0000},
        {"demo: no music; scroll wraps", 0x0F28, 0x0210, 0x0F, 0x00, 0xB0, 0xE0, 0xEE, 0x04, 0x0000},
        {"fade to the cut-scene", 0x0178, 0x0250, 0x00, 0x01, 0x00, 0x20, 0x07, 0x23, 0x00FF},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(prog);
        m.after_start_up(1);
        m.poke(0xA800, header(c.camera_y, c.camera_x));
        m.set8("level_number", kLevel);
        m.set8("level_bank", kLevelBank);
        m.set8("game_state", 0x03);
        m.set8("demo_flags", c.demo_flags);
        m.set8("fade_to_cutscene", c.fade_to_cutscene);
        m.set8("music_request", 0xEE);
        m.set16("frame_timer", 0x0140);
        m.set16("camera_y", 0x0555);
        m.set16("camera_x", 0x0555);
        m.set16("block_list_write_ptr", 0xAA30);
        for (const char* name : {"hurt_blink_timer", "screen_lock", "time_stop_flag", "0xA211", "scroll_up_mode"})
            m.set8(name, 0x5A);
        m.set8("shot_list", 0x01);        // both shots active
        m.set8("shot_list", 0x01, 0x10);
        m.clear_calls();

        ASSERT_TRUE(m.call("func_04f4"));

        std::vector<std::string> expected = {"func_0348"};
        append_set_up_calls(&expected);
        EXPECT_EQ(m.calls(), expected);
        EXPECT_EQ(m.peek(kDecoderBank), kLevelBank);
        EXPECT_EQ(m.peek(kObjectListBank), 0x03);
        EXPECT_EQ(m.peek(kObjectListLcdc) & 0x80, 0x00);

        // The row loop: 16 passes, 16 pixels apart from the header's camera_y, the high byte
        // within 0x00-0x0F, each with the block list reset to 0xAA00.
        ASSERT_EQ(m.peek(kRowCount), 16);
        for (int k = 0; k < 16; k++) {
            uint16_t y = (uint16_t)((c.camera_y + 0x10 * k) & 0x0FFF);
            uint16_t at = (uint16_t)(kRowLog + 4 * k);
            EXPECT_EQ(m.peek(at) | m.peek((uint16_t)(at + 1)) << 8, y) << "pass " << k;
            EXPECT_EQ(m.peek((uint16_t)(at + 2)) | m.peek((uint16_t)(at + 3)) << 8, 0xAA00) << "pass " << k;
            // The background map: every block row drawn, from its own pass
            uint16_t map = (uint16_t)(0x9800 + 0x40 * (((y - 0x78) & 0xF0) >> 4) - 0x8000);
            for (uint16_t off : {0x00, 0x01, 0x20, 0x21})
                EXPECT_EQ(m.t->vram[map + off], (uint8_t)y) << "pass " << k;
        }

        EXPECT_EQ(m.get16("camera_y"), c.camera_y);
        EXPECT_EQ(m.get16("camera_x"), c.camera_x);
        expect_bytes(m, {{"scroll_y", c.scroll_y}, {"scroll_x", c.scroll_x},
                         {"palette_bg", 0xE4}, {"palette_obj0", 0xD2}, {"palette_obj1", 0x93},
                         {"BGP", 0xE4}, {"OBP0", 0xD2}, {"OBP1", 0x93}, {"LCDC", 0xE3},
                         {"0xA211", 0x00}, {"music_request", c.music_request},
                         {"scroll_up_mode", level_table_byte(0x1F54)}, {"hurt_blink_timer", 0x00},
                         {"shot_list", 0x00}, {"0xA890", 0x00}, {"screen_lock", 0x00},
                         {"time_stop_flag", 0x00}});
        EXPECT_EQ(m.get16("frame_timer"), c.frame_timer);
        EXPECT_EQ(m.get8("game_state"), c.game_state);
        EXPECT_EQ(m.get8("current_bank"), 0x03);
        EXPECT_EQ(m.bank(), 0x03);
    }
}

// Both states through the game's jump-table routine, as the state dispatch runs them: the load
// leaves state 0x03, whose set-up leaves level play.
TEST_F(LevelStart, states_0x02_and_0x03_run_one_after_the_other_through_the_jump_table) {
    KitCart cart = level_cart();
    cart.listings = {R"(
.section 00:3F80
func_3f80:
        ldh a,(game_state)
        rst 0x28
        .dw func_3f8b, func_3f8b, func_03f1, func_04f4
func_3f8b:
        ret
)"};
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(1);
    m.poke(0xA800, header(0x0178, 0x0250));
    m.set8("level_number", kLevel);
    m.set8("game_state", 0x02);
    m.clear_calls();

    ASSERT_TRUE(m.call("func_3f80"));
    EXPECT_EQ(m.get8("game_state"), 0x03);
    EXPECT_EQ(m.bank(), kLevelBank);
    ASSERT_TRUE(m.call("func_3f80"));
    EXPECT_EQ(m.get8("game_state"), 0x04);
    EXPECT_EQ(m.call_count("func_2d44"), 1);
    EXPECT_EQ(m.call_count("func_08b0"), 16);
    EXPECT_EQ(m.get16("player_y"), 0x0158);
    EXPECT_EQ(m.get16("camera_y"), 0x0178);
    EXPECT_EQ(m.get16("frame_timer"), 0x0000);  // the start state's 0x0140 is overwritten
    EXPECT_EQ(m.get8("music_request"), 0x07);
    EXPECT_EQ(m.bank(), 0x03);
}

// From power-on, through the main loop and the real frame: the dispatch runs the level load in
// one pass and the screen set-up in the next (the LCD-off routine waiting for its line with the
// video unit running), and the third pass runs level play or the fade. The VBlank handler runs
// between the passes; translated and interpreted in lockstep, with no listed instruction left
// to the interpreter.
TEST(LevelStartFromPowerOn, the_main_loop_runs_the_load_then_the_set_up_then_level_play_or_the_fade) {
    // fade_table record k: palette_bg 0x10 + k, palette_obj0 0x20 + k, palette_obj1 0x30 + k, unread.
    std::vector<uint8_t> fade;
    for (int k = 0; k < 4; k++)
        for (int f = 0; f < 4; f++) fade.push_back((uint8_t)(0x10 * (f + 1) + k));
    KitCart cart = level_cart();
    cart.stand_ins.erase(std::remove_if(cart.stand_ins.begin(), cart.stand_ins.end(),
                                        [](const KitStandIn& s) { return s.name == "func_0348"; }),
                         cart.stand_ins.end());
    // The start-up, main-loop and VBlank services, unlogged; level play logged.
    for (const char* name : {"func_2080", "func_1fd5", "func_38c4", "func_208c", "func_20a7", "func_387e",
                             "func_076e", "func_2cc7"})
        cart.stand_ins.push_back({name, "ret", false});
    cart.stand_ins.push_back({"func_05d8"});
    cart.data.push_back({0x00, 0x03E1, fade});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));

    struct Row {
        const char* what;
        uint8_t fade_to_cutscene;
        std::vector<uint8_t> states;  // game_state after each of the three passes
        std::vector<std::string> third_pass;
        uint8_t palettes[3];          // the shadows after the third pass
    } rows[] = {
        {"level play", 0x00, {0x03, 0x04, 0x04}, {"func_05d8"}, {0xE4, 0xD2, 0x93}},
        // The set-up leaves frame_timer 0x00FF; one VBlank later the fade reads 0x00FE: record 3.
        {"fade to the cut-scene", 0x01, {0x03, 0x23, 0x23}, {}, {0x13, 0x23, 0x33}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
        m.poke(0xA800, header(0x0178, 0x0250));
        m.set8("level_number", kLevel);
        m.set8("fade_to_cutscene", row.fade_to_cutscene);
        m.set8("game_state", 0x02);
        m.clear_calls();
        // Each pass ends in the frame wait, which counts the frame after the VBlank handler ran.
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
                return states.size() == 3;
            },
            4000000));

        EXPECT_EQ(states, row.states);
        std::vector<std::string> expected = {"func_2d44"};  // the level load's; LCD off is not logged
        append_set_up_calls(&expected);
        expected.insert(expected.end(), row.third_pass.begin(), row.third_pass.end());
        EXPECT_EQ(m.calls(), expected);
        EXPECT_EQ(m.peek(kDecoderBank), kLevelBank);
        EXPECT_EQ(m.peek(kObjectListLcdc) & 0x80, 0x00) << "the object list is built with the LCD off";
        EXPECT_EQ(m.peek(kRowCount), 16);
        EXPECT_EQ(m.get16("player_y"), 0x0158);
        EXPECT_EQ(m.get16("camera_y"), 0x0178);
        EXPECT_EQ(m.get8("level_bank"), kLevelBank);
        EXPECT_EQ(m.get8("LCDC"), 0xE3);
        EXPECT_EQ(m.get8("IE"), 0x01) << "the LCD-off routine gave the VBlank interrupt back";
        EXPECT_EQ(m.get8("music_request"), 0x07);
        expect_bytes(m, {{"palette_bg", row.palettes[0]}, {"palette_obj0", row.palettes[1]},
                         {"palette_obj1", row.palettes[2]}, {"BGP", row.palettes[0]}});
        EXPECT_EQ(m.get8("current_bank"), 0x03);
        EXPECT_EQ(m.bank(), 0x03);
        EXPECT_TRUE(m.fallbacks_at_listed.empty());
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
