// Audio statistics in one-second windows, shared by the sound unit (samples generated) and the
// host's output ring (queued, dropped, underruns, fill). No SDL here: the caller supplies the clock.
#pragma once

#include <cstdint>

struct OTAudioStats {
    uint32_t window_generated;
    uint32_t window_queued;
    uint32_t window_dropped;
    uint32_t buffer_fill;
    uint32_t buffer_capacity;
    float buffer_ms;
    uint64_t window_start_ms;  // 0 = no window yet
    float measured_rate;
    uint32_t last_generated;
    uint32_t last_queued;
    uint32_t last_dropped;
    uint32_t window_underruns;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t enabled;
    uint8_t log_to_console;
};

extern OTAudioStats g_audio_stats;

extern "C" {
// Zeroes the record and turns collection on.
void audio_stats_init(void);
void audio_stats_set_log_to_console(int on);
// Closes the window once 1000 ms have passed since it opened; opens one when none is open.
void audio_stats_tick(uint64_t now_ms);
void audio_stats_print(void);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate);
// A two-line text for the overlay; the buffer is static and rewritten by every call.
const char* audio_stats_get_summary(void);
}
