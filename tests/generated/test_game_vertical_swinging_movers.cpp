// The vertical movers, the arch flyer, the bobbing platform, the wave walker, the oscillators and
// the shooter's resume state of bank 0x16, run by the object-update harness as the object engine
// runs them. Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

// The speed-curve table at 16:7488 (44 bytes) as the cartridge holds it.
const std::vector<uint8_t> kCurveTable = {
    0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x03, 0x02, 0x03, 0x03,
    0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03,
    0x02, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};

// One curve entry: its first byte and its limit. A step reads the byte at start + timer, then
// counts the timer on until it reaches the limit.
struct Curve {
    uint16_t start;
    uint8_t limit;
    uint8_t step(uint8_t timer) const { return kCurveTable[start - 0x7488 + timer]; }
    int sum() const {
        int s = 0;
        for (uint8_t t = 0; t < limit; t++) s += step(t);
        return s;
    }
};
const Curve kRise8{0x74AB, 0x08}, kFall8{0x7488, 0x08};        // 16:7465, 16:7441
const Curve kSlow15{0x74A4, 0x0F}, kQuick15{0x7488, 0x0F};     // 16:7481, 16:7449
const Curve kSlow18{0x74A1, 0x12}, kQuick18{0x7488, 0x12};     // 16:7473, 16:744D
const Curve kRise12{0x74A7, 0x0C}, kFall12{0x7488, 0x0C};     // 16:746C, 16:7445

// Test handlers that run the shared states through their own tables, as the handlers of the game
// that own them do: the run-length patroller's, the lift's, the wave walker's (its state 3 a
// return) and the vertical oscillator's.
const char* const kStateHandlers = R"(
.section 16:7710
func_16_7710:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_16_6aa0, func_16_6aa7
.section 16:7720
func_16_7720:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_16_6b0f, func_16_6b21
.section 16:7730
func_16_7730:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_16_6ff4, func_16_6ffb, func_16_7740
.section 16:7740
func_16_7740:
        ret
.section 16:7750
func_16_7750:
        ldh a,(object_state)
        dec a
        rst 0x28
        .dw func_16_7253, func_16_7277
)";

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        cart.data.push_back({0x16, 0x7488, kCurveTable});
        cart.listings.push_back(kStateHandlers);
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

const uint16_t kX = 0x0480, kY = 0x0060;

// The harness started, the object at (kX, kY) with the given sprite, the player's reference X
// (player_box) at ref_x, no wall anywhere.
void scene(KitMachine& m, ObjectUpdateHarness& h, uint16_t ref_x, uint8_t sprite = 0x40,
           uint8_t counter = 0x10) {
    h.start(counter);
    put_cur_object(m, CurObject{kX, kY, 0x5F, 0xAB0E, 2, sprite});
    m.set16("player_x", (uint16_t)(ref_x - 8));
    m.set16("player_y", 0x0040);
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0x00);
}

uint8_t counter(const KitMachine& m) { return m.get8("object_frame_counter"); }
uint8_t state(const KitMachine& m) { return m.get8("object_state"); }
uint8_t facing(const KitMachine& m) { return m.get8("object_attr", 1); }

// ---------------------------------------------------------------------------------------------
// The thrust hopper

// The floor lies at kY: the floor probe finds ground wherever the hopper is not above it.
void floor_at_ky(KitMachine& m) { set_probe_result(m, "func_3b40", object_y(m) >= kY ? 0x08 : 0x00); }

