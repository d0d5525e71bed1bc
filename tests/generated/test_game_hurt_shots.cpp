// The player's hurt and pick-up handlers, the defeat fall, and the player's shots (the fire step,
// the update walk with its block tests and bounces, the draw walk with its screen and object
// tests), each run in lockstep.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/bus.h"
#include "tests/support/game_kit.h"

namespace {

// Where the stand-ins note what they were given (object-engine RAM, untouched by the code here).
// The game's trampolines 0x2D18, 0x2CF7 and 0x2C6F lead to the stand-ins in bank 0x01.
constexpr uint16_t kNoteEffectKind = 0xAF02;    // 01:5960: the effect kind in B
constexpr uint16_t kNoteDrawCount = 0xAF08;     // 01:5297: draws so far; entry n at +1 + 4n:
constexpr uint16_t kNoteDraws = 0xAF09;         //   sprite_draw_y, _x, _id, _front
constexpr uint16_t kNoteContactSeen = 0xAF04;   // 0x2FF0: contact_result as it found it
constexpr uint16_t kContactAnswer = 0xAF05;     // 0x2FF0: the value it leaves in contact_result
// The tests use two shot entries here, 0x10 bytes apart. The first seven bytes of an entry are the
// active flag, Y low, Y high, X low, X high, direction and phase, as put_shot writes them.
constexpr uint16_t kShots = 0xA880;

// motion_table (0x31F2, 96 bytes) and shot_bounce_table (0x343C, 24 bytes) are cartridge data:
// the tests put tagged tables there. The motion byte at index i is i, except index 0x30, 4; the
// shot speed of phase p is p + 1, so each movement names the index it came from.
std::vector<uint8_t> motion_bytes() {
    std::vector<uint8_t> t(0x60);
    for (int i = 0; i < 0x60; i++) t[i] = (uint8_t)i;
    // The exception lets the fall test wrap with a small step: a low Y of 0xFE plus 4 gives 0x02.
    // Where a test uses index 0x30, its expected values have to count on 4, not 0x30.
    t[0x30] = 0x04;
    return t;
}

// Both the table in the cartridge and the expected positions in the tests come from this function,
// so they can't drift apart. The result is at least 1, so a shot at phase 0 still moves down and
// can change its block row.
uint8_t bounce_speed(uint8_t phase) { return (uint8_t)(phase + 1); }

// One entry for each phase from 0 to 0x17. The phase a bounce sets, 0x17, reads the last entry.
std::vector<uint8_t> bounce_bytes() {
    std::vector<uint8_t> t(24);
    for (int p = 0; p < 24; p++) t[p] = bounce_speed((uint8_t)p);
    return t;
}

KitCart hurt_shot_cart() {
    KitCart cart;
    // Flight fills 0xB000 to 0xDFFF with block bytes. A call log inside that range would be
    // overwritten, so it sits below it, as do the note bytes at 0xAF02 and up.
    cart.call_log = 0xAE00;  // the shot tests fill the block map, work RAM included
    cart.stand_ins = {
        // 01:5550, reached through 0x2D18: player_screen_y = player_y low - camera_y low + 0x62.
        {"func_01_5550", "ldh a,(camera_y)\nld b,a\nldh a,(player_y)\nsub b\nadd a,0x62\n"
                      "ld (player_screen_y),a\nret"},
        {"func_01_5960", "ld a,b\nld (0xaf02),a\nret"},
        // The metasprite writer: notes the four arguments of each draw (and loses HL).
        {"func_01_5297", "ld hl,0xaf08\nld a,(hl)\ninc (hl)\nadd a,a\nadd a,a\nadd a,0x09\nld l,a\n"
                      "ldh a,(sprite_draw_y)\nld (hl+),a\nldh a,(sprite_draw_x)\nld (hl+),a\n"
                      "ldh a,(sprite_draw_id)\nld (hl+),a\nldh a,(sprite_draw_front)\nld (hl),a\nret"},
        // The shot scan: notes contact_result as found and leaves the test's answer (loses HL).
        {"func_2ff0", "ld a,(contact_result)\nld (0xaf04),a\nld a,(0xaf05)\nld (contact_result),a\n"
                      "ld hl,0x0000\nret"},
    };
    // Both tables go into bank 0 at the addresses the code under test reads, in place of the
    // cartridge's data.
    cart.data = {{0x00, 0x31F2, motion_bytes()}, {0x00, 0x343C, bounce_bytes()}};
    return cart;
}

// The build check sits in the constructor, where a gtest ASSERT can't be used because it returns
// from the function. A failed build is therefore reported by EXPECT and the test that asked for
// the program goes on.
struct Fixture {
    KitProgram prog;
    Fixture() { EXPECT_TRUE(prog.build(hurt_shot_cart())); }
};

// The static is built on the first call and shared by every later test in the process. Tests put
// their changes in a KitMachine of their own and leave the program as it is, otherwise the result
// would depend on the order of the tests.
KitProgram& program() {
    static Fixture fixture;
    return fixture.prog;
}

// Keeps the order of the bus log, which is what the order tests compare. The log covers just the
// ranges given to log_bus, and the tests call that after their set-up, right before the routine
// under test.
std::vector<KitBusAccess> writes_of(const KitMachine& m) {
    std::vector<KitBusAccess> w;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) w.push_back(a);
    return w;
}

// Hurt handler ------------------------------------------------------------------------------------

