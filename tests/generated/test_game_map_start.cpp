// The world map's start in bank 0x0F (game state 0x14): a pending special screen, the node
// corrections after a clear on the alternate goal, the progress redirects, the choice of the
// screen for the node and its three tails; the area exits back to the overview and go to node.
// Each service called is a logged stand-in; the run notes IME, A and the map's bytes at the
// entry of each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Calls = std::vector<std::string>;

// The progress nodes of the test's table: node 0x33 + k has flag index kProgressIndexes[k]
// (all six in area screen 3's range 0x32-0x3B).
const uint8_t kProgressIndexes[] = {0x05, 0x09, 0x0E, 0x11, 0x17, 0x1D};

// The services with the addresses the run watches (bank 0x0F unless below 0x4000).
const std::map<uint16_t, std::string> kWatched = {
    {0x2BFE, "func_2bfe"},       {0x2937, "func_2937"},       {0x6EF0, "func_0f_6ef0"},
    {0x6EA4, "func_0f_6ea4"},    {0x6D4C, "func_0f_6d4c"},    {0x7156, "func_0f_7156"},
    {0x6A9A, "func_0f_6a9a"},    {0x74B1, "func_0f_74b1"},    {0x75A4, "func_0f_75a4"},
    {0x62F7, "func_0f_62f7"},    {0x47D9, "func_0f_47d9"},    {0x50FF, "func_0f_50ff"},
    {0x5208, "func_0f_5208"},    {0x5371, "func_0f_5371"},    {0x549F, "func_0f_549f"},
    {0x561F, "func_0f_561f"},    {0x579A, "func_0f_579a"},    {0x56EB, "func_0f_56eb"},
    {0x5880, "func_0f_5880"},
};

WorldMapCart start_cart() {
    WorldMapCart c;
    c.node_levels = map_node_table(0xFE);
    c.node_flag_indexes = map_node_table(0xFE);
    for (int k = 0; k < 6; k++) c.node_flag_indexes[0x33 + k] = kProgressIndexes[k];
    // The overview set-up leaves the background palette and the pacing at 0, as the game's
    // does; neither it nor the fade-in enables interrupts here, so that the run shows the
    // map code's own EI.
    c.code["func_0f_7156"] = "xor a\nld (palette_bg),a\nld (map_step_pacing),a\nret";
    c.code["func_0f_6a9a"] = "ret";
    c.replace = {"func_0f_6a9a", "func_0f_7156", "func_0f_6ea4", "func_0f_6d4c", "func_0f_62f7",
                 "func_0f_6ef0", "func_0f_74b1", "func_0f_75a4"};
    for (const char* setup : {"func_0f_50ff", "func_0f_5208", "func_0f_5371", "func_0f_549f",
                              "func_0f_561f", "func_0f_579a", "func_0f_56eb", "func_0f_5880"})
        c.replace.push_back(setup);
    c.code["func_2bfe"] = "ret";
    c.code["func_2937"] = "ret";
    c.code["func_0f_47d9"] = "ret";  // the rest of the node event check
    return c;
}

// Form 0: the cartridge holds the first form of every open place of these listings; form k the
// k-th (or the last where a place has fewer), so that the tests that take them all show that
// each form runs alike.
KitProgram& start_program(int form = 0) {
    static KitProgram progs[3];
    static bool built[3] = {false, false, false};
    if (!built[form]) {
        EXPECT_TRUE(progs[form].build(world_map_cart(start_cart())));
        if (form) progs[form].hold_alternative(form, {"body_0f_6f2b", "body_0f_466c", "body_0f_47ca"});
        built[form] = true;
    }
    return progs[form];
}

std::string form_name(int form) {
    return form ? "the forms " + std::to_string(form + 1) : "the first forms";
}

// What a stand-in found at its entry.
struct Seen {
    std::string name;
    uint8_t ime, a, b, c, d, h;
    uint8_t lock, player_state, node, submode, state, pacing;
};

