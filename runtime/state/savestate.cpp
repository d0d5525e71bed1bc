// The "OTSV" savestate: header, core block and memory sections, reader and writer side by side.
#include "runtime/state/savestate.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "os/os_file.h"
#include "runtime/core/bus.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/sound/audio.h"
#include "runtime/video/ppu.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "savestates copy records byte for byte and assume a little-endian host"
#endif

static_assert(sizeof(OTPpu) == OT_SAVESTATE_PPU_SIZE, "video unit section size");
static_assert((int)OT_AUDIO_STATE_SIZE == (int)OT_SAVESTATE_APU_SIZE, "sound unit section size");

namespace {

constexpr uint32_t kWramSize = 0x8000;
constexpr uint32_t kVramSize = 0x4000;
constexpr uint32_t kOamSize = 160;
constexpr uint32_t kHramSize = 127;
constexpr uint32_t kIoSize = 129;

constexpr uint32_t kFrameCycles = 70224;
constexpr uint32_t kLongestSerialTransfer = 4096;

// The staged file a savestate is written through: "<path>.tmp.<pid>-<count>".
constexpr const char* kStagedSuffix = ".tmp";

// The configuration record sits in the core block at 0x020; its first field is the model.
constexpr size_t kModelOffset = OT_SAVESTATE_HEADER_SIZE + 0x020 + offsetof(OTConfig, model);

// The FNV prime with a fixed offset basis; every build must agree on both.
constexpr uint64_t kHashBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

// One scalar of the core block: where it sits in the block and in the context.
struct CoreField {
    uint16_t block_offset;
    uint16_t size;
    size_t context_offset;
};

#define CORE(off, member) {off, (uint16_t)sizeof(((OTContext*)nullptr)->member), offsetof(OTContext, member)}

// The save id (0x120, 64 bytes) is captured but never restored, so it is not in this table.
const CoreField kCoreFields[] = {
    CORE(0x000, f), CORE(0x001, a), CORE(0x002, c), CORE(0x003, b),
    CORE(0x004, e), CORE(0x005, d), CORE(0x006, l), CORE(0x007, h),
    CORE(0x008, sp), CORE(0x00A, pc),
    CORE(0x00C, f_z), CORE(0x00D, f_n), CORE(0x00E, f_h), CORE(0x00F, f_c),
    CORE(0x010, ime), CORE(0x011, ime_pending), CORE(0x012, halted), CORE(0x013, stopped),
    CORE(0x014, stop_mode_active), CORE(0x015, halt_bug), CORE(0x016, single_step), CORE(0x017, mk2_double_speed),
    CORE(0x018, mk2_system_cycle_remainder),
    CORE(0x020, config),
    CORE(0x160, rom_bank),
    CORE(0x162, ram_bank), CORE(0x163, wram_bank), CORE(0x164, vram_bank),
    CORE(0x165, mbc_type), CORE(0x166, ram_enabled), CORE(0x167, mbc_mode), CORE(0x168, rom_bank_lower),
    CORE(0x169, rom_bank_upper), CORE(0x16A, mbc1_multicart), CORE(0x16B, rtc_mode), CORE(0x16C, rtc_reg),
    CORE(0x16D, last_joypad), CORE(0x16E, in_fallback),
    CORE(0x170, fallback_bank),
    CORE(0x172, coverage_gap.flag), CORE(0x173, coverage_gap.opcode), CORE(0x174, coverage_gap.bank),
    CORE(0x176, first_fallback_bank), CORE(0x178, last_fallback_bank), CORE(0x17A, fallback_pc),
    CORE(0x17C, first_fallback_pc), CORE(0x17E, last_fallback_pc),
    CORE(0x180, div_counter), CORE(0x182, tima_reload_state),
    CORE(0x184, dma.active), CORE(0x185, dma.pending), CORE(0x186, dma.source_high),
    CORE(0x187, dma.active_source_high), CORE(0x188, dma.progress), CORE(0x18A, dma.cycles_remaining),
    CORE(0x18C, dma.start_delay),
    CORE(0x18E, hdma.source), CORE(0x190, hdma.dest), CORE(0x192, hdma.blocks_remaining),
    CORE(0x193, hdma.active), CORE(0x194, hdma.hblank_mode),
    CORE(0x196, deferred_cycles), CORE(0x198, deferred_guard),
    CORE(0x19C, serial_active), CORE(0x19D, serial_fast), CORE(0x1A0, serial_cycles_left),
    CORE(0x1A8, rtc.s), CORE(0x1A9, rtc.m), CORE(0x1AA, rtc.h), CORE(0x1AB, rtc.dl), CORE(0x1AC, rtc.dh),
    CORE(0x1AD, rtc.latched_s), CORE(0x1AE, rtc.latched_m), CORE(0x1AF, rtc.latched_h),
    CORE(0x1B0, rtc.latched_dl), CORE(0x1B1, rtc.latched_dh), CORE(0x1B2, rtc.latch_state),
    CORE(0x1B8, rtc.last_time), CORE(0x1C0, rtc.active),
    CORE(0x1C8, cycles), CORE(0x1D0, total_cycles),
    CORE(0x1D8, frame_cycles), CORE(0x1DC, last_sync_cycles), CORE(0x1E0, run_budget), CORE(0x1E4, run_budget_start),
    CORE(0x1E8, frame_done), CORE(0x1E9, lcd_off),
    CORE(0x1EC, lcd_off_start_cycles), CORE(0x1F0, lcd_off_start_frame_cycles), CORE(0x1F4, frame_lcd_off_cycles),
    CORE(0x1F8, lcd_transitions), CORE(0x1FC, lcd_spans), CORE(0x200, last_lcd_off_span),
    CORE(0x208, total_lcd_off_cycles), CORE(0x210, total_lcd_transitions), CORE(0x218, span_index),
    CORE(0x220, fallbacks), CORE(0x228, total_fallbacks),
    CORE(0x230, interpreter_entries), CORE(0x238, interpreter_instructions), CORE(0x240, interpreter_cycles),
    CORE(0x248, interp_instr), CORE(0x250, interp_cycles),
    CORE(0x258, coverage_gap.pc),
    CORE(0x4E0, completed_frames),
};
#undef CORE

constexpr uint16_t kSaveIdOffset = 0x120;
constexpr uint16_t kHotspotOffset = 0x260;
constexpr uint16_t kHotspotRecordSize = 40;

#define HOT(off, member) {off, (uint16_t)sizeof(((OTHotspot*)nullptr)->member), offsetof(OTHotspot, member)}
const CoreField kHotspotFields[] = {
    HOT(0, used), HOT(2, bank), HOT(4, pc), HOT(8, entries), HOT(16, instructions), HOT(24, cycles), HOT(32, last_frame),
};
#undef HOT

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

OTSavestateHeader parse_header(const uint8_t* p) {
    OTSavestateHeader h;
    std::memcpy(h.magic, p, 4);
    h.version = get32(p + 4);
    h.rom_hash = get64(p + 8);
    uint32_t* sizes[] = {&h.rom_size, &h.eram_size, &h.wram_size, &h.vram_size, &h.oam_size,
                         &h.hram_size, &h.io_size, &h.ppu_size, &h.apu_size, &h.reserved};
    for (size_t i = 0; i < 10; ++i) *sizes[i] = get32(p + 16 + 4 * i);
    return h;
}

void write_header(const OTSavestateHeader& h, uint8_t* p) {
    std::memcpy(p, h.magic, 4);
    put32(p + 4, h.version);
    put64(p + 8, h.rom_hash);
    const uint32_t sizes[] = {h.rom_size, h.eram_size, h.wram_size, h.vram_size, h.oam_size,
                              h.hram_size, h.io_size, h.ppu_size, h.apu_size, h.reserved};
    for (size_t i = 0; i < 10; ++i) put32(p + 16 + 4 * i, sizes[i]);
}

bool context_usable(const OTContext* ctx) {
    return ctx && ctx->rom && ctx->rom_size != 0 && ctx->wram && ctx->vram && ctx->oam && ctx->hram && ctx->io;
}

OTSavestateHeader header_for(const OTContext* ctx) {
    OTSavestateHeader h{};
    std::memcpy(h.magic, "OTSV", 4);
    h.version = OT_SAVESTATE_VERSION;
    h.rom_hash = otrt_savestate_rom_hash(ctx->rom, ctx->rom_size);
    h.rom_size = (uint32_t)ctx->rom_size;
    h.eram_size = (uint32_t)ctx->eram_size;
    h.wram_size = kWramSize;
    h.vram_size = kVramSize;
    h.oam_size = kOamSize;
    h.hram_size = kHramSize;
    h.io_size = kIoSize;
    h.ppu_size = ctx->ppu ? OT_SAVESTATE_PPU_SIZE : 0;
    h.apu_size = ctx->apu ? OT_SAVESTATE_APU_SIZE : 0;
    return h;
}

OTSavestateStatus check_header(const OTContext* ctx, const OTSavestateHeader& h) {
    if (std::memcmp(h.magic, "OTSV", 4) != 0) return OT_SAVESTATE_BAD_MAGIC;
    if (h.version != OT_SAVESTATE_VERSION) return OT_SAVESTATE_BAD_VERSION;
    if (h.rom_size != (uint32_t)ctx->rom_size || h.rom_hash != otrt_savestate_rom_hash(ctx->rom, ctx->rom_size))
        return OT_SAVESTATE_ROM_MISMATCH;
    // The size fields are 32 bits wide, so a larger cartridge RAM could never be described exactly.
    if (ctx->eram_size > UINT32_MAX || h.eram_size != ctx->eram_size || h.wram_size != kWramSize ||
        h.vram_size != kVramSize || h.oam_size != kOamSize || h.hram_size != kHramSize || h.io_size != kIoSize)
        return OT_SAVESTATE_MEMORY_LAYOUT;
    if (h.ppu_size != (ctx->ppu ? (uint32_t)OT_SAVESTATE_PPU_SIZE : 0u)) return OT_SAVESTATE_PPU_LAYOUT;
    if (h.apu_size != (ctx->apu ? (uint32_t)OT_SAVESTATE_APU_SIZE : 0u)) return OT_SAVESTATE_APU_LAYOUT;
    return OT_SAVESTATE_OK;
}

// Bytes of the sections after the core block, for a header that passed check_header.
size_t section_bytes(const OTSavestateHeader& h) {
    return (size_t)h.eram_size + h.wram_size + h.vram_size + h.oam_size + h.hram_size + h.io_size + h.ppu_size +
           h.apu_size;
}

// Indexes and sizes the restored machine uses to address its buffers. The cartridge type and its
// wiring come from the image, so a savestate of the same image cannot change them.
bool core_state_valid(const OTContext* current, const OTContext* staged) {
    if (staged->wram_bank > 7 || staged->vram_bank > 1 || staged->ram_bank > 0x0F) return false;
    if (staged->mbc_type != current->mbc_type || staged->mbc1_multicart != current->mbc1_multicart) return false;
    if (staged->dma.progress > 160) return false;
    // The counters time runs on. The video unit catches up cycles - last_sync_cycles dots and is
    // never left more than a frame behind; the clock counts whole seconds out of its remainder,
    // which stays below one second; a serial transfer lasts at most 4096 cycles. A counter past
    // these would stall the machine for seconds or minutes on its next step.
    if (uint32_t(staged->cycles - staged->last_sync_cycles) > kFrameCycles) return false;
    if (staged->rtc.last_time >= OT_GUEST_SECOND_CYCLES) return false;
    if (staged->serial_cycles_left > kLongestSerialTransfer) return false;
    return true;
}

bool ppu_state_valid(const OTPpu* p) {
    if (p->ly > 153 || p->line_counter > 153) return false;
    if (p->mode > 3 || p->visible_mode > 3 || p->irq_mode > 3 || p->lcd_startup_state > 3) return false;
    if (p->pixel_x > 160) return false;
    if (p->line_object_count > 10) return false;
    for (uint8_t i = 0; i < p->line_object_count; ++i)
        if (p->line_object_index[i] >= 40) return false;
    return true;
}

}  // namespace

