// The object update of bank 0x16: the entry's early returns and its thinning of the updates to
// the slot's frames, the two kind tables, the knock-back path of an object that was hit, and the
// release of an object's slot. Translated and interpreted in lockstep on the synthetic cartridge;
// the bank-0x02 services the update reaches through the home trampolines, the renderer and the
// kind handlers are stand-ins (kind_update_kit.h): the contact reaction is kHitContact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

const uint16_t kCurObject = 0xFFD0;
const std::string kContact = "func_02_45aa";
const std::string kHandler0 = kUpdateKindHandler[0], kHandler1 = kUpdateKindHandler[1];
// The probes' far calls reach these stand-ins: right side 0x3BB8, left side 0x3C1C, floor 0x3B40.
const std::string kRight = "func_02_443c", kLeft = "func_02_44ea", kFloor = "func_02_4358";

// The cart of these tests: the hitting contact reaction, the sprite tables and the speed curve.
KindUpdateCart entry_cart() {
    KindUpdateCart uc;
    uc.contact = kHitContact;
    uc.object_tables = true;
    return uc;
}

// What the three probes the knock-back makes leave in engine_flags_af2f.
void set_probes(KitMachine& m, uint8_t right, uint8_t left, uint8_t floor) {
    set_probe_result(m, "func_3bb8", right);
    set_probe_result(m, "func_3c1c", left);
    set_probe_result(m, "func_3b40", floor);
}

// The rise curve of the knock-back starts at 16:74A4, index 0x1C of the speed curve; the fall
// curve at its start, and stays at entry 0x15 once the limit is reached.
uint8_t rise_step(int k) { return kSpeedStepBytes.at(0x1C + k); }
uint8_t fall_step(int k) { return kSpeedStepBytes.at(k < 0x15 ? k : 0x15); }

// ---------------------------------------------------------------------------------------------
// The entry, one update per row.

struct EntryCase {
    const char* what = "";
    uint8_t hurt = 0, screen = 0, contact_stop = 0;
    int slot = 0;
    uint8_t parity = 0, state = 1, sprite_set = 0, kind = 0x05;
    bool contact = true;   // the contact handling ran
    std::string handler;   // the kind handler that ran, or none
    bool done = true;      // engine_update_done afterwards
};

