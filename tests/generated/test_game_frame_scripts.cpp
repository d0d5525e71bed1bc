// Frame scripts: the runner of the main loop executes a level section's script of bank 0x05 to its
// end inside one pass, one command per frame, while the real VBlank handler runs once per wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kScriptBank = 0x05;
constexpr uint16_t kScriptTable = 0x411E;
constexpr uint16_t kAfterRunner = 0x0290;   // the main loop's return from the runner
constexpr uint16_t kHlSeen = 0xC0F0;        // HL as a stand-in command routine was entered
constexpr uint16_t kBlockBankSeen = 0xC0E0;  // the bank mapped while the block writer ran

const Bytes kOamDmaRoutine = {0x3E, 0xA1, 0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
const Bytes kFadeTable = {0xFF, 0xFB, 0xE7};  // the cartridge's fade values, index 0-2

// Script k starts at 05:5000 + 0x100 k.
uint16_t script_at(size_t k) { return (uint16_t)(0x5000 + 0x100 * k); }

// A stand-in that notes HL and steps it past `length` bytes, as the command routines return it.
std::string hl_noting(int length) {
    std::string code = "ld a,l\nld (0xC0F0),a\nld a,h\nld (0xC0F1),a\n";
    for (int k = 0; k < length; k++) code += "inc hl\n";
    return code + "ret";
}

// The main loop with the level-play frame, the joypad read and the VBlank handler's jobs as
// stand-ins; the runner, the frame waits, the transfers and the screen loader are the game's.
KitCart runner_cart(const std::vector<Bytes>& scripts) {
    KitCart cart;
    cart.header.min_banks = 32;  // the screen loader maps banks 0x08 and 0x13
    cart.stand_ins = {
        {"func_1fd5"},
        {"func_05d8"},
        {"func_208c"},
        {"func_387e"},
        {"func_076e", "ret", false},
        {"func_2d02"},
        // The block writer notes the bank it reads from and empties the list.
        {"func_0afe", "ld a,(0x4000)\nld (0xC0E0),a\nxor a\nld (0xAA01),a\nret"},
        {"func_2326", hl_noting(2)},
        // The screen loader's map decode and bulk copies.
        {"func_0361"},
        {"func_0336"},
    };
    Bytes table;
    for (size_t k = 0; k < scripts.size(); k++) {
        table.push_back((uint8_t)script_at(k));
        table.push_back((uint8_t)(script_at(k) >> 8));
        cart.data.push_back({kScriptBank, script_at(k), scripts[k]});
    }
    cart.data.push_back({kScriptBank, kScriptTable, table});
    cart.data.push_back({0x00, 0x21E8, kFadeTable});
    // Each bank used starts with its own number; 06:5000 and 05:6000 are transfer sources.
    for (uint8_t bank : {(uint8_t)0x01, (uint8_t)0x06, (uint8_t)0x07}) cart.data.push_back({bank, 0x4000, {bank}});
    cart.data.push_back({kScriptBank, 0x4000, {kScriptBank}});
    Bytes source(0x600);
    for (size_t k = 0; k < source.size(); k++) source[k] = (uint8_t)(k * 7 + 3);
    cart.data.push_back({0x06, 0x5000, source});
    cart.data.push_back({kScriptBank, 0x6000, source});
    return cart;
}

// Level play after start-up, at the top of the main loop, the VBlank interrupt on and the
// picture running; `mode` and `flag` are the request.
void prepare(KitMachine& m, uint8_t mode, uint8_t flag = 0) {
    m.after_start_up(0x01);
    m.poke(0xFFA0, kOamDmaRoutine);
    m.set8("game_state", 0x04);
    for (const char* name : {"screen_transition", "main_input_mode", "demo_flags", "tile_window_step",
                             "vram_copy_busy", "transfer_draw_flag", "drew_screen_flag", "drew_screen_latch",
                             "frame_update_aux", "pad_held", "pad_pressed"})
        m.set8(name, 0x00);
    m.set8("level_bank", 0x07);
    m.set8("frame_update_mode", mode);
    m.set8("frame_update_flag", flag);
    m.set8("block_update_list", 0x00, 1);
    m.set8("LCDC", 0x00);
    m.each([](OTContext* c) { std::memset(c->vram, 0, 0x2000); });
    m.set8("LCDC", 0x91);
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.set_registers({{"ime", 1}, {"pc", 0x0264}});
}

// The machine at one frame wait of the runner (right after the wait counted the frame).
struct Frame {
    Bytes ram;   // 0xA000-0xBFFF
    Bytes hram;  // 0xFF80-0xFFFE
    uint8_t wy = 0;
    uint16_t bank = 0, hl = 0;
    uint8_t at(uint16_t a) const { return a >= 0xFF80 ? hram[a - 0xFF80] : ram[a - 0xA000]; }
    uint16_t at16(uint16_t a) const { return (uint16_t)(at(a) | at((uint16_t)(a + 1)) << 8); }
};

// Runs the main loop until its next return from the runner, noting the machine at every frame
// wait on the way; `at_frame` may change the machine there.
::testing::AssertionResult run_pass(KitMachine& m, std::vector<Frame>& frames,
                                    const std::function<void(KitMachine&, size_t)>& at_frame = {}) {
    const uint16_t counter = (uint16_t)(m.prog.symbol("frame_counter") - 0xFF80);
    if (m.t->pc == kAfterRunner) {
        ::testing::AssertionResult left = m.run_until([](const OTContext* c) { return c->pc != kAfterRunner; });
        if (!left) return left;
    }
    for (;;) {
        uint8_t before = m.t->hram[counter];
        ::testing::AssertionResult ran = m.run_until(
            [&](const OTContext* c) { return c->pc == kAfterRunner || c->hram[counter] != before; });
        if (!ran) return ran;
        if (m.t->pc == kAfterRunner && m.t->hram[counter] == before) return ::testing::AssertionSuccess();
        Frame f;
        f.ram.assign(m.t->eram, m.t->eram + 0x2000);
        f.hram.assign(m.t->hram, m.t->hram + 0x7F);
        f.wy = m.peek(0xFF4A);
        f.bank = m.bank();
        f.hl = m.pair("hl");
        frames.push_back(f);
        if (at_frame) at_frame(m, frames.size() - 1);
        if (frames.size() > 400) return ::testing::AssertionFailure() << "no end after 400 frames";
    }
}

struct Write {
    uint16_t address;
    uint8_t value;
    bool operator==(const Write& o) const { return address == o.address && value == o.value; }
};
std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << std::hex << "[" << w.address << "]=" << (int)w.value;
}
std::vector<Write> writes(const KitMachine& m) {
    std::vector<Write> out;
    for (const KitBusAccess& a : m.bus_log())
        if (a.write) out.push_back({a.address, a.value});
    return out;
}
// True when `run` occurs in `all` as consecutive entries.
bool contains_run(const std::vector<Write>& all, const std::vector<Write>& run) {
    return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

void expect_request_cleared(const KitMachine& m) {
    for (const char* name : {"frame_update_mode", "frame_update_flag", "drew_screen_flag", "frame_update_aux"})
        EXPECT_EQ(m.get8(name), 0x00) << name;
}

void expect_translated(const KitMachine& m) {
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

// One command per kind ----------------------------------------------------------------------------

TEST(FrameScriptCommands, 0x2n_loads_the_end_timer_high_byte_first_and_clears_the_others) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart({{0xFF}, {0x23, 0xFF}})));
    KitMachine m(prog);
    prepare(m, 1);
    m.set8("level_mode", 0x00);
    m.set16("frame_timer", 0x0000);
    m.set8("bg_anim_period", 0x33);
    m.set16("invincible_timer", 0x4455);
    m.log_bus({{0xA28B, 0xA28B}, {0xA266, 0xA267}, {0xA299, 0xA299}, {0xA271, 0xA272}});
    std::vector<Frame> frames;
    ASSERT_TRUE(run_pass(m, frames));
    // The start's wait, then the command's.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(contains_run(writes(m), {{0xA28B, 0x0F}, {0xA267, 0x01}, {0xA266, 0x60}, {0xA299, 0x00},
                                         {0xA271, 0x00}, {0xA272, 0x00}}));
    // One VBlank since: the timer counts down from 0x0160.
    EXPECT_EQ(frames[1].at16(0xA266), 0x015F);
    EXPECT_EQ(m.get8("level_mode"), 0x0F);
    EXPECT_EQ(m.get8("bg_anim_period"), 0x00);
    EXPECT_EQ(m.peek(0xA271), 0x00);
    EXPECT_EQ(m.peek(0xA272), 0x00);
    expect_request_cleared(m);
    expect_translated(m);
}

