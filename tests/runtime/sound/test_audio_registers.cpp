// Sound registers: read masks, power-off, triggers, wave RAM, length, sweep, envelope, noise; the
// sweep also through test cartridges and a savestate.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/sound/audio.h"
#include "runtime/state/savestate.h"
#include "tests/support/test_context.h"

namespace {

// Bare fixture: a context whose sound unit is created and reset, so reads and writes go straight
// to the unit without a bus or a CPU. The unit is a plain pointer with its own create and destroy
// calls, and the destructor frees it while the context still exists. The unique_ptr member makes
// the fixture non-copyable, so the unit is destroyed once.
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
    // Runs the time base over `steps` frame-sequencer steps, the last one at the span's end.
    uint16_t div = 0;
    // Sequencer clocks come from the falling edge of divider bit 12, one per 0x2000 cycles at
    // normal speed. `div` starts at 0 and moves by whole multiples, so each edge is the last cycle
    // of its stretch. Three steps, for example, run 0x6000 cycles and end on the third edge.
    void run_sequencer(int steps) {
        ot_audio_step_timed(ctx.get(), div, 0x2000u * steps, false, 0);
        // The cast wraps like the 16-bit divider: after eight steps the sum 0x10000 becomes 0,
        // which is still aligned to an edge.
        div = (uint16_t)(div + 0x2000u * steps);
    }
};

struct AddressValue {
    uint16_t address;
    uint8_t value;
};

TEST(SoundRegisters, power_on_values_read_through_their_masks) {
    // Bits that are unused or write-only read as 1. NR11 reads 0xBF: duty 2 in the top two bits,
    // the six length bits as ones. NR52 reads 0xF0: power on, three unused bits set, no channel
    // playing. Addresses without a register, such as 0xFF15 and 0xFF27, read 0xFF.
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

// `read_back` is the stored value ORed with the register's read mask. NR14 shows it: 0x40 gives
// 0xFF because the length-enable bit is readable, while 0x07 gives 0xBF because the frequency bits
// are not.
struct WriteRead {
    uint16_t address;
    uint8_t written;
    uint8_t read_back;
};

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
        // A new unit per case keeps one write from changing what a later case reads.
        Unit u;
        u.write(c.address, c.written);
        EXPECT_EQ(u.read(c.address), c.read_back) << std::hex << c.address << " <= " << int(c.written);
    }
}

