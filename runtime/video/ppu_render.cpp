// Picture rendering: line preparation, the per-dot transfer pipeline with its window and object
// fetch stalls, background, window and object pixels, colour resolution and the span fast path.
//
// Rendering reads the current registers (a write during the transfer affects the pixels after
// it); only the object list, its X and Y and the object height are fixed when the line starts.
#include <algorithm>
#include <cstring>

#include "runtime/core/settings.h"
#include "runtime/video/ppu.h"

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

// The video memory offset of the row of selected object i on this line, its tile and attributes
// read from OAM now; -1 when the row lies outside the object.
inline int object_row_address(const OTPpu* p, const OTContext* ctx, uint8_t config, int i, uint8_t* attr) {
    const uint8_t* entry = ctx->oam + (p->line_object_index[i] % 40) * 4;
    int height = p->object_height;
    *attr = entry[3];
    int row = p->line_counter + 16 - p->line_object_y[i];
    if (*attr & 0x40) row = height - 1 - row;
    if (row < 0 || row >= height) return -1;
    unsigned tile = entry[2];
    if (height == 16) tile &= 0xFE;
    unsigned address = (tile * 16 + row * 2) & 0x1FFE;
    if (config == CONFIG_NATIVE && (*attr & 0x08)) address += 0x2000;
    return (int)address;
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
    for (int i = 0, count = object_count(p); i < count; ++i) {
        int ox = p->line_object_x[i];
        int dx = x - (ox - 8);
        if (dx < 0 || dx > 7) continue;
        uint8_t attr;
        int address = object_row_address(p, ctx, config, i, &attr);
        if (address < 0) continue;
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

inline bool object_over_background(uint8_t config, uint8_t lcdc, uint8_t m, uint8_t bg_attr, uint8_t obj_attr) {
    if (m == 0) return true;
    if (config == CONFIG_NATIVE) return !((lcdc & 0x01) && ((bg_attr | obj_attr) & 0x80));
    return !(obj_attr & 0x80);
}

inline uint8_t object_palette(uint8_t config, uint8_t attr) {
    return config == CONFIG_NATIVE ? (uint8_t)(attr & 7) : (uint8_t)((attr >> 4) & 1);
}

// The reference pixel: background or window and every object looked up for this one column, as
// the console's pipeline picks it. The video trace and the reference path draw with it; the fast
// path must give the same frame buffers.
void draw_pixel(OTPpu* p, OTContext* ctx, uint8_t config) {
    // A restored state can hold any position; only lines 0-143, columns 0-159 have pixels.
    if (p->line_counter < 144 && p->pixel_x < 160) {
        // Only the colour is drawn here: the frame's end converts it.
        ctx->rgb_drawn_whole = 0;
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
        if (obj.slot >= 0 && object_over_background(config, p->lcdc, m, bg_attr, obj.attr)) {
            uint8_t palette = object_palette(config, obj.attr);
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

namespace {

// Objects whose rows cover the line, the first ten in OAM order, whatever their X: the line lies
// in rows Y - 16 to Y - 16 + height - 1 exactly when line + 16 - Y, taken unsigned, is below
// the height.
inline uint8_t scan_line_objects(unsigned line, unsigned height, const uint8_t* oam, uint8_t* index) {
    uint8_t count = 0;
    for (unsigned i = 0; i < 40; ++i) {
        if (line + 16 - oam[i * 4] >= height) continue;
        index[count] = (uint8_t)i;
        if (++count == 10) break;
    }
    return count;
}

// X and Y of the selected objects, fixed for the line.
inline void copy_object_positions(OTPpu* p, const uint8_t* oam) {
    for (unsigned k = 0; k < p->line_object_count; ++k) {
        const uint8_t* entry = oam + p->line_object_index[k] * 4;
        p->line_object_x[k] = entry[1];
        p->line_object_y[k] = entry[0];
    }
}

// The selection of every line for one OAM content and object height. OAM mostly stays as it is
// for many lines, so once it was seen unchanged at two line starts the lists of all lines are
// made in one pass and then only looked up; OAM that keeps changing is scanned line by line.
// Keyed by the content itself, the lists hold for any video unit.
struct LineObjectCache {
    uint8_t oam[160];
    uint8_t height = 0;  // 0: nothing seen yet
    bool ready = false;  // the lists below belong to `oam` and `height`
    uint8_t count[256];
    uint8_t index[256][10];
};

void fill_line_lists(LineObjectCache* cache) {
    std::memset(cache->count, 0, sizeof cache->count);
    // Entries in OAM order, each onto the lines it covers, while a line has room.
    for (unsigned i = 0; i < 40; ++i) {
        int top = cache->oam[i * 4] - 16;
        for (int line = std::max(top, 0); line < top + cache->height && line < 256; ++line) {
            uint8_t& count = cache->count[line];
            if (count < 10) cache->index[line][count++] = (uint8_t)i;
        }
    }
    cache->ready = true;
}

void select_line_objects(OTPpu* p, const uint8_t* oam) {
    static thread_local LineObjectCache cache;
    unsigned line = p->line_counter, height = p->object_height;
    uint8_t count;
    if (cache.height == height && std::memcmp(cache.oam, oam, sizeof cache.oam) == 0) {
        if (!cache.ready) fill_line_lists(&cache);
        // Only the selected entries are written, as a scan writes them.
        count = cache.count[line];
        std::memcpy(p->line_object_index, cache.index[line], count);
    } else {
        std::memcpy(cache.oam, oam, sizeof cache.oam);
        cache.height = (uint8_t)height;
        cache.ready = false;
        count = scan_line_objects(line, height, oam, p->line_object_index);
    }
    p->line_object_count = count;
    copy_object_positions(p, oam);
}

}  // namespace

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

    if (ctx->reference_video_render) {
        p->line_object_count = scan_line_objects(p->line_counter, p->object_height, ctx->oam, p->line_object_index);
        copy_object_positions(p, ctx->oam);
    } else {
        select_line_objects(p, ctx->oam);
    }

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

// The object fetches still to come in a run, by column: the list's objects not fetched when the
// run starts, with X up to 167, in the order of their first column (list order among equal ones).
// Within a run objects are only ever marked fetched and the column only grows, so the next fetch
// is the first entry not fetched at or after the current column.
struct FetchOrder {
    uint8_t edge[10];
    uint8_t slot[10];
    unsigned count = 0, cursor = 0;

    explicit FetchOrder(const OTPpu* p) {
        for (int i = 0, n = object_count(p); i < n; ++i) {
            if (p->objects_fetched & (1u << i)) continue;
            int x = p->line_object_x[i];
            if (x > 167) continue;
            uint8_t e = (uint8_t)std::max(x - 8, 0);
            unsigned j = count++;
            for (; j > 0 && edge[j - 1] > e; --j) {
                edge[j] = edge[j - 1];
                slot[j] = slot[j - 1];
            }
            edge[j] = e;
            slot[j] = (uint8_t)i;
        }
    }

    // The first column at or after the current one where an object fetch starts, or 0xFFFF.
    unsigned next(const OTPpu* p) {
        while (cursor < count && ((p->objects_fetched >> slot[cursor]) & 1 || edge[cursor] < p->pixel_x)) ++cursor;
        return cursor < count ? edge[cursor] : 0xFFFF;
    }
};

inline bool window_starts_here(const OTPpu* p, uint8_t config) {
    return !p->in_window && window_enabled(p, config) && p->pixel_x == window_start_column(p);
}

// The window starts on this dot: it costs this dot plus the stall, 6 dots, or 5 at WX 0 with a
// fine scroll.
inline void start_window(OTPpu* p) {
    p->in_window = 1;
    p->window_drawn = 1;
    p->window_triggered = 1;
    p->window_x = p->wx < 7 ? (uint8_t)(7 - p->wx) : 0;
    p->stall_dots = (p->wx == 0 && (p->scx & 7)) ? 4 : 5;
}

// One dot of the pipeline exactly as the console runs it, each pixel drawn on its own: the
// reference the fast path is held to, and the path of the video trace.
void reference_dot(OTPpu* p, OTContext* ctx, uint8_t config) {
    if (p->discard_dots) {
        p->discard_dots--;
        return;
    }
    if (p->stall_dots) {
        p->stall_dots--;
        return;
    }
    if (window_starts_here(p, config)) {
        start_window(p);
        return;
    }
    uint32_t total = object_fetch_stall(p, config);
    if (total) {
        p->stall_dots = (uint8_t)(total - 1);
        return;
    }
    draw_pixel(p, ctx, config);
}

// Background pixels that can be drawn in one go, objects aside; 0 when fewer than 2.
inline uint32_t span_length(const OTPpu* p, uint8_t config, uint32_t dots) {
    if (dots < 2 || p->line_object_count || p->discard_dots || p->stall_dots || p->visible_mode != 3 ||
        p->pixel_x > 158 || p->line_counter >= 144) {
        return 0;
    }
    // The last pixel of a line always takes the per-dot path, which ends the transfer.
    uint32_t n = std::min<uint32_t>(dots, 159u - p->pixel_x);
    if (!p->in_window && window_enabled(p, config)) {
        unsigned start = window_start_column(p);
        if (start == p->pixel_x) return 0;
        if (start > p->pixel_x) n = std::min<uint32_t>(n, start - p->pixel_x);
    }
    return n >= 2 ? n : 0;
}

// Each bit of a byte moved to the low bit of its own 2-bit field.
constexpr uint16_t spread_bits(unsigned b) {
    return (uint16_t)(((b & 0x80) << 7) | ((b & 0x40) << 6) | ((b & 0x20) << 5) | ((b & 0x10) << 4) |
                      ((b & 0x08) << 3) | ((b & 0x04) << 2) | ((b & 0x02) << 1) | (b & 0x01));
}

struct ByteTables {
    uint16_t spread[256];
    uint8_t reversed[256];
};

constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.spread[b] = spread_bits(b);
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
        t.reversed[b] = (uint8_t)r;
    }
    return t;
}

constexpr ByteTables byte_tables = make_byte_tables();

// The colour numbers of a tile row's 8 pixels as 2-bit fields, the first pixel in bits 14-15.
inline unsigned row_pairs(uint8_t low, uint8_t high, bool flip) {
    if (flip) {
        low = byte_tables.reversed[low];
        high = byte_tables.reversed[high];
    }
    return (unsigned)(byte_tables.spread[high] << 1 | byte_tables.spread[low]);
}

// The four shades and colours of one background palette choice.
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

// The shades, colours and 32-bit colours of four pixels of a tile row, for one palette choice,
// indexed by the four data bits of the low byte (bits 0-3) and of the high byte (bits 4-7), the
// first pixel in the top bit of each.
struct QuadTable {
    SpanColors key;
    bool valid = false;
    uint32_t shades[256];
    uint64_t colors[256];
    uint32_t rgb[256][4];
};

void fill_quad_table(QuadTable* table, const SpanColors& colors) {
    uint32_t rgb[4];
    for (unsigned m = 0; m < 4; ++m) rgb[m] = ppu_rgb555_to_argb(colors.color[m]);
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t shades[4];
        uint16_t quad_colors[4];
        for (unsigned i = 0; i < 4; ++i) {
            unsigned m = ((b >> (3 - i)) & 1) | (((b >> (7 - i)) & 1) << 1);
            shades[i] = colors.shade[m];
            quad_colors[i] = colors.color[m];
            table->rgb[b][i] = rgb[m];
        }
        std::memcpy(&table->shades[b], shades, 4);
        std::memcpy(&table->colors[b], quad_colors, 8);
    }
    table->key = colors;
    table->valid = true;
}

// The table for the palette last used: a monochrome palette stays put for many lines.
inline const QuadTable& quad_table(const SpanColors& colors) {
    static thread_local QuadTable table;
    if (!table.valid || std::memcmp(&table.key, &colors, sizeof colors) != 0) fill_quad_table(&table, colors);
    return table;
}

// The same for the first model's shades, whose colours are fixed: the palette register alone
// picks them, so a table of its own is known by the register without working out its colours.
inline const QuadTable& mk1_quad_table(uint8_t bgp) {
    static thread_local QuadTable table;
    static thread_local uint8_t table_bgp = 0;
    if (!table.valid || table_bgp != bgp) {
        SpanColors colors{};
        for (unsigned m = 0; m < 4; ++m) {
            colors.shade[m] = (uint8_t)((bgp >> (2 * m)) & 3);
            colors.color[m] = mk1_palette_rgb555[colors.shade[m]];
        }
        fill_quad_table(&table, colors);
        table_bgp = bgp;
    }
    return table;
}

// The colours of the eight native background palettes; the same as 32-bit colours in `rgb`, kept
// until the next call. Palette memory seldom changes, and a run is often only a few pixels long (a
// catch-up the CPU asked for): the colours of the memory last seen are kept.
__attribute__((noinline)) void native_palette_colors(const uint8_t* ram, uint16_t* colors, const uint32_t** rgb) {
    static thread_local uint8_t seen[64];
    static thread_local uint16_t kept[32];
    static thread_local uint32_t kept_rgb[32];
    static thread_local bool valid = false;
    if (!valid || std::memcmp(seen, ram, sizeof seen) != 0) {
        for (unsigned i = 0; i < 32; ++i) {
            kept[i] = palette_color(ram, i);
            kept_rgb[i] = ppu_rgb555_to_argb(kept[i]);
        }
        std::memcpy(seen, ram, sizeof seen);
        valid = true;
    }
    std::memcpy(colors, kept, sizeof kept);
    *rgb = kept_rgb;
}

// What one run of the transfer draws with. Within a run the registers and both memories stay as
// they are (the bus brings the unit up to date before any access that can change them), so all
// of this holds for the whole run.
struct TransferRun {
    uint8_t config = CONFIG_MK1;
    const QuadTable* quads = nullptr;  // monochrome background colours, on first use
    bool native_ready = false;
    uint16_t native_colors[32];  // mk2 native background palettes, on first use
    const uint32_t* native_rgb;  // the same as 32-bit colours, set with native_colors
    int order_count = -1;        // the object list in priority order, on first use
    uint8_t order[10];
    // The object colour last converted to 32 bits (object pixels come in a few colours), set
    // where a stretch with 32-bit colours starts.
    uint16_t object_color_seen;
    uint32_t object_rgb_seen;
};

// The opaque object pixel that wins each column of a range, with its output already resolved.
struct ObjectLayer {
    uint64_t opaque[3];  // bit per column 0-191
    uint8_t shade[160];
    uint16_t color[160];
    uint8_t attr[160];
};

// Bits of the opaque columns x to x + k - 1 (k at most 8, x below 160).
inline unsigned opaque_bits(const ObjectLayer* layer, unsigned x, unsigned k) {
    unsigned word = x >> 6, shift = x & 63;
    uint64_t bits = layer->opaque[word] >> shift;
    if (shift > 56) bits |= layer->opaque[word + 1] << (64 - shift);
    return (unsigned)bits & ((1u << k) - 1);
}

// The colour number of pixel i of a tile row as draw_background holds it: with the native colours
// as 2-bit fields, the first pixel in bits 14-15; else as its low data byte and, above it, its
// high data byte, the first pixel in the top bit of each.
template <uint8_t config>
inline uint8_t row_color(unsigned row, unsigned i) {
    if (config == CONFIG_NATIVE) return (uint8_t)((row >> (14 - 2 * i)) & 3);
    return (uint8_t)(((row >> (7 - i)) & 1) | ((row >> (14 - i)) & 2));
}

// Puts the winning object pixels over k background pixels starting at column x, the background's
// tile row in `row`.
template <uint8_t config, bool rgb>
inline void overlay_objects(const OTPpu* p, TransferRun* run, const ObjectLayer* layer, unsigned x, unsigned k,
                            unsigned row, uint8_t bg_attr, uint8_t* shades_out, uint16_t* colors_out,
                            uint32_t* rgb_out) {
    for (unsigned bits = opaque_bits(layer, x, k); bits; bits &= bits - 1) {
        unsigned i = (unsigned)__builtin_ctz(bits);
        if (!object_over_background(config, p->lcdc, row_color<config>(row, i), bg_attr, layer->attr[x + i])) continue;
        shades_out[i] = layer->shade[x + i];
        colors_out[i] = layer->color[x + i];
        if (rgb) {
            uint16_t color = layer->color[x + i];
            if (color != run->object_color_seen) {
                run->object_color_seen = color;
                run->object_rgb_seen = ppu_rgb555_to_argb(color);
            }
            rgb_out[i] = run->object_rgb_seen;
        }
    }
}

// Pixels of one line and one layer to draw: n of them from column x, in the window from window
// column `window_x` when `window` is set.
struct Stretch {
    unsigned x;
    uint32_t n;
    bool window;
    uint8_t window_x;
};

inline Stretch stretch_from_here(const OTPpu* p) { return {p->pixel_x, 0, p->in_window != 0, p->window_x}; }

// Draws a stretch of background or window pixels, a tile row at a time, straight into both frame
// buffers (and the drawn 32-bit colours with `rgb`), with the object layer over them when there
// is one. The caller keeps the stretch before column 160 on a line of the picture.
template <uint8_t config, bool objects, bool rgb>
void draw_background(OTPpu* p, OTContext* ctx, TransferRun* run, const Stretch& s, const ObjectLayer* layer) {
    constexpr bool native = config == CONFIG_NATIVE;
    unsigned x = s.x;
    uint32_t n = s.n;
    unsigned index = p->line_counter * 160u + x;
    uint8_t* shades_out = p->framebuffer + index;
    uint16_t* colors_out = p->color_framebuffer + index;
    uint32_t* rgb_out = rgb ? ctx->rgb_drawn + index : nullptr;
    bool window = s.window;
    uint8_t window_column = s.window_x;
    if (!native && !(p->lcdc & 0x01)) {
        // The background is off: colour 0 everywhere, under every object pixel.
        uint16_t color = bg_color(p, config, 0, 0, p->bgp);
        std::fill(shades_out, shades_out + n, (uint8_t)(p->bgp & 3));
        std::fill(colors_out, colors_out + n, color);
        if (rgb) std::fill(rgb_out, rgb_out + n, ppu_rgb555_to_argb(color));
        for (unsigned done = 0; objects && done < n; done += 8) {
            unsigned k = std::min<unsigned>(8, n - done);
            overlay_objects<config, rgb>(p, run, layer, x + done, k, 0, 0, shades_out + done, colors_out + done,
                                         rgb ? rgb_out + done : nullptr);
        }
        return;
    }
    const QuadTable* quads = nullptr;
    if (!native) {
        if (!run->quads) {
            run->quads = config == CONFIG_MK1 ? &mk1_quad_table(p->bgp) : &quad_table(span_colors<config>(p, 0));
        }
        quads = run->quads;
    } else if (!run->native_ready) {
        native_palette_colors(p->bg_palette_ram, run->native_colors, &run->native_rgb);
        run->native_ready = true;
    }
    unsigned map, row, column;
    if (window) {
        map = (p->lcdc & 0x40) ? 0x1C00 : 0x1800;
        row = p->window_line;
        column = window_column;
    } else {
        map = (p->lcdc & 0x08) ? 0x1C00 : 0x1800;
        row = (uint8_t)(p->line_counter + p->scy);
        column = (uint8_t)(x + p->scx);
    }
    const uint8_t* vram = ctx->vram;
    const uint8_t* map_row = vram + map + (row / 8) * 32;
    // Tile data from 0x8000 by unsigned number, or around 0x9000 by signed number: the same as
    // 0x8800 plus the number with its top bit flipped. Either way the row's two bytes lie below
    // 0x1800 within the bank.
    bool unsigned_tiles = p->lcdc & 0x10;
    unsigned tile_flip = unsigned_tiles ? 0 : 0x80;
    unsigned fine_row = row & 7;
    // Without attributes every tile's row lies at the same offset within it.
    const uint8_t* tile_data = vram + (unsigned_tiles ? 0 : 0x800) + (native ? 0 : 2 * fine_row);
    // The tile row at a map column as row_color reads it, and its attributes.
    auto fetch = [&](unsigned map_index, uint8_t* attr) __attribute__((always_inline)) -> unsigned {
        const uint8_t* data = tile_data + (map_row[map_index] ^ tile_flip) * 16u;
        if (!native) return (unsigned)(data[0] | data[1] << 8);
        *attr = map_row[0x2000 + map_index];
        data += ((*attr & 0x08) ? 0x2000 : 0) + 2 * ((*attr & 0x40) ? 7 - fine_row : fine_row);
        return row_pairs(data[0], data[1], *attr & 0x20);
    };
    // Shades and colours of the first k pixels of a tile row; with `spill` all eight are written,
    // the ones past k for the next tile row of the stretch to write over.
    auto put = [&](unsigned tile_row, uint8_t attr, unsigned k, bool spill) __attribute__((always_inline)) {
        uint8_t shades[8];
        uint16_t colors[8];
        uint32_t rgbs[8];
        unsigned first = 0, last = 0;
        if (native) {
            const uint16_t* palette = run->native_colors + (attr & 7) * 4;
            const uint32_t* palette_rgb = run->native_rgb + (attr & 7) * 4;
            for (unsigned i = 0; i < 8; ++i) {
                shades[i] = row_color<config>(tile_row, i);
                colors[i] = palette[shades[i]];
                if (rgb) rgbs[i] = palette_rgb[shades[i]];
            }
        } else {
            // Four pixels per look-up: the row's first four, then its last four.
            first = ((tile_row >> 4) & 0x0F) | ((tile_row >> 8) & 0xF0);
            last = (tile_row & 0x0F) | ((tile_row >> 4) & 0xF0);
            std::memcpy(shades, &quads->shades[first], 4);
            std::memcpy(shades + 4, &quads->shades[last], 4);
            std::memcpy(colors, &quads->colors[first], 8);
            std::memcpy(colors + 4, &quads->colors[last], 8);
        }
        if (k == 8 || spill) {
            std::memcpy(shades_out, shades, 8);
            std::memcpy(colors_out, colors, 16);
            if (rgb && native) std::memcpy(rgb_out, rgbs, 32);
            if (rgb && !native) {
                std::memcpy(rgb_out, quads->rgb[first], 16);
                std::memcpy(rgb_out + 4, quads->rgb[last], 16);
            }
        } else {
            if (rgb && !native) {
                std::memcpy(rgbs, quads->rgb[first], 16);
                std::memcpy(rgbs + 4, quads->rgb[last], 16);
            }
            unsigned i = 0;
            if (k & 4) {
                std::memcpy(shades_out, shades, 4);
                std::memcpy(colors_out, colors, 8);
                if (rgb) std::memcpy(rgb_out, rgbs, 16);
                i = 4;
            }
            if (k & 2) {
                std::memcpy(shades_out + i, shades + i, 2);
                std::memcpy(colors_out + i, colors + i, 4);
                if (rgb) std::memcpy(rgb_out + i, rgbs + i, 8);
                i += 2;
            }
            if (k & 1) {
                shades_out[i] = shades[i];
                colors_out[i] = colors[i];
                if (rgb) rgb_out[i] = rgbs[i];
            }
        }
        if (objects) {
            overlay_objects<config, rgb>(p, run, layer, x, k, tile_row, attr, shades_out, colors_out, rgb_out);
        }
        shades_out += k;
        colors_out += k;
        if (rgb) rgb_out += k;
        x += k;
        n -= k;
    };
    unsigned map_index = column / 8;
    uint8_t attr = 0;
    if (column & 7) {
        // The rest of a tile row the range starts inside.
        unsigned fine = column & 7;
        unsigned whole = fetch(map_index, &attr), tile_row;
        if (native) tile_row = (whole << (2 * fine)) & 0xFFFF;
        else tile_row = ((whole << fine) & 0xFF) | ((((whole >> 8) << fine) & 0xFF) << 8);
        put(tile_row, attr, std::min<uint32_t>(n, 8 - fine), n >= 8);
        map_index = (map_index + 1) & 31;
    }
    for (; n >= 8; map_index = (map_index + 1) & 31) {
        unsigned tile_row = fetch(map_index, &attr);
        put(tile_row, attr, 8, false);
    }
    if (n) {
        unsigned tile_row = fetch(map_index, &attr);
        put(tile_row, attr, n, false);
    }
}

// The colour configuration is fixed per range: one copy of the loop for each.
template <bool objects, bool rgb>
inline void draw_background_in(OTPpu* p, OTContext* ctx, TransferRun* run, const Stretch& s, const ObjectLayer* layer) {
    switch (run->config) {
        case CONFIG_NATIVE:
            draw_background<CONFIG_NATIVE, objects, rgb>(p, ctx, run, s, layer);
            break;
        case CONFIG_COMPAT:
            draw_background<CONFIG_COMPAT, objects, rgb>(p, ctx, run, s, layer);
            break;
        default:
            draw_background<CONFIG_MK1, objects, rgb>(p, ctx, run, s, layer);
            break;
    }
}

template <bool objects>
__attribute__((noinline)) void draw_background_with_rgb(OTPpu* p, OTContext* ctx, TransferRun* run, const Stretch& s,
                                                        const ObjectLayer* layer) {
    run->object_color_seen = 0xFFFF;  // no 15-bit colour
    run->object_rgb_seen = 0;
    draw_background_in<objects, true>(p, ctx, run, s, layer);
}

// The drawn 32-bit colours are kept up while there is a picture to hand over.
template <bool objects>
inline void draw_background_as(OTPpu* p, OTContext* ctx, TransferRun* run, const Stretch& s, const ObjectLayer* layer) {
    if (ctx->rgb_drawn && otrt_rgb_framebuffer_enabled) {
        draw_background_with_rgb<objects>(p, ctx, run, s, layer);
        return;
    }
    ctx->rgb_drawn_whole = 0;
    draw_background_in<objects, false>(p, ctx, run, s, layer);
}

// The line's objects in the order they win a column: by X and then list position in coordinate
// mode, in list (OAM) order in index mode.
inline void object_priority_order(const OTPpu* p, TransferRun* run) {
    int count = object_count(p);
    bool by_index = run->config == CONFIG_NATIVE && p->opri == 0;
    for (int i = 0; i < count; ++i) {
        int j = i;
        // A stable insertion by X keeps list order among equal X.
        while (!by_index && j > 0 && p->line_object_x[run->order[j - 1]] > p->line_object_x[i]) {
            run->order[j] = run->order[j - 1];
            --j;
        }
        run->order[j] = (uint8_t)i;
    }
    run->order_count = count;
}

// Fills the layer for columns [x0, x0 + n); false when no object shows an opaque pixel there.
bool build_object_layer(const OTPpu* p, const OTContext* ctx, TransferRun* run, unsigned x0, uint32_t n,
                        ObjectLayer* layer) {
    if (run->order_count < 0) object_priority_order(p, run);
    uint8_t config = run->config;
    layer->opaque[0] = layer->opaque[1] = layer->opaque[2] = 0;
    bool any = false;
    for (int k = 0; k < run->order_count; ++k) {
        int i = run->order[k];
        int left = p->line_object_x[i] - 8;
        int from = std::max(left, (int)x0), to = std::min(left + 8, (int)(x0 + n));
        if (from >= to) continue;
        uint8_t attr;
        int address = object_row_address(p, ctx, config, i, &attr);
        if (address < 0) continue;
        // Bit d of each byte for pixel d of the object (the data's bit 7 is its left pixel
        // unless flipped).
        uint8_t low = ctx->vram[address], high = ctx->vram[address + 1];
        if (!(attr & 0x20)) {
            low = byte_tables.reversed[low];
            high = byte_tables.reversed[high];
        }
        unsigned shown = (unsigned)(low | high) & (0xFFu << (from - left)) & (0xFFu >> (left + 8 - to));
        if (!shown) continue;
        uint8_t palette = object_palette(config, attr);
        uint8_t mono = palette == 0 ? p->obp0 : p->obp1;
        for (; shown; shown &= shown - 1) {
            unsigned d = (unsigned)__builtin_ctz(shown);
            unsigned column = (unsigned)(left + (int)d);
            uint64_t bit = 1ull << (column & 63);
            if (layer->opaque[column >> 6] & bit) continue;
            layer->opaque[column >> 6] |= bit;
            uint8_t c = (uint8_t)(((low >> d) & 1) | (((high >> d) & 1) << 1));
            layer->shade[column] = config == CONFIG_NATIVE ? c : (uint8_t)((mono >> (2 * c)) & 3);
            layer->color[column] = obj_color(p, config, palette, c, mono);
            layer->attr[column] = attr;
            any = true;
        }
    }
    return any;
}

// Draws a stretch with the objects over it. The pixels of one run depend only on their column
// and layer, not on the dot that draws them, so a run draws all its pixels of a layer at once.
void draw_stretch(OTPpu* p, OTContext* ctx, TransferRun* run, const Stretch& s) {
    // A restored state's line beyond the picture has no pixels.
    if (s.n == 0 || p->line_counter >= 144) return;
    ObjectLayer layer;
    if (p->line_object_count && (p->lcdc & 0x02) && build_object_layer(p, ctx, run, s.x, s.n, &layer)) {
        draw_background_as<true>(p, ctx, run, s, &layer);
    } else {
        draw_background_as<false>(p, ctx, run, s, nullptr);
    }
}

}  // namespace

uint32_t ppu_span_length(const OTPpu* ppu, const OTContext* ctx, uint32_t dots) {
    if (ctx->ppu_trace_file) return 0;
    return span_length(ppu, config_of(ctx), dots);
}

void ppu_render_background_span(OTPpu* ppu, OTContext* ctx, uint32_t n) {
    TransferRun run;
    run.config = config_of(ctx);
    Stretch s = stretch_from_here(ppu);
    s.n = n;
    draw_background_as<false>(ppu, ctx, &run, s, nullptr);
    ppu->pixel_x = (uint16_t)(ppu->pixel_x + n);
    if (ppu->in_window) ppu->window_x = (uint8_t)(ppu->window_x + n);
}

uint32_t ppu_transfer_run(OTPpu* p, OTContext* ctx, uint32_t dots) {
    TransferRun run;
    run.config = config_of(ctx);
    uint32_t used = 0;
    if (ctx->ppu_trace_file || ctx->reference_video_render) {
        // Under the video trace every dot takes the per-dot path.
        while (used < dots && p->pixel_x < 160) {
            ++used;
            reference_dot(p, ctx, run.config);
        }
        return used;
    }
    FetchOrder fetches(p);
    unsigned next_fetch = fetches.next(p);
    Stretch pending = stretch_from_here(p);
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
        if (window_starts_here(p, run.config)) {
            draw_stretch(p, ctx, &run, pending);
            start_window(p);
            pending = stretch_from_here(p);
            ++used;
            continue;
        }
        if (p->pixel_x == next_fetch) {
            uint32_t total = object_fetch_stall(p, run.config);
            next_fetch = fetches.next(p);
            if (total) {
                p->stall_dots = (uint8_t)(total - 1);
                ++used;
                continue;
            }
        }
        // Every dot up to the next window start or object fetch passes over one pixel; the
        // pixels are drawn when the run ends or the window starts.
        uint32_t n = std::min<uint32_t>(left, 160u - p->pixel_x);
        if (next_fetch != 0xFFFF) n = std::min<uint32_t>(n, next_fetch - p->pixel_x);
        if (!p->in_window && window_enabled(p, run.config)) {
            unsigned start = window_start_column(p);
            if (start > p->pixel_x) n = std::min<uint32_t>(n, start - p->pixel_x);
        }
        p->pixel_x = (uint16_t)(p->pixel_x + n);
        if (p->in_window) p->window_x = (uint8_t)(p->window_x + n);
        pending.n += n;
        used += n;
    }
    draw_stretch(p, ctx, &run, pending);
    return used;
}
