// The sound driver's song start (bank 0x04: the song tables, the tempo mode, the channel set-up
// and the panning), stop-all with its three entries, and the pause, paused and resume branches
// over whole driver frames. Synthetic song tables and jingle blocks, the sequencer a stand-in;
// register and SoundWork writes are read from the bus-access log.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

const std::string kSequencer = "func_04_5638";

// Songs of the synthetic tables: each has its own header bytes, order lists and panning.
const int kSongs[] = {0x01, 0x02, 0x03, 0x05, 0x09, 0x0C, 0x0F, 0x18, 0x2A};

uint8_t transpose_of(int n) { return n == 0x05 ? 0xFE : (uint8_t)(0x10 + n); }
uint16_t lengths_of(int n) { return (uint16_t)(0x6100 + n); }
uint16_t alt_lengths_of(int n) { return (uint16_t)(0x6200 + n); }
uint16_t pattern_of(int n, int channel) { return (uint16_t)(0x6400 + 0x10 * n + channel); }  // never read
SongPanning panning_of(int n) {
    SongPanning p;
    p.mode = (uint8_t)(0x30 + n), p.period = (uint8_t)(0x40 + n);
    p.values = {(uint8_t)(0x50 + n), (uint8_t)(0x60 + n), (uint8_t)(0x70 + n), (uint8_t)(0x80 + n)};
    return p;
}

// The jingle: its first block at 04:5970 (frame count 3) and the five table blocks elsewhere, so
// that each write names its block; block 2 lasts 256 frames (count 0).
const Bytes kFirstBlock = {0x01, 0x02, 0x03, 0x04, 0x03};
const uint8_t kJingleCounts[5] = {2, 0, 4, 2, 3};
uint16_t jingle_block(int n) { return (uint16_t)(0x7C80 + 8 * (n - 1)); }
Bytes jingle_bytes(int n) {
    return {(uint8_t)(0x10 * n + 1), (uint8_t)(0x10 * n + 2), (uint8_t)(0x10 * n + 3), (uint8_t)(0x10 * n + 4),
            kJingleCounts[n - 1]};
}

struct Program {
    KitProgram prog;
    std::map<int, uint16_t> orders[4];  // song -> order list of each channel
};

Program& program() {
    static Program p;
    static bool built = false;
    if (!built) {
        KitCart cart = sound_cart();
        cart.stand_ins.push_back({"func_04_5638"});  // the sequencer seen as a call, over its listing
        SongTables tables;
        for (int n : kSongs) {
            SongHeader h;
            h.transpose = transpose_of(n), h.lengths = lengths_of(n), h.alt_lengths = alt_lengths_of(n);
            for (int c = 0; c < 4; c++) h.orders[c] = p.orders[c][n] = tables.order_list({pattern_of(n, c), 0x0000});
            tables.song(n, h, panning_of(n));
        }
        tables.add_to(cart);
        Bytes words;
        for (int n = 1; n <= 5; n++) {
            words.push_back((uint8_t)jingle_block(n)), words.push_back((uint8_t)(jingle_block(n) >> 8));
            cart.data.push_back({0x04, jingle_block(n), jingle_bytes(n)});
        }
        cart.data.push_back({0x04, 0x5966, words});
        cart.data.push_back({0x04, 0x5970, kFirstBlock});
        built = p.prog.build(cart);
        EXPECT_TRUE(built);
    }
    return p;
}

struct Sound {
    KitMachine m;
    Sound() : m(program().prog) {
        prepare_sound(m);
        watch_sound(m);
    }
    SoundWrites work_writes() const { return sound_writes(m, 0xA400, 0xA5FF); }
    Bytes record(int channel) const {
        Bytes b;
        for (int k = 0; k < 16; k++) b.push_back(m.peek((uint16_t)(0xA400 + 0x10 * channel + k)));
        return b;
    }
};

// The register writes of the silence (stop-all's third entry), in order.
const SoundWrites kSilence = {{0xFF12, 0x08}, {0xFF17, 0x08}, {0xFF21, 0x08}, {0xFF14, 0x80},
                              {0xFF19, 0x80}, {0xFF23, 0x80}, {0xFF10, 0x00}, {0xFF1A, 0x00}};

