/*
 * Each function passes its arguments unchanged to the runtime function named without the prefix
 * and returns that result as it is, so nothing is checked or kept here.
 */
#include "app/runtime_standins.h"

#include "runtime/data_mod.h"
#include "runtime/persistence.h"
#include "runtime/savestate.h"
#include "runtime/state_json.h"

// Start-up sets the id before it claims the battery files, since the claim goes by it.
void standin_ot_context_set_save_id(OTContext* ctx, const char* name) { ot_context_set_save_id(ctx, name); }
bool standin_ot_context_write_state_json(OTContext* ctx, const char* path) {
    return ot_context_write_state_json(ctx, path);
}
bool standin_ot_context_save_state_file(OTContext* ctx, const char* path) { return ot_context_save_state_file(ctx, path); }
bool standin_ot_context_load_state_file(OTContext* ctx, const char* path) { return ot_context_load_state_file(ctx, path); }
// Zero means the modification is active; start-up gives up the run on any other status and prints
// its status string.
uint32_t standin_otrt_data_mod_load_file(OTContext* ctx, const char* path) { return otrt_data_mod_load_file(ctx, path); }
const char* standin_otrt_data_mod_status_string(uint32_t status) { return otrt_data_mod_status_string(status); }
uint64_t standin_otrt_data_mod_entry_count(const OTContext* ctx) { return otrt_data_mod_entry_count(ctx); }