TEST(HurtHandler, a_hit_lowers_the_power_or_starts_the_defeat) {
    // A row gives the request and power before the call, then the five bytes expected after it.
    // With request 0x0F, powers 3 and 2 both fall to 1, power 1 falls to 0, and power 0 starts the
    // defeat. Request 0x80 starts the defeat at any of the four powers and leaves the power as it
    // was.
    struct Case {
        uint8_t state, power;
        uint8_t after_state, after_power, after_blink, after_jump_step, after_anim;
    };
    // Blink 0x33, jump step 0x22 and animation counter 0x11 before: kept where not written.
    const Case cases[] = {
        {0x0F, 0, 0xFF, 0, 0x33, 0x5F, 0x00}, {0x0F, 1, 0x00, 0, 0x80, 0x22, 0x11},
        {0x0F, 2, 0x00, 1, 0x80, 0x22, 0x11}, {0x0F, 3, 0x00, 1, 0x80, 0x22, 0x11},
        {0x80, 0, 0xFF, 0, 0x33, 0x5F, 0x00}, {0x80, 1, 0xFF, 1, 0x33, 0x5F, 0x00},
        {0x80, 2, 0xFF, 2, 0x33, 0x5F, 0x00}, {0x80, 3, 0xFF, 3, 0x33, 0x5F, 0x00},
        {0x01, 2, 0x00, 1, 0x80, 0x22, 0x11},  // any other request is a hit
        {0x00, 0, 0x00, 0, 0x33, 0x22, 0x11},  // no request: nothing
        {0x00, 3, 0x00, 3, 0x33, 0x22, 0x11},
    };
    // Each row gets a fresh machine, so nothing written for one row can hide a missing write in
    // the next.
    for (const Case& c : cases) {
        KitMachine m(program());
        m.after_start_up();
        m.set8("player_hurt_state", c.state);
        m.set8("player_power", c.power);
        m.set8("hurt_blink_timer", 0x33);
        m.set8("player_jump_step", 0x22);
        m.set8("figure_anim_counter", 0x11);
        // 0xEE is a marker the handler is not expected to write. If it is still there after the
        // call, no sound or music was requested.
        for (const char* s : {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise", "music_request"})
            m.set8(s, 0xEE);
        ASSERT_TRUE(m.call("func_31a2"));
        std::string what = "state " + std::to_string(c.state) + " power " + std::to_string(c.power);
        EXPECT_EQ(m.get8("player_hurt_state"), c.after_state) << what;
        EXPECT_EQ(m.get8("player_power"), c.after_power) << what;
        EXPECT_EQ(m.get8("hurt_blink_timer"), c.after_blink) << what;
        // The defeat sets the step to 0x5F, the last index of the 96-byte motion table. The defeat
        // fall reads from there and counts down.
        EXPECT_EQ(m.get8("player_jump_step"), c.after_jump_step) << what;
        EXPECT_EQ(m.get8("figure_anim_counter"), c.after_anim) << what;
        for (const char* s : {"sfx_request_pulse", "sfx_request_wave", "sfx_request_noise", "music_request"})
            EXPECT_EQ(m.get8(s), 0xEE) << what << ": no sound";
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// The final values can't show the order of the writes or a byte written twice, so this test
// compares the logged writes one by one.
TEST(HurtHandler, writes_the_new_state_in_order) {
    KitProgram& p = program();
    const uint16_t state = p.symbol("player_hurt_state"), power = p.symbol("player_power"),
                   blink = p.symbol("hurt_blink_timer"), anim = p.symbol("figure_anim_counter"),
                   step = p.symbol("player_jump_step");
    // The pairs are address and value, in the order the writes must reach the bus.
    struct Case {
        uint8_t state, power;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
    };
    const Case cases[] = {
        {0x0F, 1, {{state, 0x00}, {power, 0x00}, {blink, 0x80}}},
        {0x0F, 3, {{state, 0x00}, {power, 0x01}, {blink, 0x80}}},
        {0x80, 2, {{state, 0xFF}, {anim, 0x00}, {step, 0x5F}}},
    };
    for (const Case& c : cases) {
        KitMachine m(p);
        m.after_start_up();
        m.set8("player_hurt_state", c.state);
        m.set8("player_power", c.power);
        // All five bytes are watched in every row, not just those the row expects. A hit that also
        // wrote the jump step, or a defeat that also wrote the power, would make the list longer
        // and fail the size check.
        m.log_bus({{state, state}, {power, power}, {blink, blink}, {anim, anim}, {step, step}});
        ASSERT_TRUE(m.call("func_31a2"));
        std::vector<KitBusAccess> w = writes_of(m);
        // This has to be an ASSERT: the loop below indexes both lists by k and would run past the
        // end of the shorter one if the sizes differed.
        ASSERT_EQ(w.size(), c.writes.size()) << "state " << (int)c.state << " power " << (int)c.power;
        for (size_t k = 0; k < w.size(); k++) {
            EXPECT_EQ(w[k].address, c.writes[k].first) << w[k];
            EXPECT_EQ(w[k].value, c.writes[k].second) << w[k];
        }
    }
}

// Pick-up handler ---------------------------------------------------------------------------------

// The bytes a pick-up may change, with the values a level in progress holds.
struct PickupState {
    // The sound and music bytes start at 0xEE, a value no row writes, so an expected 0xEE means
    // that nothing was requested. The other defaults are chosen to differ from what the rows write
    // to them, so that a missing write shows.
    uint8_t power = 2, blink = 0x07, wave = 0xEE, pulse = 0xEE, music = 0xEE;
    uint16_t invincible = 0x0123;  // high byte first in memory
    // Lives are held as decimal digits, one per nibble: 0x09 plus one is 0x10, and 0x99 is the
    // highest count.
    uint8_t combo = 0x04, lives = 0x05, jump_step = 0x10, special = 0x00, quiet = 0x01;
    uint8_t restart = 0x00, flags = 0x01;
    // The count is decimal too, with two digits in the low byte and the hundreds in the high byte.
    // 0x12 and 0x03 stand for 312.
    uint8_t collect_low = 0x12, collect_high = 0x03;
    // Comparing the whole struct catches a pick-up that changes a byte belonging to another kind.
    // A new field has to be added here and in put, read_back and the stream operator, otherwise a
    // difference in it passes unnoticed or prints unseen.
    bool operator==(const PickupState& o) const {
        return power == o.power && blink == o.blink && wave == o.wave && pulse == o.pulse &&
               music == o.music && invincible == o.invincible && combo == o.combo && lives == o.lives &&
               jump_step == o.jump_step && special == o.special && quiet == o.quiet &&
               restart == o.restart && flags == o.flags && collect_low == o.collect_low &&
               collect_high == o.collect_high;
    }
};

// gtest finds this operator when an EXPECT_EQ on two states fails, and prints the fields by name
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const PickupState& s) {
    char text[200];
    snprintf(text, sizeof text,
             "power %X blink %02X wave %02X pulse %02X music %02X invincible %04X combo %02X lives %02X "
             "jump %02X special %02X quiet %02X restart %02X flags %02X collect %02X/%02X",
             s.power, s.blink, s.wave, s.pulse, s.music, s.invincible, s.combo, s.lives, s.jump_step,
             s.special, s.quiet, s.restart, s.flags, s.collect_low, s.collect_high);
    return os << text;
}

// Writes every field to its symbol. The two-byte values differ in order: the invincibility timer
// is stored high byte first, so 0x0123 becomes 0x01 and then 0x23, while the collect count is
// stored low byte first.
void put(KitMachine& m, const PickupState& s) {
    m.set8("player_power", s.power);
    m.set8("hurt_blink_timer", s.blink);
    m.set8("sfx_request_wave", s.wave);
    m.set8("sfx_request_pulse", s.pulse);
    m.set8("music_request", s.music);
    m.set8("invincible_timer", (uint8_t)(s.invincible >> 8));
    m.set8("invincible_timer", (uint8_t)s.invincible, 1);
    m.set8("combo_count", s.combo);
    m.set8("lives", s.lives);
    m.set8("player_jump_step", s.jump_step);
    m.set8("special_screen_request", s.special);
    m.set8("sound_quiet", s.quiet);
    m.set8("restart_at_alt", s.restart);
    m.set8("player_flags", s.flags);
    m.set8("collect_count", s.collect_low);
    m.set8("collect_count", s.collect_high, 1);
}

// The mirror of put, with the same byte orders. If the two disagreed on a field, even the rows
// that change nothing would fail.
PickupState read_back(const KitMachine& m) {
    PickupState s;
    s.power = m.get8("player_power");
    s.blink = m.get8("hurt_blink_timer");
    s.wave = m.get8("sfx_request_wave");
    s.pulse = m.get8("sfx_request_pulse");
    s.music = m.get8("music_request");
    s.invincible = (uint16_t)(m.get8("invincible_timer") << 8 | m.get8("invincible_timer", 1));
    s.combo = m.get8("combo_count");
    s.lives = m.get8("lives");
    s.jump_step = m.get8("player_jump_step");
    s.special = m.get8("special_screen_request");
    s.quiet = m.get8("sound_quiet");
    s.restart = m.get8("restart_at_alt");
    s.flags = m.get8("player_flags");
    s.collect_low = m.get8("collect_count");
    s.collect_high = m.get8("collect_count", 1);
    return s;
}

// A row holds the state before and a function that turns it into the expected state, so it names
// just the bytes that change and the rest are expected to stay.
struct PickupCase {
    const char* what;
    uint8_t kind;
    PickupState before;
    // A plain function pointer: the lambdas in the table convert to it because they capture
    // nothing. The state is passed by value, so the effect edits a copy and the row's own state
    // stays intact.
    PickupState (*effect)(PickupState);  // what the row changes
};

// This helper and the four after it start from the default level state and replace the one value a
// row depends on.
PickupState at_power(uint8_t p) {
    PickupState s;
    s.power = p;
    return s;
}
PickupState timer_at(uint16_t t) {
    PickupState s;
    s.invincible = t;
    return s;
}
PickupState lives_at(uint8_t l) {
    PickupState s;
    s.lives = l;
    return s;
}
// Takes the two stored bytes, low first, so 995 is written collected(0x95, 0x09).
PickupState collected(uint8_t low, uint8_t high) {
    PickupState s;
    s.collect_low = low;
    s.collect_high = high;
    return s;
}
PickupState jump_step_at(uint8_t j) {
    PickupState s;
    s.jump_step = j;
    return s;
}

// The part kinds 1, 2 and 3 share: they set the power to a fixed value, whatever it was, and
// request the same sound and blink time. Kind 1 gives power 1, even down from 3, kind 2 gives 3
// and kind 3 gives 2.
PickupState power_to(PickupState s, uint8_t p) {
    s.power = p;
    s.wave = 0x14;
    s.blink = 0x40;
    return s;
}

// Kinds 4, 5, 6 and 9 have several rows because their effect depends on the state before. Kinds
// 0x0A and 0x7F lie beyond the last kind with an effect and must change nothing.
const PickupCase kPickups[] = {
    {"nothing", 0, PickupState(), [](PickupState s) { return s; }},
    {"kind 1 at power 2", 1, at_power(2), [](PickupState s) { return power_to(s, 1); }},
    {"kind 1 at power 3 drops to 1", 1, at_power(3), [](PickupState s) { return power_to(s, 1); }},
    {"kind 2", 2, at_power(0), [](PickupState s) { return power_to(s, 3); }},
    {"kind 3", 3, at_power(0), [](PickupState s) { return power_to(s, 2); }},
    {"kind 4, the last invincibility run out at 0x00FF", 4, timer_at(0x00FF),
     [](PickupState s) {
         // The combo count is cleared only when the timer's high byte is 0 but its low byte is
         // not. 0x00FF clears it, while the next two rows, with 0x0100 and 0x0000, keep it at 4.
         s.combo = 0;
         s.invincible = 0x0440;
         s.music = 4;
         return s;
     }},
    {"kind 4, an invincibility still running", 4, timer_at(0x0100),
     [](PickupState s) {
         s.invincible = 0x0440;
         s.music = 4;
         return s;
     }},
    {"kind 4, the first of the level", 4, timer_at(0x0000),
     [](PickupState s) {
         s.invincible = 0x0440;
         s.music = 4;
         return s;
     }},
    {"kind 5 at 9 lives", 5, lives_at(0x09),
     [](PickupState s) {
         s.pulse = 9;
         // Nine lives plus one carries into the tens digit: 0x10, not 0x0A.
         s.lives = 0x10;
         return s;
     }},
    {"kind 5 at 99 lives", 5, lives_at(0x99),
     [](PickupState s) {
         // At 99 the sound is still requested, but the lives stay at 0x99 instead of wrapping to
         // 0.
         s.pulse = 9;
         return s;
     }},
    {"kind 6 with jump step 0x10", 6, jump_step_at(0x10),
     [](PickupState s) {
         s.pulse = 0x0C;
         s.special = 0x0C;
         s.quiet = 0;
         // A step of 0x10 is raised to 0x18. The next row starts at 0x20 and keeps its step, so
         // the pick-up does not simply store 0x18 each time.
         s.jump_step = 0x18;
         return s;
     }},
    {"kind 6 with jump step 0x20", 6, jump_step_at(0x20),
     [](PickupState s) {
         s.pulse = 0x0C;
         s.special = 0x0C;
         s.quiet = 0;
         return s;
     }},
    {"kind 7", 7, PickupState(),
     [](PickupState s) {
         s.pulse = 0x15;
         s.restart = 0xFF;
         return s;
     }},
    {"kind 8", 8, PickupState(),
     [](PickupState s) {
         s.wave = 0x14;
         // Bit 2 is added to the flags already there: 0x01 becomes 0x05.
         s.flags |= 4;
         return s;
     }},
    {"kind 9 from 312", 9, PickupState(),
     [](PickupState s) {
         s.pulse = 7;
         // The pick-up adds 50 in decimal: 312 + 50 = 362, so the low byte goes from 0x12 to 0x62
         // and the high byte stays at 3.
         s.collect_low = 0x62;
         return s;
     }},
    {"kind 9 from 060", 9, collected(0x60, 0x00),
     [](PickupState s) {
         s.pulse = 7;
         // 60 + 50 = 110: the low byte keeps the digits 10 and the carry raises the hundreds byte
         // from 0 to 1.
         s.collect_low = 0x10;
         s.collect_high = 0x01;
         return s;
     }},
    {"kind 9 from 995 held at 999", 9, collected(0x95, 0x09),
     [](PickupState s) {
         s.pulse = 7;
         // 995 + 50 would be 1045, which three digits can't hold, so the count stops at 999.
         s.collect_low = 0x99;
         s.collect_high = 0x09;
         return s;
     }},
    {"kind 0x0A", 0x0A, PickupState(), [](PickupState s) { return s; }},
    {"kind 0x7F", 0x7F, PickupState(), [](PickupState s) { return s; }},
};

TEST(PickupHandler, each_kind_applies_its_row_and_is_cleared_and_kind_0_is_not_written_back) {
    const uint16_t pickup = program().symbol("powerup_pickup");
    for (const PickupCase& c : kPickups) {
        KitMachine m(program());
        m.after_start_up();
        put(m, c.before);
        m.set8("powerup_pickup", c.kind);
        // The kind byte reads 0 afterwards in every row, so its value can't tell whether kind 0
        // was written back. Only the log of this address can.
        m.log_bus({{pickup, pickup}});
        ASSERT_TRUE(m.call("func_3454"));
        // The expected state is worked out from the same state put into the machine, so the
        // untouched fields are checked as well.
        EXPECT_EQ(read_back(m), c.effect(c.before)) << c.what;
        std::vector<KitBusAccess> w = writes_of(m);
        if (c.kind == 0) {
            EXPECT_TRUE(w.empty()) << c.what;
        } else {
            // One write and no more: the handler clears the kind in a single store, also for kinds
            // without an effect.
            ASSERT_EQ(w.size(), 1u) << c.what;
            EXPECT_EQ(w[0].value, 0x00) << c.what;
        }
        EXPECT_EQ(m.get8("powerup_pickup"), 0x00) << c.what;
    }
}

// Kind 7 is enough to show this order, since its row writes one byte of its own that can be
// watched together with the kind.
TEST(PickupHandler, the_row_is_applied_before_the_kind_is_cleared) {
    KitMachine m(program());
    m.after_start_up();
    put(m, PickupState());
    m.set8("powerup_pickup", 7);
    const uint16_t pickup = program().symbol("powerup_pickup"), restart = program().symbol("restart_at_alt");
    m.log_bus({{pickup, pickup}, {restart, restart}});
    ASSERT_TRUE(m.call("func_3454"));
    std::vector<KitBusAccess> w = writes_of(m);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].address, restart);
    EXPECT_EQ(w[1].address, pickup);
}

TEST(PickupHandler, each_row_writes_in_its_stated_order) {
    KitProgram& p = program();
    auto at = [&](const char* n) { return p.symbol(n); };
    const uint16_t power = at("player_power"), wave = at("sfx_request_wave"), blink = at("hurt_blink_timer"),
                   pulse = at("sfx_request_pulse"), music = at("music_request"), combo = at("combo_count"),
                   timer_high = at("invincible_timer"), lives = at("lives"), special = at("special_screen_request"),
                   quiet = at("sound_quiet"), step = at("player_jump_step"), restart = at("restart_at_alt"),
                   flags = at("player_flags"), collect_low = at("collect_count"), pickup = at("powerup_pickup");
    // The list ends with the clearing of the kind in each row, since that store comes after all
    // the effects.
    struct Case {
        uint8_t kind;
        PickupState before;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
    };
    const Case cases[] = {
        {1, at_power(3), {{power, 0x01}, {wave, 0x14}, {blink, 0x40}, {pickup, 0x00}}},
        {2, at_power(0), {{power, 0x03}, {wave, 0x14}, {blink, 0x40}, {pickup, 0x00}}},
        {3, at_power(0), {{power, 0x02}, {wave, 0x14}, {blink, 0x40}, {pickup, 0x00}}},
        {4, timer_at(0x00FF), {{combo, 0x00}, {timer_high, 0x04}, {music, 0x04}, {pickup, 0x00}}},
        {5, lives_at(0x09), {{pulse, 0x09}, {lives, 0x10}, {pickup, 0x00}}},
        {6, jump_step_at(0x10), {{pulse, 0x0C}, {special, 0x0C}, {quiet, 0x00}, {step, 0x18}, {pickup, 0x00}}},
        {7, PickupState(), {{pulse, 0x15}, {restart, 0xFF}, {pickup, 0x00}}},
        {8, PickupState(), {{wave, 0x14}, {flags, 0x05}, {pickup, 0x00}}},
        {9, PickupState(), {{pulse, 0x07}, {collect_low, 0x62}, {pickup, 0x00}}},
    };
    for (const Case& c : cases) {
        KitMachine m(p);
        m.after_start_up();
        put(m, c.before);
        m.set8("powerup_pickup", c.kind);
        // All fifteen addresses are watched for every kind, so a write to a byte of another row
        // counts as an extra one. The low byte of the timer and the high byte of the collect count
        // are not watched; their values are checked by the table test above.
        std::vector<std::pair<uint16_t, uint16_t>> watched;
        for (uint16_t a : {power, wave, blink, pulse, music, combo, timer_high, lives, special, quiet, step, restart,
                           flags, collect_low, pickup})
            watched.push_back({a, a});
        m.log_bus(watched);
        ASSERT_TRUE(m.call("func_3454"));
        std::vector<KitBusAccess> w = writes_of(m);
        ASSERT_EQ(w.size(), c.writes.size()) << "kind " << (int)c.kind;
        for (size_t k = 0; k < w.size(); k++) {
            EXPECT_EQ(w[k].address, c.writes[k].first) << "kind " << (int)c.kind << ": " << w[k];
            EXPECT_EQ(w[k].value, c.writes[k].second) << "kind " << (int)c.kind << ": " << w[k];
        }
    }
}

// Defeat fall -------------------------------------------------------------------------------------

struct Fall {
    // Each Fall owns a machine, so a test can build one per case and start from the same state.
    KitMachine m{program()};
    // Sets up a fall in progress: hurt state 0xFF, as the hurt handler leaves it, with a chosen
    // table index, player Y and low camera byte. The other bytes get values the end of the fall
    // would overwrite, so both an end that is missed and one that comes too early show up.
    explicit Fall(uint8_t index, uint16_t player_y, uint8_t camera_y_low) {
        m.after_start_up();
        m.set8("player_hurt_state", 0xFF);
        m.set8("player_jump_step", index);
        m.set16("player_y", player_y);
        m.set16("camera_y", (uint16_t)(0x0100 | camera_y_low));
        m.set8("player_power", 2);
        m.set8("hurt_blink_timer", 0x33);
        m.set16("frame_timer", 0x1234);
        m.set8("game_state", 0x04);
        m.set8("music_request", 0xEE);
        // Cleared so that the 1 expected afterwards must come from the fall.
        m.set8("sprite_draw_front", 0x00);
    }
};

TEST(DefeatFall, moves_the_low_byte_of_player_y_by_the_motion_table_and_counts_the_index_down) {
    struct Case {
        uint8_t index;
        uint16_t y, after_y;
        uint8_t after_index;
    };
    const Case cases[] = {
        {0x30, 0x01FE, 0x0102, 0x2F},  // 0xFE + 4 = 0x02, high byte kept
        {0x5F, 0x0110, 0x016F, 0x5E},           // the first step reads index 0x5F
        {0x02, 0x0110, 0x0112, 0x01},
        {0x01, 0x0110, 0x0111, 0x01},           // the index holds at 1
    };
    for (const Case& c : cases) {
        Fall f(c.index, c.y, 0x00);  // screen Y = low byte + 0x62: 0x64-0xD1, never 0xB0-0xBF here
        const uint16_t step = program().symbol("player_jump_step");
        f.m.log_bus({{step, step}});
        ASSERT_TRUE(f.m.call("func_315f"));
        // Compares all 16 bits, so a carry into the high byte would show: 0x01FE moved by 4 must
        // become 0x0102, not 0x0202.
        EXPECT_EQ(f.m.get16("player_y"), c.after_y) << std::hex << (int)c.index;
        EXPECT_EQ(f.m.get8("player_jump_step"), c.after_index) << std::hex << (int)c.index;
        // At index 1 the value read back would be 1 whether or not it was stored again, so the
        // number of writes decides.
        EXPECT_EQ(writes_of(f.m).size(), c.index == 1 ? 0u : 1u) << "index 1 is not stored again";
        EXPECT_EQ(f.m.get8("sprite_draw_front"), 1);
        EXPECT_EQ(f.m.calls(), std::vector<std::string>{"func_01_5550"});
        EXPECT_EQ(f.m.get8("game_state"), 0x04);
        EXPECT_EQ(f.m.get8("player_hurt_state"), 0xFF);
    }
}

TEST(DefeatFall, ends_in_the_frame_the_drawn_sprite_lies_in_rows_0xb0_to_0xbf) {
    // The cases sit on both sides of the two limits: 0xAF and 0xC0 go on falling, 0xB0 and 0xBF
    // end it.
    struct Case {
        uint8_t screen_y;  // player_screen_y after this frame's move
        bool ends;
    };
    const Case cases[] = {{0xAF, false}, {0xB0, true}, {0xBF, true}, {0xC0, false}, {0x30, false}};
    for (const Case& c : cases) {
        // Index 0x10 moves by 0x10; camera 0x20: screen Y = low + 0x10 - 0x20 + 0x62.
        uint8_t low = (uint8_t)(c.screen_y - 0x62 + 0x20 - 0x10);
        // For screen Y 0xB0 the low byte is 0x5E: the move makes it 0x6E, and 0x6E - 0x20 + 0x62 =
        // 0xB0. For 0x30 the sum wraps through 0xDE and 0xEE and still comes out right, since only
        // eight bits count.
        Fall f(0x10, (uint16_t)(0x0200 | low), 0x20);
        ASSERT_TRUE(f.m.call("func_315f"));
        // Checks the arithmetic above first. If this failed, the results below would belong to
        // another screen row.
        EXPECT_EQ(f.m.get8("player_screen_y"), c.screen_y);
        EXPECT_EQ(f.m.get8("game_state"), c.ends ? 0x09 : 0x04) << std::hex << (int)c.screen_y;
        // The frame that ends the fall leaves the index as it was; the count down happens only
        // when the fall goes on.
        EXPECT_EQ(f.m.get8("player_jump_step"), c.ends ? 0x10 : 0x0F) << std::hex << (int)c.screen_y;
        EXPECT_EQ(f.m.get8("player_hurt_state"), 0xFF);
        if (c.ends) {
            EXPECT_EQ(f.m.get8("music_request"), 0x02);
            EXPECT_EQ(f.m.get8("player_power"), 0x00);
            EXPECT_EQ(f.m.get8("hurt_blink_timer"), 0x00);
            EXPECT_EQ(f.m.get16("frame_timer"), 0x00C0);
        } else {
            EXPECT_EQ(f.m.get8("music_request"), 0xEE);
            EXPECT_EQ(f.m.get16("frame_timer"), 0x1234);
        }
    }
}

TEST(DefeatFall, the_end_is_written_after_the_sprite_call_in_its_stated_order) {
    // The low byte comes to 0x62, so this frame's move puts the sprite at screen Y 0xB4, inside
    // the rows that end the fall.
    Fall f(0x10, 0x0200 | (uint8_t)(0xB4 - 0x62 + 0x20 - 0x10), 0x20);
    KitProgram& p = program();
    std::vector<std::pair<uint16_t, uint16_t>> watched;
    for (const char* n : {"player_screen_y", "music_request", "player_power", "hurt_blink_timer", "game_state"})
        watched.push_back({p.symbol(n), p.symbol(n)});
    // The timer is two bytes wide, so its range covers both. The list below expects the low byte
    // first.
    watched.push_back({p.symbol("frame_timer"), (uint16_t)(p.symbol("frame_timer") + 1)});
    f.m.log_bus(watched);
    ASSERT_TRUE(f.m.call("func_315f"));
    std::vector<KitBusAccess> w = writes_of(f.m);
    // The screen Y comes first because the end is decided from the position after this frame's
    // move. The game state is changed last, when the music, power, blink and timer are already in
    // place.
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {p.symbol("player_screen_y"), 0xB4},  // the sprite call
        {p.symbol("music_request"), 0x02},
        {p.symbol("player_power"), 0x00},
        {p.symbol("hurt_blink_timer"), 0x00},
        {p.symbol("frame_timer"), 0xC0},
        {(uint16_t)(p.symbol("frame_timer") + 1), 0x00},
        {p.symbol("game_state"), 0x09},
    };
    ASSERT_EQ(w.size(), expected.size());
    for (size_t k = 0; k < w.size(); k++) {
        EXPECT_EQ(w[k].address, expected[k].first) << w[k];
        EXPECT_EQ(w[k].value, expected[k].second) << w[k];
    }
}

