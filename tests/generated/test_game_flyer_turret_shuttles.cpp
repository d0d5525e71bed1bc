// The figure-eight flyer, the turret and its shot, the creeper and the two shuttles of bank 0x16,
// run by the object-update harness as the object engine runs them, and reached through the entry
// 16:4000. Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

// The flyer's five step tables, 16:5938-16:59A5 (22 bytes each, entry k at the table + k), as
// random steps of 0-3 pixels from a fixed seed: the path must close whatever they hold.
const uint16_t kArchHeights = 0x5938, kArchOut = 0x594E, kArchBack = 0x5964;
const uint16_t kDipDepths = 0x597A, kDipSteps = 0x5990;
std::vector<uint8_t> figure_tables() {
    std::mt19937 rng(81);
    std::vector<uint8_t> t(0x59A6 - kArchHeights);
    for (uint8_t& b : t) b = (uint8_t)(rng() % 4);
    return t;
}

// The homing step's 17 signed steps at 16:5125 (up while the index is below 8, down above it).
const std::vector<uint8_t> kHomingSteps = {0xFD, 0xFD, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x00,
                                           0x00, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x03};

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart uc;
        uc.kind_words = {{0, 0x55, 0x57BD}, {0, 0x51, 0x56D9}, {0, 0x52, 0x5728},
                         {0, 0x4D, 0x5545}, {0, 0x4F, 0x55FE}, {0, 0x50, 0x566C}};
        KitCart cart = kind_update_cart(uc);
        cart.data.push_back({0x16, kArchHeights, figure_tables()});
        cart.data.push_back({0x16, 0x5125, kHomingSteps});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

// A byte of bank 0x16 as the cartridge holds it.
uint8_t rom16(uint16_t address) { return program().image[0x16 * 0x4000 + (address - 0x4000)]; }

const uint16_t kX = 0x0480, kY = 0x0060;

// The harness on slot 0 with the object at kX, kY and the player's reference point at player_ref
// (player_box = player_x + 8, player_y + 0x20).
void scene(KitMachine& m, ObjectUpdateHarness& h, uint8_t kind, uint16_t player_ref_x,
           uint16_t player_y = 0x0040) {
    h.start();
    put_cur_object(m, CurObject{kX, kY, kind, 0xAB0E, 2, 0x40});
    m.set16("player_x", (uint16_t)(player_ref_x - 8));
    m.set16("player_y", player_y);
}

uint8_t state(KitMachine& m) { return m.get8("object_state"); }
uint8_t facing(KitMachine& m) { return m.get8("object_attr", 1); }
uint8_t counter(KitMachine& m) { return m.get8("object_frame_counter"); }

// ---------------------------------------------------------------------------------------------
// Figure-eight flyer (kind 0x55)

