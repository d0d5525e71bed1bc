// Diagnostic traces: entry trace, video trace, performance counters, port stubs.
#pragma once

#include "runtime/context.h"

void otrt_log_vram_write(OTContext* ctx, uint16_t address, uint8_t value, int accepted, const char* reason);
void otrt_log_oam_write(OTContext* ctx, uint16_t address, uint8_t value, int accepted, const char* reason);
void otrt_log_dma_start(OTContext* ctx, uint8_t value);
void otrt_log_interrupt_service(OTContext* ctx, const char* name, uint16_t vector, uint8_t if_at_entry,
                                uint8_t ie_at_entry, int bit, uint16_t pc, uint16_t sp);
void otrt_port_detach(OTContext* ctx);
// Reads OTRT_PPU_TRACE / OTRT_PPU_TRACE_FRAMES once per process; opens the trace for a new context.
void otrt_ppu_trace_load_config(void);
void otrt_ppu_trace_open(OTContext* ctx);
void otrt_entry_trace_open(OTContext* ctx);
