// The level-object spawner of bank 0x02: single passes over a level object list (which entries
// enter which slots, where the cursor rests, the spawn states that keep entries out), the order of
// a spawn's stores, and a scrolling scenario through the whole engine pass. Translated and
// interpreted in lockstep on the synthetic cartridge; the state handlers' update, the renderer and
// the release of bank 0x16 are stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

const uint16_t kList = 0xAB00, kFirstEntry = 0xAB06;
const uint16_t kSlots = 0xAD00;
const uint16_t kCursor = 0xAF1E, kEdge = 0xAF00, kWaiting = 0xAF40;
const uint8_t kAttr = 0x20;  // the attribute byte a spawn_template leaves for the first set-up

struct Entry {
    uint16_t x;
    uint8_t state;
    uint16_t y;
    uint8_t kind;
};

uint16_t entry_at(int index) { return (uint16_t)(kFirstEntry + 6 * index); }

// The list area as the level start leaves it: six 0xFF in front, the entries, 0xFF 0xFF behind.
std::vector<uint8_t> list_area(const std::vector<Entry>& list) {
    std::vector<uint8_t> area(0x200, 0x00);
    std::fill(area.begin(), area.begin() + 6, 0xFF);
    size_t at = 6;
    for (const Entry& e : list) {
        const uint8_t bytes[6] = {(uint8_t)(e.x >> 8), (uint8_t)e.x, e.state, (uint8_t)(e.y >> 8), (uint8_t)e.y, e.kind};
        std::copy(bytes, bytes + 6, area.begin() + at);
        at += 6;
    }
    area[at] = 0xFF, area[at + 1] = 0xFF;
    return area;
}

// A spawned slot: the entry's six bytes, the link to its byte 2, waiting, and what the sprite
// set-up and the copy back add: the kind's sprite, the attribute byte, the sprite's box.
std::vector<uint8_t> spawned_record(const Entry& e, int index, int set, uint8_t attr) {
    std::vector<uint8_t> r(0x20, 0x00);
    uint16_t link = (uint16_t)(entry_at(index) + 2);
    r[0] = (uint8_t)(e.x >> 8), r[1] = (uint8_t)e.x, r[2] = e.state;
    r[3] = (uint8_t)(e.y >> 8), r[4] = (uint8_t)e.y, r[5] = e.kind;
    r[6] = (uint8_t)(link >> 8), r[7] = (uint8_t)link;
    r[8] = 1;
    r[0x0B] = object_kind_sprite(set, e.kind);
    r[0x0D] = attr;
    std::vector<uint8_t> box = object_sprite_box(set, r[0x0B]);
    std::copy(box.begin(), box.end(), r.begin() + 0x13);
    return r;
}

std::vector<uint8_t> taken_record(int slot) {
    ObjectSlot s;
    s.x = (uint16_t)(0x0100 + 0x10 * slot), s.y = 0x0180, s.status = slot % 2 ? 1 : 2;
    return object_record(s);
}

uint16_t slot_at(int slot) { return (uint16_t)(kSlots + 0x20 * slot); }

void prepare_spawner(KitMachine& m, const std::vector<Entry>& list, int cursor, uint16_t edge, uint8_t direction,
                     const std::vector<int>& taken, uint8_t alt_mode, int set) {
    ObjectEngineScene scene;
    scene.sprite_set = (uint8_t)set;
    prepare_object_engine(m, scene);
    m.poke(kList, list_area(list));
    for (int slot : taken) m.poke(slot_at(slot), taken_record(slot));
    uint16_t at = entry_at(cursor);
    m.poke(kCursor, {(uint8_t)(at >> 8), (uint8_t)at});
    m.poke(kEdge, {(uint8_t)(edge >> 8), (uint8_t)edge});
    m.set8("spawn_direction", direction);
    m.set8("alt_mode_flag", alt_mode);
    m.set8("spawn_template", kAttr, 2);
}

uint16_t cursor_of(KitMachine& m) { return (uint16_t)(m.peek(kCursor) << 8 | m.peek(kCursor + 1)); }

// ---------------------------------------------------------------------------------------------
// Single passes.

