// Video unit state, power-on reset, register reads and writes, compatibility palettes and the
// accounting of LCD on/off transitions.
#include "runtime/video/ppu.h"

#include <cstdio>
#include <cstring>

#include "runtime/core/settings.h"
#include "runtime/core/trace.h"

// Keeps the video unit's registers and sets up its power-on state. Reset fills the OTPpu and
// mirrors its registers into the context's I/O bytes; later writes go through one function that
// changes the OTPpu first, then refreshes the mirror and feeds the optional trace. An LCDC write
// that switches the LCD also rewinds the line timeline and reports to the transition accounting.
// Colours are 15-bit words with red in the low five bits. Compatibility palettes are selected from
// the cartridge header and copied into palette memory during reset.
const uint16_t mk1_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

namespace {

// Only the default selection is known: no title checksum selects anything else.
const uint8_t compat_combo_offsets[3] = {0, 0, 4};
// The offsets above count words in this table: both object palettes start at word 0 and the
// background palette at word 4.
const uint16_t compat_palette_words[8] = {
    0x7FFF, 0x421F, 0x1CF2, 0x0000,  // objects
    0x7FFF, 0x1BEF, 0x6180, 0x0000,  // background
};

// The reset fill of the 32-bit frame on mk1 and mk2 compatibility.
const uint32_t mono_reset_argb = 0xFFE0F8D0;

// A colour takes two bytes, low byte first, and a palette eight: palette 1, colour 2 lands at
// bytes 12 and 13. The index may exceed 3, which the native reset uses to fill all 64 bytes
// through palette 0.
void set_palette_color(uint8_t* ram, unsigned palette, unsigned index, uint16_t color) {
    ram[(palette * 4 + index) * 2] = (uint8_t)color;
    ram[(palette * 4 + index) * 2 + 1] = (uint8_t)(color >> 8);
}

// An LCD switch changes STAT and LY as a side effect of writing LCDC, and the mirror step in
// ppu_write_register covers only the address written, so these two copies need their own refresh.
void refresh_stat_ly_copies(OTPpu* ppu, OTContext* ctx) {
    if (!ctx || !ctx->io) return;
    ot_io(ctx, 0xFF41) = ppu->stat | 0x80;
    ot_io(ctx, 0xFF44) = ppu->ly;
}

// LCD on and off share the timeline reset: both leave LY 0 in mode 0, with a fresh window.
void reset_timeline_for_lcd_switch(OTPpu* ppu) {
    ppu->ly = 0;
    ppu->line_counter = 0;
    ppu->mode = 0;
    ppu->visible_mode = 0;
    ppu->irq_mode = 0;
    ppu->lcd_startup_state = 0;
    ppu->mode_cycles = 0;
    // With the 80 dots of an OAM scan, 172 and 204 make up the 456-dot line.
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->window_line = 0;
    ppu->window_triggered = 0;
    ppu->window_y_matched = 0;
    ppu->in_window = 0;
    ppu->window_drawn = 0;
    ppu->frame_ready = 0;
}

const char* mode_name(uint32_t mode) {
    switch (mode) {
        case 0: return "HBLANK";
        case 1: return "VBLANK";
        case 2: return "OAM";
        case 3: return "DRAW";
        default: return "UNKNOWN";
    }
}

}  // namespace

// The checksum count is zero, so the search loop never runs and the null tables are not read; the
// selector is then 0, the one entry present.
const OTCompatPaletteTables ot_compat_palette_tables = {
    nullptr, 0, nullptr, 0, 65, nullptr, compat_combo_offsets, 1, compat_palette_words, 8,
};

// Each 5-bit channel is scaled by 255/31 and truncated, so 31 becomes 255 and 16 becomes 131:
// 0x421F turns into 0xFFFF8383.
uint32_t ppu_rgb555_to_argb(uint16_t color) {
    uint32_t r = color & 0x1F, g = (color >> 5) & 0x1F, b = (color >> 10) & 0x1F;
    return 0xFF000000u | ((r * 255 / 31) << 16) | ((g * 255 / 31) << 8) | (b * 255 / 31);
}

