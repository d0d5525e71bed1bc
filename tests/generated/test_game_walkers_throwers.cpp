// The last handlers of bank 0x16's object behaviours: the hiding and rising walkers, the
// patrollers, the fast crawler and the ceiling walker (16:6179, 16:62D0, 16:630E, 16:6721,
// 16:6667, 16:66E7), the thrower and its thrown object (16:6773, 16:6816), the fleeing flyer
// (16:61F6), the rider (16:65C7), the bouncing and the accelerating mover (16:6031, 16:611E), run
// update by update as the slot loop runs them, translated and interpreted in lockstep; and sixteen
// slots cycling through every listed kind handler of the bank.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bank16_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"
#include "tests/support/object_engine_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The thrower's state 4 as it is known, laid at 16:6801 while no listing has it: the
// recovery count, then the walking pose, the kept walking state, the next leg's length and the
// turn. Its own listing runs once it is listed.
const char* const kThrowerRecovery = R"(ldh a,(object_countdown)
dec a
ldh (object_countdown),a
ret nz
ld a,0x92
ldh (object_sprite),a
ldh a,(object_aux)
ldh (object_state),a
ldh a,(object_counter_a)
ldh (object_counter_a+1),a
jp func_16_5d2d)";

KindUpdateCart walker_cart() {
    KindUpdateCart uc;
    uc.object_tables = true;  // the speed curves at 16:7488
    uc.kind_words = {{1, 0x4D, 0x6773}, {1, 0x4E, 0x6816}};
    return uc;
}

KitCart with_recovery(KitCart cart) {
    if (!game_lists("func_16_6801")) cart.stand_ins.push_back({"func_16_6801", kThrowerRecovery, false});
    return cart;
}

KitProgram& walker_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        built = prog.build(with_recovery(kind_update_cart(walker_cart())));
        EXPECT_TRUE(built);
    }
    return prog;
}

uint8_t state(const KitMachine& m) { return m.get8("object_state"); }
uint8_t facing(const KitMachine& m) { return m.get8("object_attr", 1); }
uint8_t counter(const KitMachine& m) { return m.get8("object_frame_counter"); }

// The horizontal distance the walkers measure: the low bytes of player_box X and object X.
int low_distance(int player_box_x, int x) {
    int d = (player_box_x - x) & 0xFF;
    return (d & 0x80) ? (0x100 - d) & 0xFF : d;
}

// Open ground: a floor under the object everywhere, no walls.
void open_ground(KitMachine& m) {
    set_probe_result(m, "func_3b40", 0x08);
    set_probe_result(m, "func_3c1c", 0x00);
    set_probe_result(m, "func_3bb8", 0x00);
}

// ---------------------------------------------------------------------------------------------
// The hiding walker

TEST(GameWalkersThrowers, hiding_walker_ducks_only_within_0x20_pixels_on_the_low_bytes) {
    struct Case {
        uint16_t player_x;  // player_box X is 8 more
        bool ducks;
    };
    // The walker at 0x0480; its first walking update has an odd counter, so it does not move.
    const Case cases[] = {{0x0461 - 8, true}, {0x0460 - 8, false}, {0x0361 - 8, true}, {0x049F - 8, true},
                          {0x04A0 - 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_x);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_6179", 0);
        h.start(0x10, 0);
        place_player(m, UpdatePlayer{c.player_x, 0x0040});
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x30});
        open_ground(m);
        ASSERT_TRUE(h.update());  // set-up
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(state(m), c.player_x + 8 > 0x0480 ? 2 : 1);
        m.set8("object_counter_a", 0x02, 2);
        ASSERT_TRUE(h.update());  // the first walking update
        ASSERT_EQ(counter(m) & 1, 1);
        EXPECT_EQ(object_x(m), 0x0480);
        if (c.ducks) {
            EXPECT_EQ(state(m), 3);
            EXPECT_EQ(m.get8("object_sprite"), 0x63);
            EXPECT_EQ(m.get8("object_hide"), 0x4C);
            EXPECT_EQ(m.get8("object_counter_a", 2), 0x00);
        } else {
            EXPECT_EQ(state(m), c.player_x + 8 > 0x0480 ? 2 : 1);
            EXPECT_EQ(m.get8("object_hide"), 0x4D);
        }
    }
}