// Stop-all's second entry: the bytes it clears, in order (0xA51F twice).
const std::vector<uint16_t> kStopCleared = {
    0xA461, 0xA471, 0xA479, 0xA41F, 0xA42F, 0xA43F, 0xA44F, 0xA45E, 0xA50E, 0xA51F, 0xA52C,
    0xA51A, 0xA51C, 0xA51E, 0xA51B, 0xA51D, 0xA51F, 0xA526, 0xA527, 0xA528, 0xA529, 0xA52A,
    0xA52B, 0xA504, 0xA505, 0xA506, 0xA508, 0xA500, 0xA501, 0xA502, 0xA503, 0xA535, 0xA536,
    0xA537, 0xA538, 0xA539, 0xA520, 0xA521, 0xA522, 0xA523, 0xA53F};

SoundWrites zeroes(const std::vector<uint16_t>& addresses) {
    SoundWrites w;
    for (uint16_t a : addresses) w.push_back({a, 0x00});
    return w;
}

SoundWrites block_writes(const Bytes& block) {
    return {{0xFF16, block[0]}, {0xFF17, block[1]}, {0xFF18, block[2]}, {0xFF19, block[3]}};
}

// --- The song start ---------------------------------------------------------------------------

// A playing song and effects as the song start finds them: the records and globals marked 0xAA.
void playing(Sound& s) {
    s.m.fill(0xA400, 0x60, 0xAA);  // transpose, length pointer, decay bytes, the four records, pan state
    s.m.fill(0xA45D, 0x03, 0x00);  // sound_paused, sound_command
    s.m.set8("sfx_current_pulse", 0x02);
    s.m.set8("sfx_current_wave", 0x04);
    s.m.set8("sfx_current_noise", 0x01);
    s.m.set8("sound_quiet", 0x01);
    s.m.set8("music_current", 0x07);
    s.m.set8("sfx_request_pulse", 0x03);  // cleared unstarted in a frame with a song request
}

TEST(SongStart, songs_1_and_42_take_their_header_word_and_panning_record) {
    // Where the synthetic tables put the two songs' entries.
    ASSERT_EQ(SongTables::header_word_address(0x01), 0x5244);
    ASSERT_EQ(SongTables::panning_address(0x01), 0x52F7);
    ASSERT_EQ(SongTables::header_word_address(0x2A), 0x5296);
    ASSERT_EQ(SongTables::panning_address(0x2A), 0x53ED);
    for (int n : {0x01, 0x2A}) {
        SCOPED_TRACE(n);
        Sound s;
        playing(s);
        s.m.set8("music_request", (uint8_t)n);
        s.m.clear_calls();
        s.m.clear_bus_log();
        ASSERT_TRUE(sound_frame(s.m));
        EXPECT_EQ(s.m.calls(), Calls{kSequencer});
        // The silence of the set-up, then the first pattern to NR51; no NR50 in this frame.
        SoundWrites registers = kSilence;
        registers.push_back({0xFF25, panning_of(n).values[0]});
        EXPECT_EQ(sound_writes(s.m), registers);
        EXPECT_EQ(s.m.get8("music_current"), n);
        EXPECT_EQ(s.m.peek(0xA400), transpose_of(n));
        EXPECT_EQ(s.m.get16("length_table_ptr"), lengths_of(n));
        for (int c = 0; c < 4; c++) {
            SCOPED_TRACE("channel " + std::to_string(c + 1));
            uint16_t order = program().orders[c][n], pattern = pattern_of(n, c);
            Bytes expected(16, 0xAA);
            expected[0] = (uint8_t)order, expected[1] = (uint8_t)(order >> 8);
            expected[2] = 0x01;  // for the sequencer (a stand-in here) to count down to 0 at once
            expected[4] = (uint8_t)pattern, expected[5] = (uint8_t)(pattern >> 8);
            expected[14] = c < 3 ? 0x00 : 0xAA;  // channel 4's age is kept
            expected[15] = 0x00;                 // the whole lock byte
            EXPECT_EQ(s.record(c + 1), expected);
        }
        SongPanning p = panning_of(n);
        EXPECT_EQ(s.m.peek(0xA455), p.mode);
        EXPECT_EQ(s.m.peek(0xA456), 0x00);
        EXPECT_EQ(s.m.peek(0xA457), p.period);
        EXPECT_EQ(s.m.peek(0xA458), 0x00);
        for (int k = 0; k < 4; k++) EXPECT_EQ(s.m.peek((uint16_t)(0xA459 + k)), p.values[k]) << k;
        // The effects in progress are ended, the quiet request cleared, the pulse request dropped.
        EXPECT_EQ(s.m.get8("sfx_current_pulse"), 0x00);
        EXPECT_EQ(s.m.get8("sfx_current_wave"), 0x00);
        EXPECT_EQ(s.m.get8("sfx_current_noise"), 0x00);
        EXPECT_EQ(s.m.get8("sound_quiet"), 0x00);
        EXPECT_EQ(s.m.get8("sound_sequencer_state"), 0x00);
        // The panning state is written in its order, the first pattern before NR51.
        SoundWrites pan = sound_writes(s.m, 0xA455, 0xA45C);
        EXPECT_EQ(pan, (SoundWrites{{0xA455, p.mode}, {0xA456, 0}, {0xA457, p.period}, {0xA458, 0},
                                    {0xA459, p.values[0]}, {0xA45A, p.values[1]}, {0xA45B, p.values[2]},
                                    {0xA45C, p.values[3]}}));
        EXPECT_TRUE(s.m.listed_fallback_sites().empty());
    }
}

