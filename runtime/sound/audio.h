// The sound unit: four channels, frame sequencer, mixing, state access and debug capture.
#pragma once

#include <cstdarg>

#include "runtime/core/context.h"
#include "runtime/sound/audio_stats.h"

enum { OT_AUDIO_STATE_SIZE = 192 };

// The whole sound unit. Savestates copy it byte for byte, so the layout is fixed.
struct OTAudio {
    uint8_t nr10, nr11, nr12, nr13, nr14;  // 0x00
    uint8_t pad_05[3];
    int32_t ch1_length;  // 0x08
    uint8_t ch1_length_enabled;
    uint8_t pad_0d[3];
    int32_t ch1_volume;          // 0x10
    int32_t ch1_envelope_timer;  // 0x14
    uint8_t ch1_enabled;         // 0x18
    uint8_t pad_19[3];
    int32_t ch1_sweep_timer;        // 0x1C
    uint16_t ch1_shadow_frequency;  // 0x20
    uint8_t ch1_sweep_enabled;      // 0x22
    // 0x23: a subtracting sweep calculation ran since the last trigger (0 or 1). The byte was
    // unused before, so older savestates hold 0 here.
    uint8_t ch1_sweep_subtracted;
    uint32_t ch1_timer;          // 0x24
    int32_t ch1_duty_position;   // 0x28
    uint8_t nr21, nr22, nr23, nr24;  // 0x2C
    uint8_t pad_30[4];
    int32_t ch2_length;  // 0x34
    uint8_t ch2_length_enabled;
    uint8_t pad_39[3];
    int32_t ch2_volume;          // 0x3C
    int32_t ch2_envelope_timer;  // 0x40
    uint8_t ch2_enabled;         // 0x44
    uint8_t pad_45[3];
    uint32_t ch2_timer;                      // 0x48
    int32_t ch2_duty_position;               // 0x4C
    uint8_t nr30, nr31, nr32, nr33, nr34;    // 0x50
    uint8_t wave_ram[16];                    // 0x55
    uint8_t pad_65[3];
    int32_t ch3_length;  // 0x68
    uint8_t ch3_length_enabled;
    uint8_t ch3_enabled;
    uint8_t pad_6e[2];
    int32_t ch3_position;        // 0x70
    uint32_t ch3_timer;          // 0x74
    uint8_t nr41, nr42, nr43, nr44;  // 0x78
    int32_t ch4_length;              // 0x7C
    uint8_t ch4_length_enabled;      // 0x80
    uint8_t pad_81[3];
    int32_t ch4_volume;          // 0x84
    int32_t ch4_envelope_timer;  // 0x88
    uint16_t ch4_lfsr;           // 0x8C
    uint8_t ch4_enabled;         // 0x8E
    uint8_t pad_8f;
    uint32_t ch4_timer;          // 0x90
    uint8_t nr50, nr51, nr52;    // 0x94
    uint8_t pad_97;
    uint32_t reserved_a;              // 0x98
    int32_t frame_sequencer_step;     // 0x9C
    uint32_t cycles_since_power_on;   // 0xA0
    uint32_t reserved_b;              // 0xA4
    uint32_t sample_accumulator;      // 0xA8
    int32_t hp_prev_in_left;          // 0xAC
    int32_t hp_prev_in_right;
    int32_t hp_prev_out_left;
    int32_t hp_prev_out_right;
    int16_t last_left;   // 0xBC
    int16_t last_right;  // 0xBE
};
static_assert(sizeof(OTAudio) == OT_AUDIO_STATE_SIZE, "OTAudio is a 192-byte record");
static_assert(offsetof(OTAudio, ch1_shadow_frequency) == 0x20, "layout");
static_assert(offsetof(OTAudio, ch1_sweep_subtracted) == 0x23, "layout");
static_assert(offsetof(OTAudio, ch2_duty_position) == 0x4C, "layout");
static_assert(offsetof(OTAudio, wave_ram) == 0x55, "layout");
static_assert(offsetof(OTAudio, ch3_timer) == 0x74, "layout");
static_assert(offsetof(OTAudio, ch4_lfsr) == 0x8C, "layout");
static_assert(offsetof(OTAudio, nr52) == 0x96, "layout");
static_assert(offsetof(OTAudio, reserved_b) == 0xA4, "layout");
static_assert(offsetof(OTAudio, last_right) == 0xBE, "layout");

