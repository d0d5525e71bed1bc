/*
 * Reads sprite entries back from the machine's memory, builds pointer tables together with the
 * lists they point to, and checks where a program's listed lines and labels start. A table grows
 * step by step: each list is appended to one run of bytes and its address is kept under its
 * number. data() and add_to() turn what has been gathered so far into cartridge pieces, so lists
 * laid after that call are not in them. The operand check builds on the check for starts and goes
 * further only when that one passes.
 */
#include "tests/support/sprite_kit.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint16_t kOamShadow = 0xA100;
constexpr uint16_t kOamFillOffset = 0xFF8D;

std::string hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, (unsigned)value);
    return text;
}

std::string place(uint16_t bank, uint16_t address) { return hex(bank, 2) + ":" + hex(address, 4); }

// The test's own code (stand-ins, listings, the log routine) comes from sources named "kit:...".
bool from_game(const AsmItem& item) { return item.file.compare(0, 4, "kit:") != 0; }

bool in_ranges(uint16_t address, const KitAddressRanges& ranges) {
    for (const auto& r : ranges)
        if (address >= r.first && address <= r.second) return true;
    return false;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KitOamEntry& e) {
    return out << "{Y 0x" << hex(e.y, 2) << ", X 0x" << hex(e.x, 2) << ", tile 0x" << hex(e.tile, 2) << ", attr 0x"
               << hex(e.attr, 2) << "}";
}

KitOamEntries kit_oam_entries(const KitMachine& m, size_t first, size_t count) {
    KitOamEntries out;
    // The bound of 64 keeps the reads inside the page, so asking for more returns a shorter
    // vector.
    for (size_t n = first; n < first + count && n < 64; n++) {
        uint16_t at = (uint16_t)(kOamShadow + 4 * n);
        out.push_back({m.peek(at), m.peek((uint16_t)(at + 1)), m.peek((uint16_t)(at + 2)), m.peek((uint16_t)(at + 3))});
    }
    return out;
}

// The fill offset counts bytes, four to an entry: 0x28 gives 10 entries, and a remainder is
// dropped.
KitOamEntries kit_oam_drawn(const KitMachine& m) { return kit_oam_entries(m, 0, m.peek(kOamFillOffset) / 4); }

void kit_fill_oam(KitMachine& m, uint8_t value) { m.fill(kOamShadow, 0x100, value); }

uint16_t KitPointerTable::list(unsigned n, const std::vector<uint8_t>& bytes) {
    // Zero means that no list has been laid yet. Starting here rather than in the constructor lets
    // `lists` still be changed before the first list.
    if (next_list == 0) next_list = lists;
    uint16_t at = next_list;
    list_bytes.insert(list_bytes.end(), bytes.begin(), bytes.end());
    next_list = (uint16_t)(next_list + bytes.size());
    // A number given twice keeps the later address, while the bytes of its earlier list stay in
    // place.
    words[n] = at;
    return at;
}

void KitPointerTable::point(unsigned n, uint16_t address) { words[n] = address; }

uint16_t KitPointerTable::figure(unsigned n, const std::vector<KitSpriteRecord>& records, uint8_t end,
                                 const std::vector<uint8_t>& prefix) {
    std::vector<uint8_t> bytes = prefix;
    // The order dy, dx, tile, attr is the byte order in the list; two records without a prefix
    // make nine bytes with the end byte.
    for (const KitSpriteRecord& r : records) bytes.insert(bytes.end(), {r.dy, r.dx, r.tile, r.attr});
    bytes.push_back(end);
    return list(n, bytes);
}

void KitPointerTable::tagged(unsigned first, unsigned last, uint8_t end, uint8_t attr) {
    // The tile is one byte, so numbers 0x100 apart get the same tag.
    for (unsigned n = first; n <= last; n++) figure(n, {{0x00, 0x00, (uint8_t)n, attr}}, end);
}

std::vector<AsmCartData> KitPointerTable::data() const {
    std::vector<AsmCartData> out;
    // Words that follow one another without a gap make one piece.
    for (const auto& w : words) {
        uint16_t at = (uint16_t)(table + stride * w.first);
        // The map yields numbers in ascending order, so comparing with the last piece is enough.
        // With table 0x4000 and stride 2, numbers 3 and 4 share a piece at 0x4006, and number 6
        // opens another at 0x400C.
        if (!out.empty() && out.back().address + out.back().bytes.size() == at) {
            out.back().bytes.push_back((uint8_t)(w.second & 0xFF));
            out.back().bytes.push_back((uint8_t)(w.second >> 8));
        } else {
            out.push_back({bank, at, {(uint8_t)(w.second & 0xFF), (uint8_t)(w.second >> 8)}});
        }
    }
    if (!list_bytes.empty()) out.push_back({bank, lists, list_bytes});
    return out;
}

void KitPointerTable::add_to(KitCart& cart) const {
    for (AsmCartData& d : data()) cart.data.push_back(std::move(d));
}

::testing::AssertionResult kit_no_instruction_starts(const KitProgram& prog, uint16_t bank, const KitAddressRanges& ranges) {
    std::string found;
    for (const AsmItem& item : prog.program.items) {
        // Only the start address counts here: an instruction that begins before a range and
        // reaches into it passes.
        if (item.bank != bank || !from_game(item) || !in_ranges(item.address, ranges)) continue;
        found += "\n  " + place(bank, item.address) + ": " + (item.is_data ? "data " : "instruction ") + item.text + " (" +
                 item.file + ":" + std::to_string(item.line) + ")";
    }
    for (const AsmSymbol& s : prog.program.symbols) {
        // The value is checked before the cast, which would otherwise turn 0x14000 into 0x4000 and
        // report a false match.
        if (!s.is_label || s.bank != bank || s.value > 0xFFFF || !in_ranges((uint16_t)s.value, ranges)) continue;
        found += "\n  " + place(bank, (uint16_t)s.value) + ": label " + s.name;
    }
    if (found.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "listed lines or labels start at operand or data bytes:" << found;
}

::testing::AssertionResult kit_operand_bytes(const KitProgram& prog, uint16_t bank, const KitAddressRanges& ranges) {
    ::testing::AssertionResult none = kit_no_instruction_starts(prog, bank, ranges);
    if (!none) return none;
    std::string outside;
    for (const auto& r : ranges) {
        // A 32-bit counter lets a range end at 0xFFFF; a 16-bit one would wrap to 0 and never
        // finish.
        for (uint32_t a = r.first; a <= r.second; a++) {
            bool inside = false;
            // The start itself is excluded: a three-byte instruction at 0x4000 covers 0x4001 and
            // 0x4002.
            for (const AsmItem& item : prog.program.items)
                inside = inside || (item.bank == bank && !item.is_data && from_game(item) && item.address < a &&
                                    a < item.address + item.bytes.size());
            if (!inside) outside += " " + place(bank, (uint16_t)a);
        }
    }
    if (outside.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not inside a listed instruction:" << outside;
}
