// The crumbling and shuttle platforms, the delayed runners and the two arc hoppers of bank 0x16,
// run by the object-update harness as the object engine runs them. Translated and interpreted in
// lockstep on the synthetic cartridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

// Every animation step of the test's tables adds 1 to the sprite, so the sprite counts the steps.
void add_unit_animation_tables(KitCart& cart) {
    cart.data.push_back({0x16, 0x75A2, {0x01, 0x01, 0x01, 0x01}});
    cart.data.push_back({0x16, 0x75D3, {0x01, 0x01, 0x01}});
    cart.data.push_back({0x16, 0x7603, {0x01, 0x01, 0x01, 0x01}});
}

// The hop step tables of the test: short arcs, the Y bytes at the markers' indices 0xEE (never
// read). The second hopper's fall X table starts with the marker.
struct HopTables {
    uint16_t rise_x, fall_x, rise_y, fall_y;
    std::vector<uint8_t> rx, fx, ry, fy;
};
const HopTables kHopA{0x6E62, 0x6E87, 0x6EAC, 0x6ED0,
                      {0x01, 0x02, 0x03, 0x80}, {0x04, 0x05, 0x80},
                      {0x06, 0x07, 0x08, 0xEE}, {0x09, 0x0A, 0xEE}};
const HopTables kHopB{0x6F55, 0x6F76, 0x6F97, 0x6FB7,
                      {0x02, 0x01, 0x80}, {0x80},
                      {0x03, 0x04, 0xEE}, {0xEE}};

KitProgram& program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        KitCart cart = kind_update_cart();
        add_object_sprite_tables(cart);
        add_unit_animation_tables(cart);
        for (const HopTables* t : {&kHopA, &kHopB}) {
            cart.data.push_back({0x16, t->rise_x, t->rx});
            cart.data.push_back({0x16, t->fall_x, t->fx});
            cart.data.push_back({0x16, t->rise_y, t->ry});
            cart.data.push_back({0x16, t->fall_y, t->fy});
        }
        EXPECT_TRUE(prog.build(cart));
        built = true;
    }
    return prog;
}

bool counter_even(const KitMachine& m) { return (m.get8("object_frame_counter") & 1) == 0; }

// ---------------------------------------------------------------------------------------------
// The shuttle platform

