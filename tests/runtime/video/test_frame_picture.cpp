// The 32-bit picture handed over with a finished frame: each pixel is its 15-bit colour converted,
// whether it sits in a long run of one colour or among changing ones.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "runtime/core/tick.h"
#include "runtime/state/savestate.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

// Every pixel of the 32-bit picture is its colour converted; else how many are not, and the first.
::testing::AssertionResult every_pixel_converted(const OTPpu* p) {
    size_t wrong = 0, first_wrong = 0;
    for (size_t i = 0; i < 160 * 144; ++i)
        if (p->rgb_framebuffer[i] != ppu_rgb555_to_argb(p->color_framebuffer[i]) && wrong++ == 0) first_wrong = i;
    if (wrong == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels, the first at pixel " << first_wrong;
}

TEST(FramePicture, every_pixel_of_a_finished_frame_is_its_colour_converted) {
    otrt_rgb_framebuffer_enabled = 1;
    ContextPtr ctx(ot_context_create(Quenmarsh_default_config()));
    ASSERT_TRUE(ctx);
    std::vector<uint8_t> image = build_test_cart(TestCart());
    ASSERT_TRUE(Quenmarsh_init(ctx.get(), image.data(), image.size()));
    OTContext* c = ctx.get();

    ot_write8(c, 0xFF40, 0x00);  // LCD off while video memory is filled
    // Tile 0: rows of one shade (long runs across the screen) between rows that change every
    // pixel or every few pixels.
    const uint8_t rows[8][2] = {{0x00, 0x00}, {0xFF, 0x00}, {0x5A, 0x33}, {0x00, 0xFF},
                                {0xF0, 0x0F}, {0xFF, 0xFF}, {0x81, 0x7E}, {0x18, 0x24}};
    for (int r = 0; r < 8; ++r) {
        ot_write8(c, (uint16_t)(0x8000 + 2 * r), rows[r][0]);
        ot_write8(c, (uint16_t)(0x8001 + 2 * r), rows[r][1]);
    }
    for (uint16_t a = 0x9800; a < 0x9C00; ++a) ot_write8(c, a, 0);
    ot_write8(c, 0xFF47, 0xE4);
    ot_write8(c, 0xFF43, 3);     // a scroll that puts runs across the four-pixel boundaries
    ot_write8(c, 0xFF40, 0x91);  // LCD on, background from 0x8000

    // The first frame after the LCD is switched on is not shown; take the second.
    int frames = 0;
    for (uint32_t guard = 0; guard < 4 * 70224 && frames < 2; guard += 4) {
        ot_tick(c, 4);
        if (c->frame_done) {
            ++frames;
            c->frame_done = 0;
            if (frames < 2) ppu_clear_frame_ready(c->ppu);
        }
    }
    ASSERT_EQ(frames, 2);
    const OTPpu* p = c->ppu;
    size_t distinct = 0;
    for (size_t i = 1; i < 160 * 144; ++i) distinct += p->color_framebuffer[i] != p->color_framebuffer[i - 1];
    EXPECT_TRUE(every_pixel_converted(p));
    EXPECT_GT(distinct, 1000u);  // the picture has many colour changes, not one flat colour
}

// A state restored in the middle of a frame brings its own colour picture: the frame's end
// converts the whole picture again rather than taking the colours drawn before the restore, of
// lines the restored frame does not draw again.
TEST(FramePicture, a_frame_finished_after_a_restore_is_converted_whole) {
    otrt_rgb_framebuffer_enabled = 1;
    ContextPtr ctx(ot_context_create(Quenmarsh_default_config()));
    ASSERT_TRUE(ctx);
    std::vector<uint8_t> image = build_test_cart(TestCart());
    ASSERT_TRUE(Quenmarsh_init(ctx.get(), image.data(), image.size()));
    OTContext* c = ctx.get();

    ot_write8(c, 0xFF40, 0x00);
    for (int r = 0; r < 8; ++r) {
        ot_write8(c, (uint16_t)(0x8000 + 2 * r), 0x0F);  // tile 0: colours 0 and 1
        ot_write8(c, (uint16_t)(0x8001 + 2 * r), 0x3C);
        ot_write8(c, (uint16_t)(0x8010 + 2 * r), 0xFF);  // tile 1: colour 3
        ot_write8(c, (uint16_t)(0x8011 + 2 * r), 0xFF);
    }
    for (uint16_t a = 0x9800; a < 0x9C00; ++a) ot_write8(c, a, 0);
    ot_write8(c, 0xFF47, 0xE4);
    ot_write8(c, 0xFF40, 0x91);

    // Runs to the next frame's end (taking the frame) or to line `line` of the frame.
    auto run_until = [c](int line) {
        for (uint32_t guard = 0; guard < 3 * 70224; guard += 4) {
            ot_tick(c, 4);
            if (line < 0 && c->frame_done) {
                c->frame_done = 0;
                ppu_clear_frame_ready(c->ppu);
                return true;
            }
            if (line >= 0 && ot_read8(c, 0xFF44) == line) return true;
        }
        return false;
    };
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(run_until(-1));
    ASSERT_TRUE(run_until(72));
    std::vector<uint8_t> state;
    ASSERT_TRUE(ot_context_save_state_buffer(c, &state));
    // The picture changes: every map entry now shows tile 1.
    for (uint16_t a = 0x9800; a < 0x9C00; ++a) ot_write8(c, a, 1);
    ASSERT_TRUE(run_until(-1));
    for (int f = 0; f < 2; ++f) ASSERT_TRUE(run_until(-1));
    ASSERT_TRUE(run_until(72));
    ASSERT_EQ(ot_context_load_state_buffer(c, state.data(), state.size()), OT_SAVESTATE_OK);
    ASSERT_TRUE(run_until(-1));

    const OTPpu* p = c->ppu;
    EXPECT_TRUE(every_pixel_converted(p));
    // The restored frame shows tile 0 (colours 0 and 3 in one row), as drawn before the state was
    // taken, not the flat tile 1 drawn after it.
    EXPECT_NE(p->color_framebuffer[0], p->color_framebuffer[4]);
    EXPECT_NE(p->color_framebuffer[160 * 10], p->color_framebuffer[160 * 10 + 4]);
}

}  // namespace
