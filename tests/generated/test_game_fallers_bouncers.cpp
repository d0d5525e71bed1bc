// The walking faller and its parent follower, the vertical shuttle, the proximity bobber, the
// emerging flier, the diagonal bouncer and its frozen form, the invisible marker and the step
// right of the thrown object, run by the object-update harness as the object engine runs them.
// Translated and interpreted in lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/context.h"

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

// The main renderer's position step for these tests: for a running object (status 2) the screen
// X is the low byte of X + 8 - scroll_x; nothing is drawn.
const char* const kRendererHelper = R"(
.section 03:7F00
func_03_7f00:
        ldh a,(object_status)
        cp 0x02
        ret nz
        ld hl,scroll_x
        ldh a,(object_x+1)
        add a,0x08
        sub (hl)
        ldh (object_screen_x),a
        ret
)";

KitCart objects_cart(bool scripted_probes) {
    KindUpdateCart options;
    options.scripted_probes = scripted_probes;
    options.without = {"func_03_4000"};
    KitCart cart = kind_update_cart(options);
    cart.stand_ins.push_back({"func_03_4000", "jp func_03_7f00"});
    cart.listings.push_back(kRendererHelper);
    add_object_sprite_tables(cart);
    cart.data.push_back({0x16, 0x7488, kSpeedStepBytes});
    cart.data.push_back({0x16, 0x75A2, {0xFE, 0x01, 0xFF, 0x02}});  // the four-step animation
    return cart;
}

// Scripted map probes.
KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(objects_cart(true)));
        built = true;
    }
    return prog;
}

// The game's map probes over a block map.
KitProgram& map_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(objects_cart(false)));
        built = true;
    }
    return prog;
}

uint8_t accel_step(int index) { return kSpeedStepBytes[index]; }  // accel_step_table, 16:7488

// The player's reference point at X `x` (player_box X is player_x + 8), Y level with 0x0060.
void place_player(KitMachine& m, uint16_t x) {
    m.set16("player_x", (uint16_t)(x - 8));
    m.set16("player_y", 0x0040);
}

std::vector<uint8_t> slot_bytes(const KitMachine& m, int n) {
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 0x20; k++) bytes.push_back(m.peek((uint16_t)(slot_address(n) + k)));
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// The walking faller

const uint16_t kFallerX = 0x0480, kFallerY = 0x0060;

// The first update: away from the player, mirrored against that facing; the companion of kind
// 0x37 with sprite 0x5A and the faller's attribute byte in the first free slot at the unchanged
// position; then up 0x10 and wave sound 0x12. With all 16 slots in use no companion, the rest alike.
TEST(WalkingFaller, sets_up_away_from_the_player_with_its_companion_then_rises_with_a_sound) {
    struct Case {
        int player_dx;
        uint16_t slots_in_use;
        uint8_t state, ffdd;
    };
    const Case cases[] = {
        {+1, 0x0002, 2, 0x00},     // player to the right: walks left, not mirrored
        {-1, 0x0002, 1, 0x20},     // to the left: walks right, mirrored
        {0, 0x0002, 1, 0x20},      // level counts as left
        {+0x30, 0xFFFF, 2, 0x00},  // every slot in use
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_dx);
        SCOPED_TRACE(c.slots_in_use);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_68e4", 1);
        h.start();
        fill_slots(m, c.slots_in_use);
        std::vector<uint8_t> full = slot_bytes(m, 0);
        put_cur_object(m, CurObject{kFallerX, kFallerY, 0x36, 0xAB0E, 2, 0x40});
        m.set8("object_attr", 0x07, 2);
        place_player(m, (uint16_t)(kFallerX + c.player_dx));
        m.log_bus({{0xAF36, 0xAF38}});
        ASSERT_TRUE(h.update());
        // The template is filled sprite, attribute byte, kind, then cleared by the spawn.
        std::vector<std::pair<uint16_t, uint8_t>> template_writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) template_writes.push_back({a.address, a.value});
        m.log_bus({});
        ASSERT_GE(template_writes.size(), 3u);
        EXPECT_EQ(template_writes[0], (std::pair<uint16_t, uint8_t>{0xAF37, 0x5A}));
        EXPECT_EQ(template_writes[1], (std::pair<uint16_t, uint8_t>{0xAF38, c.ffdd}));
        EXPECT_EQ(template_writes[2], (std::pair<uint16_t, uint8_t>{0xAF36, 0x37}));
        EXPECT_EQ(m.get8("object_state"), c.state);
        EXPECT_EQ(m.get8("object_attr", 1), c.ffdd);
        EXPECT_EQ(m.get8("object_hide"), 0x85);
        EXPECT_EQ(object_x(m), kFallerX);
        EXPECT_EQ(object_y(m), kFallerY - 0x10);
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{1, "sfx_request_wave", 0x12}}));
        for (int k = 0; k < 3; k++) EXPECT_EQ(m.get8("spawn_template", k), 0) << "cleared either way";
        std::vector<uint8_t> companion = slot_bytes(m, 0);
        if (c.slots_in_use == 0xFFFF) {
            EXPECT_EQ(companion, full) << "no slot free: nothing created";
            continue;
        }
        EXPECT_EQ(companion[0], kFallerX >> 8);
        EXPECT_EQ(companion[1], kFallerX & 0xFF);
        EXPECT_EQ(companion[3], kFallerY >> 8);
        EXPECT_EQ(companion[4], kFallerY & 0xFF);
        EXPECT_EQ(companion[5], 0x37);
        EXPECT_EQ(companion[8], 0x01);
        EXPECT_EQ(companion[0x0B], 0x5A);
        EXPECT_EQ(companion[0x0D], c.ffdd);
    }
}

