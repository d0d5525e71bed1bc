// The bosses of kinds 0x14, 0x17 and 0x1A of the alternative object system of bank 0x02: their
// frame routines, the start waits, the heralds of kinds 0x16 and 0x19 and the boss's wait for
// them, the defeat fall and wait of kinds 0x14 and 0x17, and their exit, which hands the level
// back to the main object engine with one new level object. Every run goes through the loop of
// the fight harness (fight_kit.h), translated and interpreted in lockstep; the hand-back runs
// the per-frame object step func_0655.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"
#include "tests/support/kind_update_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record bytes of a slot.
const int kKind = 0x05, kStatus = 0x08, kScreenY = 0x09, kScreenX = 0x0A, kSprite = 0x0B, kFlip = 0x0D;
const int kPalette = 0x0E, kState = 0x0F, kTimer = 0x10, kHide = 0x12, kWalkStep = 0x1A, kCountdown = 0x1C;

const uint8_t kBoss14 = 0x14, kHerald16 = 0x16, kBoss17 = 0x17, kHerald19 = 0x19, kBoss1A = 0x1A;
const uint8_t kFirstSprite = 0x60;  // the boss's sprite as the set lays it in

// Synthetic step tables: 02:71A3 (the defeat fall) and 02:7356 (the walk cycle's sprite moves by
// the new step).
uint8_t fall_step(int k) { return (uint8_t)(1 + k / 4); }
const Bytes kWalkMoves = {0xFD, 0x01, 0x01, 0x01};

// The first two instructions of the main engine's pass, as the cartridge holds them: the margin
// 0x0050 (so the spawn window's margin is 0x0070) and the low byte of camera_x.
const char* kEnginePrologue = ".section 02:4000\nfunc_02_4000:\n        ld de,0x0050\n        ld a,(camera_x)\n";

KitProgram& boss_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f;
        f.handlers = {{kBoss14, "func_02_68ab"}, {kHerald16, "func_02_6b30"}, {kBoss17, "func_02_6b8b"},
                      {kHerald19, "func_02_6b6e"}, {kBoss1A, "func_02_6d93"}};
        f.set.hit_points = 0x40;
        f.set.first.kind = kBoss17;
        f.set.first.y = 0x88, f.set.first.x = 0x50, f.set.first.sprite = kFirstSprite, f.set.first.hide = 0x45;
        add_hit_reaction_end(f);
        Bytes fall;
        for (int k = 0; k <= 0x24; k++) fall.push_back(fall_step(k));
        f.data = {{0x02, 0x71A3, fall}, {0x02, 0x7356, kWalkMoves}};
        f.listings.push_back(kEnginePrologue);
        // What the main engine's pass calls for a live object, while the game does not list it.
        for (const char* name : {"func_16_4000", "func_03_4000", "func_16_72d7"})
            if (!game_lists(name)) f.stand_ins.push_back({name, "ret", true});
        built = prog.build(fight_cart(f));
        EXPECT_TRUE(built);
    }
    return prog;
}

// A fight of level 0x01 with the boss of `kind` alone in slot 0 (alt_last_slot 0) in `state`, at
// screen Y 0x88, X 0x50; object_frame_counter 0 before the first frame, so frame g runs with
// count g.
struct Boss : FightFixture {
    explicit Boss(uint8_t kind, uint8_t state = 0) : FightFixture(boss_program()) {
        m.set8("alt_last_slot", 0);
        set(0, kKind, kind);
        set(0, kState, state);
    }
    // The frame timer during frame g (1-based) when it held `t0` before the first: the harness
    // lowers it by one after each frame, holding it at 0.
    static int timer_at(int t0, int g) { return std::max(0, t0 - (g - 1)); }
};

// ---------------------------------------------------------------------------------------------
// The start: herald, herald wait, start wait.

