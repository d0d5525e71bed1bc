// The pulse effects of the sound driver (bank 0x04): the 24 start and update handlers, the start
// tails, the closing block and the end. Each effect runs through the per-frame update on a
// synthetic bank whose blocks carry their own number (NR10 of a register block, NR13 of a
// frequency block, NR23 of a pulse-2 block), so a written block names itself on the bus log. The
// expected writes come from a model of the effects' start and update rows, frame by frame, over
// the same synthetic bytes; the listings run translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

constexpr uint16_t kNR10 = 0xFF10, kNR11 = 0xFF11, kNR12 = 0xFF12, kNR13 = 0xFF13, kNR14 = 0xFF14;
constexpr uint16_t kNR21 = 0xFF16, kNR24 = 0xFF19;
constexpr uint16_t kVibrato1 = 0xA520;  // channel 1's vibrato count, also the pulse intake's opener
constexpr uint16_t kClosing = 0x46C6;   // the closing block, also effect 5's start block

// The handlers of effect n, in the start and update tables' order.
const std::vector<uint16_t> kStart = {0,      0x4127, 0x413A, 0x415E, 0x4188, 0x41A9, 0x41F3, 0x4217, 0x4238,
                             0x4271, 0x42B0, 0x42B2, 0x42E2, 0x434E, 0x438E, 0x43DC, 0x4408, 0x4465,
                             0x446B, 0x449C, 0x44D8, 0x4560, 0x459B, 0x45F1, 0x462C};
const std::vector<uint16_t> kUpdate = {0,      0x412D, 0x4140, 0x416A, 0x4193, 0x41B4, 0x41F9, 0x421D, 0x423E,
                              0x427F, 0x42B1, 0x42B8, 0x42F0, 0x435C, 0x4399, 0x43E5, 0x4419, 0x44AA,
                              0x4471, 0x44AA, 0x44DE, 0x456E, 0x45A1, 0x45FF, 0x463A};

// The synthetic bank: the kit's, with register, frequency and pulse-2 blocks.
struct Rom : SoundRom {
    // NR10 = its number, NR13 and NR14 a frequency 0x07nn, then a frame count of 1-3.
    void reg_block(uint16_t a) {
        put(a, {next_id, (uint8_t)(0x80 | (next_id & 0x3F)), 0xF0, next_id, 0x87, count()});
        next_id++;
    }
    void freq_block(uint16_t a) {  // NR13 = its number, NR14, frame count
        put(a, {next_id, 0x86, count()});
        next_id++;
    }
    void pulse2_block(uint16_t a) {  // NR21, NR22, NR23 = its number, NR24, frame count
        put(a, {0x80, 0xF0, next_id, 0x86, count()});
        next_id++;
    }
    // A table of n words, each pointing at a new block of the kind `size` (6, 3 or 5 bytes).
    void table(uint16_t t, int n, int size) {
        for (int k = 0; k < n; k++) {
            put((uint16_t)(t + 2 * k), {(uint8_t)next_block, (uint8_t)(next_block >> 8)});
            if (size == 6) reg_block(next_block);
            if (size == 3) freq_block(next_block);
            if (size == 5) pulse2_block(next_block);
            next_block = (uint16_t)(next_block + size);
        }
    }
};

Rom make_rom() {
    Rom r;
    for (uint16_t a : {0x4134, 0x4152, 0x4158, 0x417C, 0x4182, 0x41A3, 0x420B, 0x4211, 0x422F, 0x4259,
                       0x42AA, 0x42D3, 0x4343, 0x4388, 0x43CA, 0x4402, 0x448A, 0x44D2, 0x4542, 0x4595,
                       0x45DC, 0x4626, 0x467A, (int)kClosing})
        r.reg_block((uint16_t)a);
    r.freq_block(0x4235);
    r.table(0x41D3, 4, 6);   // effect 5
    r.table(0x4253, 3, 6);   // effect 8
    r.table(0x42CD, 3, 3);   // effect 11
    r.table(0x433F, 1, 5);   // effect 12: phase 1 a pulse-2 block
    r.table(0x4341, 1, 6);   //            phase 2 a register block
    r.table(0x43C0, 5, 6);   // effect 14
    r.table(0x43FA, 4, 6);   // effect 15
    r.table(0x4431, 4, 6);   // effect 16: start blocks by combo_count
    r.table(0x4439, 4, 3);   //            step blocks by combo_count
    r.table(0x4486, 2, 6);   // effect 18
    r.table(0x4514, 23, 3);  // effect 20
    r.table(0x45CC, 7, 3);   // effect 22: steps 1-7 frequency blocks
    r.table(0x45DA, 1, 6);   //            step 8 a register block
    for (int k = 0; k < 12; k++) r.put((uint16_t)(0x4333 + k), {(uint8_t)(2 + k % 3)});  // effect 12
    r.deltas(0x429E, 6, 9);
    r.deltas(0x4374, 10, 13);
    r.deltas(0x44C2, 8, 19);
    r.deltas(0x458D, 4, 21);
    r.deltas(0x461E, 4, 23);
    r.deltas(0x4652, 20, 24);
    return r;
}

