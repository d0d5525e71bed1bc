// The context side of persistence: image load, cartridge RAM sizing, battery and clock files.
#pragma once

#include "runtime/core/context.h"

bool ot_context_load_rom(OTContext* ctx, const uint8_t* image, uint64_t size);
// Writes battery RAM (when the cartridge has RAM) and, for a clock cartridge, the clock record;
// true when every file due was written. Every failure is reported. The program itself saves
// through the in-play watch (ot_context_save_ram_when_due) and at its end
// (ot_context_save_ram_at_end); this is the tests' way to save at a moment of their choosing.
bool ot_context_save_ram(OTContext* ctx);
// The same at the end of the run, as the last try of the in-play watch's failing stretch: a file
// whose failure the watch reported, and that no save since wrote, is not reported again.
bool ot_context_save_ram_at_end(OTContext* ctx);
// Whether the context writes files at its end: a battery cartridge with cartridge RAM and the
// save-battery callback, or a clock cartridge (with or without RAM) with the save-clock callback.
bool ot_context_has_persistence_to_save(const OTContext* ctx);

// Battery saves while the game runs. Called between slices of guest time on the main thread: once
// cartridge RAM of a battery cartridge has changed, its battery RAM and clock record are written
// after a second of guest time without further changes, or five seconds after the first change
// not yet written while the game keeps changing it; never when the RAM holds what the file holds,
// nor after a rejected load. A failed save is tried again five seconds later.
void ot_context_save_ram_when_due(OTContext* ctx);
// Starts watching cartridge RAM as it is now (what the battery file holds after the load), or
// stops watching; ot_context_load_rom and ot_context_destroy call them.
void otrt_battery_watch_start(OTContext* ctx);
void otrt_battery_watch_stop(OTContext* ctx);
bool ot_context_try_load_battery_ram(OTContext* ctx);
bool ot_context_try_load_rtc(OTContext* ctx);

enum { OT_RTC_RECORD_SIZE = 40 };

// A decoded clock record: the times and the eleven register bytes (seconds, minutes, hours,
// day low, day high, their five latched copies, the latch state).
struct OTRtcRecord {
    uint64_t saved_unix_time;
    uint64_t cycle_remainder;
    uint8_t registers[11];
};

bool ot_cart_type_has_battery(uint8_t type);
// Bytes of cartridge RAM for a type and header size code (0: none).
uint64_t ot_cart_ram_size(uint8_t type, uint8_t size_code);
// Whether a run of this image reads and writes battery files: a battery cartridge whose header
// can be read, with cartridge RAM or a clock.
bool ot_image_keeps_battery_files(const uint8_t* image, uint64_t size);
bool ot_cart_type_has_clock(uint8_t type);

// The save id of the game's cartridge, which names its files whatever build wrote them.
extern const char OT_GAME_SAVE_ID[];
// The save id an image's files are named by: OT_GAME_SAVE_ID for the game's cartridge (one that
// holds the game's translated code, `holds_game_code`, or whose header title is "QUENMARSH"); for
// any other image its header title with every character other than a letter, a digit, '-' or '_'
// replaced by '_'; for an image without a title "cart-" and the first six bytes of the SHA-256 of
// its header (0x100-0x14F) in hex. Another cartridge thus never sets aside or replaces the game's
// save.
void ot_save_id_for_image(const uint8_t* image, uint64_t size, bool holds_game_code, char out[64]);

void ot_context_set_save_id(OTContext* ctx, const char* name);
void ot_context_get_save_id(const OTContext* ctx, char out[64]);
void ot_context_get_rom_title(const OTContext* ctx, char out[17]);
bool ot_save_id_differs_from_legacy_title(const OTContext* ctx, const char* id);
bool otrt_decode_rtc_persistence(const uint8_t record[OT_RTC_RECORD_SIZE], OTRtcRecord* out, uint32_t* version);
void ot_context_encode_rtc_record(const OTContext* ctx, uint8_t record[OT_RTC_RECORD_SIZE]);
void ot_rtc_advance_seconds(OTContext* ctx, uint64_t seconds);
bool ot_context_save_battery_snapshot(OTContext* ctx, const uint8_t* data, size_t size);
