// Sound time base: frame sequencer on divider edges, chunked channel advance, 44100 Hz mixing
// through the high-pass filter.
#include "runtime/sound/audio.h"
#include "runtime/sound/audio_channels.h"

namespace {

const uint32_t kClock = 0x400000;  // console cycles per second
const uint32_t kRate = 44100;      // output samples per second
// The accumulator value at which a chunk of f / 44100 cycles ends exactly where a sample is due.
const uint32_t kDueBound = kClock + kRate - 1;
// Spans shorter than this (about two samples' time) always take the general way.
const uint32_t kLongSpan = 192;

int32_t high_pass(int32_t input, int32_t* prev_in, int32_t* prev_out) {
    // The capacitor's charge decays by 255/256 per sample; the shift floors toward minus infinity.
    int64_t out = (int64_t)input - *prev_in + (((int64_t)*prev_out * 255) >> 8);
    *prev_in = input;
    *prev_out = (int32_t)out;
    return (int32_t)out;
}

int16_t clamp16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return (int16_t)v;
}

// The filter and the output of one sample whose channels gave `channels` and the two sides
// `left` and `right` before the master volume.
inline void output_sample(OTContext* ctx, OTAudio* apu, int32_t left, int32_t right, const int32_t channels[4]) {
    if (g_audio_stats.enabled) ++g_audio_stats.window_generated;
    int32_t in_left = left * (((apu->nr50 >> 4) & 7) + 1) * 64;
    int32_t in_right = right * ((apu->nr50 & 7) + 1) * 64;
    int32_t y_left = high_pass(in_left, &apu->hp_prev_in_left, &apu->hp_prev_out_left);
    int32_t y_right = high_pass(in_right, &apu->hp_prev_in_right, &apu->hp_prev_out_right);
    apu->last_left = clamp16(y_left);
    apu->last_right = clamp16(y_right);
    if (g_audio_debug_enabled | g_audio_debug_trace_enabled) {
        audio_debug_on_sample(ctx, apu, apu->last_left, apu->last_right, y_left, y_right, channels);
    }
    if (ctx && ctx->callbacks.sample_sink) ctx->callbacks.sample_sink(ctx, apu->last_left, apu->last_right);
}

void mix_sample(OTContext* ctx, OTAudio* apu) {
    int32_t channels[4];
    channel_mix_values(apu, channels);
    int32_t right = 0;
    int32_t left = 0;
    for (int i = 0; i < 4; ++i) {
        if (apu->nr51 & (1u << i)) right += channels[i];
        if (apu->nr51 & (0x10u << i)) left += channels[i];
    }
    output_sample(ctx, apu, left, right, channels);
}

// The filter has settled on silence: a silent sample leaves it as it is (its output floors to
// 0 or stays at -1) and comes out as the last one did.
bool filter_settled(const OTAudio* apu) {
    return (apu->hp_prev_in_left | apu->hp_prev_in_right) == 0 && (uint32_t)(apu->hp_prev_out_left + 1) <= 1 &&
           (uint32_t)(apu->hp_prev_out_right + 1) <= 1;
}

// No channel is heard: nothing but the time base moves, and every sample enters the filter as
// silence (what mix_sample works out for four channels that give 0).
__attribute__((always_inline)) inline void advance_silent(OTContext* ctx, OTAudio* apu, uint32_t cycles) {
    static const int32_t kSilence[4] = {0, 0, 0, 0};
    if (!(ctx && ctx->callbacks.sample_sink) && (g_audio_debug_enabled | g_audio_debug_trace_enabled) == 0 &&
        apu->sample_accumulator < kClock && filter_settled(apu)) {
        // Nobody takes the samples one by one and they would all be the same: the span is
        // counted in one go.
        uint64_t total = apu->sample_accumulator + (uint64_t)cycles * kRate;
        uint64_t samples = total / kClock;
        apu->sample_accumulator = (uint32_t)(total % kClock);
        apu->cycles_since_power_on += cycles;
        if (samples != 0) {
            apu->last_left = (int16_t)apu->hp_prev_out_left;
            apu->last_right = (int16_t)apu->hp_prev_out_right;
            if (g_audio_stats.enabled) g_audio_stats.window_generated += (uint32_t)samples;
        }
        return;
    }
    while (cycles > 0) {
        uint32_t f = kDueBound - apu->sample_accumulator;
        uint32_t k = f < kRate ? 1 : f / kRate;
        if (k > cycles) {
            apu->cycles_since_power_on += cycles;
            apu->sample_accumulator += cycles * kRate;
            return;
        }
        apu->cycles_since_power_on += k;
        apu->sample_accumulator += k * kRate - kClock;
        cycles -= k;
        output_sample(ctx, apu, 0, 0, kSilence);
    }
}

