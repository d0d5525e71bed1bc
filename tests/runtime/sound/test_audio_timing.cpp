// Sound time base: divider edges, double speed, sample timing, mixing and the high-pass filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/sound/audio.h"

namespace {

// One delivered sample together with the state of the unit at that moment, so tests can check when
// it came and what was playing.
struct Sample {
    int16_t left, right;
    uint32_t cycle;       // sound cycles since power-on when the sample was produced
    bool ch1_audible;
};

// The sink callback receives only the context and two values, so its target has to be global. It
// is null when no unit exists, and a test with two units must point it at the right one before
// stepping.
std::vector<Sample>* g_samples = nullptr;

void record_sample(OTContext* ctx, int16_t left, int16_t right) {
    int32_t mix[4];
    // Read inside the callback, so it shows channel 1 at the very cycle of the sample and not at
    // the end of the span.
    audio_channel_mix_values(ctx->apu, mix);
    g_samples->push_back({left, right, ctx->apu->cycles_since_power_on, mix[0] != 0});
}

// Each new unit takes over `g_samples`, so the one built last receives the samples. The pointer
// refers to a member, so the fixture has to stay where it was built; the unique_ptr rules out
// copies. The destructor clears the pointer before the vector goes away.
struct Unit {
    std::unique_ptr<OTContext> ctx{new OTContext{}};
    std::vector<Sample> samples;
    Unit() {
        ctx->apu = ot_audio_create();
        ot_audio_reset(ctx->apu);
        ctx->callbacks.sample_sink = record_sample;
        g_samples = &samples;
    }
    ~Unit() {
        ot_audio_destroy(ctx->apu);
        g_samples = nullptr;
    }
    OTAudio* apu() { return ctx->apu; }
    void write(uint16_t a, uint8_t v) { ot_audio_write(ctx.get(), a, v); }
    // Neither the divider nor the carry is remembered here: a caller that chains spans must
    // advance both itself.
    void step(uint16_t div, uint32_t cycles, bool double_speed = false, uint8_t carry = 0) {
        ot_audio_step_timed(ctx.get(), div, cycles, double_speed, carry);
    }
    // Number of sequencer clocks (fewer than 8) since the step was `from`.
    int clocks_since(int from) { return (apu()->frame_sequencer_step - from) & 7; }
};

struct SpanCase {
    uint16_t div;
    uint32_t cycles;
    bool double_speed;
    int clocks;
};

TEST(SoundTiming, frame_sequencer_clocks_on_each_falling_divider_edge) {
    // An edge is every multiple of 0x2000 that the span reaches, or of 0x4000 at double speed.
    // 0x1FFF + 0x2001 ends at 0x4000 and passes two. 0x3FFF + 0x8001 ends at 0xC000 and passes
    // three. A start value that lies on an edge does not count it again.
    const SpanCase cases[] = {
        {0x0000, 0x2000, false, 1},  // the edge is the span's last cycle
        {0x0000, 0x1FFF, false, 0},
        {0x1FFF, 1, false, 1},       // the edge comes before any other cycle
        {0x1FFF, 0x2001, false, 2},
        {0x1000, 0x1000, false, 1},  // bit 12 set: it falls at 0x2000
        {0xE000, 0x2000, false, 1},  // wrap of the 16-bit counter
        {0xFFFF, 1, false, 1},
        {0x0000, 0xA000, false, 5},
        {0x0000, 0x4000, true, 1},   // double speed watches bit 13
        {0x0000, 0x3FFF, true, 0},
        {0x2000, 0x2000, true, 1},
        {0x3FFF, 0x8001, true, 3},
    };
    for (const SpanCase& c : cases) {
        Unit u;
        u.step(c.div, c.cycles, c.double_speed);
        // Counted from 7, the step after a reset.
        EXPECT_EQ(u.clocks_since(7), c.clocks) << std::hex << c.div << " + " << c.cycles << (c.double_speed ? " double" : "");
    }
}

TEST(SoundTiming, the_sequencer_steps_between_the_cycles_before_the_edge_and_the_edge_cycle) {
    // Channel 1 has one length step left; the first edge (step 0) ends it. The first sample is
    // produced by the 96th sound cycle, so it hears the channel only when the edge is later.
    struct EdgeCase {
        uint32_t cycles_before_edge;
        bool first_sample_audible;
    };
    // With 95 cycles before it, the edge falls on cycle 96 itself and is handled before that
    // cycle's sample, which is then silent. With 96 before it, the edge is cycle 97 and the sample
    // still hears the channel.
    const EdgeCase cases[] = {{95, false}, {96, true}};
    for (const EdgeCase& c : cases) {
        Unit u;
        u.write(0xFF11, 0xBF);  // duty 2, length 1
        u.write(0xFF12, 0xF0);
        u.write(0xFF14, 0xC0);  // trigger with length enabled, frequency 0
        // The start is chosen so that the edge is the last of `cycles_before_edge` + 1 cycles: for
        // 95 it is 0x1FA0, and 96 cycles lead to 0x2000. A span of 200 holds a second sample,
        // which comes after the edge in both cases.
        u.step((uint16_t)(0x2000 - (c.cycles_before_edge + 1)), 200);
        ASSERT_GE(u.samples.size(), 1u);
        EXPECT_EQ(u.samples[0].cycle, 96u);
        EXPECT_EQ(u.samples[0].ch1_audible, c.first_sample_audible) << c.cycles_before_edge;
        EXPECT_FALSE(u.samples.back().ch1_audible);
    }
}

// `old_div` is the divider just before the write that zeroes it, and `clocks` the number of
// sequencer steps this causes.
struct DivResetCase {
    uint16_t old_div;
    uint8_t double_speed;
    bool powered;
    int clocks;
};

// Zeroing the divider is a falling edge if the watched bit was 1: bit 12 at normal speed, bit 13
// at double speed. 0x1FFF has bit 12 set and clocks; 0x2000 has it clear and clocks only at double
// speed. A powered-off unit ignores the edge.
TEST(SoundTiming, a_divider_write_clocks_the_sequencer_when_the_watched_bit_falls) {
    const DivResetCase cases[] = {
        {0x1000, 0, true, 1}, {0x1FFF, 0, true, 1}, {0x0FFF, 0, true, 0}, {0x2000, 0, true, 0},
        {0x2000, 1, true, 1}, {0x1000, 1, true, 0}, {0x3000, 1, true, 1}, {0x1000, 0, false, 0},
    };
    for (const DivResetCase& c : cases) {
        Unit u;
        if (!c.powered) u.write(0xFF26, 0x00);
        // Read after the possible power-off, so that only the divider reset can change the step.
        int before = u.apu()->frame_sequencer_step;
        u.ctx->mk2_double_speed = c.double_speed;
        ot_audio_div_reset(u.ctx.get(), c.old_div);
        EXPECT_EQ(u.clocks_since(before), c.clocks) << std::hex << c.old_div << " double " << int(c.double_speed);
    }
}

TEST(SoundTiming, double_speed_gives_one_sound_cycle_per_two_cpu_cycles_and_carries_the_odd_one) {
    struct CarryCase {
        uint16_t div;
        uint32_t cycles;
        uint8_t carry;
        uint32_t sound_cycles;
    };
    // The result is (cycles + carry) / 2 rounded down: 3 cycles with a carry of 1 make 2. The span
    // is worked through in pieces around the edge, so the odd cycle has to pass from piece to
    // piece: 0x3FFF + 1 + 1 cycles must still give 0x2000.
    const CarryCase cases[] = {
        {0x0000, 1, 0, 0}, {0x0000, 1, 1, 1}, {0x0000, 3, 0, 1}, {0x0000, 3, 1, 2},
        {0x0000, 0x4001, 0, 0x2000},  // 0x3FFF before the edge, the edge cycle, one after
        {0x0000, 0x4001, 1, 0x2001},
        {0x3FFF, 1, 0, 0},            // the edge cycle alone, with no carry, completes nothing
        {0x3FFF, 1, 1, 1},
    };
    for (const CarryCase& c : cases) {
        Unit u;
        u.step(c.div, c.cycles, true, c.carry);
        EXPECT_EQ(u.apu()->cycles_since_power_on, c.sound_cycles)
            << std::hex << c.div << " + " << c.cycles << " carry " << int(c.carry);
    }
}

TEST(SoundTiming, odd_double_speed_spans_chained_with_their_carry_lose_no_cycle) {
    Unit u;
    // 16 cycles short of an edge, so the first edge soon falls among the short spans.
    uint16_t div = 0x3FF0;
    uint8_t carry = 0;
    const uint32_t spans[] = {5, 7, 1, 3, 9};
    uint64_t cpu_cycles = 0;
    for (int round = 0; round < 4000; ++round) {
        uint32_t n = spans[round % 5];
        u.step(div, n, true, carry);
        div = (uint16_t)(div + n);
        // An odd span flips the carry, so it equals the parity of all CPU cycles passed so far.
        carry ^= n & 1;
        cpu_cycles += n;
    }
    // An even total leaves nothing in the carry, so the exact half can be expected below. The 800
    // rounds of 25 cycles make 20000, or 10000 sound cycles.
    EXPECT_EQ(cpu_cycles % 2, 0u);
    EXPECT_EQ(u.apu()->cycles_since_power_on, cpu_cycles / 2);
    // Every multiple of 0x4000 that the divider passed is one sequencer step.
    int edges = (int)((0x3FF0 + cpu_cycles) / 0x4000);
    // The start lies below 0x4000, so the division counts every edge: (16368 + 20000) / 16384
    // gives 2.
    EXPECT_EQ(u.clocks_since(7), edges & 7);
}

struct SampleRateCase {
    uint32_t span;
    bool double_speed;
};

TEST(SoundTiming, exactly_44100_samples_per_4194304_sound_cycles_whatever_the_span_sizes) {
    // Spans below, at and above the sample distance of 95 or 96 cycles, one with the length of a
    // sequencer step, and an odd one at double speed that needs the carry.
    const SampleRateCase cases[] = {{4194304, false}, {1000, false}, {17, false}, {95, false}, {96, false},
                                    {0x2000, false}, {2000, true}, {33, true}};
    for (const SampleRateCase& c : cases) {
        Unit u;
        const uint64_t total = c.double_speed ? 2 * 4194304ull : 4194304ull;
        uint16_t div = 0x1234;
        uint8_t carry = 0;
        for (uint64_t done = 0; done < total;) {
            // The last span is cut to fit, because one extra cycle would leave a remainder in the
            // accumulator.
            uint32_t n = (uint32_t)std::min<uint64_t>(c.span, total - done);
            u.step(div, n, c.double_speed, carry);
            div = (uint16_t)(div + n);
            carry ^= n & 1;
            done += n;
        }
        EXPECT_EQ(u.samples.size(), 44100u) << c.span;
        // The ratio has no remainder over a full second, so the accumulator returns to 0 and no
        // drift builds up.
        EXPECT_EQ(u.apu()->sample_accumulator, 0u) << c.span;
        // 95 * 44100 is 4189500 and falls short of 4194304; 96 * 44100 is 4233600 and reaches it.
        // The last sample falls on the final cycle of the second.
        EXPECT_EQ(u.samples.front().cycle, 96u);
        EXPECT_EQ(u.samples.back().cycle, 4194304u);
    }
}

// The count includes the cycle that produces the sample. One cycle less must yield nothing, and
// the next one exactly one sample, over 500 samples with their changing distances.
TEST(SoundTiming, cycles_until_sample_matches_when_the_sample_comes) {
    Unit u;
    EXPECT_EQ(ot_audio_cycles_until_sample(u.ctx.get()), 96);
    // Stepping exactly the announced count produces exactly one sample each time.
    for (int i = 0; i < 500; ++i) {
        int32_t due = ot_audio_cycles_until_sample(u.ctx.get());
        ASSERT_GE(due, 1);
        // The divider restarts at 0x0100 on each call, far from an edge, so no sequencer step gets
        // in the way.
        u.step(0x0100, (uint32_t)due - 1);
        ASSERT_EQ(u.samples.size(), (size_t)i);
        u.step(0x0100, 1);
        ASSERT_EQ(u.samples.size(), (size_t)i + 1);
    }
}

// Time passed while off is neither counted nor stored: after power-on the first sample is again a
// full 96 cycles away, and the sequencer is still at step 7.
TEST(SoundTiming, a_powered_off_unit_drops_time_and_produces_nothing) {
    Unit u;
    u.write(0xFF26, 0x00);
    EXPECT_EQ(ot_audio_cycles_until_sample(u.ctx.get()), -1);
    u.step(0, 100000);
    EXPECT_TRUE(u.samples.empty());
    EXPECT_EQ(u.apu()->cycles_since_power_on, 0u);
    EXPECT_EQ(u.apu()->frame_sequencer_step, 7);
    u.write(0xFF26, 0x80);
    EXPECT_EQ(ot_audio_cycles_until_sample(u.ctx.get()), 96);
}

// Channel 1 alone at volume 15 with its duty step high, routed to both sides.
void start_loud_channel_one(Unit& u, uint8_t nr50 = 0x77) {
    // The envelope has to be written before the trigger, since a channel with its DAC off does not
    // start. At frequency 0 the duty step outlasts the few samples these tests take, so the input
    // to the filter stays constant.
    u.write(0xFF24, nr50);
    u.write(0xFF25, 0xFF);
    u.write(0xFF11, 0x80);
    u.write(0xFF12, 0xF0);
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0x80);  // frequency 0: a duty step lasts 8192 cycles
}

