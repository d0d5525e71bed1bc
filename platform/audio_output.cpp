// Sound output ring and device.
#include "platform/audio_output.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/pacing.h"
#include "runtime/sound/audio_stats.h"

// Carries stereo samples from the emulated machine to the SDL device through a ring with one
// producer and one consumer. on_audio_sample fills slots and publishes them in batches;
// sdl_audio_callback, on SDL's audio thread, drains them and plays silence for what is missing.
// Playback starts once a latency-derived fill is reached, and the device stays paused while the
// program runs in a mode without sound. Opening a device sets its rate and buffer size first, then
// the thresholds computed from them, then clears the ring.
OTAudioFrame g_audio_ring[OT_AUDIO_RING_FRAMES];
// The producer's private position, ahead of g_audio_write_pos by the frames not yet published; the
// callback never reads it.
uint32_t g_audio_producer_write_pos = 0;
std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
uint32_t g_audio_pending_write_frames = 0;
std::atomic<uint64_t> g_audio_underruns{0};
// The underrun count at the last statistics update; the difference from g_audio_underruns is what
// is new.
uint64_t g_audio_reported_underruns = 0;
uint8_t g_audio_started = 0;

uint32_t g_audio_device = 0;
uint32_t g_audio_device_sample_rate = OT_AUDIO_RATE;
uint32_t g_audio_device_buffer_samples = 0;
uint32_t g_audio_start_threshold = 0;
uint32_t g_audio_low_watermark = 0;
uint8_t g_audio_output_enabled = 1;
std::atomic<uint8_t> g_audio_muted{0};
std::atomic<int32_t> g_audio_volume_percent{100};
uint32_t g_audio_latency_ms = 80;
std::string g_audio_target_device_name;
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;

namespace {

// Wrapping by mask works only while the ring size is a power of two.
constexpr uint32_t kMask = OT_AUDIO_RING_FRAMES - 1;
constexpr uint32_t kPublishBatch = 32;
constexpr uint32_t kMaxThreshold = 8192;

// Unsigned subtraction keeps this right after the write position wraps: in a ring of 8, write 1
// and read 6 give (1 - 6) & 7 = 3. Equal positions mean empty, so the producer always leaves one
// slot unused.
uint32_t fill_between(uint32_t write_pos, uint32_t read_pos) { return (write_pos - read_pos) & kMask; }

void copy_scaled(int16_t* out, const OTAudioFrame* in, uint32_t frames, bool silent, int32_t volume) {
    if (frames == 0) return;
    if (silent) {
        std::memset(out, 0, frames * sizeof(OTAudioFrame));
        return;
    }
    if (volume == 100) {
        std::memcpy(out, in, frames * sizeof(OTAudioFrame));
        return;
    }
    const int16_t* src = &in->left;
    for (uint32_t i = 0; i < frames * 2; ++i) {
        // The product is formed in 32 bits and then clamped: at volume 200 a sample of 20000
        // becomes 40000 and is stored as 32767 instead of wrapping negative.
        int32_t v = (int32_t)src[i] * volume / 100;
        out[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
}

}  // namespace

// A speed of zero or below counts as normal speed here; any other value than 100 stops the output.
bool audio_output_should_run(void) {
    return g_audio_device != 0 && g_audio_output_enabled && !g_benchmark_mode && !g_app_suspended &&
           !g_fast_forward_active && !g_max_speed_mode && (g_speed_percent == 100 || g_speed_percent <= 0);
}

// Counts published frames only, so up to a batch less one may be waiting beyond this figure.
uint32_t audio_output_ring_fill(void) {
    return fill_between(g_audio_write_pos.load(std::memory_order_relaxed),
                        g_audio_read_pos.load(std::memory_order_acquire));
}

bool audio_output_wants_refill(void) {
    return audio_output_should_run() && g_audio_started && audio_output_ring_fill() < g_audio_low_watermark;
}

void on_audio_sample(OTContext* ctx, int16_t left, int16_t right) {
    if (!audio_output_should_run()) return;
    uint32_t next = (g_audio_producer_write_pos + 1) & kMask;
    // The test uses the private position, so unpublished frames count as occupying the ring too.
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Full: keep what is buffered and drop the newest sample.
        publish_audio_write_batch();
        if (g_audio_stats.enabled) {
            ++g_audio_stats.window_dropped;
            ++g_audio_stats.total_dropped;
        }
        return;
    }
    g_audio_ring[g_audio_producer_write_pos] = OTAudioFrame{left, right};
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= kPublishBatch) publish_audio_write_batch();
}

