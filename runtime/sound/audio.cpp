// Sound unit state, register reads and writes, and the per-channel operations.
#include "runtime/sound/audio.h"
#include "runtime/sound/audio_channels.h"

#include <cstdlib>
#include <cstring>

// Register-level behaviour of a four-channel sound unit, all of it working on one shared OTAudio
// record. Bus writes store the raw register byte and then apply its side effects; a write with bit
// 7 set to a channel's last register runs that channel's trigger, which rebuilds its running state
// from the registers stored so far. Reads combine stored bits with fixed ones and take channel
// status from the live enabled flags. The clock functions near the end count lengths, sweep and
// envelopes down and switch channels off, while the noise jump tables let a long span skip
// stepping the noise register one shift at a time.
const uint8_t DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

// Indexed by the low three bits of nr43 and then shifted left by its high nibble; the largest
// result, 112 << 15, still fits 32 bits.
const uint32_t NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

namespace {

const uint32_t kReservedB = 95;



// The sweep's next frequency, modulo 65536 as the unit's 16-bit adder gives it. A subtracting
// calculation is remembered until the next trigger: leaving subtract mode after one switches
// the channel off.
uint16_t sweep_next(OTAudio* apu, uint16_t shadow) {
    // With shift 2 a shadow of 1024 gives a delta of 256, so 1280 when adding and 768 when
    // subtracting. Shift 0 makes the delta equal the shadow: adding doubles it, subtracting gives
    // 0.
    uint16_t delta = (uint16_t)(shadow >> (apu->nr10 & 7));
    if (!(apu->nr10 & 0x08)) return (uint16_t)(shadow + delta);
    apu->ch1_sweep_subtracted = 1;
    return (uint16_t)(shadow - delta);
}

// Shared start of both pulse channels. An envelope byte below 8 has volume 0 and no upward
// direction, and leaves the channel off. For 0xF3 the channel starts at volume 15 with an envelope
// timer of 3.
void trigger_square(int32_t* length, uint8_t* enabled, uint32_t* timer, int32_t* duty_position, int32_t* volume,
                    int32_t* envelope_timer, uint8_t envelope) {
    *enabled = envelope >= 8 ? 1 : 0;
    // Only an expired length is reloaded; a count still running carries on through the trigger.
    if (*length == 0) *length = 64;
    *timer = 0;
    *duty_position = 0;
    *volume = envelope >> 4;
    *envelope_timer = (envelope & 7) ? (envelope & 7) : 8;
}

void trigger_ch1(OTContext* ctx, OTAudio* apu) {
    trigger_square(&apu->ch1_length, &apu->ch1_enabled, &apu->ch1_timer, &apu->ch1_duty_position, &apu->ch1_volume,
                   &apu->ch1_envelope_timer, apu->nr12);
    // Needs nr14 to be stored already, since its low three bits are the top of the frequency. From
    // here the sweep calculates from this copy, not from the registers.
    apu->ch1_shadow_frequency = (uint16_t)ch1_frequency(apu);
    uint8_t period = (apu->nr10 >> 4) & 7;
    uint8_t shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    apu->ch1_sweep_enabled = (period != 0 || shift != 0) ? 1 : 0;
    // Has to be cleared before the overflow check below, because a subtracting calculation there
    // sets it again for the new trigger.
    apu->ch1_sweep_subtracted = 0;
    // The overflow check runs at trigger time, so a sweep that would overflow silences at once.
    if (shift != 0 && sweep_next(apu, apu->ch1_shadow_frequency) >= 2048) apu->ch1_enabled = 0;
    audio_debug_dump_state(ctx, apu, "trigger-ch1");
}

void trigger_ch2(OTContext* ctx, OTAudio* apu) {
    trigger_square(&apu->ch2_length, &apu->ch2_enabled, &apu->ch2_timer, &apu->ch2_duty_position, &apu->ch2_volume,
                   &apu->ch2_envelope_timer, apu->nr22);
    audio_debug_dump_state(ctx, apu, "trigger-ch2");
}

void trigger_ch3(OTContext* ctx, OTAudio* apu) {
    apu->ch3_enabled = (apu->nr30 & 0x80) ? 1 : 0;
    if (apu->ch3_length == 0) apu->ch3_length = 256;
    // Playback restarts at the high nibble of the first wave byte.
    apu->ch3_position = 0;
    apu->ch3_timer = 0;
    audio_debug_dump_state(ctx, apu, "trigger-ch3");
}

void trigger_ch4(OTContext* ctx, OTAudio* apu) {
    apu->ch4_enabled = apu->nr42 >= 8 ? 1 : 0;
    if (apu->ch4_length == 0) apu->ch4_length = 64;
    apu->ch4_volume = apu->nr42 >> 4;
    apu->ch4_envelope_timer = (apu->nr42 & 7) ? (apu->nr42 & 7) : 8;
    apu->ch4_timer = 0;
    // All 15 bits set. A register of 0 would stay 0, as the XOR of two clear bits feeds in another
    // 0.
    apu->ch4_lfsr = 0x7FFF;
    audio_debug_dump_state(ctx, apu, "trigger-ch4");
}

// Power changes restart the time base; the high-pass state survives them.
void restart_time_base(OTAudio* apu) {
    apu->reserved_a = 0;
    apu->frame_sequencer_step = 7;
    apu->cycles_since_power_on = 0;
    apu->sample_accumulator = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

// Only bit 7 can be written; the low four bits keep their stored value.
void write_nr52(OTContext* ctx, OTAudio* apu, uint8_t value) {
    bool was_on = (apu->nr52 & 0x80) != 0;
    apu->nr52 = (uint8_t)((apu->nr52 & 0x0F) | (value & 0x80));
    if (!(value & 0x80)) {
        apu->reserved_a = 0;
        // The cleared range ends just before nr52 at offset 0x96, so the power bit stored above
        // survives. The time base lies beyond the range and is restarted separately.
        std::memset(apu, 0, OT_AUDIO_POWER_CLEAR_BYTES);
        restart_time_base(apu);
        audio_debug_dump_state(ctx, apu, "nr52-power-off");
        return;
    }
    // Writing the power bit again while the unit is on must not disturb the running time base.
    if (!was_on) restart_time_base(apu);
    audio_debug_dump_state(ctx, apu, "nr52-power-on");
}


}  // namespace

// The zeroed record is a powered-off unit until ot_audio_reset fills in the registers. The caller
// owns it and releases it with ot_audio_destroy; nullptr means the allocation failed.
OTAudio* ot_audio_create(void) {
    OTAudio* apu = (OTAudio*)std::calloc(1, sizeof(OTAudio));
    if (!apu) return nullptr;
    apu->reserved_b = kReservedB;
    return apu;
}

// Stores the register values directly instead of through ot_audio_write, so no trigger runs and
// all four channels stay disabled. Unlike a power-off, this also clears the high-pass state.
void ot_audio_reset(OTAudio* apu) {
    if (!apu) return;
    audio_debug_capture_reset();
    std::memset(apu, 0, sizeof(*apu));
    apu->frame_sequencer_step = 7;
    apu->reserved_b = kReservedB;
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr43 = 0x00;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, apu, "reset");
}

