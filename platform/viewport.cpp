// Scaling of the console picture into the window.
#include "platform/viewport.h"

#include <algorithm>

namespace {
// Chooses a size for the console picture from the scaling mode and centres it in the window,
// working from its arguments alone.
constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 144;
}  // namespace

// Indexed by scaling mode, so the order must follow the enum.
const char* const g_render_scaling_mode_names[OT_SCALING_MODE_COUNT] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill",
                                                                         "Stretch"};

OTViewport compute_game_viewport(int32_t mode, int32_t window_width, int32_t window_height) {
    // A minimised or not yet sized window reports zero; the picture then keeps its native size.
    int32_t ww = window_width > 0 ? window_width : kWidth;
    int32_t wh = window_height > 0 ? window_height : kHeight;
    double fx = (double)ww / kWidth;
    double fy = (double)wh / kHeight;
    int32_t w = 0;
    int32_t h = 0;
    switch (mode) {
        case OT_SCALING_ASPECT_FIT:
        case OT_SCALING_ASPECT_FILL: {
            // The smaller factor keeps the whole picture visible and the larger one covers the
            // window. At 800 by 600 the factors are 5 and 4.17: fit gives 667 by 600, fill gives
            // 800 by 720 with y at -60.
            double s = mode == OT_SCALING_ASPECT_FIT ? std::min(fx, fy) : std::max(fx, fy);
            if (!(s > 0.0)) s = 1.0;
            w = (int32_t)(s * kWidth + 0.5);
            h = (int32_t)(s * kHeight + 0.5);
            break;
        }
        case OT_SCALING_STRETCH:
            w = ww;
            h = wh;
            break;
        default: {
            // Integer division finds the largest whole factor that fits: 800 by 600 gives min(5,
            // 4) = 4, so 640 by 576. A window smaller than the picture gives 0, which is raised to
            // 1 and lets the picture overhang.
            int32_t k = std::min(ww / kWidth, wh / kHeight);
            if (k == 0) k = 1;
            w = kWidth * k;
            h = kHeight * k;
            break;
        }
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return OTViewport{(ww - w) / 2, (wh - h) / 2, w, h};
}
