// The bank protocol of the home bank: the far jumps, far calls and copies through which the game
// enters its other ROM banks, the game-state handlers among them, and the VBlank handler that puts
// the interrupted code's bank back. Translated and interpreted in lockstep on the synthetic
// cartridge, where every bank names itself in its last byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

// How a trampoline is entered and what it gives back.
enum class Form {
    FarJump,           // selects B, jumps to T; home-bank code calls it and T returns there
    FarCall,           // selects B, calls T, selects R again; banked code of bank R calls it
    FarCallKeepingAF,  // the same between PUSH AF and POP AF
    BankedCopy,        // selects B, copies a fixed block through 0x0336, selects R again (R 0: none)
    CopyFromBankInA,   // selects the bank in A, copies the caller's block through 0x0336, selects R
    CopyLoop,          // selects B, copies the caller's block with a loop of its own, selects R
};

// One trampoline: its entry, form, bank B, target T and return bank R; for a copy the block
// (BC, HL, DE: the fixed one, or the one the caller passes); where the trampoline itself sets BC or
// HL before the target runs, the values the target finds (0: the caller's).
struct Trampoline {
    const char* entry;
    Form form;
    uint8_t bank;
    const char* target;
    uint8_t back = 0;
    uint16_t count = 0, source = 0, destination = 0;
    uint16_t hl_for_target = 0, bc_for_target = 0;
};

