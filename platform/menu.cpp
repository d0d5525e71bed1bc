#include "platform/menu.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/audio_output.h"
#include "platform/binding_editor.h"
#include "platform/input.h"
#include "platform/pacing.h"
#include "platform/prefs.h"
#include "platform/savestate_slots.h"
#include "runtime/sound/audio_stats.h"

namespace {

// The position in this table is the value stored in render_filter_mode, so reordering the names
// would change what a stored value means. The palette names below work the same way.
constexpr const char* kFilterNames[] = {"Nearest", "Linear"};
constexpr const char* kPaletteNames[] = {"Original (Green)", "Black & White (Vellum)", "Amber (Plasma)"};
// Entry i stands for scale i + 1: "3x" is at index 2.
constexpr const char* kWindowSizeNames[] = {"1x (160x144)", "2x (320x288)", "3x (480x432)",  "4x (640x576)",
                                            "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};
// This count and the next bound the combo indices and must match the lengths of the tables above.
constexpr int kPaletteCount = 3;
constexpr int kWindowSizeCount = 8;
constexpr const char* kSystemDefault = "System Default";

// Stand-ins for host state the host has not handed over (headless runs, tests).
struct StandIns {
    uint8_t show_menu = 0;
    uint8_t show_overlay = 0;
    uint8_t fullscreen = 0;
    int32_t render_scaling_mode = 0;
    int32_t render_filter_mode = 0;
    // The same scale that menu_reset_display restores, which gives an 800 x 720 window.
    int32_t scale = 5;
    uint8_t vsync = 0;
    int32_t palette_idx = 0;
    OTContext* registered_ctx = nullptr;
};
StandIns g_stand_ins;
OTMenuHost g_host = {};

// Frames since a binding capture last ran. The key or button that ends a capture still reaches
// ImGui's navigation at the next frame; dropping that frame's activation and move keeps it from
// also pressing or leaving the slot button that has focus.
int g_frames_since_capture = 2;

// Whether the previous present drew the menu: a menu that has just opened puts the focus into its
// settings region.
bool g_menu_drawn_last_frame = false;

void drop_navigation_from_capture_keys() {
    // The counter is 0 while a capture runs, 1 on the first frame after it and then stays at 2.
    // Navigation is therefore dropped during the capture and for one frame more; the starting
    // value of 2 means nothing is dropped at first.
    g_frames_since_capture = g_binding_capture_active ? 0 : std::min(g_frames_since_capture + 1, 2);
    if (g_frames_since_capture >= 2) return;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // ImGui widgets read these ids when they are submitted, so they have to be cleared before the
    // first button of the frame is drawn.
    g.NavActivateId = 0;
    g.NavActivateDownId = 0;
    g.NavActivatePressedId = 0;
    g.NavActivateInputId = 0;
    ImGui::NavMoveRequestCancel();
}

// This and the following accessors return references, so an assignment such as scale() = 3 writes
// straight into the host's variable. The pointers in the table must stay valid for as long as it
// is installed.
uint8_t& show_menu() { return g_host.show_menu ? *g_host.show_menu : g_stand_ins.show_menu; }
uint8_t& show_overlay() { return g_host.show_overlay ? *g_host.show_overlay : g_stand_ins.show_overlay; }
uint8_t& fullscreen() { return g_host.fullscreen ? *g_host.fullscreen : g_stand_ins.fullscreen; }
int32_t& scaling_mode() {
    return g_host.render_scaling_mode ? *g_host.render_scaling_mode : g_stand_ins.render_scaling_mode;
}
int32_t& filter_mode() { return g_host.render_filter_mode ? *g_host.render_filter_mode : g_stand_ins.render_filter_mode; }
int32_t& scale() { return g_host.scale ? *g_host.scale : g_stand_ins.scale; }
uint8_t& vsync() { return g_host.vsync ? *g_host.vsync : g_stand_ins.vsync; }
int32_t& palette_idx() { return g_host.palette_idx ? *g_host.palette_idx : g_stand_ins.palette_idx; }
// Returned by value, and it may be null when no context is registered.
OTContext* registered_ctx() { return g_host.registered_ctx ? *g_host.registered_ctx : g_stand_ins.registered_ctx; }

// Without the hook there counts as being no window, which is the path menu_reset_display takes in
// a headless run.
bool has_window() { return g_host.has_window && g_host.has_window(); }
void call(void (*operation)(void)) {
    if (operation) operation();
}

void window_size(int* width, int* height) {
    *width = 160 * scale();
    *height = 144 * scale();
    // The size computed from the scale is the starting value, and it stands when there is no hook:
    // scale 5 gives 800 x 720.
    if (g_host.get_window_size) g_host.get_window_size(width, height);
}

OTViewport game_viewport() {
    if (g_host.get_game_viewport) {
        OTViewport viewport = {};
        g_host.get_game_viewport(&viewport);
        return viewport;
    }
    int width = 0;
    int height = 0;
    window_size(&width, &height);
    // Without a host viewport the same scaling mode and window size go through
    // compute_game_viewport, so the menu and overlay still have figures to show.
    return compute_game_viewport(scaling_mode(), width, height);
}

const char* scaling_mode_name(int32_t mode) {
    // A mode outside the table is shown under the first name, so a bad stored value cannot index
    // past the end.
    return g_render_scaling_mode_names[mode >= 0 && mode < OT_SCALING_MODE_COUNT ? mode : 0];
}

bool requested_device_listed() {
    // The comparison is by exact name.
    return std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), g_audio_target_device_name) !=
           g_audio_output_devices.end();
}

