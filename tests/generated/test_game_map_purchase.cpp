// The world map's purchase screens and special screens of bank 0x0F: the price check that spends
// collectibles (through the listed save writer), the purchase screens' set-up half 0F:7307, their
// figure 0F:735A with the base sprite 0F:737F, their music 0F:7495, their per-frame step 0F:74A0
// behind the entries 0F:5DC3-5DCF, and the set-ups of the lane screen 0F:74B1 and the prize screen
// 0F:75A4. The set-ups run from the LCD on with interrupts enabled on tagged tiles and maps; the
// metasprite writer 01:5297 draws tagged figures. Translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"
#include "tests/support/progress_kit.h"
#include "tests/support/sprite_kit.h"
#include "tests/support/world_map_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The figure's base sprites by power level, at 0F:738B; the last one wraps when 0x10 is added.
const Bytes kPoseIds = {0x21, 0x43, 0x65, 0xF8};

// Notes of the stand-ins (work RAM).
constexpr uint16_t kSoundSeen = 0xDD00;     // music_request and LCDC at the sound driver's frame
constexpr uint16_t kVblankSeen = 0xDD02;    // LCDC at the world map's VBlank effects
constexpr uint16_t kStepSeen = 0xDD10;      // 18:4A81: current_bank, its return address (2 bytes)
constexpr uint16_t kStepResult = 0xDD13;    // 18:4A81 leaves this in map_state_selector

// The special screens' lists: no sprite record, then nine block entries (27 bytes, 0xA7D0 to
// 0xA7EA) whose bytes tell their place.
Bytes special_list(uint8_t base) {
    Bytes b = {0xFF, 0x00, 0x00};
    for (int k = 0; k < 27; ++k) b.push_back((uint8_t)(base + k));
    b.push_back(0xFF);
    return b;
}
constexpr uint8_t kLaneListBase = 0x40, kPrizeListBase = 0x80;

KitCart purchase_cart() {
    WorldMapCart c;
    c.code["func_04_4030"] = "ld a,(music_request)\nld (0xDD00),a\nldh a,(LCDC)\nld (0xDD01),a\nret";
    c.code["func_18_4a81"] =
        "ld a,(current_bank)\nld (0xDD10),a\nld hl,sp+0\nld a,(hl+)\nld (0xDD11),a\nld a,(hl)\nld (0xDD12),a\n"
        "ld a,(0xDD13)\nld (map_state_selector),a\njp func_3e07";
    c.code["func_18_5147"] = "ret";
    c.replace = {"func_18_5147", "func_0f_5880"};
    KitCart cart = world_map_cart(c);
    // The world map's VBlank effects note LCDC and go straight on to the handler's tail.
    cart.stand_ins.push_back({"func_0f_6aff", "ldh a,(LCDC)\nld (0xDD02),a\njp func_01c5"});
    cart.data.push_back({0x0F, 0x738B, kPoseIds});
    cart.data.push_back({0x0F, 0x6734, special_list(kLaneListBase)});
    cart.data.push_back({0x0F, 0x6761, special_list(kPrizeListBase)});
    cart.data.push_back(tagged_rom(0x19, 0x4000, 0x6000));  // purchase, lane and prize tiles
    cart.data.push_back(tagged_rom(0x06, 0x4000, 0x4800));  // sprite tiles
    cart.data.push_back(tagged_rom(0x11, 0x7800, 0x7C80));  // lane and prize maps
    add_tagged_figures(cart);
    return cart;
}

KitProgram& program(int form = 0) {
    static std::unique_ptr<KitProgram> built[2];
    if (!built[form]) {
        built[form].reset(new KitProgram);
        EXPECT_TRUE(built[form]->build(purchase_cart()));
        if (form) built[form]->hold_alternative(form, {"body_0f_7307", "body_0f_7495"});
    }
    return *built[form];
}

// The world map running: bank 0x0F, state 0x0C, the LCD on, the OAM-DMA routine in place, the
// figure's draws from entry 0.
void prepare(KitMachine& m) {
    prepare_world_map(m);
    progress_lcd_on(m);
    put_oam_dma_routine(m);
    m.set8("oam_fill_offset", 0x00);
    m.fill(0xDD00, 0x20, 0x00);
    m.clear_calls();
}

