// The title screen of bank 0x05 (set-up, loop, the attract demo's start, the sprite clear) and
// the end screen of bank 0x0C (set-up and frame handler), reached through the game-state
// dispatch, translated and interpreted in lockstep.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/game_kit.h"
#include "tests/support/sprite_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDemoLevels[4] = {0x11, 0x07, 0x15, 0x02};

// Tagged bytes: every byte of a block differs from its neighbours and from the other blocks.
Bytes tagged(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t k = 0; k < n; k++) b[k] = (uint8_t)(k * 7 + (k >> 8) * 13 + seed);
    return b;
}

Bytes demo_page(int n) {
    Bytes page = tagged(0x100, (uint8_t)(0x40 * n + 3));
    if (n == 2) {  // demo 2 plays nothing for two frames, then ends
        page[0] = 0x00, page[1] = 0x02, page[2] = 0xFF;
    }
    return page;
}

// The cartridge's pictures and scripts, and stand-ins for the start-up's services, the sound
// driver and the level start; the dispatch, the trampolines, the VBlank handler, the demo
// playback and the home-bank copies are the game's.
KitCart screens_cart() {
    KitCart cart;
    for (const char* name : {"func_2080", "func_1fd5", "func_208c", "func_20a7", "func_0afe", "func_387e",
                             "func_076e", "func_04_402d", "func_2cec"})
        cart.stand_ins.push_back({name, "ret", true});
    cart.data = {{0x05, 0x41DE, tagged(0x1800, 0x21)},   // tile set
                 {0x05, 0x59DE, tagged(0x400, 0x5B)},    // title map
                 {0x05, 0x411A, Bytes(kDemoLevels, kDemoLevels + 4)},
                 {0x0C, 0x688A, tagged(0x300, 0x9E)}};  // end screen map
    for (int n = 0; n < 4; n++) cart.data.push_back({0x05, (uint16_t)(0x7F00 - 0x100 * n), demo_page(n)});
    return cart;
}

KitProgram& program() {
    static KitProgram prog;
    static bool built = prog.build(screens_cart());
    EXPECT_TRUE(built);
    return prog;
}

// Puts the shared program back to the first form of a listing's open places when a test ends.
struct FirstFormsAfter {
    const char* file;
    ~FirstFormsAfter() { program().hold_alternative(0, {file}); }
};

Bytes vram(const KitMachine& m, uint16_t address, size_t n) {
    return Bytes(m.t->vram + (address - 0x8000), m.t->vram + (address - 0x8000) + n);
}

Bytes ram(const KitMachine& m, uint16_t address, size_t n) {
    Bytes b;
    for (size_t k = 0; k < n; k++) b.push_back(m.peek((uint16_t)(address + k)));
    return b;
}

Bytes rom(uint8_t bank, uint16_t address, size_t n) {
    for (const AsmCartData& d : screens_cart().data)
        if (d.bank == bank && d.address <= address && address + n <= d.address + d.bytes.size())
            return Bytes(d.bytes.begin() + (address - d.address), d.bytes.begin() + (address - d.address + n));
    ADD_FAILURE() << "no data at " << std::hex << address;
    return {};
}

std::vector<KitBusAccess> writes(const KitMachine& m) {
    std::vector<KitBusAccess> w;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) w.push_back(a);
    return w;
}

// Sets the machines to run one pass of the state dispatch from the trampoline, in `state`.
void start_dispatch(KitMachine& m, uint8_t state) {
    m.set8("game_state", state);
    uint16_t dispatch = m.prog.symbol("func_02ad");
    m.poke(m.trampoline, {0xCD, (uint8_t)dispatch, (uint8_t)(dispatch >> 8), 0x40});
    m.each([&](OTContext* c) { c->pc = m.trampoline; });
}

::testing::AssertionResult run_to(KitMachine& m, uint16_t pc, uint64_t* cycles = nullptr) {
    ::testing::AssertionResult ok = m.run_until([pc](const OTContext* c) { return c->pc == pc; });
    if (cycles) *cycles = m.t->total_cycles;
    return ok;
}

