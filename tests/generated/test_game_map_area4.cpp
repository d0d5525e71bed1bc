// Area 4's per-frame handler 0F:5B40 and its event sequence 0F:5C62, run frame by frame through
// the world map's frame step 0F:4000 (sub-mode 4) on made-up sprite tables at 0F:5D58-5D8B.
// The sprite pass 0F:6277 stands in and notes the ids of records 7 and 9 it finds (one test runs
// the listed pass and reads what it drew), the block drawer 18:5147 behind 0x3F8E notes the two
// block ids it finds; the divider is read back from the bus log. Translated and interpreted in
// lockstep; each case also runs on the listings' other forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

constexpr uint16_t kRecords = 0xA6B5;  // record n at + 3n: X base, Y base, id
constexpr uint16_t kNotes = 0xDD00;    // the stand-ins' notes
constexpr uint16_t kScrollY = 0xA2B0, kScrollX = 0xA2B1;
constexpr uint16_t kDiv = 0xFF04;

// The tables: record 0's blink ids, record 6's ids, the ids of records 1, 2 and 3 by phase (one
// 0xFF in each), and sixteen places whose X and Y bytes all differ.
const Bytes kBlinkIds = {0xB0, 0xB1, 0xB2, 0xB3};
const Bytes kDriftIds = {0xC0, 0xC1, 0xC2, 0xC3};
const Bytes kPopIds[3] = {{0xD0, 0xD1, 0xD2, 0xFF}, {0xE0, 0xFF, 0xE2, 0xE3}, {0xFF, 0xF1, 0xF2, 0xF3}};
uint8_t place_x(int o) { return (uint8_t)(0x08 * o + 0x01); }  // o the byte offset, even
uint8_t place_y(int o) { return (uint8_t)(0x08 * o + 0x06); }

// With `real_pass` the listed sprite pass runs (through 0x3F75 and 18:509B) on metasprites of
// one entry each at the reference point, whose tile is the id.
KitCart area4_cart(bool real_pass = false) {
    WorldMapCart wc;
    wc.replace = {"func_0f_438c"};
    if (!real_pass)
        wc.code["func_0f_6277"] =
            "ld a,(map_sprite_records+0x1D)\nld (0xDD00),a\nld a,(map_sprite_records+0x17)\nld (0xDD01),a\nret";
    wc.code["func_18_5147"] = "ld a,(map_block_list+2)\nld (0xDD02),a\nld a,(map_block_list+5)\nld (0xDD03),a\nret";
    KitCart cart = world_map_cart(wc);
    Bytes tables = kBlinkIds;
    tables.insert(tables.end(), kDriftIds.begin(), kDriftIds.end());
    for (const Bytes& ids : kPopIds) tables.insert(tables.end(), ids.begin(), ids.end());
    for (int o = 0; o < 0x20; o += 2) tables.insert(tables.end(), {place_x(o), place_y(o)});
    cart.data.push_back({0x0F, 0x5D58, tables});
    if (real_pass) {
        KitPointerTable sprites(0x18, 0x62E6, 0x6500);
        for (unsigned id = 0; id < 0xFF; ++id) sprites.list(id, {0x00, 0x00, (uint8_t)id, 0x00, 0x00, 0x00, 0xFF, 0x00});
        sprites.add_to(cart);
    }
    return cart;
}

const int kForms = 2;  // every open place of the two listings has two forms

KitProgram& program(int form, bool real_pass = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<KitProgram>> built;
    std::unique_ptr<KitProgram>& p = built[{form, real_pass}];
    if (!p) {
        p.reset(new KitProgram);
        EXPECT_TRUE(p->build(area4_cart(real_pass)));
        if (form) p->hold_alternative(form, {"body_0f_5b40", "body_0f_5c62"});
    }
    return *p;
}

uint8_t rec(const KitMachine& m, int n, int byte) { return m.peek((uint16_t)(kRecords + 3 * n + byte)); }
Bytes record(const KitMachine& m, int n) { return {rec(m, n, 0), rec(m, n, 1), rec(m, n, 2)}; }
void set_record(KitMachine& m, int n, Bytes b) { m.poke((uint16_t)(kRecords + 3 * n), b); }