uint64_t otrt_savestate_rom_hash(const uint8_t* rom, uint64_t size) {
    if (!rom) return 0;
    uint64_t hash = kHashBasis;
    for (uint64_t i = 0; i < size; ++i) {
        hash ^= rom[i];
        hash *= kHashPrime;
    }
    return hash;
}

int32_t otrt_savestate_model(const uint8_t* data, size_t size) {
    if (!data || size < kModelOffset + sizeof(int32_t)) return -1;
    int32_t model;
    std::memcpy(&model, data + kModelOffset, sizeof(model));
    return model;
}

void ot_remove_abandoned_savestate_staging(const char* path) {
    if (path && *path) os_remove_abandoned_staged_files(path, kStagedSuffix);
}

void otrt_capture_core_state(const OTContext* ctx, OTCoreStateBlock* out) {
    std::memset(out->bytes, 0, sizeof(out->bytes));
    const uint8_t* base = reinterpret_cast<const uint8_t*>(ctx);
    for (const CoreField& f : kCoreFields) std::memcpy(out->bytes + f.block_offset, base + f.context_offset, f.size);
    std::memcpy(out->bytes + kSaveIdOffset, ctx->save_id, sizeof(ctx->save_id));
    out->bytes[kSaveIdOffset + sizeof(ctx->save_id) - 1] = 0;
    for (int i = 0; i < OT_MAX_HOTSPOTS; ++i) {
        const uint8_t* hot = reinterpret_cast<const uint8_t*>(&ctx->hotspots[i]);
        uint8_t* record = out->bytes + kHotspotOffset + i * kHotspotRecordSize;
        for (const CoreField& f : kHotspotFields) std::memcpy(record + f.block_offset, hot + f.context_offset, f.size);
    }
}