// Every trampoline of the home bank, one row each: a new trampoline is one more row (its target
// becomes a stand-in, its caller a line in bank R, a copy's block tagged data of bank B). The
// game-state 0x00 handler is entered here at its far jump 0x2CD3 (its preparation has a test of
// its own).
const Trampoline kTrampolines[] = {
    {"func_2a5b", Form::FarJump, 0x01, "func_01_6485"},
    {"func_2a66", Form::BankedCopy, 0x05, "func_0336", 0x0C, 0x1000, 0x41DE, 0x8800},
    {"func_2a83", Form::FarJump, 0x0C, "func_0c_477b"},
    {"func_2a8e", Form::FarJump, 0x0C, "func_0c_47a9"},
    {"func_2a99", Form::FarCall, 0x04, "func_04_4030", 0x1A},
    {"func_2aad", Form::FarCall, 0x04, "func_04_4030", 0x0F},
    {"func_2ac1", Form::BankedCopy, 0x05, "func_0336", 0x00, 0x1800, 0x41DE, 0x8000},
    {"func_2ad6", Form::FarJump, 0x0C, "func_0c_45b6"},
    {"func_2ae1", Form::FarJump, 0x0C, "func_0c_467a"},
    {"func_2aec", Form::FarJump, 0x0C, "func_0c_441d"},
    {"func_2af7", Form::FarJump, 0x0C, "func_0c_4451"},
    {"func_2b02", Form::FarCall, 0x01, "func_01_5297", 0x05},
    {"func_2b16", Form::FarCall, 0x01, "func_01_5297", 0x0C},
    {"func_2b2a", Form::FarCall, 0x01, "func_01_5297", 0x1A},
    {"func_2b3e", Form::FarCall, 0x01, "func_01_5267", 0x0C},
    {"func_2b52", Form::FarCall, 0x01, "func_01_52e7", 0x1A},
    {"func_2b66", Form::FarCall, 0x01, "func_01_52e7", 0x0C},
    {"func_2b7a", Form::FarCall, 0x01, "func_01_5302", 0x0C},
    {"func_2be8", Form::FarJump, 0x0C, "func_0c_4000"},
    {"func_2bf3", Form::FarJump, 0x0C, "func_0c_405f"},
    {"func_2bfe", Form::CopyFromBankInA, 0x07, "func_0336", 0x0F, 0x0380, 0x6A00, 0x8E80},
    {"func_2c10", Form::FarJump, 0x01, "func_01_5cf2"},
    {"func_2c26", Form::FarJump, 0x0F, "func_0f_6f2b"},
    {"func_2c31", Form::FarJump, 0x0F, "func_0f_4000"},
    {"func_2c3c", Form::FarCall, 0x01, "func_01_5c52", 0x02},
    {"func_2c50", Form::FarCall, 0x01, "func_01_5e42", 0x05},
    {"func_2c64", Form::FarJump, 0x01, "func_01_5d25"},
    {"func_2c6f", Form::FarJump, 0x01, "func_01_5960"},
    {"func_2c7a", Form::FarJump, 0x01, "func_01_591f"},
    {"func_2c85", Form::FarJump, 0x01, "func_01_5997"},
    {"func_2c90", Form::FarJump, 0x1A, "func_1a_4528"},
    {"func_2c9b", Form::FarJump, 0x1A, "func_1a_4528"},
    {"func_2cb1", Form::FarJump, 0x1A, "func_1a_4000"},
    {"func_2cbc", Form::FarJump, 0x1A, "func_1a_400f"},
    {"0x2cd3", Form::FarJump, 0x05, "func_05_4043"},
    // The game-state 0x01 handler first clears 0xC000-0xC09F with 0x031C (B 0, HL 0xC0A0).
    {"func_2cde", Form::FarJump, 0x05, "func_05_407c", 0, 0, 0, 0, 0xC0A0, 0x0034},
    {"func_2cf7", Form::FarJump, 0x01, "func_01_5297"},
    {"func_2d02", Form::FarJump, 0x01, "func_01_52e7"},
    {"func_2d0d", Form::FarJump, 0x01, "func_01_530d"},
    {"func_2d18", Form::FarJump, 0x01, "func_01_5550"},
    {"func_2d23", Form::FarJump, 0x01, "func_01_5272"},
    {"func_2d2e", Form::FarJump, 0x01, "func_01_5267"},
    {"func_2d39", Form::FarJump, 0x01, "func_01_534c"},
    {"func_2d44", Form::FarJump, 0x01, "func_01_5302"},
    // The object code's far calls (banks 0x02 and 0x16 call each other and banks 0x03 and 0x19)
    // and the two far jumps of home-bank code into bank 0x02.
    {"func_3a00", Form::FarCall, 0x03, "func_03_6c31", 0x02},
    {"func_3a14", Form::FarCall, 0x19, "func_19_6000", 0x02},
    {"func_3a28", Form::FarCall, 0x03, "func_03_6c40", 0x02},
    {"func_3a3c", Form::FarCall, 0x02, "func_02_4240", 0x16},
    {"func_3a50", Form::FarCall, 0x16, "func_16_4000", 0x02},
    {"func_3a64", Form::FarCall, 0x16, "func_3d3d", 0x02},  // a home-bank target, with bank 0x16 mapped
    {"func_3a78", Form::FarCall, 0x16, "func_16_731d", 0x02},
    {"func_3a8c", Form::FarCall, 0x02, "func_02_45aa", 0x16},
    {"func_3aa0", Form::FarCall, 0x02, "func_02_463c", 0x16},
    {"func_3ab4", Form::FarCall, 0x02, "func_02_45dc", 0x16},
    {"func_3ac8", Form::FarCall, 0x02, "func_02_4638", 0x16},
    {"func_3adc", Form::FarCall, 0x02, "func_02_45fc", 0x16},
    {"func_3af0", Form::FarCall, 0x02, "func_02_43ec", 0x16},
    {"func_3b04", Form::FarCall, 0x02, "func_02_4403", 0x16},
    {"func_3b18", Form::FarCall, 0x02, "func_02_4318", 0x16},
    {"func_3b2c", Form::FarCall, 0x02, "func_02_4338", 0x16},
    {"func_3b40", Form::FarCall, 0x02, "func_02_4358", 0x16},
    {"func_3b54", Form::FarCall, 0x02, "func_02_4381", 0x16},
    {"func_3b68", Form::FarCall, 0x02, "func_02_4394", 0x16},
    {"func_3b7c", Form::FarCall, 0x02, "func_02_43b0", 0x16},
    {"func_3b90", Form::FarCall, 0x02, "func_02_43d0", 0x16},
    {"func_3ba4", Form::FarCall, 0x02, "func_02_441a", 0x16},
    {"func_3bb8", Form::FarCall, 0x02, "func_02_443c", 0x16},
    {"func_3bcc", Form::FarCall, 0x02, "func_02_4462", 0x16},
    {"func_3be0", Form::FarCall, 0x02, "func_02_4484", 0x16},
    {"func_3bf4", Form::FarCall, 0x02, "func_02_44a6", 0x16},
    {"func_3c08", Form::FarCall, 0x02, "func_02_44c8", 0x16},
    {"func_3c1c", Form::FarCall, 0x02, "func_02_44ea", 0x16},
    {"func_3c30", Form::FarCall, 0x02, "func_02_4510", 0x16},
    {"func_3c44", Form::FarCall, 0x02, "func_02_4532", 0x16},
    {"func_3c58", Form::FarCall, 0x02, "func_02_4554", 0x16},
    {"func_3c6c", Form::FarCall, 0x16, "func_16_72d7", 0x02},
    {"func_3c80", Form::FarCall, 0x03, "func_03_4000", 0x02},
    {"func_3c94", Form::FarJump, 0x02, "func_02_4d9c"},
    {"func_3c9f", Form::FarJump, 0x02, "func_02_4da9"},
    {"func_3f44", Form::FarCall, 0x01, "func_01_5297", 0x18},
    {"func_3f58", Form::BankedCopy, 0x06, "func_0336", 0x0F, 0x0800, 0x4000, 0x8000},
    {"func_3f75", Form::FarCallKeepingAF, 0x18, "func_18_509b", 0x0F, 0, 0, 0, 0x62E6},
    {"func_3f8e", Form::FarCallKeepingAF, 0x18, "func_18_5147", 0x0F},
    {"func_3fa4", Form::CopyLoop, 0x0E, "", 0x0F, 0x0001, 0x5432, 0xC123},
};

