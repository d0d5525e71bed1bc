// The routine test kit itself: stand-ins log their calls in order and keep every register, a
// test's routine runs from the trampoline in lockstep, and test data appears in its ROM bank.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/video/ppu.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

KitCart kit_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_1fd5"}, {"func_208c"}, {"func_0c_49cd", "ld a,0x5a\nret"}};
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld bc,0x1234
        scf
        call func_1fd5          ; keeps BC and the carry
        jr nc,.wrong
        call func_208c
        call func_1fd5
        ld a,b
        ld (0xc000),a
        ld a,0x0c
        ld (ROM_BANK),a
        call func_0c_49cd
        ld (0xc001),a
        ld a,0x05
        ld (ROM_BANK),a
        ld a,(0x4321)           ; the test's data in bank 0x05
        ld (0xc002),a
.wrong:
        ret
)"};
    cart.data = {{0x05, 0x4321, {0x77}}};
    return cart;
}

TEST(GameKit, a_routine_runs_from_the_trampoline_and_its_stand_ins_log_in_order) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kit_cart()));
    KitMachine m(prog);
    m.after_start_up();
    m.clear_calls();
    ASSERT_TRUE(m.call("func_3f00"));
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_1fd5", "func_208c", "func_1fd5", "func_0c_49cd"}));
    EXPECT_EQ(m.call_count("func_1fd5"), 2);
    EXPECT_EQ(m.peek(0xC000), 0x12);
    EXPECT_EQ(m.peek(0xC001), 0x5A);
    EXPECT_EQ(m.peek(0xC002), 0x77);
    EXPECT_EQ(m.bank(), 0x05);
    EXPECT_EQ(m.t->sp, 0xA8FF);
    m.clear_calls();
    EXPECT_TRUE(m.calls().empty());
}

