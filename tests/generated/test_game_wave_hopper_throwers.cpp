// The wave flyer, the back-and-forth hopper, the kinds that run on shared state handlers (0x5D,
// 0x58) and the timed vanisher (0x59), and the two throwers of bank 0x16, run by the object-update
// harness as the object engine runs them. Translated and interpreted in lockstep on the synthetic
// cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The speed curve table at 16:7488 (44 bytes). The growing twelve-step curve starts at its first
// byte, the shrinking one 0x1F bytes in (16:74A7); the long fall runs its first 21 entries and
// then repeats entry 21.
const std::vector<uint8_t> kCurveTable = {
    0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x03, 0x02, 0x03, 0x03,
    0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03, 0x02, 0x03, 0x03, 0x02, 0x03, 0x03, 0x03,
    0x02, 0x03, 0x02, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};
// Both twelve-step curves add up to 16 pixels, and the growing one ends on the 3 that the
// shrinking one begins with. A curve read in full therefore moves the object 16 pixels up or down.
const std::vector<uint8_t> kGrowing = {0, 0, 1, 1, 1, 2, 1, 2, 2, 1, 2, 3};
const std::vector<uint8_t> kShrinking = {3, 2, 1, 2, 2, 1, 2, 1, 1, 1, 0, 0};
// The steps the four-frame sprite cycles add to object_sprite (16:75A2), by the new cycle index.
const std::vector<uint8_t> kCycleSteps = {0xFE, 0x01, 0xFF, 0x02};

// Starts from the harness's cartridge and adds the two tables in bank 0x16. Both the translated
// and the interpreted code read them from there, while the tests use the same vectors to work out
// expected values.
KitCart objects_cart(KindUpdateCart uc = KindUpdateCart{}) {
    KitCart cart = kind_update_cart(uc);
    cart.data.push_back({0x16, 0x7488, kCurveTable});
    cart.data.push_back({0x16, 0x75A2, kCycleSteps});
    return cart;
}

// Built on first use and then shared, so a test pays only for its own KitMachine. The check is
// EXPECT_TRUE because gtest's ASSERT macros return without a value and cannot be used in a
// function that returns a reference.
KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(objects_cart()));
        built = true;
    }
    return prog;
}

const uint16_t kStartX = 0x0480, kStartY = 0x0060;

uint8_t state(KitMachine& m) { return m.get8("object_state"); }
// Byte 1 of object_attr holds the facing: 0x00 is left and 0x20 is right. It is kept apart from
// object_state, and the hopper lets the two disagree.
uint8_t facing(KitMachine& m) { return m.get8("object_attr", 1); }
// Read after an update, this is the value the object's routine worked with. A scene started at
// 0x0F therefore runs its first update with 0x10.
uint8_t counter(KitMachine& m) { return m.get8("object_frame_counter"); }

// Gives the same result to each probe routine the harness knows. Tests that need a floor, wall or
// ceiling override single probes afterwards, so this has to come first.
void all_probes(KitMachine& m, uint8_t flags) {
    for (const std::string& t : probe_trampolines()) set_probe_result(m, t, flags);
}

// The harness started, the slots free, the object at kStartX with the player's reference point at
// player_ref_x (player_x + 8), no probe finding anything.
void scene(KitMachine& m, ObjectUpdateHarness& h, uint8_t kind, uint16_t player_ref_x,
           uint8_t start_counter = 0x10) {
    h.start(start_counter);
    // Clears sixteen slots of 0x20 bytes each. Byte 8 of a slot is its status and 0 means free, so
    // once slot 0 is marked below, a newly spawned object lands in slot 1 at 0xAD20. The mark must
    // follow the fill, which would wipe it.
    m.fill(0xAD00, 0x200, 0x00);
    put_cur_object(m, CurObject{kStartX, kStartY, kind, 0xAB0E, 2, 0x40});
    m.poke(0xAD08, {0x02});  // the object's own slot 0 is taken
    m.set16("player_x", (uint16_t)(player_ref_x - 8));
    m.set16("player_y", 0x0040);
    all_probes(m, 0x00);
}

// ---------------------------------------------------------------------------------------------
// Wave flyer

