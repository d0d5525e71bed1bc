// The host layer as the program entry and the frame loops see it. Every call has C linkage so
// that the headless build and the windowed build are interchangeable without touching the loops.
#pragma once

#include <cstdint>

#include "runtime/core/context.h"

// Timings of the last presentation and the last pacing call, in milliseconds.
struct OTPlatformTiming {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_ms;
    uint32_t vsync_cycles;
};
static_assert(sizeof(OTPlatformTiming) == 48, "OTPlatformTiming is a 48-byte record");

extern "C" {

// Life cycle. Setters below may be called before ot_platform_init; the host keeps their values.
void ot_platform_set_benchmark_mode(int enabled);
bool ot_platform_init(int scale);
void ot_platform_register_context(OTContext* ctx);
void ot_platform_shutdown(void);
// False when a window would not be seen: SDL finds no display and would fall back to one of its
// off-screen video drivers. Headless mode (set or from the environment) and a video driver named
// in SDL_VIDEODRIVER are the caller's own choice and count as available. Call before
// ot_platform_init.
bool ot_platform_display_available(void);
// Whether the started host shows a window (false headless, in benchmark mode and before start).
bool ot_platform_has_window(void);

// Per slice: host events and scripted input; false when the user asked to quit.
bool ot_platform_poll_events(OTContext* ctx);

// Presentation of counted guest frames, which the frame loops use: a finished frame, and the
// LCD-off picture for a frame's worth of cycles with the LCD off (headless, or with smooth LCD
// transitions off).
void ot_platform_render_frame(const uint32_t* framebuffer);
void ot_platform_render_lcd_off_guest_frame(void);
// The two uncounted presents: the screen shown again while the guest frame number stays (the last
// guest frame once there is one, else the picture given, or the LCD-off picture). They are kept
// as part of the host's interface, but nothing in the program calls them now: the frame loops
// count every frame's worth of cycles as a frame (below), and only the host's tests present this
// way. --dump-present-frames would number such presents apart from the guest frames.
void ot_platform_present_framebuffer(const uint32_t* framebuffer);
void ot_platform_render_lcd_off_frame(void);
// A frame's worth of cycles in which no frame finished, in the window with smooth LCD transitions:
// counted, numbered and dumped as a guest frame with the picture the machine made (`drawn`, the
// frame buffer as far as the video unit drew it; the LCD-off picture when null), as a headless
// run counts it, but shown as a slow frame is: the last finished frame while the host holds one,
// so that the screen does not flash blank while the game turns the LCD off and on.
void ot_platform_render_unfinished_frame(const uint32_t* drawn);
// Re-presentations show the last guest frame, so the host keeps a copy of every guest frame's
// picture (on unless turned off). A caller that never re-presents (the headless frame loop)
// turns it off and saves the copy; a re-presentation then shows the picture it is given.
void ot_platform_set_keep_last_frame(int enabled);

// Pacing for a number of guest cycles (0 means one console frame) and the timing record.
void ot_platform_vsync(uint32_t cycles);
void ot_platform_get_timing_info(OTPlatformTiming* timing);
int ot_platform_get_exit_action(void);

int ot_platform_get_smooth_lcd_transitions(void);
void ot_platform_set_smooth_lcd_transitions(int enabled);

// Settings handed over while the options are read.
bool ot_platform_set_persistence_dir(const char* path);
bool ot_platform_set_input_script(const char* text);
void ot_platform_set_input_record_file(const char* path);
// The frame-dump lists keep their first 100 numbers; these return how many more were left out.
int ot_platform_set_dump_frames(const char* list);
int ot_platform_set_dump_present_frames(const char* list);
void ot_platform_set_screenshot_prefix(const char* prefix);

}  // extern "C"
