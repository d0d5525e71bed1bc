#include "app/runtime_standins.h"

#include <cstring>

#include "runtime/savestate.h"
#include "runtime/state_json.h"

void standin_ot_context_set_save_id(OTContext* ctx, const char* name) {
    if (ctx == nullptr) return;
    std::memset(ctx->save_id, 0, sizeof(ctx->save_id));
    if (name != nullptr) std::strncpy(ctx->save_id, name, sizeof(ctx->save_id) - 1);
}

bool standin_ot_context_write_state_json(OTContext* ctx, const char* path) {
    return ot_context_write_state_json(ctx, path);
}
bool standin_ot_context_save_state_file(OTContext* ctx, const char* path) { return ot_context_save_state_file(ctx, path); }
bool standin_ot_context_load_state_file(OTContext* ctx, const char* path) { return ot_context_load_state_file(ctx, path); }

uint32_t standin_otrt_data_mod_load_file(OTContext* ctx, const char* path) { return 1; }
const char* standin_otrt_data_mod_status_string(uint32_t status) {
    return status == 0 ? "ok" : "data modifications are not available in this build";
}
uint64_t standin_otrt_data_mod_entry_count(const OTContext* ctx) { return 0; }
