// The music sequencer of bank 0x04: the per-frame pass with its channel turns, order lists (jump
// and end entries), the song commands, the note start and its register write-out, the panning
// step, the wave pattern loader and the wave end fade. Songs are laid in the synthetic cartridge
// with the song-table builder; the channel records are set as the song start leaves them, and each
// pass is called as the driver frame calls it. The pitch effects 04:5817 and the decay step
// 04:5899 are logged stand-ins; stop-all 04:7F5E is a logged return. Register writes come from the
// bus-access log.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
using Order = SongOrder;

// The note-length table of the test songs: entry i for command 0xA0 + i.
const Bytes kLengths = {0x00, 0x02, 0x03, 0x07, 0x05, 0x0C, 0x06, 0x08,
                        0x10, 0x20, 0x40, 0x01, 0x09, 0x0A, 0x0B, 0xFF};
// A second table, for the length-table command.
const Bytes kOtherLengths = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                             0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};

// Made-up bytes of the frequency table's neighbourhood (04:5ACC-5C05) and of the noise-note table
// (04:5C06-5C3F): every byte tells its address.
uint8_t freq_byte(uint16_t address) { return (uint8_t)(address * 5 + 0x21); }
uint8_t noise_byte(uint16_t address) { return (uint8_t)(address * 3 + 0x40); }
// The frequency of pitch n (after the transposition): the bytes at 04:5AF4 + n and 04:5AF5 + n.
uint8_t freq_lo(int n) { return freq_byte((uint16_t)(0x5AF4 + n)); }
uint8_t freq_hi(int n) { return freq_byte((uint16_t)(0x5AF5 + n)); }

constexpr uint16_t kRecord[4] = {0xA410, 0xA420, 0xA430, 0xA440};
const std::string kPitch = "func_04_5817", kDecay = "func_04_5899", kStopAll = "func_04_7f5e";
constexpr uint16_t kPitchHl = 0xDC80;  // work RAM, low byte first

Order pat(Bytes b) { return song_pattern(std::move(b)); }
Order jump_to(int entry) { return song_jump(entry); }

// A song: per channel an order list (none: the channel is left out) and extra patterns a test
// points a channel at by hand.
struct Song {
    uint8_t transpose = 0;
    std::array<std::vector<Order>, 4> channels;
    std::vector<Bytes> extra;
    Bytes wave;  // a 16-byte wave pattern, when given
};

struct Player {
    KitProgram prog;
    std::unique_ptr<KitMachine> m;
    uint16_t lengths = 0, other_lengths = 0, wave = 0;
    std::array<uint16_t, 4> order{}, first{};
    std::vector<uint16_t> extra;
    Song song;

    explicit Player(const Song& s) : song(s) {
        SongTables t;
        lengths = t.place(kLengths);
        other_lengths = t.place(kOtherLengths);
        if (!s.wave.empty()) wave = t.place(s.wave);
        for (const Bytes& b : s.extra) extra.push_back(t.place(b));
        LaidSong laid = lay_song(t, s.channels);
        order = laid.order, first = laid.first;
        SoundCart sc;
        sc.over_listed = true;  // stop-all seen as a call
        sc.without = {"func_04_5638"};
        KitCart cart = sound_cart(sc);
        // The pitch effects' stand-in stores the HL it is called with (record + 2) at kPitchHl.
        cart.stand_ins.push_back(
            {kPitch, "push af\nld a,l\nld (0xDC80),a\nld a,h\nld (0xDC81),a\npop af\nret"});
        cart.stand_ins.push_back({kDecay});
        Bytes freq, noise;
        for (uint16_t a = 0x5ACC; a < 0x5C06; a++) freq.push_back(freq_byte(a));
        for (uint16_t a = 0x5C06; a < 0x5C40; a++) noise.push_back(noise_byte(a));
        cart.data.push_back({0x04, 0x5ACC, freq});
        cart.data.push_back({0x04, 0x5C06, noise});
        t.add_to(cart);
        EXPECT_TRUE(prog.build(cart));
        m = std::make_unique<KitMachine>(prog);
        prepare_sound(*m);
        start_song_records(*m, laid, lengths, s.transpose);  // as the song start leaves the song
        m->set8("pan_mode", 0x01);
        watch_sound(*m);
    }
    KitMachine& machine() { return *m; }
    uint8_t at(uint16_t address) const { return m->peek(address); }
    void set(uint16_t address, Bytes b) { m->poke(address, b); }
    // Points channel c (0-3) at pattern bytes laid by hand, counting 1.
    void point(int c, uint16_t pattern) {
        m->poke(kRecord[c], {0x00, 0x5E, 0x01});
        m->poke((uint16_t)(kRecord[c] + 4), {(uint8_t)pattern, (uint8_t)(pattern >> 8)});
    }
    // One pass; the writes to the sound registers and the stand-ins called in it.
    SoundWrites writes;
    Calls calls;
    ::testing::AssertionResult pass() {
        m->clear_bus_log();
        m->clear_calls();
        ::testing::AssertionResult r = call_sound(*m, "func_04_5638", 0x04);
        writes = sound_writes(*m);
        calls = m->calls();
        if (r && !m->listed_fallback_sites().empty())
            return ::testing::AssertionFailure() << "the interpreter ran at a listed address";
        return r;
    }
};

