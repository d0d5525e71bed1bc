// The noise effects of the sound driver (bank 0x04): the 11 start and update handlers, the start
// tail, the closing block, the end and the freq_block writer, and the music's drum, which plays
// effect 3 through the noise intake. Each effect runs through the per-frame update on a synthetic
// bank whose blocks carry their own number (NR41 of a register block, NR43 of a frequency block),
// so a written block names itself on the bus log. The expected writes come from a model of the
// effects' start and update rows, frame by frame, over the same synthetic bytes; the listings run
// translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
using Write = std::pair<uint16_t, uint8_t>;

constexpr uint16_t kNR41 = 0xFF20, kNR42 = 0xFF21, kNR43 = 0xFF22, kNR44 = 0xFF23;
constexpr uint16_t kCurrent = 0xA479, kTimer = 0xA503, kStep = 0xA508, kRepeat = 0xA530, kLock = 0xA539;
constexpr uint16_t kOwner = 0xA44F;
constexpr uint16_t kClosing = 0x519A, kDrumFirst = 0x4F60, kDrumSecond = 0x4F65;

// The handlers of effect n, in the start and update tables' order.
const uint16_t kStart[12] = {0, 0x4EB3, 0x4EEB, 0x4F4B, 0x4F6A, 0x4F82, 0x4FC5, 0x5008, 0x5030, 0x5086, 0x50DC, 0x511C};
const uint16_t kUpdate[12] = {0, 0x4EB9, 0x4EF6, 0x4F56, 0x4F76, 0x4F88, 0x4FCB, 0x5014, 0x5036, 0x508C, 0x50E7, 0x5122};
// The start block of effect n.
const uint16_t kStartBlock[12] = {0,      0x4EDC, 0x4F34, kDrumFirst, 0x4F7D, 0x4FAB,
                                  0x4FEA, 0x5026, 0x506D, 0x50C4,     0x5108, 0x5145};

// The synthetic bank: blocks at the addresses the handlers name, tables whose entries point at
// blocks of their own laid from 04:6000 on (song data, never listed).
struct Rom : SoundRom {
    Rom() { next_id = 0x60; }
    // NR41 = its number, NR42 (never 0x20 or 0x49), NR43, NR44 with the trigger, a frame count.
    void reg_block(uint16_t a) {
        put(a, {next_id, (uint8_t)(0x80 | (next_id & 0x3F)), (uint8_t)(next_id ^ 0x5A), 0x80, count()});
        next_id++;
    }
    void freq_block(uint16_t a) {  // NR43 = its number, NR44, frame count
        put(a, {next_id, 0xC0, count()});
        next_id++;
    }
    // A table of n words; entry k points at a new register block when reg(k), else a frequency block.
    template <class F>
    void table(uint16_t t, int n, F reg) {
        for (int k = 1; k <= n; k++) {
            put((uint16_t)(t + 2 * (k - 1)), {(uint8_t)next_block, (uint8_t)(next_block >> 8)});
            bool r = reg(k);
            if (r) reg_block(next_block); else freq_block(next_block);
            next_block = (uint16_t)(next_block + (r ? 5 : 3));
        }
    }
};

Rom make_rom() {
    Rom r;
    for (uint16_t a : kStartBlock)
        if (a) r.reg_block(a);
    r.reg_block(kDrumSecond);
    r.reg_block(0x502B);
    r.reg_block(kClosing);
    auto every = [](int) { return true; };
    auto none = [](int) { return false; };
    r.table(0x4ECE, 7, every);                                  // effect 1
    r.table(0x4F1E, 11, none);                                  // effect 2
    r.table(0x4F9D, 7, none);                                   // effect 5
    r.table(0x4FE0, 5, every);                                  // effect 6
    r.table(0x505B, 9, every);                                  // effect 8: whole blocks, their tails from 5 on
    r.table(0x50AE, 11, [](int k) { return k == 4 || k == 8; });  // effect 9
    r.table(0x50FC, 6, none);                                   // effect 10
    r.table(0x5137, 7, every);                                  // effect 11
    return r;
}

const Rom& rom() {
    static const Rom r = make_rom();
    return r;
}

void add_rom(KitCart& cart, const Rom& r) { add_sound_bytes(cart, r.bytes); }

SoundCart noise_sound_cart() {
    SoundCart s;
    for (int n = 1; n <= 11; n++) {
        s.words.push_back({SoundChannel::noise, true, n, kStart[n]});
        s.words.push_back({SoundChannel::noise, false, n, kUpdate[n]});
    }
    return s;
}

KitCart noise_cart(const Rom& r) {
    KitCart cart = sound_cart(noise_sound_cart());
    add_rom(cart, r);
    return cart;
}

