/*
 * Checks how a key, button or stick movement is captured and stored as a new binding. Synthetic
 * SDL events pass through the input layer, whose capture hook sees them before the normal bindings
 * do, or go straight to the capture handler where its return value matters. A capture is begun for
 * one device, action and slot, then ends by a commit, which updates the binding table and saves
 * the preferences, or by a cancel, which changes nothing. Bindings, pressed flags and capture
 * state are globals, so the fixture resets them around each test.
 */
#include "platform/binding_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/input.h"
#include "platform/prefs.h"
#include "tests/support/test_cart.h"

namespace fs = std::filesystem;

namespace {

// Every assignment saves the preferences: they must land in a temporary directory, never in the
// user's own (SDL reads XDG_DATA_HOME when it first forms the directory).
const TestDataHome g_data_home;

// Counts calls of the menu hook, so a test can prove that a key used by the capture did not also
// open the menu.
int g_menu_toggles = 0;
void count_menu_toggle(void) { ++g_menu_toggles; }

// SDL_Event is a union whose members all begin with the type. The pressed state follows from the
// type, and the key symbol is looked up from the scancode so the two agree.
SDL_Event key_event(uint32_t type, SDL_Scancode scancode, uint8_t repeat = 0) {
    SDL_Event event = {};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    return event;
}
SDL_Event key_down(SDL_Scancode scancode) { return key_event(SDL_KEYDOWN, scancode); }
SDL_Event key_up(SDL_Scancode scancode) { return key_event(SDL_KEYUP, scancode); }

SDL_Event axis_motion(uint8_t axis, int16_t value) {
    SDL_Event event = {};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.axis = axis;
    event.caxis.value = value;
    return event;
}

SDL_Event button_event(uint32_t type, uint8_t button) {
    SDL_Event event = {};
    event.type = type;
    event.cbutton.type = type;
    event.cbutton.button = button;
    event.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Reads the file afresh on each call, so the result shows what was really saved. A file that does
// not exist gives an empty string.
std::string prefs_text() {
    std::ifstream in(runtime_preferences_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Kind and code must both match, because the same number can name a key, a button or an axis.
bool same(OTInputBinding a, OTInputBinding b) { return a.kind == b.kind && a.code == b.code; }

// Events go through the input layer exactly as the host routes them, with the capture hooked in.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        OTInputHostHooks hooks = {};
        hooks.toggle_menu = count_menu_toggle;
        hooks.save_preferences = save_runtime_preferences;
        hooks.capture_event = binding_capture_handle_event;
        ot_input_set_host_hooks(&hooks);
        g_menu_toggles = 0;
        // A capture left running would take the first events of the next test.
        cancel_binding_capture();
        set_default_input_bindings();
        clear_pressed();
        ot_input_reset_lines();
        // With the file gone at the start, its presence later proves that the test itself caused a
        // save.
        fs::remove(runtime_preferences_path());
    }
    void TearDown() override {
        cancel_binding_capture();
        // The hooks are taken out again so that later tests using the input layer do not reach
        // this capture or the counter.
        ot_input_set_host_hooks(nullptr);
        set_default_input_bindings();
        clear_pressed();
    }
    // The stick positions are cleared along with the pressed flags, because a stick that still
    // seems deflected could make a newly bound axis count as held.
    static void clear_pressed() {
        std::memset(g_keyboard_binding_pressed, 0, sizeof(g_keyboard_binding_pressed));
        std::memset(g_controller_button_binding_pressed, 0, sizeof(g_controller_button_binding_pressed));
        std::memset(g_controller_axis_binding_pressed, 0, sizeof(g_controller_axis_binding_pressed));
        std::memset(g_controller_axis_values, 0, sizeof(g_controller_axis_values));
    }
    // Returns the input layer's own answer, true when it used the event. No test here needs the
    // first argument, so it is null.
    static bool route(const SDL_Event& event) { return ot_input_handle_event(nullptr, &event); }
};

TEST_F(CaptureTest, escape_and_back_cancel_a_keyboard_capture_without_touching_the_menu) {
    for (SDL_Scancode cancel : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_AC_BACK}) {
        const OTInputBinding before = g_keyboard_bindings[OT_INPUT_A][0];
        begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 0);
        route(key_down(cancel));
        // The release arrives after the capture has ended and goes to the normal bindings, so it
        // too must leave the menu alone.
        route(key_up(cancel));
        EXPECT_EQ(0, g_binding_capture_active) << cancel;
        EXPECT_EQ(OT_BINDING_CAPTURE_NONE, g_binding_capture_device);
        EXPECT_EQ(0, g_menu_toggles) << cancel;
        EXPECT_TRUE(same(before, g_keyboard_bindings[OT_INPUT_A][0]));
        EXPECT_FALSE(fs::exists(runtime_preferences_path())) << "a cancel saves nothing";
    }
    // Outside a capture the same key opens the menu again.
    route(key_down(SDL_SCANCODE_ESCAPE));
    // Shows that the hook works and that Escape normally reaches it, which gives the zero counts
    // above their meaning.
    EXPECT_EQ(1, g_menu_toggles);
}