const Rom& rom() {
    static const Rom r = make_rom();
    return r;
}

// The stop-all stand-in: what of stop-all's clearing the pulse effects rely on (the phase of
// effect 12, the current byte, timer, step, lock, opener and channel-1 lock byte).
const char* kStopAll =
    "xor a\nld (sfx_current_pulse),a\nld (sfx_timer_pulse),a\nld (sfx_step_pulse),a\n"
    "ld (sfx_phase_pulse),a\nld (sfx_lock_pulse),a\nld (vibrato_counter),a\nld (channel_lock),a\nret";

KitCart pulse_cart(const Rom& r, const std::vector<std::pair<uint16_t, Bytes>>& extra = {}) {
    std::map<uint16_t, uint8_t> bytes = r.bytes;
    for (const auto& e : extra)
        for (size_t k = 0; k < e.second.size(); k++) bytes[(uint16_t)(e.first + k)] = e.second[k];
    return sound_effect_cart(SoundChannel::pulse, kStart, kUpdate, bytes, {{"func_04_7f5e", kStopAll}});
}

KitProgram& pulse_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        built = prog.build(pulse_cart(rom()));
        EXPECT_TRUE(built);
    }
    return prog;
}

// --- The model: the start and update rows, over the synthetic bytes ---------------------------

struct State {
    uint8_t current = 0, timer = 0, step = 0, repeat = 0, phase = 0, lock = 0, opener = 0, owner = 0;
    uint16_t freq = 0;
    bool operator==(const State& o) const {
        return current == o.current && timer == o.timer && step == o.step && repeat == o.repeat &&
               phase == o.phase && lock == o.lock && opener == o.opener && owner == o.owner && freq == o.freq;
    }
};

std::ostream& operator<<(std::ostream& out, const State& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{current %u, timer %u, step %u, repeat %u, phase %u, lock %u, A520 %u, A41F %02X, freq %04X}",
                  s.current, s.timer, s.step, s.repeat, s.phase, s.lock, s.opener, s.owner, s.freq);
    return out << buf;
}

struct Model {
    const Rom& r;
    State s;
    uint8_t combo = 2;
    Writes w;  // this frame's writes to NR10-NR24

    explicit Model(const Rom& rom_) : r(rom_) {}

    void reg(uint16_t first, int n, uint16_t block) {
        for (int k = 0; k < n; k++) w.push_back({(uint16_t)(first + k), r.at((uint16_t)(block + k))});
        s.timer = r.at((uint16_t)(block + n));
    }
    void reg_block(uint16_t b) { reg(kNR10, 5, b); }
    void freq_block(uint16_t b) { reg(kNR13, 2, b); }
    void pulse2_block(uint16_t b) { reg(kNR21, 4, b); }
    uint16_t entry(uint16_t table, int n) const { return r.word((uint16_t)(table + 2 * (n - 1))); }
    void freq_step(uint16_t table) {
        uint16_t a = (uint16_t)(table + 2 * (s.step - 1));
        s.freq = (uint16_t)(s.freq + (r.at(a) << 8 | r.at((uint16_t)(a + 1))));
        w.push_back({kNR13, (uint8_t)s.freq});
        w.push_back({kNR14, (uint8_t)(s.freq >> 8)});
    }
    void end() {
        s.current = 0, s.timer = 0;
        w.push_back({kNR10, 0x00});
        s.step = 0, s.repeat = 0, s.opener = 0, s.lock = 0;
        s.owner &= 0x7F;
    }
    void closing() {
        reg_block(kClosing);
        end();
    }
    bool held() { return --s.timer != 0; }  // the countdown: true while the step lasts
    bool repeat_over() { return --s.repeat == 0; }

