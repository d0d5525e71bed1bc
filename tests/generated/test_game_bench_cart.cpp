// The whole-game benchmark's cartridge (bench/make_game_cart.cpp) as bench/workloads.sh plays it:
// the program itself runs it headless from power-on to where a phase is measured (with the input
// script for the world map) and writes a savestate there; the savestate, loaded into the kit's two
// machines, shows the phase in place, and the machines then play on in lockstep (compared where
// frames end) to show that it goes on as the benchmark needs: the title waiting, the world map's
// overview with its song, the attract demo walking through the level's objects.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "runtime/state/savestate.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/run_program.h"
#include "tests/support/same_machine.h"
#include "tests/support/sound_kit.h"
#include "tests/support/test_cart.h"
#include "tests/support/whole_run_cart.h"

namespace {

// Runs the program headless on the cartridge for `frames` frames, with the benchmark's input
// script when `input` is set, and loads the savestate it writes at the end into both machines.
::testing::AssertionResult play_to(KitMachine& m, int frames, bool input) {
    TestTempDir dir;
    std::string rom = dir.write_file("game.ot", m.prog.image);
    std::string saves = dir.file("saves"), state = dir.file("phase.state");
    if (rom.empty() || mkdir(saves.c_str(), 0700) != 0) return ::testing::AssertionFailure() << "no scratch directory";
    ProgramLaunch launch;
    launch.args = {"--rom", rom, "--headless", "--limit-frames", std::to_string(frames), "--save-dir", saves,
                   "--save-state-file", state};
    if (input) launch.args.insert(launch.args.end(), {"--input", kGameBenchInput});
    launch.working_dir = dir.path;
    ProgramRun run = run_program(launch);
    if (run.exit_code != 0) return ::testing::AssertionFailure() << "the program failed: " << run.err;
    for (OTContext* c : {m.t, m.i})
        if (!ot_context_load_state_file(c, state.c_str())) return ::testing::AssertionFailure() << "the savestate did not load";
    return same_machine(m.t, m.i);
}

void expect_no_fallback_at_listed(KitMachine& m) {
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

TEST(GameBench, the_title_waits_until_its_phase_ends_then_the_demo_starts) {
    KitMachine m(game_bench_program());
    m.compare_every_step = false;
    ASSERT_TRUE(play_to(m, kGameBenchTitleEnd, false));
    EXPECT_EQ(m.get8("game_state"), 0x01);
    EXPECT_GE(m.get8("frame_timer", 1), 0x01) << "the timer has not run out";
    int frames = 0;
    while (m.get8("game_state") == 0x01 && frames < 40) {
        ASSERT_TRUE(m.run_frames(1));
        frames++;
    }
    EXPECT_EQ(m.get8("game_state"), 0x0B) << "the demo's level start";
    EXPECT_EQ(m.get8("demo_flags"), 0x0F);
    EXPECT_EQ(m.get8("level_number"), 0x00);
    expect_no_fallback_at_listed(m);
}

TEST(GameBench, the_input_script_leads_to_the_world_map_where_the_song_plays) {
    KitMachine m(game_bench_program());
    m.compare_every_step = false;
    ASSERT_TRUE(play_to(m, kGameBenchMapFrame, true));
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_submode"), 0x00) << "the overview";
    EXPECT_EQ(m.get8("palette_bg"), 0xE4) << "faded in";
    EXPECT_EQ(m.get8("music_current"), 0x06) << "the overview's song";
    // Nothing pressed: the overview stays, and its song's notes start on all four channels (the
    // trigger bit of each channel's last register), again and again as the song loops.
    watch_sound(m);
    ASSERT_TRUE(m.run_frames(240));
    EXPECT_EQ(m.get8("game_state"), 0x0C);
    EXPECT_EQ(m.get8("map_submode"), 0x00);
    int triggers[4] = {};
    for (const auto& w : sound_writes(m)) {
        const uint16_t last[4] = {0xFF14, 0xFF19, 0xFF1E, 0xFF23};
        for (int c = 0; c < 4; c++) triggers[c] += w.first == last[c] && (w.second & 0x80);
    }
    // 240 frames: channel 1 changes note every 16 frames, channel 2 every 32, the wave channel
    // every 24, the noise channel every 8.
    EXPECT_GE(triggers[0], 240 / 16 - 1);
    EXPECT_GE(triggers[1], 240 / 32 - 1);
    EXPECT_GE(triggers[2], 240 / 24 - 1);
    EXPECT_GE(triggers[3], 240 / 8 - 1);
    expect_no_fallback_at_listed(m);
}

TEST(GameBench, the_demo_walks_the_level_through_its_objects) {
    KitMachine m(game_bench_program());
    m.compare_every_step = false;
    ASSERT_TRUE(play_to(m, kGameBenchLevelFrame, false));
    EXPECT_EQ(m.get8("game_state"), 0x04);
    EXPECT_EQ(m.get8("demo_flags"), 0x0F);
    EXPECT_EQ(m.get8("level_bank"), kGameDemoLevelBank);
    uint16_t x0 = m.get16("player_x"), camera0 = m.get16("camera_x");
    // The demo holds Right for kGameDemoRightFrames frames from the level's start: the phase
    // lasts long enough for the benchmark's runs of up to 2 x 900 frames.
    EXPECT_LT(x0 - 0x0100 + 2 * 900, kGameDemoRightFrames);
    int seen_kinds = 0;
    for (int frame = 0; frame < 300; frame++) {
        ASSERT_TRUE(m.run_frames(1)) << "frame " << frame;
        ASSERT_EQ(m.get8("game_state"), 0x04) << "frame " << frame;
        for (int slot = 0; slot < 16; slot++) {
            uint8_t kind = m.peek((uint16_t)(0xAD05 + 0x20 * slot));
            if (kind == 0) continue;
            ASSERT_TRUE(kind == 0x56 || kind == 0x57 || kind == 0x5E || kind == 0x5F) << std::hex << (int)kind;
            seen_kinds |= 1 << (kind == 0x56 ? 0 : kind == 0x57 ? 1 : kind == 0x5E ? 2 : 3);
        }
    }
    // Along the floor at walking speed, the camera following; all four kinds of the list came in.
    EXPECT_GE(m.get16("player_x"), x0 + 250);
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get8("player_on_ground"), 0xFF);
    EXPECT_GE(m.get16("camera_x"), camera0 + 250);
    EXPECT_EQ(seen_kinds, 0x0F);
    expect_no_fallback_at_listed(m);
}

}  // namespace
