// The video unit caught up lazily gives the guest exactly what catching it up on every tick
// gives: the benchmark cartridges, and small cartridges that poll LY and STAT, take STAT
// interrupts from every source, halt, switch the LCD off and on mid-frame, and use OAM DMA and
// HBlank DMA, run side by side on both paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/core/run_loop.h"
#include "runtime/dispatch/dispatch.h"
#include "tests/support/bench_carts.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"
#include "tests/support/video_paths.h"

namespace {

ContextPtr load(const std::vector<uint8_t>& image, int model) {
    ContextPtr ctx = make_bare_context(model);
    if (ctx && !Quenmarsh_init(ctx.get(), image.data(), image.size())) ctx.reset();
    return ctx;
}

void run_both(const std::vector<uint8_t>& image, int model, int frames) {
    ot_dispatch_clear_routines();
    ContextPtr eager = load(image, model), lazy = load(image, model);
    ASSERT_TRUE(eager && lazy);
    int seen = 0;
    expect_same_on_both_paths(eager.get(), lazy.get(), frames, 4000000, &seen);
    EXPECT_EQ(seen, frames) << "the cartridge did not complete its frames";
}

// LY and STAT polled in a loop; STAT interrupts from a different mix of sources and a new LYC
// every frame; one frame in four the LCD goes off and on again at line 0x50, another the loop
// halts until the next interrupt.
std::vector<uint8_t> stat_cart() {
    TestCart cart;
    cart.title = "STATPOLL";
    cart.blocks.push_back({0, 0x0040, {0xC3, 0x40, 0x02}});  // VBlank: JP 0240
    cart.blocks.push_back({0, 0x0048, {0xC3, 0x00, 0x02}});  // STAT: JP 0200
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
        0xF3, 0x31, 0xFE, 0xDF,        // DI ; LD SP,DFFE
        0x3E, 0x78, 0xE0, 0x41,        // STAT: every source
        0x3E, 0x40, 0xE0, 0x45,        // LYC = 0x40
        0x3E, 0x03, 0xE0, 0xFF,        // IE: VBlank and STAT
        0xAF, 0xE0, 0x0F, 0xFB,        // IF cleared ; EI
        // loop (0x0164):
        0xF0, 0x44, 0xFE, 0x50,        // LDH A,(LY) ; CP 50
        0x20, 0x17,                    // JR NZ,poll
        0xFA, 0x00, 0xC2, 0xE6, 0x03,  // LD A,(C200) ; AND 3
        0x20, 0x10,                    // JR NZ,poll
        0x3E, 0x11, 0xE0, 0x40,        // LCD off
        0x00, 0x00, 0x00, 0x00,        // four NOPs
        0x3E, 0x91, 0xE0, 0x40,        // LCD on
        0x21, 0x00, 0xC2, 0x34,        // once a frame: the frame number moves on
        // poll (0x0181):
        0xF0, 0x41, 0xE6, 0x03, 0xEA, 0x01, 0xC2,  // LD (C201),STAT mode
        0xF0, 0x44, 0xEA, 0x02, 0xC2,              // LD (C202),LY
        0xFA, 0x00, 0xC2, 0xE6, 0x03, 0xFE, 0x02,  // frame number AND 3 = 2?
        0x20, 0x01, 0x76,                          // then HALT
        0x18, 0xCB,                                // JR loop
    }});
    // STAT handler: count the interrupts per STAT mode and coincidence bit.
    cart.blocks.push_back({0, 0x0200, {0xF5, 0xE5, 0xF0, 0x41, 0xE6, 0x07, 0x21, 0x00, 0xC1, 0x85, 0x6F, 0x34,
                                       0xE1, 0xF1, 0xD9}});
    // VBlank handler: next frame number; STAT sources from a table of 8; LYC = frame * 8.
    cart.blocks.push_back({0, 0x0240, {0xF5, 0xE5, 0xFA, 0x00, 0xC2, 0x3C, 0xEA, 0x00, 0xC2, 0x47, 0xE6, 0x07,
                                       0x21, 0x00, 0x03, 0x85, 0x6F, 0x7E, 0xE0, 0x41, 0x78, 0x07, 0x07, 0x07,
                                       0xE0, 0x45, 0xE1, 0xF1, 0xD9}});
    cart.blocks.push_back({0, 0x0300, {0x08, 0x10, 0x20, 0x40, 0x78, 0x00, 0x28, 0x48}});
    return build_test_cart(cart);
}

