// The project's guest listings and their names file: the listings assemble together, every name
// is defined once, and the jump-table routine sits exactly at its known addresses.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "tests/support/game_kit.h"
#include "tools/asm/asm.h"

namespace {

struct Listings : ::testing::Test {
    AsmProgram program;
    void SetUp() override {
        std::vector<std::string> errors;
        bool ok = asm_assemble_files(kit_game_listings(), &program, &errors);
        std::string text;
        for (const std::string& e : errors) text += e + "\n";
        ASSERT_TRUE(ok) << text;
    }
    const AsmItem* item_at(uint16_t bank, uint16_t address) const {
        for (const AsmItem& item : program.items)
            if (item.bank == bank && item.address == address) return &item;
        return nullptr;
    }
    const AsmEntry* entry(const std::string& name) const {
        for (const AsmEntry& e : program.entries)
            if (e.name == name) return &e;
        return nullptr;
    }
};

TEST_F(Listings, every_listing_assembles_and_the_cartridge_builds) {
    EXPECT_FALSE(kit_game_listings().empty());
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(asm_build_cartridge(program, {}, AsmCartHeader(), &image, &error)) << error;
}

// The `.equ name, value` lines of a names file, in order, with their line numbers.
struct NameLine {
    std::string name;
    uint32_t value;
    int line;
};

std::vector<NameLine> name_lines(const std::string& path) {
    std::vector<NameLine> lines;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::string text;
    for (int number = 1; std::getline(in, text); number++) {
        std::istringstream words(text.substr(0, text.find(';')));
        std::string directive, name, value;
        if (!(words >> directive) || directive != ".equ") continue;
        words >> name >> value;
        EXPECT_TRUE(!name.empty() && name.back() == ',') << path << ":" << number;
        if (!name.empty()) name.pop_back();
        lines.push_back({name, (uint32_t)std::stoul(value, nullptr, 0), number});
    }
    return lines;
}

// names.inc is written from the glossary and the project's own list: every project name must
// have survived the last regeneration with its value, and no name may stand there twice.
TEST(Names, every_project_name_stands_once_in_the_names_file_and_no_name_is_defined_twice) {
    std::string root = std::string(VESPERLINE_SOURCE_DIR) + "/generated/";
    std::vector<NameLine> names = name_lines(root + "names.inc");
    std::vector<NameLine> project = name_lines(root + "project_names.inc");
    ASSERT_FALSE(project.empty());
    std::map<std::string, std::vector<const NameLine*>> by_name;
    for (const NameLine& n : names) by_name[n.name].push_back(&n);
    for (const auto& entry : by_name)
        if (entry.second.size() > 1)
            ADD_FAILURE() << entry.first << " is defined at names.inc:" << entry.second[0]->line << " and names.inc:"
                          << entry.second[1]->line;
    for (const NameLine& p : project) {
        auto found = by_name.find(p.name);
        if (found == by_name.end()) {
            ADD_FAILURE() << p.name << " (project_names.inc:" << p.line
                          << ") is missing from names.inc: run the names generator";
            continue;
        }
        EXPECT_EQ(found->second.size(), 1u) << p.name;
        EXPECT_EQ(found->second[0]->value, p.value) << p.name << " (project_names.inc:" << p.line << ")";
    }
}

TEST_F(Listings, jump_table_routine_has_one_instruction_at_each_stated_address) {
    // The routine's steps: address, instruction bytes.
    const struct {
        uint16_t address;
        std::vector<uint8_t> bytes;
        const char* step;
    } steps[] = {
        {0x0028, {0x87}, "A = A + A"},
        {0x0029, {0xE1}, "pop HL: the table start"},
        {0x002A, {0x5F}, "E = A"},
        {0x002B, {0x16, 0x00}, "D = 0x00"},
        {0x002D, {0x19}, "HL = HL + DE"},
        {0x002E, {0x5E}, "E = byte at HL"},
        {0x002F, {0x23}, "HL = HL + 1"},
        {0x0030, {0x56}, "D = byte at HL"},
        {0x0031, {0xD5}, "push DE"},
        {0x0032, {0xE1}, "pop HL"},
        {0x0033, {0xE9}, "jp hl"},
    };
    int body = -1;
    for (size_t i = 0; i < program.routines.size(); i++)
        if (program.routines[i].name == "body_0028") body = (int)i;
    ASSERT_GE(body, 0);
    EXPECT_TRUE(program.routines[body].is_body);
    for (const auto& s : steps) {
        const AsmItem* item = item_at(0, s.address);
        ASSERT_NE(item, nullptr) << s.step;
        EXPECT_FALSE(item->is_data) << s.step;
        EXPECT_EQ(item->bytes, s.bytes) << s.step;
        EXPECT_EQ(item->routine, body) << s.step;
    }
    // Nothing else is listed between the steps: the routine is 0x0028-0x0033 exactly.
    int count = 0;
    for (const AsmItem& item : program.items)
        if (item.bank == 0 && item.address >= 0x0028 && item.address <= 0x0033) count++;
    EXPECT_EQ(count, 11);
}

// The live entries of the jump-table routine's stretch of the home bank: the jump-table routine
// in its body, the level-play routines entered through it in bodies of their own.
TEST_F(Listings, the_jump_table_stretch_entries_are_listed_at_their_guest_addresses) {
    const struct {
        const char* name;
        uint16_t address;
    } entries[] = {
        {"rst_28", 0x0028},    {"rst_30", 0x0030},    {"func_05d8", 0x05D8}, {"func_1093", 0x1093},
        {"func_1704", 0x1704}, {"func_181f", 0x181F}, {"func_1996", 0x1996}, {"func_1c02", 0x1C02},
        {"func_1d78", 0x1D78}, {"func_1e01", 0x1E01}, {"func_27b2", 0x27B2}, {"func_2881", 0x2881},
        {"func_28dc", 0x28DC}, {"func_32c4", 0x32C4},
    };
    for (const auto& want : entries) {
        const AsmEntry* e = entry(want.name);
        ASSERT_NE(e, nullptr) << want.name;
        EXPECT_EQ(e->bank, 0) << want.name;
        EXPECT_EQ(e->address, want.address) << want.name;
        ASSERT_GE(e->routine, 0) << want.name;
        if (want.address < 0x0034) {
            EXPECT_EQ(program.routines[e->routine].name, "body_0028") << want.name;
        }
        const AsmItem* item = item_at(0, want.address);
        ASSERT_NE(item, nullptr) << want.name;
        EXPECT_FALSE(item->is_data) << want.name;
    }
}

// The listed jump-table routine run by the interpreter on a cartridge of its own body and the
// callers and tables a test brings along (the other listings would take their addresses).
std::vector<AsmSource> listings_with(const std::string& name, const std::string& text) {
    std::string path = std::string(VESPERLINE_SOURCE_DIR) + "/generated/bank00/body_0028.lst";
    std::ifstream in(path);
    std::ostringstream body;
    body << in.rdbuf();
    return {{path, body.str()}, {name, text}};
}

// A 128-entry handler table after a restart: entry i is base + 0x10 * i (within its bank).
std::string table_after_restart(const char* section, const char* entry, uint32_t base) {
    std::string text = std::string(".section ") + section + "\n" + entry + ":\n rst 0x28\n";
    char line[64];
    for (int i = 0; i < 128; i++) {
        std::snprintf(line, sizeof line, " .dw 0x%04X\n", (base + 0x10 * i) & 0xFFFF);
        text += line;
    }
    return text;
}

struct JumpTableRun : ::testing::Test {
    OTContext* ctx = nullptr;
    void SetUp() override {
        std::string callers = table_after_restart("00:0200", "func_0200", 0x1000) +
                              table_after_restart("02:4000", "func_02_4000", 0x5000) +
                              table_after_restart("03:4000", "func_03_4000", 0x6000) +
                              // A caller that calls the routine executing the restart; the
                              // handler of entry 1 (0x0390) returns at once.
                              ".section 00:0380\nfunc_0380:\n call func_0388\n nop\n"
                              ".section 00:0388\nfunc_0388:\n rst 0x28\n .dw 0x0000, 0x0390\n"
                              ".section 00:0390\nfunc_0390:\n ret\n";
        AsmProgram program;
        std::vector<std::string> errors;
        ASSERT_TRUE(asm_assemble(listings_with("callers.lst", callers), &program, &errors)) << errors[0];
        std::vector<uint8_t> image;
        std::string error;
        ASSERT_TRUE(asm_build_cartridge(program, {}, AsmCartHeader(), &image, &error)) << error;
        ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        ctx->ime = 0;
        ctx->ime_pending = 0;
        ot_ie(ctx) = 0;
        ctx->sp = 0xCFF0;
        ctx->bc = 0x1234;
    }
    void TearDown() override { ot_context_destroy(ctx); }

