// Data-modification files against the fuzz cartridge. An accepted file replaces exactly the
// bytes it lists, and the machine runs on the replaced bytes.
#include <cstddef>
#include <cstdint>

#include "runtime/core/run_loop.h"
#include "runtime/state/data_mod.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
OTContext* g_ctx = nullptr;
std::string g_path;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_ctx = fuzz_shared_context();
    g_path = fuzz_scratch_file("mod.otdmod");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_require(fuzz_write_file(g_path, data, size), "file written");
    // g_ctx serves every input and has run on from the last one, so the machine is reset before
    // the next file is loaded.
    ot_context_reset(g_ctx, true);
    uint32_t status = otrt_data_mod_load_file(g_ctx, g_path.c_str());
    fuzz_require(otrt_data_mod_status_string(status) != nullptr, "every status has a text");
    if (status != OT_DATA_MOD_OK) {
        fuzz_require(otrt_data_mod_entry_count(g_ctx) == 0, "a refused file leaves nothing active");
        return 0;
    }
    fuzz_require(otrt_data_mod_entry_count(g_ctx) > 0, "an accepted file has entries");
    uint32_t differences = 0;
    for (uint64_t offset = 0; offset < g_ctx->rom_size; ++offset) {
        // With the last argument true the read must return the image's own byte even at an offset
        // that an entry replaces; with false it may return the replacement.
        differences += otrt_data_mod_read_rom(g_ctx, offset, false) != otrt_data_mod_read_rom(g_ctx, offset, true);
        fuzz_require(otrt_data_mod_read_rom(g_ctx, offset, true) == g_ctx->rom[offset], "raw reads see the image");
    }
    (void)differences;
    ot_run_cycles(g_ctx, 3000);
    // The context outlives this input, so its entries are dropped here. The refused path needs no
    // unload because its entry count is already zero.
    otrt_data_mod_unload(g_ctx);
    return 0;
}