// 7680 is volume 15 times 8, the master volume 7 plus one, times 64. The filter outputs the change
// of its input plus 255/256 of its previous output. The first sample is the full jump from 0;
// afterwards the input is constant and only the decay remains.
TEST(SoundTiming, mixing_scales_by_the_master_volume_and_the_filter_decays_by_255_over_256) {
    Unit u;
    start_loud_channel_one(u);
    u.step(0x0100, 96 * 3);
    ASSERT_GE(u.samples.size(), 3u);
    EXPECT_EQ(u.samples[0].left, 7680);
    EXPECT_EQ(u.samples[0].right, 7680);
    EXPECT_EQ(u.samples[1].left, 7650);  // 7680 * 255 / 256
    EXPECT_EQ(u.samples[2].left, 7620);  // floor(7650 * 255 / 256)
    // Null pointers are accepted for both sides.
    ot_audio_get_samples(u.apu(), nullptr, nullptr);
    int16_t left = 0, right = 0;
    ot_audio_get_samples(u.apu(), &left, &right);
    // The getter returns the most recent sample, not the first one waiting.
    EXPECT_EQ(left, u.samples.back().left);
    EXPECT_EQ(right, u.samples.back().right);
}

TEST(SoundTiming, panning_and_side_volumes_route_each_channel) {
    struct PanCase {
        uint8_t nr50, nr51;
        int16_t left, right;
    };
    // NR50 holds the left volume in bits 4-6 and the right in bits 0-2, each plus one: 0x30 gives
    // 4 * 960 = 3840 on the left and 960 on the right. NR51 routes channel 1 by bit 4 to the left
    // and bit 0 to the right; 0xEE selects only the channels that are off.
    const PanCase cases[] = {
        {0x77, 0x10, 7680, 0}, {0x77, 0x01, 0, 7680}, {0x07, 0x11, 960, 7680},
        {0x30, 0x11, 3840, 960}, {0x77, 0xEE, 0, 0},
    };
    for (const PanCase& c : cases) {
        Unit u;
        start_loud_channel_one(u, c.nr50);
        // Written after the helper, which routes every channel to both sides.
        u.write(0xFF25, c.nr51);
        u.step(0x0100, 96);
        ASSERT_EQ(u.samples.size(), 1u);
        EXPECT_EQ(u.samples[0].left, c.left) << std::hex << int(c.nr50) << " " << int(c.nr51);
        EXPECT_EQ(u.samples[0].right, c.right) << std::hex << int(c.nr50) << " " << int(c.nr51);
    }
}

