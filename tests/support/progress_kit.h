// Fixtures for the progress screens of bank 0x0C: the icon tables and the tile-window source with
// made-up contents, and tagged figures for the metasprite writer 01:5297, so that each icon drawn
// names its figure by its tile and stands at its table place in oam_shadow.
#pragma once

#include <cstdint>
#include <vector>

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

// A cart with all three.
inline KitCart progress_cart() {
    KitCart cart;
    cart.header.min_banks = 16;
    add_progress_icon_tables(cart);
    add_tile_window_source(cart);
    add_tagged_figures(cart);
    return cart;
}
