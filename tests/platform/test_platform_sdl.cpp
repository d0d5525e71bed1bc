// The SDL host on SDL's off-screen drivers: headless start-up, callbacks, frame counting and
// dumps without a window; with a window on the dummy video driver and the software renderer,
// the picture read back from the renderer at the viewport, black borders and palette recolour;
// window events.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio_output.h"
#include "platform/frame_dump.h"
#include "platform/pacing.h"
#include "platform/persistence_files.h"
#include "platform/platform_sdl.h"
#include "runtime/video/ppu.h"
#include "tests/support/test_cart.h"

namespace {

constexpr int kPixels = 160 * 144;

// A path that cannot be opened gives an empty vector, not an error, so a missing dump is caught by
// the size check in dumped_picture.
std::vector<uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixel bytes of a dumped image as ARGB values with full alpha.
std::vector<uint32_t> dumped_picture(const std::string& path) {
    std::vector<uint8_t> bytes = read_all(path);
    std::vector<uint32_t> out;
    // A 160 by 144 binary PPM has the 15 header bytes "P6\n160 144\n255\n" and 160 * 144 * 3 =
    // 69120 colour bytes. A file of another size, or a missing one, comes back as an empty
    // picture, which no full picture equals.
    if (bytes.size() != 15u + 69120u) return out;
    // The step of three takes one red, green and blue triple at a time, starting right after the
    // header.
    for (size_t i = 15; i + 2 < bytes.size(); i += 3) {
        out.push_back(0xFF000000u | (uint32_t)bytes[i] << 16 | (uint32_t)bytes[i + 1] << 8 | bytes[i + 2]);
    }
    return out;
}

// Each named dump in `dir` holds its picture.
struct DumpedPicture {
    // Both pointers are borrowed: the name is a literal and the picture belongs to the test, so it
    // has to outlive the expect_dumps call.
    const char* name;
    const std::vector<uint32_t>* picture;
};
// EXPECT rather than ASSERT lets the check go on after a bad dump, so one run names every file
// that is missing or differs.
void expect_dumps(const std::string& dir, std::initializer_list<DumpedPicture> files) {
    for (const DumpedPicture& e : files) EXPECT_EQ(*e.picture, dumped_picture(dir + "/" + e.name)) << e.name;
}

// Every test starts from SDL's off-screen drivers and a process with no host running.
struct HostTest : ::testing::Test {
    // The fixture object is destroyed after TearDown has run, so the host shuts down while this
    // member still exists.
    TestTempDir dir;
    // The drivers are chosen through the environment, which SDL reads when it initialises, so this
    // has to be done before a test calls start. The host's settings are globals that outlive a
    // test and are put back here too.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        // A value inherited from the shell would turn the window tests headless and leave g_window
        // null.
        unsetenv("VESPER_BENCHMARK");
        // Preferences and persistence files stay inside the test's directory.
        setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
        setenv("HOME", dir.path.c_str(), 1);
        ASSERT_TRUE(ot_platform_set_persistence_dir(dir.path.c_str()));
        ot_platform_set_benchmark_mode(0);
        g_palette_idx = 0;
        g_render_scaling_mode = OT_SCALING_PIXEL_PERFECT;
        frame_dump_set_frames("");
        frame_dump_set_present_frames("");
        // The prefix is a path without an ending; the host appends the rest, so guest frame 1
        // lands in the test's directory as shot_00001.ppm.
        frame_dump_set_prefix((dir.path + "/shot").c_str());
    }
    // This runs even when an ASSERT has left the test early, so no window or registered context
    // reaches the next test. Some tests have already shut the host down themselves, so a second
    // shutdown must stay harmless.
    void TearDown() override {
        ot_platform_shutdown();
        ot_platform_set_benchmark_mode(0);
        // SetUp does not touch this setting, so the test that turns it off depends on this line to
        // turn it on again for those that follow.
        ot_platform_set_keep_last_frame(1);
        frame_dump_set_prefix("screenshot");
        g_palette_idx = 0;
        unsetenv("VESPER_BENCHMARK");
    }
    // Starts the host and keeps what it wrote to stderr in init_err, for checks and for failure
    // messages. GoogleTest allows one stderr capture at a time, so this must not be called while a
    // test is capturing stderr itself.
    bool start(int scale) {
        testing::internal::CaptureStderr();
        bool ok = ot_platform_init(scale);
        init_err = testing::internal::GetCapturedStderr();
        return ok;
    }
    // Holds the stderr text of the latest start only; a test that starts the host several times
    // has to check it before the next start.
    std::string init_err;
};