// The write-out of a note: registers 1-4 of the channel's block, the trigger on the fourth.
SoundWrites pulse_note(int channel, uint8_t duty, uint8_t envelope, int n) {
    uint16_t r = channel == 1 ? 0xFF11 : 0xFF16;
    return {{r, duty}, {(uint16_t)(r + 1), envelope}, {(uint16_t)(r + 2), freq_lo(n)},
            {(uint16_t)(r + 3), (uint8_t)(freq_hi(n) | 0x80)}};
}
SoundWrites wave_note(uint8_t level, int n) {
    return {{0xFF1A, 0x00}, {0xFF1A, 0x80}, {0xFF1B, 0x00}, {0xFF1C, level},
            {0xFF1D, freq_lo(n)}, {0xFF1E, (uint8_t)(freq_hi(n) | 0x80)}};
}
SoundWrites noise_note(uint8_t v) {
    auto b = [&](int k) { return noise_byte((uint16_t)(0x5C06 + v + k)); };
    return {{0xFF20, b(2)}, {0xFF21, b(0)}, {0xFF22, b(3)}, {0xFF23, (uint8_t)(b(4) | 0x80)}};
}
SoundWrites join(std::initializer_list<SoundWrites> parts) {
    SoundWrites out;
    for (const SoundWrites& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// --- The pass -----------------------------------------------------------------------------------

TEST(SequencerPass, one_pulse_channel_plays_a_note_a_rest_on_the_old_pitch_and_a_new_length) {
    Song s;
    s.transpose = 0x02;
    s.channels[0] = {pat({0x9D, 0xF3, 0x00, 0x80, 0xA2, 0x10, 0x01, 0xA1, 0x12, 0x00}), song_end()};
    Player p(s);
    p.set(0xA422, {0x37});  // channel 2 is not used: its counter is never touched
    const SoundWrites none;

    ASSERT_TRUE(p.pass());  // voice, length 3, note 0x10 (+2)
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF3, 0x12));
    EXPECT_EQ(p.at(0xA412), 0x03);  // counter = length
    EXPECT_EQ(p.at(0xA413), 0x03);
    EXPECT_EQ(p.at(0xA41E), 0x01);  // age 0 at the start, 1 after the pass
    EXPECT_EQ(p.calls, Calls{});
    for (int f = 0; f < 2; f++) {  // the note goes on: pitch effects and decay step, no writes
        p.set(kPitchHl, {0x00, 0x00});
        ASSERT_TRUE(p.pass());
        EXPECT_EQ(p.writes, none);
        EXPECT_EQ(p.calls, (Calls{kPitch, kDecay}));
        EXPECT_EQ(p.at(kPitchHl) | p.at(kPitchHl + 1) << 8, 0xA412);  // HL = the counter
    }
    EXPECT_EQ(p.at(0xA412), 0x01);

    ASSERT_TRUE(p.pass());  // the rest: retriggered silent on the old frequency
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0x08, 0x12));
    EXPECT_EQ(p.at(0xA41B), 0x01);
    EXPECT_EQ(p.at(0xA412), 0x03);
    for (int f = 0; f < 2; f++) {  // a rest runs no effects
        ASSERT_TRUE(p.pass());
        EXPECT_EQ(p.writes, none);
        EXPECT_EQ(p.calls, Calls{});
    }

    ASSERT_TRUE(p.pass());  // length 2, note 0x12
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF3, 0x14));
    EXPECT_EQ(p.at(0xA41B), 0x00);
    EXPECT_EQ(p.at(0xA412), 0x02);
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.at(0xA41E), 0x02);

    ASSERT_TRUE(p.pass());  // the pattern's end reaches the order list's end: the song ends
    EXPECT_EQ(p.at(0xA469), 0x00);
    EXPECT_EQ(p.calls, Calls{kStopAll});
    EXPECT_EQ(p.at(0xA41E), 0x02);  // no age step in that pass
    EXPECT_EQ(p.at(0xA422), 0x37);
    EXPECT_EQ(p.at(0xA42E), 0x08);  // the unused channel's age went up in the 8 other passes

    uint8_t timer = p.at(0xA456);
    p.set(0xA455, {0x00});
    ASSERT_TRUE(p.pass());  // no song: nothing at all, not even the panning
    EXPECT_EQ(p.calls, Calls{});
    EXPECT_EQ(p.writes, none);
    EXPECT_EQ(p.at(0xA456), timer);
}

