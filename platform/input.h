// Keyboard and game-controller input: the 18 input actions (the console's eight buttons and ten
// host shortcuts), their binding tables, the open controller and its label profile, the
// active-low button lines the bus reads, and the joypad interrupt on a new press.
//
// The host's event pump makes one call per SDL event (ot_input_handle_event) and one per slice
// (ot_input_poll, which also runs the input script and the recording).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "runtime/core/context.h"

enum OTInputAction : int32_t {
    OT_INPUT_RIGHT = 0,
    OT_INPUT_LEFT = 1,
    OT_INPUT_UP = 2,
    OT_INPUT_DOWN = 3,
    OT_INPUT_A = 4,
    OT_INPUT_B = 5,
    OT_INPUT_SELECT = 6,
    OT_INPUT_START = 7,
    OT_INPUT_FAST_FORWARD = 8,
    OT_INPUT_TOGGLE_MAX_SPEED = 9,
    OT_INPUT_SAVE_STATE = 10,
    OT_INPUT_LOAD_STATE = 11,
    OT_INPUT_PREVIOUS_STATE_SLOT = 12,
    OT_INPUT_NEXT_STATE_SLOT = 13,
    OT_INPUT_TOGGLE_OVERLAY = 14,
    OT_INPUT_TOGGLE_MUTE = 15,
    OT_INPUT_TOGGLE_MENU = 16,
    OT_INPUT_TOGGLE_PORT_UI = 17,
    OT_INPUT_ACTION_COUNT = 18,
};

enum : uint32_t {
    OT_BINDING_NONE = 0,
    OT_BINDING_KEY = 1,            // code = SDL scancode
    OT_BINDING_BUTTON = 2,         // code = SDL game-controller button (0-20)
    OT_BINDING_AXIS_POSITIVE = 3,  // code = SDL game-controller axis (0-5)
    OT_BINDING_AXIS_NEGATIVE = 4,
};

struct OTInputBinding {
    uint32_t kind;
    uint16_t code;
};

enum { OT_INPUT_BINDING_SLOTS = 2, OT_CONTROLLER_AXIS_COUNT = 6 };

// An axis counts as deflected in a direction from this magnitude on.
constexpr int16_t OT_AXIS_PRESS_THRESHOLD = 16000;

// Label profiles of the open controller.
enum { OT_LABELS_GENERIC = 0, OT_LABELS_XBOX = 1, OT_LABELS_PLAYSTATION = 2, OT_LABELS_TESSEL = 3 };

extern const char* const g_input_action_names[OT_INPUT_ACTION_COUNT];

// Binding tables and their pressed flags, by action and slot. The preferences file, the menu
// and the binding editor read and change the tables; after a change they call
// update_controller_axis_binding_state (controller tables) and update_effective_joypad_state.
extern OTInputBinding g_keyboard_bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
extern OTInputBinding g_controller_bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
extern uint8_t g_keyboard_binding_pressed[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
extern uint8_t g_controller_button_binding_pressed[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
extern uint8_t g_controller_axis_binding_pressed[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
extern int16_t g_controller_axis_values[OT_CONTROLLER_AXIS_COUNT];
extern uint8_t g_runtime_action_pressed[OT_INPUT_ACTION_COUNT];

// Console lines from keyboard and controller, active low (the bus reads g_joypad_dpad and
// g_joypad_buttons of runtime/core/settings.h, which combine these with the script's lines).
extern uint8_t g_manual_joypad_dpad;
extern uint8_t g_manual_joypad_buttons;

// The open controller (null without one), its name, SDL type and label profile.
extern SDL_GameController* g_controller;
extern std::string g_controller_name;
extern int32_t g_controller_type;
extern int32_t g_controller_label_profile;

// What the input layer asks of the rest of the host. Any hook may be null (nothing happens).
struct OTInputHostHooks {
    void (*toggle_menu)(void);        // Escape, AC Back, the guide button, the toggle_menu shortcut
    void (*toggle_overlay)(void);     // toggle_overlay shortcut
    void (*toggle_fullscreen)(void);  // Alt+Return, Alt+keypad Enter
    void (*save_preferences)(void);   // after slot, mute and binding changes
    // Offered every key and controller input event first; returns true while a binding capture
    // runs (the event then belongs to the capture and reaches neither bindings nor shortcuts).
    bool (*capture_event)(const SDL_Event* event);
};
// Copies the table; null clears every hook.
void ot_input_set_host_hooks(const OTInputHostHooks* hooks);

// ---- Host entry points ----

// Start-up: manual and script lines back to 0xFF, joypad lines recomputed.
void ot_input_reset_lines(void);
// Routes one SDL event: keys, controller axes and buttons, controller added/removed/remapped.
// Returns true when the event was one of those (handled here), false for any other event.
// The context may be null.
bool ot_input_handle_event(OTContext* ctx, const SDL_Event* event);
// Once per slice, after the events: evaluate the input script at the context's cycle and the
// number of guest frames presented so far, recompute the joypad lines, extend the recording.
void ot_input_poll(OTContext* ctx, uint64_t frames_presented);
// Shutdown: ends the recording and closes the controller.
void ot_input_shutdown(void);

// ---- Bindings, lines and shortcuts ----

void set_default_input_bindings(void);
void update_effective_joypad_state(void);
void update_controller_axis_binding_state(void);
void update_runtime_action_state(OTContext* ctx);

// Raises the joypad interrupt (IF bit 4, HALT ends) when a line clear in the new bytes but set
// in the old ones belongs to a group selected in P1 (bit 4 low: directions, bit 5 low: buttons).
// Returns whether it was raised.
bool apply_joypad_interrupt_rule(OTContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                 uint8_t new_dpad, uint8_t new_buttons);

// ---- Controllers ----

void open_first_available_controller(void);
bool open_controller_index(int device_index);
void clear_controller_state(void);
void refresh_controller_profile(void);
int32_t active_controller_instance_id(void);
const char* controller_type_name(int32_t sdl_type);

// ---- Names and labels ----

bool string_contains_case_insensitive(const char* text, const char* part);
std::string binding_display_label(OTInputBinding binding);
const char* input_action_config_name(OTInputAction action);
bool parse_input_action_name(const char* text, OTInputAction* out);
