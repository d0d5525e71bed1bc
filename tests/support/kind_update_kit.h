// The object-update harness: runs a bank-0x16 kind routine (or a state routine) for the current
// object frame by frame as the object engine runs it, with the services the kind routines call
// standing in where the game does not list them yet. tests/README.md shows how a test uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

// The harness's cart. Stand-ins, each laid only while no game listing lists that routine (once a
// listing has it, its own code runs):
// - bank 0x16: the release func_16_72d7, the state swaps func_16_5d33 (object_state XOR 3) and
//   func_16_5d2d (0xFFDD XOR 0x20, then the swap), the shared states func_16_68c6 (ride platform,
//   state 4: blink, object_countdown - 1, at 0 func_16_6663, which calls func_16_72bf; that one
//   without the call log, in the four bytes before the listed func_16_6667),
//   func_16_6b0f and func_16_6b21 (the sink platforms' down and up runs), func_16_72bf (back to
//   the list entry) and func_16_731d (the defeat count, BCD; no reward object);
// - bank 0x02: func_02_463c (re-initialisation through func_02_4240, engine_stop 1) and the
//   contact reaction func_02_45aa (returns unless bit 1 of object_carry is set and bit 0 clear;
//   then the defeat: pulse 6 unless 9 is pending, func_16_731d through func_3a78, kind, state,
//   0xFFDC and object_hide 0, engine_stop and engine_update_done 1);
// - bank 0x03: the main renderer func_03_4000 (a logged return, laid over its listing too);
// - the 19 map probes of bank 0x02 that the home trampolines 0x3AF0-0x3C58 call: each stores its
//   scripted byte (set_probe_result) in engine_flags_af2f. These stand in even where the game
//   lists the probes, unless `scripted_probes` is false (then a test builds a block map).
// Stand-in helpers live at 16:7F00-16:7FFF; the probe script at kProbeScript in work RAM.
//
// Whole updates through the entry 16:4000 also need what the entry reaches: synthetic kind tables
// at 16:4040 (0x60 words) and 16:5C07 (0x68 words), every word naming the logged kind-handler
// stand-in of its set (kUpdateKindHandler, at 16:7E00 and 16:7E40; they set an object in state 0
// up as state 1 and return) unless `kind_words` names another (a handler under test, or 0x4100);
// the facing routine 16:73C6 and the curve steps 16:7451 and 16:7481 as stand-ins written from
// their known steps (laid while not listed; helpers at 16:7E80-16:7EFF); with `object_tables`
// the sprite and box tables of bank 0x02 (add_object_sprite_tables) and the speed curve 16:7488
// (kSpeedStepBytes); `contact` replaces the contact reaction's stand-in (kHitContact: hits), laid also where the game lists it.
struct KindUpdateCart {
    bool scripted_probes = true;
    std::vector<std::string> without;  // harness stand-ins to leave out (the test's own instead)
    struct KindWord {
        int set;  // 0 object_kind_table, 1 object_kind_table_2
        uint8_t kind;
        uint16_t word;
    };
    std::vector<KindWord> kind_words;
    std::string kind_handler[2];  // the kind-handler stand-ins' code, when not the set-up
    bool object_tables = false;
    std::string contact;          // the contact reaction 02:45AA's stand-in, when not the default
};
KitCart kind_update_cart(const KindUpdateCart& options = KindUpdateCart{});

// The cart of a test over a block map, built once per test program: the game's own map probes
// (`scripted_probes = false`) and the object tables.
KitProgram& block_map_kind_program();

// True when a game listing (generated/bank*/*.lst) has the entry label `name:`.
bool game_lists(const std::string& name);

// The scripted probes: one byte per probe trampoline, copied into engine_flags_af2f by its probe.
constexpr uint16_t kProbeScript = 0xDD00;
// The trampoline names the harness scripts (func_3af0 ... func_3c58), in script order.
const std::vector<std::string>& probe_trampolines();
// Sets what the probe reached through `trampoline` (func_3b40, func_3bb8, ...) leaves in
// engine_flags_af2f, from now until set again.
void set_probe_result(KitMachine& m, const std::string& trampoline, uint8_t flags);

// cur_object cleared, then the position (high byte first), kind, link and status set.
struct CurObject {
    uint16_t x = 0x0480, y = 0x0060;
    uint8_t kind = 0x4F;
    uint16_t link = 0xAB0E;  // byte 2 of a level_object_list entry
    uint8_t status = 2;
    uint8_t sprite = 0x40;
};
void put_cur_object(KitMachine& m, const CurObject& o);
uint16_t object_x(const KitMachine& m);  // object_x / object_y, high byte first
uint16_t object_y(const KitMachine& m);

// A sound request an update left, as the harness found it after the update (and cleared it).
struct ObjectUpdateSound {
    int update = 0;            // the harness's update count when it was made (1 = the first)
    std::string request;       // sfx_request_pulse, sfx_request_wave, sfx_request_noise, music_request
    uint8_t value = 0;
    bool operator==(const ObjectUpdateSound& o) const {
        return update == o.update && request == o.request && value == o.value;
    }
};
std::ostream& operator<<(std::ostream& out, const ObjectUpdateSound& s);

