// Keyboard and game-controller bindings, the open controller, the host shortcuts and the
// console's button lines with their joypad interrupt.
#include "platform/input.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/audio_output.h"
#include "platform/input_script.h"
#include "platform/pacing.h"
#include "platform/savestate_slots.h"
#include "runtime/core/settings.h"
#include "runtime/core/trace.h"

// Indexed by OTInputAction, so the order has to match the enum and the two tables below that have
// a row per action. The first eight entries are the joypad lines, and the host actions start at
// "Fast Forward (Hold)".
const char* const g_input_action_names[OT_INPUT_ACTION_COUNT] = {
    "Right",
    "Left",
    "Up",
    "Down",
    "Ostrel A",
    "Ostrel B",
    "Select",
    "Start",
    "Fast Forward (Hold)",
    "Toggle Max Speed",
    "Save State",
    "Load State",
    "Previous State Slot",
    "Next State Slot",
    "Toggle Overlay",
    "Toggle Mute",
    "Toggle Menu",
    "Toggle Game Panel",
};

// Text identifiers for the same actions, in the same order. parse_input_action_name compares them
// exactly, including case, so changing a string here makes text with the old one unrecognised.
static const char* const kActionConfigNames[OT_INPUT_ACTION_COUNT] = {
    "right",
    "left",
    "up",
    "down",
    "a",
    "b",
    "select",
    "start",
    "fast_forward",
    "toggle_max_speed",
    "save_state",
    "load_state",
    "previous_state_slot",
    "next_state_slot",
    "toggle_overlay",
    "toggle_mute",
    "toggle_menu",
    "toggle_port_ui",
};

