// The save-slot screen's phases 5 and 6 of bank 0x0C: the figure sinks into a slot, the slot's
// battery record is loaded into the progress variables (game state 0x15) or reset to an empty
// record, and after a reset the figure jumps back out. Each frame runs the listed frame handler
// translated and interpreted in lockstep; the records are compared byte for byte and the
// order of the copies is read from the bus-access log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/slot_screen_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

// The x of the figure over slot 0, 1 and 2, 0x20 pixels apart. The tests place the figure by this
// table and expect the game to find the slot from the position alone.
const uint8_t kSlotX[3] = {0x28, 0x48, 0x68};
const uint16_t kProgress = 0xA840;  // 0x40 progress bytes
// Where record bytes 0x40-0x44 go: collect_count low and high, cleared_count, lives,
// defeated_count.
const uint16_t kCounterTargets[5] = {0xA262, 0xA263, 0xA2C5, 0xA22C, 0xA28D};

// The records as prepare_slot_screen lays them (distinct bytes in each), and their counters.
std::vector<uint8_t> prepared_record(int k) { return slot_record((uint8_t)(0x31 * (k + 1)), (uint8_t)(0x01 + 0x22 * k)); }

// Progress variables in RAM with values of their own, so that a copy or a stray write shows.
std::vector<uint8_t> mark_progress(KitMachine& m) {
    // The step of 3 over 0x45 bytes spans less than 256, so no two marks are equal even though
    // they wrap: byte 0x15 is 0x00 and byte 0x43, the one for lives, is 0x8A. A byte copied to the
    // wrong place therefore shows.
    std::vector<uint8_t> marks(0x45);
    for (int i = 0; i < 0x45; i++) marks[i] = (uint8_t)(0xC1 + 3 * i);
    m.poke(kProgress, std::vector<uint8_t>(marks.begin(), marks.begin() + 0x40));
    for (int i = 0; i < 5; i++) m.poke(kCounterTargets[i], {marks[0x40 + i]});
    return marks;
}
// Gathers the variables back into record order, 0x40 bytes and then the five counters from their
// scattered addresses, so the result compares directly with the marks or with the first 0x45 bytes
// of a record.
std::vector<uint8_t> read_progress(KitMachine& m) {
    std::vector<uint8_t> out = peek_bytes(m, kProgress, 0x40);
    for (uint16_t a : kCounterTargets) out.push_back(m.peek(a));
    return out;
}

// The screen in the last frame of the sink: phase 5 with one frame left, above slot k.
void last_sink_frame(KitMachine& m, int k, uint8_t erase) {
    SlotScreen s;
    // The handler moves the figure down a pixel and counts the timer down once a frame, so a
    // single frame takes y from 0xBB to 0xBC and the timer from 1 to 0, which triggers the load or
    // the erase.
    s.phase = 5, s.timer = 0x01, s.x = kSlotX[k], s.y = 0xBB, s.erase = erase;
    prepare_slot_screen(m, s);
    m.set8("player_hurt_state", 0x00);
    // 0x07 is no slot number, so a test can tell a slot index that was written from one left
    // alone.
    m.set8("save_slot_index", 0x07);
}

// Sinking ---------------------------------------------------------------------------------------

class SlotEntrySink : public ::testing::TestWithParam<int> {};

