// Frame dumps as binary PPM images.
#include "platform/frame_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "os/os_file.h"
#include "platform/persistence_files.h"

int32_t g_dump_frames[OT_DUMP_LIST_MAX];
int32_t g_dump_count = 0;
int32_t g_dump_present_frames[OT_DUMP_LIST_MAX];
int32_t g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 144;

// Returns how many numbers after the first 100 were left out.
int32_t parse_frame_list(const char* list, int32_t* out, int32_t* count) {
    if (list == nullptr) return 0;
    int32_t n = 0;
    int32_t left_out = 0;
    const char* p = list;
    while (*p != '\0') {
        if (*p == ',') {
            ++p;
            continue;
        }
        if (n == OT_DUMP_LIST_MAX) {
            ++left_out;
            while (*p != '\0' && *p != ',') ++p;
            continue;
        }
        // Read as an unsigned decimal: blanks and a plus sign may come first, then only the
        // leading digits count; a field without them is frame 0. Values beyond 32 bits saturate
        // rather than wrap onto a real frame number.
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
        if (*p == '+') ++p;
        uint64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (uint64_t)(*p - '0');
            if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
            ++p;
        }
        out[n++] = (int32_t)(uint32_t)value;
        while (*p != '\0' && *p != ',') ++p;
    }
    *count = n;
    return left_out;
}

bool list_contains(const int32_t* list, int32_t count, int32_t value) {
    for (int32_t i = 0; i < count; ++i) {
        if (list[i] == value) return true;
    }
    return false;
}

// False with the reason in `error` when the image did not reach the file.
bool write_ppm_file(const std::string& path, const uint32_t* picture, std::string* error) {
    // A pipe, a device or a directory at the path is no image file: refused as every staged
    // output refuses it, and never waited on (a plain open of a pipe waits for a reader forever).
    if (os_is_special_file(path.c_str())) {
        *error = "not a regular file";
        return false;
    }
    FILE* f = os_open_output_file(path.c_str(), error);
    if (f == nullptr) return false;
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight) > 0;
    uint8_t row[kWidth * 3];
    for (int y = 0; ok && y < kHeight; ++y) {
        const uint32_t* src = picture + y * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            row[x * 3 + 0] = (uint8_t)(src[x] >> 16);
            row[x * 3 + 1] = (uint8_t)(src[x] >> 8);
            row[x * 3 + 2] = (uint8_t)src[x];
        }
        ok = std::fwrite(row, 1, sizeof(row), f) == sizeof(row);
    }
    if (!ok) *error = std::strerror(errno);
    // A full disk often shows only when the buffered data is flushed at close.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        *error = std::strerror(errno);
    }
    // Leave no truncated image behind; only a plain file is removed (never a device the path named).
    std::error_code ec;
    if (!ok && std::filesystem::is_regular_file(path, ec)) std::remove(path.c_str());
    return ok;
}

}  // namespace

int32_t frame_dump_set_frames(const char* list) { return parse_frame_list(list, g_dump_frames, &g_dump_count); }

int32_t frame_dump_set_present_frames(const char* list) {
    return parse_frame_list(list, g_dump_present_frames, &g_dump_present_count);
}

void frame_dump_set_prefix(const char* prefix) {
    if (prefix != nullptr) g_screenshot_prefix = prefix;
}

uint32_t frame_hash(const uint32_t* picture) {
    uint32_t h = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) h = (h * 33u) ^ picture[i];
    return h;
}

bool save_ppm(const char* path, const uint32_t* picture, int32_t frame_number) {
    std::string normal = resolve_writable_path(path);
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(picture));
    std::string error = "no file name";
    if (normal.empty() || !write_ppm_file(normal, picture, &error)) {
        std::fprintf(stderr, "[AUTO] Failed to save screenshot: %s (%s)\n",
                     normal.empty() ? (path != nullptr ? path : "") : normal.c_str(), error.c_str());
        return false;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", normal.c_str());
    return true;
}

void frame_dump_on_present(const uint32_t* picture, bool guest_frame, int32_t frame_count, uint64_t present_count) {
    if (picture == nullptr) return;
    char name[64];
    if (guest_frame && list_contains(g_dump_frames, g_dump_count, frame_count)) {
        std::snprintf(name, sizeof(name), "_%05d.ppm", frame_count);
        save_ppm((g_screenshot_prefix + name).c_str(), picture, frame_count);
    }
    if (list_contains(g_dump_present_frames, g_dump_present_count, frame_count)) {
        std::snprintf(name, sizeof(name), "_guest_%05d_present_%06llu.ppm", frame_count,
                      (unsigned long long)present_count);
        save_ppm((g_screenshot_prefix + name).c_str(), picture, frame_count);
    }
}
