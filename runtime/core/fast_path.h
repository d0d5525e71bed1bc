// Fast paths for translated code: work RAM and HRAM without the full bus while no OAM DMA runs
// and no bus watch looks on.
// Each generated file includes its own copy, so the compiler can inline them at every access.
#pragma once

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"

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
    return ot_read8(ctx, address);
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
    ot_write8(ctx, address, value);
}

// A data read in the last cycle of its memory step: the step's other cycles first, then the access,
// then the closing cycle.
static inline uint8_t otrt_timed_bus_read8(OTContext* ctx, uint16_t address, uint32_t cycles) {
    ot_tick(ctx, cycles);
    uint8_t value = ot_read8(ctx, address);
    ot_tick(ctx, 1);
    return value;
}