// The three pressed tables below have the same shape as the binding tables: an entry says whether
// the input bound in that slot is down. Buttons and axes have separate tables because axis flags
// are recomputed as a whole from the stored values, while button flags change only on their own
// events.
OTInputBinding g_keyboard_bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
OTInputBinding g_controller_bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
uint8_t g_keyboard_binding_pressed[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
uint8_t g_controller_button_binding_pressed[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
uint8_t g_controller_axis_binding_pressed[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
// Last reported value of each axis, kept so that the axis flags can be rebuilt without waiting for
// another motion event.
int16_t g_controller_axis_values[OT_CONTROLLER_AXIS_COUNT];
// Held state of the host actions at the previous update. Comparing against it makes a toggle act
// once per press.
uint8_t g_runtime_action_pressed[OT_INPUT_ACTION_COUNT];

// The lines are active low: a 0 bit is a pressed button and 0xFF means nothing is pressed. These
// two hold keyboard and controller input only, before the script's lines are merged in.
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;

// Owned here: opened by open_controller_index and closed by clear_controller_state; null while no
// controller is in use.
SDL_GameController* g_controller = nullptr;
std::string g_controller_name;
int32_t g_controller_type = 0;
int32_t g_controller_label_profile = OT_LABELS_GENERIC;

// Starts with null hooks, which call_hook skips, so events can be handled before a host has
// installed any.
static OTInputHostHooks g_input_hooks = {};

namespace {

// Equal to SDL_CONTROLLER_BUTTON_GUIDE.
constexpr uint16_t kGuideButton = 5;

struct DefaultBinding {
    OTInputBinding keyboard[OT_INPUT_BINDING_SLOTS];
    OTInputBinding controller[OT_INPUT_BINDING_SLOTS];
};

constexpr OTInputBinding key(uint16_t scancode) { return {OT_BINDING_KEY, scancode}; }
constexpr OTInputBinding button(uint16_t b) { return {OT_BINDING_BUTTON, b}; }
constexpr OTInputBinding axis_pos(uint16_t a) { return {OT_BINDING_AXIS_POSITIVE, a}; }
constexpr OTInputBinding axis_neg(uint16_t a) { return {OT_BINDING_AXIS_NEGATIVE, a}; }
constexpr OTInputBinding none() { return {OT_BINDING_NONE, 0}; }

// One row per action in enum order, keyboard slots first and controller slots second. Codes are
// SDL scancodes, button numbers and axis numbers: in the first row, button 14 is "D-Pad Right" and
// the positive side of axis 0 is "Left Stick Right", as binding_display_label names them.
const DefaultBinding kDefaultBindings[OT_INPUT_ACTION_COUNT] = {
    {{key(79), key(7)}, {button(14), axis_pos(0)}},   // right
    {{key(80), key(4)}, {button(13), axis_neg(0)}},   // left
    {{key(82), key(26)}, {button(11), axis_neg(1)}},  // up
    {{key(81), key(22)}, {button(12), axis_pos(1)}},  // down
    {{key(29), key(13)}, {button(1), button(10)}},    // a
    {{key(27), key(14)}, {button(0), button(9)}},     // b
    {{key(42), key(229)}, {button(4), none()}},       // select
    {{key(40), none()}, {button(6), none()}},         // start
    {{key(43), none()}, {axis_pos(5), none()}},       // fast_forward
    {{key(53), none()}, {axis_pos(4), none()}},       // toggle_max_speed
    {{key(62), none()}, {button(2), none()}},         // save_state
    {{key(65), none()}, {button(3), none()}},         // load_state
    {{key(63), none()}, {none(), none()}},            // previous_state_slot
    {{key(64), none()}, {none(), none()}},            // next_state_slot
    {{key(58), none()}, {none(), none()}},            // toggle_overlay
    {{key(16), none()}, {none(), none()}},            // toggle_mute
    {{key(67), none()}, {button(7), none()}},         // toggle_menu
    {{key(59), none()}, {button(8), none()}},         // toggle_port_ui
};

void call_hook(void (*hook)(void)) {
    if (hook) hook();
}

// An action is held as long as one slot of one device is down, so releasing a key does not release
// the action while a controller button for it is still pressed.
bool action_held(int action) {
    for (int slot = 0; slot < OT_INPUT_BINDING_SLOTS; ++slot) {
        if (g_keyboard_binding_pressed[action][slot] || g_controller_button_binding_pressed[action][slot] ||
            g_controller_axis_binding_pressed[action][slot]) {
            return true;
        }
    }
    return false;
}

void send_port_input(OTContext* ctx, int32_t code) {
    OTPortInput input = {code, 1};
    otrt_port_input(ctx, &input);
}

void clear_pressed_tables(void) {
    std::memset(g_keyboard_binding_pressed, 0, sizeof(g_keyboard_binding_pressed));
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
}

// Everything after the pressed flags changed: new lines, shortcuts, and, for a fresh press with
// a context, the joypad interrupt against the lines before the change.
void finish_binding_change(OTContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons, bool may_interrupt) {
    // The lines have to be rebuilt first, because the interrupt check below compares them with the
    // values the caller saved before changing the flags.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    if (may_interrupt && ctx) {
        apply_joypad_interrupt_rule(ctx, p1, old_dpad, old_buttons, g_joypad_dpad, g_joypad_buttons);
    }
}

// Asks the host's hook whether a running capture claims the event; without a hook the answer is
// false.
bool is_capture_taking(const SDL_Event* event) {
    return g_input_hooks.capture_event && g_input_hooks.capture_event(event);
}

void handle_key_event(OTContext* ctx, const SDL_KeyboardEvent& key_event, uint8_t p1) {
    const bool down = key_event.type == SDL_KEYDOWN;
    // Auto-repeat arrives as further SDL_KEYDOWN events, so shortcuts and the interrupt test for a
    // fresh press instead of just a key that is down.
    const bool fresh_press = down && key_event.repeat == 0;
    const SDL_Scancode scancode = key_event.keysym.scancode;

    // The menu key belongs to the menu alone, so its release must not reach a binding either.
    if (scancode == SDL_SCANCODE_ESCAPE || scancode == SDL_SCANCODE_AC_BACK) {
        if (fresh_press) call_hook(g_input_hooks.toggle_menu);
        return;
    }
    if ((scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER) &&
        (key_event.keysym.mod & KMOD_ALT) != 0 && fresh_press && ctx) {
        call_hook(g_input_hooks.toggle_fullscreen);
        return;
    }
    // Presses, repeats and releases of these two keys all end here, so the binding loop below does
    // not see them. F2 sends code 0, the same as the "Toggle Game Panel" action, and F3 sends 10.
    if (scancode == SDL_SCANCODE_F2 || scancode == SDL_SCANCODE_F3) {
        if (fresh_press && ctx) send_port_input(ctx, scancode == SDL_SCANCODE_F2 ? 0 : 10);
        return;
    }

    // Saved before the flags change; the interrupt rule needs both states to tell a new press from
    // a line that was already low.
    const uint8_t old_dpad = g_joypad_dpad;
    const uint8_t old_buttons = g_joypad_buttons;
    // The search does not stop at the first match, since one key may be bound to several actions
    // or to both slots of one.
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < OT_INPUT_BINDING_SLOTS; ++slot) {
            const OTInputBinding& b = g_keyboard_bindings[action][slot];
            if (b.kind == OT_BINDING_KEY && b.code == (uint16_t)scancode) {
                g_keyboard_binding_pressed[action][slot] = down ? 1 : 0;
            }
        }
    }
    finish_binding_change(ctx, p1, old_dpad, old_buttons, fresh_press);
}

void handle_axis_event(OTContext* ctx, const SDL_ControllerAxisEvent& axis_event, uint8_t p1) {
    // The axis number comes from the event and indexes the value array on the next line.
    if (axis_event.axis >= OT_CONTROLLER_AXIS_COUNT) return;
    g_controller_axis_values[axis_event.axis] = axis_event.value;
    const uint8_t old_dpad = g_joypad_dpad;
    const uint8_t old_buttons = g_joypad_buttons;
    update_controller_axis_binding_state();
    // A motion event does not say whether it is a press or a release, so the interrupt is
    // permitted each time and the rule itself looks for lines that went low. A stick swung from
    // left to right can release one line and press another in a single event.
    finish_binding_change(ctx, p1, old_dpad, old_buttons, true);
}

void handle_button_event(OTContext* ctx, const SDL_ControllerButtonEvent& button_event, uint8_t p1) {
    const bool down = button_event.type == SDL_CONTROLLERBUTTONDOWN;
    // Press and release both stop here, so a binding to this button is not triggered by it.
    if (button_event.button == kGuideButton) {
        if (down) call_hook(g_input_hooks.toggle_menu);
        return;
    }
    const uint8_t old_dpad = g_joypad_dpad;
    const uint8_t old_buttons = g_joypad_buttons;
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < OT_INPUT_BINDING_SLOTS; ++slot) {
            const OTInputBinding& b = g_controller_bindings[action][slot];
            if (b.kind == OT_BINDING_BUTTON && b.code == button_event.button) {
                g_controller_button_binding_pressed[action][slot] = down ? 1 : 0;
            }
        }
    }
    finish_binding_change(ctx, p1, old_dpad, old_buttons, down);
}