TEST(ShuttlePlatform, half_run_right_then_full_runs_with_pauses_carrying_the_player) {
    for (bool alt_mode : {false, true}) {
        for (bool carried : {true, false}) {
            SCOPED_TRACE(std::string(alt_mode ? "alternate mode, " : "") + (carried ? "carried" : "not carried"));
            KitMachine m(program());
            ObjectUpdateHarness h(m, "func_16_6d4d", 1);
            h.start(0x10);
            put_cur_object(m, CurObject{0x0480, 0x0060, 0x40, 0xAB0E, 2, 0x30});
            m.set8("alt_mode_flag", alt_mode ? 0x01 : 0x00);
            m.set16("player_x", 0x0470);
            m.set8("player_x_speed", 0x80);
            h.carry = carried ? 0x08 : 0x00;
            ASSERT_TRUE(h.update());  // the set-up
            EXPECT_EQ(m.get8("object_hide"), 0x20);
            EXPECT_EQ(m.get8("object_state"), 2);
            EXPECT_EQ(m.get8("object_counter_a"), 0x50);
            EXPECT_EQ(m.get8("object_counter_a", 1), 0x28);
            EXPECT_EQ(m.get8("object_attr", 2), 0x10);
            EXPECT_EQ(m.get8("object_timer"), 1);
            int x = 0x0480, player = 0x0470;
            uint8_t sprite = 0x30;
            // Right half run, pause, left run, pause, right run.
            struct Run {
                int dir, pixels, steps, first_step, state_after;
            };
            const Run runs[] = {{+1, 0x28, 27, 1, 3}, {-1, 0x50, 53, 2, 1}, {+1, 0x50, 53, 2, 3}};
            for (const Run& run : runs) {
                int steps = 0, moved = 0, updates = 0;
                bool first_moves = false;
                int step = run.first_step;
                while (moved < run.pixels) {
                    ASSERT_TRUE(h.update());
                    updates++;
                    if ((m.get8("object_frame_counter") & 3) == 0) sprite++;  // animation every update
                    ASSERT_EQ(m.get8("object_sprite"), sprite) << "update " << h.updates;
                    bool moves = !alt_mode || counter_even(m);
                    if (updates == 1) first_moves = moves;
                    if (moves) {
                        x += run.dir * step, moved += step, steps++;
                        if (carried) player += run.dir * step;
                        ASSERT_EQ(m.get8("object_timer"), step - 1) << "update " << h.updates;
                        step = 3 - step;
                    } else {  // FFE0 keeps the last step's value (step - 1) until the next move
                        ASSERT_EQ(m.get8("object_timer"), 2 - step) << "update " << h.updates;
                    }
                    ASSERT_EQ(object_x(m), x) << "update " << h.updates;
                    ASSERT_EQ(m.get16("player_x"), player) << "update " << h.updates;
                    if (moved < run.pixels) { ASSERT_NE(m.get8("object_state"), run.state_after); }
                }
                EXPECT_EQ(moved, run.pixels);
                EXPECT_EQ(steps, run.steps);
                // In the alternate mode the updates alternate between moving and not: twice the
                // updates, less one when the run starts on a moving one (it ends on one).
                EXPECT_EQ(updates, alt_mode ? 2 * run.steps - (first_moves ? 1 : 0) : run.steps);
                EXPECT_EQ(m.get8("object_counter_a", 1), 0);
                EXPECT_EQ(m.get8("object_state"), run.state_after);
                EXPECT_EQ(m.get8("object_countdown"), 0x30);
                if (&run == &runs[2]) break;
                // The pause: 0x30 updates, no move, no animation; the last selects the next run.
                for (int k = 1; k <= 0x30; k++) {
                    ASSERT_TRUE(h.update());
                    ASSERT_EQ(object_x(m), x);
                    ASSERT_EQ(m.get8("object_sprite"), sprite);
                    ASSERT_EQ(m.get8("object_state"), k < 0x30 ? run.state_after : run.state_after + 1) << k;
                }
                EXPECT_EQ(m.get8("object_counter_a", 1), 0x50);
                EXPECT_EQ(m.get8("object_timer"), 0);
            }
            EXPECT_TRUE(h.sounds.empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The crumbling platform

struct CrumbleCase {
    const char* name;
    bool alt_mode;
    uint8_t spawn_sprite;
    int idle_updates;     // updates without the player after the set-up
    uint8_t counter;      // object_frame_counter before the set-up's frame
    uint8_t sound_sprite, last_sprite, state;
};

TEST(CrumblingPlatform, idles_until_carried_then_crumbles_sounds_and_goes) {
    const CrumbleCase cases[] = {
        {"normal frames", false, 0xC8, 5, 0x0F, 0xCE, 0xD0, 2},
        {"alternate frames", true, 0x40, 4, 0x0F, 0xE2, 0xE4, 3},
        // 0xCC toggled to 0xCD by the carried update (its counter is even): the first step sounds.
        {"one below the sound", false, 0xCC, 0, 0x0E, 0xCE, 0xD0, 2},
    };
    for (const CrumbleCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitMachine m(program());
        ObjectUpdateHarness h(m, "func_16_6c7d", 1);
        h.start(c.counter);  // each update sees the next counter value
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x40, 0xAB0E, 2, c.spawn_sprite});
        m.set8("alt_mode_flag", c.alt_mode ? 0x01 : 0x00);
        h.carry = 0x08;  // a player on it already in the set-up's update: no reaction yet
        ASSERT_TRUE(h.update());
        h.carry = 0;
        EXPECT_EQ(m.get8("object_hide"), 0x20);
        EXPECT_EQ(m.get8("object_state"), 1);
        uint8_t sprite = c.alt_mode ? 0xE0 : c.spawn_sprite;
        EXPECT_EQ(m.get8("object_sprite"), sprite);
        for (int k = 0; k <= c.idle_updates; k++) {  // the last of them carries the player
            if (k == c.idle_updates) h.carry = 0x08;
            ASSERT_TRUE(h.update());
            if (counter_even(m)) sprite ^= 1;
            ASSERT_EQ(m.get8("object_sprite"), sprite) << k;
            ASSERT_EQ(m.get8("object_state"), k == c.idle_updates ? c.state : 1) << k;
        }
        h.carry = 0;
        if (c.idle_updates == 0) { ASSERT_EQ(sprite, 0xCD); }
        int sound_update = -1, first_step = -1;
        for (int k = 0; k < 0x200; k++) {
            ASSERT_TRUE(h.update());
            if ((m.get8("object_frame_counter") & 7) != 0) {
                ASSERT_EQ(m.get8("object_sprite"), sprite);
                continue;
            }
            sprite++;
            if (first_step < 0) first_step = h.updates;
            if (sprite == c.sound_sprite) sound_update = h.updates;
            if (sprite == c.last_sprite) break;
            ASSERT_EQ(m.get8("object_sprite"), sprite);
            ASSERT_EQ(m.get8("object_state"), c.state);
            ASSERT_EQ(m.get8("engine_stop"), 0);
        }
        ASSERT_EQ(sprite, c.last_sprite);
        // Removed in the update that reached the last frame: the record cleared, nothing drawn.
        EXPECT_EQ(m.get8("object_sprite"), 0);
        EXPECT_EQ(m.get8("object_state"), 0);
        EXPECT_EQ(object_x(m), 0);
        EXPECT_NE(m.get8("engine_stop"), 0);
        ASSERT_NE(sound_update, -1);
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{sound_update, "sfx_request_noise", 0x01}}));
        if (c.idle_updates == 0) { EXPECT_EQ(sound_update, first_step); }
    }
}