// Shots: fire step and update walk ----------------------------------------------------------------

uint16_t block_address(uint16_t x, uint16_t y) {
    // Blocks are 16 pixels square, with the grid shifted by 16 pixels in Y and 8 in X. X 0x0213, Y
    // 0x011C gives row 0x10 and column 0x20, so address 0xC020. Flight's fill covers rows 0 to
    // 0x2F, that is Y from 0x10 to 0x30F.
    uint16_t row = (uint16_t)((y - 0x10) >> 4) & 0xFF, column = (uint16_t)((x - 8) >> 4) & 0xFF;
    return (uint16_t)(((row + 0xB0) & 0xFF) << 8 | column);
}

struct Shot {
    // Any value but 0 marks a live shot. The tests also use 0x05 and 0x80, which must survive a
    // move unchanged.
    uint8_t active;
    uint16_t y, x;
    // Direction 0x01 moves right and 0xFF left, 3 pixels per update. Phases below 0x0C fall and
    // those from 0x0C up rise, by the table's speed for that phase.
    uint8_t dir, phase;
};

// Writes the seven bytes of the entry, both coordinates low byte first, and leaves the other nine
// alone.
void put_shot(KitMachine& m, int entry, const Shot& s) {
    uint16_t at = (uint16_t)(kShots + 0x10 * entry);
    m.poke(at, {s.active, (uint8_t)s.y, (uint8_t)(s.y >> 8), (uint8_t)s.x, (uint8_t)(s.x >> 8), s.dir, s.phase});
}

