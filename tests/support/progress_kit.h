// Fixtures for the progress screens of bank 0x0C: the icon tables and the tile-window source with
// made-up contents, and tagged figures for the metasprite writer 01:5297, so that each icon drawn
// names its figure by its tile and stands at its table place in oam_shadow.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/bus.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

// The icon tables 0C:4985 (X), 0C:499D (Y) and 0C:49B5 (figure), 24 entries each. Every entry
// differs from the others, so a read of a wrong entry shows; entry 16 (the fourth icon) has the
// Y 0xF0, near the bottom of the 8-bit range, so an added offset wraps there.
inline uint8_t progress_icon_x(int entry) { return (uint8_t)(0x08 + 6 * entry); }
inline uint8_t progress_icon_y(int entry) { return entry == 16 ? 0xF0 : (uint8_t)(0x21 + 5 * entry); }
inline uint8_t progress_icon_figure(int entry) { return (uint8_t)(0x40 + entry); }

// The table entries of the six icons, in slot order.
inline const int kProgressIconEntries[6] = {5, 9, 13, 16, 19, 23};

// The tile-window source 0C:4A2A: its 40 bytes (the save-slot screen's map follows at 0C:4A52),
// byte k = 0x80 + k.
inline uint8_t tile_window_byte(int k) { return (uint8_t)(0x80 + k); }

inline void add_progress_icon_tables(KitCart& cart) {
    std::vector<uint8_t> tables(72);
    for (int n = 0; n < 24; n++) {
        tables[n] = progress_icon_x(n);
        tables[24 + n] = progress_icon_y(n);
        tables[48 + n] = progress_icon_figure(n);
    }
    cart.data.push_back({0x0C, 0x4985, tables});
}

inline void add_tile_window_source(KitCart& cart) {
    std::vector<uint8_t> bytes(40);
    for (int k = 0; k < 40; k++) bytes[k] = tile_window_byte(k);
    cart.data.push_back({0x0C, 0x4A2A, bytes});
}

// Every figure 0x00-0xFF of the metasprite writer is one entry (0, 0, n, 0) at the reference
// point (table 01:4000, lists from 01:4200, clear of bank 0x01's listings).
inline void add_tagged_figures(KitCart& cart) {
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0x00, 0xFF);
    figures.add_to(cart);
}

// The progress scene's tiles (0C:4C92, 0x1800 bytes, copied to 0x8000) and background map
// (0C:6492, 0x300 bytes, to 0x9800): every byte tells its place, and no map byte of the block
// (rows 10-14, columns 8-11, the one the set-up fills with tile 0x74) is 0x74.
inline uint8_t progress_scene_tile_byte(int k) { return (uint8_t)(k * 7 + (k >> 8) + 1); }
inline uint8_t progress_scene_map_byte(int k) {
    uint8_t v = (uint8_t)(k * 3 + (k >> 8) + 0x20);
    return v == 0x74 ? 0x75 : v;
}
// Whether map entry k (0x9800 + k) lies in the block.
inline bool progress_block_entry(int k) {
    int row = k / 32, column = k % 32;
    return row >= 10 && row <= 14 && column >= 8 && column <= 11;
}

inline void add_progress_scene(KitCart& cart) {
    std::vector<uint8_t> tiles(0x1800), map(0x300);
    for (int k = 0; k < 0x1800; k++) tiles[k] = progress_scene_tile_byte(k);
    for (int k = 0; k < 0x300; k++) map[k] = progress_scene_map_byte(k);
    cart.data.push_back({0x0C, 0x4C92, tiles});
    cart.data.push_back({0x0C, 0x6492, map});
}

// The LCD on (LCDC 0x91) in both machines, so that the set-up's LCD-off wait sees LY 0x91.
inline void progress_lcd_on(KitMachine& m) {
    m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x91); });
}

// The six progress flag bytes in slot order.
inline const char* const kProgressFlagBytes[6] = {"progress_flags",      "progress_flags_a851",
                                                  "progress_flags_a865", "progress_flags_a85f",
                                                  "progress_flags_a859", "progress_flags_a856"};

// Bit 7 of each flag byte from `mask` (bit s: slot s); the other bits set in every second byte.
inline void set_progress_flags(KitMachine& m, int mask) {
    for (int s = 0; s < 6; s++)
        m.set8(kProgressFlagBytes[s], (uint8_t)((mask >> s & 1 ? 0x80 : 0x00) | (s & 1 ? 0x7F : 0x00)));
}

// A progress screen as its set-up and the frames before leave it: bank `bank` mapped, game state
// `state` at `phase`, the figure at (x, y), the sprite attribute, the fill offset and the frame
// counter 0, the flags of `flags` (set_progress_flags) and `icon_count` in progress_icon_count.
inline void prepare_progress_screen(KitMachine& m, uint8_t bank, uint8_t state, uint8_t phase, uint8_t x, uint8_t y,
                                    int flags, uint8_t icon_count) {
    m.after_start_up(bank);
    m.set8("game_state", state);
    m.set8("screen_phase", phase);
    m.set8("player_x", x);
    m.set8("player_y", y);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("oam_fill_offset", 0x00);
    m.set8("frame_counter", 0x00);
    set_progress_flags(m, flags);
    m.set8("progress_icon_count", icon_count);
}

// What one pass of the main loop left, read after the game-state dispatch returned.
struct ProgressFrame {
    uint8_t state = 0, phase = 0, phase_timer = 0, figure_y = 0;
    KitOamEntries drawn;  // oam_shadow from 0xA100 up to oam_fill_offset
    uint8_t palettes[3] = {};  // palette_bg, palette_obj0, palette_obj1
    uint16_t frame_timer = 0;
};

// Passes of the game-state dispatch 0x02AD from the kit's trampoline (pad_pressed given per
// frame), each followed by what the VBlank handler and the frame wait do before the next:
// frame_timer - 1 (held at 0), frame_counter + 1, oam_fill_offset 0. `log` keeps every frame.
struct ProgressScreen {
    KitMachine& m;
    std::vector<ProgressFrame> log;
    explicit ProgressScreen(KitMachine& machine) : m(machine) {}

    ::testing::AssertionResult frame(uint8_t pad = 0x00) {
        m.set8("pad_pressed", pad);
        ::testing::AssertionResult r = m.call("func_02ad");
        if (!r) return r << " (frame " << log.size() + 1 << ")";
        ProgressFrame f;
        f.state = m.get8("game_state");
        f.phase = m.get8("screen_phase");
        f.phase_timer = m.get8("screen_phase_timer");
        f.figure_y = m.get8("player_y");
        f.drawn = kit_oam_drawn(m);
        f.palettes[0] = m.get8("palette_bg");
        f.palettes[1] = m.get8("palette_obj0");
        f.palettes[2] = m.get8("palette_obj1");
        f.frame_timer = m.get16("frame_timer");
        log.push_back(f);
        uint16_t timer = m.get16("frame_timer");
        if (timer) m.set16("frame_timer", (uint16_t)(timer - 1));
        m.set8("frame_counter", (uint8_t)(m.get8("frame_counter") + 1));
        m.set8("oam_fill_offset", 0x00);
        return r;
    }
    ::testing::AssertionResult frames(int n) {
        for (int k = 0; k < n; k++) {
            ::testing::AssertionResult r = frame();
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
};

// A cart with all three.
inline KitCart progress_cart() {
    KitCart cart;
    cart.header.min_banks = 16;
    add_progress_icon_tables(cart);
    add_tile_window_source(cart);
    add_tagged_figures(cart);
    return cart;
}
