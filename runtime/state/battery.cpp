// Context side of battery RAM and clock persistence: save id, clock record, catch-up and saves.
// Files are never touched here: every read and write goes through the host's callbacks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/state/byte_order.h"
#include "runtime/state/data_mod.h"
#include "runtime/state/persistence.h"

static const uint32_t kRtcMagic = 0x4F525443;  // "CTRO" in file order
static const uint32_t kRtcVersion = 2;
static const uint64_t kMinHeaderBytes = 330;

// The wall clock for the cartridge clock, or the override when one is set.
static uint64_t current_unix_time(const OTContext* ctx) {
    int64_t now = ctx->config.rtc_override_enabled ? ctx->config.rtc_override_unix_time : int64_t(std::time(nullptr));
    return now > 0 ? uint64_t(now) : 0;
}

const char OT_GAME_SAVE_ID[] = "Quenmarsh";

// The header title the game's cartridge is taken to carry, and the project's own whole-game
// cartridges do carry; an image the translated code was made from is the game's whatever it says.
static const char kGameHeaderTitle[] = "QUENMARSH";

void ot_save_id_for_image(const uint8_t* image, uint64_t size, bool holds_game_code, char out[64]) {
    std::memset(out, 0, 64);
    // The title: the printable header bytes 0x134-0x143 up to the first other byte, without the
    // spaces some cartridges pad it with.
    char title[17] = {};
    size_t length = 0;
    while (image && length < 16 && 0x134 + length < size) {
        uint8_t c = image[0x134 + length];
        if (c < 0x20 || c > 0x7E) break;
        title[length++] = char(c);
    }
    while (length > 0 && title[length - 1] == ' ') title[--length] = 0;
    if (holds_game_code || std::strcmp(title, kGameHeaderTitle) == 0) {
        std::strcpy(out, OT_GAME_SAVE_ID);
        return;
    }
    if (length > 0) {
        for (size_t i = 0; i < length; ++i) {
            char c = title[i];
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
            out[i] = plain ? c : '_';
        }
        return;
    }
    uint8_t digest[32];
    uint64_t end = size < 0x150 ? size : 0x150;
    otrt_sha256(image && end > 0x100 ? image + 0x100 : nullptr, end > 0x100 ? size_t(end - 0x100) : 0, digest);
    std::snprintf(out, 64, "cart-%02x%02x%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3], digest[4],
                  digest[5]);
}

void ot_context_set_save_id(OTContext* ctx, const char* name) {
    if (!ctx) return;
    std::memset(ctx->save_id, 0, sizeof ctx->save_id);
    if (name && *name) std::strncpy(ctx->save_id, name, sizeof ctx->save_id - 1);
}

void ot_context_get_rom_title(const OTContext* ctx, char out[17]) {
    std::memset(out, 0, 17);
    if (ctx && ctx->rom && ctx->rom_size >= 0x144) {
        for (int i = 0; i < 16; ++i) {
            uint8_t c = ctx->rom[0x134 + i];
            out[i] = (c >= 0x20 && c <= 0x7E) ? char(c) : 0;
        }
        if (out[0] != 0) return;
        std::memset(out, 0, 17);
    }
    std::strcpy(out, "UNKNOWN_GAME");
}

void ot_context_get_save_id(const OTContext* ctx, char out[64]) {
    std::memset(out, 0, 64);
    if (ctx && ctx->save_id[0]) {
        std::memcpy(out, ctx->save_id, strnlen(ctx->save_id, 63));
        return;
    }
    char title[17];
    ot_context_get_rom_title(ctx, title);
    std::strncpy(out, title, 63);
}

bool ot_save_id_differs_from_legacy_title(const OTContext* ctx, const char* id) {
    char title[17];
    ot_context_get_rom_title(ctx, title);
    return std::strcmp(id ? id : "", title) != 0;
}

static bool has_header(const OTContext* ctx) { return ctx->rom && ctx->rom_size >= kMinHeaderBytes; }

