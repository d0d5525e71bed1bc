// The ten savestate slots beside the battery RAM file, and the status text the menu shows.
#pragma once

#include "platform/persistence_files.h"
#include "runtime/core/context.h"

enum { OT_SAVESTATE_SLOT_COUNT = 10, OT_SAVESTATE_STATUS_MAX = 512 };

// Outcome of the last slot operation, for display.
extern char g_savestate_status[OT_SAVESTATE_STATUS_MAX];
// The active slot index, 0-9 (kept in the preferences file by its owner).
extern int g_savestate_slot;

// The slot file's path ("<base>.state<index + 1>" in the persistence directory); false, with an
// empty buffer, when no path fits.
bool sdl_get_savestate_path(char out[OT_PERSISTENT_PATH_MAX], const OTContext* ctx, int slot);

// Save, load and delete a slot; each sets g_savestate_status and returns the outcome. Delete
// removes only a regular file or a symbolic link at the slot path (the link, never the file it
// names); anything else there is left and the status says so.
bool save_savestate_slot(OTContext* ctx, int slot);
bool load_savestate_slot(OTContext* ctx, int slot);
bool delete_savestate_slot(const OTContext* ctx, int slot);

// Moves g_savestate_slot by `delta` (wrapping within 0-9) and sets the status "Selected slot N".
void step_savestate_slot(int delta);

// "%s slot %d %s%s%s": operation ("Savestate" when null), slot + 1, "succeeded"/"failed",
// then ": " and the detail when the detail is not empty.
void set_savestate_status(const char* operation, int slot, bool success, const char* detail);

// Called after a slot loads successfully, so the host can drop queued sound, forget its last
// presented frame and take over the restored frame count. Null: nothing happens.
typedef void (*OTSavestateLoadedHook)(OTContext* ctx);
void set_savestate_loaded_hook(OTSavestateLoadedHook hook);