// The code's layout: resumption at 05:4062, 05:4069, 05:4071 and 05:4101 lands on instructions
// of the set-up and of the demo start, whose bytes before them are operands; 0C:4777-477A is a
// table in front of the end screen's set-up.
TEST(TitleScreenLayout, resume_points_start_instructions_behind_operand_bytes_and_the_table_holds_no_code) {
    KitProgram& prog = program();
    EXPECT_TRUE(kit_operand_bytes(prog, 0x05, {{0x4060, 0x4061}, {0x4068, 0x4068}, {0x4070, 0x4070}, {0x40FF, 0x4100}}));
    for (uint16_t resume : {0x4062, 0x4069, 0x4071, 0x4101, 0x410B})
        EXPECT_NE(prog.item_at(0x05, resume), nullptr) << std::hex << resume;
    EXPECT_TRUE(kit_no_instruction_starts(prog, 0x0C, {{0x4777, 0x477A}}));
}

// Title set-up ------------------------------------------------------------------------------------

TEST(TitleScreenSetUp, through_the_dispatch_loads_the_picture_places_the_window_and_starts_the_loop) {
    KitMachine m(program());
    m.after_start_up(0x01);  // the LCD is on
    m.each([](OTContext* c) {
        std::memset(c->vram, 0x3C, 0x2000);  // window map 0x9C00-0x9FFF among them
    });
    m.set8("scroll_x", 0x5A);
    m.set8("scroll_y", 0x66);
    m.set8("palette_obj1", 0x93);
    m.set8("music_request", 0x00);
    m.log_bus({{0xFF40, 0xFF40}, {0xFF4A, 0xFF4B}, {0xA266, 0xA267}, {0xA2B0, 0xA2B0}, {0xA468, 0xA468},
               {0xFF9B, 0xFF9B}, {0x9800, 0x9BFF}});
    start_dispatch(m, 0x00);
    uint64_t loop_start = 0, loop_end = 0;
    ASSERT_TRUE(run_to(m, 0x404C, &loop_start));
    ASSERT_TRUE(run_to(m, 0x4054, &loop_end));
    EXPECT_EQ(loop_end - loop_start, 0x3FFu * 48 + 44);  // 48 cycles a byte, 44 for the last
    ASSERT_TRUE(run_to(m, (uint16_t)(m.trampoline + 3)));

    EXPECT_EQ(vram(m, 0x8000, 0x1800), rom(0x05, 0x41DE, 0x1800));
    EXPECT_EQ(vram(m, 0x9800, 0x400), rom(0x05, 0x59DE, 0x400));
    EXPECT_EQ(vram(m, 0x9C00, 0x400), Bytes(0x400, 0x3C));  // the window map is left alone
    EXPECT_EQ(m.peek(0xFF4B), 0x07);
    EXPECT_EQ(m.peek(0xFF4A), 0x88);
    EXPECT_EQ(m.peek(0xFF40), 0xC3);
    EXPECT_EQ(m.get8("scroll_y"), 0x00);
    EXPECT_EQ(m.get16("frame_timer"), 0x0540);
    EXPECT_EQ(m.get8("music_request"), 0xFF);
    EXPECT_EQ(m.get8("game_state"), 0x01);
    EXPECT_EQ(m.get8("scroll_x"), 0x5A);
    EXPECT_EQ(m.get8("palette_obj1"), 0x93);
    EXPECT_EQ(m.get8("current_bank"), 0x05);

    std::vector<KitBusAccess> w = writes(m);
    std::vector<KitBusAccess> map;
    std::vector<std::pair<uint16_t, uint8_t>> after_map;
    for (const KitBusAccess& a : w) {
        if (a.address >= 0x9800 && a.address <= 0x9BFF)
            map.push_back(a);
        else if (!map.empty())
            after_map.push_back({a.address, a.value});
    }
    ASSERT_EQ(map.size(), 0x400u);
    for (size_t k = 1; k < map.size(); k++) ASSERT_EQ(map[k].cycle - map[k - 1].cycle, 48u) << map[k];
    // In order: WX, WY, the vertical scroll, the display on, the timer's high byte first, the
    // stop of all sound, the title loop's state.
    std::vector<std::pair<uint16_t, uint8_t>> order = {{0xFF4B, 0x07}, {0xFF4A, 0x88}, {0xA2B0, 0x00},
                                                       {0xFF40, 0xC3}, {0xA267, 0x05}, {0xA266, 0x40},
                                                       {0xA468, 0xFF}, {0xFF9B, 0x01}};
    EXPECT_EQ(after_map, order);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// Title loop --------------------------------------------------------------------------------------

struct LoopCase {
    uint8_t timer_high, pressed, state_after;
};

TEST(TitleScreenLoop, start_alone_after_the_first_frames_opens_the_save_slots_and_the_timeout_starts_the_demo) {
    const LoopCase cases[] = {
        {5, 0x08, 0x01},  // Start is not looked at yet
        {4, 0x08, 0x19},  // Start alone
        {4, 0x09, 0x01},  // Start with another button
        {1, 0x08, 0x19},
        {0, 0x08, 0x0B},  // the timeout comes first: the demo
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "timer high " << (int)c.timer_high << ", pressed " << (int)c.pressed);
        KitMachine m(program());
        m.after_start_up(0x01);
        m.set16("frame_timer", (uint16_t)(c.timer_high << 8 | 0x80));
        m.set8("pad_pressed", c.pressed);
        m.set8("demo_index", 0);
        m.set8("palette_bg", 0x00);
        m.set8("palette_obj0", 0x00);
        m.set8("oam_fill_offset", 0x00);
        m.fill(0xC000, 0xA0, 0x77);
        m.fill(0xA100, 0xA0, 0x55);
        m.log_bus({{0xC000, 0xC000}, {0xA27E, 0xA27F}});
        start_dispatch(m, 0x01);
        ASSERT_TRUE(run_to(m, (uint16_t)(m.trampoline + 3)));
        // The handler clears the work RAM, the loop clears it again, then bg palette, obj palette 0.
        std::vector<std::pair<uint16_t, uint8_t>> order = {{0xC000, 0x00}, {0xC000, 0x00}, {0xA27E, 0xE4}, {0xA27F, 0xD0}};
        std::vector<std::pair<uint16_t, uint8_t>> got;
        for (const KitBusAccess& a : writes(m)) got.push_back({a.address, a.value});
        EXPECT_EQ(got, order);
        EXPECT_EQ(m.get8("game_state"), c.state_after);
        EXPECT_EQ(m.get8("demo_flags"), c.state_after == 0x0B ? 0x0F : 0x00);
        EXPECT_EQ(m.get8("palette_bg"), 0xE4);
        EXPECT_EQ(m.get8("palette_obj0"), 0xD0);
        EXPECT_EQ(ram(m, 0xC000, 0xA0), Bytes(0xA0, 0x00));
        EXPECT_EQ(ram(m, 0xA100, 0xA0), Bytes(0xA0, 0x00));
    }
}