TEST(ThrustHopper, hops_rise_12_updates_fall_to_the_floor_pause_8_and_turn_after_three) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_4848", 1);
    scene(m, h, kX + 0x40, 0x30);
    // The player keeps 0x40 pixels ahead, so every touch-down is far.
    h.before_update = [](KitMachine& mm) {
        floor_at_ky(mm);
        mm.set16("player_x", (uint16_t)(object_x(mm) + 0x40 - 8));
    };
    ASSERT_TRUE(h.update());  // the set-up
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(facing(m), 0x20);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(m.get8("object_countdown"), 1);
    EXPECT_EQ(object_x(m), kX);

    int x = kX;
    for (int hop = 1; hop <= 3; hop++) {
        SCOPED_TRACE(hop);
        // The update that ends the pause hops at once: sprite 0x38 and the first rise step.
        int y = kY;
        for (int u = 0; u < 12; u++) {
            ASSERT_TRUE(h.update());
            x += 1, y -= kRise12.step((uint8_t)u);
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y);
            ASSERT_EQ(m.get8("object_sprite"), u < 11 ? 0x38 : 0x34);
        }
        EXPECT_EQ(y, kY - kRise12.sum());
        EXPECT_EQ(m.get8("object_counter_a"), 1);
        EXPECT_EQ(m.get8("object_timer"), 0);
        // The fall: the curve's 12 steps bring it back down to the floor.
        for (int u = 0; u < 12; u++) {
            ASSERT_TRUE(h.update());
            x += 1, y += kFall12.step((uint8_t)u);
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y);
        }
        EXPECT_EQ(y, kY);
        // The touch-down: a step across, none down.
        ASSERT_TRUE(h.update());
        x += 1;
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(object_y(m), kY);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        if (hop < 3) {
            EXPECT_EQ(m.get8("object_countdown"), 8);
            EXPECT_EQ(m.get8("object_counter_a", 1), hop);
            EXPECT_EQ(state(m), 2);
            // The pause: 7 updates in place; the 8th hops again.
            for (int u = 0; u < 7; u++) {
                ASSERT_TRUE(h.update());
                ASSERT_EQ(object_x(m), x);
                ASSERT_EQ(m.get8("object_sprite"), 0x34);
            }
        }
    }
    // The third far touch-down ends the run: the count cleared, the hopper turned.
    EXPECT_EQ(m.get8("object_counter_a", 1), 0);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(facing(m), 0x00);
    EXPECT_EQ(m.get8("object_countdown"), 8);
}

TEST(ThrustHopper, a_touch_down_nearer_than_0x30_starts_the_thrust_toward_the_player) {
    struct Case {
        const char* name;
        uint16_t object_x;
        int player_from_landing;  // the player's reference X less the X after the landing step
        uint8_t state_after, facing_after, count_after;
    };
    // The hopper lands moving right (state 2, facing right) with one hop counted.
    const Case cases[] = {
        {"0x30 ahead is far", kX, 0x30, 2, 0x20, 2},
        {"0x2F ahead: thrust right, a hop counted", kX, 0x2F, 4, 0x20, 2},
        {"0x10 behind: turn, 3 - (1 + 1)", kX, -0x10, 3, 0x00, 1},
        {"at the same X 0x81: left", 0x0480, 0, 3, 0x00, 1},
        {"at the same X 0x71: right", 0x0470, 0, 4, 0x20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4848", 1);
        scene(m, h, kX, 0x34);
        put_cur_object(m, CurObject{c.object_x, kY, 0x5F, 0xAB0E, 2, 0x34});
        m.set8("object_state", 2);
        m.set8("object_attr", 0x20, 1);
        m.set8("object_counter_a", 1);     // falling
        m.set8("object_counter_a", 1, 1);  // one hop made
        m.set8("object_timer", 5);
        m.set16("player_x", (uint16_t)(c.object_x + 1 + c.player_from_landing - 8));
        h.before_update = floor_at_ky;
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), c.object_x + 1);
        EXPECT_EQ(object_y(m), kY);
        EXPECT_EQ(m.get8("object_timer"), 0);
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_countdown"), 8);
        EXPECT_EQ(state(m), c.state_after);
        EXPECT_EQ(facing(m), c.facing_after);
        EXPECT_EQ(m.get8("object_counter_a", 1), c.count_after);
    }
}

