// Picture rendering: transfer length from the fetch charges, priorities, flips, tile addressing,
// the window line counter, and the span fast path against the per-dot path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/video/ppu.h"
#include "tests/support/bench_carts.h"
#include "tests/support/test_context.h"
#include "tests/support/video_paths.h"

namespace {

enum Config { MK1, MK2_NATIVE, MK2_COMPAT };

struct Console {
    OTContext* ctx = nullptr;
    OTPpu* ppu = nullptr;
    explicit Console(Config kind) {
        OTConfig config = *Quenmarsh_default_config();
        config.model = kind == MK1 ? 0 : 1;
        config.mk2_compatibility_mode = kind == MK2_COMPAT ? 1 : 0;
        config.audio_enabled = 0;
        ctx = ot_context_create(&config);
        ppu = ctx->ppu;
    }
    ~Console() { ot_context_destroy(ctx); }
    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, ctx, address, value); }
    void object(int index, uint8_t y, uint8_t x, uint8_t tile, uint8_t attr) {
        uint8_t* e = ctx->oam + index * 4;
        e[0] = y;
        e[1] = x;
        e[2] = tile;
        e[3] = attr;
    }
    // Tile data at a VRAM offset (bank 1 from 0x2000): one colour per row.
    void tile_rows(unsigned offset, const uint8_t colors[8]) {
        for (int r = 0; r < 8; ++r) {
            ctx->vram[offset + 2 * r] = (colors[r] & 1) ? 0xFF : 0x00;
            ctx->vram[offset + 2 * r + 1] = (colors[r] & 2) ? 0xFF : 0x00;
        }
    }
    void solid_tile(unsigned offset, uint8_t color) {
        const uint8_t rows[8] = {color, color, color, color, color, color, color, color};
        tile_rows(offset, rows);
    }
    uint8_t pixel(int x, int y) const { return ppu->framebuffer[y * 160 + x]; }
    uint16_t color(int x, int y) const { return ppu->color_framebuffer[y * 160 + x]; }
    void dots(uint32_t n) { ppu_tick(ctx, n); }
    // Dots from reset to dot 0 of line 0, with the change to line 0 done: mk2 starts on line
    // 145, 4 dots into VBlank; mk1 at the very end of line 153 with that change still due, so a
    // whole frame brings it back to the same point.
    uint32_t frame_start() const { return ctx->config.model == 1 ? (456 - 4) + 8 * 456 : 70224; }
};

uint32_t at(uint32_t line, uint32_t dot) { return line * 456 + dot; }

// Renders lines 0-143 of a frame.
void render_frame(Console& c) { c.dots(c.frame_start() + at(144, 0)); }

struct LengthRow {
    const char* name;
    Config config;
    uint8_t lcdc;
    uint8_t scx;
    uint8_t wx;
    std::vector<uint8_t> object_x;
    uint16_t length;
};

const uint8_t kObjects = 0x93;  // LCD, background, objects, unsigned tile data
const uint8_t kWindow = 0xB3;   // the same with the window