// Some channel plays. Kept out of line: the way with no channel playing, taken far more often,
// then needs no saved registers.
__attribute__((noinline)) void advance_playing(OTContext* ctx, OTAudio* apu, uint32_t cycles) {
    // The sound trace looks at the whole unit at every sample: it takes the general way. A span
    // of a sample or two is not worth the test.
    if (cycles >= kLongSpan && !g_audio_debug_trace_enabled && channels_silent(apu)) {
        // The channels' positions move on in one go; every sample is silence.
        advance_channels<true>(apu, cycles);
        advance_silent(ctx, apu, cycles);
        return;
    }
    // Chunks end at the cycle where the next sample falls due, so channels are sampled there.
    while (cycles > 0) {
        uint32_t f = kDueBound - apu->sample_accumulator;
        uint32_t k = 1;
        if (f >= kRate) {
            k = f / kRate;
            if (k > cycles) k = cycles;
        }
        advance_channels<false>(apu, k);
        apu->cycles_since_power_on += k;
        apu->sample_accumulator += k * kRate;
        if (apu->sample_accumulator >= kClock) {
            apu->sample_accumulator -= kClock;
            mix_sample(ctx, apu);
        }
        cycles -= k;
    }
}

// Converts a run of CPU cycles to sound cycles: in double speed two CPU cycles make one, and an
// odd cycle waits in the carry for the next run.
void advance_cpu_cycles(OTContext* ctx, OTAudio* apu, uint32_t cpu_cycles, bool double_speed, uint8_t* carry) {
    if (!double_speed) {
        audio_advance(ctx, apu, cpu_cycles);
        return;
    }
    uint64_t total = (uint64_t)*carry + cpu_cycles;
    *carry = (uint8_t)(total & 1);
    audio_advance(ctx, apu, (uint32_t)(total / 2));
}

}  // namespace

void ot_audio_callback(OTContext* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.sample_sink) ctx->callbacks.sample_sink(ctx, left, right);
}

void audio_advance(OTContext* ctx, OTAudio* apu, uint32_t cycles) {
    if ((apu->ch1_enabled | apu->ch2_enabled | apu->ch3_enabled | apu->ch4_enabled | g_audio_debug_trace_enabled) != 0) {
        advance_playing(ctx, apu, cycles);
        return;
    }
    advance_silent(ctx, apu, cycles);
}

void audio_clock_frame_sequencer(OTAudio* apu) {
    int32_t old = apu->frame_sequencer_step;
    int32_t step = (old + 1) & 7;
    apu->frame_sequencer_step = step;
    if (old & 1) audio_clock_length(apu);
    if (step == 2 || step == 6) audio_clock_sweep(apu);
    if (step == 7) {
        if (apu->ch1_enabled) step_envelope(&apu->ch1_envelope_timer, &apu->ch1_volume, apu->nr12);
        if (apu->ch2_enabled) step_envelope(&apu->ch2_envelope_timer, &apu->ch2_volume, apu->nr22);
        if (apu->ch4_enabled) step_envelope(&apu->ch4_envelope_timer, &apu->ch4_volume, apu->nr42);
    }
}

void ot_audio_step_timed(OTContext* ctx, uint16_t div, uint32_t cycles, bool double_speed, uint8_t carry) {
    if (!ctx || !ctx->apu || cycles == 0) return;
    OTAudio* apu = ctx->apu;
    // Time that passes while the unit is off is dropped.
    if (!(apu->nr52 & 0x80)) return;
    const uint16_t mask = double_speed ? 0x3FFF : 0x1FFF;
    carry &= 1;
    uint16_t d = div;
    uint32_t n = cycles;
    for (;;) {
        // Cycles until the watched divider bit (12, or 13 in double speed) falls.
        uint32_t edge = (uint16_t)((mask & (uint16_t)~d) + 1);
        if (edge > n) break;
        if (edge >= 2) {
            advance_cpu_cycles(ctx, apu, edge - 1, double_speed, &carry);
            d = (uint16_t)(d + edge - 1);
            n -= edge - 1;
        }
        // The sequencer steps before the edge cycle itself is advanced.
        audio_clock_frame_sequencer(apu);
        if (double_speed) {
            audio_advance(ctx, apu, carry);
            carry ^= 1;
        } else {
            audio_advance(ctx, apu, 1);
        }
        d = (uint16_t)(d + 1);
        n -= 1;
        if (n == 0) return;
    }
    advance_cpu_cycles(ctx, apu, n, double_speed, &carry);
}

int32_t ot_audio_cycles_until_sample(OTContext* ctx) {
    if (!ctx || !ctx->apu || !(ctx->apu->nr52 & 0x80)) return -1;
    uint32_t f = kDueBound - ctx->apu->sample_accumulator;
    return f < kRate ? 1 : (int32_t)(f / kRate);
}

void ot_audio_div_reset(OTContext* ctx, uint16_t old_div) {
    if (!ctx || !ctx->apu || !(ctx->apu->nr52 & 0x80)) return;
    uint16_t watched = ctx->mk2_double_speed ? 0x2000 : 0x1000;
    // Clearing the divider makes a set watched bit fall: one extra sequencer step.
    if (old_div & watched) audio_clock_frame_sequencer(ctx->apu);
}
