// The main object engine of bank 0x02: the camera windows of a pass, the steps each slot goes
// through (release, activation, parking, update), the record copies with the contact-box refresh
// and the sprite set-up. Translated and interpreted in lockstep on the synthetic cartridge; the
// state handlers of bank 0x16, the renderer of bank 0x03 and the spawner are stand-ins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

const uint16_t kSlots = 0xAD00, kLastSlot = 0xAEE0;  // slot 15
const uint16_t kEngineLastX = 0xAF24, kWaiting = 0xAF40, kActive = 0xAF41;
const uint16_t kCurObject = 0xFFD0;

// The sprite-set tables of bank 0x02, with synthetic contents: per kind a sprite, per sprite the
// address of a 4-byte box. Sprites 0x00, 0x05, 0x7F, 0x80 and 0xFF have boxes in both sets.
const uint16_t kKindSprites[2] = {0x4B61, 0x4BC1};
const uint16_t kBoxWords[2] = {0x4737, 0x4935};
const uint8_t kBoxSprites[] = {0x00, 0x05, 0x7F, 0x80, 0xFE};

uint16_t box_address(int set, uint8_t sprite) {
    int k = 0;
    while (kBoxSprites[k] != sprite) k++;
    return (uint16_t)(0x6000 + set * 0x100 + k * 4);
}
std::vector<uint8_t> box_of(int set, uint8_t sprite) {
    uint8_t b = (uint8_t)(set * 0x40 + (sprite & 0x3F) + (sprite >> 7) * 0x80);
    return {b, (uint8_t)(b + 1), (uint8_t)(b + 2), (uint8_t)(b + 3)};
}
uint8_t kind_sprite(int set, uint8_t kind) { return (uint8_t)(0x20 + set * 0x30 + kind); }

struct Engine {
    uint16_t margin = 0x0150;        // activate_margin_x, the operand of the pass's first load
    std::string handler = "ret";     // the bank-0x16 update of cur_object
};

// The pass from 02:4000: its two interpreted instructions (the margin load and the three-byte
// load of camera_x) laid in as the cartridge holds them; then the listed pass.
KitCart engine_cart(const Engine& e) {
    KitCart cart;
    char prologue[128];
    std::snprintf(prologue, sizeof prologue,
                  ".section 02:4000\nfunc_02_4000:\n        ld de,0x%04X\n        ld a,(camera_x)\n", e.margin);
    cart.listings = {prologue};
    cart.stand_ins = {
        {"func_02_4c31"},              // the spawner
        {"func_16_4000", e.handler},   // the state handlers' update
        {"func_03_4000"},              // the renderer
        // The release: the count of the object's kind of slot down, cur_object cleared, stop 2.
        {"func_16_72d7", R"(ld hl,engine_counters_af40
ldh a,(object_status)
cp 0x01
jr z,.count
inc hl
.count:
dec (hl)
ld hl,cur_object
ld b,0x20
xor a
.clear:
ld (hl+),a
dec b
jr nz,.clear
ld a,0x02
ld (engine_stop),a
ret)"},
    };
    for (int set = 0; set < 2; set++) {
        std::vector<uint8_t> kinds;
        for (int k = 0; k < 0x60; k++) kinds.push_back(kind_sprite(set, (uint8_t)k));
        cart.data.push_back({0x02, kKindSprites[set], kinds});
        for (uint8_t s : kBoxSprites) {
            uint16_t word = (uint16_t)(kBoxWords[set] + 2 * s);
            uint16_t at = box_address(set, s);
            cart.data.push_back({0x02, word, {(uint8_t)(at & 0xFF), (uint8_t)(at >> 8)}});
            cart.data.push_back({0x02, at, box_of(set, s)});
        }
    }
    return cart;
}

// A slot's record; coordinates are stored high byte first.
struct Slot {
    uint16_t x = 0, y = 0;
    uint8_t kind = 0x05;
    uint16_t link = 0xAB0E;
    uint8_t status = 0;
    uint8_t sprite = 0x05;
    uint8_t saved_hide = 0x41, hide = 0x62;
    uint8_t carry = 0x08;
};
std::vector<uint8_t> record(const Slot& s) {
    std::vector<uint8_t> r(0x20);
    for (int k = 0; k < 0x20; k++) r[k] = (uint8_t)(0x90 + k);  // work bytes: something to keep
    r[0] = (uint8_t)(s.x >> 8), r[1] = (uint8_t)s.x;
    r[3] = (uint8_t)(s.y >> 8), r[4] = (uint8_t)s.y;
    r[5] = s.kind, r[6] = (uint8_t)(s.link >> 8), r[7] = (uint8_t)s.link;
    r[8] = s.status, r[0x0B] = s.sprite;
    r[0x11] = s.saved_hide, r[0x12] = s.hide, r[0x17] = s.carry;
    return r;
}
std::vector<uint8_t> peek_n(KitMachine& m, uint16_t at, size_t n) {
    std::vector<uint8_t> v;
    for (size_t k = 0; k < n; k++) v.push_back(m.peek((uint16_t)(at + k)));
    return v;
}

