// Fixtures of the save-slot screen of bank 0x0C (game states 0x19 and 0x1A): a cart with the
// general sprite writers drawing tagged figures, a tagged screen map and the erase look's
// offsets in ROM; the screen as its set-up and drop leave it; one frame of the handler with the
// buttons of that frame; the three save records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

// The three records and the byte each slot's counter shows (the saved cleared count).
inline constexpr uint16_t kSlotRecord[3] = {0xA000, 0xA050, 0xA0A0};
inline constexpr uint16_t kSlotCounter[3] = {0xA042, 0xA092, 0xA0E2};

// The four bytes of 0C:412A that the frame handler adds to the erase-mode figures, by
// (frame_counter & 0x0C) >> 2: an even and an odd offset on each side.
inline const std::vector<uint8_t> kSlotEraseOffsets = {0x00, 0x01, 0x02, 0x05};

// The four bytes of 0C:41C2 (erase_jump_sprites) that the erase animation draws its jumping
// figure with, by (timer >> 3) & 3: figures nothing else on the screen draws.
inline const std::vector<uint8_t> kSlotJumpSprites = {0x3A, 0x4B, 0x5C, 0x6D};

// The screen map's bytes at 0C:4A52: each names its place in the map.
inline uint8_t slot_map_byte(unsigned k) { return (uint8_t)(k * 7 + (k >> 8) * 3 + 1); }

// A valid record: progress bytes from a seed, `cleared` at 0x42, their 8-bit sum at 0x45, the
// signature at 0x46-0x49, bytes 0x4A-0x4F anything.
inline std::vector<uint8_t> slot_record(uint8_t seed, uint8_t cleared) {
    std::vector<uint8_t> r(0x50);
    for (int i = 0; i < 0x45; i++) r[i] = (uint8_t)(seed + i * 13);
    r[0x42] = cleared;
    uint8_t sum = 0;
    for (int i = 0; i < 0x45; i++) sum = (uint8_t)(sum + r[i]);
    r[0x45] = sum;
    r[0x46] = 0x12, r[0x47] = 0x34, r[0x48] = 0x56, r[0x49] = 0x78;
    for (int i = 0x4A; i < 0x50; i++) r[i] = (uint8_t)(0xE0 + i);
    return r;
}

// A record as the reset leaves it: lives 5, all else 0, sum byte 0x02, the signature; the last
// six bytes kept.
inline std::vector<uint8_t> slot_record_reset(const std::vector<uint8_t>& before) {
    std::vector<uint8_t> r(before);
    for (int i = 0; i < 0x45; i++) r[i] = 0x00;
    r[0x43] = 0x05;
    r[0x45] = 0x02;
    r[0x46] = 0x12, r[0x47] = 0x34, r[0x48] = 0x56, r[0x49] = 0x78;
    return r;
}

// The cart: figures 0x00-0xFF of 01:4000 tagged (one entry each, its tile the figure's number,
// at the reference point), the screen map, the erase offsets and the erase animation's figures
// in bank 0x0C, and logged stand-ins for the phases 5 and 6 (0C:41C6, 0C:4140) while no game
// listing has them.
inline KitCart slot_screen_cart() {
    KitCart cart;
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0x00, 0xFF);
    figures.add_to(cart);
    AsmCartData map{0x0C, 0x4A52, std::vector<uint8_t>(0x400)};
    for (unsigned k = 0; k < 0x400; k++) map.bytes[k] = slot_map_byte(k);
    cart.data.push_back(map);
    cart.data.push_back({0x0C, 0x412A, kSlotEraseOffsets});
    cart.data.push_back({0x0C, 0x41C2, kSlotJumpSprites});
    for (const char* phase : {"func_0c_41c6", "func_0c_4140"})
        if (!game_lists(phase)) cart.stand_ins.push_back({phase});
    return cart;
}

// The program of slot_screen_cart, built once for the tests that share it.
inline KitProgram& slot_screen_program() {
    static KitProgram prog;
    static bool built = prog.build(slot_screen_cart());
    EXPECT_TRUE(built);
    return prog;
}