// Reads the same seven bytes back, so a shot put in and not touched compares equal field by field.
Shot get_shot(const KitMachine& m, int entry) {
    uint16_t at = (uint16_t)(kShots + 0x10 * entry);
    auto b = [&](int k) { return m.peek((uint16_t)(at + k)); };
    return Shot{b(0), (uint16_t)(b(1) | b(2) << 8), (uint16_t)(b(3) | b(4) << 8), b(5), b(6)};
}

// A level of free blocks (0x60) with a player who can fire; the view far from the shots.
struct Flight {
    KitMachine m{program()};
    Flight() {
        m.after_start_up();
        // 0x3000 bytes from 0xB000 on, up to 0xDFFF. This also overwrites work RAM, so anything a
        // test needs there has to be set after this line.
        m.fill(0xB000, 0x3000, 0x60);
        // Clears both entries, so a test has just the shots it puts in itself.
        m.fill(kShots, 0x20, 0x00);
        m.set8("player_power", 3);
        m.set8("player_special_pose", 0);
        m.set8("special_screen_request", 0);
        m.set8("player_spin", 0);
        m.set8("player_facing", 0x01);
        m.set16("camera_y", 0x0000);
        m.set16("camera_x", 0x0000);
        // Markers again: a request or block effect that still reads 0xEE after the call was not
        // made.
        for (const char* s : {"sfx_request_pulse", "sfx_request_noise", "struck_block_effect"}) m.set8(s, 0xEE);
        m.poke(kNoteEffectKind, {0xEE});
        m.poke(kNoteDrawCount, {0x00});
        m.poke(kContactAnswer, {0x00});
    }
    // Changes the whole 16 by 16 block that holds the point, so two points in the same block share
    // one byte and the later call wins.
    void block(uint16_t x, uint16_t y, uint8_t b) { m.poke(block_address(x, y), {b}); }
};

