// Fixtures for tests of the main object engine of bank 0x02 and of the code it runs (the spawner,
// the state handlers' services): a cart with the pass's two interpreted first instructions, the
// services it calls as stand-ins and synthetic sprite and box tables; object slot records; the
// camera, player and engine state a level leaves between two passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

// The engine's cart. The pass from 02:4000 begins with two instructions the interpreter runs
// from the cartridge (the margin load and the three-byte load of camera_x); the cart lays them
// in as the cartridge holds them. Stand-ins: the spawner func_02_4c31 (unless the listed one is
// wanted), the state handlers' update func_16_4000 (code `handler`), the renderer func_03_4000
// and the release func_16_72d7 (the level-list entry of the object re-armed while
// engine_flags_af26 is 0, the count of the object's status down, cur_object cleared, engine_stop
// 2, engine_flags_af26 0; no defeat count).
struct ObjectEngineCart {
    uint16_t margin = 0x0150;        // activate_margin_x, the operand of the pass's first load
    std::string handler = "ret";     // the bank-0x16 update of cur_object
    bool spawner_stand_in = true;    // false: the pass runs the listed spawner
};
KitCart object_engine_cart(const ObjectEngineCart& e = ObjectEngineCart{});

// Synthetic sprite-set tables of bank 0x02, in both sets (set 0: engine_sprite_table 0): per
// kind 0x00-0x5F the sprite object_kind_sprite(set, kind); per sprite (0x00-0xFE in set 0, whose
// word table ends where set 1's begins; 0x00-0xFF in set 1) the address of a 4-byte box holding
// object_sprite_box(set, sprite).
void add_object_sprite_tables(KitCart& cart);
uint8_t object_kind_sprite(int set, uint8_t kind);
std::vector<uint8_t> object_sprite_box(int set, uint8_t sprite);

// A slot's record; coordinates are stored high byte first. Bytes not named here hold 0x90 + their
// offset, something to keep.
struct ObjectSlot {
    uint16_t x = 0, y = 0;
    uint8_t kind = 0x05;
    uint16_t link = 0xAB0E;
    uint8_t status = 0;
    uint8_t sprite = 0x05;
    uint8_t saved_hide = 0x41, hide = 0x62;
    uint8_t carry = 0x08;
};
std::vector<uint8_t> object_record(const ObjectSlot& s);

// The camera, player and engine as a level leaves them between passes; all slots free, the
// engine bytes 0 but these, the waiting and active counts 5 and 7.
struct ObjectEngineScene {
    uint16_t camera_x = 0x0400, camera_y = 0x0200, last_x = 0x0400;
    uint16_t player_x = 0x0420, player_y = 0x0230;
    uint8_t parity = 0, counter = 0x10;  // the pass toggles the parity to 1 and counts 0x11
    uint8_t sprite_set = 0;
};
void prepare_object_engine(KitMachine& m, const ObjectEngineScene& s);
// What every such scene starts from: `bank` mapped, the slots 0xAD00-0xAEFF and the engine bytes
// 0xAF00-0xAFFF zero, the camera and the player's position as given.
void prepare_object_level(KitMachine& m, uint8_t bank, uint16_t camera_x, uint16_t camera_y, uint16_t player_x,
                          uint16_t player_y);

// n bytes of guest memory from `at`.
std::vector<uint8_t> kit_peek_n(KitMachine& m, uint16_t at, size_t n);
