// Data modifications: verified byte-range replacements of the cartridge image.
#pragma once

#include "runtime/core/context.h"

// The cartridge byte at an image offset as the bus sees it (replacement inside an active range
// unless raw is set). The offset must be below rom_size.
uint8_t otrt_data_mod_read_rom(const OTContext* ctx, uint64_t offset, bool raw);
void otrt_data_mod_unload(OTContext* ctx);

enum OTDataModStatus : uint32_t {
    OT_DATA_MOD_OK = 0,
    OT_DATA_MOD_INVALID_ARGUMENT = 1,
    OT_DATA_MOD_IO_ERROR = 2,
    OT_DATA_MOD_INVALID_ARTIFACT = 3,
    OT_DATA_MOD_ABI_MISMATCH = 4,
    OT_DATA_MOD_ROM_MISMATCH = 5,
    OT_DATA_MOD_SOURCE_MISMATCH = 6,
    OT_DATA_MOD_OUT_OF_MEMORY = 7,
};

// Replaces any active modification by the one in the file; the caller prints the outcome.
uint32_t otrt_data_mod_load_file(OTContext* ctx, const char* path);
uint64_t otrt_data_mod_entry_count(const OTContext* ctx);
const char* otrt_data_mod_status_string(uint32_t status);

// SHA-256 of the data (32 zero bytes if the digest cannot be computed).
void otrt_sha256(const void* data, size_t length, uint8_t out[32]);
