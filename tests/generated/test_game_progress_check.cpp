// The progress scene's set-up (game states 0x1B and 0x1D) and the progress check screen (game
// state 0x1C) of bank 0x0C, run through the game-state dispatch in lockstep: the backdrop and
// the block of the six flags, then the walk in, the stand with its buttons, the fade to level
// 0x18 and the walk out to the world map, on made-up tiles, map, sprite tables and fade records.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/progress_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

// The walk sprites (0C:4777 in, 0C:4748 out) and the fade records (0C:46D1, record r at + 4 r).
const uint8_t kWalkIn[4] = {0xB0, 0xB1, 0xB2, 0xB3};
const uint8_t kWalkOut[4] = {0xC4, 0xC5, 0xC6, 0xC7};
uint8_t fade_byte(int record, int k) { return (uint8_t)(0x10 * (k + 1) + record); }

KitCart scene_cart() {
    KitCart cart = progress_cart();
    add_progress_scene(cart);
    std::vector<uint8_t> fade(16);
    for (int r = 0; r < 4; r++)
        for (int k = 0; k < 4; k++) fade[4 * r + k] = fade_byte(r, k);
    cart.data.push_back({0x0C, 0x46D1, fade});
    cart.data.push_back({0x0C, 0x4777, std::vector<uint8_t>(kWalkIn, kWalkIn + 4)});
    cart.data.push_back({0x0C, 0x4748, std::vector<uint8_t>(kWalkOut, kWalkOut + 4)});
    return cart;
}

KitProgram& scene_program() {
    static KitProgram prog;
    static bool built = prog.build(scene_cart());
    EXPECT_TRUE(built);
    return prog;
}

// The same with the block copy 0x0336 a logged return: the 0x1800 tile bytes, which cost most of
// a set-up's lockstep run, are left out where a test does not look at them.
KitProgram& quick_scene_program() {
    static KitProgram prog;
    static bool built = [] {
        KitCart cart = scene_cart();
        cart.stand_ins = {{"func_0336"}};
        return prog.build(cart);
    }();
    EXPECT_TRUE(built);
    return prog;
}

// The check screen in a given phase, as the set-up and the frames before leave it.
void prepare_screen(KitMachine& m, uint8_t phase, uint8_t phase_timer, int flags, uint8_t icon_count) {
    prepare_progress_screen(m, 0x0C, 0x1C, phase, 0x58, 0x88, flags, icon_count);
    m.set8("screen_phase_timer", phase_timer);
}

// The figure as drawn: (Y, X 0x58, its metasprite), in front.
KitOamEntry figure(uint8_t y, uint8_t id) { return KitOamEntry{y, 0x58, id, 0x00}; }

// ---- The set-up ----

struct SetUpCase {
    uint8_t state;
    int clear_flag;  // the slot whose flag is clear, -1: all six set
};

void PrintTo(const SetUpCase& c, std::ostream* out) {
    *out << "state 0x" << std::hex << (int)c.state << std::dec << ", clear flag " << c.clear_flag;
}

class ProgressSceneSetUp : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(ProgressSceneSetUp, draws_the_backdrop_and_starts_the_screen_with_the_lcd_off) {
    const SetUpCase c = GetParam();
    bool filled = c.clear_flag < 0;
    KitMachine m(filled ? scene_program() : quick_scene_program());
    m.after_start_up(0x01);
    progress_lcd_on(m);
    m.set8("game_state", c.state);
    set_progress_flags(m, filled ? 0x3F : 0x3F & ~(1 << c.clear_flag));
    m.set8("tile_window_fill", 0x55);
    m.set8("music_request", 0x23);
    m.set8("scroll_y", 0x31);
    m.set8("scroll_x", 0x32);
    m.set8("oam_prev_fill", 0x44);
    m.set8("screen_phase", 0x03);
    m.set8("screen_phase_timer", 0x07);
    m.set8("player_x", 0x11);
    m.set8("player_y", 0x99);
    kit_fill_oam(m, 0x77);
    m.fill(0x9B00, 0x100, 0xEE);  // past the map's 24 rows
    m.log_bus({{0xFF40, 0xFF49}, {0xA26E, 0xA26E}, {0xA277, 0xA278}, {0xA27E, 0xA280}, {0xA2B0, 0xA2B1},
               {0xA2CC, 0xA2CC}, {0xA468, 0xA468}, {0xFF9B, 0xFF9B}, {0xFFC2, 0xFFC2}, {0x9948, 0x99CB}});
    ASSERT_TRUE(m.call("func_02ad"));