// Picks the button label set from the SDL controller type, using the numbering that
// controller_type_name spells out. Types that settle nothing, such as 0 and 6, fall back to a
// search in the name. A null name matches no entry and gives the generic labels.
int32_t profile_for(int32_t type, const char* name) {
    switch (type) {
        case 1: case 2: case 8: case 9: case 10: return OT_LABELS_XBOX;
        case 3: case 4: case 7: return OT_LABELS_PLAYSTATION;
        case 5: case 11: case 12: case 13: return OT_LABELS_TESSEL;
        default: break;
    }
    // Unknown and virtual types: the name is the only hint left.
    static const char* const kXbox[] = {"xbox", "xinput", "stadia", "luna", "shield", "kishi", "odin", "retroid"};
    static const char* const kPlay[] = {"playstation", "dualshock", "dualsense", "ps3", "ps4", "ps5"};
    static const char* const kTessel[] = {"corvane", "twin-grip", "twingrip", "tessel"};
    // The lists are tried in turn and the first hit wins, so a name containing words from two
    // lists gets the labels of the earlier one.
    for (const char* part : kXbox) {
        if (string_contains_case_insensitive(name, part)) return OT_LABELS_XBOX;
    }
    for (const char* part : kPlay) {
        if (string_contains_case_insensitive(name, part)) return OT_LABELS_PLAYSTATION;
    }
    for (const char* part : kTessel) {
        if (string_contains_case_insensitive(name, part)) return OT_LABELS_TESSEL;
    }
    return OT_LABELS_GENERIC;
}

}  // namespace