TEST_P(SlotEntrySink, the_figure_sinks_0x40_frames_behind_the_background_then_the_slot_below_loads) {
    const int k = GetParam();
    KitMachine m(slot_screen_program());
    SlotScreen s;
    s.phase = 5, s.timer = 0x40, s.x = kSlotX[k];
    prepare_slot_screen(m, s);
    m.set8("player_hurt_state", 0x00);
    m.set8("save_slot_index", 0x07);
    const std::vector<uint8_t> marks = mark_progress(m);
    // The count of 0x40 gives y 0x7D in the first frame and 0x7C + 0x40 = 0xBC in the last. The
    // load belongs to that last frame, not to the one after it.
    for (int frame = 1; frame <= 0x40; frame++) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        ASSERT_TRUE(slot_screen_frame(m));
        const uint8_t y = (uint8_t)(0x7C + frame);
        KitOamEntries expected = {{y, kSlotX[k], 0x10, 0x80}};
        for (const KitOamEntry& e : slot_counter_digits(m)) expected.push_back(e);
        EXPECT_EQ(kit_oam_drawn(m), expected) << "sprite 0x10 behind the background, then the counters";
        EXPECT_EQ(m.get8("player_y"), y);
        EXPECT_EQ(m.get8("screen_phase_timer"), 0x40 - frame);
        // Until the count runs out nothing may leak from the record: state, slot index and
        // progress keep the values set above. The last frame is left out because the load happens
        // in it.
        if (frame < 0x40) {
            ASSERT_EQ(m.get8("game_state"), 0x1A);
            ASSERT_EQ(m.get8("player_hurt_state"), 0x00);
            ASSERT_EQ(m.get8("save_slot_index"), 0x07);
            ASSERT_EQ(read_progress(m), marks);
        }
    }
    EXPECT_EQ(m.get8("player_y"), 0xBC);
    // The index comes from the figure's x: 0x28 gives 0, 0x48 gives 1 and 0x68 gives 2.
    EXPECT_EQ(m.get8("save_slot_index"), k);
    EXPECT_EQ(m.get8("player_hurt_state"), 0x15);
    EXPECT_EQ(m.get8("game_state"), 0x15);
    // Only bytes 0x00-0x44 are progress. The sum in byte 0x45 and what follows it stay in the
    // record, so the comparison stops at 0x45 bytes.
    const std::vector<uint8_t> record = prepared_record(k);
    EXPECT_EQ(read_progress(m), std::vector<uint8_t>(record.begin(), record.begin() + 0x45))
        << "the record at " << std::hex << kSlotRecord[k];
    for (int j = 0; j < 3; j++) EXPECT_EQ(peek_bytes(m, kSlotRecord[j], 0x50), prepared_record(j)) << "record " << j;
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// The parameter is the slot number, which indexes kSlotX, kSlotRecord and prepared_record alike,
// so it must stay within 0 to 2.
INSTANTIATE_TEST_SUITE_P(EachSlot, SlotEntrySink, ::testing::Values(0, 1, 2));

// Loading -----------------------------------------------------------------------------------------

