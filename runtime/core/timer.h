// Timer (DIV, TIMA, TMA, TAC) and serial port.
#pragma once

#include "runtime/core/context.h"

// Advances the divider and timer by n CPU cycles: arithmetic between divider edges, per-cycle
// around an overflow (and throughout when otrt_force_scalar_timer is set).
void ot_timer_tick(OTContext* ctx, uint32_t n);
// The same, one cycle at a time; both forms give identical results.
void ot_timer_tick_scalar(OTContext* ctx, uint32_t n);
void ot_timer_write_div(OTContext* ctx);
void ot_timer_write_tac(OTContext* ctx, uint8_t value);
// TIMA write: ignored in the reload window, otherwise stored and a pending reload cancelled.
void ot_timer_write_tima(OTContext* ctx, uint8_t value);
// TMA write: stored; in the reload window TIMA takes the value too.
void ot_timer_write_tma(OTContext* ctx, uint8_t value);

void ot_serial_tick(OTContext* ctx, uint32_t n);
void ot_serial_write_sc(OTContext* ctx, uint8_t value);

// Serial byte sink writing to standard output and watching for the test verdict.
void otrt_serial_stdout(OTContext* ctx, uint8_t byte);
extern uint8_t otrt_serial_verdict_window[6];  // the last six bytes sent, oldest first
extern uint8_t otrt_serial_verdict_seen;       // set once the window read "Passed" or "Failed"