    void start(uint8_t request) {
        w.clear();
        int n = request;
        if (n == 3 && s.current == 3) return;
        if (n == 10) return;
        if (n == 16 && (combo == 0 || combo >= 5)) return;
        if (n == 12 || n == 15 || n == 17) s = State{0, 0, 0, s.repeat, 0, 0, 0, 0, s.freq};
        if (n == 17) n = 19;
        static const int kRepeat[25] = {-1, -1, -1, -1, 5,  2,  -1, -1, -1, 3, -1, -1, 6,
                                        12, 4,  -1, -1, -1, -1, 10, -1, 4,  -1, 4,  8};
        static const int kTail[25] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1,
                                      1, 0, 2, 2, 1, 0, 1, 1, 1, 0, 1, 1};  // 468A, 4685, 4680
        if (kRepeat[n] >= 0) s.repeat = (uint8_t)kRepeat[n];
        uint16_t block = 0;
        switch (n) {
        case 1: block = 0x4134; break;   case 2: block = 0x4152; break;  case 3: block = 0x417C; break;
        case 4: block = 0x41A3; break;   case 5: block = kClosing; break; case 6: block = 0x420B; break;
        case 7: block = 0x422F; break;   case 8: block = 0x4259; break;  case 9: block = 0x42AA; break;
        case 11: block = 0x42D3; break;  case 12: block = 0x4343; break; case 13: block = 0x4388; break;
        case 14: block = 0x43CA; break;  case 15: block = 0x4402; break; case 16: block = entry(0x4431, combo); break;
        case 18: block = 0x448A; break;  case 19: block = 0x44D2; break; case 20: block = 0x4542; break;
        case 21: block = 0x4595; break;  case 22: block = 0x45DC; break; case 23: block = 0x4626; break;
        case 24: block = 0x467A; break;
        }
        if (n == 9 || n == 13 || n == 19 || n == 21 || n == 23 || n == 24)
            s.freq = (uint16_t)(r.at((uint16_t)(block + 3)) | (r.at((uint16_t)(block + 4)) & 0x0F) << 8);
        if (kTail[n] == 2) s.opener = 1;
        if (kTail[n] >= 1) s.lock = 1;
        s.current = request, s.timer = 0, s.step = 0;
        s.owner |= 0x80;
        reg_block(block);
    }

    // A sweep's step: the step counted, at the end step the repeat, then the frequency step.
    void sweep(int end_step, int again, uint16_t table) {
        if (++s.step == end_step) {
            if (repeat_over()) return end();
            s.step = (uint8_t)again;
        }
        freq_step(table);
    }

    void update() {
        w.clear();
        switch (s.current) {
        case 0: return;
        case 1: if (!held()) end(); return;
        case 2: case 3: case 6: case 7: {
            if (held()) return;
            if (++s.step == 2) return end();
            if (s.current == 7) return freq_block(0x4235);
            return reg_block(s.current == 2 ? 0x4158 : s.current == 3 ? 0x4182 : 0x4211);
        }
        case 4: if (held()) return; if (repeat_over()) return end(); return reg_block(0x41A3);
        case 5:
            if (held()) return;
            if (++s.step == 5) {
                if (repeat_over()) return end();
                s.step = 1;
            }
            return reg_block(entry(0x41D3, s.step));
        case 8: if (held()) return; if (++s.step == 4) return end(); return reg_block(entry(0x4253, s.step));
        case 9: if (held()) return; s.timer = 5; return sweep(7, 1, 0x429E);
        case 10: return;
        case 11: if (held()) return; if (++s.step == 4) return closing(); return freq_block(entry(0x42CD, s.step));
        case 12: {
            if (held()) return;
            if (++s.phase == 3) {
                if (repeat_over()) return end();
                s.phase = 1;
            }
            uint16_t b = entry(0x433F, s.phase);
            if (s.phase == 1) pulse2_block(b); else reg_block(b);
            ++s.step;
            s.timer = r.at((uint16_t)(0x4333 + s.step - 1));
            return;
        }
        case 13: return sweep(11, 1, 0x4374);
        case 14:
            if (held()) return;
            if (++s.step == 6) return end();
            if (s.step == 2 && !repeat_over()) s.step = 1;
            return reg_block(entry(0x43C0, s.step));
        case 15: if (held()) return; if (++s.step == 5) return end(); return reg_block(entry(0x43FA, s.step));
        case 16: if (held()) return; if (++s.step == 2) return end(); return freq_block(entry(0x4439, combo));
        case 17: case 19: return sweep(9, 1, 0x44C2);
        case 18: if (held()) return; if (++s.step == 3) return end(); return reg_block(entry(0x4486, s.step));
        case 20:
            if (held()) return;
            if (++s.step == 24) return end();
            w.push_back({kNR12, (uint8_t)(s.step < 8 ? 0xA0 : s.step < 16 ? 0x40 : 0x20)});
            w.push_back({kNR10, 0x2F});
            w.push_back({kNR11, 0xBB});
            return freq_block(entry(0x4514, s.step));
        case 21: if (held()) return; s.timer = 4; return sweep(5, 1, 0x458D);
        case 22: {
            if (held()) return;
            if (++s.step == 9) return closing();
            uint16_t b = entry(0x45CC, s.step);
            if (s.step == 8) return reg_block(b);
            w.push_back({kNR12, (uint8_t)(s.step % 2 ? 0x30 : 0xB0)});
            return freq_block(b);
        }
        case 23: if (held()) return; s.timer = 4; return sweep(5, 1, 0x461E);
        case 24: return sweep(21, 9, 0x4652);
        }
    }
};