TEST(GameKit, a_cart_built_again_reuses_its_assembled_program) {
    // The first build may itself come from the program file an earlier run left in the build
    // tree: it must equal a fresh assembly in every part.
    KitProgram first, fresh;
    ASSERT_TRUE(first.build(kit_cart()));
    ASSERT_TRUE(fresh.assemble_cart(kit_cart()));
    EXPECT_EQ(first.image, fresh.image);
    EXPECT_EQ(first.listed, fresh.listed);
    EXPECT_EQ(first.test_code, fresh.test_code);
    EXPECT_EQ(first.call_log, fresh.call_log);
    EXPECT_EQ(first.log_routine, fresh.log_routine);
    ASSERT_EQ(first.stand_ins.size(), fresh.stand_ins.size());
    for (size_t k = 0; k < first.stand_ins.size(); k++) {
        EXPECT_EQ(first.stand_ins[k].name, fresh.stand_ins[k].name);
        EXPECT_EQ(first.stand_ins[k].bank, fresh.stand_ins[k].bank);
        EXPECT_EQ(first.stand_ins[k].address, fresh.stand_ins[k].address);
    }
    const AsmProgram &a = first.program, &b = fresh.program;
    ASSERT_EQ(a.items.size(), b.items.size());
    for (size_t k = 0; k < a.items.size(); k++) {
        const AsmItem &x = a.items[k], &y = b.items[k];
        EXPECT_TRUE(x.bank == y.bank && x.address == y.address && x.bytes == y.bytes && x.is_data == y.is_data &&
                    x.prefixed == y.prefixed && x.opcode == y.opcode && x.operand == y.operand && x.text == y.text &&
                    x.note == y.note && x.file == y.file && x.line == y.line && x.routine == y.routine &&
                    x.section == y.section && x.labels == y.labels && x.alternative_group == y.alternative_group &&
                    x.alternative == y.alternative)
            << y.file << ":" << y.line;
    }
    ASSERT_EQ(a.routines.size(), b.routines.size());
    for (size_t k = 0; k < a.routines.size(); k++)
        EXPECT_TRUE(a.routines[k].name == b.routines[k].name && a.routines[k].items == b.routines[k].items &&
                    a.routines[k].is_body == b.routines[k].is_body && a.routines[k].line == b.routines[k].line);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t k = 0; k < a.entries.size(); k++)
        EXPECT_TRUE(a.entries[k].name == b.entries[k].name && a.entries[k].bank == b.entries[k].bank &&
                    a.entries[k].address == b.entries[k].address && a.entries[k].routine == b.entries[k].routine &&
                    a.entries[k].reconstructed == b.entries[k].reconstructed && a.entries[k].file == b.entries[k].file);
    ASSERT_EQ(a.symbols.size(), b.symbols.size());
    for (size_t k = 0; k < a.symbols.size(); k++)
        EXPECT_TRUE(a.symbols[k].name == b.symbols[k].name && a.symbols[k].value == b.symbols[k].value &&
                    a.symbols[k].bank == b.symbols[k].bank && a.symbols[k].is_label == b.symbols[k].is_label);
    ASSERT_EQ(a.sections.size(), b.sections.size());
    ASSERT_EQ(a.alternative_groups.size(), b.alternative_groups.size());
    for (size_t k = 0; k < a.alternative_groups.size(); k++)
        EXPECT_TRUE(a.alternative_groups[k].address == b.alternative_groups[k].address &&
                    a.alternative_groups[k].count == b.alternative_groups[k].count &&
                    a.alternative_groups[k].length == b.alternative_groups[k].length);

    // Built again in this process: no assembly, and a copy of its own.
    int assembled = kit_assembly_count();
    KitProgram again;
    ASSERT_TRUE(again.build(kit_cart()));
    EXPECT_EQ(kit_assembly_count(), assembled);
    EXPECT_EQ(again.image, first.image);
    again.image[0x3F00] ^= 0xFF;  // as holding another form would
    KitProgram third;
    ASSERT_TRUE(third.build(kit_cart()));
    EXPECT_EQ(third.image, first.image);
    // Another cart is another program.
    KitCart changed = kit_cart();
    changed.data[0].bytes = {0x78};
    KitProgram other;
    ASSERT_TRUE(other.build(changed));
    EXPECT_EQ(other.image[0x05 * 0x4000 + 0x0321], 0x78);
    EXPECT_EQ(first.image[0x05 * 0x4000 + 0x0321], 0x77);
}

