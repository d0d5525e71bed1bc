// Whole-machine comparison of a translated-code context against an interpreter context.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "runtime/core/context.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/tick.h"
#include "runtime/sound/audio.h"
#include "runtime/video/ppu.h"

// How much of the two machines same_machine looks at.
enum class SameMachineScope {
    // Everything.
    whole,
    // Everything the next instructions can depend on: all but the pictures the video unit has
    // drawn (about three quarters of the bytes), and on the mk1 model only the work and video
    // RAM its bus reaches. The video unit draws the same pixels from the same registers, memory
    // and inner state, so a picture can only come to differ where something compared here
    // differed first, or where one side drew at a different moment: a whole comparison at the
    // end of every frame catches that.
    step,
};

// Everything the guest or the hardware model can observe; who ran what is left out. The sound
// unit runs lazily, catching up when a sample falls due inside a time advance; how an
// instruction splits its time moves that catch-up, not what the unit produces, so both sides
// are brought up to date before they are compared. The video unit catches up lazily for the
// same reason.
inline ::testing::AssertionResult same_machine(OTContext* x, OTContext* y,
                                               SameMachineScope scope = SameMachineScope::whole) {
    otrt_audio_sync(x);
    otrt_audio_sync(y);
    otrt_video_observe(x);
    otrt_video_observe(y);
#define SAME(field)                                                                                   \
    if (x->field != y->field)                                                                         \
        return ::testing::AssertionFailure() << #field << ": " << +x->field << " (translated) vs "    \
                                             << +y->field << " (interpreter)";
    SAME(af) SAME(bc) SAME(de) SAME(hl) SAME(sp) SAME(pc)
    SAME(f_z) SAME(f_n) SAME(f_h) SAME(f_c)
    SAME(ime) SAME(ime_pending) SAME(halted) SAME(stopped) SAME(stop_mode_active) SAME(halt_bug)
    SAME(mk2_double_speed) SAME(mk2_system_cycle_remainder)
    SAME(rom_bank) SAME(ram_bank) SAME(wram_bank) SAME(vram_bank) SAME(mbc_type) SAME(ram_enabled) SAME(mbc_mode)
    SAME(cycles) SAME(total_cycles) SAME(frame_cycles) SAME(last_sync_cycles) SAME(frame_done)
    SAME(div_counter) SAME(last_joypad)
    SAME(dma.active) SAME(dma.source_high) SAME(dma.active_source_high) SAME(dma.progress) SAME(dma.cycles_remaining)
    SAME(hdma.source) SAME(hdma.dest) SAME(hdma.blocks_remaining) SAME(hdma.active) SAME(hdma.hblank_mode)
#undef SAME
    struct Buffer {
        const char* name;
        const void* a;
        const void* b;
        size_t size;
        size_t from = 0;  // offset of the first byte compared
    };
    bool whole = scope == SameMachineScope::whole || ot_is_mk2(x) || ot_is_mk2(y);
    bool units = x->ppu && y->ppu;
    const size_t pictures_from = offsetof(OTPpu, framebuffer), pictures_to = offsetof(OTPpu, bg_palette_ram);
    Buffer buffers[] = {
        {"wram", x->wram, y->wram, whole ? 32768u : 8192u},
        {"vram", x->vram, y->vram, whole ? 16384u : 8192u},
        {"oam", x->oam, y->oam, 160},
        {"hram", x->hram, y->hram, 127},
        {"io", x->io, y->io, 129},
        {"eram", x->eram, y->eram, x->eram && y->eram ? x->eram_size : 0},
        {"ppu", x->ppu, y->ppu, !units ? 0 : scope == SameMachineScope::whole ? sizeof(OTPpu) : pictures_from},
        {"ppu", x->ppu, y->ppu, units && scope != SameMachineScope::whole ? sizeof(OTPpu) : 0, pictures_to},
        {"apu", x->apu, y->apu, x->apu && y->apu ? sizeof(OTAudio) : 0},
    };
    for (const Buffer& b : buffers) {
        const uint8_t* pa = (const uint8_t*)b.a + b.from;
        const uint8_t* pb = (const uint8_t*)b.b + b.from;
        if (b.size > b.from && std::memcmp(pa, pb, b.size - b.from) != 0) {
            size_t at = 0;
            while (pa[at] == pb[at]) at++;
            char where[96];
            std::snprintf(where, sizeof where, " differs first at offset 0x%zX: %02X (translated) vs %02X", b.from + at,
                          pa[at], pb[at]);
            return ::testing::AssertionFailure() << b.name << where;
        }
    }
    if ((x->eram == nullptr) != (y->eram == nullptr) || (x->ppu == nullptr) != (y->ppu == nullptr) ||
        (x->apu == nullptr) != (y->apu == nullptr))
        return ::testing::AssertionFailure() << "one machine lacks a unit or cartridge RAM the other has";
    return ::testing::AssertionSuccess();
}

// Whether the next step runs the instruction at pc (no interrupt is taken first, no HALT or STOP
// waits).
inline bool runs_instruction_at_pc(const OTContext* ctx) {
    return !ctx->halted && !ctx->stop_mode_active && !(ctx->ime && (ctx->io[0x0F] & ctx->io[128] & 0x1F));
}

// One step of each machine, the translated one through the dispatcher and the other through the
// interpreter; both must take the same cycles and end alike. Reports the step's cycles and
// whether the translated machine had to fall back to the interpreter.
inline ::testing::AssertionResult step_in_lockstep(OTContext* translated, OTContext* interpreted,
                                                   uint32_t* cycles = nullptr, bool* fell_back = nullptr) {
    uint64_t interpreter_runs = translated->interpreter_entries;
    uint32_t ct = ot_debug_step(translated, 0);
    uint32_t ci = ot_debug_step(interpreted, 1);
    if (cycles) *cycles = ct;
    if (fell_back) *fell_back = translated->interpreter_entries != interpreter_runs;
    if (ct != ci) return ::testing::AssertionFailure() << "cycles: " << ct << " (translated) vs " << ci << " (interpreter)";
    return same_machine(translated, interpreted);
}
