// Sound output: a single-producer, single-consumer ring of stereo frames between the guest (main
// thread) and SDL's audio thread, the output device and its settings, and the ring's statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/context.h"

enum { OT_AUDIO_RING_FRAMES = 16384, OT_AUDIO_RATE = 44100, OT_AUDIO_DEVICE_BUFFER_FRAMES = 2048 };

struct OTAudioFrame {
    int16_t left;
    int16_t right;
};

extern OTAudioFrame g_audio_ring[OT_AUDIO_RING_FRAMES];
extern uint32_t g_audio_producer_write_pos;
extern std::atomic<uint32_t> g_audio_write_pos;
extern std::atomic<uint32_t> g_audio_read_pos;
extern uint32_t g_audio_pending_write_frames;
extern std::atomic<uint64_t> g_audio_underruns;
extern uint64_t g_audio_reported_underruns;
extern uint8_t g_audio_started;

extern uint32_t g_audio_device;  // SDL audio device id, 0 = none
extern uint32_t g_audio_device_sample_rate;
extern uint32_t g_audio_device_buffer_samples;
extern uint32_t g_audio_start_threshold;
extern uint32_t g_audio_low_watermark;
extern uint8_t g_audio_output_enabled;
extern std::atomic<uint8_t> g_audio_muted;
extern std::atomic<int32_t> g_audio_volume_percent;  // 0-200
extern uint32_t g_audio_latency_ms;
extern std::string g_audio_target_device_name;
extern std::string g_audio_active_device_name;
extern std::vector<std::string> g_audio_output_devices;

// Sample sink of the host callback table; the context is not used.
void on_audio_sample(OTContext* ctx, int16_t left, int16_t right);

// Sound plays only with a device open, output enabled, a window in the foreground and the guest
// at exactly 100 % speed.
bool audio_output_should_run(void);

// Ring fill as the main thread sees it: published write position minus read position.
uint32_t audio_output_ring_fill(void);

// True when playback runs and the ring is below its low-water mark: pacing then lets the guest
// run ahead to refill it.
bool audio_output_wants_refill(void);

// Start threshold for a latency: ceil(rate * ms / 1000) (rate 0 counts as 44100), raised to the
// device buffer (512 when 0), capped at 8192. The low-water mark is half of it, at least 1.
uint32_t audio_start_threshold_for(uint32_t rate, uint32_t latency_ms, uint32_t device_buffer_frames);
// Recomputes threshold and low-water mark from g_audio_latency_ms and the open device.
void audio_output_apply_latency(void);

bool open_audio_output_device(const char* name, bool keep_stats);
void close_audio_output_device(void);
void reopen_audio_output_device(bool keep_stats);
void refresh_audio_output_devices(void);
void reset_audio_output_buffer(bool keep_stats);
void refresh_audio_device_pause_state(void);
void update_audio_stats_from_ring(void);
void publish_audio_write_batch(void);

// SDL's audio callback: len bytes of interleaved signed 16-bit stereo.
void sdl_audio_callback(void* userdata, uint8_t* stream, int len);

// Closes the device and forgets the device list.
void audio_output_shutdown(void);