TEST(SoundRegisters, power_off_clears_every_register_and_ignores_writes_until_power_on) {
    // Checked twice, after the power-off and after the dropped writes. NR52 reads 0x70, so the
    // power bit and the status bit of channel 1 are both gone. Wave RAM is cleared as well: the
    // 0x12 put into 0xFF30 reads back as 0x00.
    const AddressValue masks_when_off[] = {
        {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
        {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF}, {0xFF21, 0x00}, {0xFF22, 0x00},
        {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF26, 0x70}, {0xFF30, 0x00}, {0xFF3F, 0x00},
    };
    Unit u;
    u.write(0xFF30, 0x12);
    u.write(0xFF12, 0xF0);
    u.write(0xFF14, 0x80);  // channel 1 playing
    // The channel must be playing here, otherwise the cleared status bit after power-off would
    // prove nothing.
    ASSERT_EQ(u.read(0xFF26), 0xF1);
    u.write(0xFF26, 0x00);
    for (const AddressValue& e : masks_when_off) EXPECT_EQ(u.read(e.address), e.value) << std::hex << e.address;

    // Writes to NR10-NR51 are dropped while off.
    for (uint16_t a = 0xFF10; a <= 0xFF25; ++a) u.write(a, 0x3C);
    for (const AddressValue& e : masks_when_off) EXPECT_EQ(u.read(e.address), e.value) << std::hex << e.address;

    // Wave RAM stays writable.
    u.write(0xFF31, 0x9A);
    EXPECT_EQ(u.read(0xFF31), 0x9A);

    u.write(0xFF26, 0x80);
    // Power-on brings back no channel: the status bits stay clear until a new trigger.
    EXPECT_EQ(u.read(0xFF26), 0xF0);
    u.write(0xFF24, 0x35);
    EXPECT_EQ(u.read(0xFF24), 0x35);
    // Step 7 is the state before the first clock, so the next falling divider edge performs step
    // 0.
    EXPECT_EQ(u.apu()->frame_sequencer_step, 7);
}

// Power-off splits the state in two: the filter's memory of its last input and output survives,
// while the sample accumulator and the last output sample go back to 0.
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

// Writing 0x80 while bit 7 is already set is no power transition. Were it handled as one, the
// accumulator and the sequencer step would restart and shift the sound timing.
TEST(SoundRegisters, power_on_while_on_keeps_the_time_base) {
    Unit u;
    u.apu()->sample_accumulator = 5000;
    u.apu()->frame_sequencer_step = 3;
    u.write(0xFF26, 0x80);
    EXPECT_EQ(u.apu()->sample_accumulator, 5000u);
    EXPECT_EQ(u.apu()->frame_sequencer_step, 3);
}

// `enabled` is the status bit in NR52 and `audible` a non-zero mix value. They are separate
// because a channel can play at volume 0.
struct TriggerCase {
    const char* name;
    uint8_t nr10;
    uint8_t nr12;
    uint16_t frequency;
    bool enabled;
    bool audible;
};

TEST(SoundRegisters, channel_one_trigger_cases) {
    // With shift 1 the trigger computes f + (f >> 1). 0x555 + 0x2AA is 0x7FF and fits; 0x556 +
    // 0x2AB is 0x801 and switches the channel off. Subtracting from 0x7FF gives 0x400. The DAC is
    // on when any of the upper five bits of NR12 is set, hence 0x08 against 0x07.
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
        u.write(0xFF13, c.frequency & 0xFF);
        // The trigger comes last because it evaluates the sweep, envelope and frequency registers
        // as they stand at that moment. The upper three frequency bits share this byte with the
        // trigger bit.
        u.write(0xFF14, 0x80 | (c.frequency >> 8));
        EXPECT_EQ((u.read(0xFF26) & 1) != 0, c.enabled) << c.name;
        int32_t mix[4];
        // The mix array has one entry per channel, channel 1 first.
        audio_channel_mix_values(u.apu(), mix);
        EXPECT_EQ(mix[0] != 0, c.audible) << c.name;
    }
}

TEST(SoundRegisters, trigger_loads_volume_envelope_and_sweep_timers) {
    Unit u;
    u.write(0xFF10, 0x00);
    u.write(0xFF12, 0xA0);  // volume 10, period 0
    u.write(0xFF14, 0x80);
    EXPECT_EQ(u.apu()->ch1_volume, 10);
    // A period of 0 is loaded as 8, for the envelope timer and the sweep timer alike.
    EXPECT_EQ(u.apu()->ch1_envelope_timer, 8);
    EXPECT_EQ(u.apu()->ch1_sweep_timer, 8);
    // The sweep is enabled by a non-zero period or shift; NR10 = 0 has neither.
    EXPECT_EQ(u.apu()->ch1_sweep_enabled, 0);
    // Period 3 with shift 2, then volume 10 with period 5. The second trigger hits a channel that
    // is already playing and must still reload the timers.
    u.write(0xFF10, 0x32);
    u.write(0xFF12, 0xA5);
    u.write(0xFF14, 0x80);
    EXPECT_EQ(u.apu()->ch1_envelope_timer, 5);
    EXPECT_EQ(u.apu()->ch1_sweep_timer, 3);
    EXPECT_EQ(u.apu()->ch1_sweep_enabled, 1);
}