// Targets that run on into another target's code: 02:4638 counts the object's kind up and goes on
// as 02:463C, four bytes on, so its stand-in is the log call and one byte that leads there.
const std::map<std::string, std::string> kRunsInto = {{"func_02_4638", "func_02_463c"}};

bool is_copy(const Trampoline& t) {
    return t.form == Form::BankedCopy || t.form == Form::CopyFromBankInA || t.form == Form::CopyLoop;
}

// The bank the caller runs in: far calls and copies are called from their return bank (a copy
// that selects nothing again from its own bank), far jumps from home-bank code, which finds some
// other bank mapped.
const uint8_t kHomeCallersBank = 0x13;
uint8_t caller_bank(const Trampoline& t) {
    if (t.form == Form::FarJump) return kHomeCallersBank;
    return t.back ? t.back : t.bank;
}

std::string hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", digits, value);
    return buf;
}

// The caller of row k in bank `bank`: call the trampoline, return.
std::string caller_name(size_t k, uint8_t bank) { return "func_" + hex(bank, 2) + "_" + hex(0x7E00 + 4 * k, 4); }

// What a target records on entry (work RAM from 0xC0F0), and what it gives back.
const uint16_t kRecord = 0xC0F0;
enum RecordSlot { kMappedBank, kCurrentBank, kA, kB, kC, kD, kE, kH, kL, kSpLow, kSpHigh };
const uint8_t kTargetA = 0x77;
const uint16_t kTargetBC = 0x0B0C, kTargetDE = 0x0D0E, kTargetHL = 0x0102;

// The recorder every target stand-in jumps to: it notes the mapped bank, current_bank, A-L and SP
// as the target found them, then returns A = 0x77, BC, DE, HL as above and only the carry set.
const char kRecorder[] = R"(
.section 00:39A0
func_39a0:
        ld (0xC0F9),sp
        ld (0xC0F2),a
        ld a,(0x7FFF)
        ld (0xC0F0),a
        ld a,(current_bank)
        ld (0xC0F1),a
        ld a,b
        ld (0xC0F3),a
        ld a,c
        ld (0xC0F4),a
        ld a,d
        ld (0xC0F5),a
        ld a,e
        ld (0xC0F6),a
        ld a,h
        ld (0xC0F7),a
        ld a,l
        ld (0xC0F8),a
        ld bc,0x0B0C
        ld de,0x0D0E
        ld hl,0x0102
        ld a,0x77
        or a
        scf
        ret
)";

// The bytes of bank `bank` that a copy reads: they differ from bank to bank.
uint8_t tagged(uint8_t bank, uint16_t offset) { return (uint8_t)(bank * 0x25 + offset * 7 + (offset >> 8)); }