TEST(FrameScriptCommands, simple_commands_take_effect_in_their_frame_and_step_past_their_bytes) {
    struct Case {
        const char* what;
        Bytes script;
        size_t waits;  // frame waits of the runner in all
        std::function<void(KitMachine&)> expect;
    };
    const std::vector<Case> cases = {
        {"0x1n a: the level's background palette value", {0x17, 0x5A, 0x1F, 0xA5, 0xFF}, 3,
         [](KitMachine& m) { EXPECT_EQ(m.peek(0xA80F), 0xA5); }},
        {"0x30: the low bytes alone", {0x30, 0xF0, 0x10, 0xFF}, 2,
         [](KitMachine& m) {
             EXPECT_EQ(m.get16("camera_y"), 0x01F0);
             EXPECT_EQ(m.get16("player_y"), 0x0310);
         }},
        {"0x31: 16-bit additions", {0x31, 0xF0, 0x10, 0xFF}, 2,
         [](KitMachine& m) {
             EXPECT_EQ(m.get16("camera_y"), 0x0210);
             EXPECT_EQ(m.get16("player_y"), 0x0355);
         }},
        {"0x3F: the same", {0x3F, 0xE0, 0xCB, 0xFF}, 2,
         [](KitMachine& m) {
             EXPECT_EQ(m.get16("camera_y"), 0x0200);
             EXPECT_EQ(m.get16("player_y"), 0x0410);
         }},
        {"0x5n: all palettes blank", {0x52, 0xFF}, 2,
         [](KitMachine& m) {
             for (const char* name : {"palette_bg", "palette_obj0", "palette_obj1"})
                 EXPECT_EQ(m.get8(name), 0xFF) << name;
         }},
        {"0x85: the entrance lock", {0x85, 0xFF}, 2, [](KitMachine& m) { EXPECT_EQ(m.get8("screen_lock"), 0xF5); }},
        {"0x80 then 0x8F", {0x80, 0x8F, 0xFF}, 3, [](KitMachine& m) { EXPECT_EQ(m.get8("screen_lock"), 0xFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitProgram prog;
        ASSERT_TRUE(prog.build(runner_cart({{0xFF}, c.script})));
        KitMachine m(prog);
        prepare(m, 1);
        m.set16("camera_y", 0x0120);
        m.set16("player_y", 0x0345);
        m.set8("screen_lock", 0x00);
        for (const char* name : {"palette_bg", "palette_obj0", "palette_obj1"}) m.set8(name, 0x93);
        std::vector<Frame> frames;
        ASSERT_TRUE(run_pass(m, frames));
        EXPECT_EQ(frames.size(), c.waits);
        c.expect(m);
        expect_request_cleared(m);
        EXPECT_EQ(m.get8("current_bank"), kScriptBank);
        EXPECT_EQ(m.bank(), kScriptBank);
        expect_translated(m);
    }
}

// 0x4n hands the screen byte to the screen change, then marks the drawn screen; the mark is
// latched at the exit and read as 1 for the next pass only.
TEST(FrameScriptCommands, 0x4n_runs_the_screen_change_and_the_latch_holds_for_one_pass) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart({{0xFF}, {0x41, 0x12, 0x85, 0xFF}})));
    KitMachine m(prog);
    prepare(m, 1);
    m.set8("screen_lock", 0x00);
    m.clear_calls();
    std::vector<Frame> frames;
    ASSERT_TRUE(run_pass(m, frames));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(m.call_count("func_2326"), 1);
    EXPECT_EQ(m.peek(kHlSeen) | m.peek(kHlSeen + 1) << 8, script_at(1)) << "HL at the command byte";
    EXPECT_EQ(frames[1].at(0xA24A), 0x01) << "drew_screen_flag set after the change";
    EXPECT_EQ(m.get8("screen_lock"), 0xF5) << "the next command two bytes on";
    EXPECT_EQ(m.get8("drew_screen_latch"), 0x01);
    EXPECT_EQ(m.get8("drew_screen_flag"), 0x00);
    // The next pass runs no script and clears the latch from the flag.
    std::vector<Frame> next;
    ASSERT_TRUE(run_pass(m, next));
    EXPECT_EQ(next.size(), 1u) << "only the main loop's own wait";
    EXPECT_EQ(m.get8("drew_screen_latch"), 0x00);
    expect_translated(m);
}

