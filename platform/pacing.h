// Frame pacing: holds the guest to real time at the effective speed, plus the speed settings,
// the timing record and the host mode flags pacing, presentation and sound all consult.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Host mode flags, set by the host start-up and the event pump.
extern uint8_t g_benchmark_mode;  // headless: no window, sound or waiting
extern uint8_t g_app_suspended;   // in the background

extern int32_t g_speed_percent;        // requested speed; 0 or below counts as 100
extern uint8_t g_fast_forward_active;  // fast-forward action held
extern uint8_t g_max_speed_mode;
extern uint8_t g_smooth_lcd_transitions;
extern int32_t g_exit_action;  // 0 = quit

extern OTPlatformTiming g_last_timing;
extern double g_timing_vsync_total;
extern uint32_t g_timing_frame_count;
extern double g_timing_render_total;

// The clock pacing reads and sleeps on; SDL's counters unless a test installs its own.
struct OTPacingClock {
    uint64_t (*frequency)(void* user);
    uint64_t (*counter)(void* user);
    void (*delay_ms)(void* user, uint32_t ms);
    uint64_t (*ticks_ms)(void* user);
    void* user;
};
// Null restores SDL's clock.
void pacing_set_clock(const OTPacingClock* clock);

// Percent the guest runs at: 500 in max-speed mode, else the request (100 when not positive)
// raised to 250 while fast forward is held.
int32_t pacing_effective_speed(void);

// Forget the schedule (next target and carried remainder).
void pacing_reset_schedule(void);
// Counter value at which the current frame ends; 0 before the first paced call.
uint64_t pacing_next_frame_time(void);

// The pacing of one frame or slice (0 cycles = one console frame).
void pacing_vsync(uint32_t cycles);
