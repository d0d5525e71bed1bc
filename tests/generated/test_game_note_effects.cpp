// The sequencer's per-frame note effects (vibrato, detune, bend, drop, wave echo) and the pulse
// decay step, heard through the listed sequencer pass: songs are laid with the song-table builder,
// the records set as the song start leaves them, and each pass called as the driver frame calls it.
// Frame 0 is the pass that starts the note; the register writes of each pass come from the
// bus-access log. The vibrato, note-frequency, noise-note and decay tables are made-up cartridge
// data whose every value is known here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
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

    // forms: the k-th form of the open places of the pitch routines' listings (0: the first).
    explicit Tune(std::array<std::vector<Order>, 4> channels, int forms = 0) {
        SongTables t;
        uint16_t lengths = t.place(kLengths);
        wave = t.place({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
        // A wave voice in channel 3 names the pattern just laid.
        for (Order& o : channels[2])
            for (size_t k = 0; k + 3 < o.bytes.size(); k++)
                if (o.bytes[k] == 0x9D && o.bytes[k + 1] == 0xEE) o.bytes[k + 1] = (uint8_t)wave, o.bytes[k + 2] = (uint8_t)(wave >> 8);
        LaidSong laid = lay_song(t, channels);
        EXPECT_TRUE(prog.build(effects_cart(t)));
        if (forms > 0) prog.hold_alternative(forms, {"body_04_5a55.lst", "body_04_5a7a.lst"});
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
        if (f == 5) { EXPECT_EQ(s.at(0xA51B), 0x05); }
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
        if (f == 1) { EXPECT_EQ(v, 0x0FEC); }
    }
    EXPECT_EQ(s.at(0xA527), 0x01);  // drop_started
    EXPECT_EQ(s.at(0xA419) | s.at(0xA41A) << 8, kLowFreq);  // channel_freq untouched
}

TEST(NoteEffectsTimeline, a_cartridge_holding_the_other_forms_drops_the_same) {
    Tune s(channel_1(cat({{0x97}, pulse_voice(0x00, 0x80), {0xA2, kLowNote, 0x00}})), 1);
    ASSERT_TRUE(s.pass());
    uint16_t v = kLowFreq;
    for (int f = 1; f <= 3; f++) {
        ASSERT_TRUE(s.pass());
        v = (uint16_t)((v - 100) & 0x0FFF);
        EXPECT_EQ(s.to(0xFF10, 0xFF14), pitch(0xFF13, v)) << "frame " << f;
        EXPECT_EQ(s.at(0xA514) | s.at(0xA515) << 8, v) << "frame " << f;
    }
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
        if (f == 12) { EXPECT_EQ(s.at(0xA50E), 0x01); }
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

// --- 0xA520, channel 1's vibrato count and the pulse intake's opening -------------------------

// The pulse effect channel as a locked effect 5 leaves it: current 5, locked, pulse channel 1 owned.
void lock_pulse_effect(KitMachine& m) {
    m.set8("sfx_current_pulse", 0x05);
    m.set8("sfx_lock_pulse", 0x01);
    m.set8("channel_lock", 0x80);
}

TEST(NoteEffectsPulseIntake, channel_1s_vibrato_count_opens_the_intake_to_a_locked_effect) {
    // Three frames of a vibrato note (0xA520 counts 1, 2, 3), or of a plain one (0xA520 stays 0);
    // then a locked effect plays and effect 1 is requested: it starts only over the count.
    for (uint8_t duty : {0x81, 0x80}) {
        Tune s(channel_1(cat({pulse_voice(0x00, duty), {0xA6, kNote, 0x00}})));
        for (int f = 0; f <= 3; f++) ASSERT_TRUE(sound_frame(s.machine()));
        EXPECT_EQ(s.at(0xA520), duty == 0x81 ? 0x03 : 0x00);
        lock_pulse_effect(s.machine());
        s.machine().set8("sfx_request_pulse", 0x01);
        s.machine().clear_calls();
        ASSERT_TRUE(sound_frame(s.machine()));
        const std::string start_1 = sound_handler_name(SoundChannel::pulse, true, 1);
        const std::string update_5 = sound_handler_name(SoundChannel::pulse, false, 5);
        EXPECT_EQ(s.machine().call_count(start_1), duty == 0x81 ? 1 : 0) << "duty " << (int)duty;
        EXPECT_EQ(s.machine().call_count(update_5), 0);  // a refused request costs the update
        EXPECT_EQ(s.at(0xA520), duty == 0x81 ? 0x03 : 0x00);  // owned: the count stands
    }
}

TEST(NoteEffectsPulseIntake, a_channel_1_note_start_during_effect_16_closes_the_intake_again) {
    // Effect 16 left 0xA520 = 1 with the lock; channel 1's next note, silent under the effect,
    // clears the byte, and a request is refused from then on.
    Tune s(channel_1(cat({pulse_voice(0x00, 0x80), {0xA2, kNote, 0xA2, kOtherNote, 0x00}})));
    ASSERT_TRUE(sound_frame(s.machine()));
    lock_pulse_effect(s.machine());
    s.machine().set8("sfx_current_pulse", 0x10);
    s.machine().set8("vibrato_counter", 0x01);
    const std::string start_1 = sound_handler_name(SoundChannel::pulse, true, 1);
    for (int f = 1; f <= 8; f++) {
        s.machine().set8("sfx_request_pulse", 0x01);
        s.machine().clear_calls();
        s.machine().clear_bus_log();
        ASSERT_TRUE(sound_frame(s.machine()));
        s.writes = sound_writes(s.machine());
        EXPECT_EQ(s.machine().call_count(start_1), f <= 6 ? 1 : 0) << "frame " << f;  // the note starts in frame 6
        EXPECT_EQ(s.to(0xFF10, 0xFF14), kNone) << "frame " << f;
    }
    EXPECT_EQ(s.at(0xA520), 0x00);
}

// --- The whole driver ----------------------------------------------------------------------------

// Effects that own their sound channel for ten updates, as the driver's handlers do: the start
// takes the request as the current effect, sets the timer (DE) and the music channel's ownership
// bit; the update counts the timer down and, at 0, ends the effect and gives the channel back.
constexpr uint16_t kOwningHandlers = 0x7C00;
std::string owning_handlers() {
    struct Ch {
        const char* request;
        const char* current;
        const char* lock;
    };
    const Ch chs[3] = {{"sfx_request_pulse", "sfx_current_pulse", "channel_lock"},
                       {"sfx_request_wave", "sfx_current_wave", "channel_lock_a43f"},
                       {"sfx_request_noise", "sfx_current_noise", "channel_lock_a44f"}};
    std::string t;
    for (int c = 0; c < 3; c++) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04x", kOwningHandlers + 0x20 * c);
        t += std::string(".section 04:") + buf + "\nfunc_04_" + buf + ":\n";
        t += std::string("ld a,(") + chs[c].request + ")\nld (" + chs[c].current + "),a\nld a,0x0A\nld (de),a\n";
        t += std::string("ld hl,") + chs[c].lock + "\nset 7,(hl)\nret\n";
        std::snprintf(buf, sizeof buf, "%04x", kOwningHandlers + 0x20 * c + 0x10);
        t += std::string(".section 04:") + buf + "\nfunc_04_" + buf + ":\n";
        t += "ld a,(de)\ndec a\nld (de),a\nret nz\nxor a\n";
        t += std::string("ld (") + chs[c].current + "),a\nld hl," + chs[c].lock + "\nres 7,(hl)\nret\n";
    }
    return t;
}

TEST(SoundDriverRun, six_hundred_frames_of_songs_effects_pause_and_stop_run_translated_in_lockstep) {
    SongTables t;
    uint16_t lengths = t.place(kLengths);
    uint16_t wave = t.place({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
    std::array<std::vector<Order>, 4> one;
    // Channel 1: plain notes, a loop of three 10-frame notes, then a 16-frame note: 46 frames.
    one[0] = {song_pattern(cat({pulse_voice(0x00, 0x80), {0x9B, 0x03, 0xA3, kNote, 0x9C, 0xA4, kOtherNote, 0x00}})),
              song_jump(0)};
    // Channel 2: a vibrato note of 64 frames, a bend note and a drop note of 10, decay at 5.
    one[1] = {song_pattern(cat({pulse_voice(0x83, 0x81), {0xA6, kNote}, pulse_voice(0x83, 0x80),
                                {0x95, 0xA3, kOtherNote, 0x96, 0x97, 0xA3, kLowNote, 0x98, 0x00}})),
              song_jump(0)};
    // Channel 3: an echoed note of 16 frames with the end fade, then a rest of 16.
    one[2] = {song_pattern({0x99, 0x9D, (uint8_t)wave, (uint8_t)(wave >> 8), 0xA0, 0xA4, kNote, 0xA4, 0x01, 0x00}),
              song_jump(0)};
    // Channel 4: the drum and a noise note, 6 frames each; the order list jumps over an end entry.
    one[3] = {song_pattern({0xA2, 0x1F, 0xA2, kNoiseNote, 0x00}), song_jump(3), song_end(),
              song_pattern({0xA2, 0x1F, 0x00}), song_jump(0)};
    LaidSong l1 = lay_song(t, one);
    SongHeader h1;
    h1.lengths = lengths, h1.alt_lengths = lengths, h1.orders = l1.order;
    t.song(0x01, h1, SongPanning{0x00, 0x04, {0x11, 0x22, 0x33, 0x44}});
    // Song 2: channel 1 alone, two notes of 10 frames, then the song's end.
    std::array<std::vector<Order>, 4> two;
    two[0] = {song_pattern(cat({pulse_voice(0x00, 0x80), {0xA3, kOtherNote, 0xA3, kNote, 0x00}})), song_end()};
    LaidSong l2 = lay_song(t, two);
    SongHeader h2;
    h2.lengths = lengths, h2.alt_lengths = lengths, h2.orders = l2.order;
    t.song(0x02, h2, SongPanning{0x01, 0x01, {0xFF, 0xFF, 0xFF, 0xFF}});

    SoundCart sc;
    sc.words = {{SoundChannel::pulse, true, 2, kOwningHandlers}, {SoundChannel::pulse, false, 2, kOwningHandlers + 0x10},
                {SoundChannel::wave, true, 2, kOwningHandlers + 0x20}, {SoundChannel::wave, false, 2, kOwningHandlers + 0x30},
                {SoundChannel::noise, true, 2, kOwningHandlers + 0x40}, {SoundChannel::noise, false, 2, kOwningHandlers + 0x50}};
    KitCart cart = effects_cart(t);
    KitCart driver = sound_cart(sc);
    cart.stand_ins = driver.stand_ins, cart.listings = driver.listings;
    cart.data.erase(cart.data.begin(), cart.data.begin() + 6);  // the kit's tables, laid again below
    cart.data.insert(cart.data.begin(), driver.data.begin(), driver.data.end());
    cart.listings.push_back(owning_handlers());
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    prepare_sound(m);
    ASSERT_TRUE(m.call("func_04_4000"));  // the driver's initialisation
    watch_sound(m);

    const std::string drum = sound_handler_name(SoundChannel::noise, true, 3);
    std::vector<uint8_t> nr51;
    int drums = 0, pulse_owned_writes = 0, first_heard = -1;
    for (int f = 0; f < 600; f++) {
        if (f == 0 || f == 450) m.set8("music_request", 0x01);
        if (f == 100) m.set8("sfx_request_pulse", 0x02), m.set8("sfx_request_wave", 0x02);
        if (f == 130) m.set8("sfx_request_noise", 0x02);
        if (f == 200) m.set8("sound_command", 0x01);  // pause
        if (f == 260) m.set8("sound_command", 0x02);  // resume
        if (f == 300) m.set8("music_request", 0x02);
        if (f == 520) m.set8("music_request", 0xFF);
        m.clear_bus_log();
        m.clear_calls();
        uint8_t counter_before = m.peek(0xA412);
        ASSERT_TRUE(sound_frame(m)) << "frame " << f;
        ASSERT_TRUE(m.listed_fallback_sites().empty()) << "frame " << f;
        SoundWrites w = sound_writes(m);
        auto wrote = [&](uint16_t first, uint16_t last) {
            for (const auto& x : w)
                if (x.first >= first && x.first <= last) return true;
            return false;
        };
        if (f < 200) drums += m.call_count(drum);
        if (f < 200)
            for (const auto& x : w)
                if (x.first == 0xFF25) nr51.push_back(x.second);
        // The pulse effect owns channel 1 from frame 100 for ten updates: the music is silent there.
        if (f >= 100 && f <= 110 && wrote(0xFF10, 0xFF14)) pulse_owned_writes++;
        if (f > 110 && f < 200 && first_heard < 0 && wrote(0xFF10, 0xFF14)) {
            first_heard = f;
            for (const auto& x : w)
                if (x.first >= 0xFF10 && x.first <= 0xFF14) {
                    EXPECT_EQ(x.first, 0xFF11) << "frame " << f;  // a note start, not a pitch step
                    break;
                }
        }
        if (f == 100) {
            EXPECT_EQ(m.get8("channel_lock") & 0x80, 0x80);
            EXPECT_EQ(m.get8("channel_lock_a43f") & 0x80, 0x80);
        }
        if (f == 110) { EXPECT_EQ(m.get8("channel_lock") & 0x80, 0x00); }
        if (f > 200 && f < 260) {  // paused: the sequencer stands still and channels 1, 3, 4 are silent
            EXPECT_EQ(m.peek(0xA412), counter_before) << "frame " << f;
            EXPECT_FALSE(wrote(0xFF10, 0xFF14) || wrote(0xFF1A, 0xFF1E) || wrote(0xFF20, 0xFF23)) << "frame " << f;
        }
        if (f == 200) { EXPECT_TRUE(wrote(0xFF16, 0xFF19)) << "the jingle's first block on pulse channel 2"; }
        if (f == 261) { EXPECT_NE(m.peek(0xA412), counter_before); }
        if (f == 300) {
            EXPECT_EQ(m.get8("music_current"), 0x02);
            EXPECT_EQ(m.peek(0xA420 + 1), 0x00);  // song 2 leaves channel 2 out
        }
        if (f == 319) { EXPECT_EQ(m.get8("music_current"), 0x02); }
        if (f == 320) { EXPECT_EQ(m.get8("music_current"), 0x00); }  // the end entry after 20 frames
        if (f == 450) { EXPECT_EQ(m.get8("music_current"), 0x01); }
        if (f == 520) { EXPECT_EQ(m.get8("music_current"), 0x00); }
        if (f > 520) { EXPECT_FALSE(wrote(0xFF10, 0xFF23)) << "frame " << f; }  // stopped: no channel written
    }
    // Channel 4 runs drum, noise note, (jump over the end entry) drum, (jump back): drums on
    // frames 0 and 12 of every 18, 23 before frame 200, less the one on frame 138 while the noise
    // effect owns channel 4 (frames 130-139).
    EXPECT_EQ(drums, 22);
    EXPECT_EQ(pulse_owned_writes, 0);
    // Channel 1's notes start every 10 frames three times, then one of 16: frames 92, 102, 112:
    // the one of frame 102 is silent under the effect, the one of 112 is heard first.
    EXPECT_EQ(first_heard, 112);
    // NR51 every fourth frame, the four values round and round.
    ASSERT_GT(nr51.size(), 40u);
    for (size_t k = 1; k < nr51.size(); k++) EXPECT_EQ(nr51[k], (uint8_t)(((nr51[k - 1] >> 4) % 4 + 1) * 0x11)) << k;
}

}  // namespace