TEST(TitleScreenDemoStart, copies_the_script_page_of_the_demo_and_its_level_then_starts_the_level) {
    struct Case {
        uint8_t index;
        int form;  // the open form of the table offset the cartridge holds
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {6, 0}, {6, 1}};
    FirstFormsAfter restore{"body_05_407c"};
    for (const Case& c : cases) {
        uint8_t index = c.index;
        SCOPED_TRACE(testing::Message() << "demo_index " << (int)index << ", form " << c.form + 1);
        int n = index & 3;
        program().hold_alternative(c.form, {"body_05_407c"});
        KitMachine m(program());
        m.after_start_up(0x01);
        m.set16("frame_timer", 0x0001);
        m.set8("pad_pressed", 0x00);
        m.set8("demo_index", index);
        m.fill(0xA300, 0x100, 0xEE);
        m.set8("demo_script_ptr", 0x33);
        m.set8("frame_counter", 0x44);
        m.set8("level_number", 0x00);
        m.set8("music_request", 0x00);
        m.log_bus({{0xA2CE, 0xA2CF}, {0xFF97, 0xFF97}, {0xA269, 0xA269}, {0xA468, 0xA468}, {0xFF9B, 0xFF9B}});
        start_dispatch(m, 0x01);
        uint64_t copy_start = 0, copy_end = 0;
        ASSERT_TRUE(run_to(m, 0x40DE, &copy_start));
        ASSERT_TRUE(run_to(m, 0x40E5, &copy_end));
        EXPECT_EQ(copy_end - copy_start, 0xFFu * 44 + 40);  // 44 cycles a byte, 40 for the last
        ASSERT_TRUE(run_to(m, (uint16_t)(m.trampoline + 3)));
        EXPECT_EQ(ram(m, 0xA300, 0x100), demo_page(n));
        EXPECT_EQ(m.get8("level_number"), kDemoLevels[n]);
        EXPECT_EQ(m.get8("demo_flags"), 0x0F);
        EXPECT_EQ(m.get8("demo_script_ptr"), 0x00);
        EXPECT_EQ(m.get8("frame_counter"), 0x00);
        EXPECT_EQ(m.get8("music_request"), 0xFF);
        EXPECT_EQ(m.get8("game_state"), 0x0B);
        EXPECT_EQ(m.get8("demo_index"), index);
        std::vector<std::pair<uint16_t, uint8_t>> order = {{0xA2CE, 0x0F}, {0xA2CF, 0x00}, {0xFF97, 0x00},
                                                           {0xA269, kDemoLevels[n]}, {0xA468, 0xFF}, {0xFF9B, 0x0B}};
        std::vector<std::pair<uint16_t, uint8_t>> got;
        for (const KitBusAccess& a : writes(m)) got.push_back({a.address, a.value});
        EXPECT_EQ(got, order);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// From power-on: the title runs out, demo 2 plays to its end mark, the game restarts and the
// title comes back with the next demo chosen.
TEST(TitleScreenDemoStart, the_demo_s_end_mark_restarts_the_game_and_the_title_returns_with_the_next_demo) {
    KitMachine m(program());
    ASSERT_TRUE(run_to(m, 0x407C));  // the first pass of the title loop
    EXPECT_EQ(m.bank(), 0x05);
    m.set16("frame_timer", 0x0101);
    m.set8("demo_index", 0x02);
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x01E5; }, 6000000));
    EXPECT_GE(m.call_count("func_2cec"), 1);  // the level start ran while the demo played
    EXPECT_EQ(m.get8("level_number"), kDemoLevels[2]);
    ASSERT_TRUE(run_to(m, 0x4043));
    EXPECT_EQ(m.get8("demo_index"), 0x03);
    EXPECT_EQ(m.get8("game_state"), 0x00);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

