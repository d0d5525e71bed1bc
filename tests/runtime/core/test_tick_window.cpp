// Ticks inside the counting window only move counters; a cartridge that keeps every counting unit
// busy must see exactly what the full time advance on every tick gives it. One machine runs with
// the window (and the video unit caught up lazily), the other with the video unit caught up on
// every tick, which keeps its window shut, so every one of its ticks runs the full advance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/core/tick.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/sound/audio.h"
#include "tests/support/bench_carts.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"
#include "tests/support/video_paths.h"

namespace {

// When each machine hands its samples to the host, in guest cycles.
OTContext* full_machine = nullptr;
std::vector<uint32_t> full_samples, counting_samples;
void note_sample(OTContext* ctx, int16_t, int16_t) {
    (ctx == full_machine ? full_samples : counting_samples).push_back(ctx->cycles);
}

// A clock cartridge with sound on and the timer interrupting every 256 cycles. The main loop
// reads DIV, TIMA and NR52 and, one pass in 32, latches and reads the clock, picks another timer
// speed from DIV, retriggers the sound channel and halts until the next interrupt; every pass
// ends with DI and EI.
std::vector<uint8_t> counting_cart() {
    TestCart cart;
    cart.title = "COUNTING";
    cart.cart_type = 0x10;
    cart.ram_size_code = 0x02;
    cart.blocks.push_back({0, 0x0040, {0xC3, 0x40, 0x02}});
    cart.blocks.push_back({0, 0x0050, {0xC3, 0x00, 0x02}});
    cart.blocks.push_back({0, 0x0100, {0x00, 0xC3, 0x50, 0x01}});
    cart.blocks.push_back({0, 0x0150, {
        0xF3, 0x31, 0xFE, 0xDF,                    // DI ; LD SP,DFFE
        0x3E, 0x0A, 0xEA, 0x00, 0x00,              // cartridge RAM and clock on
        0x3E, 0x80, 0xE0, 0x26, 0x3E, 0x77, 0xE0, 0x24, 0x3E, 0xFF, 0xE0, 0x25,  // sound on
        0x3E, 0xF0, 0xE0, 0x12, 0x3E, 0x87, 0xE0, 0x14,                          // channel 1 triggered
        0x3E, 0xF0, 0xE0, 0x06, 0x3E, 0x05, 0xE0, 0x07,                          // TMA F0, TAC 16 cycles
        0x3E, 0x05, 0xE0, 0xFF, 0xAF, 0xE0, 0x0F, 0xFB,                          // IE VBlank+timer ; EI
        // loop (0x017D):
        0xFA, 0x00, 0xC0, 0x3C, 0xEA, 0x00, 0xC0,  // pass count
        0xF0, 0x04, 0xEA, 0x01, 0xC0,              // DIV
        0xF0, 0x05, 0xEA, 0x02, 0xC0,              // TIMA
        0xF0, 0x26, 0xEA, 0x03, 0xC0,              // NR52
        0xFA, 0x00, 0xC0, 0xE6, 0x1F, 0x20, 0x22,  // JR NZ,skip unless pass AND 1F = 0
        0x3E, 0x08, 0xEA, 0x00, 0x40,              // clock seconds selected
        0xAF, 0xEA, 0x00, 0x60, 0x3C, 0xEA, 0x00, 0x60,  // latch
        0xFA, 0x00, 0xA0, 0xEA, 0x04, 0xC0,        // seconds
        0xFA, 0x01, 0xC0, 0xE6, 0x03, 0xF6, 0x04, 0xE0, 0x07,  // TAC from DIV
        0x3E, 0x87, 0xE0, 0x14,                    // retrigger
        0x76, 0x00,                                // HALT
        // skip (0x01BC):
        0xF3, 0xFB, 0x18, 0xBD,                    // DI ; EI ; JR loop
    }});
    // Timer: count the interrupts and keep TIMA as seen inside the handler.
    cart.blocks.push_back({0, 0x0200, {0xF5, 0xE5, 0x21, 0x10, 0xC0, 0x34, 0xF0, 0x05, 0xEA, 0x11, 0xC0, 0xE1, 0xF1,
                                       0xD9}});
    // VBlank: count the frames.
    cart.blocks.push_back({0, 0x0240, {0xF5, 0xFA, 0x20, 0xC0, 0x3C, 0xEA, 0x20, 0xC0, 0xF1, 0xD9}});
    return build_test_cart(cart);
}

// The counting window is open, at either speed.
bool window_open(const OTContext* c) {
    return c->tick_window != 0 || ((c->tick_settle_open & 0x80) && c->tick_window_double != 0);
}

::testing::AssertionResult same_counting(const OTContext* full, const OTContext* windowed) {
    // The counts the window settles when it closes, settled on a copy.
    OTContext settled = *windowed;
    otrt_tick_settle(&settled);
    const OTContext* counting = &settled;
#define SAME(field)                                                                                        \
    if (full->field != counting->field)                                                                    \
        return ::testing::AssertionFailure() << #field << ": " << +full->field << " (full advance) vs " \
                                             << +counting->field << " (window)";
    SAME(rtc.last_time) SAME(rtc.s) SAME(rtc.active) SAME(io[0x04]) SAME(io[0x05]) SAME(io[0x07]) SAME(tima_reload_state)
    SAME(total_lcd_off_cycles)
#undef SAME
    return ::testing::AssertionSuccess();
}

// Runs a cartridge on two machines with sound, one with the full advance on every tick, until
// `frames` frames have ended on both, comparing them after every instruction: what the guest sees
// and the counting units each time, the sound unit and the whole machine every 293 instructions
// and at each frame's end. Returns the frames completed; `windowed_ticks` counts the instructions
// after which the other machine's window was open.
int run_full_and_windowed(const std::vector<uint8_t>& image, int wanted, uint64_t* windowed_ticks,
                          ContextPtr* kept = nullptr, uint32_t rtc_start = 0, int model = 0) {
    ot_dispatch_clear_routines();
    ContextPtr full = make_bare_context(model, 0, 1), counting = make_bare_context(model, 0, 1);
    EXPECT_TRUE(full && counting);
    if (!full || !counting) return 0;
    for (OTContext* c : {full.get(), counting.get()}) {
        EXPECT_TRUE(Quenmarsh_init(c, image.data(), image.size()));
        EXPECT_NE(c->apu, nullptr);
        c->callbacks.sample_sink = note_sample;
        if (rtc_start != 0) c->rtc.last_time = rtc_start;
    }
    full->force_eager_video = 1;
    full_machine = full.get();
    full_samples.clear();
    counting_samples.clear();
    *windowed_ticks = 0;
    int frames = 0;
    for (uint64_t step = 1; step <= 400000 * (uint64_t)wanted && frames < wanted; ++step) {
        video_paths_step(full.get());
        video_paths_step(counting.get());
        if (window_open(counting.get())) ++*windowed_ticks;
        ::testing::AssertionResult same = same_as_guest_sees(full.get(), counting.get());
        if (window_open(full.get())) same = ::testing::AssertionFailure() << "the full-advance machine opened a window";
        if (same) same = same_counting(full.get(), counting.get());
        if (same && (step % 293 == 0 || full->frame_done)) {
            // The sound units hand their cycles over where a sample falls due inside a tick, and
            // the full-advance machine keeps the pieces of every access that the other merges, so
            // their spans are compared once both are handed over. The rest on copies, so that the
            // video unit's own schedule is not touched.
            otrt_audio_sync(full.get());
            otrt_audio_sync(counting.get());
            if (std::memcmp(full->apu, counting->apu, sizeof(OTAudio)) != 0)
                same = ::testing::AssertionFailure() << "sound unit differs";
            MachineCopy full_copy(full.get()), counting_copy(counting.get());
            if (same) same = same_machine(&full_copy.ctx, &counting_copy.ctx);
        }
        EXPECT_TRUE(same) << "after instruction " << step << " (pc " << std::hex << full->pc << ")";
        if (!same) break;
        if (full->frame_done) {
            for (OTContext* c : {full.get(), counting.get()}) {
                ot_reset_frame(c);
                ppu_clear_frame_ready(c->ppu);
            }
            ++frames;
        }
    }
    if (kept != nullptr) *kept = std::move(counting);
    return frames;
}

TEST(TickWindow, a_cartridge_keeping_timer_clock_and_sound_busy_sees_the_same_as_with_the_full_advance) {
    ContextPtr counting;
    uint64_t windowed_ticks = 0;
    // A clock second falls inside the run.
    int frames = run_full_and_windowed(counting_cart(), 6, &windowed_ticks, &counting, 0x400000 - 20000);
    ASSERT_TRUE(counting);
    EXPECT_EQ(frames, 6);
    // Samples reach the host in time: at most one instruction's merged access later.
    ASSERT_GT(full_samples.size(), 1000u);
    size_t both = std::min(full_samples.size(), counting_samples.size());
    EXPECT_LE(full_samples.size() - both + counting_samples.size() - both, 1u);
    for (size_t i = 0; i < both; ++i)
        ASSERT_LE(counting_samples[i] - full_samples[i], 24u) << "sample " << i << " handed over late";
    // The run covered what it is meant to: timer interrupts, a clock second, the sound on.
    EXPECT_GT(counting->wram[0x10], 0);
    EXPECT_GE(counting->rtc.s, 1);
    EXPECT_NE(counting->io[0x26] & 0x80, 0);
    EXPECT_GT(windowed_ticks, 1000u) << "the window never opened";
}

// The benchmark workloads with sound on: code in work RAM and HRAM, polling with serial writes
// and the timer, the LCD off for frames at a time, the window with objects moved by OAM DMA,
// halts between timer interrupts.
TEST(TickWindow, the_benchmark_workloads_see_the_same_as_with_the_full_advance) {
    struct Workload {
        const char* name;
        std::vector<uint8_t> (*cart)();
        int frames;
    };
    for (const Workload& w : std::vector<Workload>{{"frame benchmark", frame_bench_cart, 3},
                                                   {"CPU-heavy", cpu_bench_cart, 3},
                                                   {"work-RAM code", ram_bench_cart, 3},
                                                   {"polling", poll_bench_cart, 3},
                                                   {"LCD off", lcd_off_bench_cart, 12},
                                                   {"window and objects", objects_bench_cart, 3},
                                                   {"halts", halt_bench_cart, 3}}) {
        SCOPED_TRACE(w.name);
        uint64_t windowed_ticks = 0;
        EXPECT_EQ(run_full_and_windowed(w.cart(), w.frames, &windowed_ticks), w.frames);
    }
}

// The colour program in double speed (work-RAM code, text on the background, a fast serial
// transfer and a STAT interrupt at every line), and the same in single speed: the window counts
// a system cycle for every two CPU cycles, and the serial countdown in CPU cycles.
TEST(TickWindow, the_colour_workload_in_double_and_single_speed_sees_the_same_as_with_the_full_advance) {
    for (bool double_speed : {true, false}) {
        SCOPED_TRACE(double_speed ? "double speed" : "single speed");
        ContextPtr counting;
        uint64_t windowed_ticks = 0;
        std::vector<uint8_t> image = double_speed ? double_speed_bench_cart() : single_speed_colour_bench_cart();
        EXPECT_EQ(run_full_and_windowed(image, 3, &windowed_ticks, &counting, 0, 1), 3);
        ASSERT_TRUE(counting);
        EXPECT_EQ(counting->mk2_double_speed, double_speed ? 1 : 0);
        EXPECT_GT(windowed_ticks, 10000u) << "the window seldom opened";
    }
}

}  // namespace