// The platform of a level's object list: the spawner brings it into a free slot, it crumbles
// under the player and its release makes the list entry spawnable again, so the spawner's next
// pass over that X brings it back whole: set up again, idle until carried, then the same crumble.
// While it lives the entry stays out. Alternate frames: the crumble runs 0xE0 to 0xE4.
TEST(CrumblingPlatform, crumbles_away_and_its_list_entry_brings_it_back_whole) {
    const uint8_t kKind = 0x40;
    const uint16_t kList = 0xAB00, kEntry = 0xAB06, kSlot = 0xAD00;
    KindUpdateCart uc;
    uc.object_tables = true;
    uc.kind_words = {{0, kKind, 0x6C7D}};
    KitProgram prog;
    ASSERT_TRUE(prog.build(kind_update_cart(uc)));
    KitMachine m(prog);
    prepare_object_update(m);
    m.set8("alt_mode_flag", 0x01);
    // The list as the level start leaves it: the sentinel, one entry, the end mark.
    m.poke(kList, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x80, 0x00, 0x02, 0x60, kKind, 0xFF, 0xFF});
    m.poke(prog.symbol("level_object_ptr"), {(uint8_t)(kEntry >> 8), (uint8_t)kEntry});
    m.poke(prog.symbol("spawn_edge"), {0x04, 0x80});
    m.set8("spawn_direction", 0x01);
    m.set8("engine_flags_af26", 0x00);
    auto slot = [&](int offset) { return m.peek((uint16_t)(kSlot + offset)); };
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass ? "spawned again" : "first spawn");
        ASSERT_TRUE(m.call("func_02_4c31"));
        ASSERT_EQ(slot(8), 0x01) << "waiting in slot 0";
        EXPECT_EQ(slot(5), kKind);
        EXPECT_EQ((slot(6) << 8) | slot(7), kEntry + 2) << "linked to its entry";
        EXPECT_EQ(slot(0x0F), 0x00) << "state 0";
        EXPECT_EQ(slot(0x0B), object_kind_sprite(0, kKind));
        EXPECT_EQ(m.peek(kEntry + 2), 0x02) << "the entry is out while its object lives";
        m.poke(kSlot + 8, {0x02});  // activated, as the slot loop does inside the window
        ASSERT_TRUE(update_slot_frames(m, 0));
        EXPECT_EQ(slot(0x0F), 0x01) << "set up";
        EXPECT_EQ(slot(0x12), 0x20);
        EXPECT_EQ(slot(0x0B), 0xE0) << "the alternate frames' first sprite";
        ASSERT_TRUE(update_slot_frames(m, 0, 6));
        EXPECT_EQ(slot(0x0F), 0x01) << "idle without the player";
        ASSERT_TRUE(m.call("func_02_4c31"));
        EXPECT_EQ(m.peek(kSlot + 0x20 + 8), 0x00) << "no second copy while it lives";
        int frames = 0;
        while (slot(0x0F) == 0x01 && frames++ < 4) {
            m.poke(kSlot + 0x17, {0x08});  // the player stands on it
            ASSERT_TRUE(update_slot_frames(m, 0));
        }
        ASSERT_EQ(slot(0x0F), 0x03) << "crumbling, alternate frames";
        std::vector<uint8_t> sprites = {slot(0x0B)};
        int noises = 0;
        m.set8("sfx_request_noise", 0x00);
        for (frames = 0; slot(8) != 0x00 && frames < 0x60; frames++) {
            ASSERT_TRUE(update_slot_frames(m, 0));
            if (slot(0x0B) != sprites.back() && slot(8) != 0x00) sprites.push_back(slot(0x0B));
            if (m.get8("sfx_request_noise") == 0x01) noises++, m.set8("sfx_request_noise", 0x00);
        }
        EXPECT_EQ(sprites, (std::vector<uint8_t>{0xE0, 0xE1, 0xE2, 0xE3})) << "0xE4 is never drawn";
        EXPECT_EQ(noises, 1);
        // The record cleared, the slot free; the copy back's box refresh puts in sprite 0's box.
        std::vector<uint8_t> cleared(0x20, 0x00), box = object_sprite_box(0, 0x00);
        std::copy(box.begin(), box.end(), cleared.begin() + 0x13);
        EXPECT_EQ(kit_peek_n(m, kSlot, 0x20), cleared);
        EXPECT_EQ(m.peek(kEntry + 2), 0x00) << "the entry spawnable again";
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The delayed runners