const LengthRow kLengths[] = {
    {"plain", MK1, kObjects, 0, 0, {}, 172},
    {"SCX 1", MK1, kObjects, 1, 0, {}, 173},
    {"SCX 2", MK1, kObjects, 2, 0, {}, 174},
    {"SCX 3", MK1, kObjects, 3, 0, {}, 175},
    {"SCX 4", MK1, kObjects, 4, 0, {}, 176},
    {"SCX 5", MK1, kObjects, 5, 0, {}, 177},
    {"SCX 6", MK1, kObjects, 6, 0, {}, 178},
    {"SCX 7", MK1, kObjects, 15, 0, {}, 179},
    {"window at column 0", MK1, kWindow, 0, 7, {}, 178},
    {"window at WX 0 with fine scroll", MK1, kWindow, 3, 0, {}, 180},
    {"window at WX 0 without fine scroll", MK1, kWindow, 8, 0, {}, 178},
    {"window at the last column", MK1, kWindow, 0, 166, {}, 178},
    {"window beyond the screen", MK1, kWindow, 0, 167, {}, 172},
    {"mk1 window needs the background bit", MK1, kWindow & ~1, 0, 7, {}, 172},
    {"mk2 window ignores the background bit", MK2_NATIVE, kWindow & ~1, 0, 7, {}, 178},
    {"object at X 0", MK1, kObjects, 0, 0, {0}, 183},
    {"object at X 8", MK1, kObjects, 0, 0, {8}, 183},
    {"object at X 9", MK1, kObjects, 0, 0, {9}, 182},
    {"object at X 13", MK1, kObjects, 0, 0, {13}, 178},
    {"object at X 167", MK1, kObjects, 0, 0, {167}, 178},
    {"object at X 168", MK1, kObjects, 0, 0, {168}, 172},
    {"object at X 8 with SCX 3", MK1, kObjects, 3, 0, {8}, 183},
    {"two objects on one tile", MK1, kObjects, 0, 0, {8, 10}, 189},
    {"two objects at column 0 on two tiles", MK1, kObjects, 0, 0, {0, 8}, 194},
    {"eleven objects: the eleventh is not fetched", MK1, kObjects, 0, 0,
     {8, 20, 32, 44, 56, 68, 80, 92, 104, 116, 128}, 262},
    {"mk1 objects off: no fetch", MK1, kObjects & ~2, 0, 0, {8}, 172},
    {"mk2 native objects off: still fetched", MK2_NATIVE, kObjects & ~2, 0, 0, {8}, 183},
    {"object inside the window", MK1, kWindow, 0, 7, {8}, 189},
};

TEST(PpuRender, transfer_length_follows_the_fetch_charges) {
    for (const LengthRow& row : kLengths) {
        SCOPED_TRACE(row.name);
        Console c(row.config);
        c.write(0xFF43, row.scx);
        c.write(0xFF4A, 0);
        c.write(0xFF4B, row.wx);
        for (size_t i = 0; i < row.object_x.size(); ++i) c.object((int)i, 16, row.object_x[i], 0, 0);
        c.write(0xFF40, row.lcdc);
        c.dots(c.frame_start() + at(1, 0));
        EXPECT_EQ(c.ppu->mode3_dots, row.length);
        EXPECT_EQ(c.ppu->hblank_dots, 376 - row.length);
        // The line is still 456 dots: line 1's transfer starts at its dot 80.
        c.dots(79);
        EXPECT_EQ(c.ppu->mode, 2u);
        c.dots(1);
        EXPECT_EQ(c.ppu->mode, 3u);
    }
}

