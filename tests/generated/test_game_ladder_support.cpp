// The ladder screen's support routines of bank 0x18 (world-map sub-mode 0x0E): the block mark
// at the top of the figure's jump, the two candidates shown and re-picked, the marker's climb
// with its rung test in the background map and its sideways shifts, the prize box opened at the
// top and the top effect hidden. Translated and interpreted in lockstep; the bus-access log gives
// the video reads and writes with their timing after the STAT poll, the divider control the
// random picks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

using Log = std::vector<KitBusAccess>;

constexpr uint16_t kBlockIds = 0xA7ED;      // block id of map_block_list entry 9 (column 0)
constexpr uint16_t kCandidates = 0xA6C6;    // list number of record 5 (candidate 0)
constexpr uint16_t kMarkerX = 0xA6DF;       // record 14
constexpr uint16_t kMarkerY = 0xA6E0;
constexpr uint16_t kMarkerList = 0xA6E1;
constexpr uint16_t kEffectX = 0xA6E2;       // record 15
constexpr uint16_t kEffectList = 0xA6E4;
constexpr uint16_t kMap = 0x9800;
constexpr uint8_t kMapFill = 0x11;

// The drawer 18:50DD's shape table at 18:5213, made up for these tests: block 0 one tile, block 1
// (the marked block) two tiles side by side, block 2 two tiles one above the other.
constexpr uint16_t kShapeTable = 0x5213;
constexpr uint16_t kShapes = 0x7C00;  // block b's shape at kShapes + 0x10 b
struct Tile {
    uint8_t dx, dy, tile;
};
const std::vector<std::vector<Tile>> kShapeTiles = {
    {{0, 0, 0x60}},
    {{0, 0, 0x61}, {1, 0, 0x62}},
    {{0, 0, 0x63}, {0, 1, 0x64}},
};

// The ladder screen's block list: entries 9-12 (block 0) over the four columns, the others empty
// (0xFF) or block 2, one of them in the map's last column.
struct Block {
    uint8_t x, y, id;
};
const Block kBlockList[15] = {
    {0x01, 0x0A, 0x02}, {0x05, 0x0A, 0xFF}, {0x09, 0x0A, 0x02}, {0x0D, 0x0A, 0xFF}, {0x11, 0x0A, 0x02},
    {0x15, 0x0A, 0xFF}, {0x19, 0x0A, 0x02}, {0x1D, 0x0A, 0xFF}, {0x1F, 0x0D, 0x02}, {0x03, 0x04, 0x00},
    {0x07, 0x04, 0x00}, {0x0B, 0x04, 0x00}, {0x0F, 0x04, 0x00}, {0x06, 0x0D, 0x02}, {0x0A, 0x0D, 0xFF},
};

KitCart ladder_cart() {
    KitCart cart;
    std::vector<uint8_t> words;
    for (size_t b = 0; b < kShapeTiles.size(); ++b) {
        uint16_t at = (uint16_t)(kShapes + 0x10 * b);
        words.push_back((uint8_t)at);
        words.push_back((uint8_t)(at >> 8));
        std::vector<uint8_t> bytes;
        for (const Tile& t : kShapeTiles[b]) bytes.insert(bytes.end(), {t.dx, t.dy, t.tile});
        bytes.push_back(0xFF);
        cart.data.push_back({0x18, at, bytes});
    }
    cart.data.push_back({0x18, kShapeTable, words});
    // A pause of B x 16 cycles, so that the routines under test meet the video unit at
    // different points of a line.
    cart.listings = {".section 18:7f00\nfunc_18_7f00:\n.loop:\n        dec b\n        jr nz,.loop\n        ret\n"};
    return cart;
}

// Program k holds the k-th form of every open place of these listings.
const std::vector<std::string> kLadderListings = {"body_18_41ba.lst", "body_18_4269.lst", "body_18_43f9.lst"};
constexpr int kForms = 2;

KitProgram& ladder_program(int k = 0) {
    static KitProgram progs[kForms];
    static bool built[kForms] = {};
    if (!built[k]) {
        EXPECT_TRUE(progs[k].build(ladder_cart()));
        if (k) progs[k].hold_alternative(k, kLadderListings);
        built[k] = true;
    }
    return progs[k];
}

