// Time advance: counters, double speed, budget, safepoint, EI delay, cartridge clock, limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/sound/audio.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

// Checks how ot_tick advances time and what it updates on the way: cycle counters, the stopped
// safepoint flag, delayed EI, owed DMA cycles, the cartridge clock and the pending sound span.
// Each test gets its own context here, sets the fields that matter, ticks, and compares the
// result. Work may be held back between ticks, so tests call ot_sync or otrt_tick_close before
// reading such values, and otrt_tick_recheck after changing the LCD or speed state directly.
// Benchmark, trace and eager-audio switches are global and are turned off again before their test
// ends.
ContextPtr make_context(uint8_t cart_type = 0x00, int model = 0, uint8_t audio = 0) {
    TestCart cart;
    cart.cart_type = cart_type;
    return make_test_context(cart, model, 0, audio);
}

TEST(Tick, counts_cycles_in_single_speed) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->cycles = 0xFFFFFFFE;  // the 32-bit counter wraps, the 64-bit total does not
    ot_tick(c, 4);
    EXPECT_EQ(c->cycles, 2u);
    EXPECT_EQ(c->total_cycles, 4u);
    EXPECT_EQ(c->frame_cycles, 4u);
    EXPECT_EQ(c->mk2_system_cycle_remainder, 0);
}

TEST(Tick, double_speed_halves_cycles_and_carries_the_odd_half) {
    // Two CPU cycles make one system cycle, and an odd one is carried over. For {1, 3, 1}: 1 gives
    // 0 with 1 left, 1 + 3 gives 2 with none left, and the last 1 is carried, so 2 cycles and
    // remainder 1.
    struct Case {
        std::vector<uint32_t> ticks;
        uint32_t cycles;
        uint8_t remainder;
    } cases[] = {
        {{1}, 0, 1}, {{1, 1}, 1, 0}, {{3}, 1, 1}, {{3, 3}, 3, 0}, {{4}, 2, 0}, {{1, 4}, 2, 1}, {{1, 3, 1}, 2, 1},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = make_context(0x00, 1);
        OTContext* c = ctx.get();
        c->mk2_double_speed = 1;
        for (uint32_t n : k.ticks) ot_tick(c, n);
        EXPECT_EQ(c->cycles, k.cycles) << k.ticks.size();
        // The video unit, brought up to date, has seen the system cycles.
        ot_sync(c);
        EXPECT_EQ(c->last_sync_cycles, k.cycles);
        EXPECT_EQ(c->mk2_system_cycle_remainder, k.remainder);
    }
}

TEST(Tick, budget_sets_the_safepoint_when_reached_and_keeps_it) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->cycles = 1000;
    c->run_budget_start = 1000;
    c->run_budget = 100;
    // 24 ticks make 96 cycles, still below the budget of 100 counted from run_budget_start; the
    // next tick reaches it exactly.
    for (int i = 0; i < 24; i++) ot_tick(c, 4);
    EXPECT_EQ(c->stopped, 0);
    ot_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
    ot_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);

    c->stopped = 0;
    c->run_budget = 0;  // no budget
    ot_tick(c, 400);
    EXPECT_EQ(c->stopped, 0);
}

TEST(Tick, safepoint_on_frame_end_and_on_a_pending_enabled_interrupt) {
    // A finished frame stops on its own. An interrupt stops only with IME set and a bit shared by
    // IF and IE among the lower five: 0xE0 in both does nothing, while 0x10 against 0x1F stops.
    struct Case {
        uint8_t frame_done, ime, if_bits, ie_bits;
        bool stops;
    } cases[] = {
        {0, 0, 0x00, 0x00, false}, {1, 0, 0x00, 0x00, true},  {0, 1, 0x01, 0x01, true},
        {0, 0, 0x01, 0x01, false}, {0, 1, 0x01, 0x02, false}, {0, 1, 0xE0, 0xE0, false},
        {0, 1, 0x10, 0x1F, true},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = make_context();
        OTContext* c = ctx.get();
        c->frame_done = k.frame_done;
        c->ime = k.ime;
        c->io[0x0F] = k.if_bits;
        c->io[OT_IO_IE] = k.ie_bits;
        ot_tick(c, 4);
        EXPECT_EQ(c->stopped, k.stops ? 1 : 0);
    }
}