TEST(SoundRegisters, a_dac_off_write_silences_a_playing_channel_at_once) {
    // One row per channel whose DAC is controlled by the upper five bits of its envelope register.
    // `status_bit` is the channel's mask in NR52.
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
        // 0x07 keeps a period but clears the five DAC bits. No time is stepped before the check,
        // so the write itself has to end the channel.
        u.write(c.envelope_register, 0x07);
        EXPECT_EQ(u.read(0xFF26) & 0x0F, 0) << std::hex << c.envelope_register;
    }
    // Channel 3 has no envelope register. Its DAC is bit 7 of NR30, so it is checked apart from
    // the table.
    Unit u;
    u.write(0xFF1A, 0x80);
    u.write(0xFF1E, 0x80);
    ASSERT_EQ(u.read(0xFF26) & 4, 4);
    u.write(0xFF1A, 0x00);
    EXPECT_EQ(u.read(0xFF26) & 4, 0);
}

TEST(SoundRegisters, trigger_reloads_an_empty_length_counter) {
    Unit u;
    u.write(0xFF1B, 0x00);
    // NR31 uses the whole byte: the length is 256 minus the value, so 0 means the full 256.
    EXPECT_EQ(u.apu()->ch3_length, 256);
    // The counters are set directly because a register write cannot empty them: even the largest
    // length value leaves 1.
    u.apu()->ch1_length = 0;
    u.apu()->ch2_length = 0;
    u.apu()->ch3_length = 0;
    u.apu()->ch4_length = 0;
    u.write(0xFF17, 0xF0);
    u.write(0xFF21, 0xF0);
    u.write(0xFF14, 0x80);
    u.write(0xFF19, 0x80);
    // NR30 was not written, so the DAC of channel 3 is still off. Its length is reloaded all the
    // same.
    u.write(0xFF1E, 0x80);
    u.write(0xFF23, 0x80);
    EXPECT_EQ(u.apu()->ch1_length, 64);
    EXPECT_EQ(u.apu()->ch2_length, 64);
    EXPECT_EQ(u.apu()->ch3_length, 256);
    EXPECT_EQ(u.apu()->ch4_length, 64);
    // The noise register starts with all fifteen bits set.
    EXPECT_EQ(u.apu()->ch4_lfsr, 0x7FFF);
}

// Each clock lowers only counters whose length enable is set. Channel 1 goes from 2 to 1 and keeps
// playing, then from 1 to 0 and stops. Channel 2 would end at the first clock if it were counted,
// but stays at 1.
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
    // Byte i holds the digit i in both nibbles, so any value read back names the byte it came
    // from.
    for (int i = 0; i < 16; ++i) u.write(0xFF30 + i, (uint8_t)(i * 0x11));
    u.write(0xFF1A, 0x80);
    u.write(0xFF1E, 0x80);
    // The position counts 4-bit samples, two to a byte, so 7 is the second half of byte 3. While
    // the channel plays, a read at either end of wave RAM returns that byte.
    u.apu()->ch3_position = 7;  // byte 3
    EXPECT_EQ(u.read(0xFF30), 0x33);
    EXPECT_EQ(u.read(0xFF3F), 0x33);
    u.write(0xFF35, 0x00);
    u.write(0xFF1A, 0x00);  // channel off: the RAM is visible again
    // The 0x00 written to this address during playback did not land here: byte 5 still holds 0x55.
    EXPECT_EQ(u.read(0xFF35), 0x55);
    EXPECT_EQ(u.read(0xFF3F), 0xFF);
}

struct WaveLevel {
    uint8_t nr32;
    int32_t value;
    uint8_t pcm_low;
};

