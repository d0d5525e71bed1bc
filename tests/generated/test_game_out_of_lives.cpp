// The out-of-lives screen (game states 0x05 and 0x07), the check of the battery-backed save
// records, and the pause, lost-life and level-start states, each run in lockstep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

// Save-record check ---------------------------------------------------------------------------

constexpr uint16_t kSlots[3] = {0xA000, 0xA050, 0xA0A0};

// A valid record: progress bytes from a seed, their 8-bit sum at 0x45, the signature at 0x46,
// and bytes 0x4A-0x4F that the check must never touch.
std::vector<uint8_t> valid_record(uint8_t seed) {
    std::vector<uint8_t> r(0x50);
    uint8_t sum = 0;
    // The sum covers bytes 0x00-0x44 and wraps at 256, so it must be cast back on each step. With
    // seed 0x31 the bytes run 0x31, 0x3E, 0x4B and so on, and the 69 of them add up to 33879,
    // which leaves 0x57 for byte 0x45.
    for (int i = 0; i < 0x45; i++) {
        r[i] = (uint8_t)(seed + i * 13);
        sum = (uint8_t)(sum + r[i]);
    }
    r[0x45] = sum;
    r[0x46] = 0x12;
    r[0x47] = 0x34;
    r[0x48] = 0x56;
    r[0x49] = 0x78;
    // The cast keeps the low byte, so these six hold 0x2A-0x2F. None is zero, so a reset that
    // cleared too far would show.
    for (int i = 0x4A; i < 0x50; i++) r[i] = (uint8_t)(0xE0 + i);
    return r;
}

// What a reset leaves in a record: the first 0x4A bytes rewritten, the last six kept.
std::vector<uint8_t> reset_record(const std::vector<uint8_t>& before) {
    // Starting from a copy is what carries bytes 0x4A-0x4F over. Everything below them is
    // overwritten, so the result does not depend on what the damaged record held there. Because
    // 0x02 is stored against a sum of 0x05, a reset record does not satisfy the rule valid_record
    // follows.
    std::vector<uint8_t> r(before);
    for (int i = 0; i < 0x43; i++) r[i] = 0x00;
    r[0x43] = 0x05;
    r[0x44] = 0x00;
    r[0x45] = 0x02;  // not the 0x05 that the bytes add up to
    r[0x46] = 0x12;
    r[0x47] = 0x34;
    r[0x48] = 0x56;
    r[0x49] = 0x78;
    return r;
}

// One way to damage a single byte of a valid record. With damaged_byte at 0 or above, xor_with
// must not be 0, or the record would stay valid while the test expects a reset.
struct RecordCase {
    const char* what;
    int damaged_byte;  // -1: the record is valid
    uint8_t xor_with;
};

class SaveRecordCheck : public ::testing::TestWithParam<RecordCase> {};

// Each kind of damage is tried in each of the three slots, with the other two records valid, so
// the test also proves that a bad record does not cause its neighbours to be reset.
TEST_P(SaveRecordCheck, resets_exactly_the_records_whose_sum_or_signature_differ) {
    const RecordCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (int slot = 0; slot < 3; slot++) {
        KitMachine m(prog);
        m.after_start_up(0x0C);
        std::vector<uint8_t> records[3];
        for (int s = 0; s < 3; s++) {
            // The seeds 0x31, 0x62 and 0x93 give the three records different contents, so bytes
            // written to the wrong slot cannot pass unnoticed.
            records[s] = valid_record((uint8_t)(0x31 * (s + 1)));
            if (s == slot && c.damaged_byte >= 0) records[s][c.damaged_byte] ^= c.xor_with;
            m.poke(kSlots[s], records[s]);
        }
        // 0xA0F0 is the first address after the third record (0xA0A0 + 0x50). The values there
        // catch a check that runs on past the last record.
        m.poke(0xA0F0, {0x02, 0xAA, 0xBB});  // demo_index and what follows the records
        ASSERT_TRUE(m.call("func_28dc"));
        for (int s = 0; s < 3; s++) {
            bool reset = s == slot && c.damaged_byte >= 0;
            EXPECT_EQ(peek_bytes(m, kSlots[s], 0x50), reset ? reset_record(records[s]) : records[s])
                << c.what << ", record " << s;
        }
        EXPECT_EQ(peek_bytes(m, 0xA0F0, 0x50)[0], 0x02);
        EXPECT_EQ(m.peek(0xA0F1), 0xAA);
        EXPECT_EQ(m.peek(0xA0F2), 0xBB);
    }
}