TEST(ShotFire, a_press_of_b_spawns_into_the_first_free_entry_and_none_with_both_live) {
    // The four values cover no live shot, either one alone, and both.
    for (int live : {0, 1, 2, 3}) {  // bit n: entry n already live
        Flight f;
        f.m.set16("player_y", 0x01F0);
        f.m.set16("player_x", 0x02F8);
        f.m.set8("pad_pressed", 0x02);
        // Its position and phase differ from those of a new shot, so an entry that was overwritten
        // can be told from one left alone.
        const Shot old{0x01, 0x0111, 0x0222, 0xFF, 0x05};
        for (int e = 0; e < 2; e++)
            if (live & (1 << e)) put_shot(f.m, e, old);
        ASSERT_TRUE(f.m.call("func_32c4"));
        // Entry 0 if it is free, else entry 1, else -1 for no shot. With only entry 1 live (live =
        // 2) the new shot still goes into entry 0.
        int expected = (live & 1) == 0 ? 0 : (live & 2) == 0 ? 1 : -1;
        for (int e = 0; e < 2; e++) {
            Shot s = get_shot(f.m, e);
            if (e == expected) {
                EXPECT_EQ(s.active, 0x01);
                // Both sums carry into the high byte, so the additions must be 16-bit: 0x01F0 +
                // 0x1C = 0x020C, and 0x02F8 + 0x10 = 0x0308 for X.
                EXPECT_EQ(s.y, 0x01F0 + 0x1C);
                EXPECT_EQ(s.x, 0x02F8 + 0x10);
                EXPECT_EQ(s.dir, 0x01);
                EXPECT_EQ(s.phase, 0x00);
            } else {
                EXPECT_EQ(s.active, (live & (1 << e)) ? 0x01 : 0x00) << "entry " << e << " live " << live;
                if (live & (1 << e)) {
                    EXPECT_EQ(s.y, old.y) << "entry " << e;
                }
            }
        }
        // The fire sound belongs to the new shot: with both entries taken, the press stays silent.
        EXPECT_EQ(f.m.get8("sfx_request_pulse"), expected < 0 ? 0xEE : 0x0B) << "live " << live;
    }
}