TEST(Tick, ei_takes_effect_after_the_safepoint_of_its_own_tick) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->io[0x0F] = 0x01;
    c->io[OT_IO_IE] = 0x01;
    c->ime_pending = 1;
    ot_tick(c, 4);  // EI
    // IME changes only after this tick has checked for a safepoint, so the pending request is not
    // noticed until the next tick. That gives the instruction after EI its turn.
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->ime_pending, 0);
    EXPECT_EQ(c->stopped, 0);
    ot_tick(c, 4);  // the instruction after EI
    EXPECT_EQ(c->stopped, 1);
}

TEST(Tick, ei_stays_pending_through_an_hblank_dma_stall_inside_its_tick) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->io[0x0F] = 0x01;
    c->io[OT_IO_IE] = 0x01;
    c->ime_pending = 1;
    c->deferred_cycles = 8;
    ot_tick(c, 4);  // EI, stretched by the stall
    // The 4 cycles of EI and the 8 owed ones run in the same call. If the stall had already set
    // IME, the safepoint check would have seen the request and set stopped.
    EXPECT_EQ(c->cycles, 12u);
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->stopped, 0);
}

TEST(Tick, lcd_off_time_is_counted_while_the_lcd_is_off) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    ot_tick(c, 8);
    EXPECT_EQ(c->total_lcd_off_cycles, 0u);
    c->lcd_off = 1;
    otrt_tick_recheck(c);  // as the LCDC write that switches the LCD off does
    ot_tick(c, 8);
    // ot_add_cycles counts LCD-off time as well: 8 + 4 gives 12, and the 8 cycles from before the
    // switch-off are left out.
    ot_add_cycles(c, 4);
    EXPECT_EQ(c->frame_lcd_off_cycles, 12u);
    EXPECT_EQ(c->total_lcd_off_cycles, 12u);
    EXPECT_EQ(c->cycles, 20u);
}

TEST(Tick, owed_hblank_dma_cycles_run_once_through_the_tick) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->deferred_cycles = 32;
    ot_tick(c, 4);
    // The 32 owed cycles join the 4 of the tick, and the video unit has caught up with all 36.
    EXPECT_EQ(c->cycles, 36u);
    EXPECT_EQ(c->deferred_cycles, 0);
    EXPECT_EQ(c->deferred_guard, 0);
    EXPECT_EQ(c->last_sync_cycles, 36u);

    c->deferred_cycles = 8;
    // The guard keeps the payment from starting again inside itself. With it set, ot_sync leaves
    // both the debt and the cycle count alone.
    c->deferred_guard = 1;  // already inside a stall: the owed cycles wait
    ot_sync(c);
    EXPECT_EQ(c->cycles, 36u);
    EXPECT_EQ(c->deferred_cycles, 8);
}

// The first group is the starting clock, the e fields the clock expected after the tick. The day
// number has nine bits: dl holds the lower eight and bit 0 of dh the ninth, while bit 7 of dh is
// the carry. last_time holds cycles already counted toward the next second.
struct ClockCase {
    const char* name;
    uint8_t type;
    uint8_t active;
    uint8_t s, m, h, dl, dh;
    uint64_t last_time;
    uint32_t cycles;
    uint8_t es, em, eh, edl, edh;
};

