// The sequencer's per-frame note effects (vibrato, detune, bend, drop, wave echo) and the pulse
// decay step, heard through the listed sequencer pass: songs are laid with the song-table builder,
// the records set as the song start leaves them, and each pass called as the driver frame calls it.
// Frame 0 is the pass that starts the note; the register writes of each pass come from the
// bus-access log. The vibrato, note-frequency, noise-note and decay tables are made-up cartridge
// data whose every value is known here.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Order = SongOrder;

// The note-length table: entry i for command 0xA0 + i.
const Bytes kLengths = {0x00, 0x02, 0x06, 0x0A, 0x10, 0x19, 0x40, 0x08,
                        0x04, 0x05, 0x0C, 0x03, 0x07, 0x09, 0x0B, 0x0D};

// vibrato_table (04:5ACC): 20 signed offsets, high byte first.
constexpr int16_t kVibrato[20] = {3,  7,    12,     7,  3,  -3, -7, -12, -7,  -3,
                                  5, 0x120, -0x130, 1, -1, 2,  -2, 40,  -40, 9};
// note_freq_table (04:5AF4): the notes the songs use, the word at 04:5AF4 + v.
constexpr uint8_t kNote = 0x10, kLowNote = 0x20, kOtherNote = 0x30;
constexpr uint16_t kNoteFreq = 0x8634;   // high bits above the 11 the register takes
constexpr uint16_t kLowFreq = 0x0050;    // a drop from it wraps below 0
constexpr uint16_t kOtherFreq = 0x0512;
constexpr uint16_t kBase = kNoteFreq & 0x0FFF;
// decay_envelope_table (04:5CAC): entry i is 0xA0 + i; the byte envelope number 0 reaches, 04:5DAB.
uint8_t decay_envelope(int n) { return (uint8_t)(0xA0 + n - 1); }
constexpr uint8_t kEnvelope0 = 0x5D;
// noise_note_table (04:5C06): note 0x10's five bytes, its NR41 byte (+8) with pitch mode 0x0A.
constexpr uint8_t kNoiseNote = 0x10;
const Bytes kNoiseBytes = {0xF1, 0x00, 0x3A, 0x55, 0x00};

constexpr uint16_t kRecord[4] = {0xA410, 0xA420, 0xA430, 0xA440};

KitCart effects_cart(SongTables& t) {
    KitCart cart = sound_cart();
    Bytes vibrato;
    for (int16_t v : kVibrato) vibrato.push_back((uint8_t)((uint16_t)v >> 8)), vibrato.push_back((uint8_t)v);
    cart.data.push_back({0x04, 0x5ACC, vibrato});
    Bytes freq(0x92, 0x11);
    auto note = [&](uint8_t v, uint16_t f) { freq[v] = (uint8_t)f, freq[v + 1] = (uint8_t)(f >> 8); };
    note(kNote, kNoteFreq), note(kLowNote, kLowFreq), note(kOtherNote, kOtherFreq);
    cart.data.push_back({0x04, 0x5AF4, freq});
    Bytes noise(0x40, 0x00);
    for (int k = 0; k < 5; k++) noise[kNoiseNote + k] = kNoiseBytes[k];
    cart.data.push_back({0x04, 0x5C06, noise});
    Bytes decay;
    for (int n = 1; n <= 15; n++) decay.push_back(decay_envelope(n));
    cart.data.push_back({0x04, 0x5CAC, decay});
    cart.data.push_back({0x04, 0x5DAB, {kEnvelope0}});
    t.add_to(cart);
    return cart;
}

// A song on the listed sequencer, one pass per frame.
struct Tune {
    KitProgram prog;
    std::unique_ptr<KitMachine> m;
    uint16_t wave = 0;
    SoundWrites writes;

