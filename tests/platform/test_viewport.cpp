// Picture placement for the four scaling modes, including windows smaller than the picture and
// sizes a minimised window reports.
#include <gtest/gtest.h>

#include "platform/viewport.h"

namespace {

// Each table row goes through compute_game_viewport, and the four fields of the result are
// compared with the row's expected rectangle. One row covers one mode and window size, so a new
// placement rule needs only a new row. The mode is a plain int32_t so that rows can also hold
// numbers outside the named modes.
struct ViewportCase {
    const char* name;
    int32_t mode;
    int32_t window_w, window_h;
    OTViewport expected;
};

// With a native size of 160x144, a 500x300 window fits 3 times across but only 2 times down, so
// the picture is 320x288 at ((500-320)/2, (300-288)/2) = (90, 6). Aspect fit at 800x600 gives
// 600*160/144 = 666.7, rounded to 667, and half the 133 left over is cut to 66. Aspect fill at
// 801x600 gives height 721, and -121/2 is cut toward zero to -60.
const ViewportCase kCases[] = {
    {"pixel_perfect_uses_the_largest_whole_multiple", OT_SCALING_PIXEL_PERFECT, 500, 300, {90, 6, 320, 288}},
    {"pixel_perfect_exact_fit", OT_SCALING_PIXEL_PERFECT, 800, 720, {0, 0, 800, 720}},
    {"pixel_perfect_never_below_one_times", OT_SCALING_PIXEL_PERFECT, 100, 100, {-30, -22, 160, 144}},
    {"aspect_fit_rounds_to_nearest", OT_SCALING_ASPECT_FIT, 800, 600, {66, 0, 667, 600}},
    {"aspect_fit_barely_larger_than_native", OT_SCALING_ASPECT_FIT, 161, 145, {0, 0, 161, 145}},
    {"aspect_fit_tiny_window_keeps_one_pixel", OT_SCALING_ASPECT_FIT, 1, 1, {0, 0, 1, 1}},
    {"aspect_fit_one_pixel_wide_tall_window", OT_SCALING_ASPECT_FIT, 1, 10000, {0, 4999, 1, 1}},
    {"aspect_fill_overflows_and_is_centred", OT_SCALING_ASPECT_FILL, 800, 600, {0, -60, 800, 720}},
    {"aspect_fill_negative_offset_rounds_toward_zero", OT_SCALING_ASPECT_FILL, 801, 600, {0, -60, 801, 721}},
    {"aspect_fill_tiny_window_keeps_one_pixel", OT_SCALING_ASPECT_FILL, 1, 1, {0, 0, 1, 1}},
    {"stretch_takes_the_window", OT_SCALING_STRETCH, 800, 600, {0, 0, 800, 600}},
    {"zero_size_counts_as_native", OT_SCALING_STRETCH, 0, 0, {0, 0, 160, 144}},
    {"negative_width_counts_as_native", OT_SCALING_PIXEL_PERFECT, -5, 300, {0, 78, 160, 144}},
    {"negative_height_counts_as_native", OT_SCALING_STRETCH, 1, -3, {0, 0, 1, 144}},
    {"zero_size_aspect_fit", OT_SCALING_ASPECT_FIT, 0, 0, {0, 0, 160, 144}},
    {"unknown_mode_behaves_as_pixel_perfect", 7, 500, 300, {90, 6, 320, 288}},
    {"negative_mode_behaves_as_pixel_perfect", -1, 1000, 1000, {20, 68, 960, 864}},
};

TEST(Viewport, places_the_picture_for_every_mode_and_degenerate_size) {
    for (const ViewportCase& c : kCases) {
        // The arguments are mode, width, height. A width of -5 is replaced by 160 on its own while
        // the height of 300 stays, giving y = (300-144)/2 = 78.
        OTViewport v = compute_game_viewport(c.mode, c.window_w, c.window_h);
        EXPECT_EQ(c.expected.x, v.x) << c.name;
        EXPECT_EQ(c.expected.y, v.y) << c.name;
        EXPECT_EQ(c.expected.w, v.w) << c.name;
        EXPECT_EQ(c.expected.h, v.h) << c.name;
    }
}

// The names are looked up through the mode constants, so changing the order of the array or of the
// constants without the other fails here.
TEST(Viewport, mode_names_in_menu_order) {
    EXPECT_STREQ("Pixel Perfect", g_render_scaling_mode_names[OT_SCALING_PIXEL_PERFECT]);
    EXPECT_STREQ("Aspect Fit", g_render_scaling_mode_names[OT_SCALING_ASPECT_FIT]);
    EXPECT_STREQ("Aspect Fill", g_render_scaling_mode_names[OT_SCALING_ASPECT_FILL]);
    EXPECT_STREQ("Stretch", g_render_scaling_mode_names[OT_SCALING_STRETCH]);
}

}  // namespace