TEST(GameKit, a_stand_in_replaces_a_listed_game_routine) {
    // func_05d8 is a listed game routine: the stand-in's bytes take its place in the test's
    // cartridge, and the translated machine runs them in the interpreter.
    KitCart cart;
    cart.stand_ins = {{"func_05d8", "ld a,0x33\nret"}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up();
    ASSERT_TRUE(m.call("func_05d8"));
    EXPECT_EQ(m.t->a, 0x33);
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_05d8"});
    EXPECT_FALSE(prog.listed.count({0, 0x05D8}));
    EXPECT_TRUE(prog.listed.count({0, 0x0028}));
}

TEST(GameKit, a_stand_in_over_the_tests_own_listing_is_refused) {
    KitCart cart;
    cart.stand_ins = {{"func_3f01"}};
    cart.listings = {".section 00:3f00\nfunc_3f00:\n        ld a,0x01\n        ret\n"};
    KitProgram prog;
    ::testing::AssertionResult built = prog.build(cart);
    ASSERT_FALSE(built);
    EXPECT_NE(std::string(built.message()).find("kit:listing1"), std::string::npos) << built.message();
}

// The image offset of a game line or place, and the bytes of alternative k of place g.
size_t image_offset(uint16_t bank, uint16_t address) { return (size_t)bank * 0x4000 + (address & 0x3FFF); }
std::vector<uint8_t> form_bytes(const AsmProgram& a, int g, int k) {
    std::vector<uint8_t> out;
    for (const AsmItem& item : a.items)
        if (item.alternative_group == g && item.alternative == k)
            out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    return out;
}

TEST(GameKit, a_held_form_leaves_the_stand_ins_and_test_listings_laid_over_it) {
    // From the game's listings: an entry whose first four bytes (a logged stand-in's) cover the
    // start of an open place that runs on past them, and another place for a test listing.
    KitProgram game;
    ASSERT_TRUE(game.build(KitCart()));
    const AsmProgram& a = game.program;
    const AsmEntry* entry = nullptr;
    int under = -1, other = -1;
    for (int g = 0; g < (int)a.alternative_groups.size(); g++) {
        const AsmAlternativeGroup& p = a.alternative_groups[g];
        std::vector<uint8_t> first = form_bytes(a, g, 0), second = form_bytes(a, g, 1);
        if (p.count < 2 || first == second) continue;
        size_t at = image_offset(p.bank, p.address);
        bool at_entry = false;
        for (const AsmEntry& e : a.entries) {
            size_t from = image_offset(e.bank, e.address);
            at_entry = at_entry || from == at;
            if (entry || e.routine < 0 || e.name.rfind("func_", 0) != 0 || from > at || at >= from + 4) continue;
            size_t covered = from + 4 - at;
            if (p.length <= covered) continue;
            if (std::equal(first.begin(), first.begin() + (long)covered, second.begin())) continue;
            if (std::equal(first.begin() + (long)covered, first.end(), second.begin() + (long)covered)) continue;
            entry = &e, under = g;
        }
        // The test listing fills its place with 0xD3: the place's second form must differ from it.
        bool shows = std::count(second.begin(), second.end(), (uint8_t)0xD3) < (long)second.size();
        if (other < 0 && !at_entry && under != g && p.bank == 0 && shows) other = g;
    }
    ASSERT_TRUE(entry && other >= 0) << "no open places to lay the test's code over";
    const AsmAlternativeGroup& place = a.alternative_groups[under];
    const AsmAlternativeGroup& listing = a.alternative_groups[other];
    uint32_t taken_end = std::max<uint32_t>(place.address + place.length, entry->address + 4u);
    ASSERT_FALSE(listing.bank == entry->bank && listing.address < taken_end &&
                 entry->address < listing.address + listing.length);

    KitCart cart;
    cart.stand_ins = {{entry->name}};
    char section[64];
    std::snprintf(section, sizeof section, ".section 00:%04x\nfunc_%04x:\n", listing.address, listing.address);
    std::string text = section;
    for (uint32_t k = 0; k < listing.length; k++) text += "        .db 0xD3\n";
    cart.listings = {text};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    std::vector<uint8_t> laid = prog.image;
    prog.hold_alternative(1, {place.file, listing.file});

    size_t stand_in = image_offset(entry->bank, entry->address), at = image_offset(place.bank, place.address);
    std::vector<uint8_t> second = form_bytes(a, under, 1);
    SCOPED_TRACE("stand-in " + entry->name + ", test listing at 0x" + std::string(section + 12, 4));
    for (size_t n = 0; n < 4; n++)
        EXPECT_EQ((int)prog.image[stand_in + n], (int)laid[stand_in + n]) << "stand-in byte " << n;
    for (size_t n = stand_in + 4 - at; n < place.length; n++)
        EXPECT_EQ((int)prog.image[at + n], (int)second[n]) << "byte " << n << " of the place past the stand-in";
    for (uint32_t n = 0; n < listing.length; n++)
        EXPECT_EQ((int)prog.image[listing.address + n], 0xD3) << "listing byte " << n;

    KitMachine m(prog);
    m.after_start_up();
    ASSERT_TRUE(m.call(entry->name));
    EXPECT_EQ(m.calls(), std::vector<std::string>{entry->name});
}

// rst 0x28 of the home bank with a table in the test's routine (func_3f00): the jump-table
// routine is a listed game routine, entry 1 a stand-in.
KitCart jump_table_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_05d8"}, {"func_27b2"}};
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld a,0x01
        rst 0x28
        .dw func_05d8, func_27b2
)"};
    return cart;
}