// Walking: 3 pixels sideways on the updates with an even object_frame_counter only, the ground
// check on the odd ones; without ground the same direction falls (3 or 4), found on an odd update.
TEST(WalkingFaller, walks_on_even_counts_and_checks_the_ground_on_odd_ones) {
    for (int state : {1, 2}) {
        SCOPED_TRACE(state);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_68e4", 1);
        h.start(0x20);
        put_cur_object(m, CurObject{kFallerX, kFallerY, 0x36, 0xAB0E, 2, 0x40});
        m.set8("object_state", (uint8_t)state);
        int x = kFallerX, dx = state == 1 ? 3 : -3;
        set_probe_result(m, "func_3b54", 0x88);  // ground
        for (int k = 0; k < 6; k++) {
            ASSERT_TRUE(h.update());
            if ((m.get8("object_frame_counter") & 1) == 0) x += dx;
            ASSERT_EQ(object_x(m), x) << k;
            ASSERT_EQ(m.get8("object_state"), state);
        }
        set_probe_result(m, "func_3b54", 0x80);  // the ground ends
        bool odd = false;
        while (!odd) {
            ASSERT_TRUE(h.update());
            odd = (m.get8("object_frame_counter") & 1) != 0;
            if (!odd) x += dx;
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(m.get8("object_state"), odd ? state + 2 : state);
        }
        EXPECT_EQ(object_y(m), kFallerY);
    }
}

// Falling: 3 pixels sideways on even counts; on odd ones down by the next byte of the speed
// sequence, then the ground check; ground ends the fall in the walking state of the same
// direction. The index goes on where it stopped: a second fall starts at the next speed.
TEST(WalkingFaller, falls_faster_and_a_second_fall_resumes_the_speed_where_the_first_stopped) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_68e4", 1);
    h.start(0x20);
    put_cur_object(m, CurObject{kFallerX, kFallerY, 0x36, 0xAB0E, 2, 0x40});
    m.set8("object_state", 4);
    int x = kFallerX, y = kFallerY, index = 0;
    auto fall = [&](int odd_updates, int final_state) {
        for (int n = 0; n < odd_updates;) {
            bool last = n == odd_updates - 1;
            set_probe_result(m, "func_3b54", last ? 0x88 : 0x80);
            ASSERT_TRUE(h.update());
            if (m.get8("object_frame_counter") & 1) {
                y += accel_step(index++);
                n++;
            } else {
                x -= 3;
            }
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y);
            ASSERT_EQ(m.get8("object_state"), last && (m.get8("object_frame_counter") & 1) ? final_state : 4);
        }
    };
    fall(4, 2);
    EXPECT_EQ(m.get8("object_timer"), 4);
    // Walks left on the ground, then falls again.
    set_probe_result(m, "func_3b54", 0x88);
    ASSERT_TRUE(h.run_updates(4));
    x -= 6;
    EXPECT_EQ(object_x(m), x);
    set_probe_result(m, "func_3b54", 0x80);
    do {
        ASSERT_TRUE(h.update());
    } while (m.get8("object_state") == 2);
    ASSERT_EQ(m.get8("object_state"), 4);
    x = object_x(m);
    fall(3, 2);
    EXPECT_EQ(m.get8("object_timer"), 7);
    EXPECT_EQ(y, kFallerY + accel_step(0) + accel_step(1) + accel_step(2) + accel_step(3) +
                     accel_step(4) + accel_step(5) + accel_step(6));
}

