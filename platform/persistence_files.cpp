#include "platform/persistence_files.h"

#include <SDL.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "os/os_file.h"
#include "runtime/state/persistence.h"

namespace fs = std::filesystem;

static std::string g_persistence_dir;          // --save-dir, as the system resolves it
static std::string g_persistence_dir_typed;    // --save-dir, as the user gave it
static std::string g_default_persistence_dir;  // chosen at start-up when no --save-dir is given

// The longest file name the program makes in the save directory: a save id of the most
// characters a context holds with the longest ending, a savestate slot's staged file (the
// largest process id and count). Every other file (".sav", ".rtc", ".lock", the staged battery
// files, the ".unreadable-N" copies) has a shorter name.
static const size_t kLongestFileName = 63 + std::strlen(".state10.tmp.4194304-18446744073709551615");

// The directory the system reaches through `path`, each link followed before the ".." after it:
// "LINK/.." is the parent of the directory the link names, not the directory holding the link,
// so a lexical reading would keep the saves where the user never asked. "" when the path leads
// nowhere (the caller gives the system's reason).
static std::string resolved_directory(const char* path) {
    std::error_code ec;
    std::string resolved = fs::canonical(fs::path(path), ec).string();
    return ec ? std::string() : resolved;
}

static std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

static bool directory_leaves_room(const std::string& dir) {
    return dir.size() + 1 + kLongestFileName < size_t(OT_PERSISTENT_PATH_MAX);
}

std::string ot_persistence_dir_length_problem(const char* path) {
    std::string dir;
    try {
        dir = resolved_directory(path ? path : "");
    } catch (const std::exception&) {
        return std::string();
    }
    if (dir.empty() || directory_leaves_room(dir)) return std::string();
    return "its path is " + std::to_string(dir.size()) + " bytes long, and with the longest file name kept there (" +
           std::to_string(kLongestFileName) + " bytes) the paths would pass the system's limit of " +
           std::to_string(OT_PERSISTENT_PATH_MAX - 1) + " bytes";
}

static const char* target_label(OTPersistenceTestTarget target) {
    return target == OT_PERSIST_RTC_DATA ? "RTC data" : "battery RAM";
}

std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return std::string();
    try {
        fs::path given(path);
        // A ".." climbs from wherever the link before it leads: the part of the path that is
        // there is resolved as the system resolves it, and only the rest lexically. The system
        // climbs only out of a directory it reached: when what comes before the last ".." is none
        // (a dangling link, a plain file, nothing), the path is left as typed, so that its open
        // fails with the system's reason instead of landing where a lexical reading puts it.
        fs::path before_last_up;
        bool climbs = false;
        fs::path prefix;
        for (const fs::path& part : given) {
            if (part == "..") {
                before_last_up = prefix;
                climbs = true;
            }
            prefix /= part;
        }
        if (!climbs) return given.lexically_normal().string();
        std::error_code ec;
        if (!fs::is_directory(before_last_up.empty() ? fs::path(".") : before_last_up, ec)) return given.string();
        fs::path resolved = fs::weakly_canonical(given, ec);
        return ec ? given.string() : resolved.string();
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string ot_persistence_file_name(const char* id) {
    if (!id || !*id) return "game";
    // Only the last component of the id names the file, whatever separators it carries, so no
    // id can reach outside the persistence directory.
    std::string text(id);
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '/' || text[end - 1] == '\\')) --end;
    size_t begin = end;
    while (begin > 0 && text[begin - 1] != '/' && text[begin - 1] != '\\') --begin;
    std::string name = text.substr(begin, end - begin);
    if (name.empty() || name == "." || name == "..") return "game";
    return name;
}

static std::string base_directory() {
    std::string dir;
    if (char* base = SDL_GetBasePath()) {
        dir = base;
        SDL_free(base);
    }
    return dir;
}

