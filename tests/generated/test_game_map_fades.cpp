// The world map's frame wait and its palette fades, run with the real VBlank path of the world
// map (the handler, its far jump and the store of map_vblank_done; the map's own VBlank effects
// stand in as a jump to the handler's tail) and a stand-in for the sound driver's frame that
// counts its calls. Translated and interpreted in lockstep; the bus-access log gives the order
// of the flag, palette, table, STAT and background-map accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Log = std::vector<KitBusAccess>;

// The known video timing: a frame is 154 lines of 456 dots, one dot per cycle from power-on at
// the first dot of line 0; the VBlank (and its interrupt request) begins with line 144.
constexpr uint64_t kFrame = 154 * 456;
constexpr uint64_t kVBlankStart = 144 * 456;

// Work RAM the stand-in of the sound driver uses: the ticks so far, the tick after which it turns
// the LCD off (0: never), and a switch that makes a tick last until the next VBlank begins.
constexpr uint16_t kTicks = 0xC100;
constexpr uint16_t kLcdOffAfter = 0xC101;
constexpr uint16_t kLongTick = 0xC102;
constexpr uint16_t kIdleLoop = 0xDF00;

constexpr uint16_t kFadeOutObj = 0x6A53;  // five distinct bytes, the first never read
constexpr uint16_t kFadeInObj = 0x6A5A;   // ten distinct bytes, the first two never read
const std::vector<uint8_t> kFadeOutObjBytes = {0x11, 0x22, 0x33, 0x44, 0x55};
const std::vector<uint8_t> kFadeInObjBytes = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};

const char kSoundTick[] = R"(ld hl,0xC100
        inc (hl)
        ld a,(0xC101)
        cp (hl)
        jr nz,.lcd_kept
        xor a
        ldh (LCDC),a
.lcd_kept:
        ld a,(0xC102)
        and a
        ret z
.to_143:
        ldh a,(LY)
        cp 0x8F
        jr nz,.to_143
.to_144:
        ldh a,(LY)
        cp 0x90
        jr nz,.to_144
        ret)";

KitCart fades_cart() {
    KitCart cart;
    cart.stand_ins = {
        {"func_04_4030", kSoundTick},
        {"func_0f_6aff", "jp func_01c5", false},
    };
    cart.data = {{0x0F, kFadeOutObj, kFadeOutObjBytes}, {0x0F, kFadeInObj, kFadeInObjBytes}};
    return cart;
}

KitProgram& fades_program() {
    static KitProgram prog;
    static bool built = false;
    if (!built) {
        EXPECT_TRUE(prog.build(fades_cart()));
        built = true;
    }
    return prog;
}

// The world map running (state 0x0C, bank 0x0F current and mapped), the VBlank interrupt enabled
// in IE but interrupts off, no request pending, the OAM-DMA routine in HRAM.
void prepare(KitMachine& m) {
    m.after_start_up(0x0F);
    prepare_map_vblank_path(m);
    m.set8("map_vblank_done", 0x00);
    m.poke(kTicks, {0, 0, 0});
    m.poke(kIdleLoop, {0x18, 0xFE});  // jr to itself
    m.set8("IE", 0x01);
    m.set8("IF", 0x00);
    m.clear_calls();
}

// Idles (interrupts off) until the machine's clock reaches `cycle`, with no interrupt request
// left from before the last 1000 cycles.
::testing::AssertionResult idle_until(KitMachine& m, uint64_t cycle) {
    m.each([](OTContext* c) {
        c->pc = kIdleLoop;
        c->halted = 0;
    });
    ::testing::AssertionResult early = m.run_until([&](const OTContext* c) { return c->total_cycles + 1000 >= cycle; });
    if (!early) return early;
    m.set8("IF", 0x00);
    return m.run_until([&](const OTContext* c) { return c->total_cycles >= cycle; });
}

struct Observed {
    std::vector<uint8_t> ime_at_tick;      // IME at each entry of the driver's frame
    std::vector<uint16_t> interrupted_at;  // the return address of each interrupt taken
    uint64_t returned = 0;                 // cycle of the return to the caller
};

