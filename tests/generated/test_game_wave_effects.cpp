// The wave effects of the sound driver (bank 0x04): the 24 start and update handlers, the start
// tails, the closing block, the end and the pattern loaders. Each effect runs through the
// per-frame update on a synthetic bank whose blocks carry their own number (NR30 of a register
// block, NR33 of a frequency block) and whose patterns differ, so a written block or pattern names
// itself on the bus log. The expected writes come from a model of the effects' start and update
// rows, frame by frame, over the same synthetic bytes; the listings run translated and
// interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

constexpr uint16_t kNR30 = 0xFF1A, kNR33 = 0xFF1D, kNR34 = 0xFF1E, kWaveRam = 0xFF30;
constexpr uint16_t kClosing = 0x4E3C;
constexpr uint16_t kMusicPattern = 0x7C00;  // the song's wave pattern in the tests (song data)

// The handlers of effect n, in the start and update tables' order.
const std::vector<uint16_t> kStart = {0,      0x475A, 0x480A, 0x489C, 0x48F7, 0x4932, 0x4994, 0x49F9, 0x4A34,
                             0x4AAF, 0x4AEA, 0x4AEA, 0x4B95, 0x4BC2, 0x4C2F, 0x4B1A, 0x4C48, 0x4C72,
                             0x4C8F, 0x4E42, 0x4CE1, 0x4D38, 0x4D6C, 0x4DAE, 0x4DEB};
const std::vector<uint16_t> kUpdate = {0,      0x4768, 0x4813, 0x48AA, 0x4908, 0x4943, 0x49B2, 0x4A0A, 0x4A45,
                              0x4AC0, 0x4AF6, 0x4AF6, 0x4B9D, 0x4BD6, 0x4C3B, 0x4B2B, 0x4C5B, 0x4C78,
                              0x4C98, 0x4E42, 0x4CF5, 0x4D41, 0x4D7D, 0x4DC2, 0x4D41};
// Start handler rows: the repeat (-1: none), the pattern, the start block, the base, the lock.
struct StartRow {
    int repeat;
    uint16_t pattern, block;
    bool base, lock;
};
const StartRow kStartRows[25] = {
    {},
    {2, 0x5BD6, 0x47D1, false, false},    {-1, 0x5BE6, 0x4866, false, false},
    {2, 0x5BE6, 0x48E2, false, false},    {0x24, 0x5BF6, 0x4926, true, false},
    {2, 0x5BE6, 0x4988, true, false},     {-1, 0x5B96, 0, false, false},  // 6: by the alternate flag
    {0x30, 0x5B96, 0x4A28, true, false},  {2, 0x5BE6, 0x4AA3, true, false},
    {0x14, 0x5BE6, 0x4ADE, true, true},   {-1, 0x5B96, 0x4B14, true, false},
    {-1, 0x5B96, 0x4B14, true, false},    {2, 0x5B96, 0x4B14, true, false},
    {2, 0x5B86, 0x4C13, true, false},     {-1, 0x4C1F, 0x4C42, false, false},
    {3, 0x5BF6, 0x4B83, true, false},     {8, 0x5B96, 0x4C6C, true, false},
    {8, 0x5B96, 0x4C89, true, false},     {-1, 0x5BE6, 0x4CB9, false, false},
    {},                                   {7, 0x4CD1, 0x4D32, true, true},
    {-1, 0x5B96, 0x4D60, false, false},   {0x0A, 0x5B96, 0x4DA8, true, false},
    {7, 0x5BA6, 0x4DE5, true, false},     {-1, 0x5B96, 0x4D60, false, false},
};

// The synthetic bank: the kit's, with register and frequency blocks and patterns of 16 bytes
// that differ from the first byte on.
struct Rom : SoundRom {
    // NR30 = its number, NR31, NR32, NR33 and NR34 a frequency 0x05nn with the trigger, a count.
    void reg_block(uint16_t a) {
        put(a, {next_id, (uint8_t)(0x40 | (next_id & 0x3F)), 0x20, (uint8_t)(next_id ^ 0x5A), 0x85, count()});
        next_id++;
    }
    void freq_block(uint16_t a) {  // NR33 = its number, NR34, frame count
        put(a, {next_id, 0x86, count()});
        next_id++;
    }
    // A table of n words; entry k points at a new register block when reg(k), else a frequency block.
    template <class F>
    void table(uint16_t t, int n, F reg) {
        for (int k = 1; k <= n; k++) {
            put((uint16_t)(t + 2 * (k - 1)), {(uint8_t)next_block, (uint8_t)(next_block >> 8)});
            bool r = reg(k);
            if (r) reg_block(next_block); else freq_block(next_block);
            next_block = (uint16_t)(next_block + (r ? 6 : 3));
        }
    }
    void pattern(uint16_t a, uint8_t tag) {
        for (int k = 0; k < 16; k++) bytes[(uint16_t)(a + k)] = (uint8_t)(tag + 0x11 * k);
    }
};