// --- The machine side -------------------------------------------------------------------------

State machine_state(const KitMachine& m) {
    State s;
    s.current = m.get8("sfx_current_pulse"), s.timer = m.get8("sfx_timer_pulse");
    s.step = m.get8("sfx_step_pulse"), s.repeat = m.get8("sfx_repeat_pulse");
    s.phase = m.get8("sfx_phase_pulse"), s.lock = m.get8("sfx_lock_pulse");
    s.opener = m.peek(kVibrato1), s.owner = m.get8("channel_lock");
    s.freq = (uint16_t)(m.peek(0xA531) | m.peek(0xA532) << 8);
    return s;
}

void set_state(KitMachine& m, const State& s) {
    m.set8("sfx_current_pulse", s.current), m.set8("sfx_timer_pulse", s.timer);
    m.set8("sfx_step_pulse", s.step), m.set8("sfx_repeat_pulse", s.repeat);
    m.set8("sfx_phase_pulse", s.phase), m.set8("sfx_lock_pulse", s.lock);
    m.poke(kVibrato1, {s.opener}), m.set8("channel_lock", s.owner);
    m.poke(0xA531, {(uint8_t)s.freq, (uint8_t)(s.freq >> 8)});
}

// One driver frame with `request` in sfx_request_pulse: the writes to NR10-NR24 it made.
::testing::AssertionResult frame(KitMachine& m, uint8_t request, Writes& out) {
    ::testing::AssertionResult r = sound_effect_frame(m, SoundChannel::pulse, request);
    out = sound_writes(m, kNR10, kNR24);
    return r;
}

struct EffectRun {
    std::vector<Writes> frames;  // frame 0 is the start's
    std::vector<State> states;   // after each frame
    int stop_alls = 0;           // calls of stop-all
};

// Starts effect `n` and runs it until the model's effect has ended, comparing every frame.
void run_effect(KitMachine& m, Model& model, uint8_t n, EffectRun* run = nullptr, int limit = 1200) {
    prepare_sound(m);
    watch_sound(m);
    m.set8("combo_count", model.combo);
    set_state(m, model.s);
    for (int f = 0; f < limit; f++) {
        uint8_t request = f == 0 ? n : 0;
        if (f == 0) model.start(request); else model.update();
        Writes got;
        m.clear_calls();
        ASSERT_TRUE(frame(m, request, got)) << "frame " << f;
        // The handler's return went back into the per-frame update, which ran on to the sequencer.
        ASSERT_EQ(m.call_count("func_04_5638"), 1) << "effect " << (int)n << ", frame " << f;
        ASSERT_EQ(got, model.w) << "effect " << (int)n << ", frame " << f;
        ASSERT_EQ(machine_state(m), model.s) << "effect " << (int)n << ", frame " << f;
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0);
        if (run) {
            run->frames.push_back(got), run->states.push_back(model.s);
            run->stop_alls += m.call_count("func_04_7f5e");
        }
        if (model.s.current == 0) return;
    }
    FAIL() << "effect " << (int)n << " still plays after " << limit << " frames";
}

// The frames (after the start) in which a block with that number was written: by NR10 for a
// register block, NR13 for a frequency block, NR23 for a pulse-2 block.
std::vector<uint8_t> ids(const EffectRun& run, uint16_t reg) {
    std::vector<uint8_t> out;
    for (const Writes& w : run.frames)
        for (const auto& x : w)
            if (x.first == reg) out.push_back(x.second);
    return out;
}
uint8_t block_id(uint16_t block) { return rom().at(block); }
uint8_t pulse2_id(uint16_t block) { return rom().at((uint16_t)(block + 2)); }
uint16_t table_entry(uint16_t table, int n) { return rom().word((uint16_t)(table + 2 * (n - 1))); }