TEST_F(CaptureTest, any_other_key_is_captured_saved_and_ends_the_capture) {
    const SDL_Scancode keys[] = {SDL_SCANCODE_F1,   SDL_SCANCODE_F2,   SDL_SCANCODE_F3,    SDL_SCANCODE_RETURN,
                                 SDL_SCANCODE_UP,   SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,  SDL_SCANCODE_RIGHT,
                                 SDL_SCANCODE_SPACE, SDL_SCANCODE_Q};
    int slot = 0;
    for (SDL_Scancode key : keys) {
        // The slot alternates 1, 0, 1 and so on, so both slots of the action are written and
        // overwritten several times.
        slot ^= 1;
        begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_SELECT, slot);
        EXPECT_TRUE(route(key_down(key)));
        EXPECT_EQ(0, g_binding_capture_active) << key;
        EXPECT_TRUE(same(OTInputBinding{OT_BINDING_KEY, (uint16_t)key}, g_keyboard_bindings[OT_INPUT_SELECT][slot]))
            << key;
        // The first key, F1 with scancode 58, must give "keyboard.select.1=key:58". The closing
        // line break keeps a shorter number from matching the start of a longer one.
        const std::string line = "keyboard.select." + std::to_string(slot) + "=key:" + std::to_string(key) + "\n";
        EXPECT_NE(std::string::npos, prefs_text().find(line)) << line;
        // Lets go of the key so that no action is still held when the next capture begins.
        route(key_up(key));
    }
    EXPECT_EQ(0, g_menu_toggles);
}

TEST_F(CaptureTest, repeats_releases_and_controller_input_do_not_end_a_keyboard_capture) {
    begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_B, 1);
    const OTInputBinding before = g_keyboard_bindings[OT_INPUT_B][1];
    // The repeat matters when a key is already down as the capture starts: only a fresh press may
    // bind. The guide button cancels a controller capture but has no effect on a keyboard one.
    const SDL_Event ignored[] = {
        key_event(SDL_KEYDOWN, SDL_SCANCODE_Z, 1),
        key_up(SDL_SCANCODE_Z),
        axis_motion(SDL_CONTROLLER_AXIS_LEFTX, 32767),
        button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A),
        button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE),
    };
    for (const SDL_Event& event : ignored) {
        // True means the event is swallowed even though it binds nothing, so it cannot trigger an
        // action while the user is choosing a key.
        EXPECT_TRUE(binding_capture_handle_event(&event)) << "the capture owns event " << event.type;
        EXPECT_EQ(1, g_binding_capture_active) << event.type;
    }
    EXPECT_TRUE(same(before, g_keyboard_bindings[OT_INPUT_B][1]));
    EXPECT_EQ(0, g_menu_toggles);
}

TEST_F(CaptureTest, controller_capture_takes_buttons_and_full_deflections_only) {
    // Each row is one event, whether it ends the capture, and the binding expected if it does.
    struct Case {
        SDL_Event event;
        bool ends;
        OTInputBinding bound;
    };
    // A stick counts from 16000 in either direction, about half its range, so 15999 is ignored.
    // The sign selects the positive or negative kind and the code is SDL's axis number, such as 2
    // for the right stick's horizontal axis. Escape does not cancel here, because keys play no
    // part in a controller capture.
    const Case cases[] = {
        {key_down(SDL_SCANCODE_X), false, {}},
        {key_down(SDL_SCANCODE_ESCAPE), false, {}},
        {axis_motion(SDL_CONTROLLER_AXIS_RIGHTX, 15999), false, {}},
        {axis_motion(SDL_CONTROLLER_AXIS_RIGHTX, -15999), false, {}},
        {button_event(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_X), false, {}},
        {axis_motion(SDL_CONTROLLER_AXIS_RIGHTX, 16000), true, {OT_BINDING_AXIS_POSITIVE, 2}},
        {axis_motion(SDL_CONTROLLER_AXIS_LEFTY, -16000), true, {OT_BINDING_AXIS_NEGATIVE, 1}},
        {axis_motion(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), true, {OT_BINDING_AXIS_POSITIVE, 5}},
        {button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_X), true, {OT_BINDING_BUTTON, 2}},
        {button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT), true, {OT_BINDING_BUTTON, 13}},
    };
    for (const Case& c : cases) {
        // Earlier rows have rebound the same slot, so the defaults are put back before its
        // starting value is read.
        set_default_input_bindings();
        const OTInputBinding before = g_controller_bindings[OT_INPUT_UP][0];
        begin_binding_capture(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_UP, 0);
        route(c.event);
        EXPECT_EQ(c.ends ? 0 : 1, g_binding_capture_active) << c.event.type;
        // An event that does not end the capture must also leave the old binding in place.
        EXPECT_TRUE(same(c.ends ? c.bound : before, g_controller_bindings[OT_INPUT_UP][0])) << c.event.type;
        // Ends the capture for rows whose event was ignored; for the others it has already
        // finished.
        cancel_binding_capture();
    }
    EXPECT_EQ(0, g_menu_toggles);
}

