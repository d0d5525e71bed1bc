// Video unit registers: power-on state per model, register semantics, palette memory, the
// compatibility palette selection and the LCD on/off accounting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/video/ppu.h"

namespace {

enum Config { MK1, MK2_NATIVE, MK2_COMPAT };

// Owns a real context and reaches the registers straight through the video unit, without the rest
// of the bus. Pass it by reference: a copy would share ctx, and both destructors would destroy it.
struct Console {
    OTContext* ctx = nullptr;
    OTPpu* ppu = nullptr;
    explicit Console(Config config_kind, const std::vector<uint8_t>& rom = {}) {
        OTConfig config = *Quenmarsh_default_config();
        config.model = config_kind == MK1 ? 0 : 1;
        config.mk2_compatibility_mode = config_kind == MK2_COMPAT ? 1 : 0;
        config.audio_enabled = 0;
        ctx = ot_context_create(&config);
        if (!rom.empty()) {
            // The vector may be a temporary, so the context gets a heap copy that outlives the
            // constructor call.
            ctx->rom = (uint8_t*)std::malloc(rom.size());
            std::memcpy(ctx->rom, rom.data(), rom.size());
            ctx->rom_size = rom.size();
            // The context was created without a cartridge; this second reset builds the power-on
            // state again with the ROM in place, which the palette choice in compatibility mode
            // needs.
            ot_context_reset(ctx, true);
        }
        ppu = ctx->ppu;
    }
    ~Console() { ot_context_destroy(ctx); }
    uint8_t reg(uint16_t address) { return ppu_read_register(ppu, address); }
    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, ctx, address, value); }
};

// A palette is four colours of two bytes, low byte first: palette 1, colour 1 is read from bytes
// 10 and 11.
uint16_t palette_word(const uint8_t* ram, int palette, int color) {
    return (uint16_t)(ram[(palette * 4 + color) * 2] | (ram[(palette * 4 + color) * 2 + 1] << 8));
}

// The models start at different points of VBlank. STAT 0x85 is mode 1 with the coincidence bit,
// since LY and LYC are both 0; at LY 145 that bit is clear, which leaves 0x81. The ot_io checks
// make sure that the I/O array agrees with what the register reads return.
TEST(PpuRegisters, power_on_state_per_model) {
    struct Row {
        Config config;
        uint16_t color_fill;
        uint32_t rgb_fill;
        uint8_t dma, opri_read;
        uint8_t stat, ly;  // mk1: the end of line 153 (LY 0 and the coincidence with LYC 0)
    };
    const Row rows[] = {
        {MK1, 0x67DC, 0xFFE0F8D0, 0xFF, 0xFF, 0x85, 0},
        {MK2_NATIVE, 0x7FFF, 0xFFFFFFFF, 0x00, 0xFE, 0x81, 145},
        {MK2_COMPAT, 0x67DC, 0xFFE0F8D0, 0x00, 0xFF, 0x81, 145},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "config " << row.config);
        Console c(row.config);
        EXPECT_EQ(c.reg(0xFF40), 0x91);
        EXPECT_EQ(c.reg(0xFF41), row.stat);
        EXPECT_EQ(c.reg(0xFF44), row.ly);
        EXPECT_EQ(c.reg(0xFF46), row.dma);
        EXPECT_EQ(c.reg(0xFF47), 0xFC);
        // Bit 6 reads as 1, so 0xC0 means index 0 with auto-increment on.
        EXPECT_EQ(c.reg(0xFF68), 0xC0);
        EXPECT_EQ(ot_io(c.ctx, 0xFF41), row.stat);
        EXPECT_EQ(ot_io(c.ctx, 0xFF44), row.ly);
        EXPECT_EQ(ot_io(c.ctx, 0xFF6C), row.opri_read);
        // ASSERT rather than EXPECT, so a wrong fill stops at its first pixel instead of reporting
        // up to 23040 of them.
        for (int i = 0; i < 160 * 144; ++i) {
            ASSERT_EQ(c.ppu->color_framebuffer[i], row.color_fill);
            ASSERT_EQ(c.ppu->rgb_framebuffer[i], row.rgb_fill);
            ASSERT_EQ(c.ppu->framebuffer[i], 0);
        }
        EXPECT_EQ(ppu_get_framebuffer(c.ppu), c.ppu->rgb_framebuffer);
    }
}

