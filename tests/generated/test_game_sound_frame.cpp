// The sound driver's frame (bank 0x04): the initialisation, the per-frame update and its order of
// work, the three effect intakes with their channel priority, the effect register routines, and
// the home-bank entries that reach them. Translated and interpreted in lockstep on the synthetic
// cartridge, with the sound fixtures (tests/support/sound_kit.h); register writes are read from
// the bus-access log, never back from the registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/dispatch/dispatch.h"
#include "tests/support/game_kit.h"
#include "tests/support/sound_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kZ = 0x80, kN = 0x40, kH = 0x20, kC = 0x10;

KitProgram& sound_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        SoundCart sc;
        sc.over_listed = true;  // the frame's branches and the song start seen as calls
        KitCart cart = sound_cart(sc);
        // Blocks and tables the register routines read, in bank 0x04's song data.
        cart.data.push_back({0x04, 0x7C00, {0x11, 0x22, 0x33, 0x44, 0x85, 0x07}});   // a 6-byte block
        cart.data.push_back({0x04, 0x7C10, {0xA1, 0xB2, 0xC3, 0xD4, 0x09}});         // a 5-byte block
        cart.data.push_back({0x04, 0x7C20, {0x00, 0x00, 0x00, 0xF8, 0xC7, 0x03}});   // byte 4 0xC7
        cart.data.push_back({0x04, 0x7C30, {0x00, 0x00, 0x00, 0x5A, 0x30, 0x03}});   // byte 4 0x30
        cart.data.push_back({0x04, 0x7C40, {0x00, 0x10, 0xFF, 0xF0}});               // deltas +0x10, -0x10
        Bytes words;
        for (int k = 0; k < 0x80; k++) words.push_back((uint8_t)k), words.push_back(0x60);
        cart.data.push_back({0x04, 0x7D00, words});  // word k: 0x6000 + k
        built = prog.build(cart);
        EXPECT_TRUE(built);
    }
    return prog;
}

struct Sound {
    KitMachine m;
    Sound() : m(sound_program()) {
        prepare_sound(m);
        watch_sound(m);
    }
};

SoundWrites writes(const Sound& s, std::initializer_list<uint16_t> addresses) {
    SoundWrites out;
    for (const KitBusAccess& x : s.m.bus_log())
        for (uint16_t a : addresses)
            if (x.write && x.address == a) out.push_back({x.address, x.value});
    return out;
}

// --- Initialisation ---------------------------------------------------------------------------

TEST(SoundDriverInit, clears_sound_work_then_turns_the_unit_on_sets_volume_and_routes_all_channels) {
    Sound s;
    s.m.fill(0xA400, 0x200, 0xAA);
    ASSERT_TRUE(s.m.call("func_04_4000"));
    for (uint16_t a = 0xA400; a < 0xA600; a++) ASSERT_EQ(s.m.peek(a), 0x00) << std::hex << a;
    EXPECT_EQ(sound_writes(s.m), (SoundWrites{{0xFF26, 0x80}, {0xFF24, 0x77}, {0xFF25, 0xFF}}));
    // Every byte of SoundWork written once, before the first register write.
    EXPECT_EQ(sound_writes(s.m, 0xA400, 0xA5FF).size(), 0x200u);
    EXPECT_EQ(s.m.bus_log().at(0x200).address, 0xFF26) << s.m.bus_log().at(0x200);
}

TEST(SoundDriverInit, the_second_entry_clears_from_hl_to_the_end_of_its_page) {
    Sound s;
    s.m.fill(0xA400, 0x200, 0xAA);
    s.m.set_registers({{"hl", 0xA480}});
    ASSERT_TRUE(call_sound(s.m, "func_04_4003", 0x00));
    for (uint16_t a = 0xA400; a < 0xA480; a++) ASSERT_EQ(s.m.peek(a), 0xAA) << std::hex << a;
    for (uint16_t a = 0xA480; a < 0xA600; a++) ASSERT_EQ(s.m.peek(a), 0x00) << std::hex << a;
    EXPECT_EQ(sound_writes(s.m), (SoundWrites{{0xFF26, 0x80}, {0xFF24, 0x77}, {0xFF25, 0xFF}}));
}

// --- The per-frame update ---------------------------------------------------------------------