TEST(Tick, cartridge_clock_counts_seconds_from_system_cycles) {
    // A second is 0x400000 system cycles, so a carried 0x3FFFFC needs only 4 more. When day 511
    // overflows, bit 0 of dh clears, the carry is set and the other bits stay: 0x3F becomes 0xBE.
    // An inactive clock stands still, and so does the clock on types 0x13 and 0x00.
    const ClockCase cases[] = {
        {"one_second", 0x10, 1, 0, 0, 0, 0, 0, 0, 0x400000, 1, 0, 0, 0, 0},
        {"just_short", 0x10, 1, 0, 0, 0, 0, 0, 0, 0x3FFFFF, 0, 0, 0, 0, 0},
        {"carried_cycles", 0x0F, 1, 0, 0, 0, 0, 0, 0x3FFFFC, 4, 1, 0, 0, 0, 0},
        {"minute", 0x10, 1, 59, 0, 0, 0, 0, 0, 0x400000, 0, 1, 0, 0, 0},
        {"day_low_to_high_bit", 0x10, 1, 59, 59, 23, 0xFF, 0x00, 0, 0x400000, 0, 0, 0, 0x00, 0x01},
        {"day_511_wraps_with_carry", 0x10, 1, 59, 59, 23, 0xFF, 0x01, 0, 0x400000, 0, 0, 0, 0x00, 0x80},
        {"day_511_keeps_other_bits", 0x10, 1, 59, 59, 23, 0xFF, 0x3F, 0, 0x400000, 0, 0, 0, 0x00, 0xBE},
        {"day_511_before_the_last_cycle", 0x10, 1, 59, 59, 23, 0xFF, 0x01, 0, 0x3FFFFF, 59, 59, 23, 0xFF, 0x01},
        {"halted", 0x10, 0, 59, 59, 23, 0xFF, 0x41, 0, 0x800000, 59, 59, 23, 0xFF, 0x41},
        {"no_clock_type", 0x13, 1, 10, 0, 0, 0, 0, 0, 0x800000, 10, 0, 0, 0, 0},
        {"rom_only", 0x00, 1, 10, 0, 0, 0, 0, 0, 0x800000, 10, 0, 0, 0, 0},
    };
    for (const ClockCase& k : cases) {
        ContextPtr ctx = make_context(k.type);
        OTContext* c = ctx.get();
        c->rtc.active = k.active;
        c->rtc.s = k.s;
        c->rtc.m = k.m;
        c->rtc.h = k.h;
        c->rtc.dl = k.dl;
        c->rtc.dh = k.dh;
        c->rtc.last_time = k.last_time;
        ot_tick(c, k.cycles);
        EXPECT_EQ(c->rtc.s, k.es) << k.name;
        EXPECT_EQ(c->rtc.m, k.em) << k.name;
        EXPECT_EQ(c->rtc.h, k.eh) << k.name;
        EXPECT_EQ(c->rtc.dl, k.edl) << k.name;
        EXPECT_EQ(c->rtc.dh, k.edh) << k.name;
    }
}

TEST(Tick, cartridge_clock_runs_on_system_cycles_in_double_speed) {
    ContextPtr ctx = make_context(0x10, 1);
    OTContext* c = ctx.get();
    c->mk2_double_speed = 1;
    // 0x400000 CPU cycles are only 0x200000 system cycles here, half a second; the second tick
    // completes it.
    ot_tick(c, 0x400000);
    EXPECT_EQ(c->rtc.s, 0);
    EXPECT_EQ(c->rtc.last_time, 0x200000u);
    ot_tick(c, 0x400000);
    EXPECT_EQ(c->rtc.s, 1);
}

TEST(Tick, benchmark_mode_plain_ticks_touch_only_counters_and_divider) {
    ContextPtr ctx = make_context(0x10);
    OTContext* c = ctx.get();
    c->div_counter = 0x00FC;
    // One cycle short of a second, so a tick of 4 would move the seconds if the clock were
    // running. The divider crosses from 0x00FC to 0x0100, which shows as 1 in its register, the
    // upper byte.
    c->rtc.last_time = 0x3FFFFF;
    otrt_benchmark_fast_tick_enabled = 1;
    ot_tick(c, 4);
    otrt_benchmark_fast_tick_enabled = 0;
    EXPECT_EQ(c->cycles, 4u);
    EXPECT_EQ(c->div_counter, 0x0100);
    EXPECT_EQ(c->io[0x04], 0x01);
    EXPECT_EQ(c->rtc.s, 0);  // no cartridge clock in benchmark mode
    EXPECT_EQ(c->last_sync_cycles, 0u);
}

TEST(Tick, benchmark_mode_brings_the_video_unit_up_to_date_every_1024_cycles) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->io[0x07] = 0x00;
    otrt_benchmark_fast_tick_enabled = 1;
    // 255 ticks make 1020 cycles, just under the interval, so the video unit has not been advanced
    // yet.
    for (int i = 0; i < 255; i++) ot_tick(c, 4);
    uint32_t before = c->last_sync_cycles;
    ot_tick(c, 4);
    otrt_benchmark_fast_tick_enabled = 0;
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(c->cycles, 1024u);
    EXPECT_EQ(c->last_sync_cycles, 1024u);
}