TEST(SequencerPass, four_channels_write_in_channel_order_and_follow_an_order_jump_in_the_same_turn) {
    Song s;
    s.transpose = 0x01;
    // Channel 1: A, then a jump over an end entry to B, which repeats through a second jump.
    s.channels[0] = {pat({0xAB, 0x10, 0x00}), jump_to(3), song_end(), pat({0xAB, 0x20, 0x00}), jump_to(3)};
    s.channels[1] = {pat({0xA1, 0x30, 0x00}), jump_to(0)};
    s.channels[2] = {pat({0xA1, 0x40, 0x00}), jump_to(0)};
    s.channels[3] = {pat({0xA1, 0x04, 0x00}), jump_to(0)};
    Player p(s);
    p.set(0xA416, {0x91, 0x00, 0x40});  // the voices the records hold
    p.set(0xA426, {0x92, 0x00, 0x80});
    p.set(0xA438, {0x60});

    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, join({pulse_note(1, 0x40, 0x91, 0x11), pulse_note(2, 0x80, 0x92, 0x31),
                              wave_note(0x60, 0x41), noise_note(0x04)}));
    for (int k = 0; k < 5; k++) EXPECT_EQ(p.at((uint16_t)(0xA446 + k)), noise_byte((uint16_t)(0x5C0A + k)));

    ASSERT_TRUE(p.pass());  // channel 1's pattern ends: jump, B's note in this turn
    EXPECT_EQ(p.writes, pulse_note(1, 0x40, 0x91, 0x21));
    EXPECT_EQ(p.at(0xA469), 0x01);
    ASSERT_TRUE(p.pass());  // B again through the second jump; the others' pattern ends and jumps
    EXPECT_EQ(p.writes, join({pulse_note(1, 0x40, 0x91, 0x21), pulse_note(2, 0x80, 0x92, 0x31),
                              wave_note(0x60, 0x41), noise_note(0x04)}));
    EXPECT_EQ(p.at(0xA469), 0x01);
}

