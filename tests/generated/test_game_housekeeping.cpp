// Level-play housekeeping of bank 0x01: the per-frame routine 01:5D25 (movement bytes, window,
// invincible period, level time with its sounds and music, scripted run), the palette flash
// 01:6442 over the test's own tables, and the rising sprite effect 01:6485 with the block read
// 0x1EFD standing in (logged; it answers the block the test leaves in 0xDF00) and the figure
// table 01:4000 tagged (a drawn entry names its figure by its tile). Every run is in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

constexpr uint16_t kInvincible = 0xA271;  // high byte first
// The expected-value tables reuse this marker to mean "no request was made": a request byte that
// still reads 0xEE after the call was not written.
constexpr uint8_t kUntouched = 0xEE;

// The time is binary-coded decimal: offset 0 holds tens and ones, offset 1 the hundreds. 200 is
// therefore low 0x00 with hundreds 0x02, and one count later the bytes read 0x99 and 0x01.
void put_time(KitMachine& m, int hundreds, int low) {
    m.set8("level_time", uint8_t(low));
    m.set8("level_time", uint8_t(hundreds), 1);
}

// A frame of level play with nothing pending: no flash, no invincible period, time running, the
// joypad read by the main loop. The request bytes hold a value no step writes.
void prepare(KitMachine& m) {
    m.after_start_up();
    m.set8("palette_flash_timer", 0x00);
    m.poke(kInvincible, {0x00, 0x00});
    for (const char* n : {"player_hurt_state", "time_stop_flag", "special_screen_request", "main_input_mode"})
        m.set8(n, 0x00);
    for (const char* n : {"music_request", "sfx_request_pulse", "sfx_request_wave"}) m.set8(n, kUntouched);
    // 0x55 differs from both values the time step is expected to store here, 0x01 with the warning
    // and 0x00 at time out, so either write shows up.
    m.set8("sound_quiet", 0x55);
    // This is also the reload value. A single frame from here only brings the count to 0x2F, so
    // the time does not change unless a test lowers the count first.
    m.set8("time_tick_frames", 0x30);
    put_time(m, 0x03, 0x00);
    // A song other than 9 counts as playing. That keeps the music request for times below 100 from
    // being made, and lets the end of the invincible period ask for level_music, here 0x07.
    m.set8("music_current", 0x05);
    m.set8("level_music", 0x07);
}

// Level time ------------------------------------------------------------------------------------

struct TimeCase {
    const char* what;
    int hundreds, low;          // before
    // A music_current of 0 means no song is playing, the condition for starting one below 100. A
    // nonzero invincible_high selects song 4 in place of level_music, except where level_music is
    // 0x20-0x23, which gives that number plus 4 either way.
    uint8_t music_current, level_music, invincible_high;
    // Any one of these three being nonzero holds the tick count as well as the time, so the count
    // stays at its value instead of running down in the background.
    uint8_t hurt, stop, special;
    uint8_t tick_frames;        // before
    bool ticks;                 // the count reached 0: reloaded and the time counted
    int after_hundreds, after_low;
    // At time out hurt_after becomes 0x80, along with pulse sound 0x0F and quiet 0x00. The warning
    // is wave sound 0x0E with quiet 0x01.
    uint8_t hurt_after, pulse, wave, quiet, music;
};