TEST(GameKit, the_game_listings_run_translated_without_fallback) {
    // The jump-table routine is a listed game routine, so it must run translated.
    KitProgram prog;
    ASSERT_TRUE(prog.build(jump_table_cart()));
    KitMachine m(prog);
    m.after_start_up();
    ASSERT_TRUE(m.call("func_3f00"));
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_27b2"});
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    EXPECT_TRUE(prog.listed.count({0, 0x0028}));
    EXPECT_FALSE(prog.listed.count({0, 0x3F00}));
}

// A listed instruction whose bytes the cartridge does not hold runs in the interpreter (the
// translated machine's load-time check leaves its place to the fallback): the run stops there and
// the fallback inventory names the place, so a test's "nothing listed fell back" fails; where the
// run cannot stop (the instruction at an interrupt vector, run in the step that takes the
// interrupt) the inventory alone names it. The kit's machines keep the inventory while they exist
// and leave the tracking as they found it.
TEST(GameKit, a_listed_instruction_sent_to_the_interpreter_shows_in_the_fallback_inventory) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(jump_table_cart()));
    // The jump-table routine's push de, pop hl at 0x0031; ld h,d, ld l,e leave the same HL.
    ASSERT_TRUE(prog.listed.count({0, 0x0031}));
    ASSERT_EQ(prog.image[0x0031], 0xD5);
    ASSERT_EQ(prog.image[0x0032], 0xE1);
    KitProgram changed = prog;
    changed.image[0x0031] = 0x62, changed.image[0x0032] = 0x6B;
    uint8_t tracking = otrt_dispatch_fallback_tracking_enabled;
    {
        KitMachine m(prog);
        m.after_start_up();
        ASSERT_TRUE(m.call("func_3f00"));
        EXPECT_TRUE(m.listed_fallback_sites().empty());
        // The inventory is kept: the test's listing and the stand-in ran in the interpreter.
        std::vector<std::pair<uint16_t, uint16_t>> sites = m.fallback_sites();
        EXPECT_NE(std::find(sites.begin(), sites.end(), std::make_pair<uint16_t, uint16_t>(0, 0x3F00)), sites.end());
        EXPECT_NE(std::find(sites.begin(), sites.end(), std::make_pair<uint16_t, uint16_t>(0, 0x27B2)), sites.end());
    }
    {
        KitMachine m(changed);
        m.after_start_up();
        ::testing::AssertionResult ran = m.call("func_3f00");
        EXPECT_FALSE(ran);
        EXPECT_NE(std::string(ran.message()).find("0x0031 fell back"), std::string::npos) << ran.message();
        EXPECT_EQ(m.listed_fallback_sites(), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0x0031}}));
        EXPECT_NONFATAL_FAILURE(
            for (const auto& site : m.listed_fallback_sites())
                ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second,
            "the fallback inventory holds listed 0:31");
    }
    {
        // The timer vector's jump to a bare reti, as reti itself: the step that takes the
        // interrupt runs it, so the run goes on and only the inventory shows the fallback.
        ASSERT_TRUE(prog.listed.count({0, 0x0050}));
        ASSERT_EQ(prog.image[0x0050], 0xC3);
        KitProgram vector = prog;
        vector.image[0x0050] = 0xD9, vector.image[0x0051] = 0x00, vector.image[0x0052] = 0x00;
        KitMachine m(vector);
        m.after_start_up();
        m.poke(0xFFFF, {0x04});  // IE: the timer
        m.poke(0xFF0F, {0x04});  // IF: the timer's request
        m.set_registers({{"ime", 1}});
        ASSERT_TRUE(m.call("func_3f00"));
        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_27b2"});
        EXPECT_TRUE(m.fallbacks_at_listed.empty());
        EXPECT_EQ(m.listed_fallback_sites(), (std::vector<std::pair<uint16_t, uint16_t>>{{0, 0x0050}}));
    }
    EXPECT_EQ(otrt_dispatch_fallback_tracking_enabled, tracking);
}