const Entry kA = {0x0148, 0x00, 0x0180, 0x11};  // left of the edge 0x0240 by the high byte only
const Entry kB = {0x0240, 0x00, 0x0190, 0x12};  // on it
const Entry kC = {0x0338, 0x00, 0x01A0, 0x13};  // right of it by the high byte only
const std::vector<Entry> kThree = {kA, kB, kC};
const std::vector<Entry> kThreeLow = {{0x0238, 0x00, 0x0180, 0x21}, {0x0240, 0x00, 0x0190, 0x22}, {0x0248, 0x00, 0x01A0, 0x23}};
const std::vector<Entry> kTwoOnEdge = {
    {0x0130, 0x00, 0x0180, 0x31}, {0x0240, 0x00, 0x0190, 0x32}, {0x0240, 0x10, 0x01A0, 0x33}, {0x0350, 0x00, 0x01B0, 0x34}};
std::vector<Entry> on_edge_with_state(uint8_t state) { return {{0x0240, state, 0x0190, 0x41}, {0x0300, 0x00, 0x01A0, 0x42}}; }

std::vector<int> every_slot() {
    std::vector<int> v;
    for (int k = 0; k < 16; k++) v.push_back(k);
    return v;
}

struct PassCase {
    const char* what;
    std::vector<Entry> list;
    int cursor;
    uint16_t edge;       // spawn_edge, high byte first; high byte 0xFF: no edge
    uint8_t direction;   // spawn_direction
    std::vector<int> taken;
    uint8_t alt_mode;    // alt_mode_flag
    std::vector<std::pair<int, int>> spawns;  // (entry, slot), in the order spawned
    int cursor_after;
    int set = 0;         // engine_sprite_table
};