TEST(ThrustHopper, the_thrust_steps_4_pixels_every_4th_frame_out_and_back_without_wall_tests) {
    struct Case { uint8_t state; uint8_t count; uint8_t state_after; uint8_t facing_after; };
    const Case cases[] = {{3, 1, 1, 0x00}, {4, 2, 2, 0x20}, {4, 3, 1, 0x00}, {3, 3, 2, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.state) << ", hops " << int(c.count));
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4848", 1);
        scene(m, h, kX, 0x34);
        for (const std::string& t : probe_trampolines()) set_probe_result(m, t, 0xFF);  // walls all round
        m.set8("object_state", c.state);
        m.set8("object_attr", c.state == 4 ? 0x20 : 0x00, 1);
        m.set8("object_countdown", 8);
        m.set8("object_counter_a", c.count, 1);
        const int fwd = c.state == 4 ? 4 : -4;
        // The pause: 8 updates in place.
        ASSERT_TRUE(h.run_updates(8));
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(m.get8("object_countdown"), 0);
        int steps = 0, x = kX;
        uint8_t sprite = 0x34;
        while (steps < 7) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 3) != 0) {
                ASSERT_EQ(object_x(m), x);
                continue;
            }
            steps++;
            if (steps <= 3) x += fwd, sprite++;
            else if (steps <= 6) x -= fwd, sprite--;
            ASSERT_EQ(object_x(m), x) << "step " << steps;
            ASSERT_EQ(m.get8("object_sprite"), sprite) << "step " << steps;
            ASSERT_EQ(object_y(m), kY);
        }
        EXPECT_EQ(x, kX);
        EXPECT_EQ(sprite, 0x34);
        EXPECT_EQ(m.get8("object_counter_a", 2), 0);
        EXPECT_EQ(m.get8("object_countdown"), 8);
        EXPECT_EQ(state(m), c.state_after);
        EXPECT_EQ(facing(m), c.facing_after);
        EXPECT_EQ(m.get8("object_counter_a", 1), c.count == 3 ? 0 : c.count);
    }
}

TEST(ThrustHopper, a_wall_in_the_air_turns_it_without_a_vertical_step) {
    for (uint8_t phase : {0, 1}) {
        SCOPED_TRACE(phase == 0 ? "rising" : "falling");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4848", 1);
        scene(m, h, kX + 0x60, 0x38);
        put_cur_object(m, CurObject{kX, kY - 8, 0x5F, 0xAB0E, 2, 0x38});
        m.set8("object_state", 2);
        m.set8("object_attr", 0x20, 1);
        m.set8("object_counter_a", phase);
        m.set8("object_counter_a", 2, 1);
        m.set8("object_timer", 5);
        set_probe_result(m, "func_3bb8", 0x01);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(facing(m), 0x00);
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY - 8);
        EXPECT_EQ(m.get8("object_timer"), 5);
        EXPECT_EQ(m.get8("object_counter_a"), phase);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        // The hop goes on from the same phase the other way.
        set_probe_result(m, "func_3bb8", 0x00);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), kX - 1);
        EXPECT_EQ(object_y(m), phase == 0 ? kY - 8 - kRise12.step(5) : kY - 8 + kFall12.step(5));
    }
}

// ---------------------------------------------------------------------------------------------
// The vertical patroller and the extending object

TEST(VerticalPatroller, rises_0x30_on_even_frames_pauses_0x20_frames_then_sinks_back) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5e06", 1);
    scene(m, h, kX + 0x60);
    ASSERT_TRUE(h.update());  // the set-up
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_hide"), 0x4C);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_counter_a"), 0x30);
    EXPECT_EQ(object_y(m), kY);

    // Up: one pixel on each update whose object frame is even, 0x30 of them.
    int moves = 0, last_move = -1;
    while (moves < 0x30) {
        uint16_t y = object_y(m);
        ASSERT_TRUE(h.update());
        const bool even = (counter(m) & 1) == 0;
        ASSERT_EQ(object_y(m), even ? y - 1 : y) << "frame " << int(counter(m));
        if (even) moves++, last_move = counter(m);
    }
    EXPECT_EQ(object_y(m), kY - 0x30);
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(m.get8("object_countdown"), 0x10);
    EXPECT_EQ(m.get8("object_counter_a"), 0x30);
    // The pause: 0x10 counts on the even frames, so the next move comes 0x22 frames on.
    while (object_y(m) == kY - 0x30) {
        ASSERT_TRUE(h.update());
        ASSERT_LE(counter(m) - last_move, 0x22);
    }
    EXPECT_EQ(counter(m) - last_move, 0x22);
    EXPECT_EQ(object_y(m), kY - 0x30 + 1);
}