// `logged`: the targets write the call log (not where an interrupt may fall inside the log
// routine, whose count it would overwrite).
KitCart trampoline_cart(bool logged = true) {
    KitCart cart;
    std::set<std::string> targets;
    std::string callers;
    std::map<std::pair<uint8_t, uint16_t>, uint16_t> blocks;  // (bank, source) -> the longest count
    for (size_t k = 0; k < sizeof kTrampolines / sizeof kTrampolines[0]; k++) {
        const Trampoline& t = kTrampolines[k];
        if (!is_copy(t) && targets.insert(t.target).second) {
            auto runs_into = kRunsInto.find(t.target);
            std::string code = runs_into == kRunsInto.end() ? "jp func_39a0" : logged ? "nop" : "jr " + runs_into->second;
            cart.stand_ins.push_back({t.target, code, logged});
        }
        if (t.form != Form::FarJump) {
            uint8_t bank = caller_bank(t);
            callers += ".section " + hex(bank, 2) + ":" + hex(0x7E00 + 4 * k, 4) + "\n" + caller_name(k, bank) +
                       ":\n        call " + t.entry + "\n        ret\n";
        }
        if (is_copy(t)) {
            uint16_t& count = blocks[{t.bank, t.source}];
            count = std::max(count, t.count);
        }
    }
    for (const auto& b : blocks) {
        std::vector<uint8_t> bytes(b.second);
        for (uint16_t n = 0; n < b.second; n++) bytes[n] = tagged(b.first.first, n);
        cart.data.push_back({b.first.first, b.first.second, bytes});
    }
    cart.listings = {kRecorder, callers};
    for (uint16_t bank = 1; bank < 0x20; bank++) cart.data.push_back({bank, 0x7FFF, {(uint8_t)bank}});
    return cart;
}

uint8_t flags(const OTContext* c) { return (uint8_t)(c->f_z << 7 | c->f_n << 6 | c->f_h << 5 | c->f_c << 4); }

// The caller's registers: A = 0x3C (a copy from the bank in A: the bank), Z, N and H set, carry
// clear; BC, DE, HL = 0x1234, 0x5678, 0x9ABC, or the block of a copy that the caller passes.
const uint8_t kCallerA = 0x3C, kCallerF = 0xE0;
void set_caller_registers(KitMachine& m, const Trampoline& t) {
    bool passes_block = t.form == Form::CopyFromBankInA || t.form == Form::CopyLoop;
    m.set_registers({{"a", t.form == Form::CopyFromBankInA ? t.bank : kCallerA},
                     {"bc", passes_block ? t.count : 0x1234},
                     {"de", passes_block ? t.destination : 0x5678},
                     {"hl", passes_block ? t.source : 0x9ABC}});
    m.each([](OTContext* c) {
        c->f_z = c->f_n = c->f_h = 1;
        c->f_c = 0;
    });
}

// Starts row k as its callers call it: from the work-RAM trampoline (home-bank code, bank 0x13
// mapped) for a far jump, from its caller in bank R otherwise.
void start(KitMachine& m, size_t k) {
    const Trampoline& t = kTrampolines[k];
    m.after_start_up(caller_bank(t));
    m.set8("LCDC", 0x00);  // video memory open to the copies
    m.fill(kRecord, 11, 0x00);
    if (is_copy(t)) m.fill(t.destination, t.count + 1u, 0xFF);  // the byte after the block stays
    m.clear_calls();
    set_caller_registers(m, t);
    uint16_t entry = t.form == Form::FarJump ? m.prog.symbol(t.entry) : m.prog.symbol(caller_name(k, caller_bank(t)));
    m.poke(m.trampoline, {0xCD, (uint8_t)entry, (uint8_t)(entry >> 8), 0x40});  // call entry; ld b,b
    m.each([&](OTContext* c) {
        c->pc = m.trampoline;
        c->halted = 0;
    });
}

bool returned(const OTContext* c, const KitMachine& m) { return c->stopped && c->pc == m.trampoline + 4; }

// The bank and registers the caller gets back, as the forms give them.
struct Back {
    uint8_t bank, a, f;
    uint16_t bc, de, hl;
};
Back expected_back(const Trampoline& t) {
    switch (t.form) {
        case Form::FarJump:
            return {t.bank, kTargetA, 0x10, kTargetBC, kTargetDE, kTargetHL};
        case Form::FarCall:
            return {t.back, t.back, 0x10, kTargetBC, kTargetDE, kTargetHL};
        case Form::FarCallKeepingAF:
            return {t.back, kCallerA, kCallerF, kTargetBC, kTargetDE, kTargetHL};
        default:  // the copy's registers: BC 0, HL and DE past the block, A and flags of its end
            return {t.back ? t.back : t.bank, t.back, 0x80, 0x0000, (uint16_t)(t.destination + t.count),
                    (uint16_t)(t.source + t.count)};
    }
}

