// Battery RAM and clock files as the host reads them at cartridge load. A file that is accepted
// is written back at the end and reads back the same; a rejected one suppresses every save.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/persistence_files.h"
#include "runtime/core/run_loop.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string g_battery_path;
std::string g_clock_path;

void place(const std::string& path, bool present, const uint8_t* data, size_t size) {
    std::remove(path.c_str());
    if (present) fuzz_require(fuzz_write_file(path, data, size), "file written");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_require(ot_platform_set_persistence_dir(fuzz_scratch_dir().c_str()), "persistence directory");
    char path[OT_PERSISTENT_PATH_MAX];
    fuzz_require(sdl_get_persistent_path(path, "Quenmarsh", ".sav"), "battery path");
    g_battery_path = path;
    fuzz_require(sdl_get_persistent_path(path, "Quenmarsh", ".rtc"), "clock path");
    g_clock_path = path;
    return 0;
}

// Input: a flag byte (bit 0: a battery file exists, bit 1: a clock file exists), a 16-bit
// little-endian battery file length, the battery file, then the clock file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint8_t flags = data[0];
    size_t battery_size = data[1] | data[2] << 8;
    data += 3;
    size -= 3;
    if (battery_size > size) battery_size = size;
    place(g_battery_path, flags & 1, data, battery_size);
    place(g_clock_path, flags & 2, data + battery_size, size - battery_size);

    OTContext* ctx = fuzz_create_context(true);
    fuzz_require(ctx != nullptr, "context created");
    ot_run_cycles(ctx, 3000);
    bool rejected = ctx->persistence_rejected != 0;
    std::vector<uint8_t> ram(ctx->eram, ctx->eram + ctx->eram_size);
    std::vector<uint8_t> old_battery = fuzz_read_file(g_battery_path);
    std::vector<uint8_t> old_clock = fuzz_read_file(g_clock_path);
    ot_context_destroy(ctx);  // writes both files back unless something was rejected

    if (rejected) {
        fuzz_require(fuzz_read_file(g_battery_path) == old_battery, "battery file kept after a rejection");
        fuzz_require(fuzz_read_file(g_clock_path) == old_clock, "clock file kept after a rejection");
        return 0;
    }
    fuzz_require(fuzz_read_file(g_battery_path) == ram, "battery file holds the RAM");
    OTContext* again = fuzz_create_context(true);
    fuzz_require(again != nullptr, "second context created");
    fuzz_require(again->persistence_rejected == 0, "files written back are accepted");
    fuzz_require(std::vector<uint8_t>(again->eram, again->eram + again->eram_size) == ram,
                 "battery RAM reads back as written");
    again->callbacks = OTPlatformCallbacks{};  // no second write
    ot_context_destroy(again);
    return 0;
}