// Sprite clear ------------------------------------------------------------------------------------

TEST(TitleSpriteClear, zeroes_the_shadow_from_the_fill_offset_on_and_at_least_one_byte) {
    struct Case {
        uint8_t offset;
        int form;  // the open order of HL's bytes the cartridge holds
    };
    const Case cases[] = {{0x00, 0}, {0x9C, 1}, {0x9F, 2}, {0x00, 2}};
    FirstFormsAfter restore{"body_05_410c"};
    for (const Case& c : cases) {
        uint8_t offset = c.offset;
        SCOPED_TRACE(testing::Message() << "offset " << (int)offset << ", form " << c.form + 1);
        program().hold_alternative(c.form, {"body_05_410c"});
        KitMachine m(program());
        m.after_start_up(0x05);
        m.fill(0xA100, 0xA0, 0x55);
        m.set8("oam_fill_offset", offset);
        m.poke(m.trampoline, {0xCD, 0x0C, 0x41, 0x40});  // call 05:410C
        m.each([&](OTContext* c) { c->pc = m.trampoline; });
        uint64_t loop_start = 0, loop_end = 0;
        ASSERT_TRUE(run_to(m, 0x4112, &loop_start));
        ASSERT_TRUE(run_to(m, 0x4119, &loop_end));
        EXPECT_EQ(loop_end - loop_start, (0xA0u - offset - 1) * 36 + 32);
        ASSERT_TRUE(run_to(m, (uint16_t)(m.trampoline + 3)));
        EXPECT_EQ(ram(m, 0xA100, offset), Bytes(offset, 0x55));
        EXPECT_EQ(ram(m, (uint16_t)(0xA100 + offset), 0xA0u - offset), Bytes(0xA0u - offset, 0x00));
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

// End screen --------------------------------------------------------------------------------------

TEST(EndScreenSetUp, loads_the_picture_clears_the_sprites_and_starts_the_timer) {
    KitMachine m(program());
    m.after_start_up(0x01);
    m.each([](OTContext* c) { std::memset(c->vram, 0x3C, 0x2000); });
    m.fill(0xA100, 0xA0, 0x55);
    m.set8("palette_bg", 0x1B);
    m.set8("palette_obj0", 0x2C);
    m.set8("palette_obj1", 0x3D);
    m.log_bus({{0xFF40, 0xFF40}, {0xA266, 0xA267}, {0xFF9B, 0xFF9B}});
    start_dispatch(m, 0x20);
    ASSERT_TRUE(run_to(m, 0x4781));
    EXPECT_EQ(m.bank(), 0x0C);  // back from the tile load
    EXPECT_EQ(m.get8("current_bank"), 0x0C);
    ASSERT_TRUE(run_to(m, (uint16_t)(m.trampoline + 3)));

    EXPECT_EQ(vram(m, 0x8000, 0x800), Bytes(0x800, 0x3C));
    EXPECT_EQ(vram(m, 0x8800, 0x1000), rom(0x05, 0x41DE, 0x1000));
    EXPECT_EQ(vram(m, 0x9800, 0x300), rom(0x0C, 0x688A, 0x300));
    EXPECT_EQ(vram(m, 0x9B00, 0x500), Bytes(0x500, 0x3C));  // the map's last rows and the window map
    EXPECT_EQ(ram(m, 0xA100, 0xA0), Bytes(0xA0, 0x00));
    EXPECT_EQ(m.peek(0xFF40), 0xC3);
    EXPECT_EQ(m.get16("frame_timer"), 0x04FF);
    EXPECT_EQ(m.get8("game_state"), 0x21);
    EXPECT_EQ(m.get8("palette_bg"), 0x1B);
    EXPECT_EQ(m.get8("palette_obj0"), 0x2C);
    EXPECT_EQ(m.get8("palette_obj1"), 0x3D);
    // In order: the display off, then on, the timer's high byte first, the next state.
    std::vector<KitBusAccess> w = writes(m);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].address, 0xFF40);
    EXPECT_EQ(w[0].value & 0x80, 0x00);
    std::vector<std::pair<uint16_t, uint8_t>> got;
    for (size_t k = 1; k < w.size(); k++) got.push_back({w[k].address, w[k].value});
    std::vector<std::pair<uint16_t, uint8_t>> order = {{0xFF40, 0xC3}, {0xA267, 0x04}, {0xA266, 0xFF}, {0xFF9B, 0x21}};
    EXPECT_EQ(got, order);
}