// The interpreter lines appear only once the interpreter actually ran.
bool interpreter_ran(const OTContext* ctx) {
    return ctx != nullptr && (ctx->total_fallbacks != 0 || ctx->interpreter_entries != 0);
}
const OTHotspot* top_hotspot(const OTContext* ctx) {
    // Looks at entry 0 only and dereferences the context. Callers first check interpreter_ran,
    // which is false for null.
    const OTHotspot& hotspot = ctx->hotspots[0];
    return hotspot.used && hotspot.entries != 0 ? &hotspot : nullptr;
}

void section_head(const char* name) {
    ImGui::Separator();
    ImGui::TextDisabled("%s", name);
}

bool combo(const char* label, int32_t* value, const char* const* names, int count) {
    // An out-of-range value is displayed as entry 0 but stays unchanged in the setting until the
    // user picks something.
    int current = *value >= 0 && *value < count ? *value : 0;
    if (!ImGui::Combo(label, &current, names, count)) return false;
    *value = current;
    return true;
}

void graphics_section() {
    section_head("Graphics");
    int width = 0;
    int height = 0;
    window_size(&width, &height);
    ImGui::Text("Window: %d x %d", width, height);
    OTViewport viewport = game_viewport();
    // 160 is the console's screen width in pixels, so an 800-pixel viewport reads 5.00x.
    ImGui::Text("Viewport: %d x %d (%.2fx)", viewport.w, viewport.h, viewport.w / 160.0);
    bool full = fullscreen() != 0;
    // The checkbox edits a local copy. The fullscreen flag is left to the host operation, and the
    // next frame shows whatever the flag then says.
    if (ImGui::Checkbox("Fullscreen", &full) && g_host.set_fullscreen_enabled) g_host.set_fullscreen_enabled(full);
    // combo has already stored the new mode when the viewport is recomputed.
    if (combo("Scaling Mode", &scaling_mode(), g_render_scaling_mode_names, OT_SCALING_MODE_COUNT)) {
        call(g_host.update_game_viewport);
    }
    if (combo("Scale Filter", &filter_mode(), kFilterNames, 2)) call(g_host.update_render_filter);
    // Read again rather than taken from the checkbox copy, so the size list follows the actual
    // state after the switch.
    if (fullscreen()) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
    } else {
        // Clamped before it becomes an index, so a scale of 12 shows as "8x" at index 7. The
        // stored scale changes only when an entry is picked.
        int32_t index = std::clamp(scale(), 1, kWindowSizeCount) - 1;
        if (combo("Window Size", &index, kWindowSizeNames, kWindowSizeCount)) {
            scale() = index + 1;
            call(g_host.apply_window_scale_preset);
        }
    }
}