TEST(WaveFlyer, faces_at_set_up_then_flies_straight_on_a_wave_of_four_12_step_phases) {
    // Checks the flyer against a small model kept in local variables. From the start height, the
    // four phases take y to -16, back to 0, to +16 and back to 0. The curves run fast at the
    // middle height and slow at the top and bottom, so 3 meets 3 and 0 meets 0 where phases join.
    struct Case {
        const char* name;
        int player_offset;
        uint8_t state, facing;
        int dx;
    };
    const Case cases[] = {
        {"player level: left", 0, 1, 0x00, -1},
        {"player to the right", 0x40, 2, 0x20, +1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5aad");
        // An offset of 0 puts the reference point exactly on the object, which pins down the tie:
        // a level player counts as being to the left.
        scene(m, h, 0x57, (uint16_t)(kStartX + c.player_offset));
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(object_x(m), kStartX);
        EXPECT_EQ(object_y(m), kStartY);
        EXPECT_EQ(m.get8("object_sprite"), 0x40);  // no flicker in the set-up

        int x = kStartX, y = kStartY, phase = 0, timer = 0, steps = 0;
        uint8_t sprite = 0x40;
        // The set-up ran with counter 0x11, so update 1 sees 0x12 and moves. The 96 updates
        // contain 48 even counters, which is four phases of twelve steps, one whole wave.
        for (int u = 1; u <= 96; u++) {
            ASSERT_TRUE(h.update());
            uint8_t cnt = counter(m);
            // The sprite flickers on its own clock, once in eight updates, independent of the
            // movement on even counters. Over the 96 updates it toggles twelve times.
            if ((cnt & 7) == 0) sprite ^= 1;
            if ((cnt & 1) == 0) {
                steps++;
                x += c.dx;
                // Phases 0 and 2 run the shrinking curve, 1 and 3 the growing one; 0 and 3 rise.
                int b = (phase == 0 || phase == 2) ? kShrinking[timer] : kGrowing[timer];
                y += (phase == 0 || phase == 3) ? -b : b;
                // The timer is compared after the step has used it, so curve entries 0 to 11 are
                // used and the stored timer never shows 12. The mask takes phase 3 back to 0.
                if (++timer == 12) timer = 0, phase = (phase + 1) & 3;
                if (steps == 1) {
                    EXPECT_EQ(object_x(m), kStartX + c.dx);
                    EXPECT_EQ(object_y(m), kStartY - 3);
                }
                // Step 12 ends phase 0 at the top. Step 36 ends phase 2 at the bottom, 32 pixels
                // lower, after phases 1 and 2 have each come down 16.
                if (steps == 12) { EXPECT_EQ(object_y(m), kStartY - 16); }
                if (steps == 36) { EXPECT_EQ(object_y(m), kStartY + 16); }
            }
            ASSERT_EQ(object_x(m), x) << "update " << u;
            ASSERT_EQ(object_y(m), y) << "update " << u;
            ASSERT_EQ(m.get8("object_counter_a"), phase) << "update " << u;
            ASSERT_EQ(m.get8("object_timer"), timer) << "update " << u;
            ASSERT_EQ(state(m), c.state) << "update " << u;
            ASSERT_EQ(facing(m), c.facing) << "update " << u;
            ASSERT_EQ(m.get8("object_sprite"), sprite) << "update " << u;
        }
        EXPECT_EQ(steps, 48);
        // The height returns exactly to the start because rises and falls use the same two curves,
        // while x has moved one pixel for each of the 48 steps.
        EXPECT_EQ(object_y(m), kStartY);
        EXPECT_EQ(object_x(m), kStartX + 48 * c.dx);
    }
}

// ---------------------------------------------------------------------------------------------
// Back-and-forth hopper

// The hopper as the game behaves, one update at a time.
struct HopperModel {
    int x = kStartX, y = kStartY;
    // State 1 walks left and 2 walks right. Phase 0 is the rise and 1 the fall, and timer is the
    // index into the curve of the current phase.
    int state = 1, phase = 0, timer = 0;
    uint8_t facing = 0;
    // These tallies have no counterpart in the machine. They let the test check the shape of a hop
    // and decide when to put a floor under it.
    int rise_moves = 0, fall_steps = 0;
    std::vector<int> fall_moves;
    // An update does one of two things: an even counter walks and an odd one takes a hop step.
    // Each probe is consulted only in its own branch and after the move, so the step that meets a
    // wall, ceiling or floor is still made in full.
    void update(uint8_t cnt, bool left_wall, bool right_wall, bool ceiling, bool floor) {
        if ((cnt & 1) == 0) {
            if (state == 1) {
                x -= 2;
                // The facing is flipped rather than set from the new state, so a mismatch left
                // behind by a touch-down survives the turn.
                if (left_wall) state = 2, facing ^= 0x20;
            } else {
                x += 2;
                if (right_wall) state = 1, facing ^= 0x20;
            }
        } else if (phase != 1) {
            // The entry is fetched before the timer advances. Steps 1 to 11 use 3, 2, 1, 2, 2, 1,
            // 2, 1, 1, 1, 0, which makes 16 pixels. On step 12 the timer reaches 12 and the phase
            // changes without a move.
            int b = kCurveTable[0x1F + timer];
            if (timer < 12) timer++;
            if (timer == 12) {
                timer = 0, phase = 1;
            } else {
                y -= b, rise_moves++;
                if (ceiling) timer = 0, phase = 1;
            }
        } else {
            int b = kCurveTable[timer];
            // The timer stops at 21, so the fall keeps reading entry 21, which is 3, however deep
            // the drop is. Without the cap the index would run on into the shrinking part of the
            // table.
            if (timer < 21) timer++;
            y += b, fall_steps++;
            fall_moves.push_back(b);
            // The exclusive or with 3 swaps states 1 and 2. The facing is left alone here, unlike
            // at a wall.
            if (floor) timer = 0, phase = 0, state ^= 3;
        }
    }
};

struct HopperProbes {
    bool left = false, right = false, ceiling = false, floor = false;
};
// Ties the four switches to the probe routines: left wall, right wall, ceiling and floor, in that
// order. All four are rewritten on each call, so a switch turned off really clears its probe.
void set_hopper_probes(KitMachine& m, const HopperProbes& p) {
    set_probe_result(m, "func_3c1c", p.left ? 0x02 : 0x00);
    set_probe_result(m, "func_3bb8", p.right ? 0x01 : 0x00);
    set_probe_result(m, "func_3b7c", p.ceiling ? 0x04 : 0x00);
    set_probe_result(m, "func_3b40", p.floor ? 0x08 : 0x00);
}

TEST(Hopper, walks_on_even_counters_hops_16_pixels_on_odd_ones_and_swaps_direction_at_touch_down) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5b1f");
    scene(m, h, 0x5C, kStartX - 0x40, 0x0F);  // the player to the left; the set-up sees 0x10
    ASSERT_TRUE(h.update());
    // The flicker runs before the set-up (0x10 AND 3 is 0).
    EXPECT_EQ(m.get8("object_sprite"), 0x41);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(facing(m), 0x00);
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(object_x(m), kStartX);

    HopperModel w;
    HopperProbes p;
    uint8_t sprite = 0x41;
    // Runs the machine and the model through the same update and compares them. The probes must be
    // set before the update that consults them, and the counter read after it, so that both sides
    // work from the same inputs. Returning an AssertionResult lets the caller stop with the update
    // number in the message.
    auto run = [&](int u) -> ::testing::AssertionResult {
        set_hopper_probes(m, p);
        ::testing::AssertionResult r = h.update();
        if (!r) return r;
        uint8_t cnt = counter(m);
        if ((cnt & 3) == 0) sprite ^= 1;
        w.update(cnt, p.left, p.right, p.ceiling, p.floor);
        if (object_x(m) != w.x || object_y(m) != w.y || state(m) != w.state ||
            facing(m) != w.facing || m.get8("object_counter_a") != w.phase ||
            m.get8("object_timer") != w.timer || m.get8("object_sprite") != sprite)
            return ::testing::AssertionFailure()
                   << "update " << u << ": x " << object_x(m) << "/" << w.x << " y " << object_y(m)
                   << "/" << w.y << " state " << int(state(m)) << "/" << w.state << " phase "
                   << int(m.get8("object_counter_a")) << "/" << w.phase;
        return ::testing::AssertionSuccess();
    };
    // The rise: 11 moving hop steps make 16 pixels, the 12th moves nothing and starts the fall.
    int u = 0;
    while (w.phase == 0) ASSERT_TRUE(run(++u));
    // The eleventh move adds 0 pixels but still counts as a move, so the tally is 11 although the
    // height stops changing one step earlier.
    EXPECT_EQ(w.rise_moves, 11);
    EXPECT_EQ(object_y(m), kStartY - 16);
    // A fall of 25 steps: from the 22nd on, 3 pixels a step.
    while (w.fall_steps < 24) ASSERT_TRUE(run(++u));
    // The floor appears after 24 fall steps, so the next odd counter makes step 25 and lands on
    // it. Even counters in between only walk and do not consult this probe.
    p.floor = true;
    while (w.phase == 1) ASSERT_TRUE(run(++u));
    ASSERT_EQ(w.fall_moves.size(), 25u);
    // Index 21 is the 22nd step, the first one to read the capped entry.
    for (int k = 21; k < 25; k++) EXPECT_EQ(w.fall_moves[k], 3) << "fall step " << k + 1;
    // The touch-down swapped the direction only: it walks right with the sprite still facing left.
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(facing(m), 0x00);
    int before = object_x(m);
    p.floor = false;
    while ((counter(m) & 1) == 1 || object_x(m) == before) ASSERT_TRUE(run(++u));
    EXPECT_EQ(object_x(m), before + 2);
    // A wall on the right turns both.
    p.right = true;
    while (state(m) == 2) ASSERT_TRUE(run(++u));
    // The wall sent it back to the left and flipped the facing from 0x00 to 0x20, so the sprite is
    // still opposite to the walk.
    EXPECT_EQ(facing(m), 0x20);
    p.right = false;
    for (int k = 0; k < 8; k++) ASSERT_TRUE(run(++u));
}

