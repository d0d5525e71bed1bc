// The alternative object system of bank 0x02 (the boss fights): its set-up from the set tables,
// the per-frame loop over the slots with the kind dispatch, the contact and hit-point routine,
// the shared routines the handlers call (removal, table read, step sequences, spawn, screen
// moves, side and distance tests) and the frame-divided animation routines. Translated and
// interpreted in lockstep on the synthetic cartridge of the fight harness (fight_kit.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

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
        for (int k = 0; k < n % 8; k++) s.more.push_back(object((uint8_t)(0x0A + k), (uint8_t)(n * 8 + k + 1)));
        f.sets[n] = s;
    }
    return f;
}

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
        for (int n = 0; n < 9; n++)
            if (n % 2 == half) f.sets[n] = all.sets[n];
        KitProgram prog;
        ASSERT_TRUE(prog.build(fight_cart(f)));
        for (const SetCase& c : cases) {
            if (c.index % 2 != half) continue;
            SCOPED_TRACE(::testing::Message() << "level " << (int)c.level << " mode " << (int)c.mode);
            KitMachine m(prog);
            Fight fight(m);
            fight.prepare(c.level, c.mode);
            m.fill(0xAD00, 0x200, 0x77);  // the clear comes first
            m.fill(0xAFC0, 0x20, 0x66);
            ASSERT_TRUE(fight.set_up());
            const FightSet& s = all.sets[c.index];
            EXPECT_EQ(m.get8("alt_set_index"), c.index);
            EXPECT_EQ(m.get8("alt_last_slot"), c.index % 8);
            EXPECT_EQ(m.get8("alt_hit_points"), s.hit_points);
            EXPECT_EQ(m.get8("alt_sprite_preset"), s.sprite_preset);
            EXPECT_EQ(m.get8("alt_hit_countdown"), 0x50);
            for (int slot = 0; slot < 16; slot++) {
                Bytes expected(0x20, 0x00);
                if (slot <= c.index % 8) {
                    Bytes r = fight_record(slot == 0 ? s.first : s.more[slot - 1]);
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
    for (int k = 0; k < 9; k++) f.set.more.push_back(object((uint8_t)(0x02 + k), (uint8_t)(k + 1)));
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(f)));
    KitMachine m(prog);
    Fight fight(m);
    fight.prepare(0x01, 0);
    ASSERT_TRUE(fight.set_up());
    EXPECT_EQ(m.get8("alt_last_slot"), 9);
    Bytes slot0 = fight.slot(0), slot1 = fight.slot(1);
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
    f.set.more = {object(2, 1), object(0, 2), object(3, 3)};
    return f;
}

TEST(GameAltObjects, each_frame_runs_draws_and_copies_back_every_slot_up_to_the_last) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(loop_cart())));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start());
    m.set8("object_frame_counter", 0xFE);
    fight.set_slot_byte(2, 0x17, 0x03);  // the empty slot keeps everything, its contact byte too
    fight.set_slot_byte(1, 0x17, 0x03);
    Bytes empty_before = fight.slot(2);
    m.log_bus({{0x5290, 0x5290}});
    ASSERT_TRUE(fight.frame());
    EXPECT_EQ(fight.log[0].calls, (Calls{"func_02_7b00", "func_19_6000", "func_02_7b04", "func_19_6000",
                                        "func_02_7b08", "func_19_6000"}));
    EXPECT_EQ(m.get8("object_frame_counter"), 0xFF) << "one count per frame, however many slots";
    EXPECT_EQ(fight.slot(2), empty_before);
    EXPECT_EQ(fight.slot_byte(1, 0x17), 0x00) << "the contact flags consumed";
    for (int slot : {0, 1, 3}) {
        Bytes r = fight.slot(slot);
        EXPECT_EQ(Bytes(r.begin() + 0x13, r.begin() + 0x17), fight_sprite_box(r[0x0B]))
            << "slot " << slot << ": the box of its sprite";
    }
    // The bank controller's register gets 0 once per slot; no RAM changes with it.
    const std::vector<KitBusAccess>& log = m.bus_log();
    ASSERT_EQ(log.size(), 4u);
    for (const KitBusAccess& a : log) EXPECT_TRUE(a.write && a.value == 0x00) << a;
    EXPECT_EQ(m.peek(0x5290), prog.image[0x02 * 0x4000 + 0x1290]) << "the cartridge byte there, still mapped";
    ASSERT_TRUE(fight.frame());
    EXPECT_EQ(m.get8("object_frame_counter"), 0x00);
    EXPECT_EQ(m.get8("alt_slots_left"), 0x00);
}

}  // namespace
