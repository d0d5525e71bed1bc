// The player's sprites of bank 0x01 (0x530D, its inner entry 0x534C and the defeat-fall entry
// 0x5550): which figure is drawn for a set of player variables, where, with which attributes and
// what follows it, the published screen position, the scroll requests, the skid sound and the
// five countdowns. Every figure of 01:4000 is tagged, so each entry drawn names its figure by its
// tile. Every run is in lockstep, translated against interpreted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

// The spin table's four figures (01:5348), numbers no other rule gives.
const std::vector<uint8_t> kSpinFigures = {0x30, 0x31, 0x32, 0x33};

KitCart player_sprite_cart() {
    KitCart cart;
    KitPointerTable figures(0x01, 0x4000, 0x4200);  // metasprite_01
    figures.tagged(0x00, 0xFF);
    figures.add_to(cart);
    cart.data.push_back({0x01, 0x5348, kSpinFigures});
    return cart;
}

// The player variables before a call. The defaults: standing still on a block facing right in
// power form 1 (no offset), no timer running; the level positions give the screen position
// (0x9A, 0xA0) from their low bytes only.
struct Player {
    uint8_t auto_move = 0, spin = 0, facing = 0x01, flags = 0, on_ground = 0xFF, on_object = 0, rising = 0,
            special = 0, speed = 0x80, anim = 0, power = 1, frame = 0, invincible_high = 0, invincible_low = 0,
            combo = 0, action = 0;
    uint16_t y = 0x0240, x = 0x0150, camera_y = 0x0208, camera_x = 0x0110;
    uint8_t right_request = 0, left_request = 0;
    // The five countdowns stepped here.
    uint8_t pose = 0, blink = 0, action_b = 0, hold = 0, popup = 0;
};

constexpr uint8_t kY = 0x9A, kX = 0xA0;  // 0x40 - 0x08 + 0x62, 0x50 - 0x10 + 0x60

void put(KitMachine& m, const Player& p) {
    m.set8("player_auto_move", p.auto_move);
    m.set8("player_spin", p.spin);
    m.set8("player_facing", p.facing);
    m.set8("player_flags", p.flags);
    m.set8("player_on_ground", p.on_ground);
    m.set8("player_on_object", p.on_object);
    m.set8("player_rising", p.rising);
    m.set8("player_special_pose", p.special);
    m.set8("player_x_speed", p.speed);
    m.set8("figure_anim_counter", p.anim);
    m.set8("player_power", p.power);
    m.set8("frame_counter", p.frame);
    m.set8("invincible_timer", p.invincible_high);
    m.set8("invincible_timer", p.invincible_low, 1);
    m.set8("combo_count", p.combo);
    m.set8("power_action_timer", p.action);
    m.set16("player_y", p.y);
    m.set16("player_x", p.x);
    m.set16("camera_y", p.camera_y);
    m.set16("camera_x", p.camera_x);
    m.set8("scroll_right_request", p.right_request);
    m.set8("scroll_left_request", p.left_request);
    m.set8("pose_timer", p.pose);
    m.set8("hurt_blink_timer", p.blink);
    m.set8("power_action_timer_b", p.action_b);
    m.set8("player_hold_timer", p.hold);
    m.set8("combo_popup_timer", p.popup);
}

// Bank 0x01 mapped, an empty frame (fill offset 0), no sound request, arguments left by others.
void prepare(KitMachine& m, const Player& p) {
    m.after_start_up(0x01);
    put(m, p);
    m.set8("oam_fill_offset", 0x00);
    m.set8("sfx_request_pulse", 0x00);
    m.set8("sprite_draw_attr", 0x55);
    m.set8("sprite_draw_front", 0x55);
    m.set8("sprite_draw_id", 0x55);
}