// Calls a load callback under the save id, then (when the save id is set and differs from the
// title) under the cartridge title, then, for any cartridge but the game's, under the game's save
// id, which every cartridge shared before each had its own: a save kept there is taken over
// under the cartridge's own id by its next save and the file itself is left as it is (the host
// sets aside only files of the context's own save id). Returns 0 on failure, 1 for the save id,
// 2 for the title, 3 for the shared id; `used` receives the name that was read.
static int load_with_fallback(OTContext* ctx, OTPersistenceLoad load, uint8_t* buffer, size_t size,
                              char id[64], char used[64]) {
    ot_context_get_save_id(ctx, id);
    char title[17];
    ot_context_get_rom_title(ctx, title);
    std::memcpy(used, id, 64);
    if (load(ctx, id, buffer, size)) return 1;
    std::memset(used, 0, 64);
    std::memcpy(used, title, sizeof title);
    if (ctx->save_id[0] && ot_save_id_differs_from_legacy_title(ctx, ctx->save_id) && load(ctx, title, buffer, size))
        return 2;
    std::memset(used, 0, 64);
    std::strcpy(used, OT_GAME_SAVE_ID);
    if (std::strcmp(id, OT_GAME_SAVE_ID) != 0 && std::strcmp(title, OT_GAME_SAVE_ID) != 0 &&
        load(ctx, OT_GAME_SAVE_ID, buffer, size))
        return 3;
    return 0;
}

bool ot_context_try_load_battery_ram(OTContext* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->eram || ctx->eram_size == 0 || !ctx->callbacks.load_battery_ram ||
        !ot_cart_type_has_battery(ctx->mbc_type))
        return false;
    char id[64], used[64];
    int how = load_with_fallback(ctx, ctx->callbacks.load_battery_ram, ctx->eram, size_t(ctx->eram_size), id, used);
    if (how == 1) std::printf("[OTRT] Loaded battery RAM for '%s'\n", id);
    if (how == 2) std::printf("[OTRT] Loaded battery RAM for '%s' via legacy title fallback\n", used);
    if (how == 3)
        std::printf("[OTRT] Loaded battery RAM for '%s' from '%s', the save every cartridge shared before; that file "
                    "stays as it is\n",
                    id, used);
    return how != 0;
}

bool otrt_decode_rtc_persistence(const uint8_t record[OT_RTC_RECORD_SIZE], OTRtcRecord* out, uint32_t* version) {
    uint32_t magic = uint32_t(ot_get_le(record, 4));
    uint32_t v = uint32_t(ot_get_le(record + 4, 4));
    if (magic != kRtcMagic || (v != 1 && v != 2)) return false;
    out->saved_unix_time = ot_get_le(record + 8, 8);
    out->cycle_remainder = ot_get_le(record + 16, 8);
    std::memcpy(out->registers, record + 24, sizeof out->registers);
    if (version) *version = v;
    return true;
}

void ot_rtc_advance_seconds(OTContext* ctx, uint64_t n) {
    if (!ctx || n == 0) return;
    OTRtcState& rtc = ctx->rtc;
    uint64_t t = rtc.s + n;
    rtc.s = uint8_t(t % 60);
    t = rtc.m + t / 60;
    rtc.m = uint8_t(t % 60);
    t = rtc.h + t / 60;
    rtc.h = uint8_t(t % 24);
    uint64_t days = uint64_t(rtc.dh & 1) * 256 + rtc.dl + t / 24;
    rtc.dl = uint8_t(days % 256);
    uint8_t dh = uint8_t((days / 256) % 2) | (rtc.dh & 0x40);
    if (days >= 512 || (rtc.dh & 0x80)) dh |= 0x80;
    rtc.dh = dh;
    rtc.active = (rtc.dh & 0x40) == 0;
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}

