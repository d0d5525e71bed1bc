// The story cut-scene of bank 0x1A: the start of game state 0x12, the phase dispatch of game state
// 0x13, the figure sprites and the timed phases, translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cutscene_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

using Events = std::vector<std::string>;
using Calls = std::vector<std::string>;

// The left operand arrives as a copy, so appending to it leaves shared constants such as
// kFigure445f untouched. Events and Calls are the same type, so this serves both. A bare brace
// list cannot be an operand, which is why the expectations spell out Events{...} around single
// entries.
Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Built on first use and then shared by the tests that call it, each of which puts its own
// KitMachine on top. The flag is set even when the build fails, so the failure is reported once
// and later callers get the same program without another attempt.
KitProgram& scene_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        CutsceneCart c;
        // Because of this entry a frame's call list ends in "func_2b52". The same frame on
        // drawing_program() lists only the sound call, so an expected call list belongs to one of
        // the two programs.
        c.stand_ins = {{"func_2b52"}};  // the sprite clear, logged
        EXPECT_TRUE(prog.build(cutscene_cart(c)));
        built = true;
    }
    return prog;
}

KitProgram& drawing_program() {  // the sprite clear as listed
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(cutscene_cart()));
        built = true;
    }
    return prog;
}

// The tests on this program first run to pc 0x0264 and only then set their state, so that nothing
// they store has to survive the start-up code.
KitProgram& whole_run_program() {  // from power-on, with the picture of phase 4
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        CutsceneCart c;
        c.whole_run = true;
        c.picture = true;
        EXPECT_TRUE(prog.build(cutscene_cart(c)));
        built = true;
    }
    return prog;
}

// ---------------------------------------------------------------------------------------------
// The phase machine

TEST(CutscenePhaseMachine, state_0x12_from_the_fade_takes_one_pass_that_resets_the_scene_and_runs_no_phase) {
    KitMachine m(whole_run_program());
    ASSERT_TRUE(m.run_until([](const OTContext* t) { return t->pc == 0x0264; }));
    // State 0x23 with a timer of zero moves on to 0x12 within one frame. Phase 7 and input mode 3
    // are nonzero on purpose: the later zeros then prove a store, and a dispatch on the stale
    // phase would show up as a call of func_1a_43bd.
    m.set8("game_state", 0x23);  // the fade, with its frames out
    m.set16("frame_timer", 0x0000);
    m.set8("cutscene_phase", 7);
    m.set8("main_input_mode", 3);
    ASSERT_TRUE(m.run_frames(1));
    ASSERT_EQ(m.get8("game_state"), 0x12);

    m.clear_calls();
    // Only the phase and mode pair and game_state are logged. That keeps the four accesses of the
    // scene start next to each other in the log, so their distances in cycles can be compared
    // entry by entry.
    m.log_bus({{0xA2DC, 0xA2DD}, {0xFF9B, 0xFF9B}});
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_EQ(m.get8("game_state"), 0x13);
    EXPECT_EQ(m.get8("cutscene_phase"), 0);
    EXPECT_EQ(m.get8("main_input_mode"), 0);
    EXPECT_EQ(m.call_count("func_1a_43bd"), 0);  // phase 7 did not run
    EXPECT_EQ(m.call_count("func_1a_4125"), 0);  // nor phase 0
    EXPECT_EQ(m.call_count("func_04_4030"), 0);
    // The scene start's accesses: phase and mode stored, game_state loaded and stored, each an
    // absolute form of 16 cycles (the increment between load and store adds 4).
    const std::vector<KitBusAccess>& log = m.bus_log();
    // Skips whatever was logged before the scene start, up to the first store to 0xA2DD. If there
    // is none, k ends at the log's size and the assertion below stops the test before log[k + n]
    // is read out of range.
    size_t k = 0;
    while (k < log.size() && !(log[k].write && log[k].address == 0xA2DD)) k++;
    ASSERT_LE(k + 4, log.size());
    const uint16_t addresses[] = {0xA2DD, 0xA2DC, 0xFF9B, 0xFF9B};
    const bool writes[] = {true, true, false, true};
    // Distances to the previous access, so the first entry is a filler that the loop passes over.
    // From the first store to the last it makes 16 + 16 + 20 = 52 cycles.
    const uint64_t gaps[] = {0, 16, 16, 20};
    for (int n = 0; n < 4; n++) {
        EXPECT_EQ(log[k + n].address, addresses[n]) << log[k + n];
        EXPECT_EQ(log[k + n].write, writes[n]) << log[k + n];
        if (n) {
            EXPECT_EQ(log[k + n].cycle - log[k + n - 1].cycle, gaps[n]) << log[k + n];
        }
    }
    // The state is incremented, not loaded as a constant: 0x12 is read and 0x13 written back.
    EXPECT_EQ(log[k + 3].value, 0x13);

    // The next pass runs phase 0 and stays in state 0x13.
    m.clear_calls();
    m.log_bus({});
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_EQ(m.call_count("func_1a_4125"), 1);
    EXPECT_EQ(m.get8("game_state"), 0x13);
}