void runtime_section() {
    section_head("Runtime");
    bool flag = vsync() != 0;
    if (ImGui::Checkbox("V-Sync", &flag)) {
        vsync() = flag ? 1 : 0;
        if (g_host.set_renderer_vsync) g_host.set_renderer_vsync(flag);
    }
    flag = show_overlay() != 0;
    if (ImGui::Checkbox("Show Overlay", &flag)) show_overlay() = flag ? 1 : 0;
    flag = g_smooth_lcd_transitions != 0;
    if (ImGui::Checkbox("Smooth Slow Frames", &flag)) g_smooth_lcd_transitions = flag ? 1 : 0;
    int speed = g_speed_percent;
    if (ImGui::SliderInt("Speed %", &speed, 10, 500, "%d")) menu_set_speed_percent(speed);
    if (ImGui::Button("Reset Speed")) menu_reset_speed();
    ImGui::Text("Effective Speed: %d%%", pacing_effective_speed());
    // Fast forward is tested first, so only its line appears when both modes are on.
    if (g_fast_forward_active) {
        ImGui::TextDisabled("Fast forward shortcut is active.");
    } else if (g_max_speed_mode) {
        ImGui::TextDisabled("Max speed shortcut is active.");
    }
    combo("Palette", &palette_idx(), kPaletteNames, kPaletteCount);
}

