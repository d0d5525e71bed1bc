// The side-entry attacker of the boss fights, the path flyer it launches and the risers that
// answer the flyer's signal, with the resting object and the replacement at the end of a fight:
// the whole chain frame by frame, its random choices, the riser selection, the warning blink, the
// attacker's hits and the replacement. Translated and interpreted in lockstep on the synthetic
// cartridge of the fight harness (fight_kit.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fight_kit.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The kinds of the test's kind table. Kind 9 is the number the attacker launches.
constexpr uint8_t kAttacker = 0x05, kRiser = 0x06, kRiser74 = 0x07, kResting = 0x08, kFlyer = 0x09;

// Record bytes.
constexpr int kKind = 0x05, kY = 0x09, kX = 0x0A, kSprite = 0x0B, kFlip = 0x0D, kAttr3 = 0x0E,
              kState = 0x0F, kTimer = 0x10, kHide = 0x12, kCarry = 0x17, kCounterA = 0x18,
              kBlink = 0x1A, kCountdown = 0x1C;

// Short synthetic paths: horizontal steps (0x80 ends) and, for paths 1-3, vertical steps.
const Bytes kPathX[4] = {{0x02, 0xFE, 0x04, 0x80}, {0x01, 0x02, 0x03, 0x80}, {0x04, 0x80}, {0x80}};
const Bytes kPathY[4] = {{}, {0xFF, 0xFE, 0x01}, {0x03}, {0x10}};
const uint16_t kPathXAt[4] = {0x59E2, 0x5A63, 0x5AB4, 0x5AF1};
const uint16_t kPathYAt[4] = {0x0000, 0x5B3E, 0x5B8F, 0x5BCC};

// The fall's step table 02:71A3 (37 entries): 1, 2, 3, 4, 1, 2, ...
uint8_t fall_step(int index) { return (uint8_t)(1 + index % 4); }

FightObject object(uint8_t kind, uint8_t y, uint8_t x, uint8_t sprite) {
    FightObject o;
    o.kind = kind;
    o.y = y, o.x = x, o.sprite = sprite;
    return o;
}

// Slot 0 the attacker (the main object), slots 1 and 3 risers of 02:5824 (rest line 0x84), slot
// 2 the riser of 02:58C8 (rest line 0x74).
FightCart chain_cart() {
    FightCart f;
    f.handlers = {{kAttacker, "func_02_56fe"}, {kRiser, "func_02_5824"}, {kRiser74, "func_02_58c8"},
                  {kResting, "func_02_5ee3"}, {kFlyer, "func_02_5927"}};
    f.set.hit_points = 5;
    f.set.first = object(kAttacker, 0x50, 0x50, 0x0E);
    f.set.more = {object(kRiser, 0x84, 0x30, 0x13), object(kRiser74, 0x74, 0x58, 0x13),
                  object(kRiser, 0x84, 0x80, 0x13)};
    for (int p = 0; p < 4; p++) {
        f.data.push_back({0x02, kPathXAt[p], kPathX[p]});
        if (p != 0) f.data.push_back({0x02, kPathYAt[p], kPathY[p]});
    }
    Bytes steps;
    for (int k = 0; k < 37; k++) steps.push_back(fall_step(k));
    f.data.push_back({0x02, 0x71A3, steps});
    return f;
}

KitProgram& chain_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(fight_cart(chain_cart())));
        built = true;
    }
    return prog;
}

// The attacker alone.
KitProgram& attacker_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        FightCart f = chain_cart();
        f.set.more.clear();
        EXPECT_TRUE(prog.build(fight_cart(f)));
        built = true;
    }
    return prog;
}

// A slot after a removal: the loop still writes the contact box of sprite 0 before the copy back.
Bytes removed_slot() {
    Bytes b(0x20, 0x00);
    Bytes box = fight_sprite_box(0x00);
    std::copy(box.begin(), box.end(), b.begin() + 0x13);
    return b;
}

// The riser that answers a signal, by the path and the edge of the attacker's entry.
int selected_riser(int path, int side) {
    if (path == 2) return 2;
    if (path == 1) return side == 0 ? 1 : 3;
    if (path == 3) return side == 0 ? 3 : 1;
    return -1;
}

// What the test reads after every frame.
struct Snap {
    std::vector<Bytes> slots;  // slots 0-4
    uint8_t signal, path, side, last_slot;
    uint16_t player_y;
    uint8_t accu;
};

Snap snap(const Fight& fight) {
    Snap s;
    for (int n = 0; n < 5; n++) s.slots.push_back(fight.slot(n));
    s.signal = fight.m.get8("alt_signal");
    s.path = fight.m.get8("alt_path_select");
    s.side = fight.m.get8("alt_side");
    s.last_slot = fight.m.get8("alt_last_slot");
    s.player_y = fight.m.get16("player_y");
    s.accu = fight.m.peek(0xA237);
    return s;
}

// ---------------------------------------------------------------------------------------------
// The signal chain.

struct ChainResult {
    int path = -1, side = -1;
};

