// The catch screen of bank 0x18 (world-map sub-mode 0x0D): the carriage swing 18:4800, the chain
// links 18:47C5, the grab test 18:4897 and the walk-off step 18:4772 on their own, the common
// tail 18:47AA, and the whole screen frame by frame through the world map's frame: walk-in,
// swing, descent, closing, rise, carry, opening, drop, prize and walk-off. Translated and
// interpreted in lockstep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;

// map_figure_sprite_base (18:4C4D), one standing pose per power level, then map_power_prizes
// (18:4C51), the power level each of the prizes 0-2 gives.
const uint8_t kPose[4] = {0x3C, 0x4D, 0x5E, 0x6F};
const uint8_t kPowerPrize[3] = {0x02, 0x03, 0x01};

// Byte offsets in map_sprite_records.
constexpr uint16_t kRecords = 0xA6B5;
constexpr uint16_t kCarriageX = kRecords + 3;
constexpr uint16_t kGrabberX = kRecords + 6;
constexpr uint16_t kGrabberY = kRecords + 7;
constexpr uint16_t kGrabberList = kRecords + 8;
uint16_t record(int k) { return kRecords + 3 * k; }

// The prize-object step 18:483C, as the screen relies on it: object catch_object_index (0 after
// 4) advances one step: moving (state 0) one pixel left on even frames, parking below x 0x32,
// and tested by the grab test while the grabber closes (state 3); held (1) at the grabber's x - 4
// and y + 8, falling (2) once state 7 begins; falling one pixel a call to y 0x68, where it parks
// for good and the prize of its sprite list (list - 0x18) is awarded (state 8, counter 0x14,
// 18:4917 called); parked (3) at x 0x8E, y 0x60, hidden (this stand-in does not follow the kind
// script: a parked object stays parked). Then the position goes to its record (7 + i) and the
// index moves on: the five calls of a frame leave records 7-11 as copying all five each call
// does. The stand-in at 18:483C jumps to this code in free space of bank 0x18.
const char* const kObjectStep = R"(
.section 18:7E00
func_18_7e00:
        ld a,(map_lane_index)
        cp 0x05
        jr c,.index
        xor a
.index:
        ld (map_lane_index),a
        ld e,a
        ld d,0x00
        ld hl,catch_object_state
        add hl,de
        ld a,(hl)
        and a
        jr z,.moving
        dec a
        jr z,.held
        dec a
        jr z,.falling
        ld hl,catch_object_x
        add hl,de
        ld (hl),0x8E
        ld hl,catch_object_y
        add hl,de
        ld (hl),0x60
        call .list
        ld (hl),0xFF
        jr .copy
.moving:
        ld a,(map_frame_counter)
        bit 0,a
        jr nz,.copy
        ld hl,catch_object_x
        add hl,de
        dec (hl)
        ld a,(hl)
        cp 0x32
        jr nc,.test
        ld (hl),0x8E
        ld hl,catch_object_state
        add hl,de
        ld (hl),0x03
        ld hl,catch_object_timer
        add hl,de
        ld (hl),0x1C
        jr .copy
.test:
        ld a,(map_state_selector)
        cp 0x03
        call z,func_18_4897
        jr .copy
.held:
        ld a,(map_sprite_records + 0x06)
        sub 0x04
        ld hl,catch_object_x
        add hl,de
        ld (hl),a
        ld a,(map_sprite_records + 0x07)
        add a,0x08
        ld hl,catch_object_y
        add hl,de
        ld (hl),a
        ld a,(map_state_selector)
        cp 0x07
        jr nz,.copy
        ld hl,catch_object_state
        add hl,de
        ld (hl),0x02
        jr .copy
.falling:
        ld hl,catch_object_y
        add hl,de
        inc (hl)
        ld a,(hl)
        cp 0x68
        jr nz,.copy
        ld hl,catch_object_state
        add hl,de
        ld (hl),0x03
        ld hl,catch_object_timer
        add hl,de
        ld (hl),0xFF
        ld a,0x08
        ld (map_state_selector),a
        ld a,0x14
        ld (map_step_counter),a
        call .list
        ld a,(hl)
        sub 0x18
        ld (map_choice),a
        call func_18_4917
.copy:
        ld a,(map_lane_index)
        ld e,a
        ld d,0x00
        ld hl,catch_object_y
        add hl,de
        ld a,(hl)
        push af
        ld hl,catch_object_x
        add hl,de
        ld a,(hl)
        push af
        call .list
        dec hl
        dec hl
        pop af
        ld (hl+),a
        pop af
        ld (hl),a
        ld hl,map_lane_index
        inc (hl)
        ret
.list:
        ld a,e
        add a,a
        add a,e
        add a,0x17
        ld c,a
        ld b,0x00
        ld hl,map_sprite_records
        add hl,bc
        ret
)";