TEST(SongStart, numbers_past_42_start_nothing_and_0xff_stops_all_sound) {
    for (int n : {0x2B, 0xFE, 0xFF}) {
        SCOPED_TRACE(n);
        Sound s;
        playing(s);
        s.m.set8("music_request", (uint8_t)n);
        Bytes before[4];
        for (int c = 0; c < 4; c++) before[c] = s.record(c + 1);
        s.m.clear_calls();
        s.m.clear_bus_log();
        ASSERT_TRUE(sound_frame(s.m));
        EXPECT_EQ(s.m.calls(), Calls{kSequencer});
        if (n != 0xFF) {
            EXPECT_EQ(sound_writes(s.m), SoundWrites{});
            EXPECT_EQ(s.m.get8("music_current"), n);
            for (int c = 0; c < 4; c++) EXPECT_EQ(s.record(c + 1), before[c]) << c;
            EXPECT_EQ(s.m.get8("sfx_current_wave"), 0x04);  // the effects go on
            EXPECT_EQ(s.m.get8("sound_quiet"), 0x01);
            EXPECT_EQ(s.m.peek(0xA455), 0xAA);
        } else {
            SoundWrites registers = {{0xFF25, 0xFF}};
            registers.insert(registers.end(), kSilence.begin(), kSilence.end());
            EXPECT_EQ(sound_writes(s.m), registers);
            EXPECT_EQ(s.m.get8("pan_mode"), 0x03);
            EXPECT_EQ(s.m.get8("music_current"), 0x00);
            EXPECT_EQ(s.m.get8("sfx_current_wave"), 0x00);
        }
    }
}

TEST(SongStart, the_tempo_mode_is_set_by_song_9_and_cleared_by_five_songs) {
    Sound s;
    struct Step {
        int song;
        uint8_t state_before, state;  // sound_sequencer_state before and after
    };
    const Step steps[] = {
        {0x09, 0x00, 0x01},  // set before the header is read: song 9 itself plays in it
        {0x05, 0x01, 0x01},  // still alternate; transpose 0xFE + 4 = 0x02
        {0x0C, 0x01, 0x00},
        {0x2A, 0x00, 0x00},
        {0x09, 0x01, 0x01},
        {0x02, 0x01, 0x00},
        {0x03, 0x01, 0x00},
        {0x0F, 0x01, 0x00},
        {0x18, 0x01, 0x00},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE("song " + std::to_string(st.song));
        s.m.set8("sound_sequencer_state", st.state_before);
        s.m.set8("music_request", (uint8_t)st.song);
        ASSERT_TRUE(sound_frame(s.m));
        EXPECT_EQ(s.m.get8("sound_sequencer_state"), st.state);
        uint8_t transpose = (uint8_t)(transpose_of(st.song) + (st.state ? 4 : 0));
        EXPECT_EQ(s.m.peek(0xA400), transpose);
        EXPECT_EQ(s.m.get16("length_table_ptr"), st.state ? alt_lengths_of(st.song) : lengths_of(st.song));
        // The header's later bytes follow whichever lengths were taken.
        EXPECT_EQ(s.m.get16("channel_order_ptr_a440"), program().orders[3][st.song]);
    }
}

