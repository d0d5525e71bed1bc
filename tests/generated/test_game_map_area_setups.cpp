// The eight area screen set-ups of bank 0x0F (0F:5208, 50FF, 5371, 549F, 561F, 579A, 56EB,
// 5880): the display turned off, the object tiles, the area's tile set and its background map
// copied into video RAM from the tagged banks 0x0D, 0x0E, 0x10 and 0x11, the scroll and the
// area's variables reset, the area's synthetic list loaded and drawn, the progress applied to
// the markers, the display turned on and the song requested. The sprite-list writer 18:509B
// and the tile-block drawer 18:5147 (behind the listed 0x3F75 and 0x3F8E), the areas' progress
// routines and the sound driver's frame are logged stand-ins; the list loader, the sprite pass,
// the markers and the node record read run as listed. Translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

constexpr uint16_t kSongSeen = 0xDD90;  // music_request as the sound driver's frame found it
constexpr uint8_t kPreFill = 0xA5;      // video RAM before the set-up

// The byte the test's cartridge holds at bank:address in the copied banks.
uint8_t tag(uint8_t bank, uint16_t address) { return rom_tag(bank, address); }

// The synthetic list of every area: records 0-2 shown (ids 0x03, 0x06, 0x09), then four tile
// blocks with ids 0x10, 0x20, 0x30, 0x31.
const Bytes kList = {0x11, 0x22, 0x03, 0x44, 0x55, 0x06, 0x66, 0x77, 0x09, 0xFF, 0x00, 0x00,
                     0x01, 0x02, 0x10, 0x03, 0x04, 0x20, 0x05, 0x06, 0x30, 0x07, 0x08, 0x31, 0xFF};
// Area 7's list lies 18 bytes before area 8's: the same records, no block.
const Bytes kShortList = {0x11, 0x22, 0x03, 0x44, 0x55, 0x06, 0x66, 0x77, 0x09, 0xFF, 0x00, 0x00, 0xFF};

struct Area {
    int number;
    const char* setup;
    uint8_t tiles_bank;
    uint16_t tiles;
    uint8_t map_bank;
    uint16_t map;
    uint16_t map_length;
    uint16_t list;
    uint8_t song;
    Calls progress;  // the progress routines it calls, in order
    // The markers: first flag byte, first marker id byte, count (one or two calls).
    std::vector<std::pair<std::pair<uint16_t, uint16_t>, int>> markers;
    // The writes after map_frame_counter's, before the song: address and value.
    std::vector<std::pair<uint16_t, uint8_t>> resets;
};

const std::vector<Area>& areas() {
    static const std::vector<Area> all = {
        {1, "func_0f_5208", 0x0E, 0x4200, 0x0E, 0x7000, 0x400, 0x65DE, 0x1E,
         {"func_0f_52fc", "func_0f_5324", "func_0f_529f"}, {{{0xA84E, 0xA6C0}, 4}}, {}},
        {2, "func_0f_50ff", 0x0E, 0x5A00, 0x0E, 0x7240, 0x400, 0x65BA, 0x10,
         {"func_0f_51c9", "func_0f_518e", "func_0f_51b5"}, {{{0xA849, 0xA6C3}, 5}},
         {{0xA6B0, 0}, {0xA6B1, 0}, {0xA7BE, 0}, {0xA7BF, 0}, {0xA783, 0x10}}},
        {3, "func_0f_5371", 0x0D, 0x5A00, 0x0E, 0x76C0, 0x400, 0x662C, 0x05,
         {"func_0f_545d", "func_0f_5409", "func_0f_543d"}, {{{0xA853, 0xA6C3}, 4}, {{0xA86B, 0xA6B7}, 1}},
         {{0xA6B0, 0}, {0xA6B1, 0}, {0xA783, 0}}},
        {4, "func_0f_549f", 0x10, 0x4200, 0x0E, 0x7480, 0x240, 0x65FF, 0x1C,
         {"func_0f_558d", "func_0f_5533", "func_0f_556b"}, {{{0xA858, 0xA6C3}, 2}, {{0xA871, 0xA6D5}, 1}},
         {{0xA6B0, 0}, {0xA6B1, 0}, {0xA783, 0}, {0xA7BD, 0}}},
        {5, "func_0f_561f", 0x0E, 0x5A00, 0x0E, 0x7900, 0x400, 0x6680, 0x12, {"func_0f_56b7", "func_0f_569c"},
         {{{0xA85D, 0xA6C3}, 3}}, {{0xA6B0, 0}, {0xA6B1, 0}, {0xA783, 0}, {0xA6A7, 0xA0}}},
        {6, "func_0f_579a", 0x11, 0x4200, 0x0E, 0x7B40, 0x400, 0x664D, 0x1B, {}, {{{0xA862, 0xA6CC}, 4}},
         {{0xA6B0, 0}, {0xA6B1, 0}, {0xA783, 0}}},
        {7, "func_0f_56eb", 0x11, 0x5A00, 0x0E, 0x7D80, 0x400, 0x66AA, 0x0E, {}, {},
         {{0xA79E, 0}, {0xA79D, 0}, {0xA79F, 1}, {0xA78B, 0x17}}},
        {8, "func_0f_5880", 0x0E, 0x4200, 0x10, 0x7000, 0x400, 0x66BC, 0x0D, {}, {}, {{0xA7AA, 0}}},
    };
    return all;
}