bool ot_context_try_load_rtc(OTContext* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->callbacks.load_rtc || !ot_cart_type_has_clock(ctx->mbc_type)) return false;
    if (ctx->config.ignore_rtc_persistence) {
        std::printf("[OTRT] RTC persistence load explicitly ignored\n");
        return false;
    }
    uint8_t record[OT_RTC_RECORD_SIZE] = {};
    char id[64], used[64];
    int how = load_with_fallback(ctx, ctx->callbacks.load_rtc, record, sizeof record, id, used);
    if (how == 0) return false;
    OTRtcRecord decoded;
    uint32_t version = 0;
    if (!otrt_decode_rtc_persistence(record, &decoded, &version)) {
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[OTRT] Rejected RTC data for '%s': unsupported magic or version; automatic persistence overwrite suppressed\n",
                     used);
        return false;
    }
    OTRtcState& rtc = ctx->rtc;
    const uint8_t* r = decoded.registers;
    rtc.s = r[0];
    rtc.m = r[1];
    rtc.h = r[2];
    rtc.dl = r[3];
    rtc.dh = r[4];
    rtc.latched_s = r[5];
    rtc.latched_m = r[6];
    rtc.latched_h = r[7];
    rtc.latched_dl = r[8];
    rtc.latched_dh = r[9];
    rtc.latch_state = r[10];
    rtc.active = (rtc.dh & 0x40) == 0;
    rtc.last_time = decoded.cycle_remainder & 0x3FFFFF;
    uint64_t now = current_unix_time(ctx);
    // A record from the future, a halted clock or a missing time gives no catch-up.
    if (decoded.saved_unix_time != 0 && now != 0 && rtc.active && now > decoded.saved_unix_time)
        ot_rtc_advance_seconds(ctx, now - decoded.saved_unix_time);
    if (how == 1)
        std::printf("[OTRT] Loaded RTC data for '%s' (serialization v%u)\n", id, version);
    else if (how == 2)
        std::printf("[OTRT] Loaded RTC data for '%s' via legacy title fallback\n", used);
    else
        std::printf("[OTRT] Loaded RTC data for '%s' from '%s', the clock record every cartridge shared before; that "
                    "file stays as it is\n",
                    id, used);
    return true;
}

// The saves while the game runs come every few seconds: a terminal shows the first successful
// save of a file and the first after a failure, a log file every one; failures always show.
static bool print_success(const uint8_t* reported) { return !*reported || otrt_log_file_active; }