void output_device_combo() {
    const bool requested = !g_audio_target_device_name.empty();
    // Shows the requested device even if it is not connected; the active one is reported
    // separately in the audio section.
    const char* preview = requested ? g_audio_target_device_name.c_str() : kSystemDefault;
    // EndCombo may be called only when BeginCombo returned true, hence the early return.
    if (!ImGui::BeginCombo("Output Device", preview)) return;
    if (ImGui::Selectable(kSystemDefault, !requested)) menu_choose_output_device(nullptr);
    if (!requested) ImGui::SetItemDefaultFocus();
    // The size is read again on every pass, because a choice made inside the loop may change the
    // list.
    for (size_t i = 0; i < g_audio_output_devices.size(); ++i) {
        // Copied: choosing a device may re-enumerate the list underneath.
        const std::string name = g_audio_output_devices[i];
        const bool selected = requested && name == g_audio_target_device_name;
        // ImGui derives widget ids from labels, so the index keeps two devices with the same name
        // apart.
        ImGui::PushID((int)i);
        if (ImGui::Selectable(name.c_str(), selected)) menu_choose_output_device(name.c_str());
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void audio_section() {
    section_head("Audio");
    bool flag = g_audio_output_enabled != 0;
    if (ImGui::Checkbox("Enable Audio Output", &flag)) menu_set_audio_output_enabled(flag);
    flag = g_audio_muted.load() != 0;
    if (ImGui::Checkbox("Mute", &flag)) menu_set_audio_muted(flag);
    int value = g_audio_volume_percent.load();
    if (ImGui::SliderInt("Master Volume (%)", &value, 0, 200, "%d")) menu_set_audio_volume(value);
    output_device_combo();
    // Capped before the cast because the setting is unsigned: a larger value would turn negative
    // in the slider's int.
    value = (int)std::min<uint32_t>(g_audio_latency_ms, 0x7FFFFFFF);
    if (ImGui::SliderInt("Target Audio Latency (ms)", &value, 20, 250, "%d")) menu_set_audio_latency(value);
    if (ImGui::Button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_output_buffer(true);
    ImGui::Text("Requested Output: %s",
                g_audio_target_device_name.empty() ? kSystemDefault : g_audio_target_device_name.c_str());
    ImGui::Text("Active Output: %s",
                g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    // An empty name means the system default, which needs no match in the list and so gets no
    // warning.
    if (!g_audio_target_device_name.empty() && !requested_device_listed()) {
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    }
    ImGui::Text("Ring Buffer: %u / %u samples", audio_output_ring_fill(), (unsigned)OT_AUDIO_RING_FRAMES);
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u", g_audio_device_sample_rate,
                g_audio_device_buffer_samples, g_audio_start_threshold, g_audio_low_watermark);
    // The text is a printf format, so the doubled percent sign prints as one.
    if (menu_audio_paused_by_speed()) ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    if (ImGui::Button("Reset Audio")) menu_reset_audio();
}

void savestate_section() {
    section_head("Savestates");
    // Slots are stored from 0 and shown from 1: slider position 1 selects index 0.
    int slot = g_savestate_slot + 1;
    if (ImGui::SliderInt("Active Slot", &slot, 1, OT_SAVESTATE_SLOT_COUNT, "%d")) menu_set_active_slot(slot - 1);
    if (ImGui::Button("Save State (F5)")) save_savestate_slot(registered_ctx(), g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_savestate_slot(registered_ctx(), g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) menu_delete_active_slot();
    char path[OT_PERSISTENT_PATH_MAX];
    // Looked up after the slider and buttons, so the lines below already describe a slot chosen in
    // this frame. On failure the empty path prints as "(unavailable)" and menu_slot_status reports
    // "Empty".
    if (!sdl_get_savestate_path(path, registered_ctx(), g_savestate_slot)) path[0] = '\0';
    ImGui::Text("Slot File: %s", path[0] ? path : "(unavailable)");
    ImGui::Text("Slot Status: %s", menu_slot_status(path));
    if (g_savestate_status[0]) ImGui::TextWrapped("%s", g_savestate_status);
}

void controls_section() {
    section_head("Controls");
    if (g_controller) {
        ImGui::Text("Detected Controller: %s", g_controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(g_controller_type));
    } else {
        ImGui::TextDisabled("No controller detected.");
    }
    // Actions 0 to 7 are the console's own inputs and those from 8 on are host shortcuts. Both
    // ranges live in the same table, so a change to the action order must keep this split.
    render_binding_editor("Keyboard Gameplay", OT_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, 0, 8);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", OT_BINDING_CAPTURE_CONTROLLER, g_controller_bindings, 0, 8);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", OT_BINDING_CAPTURE_KEYBOARD, g_keyboard_bindings, 8,
                          OT_INPUT_ACTION_COUNT);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", OT_BINDING_CAPTURE_CONTROLLER, g_controller_bindings, 8,
                          OT_INPUT_ACTION_COUNT);
    if (g_binding_capture_active) {
        ImGui::Separator();
        // The action number indexes the name table, so it is clamped in case the capture state
        // holds none of the actions.
        const int action = std::clamp((int)g_binding_capture_action, 0, (int)OT_INPUT_ACTION_COUNT - 1);
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            g_binding_capture_device == OT_BINDING_CAPTURE_CONTROLLER ? "controller" : "keyboard",
                            g_input_action_names[action], g_binding_capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) cancel_binding_capture();
    }
    if (ImGui::Button("Reset Controls")) menu_reset_controls();
    ImGui::TextDisabled(
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("Guide / Home: Settings Menu");
    ImGui::BulletText("Escape: Settings Menu");
}

void interpreter_section() {
    const OTContext* ctx = registered_ctx();
    // With a null context this returns before anything is dereferenced.
    if (!interpreter_ran(ctx)) return;
    section_head("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->fallbacks);
    ImGui::Text("Interp Entries: %llu", (unsigned long long)ctx->interpreter_entries);
    ImGui::Text("Total Fallbacks: %llu", (unsigned long long)ctx->total_fallbacks);
    ImGui::Text("Interp Instr: frame %llu total %llu", (unsigned long long)ctx->interp_instr,
                (unsigned long long)ctx->interpreter_instructions);
    ImGui::Text("Interp Cycles: frame %llu total %llu", (unsigned long long)ctx->interp_cycles,
                (unsigned long long)ctx->interpreter_cycles);
    if (const OTHotspot* hotspot = top_hotspot(ctx)) {
        ImGui::Text("Top Hotspot: %03X:%04X", hotspot->bank, hotspot->pc);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", (unsigned long long)hotspot->entries,
                    (unsigned long long)hotspot->instructions, (unsigned long long)hotspot->cycles);
    }
}

}  // namespace

void menu_set_host(const OTMenuHost* host) { g_host = host ? *host : OTMenuHost{}; }

// Only the value 1 counts as open, while menu_toggle turns any non-zero value into 0.
bool menu_is_open(void) { return show_menu() == 1; }
bool overlay_is_shown(void) { return show_overlay() == 1; }
void menu_set_open(bool open) { show_menu() = open ? 1 : 0; }
void menu_toggle(void) { show_menu() = show_menu() ? 0 : 1; }
void overlay_toggle(void) { show_overlay() = show_overlay() ? 0 : 1; }

float menu_interface_scale(float display_width, float display_height) {
    const float side = std::min(display_width, display_height);
    // Written as a negation so that a NaN side also ends up at 1.0, along with zero and negative
    // sizes.
    if (!(side > 0.0f)) return 1.0f;
    // A 1280 x 720 display gives 1.0. A shorter side of 1080 gives 1.5 and is held to 1.25; one of
    // 600 gives 0.83 and is raised to 0.95.
    return std::clamp(side / 720.0f, 0.95f, 1.25f);
}

void menu_draw_windows(void) {
    ImGuiIO& io = ImGui::GetIO();
    // Set before either window is drawn, because render_settings_menu takes its paddings from this
    // scale.
    io.FontGlobalScale = menu_interface_scale(io.DisplaySize.x, io.DisplaySize.y);
    // Kept in a local because drawing may close the menu. The flag stored at the end must say
    // whether this frame drew it, not whether it is still open.
    const bool menu = show_menu() == 1;
    if (menu) {
        render_settings_menu();
    } else if (show_overlay() == 1) {
        render_overlay();
    }
    g_menu_drawn_last_frame = menu;
}

void render_settings_menu(void) {
    // Has to come before any widget of the menu, as buttons act on the navigation state when they
    // are submitted.
    drop_navigation_from_capture_keys();
    const ImGuiIO& io = ImGui::GetIO();
    const float s = io.FontGlobalScale;
    // Measured with the normal style: the footer keeps its room however the overrides below pad.
    const float footer = 3.0f * ImGui::GetFrameHeightWithSpacing();

    // Position and size are forced on each frame, so the menu covers the whole display and follows
    // a resize.
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * s, 16.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f * s, 10.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * s, 10.0f * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18.0f * s);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // A local copy that "Resume" clears. The host's flag is written only after the window is
    // finished, so the closing frame is still drawn in full.
    bool open = show_menu() != 0;
    if (ImGui::Begin("Vesperline", &open, flags)) {
        ImGui::TextUnformatted("Vesperline");
        ImGui::TextDisabled("Settings");
        ImGui::SameLine();
        if (ImGui::Button("Resume")) open = false;
        ImGui::Separator();
        ImGui::TextWrapped("Toggle menu: %s", "Guide / Home: Settings Menu");
        ImGui::TextWrapped("Escape also opens or closes the menu.");
        ImGui::Separator();

        // Keyboard and controller navigation starts among the settings themselves, not on the
        // header's "Resume", which Escape and the guide button already stand for.
        if (!g_menu_drawn_last_frame) ImGui::SetNextWindowFocus();
        // The negative height makes the region fill what is left above the footer, so the two
        // buttons there stay visible while the settings scroll.
        if (ImGui::BeginChild("SettingsScroll", ImVec2(0.0f, -footer), false, 0)) {
            ImGui::Text("Performance: %.1f FPS", io.Framerate);
            graphics_section();
            runtime_section();
            audio_section();
            savestate_section();
            controls_section();
            interpreter_section();
        }
        // EndChild is required even when BeginChild returned false, and so is End for the window
        // below.
        ImGui::EndChild();

        ImGui::Separator();
        // The two buttons share the row minus the gap between them: 810 pixels with a spacing of
        // 10 give 400 each.
        const float width = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
        if (ImGui::Button("Reset Display", ImVec2(width, 0.0f))) menu_reset_display();
        ImGui::SameLine();
        if (ImGui::Button("Quit", ImVec2(width, 0.0f))) menu_quit();
    }
    ImGui::End();
    // Must equal the number of PushStyleVar calls above; adding or removing one there means
    // changing this count.
    ImGui::PopStyleVar(6);
    if (!open) show_menu() = 0;
}

