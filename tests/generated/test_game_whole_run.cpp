// The whole game from power-on on the synthetic cartridge: every listing, a battery header and the
// smallest data the path reads, translated and interpreted in lockstep after every instruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/dispatch/dispatch.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/whole_run_cart.h"
#include "tests/support/whole_run_kit.h"

namespace {

constexpr uint16_t kFillStatPoll = 0x6A47;  // 0F: the fade-out's STAT test before each byte
constexpr uint16_t kSceneWaveStore = 0x4432;  // 1A: the wave's store of SCX

// The only places the translated game enters the interpreter: the object engine's first two
// instructions, 02:4000 and 02:4003, which no listing holds.
const std::vector<std::pair<uint16_t, uint16_t>> kInterpretedSites = {{0x02, 0x4000}, {0x02, 0x4003}};

// Slot 0's 0x4A bytes as the save writer leaves them: the node, the figure's place, the map
// state, the six progress flags of the continuation when set, levels cleared and lives, the sum
// of bytes 0x00-0x44, then the four check bytes.
std::vector<uint8_t> slot_bytes(uint8_t node, uint16_t figure, uint8_t state, bool six_flags, uint8_t cleared,
                                uint8_t lives) {
    std::vector<uint8_t> slot(0x4A, 0x00);
    slot[0x00] = node;
    slot[0x02] = (uint8_t)figure, slot[0x03] = (uint8_t)(figure >> 8);
    slot[0x04] = state;
    if (six_flags)
        for (uint16_t flag : {0xA84D, 0xA851, 0xA856, 0xA859, 0xA85F, 0xA865}) slot[flag - 0xA840] = 0x80;
    slot[0x42] = cleared, slot[0x43] = lives;
    for (int k = 0; k < 0x45; k++) slot[0x45] = (uint8_t)(slot[0x45] + slot[k]);
    slot[0x46] = 0x12, slot[0x47] = 0x34, slot[0x48] = 0x56, slot[0x49] = 0x78;
    return slot;
}

void expect_slot0(const KitMachine& m, const std::vector<uint8_t>& want, const std::string& when) {
    std::vector<uint8_t> saved = peek_bytes(m, 0xA000, 0x4A);
    for (int k = 0; k < 0x4A; k++) EXPECT_EQ(saved[k], want[k]) << "slot 0 byte " << k << when;
}

std::string with_commas(uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = (int)digits.size() - 3; at > 0; at -= 3) digits.insert((size_t)at, ",");
    return digits;
}

std::string code_match_report() {
    FILE* out = tmpfile();
    ot_dispatch_report_code_match(out, true);
    std::string text;
    rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += (char)c;
    std::fclose(out);
    return text;
}

// Start-up line ---------------------------------------------------------------------------------

TEST(WholeRunStartUp, loading_the_cartridge_reports_every_listed_instruction_as_matching) {
    KitProgram& prog = whole_run_program();
    std::set<std::string> game_files;
    for (const std::string& path : kit_game_listings()) game_files.insert(path);
    uint64_t instructions = 0;
    for (const AsmItem& item : prog.program.items)
        instructions += !item.is_data && item.alternative == 0 && game_files.count(item.file);
    ASSERT_GT(instructions, 10000u);
    KitMachine m(prog);  // loads the image into both machines as the app does
    OTCodeMatch match = ot_dispatch_code_match();
    EXPECT_EQ(match.instructions, instructions);
    std::string count = with_commas(instructions);
    std::string expected = "[OTRT] Translated code: " + count + " of " + count +
                           " instructions match the cartridge (routines: " + std::to_string(match.routines_whole) +
                           " whole, 0 partly, 0 not at all; reconstructed: " +
                           std::to_string(match.reconstructed_whole) + " whole, 0 partly, 0 not at all)\n";
    EXPECT_EQ(code_match_report(), expected);
    EXPECT_GT(match.reconstructed_whole, 0u);
}

// Comparison at frame ends ----------------------------------------------------------------------

