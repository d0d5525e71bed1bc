// Context creation, power-on reset and destruction.
#include "runtime/core/context.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/trace.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/sound/audio.h"
#include "runtime/state/data_mod.h"
#include "runtime/state/persistence.h"
#include "runtime/video/ppu.h"

namespace {

// Builds, resets and frees the machine context that the rest of the runtime works on. Creation
// allocates a zeroed context with its memories, video and sound units, then runs the same reset a
// later restart uses, and opens the trace files last. Reset clears the run state and counters,
// maps the first ROM banks and, for a power-on, loads the registers the boot program would leave.
// Destruction saves persistent data before it frees the memory that data lives in. Installing
// platform callbacks can trigger the battery and clock load, so that happens after creation.
struct PowerOnRegisters {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t div_counter;
};

// The boot program leaves these behind; which column applies depends on the console and, for a
// monochrome cartridge on the colour console, on the cartridge title.
constexpr PowerOnRegisters kMk1Registers = {0x01, 0xB0, 0x00, 0x13, 0x00, 0xD8, 0x01, 0x4D, 0xABCC};
// The f byte must agree with the separate flags set in load_power_on_state: 0x80 is Z alone, while
// 0xB0 above is Z, H and C.
constexpr PowerOnRegisters kMk2Registers = {0x11, 0x80, 0x00, 0x00, 0xFF, 0x56, 0x00, 0x0D, 0x0000};

// An offset counts from the start of the I/O page, so 0x26 means address 0xFF26.
struct IoValue {
    uint8_t offset;
    uint8_t value;
};

// Power-on register file of the I/O page shared by both models (the sound registers mirror the
// sound unit's own power-on state).
constexpr IoValue kPowerOnIo[] = {
    {0x00, 0xCF}, {0x07, 0xF8}, {0x0F, 0xE1}, {0x10, 0x80}, {0x11, 0xBF}, {0x12, 0xF3}, {0x13, 0xFF},
    {0x14, 0xBF}, {0x16, 0x3F}, {0x18, 0xFF}, {0x19, 0xBF}, {0x1A, 0x7F}, {0x1B, 0xFF}, {0x1C, 0x9F},
    {0x1D, 0xFF}, {0x1E, 0xBF}, {0x20, 0xFF}, {0x23, 0xBF}, {0x24, 0x77}, {0x25, 0xF3}, {0x26, 0xF1},
};

// Applied after the shared table, with no offset in common. It follows the console model, so it
// loads even when the mode selects the monochrome CPU registers.
constexpr IoValue kPowerOnIoMk2[] = {
    {0x4D, 0x7E}, {0x4F, 0xFE}, {0x51, 0xFF}, {0x52, 0xFF}, {0x53, 0xFF}, {0x54, 0xFF},
    {0x55, 0xFF}, {0x56, 0x3E}, {0x68, 0xC0}, {0x6A, 0xC0}, {0x70, 0xF8},
};

// Expects the I/O page already zeroed, since registers missing from the tables are not written
// here. In mode 1 it also reads the ROM header, so the image must be attached before the reset for
// the title to count.
void load_power_on_state(OTContext* ctx) {
    bool mk2 = ctx->config.model == 1;
    // Only the two known colour-console modes leave the colour boot program's registers; any
    // other mode value starts from the monochrome console's.
    bool mk2_registers = mk2 && ctx->config.mk2_compatibility_mode <= 1;
    PowerOnRegisters r = kMk1Registers;
    uint8_t z = 1, n = 0, hf = 1, cf = 1;
    if (mk2_registers) {
        r = kMk2Registers;
        hf = 0;
        cf = 0;
        if (ctx->config.mk2_compatibility_mode == 1) {
            uint8_t checksum = ot_title_checksum(ctx->rom, ctx->rom_size);
            r.c = checksum;
            r.d = 0x00;
            r.e = 0x08;
            // These two sums leave HL at 0x991A; other values, including the 0 of a rejected
            // header, leave 0x007C.
            bool special = checksum == 0x43 || checksum == 0x58;
            r.h = special ? 0x99 : 0x00;
            r.l = special ? 0x1A : 0x7C;
            // With a monochrome cartridge the console's DIV read 139 cycles after the entry is
            // the first to give 0x27, which holds for a start of 0x2675 to 0x2678; 0x2678 keeps
            // the low two bits 0 like the other power-on dividers.
            r.div_counter = 0x2678;
        }
    }
    ctx->a = r.a;
    ctx->f = r.f;
    ctx->b = r.b;
    ctx->c = r.c;
    ctx->d = r.d;
    ctx->e = r.e;
    ctx->h = r.h;
    ctx->l = r.l;
    // The flags are held unpacked beside f, so both forms have to be loaded together.
    ctx->f_z = z;
    ctx->f_n = n;
    ctx->f_h = hf;
    ctx->f_c = cf;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    ctx->div_counter = r.div_counter;

    for (const IoValue& v : kPowerOnIo) ctx->io[v.offset] = v.value;
    // DIV is the high byte of the 16-bit counter: 0xABCC shows as 0xAB, 0x2678 as 0x26. Taking it
    // from the counter keeps the two in step.
    ctx->io[0x04] = (uint8_t)(ctx->div_counter >> 8);
    ctx->io[0x02] = mk2 ? 0x7F : 0x7E;
    ctx->io[0x46] = mk2 ? 0x00 : 0xFF;
    if (mk2) {
        for (const IoValue& v : kPowerOnIoMk2) ctx->io[v.offset] = v.value;
    }
}

// Used when the caller passes no config. A caller's own config is copied as it stands, so a zeroed
// one leaves sound off.
void default_config(OTConfig* config) {
    std::memset(config, 0, sizeof(*config));
    config->audio_enabled = 1;
    config->serial_enabled = 1;
    config->reserved_word = 100;
}

}  // namespace