TEST(GameWalkersThrowers, hiding_walker_hides_32_updates_and_cannot_duck_for_64) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_6179", 0);
    h.start(0x10, 0);
    const int player_box_x = 0x0468;
    place_player(m, UpdatePlayer{player_box_x - 8, 0x0040});
    put_cur_object(m, CurObject{0x0480, 0x0060, 0x30});
    open_ground(m);
    ASSERT_TRUE(h.update());  // set-up: facing left
    int x = 0x0480, st = 1, countdown = 0, sprite = -1, hide = 0x4D;
    std::vector<int> ducks, emerges;
    int hidden_counts = 0;
    for (int u = 1; u <= 260; u++) {
        SCOPED_TRACE("update " + std::to_string(u));
        ASSERT_TRUE(h.update());
        int c = counter(m);
        if (st == 1 || st == 2) {
            if (!(c & 1)) x += st == 1 ? -1 : 1;
            if (countdown) {
                countdown--;
            } else if (low_distance(player_box_x, x) < 0x20) {
                st = 3, sprite = 0x63, hide = 0x4C;
                ducks.push_back(u);
            }
        } else if (st == 3) {
            if ((c & 3) == 0 && --sprite == 0x61) st = 4, countdown = 0x20;
        } else if (countdown) {
            countdown--;
            if (emerges.empty()) hidden_counts++;
        } else if ((c & 3) == 0 && ++sprite == 0x63) {
            st = player_box_x > x ? 2 : 1, hide = 0x4D, countdown = 0x40;
            emerges.push_back(u);
        }
        ASSERT_EQ(object_x(m), x);
        ASSERT_EQ(object_y(m), 0x0060);
        ASSERT_EQ(state(m), st);
        ASSERT_EQ(m.get8("object_countdown"), countdown);
        ASSERT_EQ(m.get8("object_hide"), hide);
        if (st >= 3) { ASSERT_EQ(m.get8("object_sprite"), sprite); }
        if (!emerges.empty() && emerges.back() == u) { ASSERT_EQ(facing(m), st == 2 ? 0x20 : 0x00); }
    }
    ASSERT_GE(ducks.size(), 2u);
    ASSERT_GE(emerges.size(), 1u);
    EXPECT_EQ(ducks[0], 1);                  // at its first walking update
    EXPECT_EQ(hidden_counts, 32);  // down for 0x20 updates
    EXPECT_EQ(ducks[1] - emerges[0], 65);    // 64 updates of the delay, the test on the 65th
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The rising walker