// Area 1's handler variables, cleared before the display is on, in this order.
const std::vector<uint16_t> kArea1Zeros = {0xA6A8, 0xA6A7, 0xA6AD, 0xA6AC, 0xA6A6, 0xA6A5, 0xA7BE, 0xA7BF};

// A home for the test's caller in bank 0x0F: area 8's set-up, then interrupts on and a wait
// for the next world-map VBlank.
const char* kSetupThenFrame = R"(
.section 0F:7F00
func_0f_7f00:
        call func_0f_5880
        xor a
        ld (map_vblank_done),a
        ei
.wait:
        ld a,(map_vblank_done)
        and a
        jr z,.wait
        ret
)";

// The sprite-list writer's stand-in: one oam_shadow entry per drawn record (Y base, X base, id)
// at map_sprite_base, which it advances; B and C kept.
const char* kWriterCode =
    "push hl\n"
    "ld hl,map_sprite_base\n"
    "ld a,(hl)\n"
    "inc (hl)\n"
    "add a,a\n"
    "add a,a\n"
    "ld l,a\n"
    "ld h,0xA1\n"
    "ld (hl),c\n"
    "inc hl\n"
    "ld (hl),b\n"
    "inc hl\n"
    "ld (hl),e\n"
    "pop hl\n"
    "ret";

const std::vector<std::string> kSetupFiles = {"body_0f_50ff", "body_0f_5208", "body_0f_5371", "body_0f_549f",
                                              "body_0f_561f", "body_0f_579a", "body_0f_56eb", "body_0f_5880"};

// The copy loop behind the banked copy, cut short where a run needs no whole copy: it copies
// the source's first byte to the destination and writes the length after it (low byte, then
// high), so the destination shows the bank, the source, the destination and the length.
const char* kShortCopy =
    "ld a,(hl)\n"
    "ld (de),a\n"
    "inc de\n"
    "ld a,c\n"
    "ld (de),a\n"
    "inc de\n"
    "ld a,b\n"
    "ld (de),a\n"
    "ret";

