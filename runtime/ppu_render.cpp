// Picture rendering: line preparation, the per-dot transfer pipeline with its window and object
// fetch stalls, background, window and object pixels, colour resolution and the span fast path.
//
// Rendering reads the current registers (a write during the transfer affects the pixels after
// it); only the object list, its X and Y and the object height are fixed when the line starts.
#include <algorithm>
#include <cstring>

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

// The line's object list; a restored state cannot make it reach past its ten entries.
inline int object_count(const OTPpu* p) { return p->line_object_count > 10 ? 10 : p->line_object_count; }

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

inline uint8_t reverse_bits(uint8_t b) {
    b = (uint8_t)((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = (uint8_t)((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return (uint8_t)((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

inline uint8_t tile_row_color(const TileRow& r, unsigned fine_column) {
    unsigned c = (r.attr & 0x20) ? 7 - fine_column : fine_column;
    unsigned b = 7 - c;
    return (uint8_t)((((r.high >> b) & 1) << 1) | ((r.low >> b) & 1));
}

inline uint16_t bg_color(const OTPpu* p, uint8_t config, uint8_t palette, uint8_t m, uint8_t mono) {
    if (config == CONFIG_NATIVE) return palette_color(p->bg_palette_ram, (palette & 7) * 4u + (m & 3));
    uint8_t shade = (mono >> (2 * m)) & 3;
    return config == CONFIG_COMPAT ? palette_color(p->bg_palette_ram, shade) : mk1_palette_rgb555[shade];
}

inline uint16_t obj_color(const OTPpu* p, uint8_t config, uint8_t palette, uint8_t c, uint8_t mono) {
    if (config == CONFIG_NATIVE) return palette_color(p->obj_palette_ram, (palette & 7) * 4u + (c & 3));
    uint8_t shade = (mono >> (2 * c)) & 3;
    return config == CONFIG_COMPAT ? palette_color(p->obj_palette_ram, (palette & 7) * 4u + shade)
                                   : mk1_palette_rgb555[shade];
}

inline void put_background(OTPpu* p, OTContext* ctx, uint8_t config, unsigned index, uint8_t m, uint8_t attr) {
    p->framebuffer[index] = config == CONFIG_NATIVE ? m : (uint8_t)((p->bgp >> (2 * m)) & 3);
    p->color_framebuffer[index] = bg_color(p, config, attr & 7, m, p->bgp);
}

// The opaque object that wins the pixel, or -1.
struct ObjectPixel {
    int slot;
    uint8_t color;
    uint8_t attr;
};

// The selected objects that cover a column of the 8-column block `block` (bit i for list entry i).
// An object covers columns X - 8 to X - 1, so it touches block b exactly when 8b + 1 <= X <= 8b + 15;
// off-line objects never touch the blocks of columns 0-159.
inline uint16_t objects_in_block(const OTPpu* p, unsigned block) {
    unsigned low = block * 8 + 1;
    uint16_t mask = 0;
    for (int i = 0, count = object_count(p); i < count; ++i) {
        if ((unsigned)(p->line_object_x[i] - low) <= 14u) mask |= (uint16_t)(1u << i);
    }
    return mask;
}

// The candidates of the block last asked for; the object list and X stay fixed for the line.
struct ObjectBlocks {
    unsigned block = ~0u;
    uint16_t mask = 0;
};

inline uint16_t block_candidates(const OTPpu* p, ObjectBlocks* blocks, unsigned block) {
    if (blocks->block != block) {
        blocks->mask = objects_in_block(p, block);
        blocks->block = block;
    }
    return blocks->mask;
}

inline ObjectPixel object_pixel(const OTPpu* p, const OTContext* ctx, uint8_t config, uint16_t candidates) {
    ObjectPixel best = {-1, 0, 0};
    uint8_t best_x = 0;
    bool by_index = config == CONFIG_NATIVE && p->opri == 0;
    int x = p->pixel_x;
    int height = p->object_height;
    while (candidates) {
        int i = __builtin_ctz(candidates);
        candidates &= (uint16_t)(candidates - 1);
        int ox = p->line_object_x[i];
        int dx = x - (ox - 8);
        if (dx < 0 || dx > 7) continue;
        const uint8_t* entry = ctx->oam + (p->line_object_index[i] % 40) * 4;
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
        // Candidates come in OAM order, so with equal X the earlier entry keeps the pixel.
        if (best.slot < 0 || ox < best_x) {
            best = {i, c, attr};
            best_x = (uint8_t)ox;
        }
    }
    return best;
}

// The tile row under the pixel, fetched once per tile while nothing can change in between
// (within one run of the transfer the registers and video memory stay as they are).
struct RowCache {
    unsigned key = ~0u;
    TileRow row{};
};

inline unsigned current_fine_column(const OTPpu* p) {
    return p->in_window ? (p->window_x & 7u) : ((p->pixel_x + p->scx) & 7u);
}

inline unsigned tile_key(const OTPpu* p) {
    return p->in_window ? 0x100u | (p->window_x >> 3) : ((p->pixel_x + p->scx) & 0xFFu) >> 3;
}

void draw_pixel(OTPpu* p, OTContext* ctx, uint8_t config, RowCache* cache, ObjectBlocks* blocks) {
    // A restored state can hold any position; only lines 0-143, columns 0-159 have pixels.
    if (p->line_counter < 144 && p->pixel_x < 160) {
        bool native = config == CONFIG_NATIVE;
        uint8_t m = 0, bg_attr = 0;
        if (native || (p->lcdc & 0x01)) {
            TileRow fresh;
            const TileRow* r = &fresh;
            if (cache) {
                unsigned key = tile_key(p);
                if (cache->key != key) {
                    cache->row = fetch_tile_row(p, ctx, native);
                    cache->key = key;
                }
                r = &cache->row;
            } else {
                fresh = fetch_tile_row(p, ctx, native);
            }
            m = tile_row_color(*r, current_fine_column(p));
            bg_attr = r->attr;
        }
        unsigned index = p->line_counter * 160u + p->pixel_x;
        ObjectPixel obj = {-1, 0, 0};
        if (p->line_object_count && (p->lcdc & 0x02)) {
            uint16_t candidates = block_candidates(p, blocks, p->pixel_x >> 3u);
            if (candidates) obj = object_pixel(p, ctx, config, candidates);
        }
        bool object_wins = obj.slot >= 0;
        if (object_wins && m != 0) {
            if (native) object_wins = !((p->lcdc & 0x01) && ((bg_attr & 0x80) || (obj.attr & 0x80)));
            else object_wins = !(obj.attr & 0x80);
        }
        if (object_wins) {
            uint8_t palette = native ? (obj.attr & 7) : ((obj.attr >> 4) & 1);
            uint8_t mono = palette == 0 ? p->obp0 : p->obp1;
            p->framebuffer[index] = native ? obj.color : (uint8_t)((mono >> (2 * obj.color)) & 3);
            p->color_framebuffer[index] = obj_color(p, config, palette, obj.color, mono);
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
    for (int i = 0, count = object_count(p); i < count; ++i) {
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
    return bg_color(p, config_of(ctx), palette, color, mono_palette);
}

uint16_t resolve_obj_color(OTPpu* p, OTContext* ctx, uint8_t palette, uint8_t color, uint8_t mono_palette) {
    return obj_color(p, config_of(ctx), palette, color, mono_palette);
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

namespace {

// The first column at or after the current one where an object fetch starts, or 0xFFFF.
inline unsigned next_object_fetch(const OTPpu* p) {
    unsigned next = 0xFFFF;
    for (int i = 0, count = object_count(p); i < count; ++i) {
        if (p->objects_fetched & (1u << i)) continue;
        int x = p->line_object_x[i];
        if (x > 167) continue;
        unsigned edge = (unsigned)std::max(x - 8, 0);
        if (edge >= p->pixel_x && edge < next) next = edge;
    }
    return next;
}

// One dot once discards and stalls are over: the window start, an object fetch or a pixel.
inline void transfer_step(OTPpu* p, OTContext* ctx, uint8_t config, RowCache* cache, ObjectBlocks* blocks,
                          unsigned* next_fetch) {
    if (!p->in_window && window_enabled(p, config) && p->pixel_x == window_start_column(p)) {
        p->in_window = 1;
        p->window_drawn = 1;
        p->window_triggered = 1;
        p->window_x = p->wx < 7 ? (uint8_t)(7 - p->wx) : 0;
        // This dot plus the stall: 6 dots, or 5 at WX 0 with a fine scroll.
        p->stall_dots = (p->wx == 0 && (p->scx & 7)) ? 4 : 5;
        return;
    }
    if (p->pixel_x == *next_fetch) {
        uint32_t total = object_fetch_stall(p, config);
        *next_fetch = next_object_fetch(p);
        if (total) {
            p->stall_dots = (uint8_t)(total - 1);
            return;
        }
    }
    draw_pixel(p, ctx, config, cache, blocks);
}

// Dots from the current one on where transfer_step would only draw: no window start and no
// object fetch falls on them. 0 when one falls on the current dot.
inline uint32_t plain_dots(const OTPpu* p, uint8_t config, uint32_t dots, unsigned next_fetch) {
    uint32_t n = std::min<uint32_t>(dots, 160u - p->pixel_x);
    if (next_fetch != 0xFFFF) {
        if (next_fetch <= p->pixel_x) return 0;
        n = std::min<uint32_t>(n, next_fetch - p->pixel_x);
    }
    if (!p->in_window && window_enabled(p, config)) {
        unsigned start = window_start_column(p);
        if (start == p->pixel_x) return 0;
        if (start > p->pixel_x) n = std::min<uint32_t>(n, start - p->pixel_x);
    }
    // Only as far as the objects over the current column reach: the span path is cheaper beyond.
    int x = p->pixel_x, end = x + 1;
    for (int i = 0, count = object_count(p); i < count; ++i) {
        int left = p->line_object_x[i] - 8;
        if (left <= x && x <= left + 7) end = std::max(end, left + 8);
    }
    return std::min<uint32_t>(n, (uint32_t)(end - x));
}

// Background pixels that can be drawn in one go, objects aside; 0 when fewer than `shortest`.
inline uint32_t background_span_length(const OTPpu* p, uint8_t config, uint32_t dots, uint32_t shortest = 2) {
    if (dots < shortest || p->discard_dots || p->stall_dots || p->visible_mode != 3 || p->pixel_x > 158 ||
        p->line_counter >= 144) {
        return 0;
    }
    // The last pixel of a line always takes the per-dot path, which ends the transfer.
    uint32_t n = std::min<uint32_t>(dots, 159u - p->pixel_x);
    if (!p->in_window && window_enabled(p, config)) {
        unsigned start = window_start_column(p);
        if (start == p->pixel_x) return 0;
        if (start > p->pixel_x) n = std::min<uint32_t>(n, start - p->pixel_x);
    }
    return n >= shortest ? n : 0;
}

inline uint32_t span_length(const OTPpu* p, uint8_t config, uint32_t dots) {
    return p->line_object_count ? 0 : background_span_length(p, config, dots);
}

// On a line with objects: a stretch before the next object fetch where no object covers a column
// gives the same pixels as the per-dot path.
inline uint32_t quiet_span_length(const OTPpu* p, uint8_t config, uint32_t dots, unsigned next_fetch) {
    uint32_t n = background_span_length(p, config, dots, 1);
    if (!n) return 0;
    if (next_fetch != 0xFFFF) {
        if (next_fetch <= p->pixel_x) return 0;
        n = std::min<uint32_t>(n, next_fetch - p->pixel_x);
    }
    if (p->lcdc & 0x02) {
        // Each object covers columns X - 8 to X - 1: stop before the first one that starts later,
        // and draw nothing here when one covers the current column.
        int x = p->pixel_x;
        for (int i = 0, count = object_count(p); i < count; ++i) {
            int left = p->line_object_x[i] - 8;
            if (left > x) {
                n = std::min<uint32_t>(n, (uint32_t)(left - x));
            } else if (left + 7 >= x) {
                return 0;
            }
        }
    }
    return n;
}

// Each bit of a byte moved to the low bit of its own 2-bit field.
constexpr uint16_t spread_bits(unsigned b) {
    return (uint16_t)(((b & 0x80) << 7) | ((b & 0x40) << 6) | ((b & 0x20) << 5) | ((b & 0x10) << 4) |
                      ((b & 0x08) << 3) | ((b & 0x04) << 2) | ((b & 0x02) << 1) | (b & 0x01));
}

struct SpreadTable {
    uint16_t v[256];
};

constexpr SpreadTable make_spread_table() {
    SpreadTable t{};
    for (unsigned b = 0; b < 256; ++b) t.v[b] = spread_bits(b);
    return t;
}

constexpr SpreadTable spread_table = make_spread_table();

// The four colours and shades of one background palette choice.
struct SpanColors {
    uint8_t shade[4];
    uint16_t color[4];
};

template <uint8_t config>
inline SpanColors span_colors(const OTPpu* p, uint8_t attr) {
    SpanColors c{};
    for (unsigned m = 0; m < 4; ++m) {
        c.shade[m] = config == CONFIG_NATIVE ? (uint8_t)m : (uint8_t)((p->bgp >> (2 * m)) & 3);
        c.color[m] = bg_color(p, config, attr & 7, (uint8_t)m, p->bgp);
    }
    return c;
}

// The shades and colours of four pixels for every byte of four colour numbers (the first pixel in
// the top bits), for the palette last used: a palette stays put for many spans.
struct QuadTable {
    SpanColors key;
    bool valid = false;
    uint32_t shades[256];
    uint64_t colors[256];
};

inline const QuadTable& quad_table(const SpanColors& colors) {
    static thread_local QuadTable table;
    if (table.valid && std::memcmp(&table.key, &colors, sizeof colors) == 0) return table;
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t shades[4];
        uint16_t quad_colors[4];
        for (unsigned i = 0; i < 4; ++i) {
            unsigned m = (b >> (6 - 2 * i)) & 3;
            shades[i] = colors.shade[m];
            quad_colors[i] = colors.color[m];
        }
        std::memcpy(&table.shades[b], shades, 4);
        std::memcpy(&table.colors[b], quad_colors, 8);
    }
    table.key = colors;
    table.valid = true;
    return table;
}

// Background pixels across as many tiles as the span covers: the registers and video memory stay
// as they are within one run of the transfer, so each tile row is fetched once.
template <uint8_t config>
void render_span_as(OTPpu* p, OTContext* ctx, uint32_t n) {
    constexpr bool native = config == CONFIG_NATIVE;
    unsigned index = p->line_counter * 160u + p->pixel_x;
    uint8_t* shades_out = p->framebuffer + index;
    uint16_t* colors_out = p->color_framebuffer + index;
    if (!native && !(p->lcdc & 0x01)) {
        // The background is off: colour 0 everywhere.
        uint8_t shade = p->bgp & 3;
        uint16_t color = bg_color(p, config, 0, 0, p->bgp);
        std::fill(shades_out, shades_out + n, shade);
        std::fill(colors_out, colors_out + n, color);
        p->pixel_x = (uint16_t)(p->pixel_x + n);
        if (p->in_window) p->window_x = (uint8_t)(p->window_x + n);
        return;
    }
    SpanColors colors{};
    if (!native) colors = span_colors<config>(p, 0);
    while (n) {
        TileRow r = fetch_tile_row(p, ctx, native);
        if (native) colors = span_colors<config>(p, r.attr);
        uint32_t k = std::min<uint32_t>(n, 8u - r.fine_column);
        // Colour numbers as 2-bit fields, the first pixel of the tile row in bits 14-15.
        unsigned low = r.low, high = r.high;
        if (r.attr & 0x20) {
            low = reverse_bits(r.low);
            high = reverse_bits(r.high);
        }
        unsigned pairs = (spread_table.v[high] << 1 | spread_table.v[low]) << (2 * r.fine_column);
        if (native) {
            for (uint32_t i = 0; i < k; ++i, pairs <<= 2) {
                unsigned m = (pairs >> 14) & 3;
                shades_out[i] = colors.shade[m];
                colors_out[i] = colors.color[m];
            }
        } else {
            // Four pixels per look-up: the row's first four, then its last four.
            const QuadTable& quads = quad_table(colors);
            uint8_t shades[8];
            uint16_t row_colors[8];
            unsigned first = (pairs >> 8) & 0xFF, last = pairs & 0xFF;
            std::memcpy(shades, &quads.shades[first], 4);
            std::memcpy(shades + 4, &quads.shades[last], 4);
            std::memcpy(row_colors, &quads.colors[first], 8);
            std::memcpy(row_colors + 4, &quads.colors[last], 8);
            if (k == 8) {
                std::memcpy(shades_out, shades, 8);
                std::memcpy(colors_out, row_colors, 16);
            } else {
                std::memcpy(shades_out, shades, k);
                std::memcpy(colors_out, row_colors, 2 * k);
            }
        }
        shades_out += k;
        colors_out += k;
        n -= k;
        p->pixel_x = (uint16_t)(p->pixel_x + k);
        if (p->in_window) p->window_x = (uint8_t)(p->window_x + k);
    }
}

// The colour configuration is fixed per span: one copy of the loop for each.
inline void render_span(OTPpu* p, OTContext* ctx, uint8_t config, uint32_t n) {
    switch (config) {
        case CONFIG_NATIVE:
            render_span_as<CONFIG_NATIVE>(p, ctx, n);
            break;
        case CONFIG_COMPAT:
            render_span_as<CONFIG_COMPAT>(p, ctx, n);
            break;
        default:
            render_span_as<CONFIG_MK1>(p, ctx, n);
            break;
    }
}

}  // namespace

uint32_t ppu_span_length(const OTPpu* ppu, const OTContext* ctx, uint32_t dots) {
    if (ctx->ppu_trace_file) return 0;
    return span_length(ppu, config_of(ctx), dots);
}

void ppu_render_background_span(OTPpu* ppu, OTContext* ctx, uint32_t n) { render_span(ppu, ctx, config_of(ctx), n); }

uint32_t ppu_transfer_run(OTPpu* p, OTContext* ctx, uint32_t dots) {
    uint8_t config = config_of(ctx);
    // Under the video trace every dot takes the per-dot path.
    bool spans = !ctx->ppu_trace_file;
    RowCache cache;
    ObjectBlocks blocks;
    unsigned next_fetch = next_object_fetch(p);
    uint32_t used = 0;
    while (used < dots && p->pixel_x < 160) {
        uint32_t left = dots - used;
        // Discarded and stalled dots do nothing else: take them in one go.
        if (p->discard_dots) {
            uint32_t k = std::min<uint32_t>(p->discard_dots, left);
            p->discard_dots = (uint8_t)(p->discard_dots - k);
            used += k;
            continue;
        }
        if (p->stall_dots) {
            uint32_t k = std::min<uint32_t>(p->stall_dots, left);
            p->stall_dots = (uint8_t)(p->stall_dots - k);
            used += k;
            continue;
        }
        if (spans) {
            // A lone background pixel costs the same either way; the span path skips the per-dot checks.
            uint32_t n = p->line_object_count ? quiet_span_length(p, config, left, next_fetch)
                                              : background_span_length(p, config, left, 1);
            if (n) {
                render_span(p, ctx, config, n);
                used += n;
                continue;
            }
        }
        if (spans) {
            // Columns an object covers, before the next window start or object fetch: the same
            // pixels one at a time, without the per-dot checks for either.
            uint32_t n = plain_dots(p, config, left, next_fetch);
            if (n) {
                for (uint32_t k = 0; k < n; ++k) draw_pixel(p, ctx, config, &cache, &blocks);
                used += n;
                continue;
            }
        }
        ++used;
        transfer_step(p, ctx, config, &cache, &blocks, &next_fetch);
    }
    return used;
}