KitProgram& noise_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        built = prog.build(noise_cart(rom()));
        EXPECT_TRUE(built);
    }
    return prog;
}

// --- The model: the start and update rows, over the synthetic bytes ---------------------------

struct State {
    uint8_t current = 0, timer = 0, step = 0, repeat = 0, lock = 0, owner = 0;
    bool operator==(const State& o) const {
        return current == o.current && timer == o.timer && step == o.step && repeat == o.repeat &&
               lock == o.lock && owner == o.owner;
    }
};

std::ostream& operator<<(std::ostream& out, const State& s) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{current %u, timer %u, step %u, repeat %u, lock %u, A44F %02X}", s.current,
                  s.timer, s.step, s.repeat, s.lock, s.owner);
    return out << buf;
}

struct Model {
    const Rom& r;
    State s;
    Writes w;  // this frame's writes to NR41-NR44

    explicit Model(const Rom& rom_) : r(rom_) {}

    void reg(uint16_t first, int n, uint16_t block) {
        for (int k = 0; k < n; k++) w.push_back({(uint16_t)(first + k), r.at((uint16_t)(block + k))});
        s.timer = r.at((uint16_t)(block + n));
    }
    void reg_block(uint16_t b) { reg(kNR41, 4, b); }
    void freq_block(uint16_t b) { reg(kNR43, 2, b); }
    uint16_t entry(uint16_t table, int n) const { return r.word((uint16_t)(table + 2 * (n - 1))); }
    void end() {
        s.current = 0, s.timer = 0, s.step = 0, s.repeat = 0, s.lock = 0;
        s.owner &= 0x7F;
    }
    void closing() { reg_block(kClosing), end(); }
    bool held() { return --s.timer != 0; }  // the countdown: true while the step lasts

    void start(uint8_t request) {
        w.clear();
        if (request == 0) return;
        if (s.lock) return;  // the intake refuses
        int n = request;
        if ((n == 4 || n == 7) && s.current == n) return;
        if (n == 2) s.repeat = 3;
        if (n == 10) s.repeat = 5;
        if (n == 3) {  // no tail
            s.current = 3;
            return reg_block(kDrumFirst);
        }
        s.current = request;
        s.timer = 0, s.step = 0;
        s.owner |= 0x80;
        reg_block(kStartBlock[n]);
    }

    void update() {
        w.clear();
        switch (s.current) {
        case 0: return;
        case 1:
            if (held()) return;
            if (++s.step == 8) return end();
            return reg_block(entry(0x4ECE, s.step));
        case 2:
            if (held()) return;
            if (++s.step == 12) return end();
            w.push_back({kNR42, (uint8_t)(s.step % 2 ? 0x20 : 0x49)});
            w.push_back({kNR41, 0x2F});
            return freq_block(entry(0x4F1E, s.step));
        case 3:
            s.current = 0;
            return reg_block(kDrumSecond);
        case 4:
            if (!held()) end();
            return;
        case 5:
            if (held()) return;
            if (++s.step == 8) return end();
            return freq_block(entry(0x4F9D, s.step));
        case 6:
            if (held()) return;
            if (++s.step == 6) return end();
            return reg_block(entry(0x4FE0, s.step));
        case 7:
            if (held()) return;
            if (++s.step == 2) return end();
            return reg_block(0x502B);
        case 8: {
            if (held()) return;
            if (++s.step == 10) return closing();
            uint16_t b = entry(0x505B, s.step);
            if (s.step < 5) return reg_block(b);
            w.push_back({kNR42, 0x20});
            return freq_block((uint16_t)(b + 2));
        }
        case 9: {
            if (held()) return;
            if (++s.step == 12) return end();
            uint16_t b = entry(0x50AE, s.step);
            return s.step == 4 || s.step == 8 ? reg_block(b) : freq_block(b);
        }
        case 10:
            if (held()) return;
            if (++s.step == 7) return closing();
            return freq_block(entry(0x50FC, s.step));
        case 11:
            if (held()) return;
            if (++s.step == 8) return end();
            return reg_block(entry(0x5137, s.step));
        }
    }
};

// --- The machine side -------------------------------------------------------------------------

State machine_state(const KitMachine& m) {
    State s;
    s.current = m.peek(kCurrent), s.timer = m.peek(kTimer), s.step = m.peek(kStep);
    s.repeat = m.peek(kRepeat), s.lock = m.peek(kLock), s.owner = m.peek(kOwner);
    return s;
}

void set_state(KitMachine& m, const State& s) {
    m.set8("sfx_current_noise", s.current), m.set8("sfx_timer_noise", s.timer);
    m.set8("sfx_step_noise", s.step), m.set8("sfx_repeat_noise", s.repeat);
    m.set8("sfx_lock_noise", s.lock), m.set8("channel_lock_a44f", s.owner);
}