TEST(GameWalkersThrowers, rising_walker_rises_16_pixels_behind_the_background_then_faces_the_player) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_62d0", 0);
    h.start(0x10, 0);
    place_player(m, UpdatePlayer{0x0500, 0x0040});  // to the right
    put_cur_object(m, CurObject{0x0480, 0x0070, 0x30});
    open_ground(m);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(state(m), 5);
    EXPECT_EQ(m.get8("object_counter_a"), 0x10);
    EXPECT_EQ(m.get8("object_attr"), 0x80);
    EXPECT_EQ(object_y(m), 0x0070);
    int y = 0x70, risen = 0, u = 0;
    while (risen < 16) {
        SCOPED_TRACE("update " + std::to_string(u));
        ASSERT_TRUE(h.update());
        u++;
        if (!(counter(m) & 1)) y--, risen++;
        ASSERT_EQ(object_y(m), y);
        ASSERT_EQ(object_x(m), 0x0480);
        ASSERT_EQ(m.get8("object_counter_a"), 0x10 - risen);
        if (risen < 16) {
            ASSERT_EQ(state(m), 5);
            ASSERT_EQ(m.get8("object_attr"), 0x80);
        }
    }
    EXPECT_EQ(u, 32);  // one pixel on every even counter, the first at the second update
    // In the update of the last pixel: facing the player and in front of the background.
    EXPECT_EQ(state(m), 2);
    EXPECT_EQ(facing(m), 0x20);
    EXPECT_EQ(m.get8("object_attr"), 0x00);
    ASSERT_TRUE(h.update());  // the hopping walk from here
    EXPECT_GE(state(m), 1);
    EXPECT_LE(state(m), 4);
    EXPECT_EQ(m.get8("object_attr"), 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The patrollers

TEST(GameWalkersThrowers, patrollers_walk_half_a_leg_toward_the_player_then_legs_of_0x70) {
    for (const char* entry : {"func_16_630e", "func_16_6721"}) {
        for (bool right : {false, true}) {
            SCOPED_TRACE(std::string(entry) + (right ? " right" : " left"));
            KitMachine m(walker_program());
            ObjectUpdateHarness h(m, entry, 0);
            h.start(0x10, 0);
            place_player(m, UpdatePlayer{(uint16_t)(right ? 0x0600 : 0x0300), 0x0040});
            put_cur_object(m, CurObject{0x0480, 0x0060, 0x30});
            m.log_bus({{0xFFDF, 0xFFDF}, {0xFFE2, 0xFFE2}, {0xFFE8, 0xFFE9}});
            ASSERT_TRUE(h.update());
            // The set-up's order: the contact class, the facing (its state), the first leg,
            // then the later legs.
            std::vector<size_t> at;
            const std::pair<uint16_t, uint8_t> setup[] = {
                {0xFFE2, 0x48}, {0xFFDF, (uint8_t)(right ? 2 : 1)}, {0xFFE9, 0x38}, {0xFFE8, 0x70}};
            for (const auto& [address, value] : setup) {
                const auto& log = m.bus_log();
                auto it = std::find_if(log.begin(), log.end(), [&](const KitBusAccess& a) {
                    return a.write && a.address == address && a.value == value;
                });
                ASSERT_NE(it, log.end()) << std::hex << address;
                at.push_back((size_t)(it - log.begin()));
            }
            EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
            m.log_bus({});
            EXPECT_EQ(m.get8("object_hide"), 0x48);
            EXPECT_EQ(m.get8("object_counter_a", 1), 0x38);
            EXPECT_EQ(m.get8("object_counter_a"), 0x70);
            int x = 0x0480, st = right ? 2 : 1, dd = right ? 0x20 : 0, left = 0x38;
            EXPECT_EQ(state(m), st);
            int lo = x, hi = x, turns = 0;
            std::vector<int> turn_x;
            for (int u = 0; u < 2 * (0x38 + 2 * 0x70) + 6; u++) {
                SCOPED_TRACE("update " + std::to_string(u));
                ASSERT_TRUE(h.update());
                if (!(counter(m) & 1)) {
                    x += st == 1 ? -1 : 1;
                    if (--left == 0) left = 0x70, st ^= 3, dd ^= 0x20, turns++, turn_x.push_back(x);
                }
                lo = std::min(lo, x), hi = std::max(hi, x);
                ASSERT_EQ(object_x(m), x);
                ASSERT_EQ(object_y(m), 0x0060);
                ASSERT_EQ(state(m), st);
                ASSERT_EQ(facing(m) & 0x20, dd);
                ASSERT_EQ(m.get8("object_counter_a", 1), left);
            }
            EXPECT_EQ(turns, 3);
            EXPECT_EQ(turn_x[0], right ? 0x04B8 : 0x0448);
            EXPECT_EQ(turn_x[1], right ? 0x0448 : 0x04B8);
            EXPECT_EQ(hi - lo, 0x70);  // a stretch of 0x70 centred on the set-up position
            EXPECT_TRUE(m.listed_fallback_sites().empty());
        }
    }
}

// The fast crawler steps the wall-crawling walker's states on every update; that walker's own
// handler 16:4201 only on every second one.
TEST(GameWalkersThrowers, fast_crawler_steps_the_crawler_states_on_every_update) {
    for (const char* entry : {"func_16_6667", "func_16_4201"}) {
        SCOPED_TRACE(entry);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, entry, 0);
        h.start(0x10, 0);
        place_player(m, UpdatePlayer{0x0300, 0x0040});
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x30});
        open_ground(m);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(state(m), 1);
        bool fast = std::string(entry) == "func_16_6667";
        if (fast) { EXPECT_EQ(m.get8("object_hide"), 0x4D); }
        int x = 0x0480;
        for (int u = 0; u < 12; u++) {
            ASSERT_TRUE(h.update());
            if (fast || !(counter(m) & 1)) x--;
            ASSERT_EQ(object_x(m), x) << "update " << u;
            ASSERT_EQ(state(m), 1);
        }
        EXPECT_EQ(x, fast ? 0x0480 - 12 : 0x0480 - 6);
    }
}

// The ceiling walker turns one pixel past the ceiling's end, on either side.
TEST(GameWalkersThrowers, ceiling_walker_turns_one_pixel_past_the_end_of_the_ceiling) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_66e7", 0);
    h.start(0x10, 0);
    place_player(m, UpdatePlayer{0x0300, 0x0040});
    put_cur_object(m, CurObject{0x0480, 0x0060, 0x30});
    const int ceiling_lo = 0x0474, ceiling_hi = 0x048A;
    auto ceiling = [&](int x) { return x >= ceiling_lo && x <= ceiling_hi; };
    h.before_update = [&](KitMachine& k) {
        int ahead = object_x(k) + (k.get8("object_state") == 2 ? 1 : -1);
        uint8_t flags = ceiling(ahead) ? 0x04 : 0x00;
        set_probe_result(k, "func_3af0", flags);
        set_probe_result(k, "func_3b04", flags);
    };
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    EXPECT_EQ(state(m), 1);
    int x = 0x0480, st = 1, dd = 0;
    std::vector<int> turns;
    for (int u = 0; u < 60; u++) {
        ASSERT_TRUE(h.update());
        x += st == 1 ? -1 : 1;
        if (!ceiling(x)) st ^= 3, dd ^= 0x20, turns.push_back(x);
        ASSERT_EQ(object_x(m), x) << "update " << u;
        ASSERT_EQ(state(m), st) << "update " << u;
        ASSERT_EQ(facing(m), dd) << "update " << u;
    }
    ASSERT_GE(turns.size(), 2u);
    EXPECT_EQ(turns[0], ceiling_lo - 1);
    EXPECT_EQ(turns[1], ceiling_hi + 1);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The thrower and its thrown object, through the entry 16:4000 and the second kind table