TEST(SoundTiming, the_filter_floors_toward_minus_infinity) {
    struct FloorCase {
        int32_t prev_out;
        int16_t sample;
    };
    // -257 * 255 / 256 is about -255.996 and becomes -256; rounding toward zero would give -255.
    // By the same rule 1 falls to 0, while -1 stays at -1.
    const FloorCase cases[] = {{-1, -1}, {1, 0}, {-256, -255}, {-257, -256}, {256, 255}};
    for (const FloorCase& c : cases) {
        Unit u;  // all channels off: input 0
        u.apu()->hp_prev_out_left = c.prev_out;
        u.step(0x0100, 96);
        ASSERT_EQ(u.samples.size(), 1u);
        EXPECT_EQ(u.samples[0].left, c.sample) << c.prev_out;
    }
}

// The left jump is 7680 + 30000 = 37680, above the 16-bit limit. Only the delivered sample is cut
// to 32767. The filter goes on from 37680, so the decay follows the true signal. The right side,
// 7680 - 30000, fits unchanged.
TEST(SoundTiming, the_output_clamps_while_the_filter_keeps_the_full_value) {
    Unit u;
    start_loud_channel_one(u);
    u.apu()->hp_prev_in_left = -30000;
    u.apu()->hp_prev_in_right = 30000;
    u.step(0x0100, 96);
    ASSERT_EQ(u.samples.size(), 1u);
    EXPECT_EQ(u.samples[0].left, 32767);
    EXPECT_EQ(u.apu()->hp_prev_out_left, 37680);
    EXPECT_EQ(u.apu()->last_left, 32767);
    EXPECT_EQ(u.samples[0].right, -22320);
}

