// The fight harness: fixtures for tests of the alternative object system of bank 0x02 and of the
// behaviour handlers it runs (the bosses and their companions). A cart with the set-up tables and
// the kind table naming the handlers under test, synthetic contact boxes for every sprite and a
// stand-in renderer; and a runner that sets a fight up as the level does, runs it frame by frame
// through the home-bank entry of the loop, and notes per frame what the game asked of the sound
// driver, which stand-ins ran and what it read from the divider.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

// One object of a set-up record: record bytes 0x05-0x16 in their order. Coordinates are the
// screen's (the system places objects by screen position only).
struct FightObject {
    uint8_t kind = 0;
    uint16_t link = 0x0000;  // byte 6 high, byte 7 low
    uint8_t status = 0;
    uint8_t y = 0x50, x = 0x50;
    uint8_t sprite = 0;
    uint8_t attr[3] = {0, 0, 0};
    uint8_t state = 0, timer = 0, saved_hide = 0, hide = 0;
    uint8_t box[4] = {0, 0, 0, 0};
};
// The 0x12 bytes of a set-up record.
std::vector<uint8_t> fight_record(const FightObject& o);

// One set of the set-up tables: its counts record (alt_last_slot, alt_hit_points,
// alt_sprite_preset), the record of slot 0 and the records of slots 1 on.
struct FightSet {
    uint8_t hit_points = 5, sprite_preset = 0x00;
    int last_slot = -1;  // the counts record's alt_last_slot; -1: more.size()
    FightObject first;
    std::vector<FightObject> more;
};

// Where the harness puts things in bank 0x02 (outside the bank's code, 02:4000-02:7419, but for
// the tables the code reads at their own places).
const uint16_t kFightRecords = 0x7440;      // the records, 0x120 bytes for each distinct set
const uint16_t kFightIdleHandler = 0x7BF0;  // func_02_7bf0: the handler of every kind not named
const uint16_t kFightBoxes = 0x7C00;        // the 4-byte box of sprite s at kFightBoxes + 4 s

// The cart of a fight. Every set index 0-8 holds `set` unless `sets` names its own. Kinds not in
// `handlers` run the idle handler, a logged stand-in `ret` (func_02_7bf0). The renderer
// func_19_6000 is a logged stand-in `ret`. The kind table 02:52E8 (29 words), the set-up tables
// 02:4E3F, 02:4E9A, 02:4EAC with the counts records 02:4E51 + 3 n, alt_sprite_box_table 02:505B
// (all 256 sprites) and the boxes are laid in; the test's own stand-ins, listings and data
// follow.
struct FightCart {
    std::map<uint8_t, std::string> handlers;  // kind -> entry name (func_02_53a7, a stand-in's)
    FightSet set;
    std::map<int, FightSet> sets;
    std::vector<KitStandIn> stand_ins;
    std::vector<std::string> listings;
    std::vector<AsmCartData> data;
};
KitCart fight_cart(const FightCart& f);

// The synthetic contact box of a sprite (top, bottom, left, right), as func_02_5048 copies it.
std::vector<uint8_t> fight_sprite_box(uint8_t sprite);

// What one frame left: the sound request bytes after the pass (the harness then clears them, as
// the sound driver does), the stand-ins called in the pass, the divider reads in the pass.
struct FightFrame {
    uint8_t pulse = 0, wave = 0, noise = 0, music = 0;
    std::vector<std::string> calls;
    std::vector<KitBusAccess> divider_reads;
};

// Runs a fight on a KitMachine built from a fight cart.
struct Fight {
    KitMachine& m;
    std::vector<FightFrame> log;  // one entry per frame run

    explicit Fight(KitMachine& machine) : m(machine) {}

