// The story cut-scene's raster code in bank 0x1A: the scanline wave 1A:4400, the phases that run
// it (the waits 1A:4125 and 1A:4139, the picture change 1A:43BD, 1A:4149 and 1A:4398), the font
// phases 1A:4063 and 1A:4042 and the last phase 1A:4267, with the LCD on and the video unit
// running, on the bus-access log (each access with its cycle, LY and STAT mode).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/cutscene_kit.h"
#include "tests/support/game_fixtures.h"
#include "tests/support/game_kit.h"

namespace {

using Calls = std::vector<std::string>;

constexpr uint16_t kLCDC = 0xFF40, kSTAT = 0xFF41, kSCX = 0xFF43, kLY = 0xFF44;

// The phases listed here run as listed: the kit's stand-ins for them are left out.
const std::set<std::string> kListedHere = {"func_1a_4125", "func_1a_4139", "func_1a_4042", "func_1a_4063",
                                           "func_1a_43bd", "func_1a_4149", "func_1a_4398", "func_1a_4267"};

KitCart wave_cart(bool wave_stand_in, bool whole_run = false) {
    CutsceneCart c;
    c.whole_run = whole_run;
    c.without = kListedHere;
    if (whole_run) {
        // The cut-scene's VBlank tail, logged, so a frame on which it ran shows it.
        c.without.insert("func_1a_4528");
        c.stand_ins.push_back({"func_1a_4528",
                               "ld a,(current_bank)\nld (ROM_BANK),a\nld a,0x01\nldh (vblank_done),a\n"
                               "pop hl\npop de\npop bc\npop af\nreti"});
    }
    if (wave_stand_in) c.stand_ins.push_back({"func_1a_4400"});
    KitCart cart = cutscene_cart(c);
    cart.data.push_back({0x1A, kSceneWaveTable, scene_wave_table()});
    cart.data.push_back(tagged_rom(0x1A, 0x4656, 0x4E56));  // scene_tile_data, the font
    cart.data.push_back(tagged_rom(0x1A, 0x5096, 0x5496));  // the new background map
    cart.data.push_back(tagged_rom(0x10, 0x6000, 0x7000));  // the new background tiles
    cart.listings.push_back(kSceneLineWait);
    return cart;
}

KitProgram& program_of(int kind) {  // 0: the listed wave, 1: the wave stood in for, 2: whole run
    static KitProgram progs[3];
    static bool built[3] = {false, false, false};
    if (!built[kind]) {
        EXPECT_TRUE(progs[kind].build(wave_cart(kind == 1, kind == 2)));
        built[kind] = true;
    }
    return progs[kind];
}
KitProgram& wave_program() { return program_of(0); }
KitProgram& stood_in_wave_program() { return program_of(1); }
KitProgram& whole_run_program() { return program_of(2); }

bool is(const KitBusAccess& a, uint16_t address, bool write) { return a.address == address && a.write == write; }

// Index of the first access at or after `from` that matches, or log.size().
size_t find(const std::vector<KitBusAccess>& log, size_t from, uint16_t address, bool write) {
    while (from < log.size() && !is(log[from], address, write)) from++;
    return from;
}

// The last read of `address` before index `at`.
size_t last_read_before(const std::vector<KitBusAccess>& log, size_t at, uint16_t address) {
    size_t k = at;
    while (k > 0) {
        k--;
        if (is(log[k], address, false)) return k;
    }
    return log.size();
}

// Checks one run of the wave on `log` (LY, STAT, SCX and the bank register watched), entered with
// `bound` in cutscene_wave_end and `counter` in frame_counter.
void check_wave(const std::vector<KitBusAccess>& log, uint8_t bound, uint8_t counter) {
    ASSERT_FALSE(log.empty());
    // The top wait: LY reads 40 cycles apart until one below 0x0C; the sound call follows it.
    size_t sound = 0;
    while (sound < log.size() && !(log[sound].write && log[sound].address < 0x4000 && log[sound].value == 0x04))
        sound++;
    ASSERT_LT(sound, log.size()) << "no sound call";
    size_t top = last_read_before(log, sound, kLY);
    ASSERT_LT(top, log.size());
    EXPECT_LT(log[top].value, 0x0C) << log[top];
    for (size_t k = 0; k < top; k++) {
        ASSERT_TRUE(is(log[k], kLY, false)) << log[k];
        EXPECT_GE(log[k].value, 0x0C) << log[k];
        EXPECT_EQ(log[k + 1].cycle - log[k].cycle, 40u) << log[k + 1];
    }
    // The start wait: after the call, LY reads 40 cycles apart until one at 0x10 or past it.
    size_t first_stat = find(log, sound, kSTAT, false);
    ASSERT_LT(first_stat, log.size());
    size_t start = last_read_before(log, first_stat, kLY);
    ASSERT_GT(start, sound);
    EXPECT_GE(log[start].value, 0x10) << log[start];
    for (size_t k = sound; k < start; k++) {
        if (!is(log[k], kLY, false)) continue;
        EXPECT_LT(log[k].value, 0x10) << log[k];
        EXPECT_EQ(log[k + 1].cycle - log[k].cycle, 40u) << log[k + 1];
    }
    for (size_t k = top + 1; k < first_stat; k++) EXPECT_FALSE(is(log[k], kSCX, true)) << log[k];

    // The line loop: per pass the STAT reads 36 cycles apart until mode 0, then LY at 76, SCX at
    // 144 (the table's value), the bound's LY read at 180; the next STAT read at 212.
    std::vector<size_t> writes;
    for (size_t k = first_stat; k < log.size(); k++)
        if (is(log[k], kSCX, true)) writes.push_back(k);
    ASSERT_GE(writes.size(), 2u);
    uint8_t shift = (uint8_t)((counter & 0x3C) >> 2);
    int expected_line = -1;
    for (size_t n = 0; n < writes.size(); n++) {
        SCOPED_TRACE("SCX write " + std::to_string(n));
        size_t w = writes[n];
        size_t seen = last_read_before(log, w, kSTAT);
        ASSERT_LT(seen, log.size());
        EXPECT_EQ(log[seen].mode, 0) << log[seen];
        EXPECT_EQ(log[seen].value & 3, 0) << log[seen];
        // The STAT reads before it in this wait: 36 cycles apart, none in mode 0.
        size_t k = seen;
        while (k > 0 && is(log[k - 1], kSTAT, false)) {
            EXPECT_NE(log[k - 1].value & 3, 0) << log[k - 1];
            EXPECT_EQ(log[k].cycle - log[k - 1].cycle, 36u) << log[k];
            k--;
        }
        if (n == 0) {
            EXPECT_GE(log[seen].ly, 0x10) << log[seen];
            expected_line = log[seen].ly;
        }
        EXPECT_EQ(log[seen].ly, expected_line) << log[seen];  // one write per line
        expected_line++;
        if (n + 1 == writes.size()) {  // SCX back to 0, inside that horizontal blank
            EXPECT_EQ(log[w].value, 0) << log[w];
            EXPECT_EQ(log[w].mode, 0) << log[w];
            EXPECT_EQ(w + 1, log.size()) << "nothing after the last write";
            break;
        }
        ASSERT_LE(seen + 5, log.size());
        const KitBusAccess& ly = log[seen + 1];
        ASSERT_TRUE(is(ly, kLY, false)) << ly;
        EXPECT_EQ(ly.cycle - log[seen].cycle, 76u) << ly;
        EXPECT_EQ(seen + 2, w);
        EXPECT_EQ(log[w].cycle - log[seen].cycle, 144u) << log[w];
        EXPECT_EQ(log[w].value, scene_wave_value((ly.value + shift) & 0x0F)) << log[w] << " after " << ly;
        const KitBusAccess& bound_ly = log[w + 1];
        ASSERT_TRUE(is(bound_ly, kLY, false)) << bound_ly;
        EXPECT_EQ(bound_ly.cycle - log[seen].cycle, 180u) << bound_ly;
        ASSERT_TRUE(is(log[w + 2], kSTAT, false)) << log[w + 2];
        // The loop goes on while the bound's LY read is below the bound, its next STAT read 212
        // cycles after the last (the wait for SCX 0 follows the last value sooner).
        bool last_value = n + 2 == writes.size();
        EXPECT_EQ(bound_ly.value < bound, !last_value) << bound_ly << " bound " << (int)bound;
        if (!last_value) {
            EXPECT_EQ(log[w + 2].cycle - log[seen].cycle, 212u) << log[w + 2];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The wave

TEST(CutsceneWave, one_table_value_per_line_from_line_0x10_to_the_bound_then_scx_0) {
    for (uint8_t bound : {0x0D, 0x40, 0x8B}) {
        for (uint8_t counter : {0x00, 0x04, 0x3C}) {
            SCOPED_TRACE("bound " + std::to_string(bound) + ", frame_counter " + std::to_string(counter));
            KitMachine m(wave_program());
            m.after_start_up(0x1A);
            ASSERT_NE(m.peek(kLCDC) & 0x80, 0);  // the display is on
            m.set8("cutscene_wave_end", bound);
            m.set8("frame_counter", counter);
            scene_wait_for_line(m, 0x02);
            m.clear_calls();
            m.log_bus({{0x2000, 0x3FFF}, {kSTAT, kSTAT}, {kSCX, kLY}});
            ASSERT_TRUE(m.call("func_1a_4400"));
            std::vector<KitBusAccess> registers = scene_registers_of(m);
            check_wave(registers, bound, counter);
            EXPECT_EQ(m.calls(), (Calls{"func_04_4030"}));
            if (bound == 0x0D) {  // below the first line: one table value all the same
                int values = 0;
                for (const KitBusAccess& a : registers) values += is(a, kSCX, true) && a.value != 0;
                EXPECT_EQ(values, 1);
            }
            EXPECT_EQ(m.peek(kSCX), 0);
        }
    }
}

TEST(CutsceneWave, entered_at_line_0x50_it_waits_through_the_vertical_blank) {
    KitMachine m(wave_program());
    m.after_start_up(0x1A);
    m.set8("cutscene_wave_end", 0x20);
    m.set8("frame_counter", 0x08);
    scene_wait_for_line(m, 0x50);
    m.log_bus({{kSTAT, kSTAT}, {kSCX, kSCX}, {kLY, kLY}, {0x2000, 0x3FFF}});
    ASSERT_TRUE(m.call("func_1a_4400"));
    std::vector<KitBusAccess> registers = scene_registers_of(m);
    ASSERT_FALSE(registers.empty());
    EXPECT_EQ(registers.front().ly, 0x50);
    // LY read through the vertical blank and back to the top before the sound call; no SCX
    // write meanwhile.
    bool saw_last_line = false;
    size_t k = 0;
    for (; k < registers.size() && !registers[k].write; k++) {
        saw_last_line = saw_last_line || registers[k].value >= 0x90;
    }
    EXPECT_TRUE(saw_last_line);
    ASSERT_LT(k, registers.size());
    EXPECT_EQ(registers[k].value, 0x04) << registers[k];  // the sound call, on the next frame
    EXPECT_LT(registers[k - 1].value, 0x0C) << registers[k - 1];
    check_wave(registers, 0x20, 0x08);
}

// ---------------------------------------------------------------------------------------------
// The phases' own steps (the wave stood in for by a logged return)

struct Write {
    uint16_t address;
    uint8_t value;
    bool operator==(const Write& o) const { return address == o.address && value == o.value; }
};
std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << std::hex << "{0x" << w.address << ", 0x" << (int)w.value << "}" << std::dec;
}

// The writes of the last frame to the queue, the timer, the phase, the bound and the pulse request.
std::vector<Write> writes_of(const KitMachine& m, std::vector<uint64_t>* gaps = nullptr) {
    std::vector<Write> out;
    uint64_t before = 0;
    for (const KitBusAccess& a : m.bus_log()) {
        if (!a.write || a.address < 0x4000) continue;
        if (gaps && !out.empty()) gaps->push_back(a.cycle - before);
        before = a.cycle;
        out.push_back({a.address, a.value});
    }
    return out;
}
void log_phase_writes(KitMachine& m) {
    m.log_bus({{0xA248, 0xA248}, {0xA265, 0xA267}, {0xA2DD, 0xA2DD}, {0xA2DF, 0xA2DF}, {0xA460, 0xA460},
               {0xFFB1, 0xFFB6}, {0x2000, 0x3FFF}});
    m.clear_bus_log();
}

// With the listed wave a bound past the last visible line would never end its line loop (LY
// never reads that high), so the bound's climb through 0xFF is shown with the wave stood in for.
TEST(CutscenePictureChange, the_bound_moves_on_odd_frames_only_and_is_tested_for_equality) {
    struct Row {
        uint8_t phase, bound, leave_at;
        int step;
    };
    for (Row row : {Row{7, 0x0D, 0x8B, +1}, Row{10, 0x8B, 0x0D, -1}, Row{7, 0x8C, 0x8B, +1}}) {
        SCOPED_TRACE("phase " + std::to_string(row.phase) + " from " + std::to_string(row.bound));
        KitMachine m(stood_in_wave_program());
        Cutscene scene(m);
        scene.start(row.phase, 0x0000);
        m.set8("cutscene_wave_end", row.bound);
        m.set8("vram_copy_busy", 0);
        uint8_t bound = row.bound;
        bool through_wrap = false;
        for (int frame = 0; frame < 600; frame++) {
            uint8_t counter = m.get8("frame_counter");
            ASSERT_TRUE(scene.frame());
            EXPECT_EQ(scene.log.back().calls, (Calls{"func_1a_4400"}));  // the wave first and alone
            if (counter & 1) bound = (uint8_t)(bound + row.step);
            through_wrap = through_wrap || bound == 0xFF || bound == 0x00;
            ASSERT_EQ(m.get8("cutscene_wave_end"), bound) << "frame " << frame;
            if (bound == row.leave_at) break;
            ASSERT_EQ(m.get8("cutscene_phase"), row.phase) << "frame " << frame;
        }
        EXPECT_EQ(m.get8("cutscene_phase"), row.phase + 1);
        // From 0x0D to 0x8B: 0x7E steps, one every other frame.
        if (row.bound == 0x0D || row.bound == 0x8B) {
            EXPECT_EQ(scene.log.size(), 2u * 0x7E);
        }
        EXPECT_EQ(through_wrap, row.bound == 0x8C);
    }
}

TEST(CutscenePictureChange, each_phase_leaves_with_its_stores_in_order_queue_low_bytes_first_busy_last) {
    struct Row {
        const char* name;
        uint8_t phase, bound;
        std::vector<Write> writes;  // of the leaving frame
        bool tests_busy;            // it waits for the copy before
    };
    const std::vector<Row> rows = {
        {"phase 7: the map", 7, 0x8A,
         {{0xA2DF, 0x8B}, {0xA265, 0x1A}, {0xFFB1, 0x96}, {0xFFB2, 0x50}, {0xFFB3, 0x00}, {0xFFB4, 0x98},
          {0xFFB5, 0x00}, {0xFFB6, 0x04}, {0xA248, 0xFF}, {0xA2DD, 8}},
         false},
        {"phase 8: the tiles", 8, 0x8B,
         {{0xA265, 0x10}, {0xFFB1, 0x00}, {0xFFB2, 0x60}, {0xFFB3, 0x00}, {0xFFB4, 0x88}, {0xFFB5, 0x00},
          {0xFFB6, 0x10}, {0xA248, 0xFF}, {0xA267, 0x02}, {0xA266, 0x00}, {0xA2DD, 9}},
         true},
        {"phase 9: the wait", 9, 0x8B, {{0xA2DD, 10}}, true},
        {"phase 10: narrowed", 10, 0x0E, {{0xA2DF, 0x0D}, {0xA267, 0x00}, {0xA266, 0xC0}, {0xA2DD, 11}}, false},
        {"phase 14: the font", 14, 0x0D,
         {{0xA265, 0x1A}, {0xFFB1, 0x56}, {0xFFB2, 0x46}, {0xFFB3, 0x00}, {0xFFB4, 0x80}, {0xFFB5, 0x00},
          {0xFFB6, 0x08}, {0xA248, 0xFF}, {0xA2DD, 15}},
         true},
        {"phase 15: the font's end", 15, 0x0D, {{0xA2DD, 16}, {0xA460, 0x06}, {0xA267, 0x00}, {0xA266, 0x40}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KitMachine m(stood_in_wave_program());
        Cutscene scene(m);
        scene.start(row.phase, 0x0123);
        m.set8("frame_counter", 1);
        m.set8("cutscene_wave_end", row.bound);
        m.set8("vram_copy_busy", row.tests_busy ? 0xFF : 0x00);
        if (row.tests_busy) {  // a copy still pending: only the frame's calls, no store
            for (int k = 0; k < 3; k++) {
                log_phase_writes(m);
                ASSERT_TRUE(scene.frame());
                EXPECT_TRUE(writes_of(m).empty()) << writes_of(m).front();
                EXPECT_EQ(m.get8("cutscene_phase"), row.phase);
            }
            m.set8("vram_copy_busy", 0);
        }
        log_phase_writes(m);
        ASSERT_TRUE(scene.frame());
        std::vector<uint64_t> gaps;
        EXPECT_EQ(writes_of(m, &gaps), row.writes);
        // The first call: the wave, or (phases 14 and 15, after the figure part) the sound's frame.
        ASSERT_FALSE(scene.log.back().calls.empty());
        EXPECT_EQ(scene.log.back().calls.front(), row.phase >= 14 ? "func_04_4030" : "func_1a_4400");
        // Queue bytes: an immediate load and an absolute store each, 24 cycles apart.
        for (size_t k = 0; k + 1 < row.writes.size(); k++) {
            bool queue = row.writes[k + 1].address >= 0xFFB1 || row.writes[k + 1].address == 0xA248;
            if (queue && row.writes[k].address != 0xA2DF) {
                EXPECT_EQ(gaps[k], 24u) << row.writes[k + 1];
            }
        }
    }
}

TEST(CutsceneFontPhases, phase_0_leaves_on_the_first_frame_that_reads_the_timer_out) {
    KitMachine m(stood_in_wave_program());
    Cutscene scene(m);
    scene.start(0, 0x00FF);  // as the fade leaves it
    ASSERT_TRUE(scene.frames_until_next_phase(0x200));
    ASSERT_EQ(scene.log.size(), 0x100u);
    EXPECT_EQ(scene.log.back().timer, 0);
    EXPECT_EQ(scene.log[0xFE].timer, 1);
    for (const CutsceneFrame& f : scene.log) EXPECT_EQ(f.calls.front(), "func_1a_4400");
    EXPECT_EQ(m.get8("cutscene_phase"), 1);
}

TEST(CutsceneFontPhases, phase_0_entered_with_the_timer_out_leaves_after_one_whole_wave) {
    KitMachine m(wave_program());
    m.after_start_up(0x1A);
    m.set8("cutscene_phase", 0);
    m.set16("frame_timer", 0x0000);
    m.set8("cutscene_wave_end", 0x00);  // as the start-up leaves it
    m.set8("frame_counter", 0x04);      // the wave shifted by one line
    scene_wait_for_line(m, 0x01);
    m.log_bus({{kSCX, kSCX}, {0xA266, 0xA267}, {0xA2DD, 0xA2DD}});
    ASSERT_TRUE(m.call("func_1a_400f"));
    std::vector<KitBusAccess> log = m.bus_log();
    // One table value, SCX 0, then the timer read (high byte, low byte), the phase's step.
    // The dispatch's read of the phase first.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_TRUE(is(log[0], 0xA2DD, false)) << log[0];
    EXPECT_TRUE(is(log[1], kSCX, true) && log[1].value == scene_wave_value((0x10 + 1) & 0x0F)) << log[1];
    EXPECT_EQ(log[1].ly, 0x10) << log[1];
    EXPECT_TRUE(is(log[2], kSCX, true) && log[2].value == 0) << log[2];
    EXPECT_EQ(log[2].ly, 0x11) << log[2];
    EXPECT_TRUE(is(log[3], 0xA267, false)) << log[3];
    EXPECT_TRUE(is(log[4], 0xA266, false)) << log[4];
    EXPECT_TRUE(is(log[5], 0xA2DD, false)) << log[5];
    EXPECT_TRUE(is(log[6], 0xA2DD, true) && log[6].value == 1) << log[6];
}

// ---------------------------------------------------------------------------------------------
// The last phase

TEST(CutsceneLastPhase, every_frame_lcdc_0xc3_in_the_vblank_then_0xd3_40_cycles_into_the_blank_of_line_0x6f) {
    KitMachine m(wave_program());
    m.after_start_up(0x1A);
    m.set8("cutscene_phase", 19);
    m.set8("figure_base_y", 0x2C);
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        scene_wait_for_line(m, 0x90);
        m.clear_calls();
        m.log_bus({{kLCDC, kSTAT}, {kLY, kLY}, {0x2000, 0x3FFF}});
        m.clear_bus_log();
        ASSERT_TRUE(m.call("func_1a_4267"));
        std::vector<KitBusAccess> log = scene_registers_of(m);
        // LCDC 0xC3 first, in the vertical blank.
        ASSERT_GE(log.size(), 6u);
        EXPECT_TRUE(is(log[0], kLCDC, true) && log[0].value == 0xC3) << log[0];
        EXPECT_EQ(log[0].mode, 1) << log[0];
        // The top wait: LY reads 40 cycles apart until one below 0x0C; the figure (bank 0x01)
        // and the sound (bank 0x04) then.
        size_t k = 1;
        for (; k < log.size() && is(log[k], kLY, false) && log[k].value >= 0x0C; k++) {
            EXPECT_EQ(log[k + 1].cycle - log[k].cycle, 40u) << log[k + 1];
        }
        ASSERT_TRUE(is(log[k], kLY, false)) << log[k];
        EXPECT_LT(log[k].value, 0x0C);
        ASSERT_TRUE(log[k + 1].write && log[k + 1].value == 0x01) << log[k + 1];  // the figure
        size_t split = find(log, k + 1, kLY, false);
        ASSERT_LT(split, log.size());
        bool sound = false;
        for (size_t n = k + 1; n < split; n++) sound = sound || (log[n].address < 0x4000 && log[n].value == 0x04);
        EXPECT_TRUE(sound);
        // The line wait: 36 cycles a pass; then the STAT wait, 36 a pass; LCDC 0xD3 40 cycles
        // after the read that saw mode 0, at line 0x6F.
        size_t stat = find(log, split, kSTAT, false);
        ASSERT_LT(stat, log.size());
        for (size_t n = split; n + 1 < stat; n++) {
            EXPECT_LT(log[n].value, 0x6F) << log[n];
            EXPECT_EQ(log[n + 1].cycle - log[n].cycle, 36u) << log[n + 1];
        }
        EXPECT_GE(log[stat - 1].value, 0x6F);
        size_t d3 = find(log, stat, kLCDC, true);
        ASSERT_EQ(d3 + 1, log.size());
        EXPECT_EQ(log[d3].value, 0xD3);
        const KitBusAccess& seen = log[d3 - 1];
        ASSERT_TRUE(is(seen, kSTAT, false));
        EXPECT_EQ(seen.value & 3, 0);
        EXPECT_EQ(log[d3].cycle - seen.cycle, 40u) << log[d3];
        EXPECT_EQ(log[d3].ly, 0x6F) << log[d3];
        EXPECT_EQ(log[d3].mode, 0) << log[d3];
        for (size_t n = stat; n + 1 < d3; n++) EXPECT_EQ(log[n + 1].cycle - log[n].cycle, 36u) << log[n + 1];
        EXPECT_EQ(m.calls(), (Calls{"func_04_4030"}));
        EXPECT_EQ(m.get8("cutscene_phase"), 19);
        EXPECT_EQ(m.peek(kLCDC), 0xD3);
    }
}

// ---------------------------------------------------------------------------------------------
// Phases 7 to 10 from the main loop, with the VBlank handler's transfer step, in lockstep

TEST(CutscenePictureRun, phases_7_to_10_change_the_map_and_the_tiles_through_the_transfer_step) {
    KitMachine m(whole_run_program());
    ASSERT_TRUE(m.run_until([](const OTContext* t) { return t->pc == 0x0264; }));
    m.set8("game_state", 0x13);
    m.set8("cutscene_phase", 7);
    m.set8("cutscene_wave_end", 0x87);
    m.set8("vram_copy_busy", 0);
    m.set8("figure_base_y", 0x2C);
    struct Frame {
        uint8_t phase;          // after the frame
        bool tail;              // the cut-scene's VBlank tail ran
        uint16_t timer;
    };
    std::vector<Frame> frames;
    int tiles_queued_at = -1, map_queued_at = -1;
    for (int n = 0; n < 120 && m.get8("cutscene_phase") < 10; n++) {
        m.clear_calls();
        uint8_t phase = m.get8("cutscene_phase");
        ASSERT_TRUE(m.run_frames(1)) << "frame " << n;
        ASSERT_EQ(m.call_count("func_04_4030"), 1) << "frame " << n;  // the wave's sound call
        frames.push_back({m.get8("cutscene_phase"), m.call_count("func_1a_4528") == 1, m.get16("frame_timer")});
        if (phase == 7 && frames.back().phase == 8) {
            map_queued_at = n;
            // Phases 8 and 9 leave the bound alone: a narrow wave makes their frames cheap.
            m.set8("cutscene_wave_end", 0x0D);
        }
        if (phase == 8 && frames.back().phase == 9) tiles_queued_at = n;
    }
    ASSERT_GE(map_queued_at, 0);
    ASSERT_GE(tiles_queued_at, 0);
    EXPECT_LE(map_queued_at, 8);  // four odd frames from 0x87
    EXPECT_EQ(m.get8("cutscene_phase"), 10);
    // The map in 16 frames, the tiles queued on the next, in 64 frames; no cut-scene VBlank tail
    // on the frames of a copy, the tail on every other.
    EXPECT_EQ(tiles_queued_at, map_queued_at + 16);
    ASSERT_EQ((int)frames.size(), tiles_queued_at + 64 + 1);
    // (A frame here is the VBlank that ends the previous main-loop pass, then the next pass; the
    // first run has no VBlank of the scene.)
    for (int n = 1; n < (int)frames.size(); n++) {
        bool copying = n > map_queued_at && n <= tiles_queued_at + 64;
        EXPECT_EQ(frames[n].tail, !copying) << "frame " << n;
    }
    EXPECT_EQ(peek_bytes(m, 0x9800, 2), (std::vector<uint8_t>{rom_tag(0x1A, 0x5096), rom_tag(0x1A, 0x5097)}));
    EXPECT_EQ(m.peek(0x9BFF), rom_tag(0x1A, 0x5495));
    EXPECT_EQ(m.peek(0x8800), rom_tag(0x10, 0x6000));
    EXPECT_EQ(m.peek(0x97FF), rom_tag(0x10, 0x6FFF));
    // The timer of phase 8: 0x0200, counted down by the VBlank handler from then on.
    EXPECT_EQ(frames[tiles_queued_at].timer, 0x0200);
    EXPECT_EQ(frames[tiles_queued_at + 1].timer, 0x01FF);

    // Phase 10 narrows the wave back to 0x0D on odd frames (started near its end here).
    m.set8("cutscene_wave_end", 0x11);
    int narrowing = 0;
    while (m.get8("cutscene_phase") == 10 && narrowing < 20) {
        ASSERT_TRUE(m.run_frames(1));
        narrowing++;
    }
    EXPECT_EQ(m.get8("cutscene_phase"), 11);
    EXPECT_EQ(m.get8("cutscene_wave_end"), 0x0D);
    EXPECT_GE(narrowing, 7);
    EXPECT_LE(narrowing, 9);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

TEST(CutsceneFontRun, phases_14_and_15_bring_the_font_in_32_frames_then_pulse_6_and_0x0040_frames) {
    KitMachine m(whole_run_program());
    ASSERT_TRUE(m.run_until([](const OTContext* t) { return t->pc == 0x0264; }));
    m.set8("game_state", 0x13);
    m.set8("cutscene_phase", 14);
    m.set16("frame_timer", 0x0200);  // as phase 13 leaves it
    m.set8("vram_copy_busy", 0);
    m.set8("figure_base_y", 0x2C);
    m.set8("sfx_request_pulse", 0);
    std::vector<uint8_t> phases;
    std::vector<bool> tails;
    for (int n = 0; n < 60 && m.get8("cutscene_phase") < 16; n++) {
        m.clear_calls();
        ASSERT_TRUE(m.run_frames(1)) << "frame " << n;
        EXPECT_EQ(m.call_count("func_04_4030"), 1) << "frame " << n;
        phases.push_back(m.get8("cutscene_phase"));
        tails.push_back(m.call_count("func_1a_4528") == 1);
        if (phases.back() == 15) {
            EXPECT_EQ(m.get8("sfx_request_pulse"), 0);
        }
    }
    // Phase 14 queues on its first frame (no copy pending); the copy takes the VBlanks of the 32
    // frames after it, without the cut-scene's tail; phase 15 leaves on the pass after the last.
    ASSERT_EQ(phases.size(), 33u);
    EXPECT_EQ(phases[0], 15);
    EXPECT_EQ(phases[31], 15);
    EXPECT_EQ(phases[32], 16);
    for (size_t n = 1; n < tails.size(); n++) EXPECT_FALSE(tails[n]) << "frame " << n;
    EXPECT_EQ(peek_bytes(m, 0x8000, 2), (std::vector<uint8_t>{rom_tag(0x1A, 0x4656), rom_tag(0x1A, 0x4657)}));
    EXPECT_EQ(m.peek(0x87FF), rom_tag(0x1A, 0x4E55));
    EXPECT_NE(m.peek(0x8800), rom_tag(0x1A, 0x4E56));
    EXPECT_EQ(m.get8("sfx_request_pulse"), 0x06);
    EXPECT_EQ(m.get16("frame_timer"), 0x0040);
    // The next frame: the cut-scene's tail again, the timer counted down.
    m.clear_calls();
    ASSERT_TRUE(m.run_frames(1));
    EXPECT_EQ(m.call_count("func_1a_4528"), 1);
    EXPECT_EQ(m.get16("frame_timer"), 0x003F);
    EXPECT_TRUE(m.listed_fallback_sites().empty());
}

}  // namespace