    // Every write in its order: the LCD off first; the fill byte cleared, then the block's tile
    // 0x74 row by row from the bottom, then 0x74 as the fill byte; the shadows, each before its
    // register; the scrolls, the phase and the figure's X; the music stopped; the LCD on with
    // 0xC3; the next state last. (The map copy's own writes into the block's rows are left out.)
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && (a.address >= 0xA000 || a.value == 0x74)) writes.push_back({a.address, a.value});
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0].first, 0xFF40);
    EXPECT_EQ(writes[0].second & 0x80, 0x00) << "the LCD turned off first";
    std::vector<std::pair<uint16_t, uint8_t>> expected = {{0xA2CC, 0x00}};
    if (filled) {
        for (uint16_t row : {0x99C8, 0x99A8, 0x9988, 0x9968, 0x9948})
            for (int column = 0; column < 4; column++) expected.push_back({(uint16_t)(row + column), 0x74});
        expected.push_back({0xA2CC, 0x74});
    }
    for (std::pair<uint16_t, uint8_t> w : std::vector<std::pair<uint16_t, uint8_t>>{
             {0xA27E, 0xE4}, {0xFF47, 0xE4}, {0xA27F, 0xD0}, {0xFF48, 0xD0}, {0xA280, 0x38}, {0xFF49, 0x38},
             {0xA2B0, 0x00}, {0xFF42, 0x00}, {0xA2B1, 0x00}, {0xFF43, 0x00}, {0xA26E, 0x00},
             {0xA278, 0x40}, {0xA277, 0x00}, {0xFFC2, 0x58}})
        expected.push_back(w);
    if (c.state == 0x1B) expected.push_back({0xA468, 0xFF});
    expected.push_back({0xFF40, 0xC3});
    expected.push_back({0xFF9B, (uint8_t)(c.state + 1)});
    writes.erase(writes.begin());
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(m.get8("tile_window_fill"), filled ? 0x74 : 0x00);

    int tile_faults = 0, map_faults = 0, past_faults = 0;
    if (filled)
        for (int k = 0; k < 0x1800; k++) tile_faults += m.peek((uint16_t)(0x8000 + k)) != progress_scene_tile_byte(k);
    else
        EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_0336"})) << "the tiles copied once";
    for (int k = 0; k < 0x300; k++) {
        uint8_t expected = filled && progress_block_entry(k) ? 0x74 : progress_scene_map_byte(k);
        if (m.peek((uint16_t)(0x9800 + k)) != expected) {
            map_faults++;
            ADD_FAILURE() << "map byte 0x" << std::hex << 0x9800 + k << ": 0x" << (int)m.peek((uint16_t)(0x9800 + k))
                          << ", expected 0x" << (int)expected;
            if (map_faults > 4) break;
        }
    }
    for (int k = 0; k < 0x100; k++) past_faults += m.peek((uint16_t)(0x9B00 + k)) != 0xEE;
    EXPECT_EQ(tile_faults, 0);
    EXPECT_EQ(past_faults, 0);

    EXPECT_EQ(m.get8("screen_phase"), 0x00);
    EXPECT_EQ(m.get8("screen_phase_timer"), 0x40);
    EXPECT_EQ(m.get8("player_x"), 0x58);
    EXPECT_EQ(m.get8("player_y"), 0x99) << "the figure's Y is the walk-in's to set";
    EXPECT_EQ(kit_oam_entries(m, 0, 40), KitOamEntries(40)) << "oam_shadow cleared";
    if (c.state == 0x1B) {
        EXPECT_EQ(m.get8("music_request"), 0xFF);
        EXPECT_EQ(m.get8("game_state"), 0x1C);
    } else {
        EXPECT_EQ(m.get8("music_request"), 0x23) << "the award screen keeps its music";
        EXPECT_EQ(m.get8("game_state"), 0x1E);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, ProgressSceneSetUp,
                         ::testing::Values(SetUpCase{0x1B, -1}, SetUpCase{0x1D, -1}, SetUpCase{0x1B, 0},
                                           SetUpCase{0x1D, 1}, SetUpCase{0x1B, 2}, SetUpCase{0x1B, 3},
                                           SetUpCase{0x1B, 4}, SetUpCase{0x1B, 5}),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) {
                             return "state_" + std::to_string(info.param.state) +
                                    (info.param.clear_flag < 0 ? std::string("_all_set")
                                                               : "_clear_" + std::to_string(info.param.clear_flag));
                         });

// ---- The check screen ----