// The rows sit on both sides of each limit, with the time judged after counting. 011 -> 010 warns
// and 012 -> 011 does not; 101 -> 100 asks for song 9; 100 -> 099 is the first count that may
// start a song. The "not yet" row is below 100 with no song playing, yet asks for nothing, because
// the music is only chosen on a frame that counts the time.
const TimeCase kTime[] = {
    {"001 -> 000 warns", 0x00, 0x01, 0x05, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x00, 0x00, kUntouched, 0x0E, 0x01, kUntouched},
    {"000 times out", 0x00, 0x00, 0x05, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x00, 0x80, 0x0F, kUntouched, 0x00, kUntouched},
    {"011 -> 010 warns", 0x00, 0x11, 0x05, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x10, 0x00, kUntouched, 0x0E, 0x01, kUntouched},
    {"012 -> 011 no warning", 0x00, 0x12, 0x05, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x11, 0x00, kUntouched, kUntouched, 0x55, kUntouched},
    {"101 -> 100 song 9", 0x01, 0x01, 0x05, 0x07, 0, 0, 0, 0, 1, true, 0x01, 0x00, 0x00, kUntouched, kUntouched, 0x55, 0x09},
    {"200 -> 199 nothing", 0x02, 0x00, 0x00, 0x07, 0, 0, 0, 0, 1, true, 0x01, 0x99, 0x00, kUntouched, kUntouched, 0x55, kUntouched},
    {"100 -> 099 no song playing", 0x01, 0x00, 0x00, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x99, 0x00, kUntouched, kUntouched, 0x55, 0x07},
    {"099 music 0x20 plus 4", 0x00, 0x99, 0x00, 0x20, 0, 0, 0, 0, 1, true, 0x00, 0x98, 0x00, kUntouched, kUntouched, 0x55, 0x24},
    {"099 music 0x23 plus 4", 0x00, 0x99, 0x00, 0x23, 0, 0, 0, 0, 1, true, 0x00, 0x98, 0x00, kUntouched, kUntouched, 0x55, 0x27},
    {"099 music 0x24 as it is", 0x00, 0x99, 0x00, 0x24, 0, 0, 0, 0, 1, true, 0x00, 0x98, 0x00, kUntouched, kUntouched, 0x55, 0x24},
    {"099 invincible: song 4", 0x00, 0x99, 0x00, 0x07, 2, 0, 0, 0, 1, true, 0x00, 0x98, 0x00, kUntouched, kUntouched, 0x55, 0x04},
    {"099 invincible, music 0x21", 0x00, 0x99, 0x00, 0x21, 2, 0, 0, 0, 1, true, 0x00, 0x98, 0x00, kUntouched, kUntouched, 0x55, 0x25},
    {"099 a song plays", 0x00, 0x99, 0x03, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x98, 0x00, kUntouched, kUntouched, 0x55, kUntouched},
    {"005 a song plays: warning only", 0x00, 0x05, 0x03, 0x07, 0, 0, 0, 0, 1, true, 0x00, 0x04, 0x00, kUntouched, 0x0E, 0x01, kUntouched},
    {"not yet", 0x00, 0x99, 0x00, 0x07, 0, 0, 0, 0, 2, false, 0x00, 0x99, 0x00, kUntouched, kUntouched, 0x55, kUntouched},
    {"hurt", 0x00, 0x01, 0x00, 0x07, 0, 0x01, 0, 0, 1, false, 0x00, 0x01, 0x01, kUntouched, kUntouched, 0x55, kUntouched},
    {"time stopped", 0x00, 0x01, 0x00, 0x07, 0, 0, 0x01, 0, 1, false, 0x00, 0x01, 0x00, kUntouched, kUntouched, 0x55, kUntouched},
    {"special screen", 0x00, 0x01, 0x00, 0x07, 0, 0, 0, 0x01, 1, false, 0x00, 0x01, 0x00, kUntouched, kUntouched, 0x55, kUntouched},
};

TEST(Housekeeping, level_time_one_tick_per_row) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const TimeCase& c : kTime) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each row keeps requests, the tick count and the hurt state of one
        // row from leaking into the next.
        KitMachine m(prog);
        prepare(m);
        put_time(m, c.hundreds, c.low);
        m.set8("music_current", c.music_current);
        m.set8("level_music", c.level_music);
        // With high byte 2 and low byte 0 the period counts from 0x0200 to 0x01FF during the same
        // call. Its high byte stays nonzero, so the row is still invincible whichever step runs
        // first.
        m.poke(kInvincible, {c.invincible_high, 0x00});
        m.set8("player_hurt_state", c.hurt);
        m.set8("time_stop_flag", c.stop);
        m.set8("special_screen_request", c.special);
        m.set8("time_tick_frames", c.tick_frames);
        ASSERT_TRUE(m.call("func_01_5d25"));
        // There are three outcomes: reloaded to 0x30 after a counted tick, left alone while hurt,
        // stopped or on the special screen, and otherwise one less. The "not yet" row goes from 2
        // to 1, while the "hurt" row stays at 1.
        uint8_t tick_left = c.ticks ? 0x30 : (c.hurt | c.stop | c.special) ? c.tick_frames : c.tick_frames - 1;
        EXPECT_EQ(m.get8("time_tick_frames"), tick_left);
        EXPECT_EQ(m.get8("level_time", 1), c.after_hundreds);
        EXPECT_EQ(m.get8("level_time"), c.after_low);
        EXPECT_EQ(m.get8("player_hurt_state"), c.hurt_after);
        EXPECT_EQ(m.get8("sfx_request_pulse"), c.pulse);
        EXPECT_EQ(m.get8("sfx_request_wave"), c.wave);
        EXPECT_EQ(m.get8("sound_quiet"), c.quiet);
        EXPECT_EQ(m.get8("music_request"), c.music);
    }
}