void ot_audio_destroy(OTAudio* apu) {
    if (!apu) return;
    audio_debug_capture_reset();
    std::free(apu);
}

void ot_audio_write(OTContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx || !ctx->apu) return;
    OTAudio* apu = ctx->apu;
    if (g_audio_debug_trace_enabled) {
        audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, address,
                              audio_debug_register_name(address), value);
    }
    // Wave RAM and NR52 are handled before the power check, so both can be written while the unit
    // is off.
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 plays, the wave RAM belongs to it.
        if (!apu->ch3_enabled) apu->wave_ram[address & 0xF] = value;
        return;
    }
    if (address == 0xFF26) {
        write_nr52(ctx, apu, value);
        return;
    }
    if (!(apu->nr52 & 0x80)) return;
    switch (address) {
    case 0xFF10:
        // Leaving subtract mode after a subtracting calculation since the trigger.
        if (apu->ch1_sweep_subtracted && !(value & 0x08)) apu->ch1_enabled = 0;
        apu->nr10 = value;
        break;
    case 0xFF11:
        apu->nr11 = value;
        // The register holds the elapsed part of the length: 0x3F leaves 1 step, 0 leaves the full
        // 64.
        apu->ch1_length = 64 - (value & 0x3F);
        break;
    case 0xFF12:
        apu->nr12 = value;
        if (value <= 7) apu->ch1_enabled = 0;  // DAC off
        break;
    case 0xFF13: apu->nr13 = value; break;
    case 0xFF14:
        // Stored before the trigger, which reads the frequency bits from it.
        apu->nr14 = value;
        apu->ch1_length_enabled = (value >> 6) & 1;
        if (value & 0x80) trigger_ch1(ctx, apu);
        break;
    case 0xFF16:
        apu->nr21 = value;
        apu->ch2_length = 64 - (value & 0x3F);
        break;
    case 0xFF17:
        apu->nr22 = value;
        if (value <= 7) apu->ch2_enabled = 0;
        break;
    case 0xFF18: apu->nr23 = value; break;
    case 0xFF19:
        apu->nr24 = value;
        apu->ch2_length_enabled = (value >> 6) & 1;
        if (value & 0x80) trigger_ch2(ctx, apu);
        break;
    case 0xFF1A:
        apu->nr30 = value;
        // Clearing bit 7 stops the channel at once; setting it only permits the next trigger to
        // start it.
        if (!(value & 0x80)) apu->ch3_enabled = 0;
        break;
    case 0xFF1B:
        apu->nr31 = value;
        apu->ch3_length = 256 - value;
        break;
    case 0xFF1C: apu->nr32 = value; break;
    case 0xFF1D: apu->nr33 = value; break;
    case 0xFF1E:
        apu->nr34 = value;
        apu->ch3_length_enabled = (value >> 6) & 1;
        if (value & 0x80) trigger_ch3(ctx, apu);
        break;
    case 0xFF20:
        apu->nr41 = value;
        apu->ch4_length = 64 - (value & 0x3F);
        break;
    case 0xFF21:
        apu->nr42 = value;
        if (value <= 7) apu->ch4_enabled = 0;
        break;
    case 0xFF22: apu->nr43 = value; break;
    case 0xFF23:
        apu->nr44 = value;
        apu->ch4_length_enabled = (value >> 6) & 1;
        if (value & 0x80) trigger_ch4(ctx, apu);
        break;
    case 0xFF24: apu->nr50 = value; break;
    case 0xFF25: apu->nr51 = value; break;
    default: break;
    }
}