// ---------------------------------------------------------------------------------------------
// The price check.

struct SpendCase {
    uint16_t count, price;  // BCD, the hundreds digit in the high byte
    bool paid;
    uint16_t after;
};

TEST(MapPurchaseSpend, the_price_is_taken_in_decimal_when_the_count_covers_it_and_the_save_slot_follows) {
    const SpendCase cases[] = {
        {0x0999, 0x0999, true, 0x0000}, {0x0998, 0x0999, false, 0x0998}, {0x0100, 0x0050, true, 0x0050},
        {0x0030, 0x0030, true, 0x0000}, {0x0000, 0x0000, true, 0x0000},  {0x0209, 0x0200, true, 0x0009},
        {0x0029, 0x0030, false, 0x0029},
    };
    for (const SpendCase& k : cases) {
        SCOPED_TRACE("count " + std::to_string(k.count) + " price " + std::to_string(k.price));
        KitMachine m(program());
        prepare(m);
        m.set16("collect_count", k.count);
        m.set8("save_slot_index", 1);
        for (int i = 0; i < 0x40; ++i) m.poke((uint16_t)(0xA840 + i), {(uint8_t)(i * 7 + 3)});
        m.set8("cleared_count", 0x12), m.set8("lives", 0x05), m.set8("defeated_count", 0x34);
        m.fill(0xA050, 0x50, 0xEE);  // slot 1
        m.set8("sfx_request_pulse", 0x00);
        m.each([&](OTContext* c) {
            c->h = (uint8_t)(k.price >> 8);
            c->l = (uint8_t)k.price;
        });
        ASSERT_TRUE(m.call("func_0f_738f"));
        EXPECT_EQ(m.target_a, k.paid ? 0 : 1);
        EXPECT_EQ(m.get16("collect_count"), k.after);
        EXPECT_EQ(m.get8("sfx_request_pulse"), k.paid ? 0x00 : 0x13);
        Bytes slot = peek_bytes(m, 0xA050, 0x50);
        if (!k.paid) {
            EXPECT_EQ(slot, Bytes(0x50, 0xEE));  // nothing saved
            continue;
        }
        Bytes expected;
        for (int i = 0; i < 0x40; ++i) expected.push_back((uint8_t)(i * 7 + 3));
        expected.insert(expected.end(), {(uint8_t)k.after, (uint8_t)(k.after >> 8), 0x12, 0x05, 0x34});
        uint8_t sum = 0;
        for (uint8_t b : expected) sum = (uint8_t)(sum + b);
        expected.push_back(sum);
        EXPECT_EQ(Bytes(slot.begin(), slot.begin() + 0x46), expected);
        EXPECT_EQ(Bytes(slot.begin() + 0x46, slot.end()), Bytes(0x50 - 0x46, 0xEE));  // the record ends at its sum
    }
}

TEST(MapPurchaseSpend, the_resume_points_between_the_checks_instructions_are_operand_bytes) {
    const KitProgram& prog = program();
    EXPECT_TRUE(kit_operand_bytes(prog, 0x0F, {{0x739A, 0x739A}, {0x73A1, 0x73A1}, {0x73B2, 0x73B2}}));
}

// ---------------------------------------------------------------------------------------------
// The purchase screens' figure, base sprite and music.

TEST(MapPurchaseFigure, the_base_sprite_is_the_power_levels_byte_and_the_purchase_figure_is_0x10_further_behind_the_background) {
    for (uint8_t power = 0; power < 4; ++power) {
        SCOPED_TRACE("power " + std::to_string(power));
        KitMachine m(program());
        prepare(m);
        m.set8("player_power", power);
        ASSERT_TRUE(m.call("func_0f_737f"));
        EXPECT_EQ(m.target_a, kPoseIds[power]);
        EXPECT_EQ(m.t->d, 0x00);
        EXPECT_EQ(m.t->e, power);
        EXPECT_EQ(m.t->h << 8 | m.t->l, 0x738B + power);

        kit_fill_oam(m, 0x77);
        m.set8("oam_fill_offset", 0x00);
        m.set8("sprite_draw_attr", 0x55), m.set8("sprite_draw_front", 0x55);
        ASSERT_TRUE(m.call("func_0f_735a"));
        uint8_t id = (uint8_t)(kPoseIds[power] + 0x10);  // 0xF8 gives 0x08
        EXPECT_EQ(kit_oam_drawn(m), (KitOamEntries{{0x9C, 0x28, id, 0x80}}));
        EXPECT_EQ(m.get8("sprite_draw_id"), id);
        EXPECT_EQ(m.get8("sprite_draw_front"), 0x00);
        EXPECT_EQ(m.get8("sprite_draw_attr"), 0x00);
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x05);
        EXPECT_EQ(m.target_a, 0x05);
    }
}

