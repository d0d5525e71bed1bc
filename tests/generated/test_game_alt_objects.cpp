// The alternative object system of bank 0x02 (the boss fights): its set-up from the set tables,
// the per-frame loop over the slots with the kind dispatch, the contact and hit-point routine,
// the shared routines the handlers call (removal, table read, step sequences, spawn, screen
// moves, side and distance tests) and the frame-divided animation routines. Translated and
// interpreted in lockstep on the synthetic cartridge of the fight harness (fight_kit.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// The writes of the bus log, as (address, value) pairs in their order.
std::vector<std::pair<uint16_t, uint8_t>> writes(const KitMachine& m) {
    // Reads are dropped here, so a test can watch an address that the routine also reads and still
    // compare the complete list of writes, order included.
    std::vector<std::pair<uint16_t, uint8_t>> w;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) w.push_back({a.address, a.value});
    return w;
}
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// Builds a record whose bytes depend on the tag, so a record that lands in the wrong slot shows up
// in a comparison. Tag 3 gives link 0x3402, status 0x33, y 0x43 and x 0x63. The link repeats every
// 8 tags and the state every 4, but status, position and sprite differ for each tag used here. The
// highest tag in use is 64, and no byte sum overflows there: the largest is 0xA2 + 0x40 = 0xE2.
FightObject object(uint8_t kind, uint8_t tag) {
    FightObject o;
    o.kind = kind;
    o.link = (uint16_t)(0x1100 * (tag & 7) + 0x0102);
    o.status = (uint8_t)(0x30 + tag);
    o.y = (uint8_t)(0x40 + tag), o.x = (uint8_t)(0x60 + tag);
    o.sprite = (uint8_t)(0x10 + tag);
    o.attr[0] = (uint8_t)(0x01 + tag), o.attr[1] = 0x20, o.attr[2] = (uint8_t)(0x10 + tag);
    o.state = (uint8_t)(tag & 3), o.timer = (uint8_t)(0x70 + tag);
    o.saved_hide = (uint8_t)(0x80 + tag), o.hide = (uint8_t)(0x41 + tag);
    o.box[0] = 0xA0, o.box[1] = 0xA1, o.box[2] = (uint8_t)(0xA2 + tag), o.box[3] = 0xA3;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Set-up.

// Each set index n has its own counts: last slot n mod 8, points 0x10 + n, preset 0x20 + n, and
// objects whose records tell the set.
FightCart every_set_its_own() {
    FightCart f;
    for (int n = 0; n < 9; n++) {
        FightSet s;
        s.hit_points = (uint8_t)(0x10 + n), s.sprite_preset = (uint8_t)(0x20 + n);
        s.first = object((uint8_t)(0x01 + n), (uint8_t)(n * 8));
        // Set n owns the tags from n * 8 up to n * 8 + n % 8, so no two objects of any sets share
        // a tag. Set 3 uses 24 for its first object and 25, 26 and 27 for the other three.
        for (int k = 0; k < n % 8; k++) s.more.push_back(object((uint8_t)(0x0A + k), (uint8_t)(n * 8 + k + 1)));
        f.sets[n] = s;
    }
    return f;
}

// Level and mode are the inputs and index is the set expected from them. The mode can override the
// level: level 0x13 gives set 4 in mode 0 but set 6 in mode 2.
struct SetCase {
    uint8_t level, mode, index;
};

TEST(GameAltObjects, the_set_up_takes_the_set_of_the_level_and_mode_and_fills_its_slots) {
    // Distinct sets of records for all nine indexes need more room than one cart gives, so the
    // sets with records of their own are those of the cases.
    const SetCase cases[] = {
        {0x05, 0, 0}, {0x09, 0, 1}, {0x0D, 1, 3}, {0x10, 0, 3}, {0x13, 0, 4}, {0x17, 0, 5},
        {0x01, 0, 6}, {0x17, 3, 8}, {0x13, 2, 6}, {0x00, 1, 7}, {0x18, 0, 6}, {0x04, 2, 8},
    };
    FightCart all = every_set_its_own();
    // Two carts, each with the records of four or five sets (the record area holds six).
    for (int half = 0; half < 2; half++) {
        FightCart f;
        // The first cart takes the even sets 0, 2, 4, 6 and 8, the second the odd ones 1, 3, 5 and
        // 7. The others keep the default set, which is why the loop below skips the cases whose
        // index has the other parity.
        for (int n = 0; n < 9; n++)
            if (n % 2 == half) f.sets[n] = all.sets[n];
        KitProgram prog;
        ASSERT_TRUE(prog.build(fight_cart(f)));
        KitMachine m(prog);  // one machine for the cases of the cart, set up again for each
        Fight fight(m);
        for (const SetCase& c : cases) {
            if (c.index % 2 != half) continue;
            SCOPED_TRACE(::testing::Message() << "level " << (int)c.level << " mode " << (int)c.mode);
            fight.prepare(c.level, c.mode);
            // Slots and engine bytes get non-zero filler, so a byte that the set-up fails to clear
            // stays visible in the comparisons below. It also makes the cases independent of what
            // the previous one left in the shared machine.
            m.fill(0xAD00, 0x200, 0x77);  // the clear comes first
            m.fill(0xAFC0, 0x20, 0x66);
            m.clear_bus_log();
            // Only the first byte of each area is watched. That is enough to show the order of the
            // two clears, and that neither byte is written a second time.
            m.log_bus({{0xAF00, 0xAF00}, {0xAD00, 0xAD00}});
            ASSERT_TRUE(fight.set_up());
            EXPECT_EQ(writes(m), (Writes{{0xAF00, 0x00}, {0xAD00, 0x00}})) << "the engine bytes cleared first";
            m.log_bus({});
            const FightSet& s = all.sets[c.index];
            EXPECT_EQ(m.get8("alt_set_index"), c.index);
            EXPECT_EQ(m.get8("alt_last_slot"), c.index % 8);
            EXPECT_EQ(m.get8("alt_hit_points"), s.hit_points);
            EXPECT_EQ(m.get8("alt_sprite_preset"), s.sprite_preset);
            EXPECT_EQ(m.get8("alt_hit_countdown"), 0x50);
            // All sixteen slots are compared, not just the filled ones, so filler left in an
            // unused slot fails the test as well.
            for (int slot = 0; slot < 16; slot++) {
                Bytes expected(0x20, 0x00);
                if (slot <= c.index % 8) {
                    Bytes r = fight_record(slot == 0 ? s.first : s.more[slot - 1]);
                    // The record starts at offset 5 of the slot. Bytes 0 to 4 and those from 0x17
                    // on, where the contact byte is, must stay at the zero of the clear.
                    std::copy(r.begin(), r.end(), expected.begin() + 5);
                }
                EXPECT_EQ(fight.slot(slot), expected) << "slot " << slot;
            }
            EXPECT_EQ(m.peek(0xAFC2), 0x00) << "the rest of the engine bytes cleared";
        }
    }
}

TEST(GameAltObjects, records_beyond_slot_7_wrap_onto_slot_0) {
    // Kept as the cartridge has it: the place of the next record is worked out in the low byte
    // alone, so a ninth record lands on slot 0 (bytes 0x05-0x16) and a tenth on slot 1.
    FightCart f;
    f.set.first = object(0x01, 0);
    // With the first object this makes ten records, numbered 0 to 9. Slot 7 starts at 0xADE0, and
    // adding 0x20 to the low byte alone gives 0x00 with no carry, so record 8 goes to 0xAD00
    // instead of 0xAE00.
    for (int k = 0; k < 9; k++) f.set.more.push_back(object((uint8_t)(0x02 + k), (uint8_t)(k + 1)));
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(f)));
    KitMachine m(prog);
    Fight fight(m);
    fight.prepare(0x01, 0);
    ASSERT_TRUE(fight.set_up());
    // The last slot number is not wrapped with the addresses: it is 9 although no record was
    // placed beyond slot 7.
    EXPECT_EQ(m.get8("alt_last_slot"), 9);
    Bytes slot0 = fight.slot(0), slot1 = fight.slot(1);
    // more[7] is the ninth record, because the set's first object is not part of that list. It
    // replaces what the first object had put in slot 0.
    EXPECT_EQ(Bytes(slot0.begin() + 5, slot0.begin() + 0x17), fight_record(f.set.more[7]));
    EXPECT_EQ(Bytes(slot1.begin() + 5, slot1.begin() + 0x17), fight_record(f.set.more[8]));
    EXPECT_EQ(m.peek(0xAE05), 0x00) << "slot 8 stays empty";
}

