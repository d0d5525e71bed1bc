// Keyboard and controller input: bindings to the console lines the bus reads, the host keys and
// shortcuts, the joypad interrupt, and game controllers (SDL virtual joysticks) coming and going.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_output.h"
#include "platform/input.h"
#include "platform/input_script.h"
#include "platform/pacing.h"
#include "platform/savestate_slots.h"
#include "runtime/core/bus.h"
#include "runtime/core/context.h"
#include "runtime/core/settings.h"
#include "tests/support/test_cart.h"
#include "tests/support/test_context.h"

namespace {

ContextPtr make_context() { return make_test_context(TestCart{}); }

// P1 values with bit 4 (directions) and bit 5 (buttons) low when that group is selected.
constexpr uint8_t kSelectDirections = 0x20;
constexpr uint8_t kSelectButtons = 0x10;
constexpr uint8_t kSelectBoth = 0x00;
constexpr uint8_t kSelectNone = 0x30;

// The hooks are lambdas without captures and have nowhere to keep a count, so the counts live in
// globals that SetUp clears.
int g_menu_toggles = 0;
int g_overlay_toggles = 0;
int g_fullscreen_toggles = 0;
int g_preference_saves = 0;
bool g_capturing = false;
int g_captured_events = 0;

// The entries are matched to the struct's members by position, so a change in the order there has
// to be made here as well. The last hook is asked about an event first, and returning true takes
// the event away from the bindings and shortcuts.
const OTInputHostHooks kCountingHooks = {
    [] { ++g_menu_toggles; },
    [] { ++g_overlay_toggles; },
    [] { ++g_fullscreen_toggles; },
    [] { ++g_preference_saves; },
    [](const SDL_Event*) {
        if (g_capturing) ++g_captured_events;
        return g_capturing;
    },
};

// The key symbol is looked up from the scancode, so the two agree as they would in a real event.
// SDL_zero clears the fields that are not set here, such as the window id and the timestamp.
SDL_Event key_event(bool down, SDL_Scancode scancode, uint16_t mod = KMOD_NONE, bool repeat = false) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    return e;
}

// The controller id stays 0; the tests expect such an event to count even when no controller is
// open.
SDL_Event button_event(bool down, uint8_t button) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = button;
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

// SDL reports a stick as a signed 16-bit value, negative for left or up and positive for right or
// down.
SDL_Event axis_event(uint8_t axis, int16_t value) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = axis;
    e.caxis.value = value;
    return e;
}

// The input layer keeps its state in globals, so SetUp puts the bindings, lines, counters, speed,
// mute and slot back to known values. Tests with a table call it again for each row, otherwise a
// key held by one row would change the lines seen by the next. TearDown takes the counting hooks
// out again.
struct InputTest : ::testing::Test {
    void SetUp() override {
        set_default_input_bindings();
        input_script_install(nullptr);
        ot_input_reset_lines();
        ot_input_set_host_hooks(&kCountingHooks);
        g_menu_toggles = g_overlay_toggles = g_fullscreen_toggles = g_preference_saves = 0;
        g_capturing = false;
        g_captured_events = 0;
        g_speed_percent = 100;
        g_max_speed_mode = 0;
        g_audio_muted = 0;
        g_savestate_slot = 0;
        g_savestate_status[0] = '\0';
    }
    void TearDown() override {
        ot_input_set_host_hooks(nullptr);
        set_default_input_bindings();
        ot_input_reset_lines();
    }
    // Drops the handler's return value; the capture test calls the handler directly where that
    // value matters.
    void send(OTContext* ctx, const SDL_Event& e) { ot_input_handle_event(ctx, &e); }
};

struct KeyStep {
    bool down;
    SDL_Scancode scancode;
    uint16_t mod;
    bool repeat;
};