struct MapRun {
    std::vector<Seen> seen;
    uint16_t sp_before = 0, sp_after = 0;
    const Seen* at(const std::string& name, int nth = 0) const {
        for (const Seen& s : seen)
            if (s.name == name && nth-- == 0) return &s;
        return nullptr;
    }
};

// Calls `address` of the mapped bank 0x0F from the work-RAM trampoline (call; ld b,b), noting
// each watched service's entry.
::testing::AssertionResult run_call(KitMachine& m, uint16_t address, MapRun* run) {
    uint16_t at = m.trampoline;
    m.poke(at, {0xCD, (uint8_t)address, (uint8_t)(address >> 8), 0x40});
    m.each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    m.clear_calls();
    run->sp_before = m.t->sp;
    uint16_t stop = (uint16_t)(at + 4);
    uint16_t last_pc = at;
    ::testing::AssertionResult ran = m.run_until([&](const OTContext* c) {
        auto w = kWatched.find(c->pc);
        if (w != kWatched.end() && last_pc != c->pc && (c->pc < 0x4000 || m.bank() == 0x0F))
            run->seen.push_back({w->second, c->ime, c->a, c->b, c->c, c->d, c->h, m.peek(0xA690), m.peek(0xA844),
                                  m.peek(0xA840), m.peek(0xA68B), m.peek(0xFF9B), m.peek(0xA878)});
        last_pc = c->pc;
        return c->stopped && c->pc == stop;
    }, 400000);
    run->sp_after = m.t->sp;
    return ran;
}

