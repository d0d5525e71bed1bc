// The player's contacts with objects: the contact scan with its box test and responses, the shot
// and bump scans with their tests, and looking up and down; each run in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

// The head test 0x1E01 as a stand-in: carry set (the head in a wall) when bit 0 of 0xAF10 is set.
// It keeps B, which holds the stomp's lift, as the real test keeps BC.
constexpr uint16_t kHeadTestCarry = 0xAF10;

KitCart contact_cart() {
    KitCart cart;
    cart.stand_ins = {{"func_1e01", "ld a,(0xaf10)\nrra\nret"}};
    cart.header.min_banks = 8;  // the level bank that looking selects is 0x05
    return cart;
}

// The first call builds the program and later calls reuse it, because building sits in the
// initialiser of a static. The expectation stands outside that initialiser, so a failed build is
// reported by each test that asks for the program and not just by the first.
KitProgram& program() {
    static KitProgram prog;
    static bool built = [] { return (bool)prog.build(contact_cart()); }();
    EXPECT_TRUE(built);
    return prog;
}

// Worked in plain decimal so that it shares no logic with the decimal adjust it is compared with:
// 0x19 becomes 10 + 9 + 1 = 20 and so 0x20, while 0x99 becomes 100, is reduced to 0 and gives
// 0x00.
uint8_t bcd_plus_one(uint8_t v) {  // two decimal digits, plus one, 99 wrapping to 00
    int n = (v >> 4) * 10 + (v & 0x0F) + 1;
    n %= 100;
    return (uint8_t)((n / 10) << 4 | (n % 10));
}

// One object slot, written through the object record's field names (their offsets in cur_object).
struct Slot {
    // The braced lists in the tests fill these members by position: class, the four box edges,
    // screen Y, screen X, mark. Reordering the members would silently change the meaning of every
    // such list.
    uint8_t cls = 0;                   // object_hide, the contact class
    uint8_t top = 0, bottom = 0, left = 0, right = 0;  // object_box
    uint8_t y = 0, x = 0;              // object_screen_y, object_screen_x
    // Zero means unmarked. The tests below expect 0x01 after a stomp, 0x02 after a harmful shot,
    // 0x04 after an invincible defeat, 0x08 while the object carries the player, 0x10 after
    // another contact and 0x20 after a bump.
    uint8_t carry = 0;                 // object_carry
};

// The difference of two symbols gives a field's offset inside a record, which is then added to a
// slot's base. It holds because a slot and cur_object share one layout.
int field(const std::string& name) { return program().symbol(name) - program().symbol("cur_object"); }
uint16_t slot_base(int i) { return (uint16_t)(program().symbol("object_slots") + 0x20 * i); }
uint16_t slot_field(int i, const std::string& name) { return (uint16_t)(slot_base(i) + field(name)); }

// Two runs of neighbouring bytes are written, so the record must keep screen X right after screen
// Y, and the class, the four edges and the mark in one unbroken row of six.
void put_slot(KitMachine& m, int i, const Slot& s) {
    m.poke(slot_field(i, "object_screen_y"), {s.y, s.x});
    m.poke(slot_field(i, "object_hide"), {s.cls, s.top, s.bottom, s.left, s.right, s.carry});
}
uint8_t carry_of(const KitMachine& m, int i) { return m.peek(slot_field(i, "object_carry")); }

// A level-play machine with empty slots (class 0 touches nothing).
struct Play {
    KitMachine m;
    explicit Play(KitProgram& prog = program()) : m(prog) {
        m.after_start_up(0x01);
        // 0x200 bytes are the sixteen slots of 0x20 bytes each. A test then fills just the slots
        // it needs, and the rest of the scan passes over empty ones.
        m.fill(slot_base(0), 0x200, 0x00);
        m.set8("player_power", 0);
        m.set8("player_special_pose", 0);
        m.set8("player_hurt_state", 0);
        m.set8("level_mode", 0);
        m.set8("invincible_timer", 0);
        m.set8("power_action_timer", 0);
        m.set8("player_flags", 0);
        m.set8("hurt_blink_timer", 0);
        // Carry comes back clear by default, so a stomp's lift stands. A test that wants the head
        // in a wall pokes 1 here after constructing Play, since the constructor would overwrite an
        // earlier value.
        m.poke(kHeadTestCarry, {0});
    }
};

// The player box test ---------------------------------------------------------------------------

// The box as the game computes it: top T = top + Y - 0x14, height H = bottom + Y + adj - T, left
// L = left + X + 0x0B - 0x10, width W = right + X + 0x14 - 0x10 - L, all modulo 256.
uint8_t adj_for(uint8_t power, uint8_t pose) {
    // 0xF8 is minus 8 modulo 256. The pose therefore makes the box 8 shorter in either form and
    // power makes it 8 taller, and with both the two cancel to zero.
    if (power == 0) return pose ? 0xF8 : 0x00;
    return pose ? 0x00 : 0x08;
}

