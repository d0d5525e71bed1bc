// The player's block tests and the steps built on them: the block-map read, the ground, wall,
// feet and head tests, the collectible test and its redraw, the struck-block effects, and the
// frame-start reset, ground step, wall step and movement summary; each run in lockstep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

// Gives the block-map address of a level point: 256 blocks to a row, 0xB000 for the first. The
// 0x10 and 8 are taken off before dividing by 16, so (y 0x0123, x 0x0456) gives row 0x11, column
// 0x44 and address 0xC144. The tests place blocks through this mirror of the lookup, so an error
// here would shift every placed block.
uint16_t block_address(uint16_t x, uint16_t y) {
    // The subtraction is done in int, so a y below 0x10 or an x below 8 goes negative and the mask
    // wraps it: x = 0 gives column 0xFF, y = 0 gives row 0xFF.
    uint16_t row = (uint16_t)((y - 0x10) >> 4) & 0xFF, column = (uint16_t)((x - 8) >> 4) & 0xFF;
    // The sum is cut back to eight bits before it becomes the high byte, so row 0xFF gives page
    // 0xAF, just below the map, and not an address past 16 bits.
    return (uint16_t)(((row + 0xB0) & 0xFF) << 8 | column);
}

// Changes the whole 16 by 16 block that holds the point, so two points of one block cannot be
// given different contents. The tests choose player positions that put points needing different
// blocks on either side of a block border.
void set_block_at(KitMachine& m, uint16_t x, uint16_t y, uint8_t block) { m.poke(block_address(x, y), {block}); }

// The services the tests reach, as stand-ins that note what they were given: 0x2C10 writes D
// into the block map (noted at 0xAF01), 0x200F gives the tile address 0x9923, 0x2C6F and 0x2C7A
// add effects of kind B (noted at 0xAF02 and 0xAF03).
KitCart block_cart() {
    KitCart cart;
    cart.call_log = 0xAE00;  // the tests fill the block map, work RAM included
    // D is the new map cell the caller chose, so the note lets a test check the value without the
    // real map write. The entries given by name alone, func_3738 and func_14d8, leave no note; the
    // tests look only for their names in calls().
    cart.stand_ins = {{"func_2c10", "ld a,d\nld (0xaf01),a\nret"},
                      {"func_200f", "ld a,0x23\nld (tile_map_address),a\nld a,0x99\nld (tile_map_address+1),a\nret"},
                      {"func_2c6f", "ld a,b\nld (0xaf02),a\nret"},
                      {"func_2c7a", "ld a,b\nld (0xaf03),a\nret"},
                      {"func_3738"},
                      {"func_14d8"}};
    return cart;
}

struct Fixture {
    KitProgram prog;
    // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be used
    // in a constructor.
    Fixture() { EXPECT_TRUE(prog.build(block_cart())); }
};

// Builds the cartridge on first use and shares it between all tests of the file, while each Level
// makes a machine of its own. A failed build is reported once, in whichever test runs first, so
// later failures may have their cause there.
KitProgram& program() {
    static Fixture fixture;
    return fixture.prog;
}

// A machine with a level of free blocks (0x60) and the registers the tests must keep.
struct Level {
    KitMachine m{program()};
    Level() {
        // Start-up comes first so that the fill and the settings below have the last word on
        // memory.
        m.after_start_up(0x01);
        // 0x3000 bytes are the 0x30 rows of 256 blocks. With 0x60 everywhere, the blocks a case
        // places are the only ones that can stop, hurt or reward the player.
        m.fill(0xB000, 0x3000, 0x60);
        m.set8("player_power", 0x00);
        m.set8("player_special_pose", 0x00);
        // Six different byte values, so that a swapped or partly restored register pair shows up
        // in kept_registers().
        m.set_registers({{"bc", 0x1234}, {"de", 0x5678}, {"hl", 0x9ABC}});
    }
    // True while BC, DE and HL hold the constructor's values. It means something only after a call
    // that is meant to preserve them; func_1efd, for one, returns the block's address in HL.
    bool kept_registers() const {
        return m.t->b == 0x12 && m.t->c == 0x34 && m.t->d == 0x56 && m.t->e == 0x78 && m.t->h == 0x9A &&
               m.t->l == 0xBC;
    }
};

// Block-map read ---------------------------------------------------------------------------------

TEST(BlockMapRead, reads_the_block_of_the_point_with_the_row_taken_modulo_256) {
    struct Case {
        uint16_t y, x, address;
    };
    // The first two rows are opposite corners of one block: 0x0010 to 0x001F and 0x0008 to 0x0017
    // all map to 0xB000. The addresses are written out and not taken from block_address, so this
    // table also checks the rule that helper follows.
    const Case cases[] = {
        {0x0010, 0x0008, 0xB000}, {0x001F, 0x0017, 0xB000}, {0x0020, 0x0018, 0xB101},
        {0x0123, 0x0456, 0xC144}, {0x030F, 0x1007, 0xDFFF},
        {0x0000, 0x0008, 0xAF00},  // the 16 pixels above the level: below the block map
        {0x000F, 0x0027, 0xAF01}, {0x0010, 0x0000, 0xB0FF},
    };
    for (const Case& c : cases) {
        Level l;
        // The byte differs from the 0x60 around it, so a read from a wrong map cell cannot pass.
        l.m.poke(c.address, {0x3C});
        l.m.set16("lookup_y", c.y);
        l.m.set16("lookup_x", c.x);
        ASSERT_TRUE(l.m.call("func_1efd"));
        EXPECT_EQ(l.m.t->a, 0x3C) << std::hex << c.y << "," << c.x;
        EXPECT_EQ(l.m.get8("looked_up_block"), 0x3C) << std::hex << c.y << "," << c.x;
        EXPECT_EQ(l.m.pair("hl"), c.address) << std::hex << c.y << "," << c.x;
    }
}