TEST(SequencerPass, the_end_in_channel_2s_turn_leaves_channels_3_and_4_and_the_ages) {
    Song s;
    s.channels[0] = {pat({0xA4, 0x10, 0x00}), song_end()};
    s.channels[1] = {pat({0xAB, 0x10, 0x00}), song_end()};
    s.channels[2] = {pat({0xA4, 0x10, 0x00}), song_end()};
    s.channels[3] = {pat({0xA4, 0x04, 0x00}), song_end()};
    Player p(s);
    ASSERT_TRUE(p.pass());
    p.set(0xA44E, {0x21});
    ASSERT_TRUE(p.pass());  // channel 1 goes on; channel 2 ends the song
    EXPECT_EQ(p.calls, (Calls{kPitch, kDecay, kStopAll}));
    EXPECT_EQ(p.at(0xA469), 0x00);
    EXPECT_EQ(p.at(0xA432), 0x05);  // untouched counters of channels 3 and 4
    EXPECT_EQ(p.at(0xA442), 0x05);
    EXPECT_EQ(p.at(0xA41E), 0x01);  // no age step
    EXPECT_EQ(p.at(0xA42E), 0x01);
    EXPECT_EQ(p.at(0xA43E), 0x01);
    EXPECT_EQ(p.at(0xA44E), 0x21);
}

TEST(SequencerPass, length_0_lasts_256_frames) {
    Song s;
    s.channels[0] = {pat({0xA0, 0x10, 0xAB, 0x12, 0x00}), song_end()};
    Player p(s);
    p.set(0xA416, {0xF0, 0x00, 0x80});
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF0, 0x10));
    for (int f = 1; f < 256; f++) {
        ASSERT_TRUE(p.pass());
        ASSERT_TRUE(p.writes.empty()) << "pass " << f + 1;
    }
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF0, 0x12));
}

// --- Commands -----------------------------------------------------------------------------------

TEST(SequencerCommands, a_loop_plays_its_body_n_times_and_keeps_the_ownership_bit) {
    Song s;
    s.channels[0] = {pat({0x9B, 0x01, 0xAB, 0x10, 0x9C, 0xAB, 0x12, 0x00}), song_end()};
    s.extra = {{0x9B, 0x02, 0xAB, 0x10, 0x9C, 0xAB, 0x12, 0x00}};
    {
        Player p(s);  // count 1: the body once, then on
        p.set(0xA416, {0xF0, 0x00, 0x80});
        ASSERT_TRUE(p.pass());
        EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF0, 0x10));
        EXPECT_EQ(p.at(0xA41F), 0x01);
        EXPECT_EQ(p.m->get16("channel_order_ptr", 12), p.first[0] + 2);  // the loop's body
        ASSERT_TRUE(p.pass());
        EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF0, 0x12));
        EXPECT_EQ(p.at(0xA41F), 0x00);
    }
    {
        Player p(s);  // count 2 while an effect owns the channel: the body twice, bit 7 kept
        p.point(0, p.extra[0]);
        p.set(0xA41F, {0x80});
        for (int n : {0x10, 0x10, 0x12}) {
            ASSERT_TRUE(p.pass());
            EXPECT_TRUE(p.writes.empty());
            EXPECT_EQ(p.m->get16("channel_order_ptr", 9), freq_lo(n) | freq_hi(n) << 8);
        }
        EXPECT_EQ(p.at(0xA41F), 0x80);
    }
}

TEST(SequencerCommands, loop_count_0_plays_128_times_and_leaves_the_channel_silent) {
    Song s;
    s.channels[0] = {pat({0x9B, 0x00, 0xAB, 0x10, 0x9C, 0xAB, 0x12, 0x00}), song_end()};
    Player p(s);
    p.set(0xA416, {0xF0, 0x00, 0x80});
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF0, 0x10));  // heard once, before the first 0x9C
    for (int play = 2; play <= 128; play++) {
        ASSERT_TRUE(p.pass());
        ASSERT_TRUE(p.writes.empty()) << "play " << play;
        ASSERT_EQ(p.at(0xA419), freq_lo(0x10)) << "play " << play;
    }
    EXPECT_EQ(p.at(0xA41F), 0x81);
    ASSERT_TRUE(p.pass());  // out of the loop: the next note, silent
    EXPECT_TRUE(p.writes.empty());
    EXPECT_EQ(p.at(0xA419), freq_lo(0x12));
    EXPECT_EQ(p.at(0xA41F), 0x80);
}