// Calls the routine at `address` of the mapped bank 0x0F from the work-RAM trampoline, noting
// what the run does at the driver's frame and at the interrupt vector.
::testing::AssertionResult run_call(KitMachine& m, uint16_t address, Observed* seen,
                                    const std::function<bool()>& enough = nullptr) {
    uint16_t at = m.trampoline;
    m.poke(at, {0xCD, (uint8_t)address, (uint8_t)(address >> 8), 0x40});  // call; ld b,b
    m.each([&](OTContext* c) {
        c->pc = at;
        c->halted = 0;
    });
    uint16_t stop = (uint16_t)(at + 4);
    uint16_t last_pc = at;
    ::testing::AssertionResult ran = m.run_until([&](const OTContext* c) {
        if (c->pc == 0x4030 && last_pc != 0x4030 && m.bank() == 0x04) seen->ime_at_tick.push_back(c->ime);
        // The handler's first steps (the vector's jump, the DI) leave the return address on top.
        auto entering = [](uint16_t pc) { return pc == 0x0040 || pc == 0x0154 || pc == 0x0155; };
        if (entering(c->pc) && !entering(last_pc))
            seen->interrupted_at.push_back((uint16_t)(m.peek(c->sp) | m.peek((uint16_t)(c->sp + 1)) << 8));
        last_pc = c->pc;
        return (c->stopped && c->pc == stop) || (enough && enough());
    }, 3000000);
    seen->returned = m.t->total_cycles;
    return ran;
}

Log writes_to(const Log& log, uint16_t address) {
    Log out;
    for (const KitBusAccess& a : log)
        if (a.write && a.address == address) out.push_back(a);
    return out;
}

// The waits begun before `cycle`: the frame wait's stores of 0 in map_vblank_done.
int waits_before(const Log& log, uint64_t cycle) {
    int n = 0;
    for (const KitBusAccess& a : log)
        if (a.write && a.address == 0xA785 && a.value == 0 && a.cycle < cycle) n++;
    return n;
}

uint64_t first_vblank_after(uint64_t cycle) {
    uint64_t start = cycle / kFrame * kFrame + kVBlankStart;
    return start > cycle ? start : start + kFrame;
}

