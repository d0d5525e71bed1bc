// The sound channels' per-sample work, inline for the sound unit's time base: timers and
// positions, the noise register, the values each channel gives the mix.
#pragma once

#include <cstdint>

#include "runtime/sound/audio.h"

inline uint32_t ch1_frequency(const OTAudio* apu) { return ((uint32_t)(apu->nr14 & 7) << 8) | apu->nr13; }
inline uint32_t ch2_frequency(const OTAudio* apu) { return ((uint32_t)(apu->nr24 & 7) << 8) | apu->nr23; }
inline uint32_t ch3_frequency(const OTAudio* apu) { return ((uint32_t)(apu->nr34 & 7) << 8) | apu->nr33; }

inline uint32_t noise_period(const OTAudio* apu) {
    uint32_t period = NOISE_DIVISORS[apu->nr43 & 7] << (apu->nr43 >> 4);
    return period < 8 ? 8 : period;
}

inline bool square_high(uint8_t duty_register, int32_t position) { return DUTY_CYCLES[duty_register >> 6][position & 7] != 0; }

inline uint8_t wave_sample(const OTAudio* apu) {
    int32_t position = apu->ch3_position & 31;
    uint8_t byte = apu->wave_ram[position / 2];
    return (position & 1) ? (byte & 0x0F) : (byte >> 4);
}

// One step of the noise register: the XOR of bits 0 and 1 enters bit 14 (and bit 6 as well in
// the narrow mode) as it shifts right.
inline uint16_t lfsr_step(uint16_t lfsr, bool narrow) {
    uint16_t bit = (uint16_t)((lfsr ^ (lfsr >> 1)) & 1);
    lfsr = (uint16_t)((lfsr >> 1) | (bit << 14));
    if (narrow) lfsr = (uint16_t)((lfsr & ~0x40) | (bit << 6));
    return lfsr;
}

// The noise register after many steps (a long span of a noise channel played silently).
uint16_t audio_lfsr_jump(uint16_t lfsr, uint32_t shifts, bool narrow);

// A channel's timer after `cycles`: each whole period moves its position on by one, modulo the
// positions' count (a mask).
inline void advance_position(uint32_t* timer, int32_t* position, uint32_t period, uint32_t mask, uint32_t cycles) {
    *timer += cycles;
    if (*timer >= period) {
        *position = (int32_t)((*position + *timer / period) & mask);
        *timer %= period;
    }
}

// The channels' timers and positions after `cycles`; kLong for long spans, whose noise register
// may take many steps (jumped by the matrices), the short chunks of a heard span step it.
template <bool kLong>
inline void advance_channels(OTAudio* apu, uint32_t cycles) {
    if (apu->ch1_enabled) advance_position(&apu->ch1_timer, &apu->ch1_duty_position, 4 * (2048 - ch1_frequency(apu)), 7, cycles);
    if (apu->ch2_enabled) advance_position(&apu->ch2_timer, &apu->ch2_duty_position, 4 * (2048 - ch2_frequency(apu)), 7, cycles);
    if (apu->ch3_enabled) advance_position(&apu->ch3_timer, &apu->ch3_position, 2 * (2048 - ch3_frequency(apu)), 31, cycles);
    if (apu->ch4_enabled) {
        uint32_t period = noise_period(apu);
        apu->ch4_timer += cycles;
        uint32_t shifts = apu->ch4_timer / period;
        apu->ch4_timer %= period;
        uint16_t lfsr = apu->ch4_lfsr;
        bool narrow = (apu->nr43 & 0x08) != 0;
        if (kLong && shifts >= 64) {
            lfsr = audio_lfsr_jump(lfsr, shifts, narrow);
        } else {
            for (uint32_t i = 0; i < shifts; ++i) lfsr = lfsr_step(lfsr, narrow);
        }
        apu->ch4_lfsr = lfsr;
    }
}


// Whether a channel reaches the mix: it plays, and its envelope's starting volume is not 0 (the
// wave channel: its DAC is on).
inline bool ch1_sounding(const OTAudio* apu) { return apu->ch1_enabled && apu->nr12 >= 16; }
inline bool ch2_sounding(const OTAudio* apu) { return apu->ch2_enabled && apu->nr22 >= 16; }
inline bool ch3_sounding(const OTAudio* apu) { return apu->ch3_enabled && (apu->nr30 & 0x80); }
inline bool ch4_sounding(const OTAudio* apu) { return apu->ch4_enabled && apu->nr42 >= 16; }

inline void channel_mix_values(const OTAudio* apu, int32_t out[4]) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 0;
    out[3] = 0;
    if (ch1_sounding(apu)) out[0] = square_high(apu->nr11, apu->ch1_duty_position) ? apu->ch1_volume : -apu->ch1_volume;
    if (ch2_sounding(apu)) out[1] = square_high(apu->nr21, apu->ch2_duty_position) ? apu->ch2_volume : -apu->ch2_volume;
    if (ch3_sounding(apu)) {
        uint8_t level = (apu->nr32 >> 5) & 3;
        if (level != 0) out[2] = (int32_t)(wave_sample(apu) >> (level - 1)) - 8;
    }
    if (ch4_sounding(apu)) out[3] = (apu->ch4_lfsr & 1) ? -apu->ch4_volume : apu->ch4_volume;
}

// Every channel gives 0 to the mix: it does not reach it, or it does at volume 0 (stop-all leaves
// the pulse and noise channels so) or at output level 0. Inside one span none of this changes:
// register writes and frame-sequencer steps fall between spans.
inline bool channels_silent(const OTAudio* apu) {
    return (!ch1_sounding(apu) || apu->ch1_volume == 0) && (!ch2_sounding(apu) || apu->ch2_volume == 0) &&
           (!ch3_sounding(apu) || (apu->nr32 & 0x60) == 0) && (!ch4_sounding(apu) || apu->ch4_volume == 0);
}