// Area 4 as its set-up leaves it, with every record placed: record n at (0x20 + n, 0x40 + n) with
// id 0x60 + n, record 9's id at its limit 0x7B, the event idle, record 0 resting.
// map_frame_counter is `f` - 1, so the next frame is frame f.
void prepare(KitMachine& m, uint8_t f) {
    WorldMapScene s;
    s.submode = 4;
    prepare_world_map(m, s);
    for (int n = 0; n < 16; ++n) set_record(m, n, {(uint8_t)(0x20 + n), (uint8_t)(0x40 + n), (uint8_t)(0x60 + n)});
    set_record(m, 9, {0x29, 0x49, 0x7B});
    m.set8("map_frame_counter", (uint8_t)(f - 1));
    m.set8("map_random_timer", 0x80);
    m.set8("frame_counter", 0x37);
    m.set8("map_random_sum", 0x5A);
    m.fill(kNotes, 0x10, 0x00);
    m.log_bus({{kScrollY, kScrollX}});
    m.set_divider(0x4321);
}

// One frame: 0F:4000 with sound request 0 before it. Returns the DIV values the handler read
// (those after the one or two reads of the frame's counter step 0F:413E, which reads a second
// one when map_random_timer runs out) and the scroll writes.
struct Frame {
    Bytes div;
    Writes scroll;
};
::testing::AssertionResult run_frame(KitMachine& m, Frame& out) {
    size_t counter_reads = m.get8("map_random_timer") == 1 ? 2 : 1;
    m.set8("sfx_request_pulse", 0x00);
    m.clear_bus_log();
    ::testing::AssertionResult r = m.call("func_0f_4000");
    out = Frame{};
    size_t div_reads = 0;
    for (const KitBusAccess& a : m.bus_log()) {
        if (a.address == kDiv && !a.write && ++div_reads > counter_reads) out.div.push_back(a.value);
        if ((a.address == kScrollX || a.address == kScrollY) && a.write) out.scroll.push_back({a.address, a.value});
    }
    if (r && div_reads < counter_reads) return ::testing::AssertionFailure() << "the counter step read no DIV";
    return r;
}

uint8_t swapped(uint8_t d) { return (uint8_t)(d << 4 | d >> 4); }

// ---------------------------------------------------------------------------------------------
// Record 0's blink.

TEST(MapArea4Blink, a_4th_frame_at_rest_adds_to_the_sum_and_blinks_when_its_low_bits_are_0) {
    for (int form = 0; form < kForms; ++form) {
        bool started = false, rested = false;
        // DIV one higher adds 0x11 to d + swapped(d) (within a nibble): eight DIV values in a row
        // give the sum every value of its low three bits.
        for (uint16_t counter = 0; counter < 0x0800; counter += 0x0100) {
            SCOPED_TRACE("form " + std::to_string(form) + " divider " + std::to_string(counter));
            KitMachine m(program(form));
            prepare(m, 0x04);
            set_record(m, 6, {0x26, 0x46, 0x66});
            m.set_divider(counter);
            Frame fr;
            ASSERT_TRUE(run_frame(m, fr));
            ASSERT_GE(fr.div.size(), 1u);
            uint8_t d = fr.div[0];
            uint8_t sum = (uint8_t)(0x5A + d + swapped(d) + 0x37);
            EXPECT_EQ(m.get8("map_random_sum"), sum);
            EXPECT_EQ(fr.div.size(), 1u);  // not an 8th frame, no wrap: the sum's read alone
            if ((sum & 7) == 0) {
                started = true;
                EXPECT_EQ(m.get8("map_blink_countdown"), 4);
                EXPECT_EQ(rec(m, 0, 2), kBlinkIds[3]);
            } else {
                rested = true;
                EXPECT_EQ(m.get8("map_blink_countdown"), 0);
                EXPECT_EQ(rec(m, 0, 2), 0x60);
            }
        }
        EXPECT_TRUE(started);
        EXPECT_TRUE(rested);
    }
}