// The camera, player and engine as a level leaves them between passes; slots all free.
struct Scene {
    uint16_t camera_x = 0x0400, camera_y = 0x0200, last_x = 0x0400;
    uint16_t player_x = 0x0420, player_y = 0x0230;
    uint8_t parity = 0, counter = 0x10;  // the pass toggles the parity to 1 and counts 0x11
    uint8_t sprite_set = 0;
};
void prepare(KitMachine& m, const Scene& s) {
    m.after_start_up(0x02);
    m.fill(kSlots, 0x200, 0x00);
    m.fill(0xAF00, 0x100, 0x00);
    m.set16("camera_x", s.camera_x);
    m.set16("camera_y", s.camera_y);
    m.set16("player_x", s.player_x);
    m.set16("player_y", s.player_y);
    m.poke(kEngineLastX, {(uint8_t)(s.last_x >> 8), (uint8_t)s.last_x});
    m.set8("engine_frame_parity", s.parity);
    m.set8("object_frame_counter", s.counter);
    m.set8("engine_sprite_table", s.sprite_set);
    m.poke(kWaiting, {5, 7});
}

uint16_t near_edge(uint16_t camera, uint16_t margin) { return camera < margin ? 0 : (uint16_t)(camera - margin); }
uint16_t far_edge(uint16_t camera, uint16_t margin) { return (uint16_t)(camera + margin); }
std::vector<uint8_t> window(uint16_t camera, uint16_t margin) {
    uint16_t f = far_edge(camera, margin), n = near_edge(camera, margin);
    return {(uint8_t)(f >> 8), (uint8_t)f, (uint8_t)(n >> 8), (uint8_t)n};
}

// ---------------------------------------------------------------------------------------------
// The camera windows, the spawn edge and the player's reference point.

struct WindowCase {
    const char* what;
    uint16_t margin, camera_x, camera_y, last_x;
};

