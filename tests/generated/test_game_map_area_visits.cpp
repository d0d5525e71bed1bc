// The eight area screens visited from the world-map start, one row per area: from power-on to the
// main loop, game state 0x14 with the figure on an overview node whose event enters the area (as a
// level left with a defeat leaves the map: player_hurt_state 0xFF); the map start builds the
// overview and fades it in; the node's event fades the overview out (0F:69FB), sets the area up
// and walks the figure in while the area fades in (0F:63BA); 128 frames of the area;
// then one of the area's exits walks the figure off while the area fades out (0F:62F7), and the
// overview is built again and fades in. About 410 frames a row (425 where a path leads to the exit),
// 1.3-2.2 s of CPU.
//
// Everything runs as listed from power-on: the start-up, the main loop, the VBlank handler and its
// world-map path, the map control of bank 0x0F and the area code of banks 0x0F and 0x18.
// Only the sound driver's frame 04:4030 stands in: it counts its ticks and takes
// the music requests (as the driver does), noting the last one. The cartridge holds the smallest
// synthetic map these visits read: node tables (no level, no flag byte), node records, a few
// paths, the areas' lists, tagged tiles and maps (banks 0x0D, 0x0E, 0x10, 0x11), one-tile
// figures and block shapes in bank 0x18, the fade tables and area 6's tables. Translated and
// interpreted in lockstep, compared where frames end and at every main-loop pass (the stretches
// are compared instruction by instruction by the fade, set-up, handler and whole-run tests).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/whole_run_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kMainLoop = 0x0264;  // the start of every main-loop pass
constexpr uint16_t kSongSeen = 0xDD90;  // the last music request the sound driver's stand-in took
constexpr uint16_t kTicks = 0xDD92;     // the stand-in's runs, 16 bits

// The sound driver's frame: counts its run, takes a pending music request and notes it.
const char* const kSoundTick = R"(
.section 04:7C00
func_04_7c00:
        ld a,(0xDD92)
        add a,0x01
        ld (0xDD92),a
        ld a,(0xDD93)
        adc a,0x00
        ld (0xDD93),a
        ld a,(music_request)
        and a
        ret z
        ld (0xDD90),a
        xor a
        ld (music_request),a
        ret
)";