struct FrameCase {
    const char* what;
    uint8_t command, paused, music, quiet, pulse, wave, noise;
    Calls calls;          // stand-ins run, in order
    SoundWrites nr50;     // the sound-register writes of the frame
    uint8_t music_current;
};

TEST(SoundDriverFrame, each_frame_runs_its_branches_in_order_and_clears_every_request) {
    const std::string song = "func_04_52e0", seq = "func_04_5638";
    const std::string p3 = sound_handler_name(SoundChannel::pulse, true, 3);
    const std::string w4 = sound_handler_name(SoundChannel::wave, true, 4);
    const std::string n5 = sound_handler_name(SoundChannel::noise, true, 5);
    const SoundWrites loud = {{0xFF24, 0x77}}, quiet = {{0xFF24, 0x33}}, none = {};
    const FrameCase cases[] = {
        {"idle", 0, 0, 0x00, 0, 0, 0, 0, {seq}, loud, 0x00},
        {"quiet", 0, 0, 0x00, 1, 0, 0, 0, {seq}, quiet, 0x00},
        {"three effects", 0, 0, 0x00, 0, 3, 4, 5, {p3, w4, n5, seq}, loud, 0x00},
        {"song 5 with pulse 3", 0, 0, 0x05, 0, 3, 0, 0, {song, seq}, none, 0x05},
        {"song 5 while quiet", 0, 0, 0x05, 1, 0, 0, 0, {song, seq}, none, 0x05},
        {"song 0x30", 0, 0, 0x30, 0, 0, 0, 0, {song, seq}, none, 0x30},
        {"stop all", 0, 0, 0xFF, 0, 0, 4, 0, {song, seq}, none, 0xFF},
        {"pause while paused", 1, 1, 0x05, 0, 3, 0, 0, {"func_04_58f7"}, none, 0x00},
        {"pause", 1, 0, 0x00, 0, 3, 0, 0, {"func_04_58f7"}, none, 0x00},
        {"paused", 0, 1, 0x05, 0, 3, 4, 5, {"func_04_5936"}, none, 0x00},
        {"resume unpaused", 2, 0, 0x00, 0, 3, 0, 0, {"func_04_5926", p3, seq}, loud, 0x00},
        {"resume with a song", 2, 1, 0x07, 0, 0, 0, 0, {"func_04_5926", song, seq}, none, 0x07},
        {"other command", 3, 0, 0x00, 0, 0, 0, 0, {seq}, loud, 0x00},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Sound s;
        s.m.set8("sound_command", c.command);
        s.m.set8("sound_paused", c.paused);
        s.m.set8("music_request", c.music);
        s.m.set8("sound_quiet", c.quiet);
        s.m.set8("sfx_request_pulse", c.pulse);
        s.m.set8("sfx_request_wave", c.wave);
        s.m.set8("sfx_request_noise", c.noise);
        s.m.clear_calls();
        ASSERT_TRUE(sound_frame(s.m));
        EXPECT_EQ(s.m.calls(), c.calls);
        EXPECT_EQ(sound_writes(s.m), c.nr50);
        EXPECT_EQ(s.m.get8("music_current"), c.music_current);
        // The requests are cleared last, pulse, music, wave, noise, command, whatever ran.
        SoundWrites cleared = writes(s, {0xA460, 0xA468, 0xA470, 0xA478, 0xA45E});
        EXPECT_EQ(cleared, (SoundWrites{{0xA460, 0}, {0xA468, 0}, {0xA470, 0}, {0xA478, 0}, {0xA45E, 0}}));
        const std::vector<KitBusAccess>& log = s.m.bus_log();
        ASSERT_GE(log.size(), 5u);
        EXPECT_EQ(log.back().address, 0xA45E) << "the command is cleared last";
        if (c.music_current) {  // the song start ran
            EXPECT_EQ(writes(s, {0xA469}), (SoundWrites{{0xA469, c.music}}));
            SoundSeen start = sound_seen(s.m, kSongStartRecord);
            EXPECT_EQ(start.a, c.music);
            EXPECT_EQ(start.hl, 0xA469);
            EXPECT_EQ(start.ret, 0x407C);
        } else {
            EXPECT_TRUE(writes(s, {0xA469}).empty());
        }
    }
}