TEST(SequencerCommands, a_length_takes_the_next_byte_as_a_note_even_0x00) {
    Song s;
    s.transpose = 0x02;
    s.channels[1] = {pat({0xAB, 0x00, 0xAB, 0x9C, 0x00}), song_end()};
    Player p(s);
    p.set(0xA426, {0xF0, 0x00, 0x80});
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, pulse_note(2, 0x80, 0xF0, 0x02));
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, pulse_note(2, 0x80, 0xF0, 0x9E));
    EXPECT_EQ(p.at(0xA469), 0x01);
}

TEST(SequencerCommands, the_decay_point_follows_the_high_nibble_and_the_length) {
    struct Case {
        uint8_t decay_byte;
        uint8_t length_command;  // its length from kLengths
        uint8_t point;
    };
    const Case cases[] = {
        {0x81, 0xA8, 0x08},  // 0x10 / 2
        {0x41, 0xA8, 0x04},  // 0x10 / 4
        {0x21, 0xA8, 0x0C},  // 0x10 / 4 + 0x10 / 2
        {0x11, 0xA3, 0x04},  // 7 / 4 + 7 / 2 = 1 + 3
        {0xF1, 0xA3, 0x03},  // bit 7 first: 7 / 2
        {0x01, 0xA8, 0x33},  // no point: the old value stays
        {0x80, 0xAB, 0x02},  // 1 / 2 = 0 -> 2
        {0x41, 0xA2, 0x02},  // 3 / 4 = 0 -> 2
        {0x21, 0xAB, 0x02},  // 0 + 0 -> 2
    };
    Song s;
    s.channels[1] = {pat({0xAB, 0x10}), song_end()};
    for (const Case& c : cases) s.extra.push_back({c.length_command, 0x10});
    Player p(s);
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
        const Case& c = cases[k];
        p.point(1, p.extra[k]);
        p.set(0xA427, {c.decay_byte});
        p.set(0xA407, {0x44, 0x33, 0x55});
        ASSERT_TRUE(p.pass());
        EXPECT_EQ(p.at(0xA408), c.point) << std::hex << "decay byte " << +c.decay_byte;
        EXPECT_EQ(p.at(0xA407), 0x44);
        EXPECT_EQ(p.at(0xA409), 0x55);
        EXPECT_EQ(p.at(0xA423), kLengths[c.length_command & 0x0F]);
    }
}

TEST(SequencerCommands, the_length_table_and_transpose_commands_act_for_every_channel) {
    Song s;
    s.extra = {{0x9E, 0, 0, 0x9F, 0xFB, 0xA2, 0x1F}};
    Player probe(s);  // only to know where the other table lies
    s.extra[0][1] = (uint8_t)probe.other_lengths, s.extra[0][2] = (uint8_t)(probe.other_lengths >> 8);
    Player p(s);
    ASSERT_EQ(p.other_lengths, probe.other_lengths);
    for (int c = 0; c < 4; c++) {
        p.set(0xA401, {(uint8_t)p.lengths, (uint8_t)(p.lengths >> 8)});
        p.set(0xA400, {0x00});
        p.m->fill(0xA410, 0x40, 0x00);
        p.set(0xA44F, {0x80});  // channel 4 owned: its 0x1F is no drum request
        p.point(c, p.extra[0]);
        ASSERT_TRUE(p.pass());
        EXPECT_EQ(p.m->get16("length_table_ptr"), p.other_lengths) << "channel " << c + 1;
        EXPECT_EQ(p.at(0xA400), 0xFB) << "channel " << c + 1;
        EXPECT_EQ(p.at((uint16_t)(kRecord[c] + 3)), 0x33) << "channel " << c + 1;
    }
}