TEST(SongStart, the_lookup_and_the_copies_leave_the_registers_their_callers_use) {
    Sound s;
    // The word lookup: HL = BC = song 0x2A's header word, A its high byte, E one more.
    uint16_t header = (uint16_t)(s.m.peek(0x5296) | s.m.peek(0x5297) << 8);
    s.m.set_registers({{"hl", 0x5244}, {"de", 0x12FF}});
    ASSERT_TRUE(call_sound(s.m, "func_04_5298", 0x2A));
    EXPECT_EQ(s.m.pair("hl"), header);
    EXPECT_EQ(s.m.pair("bc"), header);
    EXPECT_EQ(s.m.target_a, header >> 8);
    EXPECT_EQ(s.m.pair("de"), 0x1200);

    // The pointer fetch: the word at the order list stored at 0xA420 to 0xA424.
    uint16_t order = program().orders[1][0x05], pattern = pattern_of(0x05, 1);
    s.m.poke(0xA420, {(uint8_t)order, (uint8_t)(order >> 8)});
    s.m.clear_bus_log();
    s.m.set_registers({{"hl", 0xA420}, {"de", 0xA424}});
    ASSERT_TRUE(call_sound(s.m, "func_04_5449", 0x00));
    EXPECT_EQ(s.work_writes(), (SoundWrites{{0xA424, (uint8_t)pattern}, {0xA425, (uint8_t)(pattern >> 8)}}));
    EXPECT_EQ(s.m.pair("hl"), 0xA421);
    EXPECT_EQ(s.m.pair("bc"), order + 1);
    EXPECT_EQ(s.m.pair("de"), 0xA425);
    EXPECT_EQ(s.m.target_a, pattern >> 8);

    // The two-byte copy counts only E: DE 0xA4FF goes on to 0xA400.
    s.m.clear_bus_log();
    s.m.set_registers({{"hl", order}, {"de", 0xA4FF}});
    ASSERT_TRUE(call_sound(s.m, "func_04_5454", 0x00));
    EXPECT_EQ(s.work_writes(), (SoundWrites{{0xA4FF, (uint8_t)pattern}, {0xA400, (uint8_t)(pattern >> 8)}}));
    EXPECT_EQ(s.m.pair("hl"), order + 2);
    EXPECT_EQ(s.m.pair("de"), 0xA400);
    EXPECT_EQ(s.m.target_a, pattern >> 8);
}

// --- Stop-all ---------------------------------------------------------------------------------