// The screen's cart: the world map's, whose frame 0F:4000 runs the screen as bank 0x0F does
// (map_frame_counter + 1, the dispatcher 18:4512 through the far jump 0x3E00, then Left held in
// states 4-6 and the end at state 10: the fade 0F:69FB and the map start 0F:6F2B, logged returns
// here); the object step as above; the sprite pass, the figure's far call and the save writer as
// returns (logged where `logged_tail`, the save writer always); the poses and the power prizes as
// cartridge data. The standing pose 18:4C41, the prize award 18:4917 and display 18:46AA run as
// listed.
KitCart catch_cart(bool logged_tail = false) {
    WorldMapCart map;
    map.replace = {"func_0f_69fb", "func_0f_6f2b"};
    KitCart cart = world_map_cart(map);
    cart.listings.push_back(kObjectStep);
    for (const KitStandIn& s : std::vector<KitStandIn>{{"func_18_483c", "jp 0x7E00", logged_tail},
                                                      {"func_18_506d", "ret", logged_tail},
                                                      {"func_3f44", "ret", logged_tail},
                                                      {"func_2937"}})
        cart.stand_ins.push_back(s);
    if (logged_tail) cart.stand_ins.push_back({"func_18_47c5"});
    cart.data = {{0x18, 0x4C4D, {kPose[0], kPose[1], kPose[2], kPose[3], kPowerPrize[0], kPowerPrize[1],
                                 kPowerPrize[2]}}};
    return cart;
}

// The screen's listings. Where a place of them is open, form k is the cartridge holding the
// k-th of its forms (the last where a place has fewer); form 0 is the listed one.
constexpr int kForms = 3;
const std::vector<std::string> kCatchListings = {"body_18_4512.lst", "body_18_4539.lst", "body_18_461c.lst",
                                                 "body_18_4772.lst", "body_18_47c5.lst", "body_18_4897.lst"};

KitProgram& catch_program(int form = 0) {
    static KitProgram progs[kForms];
    static bool built[kForms] = {};
    if (!built[form]) {
        built[form] = true;
        EXPECT_TRUE(progs[form].build(catch_cart()));
        if (form) progs[form].hold_alternative(form, kCatchListings);
    }
    return progs[form];
}

// The screen as its set-up leaves it: bank 0x0F mapped, interrupts off and IE 0, the map's work
// area zero, sub-mode 0x0D, the figure's sprite arguments (y 0x7C, x 0xF0, attribute 0, in
// front), pads released.
void prepare_screen(KitMachine& m) {
    WorldMapScene scene;
    scene.submode = 0x0D;
    prepare_world_map(m, scene);
    m.set8("sprite_draw_y", 0x7C);
    m.set8("sprite_draw_x", 0xF0);
    m.set8("sprite_draw_attr", 0x00);
    m.set8("sprite_draw_front", 0x01);
}

// One frame of the world map with the screen (lockstep throughout).
::testing::AssertionResult screen_frame(KitMachine& m) { return m.call("func_0f_4000"); }

// The screen has ended: bank 0x0F has faded out and started the world map again.
bool screen_ended(KitMachine& m) {
    std::vector<std::string> calls = m.calls();
    return std::find(calls.begin(), calls.end(), "func_0f_6f2b") != calls.end();
}

// A bank-0x18 routine on its own: bank 0x18 mapped, map work zero.
void prepare_bank18(KitMachine& m) {
    m.after_start_up(0x18);
    m.fill(0xA600, 0x200, 0x00);
}

// ---------------------------------------------------------------------------------------------
// The carriage swing 18:4800.

struct SwingRun {
    const char* what;
    uint8_t x, direction;
    std::vector<uint8_t> frames;       // map_frame_counter at each call
    std::vector<uint8_t> x_after;      // records 1-6's x after each call
    std::vector<uint8_t> direction_after;
};

