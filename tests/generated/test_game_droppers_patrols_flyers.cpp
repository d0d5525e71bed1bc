// The object kinds at the end of bank 0x16's state handlers, run by the object-update harness as
// the object engine runs them, translated and interpreted in lockstep: the ceiling dropper
// 16:6C3C, the hovering spawner 16:6FD7, the leaping runner 16:706D, the rectangle patrol
// 16:70D5, the wave flyer 16:7177, the bobbing object 16:71C8 and the vertical mover 16:7241
// with its shared set-up 16:724A.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

// The speed sequences as the cartridge holds them: accel_step_table (16:7488) and
// decel_step_table (16:749E).
const std::vector<int> kAccel = {0, 0, 1, 1, 1, 2, 1, 2, 2, 1, 2, 3, 2, 3, 3, 3, 2, 3, 3, 2, 3, 3};
const std::vector<int> kDecel = {3, 2, 3, 3, 2, 3, 3, 3, 2, 3, 2, 1, 2, 2, 1, 2, 1, 1, 1, 0, 0, 0};
// The step of a sequence of limit `limit` read from `table` at `start` for index i (the last
// entry repeats once the index has reached the limit).
int seq(const std::vector<int>& table, int start, int limit, int i) { return table.at(start + std::min(i, limit)); }
int accel(int limit, int i) { return seq(kAccel, 0, limit, i); }
int decel(int limit, int i) { return seq(kDecel, 0x15 - limit, limit, i); }

// States listed elsewhere, written from their known steps and laid only while no listing has
// them (their own code runs once listed): the dropper's fall 16:6C5F with the fall step 16:53FB,
// the spawner's travel 16:6FF4 and 16:6FFB, and the oscillator 16:728C whose state 0 is 16:724A.
const char* const kPendingStates = R"(
; 16:53FB: the fall step: ground at the object ends the fall (state 2, the wave effect 0x0A),
; otherwise down by the next speed + 1.
.section 16:7710
func_16_7710:
        call func_3b40
        ld a,(engine_flags_af2f)
        bit 3,a
        jr z,.fall
        xor a
        ldh (object_timer),a
        ld a,0x02
        ldh (object_state),a
        ld a,0x0A
        ld (sfx_request_wave),a
        ret
.fall:
        call func_16_7451
        inc b
        call func_3d3d
        ret

; 16:6FF4 and 16:6FFB: one pixel across on every update, one step of the wave on even counts;
; the end of the rising half turns the object round, the end of the falling half counts a wave.
.section 16:7730
func_16_7730:
        ld b,0x01
        call func_3d22
        jr func_16_7740
.section 16:7738
func_16_7738:
        ld b,0x01
        call func_3d32
        jr func_16_7740
.section 16:7740
func_16_7740:
        ldh a,(object_frame_counter)
        and 0x01
        ret nz
        ldh a,(object_counter_a)
        and a
        jr nz,.rise
        call func_16_7481
        call func_3d3d
        jr .end
.rise:
        call func_16_7449
        call func_3d2d
.end:
        ldh a,(object_timer)
        cp c
        ret nz
        xor a
        ldh (object_timer),a
        ldh a,(object_counter_a)
        xor 0x01
        ldh (object_counter_a),a
        jr nz,.wave
        call func_16_5d2d
        ret
.wave:
        ldh a,(object_counter_a+1)
        dec a
        ldh (object_counter_a+1),a
        ret nz
        ldh a,(object_state)
        ldh (object_aux),a
        ld a,0x03
        ldh (object_state),a
        ret
)";

void add_pending_states(KitCart& cart) {
    const KitStandIn stand_ins[] = {
        {"func_16_6c5f", "call func_16_75b6\njp func_16_53fb", false},
        {"func_16_53fb", "jp func_16_7710", false},
        {"func_16_6ff4", "jp func_16_7730", false},
        {"func_16_6ffb", "jp func_16_7738", false},
        {"func_16_728c", "ldh a,(object_state)\nrst 0x28\n.dw func_16_724a", false},
    };
    for (const KitStandIn& s : stand_ins)
        if (!game_lists(s.name)) cart.stand_ins.push_back(s);
    cart.listings.push_back(kPendingStates);
}