TEST_F(HostTest, headless_is_chosen_by_the_flag_or_a_true_environment_value) {
    // Spelling matters for the environment value: "yes" and "ON" select headless mode while "Yes"
    // does not. A null env stands for a variable that is not set.
    struct Case {
        int flag;
        const char* env;
        bool headless;
    } cases[] = {{1, nullptr, true}, {0, "1", true},     {0, "yes", true}, {0, "ON", true},
                 {0, "0", false},    {0, "Yes", false},  {0, "", false},   {0, nullptr, false}};
    for (const Case& c : cases) {
        if (c.env != nullptr) {
            setenv("VESPER_BENCHMARK", c.env, 1);
        } else {
            unsetenv("VESPER_BENCHMARK");
        }
        ot_platform_set_benchmark_mode(c.flag);
        ASSERT_TRUE(start(5)) << init_err;
        // Headless mode is recognised by three signs that must agree with the table: no window,
        // SDL's video subsystem not initialised, and no start-up messages from SDL.
        EXPECT_EQ(c.headless, g_window == nullptr) << (c.env ? c.env : "unset");
        EXPECT_EQ(c.headless, SDL_WasInit(SDL_INIT_VIDEO) == 0) << (c.env ? c.env : "unset");
        EXPECT_EQ(c.headless, init_err.find("[SDL] Initializing SDL...\n[SDL] SDL initialized.\n") == std::string::npos)
            << init_err;
        // Shutting down inside the loop makes the next row judge its own start, not a window left
        // from this one.
        ot_platform_shutdown();
        ot_platform_set_benchmark_mode(0);
    }
}

// A null value removes the variable, which is a different state from setting it to an empty
// string.
void set_or_unset(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// Without any display SDL would fall back to an off-screen driver; that counts as no display
// unless the caller chose headless mode or named the driver.
TEST_F(HostTest, display_is_missing_only_when_sdl_would_fall_back_off_screen_unasked) {
    struct Case {
        const char* behaviour;
        int flag;
        const char* benchmark_env;
        const char* driver_env;
        bool available;
    } cases[] = {
        {"no_display_at_all", 0, nullptr, nullptr, false},
        {"headless_flag", 1, nullptr, nullptr, true},
        {"headless_from_the_environment", 0, "yes", nullptr, true},
        {"driver_named_by_the_caller", 0, nullptr, "dummy", true},
    };
    // SDL's X11 and Wayland drivers find their server through these variables, so removing them
    // imitates a machine without a display even when the tests run on a desktop.
    const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : kDisplayVariables) {
        // The value is copied into a string before unsetenv, because the pointer from getenv need
        // not stay valid once the environment changes.
        if (const char* value = getenv(name)) saved.push_back({name, value});
        unsetenv(name);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour);
        ot_platform_set_benchmark_mode(c.flag);
        set_or_unset("VESPER_BENCHMARK", c.benchmark_env);
        // SetUp has named the dummy driver, so the rows with a null driver_env must take that name
        // away again; otherwise each row would count as a driver named by the caller.
        set_or_unset("SDL_VIDEODRIVER", c.driver_env);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.available, ot_platform_display_available());
        // Asking about the display must leave no trace: nothing on stderr, and the video subsystem
        // not left initialised for the start that may follow.
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(0u, SDL_WasInit(SDL_INIT_VIDEO));
    }
    // Only variables that existed before are put back. The loop above uses EXPECT and not ASSERT,
    // so a failed row cannot skip this step and leave later tests without them.
    for (const auto& variable : saved) setenv(variable.first.c_str(), variable.second.c_str(), 1);
}

