// A level played for 300 frames from power-on: the main loop, the state dispatch, the level-play
// frame, the player's listed steps and the VBlank handler run translated in lockstep with the
// interpreter, with stand-ins for the services that are not listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

TEST(LevelRun, a_level_plays_300_frames_translated_in_lockstep) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(level_run_cart()));
    KitMachine m(prog);
    // Power-on to the main loop, then the first pass of state 0x00 (a stand-in).
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    start_level_run(m);
    ASSERT_TRUE(m.run_frames(1));
    uint64_t first = m.frames;
    uint16_t x0 = m.get16("player_x");
    for (int frame = 0; frame < 300; frame++) {
        m.clear_calls();
        ASSERT_TRUE(m.run_frames(1)) << "frame " << frame;
        ASSERT_EQ(m.call_count("func_0f74"), 1) << "frame " << frame;  // one level-play frame
        ASSERT_EQ(m.call_count("func_02_4000"), 1) << "frame " << frame;
        ASSERT_EQ(m.get8("game_state"), 0x04) << "frame " << frame;
    }
    EXPECT_EQ(m.frames - first, 300u);
    // One pixel a frame to the right along the floor, standing all the way, at walking speed.
    EXPECT_EQ(m.get16("player_x"), (uint16_t)(x0 + 300));
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get8("player_on_ground"), 0xFF);
    EXPECT_EQ(m.get8("player_x_speed"), 0xBF);
    EXPECT_EQ(m.get8("player_facing"), 0x01);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
    for (uint16_t entry : {0x05D8, 0x1401, 0x1C02, 0x12A2, 0x1416, 0x1704, 0x181F, 0x14C2})
        EXPECT_TRUE(prog.listed.count({0, entry})) << std::hex << entry;
}

// The level run's benchmark cartridge (bench/make_game_cart.cpp, --level) runs from power-on with no stand-in
// over listed code but the title set-up's hand-over: the game loads the level from its header,
// block map stream and packed object list, and the demo input walks the player right along the
// floor while the camera follows and the objects of the list come in.
TEST(LevelRun, the_benchmark_cartridge_loads_its_level_and_plays_it) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(level_bench_cart()));
    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x05D8; }));  // the first level-play frame
    EXPECT_EQ(m.get8("game_state"), 0x04);
    EXPECT_EQ(m.get8("LCDC"), 0xE3);
    EXPECT_EQ(m.get16("player_x"), 0x0100);
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get16("camera_x"), kBenchCameraX);
    EXPECT_EQ(m.get8("level_bank"), kBenchLevelBank);
    // The block map as the stream gives it: block 0x10 in row 0x12, block 0x60 elsewhere.
    EXPECT_EQ(m.peek(kLevelMapStart + kLevelFloorRow * 0x100 + 0x80), 0x10);
    EXPECT_EQ(m.peek(kLevelMapStart + (kLevelFloorRow + 1) * 0x100), 0x60);
    EXPECT_EQ(m.peek(0xDFFF), 0x60);
    // The object list unpacked behind the sentinel entry: X high, X low, spawn state, Y high, Y low,
    // kind; the end mark behind the last.
    size_t count = sizeof kBenchObjects / sizeof kBenchObjects[0];
    for (size_t k = 0; k < count; k++) {
        const BenchObject& o = kBenchObjects[k];
        EXPECT_EQ(peek_bytes(m, (uint16_t)(0xAB06 + 6 * k), 6),
                  (std::vector<uint8_t>{(uint8_t)(o.x >> 8), (uint8_t)o.x, 0x00, (uint8_t)(o.y >> 8), (uint8_t)o.y, o.kind}))
            << k;
    }
    EXPECT_EQ(peek_bytes(m, (uint16_t)(0xAB06 + 6 * count), 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    ASSERT_TRUE(m.run_frames(40));
    // Right held: the player walked right, standing on the floor; the camera followed; objects of
    // the list's kinds hold slots.
    EXPECT_GT(m.get16("player_x"), 0x0110);
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get8("player_on_ground"), 0xFF);
    EXPECT_GT(m.get16("camera_x"), kBenchCameraX);
    EXPECT_EQ(m.get8("game_state"), 0x04);
    int objects = 0;
    for (int slot = 0; slot < 16; slot++) {
        uint8_t kind = m.peek((uint16_t)(0xAD05 + 0x20 * slot));
        if (kind == 0) continue;
        objects++;
        EXPECT_TRUE(kind == 0x56 || kind == 0x57 || kind == 0x5E || kind == 0x5F) << std::hex << (int)kind;
    }
    EXPECT_GE(objects, 1);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

}  // namespace