TEST(MapPurchaseFigure, the_purchase_music_is_song_0x15_with_pulse_sound_5) {
    KitMachine m(program());
    prepare(m);
    ASSERT_TRUE(m.call("func_0f_7495"));
    EXPECT_EQ(m.get8("music_request"), 0x15);
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x05);
    EXPECT_EQ(m.target_a, 0x05);
}

// ---------------------------------------------------------------------------------------------
// The per-frame step.

TEST(MapPurchaseStep, one_step_of_bank_0x18_returns_to_74a8_and_state_3_builds_area_screen_8) {
    const struct {
        const char* entry;
        uint8_t after;
        bool area_8;
    } cases[] = {
        {"func_0f_74a0", 3, true},  {"func_0f_74a0", 4, false}, {"func_0f_74a0", 2, false},
        {"func_0f_5dc3", 4, false}, {"func_0f_5dc7", 4, false}, {"func_0f_5dcb", 3, true},
        {"func_0f_5dcf", 4, false},
    };
    for (int form = 0; form < 2; ++form)
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.entry) + " state " + std::to_string(k.after) + " form " + std::to_string(form));
            KitMachine m(program(form));
            prepare(m);
            m.set8("map_state_selector", 4);
            m.poke(kStepResult, {k.after});
            ASSERT_TRUE(m.call(k.entry));
            std::vector<std::string> expected = {"func_18_4a81"};
            if (k.area_8) expected.push_back("func_0f_5880");
            EXPECT_EQ(m.calls(), expected);
            EXPECT_EQ(m.peek(kStepSeen), 0x18);  // current_bank in the step
            EXPECT_EQ(m.peek(kStepSeen + 1) | m.peek(kStepSeen + 2) << 8, 0x74A8);
        }
}

// ---------------------------------------------------------------------------------------------
// The set-ups.

// A set-up run from the LCD on with interrupts enabled (IE the VBlank alone, no request pending).
::testing::AssertionResult run_set_up(KitMachine& m, const char* entry) {
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.each([](OTContext* c) { c->ime = 1; });
    return m.call(entry);
}

// Writes of the bus log at `address`, in order.
Bytes writes_at(const KitMachine& m, uint16_t address) {
    Bytes out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write && a.address == address) out.push_back(a.value);
    return out;
}

// The writes of the bus log inside the ranges, in order.
using Writes = std::vector<std::pair<uint16_t, uint8_t>>;
Writes writes_in(const KitMachine& m, const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
    Writes out;
    for (const KitBusAccess& a : m.bus_log())
        for (const auto& r : ranges)
            if (a.write && a.address >= r.first && a.address <= r.second) out.push_back({a.address, a.value});
    return out;
}

// The state bytes the set-ups clear and set (the sprite table, the lane entries and the video
// memory aside).
const std::vector<std::pair<uint16_t, uint16_t>> kStateBytes = {
    {0xA2B0, 0xA2B1}, {0xA690, 0xA690}, {0xFF81, 0xFF81}, {0xA69A, 0xA69A}, {0xA795, 0xA7B6}};

// The zeros every set-up stores first, in their order.
Writes first_zeros() {
    Writes z = {{0xA2B1, 0}, {0xA2B0, 0}, {0xA690, 0}, {0xFF81, 0}, {0xA69A, 0}};
    for (uint16_t a = 0xA795; a <= 0xA79C; ++a) z.push_back({a, 0});
    return z;
}