// 0x63 runs the screen loader, which takes 3 from the command byte and steps past it alone.
TEST(FrameScriptCommands, 0x63_runs_the_screen_loader_with_screen_3_and_consumes_one_byte) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart({{0xFF}, {0x63, 0x85, 0xFF}})));
    KitMachine m(prog);
    prepare(m, 1);
    m.set8("loader_screen", 0x00);
    m.set8("screen_lock", 0x00);
    m.clear_calls();
    std::vector<Frame> frames;
    ASSERT_TRUE(run_pass(m, frames));
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(m.get8("loader_screen"), 0x03);
    EXPECT_EQ(m.call_count("func_0361"), 1);
    EXPECT_EQ(m.get8("screen_lock"), 0xF5);
    EXPECT_EQ(m.get8("LCDC"), 0xE3) << "the loader turned the display on again";
    expect_request_cleared(m);
    expect_translated(m);
}

// 0xBn and 0x0n move the window below the view and wait, one frame per transfer step, until the
// VBlank handler has copied the whole job; the next command follows in the frame after.
TEST(FrameScriptCommands, transfers_wait_one_frame_per_step_with_the_window_out_of_view) {
    struct Case {
        const char* what;
        Bytes script;
        uint16_t destination, length, source;
        uint8_t bank;
    };
    const std::vector<Case> cases = {
        {"0xB3: short form, type 3", {0xB3, 0x06, 0x00, 0x50, 0x85, 0xFF}, 0x8B00, 0x0400, 0x5000, 0x06},
        {"0xB1: short form, type 1", {0xB1, 0x06, 0x00, 0x50, 0x85, 0xFF}, 0x9200, 0x0600, 0x5000, 0x06},
        // The full form maps the source bank before it reads on: the source is the script's bank.
        {"0x05: full form, 0x41 bytes", {0x05, 0x05, 0x00, 0x60, 0x10, 0x81, 0x41, 0x00, 0x85, 0xFF}, 0x8110, 0x0041,
         0x6000, 0x05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitProgram prog;
        ASSERT_TRUE(prog.build(runner_cart({{0xFF}, c.script})));
        KitMachine m(prog);
        prepare(m, 1);
        m.set8("WY", 0x00);
        m.set8("tile_job_mark", 0x77);
        m.set8("screen_lock", 0x00);
        std::vector<Frame> frames;
        ASSERT_TRUE(run_pass(m, frames));
        const size_t steps = (c.length + 63) / 64;
        // The start's wait, one per step, the transfer command's own and the lock command's.
        ASSERT_EQ(frames.size(), 1 + steps + 2);
        for (size_t k = 1; k <= steps; k++) {
            SCOPED_TRACE(::testing::Message() << "step " << k);
            EXPECT_EQ(frames[k].wy, 0x88);
            EXPECT_EQ(frames[k].at(0xA248), k < steps ? 0xFF : 0x00) << "vram_copy_busy";
            if (c.script[0] >= 0xB0) {
                EXPECT_EQ(frames[k].at(0xA288), 0x00) << "tile_job_mark";
            }
            EXPECT_EQ(frames[k].at(0xA2E0), 0x00) << "the next command waits for the copy";
        }
        EXPECT_EQ(frames[steps + 1].at(0xA2E0), 0x00);
        EXPECT_EQ(frames[steps + 2].at(0xA2E0), 0xF5);
        EXPECT_EQ(m.get8("tile_job_mark"), c.script[0] >= 0xB0 ? 0x00 : 0x77);
        int wrong = 0;
        for (uint16_t k = 0; k < c.length; k++) {
            wrong += m.t->vram[c.destination + k - 0x8000] != (uint8_t)(k * 7 + 3);  // both sources
        }
        EXPECT_EQ(wrong, 0);
        expect_translated(m);
    }
}

// 0xAn fades out: four waits with the old palettes, then the table entry picked by the timer's
// high nibble at each VBlank, counting down from 0x2F.
TEST(FrameScriptFade, entries_2_1_0_for_16_16_and_2_frames_39_frames_in_all) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart({{0xFF}, {0xA3, 0xFF}})));
    KitMachine m(prog);
    prepare(m, 1);
    m.set8("palette_bg", 0x93);
    m.set8("palette_obj0", 0xD2);
    m.set8("palette_obj1", 0x1E);
    m.set16("frame_timer", 0x0000);
    m.log_bus({{0xFF47, 0xFF49}});
    std::vector<Frame> frames;
    ASSERT_TRUE(run_pass(m, frames));
    ASSERT_EQ(frames.size(), 1u + 39u);
    // What each VBlank wrote to the palette registers: the start's wait, then the command's.
    std::vector<uint8_t> bgp, obp0, obp1;
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write) continue;
        (a.address == 0xFF47 ? bgp : a.address == 0xFF48 ? obp0 : obp1).push_back(a.value);
    }
    ASSERT_EQ(bgp.size(), 40u);
    ASSERT_EQ(obp0.size(), 40u);
    for (size_t k = 0; k < 40; k++) {
        SCOPED_TRACE(::testing::Message() << "VBlank " << k);
        // k = 0 the start, 1-4 the four waits, then 16 of entry 2, 16 of entry 1, 2 of entry 0,
        // and the runner's own wait after the command with entry 0 still.
        uint8_t expected = k <= 4 ? 0x93 : k <= 20 ? kFadeTable[2] : k <= 36 ? kFadeTable[1] : kFadeTable[0];
        EXPECT_EQ(bgp[k], expected);
        EXPECT_EQ(obp0[k], k <= 4 ? 0xD2 : expected);
        EXPECT_EQ(obp1.at(k), 0x1E);
    }
    EXPECT_EQ(m.get8("palette_obj1"), 0x1E);
    // The timer low byte at 0 from the command's end: the last VBlank finds it there.
    EXPECT_EQ(m.get8("frame_timer"), 0x00);
    expect_translated(m);
}