TEST(Hopper, a_ceiling_ends_the_rise_after_the_first_3_pixels) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5b35");
    scene(m, h, 0x5C, kStartX - 0x40, 0x10);
    // This test enters at func_16_5b35 without running a set-up update first, so the walking state
    // has to be put in by hand. Starting from 0x10, the single update sees 0x11, an odd counter
    // and so a hop step.
    m.set8("object_state", 1);
    set_hopper_probes(m, HopperProbes{false, false, true, false});
    ASSERT_TRUE(h.update());
    ASSERT_EQ(counter(m) & 1, 1) << "a hop step";
    EXPECT_EQ(object_y(m), kStartY - 3);
    EXPECT_EQ(object_x(m), kStartX);
    EXPECT_EQ(m.get8("object_timer"), 0);
    // The ceiling cuts the rise short after its first curve entry, 3. The timer must restart at 0,
    // since the fall reads the table from its beginning.
    EXPECT_EQ(m.get8("object_counter_a"), 1);
    EXPECT_EQ(state(m), 1);
}

// ---------------------------------------------------------------------------------------------
// Kinds through the kind table

KitProgram& kinds_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart uc;
        // Each entry gives a table set, a kind and the routine's address. Kind 0x5D is listed in
        // sets 0 and 1 because its test runs once with each value of engine_sprite_table. These
        // words are part of the cartridge, which is why these tests need a program of their own.
        uc.kind_words = {{0, 0x5D, 0x5BAF}, {1, 0x5D, 0x5BAF}, {0, 0x58, 0x5BC5}, {0, 0x59, 0x5BE1}};
        EXPECT_TRUE(prog.build(objects_cart(uc)));
        built = true;
    }
    return prog;
}