// One whole chain from the set-up, with the divider at `phase`, until the riser that answered
// is back at rest. The player stands on that riser.
void run_chain(uint16_t phase, ChainResult* out) {
    KitMachine m(chain_program());
    Fight fight(m);
    ASSERT_TRUE(fight.start(0x01, 0, phase));
    m.set16("frame_timer", 2);
    m.set16("player_y", 0x0150);
    m.poke(0xA237, {0x10});
    std::vector<Snap> h;
    int riser = -1;
    bool back = false;
    for (int f = 0; f < 600 && !back; f++) {
        if (riser > 0) fight.contact(riser, 0x08);
        ASSERT_TRUE(fight.frame());
        h.push_back(snap(fight));
        if (fight.log.back().noise == 0x06) {
            riser = selected_riser(h.back().path, h.back().side);
            if (riser < 0) {  // path 0: no riser; the caller tries another phase
                out->path = 0;
                return;
            }
        }
        back = riser > 0 && h[f - 1].slots[riser][kState] == 4 && h[f].slots[riser][kState] == 0;
    }
    ASSERT_TRUE(back) << "the riser is back at rest";
    const std::vector<FightFrame>& log = fight.log;

    // The pause: 2 frames of frame_timer, then 0x70 counts; the placement at screen Y 0x70.
    const int P = 2 + 0x70 - 1;
    for (int f = 0; f < P; f++) ASSERT_EQ(log[f].wave, 0x00) << "frame " << f;
    EXPECT_EQ(log[P].wave, 0x02);
    ASSERT_EQ(log[P].divider_reads.size(), 1u);
    const int side = (log[P].divider_reads[0].value & 3) != 0 ? 1 : 0;
    const uint8_t edge_x = side ? 0x18 : 0x98, flip = side ? 0x20 : 0x00;
    EXPECT_EQ(h[P].side, side);
    EXPECT_EQ(h[P].slots[0][kY], 0x70);
    EXPECT_EQ(h[P].slots[0][kX], edge_x);
    EXPECT_EQ(h[P].slots[0][kFlip], flip);
    EXPECT_EQ(h[P].slots[0][kState], 3);
    EXPECT_EQ(h[P].slots[0][kBlink], 8);

    // The warning ends at the eighth count after the placement whose low 3 bits are 0 (the
    // counter is f + 1 in frame f); then the launch with noise effect 6.
    const int placed_count = P + 1;
    const int launch_count = (placed_count / 8 + 1) * 8 + 7 * 8;
    const int L = launch_count - 1;
    EXPECT_GE(L - P, 57);
    EXPECT_LE(L - P, 64);
    for (int f = P; f < L; f++) ASSERT_EQ(log[f].noise, 0x00) << "frame " << f;
    EXPECT_EQ(log[L].noise, 0x06);
    ASSERT_EQ(log[L].divider_reads.size(), 1u);
    const int path = log[L].divider_reads[0].value & 3;
    out->path = path, out->side = side;
    EXPECT_EQ(h[L].path, path);
    EXPECT_EQ(h[L].slots[0][kState], 4);
    EXPECT_EQ(h[L].slots[0][kSprite], 0x10);
    EXPECT_EQ(h[L].slots[0][kHide], 0x45);
    EXPECT_EQ(h[L].last_slot, 4);
    EXPECT_EQ(h[L].slots[4][kKind], kFlyer);
    EXPECT_EQ(h[L].slots[4][kSprite], 0x1A);
    EXPECT_EQ(h[L].slots[4][kFlip], flip);
    EXPECT_EQ(h[L].slots[4][kY], 0x70);
    EXPECT_EQ(h[L].slots[4][kX], edge_x);

    // The flyer's first frame: 0x1C up, 0x10 to the side, the direction from the flip.
    uint8_t y = 0x70 - 0x1C, x = (uint8_t)(side ? edge_x + 0x10 : edge_x - 0x10);
    EXPECT_EQ(h[L + 1].slots[4][kY], y);
    EXPECT_EQ(h[L + 1].slots[4][kX], x);
    EXPECT_EQ(h[L + 1].slots[4][kState], side ? 2 : 1);
    EXPECT_EQ(h[L + 1].slots[4][kHide], 0x40);
    // One step a frame, in the facing direction; the vertical steps of paths 1-3.
    const Bytes& steps = kPathX[path];
    const int n = (int)steps.size() - 1;
    for (int i = 0; i < n; i++) {
        x = (uint8_t)(side ? x + steps[i] : x - steps[i]);
        y = (uint8_t)(y + kPathY[path][i]);
        EXPECT_EQ(h[L + 2 + i].slots[4][kX], x) << "step " << i;
        EXPECT_EQ(h[L + 2 + i].slots[4][kY], y) << "step " << i;
    }
    const int E = L + 2 + n;  // the end marker
    EXPECT_EQ(h[E].slots[4][kState], 3);
    EXPECT_EQ(h[E].slots[4][kX], x);
    EXPECT_EQ(h[E].slots[4][kSprite] & 0xFE, 0x1C) << "sprite + 2";
    const int S = E + 0x20;  // the pause's end
    EXPECT_EQ(h[S - 1].slots[4][kState], 3);
    EXPECT_EQ(h[S - 1].signal, 0x00);
    EXPECT_EQ(h[S].signal, 0x01);
    EXPECT_EQ(h[S].slots[4][kState], 4);

    // The riser: shake 0x40 frames, rise 2 a frame carrying the player, wait 0x20, fall.
    const int r = selected_riser(path, side);
    const uint8_t rest = r == 2 ? 0x74 : 0x84, height = r == 2 ? 0x40 : 0x50;
    EXPECT_EQ(h[S].slots[r][kState], 0) << "the signal is seen from the next frame";
    EXPECT_EQ(h[S + 1].slots[r][kState], 1);
    EXPECT_EQ(h[S + 1].slots[r][kSprite], 0x19);
    const int shaken = S + 1 + 0x40;
    EXPECT_EQ(h[shaken - 1].slots[r][kState], 1);
    EXPECT_EQ(h[shaken].slots[r][kState], 2);
    EXPECT_EQ(h[shaken].slots[r][kSprite], 0x13);
    EXPECT_EQ(log[shaken].noise, 0x05);
    const int R = shaken + height / 2;  // the last rising frame
    for (int f = shaken + 1; f <= R; f++) {
        EXPECT_EQ(h[f].slots[r][kY], (uint8_t)(rest - 2 * (f - shaken))) << "frame " << f;
        EXPECT_EQ(h[f].player_y, (uint16_t)(h[f - 1].player_y - 2)) << "frame " << f;
        EXPECT_EQ(h[f].accu, (uint8_t)(h[f - 1].accu + 2)) << "frame " << f;
    }
    EXPECT_EQ(h[R].slots[r][kState], 3);
    EXPECT_EQ(h[R].player_y, 0x0150 - height);
    EXPECT_EQ(h[R].accu, 0x10 + height);
    const int W = R + 0x20;
    EXPECT_EQ(h[W - 1].signal, 0x01);
    EXPECT_EQ(h[W].signal, 0x00);
    EXPECT_EQ(h[W].slots[r][kState], 4);
    EXPECT_EQ(h[W - 1].slots[4][kKind], kFlyer);
    EXPECT_EQ(h[W].slots[4], removed_slot()) << "the flyer leaves in the frame the signal is cleared";
    EXPECT_EQ(h[W].last_slot, 3);
    // The fall from the set-up record's step index 0 to the rest line, the player left.
    uint8_t ry = (uint8_t)(rest - height);
    int index = 0, g = W + 1;
    while (ry < rest) {
        ry = (uint8_t)(ry + fall_step(index));
        if (index != 0x15) index++;
        EXPECT_EQ(h[g].slots[r][kY], ry) << "frame " << g;
        EXPECT_EQ(h[g].slots[r][kState], 4) << "frame " << g;
        g++;
    }
    EXPECT_EQ(h[g].slots[r][kY], rest) << "snapped to the rest line";
    EXPECT_EQ(h[g].slots[r][kState], 0);
    EXPECT_EQ(h[g].player_y, 0x0150 - height) << "a falling riser does not carry the player down";

    for (int other = 1; other <= 3; other++) {
        if (other == r) continue;
        for (const Snap& s : h) ASSERT_EQ(s.slots[other][kState], 0) << "riser " << other << " stays";
    }

    // Meanwhile the attacker holds its pose 0x70 frames, winds down by 4 counts a sprite, rests 24
    // frames and pauses again.
    const int D = L + 0x70;
    EXPECT_EQ(h[D - 1].slots[0][kState], 4);
    EXPECT_EQ(h[D].slots[0][kState], 5);
    EXPECT_EQ(h[D].slots[0][kSprite], 0x14);
    EXPECT_EQ(h[D].slots[0][kHide], 0x00);
    int f = D + 1;
    for (uint8_t sprite = 0x15; sprite <= 0x18; sprite++) {
        while ((f + 1) % 4 != 0) EXPECT_EQ(h[f++].slots[0][kSprite], sprite - 1);
        EXPECT_EQ(h[f++].slots[0][kSprite], sprite);
    }
    while ((f + 1) % 4 != 0) f++;
    EXPECT_EQ(h[f].slots[0][kSprite], 0x0E);
    EXPECT_EQ(h[f].slots[0][kState], 6);
    const int rested = f + 0x30 / 2;
    EXPECT_EQ(h[rested - 1].slots[0][kState], 6);
    EXPECT_EQ(h[rested].slots[0][kState], 7);
    EXPECT_EQ(h[rested + 1].slots[0][kState], 0);
    // The next pause counts from the 0 that the pose left, so it lasts 0x70 frames again.
    const int last = (int)h.size() - 1;
    ASSERT_LT(rested + 1, last);
    EXPECT_EQ(h[last].slots[0][kCountdown], last - (rested + 1));
    EXPECT_EQ(h[last].slots[0][kState], 0);

    // Nothing else asked of the sound driver.
    for (int k = 0; k < (int)log.size(); k++) {
        uint8_t wave = k == P ? 0x02 : 0x00;
        uint8_t noise = k == L ? 0x06 : k == shaken ? 0x05 : 0x00;
        EXPECT_EQ(log[k].wave, wave) << "frame " << k;
        EXPECT_EQ(log[k].noise, noise) << "frame " << k;
        EXPECT_EQ(log[k].pulse, 0x00) << "frame " << k;
        EXPECT_EQ(log[k].music, 0x00) << "frame " << k;
    }
}