// --- One row per effect ------------------------------------------------------------------------

class PulseEffectTable : public ::testing::TestWithParam<int> {};

TEST_P(PulseEffectTable, plays_its_rows_frame_by_frame_and_ends_idle_unlocked_and_the_musics) {
    int n = GetParam();
    KitMachine m(pulse_program());
    Model model(rom());
    model.s.owner = 0x05;  // the sequencer's loop count in bits 0-6 stays
    model.s.repeat = 0x33, model.s.freq = 0x1234;  // an earlier effect's bytes
    EffectRun run;
    run_effect(m, model, (uint8_t)n, &run);
    if (HasFatalFailure()) return;
    if (n == 10) {
        EXPECT_TRUE(run.frames[0].empty());
        return;
    }
    EXPECT_GE(run.frames.size(), 2u);
    State idle = machine_state(m);
    EXPECT_EQ(idle.current, 0);
    bool stops_all = n == 12 || n == 15 || n == 17;
    EXPECT_EQ(idle.owner, stops_all ? 0x00 : 0x05);
    EXPECT_EQ(idle.lock, 0);
    EXPECT_EQ(idle.opener, 0);
    EXPECT_EQ(run.frames.back().back(), (std::pair<uint16_t, uint8_t>{kNR10, 0x00})) << "the end's sweep off last";
    Writes after;  // idle: nothing more
    ASSERT_TRUE(frame(m, 0, after));
    EXPECT_TRUE(after.empty());
}

INSTANTIATE_TEST_SUITE_P(Effects, PulseEffectTable, ::testing::Range(1, 25));

// --- Rows that deserve their own check -----------------------------------------------------------

TEST(PulseEffectRows, effect_1_ends_in_the_frame_its_count_runs_out_and_a_count_of_0_lasts_256) {
    for (uint8_t c : {3, 0}) {
        Rom r = rom();
        r.bytes[0x4134 + 5] = c;
        KitProgram prog;
        ASSERT_TRUE(prog.build(pulse_cart(r)));
        KitMachine m(prog);
        Model model(r);
        EffectRun run;
        run_effect(m, model, 1, &run, 300);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(run.frames.size() - 1, c ? c : 256u) << "count " << (int)c;
    }
}

TEST(PulseEffectRows, effect_4_plays_its_block_five_times) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 4, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> want(5, block_id(0x41A3));  // the start's and four repeats
    want.push_back(0x00);                             // the end
    EXPECT_EQ(ids(run, kNR10), want);
}

TEST(PulseEffectRows, effect_5_plays_the_closing_block_then_its_four_blocks_twice) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 5, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> want = {block_id(kClosing)};
    for (int pass = 0; pass < 2; pass++)
        for (int k = 1; k <= 4; k++) want.push_back(block_id(table_entry(0x41D3, k)));
    want.push_back(0x00);
    EXPECT_EQ(ids(run, kNR10), want);
}

TEST(PulseEffectRows, effect_14_plays_entry_1_four_times_then_entries_2_to_5) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 14, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> want = {block_id(0x43CA)};
    for (int k : {1, 1, 1, 1, 2, 3, 4, 5}) want.push_back(block_id(table_entry(0x43C0, k)));
    want.push_back(0x00);
    EXPECT_EQ(ids(run, kNR10), want);
}

TEST(PulseEffectRows, effect_24_runs_steps_1_to_20_then_9_to_20_seven_times_adding_up_the_frequency) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 24, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int> steps;
    for (size_t f = 1; f + 1 < run.states.size(); f++) steps.push_back(run.states[f].step);
    std::vector<int> want;
    for (int k = 1; k <= 20; k++) want.push_back(k);
    for (int pass = 0; pass < 7; pass++)
        for (int k = 9; k <= 20; k++) want.push_back(k);
    EXPECT_EQ(steps, want);
    // The frequency: the start block's, plus every delta of the steps played, never reset.
    uint16_t freq = (uint16_t)(rom().at(0x467A + 3) | (rom().at(0x467A + 4) & 0x0F) << 8);
    for (int k : want) freq = (uint16_t)(freq + (rom().at((uint16_t)(0x4652 + 2 * (k - 1))) << 8 |
                                                  rom().at((uint16_t)(0x4652 + 2 * (k - 1) + 1))));
    EXPECT_EQ(machine_state(m).freq, freq);
    EXPECT_EQ(run.frames.size(), want.size() + 2) << "the start, the steps, the end";
}