// The fade tables of bank 0x0F: the fade-out's object palettes 0F:6A54-6A57 (step E reads
// 0F:6A53 + E) and the map fade-in's pairs 0F:6A5C-6A63 (step E reads 0F:6A5A + 2 E).
constexpr uint16_t kFadeOutObj = 0x6A53;
const Bytes kFadeOutObjBytes = {0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint16_t kFadeInObj = 0x6A5A;
const Bytes kFadeInObjBytes = {0x60, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};

// The node records 18:5EE6 + 8 n of the nodes a visit stands on: view origin 0, the figure at
// (0x18 + n, 0x28 + n).
uint8_t node_x(uint8_t n) { return uint8_t(0x18 + n); }
uint8_t node_y(uint8_t n) { return uint8_t(0x28 + n); }

// Bank 0x18's figures for the sprite-list writer: every id 0x00-0x81 of the table 18:62E6 (which
// ends where the block shapes' table begins) one piece (0, 0, id, 0), then the end piece.
constexpr uint16_t kFigureLists = 0x7800;
// The block shapes of the table 18:63EA, ids 0x00-0x3F: one tile, 0x80 + 2 id, at the entry's
// place (an even tile: every tagged map byte is odd).
constexpr uint16_t kShapeLists = 0x7C00;
constexpr int kShapes = 0x40;
uint8_t block_tile(uint8_t id) { return uint8_t(0x80 + 2 * id); }

// Area 6's tables 0F:5FA0-5FD7: record 6's ids, record 0's and 1's Y, record 3's and 4's X (index
// k), the block ids of list entries 0 and 1 (index j = map_frame_counter >> 5).
constexpr uint16_t kArea6Tables = 0x5FA0;
Bytes area6_tables() {
    Bytes t;
    for (uint8_t base : {0x50, 0x10, 0x18, 0x20, 0x28, 0x10, 0x18})
        for (int k = 0; k < 8; ++k) t.push_back(uint8_t(base + k));
    return t;
}
uint8_t area6_block0(uint8_t f) { return uint8_t(0x10 + (f >> 5)); }
uint8_t area6_block1(uint8_t f) { return uint8_t(0x18 + (f >> 5)); }

// An area's list: two records, then the blocks (x, y, id), area 6 four of them (the set-up gives
// entries 2 and 3 the ids 0x06 and 0x09 while their flags are clear).
struct Block {
    uint8_t x, y, id;
};
std::vector<Block> list_blocks(int area) {
    std::vector<Block> b = {{2, 3, 0x01}, {4, 5, 0x02}};
    if (area == 6) b.insert(b.end(), {{6, 7, 0x03}, {8, 9, 0x04}});
    return b;
}
Bytes area_list(int area) {
    Bytes l = {0x20, 0x30, 0x41, 0x50, 0x60, 0x42, 0xFF, 0xFF, 0xFF};
    for (const Block& b : list_blocks(area)) l.insert(l.end(), {b.x, b.y, b.id});
    l.push_back(0xFF);
    return l;
}

enum Walk : uint8_t { kNone = 0, kRight = 1, kLeft = 2, kUp = 4, kDown = 8 };

struct Visit {
    int area;
    uint8_t start_node, start_press;  // the overview node and what enters (0: its own fake Start)
    uint8_t area_node, x, y;          // where the entry puts the figure
    Walk walk_in;
    uint16_t list;
    uint8_t tiles_bank;
    uint16_t tiles;
    uint8_t map_bank;
    uint16_t map, map_length;
    uint8_t song;
    Walk fake_walk;      // the area node's fake press walks a path first (kNone: it stands)
    uint8_t stand_node;  // where the figure stands for the rest of the 128 frames
    uint8_t exit_press;  // pressed once after the 128 frames
    Walk press_walk;     // the press walks a path to the exit node first
    uint8_t exit_node;
    Walk walk_off;
    uint8_t destination, player_state;  // the overview node and map_player_state after the exit
};

// The areas' entries from their overview nodes and their exits back to the overview.
const std::vector<Visit>& visits() {
    static const std::vector<Visit> all = {
        {1, 0x09, 0, 0x28, 0x53, 0x89, kUp, 0x65DE, 0x0E, 0x4200, 0x0E, 0x7000, 0x400, 0x1E,
         kNone, 0x28, 0x80, kNone, 0x28, kDown, 0x1C, 0x08},
        {2, 0x02, 0, 0x23, 0x30, 0x9E, kUp, 0x65BA, 0x0E, 0x5A00, 0x0E, 0x7240, 0x400, 0x10,
         kNone, 0x23, 0x80, kNone, 0x23, kDown, 0x19, 0x08},
        {3, 0x06, 0, 0x32, 0xE2, 0x76, kRight, 0x662C, 0x0D, 0x5A00, 0x0E, 0x76C0, 0x400, 0x05,
         kNone, 0x32, 0x20, kNone, 0x32, kLeft, 0x1B, 0x22},
        {4, 0x12, 0x08, 0x3C, 0x10, 0x64, kRight, 0x65FF, 0x10, 0x4200, 0x0E, 0x7480, 0x240, 0x1C,
         kNone, 0x3C, 0x10, kRight, 0x40, kLeft, 0x1A, 0x02},
        {5, 0x0D, 0, 0x46, 0x4B, 0xF2, kDown, 0x6680, 0x0E, 0x5A00, 0x0E, 0x7900, 0x400, 0x12,
         kNone, 0x46, 0x40, kNone, 0x46, kUp, 0x1E, 0x04},
        {6, 0x0B, 0, 0x50, 0x0C, 0x70, kRight, 0x664D, 0x11, 0x4200, 0x0E, 0x7B40, 0x400, 0x1B,
         kNone, 0x50, 0x20, kNone, 0x50, kLeft, 0x1D, 0x02},
        {7, 0x11, 0, 0x5A, 0x81, 0x89, kLeft, 0x66AA, 0x11, 0x5A00, 0x0E, 0x7D80, 0x400, 0x0E,
         kUp, 0x5C, 0x10, kNone, 0x5C, kRight, 0x64, 0x01},
        {8, 0x15, 0, 0x72, 0xD4, 0x83, kRight, 0x66BC, 0x0E, 0x4200, 0x10, 0x7000, 0x400, 0x0D,
         kRight, 0x76, 0x20, kLeft, 0x74, kLeft, 0x17, 0x02},
    };
    return all;
}

// The cartridge: the world map's cart with every stand-in left out but the sound driver's frame
// (the rest is listed), the node tables (no node has a level or a flag byte), the paths of the
// walks inside areas 4, 7 and 8, and the data above.
KitProgram& program() {
    static KitProgram* prog = nullptr;
    if (prog) return *prog;
    WorldMapCart c;
    c.node_levels = map_node_table(0xFE);
    c.node_flag_indexes = map_node_table(0xFE);
    c.without = {"func_0f_4901", "func_0f_49f4", "func_0f_4a31", "func_0f_4a37", "func_0f_4a5d", "func_0f_4a63",
                 "func_0f_4a84", "func_0f_4a8a", "func_0f_4aab", "func_0f_4ab1", "func_04_4030"};
    KitCart cart = world_map_cart(c);
    EXPECT_TRUE(cart.stand_ins.empty()) << "a stand-in of the world map's cart for an unlisted routine";
    cart.stand_ins.push_back({"func_04_4030", "jp func_04_7c00", false});
    cart.listings.push_back(kSoundTick);

    MapPaths paths;
    paths.add(0x3C, kMapRight, {0x01}, 0x40);
    paths.add(0x5A, kMapUp, {0x04}, 0x5C);
    paths.add(0x72, kMapRight, {0x01}, 0x76);
    paths.add(0x76, kMapLeft, {0x02}, 0x74);
    paths.add_to(cart);
    for (const Visit& v : visits())
        for (uint8_t n : {v.start_node, v.destination})
            cart.data.push_back({0x18, uint16_t(0x5EE6 + 8 * n), {0, 0, 0, 0, node_x(n), node_y(n), 0, 0}});

    for (uint8_t bank : {0x0D, 0x0E, 0x10, 0x11}) cart.data.push_back(tagged_rom(bank, 0x4000));
    for (const Visit& v : visits()) cart.data.push_back({0x0F, v.list, area_list(v.area)});
    KitPointerTable figures(0x18, 0x62E6, kFigureLists);
    for (unsigned id = 0; id <= 0x81; ++id) figures.list(id, {0x00, 0x00, uint8_t(id), 0x00, 0x00, 0x00, 0xFF});
    figures.add_to(cart);
    KitPointerTable shapes(0x18, 0x63EA, kShapeLists);
    for (unsigned id = 0; id < kShapes; ++id) shapes.list(id, {0x00, 0x00, block_tile(uint8_t(id)), 0xFF});
    shapes.add_to(cart);
    cart.data.push_back({0x0F, kArea6Tables, area6_tables()});
    cart.data.push_back({0x0F, kFadeOutObj, kFadeOutObjBytes});
    cart.data.push_back({0x0F, kFadeInObj, kFadeInObjBytes});

    prog = new KitProgram;
    ::testing::AssertionResult built = prog->build(cart);
    if (!built) ADD_FAILURE() << built.message();
    return *prog;
}

// A walk of n pixels: the fades' walk steps move without a bound (8 bits, wrapping); a path's
// movement frames keep X within 7-0x94 and Y within 7-0x8A.
void walk(uint8_t& x, uint8_t& y, Walk d, int n, bool path) {
    for (int k = 0; k < n; ++k) {
        if (d == kRight && (!path || x < 0x94)) x++;
        if (d == kLeft && (!path || x >= 8)) x--;
        if (d == kUp && (!path || y >= 8)) y--;
        if (d == kDown && (!path || y < 0x8A)) y++;
    }
}

uint16_t ticks(const KitMachine& m) { return uint16_t(m.peek(kTicks) | m.peek(kTicks + 1) << 8); }
uint8_t vram(const KitMachine& m, uint16_t at) { return m.t->vram[at - 0x8000]; }

// The main loop's next pass: from its start to the start of the pass after it.
::testing::AssertionResult pass(WholeRun& run, const char* what, uint8_t buttons, int bound) {
    KitMachine& m = run.m;
    ::testing::AssertionResult left = m.run_until([](const OTContext* c) { return c->pc != kMainLoop; }, 8);
    if (!left) return left << " (" << what << ")";
    return run.until_step(what, buttons, [&m] { return m.t->pc == kMainLoop; }, bound);
}

std::string hex(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v);
    return text;
}