TEST_F(HostTest, registering_installs_the_sample_sink_and_persistence_callbacks) {
    ot_platform_set_benchmark_mode(1);
    ASSERT_TRUE(start(5));
    OTContext* ctx = ot_context_create(Quenmarsh_default_config());
    ASSERT_NE(nullptr, ctx);
    ot_platform_register_context(ctx);
    EXPECT_EQ(g_registered_ctx, ctx);
    // The reserved and serial slots must stay null after registration; the other slots are
    // compared by address with the host's own functions.
    EXPECT_EQ(nullptr, ctx->callbacks.reserved0);
    EXPECT_EQ(&on_audio_sample, ctx->callbacks.sample_sink);
    EXPECT_EQ(nullptr, ctx->callbacks.reserved2);
    EXPECT_EQ(nullptr, ctx->callbacks.serial_sink);
    EXPECT_EQ(&sdl_load_battery_ram, ctx->callbacks.load_battery_ram);
    EXPECT_EQ(&sdl_save_battery_ram, ctx->callbacks.save_battery_ram);
    EXPECT_EQ(&sdl_load_rtc_data, ctx->callbacks.load_rtc);
    EXPECT_EQ(&sdl_save_rtc_data, ctx->callbacks.save_rtc);
    // The host lets go of the context here, before it is destroyed below, so g_registered_ctx does
    // not point at freed memory.
    ot_platform_shutdown();
    EXPECT_EQ(nullptr, g_registered_ctx);
    // With the table emptied, the context holds no pointer to the host's save functions while it
    // is being destroyed.
    ctx->callbacks = OTPlatformCallbacks{};
    ot_context_destroy(ctx);
}

TEST_F(HostTest, headless_counts_presents_and_dumps_guest_frames_and_re_presents) {
    ot_platform_set_benchmark_mode(1);
    ASSERT_TRUE(start(5));
    std::vector<uint32_t> first(kPixels, 0xFF112233u), second(kPixels, 0xFF445566u);
    // One pixel differs from the rest, so a dump written in the wrong pixel order would not match,
    // as it could with a plain fill.
    second[0] = 0xFF000001u;
    frame_dump_set_frames("1,2");
    // This list names guest frames, not presents. Guest frame 0 covers present 1, and guest frame
    // 2 covers presents 4, 5 and 6; presents 2 and 3 belong to guest frame 1 and are left out.
    frame_dump_set_present_frames("0,2");
    testing::internal::CaptureStdout();
    ot_platform_present_framebuffer(nullptr);  // nothing to show yet: not even counted
    ot_platform_render_lcd_off_frame();        // present 1, before any guest frame
    ot_platform_render_frame(first.data());    // frame 1, present 2
    ot_platform_present_framebuffer(nullptr);  // present 3 shows frame 1 again
    ot_platform_render_frame(second.data());   // frame 2, present 4
    ot_platform_present_framebuffer(first.data());  // present 5: the last guest frame, not the argument
    ot_platform_render_lcd_off_frame();        // present 6: the last guest frame again
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(2, g_frame_count);
    // Seven calls were made, but the first had no picture to show, so six presents are counted.
    EXPECT_EQ(6u, g_present_count);

    std::vector<uint32_t> lcd_off(kPixels, 0xFFE0F8D0u);
    expect_dumps(dir.path, {
        {"shot_guest_00000_present_000001.ppm", &lcd_off}, {"shot_00001.ppm", &first},
        {"shot_00002.ppm", &second},                       {"shot_guest_00002_present_000004.ppm", &second},
        {"shot_guest_00002_present_000005.ppm", &second},  {"shot_guest_00002_present_000006.ppm", &second},
    });
    EXPECT_EQ(std::string::npos, out.find("present_000003")) << "frame 1 is not in the present list";
    OTPlatformTiming timing;
    ot_platform_get_timing_info(&timing);
    // Headless presents draw nothing, so no render time is reported.
    EXPECT_EQ(0.0, timing.render_ms);
}

// The headless frame loop never shows a frame again and turns keeping the last one off: guest
// frames are counted and dumped as before, and a re-presentation shows the picture it is given.
TEST_F(HostTest, without_the_last_frame_kept_guest_frames_dump_alike_and_re_presents_show_their_own_picture) {
    ot_platform_set_benchmark_mode(1);
    // Set before start, as the host would otherwise keep the last guest frame and show that in
    // place of the given picture.
    ot_platform_set_keep_last_frame(0);
    ASSERT_TRUE(start(5));
    std::vector<uint32_t> first(kPixels, 0xFF112233u), given(kPixels, 0xFF445566u);
    first[0] = 0xFF000001u;
    frame_dump_set_frames("1");
    // Again these are guest frame numbers. Only guest frame 1 ever arrives, and all three presents
    // happen under it, so each of them is dumped.
    frame_dump_set_present_frames("1,2,3");
    testing::internal::CaptureStdout();
    // One call gives two dumps of the same picture: one for the guest frame and one for its
    // present.
    ot_platform_render_frame(first.data());         // frame 1, present 1
    ot_platform_present_framebuffer(given.data());  // present 2
    // A guest frame has been shown already, yet the LCD-off fill appears, because no last frame
    // was kept to take its place.
    ot_platform_render_lcd_off_frame();             // present 3
    // The text is not needed, but the capture has to be ended, since GoogleTest does not allow a
    // second one to begin while it is open.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, g_frame_count);
    EXPECT_EQ(3u, g_present_count);

    std::vector<uint32_t> lcd_off(kPixels, 0xFFE0F8D0u);
    expect_dumps(dir.path, {
        {"shot_00001.ppm", &first},
        {"shot_guest_00001_present_000001.ppm", &first},
        {"shot_guest_00001_present_000002.ppm", &given},
        {"shot_guest_00001_present_000003.ppm", &lcd_off},
    });
}