// The period is a 16-bit count that runs only while its high byte is nonzero. The low byte is
// therefore left at 0xFF when it ends, and the music is asked for on that one frame only.
TEST(Housekeeping, the_invincible_period_ends_when_its_high_byte_reaches_0) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    struct Case {
        uint8_t high, low, music_current;
        uint8_t after_high, after_low, music;
    };
    // 0x0100 counts to 0x00FF and ends. 0x0101 counts to 0x0100, whose high byte is still 1, so it
    // lasts one more frame. A start at 0x00FF is already over: neither the count nor the music
    // request may change.
    const Case cases[] = {
        {0x01, 0x00, 0x05, 0x00, 0xFF, 0x07},        // ends: the level's music again
        {0x01, 0x00, 0x09, 0x00, 0xFF, kUntouched},  // ends while song 9 plays
        {0x00, 0xFF, 0x05, 0x00, 0xFF, kUntouched},  // not counted further
        {0x02, 0x00, 0x05, 0x01, 0xFF, kUntouched},  // runs on
        {0x01, 0x01, 0x05, 0x01, 0x00, kUntouched},
    };
    for (const Case& c : cases) {
        // The casts to int matter: a uint8_t streamed directly would print as a character rather
        // than as a number.
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.high) << " " << int(c.low) << " " << int(c.music_current));
        KitMachine m(prog);
        prepare(m);
        m.set8("time_stop_flag", 0x01);  // no time music
        m.poke(kInvincible, {c.high, c.low});
        m.set8("music_current", c.music_current);
        ASSERT_TRUE(m.call("func_01_5d25"));
        EXPECT_EQ(m.peek(kInvincible), c.after_high);
        EXPECT_EQ(m.peek(kInvincible + 1), c.after_low);
        EXPECT_EQ(m.get8("music_request"), c.music);
    }
}

TEST(Housekeeping, window_on_and_the_movement_bytes_cleared_every_frame) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    // The two values differ in bit 5 alone, the window enable bit of LCDC. 0xC3 has it clear and
    // must be written back as 0xE3; 0xE3 already has it set, and no write is expected.
    for (uint8_t lcdc : {uint8_t(0xC3), uint8_t(0xE3)}) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(lcdc));
        KitMachine m(prog);
        prepare(m);
        m.set8("time_stop_flag", 0x01);
        m.poke(0xA237, {0x77, 0x77});
        m.set8("conveyor_push", 0xFF);
        m.set8("LCDC", lcdc);
        m.set8("WY", 0x00);
        // The log is opened after the setup, directly before the call, and covers only the bytes
        // whose write order is checked.
        m.log_bus({{0xA237, 0xA238}, {0xA28A, 0xA28A}, {0xFF40, 0xFF40}, {0xFF4A, 0xFF4A}});
        ASSERT_TRUE(m.call("func_2c64"));
        // Only writes are kept, as address and value pairs, so the comparison checks order, values
        // and the absence of extra writes in one go. Reads in the logged ranges do not count.
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        // The movement bytes first (0xA238, 0xA237, then the push), then the window.
        std::vector<std::pair<uint16_t, uint8_t>> want{{0xA238, 0x00}, {0xA237, 0x00}, {0xA28A, 0x00}};
        if (lcdc == 0xC3) want.push_back({0xFF40, 0xE3});
        want.push_back({0xFF4A, 0x88});
        EXPECT_EQ(writes, want);
        EXPECT_EQ(m.get8("LCDC"), 0xE3);
        EXPECT_EQ(m.peek(0xA237), 0x00);
        EXPECT_EQ(m.peek(0xA238), 0x00);
        EXPECT_EQ(m.get8("conveyor_push"), 0x00);
        EXPECT_EQ(m.bank(), 0x01);  // back through the far jump with bank 0x01 mapped
    }
}