TEST(GameObjectUpdate, the_entry_returns_early_thins_out_updates_and_picks_the_kind_table) {
    std::vector<EntryCase> cases;
    cases.reserve(32);  // the rows are filled in through references
    auto row = [&cases](const char* what) -> EntryCase& {
        cases.push_back(EntryCase{});
        cases.back().what = what;
        return cases.back();
    };
    EntryCase& hurt = row("the player's defeat sequence: nothing runs, nothing is written");
    hurt.hurt = 0xFF, hurt.screen = 1, hurt.contact = false, hurt.done = false;
    EntryCase& screen = row("the special screen");
    screen.screen = 1, screen.handler = kHandler0;
    EntryCase& stop = row("the contact handling stops the update");
    stop.contact_stop = 1, stop.done = false;
    for (int slot = 0; slot < 2; slot++)
        for (uint8_t parity = 0; parity < 2; parity++)
            for (uint8_t state = 0; state < 2; state++) {
                EntryCase& c = row("slot, parity, state");
                c.slot = slot, c.parity = parity, c.state = state;
                bool runs = state == 0 || parity == (slot & 1);
                c.handler = runs ? kHandler0 : "";
                c.done = runs;
            }
    EntryCase& second = row("the second object set");
    second.sprite_set = 1, second.handler = kHandler1;
    row("a kind whose word is 0x4100").kind = 0x07;
    EntryCase& second_word = row("the same kind in the second set");
    second_word.kind = 0x07, second_word.sprite_set = 1, second_word.handler = kHandler1;

    KindUpdateCart uc = entry_cart();
    uc.kind_words = {{0, 0x07, 0x4100}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(uc)));
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", slot " + std::to_string(c.slot) + " parity " +
                     std::to_string(c.parity) + " state " + std::to_string(c.state));
        KitMachine m(prog);
        ObjectUpdateScene s;
        s.parity = c.parity, s.sprite_set = c.sprite_set;
        prepare_object_update(m, s);
        m.set8("player_hurt_state", c.hurt);
        m.set8("special_screen_request", c.screen);
        m.poke(kUpdateContactStop, {c.contact_stop});
        m.poke(kUpdateSeenHide, {0xEE});
        UpdateObject o;
        o.state = c.state, o.kind = c.kind, o.hide = 0x41;
        m.poke(kCurObject, update_record(o));
        m.clear_calls();
        m.log_bus({{0xFF80, 0xFFFE}, {0xAF00, 0xAFFF}});
        ASSERT_TRUE(update_direct(m, c.slot));

        Calls calls;
        if (c.contact) calls.push_back(kContact);
        if (!c.handler.empty()) calls.push_back(c.handler);
        EXPECT_EQ(m.calls(), calls);
        EXPECT_EQ(m.get8("engine_update_done"), c.done ? 1 : 0);
        uint8_t hide = c.screen && c.hurt != 0xFF ? 0x00 : 0x41;
        EXPECT_EQ(m.get8("object_hide"), hide);
        if (c.contact) {
            EXPECT_EQ(m.peek(kUpdateSeenHide), hide) << "object_hide at the contact handling";
        } else {
            for (const KitBusAccess& a : m.bus_log()) EXPECT_FALSE(a.write) << a;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Over frames, as the slot loop runs two objects in slots 0 and 1.

TEST(GameObjectUpdate, a_set_up_object_runs_on_its_slots_frames_once_per_counter_value) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(entry_cart())));
    KitMachine m(prog);
    prepare_object_update(m);
    UpdateObject o;
    o.state = 0;
    for (int slot = 0; slot < 2; slot++) m.poke(update_slot_address(slot), update_record(o));

    std::vector<uint8_t> counters[2];
    for (int frame = 0; frame < 9; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        update_next_frame(m);
        uint8_t parity = m.get8("engine_frame_parity");
        for (int slot = 0; slot < 2; slot++) {
            uint16_t at = update_slot_address(slot);
            uint8_t state = m.peek((uint16_t)(at + 0x0F));
            m.poke((uint16_t)(at + 0x17), {0x10});  // the player touched the object
            m.clear_calls();
            ASSERT_TRUE(update_slot(m, slot));
            bool runs = state == 0 || parity == (slot & 1);
            EXPECT_EQ(m.call_count(kHandler0), runs ? 1 : 0) << "slot " << slot;
            EXPECT_EQ(m.peek((uint16_t)(at + 0x17)), runs ? 0x00 : 0x10) << "object_carry, slot " << slot;
            EXPECT_EQ(m.peek((uint16_t)(at + 0x0F)), 1) << "set up on its first update";
            if (runs && state != 0) counters[slot].push_back(m.get8("object_frame_counter"));
        }
    }
    // After the set-up, each object sees every counter value once.
    for (int slot = 0; slot < 2; slot++) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        ASSERT_GE(counters[slot].size(), 4u);
        for (size_t k = 1; k < counters[slot].size(); k++)
            EXPECT_EQ(counters[slot][k], (uint8_t)(counters[slot][k - 1] + 1));
    }
}

// ---------------------------------------------------------------------------------------------
// The knock-back path.

struct Knock {
    KitProgram prog;
    std::unique_ptr<KitMachine> m;
    explicit Knock(const UpdateObject& o, const UpdatePlayer& p = UpdatePlayer{}) {
        EXPECT_TRUE(prog.build(kind_update_cart(entry_cart())));
        m = std::make_unique<KitMachine>(prog);
        ObjectUpdateScene s;
        s.player = p;
        prepare_object_update(*m, s);
        m->poke(kCurObject, update_record(o));
    }
    // One update of slot 0 on its own frame (parity 0), the probes giving these results.
    ::testing::AssertionResult update(uint8_t right = 0, uint8_t left = 0, uint8_t floor = 0) {
        set_probes(*m, right, left, floor);
        m->clear_calls();
        return update_direct(*m, 0);
    }
};

struct FirstCase {
    const char* what;
    uint16_t player_x;
    uint8_t state, facing;
};

