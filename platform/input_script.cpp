// Input scripts and input recording.
#include "platform/input_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/os_file.h"
#include "platform/input.h"
#include "platform/persistence_files.h"

// Both bytes read 0xFF while no script entry is active: input_script_evaluate starts from 0xFF and
// clears only the bits of active entries.
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

// Only the first g_script_count entries count. Installing a shorter script leaves older entries
// behind them, so loops must stop at the count.
static OTInputScriptEntry g_input_script[OT_INPUT_SCRIPT_MAX_ENTRIES];
static int32_t g_script_count = 0;
// Scratch table for a parse, so that a failed script never leaves a partial one installed.
static OTInputScriptEntry g_parse_table[OT_INPUT_SCRIPT_MAX_ENTRIES];

// Null means no recording. The segment fields below describe one span of cycles during which the
// keyboard and controller lines did not change.
static FILE* g_input_record_file = nullptr;
static uint8_t g_input_record_has_segment = 0;
static uint64_t g_input_record_start_cycle = 0;
static uint64_t g_input_record_end_cycle = 0;
static uint8_t g_input_record_dpad = 0xFF;
static uint8_t g_input_record_buttons = 0xFF;
// Decides whether the next entry is preceded by a comma. It goes back to 0 when a file is closed,
// so a new file never starts with a comma.
static uint8_t g_input_record_wrote_entry = 0;
static uint8_t g_input_record_exit_handler_registered = 0;

namespace {

// Unsigned addition wraps, so a sum below one of its operands means overflow: UINT64_MAX + 1 gives
// 0, which is less than UINT64_MAX.
bool add_overflows(uint64_t a, uint64_t b) { return a + b < a; }

// Clears the line of one script letter in the entry's masks; false for any other character.
bool apply_button_letter(char letter, OTInputScriptEntry* entry) {
    // The lines are active low, so a press clears its bit: "RA" turns both masks into 0xFE.
    // Repeating a letter changes nothing. Lower-case letters are refused, unlike the kind prefix
    // in parse_entry.
    switch (letter) {
        case 'R': entry->dpad_mask &= (uint8_t)~0x01; return true;
        case 'L': entry->dpad_mask &= (uint8_t)~0x02; return true;
        case 'U': entry->dpad_mask &= (uint8_t)~0x04; return true;
        case 'D': entry->dpad_mask &= (uint8_t)~0x08; return true;
        case 'A': entry->button_mask &= (uint8_t)~0x01; return true;
        case 'B': entry->button_mask &= (uint8_t)~0x02; return true;
        case 'T': entry->button_mask &= (uint8_t)~0x04; return true;
        case 'S': entry->button_mask &= (uint8_t)~0x08; return true;
        default: return false;
    }
}

// "start-end/period" of a periodic entry, in place.
bool parse_period_spec(char* when, OTInputScriptEntry* entry) {
    char* hyphen = std::strchr(when, '-');
    if (!hyphen) return false;
    char* slash = std::strchr(hyphen + 1, '/');
    if (!slash) return false;
    // A second hyphen or slash would make the cut ambiguous, so it is refused before the text is
    // split.
    if (std::strchr(hyphen + 1, '-') || std::strchr(slash + 1, '/')) return false;
    *hyphen = '\0';
    *slash = '\0';
    // Each number is trimmed by itself, so "100 - 300 / 50" parses like "100-300/50".
    return parse_script_u64(trim_ascii(when), &entry->start) && parse_script_u64(trim_ascii(hyphen + 1), &entry->end) &&
           parse_script_u64(trim_ascii(slash + 1), &entry->period);
}

// One entry, already cut out of the script (modified in place).
bool parse_entry(char* token, OTInputScriptEntry* entry) {
    *entry = OTInputScriptEntry{OT_SCRIPT_FRAME_ENTRY, 0, 0, 0, 0, 0xFF, 0xFF};
    // Takes "when:buttons:duration". For "c100:AB:5" the result is a cycle entry with start and
    // end 100, period 0, duration 5 and button_mask 0xFC.
    char* when = trim_ascii(token);
    char* first_colon = std::strchr(when, ':');
    if (!first_colon) return false;
    *first_colon = '\0';
    char* buttons = first_colon + 1;
    char* second_colon = std::strchr(buttons, ':');
    if (!second_colon) return false;
    *second_colon = '\0';
    // A third colon would stay in this text and fail the digits-only parse below.
    char* duration_text = trim_ascii(second_colon + 1);
    when = trim_ascii(when);
    buttons = trim_ascii(buttons);
    if (!*when || !*duration_text) return false;

    bool periodic = false;
    // Without a prefix the entry keeps the frame kind set at the top. P also counts in cycles and
    // differs only in carrying an end and a period.
    switch (*when) {
        case 'F': case 'f': ++when; break;
        case 'C': case 'c': entry->kind = OT_SCRIPT_CYCLE_ENTRY; ++when; break;
        case 'P': case 'p': entry->kind = OT_SCRIPT_CYCLE_ENTRY; periodic = true; ++when; break;
        default: break;
    }
    when = trim_ascii(when);
    if (!*when) return false;
    if (!parse_script_u64(duration_text, &entry->duration) || entry->duration < 1) return false;

    if (!periodic) {
        if (!parse_script_u64(when, &entry->start)) return false;
        // entry_active computes start + duration without a check of its own, so a sum that wraps
        // must be refused here.
        if (add_overflows(entry->start, entry->duration)) return false;
        entry->end = entry->start;
        entry->period = 0;
    } else {
        if (!parse_period_spec(when, entry)) return false;
        if (entry->end < entry->start) return false;
        // The period must be longer than the press, which leaves a released gap between repeats.
        // Since the duration is at least 1, this also rules out period 0, which entry_active would
        // otherwise read as not periodic.
        if (entry->period <= entry->duration) return false;
        if (add_overflows(entry->end, entry->duration)) return false;
    }

    const size_t button_count = std::strlen(buttons);
    // An empty button list is caught here, not with the other two fields. Blanks between the
    // letters fail in apply_button_letter.
    if (button_count == 0 || button_count > OT_INPUT_SCRIPT_MAX_BUTTONS) return false;
    for (size_t i = 0; i < button_count; ++i) {
        if (!apply_button_letter(buttons[i], entry)) return false;
    }
    return true;
}

// Windows are half open. A periodic entry with start 100, end 300, period 100 and duration 10 is
// active at 100-109, 200-209 and 300-309: cycle 305 gives 205 % 100 = 5, below 10, while cycle 250
// gives 50.
bool entry_active(const OTInputScriptEntry& entry, uint64_t cycle, uint64_t frame) {
    if (entry.kind == OT_SCRIPT_FRAME_ENTRY) return entry.start <= frame && frame < entry.start + entry.duration;
    if (entry.period == 0) return entry.start <= cycle && cycle < entry.start + entry.duration;
    return entry.start <= cycle && cycle < entry.end + entry.duration &&
           (cycle - entry.start) % entry.period < entry.duration;
}

// Forgets the segment only; the open file and the comma flag keep their state.
void clear_record_segment(void) {
    g_input_record_has_segment = 0;
    g_input_record_start_cycle = 0;
    g_input_record_end_cycle = 0;
    g_input_record_dpad = 0xFF;
    g_input_record_buttons = 0xFF;
}

}  // namespace