// Calls the box test directly on slot 3 for four player forms and two boxes. The edges are half
// open: the first box at power 0 without the pose has T = 2 + 0x60 - 0x14 = 0x4E and H = 0x1E +
// 0x60 - 0x4E = 0x30, so rows 0x4E to 0x7D are inside and 0x7E is out.
TEST(PlayerBoxTest, accepts_the_points_inside_the_box_and_none_beyond_an_edge) {
    struct Form {
        uint8_t power, pose;
    };
    const Form forms[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    const Slot boxes[] = {
        {0x01, 0x02, 0x1E, 0x03, 0x0D, 0x60, 0x48},  // mid-screen
        {0x20, 0x00, 0x20, 0x00, 0x10, 0x08, 0x02},  // straddles 0x00/0xFF in both directions
    };
    for (const Slot& box : boxes) {
        for (const Form& f : forms) {
            // The casts keep the arithmetic modulo 256, as the 8-bit code does. The second box
            // gives T = 0 + 8 - 0x14 = 0xF4 and L = 0 + 2 + 0x0B - 0x10 = 0xFD, so it runs through
            // 0xFF into the low numbers, and a plain comparison with its two ends would fail
            // there.
            const uint8_t t = (uint8_t)(box.top + box.y - 0x14);
            const uint8_t h = (uint8_t)(box.bottom + box.y + adj_for(f.power, f.pose) - t);
            const uint8_t l = (uint8_t)(box.left + box.x + 0x0B - 0x10);
            const uint8_t w = (uint8_t)(box.right + box.x + 0x14 - 0x10 - l);
            struct Point {
                uint8_t y, x;
                bool inside;
            };
            // Three points are inside: both extreme corners and the middle. Each of the other four
            // lies one step beyond a single edge while its other coordinate stays in range, so a
            // wrong result points to one comparison.
            const Point points[] = {
                {t, l, true},
                {(uint8_t)(t + h - 1), (uint8_t)(l + w - 1), true},
                {(uint8_t)(t + h / 2), (uint8_t)(l + w / 2), true},
                {(uint8_t)(t - 1), l, false},                      // above
                {(uint8_t)(t + h), l, false},                      // below
                {t, (uint8_t)(l - 1), false},                      // left
                {t, (uint8_t)(l + w), false},                      // right
            };
            for (const Point& p : points) {
                Play g;
                put_slot(g.m, 3, box);
                g.m.set8("player_power", f.power);
                g.m.set8("player_special_pose", f.pose);
                g.m.set8("player_screen_y", p.y);
                g.m.set8("player_screen_x", p.x);
                // 0x55 is neither possible answer, so a routine that left the result unwritten
                // would fail on the hits and on the misses alike.
                g.m.set8("contact_result", 0x55);
                // The routine takes the slot through HL, which must point at its object_carry byte
                // and not at the start of the slot.
                g.m.set_registers({{"hl", slot_field(3, "object_carry")}});
                ASSERT_TRUE(g.m.call("func_2ee0"));
                std::ostringstream what;
                what << std::hex << "box at " << int(box.y) << "," << int(box.x) << " power " << int(f.power)
                     << " pose " << int(f.pose) << " point " << int(p.y) << "," << int(p.x);
                EXPECT_EQ(g.m.get8("contact_result"), p.inside ? 0xFF : 0x00) << what.str();
                EXPECT_EQ(g.m.get8("contact_dy"), (uint8_t)(p.y - t)) << what.str();
                // HL may have moved within the slot, but it must still point into the same 0x20
                // bytes. Clearing the low five bits recovers the base, which works because slots
                // start on multiples of 0x20.
                EXPECT_EQ(g.m.pair("hl") & 0xFFE0, slot_base(3)) << what.str();
                // The horizontal distance is worked out after the vertical test has passed, so
                // contact_dx is checked just for rows inside the box. A point above gives p.y - t
                // = 0xFF, which is not below H, and is left out.
                if ((uint8_t)(p.y - t) < h) {
                    EXPECT_EQ(g.m.get8("contact_dx"), (uint8_t)(p.x - l)) << what.str();
                }
                // The copies are expected on a miss too, since they are made before the distances
                // are tested.
                EXPECT_EQ(g.m.get8("contact_class"), box.cls) << what.str();
                EXPECT_EQ(g.m.get8("contact_box", 0), box.top) << what.str();
                EXPECT_EQ(g.m.get8("contact_box", 3), box.right) << what.str();
                EXPECT_EQ(g.m.get8("contact_screen_y"), box.y) << what.str();
                EXPECT_EQ(g.m.get8("contact_screen_x"), box.x) << what.str();
            }
        }
    }
}

// The point and the box are the same for each case, so class and mark alone decide. Class 0x80
// touches nothing but 0x81 does, and mark 0x08 still allows a contact, though not when another bit
// joins it, as in 0x09.
TEST(PlayerBoxTest, classes_and_marks_that_touch_nothing) {
    struct Case {
        uint8_t cls, carry;
        bool contact;
    };
    const Case cases[] = {
        {0x80, 0x00, false}, {0x81, 0x00, true},  {0x04, 0x00, false}, {0x18, 0x00, false},
        {0x01, 0x00, true},  {0x02, 0x00, true},  {0x20, 0x00, true},  {0x40, 0x00, true},
        {0x01, 0x08, true},  {0x01, 0x10, false}, {0x01, 0x09, false},
    };
    for (const Case& c : cases) {
        Play g;
        put_slot(g.m, 0, {c.cls, 0x00, 0x20, 0x00, 0x10, 0x60, 0x48, c.carry});
        g.m.set8("player_screen_y", 0x50);  // inside: dy 4, dx 5
        g.m.set8("player_screen_x", 0x48);
        g.m.set_registers({{"hl", slot_field(0, "object_carry")}});
        ASSERT_TRUE(g.m.call("func_2ee0"));
        EXPECT_EQ(g.m.get8("contact_result"), c.contact ? 0xFF : 0x00) << std::hex << int(c.cls) << "/" << int(c.carry);
    }
}

// Reads are dropped and the order of the writes is kept, so a test can compare the sequence as
// well as the set of addresses.
std::vector<uint16_t> writes_in(const KitMachine& m) {
    std::vector<uint16_t> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back(a.address);
    return writes;
}

// The result is written twice, cleared first and set to 0xFF last, which makes eleven writes to
// ten addresses. Reading it before the routine ends would therefore show no contact.
TEST(PlayerBoxTest, clears_the_result_then_copies_class_box_and_screen_point_in_order) {
    Play g;
    put_slot(g.m, 4, {0x41, 0x00, 0x20, 0x00, 0x10, 0x60, 0x48, 0});
    g.m.set8("player_screen_y", 0x50);
    g.m.set8("player_screen_x", 0x48);
    g.m.set_registers({{"hl", slot_field(4, "object_carry")}});
    // Logging covers just these two ranges, which hold the ten bytes compared below. Writes to
    // other addresses do not appear in the list.
    g.m.log_bus({{0xA244, 0xA246}, {0xA2A9, 0xA2AF}});
    ASSERT_TRUE(g.m.call("func_2ee0"));
    const uint16_t result = program().symbol("contact_result"), box = program().symbol("contact_box");
    EXPECT_EQ(writes_in(g.m),
              (std::vector<uint16_t>{result, program().symbol("contact_class"), box, (uint16_t)(box + 1),
                                     (uint16_t)(box + 2), (uint16_t)(box + 3), program().symbol("contact_screen_y"),
                                     program().symbol("contact_screen_x"), program().symbol("contact_dy"),
                                     program().symbol("contact_dx"), result}));
    EXPECT_EQ(g.m.get8("contact_result"), 0xFF);
}

// The contact responses ------------------------------------------------------------------------

// One object under the player's point with contact_dy = d: box top 0 at Y 0x50 (T = 0x3C, H =
// 0x34 for the smallest form), left 0 at X 0x50 (L = 0x4B, W = 0x19).
void touch(Play& g, int slot, uint8_t cls, uint8_t d, uint8_t carry = 0) {
    // Across, the player's point 0x4D is 2 to the right of L = 0x4B, well within W = 0x19, so d
    // alone sets where the touch falls. In the smallest form d can run from 0 to 0x33 and still be
    // a contact.
    put_slot(g.m, slot, {cls, 0x00, 0x20, 0x00, 0x10, 0x50, 0x50, carry});
    g.m.set8("player_screen_y", (uint8_t)(0x3C + d));
    g.m.set8("player_screen_x", 0x4D);
}

struct Before {
    // d is the depth below the box top that the scan will find as contact_dy. The members are
    // filled by position from the loop variables of the test, in the same order.
    uint8_t cls, d, jump, timer, inv, flags, blink;
};

struct After {
    uint8_t carry, hurt, sfx, pickup, on_object, rising, jump, combo, lives, armed, blink, flags, on_ground;
    uint16_t y;
    int head_tests;
};

// The rules of the responses and of the scan's bounce, written plainly.
After expected(const Before& b) {
    // A second statement of the rules in plain branches, to be compared with the translated code.
    // Each return is the end of one response, and the order of the branches matters as much as
    // their conditions.
    After a{};
    // Where a response leaves a byte alone, the value here must equal the one the test sets before
    // the call: combo 0x02, lives 0x09, armed 0xFF, player_y 0x0180, on_ground 0xFF. Change the
    // two places together.
    a.carry = 0, a.hurt = 0, a.sfx = 0, a.pickup = 0, a.on_object = 0, a.rising = 0x00, a.jump = b.jump;
    a.combo = 0x02, a.lives = 0x09, a.armed = 0xFF, a.blink = b.blink, a.flags = b.flags, a.y = 0x0180;
    a.on_ground = 0xFF, a.head_tests = 0;
    if (b.cls == 0x80) return a;  // no contact at all
    // A contact of whatever kind takes the player off the ground flag, a pick-up included. Class
    // 0x80 has returned above, so the flag keeps its 0xFF there.
    a.on_ground = 0;
    // The general mark for a touched object. The responses below replace it with 8, 1 or 4 where
    // they apply, and a touch that has no further effect keeps it.
    a.carry = 0x10;
    // Bit 7 makes a pick-up, whose low seven bits are handed on: class 0x83 leaves 3 in
    // powerup_pickup. It comes before the height and invincibility rules, so none of them affects
    // it.
    if (b.cls & 0x80) {
        a.pickup = b.cls & 0x7F;
        return a;
    }
    // Above needs three things: a depth below 0x0C, a jump step below 0x18 or a running power
    // action, and a class with one of the bits 0x01, 0x02 or 0x20. Depth 0x0B at step 0x18 is a
    // touch from the side, but with the timer at 1 it counts as above. Class 0x40 alone never
    // does.
    bool above = b.d < 0x0C && (b.timer != 0 || b.jump < 0x18) && (b.cls & 0x23) != 0;
    bool side = !above;
    // Standing is decided before invincibility is looked at, so an invincible player can still
    // ride an object of this class. No head test and no bounce follow.
    if (above && (b.cls & 0x20)) {
        a.on_object = 0xFF;
        a.carry = 8;
        // The depth in these cases is 0x0B whenever the touch is from above, so a ride here ends
        // at 0x017F. The standing test further down covers the depths on both sides of three.
        if (b.d >= 3) a.y = (uint16_t)(a.y - 1);
        return a;
    }
    if (above) {
        // The power action is disarmed before invincibility is checked, so it is lost even when
        // the touch then goes on as one from the side.
        a.armed = 0;
        if (b.inv) {
            side = true;
        } else {
            a.carry = 1;
            // The lift is the depth plus 6, which puts the player's point 6 above T. For d = 0x0B
            // that is 0x11, and player_y goes from 0x0180 to 0x016F.
            a.y = (uint16_t)(a.y - (b.d + 6));
            a.head_tests = 1;
            a.rising = 0xFF;  // the scan's bounce, A not held
            a.jump = 0x30;
            return a;
        }
    }
    if (side && b.inv) {
        // Invincibility does not defeat an object that can be stood on. Touched from the side it
        // keeps the mark 0x10, and the combo count stays as it was.
        if (b.cls & 0x20) return a;
        a.carry = 4;
        // The count goes from 2 to 3 here, short of the five that earn a life, so lives and the
        // sound request keep their starting values.
        a.combo = bcd_plus_one(0x02);
        return a;
    }
    // From here on only bit 0x40 does harm. A class such as 0x01 or 0x20 touched from the side
    // keeps its 0x10 mark and does nothing to the player.
    if (!(b.cls & 0x40)) return a;
    // The shield is looked at before the blink. With flags 0x04 and a blink of 5 the shield is
    // still spent, and the timer restarts at 0x80.
    if (b.flags & 0x04) {
        a.flags = b.flags & ~0x04;
        a.blink = 0x80;
        return a;
    }
    if (b.blink) return a;
    a.hurt = 0x0F;
    a.sfx = 0x0F;  // the smallest form
    return a;
}

// Runs the whole scan over each combination and compares it with expected(). Depths 0x0B and 0x0C
// and jump steps 0x17 and 0x18 are the last and first values on either side of the two limits, so
// an off-by-one in either comparison shows up.
TEST(ContactResponses, one_touch_by_class_height_fall_power_action_invincibility_shield_and_blink) {
    const uint8_t classes[] = {0x83, 0x80, 0x40, 0x20, 0x01};
    int cases = 0;
    for (uint8_t cls : classes)
        for (uint8_t d : {0x0B, 0x0C})
            for (uint8_t jump : {0x17, 0x18})
                for (uint8_t timer : {0, 1})
                    for (uint8_t inv : {0, 1})
                        for (uint8_t flags : {0x00, 0x04})
                            for (uint8_t blink : {0, 5}) {
                                // the shield and the blink only matter to a harmful touch
                                if ((flags || blink) && cls != 0x40) continue;
                                const Before b{cls, d, jump, timer, inv, flags, blink};
                                // A new machine for each case, so marks, timers and requests left
                                // by one response cannot reach the next.
                                Play g;
                                touch(g, 5, cls, d);
                                g.m.set8("player_jump_step", jump);
                                g.m.set8("power_action_timer", timer);
                                g.m.set8("invincible_timer", inv);
                                g.m.set8("player_flags", flags);
                                g.m.set8("hurt_blink_timer", blink);
                                // These bytes start nonzero so that clearing them can be seen.
                                // Starting from zero, a response that failed to clear the ground
                                // flag or disarm the action would pass unnoticed.
                                g.m.set8("player_on_ground", 0xFF);
                                g.m.set8("power_action_armed", 0xFF);
                                g.m.set8("player_rising", 0x00);
                                g.m.set8("combo_count", 0x02);
                                g.m.set8("lives", 0x09);
                                g.m.set8("sfx_request_pulse", 0);
                                g.m.set8("powerup_pickup", 0);
                                g.m.set16("player_y", 0x0180);
                                // With A not held the bounce sets the jump step to 0x30, the value
                                // expected() gives. The higher bounce has its own test below.
                                g.m.set8("pad_held", 0);
                                g.m.clear_calls();
                                ASSERT_TRUE(g.m.call("func_2d80"));
                                const After a = expected(b);
                                std::ostringstream what;
                                what << std::hex << "class " << int(cls) << " D " << int(d) << " jump " << int(jump)
                                     << " timer " << int(timer) << " inv " << int(inv) << " flags " << int(flags)
                                     << " blink " << int(blink);
                                EXPECT_EQ(carry_of(g.m, 5), a.carry) << what.str();
                                EXPECT_EQ(g.m.get8("player_hurt_state"), a.hurt) << what.str();
                                EXPECT_EQ(g.m.get8("sfx_request_pulse"), a.sfx) << what.str();
                                EXPECT_EQ(g.m.get8("powerup_pickup"), a.pickup) << what.str();
                                EXPECT_EQ(g.m.get16("player_y"), a.y) << what.str();
                                EXPECT_EQ(g.m.get8("player_on_object"), a.on_object) << what.str();
                                EXPECT_EQ(g.m.get8("player_on_ground"), a.on_ground) << what.str();
                                EXPECT_EQ(g.m.get8("player_rising"), a.rising) << what.str();
                                EXPECT_EQ(g.m.get8("player_jump_step"), a.jump) << what.str();
                                EXPECT_EQ(g.m.get8("combo_count"), a.combo) << what.str();
                                EXPECT_EQ(g.m.get8("lives"), a.lives) << what.str();
                                EXPECT_EQ(g.m.get8("power_action_armed"), a.armed) << what.str();
                                EXPECT_EQ(g.m.get8("hurt_blink_timer"), a.blink) << what.str();
                                EXPECT_EQ(g.m.get8("player_flags"), a.flags) << what.str();
                                EXPECT_EQ(g.m.call_count("func_1e01"), a.head_tests) << what.str();
                                // The popup timer has no starting value set here, so it is checked
                                // just where the defeat writes it.
                                if (a.carry == 4) {
                                    EXPECT_EQ(g.m.get8("combo_popup_timer"), 0x20) << what.str();
                                }
                                ++cases;
                            }
    // The loops give 128 cases: 64 for class 0x40 and 16 for each of the other four. The lower
    // bound guards against a change to the skip condition that drops most of them unnoticed.
    EXPECT_GT(cases, 80);
}

// Power changes the sound and leaves the hurt state at 0x0F. It also makes the box 8 taller, which
// does not matter at depth 0x10.
TEST(ContactResponses, a_hurt_of_a_bigger_form_requests_sound_0x14) {
    Play g;
    touch(g, 0, 0x40, 0x10);
    g.m.set8("player_power", 1);
    g.m.set8("sfx_request_pulse", 0);
    ASSERT_TRUE(g.m.call("func_2d80"));
    EXPECT_EQ(g.m.get8("player_hurt_state"), 0x0F);
    EXPECT_EQ(g.m.get8("sfx_request_pulse"), 0x14);
}

// The rise is one pixel a scan however deep the player has sunk, so depth 5 gives the same result
// as 3. Starting at 0x0200 makes the subtraction borrow, and 0x01FF shows that the high byte
// follows.
TEST(ContactResponses, standing_rises_one_pixel_while_sunk_three_or_more) {
    for (uint8_t d = 0; d <= 5; ++d) {
        Play g;
        touch(g, 2, 0x20, d, 0x08);  // already carrying the player: tested again
        g.m.set8("player_jump_step", 0x00);
        g.m.set16("player_y", 0x0200);
        ASSERT_TRUE(g.m.call("func_2d80"));
        EXPECT_EQ(g.m.get16("player_y"), d >= 3 ? 0x01FF : 0x0200) << int(d);
        EXPECT_EQ(carry_of(g.m, 2), 0x08) << int(d);
        EXPECT_EQ(g.m.get8("player_on_object"), 0xFF) << int(d);
    }
}

// The lift of 11 takes 0x0104 to 0x00F9, across a change of the high byte, so putting it back must
// restore both bytes. The mark and the bounce do not depend on whether the lift was kept.
TEST(ContactResponses, a_stomp_whose_lift_the_head_test_undoes_still_bounces) {
    for (uint8_t held : {0x00, 0x01}) {
        Play g;
        touch(g, 0, 0x01, 0x05);
        g.m.set8("player_jump_step", 0x10);
        g.m.set16("player_y", 0x0104);
        g.m.poke(kHeadTestCarry, {0x01});
        g.m.set8("pad_held", held);
        g.m.clear_calls();
        ASSERT_TRUE(g.m.call("func_2d80"));
        EXPECT_EQ(g.m.calls(), std::vector<std::string>{"func_1e01"});
        EXPECT_EQ(g.m.get16("player_y"), 0x0104);  // lifted by 5 + 6 and put back
        EXPECT_EQ(carry_of(g.m, 0), 0x01);
        EXPECT_EQ(g.m.get8("player_rising"), 0xFF);
        // Bit 0 of pad_held is A. Holding it starts the bounce at jump step 0x4B in place of 0x30.
        EXPECT_EQ(g.m.get8("player_jump_step"), held ? 0x4B : 0x30);
    }
}

TEST(ContactResponses, a_stomp_lifts_across_the_screen_row_and_is_tested_at_the_raised_place) {
    Play g;
    touch(g, 0, 0x02, 0x07);
    g.m.set8("player_jump_step", 0x00);
    g.m.set16("player_y", 0x0105);
    g.m.log_bus({{0xFFC0, 0xFFC1}});
    ASSERT_TRUE(g.m.call("func_2d80"));
    EXPECT_EQ(g.m.get16("player_y"), 0x0105 - 0x0D);
    // the lift is a 16-bit subtraction, low byte first
    std::vector<uint16_t> writes;
    for (const KitBusAccess& a : g.m.bus_log())
        if (a.write) writes.push_back(a.address);
    EXPECT_EQ(writes, (std::vector<uint16_t>{0xFFC0, 0xFFC1}));
}

// Slot 1 is scanned before slot 6, and both lie under the player. With level_mode 0 the jump step
// stays at 0x10 until the scan ends, so the second object is stomped as well. With 1 the step is
// already past the 0x18 limit when slot 6 is tested, and its class bit 0x40 hurts.
TEST(ContactResponses, level_mode_starts_the_bounce_mid_scan_so_a_later_object_is_touched_from_the_side) {
    for (uint8_t mode : {0, 1}) {
        Play g;
        g.m.set8("level_mode", mode);
        touch(g, 1, 0x01, 0x04);                              // stomped
        put_slot(g.m, 6, {0x41, 0x00, 0x20, 0x00, 0x10, 0x50, 0x50, 0});  // the same place, harmful
        g.m.set8("player_jump_step", 0x10);
        g.m.set8("jump_cut_disabled", 0);
        ASSERT_TRUE(g.m.call("func_2d80"));
        EXPECT_EQ(carry_of(g.m, 1), 0x01) << int(mode);
        if (mode) {
            EXPECT_EQ(carry_of(g.m, 6), 0x10);  // jump step 0x31: from the side, and it hurts
            EXPECT_EQ(g.m.get8("player_hurt_state"), 0x0F);
            EXPECT_EQ(g.m.get8("jump_cut_disabled"), 0xFF);
        } else {
            EXPECT_EQ(carry_of(g.m, 6), 0x01);  // stomped as well
            EXPECT_EQ(g.m.get8("player_hurt_state"), 0x00);
            EXPECT_EQ(g.m.get8("jump_cut_disabled"), 0x00);
        }
        EXPECT_EQ(g.m.get8("player_jump_step"), 0x30);  // the scan's bounce comes last either way
        EXPECT_EQ(g.m.get8("player_rising"), 0xFF);
    }
}

TEST(ContactResponses, the_fifth_invincible_defeat_in_a_row_and_each_later_one_gives_a_life) {
    struct Case {
        uint8_t combo, lives;
        uint8_t sfx, lives_after;
    };
    // The count is raised first and then compared. 0x03 becomes 4 and gives nothing, 0x04 becomes
    // 5 and gives a life, and 0x99 wraps to 0x00, which is below five again. Lives are decimal
    // digits as well, so 0x09 goes to 0x10, and 99 is the most that can be held.
    const Case cases[] = {
        {0x03, 0x09, 0x00, 0x09}, {0x04, 0x09, 0x09, 0x10}, {0x05, 0x19, 0x09, 0x20},
        {0x04, 0x98, 0x09, 0x99}, {0x04, 0x99, 0x09, 0x99}, {0x99, 0x03, 0x00, 0x03},
    };
    for (const Case& c : cases) {
        Play g;
        // Depth 0x10 is beyond the 0x0C limit, so the touch is from the side. With invincibility
        // running it becomes a defeat, although class 0x41 would otherwise hurt.
        touch(g, 4, 0x41, 0x10);
        g.m.set8("invincible_timer", 0x02);
        g.m.set8("combo_count", c.combo);
        g.m.set8("lives", c.lives);
        g.m.set8("sfx_request_pulse", 0);
        const uint16_t lives = program().symbol("lives");
        g.m.log_bus({{lives, lives}});
        ASSERT_TRUE(g.m.call("func_2d80"));
        // the sum is stored first; 99 lives are written back over the 00
        std::vector<uint8_t> lives_writes;
        for (const KitBusAccess& a : g.m.bus_log())
            if (a.write) lives_writes.push_back(a.value);
        // A sound of 0 in the table stands for no life given, and then the lives byte must not be
        // written at all, not even with its old value.
        if (c.sfx == 0)
            EXPECT_TRUE(lives_writes.empty());
        else if (c.lives == 0x99)
            EXPECT_EQ(lives_writes, (std::vector<uint8_t>{0x00, 0x99}));
        else
            EXPECT_EQ(lives_writes, std::vector<uint8_t>{c.lives_after});
        EXPECT_EQ(carry_of(g.m, 4), 0x04);
        EXPECT_EQ(g.m.get8("combo_count"), bcd_plus_one(c.combo)) << std::hex << int(c.combo);
        EXPECT_EQ(g.m.get8("sfx_request_pulse"), c.sfx) << std::hex << int(c.combo);
        EXPECT_EQ(g.m.get8("lives"), c.lives_after) << std::hex << int(c.lives);
        EXPECT_EQ(g.m.get8("player_hurt_state"), 0x00);
    }
}

// The scan's skip rules --------------------------------------------------------------------------

TEST(ContactScan, tests_objects_carrying_the_player_again_and_skips_every_other_mark) {
    for (uint8_t carry : {0x00, 0x08, 0x10, 0x01, 0x04, 0x18, 0x09, 0x02, 0x20, 0x80}) {
        Play g;
        touch(g, 9, 0x20, 0x02, carry);
        g.m.set8("player_jump_step", 0x00);
        ASSERT_TRUE(g.m.call("func_2d80"));
        // Only 0x00 and 0x08 pass this mask. 0x18 and 0x09 contain the carrying bit but also
        // another one, so those objects are skipped and keep their marks.
        const bool tested = (carry & 0xF7) == 0;
        EXPECT_EQ(carry_of(g.m, 9), tested ? 0x08 : carry) << std::hex << int(carry);
        EXPECT_EQ(g.m.get8("player_on_object"), tested ? 0xFF : 0x00) << std::hex << int(carry);
    }
}

// Two bytes are cleared before the hurt state is examined, so nothing from the previous scan stays
// requested. The marker 0x77 in contact_class shows that no object was copied, and the ground flag
// is left as it was.
TEST(ContactScan, a_pending_hit_clears_the_scan_bytes_and_tests_nothing) {
    Play g;
    touch(g, 0, 0x01, 0x04);
    g.m.set8("player_hurt_state", 0x0F);
    g.m.set8("player_on_object", 0xFF);
    g.m.set8("bounce_request", 0xFF);
    g.m.set8("contact_class", 0x77);
    g.m.set8("player_on_ground", 0xFF);
    ASSERT_TRUE(g.m.call("func_2d80"));
    EXPECT_EQ(g.m.get8("player_on_object"), 0x00);
    EXPECT_EQ(g.m.get8("bounce_request"), 0x00);
    EXPECT_EQ(g.m.get8("contact_class"), 0x77);
    EXPECT_EQ(g.m.get8("player_on_ground"), 0xFF);
    EXPECT_EQ(carry_of(g.m, 0), 0x00);
}

// Every slot holds an object to stand on at the same place. Standing does not end the scan, so all
// sixteen get the mark. Depth 1 is below three, which means no rise is asked for.
TEST(ContactScan, walks_all_sixteen_slots) {
    Play g;
    for (int i = 0; i < 16; ++i) put_slot(g.m, i, {0x20, 0x00, 0x20, 0x00, 0x10, 0x50, 0x50, 0});
    g.m.set8("player_screen_y", 0x3C + 1);
    g.m.set8("player_screen_x", 0x4D);
    g.m.set8("player_jump_step", 0x00);
    ASSERT_TRUE(g.m.call("func_2d80"));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(carry_of(g.m, i), 0x08) << i;
}

// Shots ------------------------------------------------------------------------------------------

// The shot's box is the object's widened by 6 on every side: T = top - 6 + Y, H = bottom - top +
// 12, likewise across.
struct ShotRun {
    Play g;
    // The request and the result are cleared first, so a 0x02 found afterwards comes from this
    // scan. A failed ASSERT leaves just this helper, and the calling test carries on with its own
    // checks.
    void shoot(uint8_t y, uint8_t x) {
        g.m.set8("sprite_draw_y", y);
        g.m.set8("sprite_draw_x", x);
        g.m.set8("contact_result", 0);
        g.m.set8("sfx_request_pulse", 0);
        ASSERT_TRUE(g.m.call("func_2ff0"));
    }
};

// With this box T = 4 - 6 + 0x40 = 0x3E and H = 0x14 - 4 + 12 = 0x1C, so rows 0x3E to 0x59 are
// inside. Across, L is 0x2C and W is 0x18, giving columns 0x2C to 0x43. The points are the two
// extreme corners and one step beyond each edge.
TEST(ShotScan, a_glance_a_hit_and_the_edges_of_the_widened_box) {
    const Slot box{0x00, 0x04, 0x14, 0x02, 0x0E, 0x40, 0x30};
    const uint8_t t = (uint8_t)(box.top - 6 + box.y), h = (uint8_t)(box.bottom - box.top + 12);
    const uint8_t l = (uint8_t)(box.left - 6 + box.x), w = (uint8_t)(box.right - box.left + 12);
    struct Point {
        uint8_t y, x;
        bool inside;
    };
    const Point points[] = {{t, l, true},
                            {(uint8_t)(t + h - 1), (uint8_t)(l + w - 1), true},
                            {(uint8_t)(t - 1), l, false},
                            {(uint8_t)(t + h), l, false},
                            {t, (uint8_t)(l - 1), false},
                            {t, (uint8_t)(l + w), false}};
    for (uint8_t cls : {0x04, 0x45, 0x41, 0x20}) {
        for (const Point& p : points) {
            ShotRun s;
            Slot o = box;
            o.cls = cls;
            put_slot(s.g.m, 7, o);
            s.shoot(p.y, p.x);
            // Class bit 0x04 decides the outcome of a hit. With it the object gets the mark 0x02
            // and no sound is requested; without it the object stays unmarked and sound 0x02 is
            // requested. contact_result becomes 0x02 either way.
            const bool harms = (cls & 0x04) != 0;
            std::ostringstream what;
            what << std::hex << "class " << int(cls) << " at " << int(p.y) << "," << int(p.x);
            EXPECT_EQ(carry_of(s.g.m, 7), p.inside && harms ? 0x02 : 0x00) << what.str();
            EXPECT_EQ(s.g.m.get8("contact_result"), p.inside ? 0x02 : 0x00) << what.str();
            EXPECT_EQ(s.g.m.get8("sfx_request_pulse"), p.inside && !harms ? 0x02 : 0x00) << what.str();
        }
    }
}

// Unlike the contact scan, this one makes no exception for 0x08: an object carrying the player is
// passed over too. The point lies inside the box, so only the mark can explain the miss.
TEST(ShotScan, passes_over_every_marked_object) {
    for (uint8_t carry : {0x01, 0x02, 0x08, 0x10, 0x20, 0x80}) {
        ShotRun s;
        put_slot(s.g.m, 3, {0x04, 0x00, 0x10, 0x00, 0x10, 0x40, 0x40, carry});
        s.shoot(0x42, 0x42);
        EXPECT_EQ(carry_of(s.g.m, 3), carry) << std::hex << int(carry);
        EXPECT_EQ(s.g.m.get8("contact_result"), 0x00) << std::hex << int(carry);
    }
}

// The first hit does not end the scan. The widened boxes cover 0x3A to 0x55 and 0x3E to 0x59 in
// both directions, and the shot at 0x46 is in both.
TEST(ShotScan, two_overlapping_objects_are_both_hit) {
    ShotRun s;
    put_slot(s.g.m, 2, {0x04, 0x00, 0x10, 0x00, 0x10, 0x40, 0x40, 0});
    put_slot(s.g.m, 11, {0x06, 0x00, 0x10, 0x00, 0x10, 0x44, 0x44, 0});
    s.shoot(0x46, 0x46);
    EXPECT_EQ(carry_of(s.g.m, 2), 0x02);
    EXPECT_EQ(carry_of(s.g.m, 11), 0x02);
    EXPECT_EQ(s.g.m.get8("contact_result"), 0x02);
}

TEST(ShotScan, pickups_and_class_0x80_let_the_shot_pass_and_0xff98_keeps_the_last_class_tested) {
    struct Case {
        uint8_t cls15, carry15, expected_ff98;
    };
    // slot 14 holds a pick-up, slot 15 what the case says; the last slot tested leaves its class
    const Case cases[] = {{0x80, 0x00, 0x80}, {0x00, 0x00, 0x00}, {0x45, 0x01, 0x83}, {0x8F, 0x00, 0x8F}};
    for (const Case& c : cases) {
        ShotRun s;
        put_slot(s.g.m, 14, {0x83, 0x00, 0x10, 0x00, 0x10, 0x40, 0x40, 0});
        put_slot(s.g.m, 15, {c.cls15, 0x00, 0x10, 0x00, 0x10, 0x40, 0x40, c.carry15});
        s.g.m.set8("screen_props", 0x5A);
        s.shoot(0x42, 0x42);
        EXPECT_EQ(s.g.m.get8("contact_result"), 0x00) << std::hex << int(c.cls15);
        EXPECT_EQ(carry_of(s.g.m, 14), 0x00);
        EXPECT_EQ(carry_of(s.g.m, 15), c.carry15);
        EXPECT_EQ(s.g.m.get8("screen_props"), c.expected_ff98) << std::hex << int(c.cls15);
    }
}

// Bumps ------------------------------------------------------------------------------------------

TEST(BumpScan, converts_the_block_position_and_bumps_the_objects_standing_on_it) {
    // lookup_y 0x0137, lookup_x 0x0229, scroll 0x10/0x08: row (0x30 + 8 - 0x10 - 0x10) = 0x18,
    // column ((0x29 + 8) AND 0xF0) - 8 - 8 = 0x20.
    const uint8_t by = (uint8_t)((0x37 & 0xF0) + 8 - 0x10 - 0x10), bx = (uint8_t)(((0x29 + 8) & 0xF0) - 0x08 - 8);
    // dy and dx are distances from the converted block position by, bx, added modulo 256, so a dy
    // of 0xFF puts the object one pixel above it.
    struct Obj {
        uint8_t cls, dy, dx, carry;
        uint8_t carry_after;
    };
    // The accepted distances are 0 to 0x0F down and 0 to 0x13 across: 0x10, 0x14 and 0xFF are the
    // first values outside. The box edges are all zero, since the bump goes by the object's screen
    // point. The last two rows already carry a mark and keep it.
    const Obj objs[] = {
        {0x01, 0x00, 0x00, 0, 0x20}, {0x41, 0x0F, 0x13, 0, 0x20}, {0x83, 0x05, 0x05, 0, 0x20},
        {0x01, 0x10, 0x00, 0, 0x00}, {0x01, 0x00, 0x14, 0, 0x00}, {0x01, 0xFF, 0x00, 0, 0x00},
        {0x00, 0x00, 0x00, 0, 0x00}, {0x01, 0x00, 0x00, 0x08, 0x08}, {0x80, 0x02, 0x02, 0x01, 0x01},
    };
    for (bool hidden : {false, true}) {
        Play g;
        for (size_t i = 0; i < sizeof objs / sizeof objs[0]; ++i) {
            const Obj& o = objs[i];
            put_slot(g.m, (int)i, {o.cls, 0, 0, 0, 0, (uint8_t)(by + o.dy), (uint8_t)(bx + o.dx), o.carry});
        }
        // Class 0x80 touches nothing in the other scans, but a bump does reach it. It receives the
        // mark 0x20 and also sets bump_hidden_hit.
        if (hidden) put_slot(g.m, 12, {0x80, 0, 0, 0, 0, (uint8_t)(by + 8), (uint8_t)(bx + 8), 0});
        g.m.set16("lookup_y", 0x0137);
        g.m.set16("lookup_x", 0x0229);
        g.m.set8("scroll_y", 0x10);
        g.m.set8("scroll_x", 0x08);
        // Starting at 0xFF shows that the scan clears the byte itself. Without a hidden object in
        // reach it must end at 0x00.
        g.m.set8("bump_hidden_hit", 0xFF);
        ASSERT_TRUE(g.m.call("func_2f75"));
        // Only the low bytes are replaced by the screen position. The high bytes 0x01 and 0x02
        // stay, giving 0x0118 and 0x0220.
        EXPECT_EQ(g.m.get16("lookup_y"), 0x0100 | by);
        EXPECT_EQ(g.m.get16("lookup_x"), 0x0200 | bx);
        for (size_t i = 0; i < sizeof objs / sizeof objs[0]; ++i) EXPECT_EQ(carry_of(g.m, (int)i), objs[i].carry_after) << i;
        EXPECT_EQ(g.m.get8("bump_hidden_hit"), hidden ? 0xFF : 0x00);
        if (hidden) {
            EXPECT_EQ(carry_of(g.m, 12), 0x20);
        }
        // the last object tested (slot 12 or 15, class 0 when empty) decides bump_result
        EXPECT_EQ(g.m.get8("bump_result"), 0x00);
    }
}

// The object sits in the last slot and exactly on the converted position: 0x37 gives 0x18 and 0x29
// gives 0x20. Nothing is tested after it, so its success stays in bump_result, where the empty
// slot 15 of the previous test left 0.
TEST(BumpScan, the_last_object_tested_leaves_bump_result) {
    Play g;
    put_slot(g.m, 15, {0x01, 0, 0, 0, 0, 0x18, 0x20, 0});
    g.m.set16("lookup_y", 0x0037);
    g.m.set16("lookup_x", 0x0029);
    g.m.set8("scroll_y", 0x10);
    g.m.set8("scroll_x", 0x08);
    ASSERT_TRUE(g.m.call("func_2f75"));
    EXPECT_EQ(g.m.get8("bump_result"), 0xFF);
    EXPECT_EQ(g.m.get8("contact_class"), 0x01);
}

// Looking up and down ----------------------------------------------------------------------------

// The look step's four forms of its last stretch (0x3092-0x311B): a program of its own holds
// each in turn.
constexpr int kLookForms = 4;
// Separate from program(), so changing the form here leaves the other tests' code alone. The
// program itself is shared by all Look objects and is altered on each call, so the loops below
// finish with one Look before they ask for the next form.
KitProgram& look_program(int form) {
    static KitProgram prog;
    static bool built = [] { return (bool)prog.build(contact_cart()); }();
    EXPECT_TRUE(built);
    prog.hold_alternative(form, {"body_300a.lst"});
    return prog;
}

struct Look {
    Play g;
    // The form is selected in the initialiser, before the machine is made from the program. The
    // ground flag is off and the object flag on, so by default the tests also show that standing
    // on an object is enough to look. The default screen Y of 0x50 is within the limits for both
    // directions.
    Look(int form, uint8_t pad, uint16_t camera_y, uint8_t props, uint8_t screen_y = 0x50) : g(look_program(form)) {
        g.m.set8("pad_held", pad);
        g.m.set8("player_on_ground", 0x00);
        g.m.set8("player_on_object", 0xFF);
        g.m.set8("player_screen_y", screen_y);
        g.m.set8("level_bank", 0x05);
        g.m.set16("camera_y", camera_y);
        g.m.set16("camera_x", 0x0360);
        // the screen under the camera: row camera_y high, column 3
        g.m.fill(0xA960, 0x30, 0x00);
        // The table has sixteen columns a row, indexed by the high bytes of the camera position:
        // camera_y 0x0150 with camera_x 0x0360 gives 0x13. The other entries were just cleared, so
        // reading the wrong screen shows up when props is nonzero.
        g.m.set8("screen_props_table", props, ((camera_y >> 8) << 4) | 3);
        // The markers 0xEE and 0x01 show whether the step ran at all. A step that runs replaces
        // the first and adds a direction bit to the second, and one that refuses leaves both.
        g.m.set8("screen_props", 0xEE);
        g.m.set8("scroll_request", 0x01);
    }
};

TEST(LookUpDown, moves_the_camera_one_pixel_within_the_screens_limits) {
    struct Case {
        uint8_t pad;
        uint16_t camera_y;
        uint8_t props;
        uint16_t camera_after;
    };
    // Property bit 0x08 stops the downward move at low byte 0xC0, and bit 0x04 stops the upward
    // one at 0x48. 0xF7 and 0xFB set all bits except the one that matters, and the camera still
    // moves. 0x01FF and 0x0100 check the carry and the borrow into the high byte.
    const Case cases[] = {
        {0x82, 0x0150, 0x00, 0x0151}, {0x82, 0x01BF, 0x08, 0x01C0}, {0x82, 0x01C0, 0x08, 0x01C0},
        {0x82, 0x01C0, 0x04, 0x01C1}, {0x82, 0x01FF, 0x00, 0x0200}, {0x82, 0x00F0, 0xF7, 0x00F1},
        {0x42, 0x0150, 0x00, 0x014F}, {0x42, 0x0149, 0x04, 0x0148}, {0x42, 0x0148, 0x04, 0x0148},
        {0x42, 0x0148, 0x08, 0x0147}, {0x42, 0x0100, 0x00, 0x00FF}, {0x42, 0x0230, 0xFB, 0x022F},
    };
    for (int form = 0; form < kLookForms; form++)
    for (const Case& c : cases) {
        Look l(form, c.pad, c.camera_y, c.props);
        l.g.m.log_bus({{0xA24E, 0xA24E}, {0x2000, 0x3FFF}});
        ASSERT_TRUE(l.g.m.call("func_3080"));
        EXPECT_TRUE(l.g.m.listed_fallback_sites().empty());
        std::ostringstream what;
        what << std::hex << "form " << form + 1 << " pad " << int(c.pad) << " camera " << c.camera_y << " props "
             << int(c.props);
        EXPECT_EQ(l.g.m.get16("camera_y"), c.camera_after) << what.str();
        // written before any limit test: the property byte, the bank and the edge request
        EXPECT_EQ(l.g.m.get8("screen_props"), c.props) << what.str();
        // The direction bit is added to the 0x01 already there, so an earlier request survives. It
        // is set even where the limit holds the camera, as with 0x01C0 and props 0x08.
        EXPECT_EQ(l.g.m.get8("scroll_request"), c.pad == 0x82 ? 0x81 : 0x41) << what.str();
        EXPECT_EQ(l.g.m.get8("current_bank"), 0x05) << what.str();
        EXPECT_EQ(l.g.m.bank(), 0x05) << what.str();
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : l.g.m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        // The bank number is stored in 0xA24E before the write to 0x2100 selects it. The log also
        // covers the rest of 0x2000 to 0x3FFF, where a write would select a bank as well, so a
        // second switch would be noticed.
        EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0xA24E, 0x05}, {0x2100, 0x05}})) << what.str();
    }
}