TEST(DelayedRunner, blinks_while_waiting_then_starts_with_a_noise_and_runs) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right runner" : "left runner");
        KitMachine m(program());
        ObjectUpdateHarness h(m, right ? "func_16_6d2d" : "func_16_6ce4", 1);
        h.start();
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x40, 0xAB0E, 2, 0x30});
        ASSERT_TRUE(h.frame());  // the set-up, drawn
        ASSERT_TRUE(h.ran);
        EXPECT_EQ(m.get8("engine_stop"), 0);
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x20);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        EXPECT_EQ(m.get8("object_attr", 1), right ? 0x20 : 0x00);
        const std::vector<int> drawn_counts = {0x20, 0x19, 0x18, 0x11, 0x10, 0x09, 0x08, 0x01};
        std::vector<int> drawn;
        int waiting_updates = 0;
        while (m.get8("object_state") == 2) {
            int count = m.get8("object_countdown");
            ASSERT_TRUE(h.frame());
            if (!h.ran) {
                ASSERT_EQ(m.get8("engine_stop"), 0) << "a frame without the update is drawn";
                continue;
            }
            waiting_updates++;
            if (m.get8("engine_stop") == 0) drawn.push_back(count);
            ASSERT_EQ(object_x(m), 0x0480);
            if (count > 1) {
                ASSERT_EQ(m.get8("object_countdown"), count - 1);
                ASSERT_EQ(m.get8("object_state"), 2);
            }
        }
        EXPECT_EQ(drawn, drawn_counts);
        EXPECT_EQ(waiting_updates, 0x20);
        EXPECT_EQ(m.get8("object_state"), 1);
        EXPECT_EQ(m.get8("object_hide"), 0x50);
        EXPECT_EQ(h.sounds, (std::vector<ObjectUpdateSound>{{h.updates, "sfx_request_noise", 0x06}}));
        m.set8("object_screen_x", 0x80);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), right ? 0x0482 : 0x047E);
        EXPECT_EQ(m.get8("object_sprite"), (m.get8("object_frame_counter") & 3) == 0 ? 0x31 : 0x30);
    }
}

TEST(DelayedRunner, restarts_at_its_spawn_point_from_its_screen_edge) {
    struct EdgeCase {
        bool right;
        uint8_t screen_x;
        bool restarts;
    };
    const EdgeCase cases[] = {
        {false, 0xAF, false}, {false, 0xB0, true}, {false, 0xFE, true},  // the left one by wrapping
        {true, 0xB0, false},  {true, 0xB7, false}, {true, 0xB8, true},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.right ? "right" : "left") << " runner at screen X "
                                        << int(c.screen_x));
        KitMachine m(program());
        ObjectUpdateHarness h(m, c.right ? "func_16_6d2d" : "func_16_6ce4", 1);
        h.start();
        put_cur_object(m, CurObject{0x0540, 0x0068, 0x40, 0xAB0E, 2, 0x30});
        m.poke(0xAB0C, {0x04, 0x80, 0x02, 0x00, 0x60, 0x40});  // the spawn point 0x0480, 0x0060
        m.set8("object_state", 1);
        m.set8("object_hide", 0x50);
        m.set8("object_attr", c.right ? 0x20 : 0x00, 1);
        m.set8("object_screen_x", c.screen_x);
        ASSERT_TRUE(h.update());
        if (!c.restarts) {
            EXPECT_EQ(object_x(m), c.right ? 0x0542 : 0x053E);
            EXPECT_EQ(m.get8("object_state"), 1);
            EXPECT_EQ(m.get8("engine_stop"), 0);
            continue;
        }
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0060);
        EXPECT_EQ(m.get8("object_state"), 0);
        EXPECT_EQ(m.get8("object_status"), 1);
        EXPECT_NE(m.get8("engine_stop"), 0);
        // The set-up again: the right runner writes its flip anew.
        m.set8("object_attr", 0x00, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_state"), 2);
        EXPECT_EQ(m.get8("object_countdown"), 0x20);
        EXPECT_EQ(m.get8("object_attr", 1), c.right ? 0x20 : 0x00);
    }
}