// The result points into the same buffer, so the text must be writable, and a caller that owns the
// buffer must free the original pointer. Null comes back as null.
char* trim_ascii(char* text) {
    if (!text) return text;
    while (*text && std::isspace((unsigned char)*text)) ++text;
    size_t length = std::strlen(text);
    while (length > 0 && std::isspace((unsigned char)text[length - 1])) text[--length] = '\0';
    return text;
}

bool parse_script_u64(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = (uint64_t)(*p - '0');
        // Tests before multiplying, so the value never wraps. 1844674407370955161 followed by 5 is
        // exactly UINT64_MAX and passes; followed by 6 it fails.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (out) *out = value;
    return true;
}

bool parse_input_script(const char* text, OTInputScriptEntry* out, int* count) {
    if (count) *count = 0;
    const size_t length = text ? std::strlen(text) : 0;
    // Null, empty text and a leading, trailing or doubled comma end here. An entry made only of
    // blanks gets through and fails in parse_entry for lack of a colon.
    if (length == 0 || text[0] == ',' || text[length - 1] == ',' || std::strstr(text, ",,")) {
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
        return false;
    }
    // Two copies: one cut into entries for parsing, one kept whole for the messages.
    char* work = (char*)std::malloc(2 * (length + 1));
    if (!work) {
        std::fprintf(stderr, "[AUTO] Invalid input script: allocation failed\n");
        return false;
    }
    char* original = work + length + 1;
    std::memcpy(work, text, length + 1);
    std::memcpy(original, text, length + 1);

    int parsed = 0;
    bool ok = true;
    size_t token_start = 0;
    while (token_start <= length) {
        const char* comma = std::strchr(work + token_start, ',');
        // The last entry ends at the terminator, which sets token_start to length + 1 and so ends
        // the loop.
        const size_t token_end = comma ? (size_t)(comma - work) : length;
        work[token_end] = '\0';
        original[token_end] = '\0';
        // Checked before out[parsed] is written, which keeps the parse inside the caller's table.
        if (parsed == OT_INPUT_SCRIPT_MAX_ENTRIES) {
            std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n", (unsigned)OT_INPUT_SCRIPT_MAX_ENTRIES);
            ok = false;
            break;
        }
        if (!parse_entry(work + token_start, &out[parsed])) {
            // parse_entry has already cut up the work copy, so the message quotes the untouched
            // one.
            std::fprintf(stderr, "[AUTO] Invalid input token '%s'\n", original + token_start);
            ok = false;
            break;
        }
        ++parsed;
        token_start = token_end + 1;
    }
    std::free(work);
    if (count) *count = parsed;
    return ok;
}

