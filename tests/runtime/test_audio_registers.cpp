// Sound registers: read masks, power-off, triggers, wave RAM, length, sweep, envelope, noise.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/audio.h"

namespace {

// Exercises the sound unit through its register interface and compares register reads, internal
// counters and channel outputs with expected values. Each test builds its own unit, created and
// reset by the constructor, so no case inherits state from another. Register writes set up and
// trigger channels. Tests then either read the result at once, write internal fields directly to
// reach a rare state, or call the length, sweep, envelope and channel clocks by hand, which keeps
// the outcome independent of the frame sequencer. The fixture owns both the context and the sound
// unit, and destroys the unit while the context still exists.
struct Unit {
    std::unique_ptr<OTContext> ctx{new OTContext{}};
    Unit() {
        ctx->apu = ot_audio_create();
        ot_audio_reset(ctx->apu);
    }
    ~Unit() { ot_audio_destroy(ctx->apu); }
    OTAudio* apu() { return ctx->apu; }
    void write(uint16_t a, uint8_t v) { ot_audio_write(ctx.get(), a, v); }
    uint8_t read(uint16_t a) { return ot_audio_read(ctx.get(), a); }
};

// Pairs an address with the value a read must return, which includes the bits that are forced to
// 1.
struct AddressValue {
    uint16_t address;
    uint8_t value;
};

// A read gives the stored bits ORed with a mask for the register. 0xFF26 reads 0xF0 because the
// power bit is set, bits 4 to 6 read as 1 and no channel is active. The unmapped addresses 0xFF27
// and 0xFF2F read 0xFF.
TEST(SoundRegisters, power_on_values_read_through_their_masks) {
    const AddressValue expected[] = {
        {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
        {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
        {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
        {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF0}, {0xFF27, 0xFF},
        {0xFF2F, 0xFF}, {0xFF30, 0x00}, {0xFF3F, 0x00},
    };
    Unit u;
    for (const AddressValue& e : expected) EXPECT_EQ(u.read(e.address), e.value) << std::hex << e.address;
}

struct WriteRead {
    uint16_t address;
    uint8_t written;
    uint8_t read_back;
};

// The third column is the written value ORed with the mask of unreadable bits. For 0xFF11 the mask
// is 0x3F, so 0x05 reads 0x3F and 0xC5 reads 0xFF; for 0xFF1C it is 0x9F, so 0x40 reads 0xDF.
TEST(SoundRegisters, written_values_read_back_with_the_unused_bits_set) {
    // Trigger bits are left clear so that no channel changes the NR52 status bits.
    const WriteRead cases[] = {
        {0xFF10, 0x00, 0x80}, {0xFF10, 0x7F, 0xFF}, {0xFF11, 0xC5, 0xFF}, {0xFF11, 0x05, 0x3F},
        {0xFF12, 0x5A, 0x5A}, {0xFF13, 0x12, 0xFF}, {0xFF14, 0x40, 0xFF}, {0xFF14, 0x07, 0xBF},
        {0xFF15, 0x12, 0xFF}, {0xFF16, 0x80, 0xBF}, {0xFF17, 0x08, 0x08}, {0xFF18, 0x34, 0xFF},
        {0xFF19, 0x00, 0xBF}, {0xFF1A, 0x00, 0x7F}, {0xFF1A, 0x80, 0xFF}, {0xFF1B, 0x20, 0xFF},
        {0xFF1C, 0x40, 0xDF}, {0xFF1C, 0x00, 0x9F}, {0xFF1D, 0x55, 0xFF}, {0xFF1E, 0x47, 0xFF},
        {0xFF20, 0x3F, 0xFF}, {0xFF21, 0xA5, 0xA5}, {0xFF22, 0x5C, 0x5C}, {0xFF23, 0x00, 0xBF},
        {0xFF24, 0x35, 0x35}, {0xFF25, 0x5A, 0x5A}, {0xFF30, 0xAB, 0xAB}, {0xFF3F, 0x01, 0x01},
    };
    for (const WriteRead& c : cases) {
        Unit u;
        u.write(c.address, c.written);
        // The cast prints the byte as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(u.read(c.address), c.read_back) << std::hex << c.address << " <= " << int(c.written);
    }
}

TEST(SoundRegisters, power_off_clears_every_register_and_ignores_writes_until_power_on) {
    const AddressValue masks_when_off[] = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
        {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF}, {0xFF21, 0x00}, {0xFF22, 0x00},
        {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF26, 0x70}, {0xFF30, 0x00}, {0xFF3F, 0x00},
    };
    Unit u;
    u.write(0xFF30, 0x12);
    u.write(0xFF12, 0xF0);
    u.write(0xFF14, 0x80);  // channel 1 playing
    // 0xF1 is the power bit, the three bits that always read 1, and the status bit of channel 1.
    // This proves there is a playing channel for the power-off to stop.
    ASSERT_EQ(u.read(0xFF26), 0xF1);
    u.write(0xFF26, 0x00);
    for (const AddressValue& e : masks_when_off) EXPECT_EQ(u.read(e.address), e.value) << std::hex << e.address;

    // Writes to NR10-NR51 are dropped while off.
    for (uint16_t a = 0xFF10; a <= 0xFF25; ++a) u.write(a, 0x3C);
    // The same table must still hold: had a write got through, 0xFF12 and 0xFF24 would now read
    // 0x3C instead of 0x00.
    for (const AddressValue& e : masks_when_off) EXPECT_EQ(u.read(e.address), e.value) << std::hex << e.address;

    // Wave RAM stays writable.
    u.write(0xFF31, 0x9A);
    EXPECT_EQ(u.read(0xFF31), 0x9A);

    u.write(0xFF26, 0x80);
    // The low four bits stay clear, so switching the power back on does not revive the channel
    // that was playing before.
    EXPECT_EQ(u.read(0xFF26), 0xF0);
    u.write(0xFF24, 0x35);
    EXPECT_EQ(u.read(0xFF24), 0x35);
    EXPECT_EQ(u.apu()->frame_sequencer_step, 7);
}

// Power-off clears the sample accumulator and the last output level, but the filter's previous
// input and output survive. The fields are set by hand to distinct nonzero values so that a
// wrongly cleared one shows.
TEST(SoundRegisters, power_off_keeps_the_high_pass_state) {
    Unit u;
    u.apu()->hp_prev_out_left = 1234;
    u.apu()->hp_prev_in_right = -77;
    u.apu()->sample_accumulator = 5000;
    u.apu()->last_left = 99;
    u.write(0xFF26, 0x00);
    EXPECT_EQ(u.apu()->hp_prev_out_left, 1234);
    EXPECT_EQ(u.apu()->hp_prev_in_right, -77);
    EXPECT_EQ(u.apu()->sample_accumulator, 0u);
    EXPECT_EQ(u.apu()->last_left, 0);
    EXPECT_EQ(u.apu()->reserved_b, 95u);
}

// Writing the power bit while it is already set is no transition and must reset nothing. The
// chosen 5000 and 3 differ from the 0 that power-off leaves in the accumulator and the step 7 seen
// after an off-on cycle, so an unwanted reset would be noticed.
TEST(SoundRegisters, power_on_while_on_keeps_the_time_base) {
    Unit u;
    u.apu()->sample_accumulator = 5000;
    u.apu()->frame_sequencer_step = 3;
    u.write(0xFF26, 0x80);
    EXPECT_EQ(u.apu()->sample_accumulator, 5000u);
    EXPECT_EQ(u.apu()->frame_sequencer_step, 3);
}

// Separates two outcomes of a trigger: enabled is the channel's status bit in NR52, audible is a
// nonzero mix value. A channel can be enabled and still silent.
struct TriggerCase {
    const char* name;
    uint8_t nr10;
    uint8_t nr12;
    uint16_t frequency;
    bool enabled;
    bool audible;
};

// With a sweep shift of 1, the trigger adds half the frequency and disables the channel above
// 2047. 0x555 is 1365, and 1365 + 682 = 2047 just fits; 0x556 is 1366, and 1366 + 683 = 2049 does
// not. A shift of 0, as in 0x70, skips this check, and sweeping down subtracts, so it cannot
// exceed the limit.
TEST(SoundRegisters, channel_one_trigger_cases) {
    const TriggerCase cases[] = {
        {"full volume", 0x00, 0xF0, 0x100, true, true},
        {"volume 0 with the DAC on: enabled but silent", 0x00, 0x08, 0x100, true, false},
        {"DAC off", 0x00, 0x07, 0x100, false, false},
        {"sweep up overflows at trigger", 0x01, 0xF0, 0x7FF, false, false},
        {"sweep up just below the limit", 0x01, 0xF0, 0x555, true, true},
        {"sweep up one step over the limit", 0x01, 0xF0, 0x556, false, false},
        {"sweep down never overflows", 0x09, 0xF0, 0x7FF, true, true},
        {"sweep period alone does not check", 0x70, 0xF0, 0x7FF, true, true},
    };
    for (const TriggerCase& c : cases) {
        Unit u;
        u.write(0xFF25, 0xFF);
        u.write(0xFF10, c.nr10);
        u.write(0xFF12, c.nr12);
        u.write(0xFF11, 0x80);  // duty 2: step 0 is high
        // The low eight bits go first because the write to 0xFF14 carries the top three bits
        // together with the trigger, and the overflow check needs the whole frequency. For 0x556
        // the two writes are 0x56 and 0x85.
        u.write(0xFF13, c.frequency & 0xFF);
        u.write(0xFF14, 0x80 | (c.frequency >> 8));
        EXPECT_EQ((u.read(0xFF26) & 1) != 0, c.enabled) << c.name;
        int32_t mix[4];
        audio_channel_mix_values(u.apu(), mix);
        EXPECT_EQ(mix[0] != 0, c.audible) << c.name;
    }
}

// A period of 0 loads its timer with 8, for the envelope and the sweep alike. The sweep unit is
// enabled at the trigger only if its period or shift is nonzero.
TEST(SoundRegisters, trigger_loads_volume_envelope_and_sweep_timers) {
    Unit u;
    u.write(0xFF10, 0x00);
    u.write(0xFF12, 0xA0);  // volume 10, period 0
    u.write(0xFF14, 0x80);
    EXPECT_EQ(u.apu()->ch1_volume, 10);
    EXPECT_EQ(u.apu()->ch1_envelope_timer, 8);
    EXPECT_EQ(u.apu()->ch1_sweep_timer, 8);
    EXPECT_EQ(u.apu()->ch1_sweep_enabled, 0);
    // Period 3 and shift 2 for the sweep, then volume 10 and period 5 for the envelope. The new
    // timer values are checked after the second trigger.
    u.write(0xFF10, 0x32);
    u.write(0xFF12, 0xA5);
    u.write(0xFF14, 0x80);
    EXPECT_EQ(u.apu()->ch1_envelope_timer, 5);
    EXPECT_EQ(u.apu()->ch1_sweep_timer, 3);
    EXPECT_EQ(u.apu()->ch1_sweep_enabled, 1);
}

// The DAC of channels 1, 2 and 4 is on while any of the upper five envelope bits is set. Writing
// 0x07 leaves only the period bits, so it turns the DAC off and must clear the status bit without
// waiting for another trigger.
TEST(SoundRegisters, a_dac_off_write_silences_a_playing_channel_at_once) {
    struct DacCase {
        uint16_t envelope_register;
        uint16_t trigger_register;
        uint8_t status_bit;
    };
    const DacCase cases[] = {{0xFF12, 0xFF14, 1}, {0xFF17, 0xFF19, 2}, {0xFF21, 0xFF23, 8}};
    for (const DacCase& c : cases) {
        Unit u;
        u.write(c.envelope_register, 0xF0);
        u.write(c.trigger_register, 0x80);
        ASSERT_EQ(u.read(0xFF26) & c.status_bit, c.status_bit) << std::hex << c.envelope_register;
        u.write(c.envelope_register, 0x07);
        EXPECT_EQ(u.read(0xFF26) & 0x0F, 0) << std::hex << c.envelope_register;
    }
    // Channel 3 has no envelope register; bit 7 of 0xFF1A switches its DAC, so it needs its own
    // sequence.
    Unit u;
    u.write(0xFF1A, 0x80);
    u.write(0xFF1E, 0x80);
    ASSERT_EQ(u.read(0xFF26) & 4, 4);
    u.write(0xFF1A, 0x00);
    EXPECT_EQ(u.read(0xFF26) & 4, 0);
}

TEST(SoundRegisters, trigger_reloads_an_empty_length_counter) {
    Unit u;
    // The counter holds 256 minus the written value, so writing 0 gives the longest length.
    u.write(0xFF1B, 0x00);
    EXPECT_EQ(u.apu()->ch3_length, 256);
    // The counters are zeroed directly because a register write cannot do it: the largest value,
    // 0x3F, still leaves 64 - 63 = 1.
    u.apu()->ch1_length = 0;
    u.apu()->ch2_length = 0;
    u.apu()->ch3_length = 0;
    u.apu()->ch4_length = 0;
    u.write(0xFF17, 0xF0);
    u.write(0xFF21, 0xF0);
    u.write(0xFF14, 0x80);
    u.write(0xFF19, 0x80);
    // The DAC of channel 3 is still off here, as 0xFF1A was never written, yet the trigger must
    // reload the length all the same.
    u.write(0xFF1E, 0x80);
    u.write(0xFF23, 0x80);
    EXPECT_EQ(u.apu()->ch1_length, 64);
    EXPECT_EQ(u.apu()->ch2_length, 64);
    EXPECT_EQ(u.apu()->ch3_length, 256);
    EXPECT_EQ(u.apu()->ch4_length, 64);
    EXPECT_EQ(u.apu()->ch4_lfsr, 0x7FFF);
}

// Both channels are clocked twice. Channel 1 goes from 2 to 1 to 0 and stops on the second clock.
// Channel 2 has its length bit clear, so its counter stays at 1 and it keeps playing.
TEST(SoundRegisters, length_expiry_disables_only_channels_with_length_enabled) {
    Unit u;
    u.write(0xFF11, 0x3E);  // length 2
    u.write(0xFF14, 0xC0);  // trigger, length enabled
    u.write(0xFF17, 0xF0);
    u.write(0xFF16, 0x3F);  // length 1
    u.write(0xFF19, 0x80);  // trigger, length not enabled
    audio_clock_length(u.apu());
    EXPECT_EQ(u.read(0xFF26) & 3, 3);
    audio_clock_length(u.apu());
    EXPECT_EQ(u.read(0xFF26) & 3, 2);
    EXPECT_EQ(u.apu()->ch2_length, 1);
}

TEST(SoundRegisters, wave_ram_belongs_to_channel_three_while_it_plays) {
    Unit u;
    // Each byte repeats its own index in both digits, so the value read tells which byte was
    // accessed. The fill comes before the channel starts, while the addresses still select their
    // own bytes.
    for (int i = 0; i < 16; ++i) u.write(0xFF30 + i, (uint8_t)(i * 0x11));
    u.write(0xFF1A, 0x80);
    u.write(0xFF1E, 0x80);
    // The position counts 4-bit samples, two to a byte, so 7 / 2 selects byte 3. Reads at either
    // end of wave RAM then return that byte, whatever the address.
    u.apu()->ch3_position = 7;  // byte 3
    EXPECT_EQ(u.read(0xFF30), 0x33);
    EXPECT_EQ(u.read(0xFF3F), 0x33);
    // While the channel plays, this write must not reach the addressed byte, which is why 0xFF35
    // still holds 0x55 afterwards.
    u.write(0xFF35, 0x00);
    u.write(0xFF1A, 0x00);  // channel off: the RAM is visible again
    EXPECT_EQ(u.read(0xFF35), 0x55);
    EXPECT_EQ(u.read(0xFF3F), 0xFF);
}

struct WaveLevel {
    uint8_t nr32;
    int32_t value;
    uint8_t pcm_low;
};

TEST(SoundRegisters, channel_three_level_codes_shift_the_sample) {
    // The first sample is 15, and the codes mute it or shift it right by 0, 1 or 2, giving 15, 7
    // and 3. The mix value is the shifted sample minus 8, hence 7, -1 and -5, while muting gives 0
    // rather than -8.
    const WaveLevel cases[] = {{0x00, 0, 0}, {0x20, 7, 0xF}, {0x40, -1, 0x7}, {0x60, -5, 0x3}};
    for (const WaveLevel& c : cases) {
        Unit u;
        u.write(0xFF30, 0xF0);
        u.write(0xFF1A, 0x80);
        u.write(0xFF1C, c.nr32);
        u.write(0xFF1E, 0x80);
        int32_t mix[4];
        audio_channel_mix_values(u.apu(), mix);
        EXPECT_EQ(mix[2], c.value) << int(c.nr32);
        EXPECT_EQ(ot_audio_read_pcm34(u.ctx.get()) & 0x0F, c.pcm_low) << int(c.nr32);
    }
}

// Each PCM register packs two channels, the lower-numbered one in the low four bits. Channel 1 at
// volume 12 gives 0x0C; once channel 2 stands on the high step of its duty, its volume 15 fills
// the upper half and makes 0xFC.
TEST(SoundRegisters, pcm_registers_show_the_live_channel_outputs) {
    Unit u;
    u.write(0xFF11, 0x80);  // duty 2, step 0 high
    u.write(0xFF12, 0xC0);
    u.write(0xFF14, 0x80);
    u.write(0xFF16, 0x00);  // duty 0, step 0 low
    u.write(0xFF17, 0xF0);
    u.write(0xFF19, 0x80);
    EXPECT_EQ(ot_audio_read_pcm12(u.ctx.get()), 0x0C);
    u.apu()->ch2_duty_position = 7;
    EXPECT_EQ(ot_audio_read_pcm12(u.ctx.get()), 0xFC);
    u.write(0xFF21, 0x90);
    u.write(0xFF23, 0x80);
    EXPECT_EQ(ot_audio_read_pcm34(u.ctx.get()), 0x00);  // register bit 0 is 1 after the trigger
    // The noise output is high when bit 0 of the shift register is 0, so clearing that bit by hand
    // brings volume 9 into the upper half.
    u.apu()->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(ot_audio_read_pcm34(u.ctx.get()), 0x90);
    u.write(0xFF26, 0x00);
    EXPECT_EQ(ot_audio_read_pcm12(u.ctx.get()), 0x00);
}

// The value-initialised context has a null sound unit. Reads return fixed defaults, the cycle
// query returns -1 for no coming sample, and the write and the timed step only have to return.
TEST(SoundRegisters, a_missing_unit_reads_ff_and_pcm_zero) {
    OTContext ctx{};
    EXPECT_EQ(ot_audio_read(&ctx, 0xFF26), 0xFF);
    EXPECT_EQ(ot_audio_read(&ctx, 0xFF30), 0xFF);
    EXPECT_EQ(ot_audio_read_pcm12(&ctx), 0);
    EXPECT_EQ(ot_audio_read_pcm34(&ctx), 0);
    ot_audio_write(&ctx, 0xFF26, 0x80);
    EXPECT_EQ(ot_audio_cycles_until_sample(&ctx), -1);
    ot_audio_step_timed(&ctx, 0, 100000, false, 0);
}

// The first clock adds half of 0x300 to give 0x480, which is split into 0x80 in NR13 and 4 in the
// low bits of NR14. Its look-ahead result, 0x6C0, is within 0x7FF, so the channel stays on. The
// second look-ahead gives 0xA20 and disables the channel, but the frequency already written
// remains.
TEST(SoundRegisters, sweep_writes_the_new_frequency_back_and_looks_ahead) {
    Unit u;
    u.write(0xFF12, 0xF0);
    u.write(0xFF10, 0x11);  // period 1, up, shift 1
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0x83);  // frequency 0x300
    audio_clock_sweep(u.apu());
    EXPECT_EQ(u.apu()->ch1_shadow_frequency, 0x480);
    EXPECT_EQ(u.apu()->nr13, 0x80);
    EXPECT_EQ(u.apu()->nr14 & 7, 4);
    EXPECT_EQ(u.read(0xFF26) & 1, 1);
    audio_clock_sweep(u.apu());  // 0x6C0 written; 0x6C0 + 0x360 overflows on the look-ahead
    EXPECT_EQ(u.apu()->ch1_shadow_frequency, 0x6C0);
    EXPECT_EQ(u.read(0xFF26) & 1, 0);
}

// The nonzero shift enables the sweep, but period 0 loads the timer with 8. Eight clocks run it
// out once; it reloads with 8 and the frequency stays at 0x100.
TEST(SoundRegisters, sweep_with_period_zero_only_reloads_its_timer) {
    Unit u;
    u.write(0xFF12, 0xF0);
    u.write(0xFF10, 0x01);
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0x81);
    for (int i = 0; i < 8; ++i) audio_clock_sweep(u.apu());
    EXPECT_EQ(u.apu()->ch1_shadow_frequency, 0x100);
    EXPECT_EQ(u.apu()->ch1_sweep_timer, 8);
}

struct EnvelopeCase {
    int32_t timer, volume;
    uint8_t envelope;
    int32_t timer_after, volume_after;
};

// In the envelope byte, bit 3 selects the direction and the low three bits the period: 0x0B is up
// with period 3. The volume moves only when the timer runs out, and it stays within 0 to 15.
TEST(SoundRegisters, envelope_step_cases) {
    const EnvelopeCase cases[] = {
        {0, 5, 0x09, 0, 5},    // stopped timer
        {3, 5, 0x0B, 2, 5},    // counting down
        {1, 5, 0x0B, 3, 6},    // up
        {1, 5, 0x03, 3, 4},    // down
        {1, 15, 0x09, 1, 15},  // already at the top
        {1, 0, 0x01, 1, 0},    // already at the bottom
        {1, 7, 0x08, 8, 7},    // period 0: timer reloads with 8, volume stays
    };
    for (const EnvelopeCase& c : cases) {
        // Working copies are needed because the step changes both values in place through the
        // pointers.
        int32_t timer = c.timer, volume = c.volume;
        step_envelope(&timer, &volume, c.envelope);
        EXPECT_EQ(timer, c.timer_after) << c.timer << " " << c.volume << " " << int(c.envelope);
        EXPECT_EQ(volume, c.volume_after) << c.timer << " " << c.volume << " " << int(c.envelope);
    }
}

// The period is 8 cycles for divisor code 0 and 16 times the code otherwise, doubled for each
// shift step: code 7 gives 112. From 0x7FFF, the lowest two bits XOR to 0, so one shift gives
// 0x3FFF; in 7-bit mode bit 6 is cleared too, giving 0x3FBF.
TEST(SoundRegisters, noise_register_shifts_once_per_period_in_both_widths) {
    struct NoiseCase {
        uint8_t nr43;
        uint32_t cycles;
        uint16_t lfsr;
    };
    const NoiseCase cases[] = {
        {0x00, 7, 0x7FFF},   // period 8 not yet reached
        {0x00, 8, 0x3FFF},   // 15-bit: a 0 enters bit 14
        {0x08, 8, 0x3FBF},   // 7-bit: the same bit also replaces bit 6
        {0x10, 15, 0x7FFF},  // shift 1 doubles the period
        {0x10, 16, 0x3FFF},
        {0x07, 112, 0x3FFF},
    };
    for (const NoiseCase& c : cases) {
        Unit u;
        u.write(0xFF21, 0xF0);
        u.write(0xFF22, c.nr43);
        u.write(0xFF23, 0x80);
        audio_advance_channels(u.apu(), c.cycles);
        EXPECT_EQ(u.apu()->ch4_lfsr, c.lfsr) << int(c.nr43) << " " << c.cycles;
    }
}

TEST(SoundRegisters, square_duty_position_advances_every_four_times_2048_minus_frequency) {
    Unit u;
    u.write(0xFF12, 0xF0);
    u.write(0xFF13, 0xFF);
    u.write(0xFF14, 0x87);  // frequency 0x7FF: period 4
    audio_advance_channels(u.apu(), 3);
    EXPECT_EQ(u.apu()->ch1_duty_position, 0);
    audio_advance_channels(u.apu(), 1);
    EXPECT_EQ(u.apu()->ch1_duty_position, 1);
    // Eight periods of 4 cycles go once round the eight duty steps and return to step 1. The total
    // of 36 cycles is a whole number of periods, so the timer ends at 0.
    audio_advance_channels(u.apu(), 4 * 8);
    EXPECT_EQ(u.apu()->ch1_duty_position, 1);
    EXPECT_EQ(u.apu()->ch1_timer, 0u);
}

}  // namespace