TEST(GameRisers, the_attacker_launches_the_flyer_whose_signal_moves_the_selected_riser) {
    // Path 0 sets off no riser (the flyer then leaves, see below): the next phase is taken.
    ChainResult r;
    for (uint16_t phase = 0; phase < 0x0400 && r.path <= 0; phase += 0x0100) {
        SCOPED_TRACE(::testing::Message() << "phase 0x" << std::hex << phase);
        r = ChainResult();
        run_chain(phase, &r);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(r.path, 0);
}

// ---------------------------------------------------------------------------------------------
// The random choices: the edge at the placement and the path at the launch, each one frame from
// its place in the attacker's cycle.

TEST(GameRisers, the_edge_and_the_path_are_the_divider_values_read) {
    KitMachine m(attacker_program());
    Fight fight(m);
    std::set<int> edges_seen;  // (side before) * 2 + (changed)
    std::set<int> paths_seen;
    for (uint16_t phase = 0; phase < 0x1000 && (edges_seen.size() < 4 || paths_seen.size() < 4); phase += 0x40) {
        SCOPED_TRACE(::testing::Message() << "phase 0x" << std::hex << phase);
        // The last count of the pause.
        const uint8_t before = (phase >> 6) & 1;
        ASSERT_TRUE(fight.start(0x01, 0, phase));
        m.set8("alt_side", before);
        fight.set_slot_byte(0, kCountdown, 0x6F);
        ASSERT_TRUE(fight.frame());
        ASSERT_EQ(fight.log[0].divider_reads.size(), 1u);
        const bool changed = (fight.log[0].divider_reads[0].value & 3) != 0;
        const uint8_t side = (uint8_t)(before ^ (changed ? 1 : 0));
        EXPECT_EQ(m.get8("alt_side"), side);
        EXPECT_EQ(fight.slot_byte(0, kX), side ? 0x18 : 0x98);
        EXPECT_EQ(fight.slot_byte(0, kFlip), side ? 0x20 : 0x00);
        EXPECT_EQ(fight.slot_byte(0, kY), 0x70);
        edges_seen.insert(before * 2 + (changed ? 1 : 0));
        // The last count of the warning: the count before one with low bits 0, FFEA 1.
        ASSERT_TRUE(fight.start(0x01, 0, phase));
        m.set8("object_frame_counter", 0x17);
        fight.set_slot_byte(0, kState, 3);
        fight.set_slot_byte(0, kBlink, 1);
        ASSERT_TRUE(fight.frame());
        ASSERT_EQ(fight.log[0].divider_reads.size(), 1u);
        const int path = fight.log[0].divider_reads[0].value & 3;
        EXPECT_EQ(m.get8("alt_path_select"), path);
        EXPECT_EQ(fight.log[0].noise, 0x06);
        paths_seen.insert(path);
    }
    EXPECT_EQ(edges_seen, (std::set<int>{0, 1, 2, 3})) << "each edge kept and changed from each side";
    EXPECT_EQ(paths_seen, (std::set<int>{0, 1, 2, 3}));
}

// ---------------------------------------------------------------------------------------------
// Which riser answers a signal.

TEST(GameRisers, the_path_and_the_edge_select_the_riser_that_starts) {
    KitMachine m(chain_program());
    Fight fight(m);
    struct Case {
        uint8_t signal, path, side;
    };
    std::vector<Case> cases;
    for (uint8_t path : {0, 1, 2, 3, 4, 5, 0xFF})
        for (uint8_t side : {0, 1}) cases.push_back({1, path, side});
    for (uint8_t path : {1, 3}) cases.push_back({1, path, 0x80});  // any side but 0 counts as 1
    for (uint8_t path : {1, 2, 3}) cases.push_back({0, path, 0});
    for (const Case& c : cases) {
        const uint8_t signal = c.signal, path = c.path, side = c.side;
        SCOPED_TRACE(::testing::Message() << "signal " << (int)signal << " path " << (int)path
                                          << " side " << (int)side);
        ASSERT_TRUE(fight.start());
        fight.set_slot_byte(0, kKind, 0x01);  // the attacker out of the way: the idle kind
        m.set8("alt_signal", signal);
        m.set8("alt_path_select", path);
        m.set8("alt_side", side);
        ASSERT_TRUE(fight.frame());
        const bool odd = signal && (path & 1);
        const bool slot1 = odd && (path == 1 ? side == 0 : side != 0);
        const bool slot3 = odd && (path == 1 ? side != 0 : side == 0);
        const bool slot2 = signal && path == 2;
        const bool starts[4] = {false, slot1, slot2, slot3};
        for (int r = 1; r <= 3; r++) {
            SCOPED_TRACE(::testing::Message() << "slot " << r);
            EXPECT_EQ(fight.slot_byte(r, kState), starts[r] ? 1 : 0);
            if (!starts[r]) {
                EXPECT_EQ(fight.slot_byte(r, kSprite), 0x13);
                continue;
            }
            EXPECT_EQ(fight.slot_byte(r, kCounterA), r == 2 ? 0x40 : 0x50);
            EXPECT_EQ(fight.slot_byte(r, kCountdown), 0x40);
            EXPECT_EQ(fight.slot_byte(r, kSprite), 0x19);
        }
        EXPECT_EQ(m.get8("alt_signal"), signal) << "starting does not clear the signal";
    }
}

// Each riser alone, from the signal to its rest line: the shake and the wait shortened to 2
// frames (their lengths are the chain's), the rise carrying the player, the fall.
TEST(GameRisers, each_riser_rises_carrying_the_player_waits_clears_the_signal_and_falls_back) {
    struct Case {
        uint8_t kind, path, rest, height;
    };
    const Case cases[] = {{kRiser, 1, 0x84, 0x50}, {kRiser74, 2, 0x74, 0x40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << (int)c.kind);
        FightCart f = chain_cart();
        f.set.first = object(0x01, 0x50, 0x50, 0x00);
        FightObject riser = object(c.kind, c.rest, 0x40, 0x13);
        riser.timer = 0x13;  // the fall's first step index, from the set-up record
        f.set.more = {riser};
        KitProgram prog;
        ASSERT_TRUE(prog.build(fight_cart(f)));
        KitMachine m(prog);
        Fight fight(m);
        ASSERT_TRUE(fight.start());
        m.set8("alt_signal", 1);
        m.set8("alt_path_select", c.path);
        m.set16("player_y", 0x0150);
        m.poke(0xA237, {0xFE});
        ASSERT_TRUE(fight.frame());
        ASSERT_EQ(fight.slot_byte(1, kState), 1);
        fight.set_slot_byte(1, kCountdown, 2);
        ASSERT_TRUE(fight.frames(2));
        EXPECT_EQ(fight.slot_byte(1, kState), 2);
        EXPECT_EQ(fight.log.back().noise, 0x05);
        for (int k = 1; k <= c.height / 2; k++) {
            fight.contact(1, 0x08);
            ASSERT_TRUE(fight.frame());
            EXPECT_EQ(fight.slot_byte(1, kY), (uint8_t)(c.rest - 2 * k));
            EXPECT_EQ(m.get16("player_y"), 0x0150 - 2 * k);
            EXPECT_EQ(m.peek(0xA237), (uint8_t)(0xFE + 2 * k)) << "8 bits, wrapping";
        }
        EXPECT_EQ(fight.slot_byte(1, kState), 3);
        EXPECT_EQ(fight.slot_byte(1, kCountdown), 0x20);
        fight.set_slot_byte(1, kCountdown, 2);  // the wait's length is the chain's too
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(m.get8("alt_signal"), 0x01);
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(m.get8("alt_signal"), 0x00);
        EXPECT_EQ(fight.slot_byte(1, kState), 4);
        uint8_t y = (uint8_t)(c.rest - c.height);
        int index = 0x13;
        while (y < c.rest) {
            fight.contact(1, 0x08);
            ASSERT_TRUE(fight.frame());
            y = (uint8_t)(y + fall_step(index));
            if (index != 0x15) index++;
            EXPECT_EQ(fight.slot_byte(1, kY), y);
            EXPECT_EQ(fight.slot_byte(1, kTimer), index);
        }
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(fight.slot_byte(1, kY), c.rest) << "snapped to the rest line";
        EXPECT_EQ(fight.slot_byte(1, kState), 0);
        EXPECT_EQ(m.get16("player_y"), 0x0150 - c.height) << "the fall carries nobody down";
    }
}

// ---------------------------------------------------------------------------------------------
// The flyer on its own.

FightCart flyer_cart() {
    FightCart f = chain_cart();
    f.set.first = object(0x01, 0x50, 0x50, 0x00);  // the idle kind
    f.set.more = {object(kFlyer, 0x60, 0x50, 0x1A)};
    return f;
}

KitProgram& flyer_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(fight_cart(flyer_cart())));
        built = true;
    }
    return prog;
}