TEST(GameObjectUpdate, the_first_update_after_a_hit_turns_the_object_away_from_the_player) {
    const FirstCase cases[] = {
        {"player to the right: left, state 2", 0x0441, 2, 0x00},
        {"player to the right, high bytes differ", 0x0500, 2, 0x00},
        {"player to the left: right, state 1", 0x043F, 1, 0x20},
        {"player to the left, high bytes differ", 0x03FF, 1, 0x20},
        {"player at the same X: right, state 1", 0x0440, 1, 0x20},
    };
    for (const FirstCase& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateObject o;
        o.x = 0x0440, o.state = 0, o.special = 1, o.facing = 0x20;
        UpdatePlayer p;
        p.x = (uint16_t)(c.player_x - 8);  // player_box X = player_x + 8
        Knock k(o, p);
        ASSERT_TRUE(k.update());
        EXPECT_EQ(k.m->calls(), Calls{kContact});
        EXPECT_EQ(k.m->get8("object_state"), c.state);
        EXPECT_EQ(k.m->get8("object_attr", 1), c.facing);
        EXPECT_EQ(object_x(*k.m), 0x0440) << "no step on this update";
        EXPECT_EQ(object_y(*k.m), 0x0220);
        EXPECT_EQ(k.m->get8("engine_update_done"), 1);
    }
}

// Through the harness's whole updates: the object in slot 0 runs on the frames of parity 0, each
// after a frame on which the entry returned after the contact reaction.
TEST(GameObjectUpdate, the_rise_takes_fifteen_updates_and_24_pixels_then_the_fall_begins) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(entry_cart())));
    for (uint8_t state = 1; state <= 2; state++) {
        SCOPED_TRACE("state " + std::to_string(state));
        KitMachine m(prog);
        ObjectUpdateHarness h(m, "func_16_4000", 0);
        h.through_entry = true;
        h.start();
        m.set8("player_hurt_state", 0);
        m.set8("special_screen_request", 0);
        m.fill(0xDC00, 0x10, 0x00);
        set_probes(m, 0, 0, 0);
        UpdateObject o;
        o.state = state, o.special = 1, o.timer = 0;
        m.poke(kCurObject, update_record(o));
        int risen = 0;
        for (int n = 1; n <= 15; n++) {
            SCOPED_TRACE("update " + std::to_string(n));
            m.clear_calls();
            ASSERT_TRUE(h.update());
            ASSERT_EQ(h.frames, 2 * n);
            risen += rise_step(n - 1);
            EXPECT_EQ(object_y(m), 0x0220 - risen);
            EXPECT_EQ(object_x(m), state == 1 ? 0x0440 + n : 0x0440 - n);
            EXPECT_EQ(m.get8("object_state"), n < 15 ? state : state + 2);
            EXPECT_EQ(m.get8("object_timer"), n < 15 ? n : 0);
            EXPECT_EQ(m.calls(), (Calls{kContact, kContact, state == 1 ? kRight : kLeft}));
        }
        EXPECT_EQ(risen, 24);
    }
}

struct WallCase {
    const char* what;
    uint8_t state, timer, right, left;
    uint8_t after_state, after_timer;
    int dx;
};

TEST(GameObjectUpdate, a_wall_turns_the_knock_back_also_on_the_update_the_rise_ends) {
    const WallCase cases[] = {
        {"rising right, wall on the right", 1, 3, 0x01, 0x00, 2, 4, +1},
        {"rising left, wall on the left", 2, 3, 0x00, 0x02, 1, 4, -1},
        {"rising right, a wall on the left does not count", 1, 3, 0x02, 0x02 | 0x01, 1, 4, +1},
        {"rising right, wall as the rise ends: 1, 2, 4", 1, 14, 0x01, 0x00, 4, 0, +1},
        {"rising left, wall as the rise ends: 2, 1, 3", 2, 14, 0x00, 0x02, 3, 0, -1},
        {"falling right, wall on the right", 3, 5, 0x01, 0x00, 4, 6, +1},
        {"falling left, wall on the left", 4, 5, 0x00, 0x02, 3, 6, -1},
    };
    for (const WallCase& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateObject o;
        o.state = c.state, o.timer = c.timer, o.special = 1;
        Knock k(o);
        ASSERT_TRUE(k.update(c.right, c.left, 0x00));
        EXPECT_EQ(k.m->get8("object_state"), c.after_state);
        EXPECT_EQ(k.m->get8("object_timer"), c.after_timer);
        EXPECT_EQ(object_x(*k.m), 0x0440 + c.dx) << "the step is made before the probe";
        int dy = c.state <= 2 ? -rise_step(c.timer) : fall_step(c.timer);
        EXPECT_EQ(object_y(*k.m), 0x0220 + dy);
    }
}