// Bindings start as the defaults before the preferences file (if any) overwrites them.
static const bool g_defaults_installed = (set_default_input_bindings(), true);

// The structure is copied, so the caller's copy may go away afterwards; null removes the hooks.
void ot_input_set_host_hooks(const OTInputHostHooks* hooks) {
    g_input_hooks = hooks ? *hooks : OTInputHostHooks{};
}

// The script's lines are released and the joypad lines merged again. The final call rebuilds the
// manual lines from the pressed tables, which are not cleared here, so a key that is still held
// shows as pressed again.
void ot_input_reset_lines(void) {
    g_manual_joypad_dpad = 0xFF;
    g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
}

bool ot_input_handle_event(OTContext* ctx, const SDL_Event* event) {
    if (!event) return false;
    // Read before the event is processed, so the interrupt rule uses the line selection the guest
    // had when the input arrived. Without a context 0xFF stands for "neither group selected".
    const uint8_t p1 = ctx && ctx->io ? ctx->io[0x00] : 0xFF;
    switch (event->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // An event taken by the capture still returns true: the result says that it was key or
            // controller input, not that a binding reacted.
            if (!is_capture_taking(event)) handle_key_event(ctx, event->key, p1);
            return true;
        case SDL_CONTROLLERAXISMOTION:
            if (!is_capture_taking(event)) handle_axis_event(ctx, event->caxis, p1);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            if (!is_capture_taking(event)) handle_button_event(ctx, event->cbutton, p1);
            return true;
        case SDL_CONTROLLERDEVICEADDED:
            // `which` is a device index here, an instance id for the two events below.
            if (!g_controller) open_controller_index(event->cdevice.which);
            return true;
        case SDL_CONTROLLERDEVICEREMOVED:
            // Removal of a controller other than the open one is ignored. The state has to be
            // cleared before the search, because open_first_available_controller returns at once
            // while g_controller is set.
            if (g_controller && event->cdevice.which == active_controller_instance_id()) {
                clear_controller_state();
                open_first_available_controller();
            }
            return true;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (g_controller && event->cdevice.which == active_controller_instance_id()) refresh_controller_profile();
            return true;
        default:
            return false;
    }
}

// Order matters: the script is evaluated first, the lines are merged next, and the recorder runs
// last so that it comes after the merge for this poll. Without a context the cycle count is 0.
void ot_input_poll(OTContext* ctx, uint64_t frames_presented) {
    const uint64_t cycle = ctx ? ctx->total_cycles : 0;
    input_script_evaluate(ctx, cycle, frames_presented);
    update_effective_joypad_state();
    input_record_update(cycle);
}

void ot_input_shutdown(void) {
    close_input_record_file();
    clear_controller_state();
}

// Also runs during static initialisation, through g_defaults_installed, so it should depend only
// on constant tables and plain globals.
void set_default_input_bindings(void) {
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < OT_INPUT_BINDING_SLOTS; ++slot) {
            g_keyboard_bindings[action][slot] = kDefaultBindings[action].keyboard[slot];
            g_controller_bindings[action][slot] = kDefaultBindings[action].controller[slot];
        }
    }
    // The flags describe the bindings just replaced. Left set, they could hold an action whose old
    // key no longer matches a slot on release. The joypad lines are not rebuilt here; that happens
    // at the next update_effective_joypad_state.
    clear_pressed_tables();
    std::memset(g_runtime_action_pressed, 0, sizeof(g_runtime_action_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_fast_forward_active = 0;
}

// Rebuilds both line groups from the pressed tables and merges the script's lines.
void update_effective_joypad_state(void) {
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    // Relies on the enum keeping each group of four together, with bit 0 to 3 as right, left, up,
    // down and as A, B, select, start. Right and Up held clear bits 0 and 2, giving 0xFF -> 0xFE
    // -> 0xFA.
    for (int line = 0; line < 4; ++line) {
        if (action_held(OT_INPUT_RIGHT + line)) dpad &= (uint8_t)~(1u << line);
        if (action_held(OT_INPUT_A + line)) buttons &= (uint8_t)~(1u << line);
    }
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // With active-low lines, AND means "pressed by either side": manual 0xFA and script 0xFD give
    // 0xF8, so Right, Left and Up are low.
    g_joypad_dpad = (uint8_t)(dpad & g_script_joypad_dpad);
    g_joypad_buttons = (uint8_t)(buttons & g_script_joypad_buttons);
}

// Recomputes each slot from the stored axis values instead of applying one event, so it is also
// correct to call after a binding has changed.
void update_controller_axis_binding_state(void) {
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        for (int slot = 0; slot < OT_INPUT_BINDING_SLOTS; ++slot) {
            const OTInputBinding& b = g_controller_bindings[action][slot];
            // The code of a key or button binding may lie beyond the axis array, so it is
            // range-checked before use. Such slots end up with pressed 0 because neither axis kind
            // matches.
            const int16_t value = b.code < OT_CONTROLLER_AXIS_COUNT ? g_controller_axis_values[b.code] : 0;
            uint8_t pressed = 0;
            if (b.kind == OT_BINDING_AXIS_POSITIVE) pressed = value >= OT_AXIS_PRESS_THRESHOLD;
            if (b.kind == OT_BINDING_AXIS_NEGATIVE) pressed = value <= -OT_AXIS_PRESS_THRESHOLD;
            g_controller_axis_binding_pressed[action][slot] = pressed;
        }
    }
}

