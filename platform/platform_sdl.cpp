// The SDL2 host: start-up, window and renderer, event pump, picture presentation and shutdown.
// Windowed, or headless (no window, renderer, sound device or controllers; frame counting and
// frame dumps still run). Sound output, pacing, frame dumps and viewport rules live in their
// own files beside this one.
#include "platform/platform_sdl.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/audio_output.h"
#include "platform/binding_editor.h"
#include "platform/frame_dump.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/menu.h"
#include "platform/pacing.h"
#include "platform/persistence_files.h"
#include "platform/prefs.h"
#include "platform/savestate_slots.h"
#include "platform/viewport.h"
#include "runtime/video/ppu.h"

namespace {
constexpr int kWidth = 160;
constexpr int kHeight = 144;
constexpr int kPixels = kWidth * kHeight;
constexpr uint32_t kLcdOffColor = 0xFFE0F8D0u;
}  // namespace

SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
int32_t g_scale = 5;
int32_t g_windowed_width = 800;
int32_t g_windowed_height = 720;
uint8_t g_fullscreen = 0;
OTViewport g_game_viewport = {0, 0, 800, 720};
int32_t g_render_scaling_mode = OT_SCALING_PIXEL_PERFECT;
int32_t g_render_filter_mode = 0;
int32_t g_palette_idx = 0;
uint8_t g_vsync = 0;
uint8_t g_renderer_reset_pending = 0;
int32_t g_frame_count = 0;
uint64_t g_present_count = 0;
uint8_t g_last_guest_framebuffer_valid = 0;
OTContext* g_registered_ctx = nullptr;
uint8_t g_show_menu = 0;
uint8_t g_show_overlay = 0;

const char* const g_render_filter_names[OT_RENDER_FILTER_COUNT] = {"Nearest", "Linear"};

const uint32_t g_palettes[OT_PALETTE_COUNT][4] = {
    {0xFFE0F8D0u, 0xFF88C070u, 0xFF346856u, 0xFF081820u},
    {0xFFFFFFFFu, 0xFFAAAAAAu, 0xFF555555u, 0xFF000000u},
    {0xFFFFB000u, 0xFFCB4F0Eu, 0xFF800000u, 0xFF330000u},
};
const char* const g_palette_names[OT_PALETTE_COUNT] = {"Original (Green)", "Black & White (Vellum)",
                                                       "Amber (Plasma)"};

