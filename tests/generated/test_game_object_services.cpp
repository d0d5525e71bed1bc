// The home-bank services of the object code: the position steps of the current object, the shifts
// that move the player with an object that carries it, the facing state, the record copy, and the
// far calls through which the object engine (bank 0x02) and the object handlers (bank 0x16) call
// each other. Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<std::pair<uint16_t, uint8_t>>;  // address, value

uint8_t flags(const OTContext* c) { return (uint8_t)(c->f_z << 7 | c->f_n << 6 | c->f_h << 5 | c->f_c << 4); }

// HRAM and cartridge RAM the services read and write.
const uint16_t kObjectXHigh = 0xFFD0, kObjectXLow = 0xFFD1, kObjectYHigh = 0xFFD3, kObjectYLow = 0xFFD4;
const uint16_t kFacing = 0xFFDD, kObjectState = 0xFFDF, kObjectCarry = 0xFFE7;
const uint16_t kPlayerYLow = 0xFFC0, kPlayerYHigh = 0xFFC1, kPlayerXLow = 0xFFC2, kPlayerXHigh = 0xFFC3;
const uint16_t kSpeed = 0xA200, kAccuRight = 0xA235, kAccuLeft = 0xA236, kAccuUp = 0xA237, kAccuDown = 0xA238;

// The caller's registers: B the step, C, D, E and HL as below, only the carry set.
const uint8_t kC = 0xC3, kD = 0xD4, kE = 0xE5;
const uint16_t kCallerHL = 0x1111;

struct ServiceCase {
    const char* what;
    const char* entry;
    uint8_t b;
    Bytes memory;  // set before the call
    Bytes writes;  // every write the service makes, in order
    uint8_t a;
    uint16_t hl;
    uint8_t f;  // Z N H C at the return
};