TEST(ShotFlight, a_shot_fired_into_a_wall_ends_in_the_firing_frame_without_a_draw) {
    Flight f;
    f.m.set16("player_y", 0x0100);
    f.m.set16("player_x", 0x0200);
    f.m.set8("pad_pressed", 0x02);
    // 0x37 is the highest block value that still stops a shot from the side; 0x38 lets it through.
    // The test uses the X after the move and the Y before it.
    f.block(0x0210 + 3, 0x011C, 0x37);  // the first side position
    // Fire, update and draw run in this order, so a new shot is moved and tested before it could
    // be drawn. Drawing first would show a shot inside the wall for one frame.
    ASSERT_TRUE(f.m.call("func_32c4"));
    ASSERT_TRUE(f.m.call("func_331f"));
    ASSERT_TRUE(f.m.call("func_3252"));
    Shot s = get_shot(f.m, 0);
    EXPECT_EQ(s.active, 0x00);
    EXPECT_EQ(s.y, 0x011C);  // not written back
    EXPECT_EQ(s.x, 0x0210);
    // The end sound replaces the fire sound requested a moment earlier in the same byte.
    EXPECT_EQ(f.m.get8("sfx_request_pulse"), 0x02);
    EXPECT_EQ(f.m.get8("sfx_request_noise"), 0xEE);
    EXPECT_TRUE(f.m.calls().empty());  // no effect, no draw, no object test
    EXPECT_TRUE(f.m.listed_fallback_sites().empty());
}

// One update of a single shot. The strike flag is given apart from the state after, because a shot
// that strikes and one that hits a wall both end with position and phase unchanged.
struct FlightCase {
    const char* what;
    Shot before;
    uint8_t side_block, below_block;  // at (new X, old Y) and at (new X, new Y)
    Shot after;
    bool strike;
};

class ShotUpdate : public ::testing::TestWithParam<FlightCase> {};

// The shot's Y is chosen so that old and new Y lie in different block rows: Y 0x014F is the last
// pixel of a row, any downward step enters the next.
const Shot kFalling{0x01, 0x014F, 0x0230, 0x01, 0x00};

// Works out the expected shot from the one before. The steps are signed, so a move to the left or
// upward is a negative number.
Shot moved(Shot s, int dx, int dy, uint8_t phase) {
    s.x = (uint16_t)(s.x + dx);
    s.y = (uint16_t)(s.y + dy);
    s.phase = phase;
    return s;
}

// The block values test the limits. From the side 0x20 stops the shot and 0x38 does not. From
// below 0x47 is a surface and 0x48 is not. A bounce first falls to the new Y and then goes up 3,
// so 0x014F becomes 0x0150 and ends at 0x014D.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShotUpdate,
    ::testing::Values(
        FlightCase{"phase 0 falls at the phase-0 speed and stays at phase 0", kFalling, 0x60, 0x60,
                   moved(kFalling, 3, 1, 0x00), false},
        FlightCase{"to the left", Shot{0x01, 0x014F, 0x0230, 0xFF, 0x00}, 0x60, 0x60,
                   moved(Shot{0x01, 0x014F, 0x0230, 0xFF, 0x00}, -3, 1, 0x00), false},
        FlightCase{"a surface below bounces: phase 0x17 and 3 pixels up", kFalling, 0x60, 0x47,
                   moved(kFalling, 3, 1 - 3, 0x17), false},
        FlightCase{"a falling phase counts down", Shot{0x05, 0x014A, 0x00F0, 0x01, 0x08}, 0x60, 0x60,
                   Shot{0x05, 0x014A + 9, 0x00F3, 0x01, 0x07}, false},
        FlightCase{"a rising shot passes up through a surface", Shot{0x01, 0x0150, 0x0230, 0x01, 0x10}, 0x60,
                   0x10, Shot{0x01, 0x0150 - 0x11, 0x0233, 0x01, 0x0F}, false},
        FlightCase{"a wall stops it", kFalling, 0x20, 0x60, kFalling, false},
        FlightCase{"block 6 from the side", kFalling, 0x06, 0x60, kFalling, true},
        FlightCase{"block 6 from above", kFalling, 0x60, 0x06, kFalling, true},
        FlightCase{"block 0x48 below is no surface", kFalling, 0x38, 0x48, moved(kFalling, 3, 1, 0x00), false}));