void otrt_restore_core_state(OTContext* ctx, const OTCoreStateBlock* block) {
    uint8_t* base = reinterpret_cast<uint8_t*>(ctx);
    for (const CoreField& f : kCoreFields) std::memcpy(base + f.context_offset, block->bytes + f.block_offset, f.size);
    for (int i = 0; i < OT_MAX_HOTSPOTS; ++i) {
        uint8_t* hot = reinterpret_cast<uint8_t*>(&ctx->hotspots[i]);
        const uint8_t* record = block->bytes + kHotspotOffset + i * kHotspotRecordSize;
        for (const CoreField& f : kHotspotFields) std::memcpy(hot + f.context_offset, record + f.block_offset, f.size);
    }
    otrt_index_hotspots(ctx);
    otrt_refresh_rom_map(ctx);
}

bool ot_context_save_state_buffer(OTContext* ctx, std::vector<uint8_t>* out) {
    if (!context_usable(ctx) || !out) return false;
    otrt_video_observe(ctx);
    if (ctx->eram_size != 0 && !ctx->eram) return false;
    // The sound unit's record must hold no pending time, or the restored run would lose it; nor
    // may the serial countdown or the LCD-off counts owe the open window's cycles.
    otrt_audio_sync(ctx);
    otrt_tick_close(ctx);
    OTSavestateHeader h = header_for(ctx);
    out->assign(OT_SAVESTATE_HEADER_SIZE + OT_CORE_STATE_BLOCK_SIZE + section_bytes(h), 0);
    uint8_t* p = out->data();
    write_header(h, p);
    p += OT_SAVESTATE_HEADER_SIZE;
    OTCoreStateBlock core;
    otrt_capture_core_state(ctx, &core);
    std::memcpy(p, core.bytes, sizeof(core.bytes));
    p += sizeof(core.bytes);
    const struct {
        const void* data;
        size_t size;
    } sections[] = {
        {ctx->eram, h.eram_size}, {ctx->wram, kWramSize}, {ctx->vram, kVramSize}, {ctx->oam, kOamSize},
        {ctx->hram, kHramSize},   {ctx->io, kIoSize},     {ctx->ppu, h.ppu_size},
    };
    for (const auto& s : sections) {
        if (s.size) std::memcpy(p, s.data, s.size);
        p += s.size;
    }
    if (ctx->apu && !ot_audio_save_state(ctx->apu, p, OT_SAVESTATE_APU_SIZE)) {
        out->clear();
        return false;
    }
    return true;
}