TEST(SoundDriverFrame, each_intake_gets_its_channel_pointers_and_its_handler_returns_into_the_frame) {
    Sound s;
    s.m.set8("sfx_request_pulse", 0x14);
    s.m.set8("sfx_current_wave", 0x02);
    s.m.set8("sfx_request_noise", 0x0B);
    s.m.log_bus({{0xFF24, 0xFF24}, {kSoundRecords, kSoundRecords + 0x2F}});
    s.m.clear_bus_log();
    ASSERT_TRUE(sound_frame(s.m));
    // NR50 is written before the first intake runs its handler.
    const std::vector<KitBusAccess>& log = s.m.bus_log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().address, 0xFF24) << log.front();
    EXPECT_EQ(sound_seen(s.m, 0), (SoundSeen{0x26, 0xA504, 0xA500, sound_handler(SoundChannel::pulse, true, 0x14), 0x405E}));
    EXPECT_EQ(sound_seen(s.m, 1), (SoundSeen{0x02, 0xA506, 0xA502, sound_handler(SoundChannel::wave, false, 2), 0x4061}));
    EXPECT_EQ(sound_seen(s.m, 2), (SoundSeen{0x14, 0xA508, 0xA503, sound_handler(SoundChannel::noise, true, 0x0B), 0x4064}));
}

// --- The effect intakes -----------------------------------------------------------------------

struct IntakeCase {
    SoundChannel channel;
    uint8_t request, current, lock, vibrato;
    int start;   // the start handler run (effect number), or 0
    int update;  // the update handler run, or 0
};

