/*
 * Keeps the host's sound settings, savestate slot and input bindings in a text file of key=value
 * lines, reading them into and writing them from globals shared with other modules. A load resets
 * those globals to defaults, then trims each line, splits it and hands it to apply_line, so a
 * setting that is absent or rejected keeps its default. Once the lines are applied, the effective
 * joypad state is recomputed from the new bindings. A save formats the same globals through a
 * writer callback given to the staged file write. The value texts made by binding_to_config_value
 * are the ones apply_binding_value parses, so the two must change together.
 */
#include "platform/prefs.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "os/os_file.h"
#include "platform/audio_output.h"
#include "platform/pacing.h"
#include "platform/savestate_slots.h"

namespace {

constexpr const char* kFileName = "runtime_prefs.ini";
constexpr int kLineMax = 256;  // 255 characters and the terminator; longer lines arrive in pieces
// The file the program writes has 78 short lines; nothing beyond this much text is read.
constexpr long kMaxFileBytes = 1 << 20;

// The casts to unsigned char matter: isspace is undefined for negative values, which plain char
// can give for non-ASCII bytes, as in a device name.
void trim(std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && std::isspace((unsigned char)text[begin])) ++begin;
    // Stopping at begin keeps an all-blank text from running backwards: both ends meet at the size
    // and the result is empty.
    size_t end = text.size();
    while (end > begin && std::isspace((unsigned char)text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

// Decimal as strtol reads it: leading blanks and a sign allowed, trailing text ignored, an
// out-of-range value saturated; but a value without any digit is not a number at all.
bool read_number(const char* text, long* out) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // strtol leaves end at the start when it finds no digits, so "abc" fails, while "12ms" gives
    // 12. On failure *out is untouched.
    if (end == text) return false;
    *out = value;
    return true;
}

// Only the exact text "0" means off; "false", "00" and an empty value all read as on.
bool read_flag(const std::string& value) { return value != "0"; }

// On a mismatch *rest keeps its old content. A text shorter than the prefix simply compares
// unequal.
bool starts_with(const std::string& text, const char* prefix, std::string* rest) {
    size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0) return false;
    *rest = text.substr(n);
    return true;
}

// Fields of "a:b:c", empty ones skipped.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t pos = 0;
    // The <= admits a position just past a trailing colon, which yields an empty field and is
    // skipped. "2::+" gives "2" and "+"; the last field sets pos to size + 1, which ends the loop.
    while (pos <= text.size()) {
        size_t next = text.find(':', pos);
        if (next == std::string::npos) next = text.size();
        if (next > pos) fields.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return fields;
}

enum BindingValueResult { kValueIgnored, kValueApplied };

// Writes *slot only when it returns kValueApplied, so an ignored value leaves the earlier binding,
// usually the default, in place. "none" is an applied value: it clears the slot.
BindingValueResult apply_binding_value(bool keyboard, const std::string& value, OTInputBinding* slot) {
    if (value == "none") {
        *slot = OTInputBinding{OT_BINDING_NONE, 0};
        return kValueApplied;
    }
    std::string rest;
    long n = 0;
    if (keyboard) {
        // The range is tested on the long before the cast to uint16_t; otherwise 65537 would wrap
        // to key 1.
        if (starts_with(value, "key:", &rest) && read_number(rest.c_str(), &n) && n >= 1 && n <= 511) {
            *slot = OTInputBinding{OT_BINDING_KEY, (uint16_t)n};
            return kValueApplied;
        }
        return kValueIgnored;
    }
    if (starts_with(value, "button:", &rest)) {
        if (!read_number(rest.c_str(), &n) || n < 0 || n > 20) return kValueIgnored;
        *slot = OTInputBinding{OT_BINDING_BUTTON, (uint16_t)n};
        return kValueApplied;
    }
    if (starts_with(value, "axis:", &rest)) {
        std::vector<std::string> fields = split_fields(rest);
        // The field count is tested before the number's range, so "axis:9" empties the slot while
        // "axis:9:+" is ignored and leaves it alone.
        if (fields.size() < 2) {
            // An axis without its number or direction cannot be completed: the slot is emptied.
            *slot = OTInputBinding{OT_BINDING_NONE, 0};
            return kValueApplied;
        }
        if (!read_number(fields[0].c_str(), &n) || n < 0 || n > 5) return kValueIgnored;
        // Any second field other than "+" selects the negative direction; further fields are not
        // looked at.
        uint32_t kind = fields[1] == "+" ? OT_BINDING_AXIS_POSITIVE : OT_BINDING_AXIS_NEGATIVE;
        *slot = OTInputBinding{kind, (uint16_t)n};
        return kValueApplied;
    }
    return kValueIgnored;
}

// "keyboard.<action>.<slot>" or "controller.<action>.<slot>". Returns whether a controller
// toggle_port_ui line was applied, for the carry-over rule of older files.
bool apply_binding_line(const std::string& key, const std::string& value) {
    std::string rest;
    bool keyboard;
    if (starts_with(key, "keyboard.", &rest)) {
        keyboard = true;
    } else if (starts_with(key, "controller.", &rest)) {
        keyboard = false;
    } else {
        return false;
    }
    // Splitting at the last dot leaves everything before it as the action name and only the slot
    // number after it.
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return false;
    OTInputAction action;
    if (!parse_input_action_name(rest.substr(0, dot).c_str(), &action)) return false;
    long slot = 0;
    // The slot indexes the binding tables below, so it must be checked here. A key ending in a dot
    // has no digits and is rejected too.
    if (!read_number(rest.c_str() + dot + 1, &slot) || slot < 0 || slot >= OT_INPUT_BINDING_SLOTS) return false;
    OTInputBinding* target = keyboard ? &g_keyboard_bindings[action][slot] : &g_controller_bindings[action][slot];
    if (apply_binding_value(keyboard, value, target) != kValueApplied) return false;
    // An explicit "none" for this action also counts as applied, so a file that unbinds it is not
    // taken for an older one.
    return !keyboard && action == OT_INPUT_TOGGLE_PORT_UI;
}

// When a key occurs twice, the later usable value wins. Unknown keys end in apply_binding_line,
// which drops them.
void apply_line(const std::string& key, const std::string& value, bool* port_ui_seen) {
    long n = 0;
    if (key == "audio.enabled") {
        g_audio_output_enabled = read_flag(value) ? 1 : 0;
    } else if (key == "audio.muted") {
        g_audio_muted.store(read_flag(value) ? 1 : 0);
    } else if (key == "audio.latency_ms") {
        // Zero and negative latencies are ignored. Where long has 64 bits, 5000000000 is capped at
        // 0xFFFFFFFF instead of wrapping in the cast.
        if (read_number(value.c_str(), &n) && n > 0) g_audio_latency_ms = n > 0xFFFFFFFFL ? 0xFFFFFFFFu : (uint32_t)n;
    } else if (key == "audio.volume_percent") {
        // Too high a volume is clamped, so 250 becomes 200, but a negative one is ignored.
        if (read_number(value.c_str(), &n) && n >= 0) g_audio_volume_percent.store(n > 200 ? 200 : (int32_t)n);
    } else if (key == "audio.device_name") {
        g_audio_target_device_name = value;
    } else if (key == "savestate.slot") {
        if (read_number(value.c_str(), &n) && n >= 0 && n < OT_SAVESTATE_SLOT_COUNT) g_savestate_slot = (int)n;
    } else if (apply_binding_line(key, value)) {
        *port_ui_seen = true;
    }
}

// The savestate status text and max speed mode are reset here as well, though the file does not
// store them, so every load clears them.
void apply_defaults(void) {
    apply_default_audio_preferences();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status[0] = '\0';
    g_max_speed_mode = 0;
}

// The whole file, one setting a line (the staged write's writer; no state of its own).
bool write_all_lines(FILE* file, void*) {
    bool ok = true;
    // The fprintf runs as the argument, before ok is tested, so later lines are still attempted
    // after a failure; ok stays false once any line fails.
    auto line = [&](int written) { ok = ok && written > 0; };
    line(std::fprintf(file, "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0));
    line(std::fprintf(file, "audio.muted=%d\n", g_audio_muted.load() ? 1 : 0));
    line(std::fprintf(file, "audio.latency_ms=%u\n", g_audio_latency_ms));
    line(std::fprintf(file, "audio.volume_percent=%u\n", (unsigned)g_audio_volume_percent.load()));
    line(std::fprintf(file, "audio.device_name=%s\n", g_audio_target_device_name.c_str()));
    line(std::fprintf(file, "savestate.slot=%d\n", g_savestate_slot));
    char value[OT_BINDING_CONFIG_VALUE_MAX];
    for (int pass = 0; pass < 2; ++pass) {
        const char* prefix = pass == 0 ? "keyboard" : "controller";
        OTInputBinding(*table)[OT_INPUT_BINDING_SLOTS] = pass == 0 ? g_keyboard_bindings : g_controller_bindings;
        for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
            for (int slot = 0; slot < OT_INPUT_BINDING_SLOTS; ++slot) {
                binding_to_config_value(table[action][slot], value);
                line(std::fprintf(file, "%s.%s.%d=%s\n", prefix, input_action_config_name((OTInputAction)action), slot,
                                  value));
            }
        }
    }
    return ok;
}

}  // namespace

std::string runtime_preferences_path(void) {
    std::filesystem::path path;
    char* base = SDL_GetPrefPath("vesperline", "runtime");
    if (base != nullptr) {
        path = std::filesystem::path(base) / kFileName;
        // SDL allocated this string and the caller must free it; path already holds its own copy.
        SDL_free(base);
        std::error_code ec;
        // The error code overload does not throw. A failure here is passed over and shows up when
        // the file is opened or written.
        std::filesystem::create_directories(path.parent_path(), ec);
    } else {
        path = kFileName;
    }
    return path.lexically_normal().string();
}

void apply_default_audio_preferences(void) {
    g_audio_output_enabled = 1;
    g_audio_muted.store(0);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100);
    g_audio_target_device_name.clear();
}