TEST(GameRisers, the_flyer_flies_its_path_then_leaves_or_signals_and_waits) {
    KitMachine m(flyer_program());
    Fight fight(m);
    for (uint8_t path : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << "path " << (int)path);
        ASSERT_TRUE(fight.start());
        m.set8("alt_path_select", path);
        ASSERT_TRUE(fight.frame());
        uint8_t x = 0x50 - 0x10, y = 0x60 - 0x1C;
        EXPECT_EQ(fight.slot_byte(1, kState), 1);
        EXPECT_EQ(fight.slot_byte(1, kX), x);
        EXPECT_EQ(fight.slot_byte(1, kY), y);
        // Path 4 takes the path-0 table and no vertical steps.
        const int table = path <= 3 ? path : 0;
        const Bytes& steps = kPathX[table];
        for (size_t i = 0; i + 1 < steps.size(); i++) {
            ASSERT_TRUE(fight.frame());
            x = (uint8_t)(x - steps[i]);
            if (path >= 1 && path <= 3) y = (uint8_t)(y + kPathY[path][i]);
            EXPECT_EQ(fight.slot_byte(1, kX), x) << "step " << i;
            EXPECT_EQ(fight.slot_byte(1, kY), y) << "step " << i;
            EXPECT_EQ(fight.slot_byte(1, kTimer), i + 1);
        }
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(fight.slot_byte(1, kState), 3) << "the end marker";
        EXPECT_EQ(fight.slot_byte(1, kX), x);
        EXPECT_EQ(fight.slot_byte(1, kCountdown), 0x20);
        if (path == 2 || path == 3) continue;  // their pauses are those of path 1
        ASSERT_TRUE(fight.frames(0x1F));
        EXPECT_EQ(fight.slot_byte(1, kState), 3);
        ASSERT_TRUE(fight.frame());
        if (path == 0) {
            EXPECT_EQ(fight.slot(1), removed_slot()) << "path 0 leaves at once";
            EXPECT_EQ(m.get8("alt_last_slot"), 0);
            EXPECT_EQ(m.get8("alt_signal"), 0x00);
            continue;
        }
        EXPECT_EQ(m.get8("alt_signal"), 0x01);
        EXPECT_EQ(fight.slot_byte(1, kState), 4);
        ASSERT_TRUE(fight.frames(0x10));
        EXPECT_EQ(m.get8("alt_signal"), 0x01) << "nobody clears it";
        EXPECT_EQ(fight.slot_byte(1, kKind), kFlyer) << "it waits";
        // Cleared (by a riser), the signal lets it go in its next frame.
        m.set8("alt_signal", 0x00);
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(fight.slot(1), removed_slot());
        EXPECT_EQ(m.get8("alt_last_slot"), 0);
    }
}