TEST(SequencerCommands, effect_switches_address_their_arrays_and_echo_acts_from_any_channel) {
    Song s;
    s.channels[3] = {pat({0x95, 0x97, 0xAB, 0x04, 0x96, 0x98, 0xAB, 0x04, 0xAB, 0x04, 0x00}), song_end()};
    s.channels[0] = {pat({0x99, 0x95, 0x97, 0xA1, 0x01, 0x9A, 0xAB, 0x01}), song_end()};
    Player p(s);
    ASSERT_TRUE(p.pass());
    // Channel 4 reaches the element after the three channels' arrays.
    EXPECT_EQ(p.at(0xA520), 0x01);
    EXPECT_EQ(p.at(0xA52C), 0x01);
    // Channel 1: its own bend and drop on (the note's reset keeps the bend on, restarted).
    EXPECT_EQ(p.at(0xA51A), 0x01);
    EXPECT_EQ(p.at(0xA526), 0x01);
    EXPECT_EQ(p.at(0xA50E), 0x01);  // the wave channel's echo from a pulse pattern
    ASSERT_TRUE(p.pass());  // channel 1's rest goes on; channel 4 turns both off
    EXPECT_EQ(p.at(0xA520), 0x00);
    EXPECT_EQ(p.at(0xA52C), 0x00);
    EXPECT_EQ(p.at(0xA50E), 0x01);
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.at(0xA50E), 0x00);
}

TEST(SequencerCommands, the_voice_of_channel_3_loads_its_wave_unless_a_wave_effect_plays) {
    Song s;
    s.wave = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    Player probe(s);
    s.channels[2] = {pat({0x9D, (uint8_t)probe.wave, (uint8_t)(probe.wave >> 8), 0x20, 0xA1, 0x10, 0x01, 0x00}),
                     song_end()};
    for (uint8_t effect : {0x00, 0x05}) {
        Player p(s);
        p.set(0xA471, {effect});
        ASSERT_TRUE(p.pass());
        SoundWrites load;
        if (effect == 0) {
            load.push_back({0xFF1A, 0x00});
            for (int k = 0; k < 16; k++) load.push_back({(uint16_t)(0xFF30 + k), s.wave[k]});
        }
        EXPECT_EQ(p.writes, join({load, wave_note(0x20, 0x10)})) << "wave effect " << +effect;
        EXPECT_EQ(p.m->get16("channel_voice_a436"), p.wave);
        EXPECT_EQ(p.at(0xA438), 0x20);
        ASSERT_TRUE(p.pass());
        ASSERT_TRUE(p.pass());  // a wave rest: off and on, level 0x08, the old frequency
        EXPECT_EQ(p.writes, wave_note(0x08, 0x10));
    }
}

TEST(SequencerCommands, a_negative_transposition_reads_below_the_frequency_table) {
    Song s;
    s.transpose = 0xFA;  // -6
    s.channels[0] = {pat({0xAB, 0x02, 0x00}), song_end()};
    Player p(s);
    p.set(0xA416, {0xF0, 0x00, 0x80});
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, pulse_note(1, 0x80, 0xF0, -4));  // 04:5AF0 and 04:5AF1
}

// --- Small routines -------------------------------------------------------------------------------

TEST(SequencerRoutines, the_loader_and_the_pointer_routines_leave_their_stated_registers) {
    Song s;
    s.wave = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    Player p(s);
    KitMachine& m = p.machine();
    m.set_registers({{"hl", p.wave}, {"bc", 0x1234}, {"de", 0x5678}});
    ASSERT_TRUE(call_sound(m, "func_04_52a7", 0x00));
    EXPECT_EQ(m.pair("hl"), p.wave + 16);
    EXPECT_EQ(m.pair("bc"), 0x1234);
    EXPECT_EQ(m.target_a, 0x40);
    SoundWrites loaded;
    for (int k = 0; k < 16; k++) loaded.push_back({(uint16_t)(0xFF30 + k), s.wave[k]});
    EXPECT_EQ(sound_writes(m), loaded);

    // The pointer at 0xA434 across a page: one on, two on, then the byte it names.
    struct Step {
        const char* entry;
        uint16_t before, after;
    };
    for (const Step& st : {Step{"func_04_5546", 0x5EFF, 0x5F00}, Step{"func_04_5552", 0x5EFF, 0x5F01},
                           Step{"func_04_5552", 0x5EF0, 0x5EF2}}) {
        m.set16("channel_pattern_ptr_a434", st.before);
        m.set_registers({{"hl", 0xA434}, {"de", 0x5678}});
        ASSERT_TRUE(call_sound(m, st.entry, 0x00));
        EXPECT_EQ(m.get16("channel_pattern_ptr_a434"), st.after) << st.entry;
        EXPECT_EQ(m.pair("hl"), 0xA434) << st.entry;
        EXPECT_EQ(m.pair("de"), 0x5678) << st.entry;
    }
    m.set16("channel_pattern_ptr_a434", (uint16_t)(p.wave + 3));
    m.set_registers({{"hl", 0xA434}, {"de", 0x5678}});
    ASSERT_TRUE(call_sound(m, "func_04_555b", 0x00));
    EXPECT_EQ(m.target_a, 0x43);
    EXPECT_EQ(m.t->b, 0x43);
    EXPECT_EQ(m.t->c, (uint8_t)(p.wave + 3));
    EXPECT_EQ(m.pair("hl"), 0xA434);
    EXPECT_EQ(m.get16("channel_pattern_ptr_a434"), p.wave + 3);

    // The element of the current channel: E + 2(index - 1), D untouched even past a page.
    for (uint8_t index = 1; index <= 4; index++) {
        m.set8("music_channel_index", index);
        m.set_registers({{"de", 0x12FC}});
        ASSERT_TRUE(call_sound(m, "func_04_5a71", 0x00));
        EXPECT_EQ(m.pair("de"), 0x1200 | (uint8_t)(0xFC + 2 * (index - 1))) << +index;
    }
}