TEST(SoundRegisters, channel_three_level_codes_shift_the_sample) {
    // The first sample is the high nibble of 0xFF30, 15. The level code shifts it right and the
    // mix value is centred by subtracting 8: 15 - 8 = 7, 7 - 8 = -1, 3 - 8 = -5. Code 0 gives a
    // plain 0 instead of -8. The PCM nibble shows the shifted value before centring.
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

TEST(SoundRegisters, pcm_registers_show_the_live_channel_outputs) {
    Unit u;
    u.write(0xFF11, 0x80);  // duty 2, step 0 high
    u.write(0xFF12, 0xC0);
    u.write(0xFF14, 0x80);
    u.write(0xFF16, 0x00);  // duty 0, step 0 low
    u.write(0xFF17, 0xF0);
    u.write(0xFF19, 0x80);
    // Channel 1 fills the low nibble and channel 2 the high one. Channel 2 is playing at volume
    // 15, but its duty step is low and so reads 0.
    EXPECT_EQ(ot_audio_read_pcm12(u.ctx.get()), 0x0C);
    // Step 7 is the high step of duty 0, so the nibble of channel 2 becomes 0xF with no register
    // write.
    u.apu()->ch2_duty_position = 7;
    EXPECT_EQ(ot_audio_read_pcm12(u.ctx.get()), 0xFC);
    u.write(0xFF21, 0x90);
    u.write(0xFF23, 0x80);
    EXPECT_EQ(ot_audio_read_pcm34(u.ctx.get()), 0x00);  // register bit 0 is 1 after the trigger
    // The noise output is high while bit 0 of the register is 0; volume 9 then shows in the high
    // nibble.
    u.apu()->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(ot_audio_read_pcm34(u.ctx.get()), 0x90);
    u.write(0xFF26, 0x00);
    EXPECT_EQ(ot_audio_read_pcm12(u.ctx.get()), 0x00);
}

// A context without a sound unit must accept every call of this interface. The write and the time
// step have no result to compare: returning without a crash is what is tested.
TEST(SoundRegisters, a_missing_unit_reads_ff_and_pcm_zero) {
    OTContext ctx{};
    EXPECT_EQ(ot_audio_read(&ctx, 0xFF26), 0xFF);
    EXPECT_EQ(ot_audio_read(&ctx, 0xFF30), 0xFF);
    EXPECT_EQ(ot_audio_read_pcm12(&ctx), 0);
    EXPECT_EQ(ot_audio_read_pcm34(&ctx), 0);
    ot_audio_write(&ctx, 0xFF26, 0x80);
    // -1 means that no sample is due.
    EXPECT_EQ(ot_audio_cycles_until_sample(&ctx), -1);
    ot_audio_step_timed(&ctx, 0, 100000, false, 0);
}

TEST(SoundRegisters, sweep_writes_the_new_frequency_back_and_looks_ahead) {
    Unit u;
    u.write(0xFF12, 0xF0);
    u.write(0xFF10, 0x11);  // period 1, up, shift 1
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0x83);  // frequency 0x300
    // 0x300 + 0x180 = 0x480 goes into the shadow frequency and back into NR13 and NR14. The
    // look-ahead from there, 0x480 + 0x240 = 0x6C0, still fits, so the channel plays on.
    audio_clock_sweep(u.apu());
    EXPECT_EQ(u.apu()->ch1_shadow_frequency, 0x480);
    EXPECT_EQ(u.apu()->nr13, 0x80);
    EXPECT_EQ(u.apu()->nr14 & 7, 4);
    EXPECT_EQ(u.read(0xFF26) & 1, 1);
    audio_clock_sweep(u.apu());  // 0x6C0 written; 0x6C0 + 0x360 overflows on the look-ahead
    EXPECT_EQ(u.apu()->ch1_shadow_frequency, 0x6C0);
    EXPECT_EQ(u.read(0xFF26) & 1, 0);
}

// Period 0 loads the timer with 8, so the eighth clock runs it out and reloads it. The trigger
// enabled the sweep through shift 1, yet the frequency must stay 0x100; a calculation would have
// stored 0x180.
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

struct SubtractModeCase {
    const char* name;
    uint8_t nr10_at_trigger;
    int sequencer_steps;  // before the second NR10 write; the first sweep step comes at the third
    uint8_t nr10_after;
    bool playing_after;
};

