// Fixtures for tests of the sound driver (bank 0x04): a cart with the driver's unlisted neighbours
// as stand-ins, effect tables whose words name recording handler stand-ins, a runner that enters a
// driver routine with A set, and the writes to the sound registers read from the bus-access log.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"

// The three effect channels, in the order the per-frame update runs their intakes.
enum class SoundChannel { pulse = 0, wave = 1, noise = 2 };

// Where the kit's own code lies in bank 0x04 (song data there, never listed): the handler
// stand-ins 04:7000-75FF, the record routines 04:7800-78FF, the runner 04:7A00.
constexpr uint16_t kSoundHandlers = 0x7000;
constexpr uint16_t kSoundRecorders = 0x7800;
constexpr uint16_t kSoundRunner = 0x7A00;
// Work RAM the kit writes: the records 0xDD00 + 0x10 k (k = 0-2 the channels' handlers, 3 the
// song start), the runner's jump and A at 0xDD60-0xDD63.
constexpr uint16_t kSoundRecords = 0xDD00;
constexpr uint16_t kSoundRunnerJump = 0xDD60;
constexpr int kSongStartRecord = 3;

// The handler stand-in of effect n (1-24) of a channel's start or update table: a logged stand-in
// that records A, BC, DE, HL and its return address in the channel's record and returns.
uint16_t sound_handler(SoundChannel channel, bool start, int n);
std::string sound_handler_name(SoundChannel channel, bool start, int n);  // "func_04_7008"

// One word of an effect table given by the test: effect n of the channel's start or update table
// names `word` (a listed handler under test, or any address).
struct SoundTableWord {
    SoundChannel channel;
    bool start;
    int n;
    uint16_t word;
};

struct SoundCart {
    // Logged stand-ins for the routines the driver frame reaches: the song start 04:52E0 (records
    // A and HL as record 3), the sequencer 04:5638, stop-all 04:7F5E (plain returns), the pause
    // and paused branches 04:58F7 and 04:5936 (on to the tail 04:4067) and the resume branch
    // 04:5926 (on to 04:4044), as the real branches end; laid while no game listing has them, or
    // over the listings too with `over_listed`. `without` leaves any of them out.
    bool neighbours = true;
    std::vector<std::string> without;  // neighbours left out by name
    // The neighbours stand in over their listings too (the listed bytes under the stand-in give
    // way), for tests of the frame that watch them being called.
    bool over_listed = false;
    // The wave pattern loader 04:52A7 while no game listing has it (then the listed one runs): the
    // 16 bytes at HL to 0xFF30-0xFF3F in order, HL + 16, A = 0x40, BC kept; not logged.
    bool pattern_loader = true;
    // The six effect tables at their places (04:407E/40AE, 04:46FA/472A, 04:4E64/4E7A), 24, 24
    // and 11 words a table, each naming the kit's handler stand-in unless `words` names another.
    bool effect_tables = true;
    std::vector<SoundTableWord> words;
};
KitCart sound_cart(const SoundCart& s = SoundCart{});

// Bank 0x04 mapped, SoundWork and the kit's records zero.
void prepare_sound(KitMachine& m);

// What a handler stand-in (or the song start's) saw: its registers and where its ret goes.
struct SoundSeen {
    uint8_t a = 0;
    uint16_t bc = 0, de = 0, hl = 0, ret = 0;
    bool operator==(const SoundSeen& o) const {
        return a == o.a && bc == o.bc && de == o.de && hl == o.hl && ret == o.ret;
    }
};
std::ostream& operator<<(std::ostream& out, const SoundSeen& s);
SoundSeen sound_seen(const KitMachine& m, int record);  // record: a channel's index or 3
void clear_sound_seen(KitMachine& m);

// Runs a bank-0x04 routine (name or "0x51a6") with A = `a`: the other registers and the flags are
// the test's (m.set_registers, m.each) and reach the routine unchanged. Afterwards the routine's A
// is in m.target_a, its flags in m.t->f, its other registers in m.t.
::testing::AssertionResult call_sound(KitMachine& m, const std::string& entry, uint8_t a);

// One driver frame: the per-frame update 04:4030, called as the home bank calls it.
::testing::AssertionResult sound_frame(KitMachine& m);

// The sound registers and wave RAM (0xFF10-0xFF3F) and SoundWork (0xA400-0xA5FF) on the
// bus-access log from now on.
void watch_sound(KitMachine& m);
// The writes in the bus log to addresses first-last, in order: (address, value).
using SoundWrites = std::vector<std::pair<uint16_t, uint8_t>>;
SoundWrites sound_writes(const KitMachine& m, uint16_t first = 0xFF10, uint16_t last = 0xFF3F);

// The flags as the F register packs them (Z 0x80, N 0x40, H 0x20, C 0x10): set on both machines
// before a run, read from the translated machine after it.
void set_sound_flags(KitMachine& m, uint8_t f);
uint8_t sound_flags(const KitMachine& m);

// The song tables of bank 0x04 for a test: the header word of song n (1-42) at 04:5244 + 2(n - 1),
// its panning record at 04:52F7 + 6(n - 1), and the headers with whatever they point to (order
// lists, patterns, note-length tables) laid one behind the other from 04:5E00 on, past the reach
// of the sequencer's tables and before the kit's code at 04:7000. Only what a test gives is
// placed: a song not given reads trap bytes.
constexpr uint16_t kSongHeaderWords = 0x5244;
constexpr uint16_t kSongPanningRecords = 0x52F7;
constexpr uint16_t kSongData = 0x5E00;