struct Timers {
    uint8_t pose = 0, blink = 0, action_b = 0, hold = 0, popup = 0;
    bool operator==(const Timers& o) const {
        return pose == o.pose && blink == o.blink && action_b == o.action_b && hold == o.hold && popup == o.popup;
    }
};
std::ostream& operator<<(std::ostream& out, const Timers& t) {
    return out << "pose " << (int)t.pose << " blink " << (int)t.blink << " action_b " << (int)t.action_b << " hold "
               << (int)t.hold << " popup " << (int)t.popup;
}
Timers timers(const KitMachine& m) {
    return {m.get8("pose_timer"), m.get8("hurt_blink_timer"), m.get8("power_action_timer_b"),
            m.get8("player_hold_timer"), m.get8("combo_popup_timer")};
}

// Entries of tagged figures: figure n at (y, x); attributes 0x80 behind the background, 0x10 in
// the second palette.
KitOamEntry fig(uint8_t n, uint8_t y = kY, uint8_t x = kX, uint8_t attr = 0x00) { return {y, x, n, attr}; }

struct Row {
    const char* what;
    std::function<void(Player&)> set;
    KitOamEntries drawn;
    Timers after{};
    uint8_t pulse = 0;
    uint8_t screen_y = kY, screen_x = kX;
    uint8_t right_request = 0xFF, left_request = 0x00;  // X 0xA0 asks for a scroll to the right
};

// Standing facing right shows 0x00, facing left 0x04 (any facing but 1); the power forms add
// 0x20, 0, 0x45 and 0x70.
const Row kStandingRows[] = {
    {"right, power 0", [](Player& p) { p.power = 0; }, {fig(0x20)}},
    {"right, power 1", [](Player&) {}, {fig(0x00)}},
    {"right, power 2", [](Player& p) { p.power = 2; }, {fig(0x45)}},
    {"right, power 3", [](Player& p) { p.power = 3; }, {fig(0x70)}},
    {"left, power 0", [](Player& p) { p.facing = 0xFF, p.power = 0; }, {fig(0x24)}},
    {"left, power 1", [](Player& p) { p.facing = 0xFF; }, {fig(0x04)}},
    {"left, power 2", [](Player& p) { p.facing = 0xFF, p.power = 2; }, {fig(0x49)}},
    {"left, power 3", [](Player& p) { p.facing = 0xFF, p.power = 3; }, {fig(0x74)}},
    {"facing 0x02 is left", [](Player& p) { p.facing = 0x02; }, {fig(0x04)}},
    {"facing 0x00 is left", [](Player& p) { p.facing = 0x00; }, {fig(0x04)}},
};

// On the ground: the skid against the facing (with the skid sound), walking by the phase
// (counter AND 0x0C) / 4.
const Row kGroundRows[] = {
    {"right at 0x7F skids", [](Player& p) { p.speed = 0x7F; }, {fig(0x0D)}, {}, 0x04},
    {"right at 0x00 skids", [](Player& p) { p.speed = 0x00; }, {fig(0x0D)}, {}, 0x04},
    {"left at 0x81 skids", [](Player& p) { p.facing = 0xFF, p.speed = 0x81; }, {fig(0x0C)}, {}, 0x04},
    {"left at 0x80 stands", [](Player& p) { p.facing = 0xFF, p.speed = 0x80; }, {fig(0x04)}},
    {"right at 0x81, counter 0x00", [](Player& p) { p.speed = 0x81; }, {fig(0x01)}},
    {"right at 0xC0, counter 0x04", [](Player& p) { p.speed = 0xC0, p.anim = 0x04; }, {fig(0x02)}},
    {"right at 0xFF, counter 0x0B", [](Player& p) { p.speed = 0xFF, p.anim = 0x0B; }, {fig(0x03)}},
    {"left at 0x7F, counter 0x00", [](Player& p) { p.facing = 0xFF, p.speed = 0x7F; }, {fig(0x05)}},
    {"left at 0x40, counter 0x07", [](Player& p) { p.facing = 0xFF, p.speed = 0x40, p.anim = 0x07; }, {fig(0x06)}},
    {"left at 0x00, counter 0x08", [](Player& p) { p.facing = 0xFF, p.speed = 0x00, p.anim = 0x08; }, {fig(0x07)}},
};