TEST(PulseEffectRows, a_sweep_ends_when_its_end_step_finds_the_repeat_at_1_and_writes_no_frequency) {
    struct Sweep { uint8_t n; int end_step; };
    for (Sweep sw : {Sweep{9, 7}, Sweep{13, 11}, Sweep{19, 9}, Sweep{21, 5}, Sweep{23, 5}, Sweep{24, 21}}) {
        KitMachine m(pulse_program());
        Model model(rom());
        EffectRun run;
        run_effect(m, model, sw.n, &run);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(run.frames.back(), (Writes{{kNR10, 0x00}})) << "effect " << (int)sw.n;
        const State& before = run.states[run.states.size() - 2];
        EXPECT_EQ(before.repeat, 1) << "effect " << (int)sw.n;
        EXPECT_EQ(before.step, sw.end_step - 1) << "effect " << (int)sw.n;
    }
}

// NR12 of each step, from the writes: the value written in the frame of step k.
std::map<int, uint8_t> volume_by_step(const EffectRun& run) {
    std::map<int, uint8_t> out;
    for (size_t f = 1; f < run.frames.size(); f++)
        for (const auto& x : run.frames[f])
            if (x.first == kNR12) out[run.states[f].step] = x.second;
    return out;
}

TEST(PulseEffectRows, effect_20_lowers_the_volume_at_steps_8_and_16_and_ends_at_24) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 20, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::map<int, uint8_t> v = volume_by_step(run);
    EXPECT_EQ(v.size(), 23u);
    EXPECT_EQ(v[1], 0xA0);
    EXPECT_EQ(v[7], 0xA0);
    EXPECT_EQ(v[8], 0x40);
    EXPECT_EQ(v[15], 0x40);
    EXPECT_EQ(v[16], 0x20);
    EXPECT_EQ(v[23], 0x20);
    // Each step: NR12, NR10 = 0x2F, NR11 = 0xBB, then the block's NR13 and NR14.
    uint16_t b = table_entry(0x4514, 7);
    EXPECT_EQ(run.frames[run.frames.size() - 1], (Writes{{kNR10, 0x00}}));
    bool found = false;
    for (size_t f = 1; f < run.frames.size(); f++)
        if (run.states[f].step == 7 && !run.frames[f].empty()) {
            found = true;
            EXPECT_EQ(run.frames[f], (Writes{{kNR12, 0xA0}, {kNR10, 0x2F}, {kNR11, 0xBB},
                                             {kNR13, rom().at(b)}, {kNR14, rom().at((uint16_t)(b + 1))}}));
        }
    EXPECT_TRUE(found);
}

TEST(PulseEffectRows, effect_22_alternates_the_volume_writes_a_whole_block_at_8_and_closes_at_9) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 22, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::map<int, uint8_t> v = volume_by_step(run);
    EXPECT_EQ(v[8], rom().at((uint16_t)(table_entry(0x45CC, 8) + 2))) << "step 8: the block's own NR12";
    v.erase(8), v.erase(0);  // step 8's block and the closing block
    EXPECT_EQ(v, (std::map<int, uint8_t>{{1, 0x30}, {2, 0xB0}, {3, 0x30}, {4, 0xB0}, {5, 0x30}, {6, 0xB0}, {7, 0x30}}));
    std::vector<uint8_t> whole = ids(run, kNR10);  // start, step 8, closing, end
    EXPECT_EQ(whole, (std::vector<uint8_t>{block_id(0x45DC), block_id(table_entry(0x45CC, 8)), block_id(kClosing), 0x00}));
}

TEST(PulseEffectRows, effect_12_alternates_pulse_2_and_pulse_1_notes_six_times_on_its_durations) {
    KitMachine m(pulse_program());
    Model model(rom());
    model.s.phase = 2;  // stop-all clears it first
    EffectRun run;
    run_effect(m, model, 12, &run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run.stop_alls, 1);
    std::vector<uint8_t> p2 = ids(run, 0xFF18), p1 = ids(run, kNR10);
    EXPECT_EQ(p2, std::vector<uint8_t>(6, pulse2_id(table_entry(0x433F, 1))));
    std::vector<uint8_t> want1 = {block_id(0x4343)};
    for (int k = 0; k < 6; k++) want1.push_back(block_id(table_entry(0x433F, 2)));
    want1.push_back(0x00);
    EXPECT_EQ(p1, want1);
    // Note k (k = 1-12) lasts entry k of the duration table: the frames between the writes.
    std::vector<size_t> note_frames;
    for (size_t f = 1; f < run.frames.size(); f++)
        if (!run.frames[f].empty()) note_frames.push_back(f);
    ASSERT_EQ(note_frames.size(), 13u);  // twelve notes, the end
    EXPECT_EQ(note_frames[0], rom().at(0x4343 + 5)) << "the start block's count";
    for (int k = 1; k <= 12; k++)
        EXPECT_EQ(note_frames[k] - note_frames[k - 1], rom().at((uint16_t)(0x4333 + k - 1))) << "note " << k;
    // Pulse 2 is left as last written: no write to NR21-NR24 in the end frame.
    for (const auto& x : run.frames.back()) EXPECT_LT(x.first, kNR21);
}

