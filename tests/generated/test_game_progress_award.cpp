// The progress-award screen of bank 0x0C (game states 0x1E and 0x1F), run in lockstep on made-up
// icon tables, flag offsets and tile rows: the entry that counts the level, the figure's descent,
// its standing and the marking of its flag, the tile window with the VBlank hook, and a whole
// visit from the scene's set-up to the world map.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/progress_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

// Entry 7 of the Y table holds 0xC0, the Y the figure starts at; every other entry is the kit's.
const int kStartYEntry = 7;
uint8_t figure_y(int level) { return level == kStartYEntry ? 0xC0 : progress_icon_y(level); }

// The offsets of the six flag bytes (kProgressFlagBytes) from node_flags (0xA848).
const uint8_t kFlagOffsets[6] = {0x05, 0x09, 0x1D, 0x17, 0x11, 0x0E};

// The flag offset table 0C:44F1, 25 levels: an icon's level points at its progress flag byte,
// every other level at a byte of its own past them.
uint8_t flag_offset(int level) {
    for (int s = 0; s < 6; s++)
        if (kProgressIconEntries[s] == level) return kFlagOffsets[s];
    return (uint8_t)(0x1E + level);
}
uint16_t flag_address(int level) { return (uint16_t)(0xA848 + flag_offset(level)); }

KitCart award_cart() {
    KitCart cart = progress_cart();
    for (AsmCartData& d : cart.data)
        if (d.bank == 0x0C && d.address == 0x4985) d.bytes[24 + kStartYEntry] = 0xC0;
    std::vector<uint8_t> offsets(25);
    for (int n = 0; n < 25; n++) offsets[n] = flag_offset(n);
    cart.data.push_back({0x0C, 0x44F1, offsets});
    add_progress_scene(cart);
    // The tile copy of the set-up (left out: its 0x1800 bytes cost most of a visit) and the
    // services of the VBlank handler's normal path.
    cart.stand_ins = {{"func_0336"}, {"func_208c"}, {"func_387e"}, {"func_076e"}, {"func_0afe"}};
    return cart;
}

KitProgram& award_program() {
    static KitProgram prog;
    static bool built = prog.build(award_cart());
    EXPECT_TRUE(built);
    return prog;
}

// The icons the flags of `mask` show, in slot order.
KitOamEntries icons(int mask) {
    KitOamEntries out;
    for (int s = 0; s < 6; s++) {
        int n = kProgressIconEntries[s];
        if (mask >> s & 1) out.push_back(KitOamEntry{progress_icon_y(n), progress_icon_x(n), progress_icon_figure(n), 0});
    }
    return out;
}

// The award screen in state 0x1F at a given phase, for level `level`.
void prepare_award(KitMachine& m, int level, uint8_t phase, int flags) {
    int count = 0;
    for (int s = 0; s < 6; s++) count += flags >> s & 1;
    prepare_progress_screen(m, 0x01, 0x1F, phase, progress_icon_x(level), 0xC0, flags, (uint8_t)count);
    m.set8("IE", 0x00);
    m.set8("level_number", (uint8_t)level);
    m.set8("figure_anim_counter", 0x00);
    m.set8("palette_obj0", 0xD0);
    m.set16("frame_timer", 0x0000);
}

// ---- The entry ----

struct EntryCase {
    uint8_t start_flags, count_before, count_after;
    int level;
};

