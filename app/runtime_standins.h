// Former stand-ins, now forwarding to the real services; kept for callers not yet moved to the
// real names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/context.h"

void standin_ot_context_set_save_id(OTContext* ctx, const char* name);
bool standin_ot_context_write_state_json(OTContext* ctx, const char* path);
bool standin_ot_context_save_state_file(OTContext* ctx, const char* path);
bool standin_ot_context_load_state_file(OTContext* ctx, const char* path);
uint32_t standin_otrt_data_mod_load_file(OTContext* ctx, const char* path);
const char* standin_otrt_data_mod_status_string(uint32_t status);
uint64_t standin_otrt_data_mod_entry_count(const OTContext* ctx);