TEST(PpuRegisters, palette_memory_at_power_on) {
    Console native(MK2_NATIVE);
    for (int i = 0; i < 64; i += 2) {
        // Bit 7 is clear in these index values, so the index stays where it is put and both bytes
        // of a colour are selected by hand. Each colour reads FF then 7F, the word 0x7FFF.
        native.write(0xFF68, (uint8_t)i);
        native.write(0xFF6A, (uint8_t)i);
        EXPECT_EQ(native.reg(0xFF69), 0xFF);
        EXPECT_EQ(native.reg(0xFF6B), 0xFF);
        native.write(0xFF68, (uint8_t)(i + 1));
        native.write(0xFF6A, (uint8_t)(i + 1));
        EXPECT_EQ(native.reg(0xFF69), 0x7F);
        EXPECT_EQ(native.reg(0xFF6B), 0x7F);
    }

    // A monochrome cartridge on the colour model gets the default selection.
    Console compat(MK2_COMPAT);
    const uint16_t objects[4] = {0x7FFF, 0x421F, 0x1CF2, 0x0000};
    const uint16_t background[4] = {0x7FFF, 0x1BEF, 0x6180, 0x0000};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(palette_word(compat.ppu->obj_palette_ram, 0, k), objects[k]);
        EXPECT_EQ(palette_word(compat.ppu->obj_palette_ram, 1, k), objects[k]);
        EXPECT_EQ(palette_word(compat.ppu->bg_palette_ram, 0, k), background[k]);
    }
    // The default selection fills background palette 0 but leaves palette 1 at zero, while object
    // palettes 0 and 1 both get colours.
    EXPECT_EQ(palette_word(compat.ppu->bg_palette_ram, 1, 0), 0);

    Console mk1(MK1);
    // The OR is zero just when both bytes are, so one check covers both memories.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(mk1.ppu->bg_palette_ram[i] | mk1.ppu->obj_palette_ram[i], 0);
}

// Builds a blank image with the header fields the selector looks at. Each write is checked against
// size, so a header can be cut anywhere: 0x148 bytes keep the new licensee at 0x144 but lose the
// old one at 0x14B. A title stops at 16 characters, short of the new licensee. new_licensee must
// point to two characters, which may be zero.
std::vector<uint8_t> header(uint64_t size, const char* title, uint8_t old_licensee, const char* new_licensee) {
    std::vector<uint8_t> rom(size, 0);
    for (int i = 0; title[i] && i < 16 && 0x134 + i < (int)size; ++i) rom[0x134 + i] = (uint8_t)title[i];
    if (size > 0x145) {
        rom[0x144] = (uint8_t)new_licensee[0];
        rom[0x145] = (uint8_t)new_licensee[1];
    }
    if (size > 0x14B) rom[0x14B] = old_licensee;
    return rom;
}

// The sum wraps at 8 bits: "ALPHA" adds up to 358, so it gives 102.
uint8_t title_sum(const char* title) {
    uint8_t sum = 0;
    for (int i = 0; title[i]; ++i) sum = (uint8_t)(sum + title[i]);
    return sum;
}

