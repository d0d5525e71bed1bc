// The differential runner: the translated code and the interpreter on two machines built from the
// same cartridge, one instruction at a time, compared after every instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/options.h"
#include "runtime/core/context.h"

struct OTDifferentialOptions {
    uint64_t max_steps;   // 0: no step limit when max_frames is set, else 10000
    uint64_t max_frames;  // 0: none
    uint64_t log_interval;  // progress line every this many steps; 0: none
    uint8_t compare_memory;  // also memories and video buffers
    uint8_t log_fallbacks;
    uint8_t fail_on_fallback;
    uint64_t inject_mismatch_step;  // 0: never
    const char* input_script;       // the runner's own script syntax, or null
};

struct OTDifferentialResult {
    uint8_t matched;
    uint64_t steps;         // steps completed without a difference
    uint64_t frames;        // frames both machines completed
    uint64_t failing_step;  // 0 when matched
    uint16_t pc;
    uint16_t bank;
    char message[256];
};

enum : uint32_t {
    OT_DIFF_INPUT_FRAMES = 0,
    OT_DIFF_INPUT_CYCLES = 1,
    OT_DIFF_MAX_INPUT_ENTRIES = 2048,
    OT_DIFF_MESSAGE_SIZE = 256,
};

// Lines are active low in the joypad's order: bit 0 Right/A, 1 Left/B, 2 Up/Select, 3 Down/Start;
// the upper four bits stay 1.
struct OTDiffInputEntry {
    uint32_t kind;  // OT_DIFF_INPUT_FRAMES or OT_DIFF_INPUT_CYCLES
    uint64_t start;
    uint64_t duration;  // never 0
    uint8_t direction_lines;
    uint8_t button_lines;
};

struct OTDiffInputScript {
    OTDiffInputEntry entries[OT_DIFF_MAX_INPUT_ENTRIES];
    uint32_t count;
    uint64_t current_frame;  // frames completed by both machines
};

// Runs the comparison. Both contexts must be ready to run (created, cartridge loaded, reset);
// the generated one is stepped through the dispatcher, the other through the interpreter.
// options and result may be null. True when a limit was reached without a difference.
bool ot_run_differential(OTContext* generated, OTContext* interpreter, const OTDifferentialOptions* options,
                         OTDifferentialResult* result);

// Parses the runner's script into `script` (count and current_frame start at 0). False with the
// failure in `message` (OT_DIFF_MESSAGE_SIZE bytes).
bool ot_diff_parse_input_script(const char* text, OTDiffInputScript* script, char* message);

// Lines of the context's present time into *joypad_word (direction lines low, button lines high),
// with the joypad interrupt for a newly pressed line of a selected group. A null context only
// stores the word (cycle entries then count as at cycle 0).
void ot_diff_apply_input_state(OTDiffInputScript* script, OTContext* ctx, uint16_t* joypad_word);

// Compares the machines in the runner's order; false with the first difference in `message`.
bool ot_diff_compare_contexts(OTContext* generated, OTContext* interpreter, bool compare_memory, char* message);
bool ot_diff_compare_ppu(const OTContext* generated, const OTContext* interpreter, bool compare_buffers,
                         char* message);
// True when the buffers agree over `length` (at least 1) or both are missing.
bool ot_diff_compare_region(const char* name, const uint8_t* generated, const uint8_t* interpreter, size_t length,
                            char* message);

void ot_diff_print_state(FILE* stream, const char* label, OTContext* ctx);
void ot_diff_print_code_bytes(FILE* stream, const char* label, OTContext* ctx, uint16_t address);

// Removes white space at both ends in place; returns the first kept character.
char* ot_diff_trim_ascii(char* text);

// Differential mode of the program entry, after the configuration record is complete: builds both
// machines, runs the comparison and returns the process exit code.
int ot_differential_main(const OTConfig* config, const uint8_t* image, uint64_t image_size, const char* rom_path,
                         const OTRunOptions* options);