TEST_F(InputTest, key_events_drive_the_lines_and_host_keys) {
    // Z already presses a by default. Putting it in b's second slot as well should pull both lines
    // low, so the row expects 0xFC.
    auto bind_z_to_b_too = [] { g_keyboard_bindings[OT_INPUT_B][1] = {OT_BINDING_KEY, SDL_SCANCODE_Z}; };
    // Binds both host keys to a, so that a press slipping through to the bindings shows as 0xFE
    // instead of going unnoticed.
    auto bind_escape_f2_to_a = [] {
        g_keyboard_bindings[OT_INPUT_A][0] = {OT_BINDING_KEY, SDL_SCANCODE_ESCAPE};
        g_keyboard_bindings[OT_INPUT_A][1] = {OT_BINDING_KEY, SDL_SCANCODE_F2};
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool with_context;
        std::vector<KeyStep> steps;
        // A line is low while held. From bit 0 up, dpad is right, left, up, down and buttons is a,
        // b, select, start. Left, right and up together clear bits 1, 0 and 2, which gives 0xF8;
        // start alone gives 0xF7.
        uint8_t dpad, buttons;
        int fullscreen, menu, overlay;
    } cases[] = {
        {"one slot released while the other holds", nullptr, true,
         {{true, SDL_SCANCODE_RIGHT, 0, false}, {true, SDL_SCANCODE_D, 0, false}, {false, SDL_SCANCODE_RIGHT, 0, false}},
         0xFE, 0xFF, 0, 0, 0},
        {"both slots released", nullptr, true,
         {{true, SDL_SCANCODE_RIGHT, 0, false}, {true, SDL_SCANCODE_D, 0, false}, {false, SDL_SCANCODE_RIGHT, 0, false},
          {false, SDL_SCANCODE_D, 0, false}},
         0xFF, 0xFF, 0, 0, 0},
        {"one key bound to two actions presses both", bind_z_to_b_too, true,
         {{true, SDL_SCANCODE_Z, 0, false}}, 0xFF, 0xFC, 0, 0, 0},
        {"opposite directions together", nullptr, true,
         {{true, SDL_SCANCODE_LEFT, 0, false}, {true, SDL_SCANCODE_RIGHT, 0, false}, {true, SDL_SCANCODE_W, 0, false}},
         0xF8, 0xFF, 0, 0, 0},
        {"a repeat keeps the key held", nullptr, true,
         {{true, SDL_SCANCODE_X, 0, false}, {true, SDL_SCANCODE_X, 0, true}, {true, SDL_SCANCODE_X, 0, true}},
         0xFF, 0xFD, 0, 0, 0},
        {"Return alone presses start", nullptr, true, {{true, SDL_SCANCODE_RETURN, 0, false}}, 0xFF, 0xF7, 0, 0, 0},
        {"Alt+Return toggles fullscreen and presses nothing", nullptr, true,
         {{true, SDL_SCANCODE_RETURN, KMOD_LALT, false}}, 0xFF, 0xFF, 1, 0, 0},
        {"right Alt with keypad Enter too", nullptr, true,
         {{true, SDL_SCANCODE_KP_ENTER, KMOD_RALT, false}}, 0xFF, 0xFF, 1, 0, 0},
        {"Alt+Return repeat goes to the bindings", nullptr, true,
         {{true, SDL_SCANCODE_RETURN, KMOD_LALT, false}, {true, SDL_SCANCODE_RETURN, KMOD_LALT, true}},
         0xFF, 0xF7, 1, 0, 0},
        {"Alt+Return without a context presses start", nullptr, false,
         {{true, SDL_SCANCODE_RETURN, KMOD_LALT, false}}, 0xFF, 0xF7, 0, 0, 0},
        {"Escape toggles the menu once per press and never a binding", bind_escape_f2_to_a, true,
         {{true, SDL_SCANCODE_ESCAPE, 0, false}, {true, SDL_SCANCODE_ESCAPE, 0, true}, {false, SDL_SCANCODE_ESCAPE, 0, false},
          {true, SDL_SCANCODE_AC_BACK, 0, false}},
         0xFF, 0xFF, 0, 2, 0},
        {"F2 never reaches a binding", bind_escape_f2_to_a, true, {{true, SDL_SCANCODE_F2, 0, false}}, 0xFF, 0xFF, 0, 0, 0},
        {"F1 toggles the overlay once however long it is held", nullptr, true,
         {{true, SDL_SCANCODE_F1, 0, false}, {true, SDL_SCANCODE_F1, 0, true}, {false, SDL_SCANCODE_F1, 0, false},
          {true, SDL_SCANCODE_F1, 0, false}},
         0xFF, 0xFF, 0, 0, 2},
        {"F10 toggles the menu through its binding", nullptr, false, {{true, SDL_SCANCODE_F10, 0, false}}, 0xFF, 0xFF, 0, 1, 0},
    };
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    for (const Case& c : cases) {
        // This also brings the default bindings back, so a row's own setup has to come after it.
        SetUp();
        if (c.setup) c.setup();
        // Some shortcuts depend on a context: without one, Alt+Return falls through to the
        // bindings and presses start, while F10 still toggles the menu.
        for (const KeyStep& step : c.steps) send(c.with_context ? ctx.get() : nullptr, key_event(step.down, step.scancode, step.mod, step.repeat));
        EXPECT_EQ(c.dpad, g_joypad_dpad) << c.name;
        EXPECT_EQ(c.buttons, g_joypad_buttons) << c.name;
        EXPECT_EQ(c.fullscreen, g_fullscreen_toggles) << c.name;
        EXPECT_EQ(c.menu, g_menu_toggles) << c.name;
        EXPECT_EQ(c.overlay, g_overlay_toggles) << c.name;
    }
}