// Byte 0x44 is the last one summed, so its case catches a sum that stops one short. The signature
// bytes lie outside the sum: damage there leaves 0x45 correct, and just the signature comparison
// can find it. Each of the four has its own case, so a comparison that skips one fails.
INSTANTIATE_TEST_SUITE_P(
    Records, SaveRecordCheck,
    ::testing::Values(RecordCase{"valid", -1, 0}, RecordCase{"sum byte off by one", 0x45, 0x01},
                      RecordCase{"a progress byte changed", 0x10, 0x80},
                      RecordCase{"the last progress byte changed", 0x44, 0x01},
                      RecordCase{"signature byte 0x46", 0x46, 0x01}, RecordCase{"signature byte 0x47", 0x47, 0x40},
                      RecordCase{"signature byte 0x48", 0x48, 0xFF}, RecordCase{"signature byte 0x49", 0x49, 0x08}));

// In an all-zero record the sum byte agrees with the data, since 69 zeros add up to 0. The missing
// signature alone has to trigger the reset.
TEST(SaveRecordCheck, a_blank_record_is_reset_and_every_later_check_resets_it_to_the_same_bytes) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x0C);
    // 0xF0 bytes are exactly the three records of 0x50 each.
    m.fill(0xA000, 0xF0, 0x00);  // a battery RAM that was never written
    ASSERT_TRUE(m.call("func_28dc"));
    std::vector<uint8_t> once[3];
    for (int s = 0; s < 3; s++) {
        once[s] = peek_bytes(m, kSlots[s], 0x50);
        EXPECT_EQ(once[s], reset_record(std::vector<uint8_t>(0x50, 0x00))) << s;
    }
    // Two more passes over records that are already reset: the result has to be a fixed point,
    // even though the stored sum byte does not match.
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(m.call("func_28dc"));
        for (int s = 0; s < 3; s++) EXPECT_EQ(peek_bytes(m, kSlots[s], 0x50), once[s]) << pass << " " << s;
    }
}

TEST(SaveRecordCheck, one_record_returns_hl_unchanged_when_valid_and_on_the_last_signature_byte_after_a_reset) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x0C);
    m.poke(0xA050, valid_record(0x40));
    m.set_registers({{"hl", 0xA050}});
    ASSERT_TRUE(m.call("func_28ef"));
    EXPECT_EQ(m.pair("hl"), 0xA050);
    // Byte 0x47 held 0x34. Zeroing it breaks the signature and leaves the sum intact, so this call
    // takes the reset path and HL ends on 0xA050 + 0x49 = 0xA099.
    m.poke(0xA050 + 0x47, {0x00});
    m.set_registers({{"hl", 0xA050}});
    ASSERT_TRUE(m.call("func_28ef"));
    EXPECT_EQ(m.pair("hl"), 0xA050 + 0x49);
}

// Out-of-lives screen set-up (state 0x05) ------------------------------------------------------

uint8_t tile_byte(size_t i) { return (uint8_t)(i * 3 + (i >> 8)); }

KitCart out_of_lives_cart() {
    KitCart cart;
    // The tile and map data sit in bank 0x0C, so the cart must have more than twelve banks.
    cart.header.min_banks = 16;
    cart.stand_ins = {{"func_2d44"}, {"func_2937"}};
    // The two blocks are adjacent: 0x4C92 + 0x1800 = 0x6492. A tile copy of the wrong length or
    // start would therefore pick up map bytes or miss tiles. The page number added in tile_byte
    // makes equal offsets in different 256-byte pages differ; i * 3 alone would repeat on every
    // page.
    std::vector<uint8_t> tiles(0x1800), map(0x300);
    for (size_t i = 0; i < tiles.size(); i++) tiles[i] = tile_byte(i);
    for (size_t i = 0; i < map.size(); i++) map[i] = (uint8_t)(0x80 + i);
    cart.data = {{0x0C, 0x4C92, tiles}, {0x0C, 0x6492, map}};
    return cart;
}

constexpr uint16_t kFlags[6] = {0xA84D, 0xA851, 0xA865, 0xA85F, 0xA859, 0xA856};  // bits 5 .. 0