Rom make_rom() {
    Rom r;
    for (uint16_t a : {0x47D1, 0x4866, 0x48E2, 0x4926, 0x492C, 0x4988, 0x498E, 0x49E1, 0x49ED, 0x4A28,
                       0x4A2E, 0x4AA3, 0x4AA9, 0x4ADE, 0x4AE4, 0x4B14, 0x4B83, 0x4B89, 0x4B8F, 0x4BBC,
                       0x4C13, 0x4C19, 0x4C42, 0x4C6C, 0x4C89, 0x4CB9, 0x4D32, 0x4D60, 0x4DA8, 0x4DE5,
                       (int)kClosing})
        r.reg_block((uint16_t)a);
    for (uint16_t a : {0x498E, 0x4AA9, 0x4B89, 0x4B8F, 0x4C19})  // counts apart from the timer constants
        r.bytes[(uint16_t)(a + 5)] = 3;
    auto every = [](int) { return true; };
    r.table(0x47A3, 23, [](int k) { return k % 4 == 0; });  // effect 1: 4, 8, 12, 16, 20
    r.table(0x4844, 17, [](int k) { return k % 3 == 0; });  // effect 2: 3, 6, 9, 12, 15
    r.table(0x48D4, 7, [](int k) { return k == 4; });       // effect 3
    r.table(0x49D9, 2, every);                               // effect 6, flag clear
    r.table(0x49DD, 2, every);                               // effect 6, flag set
    r.table(0x4CAD, 6, every);                               // effect 18
    r.table(0x4D56, 5, every);                               // effects 21 and 24
    r.deltas(0x4924, 1, 4);
    r.deltas(0x4968, 16, 5);
    r.deltas(0x4A26, 1, 7);
    r.deltas(0x4A6B, 28, 8);
    r.deltas(0x4ADC, 1, 9);
    r.deltas(0x4B04, 8, 10);  // entries 9 and 10 are the start block's first four bytes
    r.deltas(0x4B5B, 20, 15);
    r.deltas(0x4BFB, 10, 13);
    r.deltas(0x4C6A, 1, 16);
    r.deltas(0x4C87, 1, 17);
    r.deltas(0x4D12, 16, 20);
    r.deltas(0x4DA4, 2, 22);
    r.deltas(0x4DE1, 2, 23);
    uint8_t tag = 0x01;
    for (uint16_t a : {0x5B86, 0x5B96, 0x5BA6, 0x5BD6, 0x5BE6, 0x5BF6, 0x4C1F, 0x4CD1, (int)kMusicPattern})
        r.pattern(a, tag++);
    return r;
}

const Rom& rom() {
    static const Rom r = make_rom();
    return r;
}

KitCart wave_cart(const Rom& r) {
    return sound_effect_cart(SoundChannel::wave, kStart, kUpdate, r.bytes);
}

KitProgram& wave_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        built = prog.build(wave_cart(rom()));
        EXPECT_TRUE(built);
    }
    return prog;
}

// --- The model: the start and update rows, over the synthetic bytes ---------------------------

struct State {
    uint8_t current = 0, timer = 0, step = 0, repeat = 0, lock = 0, owner = 0, alternate = 0;
    uint16_t freq = 0;
    bool operator==(const State& o) const {
        return current == o.current && timer == o.timer && step == o.step && repeat == o.repeat &&
               lock == o.lock && owner == o.owner && alternate == o.alternate && freq == o.freq;
    }
};

std::ostream& operator<<(std::ostream& out, const State& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "{current %u, timer %u, step %u, repeat %u, lock %u, A43F %02X, alt %u, freq %04X}",
                  s.current, s.timer, s.step, s.repeat, s.lock, s.owner, s.alternate, s.freq);
    return out << buf;
}

struct Model {
    const Rom& r;
    State s;
    uint16_t music = kMusicPattern;  // 0xA436/0xA437
    Writes w;                        // this frame's writes to NR30-NR34 and wave RAM

    explicit Model(const Rom& rom_) : r(rom_) {}

    uint8_t rom_byte(uint16_t a) const { return r.at(a); }
    void reg(uint16_t first, int n, uint16_t block) {
        for (int k = 0; k < n; k++) w.push_back({(uint16_t)(first + k), r.at((uint16_t)(block + k))});
        s.timer = r.at((uint16_t)(block + n));
    }
    void reg_block(uint16_t b) { reg(kNR30, 5, b); }
    void freq_block(uint16_t b) { reg(kNR33, 2, b); }
    void base(uint16_t b) { s.freq = (uint16_t)(r.at((uint16_t)(b + 3)) | (r.at((uint16_t)(b + 4)) & 0x0F) << 8); }
    void base_block(uint16_t b) { base(b), reg_block(b); }
    uint16_t entry(uint16_t table, int n) const { return r.word((uint16_t)(table + 2 * (n - 1))); }
    void freq_step(uint16_t table) {
        uint16_t a = (uint16_t)(table + 2 * (s.step - 1));
        s.freq = (uint16_t)(s.freq + (r.at(a) << 8 | r.at((uint16_t)(a + 1))));
        w.push_back({kNR33, (uint8_t)s.freq});
        w.push_back({kNR34, (uint8_t)(s.freq >> 8)});
    }
    void pattern(uint16_t a, const Rom* from) {
        w.push_back({kNR30, 0x00});
        for (int k = 0; k < 16; k++) {
            uint16_t at = (uint16_t)(a + k);
            w.push_back({(uint16_t)(kWaveRam + k), from ? from->at(at) : bank0[at]});
        }
    }
    uint8_t bank0[16] = {};  // 0x0000-0x000F as the cartridge holds them
    void end() {
        s.timer = 0, s.step = 0, s.current = 0, s.lock = 0;
        s.owner &= 0x7F;
        if (music < 0x4000) pattern(music, nullptr); else pattern(music, &r);
    }
    void closing() { reg_block(kClosing), end(); }
    bool held() { return --s.timer != 0; }  // the countdown: true while the step lasts
    bool repeat_over() { return --s.repeat == 0; }