TEST(SoundEffectIntake, a_request_starts_updates_or_is_refused_by_the_lock) {
    using C = SoundChannel;
    const IntakeCase cases[] = {
        // Pulse: the always-accepted numbers pass the lock, any other only while 0xA520 is set.
        {C::pulse, 0x09, 0x05, 1, 0, 0x09, 0}, {C::pulse, 0x0C, 0x05, 1, 0, 0x0C, 0},
        {C::pulse, 0x0F, 0x05, 1, 0, 0x0F, 0}, {C::pulse, 0x10, 0x05, 1, 0, 0x10, 0},
        {C::pulse, 0x11, 0x05, 1, 0, 0x11, 0}, {C::pulse, 0x13, 0x05, 1, 0, 0x13, 0},
        {C::pulse, 0x14, 0x05, 1, 0, 0x14, 0}, {C::pulse, 0x17, 0x05, 1, 0, 0x17, 0},
        {C::pulse, 0x05, 0x07, 1, 0, 0, 0},     // refused: the playing effect misses its update too
        {C::pulse, 0x12, 0x07, 1, 0, 0, 0},
        {C::pulse, 0x05, 0x07, 1, 1, 0x05, 0},  // 0xA520 set: any request passes
        {C::pulse, 0x05, 0x07, 0, 0, 0x05, 0},
        {C::pulse, 0x01, 0x00, 0, 0, 0x01, 0},
        {C::pulse, 0x18, 0x00, 0, 0, 0x18, 0},
        {C::pulse, 0x07, 0x07, 0, 0, 0x07, 0},  // the playing number starts again
        {C::pulse, 0x00, 0x07, 1, 0, 0, 0x07},
        {C::pulse, 0x00, 0x18, 0, 1, 0, 0x18},
        {C::pulse, 0x00, 0x00, 1, 1, 0, 0},
        // Wave: only 0x14 passes the lock; 0xA520 plays no part.
        {C::wave, 0x14, 0x03, 1, 0, 0x14, 0},
        {C::wave, 0x09, 0x03, 1, 1, 0, 0},
        {C::wave, 0x05, 0x03, 0, 0, 0x05, 0},
        {C::wave, 0x00, 0x03, 1, 0, 0, 0x03},
        {C::wave, 0x00, 0x00, 0, 0, 0, 0},
        // Noise: nothing passes the lock.
        {C::noise, 0x03, 0x02, 1, 1, 0, 0},
        {C::noise, 0x03, 0x02, 0, 0, 0x03, 0},
        {C::noise, 0x0B, 0x00, 0, 0, 0x0B, 0},
        {C::noise, 0x00, 0x0B, 1, 0, 0, 0x0B},
        {C::noise, 0x00, 0x00, 0, 0, 0, 0},
    };
    const char* intake[] = {"func_04_40de", "func_04_46d3", "func_04_4e90"};
    const char* request[] = {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise"};
    const char* current[] = {"sfx_current_pulse", "sfx_current_wave", "sfx_current_noise"};
    const char* lock[] = {"sfx_lock_pulse", "sfx_lock_wave", "sfx_lock_noise"};
    const uint16_t timer[] = {0xA500, 0xA502, 0xA503}, step[] = {0xA504, 0xA506, 0xA508};
    for (const IntakeCase& c : cases) {
        int k = (int)c.channel;
        SCOPED_TRACE(std::string(intake[k]) + " request " + std::to_string(c.request) + " current " +
                     std::to_string(c.current) + " lock " + std::to_string(c.lock) + " 0xA520 " +
                     std::to_string(c.vibrato));
        Sound s;
        s.m.set8(request[k], c.request);
        s.m.set8(current[k], c.current);
        s.m.set8(lock[k], c.lock);
        s.m.set8("vibrato_counter", c.vibrato);
        s.m.clear_bus_log();
        s.m.clear_calls();
        ASSERT_TRUE(s.m.call(intake[k]));
        int n = c.start ? c.start : c.update;
        if (n) {
            uint16_t handler = sound_handler(c.channel, c.start != 0, n);
            EXPECT_EQ(s.m.calls(), Calls{sound_handler_name(c.channel, c.start != 0, n)});
            SoundSeen seen = sound_seen(s.m, k);
            EXPECT_EQ(seen.a, (uint8_t)(2 * (n - 1)));
            EXPECT_EQ(seen.de, timer[k]);
            EXPECT_EQ(seen.bc, step[k]);
            EXPECT_EQ(seen.hl, handler);
        } else {
            EXPECT_EQ(s.m.calls(), Calls{});
        }
        // The intake itself writes nothing: no SoundWork byte, no register.
        EXPECT_EQ(sound_writes(s.m, 0xA400, 0xA5FF), SoundWrites{});
        EXPECT_EQ(sound_writes(s.m), SoundWrites{});
    }
}

TEST(SoundEffectIntake, the_jump_through_hl_enters_a_listed_handler_with_the_channel_pointers) {
    // The update word of wave effect 7 names the timer count-down 04:51B3: it counts the wave
    // timer at DE, translated, and returns to the intake's caller.
    SoundCart sc;
    sc.over_listed = true;  // the sequencer seen as a call
    sc.words = {{SoundChannel::wave, false, 7, 0x51B3}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(sound_cart(sc)));
    KitMachine m(prog);
    prepare_sound(m);
    watch_sound(m);
    m.set8("sfx_current_wave", 0x07);
    m.set8("sfx_timer_wave", 0x03);
    m.clear_calls();
    ASSERT_TRUE(sound_frame(m));
    EXPECT_EQ(m.calls(), Calls{"func_04_5638"});
    EXPECT_EQ(sound_writes(m, 0xA502, 0xA502), (SoundWrites{{0xA502, 0x02}}));
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// --- The register routines --------------------------------------------------------------------

struct LookupCase {
    uint8_t n;
    uint16_t table;
    uint16_t word;  // 0: the word read from the bus at the expected place
    uint8_t offset;
    uint8_t flags;  // Z, H, C as the routine leaves them (N clear)
};

TEST(SoundRegisterRoutines, the_word_lookup_takes_word_n_minus_1_with_an_8_bit_offset) {
    const LookupCase cases[] = {
        {0x01, 0x7D00, 0x6000, 0x00, kZ},
        {0x02, 0x7D00, 0x6001, 0x02, 0},
        {0x80, 0x7D00, 0x607F, 0xFE, 0},
        {0x00, 0x7D00, 0x607F, 0xFE, 0},       // 0 - 1 = 0xFF: the word at table + 254
        {0x81, 0x7D00, 0x6000, 0x00, kZ},      // the offset's carry out of 8 bits is lost
        {0x09, 0x6FF0, 0x0000, 0x10, kH},      // 0x6FF0 + 0x10 carries out of bit 11
        {0x80, 0xFF80, 0x0000, 0xFE, kH | kC}, // 0xFF80 + 0xFE wraps to 0x007E
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " at " + std::to_string(c.table));
        Sound s;
        uint16_t at = (uint16_t)(c.table + c.offset);
        uint16_t word = c.word ? c.word : (uint16_t)(s.m.peek(at) | s.m.peek((uint16_t)(at + 1)) << 8);
        s.m.set_registers({{"hl", c.table}, {"de", 0x1234}, {"bc", 0x5678}});
        set_sound_flags(s.m, kN);
        ASSERT_TRUE(call_sound(s.m, "func_04_51a6", c.n));
        EXPECT_EQ(s.m.pair("hl"), word);
        EXPECT_EQ(s.m.pair("bc"), word);
        EXPECT_EQ(s.m.pair("de"), 0x1234);
        EXPECT_EQ(s.m.target_a, c.offset);
        EXPECT_EQ(sound_flags(s.m), c.flags);
    }
}

TEST(SoundRegisterRoutines, counters_step_down_at_de_and_up_at_bc_keeping_the_carry) {
    struct Case {
        const char* entry;
        uint8_t before, after, flags_in, flags;
    };
    const Case cases[] = {
        {"func_04_51b3", 0x01, 0x00, 0x00, kZ | kN},
        {"func_04_51b3", 0x00, 0xFF, kC, kN | kH | kC},
        {"func_04_51b3", 0x12, 0x11, kZ, kN},
        {"func_04_51b7", 0xFF, 0x00, kN | kC, kZ | kH | kC},
        {"func_04_51b7", 0x00, 0x01, kZ, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " on " + std::to_string(c.before));
        Sound s;
        s.m.set8("sfx_timer_wave", c.before);
        s.m.set8("sfx_step_wave", c.before);
        s.m.set_registers({{"de", 0xA502}, {"bc", 0xA506}, {"hl", 0x4321}});
        set_sound_flags(s.m, c.flags_in);
        ASSERT_TRUE(call_sound(s.m, c.entry, 0x99));
        uint16_t counter = std::string(c.entry) == "func_04_51b3" ? 0xA502 : 0xA506;
        EXPECT_EQ(sound_writes(s.m, 0xA400, 0xA5FF), (SoundWrites{{counter, c.after}}));
        EXPECT_EQ(s.m.target_a, c.after);
        EXPECT_EQ(sound_flags(s.m), c.flags);
        EXPECT_EQ(s.m.pair("de"), 0xA502);
        EXPECT_EQ(s.m.pair("bc"), 0xA506);
        EXPECT_EQ(s.m.pair("hl"), 0x4321);
    }
}

TEST(SoundRegisterRoutines, a_block_copy_writes_its_registers_in_order_then_the_frame_count) {
    struct Case {
        const char* entry;
        uint16_t block;
        SoundWrites registers;
        uint8_t count;
        uint16_t bc;  // B = 0, C one past the last register
        uint8_t b = 0, c = 0;  // B and C given to the direct entry of the loop
    };
    const Case cases[] = {
        {"func_04_51bb", 0x7C00, {{0xFF10, 0x11}, {0xFF11, 0x22}, {0xFF12, 0x33}, {0xFF13, 0x44}, {0xFF14, 0x85}}, 0x07, 0x0015},
        {"func_04_51c1", 0x7C10, {{0xFF16, 0xA1}, {0xFF17, 0xB2}, {0xFF18, 0xC3}, {0xFF19, 0xD4}}, 0x09, 0x001A},
        {"func_04_51c7", 0x7C00, {{0xFF1A, 0x11}, {0xFF1B, 0x22}, {0xFF1C, 0x33}, {0xFF1D, 0x44}, {0xFF1E, 0x85}}, 0x07, 0x001F},
        {"func_04_51cd", 0x7C10, {{0xFF20, 0xA1}, {0xFF21, 0xB2}, {0xFF22, 0xC3}, {0xFF23, 0xD4}}, 0x09, 0x0024},
        {"func_04_51d3", 0x7C40, {{0xFF13, 0x00}, {0xFF14, 0x10}}, 0xFF, 0x0015, 2, 0x13},  // a freq_block
        {"func_04_51d3", 0x7C40, {{0xFF22, 0x00}, {0xFF23, 0x10}}, 0xFF, 0x0024, 2, 0x22},
    };
    for (const Case& c : cases) {
        for (uint8_t carry : {(uint8_t)0, kC}) {
            SCOPED_TRACE(std::string(c.entry) + (carry ? " with carry" : ""));
            Sound s;
            s.m.set_registers({{"hl", c.block}, {"de", 0xA503}, {"b", c.b}, {"c", c.c}});
            set_sound_flags(s.m, carry);
            ASSERT_TRUE(call_sound(s.m, c.entry, 0x00));
            SoundWrites all = sound_writes(s.m, 0xA400, 0xFF3F);
            SoundWrites expected = c.registers;
            expected.push_back({0xA503, c.count});
            EXPECT_EQ(all, expected);
            EXPECT_EQ(s.m.pair("hl"), c.block + c.registers.size());
            EXPECT_EQ(s.m.pair("bc"), c.bc);
            EXPECT_EQ(s.m.pair("de"), 0xA503);
            EXPECT_EQ(s.m.target_a, c.count);
            EXPECT_EQ(sound_flags(s.m), kZ | kN | carry);
        }
    }
}

TEST(SoundRegisterRoutines, the_frame_count_store_keeps_a_and_the_flags) {
    Sound s;
    s.m.set_registers({{"de", 0xA500}});
    set_sound_flags(s.m, kH | kC);
    ASSERT_TRUE(call_sound(s.m, "func_04_51da", 0x42));
    EXPECT_EQ(sound_writes(s.m, 0xA400, 0xA5FF), (SoundWrites{{0xA500, 0x42}}));
    EXPECT_EQ(s.m.target_a, 0x42);
    EXPECT_EQ(sound_flags(s.m), kH | kC);
}

TEST(SoundRegisterRoutines, the_repeat_count_downs_keep_de) {
    struct Case {
        const char* entry;
        uint16_t repeat;
        uint8_t before, after;
        bool zero;
    };
    const Case cases[] = {
        {"func_04_51dc", 0xA52D, 0x03, 0x02, false},
        {"func_04_51dc", 0xA52D, 0x01, 0x00, true},
        {"func_04_51e8", 0xA52F, 0x01, 0x00, true},
        {"func_04_51e8", 0xA52F, 0x00, 0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " on " + std::to_string(c.before));
        Sound s;
        s.m.poke(c.repeat, {c.before});
        s.m.set_registers({{"de", 0xA500}, {"bc", 0xA504}});
        ASSERT_TRUE(call_sound(s.m, c.entry, 0x00));
        EXPECT_EQ(sound_writes(s.m, 0xA400, 0xA5FF), (SoundWrites{{c.repeat, c.after}}));
        EXPECT_EQ(s.m.target_a, c.after);
        EXPECT_EQ((sound_flags(s.m) & kZ) != 0, c.zero);
        EXPECT_EQ(s.m.pair("de"), 0xA500);
    }
}

TEST(SoundRegisterRoutines, a_frequency_capture_keeps_bits_0_to_3_of_the_high_byte) {
    struct Case {
        const char* entry;
        uint16_t block, freq;
        uint8_t low, high, flags;
    };
    const Case cases[] = {
        {"func_04_51f9", 0x7C20, 0xA531, 0xF8, 0x07, kH},
        {"func_04_51ff", 0x7C20, 0xA533, 0xF8, 0x07, kH},
        {"func_04_51f9", 0x7C30, 0xA531, 0x5A, 0x00, kZ | kH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        Sound s;
        s.m.set_registers({{"hl", c.block}, {"de", 0x1234}, {"bc", 0x5678}});
        set_sound_flags(s.m, kN | kC);
        ASSERT_TRUE(call_sound(s.m, c.entry, 0x00));
        EXPECT_EQ(sound_writes(s.m, 0xA400, 0xFF3F),
                  (SoundWrites{{c.freq, c.low}, {(uint16_t)(c.freq + 1), c.high}}));
        EXPECT_EQ(s.m.target_a, c.high);
        EXPECT_EQ(sound_flags(s.m), c.flags);
        EXPECT_EQ(s.m.pair("hl"), c.block);
        EXPECT_EQ(s.m.pair("de"), 0x1234);
        EXPECT_EQ(s.m.pair("bc"), 0x5678);
    }
}

TEST(SoundRegisterRoutines, a_frequency_step_adds_the_delta_and_writes_it_without_a_trigger) {
    struct Case {
        const char* entry;
        uint16_t freq;       // SoundWork place of the low byte
        uint16_t reg;        // the frequency-low register
        uint8_t step;
        uint16_t before, after;
        uint8_t flags;
    };
    const Case cases[] = {
        {"func_04_5214", 0xA531, 0xFF13, 1, 0x07F8, 0x0808, kZ},
        {"func_04_5214", 0xA531, 0xFF13, 2, 0x0808, 0x07F8, kH | kC},
        {"func_04_521e", 0xA533, 0xFF1D, 1, 0x07F8, 0x0808, kZ},
        {"func_04_521e", 0xA533, 0xFF1D, 2, 0x0808, 0x07F8, kH | kC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " step " + std::to_string(c.step));
        Sound s;
        s.m.poke(c.freq, {(uint8_t)c.before, (uint8_t)(c.before >> 8)});
        s.m.set8("sfx_step_pulse", c.step);
        s.m.set_registers({{"hl", 0x7C40}, {"de", 0x1234}, {"bc", 0xA504}});
        set_sound_flags(s.m, kN);
        ASSERT_TRUE(call_sound(s.m, c.entry, 0x00));
        uint8_t lo = (uint8_t)c.after, hi = (uint8_t)(c.after >> 8);
        EXPECT_EQ(sound_writes(s.m, 0xA400, 0xFF3F),
                  (SoundWrites{{c.reg, lo}, {c.freq, lo}, {(uint16_t)(c.reg + 1), hi}, {(uint16_t)(c.freq + 1), hi}}));
        EXPECT_EQ(s.m.pair("hl"), c.after);
        EXPECT_EQ(s.m.target_a, hi);
        EXPECT_EQ(s.m.pair("bc"), 0xA500 | (uint8_t)(c.reg + 1));
        EXPECT_EQ(s.m.pair("de"), 0x1234);
        EXPECT_EQ(sound_flags(s.m), c.flags);
    }
}

// --- The bank's layout ------------------------------------------------------------------------

// The data of bank 0x04 between and behind its code: 16 bytes nothing reads, the effect tables of
// the three channels, the song table's header words and panning records, the jingle's table and
// blocks, the sequencer's tables with the song data, and three bytes at the end.
const KitAddressRanges kSoundData = {
    {0x401D, 0x402C}, {0x407E, 0x40DD}, {0x46FA, 0x4759}, {0x4E64, 0x4E8F}, {0x5244, 0x5297},
    {0x52F7, 0x53F2}, {0x5966, 0x5988}, {0x5ACC, 0x7F5D}, {0x7FFD, 0x7FFF},
};

std::string at04(uint16_t a) {
    char s[12];
    snprintf(s, sizeof s, "04:%04X", a);
    return s;
}

// The game alone (no stand-in over its code): every listed instruction of bank 0x04 leads, through
// the page lookup, to the translated routine that holds it, whole; the four entries from the home
// bank lead to the routines of their names (the initialisation's two to the one that ends in its
// ret at 04:401C, the update to the one that holds its tail and ret at 04:4077); no listed line
// starts in the data.
TEST(SoundBankLayout, each_listed_instruction_and_the_four_entries_lead_to_their_routines_and_no_data_is_listed) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(KitCart{}));
    KitMachine m(prog);  // registers the routines and checks them against the image
    std::map<uint16_t, std::set<OTRoutine>> holders;
    std::map<uint16_t, std::string> entry_names;
    size_t count = 0;
    const OTRoutineInfo* routines = otrt_dispatch_registered(&count);
    for (size_t k = 0; k < count; k++) {
        if (routines[k].bank != 0x04) continue;
        for (uint32_t n = 0; n < routines[k].address_count; n++) holders[routines[k].addresses[n]].insert(routines[k].routine);
        for (uint32_t n = 0; n < routines[k].entry_count; n++)
            if (ot_dispatch_lookup(routines[k].entries[n].address, 0x04).routine == routines[k].routine)
                entry_names[routines[k].entries[n].address] = routines[k].entries[n].name;
    }
    int checked = 0;
    for (const auto& place : prog.listed) {
        if (place.first != 0x04) continue;
        SCOPED_TRACE(at04(place.second));
        OTLookup found = ot_dispatch_lookup(place.second, 0x04);
        ASSERT_NE(found.routine, nullptr);
        EXPECT_EQ(found.stepped, 0);
        EXPECT_EQ(holders[place.second].count(found.routine), 1u);
        checked++;
    }
    EXPECT_GT(checked, 1000);
    struct Entry {
        uint16_t address;
        const char* name;
        uint16_t held;  // an instruction of the same routine
    };
    const Entry entries[] = {
        {0x4000, "func_04_4000", 0x401C},
        {0x4003, "func_04_4003", 0x401C},
        {0x402D, "func_04_402d", 0x402D},
        {0x4030, "func_04_4030", 0x4077},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(at04(e.address));
        OTLookup found = ot_dispatch_lookup(e.address, 0x04);
        ASSERT_NE(found.routine, nullptr);
        EXPECT_EQ(entry_names[e.address], e.name);
        EXPECT_EQ(ot_dispatch_lookup(e.held, 0x04).routine, found.routine);
    }
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x04, kSoundData));
}