TEST(ExtendingObject, waits_at_0x30_starts_at_0x2F_and_steps_8_pixels_every_4th_frame) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5eff", 1);
    scene(m, h, kX + 0x30, 0x25);
    // The class and palette are written again on every waiting update.
    h.before_update = [](KitMachine& mm) {
        mm.set8("object_attr", 0x00, 2);
        mm.set8("object_hide", 0x00);
    };
    ASSERT_TRUE(h.run_updates(3));
    EXPECT_EQ(state(m), 0);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    m.set16("player_x", (uint16_t)(kX - 0x2F - 8));  // 0x2F to the left
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    EXPECT_EQ(object_y(m), kY);
    h.before_update = nullptr;

    // Down 4 steps (0x25 -> 0x29), a pause of 8 counts, up 4 steps (0x29 -> 0x25), a pause.
    struct Step { int dy; uint8_t sprite; };
    const Step steps[] = {{8, 0x26}, {16, 0x27}, {24, 0x28}, {32, 0x29},
                          {24, 0x28}, {16, 0x27}, {8, 0x26}, {0, 0x25}};
    for (int s = 0; s < 8; s++) {
        SCOPED_TRACE(s);
        int passing = 0;  // updates on frames that are a multiple of 4, since the last step
        for (;;) {
            uint16_t y = object_y(m);
            ASSERT_TRUE(h.update());
            if ((counter(m) & 3) != 0) {
                ASSERT_EQ(object_y(m), y);
                continue;
            }
            passing++;
            if (object_y(m) != y) break;
            ASSERT_LE(passing, 9);
        }
        EXPECT_EQ(passing, s == 4 ? 9 : 1);  // the pause at the bottom: 8 counts, then the step
        EXPECT_EQ(object_y(m), kY + steps[s].dy);
        EXPECT_EQ(m.get8("object_sprite"), steps[s].sprite);
    }
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_countdown"), 8);
}

// ---------------------------------------------------------------------------------------------
// The run-length patroller's and the lift's moving states

TEST(RunLengthPatroller, runs_of_0xFFE9_pixels_up_then_down) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_7710", 1);
    scene(m, h, kX + 0x60);
    m.set8("object_state", 1);
    m.set8("object_counter_a", 8);
    m.set8("object_counter_a", 8, 1);
    for (int u = 1; u <= 16; u++) {
        ASSERT_TRUE(h.update());
        const int along = u <= 8 ? -u : -8 + (u - 8);
        EXPECT_EQ(object_y(m), kY + along) << "update " << u;
        EXPECT_EQ(state(m), u < 8 ? 1 : (u < 16 ? 2 : 1)) << "update " << u;
        EXPECT_EQ(m.get8("object_counter_a"), (u % 8) == 0 ? 8 : 8 - (u % 8)) << "update " << u;
    }
}

TEST(Lift, runs_of_12_or_24_updates_and_the_wave_sound_only_at_the_bottom) {
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "alt_mode_flag bit 0 set" : "bit 0 clear");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_7720", 1);
        scene(m, h, kX + 0x60);
        m.set8("alt_mode_flag", half ? 0x03 : 0x02);
        m.set8("object_state", 1);
        m.set8("object_counter_a", 0x30);
        m.set8("object_counter_a", 0x30, 1);
        const int step = half ? 2 : 4, run = 0x30 / step;
        for (int u = 1; u <= 2 * run; u++) {
            ASSERT_TRUE(h.update());
            const int down = u <= run ? u * step : 0x30 - (u - run) * step;
            EXPECT_EQ(object_y(m), kY + down) << "update " << u;
            const bool bottom = u == run;
            EXPECT_EQ(h.sounds_of(u).size(), bottom ? 1u : 0u) << "update " << u;
        }
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{run, "sfx_request_wave", 0x0A}}));
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(m.get8("object_counter_a"), 0x30);
    }
}