std::string hex2(int v) {
    char s[8];
    snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// The map as the level leaves it for game state 0x14; interrupts on (the map start's first steps
// run with them as its caller left them) and the pacing at a mark of the test's.
void prepare_start(KitMachine& m, uint8_t node, uint8_t hurt, uint8_t alt, uint8_t special = 0) {
    WorldMapScene s;
    s.node = node;
    s.game_state = 0x14;
    prepare_world_map(m, s);
    m.set8("player_hurt_state", hurt);
    m.set8("alt_goal_flag", alt);
    m.set8("special_screen_request", special);
    m.set8("map_step_pacing", 0x55);
    m.set8("map_player_state", 0x33);
    m.set8("map_submode", 0x09);
    m.fill(0xA27E, 3, 0x00);
    m.each([](OTContext* c) { c->ime = 1; });
}

// ---------------------------------------------------------------------------------------------
// Screen choice: node x cleared or defeated x alternate goal.

enum Tail { kOverview, kArea, kShort };

struct ChoiceCase {
    uint8_t node, hurt, alt;
    uint8_t corrected;  // the node after the corrections, which the flag update sees
    uint8_t final_node;
    const char* setup;  // area set-up, or nullptr
    uint8_t submode;
    Tail tail;
    uint8_t flag_bit;  // 0, or the flag byte given bit 7: 0x48 (0xA848), 0x6D, 0x6E, 0x6F
};

std::string case_name(const ChoiceCase& c) {
    return hex2(c.node) + (c.hurt ? " defeated" : c.alt ? " cleared on the alternate goal" : " cleared");
}

const ChoiceCase kChoice[] = {
    // Cleared: nodes of their own and every edge of the compare chain.
    {0x00, 0, 0, 0x00, 0x14, nullptr, 0, kOverview, 0x48},
    {0x05, 0, 0, 0x05, 0x3F, "func_0f_549f", 4, kArea, 0},
    {0x1A, 0, 0, 0x1A, 0x3F, "func_0f_549f", 4, kArea, 0},
    {0x12, 0, 0, 0x12, 0x12, nullptr, 0, kOverview, 0},
    {0x1D, 0, 0, 0x1D, 0x1D, nullptr, 0, kOverview, 0},
    {0x1E, 0, 0, 0x1E, 0x1E, "func_0f_50ff", 2, kArea, 0},
    {0x27, 0, 0, 0x27, 0x27, "func_0f_50ff", 2, kArea, 0},
    {0x28, 0, 0, 0x28, 0x28, "func_0f_5208", 1, kArea, 0},
    {0x31, 0, 0, 0x31, 0x31, "func_0f_5208", 1, kArea, 0},
    {0x32, 0, 0, 0x32, 0x32, "func_0f_5371", 3, kArea, 0},
    {0x3B, 0, 0, 0x3B, 0x3B, "func_0f_5371", 3, kArea, 0},
    {0x3C, 0, 0, 0x3C, 0x3C, "func_0f_549f", 4, kArea, 0},
    {0x45, 0, 0, 0x45, 0x45, "func_0f_549f", 4, kArea, 0},
    {0x46, 0, 0, 0x46, 0x46, "func_0f_561f", 5, kArea, 0},
    {0x4F, 0, 0, 0x4F, 0x4F, "func_0f_561f", 5, kArea, 0},
    {0x50, 0, 0, 0x50, 0x50, "func_0f_579a", 6, kArea, 0},
    {0x59, 0, 0, 0x59, 0x59, "func_0f_579a", 6, kArea, 0},
    {0x5A, 0, 0, 0x5A, 0x5A, "func_0f_56eb", 7, kArea, 0},
    {0x5B, 0, 0, 0x5B, 0x5C, "func_0f_56eb", 7, kArea, 0},
    {0x63, 0, 0, 0x63, 0x63, "func_0f_56eb", 7, kArea, 0},
    {0x64, 0, 0, 0x64, 0x64, nullptr, 0, kOverview, 0},
    {0x65, 0, 0, 0x65, 0x65, nullptr, 0, kOverview, 0},
    {0x66, 0, 0, 0x66, 0x68, nullptr, 0, kOverview, 0x6D},
    {0x67, 0, 0, 0x67, 0x67, nullptr, 0, kOverview, 0},
    {0x69, 0, 0, 0x69, 0x69, nullptr, 0, kOverview, 0},
    {0x6A, 0, 0, 0x6A, 0x6A, "func_0f_5371", 3, kArea, 0},
    {0x6C, 0, 0, 0x6C, 0x6C, "func_0f_5371", 3, kArea, 0},
    {0x6D, 0, 0, 0x6D, 0x6D, nullptr, 0, kOverview, 0},
    {0x6E, 0, 0, 0x6E, 0x6E, "func_0f_5880", 8, kArea, 0},
    {0x77, 0, 0, 0x77, 0x77, "func_0f_5880", 8, kArea, 0},
    {0x78, 0, 0, 0x78, 0x2E, "func_0f_5208", 1, kArea, 0x6E},
    {0x79, 0, 0, 0x79, 0x79, nullptr, 0, kShort, 0},
    {0x7A, 0, 0, 0x7A, 0x31, "func_0f_5208", 1, kArea, 0x6F},
    {0x7B, 0, 0, 0x7B, 0x7B, nullptr, 0, kShort, 0},
    {0xFF, 0, 0, 0xFF, 0xFF, nullptr, 0, kShort, 0},
    // Defeated: no flag set, node 0 and 0x05 stay, no correction on the alternate goal.
    {0x00, 0xFF, 0, 0x00, 0x00, nullptr, 0, kOverview, 0},
    {0x05, 0xFF, 0, 0x05, 0x05, nullptr, 0, kOverview, 0},
    {0x1A, 0xFF, 1, 0x1A, 0x1A, nullptr, 0, kOverview, 0},
    {0x48, 0xFF, 1, 0x48, 0x48, "func_0f_561f", 5, kArea, 0},
    {0x5B, 0xFF, 0, 0x5B, 0x5C, "func_0f_56eb", 7, kArea, 0},
    {0x66, 0xFF, 0, 0x66, 0x68, nullptr, 0, kOverview, 0},
    {0x78, 0x01, 0, 0x78, 0x2E, "func_0f_5208", 1, kArea, 0},
    {0x7A, 0xFF, 0, 0x7A, 0x31, "func_0f_5208", 1, kArea, 0},
    {0x79, 0xFF, 0, 0x79, 0x79, nullptr, 0, kShort, 0},
    // Cleared on the alternate goal: the corrections, then the choice for the new node.
    {0x48, 0, 1, 0x47, 0x47, "func_0f_561f", 5, kArea, 0},
    {0x1A, 0, 1, 0x69, 0x69, nullptr, 0, kOverview, 0},
    {0x05, 0, 1, 0x69, 0x69, nullptr, 0, kOverview, 0},
    {0x12, 0, 1, 0x69, 0x69, nullptr, 0, kOverview, 0},
    {0x29, 0, 1, 0x2C, 0x2C, "func_0f_5208", 1, kArea, 0},
    {0x2A, 0, 1, 0x2F, 0x2F, "func_0f_5208", 1, kArea, 0},
    {0x3C, 0, 1, 0x40, 0x40, "func_0f_549f", 4, kArea, 0},
    {0x47, 0, 1, 0x47, 0x47, "func_0f_561f", 5, kArea, 0},
    {0x00, 0, 1, 0x00, 0x14, nullptr, 0, kOverview, 0x48},
    {0x66, 0, 1, 0x66, 0x68, nullptr, 0, kOverview, 0x6D},
};

TEST(WorldMapStart, the_screen_of_the_node_its_corrections_flags_and_tail) {
    for (int form = 0; form < 3; form++) {
        SCOPED_TRACE(form_name(form));
        KitProgram& prog = start_program(form);
        for (const ChoiceCase& k : kChoice) {
            SCOPED_TRACE(case_name(k));
            KitMachine m(prog);
            prepare_start(m, k.node, k.hurt, k.alt);
            MapRun run;
            ASSERT_TRUE(run_call(m, 0x6F2B, &run));

            // Calls: the flag update with the corrected node, the tiles, the node's record, a second
            // record read where the choice moves the node, then the set-up and the tail.
            Calls calls = {"func_0f_6ef0", "func_2bfe", "func_0f_6ea4"};
            if (k.final_node != k.corrected) calls.push_back("func_0f_6ea4");
            if (k.setup) calls.push_back(k.setup);
            if (k.tail == kOverview) calls.insert(calls.end(), {"func_0f_7156", "func_2937", "func_0f_6a9a"});
            if (k.tail == kShort) calls.insert(calls.end(), {"func_0f_7156", "func_2937"});
            if (k.tail == kArea) calls.push_back("func_2937");
            EXPECT_EQ(m.calls(), calls);

            EXPECT_EQ(m.get8("map_node"), k.final_node);
            EXPECT_EQ(m.get8("map_submode"), k.submode);
            EXPECT_EQ(m.get8("map_player_state"), 0x08);
            EXPECT_EQ(m.get8("game_state"), 0x0C);
            for (uint8_t flag : {0x48, 0x6D, 0x6E, 0x6F})
                EXPECT_EQ(m.peek((uint16_t)(0xA800 + flag)), flag == k.flag_bit ? 0x80 : 0x00) << hex2(flag);
            // The flag update sees the corrected node.
            const Seen* update = run.at("func_0f_6ef0");
            ASSERT_NE(update, nullptr);
            EXPECT_EQ(update->node, k.corrected);
            const Seen* tiles = run.at("func_2bfe");
            ASSERT_NE(tiles, nullptr);
            // 0x200 bytes of 0D:4000 to 0x8000, with interrupts off from here on.
            EXPECT_EQ(tiles->a, 0x0D);
            EXPECT_EQ(tiles->h, 0x40);
            EXPECT_EQ(tiles->d, 0x80);
            EXPECT_EQ(tiles->b, 0x02);
            EXPECT_EQ(tiles->c, 0x00);
            EXPECT_EQ(update->ime, 1);
            // Interrupts stay off up to the tail's EI: before the save in the area and short tails,
            // after the fade-in in the overview tail.
            for (const Seen& s : run.seen) {
                if (&s == update) continue;
                bool after_ei = s.name == "func_2937" && k.tail != kOverview;
                EXPECT_EQ(s.ime, after_ei ? 1 : 0) << s.name;
            }
            EXPECT_EQ(m.t->ime, 1);
            // A moved node is stored before its record is read; the set-up comes before its sub-mode.
            if (k.final_node != k.corrected) {
                EXPECT_EQ(run.at("func_0f_6ea4", 1)->node, k.final_node);
            }
            if (k.setup) {
                EXPECT_EQ(run.at(k.setup)->submode, 0x00);
            }
            // The tails' order: the overview's state 0x0C after the save and before the fade-in; the
            // area's pacing before the save and its state after it; the short tail's state after the
            // save too.
            const Seen* save = run.at("func_2937");
            ASSERT_NE(save, nullptr);
            EXPECT_EQ(save->state, 0x14);
            EXPECT_EQ(save->pacing, k.tail == kArea ? 0x92 : 0x00);
            if (k.tail != kArea) {
                EXPECT_EQ(run.at("func_0f_7156")->state, 0x14);
            }
            if (k.tail == kOverview) {
                EXPECT_EQ(run.at("func_0f_6a9a")->state, 0x0C);
            }
            // Tails: the pacing 0x92 on an area screen, 0 from the overview set-up otherwise; the
            // palettes of the start but for the overview set-up's background 0.
            EXPECT_EQ(m.get8("map_step_pacing"), k.tail == kArea ? 0x92 : 0x00);
            EXPECT_EQ(m.get8("palette_bg"), k.tail == kArea ? 0xE4 : 0x00);
            EXPECT_EQ(m.peek(0xA27F), 0xD0);
            EXPECT_EQ(m.peek(0xA280), 0x39);
        }
    }
}

// A correction is made before the flag update: the update reads the corrected node.
TEST(WorldMapStart, the_flag_update_runs_on_the_corrected_node) {
    KitProgram& prog = start_program();
    KitMachine m(prog);
    prepare_start(m, 0x2A, 0, 1);
    m.log_bus({{0xA840, 0xA840}});
    MapRun run;
    ASSERT_TRUE(run_call(m, 0x6F2B, &run));
    // The store of 0x2F comes before the entry of the flag update, which is before the tiles.
    int store = -1;
    const std::vector<KitBusAccess>& log = m.bus_log();
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].write && log[i].value == 0x2F && store < 0) store = (int)i;
    ASSERT_GE(store, 0);
    EXPECT_EQ(run.seen.at(0).name, "func_0f_6ef0");
    // Every read of map_node after the store sees 0x2F, and no write follows.
    for (size_t i = (size_t)store + 1; i < log.size(); i++) {
        EXPECT_FALSE(log[i].write) << log[i];
        EXPECT_EQ(log[i].value, 0x2F) << log[i];
    }
}