OTSavestateStatus ot_context_load_state_buffer(OTContext* ctx, const uint8_t* data, size_t size,
                                               uint32_t* file_version) {
    if (!context_usable(ctx) || (ctx->eram_size != 0 && !ctx->eram)) return OT_SAVESTATE_UNUSABLE_CONTEXT;
    if (!data || size < OT_SAVESTATE_HEADER_SIZE) return OT_SAVESTATE_SHORT_HEADER;
    OTSavestateHeader h = parse_header(data);
    OTSavestateStatus status = check_header(ctx, h);
    if (status == OT_SAVESTATE_BAD_VERSION && file_version) *file_version = h.version;
    if (status != OT_SAVESTATE_OK) return status;
    if (size < (size_t)OT_SAVESTATE_HEADER_SIZE + OT_CORE_STATE_BLOCK_SIZE) return OT_SAVESTATE_SHORT_CORE;
    // A state of the other model would turn the running machine into that model (the model is
    // part of the configuration record the core block restores), against the model the run was
    // started with; it is refused instead. A model this program does not have cannot run at all.
    int32_t model = otrt_savestate_model(data, size);
    if (model != 0 && model != 1) return OT_SAVESTATE_INVALID_STATE;
    if (model != ctx->config.model) return OT_SAVESTATE_MODEL_MISMATCH;
    if (size - OT_SAVESTATE_HEADER_SIZE - OT_CORE_STATE_BLOCK_SIZE < section_bytes(h)) return OT_SAVESTATE_SHORT_DATA;

    // Stage everything and check it before the context changes at all.
    const uint8_t* p = data + OT_SAVESTATE_HEADER_SIZE;
    OTCoreStateBlock core;
    std::memcpy(core.bytes, p, sizeof(core.bytes));
    p += sizeof(core.bytes);
    std::unique_ptr<OTContext> staged(new OTContext(*ctx));
    otrt_restore_core_state(staged.get(), &core);
    if (!core_state_valid(ctx, staged.get())) return OT_SAVESTATE_INVALID_STATE;

    const uint8_t* eram = p;
    p += h.eram_size;
    const uint8_t* wram = p;
    p += kWramSize;
    const uint8_t* vram = p;
    p += kVramSize;
    const uint8_t* oam = p;
    p += kOamSize;
    const uint8_t* hram = p;
    p += kHramSize;
    const uint8_t* io = p;
    p += kIoSize;
    std::unique_ptr<OTPpu> ppu;
    if (h.ppu_size) {
        ppu.reset(new OTPpu);
        std::memcpy(ppu.get(), p, sizeof(OTPpu));
        p += h.ppu_size;
        if (!ppu_state_valid(ppu.get())) return OT_SAVESTATE_INVALID_STATE;
    }
    const uint8_t* apu = p;
    if (h.apu_size && !ot_audio_state_valid(apu, OT_SAVESTATE_APU_SIZE)) return OT_SAVESTATE_INVALID_STATE;

    // Commit. The sound unit goes first: it is the only step that could still refuse.
    if (h.apu_size && !ot_audio_load_state(ctx->apu, apu, OT_SAVESTATE_APU_SIZE)) return OT_SAVESTATE_INVALID_STATE;
    if (h.eram_size) std::memcpy(ctx->eram, eram, h.eram_size);
    std::memcpy(ctx->wram, wram, kWramSize);
    std::memcpy(ctx->vram, vram, kVramSize);
    std::memcpy(ctx->oam, oam, kOamSize);
    std::memcpy(ctx->hram, hram, kHramSize);
    std::memcpy(ctx->io, io, kIoSize);
    if (ppu) {
        std::memcpy(ctx->ppu, ppu.get(), sizeof(OTPpu));
        ctx->rgb_drawn_whole = 0;
    }
    otrt_restore_core_state(ctx, &core);

    // The video unit's quiet stretch and the counting window are worked out afresh from the
    // restored state (the restored serial countdown and LCD-off counts are whole).
    ctx->video_quiet_dots = 0;
    ctx->tick_settle_open = 0;
    otrt_tick_recheck(ctx);
    // The sound catch-up starts afresh from the restored divider and speed.
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
    ctx->audio_pending_div = ctx->div_counter;
    ctx->audio_pending_carry = ctx->mk2_system_cycle_remainder & 1;
    ctx->audio_pending_double_speed = ctx->mk2_double_speed ? 1 : 0;
    return OT_SAVESTATE_OK;
}

