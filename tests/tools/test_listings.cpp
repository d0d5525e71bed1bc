// The project's guest listings: they assemble together, and the jump-table routine sits exactly
// at the addresses its description gives, one instruction per step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/asm/asm.h"

namespace {

std::vector<std::string> all_listings() {
    std::vector<std::string> paths;
    std::filesystem::path root = std::filesystem::path(VESPERLINE_SOURCE_DIR) / "generated";
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
        if (!dir.is_directory() || dir.path().filename().string().rfind("bank", 0) != 0) continue;
        for (const auto& file : std::filesystem::directory_iterator(dir.path()))
            if (file.path().extension() == ".lst") paths.push_back(file.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

struct Listings : ::testing::Test {
    AsmProgram program;
    void SetUp() override {
        std::vector<std::string> errors;
        bool ok = asm_assemble_files(all_listings(), &program, &errors);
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
    EXPECT_FALSE(all_listings().empty());
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(asm_build_cartridge(program, {}, AsmCartHeader(), &image, &error)) << error;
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
        if (program.routines[i].name == "body_000d") body = (int)i;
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

TEST_F(Listings, body_000d_entries_are_named_at_their_guest_addresses) {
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
        if (e->routine >= 0) {
            EXPECT_EQ(program.routines[e->routine].name, "body_000d") << want.name;
            const AsmItem* item = item_at(0, want.address);
            ASSERT_NE(item, nullptr) << want.name;
            EXPECT_FALSE(item->is_data) << want.name;
        } else {
            // Stated but not listed yet: the dispatcher runs it, and nothing listed covers it.
            EXPECT_EQ(item_at(0, want.address), nullptr) << want.name;
        }
    }
}

}  // namespace