// Start and exit ----------------------------------------------------------------------------------

TEST(FrameScriptStart, without_a_request_only_the_exit_bookkeeping_runs_in_its_order) {
    for (uint8_t drew : {0x00, 0x01}) {
        KitProgram prog;
        ASSERT_TRUE(prog.build(runner_cart({{0x85, 0xFF}})));
        KitMachine m(prog);
        m.after_start_up(0x03);
        m.set8("frame_update_mode", 0x00);
        m.set8("frame_update_flag", 0x00);
        m.set8("drew_screen_flag", drew);
        m.set8("drew_screen_latch", 0x77);
        m.set8("frame_update_aux", 0x66);
        m.set8("frame_counter", 0x00);
        m.clear_calls();
        m.log_bus({{0xA249, 0xA24A}, {0xA28E, 0xA28F}, {0xA2A8, 0xA2A8}, {0x2000, 0x3FFF}, {0xA24E, 0xA24E}});
        ASSERT_TRUE(m.call("func_20a7"));
        EXPECT_EQ(writes(m), (std::vector<Write>{{0xA249, drew}, {0xA28E, 0x00}, {0xA28F, 0x00}, {0xA24A, 0x00},
                                                 {0xA2A8, 0x00}}));
        EXPECT_EQ(m.get8("frame_counter"), 0x00) << "no frame wait";
        EXPECT_TRUE(m.calls().empty());
        EXPECT_EQ(m.bank(), 0x03);
        expect_translated(m);
    }
}