// Flags: 0x80 Z, 0x40 N, 0x20 H, 0x10 C. The carry shifts find the player carried (bit 3 of
// object_carry) unless the row says otherwise.
const ServiceCase kServiceCases[] = {
    // Position steps: the low byte first, then the high byte with the carry or borrow; A the new
    // high byte, HL at it.
    {"object_x 0x00FF + 1 gives 0x0100", "func_3d32", 1, {{kObjectXHigh, 0x00}, {kObjectXLow, 0xFF}},
     {{kObjectXLow, 0x00}, {kObjectXHigh, 0x01}}, 0x01, kObjectXHigh, 0x00},
    {"object_y 0x0000 - 1 wraps to 0xFFFF", "func_3d2d", 1, {{kObjectYHigh, 0x00}, {kObjectYLow, 0x00}},
     {{kObjectYLow, 0xFF}, {kObjectYHigh, 0xFF}}, 0xFF, kObjectYHigh, 0x70},
    {"object_x 0x1234 - 0 stays", "func_3d22", 0, {{kObjectXHigh, 0x12}, {kObjectXLow, 0x34}},
     {{kObjectXLow, 0x34}, {kObjectXHigh, 0x12}}, 0x12, kObjectXHigh, 0x40},
    {"object_y 0xFFF8 + 0x10 wraps to 0x0008", "func_3d3d", 0x10, {{kObjectYHigh, 0xFF}, {kObjectYLow, 0xF8}},
     {{kObjectYLow, 0x08}, {kObjectYHigh, 0x00}}, 0x00, kObjectYHigh, 0xB0},
    // Carry shifts: the accumulator first, then the player's low byte, then its high byte; A the
    // new high byte, HL at it. Standing (speed 0x80) counts for both horizontal directions.
    {"player_x 0x01FF + 1 at speed 0x80 counts right", "func_3cc0", 1,
     {{kObjectCarry, 0x08}, {kSpeed, 0x80}, {kAccuRight, 0x10}, {kPlayerXLow, 0xFF}, {kPlayerXHigh, 0x01}},
     {{kAccuRight, 0x11}, {kPlayerXLow, 0x00}, {kPlayerXHigh, 0x02}}, 0x02, kPlayerXHigh, 0x00},
    {"right at speed 0x7F counts nothing", "func_3cc0", 3,
     {{kObjectCarry, 0x08}, {kSpeed, 0x7F}, {kAccuRight, 0x10}, {kPlayerXLow, 0x20}, {kPlayerXHigh, 0x01}},
     {{kPlayerXLow, 0x23}, {kPlayerXHigh, 0x01}}, 0x01, kPlayerXHigh, 0x00},
    {"right at speed 0x81 counts, 0xFE + 3 wraps to 0x01", "func_3cc0", 3,
     {{kObjectCarry, 0x08}, {kSpeed, 0x81}, {kAccuRight, 0xFE}, {kPlayerXLow, 0x20}, {kPlayerXHigh, 0x01}},
     {{kAccuRight, 0x01}, {kPlayerXLow, 0x23}, {kPlayerXHigh, 0x01}}, 0x01, kPlayerXHigh, 0x00},
    {"left at speed 0x7F counts", "func_3cf1", 3,
     {{kObjectCarry, 0x08}, {kSpeed, 0x7F}, {kAccuLeft, 0x10}, {kPlayerXLow, 0x20}, {kPlayerXHigh, 0x01}},
     {{kAccuLeft, 0x13}, {kPlayerXLow, 0x1D}, {kPlayerXHigh, 0x01}}, 0x01, kPlayerXHigh, 0x40},
    {"left at speed 0x80 counts", "func_3cf1", 3,
     {{kObjectCarry, 0xFF}, {kSpeed, 0x80}, {kAccuLeft, 0x10}, {kPlayerXLow, 0x20}, {kPlayerXHigh, 0x01}},
     {{kAccuLeft, 0x13}, {kPlayerXLow, 0x1D}, {kPlayerXHigh, 0x01}}, 0x01, kPlayerXHigh, 0x40},
    {"left at speed 0x81 counts nothing", "func_3cf1", 3,
     {{kObjectCarry, 0x08}, {kSpeed, 0x81}, {kAccuLeft, 0x10}, {kPlayerXLow, 0x20}, {kPlayerXHigh, 0x01}},
     {{kPlayerXLow, 0x1D}, {kPlayerXHigh, 0x01}}, 0x01, kPlayerXHigh, 0x40},
    {"down by 0 still writes the accumulator, + 0", "func_3cdf", 0,
     {{kObjectCarry, 0x08}, {kSpeed, 0x7F}, {kAccuDown, 0x42}, {kPlayerYLow, 0x34}, {kPlayerYHigh, 0x02}},
     {{kAccuDown, 0x42}, {kPlayerYLow, 0x34}, {kPlayerYHigh, 0x02}}, 0x02, kPlayerYHigh, 0x00},
    {"up by 0x10 from 0x0008 wraps, the upward count adds the amount", "func_3d10", 0x10,
     {{kObjectCarry, 0x08}, {kSpeed, 0x81}, {kAccuUp, 0x05}, {kPlayerYLow, 0x08}, {kPlayerYHigh, 0x00}},
     {{kAccuUp, 0x15}, {kPlayerYLow, 0xF8}, {kPlayerYHigh, 0xFF}}, 0xFF, kPlayerYHigh, 0x70},
    // Not carrying (object_carry 0xF7): nothing written; A = object_carry, Z and H set, carry
    // and HL kept.
    {"right, not carrying", "func_3cc0", 5, {{kObjectCarry, 0xF7}, {kSpeed, 0x80}}, {}, 0xF7, kCallerHL, 0xB0},
    {"down, not carrying", "func_3cdf", 5, {{kObjectCarry, 0xF7}, {kSpeed, 0x80}}, {}, 0xF7, kCallerHL, 0xB0},
    {"left, not carrying", "func_3cf1", 5, {{kObjectCarry, 0xF7}, {kSpeed, 0x80}}, {}, 0xF7, kCallerHL, 0xB0},
    {"up, not carrying", "func_3d10", 5, {{kObjectCarry, 0xF7}, {kSpeed, 0x80}}, {}, 0xF7, kCallerHL, 0xB0},
    // Facing state: 1 facing left, 2 facing right (bit 5 of 0xFFDD); the flags of the bit test.
    {"facing byte 0x20 gives state 2", "func_3cb1", 0, {{kFacing, 0x20}, {kObjectState, 0x07}},
     {{kObjectState, 0x02}}, 0x02, kCallerHL, 0x30},
    {"facing byte 0xDF gives state 1", "func_3cb1", 0, {{kFacing, 0xDF}, {kObjectState, 0x07}},
     {{kObjectState, 0x01}}, 0x01, kCallerHL, 0xB0},
};