TEST_F(InputTest, the_bus_reads_the_selected_group_of_the_bound_keys) {
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    send(ctx.get(), key_event(true, SDL_SCANCODE_UP, 0));
    send(ctx.get(), key_event(true, SDL_SCANCODE_K, 0));  // b, second slot
    ot_write8(ctx.get(), 0xFF00, kSelectDirections);
    // Up clears bit 2, so the low half is 0xB. With the two unused top bits read as ones and the
    // select bits as written, 0xC0 | 0x20 | 0x0B is 0xEB. The held b does not show in this group.
    EXPECT_EQ(0xEB, ot_read8(ctx.get(), 0xFF00));
    ot_write8(ctx.get(), 0xFF00, kSelectButtons);
    // Now only b shows: bit 1 low makes the low half 0xD, and 0xC0 | 0x10 | 0x0D is 0xDD.
    EXPECT_EQ(0xDD, ot_read8(ctx.get(), 0xFF00));
}

// The interrupt needs a line of a selected group to go from high to low. A second key for a held
// action, a repeat and a release make no such change, and a press in a group that is not selected
// does not count.
TEST_F(InputTest, joypad_interrupt_only_for_a_new_press_in_a_selected_group) {
    struct Case {
        const char* name;
        uint8_t p1;
        std::vector<SDL_Event> before;  // sent before the interrupt flag is cleared
        SDL_Event event;
        bool raised;
    } cases[] = {
        {"direction, directions selected", kSelectDirections, {}, key_event(true, SDL_SCANCODE_RIGHT), true},
        {"direction, buttons selected", kSelectButtons, {}, key_event(true, SDL_SCANCODE_RIGHT), false},
        {"direction, both selected", kSelectBoth, {}, key_event(true, SDL_SCANCODE_DOWN), true},
        {"direction, none selected", kSelectNone, {}, key_event(true, SDL_SCANCODE_DOWN), false},
        {"button, buttons selected", kSelectButtons, {}, key_event(true, SDL_SCANCODE_BACKSPACE), true},
        {"button, directions selected", kSelectDirections, {}, key_event(true, SDL_SCANCODE_BACKSPACE), false},
        {"second slot of a held action", kSelectDirections, {key_event(true, SDL_SCANCODE_RIGHT)},
         key_event(true, SDL_SCANCODE_D), false},
        {"key repeat", kSelectDirections, {key_event(true, SDL_SCANCODE_RIGHT)},
         key_event(true, SDL_SCANCODE_RIGHT, 0, true), false},
        {"release", kSelectDirections, {key_event(true, SDL_SCANCODE_RIGHT)}, key_event(false, SDL_SCANCODE_RIGHT), false},
        {"unbound key", kSelectBoth, {}, key_event(true, SDL_SCANCODE_Q), false},
        {"controller button, buttons selected", kSelectButtons, {}, button_event(true, SDL_CONTROLLER_BUTTON_START), true},
        {"controller button, directions selected", kSelectDirections, {}, button_event(true, SDL_CONTROLLER_BUTTON_START), false},
        {"controller button release", kSelectButtons, {button_event(true, SDL_CONTROLLER_BUTTON_A)},
         button_event(false, SDL_CONTROLLER_BUTTON_A), false},
        {"stick past the threshold, directions selected", kSelectDirections, {}, axis_event(1, -16000), true},
        {"stick short of the threshold", kSelectDirections, {}, axis_event(1, -15999), false},
        {"stick past the threshold, buttons selected", kSelectButtons, {}, axis_event(1, -16000), false},
    };
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    for (const Case& c : cases) {
        SetUp();
        for (const SDL_Event& e : c.before) send(ctx.get(), e);
        // The top two bits are set as P1 reads them; with the buttons selected the register holds
        // 0xD0.
        ctx->io[0x00] = (uint8_t)(0xC0 | c.p1);
        ctx->io[0x0F] = 0x00;
        // Set by hand so that each row also shows whether the event wakes the CPU: a press that
        // raises the interrupt has to clear it, and the others must leave it at 1.
        ctx->halted = 1;
        send(ctx.get(), c.event);
        // Bit 4 of the interrupt flag register is the joypad's. Comparing the whole register also
        // shows that no other interrupt was requested.
        EXPECT_EQ(c.raised ? 0x10 : 0x00, ctx->io[0x0F]) << c.name;
        EXPECT_EQ(c.raised ? 0 : 1, ctx->halted) << c.name;
        // Release everything for the next case.
        set_default_input_bindings();
        // Resetting the bindings forgets the held actions, but the lines follow only when they are
        // worked out again here.
        update_effective_joypad_state();
    }
}

