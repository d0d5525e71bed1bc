// The synthetic cartridge of the whole-game runs (tests/generated/test_game_whole_run.cpp) and of
// the whole-game benchmark (bench/make_game_cart.cpp): every game listing, a bank controller with
// battery-backed RAM, and the smallest data the run's path reads: a world map of a few nodes, a
// level, the cut-scene's text, the special screens' lists, the sound driver's tables.
#pragma once

#include <cstdint>

#include "tests/support/game_kit.h"

// The world map's nodes and the level they lead to.
constexpr uint8_t kLevelNode = 0x01, kLevel = 0x01;
constexpr uint8_t kCheckNode = 0x03, kLastLevel = 0x18;
constexpr uint8_t kCatchNode = 0x04;  // even: its level's special item opens the catch screen
constexpr uint8_t kBonusNode = 0x6E;  // the cheapest paid sequence: 30 collectibles
constexpr uint8_t kAwardFlagOffset = 0x05, kAwardStopY = 0x10;
constexpr uint16_t kNode0Figure = 0x4020;  // map_figure_pos of node 0: X 0x20, Y 0x40
constexpr uint8_t kLadderMarkerY = 0x60, kLadderPrizeY = 0x60;  // the ladder screen's records 14 and 4

// The level: its header record (named by the level header table of bank 0x01), the block map
// stream of its bank, its two 48-byte tables, an empty object list and its bytes of the home
// bank's per-level tables. The player starts above a floor of solid blocks (row 10) and walks
// right to a column of goal blocks (column 8, rows 0-9); everything else is passable.
constexpr uint8_t kLevelBank = 0x09;
constexpr uint8_t kGoalBlock = 0x4A, kFloorBlock = 0x01, kAirBlock = 0x60;
constexpr uint8_t kFloorRow = 10, kGoalColumn = 8;
constexpr uint16_t kLevelRecord = 0x7F00;  // in bank 0x01

// The story cut-scene's page (bank 0x1A) and the special screens.
constexpr uint16_t kSceneText = 0x56CE;  // in bank 0x1A
const char* const kTextRows[2] = {"THE MARSH IS QUIET  ", "AGAIN. THE END.     "};
constexpr uint8_t kGrabberY = 0x40;
constexpr uint8_t kBonusPrize = 0x05;

// The cartridge of the whole run; with `music`, every song plays (the song kit's notes on all four
// channels, looping) instead of being silent.
KitCart whole_run_cart(bool music = false);
// The program of whole_run_cart(), assembled once per test program.
KitProgram& whole_run_program();

// The whole-game benchmark's cartridge (bench/make_game_cart.cpp): the whole run's cartridge with
// music, and an attract demo that plays the level of the level run's benchmark (level 0, its bank
// kGameDemoLevelBank, objects of four kinds along the floor) with Right held for
// kGameDemoRightFrames frames, whichever of the four demos the title starts.
constexpr uint8_t kGameDemoLevelBank = 0x0A;
constexpr uint16_t kGameDemoLevelRecord = 0x7F20;  // in bank 0x01
constexpr int kGameDemoRightPairs = 8;
constexpr int kGameDemoRightFrames = kGameDemoRightPairs * 0xFF;
KitCart game_bench_cart();
// Its program, assembled once per test program.
KitProgram& game_bench_program();

// The input script that takes the benchmark's game from the title to the world map (the program's
// --input format: frame, buttons, frames held): Start on the title, then Start on the save-slot
// screen, which enters slot 0.
constexpr const char* kGameBenchInput = "F100:S:2,F200:S:2";
// The benchmark's phases, in frames of a run from power-on: the title stands until the attract
// demo starts (after 0x441 frames of its timer) when nothing is pressed; with the input script the
// world map's overview stands, faded in and its song playing, from kGameBenchMapFrame on, for as
// long as nothing is pressed; without input the demo plays the level from kGameBenchLevelFrame
// on, for a good part of kGameDemoRightFrames.
constexpr int kGameBenchTitleEnd = 1080;
constexpr int kGameBenchMapFrame = 330;
constexpr int kGameBenchLevelFrame = 1140;
