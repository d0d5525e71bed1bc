// Fast paths for translated code: work RAM, HRAM, cartridge RAM and the mapped ROM without the
// full bus while no OAM DMA runs and no bus watch looks on.
// Each generated file includes its own copy, so the compiler can inline them at every access.
#pragma once

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"

// Cartridge RAM through its current bank: plain memory while it is enabled, no clock register is
// mapped in its place, the controller is not the one with built-in four-bit RAM, and the byte lies
// inside the RAM. Null where the full bus must decide (it gives 0xFF or a clock register there).
static inline uint8_t* otrt_cartridge_ram_plain(OTContext* ctx, uint16_t address) {
    uint64_t index = (uint64_t)ctx->ram_bank * 0x2000 + (uint16_t)(address - 0xA000);
    bool built_in = ctx->mbc_type == 0x05 || ctx->mbc_type == 0x06;
    if (ctx->ram_enabled && !ctx->rtc_mode && !built_in && ctx->eram && index < ctx->eram_size) return ctx->eram + index;
    return nullptr;
}

// Plain memory for translated code: work RAM, HRAM and cartridge RAM while no OAM DMA may block
// the bus and no bus watch looks on. Null for any other address.
static inline uint8_t* otrt_translated_plain(OTContext* ctx, uint16_t address) {
    if ((ctx->dma.active | ctx->dma.pending) | (ctx->bus_watch != nullptr)) return nullptr;
    if ((uint16_t)(address - 0xC000) < 0x2000) return ctx->wram + otrt_wram_index(ctx, address);
    if ((uint16_t)(address - 0xA000) < 0x2000) return otrt_cartridge_ram_plain(ctx, address);
    if ((uint16_t)(address - 0xFF80) < 0x7F) return ctx->hram + (address - 0xFF80);
    return nullptr;
}

// A read or write of translated code: cartridge ROM through its mapped page and the plain memory
// above without the full bus; oam_check false where the caller makes the OAM corruption check
// itself (the stack, HL with increment).
static inline uint8_t otrt_translated_read8(OTContext* ctx, uint16_t address, bool oam_check) {
    if (address < 0x8000 && !(ctx->dma.active | ctx->dma.pending)) {
        if (const uint8_t* page = ctx->rom_page[address >> 14]) return page[address & 0x3FFF];
    }
    if (const uint8_t* ram = otrt_translated_plain(ctx, address)) return *ram;
    return otrt_read8_impl(ctx, address, oam_check);
}

static inline void otrt_translated_write8(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check) {
    if (uint8_t* ram = otrt_translated_plain(ctx, address)) {
        *ram = value;
        return;
    }
    otrt_write8_impl(ctx, address, value, oam_check);
}

static inline uint8_t Quenmarsh_fast_read8(OTContext* ctx, uint16_t address) {
    if (!ctx->dma.active & !ctx->bus_watch) {
        if (address >= 0xC000 && address < 0xD000) return ctx->wram[address - 0xC000];
        if (address >= 0xD000 && address < 0xE000)
            return ctx->wram[(ctx->wram_bank & 7) * 0x1000 + (address - 0xD000)];
        if (address >= 0xFF80 && address < 0xFFFF) return ctx->hram[address - 0xFF80];
        if (otrt_benchmark_fast_tick_enabled && !ctx->mk2_double_speed) {
            // In benchmark mode the video unit keeps its register mirror current (up to its
            // every-1024-cycles schedule; double speed keeps the exact one, through the bus).
            if (address >= 0xFF40 && address <= 0xFF4B) return ctx->io[address - 0xFF00];
            if (address == 0xFF04) return (uint8_t)(ctx->div_counter >> 8);
        }
    }
    return otrt_translated_read8(ctx, address, true);
}

static inline void Quenmarsh_fast_write8(OTContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx->dma.active & !ctx->bus_watch) {
        if (address >= 0xC000 && address < 0xD000) {
            ctx->wram[address - 0xC000] = value;
            return;
        }
        if (address >= 0xD000 && address < 0xE000) {
            ctx->wram[(ctx->wram_bank & 7) * 0x1000 + (address - 0xD000)] = value;
            return;
        }
        if (address >= 0xFF80 && address < 0xFFFF) {
            ctx->hram[address - 0xFF80] = value;
            return;
        }
    }
    otrt_translated_write8(ctx, address, value, true);
}

// A data read in the last cycle of its memory step: the step's other cycles first, then the access,
// then the closing cycle.
static inline uint8_t otrt_timed_bus_read8(OTContext* ctx, uint16_t address, uint32_t cycles) {
    ot_tick(ctx, cycles);
    uint8_t value = ot_read8(ctx, address);
    ot_tick(ctx, 1);
    return value;
}