// Off the ground (neither on a block nor on an object): rising, falling, the air pose of flags
// bit 1 and its countdown, the special pose.
const Row kAirRows[] = {
    {"rising right", [](Player& p) { p.on_ground = 0, p.rising = 1; }, {fig(0x08)}},
    {"rising left", [](Player& p) { p.on_ground = 0, p.rising = 1, p.facing = 0xFF; }, {fig(0x09)}},
    {"falling right", [](Player& p) { p.on_ground = 0, p.speed = 0x7F; }, {fig(0x0A)}},
    {"falling left", [](Player& p) { p.on_ground = 0, p.facing = 0xFF; }, {fig(0x0B)}},
    {"on an object counts as standing", [](Player& p) { p.on_ground = 0, p.on_object = 1, p.rising = 1; },
     {fig(0x00)}},
    {"flags bit 1 in the air, right", [](Player& p) { p.on_ground = 0, p.flags = 0x02, p.rising = 1; }, {fig(0x12)}},
    {"flags bit 1 in the air, left", [](Player& p) { p.on_ground = 0, p.flags = 0x02, p.facing = 0xFF; },
     {fig(0x14)}},
    {"pose timer 5, right", [](Player& p) { p.on_ground = 0, p.flags = 0x02, p.pose = 5; }, {fig(0x13)}, {4}},
    {"pose timer 1, left", [](Player& p) { p.on_ground = 0, p.flags = 0x02, p.pose = 1, p.facing = 0xFF; },
     {fig(0x15)}, {0}},
    // On the ground the pose rule does not apply, so its countdown is not stepped.
    {"flags bit 1 on the ground", [](Player& p) { p.flags = 0x02, p.pose = 5; }, {fig(0x00)}, {5}},
    // The air pose looks at player_on_ground alone: standing on an object shows it.
    {"flags bit 1 on an object", [](Player& p) { p.flags = 0x02, p.pose = 5, p.on_ground = 0, p.on_object = 1; },
     {fig(0x13)}, {4}},
    {"the air pose wins over the special pose", [](Player& p) { p.on_ground = 0, p.flags = 0x02, p.special = 1; },
     {fig(0x12)}},
    {"special pose in the air, right", [](Player& p) { p.on_ground = 0, p.rising = 1, p.special = 1; },
     {fig(0x0E)}},
    {"special pose on the ground, left, skidding",
     [](Player& p) { p.facing = 0xFF, p.speed = 0x90, p.special = 0x80; }, {fig(0x0F)}},
};

// Forced movement (0x10 and above) draws behind the background and wins over everything else;
// the spin frames follow frame_counter AND 0x0C.
const Row kForcedRows[] = {
    {"0x02 is no forced movement", [](Player& p) { p.auto_move = 0x02; }, {fig(0x00)}},
    {"0x10 shows 0x10", [](Player& p) { p.auto_move = 0x10; }, {fig(0x10, kY, kX, 0x80)}},
    {"0x20 shows 0x10 whatever the player does",
     [](Player& p) { p.auto_move = 0x20, p.spin = 1, p.on_ground = 0, p.facing = 0xFF; }, {fig(0x10, kY, kX, 0x80)}},
    {"0x20 at power 0", [](Player& p) { p.auto_move = 0x20, p.power = 0; }, {fig(0x30, kY, kX, 0x80)}},
    {"0x30 walks right", [](Player& p) { p.auto_move = 0x30, p.anim = 0x04, p.facing = 0xFF; },
     {fig(0x02, kY, kX, 0x80)}},
    {"0x40 walks left", [](Player& p) { p.auto_move = 0x40, p.anim = 0x08, p.speed = 0xC0; },
     {fig(0x07, kY, kX, 0x80)}},
    {"0x31 walks left", [](Player& p) { p.auto_move = 0x31; }, {fig(0x05, kY, kX, 0x80)}},
    {"spin, frame 0x00", [](Player& p) { p.spin = 1, p.facing = 0xFF, p.on_ground = 0; }, {fig(0x30)}},
    {"spin, frame 0x07", [](Player& p) { p.spin = 1, p.frame = 0x07; }, {fig(0x31)}},
    {"spin, frame 0xF8", [](Player& p) { p.spin = 0x80, p.frame = 0xF8; }, {fig(0x32)}},
    {"spin, frame 0x0C, power 2", [](Player& p) { p.spin = 1, p.frame = 0x0C, p.power = 2; }, {fig(0x33 + 0x45)}},
};