TEST(ProgressAwardEntry, counts_an_uncleared_level_in_bcd_and_places_its_figure_below_the_screen) {
    const EntryCase cases[] = {
        {0x00, 0x09, 0x10, 0},  {0x7F, 0x99, 0x00, 23},  // counted: a BCD carry, 0x99 wraps to 0x00
        {0x80, 0x09, 0x09, 13}, {0xFF, 0x99, 0x99, 5},   // cleared before: not counted
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "node_start_flags 0x" << (int)c.start_flags << ", count 0x"
                                          << (int)c.count_before);
        KitMachine m(award_program());
        m.after_start_up(0x01);
        m.set8("game_state", 0x1E);
        m.set8("node_start_flags", c.start_flags);
        m.set8("cleared_count", c.count_before);
        m.set8("level_number", (uint8_t)c.level);
        m.set8("bg_anim_period", 0x05);
        m.set8("screen_phase", 0x03);
        m.set8("figure_anim_counter", 0x48);
        m.set8("player_y", 0x12);
        m.set8("player_x", 0x34);
        m.log_bus({{0xA222, 0xA222}, {0xA277, 0xA277}, {0xA299, 0xA299}, {0xA2C5, 0xA2C5}, {0xFF9B, 0xFF9B},
                   {0xFFC0, 0xFFC0}, {0xFFC2, 0xFFC2}});
        ASSERT_TRUE(m.call("func_02ad"));
        // The count, the animation period, the figure's Y and X, phase and counter, the state.
        KitWrites expected;
        if (!(c.start_flags & 0x80)) expected.push_back({0xA2C5, c.count_after});
        for (std::pair<uint16_t, uint8_t> w : KitWrites{{0xA299, 0x00}, {0xFFC0, 0xC0}, {0xFFC2, progress_icon_x(c.level)},
                                                         {0xA277, 0x00}, {0xA222, 0x00}, {0xFF9B, 0x1F}})
            expected.push_back(w);
        EXPECT_EQ(bus_writes(m), expected);
        EXPECT_EQ(m.get8("cleared_count"), c.count_after);
        EXPECT_EQ(m.get8("node_start_flags"), c.start_flags);
        EXPECT_EQ(m.get8("bg_anim_period"), 0x00);
        EXPECT_EQ(m.get8("player_y"), 0xC0);
        EXPECT_EQ(m.get8("player_x"), progress_icon_x(c.level));
        EXPECT_EQ(m.get8("screen_phase"), 0x00);
        EXPECT_EQ(m.get8("figure_anim_counter"), 0x00);
        EXPECT_EQ(m.get8("game_state"), 0x1F);
        EXPECT_TRUE(m.calls().empty());
    }
}

// ---- The descent ----

// Frame by frame from the entry's place: the glow (0xC5, or 0xC6 while bit 2 of frame_counter is
// set) at the Y before the step, then the figure 0xBF + (counter >> 4) at the Y after it, the
// counter + 8 and back to 0 at 0x50; one line down on even frames until the Y-table entry.
TEST(ProgressAwardDescent, the_figure_comes_down_through_the_wrap_to_its_icons_place) {
    for (int level : {0, kStartYEntry}) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        KitMachine m(award_program());
        prepare_award(m, level, 0, 0x05);  // slots 0 and 2: two icons
        m.set8("frame_counter", 0x03);
        m.set8("music_request", 0x23);
        ProgressScreen s(m);
        uint8_t y = 0xC0, counter = 0, frame_counter = 0x03;
        int lines = 0;
        bool arrived = false;
        for (int k = 1; !arrived; k++) {
            SCOPED_TRACE(::testing::Message() << "frame " << k);
            ASSERT_LE(k, 300);
            ASSERT_TRUE(s.frame());
            const ProgressFrame& f = s.log.back();
            uint8_t before = y;
            uint8_t x = progress_icon_x(level);
            counter = (uint8_t)(counter + 8 >= 0x50 ? 0 : counter + 8);
            arrived = y == figure_y(level);
            if (!arrived && !(frame_counter & 1)) y++, lines++;
            KitOamEntries expected = {KitOamEntry{before, x, (uint8_t)(frame_counter & 0x04 ? 0xC6 : 0xC5), 0},
                                      KitOamEntry{y, x, (uint8_t)(0xBF + (counter >> 4)), 0}};
            for (const KitOamEntry& e : icons(0x05)) expected.push_back(e);
            ASSERT_EQ(f.drawn, expected);
            EXPECT_EQ(f.figure_y, y);
            EXPECT_EQ(m.get8("figure_anim_counter"), counter);
            EXPECT_EQ(f.phase, arrived ? 1 : 0);
            EXPECT_EQ(f.state, 0x1F);
            EXPECT_EQ(m.get8("music_request"), arrived ? 0x0F : 0x23);
            if (arrived) {
                EXPECT_EQ(f.frame_timer, 0x01FF);
            }
            frame_counter++;
        }
        // Every Y from 0xC0 up through 0xFF and 0x00 to the entry: 0x61 lines for level 0.
        EXPECT_EQ(lines, level == 0 ? 0x61 : 0);
        EXPECT_EQ(s.log.size(), level == 0 ? 2u * 0x61 + 1 : 1u);
    }
}