struct ThrowerRun {
    std::vector<int> throws;        // updates that threw
    std::vector<int> turns;         // updates that turned after a throw
    std::vector<ObjectUpdateSound> sounds;
};

TEST(GameWalkersThrowers, thrower_walks_aims_throws_and_turns) {
    struct Case {
        uint16_t player_y;  // player_box Y is 0x20 more; the thrower stands at Y 0x60
        uint8_t pose;
        bool free_slot;
    };
    const Case cases[] = {{0x0040, 0x93, true}, {0x0020, 0x94, true}, {0x0060, 0x93, true}, {0x0020, 0x94, false}};
    std::vector<ThrowerRun> runs;
    for (const Case& c : cases) {
        SCOPED_TRACE("player y " + std::to_string(c.player_y) + (c.free_slot ? "" : ", no free slot"));
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_6773", 0);
        h.through_entry = true;
        h.start(0x10, 0);
        m.set8("engine_sprite_table", 1);
        m.set8("player_hurt_state", 0);
        m.set8("special_screen_request", 0);
        place_player(m, UpdatePlayer{0x0300, c.player_y});  // far to the left
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x4D, 0xAB0E, 2, 0x92});
        std::vector<uint8_t> slots(0x200, 0x00);
        if (!c.free_slot)
            for (int s = 0; s < 16; s++) slots[0x20 * s + 8] = 0x02;
        m.poke(0xAD00, slots);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(state(m), 1);
        EXPECT_EQ(m.get8("object_counter_a", 1), 0x18);
        EXPECT_EQ(m.get8("object_counter_a"), 0x30);

        ThrowerRun run;
        int x = 0x0480, st = 1, dd = 0, leg = 0x18, countdown = 0, saved = 0, sprite = -1;
        int first_child = -1;
        for (int u = 2; u <= 2 + 24 + 17 + 32 + 48 + 17 + 32 + 4; u++) {
            SCOPED_TRACE("update " + std::to_string(u));
            ASSERT_TRUE(h.update());
            if (st == 1 || st == 2) {
                x += st == 1 ? -1 : 1;
                if (--leg == 0) {
                    saved = st, st = 3, countdown = 0x10, sprite = c.pose;
                }
            } else if (st == 3) {
                if (countdown) {
                    countdown--;
                } else {
                    st = 4, countdown = 0x20;
                    run.throws.push_back(u);
                }
            } else if (--countdown == 0) {
                sprite = 0x92, st = saved ^ 3, dd ^= 0x20, leg = 0x30;
                run.turns.push_back(u);
            }
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), 0x0060);
            ASSERT_EQ(state(m), st);
            ASSERT_EQ(facing(m), dd);
            if (st >= 3) { ASSERT_EQ(m.get8("object_countdown"), countdown); }
            if (st >= 3 || sprite == 0x92) { ASSERT_EQ(m.get8("object_sprite") & (st >= 3 ? 0xFF : 0xFE), sprite); }
            if (st <= 2) { ASSERT_EQ(m.get8("object_counter_a", 1), leg); }
            if (st == 3 || st == 4) { ASSERT_EQ(m.get8("object_aux"), saved); }
            if (!run.throws.empty() && run.throws.back() == u) {
                // The template is spent; the child (if any) stands in the first free slot.
                EXPECT_EQ(kit_peek_n(m, 0xAF36, 3), Bytes({0, 0, 0}));
                if (c.free_slot) {
                    int slot = (int)run.throws.size() - 1;
                    Bytes child = kit_peek_n(m, update_slot_address(slot), 0x20);
                    EXPECT_EQ(Bytes(child.begin(), child.begin() + 5),
                              Bytes({(uint8_t)(x >> 8), (uint8_t)x, 0x00, 0x00, 0x60}));
                    EXPECT_EQ(child[5], 0x4E);
                    EXPECT_EQ(child[8], 0x01);
                    EXPECT_EQ(child[0x0B], 0x91);
                    EXPECT_EQ(child[0x0D], (uint8_t)(dd + (c.pose == 0x94 ? 1 : 0)));
                    if (first_child < 0) first_child = slot;
                } else {
                    for (int s = 0; s < 16; s++) EXPECT_EQ(m.peek((uint16_t)(0xAD08 + 0x20 * s)), 0x02);
                    EXPECT_EQ(kit_peek_n(m, 0xAD00, 0x200), slots);
                }
            }
        }
        run.sounds = h.sounds;
        ASSERT_EQ(run.throws.size(), 2u);
        ASSERT_EQ(run.turns.size(), 2u);
        // A first leg of 24 updates, 16 updates of aiming, the throw on the 17th, the turn 32
        // updates after the throw, legs of 48 from then on.
        EXPECT_EQ(run.throws[0], 1 + 24 + 17);
        EXPECT_EQ(run.turns[0] - run.throws[0], 32);
        EXPECT_EQ(run.throws[1] - run.turns[0], 48 + 17);
        EXPECT_EQ(h.sounds, std::vector<ObjectUpdateSound>({{run.throws[0], "sfx_request_wave", 0x11},
                                                            {run.throws[1], "sfx_request_wave", 0x11}}));
        runs.push_back(run);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
    // With no free slot the timing and the sound are those of a throw that spawned.
    EXPECT_EQ(runs[3].throws, runs[1].throws);
    EXPECT_EQ(runs[3].turns, runs[1].turns);
    EXPECT_EQ(runs[3].sounds, runs[1].sounds);
}