TEST(GameSpawner, a_pass_spawns_the_entries_on_the_edge_and_leaves_the_cursor_where_the_walk_ends) {
    const PassCase cases[] = {
        {"empty list, forward", {}, 0, 0x0240, 0x01, {}, 0, {}, 0},
        {"empty list, backward", {}, 0, 0x0240, 0xFF, {}, 0, {}, 0},
        {"forward from left of the edge", kThree, 0, 0x0240, 0x01, {}, 0, {{1, 0}}, 2},
        {"forward from the edge", kThree, 1, 0x0240, 0x01, {0, 1}, 0, {{1, 2}}, 2, 1},
        {"forward from right of the edge", kThree, 2, 0x0240, 0x01, {}, 0, {}, 2},
        {"backward from right of the edge", kThree, 2, 0x0240, 0xFF, {}, 0, {{1, 0}}, 0},
        {"backward from the edge", kThree, 1, 0x0240, 0xFF, {0, 2}, 0, {{1, 1}}, 0, 1},
        {"backward from left of the edge", kThree, 0, 0x0240, 0xFF, {}, 0, {}, 0},
        {"forward, low bytes decide", kThreeLow, 0, 0x0240, 0x01, {}, 0, {{1, 0}}, 2},
        {"backward, low bytes decide", kThreeLow, 2, 0x0240, 0xFF, {}, 0, {{1, 0}}, 0},
        {"two on the edge, forward: lowest free slots in list order", kTwoOnEdge, 0, 0x0240, 0x01, {0, 2}, 0,
         {{1, 1}, {2, 3}}, 3},
        {"two on the edge, backward: in reverse order", kTwoOnEdge, 3, 0x0240, 0xFF, {0, 2}, 0, {{2, 1}, {1, 3}}, 0},
        {"no free slot, forward: the cursor waits on the entry", kThree, 0, 0x0240, 0x01, every_slot(), 0, {}, 1},
        {"no free slot, backward", kThree, 2, 0x0240, 0xFF, every_slot(), 0, {}, 1},
        {"the last free slot", kThree, 0, 0x0240, 0x01, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0, {{1, 15}}, 2},
        {"spawn state 1, normal mode", on_edge_with_state(0x01), 0, 0x0240, 0x01, {}, 0, {{0, 0}}, 1},
        {"spawn state 1, other bits of alt_mode_flag", on_edge_with_state(0x01), 0, 0x0240, 0x01, {}, 0xFE, {{0, 0}}, 1},
        {"spawn state 1, alternate mode", on_edge_with_state(0x01), 0, 0x0240, 0x01, {}, 0x01, {}, 1},
        {"spawn state 2", on_edge_with_state(0x02), 0, 0x0240, 0x01, {}, 0, {}, 1},
        {"spawn state 4", on_edge_with_state(0x04), 0, 0x0240, 0x01, {}, 0, {}, 1},
        {"spawn state 8", on_edge_with_state(0x08), 0, 0x0240, 0x01, {}, 0x01, {}, 1},
        {"spawn state 0x10", on_edge_with_state(0x10), 0, 0x0240, 0x01, {}, 0, {{0, 0}}, 1},
        {"spawn state 0x10, alternate mode", on_edge_with_state(0x10), 0, 0x0240, 0x01, {}, 0x01, {{0, 0}}, 1},
        {"spawn state 2, backward: passed", {{0x0100, 0x00, 0x0180, 0x41}, {0x0240, 0x02, 0x0190, 0x42}}, 1, 0x0240,
         0xFF, {}, 0, {}, 0},
        {"forward from the last entry, the edge beyond it", kThree, 2, 0x0400, 0x01, {}, 0, {}, 2},
        {"forward over the whole list: never onto the end mark", kThree, 0, 0x0400, 0x01, {}, 0, {}, 2},
        {"backward from the first entry, the edge before it", kThree, 0, 0x0100, 0xFF, {}, 0, {}, 0},
        {"backward over the whole list: never onto the sentinel", kThree, 2, 0x0100, 0xFF, {}, 0, {}, 0},
        {"no edge, backward", kThree, 1, 0xFF40, 0xFF, {}, 0, {}, 1},
        {"no edge: an unmoved camera at low byte 0x01", kThree, 1, 0xFF40, 0x01, {}, 0, {}, 1},
        {"no pass: spawn_direction 0", kThree, 1, 0x0240, 0x00, {}, 0, {}, 1},
        {"spawn_direction 0x37 (an unmoved camera's low byte): backward", kThree, 2, 0x0240, 0x37, {}, 0, {{1, 0}}, 0},
    };
    KitProgram prog;
    ObjectEngineCart e;
    e.spawner_stand_in = false;
    ASSERT_TRUE(prog.build(object_engine_cart(e)));
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(prog);
        prepare_spawner(m, c.list, c.cursor, c.edge, c.direction, c.taken, c.alt_mode, c.set);
        uint16_t sp = m.t->sp;
        m.clear_calls();
        ASSERT_TRUE(m.call("func_02_4c31"));
        EXPECT_EQ(m.t->sp, sp) << "the guest stack";
        EXPECT_TRUE(m.calls().empty());

        std::vector<std::vector<uint8_t>> slots(16, std::vector<uint8_t>(0x20, 0x00));
        for (int slot : c.taken) slots[slot] = taken_record(slot);
        std::vector<uint8_t> area = list_area(c.list);
        uint8_t attr = kAttr;
        for (const std::pair<int, int>& s : c.spawns) {
            slots[s.second] = spawned_record(c.list[s.first], s.first, c.set, attr);
            attr = 0;  // the set-up clears spawn_template's attribute byte
            area[6 + 6 * s.first + 2] = 0x02;
        }
        for (int k = 0; k < 16; k++) EXPECT_EQ(kit_peek_n(m, slot_at(k), 0x20), slots[k]) << "slot " << k;
        EXPECT_EQ(kit_peek_n(m, kList, 0x200), area) << "the list";
        EXPECT_EQ(cursor_of(m), entry_at(c.cursor_after));
        EXPECT_EQ(m.peek(kWaiting), 5 + c.spawns.size());
        if (!c.spawns.empty()) {
            uint16_t status = (uint16_t)(slot_at(c.spawns.back().second) + 8);
            EXPECT_EQ(kit_peek_n(m, 0xAF28, 2), (std::vector<uint8_t>{(uint8_t)(status >> 8), (uint8_t)status}));
            EXPECT_EQ(kit_peek_n(m, 0xFFD0, 0x20), slots[c.spawns.back().second]) << "cur_object";
        }
    }
}

