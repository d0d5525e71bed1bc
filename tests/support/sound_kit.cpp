/*
 * Builds carts and song data for tests of the sound driver and reads back what the driver did.
 * sound_cart() lays generated assembly: recorders that store the registers they are entered with
 * in work RAM, and a runner that enters a routine through a jump poked there. prepare_sound()
 * zeroes those places, so it comes before call_sound() or a frame; sound_seen() and sound_writes()
 * read the results afterwards. Song bytes gather in SongTables until add_to() puts them into a
 * cart, while lay_song() returns the addresses that start_song_records() pokes into the machine.
 */
#include "tests/support/sound_kit.h"

#include "tests/support/kind_update_kit.h"  // game_lists

#include <cstdio>
#include <stdexcept>
#include <ostream>

#include "tests/support/kind_update_kit.h"

namespace {

// Lower case, because the result becomes part of labels such as func_04_7008, which must be
// spelled the same wherever they are built.
std::string hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

std::string hex_address(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// Recorders lie 0x40 bytes apart, and the code of each takes 38 bytes (0x26). Longer recorder text
// must still fit that step, or it runs into the next recorder.
uint16_t recorder(int record) { return (uint16_t)(kSoundRecorders + 0x40 * record); }
uint16_t record_address(int record) { return (uint16_t)(kSoundRecords + 0x10 * record); }

// A, C, B, E, D, L, H at record + 0-6, the return address at + 7 (low byte first), then ret.
std::string recorder_text(int record) {
    uint16_t r = record_address(record);
    auto at = [&](int offset) { return hex_address((uint16_t)(r + offset)); };
    std::string t = ".section 04:" + hex4(recorder(record)) + "\nfunc_04_" + hex4(recorder(record)) + ":\n";
    t += "        ld (" + at(0) + "),a\n";
    const char* regs = "cbedlh";
    for (int k = 0; k < 6; k++) t += std::string("        ld a,") + regs[k] + "\n        ld (" + at(k + 1) + "),a\n";
    t += "        ldhl sp,0\n        ld a,(hli)\n        ld (" + at(7) + "),a\n";
    t += "        ld a,(hl)\n        ld (" + at(8) + "),a\n        ret\n";
    return t;
}

// One effect table of the driver: `count` words from `address` on, the first of them for effect 1.
struct Table {
    SoundChannel channel;
    bool start;
    uint16_t address;
    int count;
};
// Each update table starts right where its start table ends: 24 words from 407E reach 40AE, and 11
// words from 4E64 reach 4E7A.
const Table kTables[] = {
    {SoundChannel::pulse, true, 0x407E, 24}, {SoundChannel::pulse, false, 0x40AE, 24},
    {SoundChannel::wave, true, 0x46FA, 24},  {SoundChannel::wave, false, 0x472A, 24},
    {SoundChannel::noise, true, 0x4E64, 11}, {SoundChannel::noise, false, 0x4E7A, 11},
};

}  // namespace

// Each table has a block of 0x100 bytes and each effect 8 bytes in it, so 24 effects use 0xC0.
// Wave update, effect 2: group 2 * 1 + 1 = 3, address 7000 + 300 + 8 = 7308. Effects count from 1;
// n = 0 would fall into the block before.
uint16_t sound_handler(SoundChannel channel, bool start, int n) {
    int group = 2 * (int)channel + (start ? 0 : 1);
    return (uint16_t)(kSoundHandlers + 0x100 * group + 8 * (n - 1));
}

std::string sound_handler_name(SoundChannel channel, bool start, int n) {
    return "func_04_" + hex4(sound_handler(channel, start, n));
}

KitCart sound_cart(const SoundCart& s) {
    KitCart cart;
    // Applies to the neighbours only: a name in `without` has no effect on the pattern loader or
    // the effect handlers.
    auto left_out = [&](const std::string& name) {
        for (const std::string& w : s.without)
            if (w == name) return true;
        return false;
    };
    if (s.neighbours) {
        const KitStandIn neighbours[] = {
            {"func_04_52e0", "jp func_04_" + hex4(recorder(kSongStartRecord))},
            {"func_04_5638", "ret"},
            {"func_04_7f5e", "ret"},
            {"func_04_58f7", "jp func_04_4067"},
            {"func_04_5936", "jp func_04_4067"},
            {"func_04_5926", "jp func_04_4044"},
        };
        // `without` wins over `over_listed`: a name left out is never laid here, listed or not.
        for (const KitStandIn& n : neighbours)
            if (!left_out(n.name) && (s.over_listed || !game_lists(n.name))) cart.stand_ins.push_back(n);
    }
    if (s.pattern_loader && !game_lists("func_04_52a7"))
        cart.stand_ins.push_back({"func_04_52a7",
                                  "push bc\nld c,0x30\n.copy:\nld a,(hli)\nld (c),a\ninc c\nld a,c\ncp 0x40\n"
                                  "jr nz,.copy\npop bc\nret",
                                  false});
    std::string listing;
    for (int record = 0; record < 4; record++) listing += recorder_text(record);
    listing += ".section 04:" + hex4(kSoundRunner) + "\nfunc_04_" + hex4(kSoundRunner) + ":\n" +
               "        ld a,(" + hex_address((uint16_t)(kSoundRunnerJump + 3)) + ")\n" +
               "        jp " + hex_address(kSoundRunnerJump) + "\n";
    cart.listings.push_back(listing);
    if (s.effect_tables) {
        for (const Table& t : kTables) {
            AsmCartData d{0x04, t.address, {}};
            for (int n = 1; n <= t.count; n++) {
                uint16_t word = sound_handler(t.channel, t.start, n);
                // A later entry for the same effect replaces an earlier one, and an entry whose n
                // lies past the table's count matches nothing.
                for (const SoundTableWord& w : s.words)
                    if (w.channel == t.channel && w.start == t.start && w.n == n) word = w.word;
                d.bytes.push_back((uint8_t)word);
                d.bytes.push_back((uint8_t)(word >> 8));
                if (word == sound_handler(t.channel, t.start, n))
                    cart.stand_ins.push_back(
                        {sound_handler_name(t.channel, t.start, n), "jp func_04_" + hex4(recorder((int)t.channel))});
            }
            cart.data.push_back(d);
        }
    }
    return cart;
}

void prepare_sound(KitMachine& m) {
    m.after_start_up(0x04);
    m.fill(0xA400, 0x200, 0x00);
    // 0x64 bytes reach DD63: the four records, the gap behind them, and the runner's jump with its
    // A.
    m.fill(kSoundRecords, 0x64, 0x00);
}

std::ostream& operator<<(std::ostream& out, const SoundSeen& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "{A %02X, BC %04X, DE %04X, HL %04X, ret %04X}", s.a, s.bc, s.de, s.hl, s.ret);
    return out << buf;
}