void render_overlay(void) {
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.35f);
    // NoNav and NoFocusOnAppearing keep the overlay from taking the keyboard or controller focus
    // when it appears.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        // Refreshes the figures before audio_stats_get_summary is printed further down.
        update_audio_stats_from_ring();
        const OTViewport viewport = game_viewport();
        ImGui::Text("FPS: %.1f", ImGui::GetIO().Framerate);
        ImGui::TextUnformatted("Press ESC for Menu");
        ImGui::TextUnformatted("Use F1 or a shortcut binding for Overlay");
        ImGui::Text("Viewport: %d x %d (%s)", viewport.w, viewport.h, scaling_mode_name(scaling_mode()));
        // Keeps the averages from dividing by zero. The audio and interpreter lines sit inside the
        // same test, so they also wait for the first timed frame.
        if (g_timing_frame_count > 0) {
            ImGui::Text("Render: %.1fms, VSync: %.1fms", g_timing_render_total / g_timing_frame_count,
                        g_timing_vsync_total / g_timing_frame_count);
            ImGui::Text("Upload: %.2f Compose: %.2f Present: %.2f", g_last_timing.upload_ms, g_last_timing.compose_ms,
                        g_last_timing.present_ms);
            const uint64_t underruns = g_audio_underruns.load();
            // The 64-bit counter is capped before the cast, so a huge count shows as the largest
            // 32-bit number instead of wrapping to a small one.
            ImGui::Text("AudioBuf: %u/%u, Underruns:%u", audio_output_ring_fill(), (unsigned)OT_AUDIO_RING_FRAMES,
                        (unsigned)std::min<uint64_t>(underruns, 0xFFFFFFFFull));
            ImGui::Text("Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
            // Printed unformatted, so a percent sign in the summary is not taken for a format.
            ImGui::TextUnformatted(audio_stats_get_summary());
            const OTContext* ctx = registered_ctx();
            if (interpreter_ran(ctx)) {
                ImGui::Separator();
                ImGui::Text("Interp: frame %u total %llu entries %llu", ctx->fallbacks,
                            (unsigned long long)ctx->total_fallbacks, (unsigned long long)ctx->interpreter_entries);
                if (const OTHotspot* hotspot = top_hotspot(ctx)) {
                    ImGui::Text("Hotspot: %03X:%04X (%llu hits)", hotspot->bank, hotspot->pc,
                                (unsigned long long)hotspot->entries);
                }
            }
        }
    }
    ImGui::End();
}

