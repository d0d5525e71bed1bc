// The differential runner's input script: the parser, then the joypad word it gives frame by
// frame, with and without a machine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/differential.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = fuzz_text(data, size);
    std::unique_ptr<OTDiffInputScript> script(new OTDiffInputScript());
    char message[OT_DIFF_MESSAGE_SIZE] = {};
    if (!ot_diff_parse_input_script(text.c_str(), script.get(), message)) {
        fuzz_require(message[0] != '\0', "a refused script says why");
        return 0;
    }
    fuzz_require(script->count <= OT_DIFF_MAX_INPUT_ENTRIES, "entry count within bounds");
    OTContext* ctx = fuzz_shared_context();
    uint16_t word = 0;
    for (int frame = 0; frame < 64; ++frame) {
        ot_diff_apply_input_state(script.get(), frame % 2 ? ctx : nullptr, &word);
        ctx->cycles += 70224;
        ++script->current_frame;
    }
    return 0;
}
