// The services bank 0x02 offers the object state handlers of bank 0x16: the 19 map probes with
// their coordinate routines, and the contact service with its re-initialisation and defeat
// entries. Translated and interpreted in lockstep on the synthetic cartridge, over a block map of
// the test's own; the defeat count of bank 0x16 is a stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

using Calls = std::vector<std::string>;

const uint16_t kObjectX = 0xFFD0, kObjectY = 0xFFD3;           // high byte first
const uint16_t kLookupY = 0xFFB7, kLookupX = 0xFFB9;           // low byte first
const uint16_t kFlags = 0xAF2F;                                // engine_flags_af2f
const uint16_t kMapFirst = 0xB000, kMapLast = 0xDDFF;          // block rows 0x00-0x2D
const uint8_t kOpen = 0x60;                                    // solid for no group

// The block-map byte func_1f32 reads for a level point: row from bits 4-11 of Y, column from
// bits 4-11 of X.
uint16_t cell(uint16_t y, uint16_t x) {
    return (uint16_t)((uint8_t)(((y >> 4) & 0xFF) + 0xB0) << 8 | ((x >> 4) & 0xFF));
}

void place_object(KitMachine& m, uint16_t x, uint16_t y) {
    m.poke(kObjectX, {(uint8_t)(x >> 8), (uint8_t)x});
    m.poke(kObjectY, {(uint8_t)(y >> 8), (uint8_t)y});
}

uint16_t lookup(KitMachine& m, uint16_t at) { return (uint16_t)(m.peek(at) | m.peek((uint16_t)(at + 1)) << 8); }

std::vector<KitBusAccess> map_reads(const KitMachine& m) {
    std::vector<KitBusAccess> reads;
    for (const KitBusAccess& a : m.bus_log())
        if (!a.write && a.address >= kMapFirst && a.address <= kMapLast) reads.push_back(a);
    return reads;
}

// ---------------------------------------------------------------------------------------------
// The coordinate routines: the object's coordinate plus or minus B, low byte written first,
// carrying or borrowing into the high byte, B kept.