// Ground test ------------------------------------------------------------------------------------

TEST(GroundTest, tests_both_feet_only_within_five_pixels_of_a_block_top) {
    struct Case {
        const char* entry;
        uint16_t y;
        // Two feet eight pixels apart: the right one is looked up when the left one finds nothing
        // solid, so A ends as the last block read.
        uint8_t left, right;  // blocks under the feet (x + 0x0C, x + 0x14 at y + 0x2C)
        bool carry;
        uint8_t a;
    };
    // At y 0x0104 the feet are at 0x0130, exactly a block's top, since (0x0130 - 0x10) is a
    // multiple of 16. At 0x0108 they are four pixels in and still tested, at 0x0109 five pixels in
    // and not. At 0x0103 they are on the last pixel row of the block above, 15 pixels in, and are
    // not tested either.
    const Case cases[] = {
        {"func_1e3e", 0x0104, 0x10, 0x60, true, 0x10},   // on a block's top
        {"func_1e3e", 0x0108, 0x47, 0x60, true, 0x47},   // four pixels in, solid from above
        {"func_1e3e", 0x0104, 0x48, 0x47, true, 0x47},   // the right foot
        {"func_1e3e", 0x0104, 0x48, 0x60, false, 0x60},  // passable under both
        {"func_1e3e", 0x0109, 0x10, 0x10, false, 0xFF},  // five pixels in: no lookup
        {"func_1e3e", 0x0103, 0x10, 0x10, false, 0xFF},
        {"func_1e39", 0x0109, 0x10, 0x60, true, 0x10},   // the second entry skips the height check
    };
    for (const Case& c : cases) {
        Level l;
        // With x 0x0206 the feet are at 0x0212 and 0x021A, in columns 0x20 and 0x21, so each foot
        // can have its own block.
        set_player_position(l.m, 0x0206, c.y);  // the feet over two blocks
        set_block_at(l.m, 0x0212, (uint16_t)(c.y + 0x2C), c.left);
        set_block_at(l.m, 0x021A, (uint16_t)(c.y + 0x2C), c.right);
        // A value no case places under the feet; finding it unchanged afterwards proves that no
        // lookup took place.
        l.m.set8("looked_up_block", 0xFF);
        ASSERT_TRUE(l.m.call(c.entry));
        EXPECT_EQ(l.m.t->f_c, c.carry ? 1 : 0) << c.entry << " " << std::hex << c.y;
        // An expected A of 0xFF marks the rows without a lookup. A is then not compared, and the
        // untouched looked_up_block is checked in its place.
        if (c.a != 0xFF) {
            EXPECT_EQ(l.m.t->a, c.a) << c.entry << " " << std::hex << c.y;
        } else {
            EXPECT_EQ(l.m.get8("looked_up_block"), 0xFF) << "no lookup at " << std::hex << c.y;
        }
        EXPECT_TRUE(l.kept_registers()) << c.entry;
    }
}

// Wall tests -------------------------------------------------------------------------------------

struct WallCase {
    const char* what;
    const char* entry;
    uint8_t power, pose;
    // With player_y 0x0100 the offsets 0x20 and 0x28 both fall in row 0x11 and 0x14 falls in row
    // 0x10, so a block at head height can be placed apart from the two lower points.
    uint16_t y_offset;  // the height of the block placed, relative to player_y
    uint8_t block;
    bool carry;
};

class WallTest : public ::testing::TestWithParam<WallCase> {};

TEST_P(WallTest, reports_the_first_solid_block_at_the_tested_heights) {
    const WallCase& c = GetParam();
    Level l;
    l.m.set8("player_power", c.power);
    l.m.set8("player_special_pose", c.pose);
    set_player_position(l.m, 0x0200, 0x0100);
    // The left entry, func_1e7f, looks at player_x + 0x0B and the right one, func_1e90, at
    // player_x + 0x14.
    uint16_t x = std::string(c.entry) == "func_1e7f" ? 0x020B : 0x0214;
    set_block_at(l.m, x, (uint16_t)(0x0100 + c.y_offset), c.block);
    ASSERT_TRUE(l.m.call(c.entry));
    EXPECT_EQ(l.m.t->f_c, c.carry ? 1 : 0) << c.what;
    // Only a hit fixes which block was read last; without one the value depends on the last height
    // tested.
    if (c.carry) {
        EXPECT_EQ(l.m.get8("looked_up_block"), c.block) << c.what;
    }
    EXPECT_TRUE(l.kept_registers()) << c.what;
}

// 0x37 is a wall and 0x38 is not, while the ground test still stands the player on 0x47: blocks
// from 0x38 to 0x47 hold from above only. The tall form adds the head-height point, and the
// special pose takes it away again.
INSTANTIATE_TEST_SUITE_P(
    Points, WallTest,
    ::testing::Values(WallCase{"left, small form, lower point", "func_1e7f", 0, 0, 0x28, 0x10, true},
                      WallCase{"left, small form, middle point", "func_1e7f", 0, 0, 0x20, 0x37, true},
                      WallCase{"left, small form, head height not tested", "func_1e7f", 0, 0, 0x14, 0x10, false},
                      WallCase{"right, tall form, head height", "func_1e90", 1, 0, 0x14, 0x10, true},
                      WallCase{"right, tall form in the special pose", "func_1e90", 1, 1, 0x14, 0x10, false},
                      WallCase{"solid only from above is no wall", "func_1e90", 1, 0, 0x20, 0x38, false},
                      WallCase{"0x47 is no wall", "func_1e7f", 0, 0, 0x28, 0x47, false},
                      WallCase{"free", "func_1e90", 2, 0, 0x20, 0x60, false}));