TEST(FigureEight, starts_away_from_the_players_side_without_moving) {
    struct Case {
        int player_dx;
        uint8_t state, facing;
    };
    const Case cases[] = {{0x20, 2, 0x20}, {-0x20, 1, 0x00}, {0, 1, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_57bd");
        scene(m, h, 0x55, (uint16_t)(kX + c.player_dx));
        m.set8("object_attr", 0x40, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_counter_a"), 1);
        EXPECT_EQ(m.get8("object_counter_a", 1), 1);
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY);
    }
}

// One leg of the path as the legs' table states it: the vertical step (sign, table) with the
// index it leaves, the horizontal step with its index, and what the leg's end sets.
struct Leg {
    uint8_t state;
    int v_sign;
    uint16_t v_table;
    int h_sign;
    uint16_t h_table;
    int h_dir;      // +1: 0xFFE9 counts up to 21, -1: down to 0
    uint8_t next;
    bool turn;
};
const Leg kLegs[] = {
    {1, -1, kArchHeights, -1, kArchOut, 1, 3, false},
    {3, +1, kArchHeights, -1, kArchBack, 1, 5, true},
    {5, +1, kDipDepths, +1, kDipSteps, 1, 7, false},
    {7, -1, kDipDepths, +1, kDipSteps, -1, 2, false},
    {2, -1, kArchHeights, +1, kArchOut, 1, 4, false},
    {4, +1, kArchHeights, +1, kArchBack, 1, 6, true},
    {6, +1, kDipDepths, -1, kDipSteps, 1, 8, false},
    {8, -1, kDipDepths, -1, kDipSteps, -1, 1, false},
};

TEST(FigureEight, flies_eight_legs_of_20_steps_on_even_frames_and_closes_the_path) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_57bd");
    scene(m, h, 0x55, kX);
    ASSERT_TRUE(h.update());  // the start: state 1, indices 1
    ASSERT_EQ(state(m), 1);
    uint16_t x = kX, y = kY;
    uint8_t attr = facing(m);
    for (const Leg& leg : kLegs) {
        SCOPED_TRACE(leg.state);
        int steps = 0;
        while (steps < 20) {
            const uint8_t i8 = m.get8("object_counter_a"), i9 = m.get8("object_counter_a", 1);
            ASSERT_TRUE(h.update());
            if (counter(m) & 1) {  // odd object frames move nothing
                ASSERT_EQ(state(m), leg.state);
                ASSERT_EQ(object_x(m), x);
                ASSERT_EQ(object_y(m), y);
                ASSERT_EQ(m.get8("object_counter_a"), i8);
                ASSERT_EQ(m.get8("object_counter_a", 1), i9);
                continue;
            }
            steps++;
            y = (uint16_t)(y + leg.v_sign * rom16((uint16_t)(leg.v_table + i8)));
            x = (uint16_t)(x + leg.h_sign * rom16((uint16_t)(leg.h_table + i9)));
            ASSERT_EQ(object_y(m), y) << "step " << steps;
            ASSERT_EQ(object_x(m), x) << "step " << steps;
            ASSERT_EQ(state(m), steps < 20 ? leg.state : leg.next) << "step " << steps;
        }
        if (leg.state == 1 || leg.state == 2) { EXPECT_EQ(m.get8("object_counter_a"), 20); }  // 21 held
        if (leg.state == 3) { EXPECT_EQ(m.get8("object_counter_a"), 1); }  // 0 held
        if (leg.state == 5 || leg.state == 6) {  // the descent's 21 -> 1 overwritten with 20
            EXPECT_EQ(m.get8("object_counter_a"), 20);
            EXPECT_EQ(m.get8("object_counter_a", 1), 20);
        }
        if (leg.state == 7 || leg.state == 8 || leg.state == 4) {
            EXPECT_EQ(m.get8("object_counter_a"), 1);
            EXPECT_EQ(m.get8("object_counter_a", 1), 1);
        }
        if (leg.turn) {
            attr ^= 0x20;
            EXPECT_EQ(m.get8("object_counter_a", 2), 0);  // the sprite cycle starts over
        }
        EXPECT_EQ(facing(m), attr);
    }
    EXPECT_EQ(object_x(m), kX);
    EXPECT_EQ(object_y(m), kY);
    EXPECT_EQ(state(m), 1);
}

// Each arch and each dip, taken as a pair of legs, ends at the height where it began.
TEST(FigureEight, every_arch_and_dip_ends_at_its_start_height) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_57bd");
    scene(m, h, 0x55, kX + 0x40);
    ASSERT_TRUE(h.update());  // state 2: the right arch first
    std::vector<uint16_t> heights = {object_y(m)};
    std::vector<uint8_t> states = {state(m)};
    while (states.size() < 9) {
        ASSERT_TRUE(h.update());
        if (state(m) != states.back()) {
            states.push_back(state(m));
            heights.push_back(object_y(m));
        }
    }
    EXPECT_EQ(states, (std::vector<uint8_t>{2, 4, 6, 8, 1, 3, 5, 7, 2}));
    for (size_t k = 0; k + 2 < heights.size(); k += 2) EXPECT_EQ(heights[k + 2], heights[k]) << k;
    EXPECT_EQ(object_x(m), kX);
}

