// The instruction interpreter, stub executors and the fallback inventory.
#pragma once

#include <cstdint>

#include "runtime/core/context.h"

// Runs guest instructions from ctx->pc until the run-ending rules stop it (a control transfer
// leaving the straight-line path, HALT, the safepoint flag, or one instruction under
// single_step); reports the run to otrt_note_interpreter_session and returns the cycles run.
uint32_t ot_interpret(OTContext* ctx);
// The same run for a caller that has already resolved `bank`, the ROM bank mapped at ctx->pc.
uint32_t otrt_interpret_in_bank(OTContext* ctx, uint16_t bank);

// Stub executors for the small routines the game runs from HRAM, work RAM and 0xFF00+. Each
// looks at the instruction at ctx->pc and returns true when it executed it (time advanced, pc
// updated), false when it did nothing at all.
bool otrt_try_execute_hram_stub(OTContext* ctx);
bool otrt_try_execute_ram_stub(OTContext* ctx);
bool otrt_try_execute_highmem_stub(OTContext* ctx);

// True when the guest bytes at address equal pattern; only patterns lying wholly within
// 0xFF80-0xFFFE can match.
bool otrt_match_hram_bytes(OTContext* ctx, uint16_t address, const uint8_t* pattern, uint32_t length);
// Runs the recognised OAM DMA wait loop at pc (and its closing return unless a safepoint
// becomes due while the loop's time passes).
void otrt_execute_oam_dma_wait_loop(OTContext* ctx, uint16_t pc, bool start_dma, bool load_counter);
// The data access that ends an instruction of `cycles` cycles: cycles - 1, access, 1.
uint8_t otrt_stub_final_read8(OTContext* ctx, uint16_t address, uint32_t cycles);
void otrt_stub_final_write8(OTContext* ctx, uint16_t address, uint8_t value, uint32_t cycles);

// Fallback inventory and hotspots.
void otrt_execute_dispatch_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason,
                                    uint16_t compiled_bank_variants);
// The same for the dispatcher, whose `bank` is the one mapped at pc, so the run need not resolve it again.
void otrt_execute_mapped_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason,
                                  uint16_t compiled_bank_variants);
const char* otrt_dispatch_fallback_reason_name(uint32_t reason);
void otrt_note_interpreter_session(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t instructions,
                                   uint32_t cycles);
// -1 when a sorts before b (hotter), 1 when after, 0 when equal.
int otrt_compare_hotspots_desc(const OTHotspot* a, const OTHotspot* b);
// True when every slot sorts strictly before the next, free slots last.
bool otrt_hotspots_in_order(const OTHotspot* slots);
// After the hotspot table was written from outside (a restored state): whether it needs the
// general rule (hotspots_need_sort), and its index rebuilt.
void otrt_index_hotspots(OTContext* ctx);
void otrt_flush_interpreter_summary(void);
// An unused opcode executed at pc: the first time at that address one line, after that a count;
// otrt_report_unused_opcodes prints the counts (ot_context_destroy does, at the end of a run).
void otrt_note_unused_opcode(OTContext* ctx, uint16_t pc, uint8_t opcode);
void otrt_report_unused_opcodes(OTContext* ctx);

extern uint8_t otrt_dispatch_fallback_tracking_enabled;
extern uint8_t otrt_interpreter_summary_enabled;
extern OTContext* otrt_interpreter_summary_ctx;
extern uint32_t otrt_interpreter_summary_limit;
extern uint8_t otrt_interpreter_summary_atexit_registered;