const char* const g_scale_names[OT_SCALE_PRESET_COUNT] = {
    "1x (160x144)", "2x (320x288)", "3x (480x432)",   "4x (640x576)",
    "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};

namespace {

uint32_t g_last_guest_framebuffer[kPixels];
uint8_t g_keep_last_guest_frame = 1;
uint32_t g_lcd_off_framebuffer[kPixels];
bool g_lcd_off_framebuffer_filled = false;

bool is_true_text(const char* value) {
    static const char* const kTrue[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    if (value == nullptr) return false;
    for (const char* t : kTrue) {
        if (std::strcmp(value, t) == 0) return true;
    }
    return false;
}

bool is_offscreen_video_driver(const char* name) {
    static const char* const kOffscreen[] = {"offscreen", "dummy", "evdev"};
    for (const char* offscreen : kOffscreen) {
        if (SDL_strcasecmp(name, offscreen) == 0) return true;
    }
    return false;
}

double ms_between(uint64_t from, uint64_t to) {
    return (double)(to - from) * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

void zero_presentation_times() {
    g_last_timing.upload_ms = 0.0;
    g_last_timing.compose_ms = 0.0;
    g_last_timing.present_ms = 0.0;
    g_last_timing.render_ms = 0.0;
}

}  // namespace

void update_render_filter(void) {
    if (g_renderer == nullptr || g_texture == nullptr) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool recreate_streaming_texture(void) {
    if (g_renderer == nullptr || g_benchmark_mode) return true;
    if (g_texture != nullptr) SDL_DestroyTexture(g_texture);
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    if (g_texture == nullptr) {
        std::fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    // Every picture is opaque: copied rather than blended, it replaces what lies beneath, so a
    // window that the picture covers needs no clearing first.
    SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);
    update_render_filter();
    g_renderer_reset_pending = 0;
    return true;
}

namespace {

// The video unit's monochrome picture carries its own four shade colours, and the reset and
// LCD-off pictures carry palette 0's lightest colour; both map onto the chosen palette's shades.
// Anything else (colour-model pictures) passes through.
void upload_recoloured(uint32_t* dst, int pitch_pixels, const uint32_t* src, const uint32_t* palette) {
    uint32_t from[8];
    for (int k = 0; k < 4; ++k) {
        from[k] = g_palettes[0][k];
        from[4 + k] = ppu_rgb555_to_argb(mk1_palette_rgb555[k]);
    }
    for (int y = 0; y < kHeight; ++y) {
        const uint32_t* s = src + y * kWidth;
        uint32_t* d = dst + y * pitch_pixels;
        for (int x = 0; x < kWidth; ++x) {
            uint32_t v = s[x];
            for (int k = 0; k < 8; ++k) {
                if (v == from[k]) {
                    v = palette[k & 3];
                    break;
                }
            }
            d[x] = v;
        }
    }
}

bool upload_picture(const uint32_t* picture) {
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) != 0) return false;
    uint8_t* dst = static_cast<uint8_t*>(pixels);
    if (g_palette_idx > 0 && g_palette_idx < 3) {
        upload_recoloured(reinterpret_cast<uint32_t*>(dst), pitch / 4, picture, g_palettes[g_palette_idx]);
    } else if (pitch == kWidth * 4) {
        std::memcpy(dst, picture, sizeof(uint32_t) * kPixels);
    } else {
        for (int y = 0; y < kHeight; ++y) std::memcpy(dst + y * pitch, picture + y * kWidth, kWidth * 4);
    }
    SDL_UnlockTexture(g_texture);
    return true;
}

// The picture covers the whole output unless the viewport leaves borders; only then is the
// window cleared to black.
bool viewport_covers_output() {
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(g_renderer, &w, &h) != 0) return false;
    const OTViewport& v = g_game_viewport;
    return v.x <= 0 && v.y <= 0 && v.x + v.w >= w && v.y + v.h >= h;
}

// The menu's font is a bitmap drawn at the interface scale, which is rarely a whole number:
// sampled nearest, glyph columns are dropped or doubled and the text garbles; filtered, it stays
// legible at every scale. The backend makes the font texture on its first frame.
void filter_menu_font() {
    SDL_Texture* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID);
    if (font != nullptr) SDL_SetTextureScaleMode(font, SDL_ScaleModeLinear);
}

void update_window_title(bool guest_frame) {
    char title[96];
    if (guest_frame) {
        if (g_frame_count % 60 != 0) return;
        std::snprintf(title, sizeof(title), "Vesperline - Frame %d", g_frame_count);
    } else {
        if (g_present_count % 30 != 0) return;
        if (g_frame_count > 0) {
            std::snprintf(title, sizeof(title), "Vesperline - Frame %d (Working...)", g_frame_count);
        } else {
            std::snprintf(title, sizeof(title), "Vesperline - Starting... (%llu)",
                          (unsigned long long)(g_present_count / 30));
        }
    }
    SDL_SetWindowTitle(g_window, title);
}

// What a present counts as.
enum class Present {
    kGuestFrame,       // counted and numbered; the picture it made becomes the last guest frame
    kUnfinishedFrame,  // counted and numbered; the last guest frame stays the last finished one
    kRePresentation,   // not counted: the guest frame number stays
};

// One present of `shown`. A guest frame is counted and numbered; `made` is the picture the machine
// made for it, which the dumps get. A finished frame shows what it made; a frame without a
// finished picture in the window may show the last finished one instead.
void present_picture(const uint32_t* shown, const uint32_t* made, Present kind) {
    if (shown == nullptr) return;
    bool guest_frame = kind != Present::kRePresentation;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        if (kind == Present::kGuestFrame && g_keep_last_guest_frame) {
            if (made != g_last_guest_framebuffer) {
                std::memcpy(g_last_guest_framebuffer, made, sizeof(g_last_guest_framebuffer));
            }
            g_last_guest_framebuffer_valid = 1;
        }
    }
    // Dumps show the picture as the video unit made it: before the recolouring, with or without a
    // window.
    frame_dump_on_present(made, guest_frame, g_frame_count, g_present_count);

    if (g_benchmark_mode || g_app_suspended || g_renderer == nullptr ||
        ((g_texture == nullptr || g_renderer_reset_pending) && !recreate_streaming_texture())) {
        zero_presentation_times();
        return;
    }
    uint64_t render_start = SDL_GetPerformanceCounter();
    update_window_title(guest_frame);

    // Every present uploads, re-presents too: on the OpenGL renderer a present without an upload
    // showed a blank picture (setting the menu font's filter disturbs its cached texture state).
    upload_picture(shown);
    uint64_t uploaded = SDL_GetPerformanceCounter();
    g_last_timing.upload_ms = ms_between(render_start, uploaded);

    if (!viewport_covers_output()) {
        SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
        SDL_RenderClear(g_renderer);
    }
    SDL_Rect dst = {g_game_viewport.x, g_game_viewport.y, g_game_viewport.w, g_game_viewport.h};
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &dst);
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui_ImplSDLRenderer_NewFrame();
        filter_menu_font();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        menu_draw_windows();
        ImGui::Render();
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    }
    uint64_t composed = SDL_GetPerformanceCounter();
    g_last_timing.compose_ms = ms_between(uploaded, composed);

    SDL_RenderPresent(g_renderer);
    uint64_t presented = SDL_GetPerformanceCounter();
    g_last_timing.present_ms = ms_between(composed, presented);
    g_last_timing.render_ms = ms_between(render_start, presented);
    g_timing_render_total += g_last_timing.render_ms;
}

