// Diagnostic traces: entry trace, video trace, performance counters, port stubs.
#pragma once

#include "runtime/core/context.h"

// Entry trace. The name is copied (null clears it); a context opens it at creation.
void otrt_set_trace_file(const char* name);
void otrt_entry_trace_open(OTContext* ctx);  // opens, sets entry_trace_enabled, prints the line
void otrt_log_trace(OTContext* ctx, uint16_t bank, uint16_t pc);

// Video trace configuration, read once per process from OTRT_PPU_TRACE and OTRT_PPU_TRACE_FRAMES.
extern uint8_t otrt_ppu_trace_config_loaded;
extern char* otrt_ppu_trace_filename;
extern uint64_t otrt_ppu_trace_start_frame;
extern uint64_t otrt_ppu_trace_end_frame;
void otrt_ppu_trace_load_config(void);
void otrt_ppu_trace_open(OTContext* ctx);  // opens ppu_trace_file and prints the line
// Closes both trace files of a context (destruction).
void otrt_trace_close(OTContext* ctx);

// Video-trace records; each does nothing unless the trace is open and the frame is in range.
void otrt_log_ppu_scanline(OTContext* ctx, uint8_t ly, uint32_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered);
void otrt_log_ppu_register_write(OTContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                                 uint8_t ly, uint32_t mode);
void otrt_log_oam_snapshot(OTContext* ctx, const char* reason);
void otrt_log_stat_irq_check(OTContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                             uint8_t state, uint8_t enable, uint8_t active, uint8_t previous, uint8_t line);
void otrt_log_stat_irq_request(OTContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after);
void otrt_log_interrupt_service(OTContext* ctx, const char* name, uint16_t vector, uint8_t if_at_entry,
                                uint8_t ie_at_entry, int bit, uint16_t pc, uint16_t sp);
void otrt_log_vram_write(OTContext* ctx, uint16_t address, uint8_t value, int accepted, const char* reason);
void otrt_log_oam_write(OTContext* ctx, uint16_t address, uint8_t value, int accepted, const char* reason);
void otrt_log_dma_start(OTContext* ctx, uint8_t value);

// "[PERF-COUNTERS]" line on standard error (flushes pending sound cycles first).
void otrt_report_performance_counters(OTContext* ctx);

// Port-extension entry points; no module is ever attached.
struct OTPortInput {
    int32_t code;
    int32_t value;
};
struct OTPortSnapshot {
    uint8_t bytes[56];
};
static_assert(sizeof(OTPortSnapshot) == 56, "the snapshot is a 56-byte record");
void otrt_port_detach(OTContext* ctx);
int otrt_port_input(OTContext* ctx, const OTPortInput* input);
void otrt_port_snapshot(OTPortSnapshot* out, OTContext* ctx);
void deactivate_extensions(void* module);