TEST(GameSpawner, an_entry_that_found_no_slot_spawns_later_only_on_the_same_edge) {
    struct LaterCase {
        const char* what;
        uint16_t edge;
        bool spawned;
        int cursor_after;
    } cases[] = {
        {"the edge still on it", 0x0240, true, 2},
        {"the edge moved on", 0x0248, false, 2},
    };
    KitProgram prog;
    ObjectEngineCart e;
    e.spawner_stand_in = false;
    ASSERT_TRUE(prog.build(object_engine_cart(e)));
    for (const LaterCase& c : cases) {
        SCOPED_TRACE(c.what);
        KitMachine m(prog);
        prepare_spawner(m, kThree, 0, 0x0240, 0x01, every_slot(), 0, 0);
        ASSERT_TRUE(m.call("func_02_4c31"));
        EXPECT_EQ(cursor_of(m), entry_at(1));
        m.poke(slot_at(6), std::vector<uint8_t>(0x20, 0x00));  // slot 6 freed
        m.poke(kEdge, {(uint8_t)(c.edge >> 8), (uint8_t)c.edge});
        ASSERT_TRUE(m.call("func_02_4c31"));
        EXPECT_EQ(kit_peek_n(m, slot_at(6), 0x20),
                  c.spawned ? spawned_record(kB, 1, 0, kAttr) : std::vector<uint8_t>(0x20, 0x00));
        EXPECT_EQ(m.peek(entry_at(1) + 2), c.spawned ? 0x02 : 0x00);
        EXPECT_EQ(cursor_of(m), entry_at(c.cursor_after));
        EXPECT_EQ(m.peek(kWaiting), c.spawned ? 6 : 5);
    }
}