// The common checks: sound stopped before the LCD goes off, the VBlank handler once with the LCD
// off, the sprite table cleared but for the entries in `drawn`.
void expect_common(const KitMachine& m, const KitOamEntries& drawn) {
    EXPECT_EQ(m.peek(kSoundSeen), 0xFF);             // the stop request, taken ...
    EXPECT_EQ(m.peek(kSoundSeen + 1) & 0x80, 0x80);  // ... before the LCD goes off
    EXPECT_EQ(m.call_count("func_04_4030"), 1);
    EXPECT_EQ(m.call_count("func_0f_6aff"), 1);
    EXPECT_EQ(m.peek(kVblankSeen) & 0x80, 0x00);
    KitOamEntries oam = kit_oam_entries(m, 0, 40);
    KitOamEntries expected(40);
    for (size_t k = 0; k < drawn.size(); ++k) expected[k] = drawn[k];
    EXPECT_EQ(oam, expected);
}

// Video RAM after the run (read with the LCD off, after every bus-log check): the tiles of
// 19:`tiles` and 06:4000, and the map 11:`map` for `map_bytes` bytes, the rest of 0x9800-0x9BFF
// holding `rest`.
void expect_video(KitMachine& m, uint16_t tiles, uint16_t map, uint16_t map_bytes, uint8_t rest) {
    m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x00); });
    bool tiles_ok = true, sprites_ok = true, map_ok = true, rest_ok = true;
    for (uint16_t k = 0; k < 0x1000; ++k) tiles_ok &= m.peek((uint16_t)(0x8800 + k)) == rom_tag(0x19, (uint16_t)(tiles + k));
    for (uint16_t k = 0; k < 0x800; ++k) sprites_ok &= m.peek((uint16_t)(0x8000 + k)) == rom_tag(0x06, (uint16_t)(0x4000 + k));
    for (uint16_t k = 0; k < map_bytes; ++k) map_ok &= m.peek((uint16_t)(0x9800 + k)) == rom_tag(0x11, (uint16_t)(map + k));
    for (uint16_t k = map_bytes; k < 0x400; ++k) rest_ok &= m.peek((uint16_t)(0x9800 + k)) == rest;
    EXPECT_TRUE(tiles_ok);
    EXPECT_TRUE(sprites_ok);
    EXPECT_TRUE(map_ok);
    EXPECT_TRUE(rest_ok);
}

// Every byte the set-ups clear, dirty before the run.
void dirty_state(KitMachine& m) {
    for (const char* name : {"scroll_x", "scroll_y", "map_input_lock", "map_frame_counter", "map_step_counter",
                             "map_choice", "marker_motion", "map_lane_index", "special_screen_request"})
        m.set8(name, 0x5A);
    m.set8("pad_pressed", 0x5A);
    m.fill(0xA795, 8, 0x5A);
    m.fill(0xA7B0, 2, 0x5A);
    m.set8("map_state_selector", 0x5A);
    kit_fill_oam(m, 0x77);
    m.fill(0xA7A5, 1, 0x3C);
    m.fill(0xA7AD, 1, 0x3D);
    m.each([](OTContext* c) { ot_write8(c, 0xFF40, 0x00); });  // the background map, written with the LCD off
    m.fill(0x9800, 0x400, 0xC7);
    progress_lcd_on(m);
}

TEST(MapPurchaseSetUp, the_purchase_half_stops_the_sound_loads_its_tiles_clears_the_state_and_leaves_the_lcd_off) {
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(program(form));
        prepare(m);
        dirty_state(m);
        m.set8("oam_fill_offset", 0x00);
        m.log_bus({{0xA2B0, 0xA2B1}, {0xA690, 0xA690}, {0xFF81, 0xFF81}, {0xA69A, 0xA69A}, {0xA795, 0xA7A8}});
        ASSERT_TRUE(run_set_up(m, "func_0f_7307"));
        expect_common(m, {});
        // The zeros in their order, then state 4; nothing else in 0xA795-0xA7A8.
        std::vector<std::pair<uint16_t, uint8_t>> seen, expected = {
            {0xA2B1, 0}, {0xA2B0, 0}, {0xA690, 0}, {0xFF81, 0}, {0xA69A, 0}, {0xA795, 0}, {0xA796, 0},
            {0xA797, 0}, {0xA798, 0}, {0xA799, 0}, {0xA79A, 0}, {0xA79B, 0}, {0xA79C, 0}, {0xA7A7, 0},
            {0xA7A8, 0}, {0xA7A6, 4}};
        for (const KitBusAccess& a : m.bus_log())
            if (a.write) seen.push_back({a.address, a.value});
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(m.peek(0xA7A5), 0x3C);
        EXPECT_EQ(m.peek(0xA7AD), 0x3D);
        EXPECT_EQ(m.get8("LCDC") & 0x80, 0x00);  // still off
        EXPECT_EQ(m.target_a, 0xA0);
        expect_video(m, 0x4000, 0, 0, 0xC7);
    }
}