// Each sample multiplies by 255/256 and rounds down, so a positive value loses at least 1 every
// time and reaches 0 well within the second.
TEST(SoundTiming, silent_unit_output_decays_to_zero) {
    Unit u;
    u.apu()->hp_prev_out_left = 20000;
    u.step(0x0100, 4194304);
    ASSERT_EQ(u.samples.size(), 44100u);
    EXPECT_GT(u.samples[0].left, 0);
    EXPECT_EQ(u.samples.back().left, 0);
    EXPECT_EQ(u.samples.back().right, 0);
}

// The noise register by its rule: the XOR of bits 0 and 1 enters bit 14 (and bit 6 as well in
// the narrow mode) as the register shifts right.
uint16_t noise_by_rule(uint16_t lfsr, uint64_t steps, bool narrow) {
    for (uint64_t n = 0; n < steps; n++) {
        // The new bit is taken from the register before the shift; afterwards bit 0 is lost.
        uint16_t bit = (lfsr ^ (lfsr >> 1)) & 1;
        lfsr = (uint16_t)((lfsr >> 1) | (bit << 14));
        // Bit 6 is cleared first because the shift has just moved the old bit 7 into it.
        if (narrow) lfsr = (uint16_t)((lfsr & ~0x40) | (bit << 6));
    }
    return lfsr;
}