void entry_scene(KitMachine& m, ObjectUpdateHarness& h, uint8_t kind, uint16_t player_ref_x,
                 uint8_t start_counter, uint8_t sprite_set = 0) {
    // Makes the harness reach the routine through the kind table instead of calling it directly.
    // It is set before scene(), which starts the harness.
    h.through_entry = true;
    scene(m, h, kind, player_ref_x, start_counter);
    m.set8("player_hurt_state", 0);
    m.set8("special_screen_request", 0);
    m.set8("engine_sprite_table", sprite_set);
}

// The writes to the record bytes 0xFFDB-0xFFEA in one update, in order.
std::vector<std::pair<uint16_t, uint8_t>> record_writes(KitMachine& m) {
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log()) {
        // The range reaches 0xFFEC so that the write to object_countdown is seen, and 0xFFE0 is
        // left out. Repeated writes are kept, so a comparison checks number and order as well as
        // values.
        if (a.write && a.address >= 0xFFDB && a.address <= 0xFFEC && a.address != 0xFFE0)
            writes.push_back({a.address, a.value});
    }
    return writes;
}

TEST(SharedStateKinds, kind_0x5d_animates_then_sets_its_class_before_facing_and_patrols_its_ledge) {
    for (uint8_t set : {0, 1}) {
        SCOPED_TRACE(set);
        KitMachine m(kinds_program());
        ObjectUpdateHarness h(m, "func_16_5baf");
        entry_scene(m, h, 0x5D, kStartX + 0x40, 0x0F, set);
        // The ledge has ground from the start. This follows entry_scene(), which clears the
        // probes.
        set_probe_result(m, "func_3b40", 0x08);
        m.log_bus({{0xFFDB, 0xFFEC}});
        // Emptying the log here keeps the scene's own writes out of the comparison, leaving those
        // of the one update that follows.
        m.clear_bus_log();
        ASSERT_TRUE(h.update());
        ASSERT_EQ(counter(m), 0x10);
        // The walk cycle's step (0xFFEA 1, sprite + 1), the class, then the facing routine.
        std::vector<std::pair<uint16_t, uint8_t>> expected = {
            {0xFFEA, 0x01}, {0xFFDB, 0x41}, {0xFFE2, 0x4D}, {0xFFDF, 0x02}, {0xFFDD, 0x20}};
        EXPECT_EQ(record_writes(m), expected);
        m.log_bus({});
        // Walking right a pixel on each even counter while the floor holds; the edge turns it.
        int x = kStartX;
        // The counters run from 0x11 to 0x18, so four of the eight updates move it.
        for (int u = 0; u < 8; u++) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 1) == 0) x++;
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(state(m), 2);
        }
        // Past the edge: the next odd counter's floor test finds nothing and turns it back.
        set_probe_result(m, "func_3b40", 0x00);
        do {
            ASSERT_TRUE(h.update());
        } while ((counter(m) & 1) == 0);
        // At the edge both state and facing turn, and y stays as it was: this kind turns back
        // instead of dropping.
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(facing(m), 0x00);
        EXPECT_EQ(object_y(m), kStartY);
    }
}