// --- Note start ----------------------------------------------------------------------------------

TEST(SequencerNoteStart, an_owned_channel_updates_its_record_silently_and_is_heard_after_the_effect) {
    Song s;
    s.transpose = 0x01;
    s.channels[0] = {pat({0xAB, 0x10, 0xAB, 0x12, 0x00}), song_end()};
    s.channels[2] = {pat({0xAB, 0x10, 0xAB, 0x12, 0x00}), song_end()};
    Player p(s);
    p.set(0xA416, {0xF0, 0x00, 0x80});
    p.set(0xA438, {0x20});
    p.set(0xA419, {0xAA, 0xBB, 0x01, 0x00, 0x00, 0x77, 0x80});  // freq, rest, loop, age, lock
    p.set(0xA43F, {0x80});
    p.set(0xA43B, {0x01});
    // Per-note effect state before: bend on, vibrato and drop running, the echo on.
    p.set(0xA51A, {0x05, 0x07, 0x01, 0x02, 0x03, 0x04, 0x06, 0x08, 0x09, 0x0A, 0x01, 0x01});
    p.set(0xA526, {0x01, 0x01});
    p.set(0xA50E, {0x02});
    ASSERT_TRUE(p.pass());
    EXPECT_TRUE(p.writes.empty());  // no register, no NR30 toggle
    EXPECT_EQ(p.m->get16("channel_order_ptr", 9), freq_lo(0x11) | freq_hi(0x11) << 8);
    EXPECT_EQ(p.at(0xA41B), 0x00);
    EXPECT_EQ(p.at(0xA41E), 0x01);  // restarted at 0, one pass on
    EXPECT_EQ(p.at(0xA43B), 0x00);
    EXPECT_EQ(p.at(0xA51A), 0x01);  // bend restarted
    EXPECT_EQ(p.at(0xA51B), 0x00);
    EXPECT_EQ(p.at(0xA51C), 0x01);  // channel 2's untouched
    EXPECT_EQ(p.at(0xA520), 0x00);  // vibrato
    EXPECT_EQ(p.at(0xA521), 0x00);
    EXPECT_EQ(p.at(0xA526), 0x01);  // drop stays on, not started
    EXPECT_EQ(p.at(0xA527), 0x00);
    EXPECT_EQ(p.at(0xA50E), 0x01);  // the echo restarted with channel 3's note
    EXPECT_EQ(p.at(0xA51F), 0x00);
    p.set(0xA41F, {0x00});  // the effects end
    p.set(0xA43F, {0x00});
    ASSERT_TRUE(p.pass());
    EXPECT_EQ(p.writes, join({pulse_note(1, 0x80, 0xF0, 0x13), wave_note(0x20, 0x13)}));
}

