// Picture rendering: line preparation, the per-dot transfer pipeline with its window and object
// fetch stalls, background, window and object pixels, colour resolution and the span fast path.
//
// Rendering reads the current registers (a write during the transfer affects the pixels after
// it); only the object list, its X and Y and the object height are fixed when the line starts.
#include <algorithm>

#include "runtime/ppu.h"

namespace {

enum : uint8_t { CONFIG_MK1 = 0, CONFIG_NATIVE = 1, CONFIG_COMPAT = 2 };

inline uint8_t config_of(const OTContext* ctx) {
    if (ctx->config.model != 1) return CONFIG_MK1;
    return ctx->config.mk2_compatibility_mode == 0 ? CONFIG_NATIVE : CONFIG_COMPAT;
}

inline uint16_t palette_color(const uint8_t* ram, unsigned index) {
    return (uint16_t)((ram[index * 2] | (ram[index * 2 + 1] << 8)) & 0x7FFF);
}

inline bool window_enabled(const OTPpu* p, uint8_t config) {
    return p->window_y_matched && (p->lcdc & 0x20) && p->wx <= 166 && (config == CONFIG_NATIVE || (p->lcdc & 0x01));
}

inline unsigned window_start_column(const OTPpu* p) { return (p->wx < 7 ? 7u : p->wx) - 7u; }

// The background or window tile row under the current pixel.
struct TileRow {
    uint8_t low, high;
    uint8_t attr;         // mk2 native background attributes, else 0
    uint8_t fine_column;  // column within the tile, before any flip
};

inline TileRow fetch_tile_row(const OTPpu* p, const OTContext* ctx, bool native) {
    unsigned map, row, column;
    if (p->in_window) {
        map = (p->lcdc & 0x40) ? 0x1C00 : 0x1800;
        row = p->window_line;
        column = p->window_x;
    } else {
        map = (p->lcdc & 0x08) ? 0x1C00 : 0x1800;
        row = (uint8_t)(p->line_counter + p->scy);
        column = (uint8_t)(p->pixel_x + p->scx);
    }
    unsigned map_offset = map + (row / 8) * 32 + (column / 8) % 32;
    const uint8_t* vram = ctx->vram;
    uint8_t tile = vram[map_offset];
    uint8_t attr = native ? vram[0x2000 + map_offset] : 0;
    unsigned fine_row = row & 7;
    if (attr & 0x40) fine_row = 7 - fine_row;
    unsigned address = (p->lcdc & 0x10) ? tile * 16u : (unsigned)(0x1000 + (int8_t)tile * 16);
    address += fine_row * 2;
    unsigned bank = (attr & 0x08) ? 0x2000 : 0;
    TileRow r;
    r.low = vram[bank + (address & 0x1FFF)];
    r.high = vram[bank + ((address + 1) & 0x1FFF)];
    r.attr = attr;
    r.fine_column = (uint8_t)(column & 7);
    return r;
}

inline uint8_t tile_row_color(const TileRow& r, unsigned fine_column) {
    unsigned c = (r.attr & 0x20) ? 7 - fine_column : fine_column;
    unsigned b = 7 - c;
    return (uint8_t)((((r.high >> b) & 1) << 1) | ((r.low >> b) & 1));
}

inline void put_background(OTPpu* p, OTContext* ctx, uint8_t config, unsigned index, uint8_t m, uint8_t attr) {
    p->framebuffer[index] = config == CONFIG_NATIVE ? m : (uint8_t)((p->bgp >> (2 * m)) & 3);
    p->color_framebuffer[index] = resolve_bg_color(p, ctx, attr & 7, m, p->bgp);
}

// The opaque object that wins the pixel, or -1.
struct ObjectPixel {
    int slot;
    uint8_t color;
    uint8_t attr;
};

inline ObjectPixel object_pixel(const OTPpu* p, const OTContext* ctx, uint8_t config) {
    ObjectPixel best = {-1, 0, 0};
    uint8_t best_x = 0;
    bool by_index = config == CONFIG_NATIVE && p->opri == 0;
    int x = p->pixel_x;
    int height = p->object_height;
    for (int i = 0; i < p->line_object_count; ++i) {
        int ox = p->line_object_x[i];
        int dx = x - (ox - 8);
        if (dx < 0 || dx > 7) continue;
        const uint8_t* entry = ctx->oam + p->line_object_index[i] * 4;
        uint8_t attr = entry[3];
        int row = p->line_counter + 16 - p->line_object_y[i];
        if (attr & 0x40) row = height - 1 - row;
        if (row < 0 || row >= height) continue;
        unsigned tile = entry[2];
        if (height == 16) tile &= 0xFE;
        unsigned address = (tile * 16 + row * 2) & 0x1FFE;
        if (config == CONFIG_NATIVE && (attr & 0x08)) address += 0x2000;
        unsigned bit = (attr & 0x20) ? (unsigned)dx : 7u - dx;
        uint8_t c = (uint8_t)((((ctx->vram[address + 1] >> bit) & 1) << 1) | ((ctx->vram[address] >> bit) & 1));
        if (c == 0) continue;
        if (by_index) return {i, c, attr};
        // The list is in OAM order, so with equal X the earlier entry keeps the pixel.
        if (best.slot < 0 || ox < best_x) {
            best = {i, c, attr};
            best_x = (uint8_t)ox;
        }
    }
    return best;
}

void draw_pixel(OTPpu* p, OTContext* ctx, uint8_t config) {
    // A restored state can hold any position; only lines 0-143, columns 0-159 have pixels.
    if (p->line_counter < 144 && p->pixel_x < 160) {
        bool native = config == CONFIG_NATIVE;
        uint8_t m = 0, bg_attr = 0;
        if (native || (p->lcdc & 0x01)) {
            TileRow r = fetch_tile_row(p, ctx, native);
            m = tile_row_color(r, r.fine_column);
            bg_attr = r.attr;
        }
        unsigned index = p->line_counter * 160u + p->pixel_x;
        ObjectPixel obj = {-1, 0, 0};
        if (p->line_object_count && (p->lcdc & 0x02)) obj = object_pixel(p, ctx, config);
        bool object_wins = obj.slot >= 0;
        if (object_wins && m != 0) {
            if (native) object_wins = !((p->lcdc & 0x01) && ((bg_attr & 0x80) || (obj.attr & 0x80)));
            else object_wins = !(obj.attr & 0x80);
        }
        if (object_wins) {
            uint8_t palette = native ? (obj.attr & 7) : ((obj.attr >> 4) & 1);
            uint8_t mono = palette == 0 ? p->obp0 : p->obp1;
            p->framebuffer[index] = native ? obj.color : (uint8_t)((mono >> (2 * obj.color)) & 3);
            p->color_framebuffer[index] = resolve_obj_color(p, ctx, palette, obj.color, mono);
        } else {
            put_background(p, ctx, config, index, m, bg_attr);
        }
    }
    p->pixel_x++;
    if (p->in_window) p->window_x++;
}

// Dots an object fetch stalls the transfer at the current column; 0 when none starts here.
uint32_t object_fetch_stall(OTPpu* p, uint8_t config) {
    uint32_t total = 0;
    bool can_fetch = config == CONFIG_NATIVE || (p->lcdc & 0x02);
    for (int i = 0; i < p->line_object_count; ++i) {
        if (p->objects_fetched & (1u << i)) continue;
        int x = p->line_object_x[i];
        if (x > 167 || std::max(x - 8, 0) != p->pixel_x) continue;
        p->objects_fetched |= (uint16_t)(1u << i);
        if (!can_fetch) continue;
        unsigned column = p->in_window ? p->window_x : (uint8_t)(x - 8 + p->scx);
        unsigned tile_bit = column / 8 + (p->in_window ? 32 : 0);
        // The first object on a tile also waits for that tile's background fetch to finish.
        if (!(p->tiles_fetched & (1ull << tile_bit))) {
            p->tiles_fetched |= 1ull << tile_bit;
            if ((column & 7) <= 4) total += 5 - (column & 7);
        }
        total += 6;
    }
    return total;
}

}  // namespace