TEST_F(CaptureTest, the_guide_button_cancels_a_controller_capture_without_touching_the_menu) {
    const OTInputBinding before = g_controller_bindings[OT_INPUT_START][0];
    begin_binding_capture(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_START, 0);
    route(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE));
    // The release comes when no capture is running any more and must not open the menu either.
    route(button_event(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_GUIDE));
    EXPECT_EQ(0, g_binding_capture_active);
    EXPECT_TRUE(same(before, g_controller_bindings[OT_INPUT_START][0]));
    EXPECT_EQ(0, g_menu_toggles);
}

TEST_F(CaptureTest, events_other_than_input_are_left_to_the_host) {
    begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 0);
    SDL_Event other = {};
    for (uint32_t type : {(uint32_t)SDL_QUIT, (uint32_t)SDL_WINDOWEVENT, (uint32_t)SDL_CONTROLLERDEVICEADDED,
                          (uint32_t)SDL_RENDER_TARGETS_RESET, (uint32_t)SDL_AUDIODEVICEADDED}) {
        other.type = type;
        // False leaves the event to the host, which must still handle quitting, window changes and
        // devices being plugged in while a capture waits.
        EXPECT_FALSE(binding_capture_handle_event(&other)) << type;
    }
    EXPECT_EQ(1, g_binding_capture_active);
    cancel_binding_capture();
    const SDL_Event key = key_down(SDL_SCANCODE_Z);
    // The same call that swallows keys during a capture has to pass them on once it is cancelled,
    // or normal play would lose its input.
    EXPECT_FALSE(binding_capture_handle_event(&key)) << "without a capture the bindings get every key";
}

TEST_F(CaptureTest, only_key_presses_during_a_capture_are_withheld_from_the_menu) {
    const SDL_Event press = key_down(SDL_SCANCODE_ESCAPE);
    const SDL_Event release = key_up(SDL_SCANCODE_SPACE);
    const SDL_Event button = button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_A);
    EXPECT_FALSE(binding_capture_withholds_from_menu(&press));
    // A controller capture is used on purpose: key presses are kept from the menu even when the
    // capture is not waiting for a key.
    begin_binding_capture(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_A, 0);
    EXPECT_TRUE(binding_capture_withholds_from_menu(&press));
    EXPECT_FALSE(binding_capture_withholds_from_menu(&release)) << "a release keeps the menu from a stuck key";
    EXPECT_FALSE(binding_capture_withholds_from_menu(&button));
}

// The release of a key held when the capture began belongs to the capture, so its action stays
// held until the key is released again after the capture.
TEST_F(CaptureTest, a_key_held_through_a_capture_stays_held_until_released_afterwards) {
    route(key_down(SDL_SCANCODE_RETURN));  // start, slot 0
    ASSERT_EQ(1, g_keyboard_binding_pressed[OT_INPUT_START][0]);
    begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 1);
    // The capture swallows this release, so the pressed flag of the start action is not cleared.
    route(key_up(SDL_SCANCODE_RETURN));
    EXPECT_EQ(1, g_keyboard_binding_pressed[OT_INPUT_START][0]);
    route(key_down(SDL_SCANCODE_K));
    EXPECT_EQ(0, g_binding_capture_active);
    EXPECT_EQ(1, g_keyboard_binding_pressed[OT_INPUT_START][0]);
    // With the capture over, the release reaches the bindings again and clears the flag. Without
    // it the action would stay held.
    route(key_up(SDL_SCANCODE_RETURN));
    EXPECT_EQ(0, g_keyboard_binding_pressed[OT_INPUT_START][0]);
}