Writes noise_writes(const KitMachine& m) { return sound_writes(m, kNR41, kNR44); }

// One driver frame with `request` in sfx_request_noise: the writes to NR41-NR44.
::testing::AssertionResult frame(KitMachine& m, uint8_t request, Writes& out) {
    m.set8("sfx_request_noise", request);
    m.clear_bus_log();
    ::testing::AssertionResult r = sound_frame(m);
    out = noise_writes(m);
    if (r && !m.listed_fallback_sites().empty())
        return ::testing::AssertionFailure() << "the interpreter ran at a listed address";
    return r;
}

struct EffectRun {
    std::vector<Writes> frames;  // frame 0 is the start's
    std::vector<State> states;   // after each frame
};

void prepare(KitMachine& m, const Model& model) {
    prepare_sound(m);
    watch_sound(m);
    set_state(m, model.s);
}

// Runs frames with the requests given (then 0) until the model's effect has ended, comparing
// every frame's writes and the state after it. `before` runs ahead of every frame.
template <class F>
void run_frames(KitMachine& m, Model& model, const std::vector<uint8_t>& requests, EffectRun* run, int limit,
                F before) {
    for (int f = 0; f < limit; f++) {
        before(m, model);
        uint8_t request = f < (int)requests.size() ? requests[f] : 0;
        if (request) model.start(request); else model.update();
        Writes got;
        ASSERT_TRUE(frame(m, request, got)) << "frame " << f;
        ASSERT_EQ(got, model.w) << "frame " << f << ", request " << (int)request;
        ASSERT_EQ(machine_state(m), model.s) << "frame " << f;
        EXPECT_EQ(m.get8("sfx_request_noise"), 0);
        if (run) run->frames.push_back(got), run->states.push_back(model.s);
        if (f + 1 >= (int)requests.size() && model.s.current == 0) return;
    }
    FAIL() << "the effect still plays after " << limit << " frames";
}

void run_frames(KitMachine& m, Model& model, const std::vector<uint8_t>& requests, EffectRun* run, int limit = 400) {
    run_frames(m, model, requests, run, limit, [](KitMachine&, Model&) {});
}

void run_effect(KitMachine& m, Model& model, uint8_t n, EffectRun* run = nullptr, int limit = 400) {
    prepare(m, model);
    run_frames(m, model, {n}, run, limit);
}

// One frame with `request`, compared with the model's frame.
::testing::AssertionResult one_frame(KitMachine& m, Model& model, uint8_t request) {
    if (request) model.start(request); else model.update();
    Writes got;
    ::testing::AssertionResult r = frame(m, request, got);
    if (!r) return r;
    if (got != model.w) return ::testing::AssertionFailure() << "the writes differ from the rows'";
    if (!(machine_state(m) == model.s))
        return ::testing::AssertionFailure() << "state " << machine_state(m) << ", the rows give " << model.s;
    return ::testing::AssertionSuccess();
}

uint16_t table_entry(uint16_t table, int n) { return rom().word((uint16_t)(table + 2 * (n - 1))); }
Writes block_writes(uint16_t block) {
    Writes w;
    for (int k = 0; k < 4; k++) w.push_back({(uint16_t)(kNR41 + k), rom().at((uint16_t)(block + k))});
    return w;
}
Writes freq_writes(uint16_t block) {
    return {{kNR43, rom().at(block)}, {kNR44, rom().at((uint16_t)(block + 1))}};
}

// --- One row per effect ------------------------------------------------------------------------

class NoiseEffectTable : public ::testing::TestWithParam<int> {};

TEST_P(NoiseEffectTable, plays_its_rows_frame_by_frame_and_ends_idle_without_a_register_write) {
    int n = GetParam();
    KitMachine m(noise_program());
    Model model(rom());
    model.s.owner = 0x05;   // the sequencer's bits 0-6 stay
    model.s.repeat = 0x33;  // an earlier effect's byte
    model.s.step = 0x44, model.s.timer = 0x55;
    EffectRun run;
    run_effect(m, model, (uint8_t)n, &run);
    if (HasFatalFailure()) return;
    ASSERT_GE(run.frames.size(), 2u);
    EXPECT_EQ(run.frames[0], block_writes(kStartBlock[n]));
    EXPECT_EQ(run.states[0].current, n);
    EXPECT_EQ(run.states[0].timer, rom().at((uint16_t)(kStartBlock[n] + 4)));
    State idle = machine_state(m);
    if (n == 3) {  // two frames, the music's channel throughout: step, repeat and owner untouched
        EXPECT_EQ(run.frames.size(), 2u);
        EXPECT_EQ(run.frames[1], block_writes(kDrumSecond));
        EXPECT_EQ(idle, (State{0, rom().at(kDrumSecond + 4), 0x44, 0x33, 0, 0x05}));
    } else {
        EXPECT_EQ(run.states[0].owner, 0x85);
        EXPECT_EQ(run.states[0].step, 0);
        // The end frame: nothing but the closing block of 8 and 10; the channel back, all cleared.
        EXPECT_EQ(run.frames.back(), n == 8 || n == 10 ? block_writes(kClosing) : Writes{});
        EXPECT_EQ(idle, (State{0, 0, 0, 0, 0, 0x05}));
    }
    Writes after;  // idle: nothing more
    ASSERT_TRUE(frame(m, 0, after));
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(machine_state(m), idle);
}