TEST(ProgressAwardDescent, on_arrival_song_0x1a_follows_0x0f_with_exactly_five_icons_then_the_timer_high_byte_first) {
    for (uint8_t count : {0, 4, 5, 6}) {
        SCOPED_TRACE(::testing::Message() << "icons " << (int)count);
        KitMachine m(award_program());
        prepare_award(m, 9, 0, 0x00);
        m.set8("player_y", figure_y(9));
        m.set8("progress_icon_count", count);
        m.set8("music_request", 0x23);
        m.log_bus({{0xA468, 0xA468}, {0xA266, 0xA267}});
        ASSERT_TRUE(m.call("func_0c_453b"));
        KitWrites expected = {{0xA468, 0x0F}};
        if (count == 5) expected.push_back({0xA468, 0x1A});
        expected.push_back({0xA267, 0x01});
        expected.push_back({0xA266, 0xFF});
        EXPECT_EQ(bus_writes(m), expected);
        EXPECT_EQ(m.get8("screen_phase"), 1);
        EXPECT_EQ(m.get8("player_y"), figure_y(9)) << "no step on arrival";
    }
}

// ---- Standing and marking ----

TEST(ProgressAwardStanding, while_the_timer_runs_the_figure_stands_at_its_icon_and_blinks) {
    struct Case {
        uint16_t timer;
        uint8_t frame_counter, palette;
    };
    const Case cases[] = {
        {0x0100, 0x00, 0x00}, {0x0001, 0x03, 0x00}, {0x01FF, 0x04, 0xD0},  // the high byte alone counts
        {0x0080, 0x1F, 0xD0}, {0x0100, 0x22, 0x00}, {0x0100, 0xE4, 0xD0},  // frame_counter AND 0x1F
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "timer 0x" << c.timer << ", frame_counter 0x"
                                          << (int)c.frame_counter);
        KitMachine m(award_program());
        prepare_award(m, 13, 1, 0x00);
        kit_fill_oam(m, 0x00);
        m.set16("frame_timer", c.timer);
        m.set8("frame_counter", c.frame_counter);
        m.set8("palette_obj0", 0x55);
        m.set8("player_y", 0x00);
        m.poke(flag_address(13), {0x47});
        m.log_bus({{0xA27F, 0xA27F}});
        ASSERT_TRUE(m.call("func_0c_44ac"));
        // 0xD0 first, then 0x00 over it in the dark frames.
        KitWrites palette_writes = {{0xA27F, 0xD0}};
        if (c.palette == 0x00) palette_writes.push_back({0xA27F, 0x00});
        EXPECT_EQ(bus_writes(m), palette_writes);
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{progress_icon_y(13), progress_icon_x(13), progress_icon_figure(13), 0}}));
        EXPECT_EQ(m.get8("player_y"), progress_icon_y(13));
        EXPECT_EQ(m.get8("palette_obj0"), c.palette);
        EXPECT_EQ(m.peek(flag_address(13)), 0x47);
        EXPECT_EQ(m.get8("screen_phase"), 1);
        EXPECT_EQ(m.get16("frame_timer"), c.timer);
    }
}