bool ot_context_save_state_file(OTContext* ctx, const char* path) {
    if (!path || !*path || !context_usable(ctx)) return false;
    std::vector<uint8_t> bytes;
    if (!ot_context_save_state_buffer(ctx, &bytes)) {
        // Cartridge RAM announced without a buffer cannot be written; otherwise the sound unit refused.
        bool eram_missing = ctx->eram_size != 0 && !ctx->eram;
        if (!eram_missing) std::fprintf(stderr, "[OTRT] Failed to serialize APU state for savestate: %s\n", path);
        std::fprintf(stderr, "[OTRT] Failed to write savestate: %s\n", path);
        return false;
    }
    // The state goes to a temporary file, reaches the disk and only then replaces the older
    // file, so neither a failed save nor a power cut damages an older savestate.
    OTStagedWrite outcome = os_write_file_staged(path, kStagedSuffix, bytes.data(), bytes.size());
    if (outcome.result == OT_STAGED_OPEN_FAILED) {
        std::fprintf(stderr, "[OTRT] Failed to open savestate for writing: %s (%s)\n", path, outcome.error.c_str());
        return false;
    }
    if (outcome.result != OT_STAGED_WRITTEN) {
        std::fprintf(stderr, "[OTRT] Failed to write savestate: %s (%s)\n", path, outcome.error.c_str());
        return false;
    }
    std::printf("[OTRT] Saved state to %s\n", path);
    return true;
}