KitCart stretch_cart(bool scripted) {
    KindUpdateCart uc;
    uc.object_tables = true;
    uc.scripted_probes = scripted;
    uc.contact = "ret";  // nothing touches these objects
    KitCart cart = kind_update_cart(uc);
    cart.data.push_back({0x16, 0x75D3, {0x01, 0x01, 0xFE}});  // the three-step sprite cycle
    add_pending_states(cart);
    return cart;
}
KitProgram& scripted_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) built = prog.build(stretch_cart(true));
    EXPECT_TRUE(built);
    return prog;
}
KitProgram& map_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) built = prog.build(stretch_cart(false));
    EXPECT_TRUE(built);
    return prog;
}

uint8_t state(const KitMachine& m) { return m.get8("object_state"); }
uint8_t facing(const KitMachine& m) { return m.get8("object_attr", 1); }
uint8_t counter(const KitMachine& m) { return m.get8("object_frame_counter"); }
uint8_t ffe8(const KitMachine& m) { return m.get8("object_counter_a"); }
uint8_t ffe9(const KitMachine& m) { return m.get8("object_counter_a", 1); }

// The player with its reference point (player_box, 8 right of player_x) at ref_x.
void player_at(KitMachine& m, uint16_t ref_x) {
    m.set16("player_x", (uint16_t)(ref_x - 8));
    m.set16("player_y", 0x0100);
}

// One block number per byte at 0xB000 + 0x100 * (Y >> 4) + (X >> 4); 0x60 (open for every
// probe) where none is given.
struct BlockMap {
    std::vector<std::pair<std::pair<int, int>, uint8_t>> blocks;  // ((column, row), number)
    uint8_t at(int x, int y) const {
        for (const auto& b : blocks)
            if (b.first.first == ((x >> 4) & 0xFF) && b.first.second == ((y >> 4) & 0xFF)) return b.second;
        return 0x60;
    }
    void lay(KitMachine& m) const {
        m.fill(0xB000, 0xDE00 - 0xB000, 0x60);
        for (const auto& b : blocks) m.poke((uint16_t)(0xB000 + 0x100 * b.first.second + b.first.first), {b.second});
    }
};

// ---------------------------------------------------------------------------------------------
// The ceiling dropper

