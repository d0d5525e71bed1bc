// Sound state access, the raw debug capture "debug_audio.raw" and the sound trace
// "debug_audio_trace.log". Capture and trace are process-wide and run on the main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os_file.h"
#include "runtime/sound/audio.h"

// Saves, checks and restores the sound record, and feeds each output sample to two optional debug
// outputs. The capture packs samples into a block buffer that is written out when full, at the
// sample limit, on a reset or at process exit; the trace writes text lines for events and a
// summary per second of sound. Both open their file on first use and share process-wide state,
// which audio_debug_capture_reset closes and zeroes together. A failed capture write ends the
// capture until that reset.
uint8_t g_audio_debug_enabled = 0;
uint8_t g_audio_debug_trace_enabled = 0;
// 441000 samples are ten seconds at 44100 per second.
int32_t g_debug_capture_limit_samples = 441000;

namespace {

const char kCaptureName[] = "debug_audio.raw";
const char kTraceName[] = "debug_audio_trace.log";
const int32_t kCaptureBlockFrames = 2048;
const int32_t kDefaultCaptureSamples = 441000;
const uint32_t kRate = 44100;

FILE* g_capture_file = nullptr;
// Four bytes per frame: two 16-bit samples.
uint8_t g_capture_buffer[kCaptureBlockFrames * 4];  // little-endian left, right per frame
int32_t g_capture_buffered = 0;                     // frames in the buffer
// Runs ahead of g_capture_written by the frames still in the buffer, and is the count compared
// with the limit.
int32_t g_capture_count = 0;                        // samples captured since the last reset
int32_t g_capture_written = 0;                      // samples that reached the file
// Set when the capture ended early on a write failure; reopening would truncate what was written.
bool g_capture_failed = false;
bool g_capture_exit_flush_registered = false;

FILE* g_trace_file = nullptr;
uint64_t g_trace_total = 0;
uint32_t g_trace_window = 0;
uint32_t g_trace_nonzero = 0;
uint32_t g_trace_channel_counts[4] = {0, 0, 0, 0};
int32_t g_trace_peak = 0;
bool g_trace_first_reported = false;

// Stops the capture after a failed write, reporting how much of it is in the file.
void fail_capture(void) {
    std::fprintf(stderr, "[AUDIO] Debug capture failed: could not write %s (%d samples written)\n", kCaptureName,
                 g_capture_written);
    if (g_capture_file) std::fclose(g_capture_file);
    g_capture_file = nullptr;
    // Dropping the frames and the file together makes later flushes do nothing; the flag below
    // keeps capture_sample from opening the file again.
    g_capture_buffered = 0;
    g_capture_failed = true;
}

// Adapter for std::atexit, which takes a function returning nothing.
void flush_capture_at_exit(void) { audio_debug_capture_flush(); }

void close_capture(void) {
    if (!g_capture_file) return;
    audio_debug_capture_flush();
    // The flush closes the file itself when its write fails, so the pointer is checked again to
    // avoid closing it twice.
    if (g_capture_file) std::fclose(g_capture_file);
    g_capture_file = nullptr;
}

// Clears only the per-second figures; the running total and the first-sound flag last until a full
// reset.
void reset_trace_window(void) {
    g_trace_window = 0;
    g_trace_nonzero = 0;
    std::memset(g_trace_channel_counts, 0, sizeof(g_trace_channel_counts));
    g_trace_peak = 0;
}

void capture_sample(int16_t left, int16_t right) {
    // Once the limit is reached the count stays there, so later samples end here and the finished
    // file is not reopened.
    if (g_capture_failed || g_capture_count >= g_debug_capture_limit_samples) return;
    if (!g_capture_file) {
        // Opened like every output stream: a pipe without a reader is never waited on.
        g_capture_file = os_open_output_file(kCaptureName, nullptr);
        if (!g_capture_file) return;  // the next sample tries again
        // An exit that skips the normal shutdown (the instruction limit) still gets the frames.
        if (!g_capture_exit_flush_registered) {
            std::atexit(flush_capture_at_exit);
            // Not cleared by a reset: the handler stays registered for the life of the process and
            // needs adding only once.
            g_capture_exit_flush_registered = true;
        }
    }
    // Converting to unsigned first keeps sign bits out of the shift: -2 is stored as FE FF. The
    // index stays inside the buffer because a full block is flushed before the next frame arrives.
    uint8_t* frame = g_capture_buffer + g_capture_buffered * 4;
    frame[0] = (uint8_t)((uint16_t)left & 0xFF);
    frame[1] = (uint8_t)((uint16_t)left >> 8);
    frame[2] = (uint8_t)((uint16_t)right & 0xFF);
    frame[3] = (uint8_t)((uint16_t)right >> 8);
    ++g_capture_buffered;
    ++g_capture_count;
    // A failed flush has already closed the file, so the code below must not go on to close it.
    if (g_capture_buffered == kCaptureBlockFrames && !audio_debug_capture_flush()) return;
    if (g_capture_count < g_debug_capture_limit_samples) return;
    // Writes the last, usually partial block before the file is closed.
    if (!audio_debug_capture_flush()) return;
    int closed = std::fclose(g_capture_file);
    // Cleared before the result is checked, since fail_capture would otherwise close the same file
    // again.
    g_capture_file = nullptr;
    if (closed != 0) {
        // The close writes the last buffered bytes; a failure there leaves the file short.
        fail_capture();
        return;
    }
    std::printf("[AUDIO] Debug capture complete. Wrote %d samples to %s\n", g_capture_written, kCaptureName);
}

void trace_sample(const OTContext* ctx, const OTAudio* apu, int16_t left, int16_t right, int32_t filter_left,
                  int32_t filter_right, const int32_t channels[4]) {
    uint32_t cycles = ctx ? ctx->cycles : 0;
    ++g_trace_total;
    ++g_trace_window;
    // Judged by the filter values passed in, not by the output samples.
    bool nonzero = filter_left != 0 || filter_right != 0;
    if (nonzero) ++g_trace_nonzero;
    for (int i = 0; i < 4; ++i) {
        if (channels[i] != 0) ++g_trace_channel_counts[i];
    }
    // Widened before negating, as the magnitude of -32768 does not fit 16 bits.
    int32_t peak_left = left < 0 ? -(int32_t)left : left;
    int32_t peak_right = right < 0 ? -(int32_t)right : right;
    if (peak_left > g_trace_peak) g_trace_peak = peak_left;
    if (peak_right > g_trace_peak) g_trace_peak = peak_right;
    // Reported once until the next reset, to mark where sound begins.
    if (nonzero && !g_trace_first_reported) {
        g_trace_first_reported = true;
        audio_debug_trace_log("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                              (unsigned long long)g_trace_total, (double)g_trace_total * 1000.0 / kRate, cycles,
                              (int)left, (int)right, channels[0], channels[1], channels[2], channels[3]);
        audio_debug_dump_state(ctx, apu, "first-nonzero");
    }
    // A window is 44100 samples, one second of output, however long that takes to run. The window
    // and the total advance together, so the total divided by the rate numbers the seconds 1, 2,
    // 3.
    if (g_trace_window >= kRate) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              (unsigned long long)(g_trace_total / kRate), cycles, g_trace_nonzero, g_trace_window,
                              g_trace_peak, g_trace_channel_counts[0], g_trace_channel_counts[1],
                              g_trace_channel_counts[2], g_trace_channel_counts[3]);
        audio_debug_dump_state(ctx, apu, "second-summary");
        reset_trace_window();
    }
}

