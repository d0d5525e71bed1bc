// Data modifications: for now the bus sees the image as loaded.
#include "runtime/data_mod.h"

uint8_t otrt_data_mod_read_rom(const OTContext* ctx, uint64_t offset, bool raw) {
    (void)raw;
    return ctx->rom[offset];
}

void otrt_data_mod_unload(OTContext* ctx) { (void)ctx; }