// The threshold belongs to the pressed side: 16000 presses and 15999 does not, and the same holds
// for negative values. Axis 0 gives right (0xFE) and left (0xFD), axis 1 up (0xFB) and down
// (0xF7), and axis 5 drives fast forward instead of a line.
TEST_F(InputTest, controller_axis_threshold_either_side) {
    struct Case {
        uint8_t axis;
        int16_t value;
        uint8_t dpad;
        uint8_t fast_forward;
    } cases[] = {
        {0, 15999, 0xFF, 0},  {0, 16000, 0xFE, 0},  {0, 32767, 0xFE, 0}, {0, -15999, 0xFF, 0},
        {0, -16000, 0xFD, 0}, {1, -16000, 0xFB, 0}, {1, 16000, 0xF7, 0}, {1, 0, 0xFF, 0},
        {5, 15999, 0xFF, 0},  {5, 16000, 0xFF, 1},  {7, 32767, 0xFF, 0},  // an axis beyond the six is ignored
    };
    for (const Case& c : cases) {
        SetUp();
        // No context is passed, so the rows also show that the lines change while no game is there
        // to interrupt.
        send(nullptr, axis_event(c.axis, c.value));
        EXPECT_EQ(c.dpad, g_joypad_dpad) << int(c.axis) << " " << c.value;
        EXPECT_EQ(c.fast_forward, g_fast_forward_active) << int(c.axis) << " " << c.value;
    }
    // Returning to the centre releases the direction.
    send(nullptr, axis_event(0, -20000));
    // The stick need not come back to exactly 0; a value short of the threshold is enough to let
    // go of left.
    send(nullptr, axis_event(0, -100));
    EXPECT_EQ(0xFF, g_joypad_dpad);
}

TEST_F(InputTest, an_axis_bound_beyond_the_six_axes_reads_as_centred) {
    // Code 9 is past the end of the six axes, so it must not be used to read their values. Both
    // signs are bound, so a large stray value would press one of the two buttons whichever way it
    // pointed.
    g_controller_bindings[OT_INPUT_A][0] = {OT_BINDING_AXIS_NEGATIVE, 9};
    g_controller_bindings[OT_INPUT_B][0] = {OT_BINDING_AXIS_POSITIVE, 9};
    // Written without an event, so the two updates below have to be called by hand, first for the
    // axis bindings and then for the lines. -32768 is the lowest 16-bit value and has no positive
    // counterpart, so it also tries the far end of the range.
    g_controller_axis_values[0] = -32768;
    update_controller_axis_binding_state();
    update_effective_joypad_state();
    EXPECT_EQ(0xFF, g_joypad_buttons);
    EXPECT_EQ(0xFD, g_joypad_dpad);  // axis 0 itself still presses left
}

TEST_F(InputTest, guide_button_toggles_the_menu_and_never_a_binding) {
    // With the guide button bound to a, a press that got past the menu shortcut would show as
    // 0xFE.
    g_controller_bindings[OT_INPUT_A][1] = {OT_BINDING_BUTTON, SDL_CONTROLLER_BUTTON_GUIDE};
    send(nullptr, button_event(true, SDL_CONTROLLER_BUTTON_GUIDE));
    send(nullptr, button_event(false, SDL_CONTROLLER_BUTTON_GUIDE));
    // One toggle for a press and a release together: the release does nothing.
    EXPECT_EQ(1, g_menu_toggles);
    EXPECT_EQ(0xFF, g_joypad_buttons);
}