// The expected list fixes the order: cycle and sprite first, then the set-up's writes, ending with
// a countdown of 1. That countdown makes the second update a pure wait that loads the walk length
// 0x30.
TEST(SharedStateKinds, kind_0x58_animates_before_its_state_dispatch_walks_0x30_and_rests_0x10) {
    KitMachine m(kinds_program());
    ObjectUpdateHarness h(m, "func_16_5bc5");
    entry_scene(m, h, 0x58, kStartX - 0x40, 0x0F);
    m.log_bus({{0xFFDB, 0xFFEC}});
    m.clear_bus_log();
    ASSERT_TRUE(h.update());
    std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0xFFEA, 0x01}, {0xFFDB, 0x41}, {0xFFDE, 0x10}, {0xFFE2, 0x4E},
        {0xFFDF, 0x01}, {0xFFDD, 0x00}, {0xFFEC, 0x01}};
    EXPECT_EQ(record_writes(m), expected);
    m.log_bus({});
    // The one-update wait ends; then 0x30 pixels left, 0x10 updates at rest, and on.
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_x(m), kStartX);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
    uint8_t sprite = m.get8("object_sprite"), cycle = m.get8("object_counter_a", 2);
    int x = kStartX;
    // Unlike kind 0x5D, this one walks a pixel on even and odd counters alike, while its sprite
    // still steps on even ones only. State 1 is expected throughout, at rest too.
    auto step = [&](int dx) -> ::testing::AssertionResult {
        ::testing::AssertionResult r = h.update();
        if (!r) return r;
        // The steps are added modulo 256, so 0xFE means -2 and 0xFF means -1. The four add up to
        // 0: from index 0 the sprite goes +1, -1, +2, -2 and is back at its base.
        if ((counter(m) & 1) == 0) cycle = (uint8_t)((cycle + 1) & 3), sprite += kCycleSteps[cycle];
        x += dx;
        if (object_x(m) != x || m.get8("object_sprite") != sprite || state(m) != 1)
            return ::testing::AssertionFailure() << "x " << object_x(m) << "/" << x;
        return ::testing::AssertionSuccess();
    };
    for (int k = 0; k < 0x30; k++) ASSERT_TRUE(step(-1)) << "walk " << k;
    // The last walking update already loads the rest, so the 0x10 updates at rest follow without a
    // gap and the walk resumes in the very next one.
    EXPECT_EQ(m.get8("object_countdown"), 0x10);
    for (int k = 0; k < 0x10; k++) ASSERT_TRUE(step(0)) << "rest " << k;
    ASSERT_TRUE(step(-1));
}