// Every place the services write, and the ones around them.
const std::vector<std::pair<uint16_t, uint16_t>> kWatched = {{0xFFC0, 0xFFC3}, {0xFFD0, 0xFFEF}, {0xA200, 0xA23F}};

Bytes writes_in(const std::vector<KitBusAccess>& log) {
    Bytes writes;
    for (const KitBusAccess& a : log)
        if (a.write) writes.push_back({a.address, a.value});
    return writes;
}

std::string hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v);
    return buf;
}

std::string describe(const Bytes& bytes) {
    std::string s;
    for (const auto& w : bytes) s += hex4(w.first) + "=" + hex4(w.second).substr(2) + " ";
    return s;
}

// The open places (the facing state's order of loads, the right shift's speed test, the operand
// order of the adding steps' sums) in each form a cartridge may hold.
TEST(GameObjectServices, steps_shifts_and_facing_give_their_writes_registers_and_flags) {
    for (int alternative : {0, 1}) {
        KitProgram prog;
        ASSERT_TRUE(prog.build(KitCart{}));
        prog.hold_alternative(alternative, {"body_3caa", "body_3cc0", "body_3d32"});
        for (const ServiceCase& row : kServiceCases) {
            SCOPED_TRACE(::testing::Message() << "alternative " << alternative + 1 << ": " << row.what);
            KitMachine m(prog);
            m.after_start_up(0x02);
            for (const auto& byte : row.memory) m.poke(byte.first, {byte.second});
            m.set_registers({{"a", 0x99}, {"b", row.b}, {"c", kC}, {"d", kD}, {"e", kE}, {"hl", kCallerHL}});
            m.each([](OTContext* c) {
                c->f_z = c->f_n = c->f_h = 0;
                c->f_c = 1;
            });
            m.log_bus(kWatched);
            ASSERT_TRUE(m.call(row.entry));
            Bytes writes = writes_in(m.bus_log());
            EXPECT_EQ(writes, row.writes) << describe(writes);
            EXPECT_EQ(m.t->a, row.a);
            EXPECT_EQ(m.t->hl, row.hl);
            EXPECT_EQ(flags(m.t), row.f);
            EXPECT_EQ(m.t->b, row.b) << "the step is kept for the caller's next service";
            EXPECT_EQ(m.t->c, kC);
            EXPECT_EQ(m.t->d, kD);
            EXPECT_EQ(m.t->e, kE);
            EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
        }
    }
}