// Bits that cannot be read back are forced to 1: an nr11 of 0x80 reads as 0xBF. Registers without
// a case here, such as the low frequency bytes, read as 0xFF.
uint8_t ot_audio_read(OTContext* ctx, uint16_t address) {
    if (!ctx || !ctx->apu) return 0xFF;
    const OTAudio* apu = ctx->apu;
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 plays, every wave address shows the byte being played.
        if (apu->ch3_enabled) return apu->wave_ram[(apu->ch3_position & 31) / 2];
        return apu->wave_ram[address & 0xF];
    }
    switch (address) {
    case 0xFF10: return apu->nr10 | 0x80;
    case 0xFF11: return apu->nr11 | 0x3F;
    case 0xFF12: return apu->nr12;
    case 0xFF14: return apu->nr14 | 0xBF;
    case 0xFF16: return apu->nr21 | 0x3F;
    case 0xFF17: return apu->nr22;
    case 0xFF19: return apu->nr24 | 0xBF;
    case 0xFF1A: return apu->nr30 | 0x7F;
    case 0xFF1C: return apu->nr32 | 0x9F;
    case 0xFF1E: return apu->nr34 | 0xBF;
    case 0xFF21: return apu->nr42;
    case 0xFF22: return apu->nr43;
    case 0xFF23: return apu->nr44 | 0xBF;
    case 0xFF24: return apu->nr50;
    case 0xFF25: return apu->nr51;
    case 0xFF26:
        // With channels 1 and 3 playing this gives 0x80 | 1 | 4 | 0x70 = 0xF5.
        return (uint8_t)((apu->nr52 & 0x80) | (apu->ch1_enabled ? 1 : 0) | (apu->ch2_enabled ? 2 : 0) |
                         (apu->ch3_enabled ? 4 : 0) | (apu->ch4_enabled ? 8 : 0) | 0x70);
    default: return 0xFF;
    }
}

// Channel 1 fills the low nibble and channel 2 the high one. A channel in the low part of its duty
// cycle gives 0 here, whereas the mix takes its negative volume.
uint8_t ot_audio_read_pcm12(OTContext* ctx) {
    if (!ctx || !ctx->apu) return 0;
    const OTAudio* apu = ctx->apu;
    bool powered = (apu->nr52 & 0x80) != 0;
    uint8_t value = 0;
    if (powered && apu->ch1_enabled && square_high(apu->nr11, apu->ch1_duty_position)) {
        value |= (uint8_t)(apu->ch1_volume & 0x0F);
    }
    if (powered && apu->ch2_enabled && square_high(apu->nr21, apu->ch2_duty_position)) {
        value |= (uint8_t)(apu->ch2_volume << 4);
    }
    return value;
}

uint8_t ot_audio_read_pcm34(OTContext* ctx) {
    if (!ctx || !ctx->apu) return 0;
    const OTAudio* apu = ctx->apu;
    bool powered = (apu->nr52 & 0x80) != 0;
    uint8_t value = 0;
    if (powered && apu->ch3_enabled) {
        uint8_t level = (apu->nr32 >> 5) & 3;
        // Level 0 mutes, 1 passes the sample whole, 2 halves it and 3 quarters it: a sample of 12
        // gives 12, 6 or 3.
        if (level != 0) value |= (uint8_t)(audio_wave_sample(apu) >> (level - 1));
    }
    if (powered && apu->ch4_enabled && !(apu->ch4_lfsr & 1)) value |= (uint8_t)(apu->ch4_volume << 4);
    return value;
}