// ---------------------------------------------------------------------------------------------
// The arch flyer

TEST(ArchFlyer, half_arches_of_24_steps_climb_and_sink_23_pixels_then_it_turns) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5f5e", 1);
    scene(m, h, kX - 0x40);
    ASSERT_TRUE(h.update());  // the set-up: facing the player, on the left
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(facing(m), 0x00);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);

    int steps = 0;
    while (steps < 48) {
        uint16_t x = object_x(m), y = object_y(m);
        ASSERT_TRUE(h.update());
        if ((counter(m) & 3) != 0) {
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y);
            continue;
        }
        steps++;
        SCOPED_TRACE(steps);
        ASSERT_EQ(object_x(m), x - 2);
        const int in_half = (steps - 1) % 24 + 1;
        const int dy = in_half == 24 ? 0 : (steps <= 24 ? -1 : 1);
        ASSERT_EQ(object_y(m), y + dy);
        if (steps == 24) {
            EXPECT_EQ(object_y(m), kY - 23);
            EXPECT_EQ(m.get8("object_counter_a"), 1);
            EXPECT_EQ(state(m), 1);
        }
    }
    EXPECT_EQ(object_x(m), kX - 0x60);
    EXPECT_EQ(object_y(m), kY);
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(facing(m), 0x20);
    EXPECT_EQ(m.get8("object_counter_a"), 0);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
}

// ---------------------------------------------------------------------------------------------
// The bobbing platform

// The slots: slot 1 holds the platform; with `full` every other slot is taken too.
void platform_slots(KitMachine& m, bool full) {
    m.poke(0xAD00, std::vector<uint8_t>(0x200, 0x00));
    for (int n = 0; n < 16; n++)
        if (n == 1 || full) m.poke((uint16_t)(0xAD00 + 0x20 * n + 8), {0x02});
}

TEST(BobbingPlatform, set_up_faces_the_player_and_brings_its_companion_if_a_slot_is_free) {
    for (bool full : {false, true}) {
        for (bool right : {false, true}) {
            SCOPED_TRACE(std::string(full ? "no free slot, " : "") + (right ? "player right" : "player left"));
            KitMachine m(program());
            ObjectUpdateHarness h(m, "func_16_6545", 1);
            scene(m, h, right ? kX + 0x40 : kX - 0x40);
            platform_slots(m, full);
            ASSERT_TRUE(h.update());
            EXPECT_EQ(m.get8("object_hide"), 0x20);
            EXPECT_EQ(m.get8("object_attr", 2), 0x10);
            EXPECT_EQ(state(m), right ? 2 : 1);
            EXPECT_EQ(facing(m), right ? 0x20 : 0x00);
            EXPECT_EQ(m.peek(0xAF36), 0x00);  // the template is cleared either way
            EXPECT_EQ(m.peek(0xAF37), 0x00);
            EXPECT_EQ(m.peek(0xAF38), 0x00);
            if (full) {
                for (int n = 0; n < 16; n++) EXPECT_EQ(m.peek((uint16_t)(0xAD05 + 0x20 * n)), 0x00);
                continue;
            }
            // Slot 0 takes the companion at the platform's place, linked to the platform's slot.
            EXPECT_EQ(m.peek(0xAD00), 0x04);
            EXPECT_EQ(m.peek(0xAD01), 0x80);
            EXPECT_EQ(m.peek(0xAD05), 0x45);
            EXPECT_EQ(m.peek(0xAD06), 0xAD);
            EXPECT_EQ(m.peek(0xAD07), 0x20);
            EXPECT_EQ(m.peek(0xAD0B), 0xA8);
            EXPECT_EQ(m.peek(0xAD0D), right ? 0x20 : 0x00);
        }
    }
}