TEST(ProgressCheckScreen, each_frame_runs_the_phase_draws_the_figure_then_the_icons_then_clears_the_rest) {
    KitCart cart = scene_cart();
    cart.stand_ins = {{"func_0c_474c"}, {"func_2b16"}, {"func_0c_47bc"}, {"func_2b66"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    prepare_screen(m, 0, 0x40, 0, 0);
    m.set8("player_y", 0x6A);
    m.set8("player_x", 0x3C);
    m.set8("sprite_draw_front", 0x00);
    ASSERT_TRUE(m.call("func_02ad"));
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_0c_474c", "func_2b16", "func_0c_47bc", "func_2b66"}));
    EXPECT_EQ(m.get8("sprite_draw_y"), 0x6A);
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x3C);
    EXPECT_EQ(m.get8("sprite_draw_front"), 0x01);
}

struct StandCase {
    uint8_t icons, pad;
    int phase;  // the phase after the frame: 2 nothing happened
};

TEST(ProgressCheckScreen, standing_the_buttons_start_the_fade_with_six_icons_and_down_alone_walks_out) {
    const StandCase cases[] = {
        {6, 0x01, 3}, {6, 0x08, 3}, {6, 0x40, 3}, {6, 0x81, 3},  // A, Start, Up; A before Down
        {5, 0x40, 2}, {5, 0x09, 2}, {0, 0x01, 2},                // too few icons
        {5, 0x80, 1}, {6, 0x80, 1}, {0, 0x80, 1},                // Down alone
        {6, 0x84, 2}, {6, 0x02, 2}, {5, 0x90, 2}, {6, 0x00, 2},  // Down with Select; B; nothing
    };
    for (const StandCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "icons " << (int)c.icons << ", pad 0x" << (int)c.pad);
        KitMachine m(scene_program());
        prepare_screen(m, 2, 0x17, 0, c.icons);
        m.set16("frame_timer", 0x1234);
        m.set8("pad_pressed", c.pad);
        ASSERT_TRUE(m.call("func_0c_46e1"));
        EXPECT_EQ(m.get8("screen_phase"), c.phase);
        EXPECT_EQ(m.get8("sprite_draw_id"), 0xBB);
        EXPECT_EQ(m.get16("frame_timer"), c.phase == 3 ? 0x1240 : 0x1234);
        EXPECT_EQ(m.get8("screen_phase_timer"), c.phase == 1 ? 0x40 : 0x17);
        EXPECT_EQ(m.get8("game_state"), 0x1C);
    }
}

TEST(ProgressCheckScreen, a_flag_set_in_one_frame_counts_for_the_buttons_from_the_next) {
    KitMachine m(scene_program());
    prepare_screen(m, 2, 0x00, 0x1F, 5);
    ProgressScreen s(m);
    ASSERT_TRUE(s.frame(0x01));
    EXPECT_EQ(s.log.back().phase, 2);
    set_progress_flags(m, 0x3F);
    ASSERT_TRUE(s.frame(0x01));
    EXPECT_EQ(s.log.back().phase, 2) << "the count of the frame before";
    EXPECT_EQ(m.get8("progress_icon_count"), 6);
    ASSERT_TRUE(s.frame(0x01));
    EXPECT_EQ(s.log.back().phase, 3);
}

// The fade after A, Start or Up: records 3, 2, 1 and 0, sixteen frames each, the figure standing;
// level 0x18 starts in the frame whose low byte is 0, the 64th. `level_before`: level_number until
// then.
void run_fade(ProgressScreen& s, uint8_t level_before) {
    for (int k = 1; k <= 64; k++) {
        SCOPED_TRACE(::testing::Message() << "fade frame " << k);
        ASSERT_TRUE(s.frame());
        const ProgressFrame& f = s.log.back();
        int record = 3 - (k - 1) / 16;
        for (int b = 0; b < 3; b++) EXPECT_EQ(f.palettes[b], fade_byte(record, b));
        EXPECT_EQ(f.drawn.at(0), figure(0x88, 0xBB));
        EXPECT_EQ(f.state, k < 64 ? 0x1C : 0x16);
        EXPECT_EQ(s.m.get8("level_number"), k < 64 ? level_before : 0x18);
    }
}

// A high byte left in frame_timer changes nothing: only the low byte was loaded (the run without
// one is the visit below).
TEST(ProgressCheckScreen, the_fade_steps_through_four_records_then_starts_level_0x18) {
    KitMachine m(scene_program());
    prepare_screen(m, 2, 0x00, 0x3F, 6);
    m.set16("frame_timer", 0x0205);
    m.set8("level_number", 0x07);
    ProgressScreen s(m);
    ASSERT_TRUE(s.frame(0x40));
    ASSERT_EQ(s.log.back().phase, 3);
    EXPECT_EQ(s.log.back().frame_timer, 0x0240);
    run_fade(s, 0x07);
}