// Stop-all leaves the pulse and noise channels playing at volume 0 with their DACs on: they are
// silent, but their positions move on, as a later note or the PCM registers may show.
TEST(SoundTiming, a_noise_channel_left_playing_at_volume_zero_steps_by_the_rule_over_any_span) {
    for (bool narrow : {false, true}) {
        // The counts lie around 64, at 127, and around 32767, after which the 15-bit sequence
        // repeats. A result reached in larger strides must agree with single steps on both sides
        // of these points.
        for (uint32_t steps : {1u, 63u, 64u, 65u, 127u, 1000u, 32767u, 32768u, 100000u, 1000000u}) {
            Unit u;
            u.write(0xFF26, 0x80);
            u.write(0xFF21, 0x08);                  // volume 0, DAC on, no envelope steps
            u.write(0xFF22, narrow ? 0x08 : 0x00);  // a step every 8 cycles
            u.write(0xFF23, 0x80);
            ASSERT_TRUE(u.apu()->ch4_enabled);
            // The 5 extra cycles are less than a period: they must stay in the timer and cause no
            // further step.
            u.step(0x0000, 8 * steps + 5);
            EXPECT_EQ(u.apu()->ch4_lfsr, noise_by_rule(0x7FFF, steps, narrow)) << steps << (narrow ? " narrow" : " wide");
            EXPECT_EQ(u.apu()->ch4_timer, 5u);
            EXPECT_TRUE(u.apu()->ch4_enabled);
            // The shortest span ends before the first sample, and the check then holds for an
            // empty list.
            EXPECT_TRUE(std::all_of(u.samples.begin(), u.samples.end(), [](const Sample& x) { return x.left == 0 && x.right == 0; }));
        }
    }
}