    void start(uint8_t request) {
        w.clear();
        if (request == 0) return;
        if (s.lock && request != 0x14) return;  // the intake refuses
        int n = request;
        if (n == 19) return;
        if (n == 6 && s.current == 6) return;
        if (n == 24 && s.current != 0) return;
        const StartRow& row = kStartRows[n];
        if (row.repeat >= 0) s.repeat = (uint8_t)row.repeat;
        pattern(row.pattern, &r);
        uint16_t block = row.block;
        if (n == 6) {
            block = s.alternate ? 0x49E1 : 0x49ED;
            s.alternate = s.alternate ? (uint8_t)(s.alternate - 1) : 1;
        }
        if (row.base) base(block);
        if (row.lock) s.lock = 1;
        s.current = request;
        s.owner |= 0x80;
        s.timer = 0, s.step = 0;
        w.push_back({kNR30, 0x00});
        reg_block(block);
    }

    // The every-frame sweeps (4, 7, 9): the repeat, the block at `at`, else delta 1.
    void every_frame(uint8_t at, uint16_t block, uint16_t table) {
        if (repeat_over()) return closing();
        if (s.repeat == at) return base_block(block);
        s.step = 1;
        freq_step(table);
    }

    void update() {
        w.clear();
        switch (s.current) {
        case 0: case 19: return;
        case 1: {
            if (held()) return;
            if (++s.step == 24) {
                if (repeat_over()) return end();
                s.step = 12;
            }
            uint16_t b = entry(0x47A3, s.step);
            return s.step % 4 == 0 ? reg_block(b) : freq_block(b);
        }
        case 2: {
            if (held()) return;
            if (++s.step == 18) return end();
            uint16_t b = entry(0x4844, s.step);
            return s.step % 3 == 0 ? reg_block(b) : freq_block(b);
        }
        case 3: {
            if (held()) return;
            if (++s.step == 8) {
                if (repeat_over()) return end();
                s.step = 0;
                return reg_block(0x48E2);
            }
            uint16_t b = entry(0x48D4, s.step);
            return s.step == 4 ? reg_block(b) : freq_block(b);
        }
        case 4: return every_frame(0x12, 0x492C, 0x4924);
        case 7: return every_frame(0x18, 0x4A2E, 0x4A26);
        case 9: return every_frame(0x10, 0x4AE4, 0x4ADC);
        case 5: case 8: {
            if (held()) return;
            bool five = s.current == 5;
            if (++s.step == (five ? 17 : 29)) {
                if (repeat_over()) return closing();
                s.step = 0;
                return base_block(five ? 0x498E : 0x4AA9);
            }
            s.timer = five ? 2 : 1;
            return freq_step(five ? 0x4968 : 0x4A6B);
        }
        case 6:
            if (held()) return;
            if (++s.step == 3) return end();
            return reg_block(entry(s.alternate ? 0x49DD : 0x49D9, s.step));
        case 10: case 11:
            if (++s.step == 11) return closing();
            return freq_step(0x4B04);
        case 12:
            if (++s.step == 11) {
                if (repeat_over()) return closing();
                s.step = 0;
                return base_block(0x4BBC);
            }
            return freq_step(0x4B04);
        case 13:
            if (held()) return;
            s.timer = 2;
            if (++s.step == 11) {
                if (repeat_over()) return closing();
                s.step = 0;
                return base_block(0x4C19);
            }
            return freq_step(0x4BFB);
        case 14: if (!held()) end(); return;
        case 15:
            if (held()) return;
            s.timer = 2;
            if (++s.step == 21) {
                if (repeat_over()) return closing();
                s.step = 4;
                return base_block(s.repeat == 1 ? 0x4B8F : 0x4B89);
            }
            return freq_step(0x4B5B);
        case 16: case 17:
            if (repeat_over()) return end();
            s.step = 1;
            return freq_step(s.current == 16 ? 0x4C6A : 0x4C87);
        case 18:
            if (held()) return;
            if (++s.step == 7) return end();
            return reg_block(entry(0x4CAD, s.step));
        case 20:
            if (++s.step == 17) return closing();
            if (s.step == 9 && !repeat_over()) s.step = 1;
            return freq_step(0x4D12);
        case 21: case 24:
            if (held()) return;
            if (++s.step == 6) return end();
            return reg_block(entry(0x4D56, s.step));
        case 22:
            if (++s.step == 3) {
                if (repeat_over()) return end();
                if (s.repeat == 5) {
                    s.step = 0;
                    return base_block(0x4DA8);
                }
                s.step = 1;
            }
            return freq_step(0x4DA4);
        case 23:
            if (held()) return;
            s.timer = 2;
            if (++s.step == 3) {
                if (repeat_over()) return closing();
                s.step = 1;
            }
            return freq_step(0x4DE1);
        }
    }
};

// --- The machine side -------------------------------------------------------------------------

State machine_state(const KitMachine& m) {
    State s;
    s.current = m.get8("sfx_current_wave"), s.timer = m.get8("sfx_timer_wave");
    s.step = m.get8("sfx_step_wave"), s.repeat = m.get8("sfx_repeat_wave");
    s.lock = m.get8("sfx_lock_wave"), s.owner = m.get8("channel_lock_a43f");
    s.alternate = m.get8("sfx_alternate_wave");
    s.freq = (uint16_t)(m.peek(0xA533) | m.peek(0xA534) << 8);
    return s;
}

void set_state(KitMachine& m, const State& s, uint16_t music) {
    m.set8("sfx_current_wave", s.current), m.set8("sfx_timer_wave", s.timer);
    m.set8("sfx_step_wave", s.step), m.set8("sfx_repeat_wave", s.repeat);
    m.set8("sfx_lock_wave", s.lock), m.set8("channel_lock_a43f", s.owner);
    m.set8("sfx_alternate_wave", s.alternate);
    m.poke(0xA533, {(uint8_t)s.freq, (uint8_t)(s.freq >> 8)});
    m.poke(0xA436, {(uint8_t)music, (uint8_t)(music >> 8)});
}