// Power-off clears everything below this offset: every register NR10-NR51, wave RAM, channel state.
enum { OT_AUDIO_POWER_CLEAR_BYTES = 150 };

extern const uint8_t DUTY_CYCLES[4][8];
extern const uint32_t NOISE_DIVISORS[8];

// Life cycle and the bus side.
OTAudio* ot_audio_create(void);
void ot_audio_reset(OTAudio* apu);
void ot_audio_destroy(OTAudio* apu);
uint8_t ot_audio_read(OTContext* ctx, uint16_t address);
void ot_audio_write(OTContext* ctx, uint16_t address, uint8_t value);
uint8_t ot_audio_read_pcm12(OTContext* ctx);
uint8_t ot_audio_read_pcm34(OTContext* ctx);

// Time base. Runs a span of CPU cycles starting at divider value `div`; `carry` is the odd half
// cycle left over from double-speed halving at the span start.
void ot_audio_step_timed(OTContext* ctx, uint16_t div, uint32_t cycles, bool double_speed, uint8_t carry);
// Sound cycles until the next output sample (at least 1), or -1 (all bits set) when the unit is
// missing or powered off.
int32_t ot_audio_cycles_until_sample(OTContext* ctx);
// A DIV write clocks the frame sequencer when it makes the watched divider bit fall; the speed
// is the context's current one.
void ot_audio_div_reset(OTContext* ctx, uint16_t old_div);
// Hands one stereo sample to the context's sample sink.
void ot_audio_callback(OTContext* ctx, int16_t left, int16_t right);

// State access.
size_t ot_audio_state_size(void);
bool ot_audio_save_state(const OTAudio* apu, void* dest, size_t size);
// Refuses (false, record unchanged) a state whose positions, counters or flags are out of range.
bool ot_audio_load_state(OTAudio* apu, const void* src, size_t size);
// The check of ot_audio_load_state on its own, for callers that must validate before committing.
bool ot_audio_state_valid(const void* src, size_t size);
void ot_audio_get_samples(const OTAudio* apu, int16_t* left, int16_t* right);

// Debug capture and trace settings, process-wide (set by the program entry before a run).
extern uint8_t g_audio_debug_enabled;
extern uint8_t g_audio_debug_trace_enabled;
extern int32_t g_debug_capture_limit_samples;
void ot_audio_set_debug(bool on);
void ot_audio_set_debug_capture_seconds(uint32_t seconds);
void ot_audio_set_debug_trace(bool on);
// Writes out buffered frames, closes the capture and trace files and zeroes their counters.
void audio_debug_capture_reset(void);
// Writes the buffered capture frames to the file now. Call before ending the process outside
// the normal shutdown (the instruction limit) so that no captured frame is lost. False when a
// write failed (the failure is reported once and the capture stops).
bool audio_debug_capture_flush(void);
#if defined(__GNUC__)
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void audio_debug_trace_log(const char* format, ...);
#endif
void audio_debug_dump_state(const OTContext* ctx, const OTAudio* apu, const char* reason);
const char* audio_debug_register_name(uint16_t address);

// Internal operations shared by the sound unit's files.
void audio_advance(OTContext* ctx, OTAudio* apu, uint32_t cycles);
void audio_clock_frame_sequencer(OTAudio* apu);
void audio_advance_channels(OTAudio* apu, uint32_t cycles);
// Each channel's value as it enters the mix (0 when the channel does not pass the mix rule).
void audio_channel_mix_values(const OTAudio* apu, int32_t out[4]);
uint8_t audio_wave_sample(const OTAudio* apu);
void audio_clock_length(OTAudio* apu);
void audio_clock_sweep(OTAudio* apu);
void step_envelope(int32_t* timer, int32_t* volume, uint8_t envelope);
// Sees every produced sample: capture and trace accounting.
void audio_debug_on_sample(const OTContext* ctx, const OTAudio* apu, int16_t left, int16_t right,
                           int32_t filter_left, int32_t filter_right, const int32_t channels[4]);