// The pad must be exactly Down and B or Up and B; one more button is enough to refuse. Each other
// case breaks a single condition while the pad is right.
TEST(LookUpDown, does_nothing_with_another_button_in_the_air_in_level_mode_or_past_the_screen_limits) {
    struct Case {
        const char* what;
        uint8_t pad, ground, object, mode, screen_y;
    };
    const Case cases[] = {
        {"Down, B and A", 0x83, 0xFF, 0x00, 0, 0x50},     {"Down, B and Select", 0x86, 0xFF, 0x00, 0, 0x50},
        {"Up, B and Start", 0x4A, 0xFF, 0x00, 0, 0x50},   {"Up, B and Right", 0x52, 0xFF, 0x00, 0, 0x50},
        {"Down, B and Left", 0xA2, 0xFF, 0x00, 0, 0x50},  {"Up and Down and B", 0xC2, 0xFF, 0x00, 0, 0x50},
        {"Down alone", 0x80, 0xFF, 0x00, 0, 0x50},         {"B alone", 0x02, 0xFF, 0x00, 0, 0x50},
        {"in the air", 0x82, 0x00, 0x00, 0, 0x50},        {"level mode", 0x82, 0xFF, 0xFF, 1, 0x50},
        {"down, high on the screen", 0x82, 0xFF, 0x00, 0, 0x1F},
        {"up, low on the screen", 0x42, 0xFF, 0x00, 0, 0x70},
    };
    for (int form = 0; form < kLookForms; form++)
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "form " << form + 1);
        Look l(form, c.pad, 0x0150, 0x00, c.screen_y);
        // These replace what Look set up, and must come after its constructor. The ground flag
        // stands in for the object flag in most cases, so the two together cover both ways of
        // being supported.
        l.g.m.set8("player_on_ground", c.ground);
        l.g.m.set8("player_on_object", c.object);
        l.g.m.set8("level_mode", c.mode);
        ASSERT_TRUE(l.g.m.call("func_3080"));
        EXPECT_EQ(l.g.m.get16("camera_y"), 0x0150) << c.what;
        // The markers and the bank are unchanged, so the step returned before reading the property
        // byte or switching banks, and did more than merely hold the camera still.
        EXPECT_EQ(l.g.m.get8("screen_props"), 0xEE) << c.what;
        EXPECT_EQ(l.g.m.get8("scroll_request"), 0x01) << c.what;
        EXPECT_EQ(l.g.m.bank(), 0x01) << c.what;
        EXPECT_EQ(l.g.m.get8("current_bank"), 0x01) << c.what;
    }
    // the thresholds themselves let the step run
    for (int form = 0; form < kLookForms; form++)
    for (auto [pad, y] : {std::pair<uint8_t, uint8_t>{0x82, 0x20}, {0x42, 0x6F}}) {
        // 0x20 is the smallest screen Y that allows looking down and 0x6F the largest that allows
        // looking up. The cases above refuse at 0x1F and 0x70, so each limit is fixed from both
        // sides.
        Look l(form, pad, 0x0150, 0x00, y);
        ASSERT_TRUE(l.g.m.call("func_3080"));
        EXPECT_EQ(l.g.m.get16("camera_y"), pad == 0x82 ? 0x0151 : 0x014F) << std::hex << int(pad);
    }
}