// A position, counter or flag of a restored state must lie where the unit itself keeps it;
// anything else would index past the duty table or the wave RAM, or spin a timer loop.
bool in_range(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }
bool is_flag(uint8_t value) { return value <= 1; }

}  // namespace

size_t ot_audio_state_size(void) { return OT_AUDIO_STATE_SIZE; }

// The size must match exactly; nothing is written to dest otherwise. Padding bytes are copied too.
bool ot_audio_save_state(const OTAudio* apu, void* dest, size_t size) {
    if (!apu || !dest || size != OT_AUDIO_STATE_SIZE) return false;
    std::memcpy(dest, apu, OT_AUDIO_STATE_SIZE);
    return true;
}

bool ot_audio_state_valid(const void* src, size_t size) {
    if (!src || size != OT_AUDIO_STATE_SIZE) return false;
    // Checked through a local copy, so src needs no particular alignment.
    OTAudio s;
    std::memcpy(&s, src, sizeof(s));
    // The longest noise period: divisor 112 shifted by the largest nibble, 15.
    const uint32_t kMaxNoisePeriod = 112u << 15;
    // Timer limits are the longest periods, reached at frequency 0: 4 * 2048 = 8192 for the pulse
    // channels and 2 * 2048 = 4096 for the wave channel. A running timer is kept as a remainder
    // below its period, so 8191 can occur and 8192 cannot.
    return in_range(s.ch1_duty_position, 0, 7) && in_range(s.ch2_duty_position, 0, 7) &&
           in_range(s.ch3_position, 0, 31) && in_range(s.frame_sequencer_step, 0, 7) &&
           in_range(s.ch1_length, 0, 64) && in_range(s.ch2_length, 0, 64) && in_range(s.ch3_length, 0, 256) &&
           in_range(s.ch4_length, 0, 64) && in_range(s.ch1_volume, 0, 15) && in_range(s.ch2_volume, 0, 15) &&
           in_range(s.ch4_volume, 0, 15) && in_range(s.ch1_envelope_timer, 0, 8) &&
           in_range(s.ch2_envelope_timer, 0, 8) && in_range(s.ch4_envelope_timer, 0, 8) &&
           in_range(s.ch1_sweep_timer, 0, 8) && s.ch1_shadow_frequency <= 2047 && s.ch1_timer < 8192 &&
           s.ch2_timer < 8192 && s.ch3_timer < 4096 && s.ch4_timer < kMaxNoisePeriod &&
           s.sample_accumulator < 0x400000 && is_flag(s.ch1_enabled) && is_flag(s.ch2_enabled) &&
           is_flag(s.ch3_enabled) && is_flag(s.ch4_enabled) && is_flag(s.ch1_length_enabled) &&
           is_flag(s.ch2_length_enabled) && is_flag(s.ch3_length_enabled) && is_flag(s.ch4_length_enabled) &&
           is_flag(s.ch1_sweep_enabled) && is_flag(s.ch1_sweep_subtracted);
}