// The collectible lies in row 0x10 and the wall in row 0x11. The count can rise only if the
// head-height point is tested before the wall ends the search, so this case also fixes the order
// from top to bottom.
TEST(WallTest, every_free_block_on_the_way_is_offered_to_the_collectible_test) {
    Level l;
    l.m.set8("player_power", 0x01);
    set_player_position(l.m, 0x0200, 0x0100);
    set_block_at(l.m, 0x0214, 0x0114, 0x48);  // a collectible at head height
    set_block_at(l.m, 0x0214, 0x0128, 0x20);  // a wall at the lowest point
    l.m.set16("collect_count", 0x0041);
    ASSERT_TRUE(l.m.call("func_1e90"));
    EXPECT_EQ(l.m.t->f_c, 1);
    EXPECT_EQ(l.m.get16("collect_count"), 0x0042);
    // The exact list proves that one block was collected, once: one map write followed by one
    // tile-address lookup. The wall block causes neither.
    EXPECT_EQ(l.m.calls(), (std::vector<std::string>{"func_2c10", "func_200f"}));
}

// Collectible test and redraw ----------------------------------------------------------------------

TEST(Collectibles, the_count_goes_up_in_bcd_and_stops_at_999) {
    struct Case {
        uint8_t block;
        uint16_t before, after;
        bool collected;
    };
    // The low byte holds tens and units, the high byte hundreds, so 0x0099 becomes 0x0100. At
    // 0x0999 the count stays, but the block is still removed and the sound still requested. The
    // rows with 0x47 and 0x4A bound the collectible pair 0x48 and 0x49.
    const Case cases[] = {
        {0x48, 0x0000, 0x0001, true}, {0x49, 0x0009, 0x0010, true}, {0x48, 0x0099, 0x0100, true},
        {0x48, 0x0998, 0x0999, true}, {0x48, 0x0999, 0x0999, true}, {0x4A, 0x0005, 0x0005, false},
        {0x47, 0x0005, 0x0005, false},
    };
    for (const Case& c : cases) {
        Level l;
        // With the display off, video memory is open at all times, so the redraw needs no
        // particular moment of the frame here. The next test covers the running display.
        l.m.set8("LCDC", 0x00);
        l.m.set8("looked_up_block", c.block);
        l.m.set16("collect_count", c.before);
        l.m.set8("sfx_request_pulse", 0x00);
        ASSERT_TRUE(l.m.call("func_1d78"));
        EXPECT_EQ(l.m.get16("collect_count"), c.after) << std::hex << c.before;
        EXPECT_EQ(l.m.get8("sfx_request_pulse"), c.collected ? 0x07 : 0x00) << std::hex << c.block;
        // Two calls are the redraw's map write and tile-address lookup; none means the block was
        // left as it was.
        EXPECT_EQ(l.m.calls().size(), c.collected ? 2u : 0u) << std::hex << c.block;
    }
}

TEST(Collectibles, the_redraw_writes_the_block_and_its_four_tiles_outside_the_drawing_modes) {
    struct Case {
        // The map cell written in place of the block, and the number put in its four tiles. They
        // differ by block: 0x48 leaves cell 0x60 with tile 0xFF, 0x49 leaves 0x7F for both.
        uint8_t block, cell, tile;
    };
    for (const Case& c : {Case{0x48, 0x60, 0xFF}, Case{0x49, 0x7F, 0x7F}}) {
        Level l;
        l.m.set8("LCDC", 0x00);
        // 0x40 bytes are two rows of 32 tiles, 0x9900 to 0x993F, which hold the block and its
        // neighbours. The fill needs the display off, or the bus could refuse some of the writes.
        l.m.fill(0x9900, 0x40, 0x11);
        l.m.set8("LCDC", 0x91);  // the picture runs: the writes must find video memory open
        // Starts the call in mode 3, when the bus shuts video memory to the processor. Code that
        // wrote without waiting would lose its tiles and leave 0x11 behind.
        ASSERT_TRUE(l.m.run_until([](const OTContext* ctx) { return (ot_read8((OTContext*)ctx, 0xFF41) & 3) == 3; }));
        l.m.set8("looked_up_block", c.block);
        ASSERT_TRUE(l.m.call("func_1da8"));
        EXPECT_EQ(l.m.peek(0xAF01), c.cell);
        // Tile address 0x9923 AND 0xDE on its low byte: the block's top-left tile is 0x9902.
        for (uint16_t a : {0x9902, 0x9903, 0x9922, 0x9923}) EXPECT_EQ(l.m.t->vram[a - 0x8000], c.tile) << std::hex << a;
        // The tiles left and right of the block in both rows must keep the fill, which shows that
        // exactly two columns were written. The array is read directly because the display is
        // still running and the bus could answer 0xFF.
        for (uint16_t a : {0x9901, 0x9904, 0x9921, 0x9924}) EXPECT_EQ(l.m.t->vram[a - 0x8000], 0x11) << std::hex << a;
    }
}

// Head test --------------------------------------------------------------------------------------

TEST(HeadTest, treats_blocks_below_0x38_and_0x7e_as_solid) {
    struct Case {
        uint8_t power, block;
        bool carry, zero;
    };
    // Carry means solid. Without carry, zero is set for 0x38 alone, so the caller can tell that
    // block from the other passable ones. 0x37 and 0x38 are the two sides of the limit, and 0x7E
    // is solid although it lies far above it.
    const Case cases[] = {{0, 0x00, true, false},  {0, 0x37, true, false}, {0, 0x38, false, true},
                          {1, 0x47, false, false}, {1, 0x7E, true, false}, {1, 0x7F, false, false},
                          {0, 0xFF, false, false}};
    for (const Case& c : cases) {
        Level l;
        l.m.set8("player_power", c.power);
        set_player_position(l.m, 0x0300, 0x0208);
        // The small form is tested at player_y + 0x1C and the others at + 0x12. From 0x0208 these
        // are rows 0x21 and 0x20, two different blocks.
        set_block_at(l.m, 0x0310, c.power ? 0x021A : 0x0224, c.block);
        // 0x00 is solid, so a lookup at the wrong height would give A = 0 and set carry.
        set_block_at(l.m, 0x0310, c.power ? 0x0224 : 0x021A, 0x00);  // the other height is ignored
        ASSERT_TRUE(l.m.call("func_1e01"));
        EXPECT_EQ(l.m.t->a, c.block) << std::hex << (int)c.block;
        EXPECT_EQ(l.m.t->f_c, c.carry ? 1 : 0) << std::hex << (int)c.block;
        // Zero is fixed only for the passable blocks; when carry is set its value is left open.
        if (!c.carry) {
            EXPECT_EQ(l.m.t->f_z, c.zero ? 1 : 0) << std::hex << (int)c.block;
        }
        EXPECT_TRUE(l.kept_registers());
    }
}

