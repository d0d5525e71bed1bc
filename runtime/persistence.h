// The context side of persistence: image load, cartridge RAM sizing, battery and clock files.
#pragma once

#include "runtime/context.h"

bool ot_context_load_rom(OTContext* ctx, const uint8_t* image, uint64_t size);
bool ot_context_save_ram(OTContext* ctx);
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
bool ot_cart_type_has_clock(uint8_t type);

void ot_context_set_save_id(OTContext* ctx, const char* name);
void ot_context_get_save_id(const OTContext* ctx, char out[64]);
void ot_context_get_rom_title(const OTContext* ctx, char out[17]);
bool ot_save_id_differs_from_legacy_title(const OTContext* ctx, const char* id);
bool otrt_decode_rtc_persistence(const uint8_t record[OT_RTC_RECORD_SIZE], OTRtcRecord* out, uint32_t* version);
void ot_context_encode_rtc_record(const OTContext* ctx, uint8_t record[OT_RTC_RECORD_SIZE]);
void ot_rtc_advance_seconds(OTContext* ctx, uint64_t seconds);
bool ot_context_save_battery_snapshot(OTContext* ctx, const uint8_t* data, size_t size);
