// The sound unit: four channels, frame sequencer, mixing, state access and debug capture.
#pragma once

#include "runtime/context.h"

enum { OT_AUDIO_STATE_SIZE = 192 };

OTAudio* ot_audio_create(void);
void ot_audio_reset(OTAudio* apu);
void ot_audio_destroy(OTAudio* apu);
uint8_t ot_audio_read(OTContext* ctx, uint16_t address);
void ot_audio_write(OTContext* ctx, uint16_t address, uint8_t value);
uint8_t ot_audio_read_pcm12(OTContext* ctx);
uint8_t ot_audio_read_pcm34(OTContext* ctx);
// Runs a span of CPU cycles starting at divider value `div` (the span's carry is the odd half
// cycle left over from double-speed halving).
void ot_audio_step_timed(OTContext* ctx, uint16_t div, uint32_t cycles, bool double_speed, uint8_t carry);
// CPU cycles until the next output sample, or -1 when the unit is off.
int32_t ot_audio_cycles_until_sample(OTContext* ctx);
// A DIV write clocks the frame sequencer when it causes a falling edge.
void ot_audio_div_reset(OTContext* ctx, uint16_t old_div);
size_t ot_audio_state_size(void);
bool ot_audio_save_state(const OTAudio* apu, void* dest, size_t size);
bool ot_audio_load_state(OTAudio* apu, const void* src, size_t size);

// Audio statistics shared by the sound unit and the host's output ring; started at context creation.
void audio_stats_init(void);