bool input_script_install(const char* text) {
    // The old script goes first, so a parse that fails below leaves every line released rather
    // than the former script running.
    g_script_count = 0;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    if (!text) return true;

    int count = 0;
    if (!parse_input_script(text, g_parse_table, &count)) return false;
    std::memcpy(g_input_script, g_parse_table, sizeof(OTInputScriptEntry) * (size_t)count);
    g_script_count = count;
    std::printf("[AUTO] Installed %d input entries\n", count);
    std::fflush(stdout);
    return true;
}

int input_script_count(void) { return g_script_count; }

const OTInputScriptEntry* input_script_entries(void) { return g_input_script; }

void input_script_evaluate(OTContext* ctx, uint64_t cycle, uint64_t frame) {
    const uint8_t previous_dpad = g_script_joypad_dpad;
    const uint8_t previous_buttons = g_script_joypad_buttons;
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    // Overlapping entries combine by AND, so a line is pressed as soon as one active entry presses
    // it.
    for (int32_t i = 0; i < g_script_count; ++i) {
        if (entry_active(g_input_script[i], cycle, frame)) {
            dpad &= g_input_script[i].dpad_mask;
            buttons &= g_input_script[i].button_mask;
        }
    }
    g_script_joypad_dpad = dpad;
    g_script_joypad_buttons = buttons;
    // The previous lines were saved before the update so that the rule can see which ones have
    // just gone low. A line held across two calls is no new press.
    if (ctx && ctx->io && g_script_count > 0) {
        apply_joypad_interrupt_rule(ctx, ctx->io[0x00], previous_dpad, previous_buttons, dpad, buttons);
    }
}

void flush_input_record_segment(void) {
    // Released spans and spans of zero length are dropped. Gaps need no entry because each one
    // written carries its own absolute start cycle.
    if (g_input_record_file && g_input_record_has_segment && g_input_record_start_cycle < g_input_record_end_cycle &&
        (uint8_t)(g_input_record_dpad & g_input_record_buttons) != 0xFF) {
        // Letters in script order; each names its active-low line in one of the two bytes.
        static const struct {
            char letter;
            bool dpad;
            uint8_t bit;
        } kLetters[] = {{'U', true, 0x04},  {'D', true, 0x08},  {'L', true, 0x02},  {'R', true, 0x01},
                        {'A', false, 0x01}, {'B', false, 0x02}, {'S', false, 0x08}, {'T', false, 0x04}};
        // Room for all eight letters and the terminator.
        char letters[9];
        int n = 0;
        for (const auto& l : kLetters) {
            const uint8_t byte = l.dpad ? g_input_record_dpad : g_input_record_buttons;
            if ((byte & l.bit) == 0) letters[n++] = l.letter;
        }
        letters[n] = '\0';
        // Right and A held from cycle 1000 to 1500 are written as "c1000:RA:500".
        std::fprintf(g_input_record_file, "%sc%llu:%s:%llu", g_input_record_wrote_entry ? "," : "",
                     (unsigned long long)g_input_record_start_cycle, letters,
                     (unsigned long long)(g_input_record_end_cycle - g_input_record_start_cycle));
        std::fflush(g_input_record_file);
        g_input_record_wrote_entry = 1;
    }
    clear_record_segment();
}

void close_input_record_file(void) {
    if (!g_input_record_file) return;
    // Must run while the file is still open, or a press held at the end would be lost.
    flush_input_record_segment();
    std::fputc('\n', g_input_record_file);
    std::fclose(g_input_record_file);
    g_input_record_file = nullptr;
    g_input_record_wrote_entry = 0;
}

void input_record_set_file(const char* path) {
    // Registered once, however often the file changes. The handler does nothing when no file is
    // open.
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file);
        g_input_record_exit_handler_registered = 1;
    }
    close_input_record_file();
    clear_record_segment();
    if (!path || !*path) return;
    const std::string resolved = resolve_writable_path(path);
    std::string error;
    g_input_record_file = os_open_output_file(resolved.c_str(), &error);
    if (g_input_record_file) {
        std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", resolved.c_str());
    } else {
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s': %s\n", resolved.c_str(), error.c_str());
    }
}

void input_record_update(uint64_t cycle) {
    if (!g_input_record_file) return;
    if (g_input_record_has_segment) {
        // The old lines held until now, so the segment is extended before the comparison. If they
        // changed, it is written and the next one starts at this same cycle, leaving no gap.
        g_input_record_end_cycle = cycle;
        if (g_input_record_dpad == g_manual_joypad_dpad && g_input_record_buttons == g_manual_joypad_buttons) return;
        flush_input_record_segment();
    }
    g_input_record_has_segment = 1;
    g_input_record_start_cycle = cycle;
    g_input_record_end_cycle = cycle;
    // Only the manual lines are recorded, so presses made by a running script do not enter the
    // file.
    g_input_record_dpad = g_manual_joypad_dpad;
    g_input_record_buttons = g_manual_joypad_buttons;
}