TEST(CatchScreenRoutines, the_carriage_swings_between_0x4f_and_0x78_pausing_one_moving_frame_at_each_end) {
    const SwingRun runs[] = {
        {"right at 0x78: the whole byte inverted, x kept, then 0x77", 0x78, 0x5A, {0x01, 0x02}, {0x78, 0x77}, {0xA5, 0xA5}},
        {"left at 0x50: 0x4F, then reversed at 0x4F", 0x50, 0x01, {0x03, 0x05}, {0x4F, 0x4F}, {0x01, 0xFE}},
        {"right in the middle, three frames of four", 0x60, 0x00, {0x01, 0x02, 0x03, 0x04, 0x05}, {0x61, 0x62, 0x63, 0x63, 0x64}, {0, 0, 0, 0, 0}},
        {"frame AND 3 = 0: nothing, not even at an end", 0x78, 0x00, {0x00, 0x04, 0xFC}, {0x78, 0x78, 0x78}, {0, 0, 0}},
    };
    for (int form = 0; form < kForms; form++)
    for (const SwingRun& r : runs) {
        SCOPED_TRACE(std::string(r.what) + ", form " + std::to_string(form));
        KitMachine m(catch_program(form));
        prepare_bank18(m);
        for (int k = 1; k <= 6; k++) m.poke(record(k), {0x11, (uint8_t)(0x20 + k), (uint8_t)(0x30 + k)});
        m.poke(kCarriageX, {r.x});
        m.set8("map_step_counter", r.direction);
        bool stored = false;  // records 2-6 keep 0x11 until a moving frame stores the x
        for (size_t c = 0; c < r.frames.size(); c++) {
            stored = stored || (r.frames[c] & 3) != 0;
            m.set8("map_frame_counter", r.frames[c]);
            m.set_registers({{"bc", 0x1357}, {"hl", 0x2468}});
            ASSERT_TRUE(m.call("func_18_4800"));
            for (int k = 1; k <= 6; k++) {
                EXPECT_EQ(m.peek(record(k)), (k == 1 || stored) ? r.x_after[c] : 0x11)
                    << "record " << k << " call " << c;
                EXPECT_EQ(m.peek(record(k) + 1), 0x20 + k);
                EXPECT_EQ(m.peek(record(k) + 2), 0x30 + k);
            }
            EXPECT_EQ(m.get8("map_step_counter"), r.direction_after[c]) << "call " << c;
            EXPECT_EQ(m.t->bc, 0x1357);
            EXPECT_EQ(m.t->hl, 0x2468);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The chain links 18:47C5.

TEST(CatchScreenRoutines, chain_links_show_by_the_grabbers_height) {
    struct Row {
        uint8_t y;
        int shown;  // records 3.. shown with list 0x20, the rest hidden
    };
    const Row rows[] = {{0x00, 0}, {0x3D, 0}, {0x3E, 1}, {0x45, 1}, {0x46, 2}, {0x4D, 2},
                        {0x4E, 3}, {0x55, 3}, {0x56, 4}, {0xFF, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE("grabber y " + std::to_string(r.y));
        KitMachine m(catch_program());
        prepare_bank18(m);
        for (int k = 3; k <= 6; k++) m.poke(record(k), {0x60, 0x40, (uint8_t)(0x40 + k)});
        m.poke(kGrabberY, {r.y});
        m.set_registers({{"bc", 0x1357}, {"de", 0x9ABC}, {"hl", 0x2468}});
        ASSERT_TRUE(m.call("func_18_47c5"));
        for (int k = 3; k <= 6; k++) {
            EXPECT_EQ(m.peek(record(k) + 2), k - 3 < r.shown ? 0x20 : 0xFF) << "record " << k;
            EXPECT_EQ(m.peek(record(k)), 0x60);
            EXPECT_EQ(m.peek(record(k) + 1), 0x40);
        }
        EXPECT_EQ(m.t->bc, 0x1357);
        EXPECT_EQ(m.t->de, 0x9ABC);
        EXPECT_EQ(m.t->hl, 0x2468);
    }
}

// ---------------------------------------------------------------------------------------------
// The grab test 18:4897.

// Five objects: kinds, x and states as given; the test runs for the objects in `tested`.
struct GrabCase {
    const char* what;
    uint8_t grabber_x;
    uint8_t x[5], kind[5];
    std::vector<int> tested;
    int held_mask;  // objects held afterwards
};

TEST(CatchScreenRoutines, an_object_under_the_closing_grabber_is_held) {
    const GrabCase cases[] = {
        {"x = gx - 0x0C: outside", 0x60, {0x54, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0}, 0},
        {"x = gx - 0x0B: held", 0x60, {0x55, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0}, 0x01},
        {"x = gx + 4: held", 0x60, {0, 0, 0x64, 0, 0}, {0, 0, 4, 0, 0}, {2}, 0x04},
        {"x = gx + 5: outside", 0x60, {0, 0, 0, 0, 0x65}, {0, 0, 0, 0, 0}, {4}, 0},
        {"kind 5 right under the grabber: never", 0x60, {0, 0x60, 0, 0, 0}, {0, 5, 0, 0, 0}, {1}, 0},
        {"kind 6 likewise", 0x60, {0, 0x5C, 0, 0, 0}, {0, 6, 0, 0, 0}, {1}, 0},
        {"two objects in one closing", 0x40, {0x90, 0x36, 0x90, 0x44, 0x90}, {0, 3, 0, 2, 0}, {1, 3}, 0x0A},
        {"grabber x 0x0C: the lower bound is 0x00", 0x0C, {0x01, 0x10, 0x00, 0, 0}, {0, 0, 0, 0, 0}, {0, 1, 2}, 0x03},
    };
    for (int form = 0; form < kForms; form++)
    for (const GrabCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", form " + std::to_string(form));
        KitMachine m(catch_program(form));
        prepare_bank18(m);
        m.poke(kGrabberX, {c.grabber_x});
        for (int i = 0; i < 5; i++) {
            m.poke(0xA7D0 + i, {0x00});
            m.poke(0xA7D5 + i, {c.x[i]});
            m.poke(0xA7E4 + i, {c.kind[i]});
        }
        for (int i : c.tested) {
            m.set_registers({{"bc", 0x1357}, {"de", (uint16_t)i}});
            ASSERT_TRUE(m.call("func_18_4897"));
            EXPECT_EQ(m.t->de, i);
            EXPECT_EQ(m.t->bc, 0x1357);
        }
        for (int i = 0; i < 5; i++) EXPECT_EQ(m.peek(0xA7D0 + i), (c.held_mask >> i) & 1) << "object " << i;
        EXPECT_EQ(m.get8("catch_grabbed"), c.held_mask ? 1 : 0);
    }
}

TEST(CatchScreenRoutines, grabber_at_x_0x08_takes_nothing_whatever_the_objects_x) {
    // The lower bound wraps to 0xFC, the upper is 0x0C: no x lies between them.
    KitMachine m(catch_program());
    prepare_bank18(m);
    m.poke(kGrabberX, {0x08});
    for (int x = 0; x < 0x100; x += 1) {
        m.poke(0xA7D5, {(uint8_t)x});
        m.set_registers({{"de", 0x0000}});
        ASSERT_TRUE(m.call("func_18_4897"));
        ASSERT_EQ(m.peek(0xA7D0), 0x00) << "x " << x;
    }
    EXPECT_EQ(m.get8("catch_grabbed"), 0x00);
}

// ---------------------------------------------------------------------------------------------
// The walk-off step 18:4772.

TEST(CatchScreenRoutines, walk_off_step_moves_left_in_the_walking_left_poses_and_ends_at_0xe8) {
    struct Row {
        const char* what;
        uint8_t x, frame_counter, anim;
        uint8_t x_after, anim_after;
        bool ends;
    };
    const Row rows[] = {
        {"at 0xE8: the screen ends, no move", 0xE8, 0x03, 1, 0xE8, 1, true},
        {"bit 1 clear: frame kept", 0x20, 0x01, 1, 0x1F, 1, false},
        {"bit 1 set: frame + 1", 0x20, 0x03, 0, 0x1F, 1, false},
        {"bit 1 set: the frame wraps at 3", 0x20, 0x07, 2, 0x1F, 0, false},
        {"through the left edge", 0x00, 0x01, 2, 0xFF, 2, false},
        {"0xE9 moves on to 0xE8", 0xE9, 0x01, 0, 0xE8, 0, false},
    };
    for (int form = 0; form < kForms; form++)
    for (uint8_t power : {0, 3}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + " power " + std::to_string(power) + ", form " + std::to_string(form));
            KitMachine m(catch_program(form));
            prepare_bank18(m);
            m.set8("player_power", power);
            m.set8("sprite_draw_x", r.x);
            m.set8("sprite_draw_id", 0x99);
            m.set8("map_frame_counter", r.frame_counter);
            m.set8("map_anim_frame", r.anim);
            m.set8("map_state_selector", 9);
            m.set_registers({{"bc", 0x1357}});
            ASSERT_TRUE(m.call("func_18_4772"));
            EXPECT_EQ(m.get8("sprite_draw_x"), r.x_after);
            EXPECT_EQ(m.get8("map_anim_frame"), r.anim_after);
            EXPECT_EQ(m.get8("map_state_selector"), r.ends ? 0x0A : 0x09);
            EXPECT_EQ(m.get8("sprite_draw_id"), r.ends ? 0x99 : kPose[power] + r.anim_after + 5);
            EXPECT_EQ(m.t->bc, 0x1357);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The common tail 18:47AA and the states that run it alone.

TEST(CatchScreenRoutines, states_10_and_11_run_only_the_tail_and_return_to_bank_0x0f) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(catch_cart(true)));
    for (uint8_t state : {10, 11}) {
        for (uint8_t counter : {0x00, 0x01, 0x02, 0x03}) {
            SCOPED_TRACE("state " + std::to_string(state) + " counter " + std::to_string(counter));
            KitMachine m(prog);
            // The caller's bank is 0x05 so that the tail's own return to bank 0x0F shows.
            m.after_start_up(0x05);
            m.fill(0xA600, 0x200, 0x00);
            m.set8("map_state_selector", state);
            m.set8("map_frame_counter", counter);
            m.set8("sprite_draw_x", 0x20);
            m.set8("pad_pressed", 0x01);
            m.log_bus({{0xA24E, 0xA24E}, {0x2000, 0x3FFF}});
            ASSERT_TRUE(m.call("func_18_4512"));
            EXPECT_EQ(m.calls(), (Calls{"func_18_47c5", "func_18_483c", "func_18_483c", "func_18_483c",
                                        "func_18_483c", "func_18_483c", "func_18_506d", "func_3f44"}));
            // current_bank and the bank register: 0x18 for the call, 0x0F by the tail, then the
            // caller's; each time current_bank first.
            std::vector<std::pair<uint16_t, uint8_t>> writes;
            for (const KitBusAccess& a : m.bus_log())
                if (a.write) writes.push_back({a.address == 0xA24E ? 0xA24E : 0x2000, a.value});
            const std::vector<std::pair<uint16_t, uint8_t>> expect = {
                {0xA24E, 0x18}, {0x2000, 0x18}, {0xA24E, 0x0F}, {0x2000, 0x0F}, {0xA24E, 0x05}, {0x2000, 0x05}};
            EXPECT_EQ(writes, expect);
            EXPECT_EQ(m.target_a, 0x0F);
            EXPECT_EQ(m.get8("map_state_selector"), state);
            EXPECT_EQ(m.get8("sprite_draw_x"), 0x20);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Left held while the grabber rises, moves or opens: bank 0x0F sends the figure off.

TEST(CatchScreenRun, left_held_in_states_4_to_6_sends_the_figure_off) {
    for (uint8_t state = 3; state <= 8; state++) {
        for (uint8_t pad : {0x20, 0xDF}) {
            SCOPED_TRACE("state " + std::to_string(state) + " pad " + std::to_string(pad));
            KitMachine m(catch_program());
            prepare_screen(m);
            m.fill(0xA7D0, 5, 0x03);  // the objects parked
            m.fill(0xA7DF, 5, 0xFF);
            m.set8("map_state_selector", state);
            m.set8("map_step_counter", 0x05);
            m.poke(kCarriageX, {0x60});
            m.poke(kGrabberList, {0x22});
            m.set8("map_frame_counter", 0x00);  // this frame is odd, not a fourth one
            m.set8("pad_held", pad);
            ASSERT_TRUE(screen_frame(m));
            bool left = pad & 0x20;
            EXPECT_EQ(m.get8("map_state_selector"), left && state >= 4 && state <= 6 ? 9 : state);
            EXPECT_EQ(m.get8("map_frame_counter"), 0x01);
            EXPECT_FALSE(screen_ended(m));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The open places of the states (the dispatcher's loads of DE, the bit tests, the arrival and
// press tests): a cartridge holding the other forms runs the same frames.

TEST(CatchScreenRun, each_form_of_the_open_places_runs_the_same_frames) {
    struct Row {
        const char* what;
        uint8_t state, frame_before, pressed, x, direction;
        uint8_t state_after, step_after, x_after, anim_after, carriage_after;
    };
    const Row rows[] = {
        {"A: on to the descent, which waits for F AND 3 = 0", 1, 0x00, 0x01, 0x20, 0x00, 2, 0x18, 0x20, 1, 0x60},
        {"A on a fourth frame: the first descent step at once", 1, 0xFF, 0x01, 0x20, 0x00, 2, 0x17, 0x20, 1, 0x60},
        {"no A: the carriage swings right", 1, 0x00, 0xFE, 0x20, 0x00, 1, 0x00, 0x20, 1, 0x61},
        {"no A: the carriage swings left", 1, 0x01, 0x00, 0x20, 0x01, 1, 0x01, 0x20, 1, 0x5F},
        {"walk-in, F 3: a step and the next walking frame", 0, 0x02, 0x00, 0x30, 0x00, 0, 0x00, 0x31, 2, 0x60},
        {"walk-in, F 1: a step, the frame kept", 0, 0x00, 0x00, 0x30, 0x00, 0, 0x00, 0x31, 1, 0x60},
        {"walk-in, even frame: nothing", 0, 0x01, 0x00, 0x30, 0x00, 0, 0x00, 0x30, 1, 0x60},
        {"arrival at 0x20: the carriage starts in the same frame", 0, 0x00, 0x00, 0x20, 0x00, 1, 0x00, 0x20, 1, 0x61},
        {"carry, even frame: one pixel left", 5, 0x01, 0x00, 0x20, 0x00, 5, 0x00, 0x20, 1, 0x5F},
        {"carry, odd frame: nothing", 5, 0x00, 0x00, 0x20, 0x00, 5, 0x00, 0x20, 1, 0x60},
        {"walk-off, odd frame: a step", 9, 0x00, 0x00, 0x20, 0x00, 9, 0x00, 0x1F, 1, 0x60},
        {"walk-off, F 3: a step and the next walking frame", 9, 0x02, 0x00, 0x20, 0x00, 9, 0x00, 0x1F, 2, 0x60},
        {"walk-off, even frame: nothing", 9, 0x01, 0x00, 0x20, 0x00, 9, 0x00, 0x20, 1, 0x60},
    };
    for (int form = 0; form < kForms; form++) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + ", form " + std::to_string(form));
            KitMachine m(catch_program(form));
            prepare_screen(m);
            m.set8("player_power", 2);
            m.fill(0xA7D0, 5, 0x03);
            m.fill(0xA7DF, 5, 0xFF);
            m.poke(kCarriageX, {0x60});
            m.poke(kGrabberX, {0x60});
            m.poke(kGrabberY, {0x3C});
            m.set8("sprite_draw_x", r.x);
            m.set8("sprite_draw_id", 0x99);
            m.set8("map_anim_frame", 1);
            m.set8("map_state_selector", r.state);
            m.set8("map_step_counter", r.direction);
            m.set8("map_frame_counter", r.frame_before);
            m.set8("pad_pressed", r.pressed);
            m.set8("music_request", 0x00);
            ASSERT_TRUE(screen_frame(m));
            EXPECT_EQ(m.get8("map_state_selector"), r.state_after);
            EXPECT_EQ(m.get8("map_step_counter"), r.step_after);
            EXPECT_EQ(m.get8("sprite_draw_x"), r.x_after);
            EXPECT_EQ(m.get8("map_anim_frame"), r.anim_after);
            EXPECT_EQ(m.peek(kCarriageX), r.carriage_after);
            EXPECT_EQ(m.peek(kGrabberX), r.carriage_after);
            EXPECT_EQ(m.peek(kGrabberY), r.step_after == 0x17 ? 0x3D : 0x3C);
            uint8_t id = 0x99;  // kept where the figure does not move
            if (r.x_after != r.x) id = kPose[2] + r.anim_after + (r.state == 0 ? 1 : 5);
            if (r.state == 0 && r.state_after != 0) id = kPose[2];
            EXPECT_EQ(m.get8("sprite_draw_id"), id);
            EXPECT_EQ(m.get8("music_request"), r.state_after == 2 ? 0x08 : 0x00);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The whole screen, frame by frame.

// The scene the set-up leaves: the figure at x 0xF0 (power 1), the carriage at x `carriage_x`,
// the grabber under it at y `grabber_y`, open (list 0x21), the chain hidden; all objects parked
// for good but `moving`, which starts at x `moving_x` with kind 1 (list 0x19).
struct CatchScene {
    uint8_t grabber_y = 0x3C;
    int moving = -1;
    uint8_t moving_x = 0;
    uint8_t carriage_x = 0x60;
};

void prepare_catch(KitMachine& m, const CatchScene& s) {
    prepare_screen(m);
    m.set8("player_power", 1);
    m.set8("lives", 0x05);
    m.set8("catch_grabbed", 0x01);  // left over: the walk-in's arrival clears it
    m.poke(record(1), {s.carriage_x, 0x30, 0x1F});
    m.poke(record(2), {s.carriage_x, s.grabber_y, 0x21});
    for (int k = 3; k <= 6; k++) m.poke(record(k), {s.carriage_x, 0x38, 0xFF});
    for (int i = 0; i < 5; i++) {
        m.poke(record(7 + i), {0x8E, 0x60, 0xFF});
        m.poke(0xA7D0 + i, {0x03});
        m.poke(0xA7D5 + i, {0x8E});
        m.poke(0xA7DA + i, {0x60});
        m.poke(0xA7DF + i, {0xFF});
        m.poke(0xA7E4 + i, {0x05});
    }
    if (s.moving >= 0) {
        m.poke(record(7 + s.moving) + 2, {0x19});
        m.poke(0xA7D0 + s.moving, {0x00});
        m.poke(0xA7D5 + s.moving, {s.moving_x});
        m.poke(0xA7E4 + s.moving, {0x01});
    }
}

// The scene as frame 204 leaves it when the grabber, down at y `grabber_y` + 0x18, has just
// closed: the figure standing at x 0x20, state 4 with the rise's first step made.
void prepare_rise(KitMachine& m, const CatchScene& s) {
    prepare_catch(m, s);
    m.set8("catch_grabbed", 0x00);
    m.set8("sprite_draw_x", 0x20);
    m.set8("sprite_draw_id", kPose[1]);
    m.set8("music_request", 0x08);
    m.set8("map_frame_counter", 204);
    m.set8("map_state_selector", 4);
    m.set8("map_step_counter", 0x1F);
    m.poke(kGrabberY, {(uint8_t)(s.grabber_y + 0x18 - 1)});
    m.poke(kGrabberList, {0x23});
}

// Runs frames until the state is `state` (at most `limit` frames); returns the frames run.
int frames_until_state(KitMachine& m, uint8_t state, int limit) {
    for (int n = 1; n <= limit; n++) {
        ::testing::AssertionResult r = screen_frame(m);
        if (!r) {
            ADD_FAILURE() << r.message();
            return -1;
        }
        if (m.get8("map_state_selector") == state) return n;
    }
    return -1;
}

TEST(CatchScreenRun, a_caught_object_from_the_walk_in_to_the_walk_off) {
    KitMachine m(catch_program());
    // Object 2 moves on even frames from 0xC2: after frame 196, the first closing frame, it is at
    // 0x60, under the grabber at 0x60.
    prepare_catch(m, CatchScene{0x3C, 2, 0xC2});
    // The walk-in: one pixel on each odd frame, the walking frame on those with F AND 3 = 3.
    uint8_t x = 0xF0, anim = 0;
    for (int frame = 1; frame <= 96; frame++) {
        ASSERT_TRUE(screen_frame(m));
        if (frame & 1) {
            x++;
            if (frame & 2) anim = anim == 2 ? 0 : anim + 1;
        }
        ASSERT_EQ(m.get8("sprite_draw_x"), x) << "frame " << frame;
        ASSERT_EQ(m.get8("map_anim_frame"), anim) << "frame " << frame;
        if (frame & 1) {
            ASSERT_EQ(m.get8("sprite_draw_id"), kPose[1] + anim + 1) << "frame " << frame;
        }
        ASSERT_EQ(m.get8("map_state_selector"), 0) << "frame " << frame;
    }
    // 48 steps through the wrap: at x 0x20 after frame 95.
    EXPECT_EQ(x, 0x20);
    EXPECT_EQ(m.get8("catch_grabbed"), 0x01);
    // Frame 97 (odd, F AND 3 = 1) finds the figure there with A pressed: states 0, 1 and 2 in one
    // frame; the carriage does not swing and the grabber does not move yet.
    m.set8("pad_pressed", 0x01);
    ASSERT_TRUE(screen_frame(m));  // frame 97
    m.set8("pad_pressed", 0x00);
    EXPECT_EQ(m.get8("map_frame_counter"), 97);
    EXPECT_EQ(m.get8("map_state_selector"), 2);
    EXPECT_EQ(m.get8("map_step_counter"), 0x18);
    EXPECT_EQ(m.get8("music_request"), 0x08);
    EXPECT_EQ(m.get8("sprite_draw_id"), kPose[1]);
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x20);
    EXPECT_EQ(m.get8("catch_grabbed"), 0x00);
    EXPECT_EQ(m.peek(kCarriageX), 0x60);
    EXPECT_EQ(m.peek(kGrabberY), 0x3C);
    // Frames 98 and 99 wait; 100 (F AND 3 = 0) is the first descent step, then every fourth.
    for (int frame = 98; frame <= 196; frame++) {
        ASSERT_TRUE(screen_frame(m));
        int steps = frame < 100 ? 0 : std::min(24, (frame - 100) / 4 + 1);
        uint8_t y = 0x3C + steps;
        ASSERT_EQ(m.peek(kGrabberY), y) << "frame " << frame;
        ASSERT_EQ(m.get8("map_step_counter"), frame < 196 ? 0x18 - steps : 0) << "frame " << frame;
        // The chain follows the grabber's height.
        ASSERT_EQ(m.peek(record(3) + 2), y >= 0x3E ? 0x20 : 0xFF) << "frame " << frame;
        ASSERT_EQ(m.peek(record(5) + 2), y >= 0x4E ? 0x20 : 0xFF) << "frame " << frame;
        if (frame < 196) {
            ASSERT_EQ(m.get8("map_state_selector"), 2) << "frame " << frame;
        }
    }
    // 96 frames of descent (frames 100-192 step); frame 196 starts the closing and closes once,
    // and the object under the grabber is taken.
    EXPECT_EQ(m.get8("map_state_selector"), 3);
    EXPECT_EQ(m.peek(kGrabberList), 0x22);
    EXPECT_EQ(m.peek(kCarriageX), 0x60);
    EXPECT_EQ(m.peek(0xA7D0 + 2), 0x01);
    EXPECT_EQ(m.get8("catch_grabbed"), 0x01);
    // Closed at frame 200 (0x23); frame 204 starts the rise.
    ASSERT_EQ(frames_until_state(m, 4, 20), 8);
    EXPECT_EQ(m.peek(kGrabberList), 0x23);
    // The rise passes y 0x48 (frame 248) without a miss; its last step (frame 328) still moves
    // and plays the jingle.
    for (int frame = 205; frame <= 328; frame++) ASSERT_TRUE(screen_frame(m));
    EXPECT_EQ(m.get8("map_state_selector"), 4);
    EXPECT_EQ(m.get8("map_step_counter"), 0x00);
    EXPECT_EQ(m.get8("music_request"), 0x16);
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00);
    EXPECT_EQ(m.peek(kGrabberY), 0x54 - 32);
    // Four frames later the carry starts; on even frames from 0x60 to 0x1C; then the opening.
    ASSERT_EQ(frames_until_state(m, 5, 10), 4);
    ASSERT_EQ(frames_until_state(m, 6, 400), 468 - 332);
    EXPECT_EQ(m.peek(kCarriageX), 0x1C);
    EXPECT_EQ(m.peek(kGrabberX), 0x1C);
    EXPECT_EQ(m.peek(record(7 + 2)), 0x1C - 4);  // carried along
    EXPECT_EQ(m.peek(record(7 + 2) + 1), 0x34 + 8);
    ASSERT_EQ(frames_until_state(m, 7, 100), 476 - 468);
    EXPECT_EQ(m.peek(kGrabberList), 0x21);
    // The object drops from y 0x3C when state 7 begins and lands at 0x68: the prize display.
    ASSERT_EQ(frames_until_state(m, 8, 100), 0x68 - 0x3C);
    EXPECT_EQ(m.get8("map_choice"), 0x01);
    EXPECT_EQ(m.get8("map_power_after"), kPowerPrize[1]);
    EXPECT_EQ(m.get8("player_power"), 1);
    m.clear_calls();
    // 20 display calls on fourth frames (524 ... 600); the last applies the power, saves and
    // sends the figure off.
    EXPECT_EQ(frames_until_state(m, 9, 200), 600 - 520);
    EXPECT_EQ(m.get8("player_power"), kPowerPrize[1]);
    EXPECT_EQ(m.calls(), Calls{"func_2937"});
    // The walk-off: from 0x20 to 0xE8 on odd frames (56 steps), then the screen ends.
    EXPECT_EQ(frames_until_state(m, 0x0A, 200), 2 * 56 + 1);
    EXPECT_EQ(m.get8("sprite_draw_x"), 0xE8);
    EXPECT_EQ(m.get8("sprite_draw_id"), kPose[kPowerPrize[1]] + m.get8("map_anim_frame") + 5);
    EXPECT_TRUE(screen_ended(m));
    EXPECT_EQ(m.calls(), (Calls{"func_2937", "func_0f_69fb", "func_0f_6f2b"}));  // once, fade first
    // States 10 and 11 run only the tail: the figure, the grabber and the state stay.
    for (uint8_t state : {0x0A, 0x0B}) {
        m.set8("map_state_selector", state);
        for (int k = 0; k < 4; k++) ASSERT_TRUE(screen_frame(m));
        EXPECT_EQ(m.get8("sprite_draw_x"), 0xE8);
        EXPECT_EQ(m.peek(kGrabberY), 0x34);
        EXPECT_EQ(m.peek(kCarriageX), 0x1C);
        EXPECT_EQ(m.get8("map_state_selector"), state);
    }
}

TEST(CatchScreenRun, an_empty_grabber_that_rises_to_y_0x48_misses) {
    KitMachine m(catch_program());
    prepare_rise(m, CatchScene{0x3C});  // down at 0x54, the first rise step made (0x53)
    // The rise: y 0x54 - k after step k; the twelfth step (frame 248) reaches 0x48: the miss.
    for (int frame = 205; frame <= 248; frame++) {
        ASSERT_TRUE(screen_frame(m));
        if (frame < 248) {
            ASSERT_EQ(m.get8("map_state_selector"), 4) << "frame " << frame;
        }
    }
    EXPECT_EQ(m.peek(kGrabberY), 0x48);
    EXPECT_EQ(m.get8("map_state_selector"), 9);
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x11);
    EXPECT_EQ(m.get8("music_request"), 0x08);  // no jingle
    // The figure walks off from the next odd frame on.
    ASSERT_TRUE(screen_frame(m));
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x1F);
    EXPECT_EQ(m.peek(kGrabberY), 0x48);
}

TEST(CatchScreenRun, an_empty_grabber_that_never_meets_y_0x48_waits_25_steps_then_walks_off) {
    KitMachine m(catch_program());
    // Down at 0x38: the rise stays above 0x48. The carriage near the left end: a short carry.
    prepare_rise(m, CatchScene{0x20, -1, 0, 0x24});
    ASSERT_EQ(frames_until_state(m, 5, 200), 332 - 204);  // 31 more rise steps, to frame 328
    EXPECT_EQ(m.peek(kGrabberY), 0x38 - 32);
    EXPECT_EQ(m.get8("music_request"), 0x08);
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x00);
    EXPECT_EQ(m.peek(kCarriageX), 0x23);  // frame 332 moves at once
    // Carried left on even frames to 0x1C (frame 346), opened on frames 348 and 352.
    ASSERT_EQ(frames_until_state(m, 6, 100), 348 - 332);
    EXPECT_EQ(m.peek(kCarriageX), 0x1C);
    ASSERT_EQ(frames_until_state(m, 7, 100), 356 - 348);
    EXPECT_EQ(m.peek(kGrabberList), 0x21);
    EXPECT_EQ(m.get8("map_step_counter"), 0x18);  // 0x19, and the first step in the same frame
    // 25 steps of four frames, then the change on the fourth frame after the last.
    ASSERT_EQ(frames_until_state(m, 9, 200), 4 * 25);
    EXPECT_EQ(m.get8("sprite_draw_x"), 0x20);
}

}  // namespace