// Palette flash -----------------------------------------------------------------------------------

const uint8_t kBgp[4] = {0xB0, 0xB1, 0xB2, 0xB3};   // 01:647D
const uint8_t kObp0[4] = {0xC0, 0xC1, 0xC2, 0xC3};  // 01:6481
const uint8_t kLevelPalettes[3] = {0x1F, 0x20, 0x21};  // level_header 0x0F-0x11

// The two tables are adjacent, four bytes each, so one block at 0x647D fills both. Each byte tells
// its table and index: 0xB2 can only be background entry 2, 0xC1 only object entry 1.
KitCart flash_cart() {
    KitCart cart;
    cart.data.push_back({0x01, 0x647D, {kBgp[0], kBgp[1], kBgp[2], kBgp[3], kObp0[0], kObp0[1], kObp0[2], kObp0[3]}});
    return cart;
}

struct Shadows {
    uint8_t bg, obj0, obj1, timer;
    bool operator==(const Shadows& o) const {
        return bg == o.bg && obj0 == o.obj0 && obj1 == o.obj1 && timer == o.timer;
    }
};
// googletest uses this operator to show the values when a comparison fails; without it the struct
// would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const Shadows& s) {
    return out << std::hex << "(" << int(s.bg) << ", " << int(s.obj0) << ", " << int(s.obj1) << ", timer " << int(s.timer)
               << ")";
}

TEST(PaletteFlash, runs_its_frames_over_the_tables_then_puts_the_level_palettes_back) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(flash_cart()));
    const Shadows level{kLevelPalettes[0], kLevelPalettes[1], kLevelPalettes[2], 0x00};
    struct Case {
        uint8_t start;
        std::vector<Shadows> frames;  // after each run of the housekeeping
    };
    // The entry shown is the timer before counting, divided by 16: 0x20 shows entry 2 and leaves
    // 0x1F, and the next frame shows entry 1. A frame that starts at 0x0E ends the flash, clears
    // the timer and restores all three palettes. Object palette 1 keeps 0x99 until then, since the
    // flash does not touch it.
    const Case cases[] = {
        {0x0F, {{kBgp[0], kObp0[0], 0x99, 0x0E}, level, level}},
        {0x0E, {level, level}},
        {0x3F, {{kBgp[3], kObp0[3], 0x99, 0x3E}, {kBgp[3], kObp0[3], 0x99, 0x3D}}},
        {0x20, {{kBgp[2], kObp0[2], 0x99, 0x1F}, {kBgp[1], kObp0[1], 0x99, 0x1E}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.start));
        KitMachine m(prog);
        prepare(m);
        m.set8("time_stop_flag", 0x01);
        m.poke(0xA80F, {kLevelPalettes[0], kLevelPalettes[1], kLevelPalettes[2]});
        // 0x99 occurs in neither the flash tables nor the level palettes, so a palette byte that
        // was not written can be told from one that was.
        m.poke(0xA27E, {0x99, 0x99, 0x99});
        m.set8("palette_flash_timer", c.start);
        m.log_bus({{0xA27E, 0xA27E}});
        // The frames of a case run on the same machine, each starting from the timer the one
        // before left. The repeated level entries check that a timer of 0 leaves the palettes
        // alone.
        for (size_t f = 0; f < c.frames.size(); ++f) {
            SCOPED_TRACE(::testing::Message() << "frame " << f);
            ASSERT_TRUE(m.call("func_01_5d25"));
            EXPECT_EQ((Shadows{m.get8("palette_bg"), m.get8("palette_obj0"), m.get8("palette_obj1"),
                               m.get8("palette_flash_timer")}),
                      c.frames[f]);
        }
        // The last flash frame shows entry 0 before the level's palettes come back.
        if (c.start <= 0x0F) {
            std::vector<uint8_t> bg;
            for (const KitBusAccess& a : m.bus_log())
                if (a.write) bg.push_back(a.value);
            // The state after the frame cannot show this, because entry 0 is overwritten within
            // the same call, so the order is taken from the bus log. From 0x0F one frame writes
            // 0xB0 and the next writes 0xB0 then 0x1F; from 0x0E both writes fall in the first
            // frame.
            std::vector<uint8_t> want = c.start == 0x0F ? std::vector<uint8_t>{kBgp[0], kBgp[0], kLevelPalettes[0]}
                                                        : std::vector<uint8_t>{kBgp[0], kLevelPalettes[0]};
            EXPECT_EQ(bg, want);
        }
    }
}

