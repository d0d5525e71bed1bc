// OAM DMA, HDMA and mk1 OAM corruption.
#pragma once

#include "runtime/context.h"

void ot_dma_start(OTContext* ctx, uint8_t page);
void ot_dma_tick(OTContext* ctx, uint32_t n);
void ot_hdma_start(OTContext* ctx, uint8_t value);
uint8_t ot_hdma_status_read(OTContext* ctx);
void otrt_hdma_hblank(OTContext* ctx);  // the video unit entered HBlank
void otrt_trigger_oam_bug_read(OTContext* ctx, uint16_t address);
void otrt_trigger_oam_bug_write(OTContext* ctx, uint16_t address);