    // Runs from pc in the interpreter until pc reaches stop; returns the cycles taken.
    uint32_t run_until(uint16_t pc, uint16_t stop, int limit = 40) {
        ctx->pc = pc;
        uint32_t cycles = 0;
        for (int i = 0; i < limit && (i == 0 || ctx->pc != stop); i++) cycles += ot_debug_step(ctx, 1);
        return cycles;
    }
};

TEST_F(JumpTableRun, restart_28_reaches_the_indexed_handler_with_the_stated_registers) {
    const struct {
        uint8_t index;
        uint16_t handler;
    } cases[] = {
        {0x00, 0x1000}, {0x01, 0x1010}, {0x40, 0x1400}, {0x7F, 0x17F0},
        {0x80, 0x1000},  // the doubling is 8-bit: 0x80 selects entry 0
        {0xFF, 0x17F0},  // and 0xFF entry 0x7F
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "index " << +c.index);
        ctx->sp = 0xCFF0;
        ctx->a = c.index;
        uint32_t cycles = run_until(0x0200, c.handler);
        EXPECT_EQ(ctx->pc, c.handler);
        EXPECT_EQ(cycles, 108u);  // the restart's 16 and the routine's 92
        EXPECT_EQ(ctx->hl, c.handler);
        EXPECT_EQ(ctx->de, c.handler);
        EXPECT_EQ(ctx->a, (uint8_t)(c.index * 2));
        EXPECT_EQ(ctx->bc, 0x1234);
        EXPECT_EQ(ctx->sp, 0xCFF0);  // the pushed table start was consumed
        EXPECT_EQ(ot_read8(ctx, 0xCFEE) | ot_read8(ctx, 0xCFEF) << 8, c.handler);
        EXPECT_EQ(ctx->f_n, 0);
    }
}

TEST_F(JumpTableRun, a_banked_table_is_read_in_the_bank_that_executed_the_restart) {
    const struct {
        uint8_t bank;
        uint16_t caller;
        uint16_t handler;
    } cases[] = {{2, 0x4000, 0x5030}, {3, 0x4000, 0x6030}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bank " << +c.bank);
        ot_write8(ctx, 0x2100, c.bank);
        ctx->sp = 0xCFF0;
        ctx->a = 3;
        run_until(c.caller, c.handler);
        EXPECT_EQ(ctx->pc, c.handler);
        EXPECT_EQ(ctx->rom_bank, c.bank);
    }
}

TEST_F(JumpTableRun, the_handlers_return_goes_back_past_the_call_of_the_restarting_routine) {
    ctx->a = 1;
    run_until(0x0380, 0x0383);
    EXPECT_EQ(ctx->pc, 0x0383);
    EXPECT_EQ(ctx->sp, 0xCFF0);
}

}  // namespace