struct LandingCase {
    const char* what;
    uint8_t state, special, facing;
    uint16_t link;
    uint8_t after_state, after_special, after_hide;
};

TEST(GameObjectUpdate, the_fall_ends_on_the_floor_with_a_fresh_set_up_or_the_class_kept) {
    const LandingCase cases[] = {
        {"special 1, falling right: starts over", 3, 1, 0x20, 0xAB0E, 0, 0, 0x00},
        {"special 1, falling left: starts over", 4, 1, 0x00, 0xAB0E, 0, 0, 0x00},
        {"special 2 facing left: class kept, state 2", 3, 2, 0x00, 0xAB0E, 2, 0, 0x41},
        {"special 2 facing right: class kept, state 3", 4, 2, 0x20, 0xAB0E, 3, 0, 0x41},
    };
    for (const LandingCase& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateObject o;
        o.state = c.state, o.special = c.special, o.facing = c.facing, o.link = c.link, o.hide = 0x41;
        o.kind = 0x05, o.sprite = 0x7F;
        Knock k(o);
        // 24 updates in the air: the fall speeds up along the curve and stays at its entry 0x15.
        int fallen = 0, dx = c.state == 3 ? 1 : -1;
        for (int n = 0; n < 24; n++) {
            ASSERT_TRUE(k.update());
            fallen += fall_step(n);
            ASSERT_EQ(object_y(*k.m), 0x0220 + fallen) << "update " << n;
            ASSERT_EQ(k.m->get8("object_state"), c.state);
        }
        EXPECT_EQ(k.m->get8("object_timer"), 0x15);
        ASSERT_TRUE(k.update(0, 0, 0x08));
        fallen += fall_step(24);
        EXPECT_EQ(object_y(*k.m), 0x0220 + fallen);
        EXPECT_EQ(object_x(*k.m), 0x0440 + 25 * dx);
        EXPECT_EQ(k.m->get8("object_state"), c.after_state);
        EXPECT_EQ(k.m->get8("object_special"), c.after_special);
        EXPECT_EQ(k.m->get8("object_hide"), c.after_hide);
        EXPECT_EQ(k.m->get8("object_timer"), 0);
        EXPECT_EQ(k.m->get8("object_attr", 1), c.facing) << "the facing stays";
        EXPECT_EQ(k.m->get8("object_sprite"), object_kind_sprite(0, 0x05)) << "the kind's first sprite";
        EXPECT_EQ(k.m->get8("engine_stop"), 1);
        // The re-initialisation 02:463C runs the game's listing where there is one, else the stand-in.
        Calls calls{kContact, c.state == 3 ? kRight : kLeft, kFloor};
        if (!game_lists("func_02_463c")) calls.push_back("func_02_463c");
        EXPECT_EQ(k.m->calls(), calls);
    }
}

TEST(GameObjectUpdate, a_child_object_lands_with_only_engine_stop_set) {
    UpdateObject o;
    o.state = 3, o.special = 1, o.facing = 0x20, o.link = 0xAD20, o.timer = 2, o.sprite = 0x7F;
    Knock k(o);
    Bytes before = update_record(o);
    ASSERT_TRUE(k.update(0, 0, 0x08));
    Bytes expected = before;
    uint16_t x = (uint16_t)(o.x + 1), y = (uint16_t)(o.y + fall_step(2));
    expected[0] = (uint8_t)(x >> 8), expected[1] = (uint8_t)x;
    expected[3] = (uint8_t)(y >> 8), expected[4] = (uint8_t)y;
    expected[0x10] = 3;  // object_timer after the step
    EXPECT_EQ(kit_peek_n(*k.m, kCurObject, 0x20), expected);
    EXPECT_EQ(k.m->get8("engine_stop"), 1);
}

// ---------------------------------------------------------------------------------------------
// The release.

struct ReleaseCase {
    uint8_t mode, status;
    uint16_t link;
    uint8_t spawn_state;
};