TEST(FrameScriptStart, the_flag_alone_runs_script_0) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart({{0x85, 0xFF}, {0x52, 0xFF}})));
    KitMachine m(prog);
    prepare(m, 0x00, 0x01);
    m.set8("screen_lock", 0x00);
    m.set8("palette_bg", 0x93);
    std::vector<Frame> frames;
    ASSERT_TRUE(run_pass(m, frames));
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(m.get8("screen_lock"), 0xF5);
    EXPECT_EQ(m.get8("palette_bg"), 0x93);
    expect_request_cleared(m);
    expect_translated(m);
}

// An empty script still runs the start: the sprites' clean-up and one copy, one frame; the
// copy is made once per script, however long.
TEST(FrameScriptStart, the_start_costs_one_frame_and_copies_the_sprites_once) {
    for (const Bytes& script : {Bytes{0xFF}, Bytes{0x85, 0x52, 0x80, 0xFF}}) {
        SCOPED_TRACE(script.size());
        KitProgram prog;
        ASSERT_TRUE(prog.build(runner_cart({{0xFF}, script})));
        KitMachine m(prog);
        prepare(m, 1);
        m.set8("oam_fill_start", 0x2C);
        m.set8("oam_fill_offset", 0x50);
        m.fill(0xA100, 160, 0x3C);
        m.each([](OTContext* c) { std::memset(c->oam, 0, 160); });
        m.clear_calls();
        m.log_bus({{0xFF46, 0xFF46}, {0xFF8D, 0xFF8D}});
        std::vector<Frame> frames;
        ASSERT_TRUE(run_pass(m, frames));
        EXPECT_EQ(frames.size(), script.size());
        std::vector<Write> dma, fill;
        for (const Write& w : writes(m)) (w.address == 0xFF46 ? dma : fill).push_back(w);
        EXPECT_EQ(dma, (std::vector<Write>{{0xFF46, 0xA1}})) << "one copy of oam_shadow";
        ASSERT_FALSE(fill.empty());
        EXPECT_EQ(fill[0], (Write{0xFF8D, 0x2C})) << "the fill offset from oam_fill_start first";
        const std::vector<std::string> calls = m.calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                  (std::vector<std::string>{"func_1fd5", "func_05d8", "func_2d02"}))
            << "the clean-up after the level-play frame, before the first wait";
        EXPECT_EQ(m.t->oam[0], 0x3C);
        EXPECT_EQ(m.t->oam[159], 0x3C);
        expect_request_cleared(m);
        expect_translated(m);
    }
}