// ---------------------------------------------------------------------------------------------
// The parent follower

const int kParent = 3;
void put_parent(KitMachine& m, uint16_t x, uint8_t byte2, uint16_t y, uint8_t status) {
    m.poke(slot_address(kParent), {(uint8_t)(x >> 8), (uint8_t)x, byte2, (uint8_t)(y >> 8), (uint8_t)y});
    m.poke((uint16_t)(slot_address(kParent) + 8), {status});
}

// State 0 only starts it; then each update takes the parent's five bytes as its slot holds them
// now and sits 0x14 below, as long as the parent runs (status 2).
TEST(ParentFollower, sits_0x14_below_its_parent_as_last_stored) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_6969", 4);
    h.start();
    fill_slots(m, 0x0018);
    put_cur_object(m, CurObject{0x0100, 0x0050, 0x37, slot_address(kParent), 1, 0x5A});
    put_parent(m, 0x0234, 0x55, 0x0077, 2);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_state"), 1);
    EXPECT_EQ(object_x(m), 0x0100);
    EXPECT_EQ(object_y(m), 0x0050);
    const struct {
        uint16_t x, y;
        uint8_t byte2;
    } moves[] = {{0x0234, 0x0077, 0x55}, {0x0231, 0x00F0, 0x66}, {0x0300, 0x01FE, 0x00}};
    for (const auto& p : moves) {
        put_parent(m, p.x, p.byte2, p.y, 2);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), p.x);
        EXPECT_EQ(m.get8("object_spawn_state"), p.byte2);
        EXPECT_EQ(object_y(m), (uint16_t)(p.y + 0x14));
        EXPECT_EQ(m.get8("parent_inactive"), 0);
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("engine_stop"), 0);
    }
}