// The last standing frame (timer 1) counts the icons; in the next (timer 0) the flag byte becomes
// 0x80 and that count decides: exactly five plays the tile window, any other the world map.
TEST(ProgressAwardStanding, at_timer_0_the_flag_is_marked_and_five_icons_counted_before_open_the_window) {
    struct Case {
        int level;
        uint8_t own_flag;  // the level's flag byte before
        int others;        // the other progress flags set
        bool window;
    };
    const int kAllBut1 = 0x3F & ~0x02;
    const Case cases[] = {
        {9, 0x47, 0x1D, false},     // slot 1 marked as the fifth: four counted
        {9, 0x47, kAllBut1, true},  // as the sixth: five counted
        {9, 0xC3, 0x1D, true},      // already set, five in all
        {9, 0xC3, kAllBut1, false}, // already set, six in all
        {2, 0x47, 0x1F, true},      // a level without an icon, five counted
        {2, 0x00, 0x3F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "level " << c.level << ", own flag 0x" << (int)c.own_flag
                                          << ", others 0x" << c.others);
        KitMachine m(award_program());
        prepare_award(m, c.level, 1, c.others);
        m.set8("progress_icon_count", 0x00);
        if (c.level == 9) m.set8(kProgressFlagBytes[1], c.own_flag);
        else m.poke(flag_address(c.level), {c.own_flag});
        m.set16("frame_timer", 0x0001);
        m.set8("frame_counter", 0x01);  // blink off in the last standing frame
        m.set8("tile_window_countdown", 0x00);
        ProgressScreen s(m);
        ASSERT_TRUE(s.frame());
        ASSERT_EQ(s.log.back().palettes[1], 0x00);
        ASSERT_TRUE(s.frame());
        const ProgressFrame& f = s.log.back();
        EXPECT_EQ(m.peek(flag_address(c.level)), 0x80);
        EXPECT_EQ(f.palettes[1], 0xD0);
        int shown = c.others | (c.level == 9 ? 0x02 : 0x00);
        KitOamEntries expected;
        // The figure at its icon's place; its metasprite is the one the last icon of the frame
        // before left in sprite_draw_id (the timer-out path sets none).
        int before = c.others | (c.own_flag & 0x80 && c.level == 9 ? 0x02 : 0x00);
        if (c.window) expected.push_back({progress_icon_y(c.level), progress_icon_x(c.level), icons(before).back().tile, 0});
        for (const KitOamEntry& e : icons(shown)) expected.push_back(e);
        EXPECT_EQ(f.drawn, expected) << (c.window ? "the figure, then the icons" : "the icons alone");
        if (c.window) {
            EXPECT_EQ(f.state, 0x1F);
            EXPECT_EQ(f.phase, 2);
            EXPECT_EQ(f.frame_timer, 0x0040);
            EXPECT_EQ(m.get8("tile_window_countdown"), 5);
        } else {
            EXPECT_EQ(f.state, 0x14);
            EXPECT_EQ(f.phase, 1);
            EXPECT_EQ(f.frame_timer, 0x0000);
            EXPECT_EQ(m.get8("tile_window_countdown"), 0);
        }
    }
}

// ---- The tile window and the last wait, with the VBlank handler and its hook ----

const uint16_t kRowStarts[5] = {0x99C8, 0x99A8, 0x9988, 0x9968, 0x9948};  // bottom row first

std::vector<uint8_t> map_with_step(int step) {
    std::vector<uint8_t> map(0x100, 0x00);
    for (int row = 0; row < 5; row++)
        for (int c = 0; c < 4; c++) map[kRowStarts[row] - 0x9900 + c] = tile_window_byte(4 * (step - 1) + 4 * row + c);
    return map;
}