TEST_F(CaptureTest, an_axis_bound_while_held_counts_as_pressed_at_once) {
    // This motion comes before the capture, so the input layer already knows the stick as
    // deflected.
    route(axis_motion(SDL_CONTROLLER_AXIS_RIGHTY, 30000));
    begin_binding_capture(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_B, 0);
    route(axis_motion(SDL_CONTROLLER_AXIS_RIGHTY, 30000));
    EXPECT_TRUE(same(OTInputBinding{OT_BINDING_AXIS_POSITIVE, 3}, g_controller_bindings[OT_INPUT_B][0]));
    // No motion follows the one that was captured, so the flag has to be set along with the
    // assignment. A stick held still may send no further event to set it.
    EXPECT_EQ(1, g_controller_axis_binding_pressed[OT_INPUT_B][0]);
}

TEST_F(CaptureTest, assignments_store_into_their_own_table_and_allow_duplicates) {
    const OTInputBinding space = {OT_BINDING_KEY, SDL_SCANCODE_SPACE};
    // One key may serve two actions: the second assignment must not take it away from the first.
    assign_binding_slot(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 0, space);
    assign_binding_slot(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_START, 1, space);
    EXPECT_TRUE(same(space, g_keyboard_bindings[OT_INPUT_A][0]));
    EXPECT_TRUE(same(space, g_keyboard_bindings[OT_INPUT_START][1]));

    const OTInputBinding controller_before = g_controller_bindings[OT_INPUT_A][0];
    const OTInputBinding keyboard_before = g_keyboard_bindings[OT_INPUT_B][0];
    // With no device given, nothing may be stored. The next call uses the same button for the
    // controller, and must leave the keyboard slot with the same action and index unchanged.
    assign_binding_slot(OT_BINDING_CAPTURE_NONE, OT_INPUT_A, 0, OTInputBinding{OT_BINDING_BUTTON, 3});
    assign_binding_slot(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_B, 0, OTInputBinding{OT_BINDING_BUTTON, 3});
    EXPECT_TRUE(same(controller_before, g_controller_bindings[OT_INPUT_A][0]));
    EXPECT_TRUE(same(keyboard_before, g_keyboard_bindings[OT_INPUT_B][0]));
    EXPECT_TRUE(same(OTInputBinding{OT_BINDING_BUTTON, 3}, g_controller_bindings[OT_INPUT_B][0]));
}

TEST_F(CaptureTest, clear_shows_unbound_and_is_saved_at_once) {
    route(key_down(SDL_SCANCODE_Z));  // b, slot 0, held
    // Clearing is an ordinary assignment of the empty kind, so it is saved the same way. The key
    // is still down, and its later release no longer matches this slot, so the held flag must be
    // dropped now.
    assign_binding_slot(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_B, 0, OTInputBinding{OT_BINDING_NONE, 0});
    EXPECT_EQ("Unbound", binding_display_label(g_keyboard_bindings[OT_INPUT_B][0]));
    EXPECT_EQ(0, g_keyboard_binding_pressed[OT_INPUT_B][0]) << "a cleared slot no longer holds its action";
    EXPECT_NE(std::string::npos, prefs_text().find("keyboard.b.0=none\n"));
}

TEST_F(CaptureTest, starting_a_capture_replaces_the_one_running) {
    const OTInputBinding keyboard_a = g_keyboard_bindings[OT_INPUT_A][0];
    begin_binding_capture(OT_BINDING_CAPTURE_KEYBOARD, OT_INPUT_A, 0);
    // The second start changes device, action and slot together, so any part kept from the first
    // capture would send the button to the wrong place.
    begin_binding_capture(OT_BINDING_CAPTURE_CONTROLLER, OT_INPUT_TOGGLE_MUTE, 1);
    route(button_event(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_TRUE(same(OTInputBinding{OT_BINDING_BUTTON, 3}, g_controller_bindings[OT_INPUT_TOGGLE_MUTE][1]));
    // The button press has already ended the capture. This late commit carries a key, so if it
    // still used the first request it would show up in the keyboard slot checked below.
    commit_binding_capture(OTInputBinding{OT_BINDING_KEY, 4});
    EXPECT_TRUE(same(keyboard_a, g_keyboard_bindings[OT_INPUT_A][0]))
        << "a commit without a running capture assigns nothing";
}

}  // namespace
