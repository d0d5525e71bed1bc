// mk1 OAM corruption: which row an access during the OAM scan hits, and what each pattern does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/dma.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/core/timed_ops.h"
#include "runtime/video/ppu.h"

namespace {

// A bare machine for direct calls into the OAM code: a context, its own 160 OAM bytes and a video
// unit, linked through raw pointers. Nothing ticks here, so the scan stays at the dot given to the
// constructor until a test changes a field. Keep an instance in place: after a move, ctx.oam would
// still point into the old object.
struct ScanMachine {
    OTContext ctx{};
    uint8_t oam[160];
    std::unique_ptr<OTPpu> ppu{new OTPpu{}};
    // Line 10 of an mk1 with the LCD on, in the OAM scan at the given dot.
    explicit ScanMachine(uint32_t mode_cycles) {
        // Each byte holds its own offset, so an unpatched byte in an expected row shows where it
        // was copied from: 0x52 at offset 90 came from offset 82.
        for (int i = 0; i < 160; i++) oam[i] = (uint8_t)i;
        ctx.oam = oam;
        ctx.ppu = ppu.get();
        ppu->lcdc = 0x91;
        ppu->ly = 10;
        ppu->mode = 2;
        ppu->visible_mode = 2;
        ppu->mode_cycles = mode_cycles;
    }
    // Low byte first: 0x0FF0 at offset 24 stores 0xF0 at 24 and 0x0F at 25. The offset must not
    // exceed 158.
    void set_word(size_t offset, uint16_t value) {
        oam[offset] = (uint8_t)value;
        oam[offset + 1] = (uint8_t)(value >> 8);
    }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(oam, oam + 160); }
};

struct Word {
    size_t offset;
    uint16_t value;
};
struct Row {
    size_t offset;
    std::vector<uint8_t> bytes;
};

// One access and its whole effect on OAM. With mode_cycles 36 the row is (72 AND 0xF8) + 8 = 80.
// The "row offset" in some names is that row modulo 0x20, here 0x10.
struct PatternCase {
    const char* name;
    bool write;
    uint32_t mode_cycles;          // the row hit is (2 * t AND 0xF8) + 8
    std::vector<Word> fixture;     // words placed over OAM bytes 0, 1, 2, ... 159
    std::vector<Row> expect_rows;  // every other byte keeps its value
};

}  // namespace

// Checks the row search alone, with no corruption. Dots 0 to 3 share row 8; dot 75 gives (150 AND
// 0xF8) + 8 = 152, and dot 76 would give 160, just past OAM, so it misses. The start-up rows fit a
// scan counted from dot 6: dot 26 gives 2 * 20 + 8 = 48.
TEST(OamCorruption, row_hit_follows_the_scan_position) {
    struct Case {
        const char* name;
        int model;
        uint8_t lcdc, ly;
        uint32_t mode;
        uint8_t startup;
        uint32_t t;
        bool hit;
        size_t row;
    };
    const Case cases[] = {
        {"scan start", 0, 0x91, 10, 2, 0, 0, true, 8},
        {"within the first row", 0, 0x91, 10, 2, 0, 3, true, 8},
        {"second row", 0, 0x91, 10, 2, 0, 4, true, 16},
        {"dot 40", 0, 0x91, 10, 2, 0, 40, true, 88},
        {"last row", 0, 0x91, 10, 2, 0, 75, true, 152},
        {"past the last row", 0, 0x91, 10, 2, 0, 76, false, 0},
        {"last visible line", 0, 0x91, 143, 2, 0, 0, true, 8},
        {"vblank", 0, 0x91, 144, 2, 0, 0, false, 0},
        {"start-up line too early", 0, 0x91, 0, 0, 1, 5, false, 0},
        {"start-up line", 0, 0x91, 0, 0, 1, 6, true, 8},
        {"start-up line later", 0, 0x91, 0, 0, 1, 26, true, 48},
        {"hblank", 0, 0x91, 10, 0, 0, 20, false, 0},
        {"pixel transfer", 0, 0x91, 10, 3, 0, 20, false, 0},
        {"lcd off", 0, 0x11, 10, 2, 0, 40, false, 0},
        {"mk2", 1, 0x91, 10, 2, 0, 40, false, 0},
    };
    for (const Case& c : cases) {
        ScanMachine m(c.t);
        m.ctx.config.model = c.model;
        m.ppu->lcdc = c.lcdc;
        m.ppu->ly = c.ly;
        m.ppu->mode = c.mode;
        m.ppu->lcd_startup_state = c.startup;
        // 999 is no row offset, so a hit that left the output unset would fail the row check.
        size_t row = 999;
        EXPECT_EQ(otrt_mk1_accessed_oam_row(&m.ctx, &row), c.hit) << c.name;
        if (c.hit) {
            EXPECT_EQ(row, c.row) << c.name;
        }
    }
    // Dot 40 hits row 88 in the table above, so the miss here comes from the absent video unit.
    ScanMachine none(40);
    none.ctx.ppu = nullptr;
    size_t row = 0;
    EXPECT_FALSE(otrt_mk1_accessed_oam_row(&none.ctx, &row));
}