// Channels that play but are not heard (DAC on at volume 0, the wave channel at output level 0)
// move on by their periods, and the whole unit ends the same whether its time comes in one span
// or in spans of a few cycles.
TEST(SoundTiming, channels_played_silently_move_by_their_periods_whatever_the_span_sizes) {
    const uint32_t total = 300000;
    // `small` is built last and so owns `g_samples` at first; the pointer is set again before each
    // unit runs.
    Unit big, small;
    for (Unit* u : {&big, &small}) {
        u->write(0xFF26, 0x80);
        u->write(0xFF25, 0xFF);
        u->write(0xFF13, 0x23), u->write(0xFF12, 0x08), u->write(0xFF14, 0x85);
        u->write(0xFF18, 0x91), u->write(0xFF17, 0x08), u->write(0xFF19, 0x83);
        u->write(0xFF1A, 0x80), u->write(0xFF1C, 0x00), u->write(0xFF1D, 0x40), u->write(0xFF1E, 0x86);
        u->write(0xFF21, 0x08), u->write(0xFF22, 0x21), u->write(0xFF23, 0x80);
    }
    // Taken after the triggers, because the expected positions are counted from where the channels
    // start.
    int32_t duty1 = big.apu()->ch1_duty_position, duty2 = big.apu()->ch2_duty_position;
    int32_t wave = big.apu()->ch3_position;
    g_samples = &big.samples;
    big.step(0x0000, total);
    g_samples = &small.samples;
    const uint32_t sizes[] = {1, 7, 95, 333, 4, 1021};
    uint32_t done = 0;
    for (int k = 0; done < total; k++) {
        uint32_t n = std::min(sizes[k % 6], total - done);
        // The low 16 bits of the time passed serve as divider, so the short spans meet the same
        // edges as the single long one, which starts at 0.
        small.step((uint16_t)done, n);
        done += n;
    }
    // The wave channel steps every 2 * (2048 - f) cycles, the pulse channels every 4 * (2048 - f).
    // Channel 1 has 4 * 733 = 2932: 300000 cycles are 102 steps and 936 cycles left in the timer,
    // and 102 & 7 moves the duty by 6.
    const uint32_t period1 = 4 * (2048 - 0x523), period2 = 4 * (2048 - 0x391), period3 = 2 * (2048 - 0x640);
    EXPECT_EQ(big.apu()->ch1_duty_position, (int32_t)((duty1 + total / period1) & 7));
    EXPECT_EQ(big.apu()->ch1_timer, total % period1);
    EXPECT_EQ(big.apu()->ch2_duty_position, (int32_t)((duty2 + total / period2) & 7));
    EXPECT_EQ(big.apu()->ch3_position, (int32_t)((wave + total / period3) & 31));
    EXPECT_TRUE(big.apu()->ch1_enabled && big.apu()->ch2_enabled && big.apu()->ch3_enabled && big.apu()->ch4_enabled);
    // Compares the whole structure byte by byte, so a difference in any timer, counter or filter
    // value shows, even one that is not tested by name.
    EXPECT_EQ(std::memcmp(big.apu(), small.apu(), sizeof(OTAudio)), 0);
    ASSERT_EQ(big.samples.size(), small.samples.size());
    for (size_t k = 0; k < big.samples.size(); k++) {
        EXPECT_EQ(big.samples[k].left, 0);
        EXPECT_EQ(big.samples[k].cycle, small.samples[k].cycle);
    }
}

// The sequencer is clocked by hand, without passing time, so every change belongs to one step. The
// sweep goes 0x100 + 0x80 = 0x180 at step 2 and 0x180 + 0xC0 = 0x240 at step 6. The envelope with
// period 1 lowers the volume once per round, at step 7.
TEST(SoundTiming, envelope_sweep_and_length_run_at_their_sequencer_steps) {
    Unit u;
    u.write(0xFF10, 0x11);  // sweep period 1, up, shift 1
    u.write(0xFF11, 0x3F);  // length 1, no length enable
    u.write(0xFF12, 0xF1);  // volume 15, down, period 1
    u.write(0xFF13, 0x00);
    u.write(0xFF14, 0x81);  // frequency 0x100
    struct StepExpect {
        int step;
        int32_t volume;
        uint16_t frequency;
    };
    // From step 7: steps 0 1 2 3 4 5 6 7; sweep at 2 and 6, envelope at 7.
    const StepExpect expected[] = {{0, 15, 0x100}, {1, 15, 0x100}, {2, 15, 0x180}, {3, 15, 0x180},
                                   {4, 15, 0x180}, {5, 15, 0x180}, {6, 15, 0x240}, {7, 14, 0x240}};
    for (const StepExpect& e : expected) {
        audio_clock_frame_sequencer(u.apu());
        EXPECT_EQ(u.apu()->frame_sequencer_step, e.step);
        EXPECT_EQ(u.apu()->ch1_volume, e.volume) << e.step;
        EXPECT_EQ(u.apu()->ch1_shadow_frequency, e.frequency) << e.step;
    }
    EXPECT_EQ(u.apu()->ch1_length, 1);  // length not enabled: never counted
}