// "ALPHA" matches entry 0, whose 0x81 comes out as selector 1, so the top bit is not part of the
// result. "BRAVO" matches the checksum of entries 1 and 2; its fourth letter V is the second of
// the two letters, which picks entry 2 and selector 3. "CHARLIE" sums to 248 and matches nothing.
// A licensee mismatch gives 0 even when the checksum would match.
TEST(PpuRegisters, compatibility_selector_follows_checksum_licensee_and_fourth_letter) {
    // A small table: entry 0 by checksum alone, entries 1 and 2 share a checksum and are told
    // apart by the fourth title letter.
    const uint8_t checksums[3] = {title_sum("ALPHA"), title_sum("BRAVO"), title_sum("BRAVO")};
    const uint8_t letters[2] = {'X', 'V'};
    const uint8_t per_checksum[3] = {0x81, 2, 3};
    const uint8_t combos[12] = {0, 0, 4, 0, 4, 0, 4, 4, 0, 0, 0, 0};
    const uint16_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const OTCompatPaletteTables tables = {checksums, 3, letters, 2, 1, per_checksum, combos, 4, words, 8};
    struct Row {
        const char* name;
        std::vector<uint8_t> rom;
        uint8_t selector;
    };
    // 0x33 as the old licensee hands the decision to the two new licensee characters; with 0x02
    // the new ones are ignored, though they say "01". A header of 0x14F bytes already holds every
    // field written here and still gives 0, so the full 0x150 bytes are required.
    const Row rows[] = {
        {"maker's old licensee", header(0x8000, "ALPHA", 0x01, "\0\0"), 1},
        {"maker's new licensee", header(0x8000, "ALPHA", 0x33, "01"), 1},
        {"other new licensee", header(0x8000, "ALPHA", 0x33, "02"), 0},
        {"other old licensee", header(0x8000, "ALPHA", 0x02, "01"), 0},
        {"fourth letter picks the second duplicate", header(0x8000, "BRAVO", 0x01, "\0\0"), 3},
        {"no match", header(0x8000, "CHARLIE", 0x01, "\0\0"), 0},
        {"header cut before the licensee byte", header(0x148, "ALPHA", 0x01, "\0\0"), 0},
        {"header cut just before its end", header(0x14F, "ALPHA", 0x01, "\0\0"), 0},
        {"complete header", header(0x150, "ALPHA", 0x01, "\0\0"), 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ppu_compat_palette_selector(row.rom.data(), row.rom.size(), &tables), row.selector) << row.name;
    }
    EXPECT_EQ(ppu_compat_palette_selector(nullptr, 0, &tables), 0);
    // The built-in set knows only the default selection.
    EXPECT_EQ(ppu_compat_palette_selector(rows[0].rom.data(), rows[0].rom.size(), &ot_compat_palette_tables), 0);
}

// Goes through a real reset with the cartridge attached, where the selector test calls the
// function alone.
TEST(PpuRegisters, compatibility_cartridge_of_the_maker_still_gets_default_palettes) {
    Console c(MK2_COMPAT, header(0x8000, "ALPHA", 0x01, "\0\0"));
    EXPECT_EQ(palette_word(c.ppu->bg_palette_ram, 0, 1), 0x1BEF);
    EXPECT_EQ(palette_word(c.ppu->obj_palette_ram, 1, 1), 0x421F);
}

TEST(PpuRegisters, palette_data_write_auto_increments_and_is_blocked_in_transfer) {
    Console c(MK2_NATIVE);
    // 0xBF is index 0x3F, the last byte, with auto-increment; it reads back as 0xFF because bit 6
    // reads as 1.
    c.write(0xFF68, 0xBF);
    EXPECT_EQ(c.reg(0xFF68), 0xFF);
    c.write(0xFF69, 0x12);
    EXPECT_EQ(c.ppu->bg_palette_ram[0x3F], 0x12);
    EXPECT_EQ(c.reg(0xFF68), 0xC0);  // wrapped to 0x80
    EXPECT_EQ(ot_io(c.ctx, 0xFF68), 0xC0);

    c.write(0xFF6A, 0x05);  // no auto-increment
    // With the index fixed at 5 both writes land on the same byte, and the second one stays.
    c.write(0xFF6B, 0x34);
    c.write(0xFF6B, 0x35);
    EXPECT_EQ(c.ppu->obj_palette_ram[5], 0x35);
    EXPECT_EQ(c.reg(0xFF6A), 0x45);

    // Into the transfer of line 0: the write is dropped, the index still moves.
    ppu_tick(c.ctx, (456 - 4) + 8 * 456 + 80);
    ASSERT_EQ(c.ppu->mode, 3u);
    c.write(0xFF68, 0x82);
    c.write(0xFF69, 0x00);
    // Byte 2 keeps its power-on FF. The index went from 2 to 3, so 0x83 reads as 0xC3 with bit 6
    // set.
    EXPECT_EQ(c.ppu->bg_palette_ram[2], 0xFF);
    EXPECT_EQ(c.reg(0xFF68), 0xC3);
}