// What the screen holds when its set-up and the drop are over: phase 1, the figure standing
// above slot `x` (0x28, 0x48, 0x68, 0x88) facing `facing`, normal mode, records valid with the
// counts 0x01, 0x23, 0x45; bank 0x0C mapped.
struct SlotScreen {
    uint8_t phase = 1, timer = 0, x = 0x28, y = 0x7C, facing = 0x01, erase = 0x00, alt = 0x00;
    uint8_t anim = 0x00, frame_counter = 0x00;
};
inline void prepare_slot_screen(KitMachine& m, const SlotScreen& s = {}) {
    m.after_start_up(0x0C);
    for (int k = 0; k < 3; k++) m.poke(kSlotRecord[k], slot_record((uint8_t)(0x31 * (k + 1)), (uint8_t)(0x01 + 0x22 * k)));
    m.set8("game_state", 0x1A);
    m.set8("screen_phase", s.phase);
    m.set8("screen_phase_timer", s.timer);
    m.set8("player_x", s.x);
    m.set8("player_y", s.y);
    m.set8("player_facing", s.facing);
    m.set8("erase_mode", s.erase);
    m.set8("alt_mode_flag", s.alt);
    m.set8("figure_anim_counter", s.anim);
    m.set8("frame_counter", s.frame_counter);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("oam_fill_offset", 0x00);
    m.set8("oam_prev_fill", 0x00);
}

// One frame of the handler as the main loop and VBlank give it: the buttons of the frame
// (pad_pressed the new ones among `held`), the sound requests and the fill offset cleared, the
// handler run through the far jump's bank 0x0C, then frame_counter + 1.
inline ::testing::AssertionResult slot_screen_frame(KitMachine& m, uint8_t held = 0x00, uint8_t pressed = 0x00) {
    m.set8("pad_held", held);
    m.set8("pad_pressed", pressed);
    m.set8("sfx_request_pulse", 0x00);
    m.set8("sfx_request_noise", 0x00);
    m.set8("oam_fill_offset", 0x00);
    ::testing::AssertionResult ran = m.call("func_0c_405f");
    m.set8("frame_counter", (uint8_t)(m.get8("frame_counter") + 1));
    return ran;
}

// The figure's entry of this frame's oam_shadow: the one in front of the six counter digits.
inline KitOamEntry slot_screen_figure(const KitMachine& m) {
    KitOamEntries drawn = kit_oam_drawn(m);
    return drawn.size() >= 7 ? drawn[drawn.size() - 7] : KitOamEntry{};
}

// The six counter digits drawn at Y 0x58 for the slots' counts, each nibble tile 0x80 + nibble;
// or for the counts the three records hold now.
inline KitOamEntries slot_counter_digits(const uint8_t counts[3], uint8_t attr = 0x00) {
    KitOamEntries out;
    for (int k = 0; k < 3; k++) {
        uint8_t x = (uint8_t)(0x20 + 0x20 * k);
        out.push_back({0x58, x, (uint8_t)(0x80 + (counts[k] >> 4)), attr});
        out.push_back({0x58, (uint8_t)(x + 8), (uint8_t)(0x80 + (counts[k] & 0x0F)), attr});
    }
    return out;
}
inline KitOamEntries slot_counter_digits(const KitMachine& m) {
    const uint8_t counts[3] = {m.peek(kSlotCounter[0]), m.peek(kSlotCounter[1]), m.peek(kSlotCounter[2])};
    return slot_counter_digits(counts);
}

// Whole runs from power-on. The two groups of joypad lines, active low: directions Right, Left,
// Up, Down in bits 0-3, buttons A, B, Select, Start in bits 0-3.
struct SlotPadLines {
    uint8_t lines[2] = {0xFF, 0xFF};
    void hold(uint8_t buttons) {
        lines[0] = (uint8_t)~(buttons >> 4);
        lines[1] = (uint8_t)~(buttons & 0x0F);
    }
};
// slot_screen_cart with unlogged returns for the services the start-up and the main loop reach
// (0x2080, 0x38C4, 0x208C, 0x20A7, 0x387E, 0x076E).
inline KitCart slot_screen_run_cart() {
    KitCart cart = slot_screen_cart();
    for (const char* name : {"func_2080", "func_38c4", "func_208c", "func_20a7", "func_387e", "func_076e"})
        cart.stand_ins.push_back({name, "ret", false});
    return cart;
}
// Both machines read `pad` (which must outlive the run) and run from power-on to the main loop
// (0x0264).
inline ::testing::AssertionResult slot_screen_run_start(KitMachine& m, SlotPadLines& pad) {
    m.each([&pad](OTContext* c) { c->joypad_lines = pad.lines; });
    return m.run_until([](const OTContext* c) { return c->pc == 0x0264; });
}