TEST(GameRisers, the_flip_bit_sets_the_direction_and_the_whole_byte_the_side_of_the_start) {
    struct Case {
        uint8_t flip, state, x;
    };
    const Case cases[] = {{0x00, 1, 0x40}, {0x20, 2, 0x60}, {0x10, 1, 0x60}, {0x30, 2, 0x60}};
    KitMachine m(flyer_program());
    Fight fight(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "FFDD 0x" << std::hex << (int)c.flip);
        ASSERT_TRUE(fight.start());
        fight.set_slot_byte(1, kFlip, c.flip);
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(fight.slot_byte(1, kState), c.state);
        EXPECT_EQ(fight.slot_byte(1, kX), c.x);
        EXPECT_EQ(fight.slot_byte(1, kHide), 0x40);
    }
}

// ---------------------------------------------------------------------------------------------
// The warning blink.

TEST(GameRisers, the_blink_step_clears_bit_0_at_phase_0_and_toggles_it_at_phase_ffea) {
    struct Case {
        uint8_t counter, ffea, sprite, sprite_after, ffea_after;
    };
    const Case cases[] = {
        {0x08, 8, 0x11, 0x10, 7}, {0x10, 3, 0x10, 0x10, 2}, {0x13, 3, 0x10, 0x11, 3},
        {0x13, 3, 0x11, 0x10, 3}, {0x2B, 3, 0x10, 0x11, 3}, {0x15, 3, 0x10, 0x10, 3},
        {0x00, 1, 0x1F, 0x1E, 0}, {0x07, 7, 0x10, 0x11, 7}, {0x00, 0, 0x10, 0x10, 0xFF},
    };
    KitMachine m(chain_program());
    m.after_start_up(0x02);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "counter 0x" << std::hex << (int)c.counter << " FFEA "
                                          << (int)c.ffea);
        m.set8("object_frame_counter", c.counter);
        m.poke(0xFFEA, {c.ffea});
        m.set8("object_sprite", c.sprite);
        ASSERT_TRUE(m.call("func_02_5c19"));
        EXPECT_EQ(m.get8("object_sprite"), c.sprite_after);
        EXPECT_EQ(m.peek(0xFFEA), c.ffea_after);
    }
    // From FFEA 8, placed at a count with low bits c, the warning lasts 64 - c frames.
    for (int c = 0; c < 8; c++) {
        SCOPED_TRACE(::testing::Message() << "placed at count " << c);
        m.poke(0xFFEA, {8});
        m.set8("object_sprite", 0x0E);
        int frames = 0, odd = 0;
        for (uint8_t count = (uint8_t)(0x40 + c + 1); m.peek(0xFFEA) != 0 && frames < 80; count++) {
            m.set8("object_frame_counter", count);
            ASSERT_TRUE(m.call("func_02_5c19"));
            frames++;
            odd += m.get8("object_sprite") & 1;
        }
        EXPECT_EQ(frames, 64 - c);
        EXPECT_GE(frames, 57);
        // The odd sprite shows from phase FFEA to the period's end: 1, 2, ... 7 counts.
        EXPECT_EQ(odd, 1 + 2 + 3 + 4 + 5 + 6 + 7);
    }
}