// Checks the dispatch from two sides: the logged call names the routine the phase number selects,
// and the stack bytes show where that routine returns to.
TEST(CutscenePhaseMachine, each_table_phase_runs_returns_to_4012_and_the_sprite_clear_follows) {
    struct Row {
        uint8_t phase;
        const char* routine;
    };
    for (Row row : {Row{0, "func_1a_4125"}, Row{7, "func_1a_43bd"}, Row{8, "func_1a_4149"}, Row{9, "func_1a_4139"},
                    Row{10, "func_1a_4398"}, Row{14, "func_1a_4063"}, Row{15, "func_1a_4042"},
                    Row{18, "func_1a_409e"}, Row{19, "func_1a_4267"}}) {
        SCOPED_TRACE(row.routine);
        KitMachine m(scene_program());
        Cutscene scene(m);
        scene.start(row.phase, 0x0100);
        // The two bytes are cleared first so that a return address left from earlier cannot
        // satisfy the check. The low byte comes first in memory: 0x12, 0x40 is address 0x4012.
        // Phase 0 is exempt from the check.
        m.poke(kScenePhaseReturn, {0x00, 0x00});
        ASSERT_TRUE(scene.frame());
        EXPECT_EQ(scene.log.back().calls, (Calls{row.routine, "func_2b52"}));
        if (row.phase != 0) {
            EXPECT_EQ(m.peek(kScenePhaseReturn), 0x12);
            EXPECT_EQ(m.peek(kScenePhaseReturn + 1), 0x40);
        }
    }
}