// A parent that no longer runs (status 0, 1 or 3): the follower still takes its position and moves
// 0x14 down in that update, then goes through the release with engine_flags_af26 2 (the level
// list left alone): the record cleared, engine_stop set.
TEST(ParentFollower, goes_in_the_update_that_still_moved_it_once_the_parent_stops_running) {
    for (uint8_t status : {0, 1, 3}) {
        SCOPED_TRACE(status);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6969", 4);
        h.start();
        fill_slots(m, 0x0018);
        put_cur_object(m, CurObject{0x0100, 0x0050, 0x37, slot_address(kParent), 2, 0x5A});
        m.set8("object_state", 1);
        put_parent(m, 0x0234, 0x55, 0x0077, status);
        m.clear_calls();
        m.log_bus({{0xFFD3, 0xFFD4}, {0xAF26, 0xAF26}});
        ASSERT_TRUE(h.update());
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        uint8_t af26_at_release = 0xFF;
        for (const KitBusAccess& a : m.bus_log()) {
            if (a.write && a.address == 0xFFD4) writes.push_back({a.address, a.value});
            if (!a.write && a.address == 0xAF26 && af26_at_release == 0xFF) af26_at_release = a.value;
        }
        m.log_bus({});
        ASSERT_GE(writes.size(), 3u);
        EXPECT_EQ(writes[0].second, 0x77) << "the parent's Y";
        EXPECT_EQ(writes[1].second, 0x77 + 0x14) << "0x14 below it";
        EXPECT_EQ(writes[2].second, 0x00) << "then the record cleared";
        EXPECT_EQ(af26_at_release, 0x02);
        // The release: the game's listing where there is one (its effects checked here), else the stand-in.
        if (!game_lists("func_16_72d7")) { EXPECT_EQ(m.call_count("func_16_72d7"), 1); }
        EXPECT_NE(m.get8("engine_stop"), 0);
        EXPECT_EQ(m.get8("object_kind"), 0);
        EXPECT_EQ(m.get8("object_state"), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The vertical shuttle

// The sprite toggle runs first in every state, state 0 included, on even counts only; the set-up
// starts a run down of 0x40; 0x40 updates with an even count each way, the others do nothing.
TEST(VerticalShuttle, toggles_in_every_state_and_runs_0x40_down_then_0x40_up) {
    for (uint8_t counter : {0x1F, 0x20}) {  // the set-up sees counter + 1
        SCOPED_TRACE(counter);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6992", 1);
        h.start(counter);
        put_cur_object(m, CurObject{0x0300, 0x0080, 0x50, 0xAB0E, 2, 0x40});
        ASSERT_TRUE(h.frame());
        bool even = (m.get8("object_frame_counter") & 1) == 0;
        EXPECT_EQ(m.get8("object_sprite"), even ? 0x41 : 0x40);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_counter_a"), 0x40);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x40);
        EXPECT_EQ(object_y(m), 0x0080);
    }
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_6992", 1);
    h.start(0x20);
    put_cur_object(m, CurObject{0x0300, 0x0080, 0x50, 0xAB0E, 2, 0x40});
    ASSERT_TRUE(h.update());
    int y = 0x0080;
    for (int leg = 0; leg < 3; leg++) {
        int dy = leg % 2 == 0 ? +1 : -1;
        for (int moved = 0; moved < 0x40;) {
            uint8_t sprite = m.get8("object_sprite");
            ASSERT_EQ(m.get8("object_state"), leg % 2 == 0 ? 1 : 2);
            ASSERT_TRUE(h.update());
            bool even = (m.get8("object_frame_counter") & 1) == 0;
            if (even) y += dy, moved++;
            ASSERT_EQ(object_y(m), y) << leg << " " << moved;
            ASSERT_EQ(m.get8("object_sprite"), (uint8_t)(sprite ^ (even ? 1 : 0)));
        }
        EXPECT_EQ(m.get8("object_state"), leg % 2 == 0 ? 2 : 1);
        EXPECT_EQ(m.get8("object_counter_a"), 0x40);
    }
    EXPECT_EQ(object_y(m), 0x0080 + 0x40);
    EXPECT_EQ(object_x(m), 0x0300);
}

// ---------------------------------------------------------------------------------------------
// The proximity bobber

// Set-up, then the wait: the horizontal distance from the low bytes of X below 0x20 wakes it
// (sprite bit 0 set, state 1); 0x20 keeps it waiting; 0x100 away is distance 0.
TEST(ProximityBobber, wakes_within_0x1f_pixels_of_the_low_bytes_of_x) {
    const struct {
        int dx;
        bool wakes;
    } cases[] = {{+0x20, false}, {-0x20, false}, {+0x1F, true}, {-0x1F, true}, {+0x100, true}, {+0x7F, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6a71", 1);
        h.start();
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x56, 0xAB0E, 2, 0x40});
        place_player(m, 0x0100);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_state"), 3);
        EXPECT_EQ(m.get8("object_counter_a"), 8);
        EXPECT_EQ(m.get8("object_counter_a", 1), 8);
        ASSERT_TRUE(h.update());  // far away: waits
        EXPECT_EQ(m.get8("object_state"), 3);
        place_player(m, (uint16_t)(0x0480 + c.dx));
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), c.wakes ? 1 : 3);
        EXPECT_EQ(m.get8("object_sprite"), c.wakes ? 0x41 : 0x40);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0060);
    }
}

// ---------------------------------------------------------------------------------------------
// The emerging flier

const uint16_t kFlierX = 0x0480, kFlierY = 0x0060;
const uint8_t kScrollX = 0x30;  // screen X of the list position: 0x80 + 8 - 0x30 = 0x58

void flier_scene(KitMachine& m) {
    put_cur_object(m, CurObject{kFlierX, kFlierY, 0x4E, 0xAB0E, 2, 0x40});
    m.poke(0xAB0C, {kFlierX >> 8, kFlierX & 0xFF, 0x02, kFlierY >> 8, kFlierY & 0xFF, 0x4E});
    m.set8("scroll_x", kScrollX);
}

