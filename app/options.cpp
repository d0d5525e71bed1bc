// Log redirection and option parsing: one table of option names, each row with the action it
// takes on its value.
#include "app/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/os_file.h"
#include "platform/frame_dump.h"
#include "platform/persistence_files.h"
#include "platform/platform.h"
#include "runtime/core/settings.h"
#include "runtime/core/trace.h"

namespace {

// The small layer over the C runtime that the redirection needs: reopen standard output on a
// file, then make the standard-error descriptor share it so both streams keep one file offset.
bool reopen_stdout_on(const char* path, std::string* error) {
    FILE* file = os_open_output_file(path, error);
    if (!file) return false;
    std::fflush(stdout);
    bool ok = dup2(fileno(file), fileno(stdout)) != -1;
    if (!ok && error) *error = std::strerror(errno);
    std::fclose(file);
    return ok;
}

// Why a --save-dir was refused: it is not there, it is no directory, or it takes no files.
const char* save_dir_problem(const char* path) {
    if (path[0] == '\0') return "an empty path names no directory";
    static std::string too_long;
    too_long = ot_persistence_dir_length_problem(path);
    if (!too_long.empty()) return too_long.c_str();
    struct stat st;
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
    return "no file can be created in it";
}

bool share_stdout_with_stderr() { return dup2(fileno(stdout), fileno(stderr)) != -1; }

// Lenient unsigned conversions: leading blanks and a sign accepted, reading stops at the first
// non-digit, text without digits is 0.
uint64_t read_u64(const char* text) { return std::strtoull(text, nullptr, 10); }

uint32_t read_u32(const char* text) {
    uint64_t value = std::strtoull(text, nullptr, 10);
    if (value <= UINT32_MAX) return static_cast<uint32_t>(value);
    // A 32-bit conversion negates a small negative value in 32 bits and saturates anything else.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '-' && (~value + 1) <= UINT32_MAX) return static_cast<uint32_t>(value);
    return UINT32_MAX;
}

double read_ms(const char* text) { return std::strtod(text, nullptr); }

// A tester who lists more frames than a list holds learns how many of them get no file.
void report_left_out_frames(const char* option, int left_out) {
    if (left_out <= 0) return;
    std::fprintf(stderr, "Option %s keeps the first %d frame numbers (%d more ignored)\n", option,
                 int(OT_DUMP_LIST_MAX), left_out);
}

enum OptionKind { kFlag, kValue, kOptionalCount };

// Returns false after printing the failure line.
typedef bool (*OptionAction)(OTRunOptions* o, const char* value);

struct OptionRow {
    const char* name;
    OptionKind kind;
    OptionAction act;
};

const OptionRow kOptions[] = {
    // Cartridge, files and state.
    {"--rom", kValue, [](OTRunOptions* o, const char* v) { o->rom_path = v; return true; }},
    {"--model", kValue, [](OTRunOptions* o, const char* v) { o->model_name = v; return true; }},
    {"--save-dir", kValue, [](OTRunOptions* o, const char* v) { o->save_dir = v; return true; }},
    {"--data-mod", kValue, [](OTRunOptions* o, const char* v) { o->data_mod_path = v; return true; }},
    {"--load-state-file", kValue, [](OTRunOptions* o, const char* v) { o->load_state_path = v; return true; }},
    {"--save-state-file", kValue, [](OTRunOptions* o, const char* v) { o->save_state_path = v; return true; }},
    {"--dump-state", kValue, [](OTRunOptions* o, const char* v) { o->dump_state_path = v; return true; }},
    {"--log-file", kValue, [](OTRunOptions*, const char*) { return true; }},
    {"--rtc-unix-time", kValue,
     [](OTRunOptions* o, const char* v) {
         char* end = nullptr;
         uint64_t seconds = std::strtoull(v, &end, 10);
         if (v[0] == '\0' || end == v || *end != '\0') {
             std::fprintf(stderr, "Invalid RTC Unix time: %s\n", v);
             return false;
         }
         o->rtc_override_enabled = true;
         o->rtc_override_unix_time = seconds;
         return true;
     }},
    {"--ignore-rtc-persistence", kFlag, [](OTRunOptions* o, const char*) { return o->ignore_rtc_persistence = true; }},
    {"--native-presentation", kValue,
     [](OTRunOptions* o, const char* v) {
         if (std::strcmp(v, "native") == 0) {
             o->native_presentation = true;
         } else if (std::strcmp(v, "original") == 0) {
             o->native_presentation = false;
         } else {
             std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", v);
             return false;
         }
         return true;
     }},

    // Run mode, limits and input.
    {"--benchmark", kFlag, [](OTRunOptions* o, const char*) { return o->benchmark = true; }},
    {"--headless", kFlag, [](OTRunOptions* o, const char*) { return o->headless = true; }},
    {"--limit", kValue,
     [](OTRunOptions*, const char* v) {
         otrt_instruction_limit = read_u64(v);
         std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(otrt_instruction_limit));
         return true;
     }},
    {"--limit-frames", kValue,
     [](OTRunOptions* o, const char* v) {
         o->frame_limit = read_u64(v);
         std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(o->frame_limit));
         return true;
     }},
    {"--serial-stdout", kFlag, [](OTRunOptions* o, const char*) { return o->serial_stdout = true; }},
    {"--stop-on-serial-verdict", kFlag, [](OTRunOptions* o, const char*) { return o->stop_on_serial_verdict = true; }},
    {"--stop-on-test-breakpoint", kFlag,
     [](OTRunOptions*, const char*) {
         otrt_test_breakpoint_enabled = 1;
         return true;
     }},
    {"--smooth-lcd-transitions", kFlag,
     [](OTRunOptions* o, const char*) {
         o->smooth_lcd_transitions = OT_SMOOTH_LCD_ON;
         return true;
     }},
    {"--no-smooth-lcd-transitions", kFlag,
     [](OTRunOptions* o, const char*) {
         o->smooth_lcd_transitions = OT_SMOOTH_LCD_OFF;
         return true;
     }},
    {"--input", kValue,
     [](OTRunOptions* o, const char* v) {
         o->input_script = v;
         if (!ot_platform_set_input_script(v)) {
             std::fprintf(stderr, "Invalid input script\n");
             return false;
         }
         return true;
     }},
    {"--record-input", kValue,
     [](OTRunOptions*, const char* v) {
         ot_platform_set_input_record_file(v);
         return true;
     }},
    {"--dump-frames", kValue,
     [](OTRunOptions*, const char* v) {
         report_left_out_frames("--dump-frames", ot_platform_set_dump_frames(v));
         return true;
     }},
    {"--dump-present-frames", kValue,
     [](OTRunOptions*, const char* v) {
         report_left_out_frames("--dump-present-frames", ot_platform_set_dump_present_frames(v));
         return true;
     }},
    {"--screenshot-prefix", kValue,
     [](OTRunOptions*, const char* v) {
         ot_platform_set_screenshot_prefix(v);
         return true;
     }},

    // Diagnostics and reports.
    {"--trace", kFlag,
     [](OTRunOptions*, const char*) {
         otrt_trace_enabled = 1;
         std::printf("Trace enabled\n");
         return true;
     }},
    {"--trace-entries", kValue,
     [](OTRunOptions*, const char* v) {
         otrt_set_trace_file(v);
         return true;
     }},
    {"--log-slow-frames", kValue, [](OTRunOptions* o, const char* v) { o->log_slow_frames_ms = read_ms(v); return true; }},
    {"--log-slow-vsync", kValue, [](OTRunOptions* o, const char* v) { o->log_slow_vsync_ms = read_ms(v); return true; }},
    {"--log-frame-fallbacks", kFlag, [](OTRunOptions* o, const char*) { return o->log_frame_fallbacks = true; }},
    {"--log-lcd-transitions", kFlag, [](OTRunOptions* o, const char*) { return o->log_lcd_transitions = true; }},
    {"--report-interpreter-hotspots", kFlag,
     [](OTRunOptions* o, const char*) { return o->report_interpreter_hotspots = true; }},
    {"--interpreter-hotspot-limit", kValue,
     [](OTRunOptions* o, const char* v) { o->interpreter_hotspot_limit = read_u32(v); return true; }},
    {"--report-performance-counters", kFlag,
     [](OTRunOptions* o, const char*) { return o->report_performance_counters = true; }},
    {"--debug-performance", kFlag, [](OTRunOptions* o, const char*) { return o->debug_performance = true; }},
    {"--estimate-visibility-regions", kFlag, [](OTRunOptions*, const char*) { return true; }},
    {"--scalar-timer", kFlag, [](OTRunOptions* o, const char*) { return o->scalar_timer = true; }},
    {"--eager-audio", kFlag, [](OTRunOptions* o, const char*) { return o->eager_audio = true; }},
    {"--no-audio", kFlag, [](OTRunOptions* o, const char*) { return o->no_audio = true; }},
    {"--audio-stats", kFlag, [](OTRunOptions* o, const char*) { return o->audio_stats = true; }},
    {"--debug-audio", kFlag, [](OTRunOptions* o, const char*) { return o->debug_audio = true; }},
    {"--debug-audio-seconds", kValue,
     [](OTRunOptions* o, const char* v) { o->debug_audio_seconds = read_u32(v); return true; }},
    {"--debug-audio-trace", kFlag, [](OTRunOptions* o, const char*) { return o->debug_audio_trace = true; }},

    // Differential comparison.
    {"--differential", kOptionalCount,
     [](OTRunOptions* o, const char* v) {
         o->differential = true;
         if (v != nullptr) {
             o->differential_steps = read_u64(v);
             o->differential_steps_explicit = true;
         }
         return true;
     }},
    {"--differential-frames", kValue,
     [](OTRunOptions* o, const char* v) { o->differential_frames = read_u64(v); return true; }},
    {"--differential-state", kValue,
     [](OTRunOptions* o, const char* v) { o->differential_state_path = v; return true; }},
    {"--differential-log", kValue,
     [](OTRunOptions* o, const char* v) { o->differential_log_interval = read_u64(v); return true; }},
    {"--differential-no-memory", kFlag,
     [](OTRunOptions* o, const char*) {
         o->differential_compare_memory = false;
         return true;
     }},
    {"--differential-log-fallbacks", kFlag,
     [](OTRunOptions* o, const char*) { return o->differential_log_fallbacks = true; }},
    {"--differential-fail-on-fallback", kFlag,
     [](OTRunOptions* o, const char*) { return o->differential_fail_on_fallback = true; }},
    {"--differential-inject-mismatch", kValue,
     [](OTRunOptions* o, const char* v) { o->differential_inject_mismatch = read_u64(v); return true; }},
};

