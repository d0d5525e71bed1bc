// Frame pacing at the console's rate (4194304 cycles a second, 70224 a frame: about 59.7 frames
// per second), scaled by the effective speed.
#include "platform/pacing.h"

#include <SDL.h>

#include "platform/audio_output.h"
#include "runtime/sound/audio_stats.h"

uint8_t g_benchmark_mode = 0;
uint8_t g_app_suspended = 0;
int32_t g_speed_percent = 100;
uint8_t g_fast_forward_active = 0;
uint8_t g_max_speed_mode = 0;
uint8_t g_smooth_lcd_transitions = 1;
int32_t g_exit_action = 0;
OTPlatformTiming g_last_timing = {};
double g_timing_vsync_total = 0.0;
uint32_t g_timing_frame_count = 0;
double g_timing_render_total = 0.0;

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr uint64_t kCyclesPerSecond = 1u << 22;

uint64_t frame_remainder = 0;
uint64_t next_frame_time = 0;

uint64_t sdl_frequency(void*) { return SDL_GetPerformanceFrequency(); }
uint64_t sdl_counter(void*) { return SDL_GetPerformanceCounter(); }
void sdl_delay(void*, uint32_t ms) { SDL_Delay(ms); }
uint64_t sdl_ticks(void*) { return SDL_GetTicks64(); }

const OTPacingClock kSdlClock = {sdl_frequency, sdl_counter, sdl_delay, sdl_ticks, nullptr};
OTPacingClock g_pacing_clock = kSdlClock;

uint64_t saturate64(unsigned __int128 v) { return v > UINT64_MAX ? UINT64_MAX : (uint64_t)v; }

}  // namespace

void pacing_set_clock(const OTPacingClock* clock) { g_pacing_clock = clock != nullptr ? *clock : kSdlClock; }

int32_t pacing_effective_speed(void) {
    if (g_max_speed_mode) return 500;
    int32_t s = g_speed_percent > 0 ? g_speed_percent : 100;
    if (g_fast_forward_active && s < 250) s = 250;
    return s;
}

void pacing_reset_schedule(void) {
    frame_remainder = 0;
    next_frame_time = 0;
}

uint64_t pacing_next_frame_time(void) { return next_frame_time; }

void pacing_vsync(uint32_t cycles) {
    const OTPacingClock& clock = g_pacing_clock;
    if (cycles == 0) cycles = kFrameCycles;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.vsync_cycles = cycles;
        g_last_timing.vsync_ms = 0.0;
        return;
    }
    uint64_t freq = clock.frequency(clock.user);
    if (freq == 0) freq = 1;
    uint64_t now = clock.counter(clock.user);
    uint64_t start = now;

    // Cycles times a 10^9 counter frequency times 100 exceeds 64 bits for long slices, so the
    // span is computed in 128 bits; the remainder (below the divisor) always fits in 64.
    unsigned __int128 divisor = (unsigned __int128)pacing_effective_speed() * kCyclesPerSecond;
    unsigned __int128 n = (unsigned __int128)frame_remainder + (unsigned __int128)cycles * freq * 100u;
    frame_remainder = (uint64_t)(n % divisor);
    uint64_t period = n >= divisor ? saturate64(n / divisor) : 1;
    uint64_t target = saturate64((unsigned __int128)(next_frame_time != 0 ? next_frame_time : now) + period);
    next_frame_time = target;

    // With the sound ring below its low-water mark the guest runs ahead to refill it.
    if (!audio_output_wants_refill()) {
        while (now < target) {
            unsigned __int128 us = (unsigned __int128)(target - now) * 1000000u / freq;
            uint32_t r = us > UINT32_MAX ? UINT32_MAX : (uint32_t)us;
            if (r >= 4001) {
                clock.delay_ms(clock.user, r / 1000 - 2);
            } else if (r >= 1501) {
                clock.delay_ms(clock.user, 1);
            } else {
                break;
            }
            now = clock.counter(clock.user);
        }
        // SDL's sleep may overshoot, so the last stretch is spun on the counter.
        while (now < target) now = clock.counter(clock.user);
        now = clock.counter(clock.user);
    }

    // More than three periods late (a stall, a dialog, the background): start a fresh schedule
    // rather than running a burst of unpaced frames to catch up.
    if ((unsigned __int128)now > (unsigned __int128)target + (unsigned __int128)period * 3u) {
        next_frame_time = now;
        frame_remainder = 0;
    }

    update_audio_stats_from_ring();
    audio_stats_tick(clock.ticks_ms(clock.user));

    g_last_timing.vsync_cycles = cycles;
    g_last_timing.vsync_ms = (double)(now - start) * 1000.0 / (double)freq;
    g_timing_vsync_total += g_last_timing.vsync_ms;
    ++g_timing_frame_count;
}