// The step tables are the cartridge's data, and 16:5800 and 16:58AB are operand bytes of the
// instructions before them, no instruction starts.
TEST(FigureEight, step_tables_are_data_and_the_resume_places_operand_bytes) {
    EXPECT_TRUE(kit_no_instruction_starts(program(), 0x16, {{0x5938, 0x59A5}}));
    EXPECT_TRUE(kit_operand_bytes(program(), 0x16, {{0x5800, 0x5800}, {0x58AB, 0x58AB}}));
}

// The step routines on their own: the arch steps hold the index at 20 and 1, the dip descent
// wraps 21 to 1, the dip ascent holds 0 at 1.
TEST(FigureEight, vertical_index_saturates_in_the_arch_steps_and_wraps_in_the_descent) {
    struct Case {
        const char* routine;
        uint8_t index, index_after;
        int dy;
    };
    const Case cases[] = {
        {"func_16_58ce", 20, 20, -rom16(kArchHeights + 20)},
        {"func_16_58ce", 7, 8, -rom16(kArchHeights + 7)},
        {"func_16_58f5", 1, 1, +rom16(kArchHeights + 1)},
        {"func_16_58f5", 9, 8, +rom16(kArchHeights + 9)},
        {"func_16_5919", 20, 1, +rom16(kDipDepths + 20)},
        {"func_16_5919", 4, 5, +rom16(kDipDepths + 4)},
        {"func_16_592a", 1, 1, -rom16(kDipDepths + 1)},
        {"func_16_592a", 12, 11, -rom16(kDipDepths + 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + " " + std::to_string(c.index));
        KitMachine m(program());
        ObjectUpdateHarness h(m, c.routine);
        scene(m, h, 0x55, kX);
        m.set8("object_state", 1);
        m.set8("object_counter_a", c.index);
        m.set8("object_counter_a", 0x0B, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_counter_a"), c.index_after);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x0B);
        EXPECT_EQ(object_y(m), (uint16_t)(kY + c.dy));
        EXPECT_EQ(object_x(m), kX);
    }
}

// ---------------------------------------------------------------------------------------------
// Turret (kind 0x51) and its shot (kind 0x52)

TEST(Turret, faces_the_player_at_its_start) {
    struct Case {
        int player_dx;
        uint8_t state, facing;
    };
    const Case cases[] = {{1, 2, 0x20}, {0, 1, 0x00}, {-1, 1, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_56d9");
        scene(m, h, 0x51, (uint16_t)(kX + c.player_dx));
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(m.get8("object_sprite"), 0x40);  // the spawn's sprite until the first shot
    }
}

const uint16_t kShotSlot = 0xAD20;  // slot 1: the first free one (the turret holds slot 0)

// A shot in slot 1 as the spawn leaves it: the turret's position, kind 0x52, the link to the
// turret's slot, status 1, sprite 0x2C and the given attribute.
void expect_shot(KitMachine& m, uint8_t attr) {
    const std::vector<uint8_t> pos = {(uint8_t)(kX >> 8), (uint8_t)kX, 0x00, (uint8_t)(kY >> 8),
                                      (uint8_t)kY};
    for (int k = 0; k < 5; k++) EXPECT_EQ(m.peek((uint16_t)(kShotSlot + k)), pos[k]) << k;
    EXPECT_EQ(m.peek(kShotSlot + 5), 0x52);
    EXPECT_EQ(m.peek(kShotSlot + 6), 0xAD);
    EXPECT_EQ(m.peek(kShotSlot + 7), 0x00);
    EXPECT_EQ(m.peek(kShotSlot + 8), 0x01);
    EXPECT_EQ(m.peek(kShotSlot + 0x0B), 0x2C);
    EXPECT_EQ(m.peek(kShotSlot + 0x0D), attr);
    EXPECT_EQ(m.peek(0xAF36), 0);
    EXPECT_EQ(m.peek(0xAF37), 0);
    EXPECT_EQ(m.peek(0xAF38), 0);
}

TEST(Turret, fires_on_the_next_update_then_every_112_with_the_facing_it_had) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_56d9");
    scene(m, h, 0x51, kX);          // level: faces left
    m.poke(0xAD08, {0x02});         // the turret's own slot is in use
    ASSERT_TRUE(h.update());        // the start
    std::vector<int> shots;
    std::vector<uint8_t> attrs;
    for (int u = 2; u <= 230; u++) {
        if (u == 10) m.set16("player_x", (uint16_t)(kX + 0x30 - 8));  // to the right in the recoil
        if (u == 20) m.set16("player_x", (uint16_t)(kX - 0x30 - 8));  // left again after it
        ASSERT_TRUE(h.update());
        const int since = shots.empty() ? -1 : u - shots.back();
        if (m.peek(kShotSlot + 8) == 1) {
            shots.push_back(u);
            attrs.push_back(m.peek(kShotSlot + 0x0D));
            if (shots.size() == 1) expect_shot(m, 0x00);
            EXPECT_EQ(state(m), 3);
            EXPECT_EQ(m.get8("object_countdown"), 0x10);
            m.fill(kShotSlot, 0x20, 0x00);
        } else if (since > 0) {
            EXPECT_EQ(m.get8("object_sprite"), since < 16 ? 0x2B : 0x2A) << u;
            EXPECT_EQ(state(m), since < 16 ? 3 : (shots.size() == 1 ? 2 : 1)) << u;
        }
        if (!shots.empty() && shots.back() == u) { EXPECT_EQ(m.get8("object_sprite"), 0x2B); }
    }
    EXPECT_EQ(shots, (std::vector<int>{2, 114, 226}));
    // The first shot flies left; the second keeps the facing the recoil's end gave (right),
    // though the player has gone back to the left since.
    EXPECT_EQ(attrs, (std::vector<uint8_t>{0x00, 0x20, 0x00}));
}

TEST(Turret, with_every_slot_in_use_fires_nothing_but_recoils_as_usual) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_56d9");
    scene(m, h, 0x51, kX + 0x10);
    for (int s = 0; s < 16; s++) m.poke((uint16_t)(0xAD08 + 0x20 * s), {0x02});
    std::vector<uint8_t> slots_before;
    for (int k = 0; k < 0x200; k++) slots_before.push_back(m.peek((uint16_t)(0xAD00 + k)));
    ASSERT_TRUE(h.run_updates(2));  // the start, then the shot
    std::vector<uint8_t> slots_after;
    for (int k = 0; k < 0x200; k++) slots_after.push_back(m.peek((uint16_t)(0xAD00 + k)));
    EXPECT_EQ(slots_after, slots_before);
    EXPECT_EQ(m.peek(0xAF36), 0);
    EXPECT_EQ(m.peek(0xAF37), 0);
    EXPECT_EQ(m.peek(0xAF38), 0);
    EXPECT_EQ(state(m), 3);
    EXPECT_EQ(m.get8("object_sprite"), 0x2B);
    EXPECT_EQ(m.get8("object_countdown"), 0x10);
}

TEST(TurretShot, starts_with_the_noise_in_the_direction_of_its_attribute_from_any_other_state) {
    struct Case {
        uint8_t state, attr, state_after;
    };
    const Case cases[] = {{0, 0x20, 2}, {0, 0x00, 1}, {3, 0x20, 2}, {0xFF, 0x00, 1}, {0x80, 0x20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5728");
        scene(m, h, 0x52, kX - 0x40);  // the player's side does not count
        m.set8("object_state", c.state);
        m.set8("object_attr", c.attr, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state_after);
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_noise", 0x0B}}));
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY);
    }
}

TEST(TurretShot, climbs_one_pixel_for_two_forward_on_even_object_frames) {
    for (uint8_t st : {1, 2}) {
        SCOPED_TRACE((int)st);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5728");
        scene(m, h, 0x52, kX);
        m.set8("object_state", st);
        uint16_t x = kX, y = kY;
        for (int u = 0; u < 8; u++) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 1) == 0) {
                x = (uint16_t)(st == 1 ? x - 2 : x + 2);
                y--;
            }
            EXPECT_EQ(object_x(m), x) << u;
            EXPECT_EQ(object_y(m), y) << u;
            EXPECT_EQ(state(m), st);
        }
        EXPECT_TRUE(h.sounds.empty());
        EXPECT_EQ(object_y(m), kY - 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Creeper (kind 0x4D)

// The creeper on slot 0 with object_frame_counter held at `count` for every update.
void creeper_scene(KitMachine& m, ObjectUpdateHarness& h, int player_dx, uint8_t player_facing,
                   const uint8_t* count, uint16_t player_y = 0x0040) {
    scene(m, h, 0x4D, (uint16_t)(kX + player_dx), player_y);
    m.set8("player_facing", player_facing);
    h.before_update = [count](KitMachine& k) { k.set8("object_frame_counter", *count); };
}

TEST(Creeper, moves_only_while_the_player_has_its_back_to_it) {
    struct Case {
        int player_dx;
        uint8_t player_facing, state_before, sprite, state, facing;
    };
    const Case cases[] = {
        {0x10, 0x01, 0, 0x0D, 1, 0x20},   // player right, looking right: start toward it
        {0x10, 0xFF, 0, 0x0E, 0, 0x60},   // player right, looking at it: stopped
        {-0x10, 0xFF, 0, 0x0D, 2, 0x00},  // player left, looking left: start toward it
        {-0x10, 0x01, 0, 0x0E, 0, 0x60},
        {0, 0x01, 0, 0x0E, 0, 0x60},      // level: never the player's facing
        {0, 0xFF, 0, 0x0E, 0, 0x60},
        {0x10, 0xFF, 1, 0x0E, 0, 0x60},   // moving, then faced: stops dead
        {-0x10, 0x01, 2, 0x0E, 0, 0x60},
        {0x10, 0x01, 7, 0x0D, 1, 0x20},   // any other state starts it as state 0 does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.player_dx << " " << (int)c.player_facing << " "
                                          << (int)c.state_before);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5545");
        const uint8_t count = 0x14;
        creeper_scene(m, h, c.player_dx, c.player_facing, &count);
        m.set8("object_state", c.state_before);
        m.set8("object_attr", 0x60, 1);
        m.set8("object_counter_a", 0x03);
        m.set8("object_counter_a", 0x05, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_sprite"), c.sprite);
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        const bool started = c.sprite == 0x0D;
        EXPECT_EQ(m.get8("object_counter_a"), started ? 8 : 3);
        EXPECT_EQ(m.get8("object_counter_a", 1), started ? 8 : 5);
        EXPECT_EQ(m.get8("object_hide"), started ? 0x48 : 0x00);
        EXPECT_EQ(object_x(m), kX);  // the start does not move it
        EXPECT_EQ(object_y(m), kY);
    }
}

TEST(Creeper, does_nothing_at_all_unless_the_counter_is_a_multiple_of_4) {
    for (uint8_t count : {0x11, 0x12, 0x13, 0x15, 0x16, 0x17}) {
        for (uint8_t st : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << (int)count << " " << (int)st);
            KitMachine m(program());
            ObjectUpdateHarness h(m, "func_16_5545");
            creeper_scene(m, h, st ? 0x10 : -0x10, 0xFF, &count);
            m.set8("object_state", st);
            std::vector<uint8_t> before;
            for (int k = 0; k < 0x20; k++) before.push_back(m.peek((uint16_t)(0xFFD0 + k)));
            ASSERT_TRUE(h.update());
            std::vector<uint8_t> after;
            for (int k = 0; k < 0x20; k++) after.push_back(m.peek((uint16_t)(0xFFD0 + k)));
            EXPECT_EQ(after, before);
        }
    }
}

