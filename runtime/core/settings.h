// Process-wide run-time settings, set from the command line before a context runs.
#pragma once

#include <cstdint>

// The program is linked as one: its own code reads these directly, not through the table of
// addresses a shared library would need.
#pragma GCC visibility push(hidden)

extern uint8_t otrt_trace_enabled;
extern const char* otrt_trace_filename;
extern uint8_t otrt_test_breakpoint_enabled;
extern uint8_t otrt_benchmark_fast_tick_enabled;
extern uint8_t otrt_force_eager_audio;
// The host takes the sound unit's samples whenever they come (a headless run drops them): the open
// sound span then runs on past the samples that fall due inside it, and is handed over where
// something looks at the unit (its registers, a divider write, a speed switch, a savestate) and at
// the end of every run. The samples, the unit's state and everything the program sees are the same
// as with a hand-over at every sample; only the moment the host receives a sample moves, to the end
// of the run at the latest. The sound trace, which prints the guest cycle at its samples, keeps the
// hand-over at every sample.
extern uint8_t otrt_audio_late_samples;
extern uint8_t otrt_force_scalar_timer;
extern uint64_t otrt_instruction_limit;
extern uint64_t otrt_instruction_count;
extern void (*otrt_instruction_limit_callback)(void);
extern uint8_t otrt_rgb_framebuffer_enabled;
extern uint8_t otrt_log_lcd_transitions;
// Output goes into a log file (--log-file): lines of detail that would only crowd a terminal (the
// later successful battery and clock-record saves of a run) are printed there too.
extern uint8_t otrt_log_file_active;

// Button lines written by the host layer, active low.
extern uint8_t g_joypad_dpad;
extern uint8_t g_joypad_buttons;

#pragma GCC visibility pop

// Counts one call toward the instruction limit; at the limit prints the time-advance line,
// calls the callback and ends the process with status 0.
void otrt_count_instruction_limit(void);
