// The bow-tie platform 16:5270: it sets itself up facing the player, then runs round a path of two
// crossing diagonals joined by climbs at both ends, carrying a player who stands on it. Run by the
// object-update harness as the object engine runs it; translated and interpreted in lockstep on the
// synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The three-frame animation's table 16:75D3 as the cartridge holds it.
const std::vector<uint8_t> kThreeSteps = {0xFE, 0x01, 0x01};

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        cart.data.push_back({0x16, 0x75D3, kThreeSteps});
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

const uint16_t kX = 0x0480, kY = 0x0060;
const uint8_t kSprite = 0x40;
const uint16_t kPlayerX = 0x0470, kPlayerY = 0x0040;

// The platform in state 0 and the player with his reference point (player_box X) at `player_box_x`.
void platform_scene(KitMachine& m, uint16_t player_box_x) {
    put_cur_object(m, CurObject{kX, kY, 0x4F, 0xAB0E, 2, kSprite});
    m.set16("player_x", (uint16_t)(player_box_x - 8));
    m.set16("player_y", kPlayerY);
    m.set8("player_x_speed", 0x00);
}

uint8_t facing(const KitMachine& m) { return m.get8("object_attr", 1); }

// The set-up update: class 0x20, 0xFFDE 0x10, the state and facing from the player's side
// (strictly right: state 2 and 0x20; level or left: state 1 and 0), then leg unit 0x14, written in
// this order; nothing moves and the sprite is not animated yet.
TEST(BowtiePlatform, sets_up_facing_the_player_and_level_counts_as_left) {
    const struct {
        int dx;
        uint8_t state, facing;
    } cases[] = {{+1, 2, 0x20}, {+0x100, 2, 0x20}, {0, 1, 0x00}, {-1, 1, 0x00}, {-0x40, 1, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5270", 1);
        h.start(0x0F);  // the frame's counter is even: an animated update would step the sprite
        platform_scene(m, (uint16_t)(kX + c.dx));
        m.log_bus({{0xFFD0, 0xFFEF}});
        ASSERT_TRUE(h.update());
        KitWrites writes;
        for (const auto& w : bus_writes(m))
            if (w.first != 0xFFE7) writes.push_back(w);  // the harness's own clear of object_carry
        const KitWrites expected = {
            {0xFFE2, 0x20}, {0xFFDE, 0x10}, {0xFFDF, c.state}, {0xFFDD, c.facing}, {0xFFE8, 0x14}};
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("object_counter_a"), 0x14);
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(m.get8("object_timer"), 0);
        EXPECT_EQ(m.get8("object_sprite"), kSprite);
        EXPECT_EQ(object_x(m), kX);
        EXPECT_EQ(object_y(m), kY);
    }
}

// One leg of the path: the state running it, its sideways direction (0 for a climb) and the state
// and facing change at its end.
struct Leg {
    uint8_t state;
    int dx;
    int counted;  // steps that end it: 0x14 for a half-diagonal, 0x28 for a full leg or a climb
    uint8_t next;
    bool turns;
};

struct LegEnd {
    int corner_x, corner_y;  // where the leg ends, from the start point
    int updates;             // the updates it takes
};

// Runs the platform from its set-up through `legs`, checking every update against the rules: a
// diagonal moves one pixel sideways every update and one down (counted) only when the update's
// object_frame_counter is even; a climb moves up one pixel and counts every update; the sprite
// steps + 1, + 1, - 2 on the even updates; a carried player makes exactly the platform's moves.
// Returns where each leg ended and how many updates it took.
std::vector<LegEnd> run_path(KitMachine& m, ObjectUpdateHarness& h, const std::vector<Leg>& legs, bool carried,
                          uint8_t start_facing) {
    std::vector<LegEnd> runs;
    int x = 0, y = 0, sprite = kSprite, phase = 0;
    uint8_t face = start_facing;
    h.carry = carried ? 0x08 : 0x00;
    for (const Leg& leg : legs) {
        SCOPED_TRACE("state " + std::to_string(leg.state));
        EXPECT_EQ(m.get8("object_state"), leg.state);
        int counted = 0, updates = 0;
        while (counted < leg.counted) {
            if (!h.update()) {
                ADD_FAILURE() << "update " << h.updates;
                return runs;
            }
            updates++;
            bool even = (m.get8("object_frame_counter") & 1) == 0;
            if (leg.dx != 0) {
                x += leg.dx;
                if (even) y += 1, counted++;
            } else {
                y -= 1, counted++;
            }
            if (even) {
                phase = (phase + 1) % 3;
                sprite += phase == 0 ? -2 : 1;
            }
            bool ended = counted == leg.counted;
            if (ended && leg.turns) face ^= 0x20;
            EXPECT_EQ(object_x(m), (uint16_t)(kX + x)) << "update " << h.updates;
            EXPECT_EQ(object_y(m), (uint16_t)(kY + y)) << "update " << h.updates;
            EXPECT_EQ(m.get16("player_x"), (uint16_t)(kPlayerX + (carried ? x : 0))) << "update " << h.updates;
            EXPECT_EQ(m.get16("player_y"), (uint16_t)(kPlayerY + (carried ? y : 0))) << "update " << h.updates;
            EXPECT_EQ(m.get8("object_sprite"), (uint8_t)sprite) << "update " << h.updates;
            EXPECT_EQ(m.get8("object_timer"), ended ? 0 : counted) << "update " << h.updates;
            EXPECT_EQ(m.get8("object_state"), ended ? leg.next : leg.state) << "update " << h.updates;
            EXPECT_EQ(facing(m), face) << "update " << h.updates;
            if (::testing::Test::HasFailure()) return runs;
        }
        runs.push_back({x, y, updates});
    }
    return runs;
}