INSTANTIATE_TEST_SUITE_P(NoiseEffects, NoiseEffectTable, ::testing::Range(1, 12));

// --- Rows that deserve their own check -----------------------------------------------------------

// The frames after the start that wrote something, the end frame left out.
std::vector<size_t> block_frames(const EffectRun& run) {
    std::vector<size_t> out;
    for (size_t f = 1; f + 1 < run.frames.size(); f++)
        if (!run.frames[f].empty()) out.push_back(f);
    return out;
}

TEST(NoiseEffectRows, effect_2_writes_nr42_by_the_parity_of_the_step_just_counted_then_nr41_then_the_freq_block) {
    KitMachine m(noise_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 2, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<size_t> frames = block_frames(run);
    ASSERT_EQ(frames.size(), 11u);
    for (int k = 1; k <= 11; k++) {
        size_t f = frames[k - 1];
        EXPECT_EQ(run.states[f].step, k);
        Writes want = {{kNR42, (uint8_t)(k % 2 == 0 ? 0x49 : 0x20)}, {kNR41, 0x2F}};
        for (const Write& x : freq_writes(table_entry(0x4F1E, k))) want.push_back(x);
        EXPECT_EQ(run.frames[f], want) << "step " << k;
    }
    EXPECT_TRUE(run.frames.back().empty());  // the end at step 12 writes nothing
    EXPECT_EQ(run.states.back().step, 0);
    EXPECT_EQ(run.states[0].repeat, 3);
}

TEST(NoiseEffectRows, effect_8_writes_whole_blocks_at_steps_1_to_4_then_nr42_0x20_and_their_last_bytes_and_closes_at_10) {
    KitMachine m(noise_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 8, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<size_t> frames = block_frames(run);
    ASSERT_EQ(frames.size(), 9u);
    for (int k = 1; k <= 9; k++) {
        size_t f = frames[k - 1];
        uint16_t b = table_entry(0x505B, k);
        Writes want = k < 5 ? block_writes(b) : Writes{{kNR42, 0x20}, {kNR43, rom().at((uint16_t)(b + 2))},
                                                       {kNR44, rom().at((uint16_t)(b + 3))}};
        EXPECT_EQ(run.frames[f], want) << "step " << k;
        EXPECT_EQ(run.states[f].timer, rom().at((uint16_t)(b + 4))) << "step " << k;  // the count, byte 4 either way
    }
    // Step 10: the closing block, its count cleared by the end.
    EXPECT_EQ(run.frames.back(), block_writes(kClosing));
    EXPECT_EQ(run.states.back().timer, 0);
}

TEST(NoiseEffectRows, effect_10_plays_six_freq_blocks_and_closes_at_step_7) {
    KitMachine m(noise_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 10, &run);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<size_t> frames = block_frames(run);
    ASSERT_EQ(frames.size(), 6u);
    for (int k = 1; k <= 6; k++) EXPECT_EQ(run.frames[frames[k - 1]], freq_writes(table_entry(0x50FC, k))) << k;
    EXPECT_EQ(run.frames.back(), block_writes(kClosing));
    EXPECT_EQ(run.states[0].repeat, 5);
}

// The worked example: start 04:5086 with the block 04:50C4, update 04:508C over the table 04:50AE.
TEST(NoiseEffectRows, effect_9_plays_register_blocks_at_steps_4_and_8_and_freq_blocks_at_the_others_and_ends_at_12) {
    KitMachine m(noise_program());
    Model model(rom());
    EffectRun run;
    run_effect(m, model, 9, &run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run.frames[0], block_writes(0x50C4));
    EXPECT_EQ(run.states[0], (State{9, rom().at(0x50C4 + 4), 0, 0, 0, 0x80}));
    std::vector<size_t> frames = block_frames(run);
    ASSERT_EQ(frames.size(), 11u);
    for (int k = 1; k <= 11; k++) {
        uint16_t b = table_entry(0x50AE, k);
        EXPECT_EQ(run.frames[frames[k - 1]], k == 4 || k == 8 ? block_writes(b) : freq_writes(b)) << k;
        // Each step lasts its block's count: the next block comes that many frames later.
        size_t next = k < 11 ? frames[k] : run.frames.size() - 1;
        EXPECT_EQ(next - frames[k - 1], rom().at((uint16_t)(b + (k == 4 || k == 8 ? 4 : 2)))) << k;
    }
    EXPECT_TRUE(run.frames.back().empty());
}

// Effect 4 ends in the frame its start block's count runs out; a count of 0 holds 256 frames.
TEST(NoiseEffectRows, effect_4_ends_when_its_countdown_runs_out_and_a_count_of_0_holds_256_frames) {
    for (uint8_t c : {3, 0}) {
        Rom r = rom();
        r.bytes[0x4F7D + 4] = c;
        KitProgram prog;
        ASSERT_TRUE(prog.build(noise_cart(r)));
        KitMachine m(prog);
        Model model(r);
        EffectRun run;
        run_effect(m, model, 4, &run, 300);
        ASSERT_FALSE(HasFatalFailure()) << "count " << (int)c;
        EXPECT_EQ(run.frames.size() - 1, c ? c : 256u) << "count " << (int)c;
        for (size_t f = 1; f < run.frames.size(); f++) EXPECT_TRUE(run.frames[f].empty());
        EXPECT_EQ(run.states[run.frames.size() - 2].current, 4);
    }
}

// The end writes no register: the last block keeps sounding. The synthetic last block leaves the
// channel on (no length, a non-zero volume), and the sound unit still reports it on after the end.
TEST(NoiseEffectRows, an_end_writes_no_register_and_the_last_block_keeps_sounding) {
    Rom r = rom();
    r.put(table_entry(0x5137, 7), {0x3F, 0xF0, 0x44, 0x80, 0x01});  // effect 11's step 7
    KitProgram prog;
    ASSERT_TRUE(prog.build(noise_cart(r)));
    KitMachine m(prog);
    Model model(r);
    prepare(m, model);
    m.poke(0xFF26, {0x80});  // the sound unit on
    m.poke(0xFF25, {0xFF});
    EffectRun run;
    run_frames(m, model, {11}, &run, 100);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(run.frames.size(), 3u);
    EXPECT_EQ(run.frames[run.frames.size() - 2], (Writes{{kNR41, 0x3F}, {kNR42, 0xF0}, {kNR43, 0x44}, {kNR44, 0x80}}));
    EXPECT_TRUE(run.frames.back().empty());
    EXPECT_TRUE(sound_writes(m, 0xFF10, 0xFF23).empty());  // no register of any channel at the end
    EXPECT_EQ(m.peek(0xFF26) & 0x08, 0x08) << "channel 4 sounds on";
}

// sfx_repeat_noise is written by the starts of 2 and 10 and cleared by the end; no frame reads it:
// whatever it holds while the effect plays, the effects write the same and end in the same frame.
TEST(NoiseEffectRows, the_repeat_byte_is_set_by_2_and_10_cleared_by_the_end_and_changes_nothing) {
    for (uint8_t n : {2, 10}) {
        std::vector<Writes> plain;
        for (int poke : {-1, 0x00, 0x01, 0xFF}) {
            KitMachine m(noise_program());
            Model model(rom());
            EffectRun run;
            prepare(m, model);
            int f = 0;
            run_frames(m, model, {n}, &run, 400, [&](KitMachine& mm, Model& mo) {
                if (poke >= 0 && f++ > 0) mm.set8("sfx_repeat_noise", (uint8_t)poke), mo.s.repeat = (uint8_t)poke;
            });
            ASSERT_FALSE(HasFatalFailure()) << (int)n << "/" << poke;
            EXPECT_EQ(run.states[0].repeat, n == 2 ? 3 : 5);
            EXPECT_EQ(m.get8("sfx_repeat_noise"), 0);
            if (poke < 0) plain = run.frames;
            else EXPECT_EQ(run.frames, plain) << (int)n << "/" << poke;
        }
    }
}

// --- Effect 3, the drum's effect ----------------------------------------------------------------

// The writes in the bus log to NR41-NR44 and to SoundWork, the request bytes left out, in order.
Writes ordered(const KitMachine& m) {
    Writes out;
    for (const KitBusAccess& x : m.bus_log()) {
        bool work = x.address >= 0xA400 && x.address < 0xA600 && x.address != 0xA460 && x.address != 0xA468 &&
                    x.address != 0xA470 && x.address != 0xA478 && x.address != 0xA45E;
        bool noise = x.address >= kNR41 && x.address <= kNR44;
        if (x.write && (work || noise)) out.push_back({x.address, x.value});
    }
    return out;
}

Writes join(std::initializer_list<Writes> parts) {
    Writes out;
    for (const Writes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(NoiseEffectDrumEffect, the_start_writes_its_block_and_sets_current_3_without_the_tail_and_the_update_clears_first) {
    KitMachine m(noise_program());
    prepare_sound(m);
    set_state(m, State{0, 0x11, 0x07, 0x09, 0x00, 0x05});
    watch_sound(m);
    Writes w;
    ASSERT_TRUE(frame(m, 3, w));
    uint8_t first = rom().at(kDrumFirst + 4), second = rom().at(kDrumSecond + 4);
    EXPECT_EQ(ordered(m), join({{{kCurrent, 3}}, block_writes(kDrumFirst), {{kTimer, first}}}));
    EXPECT_EQ(machine_state(m), (State{3, first, 0x07, 0x09, 0x00, 0x05}));
    ASSERT_TRUE(frame(m, 0, w));
    EXPECT_EQ(ordered(m), join({{{kCurrent, 0}}, block_writes(kDrumSecond), {{kTimer, second}}}));
    EXPECT_EQ(machine_state(m), (State{0, second, 0x07, 0x09, 0x00, 0x05}));
    // Timer and step keep their values until the next tail clears them.
    ASSERT_TRUE(frame(m, 0, w));
    EXPECT_TRUE(ordered(m).empty());
    ASSERT_TRUE(frame(m, 1, w));
    EXPECT_EQ(ordered(m), join({{{kCurrent, 1}, {kTimer, 0}, {kStep, 0}, {kOwner, 0x85}}, block_writes(0x4EDC),
                                {{kTimer, rom().at(0x4EDC + 4)}}}));
}

// Effect 3 replacing a playing effect runs no end: the ownership bit stays set after its two
// frames, until a later end clears it.
TEST(NoiseEffectDrumEffect, replacing_a_playing_effect_leaves_the_ownership_bit_set_until_a_later_end) {
    KitMachine m(noise_program());
    Model model(rom());
    model.s.owner = 0x02;
    prepare(m, model);
    run_frames(m, model, {6, 0, 3}, nullptr, 10);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(machine_state(m).owner, 0x82);
    EXPECT_EQ(machine_state(m).current, 0);
    Writes w;
    for (int f = 0; f < 3; f++) {
        ASSERT_TRUE(frame(m, 0, w));
        EXPECT_TRUE(w.empty());
        EXPECT_EQ(machine_state(m).owner, 0x82);
    }
    run_frames(m, model, {7}, nullptr, 20);  // a later effect's end gives the channel back
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(machine_state(m).owner, 0x02);
}

// --- The start and the end on the bus log ------------------------------------------------------

TEST(NoiseEffectOrder, the_start_tail_copies_the_request_clears_timer_then_step_sets_the_bit_then_writes_the_block) {
    for (uint8_t n : {2, 10, 5}) {
        KitMachine m(noise_program());
        prepare_sound(m);
        set_state(m, State{0, 0x11, 0x22, 0x33, 0x00, 0x41});
        watch_sound(m);
        Writes w;
        ASSERT_TRUE(frame(m, n, w));
        uint16_t b = kStartBlock[n];
        Writes want;
        if (n == 2) want.push_back({kRepeat, 3});
        if (n == 10) want.push_back({kRepeat, 5});
        want = join({want, {{kCurrent, n}, {kTimer, 0}, {kStep, 0}, {kOwner, 0xC1}}, block_writes(b),
                     {{kTimer, rom().at((uint16_t)(b + 4))}}});
        EXPECT_EQ(ordered(m), want) << (int)n;
    }
}

TEST(NoiseEffectOrder, the_end_clears_current_timer_step_repeat_lock_in_this_order_then_the_bit) {
    KitMachine m(noise_program());
    prepare_sound(m);
    set_state(m, State{4, 1, 0x06, 0x03, 0x01, 0xC3});  // effect 4, its count running out
    watch_sound(m);
    Writes w;
    ASSERT_TRUE(frame(m, 0, w));
    EXPECT_EQ(ordered(m), (Writes{{kTimer, 0}, {kCurrent, 0}, {kTimer, 0}, {kStep, 0}, {kRepeat, 0}, {kLock, 0},
                                  {kOwner, 0x43}}));
}

TEST(NoiseEffectOrder, the_closing_writes_its_block_then_the_end_clears_its_count) {
    for (uint8_t n : {8, 10}) {
        KitMachine m(noise_program());
        prepare_sound(m);
        uint8_t last = n == 8 ? 9 : 6;
        set_state(m, State{n, 1, last, 0x05, 0x00, 0x80});
        watch_sound(m);
        Writes w;
        ASSERT_TRUE(frame(m, 0, w));
        EXPECT_EQ(ordered(m), join({{{kTimer, 0}, {kStep, (uint8_t)(last + 1)}}, block_writes(kClosing),
                                    {{kTimer, rom().at(kClosing + 4)}, {kCurrent, 0}, {kTimer, 0}, {kStep, 0},
                                     {kRepeat, 0}, {kLock, 0}, {kOwner, 0x00}}}))
            << (int)n;
    }
}

// --- Guards and the lock -------------------------------------------------------------------------

TEST(NoiseEffectGuards, a_request_for_4_during_4_or_7_during_7_is_dropped_and_costs_the_update) {
    struct Case { uint8_t playing, request; bool dropped; };
    for (Case c : {Case{4, 4, true}, Case{7, 7, true}, Case{4, 7, false}, Case{7, 4, false}, Case{1, 1, false}}) {
        KitMachine m(noise_program());
        Model model(rom());
        prepare(m, model);
        ASSERT_TRUE(one_frame(m, model, c.playing));
        m.set8("sfx_timer_noise", 1), model.s.timer = 1;  // the update would end the step in this frame
        State before = machine_state(m);
        ASSERT_TRUE(one_frame(m, model, c.request)) << (int)c.playing << "/" << (int)c.request;
        if (c.dropped) {
            EXPECT_TRUE(noise_writes(m).empty()) << (int)c.playing << "/" << (int)c.request;
            EXPECT_EQ(machine_state(m), before) << (int)c.playing << "/" << (int)c.request;
        } else {
            EXPECT_EQ(noise_writes(m), block_writes(kStartBlock[c.request])) << (int)c.playing << "/" << (int)c.request;
            EXPECT_EQ(machine_state(m).current, c.request);
            EXPECT_EQ(machine_state(m).step, 0);
        }
    }
}

TEST(NoiseEffectGuards, a_non_zero_lock_refuses_every_request_and_the_playing_effect_misses_its_update) {
    KitMachine m(noise_program());
    Model model(rom());
    model.s = State{1, 1, 0x02, 0x00, 0x01, 0x80};  // effect 1 at step 2, locked
    prepare(m, model);
    for (uint8_t r = 1; r <= 11; r++) {
        Writes w;
        ASSERT_TRUE(frame(m, r, w));
        EXPECT_TRUE(w.empty()) << (int)r;
        EXPECT_EQ(machine_state(m), model.s) << (int)r;
        EXPECT_EQ(m.get8("sfx_request_noise"), 0);
    }
    // Without a request the effect plays on, and its end clears the lock.
    run_frames(m, model, {}, nullptr, 100);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(machine_state(m).lock, 0);
}

// A cartridge with the other instruction forms (the bytes through HL, sub a, set/res, and 0x01,
// the other branch order of effect 8, effect 9's steps tested 8 first, C before B) plays the same.
TEST(NoiseEffectRows, a_cartridge_holding_the_other_forms_plays_the_same) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(noise_cart(rom())));
    prog.hold_alternative(1, {"body_04_4eb3.lst"});
    for (uint8_t n : {2, 3, 4, 8, 9, 10}) {
        KitMachine m(prog);
        Model model(rom());
        model.s.owner = 0x05;
        EffectRun run;
        run_effect(m, model, n, &run);
        ASSERT_FALSE(HasFatalFailure()) << "effect " << (int)n;
        EXPECT_TRUE(m.listed_fallback_sites().empty()) << "effect " << (int)n << ": the other forms run translated";
    }
}

// --- The drum through a song -------------------------------------------------------------------

// A song whose channel 4 plays the drum every third frame: the length command 0xA1 (3 frames),
// then drums, round and round. The sequencer runs as listed; the pitch effects and the decay step
// are logged returns.
const Bytes kDrumLengths = {0x01, 0x03, 0x02, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

struct DrumSong {
    KitProgram prog;
    std::unique_ptr<KitMachine> m;
    DrumSong() {
        SongTables t;
        uint16_t lengths = t.place(kDrumLengths);
        std::array<std::vector<SongOrder>, 4> channels;
        channels[3] = {song_pattern({0xA1, 0x1F, 0x1F, 0x1F, 0x1F, 0x00}), song_jump(0)};
        LaidSong laid = lay_song(t, channels);
        KitCart cart = noise_cart(rom());
        cart.stand_ins.push_back({"func_04_5817"});
        cart.stand_ins.push_back({"func_04_5899"});
        t.add_to(cart);
        EXPECT_TRUE(prog.build(cart));
        m = std::make_unique<KitMachine>(prog);
        prepare_sound(*m);
        start_song_records(*m, laid, lengths, 0);
        m->set8("pan_mode", 0x01);
        m->poke(0xA446, {0x11, 0x22, 0x33, 0x44, 0x55});  // the noise note's voice: the drum leaves it
        watch_sound(*m);
    }
    KitMachine& machine() { return *m; }
};

TEST(NoiseEffectDrum, the_drum_plays_effect_3_over_two_frames_while_the_channel_is_the_musics) {
    DrumSong song;
    KitMachine& m = song.machine();
    for (int round = 0; round < 3; round++) {
        Writes w;
        ASSERT_TRUE(frame(m, 0, w));  // the drum
        EXPECT_EQ(w, block_writes(kDrumFirst)) << round;
        EXPECT_EQ(m.get8("sfx_current_noise"), 3);
        EXPECT_EQ(m.get8("sfx_request_noise"), 0);
        ASSERT_TRUE(frame(m, 0, w));  // effect 3's update
        EXPECT_EQ(w, block_writes(kDrumSecond)) << round;
        EXPECT_EQ(m.get8("sfx_current_noise"), 0);
        ASSERT_TRUE(frame(m, 0, w));
        EXPECT_TRUE(w.empty()) << round;
        EXPECT_EQ(m.get8("channel_lock_a44f"), 0x00);
    }
    for (int k = 0; k < 5; k++) EXPECT_EQ(m.peek((uint16_t)(0xA446 + k)), 0x11 * (k + 1));
}

TEST(NoiseEffectDrum, nothing_while_a_noise_effect_owns_the_channel) {
    DrumSong song;
    KitMachine& m = song.machine();
    set_state(m, State{4, 0x10, 0x00, 0x00, 0x00, 0x80});
    for (int f = 0; f < 6; f++) {  // two drums
        Writes w;
        ASSERT_TRUE(frame(m, 0, w));
        EXPECT_TRUE(w.empty()) << f;
        EXPECT_EQ(machine_state(m), (State{4, (uint8_t)(0x0F - f), 0x00, 0x00, 0x00, 0x80})) << f;
    }
}

TEST(NoiseEffectDrum, a_request_of_the_same_frame_is_served_first_and_an_effect_started_through_the_tail_blocks_the_drum) {
    struct Case { uint8_t request; Writes want; uint8_t owner; };
    for (const Case& c : {Case{1, block_writes(0x4EDC), 0x80}, Case{9, block_writes(0x50C4), 0x80},
                          Case{3, join({block_writes(kDrumFirst), block_writes(kDrumFirst)}), 0x00}}) {
        DrumSong song;
        KitMachine& m = song.machine();
        Writes w;
        ASSERT_TRUE(frame(m, c.request, w));
        EXPECT_EQ(w, c.want) << (int)c.request;
        EXPECT_EQ(m.get8("sfx_current_noise"), c.request);
        EXPECT_EQ(m.get8("channel_lock_a44f"), c.owner);
    }
}

// Effect 3 over a playing effect keeps the ownership bit: the drum stays silent until an end.
TEST(NoiseEffectDrum, after_effect_3_replaced_a_playing_effect_the_drum_stays_silent_until_an_end) {
    DrumSong song;
    KitMachine& m = song.machine();
    Writes w;
    ASSERT_TRUE(frame(m, 7, w));  // frame 0: effect 7 through the tail; the drum of this frame blocked
    EXPECT_EQ(w, block_writes(0x5026));
    ASSERT_TRUE(frame(m, 3, w));  // frame 1: effect 3 replaces 7
    EXPECT_EQ(w, block_writes(kDrumFirst));
    ASSERT_TRUE(frame(m, 0, w));  // frame 2: effect 3's second block
    EXPECT_EQ(w, block_writes(kDrumSecond));
    EXPECT_EQ(machine_state(m).owner, 0x80);
    ASSERT_TRUE(frame(m, 0, w));  // frame 3: a drum, blocked by the bit
    EXPECT_TRUE(w.empty());
    ASSERT_TRUE(frame(m, 0, w));
    ASSERT_TRUE(frame(m, 0, w));
    ASSERT_TRUE(frame(m, 4, w));  // frame 6: a drum, and effect 4 served first through the tail
    EXPECT_EQ(w, block_writes(0x4F7D));
    int last = 6;  // the last frame run; the drums come in frames 0, 3, 6, ...
    do {           // effect 4 plays its count out; its end gives the channel back
        ASSERT_TRUE(frame(m, 0, w));
        last++;
    } while (machine_state(m).owner != 0x00 && last < 12);
    EXPECT_EQ(last, 6 + rom().at(0x4F7D + 4));
    while (last % 3 != 0) {
        ASSERT_TRUE(frame(m, 0, w));
        last++;
    }
    EXPECT_EQ(w, block_writes(kDrumFirst)) << "the first drum after the end plays (frame " << last << ")";
}

}  // namespace