// The thrown object as the thrower leaves it: kind 0x4E of the second table, attribute byte 0x0D
// = facing, + 1 when aimed up; run through the entry.
TEST(GameWalkersThrowers, thrown_object_flies_up_and_across_when_aimed_up_else_twice_as_fast_across) {
    struct Case {
        uint8_t attr;
        int state, dx, dy;
    };
    const Case cases[] = {{0x01, 1, -1, -1}, {0x21, 2, 1, -1}, {0x00, 3, -2, 0}, {0x20, 4, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("attribute " + std::to_string(c.attr));
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_6816", 1);
        h.through_entry = true;
        h.start(0x10, 0);
        m.set8("engine_sprite_table", 1);
        m.set8("player_hurt_state", 0);
        m.set8("special_screen_request", 0);
        place_player(m, UpdatePlayer{0x0300, 0x0040});
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x4E, 0xAD00, 2, 0x91});
        m.set8("object_attr", c.attr, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x49);
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(facing(m), c.attr & 0x20);  // the aim bit cleared
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0060);
        for (int u = 1; u <= 6; u++) {
            ASSERT_TRUE(h.update());
            EXPECT_EQ(object_x(m), 0x0480 + c.dx * u);
            EXPECT_EQ(object_y(m), 0x0060 + c.dy * u);
            EXPECT_EQ(state(m), c.state);
        }
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// The fleeing flyer

TEST(GameWalkersThrowers, fleeing_flyer_starts_below_0x18_and_flies_from_the_next_update) {
    struct Case {
        int player_box_x;
        int state;  // 3: still waiting
        int dx;
    };
    const Case cases[] = {{0x0480 - 0x17, 1, 3}, {0x0480 - 0x18, 3, 0}, {0x0480 + 0x17, 2, -3}, {0x0480 + 0x18, 3, 0},
                          {0x0380 - 0x17, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player_box_x);
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_61f6", 0);
        h.start(0x10, 0);
        place_player(m, UpdatePlayer{(uint16_t)(c.player_box_x - 8), 0x0040});
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x30, 0xAB0E, 2, 0x50});
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x4D);
        EXPECT_EQ(state(m), 3);
        ASSERT_TRUE(h.update());  // the test
        EXPECT_EQ(m.get8("object_sprite") & 1, 1);
        EXPECT_EQ(state(m), c.state);
        EXPECT_EQ(object_x(m), 0x0480);
        EXPECT_EQ(object_y(m), 0x0060);
        if (c.state != 3)
            EXPECT_EQ(h.sounds_of(2), std::vector<ObjectUpdateSound>({{2, "sfx_request_wave", 0x17}}));
        else
            EXPECT_TRUE(h.sounds.empty());
        for (int u = 1; u <= 4; u++) {
            ASSERT_TRUE(h.update());
            EXPECT_EQ(object_x(m), 0x0480 + c.dx * u);
            EXPECT_EQ(object_y(m), 0x0060 - (c.state != 3 ? u : 0));
            EXPECT_EQ(state(m), c.state);
        }
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// The rider, linked to its parent's slot as the spawn leaves it