// The listed phases reached through their table words: each shows by what its frame draws, calls
// and moves (timer 0x0100: not out, low two bits 0; figure at line 0x30, counter 0, front flag 1).
TEST(CutscenePhaseMachine, each_listed_phase_is_reached_through_its_own_table_word) {
    struct Row {
        uint8_t phase;
        KitOamEntries drawn;
        Calls calls;
        uint8_t next_phase, base_after;
    };
    const Calls sound = {"func_04_4030", "func_2b52"}, none = {"func_2b52"};
    // The rows also show when the base changes. Phases 6 and 16 store it before drawing, so they
    // draw at 0x31 and 0x2C. Phase 17 draws at the old 0x30 and then stores 0x2C - 8 = 0x24, where
    // 8 is 0x18 - (0x0100 >> 4). The part 0xEB sits 0x34 below the base, 0x30 + 0x34 = 0x64, while
    // phase 12 draws at a fixed 0x60.
    const Row rows[] = {
        {1, {}, none, 2, 0x30},
        {2, {}, none, 3, 0x30},
        {3, {}, none, 4, 0x30},
        {5, {{0x30, 0x54, 0xE5, 0x90}}, sound, 5, 0x30},
        {6, {{0x31, 0x54, 0xE5, 0x90}}, sound, 6, 0x31},
        {11, {}, sound, 11, 0x30},
        {12, {{0x60, 0x4F, kSceneFigureFrames[0], 0x00}}, sound, 12, 0x30},
        {13, {{0x64, 0x4F, 0xEB, 0x00}}, sound, 13, 0x30},
        {16, {{0x2C, 0x54, 0xE8, 0x00}, {0x60, 0x4F, 0xEB, 0x00}}, sound, 16, 0x2C},
        {17, {{0x30, 0x54, 0xE8, 0x00}, {0x64, 0x4F, 0xEB, 0x00}}, sound, 17, 0x24},  // scroll_y 8
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.phase);
        KitMachine m(scene_program());
        Cutscene scene(m);
        scene.start(row.phase, 0x0100, 0x30);
        m.set8("figure_anim_counter", 0x00);
        // The row of phase 13 depends on this: its part follows the flag, and with 0 its attribute
        // would be 0x80 instead of 0x00.
        m.set8("sprite_draw_front", 1);
        ASSERT_TRUE(scene.frame());
        EXPECT_EQ(scene.log.back().drawn, row.drawn);
        EXPECT_EQ(scene.log.back().calls, row.calls);
        EXPECT_EQ(m.get8("cutscene_phase"), row.next_phase);
        EXPECT_EQ(m.get8("figure_base_y"), row.base_after);
    }
}

TEST(CutscenePhaseMachine, one_frame_of_phase_5_maps_bank_0x1a_again_after_each_far_call) {
    KitMachine m(drawing_program());
    Cutscene scene(m);
    scene.start(5, 0x0010);
    // Logging starts after the scene is set up, so the list opens with the frame's own read of the
    // phase. The timer of 0x0010 is not out, so no exit stores follow the end test.
    log_scene_events(m);
    ASSERT_TRUE(scene.frame());
    // The phase read, the figure (0x2B2A), the sound's frame (0x2A99), the end test, the sprite
    // clear (0x2B52).
    EXPECT_EQ(scene_events(m), (Events{"?phase", "?base_y"} + kSceneFigureCall + kSceneSoundCall +
                                Events{"?timer"} + kSceneFigureCall));
    EXPECT_EQ(scene.log.back().calls, (Calls{"func_04_4030"}));
}

TEST(CutscenePhaseMachine, phases_1_to_3_take_one_frame_each_without_a_sound_call) {
    KitMachine m(scene_program());
    Cutscene scene(m);
    // The timer is far from out and the phases still advance, so these three do not wait for it.
    // The scene is started once only: each pass continues from the phase the previous one stored,
    // and the last leaves 4 behind.
    scene.start(1, 0x00F0);
    for (uint8_t phase = 1; phase <= 3; phase++) {
        ASSERT_TRUE(scene.frame());
        EXPECT_EQ(m.get8("cutscene_phase"), phase + 1);
        EXPECT_EQ(scene.log.back().calls, (Calls{"func_2b52"}));
    }
}

// ---------------------------------------------------------------------------------------------
// The figure sprites