void set_app_suspended_state(bool suspended) {
    if ((g_app_suspended != 0) == suspended) return;
    g_app_suspended = suspended ? 1 : 0;
    refresh_audio_device_pause_state();
    if (!suspended) {
        if (g_window != nullptr) update_game_viewport();
        g_renderer_reset_pending = 1;
    }
}

bool handle_runtime_event(const SDL_Event* event, OTContext* ctx) {
    switch (event->type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            if (event->window.event == SDL_WINDOWEVENT_CLOSE) {
                if (g_window == nullptr || event->window.windowID == SDL_GetWindowID(g_window)) return false;
            } else if (event->window.event == SDL_WINDOWEVENT_RESIZED ||
                       event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                if (!g_fullscreen) {
                    g_windowed_width = event->window.data1;
                    g_windowed_height = event->window.data2;
                }
                update_game_viewport();
            }
            return true;
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = 1;
                refresh_audio_device_pause_state();
            }
            return true;
        case SDL_APP_DIDENTERFOREGROUND:
            set_app_suspended_state(false);
            return true;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            g_renderer_reset_pending = 1;
            recreate_streaming_texture();
            return true;
        case SDL_AUDIODEVICEADDED:
            if (!event->adevice.iscapture) refresh_audio_output_devices();
            return true;
        case SDL_AUDIODEVICEREMOVED:
            if (!event->adevice.iscapture) {
                refresh_audio_output_devices();
                if (g_audio_device != 0 && event->adevice.which == g_audio_device) reopen_audio_output_device(true);
            }
            return true;
        default:
            // Keys, controller input and controller hot-plug belong to the input layer (and to a
            // running binding capture, which it asks first).
            ot_input_handle_event(ctx, event);
            return true;
    }
}

bool dispatch_event(const SDL_Event* event, OTContext* ctx) {
    // A key pressed for a binding capture is not also menu navigation.
    if (ImGui::GetCurrentContext() != nullptr && !binding_capture_withholds_from_menu(event)) {
        ImGui_ImplSDL2_ProcessEvent(event);
    }
    return handle_runtime_event(event, ctx);
}

void init_imgui() {
    // The packaged library's own check that its version and record layouts match these headers.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // Window layout is forced by the menu itself; no layout file in the working directory.
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForSDLRenderer(g_window);
    ImGui_ImplSDLRenderer_Init(g_renderer);
}

// A loaded savestate brings its own frame count and makes the queued sound and the last picture
// stale.
void on_savestate_loaded(OTContext* ctx) {
    reset_audio_output_buffer(true);
    g_last_guest_framebuffer_valid = 0;
    if (ctx != nullptr) g_present_count = ctx->completed_frames;
}

bool host_has_window() { return g_window != nullptr; }

void host_get_window_size(int* width, int* height) {
    int w = 0;
    int h = 0;
    if (g_window != nullptr) SDL_GetWindowSize(g_window, &w, &h);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}

void host_get_game_viewport(OTViewport* viewport) {
    if (viewport != nullptr) *viewport = g_game_viewport;
}

void host_set_renderer_vsync(bool on) {
    if (g_renderer != nullptr) SDL_RenderSetVSync(g_renderer, on ? 1 : 0);
}

void host_toggle_fullscreen() { set_fullscreen_enabled(!g_fullscreen); }