// The other forms ---------------------------------------------------------------------------------

TEST(ContactForms, a_cartridge_holding_the_other_forms_runs_them_translated_to_the_same_results) {
    // A program of its own, because five bodies are exchanged at once and the shared program must
    // keep its form for the other tests.
    KitProgram prog;
    ASSERT_TRUE(prog.build(contact_cart()));
    prog.hold_alternative(1, {"body_2d80.lst", "body_2dc9.lst", "body_2f75.lst", "body_2fb1.lst", "body_300a.lst"});
    // These bytes prove that the exchange took place. Without them the results below could come
    // from the usual forms and would look just the same.
    EXPECT_EQ(prog.image[0x2DC9], 0x97) << "sub a";
    EXPECT_EQ(prog.image[0x2DDA], 0xFE) << "cp 0x80";
    EXPECT_EQ(prog.image[0x2F79], 0x21) << "ld hl,scroll_y";
    EXPECT_EQ(prog.image[0x3028], 0x2A) << "ld a,(hl+)";
    {
        // a stomp with A held, then a pick-up in a later slot
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.fill(slot_base(0), 0x200, 0x00);
        put_slot(m, 0, {0x01, 0x00, 0x20, 0x00, 0x10, 0x50, 0x50, 0});
        // Class 0x85 is a pick-up that hands on 5. It is taken in the same scan after the stomp,
        // which shows that the loop goes on through the exchanged code with the next slot.
        put_slot(m, 2, {0x85, 0x00, 0x20, 0x00, 0x10, 0x50, 0x50, 0});
        m.set8("player_screen_y", 0x3C + 4);
        m.set8("player_screen_x", 0x4D);
        for (const char* name : {"player_hurt_state", "level_mode", "invincible_timer", "power_action_timer",
                                 "player_power", "player_special_pose", "powerup_pickup"})
            m.set8(name, 0);
        m.set8("player_jump_step", 0x10);
        m.set8("pad_held", 0x01);
        m.set16("player_y", 0x0120);
        m.poke(kHeadTestCarry, {0});
        ASSERT_TRUE(m.call("func_2d80"));
        EXPECT_EQ(carry_of(m, 0), 0x01);
        EXPECT_EQ(carry_of(m, 2), 0x10);
        EXPECT_EQ(m.get8("powerup_pickup"), 0x05);
        // The point is 4 below T, so the lift is 4 + 6 = 10.
        EXPECT_EQ(m.get16("player_y"), 0x0120 - 10);
        EXPECT_EQ(m.get8("player_jump_step"), 0x4B);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
    {
        // a bump
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.fill(slot_base(0), 0x200, 0x00);
        // The object lies exactly on the converted block position, and its class 0x80 checks the
        // hidden hit along with the mark.
        put_slot(m, 1, {0x80, 0, 0, 0, 0, 0x18, 0x20, 0});
        m.set16("lookup_y", 0x0037);
        m.set16("lookup_x", 0x0029);
        m.set8("scroll_y", 0x10);
        m.set8("scroll_x", 0x08);
        ASSERT_TRUE(m.call("func_2f75"));
        EXPECT_EQ(carry_of(m, 1), 0x20);
        EXPECT_EQ(m.get8("bump_hidden_hit"), 0xFF);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
    {
        // a shot hit, the box copied on the way
        KitMachine m(prog);
        m.after_start_up(0x01);
        m.fill(slot_base(0), 0x200, 0x00);
        // The four edges differ from one another, so finding 0x0E in the last byte of contact_box
        // shows that the copy reached the right edge and kept its order there. The shot at 0x42 is
        // inside, as T is 0x3B and L is 0x3C.
        put_slot(m, 4, {0x04, 0x01, 0x10, 0x02, 0x0E, 0x40, 0x40, 0});
        m.set8("sprite_draw_y", 0x42);
        m.set8("sprite_draw_x", 0x42);
        m.set8("contact_result", 0);
        ASSERT_TRUE(m.call("func_2ff0"));
        EXPECT_EQ(carry_of(m, 4), 0x02);
        EXPECT_EQ(m.get8("contact_result"), 0x02);
        EXPECT_EQ(m.get8("contact_box", 3), 0x0E);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