TEST(ProgressCheckScreen, the_figure_walks_out_one_pixel_every_second_frame_then_the_world_map_starts) {
    KitMachine m(scene_program());
    prepare_screen(m, 2, 0x00, 0x03, 2);
    m.set8("frame_counter", 0x0A);
    m.set8("player_hurt_state", 0x00);
    ProgressScreen s(m);
    ASSERT_TRUE(s.frame(0x80));
    ASSERT_EQ(s.log.back().phase, 1);
    EXPECT_EQ(s.log.back().phase_timer, 0x40);
    ASSERT_TRUE(s.frames(63));
    for (int k = 1; k <= 63; k++) {
        SCOPED_TRACE(::testing::Message() << "walk-out frame " << k);
        const ProgressFrame& f = s.log[k];
        uint8_t counter = (uint8_t)(0x0A + k);
        EXPECT_EQ(f.drawn.at(0), figure((uint8_t)(0x89 + (k - 1) / 2), kWalkOut[(counter & 0x0C) >> 2]));
        EXPECT_EQ(f.drawn.size(), 3u) << "the figure and two icons";
        EXPECT_EQ(f.state, 0x1C);
    }
    EXPECT_EQ(s.log.back().figure_y, 0xA8);
    m.set16("frame_timer", 0x1234);
    m.log_bus({{0xA266, 0xA267}});
    ASSERT_TRUE(s.frame());
    EXPECT_EQ(s.log.back().state, 0x14);
    EXPECT_EQ(s.log.back().figure_y, 0xA8);
    EXPECT_EQ(m.get8("player_hurt_state"), 0x01);
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back({a.address, a.value});
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0xA266, 0x00}, {0xA267, 0x00}}));
}

// Whole visits from the set-up, every pass through the dispatch, the services as listed.
TEST(ProgressCheckScreen, a_visit_from_state_0x1b_reaches_level_0x18_or_the_world_map) {
    for (bool down : {false, true}) {
        SCOPED_TRACE(down ? "Down" : "Start");
        KitMachine m(quick_scene_program());
        m.after_start_up(0x01);
        progress_lcd_on(m);
        m.set8("game_state", 0x1B);
        set_progress_flags(m, 0x3F);
        m.set8("progress_icon_count", 0x00);
        m.set8("sprite_draw_attr", 0x00);
        m.set8("oam_fill_offset", 0x00);
        m.set8("level_number", 0xFF);
        m.set8("alt_mode_flag", 0x00);
        m.set8("player_hurt_state", 0x00);
        m.set8("frame_counter", 0x05);
        m.set16("frame_timer", 0x0000);
        m.set8("player_y", 0x30);
        ProgressScreen s(m);
        ASSERT_TRUE(s.frame());  // the set-up
        ASSERT_EQ(s.log.back().state, 0x1C);
        // The walk in: Y 0xA7 twice, one pixel higher every second frame, 0x88 in frame 63;
        // in frame 64 phase 2, the Y kept; the sprite of the frame counter's bits 2-3; the
        // figure drawn first, then the six icons.
        ASSERT_TRUE(s.frames(66));
        for (int k = 1; k <= 66; k++) {
            SCOPED_TRACE(::testing::Message() << "walk-in frame " << k);
            const ProgressFrame& f = s.log[k];
            uint8_t counter = (uint8_t)(0x05 + k);
            uint8_t y = k <= 63 ? (uint8_t)(0xA7 - (k - 1) / 2) : 0x88;
            uint8_t id = k <= 64 ? kWalkIn[(counter & 0x0C) >> 2] : 0xBB;
            ASSERT_EQ(f.drawn.size(), 7u) << "the figure and six icons";
            EXPECT_EQ(f.drawn[0], figure(y, id));
            EXPECT_EQ(f.drawn[1], (KitOamEntry{progress_icon_y(5), progress_icon_x(5), progress_icon_figure(5), 0}));
            EXPECT_EQ(f.phase, k < 64 ? 0 : 2);
            EXPECT_EQ(f.state, 0x1C);
        }
        ASSERT_TRUE(s.frame(down ? 0x80 : 0x08));
        if (!down) {
            run_fade(s, 0xFF);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        } else {
            int n = 0;
            while (s.log.back().state == 0x1C && n++ < 70) ASSERT_TRUE(s.frame());
            EXPECT_EQ(n, 64);
            EXPECT_EQ(s.log.back().state, 0x14);
            EXPECT_EQ(m.get8("player_hurt_state"), 0x01);
            continue;
        }
        ASSERT_TRUE(m.call("func_02ad"));  // the level entry takes level 0x18 from here
        EXPECT_EQ(m.get8("game_state"), 0x0B);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

TEST(ProgressCheckScreen, resumable_instructions_of_the_walk_phases_and_the_dispatch_stand_at_their_places) {
    KitProgram& prog = scene_program();
    // Operand bytes that other entries name: inside instructions, never starts.
    EXPECT_TRUE(kit_operand_bytes(prog, 0x0C, {{0x4741, 0x4741}, {0x4746, 0x4746}, {0x4772, 0x4772}, {0x4694, 0x4694}}));
    // The data between the routines is the cartridge's: no listed line starts there.
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x0C, {{0x46D1, 0x46E0}, {0x4748, 0x474B}, {0x4777, 0x477A}}));
}

}  // namespace