TEST(ProgressAwardWindow, five_steps_every_0x40_frames_with_the_noise_then_0xff_frames_to_the_world_map) {
    KitMachine m(award_program());
    prepare_award(m, 9, 2, 0x00);  // no icons: the frames stay short
    put_oam_dma_routine(m);
    m.set8("LCDC", 0x00);
    m.fill(0x9900, 0x100, 0x00);
    m.set8("tile_window_step", 0x00);
    m.set8("sfx_request_noise", 0x00);
    // As the frame that entered phase 2 left it, before its VBlank.
    m.set16("frame_timer", 0x0040);
    m.set8("tile_window_countdown", 0x05);
    m.set8("vblank_done", 0x00);
    ASSERT_TRUE(m.call("int_vblank"));
    int shown = 0;  // the step the map holds
    for (int k = 1; k <= 0x27F; k++) {
        SCOPED_TRACE(::testing::Message() << "frame 0x" << std::hex << k);
        // Frame 0x40 j requests step 6 - j with the noise; frame 0x180 writes the step 0 alone
        // (watched in the frames of a request; in the others neither byte changes).
        bool step_frame = k % 0x40 == 0 && k <= 0x180;
        if (step_frame) {
            m.log_bus({{0xA2C9, 0xA2C9}, {0xA478, 0xA478}});
            m.clear_bus_log();
        }
        ASSERT_TRUE(m.call("func_02ad"));
        KitWrites expected;
        if (step_frame) {
            expected = {{0xA2C9, (uint8_t)(6 - k / 0x40)}, {0xA478, 0x0A}};
            if (k == 0x180) expected = {{0xA2C9, 0x00}};
            ASSERT_EQ(bus_writes(m), expected);
            m.log_bus({});
        } else {
            ASSERT_EQ(m.get8("tile_window_step"), 0x00);
            ASSERT_EQ(m.get8("sfx_request_noise"), 0x00);
        }
        ASSERT_EQ(m.get8("screen_phase"), k < 0x180 ? 2 : 3);
        ASSERT_EQ(m.get8("game_state"), k < 0x27F ? 0x1F : 0x14);
        m.set8("sfx_request_noise", 0x00);  // as the sound driver takes it
        m.set8("oam_fill_offset", 0x00);
        if (k % 0x40 <= 1 || k < 4) {
            // The handler itself after a step's frame, the frame after it and the first frames.
            m.set8("vblank_done", 0x00);
            ASSERT_TRUE(m.call("int_vblank"));
        } else {
            // Elsewhere its count alone, as the runs above check it.
            uint16_t timer = m.get16("frame_timer");
            if (timer) m.set16("frame_timer", (uint16_t)(timer - 1));
        }
        if (!expected.empty() && expected[0].second) shown = expected[0].second;
        ASSERT_EQ(m.get8("tile_window_step"), 0x00);
        if (k % 0x40 == 0) {
            ASSERT_EQ(peek_bytes(m, 0x9900, 0x100), map_with_step(shown));
        }
        m.set8("frame_counter", (uint8_t)(m.get8("frame_counter") + 1));
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(peek_bytes(m, 0x9900, 0x100), map_with_step(1));
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---- A whole visit ----

TEST(ProgressAwardVisit, a_level_ending_in_state_0x1d_is_counted_comes_down_is_marked_and_the_world_map_follows) {
    KitMachine m(award_program());
    m.after_start_up(0x01);
    progress_lcd_on(m);
    m.set8("game_state", 0x1D);
    set_progress_flags(m, 0x01);  // slot 0; the level is slot 3's (entry 16, Y 0xF0)
    m.set8("progress_flags_a85f", 0x08);
    m.set8("progress_icon_count", 0x00);
    m.set8("level_number", 16);
    m.set8("node_start_flags", 0x00);
    m.set8("cleared_count", 0x19);
    m.set8("music_request", 0x23);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("oam_fill_offset", 0x00);
    m.set8("frame_counter", 0x00);
    m.set16("frame_timer", 0x0000);
    ProgressScreen s(m);
    ASSERT_TRUE(s.frame());
    ASSERT_EQ(s.log.back().state, 0x1E);
    ASSERT_TRUE(s.frame());
    ASSERT_EQ(s.log.back().state, 0x1F);
    EXPECT_EQ(m.get8("cleared_count"), 0x20);
    EXPECT_EQ(s.log.back().figure_y, 0xC0);
    // The descent: 0x30 lines from 0xC0 to 0xF0, one on each even frame (the first is one),
    // and the arrival in the frame after the last.
    int frames = 0;
    while (s.log.back().phase == 0 && frames++ < 200) ASSERT_TRUE(s.frame());
    EXPECT_EQ(frames, 2 * 0x30);
    EXPECT_EQ(s.log.back().figure_y, 0xF0);
    EXPECT_EQ(m.get8("music_request"), 0x0F);
    // Standing until the timer's 0x01FF frames are out, then the world map.
    frames = 0;
    while (s.log.back().state == 0x1F && frames++ < 0x220) ASSERT_TRUE(s.frame());
    EXPECT_EQ(frames, 0x1FF);
    EXPECT_EQ(s.log.back().state, 0x14);
    EXPECT_EQ(m.get8("progress_flags_a85f"), 0x80);
    EXPECT_EQ(s.log.back().drawn, icons(0x09)) << "the figure stays as its icon";
    EXPECT_EQ(m.get8("tile_window_step"), 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---- The listing ----

TEST(ProgressAwardListing, the_window_phase_keeps_0c_4495_inside_an_instruction_and_the_offsets_unlisted) {
    KitProgram& prog = award_program();
    EXPECT_TRUE(kit_operand_bytes(prog, 0x0C, {{0x4495, 0x4496}}));
    EXPECT_NE(prog.item_at(0x0C, 0x4497), nullptr) << "an instruction starts at 0C:4497";
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x0C, {{0x44F1, 0x4509}}));
}

// A cartridge holding the other same-length forms counts, descends, blinks and opens the window
// the same (form 2 differs from form 1 only in the entry's bit 7 test, a compare with 0x80).
TEST(ProgressAwardForms, a_cartridge_holding_the_other_forms_plays_the_same) {
    for (int k : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "form " << k);
        KitProgram prog;
        ASSERT_TRUE(prog.build(award_cart()));
        prog.hold_alternative(k, {"body_0c_441d.lst", "body_0c_4451.lst"});
        EXPECT_EQ(prog.image[0x0C * 0x4000 + 0x0463], 0xAF) << "xor a, inc a";
        EXPECT_EQ(prog.image[0x0C * 0x4000 + 0x0420], k == 1 ? 0xE6 : 0xFE) << "and 0x80, or cp 0x80";
        for (uint8_t start_flags : {0x7F, 0x80}) {
            KitMachine m(prog);
            m.after_start_up(0x01);
            m.set8("game_state", 0x1E);
            m.set8("node_start_flags", start_flags);
            m.set8("cleared_count", 0x99);
            m.set8("level_number", 5);
            m.set8("figure_anim_counter", 0x48);
            ASSERT_TRUE(m.call("func_02ad"));
            EXPECT_EQ(m.get8("cleared_count"), start_flags & 0x80 ? 0x99 : 0x00);
            EXPECT_EQ(m.get8("figure_anim_counter"), 0x00);
            EXPECT_EQ(m.get8("game_state"), 0x1F);
        }
        {
            KitMachine m(prog);
            prepare_award(m, 5, 0, 0x00);
            m.set8("figure_anim_counter", 0x48);
            ProgressScreen s(m);
            ASSERT_TRUE(s.frames(2));
            EXPECT_EQ(s.log[0].drawn.at(1), (KitOamEntry{0xC1, progress_icon_x(5), 0xBF, 0})) << "counter back to 0";
            EXPECT_EQ(s.log[1].drawn.at(1), (KitOamEntry{0xC1, progress_icon_x(5), 0xBF, 0})) << "odd frame: no step";
        }
        // The timer read low byte first: either byte alone keeps the figure standing.
        for (uint16_t timer : {0x0100, 0x0001}) {
            KitMachine m(prog);
            prepare_award(m, 5, 1, 0x00);
            m.set16("frame_timer", timer);
            m.set8("frame_counter", 0x21);
            ASSERT_TRUE(m.call("func_0c_44ac"));
            EXPECT_EQ(m.get8("palette_obj0"), 0x00);
            EXPECT_EQ(m.get8("game_state"), 0x1F);
        }
        {
            KitMachine m(prog);
            prepare_award(m, 5, 1, 0x00);
            m.poke(flag_address(5), {0x47});
            ASSERT_TRUE(m.call("func_0c_44ac"));
            EXPECT_EQ(m.peek(flag_address(5)), 0x80);
            EXPECT_EQ(m.get8("game_state"), 0x14);
        }
        {
            KitMachine m(prog);
            prepare_award(m, 5, 2, 0x00);
            m.set8("tile_window_countdown", 0x00);
            ASSERT_TRUE(m.call("func_0c_4477"));
            EXPECT_EQ(m.get8("screen_phase"), 3);
            EXPECT_EQ(m.get8("frame_timer"), 0xFF);
            ASSERT_TRUE(m.call("func_0c_44a1"));
            EXPECT_EQ(m.get8("game_state"), 0x1F);
            m.set8("frame_timer", 0x00);
            ASSERT_TRUE(m.call("func_0c_44a1"));
            EXPECT_EQ(m.get8("game_state"), 0x14);
        }
    }
}

}  // namespace
