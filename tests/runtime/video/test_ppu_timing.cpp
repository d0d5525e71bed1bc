// Dot timing of the video unit: LY, STAT and IF along the frame, the LCD start-up line, and
// stepping in slices of any size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/trace.h"
#include "runtime/video/ppu.h"

namespace {

enum { MK1 = 0, MK2 = 1 };

// One console with its own video unit, driven directly (no CPU).
struct Console {
    OTContext* ctx = nullptr;
    OTPpu* ppu = nullptr;
    explicit Console(int model) {
        OTConfig config = *Quenmarsh_default_config();
        config.model = model;
        config.mk2_compatibility_mode = 0;
        config.audio_enabled = 0;
        ctx = ot_context_create(&config);
        ppu = ctx->ppu;
    }
    ~Console() { ot_context_destroy(ctx); }
    uint8_t reg(uint16_t address) { return ppu_read_register(ppu, address); }
    void write(uint16_t address, uint8_t value) { ppu_write_register(ppu, ctx, address, value); }
    uint8_t& if_reg() { return ot_io(ctx, 0xFF0F); }
    void dots(uint32_t n) { ppu_tick(ctx, n); }
};

constexpr uint32_t kFrame = 70224;

// Dots from reset to dot 0 of line 0, with the change to line 0 done. mk2 starts on line 145,
// 4 dots into VBlank. mk1 starts at the very end of line 153 with that change due before its
// first dot; a whole frame brings it back to the same point with the change done.
uint32_t reset_to_frame_start(int model) { return model == MK1 ? kFrame : (456 - 4) + 8 * 456; }

uint32_t at(uint32_t line, uint32_t dot) { return line * 456 + dot; }

struct TimelineRow {
    uint32_t dot;  // from dot 0 of line 0
    uint8_t ly;
    uint8_t stat_mode;
    uint8_t coincidence;
    uint8_t if_bits;  // IF bits 0-1, cleared at the frame start
};

// Plain frame: no objects, SCX 0 (transfer 172 dots, HBlank 204), LYC 1, only the coincidence
// interrupt selected.
const TimelineRow kTimeline[] = {
    {at(0, 0), 0, 2, 0, 0},     {at(0, 79), 0, 2, 0, 0},    {at(0, 82), 0, 2, 0, 0},
    {at(0, 83), 0, 3, 0, 0},    {at(0, 252), 0, 3, 0, 0},   {at(0, 253), 0, 0, 0, 0},
    {at(0, 454), 0, 0, 0, 0},
    {at(0, 455), 1, 0, 0, 0},  // LY early; the coincidence may not rise yet
    {at(1, 0), 1, 0, 0, 0},     {at(1, 3), 1, 0, 0, 0},
    {at(1, 4), 1, 2, 1, 0},  // the coincidence shows, without a request
    {at(1, 79), 1, 2, 1, 0},
    {at(1, 80), 1, 2, 1, 2},  // requested by the check at the start of the transfer
    {at(1, 455), 2, 0, 0, 2},  // the coincidence falls with the early LY
    {at(143, 455), 143, 0, 0, 2},  // no early LY on the last visible line
    {at(144, 0), 144, 1, 0, 3}, {at(153, 3), 153, 1, 0, 3},
    {at(153, 4), 0, 1, 0, 3},  // LY reads 0 for most of line 153
    {at(153, 455), 0, 1, 0, 3}, {kFrame, 0, 2, 0, 3},          {kFrame + at(0, 83), 0, 3, 0, 3},
};

TEST(PpuTiming, timeline_of_a_plain_frame_on_each_model) {
    for (int model : {MK1, MK2}) {
        for (const TimelineRow& row : kTimeline) {
            Console c(model);
            c.write(0xFF45, 1);
            c.write(0xFF41, 0x40);
            c.dots(reset_to_frame_start(model));
            c.if_reg() = 0;
            c.dots(row.dot);
            SCOPED_TRACE(testing::Message() << "model " << model << " dot " << row.dot);
            EXPECT_EQ(c.reg(0xFF44), row.ly);
            EXPECT_EQ(c.reg(0xFF41) & 3, row.stat_mode);
            EXPECT_EQ((c.reg(0xFF41) >> 2) & 1, row.coincidence);
            EXPECT_EQ(c.if_reg() & 3, row.if_bits);
            // The I/O copies follow the unit.
            EXPECT_EQ(ot_io(c.ctx, 0xFF44), c.reg(0xFF44));
            EXPECT_EQ(ot_io(c.ctx, 0xFF41), c.reg(0xFF41));
        }
    }
}

struct RequestRow {
    const char* name;
    uint8_t selects;  // STAT bits 3-6
    uint8_t lyc;
    uint32_t from;         // IF is cleared here (dots from the frame start)
    uint32_t request_mk1;  // first dot with STAT requested (IF bit 1)
    uint32_t request_mk2;
};

const RequestRow kRequests[] = {
    {"coincidence with LYC 5 at the transfer start", 0x40, 5, at(4, 300), at(5, 80), at(5, 80)},
    {"coincidence with LYC 0 at line 153 dot 4", 0x40, 0, at(150, 0), at(153, 4), at(153, 4)},
    {"no second coincidence request on line 0", 0x40, 0, at(153, 5), kFrame + at(153, 4), kFrame + at(153, 4)},
    {"OAM at the early LY dot", 0x20, 200, at(5, 100), at(5, 455), at(5, 455)},
    {"OAM line stays up across the line start", 0x20, 200, at(6, 1), at(6, 455), at(6, 455)},
    {"OAM at VBlank: mk1 at line 144, mk2 four dots early", 0x20, 200, at(143, 100), at(144, 0), at(143, 452)},
    {"HBlank at the end of the transfer", 0x08, 200, at(5, 100), at(5, 252), at(5, 252)},
    {"VBlank at line 144", 0x10, 200, at(100, 0), at(144, 0), at(144, 0)},
};

TEST(PpuTiming, stat_requests_happen_at_their_dot) {
    for (const RequestRow& row : kRequests) {
        for (int model : {MK1, MK2}) {
            SCOPED_TRACE(testing::Message() << row.name << ", model " << model);
            Console c(model);
            c.write(0xFF45, row.lyc);
            c.write(0xFF41, row.selects);
            c.dots(reset_to_frame_start(model) + row.from);
            c.if_reg() = 0;
            uint32_t dot = row.from;
            while (!(c.if_reg() & 2) && dot < row.from + 2 * kFrame) {
                c.dots(1);
                ++dot;
            }
            EXPECT_EQ(dot, model == MK1 ? row.request_mk1 : row.request_mk2);
        }
    }
}

TEST(PpuTiming, lcd_on_starts_with_a_short_line_without_oam_scan) {
    struct Row {
        uint32_t dot;
        uint8_t ly, stat_mode;
    };
    const Row rows[] = {
        {0, 0, 0},   {78, 0, 0},  {79, 0, 3},   {251, 0, 3},  {252, 0, 0},           {451, 0, 0},
        {452, 1, 0},  // the start-up line is 452 dots, with no early LY
        {455, 1, 0}, {456, 1, 2}, {452 + 82, 1, 2}, {452 + 83, 1, 3}, {452 + 455, 2, 0},
    };
    for (const Row& row : rows) {
        Console c(MK1);
        c.write(0xFF45, 1);  // no coincidence when the LCD goes off (it would be kept)
        c.write(0xFF40, 0x11);
        c.write(0xFF45, 0);
        c.dots(1000);  // nothing runs while the LCD is off
        EXPECT_EQ(c.reg(0xFF44), 0);
        EXPECT_EQ(c.reg(0xFF41) & 7, 0);
        c.write(0xFF40, 0x91);
        EXPECT_EQ(c.reg(0xFF41) & 4, 4) << "LYC 0 shows at once";
        bool seen_oam = false;
        for (uint32_t d = 0; d < row.dot; ++d) {
            c.dots(1);
            if (c.reg(0xFF44) == 0 && (c.reg(0xFF41) & 3) == 2) seen_oam = true;
        }
        SCOPED_TRACE(testing::Message() << "dot " << row.dot);
        EXPECT_FALSE(seen_oam);
        EXPECT_EQ(c.reg(0xFF44), row.ly);
        EXPECT_EQ(c.reg(0xFF41) & 3, row.stat_mode);
    }
}

TEST(PpuTiming, vblank_with_an_untaken_frame_requests_but_does_not_finish_a_frame) {
    otrt_rgb_framebuffer_enabled = 1;
    Console c(MK1);
    c.dots(reset_to_frame_start(MK1));
    c.ppu->frame_ready = 1;
    c.ppu->rgb_framebuffer[0] = 0x12345678;
    c.ctx->frame_done = 0;
    c.if_reg() = 0;
    c.dots(at(144, 0));
    EXPECT_EQ(c.if_reg() & 1, 1);
    EXPECT_EQ(c.ctx->frame_done, 0);
    EXPECT_EQ(c.ppu->rgb_framebuffer[0], 0x12345678u);

    ppu_clear_frame_ready(c.ppu);
    c.dots(kFrame);
    EXPECT_EQ(c.ctx->frame_done, 1);
    EXPECT_EQ(c.ppu->frame_ready, 1);
    // Shade 0 converted from the frame, not the reset fill.
    EXPECT_EQ(c.ppu->rgb_framebuffer[0], 0xFFE6F6CDu);
}

// The records of one line 0 with the HBlank interrupt selected, in the order they are written.
TEST(PpuTiming, video_trace_records_a_line_in_event_order) {
    Console c(MK1);
    c.write(0xFF41, 0x08);
    c.dots(reset_to_frame_start(MK1));
    char name[] = "ppu-trace";
    char* saved_name = otrt_ppu_trace_filename;
    otrt_ppu_trace_filename = name;
    c.ctx->ppu_trace_file = std::tmpfile();
    ASSERT_NE(c.ctx->ppu_trace_file, nullptr);
    c.dots(456);
    c.write(0xFF43, 5);
    otrt_ppu_trace_filename = saved_name;

    std::vector<std::string> records;
    std::string line_record;
    std::rewind(c.ctx->ppu_trace_file);
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), c.ctx->ppu_trace_file)) {
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::string kind = text.substr(0, text.find(' '));
        if (kind == "[OAM]") continue;
        size_t reason = text.find("reason=");
        if (reason != std::string::npos) kind += " " + text.substr(reason + 7, text.find(' ', reason) - reason - 7);
        if (kind == "[PPU-LINE]") line_record = text;
        records.push_back(kind);
    }
    const std::vector<std::string> expected = {
        "[STAT-CHECK] oam->draw",          "[OAM-SNAPSHOT] scanline-0",     "[PPU-LINE]",
        "[STAT-CHECK] draw->hblank",       "[STAT-REQ] draw->hblank",       "[STAT-CHECK] oam-irq-early",
        "[STAT-CHECK] hblank->next",       "[PPU-WRITE]",
    };
    EXPECT_EQ(records, expected);
    EXPECT_NE(line_record.find(" ly=0 mode=3 visible_mode=3 irq_mode=3 mode3_dots=172 hblank_dots=204 sprites=0 "
                               "lcdc=91 "),
              std::string::npos)
        << line_record;
}

