// Diagnostic traces and reports: entry trace, video trace, performance counters, port stubs.
#include "runtime/core/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os_file.h"
#include "runtime/core/bus.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/video/ppu.h"

// Writes diagnostic text for a run: visited entry points to one file, tagged key=value lines about
// video, interrupts and memory writes to another, and a counter report to standard error. The
// video settings come from the environment and must be loaded before a context tries to open that
// trace; the open file is then held by the context until otrt_trace_close. Each video logger first
// passes one shared gate, which tests the open file and the frame range. The port functions at the
// end are fixed answers.
uint8_t otrt_ppu_trace_config_loaded = 0;
// Null means no video trace: both the open and the logging gate test it.
char* otrt_ppu_trace_filename = nullptr;
// Inclusive range counted from frame 1; both ends 0 means every frame is logged.
uint64_t otrt_ppu_trace_start_frame = 0;
uint64_t otrt_ppu_trace_end_frame = 0;

namespace {

char* entry_trace_name = nullptr;  // owned copy behind otrt_trace_filename

// Each trace file is opened (and so truncated) once per process. A second context in the same
// process, as in a differential run, gets no trace instead of truncating and interleaving
// the first context's file.
bool entry_trace_taken = false;
// Not cleared by otrt_trace_close, so even after the first context closes its file a later one
// gets no video trace. The entry trace's flag differs: naming another file clears it.
bool ppu_trace_taken = false;

// The caller owns the copy. When allocation fails the result is null, which the trace code reads
// as no file name, so that trace stays off.
char* copy_string(const char* text) {
    size_t length = std::strlen(text);
    char* copy = (char*)std::malloc(length + 1);
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// Leading decimal digits; anything else reads as 0.
uint64_t parse_frame(const char* text, size_t length) {
    uint64_t value = 0;
    // Stops at the first character that is not a digit or at length, whichever comes first:
    // "120-180" with length 3 gives 120.
    for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; i++) value = value * 10 + (uint64_t)(text[i] - '0');
    return value;
}

inline bool ppu_trace_on(const OTContext* ctx) {
    if (!ctx || !ctx->ppu_trace_file || !otrt_ppu_trace_filename) return false;
    // The unset range is tested first, because the comparison below would otherwise reject every
    // frame: frame numbers start at 1 and the end would be 0.
    if (otrt_ppu_trace_start_frame == 0 && otrt_ppu_trace_end_frame == 0) return true;
    // The frame in progress is one past those completed. With the range 2-3, lines appear while
    // completed_frames is 1 or 2.
    uint64_t frame = ctx->completed_frames + 1;
    return frame >= otrt_ppu_trace_start_frame && frame <= otrt_ppu_trace_end_frame;
}

// The same one-based number the gate compares, so the frame printed in a line can be used directly
// in OTRT_PPU_TRACE_FRAMES.
inline unsigned long long frame_of(const OTContext* ctx) { return (unsigned long long)(ctx->completed_frames + 1); }
inline unsigned bank_of(const OTContext* ctx) { return ot_resolve_rom_bank(ctx, ctx->pc); }
// Reads the stored register without calling otrt_video_observe, so logging does not itself move
// the video unit; the line, like the mode below, is as of the unit's last update.
inline unsigned io_ly(OTContext* ctx) { return ot_io(ctx, 0xFF44); }
inline unsigned io_mode(OTContext* ctx) { return ot_io(ctx, 0xFF41) & 3u; }
// A null pointer must not reach %s, and the dash keeps the field from being empty.
inline const char* or_dash(const char* text) { return text ? text : "-"; }

}  // namespace

void otrt_set_trace_file(const char* name) {
    // Naming the file already open keeps it from being truncated by the next context.
    bool same = name && entry_trace_name && std::strcmp(name, entry_trace_name) == 0;
    // Freed only after the comparison above, which still reads the old name. A null name leaves
    // otrt_trace_filename null, and otrt_entry_trace_open then does nothing.
    std::free(entry_trace_name);
    entry_trace_name = name ? copy_string(name) : nullptr;
    otrt_trace_filename = entry_trace_name;
    if (!same) entry_trace_taken = false;
}

void otrt_entry_trace_open(OTContext* ctx) {
    if (!ctx || !otrt_trace_filename || entry_trace_taken) return;
    FILE* file = os_open_output_file(otrt_trace_filename, nullptr);
    if (!file) return;
    // Set only once the file is open, so after a failed open a later context can still try.
    entry_trace_taken = true;
    ctx->entry_trace_file = file;
    // Besides enabling otrt_log_trace, this makes otrt_tick_calls_unobserved false, so timed
    // operations keep their separate tick pieces while the trace is on.
    ctx->entry_trace_enabled = 1;
    std::fprintf(stderr, "[OTRT] Tracing entry points to %s\n", otrt_trace_filename);
}