    // The level as the player code leaves it when it moves to the alternative system: bank 0x02
    // mapped, the slots and the engine bytes cleared, level_mode 0xF0, the level and
    // main_input_mode given, player_hurt_state 0, the sound requests 0, frame_timer 0.
    void prepare(uint8_t level_number = 0x01, uint8_t main_input_mode = 0);
    // The set-up func_02_4d9c through the home-bank far jump func_3c94.
    ::testing::AssertionResult set_up();
    // prepare() and set_up(), then the divider set to `phase` (its reads are captured from then
    // on).
    ::testing::AssertionResult start(uint8_t level_number = 0x01, uint8_t main_input_mode = 0,
                                     uint16_t phase = 0x0000);
    // Contact bits ORed into a slot's byte 0x17 before the next frame, as the home-bank contact
    // code leaves them between two passes.
    void contact(int slot, uint8_t bits);
    // One frame: the pending contacts into their slots, one pass of the loop through func_3c9f
    // (from the kit's work-RAM trampoline), then what the VBlank handler and the sound driver do
    // before the next pass: frame_timer lowered by 1 (held at 0), the request bytes logged and
    // cleared.
    ::testing::AssertionResult frame();
    ::testing::AssertionResult frames(int count);
    // Runs frames until `done` holds after one (at most `limit` frames); fails when it never does.
    ::testing::AssertionResult frames_until(const std::function<bool()>& done, int limit);

    static uint16_t slot_address(int slot) { return (uint16_t)(0xAD00 + 0x20 * slot); }
    std::vector<uint8_t> slot(int n) const;  // the slot's 32 bytes
    uint8_t slot_byte(int n, int offset) const { return m.peek((uint16_t)(slot_address(n) + offset)); }
    void set_slot_byte(int n, int offset, uint8_t v) { m.poke((uint16_t)(slot_address(n) + offset), {v}); }

  private:
    std::map<int, uint8_t> pending_contacts_;
    size_t divider_reads_seen_ = 0;
};

// A test's fixture: a machine of the test's fight cart and the fight started on it (the level,
// main_input_mode and divider phase given), with the slot bytes by slot and offset.
struct FightFixture {
    KitMachine m;
    Fight fight;

    explicit FightFixture(KitProgram& program, uint8_t level_number = 0x01, uint8_t main_input_mode = 0,
                          uint16_t phase = 0x0000)
        : m(program), fight(m) {
        EXPECT_TRUE(fight.start(level_number, main_input_mode, phase));
    }
    uint8_t at(int slot, int offset) const { return fight.slot_byte(slot, offset); }
    void set(int slot, int offset, uint8_t v) { fight.set_slot_byte(slot, offset, v); }
    // An object of `kind` in `slot`, in `state`, at the screen place (y, x): record bytes 0x05,
    // 0x0F, 0x09 and 0x0A.
    void place(int slot, uint8_t kind, uint8_t state, uint8_t y, uint8_t x);
    uint8_t counter() const { return m.get8("object_frame_counter"); }
    // Every byte of `slot` set to 0x40 slot + offset, so that each tells its slot and place, then
    // its state byte (0x0F) to `state`; returns the 32 bytes as they then stand, for a test that
    // shows which bytes a frame changed.
    std::vector<uint8_t> mark_slot(int slot, uint8_t state);
};

// A slot whose record a handler cleared: all zero, but for the contact box of sprite 0
// (0x13-0x16), which the loop writes before the copy back.
std::vector<uint8_t> fight_cleared_slot();

// A companion's record as the end of a fight leaves it when it turns into kind 4 (record byte
// 0x05): sprite 9 (0x0B) with that sprite's contact box (0x13-0x16), state, timer and hide
// (0x0F, 0x10, 0x12) 0, every other byte of `before` kept. Its place is the test's to set.
std::vector<uint8_t> fight_end_record(std::vector<uint8_t> before);

// The writes a handler made in the frame just run, to the addresses of `watched` (which the
// machine's bus log must cover): those after the loop's copy of the last slot run into
// cur_object, whose last byte is 0xFFEF.
using FightWrite = std::pair<uint16_t, uint8_t>;
std::vector<FightWrite> handler_writes(const KitMachine& m, const std::vector<uint16_t>& watched);

// The end of the shared hit reaction, 02:5725 (object_hide 0, object_state 1), belongs to the
// handler 02:56FE: while the game does not list it, the cart takes the harness's form of its
// two writes.
void add_hit_reaction_end(FightCart& f);
