// Savestates: the whole machine state of one context in the "OTSV" format, in memory and on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/core/context.h"

enum {
    OT_SAVESTATE_VERSION = 9,
    OT_SAVESTATE_HEADER_SIZE = 56,
    OT_CORE_STATE_BLOCK_SIZE = 1256,
    OT_SAVESTATE_PPU_SIZE = 161520,
    OT_SAVESTATE_APU_SIZE = 192,
};

// File header, little-endian on disk.
struct OTSavestateHeader {
    char magic[4];  // "OTSV"
    uint32_t version;
    uint64_t rom_hash;
    uint32_t rom_size;
    uint32_t eram_size;
    uint32_t wram_size;
    uint32_t vram_size;
    uint32_t oam_size;
    uint32_t hram_size;
    uint32_t io_size;
    uint32_t ppu_size;
    uint32_t apu_size;
    uint32_t reserved;
};
static_assert(sizeof(OTSavestateHeader) == OT_SAVESTATE_HEADER_SIZE, "OTSavestateHeader is a 56-byte record");

// The context's scalar state at fixed offsets (see savestate.cpp for the field table).
struct OTCoreStateBlock {
    uint8_t bytes[OT_CORE_STATE_BLOCK_SIZE];
};

// Outcome of reading a savestate; every failure leaves the context untouched.
enum OTSavestateStatus {
    OT_SAVESTATE_OK = 0,
    OT_SAVESTATE_SHORT_HEADER,
    OT_SAVESTATE_BAD_MAGIC,
    OT_SAVESTATE_BAD_VERSION,
    OT_SAVESTATE_ROM_MISMATCH,
    OT_SAVESTATE_MEMORY_LAYOUT,
    OT_SAVESTATE_PPU_LAYOUT,
    OT_SAVESTATE_APU_LAYOUT,
    OT_SAVESTATE_SHORT_CORE,
    OT_SAVESTATE_SHORT_DATA,
    OT_SAVESTATE_INVALID_STATE,  // an index or size the machine could not run with
    OT_SAVESTATE_UNUSABLE_CONTEXT,
    OT_SAVESTATE_MODEL_MISMATCH,  // a state of the other console model
};

// 64-bit FNV-1a over the image as loaded; 0 without an image.
uint64_t otrt_savestate_rom_hash(const uint8_t* rom, uint64_t size);

// The console model a savestate's configuration record names (0 mk1, 1 mk2, as in OTConfig);
// -1 when `data` ends before it.
int32_t otrt_savestate_model(const uint8_t* data, size_t size);

// Zeroes the block, then copies the context's scalar state into it.
void otrt_capture_core_state(const OTContext* ctx, OTCoreStateBlock* out);
// Copies the block's fields back into the context. The save id is kept: it names the
// persistence files, and a savestate must never choose a file name.
void otrt_restore_core_state(OTContext* ctx, const OTCoreStateBlock* block);

// The whole savestate in memory. Brings the sound unit up to date first. False when the context
// lacks a memory or the sound unit's record cannot be copied.
bool ot_context_save_state_buffer(OTContext* ctx, std::vector<uint8_t>* out);
// Checks every section into a staging copy and only then commits it. `file_version` receives the
// version field when the status is OT_SAVESTATE_BAD_VERSION.
OTSavestateStatus ot_context_load_state_buffer(OTContext* ctx, const uint8_t* data, size_t size,
                                               uint32_t* file_version = nullptr);

// Writes a temporary file beside `path`, checks every write, the flush and the close, commits it
// to disk, then renames it onto `path` durably; a failed save leaves an older file at `path` as it
// was. One line per outcome.
bool ot_context_save_state_file(OTContext* ctx, const char* path);
// Loads a savestate all or nothing; one line per outcome. A state of the other console model
// than the context's is refused: a load never changes the model a run was started with.
bool ot_context_load_state_file(OTContext* ctx, const char* path);

// Removes the staged files that savestate writes to `path` left behind when their process was
// killed (only those of processes no longer running).
void ot_remove_abandoned_savestate_staging(const char* path);