// The transfer leaves its source bank mapped; the runner maps bank 0x05 again before it reads the
// next command byte, where bank 0x06 holds other bytes.
TEST(FrameScriptStart, bank_5_is_selected_again_before_each_command_byte) {
    KitCart cart = runner_cart({{0xFF}});
    cart.data.push_back({kScriptBank, 0x7000, {0xB0, 0x06, 0x00, 0x50, 0x85, 0x52, 0xFF}});
    cart.data.push_back({0x06, 0x7000, Bytes(16, 0x5F)});
    cart.data.push_back({kScriptBank, kScriptTable + 2, {0x00, 0x70}});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    KitMachine m(prog);
    prepare(m, 1);
    m.set8("screen_lock", 0x00);
    m.set8("palette_obj1", 0x1E);
    m.log_bus({{0x7000, 0x700F}, {0x2000, 0x3FFF}, {0xA24E, 0xA24E}});
    std::vector<Frame> frames;
    ASSERT_TRUE(run_pass(m, frames));
    EXPECT_EQ(frames.size(), 1u + 14u + 1u + 1u + 1u);
    EXPECT_EQ(m.get8("screen_lock"), 0xF5);
    EXPECT_EQ(m.get8("palette_obj1"), 0xFF);
    // Each command byte is read right after current_bank = 5 and the bank register = 5.
    const std::vector<KitBusAccess>& log = m.bus_log();
    int commands = 0;
    for (size_t k = 0; k < log.size(); k++) {
        const KitBusAccess& a = log[k];
        if (a.write || (a.address != 0x7000 && a.address != 0x7004 && a.address != 0x7005 && a.address != 0x7006))
            continue;
        if (k > 0 && log[k - 1].write) {  // the byte's first read follows the selection
            commands++;
            ASSERT_GE(k, 2u);
            EXPECT_EQ((Write{log[k - 2].address, log[k - 2].value}), (Write{0xA24E, 0x05})) << a;
            EXPECT_EQ((Write{log[k - 1].address, log[k - 1].value}), (Write{0x2100, 0x05})) << a;
        }
    }
    EXPECT_EQ(commands, 4);
    expect_translated(m);
}