// The start wait as the game runs it, one frame: the start sound whenever the timer's low byte is
// 0x61 (read before the frame), the blink (sprite bit 0 every 8 counts) from the first sound on,
// state 3 once the whole timer has run out. Runs frames until then (at most `limit`), or just
// `limit` frames when `to_end` is false; `g` counts the frames run.
struct StartWaitModel {
    uint8_t sprite;
    bool blinking = false;
};
::testing::AssertionResult run_start_wait(Boss& b, int& g, uint8_t state, uint8_t sound, StartWaitModel& w,
                                          int limit, bool to_end = true) {
    for (int n = 0; n < limit; n++) {
        const uint16_t timer = b.m.get16("frame_timer");
        if (!b.fight.frame()) return ::testing::AssertionFailure() << "frame " << g + 1;
        g++;
        const bool sounded = (timer & 0xFF) == 0x61;
        if (sounded) w.blinking = true;
        if (w.blinking && (g & 7) == 0) w.sprite ^= 0x01;
        if (b.fight.log.back().wave != (sounded ? sound : 0x00))
            return ::testing::AssertionFailure() << "frame " << g << ": wave request " << (int)b.fight.log.back().wave;
        if (timer == 0) return ::testing::AssertionSuccess();
        if (b.at(0, kState) != state || b.at(0, kSprite) != w.sprite ||
            b.m.get8("alt_start_blink") != (w.blinking ? 1 : 0))
            return ::testing::AssertionFailure() << "frame " << g << ": state " << (int)b.at(0, kState) << " sprite "
                                                 << (int)b.at(0, kSprite) << " expected " << (int)w.sprite;
    }
    if (!to_end) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the timer did not run out within " << limit << " frames";
}

struct HeraldCase {
    uint8_t boss, herald, herald_sprite, wait_state, anim_xor, wait_sprite;
    int end_sprite;  // the sprite the start wait ends with; -1: kept
};

TEST(GameBossHeralds, the_boss_sends_its_herald_down_waits_for_it_and_starts_after_the_start_wait) {
    for (const HeraldCase& c : {HeraldCase{kBoss17, kHerald16, 0x70, 0x07, 0x1F, 0x72, 0x56},
                                HeraldCase{kBoss1A, kHerald19, 0x71, 0x0C, 0x0B, 0x74, -1}}) {
        SCOPED_TRACE(::testing::Message() << "boss kind " << (int)c.boss);
        Boss b(c.boss);
        b.set(0, kScreenY, 0x48);  // row 0x40
        // The timer's low byte is 0x61 at frame 21, in the herald wait: no sound there.
        b.m.set16("frame_timer", 0x0175);

        // Frame 1: the herald wait with 0x20 frames; the herald in slot 1 at the boss's place.
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), c.wait_state);
        EXPECT_EQ(b.at(0, kCountdown), 0x20);
        EXPECT_EQ(b.at(1, kKind), c.herald);
        EXPECT_EQ(b.at(1, kSprite), 0x0E);
        EXPECT_EQ(b.at(1, kScreenY), 0x48);
        EXPECT_EQ(b.at(1, kScreenX), 0x50);
        EXPECT_EQ(b.at(1, kState), 0);
        EXPECT_EQ(b.m.get8("alt_last_slot"), 1);

        // Frame 2: the herald at the top of the screen above the boss.
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(1, kScreenY), 0x10);
        EXPECT_EQ(b.at(1, kScreenX), 0x50);
        EXPECT_EQ(b.at(1, kSprite), c.herald_sprite);
        EXPECT_EQ(b.at(1, kState), 1);
        EXPECT_EQ(b.at(1, kPalette), 0x10);
        // The herald took the boss's X once; it does not follow it.
        b.set(0, kScreenX, 0x30);

        // One pixel down on every even count until its row + 0x20 is the boss's row 0x40: screen
        // Y 0x20, 0x10 steps from frame 4 on.
        const int arrival = 2 + 2 * 0x10;
        for (int g = 3; g < arrival; g++) {
            ASSERT_TRUE(b.fight.frame());
            ASSERT_EQ(b.at(1, kScreenY), 0x10 + g / 2 - 1) << "frame " << g;
            ASSERT_EQ(b.at(1, kScreenX), 0x50) << "frame " << g;
            ASSERT_EQ(b.m.get8("alt_herald_arrived"), 0) << "frame " << g;
            ASSERT_EQ(b.at(0, kState), c.wait_state) << "frame " << g;
            ASSERT_EQ(b.at(0, kCountdown), 0x20) << "frame " << g;
            ASSERT_EQ(b.at(0, kSprite), kFirstSprite) << "frame " << g;
        }
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.m.get8("alt_herald_arrived"), 1);
        EXPECT_EQ(b.fight.slot(1), fight_cleared_slot()) << "the herald removed itself";
        EXPECT_EQ(b.m.get8("alt_last_slot"), 0);

        // 32 frames of the boss's animation (sprite XOR every 8 counts), then the start wait.
        uint8_t sprite = kFirstSprite;
        for (int g = arrival + 1; g < arrival + 32; g++) {
            ASSERT_TRUE(b.fight.frame());
            if ((g & 7) == 0) sprite ^= c.anim_xor;
            ASSERT_EQ(b.at(0, kSprite), sprite) << "frame " << g;
            ASSERT_EQ(b.at(0, kCountdown), 0x20 - (g - arrival)) << "frame " << g;
            ASSERT_EQ(b.at(0, kState), c.wait_state) << "frame " << g;
        }
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 0x0B);
        EXPECT_EQ(b.at(0, kSprite), c.wait_sprite);
        EXPECT_EQ(b.m.get8("alt_herald_arrived"), 0);
        for (const FightFrame& f : b.fight.log) EXPECT_EQ(f.wave, 0x00) << "no start sound before the start wait";

        // The start wait; the test skips the timer on to 0x0070.
        b.m.set16("frame_timer", 0x0070);
        int g = arrival + 32;
        StartWaitModel w{c.wait_sprite};
        ASSERT_TRUE(run_start_wait(b, g, 0x0B, 0x01, w, 0x100));
        EXPECT_TRUE(w.blinking);
        EXPECT_EQ(b.at(0, kState), 3);
        EXPECT_EQ(b.at(0, kHide), 0x41);
        EXPECT_EQ(b.at(0, kSprite), c.end_sprite < 0 ? w.sprite : (uint8_t)c.end_sprite);
        EXPECT_EQ(b.m.get8("alt_start_blink"), 0);
    }
}

