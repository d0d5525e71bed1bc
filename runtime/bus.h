// The guest memory bus, bank controllers, timed stack operations and fast paths.
#pragma once

#include "runtime/context.h"

uint8_t ot_read8(OTContext* ctx, uint16_t address);
void ot_write8(OTContext* ctx, uint16_t address, uint8_t value);
uint8_t otrt_read8_impl(OTContext* ctx, uint16_t address, bool oam_check);
void otrt_write8_impl(OTContext* ctx, uint16_t address, uint8_t value, bool oam_check);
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
uint16_t otrt_timed_stack_read16(OTContext* ctx, uint32_t cycles, bool load_pc);
void otrt_timed_push16(OTContext* ctx, uint16_t value);
uint16_t otrt_timed_pop16(OTContext* ctx);