bool load_runtime_preferences(void) {
    std::string path = runtime_preferences_path();
    // A program killed while it wrote the preferences left its staged file behind.
    os_remove_abandoned_staged_files(path.c_str(), ".tmp");
    return load_runtime_preferences_from(path.c_str());
}

void save_runtime_preferences(void) {
    std::string path = runtime_preferences_path();
    if (!path.empty()) save_runtime_preferences_to(path.c_str());
}

// Returns false only for a path that exists as something other than a regular file. A null, empty
// or missing path still returns true, with the defaults applied.
bool load_runtime_preferences_from(const char* path) {
    apply_defaults();
    bool port_ui_seen = false;
    bool usable = true;
    std::string error;
    bool missing = false;
    FILE* file = path != nullptr && path[0] != '\0' ? os_open_regular_file(path, &error, &missing) : nullptr;
    if (file == nullptr && path != nullptr && path[0] != '\0' && os_is_special_file(path)) {
        std::fprintf(stderr, "[SDL] Runtime prefs %s is not a regular file; move it away to start\n", path);
        usable = false;
    }
    if (file != nullptr) {
        char buffer[kLineMax];
        // The size limit is tested before each read, so the last piece may run slightly past it.
        while (std::ftell(file) < kMaxFileBytes && std::fgets(buffer, sizeof(buffer), file) != nullptr) {
            std::string line = buffer;
            trim(line);
            if (line.empty() || line[0] == '#') continue;
            // Only the first '=' splits the line, so a device name may contain one:
            // "audio.device_name=A=B" gives the value "A=B".
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            trim(key);
            trim(value);
            if (key.empty()) continue;
            apply_line(key, value, &port_ui_seen);
        }
        std::fclose(file);
    }
    // Older files predate toggle_port_ui, whose default is the right stick click; their menu
    // binding on that button would otherwise fire both actions.
    OTInputBinding& old_menu = g_controller_bindings[OT_INPUT_TOGGLE_MENU][1];
    if (!port_ui_seen && old_menu.kind == OT_BINDING_BUTTON && old_menu.code == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
        old_menu = OTInputBinding{OT_BINDING_NONE, 0};
    }
    // Needed even when no file was read, because the defaults alone may have replaced the bindings
    // this state is derived from.
    update_effective_joypad_state();
    return usable;
}