// The menu edits the host's settings in place, and the input layer reaches the menu, the
// fullscreen switch, the preferences and the binding capture through these tables.
void connect_host_modules() {
    OTMenuHost menu = {};
    menu.show_menu = &g_show_menu;
    menu.show_overlay = &g_show_overlay;
    menu.fullscreen = &g_fullscreen;
    menu.render_scaling_mode = &g_render_scaling_mode;
    menu.render_filter_mode = &g_render_filter_mode;
    menu.scale = &g_scale;
    menu.vsync = &g_vsync;
    menu.palette_idx = &g_palette_idx;
    menu.registered_ctx = &g_registered_ctx;
    menu.set_fullscreen_enabled = set_fullscreen_enabled;
    menu.update_game_viewport = update_game_viewport;
    menu.update_render_filter = update_render_filter;
    menu.apply_window_scale_preset = apply_window_scale_preset;
    menu.set_renderer_vsync = host_set_renderer_vsync;
    menu.has_window = host_has_window;
    menu.get_window_size = host_get_window_size;
    menu.get_game_viewport = host_get_game_viewport;
    menu_set_host(&menu);

    OTInputHostHooks hooks = {};
    hooks.toggle_menu = menu_toggle;
    hooks.toggle_overlay = overlay_toggle;
    hooks.toggle_fullscreen = host_toggle_fullscreen;
    hooks.save_preferences = save_runtime_preferences;
    hooks.capture_event = binding_capture_handle_event;
    ot_input_set_host_hooks(&hooks);
    set_savestate_loaded_hook(on_savestate_loaded);
}

void destroy_window_and_renderer() {
    if (g_texture != nullptr) SDL_DestroyTexture(g_texture);
    if (g_renderer != nullptr) SDL_DestroyRenderer(g_renderer);
    if (g_window != nullptr) SDL_DestroyWindow(g_window);
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
}

}  // namespace

void update_game_viewport(void) {
    if (g_window == nullptr) {
        g_game_viewport = OTViewport{0, 0, kWidth * g_scale, kHeight * g_scale};
        return;
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    g_game_viewport = compute_game_viewport(g_render_scaling_mode, w, h);
}

void set_fullscreen_enabled(bool on) {
    if (g_window == nullptr || on == (g_fullscreen != 0)) return;
    if (on) {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(g_window, &w, &h);
        g_windowed_width = w;
        g_windowed_height = h;
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = 1;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = 0;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void apply_window_scale_preset(void) {
    g_windowed_width = kWidth * g_scale;
    g_windowed_height = kHeight * g_scale;
    if (g_window != nullptr && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

void set_app_suspended(bool suspended) { set_app_suspended_state(suspended); }

extern "C" {

void ot_platform_set_benchmark_mode(int enabled) { g_benchmark_mode = enabled != 0 ? 1 : 0; }

bool ot_platform_init(int scale) {
    if (!g_benchmark_mode) g_benchmark_mode = is_true_text(SDL_getenv("VESPER_BENCHMARK")) ? 1 : 0;
    g_scale = scale < 1 ? 1 : (scale > 8 ? 8 : scale);
    g_windowed_width = kWidth * g_scale;
    g_windowed_height = kHeight * g_scale;
    g_game_viewport = OTViewport{0, 0, g_windowed_width, g_windowed_height};

    g_exit_action = 0;
    g_frame_count = 0;
    g_fullscreen = 0;
    g_app_suspended = 0;
    g_renderer_reset_pending = 0;
    g_show_overlay = 0;
    g_max_speed_mode = 0;
    g_last_guest_framebuffer_valid = 0;
    g_present_count = 0;
    g_last_timing = OTPlatformTiming{};
    cancel_binding_capture();
    ot_input_reset_lines();
    connect_host_modules();
    ot_platform_choose_default_persistence_dir();

    if (g_benchmark_mode) {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        // A preferences file that is no regular file stops the start rather than be replaced
        // by the first settings change.
        if (!load_runtime_preferences()) {
            SDL_Quit();
            return false;
        }
        return true;
    }

    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    // The program takes Ctrl-C, SIGTERM and SIGHUP itself, as quit requests that end it within a
    // few seconds (app/stop_signal.h); SDL's own handlers would make them a quit event of its own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    if (!load_runtime_preferences()) {
        SDL_Quit();
        return false;
    }
    std::fprintf(stderr, "[SDL] SDL initialized.\n");
    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | (g_fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    g_window = SDL_CreateWindow("Vesperline", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, flags);
    if (g_window == nullptr) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        audio_output_shutdown();
        SDL_Quit();
        return false;
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, kWidth, kHeight);

    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (g_renderer == nullptr) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (g_renderer == nullptr) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        destroy_window_and_renderer();
        audio_output_shutdown();
        SDL_Quit();
        return false;
    }

    init_imgui();

    if (!recreate_streaming_texture()) {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        destroy_window_and_renderer();
        audio_output_shutdown();
        SDL_Quit();
        return false;
    }
    update_game_viewport();
    return true;
}

bool ot_platform_display_available(void) {
    if (g_benchmark_mode || is_true_text(SDL_getenv("VESPER_BENCHMARK"))) return true;
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    if (requested != nullptr && requested[0] != '\0') return true;
    // Each real driver in SDL's own order. The display client library complains on standard
    // error when it has no runtime directory to find a display in, so that case is not tried.
    const char* runtime_dir = SDL_getenv("XDG_RUNTIME_DIR");
    bool has_runtime_dir = runtime_dir != nullptr && runtime_dir[0] != '\0';
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver == nullptr || is_offscreen_video_driver(driver)) continue;
        if (SDL_strcasecmp(driver, "wayland") == 0 && !has_runtime_dir) continue;
        if (SDL_VideoInit(driver) == 0) {
            SDL_VideoQuit();
            return true;
        }
    }
    return false;
}

bool ot_platform_has_window(void) { return host_has_window(); }

void ot_platform_register_context(OTContext* ctx) {
    g_registered_ctx = ctx;
    if (ctx == nullptr) return;
    OTPlatformCallbacks table = {};
    table.sample_sink = on_audio_sample;
    table.load_battery_ram = sdl_load_battery_ram;
    table.save_battery_ram = sdl_save_battery_ram;
    table.load_rtc = sdl_load_rtc_data;
    table.save_rtc = sdl_save_rtc_data;
    ot_set_platform_callbacks(ctx, &table);
}

void ot_platform_shutdown(void) {
    close_input_record_file();
    audio_output_shutdown();
    clear_controller_state();
    cancel_binding_capture();
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    destroy_window_and_renderer();
    g_registered_ctx = nullptr;
    g_app_suspended = 0;
    g_renderer_reset_pending = 0;
    SDL_Quit();
}

bool ot_platform_poll_events(OTContext* ctx) {
    if (!g_benchmark_mode) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (!dispatch_event(&event, ctx)) return false;
        }
        // In the background the guest does not advance: wait for the events that bring it back.
        while (g_app_suspended) {
            if (SDL_WaitEvent(&event) && !dispatch_event(&event, ctx)) return false;
        }
    }
    ot_input_poll(ctx, (uint64_t)g_frame_count);
    return true;
}