TEST_P(ShotUpdate, moves_tests_the_blocks_and_bounces_strikes_or_ends) {
    const FlightCase& c = GetParam();
    Flight f;
    put_shot(f.m, 1, c.before);
    // This repeats the shot's own step, because the blocks have to lie where the update looks for
    // them, at the position after the move.
    int dx = c.before.dir == 0x01 ? 3 : -3;
    uint16_t new_x = (uint16_t)(c.before.x + dx);
    uint16_t new_y = c.before.phase < 0x0C ? (uint16_t)(c.before.y + bounce_speed(c.before.phase))
                                           : (uint16_t)(c.before.y - bounce_speed(c.before.phase));
    // If both points fell into one block, the second call to block would overwrite the first and
    // the case would test something else. A new case needs a Y whose step crosses a row border.
    ASSERT_NE(block_address(new_x, c.before.y), block_address(new_x, new_y));
    f.block(new_x, c.before.y, c.side_block);
    f.block(new_x, new_y, c.below_block);
    ASSERT_TRUE(f.m.call("func_331f"));
    Shot s = get_shot(f.m, 1);
    // A side block below 0x38 ends the shot, block 6 included. Block 6 below the shot ends it as
    // well, but there the side block is passable, so the strike flag has to be asked too.
    bool ends = c.strike || c.side_block < 0x38;
    EXPECT_EQ(s.active, ends ? 0x00 : c.before.active) << c.what;
    EXPECT_EQ(s.y, c.after.y) << c.what;
    EXPECT_EQ(s.x, c.after.x) << c.what;
    EXPECT_EQ(s.dir, c.before.dir) << c.what;
    EXPECT_EQ(s.phase, c.after.phase) << c.what;
    EXPECT_EQ(get_shot(f.m, 0).active, 0x00) << "entry 0 stays free";
    EXPECT_EQ(f.m.get8("shot_cur_flag"), c.before.active) << c.what;
    EXPECT_EQ(f.m.get16("lookup_x"), new_x) << c.what;
    // When the side block stops the shot, the lookup below is not expected, so lookup_y is checked
    // only for shots that got past it.
    if (c.side_block >= 0x38) {
        // After a bounce the shot's stored Y is 3 less than this value, because the correction
        // goes into the entry and not into the lookup.
        EXPECT_EQ(f.m.get16("lookup_y"), new_y) << c.what << ": the bounce keeps it";
    }
    if (c.strike) {
        EXPECT_EQ(f.m.get8("sfx_request_noise"), 0x01) << c.what;
        EXPECT_EQ(f.m.peek(kNoteEffectKind), 0x01) << c.what;
        EXPECT_EQ(f.m.calls(), std::vector<std::string>{"func_01_5960"}) << c.what;
        EXPECT_EQ(f.m.get8("struck_block_effect"), 0xFF) << c.what;
    } else {
        EXPECT_EQ(f.m.get8("sfx_request_noise"), 0xEE) << c.what;
        EXPECT_TRUE(f.m.calls().empty()) << c.what;
        EXPECT_EQ(f.m.get8("struck_block_effect"), 0xEE) << c.what;
    }
    // A wall and a strike end the shot with the same pulse request. The noise request and the
    // effect are what set a strike apart.
    EXPECT_EQ(f.m.get8("sfx_request_pulse"), ends ? 0x02 : 0xEE) << c.what;
}

TEST(ShotUpdate, a_strike_sounds_adds_the_effect_and_marks_the_block_before_the_shot_ends) {
    Flight f;
    put_shot(f.m, 1, kFalling);
    f.block((uint16_t)(kFalling.x + 3), kFalling.y, 0x06);
    KitProgram& p = program();
    const uint16_t noise = p.symbol("sfx_request_noise"), pulse = p.symbol("sfx_request_pulse"),
                   struck = p.symbol("struck_block_effect"), active = (uint16_t)(kShots + 0x10);
    f.m.log_bus({{noise, noise}, {pulse, pulse}, {struck, struck}, {active, active},
                 {kNoteEffectKind, kNoteEffectKind}});
    ASSERT_TRUE(f.m.call("func_331f"));
    // The pulse request is written twice, once by the strike and once by the common end of the
    // shot, with the same value. Only the log shows this.
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {noise, 0x01}, {pulse, 0x02}, {kNoteEffectKind, 0x01},  // the kind-1 effect at the block
        {struck, 0xFF}, {active, 0x00}, {pulse, 0x02},
    };
    std::vector<KitBusAccess> w = writes_of(f.m);
    ASSERT_EQ(w.size(), expected.size());
    for (size_t k = 0; k < w.size(); k++) {
        EXPECT_EQ(w[k].address, expected[k].first) << w[k];
        EXPECT_EQ(w[k].value, expected[k].second) << w[k];
    }
}

TEST(ShotUpdate, both_live_shots_are_moved_in_one_walk) {
    Flight f;
    put_shot(f.m, 0, Shot{0x01, 0x0150, 0x0230, 0x01, 0x00});
    // Speed 4 at phase 3 takes Y from 0x0160 to 0x0164 and the phase to 2. The flag 0x80 differs
    // from that of entry 0, so the last check can tell which entry was handled last.
    put_shot(f.m, 1, Shot{0x80, 0x0160, 0x0330, 0xFF, 0x03});
    ASSERT_TRUE(f.m.call("func_331f"));
    Shot a = get_shot(f.m, 0), b = get_shot(f.m, 1);
    EXPECT_EQ(a.x, 0x0233);
    EXPECT_EQ(a.y, 0x0151);
    EXPECT_EQ(b.active, 0x80);
    EXPECT_EQ(b.x, 0x032D);
    EXPECT_EQ(b.y, 0x0164);
    EXPECT_EQ(b.phase, 0x02);
    EXPECT_EQ(f.m.get8("shot_cur_flag"), 0x80);  // the last entry handled
}

// Shots: draw walk --------------------------------------------------------------------------------

struct Draw {
    uint8_t y, x, id, front;
};

