// mk1 OAM corruption: accesses to 0xFE00-0xFEFF while the video unit scans OAM damage the row
// being fetched, mixing it with its neighbours through the OAM's 16-bit word lines.
#include <cstdio>

#include "runtime/core/dma.h"
#include "runtime/core/settings.h"
#include "runtime/video/ppu.h"

namespace {

// Works out which 8-byte OAM row the scan has reached when a program touches 0xFE00-0xFEFF, then
// rewrites that row and some of those before it. A trigger hands the access to the row test, which
// yields a byte offset from 8 to 152, and only a hit goes on to the read or write pattern. The
// patterns reach back at least 8 bytes without a check of their own, so they depend on that range.
// Words are handled low byte first.
inline uint16_t word_at(const uint8_t* oam, size_t offset) {
    return (uint16_t)(oam[offset] | (oam[offset + 1] << 8));
}

inline void set_word(uint8_t* oam, size_t offset, uint16_t value) {
    oam[offset] = (uint8_t)value;
    oam[offset + 1] = (uint8_t)(value >> 8);
}

inline void copy_row(uint8_t* oam, size_t to, size_t from) {
    for (size_t i = 0; i < 8; i++) oam[to + i] = oam[from + i];
}

void corrupt_for_write(uint8_t* oam, size_t r) {
    uint16_t a = word_at(oam, r), b = word_at(oam, r - 4), c = word_at(oam, r - 8);
    // Each result bit is the majority of the bits in a, b and c: 0x00FF, 0x0F0F and 0x3333 give
    // 0x033F. The other three words then come from the row before, which stays unchanged.
    set_word(oam, r, (uint16_t)(((a ^ b) & (c ^ b)) ^ b));
    for (size_t i = 2; i < 8; i++) oam[r + i] = oam[r - 8 + i];
}

void corrupt_for_read(uint8_t* oam, size_t r) {
    switch (r & 0x18) {
    case 0x08:
    case 0x18: {
        uint16_t v = (uint16_t)((word_at(oam, r - 4) & word_at(oam, r)) | word_at(oam, r - 8));
        set_word(oam, r - 8, v);
        set_word(oam, r, v);
        copy_row(oam, r, r - 8);
        break;
    }
    case 0x10: {
        uint16_t a = word_at(oam, r), b = word_at(oam, r - 16), c = word_at(oam, r - 4), d = word_at(oam, r - 8);
        // The mixed word goes into the row before r first, because both copies below take that row
        // as their source. All three rows end up equal.
        set_word(oam, r - 8, (uint16_t)((a & b & c) | ((a | b | c) & d)));
        copy_row(oam, r - 16, r - 8);
        copy_row(oam, r, r - 8);
        break;
    }
    // Only 32, 64, 96 and 128 arrive here, since a hit never gives 0, so reaching back 32 bytes
    // stays inside OAM.
    default:
        if (r == 64) {
            uint16_t w3c = word_at(oam, 0x3C), w30 = word_at(oam, 0x30), w20 = word_at(oam, 0x20);
            uint16_t w38 = word_at(oam, 0x38), w3a = word_at(oam, 0x3A), w32 = word_at(oam, 0x32);
            uint16_t w40 = word_at(oam, 0x40);
            uint16_t v = (uint16_t)((w3c & w30 & w20) |
                                    ((w3c | w30 | w20 | ((uint16_t)(~w3a & w32) | w40)) & w38));
            set_word(oam, 0x38, v);
            copy_row(oam, 0x30, 0x38);
            copy_row(oam, 0x20, 0x38);
            copy_row(oam, 0x40, 0x38);
        } else {
            uint16_t a = word_at(oam, r), b = word_at(oam, r - 4), c = word_at(oam, r - 16);
            uint16_t d = word_at(oam, r - 8), e = word_at(oam, r - 32);
            uint16_t v;
            if (r == 32)
                v = (uint16_t)((a & b & c & e) | (d & (a | b | c | e)));
            else if (r == 96)
                v = (uint16_t)((b & c & e) | (d & (a | b | c | e)));
            else
                v = (uint16_t)(d | (a & b & c & e));
            set_word(oam, r - 8, v);
            copy_row(oam, r - 16, r - 8);
            copy_row(oam, r - 32, r - 8);
            copy_row(oam, r, r - 8);
            // Row 128 already holds the mixed row by now, so offset 0 receives the same eight
            // bytes.
            if (r == 128) copy_row(oam, 0, 128);
        }
        break;
    }
}

void trace_trigger(const OTContext* ctx, const char* access, uint16_t address, bool hit, size_t row) {
    const OTPpu* ppu = ctx->ppu;
    std::fprintf(stderr,
                 "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
                 "cycles=%u pc=%04X\n",
                 access, address, (unsigned)ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
                 ppu ? ppu->visible_mode : 0u, ppu ? ppu->lcd_startup_state : 0u, ppu ? ppu->mode_cycles : 0u,
                 hit ? "" : "none/", hit ? row : (size_t)0, ctx->cycles, ctx->pc);
}

// Returns the row hit, if any, after the optional trace line.
bool oam_bug_row(OTContext* ctx, const char* access, uint16_t address, size_t* row) {
    // The address only decides whether the access counts; the row to damage comes from the scan
    // position.
    if (address < 0xFE00 || address > 0xFEFF) return false;
    bool hit = otrt_mk1_accessed_oam_row(ctx, row);
    // Misses are traced too, with the row shown as "none/0".
    if (otrt_trace_enabled) trace_trigger(ctx, access, address, hit, *row);
    return hit;
}

}  // namespace

bool otrt_mk1_accessed_oam_row(const OTContext* ctx, size_t* row) {
    *row = 0;
    const OTPpu* ppu = ctx->ppu;
    if (!ppu || ctx->config.model == 1 || !(ppu->lcdc & 0x80) || ppu->ly > 143) return false;
    uint32_t t = ppu->mode_cycles;
    uint32_t r;
    if (ppu->mode == 2) {
        // The scan covers two bytes per dot, and the result is the row after the one at that
        // position: dots 0-3 give 8, dot 4 gives 16, dot 75 gives 152. From dot 76 the limit below
        // refuses, as no row follows.
        r = 2 * t;
    } else if (ppu->mode == 0 && ppu->lcd_startup_state == 1) {
        // The first line after the LCD turns on has no real OAM scan; this stands in for it.
        if (t < 6) return false;
        r = 2 * t - 12;
    } else {
        return false;
    }
    if (r > 151) return false;
    *row = (r & 0xF8) + 8;
    return true;
}

void otrt_trigger_oam_bug_read(OTContext* ctx, uint16_t address) {
    size_t row = 0;
    if (oam_bug_row(ctx, "read", address, &row)) corrupt_for_read(ctx->oam, row);
}

void otrt_trigger_oam_bug_write(OTContext* ctx, uint16_t address) {
    size_t row = 0;
    if (oam_bug_row(ctx, "write", address, &row)) corrupt_for_write(ctx->oam, row);
}
