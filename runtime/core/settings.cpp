// Process-wide run-time settings and the instruction limit.
#include "runtime/core/settings.h"

#include <cstdio>
#include <cstdlib>

// Holds the process-wide switches that the run loop and time advance read directly, and ends the
// process when the instruction limit is reached.
uint8_t otrt_trace_enabled = 0;
const char* otrt_trace_filename = nullptr;
uint8_t otrt_test_breakpoint_enabled = 0;
uint8_t otrt_benchmark_fast_tick_enabled = 0;
uint8_t otrt_force_eager_audio = 0;
uint8_t otrt_audio_late_samples = 0;
uint8_t otrt_force_scalar_timer = 0;
uint64_t otrt_instruction_limit = 0;
uint64_t otrt_instruction_count = 0;
void (*otrt_instruction_limit_callback)(void) = nullptr;
uint8_t otrt_rgb_framebuffer_enabled = 1;  // on unless the benchmark turns it off
uint8_t otrt_log_lcd_transitions = 0;
uint8_t otrt_log_file_active = 0;

uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;

void otrt_count_instruction_limit(void) {
    // Zero means no limit; without this return the first call would already count as reaching it.
    if (otrt_instruction_limit == 0) return;
    // With a limit of 3, two calls return here and the third goes on to exit.
    if (++otrt_instruction_count < otrt_instruction_limit) return;
    std::printf("Instruction limit reached (%llu)\n", (unsigned long long)otrt_instruction_limit);
    std::fflush(stdout);
    if (otrt_instruction_limit_callback) otrt_instruction_limit_callback();
    std::exit(0);
}