// Moving: one pixel toward the player per acting update, 0xFFE9 stepped toward 0x10 (right) or 0
// (left) and held there, the height by the homing step on the table 16:5125.
TEST(Creeper, drifts_sideways_with_the_homing_height_and_holds_its_counter) {
    struct Case {
        int player_dx;
        uint8_t player_facing;
        uint16_t player_y;  // below (0x0080: box 0xA0) or above (0x0000: box 0x20) the creeper
        int dx;
        uint8_t e9_end;
    };
    const Case cases[] = {{0x60, 0x01, 0x0080, +1, 0x10}, {-0x60, 0xFF, 0x0000, -1, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5545");
        uint8_t count = 0x14;
        creeper_scene(m, h, c.player_dx, c.player_facing, &count, c.player_y);
        ASSERT_TRUE(h.update());  // the start
        uint16_t x = kX, y = kY;
        uint8_t i = 8, e9 = 8;
        for (int step = 1; step <= 12; step++) {
            count = (uint8_t)(count + 4);
            ASSERT_TRUE(h.update());
            if (c.dx > 0) {
                if (i != 0x10) i++;
                if (e9 != 0x10) e9++;
            } else {
                if (i != 0) i--;
                if (e9 != 0) e9--;
            }
            y = (uint16_t)(y + (int8_t)rom16((uint16_t)(0x5125 + i)));  // a negative step goes up
            x = (uint16_t)(x + c.dx);
            EXPECT_EQ(m.get8("object_counter_a"), i) << step;
            EXPECT_EQ(m.get8("object_counter_a", 1), e9) << step;
            EXPECT_EQ(object_y(m), y) << step;
            EXPECT_EQ(object_x(m), x) << step;
            EXPECT_EQ(m.get8("object_sprite"), 0x0D);
        }
        EXPECT_EQ(e9, c.e9_end);
    }
}

// ---------------------------------------------------------------------------------------------
// Shuttles (kinds 0x50 and 0x4F)

// What a shuttle does on each update after its start, by the family's scheme.
struct ShuttleModel {
    bool horizontal;
    uint8_t step, later_leg, pause;
};

void run_shuttle(KitMachine& m, ObjectUpdateHarness& h, const ShuttleModel& s, int updates,
                 int first_dir, uint8_t leg, uint8_t countdown) {
    uint16_t x = object_x(m), y = object_y(m);
    int dir = first_dir;
    uint8_t de = m.get8("object_attr", 2);
    for (int u = 1; u <= updates; u++) {
        ASSERT_TRUE(h.update());
        bool move = true;
        if (countdown) {
            if ((counter(m) & 1) == 0) de ^= 0x10;  // the flash on even object frames
            countdown--;
            if (countdown) move = false;
            else de = 0x10;
        }
        if (move) {
            if (s.horizontal) x = (uint16_t)(x + dir * s.step);
            else y = (uint16_t)(y + dir * s.step);
            leg = (uint8_t)(leg - s.step);
            if (leg == 0) {
                leg = s.later_leg;
                countdown = s.pause;
                dir = -dir;
            }
        }
        ASSERT_EQ(object_x(m), x) << u;
        ASSERT_EQ(object_y(m), y) << u;
        ASSERT_EQ(m.get8("object_attr", 2), de) << u;
        ASSERT_EQ(m.get8("object_countdown"), countdown) << u;
        ASSERT_EQ(m.get8(s.horizontal ? "object_counter_a" : "object_counter_a",
                         s.horizontal ? 1 : 0), leg) << u;
        // kind 0x50: state 1 left (-), 2 right (+); kind 0x4F: state 1 down (+), 2 up (-)
        ASSERT_EQ(state(m), s.horizontal ? (dir < 0 ? 1 : 2) : (dir > 0 ? 1 : 2)) << u;
    }
}

TEST(Shuttle, horizontal_starts_toward_the_player_then_shuttles_96_pixels_with_pauses) {
    struct Case {
        int player_dx;
        uint8_t state, facing;
    };
    const Case cases[] = {{0, 1, 0x00}, {0x08, 2, 0x20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_566c");
        scene(m, h, 0x50, (uint16_t)(kX + c.player_dx));
        ASSERT_TRUE(h.update());  // the start
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x30);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("object_countdown"), 0);
        EXPECT_EQ(object_y(m), kY - 4);
        EXPECT_EQ(object_x(m), kX);
        // 0x30 to the first end, a pause of 0x10, 0x60 back, a pause, 0x60 again.
        run_shuttle(m, h, ShuttleModel{true, 1, 0x60, 0x10}, 0x30 + 0x10 + 0x5F + 0x10 + 0x60,
                    c.state == 1 ? -1 : +1, 0x30, 0);
        EXPECT_EQ(object_x(m), (uint16_t)(c.state == 1 ? kX - 0x30 : kX + 0x30));
        EXPECT_EQ(object_y(m), kY - 4);
    }
}