// Reads the whole window back from the renderer as 0xRRGGBB values.
std::vector<uint32_t> read_window(int* w, int* h) {
    // The size comes from the renderer and is handed back through w and h, so callers index the
    // result with the real row length.
    SDL_GetRendererOutputSize(g_renderer, w, h);
    std::vector<uint32_t> pixels((size_t)*w * *h);
    // A null rectangle means the whole output, and the last argument is the row length in bytes,
    // four for each ARGB pixel.
    SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), *w * 4);
    // The alpha byte is dropped, so expected values must be masked to 24 bits before they are
    // compared with this result.
    for (uint32_t& p : pixels) p &= 0xFFFFFFu;
    return pixels;
}

TEST_F(HostTest, window_shows_the_picture_at_the_viewport_with_black_borders) {
    ASSERT_TRUE(start(2)) << init_err;
    ASSERT_NE(nullptr, g_window);
    EXPECT_NE(std::string::npos, init_err.find("[SDL] Creating window...\n[SDL] Window created.\n"
                                               "[SDL] Creating renderer...\n"));
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(320, w);
    EXPECT_EQ(288, h);
    SDL_SetWindowSize(g_window, 500, 300);
    // The host learns of the new size from the window event, so the viewport is right only after
    // polling.
    ASSERT_TRUE(ot_platform_poll_events(nullptr));
    // The largest whole scale that fits 500 by 300 is 2, as 3 would need a height of 432. The
    // picture is then 320 by 288, which leaves (500 - 320) / 2 = 90 and (300 - 288) / 2 = 6 as
    // borders.
    EXPECT_EQ(90, g_game_viewport.x);
    EXPECT_EQ(6, g_game_viewport.y);
    EXPECT_EQ(320, g_game_viewport.w);
    EXPECT_EQ(288, g_game_viewport.h);

    std::vector<uint32_t> picture(kPixels);
    for (int y = 0; y < 144; ++y) {
        // Red holds the column plus one and green the row plus one, so every pixel is unique and
        // none is black. A shift by a single pixel, or picture spilling into a border, therefore
        // shows up.
        for (int x = 0; x < 160; ++x) picture[y * 160 + x] = 0xFF000000u | (uint32_t)(x + 1) << 16 | (uint32_t)(y + 1) << 8 | 0x40;
    }
    ot_platform_render_frame(picture.data());
    std::vector<uint32_t> shown = read_window(&w, &h);
    ASSERT_EQ(500, w);
    ASSERT_EQ(300, h);
    int wrong_picture = 0, wrong_border = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            bool inside = x >= 90 && x < 410 && y >= 6 && y < 294;
            // Undoes the offset and the doubling. Window pixel (93, 9) maps to column (93 - 90) /
            // 2 = 1 and row (9 - 6) / 2 = 1, whose colour is 0x020240.
            uint32_t expected = inside ? picture[((y - 6) / 2) * 160 + (x - 90) / 2] & 0xFFFFFFu : 0u;
            if (shown[(size_t)y * w + x] != expected) ++(inside ? wrong_picture : wrong_border);
        }
    }
    EXPECT_EQ(0, wrong_picture) << "nearest scaling doubles every source pixel";
    EXPECT_EQ(0, wrong_border) << "outside the viewport the window is black";
    OTPlatformTiming timing;
    ot_platform_get_timing_info(&timing);
    EXPECT_GT(timing.render_ms, 0.0);
}