void menu_reset_display(void) {
    // The values are all stored first and the host operations run afterwards, so those see the
    // complete set of defaults.
    scale() = 5;
    g_speed_percent = 100;
    palette_idx() = 0;
    g_smooth_lcd_transitions = 1;
    vsync() = 0;
    show_overlay() = 0;
    g_max_speed_mode = 0;
    scaling_mode() = 0;
    filter_mode() = 0;
    call(g_host.update_render_filter);
    if (g_host.set_renderer_vsync) g_host.set_renderer_vsync(false);
    if (has_window()) {
        // Fullscreen is left before the size preset is applied, and the flag is read again because
        // the host may not have managed the switch.
        if (fullscreen()) {
            if (g_host.set_fullscreen_enabled) g_host.set_fullscreen_enabled(false);
            // Only a window that really left fullscreen takes the size preset.
            if (fullscreen()) {
                call(g_host.update_game_viewport);
            } else {
                call(g_host.apply_window_scale_preset);
            }
        } else {
            call(g_host.apply_window_scale_preset);
        }
    } else {
        // With no window there is nothing to switch, so only the flag is cleared.
        fullscreen() = 0;
    }
    // The speed may have changed, so sound queued under the old speed is discarded.
    reset_audio_output_buffer(true);
}

void menu_reset_audio(void) {
    // The defaults come first, since they decide which device the reopen below asks for. The list
    // is refreshed in between so that it is current by then.
    apply_default_audio_preferences();
    refresh_audio_output_devices();
    reopen_audio_output_device(true);
    save_runtime_preferences();
}

