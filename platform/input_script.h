// Input scripts (--input): button presses by guest frame, guest cycle or cycle period; and input
// recording (--record-input): the keyboard and controller presses of a run written as a
// cycle-anchored script that replays them.
#pragma once

#include <cstdint>

#include "runtime/core/context.h"

enum { OT_INPUT_SCRIPT_MAX_ENTRIES = 2048, OT_INPUT_SCRIPT_MAX_BUTTONS = 15 };

enum { OT_SCRIPT_FRAME_ENTRY = 0, OT_SCRIPT_CYCLE_ENTRY = 1 };

struct OTInputScriptEntry {
    int32_t kind;        // OT_SCRIPT_FRAME_ENTRY or OT_SCRIPT_CYCLE_ENTRY
    uint64_t start;      // first frame or cycle
    uint64_t end;        // last start of a periodic entry; start otherwise
    uint64_t period;     // cycles between starts; 0 = not periodic
    uint64_t duration;   // frames or cycles of each press, at least 1
    uint8_t dpad_mask;   // 0xFF with the pressed direction bits cleared
    uint8_t button_mask; // 0xFF with the pressed button bits cleared
};

// The script's own lines, active low (0xFF when it presses nothing).
extern uint8_t g_script_joypad_dpad;
extern uint8_t g_script_joypad_buttons;

// Parses a whole script into `out` (room for OT_INPUT_SCRIPT_MAX_ENTRIES). On failure prints the
// reason to standard error and returns false; `out` may then hold a partial parse.
bool parse_input_script(const char* text, OTInputScriptEntry* out, int* count);

// Installs a script (null clears it). Prints "[AUTO] Installed %d input entries" on success; on
// failure prints why and leaves no script installed.
bool input_script_install(const char* text);
int input_script_count(void);
const OTInputScriptEntry* input_script_entries(void);

// Sets the script's lines for cycle `cycle` and frame `frame` and raises the joypad interrupt for
// lines the script newly presses (with a context and a script installed).
void input_script_evaluate(OTContext* ctx, uint64_t cycle, uint64_t frame);

// Recording. A null or empty path stops it.
void input_record_set_file(const char* path);
// Extends or closes the current segment with the keyboard and controller lines at `cycle`.
void input_record_update(uint64_t cycle);
void flush_input_record_segment(void);
void close_input_record_file(void);

// Trims ASCII white space in place; returns the first non-blank character.
char* trim_ascii(char* text);
// Decimal digits only, no sign, must fit 64 bits.
bool parse_script_u64(const char* text, uint64_t* out);