// A song's 13-byte header: transpose, the note-length table, the alternate one, the order lists
// of channels 1-4 (an address whose high byte is 0 leaves the channel out).
struct SongHeader {
    uint8_t transpose = 0;
    uint16_t lengths = 0, alt_lengths = 0;
    std::array<uint16_t, 4> orders{};
    std::vector<uint8_t> bytes() const;
};
// A song's panning record: mode, period, the four NR51 patterns.
struct SongPanning {
    uint8_t mode = 0, period = 0;
    std::array<uint8_t, 4> values{};
    std::vector<uint8_t> bytes() const;
};

class SongTables {
public:
    explicit SongTables(uint16_t data = kSongData, uint16_t end = kSoundHandlers);
    // Song n: its header laid in the song area and named by its word, its panning record set.
    // Returns the header's address.
    uint16_t song(int n, const SongHeader& header, const SongPanning& panning);
    void header_word(int n, uint16_t address);  // song n's word names any address
    void panning(int n, const SongPanning& panning);
    // Bytes laid next in the song area (an order list, a pattern, a table); returns their address.
    uint16_t place(const std::vector<uint8_t>& bytes);
    // An order list of words (pattern addresses, low byte first), laid next; returns its address.
    uint16_t order_list(const std::vector<uint16_t>& words);
    // Where the next bytes will be laid (an order list's jump entries name places in the list).
    uint16_t next() const { return next_; }
    static uint16_t header_word_address(int n) { return (uint16_t)(kSongHeaderWords + 2 * (n - 1)); }
    static uint16_t panning_address(int n) { return (uint16_t)(kSongPanningRecords + 6 * (n - 1)); }
    void add_to(KitCart& cart) const;

private:
    uint16_t next_, end_;
    std::map<int, uint16_t> words_;
    std::map<int, SongPanning> panning_;
    std::vector<AsmCartData> laid_;
};

// Songs for the sequencer 04:5638, laid through SongTables. A channel's order list is a list of
// entries: a pattern (its bytes, laid before the list), a jump to another entry of the same list
// (the words 0xFF00 and that entry's address), or the song's end (0x0000).
struct SongOrder {
    enum Kind { pattern, jump, end } kind = pattern;
    std::vector<uint8_t> bytes;  // a pattern's bytes
    int target = 0;              // a jump's entry, counted from 0
};
SongOrder song_pattern(std::vector<uint8_t> bytes);
SongOrder song_jump(int entry);
SongOrder song_end();
// Where a song's channels went: each channel's order list and the pattern of its first entry
// (0 for a channel whose list is empty: the song leaves it out).
struct LaidSong {
    std::array<uint16_t, 4> order{}, first{};
};
LaidSong lay_song(SongTables& tables, const std::array<std::vector<SongOrder>, 4>& channels);
// The records as the song start leaves them for the song's first pass (records 0xA410 + 16 c):
// each used channel's order pointer, its first pattern and counter 1; `music_current` 1, the
// transposition and the note-length table set. Other bytes are left as they are.
void start_song_records(KitMachine& m, const LaidSong& song, uint16_t lengths, uint8_t transpose);

// --- Effect tests: a synthetic bank 0x04, the effect cart and one frame with a request ----------

// The bytes of a synthetic bank 0x04 for effect tests: blocks laid where the handlers name them,
// each carrying its own number (`next_id`, so a written block names itself on the bus log),
// tables whose entries point at blocks of their own laid from `next_block` on (song data, never
// listed), and frequency deltas. A test's own block kinds build on `put`, `next_id` and `count`.
struct SoundRom {
    std::map<uint16_t, uint8_t> bytes;
    uint8_t next_id = 0x20;
    uint16_t next_block = 0x6000;

    uint8_t at(uint16_t a) const { return bytes.at(a); }
    uint16_t word(uint16_t a) const { return (uint16_t)(at(a) | at((uint16_t)(a + 1)) << 8); }
    void put(uint16_t a, const std::vector<uint8_t>& b);
    uint8_t count() const { return (uint8_t)(1 + next_id % 3); }  // a block's frame count, 1-3
    // n deltas at t, high byte first: a different value each step, some with a high byte.
    void deltas(uint16_t t, int n, int effect);
};

// A cart for a channel's effects: effect n's start and update words (n = 1 to size - 1; entry 0
// unused) name the handlers under test, the music sequencer 04:5638 is a logged return over its
// listing (the effects play alone, and a frame shows the update ran on to it), the test's own
// `stand_ins` lie over their listings too, and `bytes` are laid in bank 0x04 as runs of
// consecutive bytes.
KitCart sound_effect_cart(SoundChannel channel, const std::vector<uint16_t>& start, const std::vector<uint16_t>& update,
                          const std::map<uint16_t, uint8_t>& bytes, const std::vector<KitStandIn>& stand_ins = {});

// Lays `bytes` in bank 0x04 of the cart as runs of consecutive bytes.
void add_sound_bytes(KitCart& cart, const std::map<uint16_t, uint8_t>& bytes);

// One driver frame with `request` in the channel's request byte (sfx_request_pulse, _wave or
// _noise), the bus log cleared first: the log then holds that frame's accesses.
::testing::AssertionResult sound_effect_frame(KitMachine& m, SoundChannel channel, uint8_t request);