// The new file is written beside the old one and renamed over it only once every byte is known
// to be on the disk: a crash or a full disk mid-save leaves the previous bindings intact.
bool save_runtime_preferences_to(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    OTStagedWrite outcome = os_write_file_staged_with(path, ".tmp", write_all_lines, nullptr);
    bool ok = outcome.result == OT_STAGED_WRITTEN;
    if (!ok) std::fprintf(stderr, "[SDL] Failed to save runtime prefs to %s (%s)\n", path, outcome.error.c_str());
    return ok;
}

// The array parameter is really a pointer, so sizeof(out) would give the pointer's size; hence the
// explicit constant, which the caller's buffer must match. Axis 2 in the positive direction
// becomes "axis:2:+".
void binding_to_config_value(OTInputBinding binding, char out[OT_BINDING_CONFIG_VALUE_MAX]) {
    switch (binding.kind) {
        case OT_BINDING_KEY: std::snprintf(out, OT_BINDING_CONFIG_VALUE_MAX, "key:%d", binding.code); break;
        case OT_BINDING_BUTTON: std::snprintf(out, OT_BINDING_CONFIG_VALUE_MAX, "button:%d", binding.code); break;
        case OT_BINDING_AXIS_POSITIVE: std::snprintf(out, OT_BINDING_CONFIG_VALUE_MAX, "axis:%d:+", binding.code); break;
        case OT_BINDING_AXIS_NEGATIVE: std::snprintf(out, OT_BINDING_CONFIG_VALUE_MAX, "axis:%d:-", binding.code); break;
        // Any kind without a case of its own is stored as "none", and so loads as an empty slot.
        default: std::snprintf(out, OT_BINDING_CONFIG_VALUE_MAX, "none"); break;
    }
}