// ---------------------------------------------------------------------------------------------
// The loop.

// A handler stand-in that notes its object's kind and slot: kinds 1-3 run func_02_7b00 ...
// func_02_7b08, each `ret` (logged).
FightCart loop_cart() {
    FightCart f;
    f.handlers = {{1, "func_02_7b00"}, {2, "func_02_7b04"}, {3, "func_02_7b08"}};
    f.stand_ins = {{"func_02_7b00"}, {"func_02_7b04"}, {"func_02_7b08"}};
    f.set.first = object(1, 0);
    // Kind 0 marks an empty slot. It sits between live objects, so the loop has to step over it
    // and still reach slot 3.
    f.set.more = {object(2, 1), object(0, 2), object(3, 3)};
    return f;
}

TEST(GameAltObjects, each_frame_runs_draws_and_copies_back_every_slot_up_to_the_last) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(loop_cart())));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start());
    // Starting at 0xFE lets the two frames of this test show one plain count, to 0xFF, and then
    // the wrap to 0x00.
    m.set8("object_frame_counter", 0xFE);
    fight.set_slot_byte(2, 0x17, 0x03);  // the empty slot keeps everything, its contact byte too
    fight.set_slot_byte(1, 0x17, 0x03);
    Bytes empty_before = fight.slot(2);
    m.clear_bus_log();
    m.log_bus({{0x5290, 0x5290}, {0xAF3E, 0xAF3E}, {0xAFC3, 0xAFC3}});
    ASSERT_TRUE(fight.frame());
    // Each live object gives a pair of calls, its handler and then func_19_6000, before the loop
    // goes on to the next slot. Slot 2 adds neither.
    EXPECT_EQ(fight.log[0].calls, (Calls{"func_02_7b00", "func_19_6000", "func_02_7b04", "func_19_6000",
                                        "func_02_7b08", "func_19_6000"}));
    EXPECT_EQ(m.get8("object_frame_counter"), 0xFF) << "one count per frame, however many slots";
    EXPECT_EQ(fight.slot(2), empty_before);
    EXPECT_EQ(fight.slot_byte(1, 0x17), 0x00) << "the contact flags consumed";
    for (int slot : {0, 1, 3}) {
        Bytes r = fight.slot(slot);
        // Offset 0x0B holds the sprite and offsets 0x13 to 0x16 its box. The records were built
        // with box bytes of 0xA0 and up, so a match shows that the frame looked the box up anew.
        EXPECT_EQ(Bytes(r.begin() + 0x13, r.begin() + 0x17), fight_sprite_box(r[0x0B]))
            << "slot " << slot << ": the box of its sprite";
    }
    // The bank controller's register gets 0 once per slot; no RAM changes with it.
    std::vector<KitBusAccess> log;
    for (const KitBusAccess& a : m.bus_log())
        if (a.address == 0x5290) log.push_back(a);
    // Four writes for three live objects: the empty slot goes through the same preparation before
    // it is skipped.
    ASSERT_EQ(log.size(), 4u);
    for (const KitBusAccess& a : log) EXPECT_TRUE(a.write && a.value == 0x00) << a;
    // Before each slot, in this order: engine_stop 0, alt_hit_flag 0, the controller's register.
    Writes per_slot;
    for (int slot = 0; slot < 4; slot++) per_slot.insert(per_slot.end(), {{0xAF3E, 0x00}, {0xAFC3, 0x00}, {0x5290, 0x00}});
    EXPECT_EQ(writes(m), per_slot);
    // Bank 2 starts at 0x8000 in the image and 0x5290 lies 0x1290 into the bank window, so the
    // byte expected is the one at 0x9290. Reading it back shows that the write of 0 neither
    // changed the byte nor switched the bank.
    EXPECT_EQ(m.peek(0x5290), prog.image[0x02 * 0x4000 + 0x1290]) << "the cartridge byte there, still mapped";
    ASSERT_TRUE(fight.frame());
    EXPECT_EQ(m.get8("object_frame_counter"), 0x00);
    EXPECT_EQ(m.get8("alt_slots_left"), 0x00);
}


