// The catch and ladder screens' prize: the award 18:4917 and the display step 18:46AA, which
// shows the prize on the figure for twenty calls, then applies the new power level, sends the
// figure off and saves the progress. Translated and interpreted in lockstep; the bus-access log
// gives the variables each routine writes and the order of the last call's writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"

namespace {

// Cartridge data of bank 0x18, all values different: the standing pose of each power level
// (map_figure_sprite_base, 18:4C4D) and the power level of each power prize (map_power_prizes,
// 18:4C51).
const uint8_t kPose[4] = {0x41, 0x52, 0x63, 0x74};
const uint8_t kPrizePower[3] = {0x02, 0x03, 0x01};

// Record 12 and record 15 of map_sprite_records (x, y, list number).
constexpr uint16_t kRecord12 = 0xA6D9;
constexpr uint16_t kRecord15 = 0xA6E2;

KitCart prize_cart() {
    KitCart cart;
    cart.data = {{0x18, 0x4C4D, {kPose[0], kPose[1], kPose[2], kPose[3]}},
                 {0x18, 0x4C51, {kPrizePower[0], kPrizePower[1], kPrizePower[2]}}};
    return cart;
}

// Program k holds the k-th form of every open place of the two routines.
KitProgram& prize_program(int k = 0) {
    static KitProgram progs[2];
    static bool built[2] = {};
    if (!built[k]) {
        EXPECT_TRUE(progs[k].build(prize_cart()));
        if (k) progs[k].hold_alternative(k, {"body_18_4917.lst", "body_18_46aa.lst"});
        built[k] = true;
    }
    return progs[k];
}

// The world map's state as the screens leave it: bank 0x0F mapped, the map's work area zero,
// the sound requests clear; the save slots and the records 12 and 15 carry marks.
void prepare(KitMachine& m) {
    m.after_start_up(0x0F);
    m.fill(0xA600, 0x200, 0x00);
    m.fill(0xA000, 0xF0, 0xEE);
    m.set8("sfx_request_pulse", 0);
    m.set8("sfx_request_wave", 0);
    m.set8("music_request", 0);
    m.poke(kRecord12, {0x21, 0x22, 0x23});
    m.poke(kRecord15, {0x31, 0x32, 0x33});
}

// The addresses the translated machine wrote in the watched ranges since the log began, but
// current_bank, which the kit's far call writes around the routine.
std::set<uint16_t> written(const KitMachine& m) {
    std::set<uint16_t> out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address != 0xA24E) out.insert(a.address);
    return out;
}

// Cartridge RAM up to the stack's page, work RAM below the kit's call log and HRAM.
const std::vector<std::pair<uint16_t, uint16_t>> kWatched = {
    {0xA000, 0xA8DF}, {0xC000, 0xDDFF}, {0xFF80, 0xFFFE}};

struct AwardCase {
    uint8_t choice, lives;
    uint8_t after, lives_after, wave, pulse;
};

