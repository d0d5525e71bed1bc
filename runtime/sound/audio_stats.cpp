// Audio statistics in one-second windows.
#include "runtime/sound/audio_stats.h"

#include <cstdio>
#include <cstring>

// Turns running sound counters into per-second figures for a console line and an overlay text.
// Producers add to the window counts in one shared record; the tick turns them into a rate and
// last-window figures, then clears them for the next window. The print and the summary read those
// finished figures, but take buffer fill and underruns as they stand at the call.
OTAudioStats g_audio_stats;

namespace {
char g_audio_stats_summary[512];
}

extern "C" void audio_stats_init(void) {
    std::memset(&g_audio_stats, 0, sizeof(g_audio_stats));
    g_audio_stats.enabled = 1;
}

extern "C" void audio_stats_set_log_to_console(int on) { g_audio_stats.log_to_console = on ? 1 : 0; }

extern "C" void audio_stats_tick(uint64_t now_ms) {
    OTAudioStats& s = g_audio_stats;
    if (!s.enabled) return;
    if (s.window_start_ms != 0) {
        uint64_t elapsed = now_ms - s.window_start_ms;
        if (elapsed < 1000) return;
        // Dividing by the real elapsed time keeps a late tick from inflating the rate: 66150
        // samples over 1500 ms still give 44100.
        s.measured_rate = (float)((double)s.window_generated * 1000.0 / (double)elapsed);
        s.last_generated = s.window_generated;
        s.last_queued = s.window_queued;
        s.last_dropped = s.window_dropped;
        // Must come before the resets: underruns have no last-window copy, so the print reads the
        // live count.
        if (s.log_to_console) audio_stats_print();
        s.window_generated = 0;
        s.window_queued = 0;
        s.window_dropped = 0;
        s.window_underruns = 0;
    }
    s.window_start_ms = now_ms;
}

extern "C" void audio_stats_print(void) {
    const OTAudioStats& s = g_audio_stats;
    std::printf(
        "[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | Buffer: %u/%u "
        "samples (%.1f ms) | Underruns: %u\n",
        s.measured_rate, s.last_generated, s.last_queued, s.last_dropped, s.buffer_fill, s.buffer_capacity,
        s.buffer_ms, s.window_underruns);
    if (s.last_dropped != 0) {
        // The added 1 keeps the divisor above zero when nothing was generated; 50 dropped of 999
        // shows 5.0%.
        std::printf("[AUDIO] WARNING: %.1f%% samples dropped!\n",
                    (double)s.last_dropped * 100.0 / ((double)s.last_generated + 1.0));
    }
    if (s.buffer_ms < 10.0f) std::printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n", s.buffer_ms);
}

extern "C" void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t device_rate) {
    g_audio_stats.buffer_fill = fill;
    g_audio_stats.buffer_capacity = capacity;
    // A zero rate keeps the previous duration; otherwise 441 samples at 44100 Hz give 10 ms.
    if (device_rate != 0) g_audio_stats.buffer_ms = (float)((double)fill * 1000.0 / (double)device_rate);
}

extern "C" const char* audio_stats_get_summary(void) {
    const OTAudioStats& s = g_audio_stats;
    const char* status = "OK";
    // The first match wins, so drops hide underruns, and underruns hide a low buffer.
    if (s.last_dropped != 0) {
        status = "DROPS!";
    } else if (s.window_underruns != 0) {
        status = "XRUN";
    } else if (s.buffer_ms < 15.0f) {
        status = "LOW BUF";
    }
    // With nothing generated the rate reads 0, though the status can still report drops.
    double drop_rate = s.last_generated == 0 ? 0.0 : (double)s.last_dropped * 100.0 / (double)s.last_generated;
    std::snprintf(g_audio_stats_summary, sizeof(g_audio_stats_summary),
                  "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
                  s.measured_rate, s.buffer_ms, s.buffer_fill, s.buffer_capacity, status,
                  (unsigned long long)s.total_dropped, (unsigned long long)s.total_underruns, drop_rate);
    return g_audio_stats_summary;
}