TEST(TimedVanisher, stands_still_and_is_released_as_defeated_in_its_33rd_update) {
    KitMachine m(kinds_program());
    ObjectUpdateHarness h(m, "func_16_5be1");
    entry_scene(m, h, 0x59, kStartX + 0x40, 0x0F);
    // Facing left with the player to the right: had the set-up turned it towards the player, the
    // facing would have become 0x20.
    m.set8("object_attr", 0x00, 1);
    m.poke(0xAB0E, {0x02});  // its list entry: spawned
    // 0x19 tells decimal from binary addition: a plain increment would give 0x1A, the BCD one
    // gives 0x20.
    m.set8("defeated_count", 0x19);
    m.set8("engine_counters_af40", 0x05, 1);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 1);  // not faced: the player is to the right
    EXPECT_EQ(facing(m), 0x00);
    EXPECT_EQ(m.get8("object_attr", 2), 0x10);
    EXPECT_EQ(m.get8("object_countdown"), 0x20);
    EXPECT_EQ(m.get8("object_hide"), 0x00);
    for (int u = 2; u <= 32; u++) {
        ASSERT_TRUE(h.update());
        // Update 1 loads 0x20 and each later one takes 1 away: 0x1F in update 2, 1 in update 32.
        // Update 33 reaches 0 and releases the object.
        ASSERT_EQ(m.get8("object_countdown"), 0x20 - (u - 1)) << "update " << u;
        ASSERT_EQ(object_x(m), kStartX);
        ASSERT_EQ(object_y(m), kStartY);
        ASSERT_EQ(m.get8("object_kind"), 0x59);
    }
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("defeated_count"), 0x20);  // + 1 in BCD
    EXPECT_EQ(m.get8("engine_counters_af40", 1), 0x04);
    EXPECT_EQ(m.peek(0xAB0E), 0x02);  // the list entry stays spawned
    EXPECT_EQ(m.get8("object_kind"), 0x00);
    EXPECT_EQ(m.get8("object_status"), 0x00);
    EXPECT_NE(m.get8("engine_stop"), 0);
}

// ---------------------------------------------------------------------------------------------
// Throwers

// A new object in slot 1 (the thrower holds slot 0): kind, sprite and attribute as thrown, status
// 1, the thrower's position and slot as its link. The slot is freed again for the next throw.
::testing::AssertionResult take_thrown(KitMachine& m, uint8_t kind, uint8_t sprite, uint8_t attr) {
    // Slot 1. Position is stored high byte first at offsets 0 and 3, and the link at offsets 6 and
    // 7 is 0xAD00, the thrower's own slot. Call this right after the throwing update, because the
    // expected position is taken from where the thrower stands now.
    const uint16_t s = 0xAD20;
    std::vector<std::pair<int, uint8_t>> want = {
        {0, (uint8_t)(object_x(m) >> 8)}, {1, (uint8_t)object_x(m)}, {3, (uint8_t)(object_y(m) >> 8)},
        {4, (uint8_t)object_y(m)}, {5, kind}, {6, 0xAD}, {7, 0x00}, {8, 0x01}, {0x0B, sprite},
        {0x0D, attr}};
    for (auto [off, v] : want) {
        if (m.peek((uint16_t)(s + off)) != v)
            return ::testing::AssertionFailure() << "slot byte " << off << " is " << int(m.peek((uint16_t)(s + off)))
                                                 << ", not " << int(v);
    }
    // The tests recognise a throw by a nonzero status in this slot. Left in place, the object
    // would be counted again in the next update, and the next throw would go to another slot.
    m.fill(s, 0x20, 0x00);
    return ::testing::AssertionSuccess();
}

// The template carries kind, sprite and attribute to the spawn routine. It has to be zero again
// after each update, whether or not an object could be made.
bool template_clear(KitMachine& m) {
    return m.get8("spawn_template") == 0 && m.get8("spawn_template", 1) == 0 && m.get8("spawn_template", 2) == 0;
}