TEST(Tick, sound_span_opens_lazily_and_is_handed_over_when_a_sample_falls_due) {
    ContextPtr ctx = make_context(0x00, 1, 1);
    OTContext* c = ctx.get();
    ASSERT_NE(c->apu, nullptr);
    int32_t until = ot_audio_cycles_until_sample(c);
    // The ticks below add up to 12 before a sample is wanted, so the first sample must be further
    // away than that.
    ASSERT_GT(until, 16);
    // The span as it stands: the cycles of an open counting window join it when it closes.
    auto pending = [c] {
        // Closing the window first is required: read directly, the pending count could miss cycles
        // ticked since the window opened.
        otrt_tick_close(c);
        return c->audio_pending_cycles;
    };
    c->div_counter = 0x1230;
    ot_tick(c, 4);
    EXPECT_EQ(pending(), 4u);
    EXPECT_EQ(c->audio_pending_div, 0x1230);  // the divider the span started from
    EXPECT_EQ(c->audio_pending_double_speed, 0);
    EXPECT_EQ(c->audio_cycles_to_sample, (uint32_t)until - 4);
    ot_tick(c, 4);
    ot_tick(c, 4);
    EXPECT_EQ(pending(), 12u);
    EXPECT_EQ(c->audio_pending_div, 0x1230);
    EXPECT_EQ(c->audio_cycles_to_sample, (uint32_t)until - 12);
    // Uses up exactly what is left before the sample, so the span is handed to the sound unit and
    // nothing stays pending.
    ot_tick(c, (uint32_t)until - 12);  // reaches the sample
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    EXPECT_EQ(c->audio_cycles_to_sample, 0u);

    // A span opened inside a window starts from the divider the window started with.
    uint16_t div = c->div_counter;
    ot_tick(c, 4);
    ot_tick(c, 4);
    EXPECT_EQ(pending(), 8u);
    EXPECT_EQ(c->audio_pending_div, div);

    // A span never mixes the two speeds.
    otrt_audio_sync(c);
    ot_tick(c, 4);
    EXPECT_EQ(pending(), 4u);
    c->mk2_double_speed = 1;
    otrt_tick_recheck(c);  // as the speed switch does
    ot_tick(c, 2);
    // The 4 cycles from single speed were handed over at the change, otherwise this would be 6.
    // The span counts CPU cycles, so the 2 are not halved.
    EXPECT_EQ(pending(), 2u);
    EXPECT_EQ(c->audio_pending_double_speed, 1);
    otrt_audio_sync(c);
    EXPECT_EQ(c->audio_pending_cycles, 0u);

    // In eager mode each tick hands its cycles over at once instead of collecting them.
    otrt_force_eager_audio = 1;
    ot_tick(c, 4);
    otrt_force_eager_audio = 0;
    EXPECT_EQ(c->audio_pending_cycles, 0u);

    ot_write8(c, 0xFF26, 0x00);  // sound off: nothing is kept pending
    ot_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}

TEST(Tick, tick_trace_prints_at_most_every_10000_cycles) {
    ContextPtr ctx = make_context();
    OTContext* c = ctx.get();
    c->cycles = 20000;
    // Keeps the video unit level with the cycle count set by hand, so it has no 20000 cycles to
    // catch up on.
    c->last_sync_cycles = 20000;
    c->io[OT_IO_IE] = 0x05;
    otrt_trace_enabled = 1;
    ::testing::internal::CaptureStderr();
    ot_tick(c, 4);
    // This tick starts at 20004, only 4 cycles after the line printed, and stays silent. The next
    // starts at 30000 and prints; the line shows the count from before the tick advances.
    ot_tick(c, 9996);
    ot_tick(c, 4);
    std::string trace = ::testing::internal::GetCapturedStderr();
    otrt_trace_enabled = 0;
    EXPECT_EQ(trace,
              "[TICK] Cycles: 20000, PC: 0x0100, IME: 0, IF: 0xE1, IE: 0x05\n"
              "[TICK] Cycles: 30000, PC: 0x0100, IME: 0, IF: 0xE1, IE: 0x05\n");
}

// Leaves a mark on standard error, the stream a death test matches, to show that the callback runs
// before the process ends.
void announce_limit() { std::fprintf(stderr, "limit callback\n"); }

// Each ot_tick call counts once whatever its cycles, so the fifth reaches the limit. The pattern
// ends in $, so any output after the callback, such as the line behind the fifth tick, fails the
// test.
TEST(TickDeathTest, instruction_limit_ends_the_process_on_the_fifth_counted_call) {
    EXPECT_EXIT(
        {
            ContextPtr ctx = make_context();
            otrt_instruction_limit = 5;
            otrt_instruction_count = 0;
            otrt_instruction_limit_callback = announce_limit;
            for (int i = 0; i < 4; i++) ot_tick(ctx.get(), 4);
            std::fprintf(stderr, "four ticks done\n");
            ot_tick(ctx.get(), 4);
            std::fprintf(stderr, "fifth tick returned\n");
        },
        ::testing::ExitedWithCode(0), "four ticks done\nlimit callback\n$");
}

}  // namespace