TEST(CeilingDropper, waits_while_the_player_is_0x30_away_on_either_side_and_falls_at_0x2f) {
    struct Case {
        int distance;  // player reference X - object X
        uint8_t state;
    };
    const Case cases[] = {{0x30, 3}, {0x2F, 1}, {-0x30, 3}, {-0x2F, 1}, {0x00, 1}, {0x7F, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_6c3c", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0154, 0x66, 0xAB0E, 2, 0x40});
        player_at(m, (uint16_t)(0x0480 + c.distance));
        ASSERT_TRUE(h.update());  // set-up
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(state(m), 3);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(object_y(m), 0x0154);
    }
}

// Over a block map with the game's probes: the fall (sequence speed + 1 per update) passes a
// block 0x48 and a block 0x40 crossed with bit 2 or 3 of Y set, and rests on the first update whose Y has bits 2 and 3 clear over a block below 0x48;
// the climb passes blocks 0x40 and 0x38 above and stops, unmoved, where the block 0x20 above is 0x37.
TEST(CeilingDropper, falls_to_ground_below_0x48_climbs_to_a_block_below_0x38_and_waits_again) {
    const int col = 0x48;
    BlockMap map;
    map.blocks = {{{col, 0x12}, 0x37}, {{col, 0x13}, 0x38}, {{col, 0x16}, 0x48}, {{col, 0x17}, 0x47},
                  {{col, 0x15}, 0x40}};  // ground below 0x48, but only passed with bit 2 or 3 of Y set
    KitMachine m(map_program());
    ObjectUpdateHarness h(m, "func_16_6c3c", 0);
    h.start(0x10, 0);
    map.lay(m);
    put_cur_object(m, CurObject{0x0480, 0x0154, 0x66, 0xAB0E, 2, 0x40});
    player_at(m, 0x0480 + 0x2F);
    ASSERT_TRUE(h.run_updates(2));  // set-up, then the player is near
    ASSERT_EQ(state(m), 1);
    int y = 0x0154, index = 0;
    auto ground = [&](int at) { return (at & 0x0C) == 0 && map.at(0x0480, at) < 0x48; };
    while (!ground(y)) {
        ASSERT_TRUE(h.update());
        y += accel(0x15, index++) + 1;
        ASSERT_EQ(object_y(m), y) << index;
        ASSERT_EQ(state(m), 1);
        ASSERT_LT(index, 40);
    }
    EXPECT_EQ(y, 0x0170);  // past 0x0154-0x015F (block 0x40) and 0x0161 (block 0x48)
    ASSERT_TRUE(h.update());  // the update that finds the ground does not move
    EXPECT_EQ(object_y(m), 0x0170);
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(m.get8("object_timer"), 0);
    EXPECT_EQ(h.sounds_of(h.updates), (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_wave", 0x0A}}));
    // The climb: one pixel per update while the block 0x20 above is not below 0x38.
    while (map.at(0x0480, y - 0x20) >= 0x38) {
        ASSERT_TRUE(h.update());
        y -= 1;
        ASSERT_EQ(object_y(m), y);
        ASSERT_EQ(state(m), 2);
    }
    EXPECT_EQ(y, 0x014F);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_y(m), 0x014F);
    EXPECT_EQ(state(m), 3);
    player_at(m, 0x0480 - 0x30);
    ASSERT_TRUE(h.run_updates(3));
    EXPECT_EQ(state(m), 3);
    EXPECT_EQ(object_y(m), 0x014F);
}

// ---------------------------------------------------------------------------------------------
// The hovering spawner

TEST(HoveringSpawner, sets_up_facing_the_player_to_rise_first_with_two_waves_to_go) {
    struct Case {
        int distance;
        uint8_t state, facing;
    };
    for (const Case& c : {Case{0x10, 2, 0x20}, Case{0, 1, 0x00}, Case{-0x10, 1, 0x00}}) {
        SCOPED_TRACE(c.distance);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_6fd7", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0100, 0x58, 0xAB0E, 2, 0x6C});
        player_at(m, (uint16_t)(0x0480 + c.distance));
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.facing);
        EXPECT_EQ(ffe8(m), 1);
        EXPECT_EQ(ffe9(m), 2);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0100);
    }
}

// Slots for the spawn: slot 0 runs the spawner; `busy` more slots are taken.
void lay_slots(KitMachine& m, int busy) {
    m.fill(0xAD00, 0x200, 0x00);
    for (int n = 0; n <= busy && n < 16; n++) m.poke((uint16_t)(0xAD08 + 0x20 * n), {0x02});
}

// After the second falling half: the sprite counts up every fourth count to 0x70, becomes 0x6C
// and a kind-0x59 child with sprite 0x70 appears at its place; eight updates later it travels on.
TEST(HoveringSpawner, after_two_waves_counts_its_sprite_up_spawns_at_0x70_and_travels_on) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_6fd7", 0);
    h.start(0x10, 0);
    lay_slots(m, 1);
    put_cur_object(m, CurObject{0x0480, 0x0100, 0x58, 0xAB0E, 2, 0x6C});
    player_at(m, 0x0400);
    ASSERT_TRUE(h.update());
    ASSERT_EQ(state(m), 1);
    uint8_t before = state(m);
    int turns = 0;
    while (state(m) != 3) {
        before = state(m);
        ASSERT_TRUE(h.update());
        if (state(m) != before && state(m) != 3) turns++;
        ASSERT_LT(h.updates, 400);
    }
    EXPECT_EQ(turns, 2);  // a turn at the top of each wave, the spawn after the second
    EXPECT_EQ(m.get8("object_aux"), before);
    const uint16_t x = object_x(m), y = object_y(m);
    uint8_t sprite = 0x6C;
    while (state(m) == 3) {
        ASSERT_TRUE(h.update());
        if ((counter(m) & 3) == 0) sprite++;
        if (sprite == 0x70) break;
        ASSERT_EQ(m.get8("object_sprite"), sprite);
        ASSERT_EQ(state(m), 3);
    }
    EXPECT_EQ(m.get8("object_sprite"), 0x6C);
    EXPECT_EQ(state(m), 4);
    EXPECT_EQ(m.get8("object_countdown"), 0x08);
    const uint16_t child = 0xAD40;  // slot 2, the first free one
    EXPECT_EQ(m.peek(child + 0x00) << 8 | m.peek(child + 0x01), x);
    EXPECT_EQ(m.peek(child + 0x03) << 8 | m.peek(child + 0x04), y);
    EXPECT_EQ(m.peek(child + 0x05), 0x59);
    EXPECT_EQ(m.peek(child + 0x08), 0x01);
    EXPECT_EQ(m.peek(child + 0x0B), 0x70);
    EXPECT_EQ(m.get8("spawn_template"), 0);
    EXPECT_EQ(m.get8("spawn_template", 1), 0);
    for (int k = 1; k < 8; k++) {
        ASSERT_TRUE(h.update());
        ASSERT_EQ(state(m), 4) << k;
    }
    ASSERT_TRUE(h.update());
    EXPECT_EQ(state(m), before);
    EXPECT_EQ(ffe9(m), 2);
    EXPECT_EQ(object_x(m), x);
    EXPECT_EQ(object_y(m), y);
}

