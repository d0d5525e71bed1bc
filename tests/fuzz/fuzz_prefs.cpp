// The preferences file: whatever it holds loads without harm, and saving what was loaded,
// loading that and saving again writes the same file.
#include <cstddef>
#include <cstdint>

#include "platform/prefs.h"
#include "tests/fuzz/fuzz_support.h"

namespace {
std::string g_input;
std::string g_first;
std::string g_second;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_input = fuzz_scratch_file("input.ini");
    g_first = fuzz_scratch_file("first.ini");
    g_second = fuzz_scratch_file("second.ini");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_require(fuzz_write_file(g_input, data, size), "file written");
    load_runtime_preferences_from(g_input.c_str());
    fuzz_require(save_runtime_preferences_to(g_first.c_str()), "first save");
    load_runtime_preferences_from(g_first.c_str());
    fuzz_require(save_runtime_preferences_to(g_second.c_str()), "second save");
    fuzz_require(fuzz_read_file(g_first) == fuzz_read_file(g_second), "save, load and save give the same file");
    return 0;
}