// Handlers for the pass tests, 0x40 bytes apart: kind 1 spawns a kind-2 companion (sprite 0x33,
// flip byte 0x20) while it is alone; kind 2 only returns; kind 3 removes itself.
FightCart pass_cart() {
    FightCart f;
    f.handlers = {{1, "func_02_7b00"}, {2, "func_02_7b40"}, {3, "func_02_7b80"}};
    // The kind 1 handler returns early once alt_last_slot is not 0, which limits it to a single
    // spawn. The template takes kind, sprite and flip byte in that order. The handlers leave by a
    // jump, so the return of the shared routine leads straight back to the loop.
    f.stand_ins = {
        {"func_02_7b00", R"(ld a,(alt_last_slot)
and a
ret nz
ld a,0x02
ld (spawn_template),a
ld a,0x33
ld (spawn_template+1),a
ld a,0x20
ld (spawn_template+2),a
jp func_02_7224)"},
        {"func_02_7b40"},
        {"func_02_7b80", "jp func_02_7157"},
    };
    f.set.first = object(1, 0);
    return f;
}

TEST(GameAltObjects, the_pass_count_is_taken_at_the_start_so_a_spawn_runs_next_frame) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(pass_cart())));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start());
    ASSERT_TRUE(fight.frames(2));
    EXPECT_EQ(fight.log[0].calls, (Calls{"func_02_7b00", "func_19_6000"})) << "the new object waits";
    // Still 1 after two frames: in the second one the spawner finds the count above 0 and returns
    // without filling the template again.
    EXPECT_EQ(m.get8("alt_last_slot"), 1);
    EXPECT_EQ(fight.log[1].calls, (Calls{"func_02_7b00", "func_19_6000", "func_02_7b40", "func_19_6000"}));
    Bytes r = fight.slot(1);
    EXPECT_EQ(r[0x05], 0x02);
    Bytes spawner = fight.slot(0);
    // Offsets 6 to 0x0A are compared between the two slots as they stand after the second frame,
    // which is valid because neither handler moves its object.
    EXPECT_EQ(Bytes(r.begin() + 6, r.begin() + 0x0B), Bytes(spawner.begin() + 6, spawner.begin() + 0x0B))
        << "link, status and screen position of the spawner";
    EXPECT_EQ(r[0x0B], 0x33);
    EXPECT_EQ(r[0x0D], 0x20);
}

TEST(GameAltObjects, a_removal_shortens_the_next_pass_only) {
    FightCart f = pass_cart();
    f.set.first = object(2, 0);
    // The object that removes itself stands in the middle, in slot 1. This makes the two effects
    // separate: its own record is emptied, while the lowered count cuts off slot 2, which still
    // holds a live object.
    f.set.more = {object(3, 1), object(2, 2)};
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(f)));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start());
    ASSERT_TRUE(fight.frames(2));
    EXPECT_EQ(fight.log[0].calls, (Calls{"func_02_7b40", "func_19_6000", "func_02_7b80", "func_19_6000",
                                        "func_02_7b40", "func_19_6000"}))
        << "slot 2 still runs in the pass of the removal";
    EXPECT_EQ(m.get8("alt_last_slot"), 1);
    Bytes freed(0x20, 0x00);
    Bytes box = fight_sprite_box(0x00);
    // The removal zeroes the working record before the loop finishes with the slot, so the box
    // step runs on sprite 0 and bytes 0x13 to 0x16 are the only ones that need not be zero.
    std::copy(box.begin(), box.end(), freed.begin() + 0x13);
    EXPECT_EQ(fight.slot(1), freed) << "the zeroed record copied back, with the box of sprite 0";
    EXPECT_EQ(fight.log[1].calls, (Calls{"func_02_7b40", "func_19_6000"}))
        << "slot 1 now empty, slot 2 out of the range";
}

TEST(GameAltObjects, during_the_players_defeat_objects_are_drawn_and_their_contacts_cleared_but_not_run) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(loop_cart())));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start());
    m.set8("player_hurt_state", 0xFF);
    fight.contact(0, 0x01);
    fight.contact(3, 0x02);
    Bytes before = fight.slot(0);
    ASSERT_TRUE(fight.frame());
    // Three draws and no handler: slots 0, 1 and 3 are live, and slot 2 is passed over as in a
    // normal frame.
    EXPECT_EQ(fight.log[0].calls, (Calls{"func_19_6000", "func_19_6000", "func_19_6000"}));
    EXPECT_EQ(fight.slot_byte(0, 0x17), 0x00);
    EXPECT_EQ(fight.slot_byte(3, 0x17), 0x00);
    EXPECT_EQ(fight.log[0].pulse, 0x00);
    EXPECT_EQ(m.get8("alt_hit_points"), 5);
    EXPECT_EQ(fight.slot_byte(0, 0x0F), before[0x0F]);
}

// ---------------------------------------------------------------------------------------------
// The harness itself: frame_timer and the sound requests between frames, the divider reads.

TEST(GameAltObjects, the_harness_lowers_frame_timer_logs_the_requests_and_the_divider_reads) {
    FightCart f;
    f.handlers = {{1, "func_02_7b00"}};
    // Reads the divider into object_timer and asks for the wave effect of that value AND 7.
    f.stand_ins = {{"func_02_7b00", R"(ldh a,(DIV)
ldh (object_timer),a
and 0x07
ld (sfx_request_wave),a
ret)"}};
    f.set.first = object(1, 0);
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(f)));
    // The phase sets where the divider starts. The checks compare against the value each frame
    // really read, not a fixed number, so they hold for any phase.
    for (uint16_t phase : {0x0000, 0x4321, 0xFF80}) {
        KitMachine m(prog);
        Fight fight(m);
        ASSERT_TRUE(fight.start(0x01, 0, phase));
        // Three frames take 0x0101 through 0x0100 and 0x00FF to 0x00FE, so the count has to borrow
        // from the high byte on the way.
        m.set16("frame_timer", 0x0101);
        ASSERT_TRUE(fight.frames(3));
        EXPECT_EQ(m.get16("frame_timer"), 0x00FE);
        m.set16("frame_timer", 0x0001);
        ASSERT_TRUE(fight.frames(2));
        EXPECT_EQ(m.get16("frame_timer"), 0x0000) << "held at 0";
        for (size_t k = 0; k < fight.log.size(); k++) {
            ASSERT_EQ(fight.log[k].divider_reads.size(), 1u);
            // The handler masks the divider with 7 before it makes the request, so the logged
            // request must equal the logged read under the same mask. This also proves that both
            // belong to the same frame.
            EXPECT_EQ(fight.log[k].wave, fight.log[k].divider_reads[0].value & 7);
        }
        // Offset 0x10 of the slot is the copy of object_timer, so this shows that what the handler
        // wrote to the working record reached the slot.
        EXPECT_EQ(fight.slot_byte(0, 0x10), fight.log.back().divider_reads[0].value);
        EXPECT_EQ(m.get8("sfx_request_wave"), 0x00) << "cleared after each frame";
    }
}