bool ot_context_load_state_file(OTContext* ctx, const char* path) {
    if (!path || !*path || !context_usable(ctx)) return false;
    // Only a regular file is read: a pipe or a device would block the start or never end.
    std::string error;
    FILE* file = os_open_regular_file(path, &error);
    if (!file) {
        std::fprintf(stderr, "[OTRT] Failed to open savestate for reading: %s (%s)\n", path, error.c_str());
        return false;
    }
    std::vector<uint8_t> bytes(OT_SAVESTATE_HEADER_SIZE);
    size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    if (got == OT_SAVESTATE_HEADER_SIZE) {
        // Read only as much as a header that fits this context announces; bytes after the last
        // section are ignored.
        OTSavestateHeader h = parse_header(bytes.data());
        if (check_header(ctx, h) == OT_SAVESTATE_OK) {
            size_t rest = OT_CORE_STATE_BLOCK_SIZE + section_bytes(h);
            bytes.resize(OT_SAVESTATE_HEADER_SIZE + rest);
            got += std::fread(bytes.data() + OT_SAVESTATE_HEADER_SIZE, 1, rest, file);
        }
    }
    std::fclose(file);

    uint32_t version = 0;
    switch (ot_context_load_state_buffer(ctx, bytes.data(), got, &version)) {
        case OT_SAVESTATE_OK:
            std::printf("[OTRT] Loaded state from %s\n", path);
            return true;
        case OT_SAVESTATE_SHORT_HEADER:
            std::fprintf(stderr, "[OTRT] Failed to read savestate header: %s\n", path);
            return false;
        case OT_SAVESTATE_BAD_MAGIC:
            std::fprintf(stderr, "[OTRT] Savestate has invalid magic: %s\n", path);
            return false;
        case OT_SAVESTATE_BAD_VERSION:
            std::fprintf(stderr, "[OTRT] Savestate version mismatch for %s (got %u, expected %u)\n", path, version,
                         (unsigned)OT_SAVESTATE_VERSION);
            return false;
        case OT_SAVESTATE_ROM_MISMATCH:
            std::fprintf(stderr, "[OTRT] Savestate ROM mismatch for %s\n", path);
            return false;
        case OT_SAVESTATE_MEMORY_LAYOUT:
            std::fprintf(stderr, "[OTRT] Savestate memory layout mismatch for %s\n", path);
            return false;
        case OT_SAVESTATE_PPU_LAYOUT:
            std::fprintf(stderr, "[OTRT] Savestate PPU layout mismatch for %s\n", path);
            return false;
        case OT_SAVESTATE_APU_LAYOUT: {
            std::fprintf(stderr, "[OTRT] Savestate APU layout mismatch for %s\n", path);
            // A state made with sound off has no sound unit section, one made with sound on the
            // whole section; any other size is a damaged file, with no setting to name.
            uint32_t apu_size = parse_header(bytes.data()).apu_size;
            if (apu_size == 0 && ctx->apu) {
                std::fprintf(stderr, "[OTRT] The state was made with sound off: load it with --no-audio\n");
            } else if (apu_size == OT_SAVESTATE_APU_SIZE && !ctx->apu) {
                std::fprintf(stderr,
                             "[OTRT] The state was made with sound on: load it in a run with sound (without "
                             "--no-audio or --benchmark)\n");
            }
            return false;
        }
        case OT_SAVESTATE_MODEL_MISMATCH: {
            const char* state_model = otrt_savestate_model(bytes.data(), got) == 1 ? "mk2" : "mk1";
            std::fprintf(stderr,
                         "[OTRT] Savestate model mismatch for %s (the state is of the %s, this run the %s; start with "
                         "--model %s to load it)\n",
                         path, state_model, ot_is_mk2(ctx) ? "mk2" : "mk1", state_model);
            return false;
        }
        case OT_SAVESTATE_SHORT_CORE:
            std::fprintf(stderr, "[OTRT] Failed to load savestate data: %s (the file ends inside the machine state)\n",
                         path);
            return false;
        case OT_SAVESTATE_UNUSABLE_CONTEXT:
            std::fprintf(stderr, "[OTRT] Failed to load savestate: %s (no machine to load it into)\n", path);
            return false;
        case OT_SAVESTATE_SHORT_DATA:
            std::fprintf(stderr, "[OTRT] Failed to load savestate data: %s (the file ends inside its memory sections)\n",
                         path);
            return false;
        case OT_SAVESTATE_INVALID_STATE:
            std::fprintf(stderr, "[OTRT] Savestate holds machine state out of range: %s\n", path);
            return false;
    }
    return false;
}