// The palettes and the fade as a fade-in leaves them: the area's or the overview's.
void expect_palettes(const KitMachine& m, uint8_t bg, uint8_t obj0, uint8_t obj1, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(m.get8("palette_bg"), bg);
    EXPECT_EQ(m.get8("palette_obj0"), obj0);
    EXPECT_EQ(m.get8("palette_obj1"), obj1);
    EXPECT_EQ(m.get8("map_fade_phase"), 0);
}

// The area's screen as its set-up built it: the object tiles and the area's tiles,
// its background map, and the block list's tiles at its entries' places. Area 4's map has 18 rows
// and rows 24-31 hold tile 0x7E but the last byte; rows 18-23 and that byte keep what the
// overview's fade-out left there (its fill, and over it the edge strips that the overview's VBlank
// effects wrote meanwhile), not checked here.
void expect_area_screen(const KitMachine& m, const Visit& v) {
    for (unsigned k = 0; k < 0x200; ++k)
        ASSERT_EQ(vram(m, uint16_t(0x8000 + k)), rom_tag(0x0D, uint16_t(0x4000 + k))) << "object tile byte " << hex(k);
    for (unsigned k = 0; k < 0x600; ++k)  // the tiles below 0x8800, where no VBlank effect writes
        ASSERT_EQ(vram(m, uint16_t(0x8200 + k)), rom_tag(v.tiles_bank, uint16_t(v.tiles + k))) << "tile byte " << hex(k);
    Bytes expected(0x400);
    for (unsigned k = 0; k < 0x400; ++k) {
        unsigned from = v.map + k;  // area 7's map runs past the bank's end into the tiles copied first
        expected[k] = from < 0x8000 ? rom_tag(v.map_bank, uint16_t(from)) : rom_tag(0x0D, uint16_t(from - 0x4000));
        if (k >= v.map_length) expected[k] = 0x7E;
    }
    for (int e = 0; e < 15; ++e) {
        uint8_t x = m.peek(uint16_t(0xA7D0 + 3 * e)), y = m.peek(uint16_t(0xA7D1 + 3 * e)), id = m.peek(uint16_t(0xA7D2 + 3 * e));
        if (id != 0xFF) expected[(y & 0x1F) * 32 + (x & 0x1F)] = block_tile(id);
    }
    for (unsigned k = 0; k < 0x400; ++k) {
        if (k >= v.map_length && (k < 0x300 || k == 0x3FF)) continue;
        ASSERT_EQ(vram(m, uint16_t(0x9800 + k)), expected[k]) << "background map cell " << hex(k);
    }
}

