// The context side of persistence: the image copy and cartridge RAM set-up.
// (Battery RAM and the clock record: battery.cpp.)
#include "runtime/state/persistence.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/state/data_mod.h"

namespace {

// The largest image the bank controllers can address: 512 banks of 16 KiB.
constexpr uint64_t kMaxImageSize = 512ull * 0x4000;

}  // namespace

uint64_t ot_cart_ram_size(uint8_t type, uint8_t size_code) {
    // The controller with built-in RAM has 512 half-bytes whatever the header says.
    if (type == 0x05 || type == 0x06) return 512;
    switch (size_code) {
        case 1: return 0x800;
        case 2: return 0x2000;
        case 3: return 0x8000;
        case 4: return 0x20000;
        case 5: return 0x10000;
        default: return 0;
    }
}

namespace {

// Every cartridge carries the console's logo bitmap at 0x104-0x133; a multi-game cartridge
// repeats it in the second game's header at the start of bank 0x10. Comparing against the
// image's own logo finds that wiring without keeping a copy of the bitmap here; a blank logo
// area is no logo.
bool has_second_header_logo(const uint8_t* image, uint64_t size) {
    if (size < 0x40134) return false;
    const uint8_t* logo = image + 0x104;
    bool blank = true;
    for (int i = 1; i < 48; ++i) blank = blank && logo[i] == logo[0];
    return !blank && std::memcmp(image + 0x40104, logo, 48) == 0;
}

}  // namespace

bool ot_cart_type_has_battery(uint8_t type) {
    switch (type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

bool ot_cart_type_has_clock(uint8_t type) { return type == 0x0F || type == 0x10; }

bool ot_context_load_rom(OTContext* ctx, const uint8_t* image, uint64_t size) {
    if (!ctx) return false;
    if (!image || size == 0) {
        std::fprintf(stderr, "[OTRT] No cartridge image to load\n");
        return false;
    }
    if (size > kMaxImageSize) {
        std::fprintf(stderr, "[OTRT] Cartridge image of %llu bytes is larger than the %llu bytes a cartridge can map\n",
                     (unsigned long long)size, (unsigned long long)kMaxImageSize);
        return false;
    }
    otrt_data_mod_unload(ctx);

    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;
    otrt_refresh_rom_map(ctx);
    uint8_t* copy = (uint8_t*)std::malloc((size_t)size);
    if (!copy) return false;
    std::memcpy(copy, image, (size_t)size);
    ctx->rom = copy;
    ctx->rom_size = size;
    otrt_refresh_rom_map(ctx);

    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    if (size < 0x14A) return true;

    uint8_t type = copy[0x147];
    ctx->mbc_type = type;
    // A multi-game cartridge carries a second header, logo included, at the start of bank 0x10.
    ctx->mbc1_multicart = (type >= 0x01 && type <= 0x03 && has_second_header_logo(copy, size)) ? 1 : 0;
    otrt_refresh_rom_map(ctx);

    otrt_battery_watch_stop(ctx);
    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
    uint64_t ram_size = ot_cart_ram_size(type, copy[0x149]);
    if (ram_size != 0) {
        uint8_t* ram = (uint8_t*)std::calloc((size_t)ram_size, 1);
        if (!ram) return true;
        ctx->eram = ram;
        ctx->eram_size = ram_size;
        std::printf("[OTRT] Allocated %zu bytes for External RAM\n", (size_t)ram_size);
    }

    // A clock cartridge keeps its clock record whether or not it also has RAM.
    if (ot_cart_type_has_battery(type)) {
        ot_context_try_load_battery_ram(ctx);
        ot_context_try_load_rtc(ctx);
        otrt_battery_watch_start(ctx);
    }
    return true;
}