// Scripted run ----------------------------------------------------------------------------------

TEST(Housekeeping, scripted_run_writes_the_joypad_bytes_while_main_input_mode_is_3) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    struct Case {
        uint8_t mode, x, y;
        uint8_t pressed, held, game_state;
    };
    // The held byte changes at X 0xA0, and the pressed bit is set only at 0xA0 and 0xA1. The run
    // ends only when X has reached 0xA2 and Y has reached 0xE0: Y 0xDF at X 0xA2 goes on, and so
    // does Y 0xE0 at X 0xA1.
    const Case cases[] = {
        {3, 0x9F, 0xE0, 0x00, 0x12, 0x04},  // B and Right
        {3, 0xA0, 0xE0, 0x01, 0x11, 0x04},  // A pressed, A and Right
        {3, 0xA1, 0xE0, 0x01, 0x11, 0x04},
        {3, 0xA2, 0xDF, 0x00, 0x11, 0x04},  // Right alone
        {3, 0xA2, 0xE0, 0x00, 0x11, 0x23},  // the end of the run: the fade
        {3, 0xFF, 0xFF, 0x00, 0x11, 0x23},
        {2, 0xA2, 0xE0, 0x77, 0x77, 0x04},  // the main loop reads the joypad
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.mode) << " " << int(c.x) << " " << int(c.y));
        KitMachine m(prog);
        prepare(m);
        m.set8("time_stop_flag", 0x01);
        m.set8("main_input_mode", c.mode);
        m.set8("player_x", c.x);
        m.set8("player_x", 0x01, 1);
        m.set8("player_y", c.y);
        // 0x77 is not a value the run writes, so the mode 2 row, which expects it in both bytes,
        // shows that the joypad bytes are left alone outside mode 3.
        m.set8("pad_pressed", 0x77);
        m.set8("pad_held", 0x77);
        m.set8("game_state", 0x04);
        ASSERT_TRUE(m.call("func_01_5d25"));
        EXPECT_EQ(m.get8("pad_pressed"), c.pressed);
        EXPECT_EQ(m.get8("pad_held"), c.held);
        EXPECT_EQ(m.get8("game_state"), c.game_state);
    }
}

// Rising sprite effect --------------------------------------------------------------------------

constexpr uint16_t kRise = 0xA2B6;
constexpr uint16_t kBlockAnswer = 0xDF00;

// The block read is replaced by two instructions that return the byte at 0xDF00 in A, so a case
// picks its block without any level map. The tags appear as tiles in the sprite entries: 0xC7 for
// state 1, 0xC8 for state 2.
KitCart rise_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_1efd", "ld a,(0xdf00)\nret"}};
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0xC7, 0xC8);
    figures.add_to(cart);
    return cart;
}

// The effect's six bytes are state, timer, Y and X, with both positions high byte first. The draw
// attribute and front flag start at values other than the 0x00 and 0x01 the effect stores. Block
// 0x54 is one that keeps a rising sprite alive, so a test that is not about blocks need not set
// it.
void prepare_rise(KitMachine& m, uint8_t state, uint8_t timer, uint16_t y, uint16_t x) {
    m.after_start_up();
    m.poke(kRise, {state, timer, uint8_t(y >> 8), uint8_t(y), uint8_t(x >> 8), uint8_t(x)});
    m.set16("camera_y", 0x0000);
    m.set16("camera_x", 0x0000);
    m.set8("sprite_draw_attr", 0x55);
    m.set8("sprite_draw_front", 0x00);
    m.poke(kBlockAnswer, {0x54});
}

::testing::AssertionResult run_rise(KitMachine& m) {
    // The fill offset is put back to the start of the sprite buffer before each run, as a new
    // frame would; otherwise repeated runs would append behind the entry already drawn.
    m.set8("oam_fill_offset", 0x00);
    return m.call("func_2a5b");
}

uint16_t rise_y(KitMachine& m) { return uint16_t(m.peek(kRise + 2) << 8 | m.peek(kRise + 3)); }