// The form offsets: the hurt blink by bit 2 of its decremented countdown, the action poses of
// powers 2 (read only) and 3 (stepped).
const Row kFormRows[] = {
    {"blink 5 at power 1", [](Player& p) { p.blink = 5; }, {fig(0x20)}, {0, 4}},
    {"blink 5 at power 3", [](Player& p) { p.blink = 5, p.power = 3, p.action_b = 2; }, {fig(0x20)}, {0, 4, 2}},
    {"blink 5 at power 2, left", [](Player& p) { p.blink = 5, p.power = 2, p.facing = 0xFF; }, {fig(0x24)}, {0, 4}},
    {"blink 4 at power 0 adds nothing", [](Player& p) { p.blink = 4, p.power = 0; }, {fig(0x00)}, {0, 3}},
    {"blink 4 at power 3 adds the form's own", [](Player& p) { p.blink = 4, p.power = 3; }, {fig(0x70)}, {0, 3}},
    {"blink 1 at power 2", [](Player& p) { p.blink = 1, p.power = 2, p.action = 4; }, {fig(0x5F)}, {0, 0}},
    {"power 2, action 4", [](Player& p) { p.power = 2, p.action = 4; }, {fig(0x5F)}},
    {"power 2, action 3", [](Player& p) { p.power = 2, p.action = 3; }, {fig(0x45)}},
    {"power 2, action 0x0C, left walking",
     [](Player& p) { p.power = 2, p.action = 0x0C, p.facing = 0xFF, p.speed = 0x7F, p.anim = 0x04; },
     {fig(0x06 + 0x5F)}},
    {"power 3, action B 1", [](Player& p) { p.power = 3, p.action_b = 1; }, {fig(0x90)}, {0, 0, 0}},
    {"power 3, action B 0x40", [](Player& p) { p.power = 3, p.action_b = 0x40; }, {fig(0x90)}, {0, 0, 0x3F}},
    {"power 1 ignores the action timers", [](Player& p) { p.action = 4, p.action_b = 4; }, {fig(0x00)}, {0, 0, 4}},
    {"power 4 adds nothing", [](Player& p) { p.power = 4, p.action_b = 4; }, {fig(0x00)}, {0, 0, 4}},
};

// Placing: the screen position from the low bytes (modulo 256), the scroll request by its half,
// the invincible flash, the hold shake.
const Row kPlacingRows[] = {
    {"screen X 0x60 asks right", [](Player& p) { p.x = 0x0110, p.left_request = 0x77; },
     {fig(0x00, kY, 0x60)}, {}, 0, kY, 0x60, 0xFF, 0x77},
    {"screen X 0x5F asks left", [](Player& p) { p.x = 0x010F, p.right_request = 0x77; },
     {fig(0x00, kY, 0x5F)}, {}, 0, kY, 0x5F, 0x77, 0xFF},
    {"positions wrap", [](Player& p) { p.x = 0x0310, p.camera_x = 0x00F0, p.y = 0x05C0, p.camera_y = 0x0110; },
     {fig(0x00, 0x12, 0x80)}, {}, 0, 0x12, 0x80, 0xFF, 0x00},
    {"invincible, low byte bit 2", [](Player& p) { p.invincible_high = 1, p.invincible_low = 0x04; },
     {fig(0x00, kY, kX, 0x10)}},
    {"invincible, low byte 0xFB", [](Player& p) { p.invincible_high = 1, p.invincible_low = 0xFB; }, {fig(0x00)}},
    {"no invincibility, low byte 0x04", [](Player& p) { p.invincible_low = 0x04; }, {fig(0x00)}},
    {"hold 3 lifts the figure by 2", [](Player& p) { p.hold = 3; }, {fig(0x00, kY - 2)}, {0, 0, 0, 2}},
    {"hold 0x0D lifts it by 0", [](Player& p) { p.hold = 0x0D; }, {fig(0x00)}, {0, 0, 0, 0x0C}},
};

