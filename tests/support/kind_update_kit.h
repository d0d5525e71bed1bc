// The object-update harness: runs a bank-0x16 kind routine (or a state routine) for the current
// object frame by frame as the object engine runs it, with the services the kind routines call
// standing in where the game does not list them yet. tests/README.md shows how a test uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

// The harness's cart. Stand-ins, each laid only while no game listing lists that routine (once an
// issue lists it, its own code runs):
// - bank 0x16: the release func_16_72d7, the state swaps func_16_5d33 (object_state XOR 3) and
//   func_16_5d2d (0xFFDD XOR 0x20, then the swap), the shared states func_16_68c6 (ride platform,
//   state 4: blink, object_countdown - 1, at 0 func_16_6663, which calls func_16_72bf),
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
struct KindUpdateCart {
    bool scripted_probes = true;
    std::vector<std::string> without;  // harness stand-ins to leave out (the test's own instead)
};
KitCart kind_update_cart(const KindUpdateCart& options = KindUpdateCart{});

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

    ObjectUpdateHarness(KitMachine& machine, std::string kind_routine, int slot_index = 0);
    // The machine as the engine leaves it between frames: after_start_up(0x02), the engine
    // variables 0xAF00-0xAFFF cleared, the given counter and parity, cur_object untouched.
    void start(uint8_t counter = 0x10, uint8_t parity = 0);
    ::testing::AssertionResult frame();
    // Frames until the routine has run once more.
    ::testing::AssertionResult update();
    ::testing::AssertionResult run_updates(int n);
    // The requests of one update.
    std::vector<ObjectUpdateSound> sounds_of(int update) const;
};