// Struck-block effects -----------------------------------------------------------------------------

struct StruckCase {
    uint8_t block, power, bump;
    // Kind for func_2c6f and kind for func_2c7a, each passed in B. Only block 0x01 with
    // bump_hidden_hit clear asks for both.
    uint8_t first_kind, second_kind;  // 0: no call
    uint8_t noise, pulse, effect;
};

class StruckBlock : public ::testing::TestWithParam<StruckCase> {};

TEST_P(StruckBlock, gives_the_effect_of_the_block_kind) {
    const StruckCase& c = GetParam();
    Level l;
    l.m.set8("looked_up_block", c.block);
    l.m.set8("player_power", c.power);
    l.m.set8("bump_hidden_hit", c.bump);
    // Neither 0xFF nor 0x00, the two results expected below, so the call has to write the flag
    // even for a block without an effect.
    l.m.set8("struck_block_effect", 0x55);
    l.m.set8("sfx_request_noise", 0x00);
    l.m.set8("sfx_request_pulse", 0x00);
    ASSERT_TRUE(l.m.call("func_1996"));
    // The expected log has func_2c6f before func_2c7a; since whole vectors are compared, an extra
    // call or the reverse order fails.
    std::vector<std::string> calls;
    if (c.first_kind) calls.push_back("func_2c6f");
    if (c.second_kind) calls.push_back("func_2c7a");
    EXPECT_EQ(l.m.calls(), calls) << std::hex << (int)c.block;
    if (c.first_kind) {
        EXPECT_EQ(l.m.peek(0xAF02), c.first_kind) << std::hex << (int)c.block;
    }
    if (c.second_kind) {
        EXPECT_EQ(l.m.peek(0xAF03), c.second_kind) << std::hex << (int)c.block;
    }
    EXPECT_EQ(l.m.get8("sfx_request_noise"), c.noise) << std::hex << (int)c.block;
    EXPECT_EQ(l.m.get8("sfx_request_pulse"), c.pulse) << std::hex << (int)c.block;
    EXPECT_EQ(l.m.get8("struck_block_effect"), c.effect) << std::hex << (int)c.block;
}

// For blocks 0x00 and 0x03 the form decides: with power 0 they give kinds 2 and 6 and no noise,
// with a higher power kinds 1 and 5 with noise 0x01. Block 0x01 gives its second effect and pulse
// 0x07 only while bump_hidden_hit is 0; with 0xFF it falls back to kind 3 and pulse 0x02.
INSTANTIATE_TEST_SUITE_P(Kinds, StruckBlock,
                         ::testing::Values(StruckCase{0x7E, 0, 0, 3, 0, 0x00, 0x02, 0xFF},
                                           StruckCase{0x02, 1, 0, 3, 0, 0x00, 0x02, 0xFF},
                                           StruckCase{0x00, 0, 0, 2, 0, 0x00, 0x02, 0xFF},
                                           StruckCase{0x00, 1, 0, 1, 0, 0x01, 0x02, 0xFF},
                                           StruckCase{0x03, 0, 0, 6, 0, 0x00, 0x02, 0xFF},
                                           StruckCase{0x03, 2, 0, 5, 0, 0x01, 0x02, 0xFF},
                                           StruckCase{0x01, 0, 0x00, 3, 4, 0x00, 0x07, 0xFF},
                                           StruckCase{0x01, 0, 0xFF, 3, 0, 0x00, 0x02, 0xFF},
                                           StruckCase{0x04, 0, 0, 0, 0, 0x00, 0x00, 0x00},
                                           StruckCase{0x7F, 1, 0, 0, 0, 0x00, 0x00, 0x00}));

// Feet test ----------------------------------------------------------------------------------------

struct FeetSetUp {
    // Two points in one column. The small form and the special pose use only the low one.
    uint8_t low_block = 0x60, high_block = 0x60;  // at y + 0x1C and y + 0x16, x + 0x10
    uint8_t power = 0, pose = 0, blink = 0, invincible = 0, screen_y = 0x40;
    // 0x77 for rising is a marker, so a test can tell "left alone" from a written 0x00 or 0xFF.
    // Jump step 0x10 and speed 0x80 are values that cases can expect to find unchanged.
    uint8_t contact_prev = 0, jump = 0x10, rising = 0x77, flags = 0x00, held = 0x00, speed = 0x80;
};

