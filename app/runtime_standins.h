// Stand-ins for runtime services the program entry calls whose owners have not published them
// yet. Each keeps the behaviour the caller needs (or reports itself as unavailable) and goes
// away when the real service is declared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/context.h"

// Names the persistence files of the context (at most 63 characters).
void standin_ot_context_set_save_id(OTContext* ctx, const char* name);

// Forward to the savestate and JSON dump services; kept for callers not yet moved to the real
// names.
bool standin_ot_context_write_state_json(OTContext* ctx, const char* path);
bool standin_ot_context_save_state_file(OTContext* ctx, const char* path);
bool standin_ot_context_load_state_file(OTContext* ctx, const char* path);

// Data modifications: unavailable until their loader lands.
uint32_t standin_otrt_data_mod_load_file(OTContext* ctx, const char* path);
const char* standin_otrt_data_mod_status_string(uint32_t status);
uint64_t standin_otrt_data_mod_entry_count(const OTContext* ctx);