// flags[f] belongs to bit 5 - f of the expected bits. Both cleared counts are BCD, so 0x12 means
// twelve.
struct FlagCase {
    std::vector<uint8_t> flags;  // in the order of kFlags
    uint8_t cleared_before;
    uint8_t bits, cleared_after;
};

class OutOfLivesSetUp : public ::testing::TestWithParam<FlagCase> {};

TEST_P(OutOfLivesSetUp, takes_back_the_special_flags_and_resets_the_attempt) {
    const FlagCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(out_of_lives_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    // Every value set up from here on differs from the one expected afterwards, apart from flags a
    // case leaves at 0, so a store the routine fails to make shows up.
    for (int f = 0; f < 6; f++) m.poke(kFlags[f], {c.flags[f]});
    m.set8("cleared_count", c.cleared_before);
    m.set8("lives", 0x00);
    m.set16("collect_count", 0x0456);
    m.set8("defeated_count", 0x33);
    // The high byte is not zero so that an 8-bit store can be told from a 16-bit one: 0x0200 has
    // to become 0x02FF, not 0x00FF.
    m.set16("frame_timer", 0x0200);
    m.set8("scroll_y", 0x40);
    m.set8("scroll_x", 0x50);
    m.set8("oam_fill_offset", 0x28);
    m.set8("game_state", 0x05);
    ASSERT_TRUE(m.call("func_27b2", 6000000));

    EXPECT_EQ(m.get8("progress_bits"), c.bits);
    EXPECT_EQ(m.get8("cleared_count"), c.cleared_after);
    for (int f = 0; f < 6; f++) EXPECT_EQ(m.peek(kFlags[f]), 0x00) << f;
    EXPECT_EQ(m.get8("lives"), 0x05);
    EXPECT_EQ(m.get16("collect_count"), 0x0000);
    EXPECT_EQ(m.get8("defeated_count"), 0x00);
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
    EXPECT_EQ(m.get8("scroll_y"), 0x00);
    EXPECT_EQ(m.get8("scroll_x"), 0x00);
    EXPECT_EQ(m.peek(0xFF42), 0x00);
    EXPECT_EQ(m.peek(0xFF43), 0x00);
    EXPECT_EQ(m.get8("palette_bg"), 0xE4);
    EXPECT_EQ(m.get8("lcdc_shadow"), 0xC3);
    EXPECT_EQ(m.peek(0xFF40), 0xC3);
    EXPECT_EQ(m.get8("frame_timer"), 0xFF);
    EXPECT_EQ(m.get8("frame_timer", 1), 0x02);  // the high byte keeps its value
    EXPECT_EQ(m.get8("music_request"), 0x07);
    EXPECT_EQ(m.get8("game_state"), 0x07);
    EXPECT_EQ(m.get8("current_bank"), 0x0C);
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_2d44", "func_2937"}));
    // A stride of 0x101 moves one page and one byte at a time, so the samples reach every page at
    // a different offset. Neither this stride nor the 0x31 used for the map lands on the last byte
    // of its block, hence the separate checks that the copies run to their full length.
    for (size_t i = 0; i < 0x1800; i += 0x101) EXPECT_EQ(m.t->vram[i], tile_byte(i)) << i;
    EXPECT_EQ(m.t->vram[0x17FF], tile_byte(0x17FF));
    for (size_t i = 0; i < 0x300; i += 0x31) EXPECT_EQ(m.t->vram[0x1800 + i], (uint8_t)(0x80 + i)) << i;
    EXPECT_EQ(m.t->vram[0x1AFF], (uint8_t)(0x80 + 0x2FF));
}

// Each flag with bit 7 set yields one progress bit and takes one off the BCD count. Six flags give
// 0x3F and 12 - 6 = 06; one flag takes 10 to 09, which a binary subtraction would make 0x0F. In
// the last row flags 1, 3 and 5 give bits 4, 2 and 0, that is 0x15, and 02 - 3 wraps to 99.
INSTANTIATE_TEST_SUITE_P(
    Flags, OutOfLivesSetUp,
    ::testing::Values(FlagCase{{0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0x12, 0x3F, 0x06},
                      FlagCase{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x12, 0x00, 0x12},
                      FlagCase{{0x7F, 0x01, 0x40, 0x00, 0x3C, 0x7F}, 0x25, 0x00, 0x25},  // bit 7 clear: not set
                      FlagCase{{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x10, 0x20, 0x09},
                      FlagCase{{0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, 0x10, 0x01, 0x09},
                      FlagCase{{0x00, 0x80, 0x00, 0x80, 0x00, 0x80}, 0x02, 0x15, 0x99}));  // BCD wrap

// Out-of-lives screen (state 0x07) ---------------------------------------------------------------

KitCart screen_cart() {
    KitCart cart;
    cart.header.min_banks = 16;
    cart.stand_ins = {{"func_0c_4884", "ld a,(current_bank)\nld (0xc0f0),a\nret"},
                      {"func_2d02"},
                      {"func_01_5297", "ld a,(current_bank)\nld (0xc0f1),a\nret"}};
    return cart;
}

// The id and y fields count only when drawn is true; the test skips them otherwise.
struct ScreenCase {
    const char* what;
    uint16_t timer;
    uint8_t frame_counter, pressed;
    bool drawn;
    uint8_t id, y;
    uint8_t state_after, music_after;
};

class OutOfLivesScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(OutOfLivesScreen, draws_the_descending_sprite_and_ends_on_start_alone_after_the_timer) {
    const ScreenCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(screen_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set16("frame_timer", c.timer);
    m.set8("frame_counter", c.frame_counter);
    m.set8("pad_pressed", c.pressed);
    m.set8("game_state", 0x07);
    m.set8("music_request", 0x00);
    m.set8("sprite_draw_id", 0x00);
    m.set8("sprite_draw_y", 0x00);
    m.set8("sprite_draw_x", 0x00);
    ASSERT_TRUE(m.call("func_2881"));
    // The call log is compared as a whole, so it checks order as well as presence: the sprite call
    // has to fall between the other two.
    std::vector<std::string> expected = {"func_0c_4884"};
    if (c.drawn) expected.push_back("func_01_5297");
    expected.push_back("func_2d02");
    EXPECT_EQ(m.calls(), expected) << c.what;
    EXPECT_EQ(m.peek(0xC0F0), 0x0C) << c.what;
    if (c.drawn) {
        EXPECT_EQ(m.peek(0xC0F1), 0x01) << c.what;
        EXPECT_EQ(m.get8("sprite_draw_id"), c.id) << c.what;
        EXPECT_EQ(m.get8("sprite_draw_x"), 0x44) << c.what;
        EXPECT_EQ(m.get8("sprite_draw_y"), c.y) << c.what;
    }
    EXPECT_EQ(m.get8("game_state"), c.state_after) << c.what;
    EXPECT_EQ(m.get8("music_request"), c.music_after) << c.what;
}

// The picture follows bit 4 of the frame counter: 0x10 gives 0xE4, while 0x00 and 0x2F give 0xE3.
// The expected y fits (0xFF - timer) / 2 + 1 down to timer 0xC0: 0xE0 gives 0x0F + 1 = 0x10 and
// 0xC0 gives 0x20, where it then stays. Leaving needs the whole timer at 0 and pad_pressed equal
// to 0x08; 0x09 does not count.
INSTANTIATE_TEST_SUITE_P(
    Frames, OutOfLivesScreen,
    ::testing::Values(ScreenCase{"first frame, top", 0x00FF, 0x00, 0x00, true, 0xE3, 0x01, 0x07, 0x00},
                      ScreenCase{"second picture", 0x00FE, 0x10, 0x00, true, 0xE4, 0x01, 0x07, 0x00},
                      ScreenCase{"half way down", 0x00E0, 0x2F, 0x08, true, 0xE3, 0x10, 0x07, 0x00},
                      ScreenCase{"at rest", 0x00C0, 0x10, 0x00, true, 0xE4, 0x20, 0x07, 0x00},
                      ScreenCase{"still at rest", 0x0005, 0x00, 0x08, true, 0xE3, 0x20, 0x07, 0x00},
                      ScreenCase{"high byte running: nothing drawn", 0x0100, 0x00, 0x08, false, 0, 0, 0x07, 0x00},
                      ScreenCase{"start alone after the timer", 0x0000, 0x00, 0x08, true, 0xE3, 0x20, 0x00, 0xFF},
                      ScreenCase{"start with a", 0x0000, 0x00, 0x09, true, 0xE3, 0x20, 0x07, 0x00},
                      ScreenCase{"no button", 0x0000, 0x00, 0x00, true, 0xE3, 0x20, 0x07, 0x00}));

// Pause (state 0x08) ---------------------------------------------------------------------------

struct PauseCase {
    const char* what;
    uint8_t pressed, node_flags, frame_counter;
    // The blink value is what palette_bg and palette_obj0 should hold unless the game resumes; on
    // a resume the level's palettes replace it and the field is ignored.
    uint8_t state_after, blink;
};

class PauseState : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseState, blinks_and_leaves_on_select_alone_where_allowed_or_resumes_on_start) {
    const PauseCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("game_state", 0x08);
    m.set8("pad_pressed", c.pressed);
    m.set8("node_start_flags", c.node_flags);
    m.set8("frame_counter", c.frame_counter);
    m.set8("palette_obj1", 0x11);
    // Three different values show that each palette is restored from its own byte. The 0x11 put in
    // palette_obj1 above must survive both blinking and leaving by select.
    m.poke(0xA80F, {0xA1, 0xA2, 0xA3});  // the level's palettes
    for (const char* name : {"autoscroll_mode", "bg_anim_period", "alt_goal_flag", "sound_sequencer_state"})
        m.set8(name, 0x5A);
    m.set8("sound_command", 0x00);
    m.set8("player_hurt_state", 0x00);
    ASSERT_TRUE(m.call("func_2759"));
    EXPECT_EQ(m.get8("game_state"), c.state_after) << c.what;
    // The state after the call decides every other expectation: 0x14 means left by select, 0x04
    // resumed by start, and 0x08 still paused. Both exits send sound command 0x02, but only
    // leaving sets player_hurt_state and clears the four variables filled with 0x5A.
    bool left = c.state_after == 0x14, resumed = c.state_after == 0x04;
    EXPECT_EQ(m.get8("sound_command"), left || resumed ? 0x02 : 0x00) << c.what;
    EXPECT_EQ(m.get8("player_hurt_state"), left ? 0x02 : 0x00) << c.what;
    for (const char* name : {"autoscroll_mode", "bg_anim_period", "alt_goal_flag", "sound_sequencer_state"})
        EXPECT_EQ(m.get8(name), left ? 0x00 : 0x5A) << c.what << " " << name;
    EXPECT_EQ(m.get8("palette_bg"), resumed ? 0xA1 : c.blink) << c.what;
    EXPECT_EQ(m.get8("palette_obj0"), resumed ? 0xA2 : c.blink) << c.what;
    EXPECT_EQ(m.get8("palette_obj1"), resumed ? 0xA3 : 0x11) << c.what;
}

// Bit 4 of the frame counter picks the blink palette, 0xE7 or 0x93. Select works only when
// pad_pressed is exactly 0x04 and bit 7 of the node flags is set; 0x7F has every other bit set and
// still forbids it. Start needs only its own bit, so 0x0C resumes.
INSTANTIATE_TEST_SUITE_P(
    Keys, PauseState,
    ::testing::Values(PauseCase{"nothing pressed", 0x00, 0x80, 0x00, 0x08, 0xE7},
                      PauseCase{"blink phase", 0x00, 0x80, 0x10, 0x08, 0x93},
                      PauseCase{"select alone, node allows", 0x04, 0x80, 0x00, 0x14, 0xE7},
                      PauseCase{"select alone, node forbids", 0x04, 0x7F, 0x10, 0x08, 0x93},
                      PauseCase{"select with a", 0x05, 0x80, 0x00, 0x08, 0xE7},
                      PauseCase{"start", 0x08, 0x00, 0x10, 0x04, 0x93},
                      PauseCase{"select with start", 0x0C, 0x80, 0x00, 0x04, 0xE7},
                      PauseCase{"b", 0x02, 0x80, 0x00, 0x08, 0xE7}));

// After a lost life (state 0x09) ----------------------------------------------------------------

KitCart lost_life_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_2d44"}, {"func_2937"}};
    return cart;
}

TEST(LostLife, while_the_timers_low_byte_runs_the_handler_returns_in_the_first_lines_of_the_frame) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(lost_life_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("game_state", 0x09);
    m.set16("frame_timer", 0x0003);
    m.set8("lives", 0x03);
    // Enter late in the frame: the handler spins until LY wraps to the top.
    m.poke(0xC800, {0x18, 0xFE});  // jr $
    m.each([](OTContext* c) { c->pc = 0xC800; });
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return ot_read8((OTContext*)c, 0xFF44) == 0x70; }));
    ASSERT_TRUE(m.call("func_311d"));
    EXPECT_LT(m.peek(0xFF44), 0x50);
    EXPECT_EQ(m.get8("game_state"), 0x09);
    EXPECT_EQ(m.get8("lives"), 0x03);
    EXPECT_TRUE(m.calls().empty());
}

