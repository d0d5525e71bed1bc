// The shared object services of bank 0x16: the return to the list entry, the defeat count, the
// per-state table reads, the object creation, the side tests and facing, the speed steps and the
// player and parent position services. Translated and interpreted in lockstep on the synthetic
// cartridge, with the bank-0x16 fixtures (tests/support/bank16_kit.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

using Calls = std::vector<std::string>;

// The services' cart, with the defeat path of bank 0x02 standing in at 02:45FC: it counts the
// defeat through the home far call 0x3A78, as the contact code does.
KitCart services_cart(const Bank16Cart& b = Bank16Cart{}) {
    KitCart cart = bank16_cart(b);
    cart.stand_ins.push_back({"func_02_45fc", "call func_3a78\nret"});
    return cart;
}

// The program is built on the first call and shared by the tests that use the plain fixtures. Each
// test makes its own KitMachine on it, so memory and register set-up stays with that machine. A
// test that needs other cartridge bytes must build its own KitProgram.
KitProgram& bank16_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(services_cart()));
        built = true;
    }
    return prog;
}

// The writes the translated machine made in [from, to], as (address, value).
KitWrites writes_in(const KitMachine& m, uint16_t from, uint16_t to) {
    // Both bounds are inclusive and the log order is kept, so the result can be checked for order
    // as well as for content.
    KitWrites out;
    for (const auto& w : bus_writes(m))
        if (w.first >= from && w.first <= to) out.push_back(w);
    return out;
}

// The fixture's object reset, reached through the home far call 0x3AA0 as bank 0x16 reaches it:
// an object of the level object list takes its kind's sprite and starts over; one created by
// another object keeps everything but 0xAF38.
TEST(Bank16Kit, the_object_reset_stand_in_starts_a_list_object_over_and_leaves_a_child) {
    KitProgram& prog = bank16_program();
    // The link tells the two sorts of object apart: 0xAB0E lies below 0xAD00, in the level object
    // list, while 0xAD40 is the start of slot 2 (0xAD00 + 2 * 0x20), so its object is a child.
    for (uint16_t link : {0xAB0E, 0xAD40}) {
        SCOPED_TRACE(link);
        KitMachine m(prog);
        prepare_bank16(m);
        ObjectSlot s;
        s.kind = 0x07, s.link = link, s.status = 2, s.sprite = 0x33;
        set_cur_object(m, s);  // 0xFFDD holds 0x9D, the behaviour bytes 0x9E-0xAE
        // 0x55 is neither of the two expected results, so both branches have to overwrite it: a
        // list object leaves 0x00 here, a child leaves 0x9D, the value held at 0xFFDD.
        m.set8("spawn_template", 0x55, 2);
        ASSERT_TRUE(m.call("func_3aa0"));
        EXPECT_EQ(m.calls(), (Calls{"func_02_463c", "func_02_4240"}));
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_EQ(m.bank(), 0x16);
        if (link < 0xAD00) {
            EXPECT_EQ(m.get8("object_sprite"), object_kind_sprite(0, 0x07));
            EXPECT_EQ(m.peek(0xFFDD), 0x9D);
            // The cleared range is 0xFFDE to 0xFFEE, 17 bytes. 0xFFDD sits just below it and has
            // to keep 0x9D, which pins the lower edge of the clear.
            EXPECT_EQ(kit_peek_n(m, 0xFFDE, 17), std::vector<uint8_t>(17, 0x00));
            EXPECT_EQ(m.get8("spawn_template", 2), 0x00);
        } else {
            EXPECT_EQ(m.get8("object_sprite"), 0x33);
            EXPECT_EQ(m.peek(0xFFDE), 0x9E);
            EXPECT_EQ(m.get8("spawn_template", 2), 0x9D);
        }
    }
}

// Object creation ------------------------------------------------------------------------------

// The slots in use (bit n: slot n) and the free slot the creation takes, or -1.
struct SlotsCase {
    const char* what;
    uint16_t in_use;
    int taken;
};
// The masks place the only free slot at the start, inside and at the end of the table. 0xFF7F has
// just bit 7 clear, so the search must pass slots 0 to 6 and stop at 7; 0x7FFF makes it reach the
// last slot.
const SlotsCase kSlotsCases[] = {
    {"all 16 free: slot 0", 0x0000, 0},
    {"15 in use, slot 0 free", 0xFFFE, 0},
    {"15 in use, slot 7 free", 0xFF7F, 7},
    {"15 in use, slot 15 free", 0x7FFF, 15},
    {"all 16 in use: none", 0xFFFF, -1},
};

