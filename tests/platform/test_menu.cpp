/*
 * Exercises the settings menu and the overlay without a real window or renderer: the actions
 * behind the widgets, the preferences they save, and the windows themselves. The menu works on the
 * application through a table of pointers and callbacks, which here lead to one global host object
 * that logs the window and renderer requests in order. The base fixture gives a test a new host,
 * default settings and no preferences file, then resets the shared state afterwards. A derived
 * fixture adds an ImGui context, so that frames can be built and key states fed in between them.
 */
#include "platform/menu.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/audio_output.h"
#include "platform/binding_editor.h"
#include "platform/input.h"
#include "platform/pacing.h"
#include "platform/persistence_files.h"
#include "platform/prefs.h"
#include "platform/savestate_slots.h"
#include "tests/support/test_cart.h"

namespace fs = std::filesystem;

namespace {

// The sound, slot and control widgets save the preferences: they must land in a temporary
// directory, never in the user's own (SDL reads XDG_DATA_HOME when it first forms the directory).
const TestDataHome g_data_home;

// Reads the file anew on each call, so a check sees what has been saved up to that moment. If
// nothing was saved the result is empty and a search for a setting fails.
std::string prefs_text() {
    std::ifstream in(runtime_preferences_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stand-in host: its state, and a log of the window and renderer operations asked of it.
struct FakeHost {
    uint8_t show_menu = 0;
    uint8_t show_overlay = 0;
    uint8_t fullscreen = 0;
    int32_t scaling_mode = 0;
    int32_t filter_mode = 0;
    int32_t scale = 5;
    uint8_t vsync = 0;
    int32_t palette_idx = 0;
    OTContext* ctx = nullptr;
    bool window = true;
    // When set, a fullscreen request is still logged but the flag keeps its value, as when the
    // system refuses the change.
    bool fullscreen_calls_fail = false;
    std::string log;
};
// The callbacks in the table capture nothing, so they reach their state through this global.
FakeHost g_fake;

// Separates entries with commas but puts none in front of the first: "filter" followed by
// "vsync(0)" gives "filter,vsync(0)".
void note(const char* what) { g_fake.log += g_fake.log.empty() ? what : std::string(",") + what; }

// The pointers stay valid for the whole run: g_fake is assigned over between tests but keeps its
// address.
OTMenuHost fake_host_table() {
    OTMenuHost host = {};
    host.show_menu = &g_fake.show_menu;
    host.show_overlay = &g_fake.show_overlay;
    host.fullscreen = &g_fake.fullscreen;
    host.render_scaling_mode = &g_fake.scaling_mode;
    host.render_filter_mode = &g_fake.filter_mode;
    host.scale = &g_fake.scale;
    host.vsync = &g_fake.vsync;
    host.palette_idx = &g_fake.palette_idx;
    host.registered_ctx = &g_fake.ctx;
    host.set_fullscreen_enabled = [](bool on) {
        // Logged before the refusal is considered, so a test can tell a request that failed from
        // one that was not made.
        note(on ? "fullscreen(1)" : "fullscreen(0)");
        if (!g_fake.fullscreen_calls_fail) g_fake.fullscreen = on ? 1 : 0;
    };
    host.update_game_viewport = [] { note("viewport"); };
    host.update_render_filter = [] { note("filter"); };
    host.apply_window_scale_preset = [] { note("preset"); };
    host.set_renderer_vsync = [](bool on) { note(on ? "vsync(1)" : "vsync(0)"); };
    host.has_window = [] { return g_fake.window; };
    host.get_window_size = [](int* w, int* h) {
        *w = 1280;
        *h = 720;
    };
    return host;
}

// With the read position at 0 the fill level equals the frame count. Tests queue some frames first
// and then look for a level of 0 to see that an action dropped the queued sound.
void fill_ring(uint32_t frames) {
    g_audio_producer_write_pos = frames;
    g_audio_write_pos.store(frames);
    g_audio_read_pos.store(0);
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeHost{};
        const OTMenuHost host = fake_host_table();
        menu_set_host(&host);
        // Comes before the file is removed below, so whatever a test later finds in the
        // preferences was written by that test.
        load_runtime_preferences_from("");
        g_speed_percent = 100;
        g_fast_forward_active = 0;
        g_max_speed_mode = 0;
        g_smooth_lcd_transitions = 1;
        fs::remove(runtime_preferences_path());
    }
    void TearDown() override {
        menu_set_host(nullptr);
        // A test may end with a capture still running, as the one drawing every section does; left
        // alone it would carry over into the next test.
        cancel_binding_capture();
        load_runtime_preferences_from("");
        g_speed_percent = 100;
        g_fast_forward_active = 0;
        g_max_speed_mode = 0;
        g_timing_frame_count = 0;
        fill_ring(0);
    }
};

TEST(MenuScale, interface_scale_follows_the_smaller_side_within_its_limits) {
    const struct {
        float w, h, scale;
    } cases[] = {
        {1280, 720, 1.0f}, {1920, 1080, 1.25f}, {640, 576, 0.95f}, {720, 1280, 1.0f},
        {900, 800, 800.0f / 720.0f}, {0, 720, 1.0f}, {-10, -10, 1.0f}, {4000, 100, 0.95f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.scale, menu_interface_scale(c.w, c.h)) << c.w << "x" << c.h;
}

TEST_F(MenuTest, reset_display_restores_the_defaults_and_resizes_as_the_window_allows) {
    // The log fixes the order of requests as well as their presence. Without a window the
    // fullscreen flag is cleared directly and nothing is resized. With one, fullscreen is left
    // first and only then is the size preset applied; if leaving fails, the flag stays 1 and the
    // viewport is refreshed instead.
    const struct {
        const char* name;
        bool window;
        uint8_t fullscreen;
        bool fullscreen_fails;
        const char* log;
        uint8_t fullscreen_after;
    } cases[] = {
        {"no window", false, 1, false, "filter,vsync(0)", 0},
        {"windowed", true, 0, false, "filter,vsync(0),preset", 0},
        {"leaving fullscreen", true, 1, false, "filter,vsync(0),fullscreen(0),preset", 0},
        {"fullscreen refuses to end", true, 1, true, "filter,vsync(0),fullscreen(0),viewport", 1},
    };
    for (const auto& c : cases) {
        // The host is shared by the cases, so the log of the previous one has to go before the
        // next is compared.
        g_fake.log.clear();
        g_fake.window = c.window;
        g_fake.fullscreen = c.fullscreen;
        g_fake.fullscreen_calls_fail = c.fullscreen_fails;
        // From here on each setting is moved off its default, so finding the default afterwards
        // can only be the work of the reset.
        g_fake.scale = 2;
        g_fake.palette_idx = 2;
        g_fake.vsync = 1;
        g_fake.show_overlay = 1;
        g_fake.scaling_mode = 3;
        g_fake.filter_mode = 1;
        g_speed_percent = 250;
        g_smooth_lcd_transitions = 0;
        g_max_speed_mode = 1;
        // Frames are queued to show that the reset also empties the ring.
        fill_ring(3000);

        menu_reset_display();

        EXPECT_EQ(c.log, g_fake.log) << c.name;
        EXPECT_EQ(c.fullscreen_after, g_fake.fullscreen) << c.name;
        EXPECT_EQ(5, g_fake.scale) << c.name;
        EXPECT_EQ(0, g_fake.palette_idx);
        EXPECT_EQ(0, g_fake.vsync);
        EXPECT_EQ(0, g_fake.show_overlay);
        EXPECT_EQ(0, g_fake.scaling_mode);
        EXPECT_EQ(0, g_fake.filter_mode);
        EXPECT_EQ(100, g_speed_percent);
        EXPECT_EQ(1, g_smooth_lcd_transitions);
        EXPECT_EQ(0, g_max_speed_mode);
        EXPECT_EQ(0u, audio_output_ring_fill()) << c.name;
    }
}

TEST_F(MenuTest, reset_audio_restores_the_sound_defaults_and_saves_them) {
    g_audio_output_enabled = 0;
    g_audio_muted.store(1);
    g_audio_latency_ms = 200;
    g_audio_volume_percent.store(30);
    g_audio_target_device_name = "Gone Device";
    menu_reset_audio();
    EXPECT_EQ(1, g_audio_output_enabled);
    EXPECT_EQ(0, g_audio_muted.load());
    EXPECT_EQ(80u, g_audio_latency_ms);
    EXPECT_EQ(100, g_audio_volume_percent.load());
    EXPECT_EQ("", g_audio_target_device_name);
    // Position 0 is required, not just presence: the saved file has to begin with these five lines
    // in this order.
    EXPECT_EQ(0u, prefs_text().find("audio.enabled=1\naudio.muted=0\naudio.latency_ms=80\n"
                                    "audio.volume_percent=100\naudio.device_name=\n"));
}

TEST_F(MenuTest, latency_change_recomputes_threshold_and_low_water_for_the_open_device) {
    // The threshold is rate times latency over 1000, rounded up: 44100 * 33 / 1000 is 1455.3 and
    // becomes 1456. It is then raised to at least one device buffer, so 882 becomes 2048, and
    // limited from above, so 11025 becomes 8192. The low water mark is half of the result, 728 in
    // the first example.
    const struct {
        uint32_t rate, buffer;
        int latency;
        uint32_t start, low;
    } cases[] = {
        {48000, 1024, 100, 4800, 2400},
        {44100, 2048, 20, 2048, 1024},  // below one device buffer: raised to it
        {44100, 2048, 250, 8192, 4096},  // capped
        {44100, 512, 33, 1456, 728},     // rounded up
    };
    for (const auto& c : cases) {
        g_audio_device_sample_rate = c.rate;
        g_audio_device_buffer_samples = c.buffer;
        // Each case starts with 5000 queued frames, so the empty ring below shows that a latency
        // change discards them.
        fill_ring(5000);
        menu_set_audio_latency(c.latency);
        EXPECT_EQ(c.start, g_audio_start_threshold) << c.latency;
        EXPECT_EQ(c.low, g_audio_low_watermark) << c.latency;
        EXPECT_EQ(0u, audio_output_ring_fill());
        EXPECT_NE(std::string::npos, prefs_text().find("audio.latency_ms=" + std::to_string(c.latency) + "\n"));
    }
    // These describe the device of the last case; left in place, later tests would compute their
    // thresholds from it.
    g_audio_device_sample_rate = 0;
    g_audio_device_buffer_samples = 0;
}

TEST_F(MenuTest, sound_and_slot_widgets_save_as_they_change) {
    const struct {
        // The lambdas capture nothing and so convert to plain function pointers, which lets one
        // table hold every action.
        void (*change)();
        const char* line;
    } cases[] = {
        {[] { menu_set_audio_muted(true); }, "audio.muted=1\n"},
        {[] { menu_set_audio_volume(150); }, "audio.volume_percent=150\n"},
        {[] { menu_set_audio_output_enabled(false); }, "audio.enabled=0\n"},
        {[] { menu_set_active_slot(6); }, "savestate.slot=6\n"},
        {[] { menu_choose_output_device("Desk Speakers"); }, "audio.device_name=Desk Speakers\n"},
        {[] { menu_choose_output_device(nullptr); }, "audio.device_name=\n"},
    };
    // The file is read straight after each change, so a save put off until later would fail. The
    // cases run in order without a reset: the last one clears the device name that the one before
    // it stored.
    for (const auto& c : cases) {
        c.change();
        EXPECT_NE(std::string::npos, prefs_text().find(c.line)) << c.line;
    }
}

TEST_F(MenuTest, choosing_system_default_clears_the_requested_device) {
    g_audio_target_device_name = "Desk Speakers";
    // Null selects the system default, which is stored as an empty name rather than left out of
    // the file.
    menu_choose_output_device(nullptr);
    EXPECT_EQ("", g_audio_target_device_name);
    EXPECT_NE(std::string::npos, prefs_text().find("audio.device_name=\n"));
}

TEST_F(MenuTest, reset_controls_restores_the_default_bindings_and_saves_them) {
    // One binding is removed and another set to the wrong kind, in different tables and slots, so
    // a reset that covers only the keyboard or only the first slot is caught.
    g_keyboard_bindings[OT_INPUT_A][0] = OTInputBinding{OT_BINDING_NONE, 0};
    g_controller_bindings[OT_INPUT_B][1] = OTInputBinding{OT_BINDING_KEY, 9};
    menu_reset_controls();
    // Taken before the defaults are loaded below. That load replaces the binding tables, which
    // then serve as the expected values independently of what the reset left in them.
    const std::string text = prefs_text();
    load_runtime_preferences_from("");  // the defaults
    char value[OT_BINDING_CONFIG_VALUE_MAX];
    binding_to_config_value(g_keyboard_bindings[OT_INPUT_A][0], value);
    EXPECT_NE(std::string::npos, text.find(std::string("keyboard.a.0=") + value + "\n"));
    binding_to_config_value(g_controller_bindings[OT_INPUT_B][1], value);
    EXPECT_NE(std::string::npos, text.find(std::string("controller.b.1=") + value + "\n"));
}

TEST_F(MenuTest, speed_away_from_100_pauses_sound) {
    // Any positive speed other than 100 pauses the sound, slower as well as faster. Zero and
    // negative values do not. Fast forward and maximum speed each pause it even at 100.
    const struct {
        int32_t speed;
        uint8_t fast_forward, max_speed;
        bool paused;
    } cases[] = {
        {100, 0, 0, false}, {150, 0, 0, true}, {10, 0, 0, true}, {0, 0, 0, false},
        {-5, 0, 0, false},  {100, 1, 0, true}, {100, 0, 1, true},
    };
    for (const auto& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(c.paused, menu_audio_paused_by_speed()) << c.speed;
    }
    // The last case leaves maximum speed on, so both flags are cleared before the setters are
    // tried.
    g_fast_forward_active = 0;
    g_max_speed_mode = 0;
    // Changing the speed has to drop these 100 frames.
    fill_ring(100);
    menu_set_speed_percent(300);
    EXPECT_EQ(300, g_speed_percent);
    EXPECT_EQ(0u, audio_output_ring_fill());
    // Switched on to show that resetting the speed ends this mode too, besides restoring 100.
    g_max_speed_mode = 1;
    menu_reset_speed();
    EXPECT_EQ(100, g_speed_percent);
    EXPECT_EQ(0, g_max_speed_mode);
}

TEST_F(MenuTest, delete_slot_reports_each_outcome_and_the_status_follows_the_file) {
    const std::string dir = g_data_home.path + "/saves";
    fs::create_directories(dir);
    ASSERT_TRUE(ot_platform_set_persistence_dir(dir.c_str()));
    OTContext ctx{};
    std::strcpy(ctx.save_id, "menutest");
    // The slot index starts at 0 but messages count from 1, so index 2 is reported as slot 3.
    g_savestate_slot = 2;

    // The fixture leaves the host's context null, which is refused before any file is looked for.
    EXPECT_FALSE(menu_delete_active_slot());
    EXPECT_STREQ("Delete slot 3 failed: No active game context", g_savestate_status);

    g_fake.ctx = &ctx;
    char path[OT_PERSISTENT_PATH_MAX];
    // Uses the same context and index as the active slot, so this is the path that the deletion
    // works on.
    ASSERT_TRUE(sdl_get_savestate_path(path, &ctx, 2));
    EXPECT_FALSE(menu_delete_active_slot());
    EXPECT_STREQ("Delete slot 3 failed: Slot file does not exist", g_savestate_status);
    EXPECT_STREQ("Empty", menu_slot_status(path));

    // The temporary stream closes at the end of the statement, so the file exists on disk before
    // its status is asked for.
    std::ofstream(path) << "state";
    EXPECT_STREQ("Present", menu_slot_status(path));
    EXPECT_TRUE(menu_delete_active_slot());
    EXPECT_EQ("Delete slot 3 succeeded: " + std::string(path), g_savestate_status);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_STREQ("Empty", menu_slot_status(path));

    fs::create_directory(path);  // any file type counts as present
    EXPECT_STREQ("Present", menu_slot_status(path));
    EXPECT_STREQ("Empty", menu_slot_status(""));
    // Takes away the directory made above, so the slot path is free again.
    fs::remove(path);
}

TEST_F(MenuTest, toggles_flip_the_host_flags) {
    menu_toggle();
    EXPECT_EQ(1, g_fake.show_menu);
    EXPECT_TRUE(menu_is_open());
    menu_toggle();
    EXPECT_EQ(0, g_fake.show_menu);
    overlay_toggle();
    // The flag is read both from the host and through the query function, which shows that the two
    // agree on one state.
    EXPECT_EQ(1, g_fake.show_overlay);
    EXPECT_TRUE(overlay_is_shown());
}

TEST_F(MenuTest, quit_clears_the_exit_action_and_posts_a_quit_event) {
    // The event queue needs this subsystem; without it the quit event could not be posted or
    // polled.
    ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_EVENTS));
    // Starts nonzero so that the clearing is visible.
    g_exit_action = 3;
    menu_quit();
    EXPECT_EQ(0, g_exit_action);
    SDL_Event event;
    // The loop drains the whole queue and remembers whether a quit was among the events, since
    // others may come before it.
    bool quit = false;
    while (SDL_PollEvent(&event)) quit = quit || event.type == SDL_QUIT;
    EXPECT_TRUE(quit);
    // SDL counts initialisations, so this balances the call at the top.
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// Both windows drawn with a real ImGui context but no renderer: every section and branch runs.
class MenuDrawTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a settings file in the working directory, which
        // could carry window positions from one run to another.
        io.IniFilename = nullptr;
        // The keyboard tests depend on the first flag: without it arrow keys and Space would not
        // move between widgets or press them.
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        // The key map the SDL2 platform backend installs.
        const struct {
            ImGuiKey key;
            SDL_Scancode scancode;
        } keys[] = {
            {ImGuiKey_Tab, SDL_SCANCODE_TAB},         {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
            {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
            {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
            {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
            {ImGuiKey_End, SDL_SCANCODE_END},         {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
            {ImGuiKey_Delete, SDL_SCANCODE_DELETE},   {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
            {ImGuiKey_Space, SDL_SCANCODE_SPACE},     {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
            {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},   {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
            {ImGuiKey_A, SDL_SCANCODE_A},             {ImGuiKey_C, SDL_SCANCODE_C},
            {ImGuiKey_V, SDL_SCANCODE_V},             {ImGuiKey_X, SDL_SCANCODE_X},
            {ImGuiKey_Y, SDL_SCANCODE_Y},             {ImGuiKey_Z, SDL_SCANCODE_Z},
        };
        // KeyMap tells ImGui which index of KeysDown stands for each key. With scancodes as the
        // indices, a test presses a key by setting KeysDown at its scancode.
        for (const auto& k : keys) io.KeyMap[k.key] = k.scancode;
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Called for its side effect of building the font atlas, which a renderer would normally
        // trigger; NewFrame requires it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::StyleColorsDark();
    }
    // Undoes the setup in reverse: the context goes before the host is withdrawn.
    void TearDown() override {
        ImGui::DestroyContext();
        MenuTest::TearDown();
    }
    // Draws a few frames at a display size; returns whether each window was drawn in the last one.
    void draw(float width, float height, bool* menu_drawn, bool* overlay_drawn) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        // ImGui requires a positive time step once the first frame has passed.
        io.DeltaTime = 1.0f / 60.0f;
        // More than one frame, because ImGui windows may need their first frames to measure their
        // contents before they are shown.
        for (int frame = 0; frame < 3; ++frame) {
            ImGui::NewFrame();
            menu_draw_windows();
            ImGui::Render();
        }
        // The lookup goes by exact title and gives null if the window has never been created. A
        // window from an earlier frame is still found, so Active is checked as well.
        ImGuiWindow* menu = ImGui::FindWindowByName("Vesperline");
        ImGuiWindow* overlay = ImGui::FindWindowByName("Overlay");
        *menu_drawn = menu != nullptr && menu->Active;
        *overlay_drawn = overlay != nullptr && overlay->Active;
        // Both windows can be absent from a frame, but a caller of this helper has to have at
        // least one on screen, since the frame must contain geometry.
        EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
        EXPECT_FLOAT_EQ(menu_interface_scale(width, height), io.FontGlobalScale);
    }
};

TEST_F(MenuDrawTest, the_menu_draws_every_section_and_hides_the_overlay) {
    OTContext ctx{};
    ctx.fallbacks = 3;
    ctx.total_fallbacks = 12;
    ctx.interpreter_entries = 40;
    // One hotspot is marked as used and the counters are nonzero, so the parts of the menu that
    // show them have something to draw.
    ctx.hotspots[0].used = 1;
    ctx.hotspots[0].bank = 0x1F;
    ctx.hotspots[0].pc = 0x4321;
    ctx.hotspots[0].entries = 9;
    g_fake.ctx = &ctx;
    g_fake.show_menu = 1;
    g_fake.show_overlay = 1;
    g_audio_output_devices = {"Desk Speakers", "Headset"};
    // Deliberately not in the device list above, so the selected device is one that cannot be
    // found there.
    g_audio_target_device_name = "Unplugged";
    g_speed_percent = 150;
    std::snprintf(g_savestate_status, sizeof(g_savestate_status), "Save slot 1 succeeded");
    // Leaves a controller capture running for all sizes, so the menu is drawn in that state too.
    begin_binding_capture(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_TOGGLE_MENU, 1);

    // The sizes reach both limits of the interface scale: 1920x1080 is capped at 1.25, while
    // 640x576 and 320x240 are raised to 0.95. Fullscreen is on for two of them.
    const struct {
        float w, h;
        uint8_t fullscreen;
    } sizes[] = {{1280, 720, 0}, {1920, 1080, 1}, {640, 576, 0}, {320, 240, 1}};
    for (const auto& size : sizes) {
        g_fake.fullscreen = size.fullscreen;
        bool menu = false;
        bool overlay = false;
        draw(size.w, size.h, &menu, &overlay);
        EXPECT_TRUE(menu) << size.w;
        EXPECT_FALSE(overlay) << "the overlay stays hidden behind the menu";
    }
    EXPECT_EQ(1, g_fake.show_menu) << "drawing alone closes nothing";
    // The fixture does not reset this list, so it is emptied here for the tests that follow.
    g_audio_output_devices.clear();
}

TEST_F(MenuDrawTest, the_overlay_draws_alone_before_and_after_pacing_starts) {
    OTContext ctx{};
    ctx.total_fallbacks = 1;
    g_fake.ctx = &ctx;
    g_fake.show_overlay = 1;
    // With a count of 5 the totals are 50 and 25, or 10 and 5 per frame. With a count of 0 no
    // frame has been timed and the overlay still has to draw.
    for (uint32_t count : {0u, 5u}) {
        g_timing_frame_count = count;
        g_timing_render_total = 10.0 * count;
        g_timing_vsync_total = 5.0 * count;
        bool menu = false;
        bool overlay = false;
        draw(800, 720, &menu, &overlay);
        EXPECT_FALSE(menu);
        EXPECT_TRUE(overlay) << count;
    }
    g_fake.show_overlay = 0;
    bool menu = true;
    bool overlay = true;
    // Builds this frame by hand because draw() expects geometry, and with both windows off there
    // is none.
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 720);
    ImGui::NewFrame();
    menu_draw_windows();
    ImGui::Render();
    // The menu was not opened in this context, so its window must not exist at all. The overlay
    // does exist from the frames above, so for it only Active tells whether it was drawn.
    menu = ImGui::FindWindowByName("Vesperline") != nullptr;
    overlay = ImGui::FindWindowByName("Overlay")->Active;
    EXPECT_FALSE(menu);
    EXPECT_FALSE(overlay);
}

// Keyboard navigation starts among the settings: the first one is "Fullscreen", and Space switches
// it. While a capture runs the same keys do nothing.
TEST_F(MenuDrawTest, keyboard_navigation_reaches_the_settings_except_during_a_capture) {
    // The capture pass comes first and has to leave the fullscreen flag at 0; the idle pass in the
    // same context then switches it on, which also shows that ending a capture restores
    // navigation.
    for (bool capture : {true, false}) {
        g_fake.log.clear();
        g_fake.show_menu = 1;
        if (capture) begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 0);
        bool menu = false;
        bool overlay = false;
        draw(1280, 720, &menu, &overlay);
        ASSERT_TRUE(menu);
        ImGuiIO& io = ImGui::GetIO();
        // Down and then Up bring the focus back to where it started, on the first setting, and
        // Space presses it.
        const SDL_Scancode presses[] = {SDL_SCANCODE_DOWN, SDL_SCANCODE_UP, SDL_SCANCODE_SPACE};
        for (SDL_Scancode key : presses) {
            // Each key is down for one frame and up for the next, since ImGui detects a press by
            // comparing the state between frames.
            for (bool down : {true, false}) {
                io.KeysDown[key] = down;
                ImGui::NewFrame();
                menu_draw_windows();
                ImGui::Render();
            }
        }
        EXPECT_EQ(capture ? "" : "fullscreen(1)", g_fake.log) << (capture ? "capturing" : "idle");
        // Runs in both passes and ends the capture before the menu is closed and opened again.
        cancel_binding_capture();
        g_fake.show_menu = 0;  // closed for a frame: the next opening starts afresh
        ImGui::NewFrame();
        menu_draw_windows();
        ImGui::Render();
    }
}

// The key that ends a capture reaches ImGui in the next frame; it must not also press the button
// that has keyboard focus.
TEST_F(MenuDrawTest, the_key_ending_a_capture_does_not_press_the_focused_button) {
    g_fake.show_menu = 1;
    bool menu = false;
    bool overlay = false;
    draw(1280, 720, &menu, &overlay);
    ImGuiIO& io = ImGui::GetIO();
    // Changes one key and then builds one frame, so every call is a single step of input as ImGui
    // sees it.
    auto frame = [&](SDL_Scancode key, bool down) {
        io.KeysDown[key] = down;
        ImGui::NewFrame();
        menu_draw_windows();
        ImGui::Render();
    };
    // Leaves the keyboard focus on the first setting, where Space would switch fullscreen.
    for (SDL_Scancode key : {SDL_SCANCODE_DOWN, SDL_SCANCODE_UP}) {
        frame(key, true);
        frame(key, false);
    }
    g_fake.log.clear();
    begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 0);
    // Draws one frame while the capture is active and Space is still up, so the menu has seen the
    // capture running before it ends.
    frame(SDL_SCANCODE_SPACE, false);
    // Ends the capture before ImGui has seen the key. The next frame then brings Space down with
    // no capture active, and that press still has to be ignored.
    commit_binding_capture(OTInputBinding{OT_BINDING_KEY, SDL_SCANCODE_SPACE});
    frame(SDL_SCANCODE_SPACE, true);
    // The release finishes the ignored press; only a fresh press after it counts again.
    frame(SDL_SCANCODE_SPACE, false);
    EXPECT_EQ("", g_fake.log);
    frame(SDL_SCANCODE_SPACE, true);
    frame(SDL_SCANCODE_SPACE, false);
    // A single entry: the second press worked once and the earlier one was not delivered late.
    EXPECT_EQ("fullscreen(1)", g_fake.log) << "navigation works again afterwards";
}

}  // namespace