TEST(GameKit, lockstep_finds_a_difference_in_memory_at_its_step_and_one_in_the_drawn_picture_by_the_runs_end) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kit_cart()));
    {
        KitMachine m(prog);
        m.after_start_up();
        m.t->wram[0x1F00] ^= 0x01;  // 0xDF00, which the routine never touches
        ::testing::AssertionResult stepped = m.step();
        ASSERT_FALSE(stepped);
        EXPECT_NE(std::string(stepped.message()).find("wram differs first at offset 0x1F00"), std::string::npos)
            << stepped.message();
    }
    {
        // A pixel nothing reads: each step passes, the comparison at the end of the run sees it.
        KitMachine m(prog);
        m.after_start_up();
        ASSERT_NE(m.t->ppu, nullptr);
        m.t->ppu->framebuffer[160 * 143 + 159] ^= 0x01;
        EXPECT_TRUE(m.step());
        ::testing::AssertionResult ran = m.call("func_3f00");
        ASSERT_FALSE(ran);
        EXPECT_NE(std::string(ran.message()).find("ppu differs"), std::string::npos) << ran.message();
        EXPECT_NE(std::string(ran.message()).find("at the end of the run"), std::string::npos) << ran.message();
    }
}

TEST(GameKit, a_listing_fault_names_the_test_listing) {
    KitCart cart;
    cart.listings = {".section 00:3f00\nfunc_3f00:\n        ld a,(no_such_name)\n        ret\n"};
    KitProgram prog;
    ::testing::AssertionResult built = prog.build(cart);
    ASSERT_FALSE(built);
    EXPECT_NE(std::string(built.message()).find("kit:listing1"), std::string::npos) << built.message();
}

TEST(GameKit, stand_ins_at_one_address_in_two_banks_are_told_apart) {
    KitCart cart;
    cart.stand_ins = {{"func_16_4000"}, {"func_03_4000"}};
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld a,0x16
        ld (ROM_BANK),a
        call 0x4000
        ld a,0x03
        ld (ROM_BANK),a
        call 0x4000
        ld a,0x16
        ld (ROM_BANK),a
        call 0x4000
        ret
)"};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    EXPECT_EQ(prog.symbol_at("func_16_4000"), (KitSymbol{0x16, 0x4000}));
    EXPECT_EQ(prog.symbol_at("func_03_4000"), (KitSymbol{0x03, 0x4000}));
    EXPECT_EQ(prog.symbol_at("func_3f00"), (KitSymbol{0x00, 0x3F00}));
    EXPECT_EQ(prog.symbol_at("current_bank"), (KitSymbol{0x00, 0xA24E}));
    KitMachine m(prog);
    m.after_start_up();
    m.clear_calls();
    ASSERT_TRUE(m.call("func_3f00"));
    EXPECT_EQ(m.calls(), (std::vector<std::string>{"func_16_4000", "func_03_4000", "func_16_4000"}));
    EXPECT_EQ(m.call_count("func_16_4000"), 2);
    EXPECT_EQ(m.call_count("func_03_4000"), 1);
}