TEST(BobbingPlatform, drifts_every_2nd_frame_rising_8_and_sinking_8_steps_with_its_rider) {
    for (bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "the player stands on it" : "no rider");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6545", 1);
        scene(m, h, kX - 0x40);
        platform_slots(m, false);
        ASSERT_TRUE(h.update());  // set-up: state 1, left
        m.set16("player_x", 0x0440);
        m.set16("player_y", 0x0040);
        h.carry = carried ? 0x08 : 0x00;
        int dx = 0, dy = 0, bobs = 0;
        uint8_t timer = 0;
        while (bobs < 16) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 1) == 0) {
                const bool rising = bobs < 8;
                const Curve& c = rising ? kRise8 : kFall8;
                dx -= 1;
                dy += rising ? -c.step(timer) : c.step(timer);
                timer = (uint8_t)((timer + 1) % 8);
                bobs++;
            }
            SCOPED_TRACE(bobs);
            ASSERT_EQ(object_x(m), kX + dx);
            ASSERT_EQ(object_y(m), kY + dy);
            ASSERT_EQ(m.get16("player_x"), carried ? 0x0440 + dx : 0x0440);
            ASSERT_EQ(m.get16("player_y"), carried ? 0x0040 + dy : 0x0040);
        }
        EXPECT_EQ(dy, 0);  // 8 up and 8 down on curves of the same length
        EXPECT_EQ(m.get8("object_counter_a"), 0);
        EXPECT_EQ(m.get8("object_timer"), 0);
    }
}

TEST(BobbingPlatform, a_wall_turns_it_without_a_bob_step) {
    struct Case { uint8_t state; const char* probe; uint8_t flags; };
    const Case cases[] = {{1, "func_3c58", 0x02}, {2, "func_3bf4", 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6545", 1);
        scene(m, h, kX - 0x40, 0x40, 0x11);  // the first update on an even frame
        m.set8("object_state", c.state);
        m.set8("object_attr", c.state == 2 ? 0x20 : 0x00, 1);
        m.set8("object_timer", 3);
        set_probe_result(m, c.probe, c.flags);
        ASSERT_TRUE(h.update());
        ASSERT_EQ(counter(m) & 1, 0);
        EXPECT_EQ(state(m), 3 - c.state);
        EXPECT_EQ(facing(m), c.state == 2 ? 0x00 : 0x20);
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY);
        EXPECT_EQ(m.get8("object_timer"), 3);
    }
}

// ---------------------------------------------------------------------------------------------
// The wave walker

TEST(WaveWalker, sideways_every_update_waves_every_2nd_frame_then_state_3) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_7730", 1);
    scene(m, h, kX + 0x60);
    m.set8("object_state", 1);
    m.set8("object_counter_a", 2, 1);  // two waves
    int x = kX, dy = 0, phase = 0, turns = 0;
    uint8_t timer = 0, waves = 2;
    int updates = 0;
    while (state(m) != 3) {
        ASSERT_LT(updates, 400);
        const uint8_t st = state(m);
        ASSERT_TRUE(h.update());
        updates++;
        x += st == 1 ? -1 : 1;
        if ((counter(m) & 1) == 0) {
            const Curve& c = phase == 0 ? kSlow15 : kQuick15;
            dy += phase == 0 ? c.step(timer) : -c.step(timer);
            if (++timer == 15) {
                timer = 0;
                phase ^= 1;
                if (phase == 0) turns++;
                else waves--;
            }
        }
        SCOPED_TRACE(updates);
        ASSERT_EQ(object_x(m), x);
        ASSERT_EQ(object_y(m), kY + dy);
        ASSERT_EQ(state(m), waves == 0 ? 3 : 1 + (turns & 1));
    }
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(dy, kSlow15.sum());  // sunk once more than risen
    EXPECT_EQ(m.get8("object_aux"), 2);
    EXPECT_EQ(m.get8("object_counter_a"), 1);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0);
    EXPECT_EQ(m.get8("object_timer"), 0);
    EXPECT_EQ(facing(m), 0x20);  // turned once
}

// ---------------------------------------------------------------------------------------------
// The oscillators

