// The whole state of one modelled console, and the records it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct OTContext;
struct OTPpu;
struct OTBusWatch;
struct OTAudio;
struct OTDataModState;

// 256-byte configuration record; stored verbatim in savestates, so the offsets are fixed.
struct OTConfig {
    int32_t model;                   // 0x00: 0 = mk1, 1 = mk2
    uint8_t mk2_compatibility_mode;  // 0x04
    uint8_t cartridge_supports_mk2;  // 0x05
    uint8_t cartridge_requires_mk2;  // 0x06
    uint8_t reserved_07;
    uint8_t audio_enabled;   // 0x08
    uint8_t serial_enabled;  // 0x09
    uint8_t reserved_0a[2];
    uint32_t reserved_word;  // 0x0C: 100 in the default record
    uint8_t rtc_override_enabled;  // 0x10
    uint8_t reserved_11[7];
    int64_t rtc_override_unix_time;  // 0x18
    uint8_t ignore_rtc_persistence;  // 0x20
    uint8_t native_presentation;     // 0x21
    uint8_t reserved_22[6];
    uint8_t present;  // 0x28
    uint8_t applied;  // 0x29
    uint8_t enabled;  // 0x2A
    uint8_t reserved_2b[0x70 - 0x2B];
    char policy_id[76];  // 0x70
    char sha256[65];     // 0xBC
    uint8_t reserved_fd[3];
};
static_assert(sizeof(OTConfig) == 256, "OTConfig is a 256-byte record");
static_assert(offsetof(OTConfig, rtc_override_unix_time) == 0x18, "layout");
static_assert(offsetof(OTConfig, policy_id) == 0x70, "layout");
static_assert(offsetof(OTConfig, sha256) == 0xBC, "layout");

typedef void (*OTReservedCallback)(OTContext*);
typedef void (*OTSampleSink)(OTContext*, int16_t left, int16_t right);
typedef void (*OTSerialSink)(OTContext*, uint8_t byte);
typedef bool (*OTPersistenceLoad)(OTContext*, const char* save_id, uint8_t* buffer, size_t length);
typedef bool (*OTPersistenceSave)(OTContext*, const char* save_id, const uint8_t* buffer, size_t length);

// Eight host callback slots, in this order.
struct OTPlatformCallbacks {
    OTReservedCallback reserved0;
    OTSampleSink sample_sink;
    OTReservedCallback reserved2;
    OTSerialSink serial_sink;
    OTPersistenceLoad load_battery_ram;
    OTPersistenceSave save_battery_ram;
    OTPersistenceLoad load_rtc;
    OTPersistenceSave save_rtc;
};

struct OTFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t pc;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

// An unused opcode the interpreter met at one address: printed the first time, counted after.
struct OTUnusedOpcodeSite {
    uint16_t pc;
    uint8_t opcode;
    uint64_t repeats;
};

struct OTHotspot {
    uint8_t used;
    uint16_t bank;
    uint16_t pc;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};

struct OTDirtyRange {
    uint8_t space;
    uint16_t bank;
    uint16_t address;
    uint32_t width;
};

struct OTSemanticTransaction {
    uint64_t sequence;
    uint32_t outcome;  // 1 committed, 2 aborted, 3 validation_failed, 4 commit_failed
    uint8_t range_count;
    OTDirtyRange dirty_ranges[16];
};

struct OTDmaState {
    uint8_t active;
    uint8_t pending;
    uint8_t source_high;         // page written to 0xFF46
    uint8_t active_source_high;  // page of the running transfer
    uint8_t progress;            // bytes copied, 0-160
    uint16_t cycles_remaining;   // 640 at start
    uint8_t start_delay;         // 8 at the write
};