TEST(PulseEffectRows, effect_16_refuses_combo_counts_0_and_5_and_follows_a_change_during_play) {
    for (uint8_t combo : {0, 5}) {
        KitMachine m(pulse_program());
        prepare_sound(m);
        watch_sound(m);
        m.set8("combo_count", combo);
        Writes w;
        ASSERT_TRUE(frame(m, 16, w));
        EXPECT_TRUE(w.empty()) << "combo " << (int)combo;
        EXPECT_EQ(machine_state(m), State{}) << "combo " << (int)combo;
    }
    for (uint8_t combo : {1, 4}) {
        const Rom& r = rom();
        KitMachine m(pulse_program());
        prepare_sound(m);
        watch_sound(m);
        m.set8("combo_count", combo);
        Writes w;
        ASSERT_TRUE(frame(m, 16, w));
        EXPECT_EQ(w.at(0).second, r.at(table_entry(0x4431, combo))) << "start block of combo " << (int)combo;
        EXPECT_EQ(m.peek(kVibrato1), 1);
        EXPECT_EQ(m.get8("sfx_lock_pulse"), 1);
        uint8_t later = combo == 1 ? 3 : 2;
        m.set8("combo_count", later);
        for (int f = r.at((uint16_t)(table_entry(0x4431, combo) + 5)); f > 0; f--) ASSERT_TRUE(frame(m, 0, w));
        uint16_t b = table_entry(0x4439, later);
        EXPECT_EQ(w, (Writes{{kNR13, r.at(b)}, {kNR14, r.at((uint16_t)(b + 1))}})) << "combo " << (int)combo;
    }
}

TEST(PulseEffectRows, effect_17_stops_all_then_plays_as_19_with_current_17) {
    KitMachine m(pulse_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 17, &run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run.stop_alls, 1);
    EXPECT_EQ(run.states[0].current, 17);
    EXPECT_EQ(run.states[0].repeat, 10);
    EXPECT_EQ(ids(run, kNR10).front(), block_id(0x44D2));
    EXPECT_EQ(run.frames.size(), 8u * 10 + 2) << "the start, 8 steps a pass for 10 passes, the end";
}

// A cartridge with the other instruction forms (the repeat count through HL, the step reset by its
// address before the block, effect 1's end jump first, sub a, set and res) plays every effect
// that has them frame by frame the same.
TEST(PulseEffectRows, a_cartridge_holding_the_other_forms_plays_the_same) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(pulse_cart(rom())));
    prog.hold_alternative(1, {"body_04_4127.lst"});
    for (uint8_t n : {1, 4, 5, 9, 12, 13, 14, 16, 19, 21, 23, 24}) {
        KitMachine m(prog);
        Model model(rom());
        model.s.owner = 0x05;
        run_effect(m, model, n);
        ASSERT_FALSE(HasFatalFailure()) << "effect " << (int)n;
        EXPECT_EQ(m.get8("channel_lock"), n == 12 ? 0x00 : 0x05) << "effect " << (int)n;
        EXPECT_TRUE(m.listed_fallback_sites().empty()) << "effect " << (int)n << ": the other forms run translated";
    }
}