// Writes the whole set-up and then calls func_1c02, so a field named here cannot be preset by a
// test: it would be overwritten. Checks use EXPECT because ASSERT needs a function returning void.
Level& run_feet(Level& l, const FeetSetUp& s) {
    // From y 0x0106 the points are at 0x0122 and 0x011C, rows 0x11 and 0x10.
    set_player_position(l.m, 0x0400, 0x0106);  // the two heights over two blocks
    set_block_at(l.m, 0x0410, 0x0106 + 0x1C, s.low_block);
    set_block_at(l.m, 0x0410, 0x0106 + 0x16, s.high_block);
    l.m.set8("player_power", s.power);
    l.m.set8("player_special_pose", s.pose);
    l.m.set8("hurt_blink_timer", s.blink);
    l.m.set8("invincible_timer", s.invincible);
    l.m.set8("player_screen_y", s.screen_y);
    // The set-up's contact_prev goes into the current flag: the call itself moves that to
    // block_4c_contact_prev before it finds the new contact.
    l.m.set8("block_4c_contact", s.contact_prev);
    l.m.set8("player_jump_step", s.jump);
    l.m.set8("player_rising", s.rising);
    l.m.set8("player_flags", s.flags);
    l.m.set8("pad_held", s.held);
    l.m.set8("player_x_speed", s.speed);
    l.m.set8("player_hurt_state", 0x00);
    l.m.set8("sfx_request_pulse", 0x00);
    l.m.set8("game_state", 0x04);
    // Starts armed so that the zone's clearing of it can be seen.
    l.m.set8("power_action_armed", 0xFF);
    l.m.set8("jump_cut_disabled", 0x00);
    EXPECT_TRUE(l.m.call("func_1c02"));
    EXPECT_TRUE(l.kept_registers());
    return l;
}

TEST(FeetTest, hazards_hurt_unprotected_players_and_are_fatal_low_on_the_screen) {
    struct Case {
        const char* what;
        FeetSetUp s;
        uint8_t hurt, sfx;
    };
    FeetSetUp base;
    base.low_block = 0x50;
    // Each row changes a fresh copy of base, so no change carries over to the next row.
    auto with = [&](auto change) {
        FeetSetUp s = base;
        change(s);
        return s;
    };
    // Blinking or being invincible prevents the ordinary hurt state 0x0F but not the fatal 0x80
    // low on the screen, where the sound is 0x0F for the tall form too. Otherwise the tall form is
    // told apart by sound 0x14.
    const Case cases[] = {
        {"small form", base, 0x0F, 0x0F},
        {"tall form", with([](FeetSetUp& s) { s.power = 1; }), 0x0F, 0x14},
        {"blinking", with([](FeetSetUp& s) { s.blink = 5; }), 0x00, 0x00},
        {"invincible", with([](FeetSetUp& s) { s.invincible = 1; }), 0x00, 0x00},
        {"protected but low on the screen", with([](FeetSetUp& s) { s.blink = 5; s.screen_y = 0x80; }), 0x80, 0x0F},
        {"unprotected and low", with([](FeetSetUp& s) { s.power = 1; s.screen_y = 0x90; }), 0x80, 0x0F},
        {"the upper point, tall form", with([](FeetSetUp& s) { s.power = 1; s.low_block = 0x60; s.high_block = 0x51; }),
         0x0F, 0x14},
        {"the upper point is not seen in the special pose",
         with([](FeetSetUp& s) { s.power = 1; s.pose = 1; s.low_block = 0x60; s.high_block = 0x51; }), 0x00, 0x00},
        {"the upper point is not seen in the small form",
         with([](FeetSetUp& s) { s.low_block = 0x60; s.high_block = 0x51; }), 0x00, 0x00},
    };
    for (const Case& c : cases) {
        Level l;
        run_feet(l, c.s);
        EXPECT_EQ(l.m.get8("player_hurt_state"), c.hurt) << c.what;
        EXPECT_EQ(l.m.get8("sfx_request_pulse"), c.sfx) << c.what;
        EXPECT_EQ(l.m.get8("block_4c_contact"), 0x00) << c.what;
    }
}

TEST(FeetTest, the_0x4c_group_starts_a_bounce_on_first_contact_and_holds_the_player_later) {
    struct Case {
        const char* what;
        uint8_t block, prev, jump;
        uint8_t jump_after, rising_after;
    };
    // First contact raises jump step 0x10 to 0x18 but leaves 0x20 alone. Later frames clear
    // player_rising at step 0x10 and not at 0x18, so the bounce that first contact starts is not
    // stopped by the very next frame, when contact is still held. The four rows use the four
    // blocks 0x4C to 0x4F.
    const Case cases[] = {
        {"first contact", 0x4C, 0x00, 0x10, 0x18, 0x77},
        {"first contact, high in a jump", 0x4F, 0x00, 0x20, 0x20, 0x77},
        {"later frames", 0x4D, 0xFF, 0x10, 0x10, 0x00},
        {"later frames, high in a jump", 0x4E, 0xFF, 0x18, 0x18, 0x77},
    };
    for (const Case& c : cases) {
        Level l;
        FeetSetUp s;
        s.low_block = c.block;
        s.contact_prev = c.prev;
        s.jump = c.jump;
        s.flags = 0x06;
        run_feet(l, s);
        EXPECT_EQ(l.m.get8("player_jump_step"), c.jump_after) << c.what;
        EXPECT_EQ(l.m.get8("player_rising"), c.rising_after) << c.what;
        EXPECT_EQ(l.m.get8("block_4c_contact"), 0xFF) << c.what;
        EXPECT_EQ(l.m.get8("block_4c_contact_prev"), c.prev) << c.what;
        EXPECT_EQ(l.m.get8("player_flags"), 0x04) << c.what;  // bit 1 cleared
    }
}