// Runs the host actions on the change from released to held. A toggle key that stays down acts at
// the first update, finds its flag already 1 at the following ones, and can act again only after
// an update has seen it released.
void update_runtime_action_state(OTContext* ctx) {
    // Taken before the loop, since both the max-speed toggle and fast forward can change the
    // effective speed compared at the end.
    const int32_t speed_before = pacing_effective_speed();
    // Starts past the eight joypad actions, which update_effective_joypad_state handles.
    for (int action = OT_INPUT_FAST_FORWARD; action < OT_INPUT_ACTION_COUNT; ++action) {
        const bool held = action_held(action);
        if (held && !g_runtime_action_pressed[action]) {
            switch (action) {
                case OT_INPUT_TOGGLE_MAX_SPEED:
                    g_max_speed_mode = g_max_speed_mode ? 0 : 1;
                    break;
                case OT_INPUT_SAVE_STATE:
                    save_savestate_slot(ctx, g_savestate_slot);
                    break;
                case OT_INPUT_LOAD_STATE:
                    load_savestate_slot(ctx, g_savestate_slot);
                    break;
                case OT_INPUT_PREVIOUS_STATE_SLOT:
                    step_savestate_slot(-1);
                    // The slot choice is persisted right away, as is the mute state below; max
                    // speed does not call this hook.
                    call_hook(g_input_hooks.save_preferences);
                    break;
                case OT_INPUT_NEXT_STATE_SLOT:
                    step_savestate_slot(1);
                    call_hook(g_input_hooks.save_preferences);
                    break;
                case OT_INPUT_TOGGLE_OVERLAY:
                    call_hook(g_input_hooks.toggle_overlay);
                    break;
                case OT_INPUT_TOGGLE_MUTE:
                    g_audio_muted.store(g_audio_muted.load() ? 0 : 1);
                    call_hook(g_input_hooks.save_preferences);
                    break;
                case OT_INPUT_TOGGLE_MENU:
                    call_hook(g_input_hooks.toggle_menu);
                    break;
                case OT_INPUT_TOGGLE_PORT_UI:
                    if (ctx) send_port_input(ctx, 0);
                    break;
                default:  // fast forward acts while held, below
                    break;
            }
        }
        g_runtime_action_pressed[action] = held ? 1 : 0;
    }
    // Follows the held state directly, so releasing the input ends fast forward without a second
    // press.
    g_fast_forward_active = action_held(OT_INPUT_FAST_FORWARD) ? 1 : 0;
    // Queued sound belongs to the old speed; keep the statistics, drop the samples.
    if (pacing_effective_speed() != speed_before) reset_audio_output_buffer(true);
}

