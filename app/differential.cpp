// The differential runner. Both machines see the same cartridge and the same scripted buttons;
// the generated one runs each instruction through the dispatcher, the reference one through the
// interpreter, and everything the guest could observe is compared after every instruction.
#include "app/differential.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "runtime/core/bus.h"
#include "runtime/core/run_loop.h"
#include "runtime/core/settings.h"
#include "runtime/core/timer.h"
#include "runtime/core/trace.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/sound/audio.h"
#include "runtime/state/data_mod.h"
#include "runtime/state/persistence.h"
#include "runtime/state/savestate.h"
#include "runtime/state/state_json.h"
#include "runtime/video/ppu.h"

namespace {

// Applies when the caller passes no options, and also when the options name neither a step nor a
// frame limit, so a run has an end unless it is given one itself.
constexpr uint64_t kDefaultSteps = 10000;
constexpr uint64_t kDefaultLogInterval = 1000;
// Room for 31 characters and the terminator. What a button part holds beyond its 31st character is
// cut off and presses nothing.
constexpr size_t kButtonTextSize = 32;

// The buffer must hold OT_DIFF_MESSAGE_SIZE bytes, as the size is not passed in. Longer text is
// truncated and still terminated.
void set_message(char* message, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, OT_DIFF_MESSAGE_SIZE, format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------------
// Script

// An unsigned decimal number filling the whole part (white space around it allowed). Signs and
// values beyond 64 bits are refused rather than wrapped.
bool parse_decimal(const char* text, uint64_t* value) {
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    // At least one digit is required, so empty text, "+5" and "-1" are all refused here.
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    uint64_t result = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tests for overflow before multiplying. With result 1844674407370955161, the digit 5
        // still fits (it gives UINT64_MAX exactly), while for 6 the bound drops to
        // 1844674407370955160 and the number is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
        text++;
    }
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    // Anything left after the number, as in "12x" or "1 2", is a failure, and *value is written
    // only once this check has passed.
    if (*text != '\0') return false;
    *value = result;
    return true;
}

// Only upper-case letters press anything; the letters share bit positions between the groups.
void parse_buttons(const char* part, uint8_t* direction_lines, uint8_t* button_lines) {
    char text[kButtonTextSize];
    std::snprintf(text, sizeof text, "%s", part);
    // Presses are collected as set bits and inverted at the end, because the lines are active low.
    // "UA" collects directions 0x04 and buttons 0x01 and yields 0xFB and 0xFE; an empty part
    // yields 0xFF for both, an entry that holds nothing down.
    uint8_t directions = 0;
    uint8_t buttons = 0;
    for (const char* c = text; *c != '\0'; c++) {
        switch (*c) {
            case 'R': directions |= 0x01; break;
            case 'L': directions |= 0x02; break;
            case 'U': directions |= 0x04; break;
            case 'D': directions |= 0x08; break;
            case 'A': buttons |= 0x01; break;
            case 'B': buttons |= 0x02; break;
            // T is Select and S is Start, following the bit order given for OTDiffInputEntry.
            case 'T': buttons |= 0x04; break;
            case 'S': buttons |= 0x08; break;
            // Other characters are skipped without an error, so "A+B" and "A B" press the same
            // buttons as "AB".
            default: break;
        }
    }
    *direction_lines = static_cast<uint8_t>(0xFF & ~directions);
    *button_lines = static_cast<uint8_t>(0xFF & ~buttons);
}

// One token, cut in place. On failure the token (cut at its first colon) goes into the message.
bool parse_token(char* raw, OTDiffInputEntry* entry, char* message) {
    char* token = ot_diff_trim_ascii(raw);
    // Captures by reference, so the message shows the token as it stands at the moment of failure:
    // "10:A" is reported as "10", because its colon has already been overwritten.
    auto fail = [&]() {
        set_message(message, "invalid input script token: %s", token);
        return false;
    };
    // A token of white space alone, as in "0:A:5, ,9:B:1", fails here. Directly adjacent commas
    // don't get this far, since the caller skips them.
    if (*token == '\0') return fail();
    char* first_colon = std::strchr(token, ':');
    if (first_colon == nullptr) return fail();
    *first_colon = '\0';
    // Trimmed a second time because cutting at the colon can expose white space that was inside
    // the token before, as in "10 :A:5".
    char* kind_and_start = ot_diff_trim_ascii(token);
    char* rest = first_colon + 1;
    char* second_colon = std::strchr(rest, ':');
    // Both colons are required even when the button part is empty. A third colon stays in the
    // duration text and makes parse_decimal refuse it.
    if (second_colon == nullptr) return fail();
    *second_colon = '\0';
    char* buttons = ot_diff_trim_ascii(rest);
    char* duration_text = ot_diff_trim_ascii(second_colon + 1);

    if (*kind_and_start == '\0') return fail();
    // A start without a prefix letter counts frames, the same as one with F.
    uint32_t kind = OT_DIFF_INPUT_FRAMES;
    const char* start_text = kind_and_start;
    if (*start_text == 'C' || *start_text == 'c') {
        kind = OT_DIFF_INPUT_CYCLES;
        start_text++;
    } else if (*start_text == 'F' || *start_text == 'f') {
        start_text++;
    }
    if (*start_text == '\0') return fail();
    if (*duration_text == '\0') return fail();
    uint64_t start = 0;
    uint64_t duration = 0;
    if (!parse_decimal(start_text, &start)) return fail();
    // An entry of duration 0 could never become active, so it is refused as a mistake in the
    // script; this keeps the rule that a stored duration is at least 1.
    if (!parse_decimal(duration_text, &duration) || duration == 0) return fail();

    entry->kind = kind;
    entry->start = start;
    entry->duration = duration;
    parse_buttons(buttons, &entry->direction_lines, &entry->button_lines);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Comparison

struct FieldCheck {
    // Points at a string literal made by the macro, so it needs no ownership. compare_fields also
    // uses this text to pick out one field.
    const char* name;
    // Each getter widens its field to 64 bits, so one loop can compare members of different types.
    // The lambdas capture nothing, which is what lets them convert to plain function pointers.
    uint64_t (*get)(const OTContext*);
};

// The message name and the member access come from the same token, so they cannot drift apart, and
// nested members such as dma.active work as they are.
#define OT_DIFF_FIELD(path) \
    { #path, [](const OTContext* c) -> uint64_t { return static_cast<uint64_t>(c->path); } }

// The order here decides which difference is reported when one instruction causes several. A
// context field that has no row in this table is not looked at by compare_fields.
const FieldCheck kContextFields[] = {
    // Registers and CPU state.
    OT_DIFF_FIELD(a), OT_DIFF_FIELD(b), OT_DIFF_FIELD(c), OT_DIFF_FIELD(d), OT_DIFF_FIELD(e), OT_DIFF_FIELD(h),
    OT_DIFF_FIELD(l), OT_DIFF_FIELD(sp), OT_DIFF_FIELD(pc), OT_DIFF_FIELD(f_z), OT_DIFF_FIELD(f_n),
    OT_DIFF_FIELD(f_h), OT_DIFF_FIELD(f_c), OT_DIFF_FIELD(ime), OT_DIFF_FIELD(ime_pending), OT_DIFF_FIELD(halted),
    OT_DIFF_FIELD(stopped), OT_DIFF_FIELD(stop_mode_active), OT_DIFF_FIELD(halt_bug),
    OT_DIFF_FIELD(mk2_double_speed), OT_DIFF_FIELD(mk2_system_cycle_remainder),
    // Banks and configuration.
    OT_DIFF_FIELD(rom_bank), OT_DIFF_FIELD(ram_bank), OT_DIFF_FIELD(wram_bank), OT_DIFF_FIELD(vram_bank),
    OT_DIFF_FIELD(config.model), OT_DIFF_FIELD(config.mk2_compatibility_mode), OT_DIFF_FIELD(mbc_type),
    OT_DIFF_FIELD(ram_enabled), OT_DIFF_FIELD(mbc_mode), OT_DIFF_FIELD(rom_bank_upper), OT_DIFF_FIELD(rtc_mode),
    OT_DIFF_FIELD(rtc_reg),
    // Time and input.
    OT_DIFF_FIELD(cycles), OT_DIFF_FIELD(frame_cycles), OT_DIFF_FIELD(last_sync_cycles), OT_DIFF_FIELD(frame_done),
    OT_DIFF_FIELD(div_counter), OT_DIFF_FIELD(last_joypad),
    // DMA.
    OT_DIFF_FIELD(dma.active), OT_DIFF_FIELD(dma.source_high), OT_DIFF_FIELD(dma.active_source_high),
    OT_DIFF_FIELD(dma.progress), OT_DIFF_FIELD(dma.cycles_remaining), OT_DIFF_FIELD(hdma.source),
    OT_DIFF_FIELD(hdma.dest), OT_DIFF_FIELD(hdma.blocks_remaining), OT_DIFF_FIELD(hdma.active),
    OT_DIFF_FIELD(hdma.hblank_mode),
    // Clock.
    OT_DIFF_FIELD(rtc.s), OT_DIFF_FIELD(rtc.m), OT_DIFF_FIELD(rtc.h), OT_DIFF_FIELD(rtc.dl), OT_DIFF_FIELD(rtc.dh),
    OT_DIFF_FIELD(rtc.latched_s), OT_DIFF_FIELD(rtc.latched_m), OT_DIFF_FIELD(rtc.latched_h),
    OT_DIFF_FIELD(rtc.latched_dl), OT_DIFF_FIELD(rtc.latched_dh), OT_DIFF_FIELD(rtc.latch_state),
    OT_DIFF_FIELD(rtc.last_time), OT_DIFF_FIELD(rtc.active),
};
#undef OT_DIFF_FIELD

// The counterpart of FieldCheck for the video unit, with 32-bit values that fit the %u in its
// message.
struct PpuFieldCheck {
    const char* name;
    uint32_t (*get)(const OTPpu*);
};

#define OT_DIFF_PPU_FIELD(field) \
    { #field, [](const OTPpu* p) -> uint32_t { return static_cast<uint32_t>(p->field); } }

// Scalar state only. The frame and palette buffers are compared separately, in
// ot_diff_compare_ppu, when the caller asks for them.
const PpuFieldCheck kPpuFields[] = {
    OT_DIFF_PPU_FIELD(lcdc), OT_DIFF_PPU_FIELD(stat), OT_DIFF_PPU_FIELD(scy), OT_DIFF_PPU_FIELD(scx),
    OT_DIFF_PPU_FIELD(ly), OT_DIFF_PPU_FIELD(lyc), OT_DIFF_PPU_FIELD(dma), OT_DIFF_PPU_FIELD(bgp),
    OT_DIFF_PPU_FIELD(obp0), OT_DIFF_PPU_FIELD(obp1), OT_DIFF_PPU_FIELD(wy), OT_DIFF_PPU_FIELD(wx),
    OT_DIFF_PPU_FIELD(bgpi), OT_DIFF_PPU_FIELD(obpi), OT_DIFF_PPU_FIELD(opri), OT_DIFF_PPU_FIELD(stat_irq_state),
    OT_DIFF_PPU_FIELD(mode), OT_DIFF_PPU_FIELD(mode_cycles), OT_DIFF_PPU_FIELD(window_line),
    OT_DIFF_PPU_FIELD(window_triggered), OT_DIFF_PPU_FIELD(frame_ready),
};
#undef OT_DIFF_PPU_FIELD

// Stops at the first field that differs, so the message names one field even if many have
// diverged. In this and the other compare functions g is the generated machine and i the
// interpreted one.
bool compare_fields(const OTContext* g, const OTContext* i, char* message) {
    for (const FieldCheck& field : kContextFields) {
        uint64_t gv = field.get(g);
        uint64_t iv = field.get(i);
        if (gv == iv) continue;
        // The clock's cycle accumulator is the one 64-bit field; the rest print as unsigned.
        if (std::strcmp(field.name, "rtc.last_time") == 0) {
            set_message(message, "%s mismatch: %llu != %llu", field.name, static_cast<unsigned long long>(gv),
                        static_cast<unsigned long long>(iv));
        } else {
            set_message(message, "%s mismatch: %u != %u", field.name, static_cast<unsigned>(gv),
                        static_cast<unsigned>(iv));
        }
        return false;
    }
    return true;
}

// Compares the pair of samples the two sound units give out now, left and right, rather than their
// internal state. An internal difference shows up here once it changes a sample.
bool compare_apu(const OTContext* g, const OTContext* i, char* message) {
    if ((g->apu == nullptr) != (i->apu == nullptr)) {
        set_message(message, "APU presence mismatch");
        return false;
    }
    // The presence check has passed, so one null pointer means both are null and there is nothing
    // to compare.
    if (g->apu == nullptr) return true;
    int16_t gl = 0, gr = 0, il = 0, ir = 0;
    ot_audio_get_samples(g->apu, &gl, &gr);
    ot_audio_get_samples(i->apu, &il, &ir);
    if (gl != il || gr != ir) {
        set_message(message, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
        return false;
    }
    return true;
}

bool compare_memories(const OTContext* g, const OTContext* i, char* message) {
    // Must come before the region compare, which reads both ERAM buffers over the generated
    // machine's size; with unequal sizes it could run past the end of the shorter one.
    if (g->eram_size != i->eram_size) {
        set_message(message, "eram_size mismatch: %zu != %zu", static_cast<size_t>(g->eram_size),
                    static_cast<size_t>(i->eram_size));
        return false;
    }
    // The rows are checked from top to bottom, so a difference in WRAM is reported ahead of one in
    // any later region.
    struct Region {
        const char* name;
        const uint8_t* generated;
        const uint8_t* interpreter;
        size_t length;
    } regions[] = {
        {"WRAM", g->wram, i->wram, 32768},
        {"VRAM", g->vram, i->vram, 16384},
        {"OAM", g->oam, i->oam, 160},
        {"HRAM", g->hram, i->hram, 127},
        {"IO", g->io, i->io, 129},
        {"ERAM", g->eram, i->eram, static_cast<size_t>(g->eram_size)},
    };
    for (const Region& r : regions) {
        // A cartridge without external RAM gives length 0. Skipping it keeps the call within the
        // stated minimum length of 1 and avoids a presence mismatch over pointers to nothing.
        if (r.length == 0) continue;
        if (!ot_diff_compare_region(r.name, r.generated, r.interpreter, r.length, message)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The run

struct RunState {
    OTContext* generated;
    OTContext* interpreter;
    OTDiffInputScript* script;  // null without a script
    // Index 0 belongs to the generated machine and 1 to the interpreter, here and in
    // saved_joypad_lines. During a scripted run the contexts' joypad_lines point into this array,
    // so the RunState must stay in place until finish has run.
    uint16_t joypad_words[2];
    uint8_t* saved_joypad_lines[2];
    uint64_t saved_instruction_count;
    uint64_t saved_instruction_limit;
};

// Both machines share the script and its frame counter, but each is given its own word and is
// judged by its own total_cycles. A separate word per machine lets each one detect its own newly
// pressed lines.
void apply_script(RunState* run) {
    if (run->script == nullptr) return;
    ot_diff_apply_input_state(run->script, run->generated, &run->joypad_words[0]);
    ot_diff_apply_input_state(run->script, run->interpreter, &run->joypad_words[1]);
}

// Has to run on every way out once the contexts have been set up. Without it their joypad_lines
// would keep pointing into a RunState on a stack frame that is gone, and the instruction count and
// limit would stay at the runner's values.
void finish(RunState* run) {
    run->generated->joypad_lines = run->saved_joypad_lines[0];
    run->interpreter->joypad_lines = run->saved_joypad_lines[1];
    otrt_instruction_count = run->saved_instruction_count;
    otrt_instruction_limit = run->saved_instruction_limit;
}

// For a failure the callers pass step - 1 as steps and step as failing_step: a difference at step
// 5 means 4 completed steps. A match passes 0 as failing_step.
void fill_result(OTDifferentialResult* result, bool matched, uint64_t steps, uint64_t frames, uint64_t failing_step,
                 uint16_t pc, uint16_t bank, const char* message) {
    result->matched = matched ? 1 : 0;
    result->steps = steps;
    result->frames = frames;
    result->failing_step = failing_step;
    result->pc = pc;
    result->bank = bank;
    std::snprintf(result->message, sizeof result->message, "%s", message);
}

// Shared ending for the frame limit and the step limit. The reported pc is where the generated
// machine stands after the last step, so it is the next instruction, not the last one executed.
bool report_matched(OTContext* generated, OTDifferentialResult* result, uint64_t step, uint64_t frames) {
    uint16_t pc = generated->pc;
    fill_result(result, true, step, frames, 0, pc, ot_resolve_rom_bank(generated, pc), "matched");
    std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                 static_cast<unsigned long long>(step), static_cast<unsigned long long>(frames));
    return true;
}

}  // namespace

// -------------------------------------------------------------------------------------------------

char* ot_diff_trim_ascii(char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) text++;
    // Measured after the leading white space is skipped, so text made only of white space has
    // length 0 and becomes an empty string. The terminator is written into the caller's buffer,
    // which therefore must be writable.
    size_t length = std::strlen(text);
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) length--;
    text[length] = '\0';
    return text;
}

bool ot_diff_parse_input_script(const char* text, OTDiffInputScript* script, char* message) {
    script->count = 0;
    script->current_frame = 0;
    size_t length = std::strlen(text);
    // Tokens are cut by writing terminators into them, so the work is done on a copy and the
    // caller's text stays as it was.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        set_message(message, "failed to allocate input script copy");
        return false;
    }
    std::memcpy(copy, text, length + 1);
    bool ok = true;
    char* cursor = copy;
    while (ok) {
        // Runs of commas are one separator, and commas at either end separate nothing.
        while (*cursor == ',') cursor++;
        // Reached at once for empty text or for commas alone. That counts as success with no
        // entries.
        if (*cursor == '\0') break;
        char* token = cursor;
        char* comma = std::strchr(cursor, ',');
        if (comma != nullptr) {
            *comma = '\0';
            cursor = comma + 1;
        } else {
            cursor = token + std::strlen(token);
        }
        // Checked before the token is parsed, because parse_token writes straight into
        // entries[count]. A script of exactly 2048 entries passes, and one more token makes it
        // fail.
        if (script->count >= OT_DIFF_MAX_INPUT_ENTRIES) {
            set_message(message, "input script exceeds %u entries", static_cast<unsigned>(OT_DIFF_MAX_INPUT_ENTRIES));
            ok = false;
            break;
        }
        if (!parse_token(token, &script->entries[script->count], message)) {
            ok = false;
            break;
        }
        // Counted only after the whole token was accepted, so after a failure count covers just
        // the complete entries before it.
        script->count++;
    }
    // Success and failure both leave the loop and pass through here. The entries hold numbers and
    // line masks, not pointers into the copy, so it can be freed.
    std::free(copy);
    return ok;
}

// Rebuilds the lines from nothing on each call and compares them with the word of the call before.
// The caller must keep that word between calls, one for each machine, or presses would be missed
// or repeated.
void ot_diff_apply_input_state(OTDiffInputScript* script, OTContext* ctx, uint16_t* joypad_word) {
    uint8_t directions = 0xFF;
    uint8_t buttons = 0xFF;
    uint64_t cycles_now = ctx != nullptr ? ctx->total_cycles : 0;
    uint32_t count = script != nullptr ? script->count : 0;
    for (uint32_t n = 0; n < count; n++) {
        const OTDiffInputEntry& entry = script->entries[n];
        // Cycle entries follow this context's own clock, while frame entries follow the counter
        // that the runner advances after both machines finish a frame.
        uint64_t now = entry.kind == OT_DIFF_INPUT_CYCLES ? cycles_now : script->current_frame;
        // Written as a difference so that an entry reaching the end of the 64-bit range stays active.
        if (now < entry.start || now - entry.start >= entry.duration) continue;
        // With active-low lines, AND merges overlapping entries: 0xFE (A) and 0xFD (B) give 0xFC,
        // both held. An entry can press a line but cannot release one that another entry holds.
        directions &= entry.direction_lines;
        buttons &= entry.button_lines;
    }
    if (ctx != nullptr) {
        uint8_t old_directions = static_cast<uint8_t>(*joypad_word);
        uint8_t old_buttons = static_cast<uint8_t>(*joypad_word >> 8);
        // The select bits are active low too: a cleared 0x10 selects the directions and a cleared
        // 0x20 the buttons.
        uint8_t select = ctx->io[0x00];
        // The joypad interrupt comes from a line falling while its group is selected.
        bool direction_pressed = !(select & 0x10) && (old_directions & ~directions & 0x0F);
        // old & ~new keeps the lines that went from 1 to 0. Old 0xFF and new 0xFE give 0x01, a
        // press; on the next call old is 0xFE as well and the result is 0, so a held button raises
        // the interrupt once. A release gives 0.
        bool button_pressed = !(select & 0x20) && (old_buttons & ~buttons & 0x0F);
        if (direction_pressed || button_pressed) {
            // Bit 4 of the interrupt flag register requests the joypad interrupt. Clearing halted
            // along with it wakes a CPU that is waiting in HALT.
            ctx->io[0x0F] |= 0x10;
            ctx->halted = 0;
        }
    }
    *joypad_word = static_cast<uint16_t>(directions | buttons << 8);
    // Both groups are folded into one byte, where a bit is 0 when its line is held in either
    // group: directions 0xFB and buttons 0xFE give 0xFA.
    if (ctx != nullptr) ctx->last_joypad = static_cast<uint8_t>(directions & buttons);
}

bool ot_diff_compare_region(const char* name, const uint8_t* generated, const uint8_t* interpreter, size_t length,
                            char* message) {
    // Both missing counts as equal, one missing as a difference. Settling this first keeps memcmp
    // from being given a null pointer.
    if (generated == nullptr && interpreter == nullptr) return true;
    if (generated == nullptr || interpreter == nullptr) {
        set_message(message, "%s presence mismatch", name);
        return false;
    }
    // Runs after every instruction over a quarter megabyte: the block compare finds equality fast.
    if (std::memcmp(generated, interpreter, length) == 0) return true;
    // Entered only once a difference is known to exist. The bytewise scan is there to find its
    // first offset and the two values for the message.
    for (size_t offset = 0; offset < length; offset++) {
        if (generated[offset] == interpreter[offset]) continue;
        set_message(message, "%s mismatch at offset 0x%zX: %02X != %02X", name, offset, generated[offset],
                    interpreter[offset]);
        return false;
    }
    return true;
}

bool ot_diff_compare_ppu(const OTContext* generated, const OTContext* interpreter, bool compare_buffers,
                         char* message) {
    const OTPpu* g = generated->ppu;
    const OTPpu* i = interpreter->ppu;
    if ((g == nullptr) != (i == nullptr)) {
        set_message(message, "PPU presence mismatch");
        return false;
    }
    if (g == nullptr) return true;
    for (const PpuFieldCheck& field : kPpuFields) {
        uint32_t gv = field.get(g);
        uint32_t iv = field.get(i);
        if (gv == iv) continue;
        set_message(message, "PPU field %s mismatch: %u != %u", field.name, gv, iv);
        return false;
    }
    // The scalar fields above are compared on every call, the buffers only on request, since they
    // are much larger.
    if (!compare_buffers) return true;
    // The lengths below are taken with sizeof from the members themselves, so these must be arrays
    // inside OTPpu. If one became a pointer, only as many bytes as a pointer has would be
    // compared.
    struct Buffer {
        const char* name;
        const void* generated;
        const void* interpreter;
        size_t length;
    } buffers[] = {
        {"PPU framebuffer", g->framebuffer, i->framebuffer, sizeof g->framebuffer},
        {"PPU color framebuffer", g->color_framebuffer, i->color_framebuffer, sizeof g->color_framebuffer},
        {"PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram, sizeof g->bg_palette_ram},
        {"PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram, sizeof g->obj_palette_ram},
        {"PPU RGB framebuffer", g->rgb_framebuffer, i->rgb_framebuffer, sizeof g->rgb_framebuffer},
    };
    for (const Buffer& b : buffers) {
        if (!ot_diff_compare_region(b.name, static_cast<const uint8_t*>(b.generated),
                                    static_cast<const uint8_t*>(b.interpreter), b.length, message)) {
            return false;
        }
    }
    return true;
}

// The first check that fails ends the comparison and leaves its text in message, so the order is
// part of the result: context fields, video, sound, then memories. Without compare_memory, a wrong
// write to memory goes unnoticed until it changes a compared field or a sample.
bool ot_diff_compare_contexts(OTContext* generated, OTContext* interpreter, bool compare_memory, char* message) {
    if (!compare_fields(generated, interpreter, message)) return false;
    if (!ot_diff_compare_ppu(generated, interpreter, compare_memory, message)) return false;
    if (!compare_apu(generated, interpreter, message)) return false;
    if (compare_memory && !compare_memories(generated, interpreter, message)) return false;
    return true;
}

void ot_diff_print_state(FILE* stream, const char* label, OTContext* ctx) {
    // The context keeps the flags as separate fields, so the F register is put together here for
    // printing: Z and C set give 0x90.
    unsigned f = (ctx->f_z ? 0x80u : 0u) | (ctx->f_n ? 0x40u : 0u) | (ctx->f_h ? 0x20u : 0u) | (ctx->f_c ? 0x10u : 0u);
    // Values and format are matched by position only, so a field added to one must be added at the
    // same place in the other.
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
                 "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X "
                 "WRAM=%u VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 label, ot_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
                 ctx->h, ctx->l, f, ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active,
                 ctx->halt_bug, ctx->mk2_double_speed, ctx->mk2_system_cycle_remainder, ctx->rom_bank, ctx->ram_bank,
                 ctx->wram_bank, ctx->vram_bank, ctx->dma.progress, ctx->dma.cycles_remaining, ctx->hdma.source,
                 ctx->hdma.dest, ctx->hdma.blocks_remaining, ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

void ot_diff_print_code_bytes(FILE* stream, const char* label, OTContext* ctx, uint16_t address) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label, ot_resolve_rom_bank(ctx, ctx->pc), address);
    for (uint16_t n = 0; n < 8; n++) {
        // The address wraps at 16 bits, so a start of 0xFFFC prints 0xFFFC to 0xFFFF and then
        // 0x0000 to 0x0003.
        std::fprintf(stream, " %02X", ot_read8(ctx, static_cast<uint16_t>(address + n)));
    }
    std::fprintf(stream, "\n");
}

// Steps both machines in lockstep and leaves at the first difference, at a fallback if those are
// to fail the run, or at a limit. The instruction count and limit are globals that it changes
// while it runs, and it puts them back before returning.
bool ot_run_differential(OTContext* generated, OTContext* interpreter, const OTDifferentialOptions* options,
                         OTDifferentialResult* result) {
    // Positional, so it follows the member order of OTDifferentialOptions: step limit, no frame
    // limit, progress interval, memory compare on, then fallback logging, fallback failure,
    // injection and script all off.
    const OTDifferentialOptions defaults = {kDefaultSteps, 0, kDefaultLogInterval, 1, 0, 0, 0, nullptr};
    const OTDifferentialOptions& o = options != nullptr ? *options : defaults;
    // Zero here means no step limit. Steps 0 with frames 60 runs until frame 60, steps 0 with
    // frames 0 becomes 10000, and steps 500 with frames 60 ends at whichever comes first.
    uint64_t step_limit = o.max_steps != 0 ? o.max_steps : (o.max_frames != 0 ? 0 : kDefaultSteps);
    OTDifferentialResult local_result;
    // Gives the code below a result to write to, so that no later place has to test for null.
    if (result == nullptr) result = &local_result;
    std::memset(result, 0, sizeof *result);
    char message[OT_DIFF_MESSAGE_SIZE] = {0};

    // Filled in only by the parser. Without a script it stays uninitialised, and run.script is
    // null so that nothing reads it.
    OTDiffInputScript script;
    bool has_script = o.input_script != nullptr && o.input_script[0] != '\0';
    // Done before either context or the globals are touched, which is why this failure can return
    // without calling finish.
    if (has_script && !ot_diff_parse_input_script(o.input_script, &script, message)) {
        std::snprintf(result->message, sizeof result->message, "%s", message);
        std::fprintf(stderr, "[DIFF] %s\n", message);
        return false;
    }

    RunState run = {};
    run.generated = generated;
    run.interpreter = interpreter;
    run.script = has_script ? &script : nullptr;
    // The instruction limit would end the whole process in the middle of a comparison.
    run.saved_instruction_count = otrt_instruction_count;
    run.saved_instruction_limit = otrt_instruction_limit;
    otrt_instruction_count = 0;
    otrt_instruction_limit = 0;
    // Saved even when there is no script, because finish restores both pointers unconditionally.
    run.saved_joypad_lines[0] = generated->joypad_lines;
    run.saved_joypad_lines[1] = interpreter->joypad_lines;
    // Starts with every line released, so a button that the script holds from the very beginning
    // counts as newly pressed on the first call.
    run.joypad_words[0] = 0xFFFF;
    run.joypad_words[1] = 0xFFFF;
    if (has_script) {
        // The bus reads {direction lines, button lines}: the low byte of the word, then the high.
        generated->joypad_lines = reinterpret_cast<uint8_t*>(&run.joypad_words[0]);
        // Reading the word as two bytes in that order relies on a little-endian host, where the
        // low byte is stored first.
        interpreter->joypad_lines = reinterpret_cast<uint8_t*>(&run.joypad_words[1]);
        apply_script(&run);
    }

    uint64_t frames = 0;
    // A separate flag, because bank 0 with address 0 is also a possible place and could not stand
    // for "nothing logged yet".
    bool logged_fallback = false;
    uint16_t logged_bank = 0;
    uint16_t logged_pc = 0;
    // Counts from 1, so step is the number of the instruction being executed, and an injection
    // step of 0 never matches. The loop has no condition of its own; each way out is a return in
    // the body.
    for (uint64_t step = 1;; step++) {
        apply_script(&run);

        // Taken before the step, since the instruction moves pc and may switch banks or overwrite
        // its own bytes. A mismatch report needs the place and the code as they were before
        // execution.
        uint16_t pc = generated->pc;
        uint16_t bank = ot_resolve_rom_bank(generated, pc);
        uint8_t opcode[3];
        for (uint16_t n = 0; n < 3; n++) opcode[n] = ot_read8(generated, static_cast<uint16_t>(pc + n));

        // The second argument selects the engine, 0 for the dispatcher and 1 for the interpreter.
        // Both must take their step before anything is compared.
        ot_debug_step(generated, 0);
        ot_debug_step(interpreter, 1);

        // Lets a user see that a difference is really caught. Flipping bit 0 of A after the step,
        // but before the compare, makes machines that agreed differ in the first row of
        // kContextFields, so the run fails in this same step.
        if (step == o.inject_mismatch_step) {
            interpreter->a ^= 0x01;
            std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", static_cast<unsigned long long>(step));
        }

        if (generated->in_fallback) {
            uint16_t fb_bank = generated->fallback_bank;
            uint16_t fb_pc = generated->fallback_pc;
            // Logs a fallback only when its place differs from the last one logged, so code that
            // stays at one address gives one line instead of one for each step.
            if (o.log_fallbacks && (!logged_fallback || fb_bank != logged_bank || fb_pc != logged_pc)) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", fb_bank, fb_pc);
                // From 0x8000 up the address is outside the cartridge ROM, so the bytes are
                // printed from the machine's memory.
                if (fb_pc >= 0x8000) ot_diff_print_code_bytes(stderr, "Generated fallback", generated, fb_pc);
                logged_fallback = true;
                logged_bank = fb_bank;
                logged_pc = fb_pc;
            }
            // Tested before the comparison, so this run ends on a fallback even if the two
            // machines agree. The result then carries the place of the fallback instead of the pc
            // taken before the step.
            if (o.fail_on_fallback) {
                set_message(message, "generated fallback to interpreter at %03X:%04X", fb_bank, fb_pc);
                fill_result(result, false, step - 1, frames, step, fb_pc, fb_bank, message);
                std::fprintf(stderr, "[DIFF] %s\n", message);
                finish(&run);
                return false;
            }
        }

        if (!ot_diff_compare_contexts(generated, interpreter, o.compare_memory != 0, message)) {
            // The address and opcode belong to the instruction that was just executed, while the
            // two state lines that follow show the machines after it.
            std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                         static_cast<unsigned long long>(step), bank, pc, opcode[0], opcode[1], opcode[2]);
            std::fprintf(stderr, "[DIFF] %s\n", message);
            ot_diff_print_state(stderr, "Generated", generated);
            ot_diff_print_state(stderr, "Interpreter", interpreter);
            if (pc >= 0x8000) {
                ot_diff_print_code_bytes(stderr, "Generated", generated, pc);
                ot_diff_print_code_bytes(stderr, "Interpreter", interpreter, pc);
            }
            fill_result(result, false, step - 1, frames, step, pc, bank, message);
            finish(&run);
            return false;
        }

        // Testing one machine is enough: frame_done is among the compared fields, so at this point
        // both have the same value, and both are reset together.
        if (generated->frame_done) {
            ot_reset_frame(generated);
            ot_reset_frame(interpreter);
            if (run.script != nullptr) {
                // Advanced once for each frame, not once for each machine. Applying the script
                // right after it puts the input of the new frame in place even if the frame limit
                // ends the run below.
                run.script->current_frame++;
                apply_script(&run);
            }
            frames++;
            if (o.max_frames != 0 && frames >= o.max_frames) {
                bool matched = report_matched(generated, result, step, frames);
                finish(&run);
                return matched;
            }
        }

        if (o.log_interval != 0 && step % o.log_interval == 0) {
            uint16_t now_pc = generated->pc;
            uint16_t now_bank = ot_resolve_rom_bank(generated, now_pc);
            // Without a step limit there is no total to show, so the line gives only the count.
            if (step_limit != 0) {
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(step), static_cast<unsigned long long>(step_limit),
                             now_bank, now_pc, static_cast<unsigned long long>(frames));
            } else {
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(step), now_bank, now_pc,
                             static_cast<unsigned long long>(frames));
            }
        }

        // Comes after the frame handling, so a frame that ends on the last permitted step is still
        // counted in frames.
        if (step_limit != 0 && step >= step_limit) {
            bool matched = report_matched(generated, result, step, frames);
            finish(&run);
            return matched;
        }
    }
}