bool ot_context_save_battery_snapshot(OTContext* ctx, const uint8_t* data, size_t size) {
    if (!ctx || !data || size != ctx->eram_size || !ctx->callbacks.save_battery_ram) return false;
    if (ctx->persistence_rejected) {
        std::fprintf(stderr, "[OTRT] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char id[64];
    ot_context_get_save_id(ctx, id);
    bool ok = ctx->callbacks.save_battery_ram(ctx, id, data, size);
    if (!ok) {
        if (!(ctx->save_failures_quiet & OT_SAVE_FILE_BATTERY)) std::printf("[OTRT] Failed to save battery RAM for '%s'\n", id);
    } else if (print_success(&ctx->battery_save_reported)) {
        std::printf("[OTRT] Saved battery RAM for '%s'\n", id);
    }
    ctx->battery_save_reported = ok;
    return ok;
}

void ot_context_encode_rtc_record(const OTContext* ctx, uint8_t record[OT_RTC_RECORD_SIZE]) {
    std::memset(record, 0, OT_RTC_RECORD_SIZE);
    const OTRtcState& rtc = ctx->rtc;
    ot_put_le(record, kRtcMagic, 4);
    ot_put_le(record + 4, kRtcVersion, 4);
    ot_put_le(record + 8, current_unix_time(ctx), 8);
    ot_put_le(record + 16, rtc.last_time, 8);
    const uint8_t regs[11] = {rtc.s, rtc.m, rtc.h, rtc.dl, rtc.dh, rtc.latched_s, rtc.latched_m,
                              rtc.latched_h, rtc.latched_dl, rtc.latched_dh, rtc.latch_state};
    std::memcpy(record + 24, regs, sizeof regs);
}

// A clock cartridge whose header can be read: an image too short for the whole header was never
// set up as one, so it has no clock record to keep.
static bool has_clock(const OTContext* ctx) { return has_header(ctx) && ot_cart_type_has_clock(ctx->rom[0x147]); }

static bool has_ram(const OTContext* ctx) { return ctx->eram && ctx->eram_size != 0; }

// Only a cartridge with a battery keeps anything across runs: one without must never write (its
// RAM would replace a save of the same id).
static bool has_battery(const OTContext* ctx) { return has_header(ctx) && ot_cart_type_has_battery(ctx->mbc_type); }

bool ot_context_has_persistence_to_save(const OTContext* ctx) {
    return ctx && has_battery(ctx) &&
           ((has_ram(ctx) && ctx->callbacks.save_battery_ram) || (has_clock(ctx) && ctx->callbacks.save_rtc));
}

bool ot_image_keeps_battery_files(const uint8_t* image, uint64_t size) {
    if (!image || size < kMinHeaderBytes || !ot_cart_type_has_battery(image[0x147])) return false;
    return ot_cart_type_has_clock(image[0x147]) || ot_cart_ram_size(image[0x147], image[0x149]) != 0;
}

// Saves battery RAM, then the clock record; returns the OTSaveFile bits of the files not saved.
static uint8_t save_ram_files(OTContext* ctx) {
    bool battery = !has_ram(ctx) || ot_context_save_battery_snapshot(ctx, ctx->eram, size_t(ctx->eram_size));
    bool clock = true;
    bool clock_quiet = (ctx->save_failures_quiet & OT_SAVE_FILE_CLOCK) != 0;
    if (has_clock(ctx)) {
        char id[64];
        ot_context_get_save_id(ctx, id);
        if (!battery) {
            // Battery RAM and the clock record are a pair from one moment: after a failed battery
            // save both files keep what the last good save wrote.
            clock = false;
            if (!clock_quiet) {
                std::printf("[OTRT] Did not save RTC data for '%s': its battery RAM was not saved, so both keep the "
                            "last saved pair\n",
                            id);
            }
        } else if (!ctx->callbacks.save_rtc) {
            clock = false;
            std::printf("[OTRT] Failed to save RTC data for '%s'\n", id);
        } else {
            uint8_t record[OT_RTC_RECORD_SIZE];
            ot_context_encode_rtc_record(ctx, record);
            clock = ctx->callbacks.save_rtc(ctx, id, record, sizeof record);
            if (!clock) {
                if (!clock_quiet) std::printf("[OTRT] Failed to save RTC data for '%s'\n", id);
            } else if (print_success(&ctx->rtc_save_reported)) {
                std::printf("[OTRT] Saved RTC data for '%s' (serialization v%u)\n", id, kRtcVersion);
            }
        }
        // A clock record left unsaved (whatever the reason) makes the next success one to show.
        ctx->rtc_save_reported = clock;
    }
    return uint8_t((battery ? 0 : OT_SAVE_FILE_BATTERY) | (clock ? 0 : OT_SAVE_FILE_CLOCK));
}

// A try of the in-play watch's failing stretch: a file whose failure the watch reported, and
// that no save since wrote, says nothing of it again.
static uint8_t save_ram_files_again(OTContext* ctx) {
    ctx->save_failures_quiet = ctx->battery_watch.failing;
    uint8_t failed = save_ram_files(ctx);
    ctx->save_failures_quiet = 0;
    return failed;
}

// A clock cartridge without RAM still keeps its clock record.
static bool has_files_to_save(const OTContext* ctx) { return ctx && (has_ram(ctx) || has_clock(ctx)); }

bool ot_context_save_ram(OTContext* ctx) { return has_files_to_save(ctx) && save_ram_files(ctx) == 0; }

bool ot_context_save_ram_at_end(OTContext* ctx) { return has_files_to_save(ctx) && save_ram_files_again(ctx) == 0; }

void otrt_battery_watch_stop(OTContext* ctx) {
    if (!ctx) return;
    std::free(ctx->battery_watch.seen);
    std::free(ctx->battery_watch.saved);
    ctx->battery_watch = OTBatteryWatch{};
}

void otrt_battery_watch_start(OTContext* ctx) {
    otrt_battery_watch_stop(ctx);
    if (!ctx || !has_ram(ctx) || !ot_cart_type_has_battery(ctx->mbc_type)) return;
    size_t size = size_t(ctx->eram_size);
    OTBatteryWatch& watch = ctx->battery_watch;
    watch.seen = (uint8_t*)std::malloc(size);
    watch.saved = (uint8_t*)std::malloc(size);
    if (!watch.seen || !watch.saved) {
        // Without the copies the saves at the end still happen, only none in between.
        otrt_battery_watch_stop(ctx);
        return;
    }
    std::memcpy(watch.seen, ctx->eram, size);
    std::memcpy(watch.saved, ctx->eram, size);
    watch.last_check = ctx->total_cycles;
}

// Guest time a change waits for quiet, the longest it waits while the game keeps writing, and the
// wait after a failed save.
static const uint64_t kQuietCycles = OT_GUEST_SECOND_CYCLES;
static const uint64_t kLongestWaitCycles = 5ull * OT_GUEST_SECOND_CYCLES;

// Brings the copy of what was last seen up to the RAM, block by block: a game changes a few
// blocks a frame (its variables, its stack), so the rest is compared, not copied. True when
// anything differed.
static bool catch_up_seen(uint8_t* seen, const uint8_t* ram, size_t size) {
    const size_t kBlock = 1024;
    bool changed = false;
    for (size_t at = 0; at < size; at += kBlock) {
        size_t n = size - at < kBlock ? size - at : kBlock;
        if (std::memcmp(seen + at, ram + at, n) != 0) {
            std::memcpy(seen + at, ram + at, n);
            changed = true;
        }
    }
    return changed;
}

void ot_context_save_ram_when_due(OTContext* ctx) {
    if (!ctx || !ctx->battery_watch.seen || ctx->persistence_rejected || !ctx->callbacks.save_battery_ram) return;
    OTBatteryWatch& watch = ctx->battery_watch;
    size_t size = size_t(ctx->eram_size);
    uint64_t now = ctx->total_cycles;
    if (now < watch.last_check) {
        // A loaded savestate took guest time back: the waits start again from here.
        watch.first_change = watch.last_change = now;
        watch.retry_at = 0;
    }
    watch.last_check = now;
    if (catch_up_seen(watch.seen, ctx->eram, size)) {
        if (!watch.pending) watch.first_change = now;
        watch.pending = 1;
        watch.last_change = now;
    }
    if (!watch.pending || now < watch.retry_at) return;
    if (now - watch.last_change < kQuietCycles && now - watch.first_change < kLongestWaitCycles) return;
    watch.pending = 0;
    if (std::memcmp(watch.saved, ctx->eram, size) == 0) return;  // changed back to what the file holds
    // Saves that keep failing (the save directory was removed under the run) are reported when
    // they start to fail, each file when it does: the battery file and the clock record can
    // start at different tries (the directory removed between the two writes of one save). The
    // tries after that say nothing of that file until it is saved again, which prints its usual
    // line. The save at the end of the run is the stretch's last try (ot_context_save_ram_at_end).
    watch.failing = save_ram_files_again(ctx);
    bool saved = watch.failing == 0;
    if (saved) {
        std::memcpy(watch.saved, ctx->eram, size);
    } else {
        watch.pending = 1;
        watch.retry_at = now + kLongestWaitCycles;
    }
}
