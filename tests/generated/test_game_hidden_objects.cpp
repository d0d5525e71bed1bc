// Objects that hide and appear: the two pop-ups (16:44CB down, 16:44E0 up), the pop-up shooter
// (16:4541) and its diagonal projectile (16:45ED); the static objects (16:46E1, 16:46E6, 16:46EB),
// the rising object (16:46F5), the object hidden in a block (16:4755), the sinker (16:47A1), the
// touch-triggered objects (16:47BD, 16:47D7) and the approach-triggered one (16:4804). Run update
// by update as the slot loop runs them, translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

KitCart hidden_objects_cart(const KindUpdateCart& uc = KindUpdateCart{}) {
    KitCart cart = kind_update_cart(uc);
    // The removal jump of the pop-ups: a jump to the release, while no listing has its code.
    if (!game_lists("func_16_4444")) cart.stand_ins.push_back({"func_16_444f", "jp func_16_72d7", false});
    // The animation steps of the four-frame walk with turn.
    cart.data.push_back({0x16, 0x757A, {0xFF, 0x01, 0xFF, 0x01}});
    return cart;
}

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        built = prog.build(hidden_objects_cart());
        EXPECT_TRUE(built);
    }
    return prog;
}

constexpr uint16_t kX = 0x0480, kY = 0x0060;
constexpr uint16_t kListByte = 0xAB0E;  // byte 2 of the object's level_object_list entry

uint8_t state(const KitMachine& m) { return m.get8("object_state"); }

// The player's reference point (player_box) at X `ref_x`; its Y is player_y + 0x20.
void player_at(KitMachine& m, uint16_t ref_x, uint16_t player_y = 0x0000) {
    m.set16("player_x", (uint16_t)(ref_x - 8));
    m.set16("player_y", player_y);
}

struct ObjectRun {
    KitMachine m;
    ObjectUpdateHarness h;
    ObjectRun(const char* entry, uint8_t kind = 0x20, int slot = 1, KitProgram& prog = program())
        : m(prog), h(m, entry, slot) {
        h.start(0x10, 0);
        m.set8("player_auto_move", 0);
        put_cur_object(m, CurObject{kX, kY, kind});
        m.poke(kListByte, {0x02});  // spawned
        player_at(m, kX - 0x40);
    }
};