// The cartridge, holding from form 1 on the k-th form (or a place's last) of every open place of
// the set-ups: the rows take forms 0, 1, 5 and 23 (the last of every place). With short_copy the
// copies are cut short (kShortCopy).
KitProgram& program(int form = 0, bool short_copy = true) {
    static std::map<std::pair<int, bool>, std::unique_ptr<KitProgram>> built;
    std::unique_ptr<KitProgram>& prog = built[{form, short_copy}];
    if (prog) return *prog;
    WorldMapCart c;
    c.code["func_18_509b"] = kWriterCode;
    c.code["func_18_5147"] = "ret";
    c.code["func_04_4030"] = "ld a,(music_request)\nld (0xDD90),a\nret";
    for (const Area& a : areas())
        for (const std::string& p : a.progress) c.code[p] = "ret";
    KitCart cart = world_map_cart(c);
    if (short_copy) cart.stand_ins.push_back({"func_0336", kShortCopy, false});
    for (uint8_t bank : {0x0D, 0x0E, 0x10, 0x11}) cart.data.push_back(tagged_rom(bank, 0x4000));
    for (const Area& a : areas()) cart.data.push_back({0x0F, a.list, a.number == 7 ? kShortList : kList});
    // Node 0x10's record for the area-8 read.
    cart.data.push_back({0x18, uint16_t(0x5EE6 + 8 * 0x10), {0x01, 0x23, 0x04, 0x56, 0x78, 0x9A, 0, 0}});
    cart.listings.push_back(kSetupThenFrame);
    prog = std::make_unique<KitProgram>();
    EXPECT_TRUE(prog->build(cart));
    if (form) prog->hold_alternative(form, kSetupFiles);
    return *prog;
}

// The machine as an area change leaves it: LCD on, interrupts off, video RAM pre-filled, the
// variables the set-up resets holding other values.
void prepare(KitMachine& m, uint8_t flags) {
    prepare_world_map(m, WorldMapScene{});
    m.set8("map_node", 0x10);
    m.set8("LCDC", 0x91);
    m.each([](OTContext* c) {  // video RAM directly: the display is on
        for (int i = 0; i < 0x2000; ++i) c->vram[i] = kPreFill;
    });
    m.fill(0xA840 + 8, 0x38, flags);
    m.set8("scroll_x", 0x31);
    m.set8("scroll_y", 0x32);
    m.set8("map_input_lock", 0x01);
    m.set8("map_player_state", 0x12);
    m.set8("pad_pressed", 0x30);
    m.set8("map_frame_counter", 0x33);
    m.set8("palette_bg", 0x1B);
    m.set8("palette_obj1", 0x1B);
    m.set8("music_request", 0x00);
    m.fill(0xA6A5, 0x0D, 0x44);
    for (uint16_t at : {0xA783, 0xA78B, 0xA79D, 0xA79E, 0xA79F, 0xA7AA, 0xA7BD, 0xA7BE, 0xA7BF}) m.poke(at, {0x44});
    m.poke(kSongSeen, {0x00});
}

// Video RAM as the video unit holds it (the display is on when the set-up returns).
uint8_t vram(const KitMachine& m, uint16_t at) { return m.t->vram[at - 0x8000]; }

// The first video-RAM byte in [from, from + n) that does not hold expected(address), or "".
template <typename F>
std::string vram_mismatch(const KitMachine& m, uint16_t from, unsigned n, F expected) {
    for (unsigned i = 0; i < n; ++i) {
        uint16_t at = uint16_t(from + i);
        if (vram(m, at) != expected(at)) {
            char text[80];
            std::snprintf(text, sizeof text, "0x%04X holds 0x%02X, not 0x%02X", at, vram(m, at), expected(at));
            return text;
        }
    }
    return "";
}

const std::vector<std::pair<uint16_t, uint16_t>> kWatched = {
    {0xFF40, 0xFF40}, {0xFF81, 0xFF81}, {0xA69A, 0xA69A}, {0xA468, 0xA468}, {0xA6A5, 0xA6B1},
    {0xA783, 0xA783}, {0xA78B, 0xA78B}, {0xA79D, 0xA79F}, {0xA7AA, 0xA7AA}, {0xA7BD, 0xA7BF},
    {0xA27E, 0xA280}, {0xA781, 0xA781}, {0xA2B0, 0xA2B1}, {0xA690, 0xA690}, {0xA68B, 0xA68B}, {0xA844, 0xA844}};

std::vector<KitBusAccess> writes(const KitMachine& m) {
    std::vector<KitBusAccess> w;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) w.push_back(a);
    return w;
}

std::vector<std::pair<uint16_t, uint8_t>> pairs(const std::vector<KitBusAccess>& w, size_t from, size_t to) {
    std::vector<std::pair<uint16_t, uint8_t>> p;
    for (size_t i = from; i < to && i < w.size(); ++i) p.push_back({w[i].address, w[i].value});
    return p;
}