TEST(StandingThrower, throws_in_the_24th_update_after_set_up_and_then_every_128) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5fdf");
    scene(m, h, 0x40, kStartX + 0x40);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(m.get8("object_countdown"), 0x18);
    std::vector<int> throws;
    // The first wait is 0x18, or 24 updates. After that a round is 0x10 of animation plus 0x70 of
    // waiting, 16 + 112 = 128, so the throws come in updates 24 and 152.
    for (int u = 1; u <= 24 + 128 + 16; u++) {
        // Update 30 falls inside the first animation (25 to 40), so the turn to the left is first
        // checked when that animation ends.
        if (u == 30) m.set16("player_x", (uint16_t)(kStartX - 0x40 - 8));  // now to the left
        // Taken before the update because the object is expected to carry the facing the thrower
        // had going into the throw: 0x20 in update 24 and 0x00 in update 152.
        uint8_t facing_before = facing(m);
        ASSERT_TRUE(h.update());
        ASSERT_TRUE(template_clear(m)) << "update " << u;
        if (m.peek(0xAD28) != 0) {
            throws.push_back(u);
            ASSERT_TRUE(take_thrown(m, 0x24, 0x3E, facing_before)) << "update " << u;
            EXPECT_EQ(state(m), 3);
            EXPECT_EQ(m.get8("object_countdown"), 0x10);
        }
        if (u == 24 + 16 || u == 24 + 128 + 16) {
            // The animation's end: sprite 0x3B, facing the player again, the long wait.
            EXPECT_EQ(m.get8("object_sprite"), 0x3B) << "update " << u;
            EXPECT_EQ(state(m), 1);
            EXPECT_EQ(facing(m), 0x00);
            EXPECT_EQ(m.get8("object_countdown"), 0x70);
        }
    }
    EXPECT_EQ(throws, (std::vector<int>{24, 24 + 128}));
}

TEST(StandingThrower, entering_a_wait_at_0_throws_at_once_and_a_full_engine_only_misses_the_object) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5fdf");
        scene(m, h, 0x40, kStartX + 0x40);
        if (full)
            for (int s = 0; s < 16; s++) m.poke((uint16_t)(0xAD08 + 0x20 * s), {0x02});
        m.set8("object_state", 1);
        m.set8("object_attr", 0x00, 1);
        // A countdown already at 0 counts as run out. Were it decremented first, it would wrap to
        // 0xFF and delay the throw by 255 updates.
        m.set8("object_countdown", 0x00);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 3);
        EXPECT_EQ(m.get8("object_countdown"), 0x10);
        EXPECT_TRUE(template_clear(m));
        if (full) {
            for (int s = 0; s < 16; s++) EXPECT_EQ(m.peek((uint16_t)(0xAD08 + 0x20 * s)), 0x02);
            // The kind byte of slot 1 is still 0, so nothing was written into a slot that was in
            // use.
            EXPECT_EQ(m.peek(0xAD25), 0x00);
        } else {
            EXPECT_TRUE(take_thrown(m, 0x24, 0x3E, 0x00));
        }
    }
}