// The stack the target finds: the work-RAM call, the caller's call, the trampoline's call and
// push.
uint16_t expected_target_sp(const Trampoline& t) {
    switch (t.form) {
        case Form::FarJump: return 0xA8FD;
        case Form::FarCall: return 0xA8F9;
        default: return 0xA8F7;
    }
}

void expect_back(const KitMachine& m, const Trampoline& t) {
    Back back = expected_back(t);
    EXPECT_EQ(m.bank(), back.bank) << "the bank mapped on return";
    EXPECT_EQ(m.get8("current_bank"), back.bank);
    EXPECT_EQ(m.t->a, back.a);
    EXPECT_EQ(flags(m.t), back.f);
    EXPECT_EQ(m.t->bc, back.bc);
    EXPECT_EQ(m.t->de, back.de);
    EXPECT_EQ(m.t->hl, back.hl);
    EXPECT_EQ(m.t->sp, 0xA8FF);
}

void expect_target_entered(const KitMachine& m, const Trampoline& t) {
    Calls calls = m.calls();
    Calls expected{t.target};
    if (kRunsInto.count(t.target)) expected.push_back(kRunsInto.at(t.target));
    EXPECT_EQ(calls, expected) << "the target runs once";
    auto rec = [&](int slot) { return m.peek((uint16_t)(kRecord + slot)); };
    EXPECT_EQ(rec(kMappedBank), t.bank) << "the bank the target runs in";
    EXPECT_EQ(rec(kCurrentBank), t.bank);
    EXPECT_EQ(rec(kA), t.bank) << "A carries the bank, nothing of the caller";
    EXPECT_EQ(rec(kB) << 8 | rec(kC), t.bc_for_target ? t.bc_for_target : 0x1234);
    EXPECT_EQ(rec(kD) << 8 | rec(kE), 0x5678);
    EXPECT_EQ(rec(kH) << 8 | rec(kL), t.hl_for_target ? t.hl_for_target : 0x9ABC);
    EXPECT_EQ(rec(kSpHigh) << 8 | rec(kSpLow), expected_target_sp(t)) << "the stack the target finds";
}

void expect_block_copied(const KitMachine& m, const Trampoline& t) {
    int wrong = 0;
    for (uint16_t n = 0; n < t.count; n++) wrong += m.peek((uint16_t)(t.destination + n)) != tagged(t.bank, n);
    EXPECT_EQ(wrong, 0) << "bytes not copied from bank " << hex(t.bank, 2);
    EXPECT_EQ(m.peek((uint16_t)(t.destination + t.count)), 0xFF) << "nothing past the block";
    EXPECT_EQ(m.calls(), Calls{});
}