TEST(Oscillators, start_from_the_middle_at_full_speed_and_turn_32_pixels_either_side) {
    struct Case { const char* routine; bool vertical; };
    for (const Case& c : {Case{"func_16_7750", true}, Case{"func_16_728c", false}}) {
        SCOPED_TRACE(c.routine);
        KitMachine m(program());
        ObjectUpdateHarness h(m, c.routine, 1);
        scene(m, h, kX + 0x60);
        m.set8("object_state", 1);
        EXPECT_EQ(kSlow18.sum(), 32);
        EXPECT_EQ(kQuick18.sum(), 32);
        int along = 0;  // toward state 1's side: up or left
        for (int u = 1; u <= 4 * 18; u++) {
            const int phase = ((u - 1) / 18) % 2;  // 0: slowing, 1: quickening
            const bool toward = ((u - 1) / 36) % 2 == 0 ? phase == 0 : phase == 1;
            const uint8_t t = (uint8_t)((u - 1) % 18);
            const int b = phase == 0 ? kSlow18.step(t) : kQuick18.step(t);
            along += toward ? b : -b;
            ASSERT_TRUE(h.update());
            SCOPED_TRACE(u);
            ASSERT_EQ(object_x(m), c.vertical ? kX : kX - along);
            ASSERT_EQ(object_y(m), c.vertical ? kY - along : kY);
            // The swap comes with the end of each slowing phase, when 0xFFE8 becomes 1.
            const int swaps = (u + 18) / 36;
            ASSERT_EQ(state(m), swaps % 2 == 0 ? 1 : 2);
            ASSERT_EQ(m.get8("object_counter_a"), (u / 18) % 2);
        }
        EXPECT_EQ(along, 0);
    }
}

TEST(Oscillators, turning_points_lie_32_pixels_from_the_start) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_728c", 1);
    scene(m, h, kX + 0x60);
    m.set8("object_state", 1);
    ASSERT_TRUE(h.run_updates(18));
    EXPECT_EQ(object_x(m), kX - 32);
    EXPECT_EQ(state(m), 2);
    ASSERT_TRUE(h.run_updates(36));
    EXPECT_EQ(object_x(m), kX + 32);
    EXPECT_EQ(state(m), 1);
}

// ---------------------------------------------------------------------------------------------
// The shooter's resume state

TEST(ShooterResume, waits_then_walks_the_saved_leg_the_other_way) {
    struct Case { uint8_t saved, state_after; uint8_t facing_before, facing_after; };
    const Case cases[] = {{1, 2, 0x00, 0x20}, {2, 1, 0x20, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.saved));
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6801", 1);
        scene(m, h, kX + 0x60, 0x94);
        m.set8("object_state", 4);
        m.set8("object_aux", c.saved);
        m.set8("object_attr", c.facing_before, 1);
        m.set8("object_countdown", 3);
        m.set8("object_counter_a", 0x30);
        m.set8("object_counter_a", 0x05, 1);
        ASSERT_TRUE(h.run_updates(2));
        EXPECT_EQ(m.get8("object_countdown"), 1);
        EXPECT_EQ(state(m), 4);
        EXPECT_EQ(m.get8("object_sprite"), 0x94);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_countdown"), 0);
        EXPECT_EQ(m.get8("object_sprite"), 0x92);
        EXPECT_EQ(state(m), c.state_after);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
        EXPECT_EQ(facing(m), c.facing_after);
        EXPECT_EQ(object_x(m), kX);
    }
}

// ---------------------------------------------------------------------------------------------
// The listings

// The stretches of the moving states end in jumps whose operands close them: 16:6AB6, 16:6B42
// and 16:72BD start the last instructions, and the bytes after them belong to those.
TEST(VerticalSwingingListings, the_stretch_ends_are_operand_bytes) {
    EXPECT_TRUE(kit_operand_bytes(program(), 0x16, {{0x6AB7, 0x6AB8}, {0x6B43, 0x6B44}, {0x72BE, 0x72BE}}));
}

}  // namespace