TEST(GameBossHeralds, kind_0x14_waits_for_the_timer_in_state_0_with_a_start_sound_every_256_frames) {
    Boss b(kBoss14);
    b.m.set16("frame_timer", 0x0168);
    int g = 0;
    StartWaitModel w{kFirstSprite};
    // The sound at 0x161; the test skips the timer on to 0x068 (as 249 more frames would).
    ASSERT_TRUE(run_start_wait(b, g, 0, 0x0F, w, 0x10, false));
    EXPECT_TRUE(w.blinking);
    EXPECT_EQ(b.at(1, kKind), 0) << "no herald for this kind";
    b.m.set16("frame_timer", 0x0068);
    ASSERT_TRUE(run_start_wait(b, g, 0, 0x0F, w, 0x100));
    int sounds = 0;
    for (const FightFrame& f : b.fight.log) sounds += f.wave == 0x0F;
    EXPECT_EQ(sounds, 2);
    EXPECT_EQ(b.at(0, kState), 3);
    EXPECT_EQ(b.at(0, kHide), 0x41);
    EXPECT_EQ(b.at(0, kSprite), 0x4F);
    EXPECT_EQ(b.m.get8("alt_start_blink"), 0);
}

// ---------------------------------------------------------------------------------------------
// Rows of the start.

TEST(GameBossHeralds, a_hit_in_state_0_stuns_first_and_the_start_runs_after_the_stun) {
    // A heavy hit: sprite 0x52 for alt_hit_countdown frames.
    {
        Boss b(kBoss17);
        const int stun = b.m.get8("alt_hit_countdown");
        ASSERT_GT(stun, 0);
        b.fight.contact(0, 0x01);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 1);
        EXPECT_EQ(b.at(0, kSprite), 0x52);
        EXPECT_EQ(b.at(0, kHide), 0);
        EXPECT_EQ(b.m.get8("alt_saved_state"), 0);
        EXPECT_EQ(b.at(1, kKind), 0) << "no herald yet";
        ASSERT_TRUE(b.fight.frames(stun));
        EXPECT_EQ(b.at(0, kState), 0);
        EXPECT_EQ(b.at(0, kSprite), kFirstSprite);
        EXPECT_EQ(b.at(0, kHide), 0x45);
        EXPECT_EQ(b.at(1, kKind), 0);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 7);
        EXPECT_EQ(b.at(1, kKind), kHerald16);
    }
    // A light hit (contact bit 1): neither the sprite nor the countdown change; the stun of
    // countdown 0 ends on the next frame.
    {
        Boss b(kBoss1A);
        b.set(0, kCountdown, 0x00);
        b.fight.contact(0, 0x02);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 1);
        EXPECT_EQ(b.at(0, kSprite), kFirstSprite);
        EXPECT_EQ(b.at(0, kCountdown), 0x00);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 0);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 0x0C);
        EXPECT_EQ(b.at(1, kKind), kHerald19);
    }
}