TEST(RisingEffect, the_short_sprite_stays_15_frames) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(rise_cart()));
    KitMachine m(prog);
    prepare_rise(m, 0x01, 0x00, 0x0130, 0x00A0);
    m.set16("camera_y", 0x0100);
    m.set16("camera_x", 0x0080);
    // The timer is counted before it is tested, so runs 1 to 15 draw and run 16 clears the state
    // without drawing. The frame counter takes both even and odd values on the way, which shows
    // that state 1 does not share the even-frame movement of state 2.
    for (int run = 1; run <= 16; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        kit_fill_oam(m, 0xEE);
        m.set8("frame_counter", uint8_t(run));
        ASSERT_TRUE(run_rise(m));
        EXPECT_EQ(m.peek(kRise + 1), run);
        if (run < 16) {
            EXPECT_EQ(m.peek(kRise), 0x01);
            // Screen Y is 0x0130 - 0x0100 + 0x62 = 0x92 and screen X is 0x00A0 - 0x0080 + 0x60 =
            // 0x80.
            EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0x92, 0x80, 0xC7, 0x00}}));
            EXPECT_EQ(m.get8("sprite_draw_attr"), 0x00);
            EXPECT_EQ(m.get8("sprite_draw_front"), 0x01);
        } else {
            EXPECT_EQ(m.peek(kRise), 0x00);
            EXPECT_TRUE(kit_oam_drawn(m).empty());
        }
        EXPECT_EQ(rise_y(m), 0x0130);  // never moves
    }
    EXPECT_EQ(m.call_count("func_1efd"), 0);
    // State 0 does nothing.
    ASSERT_TRUE(run_rise(m));
    // The timer still reads 16, so the extra run in state 0 did not even count.
    EXPECT_EQ(m.peek(kRise + 1), 16);
}

TEST(RisingEffect, the_rising_sprite_moves_on_even_frames_and_probes_below_right) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(rise_cart()));
    struct Case {
        uint16_t y, x;
        uint8_t frame;
        uint16_t after_y, probe_y, probe_x;  // probe 0: no block read
    };
    // On an even frame Y drops by 2 first, and the probe is taken from the new position, 0x18 down
    // and 0x10 right: 0x0140 becomes 0x013E, and the probe is at 0x0156, 0x0040. The last two rows
    // need full 16-bit arithmetic, such as 0x0101 - 2 = 0x00FF.
    const Case cases[] = {
        {0x0140, 0x0030, 0x02, 0x013E, 0x0156, 0x0040},
        {0x0140, 0x0030, 0x03, 0x0140, 0, 0},
        {0x00F2, 0x00F8, 0x80, 0x00F0, 0x0108, 0x0108},  // carries into the high bytes
        {0x0101, 0x01F0, 0x00, 0x00FF, 0x0117, 0x0200},  // borrow out of the low byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.y << " " << c.x << " frame " << int(c.frame));
        KitMachine m(prog);
        prepare_rise(m, 0x02, 0x00, c.y, c.x);
        m.set16("camera_y", uint16_t(c.y & 0xFF00));  // the sprite well inside the screen
        m.set16("camera_x", uint16_t(c.x & 0xFF00));
        // The lookup bytes start at a marker no case probes, so an odd frame must leave 0x1111 in
        // both as well as making no block read.
        m.set16("lookup_y", 0x1111);
        m.set16("lookup_x", 0x1111);
        m.set8("frame_counter", c.frame);
        kit_fill_oam(m, 0xEE);
        ASSERT_TRUE(run_rise(m));
        EXPECT_EQ(rise_y(m), c.after_y);
        EXPECT_EQ(uint16_t(m.peek(kRise + 4) << 8 | m.peek(kRise + 5)), c.x);
        EXPECT_EQ(m.call_count("func_1efd"), c.probe_y ? 1 : 0);
        EXPECT_EQ(m.get16("lookup_y"), c.probe_y ? c.probe_y : 0x1111);
        EXPECT_EQ(m.get16("lookup_x"), c.probe_x ? c.probe_x : 0x1111);
        EXPECT_EQ(m.peek(kRise), 0x02);
        // The sums are cut to one byte, as the sprite entry stores them. With X 0x00F8 the sum is
        // 0xF8 + 0x60 = 0x158, and the expected byte is 0x58.
        uint8_t sy = uint8_t(c.after_y - (c.y & 0xFF00) + 0x62), sx = uint8_t(c.x - (c.x & 0xFF00) + 0x60);
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{sy, sx, 0xC8, 0x00}}));
    }
}

