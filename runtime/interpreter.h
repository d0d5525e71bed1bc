// The instruction interpreter, stub executors and the fallback inventory.
#pragma once

#include "runtime/context.h"

// Runs guest instructions from pc until the run-ending rules stop it; returns cycles run.
uint32_t ot_interpret(OTContext* ctx);

// Stub executors for the small routines the game runs from HRAM, work RAM and 0xFF00+.
bool otrt_try_execute_hram_stub(OTContext* ctx);
bool otrt_try_execute_ram_stub(OTContext* ctx);
bool otrt_try_execute_highmem_stub(OTContext* ctx);

// Fallback inventory and hotspots.
void otrt_execute_dispatch_fallback(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason,
                                    uint16_t compiled_bank_variants);
const char* otrt_dispatch_fallback_reason_name(uint32_t reason);
void otrt_note_interpreter_session(OTContext* ctx, uint16_t bank, uint16_t pc, uint32_t instructions,
                                   uint32_t cycles);
void otrt_flush_interpreter_summary(void);

extern uint8_t otrt_dispatch_fallback_tracking_enabled;
extern uint8_t otrt_interpreter_summary_enabled;
extern OTContext* otrt_interpreter_summary_ctx;
extern uint32_t otrt_interpreter_summary_limit;
extern uint8_t otrt_interpreter_summary_atexit_registered;