// The node flag bytes of the marked rows: bit 7 by this mask (bit i for 0xA848 + i), each
// marker run of the set-ups mixed and told apart from its neighbours; a marked byte holds 0x80,
// any other 0x7F.
constexpr uint64_t kMarkMask = 0x5BF50862320FA3;
bool marked_at(uint16_t at) { return (kMarkMask >> (at - 0xA848)) & 1; }
void mark_nodes(KitMachine& m) {
    for (uint16_t at = 0xA848; at < 0xA880; ++at) m.poke(at, {uint8_t(marked_at(at) ? 0x80 : 0x7F)});
}

// A row: an area, its node flag bytes (all zero, or marked by kMarkMask), the cartridge's form,
// and whether the copies run whole.
struct Row {
    int area;
    bool marks;
    int form;  // the cartridge's form of the open places
    bool whole_copy;
};

class MapAreaSetup : public ::testing::TestWithParam<Row> {};

TEST_P(MapAreaSetup, builds_the_screen_resets_in_order_and_requests_the_song) {
    const Row row = GetParam();
    const Area& a = areas()[row.area - 1];
    auto marked = [&](uint16_t at) { return row.marks && marked_at(at); };
    KitMachine m(program(row.form, !row.whole_copy));
    prepare(m, 0x00);
    if (row.marks) mark_nodes(m);
    m.log_bus(kWatched);
    m.clear_calls();
    ASSERT_TRUE(m.call(a.setup));
    EXPECT_TRUE(m.listed_fallback_sites().empty());

    if (row.whole_copy) {
        // Video RAM: object tiles, the area's tiles and its map, each from its source.
        EXPECT_EQ(vram_mismatch(m, 0x8000, 0x200, [](uint16_t at) { return tag(0x0D, at - 0x4000); }), "");
        EXPECT_EQ(
            vram_mismatch(m, 0x8200, 0x1600, [&](uint16_t at) { return tag(a.tiles_bank, a.tiles + (at - 0x8200)); }),
            "");
        // Area 7's map runs past the end of the bank (0x7D80 + 0x400): its last 0x180 bytes come
        // from 0x8000 on, the object tiles copied first.
        EXPECT_EQ(vram_mismatch(m, 0x9800, a.map_length,
                                [&](uint16_t at) {
                                    unsigned from = a.map + (at - 0x9800u);
                                    return from < 0x8000 ? tag(a.map_bank, uint16_t(from))
                                                         : tag(0x0D, uint16_t(from - 0x4000));
                                }),
                  "");
    } else {
        // The copies cut short: each destination holds its source's first byte and the length.
        struct Copy {
            uint16_t to;
            uint8_t bank;
            uint16_t from, length;
        };
        for (const Copy& c : {Copy{0x8000, 0x0D, 0x4000, 0x200}, Copy{0x8200, a.tiles_bank, a.tiles, 0x1600},
                              Copy{0x9800, a.map_bank, a.map, a.map_length}}) {
            EXPECT_EQ(vram(m, c.to), tag(c.bank, c.from)) << std::hex << c.to;
            EXPECT_EQ(vram(m, c.to + 1), c.length & 0xFF) << std::hex << c.to;
            EXPECT_EQ(vram(m, c.to + 2), c.length >> 8) << std::hex << c.to;
        }
    }
    if (a.number == 4) {
        EXPECT_EQ(vram_mismatch(m, 0x9A40, 0xC0, [](uint16_t) { return kPreFill; }), "");
        EXPECT_EQ(vram_mismatch(m, 0x9B00, 0xFF, [](uint16_t) { return uint8_t(0x7E); }), "");
        EXPECT_EQ(vram(m, 0x9BFF), kPreFill);
    }

    EXPECT_EQ(m.get8("scroll_x"), 0);
    EXPECT_EQ(m.get8("scroll_y"), 0);
    EXPECT_EQ(m.get8("map_input_lock"), 0);
    EXPECT_EQ(m.get8("map_submode"), a.number);
    EXPECT_EQ(m.get8("pad_pressed"), 0);
    EXPECT_EQ(m.get8("map_frame_counter"), 0);
    EXPECT_EQ(m.get8("map_player_state"), a.number == 3 ? 0x21 : 0x12);
    EXPECT_EQ(m.peek(kSongSeen), a.song);
    EXPECT_EQ(m.get8("palette_bg"), a.number == 7 ? 0xE1 : a.number == 8 ? 0xE4 : 0x1B);
    EXPECT_EQ(m.get8("palette_obj1"), a.number == 7 ? 0x39 : 0x1B);
    EXPECT_EQ(m.bank(), 0x0F);

    // The markers: 0x0E for a marked node, 0xFF otherwise.
    for (const auto& mk : a.markers)
        for (int k = 0; k < mk.second; ++k)
            EXPECT_EQ(m.peek(uint16_t(mk.first.second + 3 * k)), marked(uint16_t(mk.first.first + k)) ? 0x0E : 0xFF)
                << "marker id at " << std::hex << mk.first.second + 3 * k;
    // Area 1 hides record 2 once 0xA851 is marked and area 2 record 0 once 0xA84D is (both are in
    // the marked rows); otherwise the list's ids stay (area 3's marker of 0xA86B covers record 0).
    EXPECT_EQ(m.peek(0xA6BD), a.number == 1 && marked(0xA851) ? 0xFF : 0x09);
    if (a.number != 3) {
        EXPECT_EQ(m.peek(0xA6B7), a.number == 2 && marked(0xA84D) ? 0xFF : 0x03);
    }
    EXPECT_EQ(m.peek(0xA6BA), 0x06);
    // The records shown at the end: the last sprite pass draws each of them once.
    int shown = 0;
    for (int r = 0; r < 16; ++r) shown += m.peek(uint16_t(0xA6B7 + 3 * r)) != 0xFF;

    // The LCDC writes: the display-off write and 0xC3; after 0xC3 pad_pressed, the frame
    // counter, the area's resets, then the song.
    std::vector<KitBusAccess> w = writes(m);
    std::vector<size_t> lcdc;
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i].address == 0xFF40) lcdc.push_back(i);
    ASSERT_EQ(lcdc.size(), 2u);
    EXPECT_EQ(w[lcdc[0]].value, 0x11);
    EXPECT_EQ(w[lcdc[1]].value, 0xC3);
    std::vector<std::pair<uint16_t, uint8_t>> after = {{0xFF81, 0}, {0xA69A, 0}};
    after.insert(after.end(), a.resets.begin(), a.resets.end());
    after.push_back({0xA468, a.song});
    EXPECT_EQ(pairs(w, lcdc[1] + 1, lcdc[1] + 1 + after.size()), after);
    if (a.number == 8) {
        ASSERT_GT(w.size(), lcdc[1] + after.size() + 1);
        EXPECT_EQ(w.back().address, 0xA27E);
        EXPECT_EQ(w.back().value, 0xE4);
    } else {
        EXPECT_EQ(w.size(), lcdc[1] + 1 + after.size());
    }
    // Before the display is on: scroll_x, scroll_y, map_input_lock, area 3's figure state and the
    // sub-mode, in this order; then only area 1 clears its variables (in its order), area 7 sets
    // its palettes before the list is loaded (map_glide_counter cleared first there).
    std::vector<std::pair<uint16_t, uint8_t>> before;
    for (size_t i = lcdc[0] + 1; i < lcdc[1]; ++i)
        if (w[i].address != 0xA781) before.push_back({w[i].address, w[i].value});
    std::vector<std::pair<uint16_t, uint8_t>> expected_before = {{0xA2B1, 0}, {0xA2B0, 0}, {0xA690, 0}};
    if (a.number == 3) expected_before.push_back({0xA844, 0x21});
    expected_before.push_back({0xA68B, uint8_t(a.number)});
    if (a.number == 1)
        for (uint16_t at : kArea1Zeros) expected_before.push_back({at, 0});
    if (a.number == 7) {
        expected_before.push_back({0xA27E, 0xE1});
        expected_before.push_back({0xA280, 0x39});
    }
    EXPECT_EQ(before, expected_before);
    if (a.number == 7) {
        size_t glide = 0;
        while (glide < w.size() && w[glide].address != 0xA781) ++glide;
        ASSERT_LT(glide, w.size());
        EXPECT_EQ(w[glide - 1].address, 0xA280);
    }

    // The calls: the list loader's sprites (records 0-2) and blocks, then the area's own steps.
    const std::string W = "func_18_509b", S = "func_18_5147";
    Calls expected = {W, W, W, S};
    auto draw = [&](int n) {
        for (int i = 0; i < n; ++i) expected.push_back(W);
    };
    switch (a.number) {
        case 2:  // the sprites drawn before the progress routines
            draw(shown);
            expected.insert(expected.end(), a.progress.begin(), a.progress.end());
            break;
        case 6:  // the blocks redrawn, then the sprites
            expected.push_back(S);
            draw(shown);
            break;
        case 1:
        case 3:
        case 4:
        case 5:
            expected.insert(expected.end(), a.progress.begin(), a.progress.end());
            draw(shown);
            break;
        default:
            break;
    }
    expected.push_back("func_04_4030");
    EXPECT_EQ(m.calls(), expected);
}