// Colour model: OAM DMA from work RAM at any point of the frame, then four HBlank DMA blocks
// from work RAM into video RAM, polled to their end, while the source bytes keep changing and
// the HBlank and VBlank interrupts run.
std::vector<uint8_t> dma_cart() {
    TestCart cart;
    cart.title = "DMAMIX";
    cart.color_flag = 0x80;
    cart.blocks.push_back({0, 0x0040, {0xC3, 0x40, 0x02}});
    cart.blocks.push_back({0, 0x0048, {0xC3, 0x00, 0x02}});
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
        0xF3, 0x31, 0xFE, 0xDF,
        // The OAM DMA routine into HRAM 0xFF80: LDH (46),A ; LD A,28 ; DEC A ; JR NZ,-3 ; RET
        0x21, 0x80, 0xFF, 0x3E, 0xE0, 0x22, 0x3E, 0x46, 0x22, 0x3E, 0x3E, 0x22, 0x3E, 0x28, 0x22,
        0x3E, 0x3D, 0x22, 0x3E, 0x20, 0x22, 0x3E, 0xFD, 0x22, 0x3E, 0xC9, 0x22,
        0x3E, 0x93, 0xE0, 0x40,        // LCD on with objects
        0x3E, 0x08, 0xE0, 0x41,        // STAT: HBlank
        0x3E, 0x03, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0xFB,
        // loop (0x017F):
        0x3E, 0xC0, 0xCD, 0x80, 0xFF,  // OAM DMA from C000
        0x3E, 0xC0, 0xE0, 0x51, 0xAF, 0xE0, 0x52,  // source C000
        0x3E, 0x08, 0xE0, 0x53, 0xAF, 0xE0, 0x54,  // destination 0x8800
        0x3E, 0x83, 0xE0, 0x55,        // four blocks, one per HBlank
        // wait (0x0196):
        0xF0, 0x55, 0xFE, 0xFF, 0x20, 0xFA,
        0xFA, 0x00, 0xC2, 0x6F, 0x26, 0xC0, 0x34,  // INC (C000 + frame number)
        0x18, 0xDA,                    // JR loop
    }});
    cart.blocks.push_back({0, 0x0200, {0xF5, 0xFA, 0x10, 0xC2, 0x3C, 0xEA, 0x10, 0xC2, 0xF1, 0xD9}});
    cart.blocks.push_back({0, 0x0240, {0xF5, 0xFA, 0x00, 0xC2, 0x3C, 0xEA, 0x00, 0xC2, 0xF1, 0xD9}});
    return build_test_cart(cart);
}

TEST(LazyVideo, frame_benchmark_cartridge_runs_alike_on_both_paths) { run_both(frame_bench_cart(), 0, 8); }

TEST(LazyVideo, cpu_benchmark_cartridge_runs_alike_on_both_paths) { run_both(cpu_bench_cart(), 0, 4); }

// The other workloads of the benchmarks: code in work RAM and HRAM, STAT, LY and divider polling
// with serial writes, the LCD off for frames at a time (three of its rounds), the window with
// objects moved by OAM DMA from STAT interrupts, halts between timer interrupts.
TEST(LazyVideo, the_other_benchmark_workloads_run_alike_on_both_paths) {
    struct Workload {
        const char* name;
        std::vector<uint8_t> (*cart)();
        int frames;
    };
    for (const Workload& w : std::vector<Workload>{{"work-RAM code", ram_bench_cart, 4},
                                                   {"polling", poll_bench_cart, 4},
                                                   {"LCD off", lcd_off_bench_cart, 16},
                                                   {"window and objects", objects_bench_cart, 6},
                                                   {"halts", halt_bench_cart, 4}}) {
        SCOPED_TRACE(w.name);
        run_both(w.cart(), 0, w.frames);
    }
}

// The colour program in double speed: the video unit falls behind by half as many dots as the
// CPU counts cycles, through a STAT interrupt and a serial transfer at every line.
TEST(LazyVideo, the_double_speed_workload_runs_alike_on_both_paths) { run_both(double_speed_bench_cart(), 1, 4); }

TEST(LazyVideo, stat_sources_ly_polling_halts_and_lcd_switching_run_alike_on_both_paths) {
    for (int model : {0, 1}) {
        SCOPED_TRACE(model == 0 ? "mk1" : "mk2");
        run_both(stat_cart(), model, 16);
    }
}

TEST(LazyVideo, oam_dma_and_hblank_dma_run_alike_on_both_paths) { run_both(dma_cart(), 1, 8); }

// A halted CPU waits in one go up to where an enabled interrupt may first be requested; it must
// wake on the same 4-cycle step as when it waits 4 cycles at a time (as it does with the video
// unit caught up on every tick). Whole frame-sized slices of the run loop, compared after each.
TEST(LazyVideo, halted_waits_of_any_length_wake_on_the_same_step_as_short_ones) {
    struct Workload {
        const char* name;
        std::vector<uint8_t> image;
        int model;
        int slices;
    };
    for (const Workload& w : std::vector<Workload>{{"halts between timer and VBlank interrupts", halt_bench_cart(), 0, 8},
                                                   {"STAT sources and halts, mk1", stat_cart(), 0, 16},
                                                   {"STAT sources and halts, mk2", stat_cart(), 1, 16},
                                                   {"HBlank DMA", dma_cart(), 1, 8},
                                                   {"the LCD off", lcd_off_bench_cart(), 0, 12}}) {
        SCOPED_TRACE(w.name);
        ot_dispatch_clear_routines();
        ContextPtr eager = load(w.image, w.model), lazy = load(w.image, w.model);
        ASSERT_TRUE(eager && lazy);
        eager->force_eager_video = 1;
        for (int slice = 0; slice < w.slices; ++slice) {
            uint32_t ran = ot_run_cycles(eager.get(), 70224);
            ASSERT_EQ(ot_run_cycles(lazy.get(), 70224), ran) << "slice " << slice;
            ::testing::AssertionResult same = same_whole_machine(eager.get(), lazy.get());
            ASSERT_TRUE(same) << "after slice " << slice << ": " << same.message();
            for (OTContext* c : {eager.get(), lazy.get()}) {
                if (!c->frame_done) continue;
                ot_reset_frame(c);
                ppu_clear_frame_ready(c->ppu);
            }
        }
    }
}

}  // namespace