TEST(GameObjectServices, the_record_copy_moves_b_bytes_and_advances_only_e_on_the_destination_side) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    struct Row {
        const char* what;
        uint16_t destination;
        uint16_t first_run, wrapped_run;  // where bytes 0-15 and 16-31 land
    } rows[] = {
        {"the third slot into cur_object", 0xFFD0, 0xFFD0, 0xFFE0},
        {"a run that passes the page end stays in its page", 0xC0F0, 0xC0F0, 0xC000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(prog);
        m.after_start_up(0x02);
        for (int n = 0; n < 0x21; n++) m.poke((uint16_t)(0xAD40 + n), {(uint8_t)(0x60 + 3 * n)});
        m.fill(0xC000, 0x200, 0xEE);
        m.fill(0xFFD0, 0x20, 0xEE);
        m.set_registers({{"b", 0x20}, {"c", kC}, {"de", row.destination}, {"hl", 0xAD40}});
        m.each([](OTContext* c) {
            c->f_z = c->f_n = c->f_h = 0;
            c->f_c = 1;
        });
        ASSERT_TRUE(m.call("func_3caa"));
        for (int n = 0; n < 0x20; n++) {
            uint16_t at = (uint16_t)((n < 0x10 ? row.first_run : row.wrapped_run) + (n & 0x0F));
            EXPECT_EQ(m.peek(at), (uint8_t)(0x60 + 3 * n)) << "byte " << n << " at " << hex4(at);
        }
        if (row.destination == 0xC0F0) {
            EXPECT_EQ(m.peek(0xC100), 0xEE) << "nothing in the next page";
            EXPECT_EQ(m.peek(0xC010), 0xEE) << "nothing past the 32 bytes";
        }
        EXPECT_EQ(m.t->hl, 0xAD60);
        EXPECT_EQ(m.t->d, row.destination >> 8);
        EXPECT_EQ(m.t->e, (uint8_t)(row.destination + 0x20));
        EXPECT_EQ(m.t->b, 0x00);
        EXPECT_EQ(m.t->c, kC);
        EXPECT_EQ(m.t->a, (uint8_t)(0x60 + 3 * 0x1F)) << "the last byte copied";
        EXPECT_EQ(flags(m.t), 0xD0) << "Z and N of the count's end, carry kept";
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

// Runs `caller`, a routine of the bank mapped now, from the work-RAM trampoline by a plain call,
// as code of that bank calls its far calls (m.call would wrap a banked entry in a far call of
// its own).
::testing::AssertionResult call_in_mapped_bank(KitMachine& m, const char* caller) {
    uint16_t entry = m.prog.symbol(caller);
    m.poke(m.trampoline, {0xCD, (uint8_t)entry, (uint8_t)(entry >> 8), 0x40});  // call entry; ld b,b
    m.each([&](OTContext* c) {
        c->pc = m.trampoline;
        c->halted = 0;
    });
    return m.run_until([&](const OTContext* c) { return c->stopped && c->pc == m.trampoline + 4; });
}

// Every bank names itself in its last byte.
void tag_banks(KitCart& cart, std::initializer_list<uint8_t> banks) {
    for (uint8_t bank : banks) cart.data.push_back({bank, 0x7FFF, {bank}});
}

TEST(GameObjectServices, the_far_call_0x3a64_moves_the_object_down_with_bank_0x16_mapped_around_the_step) {
    KitCart cart;
    cart.listings = {".section 02:7E00\nfunc_02_7e00:\n        call func_3a64\n        ret\n"};
    tag_banks(cart, {0x02, 0x16});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x02);
    m.poke(kObjectYHigh, {0x01, 0xF8});  // object_y 0x01F8
    m.set_registers({{"b", 0x10}, {"c", kC}, {"d", kD}, {"e", kE}});
    m.log_bus({{0x2000, 0x3FFF}, {0xA24E, 0xA24E}, {0xFFD3, 0xFFD4}});
    ASSERT_TRUE(call_in_mapped_bank(m, "func_02_7e00"));
    Bytes expected = {{0xA24E, 0x16}, {0x2100, 0x16}, {kObjectYLow, 0x08}, {kObjectYHigh, 0x02},
                      {0xA24E, 0x02}, {0x2100, 0x02}};
    Bytes writes = writes_in(m.bus_log());
    EXPECT_EQ(writes, expected) << describe(writes);
    EXPECT_EQ(m.t->a, 0x02);
    EXPECT_EQ(flags(m.t), 0x00) << "the flags of the step's high byte, 0x01 + carry";
    EXPECT_EQ(m.t->hl, kObjectYHigh);
    EXPECT_EQ(m.t->bc, 0x10 << 8 | kC);
    EXPECT_EQ(m.t->de, kD << 8 | kE);
    EXPECT_EQ(m.bank(), 0x02);
    EXPECT_EQ(m.get8("current_bank"), 0x02);
    EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
}

TEST(GameObjectServices, nested_object_calls_each_return_to_their_callers_bank) {
    // The main slot loop's call of the object update, which runs the contact reaction, whose
    // defeat path counts the defeat: 02 -> 16 -> 02 -> 16, each stand-in noting the bank mapped
    // and current_bank after its own trampoline returns.
    KitCart cart;
    cart.listings = {R"(
.section 02:7E00
func_02_7e00:
        call func_3a50
        ld (0xC0E0),a
        ld a,(0x7FFF)
        ld (0xC0E1),a
        ld a,(current_bank)
        ld (0xC0E2),a
        ret
)"};
    cart.stand_ins = {
        {"func_16_4000", "call func_3a8c\nld (0xC0D0),a\nld a,(0x7FFF)\nld (0xC0D1),a\nld a,(current_bank)\n"
                         "ld (0xC0D2),a\nret"},
        {"func_02_45aa", "call func_3a78\nld (0xC0C0),a\nld a,(0x7FFF)\nld (0xC0C1),a\nld a,(current_bank)\n"
                         "ld (0xC0C2),a\nret"},
        {"func_16_731d", "ld a,(0x7FFF)\nld (0xC0B0),a\nld a,(current_bank)\nld (0xC0B1),a\nret"},
    };
    tag_banks(cart, {0x02, 0x16});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x02);
    m.clear_calls();
    ASSERT_TRUE(call_in_mapped_bank(m, "func_02_7e00"));
    EXPECT_EQ(m.calls(), (Calls{"func_16_4000", "func_02_45aa", "func_16_731d"}));
    EXPECT_EQ(m.peek(0xC0B0), 0x16) << "16:731D runs in bank 0x16";
    EXPECT_EQ(m.peek(0xC0B1), 0x16);
    struct Level {
        const char* after;
        uint16_t record;
        uint8_t bank;
    } levels[] = {{"0x3A78 returns to 02:45AA", 0xC0C0, 0x02},
                  {"0x3A8C returns to 16:4000", 0xC0D0, 0x16},
                  {"0x3A50 returns to the slot loop", 0xC0E0, 0x02}};
    for (const Level& level : levels) {
        SCOPED_TRACE(level.after);
        EXPECT_EQ(m.peek(level.record), level.bank) << "A";
        EXPECT_EQ(m.peek(level.record + 1), level.bank) << "the bank mapped";
        EXPECT_EQ(m.peek(level.record + 2), level.bank) << "current_bank";
    }
    EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
}