// An argument that begins with a hyphen (more than the hyphen alone) is meant as an option.
bool looks_like_option(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

// The arguments the log scan reads as "--log-file" values, in order. It looks at every argument
// on its own, so a log option the parser reads as another option's value still redirects.
std::vector<int> log_file_value_indexes(int argc, char** argv) {
    std::vector<int> indexes;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--log-file") == 0) indexes.push_back(++i);
    }
    return indexes;
}

const OptionRow* find_option(const char* argument) {
    for (const OptionRow& row : kOptions) {
        if (std::strcmp(row.name, argument) == 0) return &row;
    }
    return nullptr;
}

}  // namespace

OTRunOptions ot_default_run_options(void) {
    OTRunOptions o{};
    o.model_name = "auto";
    o.smooth_lcd_transitions = OT_SMOOTH_LCD_UNSET;
    o.interpreter_hotspot_limit = 8;
    o.debug_audio_seconds = 10;
    o.differential_steps = 10000;
    o.differential_log_interval = 1000;
    o.differential_compare_memory = true;
    return o;
}

bool ot_redirect_log_file(int argc, char** argv) {
    std::vector<int> values = log_file_value_indexes(argc, argv);
    if (values.empty() || argv[values.back()][0] == '\0') return true;
    const char* path = argv[values.back()];
    std::string error;
    if (!reopen_stdout_on(path, &error)) {
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection: %s\n", path, error.c_str());
        return false;
    }
    if (!share_stdout_with_stderr()) {
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        std::fflush(stdout);
        return false;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    otrt_log_file_active = 1;
    return true;
}

bool ot_parse_run_options(int argc, char** argv, OTRunOptions* options) {
    const std::vector<int> log_values = log_file_value_indexes(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const OptionRow* row = find_option(argv[i]);
        if (row == nullptr) {
            // Parsing stays lenient: what matches no option is ignored, but it is named, or a typo
            // in a limit would pass unnoticed. What follows a misspelt option, unless it looks
            // like an option, is taken as its value and named with it. A bare word is most often
            // a cartridge named without --rom: the run would ask for a cartridge, or start the one
            // --rom names, and never say why the word did nothing. The log file the log scan took
            // is no bare word.
            if (!looks_like_option(argv[i])) {
                if (std::find(log_values.begin(), log_values.end(), i) != log_values.end()) continue;
                std::fprintf(stderr, "Unknown argument %s (ignored; the cartridge is named with --rom)\n", argv[i]);
            } else if (i + 1 < argc && !looks_like_option(argv[i + 1])) {
                std::fprintf(stderr, "Unknown option %s (ignored, with the value %s after it)\n", argv[i],
                             argv[i + 1]);
                ++i;
            } else {
                std::fprintf(stderr, "Unknown option %s (ignored)\n", argv[i]);
            }
            continue;
        }
        const char* value = nullptr;
        if (row->kind == kValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Option %s needs a value (ignored)\n", argv[i]);
                continue;
            }
            value = argv[++i];
        } else if (row->kind == kOptionalCount) {
            if (i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
        }
        if (!row->act(options, value)) return false;
    }
    // An empty --save-dir is refused as every unusable directory is, not taken as no --save-dir.
    if (options->save_dir != nullptr &&
        (options->save_dir[0] == '\0' || !ot_platform_set_persistence_dir(options->save_dir))) {
        // An empty path is shown quoted, so that the line still shows what was given.
        const char* shown = options->save_dir[0] != '\0' ? options->save_dir : "\"\"";
        std::fprintf(stderr, "Invalid save directory: %s: %s\n", shown, save_dir_problem(options->save_dir));
        return false;
    }
    return true;
}