uint8_t audio_wave_sample(const OTAudio* apu) { return wave_sample(apu); }

namespace {

// Once bit 15 is clear (after any step), a step is linear over the 15 low bits: jumps of 2^k
// steps are matrices, one column (the image of bit j) per bit, for each width.
struct LfsrJumps {
    uint16_t column[2][32][15];
    LfsrJumps() {
        for (int narrow = 0; narrow < 2; narrow++) {
            for (int j = 0; j < 15; j++) column[narrow][0][j] = lfsr_step((uint16_t)(1u << j), narrow != 0);
            // Applying a jump of 2^(k-1) steps to its own columns doubles it, so k must rise from
            // the finished single-step matrix.
            for (int k = 1; k < 32; k++)
                for (int j = 0; j < 15; j++) column[narrow][k][j] = apply(column[narrow][k - 1], column[narrow][k - 1][j]);
        }
    }
    // XORs the images of the set bits. Bit 15 of the state must be clear, as there are only 15
    // columns.
    static uint16_t apply(const uint16_t* columns, uint16_t state) {
        uint16_t out = 0;
        for (int j = 0; state != 0; j++, state >>= 1)
            if (state & 1) out ^= columns[j];
        return out;
    }
};
const LfsrJumps kLfsrJumps;

}  // namespace

// Needs at least one shift, because the first is taken directly to clear bit 15 before the
// matrices apply. For 70 shifts the remaining 69 = 64 + 4 + 1 take three matrix applications.
uint16_t audio_lfsr_jump(uint16_t lfsr, uint32_t shifts, bool narrow) {
    lfsr = lfsr_step(lfsr, narrow);
    shifts--;
    for (int k = 0; shifts != 0; k++, shifts >>= 1)
        if (shifts & 1) lfsr = LfsrJumps::apply(kLfsrJumps.column[narrow][k], lfsr);
    return lfsr;
}

void audio_advance_channels(OTAudio* apu, uint32_t cycles) { advance_channels<false>(apu, cycles); }

void audio_channel_mix_values(const OTAudio* apu, int32_t out[4]) { channel_mix_values(apu, out); }

// A channel is switched off only on the step from 1 to 0. A length already at 0 is not counted
// further, so a channel is not stopped again by it.
void audio_clock_length(OTAudio* apu) {
    if (apu->ch1_length_enabled && apu->ch1_length > 0 && --apu->ch1_length == 0) apu->ch1_enabled = 0;
    if (apu->ch2_length_enabled && apu->ch2_length > 0 && --apu->ch2_length == 0) apu->ch2_enabled = 0;
    if (apu->ch3_length_enabled && apu->ch3_length > 0 && --apu->ch3_length == 0) apu->ch3_enabled = 0;
    if (apu->ch4_length_enabled && apu->ch4_length > 0 && --apu->ch4_length == 0) apu->ch4_enabled = 0;
}

// With shift 2, adding, a shadow of 1024 moves to 1280, 1600 and 2000; that third step also looks
// ahead to 2500 and switches the channel off.
void audio_clock_sweep(OTAudio* apu) {
    if (!apu->ch1_sweep_enabled || !apu->ch1_enabled) return;
    if (--apu->ch1_sweep_timer > 0) return;
    uint8_t period = (apu->nr10 >> 4) & 7;
    uint8_t shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    // Period 0 keeps the timer running at 8 but makes no calculation.
    if (period == 0) return;
    uint16_t next = sweep_next(apu, apu->ch1_shadow_frequency);
    if (next > 2047) {
        apu->ch1_enabled = 0;
        return;
    }
    // With shift 0 the step still checks for overflow but writes nothing back.
    if (shift == 0) return;
    // At most 2047 here, so the high byte fits the three frequency bits of nr14 and its other bits
    // are kept.
    apu->ch1_shadow_frequency = next;
    apu->nr13 = (uint8_t)(next & 0xFF);
    apu->nr14 = (uint8_t)((apu->nr14 & 0xF8) | (next >> 8));
    // The unit looks one step ahead and silences the channel before the frequency overflows.
    if (sweep_next(apu, next) >= 2048) apu->ch1_enabled = 0;
}

// A timer of 0 means the envelope was not started, and nothing moves. For 0xF3 every third call
// lowers the volume by one until it rests at 0.
void step_envelope(int32_t* timer, int32_t* volume, uint8_t envelope) {
    if (*timer <= 0) return;
    if (--*timer > 0) return;
    uint8_t period = envelope & 7;
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if (envelope & 0x08) {
        if (*volume < 15) ++*volume;
    } else {
        if (*volume > 0) --*volume;
    }
}