void publish_audio_write_batch(void) {
    if (g_audio_pending_write_frames == 0) return;
    // The release store pairs with the callback's acquire load: frames written before it are
    // visible once the new position is.
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    if (g_audio_stats.enabled) g_audio_stats.window_queued += g_audio_pending_write_frames;
    g_audio_pending_write_frames = 0;
    // Playback begins only after this much is buffered, so the first callbacks do not run dry at
    // once.
    if (!g_audio_started && audio_output_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = 1;
        refresh_audio_device_pause_state();
    }
}

void sdl_audio_callback(void* userdata, uint8_t* stream, int len) {
    bool muted = g_audio_muted.load(std::memory_order_relaxed) != 0;
    int32_t volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    uint32_t write_pos = g_audio_write_pos.load(std::memory_order_acquire);
    uint32_t read_pos = g_audio_read_pos.load(std::memory_order_relaxed);
    // A frame is two 16-bit samples, hence 4 bytes.
    uint32_t wanted = len > 0 ? (uint32_t)len / 4 : 0;
    uint32_t fill = fill_between(write_pos, read_pos);
    uint32_t n = fill < wanted ? fill : wanted;
    int16_t* out = (int16_t*)stream;
    bool silent = muted || volume == 0;
    // The readable span may cross the ring's end, so it is copied in two parts: in a ring of 8,
    // reading 5 frames from position 6 takes 2 at the end and 3 from the start.
    uint32_t first = OT_AUDIO_RING_FRAMES - read_pos;
    if (first > n) first = n;
    copy_scaled(out, g_audio_ring + read_pos, first, silent, volume);
    copy_scaled(out + first * 2, g_audio_ring, n - first, silent, volume);
    if (n < wanted) {
        std::memset(out + n * 2, 0, (wanted - n) * sizeof(OTAudioFrame));
        // Underruns are counted in missing frames, not in callbacks.
        g_audio_underruns.fetch_add(wanted - n, std::memory_order_relaxed);
    }
    // Stored only after copying, since this hands the slots back to the producer for overwriting.
    g_audio_read_pos.store((read_pos + n) & kMask, std::memory_order_release);
}

uint32_t audio_start_threshold_for(uint32_t rate, uint32_t latency_ms, uint32_t device_buffer_frames) {
    uint64_t r = rate != 0 ? rate : (uint64_t)OT_AUDIO_RATE;
    // Rounds up to whole frames, in 64 bits so a large latency cannot overflow: 44100 Hz and 33 ms
    // give 1455.3, so 1456. At 48000 Hz, 200 ms gives 9600, which the cap lowers to 8192.
    uint64_t threshold = (r * latency_ms + 999) / 1000;
    uint64_t floor = device_buffer_frames != 0 ? device_buffer_frames : 512;
    if (threshold < floor) threshold = floor;
    if (threshold > kMaxThreshold) threshold = kMaxThreshold;
    return (uint32_t)threshold;
}

void audio_output_apply_latency(void) {
    g_audio_start_threshold =
        audio_start_threshold_for(g_audio_device_sample_rate, g_audio_latency_ms, g_audio_device_buffer_samples);
    g_audio_low_watermark = g_audio_start_threshold / 2;
    // The refill test is a strict "below", so a watermark of 0 would never ask for more.
    if (g_audio_low_watermark == 0) g_audio_low_watermark = 1;
}