// Validation comes before the copy, so a refused state leaves the running unit as it was.
bool ot_audio_load_state(OTAudio* apu, const void* src, size_t size) {
    if (!apu || !ot_audio_state_valid(src, size)) return false;
    std::memcpy(apu, src, OT_AUDIO_STATE_SIZE);
    return true;
}

// Either pointer may be null when only one side is wanted; without a unit the samples are 0.
void ot_audio_get_samples(const OTAudio* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}

void ot_audio_set_debug(bool on) {
    // A change in either direction starts afresh: switching off writes out and closes the capture,
    // switching on counts from 0. The trace shares this reset, so its file is closed and its
    // counters restart too.
    if ((g_audio_debug_enabled != 0) != on) audio_debug_capture_reset();
    // Worked out before the flag is overwritten, so that repeating the call prints nothing.
    bool turning_on = on && !g_audio_debug_enabled;
    g_audio_debug_enabled = on ? 1 : 0;
    if (turning_on) std::printf("[AUDIO] Debug audio capture enabled\n");
}

// Zero selects the ten-second default. The product is formed in 64 bits and capped at the largest
// int32_t, which takes effect from 48696 seconds upward.
void ot_audio_set_debug_capture_seconds(uint32_t seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = kDefaultCaptureSamples;
        return;
    }
    uint64_t samples = (uint64_t)seconds * kRate;
    g_debug_capture_limit_samples = samples > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)samples;
}

void ot_audio_set_debug_trace(bool on) {
    if ((g_audio_debug_trace_enabled != 0) != on) audio_debug_capture_reset();
    bool turning_on = on && !g_audio_debug_trace_enabled;
    g_audio_debug_trace_enabled = on ? 1 : 0;
    if (turning_on) std::printf("[AUDIO] Debug audio trace enabled\n");
}

