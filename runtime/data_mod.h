// Data modifications: verified byte-range replacements of the cartridge image.
#pragma once

#include "runtime/context.h"

// The cartridge byte at an image offset as the bus sees it (replacement inside an active range
// unless raw is set). The offset must be below rom_size.
uint8_t otrt_data_mod_read_rom(const OTContext* ctx, uint64_t offset, bool raw);
void otrt_data_mod_unload(OTContext* ctx);