bool record_cleared(const KitMachine& m) {
    for (int k = 0; k < 0x20; k++)
        if (m.peek((uint16_t)(0xFFD0 + k)) != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The pop-ups

const char* const kPopUps[] = {"func_16_44cb", "func_16_44e0", "func_16_4541"};

// The wait: behind the background; out once the player's reference X is 0x18 or more away, on the
// low bytes only.
TEST(GamePopUps, come_out_only_when_the_player_is_0x18_or_more_away_on_the_low_bytes) {
    struct Case {
        uint16_t ref_x;
        bool out;
    };
    const Case cases[] = {
        {kX + 0x18, true},    // low byte 0x98 against 0x80
        {kX + 0x17, false},
        {kX - 0x18, true},
        {kX - 0x17, false},
        {kX + 0x100, false},  // equal low bytes 256 pixels apart: distance 0
    };
    for (const char* entry : kPopUps)
        for (const Case& c : cases) {
            SCOPED_TRACE(entry);
            SCOPED_TRACE(c.ref_x);
            ObjectRun r(entry);
            player_at(r.m, c.ref_x);
            ASSERT_TRUE(r.h.update());
            EXPECT_EQ(r.m.get8("object_attr"), 0x80);
            EXPECT_EQ(object_y(r.m), kY) << "no move in the update that starts it";
            if (c.out) {
                EXPECT_EQ(state(r.m), 1);
                EXPECT_EQ(r.m.get8("object_counter_a"), 0x20);
                EXPECT_EQ(r.m.get8("object_counter_a", 1), 0x20);
                EXPECT_EQ(r.m.get8("object_hide"), 0x44);
            } else {
                EXPECT_EQ(state(r.m), 0);
                EXPECT_EQ(r.m.get8("object_counter_a"), 0);
                EXPECT_EQ(r.m.get8("object_hide"), 0);
            }
        }
}

// 32 one-pixel steps out (down for 16:44CB, up for 16:44E0), 32 back, a rest of 0x18 updates,
// then hidden again; the sprite's bit 0 turns over on the updates whose object frame counter is a
// multiple of 4.
TEST(GamePopUps, go_out_32_pixels_back_32_and_rest_0x18_updates) {
    struct Case {
        const char* entry;
        int out;  // +1 down, -1 up
    };
    for (const Case& c : {Case{"func_16_44cb", +1}, Case{"func_16_44e0", -1}}) {
        SCOPED_TRACE(c.entry);
        ObjectRun r(c.entry);
        r.m.set8("object_sprite", 0x40);
        player_at(r.m, kX + 0x30);
        ASSERT_TRUE(r.h.update());
        ASSERT_EQ(state(r.m), 1);
        int y = kY;
        uint8_t sprite = 0x40;
        for (int k = 1; k <= 64; k++) {
            ASSERT_TRUE(r.h.update());
            y += k <= 32 ? c.out : -c.out;
            if ((r.m.get8("object_frame_counter") & 3) == 0) sprite ^= 0x01;
            ASSERT_EQ(object_y(r.m), y) << k;
            ASSERT_EQ(r.m.get8("object_sprite"), sprite) << k;
            EXPECT_EQ(r.m.get8("object_hide"), 0x44) << k;
            if (k < 32) {
                ASSERT_EQ(state(r.m), 1) << k;
            } else if (k < 64) {
                ASSERT_EQ(state(r.m), 2) << k;
            }
        }
        EXPECT_EQ(y, kY);
        EXPECT_EQ(state(r.m), 3);
        EXPECT_EQ(r.m.get8("object_countdown"), 0x18);
        EXPECT_EQ(r.m.get8("object_counter_a"), 0x20);
        for (int k = 1; k <= 0x18; k++) {
            ASSERT_TRUE(r.h.update());
            ASSERT_EQ(state(r.m), k < 0x18 ? 3 : 0) << k;
            ASSERT_EQ(object_y(r.m), kY);
        }
        // Hidden again: the next update (every frame now) waits, and with the player away it
        // starts over.
        ASSERT_TRUE(r.h.update());
        EXPECT_EQ(state(r.m), 1);
        EXPECT_EQ(object_y(r.m), kY);
    }
}

// During a scripted player movement (high nibble of player_auto_move) every pop-up is released
// through the removal jump: the record cleared, its list entry spawnable again; the carrying flag
// is not touched. The low nibble alone does nothing.
TEST(GamePopUps, a_scripted_player_movement_releases_them_and_leaves_the_carrying_flag) {
    for (const char* entry : kPopUps)
        for (uint8_t auto_move : {0x20, 0x03}) {
            SCOPED_TRACE(entry);
            SCOPED_TRACE(auto_move);
            ObjectRun r(entry);
            player_at(r.m, kX + 0x30);
            ASSERT_TRUE(r.h.update());  // out: state 1
            ASSERT_EQ(state(r.m), 1);
            r.m.set8("engine_object_held", 0x01);
            r.m.set8("player_auto_move", auto_move);
            ASSERT_TRUE(r.h.update());
            EXPECT_EQ(r.m.get8("engine_object_held"), 0x01);
            if (auto_move == 0x20) {
                EXPECT_TRUE(record_cleared(r.m));
                EXPECT_EQ(r.m.get8("engine_stop"), 2);
                EXPECT_EQ(r.m.peek(kListByte), 0x00) << "mode 0: the entry may spawn it again";
            } else {
                EXPECT_EQ(state(r.m), 1);
                EXPECT_EQ(object_y(r.m), entry == std::string("func_16_44cb") ? kY + 1 : kY - 1);
            }
        }
}

// The order of the writes: the pop-ups' wait sets the attribute first and then, once the player
// is away, the state, the move counter and its reload and the class (the shooter turns first);
// the hidden object's set-up hides it before anything else.
TEST(GamePopUps, the_wait_and_the_hidden_set_up_write_in_order) {
    using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
    struct Case {
        const char* entry;
        uint8_t spawn_state;
        Writes writes;
    };
    const Writes start = {
        {0xFFDC, 0x80}, {0xFFDF, 0x01}, {0xFFE8, 0x20}, {0xFFE9, 0x20}, {0xFFE2, 0x44}};
    Writes shooter = {{0xFFDD, 0x20}};
    shooter.insert(shooter.end(), start.begin(), start.end());
    const Case cases[] = {
        {"func_16_44cb", 0x00, start},
        {"func_16_44e0", 0x00, start},
        {"func_16_4541", 0x00, shooter},
        {"func_16_4755", 0x00, {{0xFFE2, 0x80}, {0xFFDC, 0x80}, {0xAF3E, 0x01}, {0xFFDF, 0x02}}},
        {"func_16_4755", 0x10, {{0xFFE2, 0x80}, {0xFFE2, 0x20 + 0x70}, {0xFFDF, 0x02}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ObjectRun r(c.entry);
        r.m.set8("object_spawn_state", c.spawn_state);
        player_at(r.m, kX + 0x30);
        r.m.log_bus({{0xFFDC, 0xFFE9}, {0xAF3E, 0xAF3E}});
        ASSERT_TRUE(r.h.update());
        Writes writes;
        for (const KitBusAccess& a : r.m.bus_log())
            if (a.write) writes.push_back({a.address, a.value});
        r.m.log_bus({});
        EXPECT_EQ(writes, c.writes);
    }
}

// ---------------------------------------------------------------------------------------------
// The pop-up shooter

// While it waits it turns to the player on every update: 0 with the player to the left, 0x20 to
// the right; level, 0x20 unless the common X low byte is 0xFF.
TEST(GamePopUpShooter, turns_to_the_player_on_every_waiting_update) {
    struct Case {
        uint16_t object_x, ref_x;
        uint8_t facing;
    };
    const Case cases[] = {{kX, kX - 4, 0x00}, {kX, kX + 4, 0x20}, {kX, kX - 1, 0x00},
                          {kX, kX, 0x20},     {0x04FF, 0x04FF, 0x00}};
    ObjectRun r("func_16_4541");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref_x);
        r.m.poke(0xFFD0, {(uint8_t)(c.object_x >> 8), (uint8_t)c.object_x});  // high byte first
        player_at(r.m, c.ref_x);
        ASSERT_TRUE(r.h.update());
        EXPECT_EQ(r.m.get8("object_attr", 1), c.facing);
        EXPECT_EQ(state(r.m), 0) << "the player is close: it stays hidden";
    }
}

// The whole cycle: up 32 with sprite 0x12 (0x14 with the player below), at the top the shooting
// pose and one projectile of kind 0x0E, sprite 0x16, attribute 0xFFDD (OR 0x40 with the player
// below) in the first free slot, linked to the shooter; a hold of 0x30, down 32, a rest of four
// counts on every 8th object frame. With no free slot no projectile, the cycle the same.
TEST(GamePopUpShooter, rises_shoots_holds_goes_down_and_rests) {
    struct Case {
        bool below;
        uint16_t in_use;
        uint8_t counter;
    };
    const Case cases[] = {{false, 0x0007, 0x10}, {true, 0x0007, 0x13}, {true, 0xFFFF, 0x17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        SCOPED_TRACE(c.in_use);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_4541", 1);
        h.start(c.counter, 0);
        m.set8("player_auto_move", 0);
        fill_slots(m, c.in_use);
        std::vector<uint8_t> free_slot;
        for (int k = 0; k < 0x20; k++) free_slot.push_back(m.peek((uint16_t)(slot_address(3) + k)));
        put_cur_object(m, CurObject{kX, kY, 0x20});
        // Below: player_box Y 0x80 under every height the shooter reaches; else 0x20, above it.
        player_at(m, kX + 0x30, c.below ? 0x0060 : 0x0000);
        ASSERT_TRUE(h.update());
        ASSERT_EQ(state(m), 1);
        ASSERT_EQ(m.get8("object_attr", 1), 0x20);
        const uint8_t sprite = c.below ? 0x14 : 0x12;
        for (int k = 1; k <= 32; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(object_y(m), kY - k) << k;
            if (k < 32) {
                ASSERT_EQ(m.get8("object_sprite"), sprite) << k;
            }
        }
        EXPECT_EQ(m.get8("object_sprite"), sprite + 1);
        EXPECT_EQ(state(m), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x30);
        for (int k = 0; k < 3; k++) EXPECT_EQ(m.get8("spawn_template", k), 0);
        std::vector<uint8_t> child;
        for (int k = 0; k < 0x20; k++) child.push_back(m.peek((uint16_t)(slot_address(3) + k)));
        if (c.in_use == 0xFFFF) {
            EXPECT_EQ(child, free_slot) << "no slot free: nothing created";
        } else {
            EXPECT_EQ(child[0], kX >> 8);
            EXPECT_EQ(child[1], kX & 0xFF);
            EXPECT_EQ(child[3], (kY - 32) >> 8);
            EXPECT_EQ(child[4], (kY - 32) & 0xFF);
            EXPECT_EQ(child[5], 0x0E);
            EXPECT_EQ(child[6], 0xAD);  // linked to the shooter's slot 1, 0xAD20
            EXPECT_EQ(child[7], 0x20);
            EXPECT_EQ(child[8], 0x01);
            EXPECT_EQ(child[0x0B], 0x16);
            EXPECT_EQ(child[0x0D], c.below ? 0x20 | 0x40 : 0x20);
        }
        for (int k = 1; k <= 0x30; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(state(m), k < 0x30 ? 2 : 3) << k;
            ASSERT_EQ(object_y(m), kY - 32);
        }
        EXPECT_EQ(m.get8("object_sprite"), sprite);
        EXPECT_EQ(m.get8("object_counter_a"), 0x20);
        for (int k = 1; k <= 32; k++) {
            ASSERT_TRUE(h.update());
            ASSERT_EQ(object_y(m), kY - 32 + k) << k;
            ASSERT_EQ(m.get8("object_sprite"), sprite) << k;
        }
        EXPECT_EQ(state(m), 4);
        EXPECT_EQ(m.get8("object_countdown"), 4);
        // The rest: one count on each update whose object frame counter is a multiple of 8.
        int counts = 0, updates = 0;
        while (counts < 4) {
            ASSERT_TRUE(h.update());
            updates++;
            if ((m.get8("object_frame_counter") & 7) == 0) counts++;
            ASSERT_EQ(state(m), counts < 4 ? 4 : 0) << updates;
            ASSERT_LE(updates, 32);
        }
        EXPECT_GE(updates, 25);
        EXPECT_EQ(object_y(m), kY);
    }
}

// The diagonal projectile: its set-up moves it 12 up only; then 2 pixels sideways and one up or
// down per update, by the attribute its spawner gave it.
TEST(GameDiagonalProjectile, takes_its_directions_from_the_attribute_and_flies_diagonally) {
    struct Case {
        uint8_t attr;
        uint8_t facing, sink, state;
        int dx, dy;
    };
    const Case cases[] = {{0x60, 0x20, 1, 2, +2, +1}, {0x00, 0x00, 0, 1, -2, -1},
                          {0x40, 0x00, 1, 1, -2, +1}, {0x20, 0x20, 0, 2, +2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        ObjectRun r("func_16_45ed", 0x0E);
        r.m.set8("object_attr", c.attr, 1);
        r.m.set8("object_sprite", 0x16);
        uint8_t sprite = 0x16;
        ASSERT_TRUE(r.h.update());
        if ((r.m.get8("object_frame_counter") & 1) == 0) sprite ^= 0x01;
        EXPECT_EQ(r.m.get8("object_attr", 1), c.facing);
        EXPECT_EQ(r.m.get8("object_counter_a"), c.sink);
        EXPECT_EQ(state(r.m), c.state);
        EXPECT_EQ(r.m.get8("object_hide"), 0x40);
        EXPECT_EQ(object_x(r.m), kX);
        EXPECT_EQ(object_y(r.m), kY - 12);
        EXPECT_EQ(r.m.get8("object_sprite"), sprite);
        for (int k = 1; k <= 4; k++) {
            ASSERT_TRUE(r.h.update());
            if ((r.m.get8("object_frame_counter") & 1) == 0) sprite ^= 0x01;
            EXPECT_EQ(object_x(r.m), kX + c.dx * k) << k;
            EXPECT_EQ(object_y(r.m), kY - 12 + c.dy * k) << k;
            EXPECT_EQ(r.m.get8("object_sprite"), sprite) << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hidden, rising and triggered objects

// The static objects rewrite their class on every update and stay in state 0, so they run on
// every frame; 16:46EB's class is its kind + 0x66 and its palette bit turns over every 4th object
// frame.
TEST(GameStaticObjects, rewrite_their_class_on_every_frame) {
    struct Case {
        const char* entry;
        uint8_t kind, hide;
        bool flashes;
    };
    const Case cases[] = {{"func_16_46e1", 0x20, 0x85, false},
                          {"func_16_46e6", 0x20, 0x89, false},
                          {"func_16_46eb", 0xA0, 0x06, true},
                          {"func_16_46eb", 0x10, 0x76, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ObjectRun r(c.entry, c.kind);
        uint8_t palette = 0;
        for (int f = 0; f < 8; f++) {
            r.m.set8("object_hide", 0x00);
            ASSERT_TRUE(r.h.frame());
            ASSERT_TRUE(r.h.ran) << f;
            if (c.flashes && (r.m.get8("object_frame_counter") & 3) == 0) palette ^= 0x10;
            EXPECT_EQ(r.m.get8("object_hide"), c.hide) << f;
            EXPECT_EQ(r.m.get8("object_attr", 2), palette) << f;
            EXPECT_EQ(state(r.m), 0);
        }
    }
}

// The riser: 2 pixels up per update; in the 16th update, after that update's move, it is gone for
// good (its list entry stays spawned).
TEST(GameRisingObject, rises_32_pixels_in_16_updates_and_is_gone_for_good) {
    ObjectRun r("func_16_46f5");
    for (int k = 1; k < 16; k++) {
        ASSERT_TRUE(r.h.update());
        ASSERT_EQ(state(r.m), 1);
        ASSERT_EQ(object_y(r.m), kY - 2 * k) << k;
        ASSERT_EQ(r.m.get8("object_counter_a"), 2 * k) << k;
    }
    r.m.log_bus({{0xFFD4, 0xFFD4}});
    ASSERT_TRUE(r.h.update());
    std::vector<uint8_t> y_writes;
    for (const KitBusAccess& a : r.m.bus_log())
        if (a.write) y_writes.push_back(a.value);
    r.m.log_bus({});
    ASSERT_FALSE(y_writes.empty());
    EXPECT_EQ(y_writes.front(), (kY - 32) & 0xFF) << "the 16th move comes first";
    EXPECT_TRUE(record_cleared(r.m));
    EXPECT_EQ(r.m.get8("engine_stop"), 2);
    EXPECT_EQ(r.m.get8("engine_flags_af26"), 0);
    EXPECT_EQ(r.m.peek(kListByte), 0x02) << "gone for good: the entry stays spawned";
}

// Never revealed, the hidden object is not drawn, skips the rest of its slot's frame once, and
// nothing in its handler moves it; an object revealed before shows at once, 8 pixels lower.
TEST(GameHiddenObject, waits_unseen_or_shows_at_once_when_revealed_before) {
    {
        ObjectRun r("func_16_4755");
        ASSERT_TRUE(r.h.update());
        EXPECT_EQ(r.m.get8("object_hide"), 0x80);
        EXPECT_EQ(r.m.get8("object_attr"), 0x80);
        EXPECT_EQ(r.m.get8("engine_stop"), 1);
        EXPECT_EQ(state(r.m), 2);
        for (int k = 0; k < 6; k++) {
            ASSERT_TRUE(r.h.update());
            EXPECT_EQ(object_y(r.m), kY);
            EXPECT_EQ(r.m.get8("object_hide"), 0x80);
            EXPECT_EQ(state(r.m), 2);
        }
    }
    {
        ObjectRun r("func_16_4755", 0x21);
        r.m.set8("object_spawn_state", 0x10);
        ASSERT_TRUE(r.h.update());
        EXPECT_EQ(r.m.get8("object_hide"), 0x21 + 0x70);
        EXPECT_EQ(r.m.get8("object_attr"), 0x00);
        EXPECT_EQ(r.m.get8("engine_stop"), 0);
        EXPECT_EQ(state(r.m), 2);
        EXPECT_EQ(object_y(r.m), kY + 8);
    }
}

// Revealed by the contact handling (a bump, bit 5 of object_carry, through the whole update): it
// rises one pixel on each update with an even object frame counter, 8 in all, then comes in front
// of the background and stays.
TEST(GameHiddenObject, a_bump_reveals_it_and_it_rises_8_pixels_on_even_frames) {
    KindUpdateCart uc;
    uc.kind_words = {{0, 0x20, 0x4755}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(hidden_objects_cart(uc)));
    KitMachine m(prog);
    ObjectUpdateHarness h(m, "func_16_4755", 0);
    h.through_entry = true;
    h.start(0x10, 0);
    m.set8("player_hurt_state", 0);
    m.set8("special_screen_request", 0);
    put_cur_object(m, CurObject{kX, kY, 0x20});
    ASSERT_TRUE(h.update());
    ASSERT_EQ(m.get8("object_hide"), 0x80);
    ASSERT_EQ(state(m), 2);
    h.carry = 0x20;
    ASSERT_TRUE(h.frame());
    h.carry = 0;
    EXPECT_EQ(m.get8("object_hide"), 0x20 + 0x70);
    EXPECT_EQ(m.get8("object_spawn_state"), 0x10);
    int y = kY + 0x10;
    int risen = 0;
    // The handler may run in the frame of the bump too, after the contact handling.
    if (h.ran && (m.get8("object_frame_counter") & 1) == 0) y--, risen++;
    EXPECT_EQ(object_y(m), y);
    while (risen < 8) {
        ASSERT_TRUE(h.update());
        if ((m.get8("object_frame_counter") & 1) == 0) y--, risen++;
        ASSERT_EQ(object_y(m), y);
        ASSERT_EQ(m.get8("object_counter_a"), risen);
        ASSERT_EQ(state(m), risen < 8 ? 1 : 2);
        ASSERT_EQ(m.get8("object_attr"), risen < 8 ? 0x80 : 0x00);
    }
    for (int k = 0; k < 4; k++) {
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_y(m), kY + 0x10 - 8);
        EXPECT_EQ(state(m), 2);
    }
}

// The sinker starts 0x38 above its spawn point, then sinks one pixel per update.
TEST(GameSinker, starts_0x38_higher_and_sinks_a_pixel_per_update) {
    ObjectRun r("func_16_47a1");
    ASSERT_TRUE(r.h.update());
    EXPECT_EQ(r.m.get8("object_hide"), 0x84);
    EXPECT_EQ(state(r.m), 1);
    EXPECT_EQ(object_y(r.m), kY - 0x38);
    for (int k = 1; k <= 5; k++) {
        ASSERT_TRUE(r.h.update());
        EXPECT_EQ(object_y(r.m), kY - 0x38 + k);
        EXPECT_EQ(state(r.m), 1);
    }
}

// The touch-triggered objects: they keep their class while waiting; a touch (bit 4 of
// object_carry) clears it and starts the animation for good. 16:47D7 waits in state 2 and is gone
// for good at its first update after an alternate start.
TEST(GameTouchTriggered, a_touch_starts_the_animation_for_good) {
    struct Case {
        const char* entry;
        uint8_t hide, waiting_state;
    };
    for (const Case& c : {Case{"func_16_47bd", 0x86, 0}, Case{"func_16_47d7", 0x87, 2}}) {
        SCOPED_TRACE(c.entry);
        ObjectRun r(c.entry);
        r.m.set8("restart_at_alt", 0);
        r.m.set8("object_sprite", 0x30);
        for (int k = 0; k < 3; k++) {
            // 16:47BD writes its class on every waiting update, 16:47D7 at its set-up only.
            if (c.waiting_state == 0) r.m.set8("object_hide", 0x00);
            ASSERT_TRUE(r.h.update());
            EXPECT_EQ(r.m.get8("object_hide"), c.hide) << k;
            EXPECT_EQ(state(r.m), c.waiting_state) << k;
        }
        r.h.carry = 0x10;
        ASSERT_TRUE(r.h.update());
        EXPECT_EQ(state(r.m), 1);
        EXPECT_EQ(r.m.get8("object_hide"), 0);
        // The animation: one step on each update whose object frame counter is a multiple of 4;
        // touches do nothing more.
        int steps = 0;
        for (int k = 0; k < 8; k++) {
            ASSERT_TRUE(r.h.update());
            if ((r.m.get8("object_frame_counter") & 3) == 0) steps++;
            EXPECT_EQ(state(r.m), 1);
            EXPECT_EQ(r.m.get8("object_hide"), 0);
            EXPECT_EQ(r.m.get8("object_counter_a", 2), steps % 4) << k;
        }
        EXPECT_EQ(steps, 2);
    }
    ObjectRun r("func_16_47d7");
    r.m.set8("restart_at_alt", 1);
    ASSERT_TRUE(r.h.update());
    EXPECT_TRUE(record_cleared(r.m));
    EXPECT_EQ(r.m.get8("engine_stop"), 2);
    EXPECT_EQ(r.m.peek(kListByte), 0x02) << "gone for good: the entry stays spawned";
}

// The approach-triggered object: woken within 0x30 pixels (0x2F yes, 0x30 no), it grows a sprite
// step on every 4th object frame to 0x88 exactly, then rises a pixel per update; touched, it is
// released in mode 0 so that its entry may spawn it again.
TEST(GameApproachTriggered, wakes_within_0x30_grows_to_0x88_rises_and_leaves_when_touched) {
    for (uint16_t dx : {0x30, 0x2F}) {
        SCOPED_TRACE(dx);
        ObjectRun r("func_16_4804");
        r.m.set8("object_sprite", 0x84);
        ASSERT_TRUE(r.h.update());
        ASSERT_EQ(state(r.m), 1);
        player_at(r.m, (uint16_t)(kX + 0x100 + dx));  // low bytes only
        for (int k = 0; k < 3; k++) ASSERT_TRUE(r.h.update());
        if (dx == 0x30) {
            EXPECT_EQ(state(r.m), 1);
            EXPECT_EQ(r.m.get8("object_hide"), 0);
            continue;
        }
        EXPECT_NE(state(r.m), 1);
        EXPECT_EQ(r.m.get8("object_hide"), 0x88);
    }
    ObjectRun r("func_16_4804");
    r.m.set8("object_sprite", 0x84);
    ASSERT_TRUE(r.h.update());
    player_at(r.m, kX - 0x2F);
    ASSERT_TRUE(r.h.update());
    ASSERT_EQ(state(r.m), 2);
    uint8_t sprite = 0x84;
    while (sprite != 0x88) {
        ASSERT_TRUE(r.h.update());
        if ((r.m.get8("object_frame_counter") & 3) == 0) sprite++;
        ASSERT_EQ(r.m.get8("object_sprite"), sprite);
        ASSERT_EQ(state(r.m), sprite == 0x88 ? 3 : 2);
        ASSERT_EQ(object_y(r.m), kY);
    }
    for (int k = 1; k <= 10; k++) {
        ASSERT_TRUE(r.h.update());
        if ((r.m.get8("object_frame_counter") & 7) == 0) sprite ^= 0x01;
        EXPECT_EQ(object_y(r.m), kY - k);
        EXPECT_EQ(r.m.get8("object_sprite"), sprite);
    }
    r.h.carry = 0x10;
    ASSERT_TRUE(r.h.update());
    EXPECT_TRUE(record_cleared(r.m));
    EXPECT_EQ(r.m.get8("engine_stop"), 2);
    EXPECT_EQ(r.m.peek(kListByte), 0x00) << "mode 0: the entry may spawn it again";

    // The level-list spawner takes it again once the activation edge lies on its entry: the list
    // holds it as its second entry (byte 2 at kListByte), the edge moving right onto its X.
    std::vector<uint8_t> list(6, 0xFF);
    const uint8_t first[6] = {0x01, 0x00, 0x02, 0x00, 0x60, 0x21};  // far to the left, spawned
    const uint8_t it[6] = {kX >> 8, kX & 0xFF, r.m.peek(kListByte), kY >> 8, kY & 0xFF, 0x20};
    list.insert(list.end(), first, first + 6);
    list.insert(list.end(), it, it + 6);
    list.insert(list.end(), {0xFF, 0xFF});
    r.m.poke(0xAB00, list);
    r.m.poke(0xAF1E, {0xAB, 0x0C});                       // the spawner's cursor on the entry
    r.m.poke(0xAF00, {kX >> 8, kX & 0xFF});               // the edge on its X
    r.m.set8("spawn_direction", 0x01);
    r.m.fill(0xAD00, 0x200, 0x00);
    ASSERT_TRUE(r.m.call("func_02_4c31"));
    EXPECT_EQ(r.m.peek(kListByte), 0x02);
    EXPECT_EQ(r.m.peek(0xAD05), 0x20) << "slot 0: the object again";
    EXPECT_EQ(r.m.peek(0xAD06), 0xAB);
    EXPECT_EQ(r.m.peek(0xAD07), 0x0E);
    EXPECT_EQ(r.m.peek(0xAD08), 0x01);
}

}  // namespace