TEST(HoveringSpawner, with_no_free_slot_resets_its_sprite_and_pauses_without_a_child) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_6fd7", 0);
    h.start(0x13, 0);  // the first update sees 0x14
    lay_slots(m, 15);
    std::vector<uint8_t> slots(0x200);
    for (int k = 0; k < 0x200; k++) slots[k] = m.peek((uint16_t)(0xAD00 + k));
    put_cur_object(m, CurObject{0x0480, 0x0100, 0x58, 0xAB0E, 2, 0x6F});
    m.set8("object_state", 3);
    m.set8("object_aux", 2);
    m.log_bus({{0xAF36, 0xAF37}});
    ASSERT_TRUE(h.update());
    ASSERT_EQ(counter(m) & 3, 0);
    // The template: its sprite first, then its kind (then the spawn clears it).
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) writes.push_back({a.address, a.value});
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0], (std::pair<uint16_t, uint8_t>{0xAF37, 0x70}));
    EXPECT_EQ(writes[1], (std::pair<uint16_t, uint8_t>{0xAF36, 0x59}));
    EXPECT_EQ(m.get8("object_sprite"), 0x6C);
    EXPECT_EQ(state(m), 4);
    EXPECT_EQ(m.get8("object_countdown"), 0x08);
    for (int k = 0; k < 0x200; k++) ASSERT_EQ(m.peek((uint16_t)(0xAD00 + k)), slots[k]) << k;
    EXPECT_EQ(m.get8("spawn_template"), 0);
    ASSERT_TRUE(h.run_updates(8));
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(ffe9(m), 2);
}

// ---------------------------------------------------------------------------------------------
// The leaping runner

TEST(LeapingRunner, rises_0x10_once_leaps_over_the_sequence_lands_unmoved_and_goes_0x10_runs_later) {
    for (int dir : {1, 2}) {
        SCOPED_TRACE(dir);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_706d", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0180, 0x59, 0xAB0E, 2, 0x70});
        m.poke(0xAB0E, {0x5A});
        player_at(m, dir == 1 ? 0x0480 : 0x0481);
        set_probe_result(m, "func_3b40", 0x00);
        ASSERT_TRUE(h.update());
        int x = 0x0480, y = 0x0170;
        const int dx = dir == 1 ? -1 : 1;
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(state(m), dir);
        EXPECT_EQ(facing(m), dir == 1 ? 0x00 : 0x20);
        // The rise: twelve runs of the slowing sequence of limit 0x0C, 0x10 pixels in all.
        for (int k = 0; k < 12; k++) {
            ASSERT_TRUE(h.update());
            x += dx, y -= decel(0x0C, k);
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y);
            ASSERT_EQ(ffe8(m), k == 11 ? 1 : 0) << k;
            ASSERT_EQ(m.get8("object_timer"), k == 11 ? 0 : k + 1);
        }
        EXPECT_EQ(y, 0x0160);
        // The fall speeds up to the last speed of the sequence of limit 0x15, then holds it.
        for (int k = 0; k < 0x1A; k++) {
            ASSERT_TRUE(h.update());
            x += dx, y += accel(0x15, k);
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y) << k;
            ASSERT_EQ(state(m), dir);
        }
        set_probe_result(m, "func_3b40", 0x08);
        ASSERT_TRUE(h.update());
        x += dx;
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(m.get8("object_sprite"), 0x71);
        EXPECT_EQ(state(m), 3);
        EXPECT_EQ(m.get8("object_countdown"), 0x10);
        for (int k = 1; k < 0x10; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(state(m), 3);
            ASSERT_EQ(object_x(m), x);
        }
        ASSERT_TRUE(h.update());
        for (int k = 0; k < 0x20; k++) ASSERT_EQ(m.peek((uint16_t)(0xFFD0 + k)), 0) << k;
        EXPECT_EQ(m.get8("engine_stop"), 2);
        EXPECT_EQ(m.get8("engine_flags_af26"), 0);
        EXPECT_EQ(m.peek(0xAB0E), 0x5A);  // its list entry untouched
    }
}