TEST(MapPrizeAward, books_the_power_or_the_lives_of_each_prize_and_nothing_else) {
    constexpr uint8_t kPower = 0x01;
    const AwardCase cases[] = {
        {0, 0x08, kPrizePower[0], 0x08, 0x14, 0},
        {1, 0x08, kPrizePower[1], 0x08, 0x14, 0},
        {2, 0x42, kPrizePower[2], 0x42, 0x14, 0},
        {3, 0x08, kPower, 0x09, 0, 9},
        {3, 0x19, kPower, 0x20, 0, 9},
        {3, 0x99, kPower, 0x99, 0, 9},  // 0x99 + 1 carries
        {4, 0x08, kPower, 0x11, 0, 9},
        {4, 0x58, kPower, 0x61, 0, 9},
        {5, 0x97, kPower, 0x99, 0, 9},  // 0x97 + 3 adjusts to 0x00 with a carry
        {0xFF, 0x96, kPower, 0x99, 0, 9},
    };
    for (int form = 0; form < 2; ++form) {
        for (const AwardCase& c : cases) {
            SCOPED_TRACE("form " + std::to_string(form) + " choice " + std::to_string(c.choice) + " lives " +
                         std::to_string(c.lives));
            KitMachine m(prize_program(form));
            prepare(m);
            m.set8("player_power", kPower);
            m.set8("map_choice", c.choice);
            m.set8("lives", c.lives);
            m.set8("map_power_before", 0x77);
            m.set8("map_power_after", 0x77);
            m.log_bus(kWatched);
            ASSERT_TRUE(m.call("func_18_4917"));
            EXPECT_EQ(m.get8("map_power_before"), kPower);
            EXPECT_EQ(m.get8("map_power_after"), c.after);
            EXPECT_EQ(m.get8("player_power"), kPower);
            EXPECT_EQ(m.get8("lives"), c.lives_after);
            EXPECT_EQ(m.get8("sfx_request_wave"), c.wave);
            EXPECT_EQ(m.get8("sfx_request_pulse"), c.pulse);
            std::set<uint16_t> expect = {0xA7AB, 0xA7AC};
            expect.insert(c.choice < 3 ? 0xA470 : 0xA460);
            if (c.choice >= 3) expect.insert(0xA22C);
            EXPECT_EQ(written(m), expect);  // nothing saved, no other variable touched
            // map_power_before and then map_power_after take player_power; then the prize: the
            // wave request, or the pulse request before lives (a repeated store of one address
            // counts once).
            std::vector<std::pair<uint16_t, uint8_t>> order;
            for (const KitBusAccess& a : m.bus_log())
                if (a.write && a.address != 0xA24E && (order.empty() || order.back().first != a.address))
                    order.push_back({a.address, a.value});
            std::vector<std::pair<uint16_t, uint8_t>> expect_order = {{0xA7AB, kPower}, {0xA7AC, kPower}};
            if (c.choice < 3)
                expect_order.push_back({0xA470, 0x14});
            else
                expect_order.insert(expect_order.end(), {{0xA460, 9}, {0xA22C, m.get8("lives")}});
            ASSERT_EQ(order.size(), expect_order.size());
            for (size_t k = 0; k < order.size(); ++k) {
                EXPECT_EQ(order[k].first, expect_order[k].first) << k;
                if (order[k].first != 0xA22C) {
                    EXPECT_EQ(order[k].second, expect_order[k].second) << k;
                }
            }
        }
    }
}

// One display call as the screens make it (every fourth frame), with the frame counter given.
::testing::AssertionResult display(KitMachine& m, uint8_t frame_counter) {
    m.set8("map_frame_counter", frame_counter);
    return m.call("func_18_46aa");
}

// The power level whose pose a power prize shows in the blink phase (frame counter AND 0x0C).
uint8_t shown_power(uint8_t phase, uint8_t before, uint8_t after) {
    switch (phase) {
        case 0x00: return after;
        case 0x08: return before ? before : after;
        default: return 0;
    }
}

std::vector<uint8_t> save_record(KitMachine& m, int slot) {
    std::vector<uint8_t> out;
    for (int k = 0; k < 0x50; ++k) out.push_back(m.peek((uint16_t)(0xA000 + 0x50 * slot + k)));
    return out;
}

// The progress and counters the save writer copies, tagged, with slot 1 in use.
void set_progress(KitMachine& m) {
    for (int k = 0; k < 0x40; ++k) m.set8("progress_block", (uint8_t)(0x90 + 7 * k), k);
    m.set8("collect_count", 0x45);
    m.set8("collect_count", 0x03, 1);
    m.set8("cleared_count", 0x17);
    m.set8("lives", 0x26);
    m.set8("defeated_count", 0x38);
    m.set8("save_slot_index", 1);
}

// The record the save writer leaves in a slot that held 0xEE: the progress, the counters, their
// sum; the signature bytes as they were.
std::vector<uint8_t> expected_record(KitMachine& m) {
    std::vector<uint8_t> out(0x50, 0xEE);
    uint8_t sum = 0;
    for (int k = 0; k < 0x40; ++k) out[k] = (uint8_t)(0x90 + 7 * k);
    out[0x40] = 0x45, out[0x41] = 0x03, out[0x42] = 0x17, out[0x43] = m.get8("lives"), out[0x44] = 0x38;
    for (int k = 0; k <= 0x44; ++k) sum = (uint8_t)(sum + out[k]);
    out[0x45] = sum;
    return out;
}