// Start on the left side (player level with it): down-left to (-40, +20), then the endless cycle
// 3, 4, 5, 6, 3 through the corners (-40, -20), (+40, +20), (+40, -20), (-40, +20), (-40, -20);
// half-diagonal and climbs 40 updates, full diagonals 80. Carried and not.
TEST(BowtiePlatform, runs_the_bow_tie_from_the_left_carrying_its_rider_exactly) {
    const std::vector<Leg> legs = {{1, -1, 0x14, 3, false}, {3, 0, 0x28, 4, true}, {4, +1, 0x28, 5, false},
                                   {5, 0, 0x28, 6, true},   {6, -1, 0x28, 3, false}, {3, 0, 0x28, 4, true}};
    const LegEnd expected[] = {{-40, 20, 40}, {-40, -20, 40}, {40, 20, 80}, {40, -20, 40}, {-40, 20, 80}, {-40, -20, 40}};
    for (bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "carried" : "not carried");
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_5270", 1);
        h.start(0x11);
        platform_scene(m, (uint16_t)(kPlayerX + 8));  // the player to the left
        ASSERT_TRUE(h.update());
        ASSERT_EQ(m.get8("object_state"), 1);
        // The first diagonal update sees an odd counter: every leg then takes the full count.
        ASSERT_EQ((m.get8("object_frame_counter") + 1) & 1, 1);
        std::vector<LegEnd> runs = run_path(m, h, legs, carried, 0x00);
        ASSERT_EQ(runs.size(), legs.size());
        for (size_t k = 0; k < legs.size(); k++) {
            SCOPED_TRACE(k);
            EXPECT_EQ(runs[k].corner_x, expected[k].corner_x);
            EXPECT_EQ(runs[k].corner_y, expected[k].corner_y);
            EXPECT_EQ(runs[k].updates, expected[k].updates);
        }
    }
}

// Start on the right side: down-right to (+40, +20), then 5, 6, 3, 4, 5 through (+40, -20),
// (-40, +20), (-40, -20), (+40, +20), (+40, -20).
TEST(BowtiePlatform, runs_the_bow_tie_from_the_right) {
    const std::vector<Leg> legs = {{2, +1, 0x14, 5, false}, {5, 0, 0x28, 6, true},  {6, -1, 0x28, 3, false},
                                   {3, 0, 0x28, 4, true},   {4, +1, 0x28, 5, false}, {5, 0, 0x28, 6, true}};
    const LegEnd expected[] = {{40, 20, 40}, {40, -20, 40}, {-40, 20, 80}, {-40, -20, 40}, {40, 20, 80}, {40, -20, 40}};
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5270", 1);
    h.start(0x11);
    platform_scene(m, (uint16_t)(kX + 0x30));
    ASSERT_TRUE(h.update());
    ASSERT_EQ(m.get8("object_state"), 2);
    ASSERT_EQ((m.get8("object_frame_counter") + 1) & 1, 1);
    m.set16("player_x", kPlayerX);
    std::vector<LegEnd> runs = run_path(m, h, legs, true, 0x20);
    ASSERT_EQ(runs.size(), legs.size());
    for (size_t k = 0; k < legs.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(runs[k].corner_x, expected[k].corner_x);
        EXPECT_EQ(runs[k].corner_y, expected[k].corner_y);
        EXPECT_EQ(runs[k].updates, expected[k].updates);
    }
}

// A diagonal that starts on an even counter counts on its first update, so it ends one update
// (one sideways pixel) early: the first corner is then (-39, +20) after 39 updates.
TEST(BowtiePlatform, a_half_diagonal_starting_on_an_even_counter_ends_a_pixel_short) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_5270", 1);
    h.start(0x10);
    platform_scene(m, kX);
    ASSERT_TRUE(h.update());
    ASSERT_EQ((m.get8("object_frame_counter") + 1) & 1, 0);
    m.set16("player_x", kPlayerX);
    std::vector<LegEnd> runs = run_path(m, h, {{1, -1, 0x14, 3, false}}, true, 0x00);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].corner_x, -39);
    EXPECT_EQ(runs[0].corner_y, 20);
    EXPECT_EQ(runs[0].updates, 39);
}

}  // namespace