struct OTHdmaState {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct OTRtcState {
    uint8_t s, m, h, dl, dh;  // dh: bit 0 day bit 8, bit 6 halt, bit 7 day carry
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;  // system cycles accumulated toward the next clock second
    uint8_t active;
};

// Single-speed system cycles in one second of guest time; also one second of the cartridge clock.
enum : uint32_t { OT_GUEST_SECOND_CYCLES = 0x400000 };

// Cartridge RAM as last seen and as the battery file holds it, for the battery saves made while
// the game runs (state/battery.cpp). Empty for a cartridge without battery-backed RAM.
struct OTBatteryWatch {
    uint8_t* seen;          // cartridge RAM at the previous check
    uint8_t* saved;         // cartridge RAM as last loaded from or written to the battery file
    uint64_t first_change;  // total_cycles at the first change not yet written
    uint64_t last_change;   // total_cycles at the latest change
    uint64_t retry_at;      // total_cycles before which a failed save is not tried again
    uint64_t last_check;    // total_cycles at the previous check
    uint8_t pending;        // a change waits to be written
    uint8_t failing;        // OTSaveFile bits: the files whose last save failed, each reported
};

// The two files of a battery save, as bits.
enum OTSaveFile : uint8_t { OT_SAVE_FILE_BATTERY = 1, OT_SAVE_FILE_CLOCK = 2 };

struct OTCoverageGap {
    uint8_t flag;
    uint8_t opcode;
    uint16_t bank;
    uint16_t pc;
};

enum { OT_PERF_COUNTER_COUNT = 17, OT_MAX_FALLBACK_SITES = 256, OT_MAX_HOTSPOTS = 16, OT_MAX_UNUSED_OPCODE_SITES = 32 };

struct OTContext {
    // 1. Register file: each pair also reads as a little-endian word (f,a)(c,b)(e,d)(l,h).
    union {
        struct { uint8_t f, a; };
        uint16_t af;
    };
    union {
        struct { uint8_t c, b; };
        uint16_t bc;
    };
    union {
        struct { uint8_t e, d; };
        uint16_t de;
    };
    union {
        struct { uint8_t l, h; };
        uint16_t hl;
    };
    uint16_t sp;
    uint16_t pc;

    // 2. Live flags, each 0 or 1.
    uint8_t f_z, f_n, f_h, f_c;

    // 3. CPU state.
    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;  // the safepoint request, not the STOP state
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t mk2_double_speed;
    uint8_t mk2_system_cycle_remainder;

    // 4-5. DMA.
    OTDmaState dma;
    OTHdmaState hdma;
    uint16_t deferred_cycles;
    uint8_t deferred_guard;

    // 6. Banks.
    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;

    // 7-11.
    OTConfig config;
    char save_id[64];
    uint8_t persistence_rejected;
    OTSemanticTransaction semantic_transaction;
    void* port_module;

    // 12. Bank controller.
    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_lower;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    // 13. Time.
    uint32_t cycles;
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    // Dots past last_sync_cycles the video unit may fall behind: none of its events that reach
    // outside it (an interrupt request, the frame's end, an HBlank DMA block) can fall sooner.
    // 0 makes the next tick catch it up; writes to its registers, resets and restores set 0.
    uint32_t video_quiet_dots;
    // Catch the video unit up on every tick (the eager path), as the traces need.
    uint8_t force_eager_video;
    // Cycles the next ticks may take in their counting form: no unit's event, clock second, TIMA
    // overflow, serial transfer's end, sound span's hand-over or budget end falls inside them and
    // nothing due waits. The time advance works it out after every tick it runs; 0 sends the next
    // tick there. Whatever may bring an event sooner (a register write, a catch-up from outside, a
    // new run) sets 0.
    uint32_t tick_window;
    // The window of double speed, in CPU cycles: ot_tick's own form counts a system cycle for every
    // CPU cycle, so these ticks take theirs in otrt_tick_slow while tick_settle_open has bit 7.
    uint32_t tick_window_double;
    // Inside the window: whether TIMA steps or the cartridge clock counts (either set), TIMA's step
    // period in divider counts as a power of two (31 with the timer off), and all bits set where
    // the clock counts along.
    uint8_t tick_window_extras;
    uint8_t tick_tima_shift;
    uint32_t tick_clock_mask;
    // Counters the window leaves to its close (otrt_tick_settle), with no step of their own inside
    // it: the cycles since tick_settle_base come off a serial transfer's countdown (bit 0), are
    // added to the LCD-off counts (bit 1) and join the sound span, opening it if none is (bit 2).
    // Bit 7: the window is double speed's, whose CPU cycles (the serial countdown's and the span's)
    // are two to a system cycle, with the half cycle it started with in bit 3.
    uint8_t tick_settle_open;
    uint32_t tick_settle_base;
    // The cycles a span the window opens may take before it is handed over: to the next sample, or
    // (otrt_audio_late_samples) far beyond the run.
    uint32_t tick_audio_until;
    uint32_t run_budget;
    uint32_t run_budget_start;
    uint8_t frame_done;