TEST(CutsceneFigures, the_two_counted_figures_step_the_counter_and_draw_its_frame) {
    struct Row {
        uint8_t counter, next, frame;  // frame: 0, 1, 2
    };
    // The counter is stepped first and the frame is the high digit of the result: 0x0F becomes
    // 0x10 and gives frame 1. A result of 0x30 or more restarts at 0, which also brings the
    // out-of-range 0x35 back. Without that limit, frame 3 of the first figure would be 0xE5 + 3 =
    // 0xE8, the second figure's first tile.
    for (Row row : {Row{0x00, 0x01, 0}, Row{0x0F, 0x10, 1}, Row{0x10, 0x11, 1}, Row{0x2F, 0x00, 0}, Row{0x35, 0x00, 0},
                    Row{0x1F, 0x20, 2}}) {
        SCOPED_TRACE(row.counter);
        for (uint8_t base : {0x30, 0xE0}) {
            {
                KitMachine m(drawing_program());
                m.after_start_up(0x1A);
                m.set8("figure_anim_counter", row.counter);
                m.set8("figure_base_y", base);
                ASSERT_TRUE(m.call("func_1a_445f"));
                EXPECT_EQ(m.get8("figure_anim_counter"), row.next);
                // Behind the background (0x80) with the second palette (0x10).
                EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{base, 0x54, (uint8_t)(0xE5 + row.frame), 0x90}}));
            }
            {
                // A fresh machine, because the routine above has already stepped the counter and
                // both must start from the same value.
                KitMachine m(drawing_program());
                m.after_start_up(0x1A);
                m.set8("figure_anim_counter", row.counter);
                m.set8("figure_base_y", base);
                ASSERT_TRUE(m.call("func_1a_4492"));
                EXPECT_EQ(m.get8("figure_anim_counter"), row.next);
                // In front, first palette; then the part 0xEB 0x34 lines lower (8 bits: 0xE0 gives 0x14).
                EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{base, 0x54, (uint8_t)(0xE8 + row.frame), 0x00},
                                                           {(uint8_t)(base + 0x34), 0x4F, 0xEB, 0x00}}));
            }
        }
    }
}

TEST(CutsceneFigures, the_part_alone_keeps_the_front_flag_and_the_counter) {
    // Bit 7 of the attribute is the inverse of the front flag: flag 1 gives 0x00, flag 0 gives
    // 0x80. The value 1 preset in sprite_draw_attr leaves no trace in either. The line is 0x2C +
    // 0x34 = 0x60.
    for (uint8_t front : {0, 1}) {
        KitMachine m(drawing_program());
        m.after_start_up(0x1A);
        m.set8("figure_anim_counter", 0x21);
        m.set8("figure_base_y", 0x2C);
        m.set8("sprite_draw_front", front);
        m.set8("sprite_draw_attr", 1);
        ASSERT_TRUE(m.call("func_1a_44c5"));
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0x60, 0x4F, 0xEB, (uint8_t)(front ? 0x00 : 0x80)}}));
        EXPECT_EQ(m.get8("sprite_draw_front"), front);
        EXPECT_EQ(m.get8("figure_anim_counter"), 0x21);
    }
}

TEST(CutsceneFigures, the_variant_takes_its_frame_from_the_table_every_four_frames_and_sounds_on_odd_ones) {
    // Steps of 3 alternate between even and odd counters and still land in each group of four, so
    // the eight table entries are met in both rounds of 32.
    for (int counter = 0; counter < 0x40; counter += 3) {
        SCOPED_TRACE(counter);
        KitMachine m(drawing_program());
        m.after_start_up(0x1A);
        m.set8("frame_counter", (uint8_t)counter);
        m.set8("figure_anim_counter", 0x21);
        m.set8("sfx_request_wave", 0x00);
        m.set8("sprite_draw_front", 0);
        ASSERT_TRUE(m.call("func_1a_44e0"));
        // Bits 2 to 4 of the frame counter are the index. Counter 21 (0x15) gives 0x14 >> 2 = 5
        // and, being odd, requests the sound; counter 39 (0x27) has wrapped and gives index 1. The
        // figure's own counter plays no part and must stay at 0x21.
        uint8_t id = kSceneFigureFrames[(counter & 0x1C) >> 2];
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0x60, 0x4F, id, 0x00}}));
        EXPECT_EQ(m.get8("sfx_request_wave"), (counter & 1) ? 0x18 : 0x00);
        EXPECT_EQ(m.get8("figure_anim_counter"), 0x21);
    }
}

// ---------------------------------------------------------------------------------------------
// The timed phases