TEST(SoundStopAll, each_entry_clears_exactly_its_bytes_in_order_and_silences_the_channels) {
    struct Case {
        const char* entry;
        SoundWrites work;       // the SoundWork writes, in order
        SoundWrites registers;  // the register writes, in order
    };
    SoundWrites full = {{0xA455, 0x03}, {0xA469, 0x00}};
    SoundWrites cleared = zeroes(kStopCleared);
    full.insert(full.end(), cleared.begin(), cleared.end());
    SoundWrites full_registers = {{0xFF25, 0xFF}};
    full_registers.insert(full_registers.end(), kSilence.begin(), kSilence.end());
    const Case cases[] = {
        {"func_04_7f5e", full, full_registers},
        {"func_04_402d", full, full_registers},  // the stop vector's jump
        {"func_04_7f6b", cleared, kSilence},     // NR51, pan_mode and music_current kept
        {"func_04_7fe7", {}, kSilence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Sound s;
        s.m.fill(0xA400, 0x200, 0xAA);
        s.m.clear_calls();
        ASSERT_TRUE(s.m.call(c.entry));
        EXPECT_EQ(s.work_writes(), c.work);
        EXPECT_EQ(sound_writes(s.m), c.registers);
        // SoundWork writes all come before the first register write but NR51's.
        const std::vector<KitBusAccess>& log = s.m.bus_log();
        size_t first_silence = 0;
        while (first_silence < log.size() && !(log[first_silence].write && log[first_silence].address == 0xFF12))
            first_silence++;
        for (size_t k = first_silence; k < log.size(); k++)
            EXPECT_FALSE(log[k].write && log[k].address < 0xA600) << log[k];
        // Every other byte keeps its value: among them the channel-3 vibrato bytes, the repeat and
        // frequency bytes, sfx_alternate_wave, sound_paused, the pan state and the tempo flag.
        std::map<uint16_t, uint8_t> expected;
        for (auto& w : c.work) expected[w.first] = w.second;
        for (uint16_t a = 0xA400; a < 0xA600; a++) {
            uint8_t want = expected.count(a) ? expected[a] : 0xAA;
            ASSERT_EQ(s.m.peek(a), want) << std::hex << a;
        }
        for (uint16_t a : {0xA524, 0xA525, 0xA52D, 0xA52E, 0xA531, 0xA532, 0xA533, 0xA534, 0xA53E, 0xA45D,
                           0xA456, 0xA45C, 0xA50D})
            EXPECT_EQ(s.m.peek(a), 0xAA) << std::hex << a;
        EXPECT_TRUE(s.m.calls().empty());
        EXPECT_TRUE(s.m.listed_fallback_sites().empty());
    }
}

// The full stop-all on one log of the sound registers and SoundWork: NR51 = 0xFF, then pan_mode =
// 3, then music_current = 0, before every byte it clears and the silence; so through the stop
// vector, and in a driver frame with the request 0xFF (which the update first notes in
// music_current; the song start goes on to stop-all, the sequencer and the common tail follow).
TEST(SoundStopAll, the_full_entry_writes_nr51_then_pan_mode_then_music_current_before_the_rest) {
    SoundWrites stop = {{0xFF25, 0xFF}, {0xA455, 0x03}, {0xA469, 0x00}};
    SoundWrites cleared = zeroes(kStopCleared);
    stop.insert(stop.end(), cleared.begin(), cleared.end());
    stop.insert(stop.end(), kSilence.begin(), kSilence.end());
    SoundWrites frame = {{0xA469, 0xFF}};
    frame.insert(frame.end(), stop.begin(), stop.end());
    SoundWrites tail = {{0xA460, 0x00}, {0xA468, 0x00}, {0xA470, 0x00}, {0xA478, 0x00}, {0xA45E, 0x00}};
    frame.insert(frame.end(), tail.begin(), tail.end());
    for (const char* entry : {"func_04_7f5e", "func_04_402d", "a frame with the request 0xFF"}) {
        SCOPED_TRACE(entry);
        Sound s;
        bool in_frame = entry[0] == 'a';
        if (in_frame) {
            playing(s);
            s.m.set8("music_request", 0xFF);
        } else {
            s.m.fill(0xA400, 0x200, 0xAA);
        }
        s.m.clear_calls();
        s.m.clear_bus_log();
        ASSERT_TRUE(in_frame ? sound_frame(s.m) : s.m.call(entry));
        EXPECT_EQ(sound_writes(s.m, 0xA400, 0xFF3F), in_frame ? frame : stop);
        EXPECT_EQ(s.m.calls(), in_frame ? Calls{kSequencer} : Calls{});
    }
}

// --- Pause, the paused frames and resume -----------------------------------------------------

// A song and a wave effect playing, the four channel locks 0x85; the pause asked for as the game
// asks for it, by Start alone in the level (00:2741).
void pause_in_level(Sound& s) {
    s.m.set8("music_current", 0x05);
    for (uint16_t lock : {0xA41F, 0xA42F, 0xA43F, 0xA44F}) s.m.poke(lock, {0x85});
    s.m.set8("sfx_current_pulse", 0x02);
    s.m.set8("sfx_current_wave", 0x04);
    s.m.set8("sfx_current_noise", 0x01);
    s.m.set8("sfx_lock_pulse", 0x01);
    s.m.set8("sfx_lock_wave", 0x01);
    s.m.set8("sfx_lock_noise", 0x01);
    s.m.set8("game_state", 0x04);
    s.m.set8("screen_transition", 0x00);
    s.m.set8("pad_pressed", 0x08);
    ASSERT_TRUE(s.m.call("func_2741"));
    ASSERT_EQ(s.m.get8("sound_command"), 0x01);
    ASSERT_EQ(s.m.get8("game_state"), 0x08);
}

TEST(SoundPause, the_pause_silences_abandons_the_effects_and_starts_the_jingle) {
    Sound s;
    pause_in_level(s);
    s.m.clear_bus_log();
    s.m.clear_calls();
    ASSERT_TRUE(sound_frame(s.m));
    EXPECT_EQ(s.m.calls(), Calls{});  // no intake, no sequencer
    SoundWrites registers = kSilence;
    for (auto& w : block_writes(kFirstBlock)) registers.push_back(w);
    EXPECT_EQ(sound_writes(s.m), registers);
    // The effects abandoned, the jingle step 0, paused, the locks' bit 7 cleared record by record,
    // the first block's count to the jingle timer, then the update's tail.
    EXPECT_EQ(s.work_writes(),
              (SoundWrites{{0xA461, 0}, {0xA471, 0}, {0xA479, 0}, {0xA505, 0}, {0xA45D, 1}, {0xA41F, 0x05},
                           {0xA42F, 0x05}, {0xA43F, 0x05}, {0xA44F, 0x05}, {0xA501, 0x03}, {0xA460, 0},
                           {0xA468, 0}, {0xA470, 0}, {0xA478, 0}, {0xA45E, 0}}));
    EXPECT_EQ(s.m.get8("sfx_lock_wave"), 0x01);  // kept until the resume
    EXPECT_EQ(s.m.get8("music_current"), 0x05);
    EXPECT_TRUE(s.m.listed_fallback_sites().empty());
}

TEST(SoundPause, the_jingle_plays_its_blocks_for_their_counts_then_holds_every_240_frames) {
    Sound s;
    pause_in_level(s);
    ASSERT_TRUE(sound_frame(s.m));
    // Paused call k writes table block n when the counts before it add up to k: the first block
    // lasts 3 calls, block 2 (count 0) 256.
    std::map<int, int> block_at;
    int at = kFirstBlock[4];
    for (int n = 1; n <= 5; n++) {
        block_at[at] = n;
        at += kJingleCounts[n - 1] ? kJingleCounts[n - 1] : 256;
    }
    const int hold = at;  // the step goes 5 -> 6 -> 5 here and every 240 calls after
    ASSERT_EQ(block_at.begin()->first, 3);
    for (int k = 1; k <= hold + 2 * 240; k++) {
        if (k == 7) s.m.set8("music_request", 0x09);  // lost: nothing plays it after the resume
        if (k == 8) s.m.set8("sfx_request_pulse", 0x03);
        s.m.clear_bus_log();
        s.m.clear_calls();
        ASSERT_TRUE(sound_frame(s.m)) << "paused call " << k;
        ASSERT_EQ(s.m.calls(), Calls{}) << "paused call " << k;
        SoundWrites expected;
        if (block_at.count(k)) expected = block_writes(jingle_bytes(block_at[k]));
        ASSERT_EQ(sound_writes(s.m), expected) << "paused call " << k;
        if (block_at.count(k)) {
            ASSERT_EQ(sound_writes(s.m, 0xA505, 0xA505), (SoundWrites{{0xA505, (uint8_t)block_at[k]}}));
            ASSERT_EQ(s.m.get8("sfx_timer_pulse2"), kJingleCounts[block_at[k] - 1]);
        } else if (k >= hold && (k - hold) % 240 == 0) {
            ASSERT_EQ(sound_writes(s.m, 0xA501, 0xA505), (SoundWrites{{0xA501, 0x00}, {0xA505, 0x06}, {0xA501, 0xF0}, {0xA505, 0x05}}))
                << "paused call " << k;
        } else {
            ASSERT_TRUE(sound_writes(s.m, 0xA505, 0xA505).empty()) << "paused call " << k;
        }
    }
    EXPECT_EQ(s.m.get8("music_request"), 0x00);
    EXPECT_EQ(s.m.get8("music_current"), 0x05);
    EXPECT_EQ(s.m.get8("sound_paused"), 0x01);
    EXPECT_TRUE(s.m.listed_fallback_sites().empty());
}

TEST(SoundPause, a_pause_while_paused_restarts_the_jingle) {
    Sound s;
    pause_in_level(s);
    ASSERT_TRUE(sound_frame(s.m));
    for (int k = 0; k < 5; k++) ASSERT_TRUE(sound_frame(s.m));  // table block 2 playing
    ASSERT_EQ(s.m.get8("sfx_step_pulse2"), 0x02);
    s.m.set8("sound_command", 0x01);
    s.m.clear_bus_log();
    ASSERT_TRUE(sound_frame(s.m));
    SoundWrites registers = kSilence;
    for (auto& w : block_writes(kFirstBlock)) registers.push_back(w);
    EXPECT_EQ(sound_writes(s.m), registers);
    EXPECT_EQ(s.m.get8("sfx_step_pulse2"), 0x00);
    EXPECT_EQ(s.m.get8("sfx_timer_pulse2"), 0x03);
    EXPECT_EQ(s.m.get8("sound_paused"), 0x01);
}

TEST(SoundPause, the_resume_clears_the_locks_and_runs_the_rest_of_the_frame) {
    // Paused, a lost song request, then Start on the pause screen (00:2759) with a pulse request.
    Sound s;
    pause_in_level(s);
    ASSERT_TRUE(sound_frame(s.m));
    s.m.set8("music_request", 0x09);
    ASSERT_TRUE(sound_frame(s.m));
    Bytes before = s.record(1);
    s.m.set8("pad_pressed", 0x08);
    ASSERT_TRUE(s.m.call("func_2759"));
    ASSERT_EQ(s.m.get8("sound_command"), 0x02);
    s.m.set8("sfx_request_pulse", 0x03);
    s.m.clear_calls();
    s.m.clear_bus_log();
    ASSERT_TRUE(sound_frame(s.m));
    EXPECT_EQ(s.m.calls(), (Calls{sound_handler_name(SoundChannel::pulse, true, 3), kSequencer}));
    SoundWrites work = s.work_writes();
    ASSERT_GE(work.size(), 4u);
    EXPECT_EQ(SoundWrites(work.begin(), work.begin() + 4), (SoundWrites{{0xA45D, 0}, {0xA536, 0}, {0xA538, 0}, {0xA539, 0}}));
    EXPECT_EQ(sound_writes(s.m), (SoundWrites{{0xFF24, 0x77}}));
    EXPECT_EQ(s.m.get8("music_current"), 0x05);  // the request stored while paused was lost
    EXPECT_EQ(s.record(1), before);

    // Resume while not paused: only the locks are cleared before a normal frame.
    Sound t;
    t.m.set8("sfx_lock_pulse", 0x01);
    t.m.set8("sfx_lock_wave", 0x01);
    t.m.set8("sfx_lock_noise", 0x01);
    t.m.set8("sound_command", 0x02);
    t.m.clear_calls();
    t.m.clear_bus_log();
    ASSERT_TRUE(sound_frame(t.m));
    EXPECT_EQ(t.m.calls(), Calls{kSequencer});
    EXPECT_EQ(t.work_writes(), (SoundWrites{{0xA45D, 0}, {0xA536, 0}, {0xA538, 0}, {0xA539, 0}, {0xA460, 0},
                                            {0xA468, 0}, {0xA470, 0}, {0xA478, 0}, {0xA45E, 0}}));
    EXPECT_EQ(sound_writes(t.m), (SoundWrites{{0xFF24, 0x77}}));
    EXPECT_TRUE(t.m.listed_fallback_sites().empty());
}

}  // namespace