TEST(FeetTest, a_goal_block_ends_the_level_with_its_music_and_timer) {
    for (uint8_t block : {0x4A, 0x4B}) {
        Level l;
        // 0x33 is none of the expected results, so each 0x00 or 0xFF below must have been written
        // by the call. These variables are set before run_feet, which does not touch them.
        l.m.set8("sound_quiet", 0x33);
        l.m.set8("alt_goal_flag", 0x33);
        l.m.set8("sfx_request_noise", 0x33);
        l.m.set8("sfx_request_wave", 0x33);
        l.m.set8("restart_at_alt", 0x33);
        l.m.set8("bg_anim_period", 0x33);
        l.m.set16("frame_timer", 0x1234);
        FeetSetUp s;
        s.low_block = block;
        run_feet(l, s);
        EXPECT_EQ(l.m.get8("sound_quiet"), 0x00);
        // The two goal blocks differ in this flag alone; everything else expected is the same for
        // both.
        EXPECT_EQ(l.m.get8("alt_goal_flag"), block == 0x4B ? 0xFF : 0x00);
        EXPECT_EQ(l.m.get8("music_request"), 0x03);
        EXPECT_EQ(l.m.get8("sfx_request_pulse"), 0x00);
        EXPECT_EQ(l.m.get8("sfx_request_noise"), 0x00);
        EXPECT_EQ(l.m.get8("sfx_request_wave"), 0x00);
        EXPECT_EQ(l.m.get8("game_state"), 0x18);
        EXPECT_EQ(l.m.get16("frame_timer"), 0x00C0);
        EXPECT_EQ(l.m.get8("restart_at_alt"), 0x00);
        EXPECT_EQ(l.m.get8("bg_anim_period"), 0x00);
    }
}

TEST(FeetTest, entering_and_leaving_the_zone_slows_the_player_and_leaving_hops) {
    struct Case {
        const char* what;
        uint8_t block, flags, held, speed;
        uint8_t flags_after, speed_after, jump_after, rising_after, cut_after, armed_after;
        bool effect;
    };
    // Bit 1 of player_flags marks the zone. Entering sets it and clears bit 2: 0x05 becomes 0x03.
    // Leaving clears bit 1 and keeps bit 2: 0x06 becomes 0x04. Both crossings hold the speed
    // within 0x48 to 0xBF, so 0xF0 becomes 0xBF, 0x20 becomes 0x48 and 0x80 stays; staying inside
    // leaves even 0xF0 alone. Holding up matters only on the frame of leaving, where it sets
    // jump_cut_disabled.
    const Case cases[] = {
        {"enter", 0x52, 0x05, 0x00, 0xF0, 0x03, 0xBF, 0x10, 0x77, 0x00, 0x00, true},
        {"stay", 0x57, 0x02, 0x00, 0xF0, 0x02, 0xF0, 0x10, 0x77, 0x00, 0x00, false},
        {"leave", 0x60, 0x02, 0x00, 0x20, 0x00, 0x48, 0x46, 0xFF, 0x00, 0xFF, true},
        {"leave holding up", 0x58, 0x06, 0x40, 0x80, 0x04, 0x80, 0x46, 0xFF, 0xFF, 0xFF, true},
        {"outside", 0x51 + 0x0F, 0x00, 0x40, 0x20, 0x00, 0x20, 0x10, 0x77, 0x00, 0xFF, false},
    };
    for (const Case& c : cases) {
        Level l;
        FeetSetUp s;
        s.low_block = c.block;
        s.flags = c.flags;
        s.held = c.held;
        s.speed = c.speed;
        run_feet(l, s);
        EXPECT_EQ(l.m.get8("player_flags"), c.flags_after) << c.what;
        EXPECT_EQ(l.m.get8("player_x_speed"), c.speed_after) << c.what;
        EXPECT_EQ(l.m.get8("player_jump_step"), c.jump_after) << c.what;
        EXPECT_EQ(l.m.get8("player_rising"), c.rising_after) << c.what;
        EXPECT_EQ(l.m.get8("jump_cut_disabled"), c.cut_after) << c.what;
        EXPECT_EQ(l.m.get8("power_action_armed"), c.armed_after) << c.what;
        // The effect belongs to the crossing: one call on entering or leaving, none while staying
        // in or out.
        EXPECT_EQ(l.m.calls(), c.effect ? std::vector<std::string>{"func_3738"} : std::vector<std::string>{})
            << c.what;
    }
}

// Frame-start reset, movement summary --------------------------------------------------------------

TEST(PlayerSteps, the_frame_start_reset_clears_the_frame_values_and_ends_only_player_step_moves) {
    // 0x0F and 0x10 are the two sides of the limit: smaller values last one frame and must be set
    // again by a later step, larger ones survive the reset.
    for (uint8_t auto_move : {0x00, 0x03, 0x0F, 0x10, 0x40}) {
        Level l;
        l.m.set8("player_x_step", 0x05);
        l.m.set8("player_pushed_out", 0xFF);
        l.m.set8("ground_y_offset", 0x03);
        l.m.set8("player_auto_move", auto_move);
        ASSERT_TRUE(l.m.call("func_1401"));
        EXPECT_EQ(l.m.get8("player_x_step"), 0x00);
        EXPECT_EQ(l.m.get8("player_pushed_out"), 0x00);
        EXPECT_EQ(l.m.get8("ground_y_offset"), 0x00);
        EXPECT_EQ(l.m.get8("player_auto_move"), auto_move < 0x10 ? 0x00 : auto_move);
    }
}

TEST(PlayerSteps, the_movement_summary_hands_the_displacement_to_the_camera) {
    struct Case {
        uint8_t step, right, left;
    };
    // The step is a signed byte split into two magnitudes, of which at most one is nonzero: 0xFB
    // is -5 and gives left 5. 0x80 is -128, whose magnitude 0x80 still fits the unsigned byte.
    for (const Case& c : {Case{0x00, 0x00, 0x00}, Case{0x05, 0x05, 0x00}, Case{0x7F, 0x7F, 0x00},
                          Case{0xFB, 0x00, 0x05}, Case{0x80, 0x00, 0x80}}) {
        Level l;
        l.m.poke(0xA235, {0x00, 0x00});
        l.m.set8("player_x_step", c.step);
        ASSERT_TRUE(l.m.call("func_14c2"));
        EXPECT_EQ(l.m.peek(0xA235), c.right) << std::hex << (int)c.step;
        EXPECT_EQ(l.m.peek(0xA236), c.left) << std::hex << (int)c.step;
        EXPECT_EQ(l.m.calls(), std::vector<std::string>{"func_14d8"});
    }
}