// Bank 0x18 mapped, the map's work area zero but for the records' list numbers (0x77) and the
// block list (0xEE), the LCD off, the background map filled.
void prepare(KitMachine& m) {
    m.after_start_up(0x18);
    m.set8("IE", 0x00);
    m.fill(0xA600, 0x200, 0x00);
    for (int r = 0; r < 16; ++r) m.fill((uint16_t)(0xA6B5 + 3 * r + 2), 1, 0x77);
    m.fill(0xA7D0, 0x2D, 0xEE);
    m.set8("LCDC", 0x00);
    m.fill(kMap, 0x400, kMapFill);
    m.set8("music_request", 0x00);
    m.clear_calls();
}

// The LCD on, then a pause of `pause` x 16 cycles before the routine under test runs.
::testing::AssertionResult lcd_on_and_call(KitMachine& m, int pause, const std::string& entry) {
    m.set8("LCDC", 0x91);
    m.set_registers({{"b", (uint16_t)pause}});
    ::testing::AssertionResult r = m.call("func_18_7f00");
    if (!r) return r;
    return m.call(entry);
}

uint8_t swapped(uint8_t v) { return (uint8_t)((v << 4) | (v >> 4)); }

// 18:42D4, 18:4428, 18:44EA and 18:44F0 are operand bytes of the instructions before them: no
// instruction of any form starts there.
TEST(GameLadderSupport, the_places_inside_the_routines_that_nothing_enters_are_operand_bytes) {
    EXPECT_TRUE(kit_operand_bytes(ladder_program(), 0x18,
                                  {{0x42D4, 0x42D4}, {0x4428, 0x4428}, {0x44EA, 0x44EA}, {0x44F0, 0x44F0}}));
}

// --- Block mark 18:41BA ---------------------------------------------------------------------

TEST(GameLadderSupport, the_block_over_the_figures_column_turns_to_block_one_and_all_blocks_are_drawn) {
    struct Case {
        uint8_t x;
        int column;
    };
    const Case cases[] = {{0x28, 0}, {0x48, 1}, {0x68, 2}, {0x88, 3}, {0x27, 3}, {0xA8, 0}};
    for (int form = 0; form < kForms; ++form) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", X 0x" << std::hex << (int)c.x);
            KitMachine m(ladder_program(form));
            prepare(m);
            for (int e = 0; e < 15; ++e)
                m.poke((uint16_t)(0xA7D0 + 3 * e), {kBlockList[e].x, kBlockList[e].y, kBlockList[e].id});
            m.set8("sprite_draw_x", c.x);
            m.log_bus({{0x9800, 0x9BFF}, {0xA7D0, 0xA7FC}, {0xA468, 0xA468}});
            ASSERT_TRUE(m.call("func_18_41ba"));

            // The id, then every tile of the 15 entries in list order, then the music.
            std::vector<std::pair<uint16_t, uint8_t>> want = {{(uint16_t)(kBlockIds + 3 * c.column), 0x01}};
            std::vector<uint8_t> map(0x400, kMapFill);
            for (int e = 0; e < 15; ++e) {
                Block b = kBlockList[e];
                if (e == 9 + c.column) b.id = 0x01;
                if (b.id == 0xFF) continue;
                for (const Tile& t : kShapeTiles[b.id]) {
                    uint16_t cell = (uint16_t)(32 * ((b.y + t.dy) & 0x1F) + ((b.x + t.dx) & 0x1F));
                    want.push_back({(uint16_t)(kMap + cell), t.tile});
                    map[cell] = t.tile;
                }
            }
            want.push_back({0xA468, 0x08});
            std::vector<std::pair<uint16_t, uint8_t>> writes;
            for (const KitBusAccess& a : m.bus_log())
                if (a.write) writes.push_back({a.address, a.value});
            EXPECT_EQ(writes, want);
            for (uint16_t a = kMap; a < kMap + 0x400; ++a) {
                ASSERT_EQ(m.peek(a), map[a - kMap]) << std::hex << a;
            }
            EXPECT_EQ(m.get8("music_request"), 0x08);
            for (int e = 0; e < 15; ++e) {
                uint8_t id = e == 9 + c.column ? 0x01 : kBlockList[e].id;
                EXPECT_EQ(m.peek((uint16_t)(0xA7D0 + 3 * e + 2)), id) << "entry " << e;
            }
        }
    }
}

// --- Candidates shown 18:4269 ---------------------------------------------------------------