// A free slot holds 0x40 + offset in every byte but its status (0), so an untouched byte shows.
std::vector<uint8_t> free_slot_bytes() {
    std::vector<uint8_t> r(0x20);
    for (int k = 0; k < 0x20; k++) r[k] = (uint8_t)(0x40 + k);
    // A zero status at offset 8 is what marks a slot as free, so this byte cannot carry the
    // filler. The filler shows up elsewhere: the camera entry does not write offset 2, which must
    // therefore still read 0x42 afterwards.
    r[8] = 0;
    return r;
}

TEST(Bank16Create, each_entry_fills_the_first_free_slot_or_none_and_always_clears_the_template) {
    KitProgram& prog = bank16_program();
    // The two entries differ only in where the position comes from: 0x7346 takes the camera origin
    // and leaves byte 2 alone, 0x736D copies the creator's first five bytes. Everything after the
    // position is expected to be the same.
    for (const char* entry : {"func_16_7346", "func_16_736d"}) {
        const bool at_camera = std::string(entry) == "func_16_7346";
        for (const SlotsCase& c : kSlotsCases) {
            SCOPED_TRACE(std::string(entry) + ": " + c.what);
            KitMachine m(prog);
            Bank16Scene scene;
            scene.camera_x = 0x1234, scene.camera_y = 0x0156;
            scene.running_slot = 3;  // engine_slot_ptr 0xAD68: the creator's slot starts at 0xAD60
            prepare_bank16(m, scene);
            // The used slots are filled first, then the free ones are overwritten with the marked
            // bytes. The order between the two does not matter as long as both come before the
            // snapshot.
            fill_slots(m, c.in_use);
            for (int n = 0; n < 16; n++)
                if (!(c.in_use & (1u << n))) put_slot(m, n, free_slot_bytes());
            ObjectSlot cur;
            cur.x = 0x0ABC, cur.y = 0x0DEF;
            std::vector<uint8_t> record = object_record(cur);
            record[2] = 0x10;  // byte 2 of the creator
            set_cur_object(m, record);
            m.poke(0xAF36, {0x2A, 0x3B, 0x25});  // kind, sprite, attribute byte (bit 5 set)
            // The snapshot is taken after all the set-up, so the expected table is this copy plus
            // the bytes the creation may change. With no free slot, the whole table must come back
            // unchanged.
            std::vector<uint8_t> before = kit_peek_n(m, 0xAD00, 0x200);
            // The logged range has to reach 0xAF40, because the order check below covers the
            // slots, the template at 0xAF36 and the object count.
            m.log_bus({{0xAD00, 0xAF40}});
            ASSERT_TRUE(m.call(entry));

            std::vector<uint8_t> expected = before;
            if (c.taken >= 0) {
                // This is an offset into the 0x200-byte copy, not an address: slot 7 gives 0xE0,
                // which stands for 0xADE0.
                uint16_t at = (uint16_t)(0x20 * c.taken);
                if (at_camera) {
                    expected[at + 0] = 0x12, expected[at + 1] = 0x34;  // camera_x, high first
                    expected[at + 3] = 0x01, expected[at + 4] = 0x56;  // camera_y
                } else {
                    for (int k = 0; k < 5; k++) expected[at + k] = record[k];  // X, byte 2, Y
                }
                expected[at + 5] = 0x2A;                               // kind
                // The link is the start of the creator's slot, eight below the running pointer:
                // 0xAD68 - 8 = 0xAD60. It is stored high byte first, like the position words.
                expected[at + 6] = 0xAD, expected[at + 7] = 0x60;     // link: the creator's slot
                expected[at + 8] = 0x01;                               // status new
                expected[at + 0x0B] = 0x3B;                            // sprite
                expected[at + 0x0D] = 0x25;                            // attribute byte
            }
            EXPECT_EQ(kit_peek_n(m, 0xAD00, 0x200), expected);
            // The writes in order: the position, the slot's other bytes in slot order, the count,
            // the template clear.
            KitWrites order;
            if (c.taken >= 0) {
                uint16_t at = slot_address(c.taken);
                // These are the offsets a creation writes. 0x09, 0x0A, 0x0C and those from 0x0E up
                // are absent, so a new object inherits whatever the slot held there.
                for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x0B, 0x0D})
                    if (!(at_camera && k == 2)) order.push_back({(uint16_t)(at + k), expected[at - 0xAD00 + k]});
                // The count starts at 3 and goes to 4 only when a slot was taken. It is written
                // after the slot is complete and before the template is cleared.
                order.push_back({0xAF40, 4});
            }
            // The template clear is expected in both outcomes, so a creation that found no slot
            // does not leave its request behind for the next one.
            for (uint16_t t = 0xAF36; t <= 0xAF38; t++) order.push_back({t, 0x00});
            EXPECT_EQ(bus_writes(m), order);
            if (c.taken < 0) {
                EXPECT_TRUE(writes_in(m, 0xAD00, 0xAEFF).empty());  // nothing written to a slot
            }
            EXPECT_EQ(m.get8("engine_counters_af40"), c.taken >= 0 ? 4 : 3);
            EXPECT_EQ(m.get8("engine_counters_af40", 1), 5);
            EXPECT_EQ(kit_peek_n(m, 0xAF36, 3), (std::vector<uint8_t>{0, 0, 0}));
            // A and the flags are the same whether or not an object was created, so a caller
            // cannot read success from them.
            EXPECT_EQ(m.target_a, 0x00);
            EXPECT_TRUE(m.t->f_z);
            EXPECT_FALSE(m.t->f_c);
        }
    }
}