// ---------------------------------------------------------------------------------------------
// A pending special screen comes first: no correction, no flag update, no save, no fade.

TEST(WorldMapStart, a_pending_special_screen_is_set_up_by_the_bit_0_of_the_node) {
    for (int form = 0; form < 3; form++) {
        SCOPED_TRACE(form_name(form));
        KitProgram& prog = start_program(form);
        struct Case {
            uint8_t node, alt;
            const char* setup;
        };
        for (const Case& k : {Case{0x48, 1, "func_0f_74b1"}, Case{0x29, 1, "func_0f_75a4"},
                              Case{0x00, 0, "func_0f_74b1"}, Case{0x7B, 0, "func_0f_75a4"},
                              Case{0x32, 0, "func_0f_74b1"}, Case{0x05, 1, "func_0f_75a4"}}) {
            SCOPED_TRACE(hex2(k.node));
            KitMachine m(prog);
            prepare_start(m, k.node, 0, k.alt, 0x01);
            m.each([](OTContext* c) { c->ime = 0; });
            MapRun run;
            ASSERT_TRUE(run_call(m, 0x6F2B, &run));
            EXPECT_EQ(m.calls(), Calls{k.setup});
            EXPECT_EQ(m.get8("map_node"), k.node);
            EXPECT_EQ(m.get8("game_state"), 0x0C);
            EXPECT_EQ(m.get8("map_player_state"), 0x33);
            EXPECT_EQ(m.get8("map_step_pacing"), 0x55);
            EXPECT_EQ(m.get8("node_flags"), 0x00);
            EXPECT_EQ(m.get8("palette_bg"), 0xE4);
            EXPECT_EQ(m.peek(0xA27F), 0xD0);
            EXPECT_EQ(m.peek(0xA280), 0x39);
            EXPECT_EQ(run.at(k.setup)->ime, 0);
            EXPECT_EQ(m.t->ime, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Progress redirects: after a clear, a node of a progress index goes to its tail in the area
// exits, which returns to the map start's caller; after a defeat the screen choice runs.

TEST(WorldMapStart, a_cleared_progress_node_takes_its_redirect_and_returns_to_the_caller) {
    for (int form = 0; form < 2; form++) {
        SCOPED_TRACE(form_name(form));
        KitProgram& prog = start_program(form);
        struct Redirect {
            uint8_t node, state;
        };
        const Redirect to[] = {{0x19, 0x08}, {0x1C, 0x08}, {0x1B, 0x22}, {0x1A, 0x02}, {0x1E, 0x04}, {0x1D, 0x02}};
        for (int k = 0; k < 6; k++) {
            uint8_t node = (uint8_t)(0x33 + k);
            SCOPED_TRACE("flag index " + hex2(kProgressIndexes[k]));
            {
                KitMachine m(prog);
                prepare_start(m, node, 0, 0);
                MapRun run;
                ASSERT_TRUE(run_call(m, 0x6F2B, &run));
                EXPECT_EQ(m.calls(), (Calls{"func_0f_6ef0", "func_2bfe", "func_0f_6ea4", "func_0f_6ea4", "func_0f_6d4c",
                                            "func_0f_7156", "func_0f_6a9a"}));
                EXPECT_EQ(m.get8("map_node"), to[k].node);
                EXPECT_EQ(m.get8("map_player_state"), to[k].state);
                EXPECT_EQ(m.get8("map_submode"), 0x00);
                EXPECT_EQ(m.get8("game_state"), 0x0C);
                EXPECT_EQ(m.get8("map_step_pacing"), 0x00);
                // The node's record is read again for the new node; the player state is set after
                // the go-to-node and before the overview.
                EXPECT_EQ(run.at("func_0f_6d4c")->player_state, 0x08);
                EXPECT_EQ(run.at("func_0f_7156")->player_state, to[k].state);
                EXPECT_EQ(run.at("func_0f_6ea4", 1)->node, to[k].node);
                EXPECT_EQ(run.at("func_0f_7156")->state, 0x14);
                EXPECT_EQ(run.at("func_0f_6a9a")->state, 0x0C);
                for (const Seen& s : run.seen) {
                    if (s.name != "func_0f_6ef0") {
                        EXPECT_EQ(s.ime, 0) << s.name;
                    }
                }
                EXPECT_EQ(m.t->ime, 1);
                EXPECT_EQ(run.sp_after, run.sp_before);
            }
            {
                KitMachine m(prog);
                prepare_start(m, node, 0xFF, 0);
                MapRun run;
                ASSERT_TRUE(run_call(m, 0x6F2B, &run));
                EXPECT_EQ(m.calls(), (Calls{"func_0f_6ef0", "func_2bfe", "func_0f_6ea4", "func_0f_5371", "func_2937"}));
                EXPECT_EQ(m.get8("map_node"), node);
                EXPECT_EQ(m.get8("map_submode"), 0x03);
                EXPECT_EQ(m.get8("map_player_state"), 0x08);
            }
        }
    }
}

// Both callers get the return: the handler of game state 0x14, which jumps to the map start
// from the home bank, and the map's frame, which calls it when the sequence of special screen
// 0x0D is over; a redirect tail returns to the address either pushed.
TEST(WorldMapStart, a_redirect_returns_to_the_state_handler_and_to_the_map_frame) {
    WorldMapCart c = start_cart();
    c.sequence_d = "ld a,0x0A\nld (map_state_selector),a";  // the sequence is over
    c.replace.push_back("func_0f_69fb");
    c.replace.push_back("func_18_4512");
    KitProgram prog;
    ASSERT_TRUE(prog.build(world_map_cart(c)));
    const Calls start = {"func_0f_6ef0", "func_2bfe",    "func_0f_6ea4", "func_0f_6ea4",
                         "func_0f_6d4c", "func_0f_7156", "func_0f_6a9a"};
    for (const char* caller : {"func_2c26", "func_0f_4000"}) {
        SCOPED_TRACE(caller);
        KitMachine m(prog);
        bool frame = std::string(caller) == "func_0f_4000";
        prepare_start(m, 0x33, 0, 0);  // flag index 0x05: on to node 0x19
        if (frame) {
            m.set8("map_submode", 0x0D);
            m.set8("game_state", 0x0C);
        }
        uint16_t sp = m.t->sp;
        m.clear_calls();
        ASSERT_TRUE(m.call(caller));
        Calls calls = m.calls();
        if (frame) {
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[0], "func_18_4512");
            EXPECT_EQ(calls[1], "func_0f_69fb");
            calls.erase(calls.begin(), calls.begin() + 2);
        }
        EXPECT_EQ(calls, start);
        EXPECT_EQ(m.get8("map_node"), 0x19);
        EXPECT_EQ(m.get8("game_state"), 0x0C);
        EXPECT_EQ(m.t->sp, sp);
    }
}

// ---------------------------------------------------------------------------------------------
// Area exits: the eleven exit nodes with their conditions on an area screen.

struct Exit {
    uint8_t node;
    uint8_t need;  // pad_pressed that must be pressed exactly; 0: no button needed
    uint8_t direction, destination, state;
};
const Exit kExits[] = {
    {0x23, 0x80, 8, 0x19, 0x08}, {0x28, 0x80, 8, 0x1C, 0x08}, {0x2D, 0x00, 8, 0x79, 0x08},
    {0x30, 0x00, 4, 0x7A, 0x08}, {0x32, 0x20, 2, 0x1B, 0x22}, {0x40, 0x00, 2, 0x1A, 0x02},
    {0x46, 0x40, 4, 0x1E, 0x04}, {0x4A, 0x00, 4, 0x65, 0x04}, {0x50, 0x20, 2, 0x1D, 0x02},
    {0x5C, 0x90, 1, 0x64, 0x01}, {0x74, 0x20, 2, 0x17, 0x02},
};

struct Press {
    uint8_t pad;
    bool exits;
};

// The exact press, that press with A besides, and none; node 0x5C: Down or Right, with or
// without another bit; the nodes that need no button: none, and Left.
std::vector<Press> presses_of(const Exit& x) {
    if (x.node == 0x5C) return {{0x80, true}, {0x10, true}, {0x81, true}, {0x90, true}, {0x40, false}, {0x00, false}};
    if (x.need) return {{x.need, true}, {(uint8_t)(x.need | 0x01), false}, {0x00, false}};
    return {{0x00, true}, {0x20, true}};
}

void prepare_exit(KitMachine& m, uint8_t submode, uint8_t node, uint8_t pad) {
    WorldMapScene s;
    s.submode = submode;
    s.node = node;
    s.pad_pressed = pad;
    s.game_state = 0x77;  // a mark of the test's, so that the store of 0x0C shows
    prepare_world_map(m, s);
    m.set8("map_player_state", 0x0F);
}

TEST(WorldMapAreaExits, each_exit_node_walks_off_to_its_destination_on_its_condition) {
    for (int form = 0; form < 2; form++) {
        SCOPED_TRACE(form_name(form));
        KitProgram& prog = start_program(form);
        for (const Exit& x : kExits) {
            for (const Press& p : presses_of(x)) {
                SCOPED_TRACE("node " + hex2(x.node) + " pad " + hex2(p.pad));
                KitMachine m(prog);
                prepare_exit(m, 0x03, x.node, p.pad);
                MapRun run;
                ASSERT_TRUE(run_call(m, 0x466C, &run));
                if (!p.exits) {
                    EXPECT_EQ(m.calls(), Calls{"func_0f_47d9"});
                    EXPECT_EQ(m.get8("map_node"), x.node);
                    EXPECT_EQ(m.get8("map_submode"), 0x03);
                    EXPECT_EQ(m.get8("game_state"), 0x77);
                    continue;
                }
                EXPECT_EQ(m.calls(), (Calls{"func_0f_62f7", "func_0f_6ea4", "func_0f_6d4c", "func_0f_7156",
                                            "func_0f_6a9a"}));
                const Seen* walk = run.at("func_0f_62f7");
                ASSERT_NE(walk, nullptr);
                EXPECT_EQ(walk->a, x.direction);
                // Node 0x32 takes its pose and holds the input around its walk-off.
                EXPECT_EQ(walk->player_state, x.node == 0x32 ? 0x22 : 0x0F);
                EXPECT_EQ(walk->lock, x.node == 0x32 ? 0xFF : 0x00);
                EXPECT_EQ(run.at("func_0f_6ea4")->lock, 0x00);
                // The destination is stored before its record is read; the state of the table is
                // stored after the go-to-node and before the overview; state 0x0C before the fade-in.
                EXPECT_EQ(run.at("func_0f_6ea4")->node, x.destination);
                EXPECT_EQ(run.at("func_0f_6d4c")->player_state, x.node == 0x32 ? 0x22 : 0x0F);
                EXPECT_EQ(run.at("func_0f_7156")->state, 0x77);
                EXPECT_EQ(run.at("func_0f_6a9a")->state, 0x0C);
                EXPECT_EQ(m.get8("map_node"), x.destination);
                EXPECT_EQ(m.get8("map_player_state"), x.state);
                EXPECT_EQ(run.at("func_0f_7156")->player_state, x.state);
                EXPECT_EQ(m.get8("map_submode"), 0x00);
                EXPECT_EQ(m.get8("game_state"), 0x0C);
                EXPECT_EQ(run.at("func_0f_6a9a")->ime, 0);
                EXPECT_EQ(m.t->ime, 1);
            }
        }
    }
}

TEST(WorldMapAreaExits, the_overview_and_other_nodes_go_on_to_the_rest) {
    KitProgram& prog = start_program();
    struct Case {
        uint8_t submode, node, pad;
    };
    for (const Case& k : {Case{0x00, 0x2D, 0x00}, Case{0x00, 0x23, 0x80}, Case{0x00, 0x5C, 0x90},
                          Case{0x03, 0x24, 0x80}, Case{0x08, 0x73, 0x20}, Case{0x01, 0x00, 0x00},
                          Case{0x05, 0x5B, 0x10}}) {
        SCOPED_TRACE(hex2(k.submode) + " node " + hex2(k.node));
        KitMachine m(prog);
        prepare_exit(m, k.submode, k.node, k.pad);
        MapRun run;
        ASSERT_TRUE(run_call(m, 0x466C, &run));
        EXPECT_EQ(m.calls(), Calls{"func_0f_47d9"});
        EXPECT_EQ(m.get8("map_node"), k.node);
        EXPECT_EQ(m.get8("map_submode"), k.submode);
        EXPECT_EQ(m.get8("map_player_state"), 0x0F);
        EXPECT_EQ(m.get8("game_state"), 0x77);
    }
}

// Go to node: A is the node; the record read and the view set-up, then the overview sub-mode.
TEST(WorldMapAreaExits, go_to_node_stores_the_node_reads_its_record_and_sets_the_overview) {
    for (int form = 0; form < 2; form++) {
        SCOPED_TRACE(form_name(form));
        KitProgram& prog = start_program(form);
        KitMachine m(prog);
        prepare_exit(m, 0x06, 0x50, 0x00);
        m.each([](OTContext* c) { c->a = 0x42; });
        MapRun run;
        ASSERT_TRUE(run_call(m, 0x47CA, &run));
        EXPECT_EQ(m.calls(), (Calls{"func_0f_6ea4", "func_0f_6d4c"}));
        // The node is stored before the record read; the sub-mode is cleared after the view set-up.
        EXPECT_EQ(run.at("func_0f_6ea4")->node, 0x42);
        EXPECT_EQ(run.at("func_0f_6d4c")->submode, 0x06);
        EXPECT_EQ(m.get8("map_node"), 0x42);
        EXPECT_EQ(m.get8("map_submode"), 0x00);
    }
}

}  // namespace