// The block list: the list's entries; area 6's first two take their ids from its tables by the
// frame counter f, its next two hold the set-up's 0x06 and 0x09.
void expect_blocks(const KitMachine& m, const Visit& v, uint8_t f) {
    std::vector<Block> blocks = list_blocks(v.area);
    if (v.area == 6) {
        blocks[0].id = area6_block0(f), blocks[1].id = area6_block1(f);
        blocks[2].id = 0x06, blocks[3].id = 0x09;
    }
    for (size_t e = 0; e < 16; ++e) {
        Bytes entry = peek_bytes(m, uint16_t(0xA7D0 + 3 * e), 3);
        Bytes want = e < blocks.size() ? Bytes{blocks[e].x, blocks[e].y, blocks[e].id} : Bytes{0xFF, 0xFF, 0xFF};
        EXPECT_EQ(entry, want) << "block entry " << e;
    }
}

void PrintTo(const Visit& v, std::ostream* os) {
    *os << "area " << v.area << " from node " << hex(v.start_node) << " to node " << hex(v.destination);
}

class MapAreaVisit : public ::testing::TestWithParam<Visit> {};

TEST_P(MapAreaVisit, from_the_map_start_enters_plays_128_frames_and_leaves_in_lockstep) {
    const Visit& v = GetParam();
    std::clock_t began = std::clock();
    KitProgram& prog = program();
    ASSERT_FALSE(prog.image.empty()) << "the cartridge did not build";
    ASSERT_EQ(prog.stand_ins.size(), 1u);
    EXPECT_EQ(prog.stand_ins[0].name, "func_04_4030");
    KitMachine m(prog);
    m.compare_every_step = false;
    WholeRun run(m);

    // Power-on to the main loop; then the map start, as a level left with a defeat leaves it.
    ASSERT_TRUE(run.until_step("the start-up", 0x00, [&m] { return m.t->pc == kMainLoop; }, 10));
    m.set8("game_state", 0x14);
    m.set8("map_node", v.start_node);
    m.set8("player_hurt_state", 0xFF);
    uint16_t before = ticks(m);
    ASSERT_TRUE(pass(run, "the map start", 0x00, 60));
    // The overview tail: the overview set-up (its tick stopping the music), the fade-in's twelve
    // waits, the main loop's tick.
    EXPECT_EQ(ticks(m) - before, 1 + 12 + 1);
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_submode"), 0x00);
    EXPECT_EQ(m.get8("map_node"), v.start_node);
    EXPECT_EQ(m.get8("map_figure_pos"), node_x(v.start_node));
    EXPECT_EQ(m.get8("map_figure_pos", 1), node_y(v.start_node));
    expect_palettes(m, 0xE4, kFadeInObjBytes[8], kFadeInObjBytes[9], "the overview's fade-in");
    EXPECT_EQ(m.get8("map_step_pacing"), 0x00);
    EXPECT_EQ(m.peek(kSongSeen), 0x06);

    // The entry: the overview's fade-out (48 waits), the music stopped, the set-up (its song), the
    // walk-in of 48 steps with the fade-in (100 waits, 96 in area 7, each unit running the area's
    // frame twice), the main loop's tick.
    before = ticks(m);
    ASSERT_TRUE(pass(run, "the entry", v.start_press, 48 + 100 + 40));
    EXPECT_EQ(ticks(m) - before, 48 + 1 + 1 + (v.area == 7 ? 96 : 100) + 1);
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_submode"), v.area);
    EXPECT_EQ(m.get8("map_node"), v.area_node);
    EXPECT_EQ(m.get8("player_hurt_state"), 0xFF);
    EXPECT_EQ(m.get8("map_input_lock"), 0x00);
    uint8_t x = v.x, y = v.y;
    walk(x, y, v.walk_in, 48, false);
    EXPECT_EQ(m.get8("map_figure_pos"), x);
    EXPECT_EQ(m.get8("map_figure_pos", 1), y);
    EXPECT_EQ(m.get8("map_walk_direction"), v.walk_in);
    if (v.area == 7)
        expect_palettes(m, 0xE1, 0xD0, 0x39, "area 7's walk-in");
    else
        expect_palettes(m, 0xE4, kFadeOutObjBytes[4], kFadeOutObjBytes[4], "the walk-in's fade-in");
    EXPECT_EQ(m.get8("map_step_pacing"), 0x92);
    EXPECT_EQ(m.get8("map_frame_counter"), 96);
    EXPECT_EQ(m.peek(kSongSeen), v.song);
    EXPECT_EQ(m.peek(0xFF40), 0xC3) << "LCDC";
    EXPECT_EQ(m.get8("scroll_x"), 0x00);
    EXPECT_EQ(m.get8("scroll_y"), 0x00);
    expect_blocks(m, v, 96);
    expect_area_screen(m, v);

    // 128 frames of the area: the map's frame (its counters, the area's handler, the node check)
    // once a pass. Areas 7 and 8 first walk the path of their node's fake press.
    before = ticks(m);
    uint64_t frames_before = m.frames;
    for (int f = 0; f < 128; ++f) {
        ASSERT_TRUE(pass(run, "the area", 0x00, 3)) << "frame " << f;
        ASSERT_EQ(m.get8("map_submode"), v.area) << "frame " << f;
        ASSERT_EQ(m.get8("game_state"), 0x0C) << "frame " << f;
    }
    EXPECT_EQ(ticks(m) - before, 128);
    EXPECT_EQ(m.frames - frames_before, 128u);
    EXPECT_EQ(m.get8("map_frame_counter"), uint8_t(96 + 128));
    EXPECT_EQ(m.get8("map_node"), v.stand_node);
    EXPECT_EQ(m.get8("map_input_lock"), 0x00);
    walk(x, y, v.fake_walk, 8, true);
    EXPECT_EQ(m.get8("map_figure_pos"), x);
    EXPECT_EQ(m.get8("map_figure_pos", 1), y);
    expect_blocks(m, v, uint8_t(96 + 128));

    // The exit: one press, a walk to the exit's node where the press starts one, then the
    // walk-off (48 steps; 100 waits), which leaves the background blank.
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc != kMainLoop; }, 8));
    ASSERT_TRUE(run.until_step("the exit's press", v.exit_press,
                               [&m] { return m.t->pc == kMainLoop || m.get8("map_fade_phase") == 2; }, 3));
    if (v.press_walk != kNone) {
        ASSERT_EQ(m.get8("map_fade_phase"), 0) << "the press walks first";
        ASSERT_TRUE(run.until_step("the walk to the exit", 0x00, [&m] { return m.get8("map_fade_phase") == 2; }, 30));
        walk(x, y, v.press_walk, 8, true);
    }
    EXPECT_EQ(m.get8("map_node"), v.exit_node);
    EXPECT_EQ(m.get8("map_figure_pos"), x);
    EXPECT_EQ(m.get8("map_figure_pos", 1), y);
    before = ticks(m);
    ASSERT_TRUE(run.until_step("the walk-off", 0x00, [&m] { return m.get8("map_fade_phase") == 0; }, 100 + 20));
    EXPECT_EQ(ticks(m) - before, 100);
    walk(x, y, v.walk_off, 48, false);
    EXPECT_EQ(m.get8("map_figure_pos"), x);
    EXPECT_EQ(m.get8("map_figure_pos", 1), y);
    EXPECT_EQ(m.get8("map_walk_direction"), v.walk_off);
    EXPECT_EQ(m.get8("map_submode"), v.area);
    expect_palettes(m, 0x00, kFadeOutObjBytes[1], kFadeOutObjBytes[1], "the walk-off's fade-out");
    for (unsigned k = 0; k < 0x400; ++k)
        ASSERT_EQ(vram(m, uint16_t(0x9800 + k)), 0xFF) << "background map cell " << hex(k);

    // The overview again: the destination's record, the overview set-up (its tick), the fade-in's
    // twelve waits, the main loop's tick.
    before = ticks(m);
    ASSERT_TRUE(run.until_step("the overview's set-up and fade-in", 0x00, [&m] { return m.t->pc == kMainLoop; }, 40));
    EXPECT_EQ(ticks(m) - before, 1 + 12 + 1);
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_submode"), 0x00);
    EXPECT_EQ(m.get8("map_node"), v.destination);
    EXPECT_EQ(m.get8("map_player_state"), v.player_state);
    EXPECT_EQ(m.get8("map_input_lock"), 0x00);
    EXPECT_EQ(m.get8("map_figure_pos"), node_x(v.destination));
    EXPECT_EQ(m.get8("map_figure_pos", 1), node_y(v.destination));
    expect_palettes(m, 0xE4, kFadeInObjBytes[8], kFadeInObjBytes[9], "the overview's fade-in");
    EXPECT_EQ(m.get8("map_step_pacing"), 0x00);
    EXPECT_EQ(m.peek(kSongSeen), 0x06);

    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
    RecordProperty("frames", run.frames);
    RecordProperty("cpu_ms", int((std::clock() - began) * 1000 / CLOCKS_PER_SEC));
}

INSTANTIATE_TEST_SUITE_P(Areas, MapAreaVisit, ::testing::ValuesIn(visits()), [](const auto& info) {
    char name[48];
    std::snprintf(name, sizeof name, "area%d_from_node_%02x", info.param.area, info.param.start_node);
    return std::string(name);
});

}  // namespace