TEST(GameObjectProbes, the_coordinate_routines_write_the_low_byte_first_and_keep_b) {
    struct Case {
        const char* entry;
        uint16_t x, y;
        uint8_t b;
        uint16_t written_at, value;
    } cases[] = {
        {"func_02_4576", 0x0000, 0x01F0, 0x90, kLookupY, 0x0280},  // object_y + B, a carry
        {"func_02_4583", 0x0000, 0x0005, 0x10, kLookupY, 0xFFF5},  // object_y - B wraps
        {"func_02_4590", 0xFFF8, 0x0000, 0x10, kLookupX, 0x0008},  // object_x + B wraps
        {"func_02_459d", 0x0123, 0x0000, 0x24, kLookupX, 0x00FF},  // object_x - B, a borrow
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        KitMachine m(prog);
        m.after_start_up(0x02);
        place_object(m, c.x, c.y);
        m.poke(kLookupY, {0x7E, 0x7E, 0x7E, 0x7E});
        m.set_registers({{"b", c.b}});
        m.log_bus({{kLookupY, kLookupX + 1}});
        ASSERT_TRUE(m.call(c.entry));
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        std::vector<std::pair<uint16_t, uint8_t>> expected = {{c.written_at, (uint8_t)c.value},
                                                              {(uint16_t)(c.written_at + 1), (uint8_t)(c.value >> 8)}};
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(m.t->b, c.b);
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// The map probes: the group value stored whole, then the block at point 1 and, for the side
// groups, at point 2 (point 2 moves only lookup_y); the group's low bit stays when one of them is
// below the threshold. The below group reads the map only while bits 2-3 of the feet line are 0.

struct Probe {
    const char* entry;
    uint8_t group, bit, threshold;
    int dy, dx;  // point 1
    int dy2;     // point 2 (0: none)
};

const Probe kProbes[] = {
    {"func_02_4318", 0x88, 0x08, 0x48, 0, -0x10, 0},
    {"func_02_4338", 0x88, 0x08, 0x48, 0, +0x10, 0},
    {"func_02_4358", 0x88, 0x08, 0x48, 0, 0, 0},
    {"func_02_4381", 0x88, 0x08, 0x48, +0x10, 0, 0},
    {"func_02_4394", 0x44, 0x04, 0x38, -0x08, 0, 0},
    {"func_02_43b0", 0x44, 0x04, 0x38, -0x12, 0, 0},
    {"func_02_43d0", 0x44, 0x04, 0x38, -0x20, 0, 0},
    {"func_02_43ec", 0x44, 0x04, 0x38, -0x12, -0x10, 0},
    {"func_02_4403", 0x44, 0x04, 0x38, -0x12, +0x10, 0},
    {"func_02_441a", 0x11, 0x01, 0x38, -0x08, +0x07, -0x05},
    {"func_02_443c", 0x11, 0x01, 0x38, -0x0B, +0x07, -0x05},
    {"func_02_4462", 0x11, 0x01, 0x38, -0x0B, +0x0B, -0x05},
    {"func_02_4484", 0x11, 0x01, 0x38, -0x0B, +0x13, -0x05},
    {"func_02_44a6", 0x11, 0x01, 0x38, -0x13, +0x0B, -0x04},
    {"func_02_44c8", 0x22, 0x02, 0x38, -0x08, -0x07, -0x05},
    {"func_02_44ea", 0x22, 0x02, 0x38, -0x0B, -0x07, -0x05},
    {"func_02_4510", 0x22, 0x02, 0x38, -0x0B, -0x0B, -0x05},
    {"func_02_4532", 0x22, 0x02, 0x38, -0x0B, -0x13, -0x05},
    {"func_02_4554", 0x22, 0x02, 0x38, -0x13, -0x0B, -0x04},
};

// One probe run: the blocks at the two points (block1 also where they coincide), then the verdict
// and the lookup coordinates left, the map reads made.
struct ProbeRun {
    uint8_t flags;
    uint16_t lookup_y, lookup_x;
    size_t reads;
};

ProbeRun run_probe(KitMachine& m, const Probe& p, uint16_t x, uint16_t y, uint8_t block1, uint8_t block2) {
    uint16_t y1 = (uint16_t)(y + p.dy), y2 = (uint16_t)(y + p.dy2), px = (uint16_t)(x + p.dx);
    place_object(m, x, y);
    if (p.dy2) m.poke(cell(y2, px), {block2});
    m.poke(cell(y1, px), {block1});
    m.poke(kLookupY, {0x7E, 0x7E, 0x7E, 0x7E});
    m.poke(kFlags, {0xFF});
    m.clear_bus_log();
    m.log_bus({{kMapFirst, kMapLast}});
    EXPECT_TRUE(m.call(p.entry));
    ProbeRun r{m.peek(kFlags), lookup(m, kLookupY), lookup(m, kLookupX), map_reads(m).size()};
    m.log_bus({});
    m.poke(cell(y1, px), {kOpen});
    if (p.dy2) m.poke(cell(y2, px), {kOpen});
    return r;
}

TEST(GameObjectProbes, each_probe_reports_a_solid_block_at_its_points_in_its_groups_bit) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(p.entry);
        KitMachine m(prog);
        m.after_start_up(0x02);
        m.fill(kMapFirst, kMapLast - kMapFirst + 1, kOpen);
        bool below = p.group == 0x88;
        // Feet 3 pixels into a block row for the below group; 6 pixels for the others, so that
        // the two points of a side probe lie in different block rows. Both offsets cross 0x0100.
        uint16_t x = 0x0105, y = below ? 0x0103 : 0x0106;
        uint16_t y1 = (uint16_t)(y + p.dy), y2 = (uint16_t)(y + p.dy2), px = (uint16_t)(x + p.dx);
        uint16_t last_y = p.dy2 ? y2 : y1;
        uint8_t cleared = (uint8_t)(p.group & ~p.bit);
        uint8_t t = p.threshold;
        size_t points = p.dy2 ? 2 : 1;

        ProbeRun r = run_probe(m, p, x, y, (uint8_t)(t - 1), t);
        EXPECT_EQ(r.flags, p.group) << "one below the threshold at point 1";
        EXPECT_EQ(r.lookup_y, y1);
        EXPECT_EQ(r.lookup_x, px);
        EXPECT_EQ(r.reads, 1u) << "point 1 solid: point 2 not read";

        r = run_probe(m, p, x, y, t, t);
        EXPECT_EQ(r.flags, cleared) << "the threshold itself is not solid";
        EXPECT_EQ(r.lookup_y, last_y);
        EXPECT_EQ(r.lookup_x, px);
        EXPECT_EQ(r.reads, points);

        r = run_probe(m, p, x, y, 0xFF, 0xFF);
        EXPECT_EQ(r.flags, cleared) << "nothing solid";

        if (p.dy2) {
            r = run_probe(m, p, x, y, t, (uint8_t)(t - 1));
            EXPECT_EQ(r.flags, p.group) << "solid at point 2 only";
            EXPECT_EQ(r.lookup_y, y2);
            EXPECT_EQ(r.lookup_x, px);
            r = run_probe(m, p, x, y, t, 0x00);
            EXPECT_EQ(r.flags, p.group) << "block 0 at point 2";
        }

        if (below) {
            // Feet 4 to 15 pixels into a block row over a solid block: no ground, the map is not
            // read, lookup_x is not written and the high byte of lookup_y keeps its value (but
            // for func_02_4381, whose +0x10 writes both bytes before the test).
            for (uint16_t feet : {0x0107, 0x010B, 0x010F}) {
                SCOPED_TRACE(feet);
                uint16_t feet_y = (uint16_t)(feet + p.dy);
                r = run_probe(m, p, x, feet, 0x00, 0x00);
                EXPECT_EQ(r.flags, 0x80);
                EXPECT_EQ(r.reads, 0u);
                EXPECT_EQ(r.lookup_x, 0x7E7E);
                uint16_t expected_y = p.dy ? feet_y : (uint16_t)(0x7E00 | (feet_y & 0xFF));
                EXPECT_EQ(r.lookup_y, expected_y);
            }
        }
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

TEST(GameObjectProbes, a_probe_left_of_x_0x0005_looks_at_0xfff2_and_its_block_column) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    const Probe& p = kProbes[17];  // func_02_4532: 0x13 pixels left
    ASSERT_STREQ(p.entry, "func_02_4532");
    KitMachine m(prog);
    m.after_start_up(0x02);
    m.fill(kMapFirst, kMapLast - kMapFirst + 1, kOpen);
    ProbeRun r = run_probe(m, p, 0x0005, 0x0106, 0x10, kOpen);
    EXPECT_EQ(r.lookup_x, 0xFFF2);
    EXPECT_EQ(cell(0x0106 - 0x0B, 0xFFF2) & 0xFF, 0xFF) << "bits 4-11 of 0xFFF2";
    EXPECT_EQ(r.flags, 0x22) << "the solid block in column 0xFF";
    r = run_probe(m, p, 0x0005, 0x0106, kOpen, kOpen);
    EXPECT_EQ(r.flags, 0x20);
    EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The contact service and its entries. The object: kind 0x21 (its sprite in the synthetic kind
// table object_kind_sprite(0, kind)), at X 0x0345, Y 0x0093 (block row 8 holds the points of the
// side probes after a kick), from the level-list entry whose byte 2 is at 0xAB12.

const uint16_t kX = 0x0345, kY = 0x0093, kLink = 0xAB12;
const uint8_t kWall = 0x10;

// Named bytes of the rows: cur_object, the level-list entry's kind byte, engine and player bytes.
const std::map<std::string, uint16_t> kBytes = {
    {"x_high", 0xFFD0}, {"x_low", 0xFFD1}, {"byte2", 0xFFD2}, {"y_high", 0xFFD3}, {"y_low", 0xFFD4},
    {"kind", 0xFFD5}, {"link_high", 0xFFD6}, {"link_low", 0xFFD7}, {"sprite", 0xFFDB},
    {"attr0", 0xFFDC}, {"attr1", 0xFFDD}, {"attr2", 0xFFDE}, {"state", 0xFFDF}, {"hide", 0xFFE2},
    {"carry", 0xFFE7}, {"special", 0xFFEB}, {"list_kind", kLink + 3},
    {"stop", 0xAF3E}, {"done", 0xAF09}, {"af38", 0xAF38}, {"held", 0xAF3A}, {"saved_hide", 0xAFCC},
    {"sfx", 0xA460}, {"spin", 0xA268}, {"facing", 0xA22B}, {"power", 0xA216}, {"pad", 0xFF80},
};

using Values = std::vector<std::pair<std::string, int>>;  // "x" and "y" are 16-bit

struct ContactCase {
    const char* what;
    const char* entry;
    Values set;        // besides the object above; "wall": 1 right of X + 0x10, 2 left of X - 0x10
    bool reinit;       // the sprite set-up ran: 0xFFDE-0xFFEE and 0xAF38 cleared, engine_stop 1
    Values expected;   // every other watched byte keeps its value
    int defeats;       // calls of 16:731D
};

uint8_t sprite_of(uint8_t kind) { return object_kind_sprite(0, kind); }

Values with(Values a, const Values& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Values kDefeat = {{"kind", 0}, {"state", 0}, {"attr0", 0}, {"hide", 0}, {"stop", 1}, {"done", 1}};

const ContactCase kContactCases[] = {
    {"0x08 alone (carrying the player): nothing written", "func_02_45aa", {{"carry", 0x08}, {"hide", 0x02}}, false, {}, 0},
    {"0x40 and 0x80: nothing written", "func_02_45aa", {{"carry", 0xC8}, {"hide", 0x06}}, false, {}, 0},
    // Bit 0.
    {"bit 0, spinning player: defeated though hide bit 1 is set", "func_02_45aa",
     {{"carry", 0x01}, {"hide", 0x03}, {"spin", 1}}, false, with(kDefeat, {{"sfx", 6}}), 1},
    {"bit 0, hide bit 1 clear: defeated", "func_02_45aa", {{"carry", 0x01}, {"hide", 0x01}}, false,
     with(kDefeat, {{"sfx", 6}}), 1},
    {"bit 0, hide 0x03: the previous kind", "func_02_45aa", {{"carry", 0x01}, {"hide", 0x03}}, true,
     {{"kind", 0x20}, {"sprite", sprite_of(0x20)}, {"sfx", 3}}, 0},
    {"bit 0, hide 0x02: the next kind", "func_02_45aa", {{"carry", 0x01}, {"hide", 0x02}, {"sfx", 9}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}}, 0},
    {"bits 0 and 1: only the bit-0 reaction", "func_02_45aa", {{"carry", 0x03}, {"hide", 0x02}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}}, 0},
    // Bits 1 and 2: defeats; a pending 9 stays.
    {"bit 1: defeated with effect 6", "func_02_45aa", {{"carry", 0x02}, {"hide", 0x02}}, false,
     with(kDefeat, {{"sfx", 6}}), 1},
    {"bit 1 with effect 9 pending: 9 stays", "func_02_45aa", {{"carry", 0x02}, {"sfx", 9}}, false, kDefeat, 1},
    {"bit 2: defeated with effect 0x10", "func_02_45aa", {{"carry", 0x04}, {"sfx", 5}}, false,
     with(kDefeat, {{"sfx", 0x10}}), 1},
    {"bit 2 with effect 9 pending: 9 stays", "func_02_45aa", {{"carry", 0x0C}, {"sfx", 9}}, false, kDefeat, 1},
    // Bit 4 on the 0x80 class: kind 0x10, the new kind's sprite for 0x85, the old one's else.
    {"bit 4, class 0x85: kind 0x10 with its own sprite", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x85}}, true,
     {{"kind", 0x10}, {"sprite", sprite_of(0x10)}, {"attr1", 0}}, 0},
    {"bit 4, class 0x80: the old kind's sprite", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x80}}, true,
     {{"kind", 0x10}, {"sprite", sprite_of(0x21)}, {"attr1", 0}}, 0},
    {"bit 4, class 0x84", "func_02_45aa", {{"carry", 0x18}, {"hide", 0x84}}, true,
     {{"kind", 0x10}, {"sprite", sprite_of(0x21)}, {"attr1", 0}}, 0},
    {"bit 4, class 0x89", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x89}}, true,
     {{"kind", 0x10}, {"sprite", sprite_of(0x21)}, {"attr1", 0}}, 0},
    {"bit 4, class 0x86: nothing", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x86}}, false, {}, 0},
    {"bit 4, class 0x88: nothing", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x88}}, false, {}, 0},
    {"bit 4, class 0x8A: nothing", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x8A}}, false, {}, 0},
    {"bit 4, hide 0x07: nothing", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x07}, {"pad", 0x02}}, false, {}, 0},
    // Bit 4 on hide 6: taken while B is held, else kicked.
    {"bit 4, hide 6, B held: taken as kind + 2, no sound", "func_02_45aa",
     {{"carry", 0x10}, {"hide", 0x06}, {"pad", 0x02}, {"sfx", 9}}, true,
     {{"kind", 0x23}, {"sprite", sprite_of(0x23)}, {"held", 1}}, 0},
    {"bit 4, hide 6, B held, another object held: nothing", "func_02_45aa",
     {{"carry", 0x10}, {"hide", 0x06}, {"pad", 0x03}, {"held", 1}}, false, {}, 0},
    {"kick right in the open: 16 pixels, state 0", "func_02_45aa",
     {{"carry", 0x10}, {"hide", 0x06}, {"pad", 0xFD}, {"facing", 1}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}, {"x", kX + 0x10}}, 0},
    {"kick left in the open", "func_02_45aa", {{"carry", 0x10}, {"hide", 0x06}, {"facing", 2}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}, {"x", kX - 0x10}}, 0},
    {"kick right, a wall only on the left: it slides", "func_02_45aa",
     {{"carry", 0x10}, {"hide", 0x06}, {"facing", 1}, {"wall", 2}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}, {"x", kX + 0x10}}, 0},
    {"kick right at a wall: moved back, hide 0x5F, state 1", "func_02_45aa",
     {{"carry", 0x10}, {"hide", 0x06}, {"facing", 1}, {"wall", 1}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}, {"hide", 0x5F}, {"state", 1}}, 0},
    {"kick left at a wall: moved back, hide 0x5F, state 2", "func_02_45aa",
     {{"carry", 0x10}, {"hide", 0x06}, {"facing", 0}, {"wall", 2}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}, {"hide", 0x5F}, {"state", 2}}, 0},
    // Bit 5: the contact bits are spent; bit 7 clear restarts the state.
    {"bit 5, hide 0x10: the next kind, hit path", "func_02_45aa", {{"carry", 0x20}, {"hide", 0x10}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}, {"special", 1}, {"done", 1}}, 0},
    {"bit 5, hide 0x18: the previous kind, hit path", "func_02_45aa", {{"carry", 0x20}, {"hide", 0x18}}, true,
     {{"kind", 0x20}, {"sprite", sprite_of(0x20)}, {"sfx", 3}, {"special", 1}, {"done", 1}}, 0},
    {"bit 5, hide 0x08: defeated", "func_02_45aa", {{"carry", 0x20}, {"hide", 0x08}}, false,
     with(kDefeat, {{"sfx", 6}}), 1},
    {"bit 5, hide 0x00 with 9 pending: 6 overwrites it, the same kind again", "func_02_45aa",
     {{"carry", 0x28}, {"hide", 0x00}, {"sfx", 9}}, true,
     {{"sprite", sprite_of(0x21)}, {"sfx", 6}, {"special", 1}, {"done", 1}}, 0},
    {"bit 5, class 0x83: re-initialised with its class kept", "func_02_45aa", {{"carry", 0x20}, {"hide", 0x83}},
     true, {{"sprite", sprite_of(0x21)}, {"hide", 0x83}, {"special", 2}, {"done", 1}}, 0},
    {"bit 5, exactly 0x80: drops 16 pixels, class kind + 0x70, no re-initialisation", "func_02_45aa",
     {{"carry", 0x20}, {"hide", 0x80}, {"sfx", 9}, {"power", 1}}, false,
     {{"hide", 0x91}, {"state", 1}, {"y", kY + 0x10}, {"sfx", 8}, {"byte2", 0x10}, {"done", 1}}, 0},
    {"bit 5, 0x80, kind 0x11 and a powered player: kind 0x12 here and in the level list", "func_02_45aa",
     {{"carry", 0x20}, {"hide", 0x80}, {"kind", 0x11}, {"power", 2}}, false,
     {{"list_kind", 0x12}, {"kind", 0x12}, {"sprite", 0x1A}, {"hide", 0x82}, {"state", 1}, {"y", kY + 0x10},
      {"sfx", 8}, {"byte2", 0x10}, {"done", 1}}, 0},
    {"bit 5, 0x80, kind 0x11, no power", "func_02_45aa", {{"carry", 0x20}, {"hide", 0x80}, {"kind", 0x11}}, false,
     {{"hide", 0x81}, {"state", 1}, {"y", kY + 0x10}, {"sfx", 8}, {"byte2", 0x10}, {"done", 1}}, 0},
    // The entries of bank 0x16.
    {"02:463C: the same kind again", "func_02_463c", {{"sfx", 9}}, true, {{"sprite", sprite_of(0x21)}}, 0},
    {"02:45DC: the previous kind, no sound", "func_02_45dc", {}, true,
     {{"kind", 0x20}, {"sprite", sprite_of(0x20)}}, 0},
    {"02:4638: the next kind", "func_02_4638", {}, true, {{"kind", 0x22}, {"sprite", sprite_of(0x22)}}, 0},
    {"02:45D7: effect 3 and the previous kind", "func_02_45d7", {}, true,
     {{"kind", 0x20}, {"sprite", sprite_of(0x20)}, {"sfx", 3}}, 0},
    {"02:4633: effect 3 and the next kind", "func_02_4633", {{"sfx", 9}}, true,
     {{"kind", 0x22}, {"sprite", sprite_of(0x22)}, {"sfx", 3}}, 0},
    {"02:45FC: defeat without a sound", "func_02_45fc", {{"sfx", 5}}, false, kDefeat, 1},
    {"02:45F0: defeat with effect 6", "func_02_45f0", {{"sfx", 5}}, false, with(kDefeat, {{"sfx", 6}}), 1},
    // An object made by another object: only the kind changes; 0xAF38 keeps the attribute byte.
    {"link 0xAD40, 02:463C", "func_02_463c", {{"link", 0xAD40}}, false, {{"af38", 0x20}, {"stop", 1}}, 0},
    {"link 0xAD40, 02:45DC", "func_02_45dc", {{"link", 0xAD40}}, false,
     {{"kind", 0x20}, {"af38", 0x20}, {"stop", 1}}, 0},
    {"link 0xAD40, 02:4638", "func_02_4638", {{"link", 0xAD40}}, false,
     {{"kind", 0x22}, {"af38", 0x20}, {"stop", 1}}, 0},
    {"link 0xAD40, bit 0 on hide 0x02", "func_02_45aa", {{"link", 0xAD40}, {"carry", 0x01}, {"hide", 0x02}}, false,
     {{"kind", 0x22}, {"state", 0}, {"sfx", 3}, {"af38", 0x20}, {"stop", 1}}, 0},
};