TEST_F(InputTest, a_running_capture_takes_key_and_controller_input_only) {
    g_capturing = true;
    // Escape would toggle the menu at any other time; during a capture it goes to the hook like
    // the rest, so that it can be captured or can end the capture.
    send(nullptr, key_event(true, SDL_SCANCODE_ESCAPE));
    send(nullptr, key_event(true, SDL_SCANCODE_Z));
    send(nullptr, button_event(true, SDL_CONTROLLER_BUTTON_A));
    send(nullptr, axis_event(0, 30000));
    // Two keys, a button and an axis were offered to the hook. As it took them all, neither the
    // menu nor a line may have changed.
    EXPECT_EQ(4, g_captured_events);
    EXPECT_EQ(0, g_menu_toggles);
    EXPECT_EQ(0xFF, g_joypad_dpad);
    EXPECT_EQ(0xFF, g_joypad_buttons);
    SDL_Event other;
    SDL_zero(other);
    // A window event is not input for a binding, so the hook is not asked, the count stays at 4
    // and the handler returns false.
    other.type = SDL_WINDOWEVENT;
    EXPECT_FALSE(ot_input_handle_event(nullptr, &other));
    EXPECT_EQ(4, g_captured_events);
}

TEST_F(InputTest, slot_shortcuts_wrap_set_the_status_and_save) {
    // Slots count from 0 to 9 inside but from 1 to 10 in the status text. From 9, F7 wraps to 0
    // and reads "Selected slot 1"; F6 then wraps back to 9 and reads "Selected slot 10".
    g_savestate_slot = 9;
    send(nullptr, key_event(true, SDL_SCANCODE_F7));
    EXPECT_EQ(0, g_savestate_slot);
    EXPECT_STREQ("Selected slot 1", g_savestate_status);
    send(nullptr, key_event(true, SDL_SCANCODE_F7, 0, true));  // a repeat is no new press
    EXPECT_EQ(0, g_savestate_slot);
    send(nullptr, key_event(false, SDL_SCANCODE_F7));
    send(nullptr, key_event(true, SDL_SCANCODE_F6));
    EXPECT_EQ(9, g_savestate_slot);
    EXPECT_STREQ("Selected slot 10", g_savestate_status);
    // One save for each real change; the repeated F7 added none.
    EXPECT_EQ(2, g_preference_saves);
}

TEST_F(InputTest, mute_and_max_speed_toggle_on_each_press) {
    // The first press turns both settings on and the second turns them off, which is what press %
    // 2 gives.
    for (int press = 1; press <= 2; ++press) {
        send(nullptr, key_event(true, SDL_SCANCODE_M));
        send(nullptr, key_event(true, SDL_SCANCODE_GRAVE));
        // If a repeat counted as a press, it would flip the mute back and the check below would
        // see the wrong value.
        send(nullptr, key_event(true, SDL_SCANCODE_M, 0, true));
        EXPECT_EQ(press % 2, g_audio_muted.load());
        EXPECT_EQ(press % 2, g_max_speed_mode);
        send(nullptr, key_event(false, SDL_SCANCODE_M));
        send(nullptr, key_event(false, SDL_SCANCODE_GRAVE));
    }
    // The loop makes four toggles but only two saves, so one of the two settings changes without
    // saving the preferences.
    EXPECT_EQ(2, g_preference_saves);
    g_max_speed_mode = 0;
}

TEST_F(InputTest, save_shortcut_without_a_game_reports_it) {
    // The null context stands for no game running; the shortcut has to explain this in the status
    // text rather than use the pointer.
    send(nullptr, key_event(true, SDL_SCANCODE_F5));
    EXPECT_NE(nullptr, std::strstr(g_savestate_status, "No active game context")) << g_savestate_status;
}

TEST_F(InputTest, fast_forward_clears_the_sound_ring_on_press_and_on_release) {
    // 123 is only a mark: the position goes to 0 when the ring is cleared and stays at 123 when it
    // is not.
    auto fill = [] { g_audio_producer_write_pos = 123; };
    fill();
    send(nullptr, key_event(true, SDL_SCANCODE_TAB));
    EXPECT_EQ(1, g_fast_forward_active);
    EXPECT_EQ(0u, g_audio_producer_write_pos);
    fill();
    send(nullptr, key_event(true, SDL_SCANCODE_TAB, 0, true));
    // Neither a repeat of Tab nor another key changes whether fast forward is on, so the ring must
    // keep its contents; clearing it on every event would break up the sound.
    send(nullptr, key_event(true, SDL_SCANCODE_Z));
    EXPECT_EQ(123u, g_audio_producer_write_pos);
    send(nullptr, key_event(false, SDL_SCANCODE_TAB));
    EXPECT_EQ(0, g_fast_forward_active);
    EXPECT_EQ(0u, g_audio_producer_write_pos);
    // Already above 250 %, holding fast forward changes nothing audible.
    g_speed_percent = 300;
    fill();
    send(nullptr, key_event(true, SDL_SCANCODE_TAB));
    EXPECT_EQ(123u, g_audio_producer_write_pos);
    // SetUp does not touch the write position, so the mark has to be removed here before another
    // test sees it.
    g_audio_producer_write_pos = 0;
}