// Once a subtracting calculation has run since the trigger, a write to NR10 that clears the
// direction bit 3 ends the channel. Both conditions are needed, so the table varies when the
// calculation happens and whether the bit is cleared.
TEST(SoundSweep, leaving_subtract_mode_after_a_subtracting_calculation_switches_channel_one_off) {
    // The trigger calculates only with a non-zero shift: 0x2F has shift 7, 0x18 has shift 0 and
    // waits for its first sweep step. With 0x08 the period is 0 too, so seven steps pass without a
    // calculation.
    const SubtractModeCase cases[] = {
        {"subtracting calculation at the trigger", 0x2F, 0, 0x00, false},
        {"the same after sweep steps", 0x2F, 7, 0x00, false},
        {"subtract mode kept", 0x2F, 0, 0x0F, true},
        {"addition all along", 0x27, 0, 0x00, true},
        {"subtract with shift 0: no calculation at the trigger", 0x18, 0, 0x00, true},
        {"subtract with shift 0: calculated at the first sweep step", 0x18, 3, 0x00, false},
        {"subtract with period and shift 0: never calculated", 0x08, 7, 0x00, true},
    };
    for (const SubtractModeCase& c : cases) {
        Unit u;
        u.write(0xFF12, 0xF0);
        u.write(0xFF10, c.nr10_at_trigger);
        u.write(0xFF13, 0x00);
        u.write(0xFF14, 0x86);  // frequency 0x600
        ASSERT_EQ(u.read(0xFF26), 0xF1) << c.name;
        u.run_sequencer(c.sequencer_steps);
        // The channel must still play after the sequencer steps, so that only the NR10 write below
        // can be the cause of its end.
        ASSERT_EQ(u.read(0xFF26), 0xF1) << c.name;
        u.write(0xFF10, c.nr10_after);
        EXPECT_EQ(u.read(0xFF26), c.playing_after ? 0xF1 : 0xF0) << c.name;
    }
}

// The flag belongs to one trigger. The second one calculates by addition and clears it, so the
// following NR10 write, which ended the channel before, now leaves it playing.
TEST(SoundSweep, a_trigger_forgets_the_subtracting_calculation) {
    Unit u;
    u.write(0xFF12, 0xF0);
    u.write(0xFF10, 0x2F);
    u.write(0xFF14, 0x86);
    u.write(0xFF10, 0x07);  // addition: off
    ASSERT_EQ(u.read(0xFF26), 0xF0);
    u.write(0xFF14, 0x86);  // the retrigger calculates by addition
    u.write(0xFF10, 0x00);
    EXPECT_EQ(u.read(0xFF26), 0xF1);
    EXPECT_EQ(u.apu()->ch1_sweep_subtracted, 0);
}

struct ShiftZeroCase {
    uint8_t nr10;
    uint16_t frequency;
    bool playing_after;
};

// With shift 0 the step adds the frequency to itself and uses the sum only for the overflow check.
// 0x3FF gives 0x7FE and passes, but 0x3FF remains in the shadow and in the registers.
TEST(SoundSweep, a_step_with_shift_zero_checks_for_overflow_and_writes_nothing_back) {
    const ShiftZeroCase cases[] = {
        {0x10, 0x7FF, false},  // 0x7FF + 0x7FF is past 0x7FF
        {0x10, 0x400, false},  // exactly 0x800
        {0x10, 0x3FF, true},   // 0x7FE still fits
        {0x18, 0x7FF, true},   // subtracting never overflows
        {0x00, 0x7FF, true},   // period 0: no sweep at all
    };
    for (const ShiftZeroCase& c : cases) {
        Unit u;
        u.write(0xFF12, 0xF0);
        u.write(0xFF10, c.nr10);
        u.write(0xFF13, c.frequency & 0xFF);
        u.write(0xFF14, 0x80 | (c.frequency >> 8));
        u.run_sequencer(2);  // steps 0 and 1: no sweep yet
        // Shift 0 means no check at the trigger, so even 0x7FF plays until the first sweep step.
        ASSERT_EQ(u.read(0xFF26), 0xF1) << std::hex << int(c.nr10) << " " << c.frequency;
        u.run_sequencer(1);  // step 2: the first sweep step
        EXPECT_EQ(u.read(0xFF26), c.playing_after ? 0xF1 : 0xF0) << std::hex << int(c.nr10) << " " << c.frequency;
        EXPECT_EQ(u.apu()->ch1_shadow_frequency, c.frequency);
        // The 11-bit frequency is rebuilt from the low three bits of NR14 and all of NR13.
        EXPECT_EQ(((u.apu()->nr14 & 7) << 8) | u.apu()->nr13, c.frequency);
    }
}

