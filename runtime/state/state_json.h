// The JSON state dump: registers, counters, the video unit's line and mode, the clock and
// selected memory ranges, in a fixed key order.
#pragma once

#include <string>

#include "runtime/core/context.h"

// Writes the document to `path` through the staged write; true when all of it reached the file.
// On failure whatever lay at `path` is left as it was and `error` receives the reason.
bool ot_context_write_state_json(const OTContext* ctx, const char* path, std::string* error = nullptr);

// Removes the staged files that dumps to `path` left behind when their process was killed (only
// those of processes no longer running).
void ot_remove_abandoned_state_json_staging(const char* path);
