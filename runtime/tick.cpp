// Time advance.
#include "runtime/tick.h"

// These four entry points return at once and change no state.
void ot_tick(OTContext* ctx, uint32_t n) {}
void ot_add_cycles(OTContext* ctx, uint32_t base) {}
void ot_sync(OTContext* ctx) {}
void otrt_audio_sync(OTContext* ctx) {}