TEST(PpuRegisters, palette_data_reads_in_the_first_two_transfer_dots) {
    Console c(MK2_NATIVE);
    // Index 1 matters: its power-on byte is 0x7F, which can be told from the 0xFF of a blocked
    // read. Index 0 holds 0xFF and would look the same either way.
    c.write(0xFF68, 0x01);
    ppu_tick(c.ctx, (456 - 4) + 8 * 456 + 80);
    ASSERT_EQ(c.ppu->mode, 3u);
    EXPECT_EQ(c.reg(0xFF69), 0x7F);
    ppu_tick(c.ctx, 2);
    EXPECT_EQ(c.reg(0xFF69), 0x7F);
    ppu_tick(c.ctx, 1);
    EXPECT_EQ(c.reg(0xFF69), 0xFF);
}

// mk1 starts with LY and LYC equal, so the coincidence bit is set before the first write. The
// order of steps counts: with the LCD on, an LYC write updates the bit at once; with it off, the
// bit stays frozen, even for LYC 7 against LY 0.
TEST(PpuRegisters, stat_ly_and_lyc_writes) {
    Console c(MK1);  // LY 0 from reset
    c.write(0xFF41, 0xFF);
    // 0xFD is 0x80, which reads as set, plus the four selects 0x78, coincidence 4 and mode 1.
    EXPECT_EQ(c.reg(0xFF41), 0xFD) << "selects taken, mode and coincidence kept";
    c.write(0xFF44, 0x33);
    EXPECT_EQ(c.reg(0xFF44), 0);
    c.write(0xFF45, 0x33);
    EXPECT_EQ(c.reg(0xFF41) & 4, 0);
    c.write(0xFF45, 0);
    EXPECT_EQ(c.reg(0xFF41) & 4, 4);
    EXPECT_EQ(ot_io(c.ctx, 0xFF45), 0);

    c.write(0xFF40, 0x11);
    EXPECT_EQ(c.reg(0xFF44), 0);
    EXPECT_EQ(c.reg(0xFF41) & 3, 0);
    EXPECT_EQ(c.reg(0xFF41) & 4, 4) << "coincidence kept when the LCD goes off";
    c.write(0xFF45, 0);
    EXPECT_EQ(c.reg(0xFF41) & 4, 4) << "LYC writes with the LCD off change no STAT bit";
    c.write(0xFF45, 7);
    EXPECT_EQ(c.reg(0xFF41) & 4, 4);

    struct Row {
        uint8_t lyc, coincidence;
    };
    // Switching the LCD on compares again with LY 0: an LYC of 0 sets the bit, while 1 and 144
    // clear it. The mask 7 takes in the mode bits, which must read 0 at this point.
    for (Row row : {Row{0, 4}, Row{1, 0}, Row{144, 0}}) {
        Console d(MK1);
        d.write(0xFF40, 0x11);
        d.write(0xFF45, row.lyc);
        d.write(0xFF40, 0x91);
        EXPECT_EQ(d.reg(0xFF41) & 7, row.coincidence) << "LYC " << (int)row.lyc;
    }
}

TEST(PpuRegisters, lcd_enable_with_lyc_zero_requests_stat_when_selected) {
    Console c(MK1);
    c.write(0xFF40, 0x11);
    c.write(0xFF41, 0x40);
    // Cleared after the LCD goes off and the LYC select is set, so a STAT request seen below can
    // come from the enable alone.
    ot_io(c.ctx, 0xFF0F) = 0;
    c.write(0xFF40, 0x91);
    EXPECT_EQ(ot_io(c.ctx, 0xFF0F) & 2, 2);
}

// Captures stderr around a single LCDC write, so the result holds just what that write logs. Don't
// call it while another capture is open.
std::string switch_lcd(Console& c, uint8_t value) {
    testing::internal::CaptureStderr();
    c.write(0xFF40, value);
    return testing::internal::GetCapturedStderr();
}

