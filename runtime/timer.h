// Timer (DIV, TIMA, TMA, TAC) and serial port.
#pragma once

#include "runtime/context.h"

// Declares the tick and register-write entry points of the timer and the serial port, each working
// on the context it is given.
void ot_timer_tick(OTContext* ctx, uint32_t n);
void ot_timer_write_div(OTContext* ctx);
void ot_timer_write_tac(OTContext* ctx, uint8_t value);
void ot_timer_write_tima(OTContext* ctx, uint8_t value);
void ot_timer_write_tma(OTContext* ctx, uint8_t value);

void ot_serial_tick(OTContext* ctx, uint32_t n);
void ot_serial_write_sc(OTContext* ctx, uint8_t value);
