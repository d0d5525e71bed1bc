// The area fades: the fade-out 0F:62F7 and the fade-in 0F:63BA (with area 7's branch 0F:64C1),
// which keep the figure walking (0F:6426) and the area alive (0F:6367) while the palettes step.
// Most runs count frame waits on a stand-in of the wait that only clears map_vblank_done; one
// fade-out runs with the world map's own frame wait and the real VBlank path (the map's VBlank
// effects stand in as a jump to the handler's tail; its first 80 waits, the walk before the
// palette steps, end at once). The per-frame counters 0F:413E are the listed ones; the figure
// drawing 0F:4901 and the eight area handlers stand in and mark each run in work RAM, except in
// one run per area with its listed handler; the runs through the map control's exits and area 1's
// entry take its listed set-up (the copies cut short), the handlers counting their runs.
// Translated and interpreted in lockstep; the bus-access log gives the order of waits, stores and
// marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<KitBusAccess>;

constexpr uint16_t kMark = 0xC120;        // each stand-in's mark: the sub-mode of a handler, 0x49 the drawing
constexpr uint8_t kDrawMark = 0x49;
constexpr uint16_t kHandlerRuns = 0xC130;  // in the map control's runs: byte n counts the runs of area n's handler
constexpr uint16_t kFadeTable = 0x6A53;   // five distinct bytes; the fades read bytes 1-4
const Bytes kFadeTableBytes = {0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint16_t kIdle = 0xDF00;

constexpr uint16_t kBgp = 0xA27E, kObp0 = 0xA27F, kObp1 = 0xA280;
constexpr uint16_t kDone = 0xA785;        // map_vblank_done
constexpr uint16_t kPhase = 0xA79D;       // map_fade_phase
constexpr uint16_t kPacing = 0xA878;      // map_step_pacing
constexpr uint16_t kCounter = 0xA68C;     // map_figure_counter
constexpr uint16_t kPose = 0xA695;        // map_figure_frame
constexpr uint16_t kX = 0xA842, kY = 0xA843;  // map_figure_pos

const char* const kHandlers[] = {"func_0f_58e6", "func_0f_5a2d", "func_0f_5b12", "func_0f_5b40",
                                 "func_0f_5dd3", "func_0f_5ec7", "func_0f_5fe8", "func_0f_5d8c"};

// A stand-in that marks its run and leaves every register changed.
std::string marking(uint8_t mark, const char* end) {
    char mark_text[8];
    std::snprintf(mark_text, sizeof mark_text, "0x%02X", mark);
    return std::string("ld a,") + mark_text + "\nld (0xC120),a\nld bc,0x0BAD\nld de,0x0BAD\nld hl,0x0BAD\n" + end;
}

// The frame wait as a stand-in for the runs that count waits but need no real frames: it
// clears map_vblank_done as the wait begins and returns at once, BC, DE and HL kept.
const char* const kQuickWait = "xor a\nld (0xA785),a\nret";

// With `real_wait` the world map's own frame wait and the VBlank path run; otherwise the wait
// stands in. `form` 1 holds the fades' second form of every open place.
KitProgram& stand_in_program(bool real_wait = false, int form = 0) {
    static KitProgram* built[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    KitProgram*& prog = built[real_wait][form];
    if (!prog) {
        KitCart cart;
        cart.stand_ins = {{"func_04_4030", "ret", false},
                          {"func_0f_6aff", "jp func_01c5", false},
                          {"func_0f_4901", marking(kDrawMark, "ei\nret"), false}};
        if (!real_wait) cart.stand_ins.push_back({"func_0f_69ec", kQuickWait, false});
        for (int n = 0; n < 8; ++n) cart.stand_ins.push_back({kHandlers[n], marking(uint8_t(n + 1), "xor a\nret"), false});
        cart.data = {{0x0F, kFadeTable, kFadeTableBytes}};
        prog = new KitProgram;
        EXPECT_TRUE(prog->build(cart));
        if (form) prog->hold_alternative(form, {"body_0f_62f7"});
    }
    return *prog;
}

// The world map's cart with the listed handlers: the sprite-list writer and the block drawer of
// bank 0x18 return at once, the sound driver's frame, the VBlank effects and the frame wait
// stand in unlogged.
KitProgram& handler_program() {
    static KitProgram* prog = nullptr;
    if (!prog) {
        WorldMapCart c;
        c.without = {"func_04_4030"};
        KitCart cart = world_map_cart(c);
        for (const char* name : {"func_18_509b", "func_18_5147"}) cart.stand_ins.push_back({name, "ret", false});
        cart.stand_ins.push_back({"func_04_4030", "ret", false});
        cart.stand_ins.push_back({"func_0f_6aff", "jp func_01c5", false});
        cart.stand_ins.push_back({"func_0f_69ec", kQuickWait, false});
        cart.data.push_back({0x0F, kFadeTable, kFadeTableBytes});
        cart.data.push_back({0x0F, 0x5D58, Bytes(0x34, 0x20)});  // area 4's sprite ids and places
        prog = new KitProgram;
        EXPECT_TRUE(prog->build(cart));
    }
    return *prog;
}

// The map control's cart: its exits and area entries listed, area 1's set-up listed (its copy
// loop cut short, its progress routines and the sprite-list writer and block drawer of bank 0x18
// returning at once), the eight handlers, the overview set-up and the view standing in as logged
// returns, the frame wait and the sound driver's frame unlogged.
KitProgram& control_program() {
    static KitProgram* prog = nullptr;
    if (!prog) {
        WorldMapCart c;
        c.without = {"func_04_4030"};
        c.replace = {"func_0f_6ea4", "func_0f_6d4c", "func_0f_7156"};
        for (int n = 0; n < 8; ++n) {  // each handler counts its runs at kHandlerRuns + its sub-mode
            c.replace.push_back(kHandlers[n]);
            c.code[kHandlers[n]] = "ld hl," + std::to_string(kHandlerRuns + n + 1) + "\ninc (hl)\nret";
        }
        for (const char* name : {"func_18_509b", "func_18_5147", "func_0f_52fc", "func_0f_5324", "func_0f_529f"})
            c.code[name] = "ret";
        KitCart cart = world_map_cart(c);
        // the copy loop: the first byte only
        cart.stand_ins.push_back({"func_0336", "ld a,(hl)\nld (de),a\nret", false});
        cart.stand_ins.push_back({"func_04_4030", "ret", false});
        cart.stand_ins.push_back({"func_0f_6aff", "jp func_01c5", false});
        cart.stand_ins.push_back({"func_0f_69ec", kQuickWait, false});
        cart.data.push_back({0x0F, kFadeTable, kFadeTableBytes});
        prog = new KitProgram;
        EXPECT_TRUE(prog->build(cart));
    }
    return *prog;
}

// An area screen running (state 0x0C, bank 0x0F mapped and current), interrupts off, no request
// pending; the VBlank interrupt enabled in IE only where the real frame wait runs (with the wait
// standing in, the frames no longer line up with the handlers' runs).
void prepare(KitMachine& m, uint8_t submode, bool real_wait = false) {
    m.after_start_up(0x0F);
    prepare_map_vblank_path(m);
    m.set8("map_vblank_done", 0x00);
    m.set8("map_submode", submode);
    m.set8("map_fade_phase", 0x00);
    m.set8("map_step_pacing", 0x00);
    m.poke(kMark, {0});
    m.poke(kIdle, {0x18, 0xFE});  // jr to itself
    m.set8("IE", real_wait ? 0x01 : 0x00);
    m.set8("IF", 0x00);
}

// Calls `address` of the mapped bank 0x0F from the trampoline (A set to `a` and the flags to
// the high nibble of `f` just before the call) and runs until it returns. The first
// `hurried_waits` frame waits end at once: as each stores its 0 in map_vblank_done (which the
// caller has left at 1), the test stores the 1 of the VBlank path in both machines.
::testing::AssertionResult call_near(KitMachine& m, uint16_t address, uint8_t a, uint8_t f = 0x00,
                                     uint64_t max_steps = 3000000, int hurried_waits = 0) {
    uint16_t at = m.trampoline;
    // push bc; pop af; ld bc,(bc kept); call address; ld b,b
    uint16_t bc = m.pair("bc");
    m.set_registers({{"bc", uint16_t(a << 8 | f)}});
    m.poke(at, {0xC5, 0xF1, 0x01, uint8_t(bc), uint8_t(bc >> 8), 0xCD, uint8_t(address), uint8_t(address >> 8), 0x40});
    m.each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    uint16_t stop = uint16_t(at + 9);
    auto returned = [&](const OTContext* c) { return c->stopped && c->pc == stop; };
    for (int hurried = 0;; ++hurried) {
        bool hurry = hurried < hurried_waits;
        ::testing::AssertionResult run = m.run_until(
            [&](const OTContext* c) { return returned(c) || (hurry && m.peek(kDone) == 0); }, max_steps);
        if (!run || returned(m.t)) return run;
        m.set8("map_vblank_done", 0x01);
    }
}

Log writes_to(const Log& log, uint16_t address) {
    Log out;
    for (const KitBusAccess& a : log)
        if (a.write && a.address == address) out.push_back(a);
    return out;
}

Bytes values(const Log& log) {
    Bytes out;
    for (const KitBusAccess& a : log) out.push_back(a.value);
    return out;
}

// The frame waits begun before `cycle` (each begins with its store of 0 in map_vblank_done).
int waits_before(const Log& log, uint64_t cycle) {
    int n = 0;
    for (const KitBusAccess& a : log)
        if (a.write && a.address == kDone && a.value == 0 && a.cycle < cycle) n++;
    return n;
}

// The run as letters: W a frame wait begun, H a handler run, S a drawing of the figure, P a
// store in palette_bg.
std::string events(const Log& log) {
    std::string out;
    for (const KitBusAccess& a : log) {
        if (!a.write) continue;
        if (a.address == kDone && a.value == 0) out += 'W';
        if (a.address == kMark) out += a.value == kDrawMark ? 'S' : 'H';
        if (a.address == kBgp) out += 'P';
    }
    return out;
}

std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The poses of steps 1, 2, 3, ... from a step counter of 0: the pose advances every second step
// (every fourth going up).
const Bytes kRightPoses = {4, 5, 5, 6, 6, 7, 7, 4};
const Bytes kLeftPoses = {0, 1, 1, 2, 2, 3, 3, 0};
const Bytes kUpPoses = {8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11, 8};
const Bytes kDownPoses = {12, 13, 13, 14, 14, 15, 15, 12};

struct Walk {
    uint8_t direction;
    const Bytes* poses;  // null: no step
    uint16_t moved;      // the coordinate that moves
    int by;              // +1 or -1
};
const Walk kWalks[] = {
    {1, &kRightPoses, kX, +1}, {2, &kLeftPoses, kX, -1}, {4, &kUpPoses, kY, -1},
    {8, &kDownPoses, kY, +1},  {0, nullptr, 0, 0},       {3, nullptr, 0, 0},
};

constexpr uint8_t kStartX = 0x10, kStartY = 0xF0;  // X and Y wrap within the 48 steps going left and down

// The 48 steps of a walk in the log: counter, pose and coordinate stored in this order before
// each drawing, nothing else of the figure written.
void expect_walk(const Log& log, const Walk& w) {
    Log counter = writes_to(log, kCounter), pose = writes_to(log, kPose), x = writes_to(log, kX), y = writes_to(log, kY);
    if (!w.poses) {
        EXPECT_TRUE(counter.empty() && pose.empty() && x.empty() && y.empty());
        return;
    }
    const Log& moved = w.moved == kX ? x : y;
    EXPECT_TRUE((w.moved == kX ? y : x).empty());
    ASSERT_EQ(counter.size(), 48u);
    ASSERT_EQ(pose.size(), 48u);
    ASSERT_EQ(moved.size(), 48u);
    uint8_t start = w.moved == kX ? kStartX : kStartY;
    for (int k = 0; k < 48; ++k) {
        SCOPED_TRACE("step " + std::to_string(k + 1));
        EXPECT_EQ(counter[k].value, k + 1);
        EXPECT_EQ(pose[k].value, (*w.poses)[k % w.poses->size()]);
        EXPECT_EQ(moved[k].value, uint8_t(start + w.by * (k + 1)));
        EXPECT_LT(counter[k].cycle, pose[k].cycle);
        EXPECT_LT(pose[k].cycle, moved[k].cycle);
    }
}

void start_walk(KitMachine& m, uint8_t direction) {
    m.set8("map_walk_direction", uint8_t(direction ^ 0x55));  // the fade stores its own
    m.set8("map_figure_counter", 0x00);
    m.set8("map_figure_frame", 0xEE);
    m.poke(kX, {kStartX, kStartY});
}

const std::vector<std::pair<uint16_t, uint16_t>> kWatched = {
    {kDone, kDone}, {kBgp, kObp1}, {kMark, kMark}, {kPhase, kPhase}, {kPacing, kPacing}, {kCounter, kCounter},
    {kPose, kPose}, {kX, kY},       {0x9800, 0x9BFF}, {0xFF41, 0xFF41}};

// A fade-out's run in the log: 40 units of walking, then four palette steps of one wait and two
// units each (waits 81, 86, 91, 96), then the background map blanked byte by byte in modes 0 and 1,
// map_fade_phase 2 from before the first wait to after the last byte.
void expect_fade_out(const Log& log, const Walk& w, uint8_t submode) {
    std::string unit = w.poses ? "SHWHW" : "HWHW";
    EXPECT_EQ(events(log), times(40, unit) + times(4, "WP" + unit + unit));
    for (const KitBusAccess& a : writes_to(log, kMark)) {
        if (a.value != kDrawMark) {
            EXPECT_EQ(a.value, submode) << "a handler of another area";
        }
    }
    Log bgp = writes_to(log, kBgp), obp0 = writes_to(log, kObp0), obp1 = writes_to(log, kObp1);
    EXPECT_EQ(values(bgp), (Bytes{0xE4, 0x90, 0x40, 0x00}));
    EXPECT_EQ(values(obp0), (Bytes{0x55, 0x44, 0x33, 0x22}));  // table bytes 4, 3, 2, 1
    EXPECT_EQ(values(obp1), values(obp0));
    ASSERT_EQ(bgp.size(), 4u);
    ASSERT_EQ(obp1.size(), 4u);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(waits_before(log, bgp[s].cycle), 81 + 5 * s);
        EXPECT_EQ(waits_before(log, obp1[s].cycle), 81 + 5 * s);
    }
    expect_walk(log, w);

    Log phase = writes_to(log, kPhase);
    ASSERT_EQ(values(phase), (Bytes{2, 0}));
    EXPECT_EQ(waits_before(log, phase[0].cycle), 0);
    // each byte written after a read of STAT with bit 1 clear since the byte before, never in
    // mode 3
    Log map;
    const KitBusAccess* last_stat = nullptr;
    for (const KitBusAccess& a : log) {
        if (!a.write && a.address == 0xFF41) last_stat = &a;
        if (!a.write || a.address < 0x9800 || a.address > 0x9BFF) continue;
        ASSERT_NE(last_stat, nullptr);
        EXPECT_TRUE(map.empty() || last_stat->cycle > map.back().cycle) << a;
        EXPECT_EQ(last_stat->value & 0x02, 0) << *last_stat;
        EXPECT_NE(a.mode, 3) << a;
        map.push_back(a);
    }
    ASSERT_EQ(map.size(), 0x400u);
    // bit 1 alone is tested: the fill, some frames long, goes on through the vertical blank
    EXPECT_TRUE(std::any_of(map.begin(), map.end(), [](const KitBusAccess& a) { return a.mode == 1; }));
    EXPECT_TRUE(std::any_of(map.begin(), map.end(), [](const KitBusAccess& a) { return a.mode == 0; }));
    for (size_t n = 0; n < map.size(); ++n) {
        EXPECT_EQ(map[n].address, 0x9800 + n);
        EXPECT_EQ(map[n].value, 0xFF);
    }
    EXPECT_GT(map.front().cycle, bgp.back().cycle);
    EXPECT_EQ(waits_before(log, map.back().cycle), 100);
    EXPECT_GT(phase[1].cycle, map.back().cycle);
}

TEST(GameMapAreaFades, fade_out_walks_48_steps_steps_the_palettes_at_waits_81_to_96_then_blanks_the_map) {
    for (const Walk& w : kWalks) {
        SCOPED_TRACE("direction " + std::to_string(w.direction));
        KitMachine m(stand_in_program());
        uint8_t submode = uint8_t(1 + w.direction % 8);
        prepare(m, submode);
        m.set8("palette_bg", 0x1B);
        start_walk(m, w.direction);
        m.log_bus(kWatched);
        ASSERT_TRUE(call_near(m, 0x62F7, w.direction));
        EXPECT_EQ(m.get8("map_walk_direction"), w.direction);
        expect_fade_out(m.bus_log(), w, submode);
    }
}

TEST(GameMapAreaFades, the_second_forms_fade_out_blank_and_fade_in_as_the_first) {
    KitMachine m(stand_in_program(false, 1));
    prepare(m, 3);
    m.set8("palette_bg", 0x1B);
    start_walk(m, 2);
    m.log_bus(kWatched);
    ASSERT_TRUE(call_near(m, 0x62F7, 2));
    expect_fade_out(m.bus_log(), kWalks[1], 3);
    for (uint8_t submode : {3, 7}) {
        SCOPED_TRACE("fade-in, sub-mode " + std::to_string(submode));
        m.set8("map_submode", submode);
        size_t before = m.bus_log().size();
        ASSERT_TRUE(call_near(m, 0x63BA, 1));
        Log log(m.bus_log().begin() + before, m.bus_log().end());
        EXPECT_EQ(events(log), submode == 7 ? "P" + times(48, "SHWHW") : times(4, "WPSHWHWSHWHW") + times(40, "SHWHW"));
        EXPECT_EQ(m.get8("palette_bg"), submode == 7 ? 0xE1 : 0xE4);
        EXPECT_EQ(values(writes_to(log, kObp0)), submode == 7 ? Bytes{0xD0} : (Bytes{0x22, 0x33, 0x44, 0x55}));
        EXPECT_EQ(values(writes_to(log, kPhase)), (Bytes{1, 0}));
    }
}

TEST(GameMapAreaFades, fade_out_with_the_frame_wait_shows_each_palette_step_at_the_next_vblank) {
    KitMachine m(stand_in_program(true));
    prepare(m, 5, true);
    m.set8("palette_bg", 0x1B);
    start_walk(m, 2);
    std::vector<std::pair<uint16_t, uint16_t>> watched = kWatched;
    watched.push_back({0xFF47, 0xFF49});
    m.log_bus(watched);
    // The walk of the first 80 waits is shown by the runs above: those waits end at once, the
    // last 20 (from the one before the first palette step) at the VBlanks.
    m.set8("map_vblank_done", 0x01);
    ASSERT_TRUE(call_near(m, 0x62F7, 2, 0x00, 3000000, 80));
    const Log& log = m.bus_log();
    expect_fade_out(log, kWalks[1], 5);

    // Each of the last 20 waits ends at a VBlank (its store of 1 before the next wait begins);
    // the VBlank after each step's stores copies them to BGP, OBP0 and OBP1.
    Log done = writes_to(log, kDone);
    int waits = 0;
    for (size_t n = 0; n < done.size(); ++n) {
        if (done[n].value == 0 && ++waits > 80) {
            EXPECT_TRUE(n + 1 < done.size() && done[n + 1].value == 1) << done[n];
        }
    }
    EXPECT_EQ(waits, 100);
    const Bytes obj = {0x55, 0x44, 0x33, 0x22};
    Log bgp = writes_to(log, kBgp);
    ASSERT_EQ(bgp.size(), 4u);
    for (size_t s = 0; s < bgp.size(); ++s) {
        for (uint16_t reg : {0xFF47, 0xFF48, 0xFF49}) {
            Log copies = writes_to(log, reg);
            auto next = std::find_if(copies.begin(), copies.end(),
                                     [&](const KitBusAccess& a) { return a.cycle > bgp[s].cycle; });
            ASSERT_NE(next, copies.end());
            EXPECT_EQ(next->value, reg == 0xFF47 ? bgp[s].value : obj[s]) << *next;
        }
    }
}

TEST(GameMapAreaFades, fade_in_steps_the_palettes_at_waits_1_to_16_to_0xE4_then_walks_40_more_steps) {
    struct Row {
        uint8_t from;
        Bytes bgp;
        const Walk* walk;
    } rows[] = {
        {0x00, {0x00, 0x40, 0x90, 0xE4}, &kWalks[3]},
        {0x1B, {0x06, 0x41, 0x90, 0xE4}, &kWalks[0]},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("from " + std::to_string(row.from));
        KitMachine m(stand_in_program());
        prepare(m, 2);
        m.set8("palette_bg", row.from);
        start_walk(m, row.walk->direction);
        m.log_bus(kWatched);
        ASSERT_TRUE(call_near(m, 0x63BA, row.walk->direction));
        const Log& log = m.bus_log();

        EXPECT_EQ(events(log), times(4, "WPSHWHWSHWHW") + times(40, "SHWHW"));
        Log bgp = writes_to(log, kBgp), obp0 = writes_to(log, kObp0), obp1 = writes_to(log, kObp1);
        EXPECT_EQ(values(bgp), row.bgp);
        EXPECT_EQ(values(obp0), (Bytes{0x22, 0x33, 0x44, 0x55}));  // table bytes 1, 2, 3, 4
        EXPECT_EQ(values(obp1), values(obp0));
        ASSERT_EQ(obp1.size(), 4u);
        for (int s = 0; s < 4; ++s) EXPECT_EQ(waits_before(log, obp1[s].cycle), 1 + 5 * s);
        EXPECT_EQ(m.get8("palette_bg"), 0xE4);
        expect_walk(log, *row.walk);

        Log phase = writes_to(log, kPhase), pacing = writes_to(log, kPacing);
        ASSERT_EQ(values(phase), (Bytes{1, 0}));
        EXPECT_EQ(values(pacing), (Bytes{0x92}));
        EXPECT_EQ(waits_before(log, phase[0].cycle), 0);
        EXPECT_EQ(waits_before(log, phase[1].cycle), 100);
    }
}

TEST(GameMapAreaFades, area_7_fade_in_sets_its_palettes_at_once_and_walks_48_steps) {
    KitMachine m(stand_in_program());
    prepare(m, 7);
    m.set8("palette_bg", 0x00);
    start_walk(m, 2);
    m.log_bus(kWatched);
    ASSERT_TRUE(call_near(m, 0x63BA, 2));
    const Log& log = m.bus_log();

    EXPECT_EQ(events(log), "P" + times(48, "SHWHW"));
    for (const KitBusAccess& a : writes_to(log, kMark)) {
        if (a.value != kDrawMark) {
            EXPECT_EQ(a.value, 7);
        }
    }
    EXPECT_EQ(values(writes_to(log, kBgp)), (Bytes{0xE1}));
    EXPECT_EQ(values(writes_to(log, kObp0)), (Bytes{0xD0}));
    EXPECT_EQ(values(writes_to(log, kObp1)), (Bytes{0x39}));
    EXPECT_EQ(waits_before(log, writes_to(log, kObp1)[0].cycle), 0);
    expect_walk(log, kWalks[1]);
    EXPECT_EQ(values(writes_to(log, kPhase)), (Bytes{1, 0}));
    EXPECT_EQ(values(writes_to(log, kPacing)), (Bytes{0x92}));
}

TEST(GameMapAreaFades, walk_step_sets_the_pose_from_the_new_counter_moves_one_pixel_and_draws_once) {
    // Pose after counter 0, 1, ..., 7 and 0xFF (new counter 1-8 and 0).
    struct Row {
        uint8_t direction;
        Bytes poses;
        uint16_t moved;
        uint8_t from, to;  // the coordinate that moves, across its wrap
    } rows[] = {
        {1, {4, 5, 5, 6, 6, 7, 7, 4, 4}, kX, 0xFF, 0x00},
        {2, {0, 1, 1, 2, 2, 3, 3, 0, 0}, kX, 0x00, 0xFF},
        {4, {8, 8, 8, 9, 9, 9, 9, 10, 8}, kY, 0x00, 0xFF},
        {8, {12, 13, 13, 14, 14, 15, 15, 12, 12}, kY, 0xFF, 0x00},
    };
    const uint8_t counters[] = {0, 1, 2, 3, 4, 5, 6, 7, 0xFF};
    for (int form : {0, 1})
    for (const Row& row : rows)
        for (int n = 0; n < 9; ++n) {
            SCOPED_TRACE("form " + std::to_string(form) + " direction " + std::to_string(row.direction) + " counter " +
                         std::to_string(counters[n]));
            KitMachine m(stand_in_program(false, form));
            prepare(m, 1);
            m.set8("map_walk_direction", row.direction);
            m.set8("map_figure_counter", counters[n]);
            m.set8("map_figure_frame", 0xEE);
            m.poke(kX, {0x80, 0x80});
            m.poke(row.moved, {row.from});
            m.set_registers({{"bc", 0x1234}, {"de", 0x5678}, {"hl", 0x9ABC}});
            m.log_bus({{kMark, kMark}});
            ASSERT_TRUE(call_near(m, 0x6426, 0x00));
            EXPECT_EQ(m.get8("map_figure_counter"), uint8_t(counters[n] + 1));
            EXPECT_EQ(m.get8("map_figure_frame"), row.poses[n]);
            EXPECT_EQ(m.peek(row.moved), row.to);
            EXPECT_EQ(m.peek(row.moved == kX ? kY : kX), 0x80);
            EXPECT_EQ(values(writes_to(m.bus_log(), kMark)), (Bytes{kDrawMark}));
            EXPECT_EQ(m.t->a, row.direction);
            EXPECT_EQ(m.t->f_z, 1);
            EXPECT_EQ(m.pair("bc"), 0x1234);
        EXPECT_EQ(m.pair("de"), 0x5678);
            EXPECT_EQ(m.pair("hl"), 0x9ABC);
            EXPECT_EQ(m.t->ime, 1);  // the drawing's EI
        }
}

TEST(GameMapAreaFades, walk_step_in_no_single_direction_does_nothing) {
    for (uint8_t direction : {0x00, 0x03, 0x10}) {
        SCOPED_TRACE("direction " + std::to_string(direction));
        KitMachine m(stand_in_program());
        prepare(m, 1);
        m.set8("map_walk_direction", direction);
        m.set8("map_figure_counter", 0x05);
        m.set8("map_figure_frame", 0xEE);
        m.poke(kX, {0x80, 0x81});
        m.set_registers({{"bc", 0x1234}, {"de", 0x5678}, {"hl", 0x9ABC}});
        m.log_bus({{kMark, kMark}, {kCounter, kCounter}, {kPose, kPose}, {kX, kY}});
        ASSERT_TRUE(call_near(m, 0x6426, 0xAA));
        for (const KitBusAccess& a : m.bus_log()) EXPECT_FALSE(a.write) << a;
        EXPECT_EQ(m.t->a, direction);
        EXPECT_EQ(m.t->f_z, 0);
        EXPECT_EQ(m.pair("bc"), 0x1234);
        EXPECT_EQ(m.pair("de"), 0x5678);
        EXPECT_EQ(m.pair("hl"), 0x9ABC);
    }
}

TEST(GameMapAreaFades, area_frame_steps_the_counters_then_runs_the_handler_of_sub_modes_1_to_8_only) {
    for (int submode = 0; submode <= 9; ++submode) {
        SCOPED_TRACE("sub-mode " + std::to_string(submode));
        KitMachine m(stand_in_program());
        prepare(m, uint8_t(submode));
        m.set8("map_frame_counter", 0x41);
        m.set_registers({{"bc", 0x1234}, {"de", 0x5678}, {"hl", 0x9ABC}});
        m.log_bus({{kMark, kMark}, {0xA69A, 0xA69A}});
        ASSERT_TRUE(call_near(m, 0x6367, 0x12, 0xB0));
        Log counter = writes_to(m.bus_log(), 0xA69A), mark = writes_to(m.bus_log(), kMark);
        EXPECT_EQ(values(counter), (Bytes{0x42}));
        if (submode >= 1 && submode <= 8) {
            EXPECT_EQ(values(mark), (Bytes{uint8_t(submode)}));
            ASSERT_EQ(counter.size(), 1u);
            EXPECT_LT(counter[0].cycle, mark[0].cycle);
        } else {
            EXPECT_TRUE(mark.empty());
        }
        EXPECT_EQ(m.t->a, 0x12);
        EXPECT_EQ((int)m.t->f_z << 7 | m.t->f_n << 6 | m.t->f_h << 5 | m.t->f_c << 4, 0xB0);
        EXPECT_EQ(m.pair("bc"), 0x1234);
        EXPECT_EQ(m.pair("de"), 0x5678);
        EXPECT_EQ(m.pair("hl"), 0x9ABC);
    }
}

TEST(GameMapAreaFades, every_areas_fade_in_and_fade_out_run_with_its_listed_handler_in_lockstep) {
    for (uint8_t submode = 1; submode <= 8; ++submode) {
        SCOPED_TRACE("sub-mode " + std::to_string(submode));
        KitMachine m(handler_program());
        WorldMapScene scene;
        scene.submode = submode;
        prepare_world_map(m, scene);
        prepare_map_vblank_path(m);
        m.fill(0xA6B5, 0x30, 0xFF);  // no records
        m.fill(0xA7D0, 0x30, 0xFF);  // no blocks
        m.set8("palette_bg", 0x00);
        m.poke(kX, {0x50, 0x60});
        m.set8("IE", 0x00);  // the frame wait stands in
        m.log_bus({{kDone, kDone}, {kBgp, kBgp}, {0xA69A, 0xA69A}});
        ASSERT_TRUE(call_near(m, 0x63BA, 4));
        EXPECT_EQ(m.get8("palette_bg"), submode == 7 ? 0xE1 : 0xE4);
        ASSERT_TRUE(call_near(m, 0x62F7, 8));
        EXPECT_EQ(m.get8("palette_bg"), 0x00);
        EXPECT_EQ(m.get8("map_fade_phase"), 0x00);
        EXPECT_EQ(m.peek(kX + 1), 0x60);  // 48 up, 48 down
        Log counter = writes_to(m.bus_log(), 0xA69A);
        EXPECT_EQ(counter.size(), 192u) << "one counter step per handler run";
        EXPECT_EQ(waits_before(m.bus_log(), UINT64_MAX), submode == 7 ? 196 : 200);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

TEST(GameMapAreaFades, the_map_controls_exits_and_area_entries_run_the_fades_natively_with_their_directions) {
    struct Row {
        const char* what;
        const char* entry;
        uint8_t node, pad;
        uint16_t moved;
        uint8_t from, to;  // the coordinate that moves: from its start (or the entry's place) to its end
        Bytes phase;
        int waits;
        uint8_t submode;  // whose handler runs twice per step of the fade: area 6's, or area 1's once set up
    } rows[] = {
        {"exit at 0F:46BA, down", "func_0f_466c", 0x23, 0x80, kY, 0x40, 0x70, {2, 0}, 100 + 12, 6},
        {"exit at 0F:47AD, left", "func_0f_466c", 0x74, 0x20, kX, 0x40, 0x10, {2, 0}, 100 + 12, 6},
        {"area 1's entry 0F:51E0, up", "func_0f_51e0", 0x09, 0x00, kY, 0x89, 0x59, {1, 0}, 48 + 100, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(control_program());
        WorldMapScene scene;
        scene.submode = 6;
        scene.node = row.node;
        scene.pad_pressed = row.pad;
        prepare_world_map(m, scene);
        m.poke(kX, {0x40, 0x40});
        m.fill(kHandlerRuns, 9, 0x00);
        m.log_bus({{kDone, kDone}, {kPhase, kPhase}, {kX, kY}, {kPacing, kPacing}});
        ASSERT_TRUE(m.call(row.entry));
        const Log& log = m.bus_log();
        Log moved = writes_to(log, row.moved);
        ASSERT_GE(moved.size(), 48u);
        EXPECT_EQ(moved[moved.size() - 48].value, uint8_t(row.from + (row.to > row.from ? 1 : -1)));
        EXPECT_EQ(m.peek(row.moved), row.to);
        EXPECT_EQ(values(writes_to(log, kPhase)), row.phase);
        EXPECT_EQ(waits_before(log, UINT64_MAX), row.waits);
        // (area 1's set-up runs on from its markers into area 3's handler once)
        for (int n = 1; n <= 8; ++n) {
            int runs = n == row.submode ? 96 : n == 3 && row.submode == 1 ? 1 : 0;
            EXPECT_EQ(m.peek(uint16_t(kHandlerRuns + n)), runs) << "area " << n << "'s handler";
        }
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