TEST(PpuRegisters, lcd_transitions_are_counted_and_logged) {
    otrt_log_lcd_transitions = 1;
    Console c(MK1);
    c.ctx->cycles = 1000;
    c.ctx->frame_cycles = 600;
    // The mode shown is the one after the switch: mk1 powers on in mode 1, yet the line says
    // HBLANK.
    EXPECT_EQ(switch_lcd(c, 0x11),
              "[LCD] OFF cyc=1000 frame_cycles=600 ly=0 mode=HBLANK old=91 new=11 transition=1\n");
    EXPECT_EQ(c.ctx->lcd_off, 1);
    EXPECT_EQ(c.ppu->frame_ready, 0);
    EXPECT_EQ(switch_lcd(c, 0x13), "") << "no transition, no line";

    // The span is measured from the OFF values: 5000 - 1000 = 4000 cycles and 4700 - 600 = 4100
    // frame cycles. The test sets frame_lcd_off_cycles by hand, and the log repeats it unchanged.
    c.ctx->cycles = 5000;
    c.ctx->frame_cycles = 4700;
    c.ctx->frame_lcd_off_cycles = 4000;
    EXPECT_EQ(switch_lcd(c, 0x93),
              "[LCD] ON cyc=5000 frame_cycles=4700 ly=0 mode=HBLANK old=13 new=93 span_cycles=4000 "
              "span_frame_cycles=4100 frame_lcd_off_cycles=4000 span_index=1\n");
    EXPECT_EQ(c.ctx->lcd_off, 0);
    EXPECT_EQ(c.ctx->last_lcd_off_span, 4000u);
    EXPECT_EQ(c.ctx->lcd_spans, 1u);
    EXPECT_EQ(c.ctx->lcd_transitions, 2u);

    // On twice without an off: counted as a transition, not as a span.
    testing::internal::CaptureStderr();
    // Called directly, since a register write that keeps bit 7 makes no transition. The line takes
    // LY 7 and mode 3 (DRAW) from the arguments, not from the video unit.
    otrt_note_lcd_transition(c.ctx, true, 0x93, 0x93, 7, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LCD] ON cyc=5000 frame_cycles=4700 ly=7 mode=DRAW old=93 new=93 span_cycles=0 "
              "span_frame_cycles=0 frame_lcd_off_cycles=4000 span_index=1\n");
    EXPECT_EQ(c.ctx->lcd_spans, 1u);
    EXPECT_EQ(c.ctx->total_lcd_transitions, 3u);

    otrt_log_lcd_transitions = 0;
    EXPECT_EQ(switch_lcd(c, 0x13), "");
    // Counting goes on with the log switched off.
    EXPECT_EQ(c.ctx->total_lcd_transitions, 4u);
}

TEST(PpuRegisters, unit_without_context_behaves_as_mk1) {
    OTPpu* ppu = (OTPpu*)std::calloc(1, sizeof(OTPpu));
    // A leftover value, so the zero expected further down proves that ppu_init clears palette
    // memory rather than relying on calloc.
    ppu->bg_palette_ram[3] = 9;
    ppu_init(ppu);
    // The internal line is still 153 while LY already reads 0, the same mk1 starting point as with
    // a context.
    EXPECT_EQ(ppu->line_counter, 153);
    EXPECT_EQ(ppu->ly, 0);
    EXPECT_EQ(ppu->dma, 0xFF);
    EXPECT_EQ(ppu->opri, 1);
    EXPECT_EQ(ppu->color_framebuffer[100], 0x67DC);
    EXPECT_EQ(ppu->bg_palette_ram[3], 0);
    EXPECT_EQ(ppu_read_register(ppu, 0xFF50), 0xFF);
    // Off first, so the next write is a real off-to-on change and enters the start-up line. Both
    // writes must cope with a null context.
    ppu_write_register(ppu, nullptr, 0xFF40, 0x11);
    ppu_write_register(ppu, nullptr, 0xFF40, 0x91);
    EXPECT_EQ(ppu->lcd_startup_state, 1);
    std::free(ppu);
}

}  // namespace