void otrt_log_trace(OTContext* ctx, uint16_t bank, uint16_t pc) {
    if (!ctx || ctx->entry_trace_enabled != 1 || !ctx->entry_trace_file) return;
    // Bank in decimal, address in four hex digits: bank 3 at 0x4A1F is written as 3:4a1f.
    std::fprintf(ctx->entry_trace_file, "%d:%04x\n", (int)bank, (unsigned)pc);
}

void otrt_ppu_trace_load_config(void) {
    if (otrt_ppu_trace_config_loaded) return;
    // Marked before anything is read, so the environment is consulted once per process even when
    // it names no trace.
    otrt_ppu_trace_config_loaded = 1;
    const char* name = std::getenv("OTRT_PPU_TRACE");
    if (name && name[0]) otrt_ppu_trace_filename = copy_string(name);
    const char* frames = std::getenv("OTRT_PPU_TRACE_FRAMES");
    if (frames && frames[0]) {
        const char* hyphen = std::strchr(frames, '-');
        if (hyphen) {
            // "120-180" gives start 120 and end 180; a single number such as "75" takes the other
            // branch and selects just that frame.
            otrt_ppu_trace_start_frame = parse_frame(frames, (size_t)(hyphen - frames));
            otrt_ppu_trace_end_frame = parse_frame(hyphen + 1, std::strlen(hyphen + 1));
        } else {
            otrt_ppu_trace_start_frame = otrt_ppu_trace_end_frame = parse_frame(frames, std::strlen(frames));
        }
    }
}

void otrt_ppu_trace_open(OTContext* ctx) {
    if (!ctx || !otrt_ppu_trace_filename || ppu_trace_taken) return;
    FILE* file = os_open_output_file(otrt_ppu_trace_filename, nullptr);
    if (!file) return;
    ppu_trace_taken = true;
    // A non-null file also stops otrt_tick_calls_unobserved from allowing merged ticks, and does
    // so for the whole run, not just inside the logged frame range.
    ctx->ppu_trace_file = file;
    std::fprintf(stderr, "[OTRT] Tracing PPU state to %s (frames %llu-%llu)\n", otrt_ppu_trace_filename,
                 (unsigned long long)otrt_ppu_trace_start_frame, (unsigned long long)otrt_ppu_trace_end_frame);
}

void otrt_trace_close(OTContext* ctx) {
    if (!ctx) return;
    if (ctx->entry_trace_file) std::fclose(ctx->entry_trace_file);
    // Cleared pointers make a second close do nothing and turn the loggers into early returns.
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    if (ctx->ppu_trace_file) std::fclose(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
}

void otrt_log_ppu_scanline(OTContext* ctx, uint8_t ly, uint32_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered) {
    if (!ppu_trace_on(ctx)) return;
    const OTPpu* ppu = ctx->ppu;
    // Without a video unit the caller's mode stands in for both derived modes, and the dot and
    // sprite counts print as 0.
    unsigned visible_mode = ppu ? ppu->visible_mode : mode;
    unsigned irq_mode = ppu ? ppu->irq_mode : mode;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                 "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X "
                 "obp1=%02X window_line=%u window_triggered=%u\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ly, (unsigned)mode, visible_mode, irq_mode,
                 ppu ? (unsigned)ppu->mode3_dots : 0u, ppu ? (unsigned)ppu->hblank_dots : 0u,
                 ppu ? (unsigned)ppu->line_object_count : 0u, (unsigned)lcdc, (unsigned)stat, (unsigned)scx,
                 (unsigned)scy, (unsigned)wx, (unsigned)wy, (unsigned)bgp, (unsigned)obp0, (unsigned)obp1,
                 (unsigned)window_line, (unsigned)window_triggered);
}

void otrt_log_ppu_register_write(OTContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                                 uint8_t ly, uint32_t mode) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ly, (unsigned)mode, (unsigned)address,
                 (unsigned)old_value, (unsigned)new_value);
}

// Reads OAM directly from the context, so taking a snapshot costs no guest time. The frame number
// is fetched once and repeated on each entry line, which ties the entries to their header.
void otrt_log_oam_snapshot(OTContext* ctx, const char* reason) {
    if (!ppu_trace_on(ctx)) return;
    unsigned long long frame = frame_of(ctx);
    std::fprintf(ctx->ppu_trace_file, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                 frame, ctx->frame_cycles, (unsigned)ctx->pc, bank_of(ctx), io_ly(ctx), io_mode(ctx),
                 or_dash(reason));
    for (int i = 0; i < 40; i++) {
        // Four bytes per object: entry 3 starts at offset 12, and the 40 entries cover 160 bytes.
        const uint8_t* entry = ctx->oam + i * 4;
        std::fprintf(ctx->ppu_trace_file, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame,
                     i, (unsigned)entry[0], (unsigned)entry[1], (unsigned)entry[2], (unsigned)entry[3]);
    }
}