// Ground step --------------------------------------------------------------------------------------

struct GroundSetUp {
    // The feet are at x 0x0412 and 0x041A, columns 0x40 and 0x41, and at y 0x0130, exactly on a
    // block's top.
    uint16_t x = 0x0406, y = 0x0104;  // the feet over two blocks
    uint8_t left = 0x60, right = 0x60;  // blocks under the feet
    uint8_t jump = 0x10, on_ground = 0xFF, speed = 0x80, on_object = 0, spin = 0, frame = 0x01, held = 0;
    uint8_t offset = 0;
};

// Places both blocks relative to the given position, so a case may change y and keep its blocks
// under the feet.
void run_ground(Level& l, const GroundSetUp& s) {
    set_player_position(l.m, s.x, s.y);
    set_block_at(l.m, (uint16_t)(s.x + 0x0C), (uint16_t)(s.y + 0x2C), s.left);
    set_block_at(l.m, (uint16_t)(s.x + 0x14), (uint16_t)(s.y + 0x2C), s.right);
    l.m.set8("player_jump_step", s.jump);
    l.m.set8("player_on_ground", s.on_ground);
    l.m.set8("player_x_speed", s.speed);
    l.m.set8("player_on_object", s.on_object);
    l.m.set8("player_spin", s.spin);
    l.m.set8("frame_counter", s.frame);
    l.m.set8("pad_held", s.held);
    l.m.set8("ground_y_offset", s.offset);
    // 0x07 here and 0x55 below are markers: a run that passes through the step replaces them, an
    // early return leaves them.
    l.m.set8("player_auto_move", 0x07);
    l.m.set8("jump_cut_disabled", 0x55);
    l.m.set8("conveyor_push", 0x00);
    l.m.set8("player_rising", 0x00);
    l.m.poke(0xA235, {0x00, 0x00});
    EXPECT_TRUE(l.m.call("func_12a2"));
}

TEST(GroundStep, walking_off_an_edge_falls_only_at_walking_speeds_outside_the_window) {
    struct Case {
        uint8_t speed, on_ground;
        uint8_t jump_after;
    };
    // Jump step 0x1C starts the fall. Speeds 0x48 to 0xBF, the range the zone also holds the speed
    // to, leave the step at 0x10. The last row has a speed outside that range but was already off
    // the ground, so no new fall starts.
    for (const Case& c : {Case{0x47, 0xFF, 0x1C}, Case{0x48, 0xFF, 0x10}, Case{0xBF, 0xFF, 0x10},
                          Case{0xC0, 0xFF, 0x1C}, Case{0x10, 0x00, 0x10}}) {
        Level l;
        GroundSetUp s;
        s.speed = c.speed;
        s.on_ground = c.on_ground;
        run_ground(l, s);
        EXPECT_EQ(l.m.get8("player_jump_step"), c.jump_after) << std::hex << (int)c.speed;
        EXPECT_EQ(l.m.get8("player_on_ground"), 0x00);
        EXPECT_EQ(l.m.get8("jump_cut_disabled"), 0x00);
    }
}

TEST(GroundStep, a_jump_of_its_own_and_standing_on_an_object_bypass_the_blocks) {
    {
        Level l;
        GroundSetUp s;
        s.jump = 0x19;
        // A solid block under the left foot, so that the untouched markers come from the jump step
        // and not from a lack of ground.
        s.left = 0x10;
        run_ground(l, s);
        EXPECT_EQ(l.m.get8("jump_cut_disabled"), 0x55);  // nothing done at all
        EXPECT_EQ(l.m.get8("player_auto_move"), 0x07);
    }
    {
        Level l;
        GroundSetUp s;
        // Both blocks stay free here, so only the object can put the player on the ground.
        s.on_object = 1;
        s.on_ground = 0;
        run_ground(l, s);
        EXPECT_EQ(l.m.get8("player_on_ground"), 0xFF);
        EXPECT_EQ(l.m.get8("player_auto_move"), 0x00);
        EXPECT_EQ(l.m.get8("jump_cut_disabled"), 0x00);
    }
}

