// The command line of one run: log redirection, the option table and the parsed options.
#pragma once

#include <cstdint>

// Smooth-LCD choice from the command line; unset keeps the host's own setting.
enum OTSmoothLcdChoice : int8_t { OT_SMOOTH_LCD_UNSET = -1, OT_SMOOTH_LCD_OFF = 0, OT_SMOOTH_LCD_ON = 1 };

// Everything the start-up, the loops and the differential runner read after parsing. Text
// fields point into the argument vector.
struct OTRunOptions {
    // Cartridge, files and state.
    const char* rom_path;
    const char* model_name;
    const char* save_dir;
    const char* data_mod_path;
    const char* load_state_path;
    const char* save_state_path;
    const char* dump_state_path;
    bool rtc_override_enabled;
    uint64_t rtc_override_unix_time;
    bool ignore_rtc_persistence;
    bool native_presentation;

    // Run mode, limits and input.
    bool benchmark;
    bool headless;
    uint64_t frame_limit;
    bool serial_stdout;
    bool stop_on_serial_verdict;
    OTSmoothLcdChoice smooth_lcd_transitions;
    const char* input_script;

    // Diagnostics and reports.
    double log_slow_frames_ms;
    double log_slow_vsync_ms;
    bool log_frame_fallbacks;
    bool log_lcd_transitions;
    bool report_interpreter_hotspots;
    uint32_t interpreter_hotspot_limit;
    bool report_performance_counters;
    bool debug_performance;
    bool scalar_timer;
    bool eager_audio;
    bool no_audio;
    bool audio_stats;
    bool debug_audio;
    uint32_t debug_audio_seconds;
    bool debug_audio_trace;

    // Differential comparison.
    bool differential;
    uint64_t differential_steps;
    bool differential_steps_explicit;
    uint64_t differential_frames;
    const char* differential_state_path;
    uint64_t differential_log_interval;
    bool differential_compare_memory;
    bool differential_log_fallbacks;
    bool differential_fail_on_fallback;
    uint64_t differential_inject_mismatch;
};

// The defaults of every option.
OTRunOptions ot_default_run_options(void);

// Redirects both standard streams into the last "--log-file" path, unbuffered. False after
// printing why; true also when no redirection was asked for.
bool ot_redirect_log_file(int argc, char** argv);

// Reads the options after the program name into `options` (which starts from the defaults),
// performing the at-once actions and echo lines as it goes, then checks "--save-dir". An unknown
// option, a value option without its value, or a bare word (neither an option nor a value) is
// named in a warning line and ignored.
// False after printing the failure line.
bool ot_parse_run_options(int argc, char** argv, OTRunOptions* options);