TEST(PpuRender, overlapping_objects_priority_by_coordinate_or_index) {
    struct Row {
        const char* name;
        Config config;
        uint8_t opri;
        uint8_t x0, x1;             // OAM 0 draws colour 1, OAM 1 colour 2
        uint8_t expected[10];       // pixels 10-19 of line 0
    };
    const Row rows[] = {
        {"mk1: smaller X wins", MK1, 1, 20, 18, {2, 2, 2, 2, 2, 2, 2, 2, 1, 1}},
        {"mk1: equal X, lower index wins", MK1, 1, 18, 18, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"compatibility: by coordinate", MK2_COMPAT, 1, 20, 18, {2, 2, 2, 2, 2, 2, 2, 2, 1, 1}},
        {"mk2 index mode: lower index wins", MK2_NATIVE, 0, 20, 18, {2, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"mk2 coordinate mode", MK2_NATIVE, 1, 20, 18, {2, 2, 2, 2, 2, 2, 2, 2, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Console c(row.config);
        c.solid_tile(0x10, 1);
        c.solid_tile(0x20, 2);
        c.object(0, 16, row.x0, 1, 0);
        c.object(1, 16, row.x1, 2, 0);
        c.ppu->opri = row.opri;
        c.write(0xFF47, 0xE4);
        c.write(0xFF48, 0xE4);
        c.write(0xFF40, kObjects);
        render_frame(c);
        for (int x = 10; x < 20; ++x) EXPECT_EQ(c.pixel(x, 0), row.expected[x - 10]) << "x " << x;
    }
}

TEST(PpuRender, object_behind_background_and_mk2_master_priority) {
    // Background colour 0 on pixels 0-15, colour 2 from 16; one object of colour 1 at 12-19.
    struct Row {
        const char* name;
        Config config;
        uint8_t lcdc;
        uint8_t object_attr;
        uint8_t bg_attr;           // mk2 native background attribute of tile column 2
        uint8_t expected[8];       // pixels 12-19 of line 0
    };
    const Row rows[] = {
        {"mk1 object in front", MK1, kObjects, 0x00, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"mk1 behind colours 1-3", MK1, kObjects, 0x80, 0, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"mk1 background off: colour 0 shows objects", MK1, kObjects & ~1, 0x80, 0, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"mk2 object bit 7", MK2_NATIVE, kObjects, 0x80, 0, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"mk2 background bit 7", MK2_NATIVE, kObjects, 0x00, 0x80, {1, 1, 1, 1, 2, 2, 2, 2}},
        {"mk2 master priority off: objects on top", MK2_NATIVE, kObjects & ~1, 0x80, 0x80, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"mk2 no priority bits", MK2_NATIVE, kObjects, 0x00, 0x00, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Console c(row.config);
        c.solid_tile(0x10, 1);
        c.solid_tile(0x30, 2);
        for (int col = 2; col < 32; ++col) c.ctx->vram[0x1800 + col] = 3;
        c.ctx->vram[0x3800 + 2] = row.bg_attr;
        c.object(0, 16, 20, 1, row.object_attr);
        c.write(0xFF47, 0xE4);
        c.write(0xFF48, 0xE4);
        c.write(0xFF40, row.lcdc);
        render_frame(c);
        for (int x = 12; x < 20; ++x) EXPECT_EQ(c.pixel(x, 0), row.expected[x - 12]) << "x " << x;
    }
}

TEST(PpuRender, mk2_native_colours_come_from_palette_memory) {
    Console c(MK2_NATIVE);
    c.solid_tile(0x10, 1);
    c.solid_tile(0x2000 + 0x30, 2);  // tile 3 in bank 1
    for (int col = 0; col < 32; ++col) {
        c.ctx->vram[0x1800 + col] = 3;
        c.ctx->vram[0x3800 + col] = 0x08 | 0x05;  // bank 1, palette 5
    }
    c.object(0, 16, 8, 1, 0x03);  // palette 3
    c.write(0xFF68, 0x80 | (5 * 8 + 2 * 2));
    c.write(0xFF69, 0xE0);
    c.write(0xFF69, 0x83);  // bit 15 is not part of the colour
    c.write(0xFF6A, 0x80 | (3 * 8 + 1 * 2));
    c.write(0xFF6B, 0x1F);
    c.write(0xFF6B, 0x00);
    c.write(0xFF40, kObjects);
    render_frame(c);
    EXPECT_EQ(c.pixel(0, 0), 1);
    EXPECT_EQ(c.color(0, 0), 0x001F);
    EXPECT_EQ(c.pixel(8, 0), 2);
    EXPECT_EQ(c.color(8, 0), 0x03E0);
}

TEST(PpuRender, monochrome_shades_and_colours_per_model) {
    // Background colour 2 everywhere, BGP mapping it to shade 1.
    for (Config config : {MK1, MK2_COMPAT}) {
        Console c(config);
        c.solid_tile(0x00, 2);
        c.write(0xFF47, 0x10);
        c.write(0xFF40, 0x91);
        render_frame(c);
        EXPECT_EQ(c.pixel(77, 100), 1);
        // Compatibility: background palette 0, colour 1 of the default selection.
        EXPECT_EQ(c.color(77, 100), config == MK1 ? 0x32EE : 0x1BEF);

        // Background off: colour 0 through BGP, here shade 3.
        c.write(0xFF47, 0x1B);
        c.write(0xFF40, 0x90);
        c.dots(at(154, 0));
        EXPECT_EQ(c.pixel(77, 100), 3);
        EXPECT_EQ(c.color(77, 100), config == MK1 ? 0x0841 : 0x0000);
    }
}

TEST(PpuRender, object_colours_through_obp0_and_obp1_per_model) {
    // Colour 2 objects: OBP0 maps it to shade 2, OBP1 to shade 3; attribute bit 4 picks OBP1.
    struct Row {
        const char* name;
        Config config;
        uint8_t attr;
        uint8_t shade;
        uint16_t color;
    };
    const Row rows[] = {
        {"mk1 OBP0", MK1, 0x00, 2, 0x2A66},
        {"mk1 OBP1", MK1, 0x10, 3, 0x0841},
        {"compatibility OBP0: object palette 0", MK2_COMPAT, 0x00, 2, 0x0222},
        {"compatibility OBP1: object palette 1", MK2_COMPAT, 0x10, 3, 0x0777},
        {"compatibility ignores the colour palette bits", MK2_COMPAT, 0x17, 3, 0x0777},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Console c(row.config);
        for (int i = 0; i < 8; ++i) {
            c.ppu->obj_palette_ram[2 * i] = (uint8_t)(i * 0x11);
            c.ppu->obj_palette_ram[2 * i + 1] = (uint8_t)i;  // colour word i reads 0x0iii
        }
        c.solid_tile(0x10, 2);
        c.object(0, 16, 8, 1, row.attr);
        c.write(0xFF48, 0xE4);
        c.write(0xFF49, 0x30);
        c.write(0xFF40, kObjects);
        render_frame(c);
        EXPECT_EQ(c.pixel(3, 2), row.shade);
        EXPECT_EQ(c.color(3, 2), row.color);
    }
}

TEST(PpuRender, only_the_first_ten_objects_of_a_line_in_oam_order_are_drawn) {
    Console c(MK1);
    c.solid_tile(0x10, 1);
    c.object(0, 16 + 50, 8, 1, 0);  // on line 50 only: not counted on line 0
    for (int k = 1; k <= 10; ++k) c.object(k, 16, (uint8_t)(20 + 12 * (k - 1)), 1, 0);
    c.object(11, 16, 8, 1, 0);  // the eleventh on line 0, leftmost of all
    c.write(0xFF48, 0xE4);
    c.write(0xFF40, kObjects);
    render_frame(c);
    EXPECT_EQ(c.pixel(0, 0), 0) << "the eleventh object is not drawn";
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(c.pixel(12 + 12 * (k - 1), 0), 1) << "OAM entry " << k;
    EXPECT_EQ(c.pixel(0, 50), 1) << "the object of line 50";
}

TEST(PpuRender, tall_object_with_vertical_flip) {
    // Tile 4 colour 1, tile 5 colour 2 with its last row colour 3; the object names tile 5.
    struct Row {
        uint8_t attr;
        uint8_t expected[16];  // column 0 of lines 0-15
    };
    const Row rows[] = {
        {0x00, {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3}},
        {0x40, {3, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Row& row : rows) {
        Console c(MK1);
        c.solid_tile(0x40, 1);
        const uint8_t last_row_3[8] = {2, 2, 2, 2, 2, 2, 2, 3};
        c.tile_rows(0x50, last_row_3);
        c.object(0, 16, 8, 5, row.attr);
        c.write(0xFF48, 0xE4);
        c.write(0xFF40, kObjects | 0x04);
        render_frame(c);
        for (int y = 0; y < 16; ++y) EXPECT_EQ(c.pixel(0, y), row.expected[y]) << "attr " << (int)row.attr << " line " << y;
        EXPECT_EQ(c.pixel(0, 16), 0);
    }
}

TEST(PpuRender, signed_tile_numbers_address_from_0x9000) {
    Console c(MK1);
    const uint8_t map[4] = {0x00, 0x7F, 0x80, 0xFF};
    const unsigned signed_offset[4] = {0x1000, 0x17F0, 0x0800, 0x0FF0};
    const uint8_t colors[4] = {1, 2, 3, 1};
    for (int k = 0; k < 4; ++k) {
        c.ctx->vram[0x1800 + k] = map[k];
        c.solid_tile(signed_offset[k], colors[k]);
    }
    c.solid_tile(0x0000, 3);  // where tile 0 would be with unsigned addressing
    c.write(0xFF47, 0xE4);
    c.write(0xFF40, 0x81);
    render_frame(c);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.pixel(k * 8 + 3, 5), colors[k]) << "map entry " << k;

    c.write(0xFF40, 0x91);  // unsigned: tile 0 at 0x8000
    c.dots(at(154, 0));
    EXPECT_EQ(c.pixel(3, 5), 3);
}

TEST(PpuRender, window_line_counter_skips_lines_without_window) {
    // Window rows 0-7 colour 1, rows 8-15 colour 2; the background colour 0.
    Console c(MK1);
    c.solid_tile(0x10, 1);
    c.solid_tile(0x20, 2);
    for (int col = 0; col < 32; ++col) {
        c.ctx->vram[0x1C00 + col] = 1;
        c.ctx->vram[0x1C20 + col] = 2;
    }
    c.write(0xFF47, 0xE4);
    c.write(0xFF4A, 0);
    c.write(0xFF4B, 7);
    c.write(0xFF40, 0xF1);
    c.dots(c.frame_start() + at(3, 300));
    c.write(0xFF4B, 200);  // window hidden on lines 4-9
    c.dots(at(6, 0));
    c.write(0xFF4B, 7);
    c.dots(at(144, 0) - at(9, 300));
    EXPECT_EQ(c.pixel(5, 3), 1);
    EXPECT_EQ(c.pixel(5, 6), 0);
    EXPECT_EQ(c.pixel(5, 13), 1) << "window row 7";
    EXPECT_EQ(c.pixel(5, 14), 2) << "window row 8";
    EXPECT_EQ(c.ppu->window_line, 144 - 6);
}

TEST(PpuRender, window_at_wx_0_starts_at_its_column_7) {
    Console c(MK1);
    const uint8_t rows[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    c.tile_rows(0x10, rows);
    c.ctx->vram[0x10 + 0] = 0x01;  // row 0: only window column 7 has colour 1
    c.ctx->vram[0x10 + 1] = 0x00;
    for (int col = 0; col < 32; ++col) c.ctx->vram[0x1C00 + col] = 1;
    c.write(0xFF47, 0xE4);
    c.write(0xFF43, 3);
    c.write(0xFF4B, 0);
    c.write(0xFF40, 0xF1);
    render_frame(c);
    EXPECT_EQ(c.pixel(0, 0), 1);
    EXPECT_EQ(c.pixel(1, 0), 0);
    EXPECT_EQ(c.pixel(8, 0), 1);
}

TEST(PpuRender, oam_written_during_the_transfer_changes_later_pixels_only) {
    Console c(MK1);
    c.solid_tile(0x10, 1);
    c.solid_tile(0x20, 2);
    c.object(0, 16, 8, 1, 0);
    c.write(0xFF48, 0xE4);
    c.write(0xFF40, kObjects);
    // Line 0: 12 dots discarded, 11 stalled for the object, then pixels 0-3.
    c.dots(c.frame_start() + 80 + 12 + 11 + 4);
    ASSERT_EQ(c.ppu->pixel_x, 4);
    c.ctx->oam[2] = 2;     // tile: used from the next pixel on
    c.ctx->oam[1] = 100;   // X: fixed when the line started
    c.dots(at(2, 0));
    const uint8_t expected[9] = {1, 1, 1, 1, 2, 2, 2, 2, 0};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(c.pixel(x, 0), expected[x]) << "x " << x;
    EXPECT_EQ(c.pixel(95, 1), 2) << "the next line takes the new X";
    EXPECT_EQ(c.pixel(3, 1), 0);
}

TEST(PpuRender, span_length_runs_across_tiles_and_stops_before_the_window_and_the_last_pixel) {
    struct Row {
        const char* name;
        uint8_t lcdc, scx, wx;
        uint16_t pixel_x;
        uint32_t dots;
        uint32_t expected;
    };
    const Row rows[] = {
        {"several tiles", 0x91, 0, 0, 8, 100, 100},
        {"fine scroll", 0x91, 3, 0, 8, 13, 13},
        {"to the line's end", 0x91, 3, 0, 8, 200, 151},
        {"few dots", 0x91, 0, 0, 8, 3, 3},
        {"one dot", 0x91, 0, 0, 8, 1, 0},
        {"last pixels", 0x91, 0, 0, 152, 100, 7},
        {"last pixel", 0x91, 0, 0, 159, 100, 0},
        {"window ahead", 0xB1, 0, 7 + 12, 8, 100, 4},
        {"window here", 0xB1, 0, 7 + 8, 8, 100, 0},
        {"one pixel to the window", 0xB1, 0, 7 + 9, 8, 100, 0},
    };
    for (const Row& row : rows) {
        Console c(MK1);
        c.write(0xFF43, row.scx);
        c.write(0xFF4A, 0);
        c.write(0xFF4B, row.wx);
        c.write(0xFF40, row.lcdc);
        c.dots(c.frame_start() + 80 + 20);  // past the discarded dots
        ASSERT_EQ(c.ppu->visible_mode, 3);
        c.ppu->pixel_x = row.pixel_x;
        EXPECT_EQ(ppu_span_length(c.ppu, c.ctx, row.dots), row.expected) << row.name;
    }
    // Objects on the line or an open video trace keep the per-dot path.
    Console c(MK1);
    c.object(0, 16, 100, 0, 0);
    c.dots(c.frame_start() + 100);
    EXPECT_EQ(ppu_span_length(c.ppu, c.ctx, 100), 0u);
    Console d(MK1);
    d.dots(d.frame_start() + 100);
    ASSERT_GT(ppu_span_length(d.ppu, d.ctx, 100), 0u);
    d.ctx->ppu_trace_file = std::tmpfile();
    EXPECT_EQ(ppu_span_length(d.ppu, d.ctx, 100), 0u);
}

// A scene with every feature, changing registers in the middle of lines.
void busy_frames(Console& c) {
    for (int i = 0; i < 0x4000; ++i) c.ctx->vram[i] = (uint8_t)(i * 37 + (i >> 5) * 11);
    for (int k = 0; k < 40; ++k) {
        // Objects only on some lines, so both paths are taken.
        c.object(k, (uint8_t)(k < 20 ? 30 + k : 100 + (k - 20) * 2), (uint8_t)(k * 9 + 1), (uint8_t)(k * 5),
                 (uint8_t)(k * 0x35));
    }
    for (int i = 0; i < 64; ++i) {
        c.ppu->bg_palette_ram[i] = (uint8_t)(i * 29);
        c.ppu->obj_palette_ram[i] = (uint8_t)(i * 53);
    }
    c.ppu->opri = 0;
    c.write(0xFF42, 5);
    c.write(0xFF43, 3);
    c.write(0xFF4A, 30);
    c.write(0xFF4B, 50);
    c.write(0xFF47, 0x1B);
    c.write(0xFF48, 0xE4);
    c.write(0xFF49, 0x93);
    c.write(0xFF40, 0xF3);
    c.dots(c.frame_start());
    for (uint32_t step = 0; step < 2 * 70224 / 97; ++step) {
        c.dots(97);
        if (step % 11 == 0) c.write(0xFF43, (uint8_t)(step * 3));
        if (step % 17 == 0) {
            // Tall objects, tile addressing and the object layer switched now and then.
            uint32_t k = step / 17;
            c.write(0xFF40, (uint8_t)(0xE1 | (k % 3 == 0 ? 0x04 : 0) | (k & 0x10) | (k % 4 == 1 ? 0 : 0x02)));
        }
        if (step % 23 == 0) c.write(0xFF4B, (uint8_t)(step % 170));
        if (step % 29 == 0) c.write(0xFF47, (uint8_t)(0x1B + step * 7));  // the palette's colours change mid-line
    }
}

TEST(PpuRender, span_path_draws_the_same_frames_as_the_per_dot_path) {
    for (Config config : {MK1, MK2_NATIVE, MK2_COMPAT}) {
        Console fast(config);
        Console traced(config);
        traced.ctx->ppu_trace_file = std::tmpfile();
        ASSERT_NE(traced.ctx->ppu_trace_file, nullptr);
        busy_frames(fast);
        busy_frames(traced);
        EXPECT_EQ(std::memcmp(fast.ppu->framebuffer, traced.ppu->framebuffer, sizeof(fast.ppu->framebuffer)), 0)
            << "config " << config;
        EXPECT_EQ(std::memcmp(fast.ppu, traced.ppu, sizeof(OTPpu)), 0) << "config " << config;
    }
}


// The fast drawing against the reference path (every pixel on its own, dot by dot) under random
// register, OAM and video memory changes at random dots: scroll, the window switched and moved
// (WX 0-7, 166, 167), LCDC bits mid-line, 8x8 and 8x16 objects crowding lines past ten, with
// flips, priorities and palettes, off-screen X, colour palette memory and background attributes,
// and the LCD off and on. The whole video unit must agree after every step.
class RandomScene {
  public:
    RandomScene(uint32_t seed, Console& fast, Console& reference)
        : state_(seed * 2654435761u + 1), consoles_{&fast, &reference} {}

    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t n) { return next() % n; }
    uint8_t pick(std::initializer_list<uint8_t> values) { return values.begin()[below((uint32_t)values.size())]; }

    void set_up() {
        for (int i = 0; i < 0x4000; ++i) poke_vram(i, (uint8_t)next());
        for (int k = 0; k < 40; ++k) {
            uint8_t y = object_y(), x = object_x(), tile = (uint8_t)next(), attr = (uint8_t)next();
            for (Console* c : consoles_) c->object(k, y, x, tile, attr);
        }
        for (int i = 0; i < 64; ++i) {
            uint8_t bg = (uint8_t)next(), obj = (uint8_t)next();
            for (Console* c : consoles_) {
                c->ppu->bg_palette_ram[i] = bg;
                c->ppu->obj_palette_ram[i] = obj;
            }
        }
        write(0xFF4A, (uint8_t)below(100));
        write(0xFF4B, wx());
        write(0xFF40, (uint8_t)(0x80 | (next() & 0x7F)));
    }

    // A change the program could make between two dots.
    void change() {
        switch (below(12)) {
            case 0: write(0xFF40, (uint8_t)((below(40) == 0 ? 0 : 0x80) | (next() & 0x7F))); break;
            case 1: write(0xFF42, (uint8_t)next()); break;
            case 2: write(0xFF43, (uint8_t)next()); break;
            case 3: write(0xFF4A, (uint8_t)below(150)); break;
            case 4: write(0xFF4B, wx()); break;
            case 5: write((uint16_t)(0xFF47 + below(3)), (uint8_t)next()); break;
            case 6: {
                unsigned at = below(40) * 4, field = below(4);
                uint8_t value = field == 0 ? object_y() : field == 1 ? object_x() : (uint8_t)next();
                for (Console* c : consoles_) c->ctx->oam[at + field] = value;
                break;
            }
            case 7: poke_vram(below(0x4000), (uint8_t)next()); break;
            case 8: write(below(2) ? 0xFF68 : 0xFF6A, (uint8_t)(0x80 | below(64))); break;
            case 9: write(below(2) ? 0xFF69 : 0xFF6B, (uint8_t)next()); break;
            case 10: {
                uint8_t opri = (uint8_t)below(2);
                for (Console* c : consoles_) c->ppu->opri = opri;
                break;
            }
            default: write(0xFF40, (uint8_t)(0x80 | (next() & 0x7F))); break;
        }
    }

    // Mostly short steps (changes land mid-line), now and then a long one.
    uint32_t step_dots() { return below(8) == 0 ? 1 + below(2000) : 1 + below(120); }

  private:
    uint8_t object_y() { return below(3) == 0 ? pick({16, 17, 20, 24}) : (uint8_t)below(180); }
    uint8_t object_x() { return below(3) == 0 ? pick({0, 1, 7, 8, 9, 160, 161, 167, 168, 255}) : (uint8_t)below(176); }
    uint8_t wx() { return below(2) == 0 ? pick({0, 1, 3, 6, 7, 8, 86, 159, 165, 166, 167}) : (uint8_t)next(); }
    void write(uint16_t address, uint8_t value) {
        for (Console* c : consoles_) c->write(address, value);
    }
    void poke_vram(unsigned offset, uint8_t value) {
        for (Console* c : consoles_) c->ctx->vram[offset] = value;
    }

    uint32_t state_;
    Console* consoles_[2];
};

// The two video units agree byte for byte; else where they first differ.
::testing::AssertionResult same_video_units(const Console& fast, const Console& reference, int step) {
    if (std::memcmp(fast.ppu, reference.ppu, sizeof(OTPpu)) == 0) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (((const uint8_t*)fast.ppu)[at] == ((const uint8_t*)reference.ppu)[at]) ++at;
    return ::testing::AssertionFailure() << "after step " << step << " (line " << +fast.ppu->line_counter << ", dot "
                                         << fast.ppu->mode_cycles << "), first difference at offset " << at;
}

TEST(PpuRender, fast_drawing_matches_the_reference_under_random_changes) {
    for (Config config : {MK1, MK2_NATIVE, MK2_COMPAT}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << "config " << config << ", seed " << seed);
            Console fast(config), reference(config);
            reference.ctx->reference_video_render = 1;
            RandomScene scene(seed, fast, reference);
            scene.set_up();
            uint32_t elapsed = 0;
            for (int step = 0; elapsed < 3 * 70224; ++step) {
                uint32_t dots = scene.step_dots();
                fast.dots(dots);
                reference.dots(dots);
                elapsed += dots;
                ASSERT_TRUE(same_video_units(fast, reference, step));
                scene.change();
            }
        }
    }
}

// The 32-bit picture each finished frame hands over: on the fast path drawn beside the colours
// and copied at the frame's end, on the reference path converted from the colours there. Every
// frame is taken as the host takes it, so each frame's end hands one over, under the random
// changes above (the LCD off and on among them). The whole video unit must agree after every
// step, and the fast path must have handed frames over from its drawn colours.
TEST(PpuRender, handed_over_picture_matches_the_reference_when_every_frame_is_taken) {
    uint8_t rgb = otrt_rgb_framebuffer_enabled;
    otrt_rgb_framebuffer_enabled = 1;
    for (Config config : {MK1, MK2_NATIVE, MK2_COMPAT}) {
        for (uint32_t seed = 11; seed <= 13; ++seed) {
            SCOPED_TRACE(testing::Message() << "config " << config << ", seed " << seed);
            Console fast(config), reference(config);
            reference.ctx->reference_video_render = 1;
            RandomScene scene(seed, fast, reference);
            scene.set_up();
            uint32_t elapsed = 0;
            int from_drawn = 0, handed = 0;
            for (int step = 0; elapsed < 8 * 70224; ++step) {
                uint32_t dots = scene.step_dots();
                bool drawn_whole = fast.ctx->rgb_drawn_whole;
                fast.dots(dots);
                reference.dots(dots);
                elapsed += dots;
                if (!same_video_units(fast, reference, step)) {
                    otrt_rgb_framebuffer_enabled = rgb;
                    FAIL() << same_video_units(fast, reference, step).message();
                }
                if (fast.ppu->frame_ready) {
                    ++handed;
                    if (drawn_whole && fast.ctx->rgb_drawn_whole) ++from_drawn;
                    for (Console* c : {&fast, &reference}) {
                        ppu_clear_frame_ready(c->ppu);
                        c->ctx->frame_done = 0;
                    }
                }
                scene.change();
            }
            EXPECT_GE(handed, 3);
            EXPECT_GE(from_drawn, 1);
        }
    }
    otrt_rgb_framebuffer_enabled = rgb;
}

// The frame benchmark cartridge (window, 40 objects, a scroll every frame, timer interrupts)
// on the reference path, caught up on every tick, and on the fast path, caught up lazily: the
// guest and the pictures see no difference.
TEST(PpuRender, frame_benchmark_cartridge_draws_alike_on_the_reference_path) {
    ot_dispatch_clear_routines();
    std::vector<uint8_t> image = frame_bench_cart();
    ContextPtr reference = make_bare_context(0), fast = make_bare_context(0);
    ASSERT_TRUE(reference && fast);
    ASSERT_TRUE(Quenmarsh_init(reference.get(), image.data(), image.size()));
    ASSERT_TRUE(Quenmarsh_init(fast.get(), image.data(), image.size()));
    reference->reference_video_render = 1;
    int seen = 0;
    expect_same_on_both_paths(reference.get(), fast.get(), 6, 4000000, &seen);
    EXPECT_EQ(seen, 6);
}

}  // namespace