const Events kFigure445f = Events{"?base_y"} + kSceneFigureCall;
// Two draws, each with its own read of figure_base_y: the figure at the base, then the part below
// it. The constant has to stay below kFigure445f, since namespace-scope objects like these are
// initialised in the order they are defined.
const Events kFigure4492 = kFigure445f + kFigure445f;
const Events kFigure44c5 = kFigure445f;

// The events of a phase change in their fixed order: the new timer, high byte first, then the
// phase read and stored one higher. leaving(0x0080, 5) gives timer_hi=00, timer_lo=80, ?phase,
// phase=06.
Events leaving(uint16_t timer, uint8_t phase) {
    char hi[16], lo[16], next[16];
    std::snprintf(hi, sizeof hi, "timer_hi=%02X", timer >> 8);
    std::snprintf(lo, sizeof lo, "timer_lo=%02X", timer & 0xFF);
    std::snprintf(next, sizeof next, "phase=%02X", phase + 1);
    return {hi, lo, "?phase", next};
}

TEST(CutsceneTimedPhases, each_frame_does_its_work_then_tests_the_timer_then_leaves_in_order) {
    struct Row {
        const char* routine;
        uint8_t phase;
        uint16_t working;  // a timer value the phase meets while it runs
        Events work;       // the frame's work, with the timer not a multiple of 4
        Events exit;       // the exit stores after the next phase's timer and phase
        uint16_t next_timer;
    };
    // Where a phase stores the base decides its list: func_1a_4241 does so at the start of every
    // frame, func_1a_41d2 only on leaving. The latter has no ?base_y in its work, because its
    // figure stands on a fixed line.
    const Row rows[] = {
        {"func_1a_42ee", 5, 0x00FF, kFigure445f + kSceneSoundCall, {}, 0x0080},
        {"func_1a_421e", 11, 0x00C0, kSceneSoundCall, {"block=FF"}, 0x0180},
        {"func_1a_41d2", 12, 0x0180, kSceneSoundCall + kSceneFigureCall, {"sfx_pulse=07", "base_y=2C"}, 0x0040},
        {"func_1a_41fd", 13, 0x0040, kSceneSoundCall + kFigure44c5, {}, 0x0200},
        {"func_1a_4241", 16, 0x0040, Events{"base_y=2C"} + kFigure4492 + kSceneSoundCall, {}, 0x0180},
    };
    for (const Row& row : rows) {
        // 0x0001 and 0x0100: either byte alone keeps the timer running.
        for (uint16_t timer : {(uint16_t)0x0000, (uint16_t)0x0001, (uint16_t)0x0100, row.working}) {
            SCOPED_TRACE(std::string(row.routine) + " timer " + std::to_string(timer));
            KitMachine m(drawing_program());
            Cutscene scene(m);
            scene.start(row.phase, timer);
            log_scene_events(m);
            ASSERT_TRUE(m.call(row.routine));
            Events expected = row.work + Events{"?timer"};
            // For func_1a_41d2 at timer 0 the events after the end test are timer_hi=00,
            // timer_lo=40, ?phase, phase=0D, sfx_pulse=07, base_y=2C. The frame that leaves still
            // does its full work first.
            if (timer == 0) expected = expected + leaving(row.next_timer, row.phase) + row.exit;
            EXPECT_EQ(scene_events(m), expected);
            EXPECT_EQ(m.get8("cutscene_phase"), timer == 0 ? row.phase + 1 : row.phase);
            // A running timer must come back unchanged: these routines test it but do not count it
            // down themselves.
            EXPECT_EQ(m.get16("frame_timer"), timer == 0 ? row.next_timer : timer);
            // This phase has sound but no figure, so OAM must stay empty.
            if (std::string(row.routine) == "func_1a_421e") {
                EXPECT_TRUE(kit_oam_drawn(m).empty());
            }
        }
    }
}