// Extras: the overlay (in front, first palette) and the combo popup.
const Row kExtraRows[] = {
    {"overlay at frame 0x0F", [](Player& p) { p.flags = 0x04, p.frame = 0x0F; }, {fig(0x00), fig(0xDC)}},
    {"overlay at frame 0x10", [](Player& p) { p.flags = 0x04, p.frame = 0x10; }, {fig(0x00), fig(0xDD)}},
    {"overlay in front of a forced, flashing player",
     [](Player& p) { p.flags = 0x04, p.frame = 0x30, p.auto_move = 0x20, p.invincible_high = 1, p.invincible_low = 4; },
     {fig(0x10, kY, kX, 0x90), fig(0xDD)}},
    {"popup 0x20, combo 4", [](Player& p) { p.popup = 0x20, p.combo = 0x04; },
     {fig(0x00), {kY - 0x11, kX - 4, 0x84, 0x00}}, {0, 0, 0, 0, 0x1F}},
    {"popup 0x20, combo 5", [](Player& p) { p.popup = 0x20, p.combo = 0x05; },
     {fig(0x00), fig(0xBE, kY - 0x11, kX - 4)}, {0, 0, 0, 0, 0x1F}},
    {"popup 1, combo 0x12, invincible", [](Player& p) { p.popup = 1, p.combo = 0x12, p.invincible_high = 1, p.invincible_low = 4; },
     {fig(0x00, kY, kX, 0x10), fig(0xBE, kY - 0x20, kX - 4)}, {0, 0, 0, 0, 0}},
    {"overlay then popup, both from the shaken Y",
     [](Player& p) { p.flags = 0x04, p.popup = 0x03, p.combo = 0x01, p.hold = 2; },
     {fig(0x00, kY - 1), fig(0xDC, kY - 1), {kY - 1 - 0x20 + 1, kX - 4, 0x81, 0x00}}, {0, 0, 0, 1, 2}},
};

void check_rows(const char* group, const Row* rows, size_t count) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(player_sprite_cart()));
    for (size_t n = 0; n < count; n++) {
        const Row& row = rows[n];
        SCOPED_TRACE(std::string(group) + ": " + row.what);
        Player p;
        row.set(p);
        KitMachine m(prog);
        prepare(m, p);
        ASSERT_TRUE(m.call("func_01_530d"));
        EXPECT_EQ(kit_oam_drawn(m), row.drawn);
        EXPECT_EQ(m.get8("player_screen_y"), row.screen_y);
        EXPECT_EQ(m.get8("player_screen_x"), row.screen_x);
        EXPECT_EQ(m.get8("scroll_right_request"), row.right_request);
        EXPECT_EQ(m.get8("scroll_left_request"), row.left_request);
        EXPECT_EQ(m.get8("sfx_request_pulse"), row.pulse);
        EXPECT_EQ(timers(m), row.after);
        EXPECT_EQ(m.get8("power_action_timer"), p.action);  // read only
        // After the player the extras are drawn in the first palette, in front only for the popup.
        EXPECT_EQ(m.get8("sprite_draw_attr"), 0x00);
        EXPECT_EQ(m.get8("sprite_draw_front"), p.popup ? 0x01 : 0x00);
    }
}

TEST(GamePlayerSprite, standing_shows_the_facing_and_the_power_form) {
    check_rows("standing", kStandingRows, std::size(kStandingRows));
}
TEST(GamePlayerSprite, on_the_ground_the_speed_against_the_facing_skids_and_with_it_walks) {
    check_rows("ground", kGroundRows, std::size(kGroundRows));
}
TEST(GamePlayerSprite, off_the_ground_the_poses_rise_fall_and_the_air_pose_counts_down) {
    check_rows("air", kAirRows, std::size(kAirRows));
}
TEST(GamePlayerSprite, forced_movement_draws_behind_and_the_spin_runs_its_table) {
    check_rows("forced", kForcedRows, std::size(kForcedRows));
}
TEST(GamePlayerSprite, the_form_offsets_follow_the_blink_and_the_action_timers) {
    check_rows("form", kFormRows, std::size(kFormRows));
}
TEST(GamePlayerSprite, the_screen_position_is_published_and_asks_the_camera_to_scroll) {
    check_rows("placing", kPlacingRows, std::size(kPlacingRows));
}
TEST(GamePlayerSprite, the_overlay_and_the_combo_popup_follow_the_player) {
    check_rows("extras", kExtraRows, std::size(kExtraRows));
}