TEST(RisingEffect, ends_off_its_blocks_or_above_the_screen_undrawn) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(rise_cart()));
    struct Case {
        uint8_t block, frame;
        uint16_t camera_y;
        bool keeps;
        uint8_t screen_y;
    };
    // Blocks 0x52 to 0x57 keep the effect, and the values just outside, 0x51 and 0x58, end it. The
    // upper limit is screen Y 0x10, which in a sprite entry is the top line of the screen: with
    // camera 0x0182 the sum is 0x0130 - 0x0182 + 0x62 = 0x10 and it stays, while one line further
    // gives 0x0F and it ends.
    const Case cases[] = {
        {0x52, 0x00, 0x0100, true, 0x90}, {0x57, 0x00, 0x0100, true, 0x90},
        {0x51, 0x00, 0x0100, false, 0},   {0x58, 0x00, 0x0100, false, 0},
        {0x51, 0x01, 0x0100, true, 0x92},  // odd frame: the block is not read
        // Screen Y = 0x30 - camera + 0x62 (after the move on an odd frame: none).
        {0x54, 0x01, 0x0183, false, 0},    // 0x0F: gone
        {0x54, 0x01, 0x0182, true, 0x10},
        {0x54, 0x00, 0x0180, true, 0x10},  // moved 2 up first
        {0x54, 0x00, 0x0181, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "block " << int(c.block) << " frame " << int(c.frame)
                                          << " camera " << c.camera_y);
        KitMachine m(prog);
        prepare_rise(m, 0x02, 0x00, 0x0130, 0x00A0);
        m.set16("camera_y", c.camera_y);
        m.set16("camera_x", 0x0080);
        m.poke(kBlockAnswer, {c.block});
        m.set8("frame_counter", c.frame);
        kit_fill_oam(m, 0xEE);
        ASSERT_TRUE(run_rise(m));
        EXPECT_EQ(m.peek(kRise), c.keeps ? 0x02 : 0x00);
        if (c.keeps)
            EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{c.screen_y, 0x80, 0xC8, 0x00}}));
        else
            EXPECT_TRUE(kit_oam_drawn(m).empty());
        // The bank is checked on the ending paths too, so an early exit must leave bank 0x01
        // mapped just as the drawn path does.
        EXPECT_EQ(m.bank(), 0x01);
    }
}


// One level-play frame --------------------------------------------------------------------------

// The frame of game state 0x04 with the housekeeping, the rising effect and the stale clear the
// game's own; the player's sprite, the effect list and the object engine each append one entry
// with a tile of its own (1, 2, 3) through the test's routine at 0x3F00; the other callees stand
// in (logged).
KitCart frame_cart() {
    KitCart cart = rise_cart();
    for (const char* name : {"func_0f74", "func_087c", "func_0b2d", "func_2065", "func_2d80", "func_3756", "func_2741"})
        cart.stand_ins.push_back({name});
    // Each of these loads its tile into B and jumps rather than calls, so the ret at the end of
    // func_3f00 goes straight back to the frame routine.
    cart.stand_ins.push_back({"func_2d0d", "ld b,0x01\njp func_3f00"});
    cart.stand_ins.push_back({"func_2c85", "ld b,0x02\njp func_3f00"});
    cart.stand_ins.push_back({"func_0655", "ld b,0x03\njp func_3f00"});
    // The routine takes the low address byte from oam_fill_offset and writes Y 0x40, X 0x40, the
    // tile from B and attribute 0. Storing L back moves the offset on by 4, which puts the next
    // drawer's entry behind this one and makes the order of calls visible in the buffer.
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ldh a,(oam_fill_offset)
        ld l,a
        ld h,0xa1
        ld a,0x40
        ld (hli),a
        ld (hli),a
        ld a,b
        ld (hli),a
        xor a
        ld (hli),a
        ld a,l
        ldh (oam_fill_offset),a
        ret
)"};
    return cart;
}