// The interface scale is fractional below 1280 by 720 and above; the menu's bitmap font is then
// sampled with filtering, as nearest sampling drops or doubles glyph columns ("Escane").
TEST_F(HostTest, menu_font_is_filtered_so_fractional_interface_scales_stay_legible) {
    // Scale 4 opens a 640 by 576 window, which is below 1280 by 720 and so gives a fractional
    // interface scale.
    ASSERT_TRUE(start(4)) << init_err;
    g_show_menu = 1;
    std::vector<uint32_t> picture(kPixels, 0xFF000000u);
    ot_platform_render_frame(picture.data());
    // The flag is a global that SetUp does not reset, so it is cleared before an ASSERT can leave
    // the test.
    g_show_menu = 0;
    EXPECT_FLOAT_EQ(0.95f, ImGui::GetIO().FontGlobalScale);
    SDL_Texture* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID);
    ASSERT_NE(nullptr, font);
    // Starting from the wrong answer means that a query which left mode untouched could not pass
    // the check.
    SDL_ScaleMode mode = SDL_ScaleModeNearest;
    ASSERT_EQ(0, SDL_GetTextureScaleMode(font, &mode));
    EXPECT_EQ(SDL_ScaleModeLinear, mode);
}

TEST_F(HostTest, palettes_recolour_the_monochrome_shades_but_not_the_dump) {
    ASSERT_TRUE(start(1)) << init_err;
    uint32_t shades[4];
    for (int k = 0; k < 4; ++k) shades[k] = ppu_rgb555_to_argb(mk1_palette_rgb555[k]);
    // Four bands of the video unit's shades, a band of the LCD-off colour, a colour pixel band.
    std::vector<uint32_t> picture(kPixels);
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Bands are 27 columns wide: columns 0 to 26 are band 0 and 108 to 134 are band 4.
            // Band 5 takes the remaining 25, from 135 to 159.
            int band = x / 27;
            picture[y * 160 + x] = band < 4 ? shades[band] : (band == 4 ? 0xFFE0F8D0u : 0xFF123456u);
        }
    }
    // Each palette renders one guest frame, so this list has to reach as far as OT_PALETTE_COUNT.
    // A palette beyond the third would have no dump and fail the comparison below.
    frame_dump_set_frames("1,2,3");
    for (int palette = 0; palette < OT_PALETTE_COUNT; ++palette) {
        g_palette_idx = palette;
        testing::internal::CaptureStdout();
        ot_platform_render_frame(picture.data());
        testing::internal::GetCapturedStdout();
        int w = 0, h = 0;
        std::vector<uint32_t> shown = read_window(&w, &h);
        ASSERT_EQ(160, w);
        for (int band = 0; band < 6; ++band) {
            uint32_t expected = picture[band * 27];
            // Palette 0 leaves all colours alone. The others replace shade k with their entry k
            // and the LCD-off colour with entry 0, while band 5, which is no monochrome shade,
            // stays as it is.
            if (palette != 0) {
                if (band < 4) expected = g_palettes[palette][band];
                if (band == 4) expected = g_palettes[palette][0];
            }
            // Samples row 70 near the middle of each band, away from its edges; for band 5 that is
            // column 5 * 27 + 13 = 148. At scale 1 a window pixel is a picture pixel.
            EXPECT_EQ(expected & 0xFFFFFFu, shown[70 * 160 + band * 27 + 13]) << "palette " << palette << " band " << band;
        }
        char name[32];
        // Guest frames count from 1 and palettes from 0, hence the plus one.
        std::snprintf(name, sizeof(name), "/shot_%05d.ppm", palette + 1);
        EXPECT_EQ(picture, dumped_picture(dir.path + name)) << "dumps keep the video unit's colours";
    }
}

