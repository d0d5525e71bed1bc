// The settings menu and the overlay, two Dear ImGui windows drawn over the game picture during a
// present. Neither keeps settings of its own: every widget edits the host's state in place, and the
// sound, slot and control widgets save the preferences file as they change.
#pragma once

#include <cstdint>

#include "platform/viewport.h"
#include "runtime/core/context.h"

// What the menu needs of the window and renderer side of the host. The host hands over the
// addresses of its state and its operations once at start-up; a null state pointer leaves the
// menu its own stand-in value, a null operation does nothing.
struct OTMenuHost {
    uint8_t* show_menu;
    uint8_t* show_overlay;
    uint8_t* fullscreen;
    int32_t* render_scaling_mode;
    int32_t* render_filter_mode;
    int32_t* scale;  // window size preset 1-8
    uint8_t* vsync;
    int32_t* palette_idx;
    OTContext** registered_ctx;

    void (*set_fullscreen_enabled)(bool on);
    void (*update_game_viewport)(void);
    void (*update_render_filter)(void);
    void (*apply_window_scale_preset)(void);
    void (*set_renderer_vsync)(bool on);
    bool (*has_window)(void);
    void (*get_window_size)(int* width, int* height);
    void (*get_game_viewport)(OTViewport* viewport);
};
// Copies the table; null forgets the host (every pointer back to the stand-ins).
void menu_set_host(const OTMenuHost* host);

// Flags as the host's state holds them.
bool menu_is_open(void);
bool overlay_is_shown(void);
void menu_set_open(bool open);
// The input layer's toggle_menu and toggle_overlay hooks.
void menu_toggle(void);
void overlay_toggle(void);

// Interface scale for a display: 1 when the smaller side is not positive, else side/720 within
// 0.95-1.25.
float menu_interface_scale(float display_width, float display_height);

// Per present, between ImGui's NewFrame and Render: sets the font scale, then draws the menu when
// it is open, else the overlay when it is shown.
void menu_draw_windows(void);
void render_settings_menu(void);
void render_overlay(void);

// The widget effects, callable without drawing.
void menu_reset_display(void);
void menu_reset_audio(void);
void menu_reset_speed(void);
void menu_set_speed_percent(int percent);
void menu_set_audio_latency(int latency_ms);
void menu_set_audio_output_enabled(bool enabled);
void menu_set_audio_muted(bool muted);
void menu_set_audio_volume(int percent);
// Null or empty: the system default.
void menu_choose_output_device(const char* name);
void menu_set_active_slot(int slot_index);
bool menu_delete_active_slot(void);
void menu_reset_controls(void);
void menu_quit(void);

// "Present" when the path names anything (of any file type), "Empty" otherwise.
const char* menu_slot_status(const char* path);
// Whether the speed setting keeps sound paused: max speed, fast forward, or a positive speed other than 100.
bool menu_audio_paused_by_speed(void);