// A busy scene: scroll, window, objects on some lines, LYC and every STAT select.
void build_scene(Console& c) {
    for (int i = 0; i < 0x1800; ++i) c.ctx->vram[i] = (uint8_t)(i * 37 + (i >> 4));
    for (int i = 0x1800; i < 0x2000; ++i) c.ctx->vram[i] = (uint8_t)(i * 13);
    for (int i = 0x2000; i < 0x4000; ++i) c.ctx->vram[i] = (uint8_t)(i * 7 + 3);
    for (int k = 0; k < 40; ++k) {
        c.ctx->oam[k * 4 + 0] = (uint8_t)(20 + k * 3);
        c.ctx->oam[k * 4 + 1] = (uint8_t)(k * 11);
        c.ctx->oam[k * 4 + 2] = (uint8_t)(k * 5);
        c.ctx->oam[k * 4 + 3] = (uint8_t)(k * 0x23);
    }
    c.write(0xFF43, 3);
    c.write(0xFF42, 9);
    c.write(0xFF4A, 40);
    c.write(0xFF4B, 60);
    c.write(0xFF45, 70);
    c.write(0xFF41, 0x78);
    c.write(0xFF40, 0xF3);
}

std::vector<uint8_t> state_of(Console& c) {
    std::vector<uint8_t> s((const uint8_t*)c.ppu, (const uint8_t*)c.ppu + sizeof(OTPpu));
    s.push_back(c.if_reg());
    s.push_back(ot_io(c.ctx, 0xFF41));
    s.push_back(ot_io(c.ctx, 0xFF44));
    s.push_back(c.ctx->frame_done);
    return s;
}

TEST(PpuTiming, three_frames_in_any_slice_size_give_the_same_state) {
    otrt_rgb_framebuffer_enabled = 1;
    const uint32_t total = 3 * kFrame + 1234;
    std::vector<uint8_t> reference;
    for (int model : {MK1, MK2}) {
        {
            Console c(model);
            build_scene(c);
            c.dots(total);
            reference = state_of(c);
        }
        for (uint32_t slice : {1u, 2u, 3u, 4u, 7u, 80u, 456u, 1000u}) {
            Console c(model);
            build_scene(c);
            for (uint32_t done = 0; done < total; done += slice) c.dots(std::min(slice, total - done));
            EXPECT_TRUE(state_of(c) == reference) << "model " << model << " slice " << slice;
        }
        std::mt19937 random(42);
        Console c(model);
        build_scene(c);
        for (uint32_t done = 0; done < total;) {
            uint32_t slice = std::min<uint32_t>(1 + random() % 600, total - done);
            c.dots(slice);
            done += slice;
        }
        EXPECT_TRUE(state_of(c) == reference) << "model " << model << " random slices";
    }
}

}  // namespace