// --- The entries and their home-bank callers -------------------------------------------------

TEST(SoundDriverEntries, the_stop_vector_jumps_to_stop_all) {
    Sound s;
    s.m.clear_calls();
    ASSERT_TRUE(s.m.call("func_04_402d"));
    EXPECT_EQ(s.m.calls(), Calls{"func_04_7f5e"});
    EXPECT_EQ(sound_writes(s.m, 0xA400, 0xFF3F), SoundWrites{});
}

TEST(SoundDriverEntries, the_home_bank_starts_the_driver_with_bank_4_mapped) {
    Sound s;
    s.m.after_start_up(0x01);
    s.m.fill(0xA400, 0x200, 0xAA);
    ASSERT_TRUE(s.m.call("func_2080"));
    EXPECT_EQ(s.m.peek(0xA400), 0x00);
    EXPECT_EQ(s.m.peek(0xA5FF), 0x00);
    EXPECT_EQ(sound_writes(s.m), (SoundWrites{{0xFF26, 0x80}, {0xFF24, 0x77}, {0xFF25, 0xFF}}));

    Sound t;
    t.m.after_start_up(0x01);
    t.m.fill(0xA400, 0x200, 0xAA);
    t.m.set_registers({{"hl", 0xA4F0}});
    ASSERT_TRUE(t.m.call("func_209b"));
    EXPECT_EQ(t.m.peek(0xA4EF), 0xAA);
    EXPECT_EQ(t.m.peek(0xA4F0), 0x00);
    EXPECT_EQ(t.m.peek(0xA5FF), 0x00);
    EXPECT_EQ(sound_writes(t.m), (SoundWrites{{0xFF26, 0x80}, {0xFF24, 0x77}, {0xFF25, 0xFF}}));
}

