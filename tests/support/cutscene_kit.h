// Fixtures of the story cut-scene (bank 0x1A, game states 0x12 and 0x13): a cart whose figures
// name themselves, stand-ins for the phases and services the listed phases reach, a frame-by-frame
// driver for the per-frame routine 1A:400F, and the bus events of a frame in a readable form.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

// The synthetic scene_figure_frames (1A:4518): eight metasprite numbers, one per four frames.
inline const std::vector<uint8_t> kSceneFigureFrames = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};

// Phase routines of the table, stood in for unless a test leaves them out (`without`): each a
// logged stand-in that notes the address it returns to at kScenePhaseReturn and returns, so a
// frame of such a phase shows as its name in the call log. Phase 0's stand-in
// (1A:4125) moves on to phase 1, as the wait it stands for does once the fade's frames are out.
inline const std::vector<const char*> kScenePhaseStandIns = {"func_1a_43bd", "func_1a_4149", "func_1a_4139",
                                                             "func_1a_4398", "func_1a_4063", "func_1a_4042",
                                                             "func_1a_409e", "func_1a_4267"};

constexpr uint16_t kScenePhaseReturn = 0xDD00;  // work RAM, two bytes, low byte first

struct CutsceneCart {
    bool whole_run = false;  // the main loop, the fade and the VBlank handler as well (power-on runs)
    bool picture = false;    // tagged bytes where phase 4 loads the picture (11:5800, 1A:548E)
    std::vector<KitStandIn> stand_ins;  // the test's own, after the kit's
    std::set<std::string> without;      // kit stand-ins left out (a listed phase or tail runs as listed)
};

// The cart: tagged figures for every number of 01:4000 (one record (0, 0, n, 0) each, so an entry
// drawn names its figure by its tile and stands at the reference point), kSceneFigureFrames at
// 1A:4518, the sound driver's frame 04:4030 as a logged stand-in, the unlisted phases as logged
// stand-ins (kScenePhaseStandIns, and 1A:4125 stepping the phase), and the cut-scene's VBlank
// tail 1A:4528 as an unlogged stand-in that ends the interrupt as that tail does (bank register
// from current_bank, vblank_done 1, pops, reti). With whole_run, logged stand-ins for the
// services the start-up, the main loop and the other VBlank paths reach (the joypad 0x1FD5 and
// the sound tick 0x208C among them); the call log then lies at 0xAE00. `without` names kit
// stand-ins to leave out, for a test of a phase or of the VBlank tail once it is listed.
inline KitCart cutscene_cart(const CutsceneCart& c = {}) {
    KitCart cart;
    KitPointerTable figures(0x01, 0x4000, 0x4200);
    figures.tagged(0x00, 0xFF);
    figures.add_to(cart);
    cart.data.push_back({0x1A, 0x4518, kSceneFigureFrames});
    std::vector<KitStandIn> kit = {{"func_04_4030"}};
    for (const char* name : kScenePhaseStandIns)
        kit.push_back({name, "pop hl\npush hl\nld a,l\nld (0xDD00),a\nld a,h\nld (0xDD01),a\nret"});
    kit.push_back({"func_1a_4125", "ld a,(cutscene_phase)\ninc a\nld (cutscene_phase),a\nret"});
    kit.push_back({"func_1a_4528",
                   "ld a,(current_bank)\nld (ROM_BANK),a\nld a,0x01\nldh (vblank_done),a\n"
                   "pop hl\npop de\npop bc\npop af\nreti",
                   false});
    for (const KitStandIn& s : kit)
        if (!c.without.count(s.name)) cart.stand_ins.push_back(s);
    if (c.whole_run) {
        cart.call_log = 0xAE00;
        for (const char* name : {"func_2080", "func_1fd5", "func_208c", "func_20a7", "func_2c64", "func_2065",
                                 "func_2a5b", "func_2741", "func_2c6f", "func_2c7a", "func_3738", "func_2c10",
                                 "func_200f"})
            cart.stand_ins.push_back({name});
    }
    if (c.picture) {
        cart.data.push_back(tagged_rom(0x11, 0x5800, 0x7000));
        cart.data.push_back(tagged_rom(0x1A, 0x548E, 0x588E));
    }
    for (const KitStandIn& s : c.stand_ins) cart.stand_ins.push_back(s);
    return cart;
}

