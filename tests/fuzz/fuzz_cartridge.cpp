// Cartridge images: the header facts and model choice, the load (bank controller, RAM sizing)
// and a few thousand cycles of running whatever the image holds.
#include <cstddef>
#include <cstdint>

#include "app/startup.h"
#include "runtime/core/run_loop.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > OT_MAX_ROM_SIZE) return 0;
    OTConfig config = fuzz_config();
    ot_apply_header_facts(data, size, &config);
    // The last byte picks the model option, so every choice meets every header.
    static const char* const kModels[] = {"auto", "mk1", "mk2"};
    if (!ot_choose_model(kModels[data[size - 1] % 3], &config)) return 0;
    OTContext* ctx = ot_context_create(&config);
    fuzz_require(ctx != nullptr, "context created");
    if (Quenmarsh_init(ctx, data, size)) ot_run_cycles(ctx, 6000);
    ot_context_destroy(ctx);
    return 0;
}