// Counts from 0 in the order of the calls. k has to be below the count at kNoteDrawCount,
// otherwise the bytes read are not from a draw.
Draw draw_noted(const KitMachine& m, int k) {
    uint16_t at = (uint16_t)(kNoteDraws + 4 * k);
    return Draw{m.peek(at), m.peek((uint16_t)(at + 1)), m.peek((uint16_t)(at + 2)), m.peek((uint16_t)(at + 3))};
}

TEST(ShotDraw, screen_x_is_tested_before_screen_y_and_either_band_ends_the_shot_undrawn) {
    // Both coordinates use the same band: 0xC0 to 0xCF ends the shot. X low 0x6F gives 0xBF and is
    // drawn, 0x70 gives 0xC0 and 0x7F gives 0xCF, both ended, and 0x80 gives 0xD0 and is drawn
    // again. Y low 0x89 gives 0xBF and is drawn, 0x8A gives 0xC0 and ends.
    struct Case {
        uint8_t y_low, x_low;
        bool drawn;
        uint8_t draw_y;  // sprite_draw_y afterwards (0x5A: not written)
    };
    // Camera low bytes 0x00 (camera X) and 0x10 (camera Y): screen X = x + 0x50, Y = y - 0x10 + 0x46.
    const Case cases[] = {
        {0x40, 0x6F, true, 0x76},  {0x40, 0x70, false, 0x5A}, {0x40, 0x7F, false, 0x5A},
        {0x40, 0x80, true, 0x76},  {0x8A, 0x10, false, 0xC0}, {0x99, 0x10, false, 0xCF},
        {0x89, 0x10, true, 0xBF},  {0x8A, 0x70, false, 0x5A},  // both out: Y never computed
    };
    for (const Case& c : cases) {
        Flight f;
        // The high bytes of the camera and the shot differ, yet shots are drawn: only the low
        // bytes enter the screen position.
        f.m.set16("camera_y", 0x0210);
        f.m.set16("camera_x", 0x0500);
        f.m.set8("sprite_draw_y", 0x5A);
        put_shot(f.m, 0, Shot{0x01, (uint16_t)(0x0100 | c.y_low), (uint16_t)(0x0300 | c.x_low), 0x01, 0x04});
        ASSERT_TRUE(f.m.call("func_3252"));
        std::string what = "y " + std::to_string(c.y_low) + " x " + std::to_string(c.x_low);
        // The screen X is stored before it is tested, so it holds the new value even for a shot
        // that ends.
        EXPECT_EQ(f.m.get8("sprite_draw_x"), (uint8_t)(c.x_low + 0x50)) << what;
        EXPECT_EQ(f.m.get8("sprite_draw_y"), c.draw_y) << what;
        EXPECT_EQ(f.m.peek(kNoteDrawCount), c.drawn ? 1 : 0) << what;
        EXPECT_EQ(get_shot(f.m, 0).active, c.drawn ? 0x01 : 0x00) << what;
        // A drawn shot makes two calls, the sprite and the object scan. A shot that ends at the
        // screen test makes neither.
        EXPECT_EQ(f.m.calls().size(), c.drawn ? 2u : 0u) << what;
        EXPECT_EQ(f.m.get8("shot_cur_y"), c.y_low) << what;
        EXPECT_EQ(f.m.get8("shot_cur_x"), c.x_low) << what;
        EXPECT_EQ(get_shot(f.m, 0).y, (uint16_t)(0x0100 | c.y_low)) << what << ": the draw writes no entry byte but 0";
    }
}

TEST(ShotDraw, the_sprite_follows_the_frame_counter_and_the_direction) {
    // Direction 0 is in the list to show that only 0xFF selects the left-facing sprites; any other
    // value tested uses the base 0xB4.
    for (uint8_t dir : {0x01, 0xFF, 0x00}) {
        for (int frame = 0; frame < 8; frame++) {
            Flight f;
            // The upper five bits are set so that they must be masked off before the sprite is
            // chosen.
            f.m.set8("frame_counter", (uint8_t)(0xF8 | frame));
            f.m.set8("sprite_draw_front", 0x00);
            f.m.set8("shot_cur_dir", 0x33);
            put_shot(f.m, 1, Shot{0x01, 0x0040, 0x0020, dir, 0x00});
            ASSERT_TRUE(f.m.call("func_3252"));
            Draw d = draw_noted(f.m, 0);
            uint8_t base = dir == 0xFF ? 0xB0 : 0xB4;
            // The sprite changes every second frame and repeats after eight. Frame 5 with
            // direction 0xFF gives 0xB0 + 2 = 0xB2.
            EXPECT_EQ(d.id, base + ((frame & 0x06) >> 1)) << "dir " << (int)dir << " frame " << frame;
            EXPECT_EQ(d.front, 0x01);
            EXPECT_EQ(d.y, 0x40 + 0x46);
            EXPECT_EQ(d.x, 0x20 + 0x50);
            EXPECT_EQ(f.m.get8("shot_cur_dir"), dir);
        }
    }
}

TEST(ShotDraw, the_object_test_starts_from_a_cleared_result_and_a_hit_ends_the_drawn_shot) {
    // Two different answers other than 0 show that any contact ends the shot, not one particular
    // value.
    for (uint8_t answer : {0x00, 0x02, 0x22}) {
        Flight f;
        f.m.set8("contact_result", 0x55);
        f.m.poke(kContactAnswer, {answer});
        put_shot(f.m, 0, Shot{0x01, 0x0040, 0x0020, 0x01, 0x00});
        ASSERT_TRUE(f.m.call("func_3252"));
        EXPECT_EQ(f.m.peek(kNoteContactSeen), 0x00);
        EXPECT_EQ(f.m.calls(), (std::vector<std::string>{"func_01_5297", "func_2ff0"}));
        // The shot is drawn before the scan, so one that hits is still seen in its last frame.
        EXPECT_EQ(get_shot(f.m, 0).active, answer ? 0x00 : 0x01) << (int)answer;
    }
}

TEST(ShotDraw, two_live_shots_are_each_drawn_and_tested) {
    Flight f;
    f.m.poke(kContactAnswer, {0x02});  // both hit
    put_shot(f.m, 0, Shot{0x01, 0x0040, 0x0020, 0x01, 0x00});
    put_shot(f.m, 1, Shot{0x01, 0x0050, 0x0030, 0xFF, 0x00});
    ASSERT_TRUE(f.m.call("func_3252"));
    // Each shot is drawn and tested before the next one is looked at; the walk does not draw both
    // first.
    EXPECT_EQ(f.m.calls(), (std::vector<std::string>{"func_01_5297", "func_2ff0", "func_01_5297", "func_2ff0"}));
    EXPECT_EQ(draw_noted(f.m, 0).x, 0x20 + 0x50);
    EXPECT_EQ(draw_noted(f.m, 1).x, 0x30 + 0x50);
    EXPECT_EQ(get_shot(f.m, 0).active, 0x00);
    EXPECT_EQ(get_shot(f.m, 1).active, 0x00);
    EXPECT_TRUE(f.m.listed_fallback_sites().empty());
}

}  // namespace