// Adds the 16 title bytes modulo 256, so a total of 0x158 gives 0x58. The result is 0 for a
// missing or short image and for a licensee other than 0x01, or 0x33 with "01"; a real sum can
// also be 0, so callers can't tell these apart.
uint8_t ot_title_checksum(const uint8_t* rom, uint64_t rom_size) {
    // The licensee bytes sit at 0x144-0x14B, so nothing is read unless the whole header is there.
    if (!rom || rom_size < 0x150) return 0;
    bool maker = rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!maker) return 0;
    uint8_t sum = 0;
    for (int i = 0x134; i <= 0x143; i++) sum = (uint8_t)(sum + rom[i]);
    return sum;
}

OTContext* ot_context_create(const OTConfig* config) {
    // The trace settings are read once per process, by the first context created, and later
    // contexts share them.
    static bool trace_config_loaded = false;
    if (!trace_config_loaded) {
        trace_config_loaded = true;
        otrt_ppu_trace_load_config();
    }

    // Zeroed memory matters: the failure path below hands a half-built context to destroy, which
    // relies on unset pointers being null.
    OTContext* ctx = (OTContext*)std::calloc(1, sizeof(OTContext));
    if (!ctx) return nullptr;
    if (config) {
        std::memcpy(&ctx->config, config, sizeof(OTConfig));
        if (ctx->config.model != 1) ctx->config.mk2_compatibility_mode = 0;
    } else {
        default_config(&ctx->config);
    }

    // Eight banks of 0x1000 bytes. otrt_wram_index masks the bank to 0-7, so its highest result is
    // 7 * 0x1000 + 0xFFF = 0x7FFF, the last byte here.
    ctx->wram = (uint8_t*)std::calloc(32768, 1);
    ctx->vram = (uint8_t*)std::calloc(16384, 1);
    ctx->oam = (uint8_t*)std::calloc(160, 1);
    // Covers 0xFF80-0xFFFE, the 0x7F addresses that otrt_plain_ram accepts.
    ctx->hram = (uint8_t*)std::calloc(127, 1);
    ctx->io = (uint8_t*)std::calloc(129, 1);
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        ot_context_destroy(ctx);
        return nullptr;
    }

    // A missing video unit is tolerated: the bus then reads the mode from STAT.
    OTPpu* ppu = (OTPpu*)std::calloc(1, sizeof(OTPpu));
    if (ppu) {
        ppu_init(ppu);
        ctx->ppu = ppu;
        ctx->rgb_drawn = (uint32_t*)std::calloc(160 * 144, sizeof(uint32_t));
    }
    if (ctx->config.audio_enabled == 1) {
        ctx->apu = ot_audio_create();
        audio_stats_init();
    }

    // The clock is set up here and not in the reset, so its state carries over a restart.
    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    ot_context_reset(ctx, true);

    otrt_entry_trace_open(ctx);
    otrt_ppu_trace_open(ctx);
    return ctx;
}