TEST(GameObjectEngine, the_pass_sets_the_windows_the_spawn_edge_and_the_player_point) {
    const WindowCase cases[] = {
        {"near edge borrows, moved right", 0x0150, 0x0100, 0x0030, 0x00F0},
        {"moved left", 0x0150, 0x0345, 0x0200, 0x0400},
        {"moved left within the high byte", 0x0150, 0x0345, 0x0200, 0x0346},
        {"unmoved", 0x0150, 0x0345, 0x0060, 0x0345},
        {"one pixel right, far spawn edge 0x01F7", 0x0150, 0x0087, 0x0100, 0x0086},
        {"far edge past 0xFFFF, not clamped", 0x0150, 0xFF40, 0xFFC0, 0xFF00},
        {"margin 0x0270", 0x0270, 0x0500, 0x0100, 0x0480},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        e.margin = c.margin;
        KitProgram prog;
        ASSERT_TRUE(prog.build(engine_cart(e)));
        KitMachine m(prog);
        Scene s;
        s.camera_x = c.camera_x, s.camera_y = c.camera_y, s.last_x = c.last_x;
        s.player_x = 0x00FC, s.player_y = 0x01F0;
        prepare(m, s);
        m.poke(0xAF00, {0x3C, 0x5A});  // the last spawn edge
        m.log_bus({{0xAF00, 0xAF1D}, {0xAF22, 0xAF22}});
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02_4000"));

        uint16_t high = c.margin & 0xFF00;
        EXPECT_EQ(peek_n(m, 0xAF0A, 4), window(c.camera_x, c.margin)) << "activate_window_x";
        EXPECT_EQ(peek_n(m, 0xAF12, 4), window(c.camera_x, high | 0x70)) << "spawn_window_x";
        EXPECT_EQ(peek_n(m, 0xAF1A, 4), window(c.camera_x, high | 0xA0)) << "keep_window_x";
        EXPECT_EQ(peek_n(m, 0xAF0E, 4), window(c.camera_y, 0x0060)) << "activate_window_y";
        EXPECT_EQ(peek_n(m, 0xAF16, 4), window(c.camera_y, 0x00A0)) << "keep_window_y";

        uint8_t direction, edge_high, edge_low;
        if (c.camera_x < c.last_x) {
            uint16_t edge = near_edge(c.camera_x, high | 0x70);
            direction = 0xFF, edge_high = (uint8_t)(edge >> 8), edge_low = (uint8_t)(edge & 0xF8);
        } else if (c.camera_x > c.last_x) {
            uint16_t edge = far_edge(c.camera_x, high | 0x70);
            direction = 0x01, edge_high = (uint8_t)(edge >> 8), edge_low = (uint8_t)(edge & 0xF8);
        } else {
            direction = (uint8_t)c.camera_x, edge_high = 0xFF, edge_low = 0x5A;
        }
        EXPECT_EQ(m.get8("spawn_direction"), direction);
        EXPECT_EQ(m.peek(0xAF00), edge_high);
        EXPECT_EQ(m.peek(0xAF01), edge_low);
        EXPECT_EQ(peek_n(m, kEngineLastX, 2), (std::vector<uint8_t>{(uint8_t)(c.camera_x >> 8), (uint8_t)c.camera_x}));
        // player_x 0x00FC + 8, player_y 0x01F0 + 0x20, low bytes first.
        EXPECT_EQ(peek_n(m, 0xAF30, 4), (std::vector<uint8_t>{0x04, 0x01, 0x10, 0x02}));
        EXPECT_EQ(m.calls(), Calls{"func_02_4c31"});

        // Each window far edge first, high before low; the horizontal ones, the spawn direction
        // and edge, then the vertical ones.
        std::vector<uint16_t> order;
        for (uint16_t a = 0xAF0A; a < 0xAF0E; a++) order.push_back(a);
        for (uint16_t a = 0xAF12; a < 0xAF16; a++) order.push_back(a);
        for (uint16_t a = 0xAF1A; a < 0xAF1E; a++) order.push_back(a);
        order.push_back(0xAF22);
        order.push_back(0xAF00);
        if (c.camera_x != c.last_x) order.push_back(0xAF01);
        for (uint16_t a = 0xAF0E; a < 0xAF12; a++) order.push_back(a);
        for (uint16_t a = 0xAF16; a < 0xAF1A; a++) order.push_back(a);
        order.push_back(0xAF08);  // then the slot loop's engine_frame_parity
        std::vector<uint16_t> written;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) written.push_back(a.address);
        EXPECT_EQ(written, order);
    }
}

// ---------------------------------------------------------------------------------------------
// One occupied slot (slot 15, the last, so that the engine bytes it leaves stay after the pass)
// through one pass. The scene's windows: activate_window_x 0x02B0-0x0550, keep_window_x
// 0x0260-0x05A0 (margin 0x0150, camera_x 0x0400), activate_window_y 0x01A0-0x0260,
// keep_window_y 0x0160-0x02A0 (camera_y 0x0200).

enum Outcome { kNothing, kRelease, kActivate, kPark, kUpdate };

struct StepCase {
    const char* what;
    uint8_t status;
    bool odd;            // object_frame_counter odd once the pass has counted
    uint16_t x, y;
    uint8_t link_high;   // 0xAB from the level list, 0xAD made by another object
    uint8_t cur_kind;    // object_kind left in cur_object by the slot before
    Outcome outcome;
};