// The spawn's stores in order: the entry's bytes and the link, engine_slot_ptr, the status and
// the cleared bytes, the entry's spawn state; then the set-up (its clearing of the template's
// attribute byte) and the copy back; the count; the cursor onto the next entry.
TEST(GameSpawner, a_spawn_stores_the_record_marks_the_entry_then_sets_the_object_up) {
    KitProgram prog;
    ObjectEngineCart e;
    e.spawner_stand_in = false;
    ASSERT_TRUE(prog.build(object_engine_cart(e)));
    KitMachine m(prog);
    prepare_spawner(m, kThree, 1, 0x0240, 0x01, {0, 1, 2}, 0, 0);
    m.log_bus({{0xA800, 0xA8FF}, {0xAB00, 0xAEFF}, {0xAF00, 0xAFFF}});  // the guest stack too
    ASSERT_TRUE(m.call("func_02_4c31"));
    const std::vector<KitBusAccess>& log = m.bus_log();
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : log)
        if (a.write && a.address >= 0xAB00) writes.push_back({a.address, a.value});
    // The two bytes of a pointer may be stored in either order.
    for (size_t k = 0; k + 1 < writes.size(); k++)
        if ((writes[k].first == 0xAF29 || writes[k].first == 0xAF1F) && writes[k + 1].first == writes[k].first - 1)
            std::swap(writes[k], writes[k + 1]);

    const uint16_t slot = slot_at(3), entry = entry_at(1);
    std::vector<uint8_t> record = spawned_record(kB, 1, 0, kAttr);
    std::vector<std::pair<uint16_t, uint8_t>> expected;
    for (int k = 0; k < 8; k++) expected.push_back({(uint16_t)(slot + k), record[k]});
    expected.push_back({0xAF28, (uint8_t)(slot >> 8)});
    expected.push_back({0xAF29, (uint8_t)(slot + 8)});
    expected.push_back({(uint16_t)(slot + 8), 0x01});
    for (int k = 9; k < 0x20; k++) expected.push_back({(uint16_t)(slot + k), 0x00});
    expected.push_back({(uint16_t)(entry + 2), 0x02});
    expected.push_back({0xAF38, 0x00});
    for (int k = 0; k < 0x20; k++) expected.push_back({(uint16_t)(slot + k), record[k]});
    expected.push_back({kWaiting, 6});
    uint16_t next = entry_at(2);
    expected.push_back({kCursor, (uint8_t)(next >> 8)});
    expected.push_back({kCursor + 1, (uint8_t)next});
    EXPECT_EQ(writes, expected);

    // B and C (C the edge's high byte, 0x02) wait on the guest stack while the three calls run:
    // pushed, B above C, before the set-up clears the template's attribute byte, the calls' own
    // return addresses below them; popped, C then B, after the copy back and before the count.
    auto at = [&](uint16_t address, bool write, uint8_t value, size_t from) {
        for (size_t k = from; k < log.size(); k++)
            if (log[k].address == address && log[k].write == write && (!write || log[k].value == value)) return k;
        return log.size();
    };
    auto stack = [](const KitBusAccess& a) { return a.address <= 0xA8FF; };
    const size_t set_up = at(0xAF38, true, 0x00, 0), counted = at(kWaiting, true, 6, 0);
    size_t back = set_up;
    for (size_t k = set_up; k < counted; k++)
        if (log[k].write && log[k].address >= slot && log[k].address < slot + 0x20) back = k;
    std::vector<size_t> pushes;  // stack writes before the set-up
    for (size_t k = 0; k < set_up && k < log.size(); k++)
        if (stack(log[k]) && log[k].write) pushes.push_back(k);
    size_t c_at = log.size();
    for (size_t n = 1; n + 1 < pushes.size(); n++) {
        const KitBusAccess &b = log[pushes[n - 1]], &c = log[pushes[n]], &below = log[pushes[n + 1]];
        if (c.value == 0x02 && b.address == c.address + 1 && below.address == c.address - 1) c_at = pushes[n];
    }
    ASSERT_LT(c_at, log.size()) << "B and C pushed before the copy in";
    const uint16_t c_slot = log[c_at].address;
    const size_t pop_c = at(c_slot, false, 0, back), pop_b = at((uint16_t)(c_slot + 1), false, 0, pop_c);
    EXPECT_LT(pop_b, counted) << "B and C popped after the copy back, before the count";
    for (size_t k = c_at + 1; k < pop_b && k < log.size(); k++)
        EXPECT_FALSE(log[k].write && (log[k].address == c_slot || log[k].address == c_slot + 1)) << "overwritten: " << log[k];
}

// ---------------------------------------------------------------------------------------------
// Scrolling through the whole engine pass. Margin 0x0150: the spawn edges lie 0x0170 from
// camera_x (the far one after a move right, the near one after a move left, low 3 bits cleared),
// keep_window_x reaches 0x01A0 to each side. The objects' Y lies below activate_window_y, so
// they stay waiting; the release step frees a waiting object outside keep_window_x on the passes
// whose object clock is odd (it counts on every second pass, from 0x10).

const std::vector<Entry> kLevel = {
    {0x0290, 0x00, 0x0400, 0x01},  // e0: reached by the near edge
    {0x0578, 0x00, 0x0400, 0x02},  // e1, e2: one X
    {0x0578, 0x00, 0x0410, 0x03},
    {0x0588, 0x00, 0x0400, 0x04},  // e3: skipped by a jump
    {0x0590, 0x00, 0x0400, 0x05},  // e4
    {0x05A0, 0x00, 0x0400, 0x06},  // e5
};

struct Leg {
    const char* what;
    uint16_t to;   // camera_x moves by dx a frame until it is here
    int dx;
    std::vector<std::pair<int, int>> spawns;  // (entry, slot) on the leg's first frame
    int cursor;    // the cursor's entry from the first frame on
};

