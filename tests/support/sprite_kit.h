// Sprite extensions of the routine test kit: oam_shadow read back as entries, pointer tables with
// their lists built at a bank:address (tagged figures among them: one entry whose tile is the
// figure's number, so a test sees what was drawn and where), and a check of the listings that
// no operand or data byte of a stretch starts an instruction. tests/README.md shows their use.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

// One entry of oam_shadow (0xA100, 4 bytes each) as the console's sprite table holds it: Y and
// X in sprite coordinates (screen row + 0x10, screen column + 8), tile, attributes.
struct KitOamEntry {
    uint8_t y = 0, x = 0, tile = 0, attr = 0;
    bool operator==(const KitOamEntry& o) const { return y == o.y && x == o.x && tile == o.tile && attr == o.attr; }
    bool operator!=(const KitOamEntry& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& out, const KitOamEntry& e);
using KitOamEntries = std::vector<KitOamEntry>;

// `count` entries of oam_shadow from entry `first` (entry n at 0xA100 + 4n; up to 64 entries,
// the whole page 0xA1).
KitOamEntries kit_oam_entries(const KitMachine& m, size_t first, size_t count);
// The entries written this frame: from 0xA100 up to the fill offset (oam_fill_offset / 4).
KitOamEntries kit_oam_drawn(const KitMachine& m);
// Fills the whole page 0xA1 (64 entries) with `value`, so untouched entries show.
void kit_fill_oam(KitMachine& m, uint8_t value);

// A record of a sprite list: offsets from the reference point, tile and attributes.
struct KitSpriteRecord {
    uint8_t dy = 0, dx = 0, tile = 0, attr = 0;
};

// A pointer table in ROM at bank:table, one little-endian word per number (the word for n at
// table + stride * n), and the lists the words point to, laid one behind the other from
// bank:lists on. Only the words and lists given are placed: the rest of the cartridge keeps
// its trap bytes, so a read of a number not given shows. Place the table and the lists where
// no listing of the bank stands (the cart refuses data over listed code).
struct KitPointerTable {
    uint16_t bank = 0;
    uint16_t table = 0;
    uint16_t lists = 0;
    uint16_t stride = 2;

    KitPointerTable(uint16_t bank, uint16_t table, uint16_t lists, uint16_t stride = 2)
        : bank(bank), table(table), lists(lists), stride(stride) {}

    // Number n points to a new list holding `bytes`; returns the list's address.
    uint16_t list(unsigned n, const std::vector<uint8_t>& bytes);
    // Number n points to `address` (a list laid before, or any address of the bank).
    void point(unsigned n, uint16_t address);
    // Number n points to a new list of `records` followed by the end byte (0x80 for the lists of
    // bank 0x01's figures and of the object renderers, 0xFF for the flip writer's); `prefix`
    // stands in front of the records (the 0x88, dy prefix of the alternative renderer's lists).
    uint16_t figure(unsigned n, const std::vector<KitSpriteRecord>& records, uint8_t end = 0x80,
                    const std::vector<uint8_t>& prefix = {});
    // Tagged figures: every number from `first` to `last` points to a list of one record
    // (0, 0, n, attr) and the end byte, so the entry drawn names the figure by its tile and sits
    // at the reference point.
    void tagged(unsigned first, unsigned last, uint8_t end = 0x80, uint8_t attr = 0x00);

    // The table's words and lists as cartridge data (each run of words one piece), and the same
    // added to a cart.
    std::vector<AsmCartData> data() const;
    void add_to(KitCart& cart) const;
    // The address after the last list laid so far.
    uint16_t lists_end() const { return next_list; }

    std::map<unsigned, uint16_t> words;   // number -> list address
    std::vector<uint8_t> list_bytes;      // from `lists` on
    uint16_t next_list = 0;
};

// Inclusive {first, last} address ranges of one bank.
using KitAddressRanges = std::vector<std::pair<uint16_t, uint16_t>>;

// A listing check for the stretches of a bank that hold operand bytes or cartridge data: no
// listed instruction (of any alternative) and no label starts at any address of `ranges` in
// `bank`. A failure names each address and what starts there.
::testing::AssertionResult kit_no_instruction_starts(const KitProgram& prog, uint16_t bank, const KitAddressRanges& ranges);
// Operand bytes: each address of `ranges` lies inside a listed instruction of `bank` that starts
// before it (and so starts nothing itself).
::testing::AssertionResult kit_operand_bytes(const KitProgram& prog, uint16_t bank, const KitAddressRanges& ranges);
