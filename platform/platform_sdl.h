// The SDL2 host's window and presentation state, for the host's own modules (settings menu,
// preferences, shortcuts) and its tests. The program entry and the loops use platform.h only.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/viewport.h"

enum { OT_PALETTE_COUNT = 3, OT_SCALE_PRESET_COUNT = 8, OT_RENDER_FILTER_COUNT = 2 };

extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;
extern int32_t g_scale;  // window size preset 1-8
extern int32_t g_windowed_width;
extern int32_t g_windowed_height;
extern uint8_t g_fullscreen;
extern OTViewport g_game_viewport;
extern int32_t g_render_scaling_mode;  // OT_SCALING_*
extern int32_t g_render_filter_mode;   // 0 nearest, 1 linear
extern int32_t g_palette_idx;          // index into g_palettes
extern uint8_t g_vsync;
extern uint8_t g_renderer_reset_pending;
extern int32_t g_frame_count;     // guest frames presented since start-up
extern uint64_t g_present_count;  // presents of any kind since start-up
extern uint8_t g_last_guest_framebuffer_valid;
extern OTContext* g_registered_ctx;
extern uint8_t g_show_menu;
extern uint8_t g_show_overlay;

extern const uint32_t g_palettes[OT_PALETTE_COUNT][4];  // ARGB, lightest first
extern const char* const g_palette_names[OT_PALETTE_COUNT];
extern const char* const g_scale_names[OT_SCALE_PRESET_COUNT];
extern const char* const g_render_filter_names[OT_RENDER_FILTER_COUNT];

// Recomputes g_game_viewport from the window size and scaling mode (on size or mode changes).
void update_game_viewport(void);
// Applies g_render_filter_mode to the texture.
void update_render_filter(void);
// (Re)creates the 160 by 144 streaming texture; false after printing why.
bool recreate_streaming_texture(void);
void set_fullscreen_enabled(bool on);
// Resizes the window to g_scale times the picture (unless fullscreen).
void apply_window_scale_preset(void);
void set_app_suspended(bool suspended);