std::vector<Row> rows() {
    std::vector<Row> r;
    // Whole copies where video RAM shows more than the copies' places: area 1, area 4 (its short
    // map and the fill) and area 7 (its map past the end of the bank).
    for (int area = 1; area <= 8; ++area) {
        r.push_back({area, false, 0, area == 1 || area == 4 || area == 7});
        r.push_back({area, true, 23, false});
    }
    return r;
}

INSTANTIATE_TEST_SUITE_P(Areas, MapAreaSetup, ::testing::ValuesIn(rows()), [](const auto& info) {
    return "area" + std::to_string(info.param.area) + (info.param.marks ? "_marked_last_forms" : "_unmarked") +
           (info.param.whole_copy ? "_whole_copies" : "_short_copies");
});

// Area 6: record 5's X, record 2's position and the ids of blocks 2 and 3 by the marks of
// 0xA865, 0xA863 and 0xA864, each on and off alone.
TEST(MapAreaSetupSix, record_2_and_blocks_2_and_3_follow_their_marks) {
    struct Case {
        uint16_t flag;
        uint8_t x, y, block2, block3;
    };
    const Case cases[] = {{0, 0x4C, 0x10, 0x06, 0x09},
                          {0xA865, 0x5C, 0x13, 0x06, 0x09},
                          {0xA863, 0x4C, 0x10, 0x08, 0x09},
                          {0xA864, 0x4C, 0x10, 0x06, 0x0B}};
    for (const Case& c : cases) {
        KitMachine m(program(1));
        prepare(m, 0x00);
        if (c.flag) m.poke(c.flag, {0x80});
        ASSERT_TRUE(m.call("func_0f_579a"));
        EXPECT_EQ(m.peek(0xA6C4), 0x4A) << std::hex << c.flag;
        EXPECT_EQ(m.peek(0xA6BB), c.x) << std::hex << c.flag;
        EXPECT_EQ(m.peek(0xA6BC), c.y) << std::hex << c.flag;
        EXPECT_EQ(m.peek(0xA7D8), c.block2) << std::hex << c.flag;
        EXPECT_EQ(m.peek(0xA7DB), c.block3) << std::hex << c.flag;
        // The other blocks keep the list's ids.
        EXPECT_EQ(m.peek(0xA7D2), 0x10);
        EXPECT_EQ(m.peek(0xA7D5), 0x20);
    }
}