// The read results can be traced per byte. Row 88: F0 OR (CC AND AA) = F8, stored in the row
// before as well. Row 80: the word at 72 leads, so its low byte 00 leaves AA AND CC AND F0 = 80,
// and its high byte FF lets through AA OR CC OR F0 = FE. Row 32, high byte: 0F OR (CC AND AA AND
// F0 AND FF) = 8F.
TEST(OamCorruption, each_pattern_class_mixes_the_rows_it_should) {
    // Row 96 has the words of row 32 at the same distances but expects AF, not 8F, which fits
    // leaving CC out of the AND: AA AND F0 AND FF = A0. For row 128 no other low byte has bit 0,
    // so the 01 at offset 120 passes unmasked. For row 64 the other words have equal halves, so 8F
    // against 8E comes from the 0x0001 at 0x40.
    const std::vector<PatternCase> cases = {
        {"write", true, 40, {{88, 0xCCCC}, {84, 0xAAAA}, {80, 0xF0F0}},
         // first word: bitwise majority of the three words; the rest from the row before
         {{88, {0xE8, 0xE8, 0x52, 0x53, 0xAA, 0xAA, 0x56, 0x57}}}},
        {"read, row offset 0x18", false, 40, {{88, 0xCCCC}, {84, 0xAAAA}, {80, 0xF0F0}},
         {{80, {0xF8, 0xF8, 0x52, 0x53, 0xAA, 0xAA, 0x56, 0x57}}, {88, {0xF8, 0xF8, 0x52, 0x53, 0xAA, 0xAA, 0x56, 0x57}}}},
        {"read, row offset 0x08", false, 32, {{72, 0xCCCC}, {68, 0xAAAA}, {64, 0xF0F0}},
         {{64, {0xF8, 0xF8, 0x42, 0x43, 0xAA, 0xAA, 0x46, 0x47}}, {72, {0xF8, 0xF8, 0x42, 0x43, 0xAA, 0xAA, 0x46, 0x47}}}},
        {"read, row offset 0x10", false, 36, {{80, 0xCCCC}, {64, 0xAAAA}, {76, 0xF0F0}, {72, 0xFF00}},
         {{64, {0x80, 0xFE, 0x4A, 0x4B, 0xF0, 0xF0, 0x4E, 0x4F}},
          {72, {0x80, 0xFE, 0x4A, 0x4B, 0xF0, 0xF0, 0x4E, 0x4F}},
          {80, {0x80, 0xFE, 0x4A, 0x4B, 0xF0, 0xF0, 0x4E, 0x4F}}}},
        {"read, row 32", false, 12, {{32, 0xCCCC}, {28, 0xAAAA}, {16, 0xF0F0}, {24, 0x0FF0}, {0, 0xFF00}},
         {{0, {0xF0, 0x8F, 0x1A, 0x1B, 0xAA, 0xAA, 0x1E, 0x1F}},
          {16, {0xF0, 0x8F, 0x1A, 0x1B, 0xAA, 0xAA, 0x1E, 0x1F}},
          {24, {0xF0, 0x8F, 0x1A, 0x1B, 0xAA, 0xAA, 0x1E, 0x1F}},
          {32, {0xF0, 0x8F, 0x1A, 0x1B, 0xAA, 0xAA, 0x1E, 0x1F}}}},
        {"read, row 64",
         false,
         28,
         {{0x20, 0xF0F0}, {0x30, 0xAAAA}, {0x32, 0x3C3C}, {0x38, 0x0F0F}, {0x3A, 0x0F0F}, {0x3C, 0xCCCC}, {0x40, 0x0001}},
         {{0x20, {0x8F, 0x8E, 0x0F, 0x0F, 0xCC, 0xCC, 0x3E, 0x3F}},
          {0x30, {0x8F, 0x8E, 0x0F, 0x0F, 0xCC, 0xCC, 0x3E, 0x3F}},
          {0x38, {0x8F, 0x8E, 0x0F, 0x0F, 0xCC, 0xCC, 0x3E, 0x3F}},
          {0x40, {0x8F, 0x8E, 0x0F, 0x0F, 0xCC, 0xCC, 0x3E, 0x3F}}}},
        {"read, row 96", false, 44, {{96, 0xCCCC}, {92, 0xAAAA}, {80, 0xF0F0}, {88, 0x0FF0}, {64, 0xFF00}},
         {{64, {0xF0, 0xAF, 0x5A, 0x5B, 0xAA, 0xAA, 0x5E, 0x5F}},
          {80, {0xF0, 0xAF, 0x5A, 0x5B, 0xAA, 0xAA, 0x5E, 0x5F}},
          {88, {0xF0, 0xAF, 0x5A, 0x5B, 0xAA, 0xAA, 0x5E, 0x5F}},
          {96, {0xF0, 0xAF, 0x5A, 0x5B, 0xAA, 0xAA, 0x5E, 0x5F}}}},
        {"read, row 128 also reaches row 0", false, 60,
         {{128, 0xCCCC}, {124, 0xAAAA}, {112, 0xF0F0}, {120, 0x0001}, {96, 0xFF00}},
         {{0, {0x01, 0x80, 0x7A, 0x7B, 0xAA, 0xAA, 0x7E, 0x7F}},
          {96, {0x01, 0x80, 0x7A, 0x7B, 0xAA, 0xAA, 0x7E, 0x7F}},
          {112, {0x01, 0x80, 0x7A, 0x7B, 0xAA, 0xAA, 0x7E, 0x7F}},
          {120, {0x01, 0x80, 0x7A, 0x7B, 0xAA, 0xAA, 0x7E, 0x7F}},
          {128, {0x01, 0x80, 0x7A, 0x7B, 0xAA, 0xAA, 0x7E, 0x7F}}}},
    };
    for (const PatternCase& c : cases) {
        ScanMachine m(c.mode_cycles);
        for (const Word& w : c.fixture) m.set_word(w.offset, w.value);
        // Taken after the fixture words are placed; an earlier snapshot would count the fixture
        // itself as damage.
        std::vector<uint8_t> expect = m.bytes();
        // Copies a fixed 8 bytes, so each Row has to list a full row.
        for (const Row& r : c.expect_rows) std::memcpy(&expect[r.offset], r.bytes.data(), 8);
        if (c.write)
            otrt_trigger_oam_bug_write(&m.ctx, 0xFE00);
        else
            otrt_trigger_oam_bug_read(&m.ctx, 0xFE00);
        EXPECT_EQ(m.bytes(), expect) << c.name;
    }
}