TEST(GameTrampolines, each_selects_its_bank_current_bank_first_enters_its_target_and_leaves_the_callers_bank) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(trampoline_cart()));
    for (size_t k = 0; k < sizeof kTrampolines / sizeof kTrampolines[0]; k++) {
        const Trampoline& t = kTrampolines[k];
        SCOPED_TRACE(t.entry);
        KitMachine m(prog);
        start(m, k);
        m.log_bus({{0x2000, 0x3FFF}, {0xA24E, 0xA24E}});  // the bank register and current_bank
        ASSERT_TRUE(m.run_until([&](const OTContext* c) { return returned(c, m); }));
        // Each selection writes current_bank, then the bank register at 0x2100, with one value:
        // bank B on the way in, R on the way back.
        std::vector<std::pair<uint16_t, uint8_t>> writes, selections;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        for (uint8_t bank : {t.bank, t.back})
            if (bank) selections.insert(selections.end(), {{0xA24E, bank}, {0x2100, bank}});
        EXPECT_EQ(writes, selections);
        expect_back(m, t);
        if (is_copy(t)) {
            expect_block_copied(m, t);
        } else {
            expect_target_entered(m, t);
        }
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

// The VBlank handler's environment: its services as stand-ins, of which the sound tick maps bank
// 0x04 and the animated tiles bank 0x1D, as theirs do; level play with no blocks queued, so each
// interrupt takes the normal path through both; the LCD off, so no VBlank comes but the test's.
void add_vblank_services(KitCart& cart) {
    cart.stand_ins.push_back({"func_208c", "ld a,0x04\nld (ROM_BANK),a\nret"});
    cart.stand_ins.push_back({"func_387e", "ld a,0x1D\nld (ROM_BANK),a\nret"});
    cart.stand_ins.push_back({"func_076e"});
}

void prepare_vblank(KitMachine& m) {
    put_oam_dma_routine(m);
    m.set8("game_state", 0x04);
    m.set8("block_update_list", 0x00, 1);
    m.set8("vblank_done", 0x00);
    enable_vblank_interrupt(m);
}

size_t row_of(const std::string& entry) {
    for (size_t k = 0; k < sizeof kTrampolines / sizeof kTrampolines[0]; k++)
        if (entry == kTrampolines[k].entry) return k;
    ADD_FAILURE() << "no trampoline " << entry;
    return 0;
}

TEST(GameTrampolines, a_vblank_at_any_instruction_boundary_leaves_the_bank_the_caller_expects) {
    KitCart cart = trampoline_cart(false);
    add_vblank_services(cart);
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (const char* entry : {"func_2b16", "func_2d02", "func_3f75"}) {
        const Trampoline& t = kTrampolines[row_of(entry)];
        SCOPED_TRACE(entry);
        // The steps of the whole call without an interrupt, from the caller's call to its return.
        uint64_t steps = 0;
        {
            KitMachine m(prog);
            start(m, row_of(entry));
            ASSERT_TRUE(m.run_until([&](const OTContext* c) { return returned(c, m) || (steps++, false); }));
        }
        for (uint64_t at = 0; at < steps; at++) {
            SCOPED_TRACE(::testing::Message() << "VBlank requested after step " << at);
            KitMachine m(prog);
            start(m, row_of(entry));
            prepare_vblank(m);
            for (uint64_t n = 0; n < at; n++) ASSERT_TRUE(m.step());
            m.set8("IF", 0x01);
            ASSERT_TRUE(m.run_until([&](const OTContext* c) { return returned(c, m); }));
            EXPECT_EQ(m.get8("vblank_done"), 1) << "the handler ran";
            EXPECT_EQ(m.call_count("func_387e"), 1);
            EXPECT_EQ(m.call_count("func_208c"), 1);
            expect_back(m, t);
            EXPECT_EQ(m.peek(kRecord + kMappedBank), t.bank) << "the bank the target found";
        }
    }
}

TEST(GameTrampolines, a_target_interrupted_by_a_vblank_that_maps_banks_0x04_and_0x1d_resumes_in_its_bank) {
    KitCart cart;
    add_vblank_services(cart);
    // 01:5297 waits for the frame's VBlank, then notes the bank it reads from.
    cart.stand_ins.push_back(
        {"func_01_5297", ".wait:\nldh a,(vblank_done)\nand a\njr z,.wait\nld a,(0x7FFF)\nld (0xC0F0),a\nret"});
    cart.listings = {".section 0C:7E00\nfunc_0c_7e00:\n        call func_2b16\n        ret\n"};
    for (uint16_t bank : {0x01, 0x04, 0x0C, 0x1D}) cart.data.push_back({bank, 0x7FFF, {(uint8_t)bank}});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x0C);
    prepare_vblank(m);
    m.set8("LCDC", 0x91);  // the display runs: its VBlank comes within a frame
    m.clear_calls();
    ASSERT_TRUE(m.call("func_0c_7e00"));
    EXPECT_EQ(m.calls(), (Calls{"func_01_5297", "func_387e", "func_076e", "func_208c"}));
    EXPECT_EQ(m.peek(0xC0F0), 0x01) << "the writer reads its own bank after the interrupt";
    EXPECT_EQ(m.bank(), 0x0C);
    EXPECT_EQ(m.get8("current_bank"), 0x0C);
}