// A difference made in one machine in the middle of a frame shows at the frame's end, not before.
TEST(WholeRunFrameEnds, a_difference_shows_where_the_frame_ends) {
    KitProgram& prog = whole_run_program();
    KitMachine m(prog);
    m.compare_every_step = false;
    ASSERT_TRUE(m.run_frames(20));
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));  // the main loop
    m.i->wram[0x1F00] ^= 0x5A;  // 0xDF00, which nothing on the title reads or writes
    ::testing::AssertionResult rest = m.run_until([&m](const OTContext*) { return m.frames == 21; }, 400000);
    EXPECT_FALSE(rest);
    EXPECT_EQ(m.frames, 20u) << "the difference shows in the step that ends the frame";
    m.compare_every_step = true;
    m.i->wram[0x1F00] = m.t->wram[0x1F00];
    m.t->wram[0x1F01] ^= 0x5A;
    EXPECT_FALSE(m.run_until([](const OTContext*) { return false; }, 1)) << "every step compares again";
}

// The main path ---------------------------------------------------------------------------------

auto stands_at(uint8_t x) {
    return [x](KitMachine& k) { return k.get8("screen_phase") == 1 && k.get8("player_x") == x; };
}

TEST(WholeRunMainPath, from_power_on_to_the_world_map_and_back_to_the_title) {
    KitProgram& prog = whole_run_program();
    KitMachine m(prog);
    WholeRun run(m);
    // The title: set up in state 0x00, Start counts once the timer's high byte is below 5.
    ASSERT_TRUE(run.until("the title set-up", 0x00, state_is(0x01), 20));
    ASSERT_TRUE(run.until("the title's first 0x41 frames", 0x00,
                          [](KitMachine& k) { return k.get8("frame_timer", 1) < 5; }, 0x43));
    ASSERT_TRUE(run.until("Start on the title", 0x08, state_is(0x19), 2));
    // The save-slot screen: erase slot 2, enter slot 0.
    ASSERT_TRUE(run.until("the slot screen's set-up", 0x00, state_is(0x1A), 2));
    ASSERT_TRUE(run.until("the drop", 0x00, phase_is(1), 50));
    ASSERT_TRUE(run.until("Right to the toggle position", 0x10, stands_at(0x88), 3 * 0x22));
    ASSERT_TRUE(run.until("A: the jump", 0x01, phase_is(4), 2));
    ASSERT_TRUE(run.until("the jump, erase mode on", 0x00, phase_is(1), 0x38));
    ASSERT_TRUE(run.until("Left: one walk", 0x20, phase_is(3), 2));
    ASSERT_TRUE(run.until("to slot 2", 0x00, stands_at(0x68), 0x21));
    ASSERT_TRUE(run.until("Down: into slot 2", 0x80, phase_is(5), 2));
    ASSERT_TRUE(run.until("the sink and the erase", 0x00, phase_is(6), 0x41));
    ASSERT_TRUE(run.until("the jump out", 0x00, phase_is(1), 107));
    ASSERT_TRUE(run.until("Left to slot 0", 0x20, stands_at(0x28), 2 * 0x22));
    ASSERT_TRUE(run.until("Start: into slot 0", 0x08, phase_is(5), 2));
    ASSERT_TRUE(run.until("the sink and the load", 0x00, state_is(0x15), 0x41));
    ASSERT_TRUE(run.until("the world-map start", 0x00, state_is(0x0C), 10));
    // The world map: the overview of node 0 (the record's node); Right walks to the level's
    // node, eight movement frames of one pixel right, then the path's end sets the node.
    ASSERT_TRUE(run.until("the overview's fade-in", 0x00, [](KitMachine& k) { return k.get8("palette_bg") == 0xE4; }, 20));
    ASSERT_EQ(m.get8("map_submode"), 0x00);
    ASSERT_EQ(m.get8("map_node"), 0x00);
    EXPECT_EQ(m.get16("map_figure_pos"), kNode0Figure);
    ASSERT_TRUE(run.until("Right: the walk starts", 0x10, [](KitMachine& k) { return k.get8("map_input_lock") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the walk", 0x00, [](KitMachine& k) { return k.get8("map_input_lock") == 0x00; }, 12));
    EXPECT_EQ(m.get8("map_node"), kLevelNode);
    EXPECT_EQ(m.get16("map_figure_pos"), kNode0Figure + 8);
    // Start: the level entry fades the map out (four steps twelve frames apart), saves the record
    // and sets state 0x16.
    ASSERT_TRUE(run.until("Start: the level entry", 0x08, [](KitMachine& k) { return k.get8("level_number") == kLevel; }, 3));
    // Halfway through the fade-out's fill of the background map, which waits for STAT mode 0
    // before each byte, a savestate is loaded into both machines.
    ASSERT_TRUE(run.until_step("the fade-out's fill", 0x00, [&m] {
        return m.t->pc == kFillStatPoll && m.bank() == 0x0F && m.t->hl == 0x9A00;
    }, 4 * 12 + 2));
    ASSERT_TRUE(run.reload_savestate());
    ASSERT_TRUE(run.until("the fill and the save", 0x00, state_is(0x16), 3));
    // The level: state 0x16 goes on to the level start (no title card outside the alternate
    // mode), the load, the screen set-up and play; the player lands on the floor and walks right
    // until the feet test finds the goal column; state 0x18 waits out its 0xC0 frames before the
    // world map.
    ASSERT_TRUE(run.until("the level start", 0x00, state_is(0x0B), 2));
    ASSERT_TRUE(run.until("the level load", 0x00, state_is(0x02), 2));
    ASSERT_TRUE(run.until("the screen set-up", 0x00, state_is(0x03), 2));
    ASSERT_TRUE(run.until("level play", 0x00, state_is(0x04), 3));
    ASSERT_EQ(m.get8("level_bank"), kLevelBank);
    // One pixel a frame once the speed has built up: about 0x38 pixels.
    ASSERT_TRUE(run.until("Right to the goal", 0x10, state_is(0x18), 0x38 + 12));
    EXPECT_GE(m.get16("player_x") + 8, kGoalColumn * 16) << "the feet reached the goal column";
    EXPECT_LT(m.get16("player_x") + 8, kGoalColumn * 16 + 16) << "the feet reached the goal column";
    EXPECT_EQ(m.get8("player_on_ground"), 0xFF);
    EXPECT_EQ(m.get8("alt_goal_flag"), 0x00);
    ASSERT_TRUE(run.until("the goal's wait", 0x00, state_is(0x14), 0xC0 + 3));
    ASSERT_TRUE(run.until("the world-map start", 0x00, state_is(0x0C), 3));
    ASSERT_TRUE(run.until("the overview's fade-in", 0x00, [](KitMachine& k) { return k.get8("palette_bg") == 0xE4; }, 20));
    EXPECT_EQ(m.get8("map_node"), kLevelNode);
    EXPECT_EQ(m.get8("map_submode"), 0x00);
    EXPECT_EQ(m.get8("map_player_state"), 0x08);
    // All four buttons: the main loop restarts the game; the title comes back.
    ASSERT_TRUE(run.until_step("the soft reset", 0x0F, [&m] { return m.t->pc == 0x01E5; }, 3));
    ASSERT_TRUE(run.until("the title again", 0x00, state_is(0x01), 20));
    EXPECT_EQ(run.states, (std::vector<uint8_t>{0x00, 0x01, 0x19, 0x1A, 0x15, 0x14, 0x0C, 0x16, 0x0B, 0x02, 0x03, 0x04, 0x18,
                                                0x14, 0x0C, 0x00, 0x01}));
    // The battery RAM: slot 0 as the map start saved it after the level, slot 2 as the erase
    // left it.
    // map_player_state 0x08 as the map start sets it; one level cleared on its normal goal; five
    // lives.
    std::vector<uint8_t> slot0 = slot_bytes(kLevelNode, (uint16_t)(kNode0Figure + 8), 0x08, false, 0x01, 0x05);
    std::vector<uint8_t> slot2(0x4A, 0x00);
    slot2[0x43] = 0x05, slot2[0x45] = 0x02;
    slot2[0x46] = 0x12, slot2[0x47] = 0x34, slot2[0x48] = 0x56, slot2[0x49] = 0x78;
    expect_slot0(m, slot0, "");
    EXPECT_EQ(peek_bytes(m, 0xA0A0, 0x4A), slot2);
    EXPECT_EQ(peek_bytes(m, 0xA050, 0x4A), slot2) << "slot 1 as the check reset it";
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
    EXPECT_EQ(m.fallback_sites(), kInterpretedSites);
    RecordProperty("frames", run.frames);
}

// The continuation ----------------------------------------------------------------------------

// From power-on to the world map (slot 0 entered at once), then the screens that play does not
// reach on this cartridge, each entered by a byte written at a frame boundary: the award, the
// ladder and catch screens (each after a level with a special item), the progress check, the last
// level, the cut-scene, the end screen, and last the bonus screen that collectibles pay for on
// the world map. The machines are compared where frames end: the main path compares the same
// code instruction by instruction.
TEST(WholeRunContinuation, an_award_the_special_screens_the_progress_check_the_last_level_the_cut_scene_and_the_end_screen) {
    KitProgram& prog = whole_run_program();
    KitMachine m(prog);
    m.compare_every_step = false;
    WholeRun run(m);
    ASSERT_TRUE(run.until("the title set-up", 0x00, state_is(0x01), 20));
    ASSERT_TRUE(run.until("the title's first 0x41 frames", 0x00,
                          [](KitMachine& k) { return k.get8("frame_timer", 1) < 5; }, 0x43));
    ASSERT_TRUE(run.until("Start on the title", 0x08, state_is(0x19), 2));
    ASSERT_TRUE(run.until("the drop", 0x00, phase_is(1), 52));
    ASSERT_TRUE(run.until("Start: into slot 0", 0x08, phase_is(5), 2));
    ASSERT_TRUE(run.until("the sink and the load", 0x00, state_is(0x15), 0x41));
    ASSERT_TRUE(run.until("the world-map start", 0x00, state_is(0x0C), 10));
    ASSERT_TRUE(run.until("the overview's fade-in", 0x00, [](KitMachine& k) { return k.get8("palette_bg") == 0xE4; }, 20));

    // A level that ends in state 0x1D: an object behaviour sets it; this level has no objects, so
    // the state is written at a frame boundary of level play, and with it five of the six
    // progress flags, as five earlier awards leave them. The award marks the sixth and, as five
    // were set before, plays the tile animation before the world map.
    ASSERT_TRUE(run.until("Right: to the level's node", 0x10, [](KitMachine& k) { return k.get8("map_input_lock") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the walk", 0x00, [](KitMachine& k) { return k.get8("map_input_lock") == 0x00; }, 12));
    ASSERT_TRUE(run.until("Start: the level entry", 0x08, [](KitMachine& k) { return k.get8("level_number") == kLevel; }, 3));
    ASSERT_TRUE(run.until("the fade-out and the save", 0x00, state_is(0x04), 4 * 12 + 8));
    for (const char* flag : {"progress_flags_a851", "progress_flags_a856", "progress_flags_a859", "progress_flags_a85f",
                             "progress_flags_a865"})
        m.set8(flag, 0x80);
    m.set8("game_state", 0x1D);
    ASSERT_TRUE(run.until("the award's screen set-up", 0x00, state_is(0x1F), 3));
    EXPECT_EQ(m.get8("cleared_count"), 0x01);
    ASSERT_TRUE(run.until("the figure's descent", 0x00, phase_is(1), 2 * (0x100 - 0xC0 + kAwardStopY) + 4));
    EXPECT_EQ(m.get8("player_y"), kAwardStopY);
    EXPECT_EQ(m.get8("progress_icon_count"), 5);
    ASSERT_TRUE(run.until("the figure blinks", 0x00, phase_is(2), 0x200 + 2));
    EXPECT_EQ(m.peek((uint16_t)(0xA848 + kAwardFlagOffset)), 0x80);
    // Six waits of 0x40 frames: before each of the five steps and before the end.
    ASSERT_TRUE(run.until("the tile animation", 0x00, phase_is(3), 6 * 0x40 + 4));
    ASSERT_TRUE(run.until("the last wait", 0x00, state_is(0x14), 0xFF + 3));
    ASSERT_TRUE(run.until("the world-map start", 0x00, state_is(0x0C), 3));
    ASSERT_TRUE(run.until("the overview's fade-in", 0x00, [](KitMachine& k) { return k.get8("palette_bg") == 0xE4; }, 20));
    EXPECT_EQ(m.get8("progress_icon_count"), 6);

    // The ladder screen: the level once more, where a special item (its pickup sets
    // special_screen_request to 0x0C; this level has no objects, so the byte is written at a frame
    // boundary of level play) makes the player walk right by itself to the goal; the world-map
    // start then opens the ladder screen on the level's odd node instead of the overview.
    ASSERT_TRUE(run.until("Start: the level entry", 0x08, state_is(0x16), 4 * 12 + 4));
    ASSERT_TRUE(run.until("the level start and load", 0x00, state_is(0x04), 8));
    m.set8("special_screen_request", 0x0C);
    ASSERT_TRUE(run.until("the walk to the goal", 0x00, state_is(0x18), 0x38 + 12));
    ASSERT_TRUE(run.until("the goal's wait", 0x00, state_is(0x14), 0xC0 + 3));
    EXPECT_EQ(m.get8("cleared_count"), 0x02) << "the node has no flag byte: the clear counts again";
    ASSERT_TRUE(run.until("the ladder screen's set-up", 0x00, state_is(0x0C), 3));
    EXPECT_EQ(m.get8("map_submode"), 0x0E);
    EXPECT_EQ(m.get8("special_screen_request"), 0x00);
    // The figure walks in from X 0xF0 to 0x28, a pixel every second frame; three walks right of
    // 0x20 steps (three frames of four) take it under the fourth ladder at X 0x88.
    ASSERT_TRUE(run.until("the walk-in", 0x00, selector_is(1), 2 * 0x38 + 4));
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x28);
    for (int walk = 0; walk < 3; walk++) {
        ASSERT_TRUE(run.until("Right: a walk starts", 0x10, selector_is(3), 2));
        ASSERT_TRUE(run.until("the walk", 0x00, selector_is(1), 0x20 * 4 / 3 + 3));
    }
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x88);
    // A: the jump (sixteen active frames of three in four), then the marker climbs a pixel every
    // second frame from its list's Y to the top (no rung on this background) and ends in column 3:
    // one extra life.
    ASSERT_TRUE(run.until("A: the jump", 0x01, selector_is(4), 2));
    ASSERT_TRUE(run.until("the jump", 0x00, selector_is(5), 16 * 4 / 3 + 4));
    ASSERT_TRUE(run.until("the climb", 0x00, selector_is(6), 2 * (kLadderMarkerY - 0x29) + 4));
    EXPECT_EQ(m.get8("map_choice"), 0x03);
    // The top effect steps every sixteenth frame (0x27, 0x28, 0x29, hidden), then the prize figure
    // of column 3 comes down a pixel a frame to Y 0x70; the award adds the life.
    ASSERT_TRUE(run.until("the effect and the descent", 0x00, selector_is(7), 4 * 16 + (0x70 - kLadderPrizeY) + 4));
    EXPECT_EQ(m.get8("lives"), 0x06);
    // Twenty display steps on every fourth frame; the last writes the save record.
    ASSERT_TRUE(run.until("the life symbol", 0x00, selector_is(9), 0x14 * 4 + 4));
    // The record after the last prize: the level's node and the figure there, the state the map
    // start gave, the six progress flags, two levels cleared, six lives, then the sum.
    expect_slot0(m, slot_bytes(kLevelNode, (uint16_t)(kNode0Figure + 8), 0x08, true, 0x02, 0x06), " after the prize");
    // 0x14 odd frames, then bank 0x0F fades out and starts the world map again: the overview.
    ASSERT_TRUE(run.until("the wait", 0x00, selector_is(0x0A), 2 * 0x14 + 2));
    ASSERT_TRUE(run.until("the fade-out and the map start", 0x00, [](KitMachine& k) {
        return k.get8("map_submode") == 0x00 && k.get8("palette_bg") == 0xE4;
    }, 4 * 12 + 20));
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_node"), kLevelNode);

    // The catch screen: Up to the even node of the same level, whose special item opens it.
    ASSERT_TRUE(run.until("Up: to the catch screen's node", 0x40, [](KitMachine& k) { return k.get8("map_input_lock") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the walk", 0x00, [](KitMachine& k) { return k.get8("map_input_lock") == 0x00; }, 12));
    EXPECT_EQ(m.get8("map_node"), kCatchNode);
    ASSERT_TRUE(run.until("Start: the level entry", 0x08, state_is(0x16), 4 * 12 + 4));
    ASSERT_TRUE(run.until("the level start and load", 0x00, state_is(0x04), 8));
    m.set8("special_screen_request", 0x0C);
    ASSERT_TRUE(run.until("the walk to the goal", 0x00, state_is(0x18), 0x38 + 12));
    ASSERT_TRUE(run.until("the goal's wait", 0x00, state_is(0x14), 0xC0 + 3));
    EXPECT_EQ(m.get8("cleared_count"), 0x03);
    ASSERT_TRUE(run.until("the catch screen's set-up", 0x00, state_is(0x0C), 3));
    EXPECT_EQ(m.get8("map_submode"), 0x0D);
    EXPECT_EQ(m.get8("special_screen_request"), 0x00);
    // The figure walks in from X 0xF0 to 0x20 on odd frames; A lowers the grabber 24 steps, it
    // closes (lists 0x22, 0x23) and rises; empty at Y 0x48 it misses: the figure walks off left
    // on every second frame until X 0xE8, and the screen ends.
    ASSERT_TRUE(run.until("the walk-in", 0x00, selector_is(1), 2 * 0x30 + 4));
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x20);
    ASSERT_TRUE(run.until("A: the grabber", 0x01, selector_is(2), 2));
    ASSERT_TRUE(run.until("the descent", 0x00, selector_is(3), 4 * 0x18 + 5));
    EXPECT_EQ(m.peek(0xA6BC), kGrabberY + 0x18);
    ASSERT_TRUE(run.until("the grip", 0x00, selector_is(4), 4 * 2 + 5));
    ASSERT_TRUE(run.until("the rise and the miss", 0x00, selector_is(9), 4 * (kGrabberY + 0x18 - 0x48) + 5));
    EXPECT_EQ(m.peek(0xA6BC), 0x48);
    EXPECT_EQ(m.get8("lives"), 0x06) << "nothing was caught";
    ASSERT_TRUE(run.until("the walk-off", 0x00, selector_is(0x0A), 2 * 0x38 + 4));
    ASSERT_TRUE(run.until("the fade-out and the map start", 0x00, [](KitMachine& k) {
        return k.get8("map_submode") == 0x00 && k.get8("palette_bg") == 0xE4;
    }, 4 * 12 + 20));
    EXPECT_EQ(m.get8("map_node"), kCatchNode);
    ASSERT_TRUE(run.until("Down: back to the level's node", 0x80, [](KitMachine& k) { return k.get8("map_input_lock") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the walk", 0x00, [](KitMachine& k) { return k.get8("map_input_lock") == 0x00; }, 12));
    EXPECT_EQ(m.get8("map_node"), kLevelNode);

    // The progress check: the node whose level number is 0xFF. With all six progress flags its
    // screen sends the player on to level 0x18.
    ASSERT_TRUE(run.until("Right: to the check's node", 0x10, [](KitMachine& k) { return k.get8("map_input_lock") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the walk", 0x00, [](KitMachine& k) { return k.get8("map_input_lock") == 0x00; }, 12));
    EXPECT_EQ(m.get8("map_node"), kCheckNode);
    ASSERT_TRUE(run.until("Start: the entry", 0x08, [](KitMachine& k) { return k.get8("level_number") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the fade-out and the save", 0x00, state_is(0x16), 4 * 12 + 4));
    ASSERT_TRUE(run.until("the check's set-up", 0x00, state_is(0x1B), 2));
    ASSERT_TRUE(run.until("the check", 0x00, state_is(0x1C), 3));
    ASSERT_TRUE(run.until("the walk-in", 0x00, phase_is(2), 0x40 + 2));
    EXPECT_EQ(m.get8("progress_icon_count"), 6);
    ASSERT_TRUE(run.until("A: on to the last level", 0x01, phase_is(3), 2));
    ASSERT_TRUE(run.until("the check's fade", 0x00, state_is(0x16), 0x40 + 2));
    EXPECT_EQ(m.get8("level_number"), kLastLevel);
    ASSERT_TRUE(run.until("the level start", 0x00, state_is(0x0B), 2));
    ASSERT_TRUE(run.until("the level load", 0x00, state_is(0x02), 2));
    // The story cut-scene: the last level's screen set-up goes to the fade of state 0x23 when
    // fade_to_cutscene is set (written at the frame boundary before it), with frame_timer 0x00FF;
    // the fade, then the phases up to the last one.
    m.set8("fade_to_cutscene", 0x01);
    ASSERT_TRUE(run.until("the screen set-up", 0x00, state_is(0x23), 3));
    ASSERT_TRUE(run.until("the fade", 0x00, state_is(0x12), 0x100 + 2));
    ASSERT_TRUE(run.until("the scene's start", 0x00, state_is(0x13), 2));
    // The phases in order; inside the wave of phase 8, with the wave halfway down the band, a
    // savestate is loaded into both machines.
    uint8_t phase = 0;
    int bound = 0x100 + 2;  // phase 0 waits out the fade's 0x00FF frames
    for (int p = 0; p < 8; p++) {
        ASSERT_TRUE(run.until("a phase", 0x00, [&phase](KitMachine& k) { return k.get8("cutscene_phase") != phase; }, bound))
            << "phase " << (int)phase;
        EXPECT_EQ(m.get8("cutscene_phase"), phase + 1);
        phase = m.get8("cutscene_phase");
        bound = 0x200;
    }
    ASSERT_TRUE(run.until_step("the wave of phase 8", 0x00, [&m] {
        return m.t->pc == kSceneWaveStore && m.bank() == 0x1A && m.peek(0xFF44) == 0x7C;
    }, 4));
    ASSERT_TRUE(run.reload_savestate());
    for (; phase < 19; phase = m.get8("cutscene_phase")) {
        ASSERT_TRUE(run.until("a phase", 0x00, [&phase](KitMachine& k) { return k.get8("cutscene_phase") != phase; }, 0x400))
            << "phase " << (int)phase;
        EXPECT_EQ(m.get8("cutscene_phase"), phase + 1);
    }
    // The last phase holds the page: the text's two rows and blank rows in map rows 17-20.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 20; c++) {
            uint8_t ch = r % 2 ? 0x20 : (uint8_t)kTextRows[r / 2][c];
            uint8_t tile = ch == 0x20 ? 0xFF : (uint8_t)(ch - 0x30);
            EXPECT_EQ(m.peek((uint16_t)(0x9A20 + 0x20 * r + c)), tile) << "row " << r << " column " << c;
        }
    for (int f = 0; f < 30; f++) ASSERT_TRUE(run.frame());  // phase 19 never leaves
    EXPECT_EQ(m.get8("cutscene_phase"), 19);
    EXPECT_EQ(m.get8("game_state"), 0x13);
    // All four buttons: the restart; the buttons are let go as it begins, since the main loop
    // restarts again on every pass that finds them held.
    ASSERT_TRUE(run.until_step("the soft reset", 0x0F, [&m] { return m.t->pc == 0x01E5; }, 3));
    ASSERT_TRUE(run.until("the title", 0x00, state_is(0x01), 20));

    // The end screen: state 0x20 sets it up and starts its timer 0x04FF; Start alone ends it.
    m.set8("game_state", 0x20);
    ASSERT_TRUE(run.until("the end screen's set-up", 0x00, state_is(0x21), 2));
    EXPECT_EQ(m.get16("frame_timer"), 0x04FF) << "the frame ends as its VBlank begins";
    ASSERT_TRUE(run.until("the end screen", 0x00, [](KitMachine& k) { return k.get16("frame_timer") < 0x04F0; }, 20));
    EXPECT_EQ(m.get8("game_state"), 0x21);
    ASSERT_TRUE(run.until("Start: the restart", 0x08, state_is(0x00), 3));
    ASSERT_TRUE(run.until("the title", 0x00, state_is(0x01), 20));
    // Slot 0 as the entry into the progress check saved it: the check's node and the figure
    // there, the walk's step, the six progress flags, three levels cleared (the award, then the
    // level before each special screen), six lives (the ladder screen's prize).
    // The level cleared twice more; five lives and the ladder's prize.
    std::vector<uint8_t> slot0 = slot_bytes(kCheckNode, (uint16_t)(kNode0Figure + 16), 0x01, true, 0x03, 0x06);
    expect_slot0(m, slot0, "");

    // The bonus screen: slot 0 again, the world map at the check's node, Right to node 0x6E.
    // Thirty collectibles (what a level's pickups add; this level has none, so the count is
    // written at a frame boundary) pay for its sequence on A.
    ASSERT_TRUE(run.until("the title's first 0x41 frames", 0x00,
                          [](KitMachine& k) { return k.get8("frame_timer", 1) < 5; }, 0x43));
    ASSERT_TRUE(run.until("Start on the title", 0x08, state_is(0x19), 2));
    ASSERT_TRUE(run.until("the drop", 0x00, phase_is(1), 52));
    ASSERT_TRUE(run.until("Start: into slot 0", 0x08, phase_is(5), 2));
    ASSERT_TRUE(run.until("the sink and the load", 0x00, state_is(0x15), 0x41));
    ASSERT_TRUE(run.until("the world-map start", 0x00, state_is(0x0C), 10));
    ASSERT_TRUE(run.until("the overview's fade-in", 0x00, [](KitMachine& k) { return k.get8("palette_bg") == 0xE4; }, 20));
    EXPECT_EQ(m.get8("map_node"), kCheckNode);
    ASSERT_TRUE(run.until("Right: to the bonus node", 0x10, [](KitMachine& k) { return k.get8("map_input_lock") == 0xFF; }, 3));
    ASSERT_TRUE(run.until("the walk", 0x00, [](KitMachine& k) { return k.get8("map_input_lock") == 0x00; }, 12));
    EXPECT_EQ(m.get8("map_node"), kBonusNode);
    m.set8("collect_count", 0x30);
    ASSERT_TRUE(run.until("A: the paid sequence", 0x01, [](KitMachine& k) { return k.get8("map_submode") == 0x0C; }, 3));
    EXPECT_EQ(m.get16("collect_count"), 0x0000) << "the price taken";
    // The figure walks in from Y 0x9C to 0x7C; A counts once the start count shows 7 (every
    // eighth frame a step); the jump raises the trigger to 0x0A and the spin of 0x96 frames
    // starts; then the prize falls for 0x5A steps on every second frame and is awarded: three
    // lives; the award shows for 0x64 frames and the screen ends in area screen 8.
    ASSERT_TRUE(run.until("the walk-in", 0x00, selector_is(0), 0x20 + 3));
    EXPECT_EQ(m.get8("sprite_draw_y"), 0x7C);
    ASSERT_TRUE(run.until("the start count", 0x00, [](KitMachine& k) { return k.peek(0xA6BD) == 7; }, 8 + 2));
    ASSERT_TRUE(run.until("A: the jump", 0x01, selector_is(5), 2));
    ASSERT_TRUE(run.until("the jump", 0x00, selector_is(1), 16 + 4));
    ASSERT_TRUE(run.until("the spin", 0x00, selector_is(2), 0x96 + 2));
    EXPECT_EQ(m.get8("map_choice"), kBonusPrize);
    ASSERT_TRUE(run.until("the prize's fall", 0x00, selector_is(6), 2 * 0x5A + 3));
    EXPECT_EQ(m.get8("lives"), 0x09);
    // The record after the last prize.
    expect_slot0(m, slot_bytes(kBonusNode, (uint16_t)(kNode0Figure + 24), 0x01, true, 0x03, 0x09), " after the last prize");
    ASSERT_TRUE(run.until("the award's display", 0x00, [](KitMachine& k) { return k.get8("map_submode") == 0x08; }, 0x64 + 3));
    EXPECT_EQ(m.get8("game_state"), 0x0C);

    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
    EXPECT_EQ(m.fallback_sites(), kInterpretedSites);
    // The states at the frame ends, in order (0x1D and 0x20 written by the test, 0x23 by the
    // screen set-up of the last level).
    EXPECT_EQ(run.states, (std::vector<uint8_t>{0x00, 0x01, 0x19, 0x1A, 0x15, 0x14, 0x0C, 0x16, 0x0B, 0x02, 0x03,
                                                0x04, 0x1D, 0x1E, 0x1F, 0x14, 0x0C, 0x16, 0x0B, 0x02, 0x03, 0x04,
                                                0x18, 0x14, 0x0C, 0x16, 0x0B, 0x02, 0x03, 0x04, 0x18, 0x14,
                                                0x0C, 0x16, 0x1B, 0x1C, 0x16, 0x0B,
                                                0x02, 0x03, 0x23, 0x12, 0x13, 0x00, 0x01, 0x20, 0x21, 0x00, 0x01,
                                                0x19, 0x1A, 0x15, 0x14, 0x0C}));
    RecordProperty("frames", run.frames);
}

}  // namespace
