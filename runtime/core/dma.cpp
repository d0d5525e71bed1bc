// OAM DMA and the mk2 video-RAM DMA (HDMA).
#include "runtime/core/dma.h"

#include "runtime/core/bus.h"
#include "runtime/core/tick.h"

// A restart leaves active_source_high alone, so a transfer already running keeps reading its old
// page until ot_dma_tick sees the delay run out and takes over source_high.
void ot_dma_start(OTContext* ctx, uint8_t page) {
    ctx->dma.source_high = page;
    if (!ctx->dma.active) {
        ctx->dma.active_source_high = page;
        ctx->dma.progress = 0;
        ctx->dma.cycles_remaining = 640;
    }
    // A transfer already running carries on through the new start delay, then restarts.
    ctx->dma.start_delay = 8;
    ctx->dma.pending = 1;
}

// Splits n at the end of the start delay. With 8 cycles of delay left and n = 20, the old
// transfer, if one runs, gets 8 cycles, then the new one starts from byte 0 and gets the other 12,
// which copy 3 bytes.
void ot_dma_tick(OTContext* ctx, uint32_t n) {
    OTDmaState& dma = ctx->dma;
    if (dma.pending && dma.start_delay > 0) {
        uint32_t step = n < dma.start_delay ? n : dma.start_delay;
        if (dma.active) ot_dma_advance_active(ctx, step);
        dma.start_delay = (uint8_t)(dma.start_delay - step);
        if (dma.start_delay > 0) return;
        n -= step;
        dma.active = 1;
        dma.pending = 0;
        dma.active_source_high = dma.source_high;
        dma.progress = 0;
        dma.cycles_remaining = 640;
    }
    ot_dma_advance_active(ctx, n);
}

void ot_dma_advance_active(OTContext* ctx, uint32_t n) {
    OTDmaState& dma = ctx->dma;
    while (n > 0 && dma.active) {
        // Stops each step at a multiple of four, so the bytes copied don't depend on how callers
        // slice time: from 640, n = 3 leaves 637 and copies nothing, and the next single cycle
        // reaches 636 and copies byte 0.
        uint32_t step = dma.cycles_remaining & 3;
        if (step == 0) step = 4;
        if (step > n) step = n;
        dma.cycles_remaining = (uint16_t)(dma.cycles_remaining - step);
        // One byte per four cycles, at the end of each four-cycle step.
        if (dma.progress <= 159 && (dma.cycles_remaining & 3) == 0) {
            uint16_t source = (uint16_t)(dma.active_source_high * 256 + dma.progress);
            uint8_t byte;
            // Pages from 0xE0 up give 0xFF on mk2; on mk1 clearing bit 13 folds them down, so
            // 0xFE00 reads from 0xDE00.
            if (dma.active_source_high >= 0xE0)
                byte = ctx->config.model == 1 ? 0xFF : ot_direct_read_dma_source(ctx, source & 0xDFFF);
            else
                byte = ot_direct_read_dma_source(ctx, source);
            ctx->oam[dma.progress] = byte;
            dma.progress++;
        }
        if (dma.progress > 159 || dma.cycles_remaining == 0) dma.active = 0;
        n -= step;
    }
}

// ot_hdma_start takes its addresses from these registers, so a transfer started without rewriting
// them goes on where the last block ended. A destination of 0xA000 is stored as 0 and so starts
// again at 0x8000.
void ot_hdma_refresh_registers(OTContext* ctx) {
    ot_io(ctx, 0xFF51) = (uint8_t)(ctx->hdma.source >> 8);
    ot_io(ctx, 0xFF52) = (uint8_t)(ctx->hdma.source & 0xF0);
    ot_io(ctx, 0xFF53) = (uint8_t)((ctx->hdma.dest >> 8) & 0x1F);
    ot_io(ctx, 0xFF54) = (uint8_t)(ctx->hdma.dest & 0xF0);
    ot_io(ctx, 0xFF55) = ot_hdma_status_read(ctx);
}

