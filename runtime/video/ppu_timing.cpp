// Dot timing of the video unit: the line and frame timeline, the three mode views, STAT and
// VBlank requests, frame completion and the HBlank hook of HDMA.
//
// The unit runs lazily: each handler jumps to its next event (or spends all remaining dots),
// performs it and returns to the loop, so a step of any size ends in the same state as running
// dot by dot. An event is performed as soon as its dot is reached, also when no dot is left.
#include <algorithm>
#include <cstring>

#include "runtime/core/dma.h"
#include "runtime/core/settings.h"
#include "runtime/core/trace.h"
#include "runtime/video/ppu.h"

namespace {

enum : uint32_t { MODE_HBLANK = 0, MODE_VBLANK = 1, MODE_OAM = 2, MODE_DRAW = 3 };
enum : uint32_t { LINE_DOTS = 456, OAM_SCAN_DOTS = 80, STARTUP_SCAN_DOTS = 79 };

inline void refresh_copies(OTPpu* p, OTContext* ctx) {
    ot_io(ctx, 0xFF41) = p->stat | 0x80;
    ot_io(ctx, 0xFF44) = p->ly;
}

void check_stat_sources(OTPpu* p, OTContext* ctx, const char* reason);

inline void update_stat(OTPpu* p, OTContext* ctx) {
    p->stat = (uint8_t)((p->stat & 0xF8) | (p->visible_mode & 3) | (p->ly == p->lyc ? 0x04 : 0));
    if (ctx && ctx->io) refresh_copies(p, ctx);
}

inline void update_stat_deferring(OTPpu* p, OTContext* ctx) {
    bool coincidence = (p->stat & 0x04) && p->ly == p->lyc;
    p->stat = (uint8_t)((p->stat & 0xF8) | (p->visible_mode & 3) | (coincidence ? 0x04 : 0));
    if (ctx && ctx->io) refresh_copies(p, ctx);
}

inline void check_stat(OTPpu* p, OTContext* ctx, const char* reason) {
    // With no source selected the line stays low whatever the mode; only the trace wants the rest.
    if (!(p->stat & 0x78) && !(ctx && ctx->ppu_trace_file)) {
        p->stat_irq_state = 0;
        return;
    }
    check_stat_sources(p, ctx, reason);
}

__attribute__((noinline)) void check_stat_sources(OTPpu* p, OTContext* ctx, const char* reason) {
    bool tracing = ctx && ctx->ppu_trace_file;
    uint8_t condition = (uint8_t)((p->irq_mode == MODE_HBLANK ? 0x1 : 0) | (p->irq_mode == MODE_VBLANK ? 0x2 : 0) |
                                  (p->irq_mode == MODE_OAM || p->oam_irq_at_vblank ? 0x4 : 0) |
                                  (p->stat & 0x04 ? 0x8 : 0));
    uint8_t selects = (p->stat >> 3) & 0x0F;
    uint8_t active = selects & condition;
    uint8_t line = active ? 1 : 0;
    if (tracing) {
        otrt_log_stat_irq_check(ctx, reason, p->ly, p->mode, p->stat, condition, selects, active, p->stat_irq_state,
                                line);
    }
    // The request fires on the rising edge of the combined line only.
    if (active && !p->stat_irq_state && ctx && ctx->io) {
        uint8_t before = ot_io(ctx, 0xFF0F);
        ot_io(ctx, 0xFF0F) = before | 0x02;
        if (tracing) otrt_log_stat_irq_request(ctx, reason, p->ly, p->mode, p->stat, active, before, before | 0x02);
    }
    p->stat_irq_state = line;
}

// Spends dots toward `target` (in mode_cycles); true once it is reached.
inline bool advance_to(OTPpu* p, uint32_t& dots, uint32_t target) {
    if (p->mode_cycles < target) {
        uint32_t step = std::min(dots, target - p->mode_cycles);
        p->mode_cycles += step;
        dots -= step;
    }
    return p->mode_cycles >= target;
}

uint8_t channel_255[32];
bool channel_table_ready = false;

// Copies a whole picture of 32-bit colours sixteen bytes at a time (the library's copy moves
// one this size a byte at a time on some hosts).
typedef uint32_t PixelQuad __attribute__((vector_size(16), aligned(4), may_alias));
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void copy_picture(uint32_t* to, const uint32_t* from) {
    PixelQuad* out = (PixelQuad*)to;
    const PixelQuad* in = (const PixelQuad*)from;
    for (size_t i = 0; i < 160 * 144 / 4; i += 4) {
        PixelQuad a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
}

void complete_frame(OTPpu* p, OTContext* ctx) {
    // A frame still waiting to be taken is not overwritten.
    if (p->frame_ready) return;
    if (otrt_rgb_framebuffer_enabled && ctx->rgb_drawn && ctx->rgb_drawn_whole) {
        // Every pixel was drawn with its 32-bit colour too.
        copy_picture(p->rgb_framebuffer, ctx->rgb_drawn);
    } else if (otrt_rgb_framebuffer_enabled) {
        if (!channel_table_ready) {
            for (uint32_t x = 0; x < 32; ++x) channel_255[x] = (uint8_t)(x * 255 / 31);
            channel_table_ready = true;
        }
        // Pictures come in runs of one colour: convert only where the colour changes, and take four
        // pixels at once while the run goes on.
        uint16_t last = 0;
        uint32_t last_argb = 0xFF000000u;
        for (size_t i = 0; i < 160 * 144; i += 4) {
            uint64_t four;
            std::memcpy(&four, &p->color_framebuffer[i], sizeof four);
            if (four == last * 0x0001000100010001ull) {
                p->rgb_framebuffer[i] = p->rgb_framebuffer[i + 1] = p->rgb_framebuffer[i + 2] =
                    p->rgb_framebuffer[i + 3] = last_argb;
                continue;
            }
            for (size_t k = i; k < i + 4; ++k) {
                uint16_t c = p->color_framebuffer[k];
                if (c != last) {
                    last = c;
                    last_argb = 0xFF000000u | ((uint32_t)channel_255[c & 0x1F] << 16) |
                                ((uint32_t)channel_255[(c >> 5) & 0x1F] << 8) | channel_255[(c >> 10) & 0x1F];
                }
                p->rgb_framebuffer[k] = last_argb;
            }
        }
        // From here the drawn colours follow the picture whole.
        if (ctx->rgb_drawn) {
            copy_picture(ctx->rgb_drawn, p->rgb_framebuffer);
            ctx->rgb_drawn_whole = 1;
        }
    }
    p->frame_ready = 1;
    ctx->frame_done = 1;
}

void end_transfer(OTPpu* p, OTContext* ctx) {
    uint32_t length = p->mode_cycles;
    // The start-up line has no OAM scan and is four dots shorter in all.
    uint32_t budget = p->lcd_startup_state == 2 ? 373 : 376;
    p->mode3_dots = (uint16_t)length;
    p->hblank_dots = (uint16_t)(length >= budget ? 0 : budget - length);
    if (p->window_drawn) p->window_line++;
    if (ctx->ppu_trace_file) {
        if (p->ly == 0) otrt_log_oam_snapshot(ctx, "scanline-0");
        otrt_log_ppu_scanline(ctx, p->ly, p->mode, p->lcdc, p->stat, p->scx, p->scy, p->wx, p->wy, p->bgp, p->obp0,
                              p->obp1, p->window_line, p->window_triggered);
    }
    p->mode = MODE_HBLANK;
    p->irq_mode = MODE_HBLANK;
    p->mode_cycles = 0;
    // Without objects STAT keeps showing the transfer for one more dot.
    if (p->line_object_count) p->visible_mode = MODE_HBLANK;
    if (p->lcd_startup_state == 2) p->lcd_startup_state = 3;
    update_stat(p, ctx);
    check_stat(p, ctx, "draw->hblank");
    otrt_hdma_hblank(ctx);
}

bool run_transfer(OTPpu* p, OTContext* ctx, uint32_t& dots) {
    while (dots) {
        // STAT shows the transfer from its third dot on; until then go no further.
        uint32_t limit = dots;
        if (p->visible_mode != MODE_DRAW && p->mode_cycles < 3) limit = std::min(limit, 3 - p->mode_cycles);
        uint32_t used;
        if (p->discard_dots >= limit && p->pixel_x < 160) {
            // The line's first dots only throw pixels away (at least twelve of them).
            p->discard_dots = (uint8_t)(p->discard_dots - limit);
            used = limit;
        } else {
            used = ppu_transfer_run(p, ctx, limit);
        }
        p->mode_cycles += used;
        dots -= used;
        if (p->visible_mode != MODE_DRAW && p->mode_cycles >= 3) {
            p->visible_mode = MODE_DRAW;
            update_stat(p, ctx);
        }
        if (p->pixel_x >= 160) {
            end_transfer(p, ctx);
            return true;
        }
    }
    return false;
}

bool run_oam_scan(OTPpu* p, OTContext* ctx, uint32_t& dots) {
    if (p->irq_mode != MODE_OAM) {
        if (!advance_to(p, dots, 3)) return false;
        p->irq_mode = MODE_OAM;
        check_stat(p, ctx, "oam-irq-early");
        return true;
    }
    if (p->visible_mode != MODE_OAM) {
        if (!advance_to(p, dots, 4)) return false;
        // A new coincidence shows from here, without a check of its own.
        p->visible_mode = MODE_OAM;
        update_stat(p, ctx);
        return true;
    }
    if (!advance_to(p, dots, OAM_SCAN_DOTS)) return false;
    p->mode = MODE_DRAW;
    p->irq_mode = MODE_DRAW;
    ppu_begin_dot_transfer(p, ctx);
    update_stat(p, ctx);
    check_stat(p, ctx, "oam->draw");
    return true;
}

void start_next_visible_line(OTPpu* p, OTContext* ctx, uint8_t line, const char* reason) {
    p->line_counter = p->ly = line;
    p->mode = MODE_OAM;
    p->visible_mode = MODE_HBLANK;
    p->mode_cycles = 0;
    update_stat_deferring(p, ctx);
    check_stat(p, ctx, reason);
}

void enter_vblank(OTPpu* p, OTContext* ctx) {
    bool mk1 = ctx->config.model != 1;
    p->line_counter = p->ly = 144;
    p->mode = MODE_VBLANK;
    p->visible_mode = p->irq_mode = MODE_VBLANK;
    p->mode_cycles = 0;
    if (mk1) p->oam_irq_at_vblank = 1;
    complete_frame(p, ctx);
    ot_io(ctx, 0xFF0F) |= 0x01;
    update_stat(p, ctx);
    check_stat(p, ctx, "hblank->next");
    if (mk1) {
        // mk1 sees the OAM condition for the first check of line 144 only.
        p->oam_irq_at_vblank = 0;
        check_stat(p, ctx, "vblank-oam-mk1-end");
    }
}

// The events left on a regular HBlank line, in dot order; on a tie the one listed first happens
// first. `target` is the dot of the earliest, or the end of the line.
struct HblankPlan {
    uint32_t target;
    bool visible_due, mk2_early_due, early_ly_due;
};

inline HblankPlan plan_hblank(const OTPpu* p, const OTContext* ctx) {
    uint32_t hblank = p->hblank_dots;
    bool regular = p->lcd_startup_state == 0;
    HblankPlan plan;
    plan.visible_due = p->visible_mode == MODE_DRAW && hblank >= 1;
    plan.mk2_early_due = regular && p->line_counter == 143 && ctx->config.model == 1 && hblank >= 4 &&
                         p->irq_mode != MODE_OAM;
    plan.early_ly_due = regular && p->line_counter < 143 && p->ly == p->line_counter &&
                        hblank >= (p->line_object_count ? 2u : 3u);
    plan.target = hblank;
    if (plan.visible_due) plan.target = std::min(plan.target, 1u);
    if (plan.mk2_early_due) plan.target = std::min(plan.target, hblank - 4);
    if (plan.early_ly_due) plan.target = std::min(plan.target, hblank - 1);
    return plan;
}

bool run_hblank(OTPpu* p, OTContext* ctx, uint32_t& dots) {
    if (p->lcd_startup_state == 1) {
        if (!advance_to(p, dots, STARTUP_SCAN_DOTS)) return false;
        p->mode = MODE_DRAW;
        p->visible_mode = p->irq_mode = MODE_DRAW;
        p->lcd_startup_state = 2;
        p->mode_cycles = 0;
        ppu_begin_dot_transfer(p, ctx);
        update_stat(p, ctx);
        check_stat(p, ctx, "lcd-startup-draw");
        return true;
    }
    uint32_t hblank = p->hblank_dots;
    HblankPlan plan = plan_hblank(p, ctx);
    bool visible_due = plan.visible_due, mk2_early_due = plan.mk2_early_due, early_ly_due = plan.early_ly_due;
    uint32_t target = plan.target;
    if (!advance_to(p, dots, target)) return false;

    if (visible_due && p->mode_cycles >= 1) {
        p->visible_mode = MODE_HBLANK;
        update_stat(p, ctx);
        return true;
    }
    if (mk2_early_due && p->mode_cycles >= hblank - 4) {
        p->irq_mode = MODE_OAM;
        check_stat(p, ctx, "vblank-oam-mk2-early");
        return true;
    }
    if (early_ly_due && p->mode_cycles >= hblank - 1) {
        // LY shows the next line one dot early; its coincidence may only fall here.
        p->ly = (uint8_t)(p->line_counter + 1);
        update_stat_deferring(p, ctx);
        p->irq_mode = MODE_OAM;
        check_stat(p, ctx, "oam-irq-early");
        return true;
    }
    // End of the line.
    if (p->lcd_startup_state == 3) {
        p->lcd_startup_state = 0;
        p->irq_mode = MODE_HBLANK;
        start_next_visible_line(p, ctx, 1, "lcd-startup-line1");
    } else if (p->line_counter >= 143) {
        enter_vblank(p, ctx);
    } else {
        if (p->irq_mode != MODE_OAM) p->irq_mode = MODE_HBLANK;
        start_next_visible_line(p, ctx, (uint8_t)(p->line_counter + 1), "hblank->next");
    }
    return true;
}

bool run_vblank(OTPpu* p, OTContext* ctx, uint32_t& dots) {
    if (p->line_counter == 153 && p->mode_cycles < 4) {
        if (!advance_to(p, dots, 4)) return false;
        // LY reads 0 for most of the last VBlank line.
        p->ly = 0;
        update_stat(p, ctx);
        check_stat(p, ctx, "ly153-dot4");
        return true;
    }
    if (!advance_to(p, dots, LINE_DOTS)) return false;
    p->mode_cycles = 0;
    if (p->line_counter >= 153) {
        p->ly = p->line_counter = 0;
        p->window_line = p->window_triggered = p->window_y_matched = 0;
        p->in_window = p->window_drawn = 0;
        p->mode = MODE_OAM;
        p->visible_mode = p->irq_mode = MODE_OAM;
    } else {
        p->line_counter = p->ly = (uint8_t)(p->line_counter + 1);
        p->visible_mode = p->irq_mode = MODE_VBLANK;
    }
    update_stat(p, ctx);
    check_stat(p, ctx, "vblank->next");
    return true;
}

// The mode_cycles value at which the current mode's next event happens. The transfer has work
// on every dot, hence 0 there.
inline uint32_t next_event_dot(const OTPpu* p, const OTContext* ctx) {
    switch (p->mode) {
        case MODE_HBLANK:
            return p->lcd_startup_state == 1 ? (uint32_t)STARTUP_SCAN_DOTS : plan_hblank(p, ctx).target;
        case MODE_VBLANK:
            return p->line_counter == 153 && p->mode_cycles < 4 ? 4u : (uint32_t)LINE_DOTS;
        case MODE_OAM:
            return p->irq_mode != MODE_OAM ? 3u : p->visible_mode != MODE_OAM ? 4u : (uint32_t)OAM_SCAN_DOTS;
        default:
            return 0;
    }
}

}  // namespace

uint32_t ppu_quiet_dots(const OTPpu* p, const OTContext* ctx) {
    constexpr uint32_t kFar = 1u << 30;
    if (!(p->lcdc & 0x80)) return kFar;
    bool stat_sources = (p->stat & 0x78) != 0;
    if (!stat_sources && !ctx->hdma.hblank_mode && p->lcd_startup_state == 0) {
        // Only the VBlank request and the frame's end are left: lines are at least 456 dots, and
        // the transfer and HBlank of a visible line at least 376 together.
        uint32_t mc = p->mode_cycles;
        if (p->mode == MODE_VBLANK) {
            uint32_t rest = mc < LINE_DOTS ? LINE_DOTS - mc : 0;
            return rest + (153u - std::min<uint32_t>(p->line_counter, 153)) * LINE_DOTS + 144u * LINE_DOTS;
        }
        uint32_t rest;
        if (p->mode == MODE_OAM) rest = (mc < OAM_SCAN_DOTS ? OAM_SCAN_DOTS - mc : 0) + 376;
        else if (p->mode == MODE_DRAW) rest = mc < 376 ? 376 - mc : 0;
        else rest = mc < p->hblank_dots ? p->hblank_dots - mc : 0;
        return rest + (143u - std::min<uint32_t>(p->line_counter, 143)) * LINE_DOTS;
    }
    if (p->mode == MODE_DRAW) return p->pixel_x < 160 ? 160u - p->pixel_x : 0;
    uint32_t due = next_event_dot(p, ctx);
    return due > p->mode_cycles ? due - p->mode_cycles : 0;
}

void ppu_update_stat(OTPpu* p, OTContext* ctx) { update_stat(p, ctx); }

void update_stat_deferring_lyc_rise(OTPpu* p, OTContext* ctx) { update_stat_deferring(p, ctx); }

void check_stat_interrupt(OTPpu* p, OTContext* ctx, const char* reason) { check_stat(p, ctx, reason); }

void ppu_tick(OTContext* ctx, uint32_t cycles) {
    OTPpu* p = ctx->ppu;
    if (!p || cycles == 0 || !(p->lcdc & 0x80)) return;
    // Most steps end before the mode's next event: then only the dot count moves.
    uint32_t due = next_event_dot(p, ctx);
    if (p->mode_cycles < due && due - p->mode_cycles > cycles) {
        p->mode_cycles += cycles;
        return;
    }
    uint32_t dots = cycles;
    for (;;) {
        bool event;
        switch (p->mode) {
            case MODE_HBLANK: event = run_hblank(p, ctx, dots); break;
            case MODE_VBLANK: event = run_vblank(p, ctx, dots); break;
            case MODE_OAM: event = run_oam_scan(p, ctx, dots); break;
            default: event = run_transfer(p, ctx, dots); break;
        }
        if (!event && dots == 0) return;
    }
}

const uint32_t* ppu_get_framebuffer(OTPpu* ppu) { return ppu->rgb_framebuffer; }

void ppu_clear_frame_ready(OTPpu* ppu) { ppu->frame_ready = 0; }