// The object before each row: every byte of cur_object something to keep.
std::vector<uint8_t> contact_object() {
    std::vector<uint8_t> r(0x20);
    for (int k = 0; k < 0x20; k++) r[k] = (uint8_t)(0x40 + k);
    r[0] = kX >> 8, r[1] = kX & 0xFF, r[2] = 0x01, r[3] = kY >> 8, r[4] = kY & 0xFF;
    r[5] = 0x21, r[6] = kLink >> 8, r[7] = kLink & 0xFF, r[8] = 0x02, r[0x0B] = 0x05;
    r[0x0C] = 0x11, r[0x0D] = 0x20, r[0x0E] = 0x10, r[0x0F] = 0x03, r[0x1B] = 0x07;
    return r;
}

void set_values(std::map<uint16_t, uint8_t>& bytes, const Values& values) {
    for (const auto& [name, value] : values) {
        if (name == "x" || name == "y" || name == "link") {
            std::string base = name == "link" ? "link" : name;
            bytes[kBytes.at(base + "_high")] = (uint8_t)(value >> 8);
            bytes[kBytes.at(base + "_low")] = (uint8_t)value;
        } else if (name != "wall") {
            bytes[kBytes.at(name)] = (uint8_t)value;
        }
    }
}

TEST(GameObjectContact, contact_reactions_and_the_entries_of_bank_0x16) {
    KitCart cart;
    add_object_sprite_tables(cart);
    cart.stand_ins = {{"func_16_731d"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    // Block row 8 holds both points of the side probes for Y 0x0093; the kick's probes look at
    // column 0x35 (X + 0x10 + 7) and column 0x32 (X - 0x10 - 7).
    const uint16_t wall_right = cell(kY - 8, kX + 0x10 + 7), wall_left = cell(kY - 8, kX - 0x10 - 7);
    ASSERT_EQ(wall_right, cell(kY - 5, kX + 0x10 + 7));
    for (const ContactCase& c : kContactCases) {
        SCOPED_TRACE(c.what);
        KitMachine m(prog);
        m.after_start_up(0x02);
        m.fill(0xB000, 0x1000, kOpen);
        m.fill(0xAF00, 0x100, 0x00);
        m.poke(kLink - 2, {0x03, 0x45, 0x01, 0x00, 0x93, 0x5A});  // the level-list entry

        std::map<uint16_t, uint8_t> before;
        std::vector<uint8_t> object = contact_object();
        for (int k = 0; k < 0x20; k++) before[(uint16_t)(0xFFD0 + k)] = object[k];
        for (const char* name : {"list_kind", "stop", "done", "af38", "held", "saved_hide", "sfx", "spin",
                                 "facing", "power", "pad"})
            before[kBytes.at(name)] = m.peek(kBytes.at(name));
        before[kBytes.at("spin")] = 0, before[kBytes.at("facing")] = 1, before[kBytes.at("power")] = 0;
        before[kBytes.at("pad")] = 0, before[kBytes.at("sfx")] = 0;
        set_values(before, c.set);
        for (const auto& [at, value] : before) m.poke(at, {value});
        for (const auto& [name, value] : c.set)
            if (name == "wall") m.poke(value == 1 ? wall_right : wall_left, {kWall});

        std::map<uint16_t, uint8_t> expected = before;
        if (c.reinit) {
            for (uint16_t at = 0xFFDE; at <= 0xFFEE; at++) expected[at] = 0;
            expected[kBytes.at("af38")] = 0;
            expected[kBytes.at("stop")] = 1;
        }
        set_values(expected, c.expected);

        m.log_bus({{0xA460, 0xA460}, {0xAB00, 0xAFFF}, {0xFFD0, 0xFFEF}});  // sound, lists, engine, object
        m.clear_calls();
        ASSERT_TRUE(m.call(c.entry));
        for (const auto& [at, value] : expected)
            EXPECT_EQ(m.peek(at), value) << std::hex << "at 0x" << at;
        EXPECT_EQ(m.call_count("func_16_731d"), c.defeats);
        if (c.expected.empty() && !c.reinit) {
            size_t writes = 0;
            for (const KitBusAccess& a : m.bus_log()) writes += a.write;
            EXPECT_EQ(writes, 0u) << "nothing written";
        }
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

// The order of the writes: a defeat asks for its sound before it counts the defeat, then clears
// kind, state, the first attribute byte and the class and sets engine_stop before
// engine_update_done; a re-initialisation hands the attribute byte to the set-up (which clears
// 0xFFDE-0xFFEE and then 0xAF38) before engine_stop; the bit-5 reactions set engine_update_done
// first and the hit mark last; the 0x80 class writes the list entry, kind, sprite, class, state,
// Y (low byte first), the sound and byte 2 in that order. A call of 16:731D reads "call".
TEST(GameObjectContact, defeats_and_re_initialisations_write_in_their_order) {
    using Writes = std::vector<std::pair<uint16_t, int>>;  // -1: the call of 16:731D
    const int kCall = -1;
    const uint16_t kCallLog = 0xDE00;
    struct Case {
        const char* what;
        const char* entry;
        Values set;
        Writes expected;  // the writes to these addresses, in order
    } cases[] = {
        {"bit 1: defeat with effect 6", "func_02_45aa", {{"carry", 0x02}},
         {{0xA460, 6}, {kCallLog, kCall}, {0xFFD5, 0}, {0xFFDF, 0}, {0xFFDC, 0}, {0xFFE2, 0}, {0xAF3E, 1},
          {0xAF09, 1}}},
        {"bit 2: defeat with effect 0x10", "func_02_45aa", {{"carry", 0x04}},
         {{0xA460, 0x10}, {kCallLog, kCall}, {0xFFD5, 0}, {0xFFDF, 0}, {0xFFDC, 0}, {0xFFE2, 0}, {0xAF3E, 1},
          {0xAF09, 1}}},
        {"02:45D7: effect 3, kind - 1, re-initialised", "func_02_45d7", {},
         {{0xA460, 3}, {0xFFD5, 0x20}, {0xAF38, 0x20}, {0xAF38, 0}, {0xAF3E, 1}}},
        {"bit 5, hide 0: effect 6, the same kind, then the hit mark", "func_02_45aa",
         {{"carry", 0x20}, {"hide", 0x00}},
         {{0xAF09, 1}, {0xA460, 6}, {0xAF38, 0x20}, {0xFFEB, 0}, {0xAF38, 0}, {0xAF3E, 1}, {0xFFEB, 1}}},
        {"bit 5, exactly 0x80, kind 0x11, powered player", "func_02_45aa",
         {{"carry", 0x20}, {"hide", 0x80}, {"kind", 0x11}, {"power", 1}},
         {{0xAF09, 1}, {kLink + 3, 0x12}, {0xFFD5, 0x12}, {0xFFDB, 0x1A}, {0xFFE2, 0x82}, {0xFFDF, 1},
          {0xFFD4, (kY + 0x10) & 0xFF}, {0xFFD3, (kY + 0x10) >> 8}, {0xA460, 8}, {0xFFD2, 0x10}}},
    };
    KitCart cart;
    add_object_sprite_tables(cart);
    cart.stand_ins = {{"func_16_731d"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(prog);
        m.after_start_up(0x02);
        m.fill(0xAF00, 0x100, 0x00);
        m.poke(kLink - 2, {0x03, 0x45, 0x01, 0x00, 0x93, 0x5A});
        m.poke(0xFFD0, contact_object());
        m.poke(0xA460, {0}), m.poke(0xA268, {0}), m.poke(0xA216, {0});
        std::map<uint16_t, uint8_t> bytes;
        set_values(bytes, c.set);
        for (const auto& [at, value] : bytes) m.poke(at, {value});
        std::vector<uint16_t> watched = {kCallLog};
        for (const auto& [at, value] : c.expected) watched.push_back(at);
        m.log_bus({{0xA460, 0xA460}, {0xAB00, 0xAFFF}, {kCallLog, kCallLog + 0xFF}, {0xFFD0, 0xFFEF}});
        ASSERT_TRUE(m.call(c.entry));
        Writes writes;
        for (const KitBusAccess& a : m.bus_log()) {
            if (!a.write) continue;
            if ((a.address & 0xFF00) == kCallLog) {
                if (writes.empty() || writes.back().second != kCall) writes.push_back({kCallLog, kCall});
            } else if (std::find(watched.begin(), watched.end(), a.address) != watched.end()) {
                writes.push_back({a.address, a.value});
            }
        }
        EXPECT_EQ(writes, c.expected);
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Bank 0x16 reaches the services through the home-bank trampolines, and the defeat reaches the
// count of bank 0x16 through another: each return finds its caller's bank mapped and named.

TEST(GameObjectContact, bank_0x16_reaches_a_probe_and_the_contact_service_through_the_trampolines) {
    KitCart cart;
    add_object_sprite_tables(cart);
    cart.listings = {R"(
.section 16:7E00
func_16_7e00:
        call func_3b40
        ld (0xC0D0),a
        ld a,(0x77FF)
        ld (0xC0D1),a
        ld a,(current_bank)
        ld (0xC0D2),a
        call func_3a8c
        ld (0xC0E0),a
        ld a,(0x77FF)
        ld (0xC0E1),a
        ld a,(current_bank)
        ld (0xC0E2),a
        ret
)"};
    cart.stand_ins = {{"func_16_731d", "ld a,(0x77FF)\nld (0xC0B0),a\nld a,(current_bank)\nld (0xC0B1),a\nret"}};
    // Each bank's number at 0x77FF, below the synthetic sprite boxes of bank 0x02.
    for (uint8_t bank : {0x02, 0x16}) cart.data.push_back({bank, 0x77FF, {bank}});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x02);
    m.fill(0xB000, 0x1000, kOpen);
    m.fill(0xAF00, 0x100, 0x00);
    std::vector<uint8_t> object = contact_object();
    object[0x17] = 0x02;  // struck: a defeat
    m.poke(0xFFD0, object);
    m.poke(cell(kY, kX), {0x47});  // ground under the object
    m.clear_calls();
    ASSERT_TRUE(m.call("func_16_7e00"));
    EXPECT_EQ(m.calls(), Calls{"func_16_731d"});
    EXPECT_EQ(m.peek(kFlags), 0x88) << "the probe's verdict: ground";
    EXPECT_EQ(m.peek(0xAF3E), 1) << "engine_stop after the defeat";
    EXPECT_EQ(m.peek(0xC0B0), 0x16) << "16:731D runs with bank 0x16 mapped";
    EXPECT_EQ(m.peek(0xC0B1), 0x16) << "and named";
    // Back in bank 0x02 after 0x3A78, the defeat goes on: the object's kind and class cleared.
    EXPECT_EQ(m.peek(0xFFD5), 0x00);
    EXPECT_EQ(m.peek(0xFFE2), 0x00);
    struct Return {
        const char* after;
        uint16_t record;
    } returns[] = {{"0x3B40 returns to bank 0x16", 0xC0D0}, {"0x3A8C returns to bank 0x16", 0xC0E0}};
    for (const Return& r : returns) {
        SCOPED_TRACE(r.after);
        EXPECT_EQ(m.peek(r.record), 0x16) << "A";
        EXPECT_EQ(m.peek(r.record + 1), 0x16) << "the bank mapped";
        EXPECT_EQ(m.peek(r.record + 2), 0x16) << "current_bank";
    }
    EXPECT_EQ(m.bank(), 0x02) << "the kit's far call maps its caller's bank again";
    EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
}

}  // namespace
