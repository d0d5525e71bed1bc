// Data modifications: a file that names the exact image by size and SHA-256 and replaces
// verified byte ranges of it as the bus and OAM DMA see them. The image itself never changes.
#include "runtime/state/data_mod.h"

#include "os/os_file.h"
#include "runtime/core/bus.h"
#include "runtime/state/byte_order.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// One replaced range of the image. The length is never zero and equals the size of the
// replacement; the source bytes from the file are compared while loading and not kept.
struct OTDataModEntry {
    uint64_t offset;
    uint64_t length;
    std::vector<uint8_t> replacement;
};

struct OTDataModState {
    uint8_t reserved_field[32];  // kept with the modification, not examined
    uint64_t entry_count;
    // Ascending by offset and free of overlaps, as read_entries enforces; the early exit in
    // otrt_data_mod_read_rom relies on that order.
    std::vector<OTDataModEntry> entries;
};

// The last header field is the 4-byte entry count at offset 88, so the first entry starts at 92.
static const size_t kHeaderSize = 92;
static const uint32_t kMaxEntries = 4096;
static const uint64_t kMaxTotalLength = 0x100000;

void otrt_sha256(const void* data, size_t length, uint8_t out[32]) {
    if (!out || (!data && length != 0)) return;
    unsigned int got = 0;
    // A null pointer with length 0 is hashed as the empty message.
    if (!EVP_Digest(data ? data : "", length, out, &got, EVP_sha256(), nullptr) || got != 32)
        std::memset(out, 0, 32);
}

const char* otrt_data_mod_status_string(uint32_t status) {
    switch (status) {
    case OT_DATA_MOD_OK: return "ok";
    case OT_DATA_MOD_INVALID_ARGUMENT: return "invalid argument";
    case OT_DATA_MOD_IO_ERROR: return "I/O error";
    case OT_DATA_MOD_INVALID_ARTIFACT: return "invalid artifact";
    case OT_DATA_MOD_ABI_MISMATCH: return "ABI mismatch";
    case OT_DATA_MOD_ROM_MISMATCH: return "ROM mismatch";
    case OT_DATA_MOD_SOURCE_MISMATCH: return "source byte mismatch";
    case OT_DATA_MOD_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown";
    }
}

void otrt_data_mod_unload(OTContext* ctx) {
    if (!ctx || !ctx->data_mod) return;
    delete ctx->data_mod;
    ctx->data_mod = nullptr;
    otrt_refresh_rom_map(ctx);
}

// Zero means no modification is active, since a file without entries is refused.
uint64_t otrt_data_mod_entry_count(const OTContext* ctx) {
    return (ctx && ctx->data_mod) ? ctx->data_mod->entry_count : 0;
}

// Each entry is a 4-byte offset, a 4-byte length, the source bytes and then as many replacement
// bytes. On failure the entries read so far stay in the state, which the caller deletes.
static uint32_t read_entries(FILE* file, const OTContext* ctx, uint32_t count, OTDataModState* state) {
    uint64_t previous_end = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[8];
        if (std::fread(head, 1, 8, file) != 8) return OT_DATA_MOD_INVALID_ARTIFACT;
        uint64_t offset = ot_get_le(head, 4);
        uint64_t length = ot_get_le(head + 4, 4);
        // The offset is checked first so that the subtraction cannot wrap. With an image of 0x8000
        // bytes, offset 0x7FFF passes with length 1 and fails with length 2.
        if (length == 0 || offset > ctx->rom_size || ctx->rom_size - offset < length)
            return OT_DATA_MOD_INVALID_ARTIFACT;
        // Ranges may touch but not overlap: after 0x100 with length 0x10, the next may start at
        // 0x110 but not at 0x10F.
        if (i > 0 && offset < previous_end) return OT_DATA_MOD_INVALID_ARTIFACT;
        // Checked before the buffers are sized, so a damaged length field cannot ask for more than
        // the total limit.
        if (total + length > kMaxTotalLength) return OT_DATA_MOD_INVALID_ARTIFACT;
        std::vector<uint8_t> source, replacement;
        try {
            source.resize(length);
            replacement.resize(length);
        } catch (const std::bad_alloc&) {
            return OT_DATA_MOD_OUT_OF_MEMORY;
        }
        if (std::fread(source.data(), 1, length, file) != length ||
            std::fread(replacement.data(), 1, length, file) != length)
            return OT_DATA_MOD_INVALID_ARTIFACT;
        // Compared with the unmodified image, so earlier entries have no effect on the check.
        if (std::memcmp(source.data(), ctx->rom + offset, length) != 0) return OT_DATA_MOD_SOURCE_MISMATCH;
        state->entries.push_back(OTDataModEntry{offset, length, std::move(replacement)});
        previous_end = offset + length;
        total += length;
    }
    uint8_t extra;
    // fread returns 0 at the end of the file and on a read error alike; ferror tells them apart. A
    // single byte after the last entry rejects the file.
    if (std::fread(&extra, 1, 1, file) != 0 || std::ferror(file)) return OT_DATA_MOD_INVALID_ARTIFACT;
    return OT_DATA_MOD_OK;
}