TEST(GameObjectUpdate, the_release_rearms_the_list_entry_counts_down_and_clears_the_record) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(entry_cart())));
    int row = 0;
    for (uint8_t mode = 0; mode < 4; mode++)
        for (uint8_t status = 1; status <= 2; status++)
            for (uint16_t link : {0xAB0E, 0xAD20})
                for (uint8_t spawn_state : {0x10, 0x01, 0x00}) {
                    SCOPED_TRACE("mode " + std::to_string(mode) + " status " + std::to_string(status) + " link " +
                                 std::to_string(link) + " spawn state " + std::to_string(spawn_state));
                    KitMachine m(prog);
                    prepare_object_update(m);
                    uint8_t waiting = row % 2 ? 0x00 : 0x05, active = row % 2 ? 0x00 : 0x07;
                    row++;
                    m.poke(0xAF40, {waiting, active});
                    m.set8("engine_flags_af26", mode);
                    m.set8("defeated_count", 0x09);
                    m.poke(0xAB0E, {0x02});
                    m.poke(0xAD20, {0x77});
                    m.fill(kCurObject, 0x20, 0x5A);
                    m.poke(0xFFD2, {spawn_state});
                    m.poke(0xFFD6, {(uint8_t)(link >> 8), (uint8_t)link});
                    m.poke(0xFFD8, {status});
                    ASSERT_TRUE(m.call("func_16_72d7"));

                    uint8_t entry = 0x02;
                    if (mode == 0 && link < 0xAD00) entry = spawn_state == 0x10 ? 0x10 : 0x00;
                    EXPECT_EQ(m.peek(0xAB0E), entry) << "the list entry's spawn state";
                    EXPECT_EQ(m.peek(0xAD20), 0x77) << "a slot link is never written";
                    EXPECT_EQ(m.peek(0xAF40), (uint8_t)(status == 1 ? waiting - 1 : waiting));
                    EXPECT_EQ(m.peek(0xAF41), (uint8_t)(status == 1 ? active : active - 1));
                    bool defeat = mode == 1 && status != 1;
                    EXPECT_EQ(m.get8("defeated_count"), defeat ? 0x10 : 0x09);
                    EXPECT_EQ(kit_peek_n(m, kCurObject, 0x20), Bytes(0x20, 0x00));
                    EXPECT_EQ(m.get8("engine_stop"), 2);
                    EXPECT_EQ(m.get8("engine_flags_af26"), 0);
                    EXPECT_EQ(m.target_a, 0);
                }
}

// The release's writes in their order: the list entry, the count of the object's kind of slot and
// the defeat, then the 32 bytes of the record, engine_stop and last the mode.
TEST(GameObjectUpdate, the_release_writes_entry_count_record_stop_and_mode_in_that_order) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(entry_cart())));
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        KitMachine m(prog);
        prepare_object_update(m);
        m.poke(0xAF40, {5, 7});
        m.set8("engine_flags_af26", mode);
        m.set8("defeated_count", 0x09);
        m.poke(0xAB0E, {0x02});
        m.poke(kCurObject, update_record(UpdateObject{}));  // active, from the list entry at 0xAB0E
        m.log_bus({{0xA28D, 0xA28D}, {0xAB00, 0xAFFF}, {0xFF80, 0xFFFE}});
        ASSERT_TRUE(m.call("func_16_72d7"));

        // The record's bytes, in whatever order, stand as one step.
        const uint16_t kRecord = 0xFFFF;
        std::vector<std::pair<uint16_t, uint8_t>> steps;
        std::vector<uint16_t> cleared;
        for (const KitBusAccess& a : m.bus_log()) {
            if (!a.write) continue;
            if (a.address >= 0xFF80) {
                EXPECT_EQ(a.value, 0x00) << a;
                cleared.push_back(a.address);
                if (!steps.empty() && steps.back().first == kRecord) continue;
                steps.push_back({kRecord, 0x00});
            } else {
                steps.push_back({a.address, a.value});
            }
        }
        std::vector<std::pair<uint16_t, uint8_t>> expected;
        if (mode == 0) expected.push_back({0xAB0E, 0x00});
        expected.push_back({0xAF41, 6});
        if (mode == 1) expected.push_back({0xA28D, 0x10});
        expected.push_back({kRecord, 0x00});
        expected.push_back({0xAF3E, 2});
        expected.push_back({0xAF26, 0});
        EXPECT_EQ(steps, expected);
        std::sort(cleared.begin(), cleared.end());
        std::vector<uint16_t> record;
        for (uint16_t at = 0xFFD0; at <= 0xFFEF; at++) record.push_back(at);
        EXPECT_EQ(cleared, record) << "each byte of cur_object once";
    }
}

