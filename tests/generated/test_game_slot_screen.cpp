// The save-slot screen of bank 0x0C: its set-up (game state 0x19), its frame handler (state
// 0x1A) with the figure's phases 0-4, each run translated and interpreted in lockstep, the
// figures drawn by the general sprite writers of bank 0x01 as tagged figures.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/slot_screen_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

using Calls = std::vector<std::string>;

// Six different nibbles, two per record, so a digit drawn from the wrong record or with its
// nibbles swapped changes the expected entries.
const uint8_t kCounts[3] = {0x01, 0x23, 0x45};  // as prepare_slot_screen leaves the records

// Set-up ---------------------------------------------------------------------------------------

TEST(SlotScreenSetUp, from_the_dispatch_with_the_display_on_it_prepares_the_screen_in_order) {
    KitMachine m(slot_screen_program());
    m.after_start_up(0x01);
    ASSERT_NE(m.peek(0xFF40) & 0x80, 0) << "the display is on at entry";
    // Three records that differ in content. The first and the third keep a matching sum and must
    // come through untouched, so a reset that hits the wrong record shows up in the byte
    // comparisons at the end.
    std::vector<uint8_t> records[3] = {slot_record(0x31, 0x12), slot_record(0x62, 0x34), slot_record(0x93, 0x56)};
    records[1][0x45] ^= 0x01;  // a bad sum: reset
    for (int k = 0; k < 3; k++) m.poke(kSlotRecord[k], records[k]);
    m.set8("game_state", 0x19);
    // What the set-up must leave alone, and what it must set, all from other values.
    m.set8("screen_phase_timer", 0x77);
    m.set8("player_facing", 0x66);
    m.set8("figure_anim_counter", 0x55);
    m.set8("figure_cycle_pose", 0x44);
    m.set8("erase_jump_y", 0x33);
    m.set8("save_slot_index", 0x02);
    // Index 1 is the high byte of the position. The set-up stores the low bytes, so an odd value
    // here reveals a write that spills into the next address.
    m.set8("player_y", 0x99, 1);
    m.set8("player_x", 0x98, 1);
    m.set8("screen_phase", 0x03);
    m.set8("erase_mode", 0xFF);
    m.set8("alt_mode_flag", 0x01);
    m.set8("scroll_y", 0x12);
    m.set8("scroll_x", 0x34);
    // The log is the only witness to the order of the writes. A write to an address outside these
    // ranges goes unseen, so a new step of the set-up needs its address both here and in the
    // expected list.
    m.log_bus({{0xA000, 0xA0EF}, {0xA277, 0xA277}, {0xA27E, 0xA280}, {0xA2B0, 0xA2B1}, {0xA2C6, 0xA2C6},
               {0xA2E4, 0xA2E4}, {0xA460, 0xA460}, {0xA468, 0xA468}, {0xFF40, 0xFF40}, {0xFF47, 0xFF49},
               {0xFF9B, 0xFF9B}, {0xFFC0, 0xFFC2}, {0x8000, 0x9BFF}});
    ASSERT_TRUE(m.call("func_2be8"));

    // The steps' writes in their order: the display off first, the map, each palette shadow
    // before its register, the figure, the records' reset, the phase and scrolls, the display
    // on, the sound, the flag, the state.
    KitWrites steps;
    int reset_writes = 0, tile_bytes = 0;
    std::vector<uint8_t> map_written;
    // Long runs of writes are folded into one marker each: 0x8000 for tiles, 0x9800 for the map,
    // 0xA050 for the records. Only neighbouring writes fold together, so if another logged write
    // interrupts a run, a second marker appears and the comparison with the expected list fails.
    for (const auto& w : bus_writes(m)) {
        if (w.first >= 0x8000 && w.first < 0x9800) {
            if (steps.empty() || steps.back().first != 0x8000) steps.push_back({0x8000, 0});
            tile_bytes += w.second == 0xD3;  // trap bytes of the synthetic banks' tile sets
        } else if (w.first >= 0x9800 && w.first <= 0x9BFF) {
            if (steps.empty() || steps.back().first != 0x9800) steps.push_back({0x9800, 0});
            // The count of map bytes seen so far is the offset the next write must have: the first
            // goes to 0x9800, the second to 0x9801. A skipped, repeated or downward write breaks
            // the match, so this check has to come before the push.
            EXPECT_EQ(w.first, 0x9800 + map_written.size());
            map_written.push_back(w.second);
        } else if (w.first >= 0xA000 && w.first <= 0xA0EF) {
            // A write to any of the three records gives this same marker. The check two lines
            // below tells the second record, 0xA050 to 0xA09F, from its neighbours.
            if (steps.empty() || steps.back().first != 0xA050) steps.push_back({0xA050, 0});
            reset_writes += w.first >= 0xA050 && w.first < 0xA0A0;
            EXPECT_TRUE(w.first >= 0xA050 && w.first < 0xA0A0) << "a good record is written: " << std::hex << w.first;
        } else {
            steps.push_back(w);
        }
    }
    // The value in the first entry is only a filler, made from LCDC as it stands after the call:
    // 0x83 & 0x7F gives 0x03. It is copied over the logged value before the lists are compared, so
    // the display-off write is judged by its address and bit 7 alone.
    const KitWrites expected = {
        {0xFF40, (uint8_t)(m.peek(0xFF40) & 0x7F)},  // off (func_0348 keeps the other bits)
        {0x8000, 0},  // the tiles, through 0x2B8E
        {0x9800, 0},
        {0xA27E, 0xE4}, {0xFF47, 0xE4}, {0xA27F, 0xD0}, {0xFF48, 0xD0}, {0xA280, 0x38}, {0xFF49, 0x38},
        {0xFFC2, 0x28}, {0xFFC0, 0x10},
        {0xA050, 0},
        {0xA277, 0x00}, {0xA2B0, 0x00}, {0xA2B1, 0x00}, {0xA2C6, 0x00},
        {0xFF40, 0x83},
        {0xA460, 0x05}, {0xA468, 0x0D},
        {0xA2E4, 0x00},
        {0xFF9B, 0x1A},
    };
    // The display-off write keeps LCDC's other bits; the test knows only that bit 7 is clear.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].first, 0xFF40);
    EXPECT_EQ(steps[0].second & 0x80, 0);
    // Must follow the two checks above, since it overwrites the logged value they look at.
    steps[0].second = expected[0].second;
    EXPECT_EQ(steps, expected);
    EXPECT_GT(reset_writes, 0);
    // The full 0x400 bytes from 0x9800 to 0x9BFF. Comparing whole vectors also fails if the map
    // was written short.
    std::vector<uint8_t> map(0x400);
    for (unsigned k = 0; k < 0x400; k++) map[k] = slot_map_byte(k);
    EXPECT_EQ(map_written, map) << "the map, byte by byte upward";
    // A lower bound, not an exact size. It shows that the tile marker stands for a real load and
    // not for a few stray bytes.
    EXPECT_GT(tile_bytes, 0x1000);
    EXPECT_EQ(peek_bytes(m, kSlotRecord[0], 0x50), records[0]);
    EXPECT_EQ(peek_bytes(m, kSlotRecord[1], 0x50), slot_record_reset(records[1]));
    EXPECT_EQ(peek_bytes(m, kSlotRecord[2], 0x50), records[2]);
    EXPECT_EQ(m.peek(0xFF40), 0x83);
    EXPECT_EQ(m.get8("player_x", 1), 0x98) << "the high bytes are not touched";
    EXPECT_EQ(m.get8("player_y", 1), 0x99);
    EXPECT_EQ(m.get8("screen_phase_timer"), 0x77);
    EXPECT_EQ(m.get8("player_facing"), 0x66);
    EXPECT_EQ(m.get8("figure_anim_counter"), 0x55);
    EXPECT_EQ(m.get8("figure_cycle_pose"), 0x44);
    EXPECT_EQ(m.get8("erase_jump_y"), 0x33);
    EXPECT_EQ(m.get8("save_slot_index"), 0x02);
    // The graphics loader leaves bank 0x0C mapped by the register alone.
    EXPECT_EQ(m.bank(), 0x0C);
    // After the call the stored bank number and the bank really mapped disagree, 0x1B against
    // 0x0C. Code that reads current_bank at this point does not get the bank it is running from.
    EXPECT_EQ(m.get8("current_bank"), 0x1B);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(SlotScreenSetUp, the_tables_among_the_code_start_no_instruction) {
    // erase_figure_frames before the dispatch, the phase table after its jump-table instruction,
    // and the drop's first operand, which the page lookup may decode from 0C:43D7.
    EXPECT_TRUE(kit_no_instruction_starts(slot_screen_program(), 0x0C, {{0x412A, 0x412D}}));
    EXPECT_TRUE(kit_operand_bytes(slot_screen_program(), 0x0C, {{0x43D7, 0x43D7}}));
    // Handler addresses for phases 0 to 6, stored low byte first: 0x43D6 is D6 43. The seven words
    // fill 0x4132 to 0x413F, and the handler of phase 6 starts right behind them at 0x4140.
    // Reordering the list changes which handler each phase is expected to reach.
    const uint16_t phases[7] = {0x43D6, 0x4326, 0x42F1, 0x42C8, 0x426D, 0x41C6, 0x4140};
    for (int k = 0; k < 7; k++) {
        const AsmItem* word = slot_screen_program().item_at(0x0C, (uint16_t)(0x4132 + 2 * k));
        ASSERT_NE(word, nullptr) << "phase " << k;
        EXPECT_EQ(word->bytes, (std::vector<uint8_t>{(uint8_t)(phases[k] & 0xFF), (uint8_t)(phases[k] >> 8)}))
            << "phase " << k;
    }
}

// Frame handler --------------------------------------------------------------------------------

TEST(SlotScreenFrame, the_figure_look_follows_the_modes_the_phase_and_the_frame_counter) {
    // Drawn ahead of the figure whenever alternate mode is on, even in rows where erase mode or
    // the jump hides that mode's figure tiles.
    const KitOamEntry icon{0x30, 0x44, 0xF1, 0x00};
    struct Row {
        const char* what;
        SlotScreen s;
        KitOamEntry figure;
        uint8_t noise;
    } rows[] = {
        // SlotScreen: phase, timer, x, y, facing, erase, alt, anim, frame_counter
        {"standing right", {1, 0, 0x48, 0x7C, 0x01, 0x00, 0x00, 0, 0x00}, {0x7C, 0x48, 0x00, 0}, 0x00},
        {"standing left, alternate mode", {1, 0, 0x48, 0x7C, 0xFF, 0x00, 0x01, 0, 0x00}, {0x7C, 0x48, 0x24, 0}, 0x00},
        {"erase, right, offset 0 (even)", {1, 0, 0x48, 0x7C, 0x01, 0xFF, 0x00, 0, 0x00}, {0x7D, 0x48, 0xC9, 0}, 0x04},
        {"erase, right, offset 1, odd frame", {1, 0, 0x48, 0x7C, 0x01, 0xFF, 0x00, 0, 0x05}, {0x7C, 0x48, 0xCA, 0}, 0x00},
        {"erase, left, offset 2", {1, 0, 0x68, 0x7C, 0xFF, 0xFF, 0x00, 0, 0x0A}, {0x7D, 0x68, 0xCE, 0}, 0x04},
        {"erase and alternate, left, offset 5", {1, 0, 0x68, 0x7C, 0xFF, 0xFF, 0x01, 0, 0x0E}, {0x7C, 0x68, 0xD1, 0}, 0x04},
        {"erase, right, odd frame 0x01", {1, 0, 0x28, 0x7C, 0x01, 0xFF, 0x00, 0, 0x01}, {0x7D, 0x28, 0xC9, 0}, 0x00},
        {"jump hang: cycled, no mode looks, no noise", {4, 0x20, 0x88, 0x64, 0xFF, 0xFF, 0x01, 0, 0x08}, {0x64, 0x88, 0xD1, 0}, 0x00},
        {"jump hang, normal mode", {4, 0x0C, 0x88, 0x64, 0x01, 0x00, 0x00, 0, 0x0C}, {0x64, 0x88, 0xD2, 0}, 0x00},
        {"jump rising in erase mode: no noise", {4, 0x30, 0x88, 0x70, 0xFF, 0xFF, 0x00, 0, 0x04}, {0x6E, 0x88, 0xCD, 0}, 0x00},
        {"jump's last frame in erase mode: phase 1 again, so the hum", {4, 0x01, 0x88, 0x7A, 0xFF, 0xFF, 0x00, 0, 0x00}, {0x7D, 0x88, 0xCC, 0}, 0x04},
        {"drop, high: the figure behind the background (the digits have no such argument)", {0, 0, 0x28, 0x10, 0x66, 0x00, 0x00, 0, 0x00}, {0x12, 0x28, 0x10, 0x80}, 0x00},
        {"drop from Y 0x30, alternate mode", {0, 0, 0x28, 0x30, 0x66, 0x00, 0x01, 0, 0x00}, {0x32, 0x28, 0x2A, 0}, 0x00},
    };
    // In the erase rows bits 2 and 3 of the frame counter pick an offset b. The tile is 0xC9 + b
    // facing right or 0xCC + b facing left, and Y is one lower on the screen when b is even.
    // Counter 0x0A picks entry 2, b = 2: tile 0xCE at Y 0x7D. Counter 0x0E picks entry 3, b = 5:
    // tile 0xD1 at Y 0x7C. Without erase mode, alternate mode adds 0x20 to the tile, so 0x04
    // becomes 0x24.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(slot_screen_program());
        prepare_slot_screen(m, row.s);
        m.set8("figure_cycle_pose", 0x5A);  // the handler clears it before the phase
        ASSERT_TRUE(slot_screen_frame(m));
        // The comparison is sensitive to order: the icon if there is one, then the figure, then
        // the six counter digits. A change in drawing order fails here even if the picture looks
        // the same.
        KitOamEntries expected;
        if (row.s.alt == 1) expected.push_back(icon);
        expected.push_back(row.figure);
        for (const KitOamEntry& e : slot_counter_digits(kCounts, 0x00)) expected.push_back(e);
        EXPECT_EQ(kit_oam_drawn(m), expected);
        EXPECT_EQ(m.get8("sfx_request_noise"), row.noise);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

TEST(SlotScreenFrame, counters_show_each_nibble_and_the_clear_follows_the_last_digit) {
    KitMachine m(slot_screen_program());
    prepare_slot_screen(m);
    // The counter sits at offset 0x42 of each 0x50-byte record, hence 0xA042, 0xA092 and 0xA0E2.
    m.set8("0xa042", 0x00);
    m.set8("0xa092", 0x5A);  // no check that a nibble is a digit
    m.set8("0xa0e2", 0xF9);
    // A filler other than zero, so that a cleared entry can be told from one that was never
    // touched.
    kit_fill_oam(m, 0xEE);
    // The fill mark counts bytes, four to an entry: 0x40 is 16 entries. This frame draws the
    // figure and six digits, 7 entries or 0x1C bytes, so entries 7 to 15 must be cleared and entry
    // 16 must keep its 0xEE.
    m.set8("oam_prev_fill", 0x40);  // the previous frame drew 16 entries
    ASSERT_TRUE(slot_screen_frame(m));
    const uint8_t counts[3] = {0x00, 0x5A, 0xF9};
    KitOamEntries expected = {{0x7C, 0x28, 0x00, 0x00}};
    for (const KitOamEntry& e : slot_counter_digits(counts, 0x00)) expected.push_back(e);
    EXPECT_EQ(kit_oam_drawn(m), expected);
    // Entry 0 is the figure and entries 1 and 2 are the first record's digits, so 3 and 4 show the
    // second record's 0x5A. The tile is 0x80 plus the nibble: 0x85 for 5, 0x8A for A.
    EXPECT_EQ(expected[3], (KitOamEntry{0x58, 0x40, 0x85, 0x00}));
    EXPECT_EQ(expected[4], (KitOamEntry{0x58, 0x48, 0x8A, 0x00}));
    EXPECT_EQ(kit_oam_entries(m, 7, 9), KitOamEntries(9, KitOamEntry{})) << "the previous frame's entries cleared";
    EXPECT_EQ(kit_oam_entries(m, 16, 1), KitOamEntries(1, KitOamEntry{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(m.get8("oam_prev_fill"), 0x1C);
}

// Buttons ---------------------------------------------------------------------------------------

TEST(SlotScreenButtons, phase_one_acts_on_a_button_only_when_it_is_alone) {
    // Walks go by the held byte: 0x10 held with nothing newly pressed starts one, while 0x11 does
    // not. The jump goes by the pressed byte: at 0x88 it starts on pressed 0x01 even though Right
    // is held as well. Position matters too: 0x28 and 0x88 are the ends of the walk, the jump
    // needs 0x88, and Down or Start does nothing there.
    struct Row {
        const char* what;
        uint8_t x, facing, erase, alt, held, pressed;
        uint8_t phase, timer, pulse, tile, alt_after;
    } rows[] = {
        // x, facing, erase, alt, held, pressed -> phase, timer, pulse, figure tile, alt_mode_flag
        {"Select: alternate mode on", 0x48, 0x01, 0x00, 0x00, 0x04, 0x04, 1, 0x11, 0x00, 0x20, 0x01},
        {"Select: alternate mode off", 0x48, 0xFF, 0x00, 0x01, 0x04, 0x04, 1, 0x11, 0x00, 0x04, 0x00},
        {"Select in erase mode: nothing", 0x48, 0x01, 0xFF, 0x00, 0x04, 0x04, 1, 0x11, 0x00, 0xC9, 0x00},
        {"Right held at 0x68: walk right", 0x68, 0xFF, 0x00, 0x00, 0x10, 0x00, 2, 0x20, 0x00, 0x02, 0x00},
        {"Right held at 0x88: stands", 0x88, 0xFF, 0x00, 0x00, 0x10, 0x00, 1, 0x11, 0x00, 0x04, 0x00},
        {"Left held at 0x48: walk left", 0x48, 0x01, 0x00, 0x00, 0x20, 0x20, 3, 0x20, 0x00, 0x06, 0x00},
        {"Left held at 0x28: stands", 0x28, 0x01, 0x00, 0x00, 0x20, 0x00, 1, 0x11, 0x00, 0x00, 0x00},
        {"Right with Left: stands", 0x48, 0x01, 0x00, 0x00, 0x30, 0x30, 1, 0x11, 0x00, 0x00, 0x00},
        {"Right with A held: stands", 0x48, 0xFF, 0x00, 0x00, 0x11, 0x00, 1, 0x11, 0x00, 0x04, 0x00},
        {"Right held, A pressed at 0x88: the jump", 0x88, 0x01, 0x00, 0x00, 0x11, 0x01, 4, 0x37, 0x01, 0x3C, 0x00},
        {"Down at 0x48: into the slot", 0x48, 0x01, 0x00, 0x00, 0x80, 0x80, 5, 0x40, 0x05, 0x3C, 0x00},
        {"Start at 0x48: into the slot", 0x48, 0x01, 0x00, 0x00, 0x08, 0x08, 5, 0x40, 0x05, 0x3C, 0x00},
        {"Down at 0x88: stands", 0x88, 0xFF, 0x00, 0x00, 0x80, 0x80, 1, 0x11, 0x00, 0x04, 0x00},
        {"Start at 0x88: stands", 0x88, 0x01, 0x00, 0x00, 0x08, 0x08, 1, 0x11, 0x00, 0x00, 0x00},
        {"A at 0x88: the jump", 0x88, 0x01, 0x00, 0x00, 0x01, 0x01, 4, 0x37, 0x01, 0x3C, 0x00},
        {"A at 0x48: stands", 0x48, 0xFF, 0x00, 0x00, 0x01, 0x01, 1, 0x11, 0x00, 0x04, 0x00},
        {"Start with A: stands", 0x48, 0xFF, 0x00, 0x00, 0x09, 0x09, 1, 0x11, 0x00, 0x04, 0x00},
        {"Up: stands", 0x48, 0x01, 0x00, 0x00, 0x40, 0x40, 1, 0x11, 0x00, 0x00, 0x00},
        {"B: stands", 0x48, 0xFF, 0x00, 0x00, 0x02, 0x02, 1, 0x11, 0x00, 0x04, 0x00},
        {"nothing: stands", 0x48, 0xFF, 0x00, 0x00, 0x00, 0x00, 1, 0x11, 0x00, 0x04, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(slot_screen_program());
        SlotScreen s;
        // Counter 0x06 gives walk frame (0x06 & 0x0C) >> 2 = 1, so the frame that starts a walk
        // shows tile 0x02 going right or 0x06 going left.
        s.x = row.x, s.facing = row.facing, s.erase = row.erase, s.alt = row.alt, s.anim = 0x06;
        // A row that starts nothing must leave this value in place. A walk loads 0x20, the jump
        // 0x37 and the way into a slot 0x40.
        s.timer = 0x11;
        prepare_slot_screen(m, s);
        // Rows that expect tile 0x3C thereby state that the frame which starts a jump or enters a
        // slot chooses no new figure and draws with the number already there.
        m.set8("sprite_draw_id", 0x3C);  // a number no phase-1 path writes
        ASSERT_TRUE(slot_screen_frame(m, row.held, row.pressed));
        EXPECT_EQ(m.get8("screen_phase"), row.phase);
        EXPECT_EQ(m.get8("screen_phase_timer"), row.timer);
        EXPECT_EQ(m.get8("sfx_request_pulse"), row.pulse);
        EXPECT_EQ(m.get8("alt_mode_flag"), row.alt_after);
        EXPECT_EQ(slot_screen_figure(m).tile, row.tile);
        EXPECT_EQ(m.get8("player_x"), row.x) << "phase 1 does not move the figure";
        // Facing does not change in the frame that starts a walk, even when the walk goes the
        // other way. It is the walk's own phase that turns the figure.
        EXPECT_EQ(m.get8("player_facing"), row.facing);
        EXPECT_EQ(m.get8("erase_mode"), row.erase);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// Timelines -------------------------------------------------------------------------------------

TEST(SlotScreenTimelines, the_drop_runs_two_then_three_pixels_a_frame_and_stands_at_0x7c) {
    KitMachine m(slot_screen_program());
    SlotScreen s;
    // Facing 0x66 is neither right (0x01) nor left (0xFF), so the check below shows that landing
    // sets it and that the fall leaves it alone.
    s.phase = 0, s.y = 0x10, s.x = 0x28, s.facing = 0x66;
    prepare_slot_screen(m, s);
    for (int frame = 1; frame <= 46; frame++) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        ASSERT_TRUE(slot_screen_frame(m));
        // Frame 23 ends at 0x10 + 46 = 0x3E and frame 24 adds three to reach 0x41. Frame 44
        // reaches 0x7D, one pixel past the floor, and frame 45 puts the figure back at 0x7C, which
        // is why the formula is overridden from there on.
        uint8_t y = frame <= 23 ? (uint8_t)(0x10 + 2 * frame) : (uint8_t)(0x41 + 3 * (frame - 24));
        if (frame == 45 || frame == 46) y = 0x7C;
        uint8_t tile = frame <= 16 ? 0x10 : 0x0A;  // Y before the move reaches 0x30 in frame 17
        uint8_t attr = frame <= 16 ? 0x80 : 0x00;
        if (frame == 46) tile = 0x00;  // standing, facing right
        EXPECT_EQ(slot_screen_figure(m), (KitOamEntry{y, 0x28, tile, attr}));
        EXPECT_EQ(m.get8("screen_phase"), frame >= 45 ? 1 : 0);
        EXPECT_EQ(m.get8("player_facing"), frame >= 45 ? 0x01 : 0x66);
    }
    EXPECT_EQ(m.get8("player_y"), 0x7C);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(SlotScreenTimelines, right_held_walks_position_by_position_with_one_standing_frame_between) {
    KitMachine m(slot_screen_program());
    prepare_slot_screen(m);  // at 0x28, counter 0
    std::vector<uint8_t> xs, phases;
    uint8_t anim = 0;
    for (int frame = 0; frame < 3 * 33 + 2; frame++) {
        // Read before the frame runs, because the frame that starts a walk is still handled by
        // phase 1 and must not advance the animation counter.
        uint8_t phase_before = m.get8("screen_phase");
        // Right counts as newly pressed only in frame 0. The second and third walks therefore
        // start from the held button alone.
        ASSERT_TRUE(slot_screen_frame(m, 0x10, frame == 0 ? 0x10 : 0x00)) << "frame " << frame;
        if (phase_before == 2) {
            // The counter carries over from one walk to the next: 32 steps leave it at 32 % 12 =
            // 8, and the next walk goes on from there. Each tile lasts four frames, 0x01 for 0 to
            // 3, 0x02 for 4 to 7 and 0x03 for 8 to 11.
            anim = (uint8_t)((anim + 1) % 0x0C);
            EXPECT_EQ(m.get8("figure_anim_counter"), anim) << "frame " << frame;
            EXPECT_EQ(slot_screen_figure(m).tile, 0x01 + ((anim & 0x0C) >> 2)) << "frame " << frame;
            EXPECT_EQ(m.get8("player_facing"), 0x01);
        }
        xs.push_back(m.get8("player_x"));
        phases.push_back(m.get8("screen_phase"));
    }
    // Frame 0 starts the walk; each walk moves one pixel a frame for 0x20 frames; then one frame
    // of phase 1 starts the next, until 0x88, where the figure stands.
    for (int w = 0; w < 3; w++) {
        int start = 33 * w;
        EXPECT_EQ(xs[start], 0x28 + 0x20 * w) << "walk " << w;
        EXPECT_EQ(phases[start], 2) << "walk " << w;
        // The position is checked through step 0x20 but phase 2 only up to the step before, since
        // the last moving frame already hands back to phase 1.
        for (int k = 1; k <= 0x20; k++) EXPECT_EQ(xs[start + k], 0x28 + 0x20 * w + k) << "walk " << w << " frame " << k;
        for (int k = 1; k < 0x20; k++) EXPECT_EQ(phases[start + k], 2) << "walk " << w << " frame " << k;
        EXPECT_EQ(phases[start + 0x20], 1);
    }
    EXPECT_EQ(xs.back(), 0x88);
    EXPECT_EQ(phases.back(), 1);
    EXPECT_EQ(slot_screen_figure(m).tile, 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(SlotScreenTimelines, left_walk_counts_the_walk_frames_from_the_counter_left_behind) {
    KitMachine m(slot_screen_program());
    SlotScreen s;
    s.x = 0x68, s.anim = 0x0A;
    prepare_slot_screen(m, s);
    ASSERT_TRUE(slot_screen_frame(m, 0x20, 0x20));
    // The starting frame shows the walk tile for the counter as it was left, 0x0A giving 2,
    // without advancing it or moving the figure. The three frames that follow move one pixel each,
    // from 0x68 to 0x65.
    EXPECT_EQ(slot_screen_figure(m).tile, 0x05 + 2);
    const uint8_t anims[] = {0x0B, 0x00, 0x01};  // wraps at 0x0C
    for (uint8_t a : anims) {
        ASSERT_TRUE(slot_screen_frame(m, 0x20, 0x00));
        EXPECT_EQ(m.get8("figure_anim_counter"), a);
        EXPECT_EQ(slot_screen_figure(m).tile, 0x05 + ((a & 0x0C) >> 2));
    }
    EXPECT_EQ(m.get8("player_x"), 0x65);
    EXPECT_EQ(m.get8("player_facing"), 0xFF);
}

TEST(SlotScreenTimelines, each_jump_toggles_erase_mode_in_its_twelfth_frame) {
    KitMachine m(slot_screen_program());
    SlotScreen s;
    s.x = 0x88, s.alt = 0x01;
    prepare_slot_screen(m, s);
    // Two jumps, so that erase mode is seen going on and then off again. The second one starts
    // with erase mode on and alternate mode already cleared by the first.
    for (int jump = 0; jump < 2; jump++) {
        SCOPED_TRACE(::testing::Message() << "jump " << jump);
        uint8_t erase_before = m.get8("erase_mode");
        // The frame with the button only loads the timer with 0x37. The 55 frames of the jump are
        // counted from the next one.
        ASSERT_TRUE(slot_screen_frame(m, 0x01, 0x01));
        ASSERT_EQ(m.get8("screen_phase"), 4);
        for (int frame = 1; frame <= 55; frame++) {
            SCOPED_TRACE(::testing::Message() << "frame " << frame);
            // Taken before the frame, since the expected tile is worked out from the counter value
            // the frame started with.
            uint8_t fc = m.get8("frame_counter");
            ASSERT_TRUE(slot_screen_frame(m));
            EXPECT_EQ(m.get8("sfx_request_noise"), 0x00);
            EXPECT_EQ(m.get8("sfx_request_pulse"), frame == 12 ? 0x08 : 0x00);
            // The flag flips between 0x00 and 0xFF. The cast is needed because ~ works on a
            // promoted int.
            uint8_t erase = frame >= 12 ? (uint8_t)~erase_before : erase_before;
            EXPECT_EQ(m.get8("erase_mode"), erase);
            // Twelve frames up at two pixels reach 0x7C - 24 = 0x64, the hang holds that height
            // for 32 frames, and the fall takes the last 11. Two pixels a frame would end only at
            // 0x7A, so the final frame is expected to set 0x7C outright.
            uint8_t y = frame <= 12 ? (uint8_t)(0x7C - 2 * frame) : frame <= 44 ? 0x64 : (uint8_t)(0x64 + 2 * (frame - 44));
            if (frame == 55) y = 0x7C;
            EXPECT_EQ(m.get8("player_y"), y);
            KitOamEntry fig = slot_screen_figure(m);
            EXPECT_EQ(fig.x, 0x88);
            // Must be tested before the erase branch: during the hang the tile cycles from 0xCF to
            // 0xD2 whatever the modes say. Frame 12 is not part of it and already has the look of
            // the new erase mode.
            if (frame >= 13 && frame <= 44) {
                EXPECT_EQ(fig, (KitOamEntry{0x64, 0x88, (uint8_t)(0xCF + ((fc & 0x0C) >> 2)), 0x00}));
            } else if (erase) {
                uint8_t b = kSlotEraseOffsets[(fc & 0x0C) >> 2];
                uint8_t facing_base = m.get8("player_facing") == 0x01 ? 0xC9 : 0xCC;
                EXPECT_EQ(fig, (KitOamEntry{(uint8_t)(y + 1 - (b & 1)), 0x88, (uint8_t)(facing_base + b), 0x00}));
            } else {
                EXPECT_EQ(fig, (KitOamEntry{y, 0x88, (uint8_t)(0x09 + (m.get8("alt_mode_flag") == 1 ? 0x20 : 0)), 0x00}));
            }
            if (frame >= 12) {
                EXPECT_EQ(m.get8("player_facing"), 0xFF);
                EXPECT_EQ(m.get8("alt_mode_flag"), 0x00);
            } else {
                EXPECT_EQ(m.get8("alt_mode_flag"), jump == 0 ? 0x01 : 0x00);
            }
            EXPECT_EQ(m.get8("screen_phase"), frame == 55 ? 1 : 4);
        }
        // Standing again: in erase mode the hum on the even frames, not on the odd ones.
        for (int k = 0; k < 2 && jump == 0; k++) {
            uint8_t fc = m.get8("frame_counter");
            ASSERT_TRUE(slot_screen_frame(m));
            EXPECT_EQ(m.get8("sfx_request_noise"), (fc & 1) ? 0x00 : 0x04);
        }
    }
    EXPECT_EQ(m.get8("erase_mode"), 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// A whole run ----------------------------------------------------------------------------------

TEST(SlotScreenRun, three_hundred_frames_of_states_0x19_and_0x1a_run_translated_in_lockstep) {
    KitCart cart = slot_screen_run_cart();
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    SlotPadLines pad;
    ASSERT_TRUE(slot_screen_run_start(m, pad));
    for (int k = 0; k < 3; k++) m.poke(kSlotRecord[k], slot_record((uint8_t)(0x31 * (k + 1)), (uint8_t)(0x10 * k)));
    m.set8("game_state", 0x19);
    // Frame -> buttons held from then on: the drop, Select, the walks right, the jump, back left.
    struct Step {
        int frame;
        uint8_t buttons;
    } script[] = {{60, 0x04}, {62, 0x00}, {70, 0x10}, {170, 0x00}, {175, 0x01}, {177, 0x00},
                  {240, 0x20}, {265, 0x00}};
    uint64_t start = m.frames;
    std::set<int> seen_phases;
    for (int frame = 0; frame < 300; frame++) {
        for (const Step& s : script)
            if (s.frame == frame) pad.hold(s.buttons);
        ASSERT_TRUE(m.run_frames(1)) << "frame " << frame;
        seen_phases.insert(m.get8("screen_phase"));
    }
    EXPECT_EQ(m.frames - start, 300u);
    EXPECT_EQ(m.get8("game_state"), 0x1A);
    // Phase 5 must be missing: no button of the script leads into a slot.
    EXPECT_EQ(seen_phases, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(m.get8("erase_mode"), 0xFF) << "one jump";
    EXPECT_EQ(m.get8("alt_mode_flag"), 0x00) << "turned on by Select, cleared by the jump";
    EXPECT_EQ(m.get8("player_x"), 0x68) << "three walks right, one left";
    EXPECT_EQ(m.get8("player_y"), 0x7C);
    EXPECT_EQ(m.get8("screen_phase"), 1);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

}  // namespace
