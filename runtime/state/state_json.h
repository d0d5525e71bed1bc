// The JSON state dump: registers, counters, the video unit's line and mode, the clock and
// selected memory ranges, in a fixed key order.
#pragma once

#include "runtime/core/context.h"

// Writes the document to `path`; true when all of it was written, flushed and closed.
bool ot_context_write_state_json(const OTContext* ctx, const char* path);