// An event started before the set-up (map_block_event set) with map_frame_counter 0x08: each
// marker call steps block 0 up once with sound 0x06 and a redraw; area 3 makes two.
TEST(MapAreaSetupEvent, each_marker_call_steps_block_0_on_an_eighth_frame) {
    for (int area : {1, 3}) {
        const Area& a = areas()[area - 1];
        KitMachine m(program(5));
        prepare(m, 0x00);
        m.set8("map_frame_counter", 0x08);
        m.set8("map_block_event", 0xFF);
        m.set8("sfx_request_pulse", 0x00);
        m.clear_calls();
        ASSERT_TRUE(m.call(a.setup));
        const int steps = area == 3 ? 2 : 1;
        EXPECT_EQ(m.peek(0xA7D2), 0x10 + steps) << "area " << area;
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x06) << "area " << area;
        int redraws = 0;
        for (const std::string& c : m.calls()) redraws += c == "func_18_5147";
        EXPECT_EQ(redraws, 1 + steps) << "area " << area;
        EXPECT_EQ(m.get8("map_frame_counter"), 0);
    }
}

// Area 8 reads node 0x10's record after the song request and only then sets the background
// palette; it returns with interrupts off, as the record read leaves them.
TEST(MapAreaSetupEight, reads_the_node_record_then_sets_the_palette_and_returns_with_interrupts_off) {
    KitMachine m(program());
    prepare(m, 0x00);
    m.each([](OTContext* c) { c->ime = 1; });
    m.set8("IE", 0x00);
    const uint16_t record = 0x5EE6 + 8 * 0x10;
    m.log_bus({{record, uint16_t(record + 5)}, {0xA27E, 0xA27E}, {0xA468, 0xA468}});
    ASSERT_TRUE(m.call("func_0f_5880"));
    EXPECT_EQ(m.t->ime, 0);
    EXPECT_EQ(m.get8("lookup_x", 1), 0x01);
    EXPECT_EQ(m.get8("lookup_x"), 0x23);
    EXPECT_EQ(m.get8("lookup_y", 1), 0x04);
    EXPECT_EQ(m.get8("lookup_y"), 0x56);
    EXPECT_EQ(m.get8("map_figure_pos"), 0x78);
    EXPECT_EQ(m.get8("map_figure_pos", 1), 0x9A);
    std::vector<std::pair<uint16_t, bool>> order;
    for (const KitBusAccess& x : m.bus_log()) order.push_back({x.address, x.write});
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), std::make_pair(uint16_t(0xA468), true));  // the song first
    EXPECT_EQ(order.back(), std::make_pair(uint16_t(0xA27E), true));   // the palette last
    int record_reads = 0;
    for (const auto& o : order) record_reads += (o.first >= record && o.first <= record + 5 && !o.second);
    EXPECT_EQ(record_reads, 6);
}