TEST(GameSpawner, objects_of_the_level_list_enter_the_slots_as_the_camera_scrolls) {
    const Leg legs[] = {
        {"right: the far edge 0x0570 passes e0 and stops before e1", 0x0400, 1, {}, 1},
        {"", 0x0407, 1, {}, 1},
        {"the far edge on 0x0578: e1 and e2", 0x0408, 1, {{1, 0}, {2, 1}}, 3},
        {"", 0x0414, 1, {}, 3},
        {"a jump of 12: the edge skips e3 and takes e4", 0x0420, 12, {{4, 2}}, 5},
        {"left: the near edge 0x02A8, the cursor back to e0", 0x041F, -1, {}, 0},
        {"", 0x0408, -1, {}, 0},
        {"the near edge on 0x0290: e0", 0x0407, -1, {{0, 3}}, 0},
        {"e0 lives: not again", 0x0400, -1, {}, 0},
        {"right again: the cursor to e1", 0x0401, 1, {}, 1},
        {"", 0x0407, 1, {}, 1},
        {"the far edge on 0x0578 again: e1 and e2 live, not again", 0x0408, 1, {}, 3},
        {"left: the cursor back to e0", 0x0407, -1, {}, 0},
        {"e4, then e1 and e2 leave keep_window_x and are released", 0x03D0, -1, {}, 0},
        {"right", 0x03D1, 1, {}, 1},
        {"", 0x0407, 1, {}, 1},
        {"the far edge on 0x0578: e1 and e2 re-armed by their release, spawned again", 0x0408, 1, {{1, 0}, {2, 1}}, 3},
    };
    KitProgram prog;
    ObjectEngineCart e;
    e.spawner_stand_in = false;
    ASSERT_TRUE(prog.build(object_engine_cart(e)));
    KitMachine m(prog);
    ObjectEngineScene scene;
    scene.camera_x = 0x03FF, scene.last_x = 0x03FF, scene.camera_y = 0x0200;
    prepare_object_engine(m, scene);
    m.poke(kList, list_area(kLevel));
    m.poke(kCursor, {0xAB, 0x06});

    std::vector<int> held(16, -1);  // the entry each slot holds
    uint16_t camera = 0x03FF;
    int pass = 0;
    for (const Leg& leg : legs) {
        SCOPED_TRACE(leg.what);
        bool first = true;
        while (camera != leg.to) {
            camera = (uint16_t)(camera + leg.dx);
            SCOPED_TRACE(camera);
            m.set16("camera_x", camera);
            uint16_t sp = m.t->sp;
            ASSERT_TRUE(m.call("func_02_4000"));
            pass++;
            ASSERT_EQ(m.t->sp, sp) << "the guest stack";

            // The slot loop first: releases on passes with an odd clock.
            uint8_t clock = (uint8_t)(0x10 + (pass + 1) / 2);
            ASSERT_EQ(m.get8("object_frame_counter"), clock);
            uint16_t keep_near = camera < 0x01A0 ? 0 : (uint16_t)(camera - 0x01A0), keep_far = (uint16_t)(camera + 0x01A0);
            for (int& entry : held)
                if (entry >= 0 && (clock & 1) && (kLevel[entry].x < keep_near || kLevel[entry].x > keep_far)) entry = -1;
            // Then the spawner.
            if (first)
                for (const std::pair<int, int>& s : leg.spawns) held[s.second] = s.first;
            first = false;

            int living = 0;
            for (int k = 0; k < 16; k++) {
                SCOPED_TRACE("slot " + std::to_string(k));
                uint16_t at = slot_at(k);
                if (held[k] < 0) {
                    EXPECT_EQ(m.peek(at + 8), 0x00);
                    continue;
                }
                const Entry& en = kLevel[held[k]];
                living++;
                EXPECT_EQ(m.peek(at + 8), 0x01) << "waiting";
                EXPECT_EQ(m.peek(at + 5), en.kind);
                EXPECT_EQ(kit_peek_n(m, at, 2), (std::vector<uint8_t>{(uint8_t)(en.x >> 8), (uint8_t)en.x}));
            }
            for (int k = 0; k < (int)kLevel.size(); k++) {
                bool lives = std::find(held.begin(), held.end(), k) != held.end();
                EXPECT_EQ(m.peek(entry_at(k) + 2), lives ? 0x02 : 0x00) << "entry " << k << " spawn state";
            }
            EXPECT_EQ(cursor_of(m), entry_at(leg.cursor));
            EXPECT_EQ(m.peek(kWaiting), 5 + living);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

}  // namespace
