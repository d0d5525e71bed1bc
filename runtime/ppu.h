// The video unit: state record, registers, dot timing and rendering.
#pragma once

#include "runtime/context.h"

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
    // Set at line start to the fine scroll plus 12, so SCX 0x0B gives 15; no pixel is drawn until
    // it reaches 0.
    uint8_t discard_dots;
    uint8_t stall_dots;
    uint8_t line_object_count;
    uint8_t line_object_index[10];
    uint8_t line_object_x[10];
    uint8_t line_object_y[10];
    uint8_t object_height;
    uint16_t objects_fetched;
    // One bit per tile column, background from bit 0 and window from bit 32: only the first object
    // on a tile pays the extra wait of up to 5 dots.
    uint64_t tiles_fetched;
    uint8_t window_line;
    uint8_t window_triggered;
    // The start of a line's transfer sets this when WY equals the line but does not clear it on a
    // mismatch.
    uint8_t window_y_matched;
    uint8_t in_window;
    uint8_t window_drawn;
    uint8_t window_x;
    // Holds raw colour numbers in native mode, otherwise shades already mapped through the palette
    // register.
    uint8_t framebuffer[160 * 144];
    uint16_t color_framebuffer[160 * 144];
    uint32_t rgb_framebuffer[160 * 144];
    // Little-endian 15-bit colours, four per palette: palette 3, colour 2 is entry 14, bytes 28
    // and 29.
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
};

void ppu_init(OTPpu* ppu);
void ppu_reset(OTPpu* ppu, OTContext* ctx);
uint8_t ppu_read_register(OTPpu* ppu, uint16_t address);
void ppu_write_register(OTPpu* ppu, OTContext* ctx, uint16_t address, uint8_t value);
void ppu_tick(OTContext* ctx, uint32_t cycles);
const uint32_t* ppu_get_framebuffer(OTPpu* ppu);
void ppu_clear_frame_ready(OTPpu* ppu);
void otrt_note_lcd_transition(OTContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t ly, uint32_t mode);