// ---------------------------------------------------------------------------------------------
// The rectangle patrol

TEST(RectanglePatrol, runs_half_a_side_then_whole_sides_turning_by_its_first_direction) {
    struct Corner {
        uint8_t state, sprite, facing;
    };
    struct Case {
        int first;  // 1 from a player on the left, 2 from one on the right
        std::vector<Corner> corners;
    };
    const Case cases[] = {
        {1, {{3, 0x78, 0x00}, {2, 0x74, 0x20}, {4, 0x76, 0x00}, {1, 0x74, 0x00}, {3, 0x78, 0x00}}},
        {2, {{3, 0x78, 0x00}, {1, 0x74, 0x00}, {4, 0x76, 0x00}, {2, 0x74, 0x20}, {3, 0x78, 0x00}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_70d5", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0180, 0x5A, 0xAB0E, 2, 0x74});
        player_at(m, c.first == 1 ? 0x0480 : 0x0500);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(ffe9(m), 0x18);
        EXPECT_EQ(ffe8(m), 0x30);
        EXPECT_EQ(state(m), c.first);
        EXPECT_EQ(m.get8("object_timer"), c.first);
        EXPECT_EQ(facing(m), c.first == 1 ? 0x00 : 0x20);
        int x = 0x0480, y = 0x0180;
        uint8_t now = (uint8_t)c.first;
        for (size_t side = 0; side < c.corners.size(); side++) {
            const int length = side == 0 ? 0x18 : 0x30;
            for (int k = 0; k < length; k++) {
                ASSERT_TRUE(h.update());
                x += now == 1 ? -1 : now == 2 ? 1 : 0;
                y += now == 3 ? 1 : now == 4 ? -1 : 0;
                ASSERT_EQ(object_x(m), x) << side << " " << k;
                ASSERT_EQ(object_y(m), y) << side << " " << k;
                ASSERT_EQ(state(m), k == length - 1 ? c.corners[side].state : now) << side << " " << k;
            }
            EXPECT_EQ(m.get8("object_sprite") & 0xFE, c.corners[side].sprite) << side;
            EXPECT_EQ(facing(m), c.corners[side].facing) << side;
            EXPECT_EQ(ffe9(m), 0x30);
            now = c.corners[side].state;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The wave flyer

TEST(WaveFlyer, flies_two_across_on_even_counts_0x3d_up_then_0x3d_down_flipping_after_the_0x15th_move) {
    for (int dir : {1, 2}) {
        SCOPED_TRACE(dir);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_7177", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0180, 0x5B, 0xAB0E, 2, 0x60});
        player_at(m, dir == 1 ? 0x0480 : 0x0481);  // at equal X: left
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(state(m), dir);
        EXPECT_EQ(facing(m), dir == 1 ? 0x00 : 0x20);
        int x = 0x0480, y = 0x0180, moves = 0;
        for (int phase = 0; phase < 3; phase++) {
            const int start_y = y;
            for (int k = 0; k < 0x15;) {
                ASSERT_TRUE(h.update());
                if (counter(m) & 1) {
                    ASSERT_EQ(object_x(m), x);
                    ASSERT_EQ(object_y(m), y);
                    continue;
                }
                x += dir == 1 ? -2 : 2;
                y += phase % 2 == 0 ? -(decel(0x15, k) + 1) : accel(0x15, k) + 1;
                k++, moves++;
                ASSERT_EQ(object_x(m), x);
                ASSERT_EQ(object_y(m), y) << phase << " " << k;
                ASSERT_EQ(ffe8(m), k == 0x15 ? (phase + 1) % 2 : phase % 2) << k;
                ASSERT_EQ(m.get8("object_timer"), k == 0x15 ? 0 : k);
            }
            EXPECT_EQ(y - start_y, phase % 2 == 0 ? -0x3D : 0x3D);
        }
        EXPECT_EQ(state(m), dir);
    }
}

// ---------------------------------------------------------------------------------------------
// The bobbing object

TEST(BobbingObject, bobs_three_legs_counts_its_sprite_up_waits_0x20_counts_down_and_starts_over) {
    KitMachine m(scripted_program());
    ObjectUpdateHarness h(m, "func_16_71c8", 0);
    h.start(0x10, 0);
    put_cur_object(m, CurObject{0x0480, 0x0180, 0x5C, 0xAB0E, 2, 0x7A});
    auto set_up = [&] {
        EXPECT_EQ(m.get8("object_hide"), 0x4C);
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(ffe8(m), 3);
        EXPECT_EQ(ffe9(m), 3);
        EXPECT_EQ(m.get8("object_counter_a", 2), 3);
    };
    ASSERT_TRUE(h.update());
    set_up();
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        int y = object_y(m);
        const int start_y = y;
        const int legs[3] = {-1, 1, -1};
        for (int k = 0; k < 9; k++) {
            ASSERT_TRUE(h.update());
            y += legs[k / 3];
            ASSERT_EQ(object_y(m), y) << k;
            ASSERT_EQ(state(m), k == 8 ? 2 : 1) << k;
        }
        EXPECT_EQ(start_y - y, 3);
        EXPECT_EQ(m.get8("object_hide"), 0x00);
        EXPECT_EQ(m.get8("object_timer"), 0);
        uint8_t sprite = 0x7A;
        while (state(m) == 2) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 3) == 0) sprite++;
            ASSERT_EQ(m.get8("object_sprite"), sprite);
            ASSERT_EQ(state(m), sprite == 0x7C ? 3 : 2);
            ASSERT_EQ(object_y(m), y);
        }
        EXPECT_EQ(m.get8("object_countdown"), 0x20);
        for (int k = 0; k < 0x20; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(m.get8("object_countdown"), 0x1F - k);
            ASSERT_EQ(m.get8("object_sprite"), 0x7C);
            ASSERT_EQ(object_y(m), y);
        }
        // Each step down that misses 0x7A returns: the object stays where it is.
        int down_steps = 0;
        while (state(m) == 3) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 3) == 0) sprite--, down_steps++;
            ASSERT_EQ(m.get8("object_sprite"), sprite);
            ASSERT_EQ(object_y(m), y) << "step down " << down_steps;
            if (sprite == 0x7A) break;
            ASSERT_EQ(state(m), 3);
        }
        EXPECT_EQ(down_steps, 2);
        set_up();
    }
}