// Frame after frame: the skid sound on each, the hold shake 2, 1, 0, the popup rising by one
// pixel every second frame.
TEST(GamePlayerSprite, over_frames_the_skid_sounds_each_time_the_hold_shakes_and_the_popup_rises) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(player_sprite_cart()));
    KitMachine m(prog);
    Player p;
    p.speed = 0x7F;
    p.hold = 3;
    p.popup = 0x20;
    p.combo = 0x03;
    prepare(m, p);
    const uint8_t lift[] = {2, 1, 0, 0};
    const uint8_t popup_above[] = {0x11, 0x11, 0x12, 0x12};  // 0x20 - (0x1F / 2), 0x1E / 2, ...
    for (int frame = 0; frame < 4; frame++) {
        SCOPED_TRACE(frame);
        m.set8("oam_fill_offset", 0x00);
        m.set8("sfx_request_pulse", 0x00);
        ASSERT_TRUE(m.call("func_01_530d"));
        uint8_t y = (uint8_t)(kY - lift[frame]);
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{fig(0x0D, y), {(uint8_t)(y - popup_above[frame]), kX - 4, 0x83, 0x00}}));
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x04);
        EXPECT_EQ(m.get8("player_screen_y"), kY);
        EXPECT_EQ(m.get8("player_hold_timer"), frame < 3 ? 2 - frame : 0);
        EXPECT_EQ(m.get8("combo_popup_timer"), 0x1F - frame);
    }
}

// The order of the writes a pass makes to the arguments, the published position and the scroll
// requests, on the bus log: the front argument set and, for a forced movement, cleared; X
// published and its scroll request raised before Y is published; the palette cleared and then
// set for the flash; the shake; the extras' arguments cleared; the overlay drawn in front; the
// popup moved and put in front. Writes of one step may come in either order.
TEST(GamePlayerSprite, a_pass_writes_its_arguments_and_the_published_position_step_by_step) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(player_sprite_cart()));
    KitMachine m(prog);
    Player p;
    p.auto_move = 0x20;
    p.flags = 0x04;
    p.invincible_high = 1;
    p.invincible_low = 0x04;
    p.hold = 2;   // the shake lifts by 1
    p.popup = 2;  // 0x20 above, less 1 / 2
    p.combo = 0x07;
    prepare(m, p);
    const char* watched[] = {"sprite_draw_front", "sprite_draw_x",        "player_screen_x",
                             "scroll_right_request", "scroll_left_request", "sprite_draw_y",
                             "player_screen_y",   "sprite_draw_attr"};
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    for (const char* name : watched) ranges.push_back({prog.symbol(name), prog.symbol(name)});
    m.log_bus(ranges);
    ASSERT_TRUE(m.call("func_01_530d"));
    m.log_bus({});
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back({a.address, a.value});
    using Step = std::vector<std::pair<const char*, uint8_t>>;
    const Step steps[] = {
        {{"sprite_draw_front", 0x01}},
        {{"sprite_draw_front", 0x00}},
        {{"sprite_draw_x", kX}, {"player_screen_x", kX}},
        {{"scroll_right_request", 0xFF}},
        {{"sprite_draw_y", kY}, {"player_screen_y", kY}},
        {{"sprite_draw_attr", 0x00}},
        {{"sprite_draw_attr", 0x01}},
        {{"sprite_draw_y", kY - 1}},
        {{"sprite_draw_attr", 0x00}, {"sprite_draw_front", 0x00}},
        {{"sprite_draw_front", 0x01}},
        {{"sprite_draw_front", 0x00}},
        {{"sprite_draw_y", kY - 1 - 0x20}},
        {{"sprite_draw_x", kX - 4}},
        {{"sprite_draw_front", 0x01}},
    };
    size_t at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("the step writing ") + step[0].first);
        ASSERT_LE(at + step.size(), writes.size());
        std::vector<std::pair<uint16_t, uint8_t>> want, got(writes.begin() + at, writes.begin() + at + step.size());
        for (const auto& w : step) want.push_back({prog.symbol(w.first), w.second});
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        at += step.size();
    }
    EXPECT_EQ(at, writes.size());
    EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{fig(0x10, kY - 1, kX, 0x90), fig(0xDC, kY - 1),
                                               fig(0xBE, kY - 1 - 0x20, kX - 4)}));
}