TEST(MapPurchaseSetUp, the_lane_screen_takes_its_sequence_by_the_hundreds_digit_and_shows_five_waiting_entries) {
    const struct {
        uint8_t time_hi;  // 0xA255: the hundreds digit in the low nibble
        uint16_t sequence;
    } cases[] = {{0x30, 0x4A1A}, {0x21, 0x4A2F}, {0x15, 0x4A58}};
    for (int form = 0; form < 2; ++form)
        for (const auto& k : cases) {
            SCOPED_TRACE("form " + std::to_string(form) + " 0xA255 " + std::to_string(k.time_hi));
            KitMachine m(program(form));
            prepare(m);
            dirty_state(m);
            m.set8("special_screen_request", 0x01);
            m.set8("player_power", 2);
            m.poke(0xA255, {k.time_hi});
            m.log_bus({{0x8000, 0x9FFF}, {0xA100, 0xA19F}, {0xFF40, 0xFF40}, {0xA468, 0xA468}, {0xA24F, 0xA24F},
                       {0xA2B0, 0xA2B1}, {0xA690, 0xA690}, {0xFF81, 0xFF81}, {0xA69A, 0xA69A}, {0xA795, 0xA7B6}});
            ASSERT_TRUE(run_set_up(m, "func_0f_74b1"));
            // The zeros in their order, then the sequence: its low byte to both copies, then its
            // high byte.
            Writes expected = first_zeros();
            expected.insert(expected.end(), {{0xA7A6, 0}, {0xA7A7, 0}, {0xA7AE, (uint8_t)k.sequence},
                                             {0xA7B5, (uint8_t)k.sequence}, {0xA7AF, (uint8_t)(k.sequence >> 8)},
                                             {0xA7B6, (uint8_t)(k.sequence >> 8)}});
            EXPECT_EQ(writes_in(m, kStateBytes), expected);
            expect_common(m, {{0x7C, 0xF0, kPoseIds[2], 0x00}});
            EXPECT_EQ(m.get16("map_lane_sequence"), k.sequence);
            EXPECT_EQ(m.get16("map_lane_sequence_start"), k.sequence);
            EXPECT_EQ(peek_bytes(m, 0xA7D0, 0x19),
                      (Bytes{3, 3, 3, 3, 3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x60, 0x60, 0x60, 0x60, 0x60, 0x02, 0x1A,
                             0x32, 0x4A, 0x62, kLaneListBase + 20, kLaneListBase + 21, kLaneListBase + 22,
                             kLaneListBase + 23, kLaneListBase + 24}));
            EXPECT_EQ(m.get8("map_lane_index"), 0x00);
            EXPECT_EQ(m.get8("map_submode"), 0x0D);
            EXPECT_EQ(m.call_count("func_18_5147"), 0);  // the list's blocks are not drawn
            EXPECT_EQ(m.get8("sfx_request_pulse"), 0x05);
            EXPECT_EQ(m.get8("sprite_draw_attr"), 0x00);
            EXPECT_EQ(m.get8("sprite_draw_front"), 0x01);
            EXPECT_EQ(m.get8("map_state_selector"), 0x00);
            for (const char* name : {"scroll_x", "scroll_y", "map_input_lock", "map_frame_counter", "map_step_counter"})
                EXPECT_EQ(m.get8(name), 0x00) << name;
            EXPECT_EQ(m.get8("pad_pressed"), 0x00);
            EXPECT_EQ(peek_bytes(m, 0xA795, 8), Bytes(8, 0x00));
            EXPECT_EQ(m.get8("map_choice"), 0x5A);  // the lane screen leaves it
            EXPECT_EQ(m.target_a, 0x00);
            // The LCD on after the last video and sprite-table write; then the music, then the
            // request consumed.
            const std::vector<KitBusAccess>& log = m.bus_log();
            size_t last_video = 0, lcd_on = 0, music = 0, request = 0;
            for (size_t i = 0; i < log.size(); ++i) {
                if (!log[i].write) continue;
                if (log[i].address < 0xA000 || (log[i].address >= 0xA100 && log[i].address <= 0xA19F)) last_video = i;
                if (log[i].address == 0xFF40 && log[i].value == 0xC3) lcd_on = i;
                if (log[i].address == 0xA468 && log[i].value == 0x15) music = i;
                if (log[i].address == 0xA24F) request = i;
            }
            EXPECT_EQ(writes_at(m, 0xFF40).back(), 0xC3);
            EXPECT_LT(last_video, lcd_on);
            EXPECT_LT(lcd_on, music);
            EXPECT_LT(music, request);
            EXPECT_EQ(writes_at(m, 0xA24F), Bytes{0x00});
            EXPECT_EQ(writes_at(m, 0xA468), (Bytes{0xFF, 0x15}));
            expect_video(m, 0x5000, 0x7800, 0x400, 0);
        }
}