// The twentieth call: the writes in their order, then the save (pose_first: the pose the
// call shows before the count runs out).
void expect_last_call(KitMachine& m, uint8_t after, uint8_t pose_first) {
    EXPECT_EQ(m.get8("player_power"), after);
    EXPECT_EQ(m.get8("sprite_draw_id"), kPose[after]);
    EXPECT_EQ(m.get8("map_state_selector"), 9);
    EXPECT_EQ(m.get8("map_step_counter"), 0x14);
    EXPECT_EQ(save_record(m, 1), expected_record(m));
    EXPECT_EQ(save_record(m, 0), std::vector<uint8_t>(0x50, 0xEE));
    EXPECT_EQ(save_record(m, 2), std::vector<uint8_t>(0x50, 0xEE));
    // The writes of the call to these four variables, then the save's first write: the pose
    // and the count of every call, then player_power, the new pose, the state and the count.
    std::vector<std::pair<uint16_t, uint8_t>> order;
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write) continue;
        if (a.address >= 0xA000 && a.address < 0xA0F0) {
            order.push_back({0xA000, 0});
            break;
        }
        if (a.address == 0xA216 || a.address == 0xA7A6 || a.address == 0xA7A7 || a.address == 0xFFC6)
            order.push_back({a.address, a.value});
    }
    const std::vector<std::pair<uint16_t, uint8_t>> expect = {
        {0xFFC6, pose_first}, {0xA7A7, 0x00}, {0xA216, after}, {0xFFC6, kPose[after]},
        {0xA7A6, 0x09},  {0xA7A7, 0x14},  {0xA000, 0}};
    EXPECT_EQ(order, expect);
}

struct PowerCase {
    uint8_t before, after;
};

TEST(MapPrizeDisplay, a_power_prize_blinks_the_two_poses_for_twenty_calls_then_takes_effect) {
    const PowerCase cases[] = {{0x01, 0x03}, {0x00, 0x02}, {0x02, 0x01}};
    for (int form = 0; form < 2; ++form)
    for (const PowerCase& c : cases) {
        SCOPED_TRACE("form " + std::to_string(form) + " before " + std::to_string(c.before) + " after " + std::to_string(c.after));
        KitMachine m(prize_program(form));
        prepare(m);
        set_progress(m);
        m.set8("map_choice", 1);
        m.set8("player_power", c.before);
        m.set8("map_power_before", c.before);
        m.set8("map_power_after", c.after);
        m.set8("map_state_selector", 8);
        m.set8("map_step_counter", 0x14);
        m.set8("sprite_draw_x", 0x50);
        for (int call = 1; call <= 20; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            // the counter runs on by four between calls; its other bits change too
            uint8_t counter = (uint8_t)(0x3C + 4 * call + ((call & 1) ? 0x80 : 0x00));
            m.set8("sprite_draw_id", 0xCC);
            m.log_bus(kWatched);
            m.clear_bus_log();
            ASSERT_TRUE(display(m, counter));
            if (call < 20) {
                EXPECT_EQ(m.get8("sprite_draw_id"), kPose[shown_power(counter & 0x0C, c.before, c.after)]);
                EXPECT_EQ(m.get8("map_step_counter"), 0x14 - call);
                EXPECT_EQ(m.get8("player_power"), c.before);
                EXPECT_EQ(m.get8("map_state_selector"), 8);
                EXPECT_EQ(written(m), (std::set<uint16_t>{0xA7A7, 0xFFC6}));
            } else {
                expect_last_call(m, c.after, kPose[shown_power(counter & 0x0C, c.before, c.after)]);
            }
            // the life records are not touched
            EXPECT_EQ(m.peek(kRecord12 + 2), 0x23);
            EXPECT_EQ(m.peek(kRecord15 + 2), 0x33);
        }
    }
}

TEST(MapPrizeDisplay, each_blink_phase_shows_its_pose_whatever_the_other_counter_bits) {
    for (int form = 0; form < 2; ++form)
    for (uint8_t before : {0x00, 0x01, 0x03}) {
        for (int counter = 0; counter < 0x100; counter += 0x11) {
            SCOPED_TRACE("form " + std::to_string(form) + " before " + std::to_string(before) + " counter " + std::to_string(counter));
            KitMachine m(prize_program(form));
            prepare(m);
            m.set8("map_choice", 2);
            m.set8("player_power", before);
            m.set8("map_power_before", before);
            m.set8("map_power_after", 0x02);
            m.set8("map_step_counter", 0x09);
            ASSERT_TRUE(display(m, (uint8_t)counter));
            EXPECT_EQ(m.get8("sprite_draw_id"), kPose[shown_power(counter & 0x0C, before, 0x02)]);
            EXPECT_EQ(m.get8("map_step_counter"), 0x08);
        }
    }
}

