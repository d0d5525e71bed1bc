/*
 * Draws the rows of a binding table and runs the capture that fills one slot from the next input.
 * A click on a slot button calls begin_binding_capture, which records the target in the four
 * g_binding_capture globals; binding_capture_handle_event then watches the events until one
 * commits or cancels. Commits and the "Clear" buttons both end in assign_binding_slot, the one
 * place here that writes the tables, so pressed flags, joypad lines and saved preferences follow
 * each change. Drawing and event handling share the capture globals without a lock, so they need
 * to run on the same thread.
 */
#include "platform/binding_editor.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "platform/prefs.h"

// Device, action and slot mean something only while the active flag is 1; cancelling leaves the
// last action in place.
uint8_t g_binding_capture_active = 0;
OTBindingCaptureDevice g_binding_capture_device = OT_BINDING_CAPTURE_NONE;
OTInputAction g_binding_capture_action = OT_INPUT_RIGHT;
int32_t g_binding_capture_slot = 0;

namespace {

constexpr float kWideLayoutWidth = 720.0f;
constexpr float kNameColumn = 0.26f;
constexpr float kMinSlotButton = 120.0f;

// The device is part of the comparison because the keyboard and controller editors use the same
// action and slot numbers.
bool capturing(OTBindingCaptureDevice device, int action, int slot) {
    return g_binding_capture_active && g_binding_capture_device == device && g_binding_capture_action == action &&
           g_binding_capture_slot == slot;
}

void slot_pair(OTBindingCaptureDevice device, OTInputBinding bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS],
               int action, int slot, float button_width) {
    // Both slots of a row have a button labelled "Clear", and ImGui derives a widget's identity
    // from its label, so the slot number has to be in the ID scope.
    ImGui::PushID(slot);
    std::string label = capturing(device, action, slot) ? std::string("Press Input...")
                                                         : binding_display_label(bindings[action][slot]);
    // The visible text may repeat across slots; the ID scope keeps the buttons apart.
    label += "##slot";
    if (ImGui::Button(label.c_str(), ImVec2(button_width, 0.0f))) {
        begin_binding_capture(device, (OTInputAction)action, slot);
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear")) {
        // Clearing takes the same route as a captured binding, so a slot cleared while its input
        // is held also releases its joypad line.
        assign_binding_slot(device, (OTInputAction)action, slot, OTInputBinding{OT_BINDING_NONE, 0});
    }
    ImGui::PopID();
}

}  // namespace