// The address decides whether the write counts, while dot 40 decides which row it hits. OAM ends
// at 0xFE9F, yet 0xFEA0 and 0xFEFF still trigger; 0xFDFF and 0xFF00 are the neighbours on either
// side of the page.
TEST(OamCorruption, whole_fe_page_triggers_and_nothing_else) {
    struct Case {
        uint16_t address;
        bool corrupts;
    };
    const Case cases[] = {{0xFE00, true}, {0xFE9F, true}, {0xFEA0, true}, {0xFEFF, true},
                          {0xFDFF, false}, {0xFF00, false}, {0xC000, false}};
    for (const Case& c : cases) {
        ScanMachine m(40);
        m.set_word(88, 0xCCCC);
        std::vector<uint8_t> before = m.bytes();
        otrt_trigger_oam_bug_write(&m.ctx, c.address);
        EXPECT_EQ(m.bytes() != before, c.corrupts) << std::hex << c.address;
    }
}

TEST(OamCorruption, lcd_off_and_mk2_leave_oam_alone) {
    // At dot 40 an mk1 with the LCD on has row 88 corrupted, so unchanged OAM here is due to the
    // LCD bit or the model, not to the scan position.
    ScanMachine off(40), mk2(40);
    off.ppu->lcdc = 0x11;
    mk2.ctx.config.model = 1;
    for (ScanMachine* m : {&off, &mk2}) {
        m->set_word(88, 0xCCCC);
        std::vector<uint8_t> before = m->bytes();
        otrt_trigger_oam_bug_write(&m->ctx, 0xFE00);
        otrt_trigger_oam_bug_read(&m->ctx, 0xFE00);
        EXPECT_EQ(m->bytes(), before);
    }
}