TEST(GroundStep, conveyors_move_the_player_on_odd_frames_and_tell_the_camera_when_the_speed_agrees) {
    struct Case {
        uint8_t block, frame, speed;
        uint16_t x_after;
        uint8_t push, right, left;
    };
    // Block 0x04 moves right and 0x05 left, one pixel on odd frames. The camera byte follows only
    // if the speed is 0x80 or more for right, 0x80 or less for left; 0x80 itself satisfies both. A
    // push of 0xFF is -1, while the camera's left byte holds the magnitude 1.
    const Case cases[] = {
        {0x04, 0x01, 0x80, 0x0407, 0x01, 0x01, 0x00}, {0x04, 0x03, 0x7F, 0x0407, 0x01, 0x00, 0x00},
        {0x04, 0x02, 0x80, 0x0406, 0x00, 0x00, 0x00}, {0x05, 0x01, 0x81, 0x0405, 0xFF, 0x00, 0x00},
        {0x05, 0x01, 0x80, 0x0405, 0xFF, 0x00, 0x01}, {0x05, 0x00, 0x80, 0x0406, 0x00, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        Level l;
        GroundSetUp s;
        s.left = c.block;
        s.frame = c.frame;
        s.speed = c.speed;
        run_ground(l, s);
        EXPECT_EQ(l.m.get16("player_x"), c.x_after) << std::hex << (int)c.block << " " << (int)c.frame;
        EXPECT_EQ(l.m.get8("conveyor_push"), c.push);
        EXPECT_EQ(l.m.peek(0xA235), c.right);
        EXPECT_EQ(l.m.peek(0xA236), c.left);
        EXPECT_EQ(l.m.get8("player_on_ground"), 0xFF);
    }
}

TEST(GroundStep, standing_settles_the_feet_and_marks_the_blocks_that_move_the_player) {
    struct Case {
        uint16_t y;
        uint8_t offset, block;
        uint16_t y_after;
        uint8_t auto_move;
    };
    // At y 0x0106 the feet are at 0x0132, two pixels into the block. One call lifts the player by
    // a single pixel, and with ground_y_offset 2 that depth is already the wanted one.
    const Case cases[] = {
        {0x0104, 0, 0x10, 0x0104, 0x00},  // on the block's top
        {0x0106, 0, 0x10, 0x0105, 0x00},  // two pixels in: up by one
        {0x0106, 2, 0x10, 0x0106, 0x00},  // the target offset is held
        {0x0104, 0, 0x08, 0x0104, 0x01},
        {0x0104, 0, 0x09, 0x0104, 0x01},
    };
    for (const Case& c : cases) {
        Level l;
        GroundSetUp s;
        s.y = c.y;
        s.offset = c.offset;
        s.left = c.block;
        run_ground(l, s);
        EXPECT_EQ(l.m.get8("player_on_ground"), 0xFF) << std::hex << c.y;
        EXPECT_EQ(l.m.get8("player_auto_move"), c.auto_move) << std::hex << c.y;
        EXPECT_EQ(l.m.get16("player_y"), c.y_after) << std::hex << c.y;
    }
}

TEST(GroundStep, a_spinning_player_bounces_off_a_block_with_an_effect) {
    struct Case {
        uint8_t block, held;
        uint8_t jump_after, on_ground_after, rising_after;
    };
    // Bit 0 of pad_held chooses the stronger bounce, step 0x4B, which also takes the player off
    // the ground; without it the step is 0x30 and the ground flag stays. Block 0x10 has no effect
    // to give, so even a spinning player just stands on it.
    for (const Case& c : {Case{0x02, 0x00, 0x30, 0xFF, 0xFF}, Case{0x02, 0x01, 0x4B, 0x00, 0xFF},
                          Case{0x10, 0x01, 0x10, 0xFF, 0x00}}) {
        Level l;
        GroundSetUp s;
        s.spin = 1;
        // The block lies under the right foot and the left one is free, so the bounce has to work
        // from the second lookup.
        s.right = c.block;
        s.left = 0x60;
        s.held = c.held;
        run_ground(l, s);
        EXPECT_EQ(l.m.get8("player_jump_step"), c.jump_after) << std::hex << (int)c.block;
        EXPECT_EQ(l.m.get8("player_on_ground"), c.on_ground_after) << std::hex << (int)c.block;
        EXPECT_EQ(l.m.get8("player_rising"), c.rising_after) << std::hex << (int)c.block;
    }
}

// Wall step ----------------------------------------------------------------------------------------

TEST(WallStep, pushes_the_player_out_of_a_wall_and_the_scroll_crushes_at_the_left_edge) {
    struct Case {
        const char* what;
        uint16_t wall_x;  // 0: no wall
        uint8_t block, autoscroll, screen_x;
        uint16_t x_after;
        uint8_t step_after, auto_move, hurt;
    };
    // A push is one pixel and is added to the step as well: a left wall turns x 0x0406 and step 2
    // into 0x0407 and 3, a right wall into 0x0405 and 1. Blocks 0x0C and 0x0F also change
    // player_auto_move to 0x03, which 0x10 does not. With scrolling on, a right wall is fatal at
    // screen x 0x11 but not at 0x12.
    const Case cases[] = {
        {"free", 0, 0, 0, 0x40, 0x0406, 0x02, 0x07, 0x00},
        {"wall on the left", 0x0411, 0x10, 0, 0x40, 0x0407, 0x03, 0x07, 0x00},
        {"stopping block on the left", 0x0411, 0x0F, 0, 0x40, 0x0407, 0x03, 0x03, 0x00},
        {"wall on the right", 0x041A, 0x10, 0, 0x40, 0x0405, 0x01, 0x07, 0x00},
        {"wall on the right, scrolling, at the left edge", 0x041A, 0x0C, 1, 0x11, 0x0405, 0x01, 0x03, 0x80},
        {"wall on the right, scrolling, clear of the edge", 0x041A, 0x10, 1, 0x12, 0x0405, 0x01, 0x07, 0x00},
    };
    for (const Case& c : cases) {
        Level l;
        // The side points are x 0x0411 and 0x041A, in columns 0x40 and 0x41, so a wall on one side
        // is not seen by the other.
        set_player_position(l.m, 0x0406, 0x0100);  // the side points over two blocks
        if (c.wall_x) set_block_at(l.m, c.wall_x, 0x0128, c.block);
        l.m.set8("player_x_step", 0x02);
        l.m.set8("player_pushed_out", 0x00);
        l.m.set8("player_auto_move", 0x07);
        l.m.set8("autoscroll_mode", c.autoscroll);
        l.m.set8("player_screen_x", c.screen_x);
        l.m.set8("player_hurt_state", 0x00);
        l.m.set8("sound_quiet", 0x01);
        ASSERT_TRUE(l.m.call("func_1416"));
        EXPECT_EQ(l.m.get16("player_x"), c.x_after) << c.what;
        EXPECT_EQ(l.m.get8("player_x_step"), c.step_after) << c.what;
        EXPECT_EQ(l.m.get8("player_pushed_out"), c.wall_x ? 0xFF : 0x00) << c.what;
        EXPECT_EQ(l.m.get8("player_auto_move"), c.auto_move) << c.what;
        EXPECT_EQ(l.m.get8("player_hurt_state"), c.hurt) << c.what;
        // Only the crush clears sound_quiet; an ordinary push must leave it at 1.
        EXPECT_EQ(l.m.get8("sound_quiet"), c.hurt ? 0x00 : 0x01) << c.what;
    }
}

}  // namespace