// A defeat through the count of 16:731D: 0x09 becomes 0x10; 0x99 wraps to 0x00 and brings an
// object of kind 0x1A (sprite 0x1C) at the camera origin into the first free slot, and pulse
// sound 8.
TEST(GameObjectUpdate, a_defeat_counts_and_the_hundredth_brings_the_reward_object) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(entry_cart())));
    for (uint8_t count : {0x09, 0x99}) {
        SCOPED_TRACE("defeated_count " + std::to_string(count));
        KitMachine m(prog);
        prepare_object_update(m);  // camera 0x0400, 0x0200
        UpdateObject other;
        for (int slot = 0; slot < 4; slot++) m.poke(update_slot_address(slot), update_record(other));
        m.poke(0xAF28, {0xAD, 0x68});  // slot 3 runs: the released object itself
        m.poke(0xAF40, {5, 7});
        m.set8("spawn_template", 0x30, 2);
        m.set8("defeated_count", count);
        m.set8("engine_flags_af26", 1);
        m.poke(kCurObject, update_record(other));
        ASSERT_TRUE(m.call("func_16_72d7"));

        bool wrap = count == 0x99;
        EXPECT_EQ(m.get8("defeated_count"), wrap ? 0x00 : 0x10);
        Bytes reward(0x20, 0x00);
        if (wrap) {
            reward[0] = 0x04, reward[1] = 0x00, reward[3] = 0x02, reward[4] = 0x00;  // the camera origin
            reward[5] = 0x1A, reward[6] = 0xAD, reward[7] = 0x60, reward[8] = 0x01;
            reward[0x0B] = 0x1C, reward[0x0D] = 0x30;
        }
        EXPECT_EQ(kit_peek_n(m, update_slot_address(4), 0x20), reward);
        EXPECT_EQ(m.peek(0xAF40), wrap ? 6 : 5);
        EXPECT_EQ(m.peek(0xAF41), 6);
        EXPECT_EQ(m.get8("sfx_request_pulse"), wrap ? 8 : 0);
        EXPECT_EQ(kit_peek_n(m, 0xAF36, 3), (Bytes{0x00, 0x00, (uint8_t)(wrap ? 0x00 : 0x30)}))
            << "the template, cleared after the spawn";
        EXPECT_EQ(kit_peek_n(m, kCurObject, 0x20), Bytes(0x20, 0x00));
        EXPECT_EQ(m.get8("engine_stop"), 2);
        EXPECT_EQ(m.get8("engine_flags_af26"), 0);
        EXPECT_EQ(m.target_a, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// From the slot loop of bank 0x02: an object past the keep window is released through 02:4285
// and the far call 0x3C6C.

TEST(GameObjectUpdate, the_slot_loop_releases_an_object_past_the_window) {
    // The whole pass of bank 0x02: its interpreted first instructions and the spawner as well.
    KitCart cart = kind_update_cart(entry_cart());
    cart.listings.push_back(".section 02:4000\nfunc_02_4000:\n        ld de,0x0150\n        ld a,(camera_x)\n");
    cart.stand_ins.push_back({"func_02_4c31"});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (uint8_t status : {1, 2})
        for (uint8_t spawn_state : {0x10, 0x02}) {
            SCOPED_TRACE("status " + std::to_string(status) + " spawn state " + std::to_string(spawn_state));
            KitMachine m(prog);
            ObjectEngineScene s;  // keep_window_x 0x0260-0x05A0; the pass counts to 0x11 (odd)
            prepare_object_engine(m, s);
            m.set8("player_hurt_state", 0);
            UpdateObject o;
            o.x = 0x025F, o.y = 0x0200, o.status = status, o.link = 0xAB0E, o.spawn_state = spawn_state;
            m.poke(update_slot_address(15), update_record(o));
            m.poke(0xAB0E, {0x02});
            m.clear_calls();
            ASSERT_TRUE(m.call("func_02_4000"));

            Bytes slot(0x20, 0x00);
            for (int k = 0; k < 4; k++) slot[0x13 + k] = object_sprite_box(0, 0x00)[k];
            EXPECT_EQ(kit_peek_n(m, update_slot_address(15), 0x20), slot) << "the slot is free";
            EXPECT_EQ(m.peek(0xAB0E), spawn_state == 0x10 ? 0x10 : 0x00) << "the list entry may spawn again";
            EXPECT_EQ(m.peek(0xAF40), status == 1 ? 4 : 5);
            EXPECT_EQ(m.peek(0xAF41), status == 1 ? 7 : 6);
            EXPECT_EQ(m.calls(), (Calls{"func_02_4c31"})) << "no update, no drawing";
            EXPECT_TRUE(m.listed_fallback_sites().empty());
        }
}

// ---------------------------------------------------------------------------------------------
// Sixteen objects over 300 frames of the slot loop's turns: set-ups, hits, knock-backs, walls,
// landings and releases, all in lockstep, with no fallback to the interpreter at a listed address.

TEST(GameObjectUpdate, sixteen_objects_run_300_frames_in_lockstep) {
    KindUpdateCart uc = entry_cart();
    // Kind 0x06 releases itself as defeated on every 32nd counter value, kind 0x08 as gone.
    uc.kind_words = {{0, 0x06, 0x7880}, {0, 0x08, 0x78A0}};
    KitCart cart = kind_update_cart(uc);
    const char* release = R"(ldh a,(object_state)
and a
jr nz,.run
inc a
ldh (object_state),a
ret
.run:
ldh a,(object_frame_counter)
and 0x1F
ret nz
ld a,0x%02X
ld (engine_flags_af26),a
call func_16_72d7
ret)";
    for (int mode = 1; mode <= 2; mode++) {
        char code[256];
        std::snprintf(code, sizeof code, release, mode);
        cart.stand_ins.push_back({mode == 1 ? "func_16_7880" : "func_16_78a0", code});
    }
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    prepare_object_update(m);
    m.poke(0xAF40, {0, 16});
    for (int slot = 0; slot < 16; slot++) {
        UpdateObject o;
        o.x = (uint16_t)(0x0380 + slot * 0x10), o.y = (uint16_t)(0x01C0 + slot * 4);
        o.kind = slot % 4 == 3 ? 0x06 : slot % 4 == 1 ? 0x08 : 0x05;
        o.state = (uint8_t)(slot % 3);
        o.link = (uint16_t)(slot % 5 == 0 ? 0xAD00 + 0x20 * ((slot + 1) % 16) : 0xAB08 + 6 * slot);
        m.poke(update_slot_address(slot), update_record(o));
    }
    int hits = 0;
    for (int frame = 0; frame < 300; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        update_next_frame(m);
        // Now and then a hit (special 1 or 2), a wall on either side, the floor.
        int hit = (frame * 7) % 16;
        if (frame % 3 == 0 && m.peek((uint16_t)(update_slot_address(hit) + 8)) >= 2) {
            m.poke((uint16_t)(update_slot_address(hit) + 0x17), {0x01});
            hits++;
        }
        set_probes(m, frame % 11 == 0 ? 0x01 : 0x00, frame % 13 == 0 ? 0x02 : 0x00, frame % 40 >= 30 ? 0x08 : 0x00);
        m.poke(kUpdateHitSpecial, {(uint8_t)(frame % 2 + 1)});
        for (int slot = 0; slot < 16; slot++) ASSERT_TRUE(update_slot_copied(m, slot)) << "slot " << slot;
    }
    EXPECT_GT(hits, 60);
    // Each release took its object off the active count and left its slot all zero.
    int free_slots = 0;
    for (int slot = 0; slot < 16; slot++) {
        Bytes record = kit_peek_n(m, update_slot_address(slot), 0x20);
        if (record[8] != 0) continue;
        free_slots++;
        EXPECT_EQ(record, Bytes(0x20, 0x00)) << "slot " << slot;
    }
    EXPECT_GE(free_slots, 2);
    EXPECT_EQ(m.peek(0xAF41), 16 - free_slots);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

}  // namespace