TEST(MapArea4Blink, a_blink_shows_entries_3_2_1_0_3_one_per_4th_frame_then_the_sum_runs_again) {
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(program(form));
        prepare(m, 0x05);  // frames 5 ... 24; 8th frames 8, 16 and 24
        m.set8("map_blink_countdown", 4);
        m.set_divider(0x1234);
        // After frame 8, 12, 16, 20: countdown 3, 2, 1, 0 with entries 2, 1, 0, 3; frame 24
        // adds to the sum again.
        uint8_t countdown = 4, id = 0x60, sum = 0x5A;
        for (int f = 5; f <= 24; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            set_record(m, 6, {0x26, 0x46, 0x66});  // no wrap
            Frame fr;
            ASSERT_TRUE(run_frame(m, fr));
            if (f % 4 == 0 && countdown) {
                countdown--;
                id = kBlinkIds[(countdown + 3) & 3];
            } else if (f % 4 == 0) {
                ASSERT_GE(fr.div.size(), 1u);
                sum = (uint8_t)(sum + fr.div[0] + swapped(fr.div[0]) + 0x37);
                if ((sum & 7) == 0) countdown = 4, id = kBlinkIds[3];
            }
            if (f % 4) {
                EXPECT_TRUE(fr.div.empty());
            }
            EXPECT_EQ(m.get8("map_blink_countdown"), countdown);
            EXPECT_EQ(rec(m, 0, 2), id);
            EXPECT_EQ(m.get8("map_random_sum"), sum);
            EXPECT_EQ(rec(m, 0, 0), 0x20);  // the blink changes the id alone
            EXPECT_EQ(rec(m, 0, 1), 0x40);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Record 6.

struct DriftCase {
    uint8_t f, x, y;
    uint8_t x_after, y_after;  // x_after 0 with y_after 0 on a wrap: X is the DIV read
};

TEST(MapArea4Drift, record_6_moves_left_each_frame_down_each_4th_and_takes_a_new_column_on_a_wrap) {
    const DriftCase cases[] = {
        {0x05, 0x50, 0x30, 0x4F, 0x30},  // not a 4th frame: left only
        {0x0C, 0x50, 0x30, 0x4F, 0x31},  // a 4th frame: left and down
        {0x01, 0x00, 0xFF, 0xFF, 0xFF},  // X wraps; Y 0xFF stays on a frame that is not a 4th
        {0x14, 0x50, 0xFF, 0x00, 0x00},  // Y wraps to 0: X the DIV read after the step
        {0x1C, 0x00, 0xFF, 0x00, 0x00},
    };
    for (int form = 0; form < kForms; ++form) {
        for (const DriftCase& c : cases) {
            SCOPED_TRACE("form " + std::to_string(form) + " frame " + std::to_string(c.f) + " x " +
                         std::to_string(c.x) + " y " + std::to_string(c.y));
            KitMachine m(program(form));
            prepare(m, c.f);
            m.set8("map_blink_countdown", 2);  // blinking: no sum
            set_record(m, 6, {c.x, c.y, 0x66});
            m.set_divider(0x5678);
            Frame fr;
            ASSERT_TRUE(run_frame(m, fr));
            bool wrap = c.f % 4 == 0 && c.y == 0xFF;
            EXPECT_EQ(fr.div.size(), wrap ? 1u : 0u);
            uint8_t x = wrap && !fr.div.empty() ? fr.div[0] : c.x_after;
            EXPECT_EQ(record(m, 6), (Bytes{x, c.y_after, kDriftIds[(c.f >> 3) & 3]}));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Records 1, 2 and 3.

TEST(MapArea4Popups, on_8th_frames_the_phase_gives_the_ids_and_one_record_a_place_from_the_divider) {
    for (int form = 0; form < kForms; ++form) {
        for (int f : {0x08, 0x10, 0x18, 0x20, 0x28, 0x0C, 0x13}) {
            SCOPED_TRACE("form " + std::to_string(form) + " frame " + std::to_string(f));
            for (uint16_t counter : {0x0000, 0x0B00, 0x1E80}) {
                KitMachine m(program(form));
                prepare(m, (uint8_t)f);
                m.set8("map_blink_countdown", 3);  // no sum
                m.set_divider(counter);
                Frame fr;
                ASSERT_TRUE(run_frame(m, fr));
                int p = (f >> 3) & 3;
                bool eighth = f % 8 == 0;
                EXPECT_EQ(fr.div.size(), eighth && p < 3 ? 1u : 0u);
                for (int n = 1; n <= 3; ++n) {
                    SCOPED_TRACE("record " + std::to_string(n));
                    Bytes expected = {(uint8_t)(0x20 + n), (uint8_t)(0x40 + n), (uint8_t)(0x60 + n)};
                    if (eighth) expected[2] = kPopIds[n - 1][p];
                    if (eighth && p == n - 1 && !fr.div.empty()) {
                        int o = fr.div[0] & 0x1E;
                        expected[0] = place_x(o), expected[1] = place_y(o);
                    }
                    EXPECT_EQ(record(m, n), expected);
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The event sequence, one run.

struct EventCase {
    const char* name;
    uint8_t state, timer, f;
    Bytes r7;  // before; record 8 before is (0x30, 0x90, 0x22)
    Bytes r7_after, r8_after;
    uint8_t state_after, timer_after;
    Writes scroll;
    uint8_t sound;
    bool redraw;
};

const Bytes kR8 = {0x30, 0x90, 0x22};

const EventCase kEventCases[] = {
    {"idle_hides_7_and_8", 0, 5, 0x05, {0x20, 0x80, 0x11}, {0x20, 0x80, 0xFF}, {0x30, 0x90, 0xFF}, 0, 5, {}, 0, false},
    {"fly_in_rests_on_even_runs", 1, 5, 0x06, {0x20, 0x80, 0x11}, {0x20, 0x80, 0x11}, kR8, 1, 5, {}, 0, false},
    {"fly_in_moves_both_right_and_up", 1, 5, 0x09, {0x20, 0x80, 0x11}, {0x23, 0x7D, 0x6F}, {0x23, 0x7D, 0x73}, 1, 4,
     {}, 0, false},
    {"fly_in_wraps_at_8_bits", 1, 2, 0x01, {0xFE, 0x02, 0x11}, {0x01, 0xFF, 0x6F}, {0x01, 0xFF, 0x71}, 1, 1, {}, 0,
     false},
    {"fly_in_ends_in_the_fly_back", 1, 1, 0x0F, {0x20, 0x80, 0x11}, {0xA8, 0x0E, 0x6F}, {0x23, 0x7D, 0xFF}, 2, 0x0A,
     {}, 0, false},
    {"fly_back_moves_7_left_and_down", 2, 5, 0x06, {0x20, 0x80, 0x11}, {0x1E, 0x82, 0x6F}, kR8, 2, 4, {}, 0, false},
    {"fly_back_ends_in_the_impact", 2, 1, 0x07, {0x20, 0x80, 0x11}, {0x9C, 0x24, 0x70}, {0x30, 0x90, 0xFF}, 3, 0x14,
     {}, 0x18, true},
    {"shake_on_a_run_with_bit_1", 3, 0x14, 0x06, {0x20, 0x80, 0x11}, {0x8C, 0x24, 0xFF}, {0x30, 0x90, 0xFF}, 3, 0x13,
     {{kScrollX, 0}, {kScrollY, 0}, {kScrollX, 0x09}, {kScrollY, 0xF6}}, 0, false},
    {"shake_rests_on_a_run_without_bit_1", 3, 0x14, 0x05, {0x20, 0x80, 0x11}, {0x8C, 0x24, 0xFF}, {0x30, 0x90, 0xFF},
     3, 0x13, {{kScrollX, 0}, {kScrollY, 0}}, 0, false},
    {"last_shake_with_bit_1_sounds", 3, 1, 0x03, {0x20, 0x80, 0x11}, {0x8C, 0x24, 0xFF}, {0x30, 0x90, 0xFF}, 3, 0,
     {{kScrollX, 0}, {kScrollY, 0}, {kScrollX, 0x00}, {kScrollY, 0xFF}}, 0x15, false},
    {"last_shake_without_bit_1_is_silent", 3, 1, 0x04, {0x20, 0x80, 0x11}, {0x8C, 0x24, 0xFF}, {0x30, 0x90, 0xFF}, 3,
     0, {{kScrollX, 0}, {kScrollY, 0}}, 0, false},
    {"after_the_shake_only_hiding_and_scroll_0", 3, 0, 0x06, {0x20, 0x80, 0x11}, {0x8C, 0x24, 0xFF},
     {0x30, 0x90, 0xFF}, 3, 0, {{kScrollX, 0}, {kScrollY, 0}}, 0, false},
    {"state_5_shakes_as_3", 5, 4, 0x07, {0x20, 0x80, 0x11}, {0x8C, 0x24, 0xFF}, {0x30, 0x90, 0xFF}, 5, 3,
     {{kScrollX, 0}, {kScrollY, 0}, {kScrollX, 0x01}, {kScrollY, 0xFE}}, 0, false},
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class MapArea4Event : public ::testing::TestWithParam<EventCase> {};

TEST_P(MapArea4Event, one_run_of_the_event_by_state_and_timer) {
    const EventCase& c = GetParam();
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(program(form));
        prepare(m, c.f);
        m.set8("map_blink_countdown", 1);
        m.set8("map_event_state", c.state);
        m.set8("map_event_timer", c.timer);
        set_record(m, 7, c.r7);
        set_record(m, 8, kR8);
        m.set8("map_block_list", 0x10, 2);
        m.set8("map_block_list", 0x11, 5);
        m.set8("scroll_x", 0x33);
        m.set8("scroll_y", 0x44);
        m.clear_calls();
        Frame fr;
        ASSERT_TRUE(run_frame(m, fr));
        EXPECT_EQ(record(m, 7), c.r7_after);
        EXPECT_EQ(record(m, 8), c.r8_after);
        EXPECT_EQ(m.get8("map_event_state"), c.state_after);
        EXPECT_EQ(m.get8("map_event_timer"), c.timer_after);
        EXPECT_EQ(fr.scroll, c.scroll);
        if (c.scroll.empty()) {
            EXPECT_EQ(m.get8("scroll_x"), 0x33);
            EXPECT_EQ(m.get8("scroll_y"), 0x44);
        }
        EXPECT_EQ(m.get8("sfx_request_pulse"), c.sound);
        EXPECT_EQ(m.peek(kNotes + 1), c.r7_after[2]);  // the pass draws record 7 as left
        EXPECT_EQ(m.call_count("func_18_5147"), c.redraw ? 1 : 0);
        EXPECT_EQ(m.get8("map_block_list", 2), c.redraw ? 0x38 : 0x10);
        EXPECT_EQ(m.get8("map_block_list", 5), c.redraw ? 0x34 : 0x11);
        if (c.redraw) {  // the new ids are in place when the blocks are drawn
            EXPECT_EQ(m.peek(kNotes + 2), 0x38);
            EXPECT_EQ(m.peek(kNotes + 3), 0x34);
        }
        std::vector<std::string> calls = {"func_0f_6277", "func_0f_438c"};
        if (c.redraw) calls.insert(calls.begin(), "func_18_5147");
        EXPECT_EQ(m.calls(), calls);
    }
}

INSTANTIATE_TEST_SUITE_P(States, MapArea4Event, ::testing::ValuesIn(kEventCases));

// The order of the writes on the runs that change the state (0xDD02: the redraw, noting the
// first block id it found).
struct OrderCase {
    const char* name;
    uint8_t state, timer, f;
    Writes writes;
};

TEST(MapArea4EventOrder, the_runs_that_change_the_state_write_in_order) {
    const OrderCase cases[] = {
        {"fly_in_to_fly_back", 1, 1, 0x05,
         {{0xA6CC, 0x6F}, {0xA6CF, 0x72}, {0xA6CA, 0x23}, {0xA6CD, 0x23}, {0xA6CB, 0x7D}, {0xA6CE, 0x7D},
          {0xA7BC, 0x00}, {0xA7BB, 0x02}, {0xA6CA, 0xA8}, {0xA6CB, 0x0E}, {0xA6CF, 0xFF}, {0xA7BC, 0x0A}}},
        {"fly_back_to_impact", 2, 1, 0x05,
         {{0xA6CA, 0x1E}, {0xA6CB, 0x82}, {0xA6CC, 0x6F}, {0xA7BC, 0x00}, {0xA7BB, 0x03}, {0xA6CA, 0x9C},
          {0xA6CB, 0x24}, {0xA6CC, 0x70}, {0xA6CF, 0xFF}, {0xA7D2, 0x38}, {0xA7D5, 0x34}, {0xDD02, 0x38},
          {0xA7BC, 0x14}, {0xA460, 0x18}}},
        {"last_shake", 3, 1, 0x06,
         {{0xA6CA, 0x8C}, {0xA6CB, 0x24}, {0xA6CC, 0xFF}, {0xA6CF, 0xFF}, {0xA2B1, 0x00}, {0xA2B0, 0x00},
          {0xA7BC, 0x00}, {0xA2B1, 0x00}, {0xA2B0, 0xFF}, {0xA460, 0x15}}},
    };
    for (int form = 0; form < kForms; ++form) {
        for (const OrderCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " form " + std::to_string(form));
            KitMachine m(program(form));
            prepare(m, c.f);
            m.set8("map_blink_countdown", 1);
            m.set8("map_event_state", c.state);
            m.set8("map_event_timer", c.timer);
            set_record(m, 7, {0x20, 0x80, 0x11});
            set_record(m, 8, kR8);
            m.set8("sfx_request_pulse", 0x00);
            m.log_bus({{0xA2B0, 0xA2B1}, {0xA460, 0xA460}, {0xA6CA, 0xA6CF}, {0xA7BB, 0xA7BC}, {0xA7D2, 0xA7D2},
                       {0xA7D5, 0xA7D5}, {0xDD02, 0xDD02}});
            ASSERT_TRUE(m.call("func_0f_4000"));
            Writes writes;
            for (const KitBusAccess& a : m.bus_log())
                if (a.write) writes.push_back({a.address, a.value});
            EXPECT_EQ(writes, c.writes);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The whole event, from the set-up's state 1 and timer 0x3C at map_frame_counter 0.

TEST(MapArea4EventRun, the_event_flies_in_for_120_frames_back_for_10_and_shakes_for_20_runs) {
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(program(form));
        prepare(m, 0x01);
        m.set8("map_blink_countdown", 1);
        m.set8("map_event_state", 1);
        m.set8("map_event_timer", 0x3C);
        set_record(m, 7, {0x10, 0x90, 0xFF});
        m.clear_calls();
        for (int f = 1; f <= 160; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            Frame fr;
            m.clear_calls();
            ASSERT_TRUE(run_frame(m, fr));
            std::vector<std::string> calls = {"func_0f_6277", "func_0f_438c"};
            if (f == 129) calls.insert(calls.begin(), "func_18_5147");  // the one redraw
            EXPECT_EQ(m.calls(), calls);
            uint8_t state = f < 119 ? 1 : f < 129 ? 2 : 3;
            EXPECT_EQ(m.get8("map_event_state"), state);
            if (f == 119) {
                EXPECT_EQ(record(m, 7), (Bytes{0xA8, 0x0E, 0x6F}));
            }
            if (f == 128) {
                EXPECT_EQ(record(m, 7), (Bytes{0x96, 0x20, 0x6F}));
            }
            EXPECT_EQ(m.peek(kNotes + 1), f < 129 ? 0x6F : f == 129 ? 0x70 : 0xFF);
            EXPECT_EQ(m.get8("sfx_request_pulse"), f == 129 ? 0x18 : 0x00);
            // Shake runs 130-149 with t = 149 - f; shown on the frames with bit 1 set.
            uint8_t sx = 0, sy = 0;
            if (f >= 130 && f <= 149 && (f & 2)) {
                sx = (uint8_t)((149 - f) >> 1);
                sy = (uint8_t)~sx;
            }
            EXPECT_EQ(m.get8("scroll_x"), sx);
            EXPECT_EQ(m.get8("scroll_y"), sy);
            EXPECT_EQ(m.get8("map_event_timer"), f < 119 ? 0x3C - (f + 1) / 2
                                                 : f < 129 ? 0x0A - (f - 119)
                                                 : f < 149 ? 0x14 - (f - 129)
                                                           : 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Record 9's count-up, after the sprite pass.

struct CountCase {
    uint8_t f, id, id_after, sound;
};

TEST(MapArea4CountUp, record_9_counts_up_to_0x7B_on_8th_frames_with_sound_6_after_the_pass) {
    const CountCase cases[] = {
        {0x08, 0x7A, 0x7B, 0x06},  // the last step: sound 6 all the same
        {0x10, 0x00, 0x01, 0x06},
        {0x18, 0x7B, 0x7B, 0x00},  // at the limit
        {0x20, 0xFF, 0xFF, 0x00},  // hidden
        {0x0C, 0x7A, 0x7A, 0x00},  // not an 8th frame
        {0x0F, 0x10, 0x10, 0x00},
    };
    for (int form = 0; form < kForms; ++form) {
        for (const CountCase& c : cases) {
            SCOPED_TRACE("form " + std::to_string(form) + " frame " + std::to_string(c.f) + " id " +
                         std::to_string(c.id));
            KitMachine m(program(form));
            prepare(m, c.f);
            m.set8("map_blink_countdown", 1);
            set_record(m, 9, {0x29, 0x49, c.id});
            Frame fr;
            ASSERT_TRUE(run_frame(m, fr));
            EXPECT_EQ(rec(m, 9, 2), c.id_after);
            EXPECT_EQ(m.get8("sfx_request_pulse"), c.sound);
            EXPECT_EQ(m.peek(kNotes), c.id);  // drawn as it was
            ASSERT_TRUE(run_frame(m, fr));
            EXPECT_EQ(m.peek(kNotes), c.id_after);  // the new id from the next frame on
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The listed sprite pass draws the records as the run leaves them, but record 9 with the id it
// had before its count-up; record 7 shows 0x70 on the run that lands it and on no other.

KitOamEntries expected_drawn(const KitMachine& m, uint8_t record9_id) {
    KitOamEntries e;
    for (int n = 0; n < 16; ++n) {
        uint8_t id = n == 9 ? record9_id : rec(m, n, 2);
        if (id != 0xFF) e.push_back({rec(m, n, 1), rec(m, n, 0), id, 0x00});
    }
    e.push_back({});  // the entry after the last is left clear
    return e;
}

TEST(MapArea4Drawn, the_pass_shows_record_7_landing_for_one_run_and_record_9_counted_up_from_the_next_frame) {
    for (int form = 0; form < kForms; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(program(form, true));
        prepare(m, 0x08);
        m.set8("map_blink_countdown", 1);
        m.set8("map_event_state", 2);
        m.set8("map_event_timer", 1);
        set_record(m, 7, {0x20, 0x80, 0x11});
        set_record(m, 9, {0x29, 0x49, 0x7A});
        kit_fill_oam(m, 0x55);
        Frame fr;
        ASSERT_TRUE(run_frame(m, fr));  // frame 8: the landing and the count-up
        ASSERT_EQ(rec(m, 9, 2), 0x7B);
        KitOamEntries want = expected_drawn(m, 0x7A);
        KitOamEntries drawn = kit_oam_entries(m, 4, want.size());
        EXPECT_EQ(drawn, want);
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), KitOamEntry{0x24, 0x9C, 0x70, 0x00}), drawn.end());
        ASSERT_TRUE(run_frame(m, fr));  // frame 9: record 7 hidden, record 9 at 0x7B
        EXPECT_EQ(rec(m, 7, 2), 0xFF);
        want = expected_drawn(m, 0x7B);
        drawn = kit_oam_entries(m, 4, want.size());
        EXPECT_EQ(drawn, want);
        EXPECT_NE(std::find(drawn.begin(), drawn.end(), KitOamEntry{0x49, 0x29, 0x7B, 0x00}), drawn.end());
    }
}

// 0F:5C5D and 0F:5CB0 are operand bytes, never entered; the tables 0F:5D58-5D8B are data.
TEST(MapArea4Listing, the_resume_places_follow_operand_bytes_and_the_tables_are_data) {
    EXPECT_TRUE(kit_operand_bytes(program(0), 0x0F, {{0x5C5D, 0x5C5D}, {0x5CB0, 0x5CB0}}));
    EXPECT_TRUE(kit_no_instruction_starts(program(0), 0x0F, {{0x5D58, 0x5D8B}}));
}

}  // namespace