TEST(GameTrampolines, nested_far_calls_each_return_to_their_callers_bank) {
    KitCart cart;
    // Bank 0x0F calls 0x3F75 with A 0x5A, carry set and its own HL; the sprite-list writer of bank
    // 0x18 notes the HL it gets, calls the metasprite writer through 0x3F44 and notes what it gets
    // back, then clears the carry.
    cart.listings = {R"(
.section 0F:7E00
func_0f_7e00:
        ld hl,0x1234
        ld a,0x5A
        or a
        scf
        call func_3f75
        ld (0xC0E0),a
        ld a,(0x7FFF)
        ld (0xC0E1),a
        ret
)"};
    cart.stand_ins = {
        {"func_18_509b",
         "ld a,l\nld (0xC0D0),a\nld a,h\nld (0xC0D1),a\ncall func_3f44\nld (0xC0D2),a\nld a,(0x7FFF)\nld (0xC0D3),a\n"
         "ld a,(current_bank)\nld (0xC0D4),a\nld hl,0x4321\nxor a\nret"},
        {"func_01_5297", "ld a,(0x7FFF)\nld (0xC0D5),a\nld a,(current_bank)\nld (0xC0D6),a\nret"},
    };
    for (uint16_t bank : {0x01, 0x0F, 0x18}) cart.data.push_back({bank, 0x7FFF, {(uint8_t)bank}});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x0F);
    m.clear_calls();
    ASSERT_TRUE(m.call("func_0f_7e00"));
    EXPECT_EQ(m.calls(), (Calls{"func_18_509b", "func_01_5297"}));
    EXPECT_EQ(m.peek(0xC0D1) << 8 | m.peek(0xC0D0), 0x62E6) << "the list table the writer gets";
    EXPECT_EQ(m.peek(0xC0D5), 0x01) << "the metasprite writer runs in bank 0x01";
    EXPECT_EQ(m.peek(0xC0D6), 0x01);
    EXPECT_EQ(m.peek(0xC0D2), 0x18) << "0x3F44 returns A = 0x18";
    EXPECT_EQ(m.peek(0xC0D3), 0x18) << "back in bank 0x18";
    EXPECT_EQ(m.peek(0xC0D4), 0x18);
    EXPECT_EQ(m.peek(0xC0E0), 0x5A) << "0x3F75 returns the caller's A";
    EXPECT_EQ(m.peek(0xC0E1), 0x0F) << "back in bank 0x0F";
    EXPECT_EQ(flags(m.t), 0x10) << "and its flags: the carry alone";
    EXPECT_EQ(m.t->hl, 0x4321) << "the caller's HL is lost";
    EXPECT_EQ(m.get8("current_bank"), 0x0F);
    EXPECT_EQ(m.bank(), 0x0F);
}

// The state dispatch's handlers of game states 0x00, 0x1B and 0x1D.
KitCart state_cart() {
    KitCart cart;
    // 01:52E7 notes the bank, current_bank and the fill offset it finds; 05:4043 the bank,
    // current_bank and LCDC.
    cart.stand_ins = {
        {"func_01_52e7", "ld a,(0x7FFF)\nld (0xC0F0),a\nld a,(current_bank)\nld (0xC0F1),a\nldh a,(oam_fill_offset)\n"
                         "ld (0xC0F2),a\nret"},
        {"func_05_4043", "ld a,(0x7FFF)\nld (0xC0F3),a\nld a,(current_bank)\nld (0xC0F4),a\nldh a,(LCDC)\n"
                         "ld (0xC0F5),a\nret"},
        {"func_0c_45b6"},
    };
    for (uint16_t bank : {0x01, 0x05, 0x0C, 0x13}) cart.data.push_back({bank, 0x7FFF, {(uint8_t)bank}});
    return cart;
}

TEST(GameTrampolines, state_0x00_starts_the_title_with_the_lcd_off_and_the_sprites_cleared_in_bank_0x05) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(state_cart()));
    KitMachine m(prog);
    m.after_start_up(0x13);
    m.set8("LCDC", 0x91);
    m.fill(0xC000, 0xA0, 0x55);
    m.fill(0xC0F0, 6, 0xEE);
    m.set8("oam_fill_offset", 0x24);
    m.set8("game_state", 0x00);
    m.clear_calls();
    ASSERT_TRUE(m.call("func_02ad"));
    EXPECT_EQ(m.calls(), (Calls{"func_01_52e7", "func_05_4043"}));
    int not_clear = 0;
    for (uint16_t a = 0xC000; a < 0xC0A0; a++) not_clear += m.peek(a) != 0;
    EXPECT_EQ(not_clear, 0) << "0xC000-0xC09F cleared";
    EXPECT_EQ(m.peek(0xC0F0), 0x01) << "01:52E7 runs in bank 0x01";
    EXPECT_EQ(m.peek(0xC0F1), 0x01);
    EXPECT_EQ(m.peek(0xC0F2), 0x00) << "with the fill offset 0";
    EXPECT_EQ(m.peek(0xC0F3), 0x05) << "05:4043 runs in bank 0x05";
    EXPECT_EQ(m.peek(0xC0F4), 0x05) << "current_bank 0x05 when 05:4043 starts";
    EXPECT_EQ(m.peek(0xC0F5) & 0x80, 0x00) << "the LCD is off when 05:4043 starts";
    EXPECT_EQ(m.get8("oam_fill_offset"), 0x00);
    EXPECT_EQ(m.bank(), 0x05);
    EXPECT_EQ(m.get8("current_bank"), 0x05);
}