// A banked routine reached by name runs in its bank with the far call's A, and the far return
// maps the caller's bank again: current_bank first, then the bank register, both ways.
TEST(GameKit, a_banked_routine_called_by_name_runs_in_its_bank_and_the_far_return_maps_the_callers) {
    KitCart cart;
    cart.stand_ins = {{"func_1fd5"}};
    cart.listings = {R"(
.section 16:4000
func_16_4000:
        ld (0xc000),a           ; the bank the far call selected
        ld a,(current_bank)
        ld (0xc001),a
        ld a,(0x7ff0)           ; a byte only bank 0x16 holds
        ld (0xc002),a
        call func_1fd5
        ld a,0x99
        scf
        ret
)"};
    cart.data = {{0x16, 0x7FF0, {0x61}}, {0x03, 0x7FF0, {0x30}}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x03);
    m.clear_calls();
    uint16_t cb = prog.symbol("current_bank");
    m.log_bus({{0x2100, 0x2100}, {cb, cb}});
    ASSERT_TRUE(m.call("func_16_4000"));
    EXPECT_EQ(m.peek(0xC000), 0x16);
    EXPECT_EQ(m.peek(0xC001), 0x16);
    EXPECT_EQ(m.peek(0xC002), 0x61);
    EXPECT_EQ(m.calls(), std::vector<std::string>{"func_1fd5"});
    EXPECT_EQ(m.bank(), 0x03);
    EXPECT_EQ(m.get8("current_bank"), 0x03);
    EXPECT_EQ(m.t->a, 0x03);  // the far return loads the caller's bank into A
    EXPECT_EQ(m.target_a, 0x99);
    EXPECT_EQ(m.t->f_c, 1);   // and keeps the routine's flags
    struct Write {
        uint16_t address;
        uint8_t value;
    };
    const Write order[] = {{cb, 0x16}, {0x2100, 0x16}, {cb, 0x03}, {0x2100, 0x03}};
    std::vector<KitBusAccess> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back(a);
    ASSERT_EQ(writes.size(), 4u);
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(writes[k].address, order[k].address) << writes[k];
        EXPECT_EQ(writes[k].value, order[k].value) << writes[k];
    }
}

// The video unit's known line timing with the LCD on from power-on (mk1), SCX 0, no objects
// and no window: power-on falls at the start of line 0, a frame is 154 lines of 456 dots, one dot
// per machine cycle. Line 0 shows mode 2 from its first dot, lines 1-143 mode 0 for dots 0-3 and
// mode 2 from dot 4; mode 3 from dot 83 to 80 + 172 = 252, HBlank (mode 0) from dot 253; LY reads
// the next line in the last dot of lines 0-142; lines 144-153 are VBlank (mode 1), and line 153
// reads LY 0 from dot 4.
struct LinePosition {
    uint8_t ly;
    uint8_t mode;
};

LinePosition known_line_position(uint64_t cycle) {
    uint64_t in_frame = cycle % (154 * 456);
    unsigned line = (unsigned)(in_frame / 456), dot = (unsigned)(in_frame % 456);
    if (line >= 144) return {(uint8_t)(line == 153 && dot >= 4 ? 0 : line), 1};
    uint8_t ly = (uint8_t)(dot == 455 && line < 143 ? line + 1 : line);
    if (dot >= 253) return {ly, 0};
    if (dot >= 83) return {ly, 3};
    if (dot >= 4 || line == 0) return {ly, 2};
    return {ly, 0};
}