TEST(LevelPlayFrameSprites, housekeeping_first_then_player_effects_rising_effect_and_objects_in_order) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(frame_cart()));
    KitMachine m(prog);
    prepare(m);
    m.set8("time_stop_flag", 0x01);
    m.set16("frame_timer", 0x0000);
    m.set8("screen_transition", 0x01);
    m.set8("player_auto_move", 0x10);
    m.set8("player_flags", 0x00);
    // State 1 with timer 0 at Y 0x0130, X 0x00A0. Against the camera set below this draws at 0x92,
    // 0x80 and does not move, so the expected entry does not depend on the frame counter.
    m.poke(kRise, {0x01, 0x00, 0x01, 0x30, 0x00, 0xA0});
    m.set16("camera_y", 0x0100);
    m.set16("camera_x", 0x0080);
    m.set8("oam_fill_offset", 0x00);  // as the frame wait leaves it
    m.set8("oam_prev_fill", 0x18);     // six entries drawn in the frame before
    kit_fill_oam(m, 0xEE);
    m.log_bus({{0xFF4A, 0xFF4A}, {0xA100, 0xA1FF}});
    ASSERT_TRUE(m.call("func_05d8"));
    KitOamEntries first = kit_oam_entries(m, 0, 4);
    EXPECT_EQ(first, (KitOamEntries{{0x40, 0x40, 0x01, 0x00},
                                    {0x40, 0x40, 0x02, 0x00},
                                    {0x92, 0x80, 0xC7, 0x00},
                                    {0x40, 0x40, 0x03, 0x00}}));
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x10);
    // The stale clear last: the two entries left from the frame before zeroed after every sprite.
    EXPECT_EQ(kit_oam_entries(m, 4, 3), (KitOamEntries{{0x00, 0x00, 0x00, 0x00},
                                                       {0x00, 0x00, 0x00, 0x00},
                                                       {0xEE, 0xEE, 0xEE, 0xEE}}));
    // The fill of this frame, four entries of 4 bytes, is kept for the next frame's clear. The
    // seventh entry still holding 0xEE shows that the clear stopped at the old fill of 0x18.
    EXPECT_EQ(m.get8("oam_prev_fill"), 0x10);
    std::vector<uint16_t> oam_writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address >= 0xA100 && a.address <= 0xA1FF) oam_writes.push_back(a.address);
    // 16 bytes for the four sprites, then 8 for the two stale entries. This has to be an ASSERT,
    // since the loop after it indexes up to element 23.
    ASSERT_EQ(oam_writes.size(), 16u + 8u);
    // The last eight writes run upwards from 0xA110 to 0xA117, so no sprite byte was written after
    // the clear began.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(oam_writes[16 + i], 0xA110 + i);
    ASSERT_FALSE(m.bus_log().empty());
    EXPECT_EQ(m.bus_log().front().address, 0xFF4A);  // the window line before any sprite
    EXPECT_EQ(m.get8("WY"), 0x88);
    // The timer went from 0 to 1, so the frame ran the rising effect exactly once.
    EXPECT_EQ(m.peek(kRise + 1), 0x01);
}

// The listings ----------------------------------------------------------------------------------

TEST(HousekeepingListings, the_operand_and_data_bytes_start_no_instruction) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    // Each pair is a first and last address, here the same, so each names a single byte inside the
    // housekeeping, flash or rising effect code. A change to those listings that moves
    // instructions means these addresses have to be worked out again.
    EXPECT_TRUE(kit_operand_bytes(prog, 0x01, {{0x5D27, 0x5D27}, {0x5D80, 0x5D80}, {0x5DB5, 0x5DB5}, {0x5DE5, 0x5DE5},
                                               {0x5DEA, 0x5DEA}, {0x5DFA, 0x5DFA}, {0x5E00, 0x5E00}, {0x5E02, 0x5E02},
                                               {0x5E33, 0x5E33}, {0x6443, 0x6443}, {0x644B, 0x644B}, {0x6462, 0x6462},
                                               {0x64A2, 0x64A2}, {0x64A6, 0x64A6}, {0x64AC, 0x64AC}, {0x64C4, 0x64C4},
                                               {0x64CA, 0x64CA}, {0x64F6, 0x64F6}, {0x64FA, 0x64FA}, {0x64FE, 0x64FE},
                                               {0x650C, 0x650C}}));
    // The flash tables and the bytes around them, and the data behind the rising effect.
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x01, {{0x647A, 0x6484}, {0x6529, 0x6571}}));
}

}  // namespace