// Register-level test cartridges: from the entry the program writes sound registers, waits and
// copies NR52 into HRAM from 0xFF80 on, then loops.
std::vector<uint8_t> put(uint8_t reg, uint8_t value) { return {0x3E, value, 0xE0, reg}; }
// Loads A from 0xFF26 and stores it at 0xFF80 + slot, so slot n is later found in `hram[n]`.
std::vector<uint8_t> nr52_to(uint8_t slot) { return {0xF0, 0x26, 0xE0, (uint8_t)(0x80 + slot)}; }
// About four frame-sequencer steps: 1200 passes of DEC BC / LD A,B / OR C / JR NZ.
const std::vector<uint8_t> kWait = {0x01, 0xB0, 0x04, 0x0B, 0x78, 0xB1, 0x20, 0xFB};

// `parts` are joined in order into one program. `nr52_reads[i]` is the value expected in HRAM slot
// i.
struct SoundCart {
    const char* name;
    std::vector<std::vector<uint8_t>> parts;
    std::vector<uint8_t> nr52_reads;
};

TEST(SoundSweep, test_cartridges_hear_channel_one_go_silent_where_the_console_does) {
    // A wait takes about 33600 cycles, a little more than four sequencer steps of 8192. The sweep
    // runs on every fourth step, so each wait contains at least one. That is what ends the second
    // cartridge, where 0x7FF is doubled.
    const SoundCart carts[] = {
        {"leaving subtract mode",
         {put(0x26, 0x80), put(0x12, 0xF0), put(0x10, 0x2F), put(0x13, 0x00), put(0x14, 0x86), nr52_to(0),
          put(0x10, 0x00), nr52_to(1)},
         {0xF1, 0xF0}},
        {"sweep with shift 0 overflows",
         {put(0x12, 0xF0), put(0x10, 0x10), put(0x13, 0xFF), put(0x14, 0x87), nr52_to(0), kWait, nr52_to(1)},
         {0xF1, 0xF0}},
        // The game's pulse effects: the start block sets a subtracting sweep, the steps retrigger,
        // and the end writes NR10 = 0 and nothing else.
        {"effect with a subtracting sweep ends silent",
         {put(0x10, 0x2F), put(0x11, 0x80), put(0x12, 0xF0), put(0x13, 0x00), put(0x14, 0x86), kWait,
          put(0x12, 0xA0), put(0x13, 0x40), put(0x14, 0x86), kWait, put(0x12, 0x60), put(0x13, 0x80),
          put(0x14, 0x85), kWait, nr52_to(0), put(0x10, 0x00), nr52_to(1), kWait, nr52_to(2)},
         {0xF1, 0xF0, 0xF0}},
    };
    for (const SoundCart& c : carts) {
        std::vector<uint8_t> code;
        for (const std::vector<uint8_t>& part : c.parts) code.insert(code.end(), part.begin(), part.end());
        // Taken before the final loop is appended, so `end` is the address of the jump to itself,
        // where the program counter stays once all reads are stored.
        uint16_t end = (uint16_t)(0x0100 + code.size());
        code.insert(code.end(), {0x18, 0xFE});
        TestCart cart;
        cart.blocks = {{0, 0x0100, code}};
        ContextPtr ctx = make_test_context(cart, 0, 0, 1);
        ASSERT_TRUE(ctx) << c.name;
        run_until_pc(ctx.get(), end);
        // Without this check a program that stopped early would be judged by HRAM slots it had not
        // yet filled.
        ASSERT_EQ(ctx->pc, end) << c.name;
        for (size_t i = 0; i < c.nr52_reads.size(); ++i) {
            EXPECT_EQ(ctx->hram[i], c.nr52_reads[i]) << c.name << " read " << i;
        }
    }
}