    // 14. LCD-off accounting.
    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t frame_lcd_off_cycles;
    uint32_t lcd_transitions;
    uint32_t lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t total_lcd_transitions;
    uint64_t span_index;

    // 15. Timer.
    uint16_t div_counter;
    int8_t tima_reload_state;  // 0 idle, 4..1 overflow delay, 0x84..0x81 reload window

    // 16. Sound catch-up.
    uint32_t audio_pending_cycles;
    uint32_t audio_cycles_to_sample;
    uint16_t audio_pending_div;
    uint8_t audio_pending_carry;
    uint8_t audio_pending_double_speed;

    // 17. Serial.
    uint8_t serial_active;
    uint8_t serial_fast;
    uint32_t serial_cycles_left;

    // 18. Memories.
    uint8_t* rom;
    uint64_t rom_size;
    OTDataModState* data_mod;
    // The image bytes mapped at 0x0000-0x3FFF and 0x4000-0x7FFF, for plain reads; null where a
    // read needs the full path (no image, a page beyond its end, a data modification loaded).
    // Refreshed by otrt_refresh_rom_map whenever the bank registers, the image or the
    // modification change.
    const uint8_t* rom_page[2];
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t* wram;  // 32768: eight 4 KB banks
    uint8_t* vram;  // 16384: two 8 KB banks
    uint8_t* oam;   // 160
    uint8_t* hram;  // 127, for 0xFF80-0xFFFE
    uint8_t* io;    // 129: 0xFF00-0xFF7F, then IE as element 128

    // 19. Cartridge clock.
    OTRtcState rtc;

    // 20. Units.
    OTPpu* ppu;
    // Draw each pixel on its own, dot by dot (the reference the fast picture drawing is held to).
    uint8_t reference_video_render;
    // The drawn pixels as 32-bit colours, kept beside the unit's colour picture (null: none kept).
    // While `rgb_drawn_whole` is set every pixel of it is the colour picture's converted, and a
    // finished frame copies it into the unit's 32-bit picture instead of converting. Drawing keeps
    // it up; what else writes the colour picture (a reset, a restored state) clears the flag.
    uint8_t rgb_drawn_whole;
    uint32_t* rgb_drawn;
    OTAudio* apu;