TEST(SlotEntryLoad, the_record_is_copied_in_order_as_it_stands_and_battery_ram_is_only_read) {
    struct Row {
        const char* what;
        int slot;
        bool bad_sum;
    } rows[] = {
        {"slot 0", 0, false},
        {"slot 1 with a bad sum: loaded as it is", 1, true},
        {"slot 2", 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(slot_screen_program());
        last_sink_frame(m, row.slot, 0x00);
        std::vector<uint8_t> records[3] = {prepared_record(0), prepared_record(1), prepared_record(2)};
        // Flipping one bit of byte 0x45 leaves the data bytes intact but makes the stored sum
        // wrong. The load must still copy the record, since phase 5 does not check it.
        if (row.bad_sum) records[row.slot][0x45] ^= 0x40;
        // This replaces the records that last_sink_frame laid, so it has to come after that call
        // for the altered sum to be in place.
        for (int j = 0; j < 3; j++) m.poke(kSlotRecord[j], records[j]);
        mark_progress(m);
        // The first range covers the three records of 0x50 bytes, 0xF0 in total. The others are
        // the places the load writes: progress, counters, hurt state, slot index and game state.
        m.log_bus({{0xA000, 0xA0EF}, {kProgress, kProgress + 0x3F}, {0xA262, 0xA263}, {0xA2C5, 0xA2C5},
                   {0xA22C, 0xA22C}, {0xA28D, 0xA28D}, {0xA224, 0xA224}, {0xA2A3, 0xA2A3}, {0xFF9B, 0xFF9B}});
        ASSERT_TRUE(slot_screen_frame(m));

        const std::vector<uint8_t>& r = records[row.slot];
        // The comparison is exact in order and number: 3 + 0x40 + 5 = 72 writes in the logged
        // ranges. A second write of the same value would fail as well.
        KitWrites expected = {{0xA224, 0x15}, {0xA2A3, (uint8_t)row.slot}, {0xFF9B, 0x15}};
        for (int i = 0; i < 0x40; i++) expected.push_back({(uint16_t)(kProgress + i), r[i]});
        for (int i = 0; i < 5; i++) expected.push_back({kCounterTargets[i], r[0x40 + i]});
        EXPECT_EQ(bus_writes(m), expected) << "the state first, then bytes 0x00-0x3F upward, then 0x40-0x44";
        // The log holds reads and writes. Below 0xA0F0 lie only the records, so reads pass there
        // and a write is reported with its address.
        for (const KitBusAccess& a : m.bus_log())
            if (a.address < 0xA0F0) {
                EXPECT_FALSE(a.write) << a;
            }
        for (int j = 0; j < 3; j++) EXPECT_EQ(peek_bytes(m, kSlotRecord[j], 0x50), records[j]) << "record " << j;
        EXPECT_EQ(m.get8("game_state"), 0x15);
        // The load changes the game state but leaves the phase at 5, unlike the erase, which goes
        // on to phase 6.
        EXPECT_EQ(m.get8("screen_phase"), 5);

        // The handler finishes the frame: the figure where it sank to, and the counters.
        KitOamEntries drawn = {{0xBC, kSlotX[row.slot], 0x10, 0x80}};
        for (const KitOamEntry& e : slot_counter_digits(m)) drawn.push_back(e);
        EXPECT_EQ(kit_oam_drawn(m), drawn);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// Erasing ---------------------------------------------------------------------------------------

TEST(SlotEntryErase, the_record_is_reset_alone_then_the_check_rewrites_it_and_a_load_gives_lives_5) {
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(::testing::Message() << "slot " << k);
        KitMachine m(slot_screen_program());
        last_sink_frame(m, k, 0xFF);
        // Cleared first so that the 0x90 checked below must come from the set-up of phase 6.
        m.set8("erase_jump_y", 0x00);
        const std::vector<uint8_t> marks = mark_progress(m);
        // Besides the places of the load, the log takes in the phase, its timer, erase mode, the
        // jump's y and the noise request. Progress and 0xFF9B are listed so that a write there
        // would show up as an extra entry.
        m.log_bus({{0xA000, 0xA0EF}, {kProgress, kProgress + 0x3F}, {0xA262, 0xA263}, {0xA2C5, 0xA2C5},
                   {0xA22C, 0xA22C}, {0xA28D, 0xA28D}, {0xA224, 0xA224}, {0xA2A3, 0xA2A3}, {0xFF9B, 0xFF9B},
                   {0xA277, 0xA278}, {0xA2C6, 0xA2C6}, {0xA2D1, 0xA2D1}, {0xA478, 0xA478}});
        ASSERT_TRUE(slot_screen_frame(m));

        // Record bytes 0x40-0x49. The first five are the counters, with 0x05 in the place of
        // lives; the sixth is the byte checked as the sum.
        const std::vector<uint8_t> empty = {0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78};
        // The timer at 0xA278 is written twice in this frame: counted down to 0x00 here, then
        // loaded with 0x80 for phase 6 after the record is done.
        KitWrites expected = {{0xA278, 0x00}, {0xA224, 0x15}, {0xA2A3, (uint8_t)k}};
        for (int i = 0; i < 0x40; i++) expected.push_back({(uint16_t)(kSlotRecord[k] + i), 0x00});
        for (int i = 0; i < 10; i++) expected.push_back({(uint16_t)(kSlotRecord[k] + 0x40 + i), empty[i]});
        for (const auto& w : KitWrites{{0xA278, 0x80}, {0xA277, 0x06}, {0xA2C6, 0x00}, {0xA2D1, 0x90}, {0xA478, 0x05}})
            expected.push_back(w);
        EXPECT_EQ(bus_writes(m), expected) << "the last count, then 0x4A bytes upward, then phase 6 set up; no state, no progress";

        std::vector<uint8_t> erased = prepared_record(k);
        for (int i = 0; i < 0x40; i++) erased[i] = 0x00;
        for (int i = 0; i < 10; i++) erased[0x40 + i] = empty[i];
        EXPECT_EQ(peek_bytes(m, kSlotRecord[k], 0x50), erased) << "bytes 0x4A-0x4F kept";
        // Ties the helper slot_record_reset to the bytes spelled out here, because the whole-run
        // test relies on that helper for its expected record.
        EXPECT_EQ(erased, slot_record_reset(prepared_record(k)));
        for (int j = 0; j < 3; j++)
            if (j != k) {
                EXPECT_EQ(peek_bytes(m, kSlotRecord[j], 0x50), prepared_record(j)) << "record " << j;
            }
        // Erasing touches the battery record only. The progress marks in RAM must survive, and the
        // game state stays 0x1A so that the screen goes on.
        EXPECT_EQ(read_progress(m), marks);
        EXPECT_EQ(m.get8("game_state"), 0x1A);
        EXPECT_EQ(m.get8("screen_phase"), 6);
        EXPECT_EQ(m.get8("screen_phase_timer"), 0x80);
        EXPECT_EQ(m.get8("erase_mode"), 0x00);
        EXPECT_EQ(m.get8("erase_jump_y"), 0x90);
        EXPECT_EQ(m.get8("sfx_request_noise"), 0x05) << "the handler's hum is off with erase mode";
        EXPECT_EQ(m.get8("player_hurt_state"), 0x15);

        // The next set-up's check: the erased record fails (0x02 is not its sum) and is written
        // again with the same bytes; the others are not written.
        m.log_bus({{0xA000, 0xA0EF}});
        m.clear_bus_log();
        ASSERT_TRUE(m.call("func_28dc"));
        int rewritten = 0;
        for (const auto& w : bus_writes(m)) {
            // Limits the rewrite to bytes 0x00-0x49 of the erased record, so bytes 0x4A-0x4F and
            // the other two records must not be written.
            ASSERT_TRUE(w.first >= kSlotRecord[k] && w.first < kSlotRecord[k] + 0x4A) << std::hex << w.first;
            EXPECT_EQ(w.second, erased[w.first - kSlotRecord[k]]) << std::hex << w.first;
            rewritten++;
        }
        // A lower bound, not an exact count, so the check may write a byte more than once as long
        // as the value is right.
        EXPECT_GE(rewritten, 0x4A);
        EXPECT_EQ(peek_bytes(m, kSlotRecord[k], 0x50), erased);

        // Entering the erased slot now loads lives 5 and zeros.
        m.log_bus({});
        // Goes straight back to the last sink frame without playing the jump. The figure's x is
        // still that of slot k, so the same record is entered, this time with erase mode off.
        m.set8("screen_phase", 5);
        m.set8("screen_phase_timer", 0x01);
        m.set8("erase_mode", 0x00);
        ASSERT_TRUE(slot_screen_frame(m));
        // The loaded image is zero except for index 0x43, which is the fourth counter, lives. The
        // 0x02 in byte 0x45 lies past the part that is loaded.
        std::vector<uint8_t> loaded(0x45, 0x00);
        loaded[0x43] = 0x05;
        EXPECT_EQ(read_progress(m), loaded);
        EXPECT_EQ(m.get8("game_state"), 0x15);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// The erase animation -----------------------------------------------------------------------------

TEST(SlotEntryAnimation, the_puff_rises_the_figure_jumps_out_and_comes_to_rest_in_the_106th_frame) {
    const uint8_t x = 0x48;
    KitMachine m(slot_screen_program());
    SlotScreen s;
    s.phase = 6, s.timer = 0x80, s.x = x, s.y = 0xBC, s.facing = 0xFF;
    prepare_slot_screen(m, s);
    m.set8("erase_jump_y", 0x90);
    // The test's own model of the jump, stepped beside the game. The rise is 16 x (3 + 2 + 1) =
    // 0x60 pixels, from 0x90 to 0x30.
    uint8_t jump_y = 0x90;
    int rest_frame = 0;
    for (int frame = 1; frame <= 0x7F && rest_frame == 0; frame++) {
        const uint8_t t = (uint8_t)(0x80 - frame);
        SCOPED_TRACE(::testing::Message() << "frame " << frame << ", T 0x" << std::hex << int(t));
        ASSERT_TRUE(slot_screen_frame(m));
        // Rising 3, 2, 1, 0 pixels while T >> 4 is 7 to 4, falling 1, 2, 3 while it is 3 to 1.
        jump_y = (uint8_t)(jump_y - ((t >> 4) - 4));
        KitOamEntries expected;
        // The puff shows for T 0x7F down to 0x40 and rises a pixel every four frames, from 0x8F to
        // 0x80. Its number goes from 0xD6 to 0xD5 when T drops below 0x60.
        if (t >= 0x40) expected.push_back({(uint8_t)((t >> 2) + 0x70), x, (uint8_t)(0xD3 + (t >> 5)), 0x80});
        // The test on T is needed because the jump starts below the resting line: in the first
        // frame jump_y is 0x8D, already past 0x7C. Only a falling figure may come to rest.
        if (t < 0x40 && jump_y >= 0x7C) {
            rest_frame = frame;
            expected.push_back({0x7C, x, 0x10, 0x80});  // the handler's figure, standing again
        } else {
            // The figure changes every 8 frames and repeats after 32: T 0x7F takes entry 3, T 0x77
            // entry 2.
            const uint8_t sprite = kSlotJumpSprites[(t >> 3) & 3];
            expected.push_back({jump_y, x, sprite, 0x80});
            expected.push_back({0xBC, x, sprite, 0x80});  // the handler's figure, down in the slot
            EXPECT_EQ(m.get8("erase_jump_y"), jump_y);
            EXPECT_EQ(m.get8("screen_phase"), 6);
            EXPECT_EQ(m.get8("player_y"), 0xBC);
        }
        for (const KitOamEntry& e : slot_counter_digits(m)) expected.push_back(e);
        EXPECT_EQ(kit_oam_drawn(m), expected);
        EXPECT_EQ(m.get8("sfx_request_noise"), 0x00);
        if (t == 0x7F) {
            // Written out by hand as a check on the formula above. Entry 0 is the puff, since it
            // is pushed first while T is at least 0x40.
            EXPECT_EQ(expected[0], (KitOamEntry{0x8F, x, 0xD6, 0x80}));
        }
        if (t == 0x40) {
            EXPECT_EQ(expected[0], (KitOamEntry{0x80, x, 0xD5, 0x80}));
        }
        // The last step up is at T 0x50, and T 0x4F to 0x40 moves by 0, so the figure hangs at
        // 0x30 for these 17 frames.
        if (t <= 0x50 && t >= 0x40) {
            EXPECT_EQ(m.get8("erase_jump_y"), 0x30) << "at the top";
        }
    }
    // The fall from 0x30 adds 16 x 1 and 16 x 2 to reach 0x60, then ten steps of 3 to reach 0x7E,
    // the first value at or past 0x7C. That is T 0x16, and 0x80 - 0x16 = 106.
    EXPECT_EQ(rest_frame, 106);
    EXPECT_EQ(m.get8("screen_phase_timer"), 0x16);
    EXPECT_EQ(m.get8("erase_jump_y"), 0x7C) << "0x7E set to 0x7C";
    EXPECT_EQ(m.get8("player_y"), 0x7C);
    EXPECT_EQ(m.get8("screen_phase"), 1);
    EXPECT_EQ(m.get8("erase_mode"), 0x00);
    EXPECT_EQ(m.get8("sprite_draw_front"), 0x00);
    // Then phase 1: the figure stands, in front again.
    ASSERT_TRUE(slot_screen_frame(m));
    // Phase 1 draws with sprite 0x04 and attribute 0x00, so the 0x80 that kept the figure behind
    // the background is gone.
    EXPECT_EQ(slot_screen_figure(m), (KitOamEntry{0x7C, x, 0x04, 0x00}));
    EXPECT_EQ(m.get8("screen_phase"), 1);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(SlotEntryAnimation, a_count_run_out_ends_the_jump_at_once_with_nothing_of_its_own_drawn) {
    // The figure still high when the count reaches 0: no puff, no jumping figure, no step of the
    // jump; it stands at 0x7C in phase 1, and the handler draws it with the number left from before.
    const uint8_t x = 0x28;
    KitMachine m(slot_screen_program());
    SlotScreen s;
    s.phase = 6, s.timer = 0x01, s.x = x, s.y = 0xBC;
    prepare_slot_screen(m, s);
    // 0x20 is well above the resting line, so the figure can only stand because the count ended,
    // not because it landed. The value must also remain as it is.
    m.set8("erase_jump_y", 0x20);
    m.set8("erase_mode", 0xFF);
    // A marker number: seeing 0x77 in the drawn figure proves that this frame chose no sprite of
    // its own.
    m.set8("sprite_draw_id", 0x77);
    ASSERT_TRUE(slot_screen_frame(m));
    KitOamEntries expected = {{0x7C, x, 0x77, 0x80}};
    for (const KitOamEntry& e : slot_counter_digits(m)) expected.push_back(e);
    EXPECT_EQ(kit_oam_drawn(m), expected);
    EXPECT_EQ(m.get8("screen_phase_timer"), 0x00);
    EXPECT_EQ(m.get8("erase_jump_y"), 0x20);
    EXPECT_EQ(m.get8("player_y"), 0x7C);
    EXPECT_EQ(m.get8("screen_phase"), 1);
    EXPECT_EQ(m.get8("erase_mode"), 0x00);
    EXPECT_EQ(m.get8("sprite_draw_front"), 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(SlotEntryListing, the_jump_figures_between_the_two_phases_start_no_instruction) {
    // The jump picks one of four figures by T, and those four bytes sit between the code of phases
    // 5 and 6. They must be taken as data, or the translation would hold instructions that do not
    // exist.
    EXPECT_TRUE(kit_no_instruction_starts(slot_screen_program(), 0x0C, {{0x41C2, 0x41C5}}));
}

// A whole run -------------------------------------------------------------------------------------

TEST(SlotEntryRun, from_state_0x19_erase_slot_2_then_enter_slot_1_and_go_on_to_the_world_map) {
    KitCart cart = slot_screen_run_cart();
    cart.stand_ins.push_back({"func_0f_6f2b"});  // the world-map start
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    SlotPadLines pad;
    ASSERT_TRUE(slot_screen_run_start(m, pad));
    std::vector<uint8_t> records[3];
    for (int k = 0; k < 3; k++) {
        // Other seeds than in prepared_record (0x45, 0x5C, 0x73), so the expected progress here
        // cannot come from the usual records.
        records[k] = slot_record((uint8_t)(0x17 * (k + 3)), (uint8_t)(0x11 * (k + 1)));
        m.poke(kSlotRecord[k], records[k]);
    }
    m.set8("game_state", 0x19);
    m.clear_calls();

    // The script, step by step: each step holds its buttons until its condition holds.
    struct Step {
        const char* what;
        uint8_t buttons;
        std::function<bool(KitMachine&)> done;
    };
    // The closures capture the number by value, since they are run long after these calls have
    // returned.
    auto phase_is = [](int p) { return [p](KitMachine& k) { return k.get8("screen_phase") == p; }; };
    auto stands_at = [](uint8_t x) {
        // Requiring phase 1 as well as the x means the figure has stopped there; passing the place
        // during a walk does not count.
        return [x](KitMachine& k) { return k.get8("screen_phase") == 1 && k.get8("player_x") == x; };
    };
    // Buttons are released as soon as a walk begins in phase 3, so one press of Left moves a
    // single place: 0x88 to 0x68, later 0x68 to 0x48. Right is held through instead, until the
    // figure stands at 0x88.
    std::vector<Step> script = {
        {"the drop", 0x00, phase_is(1)},
        {"Select: alternate mode", 0x04, [](KitMachine& k) { return k.get8("alt_mode_flag") == 1; }},
        {"Right to the toggle position", 0x10, stands_at(0x88)},
        {"A: the jump", 0x01, phase_is(4)},
        {"the jump, erase mode on", 0x00, phase_is(1)},
        {"Left: one walk", 0x20, phase_is(3)},
        {"to slot 2", 0x00, stands_at(0x68)},
        {"Down: into slot 2", 0x80, phase_is(5)},
        {"the sink and the erase", 0x00, phase_is(6)},
        {"the jump out", 0x00, phase_is(1)},
        {"Left: one walk", 0x20, phase_is(3)},
        {"to slot 1", 0x00, stands_at(0x48)},
        {"Start: into slot 1", 0x08, phase_is(5)},
        {"the sink and the load", 0x00, [](KitMachine& k) { return k.get8("game_state") != 0x1A; }},
        {"state 0x15", 0x00, [](KitMachine& k) { return k.get8("game_state") != 0x15; }},
        {"the world-map start", 0x00, [](KitMachine& k) { return k.call_count("func_0f_6f2b") > 0; }},
    };
    int frames = 0;
    std::vector<uint8_t> states;
    for (const Step& step : script) {
        SCOPED_TRACE(step.what);
        pad.hold(step.buttons);
        int waited = 0;
        // The condition is tested before a frame is run, so a step that already holds costs no
        // frame.
        while (!step.done(m)) {
            // The limit is per step. It has to exceed the longest one, the jump out with its 106
            // frames; the sink takes 0x40.
            ASSERT_LT(waited++, 140) << "frame " << frames;
            ASSERT_TRUE(m.run_frames(1)) << "frame " << frames;
            frames++;
            // Notes a state only when it differs from the last one seen, sampled once a frame, so
            // the list gives the order of states and not their length.
            if (states.empty() || states.back() != m.get8("game_state")) states.push_back(m.get8("game_state"));
        }
        // Checked here, before slot 1 is entered, so that the reset is pinned to the erase and not
        // to something later.
        if (std::string(step.what) == "the sink and the erase") {
            EXPECT_EQ(peek_bytes(m, kSlotRecord[2], 0x50), slot_record_reset(records[2]));
            EXPECT_EQ(m.get8("erase_mode"), 0x00);
        }
        if (std::string(step.what) == "the jump out") {
            EXPECT_EQ(m.get8("alt_mode_flag"), 0x00) << "cleared by the jump that turned erase mode on";
            EXPECT_EQ(m.get8("player_y"), 0x7C);
        }
    }
    EXPECT_EQ(states, (std::vector<uint8_t>{0x19, 0x1A, 0x15, 0x14}));
    EXPECT_EQ(m.get8("game_state"), 0x14);
    EXPECT_EQ(m.get8("player_power"), 0x00);
    EXPECT_EQ(m.get8("player_hurt_state"), 0x15);
    EXPECT_EQ(m.get8("save_slot_index"), 1);
    EXPECT_EQ(m.get8("alt_mode_flag"), 0x00);
    // The load took slot 1 and not the slot erased before it. Erase mode had to be off by then, or
    // entering slot 1 would have reset that record too.
    EXPECT_EQ(read_progress(m), std::vector<uint8_t>(records[1].begin(), records[1].begin() + 0x45));
    EXPECT_EQ(peek_bytes(m, kSlotRecord[0], 0x50), records[0]);
    EXPECT_EQ(peek_bytes(m, kSlotRecord[1], 0x50), records[1]);
    EXPECT_EQ(peek_bytes(m, kSlotRecord[2], 0x50), slot_record_reset(records[2]));
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

}  // namespace