// Requests the joypad interrupt when a line in a selected group goes from high to low, and returns
// whether it did. Both select bits in p1 are active low: 0x10 for directions, 0x20 for buttons.
bool apply_joypad_interrupt_rule(OTContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                 uint8_t new_dpad, uint8_t new_buttons) {
    if (!ctx || !ctx->io) return false;
    // Keeps the bits that were 1 and are now 0. Old 0xFF and new 0xFE give 0x01, a press of Right;
    // the reverse change gives 0, so releases do not count. The mask drops the upper four bits,
    // which carry no button.
    const uint8_t newly_dpad = (uint8_t)(old_dpad & ~new_dpad & 0x0F);
    const uint8_t newly_buttons = (uint8_t)(old_buttons & ~new_buttons & 0x0F);
    const bool directions_selected = (p1 & 0x10) == 0;
    const bool buttons_selected = (p1 & 0x20) == 0;
    if ((directions_selected && newly_dpad) || (buttons_selected && newly_buttons)) {
        // OR leaves other pending requests in place. The halt is ended here directly, whether or
        // not the guest has this interrupt enabled.
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
        return true;
    }
    return false;
}

// Walks the SDL device indices and keeps the first one that open_controller_index accepts;
// joysticks without a controller mapping and rejected devices are passed over.
void open_first_available_controller(void) {
    if (g_controller) return;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (open_controller_index(index)) return;
    }
}

// Opens and adopts the device at an SDL index. A false result leaves the controller in use
// untouched, because the checks and the open come before the old state is cleared.
bool open_controller_index(int device_index) {
    if (device_index < 0 || device_index >= SDL_NumJoysticks()) return false;
    if (!SDL_IsGameController(device_index)) return false;
    SDL_GameController* controller = SDL_GameControllerOpen(device_index);
    if (!controller) return false;
    // Some keyboards announce themselves as game controllers; their keys would press buttons twice.
    const char* name = SDL_GameControllerName(controller);
    if (string_contains_case_insensitive(name, "qwerty") || string_contains_case_insensitive(name, "keyboard") ||
        string_contains_case_insensitive(name, "keypad")) {
        // The handle was opened only to read its name, so it has to be closed again before the
        // device is turned down.
        SDL_GameControllerClose(controller);
        return false;
    }
    // Closes the previous controller and resets its flags and axis values, so it has to come
    // before the new handle is stored; afterwards it would close the new one.
    clear_controller_state();
    g_controller = controller;
    refresh_controller_profile();
    return true;
}

// Lets go of the controller along with its inputs. Without the reset, a button held at the moment
// of unplugging would stay pressed, since its release event may never arrive. Keyboard flags are
// kept, so the final update still shows held keys.
void clear_controller_state(void) {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
    std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
    std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    g_controller_type = 0;
    g_controller_label_profile = OT_LABELS_GENERIC;
    g_controller_name.clear();
    update_effective_joypad_state();
}

// Rereads type, labels and name from the open controller; with none open it restores the neutral
// values. A null or empty name is shown as "Controller".
void refresh_controller_profile(void) {
    if (!g_controller) {
        g_controller_type = 0;
        g_controller_label_profile = OT_LABELS_GENERIC;
        g_controller_name.clear();
        return;
    }
    const char* name = SDL_GameControllerName(g_controller);
    g_controller_type = (int32_t)SDL_GameControllerGetType(g_controller);
    g_controller_label_profile = profile_for(g_controller_type, name);
    g_controller_name = (name && name[0]) ? name : "Controller";
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(), controller_type_name(g_controller_type));
}

// Device events for removal and remapping carry this id, not the device index used for opening. It
// is -1 when there is no controller or SDL gives no joystick for it.
int32_t active_controller_instance_id(void) {
    if (!g_controller) return -1;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(g_controller);
    return joystick ? (int32_t)SDL_JoystickInstanceID(joystick) : -1;
}

const char* controller_type_name(int32_t sdl_type) {
    static const char* const kNames[] = {"Xbox 360",       "Xbox One",      "PlayStation 3",   "PlayStation 4",
                                         "Tessel Pro",     "Virtual",       "PlayStation 5",   "Luna",
                                         "Stadia",         "NVIDIA Shield", "Twin-Grip Left",  "Twin-Grip Right",
                                         "Twin-Grip Pair"};
    // Type 1 is the first entry, hence the offset: type 7 reads kNames[6], "PlayStation 5". Zero,
    // negative and larger values give "Unknown".
    if (sdl_type >= 1 && sdl_type <= 13) return kNames[sdl_type - 1];
    return "Unknown";
}

