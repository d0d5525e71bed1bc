// Fixtures for tests of the bank-0x16 object services and the state handlers that call them: a
// cart with the speed tables and the bank-0x02 object reset as stand-ins, the sixteen object
// slots, the current object, the creator slot, the player's reference point and the camera.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"

// The speed tables of 16:7488-16:74B3 as the cartridge holds them: accel_step_table (22 bytes),
// then decel_step_table (22 bytes).
extern const std::vector<uint8_t> kSpeedStepBytes;

// The object reset of bank 0x02, as stand-ins written from its known steps: func_02_463c stores
// 0xFFDD in 0xAF38, calls func_02_4240 and sets engine_stop to 1; func_02_4240 returns at once
// for an object created by another object (object_link high byte 0xAD or more), otherwise sets
// object_sprite from the kind's sprite table (02:4B61, or 02:4BC1 with engine_sprite_table set),
// 0xFFDD from 0xAF38, clears 0xFFDE-0xFFEE and 0xAF38. Both are logged.
std::vector<KitStandIn> object_reset_stand_ins();

// The bank-0x16 services' cart: the object reset stand-ins, the sprite tables of bank 0x02
// (add_object_sprite_tables: kind k has sprite object_kind_sprite(set, k)) and, unless turned
// off, the speed tables (`speed_bytes`, 44 bytes from 16:7488).
struct Bank16Cart {
    bool speed_tables = true;
    std::vector<uint8_t> speed_bytes = kSpeedStepBytes;
};
KitCart bank16_cart(const Bank16Cart& b = Bank16Cart{});

// The slots: slot n starts at 0xAD00 + 0x20 n, its status byte at + 8.
inline uint16_t slot_address(int n) { return (uint16_t)(0xAD00 + 0x20 * n); }
void put_slot(KitMachine& m, int n, const std::vector<uint8_t>& record);
void put_slot(KitMachine& m, int n, const ObjectSlot& s);
// Every slot whose bit is set in `in_use` (bit n: slot n) holds a running object (status 2, the
// rest of the record object_record's bytes, X 0x100 + 0x10 n); the others are free and all zero.
void fill_slots(KitMachine& m, uint16_t in_use);

// The current object: its 32 bytes at cur_object (0xFFD0-0xFFEF).
void set_cur_object(KitMachine& m, const std::vector<uint8_t>& record);
void set_cur_object(KitMachine& m, const ObjectSlot& s);
// engine_slot_ptr names slot n's status byte, as while the slot loop runs slot n.
void set_running_slot(KitMachine& m, int n);
// player_box: the player's reference point (player_x + 8, player_y + 0x20 as the slot loop
// writes it), given here as the point itself.
void set_player_box(KitMachine& m, uint16_t x, uint16_t y);

// What a level leaves when the slot loop runs an object of bank 0x16: bank 0x16 mapped, the slots
// free and zero, the engine bytes 0xAF00-0xAFFF zero but the counts 0xAF40-0xAF41, the camera and
// the player's position with its reference point, the object frame counter.
struct Bank16Scene {
    uint16_t camera_x = 0x0400, camera_y = 0x0200;
    uint16_t player_x = 0x0460, player_y = 0x0230;
    uint8_t waiting = 3, active = 5;  // engine_counters_af40, 0xAF41
    uint8_t counter = 0x10;           // object_frame_counter
    int running_slot = 0;             // engine_slot_ptr
};
void prepare_bank16(KitMachine& m, const Bank16Scene& s = Bank16Scene{});
