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

// The level run's benchmark cartridge (bench/make_level_cart) lays the same level in by itself
// and plays it the same way from power-on.
TEST(LevelRun, the_benchmark_cartridge_sets_its_level_up_and_plays_it) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(level_bench_cart()));
    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    EXPECT_EQ(m.get8("game_state"), 0x04);
    EXPECT_EQ(m.get16("player_x"), 0x0100);
    EXPECT_EQ(m.peek(kLevelMapStart + kLevelFloorRow * 0x100 + 0x80), 0x10);
    EXPECT_EQ(m.peek(kLevelMapStart + kLevelMapSize - 1), 0x60);
    EXPECT_EQ(m.bank(), 0x01);
    ASSERT_TRUE(m.run_frames(2));
    uint16_t x0 = m.get16("player_x");
    ASSERT_TRUE(m.run_frames(20));
    EXPECT_EQ(m.get16("player_x"), (uint16_t)(x0 + 20));
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get8("game_state"), 0x04);
}

}  // namespace
