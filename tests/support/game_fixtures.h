// Fixtures the game-code tests share: what the start-up code leaves in HRAM for the VBlank
// handler, and ROM stretches whose every byte names its bank and address.
#pragma once

#include <cstdint>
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
