// The context side of persistence: image load, cartridge RAM sizing, battery and clock files.
#pragma once

#include "runtime/context.h"

bool ot_context_load_rom(OTContext* ctx, const uint8_t* image, uint64_t size);
bool ot_context_save_ram(OTContext* ctx);
bool ot_context_try_load_battery_ram(OTContext* ctx);
bool ot_context_try_load_rtc(OTContext* ctx);

// The console's header logo bitmap (0x104-0x133 of every cartridge).
extern const uint8_t tessel_logo[48];