// ---------------------------------------------------------------------------------------------
// The arc hoppers

// The hopper as the game means it: one step per update, the marker's update only turns the arc.
struct HopModel {
    const HopTables& t;
    int state, index = 0, x, y;
    void step() {
        bool rising = state == 1 || state == 2;
        uint8_t b = (rising ? t.rx : t.fx).at(index);
        if (b == 0x80) {
            const int next[] = {0, 3, 4, 2, 1};
            state = next[state];
            index = 0;
            return;
        }
        x += (state == 2 || state == 3) ? b : -b;
        uint8_t dy = (rising ? t.ry : t.fy).at(index);
        y += rising ? -dy : dy;
        index++;
    }
};

TEST(ArcHopper, starts_towards_the_player_and_cycles_its_four_arcs) {
    struct HopCase {
        const char* routine;
        const HopTables* tables;
        uint16_t player_x;  // player_box X is player_x + 8; the object is at 0x0480
        int first_state;
    };
    const HopCase cases[] = {
        {"func_16_6ddd", &kHopA, 0x0479, 2},  // the player to the right
        {"func_16_6ddd", &kHopA, 0x0478, 1},  // level with it: left
        {"func_16_6ef4", &kHopB, 0x0470, 1},
        {"func_16_6ef4", &kHopB, 0x0500, 2},
    };
    for (const HopCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.routine << " player X " << c.player_x);
        KitMachine m(program());
        ObjectUpdateHarness h(m, c.routine, 1);
        h.start(0x0F);
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x40, 0xAB0E, 2, 0x30});
        m.set16("player_x", c.player_x);
        // The Y bytes at the markers' indices.
        const HopTables& t = *c.tables;
        uint16_t rise_mark = (uint16_t)(t.rise_y + t.rx.size() - 1), fall_mark = (uint16_t)(t.fall_y + t.fx.size() - 1);
        m.log_bus({{(uint16_t)(rise_mark - 1), rise_mark}, {fall_mark, fall_mark}});
        uint8_t sprite = 0x30;
        ASSERT_TRUE(h.update());
        if ((m.get8("object_frame_counter") & 3) == 0) sprite++;
        EXPECT_EQ(m.get8("object_sprite"), sprite);
        EXPECT_EQ(m.get8("object_state"), c.first_state);
        EXPECT_EQ(m.get8("object_attr", 1), c.first_state == 2 ? 0x20 : 0x00);
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        EXPECT_EQ(m.get8("object_attr", 2), 0x10);
        HopModel model{t, c.first_state, 0, 0x0480, 0x0060};
        std::vector<int> states{c.first_state};
        std::vector<int> arc_updates;
        int updates_in_arc = 0;
        while (states.size() < 6) {
            model.step();
            ASSERT_TRUE(h.update());
            updates_in_arc++;
            if ((m.get8("object_frame_counter") & 3) == 0) sprite++;
            ASSERT_EQ(m.get8("object_sprite"), sprite) << "update " << h.updates;
            ASSERT_EQ(object_x(m), model.x) << "update " << h.updates;
            ASSERT_EQ(object_y(m), model.y) << "update " << h.updates;
            ASSERT_EQ(m.get8("object_state"), model.state) << "update " << h.updates;
            ASSERT_EQ(m.get8("object_counter_a", 1), model.index) << "update " << h.updates;
            if (model.state != states.back()) {
                states.push_back(model.state);
                arc_updates.push_back(updates_in_arc);
                updates_in_arc = 0;
            }
        }
        // The fixed cycle 1 -> 3 -> 2 -> 4 -> 1 from the first arc.
        const std::vector<int> cycle = {1, 3, 2, 4};
        int at = c.first_state == 1 ? 0 : 2;
        for (size_t k = 0; k < states.size(); k++) EXPECT_EQ(states[k], cycle[(at + k) % 4]) << k;
        // An arc of n steps takes n + 1 updates.
        for (size_t k = 0; k < arc_updates.size(); k++) {
            bool rising = states[k] == 1 || states[k] == 2;
            EXPECT_EQ(arc_updates[k], (int)(rising ? t.rx : t.fx).size()) << k;
        }
        int last_step_reads = 0;  // the Y byte before the rising marker, read on the last steps
        for (const KitBusAccess& a : m.bus_log()) {
            EXPECT_NE(a.address, rise_mark) << a;
            EXPECT_NE(a.address, fall_mark) << a;
            if (a.address == rise_mark - 1 && !a.write) last_step_reads++;
        }
        EXPECT_GE(last_step_reads, 1);
    }
}

}  // namespace