TEST(GameKit, the_bus_log_shows_stat_reads_and_tile_writes_at_the_known_line_timing) {
    // Two waits for VRAM access, each followed by a tile write: the first falls in line 0, the
    // second waits for the video unit to hold VRAM again (line 1) and then for its HBlank.
    KitCart cart;
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld hl,0x9800
.free1:
        ldh a,(STAT)
        bit 1,a                 ; modes 2 and 3: the video unit holds VRAM
        jr nz,.free1
        ld (hl),0x42
.busy:
        ldh a,(STAT)
        bit 1,a
        jr z,.busy
.free2:
        ldh a,(STAT)
        bit 1,a
        jr nz,.free2
        inc l
        ld (hl),0x43
        ret
)"};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    ASSERT_EQ(m.t->config.model, 0);
    ASSERT_EQ(m.t->total_cycles, 0u);
    m.after_start_up();
    m.log_bus({{0x8000, 0x9FFF}, {0xFF41, 0xFF41}});
    ASSERT_TRUE(m.call("func_3f00"));
    const std::vector<KitBusAccess>& log = m.bus_log();
    std::vector<uint8_t> modes;
    std::vector<size_t> writes;
    for (size_t k = 0; k < log.size(); k++) {
        const KitBusAccess& a = log[k];
        LinePosition expected = known_line_position(a.cycle);
        EXPECT_EQ(a.ly, expected.ly) << a;
        EXPECT_EQ(a.mode, expected.mode) << a;
        EXPECT_EQ(a.frame, 0u) << a;
        if (a.write) {
            writes.push_back(k);
            continue;
        }
        EXPECT_EQ(a.address, 0xFF41) << a;
        EXPECT_EQ(a.value & 3, a.mode) << a;
        if (modes.empty() || modes.back() != a.mode) modes.push_back(a.mode);
    }
    // Modes 2 and 3 of line 0 and its HBlank (up to dot 3 of line 1), then line 1's modes 2, 3
    // and HBlank.
    EXPECT_EQ(modes, (std::vector<uint8_t>{2, 3, 0, 2, 3, 0}));
    ASSERT_EQ(writes.size(), 2u);
    for (size_t w : writes) {
        ASSERT_GT(w, 0u);
        const KitBusAccess &read = log[w - 1], &write = log[w];
        // ldh a,(n) reads in its last cycle (12); the write of ld (hl),n falls in its last
        // cycle (12) after bit (8), jr not taken (8) and, the second time, inc l (4).
        uint64_t between = 1 + 8 + 8 + 11 + (w == writes.back() ? 4 : 0);
        EXPECT_EQ(write.cycle - read.cycle, between) << write;
        EXPECT_EQ(write.mode, 0) << write;
    }
    EXPECT_EQ(log[writes[0]].ly, 0);
    EXPECT_EQ(log[writes[1]].ly, 1);
    EXPECT_EQ(m.peek(0x9800), 0x42);
    EXPECT_EQ(m.peek(0x9801), 0x43);
}

// DIV reads the high byte of the 16-bit divider, which counts every machine cycle; with TAC 0x05
// TIMA counts each falling edge of the divider's bit 3 (every 16 cycles).
TEST(GameKit, after_setting_the_divider_div_reads_its_high_byte_and_tima_counts_every_sixteenth_cycle) {
    KitCart cart;
    cart.listings = {R"(
.section 00:3f00
func_3f00:
        ld c,8
.loop:
        ldh a,(DIV)
        ldh a,(TIMA)
        ld b,20
.delay:
        dec b
        jr nz,.delay
        dec c
        jr nz,.loop
        ret
)"};
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (uint16_t counter : {0x0000, 0x12F7, 0xABFF, 0xFF80}) {
        SCOPED_TRACE("divider counter " + std::to_string(counter));
        KitMachine m(prog);
        m.after_start_up();
        m.set8("TAC", 0x05);
        m.set8("TIMA", 0x10);
        m.set_divider(counter);
        ASSERT_TRUE(m.call("func_3f00"));
        std::vector<KitBusAccess> reads = m.timer_reads();
        ASSERT_EQ(reads.size(), 16u);
        std::vector<uint8_t> divs;
        for (const KitBusAccess& a : reads) {
            uint64_t now = counter + (a.cycle - m.divider_set_at);  // the counter without wrapping
            if (a.address == 0xFF04) {
                EXPECT_EQ(a.value, (uint8_t)(now >> 8)) << a;
                divs.push_back(a.value);
            } else {
                EXPECT_EQ(a.value, 0x10 + (now >> 4) - (counter >> 4)) << a;
            }
        }
        EXPECT_NE(divs.front(), divs.back());  // the reads span several divider steps
    }
}

}  // namespace

// Sprite extensions ------------------------------------------------------------------------------