// The start tail's and the end's writes, in order, on the bus log.
TEST(PulseEffectRows, the_start_tail_and_the_end_write_in_their_order) {
    KitMachine m(pulse_program());
    prepare_sound(m);
    m.set8("channel_lock", 0x05);
    m.set8("sfx_request_pulse", 1);
    watch_sound(m);
    ASSERT_TRUE(sound_frame(m));
    auto order = [&]() {
        Writes out;
        for (const KitBusAccess& x : m.bus_log())
            if (x.write && x.address != 0xFF24 && x.address != 0xA460 && x.address != 0xA468 &&
                x.address != 0xA470 && x.address != 0xA478 && x.address != 0xA45E)  // NR50, the requests
                out.push_back({x.address, x.value});
        return out;
    };
    const uint16_t b = 0x4134;
    auto at = [&](int k) { return rom().at((uint16_t)(b + k)); };
    EXPECT_EQ(order(), (Writes{{0xA461, 1}, {0xA500, 0}, {0xA504, 0}, {0xA41F, 0x85}, {kNR10, at(0)},
                               {kNR11, at(1)}, {kNR12, at(2)}, {kNR13, at(3)}, {kNR14, at(4)}, {0xA500, at(5)}}));
    m.set8("sfx_repeat_pulse", 7), m.poke(kVibrato1, {1}), m.set8("sfx_lock_pulse", 1);
    m.set8("sfx_timer_pulse", 1);
    m.clear_bus_log();
    ASSERT_TRUE(sound_frame(m));
    EXPECT_EQ(order(), (Writes{{0xA500, 0}, {0xA461, 0}, {0xA500, 0}, {kNR10, 0}, {0xA504, 0}, {0xA52D, 0},
                               {0xA520, 0}, {0xA536, 0}, {0xA41F, 0x05}}));
}

// --- The lock and the opener 0xA520 ------------------------------------------------------------

class PulseEffectLock : public ::testing::Test {
protected:
    KitMachine m{pulse_program()};
    Writes w;
    void SetUp() override {
        prepare_sound(m);
        watch_sound(m);
        m.set8("combo_count", 2);
    }
};

TEST_F(PulseEffectLock, an_effect_started_plainly_over_a_locked_one_stays_locked_to_its_end) {
    ASSERT_TRUE(frame(m, 8, w));        // locked
    m.poke(kVibrato1, {1});             // the music's vibrato count opens the intake
    ASSERT_TRUE(frame(m, 2, w));        // a plain start
    EXPECT_EQ(m.get8("sfx_current_pulse"), 2);
    EXPECT_EQ(m.get8("sfx_lock_pulse"), 1);
    m.poke(kVibrato1, {0});
    ASSERT_TRUE(frame(m, 1, w));        // refused: effect 2 keeps its timer
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(m.get8("sfx_current_pulse"), 2);
    EXPECT_EQ(m.get8("sfx_timer_pulse"), rom().at(0x4152 + 5));
    for (int f = 0; f < 20 && m.get8("sfx_current_pulse"); f++) ASSERT_TRUE(frame(m, 0, w));
    EXPECT_EQ(m.get8("sfx_current_pulse"), 0);
    EXPECT_EQ(m.get8("sfx_lock_pulse"), 0);
    ASSERT_TRUE(frame(m, 1, w));        // open again
    EXPECT_EQ(m.get8("sfx_current_pulse"), 1);
}

TEST_F(PulseEffectLock, the_opening_starts_take_any_request_and_keep_both_bytes_under_a_plain_start) {
    ASSERT_TRUE(frame(m, 15, w));
    EXPECT_EQ(m.peek(kVibrato1), 1);
    EXPECT_EQ(m.get8("sfx_lock_pulse"), 1);
    ASSERT_TRUE(frame(m, 6, w));        // not always accepted, yet taken
    EXPECT_EQ(m.get8("sfx_current_pulse"), 6);
    EXPECT_EQ(m.peek(kVibrato1), 1);
    EXPECT_EQ(m.get8("sfx_lock_pulse"), 1);
    for (int f = 0; f < 20 && m.get8("sfx_current_pulse"); f++) ASSERT_TRUE(frame(m, 0, w));
    EXPECT_EQ(m.peek(kVibrato1), 0) << "the end clears both";
    EXPECT_EQ(m.get8("sfx_lock_pulse"), 0);
    EXPECT_EQ(m.get8("channel_lock") & 0x80, 0);
}

TEST_F(PulseEffectLock, request_3_while_3_plays_and_request_10_change_nothing_and_cost_the_update) {
    struct Case { uint8_t playing, request; };
    for (Case c : {Case{3, 3}, Case{3, 10}, Case{9, 10}, Case{0, 10}}) {
        prepare_sound(m);
        watch_sound(m);
        if (c.playing) {
            ASSERT_TRUE(frame(m, c.playing, w));
        }
        State before = machine_state(m);
        ASSERT_TRUE(frame(m, c.request, w));
        EXPECT_TRUE(w.empty()) << (int)c.playing << "/" << (int)c.request;
        EXPECT_EQ(machine_state(m), before) << (int)c.playing << "/" << (int)c.request;
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0);
    }
}

}  // namespace