// One object run as the main slot loop runs it. A frame: engine_frame_parity turns over (when it
// becomes 1, object_frame_counter advances by 1); engine_stop and engine_object_contact are 0 and
// player_box = player_x + 8, player_y + 0x20; engine_slot_ptr names the slot's status byte
// (0xAD08 + 0x20 slot); with `use_slot` the slot's 32 bytes are copied into cur_object; `carry`,
// when non-zero, is written to object_carry (the player-contact code writes 0x08 there each frame
// the player stands on the object). The routine then runs when object_state is 0, or when the
// slot's parity (slot AND 1, bit 5 of the status byte's address) equals engine_frame_parity:
// engine_update_done 1, `routine` called from the work-RAM trampoline with bank 0x02 mapped (so
// it runs with bank 0x16 mapped and returns to bank 0x02), then with `render` the main renderer
// through func_3c80, then object_carry and engine_update_done 0. The sound request bytes are
// logged in `sounds` and cleared. With `use_slot` cur_object goes back to its slot (the box
// bytes are not refreshed from a sprite table).
struct ObjectUpdateHarness {
    KitMachine& m;
    std::string routine;
    int slot = 0;
    uint8_t carry = 0;
    bool render = false;
    bool use_slot = false;
    int frames = 0;     // frames run
    int updates = 0;    // updates run
    bool ran = false;   // whether the last frame ran the routine
    std::vector<ObjectUpdateSound> sounds;
    std::function<void(KitMachine&)> before_update;  // called before each update, after the set-up
    // With through_entry every frame runs the whole update 16:4000 through the trampoline 0x3A50
    // instead of calling `routine`: the entry itself decides whether the object's handler runs
    // (the kind tables lead to it), `ran` and `updates` count the frames on which it set
    // engine_update_done, and before_update is called before every frame's entry.
    bool through_entry = false;

    ObjectUpdateHarness(KitMachine& machine, std::string kind_routine, int slot_index = 0);
    // The machine as the engine leaves it between frames: after_start_up(0x02), the engine
    // variables 0xAF00-0xAFFF cleared, the given counter and parity, cur_object untouched.
    void start(uint8_t counter = 0x10, uint8_t parity = 0);
    // start() for whole updates: through_entry set, then player_hurt_state and
    // special_screen_request 0, as a level in play leaves them.
    void start_through_entry(uint8_t counter = 0x10, uint8_t parity = 0);
    ::testing::AssertionResult frame();
    // Frames until the routine has run once more.
    ::testing::AssertionResult update();
    ::testing::AssertionResult run_updates(int n);
    // The requests of one update.
    std::vector<ObjectUpdateSound> sounds_of(int update) const;
};

// ---------------------------------------------------------------------------------------------
// Whole updates through 16:4000.

inline const char* const kUpdateKindHandler[2] = {"func_16_7e00", "func_16_7e40"};

// Scratch bytes of work RAM for kHitContact.
constexpr uint16_t kUpdateSeenHide = 0xDC00;     // object_hide as the contact reaction saw it
constexpr uint16_t kUpdateContactStop = 0xDC01;  // engine_stop it leaves when there is no hit
constexpr uint16_t kUpdateHitSpecial = 0xDC02;   // object_special a hit sets (1 or 2)
// A contact reaction that hits: it notes object_hide at kUpdateSeenHide; when bit 0 of
// object_carry is set, object_special = the byte at kUpdateHitSpecial, object_state and
// object_timer 0 and engine_stop 1; otherwise engine_stop = the byte at kUpdateContactStop.
extern const char* const kHitContact;

// A whole record (every byte not named here 0), for cur_object or a slot.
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

// The player as the handlers read it: player_x and player_y, player_box (8 right of and 0x20 below
// them, as the slot loop writes it), player_facing, pad_held, player_auto_move.
struct UpdatePlayer {
    uint16_t x = 0x0438, y = 0x0210;
    uint8_t facing = 0, pad_held = 0, auto_move = 0;
};
void place_player(KitMachine& m, const UpdatePlayer& p);

// Several slots, frame by frame as the slot loop runs them. prepare_object_update: bank 0x02
// mapped, the slots, engine bytes, cur_object and the scratch bytes 0 (kUpdateHitSpecial 1), the
// counter, parity and object set given, the player placed, player_hurt_state and
// special_screen_request 0.
struct ObjectUpdateScene {
    uint8_t parity = 0, counter = 0x10;
    uint8_t sprite_set = 0;  // engine_sprite_table
    UpdatePlayer player;
};
void prepare_object_update(KitMachine& m, const ObjectUpdateScene& s = ObjectUpdateScene{});
// The start of a frame: engine_frame_parity turned over, object_frame_counter + 1 when it
// becomes 1.
void update_next_frame(KitMachine& m);
// Slot n's turn (0-15) as the slot loop takes it for an active object: engine_stop and
// engine_object_contact 0, engine_slot_ptr at the slot's status byte, then the slot step 02:418D
// (copy in, 16:4000 through 0x3A50, the renderer, object_carry cleared when the update ran, copy
// back with the box of the sprite).
::testing::AssertionResult update_slot(KitMachine& m, int slot);
// `frames` frames in which slot n alone takes its turn: each update_next_frame, then update_slot.
::testing::AssertionResult update_slot_frames(KitMachine& m, int slot, int frames = 1);
// The same turn with the copies made by the test (about a sixth of the instructions, for long
// runs): a slot whose status is below 2 is passed over; otherwise the record goes into cur_object,
// 16:4000 runs through 0x3A50, object_carry is cleared when engine_update_done is set,
// engine_update_done cleared, and the record goes back (object_box is not refreshed).
::testing::AssertionResult update_slot_copied(KitMachine& m, int slot);
// cur_object as it stands, for slot n's parity: engine_stop and engine_object_contact 0,
// engine_slot_ptr at the slot's status byte, 16:4000 through 0x3A50.
::testing::AssertionResult update_direct(KitMachine& m, int slot);
inline uint16_t update_slot_address(int slot) { return (uint16_t)(0xAD00 + 0x20 * slot); }