// Set-up 2 pixels below the list position, behind the background; the player at 0x27 keeps it
// waiting, at 0x28 it turns towards the player; one wait of 0x18 updates, 0x18 pixels of slide
// with the sound and the front layer in the update of the last; 3 pixels per update until the
// screen X the renderer left is 0xB8 or more (on the left after wrapping past 0): back to the list
// entry, and the next update sets it up again, 2 pixels lower, with a new wait.
TEST(EmergingFlier, waits_slides_out_flies_off_and_starts_over_from_its_list_entry) {
    for (int side : {+1, -1}) {
        SCOPED_TRACE(side);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_69e8", 1);
        h.render = true;
        h.start();
        flier_scene(m);
        place_player(m, (uint16_t)(kFlierX + side * 0x27));
        for (int round = 0; round < 2; round++) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(h.update());
            EXPECT_EQ(object_x(m), kFlierX);
            EXPECT_EQ(object_y(m), kFlierY + 2);
            EXPECT_EQ(m.get8("object_attr"), 0x80);
            EXPECT_EQ(m.get8("object_attr", 1), 0x00);
            EXPECT_EQ(m.get8("object_hide"), 0x4A);
            EXPECT_EQ(m.get8("object_counter_a", 1), 0x18);
            EXPECT_EQ(m.get8("object_countdown"), 0x18);
            EXPECT_EQ(m.get8("object_state"), 5);
            m.set8("object_status", 2);  // running again, as the slot loop leaves it
            ASSERT_TRUE(h.run_updates(3));
            EXPECT_EQ(m.get8("object_state"), 5) << "0x27 away";
            place_player(m, (uint16_t)(kFlierX + side * 0x28));
            ASSERT_TRUE(h.update());
            uint8_t slide_state = side > 0 ? 2 : 1;
            EXPECT_EQ(m.get8("object_state"), slide_state);
            EXPECT_EQ(m.get8("object_attr", 1), side > 0 ? 0x20 : 0x00);
            for (int k = 0; k < 0x18; k++) {
                ASSERT_TRUE(h.update());
                ASSERT_EQ(object_x(m), kFlierX) << "waiting " << k;
            }
            EXPECT_EQ(m.get8("object_countdown"), 0);
            int x = kFlierX;
            h.sounds.clear();
            for (int k = 1; k <= 0x18; k++) {
                ASSERT_TRUE(h.update());
                x += side;
                ASSERT_EQ(object_x(m), x);
                bool out = k == 0x18;
                ASSERT_EQ(m.get8("object_attr"), out ? 0x00 : 0x80) << k;
                ASSERT_EQ(m.get8("object_state"), out ? slide_state + 2 : slide_state) << k;
                if (out) { EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_wave", 0x10}})); }
                else ASSERT_TRUE(h.sounds.empty()) << k;
            }
            for (int k = 0;; k++) {
                ASSERT_LT(k, 0x80);
                uint8_t screen_x = (uint8_t)((x & 0xFF) + 8 - kScrollX);
                ASSERT_EQ(m.get8("object_screen_x"), screen_x);
                ASSERT_TRUE(h.update());
                if (screen_x >= 0xB8) break;
                x += 3 * side;
                ASSERT_EQ(object_x(m), x);
                ASSERT_EQ(m.get8("object_state"), slide_state + 2);
            }
            EXPECT_EQ(object_x(m), kFlierX);
            EXPECT_EQ(object_y(m), kFlierY);
            EXPECT_EQ(m.get8("object_status"), 1);
            EXPECT_EQ(m.get8("object_state"), 0);
            place_player(m, (uint16_t)(kFlierX + side * 0x27));
        }
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// The diagonal bouncer

// Set-up: object_hide 0x4A, towards the player (level counts as left), the direction also in
// object_aux.
TEST(DiagonalBouncer, sets_up_towards_the_player_and_keeps_the_direction_aside) {
    for (int dx : {-1, 0, +1}) {
        SCOPED_TRACE(dx);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6b79", 1);
        h.start();
        put_cur_object(m, CurObject{0x0149, 0x0150, 0x64, 0xAB0E, 2, 0x40});
        place_player(m, (uint16_t)(0x0149 + dx));
        ASSERT_TRUE(h.update());
        uint8_t state = dx > 0 ? 2 : 1;
        EXPECT_EQ(m.get8("object_hide"), 0x4A);
        EXPECT_EQ(m.get8("object_state"), state);
        EXPECT_EQ(m.get8("object_aux"), state);
        EXPECT_EQ(object_x(m), 0x0149);
        EXPECT_EQ(object_y(m), 0x0150);
    }
}

// One update at X 0x0149 in a block map of open blocks (0x60) with solid blocks (0x00) placed:
// the floor under the object's own point (block row 0x15), the ceiling 0x12 above it (row 0x13),
// the wall left (column 0x14, row 0x14, where both points 7 left lie) or right (column 0x15).
// A blocked axis reverses without moving in that update (the vertical first, the horizontal from
// the state it left), and object_aux follows each reversal; the floor is looked at only where bits
// 2-3 of Y's low byte are clear.
TEST(DiagonalBouncer, reverses_each_axis_alone_or_both_in_a_block_map_box) {
    const uint16_t kFloor = 0xC514, kCeiling = 0xC314, kLeft = 0xC414, kRight = 0xC415;
    struct Case {
        uint8_t state;
        uint16_t y;
        std::vector<uint16_t> solid;
        uint8_t state_after, aux_after;
        int dx, dy;
    };
    const Case cases[] = {
        {1, 0x0150, {kFloor}, 3, 3, -2, 0},
        {1, 0x0150, {kLeft}, 2, 2, 0, +2},
        {1, 0x0150, {kFloor, kLeft}, 4, 4, 0, 0},
        {2, 0x0150, {kFloor, kRight}, 3, 3, 0, 0},
        {2, 0x0150, {kRight}, 1, 1, 0, +2},
        {3, 0x0150, {kCeiling}, 1, 1, -2, 0},
        {4, 0x0150, {kCeiling, kRight}, 1, 1, 0, 0},
        {4, 0x0150, {kLeft, kFloor}, 4, 0x77, +2, -2},
        {3, 0x0150, {kRight, kFloor}, 3, 0x77, -2, -2},
        {2, 0x0154, {kFloor}, 2, 0x77, +2, +2},
        {2, 0x0158, {kFloor}, 2, 0x77, +2, +2},
        {2, 0x015C, {kFloor}, 2, 0x77, +2, +2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << int(c.state) << " y " << c.y << " blocks " << c.solid.size()
                                          << " first " << c.solid[0]);
        KitMachine m(map_program());
        ObjectUpdateHarness h(m, "func_16_6b79", 1);
        h.start();
        m.fill(0xB000, 0xDE00 - 0xB000, 0x60);
        for (uint16_t cell : c.solid) m.poke(cell, {0x00});
        put_cur_object(m, CurObject{0x0149, c.y, 0x64, 0xAB0E, 2, 0x40});
        m.set8("object_state", c.state);
        m.set8("object_aux", 0x77);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), c.state_after);
        EXPECT_EQ(m.get8("object_aux"), c.aux_after);
        EXPECT_EQ(object_x(m), 0x0149 + c.dx);
        EXPECT_EQ(object_y(m), c.y + c.dy);
    }
}