uint16_t resolve_bg_color(OTPpu* p, OTContext* ctx, uint8_t palette, uint8_t color, uint8_t mono_palette) {
    switch (config_of(ctx)) {
        case CONFIG_NATIVE: return palette_color(p->bg_palette_ram, (palette & 7) * 4u + (color & 3));
        case CONFIG_COMPAT: return palette_color(p->bg_palette_ram, (mono_palette >> (2 * color)) & 3);
        default: return mk1_palette_rgb555[(mono_palette >> (2 * color)) & 3];
    }
}

uint16_t resolve_obj_color(OTPpu* p, OTContext* ctx, uint8_t palette, uint8_t color, uint8_t mono_palette) {
    switch (config_of(ctx)) {
        case CONFIG_NATIVE: return palette_color(p->obj_palette_ram, (palette & 7) * 4u + (color & 3));
        case CONFIG_COMPAT:
            return palette_color(p->obj_palette_ram, (palette & 7) * 4u + ((mono_palette >> (2 * color)) & 3));
        default: return mk1_palette_rgb555[(mono_palette >> (2 * color)) & 3];
    }
}

void ppu_begin_dot_transfer(OTPpu* p, OTContext* ctx) {
    p->latched_regs[0] = p->lcdc;
    p->latched_regs[1] = p->scy;
    p->latched_regs[2] = p->scx;
    p->latched_regs[3] = p->bgp;
    p->latched_regs[4] = p->obp0;
    p->latched_regs[5] = p->obp1;
    p->latched_regs[6] = p->wy;
    p->latched_regs[7] = p->wx;
    p->object_height = (p->lcdc & 0x04) ? 16 : 8;

    // Objects whose rows cover this line, the first ten in OAM order, whatever their X.
    int line = p->line_counter;
    uint8_t count = 0;
    for (uint8_t i = 0; i < 40 && count < 10; ++i) {
        const uint8_t* entry = ctx->oam + i * 4;
        int top = entry[0] - 16;
        if (top <= line && line < top + p->object_height) {
            p->line_object_index[count] = i;
            p->line_object_x[count] = entry[1];
            p->line_object_y[count] = entry[0];
            ++count;
        }
    }
    p->line_object_count = count;

    p->mode_cycles = 0;
    p->mode3_dots = 0;
    p->pixel_x = 0;
    // Twelve dots of pipeline warm-up, plus the fine scroll the first tile throws away.
    p->discard_dots = (uint8_t)((p->scx & 7) + 12);
    p->stall_dots = 0;
    p->objects_fetched = 0;
    p->tiles_fetched = 0;
    p->in_window = 0;
    p->window_drawn = 0;
    p->window_x = 0;
    if (p->wy == p->line_counter) p->window_y_matched = 1;
}

