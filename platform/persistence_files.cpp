#include "platform/persistence_files.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "os/os_file.h"

namespace fs = std::filesystem;

static std::string g_persistence_dir;          // --save-dir, absolute and normalised
static std::string g_default_persistence_dir;  // chosen at start-up when no --save-dir is given

static const char* target_label(OTPersistenceTestTarget target) {
    return target == OT_PERSIST_RTC_DATA ? "RTC data" : "battery RAM";
}

std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return std::string();
    try {
        return fs::path(path).lexically_normal().string();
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
        path = dir.empty() ? resolve_writable_path(file.c_str())
                           : (fs::path(dir) / file).lexically_normal().string();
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
    std::string normalised;
    try {
        normalised = fs::absolute(fs::path(path)).lexically_normal().string();
        std::error_code ec;
        if (!fs::is_directory(fs::status(normalised, ec)) || ec) return false;
    } catch (const std::exception&) {
        return false;
    }
    // A directory that takes no files would lose every save of the run, and only at its end.
    if (!os_directory_writable(normalised.c_str())) return false;
    while (normalised.size() > 1 && normalised.back() == '/') normalised.pop_back();
    g_persistence_dir = normalised;
    return true;
}

void ot_platform_choose_default_persistence_dir(void) {
    if (!g_persistence_dir.empty()) return;
    std::string base = base_directory();
    if (!base.empty() && os_directory_writable(base.c_str())) {
        g_default_persistence_dir = base;
    } else if (char* pref = SDL_GetPrefPath("vesperline", "runtime")) {
        g_default_persistence_dir = pref;
        SDL_free(pref);
    } else {
        g_default_persistence_dir.clear();
    }
    std::fprintf(stderr, "[OTRT] Persistence files in %s\n",
                 g_default_persistence_dir.empty() ? "the current directory" : g_default_persistence_dir.c_str());
}

static bool load_exact(OTContext* ctx, const char* id, uint8_t* buffer, size_t size, const char* extension,
                       const char* what) {
    char path[OT_PERSISTENT_PATH_MAX];
    if (!buffer || !sdl_get_persistent_path(path, id, extension)) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;  // a missing file is no rejection
    std::vector<uint8_t> staged(size);
    size_t got = size ? std::fread(staged.data(), 1, size, file) : 0;
    uint8_t extra;
    bool at_end = std::fread(&extra, 1, 1, file) == 0 && std::feof(file);
    std::fclose(file);
    if (got == size && at_end) {
        if (size) std::memcpy(buffer, staged.data(), size);
        return true;
    }
    if (ctx) ctx->persistence_rejected = 1;
    std::fprintf(stderr, "[OTRT] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite suppressed\n",
                 what, path, size);
    return false;
}

bool sdl_load_battery_ram(OTContext* ctx, const char* id, uint8_t* buffer, size_t size) {
    return load_exact(ctx, id, buffer, size, ".sav", "battery RAM");
}

bool sdl_load_rtc_data(OTContext* ctx, const char* id, uint8_t* buffer, size_t size) {
    return load_exact(ctx, id, buffer, size, ".rtc", "RTC data");
}

static bool save_file(const char* id, const uint8_t* data, size_t size, const char* extension,
                      OTPersistenceTestTarget target) {
    char path[OT_PERSISTENT_PATH_MAX];
    if (!data || !sdl_get_persistent_path(path, id, extension)) return false;
    return write_persistence_transaction(path, data, size, target);
}

bool sdl_save_battery_ram(OTContext*, const char* id, const uint8_t* data, size_t size) {
    return save_file(id, data, size, ".sav", OT_PERSIST_BATTERY_RAM);
}

bool sdl_save_rtc_data(OTContext*, const char* id, const uint8_t* data, size_t size) {
    return save_file(id, data, size, ".rtc", OT_PERSIST_RTC_DATA);
}

bool write_persistence_transaction(const char* final_path, const uint8_t* data, size_t size,
                                   OTPersistenceTestTarget target) {
    const char* label = target_label(target);
    std::string staged = std::string(final_path) + ".tmp-v1";
    OTStagedWrite outcome = os_write_file_staged(final_path, staged.c_str(), data, size);
    switch (outcome.result) {
        case OT_STAGED_WRITTEN:
            return true;
        case OT_STAGED_OPEN_FAILED:
            std::fprintf(stderr, "[OTRT] %s transaction v1 could not stage '%s': %s; previous file retained\n", label,
                         staged.c_str(), outcome.error.c_str());
            return false;
        case OT_STAGED_WRITE_FAILED:
            std::fprintf(stderr,
                         "[OTRT] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu); previous file retained\n",
                         label, staged.c_str(), size, outcome.written);
            return false;
        case OT_STAGED_REPLACE_FAILED:
            std::fprintf(stderr, "[OTRT] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                         label, final_path, outcome.error.c_str());
            return false;
    }
    return false;
}