TEST_F(InputTest, reset_bindings_forget_held_actions) {
    send(nullptr, key_event(true, SDL_SCANCODE_TAB));
    send(nullptr, axis_event(0, 30000));
    // No release events follow, so an action that was not forgotten here would stay held with
    // nothing left to end it.
    set_default_input_bindings();
    update_effective_joypad_state();
    EXPECT_EQ(0, g_fast_forward_active);
    EXPECT_EQ(0xFF, g_joypad_dpad);
}

TEST(InputNames, configuration_names_read_back_and_reject_others) {
    for (int a = 0; a < OT_INPUT_ACTION_COUNT; ++a) {
        // Starts at a value that is no action, so a parser that returns true without storing a
        // result fails the comparison below.
        OTInputAction parsed = OT_INPUT_ACTION_COUNT;
        ASSERT_TRUE(parse_input_action_name(input_action_config_name((OTInputAction)a), &parsed)) << a;
        EXPECT_EQ(a, parsed);
    }
    EXPECT_STREQ("toggle_port_ui", input_action_config_name(OT_INPUT_TOGGLE_PORT_UI));
    // 18 and -1 lie on either side of the valid actions, so the lookup has to check both ends of
    // its range.
    EXPECT_STREQ("unknown", input_action_config_name((OTInputAction)18));
    EXPECT_STREQ("unknown", input_action_config_name((OTInputAction)-1));
    OTInputAction parsed = OT_INPUT_A;
    // The match is exact and takes the whole name: another letter case, a trailing blank, a
    // shortened name and an added character are all refused.
    for (const char* bad : {"Right", "", "a ", "toggle_port", "fast_forward_"}) EXPECT_FALSE(parse_input_action_name(bad, &parsed)) << bad;
    EXPECT_FALSE(parse_input_action_name(nullptr, &parsed));
    // None of the refused names may have changed the caller's value.
    EXPECT_EQ(OT_INPUT_A, parsed);
}