void ppu_transfer_dot(OTPpu* p, OTContext* ctx) {
    if (p->discard_dots) {
        --p->discard_dots;
        return;
    }
    if (p->stall_dots) {
        --p->stall_dots;
        return;
    }
    uint8_t config = config_of(ctx);
    if (!p->in_window && window_enabled(p, config) && p->pixel_x == window_start_column(p)) {
        p->in_window = 1;
        p->window_drawn = 1;
        p->window_triggered = 1;
        p->window_x = p->wx < 7 ? (uint8_t)(7 - p->wx) : 0;
        // This dot plus the stall: 6 dots, or 5 at WX 0 with a fine scroll.
        p->stall_dots = (p->wx == 0 && (p->scx & 7)) ? 4 : 5;
        return;
    }
    if (p->line_object_count) {
        uint32_t total = object_fetch_stall(p, config);
        if (total) {
            p->stall_dots = (uint8_t)(total - 1);
            return;
        }
    }
    draw_pixel(p, ctx, config);
}

uint32_t ppu_span_length(const OTPpu* p, const OTContext* ctx, uint32_t dots) {
    if (dots < 2 || p->discard_dots || p->stall_dots || p->visible_mode != 3 || p->line_object_count ||
        ctx->ppu_trace_file || p->pixel_x > 158 || p->line_counter >= 144) {
        return 0;
    }
    // The last pixel of a line always takes the per-dot path, which ends the transfer.
    uint32_t n = std::min<uint32_t>(dots, 159u - p->pixel_x);
    if (!p->in_window && window_enabled(p, config_of(ctx))) {
        unsigned start = window_start_column(p);
        if (start == p->pixel_x) return 0;
        if (start > p->pixel_x) n = std::min<uint32_t>(n, start - p->pixel_x);
    }
    unsigned fine = p->in_window ? (p->window_x & 7) : ((p->pixel_x + p->scx) & 7);
    n = std::min<uint32_t>(n, 8 - fine);
    return n >= 2 ? n : 0;
}

void ppu_render_background_span(OTPpu* p, OTContext* ctx, uint32_t n) {
    uint8_t config = config_of(ctx);
    bool native = config == CONFIG_NATIVE;
    unsigned index = p->line_counter * 160u + p->pixel_x;
    if (!native && !(p->lcdc & 0x01)) {
        // The background is off: colour 0 everywhere.
        uint8_t shade = p->bgp & 3;
        uint16_t color = resolve_bg_color(p, ctx, 0, 0, p->bgp);
        for (uint32_t k = 0; k < n; ++k) {
            p->framebuffer[index + k] = shade;
            p->color_framebuffer[index + k] = color;
        }
    } else {
        TileRow r = fetch_tile_row(p, ctx, native);
        uint8_t shades[4];
        uint16_t colors[4];
        for (uint8_t m = 0; m < 4; ++m) {
            shades[m] = native ? m : (uint8_t)((p->bgp >> (2 * m)) & 3);
            colors[m] = resolve_bg_color(p, ctx, r.attr & 7, m, p->bgp);
        }
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t m = tile_row_color(r, r.fine_column + k);
            p->framebuffer[index + k] = shades[m];
            p->color_framebuffer[index + k] = colors[m];
        }
    }
    p->pixel_x = (uint16_t)(p->pixel_x + n);
    if (p->in_window) p->window_x = (uint8_t)(p->window_x + n);
}