TEST(CutsceneTimedPhases, phase_6_moves_the_figure_down_on_timer_multiples_of_4_the_last_frame_too) {
    const Events work_after_step = kFigure445f + kSceneSoundCall + Events{"?timer"};
    struct Row {
        uint16_t timer;
        bool steps;
    };
    // Only the two low bits decide: 0x007C and 0x0100 step, 0x0042 leaves a remainder of 2 and
    // does not. Zero counts as a multiple, so the frame that leaves the phase moves the figure
    // once more.
    for (Row row : {Row{0x0000, true}, Row{0x0001, false}, Row{0x007F, false}, Row{0x007C, true}, Row{0x0042, false},
                    Row{0x0100, true}}) {
        SCOPED_TRACE(row.timer);
        KitMachine m(drawing_program());
        Cutscene scene(m);
        scene.start(6, row.timer, 0x30);
        log_scene_events(m);
        ASSERT_TRUE(m.call("func_1a_42ba"));
        // The timer is read twice, first to decide on the step and again for the end test. The
        // step comes before the drawing, so the sprite already appears on the new line.
        Events expected = Events{"?timer"} + (row.steps ? Events{"?base_y", "base_y=31"} : Events{}) + work_after_step;
        if (row.timer == 0) expected = expected + leaving(0x0020, 6) + Events{"wave_end=0D"};
        EXPECT_EQ(scene_events(m), expected);
        EXPECT_EQ(kit_oam_drawn(m)[0].y, row.steps ? 0x31 : 0x30);
    }
}

TEST(CutsceneTimedPhases, phase_17_scrolls_with_bits_4_to_11_of_the_timer_and_starts_the_text_at_0x18) {
    struct Row {
        uint16_t timer;
        uint8_t scroll, base;
        bool text;
    };
    // The scroll is 0x18 - (timer >> 4) and the base 0x2C - scroll, both in 8 bits. Timer 0x0170
    // gives 1 and 0x2B; 0x0190 gives 0x18 - 0x19 = 0xFF and, wrapped again, 0x2D. The text starts
    // once the shifted timer is 0, so already at 0x000F.
    for (Row row : {Row{0x0180, 0x00, 0x2C, false}, Row{0x0170, 0x01, 0x2B, false}, Row{0x0010, 0x17, 0x15, false},
                    Row{0x000F, 0x18, 0x14, true}, Row{0x0000, 0x18, 0x14, true}, Row{0x0190, 0xFF, 0x2D, false}}) {
        SCOPED_TRACE(row.timer);
        KitMachine m(drawing_program());
        Cutscene scene(m);
        scene.start(17, row.timer, 0x2C);
        m.set16("cutscene_text_ptr", 0x1234);
        m.set8("cutscene_text_aux", 0x55);
        m.set8("cutscene_text_end", 0x55);
        m.set8("cutscene_rows_pending", 0x55);
        log_scene_events(m);
        ASSERT_TRUE(m.call("func_1a_418b"));
        // The figure at the base it found and the sound come first.
        Events events = scene_events(m);
        // Guards the iterator range below, which would run past the end if too few events were
        // logged.
        ASSERT_GE(events.size(), kFigure4492.size() + kSceneSoundCall.size());
        EXPECT_EQ(Events(events.begin(), events.begin() + kFigure4492.size() + kSceneSoundCall.size()),
                  kFigure4492 + kSceneSoundCall);
        // The sprite shows the base from before this call; the new one stored further down reaches
        // the screen with the next drawing.
        EXPECT_EQ(kit_oam_drawn(m)[0].y, 0x2C);
        Events writes;
        // Keeps the stores of the phase itself: reads such as ?timer contain no equals sign, and
        // the bank switches of the far calls are dropped by their prefix.
        for (const std::string& e : events)
            if (e.find('=') != std::string::npos && e.compare(0, 5, "bank=") != 0) writes.push_back(e);
        char scroll[16], base[16];
        std::snprintf(scroll, sizeof scroll, "scroll_y=%02X", row.scroll);
        std::snprintf(base, sizeof base, "base_y=%02X", row.base);
        Events expected = {scroll, base};
        // The text pointer is 0x56CE, stored low byte first. The phase comes last, after the text
        // variables are ready; it is printed in hexadecimal, so 12 is phase 18.
        if (row.text)
            expected = expected + Events{"text_lo=CE", "text_hi=56", "text_aux=00", "text_end=00", "rows=04", "phase=12"};
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(m.get16("frame_timer"), row.timer);  // not reloaded
    }
}