TEST(GameObjectEngine, each_slot_status_goes_through_its_steps_by_the_clock_and_the_windows) {
    const uint16_t kIn = 0x0400, kInY = 0x0200;
    const StepCase cases[] = {
        {"free slot", 0, true, 0x0700, kInY, 0xAB, 0x05, kNothing},
        {"free slot, even", 0, false, kIn, 0x0400, 0xAB, 0x05, kNothing},
        {"waiting, odd, left of keep_window_x", 1, true, 0x025F, kInY, 0xAB, 0x05, kRelease},
        {"waiting, odd, right of keep_window_x", 1, true, 0x05A1, kInY, 0xAB, 0x05, kRelease},
        {"waiting, odd, at the far keep edge", 1, true, 0x05A0, kInY, 0xAB, 0x05, kNothing},
        {"waiting, odd, inside both activation windows", 1, true, kIn, kInY, 0xAB, 0x05, kNothing},
        {"waiting, even, at the near x and far y activation edges", 1, false, 0x02B0, 0x0260, 0xAB, 0x05, kActivate},
        {"waiting, even, at the far x and near y activation edges", 1, false, 0x0550, 0x01A0, 0xAD, 0x10, kActivate},
        {"waiting, even, left of activate_window_x", 1, false, 0x02AF, kInY, 0xAB, 0x05, kNothing},
        {"waiting, even, right of activate_window_x", 1, false, 0x0551, kInY, 0xAB, 0x05, kNothing},
        {"waiting, even, above activate_window_y", 1, false, kIn, 0x019F, 0xAB, 0x05, kNothing},
        {"waiting, even, below activate_window_y", 1, false, kIn, 0x0261, 0xAB, 0x05, kNothing},
        {"waiting, even, outside keep_window_x", 1, false, 0x05A1, kInY, 0xAB, 0x05, kNothing},
        {"active, odd, inside", 2, true, kIn, kInY, 0xAB, 0x05, kUpdate},
        {"active, odd, at the near keep edge", 2, true, 0x0260, kInY, 0xAB, 0x05, kUpdate},
        {"active, odd, outside keep_window_x", 2, true, 0x0100, kInY, 0xAB, 0x05, kRelease},
        {"active, odd, below keep_window_y: parking waits", 2, true, kIn, 0x02A1, 0xAB, 0x05, kUpdate},
        {"active, even, outside keep_window_x: release waits", 2, false, 0x05A1, kInY, 0xAB, 0x05, kUpdate},
        {"active, even, at the keep_window_y edges", 2, false, kIn, 0x02A0, 0xAB, 0x05, kUpdate},
        {"active, even, at the near keep_window_y edge", 2, false, kIn, 0x0160, 0xAB, 0x05, kUpdate},
        {"active, even, below keep_window_y", 2, false, kIn, 0x02A1, 0xAB, 0x05, kPark},
        {"active, even, above keep_window_y", 2, false, kIn, 0x015F, 0xAB, 0x11, kPark},
        {"active, even, below, kind 0x10 left in cur_object", 2, false, kIn, 0x02A1, 0xAB, 0x10, kRelease},
        {"active, even, below, made by another object", 2, false, kIn, 0x02A1, 0xAD, 0x05, kRelease},
        {"status 3, even, inside", 3, false, kIn, kInY, 0xAB, 0x05, kUpdate},
        {"status 3, even, below keep_window_y", 3, false, kIn, 0x02A1, 0xAB, 0x05, kPark},
        {"status 3, odd, outside keep_window_x", 3, true, 0x05A1, kInY, 0xAD, 0x05, kRelease},
    };
    KitProgram prog;
    ASSERT_TRUE(prog.build(engine_cart(Engine{})));
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(prog);
        Scene s;
        s.counter = c.odd ? 0x10 : 0x11;  // counted to 0x11 or 0x12 by the pass
        prepare(m, s);
        Slot slot;
        slot.x = c.x, slot.y = c.y, slot.status = c.status, slot.link = (uint16_t)(c.link_high << 8 | 0x0E);
        std::vector<uint8_t> before = record(slot);
        m.poke(kLastSlot, before);
        m.fill(kCurObject, 0x20, 0x00);
        m.set8("object_kind", c.cur_kind);
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02_4000"));

        EXPECT_EQ(m.get8("object_frame_counter"), c.odd ? 0x11 : 0x12);
        std::vector<uint8_t> after = before;
        Calls calls;
        uint8_t stop = 0, waiting = 5, active = 7;
        switch (c.outcome) {
        case kNothing:
            break;
        case kRelease:
            after.assign(0x20, 0);
            for (int k = 0; k < 4; k++) after[0x13 + k] = box_of(0, 0x00)[k];
            calls.push_back("func_16_72d7");
            stop = 2;
            (c.status == 1 ? waiting : active)--;
            break;
        case kActivate:
            after[8] = 2, after[0x12] = before[0x11];
            stop = 1, waiting = 4, active = 8;
            break;
        case kPark:
            after[8] = 1, after[0x11] = before[0x12], after[0x12] = 0;
            stop = 3, waiting = 6, active = 6;
            break;
        case kUpdate:
            // Copied in, updated by nothing, copied back with the box of its sprite; the
            // contact bits stay, since the update did not run the behaviour.
            for (int k = 0; k < 4; k++) after[0x13 + k] = box_of(0, slot.sprite)[k];
            calls = {"func_16_4000", "func_03_4000"};
            break;
        }
        calls.push_back("func_02_4c31");
        EXPECT_EQ(peek_n(m, kLastSlot, 0x20), after);
        EXPECT_EQ(m.calls(), calls);
        EXPECT_EQ(m.get8("engine_stop"), stop);
        EXPECT_EQ(m.peek(kWaiting), waiting);
        EXPECT_EQ(m.peek(kActive), active);
        if (c.outcome == kUpdate) {
            EXPECT_EQ(peek_n(m, kCurObject, 0x20), after) << "cur_object";
        } else if (c.outcome != kRelease) {
            EXPECT_EQ(m.get8("object_kind"), c.cur_kind) << "cur_object is not touched";
        }
    }
}