struct EndCase {
    uint16_t timer;
    uint8_t pressed;
    bool restarts;
};

TEST(EndScreenHandler, the_timeout_or_start_alone_restarts_the_game_and_the_title_follows) {
    const EndCase cases[] = {
        {0x0000, 0x00, true},
        {0x0100, 0x00, false},  // both bytes count
        {0x04FE, 0x08, true},
        {0x04FE, 0x09, false},
    };
    Bytes records = tagged(0x100, 0x17);
    for (const EndCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "timer " << c.timer << ", pressed " << (int)c.pressed);
        KitMachine m(program());
        m.after_start_up(0x0C);
        m.poke(0xA000, records);
        m.set16("frame_timer", c.timer);
        m.set8("pad_pressed", c.pressed);
        start_dispatch(m, 0x21);
        uint16_t back = (uint16_t)(m.trampoline + 3);
        ASSERT_TRUE(m.run_until([back](const OTContext* x) { return x->pc == back || x->pc == 0x01E5; }));
        if (!c.restarts) {
            EXPECT_EQ(m.t->pc, back);
            EXPECT_EQ(m.get8("game_state"), 0x21);
            continue;
        }
        ASSERT_EQ(m.t->pc, 0x01E5);
        ASSERT_TRUE(run_to(m, 0x0264));  // the main loop
        EXPECT_EQ(m.t->sp, 0xA8FF);
        ASSERT_TRUE(run_to(m, 0x4043));  // the title's set-up in the next pass
        EXPECT_EQ(m.bank(), 0x05);
        EXPECT_EQ(ram(m, 0xA000, 0x100), records);
        EXPECT_EQ(m.get8("game_state"), 0x00);
    }
}

}  // namespace