TEST(MapPurchaseSetUp, the_prize_screen_copies_18_rows_clears_its_counters_and_sets_obp1) {
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE("form " + std::to_string(form));
        KitMachine m(program(form));
        prepare(m);
        dirty_state(m);
        m.set8("special_screen_request", 0x01);
        m.set8("player_power", 3);
        m.log_bus({{0xFF40, 0xFF40}, {0xA468, 0xA468}, {0xA24F, 0xA24F}, {0xA2B0, 0xA2B1}, {0xA690, 0xA690},
                   {0xFF81, 0xFF81}, {0xA69A, 0xA69A}, {0xA795, 0xA7B6}});
        ASSERT_TRUE(run_set_up(m, "func_0f_75a4"));
        // The zeros in their order; nothing else among these bytes.
        Writes expected = first_zeros();
        expected.insert(expected.end(), {{0xA7A6, 0}, {0xA7A7, 0}, {0xA7B0, 0}, {0xA7B1, 0}, {0xA7B3, 0}, {0xA7A8, 0}});
        EXPECT_EQ(writes_in(m, kStateBytes), expected);
        expect_common(m, {{0x7C, 0xF0, kPoseIds[3], 0x00}});
        EXPECT_EQ(m.call_count("func_18_5147"), 0);
        EXPECT_EQ(peek_bytes(m, 0xA7D0, 3), (Bytes{kPrizeListBase, kPrizeListBase + 1, kPrizeListBase + 2}));
        for (const char* name : {"scroll_x", "scroll_y", "map_input_lock", "map_frame_counter", "map_step_counter",
                                 "map_state_selector", "map_choice", "marker_motion"})
            EXPECT_EQ(m.get8(name), 0x00) << name;
        EXPECT_EQ(m.get8("pad_pressed"), 0x00);
        EXPECT_EQ(peek_bytes(m, 0xA795, 8), Bytes(8, 0x00));
        EXPECT_EQ(peek_bytes(m, 0xA7B0, 2), Bytes(2, 0x00));
        EXPECT_EQ(m.get8("palette_obj1"), 0x39);
        EXPECT_EQ(m.get8("map_submode"), 0x0E);
        EXPECT_EQ(m.get8("sfx_request_pulse"), 0x05);
        EXPECT_EQ(writes_at(m, 0xFF40).back(), 0xC3);
        EXPECT_EQ(writes_at(m, 0xA468), (Bytes{0xFF, 0x15}));
        EXPECT_EQ(writes_at(m, 0xA24F), Bytes{0x00});
        EXPECT_EQ(m.target_a, 0x00);
        expect_video(m, 0x5000, 0x7A40, 0x240, 0xC7);  // rows 18-31 keep what they held
    }
}

}  // namespace