// Unlike strstr, an empty part is not found, and null on either side gives false. In "aab" the
// first try at "ab" fails on its second letter, and the search must go on from the next position
// instead of skipping the letters already compared.
TEST(InputNames, substring_search_ignores_letter_case) {
    struct Case {
        const char* text;
        const char* part;
        bool found;
    } cases[] = {
        {"USB KeyBoard Pad", "keyboard", true}, {"keyboard", "KEYBOARD", true}, {"key", "keyboard", false},
        {"Pad", "", false},                     {"", "pad", false},             {nullptr, "pad", false},
        {"Pad", nullptr, false},                {"aab", "ab", true},            {"Game Pad", "pad ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.found, string_contains_case_insensitive(c.text, c.part))
            << (c.text ? c.text : "(null)") << " / " << (c.part ? c.part : "(null)");
    }
}

TEST(InputNames, binding_labels_by_kind_and_profile) {
    struct Case {
        OTInputBinding binding;
        int32_t profile;
        const char* label;
    } cases[] = {
        {{OT_BINDING_NONE, 5}, 0, "Unbound"},
        {{OT_BINDING_KEY, SDL_SCANCODE_Z}, 0, "Z"},
        {{OT_BINDING_KEY, SDL_SCANCODE_RETURN}, 2, "Return"},
        {{OT_BINDING_KEY, 0}, 0, "Scancode 0"},
        {{OT_BINDING_AXIS_POSITIVE, 1}, 0, "Left Stick Down"},
        {{OT_BINDING_AXIS_NEGATIVE, 1}, 0, "Left Stick Up"},
        {{OT_BINDING_AXIS_NEGATIVE, 4}, 0, "Left Trigger"},
        {{OT_BINDING_AXIS_POSITIVE, 6}, 0, "Axis +"},
        {{OT_BINDING_AXIS_NEGATIVE, 6}, 0, "Axis -"},
        {{OT_BINDING_BUTTON, 0}, 0, "South / Bottom"},
        {{OT_BINDING_BUTTON, 0}, 1, "A (Bottom)"},
        {{OT_BINDING_BUTTON, 0}, 2, "Cross (Bottom)"},
        {{OT_BINDING_BUTTON, 0}, 3, "B (Bottom)"},
        {{OT_BINDING_BUTTON, 4}, 3, "-"},
        {{OT_BINDING_BUTTON, 5}, 2, "PS"},
        {{OT_BINDING_BUTTON, 3}, 1, "North Face"},
        {{OT_BINDING_BUTTON, 10}, 1, "RB"},
        {{OT_BINDING_BUTTON, 11}, 2, "D-Pad Up"},
        {{OT_BINDING_BUTTON, 14}, 0, "D-Pad Right"},
        {{OT_BINDING_BUTTON, 15}, 1, "Controller Button"},
        {{OT_BINDING_BUTTON, 20}, 0, "Controller Button"},
    };
    for (const Case& c : cases) {
        // The label function takes the profile from this global, so it has to be set before the
        // call. The profile matters for buttons: button 0 reads "South / Bottom", "A (Bottom)",
        // "Cross (Bottom)" or "B (Bottom)" for profiles 0 to 3, while keys and axes keep the same
        // text.
        g_controller_label_profile = c.profile;
        EXPECT_EQ(c.label, binding_display_label(c.binding)) << c.binding.kind << ":" << c.binding.code << " p" << c.profile;
    }
    // No fixture puts this back, so the test does it itself.
    g_controller_label_profile = OT_LABELS_GENERIC;
}

TEST(InputNames, controller_type_names) {
    EXPECT_STREQ("Unknown", controller_type_name(0));
    EXPECT_STREQ("Xbox 360", controller_type_name(1));
    EXPECT_STREQ("Virtual", controller_type_name(6));
    EXPECT_STREQ("Twin-Grip Pair", controller_type_name(13));
    // 13 is the last type with a name; beyond it, and below 0, the lookup must fall back instead
    // of reading outside its names.
    EXPECT_STREQ("Unknown", controller_type_name(14));
    EXPECT_STREQ("Unknown", controller_type_name(-1));
}

// ---- Game controllers through SDL's virtual joysticks ----

struct ControllerTest : InputTest {
    std::vector<int> attached;  // device indices are unstable; keep instance ids

    static void SetUpTestSuite() {
        // This has to come before SDL_Init, because SDL picks its video driver at start-up. The
        // dummy driver lets the tests run on a machine without a display.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(0, SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS)) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        InputTest::SetUp();
        clear_controller_state();
        // Delivers what is still queued now, so that events left from before cannot open or close
        // a controller in the middle of the test.
        drain();
    }
    void TearDown() override {
        clear_controller_state();
        for (int id : attached) detach(id);
        drain();
        InputTest::TearDown();
    }

    // Attaches a virtual game controller and returns its joystick instance id.
    int attach(const char* name) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        // SDL compares this field with its own version and refuses a description that does not
        // match, so it has to be set after the struct is cleared.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        int index = SDL_JoystickAttachVirtualEx(&desc);
        // A fatal ASSERT can be used only in a function that returns void, so this one only
        // records the failure and goes on.
        EXPECT_GE(index, 0) << SDL_GetError();
        int id = SDL_JoystickGetDeviceInstanceID(index);
        attached.push_back(id);
        return id;
    }
    // SDL detaches by device index, and the indices move when a device goes away, so the current
    // index is looked up from the instance id. The loop ends after the detach because the
    // remaining indices may have changed.
    void detach(int instance_id) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        attached.erase(std::remove(attached.begin(), attached.end(), instance_id), attached.end());
    }
    // Delivers SDL's queued events to the input layer, as the host's event pump does.
    void drain(OTContext* ctx = nullptr) {
        SDL_PumpEvents();
        SDL_Event e;
        while (SDL_PollEvent(&e)) ot_input_handle_event(ctx, &e);
    }
};