TEST(BobbingObject, steps_once_from_0x7b_and_through_0xff_from_above_0x7c) {
    for (int from : {0x7B, 0x7D}) {
        SCOPED_TRACE(from);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, "func_16_71c8", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0180, 0x5C, 0xAB0E, 2, (uint8_t)from});
        m.set8("object_state", 2);
        uint8_t sprite = (uint8_t)from;
        int steps = 0;
        while (state(m) == 2) {
            ASSERT_TRUE(h.update());
            if ((counter(m) & 3) == 0) sprite++, steps++;
            ASSERT_EQ(m.get8("object_sprite"), sprite);
            ASSERT_LT(steps, 0x100);
        }
        EXPECT_EQ(sprite, 0x7C);
        EXPECT_EQ(steps, from == 0x7B ? 1 : 0xFF);
        EXPECT_EQ(state(m), 3);
        EXPECT_EQ(object_y(m), 0x0180);
    }
}

// ---------------------------------------------------------------------------------------------
// The vertical mover and the shared set-up 16:724A

TEST(VerticalMover, the_shared_set_up_writes_hide_0x48_and_state_1_only_from_either_table) {
    for (const char* handler : {"func_16_7241", "func_16_728c"}) {
        SCOPED_TRACE(handler);
        KitMachine m(scripted_program());
        ObjectUpdateHarness h(m, handler, 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0180, 0x5E, 0xAB0E, 2, 0x50});
        m.log_bus({{0xFFD0, 0xFFEF}});
        ASSERT_TRUE(h.update());
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        for (const KitBusAccess& a : m.bus_log())
            if (a.write && a.address != 0xFFE7) writes.push_back({a.address, a.value});
        EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0xFFE2, 0x48}, {0xFFDF, 0x01}}));
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// The whole stretch through the kind dispatch of 16:4000