// ---------------------------------------------------------------------------------------------
// The frozen form

// 0x38 updates of state 1 after the set-up, then the thaw: kind - 1 set up afresh (the sprite of
// the new kind, 0xFFDD kept, 0xFFDE-0xFFEE cleared, engine_stop), object_hide 0x49 and the saved
// direction as its state; any alt_mode_flag with bit 0 clear thaws.
TEST(FrozenBouncer, thaws_after_0x38_updates_into_the_kind_below_with_the_saved_direction) {
    for (uint8_t mode : {0x00, 0xFE}) {
        SCOPED_TRACE(mode);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6c01", 1);
        h.start();
        put_cur_object(m, CurObject{0x0149, 0x0150, 0x45, 0xAB0E, 2, 0x41});
        m.set8("object_attr", 0x20, 1);
        m.set8("object_aux", 3);
        m.set8("alt_mode_flag", mode);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_countdown"), 0x38);
        for (int k = 1; k < 0x38; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(m.get8("object_countdown"), 0x38 - k);
            ASSERT_EQ(m.get8("object_kind"), 0x45);
            ASSERT_EQ(m.get8("object_state"), 1);
            ASSERT_EQ(m.get8("engine_stop"), 0);
        }
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_kind"), 0x44);
        EXPECT_EQ(m.get8("object_sprite"), object_kind_sprite(0, 0x44));
        EXPECT_EQ(m.get8("object_attr", 1), 0x20);
        EXPECT_EQ(m.get8("object_hide"), 0x49);
        EXPECT_EQ(m.get8("object_state"), 3);
        EXPECT_EQ(m.get8("object_aux"), 3);
        EXPECT_EQ(m.get8("object_countdown"), 0);
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_EQ(object_x(m), 0x0149);
        EXPECT_EQ(object_y(m), 0x0150);
    }
}

