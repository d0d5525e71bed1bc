// The ten savestate slots: file names beside the battery RAM file and the status text.
#include "platform/savestate_slots.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/persistence_files.h"
#include "runtime/state/savestate.h"

// Turns a slot index into a file path and saves, loads or deletes the savestate there, leaving a
// one-line result in a shared status buffer. Save and delete first check that the save directory
// is still claimed; load goes ahead without that check. The base name comes from the context, so
// the slots of one game differ only in their extension. The selected slot is separate state: the
// file operations take their slot as an argument and do not read it.
char g_savestate_status[OT_SAVESTATE_STATUS_MAX] = "";
int g_savestate_slot = 0;

static OTSavestateLoadedHook g_savestate_loaded_hook = nullptr;

// Why a slot is neither written nor removed once another program took the save directory.
static const char* const kDirectoryTaken = "the save directory is in use by another running Vesperline";

// An index outside 0-9 lands on the nearest end: -3 uses the file of slot 0 and 12 that of slot 9.
// Only the path is clamped; the status text prints the caller's number plus one.
static int clamp_slot(int slot) { return slot < 0 ? 0 : slot > OT_SAVESTATE_SLOT_COUNT - 1 ? OT_SAVESTATE_SLOT_COUNT - 1 : slot; }

// The save id when set; else the printable cartridge title; else "game".
static std::string slot_base_name(const OTContext* ctx) {
    if (!ctx) return "game";
    // The scan is bounded by the array, so an id that fills it without a terminator is still taken
    // whole.
    size_t id_length = strnlen(ctx->save_id, sizeof(ctx->save_id));
    if (id_length) return std::string(ctx->save_id, id_length);
    if (ctx->rom && ctx->rom_size >= 0x144) {
        char title[17] = {0};
        for (int i = 0; i < 16; ++i) {
            uint8_t byte = ctx->rom[0x134 + i];
            // The first unprintable byte ends the title, and if it is byte 0 the name falls
            // through to "game". The seventeenth element keeps a full 16-byte title terminated.
            title[i] = (byte >= 0x20 && byte <= 0x7E) ? (char)byte : '\0';
        }
        if (title[0]) return title;
    }
    return "game";
}

bool sdl_get_savestate_path(char out[OT_PERSISTENT_PATH_MAX], const OTContext* ctx, int slot) {
    char extension[24];
    // Files count from one: slot 0 gives ".state1" and slot 9 ".state10".
    std::snprintf(extension, sizeof(extension), ".state%d", clamp_slot(slot) + 1);
    return sdl_get_persistent_path(out, slot_base_name(ctx).c_str(), extension);
}

// Text longer than the buffer is cut. The detail must not point into g_savestate_status, because
// snprintf may not read from the buffer it writes.
void set_savestate_status(const char* operation, int slot, bool success, const char* detail) {
    bool has_detail = detail && *detail;
    std::snprintf(g_savestate_status, sizeof(g_savestate_status), "%s slot %d %s%s%s",
                  operation ? operation : "Savestate", slot + 1, success ? "succeeded" : "failed",
                  has_detail ? ": " : "", has_detail ? detail : "");
}

bool save_savestate_slot(OTContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Save", slot, false, "No active game context");
        return false;
    }
    if (!ot_platform_save_directory_still_claimed()) {
        set_savestate_status("Save", slot, false, kDirectoryTaken);
        return false;
    }
    char path[OT_PERSISTENT_PATH_MAX];
    // When no path can be built the file call is skipped, and the empty path then leaves the
    // status without a detail.
    bool ok = sdl_get_savestate_path(path, ctx, slot) && ot_context_save_state_file(ctx, path);
    set_savestate_status("Save", slot, ok, path);
    return ok;
}

bool load_savestate_slot(OTContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Load", slot, false, "No active game context");
        return false;
    }
    char path[OT_PERSISTENT_PATH_MAX];
    bool ok = sdl_get_savestate_path(path, ctx, slot) && ot_context_load_state_file(ctx, path);
    // The hook runs before the status is set, so any status text it writes itself is replaced by
    // the load result.
    if (ok && g_savestate_loaded_hook) g_savestate_loaded_hook(ctx);
    set_savestate_status("Load", slot, ok, path);
    return ok;
}

bool delete_savestate_slot(const OTContext* ctx, int slot) {
    if (!ctx) {
        set_savestate_status("Delete", slot, false, "No active game context");
        return false;
    }
    if (!ot_platform_save_directory_still_claimed()) {
        set_savestate_status("Delete", slot, false, kDirectoryTaken);
        return false;
    }
    char path[OT_PERSISTENT_PATH_MAX];
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status("Delete", slot, false, path);
        return false;
    }
    struct stat st;
    // lstat examines a link itself, so a link whose target is gone still counts as present and can
    // be removed.
    if (lstat(path, &st) != 0) {
        // errno is copied at once, because building the strings below may change it.
        int error = errno;
        std::string detail =
            error == ENOENT ? "Slot file does not exist" : std::string(path) + " (" + std::strerror(error) + ")";
        set_savestate_status("Delete", slot, false, detail.c_str());
        return false;
    }
    // Only a savestate (a regular file), or a link put in its place, is the slot's to remove; a
    // pipe, a device or a directory at the slot path is someone else's and stays.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        std::string detail = std::string(path) + " is not a regular file; left as it is";
        set_savestate_status("Delete", slot, false, detail.c_str());
        return false;
    }
    if (unlink(path) != 0) {
        std::string detail = std::string(path) + " (" + std::strerror(errno) + ")";
        set_savestate_status("Delete", slot, false, detail.c_str());
        return false;
    }
    set_savestate_status("Delete", slot, true, path);
    return true;
}

void step_savestate_slot(int delta) {
    // The remainder keeps the sign of the dividend, hence the second addition: from slot 0 with
    // delta -1, -1 % 10 is -1, plus 10 is 9, and 9 % 10 stays 9.
    int slot = ((g_savestate_slot + delta) % OT_SAVESTATE_SLOT_COUNT + OT_SAVESTATE_SLOT_COUNT) % OT_SAVESTATE_SLOT_COUNT;
    g_savestate_slot = slot;
    std::snprintf(g_savestate_status, sizeof(g_savestate_status), "Selected slot %d", slot + 1);
}

void set_savestate_loaded_hook(OTSavestateLoadedHook hook) { g_savestate_loaded_hook = hook; }