// The handlers object_kind_table_2 names in the stretch 16:6856-16:7709 (kind 0x57 shares 0x56's).
struct StretchKind {
    uint8_t kind;
    uint16_t handler;
};
const StretchKind kStretchKinds[] = {
    {0x4F, 0x685C}, {0x50, 0x6992}, {0x51, 0x68D2}, {0x56, 0x6A71}, {0x58, 0x6FD7}, {0x59, 0x706D},
    {0x5A, 0x70D5}, {0x5B, 0x7177}, {0x5C, 0x71C8}, {0x5E, 0x7241}, {0x62, 0x6AB9}, {0x63, 0x6B4B},
    {0x64, 0x6B79}, {0x65, 0x6C01}, {0x66, 0x6C3C}, {0x67, 0x6C7D},
};

KitProgram& stretch_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KindUpdateCart uc;
        uc.object_tables = true;
        uc.contact = "ret";
        for (const StretchKind& k : kStretchKinds) uc.kind_words.push_back({1, k.kind, k.handler});
        uc.kind_words.push_back({1, 0x57, 0x6A71});
        KitCart cart = kind_update_cart(uc);
        cart.data.push_back({0x16, 0x75D3, {0x01, 0x01, 0xFE}});
        add_pending_states(cart);
        // The vertical mover's strokes as logged returns while no listing has them.
        for (const char* name : {"func_16_7253", "func_16_7277"})
            if (!game_lists(name)) cart.stand_ins.push_back({name, "ret"});
        built = prog.build(cart);
    }
    EXPECT_TRUE(built);
    return prog;
}

// One object of each kind in the sixteen slots, 300 frames of the slot loop's updates through
// 16:4000 and the second kind table, translated and interpreted in lockstep.
TEST(StretchKinds, one_object_of_each_kind_runs_300_frames_through_the_kind_dispatch) {
    KitMachine m(stretch_program());
    ObjectUpdateScene sc;
    sc.sprite_set = 1;
    sc.player.x = 0x04C0, sc.player.y = 0x0200;
    prepare_object_update(m, sc);
    int n = 0;
    for (const StretchKind& k : kStretchKinds) {
        UpdateObject o;
        o.kind = k.kind, o.state = 0, o.hide = 0, o.sprite = 0x40;
        o.x = (uint16_t)(0x0440 + 0x10 * n), o.y = 0x0220;
        o.link = (uint16_t)(0xAB08 + 6 * n);
        m.poke(update_slot_address(n), update_record(o));
        n++;
    }
    for (int frame = 0; frame < 300; frame++) {
        update_next_frame(m);
        for (int slot = 0; slot < 16; slot++) ASSERT_TRUE(update_slot_copied(m, slot)) << frame << " " << slot;
    }
    // The objects of the kinds 0x58-0x5E and 0x66 have left their set-up (or are gone).
    for (int slot = 0; slot < 16; slot++) {
        const uint16_t at = update_slot_address(slot);
        const uint8_t kind = kStretchKinds[slot].kind;
        if ((kind >= 0x58 && kind <= 0x5E) || kind == 0x66)
            if (m.peek(at + 0x08) >= 2) { EXPECT_NE(m.peek(at + 0x0F), 0) << slot; }
    }
}

}  // namespace
