// Context creation, power-on reset and destruction.
#include "runtime/context.h"

#include <cstdlib>

// Creation yields a null context and the checksum is 0, while reset, destruction and callback
// registration leave their arguments untouched.
OTContext* ot_context_create(const OTConfig* config) { return nullptr; }
void ot_context_reset(OTContext* ctx, bool power_on) {}
void ot_context_destroy(OTContext* ctx) {}
void ot_set_platform_callbacks(OTContext* ctx, const OTPlatformCallbacks* table) {}
uint8_t ot_title_checksum(const uint8_t* rom, uint64_t rom_size) { return 0; }