// The routine is called directly. Phase 3 serves only as a number whose increment shows the exit:
// a dispatched frame of phase 3 draws nothing and makes no sound call, whereas this routine does
// both.
TEST(CutsceneTimedPhases, the_rising_figure_leaves_when_its_step_reaches_0x2c) {
    struct Row {
        uint8_t base, counter;
        int calls;  // calls until it leaves, the frame counter held
    };
    // 0x2C on a frame without a step: at once; with a step to 0x2B it wraps round (255 more); 0x2D
    // leaves on its first step and stays on a frame without one.
    for (Row row : {Row{0x2C, 0x01, 1}, Row{0x2C, 0x00, 1 + 255}, Row{0x2D, 0x04, 1}}) {
        SCOPED_TRACE(row.base * 256 + row.counter);
        KitMachine m(drawing_program());
        Cutscene scene(m);
        scene.start(3, 0x0000, row.base);
        m.set8("frame_counter", row.counter);
        int calls = 0;
        // The held frame counter makes every call step or none. From 0x2C with steps the base
        // returns to 0x2C on call 256, so the cap of 300 leaves room for that and turns a routine
        // that never leaves into a failed count, not an endless loop.
        while (m.get8("cutscene_phase") == 3 && calls < 300) {
            // Starts the log just before the call expected to be the last, so that it holds the
            // leaving frame alone and not the up to 255 frames before it.
            if (calls == row.calls - 1) log_scene_events(m);
            ASSERT_TRUE(m.call("func_1a_428e"));
            calls++;
        }
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(m.get8("figure_base_y"), 0x2C);
        EXPECT_EQ(m.get16("frame_timer"), 0x0020);
        // The leaving frame whole: the step (if any), the figure by 1A:4492, the sound, the test.
        Events step = row.counter & 3 ? Events{} : Events{"?base_y", "base_y=2C"};
        EXPECT_EQ(scene_events(m), step + kFigure4492 + kSceneSoundCall + Events{"?base_y"} + leaving(0x0020, 3));
    }
    KitMachine m(drawing_program());
    Cutscene scene(m);
    scene.start(3, 0x0000, 0x2D);
    m.set8("frame_counter", 0x02);
    log_scene_events(m);
    ASSERT_TRUE(m.call("func_1a_428e"));
    EXPECT_EQ(scene_events(m), kFigure4492 + kSceneSoundCall + Events{"?base_y"});
    EXPECT_EQ(m.get8("cutscene_phase"), 3);
    EXPECT_EQ(m.get8("figure_base_y"), 0x2D);
    // The mask tells the two figures apart whatever their frame: 0xE8 to 0xEA give 0xE8, while
    // tiles 0xE5 to 0xE7 of the other figure give 0xE0.
    EXPECT_EQ(kit_oam_drawn(m)[0].tile & 0xF8, 0xE8);  // drawn by 1A:4492
}

// ---------------------------------------------------------------------------------------------
// The whole run from state 0x12

