// Per-game glue: the default configuration and cartridge start-up.
#include "runtime/core/context.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/persistence.h"

const OTConfig* Quenmarsh_default_config() {
    static OTConfig config = [] {
        OTConfig c{};
        c.audio_enabled = 1;
        c.serial_enabled = 1;
        c.reserved_word = 100;
        return c;
    }();
    return &config;
}

bool Quenmarsh_init_after_code_check(OTContext* ctx, const uint8_t* image, uint64_t size) {
    bool loaded = ot_context_load_rom(ctx, image, size);
    ot_context_reset(ctx, true);
    return loaded;
}

bool Quenmarsh_init(OTContext* ctx, const uint8_t* image, uint64_t size) {
    bool loaded = Quenmarsh_init_after_code_check(ctx, image, size);
    // Translated code runs only where its bytes are this image's bytes; the image as read,
    // before any data modification, since translated routines keep the bytes they came from.
    // The reset runs no code, so the check may follow it.
    if (loaded) ot_dispatch_match_image(ctx->rom, ctx->rom_size);
    return loaded;
}
