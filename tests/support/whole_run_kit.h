// Runs of the game from power-on through its main loop, frame by frame: both machines read the
// same joypad lines, and each stretch of a run holds its buttons until its condition holds,
// within a bound of frames (tests/generated/test_game_whole_run.cpp,
// tests/generated/test_game_map_area_visits.cpp). tests/README.md shows how a test uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/game_kit.h"

// The joypad lines both machines read (OTContext::joypad_lines): lines[0] the directions,
// lines[1] the buttons, active low. `hold` takes the bits of pad_held (A 0x01, B 0x02, Select
// 0x04, Start 0x08, Right 0x10, Left 0x20, Up 0x40, Down 0x80).
struct PadLines {
    uint8_t lines[2] = {0xFF, 0xFF};
    void hold(uint8_t buttons) {
        lines[0] = (uint8_t)~(buttons >> 4);
        lines[1] = (uint8_t)~(buttons & 0x0F);
    }
};

// The translated machine's next instruction lies in ROM no listing covers (the cartridge's trap
// bytes).
bool at_trap(const KitMachine& m);

// The run: both machines read `pad`; `states` notes game_state at each frame end where it
// changed.
struct WholeRun {
    KitMachine& m;
    PadLines pad;
    int frames = 0;
    std::vector<uint8_t> states;

    explicit WholeRun(KitMachine& machine);
    // Runs to the end of the frame, or to the first step before which `stop` holds. Fails on a
    // difference between the machines, a fallback at a listed address, or unlisted code reached.
    ::testing::AssertionResult frame(const std::function<bool()>& stop = nullptr);
    // Holds `buttons` and runs until `stop` holds before a step, within `bound` frames.
    ::testing::AssertionResult until_step(const char* what, uint8_t buttons, const std::function<bool()>& stop,
                                          int bound);
    // Holds `buttons` and runs whole frames until `done` holds at a frame end, within `bound`
    // frames.
    ::testing::AssertionResult until(const char* what, uint8_t buttons, const std::function<bool(KitMachine&)>& done,
                                     int bound);
    // A savestate of the translated machine, loaded into both machines; the run goes on from it.
    ::testing::AssertionResult reload_savestate();
};

// Conditions for `until`.
inline std::function<bool(KitMachine&)> state_is(uint8_t s) {
    return [s](KitMachine& k) { return k.get8("game_state") == s; };
}
inline std::function<bool(KitMachine&)> phase_is(uint8_t p) {
    return [p](KitMachine& k) { return k.get8("screen_phase") == p; };
}
inline std::function<bool(KitMachine&)> selector_is(uint8_t s) {
    return [s](KitMachine& k) { return k.get8("map_state_selector") == s; };
}