void render_binding_editor(const char* title, OTBindingCaptureDevice device,
                           OTInputBinding bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS], int first_action,
                           int end_action) {
    ImGui::TextDisabled("%s", title);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float available = ImGui::GetContentRegionAvail().x;
    // Text width plus the frame padding on both sides, with 12 units of slack.
    const float clear_width = 2.0f * style.FramePadding.x + ImGui::CalcTextSize("Clear").x + 12.0f;
    const bool wide = available >= kWideLayoutWidth;
    // The clamped range keeps the name table and the bindings from being indexed outside their
    // bounds; an empty range draws only the title.
    first_action = std::max(first_action, 0);
    end_action = std::min(end_action, (int)OT_INPUT_ACTION_COUNT);
    for (int action = first_action; action < end_action; ++action) {
        // The title joins the ID because two editors in one window would otherwise repeat the same
        // action numbers.
        ImGui::PushID(title);
        ImGui::PushID(action);
        ImGui::TextUnformatted(g_input_action_names[action]);
        if (wide) {
            const float name_column = kNameColumn * available;
            // What remains after the name column, two "Clear" buttons and four gaps is split
            // between the slots. With 1000 available, a clear width of 60 and a spacing of 8 this
            // gives (1000 - 260 - 120 - 32) / 2 = 294.
            const float button_width = std::max(
                kMinSlotButton, (available - name_column - 2.0f * clear_width - 4.0f * style.ItemSpacing.x) / 2.0f);
            ImGui::SameLine(name_column);
            slot_pair(device, bindings, action, 0, button_width);
            ImGui::SameLine();
            slot_pair(device, bindings, action, 1, button_width);
        } else {
            // In a narrow window each slot takes its own line below the name, so only one "Clear"
            // button and one gap are subtracted.
            const float button_width = std::max(kMinSlotButton, available - clear_width - style.ItemSpacing.x);
            slot_pair(device, bindings, action, 0, button_width);
            slot_pair(device, bindings, action, 1, button_width);
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

void begin_binding_capture(OTBindingCaptureDevice device, OTInputAction action, int slot) {
    g_binding_capture_active = 1;
    g_binding_capture_device = device;
    g_binding_capture_action = action;
    g_binding_capture_slot = slot;
}

void cancel_binding_capture(void) {
    g_binding_capture_active = 0;
    g_binding_capture_device = OT_BINDING_CAPTURE_NONE;
    g_binding_capture_slot = 0;
}

void commit_binding_capture(OTInputBinding binding) {
    if (g_binding_capture_active) {
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    }
    // Runs after the assignment because it resets the device and slot that the assignment reads.
    cancel_binding_capture();
}

void assign_binding_slot(OTBindingCaptureDevice device, OTInputAction action, int slot, OTInputBinding binding) {
    // An action or slot outside the tables returns before anything is stored, recomputed or saved.
    if (action < 0 || action >= OT_INPUT_ACTION_COUNT || slot < 0 || slot >= OT_INPUT_BINDING_SLOTS) return;
    if (device == OT_BINDING_CAPTURE_CONTROLLER) {
        g_controller_bindings[action][slot] = binding;
        // The flag belongs to the old binding. If it stayed set, the release of the old button
        // would no longer match this slot and the action would remain held.
        g_controller_button_binding_pressed[action][slot] = 0;
        g_controller_axis_binding_pressed[action][slot] = 0;
        // An axis bound while it is already held past the threshold counts as pressed at once.
        update_controller_axis_binding_state();
    } else if (device == OT_BINDING_CAPTURE_KEYBOARD) {
        g_keyboard_bindings[action][slot] = binding;
        g_keyboard_binding_pressed[action][slot] = 0;
    }
    update_effective_joypad_state();
    save_runtime_preferences();
}

bool binding_capture_withholds_from_menu(const SDL_Event* event) {
    return g_binding_capture_active && event != nullptr && event->type == SDL_KEYDOWN;
}

bool binding_capture_handle_event(const SDL_Event* event) {
    if (!g_binding_capture_active || event == nullptr) return false;
    const bool keyboard = g_binding_capture_device == OT_BINDING_CAPTURE_KEYBOARD;
    const bool controller = g_binding_capture_device == OT_BINDING_CAPTURE_CONTROLLER;
    switch (event->type) {
        case SDL_KEYDOWN: {
            // Auto-repeat is swallowed without being bound, so a key still held from before the
            // capture cannot fill the slot.
            if (!keyboard || event->key.repeat != 0) return true;
            const SDL_Scancode scancode = event->key.keysym.scancode;
            if (scancode == SDL_SCANCODE_ESCAPE || scancode == SDL_SCANCODE_AC_BACK) {
                cancel_binding_capture();
            } else {
                commit_binding_capture(OTInputBinding{OT_BINDING_KEY, (uint16_t)scancode});
            }
            return true;
        }
        case SDL_CONTROLLERAXISMOTION: {
            if (!controller) return true;
            const int16_t value = event->caxis.value;
            // Deflections short of the threshold in either direction are consumed but leave the
            // capture waiting, so stick drift does not bind an axis.
            if (value >= OT_AXIS_PRESS_THRESHOLD) {
                commit_binding_capture(OTInputBinding{OT_BINDING_AXIS_POSITIVE, event->caxis.axis});
            } else if (value <= -OT_AXIS_PRESS_THRESHOLD) {
                commit_binding_capture(OTInputBinding{OT_BINDING_AXIS_NEGATIVE, event->caxis.axis});
            }
            return true;
        }
        case SDL_CONTROLLERBUTTONDOWN: {
            if (!controller) return true;
            // The guide button cancels instead of being stored, as ot_input_handle_event reserves
            // it for the menu.
            if (event->cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                cancel_binding_capture();
            } else {
                commit_binding_capture(OTInputBinding{OT_BINDING_BUTTON, event->cbutton.button});
            }
            return true;
        }
        // Releases, text and raw joystick events are taken without effect while the capture waits.
        // The release of a key that was just bound comes after the capture has ended and reaches
        // the bindings normally.
        case SDL_KEYUP:
        case SDL_CONTROLLERBUTTONUP:
        case SDL_TEXTINPUT:
        case SDL_TEXTEDITING:
        case SDL_JOYAXISMOTION:
        case SDL_JOYBALLMOTION:
        case SDL_JOYHATMOTION:
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP:
            return true;
        // Mouse and window events pass through, so the menu can still be clicked during a capture.
        default:
            return false;
    }
}
