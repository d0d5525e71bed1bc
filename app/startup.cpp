// Start-up in the order the later steps rely on: the host's callbacks are installed before the
// cartridge is loaded (so battery RAM and the clock record are read), the serial sink after
// them (so nothing overwrites it), the data modification and the savestate after the cartridge.
#include "app/startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/differential.h"
#include "app/file_dialog.h"
#include "app/frame_loop.h"
#include "app/output.h"
#include "app/stop_signal.h"
#include "os/os_file.h"
#include "platform/persistence_files.h"
#include "platform/platform.h"
#include "quenmarsh_routines.h"
#include "runtime/core/settings.h"
#include "runtime/core/timer.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/interpreter.h"
#include "runtime/sound/audio.h"
#include "runtime/sound/audio_stats.h"
#include "runtime/state/data_mod.h"
#include "runtime/state/persistence.h"
#include "runtime/state/savestate.h"
#include "runtime/state/state_json.h"

namespace {

constexpr int kWindowScale = 5;

bool read_whole_file(FILE* file, const char* path, uint8_t** image, uint64_t* size) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "Failed to open ROM file: %s: %s\n", path, std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno));
        return false;
    }
    // The size is taken in 64 bits so that a huge file is refused, never wrapped or truncated.
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::fprintf(stderr, "Failed to read ROM file: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    off_t end = ftello(file);
    if (end < 1) {
        std::fprintf(stderr, "ROM file is empty: %s\n", path);
        return false;
    }
    uint64_t length = static_cast<uint64_t>(end);
    if (length > OT_MAX_ROM_SIZE) {
        std::fprintf(stderr, "ROM file is too large: %s (%llu bytes; the largest cartridge holds %llu)\n", path,
                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(OT_MAX_ROM_SIZE));
        return false;
    }
    if (fseeko(file, 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "Failed to read ROM file: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(length));
    if (buffer == nullptr) {
        std::fprintf(stderr, "Failed to allocate memory for ROM\n");
        return false;
    }
    if (std::fread(buffer, 1, length, file) != length) {
        std::fprintf(stderr, "Failed to read ROM file: %s: %s\n", path,
                     std::ferror(file) ? std::strerror(errno) : "the file ended early");
        std::free(buffer);
        return false;
    }
    *image = buffer;
    *size = length;
    return true;
}

void apply_debug_performance(OTRunOptions* o) {
    if (!o->debug_performance) return;
    if (!(o->log_slow_frames_ms > 0.0)) o->log_slow_frames_ms = 1.0;
    if (!(o->log_slow_vsync_ms > 0.0)) o->log_slow_vsync_ms = 0.1;
    std::fprintf(stderr,
                 "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD "
                 "transitions, audio stats)\n",
                 o->log_slow_frames_ms, o->log_slow_vsync_ms);
    o->log_frame_fallbacks = true;
    o->log_lcd_transitions = true;
    o->report_interpreter_hotspots = true;
    o->audio_stats = true;
}

void register_interpreter_summary(OTContext* ctx, const OTRunOptions* o) {
    otrt_interpreter_summary_ctx = ctx;
    otrt_interpreter_summary_limit = o->interpreter_hotspot_limit;
    otrt_interpreter_summary_enabled = 1;
    otrt_instruction_limit_callback = otrt_flush_interpreter_summary;
    if (!otrt_interpreter_summary_atexit_registered) {
        std::atexit(otrt_flush_interpreter_summary);
        otrt_interpreter_summary_atexit_registered = 1;
    }
}

// The image buffer, freed on every way out of the run.
struct FreeImage {
    void operator()(uint8_t* image) const { std::free(image); }
};
using ImageBuffer = std::unique_ptr<uint8_t, FreeImage>;

// A run that must leave every save as it found it: nothing it does reaches the battery or clock
// files any more (the end of the run, the in-play watch and the menu's saves all go through these).
void keep_saves_as_they_are(OTContext* ctx) {
    ctx->callbacks.save_battery_ram = nullptr;
    ctx->callbacks.save_rtc = nullptr;
}

// A refused start writes nothing: the battery RAM it may have loaded goes back unsaved.
void abandon_after_host_start(OTContext* ctx) {
    keep_saves_as_they_are(ctx);
    ot_platform_shutdown();
    ot_context_destroy(ctx);
}

// The ROM size the header names (byte 0x148: 32 KiB shifted left by it), 0 when it names none.
uint64_t header_rom_size(const uint8_t* image, uint64_t size) {
    if (size <= 0x148 || image[0x148] > 8) return 0;
    return uint64_t(0x8000) << image[0x148];
}

// From the parsed options to the end of the run.
int start_run(OTRunOptions* o) {
    std::string chosen_path;
    const char* rom_path = o->rom_path;
    if (rom_path == nullptr) {
        if (!ot_ask_rom_path(&chosen_path)) return 1;
        rom_path = chosen_path.c_str();
    }

    uint8_t* raw_image = nullptr;
    uint64_t image_size = 0;
    if (!ot_read_rom_image(rom_path, &raw_image, &image_size)) return 1;
    ImageBuffer image_buffer(raw_image);
    const uint8_t* image = image_buffer.get();

    // The translated routines answer at their guest addresses from the first step on, in both
    // machines of a differential run.
    if (!Quenmarsh_register_routines()) return 1;

    otrt_force_scalar_timer = o->scalar_timer;
    otrt_force_eager_audio = o->eager_audio;
    apply_debug_performance(o);

    OTConfig config = *Quenmarsh_default_config();
    config.rtc_override_enabled = o->rtc_override_enabled;
    config.rtc_override_unix_time = static_cast<int64_t>(o->rtc_override_unix_time);
    config.ignore_rtc_persistence = o->ignore_rtc_persistence;
    config.native_presentation = o->native_presentation;
    ot_apply_header_facts(image, image_size, &config);
    if (o->rtc_override_enabled) {
        std::printf("[OTRT] RTC Unix time override: %llu\n", static_cast<unsigned long long>(o->rtc_override_unix_time));
    }
    if (o->no_audio || o->benchmark) config.audio_enabled = 0;
    otrt_rgb_framebuffer_enabled = !o->benchmark;
    otrt_benchmark_fast_tick_enabled = o->benchmark;
    if (!ot_choose_model(o->model_name, &config)) return 1;

    if (o->load_state_path != nullptr && o->differential) {
        std::fprintf(stderr, "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        return 1;
    }
    // A run killed while it wrote its end-of-run savestate or state dump left the staged file
    // beside the target; those of processes no longer running go, as the battery files' do.
    ot_remove_abandoned_savestate_staging(o->save_state_path);
    ot_remove_abandoned_state_json_staging(o->dump_state_path);
    if (o->differential) return ot_differential_main(&config, image, image_size, rom_path, o);

    // Without a display SDL would run an invisible window at full speed; say so instead.
    if (!o->headless && !o->benchmark && !ot_platform_display_available()) {
        std::fprintf(stderr, "No display available for the window; start with --headless to run without one\n");
        return 1;
    }

    OTContext* ctx = ot_context_create(&config);
    if (ctx == nullptr) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    // The game's cartridge keeps its files under "Quenmarsh"; any other image under its own id.
    // The load-time code check runs here, once: the load below takes its result as it is.
    char save_id[64];
    ot_save_id_for_image(image, image_size, ot_dispatch_image_holds_translated_code(image, image_size), save_id);
    ot_context_set_save_id(ctx, save_id);
    otrt_log_lcd_transitions = o->log_lcd_transitions;
    if (o->log_frame_fallbacks || o->report_interpreter_hotspots) otrt_dispatch_fallback_tracking_enabled = 1;
    if (o->debug_audio) ot_audio_set_debug(true);
    ot_audio_set_debug_capture_seconds(o->debug_audio_seconds);
    if (o->debug_audio_trace) ot_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(o->audio_stats);

    if (o->headless || o->benchmark) ot_platform_set_benchmark_mode(1);
    // The headless host plays no sound: the sound unit hands its spans over late.
    otrt_audio_late_samples = o->headless ? 1 : 0;
    // The headless frame loop never shows a frame again, so the host need not keep each picture.
    ot_platform_set_keep_last_frame(o->headless ? 0 : 1);
    // Every way the host's start fails says why in a line of its own.
    if (!ot_platform_init(kWindowScale)) {
        ot_context_destroy(ctx);
        return 1;
    }
    // From here on Ctrl-C, SIGTERM and SIGHUP are a window's quit request; a run without one is
    // stopped by any of the three between two slices and ends as at its frame limit. A window
    // never waits for its output to be read.
    bool window = ot_platform_has_window();
    ot_stop_signals_install(window);
    if (window) ot_output_never_wait();
    ot_platform_register_context(ctx);
    // Nor does it take the samples: the host's sink drops every one of them in benchmark mode.
    if (o->headless) ctx->callbacks.sample_sink = nullptr;
    if (o->smooth_lcd_transitions != OT_SMOOTH_LCD_UNSET) {
        ot_platform_set_smooth_lcd_transitions(o->smooth_lcd_transitions == OT_SMOOTH_LCD_ON);
    }
    if (o->serial_stdout) ctx->callbacks.serial_sink = otrt_serial_stdout;

    {
        char id[64];
        ot_context_get_save_id(ctx, id);
        ot_platform_remove_abandoned_staged_files(id);
    }
    // Battery saves are read by the load below and written from then on: the files must be
    // fit to hold a save, and no other running program may write the same ones.
    if (ot_image_keeps_battery_files(image, image_size)) {
        char id[64];
        ot_context_get_save_id(ctx, id);
        if (!ot_platform_claim_battery_files(id, ot_cart_type_has_clock(image[0x147]))) {
            abandon_after_host_start(ctx);
            return 1;
        }
    }

    // A context left without its cartridge would run whatever its empty ROM reads as and end
    // "successfully"; a failed load ends the run instead.
    if (!Quenmarsh_init_after_code_check(ctx, image, image_size)) {
        std::fprintf(stderr, "Failed to load ROM into the console: %s\n", rom_path);
        abandon_after_host_start(ctx);
        return 1;
    }
    // Whether the image is the cartridge the code was translated from, in one line: a user whose
    // copy differs learns why the game runs slower.
    ot_dispatch_report_code_match(stderr, o->report_interpreter_hotspots);
    // A cut image plays what it has, but its progress is not to be trusted over a whole save.
    uint64_t named = header_rom_size(image, image_size);
    if (ot_image_keeps_battery_files(image, image_size) && image_size < named) {
        std::fprintf(stderr,
                     "[OTRT] The image is %llu bytes but its header names %llu; this run writes no battery save or "
                     "clock record\n",
                     static_cast<unsigned long long>(image_size), static_cast<unsigned long long>(named));
        keep_saves_as_they_are(ctx);
    }

    if (o->data_mod_path != nullptr) {
        // A file that cannot be opened is reported with the system's reason, not as a bare I/O error.
        std::string error;
        FILE* probe = os_open_regular_file(o->data_mod_path, &error);
        if (probe == nullptr) {
            std::fprintf(stderr, "Data-mod activation failed: %s: %s\n", o->data_mod_path, error.c_str());
            abandon_after_host_start(ctx);
            return 1;
        }
        std::fclose(probe);
        uint32_t status = otrt_data_mod_load_file(ctx, o->data_mod_path);
        if (status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n", otrt_data_mod_status_string(status));
            abandon_after_host_start(ctx);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n",
                     static_cast<size_t>(otrt_data_mod_entry_count(ctx)));
    }
    if (o->load_state_path != nullptr) {
        // The load says why in one line of its own.
        if (!ot_context_load_state_file(ctx, o->load_state_path)) {
            abandon_after_host_start(ctx);
            return 1;
        }
        std::fprintf(stderr, "[OTRT] Loaded execution state\n");
    }
    if (o->report_interpreter_hotspots) register_interpreter_summary(ctx, o);

    int exit_code;
    if (o->benchmark) {
        ot_benchmark_frames(ctx, o, ot_standard_loop_hooks());
        exit_code = ot_finish_benchmark_run(ctx, o);
    } else {
        ot_frame_loop(ctx, o, ot_standard_loop_hooks());
        // However the window's run ends, the program ends within a few seconds, read or not.
        if (window) ot_output_end_soon();
        exit_code = ot_finish_frame_loop_run(ctx, o);
    }
    // A run stopped by a signal (in the loop, or while it ended) is saved and written as at a
    // frame limit; without a window the process then ends by that signal.
    ot_output_flush();
    ot_end_by_stop_signal();
    return exit_code;
}

}  // namespace

bool ot_read_rom_image(const char* path, uint8_t** image, uint64_t* size) {
    // Only a regular file is an image: a pipe or a device would block the start or never end.
    std::string error;
    FILE* file = os_open_regular_file(path, &error);
    if (file == nullptr) {
        std::fprintf(stderr, "Failed to open ROM file: %s: %s\n", path, error.c_str());
        return false;
    }
    bool read = read_whole_file(file, path, image, size);
    std::fclose(file);
    return read;
}

void ot_apply_header_facts(const uint8_t* image, uint64_t size, OTConfig* config) {
    config->cartridge_supports_mk2 = 0;
    config->cartridge_requires_mk2 = 0;
    if (size < 0x144) return;
    uint8_t colour = image[0x143];
    config->cartridge_supports_mk2 = colour == 0x80 || colour == 0xC0;
    config->cartridge_requires_mk2 = colour == 0xC0;
}

bool ot_choose_model(const char* model_name, OTConfig* config) {
    if (std::strcmp(model_name, "auto") == 0) {
        config->model = config->cartridge_supports_mk2 ? 1 : 0;
        config->mk2_compatibility_mode = 0;
    } else if (std::strcmp(model_name, "mk1") == 0) {
        if (config->cartridge_requires_mk2) {
            std::fprintf(stderr, "MK2-only ROMs cannot run with --model mk1\n");
            return false;
        }
        config->model = 0;
        config->mk2_compatibility_mode = 0;
    } else if (std::strcmp(model_name, "mk2") == 0) {
        config->model = 1;
        config->mk2_compatibility_mode = config->cartridge_supports_mk2 ? 0 : 1;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, mk1, or mk2)\n", model_name);
        return false;
    }
    return true;
}

int Quenmarsh_main(int argc, char** argv) {
    ot_output_keep_standard_descriptors();
    OTRunOptions options = ot_default_run_options();
    // Without arguments the run goes straight to the open-file dialog.
    if (argc > 1 && !ot_redirect_log_file(argc, argv)) return 1;
    ot_output_start();
    if (argc > 1 && !ot_parse_run_options(argc, argv, &options)) return 1;
    return start_run(&options);
}