// ---------------------------------------------------------------------------------------------
// Hits on the attacker.

TEST(GameRisers, a_hit_sends_the_attacker_through_the_recovery_to_the_wind_down_or_the_defeat) {
    // A heavy hit's recovery of 0x50 frames is run whole once; the others are cut to `cut`
    // frames after the hit frame, which shows its countdown of 0x50.
    struct Case {
        uint8_t state, sprite, hide, countdown;
        bool heavy, over;
        uint8_t cut;  // 0: not cut
    };
    const Case cases[] = {
        {4, 0x10, 0x45, 0x30, true, false, 0},    {0, 0x0E, 0x00, 0x05, true, false, 3},
        {3, 0x0F, 0x00, 0x00, true, true, 2},     {0, 0x0E, 0x00, 0x05, false, false, 0},
        {3, 0x0F, 0x00, 0x00, false, false, 0},   {4, 0x10, 0x45, 0x10, false, false, 0},
        {0, 0x0E, 0x00, 0x05, false, true, 0},    {4, 0x10, 0x45, 0x00, false, true, 0},
    };
    KitMachine m(attacker_program());
    Fight fight(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << (int)c.state << (c.heavy ? " heavy" : " light")
                                          << (c.over ? " fight over" : ""));
        ASSERT_TRUE(fight.start());
        m.set8("alt_hit_points", c.over ? 1 : 5);
        m.set8("alt_sprite_preset", 0x2C);
        fight.set_slot_byte(0, kState, c.state);
        fight.set_slot_byte(0, kSprite, c.sprite);
        fight.set_slot_byte(0, kHide, c.hide);
        fight.set_slot_byte(0, kCountdown, c.countdown);
        fight.set_slot_byte(0, kBlink, 5);
        m.set8("object_frame_counter", 0x20);
        fight.contact(0, c.heavy ? 0x01 : 0x02);
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(fight.log[0].pulse, c.heavy ? 0x13 : 0x00);
        EXPECT_EQ(fight.log[0].wave, c.heavy ? 0x00 : 0x09);
        EXPECT_EQ(m.get8("engine_flags_af26"), c.over ? 1 : 0);
        EXPECT_EQ(m.peek(0xAF37), c.sprite);
        EXPECT_EQ(m.get8("alt_saved_state"), c.state);
        EXPECT_EQ(m.get8("alt_saved_hide"), c.hide);
        EXPECT_EQ(fight.slot_byte(0, kState), 1);
        EXPECT_EQ(fight.slot_byte(0, kHide), 0x00);
        const uint8_t sprite = c.heavy ? 0x11 : c.sprite;
        EXPECT_EQ(fight.slot_byte(0, kSprite), sprite);
        EXPECT_EQ(fight.slot_byte(0, kCountdown), c.heavy ? 0x50 : c.countdown) << "nothing of the state ran";
        EXPECT_EQ(fight.slot_byte(0, kBlink), 5);
        if (c.cut) fight.set_slot_byte(0, kCountdown, c.cut);
        // The recovery: as many frames as the countdown holds (one when it holds 0), FFDE's bit 4
        // toggled at every count that is a multiple of 4.
        const int length = c.cut ? c.cut : c.heavy ? 0x50 : c.countdown;
        const int frames = length == 0 ? 1 : length;
        uint8_t attr3 = 0;
        for (int k = 1; k <= frames; k++) {
            ASSERT_TRUE(fight.frame());
            if ((0x20 + 1 + k) % 4 == 0) attr3 ^= 0x10;
            if (k < frames) {
                EXPECT_EQ(fight.slot_byte(0, kState), 1) << "frame " << k;
                EXPECT_EQ(fight.slot_byte(0, kSprite), sprite) << "frame " << k;
                EXPECT_EQ(fight.slot_byte(0, kAttr3), attr3) << "frame " << k;
            }
        }
        if (c.over) {
            // The defeat entry: the defeat countdown of 0x20 frames with the fight's defeat
            // sprite; FFDE stays as the blink left it.
            EXPECT_EQ(fight.slot_byte(0, kState), 2);
            EXPECT_EQ(fight.slot_byte(0, kCountdown), 0x20);
            EXPECT_EQ(fight.slot_byte(0, kSprite), 0x2C);
            EXPECT_EQ(fight.slot_byte(0, kAttr3), attr3);
            EXPECT_EQ(fight.slot_byte(0, kHide), 0x00);
        } else {
            EXPECT_EQ(fight.slot_byte(0, kState), 5) << "the wind-down, whatever was interrupted";
            EXPECT_EQ(fight.slot_byte(0, kSprite), 0x14);
            EXPECT_EQ(fight.slot_byte(0, kHide), 0x00);
            EXPECT_EQ(fight.slot_byte(0, kAttr3), 0x00);
        }
        EXPECT_EQ(fight.slot_byte(0, kY), 0x50) << "the attacker never moves on its own";
    }
}

