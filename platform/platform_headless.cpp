// Headless host: no window, no sound output, no waiting. It keeps what the loops and the option
// parser rely on (frame and present counts, the timing record, the smooth-LCD flag, frame dumps,
// input scripts and recording, the persistence files) so the windowed host can take its place
// without any change to the callers.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/frame_dump.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/persistence_files.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr int kPixels = 160 * 144;
constexpr uint32_t kLcdOffColour = 0xFFE0F8D0;

uint8_t g_benchmark_mode = 0;
int32_t g_scale = 5;
OTContext* g_registered_ctx = nullptr;
int32_t g_frame_count = 0;
uint64_t g_present_count = 0;
uint32_t g_last_guest_framebuffer[kPixels];
uint8_t g_last_guest_framebuffer_valid = 0;
uint32_t g_lcd_off_framebuffer[kPixels];
bool g_lcd_off_framebuffer_filled = false;
OTPlatformTiming g_last_timing = {};
uint8_t g_smooth_lcd_transitions = 1;
int32_t g_exit_action = 0;

bool is_true_text(const char* value) {
    static const char* const kTrue[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    if (value == nullptr) return false;
    for (const char* t : kTrue) {
        if (std::strcmp(value, t) == 0) return true;
    }
    return false;
}

// Nothing is drawn, but presents are counted and frame dumps are written as with a window.
void present_picture(const uint32_t* picture, bool guest_frame) {
    if (picture == nullptr) return;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        if (picture != g_last_guest_framebuffer) {
            std::memcpy(g_last_guest_framebuffer, picture, sizeof(g_last_guest_framebuffer));
        }
        g_last_guest_framebuffer_valid = 1;
    }
    frame_dump_on_present(picture, guest_frame, g_frame_count, g_present_count);
    g_last_timing.upload_ms = 0.0;
    g_last_timing.compose_ms = 0.0;
    g_last_timing.present_ms = 0.0;
    g_last_timing.render_ms = 0.0;
}

}  // namespace

extern "C" {

void ot_platform_set_benchmark_mode(int enabled) { g_benchmark_mode = enabled != 0 ? 1 : 0; }

bool ot_platform_init(int scale) {
    if (!g_benchmark_mode) g_benchmark_mode = is_true_text(std::getenv("VESPER_BENCHMARK")) ? 1 : 0;
    g_scale = scale < 1 ? 1 : (scale > 8 ? 8 : scale);
    g_exit_action = 0;
    g_frame_count = 0;
    g_present_count = 0;
    g_last_guest_framebuffer_valid = 0;
    g_last_timing = OTPlatformTiming{};
    ot_input_reset_lines();
    ot_platform_choose_default_persistence_dir();
    return true;
}

// Battery RAM and the clock record go through the host's files; without sound output there is no
// sample sink, and the serial slot is left to the program entry.
void ot_platform_register_context(OTContext* ctx) {
    g_registered_ctx = ctx;
    OTPlatformCallbacks callbacks = {};
    callbacks.load_battery_ram = sdl_load_battery_ram;
    callbacks.save_battery_ram = sdl_save_battery_ram;
    callbacks.load_rtc = sdl_load_rtc_data;
    callbacks.save_rtc = sdl_save_rtc_data;
    ot_set_platform_callbacks(ctx, &callbacks);
}

void ot_platform_shutdown(void) {
    ot_input_shutdown();
    g_registered_ctx = nullptr;
}

// No window events; the input script and the recording still follow the guest.
bool ot_platform_poll_events(OTContext* ctx) {
    ot_input_poll(ctx, static_cast<uint64_t>(g_frame_count));
    return true;
}

void ot_platform_render_frame(const uint32_t* framebuffer) { present_picture(framebuffer, true); }

void ot_platform_present_framebuffer(const uint32_t* framebuffer) {
    present_picture(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : framebuffer, false);
}

void ot_platform_render_lcd_off_frame(void) {
    if (!g_lcd_off_framebuffer_filled) {
        for (uint32_t& pixel : g_lcd_off_framebuffer) pixel = kLcdOffColour;
        g_lcd_off_framebuffer_filled = true;
    }
    present_picture(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

void ot_platform_vsync(uint32_t cycles) {
    g_last_timing.vsync_cycles = cycles == 0 ? kFrameCycles : cycles;
    g_last_timing.vsync_ms = 0.0;
}

void ot_platform_get_timing_info(OTPlatformTiming* timing) {
    if (timing != nullptr) *timing = g_last_timing;
}

int ot_platform_get_exit_action(void) { return g_exit_action; }

int ot_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions; }

void ot_platform_set_smooth_lcd_transitions(int enabled) { g_smooth_lcd_transitions = enabled != 0 ? 1 : 0; }

bool ot_platform_set_input_script(const char* text) { return input_script_install(text); }

void ot_platform_set_input_record_file(const char* path) { input_record_set_file(path); }

void ot_platform_set_dump_frames(const char* list) { frame_dump_set_frames(list); }

void ot_platform_set_dump_present_frames(const char* list) { frame_dump_set_present_frames(list); }

void ot_platform_set_screenshot_prefix(const char* prefix) { frame_dump_set_prefix(prefix); }

}  // extern "C"