void audio_debug_capture_reset(void) {
    // Comes first because it still writes the buffered frames; zeroing the counters before it
    // would lose them.
    close_capture();
    g_capture_buffered = 0;
    g_capture_count = 0;
    g_capture_written = 0;
    g_capture_failed = false;
    g_trace_total = 0;
    reset_trace_window();
    g_trace_first_reported = false;
    if (g_trace_file) std::fclose(g_trace_file);
    g_trace_file = nullptr;
}

bool audio_debug_capture_flush(void) {
    // Having nothing to write counts as success, also when no file is open.
    if (!g_capture_file || g_capture_buffered == 0) return true;
    size_t bytes = (size_t)g_capture_buffered * 4;
    size_t put = std::fwrite(g_capture_buffer, 1, bytes, g_capture_file);
    // Pushing the block on to the file now keeps it when the process ends without closing it,
    // and only a block that reached the file counts as written.
    if (put != bytes || std::fflush(g_capture_file) != 0) {
        fail_capture();
        return false;
    }
    g_capture_written += g_capture_buffered;
    g_capture_buffered = 0;
    return true;
}

// The file is opened by the first line logged after a reset. Each line is flushed, so the log is
// complete up to the last event even if the process ends abruptly.
void audio_debug_trace_log(const char* format, ...) {
    if (!g_audio_debug_trace_enabled) return;
    if (!g_trace_file) {
        g_trace_file = os_open_output_file(kTraceName, nullptr);
        if (!g_trace_file) return;  // the line is lost; the next one tries again
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(g_trace_file, format, args);
    va_end(args);
    std::fflush(g_trace_file);
}

void audio_debug_dump_state(const OTContext* ctx, const OTAudio* apu, const char* reason) {
    // The unit is required, as its fields are read below; the context may be null, as in
    // ot_audio_reset, and then the cycle count prints as 0.
    if (!g_audio_debug_trace_enabled || !apu) return;
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | "
        "ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | ch3 en=%d len=%d level=%u freq=%u pos=%d | ch4 en=%d "
        "len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx ? ctx->cycles : 0u, reason ? reason : "-", apu->nr50, apu->nr51, apu->nr52, apu->ch1_enabled,
        apu->ch1_length, apu->ch1_volume, apu->nr11 >> 6, ((unsigned)(apu->nr14 & 7) << 8) | apu->nr13,
        apu->ch1_duty_position, apu->ch2_enabled, apu->ch2_length, apu->ch2_volume, apu->nr21 >> 6,
        ((unsigned)(apu->nr24 & 7) << 8) | apu->nr23, apu->ch2_duty_position, apu->ch3_enabled, apu->ch3_length,
        (unsigned)((apu->nr32 >> 5) & 3), ((unsigned)(apu->nr34 & 7) << 8) | apu->nr33, apu->ch3_position,
        apu->ch4_enabled, apu->ch4_length, apu->ch4_volume, apu->nr43, apu->ch4_lfsr);
}

// The table has one entry per address from 0xFF10 to 0xFF26. The gaps at 0xFF15 and 0xFF1F need
// their filler entries, or the later names would shift: 0xFF26 is index 22, "NR52".
const char* audio_debug_register_name(uint16_t address) {
    static const char* const kNames[] = {
        "NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22", "NR23", "NR24", "NR30", "NR31",
        "NR32", "NR33", "NR34", "WAVE", "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52",
    };
    if (address < 0xFF10 || address > 0xFF26) return "WAVE";
    return kNames[address - 0xFF10];
}

void audio_debug_on_sample(const OTContext* ctx, const OTAudio* apu, int16_t left, int16_t right,
                           int32_t filter_left, int32_t filter_right, const int32_t channels[4]) {
    // Capture and trace are independent; either can run without the other.
    if (g_audio_debug_enabled) capture_sample(left, right);
    if (g_audio_debug_trace_enabled) trace_sample(ctx, apu, left, right, filter_left, filter_right, channels);
}
