// OAM DMA, HDMA and mk1 OAM corruption.
#pragma once

#include <cstddef>

#include "runtime/core/context.h"

// OAM DMA: the 0xFF46 write, then CPU cycles from the time advance.
void ot_dma_start(OTContext* ctx, uint8_t page);
void ot_dma_tick(OTContext* ctx, uint32_t n);
void ot_dma_advance_active(OTContext* ctx, uint32_t n);

// HDMA (mk2 native only): the 0xFF55 write and read, one 16-byte block, the I/O mirrors.
void ot_hdma_start(OTContext* ctx, uint8_t value);
uint8_t ot_hdma_status_read(OTContext* ctx);
void ot_hdma_copy_block(OTContext* ctx);
void ot_hdma_refresh_registers(OTContext* ctx);
void otrt_hdma_hblank(OTContext* ctx);  // the video unit entered HBlank

// mk1 OAM corruption for an access to 0xFE00-0xFEFF during the OAM scan.
bool otrt_mk1_accessed_oam_row(const OTContext* ctx, size_t* row);
void otrt_trigger_oam_bug_read(OTContext* ctx, uint16_t address);
void otrt_trigger_oam_bug_write(OTContext* ctx, uint16_t address);