// ---------------------------------------------------------------------------------------------
// Contact and hit points.

TEST(GameAltObjects, hits_take_points_stop_the_object_and_end_the_fight) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(FightCart{})));
    KitMachine m(prog);
    m.after_start_up(0x02);
    m.fill(0xAF00, 0x100, 0x00);
    struct Slot {
        uint8_t high, low;
    };
    // Slots 0 and 8 share the low byte 0x00 while slot 2 has 0x40. The routine goes by the low
    // byte, so the test needs both a slot that differs from 0 in the high byte alone and one that
    // differs in the low byte.
    const Slot slots[] = {{0xAD, 0x00}, {0xAD, 0x40}, {0xAE, 0x00}};  // slots 0, 2 and 8
    for (uint8_t bits : {0x00, 0x01, 0x02, 0x03})
        for (const Slot& slot : slots)
            for (uint8_t points : {0, 1, 2, 5})
                for (uint8_t set : {5, 6}) {
                    SCOPED_TRACE(::testing::Message() << "bits " << (int)bits << " slot " << std::hex << (int)slot.high
                                                      << (int)slot.low << " points " << (int)points << " set "
                                                      << (int)set);
                    m.set8("object_carry", bits);
                    // The slot address is stored high byte first, unlike frame_timer, whose low
                    // byte comes first.
                    m.poke(0xAF28, {slot.high, slot.low});
                    m.set8("alt_hit_points", points);
                    m.set8("alt_set_index", set);
                    m.set8("engine_stop", 0);
                    m.set8("alt_hit_flag", 0);
                    m.set8("engine_flags_af26", 0);
                    m.set8("sfx_request_pulse", 0);
                    m.set8("sfx_request_wave", 0);
                    // A value the routine does not produce itself, so an untouched timer can be
                    // told from one set to 0x0280.
                    m.set16("frame_timer", 0x1234);
                    m.set8("time_stop_flag", 0);
                    ASSERT_TRUE(m.call("func_02_5285"));

                    // Bit 0 outranks bit 1: with both set only the strong hit counts. The test for
                    // the main object looks at the low address byte alone, so slot 8 loses points
                    // just as slot 0 does.
                    bool strong = bits & 1, weak = !strong && (bits & 2), main = slot.low == 0;
                    uint8_t left = points, pulse = 0, wave = 0;
                    bool beaten = false;
                    // A strong hit takes 2 points and ends the fight at 2 or fewer. From 5 it
                    // leaves 3, from 2 it leaves 0 and ends the fight, and from 1 it also ends it
                    // while the stored byte wraps to 0xFF.
                    if (strong && main) left = (uint8_t)(points - 2), pulse = 0x13, beaten = points <= 2;
                    // A weak hit takes 1 point and ends the fight only when exactly 1 was left.
                    // From 2 it leaves 1; from 0 the byte wraps to 0xFF and the end flag stays 0.
                    if (weak && main) left = (uint8_t)(points - 1), wave = 0x09, beaten = points == 1;
                    // Any hit stops the object, on every slot tried. The points and the sounds are
                    // tied to the main object, and alt_hit_flag to the strong hit.
                    EXPECT_EQ(m.get8("engine_stop"), (strong || weak) ? 1 : 0);
                    EXPECT_EQ(m.get8("alt_hit_flag"), strong ? 1 : 0);
                    EXPECT_EQ(m.get8("alt_hit_points"), left);
                    EXPECT_EQ(m.get8("sfx_request_pulse"), pulse);
                    EXPECT_EQ(m.get8("sfx_request_wave"), wave);
                    EXPECT_EQ(m.get8("engine_flags_af26"), beaten ? 1 : 0);
                    // The sets 5 and 6 stand on either side of the limit: a win in set 5 loads
                    // frame_timer and stops time, a win in set 6 leaves both as they were.
                    bool stops_time = beaten && set < 6;
                    EXPECT_EQ(m.get16("frame_timer"), stops_time ? 0x0280 : 0x1234);
                    EXPECT_EQ(m.get8("time_stop_flag"), stops_time ? 1 : 0);
                    if (!strong && !weak) {
                        EXPECT_EQ(m.target_a, bits) << "A = the flags";
                    }
                }

    // The end of a fight in a set below 6, in its order: the flag, frame_timer high byte first,
    // then the time stop.
    m.set8("object_carry", 0x01);
    m.poke(0xAF28, {0xAD, 0x00});
    m.set8("alt_hit_points", 2);
    m.set8("alt_set_index", 0);
    m.clear_bus_log();
    m.log_bus({{0xA266, 0xA267}, {0xA2E3, 0xA2E3}, {0xAF26, 0xAF26}});
    ASSERT_TRUE(m.call("func_02_5285"));
    EXPECT_EQ(writes(m), (Writes{{0xAF26, 0x01}, {0xA267, 0x02}, {0xA266, 0x80}, {0xA2E3, 0x01}}));
    m.log_bus({});
}