TEST(GameKitSprites, a_pointer_table_points_each_number_to_its_list_and_tagged_figures_name_themselves) {
    // Bank 0x06 holds no game code, so later listings never meet these tables.
    KitPointerTable figures(0x06, 0x4000, 0x4300);
    uint16_t first = figures.figure(0x02, {{0x10, 0xF8, 0x31, 0x20}, {0x00, 0x08, 0x32, 0x00}});
    figures.tagged(0x80, 0x81, 0xFF, 0x10);
    figures.point(0x03, first);
    KitPointerTable stepped(0x06, 0x5000, 0x5100, 4);
    stepped.list(1, {0x88, 0x04, 0x80});
    KitCart cart;
    figures.add_to(cart);
    stepped.add_to(cart);
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    m.after_start_up(0x06);
    auto word = [&m](uint16_t at) { return (uint16_t)(m.peek(at) | m.peek((uint16_t)(at + 1)) << 8); };
    EXPECT_EQ(first, 0x4300);
    EXPECT_EQ(word(0x4004), 0x4300);
    EXPECT_EQ(word(0x4006), 0x4300);
    const uint8_t list2[] = {0x10, 0xF8, 0x31, 0x20, 0x00, 0x08, 0x32, 0x00, 0x80};
    for (size_t k = 0; k < sizeof list2; k++) EXPECT_EQ(m.peek((uint16_t)(0x4300 + k)), list2[k]) << k;
    EXPECT_EQ(word(0x4100), 0x4309);
    EXPECT_EQ(word(0x4102), 0x430E);
    const uint8_t tagged[] = {0x00, 0x00, 0x80, 0x10, 0xFF, 0x00, 0x00, 0x81, 0x10, 0xFF};
    for (size_t k = 0; k < sizeof tagged; k++) EXPECT_EQ(m.peek((uint16_t)(0x4309 + k)), tagged[k]) << k;
    EXPECT_EQ(figures.lists_end(), 0x4313);
    EXPECT_EQ(word(0x5004), 0x5100);
    EXPECT_EQ(m.peek(0x5102), 0x80);
    EXPECT_EQ(m.peek(0x4008), 0xD3);  // numbers not given keep the trap byte
}

TEST(GameKitSprites, oam_shadow_reads_back_as_entries_up_to_the_fill_offset) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);
    m.after_start_up();
    kit_fill_oam(m, 0xEE);
    EXPECT_EQ(m.peek(0xA1FF), 0xEE);
    m.poke(0xA104, {0x50, 0x58, 0x84, 0x10});
    m.set8("oam_fill_offset", 0x08);
    EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0xEE, 0xEE, 0xEE, 0xEE}, {0x50, 0x58, 0x84, 0x10}}));
    EXPECT_EQ(kit_oam_entries(m, 1, 2), (KitOamEntries{{0x50, 0x58, 0x84, 0x10}, {0xEE, 0xEE, 0xEE, 0xEE}}));
    EXPECT_EQ(kit_oam_entries(m, 63, 5).size(), 1u);  // the page holds 64 entries
}

TEST(GameKitSprites, the_listing_check_finds_instructions_that_start_at_operand_or_data_bytes) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    const AsmItem* three = nullptr;  // a listed three-byte instruction of the home bank
    for (const AsmItem& item : prog.program.items)
        if (!three && item.bank == 0 && !item.is_data && item.bytes.size() == 3 && item.file.find("generated") != std::string::npos)
            three = &item;
    ASSERT_NE(three, nullptr);
    uint16_t at = three->address;
    EXPECT_TRUE(kit_operand_bytes(prog, 0, {{(uint16_t)(at + 1), (uint16_t)(at + 2)}}));
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0, {{(uint16_t)(at + 1), (uint16_t)(at + 2)}}));
    EXPECT_FALSE(kit_no_instruction_starts(prog, 0, {{at, at}}));
    EXPECT_FALSE(kit_operand_bytes(prog, 0, {{at, (uint16_t)(at + 1)}}));
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x1F, {{0x4000, 0x7FFF}}));  // a bank nothing lists
    EXPECT_FALSE(kit_operand_bytes(prog, 0x1F, {{0x4000, 0x4000}}));
}