TEST(GameBossHeralds, a_herald_that_arrived_before_the_wait_lets_the_wait_count_down_at_once) {
    for (const HeraldCase& c : {HeraldCase{kBoss17, kHerald16, 0x70, 0x07, 0x1F, 0x72, 0x56},
                                HeraldCase{kBoss1A, kHerald19, 0x71, 0x0C, 0x0B, 0x74, -1}}) {
        SCOPED_TRACE(::testing::Message() << "boss kind " << (int)c.boss);
        Boss b(c.boss, c.wait_state);
        b.set(0, kCountdown, 0x20);
        b.m.set8("alt_herald_arrived", 1);
        ASSERT_TRUE(b.fight.frames(31));
        EXPECT_EQ(b.at(0, kState), c.wait_state);
        EXPECT_EQ(b.at(0, kCountdown), 1);
        ASSERT_TRUE(b.fight.frame());
        EXPECT_EQ(b.at(0, kState), 0x0B);
        EXPECT_EQ(b.at(0, kSprite), c.wait_sprite);
        EXPECT_EQ(b.m.get8("alt_herald_arrived"), 0);
    }
}

TEST(GameBossHeralds, with_every_slot_in_use_no_herald_comes_and_the_boss_waits_for_good) {
    Boss b(kBoss17);
    b.m.set8("alt_last_slot", 0x0F);
    Bytes before[16];
    for (int n = 1; n < 16; n++) before[n] = b.fight.slot(n);
    ASSERT_TRUE(b.fight.frames(24));
    EXPECT_EQ(b.at(0, kState), 7);
    EXPECT_EQ(b.at(0, kCountdown), 0x20);
    EXPECT_EQ(b.m.get8("alt_last_slot"), 0x0F);
    EXPECT_EQ(b.m.get8("alt_herald_arrived"), 0);
    for (int k = 0; k < 3; k++) EXPECT_EQ(b.m.get8("spawn_template", k), 0) << "the template is cleared";
    for (int n = 1; n < 16; n++) EXPECT_EQ(b.fight.slot(n), before[n]) << "slot " << n;
}

TEST(GameBossHeralds, above_row_0x30_the_herald_sinks_until_its_screen_y_wraps_to_the_boss_row) {
    Boss b(kBoss17);
    b.set(0, kScreenY, 0x28);  // row 0x20: the herald's row must wrap round to 0x00
    ASSERT_TRUE(b.fight.frames(2));
    ASSERT_EQ(b.at(1, kScreenY), 0x10);
    ASSERT_TRUE(b.fight.frames(0x10));
    EXPECT_EQ(b.at(1, kScreenY), 0x18);
    // The test moves the herald on to 0xF0 (as 0xD8 more frames would) to see the wrap.
    b.set(1, kScreenY, 0xF0);
    ASSERT_TRUE(b.fight.frames(2 * 0x0F));
    EXPECT_EQ(b.at(1, kScreenY), 0xFF);
    EXPECT_EQ(b.m.get8("alt_herald_arrived"), 0);
    ASSERT_TRUE(b.fight.frames(2));
    EXPECT_EQ(b.m.get8("alt_herald_arrived"), 1);
    EXPECT_EQ(b.fight.slot(1), fight_cleared_slot());
}

// ---------------------------------------------------------------------------------------------
// Defeat, exit and the hand-back to the main engine.

struct ExitCase {
    uint8_t boss, mode_flag;
    uint8_t walk_sprite, input_mode, x_high, new_kind;
    bool pointer_first;
    bool from_walk;  // the run starts in the exit state at screen X 0xB0, not with the fall
};