// With power_on false the CPU registers, flags, sp, pc and divider keep their values, while the
// I/O page is still zeroed. The contents of work, video and cartridge RAM are not cleared here in
// either case.
void ot_context_reset(OTContext* ctx, bool power_on) {
    if (!ctx) return;
    if (ctx->apu) ot_audio_reset(ctx->apu);
    // Repeats the rule from creation, because the config can be changed between resets.
    if (ctx->config.model != 1) ctx->config.mk2_compatibility_mode = 0;

    ctx->dma = OTDmaState{};
    ctx->hdma = OTHdmaState{};
    ctx->deferred_cycles = 0;
    ctx->deferred_guard = 0;
    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
    ctx->halt_bug = 0;
    ctx->single_step = 0;
    ctx->mk2_double_speed = 0;
    ctx->mk2_system_cycle_remainder = 0;
    ctx->audio_pending_cycles = 0;
    ctx->audio_cycles_to_sample = 0;
    ctx->audio_pending_div = 0;
    ctx->audio_pending_carry = 0;
    ctx->audio_pending_double_speed = 0;
    ctx->serial_active = 0;
    ctx->serial_fast = 0;
    ctx->serial_cycles_left = 0;
    ctx->in_fallback = 0;
    ctx->fallback_bank = 0;
    ctx->fallback_pc = 0;
    ctx->fallbacks = 0;
    ctx->total_fallbacks = 0;
    ctx->first_fallback_bank = 0;
    ctx->first_fallback_pc = 0;
    ctx->last_fallback_bank = 0;
    ctx->last_fallback_pc = 0;
    ctx->interpreter_entries = 0;
    ctx->interpreter_instructions = 0;
    ctx->interpreter_cycles = 0;
    ctx->interp_instr = 0;
    ctx->interp_cycles = 0;
    ctx->coverage_gap = OTCoverageGap{};
    std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    ctx->hotspots_need_sort = 0;
    std::memset(ctx->hotspot_bucket_count, 0, sizeof(ctx->hotspot_bucket_count));
    std::memset(ctx->hotspot_bucket_slot, 0, sizeof(ctx->hotspot_bucket_slot));
    std::memset(ctx->fallback_sites, 0, sizeof(ctx->fallback_sites));
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    std::memset(ctx->perf_counters, 0, sizeof(ctx->perf_counters));
    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = 0;
    ctx->lcd_off_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->total_lcd_transitions = 0;
    ctx->span_index = 0;
    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;
    ctx->last_joypad = 0xFF;

    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    ctx->rom_bank_lower = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    // Bank 1 makes 0xD000 map to offset 0x1000; with 0 it would alias 0xC000.
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;
    // Must follow the bank assignments above, since the mapped pages are computed from them.
    // Earlier, reads could still go through pages of the old banks.
    otrt_refresh_rom_map(ctx);

    std::memset(ctx->io, 0, 129);
    if (power_on) load_power_on_state(ctx);
    // Comes after the I/O page is cleared and filled, so register values stored by the video unit
    // are not overwritten.
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
    ctx->video_quiet_dots = 0;
    ctx->tick_window = 0;
    ctx->tick_window_double = 0;
    ctx->tick_settle_open = 0;
}

void ot_context_destroy(OTContext* ctx) { ot_context_destroy_checked(ctx); }

// Returns false when a save was attempted and failed. Null, nothing to save and a suppressed save
// all give true. The context is freed whatever the result, so a failed save can't be retried
// through it.
bool ot_context_destroy_checked(OTContext* ctx) {
    if (!ctx) return true;
    otrt_report_unused_opcodes(ctx);
    otrt_port_detach(ctx);
    otrt_data_mod_unload(ctx);
    bool saved = true;
    // Data refused at load is not in memory, so saving now would replace the stored copy with the
    // state of a run that began without it.
    if (ctx->persistence_rejected) {
        std::fprintf(stderr,
                     "[OTRT] Automatic persistence save suppressed because persisted data was rejected during load\n");
    } else if (ot_context_has_persistence_to_save(ctx)) {
        saved = ot_context_save_ram_at_end(ctx);
    }
    otrt_battery_watch_stop(ctx);
    if (ctx->entry_trace_file) std::fclose(ctx->entry_trace_file);
    if (ctx->ppu_trace_file) std::fclose(ctx->ppu_trace_file);
    ctx->entry_trace_file = nullptr;
    ctx->ppu_trace_file = nullptr;
    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    std::free(ctx->rgb_drawn);
    if (ctx->apu) ot_audio_destroy(ctx->apu);
    // The context owns the image and the cartridge RAM, and both must come from the malloc family.
    std::free(ctx->rom);
    std::free(ctx);
    return saved;
}

// Copies the whole table, so the caller's may go away afterwards and a null entry removes the
// callback set before.
void ot_set_platform_callbacks(OTContext* ctx, const OTPlatformCallbacks* table) {
    if (!ctx || !table) return;
    bool had_battery_loader = ctx->callbacks.load_battery_ram != nullptr;
    ctx->callbacks = *table;
    // Loads when a battery loader first appears. Swapping one loader for another does not reload,
    // which would overwrite the RAM of a running game; clearing it and setting it again does. The
    // watch starts after both loads.
    if (!had_battery_loader && ctx->callbacks.load_battery_ram) {
        ot_context_try_load_battery_ram(ctx);
        ot_context_try_load_rtc(ctx);
        otrt_battery_watch_start(ctx);
    }
}