// The defeat fall's entry: figure 0x6B with the caller's front argument and no form offset, no
// scroll request; the placing's tail (flash, shake, extras) as for the player; nothing at all
// above the top of the screen.
TEST(GamePlayerSprite, the_defeat_fall_draws_figure_0x6b_unless_the_player_is_above_the_screen) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(player_sprite_cart()));
    struct FallRow {
        const char* what;
        uint16_t y;
        uint8_t front;
        KitOamEntries drawn;
        uint8_t screen_y, screen_x, hold_after, popup_after;
    };
    // player_y low - 0x08 + 0x62: 0x8B gives 0xE5, 0x85 gives 0xDF.
    const FallRow rows[] = {
        {"Y 0xE5 draws nothing", 0x038B, 0x01, {}, 0xE5, 0x44, 3, 2},
        {"Y 0xFF draws nothing", 0x01A5, 0x01, {}, 0xFF, 0x44, 3, 2},
        {"Y 0xDF is drawn", 0x0385, 0x01, {fig(0x6B, 0xDF - 2, kX, 0x10), {0xDF - 2 - 0x20 + 0, kX - 4, 0x82, 0}},
         0xDF, kX, 2, 1},
        {"front 0 draws behind", 0x0240, 0x00, {fig(0x6B, kY - 2, kX, 0x90), {kY - 2 - 0x20 + 0, kX - 4, 0x82, 0}},
         kY, kX, 2, 1},
    };
    for (const FallRow& row : rows) {
        SCOPED_TRACE(row.what);
        Player p;
        p.y = row.y;
        p.power = 0;  // no form offset is added to 0x6B
        p.blink = 5;
        p.pose = 5;
        p.action_b = 5;
        p.hold = 3;
        p.popup = 2;
        p.combo = 0x02;
        p.invincible_high = 1;
        p.invincible_low = 4;
        p.speed = 0x7F;
        p.x = 0x0150;
        p.right_request = 0x77;
        p.left_request = 0x77;
        KitMachine m(prog);
        prepare(m, p);
        m.set8("sprite_draw_front", row.front);
        m.set8("sprite_draw_x", 0x33);
        m.set8("player_screen_x", 0x44);
        ASSERT_TRUE(m.call("func_01_5550"));
        EXPECT_EQ(kit_oam_drawn(m), row.drawn);
        EXPECT_EQ(m.get8("player_screen_y"), row.screen_y);
        EXPECT_EQ(m.get8("sprite_draw_y"), row.drawn.empty() ? row.screen_y : (uint8_t)(row.screen_y - 2 - 0x20));
        EXPECT_EQ(m.get8("player_screen_x"), row.screen_x);
        EXPECT_EQ(m.get8("sprite_draw_x"), row.drawn.empty() ? 0x33 : (uint8_t)(kX - 4 + 8));  // the digit moves it on
        EXPECT_EQ(m.get8("scroll_right_request"), 0x77);
        EXPECT_EQ(m.get8("scroll_left_request"), 0x77);
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00);
        EXPECT_EQ(timers(m), (Timers{5, 5, 5, row.hold_after, row.popup_after}));
    }
}

