// The synthetic cartridge: listed code and test data at their bank:address, a header, and the
// trap byte everywhere else, so that a run straying outside what was placed is reported at once.
#include <algorithm>
#include <cstdio>

#include "tools/asm/asm.h"

namespace {

// The mask keeps the offset inside a 16 KB bank, so both address windows work: 00:0150 gives
// 0x0150, and 02:4150 gives 0x8000 + 0x150 = 0x8150. It also drops the window itself, which is why
// supplied data has its range checked before this is used.
uint64_t image_offset(uint16_t bank, uint16_t address) {
    return (uint64_t)bank * 0x4000 + (address & 0x3FFF);
}

std::string where(uint16_t bank, uint32_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X:%04X", bank, address);
    return buf;
}

constexpr uint16_t HEADER_START = 0x134;
constexpr uint16_t HEADER_END = 0x150;

}  // namespace

bool asm_build_cartridge(const AsmProgram& program, const std::vector<AsmCartData>& data,
                         const AsmCartHeader& header, std::vector<uint8_t>* image, std::string* error) {
    uint32_t highest = 0;
    for (const AsmItem& item : program.items) highest = std::max<uint32_t>(highest, item.bank);
    for (const AsmCartData& d : data) highest = std::max<uint32_t>(highest, d.bank);
    // Doubling from 2 keeps the count a power of two, which the size code at 0x148 relies on. With
    // highest bank 4, five banks are needed and the loop goes 2, 4, 8.
    uint32_t banks = 2;
    while (banks < highest + 1 || banks < (uint32_t)header.min_banks) banks *= 2;
    if (banks > 512) {
        *error = "cartridge would need " + std::to_string(banks) + " banks; at most 512 are possible";
        return false;
    }
    image->assign((size_t)banks * 0x4000, ASM_TRAP_BYTE);
    std::vector<uint8_t> taken(image->size(), 0);  // 1: listed code, 2: test data

    for (const AsmItem& item : program.items) {
        if (item.alternative != 0) continue;  // the cartridge holds the first of alternatives
        uint64_t at = image_offset(item.bank, item.address);
        for (size_t i = 0; i < item.bytes.size() && at + i < image->size(); i++) {
            (*image)[at + i] = item.bytes[i];
            taken[at + i] = 1;
        }
        // Both ranges are half-open: three bytes at 0x0131 end at 0x0134 and pass, while the same
        // bytes at 0x0132 reach into the header and fail.
        if (item.bank == 0 && item.address < HEADER_END && item.address + item.bytes.size() > HEADER_START) {
            *error = item.file + ":" + std::to_string(item.line) + ": listed bytes cover the cartridge header (0x0134-0x014F)";
            return false;
        }
    }
    for (const AsmCartData& d : data) {
        uint32_t low = d.bank == 0 ? 0x0000 : 0x4000;
        // The sum is 32 bits wide because a 16-bit end would wrap to a small number and pass the
        // range check.
        uint32_t end = (uint32_t)d.address + (uint32_t)d.bytes.size();
        if (d.address < low || end > low + 0x4000) {
            *error = "data at " + where(d.bank, d.address) + " (" + std::to_string(d.bytes.size()) +
                     " bytes) lies outside bank " + where(d.bank, 0).substr(0, 2);
            return false;
        }
        if (d.bank == 0 && d.address < HEADER_END && end > HEADER_START) {
            *error = "data at " + where(d.bank, d.address) + " covers the cartridge header (0x0134-0x014F)";
            return false;
        }
        uint64_t at = image_offset(d.bank, d.address);
        for (size_t i = 0; i < d.bytes.size(); i++) {
            // Any byte placed twice is refused, even when both values are equal. The range check
            // above keeps the index inside the image.
            if (taken[at + i]) {
                *error = "data at " + where(d.bank, (uint32_t)(d.address + i)) + " overlaps " +
                         (taken[at + i] == 1 ? "listed code" : "other data");
                return false;
            }
            (*image)[at + i] = d.bytes[i];
            taken[at + i] = 2;
        }
    }

    std::vector<uint8_t>& rom = *image;
    // Clearing comes first, so header bytes not set below are zero instead of the trap byte.
    for (uint16_t a = HEADER_START; a < HEADER_END; a++) rom[a] = 0x00;
    // A 16-character title reaches 0x143, where the colour flag then replaces its last character.
    for (size_t i = 0; i < header.title.size() && i < 16; i++) rom[HEADER_START + i] = (uint8_t)header.title[i];
    rom[0x143] = header.color_flag;
    rom[0x147] = header.cart_type;
    // Finds the code for which 2 << code equals the bank count: 2 banks give 0, 8 give 2, 512 give
    // 8.
    uint8_t size_code = 0;
    while ((2u << size_code) < banks) size_code++;
    rom[0x148] = size_code;
    rom[0x149] = header.ram_size_code;
    rom[0x14A] = 0x01;
    rom[0x14B] = 0x00;
    // The header checksum covers 0x134-0x14C modulo 256, so every field there must be final before
    // this loop.
    uint8_t sum = 0;
    for (uint16_t a = HEADER_START; a <= 0x14C; a++) sum = (uint8_t)(sum - rom[a] - 1);
    rom[0x14D] = sum;
    // The global checksum skips its own two bytes but includes the header checksum, so it comes
    // last. It is stored high byte first.
    uint16_t global = 0;
    for (size_t i = 0; i < rom.size(); i++)
        if (i != 0x14E && i != 0x14F) global = (uint16_t)(global + rom[i]);
    rom[0x14E] = (uint8_t)(global >> 8);
    rom[0x14F] = (uint8_t)global;
    return true;
}