// The active modification is dropped before the file is opened, so a failed load leaves none. The
// new state is attached only after the whole file has passed.
uint32_t otrt_data_mod_load_file(OTContext* ctx, const char* path) {
    if (!ctx) return OT_DATA_MOD_INVALID_ARGUMENT;
    if (!path || !*path || !ctx->rom || ctx->rom_size == 0) {
        otrt_data_mod_unload(ctx);
        return OT_DATA_MOD_INVALID_ARGUMENT;
    }
    otrt_data_mod_unload(ctx);
    // Only a regular file is read: a pipe or a device would block the start or never end.
    FILE* file = os_open_regular_file(path, nullptr);
    if (!file) return OT_DATA_MOD_IO_ERROR;

    uint8_t header[kHeaderSize];
    uint32_t status = OT_DATA_MOD_OK;
    OTDataModState* state = nullptr;
    if (std::fread(header, 1, kHeaderSize, file) != kHeaderSize || std::memcmp(header, "OTDMOD1\0", 8) != 0) {
        status = OT_DATA_MOD_INVALID_ARTIFACT;
    } else if (ot_get_le(header + 8, 4) != 1) {
        status = OT_DATA_MOD_ABI_MISMATCH;
    } else if (ot_get_le(header + 12, 4) != kHeaderSize) {
        status = OT_DATA_MOD_INVALID_ARTIFACT;
    } else {
        uint8_t digest[32];
        bool same_size = ot_get_le(header + 16, 8) == ctx->rom_size;
        // The digest is filled only when the sizes agree; the test below checks same_size first
        // and so never compares an unset digest.
        if (same_size) otrt_sha256(ctx->rom, size_t(ctx->rom_size), digest);
        uint32_t count = uint32_t(ot_get_le(header + 88, 4));
        if (!same_size || std::memcmp(digest, header + 24, 32) != 0) {
            status = OT_DATA_MOD_ROM_MISMATCH;
        } else if (count < 1 || count > kMaxEntries) {
            status = OT_DATA_MOD_INVALID_ARTIFACT;
        } else {
            state = new (std::nothrow) OTDataModState();
            if (!state) {
                status = OT_DATA_MOD_OUT_OF_MEMORY;
            } else {
                std::memcpy(state->reserved_field, header + 56, 32);
                try {
                    // Room for every entry is made up front, so appending in read_entries does not
                    // reallocate.
                    state->entries.reserve(count);
                    status = read_entries(file, ctx, count, state);
                } catch (const std::bad_alloc&) {
                    status = OT_DATA_MOD_OUT_OF_MEMORY;
                }
            }
        }
    }
    std::fclose(file);
    if (status != OT_DATA_MOD_OK) {
        delete state;
        return status;
    }
    state->entry_count = state->entries.size();
    // From here the context owns the state, and otrt_data_mod_unload frees it. The map is
    // refreshed afterwards so that it is rebuilt with the modification in place.
    ctx->data_mod = state;
    otrt_refresh_rom_map(ctx);
    return OT_DATA_MOD_OK;
}

uint8_t otrt_data_mod_read_rom(const OTContext* ctx, uint64_t offset, bool raw) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_size) return 0xFF;
    if (!raw && ctx->data_mod) {
        for (const OTDataModEntry& entry : ctx->data_mod->entries) {
            // Later entries start higher still, so none can hold this offset.
            if (entry.offset > offset) break;
            // For an entry at 0x150 with length 4, offset 0x153 yields replacement byte 3, while
            // 0x154 gives 4 and moves on to the next entry.
            if (offset - entry.offset < entry.length) return entry.replacement[offset - entry.offset];
        }
    }
    return ctx->rom[offset];
}