// Half a second gives 22050 samples. With the statistics disabled, the next 1000 cycles still
// produce samples but leave the count alone.
TEST(SoundTiming, every_sample_counts_in_the_statistics_window) {
    audio_stats_init();
    Unit u;
    u.step(0x0100, 4194304 / 2);
    EXPECT_EQ(g_audio_stats.window_generated, 22050u);
    g_audio_stats.enabled = 0;
    u.step(0x0100, 1000);
    EXPECT_EQ(g_audio_stats.window_generated, 22050u);
}

TEST(SoundStatistics, the_window_closes_after_1000_ms) {
    audio_stats_init();
    // The first tick after the initialisation only sets the start of the window.
    audio_stats_tick(5000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u);
    g_audio_stats.window_generated = 44000;
    g_audio_stats.window_queued = 43000;
    g_audio_stats.window_dropped = 12;
    g_audio_stats.window_underruns = 3;
    // 999 ms have passed, so the window stays open and the last-window values are still 0.
    audio_stats_tick(5999);
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u);
    EXPECT_EQ(g_audio_stats.last_generated, 0u);
    audio_stats_tick(7000);
    // The new window starts at the time of the closing tick, not at 5000 + 1000.
    EXPECT_EQ(g_audio_stats.window_start_ms, 7000u);
    EXPECT_EQ(g_audio_stats.last_generated, 44000u);
    EXPECT_EQ(g_audio_stats.last_queued, 43000u);
    EXPECT_EQ(g_audio_stats.last_dropped, 12u);
    // The rate uses the real length of the window: 44000 samples in 2000 ms are 22000 per second.
    EXPECT_FLOAT_EQ(g_audio_stats.measured_rate, 22000.0f);
    EXPECT_EQ(g_audio_stats.window_generated, 0u);
    EXPECT_EQ(g_audio_stats.window_underruns, 0u);
}

TEST(SoundStatistics, the_console_report_shows_the_closing_window_and_its_warnings) {
    struct ReportCase {
        uint32_t dropped, underruns, fill;
        const char* text;
    };
    // The buffer time is fill / rate: 441 / 44100 is 10.0 ms, and 220 / 44100 rounds to 5.0 ms.
    // 100 dropped of 44100 generated is 0.2 percent.
    const ReportCase cases[] = {
        {100, 2, 441,
         "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 44000 | Dropped: 100 | Buffer: "
         "441/16384 samples (10.0 ms) | Underruns: 2\n[AUDIO] WARNING: 0.2% samples dropped!\n"},
        {0, 0, 220,
         "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 44000 | Dropped: 0 | Buffer: "
         "220/16384 samples (5.0 ms) | Underruns: 0\n[AUDIO] WARNING: Low buffer (5.0 ms) - risk of underrun!\n"},
    };
    for (const ReportCase& c : cases) {
        audio_stats_init();
        audio_stats_set_log_to_console(1);
        // Opens the window at 3000 ms, so the tick at 4000 closes it after exactly 1000 ms.
        audio_stats_tick(3000);
        g_audio_stats.window_generated = 44100;
        g_audio_stats.window_queued = 44000;
        g_audio_stats.window_dropped = c.dropped;
        g_audio_stats.window_underruns = c.underruns;
        audio_stats_update_buffer(c.fill, 16384, 44100);
        testing::internal::CaptureStdout();
        audio_stats_tick(3999);  // the window is still open: no report
        audio_stats_tick(4000);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
    }
    // The statistics are global, so they are reset before another test uses them.
    audio_stats_init();
}

TEST(SoundStatistics, the_summary_names_the_worst_condition) {
    struct SummaryCase {
        uint32_t last_dropped, window_underruns;
        float buffer_ms;
        const char* status;
    };
    // Only one status is shown, in the order drops, underruns, low buffer. The first row meets all
    // three conditions and reports the drops. 15.0 ms no longer counts as low.
    const SummaryCase cases[] = {
        {5, 1, 1.0f, "| DROPS!\n"}, {0, 1, 1.0f, "| XRUN\n"}, {0, 0, 14.9f, "| LOW BUF\n"}, {0, 0, 15.0f, "| OK\n"},
    };
    for (const SummaryCase& c : cases) {
        audio_stats_init();
        g_audio_stats.last_generated = 100;
        g_audio_stats.last_dropped = c.last_dropped;
        g_audio_stats.window_underruns = c.window_underruns;
        g_audio_stats.buffer_ms = c.buffer_ms;
        std::string text = audio_stats_get_summary();
        EXPECT_NE(text.find(c.status), std::string::npos) << text;
    }
    audio_stats_init();
    // 4410 samples at 44100 Hz are 100 ms.
    audio_stats_update_buffer(4410, 16384, 44100);
    g_audio_stats.last_generated = 200;
    g_audio_stats.last_dropped = 3;
    // Total and last-window values differ on purpose: the text shows the total of 7, but the drop
    // rate is 3 of 200, 1.50 percent, from the last window.
    g_audio_stats.total_dropped = 7;
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 0 Hz | Buf: 100 ms | Fill: 4410/16384 | DROPS!\nDropped: 7 | Underruns: 0 | Drop Rate: 1.50%");
}