// Plain substring search at each possible start. "ps4" in "My PS4 Pad" matches at offset 3. Null
// or empty arguments return false, so an empty part does not match everything.
bool string_contains_case_insensitive(const char* text, const char* part) {
    if (!text || !part || !text[0] || !part[0]) return false;
    const size_t text_length = std::strlen(text);
    const size_t part_length = std::strlen(part);
    if (part_length > text_length) return false;
    for (size_t at = 0; at + part_length <= text_length; ++at) {
        size_t i = 0;
        while (i < part_length &&
               std::tolower((unsigned char)text[at + i]) == std::tolower((unsigned char)part[i])) {
            ++i;
        }
        if (i == part_length) return true;
    }
    return false;
}

// Text for a slot button. Controller buttons depend on g_controller_label_profile, so the same
// binding can read differently after another controller is opened.
std::string binding_display_label(OTInputBinding binding) {
    static const char* const kAxisPositive[] = {"Left Stick Right",  "Left Stick Down", "Right Stick Right",
                                                "Right Stick Down",  "Left Trigger",    "Right Trigger"};
    // Both trigger names repeat the positive table, since a trigger has no opposite direction to
    // name.
    static const char* const kAxisNegative[] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                                "Right Stick Up",  "Left Trigger",  "Right Trigger"};
    // Face, system and shoulder buttons by profile: generic, Xbox-style, PlayStation-style, tessel-style.
    static const char* const kProfiled[11][4] = {
        {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
        {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
        {"West Face", "West Face", "West Face", "West Face"},
        {"North Face", "North Face", "North Face", "North Face"},
        {"Back / Select", "View / Back", "Create / Share", "-"},
        {"Guide / Home", "Xbox / Guide", "PS", "Home"},
        {"Start", "Menu / Start", "Options", "+"},
        {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
        {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
        {"Left Shoulder", "LB", "L1", "L"},
        {"Right Shoulder", "RB", "R1", "R"},
    };
    static const char* const kDpad[] = {"D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};

    switch (binding.kind) {
        case OT_BINDING_KEY: {
            const char* name = SDL_GetScancodeName((SDL_Scancode)binding.code);
            // SDL returns an empty string for a scancode without a name; the number is shown
            // instead, so the slot does not look blank.
            if (name && name[0]) return name;
            return "Scancode " + std::to_string(binding.code);
        }
        case OT_BINDING_AXIS_POSITIVE:
            return binding.code < OT_CONTROLLER_AXIS_COUNT ? kAxisPositive[binding.code] : "Axis +";
        case OT_BINDING_AXIS_NEGATIVE:
            return binding.code < OT_CONTROLLER_AXIS_COUNT ? kAxisNegative[binding.code] : "Axis -";
        case OT_BINDING_BUTTON: {
            // Codes 0 to 10 select a row of kProfiled and the profile selects the column: code 9
            // with the PlayStation-style profile is "L1". Codes 11 to 14 index kDpad after
            // subtracting 11, so 13 is "D-Pad Left".
            if (binding.code <= 10) {
                int profile = g_controller_label_profile;
                // The profile is a plain global integer used as a column index, so a value outside
                // the four columns falls back to the generic one.
                if (profile < OT_LABELS_GENERIC || profile > OT_LABELS_TESSEL) profile = OT_LABELS_GENERIC;
                return kProfiled[binding.code][profile];
            }
            if (binding.code <= 14) return kDpad[binding.code - 11];
            return "Controller Button";
        }
        default:
            return "Unbound";
    }
}

const char* input_action_config_name(OTInputAction action) {
    // Out-of-range values get a fixed string instead of null, so callers can print the result
    // directly; parse_input_action_name does not accept "unknown" back.
    if (action < 0 || action >= OT_INPUT_ACTION_COUNT) return "unknown";
    return kActionConfigNames[action];
}

// Inverse of input_action_config_name. On failure *out is left as it was, and a null out just
// checks whether the name exists.
bool parse_input_action_name(const char* text, OTInputAction* out) {
    if (!text) return false;
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        if (std::strcmp(text, kActionConfigNames[action]) == 0) {
            if (out) *out = (OTInputAction)action;
            return true;
        }
    }
    return false;
}
