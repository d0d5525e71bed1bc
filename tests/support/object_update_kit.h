// Fixtures for tests of the object update of bank 0x16 and of the handlers it runs: a cart with
// the bank-0x02 slot loop's neighbours as stand-ins (contact handling, fresh set-up, side and
// floor probes, renderer, spawner), synthetic kind tables, the speed curve, a clean object
// record, and runs of whole updates as the slot loop makes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

// Scratch bytes of work RAM the stand-ins read and write (the game's own use of work RAM does not
// run in these tests).
inline constexpr uint16_t kUpdateSeenHide = 0xDC00;     // object_hide as the contact handling saw it
inline constexpr uint16_t kUpdateContactStop = 0xDC01;  // engine_stop the contact handling leaves
inline constexpr uint16_t kUpdateProbeRight = 0xDC02;   // engine_flags_af2f after the right-side probe
inline constexpr uint16_t kUpdateProbeLeft = 0xDC03;    // ... after the left-side probe
inline constexpr uint16_t kUpdateProbeFloor = 0xDC04;   // ... after the floor probe
inline constexpr uint16_t kUpdateHitSpecial = 0xDC05;   // object_special a hit (carry bit 0) sets

// The handlers the synthetic kind tables name: every kind of object_kind_table (16:4040) runs
// kUpdateKindHandler[0], every kind of object_kind_table_2 (16:5C07) kUpdateKindHandler[1],
// unless the cart names another word for the kind.
inline const char* const kUpdateKindHandler[2] = {"func_16_7800", "func_16_7840"};

// The 44 bytes of the speed curve 16:7488-74B3: the fall curve starts at its first byte, the rise
// curve of 16:7481 at 16:74A4.
extern const std::vector<uint8_t> kSpeedCurve;

struct ObjectUpdateCart {
    // The contact handling 02:45AA. The default notes object_hide at kUpdateSeenHide; an object
    // whose object_carry has bit 0 set was hit: object_special = the byte at kUpdateHitSpecial,
    // object_state and object_timer 0, engine_stop 1; otherwise engine_stop = the byte at
    // kUpdateContactStop.
    std::string contact;
    // The handler code of the two synthetic handlers; the default sets an object in state 0 up
    // (state 1) and leaves every other state.
    std::string kind_handler[2];
    // Kind-table words that differ from the synthetic handlers: {set, kind, word}.
    struct Word {
        int set;
        uint8_t kind;
        uint16_t word;
    };
    std::vector<Word> words;
    // Stand-ins for the shared routines of bank 0x16 the update calls (the facing routine
    // 16:73C6, the curve steps 16:7481 and 16:7451, the defeat count 16:731D), written from
    // their descriptions; false where the cart should run the listed routines.
    bool shared_stand_ins = true;
};
KitCart object_update_cart(const ObjectUpdateCart& c = ObjectUpdateCart{});

// One object record for cur_object or a slot (every byte not named here 0).
struct UpdateObject {
    uint16_t x = 0x0440, y = 0x0220;  // level position, stored high byte first
    uint8_t kind = 0x05;
    uint16_t link = 0xAB0E;           // byte 2 of its level-list entry
    uint8_t status = 2;
    uint8_t sprite = 0x05;
    uint8_t facing = 0x00;            // 0xFFDD, the middle attribute byte
    uint8_t state = 1, timer = 0, hide = 0x41, carry = 0, special = 0;
    uint8_t spawn_state = 0x02;
};
std::vector<uint8_t> update_record(const UpdateObject& o);

// The player as the handlers read it: player_box (the reference point, 8 right of and 0x20 below
// player_x and player_y, which follow it), player_facing, pad_held, player_auto_move.
struct UpdatePlayer {
    uint16_t box_x = 0x0440, box_y = 0x0230;
    uint8_t facing = 0, pad_held = 0, auto_move = 0;
};
void place_update_player(KitMachine& m, const UpdatePlayer& p);

// The machine between two frames of a level: bank 0x02 mapped, all slots free, the engine bytes
// 0 but these, the player placed, the scratch bytes 0 (kUpdateHitSpecial 1).
struct ObjectUpdateScene {
    uint8_t parity = 0, counter = 0x10;
    uint8_t sprite_set = 0;          // engine_sprite_table
    UpdatePlayer player;
};
void prepare_object_update(KitMachine& m, const ObjectUpdateScene& s = ObjectUpdateScene{});

// The start of a frame of the slot loop: engine_frame_parity toggled, object_frame_counter + 1 on
// the frames where the parity becomes 1.
void update_next_frame(KitMachine& m);
// The slot loop's turn of slot n (0-15) holding an active object: engine_stop and
// engine_object_contact 0, engine_slot_ptr at the slot's byte 8, then the slot step 02:418D
// (copy in, the update through 0x3A50, the renderer, the contact bits spent when the update ran,
// copy back with the box of the sprite).
::testing::AssertionResult update_slot(KitMachine& m, int slot);
// The same turn with the copies made by the test instead of the slot step (about a sixth of the
// instructions, for long runs): a slot whose status is below 2 is passed over; otherwise the
// record is copied into cur_object, the update runs through 0x3A50, object_carry is cleared when
// engine_update_done is set, engine_update_done is cleared and the record copied back (object_box
// is not refreshed).
::testing::AssertionResult update_slot_copied(KitMachine& m, int slot);
// One update of cur_object as it stands, for slot n's parity: engine_stop 0, engine_slot_ptr at
// the slot's byte 8, then the trampoline 0x3A50 (bank 0x16 selected, 16:4000, bank 0x02 again).
::testing::AssertionResult update_direct(KitMachine& m, int slot);
// The address of slot n's record.
inline uint16_t update_slot_address(int slot) { return (uint16_t)(0xAD00 + 0x20 * slot); }