TEST(Shuttle, vertical_flashes_0x1f_updates_then_goes_down_first_in_legs_of_64) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_55fe");
    scene(m, h, 0x4F, kX + 0x40);  // the player's side does not count
    m.set8("object_attr", 0x05, 2);
    m.set8("object_attr", 0x40, 1);
    ASSERT_TRUE(h.update());  // the start
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(facing(m), 0x40);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    EXPECT_EQ(m.get8("object_counter_a"), 0x40);
    EXPECT_EQ(m.get8("object_countdown"), 0x20);
    EXPECT_EQ(m.get8("object_attr", 2), 0x05);  // untouched until the first pause ends
    EXPECT_EQ(object_x(m), kX - 4);
    EXPECT_EQ(object_y(m), kY);
    // 0x1F updates only flash; the 0x20th steps: 32 steps down, a pause, 32 up, a pause.
    run_shuttle(m, h, ShuttleModel{false, 2, 0x40, 0x20}, 0x1F + 0x20 + 0x1F + 0x20 + 0x1F, +1,
                0x40, 0x20);
    EXPECT_EQ(object_y(m), kY);
    EXPECT_EQ(object_x(m), kX - 4);
    EXPECT_EQ(state(m), 1);
}

// ---------------------------------------------------------------------------------------------
// The writes that close an update, in the order the behaviour gives them.

