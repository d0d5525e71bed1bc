// The special screens' per-frame driver: the frame of the world map's special sub-modes (the
// catch screen 0x0D, the ladder screen 0x0E, the bonus screen 0x09-0x0C) as bank 0x0F runs it
// around the bank-0x18 dispatcher, without the rest of the world map. tests/README.md shows how a
// test uses it.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/game_kit.h"

// What bank 0x0F does after the dispatcher has returned, by screen:
// - kCatchScreen (0x0D): Left held (bit 5 of pad_held) in states 4-6 sets state 9; state 10
//   ends the screen;
// - kLadderScreen (0x0E): Left held in state 5 sets state 9 and map_step_counter 0x14; state 10
//   ends the screen;
// - kBonusScreen (0x09-0x0C): state 3 ends the screen (bank 0x0F then sets area screen 8 up).
// A screen that ends sets the byte kSpecialScreenEnded to 1 instead of the fade and the map
// start (or the area screen's set-up), which the driver never runs.
enum class SpecialScreen { kCatchScreen, kLadderScreen, kBonusScreen };

constexpr uint16_t kSpecialScreenDriver = 0x7F00;  // in bank 0x0F: func_0f_7f00
constexpr uint16_t kSpecialScreenEnded = 0xDD90;   // work RAM, 1 once the screen has ended

// The driver's listing, at 0F:7F00: map_frame_counter + 1, A = 0x18 and HL = the screen's
// dispatcher (18:4512, 18:4028 or 18:4A81), a call of the far jump 0x3E00 (the dispatcher's tail
// comes back through 0x3E07 with bank 0x0F mapped), then the screen's checks, then RET.
inline std::string special_screen_driver_listing(SpecialScreen screen) {
    const char* dispatcher = screen == SpecialScreen::kCatchScreen    ? "0x4512"
                             : screen == SpecialScreen::kLadderScreen ? "0x4028"
                                                                      : "0x4A81";
    std::string s = ".section 0F:7F00\nfunc_0f_7f00:\n"
                    "ld hl,map_frame_counter\ninc (hl)\nld a,0x18\nld hl," +
                    std::string(dispatcher) + "\ncall func_3e00\n";
    switch (screen) {
    case SpecialScreen::kCatchScreen:
        s += "ld a,(map_state_selector)\ncp 0x04\njr c,.end\ncp 0x07\njr nc,.end\n"
             "ldh a,(pad_held)\nbit 5,a\njr z,.end\nld a,0x09\nld (map_state_selector),a\n"
             ".end:\nld a,(map_state_selector)\ncp 0x0A\nret nz\n";
        break;
    case SpecialScreen::kLadderScreen:
        s += "ld a,(map_state_selector)\ncp 0x05\njr nz,.end\nldh a,(pad_held)\nbit 5,a\njr z,.end\n"
             "ld a,0x09\nld (map_state_selector),a\nld a,0x14\nld (map_step_counter),a\n"
             ".end:\nld a,(map_state_selector)\ncp 0x0A\nret nz\n";
        break;
    case SpecialScreen::kBonusScreen:
        s += "ld a,(map_state_selector)\ncp 0x03\nret nz\n";
        break;
    }
    s += "ld a,0x01\nld (" + std::to_string(kSpecialScreenEnded) + "),a\nret\n";
    return s;
}

inline void add_special_screen_driver(KitCart& cart, SpecialScreen screen) {
    cart.listings.push_back(special_screen_driver_listing(screen));
}

// A special screen as its set-up leaves the frame: bank 0x0F mapped (after_start_up), interrupts
// off and IE 0, the map's work area 0xA600-0xA7FF zero, map_submode set, the figure's sprite
// arguments of both special screens (y 0x7C, x 0xF0, attribute 0, in front), pads released and
// the end byte clear.
inline void prepare_special_screen(KitMachine& m, uint8_t submode) {
    m.after_start_up(0x0F);
    m.set8("IE", 0x00);
    m.fill(0xA600, 0x200, 0x00);
    m.set8("map_submode", submode);
    m.set8("sprite_draw_y", 0x7C);
    m.set8("sprite_draw_x", 0xF0);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("sprite_draw_front", 0x01);
    m.set8("pad_held", 0x00);
    m.set8("pad_pressed", 0x00);
    m.poke(kSpecialScreenEnded, {0x00});
}

// One frame of the screen: the driver from the work-RAM trampoline (lockstep throughout).
inline ::testing::AssertionResult special_screen_frame(KitMachine& m) { return m.call("func_0f_7f00"); }

inline bool special_screen_ended(const KitMachine& m) { return m.peek(kSpecialScreenEnded) == 1; }