TEST(GameTrampolines, states_0x1b_and_0x1d_reach_the_screen_set_up_through_0x2ad6) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(state_cart()));
    for (uint8_t state : {0x1B, 0x1D}) {
        SCOPED_TRACE(::testing::Message() << "state 0x" << std::hex << (int)state);
        KitMachine m(prog);
        m.after_start_up(0x13);
        m.set8("game_state", state);
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02ad"));
        EXPECT_EQ(m.calls(), Calls{"func_0c_45b6"});
        EXPECT_EQ(m.bank(), 0x0C);
        EXPECT_EQ(m.get8("current_bank"), 0x0C);
        EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
    }
}

TEST(GameTrampolines, the_sprite_priority_comes_from_bit_3_of_the_players_screen_entry) {
    // n = (0xFFC1 with its nibbles exchanged) + 0xFFC3, modulo 0x100; the byte at 0xA900 + 2n + 1.
    struct Row {
        uint8_t row, column, entry_byte;
        uint8_t n, front;
    } rows[] = {
        {0x01, 0x05, 0x08, 0x15, 0},  // 0xA92B, bit 3 set: behind the background
        {0x02, 0xF0, 0xF7, 0x10, 1},  // 0x20 + 0xF0 wraps: 0xA921, bit 3 clear
    };
    for (int alternative : {0, 1}) {
        KitProgram prog;
        KitCart cart;
        for (uint16_t bank : {0x01, 0x0A, 0x13}) cart.data.push_back({bank, 0x7FFF, {(uint8_t)bank}});
        ASSERT_TRUE(prog.build(cart));
        prog.hold_alternative(alternative, {"body_2d4f"});
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << "alternative " << alternative + 1 << ", n 0x" << std::hex << (int)row.n);
            KitMachine m(prog);
            m.after_start_up(0x13);
            m.set8("level_bank", 0x0A);
            m.set8("player_y", row.row, 1);
            m.set8("player_x", row.column, 1);
            m.fill(0xA900, 0x200, 0xFF ^ row.entry_byte);  // every other entry says the opposite
            m.set8("level_table_a900", row.entry_byte, 2 * row.n + 1);
            m.set8("sprite_draw_front", 0x55);
            m.set_registers({{"bc", 0x1234}});
            // The level's bank is selected first, bank 0x01 last.
            std::vector<uint16_t> selected;
            uint16_t entry = prog.symbol("func_2d4f");
            m.poke(m.trampoline, {0xCD, (uint8_t)entry, (uint8_t)(entry >> 8), 0x40});
            m.each([&](OTContext* c) { c->pc = m.trampoline; });
            ASSERT_TRUE(m.run_until([&](const OTContext* c) {
                if (m.bank() != (selected.empty() ? 0x13 : selected.back())) selected.push_back(m.bank());
                return returned(c, m);
            }));
            EXPECT_EQ(selected, (std::vector<uint16_t>{0x0A, 0x01}));
            EXPECT_EQ(m.get8("sprite_draw_front"), row.front);
            EXPECT_EQ(m.t->a, 0x01);
            EXPECT_EQ(m.t->de, 2 * row.n);
            EXPECT_EQ(m.t->hl, 0xA900 + 2 * row.n + 1);
            EXPECT_EQ(m.t->bc, 0x1234);
            EXPECT_EQ(flags(m.t), row.front ? 0x00 : 0x80) << "the flags of the closing xor";
            EXPECT_EQ(m.bank(), 0x01);
            EXPECT_EQ(m.get8("current_bank"), 0x01);
            EXPECT_EQ(m.listed_fallback_sites().size(), 0u);
        }
    }
}

}  // namespace
