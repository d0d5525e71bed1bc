// Run loop, interrupts, HALT and STOP, frame bookkeeping.
#pragma once

#include "runtime/core/context.h"

// Runs the machine until frame_done is set or a budget other than 0 and 0xFFFFFFFF is used up;
// ot_reset_frame clears the flag for the next run.
uint32_t ot_run_cycles(OTContext* ctx, uint32_t budget);
void ot_handle_interrupts(OTContext* ctx);
uint32_t ot_step(OTContext* ctx);
uint32_t ot_debug_step(OTContext* ctx, int mode);
void otrt_execute_halt(OTContext* ctx, uint16_t next_pc, uint32_t cycles);
void ot_stop(OTContext* ctx);
bool ot_stop_should_resume(OTContext* ctx);
void ot_reset_frame(OTContext* ctx);
const uint32_t* ot_get_framebuffer(OTContext* ctx);