TEST(GameAltObjects, a_hit_through_the_harness_reaches_the_contact_routine_and_the_sound_log) {
    FightCart f;
    f.handlers = {{1, "func_02_7b00"}};
    f.stand_ins = {{"func_02_7b00", "jp func_02_5285"}};
    f.set.first = object(1, 0);
    // Three points are spent exactly by the two contacts below: the weak hit leaves 2 and the
    // strong one 0.
    f.set.hit_points = 3;
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(f)));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start(0x05, 0));  // set 0: the time stops at the end
    fight.contact(0, 0x02);
    ASSERT_TRUE(fight.frames(2));
    EXPECT_EQ(fight.log[0].wave, 0x09);
    EXPECT_EQ(fight.log[1].wave, 0x00) << "cleared by the driver, no contact in the second frame";
    EXPECT_EQ(m.get8("alt_hit_points"), 2);
    // Both bits are set, so this is a strong hit: the pulse request is made and the wave request
    // stays 0.
    fight.contact(0, 0x03);
    ASSERT_TRUE(fight.frame());
    EXPECT_EQ(fight.log[2].pulse, 0x13);
    EXPECT_EQ(fight.log[2].wave, 0x00);
    EXPECT_EQ(m.get8("alt_hit_points"), 0);
    EXPECT_EQ(m.get8("engine_flags_af26"), 1);
    EXPECT_EQ(m.get16("frame_timer"), 0x027F) << "0x0280, lowered once by the VBlank step";
    EXPECT_EQ(m.get8("time_stop_flag"), 1);
    EXPECT_EQ(fight.log[2].calls, (Calls{"func_02_7b00", "func_19_6000"})) << "still drawn: the renderer skips it";
}


// ---------------------------------------------------------------------------------------------
// Shared routines.

// The step tables and the animation tables with values of the test's own.
Bytes step_table(uint8_t base, int n) {
    // Entries are 3 apart, so reading a neighbour by mistake gives another value. With 0x25
    // entries the last is 0xAC from base 0x40 and 0xFC from base 0x90, so no entry wraps or
    // repeats within a table.
    Bytes t;
    for (int k = 0; k < n; k++) t.push_back((uint8_t)(base + 3 * k));
    return t;
}

FightCart routines_cart() {
    FightCart f;
    // Each table fills its place exactly up to the next routine under test: 0x71A3 + 0x25 is
    // 0x71C8, 0x71FF + 0x25 is 0x7224, 0x7356 + 4 is 0x735A, 0x7388 + 4 is 0x738C and 0x73B4 + 5
    // is 0x73B9. Values may change freely, but a longer table would run into the address of that
    // routine.
    f.data = {{0x02, 0x71A3, step_table(0x40, 0x25)}, {0x02, 0x71FF, step_table(0x90, 0x25)},
              {0x02, 0x7356, {0x01, 0x02, 0xFF, 0x10}}, {0x02, 0x7388, {0x03, 0x05, 0xFE, 0x21}},
              {0x02, 0x73B4, {0x07, 0x01, 0x02, 0xFD, 0x44}}};
    return f;
}

// Turns an address in the bank window into an offset in the image: 0x71A3 becomes 0x8000 + 0x31A3
// = 0xB1A3. It is valid for 0x4000 to 0x7FFF only.
uint8_t rom2(const KitProgram& prog, uint16_t address) { return prog.image[0x02 * 0x4000 + (address - 0x4000)]; }

// A machine for calling the routines on a current object.
struct RoutineBench {
    KitProgram prog;
    // Null until open() has succeeded, so each test asserts open() before it takes the reference.
    // Being declared after prog, the machine is also destroyed before the program it was made
    // from.
    std::unique_ptr<KitMachine> m;
    ::testing::AssertionResult open() {
        ::testing::AssertionResult r = prog.build(fight_cart(routines_cart()));
        if (!r) return r;
        m = std::make_unique<KitMachine>(prog);
        m->after_start_up(0x02);
        m->fill(0xAD00, 0x200, 0x00);
        m->fill(0xAF00, 0x100, 0x00);
        return r;
    }
    bool z() const { return m->t->f_z != 0; }
};

struct SequenceCase {
    const char* name;
    uint16_t table;
    // first is where the sequence enters its table and limit is the timer value at which it stops
    // counting. The entry read is first + timer.
    uint8_t first, limit;
};

TEST(GameAltObjects, each_step_sequence_gives_its_step_and_counts_up_to_its_limit) {
    const SequenceCase cases[] = {
        {"func_02_7177", 0x71A3, 0x00, 0x24}, {"func_02_717b", 0x71A3, 0x00, 0x1B}, {"func_02_717f", 0x71A3, 0x00, 0x18},
        {"func_02_7183", 0x71A3, 0x00, 0x0C}, {"func_02_7187", 0x71A3, 0x00, 0x0F}, {"func_02_718f", 0x71A3, 0x00, 0x15},
        {"func_02_71c8", 0x71FF, 0x00, 0x24}, {"func_02_71cf", 0x71FF, 0x09, 0x1B}, {"func_02_71d6", 0x71FF, 0x0F, 0x15},
        {"func_02_71e4", 0x71FF, 0x18, 0x0C}, {"func_02_71eb", 0x71FF, 0x15, 0x0F},
    };
    RoutineBench b;
    ASSERT_TRUE(b.open());
    KitMachine& m = *b.m;
    for (const SequenceCase& c : cases) {
        if (c.table == 0x71FF) {
            EXPECT_EQ(c.first + c.limit, 0x24) << c.name << ": the window ends on the table's last entry";
        }
        // The four timers cover the start, the last count, the limit itself and one step past it.
        // For func_02_71cf, timer 0x1A reads entry 9 + 0x1A = 0x23 and the timer becomes 0x1B; a
        // call at 0x1B sets Z and leaves the timer alone.
        for (int timer : {0, c.limit - 1, (int)c.limit, c.limit + 1}) {
            SCOPED_TRACE(::testing::Message() << c.name << " timer " << timer);
            m.set8("object_timer", (uint8_t)timer);
            ASSERT_TRUE(m.call(c.name));
            // Past the limit the step is read beyond the window, from whatever the cartridge holds.
            EXPECT_EQ(m.t->b, rom2(b.prog, (uint16_t)(c.table + c.first + timer)));
            EXPECT_EQ(m.t->c, c.limit);
            EXPECT_EQ(m.pair("hl"), 0xFFE0);
            EXPECT_EQ(b.z(), timer == c.limit);
            // The stop is a test for equality: a timer already above the limit is counted up again
            // and Z stays clear.
            EXPECT_EQ(m.get8("object_timer"), timer == c.limit ? timer : timer + 1);
        }
    }
}