bool sdl_get_persistent_path(char out[OT_PERSISTENT_PATH_MAX], const char* id, const char* extension) {
    out[0] = '\0';
    std::string file = ot_persistence_file_name(id) + ((extension && *extension) ? extension : ".sav");
    std::string dir = !g_persistence_dir.empty()           ? g_persistence_dir
                      : !g_default_persistence_dir.empty() ? g_default_persistence_dir
                                                           : base_directory();
    std::string path;
    try {
        // The file name is a plain name; the directory is the resolved --save-dir or one the
        // system gave, and a ".." in the latter is the system's to resolve, not a lexical one.
        path = dir.empty() ? resolve_writable_path(file.c_str()) : (fs::path(dir) / file).string();
    } catch (const std::exception&) {
        path.clear();
    }
    if (path.empty() || path.size() >= OT_PERSISTENT_PATH_MAX) {
        std::fprintf(stderr, "[OTRT] Persistence path for '%s' is too long or invalid; nothing read or written\n",
                     file.c_str());
        return false;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

extern "C" bool ot_platform_set_persistence_dir(const char* path) {
    if (!path || !*path) {
        g_persistence_dir.clear();
        return true;
    }
    std::string resolved;
    try {
        resolved = resolved_directory(path);
        if (resolved.empty()) return false;
        // Saves that could never be named would be lost, and only when the game first saves.
        if (!directory_leaves_room(resolved)) return false;
        std::error_code ec;
        if (!fs::is_directory(fs::status(resolved, ec)) || ec) return false;
    } catch (const std::exception&) {
        return false;
    }
    // A directory that takes no files would lose every save of the run, and only at its end.
    if (!os_directory_writable(resolved.c_str())) return false;
    g_persistence_dir = resolved;
    g_persistence_dir_typed = path;
    return true;
}

void ot_platform_choose_default_persistence_dir(void) {
    if (!g_persistence_dir.empty()) {
        // A --save-dir typed as the system resolves it needs no line; one that is relative, goes
        // through a link or has "." or ".." is named as resolved, so the saves are looked for
        // where they are.
        if (g_persistence_dir != without_trailing_slashes(g_persistence_dir_typed)) {
            std::fprintf(stderr, "[OTRT] Persistence files in %s\n", g_persistence_dir.c_str());
        }
        return;
    }
    std::string base = base_directory();
    if (!base.empty() && os_directory_writable(base.c_str())) {
        g_default_persistence_dir = base;
    } else if (char* pref = SDL_GetPrefPath("vesperline", "runtime")) {
        g_default_persistence_dir = pref;
        SDL_free(pref);
    } else {
        g_default_persistence_dir.clear();
    }
    // Without --save-dir the user learns from this line alone where the saves are.
    std::fprintf(stderr, "[OTRT] Persistence files in %s\n",
                 g_default_persistence_dir.empty() ? "the current directory" : g_default_persistence_dir.c_str());
}

// An unreadable save is kept under a new name beside it ("Quenmarsh.sav.unreadable-1", never
// replacing an earlier one) and the run starts from a fresh save, which it then writes as usual:
// one bad file must not turn saving off for the session or for every later run. Only when it
// cannot be moved aside does the run go on without writing over it.
static void set_aside_unreadable(OTContext* ctx, const char* path, const char* what, const std::string& reason) {
    std::string kept, error;
    if (os_set_aside_file(path, ".unreadable-", &kept, &error)) {
        std::fprintf(stderr, "[OTRT] Could not read %s '%s' (%s); kept it as '%s' and starting from a fresh save\n",
                     what, path, reason.c_str(), kept.c_str());
        return;
    }
    if (ctx) ctx->persistence_rejected = 1;
    std::fprintf(stderr,
                 "[OTRT] Rejected %s '%s' (%s) and could not keep it under another name (%s); automatic persistence "
                 "overwrite suppressed\n",
                 what, path, reason.c_str(), error.c_str());
}

// Whether `id` names the context's own save: only its own files are set aside or block the
// saves. A file read under another name (the title, or the save every cartridge shared before)
// that does not fit is simply not this cartridge's save and is left alone. A context without a
// save id reads under whatever name it is given, never the shared one.
static bool own_save_id(const OTContext* ctx, const char* id) {
    if (!ctx) return true;
    char own[64];
    ot_context_get_save_id(ctx, own);
    if (std::strcmp(own, id ? id : "") == 0) return true;
    return !ctx->save_id[0] && std::strcmp(id ? id : "", OT_GAME_SAVE_ID) != 0;
}

static bool load_exact(OTContext* ctx, const char* id, uint8_t* buffer, size_t size, const char* extension,
                       const char* what, bool (*valid)(const uint8_t* bytes) = nullptr) {
    char path[OT_PERSISTENT_PATH_MAX];
    if (!buffer || !sdl_get_persistent_path(path, id, extension)) return false;
    bool own = own_save_id(ctx, id);
    std::string error;
    FILE* file = os_open_regular_file(path, &error);
    if (!file) {
        // A missing or unreadable file is no rejection; a pipe, a device or a directory is: it
        // is no save, and no save may replace it.
        if (!own || !os_is_special_file(path)) return false;
        if (ctx) ctx->persistence_rejected = 1;
        std::fprintf(stderr, "[OTRT] Rejected %s '%s': not a regular file; automatic persistence overwrite suppressed\n",
                     what, path);
        return false;
    }
    std::vector<uint8_t> staged(size);
    size_t got = size ? std::fread(staged.data(), 1, size, file) : 0;
    uint8_t extra;
    bool at_end = std::fread(&extra, 1, 1, file) == 0 && std::feof(file);
    std::fclose(file);
    if (got == size && at_end && (!valid || valid(staged.data()))) {
        if (size) std::memcpy(buffer, staged.data(), size);
        return true;
    }
    if (!own) return false;
    std::string reason = got != size || !at_end ? "it is not exactly " + std::to_string(size) + " bytes long"
                                                : "its record is not one this program writes";
    set_aside_unreadable(ctx, path, what, reason);
    return false;
}

bool sdl_load_battery_ram(OTContext* ctx, const char* id, uint8_t* buffer, size_t size) {
    return load_exact(ctx, id, buffer, size, ".sav", "battery RAM");
}

static bool rtc_record_readable(const uint8_t* bytes) {
    OTRtcRecord decoded;
    return otrt_decode_rtc_persistence(bytes, &decoded, nullptr);
}

bool sdl_load_rtc_data(OTContext* ctx, const char* id, uint8_t* buffer, size_t size) {
    return load_exact(ctx, id, buffer, size, ".rtc", "RTC data",
                      size == OT_RTC_RECORD_SIZE ? rtc_record_readable : nullptr);
}

// A context retrying a file whose failure was reported already gets no second reason line.
static bool save_file(const OTContext* ctx, const char* id, const uint8_t* data, size_t size, const char* extension,
                      OTPersistenceTestTarget target) {
    char path[OT_PERSISTENT_PATH_MAX];
    if (!data || !sdl_get_persistent_path(path, id, extension)) return false;
    if (!ot_platform_save_directory_still_claimed()) return false;
    uint8_t file = target == OT_PERSIST_RTC_DATA ? OT_SAVE_FILE_CLOCK : OT_SAVE_FILE_BATTERY;
    return write_persistence_transaction(path, data, size, target, !(ctx && (ctx->save_failures_quiet & file)));
}

bool sdl_save_battery_ram(OTContext* ctx, const char* id, const uint8_t* data, size_t size) {
    return save_file(ctx, id, data, size, ".sav", OT_PERSIST_BATTERY_RAM);
}

bool sdl_save_rtc_data(OTContext* ctx, const char* id, const uint8_t* data, size_t size) {
    return save_file(ctx, id, data, size, ".rtc", OT_PERSIST_RTC_DATA);
}

bool write_persistence_transaction(const char* final_path, const uint8_t* data, size_t size,
                                   OTPersistenceTestTarget target, bool report_failure) {
    const char* label = target_label(target);
    OTStagedWrite outcome = os_write_file_staged(final_path, ".tmp-v1", data, size);
    if (outcome.result != OT_STAGED_WRITTEN && !report_failure) return false;
    switch (outcome.result) {
        case OT_STAGED_WRITTEN:
            return true;
        case OT_STAGED_OPEN_FAILED:
            std::fprintf(stderr, "[OTRT] %s transaction v1 could not stage '%s': %s; previous file retained\n", label,
                         outcome.staged_path.c_str(), outcome.error.c_str());
            return false;
        case OT_STAGED_WRITE_FAILED:
            std::fprintf(stderr,
                         "[OTRT] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu): %s; "
                         "previous file retained\n",
                         label, outcome.staged_path.c_str(), size, outcome.written, outcome.error.c_str());
            return false;
        case OT_STAGED_REPLACE_FAILED:
            std::fprintf(stderr, "[OTRT] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                         label, final_path, outcome.error.c_str());
            return false;
    }
    return false;
}

// A program killed while it wrote a save leaves its staged file behind under its own name (beside
// the save, or beside the file a link names). Any program may remove those of processes no
// longer running; a running program's own staged files are never touched.
void ot_platform_remove_abandoned_staged_files(const char* id) {
    char path[OT_PERSISTENT_PATH_MAX];
    for (const char* extension : {".sav", ".rtc"}) {
        if (sdl_get_persistent_path(path, id, extension)) os_remove_abandoned_staged_files(path, ".tmp-v1");
    }
    for (int slot = 1; slot <= 10; ++slot) {
        std::string extension = ".state" + std::to_string(slot);
        if (sdl_get_persistent_path(path, id, extension.c_str())) os_remove_abandoned_staged_files(path, ".tmp");
    }
}

// The locks of the places this process writes battery saves to (the battery file's and the
// clock record's, where links lead), each with the path it was taken at; held until the process
// ends, when the system releases them, so a killed program never leaves a lock behind.
struct HeldLock {
    std::string path;
    int fd;
};
static std::vector<HeldLock> g_battery_locks;
// Another program took a lock this one had lost (its directory removed and made again).
static bool g_battery_locks_lost = false;

// The lock beside the file a write to `path` reaches: "<its name>.lock" in its directory.
static bool lock_path_of(const char* path, std::string* lock_path) {
    try {
        *lock_path = fs::path(os_write_target(path)).replace_extension(".lock").string();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

enum class LockOutcome { kHeld, kInUse, kUnsupported };

// Whether the lock file at `path` is the one `lock` holds.
static bool holds(const HeldLock& lock, const std::string& path) {
    struct stat there, held;
    return stat(path.c_str(), &there) == 0 && fstat(lock.fd, &held) == 0 && there.st_dev == held.st_dev &&
           there.st_ino == held.st_ino;
}

// Opens the lock file at `path` (created when missing) and locks it without waiting: the
// descriptor, or -1 with errno set (EWOULDBLOCK: another process holds it).
static int open_locked(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int error = errno;
    close(fd);
    errno = error;
    return -1;
}

static std::string directory_of(const std::string& lock_path) {
    std::string dir = fs::path(lock_path).parent_path().string();
    return dir.empty() ? "." : dir;
}

// Takes the lock at `lock_path` unless this process holds that file already (two names of one
// directory, or the battery file and clock record side by side). A file system without locks
// still takes the saves; only the guard against a second program is missing.
static LockOutcome take_lock(const std::string& lock_path) {
    for (const HeldLock& held : g_battery_locks) {
        if (holds(held, lock_path)) return LockOutcome::kHeld;
    }
    int fd = open_locked(lock_path);
    if (fd < 0) {
        int error = errno;
        if (error == EWOULDBLOCK) {
            std::fprintf(stderr, "Save directory %s is in use by another running Vesperline; start this one with --save-dir DIR to keep its saves elsewhere\n",
                         directory_of(lock_path).c_str());
            return LockOutcome::kInUse;
        }
        std::fprintf(stderr, "[OTRT] Could not lock '%s' (%s); a second program on this save directory would not be noticed\n",
                     lock_path.c_str(), std::strerror(error));
        return LockOutcome::kUnsupported;
    }
    g_battery_locks.push_back({lock_path, fd});
    return LockOutcome::kHeld;
}

bool ot_platform_save_directory_still_claimed(void) {
    if (g_battery_locks_lost) return false;
    for (HeldLock& lock : g_battery_locks) {
        if (holds(lock, lock.path)) continue;
        int fd = open_locked(lock.path);
        if (fd >= 0) {
            close(lock.fd);
            lock.fd = fd;
            continue;
        }
        // No directory to lock (yet): the write fails there with the system's reason, and the
        // lock is taken again at the next save once the directory is back. A file system without
        // locks is let be, as at start-up.
        if (errno != EWOULDBLOCK) continue;
        g_battery_locks_lost = true;
        std::fprintf(stderr,
                     "[OTRT] Save directory %s is now in use by another running Vesperline, started there while "
                     "the directory was gone; this run writes no more saves there\n",
                     directory_of(lock.path).c_str());
        return false;
    }
    return true;
}

bool ot_platform_claim_battery_files(const char* id, bool clock) {
    char path[OT_PERSISTENT_PATH_MAX];
    const char* extensions[] = {".sav", clock ? ".rtc" : nullptr};
    for (const char* extension : extensions) {
        if (!extension) continue;
        if (!sdl_get_persistent_path(path, id, extension)) return false;
        if (os_is_special_file(path)) {
            std::fprintf(stderr, "[OTRT] '%s' is not a regular file, so it can hold no save; move it away or start with --save-dir DIR\n",
                         path);
            return false;
        }
    }
    if (!g_battery_locks.empty()) return true;
    // Each lock lies where its file really lives: beside the file a link names, so that two
    // programs whose save directories link to one battery file or one clock record cannot both
    // write it.
    for (const char* extension : extensions) {
        if (!extension) continue;
        std::string lock_path;
        if (!sdl_get_persistent_path(path, id, extension) || !lock_path_of(path, &lock_path)) {
            ot_platform_release_battery_files();
            return false;
        }
        if (take_lock(lock_path) == LockOutcome::kInUse) {
            ot_platform_release_battery_files();
            return false;
        }
    }
    return true;
}

void ot_platform_release_battery_files(void) {
    for (const HeldLock& lock : g_battery_locks) close(lock.fd);
    g_battery_locks.clear();
    g_battery_locks_lost = false;
}