TEST(GameLadderSupport, the_two_candidates_show_list_0x25_or_0x26_by_bit_3_and_c_is_kept) {
    struct Case {
        uint8_t counter, first, second, list;
    };
    const Case cases[] = {{0x07, 2, 7, 0x25}, {0x08, 2, 7, 0x26}, {0xF7, 0, 8, 0x25}, {0x0F, 8, 0, 0x26},
                          {0x48, 4, 4, 0x26}};
    for (int form = 0; form < kForms; ++form) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", counter 0x" << std::hex << (int)c.counter);
            KitMachine m(ladder_program(form));
            prepare(m);
            m.set8("map_frame_counter", c.counter);
            m.set8("map_record_index", c.first);
            m.set8("map_record_index", c.second, 1);
            m.set_registers({{"c", 0x5A}});
            ASSERT_TRUE(m.call("func_18_4269"));
            EXPECT_EQ(m.pair("bc") & 0xFF, 0x5A);
            for (int r = 0; r < 9; ++r) {
                uint8_t want = (r == c.first || r == c.second) ? c.list : 0x77;
                EXPECT_EQ(m.peek((uint16_t)(kCandidates + 3 * r)), want) << "candidate " << r;
            }
            EXPECT_EQ(m.peek(0xA6B7 + 3 * 4), 0x77);   // record 4
            EXPECT_EQ(m.peek(0xA6B7 + 3 * 14), 0x77);  // record 14
        }
    }
}

// --- Climb step 18:4290 ---------------------------------------------------------------------

struct Climb {
    KitMachine m;
    Climb(uint8_t x, uint8_t y, int form = 0) : m(ladder_program(form)) {
        prepare(m);
        m.set8("marker_motion", 3);
        m.set8("marker_shift_count", 0x55);
        m.poke(kMarkerX, {x, y, 0x2A});
    }
    // The tile at the marker's place in the row of map_y: column (X - 0x0C) >> 3.
    uint16_t tile(uint8_t x, uint16_t row_offset) const { return (uint16_t)(kMap + row_offset + ((x - 0x0C) >> 3)); }
};

TEST(GameLadderSupport, a_step_to_a_y_off_the_rows_reads_no_video_memory) {
    for (uint8_t y : {0x37, 0x32, 0x2C}) {  // new Y 0x36, 0x31, 0x2B: none a multiple of 8
        Climb c(0x44, y);
        c.m.fill(kMap, 0x400, 0x3D);  // rungs everywhere: only a read could find them
        c.m.log_bus({{0xFF41, 0xFF41}, {0x8000, 0x9FFF}});
        ASSERT_TRUE(lcd_on_and_call(c.m, 1, "func_18_4290"));
        EXPECT_TRUE(c.m.bus_log().empty()) << c.m.bus_log().front();
        EXPECT_EQ(c.m.peek(kMarkerY), (uint8_t)(y - 1));
        EXPECT_EQ(c.m.get8("marker_motion"), 3);
        EXPECT_EQ(c.m.get8("marker_shift_count"), 0x55);
        EXPECT_EQ(c.m.get8("map_state_selector"), 0);
        EXPECT_EQ(c.m.peek(kMarkerList), 0x2A);
    }
}