TEST(GameAltObjects, the_frame_timer_test_the_table_read_and_the_removal) {
    RoutineBench b;
    ASSERT_TRUE(b.open());
    KitMachine& m = *b.m;
    // 0x0100 is the telling case: its low byte, returned in B, is 0, yet Z must be clear because A
    // combines both bytes.
    for (uint16_t timer : {0x0000, 0x0001, 0x0100, 0x0280}) {
        m.set16("frame_timer", timer);
        ASSERT_TRUE(m.call("func_02_714e"));
        EXPECT_EQ(m.t->b, (uint8_t)timer);
        EXPECT_EQ(m.target_a, (uint8_t)((timer >> 8) | (timer & 0xFF)));
        EXPECT_EQ(b.z(), timer == 0) << timer;
    }
    // Index 0xF0 forces a carry into the high byte, 0x71A3 + 0xF0 = 0x7293. That lies beyond the
    // table, so the expected byte is taken from the image.
    for (uint8_t index : {0x00, 0x07, 0xF0}) {
        m.set8("object_timer", index);
        m.set_registers({{"hl", 0x71A3}});
        ASSERT_TRUE(m.call("func_02_716b"));
        EXPECT_EQ(m.t->b, rom2(b.prog, (uint16_t)(0x71A3 + index)));
        EXPECT_EQ(m.target_a, index);
        EXPECT_EQ(m.t->e, index);
        EXPECT_EQ(m.t->d, 0x00);
        EXPECT_EQ(m.pair("hl"), 0x71A3 + index);
        EXPECT_EQ(m.get8("object_timer"), index) << "the caller advances it";
    }
    for (const char* removal : {"func_02_7157", "func_02_715b"}) {
        SCOPED_TRACE(removal);
        // Every byte of the record starts non-zero, 0x80 to 0x9F, so any byte left out by the
        // clear would be seen.
        for (int k = 0; k < 0x20; k++) m.set8("cur_object", (uint8_t)(0x80 + k), k);
        m.set8("alt_last_slot", 0x03);
        m.set8("engine_stop", 0x00);
        m.clear_bus_log();
        m.log_bus({{0xFFD0, 0xFFEF}, {0xAF3E, 0xAF3E}, {0xAFC1, 0xAFC1}});
        ASSERT_TRUE(m.call(removal));
        Writes order;
        // The two names are entries to the same removal. func_02_7157 lowers alt_last_slot first,
        // here from 3 to 2; func_02_715b leaves the count alone, so a caller that wants the passes
        // shortened must use the former.
        if (std::string(removal) == "func_02_7157") order.push_back({0xAFC1, 0x02});  // the count first
        for (int k = 0; k < 0x20; k++) order.push_back({(uint16_t)(0xFFD0 + k), 0x00});
        order.push_back({0xAF3E, 0x01});
        EXPECT_EQ(writes(m), order) << "the count, the record upward, then engine_stop";
        m.log_bus({});
        EXPECT_EQ(peek_bytes(m, 0xFFD0, 0x20), Bytes(0x20, 0x00));
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_EQ(m.target_a, 1);
        EXPECT_EQ(m.get8("alt_last_slot"), std::string(removal) == "func_02_7157" ? 2 : 3);
    }
}

TEST(GameAltObjects, the_spawn_fills_the_next_slot_from_the_template_or_nothing_when_all_are_used) {
    RoutineBench b;
    ASSERT_TRUE(b.open());
    KitMachine& m = *b.m;
    // Offsets 6 to 0x0A, the bytes 0xC1, 0xD2, 0x09, 0x5A and 0x6B, are the ones handed on. The
    // kind 0x06 before them and the sprite 0x7C after them must not be, since the template
    // supplies both.
    const Bytes spawner = {0x11, 0x22, 0x33, 0x44, 0x55, 0x06, 0xC1, 0xD2, 0x09, 0x5A, 0x6B, 0x7C};  // 0xFFD0-0xFFDB
    // Last slot 7 puts the new object at 0xAE00, where the address carries into the high byte. 14
    // fills the final slot at 0xAEE0, and 15 leaves no room.
    for (int last : {0, 6, 7, 14, 15}) {
        SCOPED_TRACE(::testing::Message() << "alt_last_slot " << last);
        // Each byte holds 0x90 plus its offset, which makes untouched bytes recognisable. The
        // spawn writes eight bytes of the slot and leaves the others as they were, so a new object
        // keeps whatever the slot held there.
        for (int k = 0; k < 0x200; k++) m.poke((uint16_t)(0xAD00 + k), {(uint8_t)(0x90 + (k & 0x1F))});
        m.poke(0xFFD0, spawner);
        m.set8("alt_last_slot", (uint8_t)last);
        m.poke(0xAF36, {0x0F, 0x4E, 0x20});
        m.clear_bus_log();
        m.log_bus({{0xAD00, 0xAEFF}, {0xAF36, 0xAF38}, {0xAFC1, 0xAFC1}});
        ASSERT_TRUE(m.call("func_02_7224"));
        // In order: the kind, the five bytes of the spawner, the sprite, the flip byte, the count,
        // then the template.
        Writes order;
        if (last < 15) {
            uint16_t at = (uint16_t)(0xAD00 + 0x20 * (last + 1));
            order.push_back({(uint16_t)(at + 0x05), 0x0F});
            for (int k = 0; k < 5; k++) order.push_back({(uint16_t)(at + 0x06 + k), spawner[6 + k]});
            order.push_back({(uint16_t)(at + 0x0B), 0x4E});
            order.push_back({(uint16_t)(at + 0x0D), 0x20});
            order.push_back({0xAFC1, (uint8_t)(last + 1)});
        }
        for (uint16_t a : {0xAF36, 0xAF37, 0xAF38}) order.push_back({a, 0x00});
        EXPECT_EQ(writes(m), order);
        m.log_bus({});
        EXPECT_EQ(peek_bytes(m, 0xAF36, 3), Bytes(3, 0x00)) << "the template cleared either way";
        EXPECT_EQ(m.target_a, 0x00);
        // With all slots used n is 16, which matches no slot in the loop below, so every slot is
        // then expected to be unchanged.
        int n = last + 1;
        for (int slot = 0; slot < 16; slot++) {
            Bytes expected(0x20);
            for (int k = 0; k < 0x20; k++) expected[k] = (uint8_t)(0x90 + k);
            if (slot == n) {
                expected[0x05] = 0x0F;
                std::copy(spawner.begin() + 6, spawner.begin() + 0x0B, expected.begin() + 6);
                expected[0x0B] = 0x4E;
                expected[0x0D] = 0x20;
            }
            EXPECT_EQ(peek_bytes(m, (uint16_t)(0xAD00 + 0x20 * slot), 0x20), expected) << "slot " << slot;
        }
        EXPECT_EQ(m.get8("alt_last_slot"), n == 16 ? 15 : n);
    }
}