int ot_differential_main(const OTConfig* config, const uint8_t* image, uint64_t image_size, const char* rom_path,
                         const OTRunOptions* options) {
    // The generated machine is created first so that it keeps the trace files.
    OTContext* generated = ot_context_create(config);
    // Skipped if the first context failed. destroy_both tests each pointer, so it can be used from
    // any later failure whichever of the two exist.
    OTContext* interpreter = generated != nullptr ? ot_context_create(config) : nullptr;
    auto destroy_both = [&]() {
        if (generated != nullptr) ot_context_destroy(generated);
        if (interpreter != nullptr) ot_context_destroy(interpreter);
    };
    if (generated == nullptr || interpreter == nullptr) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        destroy_both();
        return 1;
    }
    // The load-time code check runs here, once, for both machines.
    char save_id[64];
    // One id is worked out from the image and given to both machines before the cartridge is
    // loaded.
    ot_save_id_for_image(image, image_size, ot_dispatch_image_holds_translated_code(image, image_size), save_id);
    ot_context_set_save_id(generated, save_id);
    ot_context_set_save_id(interpreter, save_id);
    // Serial bytes are printed once, from the machine under test.
    if (options->serial_stdout) generated->callbacks.serial_sink = otrt_serial_stdout;

    if (!Quenmarsh_init_after_code_check(generated, image, image_size) ||
        !Quenmarsh_init_after_code_check(interpreter, image, image_size)) {
        // A machine left without its cartridge would compare two empty machines and "match".
        std::fprintf(stderr, "Failed to load ROM into the console: %s\n", rom_path != nullptr ? rom_path : "");
        destroy_both();
        return 1;
    }
    ot_dispatch_report_code_match(stderr, options->report_interpreter_hotspots);

    // The mods go into both machines before the first step; in one alone they would make the two
    // differ. Both loads run before either status is tested, so the message can give both.
    if (options->data_mod_path != nullptr) {
        uint32_t generated_status = otrt_data_mod_load_file(generated, options->data_mod_path);
        uint32_t interpreter_status = otrt_data_mod_load_file(interpreter, options->data_mod_path);
        if (generated_status != 0 || interpreter_status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                         otrt_data_mod_status_string(generated_status),
                         otrt_data_mod_status_string(interpreter_status));
            destroy_both();
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n",
                     static_cast<size_t>(otrt_data_mod_entry_count(generated)));
    }

    if (options->differential_state_path != nullptr) {
        const char* path = options->differential_state_path;
        // Both machines have to start from the same state file. If the first load fails, the
        // second is not tried.
        bool loaded = ot_context_load_state_file(generated, path) &&
                      ot_context_load_state_file(interpreter, path);
        if (!loaded) {
            std::fprintf(stderr, "Failed to load differential state: %s\n", path);
            destroy_both();
            return 1;
        }
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", path);
    }

    // Tracking is switched on only if one of the two options is going to act on fallbacks.
    if (options->differential_log_fallbacks || options->differential_fail_on_fallback) {
        otrt_dispatch_fallback_tracking_enabled = 1;
    }

    OTDifferentialOptions run_options = {};
    run_options.max_steps = options->differential_steps;
    // A step count that the user did not set must not cut short a run limited by frames, so it is
    // dropped. If both were given explicitly, both stay in force and the first one reached ends
    // the run.
    if (options->differential_frames != 0 && !options->differential_steps_explicit) run_options.max_steps = 0;
    run_options.max_frames = options->differential_frames;
    run_options.log_interval = options->differential_log_interval;
    run_options.compare_memory = options->differential_compare_memory ? 1 : 0;
    run_options.log_fallbacks = options->differential_log_fallbacks ? 1 : 0;
    run_options.fail_on_fallback = options->differential_fail_on_fallback ? 1 : 0;
    run_options.inject_mismatch_step = options->differential_inject_mismatch;
    run_options.input_script = options->input_script;

    OTDifferentialResult result;
    bool matched = ot_run_differential(generated, interpreter, &run_options, &result);

    // Kept apart from matched, so that a snapshot that cannot be written gives exit code 1 even
    // after a matching run.
    bool failed = false;
    // The counters and the snapshot come from the generated machine, after a mismatch as well as
    // after a match, and must be taken before destroy_both.
    if (options->report_performance_counters) otrt_report_performance_counters(generated);
    std::string error;
    if (options->dump_state_path != nullptr && !ot_context_write_state_json(generated, options->dump_state_path, &error)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s: %s\n", options->dump_state_path, error.c_str());
        failed = true;
    }
    destroy_both();
    return matched && !failed ? 0 : 1;
}