TEST(FlyerTurretShuttleWrites, close_the_update_in_their_order) {
    using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
    struct Case {
        const char* name;
        const char* routine;
        uint8_t kind;
        int player_dx;
        Writes before;  // cur_object bytes set before the update
        Writes last;    // the update's last writes to cur_object and the template
    };
    const Case cases[] = {
        {"turret fires", "func_16_56d9", 0x51, 0x10, {{0xFFDF, 2}, {0xFFDD, 0x20}},
         {{0xFFDB, 0x2B}, {0xAF37, 0x2C}, {0xAF38, 0x20}, {0xAF36, 0x52}, {0xFFEC, 0x10}, {0xFFDF, 3}}},
        {"flyer state 3 ends", "func_16_57bd", 0x55, 0,
         {{0xFFDF, 3}, {0xFFE8, 2}, {0xFFE9, 20}, {0xFFEA, 3}, {0xFFDD, 0x00}},
         {{0xFFE9, 1}, {0xFFDF, 5}, {0xFFEA, 0}, {0xFFDD, 0x20}}},
        {"flyer state 4 ends", "func_16_57bd", 0x55, 0,
         {{0xFFDF, 4}, {0xFFE8, 2}, {0xFFE9, 20}, {0xFFEA, 3}, {0xFFDD, 0x20}},
         {{0xFFE9, 1}, {0xFFE8, 1}, {0xFFDF, 6}, {0xFFEA, 0}, {0xFFDD, 0x00}}},
        {"flyer state 5 ends", "func_16_57bd", 0x55, 0, {{0xFFDF, 5}, {0xFFE8, 19}, {0xFFE9, 20}},
         {{0xFFE9, 20}, {0xFFE8, 20}, {0xFFDF, 7}}},
        {"flyer state 8 ends", "func_16_57bd", 0x55, 0, {{0xFFDF, 8}, {0xFFE8, 2}, {0xFFE9, 1}},
         {{0xFFE9, 1}, {0xFFE8, 1}, {0xFFDF, 1}}},
        {"creeper starts", "func_16_5545", 0x4D, 0x10, {{0xFFDF, 0}},
         {{0xFFDB, 0x0D}, {0xFFDD, 0x20}, {0xFFDF, 1}, {0xFFE8, 8}, {0xFFE9, 8}, {0xFFE2, 0x48}}},
        {"shuttle leg ends", "func_16_566c", 0x50, 0, {{0xFFDF, 1}, {0xFFE9, 1}, {0xFFEC, 0}},
         {{0xFFE9, 0x60}, {0xFFEC, 0x10}, {0xFFDF, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(program());
        ObjectUpdateHarness h(m, c.routine);
        scene(m, h, c.kind, (uint16_t)(kX + c.player_dx));
        m.set8("player_facing", 0x01);  // the player looks right: away from the creeper
        for (const auto& w : c.before) m.poke(w.first, {w.second});
        h.before_update = [](KitMachine& k) { k.set8("object_frame_counter", 0x14); };
        m.clear_bus_log();
        m.log_bus({{0xFFD0, 0xFFE6}, {0xFFE8, 0xFFEF}, {0xAF36, 0xAF38}});
        ASSERT_TRUE(h.update());
        m.log_bus({});
        Writes writes;
        for (const KitBusAccess& a : m.bus_log()) {
            const bool template_cleared = a.address >= 0xAF36 && a.address <= 0xAF38 && a.value == 0;
            if (a.write && !template_cleared) writes.push_back({a.address, a.value});
        }
        ASSERT_GE(writes.size(), c.last.size());
        EXPECT_EQ(Writes(writes.end() - (long)c.last.size(), writes.end()), c.last);
    }
}

// ---------------------------------------------------------------------------------------------
// Through the entry 16:4000: the kind words lead to the handlers' first updates.

TEST(FlyerTurretShuttleKinds, the_kind_table_leads_to_the_first_updates) {
    struct Case {
        uint8_t kind, facing_before, hide, state, sprite;
    };
    // The player level with the object (the scene's default): the start faces left.
    const Case cases[] = {
        {0x55, 0x40, 0x48, 1, 0x05},
        {0x51, 0x40, 0x4D, 1, 0x05},
        {0x52, 0x20, 0x4D, 2, 0x05},
        {0x4D, 0x40, 0x41, 0, 0x0E},  // level: stopped, on an object frame that is a multiple of 4
        {0x4F, 0x40, 0x48, 1, 0x05},
        {0x50, 0x40, 0x48, 1, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KitMachine m(program());
        ObjectUpdateScene sc;
        sc.counter = 0x13;
        sc.player.facing = 0x01;
        prepare_object_update(m, sc);
        UpdateObject o;
        o.kind = c.kind, o.state = 0, o.facing = c.facing_before;
        m.poke(update_slot_address(0), update_record(o));
        update_next_frame(m);
        ASSERT_TRUE(update_slot(m, 0));
        const uint16_t slot = update_slot_address(0);
        EXPECT_EQ(m.peek(slot + 0x12), c.hide);
        EXPECT_EQ(m.peek(slot + 0x0F), c.state);
        EXPECT_EQ(m.peek(slot + 0x0B), c.sprite);
    }
}

}  // namespace
