// The binding editors of the settings menu and the capture that fills a slot from the next key,
// controller button or axis deflection. While a capture runs, key and controller input belongs to
// it alone: no binding, shortcut or menu toggle sees those events.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/input.h"

enum OTBindingCaptureDevice : int32_t {
    OT_BINDING_CAPTURE_NONE = 0,
    OT_BINDING_CAPTURE_KEYBOARD = 1,
    OT_BINDING_CAPTURE_CONTROLLER = 2,
};

extern uint8_t g_binding_capture_active;
extern OTBindingCaptureDevice g_binding_capture_device;
extern OTInputAction g_binding_capture_action;
extern int32_t g_binding_capture_slot;

// One editor: a row per action in [first, end) with its two slot buttons and their "Clear" buttons.
// Must run inside an ImGui window.
void render_binding_editor(const char* title, OTBindingCaptureDevice device,
                           OTInputBinding bindings[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS], int first_action,
                           int end_action);

// Starts a capture for a slot, replacing any capture already running.
void begin_binding_capture(OTBindingCaptureDevice device, OTInputAction action, int slot);
// Ends the capture without changing any binding (Escape, AC Back, the guide button, "Cancel Capture").
void cancel_binding_capture(void);
// Ends the capture, assigning the binding when a capture was running.
void commit_binding_capture(OTInputBinding binding);
// Stores a binding (keyboard or controller table; any other device stores nothing), clears the
// slot's pressed state, recomputes the joypad lines and saves the preferences.
void assign_binding_slot(OTBindingCaptureDevice device, OTInputAction action, int slot, OTInputBinding binding);

// Whether ImGui must not see this event: a key press while a capture runs belongs to the capture,
// and the menu's keyboard navigation would otherwise act on it too (Escape leaving the section,
// Space pressing the focused button). Releases still pass, so that ImGui never sees a key stuck down.
bool binding_capture_withholds_from_menu(const SDL_Event* event);

// The input layer's capture hook: true when the event belongs to a running capture (it then
// reaches nothing else), false when no capture runs or the event is not key or controller input.
bool binding_capture_handle_event(const SDL_Event* event);