TEST(GameAltObjects, the_screen_moves_the_side_tests_and_the_distance) {
    RoutineBench b;
    ASSERT_TRUE(b.open());
    KitMachine& m = *b.m;
    struct Move {
        const char* name;
        const char* coordinate;
        int sign;
    };
    for (const Move& mv : {Move{"func_02_7264", "object_screen_x", -1}, Move{"func_02_726a", "object_screen_x", 1},
                           Move{"func_02_7270", "object_screen_y", -1}, Move{"func_02_7276", "object_screen_y", 1}})
        for (uint8_t from : {0x00, 0x50, 0xFE})
            for (uint8_t by : {0x01, 0x08, 0x80}) {
                m.set8("object_screen_x", 0x33);
                m.set8("object_screen_y", 0x44);
                m.set8(mv.coordinate, from);
                // The distance travels in B, the high half of the pair. The 0x5C in C only serves
                // to show that C is neither used nor changed.
                m.set_registers({{"bc", (uint16_t)(by << 8 | 0x5C)}});
                ASSERT_TRUE(m.call(mv.name));
                // Coordinates wrap as bytes without a stop at the screen edge: 0xFE moved by 0x08
                // gives 0x06, and 0x00 moved back by 0x01 gives 0xFF.
                EXPECT_EQ(m.get8(mv.coordinate), (uint8_t)(from + mv.sign * by)) << mv.name;
                EXPECT_EQ(m.pair("bc"), by << 8 | 0x5C) << "B and C kept";
            }

    struct Side {
        uint8_t player, object;
    };
    for (const Side& c : {Side{0x50, 0x50}, Side{0x51, 0x50}, Side{0x4F, 0x50}, Side{0x00, 0xFF}, Side{0xFF, 0x00}}) {
        SCOPED_TRACE(::testing::Message() << "player " << (int)c.player << " object " << (int)c.object);
        // The comparison is unsigned and equality counts as right. Player 0x00 against object 0xFF
        // gives 0xFF, where a signed comparison would give 0x01.
        uint8_t right = c.player >= c.object ? 0x01 : 0xFF;
        m.set8("player_screen_x", c.player), m.set8("object_screen_x", c.object);
        // The vertical pair is swapped, so a routine that read the wrong axis would give the
        // opposite answer whenever the two values differ.
        m.set8("player_screen_y", c.object), m.set8("object_screen_y", c.player);  // the other way round
        ASSERT_TRUE(m.call("func_02_7296"));
        EXPECT_EQ(m.get8("engine_bound_result"), right);
        ASSERT_TRUE(m.call("func_02_72c2"));
        EXPECT_EQ(m.get8("engine_bound_result"), c.object >= c.player ? 0x01 : 0xFF);
        // 0x5F and the state 0x09 are values the routine never leaves behind, so a write that
        // changed only the flip bit, or none at all, would be caught.
        m.set8("object_attr", 0x5F, 1);
        m.set8("object_state", 0x09);
        ASSERT_TRUE(m.call("func_02_727c"));
        EXPECT_EQ(m.get8("object_state"), right == 1 ? 2 : 1);
        EXPECT_EQ(m.get8("object_attr", 1), right == 1 ? 0x20 : 0x00) << "the whole byte written";
    }

    struct Distance {
        uint8_t player, object, distance;
    };
    // The distance is the unsigned size of the difference: 0x10 against 0x15 gives 0x05, not 0xFB.
    // A difference of 0x80, which no longer fits a positive signed byte, comes out unchanged.
    for (const Distance& c : {Distance{0xA0, 0x10, 0x70}, Distance{0x10, 0x15, 0x05}, Distance{0x15, 0x10, 0x05},
                              Distance{0x30, 0x30, 0x00}, Distance{0x90, 0x10, 0x80}}) {
        m.set8("player_screen_x", c.player), m.set8("object_screen_x", c.object);
        m.set_registers({{"bc", 0x1234}, {"de", 0x5678}});
        ASSERT_TRUE(m.call("func_02_72db"));
        EXPECT_EQ(m.target_a, c.distance) << (int)c.player << " " << (int)c.object;
        EXPECT_EQ(m.pair("bc"), 0x1234);
        EXPECT_EQ(m.pair("de"), 0x5678);
    }
}

// ---------------------------------------------------------------------------------------------
// Animation routines.

enum class Anim { Xor, Table, Table735a, Table738c, Count };
struct AnimCase {
    const char* name;
    // The routine acts when the frame counter has none of these bits set: 0x03 means every fourth
    // count, 0x0F every sixteenth.
    uint8_t mask;
    Anim kind;
    uint8_t value;  // Xor: the pattern; Count and the tables: the wrap value
    int target;     // Xor: the byte changed (0xFFDB, 0xFFDD or 0xFFDE); tables: the table
};

// The bytes the routines may change, at 0xFFDB, 0xFFDD, 0xFFDE and 0xFFEA. The last one is the
// step counter that the table and count kinds advance.
struct AnimState {
    uint8_t sprite, ffdd, ffde, ffea;
};

