// Runs one cartridge on two machines side by side, one catching the video unit up on every tick
// (eager) and one catching it up only when something can observe it (lazy), and checks that the
// guest sees exactly the same on both.
//
// After every instruction: registers, flags, the interrupt state, IF and IE, the cycle counters,
// work RAM, HRAM and cartridge RAM. Every few hundred instructions and at every frame's end: the
// whole machine, against a synced copy of the lazy machine, so that the lazy machine keeps its
// own schedule (syncing it would hide a wrong guess of its next event). At every frame's end:
// the picture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/video/ppu.h"
#include "tests/support/same_machine.h"

// A deep copy of a machine's state, for looking at it without touching the original.
struct MachineCopy {
    OTContext ctx;
    std::vector<uint8_t> wram, vram, oam, hram, io, eram;
    std::unique_ptr<OTPpu> ppu;

    explicit MachineCopy(const OTContext* from) : ctx(*from) {
        auto copy = [](std::vector<uint8_t>& into, const uint8_t* data, size_t size) -> uint8_t* {
            if (!data) return nullptr;
            into.assign(data, data + size);
            return into.data();
        };
        ctx.wram = copy(wram, from->wram, 32768);
        ctx.vram = copy(vram, from->vram, 16384);
        ctx.oam = copy(oam, from->oam, 160);
        ctx.hram = copy(hram, from->hram, 127);
        ctx.io = copy(io, from->io, 129);
        ctx.eram = copy(eram, from->eram, from->eram_size);
        if (from->ppu) ppu.reset(new OTPpu(*from->ppu));
        ctx.ppu = ppu.get();
        // The copy must not write through the original's sound unit or traces.
        ctx.apu = nullptr;
        ctx.ppu_trace_file = nullptr;
        // Nor into its drawn pixels: the copy converts its own frames.
        ctx.rgb_drawn = nullptr;
        ctx.rgb_drawn_whole = 0;
    }
};

// One instruction (or one 4-cycle wait while halted or stopped), as the run loop takes it.
inline void video_paths_step(OTContext* c) {
    auto pending = [c] { return (c->io[0x0F] & c->io[OT_IO_IE] & 0x1F) != 0; };
    if (c->ime && pending()) ot_handle_interrupts(c);
    if (c->halted && pending()) c->halted = 0;
    c->stopped = 0;
    if (c->stop_mode_active || c->halted) {
        ot_tick(c, 4);
        return;
    }
    c->single_step = 1;
    ot_step(c);
    c->single_step = 0;
}

inline ::testing::AssertionResult same_as_guest_sees(const OTContext* e, const OTContext* l) {
#define SAME(field) \
    if (e->field != l->field) return ::testing::AssertionFailure() << #field << ": " << +e->field << " (eager) vs " << +l->field << " (lazy)";
    SAME(af) SAME(bc) SAME(de) SAME(hl) SAME(sp) SAME(pc) SAME(f_z) SAME(f_n) SAME(f_h) SAME(f_c)
    SAME(ime) SAME(ime_pending) SAME(halted) SAME(stop_mode_active) SAME(halt_bug) SAME(stopped)
    SAME(cycles) SAME(total_cycles) SAME(frame_cycles) SAME(frame_done) SAME(div_counter)
    SAME(deferred_cycles) SAME(io[0x0F]) SAME(io[OT_IO_IE]) SAME(hdma.active) SAME(hdma.blocks_remaining)
#undef SAME
    if (std::memcmp(e->wram, l->wram, 32768) != 0) return ::testing::AssertionFailure() << "work RAM differs";
    if (std::memcmp(e->hram, l->hram, 127) != 0) return ::testing::AssertionFailure() << "HRAM differs";
    if (e->eram_size && std::memcmp(e->eram, l->eram, e->eram_size) != 0)
        return ::testing::AssertionFailure() << "cartridge RAM differs";
    return ::testing::AssertionSuccess();
}

// The whole machine (sound off on both), against a caught-up copy of the lazy one.
inline ::testing::AssertionResult same_whole_machine(OTContext* e, const OTContext* lazy) {
    MachineCopy copy(lazy);
    otrt_video_catch_up(&copy.ctx);
    return same_machine(e, &copy.ctx);
}

inline uint64_t picture_hash(const OTPpu* p) {
    uint64_t h = 1469598103934665603ull;
    for (uint16_t c : p->color_framebuffer) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Runs `frames` frames (or `max_steps` instructions) from the machines' current state. Both
// machines must have been created and loaded alike; the first becomes the eager one.
inline void expect_same_on_both_paths(OTContext* eager, OTContext* lazy, int frames, uint64_t max_steps,
                                      int* frames_seen = nullptr) {
    eager->force_eager_video = 1;
    lazy->force_eager_video = 0;
    int frame = 0;
    for (uint64_t step = 1; step <= max_steps && frame < frames; ++step) {
        video_paths_step(eager);
        video_paths_step(lazy);
        ::testing::AssertionResult same = same_as_guest_sees(eager, lazy);
        if (same && (step % 293 == 0 || eager->frame_done)) same = same_whole_machine(eager, lazy);
        if (!same) {
            ADD_FAILURE() << "after instruction " << step << " (frame " << frame << ", pc " << std::hex
                          << eager->pc << "): " << same.message();
            return;
        }
        if (eager->frame_done) {
            if (picture_hash(eager->ppu) != picture_hash(lazy->ppu)) {
                ADD_FAILURE() << "picture of frame " << frame << " differs";
                return;
            }
            for (OTContext* c : {eager, lazy}) {
                ot_reset_frame(c);
                ppu_clear_frame_ready(c->ppu);
            }
            ++frame;
        }
    }
    if (frames_seen) *frames_seen = frame;
}