TEST(GameLadderSupport, a_rung_at_a_row_starts_a_shift_and_the_tiles_follow_the_stat_poll) {
    struct Case {
        uint8_t x, y;          // before the step
        uint16_t row_offset;   // of the new Y
        bool right, left;      // 0x3D right of the marker's tile, 0x3C at it
        uint8_t motion, count;
    };
    const Case cases[] = {
        {0x44, 0x31, 0x080, true, false, 1, 0x20},  {0x44, 0x31, 0x080, false, true, 2, 0x20},
        {0x44, 0x31, 0x080, true, true, 1, 0x20},   {0x44, 0x31, 0x080, false, false, 3, 0x55},
        {0x8B, 0x69, 0x160, true, false, 1, 0x20},  {0x27, 0x59, 0x120, false, true, 2, 0x20},
        {0x64, 0x09, 0x3E0, true, false, 1, 0x20},  // Y 0x08: the row offset wraps to 0x3E0
    };
    int waited = 0;  // cases whose poll found the video unit busy first
    int pause = 1;
    for (const Case& k : cases) {
        pause += 7;
        SCOPED_TRACE(testing::Message() << std::hex << "X 0x" << (int)k.x << ", Y 0x" << (int)k.y << ", right "
                                        << k.right << ", left " << k.left);
        Climb c(k.x, k.y);
        uint16_t at = c.tile(k.x, k.row_offset);
        if (k.right) c.m.poke((uint16_t)(at + 1), {0x3D});
        if (k.left) c.m.poke(at, {0x3C});
        c.m.poke((uint16_t)(at - 1), {0x3D});  // a rung right of the tile to the left does not count
        c.m.log_bus({{0xFF41, 0xFF41}, {0x8000, 0x9FFF}});
        ASSERT_TRUE(lcd_on_and_call(c.m, pause, "func_18_4290"));
        EXPECT_EQ(c.m.peek(kMarkerY), (uint8_t)(k.y - 1));
        EXPECT_EQ(c.m.get8("marker_motion"), k.motion);
        EXPECT_EQ(c.m.get8("marker_shift_count"), k.count);
        EXPECT_EQ(c.m.get8("map_state_selector"), 0);
        EXPECT_EQ(c.m.peek(kMarkerList), 0x2A);
        EXPECT_EQ(c.m.peek(kEffectList), 0x77);

        const Log& log = c.m.bus_log();
        std::vector<size_t> tiles;
        for (size_t n = 0; n < log.size(); ++n)
            if (log[n].address != 0xFF41) tiles.push_back(n);
        ASSERT_EQ(tiles.size(), 2u);
        ASSERT_GE(tiles[0], 1u);
        const KitBusAccess& stat = log[tiles[0] - 1];
        EXPECT_EQ(stat.address, 0xFF41);
        EXPECT_EQ(stat.value & 0x02, 0) << stat;
        for (size_t n = 0; n + 1 < tiles[0]; ++n) EXPECT_NE(log[n].value & 0x02, 0) << log[n];
        if (tiles[0] > 1) ++waited;
        EXPECT_EQ(log[tiles[0]].address, at);
        EXPECT_EQ(log[tiles[1]].address, at + 1);
        EXPECT_FALSE(log[tiles[0]].write || log[tiles[1]].write);
        EXPECT_EQ(log[tiles[0]].cycle - stat.cycle, 28u) << log[tiles[0]];
        EXPECT_EQ(log[tiles[1]].cycle - log[tiles[0]].cycle, 12u) << log[tiles[1]];
    }
    EXPECT_GT(waited, 0);
}

TEST(GameLadderSupport, the_climb_ends_on_the_step_below_y_0x2a_in_the_column_reached) {
    struct Case {
        uint8_t x, choice;
    };
    const Case cases[] = {{0x24, 0}, {0x44, 1}, {0x64, 2}, {0x84, 3}, {0x23, 3}, {0x5F, 1}};
    for (int form = 0; form < kForms; ++form) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "form " << form << std::hex << ", X 0x" << (int)k.x);
            Climb c(k.x, 0x2B, form);  // the step to 0x2A goes on
            ASSERT_TRUE(c.m.call("func_18_4290"));
            EXPECT_EQ(c.m.peek(kMarkerY), 0x2A);
            EXPECT_EQ(c.m.get8("map_state_selector"), 0);
            EXPECT_EQ(c.m.peek(kMarkerList), 0x2A);
            EXPECT_EQ(c.m.peek(kEffectList), 0x77);

            c.m.log_bus({{0xA7A6, 0xA7A8}, {0xA6E1, 0xA6E4}});
            ASSERT_TRUE(c.m.call("func_18_4290"));  // 0x2A to 0x29
            EXPECT_EQ(c.m.peek(kMarkerY), 0x29);
            EXPECT_EQ(c.m.get8("map_state_selector"), 6);
            EXPECT_EQ(c.m.peek(kEffectX), (uint8_t)(k.x - 4));
            EXPECT_EQ(c.m.get8("map_choice"), k.choice);
            EXPECT_EQ(c.m.peek(kMarkerList), 0xFF);
            EXPECT_EQ(c.m.peek(kEffectList), 0x27);
            EXPECT_EQ(c.m.get8("marker_motion"), 3);
            std::vector<std::pair<uint16_t, uint8_t>> writes;
            for (const KitBusAccess& a : c.m.bus_log())
                if (a.write) writes.push_back({a.address, a.value});
            const std::vector<std::pair<uint16_t, uint8_t>> want = {
                {0xA7A6, 6}, {kEffectX, (uint8_t)(k.x - 4)}, {0xA7A8, k.choice}, {kMarkerList, 0xFF}, {kEffectList, 0x27}};
            EXPECT_EQ(writes, want);
        }
    }
}

// --- Shifts 18:4314 and 18:432A -------------------------------------------------------------

