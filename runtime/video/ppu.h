// The video unit: state record, registers, dot timing and rendering.
#pragma once

#include <cstddef>

#include "runtime/core/context.h"

// Layout fixed for savestates (161,520 bytes).
struct OTPpu {
    uint8_t lcdc, stat, scy, scx, ly, line_counter, lyc, dma;
    uint8_t bgp, obp0, obp1, wy, wx, bgpi, obpi, opri;
    uint8_t latched_regs[8];
    uint8_t stat_irq_state;
    uint32_t mode;
    uint8_t visible_mode;
    uint8_t irq_mode;
    uint8_t oam_irq_at_vblank;
    uint8_t lcd_startup_state;
    uint32_t mode_cycles;
    uint16_t mode3_dots;
    uint16_t hblank_dots;
    uint16_t pixel_x;
    uint8_t discard_dots;
    uint8_t stall_dots;
    uint8_t line_object_count;
    uint8_t line_object_index[10];
    uint8_t line_object_x[10];
    uint8_t line_object_y[10];
    uint8_t object_height;
    uint16_t objects_fetched;
    uint64_t tiles_fetched;
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t window_y_matched;
    uint8_t in_window;
    uint8_t window_drawn;
    uint8_t window_x;
    uint8_t framebuffer[160 * 144];
    uint16_t color_framebuffer[160 * 144];
    uint32_t rgb_framebuffer[160 * 144];
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
};
static_assert(sizeof(OTPpu) == 161520, "OTPpu is stored verbatim in savestates");
static_assert(offsetof(OTPpu, mode) == 28 && offsetof(OTPpu, mode_cycles) == 36, "layout");
static_assert(offsetof(OTPpu, tiles_fetched) == 88 && offsetof(OTPpu, framebuffer) == 102, "layout");
static_assert(offsetof(OTPpu, rgb_framebuffer) == 69224 && offsetof(OTPpu, frame_ready) == 161512, "layout");

// Registers, reset and LCD on/off (ppu.cpp).
void ppu_init(OTPpu* ppu);
void ppu_reset(OTPpu* ppu, OTContext* ctx);  // ctx may be null: behaves as mk1
uint8_t ppu_read_register(OTPpu* ppu, uint16_t address);
void ppu_write_register(OTPpu* ppu, OTContext* ctx, uint16_t address, uint8_t value);
void otrt_note_lcd_transition(OTContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint32_t mode);
// 15-bit colour to opaque 32-bit ARGB.
uint32_t ppu_rgb555_to_argb(uint16_t color);

// The colour model's palette set for monochrome cartridges, indexed by title checksum.
struct OTCompatPaletteTables {
    const uint8_t* title_checksums;  // scanned in order
    size_t checksum_count;
    const uint8_t* dup_fourth_letters;  // for entries from `first_dup_entry` on
    size_t dup_letter_count;
    size_t first_dup_entry;
    const uint8_t* palette_per_checksum;  // selector (low 7 bits) per checksum entry
    const uint8_t* combo_offsets;         // 3 per selector: object 0, object 1, background 0
    size_t selector_count;
    const uint16_t* palette_words;  // 15-bit colours
    size_t palette_word_count;
};
// The built-in set: the default selection only.
extern const OTCompatPaletteTables ot_compat_palette_tables;
// The selector for a cartridge image (0, the default, when the header is short, the licensee is
// not the console maker's, or no entry matches).
uint8_t ppu_compat_palette_selector(const uint8_t* rom, uint64_t rom_size, const OTCompatPaletteTables* tables);
// Fills background palette 0 and object palettes 0 and 1 for the context's cartridge.
void ppu_apply_compat_palettes(OTPpu* ppu, const OTContext* ctx, const OTCompatPaletteTables* tables);

// Dot timing, modes and interrupts (ppu_timing.cpp).
void ppu_tick(OTContext* ctx, uint32_t cycles);

// Dots the unit may be left behind from now on without the guest being able to tell: a lower
// bound of the dots to its next event that reaches outside it (an interrupt request, the end of
// a frame, an HBlank DMA block). With no STAT source selected and no HBlank DMA set up that is
// the next VBlank; otherwise the next event of the current mode, the transfer counting at least
// a dot per pixel still to draw. Far ahead while the LCD is off.
uint32_t ppu_quiet_dots(const OTPpu* ppu, const OTContext* ctx);
void check_stat_interrupt(OTPpu* ppu, OTContext* ctx, const char* reason);
void update_stat_deferring_lyc_rise(OTPpu* ppu, OTContext* ctx);
void ppu_update_stat(OTPpu* ppu, OTContext* ctx);  // direct: mode from visible_mode, coincidence now

// Picture rendering (ppu_render.cpp).
void ppu_begin_dot_transfer(OTPpu* ppu, OTContext* ctx);
// Draws n background or window pixels of one tile row (the caller checked that nothing intervenes).
void ppu_render_background_span(OTPpu* ppu, OTContext* ctx, uint32_t n);
// Pixels the span path may draw now with `dots` dots left; 0 when the per-dot path must run.
uint32_t ppu_span_length(const OTPpu* ppu, const OTContext* ctx, uint32_t dots);
// Runs up to `dots` transfer dots (spans where they apply, else dot by dot) and stops early when
// the 160th pixel is drawn; returns the dots used. The caller handles the STAT mode change.
uint32_t ppu_transfer_run(OTPpu* ppu, OTContext* ctx, uint32_t dots);
uint16_t resolve_bg_color(OTPpu* ppu, OTContext* ctx, uint8_t palette, uint8_t color, uint8_t mono_palette);
uint16_t resolve_obj_color(OTPpu* ppu, OTContext* ctx, uint8_t palette, uint8_t color, uint8_t mono_palette);
const uint32_t* ppu_get_framebuffer(OTPpu* ppu);
void ppu_clear_frame_ready(OTPpu* ppu);

// The mk1 shades as 15-bit colours.
extern const uint16_t mk1_palette_rgb555[4];