TEST(GameObjectEngine, the_clock_counts_every_second_pass_and_contact_bits_wait_for_the_behaviour) {
    // The update stand-in runs the behaviour (engine_update_done = 1) on passes with parity 1.
    Engine e;
    e.handler = "ld a,(engine_frame_parity)\nld (engine_update_done),a\nret";
    KitProgram prog;
    ASSERT_TRUE(prog.build(engine_cart(e)));
    KitMachine m(prog);
    Scene s;
    s.parity = 0, s.counter = 0x41;
    prepare(m, s);
    Slot slot;
    slot.x = 0x0400, slot.y = 0x0200, slot.status = 2;
    m.poke(kLastSlot, record(slot));
    const uint8_t parity[] = {1, 0, 1, 0};
    const uint8_t counter[] = {0x42, 0x42, 0x43, 0x43};
    for (int pass = 0; pass < 4; pass++) {
        SCOPED_TRACE(pass);
        m.poke(kLastSlot + 0x17, {0x12});  // contact bits since the object's last turn
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02_4000"));
        EXPECT_EQ(m.get8("engine_frame_parity"), parity[pass]);
        EXPECT_EQ(m.get8("object_frame_counter"), counter[pass]);
        EXPECT_EQ(m.peek(kLastSlot + 0x17), parity[pass] ? 0x00 : 0x12) << "object_carry";
        EXPECT_EQ(m.get8("engine_update_done"), 0);
        EXPECT_EQ(m.calls(), (Calls{"func_16_4000", "func_03_4000", "func_02_4c31"}));
    }
}

TEST(GameObjectEngine, a_pass_over_sixteen_slots_runs_translated_and_sets_each_slot_up_in_turn) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(engine_cart(Engine{})));
    KitMachine m(prog);
    Scene s;
    s.counter = 0x11;  // even once counted: activation and parking
    prepare(m, s);
    for (int k = 0; k < 16; k++) {
        Slot slot;
        slot.x = (uint16_t)(0x0300 + 0x30 * k), slot.y = k % 5 == 4 ? 0x02C0 : 0x0200;
        slot.status = (uint8_t)(k % 4);
        m.poke((uint16_t)(kSlots + 0x20 * k), record(slot));
    }
    m.log_bus({{0xAF28, 0xAF29}, {0xAF2E, 0xAF2E}, {0xAF3E, 0xAF3E}});
    m.clear_calls();
    ASSERT_TRUE(m.call("func_02_4000"));
    EXPECT_TRUE(m.listed_fallback_sites().empty());
    // Before each slot's steps: engine_stop, engine_object_contact, then the status byte's address.
    std::vector<std::pair<uint16_t, uint8_t>> heads;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && (a.address != 0xAF3E || a.value == 0)) heads.push_back({a.address, a.value});
    std::vector<std::pair<uint16_t, uint8_t>> expected;
    for (int k = 0; k < 16; k++) {
        uint16_t p = (uint16_t)(kSlots + 0x20 * k + 8);
        expected.insert(expected.end(), {{0xAF3E, 0}, {0xAF2E, 0}, {0xAF28, (uint8_t)(p >> 8)}, {0xAF29, (uint8_t)p}});
    }
    EXPECT_EQ(heads, expected);
    // Slots 2, 3, 6, 7, 10, 11, 14, 15 are active; 14 lies below keep_window_y and is parked.
    Calls calls;
    for (int k : {2, 3, 6, 7, 10, 11, 15}) {
        (void)k;
        calls.push_back("func_16_4000");
        calls.push_back("func_03_4000");
    }
    calls.push_back("func_02_4c31");
    EXPECT_EQ(m.calls(), calls);
    EXPECT_EQ(m.peek(kSlots + 0x20 * 14 + 8), 1) << "parked";
    EXPECT_EQ(m.peek(kSlots + 0x20 * 5 + 8), 2) << "activated";
    EXPECT_EQ(m.peek(kSlots + 0x20 * 9 + 8), 1) << "waiting below activate_window_y";
}