TEST(GameLadderSupport, a_shift_takes_32_one_pixel_steps_then_the_climb_goes_on_from_the_same_y) {
    struct Case {
        const char* entry;
        uint8_t motion, x, x_after;
    };
    const Case cases[] = {{"func_18_4314", 1, 0x44, 0x64}, {"func_18_432a", 2, 0x64, 0x44}, {"func_18_432a", 2, 0x10, 0xF0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entry);
        Climb c(k.x, 0x50);
        c.m.set8("marker_motion", k.motion);
        c.m.set8("marker_shift_count", 0x20);
        for (int step = 1; step <= 32; ++step) {
            ASSERT_TRUE(c.m.call(k.entry));
            int dx = k.motion == 1 ? step : -step;
            ASSERT_EQ(c.m.peek(kMarkerX), (uint8_t)(k.x + dx)) << "step " << step;
            ASSERT_EQ(c.m.get8("marker_shift_count"), 0x20 - step);
            ASSERT_EQ(c.m.get8("marker_motion"), step < 32 ? k.motion : 3) << "step " << step;
        }
        EXPECT_EQ(c.m.peek(kMarkerX), k.x_after);
        EXPECT_EQ(c.m.peek(kMarkerY), 0x50);
        ASSERT_TRUE(c.m.call("func_18_4290"));
        EXPECT_EQ(c.m.peek(kMarkerY), 0x4F);
        EXPECT_EQ(c.m.peek(kMarkerX), k.x_after);
    }
}

// --- Prize box 18:43F9 and the top effect hidden 18:442D ------------------------------------

TEST(GameLadderSupport, the_prize_box_clears_two_tiles_in_rows_2_and_3_after_the_stat_poll) {
    int waited = 0;  // reads of STAT that found the video unit busy
    for (int form = 0; form < kForms; ++form) {
        for (uint8_t choice : {0, 1, 2, 3, 5}) {
            int pause = 1 + 9 * choice + 5 * form;
            SCOPED_TRACE(testing::Message() << "form " << form << ", choice " << (int)choice);
            KitMachine m(ladder_program(form));
            prepare(m);
            m.set8("map_choice", choice);
            m.log_bus({{0xFF41, 0xFF41}, {0x8000, 0x9FFF}});
            ASSERT_TRUE(lcd_on_and_call(m, pause, "func_18_43f9"));
            uint16_t at = (uint16_t)(0x9843 + 4 * (choice & 3));
            const std::vector<uint16_t> want = {at, (uint16_t)(at + 1), (uint16_t)(at + 0x20), (uint16_t)(at + 0x21)};
            const Log& log = m.bus_log();
            std::vector<uint16_t> written;
            for (size_t n = 0; n < log.size(); ++n) {
                if (log[n].address == 0xFF41) {
                    if (log[n].value & 0x02) ++waited;
                    continue;
                }
                ASSERT_TRUE(log[n].write) << log[n];
                EXPECT_EQ(log[n].value, 0xFF);
                written.push_back(log[n].address);
                size_t s = n;
                while (s > 0 && log[s - 1].address != 0xFF41) --s;
                ASSERT_GT(s, 0u);
                const KitBusAccess& stat = log[s - 1];
                EXPECT_EQ(stat.value & 0x02, 0) << stat;
                EXPECT_EQ(log[n].cycle - stat.cycle, written.size() % 2 ? 36u : 44u) << log[n];
            }
            EXPECT_EQ(written, want);
            m.set8("LCDC", 0x00);  // video memory readable again
            for (uint16_t a = kMap; a < kMap + 0x400; ++a) {
                bool cleared = a == want[0] || a == want[1] || a == want[2] || a == want[3];
                if (!cleared) {
                    ASSERT_EQ(m.peek(a), kMapFill) << std::hex << a;
                }
            }
            EXPECT_EQ(m.get8("music_request"), 0x16);
        }
    }
    EXPECT_GT(waited, 0);
}

TEST(GameLadderSupport, the_top_effect_is_hidden) {
    for (int form = 0; form < kForms; ++form) {
        KitMachine m(ladder_program(form));
        prepare(m);
        m.poke(kEffectX, {0x40, 0x33, 0x29});
        ASSERT_TRUE(m.call("func_18_442d"));
        EXPECT_EQ(m.peek(kEffectList), 0xFF);
        EXPECT_EQ(m.peek(kEffectX), 0x40);
        EXPECT_EQ(m.peek(kEffectX + 1), 0x33);
    }
}