    // 21. Input and fallback accounting.
    uint8_t* joypad_lines;  // {direction lines, button lines}, active low; null = process-wide lines
    uint8_t last_joypad;
    uint8_t in_fallback;
    uint16_t fallback_bank;
    uint16_t fallback_pc;
    uint32_t fallbacks;
    uint64_t total_fallbacks;
    uint16_t first_fallback_bank, first_fallback_pc;
    uint16_t last_fallback_bank, last_fallback_pc;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t interp_instr;
    uint64_t interp_cycles;
    OTCoverageGap coverage_gap;
    OTHotspot hotspots[OT_MAX_HOTSPOTS];
    // Set when the hotspot table may be out of order or hold a place twice (a restored state);
    // cleared once it is strictly in order with every place once. While clear, an update only
    // moves the changed slot up, and the index below is exact.
    uint8_t hotspots_need_sort;
    // The hotspot table's index, kept by every update of the table and rebuilt from it after a
    // restore (otrt_index_hotspots): for each of 256 buckets of places, how many used slots hold a
    // place of that bucket (none: a place of the bucket is not in the table, without a scan), and
    // the slot where one of them was last put (a hint, checked before use).
    uint8_t hotspot_bucket_count[256];
    uint8_t hotspot_bucket_slot[256];
    OTFallbackSite fallback_sites[OT_MAX_FALLBACK_SITES];
    uint16_t fallback_site_count;
    uint64_t fallback_sites_dropped;
    // Unused opcodes executed: each site's first execution is printed, the rest counted and
    // reported when the context ends (a cartridge looping on one must not fill a log).
    OTUnusedOpcodeSite unused_opcode_sites[OT_MAX_UNUSED_OPCODE_SITES];
    uint16_t unused_opcode_site_count;
    uint64_t unused_opcodes_elsewhere;

    // 22.
    uint64_t completed_frames;
    uint64_t perf_counters[OT_PERF_COUNTER_COUNT];

    // 23. Host callbacks and trace files.
    OTPlatformCallbacks callbacks;
    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;

    // Not part of the machine: the battery saves while the game runs.
    OTBatteryWatch battery_watch;
    // Not part of the machine: a successful battery or clock-record save has been reported since
    // the context was made or since that file's last failed save. Only such a first success is
    // printed (every one into a log file); a failure always is.
    uint8_t battery_save_reported;
    uint8_t rtc_save_reported;
    // Not part of the machine: OTSaveFile bits, set while the in-play watch or the end of the run
    // tries again the files whose failure the watch already reported; neither the machine nor the
    // host prints that file's failure again. Each file's first failure in a failing stretch is
    // reported.
    uint8_t save_failures_quiet;
    // Not part of the machine: a tool's view of every CPU access (bus.h); null in the product.
    OTBusWatch* bus_watch;
};

// I/O array indexes.
enum : uint16_t { OT_IO_IE = 128 };
inline uint8_t& ot_io(OTContext* ctx, uint16_t address) { return ctx->io[address - 0xFF00]; }
inline uint8_t& ot_ie(OTContext* ctx) { return ctx->io[OT_IO_IE]; }

// Console configurations.
inline bool ot_is_mk2(const OTContext* ctx) { return ctx->config.model == 1; }
inline bool ot_is_mk2_native(const OTContext* ctx) {
    return ctx->config.model == 1 && ctx->config.mk2_compatibility_mode == 0;
}

// Life cycle.
const OTConfig* Quenmarsh_default_config();
OTContext* ot_context_create(const OTConfig* config);
void ot_context_reset(OTContext* ctx, bool power_on);
void ot_context_destroy(OTContext* ctx);
// ot_context_destroy, telling whether the battery RAM and clock record due at the end were
// written: false when a save failed; true when every save succeeded, none was due, or the saves
// were suppressed after a rejected load.
bool ot_context_destroy_checked(OTContext* ctx);
void ot_set_platform_callbacks(OTContext* ctx, const OTPlatformCallbacks* table);
// Loads the image and resets to power-on; false when the image could not be loaded.
bool Quenmarsh_init(OTContext* ctx, const uint8_t* image, uint64_t size);
// The same for an image whose load-time code check has run already, on these bytes
// (ot_dispatch_match_image): the program's start needs the check's answer for the save id before
// the load reads the saves, and runs the check once.
bool Quenmarsh_init_after_code_check(OTContext* ctx, const uint8_t* image, uint64_t size);

// Title checksum of header bytes 0x134-0x143, or 0 unless the whole header is present and
// the licensee is the console maker's.
uint8_t ot_title_checksum(const uint8_t* rom, uint64_t rom_size);