// The inner entry 0x534C starts at the facing test: forced movement and the spin are not looked
// at and the front argument stays the caller's.
TEST(GamePlayerSprite, the_inner_entry_starts_at_the_facing_rules) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(player_sprite_cart()));
    KitMachine m(prog);
    Player p;
    p.auto_move = 0x20;
    p.spin = 1;
    p.facing = 0xFF;
    prepare(m, p);
    m.set8("sprite_draw_front", 0x00);
    ASSERT_TRUE(m.call("func_01_534c"));
    EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{fig(0x04, kY, kX, 0x80)}));
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x01, {{0x5348, 0x534B}}));
}


// A level played for 300 frames with the player drawn by the listed code in every frame, in
// lockstep: the player walks right along a floor (standing, then walking figures) while the
// script changes what only the sprite code reads: the power form's blink, the hold shake, the
// overlay flag's frames and the combo popup. The player's entry is the frame's first; its place
// is the published screen position (less the shake).
TEST(GamePlayerSprite, a_level_plays_300_frames_with_the_player_drawn_translated) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(level_run_cart(true)));
    KitMachine m(prog);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    m.fill(0xB000, 0x3000, 0x60);
    m.fill(0xB000 + 0x12 * 0x100, 0x100, 0x10);
    m.set16("player_x", 0x0100);
    m.set16("player_y", 0x0104);
    m.set8("player_x_speed", 0x80);
    m.set8("player_on_ground", 0xFF);
    m.set8("player_jump_step", 0x00);
    m.set8("player_power", 0x01);
    m.set8("player_auto_move", 0x00);
    m.set8("level_mode", 0x00);
    m.set8("demo_flags", 0x00);
    m.set8("pad_held", 0x10);
    m.set8("pad_pressed", 0x00);
    m.set8("game_state", 0x04);
    ASSERT_TRUE(m.run_frames(1));
    int popups = 0;
    for (int frame = 0; frame < 300; frame++) {
        SCOPED_TRACE(frame);
        if (frame == 40) m.set8("hurt_blink_timer", 0x30);
        if (frame == 100) m.set8("player_hold_timer", 0x20);
        if (frame == 150) {
            m.set8("combo_popup_timer", 0x20);
            m.set8("combo_count", 0x03);
        }
        m.set8("player_special_pose", frame >= 200 && frame < 220 ? 0x01 : 0x00);
        m.clear_calls();
        ASSERT_TRUE(m.run_frames(1));
        ASSERT_EQ(m.call_count("func_0f74"), 1);
        ASSERT_EQ(m.get8("game_state"), 0x04);
        uint8_t screen_x = (uint8_t)(m.get8("player_x") - m.get8("camera_x") + 0x60);
        uint8_t screen_y = (uint8_t)(m.get8("player_y") - m.get8("camera_y") + 0x62);
        ASSERT_EQ(m.get8("player_screen_x"), screen_x);
        ASSERT_EQ(m.get8("player_screen_y"), screen_y);
        KitOamEntry player = kit_oam_entries(m, 0, 1).at(0);
        EXPECT_LE(m.get8("oam_fill_start"), 0x08);
        EXPECT_EQ(player.x, screen_x);
        EXPECT_EQ(player.y, (uint8_t)(screen_y - (m.get8("player_hold_timer") & 3)));
        if (frame >= 200 && frame < 220) {
            EXPECT_EQ(player.tile, 0x0E);
        }
        // The frame's entries end where the level-play frame noted the fill offset after them.
        KitOamEntries drawn = kit_oam_entries(m, 0, m.get8("oam_fill_start") / 4);
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn[0], player);
        if (drawn.size() == 2 && drawn[1].tile == 0x83) popups++;
    }
    EXPECT_EQ(m.get8("hurt_blink_timer"), 0x00);
    EXPECT_EQ(m.get8("player_hold_timer"), 0x00);
    EXPECT_EQ(m.get8("combo_popup_timer"), 0x00);
    EXPECT_EQ(popups, 0x20);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
    EXPECT_TRUE(prog.listed.count({0x01, 0x530D}));
}

}  // namespace