// --- Re-pick 18:446A ------------------------------------------------------------------------

TEST(GameLadderSupport, off_the_eighth_frames_both_candidates_are_shown_in_place) {
    for (uint8_t counter : {0x01, 0x07, 0x09, 0xFF}) {
        KitMachine m(ladder_program());
        prepare(m);
        m.set8("map_frame_counter", counter);
        m.set8("map_record_index", 3);
        m.set8("map_record_index", 8, 1);
        m.set8("map_random_sum", 0x3C);
        m.set_divider(0x1234);
        ASSERT_TRUE(m.call("func_18_446a"));
        EXPECT_TRUE(m.timer_reads().empty());
        for (int r = 0; r < 9; ++r) {
            EXPECT_EQ(m.peek((uint16_t)(kCandidates + 3 * r)), (r == 3 || r == 8) ? 0x25 : 0x77) << r;
        }
        EXPECT_EQ(m.get8("map_record_index"), 3);
        EXPECT_EQ(m.get8("map_record_index", 1), 8);
        EXPECT_EQ(m.get8("map_random_sum"), 0x3C);
    }
}

TEST(GameLadderSupport, on_an_eighth_frame_each_candidate_moves_to_a_pick_from_the_divider) {
    constexpr uint8_t kFrame = 0x5C, kSum = 0x3C;
    int retries_high = 0, retries_equal = 0, runs = 0;
    for (int p = 0; p < 400 && (retries_high < 3 || retries_equal < 3 || runs < 16); ++p, ++runs) {
        uint8_t old1 = p % 2 ? 4 : 0, old2 = p % 2 ? 7 : 0;  // 0 and 0: as the set-up leaves them
        uint16_t counter = (uint16_t)(p * 0x0123 + 0x40);
        SCOPED_TRACE(testing::Message() << "counter 0x" << std::hex << counter);
        KitMachine m(ladder_program());
        prepare(m);
        m.set8("map_frame_counter", (uint8_t)(0x08 * (p % 32)));
        m.set8("map_record_index", old1);
        m.set8("map_record_index", old2, 1);
        m.set8("map_random_sum", kSum);
        m.set8("frame_counter", kFrame);
        m.log_bus({{0xFF97, 0xFF97}, {0xA6C6, 0xA6E0}});
        m.set_divider(counter);
        ASSERT_TRUE(m.call("func_18_446a"));

        // Each attempt reads DIV, then frame_counter.
        std::vector<uint8_t> divs;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        uint16_t last = 0;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.address == 0xFF04) divs.push_back(a.value);
            if (a.write) writes.push_back({a.address, a.value});
            if (a.address == 0xFF04 || a.address == 0xFF97) {
                EXPECT_NE(a.address, last) << a;
                last = a.address;
            }
        }
        EXPECT_EQ(last, 0xFF97);

        size_t k = 0;
        uint8_t sum = kSum;
        auto pick = [&](uint8_t other) -> int {
            while (k < divs.size()) {
                uint8_t d = divs[k++];
                sum = (uint8_t)(sum + d + swapped(d) + kFrame);
                uint8_t n = sum & 0x0F;
                if (n >= 9) {
                    ++retries_high;
                    continue;
                }
                if (n == other) {
                    ++retries_equal;
                    continue;
                }
                return n;
            }
            return -1;
        };
        int new1 = pick(old2);
        ASSERT_GE(new1, 0);
        int new2 = pick((uint8_t)new1);
        ASSERT_GE(new2, 0);
        EXPECT_EQ(k, divs.size());  // no attempt after the accepted ones
        EXPECT_NE(new1, new2);
        EXPECT_EQ(m.get8("map_record_index"), new1);
        EXPECT_EQ(m.get8("map_record_index", 1), new2);
        EXPECT_EQ(m.get8("map_random_sum"), sum);
        const std::vector<std::pair<uint16_t, uint8_t>> want = {
            {(uint16_t)(kCandidates + 3 * old1), 0xFF}, {(uint16_t)(kCandidates + 3 * new1), 0x25},
            {(uint16_t)(kCandidates + 3 * old2), 0xFF}, {(uint16_t)(kCandidates + 3 * new2), 0x25}};
        EXPECT_EQ(writes, want);
    }
    EXPECT_GE(retries_high, 3);
    EXPECT_GE(retries_equal, 3);
}

}  // namespace