// The writes to NR30-NR34 and wave RAM in the bus log, in order.
Writes wave_writes(const KitMachine& m) {
    Writes out;
    for (const auto& x : sound_writes(m, kNR30, 0xFF3F))
        if (x.first <= kNR34 || x.first >= kWaveRam) out.push_back(x);
    return out;
}

// One driver frame with `request` in sfx_request_wave: the writes to NR30-NR34 and wave RAM.
::testing::AssertionResult frame(KitMachine& m, uint8_t request, Writes& out) {
    ::testing::AssertionResult r = sound_effect_frame(m, SoundChannel::wave, request);
    out = wave_writes(m);
    return r;
}

struct EffectRun {
    std::vector<Writes> frames;  // frame 0 is the start's
    std::vector<State> states;   // after each frame
    std::vector<Writes> counters;  // each frame's writes to the timer and the step, in order
};

// Machine and model from the model's state, as prepared: SoundWork zero but for the state.
void prepare(KitMachine& m, Model& model) {
    prepare_sound(m);
    watch_sound(m);
    set_state(m, model.s, model.music);
    for (int k = 0; k < 16; k++) model.bank0[k] = m.peek((uint16_t)k);
}

// Runs frames with the requests given (then 0) until the model's effect has ended, comparing
// every frame's writes and the state after it.
void run_frames(KitMachine& m, Model& model, const std::vector<uint8_t>& requests, EffectRun* run, int limit) {
    for (int f = 0; f < limit; f++) {
        uint8_t request = f < (int)requests.size() ? requests[f] : 0;
        if (request) model.start(request); else model.update();
        Writes got;
        m.clear_calls();
        ASSERT_TRUE(frame(m, request, got)) << "frame " << f;
        // The handler's return went back into the per-frame update, which ran on to the sequencer.
        ASSERT_EQ(m.call_count("func_04_5638"), 1) << "frame " << f;
        ASSERT_EQ(got, model.w) << "frame " << f << ", request " << (int)request;
        ASSERT_EQ(machine_state(m), model.s) << "frame " << f;
        if (run) {
            run->frames.push_back(got), run->states.push_back(model.s);
            Writes c;
            for (const auto& x : sound_writes(m, 0xA502, 0xA506))
                if (x.first == 0xA502 || x.first == 0xA506) c.push_back(x);
            run->counters.push_back(c);
        }
        if (f + 1 >= (int)requests.size() && model.s.current == 0) return;
    }
    FAIL() << "the effect still plays after " << limit << " frames";
}

void run_effect(KitMachine& m, Model& model, uint8_t n, EffectRun* run = nullptr, int limit = 400) {
    prepare(m, model);
    run_frames(m, model, {n}, run, limit);
}

// The numbers of the blocks written after the start, in order: NR30 of a register block, NR33 of
// a frequency block (the start block and the closing block included, the end's NR30 = 0 not).
std::vector<uint8_t> ids(const EffectRun& run, uint16_t reg) {
    std::vector<uint8_t> out;
    for (size_t f = 1; f < run.frames.size(); f++) {
        const Writes& w = run.frames[f];
        for (size_t k = 0; k < w.size(); k++)
            if (w[k].first == reg && !(reg == kNR30 && w[k].second == 0x00)) out.push_back(w[k].second);
    }
    return out;
}
uint8_t block_id(uint16_t block) { return rom().at(block); }
uint16_t delta(uint16_t table, int k) {  // entry k, high byte first
    return (uint16_t)(rom().at((uint16_t)(table + 2 * (k - 1))) << 8 | rom().at((uint16_t)(table + 2 * (k - 1) + 1)));
}
uint16_t table_entry(uint16_t table, int n) { return rom().word((uint16_t)(table + 2 * (n - 1))); }
Writes pattern_writes(uint16_t a) {
    Writes w;
    for (int k = 0; k < 16; k++) w.push_back({(uint16_t)(kWaveRam + k), rom().at((uint16_t)(a + k))});
    return w;
}
Writes tail(const Writes& w, size_t n) { return Writes(w.end() - (long)std::min(n, w.size()), w.end()); }

// --- One row per effect ------------------------------------------------------------------------

class WaveEffectTable : public ::testing::TestWithParam<int> {};

TEST_P(WaveEffectTable, plays_its_rows_frame_by_frame_and_ends_idle_with_the_musics_pattern) {
    int n = GetParam();
    KitMachine m(wave_program());
    Model model(rom());
    model.s.owner = 0x05;                          // the sequencer's bits 0-6 stay
    model.s.repeat = 0x33, model.s.freq = 0x0234;  // an earlier effect's bytes
    EffectRun run;
    run_effect(m, model, (uint8_t)n, &run);
    if (HasFatalFailure()) return;
    if (n == 19) {
        EXPECT_TRUE(run.frames[0].empty());
        EXPECT_EQ(machine_state(m), model.s);
        return;
    }
    ASSERT_GE(run.frames.size(), 2u);
    // The start: the channel off, its pattern, the channel off again, the start block.
    const StartRow& row = kStartRows[n];
    uint16_t block = n == 6 ? 0x49ED : row.block;
    Writes start = {{kNR30, 0x00}};
    for (const auto& x : pattern_writes(row.pattern)) start.push_back(x);
    start.push_back({kNR30, 0x00});
    for (int k = 0; k < 5; k++) start.push_back({(uint16_t)(kNR30 + k), rom().at((uint16_t)(block + k))});
    EXPECT_EQ(run.frames[0], start);
    EXPECT_EQ(run.states[0].current, n);
    EXPECT_EQ(run.states[0].owner, 0x85);
    // The end: the channel off, the music's pattern back, idle, unlocked, the music's again.
    Writes back = {{kNR30, 0x00}};
    for (const auto& x : pattern_writes(kMusicPattern)) back.push_back(x);
    EXPECT_EQ(tail(run.frames.back(), 17), back);
    State idle = machine_state(m);
    EXPECT_EQ(idle.current, 0);
    EXPECT_EQ(idle.owner, 0x05);
    EXPECT_EQ(idle.lock, 0);
    EXPECT_EQ(idle.timer, 0);
    EXPECT_EQ(idle.step, 0);
    Writes after;  // idle: nothing more
    ASSERT_TRUE(frame(m, 0, after));
    EXPECT_TRUE(after.empty());
}