// One frame of game state 0x13 as the driver ran it.
struct CutsceneFrame {
    uint8_t phase = 0;              // cutscene_phase when the frame began
    uint16_t timer = 0;             // frame_timer when the frame began
    std::vector<std::string> calls;  // stand-ins called, in order
    KitOamEntries drawn;            // the entries the frame wrote (from 0xA100 up to oam_fill_offset)
    uint8_t wave = 0, pulse = 0;    // sfx_request_wave and _pulse after the frame
};

// Runs the per-frame routine 1A:400F from the kit's trampoline (bank 0x1A mapped for it, as the
// far jump 0x2CBC does), then does what the VBlank handler and the frame wait do before the next
// pass: frame_timer - 1 (held at 0), frame_counter + 1, oam_fill_offset 0, the two effect
// requests cleared (the driver reads them).
struct Cutscene {
    KitMachine& m;
    std::vector<CutsceneFrame> log;
    explicit Cutscene(KitMachine& machine) : m(machine) {}

    // Bank 0x1A mapped, the phase and the timer set, the frame counter and the sprites' fill at 0.
    void start(uint8_t phase, uint16_t timer, uint8_t figure_base = 0x2C) {
        m.after_start_up(0x1A);
        m.set8("cutscene_phase", phase);
        m.set16("frame_timer", timer);
        m.set8("figure_base_y", figure_base);
        m.set8("frame_counter", 0);
        m.set8("oam_fill_offset", 0);
        m.set8("oam_prev_fill", 0);
    }
    ::testing::AssertionResult frame() {
        CutsceneFrame f;
        f.phase = m.get8("cutscene_phase");
        f.timer = m.get16("frame_timer");
        m.clear_calls();
        ::testing::AssertionResult ran = m.call("func_1a_400f");
        if (!ran) return ran;
        f.calls = m.calls();
        f.drawn = kit_oam_drawn(m);
        f.wave = m.get8("sfx_request_wave");
        f.pulse = m.get8("sfx_request_pulse");
        log.push_back(f);
        uint16_t timer = m.get16("frame_timer");
        if (timer) m.set16("frame_timer", (uint16_t)(timer - 1));
        m.set8("frame_counter", (uint8_t)(m.get8("frame_counter") + 1));
        m.set8("oam_fill_offset", 0);
        m.set8("sfx_request_wave", 0);
        m.set8("sfx_request_pulse", 0);
        return ::testing::AssertionSuccess();
    }
    // Frames until the phase has changed (at most `limit`); the number run is log.size().
    ::testing::AssertionResult frames_until_next_phase(int limit) {
        uint8_t phase = m.get8("cutscene_phase");
        for (int k = 0; k < limit; k++) {
            ::testing::AssertionResult ran = frame();
            if (!ran) return ran;
            if (m.get8("cutscene_phase") != phase) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "phase " << (int)phase << " still runs after " << limit << " frames";
    }
};

// The variables the phases write, for scene_events and for the bus log's ranges.
inline const std::map<uint16_t, const char*>& scene_variables() {
    static const std::map<uint16_t, const char*> names = {
        {0xA266, "timer_lo"},    {0xA267, "timer_hi"},  {0xA2DD, "phase"},    {0xA2E1, "base_y"},
        {0xA2B0, "scroll_y"},    {0xA273, "text_lo"},   {0xA274, "text_hi"},  {0xA2D6, "rows"},
        {0xA2D7, "text_aux"},    {0xA2D8, "text_end"},  {0xA2E2, "block"},    {0xA2DF, "wave_end"},
        {0xA460, "sfx_pulse"},   {0xA470, "sfx_wave"},  {0xA2DC, "input_mode"}};
    return names;
}

// Watches the bank register and every variable of scene_variables.
inline void log_scene_events(KitMachine& m) {
    std::vector<std::pair<uint16_t, uint16_t>> ranges = {{0x2000, 0x3FFF}};
    for (const auto& v : scene_variables()) ranges.push_back({v.first, v.first});
    m.log_bus(ranges);
}

// The bus log as events: "bank=01" for a write of the bank register, "timer_hi=00" for a write of
// a variable, "?base_y" for a read ("?timer" for reads of either byte of frame_timer; reads in a
// row of the same thing, and the same bank mapped twice in a row, count once). The first and last bank writes are the kit trampoline's
// (mapping bank 0x1A for the call and the caller's bank after it) and are left out.
inline std::vector<std::string> scene_events(const KitMachine& m) {
    std::vector<std::string> out;
    std::vector<size_t> banks;
    const std::vector<KitBusAccess>& log = m.bus_log();
    for (size_t k = 0; k < log.size(); k++)
        if (log[k].write && log[k].address < 0x4000) banks.push_back(k);
    for (size_t k = 0; k < log.size(); k++) {
        const KitBusAccess& a = log[k];
        char text[32];
        if (a.address < 0x4000) {
            if (!a.write || k == banks.front() || k == banks.back()) continue;
            std::snprintf(text, sizeof text, "bank=%02X", a.value);
        } else {
            auto name = scene_variables().find(a.address);
            const char* n = name == scene_variables().end() ? "?" : name->second;
            if (a.write)
                std::snprintf(text, sizeof text, "%s=%02X", n, a.value);
            else if (a.address == 0xA266 || a.address == 0xA267)
                std::snprintf(text, sizeof text, "?timer");
            else
                std::snprintf(text, sizeof text, "?%s", n);
        }
        // One read event per look; a bank mapped again while mapped counts once (the metasprite
        // writer maps bank 0x01 itself after the far call has).
        if ((!a.write || a.address < 0x4000) && !out.empty() && out.back() == text) continue;
        out.push_back(text);
    }
    return out;
}

// The far calls a phase makes, as they show in scene_events: the figure (0x2B2A) and the sound
// driver's frame (0x2A99).
inline const std::vector<std::string> kSceneFigureCall = {"bank=01", "bank=1A"};
inline const std::vector<std::string> kSceneSoundCall = {"bank=04", "bank=1A"};

// A tagged scene_wave_table (1A:444F, 16 entries): entry n is 0xA0 + 3n, no two alike.
constexpr uint16_t kSceneWaveTable = 0x444F;
inline uint8_t scene_wave_value(int n) { return (uint8_t)(0xA0 + 3 * n); }
inline std::vector<uint8_t> scene_wave_table() {
    std::vector<uint8_t> t;
    for (int n = 0; n < 16; n++) t.push_back(scene_wave_value(n));
    return t;
}

// A listing for the test's cart: 1A:7F00 waits until LY equals B, then returns (entered through
// the far call, so bank 0x1A is mapped). scene_wait_for_line runs it.
inline const char* const kSceneLineWait = R"(
.section 1A:7F00
func_1a_7f00:
        ld a,(LY)
        cp b
        jr nz,func_1a_7f00
        ret
)";
inline void scene_wait_for_line(KitMachine& m, uint8_t line) {
    m.set_registers({{"b", line}});
    ASSERT_TRUE(m.call("func_1a_7f00"));
}

// The bus log without the bank register's reads (the interpreter's fetches of the kit's log
// routine) and without its writes of bank 0x1A (the trampoline's, and each far call's return):
// the far calls show as their bank, 0x01 for the figure, 0x04 for the sound.
inline std::vector<KitBusAccess> scene_registers_of(const KitMachine& m) {
    std::vector<KitBusAccess> out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.address >= 0x4000 || (a.write && a.value != 0x1A)) out.push_back(a);
    return out;
}