TEST(GameWalkersThrowers, rider_sits_24_pixels_above_its_parent_even_after_the_slot_is_freed) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_65c7", 0);
    h.start(0x10, 0);
    place_player(m, UpdatePlayer{0x0300, 0x0040});
    const uint16_t parent = update_slot_address(3);
    UpdateObject p;
    p.x = 0x0480, p.y = 0x0090, p.kind = 0x44, p.status = 2;
    m.poke(parent, update_record(p));
    put_cur_object(m, CurObject{0x0480, 0x0090, 0x45, parent, 2, 0x70});
    ASSERT_TRUE(h.update());
    EXPECT_EQ(m.get8("object_hide"), 0x4D);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(object_y(m), 0x0090 - 0x18);
    int px = 0x0480, py = 0x0090;
    for (int u = 0; u < 12; u++) {
        px += (u % 3) - 1, py += (u % 2) ? 3 : -2;
        bool freed = u >= 8;
        uint8_t byte2 = freed ? 0x5A : 0x00;
        m.poke(parent, {(uint8_t)(px >> 8), (uint8_t)px, byte2, (uint8_t)(py >> 8), (uint8_t)py});
        m.poke((uint16_t)(parent + 8), {(uint8_t)(freed ? 0x00 : 0x02)});
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), px) << "update " << u;
        EXPECT_EQ(object_y(m), py - 0x18) << "update " << u;
        EXPECT_EQ(m.peek(0xFFD2), byte2) << "update " << u;
        EXPECT_EQ(m.get8("parent_inactive"), freed ? 1 : 0) << "update " << u;
        EXPECT_EQ(state(m), 1);
    }
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// ---------------------------------------------------------------------------------------------
// The thrown movers

const int kRise[8] = {2, 1, 2, 1, 1, 1, 0, 0};
int bounce_fall(int k) {
    const int steps[9] = {0, 0, 1, 1, 1, 2, 1, 2, 2};
    return steps[std::min(k, 8)];
}