TEST(GameMapFades, each_frame_wait_ends_after_the_first_vblank_begun_after_its_clear) {
    struct Row {
        const char* what;
        int64_t start;       // the call's first cycle, relative to the first VBlank
        uint8_t flag;        // map_vblank_done at entry
        bool vblank_first;   // a VBlank begun before the call (or during its first instruction)
                             // runs before the clear
        bool long_tick;      // the driver's frame lasts until the next VBlank begins
    } rows[] = {
        {"mid-frame, flag clear", -30000, 0, false, false},
        {"mid-frame, a stale 1", -30000, 1, false, false},
        {"a VBlank just before, its request pending", 40, 0, true, false},
        {"a VBlank just before, a stale 1", 40, 1, true, false},
        {"a VBlank begins during the call instruction", -12, 0, true, false},
        {"a VBlank begins right after the clear", -80, 0, false, false},
        {"a VBlank begins during the driver's frame", -30000, 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KitMachine m(fades_program());
        prepare(m);
        m.poke(kLongTick, {(uint8_t)(row.long_tick ? 1 : 0)});
        uint64_t target = (uint64_t)((int64_t)kVBlankStart + row.start);
        ASSERT_TRUE(idle_until(m, target));
        m.set8("map_vblank_done", row.flag);
        m.set_registers({{"bc", 0x1234}, {"de", 0x5678}, {"hl", 0x9ABC}});
        m.log_bus({{0xA785, 0xA785}});
        Observed seen;
        ASSERT_TRUE(run_call(m, 0x69EC, &seen));

        Log flag = writes_to(m.bus_log(), 0xA785);
        size_t clear = 0;
        while (clear < flag.size() && flag[clear].value != 0) clear++;
        ASSERT_LT(clear, flag.size()) << "no store of 0";
        // The VBlank of a pending request runs before the clear; only one clear.
        EXPECT_EQ(clear, row.vblank_first ? 1u : 0u);
        // one clear, then the VBlank that ends the wait (and with the long tick the one after)
        ASSERT_EQ(flag.size(), clear + (row.long_tick ? 3 : 2));
        const KitBusAccess& done = flag[clear + 1];
        EXPECT_EQ(done.value, 1);
        uint64_t vblank = first_vblank_after(flag[clear].cycle);
        EXPECT_GE(done.cycle, vblank) << done;
        EXPECT_LT(done.cycle, vblank + 10 * 456) << done;  // within that VBlank's ten lines
        EXPECT_GT(seen.returned, done.cycle);
        EXPECT_LT(seen.returned, vblank + (row.long_tick ? 2 : 1) * kFrame);

        // One tick of the driver, with interrupts off, after the VBlank.
        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_04_4030"});
        EXPECT_EQ(seen.ime_at_tick, std::vector<uint8_t>{0});
        EXPECT_EQ(m.t->ime, 1);
        EXPECT_EQ(m.t->bc, 0x1234);
        EXPECT_EQ(m.t->de, 0x5678);
        EXPECT_EQ(m.t->hl, 0x9ABC);
        EXPECT_EQ(m.t->sp, 0xA8FF);
        EXPECT_EQ(m.bank(), 0x0F);
        EXPECT_EQ(m.get8("current_bank"), 0x0F);
        // The VBlank that began during the long tick waits for the tick's EI and is taken there,
        // before the registers are popped (the machine lets it in at the EI's instruction
        // boundary or one instruction later).
        if (row.long_tick) {
            ASSERT_EQ(seen.interrupted_at.size(), 2u);
            EXPECT_GE(seen.interrupted_at.back(), 0x6AE0);
            EXPECT_LE(seen.interrupted_at.back(), 0x6AE1);
        }
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

Log only(const Log& log, uint16_t first, uint16_t last, bool write) {
    Log out;
    for (const KitBusAccess& a : log)
        if (a.address >= first && a.address <= last && a.write == write) out.push_back(a);
    return out;
}

// The fill of the background map: 1024 bytes of 0xFF in ascending order, each written after a
// STAT read of mode 0 with no STAT read between; returns the STAT reads that found another mode.
int check_fill(KitMachine& m, const Log& log, uint64_t from) {
    int waiting_reads = 0;
    size_t n = 0;
    const KitBusAccess* stat = nullptr;
    for (const KitBusAccess& a : log) {
        if (a.cycle < from) continue;
        if (a.address == 0xFF41 && !a.write) {
            stat = &a;
            if (a.value & 0x03) waiting_reads++;
            continue;
        }
        if (a.address < 0x9800 || a.address > 0x9BFF) continue;
        EXPECT_TRUE(a.write) << a;
        if (!stat) {
            ADD_FAILURE() << "no STAT read before " << a;
            return waiting_reads;
        }
        EXPECT_EQ(a.address, 0x9800 + n) << a;
        EXPECT_EQ(a.value, 0xFF) << a;
        EXPECT_EQ(stat->value & 0x03, 0) << "allowed by " << *stat << ": " << a;
        stat = nullptr;
        n++;
    }
    EXPECT_EQ(n, 0x400u);
    bool all = true;
    for (int k = 0; k < 0x400; k++) all = all && m.t->vram[0x1800 + k] == 0xFF;
    EXPECT_TRUE(all);
    return waiting_reads;
}

TEST(GameMapFades, the_fade_out_steps_every_twelve_waits_then_blanks_the_map_in_mode_0) {
    KitMachine m(fades_program());
    prepare(m);
    ASSERT_TRUE(idle_until(m, 20000));
    m.set8("palette_bg", 0x1B);
    m.set8("palette_obj0", 0x01);
    m.set8("palette_obj1", 0x02);
    m.log_bus({{0xA785, 0xA785}, {0xA27E, 0xA280}, {0xFF41, 0xFF41}, {0xFF47, 0xFF49},
               {kFadeOutObj, kFadeInObj + 9}, {0x9800, 0x9BFF}});
    Observed seen;
    ASSERT_TRUE(run_call(m, 0x69FB, &seen));
    const Log& log = m.bus_log();

    EXPECT_EQ(m.call_count("func_04_4030"), 48);
    EXPECT_EQ(seen.ime_at_tick, std::vector<uint8_t>(48, 0));
    EXPECT_EQ(waits_before(log, UINT64_MAX), 48);

    // The shadows: palette_bg 0xE4, 0x90, 0x40, 0x00 after waits 12, 24, 36, 48, the object
    // palettes from 0F:6A57 down to 0F:6A54, each step stored before the next wait begins.
    Log bg = writes_to(log, 0xA27E), obj0 = writes_to(log, 0xA27F), obj1 = writes_to(log, 0xA280);
    const uint8_t steps[4] = {0xE4, 0x90, 0x40, 0x00};
    ASSERT_EQ(bg.size(), 4u);
    ASSERT_EQ(obj0.size(), 4u);
    ASSERT_EQ(obj1.size(), 4u);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k + 1);
        EXPECT_EQ(bg[k].value, steps[k]);
        EXPECT_EQ(obj0[k].value, kFadeOutObjBytes[4 - k]);
        EXPECT_EQ(obj1[k].value, kFadeOutObjBytes[4 - k]);
        EXPECT_EQ(waits_before(log, bg[k].cycle), 12 * (k + 1));
        EXPECT_EQ(waits_before(log, obj0[k].cycle), 12 * (k + 1));
        EXPECT_EQ(waits_before(log, obj1[k].cycle), 12 * (k + 1));
    }
    std::vector<uint16_t> read;
    for (const KitBusAccess& a : only(log, kFadeOutObj, kFadeInObj + 9, false)) read.push_back(a.address);
    EXPECT_EQ(read, (std::vector<uint16_t>{0x6A57, 0x6A56, 0x6A55, 0x6A54}));

    // What the VBlanks put in the palette registers: the start value for the first twelve waits,
    // then each step for twelve, and 0x00 in any VBlank during the fill.
    Log bgp = writes_to(log, 0xFF47), obp0 = writes_to(log, 0xFF48), obp1 = writes_to(log, 0xFF49);
    ASSERT_GE(bgp.size(), 48u);
    ASSERT_EQ(obp0.size(), bgp.size());
    ASSERT_EQ(obp1.size(), bgp.size());
    for (size_t j = 0; j < bgp.size(); j++) {
        SCOPED_TRACE(::testing::Message() << "VBlank " << j + 1);
        size_t step = std::min<size_t>(j / 12, 4);  // steps stored before this VBlank
        EXPECT_EQ(bgp[j].value, step == 0 ? 0x1B : steps[step - 1]);
        EXPECT_EQ(obp0[j].value, step == 0 ? 0x01 : kFadeOutObjBytes[5 - step]);
        EXPECT_EQ(obp1[j].value, step == 0 ? 0x02 : kFadeOutObjBytes[5 - step]);
    }

    // The fill after the last step, with no wait after it; with the LCD on it waited for the
    // blanks, and no byte was lost to the video unit's drawing.
    Log fill = only(log, 0x9800, 0x9BFF, true);
    ASSERT_FALSE(fill.empty());
    EXPECT_LT(obj1.back().cycle, fill.front().cycle);
    EXPECT_EQ(waits_before(log, UINT64_MAX), waits_before(log, fill.front().cycle));
    EXPECT_GT(check_fill(m, log, obj1.back().cycle), 0);
    // Interrupts stay on during the fill, so a byte lands past the blank its STAT read found when
    // the blank ends right after the read (in mode 2), or when the VBlank handler runs between the
    // read and the write (in mode 1); never in mode 3, where the video unit would drop it.
    bool vblank_since_read = false;
    for (const KitBusAccess& a : log) {
        if (a.cycle < fill.front().cycle - 100) continue;
        if (a.address == 0xFF41 && !a.write) vblank_since_read = false;
        if (a.address == 0xA785 && a.write && a.value == 1) vblank_since_read = true;
        if (a.address < 0x9800 || a.address > 0x9BFF) continue;
        EXPECT_NE(a.mode, 3) << a;
        if (a.mode == 1) {
            EXPECT_TRUE(vblank_since_read) << a;
        }
    }
    EXPECT_EQ(m.t->ime, 1);
    EXPECT_EQ(m.bank(), 0x0F);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(GameMapFades, with_the_lcd_off_the_blank_fill_never_waits) {
    KitMachine m(fades_program());
    prepare(m);
    ASSERT_TRUE(idle_until(m, kVBlankStart + 100));
    m.set8("LCDC", 0x00);
    m.log_bus({{0xA785, 0xA785}, {0xFF41, 0xFF41}, {0x9800, 0x9BFF}});
    Observed seen;
    ASSERT_TRUE(run_call(m, 0x6A3D, &seen));  // the fill, after the fade-out's last step
    int stat_reads = 0;
    for (const KitBusAccess& a : m.bus_log()) stat_reads += a.address == 0xFF41;
    EXPECT_EQ(stat_reads, 0x400);
    EXPECT_EQ(check_fill(m, m.bus_log(), 0), 0);
    EXPECT_EQ(waits_before(m.bus_log(), UINT64_MAX), 0);
    EXPECT_EQ(m.calls(), std::vector<std::string>{});
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(GameMapFades, the_fade_in_requests_the_map_music_and_brings_in_0xe4_every_three_waits) {
    struct Row {
        uint8_t palette;
        uint8_t steps[4];
        bool copy;  // the uncalled copy of the steps, entered with the same set-up
    } rows[] = {
        {0x00, {0x00, 0x40, 0x90, 0xE4}, false},
        {0xFF, {0x3F, 0x4F, 0x93, 0xE4}, false},
        {0x00, {0x00, 0x40, 0x90, 0xE4}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "palette_bg 0x" << std::hex << (int)row.palette
                                          << (row.copy ? ", the copy" : ""));
        KitMachine m(fades_program());
        prepare(m);  // interrupts off at entry
        ASSERT_TRUE(idle_until(m, 20000));
        m.set8("IF", 0x00);
        m.set8("palette_bg", row.palette);
        m.set8("palette_obj0", 0x01);
        m.set8("palette_obj1", 0x02);
        m.set8("music_request", 0x00);
        m.set8("map_step_pacing", 0x92);
        m.log_bus({{0xA785, 0xA785}, {0xA27E, 0xA280}, {0xA468, 0xA468}, {0xA878, 0xA878},
                   {kFadeOutObj, kFadeInObj + 9}});
        Observed seen;
        ASSERT_TRUE(run_call(m, row.copy ? 0x6A68 : 0x6A9A, &seen));
        const Log& log = m.bus_log();
        EXPECT_TRUE(m.listed_fallback_sites().empty());
        EXPECT_EQ(m.t->ime, 1);
        EXPECT_EQ(m.get8("palette_bg"), 0xE4);
        if (row.copy) continue;  // the copy: lockstep and its end value only

        EXPECT_EQ(m.call_count("func_04_4030"), 12);
        EXPECT_EQ(waits_before(log, UINT64_MAX), 12);
        Log music = writes_to(log, 0xA468), pacing = writes_to(log, 0xA878);
        ASSERT_EQ(music.size(), 1u);
        ASSERT_EQ(pacing.size(), 1u);
        EXPECT_EQ(music[0].value, 0x06);
        EXPECT_EQ(pacing[0].value, 0x00);
        EXPECT_EQ(waits_before(log, music[0].cycle), 0);
        EXPECT_EQ(waits_before(log, pacing[0].cycle), 0);

        Log bg = writes_to(log, 0xA27E), obj0 = writes_to(log, 0xA27F), obj1 = writes_to(log, 0xA280);
        ASSERT_EQ(bg.size(), 4u);
        ASSERT_EQ(obj0.size(), 4u);
        ASSERT_EQ(obj1.size(), 4u);
        for (int k = 0; k < 4; k++) {
            SCOPED_TRACE(k + 1);
            EXPECT_EQ(bg[k].value, row.steps[k]);
            EXPECT_EQ(obj0[k].value, kFadeInObjBytes[2 * (k + 1)]);
            EXPECT_EQ(obj1[k].value, kFadeInObjBytes[2 * (k + 1) + 1]);
            EXPECT_EQ(waits_before(log, bg[k].cycle), 3 * (k + 1));
            EXPECT_EQ(waits_before(log, obj1[k].cycle), 3 * (k + 1));
        }
        std::vector<uint16_t> read;
        for (const KitBusAccess& a : only(log, kFadeOutObj, kFadeInObj + 9, false)) read.push_back(a.address);
        EXPECT_EQ(read, (std::vector<uint16_t>{0x6A5C, 0x6A5D, 0x6A5E, 0x6A5F, 0x6A60, 0x6A61, 0x6A62, 0x6A63}));
        EXPECT_EQ(seen.ime_at_tick, std::vector<uint8_t>(12, 0));
    }
}

TEST(GameMapFades, a_cartridge_holding_the_other_forms_waits_fills_and_starts_the_fade_in_the_same) {
    KitProgram prog;
    ASSERT_TRUE(prog.build(fades_cart()));
    prog.hold_alternative(1, {"body_0f_69ec.lst", "body_0f_6a68.lst"});
    ASSERT_EQ(prog.image[0x0F * 0x4000 + (0x69F4 & 0x3FFF)], 0xB7);  // or a
    {
        SCOPED_TRACE("one frame wait, a stale 1");
        KitMachine m(prog);
        prepare(m);
        ASSERT_TRUE(idle_until(m, 20000));
        m.set8("map_vblank_done", 0x01);
        m.log_bus({{0xA785, 0xA785}});
        Observed seen;
        ASSERT_TRUE(run_call(m, 0x69EC, &seen));
        Log flag = writes_to(m.bus_log(), 0xA785);
        ASSERT_EQ(flag.size(), 2u);
        EXPECT_EQ(flag[0].value, 0x00);
        EXPECT_EQ(flag[1].value, 0x01);
        EXPECT_GE(flag[1].cycle, first_vblank_after(flag[0].cycle));
        EXPECT_EQ(m.calls(), std::vector<std::string>{"func_04_4030"});
        EXPECT_EQ(m.t->ime, 1);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
    {
        SCOPED_TRACE("the fill with the LCD off");
        KitMachine m(prog);
        prepare(m);
        ASSERT_TRUE(idle_until(m, kVBlankStart + 100));
        m.set8("LCDC", 0x00);
        m.log_bus({{0xFF41, 0xFF41}, {0x9800, 0x9BFF}});
        Observed seen;
        ASSERT_TRUE(run_call(m, 0x6A3D, &seen));
        EXPECT_EQ(check_fill(m, m.bus_log(), 0), 0);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
    {
        SCOPED_TRACE("the fade-in");
        KitMachine m(prog);
        prepare(m);
        ASSERT_TRUE(idle_until(m, 20000));
        m.set8("palette_bg", 0x00);
        m.set8("music_request", 0x00);
        m.set8("map_step_pacing", 0x92);
        m.log_bus({{0xA785, 0xA785}});
        Observed seen;  // up to the clear of the first wait
        ASSERT_TRUE(run_call(m, 0x6A9A, &seen, [&] { return !m.bus_log().empty(); }));
        EXPECT_EQ(m.get8("map_step_pacing"), 0x00);
        EXPECT_EQ(m.get8("music_request"), 0x06);
        EXPECT_TRUE(m.listed_fallback_sites().empty());
    }
}

}  // namespace