// Entered with interrupts on: the VBlank request that the display-off wait leaves pending is
// taken at once, with the display off, before the first copy; the next VBlank comes only after
// the display is on again and shows the new screen: scroll 0, the area's palette, its sprites.
TEST(MapAreaSetupVBlank, the_pending_vblank_runs_at_once_and_the_next_shows_the_new_screen) {
    KitMachine m(program());
    prepare(m, 0x00);
    put_oam_dma_routine(m);
    m.set8("map_submode", 8);
    m.set8("map_vblank_done", 0);
    m.set8("IF", 0x00);
    m.set8("IE", 0x01);
    m.each([](OTContext* c) { c->ime = 1; });
    m.log_bus({{0xFF40, 0xFF40}, {0xA785, 0xA785}, {0x8000, 0x8000}});
    ASSERT_TRUE(m.call("func_0f_7f00"));
    EXPECT_TRUE(m.listed_fallback_sites().empty());
    std::vector<std::string> events;
    for (const KitBusAccess& a : writes(m)) {
        if (a.address == 0xFF40) events.push_back(a.value & 0x80 ? "display on" : "display off");
        if (a.address == 0xA785 && a.value == 1) events.push_back("vblank");
        if (a.address == 0x8000 && (events.empty() || events.back() != "copy")) events.push_back("copy");
    }
    EXPECT_EQ(events, (Calls{"display off", "vblank", "copy", "display on", "vblank"}));
    EXPECT_EQ(m.peek(0xFF42), 0x00);  // SCY
    EXPECT_EQ(m.peek(0xFF43), 0x00);  // SCX
    EXPECT_EQ(m.peek(0xFF47), 0xE4);  // BGP
    const uint8_t* oam = m.t->oam;
    EXPECT_EQ(Bytes(oam + 16, oam + 28), (Bytes{0x22, 0x11, 0x03, 0, 0x55, 0x44, 0x06, 0, 0x77, 0x66, 0x09, 0}));
    EXPECT_EQ(Bytes(oam + 28, oam + 32), Bytes(4, 0));
}

}  // namespace