TEST(WalkingThrower, throws_in_the_48th_update_then_every_104_and_steps_back_3_pixels) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_60aa");
    scene(m, h, 0x41, kStartX + 0x80);
    set_probe_result(m, "func_3b40", 0x08);  // ground all along
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
    int x = kStartX;
    uint8_t sprite = m.get8("object_sprite"), cycle = m.get8("object_counter_a", 2);
    int paused = 0;
    std::vector<int> throws;
    // The walk lasts 0x30 = 48 updates at first and 0x58 = 88 later, with a pause of 16 between,
    // so throws are 104 apart. The 17 extra updates cover the second pause and one more update of
    // walking.
    for (int u = 1; u <= 48 + 104 + 17; u++) {
        ASSERT_TRUE(h.update());
        ASSERT_TRUE(template_clear(m)) << "update " << u;
        uint8_t cnt = counter(m);
        if (m.peek(0xAD28) != 0) {
            throws.push_back(u);
            ASSERT_TRUE(take_thrown(m, 0x26, 0x45, 0x20)) << "update " << u;
            // Sounds are looked up by h.updates rather than u, since the harness also counted the
            // set-up update.
            EXPECT_EQ(h.sounds_of(h.updates), (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_wave", 0x11}}));
            EXPECT_EQ(state(m), 4);
            EXPECT_EQ(m.get8("object_countdown"), 0x10);
            EXPECT_EQ(m.get8("object_counter_a", 2), 0x00);
            // The throw sets sprite and cycle outright, so the model restarts from them. Both
            // throws fall on odd counters (0x41 and 0xA9), when no walking step is due.
            sprite = 0x42, cycle = 0, paused = 16;
        } else if (paused > 0) {
            // Waiting: no walk, no sprite cycle; the last update steps back against the facing.
            if (--paused == 0) {
                // Three pixels back to the left while facing right. The same update restores
                // walking state 2 and loads the next walk of 0x58.
                x -= 3;
                EXPECT_EQ(state(m), 2) << "update " << u;
                EXPECT_EQ(m.get8("object_counter_a", 1), 0x58);
            } else {
                EXPECT_EQ(state(m), 4) << "update " << u;
            }
            EXPECT_TRUE(h.sounds_of(h.updates).empty());
        } else if ((cnt & 1) == 0) {
            x++;
            cycle = (uint8_t)((cycle + 1) & 3), sprite += kCycleSteps[cycle];
        }
        ASSERT_EQ(object_x(m), x) << "update " << u;
        ASSERT_EQ(m.get8("object_sprite"), sprite) << "update " << u;
    }
    EXPECT_EQ(throws, (std::vector<int>{48, 48 + 104}));
}

TEST(WalkingThrower, the_throw_writes_sprite_template_countdown_state_cycle_and_sound_in_order) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_60aa");
    scene(m, h, 0x41, kStartX + 0x80);
    m.set8("object_state", 2);
    m.set8("object_attr", 0x20, 1);
    // One update of walking is left, so the very first update throws.
    m.set8("object_counter_a", 0x01, 1);
    m.set8("object_counter_a", 0x02, 2);
    // Watches sprite to state, the cycle to the countdown, the three template bytes and the sound
    // request. The walk counter at 0xFFE9 lies outside these ranges, so its writes do not appear.
    m.log_bus({{0xFFDB, 0xFFDF}, {0xFFEA, 0xFFEC}, {0xAF36, 0xAF38}, {0xA470, 0xA470}});
    m.clear_bus_log();
    ASSERT_TRUE(h.update());
    // The spawn routine's own clearing of the template (zeros) is left out.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log()) {
        // Only zeros are dropped from the template bytes; the thrower's own values there are all
        // nonzero and stay in the list.
        if (!a.write || (a.address >= 0xAF36 && a.address <= 0xAF38 && a.value == 0)) continue;
        writes.push_back({a.address, a.value});
    }
    std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0xFFDB, 0x42}, {0xAF36, 0x26}, {0xAF37, 0x45}, {0xAF38, 0x20},
        {0xFFEC, 0x10}, {0xFFDF, 0x04}, {0xFFEA, 0x00}, {0xA470, 0x11}};
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(take_thrown(m, 0x26, 0x45, 0x20));
}

TEST(WalkingThrower, with_no_free_slot_everything_but_the_new_object_happens) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_60aa");
    scene(m, h, 0x41, kStartX - 0x80);
    for (int s = 0; s < 16; s++) m.poke((uint16_t)(0xAD08 + 0x20 * s), {0x02});
    m.set8("object_state", 1);
    m.set8("object_attr", 0x00, 1);
    m.set8("object_counter_a", 0x01, 1);
    // A cycle index other than 0 makes the reset to 0 during the throw visible.
    m.set8("object_counter_a", 0x03, 2);
    ASSERT_TRUE(h.update());
    // Walking left in state 1 leads to waiting state 3, as state 2 leads to 4, so the direction
    // survives the pause.
    EXPECT_EQ(state(m), 3);
    EXPECT_EQ(m.get8("object_sprite"), 0x42);
    EXPECT_EQ(m.get8("object_countdown"), 0x10);
    EXPECT_EQ(m.get8("object_counter_a", 2), 0x00);
    EXPECT_EQ(h.sounds_of(1), (std::vector<ObjectUpdateSound>{{1, "sfx_request_wave", 0x11}}));
    EXPECT_TRUE(template_clear(m));
    for (int s = 0; s < 16; s++) EXPECT_EQ(m.peek((uint16_t)(0xAD08 + 0x20 * s)), 0x02);
    // Facing left, it steps back to the right at the end of the wait.
    for (int u = 0; u < 16; u++) ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), 1);
    // The step back is taken from the facing and does not depend on an object having been thrown.
    EXPECT_EQ(object_x(m), kStartX + 3);
}

}  // namespace