    explicit Tune(std::array<std::vector<Order>, 4> channels) {
        SongTables t;
        uint16_t lengths = t.place(kLengths);
        wave = t.place({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
        // A wave voice in channel 3 names the pattern just laid.
        for (Order& o : channels[2])
            for (size_t k = 0; k + 3 < o.bytes.size(); k++)
                if (o.bytes[k] == 0x9D && o.bytes[k + 1] == 0xEE) o.bytes[k + 1] = (uint8_t)wave, o.bytes[k + 2] = (uint8_t)(wave >> 8);
        LaidSong laid = lay_song(t, channels);
        EXPECT_TRUE(prog.build(effects_cart(t)));
        m = std::make_unique<KitMachine>(prog);
        prepare_sound(*m);
        start_song_records(*m, laid, lengths, 0x00);
        m->set8("pan_mode", 0x01);
        watch_sound(*m);
    }
    KitMachine& machine() { return *m; }
    uint8_t at(uint16_t address) const { return m->peek(address); }
    ::testing::AssertionResult pass() {
        m->clear_bus_log();
        ::testing::AssertionResult r = call_sound(*m, "func_04_5638", 0x04);
        writes = sound_writes(*m);
        if (r && !m->listed_fallback_sites().empty())
            return ::testing::AssertionFailure() << "the interpreter ran at a listed address";
        return r;
    }
    // The writes of the pass to registers first-last.
    SoundWrites to(uint16_t first, uint16_t last) const {
        SoundWrites out;
        for (const auto& w : writes)
            if (w.first >= first && w.first <= last) out.push_back(w);
        return out;
    }
};

// A pitch write (no trigger, high byte to 4 bits) to a channel's NRx3 and NRx4.
SoundWrites pitch(uint16_t nrx3, uint16_t value) {
    return {{nrx3, (uint8_t)value}, {(uint16_t)(nrx3 + 1), (uint8_t)((value >> 8) & 0x0F)}};
}
SoundWrites join(std::initializer_list<SoundWrites> parts) {
    SoundWrites out;
    for (const SoundWrites& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const SoundWrites kNone;

// A pulse voice: envelope 0x70, decay byte, duty byte (its low nibble the pitch mode).
Bytes pulse_voice(uint8_t decay, uint8_t duty) { return {0x9D, 0x70, decay, duty}; }
// A wave voice: the pattern the tune lays, level byte.
Bytes wave_voice(uint8_t level) { return {0x9D, 0xEE, 0x00, level}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Channel 1 alone: the pattern, then the song loops on it (the tests stop before its end).
std::array<std::vector<Order>, 4> channel_1(Bytes pattern) {
    std::array<std::vector<Order>, 4> c;
    c[0] = {song_pattern(std::move(pattern)), song_jump(0)};
    return c;
}

// --- One effect alone, frame by frame ----------------------------------------------------------

TEST(NoteEffectsTimeline, vibrato_writes_entries_0_to_19_from_frame_25_and_a_note_of_25_never_reaches_it) {
    // A note of 25 frames, then one of 64, both in vibrato mode.
    Tune s(channel_1(cat({pulse_voice(0x00, 0x81), {0xA5, kNote, 0xA6, kNote, 0x00}})));
    ASSERT_TRUE(s.pass());
    EXPECT_EQ(s.at(0xA451), 0x00);  // no continuing frame yet
    for (int f = 1; f <= 24; f++) {
        ASSERT_TRUE(s.pass());
        EXPECT_EQ(s.to(0xFF10, 0xFF14), kNone) << "first note, frame " << f;
    }
    EXPECT_EQ(s.at(0xA451), 0x01);  // pitch_mode
    ASSERT_TRUE(s.pass());  // the second note starts: the count starts again
    EXPECT_EQ(s.to(0xFF13, 0xFF13), (SoundWrites{{0xFF13, (uint8_t)kNoteFreq}}));
    for (int f = 1; f <= 50; f++) {
        ASSERT_TRUE(s.pass());
        SoundWrites want = f < 25 ? kNone : pitch(0xFF13, (uint16_t)(kBase + kVibrato[(f - 25) % 20]));
        EXPECT_EQ(s.to(0xFF10, 0xFF14), want) << "frame " << f;
    }
    EXPECT_EQ(s.at(0xA520), 0x19 + 5);  // 0x2C then back to 0x19 at frame 45, on to frame 50
    EXPECT_EQ(s.at(0xA521), 0x01);
}

TEST(NoteEffectsTimeline, detune_writes_the_base_less_1_every_frame_without_accumulating) {
    for (uint8_t mode : {0x02, 0x0F}) {
        Tune s(channel_1(cat({pulse_voice(0x00, (uint8_t)(0x80 | mode)), {0xA2, kNote, 0x00}})));
        ASSERT_TRUE(s.pass());
        for (int f = 1; f <= 5; f++) {
            ASSERT_TRUE(s.pass());
            EXPECT_EQ(s.to(0xFF10, 0xFF14), pitch(0xFF13, kBase - 1)) << "mode " << (int)mode << ", frame " << f;
        }
        EXPECT_EQ(s.at(0xA451), mode);
        EXPECT_EQ(s.at(0xA514), (uint8_t)(kBase - 1));  // pitch_written
        EXPECT_EQ(s.at(0xA515), (uint8_t)((kBase - 1) >> 8));
    }
}

TEST(NoteEffectsTimeline, bend_glides_from_the_base_less_4_to_the_base_on_frames_1_to_5) {
    Tune s(channel_1(cat({{0x95}, pulse_voice(0x00, 0x80), {0xA3, kNote, 0x00}})));
    ASSERT_TRUE(s.pass());
    for (int f = 1; f <= 9; f++) {
        ASSERT_TRUE(s.pass());
        SoundWrites want = f <= 5 ? pitch(0xFF13, (uint16_t)(kBase - 5 + f)) : kNone;
        EXPECT_EQ(s.to(0xFF10, 0xFF14), want) << "frame " << f;
        if (f == 5) EXPECT_EQ(s.at(0xA51B), 0x05);
    }
    EXPECT_EQ(s.at(0xA51A), 0x02);  // finished
    EXPECT_EQ(s.at(0xA51B), 0x00);
}

TEST(NoteEffectsTimeline, drop_falls_100_a_frame_and_wraps_below_0_with_a_4_bit_high_byte) {
    Tune s(channel_1(cat({{0x97}, pulse_voice(0x00, 0x80), {0xA2, kLowNote, 0x00}})));
    ASSERT_TRUE(s.pass());
    uint16_t v = kLowFreq;
    for (int f = 1; f <= 5; f++) {
        ASSERT_TRUE(s.pass());
        v = (uint16_t)((v - 100) & 0x0FFF);  // from the base, then from the last pitch written
        EXPECT_EQ(s.to(0xFF10, 0xFF14), pitch(0xFF13, v)) << "frame " << f;
        if (f == 1) EXPECT_EQ(v, 0x0FEC);
    }
    EXPECT_EQ(s.at(0xA527), 0x01);  // drop_started
    EXPECT_EQ(s.at(0xA419) | s.at(0xA41A) << 8, kLowFreq);  // channel_freq untouched
}

TEST(NoteEffectsTimeline, wave_echo_sets_the_level_on_frames_3_5_7_10_and_13) {
    std::array<std::vector<Order>, 4> c;
    c[2] = {song_pattern(cat({{0x99}, wave_voice(0x20), {0xA4, kNote, 0x00}})), song_jump(0)};
    Tune s(c);
    ASSERT_TRUE(s.pass());
    const std::map<int, uint8_t> levels = {{3, 0x40}, {5, 0x60}, {7, 0x00}, {10, 0x60}, {13, 0x00}};
    for (int f = 1; f <= 15; f++) {
        ASSERT_TRUE(s.pass());
        SoundWrites want;
        if (levels.count(f)) want = {{0xFF1C, levels.at(f)}};
        EXPECT_EQ(s.to(0xFF1A, 0xFF1E), want) << "frame " << f;
        if (f == 12) EXPECT_EQ(s.at(0xA50E), 0x01);
    }
    EXPECT_EQ(s.at(0xA50E), 0x02);
    EXPECT_EQ(s.at(0xA51F), 13);
}

// --- Combinations ------------------------------------------------------------------------------

TEST(NoteEffectsCombined, a_mode_writes_first_and_the_bend_goes_on_from_what_it_wrote) {
    Tune s(channel_1(cat({{0x95}, pulse_voice(0x00, 0x82), {0xA3, kNote, 0x00}})));
    ASSERT_TRUE(s.pass());
    for (int f = 1; f <= 7; f++) {
        ASSERT_TRUE(s.pass());
        SoundWrites want = pitch(0xFF13, kBase - 1);  // the detune
        if (f == 1) want = join({want, pitch(0xFF13, kBase - 4)});
        else if (f <= 5) want = join({want, pitch(0xFF13, kBase)});  // the detune's value + 1
        EXPECT_EQ(s.to(0xFF10, 0xFF14), want) << "frame " << f;
    }
}

TEST(NoteEffectsCombined, a_finished_bend_still_holds_off_the_drop) {
    Tune s(channel_1(cat({{0x95, 0x97}, pulse_voice(0x00, 0x80), {0xA3, kNote, 0x00}})));
    ASSERT_TRUE(s.pass());
    for (int f = 1; f <= 9; f++) {
        ASSERT_TRUE(s.pass());
        SoundWrites want = f <= 5 ? pitch(0xFF13, (uint16_t)(kBase - 5 + f)) : kNone;
        EXPECT_EQ(s.to(0xFF10, 0xFF14), want) << "frame " << f;
    }
}

TEST(NoteEffectsCombined, channel_3s_bend_takes_the_echo_counter_and_the_echo_stays_silent) {
    std::array<std::vector<Order>, 4> c;
    c[2] = {song_pattern(cat({{0x99, 0x95}, wave_voice(0x20), {0xA4, kNote, 0x00}})), song_jump(0)};
    Tune s(c);
    ASSERT_TRUE(s.pass());
    for (int f = 1; f <= 15; f++) {
        ASSERT_TRUE(s.pass());
        SoundWrites want = f <= 5 ? pitch(0xFF1D, (uint16_t)(kBase - 5 + f)) : kNone;
        EXPECT_EQ(s.to(0xFF1A, 0xFF1E), want) << "frame " << f;
    }
    EXPECT_EQ(s.at(0xA50E), 0x01);  // the echo never ran
}

TEST(NoteEffectsCombined, owned_frames_do_not_advance_the_echo) {
    std::array<std::vector<Order>, 4> c;
    c[2] = {song_pattern(cat({{0x99}, wave_voice(0x20), {0xA4, kNote, 0x00}})), song_jump(0)};
    Tune s(c);
    ASSERT_TRUE(s.pass());
    const std::map<int, uint8_t> levels = {{5, 0x40}, {7, 0x60}, {9, 0x00}, {12, 0x60}, {15, 0x00}};
    for (int f = 1; f <= 15; f++) {
        s.machine().set8("channel_lock_a43f", f <= 2 ? 0x80 : 0x00);  // a wave effect owns frames 1-2
        ASSERT_TRUE(s.pass());
        SoundWrites want;
        if (levels.count(f)) want = {{0xFF1C, levels.at(f)}};
        EXPECT_EQ(s.to(0xFF1A, 0xFF1E), want) << "frame " << f;
    }
}

TEST(NoteEffectsCombined, channel_4_stores_its_pitch_mode_and_writes_nothing) {
    std::array<std::vector<Order>, 4> c;
    c[3] = {song_pattern({0x95, 0x97, 0xA2, kNoiseNote, 0x00}), song_jump(0)};
    Tune s(c);
    s.machine().set8("pitch_written", 0x77);
    ASSERT_TRUE(s.pass());
    s.machine().set8("vibrato_counter", 0x00);  // 0x95 on channel 4 set it (the element after the arrays)
    for (int f = 1; f <= 4; f++) {
        ASSERT_TRUE(s.pass());
        EXPECT_EQ(s.to(0xFF10, 0xFF3F), kNone) << "frame " << f;
    }
    EXPECT_EQ(s.at(0xA451), 0x0A);
    EXPECT_EQ(s.at(0xA514), 0x77);
    EXPECT_EQ(s.at(0xA520), 0x00);
}

// --- The decay step ----------------------------------------------------------------------------

// The decay's pair on pulse channel 1 or 2: envelope n to NRx2, channel_freq's high byte with the
// trigger to NRx4.
SoundWrites decay_pair(int channel, uint8_t envelope, uint16_t freq) {
    uint16_t nrx2 = channel == 1 ? 0xFF12 : 0xFF17;
    return {{nrx2, envelope}, {(uint16_t)(nrx2 + 2), (uint8_t)((freq >> 8) | 0x80)}};
}
// The decay writes of a pass: the writes to NRx2 and NRx4 of both pulse channels that no NRx1
// write went before in the same channel (a note start writes NRx1-NRx4).
SoundWrites decay_writes(const Tune& s) {
    SoundWrites out;
    bool note[2] = {false, false};
    for (const auto& w : s.writes) {
        int c = w.first >= 0xFF10 && w.first <= 0xFF14 ? 0 : w.first >= 0xFF16 && w.first <= 0xFF19 ? 1 : -1;
        if (c < 0) continue;
        if (w.first == 0xFF11 || w.first == 0xFF16) note[c] = true;
        if (!note[c] && (w.first == 0xFF12 || w.first == 0xFF14 || w.first == 0xFF17 || w.first == 0xFF19 ||
                         w.first == 0xFF13 || w.first == 0xFF18))
            out.push_back(w);
        if (w.first == 0xFF14 || w.first == 0xFF19) note[c] = false;
    }
    return out;
}

TEST(PulseDecay, fires_once_per_continuing_turn_in_the_frame_whose_number_is_decay_frame) {
    // Decay byte 0x83: point L / 2 = 5 of a 10-frame note, envelope 3. Alone, then with all four
    // channels in continuing turns.
    for (bool four : {false, true}) {
        std::array<std::vector<Order>, 4> c = channel_1(cat({pulse_voice(0x83, 0x80), {0xA3, kNote, 0x00}}));
        if (four) {
            c[1] = {song_pattern(cat({pulse_voice(0x00, 0x80), {0xA6, kOtherNote, 0x00}})), song_jump(0)};
            c[2] = {song_pattern(cat({wave_voice(0x20), {0xA6, kOtherNote, 0x00}})), song_jump(0)};
            c[3] = {song_pattern({0xA6, kNoiseNote, 0x00}), song_jump(0)};
        }
        Tune s(c);
        ASSERT_TRUE(s.pass());
        EXPECT_EQ(s.at(0xA407), 0x05);
        for (int f = 1; f <= 9; f++) {
            ASSERT_TRUE(s.pass());
            SoundWrites want;
            if (f == 5)
                for (int turn = 0; turn < (four ? 4 : 1); turn++)
                    want = join({want, decay_pair(1, decay_envelope(3), kNoteFreq)});
            EXPECT_EQ(decay_writes(s), want) << (four ? "four channels" : "alone") << ", frame " << f;
        }
    }
}

TEST(PulseDecay, envelope_number_0_reads_the_byte_behind_the_table) {
    Tune s(channel_1(cat({pulse_voice(0x80, 0x80), {0xA3, kNote, 0x00}})));
    ASSERT_TRUE(s.pass());
    for (int f = 1; f <= 5; f++) ASSERT_TRUE(s.pass());
    EXPECT_EQ(decay_writes(s), decay_pair(1, kEnvelope0, kNoteFreq));
}

TEST(PulseDecay, decay_frame_0_fires_in_the_note_start_frame_in_a_later_channels_turn) {
    // Channel 1: a 2-frame note without decay, then a note with envelope 4 and no point (decay
    // frame stays 0). Channel 2 goes on through both.
    std::array<std::vector<Order>, 4> c =
        channel_1(cat({pulse_voice(0x00, 0x80), {0xA1, kOtherNote}, pulse_voice(0x04, 0x80), {0xA3, kNote, 0x00}}));
    c[1] = {song_pattern(cat({pulse_voice(0x00, 0x80), {0xA6, kOtherNote, 0x00}})), song_jump(0)};
    Tune s(c);
    for (int f = 0; f <= 3; f++) {
        ASSERT_TRUE(s.pass());
        EXPECT_EQ(decay_writes(s), f == 2 ? decay_pair(1, decay_envelope(4), kNoteFreq) : kNone) << "frame " << f;
    }
}

TEST(PulseDecay, channel_2s_point_at_its_length_fires_in_channel_1s_turn_of_the_next_note) {
    // Decay byte 0x45: L / 4 of 2 is 0, so the point is 2, the note's length; envelope 5.
    std::array<std::vector<Order>, 4> c = channel_1(cat({pulse_voice(0x00, 0x80), {0xA6, kOtherNote, 0x00}}));
    c[1] = {song_pattern(cat({pulse_voice(0x45, 0x80), {0xA1, kNote, 0xA1, kLowNote, 0x00}})), song_jump(0)};
    Tune s(c);
    ASSERT_TRUE(s.pass());
    EXPECT_EQ(s.at(0xA408), 0x02);
    ASSERT_TRUE(s.pass());
    EXPECT_EQ(decay_writes(s), kNone);
    ASSERT_TRUE(s.pass());  // channel 1's turn: the pair with the old note's frequency, then the new note
    EXPECT_EQ(s.to(0xFF16, 0xFF19),
              join({decay_pair(2, decay_envelope(5), kNoteFreq),
                    {{0xFF16, 0x80}, {0xFF17, 0x70}, {0xFF18, (uint8_t)kLowFreq}, {0xFF19, (uint8_t)((kLowFreq >> 8) | 0x80)}}}));
}

TEST(PulseDecay, channel_1s_point_at_its_length_never_fires) {
    std::array<std::vector<Order>, 4> c =
        channel_1(cat({pulse_voice(0x45, 0x80), {0xA1, kNote, 0xA1, kNote, 0xA1, kNote, 0x00}}));
    c[1] = {song_pattern(cat({pulse_voice(0x00, 0x80), {0xA6, kOtherNote, 0x00}})), song_jump(0)};
    Tune s(c);
    for (int f = 0; f <= 6; f++) {
        ASSERT_TRUE(s.pass());
        EXPECT_EQ(decay_writes(s), kNone) << "frame " << f;
    }
    EXPECT_EQ(s.at(0xA407), 0x02);
}

TEST(PulseDecay, an_owned_or_resting_channel_is_skipped_in_every_turn) {
    // Channel 1 decays at frame 5 (0x83 on 10 frames); channel 2 goes on, so both turns would fire.
    for (int variant = 0; variant < 2; variant++) {
        std::array<std::vector<Order>, 4> c = channel_1(
            cat({pulse_voice(0x83, 0x80), {0xA3, variant == 0 ? kNote : (uint8_t)0x01, 0x00}}));
        c[1] = {song_pattern(cat({pulse_voice(0x00, 0x80), {0xA6, kOtherNote, 0x00}})), song_jump(0)};
        Tune s(c);
        ASSERT_TRUE(s.pass());
        if (variant == 0) s.machine().set8("channel_lock", 0x80);  // an effect owns pulse channel 1
        for (int f = 1; f <= 9; f++) {
            ASSERT_TRUE(s.pass());
            EXPECT_EQ(decay_writes(s), kNone) << (variant == 0 ? "owned" : "rest") << ", frame " << f;
        }
    }
}

TEST(PulseDecay, the_age_wraps_at_256_and_meets_the_decay_frame_again) {
    // Envelope 6, no point: decay frame 0x03 set by hand; a 256-frame note whose age is moved on.
    Tune s(channel_1(cat({pulse_voice(0x06, 0x80), {0xA0, kNote, 0x00}})));
    s.machine().set8("decay_frame", 0x03);
    ASSERT_TRUE(s.pass());
    for (int f = 1; f <= 3; f++) ASSERT_TRUE(s.pass());
    EXPECT_EQ(decay_writes(s), decay_pair(1, decay_envelope(6), kNoteFreq));
    s.machine().set8("channel_age", 0xFE);
    for (int age : {0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03}) {
        ASSERT_TRUE(s.pass());
        EXPECT_EQ(decay_writes(s), age == 0x03 ? decay_pair(1, decay_envelope(6), kNoteFreq) : kNone) << age;
    }
}

}  // namespace