TEST_F(ControllerTest, added_controller_opens_only_when_none_is_open_and_removal_moves_on) {
    int first = attach("Pad One");
    // Attaching only queues an event; the controller is opened when drain hands that event to the
    // input layer.
    drain();
    ASSERT_EQ(first, active_controller_instance_id());
    EXPECT_EQ("Pad One", g_controller_name);
    int second = attach("Pad Two");
    drain();
    // The second controller is connected but must not take over from the one in use.
    EXPECT_EQ(first, active_controller_instance_id());

    // A press on the controller that goes away must not stay held.
    send(nullptr, button_event(true, SDL_CONTROLLER_BUTTON_A));  // south face: b
    send(nullptr, axis_event(0, -30000));
    EXPECT_EQ(0xFD, g_joypad_buttons);
    EXPECT_EQ(0xFD, g_joypad_dpad);
    detach(first);
    drain();
    // Removing the open controller moves on to the one still attached, and the lines checked below
    // have to be all high again although no release event was sent.
    EXPECT_EQ(second, active_controller_instance_id());
    EXPECT_EQ("Pad Two", g_controller_name);
    EXPECT_EQ(0xFF, g_joypad_buttons);
    EXPECT_EQ(0xFF, g_joypad_dpad);

    detach(second);
    drain();
    EXPECT_EQ(-1, active_controller_instance_id());
    EXPECT_EQ("", g_controller_name);
}

TEST_F(ControllerTest, controllers_named_like_keyboards_are_never_opened) {
    for (const char* name : {"USB KeyBoard Gamepad", "QWERTY pad", "Numeric KEYPAD"}) {
        attach(name);
        drain();
        EXPECT_EQ(nullptr, g_controller) << name;
    }
    // The three devices are still attached, so this tries the scan of present devices as well as
    // the added events above; both have to pass over the names, whatever their letter case.
    open_first_available_controller();
    EXPECT_EQ(nullptr, g_controller);
    int usable = attach("Plain Pad");
    drain();
    // An ordinary controller still opens with the three refused ones attached, so a refused device
    // does not block the search.
    EXPECT_EQ(usable, active_controller_instance_id());
}

TEST_F(ControllerTest, profile_from_the_name_when_the_type_says_nothing) {
    struct Case {
        const char* name;
        int32_t profile;
    } cases[] = {
        {"Wireless DUALSENSE Pad", OT_LABELS_PLAYSTATION},
        {"Retroid Pocket Pad", OT_LABELS_XBOX},
        {"My twingrip", OT_LABELS_TESSEL},
        {"Plain Pad", OT_LABELS_GENERIC},
    };
    for (const Case& c : cases) {
        int id = attach(c.name);
        // The log line is written while the controller is being opened, which happens inside
        // drain, so the capture has to start before it.
        testing::internal::CaptureStderr();
        drain();
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(id, active_controller_instance_id()) << c.name;
        // 0 is "Unknown" and 6 is "Virtual". With a more telling type the profile would not have
        // to come from the name, and the row would prove nothing.
        ASSERT_TRUE(g_controller_type == 0 || g_controller_type == 6) << c.name << " type " << g_controller_type;
        EXPECT_EQ(c.profile, g_controller_label_profile) << c.name;
        EXPECT_EQ(std::string("[SDL] Controller: ") + c.name + " [" + controller_type_name(g_controller_type) + "]\n", log);
        detach(id);
        // The removal has to be delivered before the next row, because an added controller is
        // opened only while no other one is open.
        drain();
        EXPECT_EQ(nullptr, g_controller);
    }
}

TEST_F(ControllerTest, stick_moves_reach_the_lines_through_sdl_events) {
    int id = attach("Plain Pad");
    drain();
    ASSERT_EQ(id, active_controller_instance_id());
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(g_controller);
    ContextPtr ctx = make_context();
    ASSERT_TRUE(ctx);
    // The directions have to be selected, or a stick move would change the lines without raising
    // the interrupt checked below.
    ctx->io[0x00] = 0xC0 | kSelectDirections;

    struct Step {
        int16_t value;
        uint8_t dpad;
    } steps[] = {{15999, 0xFF}, {16000, 0xFE}, {0, 0xFF}, {-15999, 0xFF}, {-16000, 0xFD}};
    for (const Step& s : steps) {
        ctx->io[0x0F] = 0;
        SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, s.value);
        // A virtual axis value only takes effect at the next update, which queues the motion event
        // that drain then delivers.
        SDL_GameControllerUpdate();
        drain(ctx.get());
        EXPECT_EQ(s.dpad, g_joypad_dpad) << s.value;
        // Each value past the threshold follows one that left the stick centred, so each is a new
        // press and raises the flag. The steps that end at 0xFF, including the return to 0, must
        // leave it clear.
        EXPECT_EQ(s.dpad != 0xFF ? 0x10 : 0x00, ctx->io[0x0F]) << s.value;
    }
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, 1);  // east face: a
    SDL_GameControllerUpdate();
    drain(ctx.get());
    EXPECT_EQ(0xFE, g_joypad_buttons);
}

}  // namespace