// What an active frame does, from the routines' known steps.
AnimState animate(const AnimCase& c, AnimState s, const KitProgram& prog) {
    if (c.kind == Anim::Xor) {
        if (c.target == 0xFFDB) s.sprite ^= c.value;
        if (c.target == 0xFFDD) s.ffdd ^= c.value;
        if (c.target == 0xFFDE) s.ffde ^= c.value;
        return s;
    }
    // The wrap is a test for equality: a counter started above its wrap value runs on through
    // 0xFF and 0 without the wrap's effects.
    s.ffea = (uint8_t)(s.ffea + 1);
    // Example with wrap value 4: a counter of 3 becomes 4 and is put back to 0, while 4 becomes 5
    // and 0xFF becomes 0 without counting as a wrap.
    bool wrapped = s.ffea == c.value;
    if (wrapped) s.ffea = 0;
    switch (c.kind) {
        case Anim::Table:
            // The table holds differences, not sprite numbers, and they are added as bytes. With
            // 0x01, 0x02, 0xFF, 0x10 at 0x7356, a counter going from 1 to 2 adds 0xFF, which moves
            // the sprite back by one.
            s.sprite = (uint8_t)(s.sprite + rom2(prog, (uint16_t)(c.target + s.ffea)));
            break;
        case Anim::Table735a: {
            uint8_t index = s.ffea;
            // On a wrap the index is not the new counter but what remains of 0xFFDD after bit 5 is
            // cleared. It is 0 only if no other bit of that byte is set; 0x21 gives index 1.
            if (wrapped) s.ffdd &= 0xDF, index = s.ffdd;
            s.sprite = (uint8_t)(s.sprite + rom2(prog, (uint16_t)(c.target + index)));
            if (s.ffea == 3) s.ffdd |= 0x20;
            break;
        }
        case Anim::Table738c:
            // Bit 5 is toggled twice in a cycle of five, at count 3 and at the wrap, so it ends
            // each full cycle as it began.
            if (s.ffea == 3 || wrapped) s.ffdd ^= 0x20;
            s.sprite = (uint8_t)(s.sprite + rom2(prog, (uint16_t)(c.target + s.ffea)));
            break;
        case Anim::Count:
            // The wrap takes back the steps made before it. With value 4 the sprite goes up by 1
            // three times and then down by 3, so a cycle started at counter 0 returns to its first
            // sprite.
            s.sprite = (uint8_t)(wrapped ? s.sprite - (c.value - 1) : s.sprite + 1);
            break;
        default:
            break;
    }
    return s;
}

TEST(GameAltObjects, each_animation_routine_acts_on_its_counts_only) {
    const AnimCase cases[] = {
        {"func_02_72e8", 0x0F, Anim::Xor, 0x01, 0xFFDB}, {"func_02_72ef", 0x07, Anim::Xor, 0x01, 0xFFDB},
        {"func_02_72f6", 0x01, Anim::Xor, 0x01, 0xFFDB}, {"func_02_72fd", 0x03, Anim::Xor, 0x01, 0xFFDB},
        {"func_02_7309", 0x03, Anim::Xor, 0x06, 0xFFDB}, {"func_02_7315", 0x07, Anim::Xor, 0x0B, 0xFFDB},
        {"func_02_7321", 0x07, Anim::Xor, 0x1F, 0xFFDB}, {"func_02_732d", 0x07, Anim::Xor, 0x31, 0xFFDB},
        {"func_02_7339", 0x03, Anim::Table, 4, 0x7356},  {"func_02_735a", 0x03, Anim::Table735a, 4, 0x7388},
        {"func_02_738c", 0x01, Anim::Table738c, 5, 0x73B4}, {"func_02_73b9", 0x01, Anim::Count, 4, 0},
        {"func_02_73c0", 0x03, Anim::Count, 4, 0},       {"func_02_73d7", 0x03, Anim::Count, 8, 0},
        {"func_02_73f4", 0x03, Anim::Xor, 0x20, 0xFFDD}, {"func_02_7402", 0x0F, Anim::Xor, 0x20, 0xFFDD},
        {"func_02_740e", 0x03, Anim::Xor, 0x10, 0xFFDE},
    };
    // The counters are chosen around the wrap values: 0x03, 0x04 and 0x07 reach 4, 5 and 8 on the
    // next step, 0x02 reaches the flip at 3, and 0xFE and 0xFF run through the top of the byte.
    // Sprite 0xFE lets the additions overflow.
    const AnimState starts[] = {
        {0x40, 0x00, 0x00, 0x00}, {0x47, 0x20, 0x10, 0x02}, {0x10, 0x21, 0x1F, 0x03},
        {0x80, 0x30, 0x00, 0x04}, {0x01, 0x10, 0x01, 0x07}, {0xFE, 0x3F, 0x35, 0xFE}, {0x22, 0x20, 0x00, 0xFF},
    };
    RoutineBench b;
    ASSERT_TRUE(b.open());
    KitMachine& m = *b.m;
    for (const AnimCase& c : cases)
        for (uint8_t counter : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x37})
            for (const AnimState& s : starts) {
                SCOPED_TRACE(::testing::Message() << c.name << " counter " << (int)counter << " sprite " << (int)s.sprite
                                                  << " FFDD " << (int)s.ffdd << " FFEA " << (int)s.ffea);
                m.set8("object_frame_counter", counter);
                m.poke(0xFFDB, {s.sprite});
                m.poke(0xFFDD, {s.ffdd, s.ffde});
                m.poke(0xFFEA, {s.ffea});
                ASSERT_TRUE(m.call(c.name));
                bool active = (counter & c.mask) == 0;
                AnimState e = active ? animate(c, s, b.prog) : s;
                EXPECT_EQ(m.peek(0xFFDB), e.sprite);
                EXPECT_EQ(m.peek(0xFFDD), e.ffdd);
                EXPECT_EQ(m.peek(0xFFDE), e.ffde);
                EXPECT_EQ(m.peek(0xFFEA), e.ffea);
                if (!active) {
                    EXPECT_FALSE(b.z()) << "Z clear when it does nothing";
                }
            }
}

TEST(GameAltObjects, the_flip_step_wrapping_with_ffdd_0x30_reads_the_table_at_0x10) {
    RoutineBench b;
    ASSERT_TRUE(b.open());
    KitMachine& m = *b.m;
    struct Wrap {
        uint8_t ffdd;
        uint16_t read;
    };
    // Clearing bit 5 of 0x30 leaves 0x10, so the read goes to 0x7388 + 0x10 = 0x7398, past the
    // four table bytes and into the address range of the next routine. 0x20 and 0x00 both leave 0
    // and read the first entry.
    for (const Wrap& w : {Wrap{0x30, 0x7398}, Wrap{0x20, 0x7388}, Wrap{0x00, 0x7388}}) {
        m.set8("object_frame_counter", 0x00);
        m.poke(0xFFDB, {0x50});
        m.poke(0xFFDD, {w.ffdd});
        // One below the wrap value 4, so this single call takes the wrap path.
        m.poke(0xFFEA, {0x03});
        ASSERT_TRUE(m.call("func_02_735a"));
        EXPECT_EQ(m.peek(0xFFDB), (uint8_t)(0x50 + rom2(b.prog, w.read))) << (int)w.ffdd;
        EXPECT_EQ(m.peek(0xFFDD), w.ffdd & 0xDF);
        EXPECT_EQ(m.peek(0xFFEA), 0x00);
    }
}

}  // namespace