TEST(OamCorruption, trace_line_names_the_access_and_the_row) {
    ScanMachine hit(40), miss(40);
    // Mode 3 makes the row search miss, but an access on the page is still traced, with
    // row=none/0. visible_mode keeps the constructor's 2, hence visible=2 beside mode=3.
    miss.ppu->mode = 3;
    for (ScanMachine* m : {&hit, &miss}) {
        m->ctx.cycles = 1234;
        m->ctx.pc = 0xC123;
    }
    otrt_trace_enabled = 1;
    testing::internal::CaptureStderr();
    otrt_trigger_oam_bug_write(&hit.ctx, 0xFE04);
    otrt_trigger_oam_bug_read(&miss.ctx, 0xFEA0);
    otrt_trigger_oam_bug_read(&miss.ctx, 0xFF00);  // outside the page: no line
    std::string err = testing::internal::GetCapturedStderr();
    // The flag is global to the process; left set, it would let later tests print trace lines too.
    otrt_trace_enabled = 0;
    EXPECT_EQ(err,
              "[OAM-BUG] access=write addr=FE04 model=0 ly=10 mode=2 visible=2 startup=0 dot=40 row=88 cycles=1234 "
              "pc=C123\n"
              "[OAM-BUG] access=read addr=FEA0 model=0 ly=10 mode=3 visible=2 startup=0 dot=40 row=none/0 cycles=1234 "
              "pc=C123\n");
}

TEST(OamCorruption, inc_hl_on_the_oam_page_during_the_scan_corrupts_the_row_ahead) {
    struct Case {
        bool lcd_on;
        bool corrupts;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        OTConfig config = *Quenmarsh_default_config();
        config.audio_enabled = 0;
        OTContext* ctx = ot_context_create(&config);
        ASSERT_NE(ctx, nullptr);
        // Run to dot 36 of a visible line's OAM scan; INC HL's access comes 4 cycles later.
        for (int i = 0; i < 2 * 70224; i++) {
            // The video unit can be caught up lazily, so sync before reading its mode and dot.
            ot_sync(ctx);
            if (ctx->ppu->mode == 2 && ctx->ppu->mode_cycles == 36 && ctx->ppu->ly < 144) break;
            ot_tick(ctx, 1);
        }
        // The search can run out after two frames without a match; the fixture below fits dot 36
        // alone.
        ASSERT_EQ(ctx->ppu->mode, 2u);
        ASSERT_EQ(ctx->ppu->mode_cycles, 36u);
        // Bit 7 is cleared in the field, not through a register write, so mode 2 and dot 36 stay
        // as just checked and the two cases differ in the LCD bit alone.
        if (!c.lcd_on) ctx->ppu->lcdc &= 0x7F;
        for (int i = 0; i < 160; i++) ctx->oam[i] = (uint8_t)i;
        // The access falls on dot 36 + 4 = 40, so it hits row 88, and these words repeat the
        // "write" fixture of the pattern test.
        ctx->oam[88] = ctx->oam[89] = 0xCC;
        ctx->oam[84] = ctx->oam[85] = 0xAA;
        ctx->oam[80] = ctx->oam[81] = 0xF0;
        std::vector<uint8_t> before(ctx->oam, ctx->oam + 160);
        ctx->hl = 0xFE00;
        otrt_timed_inc16(ctx, &ctx->hl);
        EXPECT_EQ(ctx->hl, 0xFE01);
        std::vector<uint8_t> expect = before;
        if (c.corrupts) {
            // INC HL counts as a write: CC, AA and F0 have the majority E8, where a read would
            // give F8 and change row 80 as well.
            const uint8_t row[8] = {0xE8, 0xE8, 0x52, 0x53, 0xAA, 0xAA, 0x56, 0x57};
            std::memcpy(&expect[88], row, 8);
        }
        EXPECT_EQ(std::vector<uint8_t>(ctx->oam, ctx->oam + 160), expect) << "lcd on " << c.lcd_on;
        ot_context_destroy(ctx);
    }
}