TEST(GameBossHeralds, a_beaten_boss_falls_waits_walks_off_and_hands_the_level_to_the_main_engine) {
    for (const ExitCase& c : {ExitCase{kBoss14, 0x01, 0x4C, 1, 0x07, 0x1D, false, false},
                              ExitCase{kBoss17, 0x01, 0x53, 2, 0x08, 0x1D, true, false},
                              ExitCase{kBoss17, 0xFE, 0x53, 2, 0x08, 0x1B, true, true}}) {
        SCOPED_TRACE(::testing::Message() << "boss kind " << (int)c.boss << ", alt_mode_flag " << (int)c.mode_flag);
        // The defeat start left state 2 with the countdown 0x20; the fall's step count at 0.
        Boss b(c.boss, c.from_walk ? 8 : 2);
        b.set(0, kScreenY, 0x40);
        b.set(0, kTimer, 0);
        b.set(0, kCountdown, 0x20);
        b.m.set8("alt_mode_flag", c.mode_flag);
        const int t0 = 0x00F0;  // below 0x100: the exit's low byte 5 is the whole timer
        b.m.set16("frame_timer", (uint16_t)t0);
        Bytes list_before;
        for (int k = 0; k < 0x20; k++) list_before.push_back((uint8_t)(0x40 + k));
        b.m.poke(0xAB00, list_before);

        // The fall: Y grows by the step table from entry 0, up to entry 0x15; the palette bit
        // flashes every 4 counts.
        int g = 0;
        uint8_t y = 0x40, palette = 0;
        uint8_t x0 = 0x50;
        if (c.from_walk) {
            x0 = 0xB0;
            b.set(0, kScreenX, x0);
            b.set(0, kSprite, c.walk_sprite);
            b.set(0, kFlip, 0x20);
        }
        for (int k = 0; !c.from_walk; k++) {
            ASSERT_TRUE(b.fight.frame());
            g++;
            if ((g & 3) == 0) palette ^= 0x10;
            y = (uint8_t)(y + fall_step(std::min(k, 0x15)));
            ASSERT_EQ(b.at(0, kScreenY), y) << "fall frame " << g;
            ASSERT_EQ(b.at(0, kPalette), palette) << "fall frame " << g;
            if (y >= 0x8A) break;
            ASSERT_EQ(b.at(0, kState), 2) << "fall frame " << g;
        }
        if (!c.from_walk) {
            EXPECT_EQ(b.at(0, kState), 6);
            EXPECT_EQ(b.at(0, kCountdown), 0x80);
        }

        // The wait: 0x80 frames (kind 0x17 holds the timer's low byte at 5), then the walk.
        for (int w = 1; w <= 0x80 && !c.from_walk; w++) {
            ASSERT_TRUE(b.fight.frame());
            g++;
            if ((g & 3) == 0) palette ^= 0x10;
            const int timer = c.boss == kBoss17 ? 5 - 1 : Boss::timer_at(t0, g + 1);
            ASSERT_EQ(b.m.get16("frame_timer"), timer) << "wait frame " << w;
            if (w < 0x80) {
                ASSERT_EQ(b.at(0, kState), 6) << "wait frame " << w;
                ASSERT_EQ(b.at(0, kPalette), palette) << "wait frame " << w;
            }
        }
        EXPECT_EQ(b.at(0, kState), 8);
        EXPECT_EQ(b.at(0, kSprite), c.walk_sprite);
        EXPECT_EQ(b.at(0, kFlip), 0x20);
        EXPECT_EQ(b.at(0, kPalette), 0);
        EXPECT_EQ(b.at(0, kWalkStep), 0);
        EXPECT_EQ(b.at(0, kScreenY), y);

        // The walk: two pixels a frame to the right, the level clock at 5, the walk cycle and
        // the flash every 4 counts, until screen X 0xC0: 0x38 frames from 0x50.
        uint8_t sprite = c.walk_sprite, step = 0;
        palette = 0;
        const std::vector<uint16_t> watched = {0xAB00, 0xAB01, 0xAB02, 0xAB03, 0xAB04, 0xAB05, 0xAB06,
                                               0xAB07, 0xAB08, 0xAB09, 0xAB0A, 0xAB0B, 0xAB0C, 0xAF1E,
                                               0xAF1F, 0xAF06, 0xA28B, 0xA2DC};
        const int walk = (0xC0 - x0) / 2;
        for (int n = 1; n <= walk; n++) {
            if (n == walk) b.m.log_bus({{0xAB00, 0xAB0C}, {0xAF06, 0xAF06}, {0xAF1E, 0xAF1F}, {0xA28B, 0xA28B},
                                        {0xA2DC, 0xA2DC}, {0xFFD0, 0xFFEF}});
            ASSERT_TRUE(b.fight.frame());
            g++;
            ASSERT_EQ(b.m.get16("frame_timer"), 4) << "walk frame " << n;
            if (n == walk) break;
            if ((g & 3) == 0) {
                palette ^= 0x10;
                step = (uint8_t)((step + 1) & 3);
                sprite = (uint8_t)(sprite + kWalkMoves[step]);
            }
            ASSERT_EQ(b.at(0, kScreenX), x0 + 2 * n) << "walk frame " << n;
            ASSERT_EQ(b.at(0, kState), 8) << "walk frame " << n;
            ASSERT_EQ(b.at(0, kSprite), sprite) << "walk frame " << n;
            ASSERT_EQ(b.at(0, kWalkStep), step) << "walk frame " << n;
            ASSERT_EQ(b.at(0, kPalette), palette) << "walk frame " << n;
            ASSERT_EQ(b.m.get8("level_mode"), 0xF0) << "walk frame " << n;
        }

        // At 0xC0: the record cleared, the level back to the main engine.
        EXPECT_EQ(b.fight.slot(0), fight_cleared_slot());
        EXPECT_EQ(b.m.get8("main_input_mode"), c.input_mode);
        EXPECT_EQ(b.m.get8("level_mode"), 0);
        Bytes list(list_before);
        for (int k = 0; k < 6; k++) list[k] = 0xFF;
        const Bytes entry = {c.x_high, 0xC8, 0x00, 0x00, 0xB0, c.new_kind, 0xFF};
        std::copy(entry.begin(), entry.end(), list.begin() + 6);
        Bytes list_after;
        for (int k = 0; k < 0x20; k++) list_after.push_back(b.m.peek((uint16_t)(0xAB00 + k)));
        EXPECT_EQ(list_after, list) << "0xAB00-0xAB0C rewritten, the bytes after kept";
        EXPECT_EQ(b.m.peek(0xAF1E), 0xAB);
        EXPECT_EQ(b.m.peek(0xAF1F), 0x06);
        EXPECT_EQ(b.m.get8("engine_sprite_table"), 1);
        // The order of the writes: main_input_mode, level_mode, then the list and the pointer with
        // the sprite set, in the kind's order.
        std::vector<FightWrite> expected = {{0xA2DC, c.input_mode}, {0xA28B, 0x00}};
        std::vector<FightWrite> list_writes, pointer_writes = {{0xAF1E, 0xAB}, {0xAF1F, 0x06}, {0xAF06, 0x01}};
        for (int k = 0; k < 13; k++) list_writes.push_back({(uint16_t)(0xAB00 + k), list[k]});
        const auto& first = c.pointer_first ? pointer_writes : list_writes;
        const auto& second = c.pointer_first ? list_writes : pointer_writes;
        expected.insert(expected.end(), first.begin(), first.end());
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(handler_writes(b.m, watched), expected);
        b.m.log_bus({});

        // From the next frame the per-frame object step runs the main engine from 02:4000. The
        // camera moves right a pixel a frame; the spawn edge (camera_x + 0x70, AND 0xFFF8) meets
        // the new entry's X, and the spawner takes it into the first free slot.
        const uint16_t entry_x = (uint16_t)(c.x_high << 8 | 0xC8);
        const uint16_t start_camera = (uint16_t)(entry_x - 0x70 - 0x08);
        bool spawned = false;
        for (uint16_t camera = start_camera; camera <= entry_x - 0x70; camera++) {
            b.m.set16("camera_x", camera);
            ASSERT_TRUE(b.m.call("func_0655"));
            const uint16_t edge = (uint16_t)((camera + 0x70) & 0xFFF8);
            EXPECT_EQ(b.m.peek(0xAF00) << 8 | b.m.peek(0xAF01), edge) << "camera " << camera;
            spawned = b.at(0, kKind) != 0;
            EXPECT_EQ(spawned, edge == entry_x) << "camera " << camera;
            if (spawned) break;
        }
        ASSERT_TRUE(spawned);
        Bytes head = b.fight.slot(0);
        EXPECT_EQ(Bytes(head.begin(), head.begin() + 6), Bytes({c.x_high, 0xC8, 0x00, 0x00, 0xB0, c.new_kind}));
        EXPECT_EQ(b.at(0, kStatus), 1);
        EXPECT_EQ(b.m.peek(0xAB08), 0x02) << "the entry's spawn state marks it taken";
        EXPECT_EQ(b.m.peek(0xAF1E) << 8 | b.m.peek(0xAF1F), 0xAB06) << "the end mark keeps the cursor";
        EXPECT_EQ(b.m.get8("level_mode"), 0);
    }
}

}  // namespace
