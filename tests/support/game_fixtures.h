// Fixtures the game-code tests share: what the start-up code leaves in HRAM for the VBlank
// handler, and ROM stretches whose every byte names its bank and address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

// The ten bytes the start-up code copies from ROM 0x205B to 0xFFA0: start the OAM DMA from page
// 0xA1, wait 0x28 loops, return.
inline const std::vector<uint8_t> kGameOamDmaRoutine = {0x3E, 0xA1, 0xE0, 0x46, 0x3E, 0x28,
                                                         0x3D, 0x20, 0xFD, 0xC9};

// Puts the OAM-DMA routine where the start-up code leaves it, for the VBlank handler to call.
inline void put_oam_dma_routine(KitMachine& m) { m.poke(0xFFA0, kGameOamDmaRoutine); }

// A byte that names its bank and address; never 0x00, so a copied byte always differs from a
// cleared one.
inline uint8_t rom_tag(uint16_t bank, uint16_t address) {
    return (uint8_t)(bank * 37 + (address >> 8) * 11 + (address & 0xFF)) | 0x01;
}

// The ROM stretch [from, to) of a bank, every byte its tag.
inline AsmCartData tagged_rom(uint16_t bank, uint16_t from, uint32_t to = 0x8000) {
    AsmCartData data{bank, from, std::vector<uint8_t>(to - from)};
    for (size_t k = 0; k < data.bytes.size(); k++) data.bytes[k] = rom_tag(bank, (uint16_t)(from + k));
    return data;
}

// The bytes at [at, at + n), as the kit's peek reads them.
inline std::vector<uint8_t> peek_bytes(const KitMachine& m, uint16_t at, size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t k = 0; k < n; k++) out[k] = m.peek((uint16_t)(at + k));
    return out;
}

// The writes of the bus log, as (address, value), in order.
using KitWrites = std::vector<std::pair<uint16_t, uint8_t>>;
inline KitWrites bus_writes(const KitMachine& m) {
    KitWrites out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) out.push_back({a.address, a.value});
    return out;
}

// The player's level position.
inline void set_player_position(KitMachine& m, uint16_t x, uint16_t y) {
    m.set16("player_x", x);
    m.set16("player_y", y);
}

// The VBlank interrupt alone enabled, none pending, and interrupts on: the next VBlank enters the
// handler.
inline void enable_vblank_interrupt(KitMachine& m) {
    m.set8("IF", 0x00);
    m.set8("IE", 0x01);
    m.each([](OTContext* c) { c->ime = 1; });
}

// A copy of the player update 0x0F74 at 0x3F50, for level runs that stand in for some of its steps:
// it calls the steps in the update's order, the listed ones running translated, the others as
// stand-ins. A cart takes it with kPlayerUpdateStandIn, which sends 0x0F74 there.
inline const char* const kPlayerUpdateCopy = R"(
.section 00:3f50
func_3f50:
        call func_3080
        call func_1401
        ld a,(player_auto_move)
        cp 0x10
        jr nc,.forced
        call func_0ff5
        call func_1c02
        call func_12a2
        call func_1416
        call func_14a9
        call func_1272
        call func_160d
        call func_1093
        call func_14fd
        call func_1704
        call func_16cf
        call func_181f
        call func_0fc2
        call func_14c2
        call func_118c
        call func_31a2
        call func_3454
        call func_32c4
        call func_331f
        call func_3252
        ret
.forced:
        call func_10ef
        ret
)";
inline const KitStandIn kPlayerUpdateStandIn{"func_0f74", "jp func_3f50"};