// The saved field tells whether func_2937 is expected after func_2d44.
struct LivesCase {
    uint16_t timer;
    uint8_t lives_before, lives_after, state_after;
    bool saved;
};

class LostLifeLives : public ::testing::TestWithParam<LivesCase> {};

TEST_P(LostLifeLives, takes_one_life_in_bcd_and_goes_to_the_map_or_to_game_over) {
    const LivesCase& c = GetParam();
    KitProgram prog;
    ASSERT_TRUE(prog.build(lost_life_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("game_state", 0x09);
    m.set16("frame_timer", c.timer);
    m.set8("lives", c.lives_before);
    m.set8("demo_flags", 0x00);
    m.set8("bg_anim_period", 0x07);
    m.set8("main_input_mode", 0x03);
    ASSERT_TRUE(m.call("func_311d"));
    EXPECT_EQ(m.get8("lives"), c.lives_after);
    EXPECT_EQ(m.get8("game_state"), c.state_after);
    EXPECT_EQ(m.get8("bg_anim_period"), 0x00);
    EXPECT_EQ(m.get8("main_input_mode"), 0x00);
    std::vector<std::string> expected = {"func_2d44"};
    if (c.saved) expected.push_back("func_2937");
    EXPECT_EQ(m.calls(), expected);
}

// Lives count in BCD, so 0x10 goes to 0x09. Losing the last life, 0x01 to 0x00, still leads to
// state 0x14. Only a loss from 0x00 wraps to 0x99 and leads to 0x05, without the func_2937 call.
INSTANTIATE_TEST_SUITE_P(Lives, LostLifeLives,
                         ::testing::Values(LivesCase{0x0000, 0x05, 0x04, 0x14, true},
                                           LivesCase{0x0000, 0x10, 0x09, 0x14, true},
                                           LivesCase{0x0000, 0x01, 0x00, 0x14, true},
                                           LivesCase{0x0000, 0x00, 0x99, 0x05, false},
                                           LivesCase{0x0100, 0x02, 0x01, 0x14, true}));  // low byte only

TEST(LostLife, a_demo_ends_with_the_next_demo_and_a_restart_without_touching_lives) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(lost_life_cart()));
    KitMachine m(prog);
    m.after_start_up(0x01);
    m.set8("game_state", 0x09);
    m.set16("frame_timer", 0x0000);
    m.set8("lives", 0x03);
    m.set8("demo_flags", 0x01);
    m.set8("demo_index", 0x03);
    m.poke(m.trampoline, {0xCD, 0x1D, 0x31});  // call func_311d; it never returns
    m.each([&](OTContext* c) { c->pc = m.trampoline; });
    // The run has to be ended by watching the program counter, since m.call waits for a return
    // that does not come here. The expectations below describe the machine as it stands on
    // reaching 0x01E5.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x01E5; }));
    // Index 3 is followed by 0, so this case covers the wrap rather than a plain increment.
    EXPECT_EQ(m.get8("demo_index"), 0x00);
    EXPECT_EQ(m.get8("lives"), 0x03);
    EXPECT_EQ(m.get8("game_state"), 0x14);
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_2d44"});
}

// Level start (state 0x0B) ------------------------------------------------------------------------

TEST(LevelStartState, selects_bank_1_and_jumps_to_its_level_start) {
    KitCart cart;
    cart.header.min_banks = 4;
    cart.stand_ins = {{"func_01_5579", "ld a,(current_bank)\nld (0xc0f0),a\nret"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x02);
    ASSERT_TRUE(m.call("func_2cec"));  // its return goes straight back to the caller
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_01_5579"});
    EXPECT_EQ(m.peek(0xC0F0), 0x01);
    EXPECT_EQ(m.bank(), 0x01);
}

}  // namespace