void refresh_audio_device_pause_state(void) {
    if (g_audio_device == 0) return;
    SDL_PauseAudioDevice(g_audio_device, audio_output_should_run() && g_audio_started ? 0 : 1);
}

void reset_audio_output_buffer(bool keep_stats) {
    // Under the device lock the callback cannot run halfway through a cleared ring.
    uint32_t device = g_audio_device;
    if (device != 0) SDL_LockAudioDevice(device);
    g_audio_producer_write_pos = 0;
    g_audio_write_pos.store(0, std::memory_order_relaxed);
    g_audio_read_pos.store(0, std::memory_order_relaxed);
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof(g_audio_ring));
    // Cleared before the pause state is refreshed, so the device pauses until the ring has filled
    // to the threshold again.
    g_audio_started = 0;
    audio_stats_update_buffer(0, OT_AUDIO_RING_FRAMES, g_audio_device_sample_rate);
    refresh_audio_device_pause_state();
    if (device != 0) SDL_UnlockAudioDevice(device);
    if (!keep_stats) {
        g_audio_underruns.store(0, std::memory_order_relaxed);
        // Both counters go to zero together; a stale larger value here would make the next
        // unsigned difference huge.
        g_audio_reported_underruns = 0;
    }
}

bool open_audio_output_device(const char* name, bool keep_stats) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = OT_AUDIO_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = OT_AUDIO_DEVICE_BUFFER_FRAMES;
    want.callback = sdl_audio_callback;
    SDL_AudioSpec have;
    SDL_zero(have);
    bool named = name != nullptr && name[0] != '\0';
    // With no changes allowed, SDL converts to the hardware's format itself, so the callback can
    // rely on 16-bit stereo frames.
    g_audio_device = SDL_OpenAudioDevice(named ? name : nullptr, 0, &want, &have, 0);
    if (g_audio_device == 0) return false;
    g_audio_device_sample_rate = have.freq > 0 ? (uint32_t)have.freq : 0;
    g_audio_device_buffer_samples = have.samples;
    g_audio_active_device_name = named ? name : "System Default";
    audio_output_apply_latency();
    reset_audio_output_buffer(keep_stats);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
                 have.freq, (int)have.channels, g_audio_active_device_name.c_str(), (int)have.samples,
                 g_audio_latency_ms);
    return true;
}

void close_audio_output_device(void) {
    // SDL stops the callback before this returns; the state below is reset afterwards.
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = 0;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = OT_AUDIO_RATE;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

void reopen_audio_output_device(bool keep_stats) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    // The requested name survives a fallback to the default device, so a later reopen tries it
    // again.
    std::string requested = g_audio_target_device_name;
    close_audio_output_device();
    if (!requested.empty()) {
        if (open_audio_output_device(requested.c_str(), keep_stats)) return;
        std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     requested.c_str(), SDL_GetError());
    }
    if (!open_audio_output_device(nullptr, keep_stats)) {
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
    }
}

void refresh_audio_output_devices(void) {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    int count = SDL_GetNumAudioDevices(0);
    // A negative count, SDL's answer when it cannot tell, leaves the list empty.
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name != nullptr && name[0] != '\0') g_audio_output_devices.push_back(name);
    }
}

void update_audio_stats_from_ring(void) {
    uint64_t underruns = g_audio_underruns.load(std::memory_order_relaxed);
    if (underruns != g_audio_reported_underruns) {
        uint64_t diff = underruns - g_audio_reported_underruns;
        if (g_audio_stats.enabled) {
            g_audio_stats.window_underruns += (uint32_t)(diff > 0xFFFFFFFFull ? 0xFFFFFFFFull : diff);
            g_audio_stats.total_underruns += diff > 0xFFFFFFFFull ? 0xFFFFFFFFull : diff;
        }
        // Advanced even with statistics off, so enabling them later does not report old underruns
        // as new.
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_output_ring_fill(), OT_AUDIO_RING_FRAMES, g_audio_device_sample_rate);
}

void audio_output_shutdown(void) {
    close_audio_output_device();
    g_audio_output_devices.clear();
}