void ot_hdma_copy_block(OTContext* ctx) {
    OTHdmaState& hdma = ctx->hdma;
    if (hdma.blocks_remaining == 0) return;
    for (uint16_t i = 0; i < 16; i++) {
        uint16_t d = (uint16_t)(hdma.dest + i);
        if (d >= 0x8000 && d <= 0x9FFF)
            ctx->vram[(ctx->vram_bank & 1) * 0x2000 + (d & 0x1FFF)] =
                ot_direct_read_dma_source(ctx, (uint16_t)(hdma.source + i));
    }
    hdma.source = (uint16_t)(hdma.source + 16);
    hdma.dest = (uint16_t)(hdma.dest + 16);
    hdma.blocks_remaining--;
    if (hdma.blocks_remaining == 0 || hdma.dest == 0xA000) {
        // The destination never wraps past video RAM: reaching 0xA000 ends the transfer.
        hdma.hblank_mode = 0;
        hdma.blocks_remaining = 0;
        hdma.active = 0;
    } else if (hdma.hblank_mode) {
        // Between HBlank blocks active must be 0, or otrt_hdma_hblank would refuse the next one.
        hdma.active = 0;
    }
    ot_hdma_refresh_registers(ctx);
}

void ot_hdma_start(OTContext* ctx, uint8_t value) {
    if (!ot_is_mk2_native(ctx)) return;
    // HBlank blocks are events the video unit must not pass unseen.
    ctx->video_quiet_dots = 0;
    otrt_tick_recheck(ctx);
    OTHdmaState& hdma = ctx->hdma;
    if (!(value & 0x80) && hdma.hblank_mode) {
        // Cancelling keeps the blocks left, which the status register then reports.
        hdma.active = 0;
        hdma.hblank_mode = 0;
    } else {
        // The low seven bits hold the block count less one: 0x00 moves 16 bytes, 0x7F moves 2048.
        hdma.blocks_remaining = (uint8_t)((value & 0x7F) + 1);
        hdma.source = (uint16_t)(ot_io(ctx, 0xFF51) * 256 + (ot_io(ctx, 0xFF52) & 0xF0));
        hdma.dest = (uint16_t)(0x8000 + (ot_io(ctx, 0xFF53) & 0x1F) * 256 + (ot_io(ctx, 0xFF54) & 0xF0));
        hdma.hblank_mode = (value & 0x80) ? 1 : 0;
        hdma.active = 1;
        if (hdma.hblank_mode) {
            hdma.active = 0;
        } else {
            // Without HBlank mode the whole transfer runs inside the register write, with time
            // advanced after each block.
            while (hdma.blocks_remaining > 0 && hdma.active) {
                ot_hdma_copy_block(ctx);
                ot_tick(ctx, ctx->mk2_double_speed ? 64 : 32);
            }
        }
    }
    ot_hdma_refresh_registers(ctx);
}

// Bit 7 clear means blocks are still to come: six left read as 0x05, the same six after a cancel
// as 0x85, and a finished transfer as 0xFF.
uint8_t ot_hdma_status_read(OTContext* ctx) {
    if (!ot_is_mk2_native(ctx)) return 0xFF;
    const OTHdmaState& hdma = ctx->hdma;
    if (hdma.active || hdma.hblank_mode) return (uint8_t)((hdma.blocks_remaining - 1) & 0x7F);
    if (hdma.blocks_remaining == 0) return 0xFF;
    return (uint8_t)(0x80 | ((hdma.blocks_remaining - 1) & 0x7F));
}

void otrt_hdma_hblank(OTContext* ctx) {
    OTHdmaState& hdma = ctx->hdma;
    // The CPU's clock drives the transfer: nothing moves while it is halted or stopped.
    if (!hdma.hblank_mode || hdma.active || ctx->halted || ctx->stop_mode_active) return;
    hdma.active = 1;
    ot_hdma_copy_block(ctx);
    // The block's time is owed through deferred_cycles instead of ticked here; double speed needs
    // twice the CPU cycles for the same duration.
    ctx->deferred_cycles = (uint16_t)(ctx->deferred_cycles + (ctx->mk2_double_speed ? 64 : 32));
}