// The watched accesses of the last handler in a frame: from the last write of the loop's copy into
// the current record (0xFFEF) on: the writes, and the reads of DIV as (0xFF04, value | 0x100).
using Access = std::pair<uint16_t, uint16_t>;
std::vector<Access> handler_accesses(const KitMachine& m, const std::vector<uint16_t>& watched) {
    const std::vector<KitBusAccess>& log = m.bus_log();
    size_t from = 0;
    for (size_t k = 0; k < log.size(); k++)
        if (log[k].write && log[k].address == 0xFFEF) from = k + 1;
    std::vector<Access> out;
    for (size_t k = from; k < log.size(); k++) {
        if (!log[k].write && log[k].address != 0xFF04) continue;
        if (std::find(watched.begin(), watched.end(), log[k].address) != watched.end())
            out.push_back({log[k].address, (uint16_t)(log[k].value | (log[k].write ? 0 : 0x100))});
    }
    return out;
}

TEST(GameRisers, the_hit_the_placement_and_the_replacement_write_in_their_order) {
    {
        SCOPED_TRACE("a heavy hit in the attack pose");
        KitMachine m(attacker_program());
        Fight fight(m);
        ASSERT_TRUE(fight.start());
        fight.set_slot_byte(0, kState, 4);
        fight.set_slot_byte(0, kSprite, 0x10);
        fight.set_slot_byte(0, kHide, 0x45);
        fight.contact(0, 0x01);
        m.log_bus({{0xAF37, 0xAF37}, {0xAFC4, 0xAFCC}, {0xFFD0, 0xFFEF}});
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(handler_accesses(m, {0xAF37, 0xAFC4, 0xAFCC, 0xFFDB, 0xFFEC, 0xFFE2, 0xFFDF}),
                  (std::vector<Access>{{0xAF37, 0x10}, {0xAFC4, 4}, {0xAFCC, 0x45}, {0xFFDB, 0x11},
                                       {0xFFEC, 0x50}, {0xFFE2, 0x00}, {0xFFDF, 1}}));
        m.log_bus({});
    }
    for (uint8_t side_before : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "the end of the pause, alt_side " << (int)side_before);
        KitMachine m(attacker_program());
        Fight fight(m);
        ASSERT_TRUE(fight.start(0x01, 0, (uint16_t)(0x0100 * side_before)));
        m.set8("alt_side", side_before);
        fight.set_slot_byte(0, kCountdown, 0x6F);
        m.log_bus({{0xFF04, 0xFF04}, {0xAFC9, 0xAFC9}, {0xA470, 0xA470}, {0xFFD0, 0xFFEF}});
        ASSERT_TRUE(fight.frame());
        const std::vector<Access> got =
            handler_accesses(m, {0xFFEC, 0xFFDF, 0xFFEA, 0xFFD9, 0xFF04, 0xFFDA, 0xFFDD, 0xA470});
        ASSERT_GE(got.size(), 6u);
        ASSERT_EQ(got[5].first, 0xFF04);
        const uint8_t div = (uint8_t)got[5].second;
        const uint8_t side = (uint8_t)(side_before ^ ((div & 3) != 0 ? 1 : 0));
        EXPECT_EQ(got, (std::vector<Access>{{0xFFEC, 0x70}, {0xFFEC, 0x00}, {0xFFDF, 3}, {0xFFEA, 8},
                                            {0xFFD9, 0x70}, {0xFF04, (uint16_t)(div | 0x100)},
                                            {0xFFDA, side ? 0x18 : 0x98}, {0xFFDD, side ? 0x20 : 0x00},
                                            {0xA470, 0x02}}));
        EXPECT_EQ(m.get8("alt_side"), side);
        m.log_bus({});
    }
    {
        SCOPED_TRACE("the replacement of the riser 02:58C8");
        FightCart f = chain_cart();
        f.set.first = object(0x01, 0x50, 0x50, 0x00);
        f.set.more = {object(kRiser74, 0x30, 0x20, 0x13)};
        KitProgram prog;
        ASSERT_TRUE(prog.build(fight_cart(f)));
        KitMachine m(prog);
        Fight fight(m);
        ASSERT_TRUE(fight.start());
        fight.set_slot_byte(1, kHide, 0x45);
        fight.set_slot_byte(1, kTimer, 0x07);
        m.set8("engine_flags_af26", 2);
        m.log_bus({{0xFFD0, 0xFFEF}});
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(handler_accesses(m, {0xFFD9, 0xFFDA, 0xFFD5, 0xFFDB, 0xFFDF, 0xFFE0, 0xFFE2}),
                  (std::vector<Access>{{0xFFD9, 0x74}, {0xFFDA, 0x58}, {0xFFD5, 0x04}, {0xFFDB, 0x09},
                                       {0xFFDF, 0x00}, {0xFFE0, 0x00}, {0xFFE2, 0x00}}));
        m.log_bus({});
    }
}

