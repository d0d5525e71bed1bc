// Host side of persistence: file names, the persistence directory and the staged write.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/core/context.h"

enum OTPersistenceTestTarget { OT_PERSIST_BATTERY_RAM = 0, OT_PERSIST_RTC_DATA = 1 };

// A persistence path with its terminating zero: the system's own limit for a path.
enum { OT_PERSISTENT_PATH_MAX = PATH_MAX };

// Persistence callbacks the host installs in a context's callback table.
bool sdl_load_battery_ram(OTContext* ctx, const char* id, uint8_t* buffer, size_t size);
bool sdl_load_rtc_data(OTContext* ctx, const char* id, uint8_t* buffer, size_t size);
bool sdl_save_battery_ram(OTContext* ctx, const char* id, const uint8_t* data, size_t size);
bool sdl_save_rtc_data(OTContext* ctx, const char* id, const uint8_t* data, size_t size);

// Full path of a persistence file; false (with one line on stderr) when the path would not fit
// the buffer: a cut path would name a different file.
bool sdl_get_persistent_path(char out[OT_PERSISTENT_PATH_MAX], const char* id, const char* extension);

// Validates and stores the --save-dir directory as the system resolves it (links followed, then
// "." and ".."): it must exist, take new files and leave room under the system's path limit for
// the longest file name kept there. An empty path selects the default directory.
extern "C" bool ot_platform_set_persistence_dir(const char* path);
// Why the files of a save directory could not all be named: "" when every path fits the system's
// limit (or the directory cannot be resolved), else the reason, naming the limit and the length
// of the resolved directory.
std::string ot_persistence_dir_length_problem(const char* path);

// At start-up: without --save-dir chooses the default directory (the program's own directory when
// it is writable, else the per-user data directory) and prints where the files go; with one,
// prints the resolved directory when it is not the text given (trailing slashes aside).
void ot_platform_choose_default_persistence_dir(void);

// The path a file is written to, lexically normalised; one with a ".." (which after a link leads
// elsewhere than a lexical reading) is made absolute, its existing part resolved as the system
// resolves it, or left as typed when the system could not climb out of what comes before its
// last ".." (a dangling link, a plain file), so that the open fails with the system's reason.
// "" for an empty or missing path.
std::string resolve_writable_path(const char* path);

// Replaces `final_path` through a staged file: write, flush, commit to disk, atomic rename. A
// failure prints one line with its reason unless `report_failure` is false.
bool write_persistence_transaction(const char* final_path, const uint8_t* data, size_t size,
                                   OTPersistenceTestTarget target, bool report_failure);

// Before a cartridge with battery saves is loaded: refuses (with one line) when the battery file
// of `id` (and, with `clock`, its clock record) is something other than a regular file, or when
// another running program already writes the same battery save. The lock is taken where the save
// really lives (the file a link names, its directory's "<name>.lock") and is held until the
// process ends or calls ot_platform_release_battery_files.
bool ot_platform_claim_battery_files(const char* id, bool clock);
void ot_platform_release_battery_files(void);
// Before the run writes to its save directory again: whether the locks claimed at start-up are
// still this run's. A lock whose file went (the save directory removed and made again, or the
// lock file removed) is taken again, so that a second program cannot start on the directory;
// while there is no directory to lock, the write goes on and fails there with the system's
// reason. False, with one line the first time, once another program took a lock meanwhile:
// this run then writes nothing more there, and every later save fails.
bool ot_platform_save_directory_still_claimed(void);
// Removes the staged files that programs killed while writing left of `id`'s battery save, clock
// record and savestate slots, in the save directory and beside the files links there name; only
// those of processes no longer running.
void ot_platform_remove_abandoned_staged_files(const char* id);

// Reduces a save id (or any name that reaches a file name) to a plain file name.
std::string ot_persistence_file_name(const char* id);