// ---------------------------------------------------------------------------------------------
// The copies' box refresh, the release and the sprite set-up, called on their own.

TEST(GameObjectEngine, the_copy_back_refreshes_the_box_from_the_sprites_word_with_a_nine_bit_offset) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(engine_cart(Engine{})));
    for (int set = 0; set < 2; set++) {
        for (uint8_t sprite : {0x00, 0x7F, 0x80, 0xFE}) {
            SCOPED_TRACE(std::to_string(set) + " sprite " + std::to_string(sprite));
            KitMachine m(prog);
            prepare(m, Scene{});
            m.set8("engine_sprite_table", (uint8_t)set);
            m.poke(0xAF28, {0xAD, 0x6D});  // engine_slot_ptr, high byte first: record 0xAD60
            Slot slot;
            std::vector<uint8_t> cur = record(slot);
            cur[0x0B] = sprite;
            m.poke(kCurObject, cur);
            ASSERT_TRUE(m.call("func_02_41ba"));
            std::vector<uint8_t> expected = cur;
            for (int k = 0; k < 4; k++) expected[0x13 + k] = box_of(set, sprite)[k];
            EXPECT_EQ(peek_n(m, 0xAD60, 0x20), expected);
            EXPECT_EQ(peek_n(m, kCurObject, 0x20), expected);
        }
    }
}

TEST(GameObjectEngine, a_release_leaves_only_the_box_of_sprite_0_in_the_slot) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(engine_cart(Engine{})));
    for (int set = 0; set < 2; set++) {
        SCOPED_TRACE(set);
        KitMachine m(prog);
        Scene s;
        s.sprite_set = (uint8_t)set;
        prepare(m, s);
        m.set8("object_frame_counter", 0x23);
        m.poke(0xAF1A, {0x02, 0x00, 0x01, 0x00});  // keep_window_x 0x0100-0x0200
        Slot slot;
        slot.x = 0x0201, slot.status = 2;
        m.poke(0xADA0, record(slot));
        m.poke(0xAF28, {0xAD, 0xA8});
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02_426d"));
        std::vector<uint8_t> expected(0x20, 0);
        for (int k = 0; k < 4; k++) expected[0x13 + k] = box_of(set, 0x00)[k];
        EXPECT_EQ(peek_n(m, 0xADA0, 0x20), expected);
        EXPECT_EQ(m.calls(), Calls{"func_16_72d7"});
        EXPECT_EQ(m.peek(0xAF2A), 0) << "engine_window_hit";
    }
}

TEST(GameObjectEngine, the_sprite_set_up_gives_the_kinds_sprite_and_clears_the_work_bytes) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(engine_cart(Engine{})));
    struct SetUpCase {
        int set;
        uint8_t kind, link_high;
    } cases[] = {{0, 0x05, 0xAB}, {1, 0x5F, 0xAC}, {0, 0x12, 0xAD}, {1, 0x12, 0xAE}};
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.set) + " link " + std::to_string(c.link_high));
        KitMachine m(prog);
        prepare(m, Scene{});
        m.set8("engine_sprite_table", (uint8_t)c.set);
        std::vector<uint8_t> cur(0x20, 0xEE);
        cur[5] = c.kind, cur[6] = c.link_high, cur[7] = 0x20, cur[0x0B] = 0x33;
        m.poke(kCurObject, cur);
        m.set8("spawn_template", 0x24, 2);
        ASSERT_TRUE(m.call("func_02_4240"));
        std::vector<uint8_t> expected = cur;
        uint8_t template_attr = 0x24;
        if (c.link_high < 0xAD) {
            expected[0x0B] = kind_sprite(c.set, c.kind);
            expected[0x0D] = 0x24;
            for (int k = 0x0E; k <= 0x1E; k++) expected[k] = 0;  // 0xFFDE-0xFFEE; object_aux stays
            template_attr = 0;
        }
        EXPECT_EQ(peek_n(m, kCurObject, 0x20), expected);
        EXPECT_EQ(m.peek(0xAF38), template_attr);
    }
}

}  // namespace