void ot_platform_render_frame(const uint32_t* framebuffer) {
    present_picture(framebuffer, framebuffer, Present::kGuestFrame);
}

void ot_platform_present_framebuffer(const uint32_t* framebuffer) {
    const uint32_t* shown = g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : framebuffer;
    present_picture(shown, shown, Present::kRePresentation);
}

static const uint32_t* lcd_off_picture() {
    if (!g_lcd_off_framebuffer_filled) {
        for (uint32_t& p : g_lcd_off_framebuffer) p = kLcdOffColor;
        g_lcd_off_framebuffer_filled = true;
    }
    return g_lcd_off_framebuffer;
}

void ot_platform_render_lcd_off_frame(void) {
    const uint32_t* shown = g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : lcd_off_picture();
    present_picture(shown, shown, Present::kRePresentation);
}

void ot_platform_render_lcd_off_guest_frame(void) {
    present_picture(lcd_off_picture(), lcd_off_picture(), Present::kGuestFrame);
}

void ot_platform_render_unfinished_frame(const uint32_t* drawn) {
    const uint32_t* made = drawn != nullptr ? drawn : lcd_off_picture();
    const uint32_t* shown = g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : made;
    present_picture(shown, made, Present::kUnfinishedFrame);
}

void ot_platform_set_keep_last_frame(int enabled) {
    g_keep_last_guest_frame = enabled != 0 ? 1 : 0;
    if (!g_keep_last_guest_frame) g_last_guest_framebuffer_valid = 0;
}

void ot_platform_vsync(uint32_t cycles) { pacing_vsync(cycles); }

void ot_platform_get_timing_info(OTPlatformTiming* timing) {
    if (timing != nullptr) *timing = g_last_timing;
}

int ot_platform_get_exit_action(void) { return g_exit_action; }

int ot_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions; }

void ot_platform_set_smooth_lcd_transitions(int enabled) { g_smooth_lcd_transitions = enabled != 0 ? 1 : 0; }

bool ot_platform_set_input_script(const char* text) { return input_script_install(text); }

void ot_platform_set_input_record_file(const char* path) { input_record_set_file(path); }

int ot_platform_set_dump_frames(const char* list) { return frame_dump_set_frames(list); }

int ot_platform_set_dump_present_frames(const char* list) { return frame_dump_set_present_frames(list); }

void ot_platform_set_screenshot_prefix(const char* prefix) { frame_dump_set_prefix(prefix); }

}  // extern "C"