// Defeat count -----------------------------------------------------------------------------------

struct DefeatCase {
    uint8_t before, after;
};

// The count is two decimal digits: 0x09 goes to 0x10, not 0x0A, and 0x99 wraps to 0x00. Both carry
// states are tried because a decimal adjust reads the carry flag: an increment that keeps carry,
// followed by the adjust, would turn 0x09 into 0x70 when carry was set on entry.
TEST(Bank16Defeats, the_count_steps_in_bcd_and_only_the_wrap_brings_the_reward_and_its_sound) {
    KitProgram& prog = bank16_program();
    for (bool carry_in : {false, true}) {
        for (DefeatCase c : {DefeatCase{0x09, 0x10}, DefeatCase{0x98, 0x99}, DefeatCase{0x99, 0x00}}) {
            SCOPED_TRACE(testing::Message() << "count " << std::hex << (int)c.before << " carry " << carry_in);
            KitMachine m(prog);
            Bank16Scene scene;
            scene.camera_x = 0x0A10, scene.camera_y = 0x0120;
            prepare_bank16(m, scene);
            m.set8("defeated_count", c.before);
            // The earlier request must survive an ordinary count and be replaced, not merged, on
            // the wrap: the result there is 0x08, whereas combining the bits would give 0x0E.
            m.set8("sfx_request_pulse", 0x06);       // an earlier request of this frame
            m.poke(0xAF36, {0x00, 0x00, 0x20});     // 0xAF38 as a handler left it
            // The register marks show that an ordinary count leaves B, DE and HL alone. They are
            // not checked after the wrap, where the object creation runs as well.
            m.each([&](OTContext* t) { t->f_c = carry_in; t->b = 0xB1, t->d = 0xD1, t->e = 0xE1, t->h = 0x71, t->l = 0x11; });
            ASSERT_TRUE(m.call("func_16_731d"));
            EXPECT_EQ(m.get8("defeated_count"), c.after);
            // Short of the wrap no object may appear: slot 0 stays all zero, the object count
            // stays at 3 and the call returns the new count in A.
            if (c.after != 0x00) {
                EXPECT_EQ(m.target_a, c.after);
                EXPECT_FALSE(m.t->f_z);
                EXPECT_FALSE(m.t->f_c);
                EXPECT_EQ(m.pair("bc") >> 8, 0xB1);
                EXPECT_EQ(m.pair("de"), 0xD1E1);
                EXPECT_EQ(m.pair("hl"), 0x7111);
                EXPECT_EQ(m.get8("sfx_request_pulse"), 0x06);
                EXPECT_EQ(kit_peek_n(m, 0xAD00, 0x20), std::vector<uint8_t>(0x20, 0x00));
                EXPECT_EQ(m.get8("engine_counters_af40"), 3);
                continue;
            }
            // The reward: kind 0x1A, sprite 0x1C at the camera origin, 0xAF38 as it stood.
            std::vector<uint8_t> slot(0x20, 0x00);
            // The scene leaves running_slot at its default, and the expected link is 0xAD00, the
            // start of slot 0. That slot is also the first free one, so the reward lands there.
            // Offset 0x0D takes the 0x20 that stood in 0xAF38.
            slot[0] = 0x0A, slot[1] = 0x10, slot[3] = 0x01, slot[4] = 0x20;
            slot[5] = 0x1A, slot[6] = 0xAD, slot[7] = 0x00, slot[8] = 0x01;
            slot[0x0B] = 0x1C, slot[0x0D] = 0x20;
            EXPECT_EQ(kit_peek_n(m, 0xAD00, 0x20), slot);
            EXPECT_EQ(m.get8("engine_counters_af40"), 4);
            EXPECT_EQ(kit_peek_n(m, 0xAF36, 3), (std::vector<uint8_t>{0, 0, 0}));
            EXPECT_EQ(m.get8("sfx_request_pulse"), 0x08);
            EXPECT_EQ(m.target_a, 0x08);
            // Z is set although A holds 0x08, so the flags do not describe A. They match what the
            // object creation leaves: Z set, carry clear.
            EXPECT_TRUE(m.t->f_z);
            EXPECT_FALSE(m.t->f_c);
        }
    }
}