// Every present, re-presents included, shows the last guest frame (or the LCD-off picture before
// one) in the palette chosen at that moment.
TEST_F(HostTest, re_presents_show_the_last_frame_in_the_current_palette) {
    ASSERT_TRUE(start(1)) << init_err;
    uint32_t shade1 = ppu_rgb555_to_argb(mk1_palette_rgb555[1]);
    uint32_t shade3 = ppu_rgb555_to_argb(mk1_palette_rgb555[3]);
    // Each picture is a single colour, so one expected value describes the whole window. The
    // ignored picture is not a monochrome shade and would be recognised under any palette.
    std::vector<uint32_t> first(kPixels, shade1), second(kPixels, shade3), ignored(kPixels, 0xFF123456u);
    enum Call { LCD_OFF, FRAME_FIRST, FRAME_SECOND, RE_PRESENT, RE_PRESENT_IGNORED };
    struct Step {
        int palette;
        Call call;
        uint32_t expected;
    } steps[] = {
        {0, LCD_OFF, 0xFFE0F8D0u},                     // before any guest frame: the LCD-off picture
        {2, LCD_OFF, g_palettes[2][0]},                // the same picture, recoloured anew
        {2, FRAME_FIRST, g_palettes[2][1]},
        {2, RE_PRESENT, g_palettes[2][1]},
        {1, RE_PRESENT, g_palettes[1][1]},             // palette changed between re-presents
        {1, LCD_OFF, g_palettes[1][1]},                // the last guest frame, not the LCD-off fill
        {0, LCD_OFF, shade1},
        {0, FRAME_SECOND, shade3},
        {0, RE_PRESENT_IGNORED, shade3},               // the argument only counts before a guest frame
        {1, FRAME_FIRST, g_palettes[1][1]},
        {1, FRAME_FIRST, g_palettes[1][1]},            // the same picture again as a new guest frame
        {1, RE_PRESENT, g_palettes[1][1]},
    };
    int index = 0;
    for (const Step& step : steps) {
        // The palette is changed only by writing the global, so the host has to notice the change
        // at the next present, even when the picture itself is the same.
        g_palette_idx = step.palette;
        switch (step.call) {
            case LCD_OFF: ot_platform_render_lcd_off_frame(); break;
            case FRAME_FIRST: ot_platform_render_frame(first.data()); break;
            case FRAME_SECOND: ot_platform_render_frame(second.data()); break;
            case RE_PRESENT: ot_platform_present_framebuffer(nullptr); break;
            case RE_PRESENT_IGNORED: ot_platform_present_framebuffer(ignored.data()); break;
        }
        int w = 0, h = 0;
        std::vector<uint32_t> shown = read_window(&w, &h);
        ASSERT_EQ((size_t)kPixels, shown.size());
        int wrong = 0;
        // Counting the differing pixels gives one failure per step instead of up to 23040.
        for (uint32_t p : shown) wrong += p != (step.expected & 0xFFFFFFu);
        EXPECT_EQ(0, wrong) << "step " << index;
        ++index;
    }
}

// A frame's worth of cycles without a finished frame in the window (smooth transitions on) is a
// guest frame like any other for the count and the dumps, with the picture the machine made; the
// window shows the last finished frame instead, and keeps it for later re-presents.
TEST_F(HostTest, unfinished_frames_are_counted_and_dumped_as_made_but_show_the_last_finished_frame) {
    ASSERT_TRUE(start(1)) << init_err;
    std::vector<uint32_t> lcd_off(kPixels, 0xFFE0F8D0u), first(kPixels, 0xFF112233u), drawn(kPixels, 0xFF445566u);
    frame_dump_set_frames("1,2,3,4");
    struct Step {
        const char* call;
        const std::vector<uint32_t>* given;  // to the call: the finished frame, or the picture drawn
        bool finished;
        const std::vector<uint32_t>* dumped;  // the frame's dump
        // Written without alpha, since it is compared directly with the masked values from
        // read_window.
        uint32_t shown;
    } steps[] = {
        {"unfinished, LCD off, before any finished frame", nullptr, false, &lcd_off, 0xE0F8D0u},
        {"finished", &first, true, &first, 0x112233u},
        {"unfinished, LCD off", nullptr, false, &lcd_off, 0x112233u},
        {"unfinished, picture drawn so far", &drawn, false, &drawn, 0x112233u},
    };
    // One capture spans the whole loop, because the hash line for frame 4 is looked for at the
    // end. The loop uses no ASSERT, so the capture is sure to be ended.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(steps[i].call);
        const uint32_t* given = steps[i].given != nullptr ? steps[i].given->data() : nullptr;
        if (steps[i].finished) {
            ot_platform_render_frame(given);
        } else {
            ot_platform_render_unfinished_frame(given);
        }
        // Finished and unfinished frames both raise the count by exactly one, which also fixes the
        // number in the dump's name.
        EXPECT_EQ(i + 1, g_frame_count);
        char name[32];
        std::snprintf(name, sizeof(name), "/shot_%05d.ppm", i + 1);
        EXPECT_EQ(*steps[i].dumped, dumped_picture(dir.path + name));
        int w = 0, h = 0;
        std::vector<uint32_t> shown = read_window(&w, &h);
        int wrong = 0;
        for (uint32_t p : shown) wrong += p != steps[i].shown;
        EXPECT_EQ(0, wrong);
    }
    // The frame kept for re-presents is still the finished one.
    ot_platform_present_framebuffer(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("[AUTO] Frame 4 hash: ")) << out;
    // The re-present after the loop shows a picture again but is not a guest frame, so the count
    // stays at 4.
    EXPECT_EQ(4, g_frame_count);
    int w = 0, h = 0;
    std::vector<uint32_t> shown = read_window(&w, &h);
    int wrong = 0;
    for (uint32_t p : shown) wrong += p != 0x112233u;
    EXPECT_EQ(0, wrong);
}