TEST(SoundSweep, the_subtracting_calculation_survives_a_savestate_and_older_states_load_without_it) {
    TestCart cart;
    std::vector<uint8_t> state;
    {
        ContextPtr ctx = make_test_context(cart, 0, 0, 1);
        ASSERT_TRUE(ctx);
        ot_write8(ctx.get(), 0xFF12, 0xF0);
        ot_write8(ctx.get(), 0xFF10, 0x2F);
        ot_write8(ctx.get(), 0xFF14, 0x86);
        // The flag has to be set before saving, otherwise both loads would behave alike.
        ASSERT_EQ(ctx->apu->ch1_sweep_subtracted, 1);
        ASSERT_TRUE(ot_context_save_state_buffer(ctx.get(), &state));
    }
    // The sound unit's record closes the file; an older state holds 0 in the byte of the flag.
    std::vector<uint8_t> older = state;
    // The record is the last OT_SAVESTATE_APU_SIZE bytes, so the size minus that is its start, and
    // `offsetof` finds the flag inside it. This relies on the record having the memory layout of
    // OTAudio up to this field.
    older[older.size() - OT_SAVESTATE_APU_SIZE + offsetof(OTAudio, ch1_sweep_subtracted)] = 0;
    struct Load {
        const std::vector<uint8_t>* bytes;
        uint8_t nr52_after;
    };
    // The same NR10 write ends the channel after the full state and leaves it playing after the
    // older one.
    const Load loads[] = {{&state, 0xF0}, {&older, 0xF1}};
    for (const Load& l : loads) {
        ContextPtr ctx = make_test_context(cart, 0, 0, 1);
        ASSERT_TRUE(ctx);
        ASSERT_EQ(ot_context_load_state_buffer(ctx.get(), l.bytes->data(), l.bytes->size()), OT_SAVESTATE_OK);
        ASSERT_EQ(ot_read8(ctx.get(), 0xFF26), 0xF1);
        ot_write8(ctx.get(), 0xFF10, 0x00);
        EXPECT_EQ(ot_read8(ctx.get(), 0xFF26), l.nr52_after);
    }
}

struct EnvelopeCase {
    int32_t timer, volume;
    uint8_t envelope;
    int32_t timer_after, volume_after;
};

// The step takes the period from the low three bits of the envelope byte and the direction from
// bit 3. When the timer runs out it is reloaded even if the volume cannot move: at 15 going up, 1
// becomes 1 again. A timer of 0 is stopped and stays there.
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
        // The step changes both values in place; working on copies keeps the inputs for the
        // failure message.
        int32_t timer = c.timer, volume = c.volume;
        step_envelope(&timer, &volume, c.envelope);
        EXPECT_EQ(timer, c.timer_after) << c.timer << " " << c.volume << " " << int(c.envelope);
        EXPECT_EQ(volume, c.volume_after) << c.timer << " " << c.volume << " " << int(c.envelope);
    }
}

TEST(SoundRegisters, noise_register_shifts_once_per_period_in_both_widths) {
    struct NoiseCase {
        uint8_t nr43;
        uint32_t cycles;
        uint16_t lfsr;
    };
    // The period is 8 cycles for divisor code 0 and 16 times the code otherwise, doubled per
    // shift: code 7 gives 112. From 0x7FFF bits 0 and 1 are equal, so a 0 enters and 0x3FFF
    // results; the narrow mode also clears bit 6, giving 0x3FBF.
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
    // 32 cycles are eight duty steps of 4, a full round back to position 1, with no cycle left in
    // the timer.
    audio_advance_channels(u.apu(), 4 * 8);
    EXPECT_EQ(u.apu()->ch1_duty_position, 1);
    EXPECT_EQ(u.apu()->ch1_timer, 0u);
}

}  // namespace