TEST(CutsceneRun, phases_1_to_6_run_from_state_0x12_frame_by_frame_in_lockstep) {
    KitMachine m(whole_run_program());
    ASSERT_TRUE(m.run_until([](const OTContext* t) { return t->pc == 0x0264; }));
    // Enters the scene start directly, without the fade. Phase 9, mode 3 and base 0x77 are values
    // the scene has to replace: the phase must read 0 after one frame and the base 0x2C after
    // phase 4.
    m.set8("game_state", 0x12);
    m.set16("frame_timer", 0x00FF);
    m.set8("main_input_mode", 3);
    m.set8("cutscene_phase", 9);
    m.set8("figure_base_y", 0x77);
    m.set8("figure_anim_counter", 0);
    ASSERT_TRUE(m.run_frames(1));
    ASSERT_EQ(m.get8("game_state"), 0x13);
    ASSERT_EQ(m.get8("cutscene_phase"), 0);

    // Passes per phase, and the sound calls they made.
    std::vector<int> passes(8, 0), sounds(8, 0);
    int pass = 0;
    // The expected run is 5 + 256 + 128 = 389 passes, so the limit of 500 only ends a run that is
    // stuck.
    while (m.get8("cutscene_phase") < 7 && pass < 500) {
        // Read before the frame runs, so that a pass which changes the phase is still counted for
        // the phase it began in.
        uint8_t phase = m.get8("cutscene_phase");
        m.clear_calls();
        if (phase == 4) {  // the picture is loaded with the display off: no frames end meanwhile
            ASSERT_TRUE(m.run_until([&m](const OTContext*) { return m.get8("cutscene_phase") != 4; }));
        }
        ASSERT_TRUE(m.run_frames(1)) << "pass " << pass;
        passes[phase]++;
        sounds[phase] += m.call_count("func_04_4030");
        ASSERT_EQ(m.call_count("func_208c"), 0) << "pass " << pass;  // no sound tick in state 0x13
        if (phase == 4) {
            // The picture: tiles 11:5800 at 0x8000, the map 1A:548E at 0x9800; the timer and base.
            EXPECT_EQ(peek_bytes(m, 0x8000, 4), (std::vector<uint8_t>{rom_tag(0x11, 0x5800), rom_tag(0x11, 0x5801),
                                                                    rom_tag(0x11, 0x5802), rom_tag(0x11, 0x5803)}));
            // The last bytes prove the lengths of both copies: 0x5800 + 0x17FF = 0x6FFF for the
            // tiles and 0x548E + 0x3FF = 0x588D for the map.
            EXPECT_EQ(m.peek(0x97FF), rom_tag(0x11, 0x6FFF));
            EXPECT_EQ(m.peek(0x9800), rom_tag(0x1A, 0x548E));
            EXPECT_EQ(m.peek(0x9BFF), rom_tag(0x1A, 0x588D));
            EXPECT_EQ(m.get8("figure_base_y"), 0x2C);
        }
        // Checked on the first pass only, while the animation counter has just gone from 0 to 1
        // and the tile is still 0xE5.
        if (phase == 5 && passes[5] == 1) {
            EXPECT_EQ(kit_oam_entries(m, 0, 1), (KitOamEntries{{0x2C, 0x54, 0xE5, 0x90}}));
        }
        pass++;
    }
    // Phase 6 is entered with a timer of 0x0080 and takes 0x80 passes, so it sees the values 0x7F
    // down to 0.
    EXPECT_EQ(passes, (std::vector<int>{1, 1, 1, 1, 1, 0x100, 0x80, 0}));
    EXPECT_EQ(sounds, (std::vector<int>{0, 0, 0, 0, 0, 0x100, 0x80, 0}));
    // Of the timer values 0x7F to 0 in phase 6, 32 are multiples of 4, from 0x7C down to and
    // including 0, hence 0x2C + 0x20 = 0x4C.
    EXPECT_EQ(m.get8("figure_base_y"), 0x4C);  // 32 steps down
    EXPECT_EQ(m.get8("cutscene_wave_end"), 0x0D);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
    m.clear_calls();
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_EQ(m.call_count("func_1a_43bd"), 1);
}

}  // namespace
