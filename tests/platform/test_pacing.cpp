// Frame pacing against a test clock: periods at both common counter frequencies, the carried
// remainder over long runs, resynchronisation after stalls, and the headless path.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/pacing.h"

namespace {

// A counter that advances by `step` ticks at every read and by the exact sleep length at every
// sleep, so a test controls where each call lands.
struct FakeClock {
    uint64_t freq = 1000000000;
    uint64_t t = 1000;
    uint64_t step = 1;
    uint32_t delays = 0;
};

uint64_t fake_frequency(void* u) { return static_cast<FakeClock*>(u)->freq; }
uint64_t fake_counter(void* u) {
    FakeClock* c = static_cast<FakeClock*>(u);
    uint64_t v = c->t;
    c->t += c->step;
    return v;
}
void fake_delay(void* u, uint32_t ms) {
    FakeClock* c = static_cast<FakeClock*>(u);
    c->t += (uint64_t)ms * c->freq / 1000;
    ++c->delays;
}
uint64_t fake_ticks(void* u) {
    FakeClock* c = static_cast<FakeClock*>(u);
    return c->t / (c->freq / 1000) + 1;
}

struct PacingTest : ::testing::Test {
    FakeClock clock;
    void SetUp() override {
        OTPacingClock c = {fake_frequency, fake_counter, fake_delay, fake_ticks, &clock};
        pacing_set_clock(&c);
        pacing_reset_schedule();
        g_benchmark_mode = 0;
        g_app_suspended = 0;
        g_speed_percent = 100;
        g_fast_forward_active = 0;
        g_max_speed_mode = 0;
    }
    void TearDown() override {
        pacing_set_clock(nullptr);
        pacing_reset_schedule();
        g_speed_percent = 100;
        g_fast_forward_active = 0;
        g_max_speed_mode = 0;
    }
};

TEST_F(PacingTest, first_call_paces_the_exact_period_at_each_speed_and_frequency) {
    struct Case {
        uint64_t freq;
        uint32_t cycles;
        int32_t speed;
        uint8_t fast_forward, max_speed;
        uint64_t period;
    } cases[] = {
        {1000000000, 70224, 100, 0, 0, 16742706},
        {1000000000, 0, 100, 0, 0, 16742706},         // 0 cycles is one console frame
        {1000000000, 70224, 0, 0, 0, 16742706},       // no speed set counts as 100 %
        {1000000000, 70224, -20, 0, 0, 16742706},
        {1000000000, 70224, 100, 1, 0, 6697082},      // fast forward raises to 250 %
        {1000000000, 70224, 400, 1, 0, 4185676},      // but never lowers a faster request
        {1000000000, 70224, 10, 0, 1, 3348541},       // max speed is 500 % whatever the request
        {1000000000, 35112, 100, 0, 0, 8371353},
        {1000000000, 4294967295u, 100, 0, 0, 1023999999761},  // beyond 64-bit intermediate products
        {1000000000, 4294967295u, 10, 0, 0, 10239999997615},
        {10000000, 70224, 100, 0, 0, 167427},
        {10000000, 70224, 100, 1, 0, 66970},
        {10000000, 70224, 500, 0, 0, 33485},
        {10000000, 4294967295u, 100, 0, 0, 10239999997},
    };
    for (const Case& c : cases) {
        pacing_reset_schedule();
        clock.freq = c.freq;
        clock.step = c.freq / 100000;  // 10 microseconds a read keeps the spin short
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        uint64_t start = clock.t;
        pacing_vsync(c.cycles);
        EXPECT_EQ(start + c.period, pacing_next_frame_time()) << c.freq << " " << c.cycles << " " << c.speed;
        EXPECT_GE(clock.t, start + c.period) << "returned before the target";
        EXPECT_EQ(c.cycles == 0 ? 70224u : c.cycles, g_last_timing.vsync_cycles);
    }
}

TEST_F(PacingTest, long_runs_carry_the_remainder_without_drift_or_overflow) {
    struct Case {
        uint64_t freq;
        uint64_t start;
    } cases[] = {
        {1000000000, 1000},
        {10000000, 1000},
        {1000000000, (uint64_t)1 << 62},  // centuries of uptime on a nanosecond counter
    };
    const uint64_t frames = 200000;
    for (const Case& c : cases) {
        pacing_reset_schedule();
        clock.freq = c.freq;
        clock.t = c.start;
        clock.step = c.freq / 1000;
        for (uint64_t i = 0; i < frames; ++i) pacing_vsync(70224);
        unsigned __int128 total = (unsigned __int128)frames * 70224u * c.freq * 100u / (100u * 4194304u);
        EXPECT_EQ(c.start + (uint64_t)total, pacing_next_frame_time()) << c.freq << " from " << c.start;
    }
}

TEST_F(PacingTest, resynchronises_only_when_more_than_three_periods_late) {
    const uint64_t period = 167427;  // one frame at 10^7 ticks a second
    // The counter is read once more after the start of the call, so the exact three-period
    // boundary is left out; a few ticks either side of it decide.
    struct Row {
        uint64_t late;  // ticks after the call's own target
        bool resync;
    } rows[] = {{2 * period, false}, {3 * period - 5, false}, {3 * period + 10, true}, {4 * period, true}};
    for (const Row& r : rows) {
        pacing_reset_schedule();
        clock.freq = 10000000;
        clock.step = 1;
        clock.t = 5000;
        pacing_vsync(70224);
        uint64_t target1 = pacing_next_frame_time();
        uint64_t target2 = target1 + period;
        clock.t = target2 + r.late;  // a stall before the second call
        clock.delays = 0;
        pacing_vsync(70224);
        EXPECT_EQ(0u, clock.delays) << "a late call never waits";
        if (r.resync) {
            EXPECT_GE(pacing_next_frame_time(), target2 + r.late) << r.late;
            // The fresh schedule makes the next call wait a whole period.
            clock.delays = 0;
            pacing_vsync(70224);
            EXPECT_GT(clock.delays, 0u) << r.late;
        } else {
            EXPECT_EQ(target2, pacing_next_frame_time()) << r.late;
            // The schedule keeps its targets, so the following call catches up without waiting.
            clock.delays = 0;
            pacing_vsync(70224);
            EXPECT_EQ(0u, clock.delays) << r.late;
            EXPECT_EQ(target2 + period, pacing_next_frame_time()) << r.late;
        }
    }
}

TEST_F(PacingTest, records_the_waiting_time_and_counts_paced_calls) {
    clock.freq = 10000000;
    clock.step = 100;
    uint32_t before = g_timing_frame_count;
    double total_before = g_timing_vsync_total;
    uint64_t start = clock.t;
    pacing_vsync(70224);
    double expected_ms = (double)(clock.t - clock.step - start) * 1000.0 / 1e7;
    EXPECT_DOUBLE_EQ(expected_ms, g_last_timing.vsync_ms);
    EXPECT_NEAR(16.74, g_last_timing.vsync_ms, 0.05);
    EXPECT_EQ(before + 1, g_timing_frame_count);
    EXPECT_DOUBLE_EQ(total_before + expected_ms, g_timing_vsync_total);
}

TEST_F(PacingTest, headless_and_background_calls_never_wait_or_count) {
    for (int which = 0; which < 2; ++which) {
        g_benchmark_mode = which == 0;
        g_app_suspended = which == 1;
        uint32_t before = g_timing_frame_count;
        uint64_t t = clock.t;
        g_last_timing.vsync_ms = 5.0;
        pacing_vsync(0);
        EXPECT_EQ(t, clock.t) << "the clock was not even read";
        EXPECT_EQ(70224u, g_last_timing.vsync_cycles);
        EXPECT_EQ(0.0, g_last_timing.vsync_ms);
        EXPECT_EQ(before, g_timing_frame_count);
        EXPECT_EQ(0u, pacing_next_frame_time());
    }
}

TEST(PacingSpeed, effective_speed_rule) {
    struct Case {
        int32_t speed;
        uint8_t ff, max;
        int32_t expected;
    } cases[] = {{100, 0, 0, 100}, {0, 0, 0, 100},   {-1, 0, 0, 100},  {10, 0, 0, 10},   {100, 1, 0, 250},
                 {249, 1, 0, 250}, {250, 1, 0, 250}, {400, 1, 0, 400}, {10, 0, 1, 500}, {100, 1, 1, 500}};
    for (const Case& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.ff;
        g_max_speed_mode = c.max;
        EXPECT_EQ(c.expected, pacing_effective_speed()) << c.speed << " " << (int)c.ff << " " << (int)c.max;
    }
    g_speed_percent = 100;
    g_fast_forward_active = 0;
    g_max_speed_mode = 0;
}

}  // namespace