INSTANTIATE_TEST_SUITE_P(WaveEffects, WaveEffectTable, ::testing::Range(1, 25));

// --- Rows that deserve their own check -----------------------------------------------------------

// The step of each frame that wrote a block, with the register the block began at.
std::vector<std::pair<int, uint16_t>> block_steps(const EffectRun& run) {
    std::vector<std::pair<int, uint16_t>> out;
    for (size_t f = 1; f + 1 < run.frames.size(); f++)
        if (!run.frames[f].empty()) out.push_back({run.states[f].step, run.frames[f][0].first});
    return out;
}

TEST(WaveEffectRows, effect_1_plays_steps_1_to_23_then_12_to_23_with_register_blocks_at_every_fourth) {
    KitMachine m(wave_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 1, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::pair<int, uint16_t>> want;
    for (int pass = 0; pass < 2; pass++)
        for (int k = pass ? 12 : 1; k <= 23; k++)
            want.push_back({k, k == 4 || k == 8 || k == 12 || k == 16 || k == 20 ? kNR30 : kNR33});
    EXPECT_EQ(block_steps(run), want);
    // It ends in the frame in which the second step 23's count runs out: no closing block.
    EXPECT_EQ(run.frames.back().size(), 17u);
    size_t last = 0;
    for (size_t f = 1; f + 1 < run.frames.size(); f++)
        if (!run.frames[f].empty()) last = f;
    EXPECT_EQ(run.frames.size() - 1 - last, rom().at((uint16_t)(table_entry(0x47A3, 23) + 2)));
}

TEST(WaveEffectRows, effect_14_ends_when_its_start_blocks_count_runs_out_and_a_count_of_0_lasts_256) {
    for (uint8_t c : {3, 0}) {
        Rom r = rom();
        r.bytes[0x4C42 + 5] = c;
        KitProgram prog;
        ASSERT_TRUE(prog.build(wave_cart(r)));
        KitMachine m(prog);
        Model model(r);
        EffectRun run;
        run_effect(m, model, 14, &run, 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(run.frames.size() - 1, c ? c : 256u) << "count " << (int)c;
    }
}

TEST(WaveEffectRows, effect_2_writes_register_blocks_at_steps_3_6_9_12_15) {
    KitMachine m(wave_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 2, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int> regs;
    for (const auto& b : block_steps(run))
        if (b.second == kNR30) regs.push_back(b.first);
    EXPECT_EQ(regs, (std::vector<int>{3, 6, 9, 12, 15}));
    EXPECT_EQ(block_steps(run).size(), 17u);
}

TEST(WaveEffectRows, effect_3_goes_back_to_step_0_with_its_start_block_then_plays_the_steps_again) {
    KitMachine m(wave_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 3, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> want;
    for (int pass = 0; pass < 2; pass++) {
        if (pass) want.push_back(block_id(0x48E2));
        want.push_back(block_id(table_entry(0x48D4, 4)));
    }
    EXPECT_EQ(ids(run, kNR30), want);
    std::vector<int> steps;
    for (const auto& b : block_steps(run)) steps.push_back(b.first);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(WaveEffectRows, effects_4_7_9_step_every_frame_and_write_their_block_when_the_count_is_now_at_its_value) {
    struct Case { uint8_t n, repeat, at; uint16_t block, table; };
    for (Case c : {Case{4, 0x24, 0x12, 0x492C, 0x4924}, Case{7, 0x30, 0x18, 0x4A2E, 0x4A26},
                   Case{9, 0x14, 0x10, 0x4AE4, 0x4ADC}}) {
        KitMachine m(wave_program());
        Model model(rom());
        EffectRun run;
        run_effect(m, model, c.n, &run);
        ASSERT_FALSE(HasFatalFailure()) << "effect " << (int)c.n;
        // One frame of the start, one a frame until the count runs out, the closing then.
        ASSERT_EQ(run.frames.size(), (size_t)c.repeat + 1) << "effect " << (int)c.n;
        int block_frame = c.repeat - c.at;
        uint16_t base = (uint16_t)(rom().at((uint16_t)(c.block + 3)) | (rom().at((uint16_t)(c.block + 4)) & 0x0F) << 8);
        for (int f = 1; f < c.repeat; f++) {
            if (f == block_frame) {
                EXPECT_EQ(run.frames[f][0], (std::pair<uint16_t, uint8_t>{kNR30, block_id(c.block)})) << (int)c.n;
                EXPECT_EQ(run.states[f].freq, base) << (int)c.n;
            } else {
                ASSERT_EQ(run.frames[f].size(), 2u) << "effect " << (int)c.n << " frame " << f;
                EXPECT_EQ(run.states[f].step, 1);
                if (f == block_frame + 1) {
                    EXPECT_EQ(run.states[f].freq, (uint16_t)(base + delta(c.table, 1))) << (int)c.n;
                }
            }
        }
        EXPECT_EQ(run.frames.back()[0], (std::pair<uint16_t, uint8_t>{kNR30, block_id(kClosing)})) << (int)c.n;
    }
}

// The timer constant: stored after the step in 5 and 8, and only on the step path; stored right
// after the countdown, before the step, in 13, 15 and 23, where a block of the same frame then
// replaces it with its own count. Seen in the order of the writes to the timer and the step.
TEST(WaveEffectRows, the_timer_constant_comes_after_the_step_in_5_and_8_and_before_it_in_13_15_23) {
    struct Case { uint8_t n; uint8_t constant; bool first; };
    for (Case c : {Case{5, 2, false}, Case{8, 1, false}, Case{13, 2, true}, Case{15, 2, true}, Case{23, 2, true}}) {
        KitMachine m(wave_program());
        Model model(rom());
        EffectRun run;
        run_effect(m, model, c.n, &run);
        ASSERT_FALSE(HasFatalFailure()) << "effect " << (int)c.n;
        int steps = 0, blocks = 0;
        for (size_t f = 1; f + 1 < run.frames.size(); f++) {
            const Writes& w = run.frames[f];
            if (w.empty()) continue;
            const Writes& t = run.counters[f];
            const State& now = run.states[f];
            const std::pair<uint16_t, uint8_t> down{0xA502, 0x00}, constant{0xA502, c.constant};
            if (w[0].first == kNR33) {  // a frequency step: countdown, then the constant and the step
                steps++;
                std::pair<uint16_t, uint8_t> step{0xA506, now.step};
                Writes want = c.first ? Writes{down, constant, step} : Writes{down, step, constant};
                if (c.n == 23 && now.step == 1 && run.states[f - 1].step == 2)  // the end step, back to 1
                    want = {down, constant, {0xA506, 3}, {0xA506, 1}};
                EXPECT_EQ(t, want) << "effect " << (int)c.n << " frame " << f;
            } else {  // the pass's block: its count replaces the constant, which only 13-23 stored
                blocks++;
                ASSERT_GE(t.size(), 3u);
                EXPECT_EQ(t[1], c.first ? constant : (std::pair<uint16_t, uint8_t>{0xA506, (uint8_t)(c.n == 5 ? 17 : 29)}))
                    << "effect " << (int)c.n << " frame " << f;
                EXPECT_EQ(t.back().first, 0xA502);
                EXPECT_EQ(now.timer, t.back().second);
                EXPECT_NE(now.timer, c.constant) << "the synthetic blocks' counts differ from the constant";
            }
        }
        EXPECT_GT(steps, 0);
        EXPECT_EQ(blocks, c.n == 23 ? 0 : c.n == 15 ? 2 : 1) << "effect " << (int)c.n;
    }
}

TEST(WaveEffectRows, effect_15_takes_its_second_block_for_the_last_pass_by_count_1) {
    KitMachine m(wave_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 15, &run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ids(run, kNR30), (std::vector<uint8_t>{block_id(0x4B89), block_id(0x4B8F), block_id(kClosing)}));
    std::vector<int> steps;
    for (const auto& b : block_steps(run)) steps.push_back(b.first);
    std::vector<int> want;
    for (int k = 1; k <= 20; k++) want.push_back(k);
    for (int pass = 0; pass < 2; pass++) {
        want.push_back(4);
        for (int k = 5; k <= 20; k++) want.push_back(k);
    }
    EXPECT_EQ(steps, want);
}

TEST(WaveEffectRows, effect_20_plays_deltas_1_to_8_seven_times_then_9_to_16_and_closes_at_17) {
    KitMachine m(wave_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 20, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int> steps;
    for (size_t f = 1; f + 1 < run.states.size(); f++) steps.push_back(run.states[f].step);
    std::vector<int> want;
    for (int pass = 0; pass < 7; pass++)
        for (int k = 1; k <= 8; k++) want.push_back(k);
    for (int k = 9; k <= 16; k++) want.push_back(k);
    EXPECT_EQ(steps, want);
    EXPECT_EQ(run.frames.back()[0], (std::pair<uint16_t, uint8_t>{kNR30, block_id(kClosing)}));
    // The frequency: the start block's, plus every delta played.
    uint16_t freq = (uint16_t)(rom().at(0x4D32 + 3) | (rom().at(0x4D32 + 4) & 0x0F) << 8);
    for (int k : want) freq = (uint16_t)(freq + delta(0x4D12, k));
    EXPECT_EQ(machine_state(m).freq, freq);
}

TEST(WaveEffectRows, effect_22_writes_its_start_block_without_a_frequency_step_when_5_passes_are_left) {
    KitMachine m(wave_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 22, &run);
    ASSERT_FALSE(HasFatalFailure());
    int found = 0;
    for (size_t f = 1; f + 1 < run.frames.size(); f++) {
        if (run.states[f].repeat == 5 && run.states[f - 1].repeat == 6) {
            found++;
            Writes want;
            for (int k = 0; k < 5; k++) want.push_back({(uint16_t)(kNR30 + k), rom().at((uint16_t)(0x4DA8 + k))});
            EXPECT_EQ(run.frames[f], want);
            EXPECT_EQ(run.states[f].step, 0);
            EXPECT_EQ(run.states[f].freq, (uint16_t)(rom().at(0x4DA8 + 3) | (rom().at(0x4DA8 + 4) & 0x0F) << 8));
        }
    }
    EXPECT_EQ(found, 1);
    // Passes of delta 1 and 2: 9 full ones after the start; one frame the block; the end.
    EXPECT_EQ(ids(run, kNR30), (std::vector<uint8_t>{block_id(0x4DA8)}));
}

TEST(WaveEffectRows, effects_10_to_12_read_the_deltas_of_steps_9_and_10_from_their_start_block) {
    for (uint8_t n : {10, 11, 12}) {
        KitMachine m(wave_program());
        Model model(rom());
        EffectRun run;
        run_effect(m, model, n, &run);
        ASSERT_FALSE(HasFatalFailure()) << (int)n;
        uint16_t freq = (uint16_t)(rom().at(0x4B14 + 3) | (rom().at(0x4B14 + 4) & 0x0F) << 8);
        for (int k = 1; k <= 8; k++) freq = (uint16_t)(freq + delta(0x4B04, k));
        EXPECT_EQ(run.states[8].freq, freq) << (int)n;
        freq = (uint16_t)(freq + (rom().at(0x4B14) << 8 | rom().at(0x4B15)));
        EXPECT_EQ(run.frames[9], (Writes{{kNR33, (uint8_t)freq}, {kNR34, (uint8_t)(freq >> 8)}})) << (int)n;
        freq = (uint16_t)(freq + (rom().at(0x4B16) << 8 | rom().at(0x4B17)));
        EXPECT_EQ(run.frames[10], (Writes{{kNR33, (uint8_t)freq}, {kNR34, (uint8_t)(freq >> 8)}})) << (int)n;
        EXPECT_EQ(run.frames.size(), n == 12 ? 23u : 12u) << (int)n;
    }
}

// --- The start and the end on the bus log ------------------------------------------------------

// The writes to NR30-NR34, wave RAM and SoundWork in order, the request bytes left out.
Writes ordered(const KitMachine& m) {
    Writes out;
    for (const KitBusAccess& x : m.bus_log()) {
        bool work = x.address >= 0xA400 && x.address < 0xA600 && x.address != 0xA460 && x.address != 0xA468 &&
                    x.address != 0xA470 && x.address != 0xA478 && x.address != 0xA45E;
        bool wave = (x.address >= kNR30 && x.address <= kNR34) || (x.address >= kWaveRam && x.address <= 0xFF3F);
        if (x.write && (work || wave)) out.push_back({x.address, x.value});
    }
    return out;
}

TEST(WaveEffectOrder, the_start_writes_the_pattern_then_the_state_then_nr30_twice_and_the_block) {
    KitMachine m(wave_program());
    prepare_sound(m);
    m.set8("channel_lock_a43f", 0x05);
    m.set8("sfx_request_wave", 1);
    watch_sound(m);
    ASSERT_TRUE(sound_frame(m));
    auto at = [&](int k) { return rom().at((uint16_t)(0x47D1 + k)); };
    Writes want = {{0xA52F, 2}, {kNR30, 0}};
    for (const auto& x : pattern_writes(0x5BD6)) want.push_back(x);
    for (const auto& x : Writes{{0xA471, 1}, {0xA43F, 0x85}, {0xA502, 0}, {0xA506, 0}, {kNR30, 0}, {kNR30, at(0)},
                                {0xFF1B, at(1)}, {0xFF1C, at(2)}, {kNR33, at(3)}, {kNR34, at(4)}, {0xA502, at(5)}})
        want.push_back(x);
    EXPECT_EQ(ordered(m), want);
}

TEST(WaveEffectOrder, the_end_clears_turns_off_unlocks_gives_back_and_loads_the_musics_pattern) {
    for (uint16_t music : {kMusicPattern, (uint16_t)0x0000}) {
        KitMachine m(wave_program());
        prepare_sound(m);
        m.set8("sfx_current_wave", 14);
        m.set8("sfx_timer_wave", 1), m.set8("sfx_step_wave", 3), m.set8("sfx_lock_wave", 1);
        m.set8("channel_lock_a43f", 0x85);
        m.poke(0xA436, {(uint8_t)music, (uint8_t)(music >> 8)});
        watch_sound(m);
        ASSERT_TRUE(sound_frame(m));
        Writes want = {{0xA502, 0}, {0xA502, 0}, {0xA506, 0}, {0xA471, 0}, {kNR30, 0}, {0xA538, 0}, {0xA43F, 0x05}};
        for (int k = 0; k < 16; k++)  // the bank-0 bytes when no song set the address
            want.push_back({(uint16_t)(kWaveRam + k), music ? rom().at((uint16_t)(music + k)) : m.peek((uint16_t)k)});
        EXPECT_EQ(ordered(m), want) << "music pattern " << music;
        // The pattern's address is read from the channel record at the end.
        int reads = 0;
        for (const KitBusAccess& x : m.bus_log())
            if (!x.write && x.address == 0xA436) reads++;
        EXPECT_EQ(reads, 1);
    }
}

TEST(WaveEffectOrder, the_closing_writes_its_block_before_the_end) {
    KitMachine m(wave_program());
    prepare_sound(m);
    m.set8("sfx_current_wave", 10);
    m.set8("sfx_step_wave", 10);
    m.set8("channel_lock_a43f", 0x80);
    m.poke(0xA436, {(uint8_t)kMusicPattern, (uint8_t)(kMusicPattern >> 8)});
    watch_sound(m);
    ASSERT_TRUE(sound_frame(m));
    auto at = [&](int k) { return rom().at((uint16_t)(kClosing + k)); };
    Writes want = {{0xA506, 11}, {kNR30, at(0)}, {0xFF1B, at(1)}, {0xFF1C, at(2)}, {kNR33, at(3)}, {kNR34, at(4)},
                   {0xA502, at(5)}, {0xA502, 0}, {0xA506, 0}, {0xA471, 0}, {kNR30, 0}, {0xA538, 0}, {0xA43F, 0x00}};
    for (const auto& x : pattern_writes(kMusicPattern)) want.push_back(x);
    EXPECT_EQ(ordered(m), want);
}

// --- Guards, the lock and the alternation ------------------------------------------------------

class WaveEffectGuards : public ::testing::Test {
protected:
    KitMachine m{wave_program()};
    Model model{rom()};
    void SetUp() override { prepare(m, model); }
    // Frames with these requests, each compared with the model.
    void frames(const std::vector<uint8_t>& requests) {
        for (uint8_t r : requests) {
            if (r) model.start(r); else model.update();
            Writes got;
            ASSERT_TRUE(frame(m, r, got));
            ASSERT_EQ(got, model.w) << "request " << (int)r;
            ASSERT_EQ(machine_state(m), model.s) << "request " << (int)r;
        }
    }
};

TEST_F(WaveEffectGuards, requests_dropped_by_a_guard_change_nothing_and_cost_the_playing_effects_update) {
    struct Case { uint8_t playing, request; };
    for (Case c : {Case{6, 6}, Case{6, 24}, Case{1, 24}, Case{24, 24}, Case{1, 19}, Case{0, 19}, Case{20, 19}}) {
        model.s = State{};
        prepare(m, model);
        if (c.playing) {
            frames({c.playing});
            ASSERT_FALSE(HasFatalFailure());
        }
        m.set8("sfx_timer_wave", 1);  // the update would end the step in this frame
        State before = machine_state(m);
        Writes w;
        ASSERT_TRUE(frame(m, c.request, w));
        EXPECT_TRUE(w.empty()) << (int)c.playing << "/" << (int)c.request;
        EXPECT_EQ(machine_state(m), before) << (int)c.playing << "/" << (int)c.request;
        EXPECT_EQ(m.get8("sfx_request_wave"), 0);
    }
}

TEST_F(WaveEffectGuards, effect_24_from_idle_plays_effect_21s_blocks_as_24) {
    EffectRun run;
    run_frames(m, model, {24}, &run, 100);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run.states[0].current, 24);
    std::vector<uint8_t> want;
    for (int k = 1; k <= 5; k++) want.push_back(block_id(table_entry(0x4D56, k)));
    EXPECT_EQ(ids(run, kNR30), want);
    EXPECT_EQ(run.frames[0][18].second, block_id(0x4D60));
}

TEST_F(WaveEffectGuards, effect_6_alternates_its_variants_across_starts_and_across_stop_all) {
    auto start_block = [&]() { return wave_writes(m).at(18).second; };  // after NR30, 16 bytes, NR30
    frames({6});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(start_block(), block_id(0x49ED));
    for (int f = 0; f < 20 && model.s.current; f++) frames({0});
    ASSERT_FALSE(HasFatalFailure());
    frames({6});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(start_block(), block_id(0x49E1));
    // Stop-all during effect 6 leaves the flag: the next start takes the other variant.
    for (uint16_t want : {0x49ED, 0x49E1}) {
        ASSERT_TRUE(call_sound(m, "func_04_402d", 0x04));
        EXPECT_EQ(m.get8("sfx_current_wave"), 0);
        model.s = machine_state(m);
        frames({6});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(start_block(), block_id(want));
    }
}

TEST_F(WaveEffectGuards, effect_6_plays_the_table_of_its_variant) {
    for (int variant = 0; variant < 2; variant++) {
        EffectRun run;
        run_frames(m, model, {6}, &run, 40);
        ASSERT_FALSE(HasFatalFailure());
        uint16_t table = variant == 0 ? 0x49DD : 0x49D9;
        EXPECT_EQ(ids(run, kNR30), (std::vector<uint8_t>{block_id(table_entry(table, 1)), block_id(table_entry(table, 2))}));
        EXPECT_EQ(run.frames[0][18].second, block_id(variant == 0 ? 0x49ED : 0x49E1));
    }
}

TEST_F(WaveEffectGuards, locked_effects_9_and_20_take_only_request_0x14) {
    for (uint8_t locked : {9, 20}) {
        model.s = State{};
        prepare(m, model);
        frames({locked});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(m.get8("sfx_lock_wave"), 1);
        for (uint8_t r = 1; r <= 24; r++) {
            if (r == 0x14) continue;
            m.set8("sfx_timer_wave", 1);
            model.s.timer = 1;
            State before = machine_state(m);
            Writes w;
            ASSERT_TRUE(frame(m, r, w));
            EXPECT_TRUE(w.empty()) << (int)locked << "/" << (int)r;
            EXPECT_EQ(machine_state(m), before) << (int)locked << "/" << (int)r;
        }
        frames({0x14});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(m.get8("sfx_current_wave"), 0x14);
        EXPECT_EQ(m.get8("sfx_lock_wave"), 1);
    }
}

// A cartridge with the other instruction forms (the repeat count through HL, sub a, or a, C before
// B) plays the same.
TEST(WaveEffectRows, a_cartridge_holding_the_other_forms_plays_the_same) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(wave_cart(rom())));
    prog.hold_alternative(1, {"body_04_475a.lst"});
    for (uint8_t n : {1, 3, 6, 12, 16, 17, 22, 24}) {
        KitMachine m(prog);
        Model model(rom());
        model.s.owner = 0x05;
        run_effect(m, model, n);
        ASSERT_FALSE(HasFatalFailure()) << "effect " << (int)n;
        EXPECT_TRUE(m.listed_fallback_sites().empty()) << "effect " << (int)n << ": the other forms run translated";
    }
}

}  // namespace
