// The preferences file "runtime_prefs.ini": sound settings, the active savestate slot and every
// keyboard and controller binding, kept across runs. Display and speed settings are not stored.
#pragma once

#include <string>

#include "platform/input.h"

enum { OT_BINDING_CONFIG_VALUE_MAX = 64 };

// "runtime_prefs.ini" in SDL's per-user preference directory for "vesperline"/"runtime" (or in
// the current directory when SDL offers none), in lexically normal form.
std::string runtime_preferences_path(void);

// Defaults first, then whatever the file holds; a missing file or a bad line keeps the defaults.
// Only a regular file is read, and only its first megabyte: false, after one line, when the path
// names a pipe, a device or a directory (the defaults are then in force).
bool load_runtime_preferences(void);
// Rewrites the whole file; a failure prints one line and keeps the previous file.
void save_runtime_preferences(void);

// The same two on an explicit path. The save returns whether the new file is in place.
bool load_runtime_preferences_from(const char* path);
bool save_runtime_preferences_to(const char* path);

// Sound output on, unmuted, 80 ms latency, volume 100 %, the system's default device.
void apply_default_audio_preferences(void);

// "none", "key:N", "button:N", "axis:N:+" or "axis:N:-".
void binding_to_config_value(OTInputBinding binding, char out[OT_BINDING_CONFIG_VALUE_MAX]);