TEST(SoundDriverEntries, the_home_bank_frame_calls_run_one_driver_frame) {
    struct Case {
        const char* caller;
        uint8_t demo_flags;
        bool runs;
        uint16_t bank_after;
    };
    const Case cases[] = {
        {"func_208c", 0x00, true, 0x04},
        {"func_208c", 0x01, false, 0x01},
        {"func_2aad", 0x00, true, 0x0F},
        {"func_2a99", 0x00, true, 0x1A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " demo_flags " + std::to_string(c.demo_flags));
        Sound s;
        s.m.after_start_up(0x01);
        s.m.set8("demo_flags", c.demo_flags);
        s.m.set8("sfx_request_wave", 0x06);
        s.m.clear_calls();
        ASSERT_TRUE(s.m.call(c.caller));
        if (c.runs) {
            EXPECT_EQ(s.m.calls(), (Calls{sound_handler_name(SoundChannel::wave, true, 6), "func_04_5638"}));
            EXPECT_EQ(sound_writes(s.m), (SoundWrites{{0xFF24, 0x77}}));
            EXPECT_EQ(s.m.get8("sfx_request_wave"), 0x00);
        } else {
            EXPECT_EQ(s.m.calls(), Calls{});
            EXPECT_EQ(sound_writes(s.m, 0xA400, 0xFF3F), SoundWrites{});
        }
        EXPECT_EQ(s.m.bank(), c.bank_after);
    }
}

}  // namespace