TEST(GameWalkersThrowers, bouncing_mover_jumps_ahead_then_bounces_8_pixels_until_a_wall) {
    KitMachine m(walker_program());
    ObjectUpdateHarness h(m, "func_16_6031", 0);
    h.start(0x10, 0);
    place_player(m, UpdatePlayer{0x0300, 0x0040});
    put_cur_object(m, CurObject{0x0480, 0x0060, 0x30, 0xAB0E, 2, 0x30});
    m.poke(0xAB0E, {0x02});  // its list entry: spawned
    m.set8("object_attr", 0x40, 1);  // only the vertical flip: the jump goes right, the travel left
    open_ground(m);
    set_probe_result(m, "func_3b40", 0x00);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(object_x(m), 0x0490);
    EXPECT_EQ(object_y(m), 0x0060);
    EXPECT_EQ(state(m), 1);
    EXPECT_EQ(m.get8("object_hide"), 0x48);
    // Ground under it after the 8 rises and 12 falls, then a second rise; a wall after that.
    int x = 0x0490, y = 0x60, falling = 0, t = 0, u = 0;
    std::vector<int> ys;
    for (; u < 8 + 12 + 1 + 5; u++) {
        SCOPED_TRACE("update " + std::to_string(u));
        bool ground = u == 8 + 12;
        set_probe_result(m, "func_3b40", ground ? 0x08 : 0x00);
        ASSERT_TRUE(h.update());
        x--;
        if (!falling) {
            y -= kRise[t];
            if (++t == 8) t = 0, falling = 1;
        } else if (ground) {
            t = 0, falling = 0;
        } else {
            y += bounce_fall(t);
            t = std::min(t + 1, 8);
        }
        ASSERT_EQ(object_x(m), x);
        ASSERT_EQ(object_y(m), y);
        ASSERT_EQ(m.get8("object_counter_a"), falling);
        ASSERT_EQ(m.get8("object_timer"), t);
        ASSERT_EQ(state(m), 1);
        ys.push_back(y);
    }
    EXPECT_EQ(ys[7], 0x60 - 8);            // a rise of 8 pixels over 8 updates
    EXPECT_EQ(ys[19] - ys[18], 2);         // past 8 falls, 2 pixels a step
    EXPECT_EQ(ys[20], ys[19]);             // the ground update moves across only
    EXPECT_EQ(ys[21], ys[20] - 2);         // and the next rises again
    // A wall on the left: the object is gone for good (its list entry stays spawned).
    set_probe_result(m, "func_3c1c", 0x02);
    ASSERT_TRUE(h.update());
    EXPECT_EQ(kit_peek_n(m, 0xFFD0, 0x20), Bytes(0x20, 0x00));
    EXPECT_EQ(m.get8("engine_stop"), 2);
    EXPECT_EQ(m.get8("engine_flags_af26"), 0);
    EXPECT_EQ(m.peek(0xAB0E), 0x02);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(GameWalkersThrowers, bouncing_mover_removes_itself_at_a_wall_before_any_move) {
    for (bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_6031", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x30, 0xAB0E, 2, 0x30});
        m.set8("object_attr", right ? 0x20 : 0x00, 1);
        open_ground(m);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(object_x(m), right ? 0x0490 : 0x0470);
        set_probe_result(m, right ? "func_3bb8" : "func_3c1c", right ? 0x01 : 0x02);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(kit_peek_n(m, 0xFFD0, 0x20), Bytes(0x20, 0x00));
        EXPECT_EQ(m.get8("engine_stop"), 2);
    }
}

TEST(GameWalkersThrowers, accelerating_mover_creeps_to_sprite_0x49_then_moves_2_a_update) {
    struct Case {
        uint8_t facing, sprite;
        int dir;
    };
    const Case cases[] = {{0x00, 0x45, -1}, {0x20, 0x45, 1}, {0x20, 0x4B, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("sprite " + std::to_string(c.sprite) + " facing " + std::to_string(c.facing));
        KitMachine m(walker_program());
        ObjectUpdateHarness h(m, "func_16_611e", 0);
        h.start(0x10, 0);
        put_cur_object(m, CurObject{0x0480, 0x0060, 0x30, 0xAB0E, 2, c.sprite});
        m.set8("object_attr", c.facing, 1);
        ASSERT_TRUE(h.update());
        EXPECT_EQ(m.get8("object_hide"), 0x48);
        int x = 0x0480 + 11 * c.dir, y = 0x0060 - 15, sprite = c.sprite, st = c.dir < 0 ? 1 : 2;
        EXPECT_EQ(object_x(m), x);
        EXPECT_EQ(object_y(m), y);
        EXPECT_EQ(state(m), st);
        int steps = 0, fast = 0;
        while (fast < 4) {
            ASSERT_TRUE(h.update());
            if (st >= 3) {
                x += 2 * c.dir, fast++;
            } else if ((counter(m) & 3) == 0) {
                x += c.dir, steps++;
                sprite = (sprite + 1) & 0xFF;
                if (sprite == 0x49) st += 2;
            }
            ASSERT_EQ(object_x(m), x);
            ASSERT_EQ(object_y(m), y);
            ASSERT_EQ(m.get8("object_sprite"), sprite);
            ASSERT_EQ(state(m), st);
        }
        EXPECT_EQ(steps, c.sprite == 0x45 ? 4 : 0x100 - 2);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Sixteen slots cycling through every listed kind handler of bank 0x16

// The kind handlers of the bank's object behaviours: those of 16:4000-6855 and 16:69D3, 16:6A68,
// 16:728C, of both kind tables and those the cartridge's tables name at run time (the rider's
// parent and the thrower's child among them), then the other handlers beyond 16:6855.
const char* const kBank16Handlers[] = {
    "func_16_4201", "func_16_42d1", "func_16_4444", "func_16_44cb", "func_16_4712", "func_16_4848",
    "func_16_4b43", "func_16_4dd1", "func_16_4e12", "func_16_4f4c", "func_16_502d", "func_16_51de",
    "func_16_534a", "func_16_5431", "func_16_545a", "func_16_54eb", "func_16_5545", "func_16_55b2",
    "func_16_55fe", "func_16_566c", "func_16_56d9", "func_16_5728", "func_16_5763", "func_16_5774",
    "func_16_57bd", "func_16_59a6", "func_16_5aad", "func_16_5b0e", "func_16_5b1f", "func_16_5baf",
    "func_16_5bc5", "func_16_5be1", "func_16_5ce7", "func_16_5e06", "func_16_5f5e", "func_16_5fb9",
    "func_16_5fce", "func_16_5fdf", "func_16_6031", "func_16_60aa", "func_16_611e", "func_16_6179",
    "func_16_61f6", "func_16_62d0", "func_16_630e", "func_16_6355", "func_16_6545", "func_16_65c7",
    "func_16_6667", "func_16_6683", "func_16_66e7", "func_16_6721", "func_16_6739", "func_16_6773",
    "func_16_6816", "func_16_69d3", "func_16_6a68", "func_16_728c", "func_16_6236", "func_16_6258",
    "func_16_65ec",
    // and the other behaviours of the bank beyond 16:6855, where they are listed
    "func_16_685c", "func_16_68d2", "func_16_68e4", "func_16_6969", "func_16_6992", "func_16_69e8",
    "func_16_6a71", "func_16_6ab9", "func_16_6b4b", "func_16_6b79", "func_16_6c01", "func_16_6c7d",
    "func_16_6ce4", "func_16_6d2d", "func_16_6d4d", "func_16_6ddd", "func_16_6ef4"};

uint16_t entry_address(const std::string& name) { return (uint16_t)std::stoul(name.substr(8), nullptr, 16); }

TEST(GameWalkersThrowers, sixteen_slots_cycle_every_listed_handler_in_lockstep) {
    // Kinds 0x01 ... of the first table name the listed handlers in turn; the thrower's child
    // (0x4E) and the bobbing platform's rider (0x45) keep their second-table numbers there too.
    std::vector<std::string> handlers;
    for (const char* h : kBank16Handlers)
        if (game_lists(h)) handlers.push_back(h);
    ASSERT_GE(handlers.size(), 30u);
    KindUpdateCart uc = walker_cart();
    uc.kind_words.clear();
    std::vector<uint8_t> kinds;
    uint8_t kind = 0x01;
    for (const std::string& h : handlers) {
        if (kind == 0x45 || kind == 0x4E) kind++;
        uc.kind_words.push_back({0, kind, entry_address(h)});
        kinds.push_back(kind++);
    }
    uc.kind_words.push_back({0, 0x4E, 0x6816});
    uc.kind_words.push_back({0, 0x45, 0x65C7});
    ASSERT_LT(kind, 0x60);
    KitProgram prog;
    ASSERT_TRUE(prog.build(with_recovery(kind_update_cart(uc))));
    KitMachine m(prog);
    prepare_object_update(m, ObjectUpdateScene{0, 0x10, 0, UpdatePlayer{0x0440, 0x0200}});
    int placed = 0;
    auto place = [&](int slot, int n) {
        UpdateObject o;
        o.x = (uint16_t)(0x0400 + slot * 0x0C), o.y = (uint16_t)(0x0200 + (slot % 4) * 0x08);
        o.kind = kinds[n % kinds.size()];
        o.state = 0, o.sprite = (uint8_t)(0x40 + n % 0x20), o.facing = (uint8_t)((n & 1) ? 0x20 : 0x00);
        o.link = (uint16_t)(slot % 4 == 1 ? update_slot_address((slot + 5) % 16) : 0xAB08 + 6 * slot);
        o.status = 2;
        m.poke(update_slot_address(slot), update_record(o));
        placed++;
    };
    for (int slot = 0; slot < 16; slot++) place(slot, slot);
    m.poke(0xAF40, {0, 16});
    // Sixteen turns of kPeriod frames: each slot takes the next handler at every turn, so every
    // handler runs in several slots, at both parities.
    const int kPeriod = 32;
    for (int frame = 0; frame < 16 * kPeriod; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        update_next_frame(m);
        // At the end of each turn each slot takes the next handler; freed slots are filled again.
        if (frame % kPeriod == kPeriod - 1)
            for (int slot = 0; slot < 16; slot++) place(slot, (frame + 1) / kPeriod * 16 + slot);
        set_probe_result(m, "func_3b40", frame % 40 >= 12 ? 0x08 : 0x00);
        set_probe_result(m, "func_3c1c", frame % 23 == 0 ? 0x02 : 0x00);
        set_probe_result(m, "func_3bb8", frame % 29 == 0 ? 0x01 : 0x00);
        set_probe_result(m, "func_3af0", frame % 31 >= 4 ? 0x04 : 0x00);
        set_probe_result(m, "func_3b04", frame % 37 >= 4 ? 0x04 : 0x00);
        set_probe_result(m, "func_3b18", frame % 19 >= 3 ? 0x08 : 0x00);
        set_probe_result(m, "func_3b2c", frame % 17 >= 3 ? 0x08 : 0x00);
        m.set16("player_x", (uint16_t)(0x0400 + (frame % 200)));
        m.set16("player_box", (uint16_t)(0x0408 + (frame % 200)));
        for (int slot = 0; slot < 16; slot++) {
            if (m.peek((uint16_t)(update_slot_address(slot) + 8)) == 1) m.poke((uint16_t)(update_slot_address(slot) + 8), {0x02});
            ASSERT_TRUE(update_slot_copied(m, slot)) << "slot " << slot;
        }
    }
    EXPECT_GE(placed, 16 * 16);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

}  // namespace
