// The guest memory bus, bank controllers, timed stack operations and fast paths.
#pragma once

#include "runtime/core/context.h"

uint8_t otrt_read8_impl(OTContext* ctx, uint16_t address, bool oam_check);
void otrt_write8_impl(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check);

// A tool's view of the bus (the test kit's access log): while ctx->bus_watch is set, every CPU
// read and write takes the full path and is reported, a read with the value it gave, a write
// before it lands. The plain-memory paths then stand aside (ot_set_bus_watch drops the mapped
// ROM pages), so a machine without a watch pays one test on its work RAM and HRAM path.
struct OTBusWatch {
    void (*access)(OTBusWatch* watch, OTContext* ctx, uint16_t address, uint8_t value, bool write);
};
void ot_set_bus_watch(OTContext* ctx, OTBusWatch* watch);

// Offset in work RAM of an address in 0xC000-0xDFFF: the fixed bank, then the switchable one.
inline uint32_t otrt_wram_index(const OTContext* ctx, uint16_t address) {
    if (address < 0xD000) return address - 0xC000;
    return (uint32_t)(ctx->wram_bank & 7) * 0x1000 + (address - 0xD000);
}

// Work RAM and HRAM: plain memory with no side effect to keep while no OAM DMA may block the
// bus. Null for any other address.
inline uint8_t* otrt_plain_ram(OTContext* ctx, uint16_t address) {
    if ((ctx->dma.active | ctx->dma.pending) | (ctx->bus_watch != nullptr)) return nullptr;
    if ((uint16_t)(address - 0xC000) < 0x2000) return ctx->wram + otrt_wram_index(ctx, address);
    if ((uint16_t)(address - 0xFF80) < 0x7F) return ctx->hram + (address - 0xFF80);
    return nullptr;
}

inline uint8_t ot_read8(OTContext* ctx, uint16_t address) {
    // Cartridge ROM through its mapped page: no side effect to keep unless OAM DMA may block.
    if (address < 0x8000 && !(ctx->dma.active | ctx->dma.pending)) {
        if (const uint8_t* page = ctx->rom_page[address >> 14]) return page[address & 0x3FFF];
    }
    if (const uint8_t* ram = otrt_plain_ram(ctx, address)) return *ram;
    return otrt_read8_impl(ctx, address, true);
}

// A write through the plain RAM path where it applies; oam_check false for accesses whose caller
// makes the OAM corruption check itself (the stack, HL with increment).
inline void otrt_write8_inline(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check) {
    if (uint8_t* ram = otrt_plain_ram(ctx, address)) {
        *ram = value;
        return;
    }
    otrt_write8_impl(ctx, address, value, oam_check);
}

inline void ot_write8(OTContext* ctx, uint16_t address, uint8_t value) { otrt_write8_inline(ctx, address, value, true); }

inline uint8_t otrt_read8_unchecked(OTContext* ctx, uint16_t address) {
    if (const uint8_t* ram = otrt_plain_ram(ctx, address)) return *ram;
    return otrt_read8_impl(ctx, address, false);
}

inline void otrt_write8_unchecked(OTContext* ctx, uint16_t address, uint8_t value) {
    otrt_write8_inline(ctx, address, value, false);
}
uint16_t ot_read16(OTContext* ctx, uint16_t address);
void ot_write16(OTContext* ctx, uint16_t address, uint16_t value);

uint16_t ot_resolve_rom_bank(const OTContext* ctx, uint16_t address);
// Recomputes the mapped ROM pages (ctx->rom_page) from the bank registers, image and data
// modification; called by everything that changes one of them.
void otrt_refresh_rom_map(OTContext* ctx);
bool ot_resolve_rom_offset(const OTContext* ctx, uint16_t address, uint64_t* offset);
uint8_t ot_direct_read_dma_source(const OTContext* ctx, uint16_t address);
bool ot_oam_dma_blocks_cpu_addr(const OTContext* ctx, uint16_t address);
bool ot_ppu_blocks_cpu_oam_write(const OTContext* ctx);

void otrt_timed_stack_write16(OTContext* ctx, uint16_t value, uint32_t cycles, bool load_pc, uint16_t new_pc);
// `tail` cycles follow the last access (RET's closing step).
uint16_t otrt_timed_stack_read16(OTContext* ctx, uint32_t cycles, bool load_pc, uint32_t tail = 0);
void otrt_timed_push16(OTContext* ctx, uint16_t value);
uint16_t otrt_timed_pop16(OTContext* ctx);