uint8_t ppu_compat_palette_selector(const uint8_t* rom, uint64_t rom_size, const OTCompatPaletteTables* tables) {
    // The licensee bytes lie at 0x144-0x14B: only a complete header can be judged.
    if (!rom || rom_size < 0x150 || !tables) return 0;
    uint8_t old_licensee = rom[0x14B];
    // An old licensee byte of 0x33 defers to the two ASCII characters at 0x144; any other value is
    // judged by itself.
    bool maker = old_licensee == 0x01 || (old_licensee == 0x33 && rom[0x144] == '0' && rom[0x145] == '1');
    if (!maker) return 0;
    uint8_t checksum = 0;
    // The sum over the 16 title bytes is kept modulo 256, so a total of 0x1A0 is looked up as
    // 0xA0.
    for (unsigned i = 0x134; i <= 0x143; ++i) checksum = (uint8_t)(checksum + rom[i]);
    for (size_t i = 0; i < tables->checksum_count; ++i) {
        if (tables->title_checksums[i] != checksum) continue;
        // From first_dup_entry on, a checksum alone is not enough, and the title's fourth letter
        // must match as well. With a first entry of 65, entry 67 is checked against letter 2; a
        // letter index past its table counts as no match, and the search goes on.
        if (i >= tables->first_dup_entry) {
            size_t letter = i - tables->first_dup_entry;
            if (letter >= tables->dup_letter_count || tables->dup_fourth_letters[letter] != rom[0x137]) continue;
        }
        return tables->palette_per_checksum[i] & 0x7F;
    }
    return 0;
}

void ppu_apply_compat_palettes(OTPpu* ppu, const OTContext* ctx, const OTCompatPaletteTables* tables) {
    // Without a context the ROM is null and the selector comes out as 0. The tables must be
    // present here, because they are read directly below.
    uint8_t s = ppu_compat_palette_selector(ctx ? ctx->rom : nullptr, ctx ? ctx->rom_size : 0, tables);
    // A selector beyond the table falls back to the default, which keeps the index 3 * s + k
    // within the listed combinations.
    if (s >= tables->selector_count) s = 0;
    // Object palette 0, object palette 1, background palette 0.
    uint8_t* targets[3] = {ppu->obj_palette_ram, ppu->obj_palette_ram, ppu->bg_palette_ram};
    const unsigned palette_numbers[3] = {0, 1, 0};
    for (unsigned k = 0; k < 3; ++k) {
        size_t first = tables->combo_offsets[3 * s + k];
        for (unsigned c = 0; c < 4; ++c) {
            // An offset that runs past the word table yields colour 0 instead of reading beyond
            // its end.
            uint16_t color = first + c < tables->palette_word_count ? tables->palette_words[first + c] : 0;
            set_palette_color(targets[k], palette_numbers[k], c, color);
        }
    }
}