// --- the sound unit inside a whole context, driven by the time advance and the bus ---

uint64_t g_context_samples = 0;
void count_sample(OTContext*, int16_t, int16_t) { ++g_context_samples; }

// `eager` sets the global switch `otrt_force_eager_audio`; the number of samples has to be the
// same with and without it.
struct ContextCase {
    bool double_speed;
    bool eager;
    std::vector<uint32_t> ticks;  // repeated until one console second has passed
};

TEST(SoundInContext, the_time_advance_hands_over_exactly_44100_samples_per_second) {
    const ContextCase cases[] = {
        {false, false, {4}}, {false, true, {4}}, {false, false, {12, 8, 4, 8}},
        {true, false, {4}},  {true, true, {3, 5}}, {true, false, {3, 5}}, {true, false, {1, 7, 5, 3}},
    };
    for (const ContextCase& c : cases) {
        otrt_force_eager_audio = c.eager ? 1 : 0;
        OTContext* ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_NE(ctx->apu, nullptr);
        ctx->callbacks.sample_sink = count_sample;
        ctx->mk2_double_speed = c.double_speed ? 1 : 0;
        g_context_samples = 0;
        // At double speed one console second takes twice as many CPU cycles.
        const uint64_t cpu_cycles = c.double_speed ? 2 * 4194304ull : 4194304ull;
        for (uint64_t done = 0; done < cpu_cycles;) {
            // A pass over the ticks is not cut short. The sums, 4, 8, 16 and 32, all divide the
            // total, so the loop ends exactly on the second.
            for (uint32_t n : c.ticks) {
                ot_tick(ctx, n);
                done += n;
            }
        }
        // Time may still be owed to the sound unit when the ticks end. It is handed over here,
        // before the samples are counted.
        otrt_audio_sync(ctx);
        EXPECT_EQ(g_context_samples, 44100u) << (c.double_speed ? "double" : "normal") << (c.eager ? " eager" : " lazy")
                                             << " ticks " << c.ticks.size();
        EXPECT_EQ(ctx->apu->cycles_since_power_on, 4194304u);
        ot_context_destroy(ctx);
    }
    // The switch is global and would otherwise stay on for later tests.
    otrt_force_eager_audio = 0;
}

TEST(SoundInContext, a_divider_write_through_the_bus_gives_the_extra_sequencer_step) {
    const DivResetCase cases[] = {
        {0x1800, 0, true, 1}, {0x0800, 0, true, 0}, {0x2000, 1, true, 1}, {0x1000, 1, true, 0},
    };
    for (const DivResetCase& c : cases) {
        OTContext* ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ctx->mk2_double_speed = c.double_speed;
        // Settles outstanding time first, so that it is not worked off against the divider value
        // set next.
        otrt_audio_sync(ctx);
        ctx->div_counter = c.old_div;
        // The register holds the upper byte of the counter; both are set so that they agree, for
        // example 0x18 for 0x1800.
        ot_io(ctx, 0xFF04) = (uint8_t)(c.old_div >> 8);
        int before = ctx->apu->frame_sequencer_step;
        // The write must use the old divider for the edge check before it zeroes the counter:
        // 0x1800 has bit 12 set and gives one step, 0x0800 gives none.
        ot_write8(ctx, 0xFF04, 0x00);
        EXPECT_EQ((ctx->apu->frame_sequencer_step - before) & 7, c.clocks) << std::hex << c.old_div;
        EXPECT_EQ(ctx->div_counter, 0);
        ot_context_destroy(ctx);
    }
}

}  // namespace