void menu_reset_speed(void) {
    g_speed_percent = 100;
    // Maximum speed has to be switched off as well, or it would still override the 100 percent
    // just set.
    g_max_speed_mode = 0;
    reset_audio_output_buffer(true);
}

void menu_set_speed_percent(int percent) {
    g_speed_percent = percent;
    reset_audio_output_buffer(true);
}

void menu_set_audio_latency(int latency_ms) {
    // A negative number would become a huge unsigned latency, so it is stored as 0.
    g_audio_latency_ms = latency_ms > 0 ? (uint32_t)latency_ms : 0;
    // Applied before the buffer is reset, so that playback starts again under the new latency.
    audio_output_apply_latency();
    reset_audio_output_buffer(true);
    save_runtime_preferences();
}

void menu_set_audio_output_enabled(bool enabled) {
    g_audio_output_enabled = enabled ? 1 : 0;
    reset_audio_output_buffer(true);
    save_runtime_preferences();
}

void menu_set_audio_muted(bool muted) {
    // Muting changes only the flag; unlike switching the output off, it leaves the audio buffer as
    // it is.
    g_audio_muted.store(muted ? 1 : 0);
    save_runtime_preferences();
}

void menu_set_audio_volume(int percent) {
    // Callers other than the slider are held to the same range: 250 is stored as 200.
    g_audio_volume_percent.store(std::clamp(percent, 0, 200));
    save_runtime_preferences();
}

void menu_choose_output_device(const char* name) {
    // Null selects the system default, which is stored as an empty name.
    g_audio_target_device_name = name ? name : "";
    // Saved before the reopen, so the choice is kept even if the device cannot be opened now.
    save_runtime_preferences();
    reopen_audio_output_device(true);
}

void menu_set_active_slot(int slot_index) {
    // Takes the index counted from 0, not the number shown in the menu, and clamps it to the
    // existing slots.
    g_savestate_slot = std::clamp(slot_index, 0, OT_SAVESTATE_SLOT_COUNT - 1);
    save_runtime_preferences();
}

bool menu_delete_active_slot(void) { return delete_savestate_slot(registered_ctx(), g_savestate_slot); }

void menu_reset_controls(void) {
    set_default_input_bindings();
    // The axis flags are worked out from the binding table, so they follow the new defaults, and
    // the joypad lines are recomputed last from the updated flags.
    update_controller_axis_binding_state();
    update_effective_joypad_state();
    save_runtime_preferences();
}

void menu_quit(void) {
    // Set before the event is queued, so the value is in place when the quit is handled.
    g_exit_action = 0;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    // Only queues the request: the function returns, the current frame is finished, and the
    // program ends by the same route as closing the window.
    SDL_PushEvent(&quit);
}

const char* menu_slot_status(const char* path) {
    if (path == nullptr || path[0] == '\0') return "Empty";
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link counts as present. The
    // error_code form reports failures without throwing, and they read as "Empty".
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && std::filesystem::exists(status) ? "Present" : "Empty";
}

bool menu_audio_paused_by_speed(void) {
    // A speed of 150 gives true and 100 gives false unless one of the two modes is on. A speed of
    // 0 or less does not count as a pause by itself.
    return g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100);
}