// IF and IE are read at the moment of logging, while the line, mode and STAT values are the
// caller's.
void otrt_log_stat_irq_check(OTContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                             uint8_t state, uint8_t enable, uint8_t active, uint8_t previous, uint8_t line) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X "
                 "reason=%s state=%X enable=%X active=%X prev=%u line=%u\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ctx->pc, bank_of(ctx), (unsigned)ly, (unsigned)mode,
                 (unsigned)stat, (unsigned)ot_io(ctx, 0xFF0F), (unsigned)ot_ie(ctx), or_dash(reason),
                 (unsigned)state, (unsigned)enable, (unsigned)active, (unsigned)previous, (unsigned)line);
}

// Both IF values come from the caller, since the register itself can show only one side of the
// request.
void otrt_log_stat_irq_request(OTContext* ctx, const char* reason, uint8_t ly, uint32_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ctx->pc, bank_of(ctx), (unsigned)ly, (unsigned)mode,
                 (unsigned)stat, or_dash(reason), (unsigned)active, (unsigned)if_before, (unsigned)if_after);
}

// Uses the pc argument, not ctx->pc, for the address and the bank alike, so the two agree even if
// ctx->pc has already moved.
void otrt_log_interrupt_service(OTContext* ctx, const char* name, uint16_t vector, uint8_t if_at_entry,
                                uint8_t ie_at_entry, int bit, uint16_t pc, uint16_t sp) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)pc, (unsigned)ot_resolve_rom_bank(ctx, pc),
                 (unsigned)sp, (unsigned)vector, or_dash(name), (unsigned)bit, (unsigned)if_at_entry,
                 (unsigned)ie_at_entry);
}

// Refused writes are logged too, with accepted=0 and the caller's reason.
void otrt_log_vram_write(OTContext* ctx, uint16_t address, uint8_t value, int accepted, const char* reason) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[VRAM-WRITE] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u "
                 "reason=%s\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ctx->pc, bank_of(ctx), io_ly(ctx), io_mode(ctx),
                 (unsigned)address, (unsigned)value, (unsigned)accepted, or_dash(reason));
}

void otrt_log_oam_write(OTContext* ctx, uint16_t address, uint8_t value, int accepted, const char* reason) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[OAM-WRITE] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u "
                 "reason=%s\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ctx->pc, bank_of(ctx), io_ly(ctx), io_mode(ctx),
                 (unsigned)address, (unsigned)value, (unsigned)accepted, or_dash(reason));
}

void otrt_log_dma_start(OTContext* ctx, uint8_t value) {
    if (!ppu_trace_on(ctx)) return;
    // The value is the high byte of the source address: 0xC1 prints as C100.
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 frame_of(ctx), ctx->frame_cycles, (unsigned)ctx->pc, bank_of(ctx), io_ly(ctx), io_mode(ctx),
                 (unsigned)value);
}

void otrt_report_performance_counters(OTContext* ctx) {
    if (!ctx) return;
    // Sound time may still be waiting in a pending span; it is handed over before the counters are
    // read, so that the sample count can include it.
    otrt_audio_sync(ctx);
    // Labels match slots purely by position, 0 to 16, so a change in counter order has to be made
    // in the format text as well.
    const uint64_t* c = ctx->perf_counters;
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu generated_safepoints=%llu "
                 "direct_transitions=%llu indirect_dispatches=%llu generic_reads=%llu specialized_reads=%llu "
                 "generic_writes=%llu specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
                 "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu ppu_stable_spans=%llu "
                 "ppu_stable_span_dots=%llu audio_samples=%llu\n",
                 (unsigned long long)c[0], (unsigned long long)c[1], (unsigned long long)c[2],
                 (unsigned long long)c[3], (unsigned long long)c[4], (unsigned long long)c[5],
                 (unsigned long long)c[6], (unsigned long long)c[7], (unsigned long long)c[8],
                 (unsigned long long)c[9], (unsigned long long)c[10], (unsigned long long)c[11],
                 (unsigned long long)c[12], (unsigned long long)c[13], (unsigned long long)c[14],
                 (unsigned long long)c[15], (unsigned long long)c[16]);
}

// No port module is ever attached, so these entry points answer as without one: the input call
// 6, the snapshot all zeros.
void deactivate_extensions(void* module) {}

void otrt_port_detach(OTContext* ctx) {
    if (!ctx || !ctx->port_module) return;
    deactivate_extensions(ctx->port_module);
    // Cleared so that a repeated detach returns at the test above.
    ctx->port_module = nullptr;
}

int otrt_port_input(OTContext* ctx, const OTPortInput* input) { return 6; }

void otrt_port_snapshot(OTPortSnapshot* out, OTContext* ctx) {
    // A null destination is accepted and nothing is written; the context is not consulted.
    if (out) std::memset(out, 0, sizeof(*out));
}
