// Input scripts (--input): the parser, and the installed script driving the joypad lines over a
// stretch of frames and cycles.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/input_script.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz_text(data, size);
    if (!input_script_install(text.c_str())) {
        fuzz_require(input_script_count() == 0, "a refused script installs nothing");
        return 0;
    }
    fuzz_require(input_script_count() <= OT_INPUT_SCRIPT_MAX_ENTRIES, "entry count within bounds");
    OTContext* ctx = fuzz_shared_context();
    for (uint64_t frame = 0; frame < 64; ++frame) {
        input_script_evaluate(ctx, frame * 70224 + (frame * 997) % 70224, frame);
    }
    input_script_evaluate(ctx, UINT64_MAX, UINT64_MAX);
    input_script_install(nullptr);
    return 0;
}