// During the waits the VBlank handler takes its frame-script path: a queued block list is written
// with the level's bank selected, and no sprites are copied.
TEST(FrameScriptStart, the_vblank_handler_writes_queued_strips_during_the_waits) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(runner_cart({{0xFF}, {0x52, 0x80, 0x85, 0xFF}})));
    KitMachine m(prog);
    prepare(m, 1);
    m.log_bus({{0xFF46, 0xFF46}});
    m.clear_calls();
    std::vector<Frame> frames;
    // A strip queued at the second and the third wait.
    ASSERT_TRUE(run_pass(m, frames, [](KitMachine& mm, size_t k) {
        if (k == 1 || k == 2) mm.set8("block_update_list", 0x98, 1);
    }));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(m.call_count("func_0afe"), 2);
    EXPECT_EQ(m.call_count("func_387e"), 0) << "not the ordinary path";
    EXPECT_EQ(m.call_count("func_208c"), 4) << "the sound tick once a frame";
    EXPECT_EQ(m.get8("current_bank"), kScriptBank);
    EXPECT_EQ(m.get8("block_update_list", 1), 0x00);
    EXPECT_EQ(m.peek(kBlockBankSeen), 0x07) << "written from the level's bank";
    EXPECT_EQ(writes(m).size(), 1u) << "the runner's own sprite copy only";
    expect_translated(m);
}

// Level play with a script ------------------------------------------------------------------------

// The camera code, as far as the script needs it: when the player enters another screen column,
// a screen-to-screen move to the right starts and the section lookup runs; the move is over by
// the next frame. 0xFFF0 keeps the column seen last.
const char* kCamera = R"(
.section 00:3fc0
func_3fc0:
        xor a
        ld (screen_transition),a
        ldh a,(player_x+1)
        ld hl,0xFFF0
        cp (hl)
        ret z
        ld (hl),a
        ld a,0x01
        ld (screen_transition),a
        jp func_0f0e
)";