// Reads the words low byte first, matching the recorder's order C, B, E, D, L, H. A record nobody
// has written since the last clear reads as all zeros.
SoundSeen sound_seen(const KitMachine& m, int record) {
    uint16_t r = record_address(record);
    auto word = [&](int offset) { return (uint16_t)(m.peek((uint16_t)(r + offset)) | m.peek((uint16_t)(r + offset + 1)) << 8); };
    SoundSeen s;
    s.a = m.peek(r);
    s.bc = word(1), s.de = word(3), s.hl = word(5), s.ret = word(7);
    return s;
}

// Clears just the four records, 4 * 0x10 bytes, and leaves the runner's jump at DD60 alone.
void clear_sound_seen(KitMachine& m) { m.fill(kSoundRecords, 0x40, 0x00); }

::testing::AssertionResult call_sound(KitMachine& m, const std::string& entry, uint8_t a) {
    // Text starting with "0x" is read as a hex address; anything else is looked up as a symbol of
    // the program.
    uint16_t target = entry.rfind("0x", 0) == 0 ? (uint16_t)std::stoul(entry, nullptr, 16)
                                                : (uint16_t)m.prog.symbol(entry);
    // C3 is the jp opcode. For 0x51a6 the bytes are C3 A6 51 and then A. They must be in place
    // before the call, and as the runner jumps, the routine's own ret ends the call.
    m.poke(kSoundRunnerJump, {0xC3, (uint8_t)target, (uint8_t)(target >> 8), a});
    return m.call("func_04_" + hex4(kSoundRunner));
}

::testing::AssertionResult sound_frame(KitMachine& m) { return m.call("func_04_4030"); }

void watch_sound(KitMachine& m) { m.log_bus({{0xFF10, 0xFF3F}, {0xA400, 0xA5FF}}); }

// Both bounds are included and reads are dropped. The log holds only what watch_sound() or another
// log_bus() call asked for, so that has to happen before the run.
SoundWrites sound_writes(const KitMachine& m, uint16_t first, uint16_t last) {
    SoundWrites out;
    for (const KitBusAccess& x : m.bus_log())
        if (x.write && x.address >= first && x.address <= last) out.push_back({x.address, x.value});
    return out;
}

