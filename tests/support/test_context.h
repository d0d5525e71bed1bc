// Contexts for tests: owned by a smart pointer, with a test cartridge loaded.
#pragma once

#include <memory>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "tests/support/test_cart.h"

struct ContextDeleter {
    void operator()(OTContext* ctx) const { ot_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<OTContext, ContextDeleter>;

// A context of the given configuration (sound off unless asked for) without a cartridge.
inline ContextPtr make_bare_context(int model = 0, uint8_t compat = 0, uint8_t audio = 0) {
    OTConfig config = *Quenmarsh_default_config();
    config.model = model;
    config.mk2_compatibility_mode = compat;
    config.audio_enabled = audio;
    return ContextPtr(ot_context_create(&config));
}

// The same with the cartridge loaded and reset for power-on; null when either step fails.
inline ContextPtr make_test_context(const TestCart& cart, int model = 0, uint8_t compat = 0, uint8_t audio = 0) {
    ContextPtr ctx = make_bare_context(model, compat, audio);
    std::vector<uint8_t> image = build_test_cart(cart);
    if (ctx && !Quenmarsh_init(ctx.get(), image.data(), image.size())) ctx.reset();
    return ctx;
}

// Runs a test program a frame at a time until it reaches `pc` (its final loop), at most
// `max_frames` frames; the caller checks `pc` afterwards.
inline void run_until_pc(OTContext* ctx, uint16_t pc, int max_frames = 30) {
    for (int frame = 0; frame < max_frames && ctx->pc != pc; ++frame) {
        ot_reset_frame(ctx);
        ctx->stopped = 0;
        ot_run_cycles(ctx, 0);
    }
}