TEST(FrameScriptLevelPlay, a_section_starts_a_script_with_a_screen_change_and_a_transfer_in_300_frames) {
    KitCart cart;
    cart.header.min_banks = 16;
    cart.listings = {kPlayerUpdateCopy, kCamera};
    for (const char* name :
         {"func_2080", "func_1fd5", "func_208c", "func_076e", "func_387e", "func_2c64", "func_087c", "func_2065",
          "func_2d0d", "func_2c85", "func_2d80", "func_3756", "func_2a5b", "func_02_4000", "func_2d02", "func_2741",
          "func_315f", "func_3080", "func_0ff5", "func_14a9", "func_1272", "func_160d", "func_14fd", "func_16cf",
          "func_0fc2", "func_118c", "func_31a2", "func_3454", "func_331f", "func_3252", "func_14d8", "func_2c6f",
          "func_2c7a", "func_3738", "func_2c10", "func_200f"})
        cart.stand_ins.push_back({name});
    cart.stand_ins.push_back(kPlayerUpdateStandIn);
    cart.stand_ins.push_back({"func_0b2d", "jp func_3fc0"});
    cart.stand_ins.push_back({"func_0afe", "xor a\nld (0xAA01),a\nret"});
    // The level start's sprite clear, tile load, map decode, row streaming, status bar and object
    // list.
    for (const char* name : {"func_2d44", "func_066c", "func_0361", "func_08b0", "func_07de", "func_03_6bbb"})
        cart.stand_ins.push_back({name});
    cart.call_log = 0xAE00;  // the block map fills work RAM
    // Every table step is +1: the player walks one pixel a frame. Script 1 draws the screen the
    // player is on (row 1, column 2) and loads a tile set of type 3 from 06:5000.
    cart.data = {{0x00, 0x1A02, Bytes(0x200, 0x01)},
                 {kScriptBank, kScriptTable, {0x00, 0x50, 0x00, 0x51}},
                 {kScriptBank, 0x5000, {0xFF}},
                 {kScriptBank, 0x5100, {0x41, 0x12, 0xB3, 0x06, 0x00, 0x50, 0xFF}}};
    Bytes source(0x400);
    for (size_t k = 0; k < source.size(); k++) source[k] = (uint8_t)(k * 7 + 3);
    cart.data.push_back({0x06, 0x5000, source});
    // The level's per-level bytes (scroll-up, autoscroll, player flags) all 0; its bank 0x09 with
    // its two record tables, all 0.
    cart.data.push_back({0x00, 0x1F54, Bytes(0x60, 0x00)});
    cart.data.push_back({0x09, 0x4000, {0x00, 0x41, 0x00, 0x44}});
    cart.data.push_back({0x09, 0x4100, Bytes(0x600, 0x00)});
    KitProgram prog;
    ASSERT_TRUE(prog.build(cart));
    for (uint16_t entry : {0x20A7, 0x2205, 0x2326, 0x0F0E, 0x272B, 0x0A38, 0x05D8})
        ASSERT_TRUE(prog.listed.count({0, entry})) << std::hex << entry;
    KitMachine m(prog);
    // Power-on to the main loop, the level start of states 0x02 and 0x03 from a level header that
    // puts the player 0x60 pixels left of screen column 2, then level play on a floor of solid
    // blocks under the player's feet (block row 0x12 for a player at y 0x0104).
    ASSERT_TRUE(m.run_until([](const OTContext* c) { return c->pc == 0x0264; }));
    m.poke(0xA800, {0x04, 0x01, 0xA0, 0x01,  // player start Y and X
                    0x04, 0x01, 0xA0, 0x01,  // camera Y and X
                    0x11, 0x22, 0x33, 0x00, 0x50, 0x09,
                    0x07,                    // music
                    0xE4, 0xD2, 0x93,        // palettes
                    0x00, 0x03});
    m.set8("level_number", 0x03);
    m.set8("fade_to_cutscene", 0x00);
    m.set8("game_state", 0x02);
    const uint16_t state_at = (uint16_t)(prog.symbol("game_state") - 0xFF80);
    ASSERT_TRUE(m.run_until([&](const OTContext* c) { return c->hram[state_at] == 0x04; }, 4000000));
    EXPECT_EQ(m.get16("player_x"), 0x01A0);
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get16("camera_x"), 0x01A0);
    m.fill(0xB000, 0x3000, 0x60);
    m.fill(0xB000 + 0x12 * 0x100, 0x100, 0x10);
    m.fill(0xA900, 0x100, 0x00);
    m.set8("level_table_a900", 0x01, 0x12);  // section (row 1, column 2): script 1
    m.poke(0xFFF0, {0x01});
    m.set8("player_x_speed", 0x80);
    m.set8("player_on_ground", 0xFF);
    m.set8("player_jump_step", 0x00);
    m.set8("player_power", 0x00);
    m.set8("player_auto_move", 0x00);
    m.set8("level_mode", 0x00);
    m.set8("level_bank", 0x07);
    m.set8("demo_flags", 0x00);
    m.set8("pad_held", 0x10);  // Right held; the joypad read is a stand-in, so it stays held
    m.set8("pad_pressed", 0x00);
    m.set8("game_state", 0x04);
    m.clear_calls();
    int updates = 0, scripted = 0, latched = 0;
    uint16_t x_at_script = 0;
    for (int frame = 0; frame < 300; frame++) {
        m.clear_calls();
        ASSERT_TRUE(m.run_frames(1)) << "frame " << frame;
        ASSERT_EQ(m.get8("game_state"), 0x04) << "frame " << frame;
        updates += m.call_count("func_3080");
        if (m.get8("frame_update_mode") != 0 && x_at_script == 0) x_at_script = m.get16("player_x");
        scripted += m.call_count("func_0afe");
        latched += m.get8("drew_screen_latch");
    }
    // The script started where the player entered column 2.
    EXPECT_EQ(x_at_script, 0x0200);
    // Three column strips written by the VBlank handler; the screen byte kept the player's screen.
    EXPECT_EQ(scripted, 3);
    EXPECT_EQ(m.get16("player_y"), 0x0104);
    EXPECT_EQ(m.get8("frame_update_mode"), 0x00);
    EXPECT_EQ(m.get8("vram_copy_busy"), 0x00);
    EXPECT_EQ(m.get8("WY"), 0x88);
    int wrong = 0;
    for (uint16_t k = 0; k < 0x400; k++) wrong += m.t->vram[0x0B00 + k] != source[k];
    EXPECT_EQ(wrong, 0) << "the tile set at 0x8B00";
    // While the script ran no player update did: the frames it took are missing.
    EXPECT_LT(updates, 300 - 16);
    EXPECT_GT(updates, 200);
    EXPECT_GE(latched, 1);
    EXPECT_TRUE(m.fallbacks_at_listed.empty());
    for (const auto& site : m.listed_fallback_sites())
        ADD_FAILURE() << "the fallback inventory holds listed " << std::hex << site.first << ":" << site.second;
}

}  // namespace