// The call starts with bank 0x02 selected and goes through bank 0x16 to do the counting, so
// finding bank 0x02 again at the end shows that the far call put the caller's bank back.
TEST(Bank16Defeats, the_defeat_path_of_bank_0x02_counts_through_the_home_far_call) {
    KitMachine m(bank16_program());
    prepare_bank16(m);
    m.after_start_up(0x02);
    m.set8("defeated_count", 0x41);
    ASSERT_TRUE(m.call("func_02_45fc"));
    EXPECT_EQ(m.get8("defeated_count"), 0x42);
    EXPECT_EQ(m.calls(), Calls{"func_02_45fc"});
    EXPECT_EQ(m.bank(), 0x02);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// Return to the list entry -------------------------------------------------------------------------

TEST(Bank16ReturnToEntry, a_list_object_reloads_its_entry_and_starts_over_a_child_keeps_its_bytes) {
    KitProgram& prog = bank16_program();
    // The reload takes the first five bytes, which go to 0xFFD0 to 0xFFD4. The sixth, the kind,
    // equals the kind the object already has, so the sprite expected below is the same by either
    // source.
    const std::vector<uint8_t> entry = {0x03, 0x48, 0x10, 0x00, 0x90, 0x07};  // X, state, Y, kind
    for (uint16_t link : {0xAB0E, 0xAD40}) {
        SCOPED_TRACE(link);
        KitMachine m(prog);
        prepare_bank16(m);
        // The link points two bytes into the entry, at its state byte, so the entry starts at link
        // - 2: 0xAB0C for 0xAB0E. For the child the same step lands at 0xAD3E, in the last two
        // bytes of slot 1, and runs on into slot 2.
        m.poke((uint16_t)(link - 2), entry);
        ObjectSlot s;
        s.x = 0x0777, s.y = 0x0166, s.kind = 0x07, s.link = link, s.status = 2, s.sprite = 0x33;
        set_cur_object(m, s);
        m.set8("engine_stop", 0);
        ASSERT_TRUE(m.call("func_16_72bf"));
        EXPECT_EQ(kit_peek_n(m, 0xFFD0, 5), std::vector<uint8_t>(entry.begin(), entry.begin() + 5));
        EXPECT_EQ(m.calls(), (Calls{"func_02_463c", "func_02_4240"}));
        // The status goes from 2 back to 1 for both sorts of object; only the sprite and the
        // behaviour bytes depend on the link.
        EXPECT_EQ(m.get8("object_status"), 1);
        EXPECT_EQ(m.target_a, 1);
        EXPECT_EQ(m.get8("engine_stop"), 1);
        if (link < 0xAD00) {
            EXPECT_EQ(m.get8("object_sprite"), object_kind_sprite(0, 0x07));
            EXPECT_EQ(kit_peek_n(m, 0xFFDE, 17), std::vector<uint8_t>(17, 0x00));
        } else {
            EXPECT_EQ(m.get8("object_sprite"), 0x33);
            std::vector<uint8_t> record = object_record(s);
            // The record is laid out from 0xFFD0, so its bytes 0x0E to 0x1E are the ones at 0xFFDE
            // to 0xFFEE, the same 17 that are cleared for a list object.
            EXPECT_EQ(kit_peek_n(m, 0xFFDE, 17), std::vector<uint8_t>(record.begin() + 0x0E, record.begin() + 0x1F));
        }
    }
}

// Per-state table reads ---------------------------------------------------------------------------

TEST(Bank16TableRead, each_entry_indexes_the_table_by_its_counter_byte) {
    KitProgram& prog = bank16_program();
    const uint16_t table = 0xC1F0;
    for (const char* entry : {"func_16_733a", "func_16_733e"}) {
        for (uint8_t index : {0x00, 0x05}) {
            for (bool z_in : {false, true}) {
                SCOPED_TRACE(testing::Message() << entry << " index " << (int)index << " Z " << z_in);
                KitMachine m(prog);
                prepare_bank16(m);
                // Each table byte names its own index: index 5 reads 0xC1F5 and must give 0x65.
                for (int k = 0; k < 8; k++) m.poke((uint16_t)(table + k), {(uint8_t)(0x60 + k)});
                bool first = std::string(entry) == "func_16_733a";
                // The first entry takes its index from 0xFFE8, the second from 0xFFE9. The other
                // byte holds 7, so reading the wrong one would give 0x67 rather than 0x60 or 0x65.
                m.poke(0xFFE8, {first ? index : (uint8_t)0x07, first ? (uint8_t)0x07 : index});
                // DE starts at 0xFFFF so that a routine which loads only E would add 0xFF05
                // instead of 5 and miss the table.
                m.set_registers({{"hl", table}, {"de", 0xFFFF}, {"b", 0x00}});
                // Z is tried both ways because it must come back as it went in: the 16-bit add to
                // HL leaves Z alone, clears N and sets carry from the sum.
                m.each([&](OTContext* t) { t->f_z = z_in, t->f_n = 1; });
                ASSERT_TRUE(m.call(entry));
                EXPECT_EQ(m.pair("bc") >> 8, 0x60 + index);
                EXPECT_EQ(m.target_a, index);
                EXPECT_EQ(m.pair("de"), index);
                EXPECT_EQ(m.pair("hl"), table + index);
                EXPECT_EQ(m.t->f_z != 0, z_in);
                EXPECT_FALSE(m.t->f_n);
                EXPECT_FALSE(m.t->f_c);  // no carry out of the 16-bit sum
            }
        }
    }
}

// Side tests and facing ----------------------------------------------------------------------------

struct SideCase {
    const char* what;
    uint16_t player, object;
    uint8_t result;  // engine_bound_result
    uint8_t a;       // A of the test
    bool z, c;
};
// The second and third rows have low bytes that point the other way from the high bytes: for
// 0x0100 against 0x00FF, the low bytes alone would say smaller. When the points are equal, A is
// the shared low byte, 0x34, and not the result 0x00, so callers must test Z or the stored result.
const SideCase kSideCases[] = {
    {"equal in 16 bits", 0x0234, 0x0234, 0x00, 0x34, true, false},
    {"high bytes differ, low bytes not looked at", 0x0100, 0x00FF, 0x01, 0x01, false, false},
    {"high byte smaller", 0x00FF, 0x0100, 0xFF, 0xFF, false, true},
    {"low byte one greater", 0x0235, 0x0234, 0x01, 0x01, false, false},
    {"low byte one smaller", 0x0233, 0x0234, 0xFF, 0xFF, false, true},
};

TEST(Bank16Sides, the_horizontal_and_vertical_tests_compare_the_player_point_in_16_bits) {
    KitProgram& prog = bank16_program();
    for (bool vertical : {false, true}) {
        for (const SideCase& c : kSideCases) {
            SCOPED_TRACE(std::string(vertical ? "vertical: " : "horizontal: ") + c.what);
            KitMachine m(prog);
            prepare_bank16(m);
            ObjectSlot s;
            // On the axis not under test the player is always the greater, 0x0999 against 0x0555.
            // A routine reading the wrong axis would answer 0x01 and fail the equal and smaller
            // rows.
            s.x = vertical ? 0x0555 : c.object, s.y = vertical ? c.object : 0x0555;
            set_cur_object(m, s);
            set_player_box(m, vertical ? 0x0999 : c.player, vertical ? c.player : 0x0999);
            // The 0x77 mark shows that the result byte is written in every case, the zero for
            // equal points included.
            m.set8("engine_bound_result", 0x77);
            ASSERT_TRUE(m.call(vertical ? "func_16_741a" : "func_16_73e0"));
            EXPECT_EQ(m.get8("engine_bound_result"), c.result);
            EXPECT_EQ(m.target_a, c.a);
            EXPECT_EQ(m.t->f_z != 0, c.z);
            EXPECT_EQ(m.t->f_c != 0, c.c);
            EXPECT_EQ(m.pair("bc"), c.object);
            EXPECT_EQ(m.pair("hl"), vertical ? 0xFFD4 : 0xFFD1);
        }
    }
}

TEST(Bank16Sides, facing_writes_state_and_the_whole_attribute_byte_and_the_vertical_state_leaves_it) {
    KitProgram& prog = bank16_program();
    for (const SideCase& c : kSideCases) {
        SCOPED_TRACE(c.what);
        // Only a strictly greater player coordinate counts as this side. Equal points go with the
        // smaller ones, giving state 1.
        bool right = c.result == 0x01;
        {
            KitMachine m(prog);
            prepare_bank16(m);
            ObjectSlot s;
            s.x = c.object;
            set_cur_object(m, s);
            // The preset 0x30 tells a whole-byte write from a bit change: facing must leave 0x20
            // or 0x00, so bit 4 is lost. The vertical routine below starts from the same value and
            // must leave it at 0x30.
            m.set8("object_attr", 0x30, 1);  // 0xFFDD: the flip and another bit
            set_player_box(m, c.player, 0);
            ASSERT_TRUE(m.call("func_16_73c6"));
            EXPECT_EQ(m.get8("object_state"), right ? 2 : 1);
            EXPECT_EQ(m.get8("object_attr", 1), right ? 0x20 : 0x00);
            EXPECT_EQ(m.target_a, right ? 0x20 : 0x00);
            EXPECT_EQ(m.pair("bc"), c.object);
            EXPECT_EQ(m.pair("hl"), 0xFFD1);
        }
        {
            KitMachine m(prog);
            prepare_bank16(m);
            ObjectSlot s;
            s.y = c.object;
            set_cur_object(m, s);
            m.set8("object_attr", 0x30, 1);
            set_player_box(m, 0, c.player);
            ASSERT_TRUE(m.call("func_16_7407"));
            EXPECT_EQ(m.get8("object_state"), right ? 2 : 1);
            EXPECT_EQ(m.target_a, right ? 2 : 1);
            EXPECT_EQ(m.t->f_z != 0, right);
            EXPECT_EQ(m.get8("object_attr", 1), 0x30);
        }
    }
}

// Speed steps -------------------------------------------------------------------------------------

struct SpeedEntry {
    const char* name;
    uint8_t limit;
    uint16_t start;
};
// The 44 bytes hold two runs of 22. The entries starting at 0x7488 share one beginning, and the
// longest ends at 0x7488 + 0x15 = 0x749D. The other five share one end: 0x749E + 0x15, 0x74A1 +
// 0x12, 0x74A4 + 0x0F, 0x74A7 + 0x0C and 0x74AB + 0x08 all give 0x74B3. Changing a limit without
// its start would break that.
const SpeedEntry kSpeedEntries[] = {
    {"func_16_7441", 0x08, 0x7488}, {"func_16_7445", 0x0C, 0x7488}, {"func_16_7449", 0x0F, 0x7488},
    {"func_16_744d", 0x12, 0x7488}, {"func_16_7451", 0x15, 0x7488}, {"func_16_7465", 0x08, 0x74AB},
    {"func_16_746c", 0x0C, 0x74A7}, {"func_16_7473", 0x12, 0x74A1}, {"func_16_747a", 0x15, 0x749E},
    {"func_16_7481", 0x0F, 0x74A4},
};

// The speed the table bytes `bytes` (44 from 16:7488) give at `address`.
uint8_t speed_at(const std::vector<uint8_t>& bytes, uint16_t address) { return bytes.at(address - 0x7488); }

// Runs `entry` `calls` times from index `from`, checking each call's results against `bytes`.
void run_speed_steps(KitMachine& m, const SpeedEntry& e, uint8_t from, int calls, const std::vector<uint8_t>& bytes) {
    // The index lives in object_timer and is set only once; later calls continue from what the
    // previous call stored, so an error in one step carries into the next.
    m.set8("object_timer", from);
    uint8_t index = from;
    for (int n = 0; n < calls; n++) {
        SCOPED_TRACE(testing::Message() << e.name << " call " << n << " index " << (int)index);
        m.log_bus({{0x7488, 0x7588}});
        // The log is emptied before each call so that exactly one table read can be required of
        // it.
        m.clear_bus_log();
        ASSERT_TRUE(m.call(e.name));
        // The speed is read through the bus at start + index; beyond the tables, whatever the
        // cartridge holds there.
        uint16_t read = (uint16_t)(e.start + index);
        ASSERT_EQ(m.bus_log().size(), 1u);
        EXPECT_EQ(m.bus_log()[0].address, read);
        EXPECT_FALSE(m.bus_log()[0].write);
        // Past 0x74B3 there is no expected table value, so the logged bus value is used. That
        // still checks that B received the byte that was read.
        uint8_t speed = read <= 0x74B3 ? speed_at(bytes, read) : m.bus_log()[0].value;
        EXPECT_EQ(m.pair("bc"), (uint16_t)(speed << 8 | e.limit));
        EXPECT_EQ(m.target_a, index);
        EXPECT_EQ(m.pair("de"), index);
        EXPECT_EQ(m.pair("hl"), 0xFFE0);
        // The index steps until it equals the limit and then stays: with limit 8, 7 goes to 8 and
        // 8 stays 8. The test is for equality, so an index already above the limit keeps stepping
        // and wraps from 0xFF to 0x00.
        uint8_t next = index == e.limit ? index : (uint8_t)(index + 1);
        // Z comes from the comparison when the index is at the limit, and otherwise from the
        // increment, which sets it only on the wrap to 0x00. Carry is the comparison's borrow,
        // which the increment leaves alone.
        EXPECT_EQ(m.t->f_z != 0, index == e.limit || next == 0x00);
        EXPECT_EQ(m.t->f_c != 0, index < e.limit);
        EXPECT_EQ(m.get8("object_timer"), next);
        index = next;
    }
}

TEST(Bank16Speeds, each_entry_runs_its_sequence_to_the_limit_and_repeats_the_last_speed) {
    KitProgram& prog = bank16_program();
    for (const SpeedEntry& e : kSpeedEntries) {
        KitMachine m(prog);
        prepare_bank16(m);
        // Indices 0 to the limit take limit + 1 calls, so limit + 3 adds two calls that must
        // repeat the last speed: 11 calls for limit 8.
        run_speed_steps(m, e, 0, e.limit + 3, kSpeedStepBytes);
    }
}

// With limit 8, the first two calls read 0x7586 and 0x7587, beyond the speed bytes; the next two
// are back at 0x7488 and 0x7489.
TEST(Bank16Speeds, an_index_above_the_limit_counts_on_through_0xff) {
    KitMachine m(bank16_program());
    prepare_bank16(m);
    // 0xFE and 0xFF count on (0xFF to 0x00 with the zero flag of the increment), then 0 and 1.
    run_speed_steps(m, kSpeedEntries[0], 0xFE, 4, kSpeedStepBytes);
}

TEST(Bank16Speeds, other_table_bytes_give_other_speeds) {
    Bank16Cart b;
    // The bytes run from 0x80 to 0xAB without a repeat, so each speed identifies the address it
    // was read from.
    for (size_t k = 0; k < b.speed_bytes.size(); k++) b.speed_bytes[k] = (uint8_t)(0x80 + k);
    KitProgram prog;
    ASSERT_TRUE(prog.build(services_cart(b)));
    // These two entries share the limit 0x0F but start at 0x7488 and 0x74A4, so index 0 gives 0x80
    // for one and 0x80 + 0x1C = 0x9C for the other.
    for (const SpeedEntry& e : {kSpeedEntries[2], kSpeedEntries[9]}) {
        KitMachine m(prog);
        prepare_bank16(m);
        run_speed_steps(m, e, 0, e.limit + 2, b.speed_bytes);
    }
}

// Distance, placement, parent ----------------------------------------------------------------------

TEST(Bank16Distance, the_low_bytes_difference_as_a_magnitude) {
    struct Row {
        uint8_t player, object, a;
        bool z, c;
    };
    KitProgram& prog = bank16_program();
    // The difference is taken in 8 bits and negated when its bit 7 is set. 0x0F - 0x10 is 0xFF and
    // becomes 0x01; 0x10 - 0xF0 wraps to 0x20 and stays; 0x80 negates to itself. Z says that bit 7
    // was clear, and carry is the borrow of the subtraction, so Z does not mean a distance of
    // zero.
    for (Row r : {Row{0x10, 0xF0, 0x20, true, true}, Row{0x90, 0x10, 0x80, false, false},
                  Row{0x0F, 0x10, 0x01, false, true}, Row{0x50, 0x38, 0x18, true, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)r.player << " - " << (int)r.object);
        KitMachine m(prog);
        prepare_bank16(m);
        ObjectSlot s;
        // The high bytes are 0x03 here and 0x07 for the player, so the result would change if they
        // were taken into account. Points a whole 0x100 apart therefore measure as distance 0.
        s.x = (uint16_t)(0x0300 | r.object);
        set_cur_object(m, s);
        set_player_box(m, (uint16_t)(0x0700 | r.player), 0);
        m.set_registers({{"bc", 0xB0C0}, {"de", 0xD0E0}});
        ASSERT_TRUE(m.call("func_16_74b4"));
        EXPECT_EQ(m.target_a, r.a);
        EXPECT_EQ(m.t->f_z != 0, r.z);
        EXPECT_EQ(m.t->f_c != 0, r.c);
        EXPECT_EQ(m.pair("hl"), 0xFFD1);
        EXPECT_EQ(m.pair("bc"), 0xB0C0);
        EXPECT_EQ(m.pair("de"), 0xD0E0);
    }
}

TEST(Bank16Placement, the_object_goes_to_the_player_by_power_and_pose) {
    struct Row {
        uint8_t power, pose, offset;
    };
    KitProgram& prog = bank16_program();
    // The vertical offset depends on whether power and pose are zero in these rows: poses 1 and 3
    // both pick the second offset of their power. 0x0E occurs for both powers, so the offset alone
    // does not tell the rows apart.
    for (Row r : {Row{0, 0, 0x0E}, Row{0, 1, 0x14}, Row{2, 0, 0x05}, Row{2, 3, 0x0E}}) {
        SCOPED_TRACE(testing::Message() << "power " << (int)r.power << " pose " << (int)r.pose);
        KitMachine m(prog);
        prepare_bank16(m);
        set_cur_object(m, ObjectSlot{});
        // The low bytes are chosen to carry: 0x00FC + 8 is 0x0104, and 0x01F8 + 0x0E is 0x0206.
        // The offset 0x05 gives 0x01FD, which covers the sum without a carry.
        set_player_position(m, 0x00FC, 0x01F8);
        m.set8("player_power", r.power);
        m.set8("player_special_pose", r.pose);
        m.set_registers({{"c", 0xC7}, {"de", 0xD0E0}});
        ASSERT_TRUE(m.call("func_16_74c1"));
        uint16_t y = (uint16_t)(0x01F8 + r.offset);
        EXPECT_EQ(kit_peek_n(m, 0xFFD0, 2), (std::vector<uint8_t>{0x01, 0x04}));  // 0x00FC + 8
        EXPECT_EQ(kit_peek_n(m, 0xFFD3, 2), (std::vector<uint8_t>{(uint8_t)(y >> 8), (uint8_t)y}));
        EXPECT_EQ(m.pair("bc"), (uint16_t)(r.offset << 8 | 0xC7));
        EXPECT_EQ(m.pair("de"), 0xD0E0);
        EXPECT_EQ(m.pair("hl"), 0xFFD3);
        EXPECT_EQ(m.target_a, y >> 8);
    }
}

TEST(Bank16Parent, the_child_takes_the_parents_position_and_learns_whether_it_still_runs) {
    KitProgram& prog = bank16_program();
    for (uint8_t status : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "parent status " << (int)status);
        KitMachine m(prog);
        prepare_bank16(m);
        ObjectSlot parent;
        parent.x = 0x0456, parent.y = 0x0178, parent.status = status;
        std::vector<uint8_t> slot = object_record(parent);
        // Slot 2 starts at 0xAD40, the child's link below; the two must agree for the child to
        // find this parent.
        put_slot(m, 2, slot);
        ObjectSlot child;
        child.link = 0xAD40;
        set_cur_object(m, child);
        m.set8("parent_inactive", 0x55);
        m.set_registers({{"c", 0xC7}});
        ASSERT_TRUE(m.call("func_16_74f5"));
        EXPECT_EQ(kit_peek_n(m, 0xFFD0, 5), std::vector<uint8_t>(slot.begin(), slot.begin() + 5));
        // Only status 2 counts as running. A free slot (0), a new object (1) and status 3 all
        // report the parent as inactive, though the position is copied in every case.
        uint8_t inactive = status == 2 ? 0 : 1;
        EXPECT_EQ(m.get8("parent_inactive"), inactive);
        EXPECT_EQ(m.target_a, inactive);
        EXPECT_EQ(m.t->f_z != 0, status == 2);
        // HL ends on the parent's status byte, link + 8. DE stands one past the fifth byte copied
        // to 0xFFD0, and B has reached zero while C is kept.
        EXPECT_EQ(m.pair("hl"), 0xAD48);
        EXPECT_EQ(m.pair("bc"), 0x00C7);
        EXPECT_EQ(m.pair("de"), 0xFFD5);
    }
}

}  // namespace