// A picture that covers the whole window is drawn without clearing first; once the viewport
// leaves borders again they are black, not what the earlier picture left there.
TEST_F(HostTest, borders_are_black_after_a_picture_covered_the_window) {
    ASSERT_TRUE(start(2)) << init_err;
    std::vector<uint32_t> picture(kPixels, 0xFF00FF00u);
    struct Step {
        int mode;
        int window_w, window_h;
        bool borders;
    } steps[] = {
        {OT_SCALING_PIXEL_PERFECT, 320, 288, false}, {OT_SCALING_STRETCH, 500, 300, false},
        {OT_SCALING_ASPECT_FILL, 500, 300, false},   {OT_SCALING_PIXEL_PERFECT, 500, 300, true},
        {OT_SCALING_ASPECT_FILL, 500, 300, false},   {OT_SCALING_ASPECT_FIT, 500, 300, true},
    };
    for (const Step& step : steps) {
        g_render_scaling_mode = step.mode;
        SDL_SetWindowSize(g_window, step.window_w, step.window_h);
        ASSERT_TRUE(ot_platform_poll_events(nullptr));
        // From the third step on the window stays at 500 by 300 and only the mode changes. The
        // mode is written straight to the global, so the viewport is worked out again here rather
        // than left to a size event.
        update_game_viewport();
        ot_platform_render_frame(picture.data());
        int w = 0, h = 0;
        std::vector<uint32_t> shown = read_window(&w, &h);
        ASSERT_EQ(step.window_w, w);
        const OTViewport& v = g_game_viewport;
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                bool inside = x >= v.x && x < v.x + v.w && y >= v.y && y < v.y + v.h;
                // The picture is plain green, so green left over from an earlier step that covered
                // the window is counted as wrong in a border.
                wrong += shown[(size_t)y * w + x] != (inside ? 0x00FF00u : 0u);
            }
        }
        EXPECT_EQ(0, wrong) << "mode " << step.mode << " window " << step.window_w << "x" << step.window_h;
        // Covering allows for a viewport larger than the window. Filling 500 by 300 scales the
        // picture to 500 by 450, which reaches past the top and bottom edges.
        bool covered = v.x <= 0 && v.y <= 0 && v.x + v.w >= w && v.y + v.h >= h;
        // Checks the table itself: without it, a step meant to have borders could pass with a
        // viewport that has none.
        EXPECT_EQ(step.borders, !covered) << "mode " << step.mode;
    }
    g_render_scaling_mode = OT_SCALING_PIXEL_PERFECT;
}

TEST_F(HostTest, scale_is_clamped_to_the_presets) {
    // Scales below 1 are treated as 1 and those above 8 as 8, so 9 gives the same 8 * 160 = 1280
    // by 8 * 144 = 1152 window as 8.
    struct Case {
        int scale, w, h;
    } cases[] = {{0, 160, 144}, {-3, 160, 144}, {8, 1280, 1152}, {9, 1280, 1152}};
    for (const Case& c : cases) {
        ASSERT_TRUE(start(c.scale)) << init_err;
        int w = 0, h = 0;
        SDL_GetWindowSize(g_window, &w, &h);
        EXPECT_EQ(c.w, w) << c.scale;
        EXPECT_EQ(c.h, h) << c.scale;
        ot_platform_shutdown();
    }
}

TEST_F(HostTest, closing_this_window_or_quitting_ends_the_run) {
    ASSERT_TRUE(start(1)) << init_err;
    Uint32 id = SDL_GetWindowID(g_window);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    // False belongs to the poll that met the quit event and is not remembered: the poll after the
    // next event returns true again.
    EXPECT_FALSE(ot_platform_poll_events(nullptr));
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = id + 100;
    SDL_PushEvent(&e);
    EXPECT_TRUE(ot_platform_poll_events(nullptr)) << "another window's close is ignored";
    // SDL copies an event when it is pushed, so the same structure can be altered and pushed
    // again.
    e.window.windowID = id;
    SDL_PushEvent(&e);
    EXPECT_FALSE(ot_platform_poll_events(nullptr));
}