TEST(GameRisers, a_launch_with_every_slot_in_use_makes_no_object_but_chooses_a_path) {
    KitMachine m(attacker_program());
    Fight fight(m);
    std::set<int> paths;
    for (uint16_t phase = 0; phase < 0x0200; phase += 0x0100) {
        ASSERT_TRUE(fight.start(0x01, 0, phase));
        m.set8("alt_last_slot", 0x0F);
        m.set8("object_frame_counter", 0x27);
        fight.set_slot_byte(0, kState, 3);
        fight.set_slot_byte(0, kBlink, 1);
        ASSERT_TRUE(fight.frame());
        EXPECT_EQ(fight.log[0].noise, 0x06);
        ASSERT_EQ(fight.log[0].divider_reads.size(), 1u);
        const int path = fight.log[0].divider_reads[0].value & 3;
        EXPECT_EQ(m.get8("alt_path_select"), path);
        EXPECT_EQ(m.get8("alt_last_slot"), 0x0F);
        for (int n = 1; n < 16; n++) EXPECT_EQ(fight.slot(n), Bytes(0x20, 0x00)) << "slot " << n;
        EXPECT_EQ(Bytes({m.peek(0xAF36), m.peek(0xAF37), m.peek(0xAF38)}), Bytes(3, 0x00)) << "spawn_template cleared";
        EXPECT_EQ(fight.slot_byte(0, kState), 4);
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// The end of the fight.

TEST(GameRisers, once_the_fight_is_over_the_riser_and_the_resting_object_become_kind_4) {
    FightCart f = chain_cart();
    f.set.first = object(0x01, 0x50, 0x50, 0x00);
    FightObject riser = object(kRiser74, 0x34, 0x21, 0x13), resting = object(kResting, 0x44, 0x31, 0x15);
    FightObject rising = object(kRiser, 0x60, 0x80, 0x13), rising74 = object(kRiser74, 0x50, 0x58, 0x13);
    for (FightObject* o : {&riser, &resting, &rising, &rising74}) {
        o->link = 0x1234, o->status = 0x56;
        o->attr[0] = 0x01, o->attr[1] = 0x20, o->attr[2] = 0x10;
        o->timer = 0x07, o->saved_hide = 0x33, o->hide = 0x45;
        Bytes box = fight_sprite_box(o->sprite);
        std::copy(box.begin(), box.end(), o->box);
    }
    riser.state = 3, rising.state = 2, rising74.state = 2;
    f.set.more = {riser, resting, rising, rising74};
    KitProgram prog;
    ASSERT_TRUE(prog.build(fight_cart(f)));
    KitMachine m(prog);
    Fight fight(m);
    ASSERT_TRUE(fight.start());
    for (int n = 1; n <= 4; n++)
        for (int k = 0x18; k < 0x20; k++) fight.set_slot_byte(n, k, (uint8_t)(0x90 + n * 8 + k - 0x18));
    fight.set_slot_byte(1, kCountdown, 0x05);  // the riser waiting

    // engine_flags_af26 = 1: the resting object rests; a rising riser is shown but stays.
    m.set8("engine_flags_af26", 1);
    std::vector<Bytes> before;
    for (int n = 0; n <= 4; n++) before.push_back(fight.slot(n));
    m.set16("player_y", 0x0150);
    fight.contact(3, 0x08);
    ASSERT_TRUE(fight.frame());
    EXPECT_EQ(fight.slot(2), before[2]);
    for (int n : {3, 4}) {
        Bytes expected = before[n];
        expected[kHide] = 0x00;
        EXPECT_EQ(fight.slot(n), expected) << "slot " << n;
    }
    EXPECT_EQ(m.get16("player_y"), 0x0150) << "the stopped riser carries nobody";

    // engine_flags_af26 = 2: placed and replaced; only kind, sprite, state, timer and hide change
    // (and the contact box of the new sprite).
    m.set8("engine_flags_af26", 2);
    for (int n = 0; n <= 4; n++) before[n] = fight.slot(n);
    ASSERT_TRUE(fight.frame());
    const struct {
        int slot;
        uint8_t y, x;
    } replaced[] = {{1, 0x74, 0x58}, {2, 0x90, 0x58}, {4, 0x74, 0x58}};
    for (const auto& r : replaced) {
        SCOPED_TRACE(::testing::Message() << "slot " << r.slot);
        Bytes expected = before[r.slot];
        expected[kY] = r.y, expected[kX] = r.x;
        expected[kKind] = 0x04, expected[kSprite] = 0x09;
        expected[kState] = 0x00, expected[kTimer] = 0x00, expected[kHide] = 0x00;
        Bytes box = fight_sprite_box(0x09);
        std::copy(box.begin(), box.end(), expected.begin() + 0x13);
        EXPECT_EQ(fight.slot(r.slot), expected);
    }
    EXPECT_EQ(fight.slot(3), before[3]) << "the riser of 02:5824 has no replacement";
    // From the next frame the kind-4 objects run their own handler (here the idle one).
    ASSERT_TRUE(fight.frame());
    EXPECT_EQ(std::count(fight.log.back().calls.begin(), fight.log.back().calls.end(), std::string("func_02_7bf0")),
              4);
}

}  // namespace