struct LifeCase {
    uint8_t choice, submode;
    uint16_t record, other;  // the record that rises, the one left alone
    uint8_t list, y, limit;   // list number shown, start y, lowest y that still rises
};

TEST(MapPrizeDisplay, a_life_prize_raises_its_symbol_then_hides_it_and_saves_on_the_last_call) {
    const LifeCase cases[] = {
        {3, 0x0E, kRecord15, kRecord12, 0x1D, 0x74, 0x62},  // one life, ladder screen
        {3, 0x0D, kRecord12, kRecord15, 0x1D, 0x6C, 0x60},  // one life, catch screen
        {4, 0x0E, kRecord12, kRecord15, 0x1E, 0x70, 0x60},  // three lives on either screen
        {4, 0x0D, kRecord12, kRecord15, 0x1E, 0x62, 0x60},
        {6, 0x0D, kRecord12, kRecord15, 0x1E, 0x64, 0x60},
    };
    for (int form = 0; form < 2; ++form)
    for (const LifeCase& c : cases) {
        SCOPED_TRACE("form " + std::to_string(form) + " choice " + std::to_string(c.choice) + " sub-mode " + std::to_string(c.submode));
        KitMachine m(prize_program(form));
        prepare(m);
        set_progress(m);
        m.set8("map_choice", c.choice);
        m.set8("map_submode", c.submode);
        m.set8("player_power", 0x01);
        m.set8("map_power_before", 0x01);
        m.set8("map_power_after", 0x02);
        m.set8("map_state_selector", 8);
        m.set8("map_step_counter", 0x14);
        m.poke(c.record, {0x44, c.y, 0x55});
        std::vector<uint8_t> other = {m.peek(c.other), m.peek(c.other + 1), m.peek(c.other + 2)};
        uint8_t y = c.y, x = 0x44;
        for (int call = 1; call <= 20; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            uint8_t figure_x = (uint8_t)(0x30 + 3 * call);
            m.set8("sprite_draw_x", figure_x);
            m.set8("sprite_draw_id", 0xCC);
            m.poke(c.record + 2, {0x55});  // the list number is written on every call
            m.log_bus(kWatched);
            m.clear_bus_log();
            ASSERT_TRUE(display(m, (uint8_t)(4 * call)));
            uint8_t list = c.list;
            if (y >= c.limit) {
                y = (uint8_t)(y - 1);
                if (c.record == kRecord15) x = (uint8_t)(figure_x - 4);  // beside the figure
            } else {
                list = 0xFF;
                if (c.record == kRecord15) x = 0xB0;
            }
            EXPECT_EQ(m.peek(c.record), x);
            EXPECT_EQ(m.peek(c.record + 1), y);
            EXPECT_EQ(m.peek(c.record + 2), list);
            EXPECT_EQ(m.peek(c.other), other[0]);
            EXPECT_EQ(m.peek(c.other + 1), other[1]);
            EXPECT_EQ(m.peek(c.other + 2), other[2]);
            EXPECT_EQ(m.get8("sprite_draw_id"), kPose[2]);
            if (call < 20) {
                EXPECT_EQ(m.get8("player_power"), 0x01);
                EXPECT_EQ(m.get8("map_step_counter"), 0x14 - call);
                EXPECT_EQ(m.get8("map_state_selector"), 8);
                std::set<uint16_t> expect = {0xA7A7, 0xFFC6, (uint16_t)(c.record + 1), (uint16_t)(c.record + 2)};
                if (c.record == kRecord15) expect.insert(c.record);
                std::set<uint16_t> seen = written(m);
                for (uint16_t a : seen) EXPECT_TRUE(expect.count(a)) << std::hex << a;
            } else {
                expect_last_call(m, 0x02, kPose[2]);
            }
        }
    }
}

}  // namespace