void set_sound_flags(KitMachine& m, uint8_t f) {
    // The context holds the flags packed in f and also one by one, so both forms are set to agree.
    // 0xB0 gives Z 1, N 0, H 1, C 1; the low four bits are dropped.
    m.each([f](OTContext* x) {
        x->f = f & 0xF0;
        x->f_z = (f >> 7) & 1, x->f_n = (f >> 6) & 1, x->f_h = (f >> 5) & 1, x->f_c = (f >> 4) & 1;
    });
}

uint8_t sound_flags(const KitMachine& m) {
    return (uint8_t)(m.t->f_z << 7 | m.t->f_n << 6 | m.t->f_h << 5 | m.t->f_c << 4);
}

// 1 + 2 + 2 + 4 * 2 = 13 bytes, words low byte first.
std::vector<uint8_t> SongHeader::bytes() const {
    std::vector<uint8_t> b = {transpose, (uint8_t)lengths, (uint8_t)(lengths >> 8), (uint8_t)alt_lengths,
                              (uint8_t)(alt_lengths >> 8)};
    for (uint16_t o : orders) b.push_back((uint8_t)o), b.push_back((uint8_t)(o >> 8));
    return b;
}

std::vector<uint8_t> SongPanning::bytes() const {
    return {mode, period, values[0], values[1], values[2], values[3]};
}

SongTables::SongTables(uint16_t data, uint16_t end) : next_(data), end_(end) {}

uint16_t SongTables::place(const std::vector<uint8_t>& bytes) {
    // `end_` is the first address not to be used, so a block may end exactly there. The sum is
    // made in size_t and can't wrap at 16 bits.
    if (next_ + bytes.size() > end_) throw std::length_error("the song area is full");
    uint16_t at = next_;
    laid_.push_back({0x04, at, bytes});
    next_ = (uint16_t)(next_ + bytes.size());
    return at;
}

uint16_t SongTables::order_list(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) b.push_back((uint8_t)w), b.push_back((uint8_t)(w >> 8));
    return place(b);
}

// Lays no bytes in the song area. A second call for the same song replaces its word.
void SongTables::header_word(int n, uint16_t address) {
    if (n < 1 || n > 42) throw std::out_of_range("songs are 1-42");
    words_[n] = address;
}

void SongTables::panning(int n, const SongPanning& panning) {
    if (n < 1 || n > 42) throw std::out_of_range("songs are 1-42");
    panning_[n] = panning;
}

uint16_t SongTables::song(int n, const SongHeader& header, const SongPanning& panning) {
    uint16_t at = place(header.bytes());
    header_word(n, at);
    // `this->` is needed because the parameter hides the method of the same name.
    this->panning(n, panning);
    return at;
}

// Appends to the cart and keeps its own data, so a second call on the same cart would add
// everything twice.
void SongTables::add_to(KitCart& cart) const {
    for (const auto& w : words_)
        cart.data.push_back({0x04, header_word_address(w.first), {(uint8_t)w.second, (uint8_t)(w.second >> 8)}});
    for (const auto& p : panning_) cart.data.push_back({0x04, panning_address(p.first), p.second.bytes()});
    for (const AsmCartData& d : laid_) cart.data.push_back(d);
}

SongOrder song_pattern(std::vector<uint8_t> bytes) { return SongOrder{SongOrder::pattern, std::move(bytes), 0}; }
SongOrder song_jump(int entry) { return SongOrder{SongOrder::jump, {}, entry}; }
SongOrder song_end() { return SongOrder{SongOrder::end, {}, 0}; }

// Works in three steps for each channel: lay the patterns, work out where each list entry will
// lie, then write the list with the addresses now known. Jumps can therefore lead forwards as well
// as backwards.
LaidSong lay_song(SongTables& tables, const std::array<std::vector<SongOrder>, 4>& channels) {
    LaidSong laid;
    for (int c = 0; c < 4; c++) {
        const std::vector<SongOrder>& list = channels[c];
        if (list.empty()) continue;
        std::vector<uint16_t> pattern_at(list.size(), 0);
        for (size_t k = 0; k < list.size(); k++)
            if (list[k].kind == SongOrder::pattern) pattern_at[k] = tables.place(list[k].bytes);
        // The list's entries: one word each, two for a jump.
        std::vector<uint16_t> entry_at;
        // The list is expected to start here, so nothing may be placed between this line and
        // order_list(). With the list at 5E40, the entries pattern, pattern, jump to 1 lie at
        // 5E40, 5E42 and 5E44, and the jump's words are FF00 and 5E42.
        uint16_t w = tables.next();
        for (const SongOrder& o : list) entry_at.push_back(w), w = (uint16_t)(w + (o.kind == SongOrder::jump ? 4 : 2));
        std::vector<uint16_t> words;
        for (size_t k = 0; k < list.size(); k++) {
            if (list[k].kind == SongOrder::pattern) words.push_back(pattern_at[k]);
            if (list[k].kind == SongOrder::jump) {
                if (list[k].target < 0 || list[k].target >= (int)list.size()) throw std::out_of_range("jump entry");
                words.push_back(0xFF00), words.push_back(entry_at[list[k].target]);
            }
            if (list[k].kind == SongOrder::end) words.push_back(0x0000);
        }
        laid.order[c] = tables.order_list(words);
        // Stays 0 when the list opens with a jump or an end, as only pattern entries have an
        // address.
        laid.first[c] = pattern_at[0];
    }
    return laid;
}

