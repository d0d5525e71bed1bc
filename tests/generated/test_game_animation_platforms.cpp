// The shared animation steps of the bank-0x16 objects, the strike test of a held object against
// the object slots, and the ride and sink platforms, run by the object-update harness as the
// object engine runs them. Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"
#include "tests/support/object_update_kit.h"

namespace {

// Accumulators of the carried shifts: left, up, down.
const uint16_t kAccuLeft = 0xA236, kAccuUp = 0xA237, kAccuDown = 0xA238;

KitProgram& platform_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = object_update_cart();
        add_object_sprite_tables(cart);
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

// The ride platform's level entry (link 0xAB0E names its byte 2) and the player standing on it.
const uint16_t kRideX = 0x0480, kRideY = 0x0060;
void ride_scene(KitMachine& m) {
    put_cur_object(m, CurObject{kRideX, kRideY, 0x4F, 0xAB0E, 2, 0x40});
    m.poke(0xAB0C, {0x04, 0x80, 0x02, 0x00, 0x60, 0x4F});
    m.set16("player_x", 0x0470);
    m.set16("player_y", 0x0040);
    m.set8("player_x_speed", 0x80);
    m.fill(0xA235, 4, 0x00);
}

// ---------------------------------------------------------------------------------------------
// The ride platform

TEST(RidePlatform, waits_as_a_standing_place_and_the_first_carried_update_only_changes_state) {
    KitMachine m(platform_program());
    ObjectUpdateHarness h(m, "func_16_685c", 1);
    h.start();
    ride_scene(m);
    for (int k = 0; k < 3; k++) {  // state 0 runs every frame, carried or not
        m.set8("object_hide", 0x00);
        ASSERT_TRUE(h.frame());
        EXPECT_TRUE(h.ran);
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_state"), 0);
    }
    h.carry = 0x08;
    m.set8("object_hide", 0x00);
    ASSERT_TRUE(h.frame());
    EXPECT_EQ(m.get8("object_hide"), 0x20);
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(object_x(m), kRideX);
    EXPECT_EQ(object_y(m), kRideY);
    EXPECT_EQ(m.get16("player_x"), 0x0470);
    EXPECT_EQ(m.get8("object_carry"), 0);  // the slot step clears it after the update
    EXPECT_TRUE(h.sounds.empty());
}

// Carried from state 1: three legs of one pixel per update with an even object_frame_counter,
// up-left 0x30, down-left 0x20, up-left 0x30, the player shifted alike; then 0x40 blink updates
// and back at its list entry as a new object.
TEST(RidePlatform, carries_the_player_over_its_three_legs_then_blinks_and_starts_over) {
    for (bool carried : {true, false}) {
        SCOPED_TRACE(carried ? "carried" : "not carried");
        KitMachine m(platform_program());
        ObjectUpdateHarness h(m, "func_16_685c", 1);
        h.start(0x21);
        ride_scene(m);
        m.set8("object_state", 1);
        h.carry = carried ? 0x08 : 0x00;
        struct Leg {
            int state_after;
            int pixels;
            int dy;
        };
        const Leg legs[] = {{2, 0x30, -1}, {3, 0x20, +1}, {4, 0x30, -1}};
        int x = kRideX, y = kRideY;
        for (const Leg& leg : legs) {
            for (int moved = 0; moved < leg.pixels;) {
                ASSERT_TRUE(h.update());
                bool even = (m.get8("object_frame_counter") & 1) == 0;
                if (even) x -= 1, y += leg.dy, moved++;
                ASSERT_EQ(object_x(m), x) << "update " << h.updates;
                ASSERT_EQ(object_y(m), y) << "update " << h.updates;
            }
            EXPECT_EQ(m.get8("object_state"), leg.state_after);
            EXPECT_EQ(m.get8("object_counter_a", 1), 0);
        }
        EXPECT_EQ(object_x(m), kRideX - 0x80);
        EXPECT_EQ(object_y(m), kRideY - 0x40);
        EXPECT_EQ(m.get16("player_x"), carried ? 0x0470 - 0x80 : 0x0470);
        EXPECT_EQ(m.get16("player_y"), carried ? 0x0040 - 0x40 : 0x0040);
        EXPECT_EQ(m.peek(kAccuLeft), carried ? 0x80 : 0);
        EXPECT_EQ(m.peek(kAccuUp), carried ? 0x60 : 0);
        EXPECT_EQ(m.peek(kAccuDown), carried ? 0x20 : 0);
        EXPECT_EQ(m.get8("object_countdown"), 0x40);
        // The blink: the palette bit turns over on each update with an even counter.
        for (int k = 1; k < 0x40; k++) {
            uint8_t before = m.get8("object_attr", 2);
            ASSERT_TRUE(h.update());
            bool even = (m.get8("object_frame_counter") & 1) == 0;
            ASSERT_EQ(m.get8("object_attr", 2), (uint8_t)(before ^ (even ? 0x10 : 0))) << k;
            ASSERT_EQ(m.get8("object_state"), 4);
        }
        m.set8("object_attr", 0x20, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), kRideX);
        EXPECT_EQ(object_y(m), kRideY);
        EXPECT_EQ(m.get8("object_status"), 1);
        EXPECT_EQ(m.get8("object_state"), 0);
        EXPECT_EQ(m.get8("object_sprite"), object_kind_sprite(0, 0x4F));
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_TRUE(h.sounds.empty());
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