TEST(GameObjectServices, the_far_jumps_into_bank_0x02_return_to_home_bank_code_with_bank_0x02_mapped) {
    KitCart cart;
    // Home-bank code calls the set-up's far jump; the object step 0x0655 calls the other one when
    // the high nibble of level_mode is set.
    cart.listings = {".section 00:3990\nfunc_3990:\n        call func_3c94\n        ret\n"};
    cart.stand_ins = {{"func_02_4d9c", "ld a,(0x7FFF)\nld (0xC0F0),a\nret"},
                      {"func_02_4da9", "ld a,(0x7FFF)\nld (0xC0F0),a\nret"}};
    tag_banks(cart, {0x02, 0x13});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (const char* caller : {"func_3990", "func_0655"}) {
        SCOPED_TRACE(caller);
        KitMachine m(prog);
        m.after_start_up(0x13);
        m.set8("level_mode", 0x10);
        m.clear_calls();
        ASSERT_TRUE(m.call(caller));
        EXPECT_EQ(m.calls(), Calls{std::string(caller) == "func_3990" ? "func_02_4d9c" : "func_02_4da9"});
        EXPECT_EQ(m.peek(0xC0F0), 0x02) << "the target runs in bank 0x02";
        EXPECT_EQ(m.bank(), 0x02);
        EXPECT_EQ(m.get8("current_bank"), 0x02);
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

}  // namespace