TEST(SequencerNoteStart, the_drum_requests_noise_effect_3_unless_the_noise_channel_is_owned) {
    Song s;
    s.channels[3] = {pat({0xA1, 0x1F, 0xA1, 0x1F, 0x00}), song_end()};
    for (uint8_t lock : {0x00, 0x80}) {
        Player p(s);
        const Bytes voice = {0x11, 0x22, 0x33, 0x44, 0x55};
        p.set(0xA446, voice);
        p.set(0xA44E, {0x20, lock});
        ASSERT_TRUE(p.pass());
        if (lock == 0) {
            EXPECT_EQ(p.calls, Calls{sound_handler_name(SoundChannel::noise, true, 3)});
            EXPECT_EQ(sound_seen(*p.m, (int)SoundChannel::noise).ret, 0x5798);
        } else {
            EXPECT_EQ(p.calls, Calls{});
            EXPECT_EQ(p.at(0xA478), 0x00);
        }
        EXPECT_TRUE(p.writes.empty());
        for (int k = 0; k < 5; k++) EXPECT_EQ(p.at((uint16_t)(0xA446 + k)), voice[k]);
        EXPECT_EQ(p.at(0xA442), 0x02);  // reloaded
        EXPECT_EQ(p.at(0xA44E), 0x20);  // the age keeps its count
        EXPECT_EQ(p.m->get16("channel_pattern_ptr_a444"), p.first[3] + 2);
    }
}

// --- Panning ---------------------------------------------------------------------------------------

TEST(SequencerPanning, nr51_steps_through_the_patterns_every_period_unless_fixed) {
    struct Case {
        uint8_t mode, period;
        int passes;
        std::vector<std::pair<int, uint8_t>> expected;  // (pass, NR51)
    };
    const Case cases[] = {
        {0x01, 0x01, 6, {}},
        {0x00, 0x01, 5, {{1, 0x22}, {2, 0x33}, {3, 0x44}, {4, 0x11}, {5, 0x22}}},
        {0x03, 0x02, 6, {{2, 0x22}, {4, 0x33}, {6, 0x44}}},
        {0x02, 0x00, 257, {{256, 0x22}}},
    };
    for (const Case& c : cases) {
        Song s;  // no channel used: the pass runs the panning alone
        Player p(s);
        p.set(0xA455, {c.mode, 0x00, c.period, 0x00, 0x11, 0x22, 0x33, 0x44});
        std::vector<std::pair<int, uint8_t>> seen;
        for (int pass = 1; pass <= c.passes; pass++) {
            ASSERT_TRUE(p.pass());
            for (const auto& w : p.writes)
                if (w.first == 0xFF25) seen.push_back({pass, w.second});
        }
        EXPECT_EQ(seen, c.expected) << "mode " << +c.mode << " period " << +c.period;
    }
}

// --- Wave end fade ------------------------------------------------------------------------------

TEST(SequencerFade, the_wave_level_halves_for_the_last_six_frames_also_in_a_rest_and_while_owned) {
    struct Case {
        uint8_t length_command, lock;
        const char* what;
    };
    const Case cases[] = {{0xA7, 0x00, "length 8"}, {0xA7, 0x80, "length 8, owned"}, {0xA6, 0x00, "length 6"}};
    for (const Case& c : cases) {
        Song s;
        s.channels[2] = {pat({c.length_command, 0x10, c.length_command, 0x01, 0x00}), song_end()};
        Player p(s);
        p.set(0xA438, {0xA0});
        p.set(0xA43F, {c.lock});
        uint8_t length = kLengths[c.length_command & 0x0F];
        std::vector<int> halves;
        for (int pass = 1; pass <= 2 * length; pass++) {
            ASSERT_TRUE(p.pass());
            for (const auto& w : p.writes)
                if (w.first == 0xFF1C && w.second == 0x40) halves.push_back(pass);
        }
        // The counter is 6 after the decrement in the third frame of a note (or rest) of 8.
        std::vector<int> expected;
        if (length == 8) expected = {3, 11};
        EXPECT_EQ(halves, expected) << c.what;
    }
}

}  // namespace