// In the alternate mode the last update removes the object through the release with
// engine_flags_af26 2 (the list entry stays) and lowers screen_lock by one, 0 staying 0.
TEST(FrozenBouncer, in_the_alternate_mode_is_removed_and_lowers_screen_lock) {
    for (uint8_t lock : {0x03, 0x01, 0x00}) {
        SCOPED_TRACE(lock);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6c01", 1);
        h.start();
        put_cur_object(m, CurObject{0x0149, 0x0150, 0x45, 0xAB0E, 2, 0x41});
        m.poke(0xAB0E, {0x5C});
        m.set8("alt_mode_flag", 0x01);
        m.set8("screen_lock", lock);
        m.set8("object_state", 1);
        m.set8("object_countdown", 2);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_kind"), 0x45);
        EXPECT_EQ(m.get8("screen_lock"), lock);
        m.clear_calls();
        m.log_bus({{0xAF26, 0xAF26}});
        ASSERT_TRUE(h.update());
        uint8_t af26_at_release = 0xFF;
        for (const KitBusAccess& a : m.bus_log())
            if (!a.write && af26_at_release == 0xFF) af26_at_release = a.value;
        m.log_bus({});
        EXPECT_EQ(af26_at_release, 0x02);
        // The release: the game's listing where there is one (its effects checked here), else the stand-in.
        if (!game_lists("func_16_72d7")) { EXPECT_EQ(m.call_count("func_16_72d7"), 1); }
        EXPECT_EQ(m.get8("object_kind"), 0);
        EXPECT_NE(m.get8("engine_stop"), 0);
        EXPECT_EQ(m.peek(0xAB0E), 0x5C);
        EXPECT_EQ(m.get8("screen_lock"), lock ? lock - 1 : 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The invisible marker and the step right

// engine_stop on every update, the first included; object_hide 0x10 only on the first.
TEST(InvisibleMarker, stops_every_update_and_writes_its_properties_once) {
    KitMachine m(program());
    ObjectUpdateHarness h(m, "func_16_68d2", 1);
    h.start();
    put_cur_object(m, CurObject{0x0149, 0x0150, 0x51, 0xAB0E, 2, 0x41});
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("engine_stop"), 1);
    EXPECT_EQ(m.get8("object_hide"), 0x10);
    EXPECT_EQ(m.get8("object_state"), 1);
    m.set8("object_hide", 0x33);
    for (int k = 0; k < 4; k++) {
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("engine_stop"), 1);
        EXPECT_EQ(m.get8("object_hide"), 0x33);
        EXPECT_EQ(m.get8("object_state"), 1);
    }
}

// X + 2 (16 bits), nothing else.
TEST(StepRight, moves_the_object_two_pixels_right) {
    KitMachine m(program());
    m.after_start_up(0x02);
    for (uint16_t x : {0x0100, 0x00FF, 0xFFFE}) {
        put_cur_object(m, CurObject{x, 0x0150, 0x4B, 0xAB0E, 2, 0x41});
        ASSERT_TRUE(m.call("func_16_6856"));
        EXPECT_EQ(object_x(m), (uint16_t)(x + 2));
        EXPECT_EQ(object_y(m), 0x0150);
        EXPECT_EQ(m.get8("object_state"), 0);
    }
}

}  // namespace