// Clearing the whole structure first gives a defined value to any field the reset leaves alone.
// With no context, the reset picks the mk1 values and writes no I/O copies.
void ppu_init(OTPpu* ppu) {
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

// A null context counts as mk1. The model alone decides the DMA byte and the line position, while
// native mode decides the white fill, the object priority bit and the palette contents, so mk2
// compatibility mixes mk2 timing with the mk1 fill.
void ppu_reset(OTPpu* ppu, OTContext* ctx) {
    bool native = ctx && ot_is_mk2_native(ctx);
    bool compat = ctx && ctx->config.model == 1 && ctx->config.mk2_compatibility_mode == 1;
    bool mk2 = ctx && ctx->config.model == 1;

    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    uint16_t white = native ? 0x7FFF : mk1_palette_rgb555[0];
    // Outside native mode the two frames do not hold conversions of each other: 0x67DC would
    // convert to 0xFFE6F6CD, not to the fixed fill used here.
    uint32_t white_argb = native ? ppu_rgb555_to_argb(0x7FFF) : mono_reset_argb;
    for (size_t i = 0; i < 160 * 144; ++i) {
        ppu->color_framebuffer[i] = white;
        ppu->rgb_framebuffer[i] = white_argb;
    }
    if (ctx) ctx->rgb_drawn_whole = 0;

    ppu->lcdc = 0x91;
    ppu->scy = ppu->scx = 0;
    ppu->lyc = 0;
    ppu->dma = mk2 ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = ppu->obp1 = 0xFF;
    ppu->wy = ppu->wx = 0;
    // 0xC0 means auto-increment on and index 0; bit 6 is not part of the index.
    ppu->bgpi = ppu->obpi = 0xC0;
    ppu->opri = native ? 0 : 1;
    // These repeat the register values set just above, so the latched set agrees with the live
    // registers from the start.
    const uint8_t latched[8] = {0x91, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
    std::memcpy(ppu->latched_regs, latched, sizeof(latched));

    ppu->stat_irq_state = 0;
    ppu->mode = 1;
    ppu->visible_mode = 1;
    ppu->irq_mode = 1;
    ppu->oam_irq_at_vblank = 0;
    ppu->lcd_startup_state = 0;
    if (mk2) {
        // Line 145 of VBlank, 4 dots in.
        ppu->ly = ppu->line_counter = 145;
        // Bit 7 plus mode 1. The coincidence bit stays clear because LY 145 differs from LYC 0.
        ppu->stat = 0x81;
        ppu->mode_cycles = 4;
    } else {
        // mk1 hands over at the very end of line 153: LY already 0, VBlank, coincidence with
        // LYC 0, and all 456 dots spent, so the change to line 0 comes before the program's
        // first dot. The console's reads of STAT 4,375 cycles and LY 4,559 cycles after the
        // entry (0x80 and 0x0A) hold from here up to dot 188 of line 0; this is the one point
        // of that window still on line 153.
        ppu->line_counter = 153;
        ppu->ly = 0;
        ppu->stat = 0x85;
        ppu->mode_cycles = 456;
    }
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->pixel_x = 0;
    ppu->discard_dots = 0;
    ppu->stall_dots = 0;
    ppu->line_object_count = 0;
    ppu->objects_fetched = 0;
    ppu->tiles_fetched = 0;
    ppu->object_height = 8;
    ppu->window_line = ppu->window_triggered = ppu->window_y_matched = 0;
    ppu->in_window = ppu->window_drawn = ppu->window_x = 0;
    ppu->frame_ready = 0;

    std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
    std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    if (native) {
        // Thirty-two colours of two bytes cover all eight palettes, the last one at bytes 62 and
        // 63.
        for (unsigned i = 0; i < 32; ++i) {
            set_palette_color(ppu->bg_palette_ram, 0, i, 0x7FFF);
            set_palette_color(ppu->obj_palette_ram, 0, i, 0x7FFF);
        }
    } else if (compat) {
        // Only object palettes 0 and 1 and background palette 0 receive colours; the rest stay at
        // the zeroes written above.
        ppu_apply_compat_palettes(ppu, ctx, &ot_compat_palette_tables);
    }

    // The mirror is filled last, once every register has its final value for the chosen model.
    if (ctx && ctx->io) {
        ot_io(ctx, 0xFF40) = 0x91;
        const uint8_t copies[11] = {ppu->stat, ppu->scy, ppu->scx, ppu->ly, ppu->lyc, ppu->dma,
                                    ppu->bgp, ppu->obp0, ppu->obp1, ppu->wy, ppu->wx};
        // The array order must follow the addresses from 0xFF41 to 0xFF4B, since the position
        // gives the address: entry 3 is LY at 0xFF44.
        for (unsigned i = 0; i < 11; ++i) ot_io(ctx, (uint16_t)(0xFF41 + i)) = copies[i];
        ot_io(ctx, 0xFF68) = ppu->bgpi | 0x40;
        ot_io(ctx, 0xFF6A) = ppu->obpi | 0x40;
        // Only bit 0 carries the priority choice, so the copy is 0xFE in native mode and 0xFF
        // otherwise.
        ot_io(ctx, 0xFF6C) = ppu->opri | 0xFE;
    }
}

// Reading changes nothing, not even the palette index, so the write path can call this for its old
// value, mirror and trace. Bits forced to 1 here are the ones a program sees set, whatever is
// stored; an address not listed reads 0xFF.
uint8_t ppu_read_register(OTPpu* ppu, uint16_t address) {
    switch (address) {
        case 0xFF40: return ppu->lcdc;
        case 0xFF41: return ppu->stat | 0x80;
        case 0xFF42: return ppu->scy;
        case 0xFF43: return ppu->scx;
        case 0xFF44: return ppu->ly;
        case 0xFF45: return ppu->lyc;
        case 0xFF46: return ppu->dma;
        case 0xFF47: return ppu->bgp;
        case 0xFF48: return ppu->obp0;
        case 0xFF49: return ppu->obp1;
        case 0xFF4A: return ppu->wy;
        case 0xFF4B: return ppu->wx;
        case 0xFF68: return ppu->bgpi | 0x40;
        case 0xFF6A: return ppu->obpi | 0x40;
        // Palette memory is unreadable while the transfer can be seen in STAT.
        case 0xFF69: return ppu->visible_mode == 3 ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case 0xFF6B: return ppu->visible_mode == 3 ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

static void write_lcdc(OTPpu* ppu, OTContext* ctx, uint8_t value) {
    uint8_t old = ppu->lcdc;
    ppu->lcdc = value;
    bool was_on = old & 0x80, now_on = value & 0x80;
    // Changes to the other LCDC bits end here: only a flip of bit 7 restarts the timeline and is
    // counted as a transition.
    if (was_on == now_on) return;
    reset_timeline_for_lcd_switch(ppu);
    if (!now_on) {
        // This clears the mode bits to match mode 0 and keeps the coincidence bit as it was.
        ppu->stat &= 0xFC;
        refresh_stat_ly_copies(ppu, ctx);
    } else {
        // The unit restarts on a short first line without an OAM scan.
        ppu->lcd_startup_state = 1;
        // LY has just become 0, so the coincidence bit is worked out against LYC 0 directly. It
        // has to be set before the interrupt check below, which would otherwise see the old
        // comparison.
        ppu->stat = (uint8_t)((ppu->stat & 0xF8) | (ppu->lyc == 0 ? 0x04 : 0));
        refresh_stat_ly_copies(ppu, ctx);
        check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    }
    if (ctx) otrt_note_lcd_transition(ctx, now_on, old, value, ppu->ly, ppu->mode);
}

// Bit 7 of the index turns on auto-increment, and the step wraps within 64 bytes while keeping
// that bit: 0xBF becomes 0x80. The block on writes follows mode, whereas reads follow
// visible_mode.
static void write_palette_data(OTPpu* ppu, uint8_t* ram, uint8_t* index, uint8_t value) {
    // The transfer owns palette memory; the auto-increment still runs.
    if (ppu->mode != 3) ram[*index & 0x3F] = value;
    if (*index & 0x80) *index = (uint8_t)(((*index + 1) & 0x3F) | 0x80);
}

// The register changes first, then its I/O copy, then the trace, because the last two read the new
// value back. A null context still updates the unit but skips both.
void ppu_write_register(OTPpu* ppu, OTContext* ctx, uint16_t address, uint8_t value) {
    // The unit's schedule of outside events may change: work it out again at the next tick.
    if (ctx) {
        ctx->video_quiet_dots = 0;
        ctx->tick_window = 0;
        ctx->tick_window_double = 0;
    }
    uint8_t old = ppu_read_register(ppu, address);
    // This is the state before the write. The STAT and LYC cases use it to leave the comparison
    // alone while the LCD is off; switching on works it out afresh.
    bool lcd_on = ppu->lcdc & 0x80;
    switch (address) {
        case 0xFF40: write_lcdc(ppu, ctx, value); break;
        case 0xFF41:
            // Bits 0-2 belong to the unit and only bits 3-6 can be written. With STAT at 0x85,
            // writing 0xFF stores 0x7D, which reads back as 0xFD since bit 7 is added on reading.
            ppu->stat = (uint8_t)((ppu->stat & 0x07) | (value & 0x78));
            if (lcd_on) {
                ppu_update_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "stat-write");
            }
            break;
        case 0xFF42: ppu->scy = value; break;
        case 0xFF43: ppu->scx = value; break;
        // LY ignores writes, and the mirror step below puts the real line back into its I/O byte.
        case 0xFF44: break;
        case 0xFF45:
            ppu->lyc = value;
            if (lcd_on) {
                ppu_update_stat(ppu, ctx);
                check_stat_interrupt(ppu, ctx, "lyc-write");
            }
            break;
        // Only the byte is kept; this function starts no transfer.
        case 0xFF46: ppu->dma = value; break;
        case 0xFF47: ppu->bgp = value; break;
        case 0xFF48: ppu->obp0 = value; break;
        case 0xFF49: ppu->obp1 = value; break;
        case 0xFF4A: ppu->wy = value; break;
        case 0xFF4B: ppu->wx = value; break;
        // Bit 6 is dropped here and added again on reading, so writing 0xFF stores 0xBF and reads
        // 0xFF.
        case 0xFF68: ppu->bgpi = value & 0xBF; break;
        case 0xFF6A: ppu->obpi = value & 0xBF; break;
        case 0xFF69: write_palette_data(ppu, ppu->bg_palette_ram, &ppu->bgpi, value); break;
        case 0xFF6B: write_palette_data(ppu, ppu->obj_palette_ram, &ppu->obpi, value); break;
        default: break;
    }
    if (!ctx) return;
    if (ctx->io) {
        if ((address >= 0xFF40 && address <= 0xFF4B) || address == 0xFF68 || address == 0xFF6A) {
            // The copy takes the value as a program would read it, not the byte written, so forced
            // and read-only bits come out right.
            ot_io(ctx, address) = ppu_read_register(ppu, address);
        } else if (address == 0xFF69 || address == 0xFF6B) {
            // A palette data write may have advanced the index, so the index register one address
            // below is refreshed, not the data byte.
            ot_io(ctx, (uint16_t)(address - 1)) = ppu_read_register(ppu, (uint16_t)(address - 1));
        }
    }
    if (ctx->ppu_trace_file) {
        otrt_log_ppu_register_write(ctx, address, old, ppu_read_register(ppu, address), ppu->ly, ppu->mode);
    }
}

// Pairs each switch-off with the next switch-on to measure how long the LCD stayed dark. Both
// directions count as transitions, so one off and on adds two transitions but one span.
void otrt_note_lcd_transition(OTContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint32_t mode) {
    ctx->lcd_transitions++;
    ctx->total_lcd_transitions++;
    if (!on) {
        ctx->lcd_off = 1;
        // These starting points are what the next switch-on subtracts from.
        ctx->lcd_off_start_cycles = ctx->cycles;
        ctx->lcd_off_start_frame_cycles = ctx->frame_cycles;
        if (otrt_log_lcd_transitions) {
            std::fprintf(stderr, "[LCD] OFF cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X transition=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                         (unsigned long long)ctx->total_lcd_transitions);
        }
        return;
    }
    if (ctx->lcd_off) {
        // The unsigned difference stays right when the 32-bit cycle count wraps: from 0xFFFFFFF0
        // to 0x10 gives 0x20.
        uint32_t span = ctx->cycles - ctx->lcd_off_start_cycles;
        uint32_t span_frame = ctx->frame_cycles - ctx->lcd_off_start_frame_cycles;
        ctx->lcd_off = 0;
        ctx->last_lcd_off_span = span;
        ctx->lcd_spans++;
        ctx->span_index++;
        if (otrt_log_lcd_transitions) {
            std::fprintf(stderr,
                         "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=%u "
                         "span_frame_cycles=%u frame_lcd_off_cycles=%u span_index=%llu\n",
                         ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc, span, span_frame,
                         ctx->frame_lcd_off_cycles, (unsigned long long)ctx->span_index);
        }
        return;
    }
    // Reached when the LCD comes on with no switch-off on record: the span counters and the last
    // span keep their values, and the log shows zero lengths.
    if (otrt_log_lcd_transitions) {
        std::fprintf(stderr,
                     "[LCD] ON cyc=%u frame_cycles=%u ly=%u mode=%s old=%02X new=%02X span_cycles=0 "
                     "span_frame_cycles=0 frame_lcd_off_cycles=%u span_index=%llu\n",
                     ctx->cycles, ctx->frame_cycles, ly, mode_name(mode), old_lcdc, new_lcdc,
                     ctx->frame_lcd_off_cycles, (unsigned long long)ctx->span_index);
    }
}