void start_song_records(KitMachine& m, const LaidSong& song, uint16_t lengths, uint8_t transpose) {
    m.set8("music_current", 0x01);
    m.set8("music_transpose", transpose);
    m.set16("length_table_ptr", lengths);
    for (int c = 0; c < 4; c++) {
        // A channel without an order list keeps whatever its record held before.
        if (!song.order[c]) continue;
        uint16_t record = (uint16_t)(0xA410 + 0x10 * c);
        m.poke(record, {(uint8_t)song.order[c], (uint8_t)(song.order[c] >> 8), 0x01, 0x00,
                        (uint8_t)song.first[c], (uint8_t)(song.first[c] >> 8)});
    }
}

// Later bytes replace earlier ones at the same address, and addresses wrap past FFFF.
void SoundRom::put(uint16_t a, const std::vector<uint8_t>& b) {
    for (size_t k = 0; k < b.size(); k++) bytes[(uint16_t)(a + k)] = b[k];
}

void SoundRom::deltas(uint16_t t, int n, int effect) {
    for (int k = 0; k < n; k++) {
        // The high part goes round 0000, 0100, FF00 while the low part grows by 3. Effect 5 gives
        // 0005, 0108, FF0B, 000E. Once 3 * k + effect passes 255, it carries into the high byte.
        uint16_t d = (uint16_t)((k % 3 == 2 ? 0xFF00 : k % 3 == 1 ? 0x0100 : 0) + 3 * k + effect);
        put((uint16_t)(t + 2 * k), {(uint8_t)(d >> 8), (uint8_t)d});
    }
}

KitCart sound_effect_cart(SoundChannel channel, const std::vector<uint16_t>& start, const std::vector<uint16_t>& update,
                          const std::map<uint16_t, uint8_t>& bytes, const std::vector<KitStandIn>& stand_ins) {
    SoundCart s;
    for (const KitStandIn& x : stand_ins) s.without.push_back(x.name);
    s.without.push_back("func_04_5638");
    // Runs to the longer of the two lists; an effect missing from one of them keeps the kit's
    // recording handler in that table.
    for (int n = 1; n < (int)start.size() || n < (int)update.size(); n++) {
        if (n < (int)start.size()) s.words.push_back({channel, true, n, start[n]});
        if (n < (int)update.size()) s.words.push_back({channel, false, n, update[n]});
    }
    KitCart cart = sound_cart(s);
    for (const KitStandIn& x : stand_ins) cart.stand_ins.push_back(x);
    cart.stand_ins.push_back({"func_04_5638", "ret"});
    add_sound_bytes(cart, bytes);
    return cart;
}

void add_sound_bytes(KitCart& cart, const std::map<uint16_t, uint8_t>& bytes) {
    for (const auto& b : bytes) {  // runs of consecutive bytes
        // The map yields addresses in rising order, so comparing with the last block is enough.
        // That block may be one the cart already had: a byte at 4E90 would extend the noise update
        // table if it was laid last.
        if (!cart.data.empty() && cart.data.back().bank == 0x04 &&
            cart.data.back().address + cart.data.back().bytes.size() == b.first)
            cart.data.back().bytes.push_back(b.second);
        else
            cart.data.push_back({0x04, b.first, {b.second}});
    }
}

::testing::AssertionResult sound_effect_frame(KitMachine& m, SoundChannel channel, uint8_t request) {
    // In the order of SoundChannel's values, which index it. The request bytes of the other
    // channels are left as they are.
    static const char* const kRequest[3] = {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise"};
    m.set8(kRequest[(int)channel], request);
    m.clear_bus_log();
    return sound_frame(m);
}