TEST_F(HostTest, losing_the_open_sound_device_reopens_the_default) {
    ASSERT_TRUE(start(1)) << init_err;
    // SDL uses device id 0 for a failed open, so a nonzero id shows that there is a device to
    // lose.
    ASSERT_NE(0u, g_audio_device);
    uint32_t before = g_audio_device;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_AUDIODEVICEREMOVED;
    e.adevice.which = before + 50;  // some other device
    SDL_PushEvent(&e);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ot_platform_poll_events(nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "another device's removal leaves ours open";
    EXPECT_EQ(before, g_audio_device);
    e.adevice.which = before;
    SDL_PushEvent(&e);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ot_platform_poll_events(nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    // The new id is not compared with the old one, as SDL may hand out the same number again. The
    // start-up message checked next is what shows that the device was reopened.
    EXPECT_NE(0u, g_audio_device);
    EXPECT_EQ(0u, err.find("[SDL] Audio initialized: 44100 Hz")) << "closed and opened again: " << err;
}

TEST_F(HostTest, the_background_draws_nothing_and_the_foreground_rebuilds_the_texture) {
    ASSERT_TRUE(start(1)) << init_err;
    std::vector<uint32_t> picture(kPixels, 0xFF00FF00u);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_APP_WILLENTERBACKGROUND;
    SDL_PushEvent(&e);
    // Only the background event is queued, so the pump would wait for the foreground: queue
    // both and check the state the first one left through the drawing it prevents.
    SDL_zero(e);
    e.type = SDL_APP_DIDENTERFOREGROUND;
    SDL_PushEvent(&e);
    EXPECT_TRUE(ot_platform_poll_events(nullptr));
    EXPECT_EQ(0, g_app_suspended);
    EXPECT_EQ(1, g_renderer_reset_pending) << "coming back recreates the texture before the next upload";
    // Rendering is what carries out the pending reset, so the flag must be clear afterwards and
    // the picture must have reached the rebuilt texture.
    ot_platform_render_frame(picture.data());
    EXPECT_EQ(0, g_renderer_reset_pending);
    int w = 0, h = 0;
    EXPECT_EQ(0x00FF00u, read_window(&w, &h)[80 * 160 + 80]);

    // The state is set directly here, because polling with only the background event queued would
    // wait for a foreground event.
    set_app_suspended(true);
    std::vector<uint32_t> other(kPixels, 0xFFFF0000u);
    ot_platform_render_frame(other.data());
    OTPlatformTiming timing;
    ot_platform_get_timing_info(&timing);
    EXPECT_EQ(0.0, timing.render_ms) << "nothing is drawn in the background";
    EXPECT_EQ(2, g_frame_count) << "but the frame is counted";
    // The flag is global, so it is cleared before the next test expects its frames to be drawn.
    set_app_suspended(false);
}

TEST_F(HostTest, window_title_shows_the_frame_number_every_sixty_frames) {
    ASSERT_TRUE(start(1)) << init_err;
    std::vector<uint32_t> picture(kPixels, 0xFF000000u);
    EXPECT_STREQ("Vesperline", SDL_GetWindowTitle(g_window));
    // Presents count even before any guest frame: after 29 the title is unchanged, and the 30th
    // brings the first new text.
    for (int i = 0; i < 29; ++i) ot_platform_render_lcd_off_frame();
    EXPECT_STREQ("Vesperline", SDL_GetWindowTitle(g_window));
    ot_platform_render_lcd_off_frame();
    EXPECT_STREQ("Vesperline - Starting... (1)", SDL_GetWindowTitle(g_window));
    // These are presents 31 to 89 and guest frames 1 to 59. Present 60 falls among them and must
    // not alter the title; guest frame 60, which is present 90, does.
    for (int i = 0; i < 59; ++i) ot_platform_render_frame(picture.data());
    EXPECT_STREQ("Vesperline - Starting... (1)", SDL_GetWindowTitle(g_window));
    ot_platform_render_frame(picture.data());
    EXPECT_STREQ("Vesperline - Frame 60", SDL_GetWindowTitle(g_window));
    ot_platform_present_framebuffer(nullptr);  // present 91
    // Together with the call above this makes 30 re-presents, up to present 120. No guest frame
    // has arrived since number 60, so the title keeps that number and adds the working note.
    for (int i = 0; i < 29; ++i) ot_platform_present_framebuffer(nullptr);
    EXPECT_STREQ("Vesperline - Frame 60 (Working...)", SDL_GetWindowTitle(g_window));
}

}  // namespace
