// Where the 160 by 144 picture goes inside the window for each scaling mode.
#pragma once

#include <cstdint>

enum {
    OT_SCALING_PIXEL_PERFECT = 0,
    OT_SCALING_ASPECT_FIT = 1,
    OT_SCALING_ASPECT_FILL = 2,
    OT_SCALING_STRETCH = 3,
    OT_SCALING_MODE_COUNT = 4,
};

struct OTViewport {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

extern const char* const g_render_scaling_mode_names[OT_SCALING_MODE_COUNT];

// The picture rectangle for a window of the given size, centred; with Aspect Fill it may start
// left of or above the window (the window crops it). Non-positive sizes count as 160 and 144;
// an unknown mode is treated as Pixel Perfect.
OTViewport compute_game_viewport(int32_t mode, int32_t window_width, int32_t window_height);
