/*
 * Checks how the runtime's preferences travel between process-wide globals and a text file of
 * key=value lines. Each test gets its own directory and starts from default settings. It then
 * writes a file and loads it, or changes globals and saves them, and compares globals, file text,
 * return value and the line on stderr. The settings are globals, so a load shows something only if
 * the value before it differs from the expected one; several tests plant such a value first. The
 * failure tests also require that a refused save leaves what was at the path as it was.
 */
#include "platform/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio_output.h"
#include "platform/input.h"
#include "platform/pacing.h"
#include "platform/savestate_slots.h"
#include "tests/support/file_calls.h"
#include "tests/support/test_cart.h"

namespace fs = std::filesystem;

namespace {

// SDL reads XDG_DATA_HOME when it first forms the preference directory: it must point into a
// temporary directory before any test runs, so that no test ever touches the user's own file.
const TestDataHome g_data_home;

// Replaces the whole file, so one path can serve case after case. The stream closes on return,
// which puts the text on disk before the load that follows. The string's own length decides what
// is written, so embedded zero bytes survive.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// Splits at newlines and drops them. A final newline adds no empty entry, so the size of the
// result is the exact number of lines in a saved file.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Kind and code must both match. For an unbound slot this means code 0 after a load, since the
// text form "none" carries no code.
bool same(OTInputBinding a, OTInputBinding b) { return a.kind == b.kind && a.code == b.code; }

class PrefsTest : public ::testing::Test {
protected:
    std::string dir;
    std::string file;
    void SetUp() override {
        // The test's name keeps the directories of different tests apart inside the one shared
        // data home.
        dir = g_data_home.path + "/case_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        file = dir + "/runtime_prefs.ini";
        // An empty path reads no file and puts the settings back to their defaults, so nothing a
        // previous test left in the globals reaches this one.
        load_runtime_preferences_from("");
    }
    void TearDown() override {
        fs::remove_all(dir);
        load_runtime_preferences_from("");
    }
};

TEST_F(PrefsTest, path_is_in_the_per_user_directory_which_is_created) {
    std::string path = runtime_preferences_path();
    EXPECT_EQ(g_data_home.path + "/vesperline/runtime/runtime_prefs.ini", path);
    EXPECT_TRUE(fs::is_directory(g_data_home.path + "/vesperline/runtime"));
}

TEST_F(PrefsTest, missing_file_gives_the_defaults) {
    // None of these values is a default, so the checks below fail if the load merely leaves the
    // globals alone. The savestate status text is part of what a load clears.
    g_audio_latency_ms = 33;
    g_savestate_slot = 4;
    g_max_speed_mode = 1;
    std::snprintf(g_savestate_status, sizeof(g_savestate_status), "old");
    load_runtime_preferences_from((dir + "/absent.ini").c_str());
    EXPECT_EQ(1, g_audio_output_enabled);
    EXPECT_EQ(0, g_audio_muted.load());
    EXPECT_EQ(80u, g_audio_latency_ms);
    EXPECT_EQ(100, g_audio_volume_percent.load());
    EXPECT_EQ("", g_audio_target_device_name);
    EXPECT_EQ(0, g_savestate_slot);
    EXPECT_EQ(0, g_max_speed_mode);
    EXPECT_STREQ("", g_savestate_status);
}

// What each case observes after loading its file.
std::string enabled() { return std::to_string(g_audio_output_enabled); }
std::string muted() { return std::to_string(g_audio_muted.load()); }
std::string latency() { return std::to_string(g_audio_latency_ms); }
std::string volume() { return std::to_string(g_audio_volume_percent.load()); }
std::string device() { return g_audio_target_device_name; }
std::string slot() { return std::to_string(g_savestate_slot); }
// Gives a binding in the form the file uses, such as "key:44", so a case can compare plain
// strings. The buffer goes without a length, so it must have the full OT_BINDING_CONFIG_VALUE_MAX
// characters.
std::string binding_text(OTInputBinding binding) {
    char value[OT_BINDING_CONFIG_VALUE_MAX];
    binding_to_config_value(binding, value);
    return value;
}
// The number at the end of these names is the binding slot, counted from 0 as in the file's keys:
// this one observes what "keyboard.start.1" sets.
std::string kb_start_1() { return binding_text(g_keyboard_bindings[OT_INPUT_START][1]); }
std::string kb_a_0() { return binding_text(g_keyboard_bindings[OT_INPUT_A][0]); }
std::string pad_a_0() { return binding_text(g_controller_bindings[OT_INPUT_A][0]); }
std::string pad_b_1() { return binding_text(g_controller_bindings[OT_INPUT_B][1]); }
std::string pad_menu_1() { return binding_text(g_controller_bindings[OT_INPUT_TOGGLE_MENU][1]); }

// Runs each text as a complete preferences file and looks at one setting. Every load starts again
// from the defaults, so a skipped line shows as the default and not as the value of the case
// before. Limits differ by setting: a volume of 350 is lowered to 200, but -5 gives the default
// 100, and slot 10 ends as 0. For bindings, key codes 1 to 511, buttons up to 20 and axes up to 5
// mark the accepted edges, and a value of the wrong device's kind is skipped.
TEST_F(PrefsTest, each_line_is_applied_or_skipped_by_its_rule) {
    // Default values of the bindings some cases leave alone.
    set_default_input_bindings();
    // The defaults are read from the running program instead of being spelled out, so changing a
    // default binding does not break the cases that expect a line to be skipped. They must be
    // taken before the loop loads its first file.
    const std::string kb_start_1_default = kb_start_1();
    const std::string kb_a_default = kb_a_0();
    const std::string pad_a_default = pad_a_0();
    const std::string pad_b_default = pad_b_1();
    const std::string long_name(300, 'n');
    // Zero bytes and bytes outside ASCII come before a valid line, which must still be applied.
    // The table passes sizeof minus 1 as the length, because building the string from the pointer
    // alone would stop at the first zero byte and give an empty file.
    static const char kBinaryNoise[] = "\0\0\0garbage\n\xff\xfe=\x01\nsavestate.slot=5\n";

    struct Case {
        std::string text;
        // A plain function pointer, called after the load, so it reads the globals as they are
        // then and not as they were when the table was built.
        std::string (*observe)();
        std::string expected;
    };
    // Two rules are easy to miss. An axis without a sign, as in "axis:2", becomes "none", while an
    // unknown sign counts as minus. And "controller.toggle_menu.1=button:8" holds only if the file
    // also has an accepted controller.toggle_port_ui line, in either slot and even with the value
    // none; a keyboard line or the rejected "button:99" does not count. For the long name, the key
    // and "=" take 18 of the 255 characters, which leaves 237 of the 300 letters.
    const std::vector<Case> cases = {
        {"audio.volume_percent=350\n", volume, "200"},
        {"audio.volume_percent=-5\n", volume, "100"},
        {"audio.volume_percent=0\n", volume, "0"},
        {"audio.volume_percent=loud\n", volume, "100"},
        {"audio.volume_percent=+150\n", volume, "150"},
        // Out of range numbers saturate as strtol reads them, then meet the same limits.
        {"audio.volume_percent=99999999999999999999\n", volume, "200"},
        {"audio.volume_percent=-99999999999999999999\n", volume, "100"},
        {"audio.latency_ms=99999999999999999999\n", latency, "4294967295"},
        {"audio.latency_ms=0\n", latency, "80"},
        {"audio.latency_ms=500\n", latency, "500"},
        {"audio.latency_ms=120ms\n", latency, "120"},
        {"audio.enabled=\n", enabled, "1"},
        {"audio.enabled=false\n", enabled, "1"},
        {"audio.enabled=0\n", enabled, "0"},
        {"audio.enabled= 0 \n", enabled, "0"},
        {"audio.muted=1\n", muted, "1"},
        {"audio.muted=0\n", muted, "0"},
        {"audio.device_name=   Desk Speakers  \t\n", device, "Desk Speakers"},
        {"audio.device_name=a=b\n", device, "a=b"},
        {"savestate.slot=9\n", slot, "9"},
        {"savestate.slot=10\n", slot, "0"},
        {"savestate.slot=-1\n", slot, "0"},
        {"  savestate.slot  =  3  \n", slot, "3"},
        {"# savestate.slot=3\n", slot, "0"},
        {"savestate.slot 3\n", slot, "0"},
        {"=3\n", slot, "0"},
        {"keyboard.start.1=key:44\n", kb_start_1, "key:44"},
        {"keyboard.start.2=key:44\n", kb_start_1, kb_start_1_default},
        {"keyboard.a.0=none\n", kb_a_0, "none"},
        {"keyboard.a.0=key:511\n", kb_a_0, "key:511"},
        {"keyboard.a.0=key:0\n", kb_a_0, kb_a_default},
        {"keyboard.a.0=key:512\n", kb_a_0, kb_a_default},
        {"keyboard.a.0=button:3\n", kb_a_0, kb_a_default},
        {"keyboard.jump.0=key:4\n", kb_a_0, kb_a_default},
        {"controller.a.0=axis:2:-\n", pad_a_0, "axis:2:-"},
        {"controller.a.0=axis:2:x\n", pad_a_0, "axis:2:-"},
        {"controller.a.0=axis:2:+\n", pad_a_0, "axis:2:+"},
        {"controller.a.0=axis::2::+\n", pad_a_0, "axis:2:+"},
        {"controller.a.0=axis:2\n", pad_a_0, "none"},
        {"controller.a.0=axis:\n", pad_a_0, "none"},
        {"controller.a.0=axis:6:+\n", pad_a_0, pad_a_default},
        {"controller.a.0=key:4\n", pad_a_0, pad_a_default},
        {"controller.b.1=button:20\n", pad_b_1, "button:20"},
        {"controller.b.1=button:21\n", pad_b_1, pad_b_default},
        {"controller.toggle_menu.1=button:8\n", pad_menu_1, "none"},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:8\n", pad_menu_1, "button:8"},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.1=none\n", pad_menu_1, "button:8"},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.1=axis:1\n", pad_menu_1, "button:8"},
        {"controller.toggle_menu.1=button:8\nkeyboard.toggle_port_ui.0=key:4\n", pad_menu_1, "none"},
        {"controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:99\n", pad_menu_1, "none"},
        // A line longer than 255 characters is read in pieces: its start still counts, and the
        // rest is a line without "=" and is skipped.
        {"audio.device_name=" + long_name + "\nsavestate.slot=2\n", device, std::string(255 - 18, 'n')},
        {"audio.device_name=" + long_name + "\nsavestate.slot=2\n", slot, "2"},
        {std::string(kBinaryNoise, sizeof(kBinaryNoise) - 1), slot, "5"},
    };
    for (const Case& c : cases) {
        write_text(file, c.text);
        load_runtime_preferences_from(file.c_str());
        EXPECT_EQ(c.expected, c.observe()) << "file: " << c.text;
    }
}

// The text is fixed here because saved files must stay readable by later loads. The first case
// gives an unbound slot a stray code of 7, which must not appear in the output.
TEST_F(PrefsTest, binding_values_are_written_in_their_text_form) {
    const struct {
        OTInputBinding binding;
        const char* text;
    } cases[] = {
        {{OT_BINDING_NONE, 7}, "none"},
        {{OT_BINDING_KEY, 44}, "key:44"},
        {{OT_BINDING_BUTTON, 0}, "button:0"},
        {{OT_BINDING_AXIS_POSITIVE, 5}, "axis:5:+"},
        {{OT_BINDING_AXIS_NEGATIVE, 2}, "axis:2:-"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, binding_text(c.binding));
}

// Makes the full round trip: fill all settings, save, check the layout of the file, reset, load
// and compare. The local copies of the two tables are needed because the reset overwrites the
// global ones.
TEST_F(PrefsTest, a_saved_file_reads_back_every_setting) {
    g_audio_output_enabled = 0;
    g_audio_muted.store(1);
    g_audio_latency_ms = 140;
    g_audio_volume_percent.store(175);
    g_audio_target_device_name = "Headset Output";
    g_savestate_slot = 7;
    // A distinct value in every slot of both tables, of every kind.
    OTInputBinding keyboard[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
    OTInputBinding controller[OT_INPUT_ACTION_COUNT][OT_INPUT_BINDING_SLOTS];
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        for (int s = 0; s < OT_INPUT_BINDING_SLOTS; ++s) {
            // Numbers the slots from 0 to 35, as action * 2 + s. Keys become 4 + i * 13, at most
            // 459, and so stay below the limit of 512; buttons are taken modulo 21 and axes modulo
            // 6 for the same reason. A value out of range would be skipped on loading and the
            // comparison would fail.
            const int i = action * 2 + s;
            keyboard[action][s] = i % 5 == 4 ? OTInputBinding{OT_BINDING_NONE, 0}
                                             : OTInputBinding{OT_BINDING_KEY, (uint16_t)(4 + i * 13)};
            const uint32_t kind = 1 + i % 4;  // none, button, axis +, axis -
            controller[action][s] = kind == 1 ? OTInputBinding{OT_BINDING_NONE, 0}
                                    : kind == 2 ? OTInputBinding{OT_BINDING_BUTTON, (uint16_t)(i % 21)}
                                                : OTInputBinding{kind, (uint16_t)(i % 6)};
            g_keyboard_bindings[action][s] = keyboard[action][s];
            g_controller_bindings[action][s] = controller[action][s];
        }
    }
    ASSERT_TRUE(save_runtime_preferences_to(file.c_str()));

    const std::vector<std::string> lines = lines_of(read_text(file));
    // Six general settings come first, then 18 actions with two slots each for the keyboard, then
    // as many for the controller: 6 + 36 + 36 = 78. The controller part therefore starts at index
    // 42. The last line has i = 35, which gives kind 1 + 35 % 4 = 4, the negative axis, and code
    // 35 % 6 = 5.
    ASSERT_EQ(78u, lines.size());
    EXPECT_EQ("audio.enabled=0", lines[0]);
    EXPECT_EQ("audio.muted=1", lines[1]);
    EXPECT_EQ("audio.latency_ms=140", lines[2]);
    EXPECT_EQ("audio.volume_percent=175", lines[3]);
    EXPECT_EQ("audio.device_name=Headset Output", lines[4]);
    EXPECT_EQ("savestate.slot=7", lines[5]);
    EXPECT_EQ("keyboard.right.0=key:4", lines[6]);
    EXPECT_EQ("controller.right.0=none", lines[42]);
    EXPECT_EQ("controller.toggle_port_ui.1=axis:5:-", lines[77]);

    // Without this reset the globals would still hold the saved values, and the checks below would
    // pass even if the load did nothing. The latency of 80 confirms that the reset took place.
    load_runtime_preferences_from("");
    ASSERT_EQ(80u, g_audio_latency_ms);
    load_runtime_preferences_from(file.c_str());
    EXPECT_EQ(0, g_audio_output_enabled);
    EXPECT_EQ(1, g_audio_muted.load());
    EXPECT_EQ(140u, g_audio_latency_ms);
    EXPECT_EQ(175, g_audio_volume_percent.load());
    EXPECT_EQ("Headset Output", g_audio_target_device_name);
    EXPECT_EQ(7, g_savestate_slot);
    for (int action = 0; action < OT_INPUT_ACTION_COUNT; ++action) {
        for (int s = 0; s < OT_INPUT_BINDING_SLOTS; ++s) {
            EXPECT_TRUE(same(keyboard[action][s], g_keyboard_bindings[action][s])) << action << "." << s;
            EXPECT_TRUE(same(controller[action][s], g_controller_bindings[action][s])) << action << "." << s;
        }
    }
}

TEST_F(PrefsTest, save_and_load_without_a_path_go_to_the_per_user_file) {
    g_audio_volume_percent.store(42);
    save_runtime_preferences();
    const std::string path = runtime_preferences_path();
    EXPECT_NE(std::string::npos, read_text(path).find("audio.volume_percent=42\n"));
    load_runtime_preferences_from("");
    load_runtime_preferences();
    EXPECT_EQ(42, g_audio_volume_percent.load());
    // This file lies in the data home shared by all tests, outside the directory that TearDown
    // removes, so the test has to delete it itself.
    fs::remove(path);
}

// The new file only replaces the old one once it is completely on disk: a write that fails
// halfway (here: a full device) leaves every old setting in place and no stray staging file, and
// the failure line names the system's reason.
TEST_F(PrefsTest, a_failed_save_keeps_the_previous_file_whole) {
    g_savestate_slot = 3;
    ASSERT_TRUE(save_runtime_preferences_to(file.c_str()));
    const std::string before = read_text(file);
    // Differs from the saved 3, so a file that was replaced after all could not equal the text
    // kept in before.
    g_savestate_slot = 8;
    {
        // The forced write error lasts only for this block. The second save further down must meet
        // the real error of the file system, with a different reason in its message.
        FileCallRecorder recorder;
        recorder.calls.write_error = ENOSPC;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(save_runtime_preferences_to(file.c_str()));
        EXPECT_EQ("[SDL] Failed to save runtime prefs to " + file + " (No space left on device)\n",
                  ::testing::internal::GetCapturedStderr());
    }
    EXPECT_EQ(before, read_text(file));
    EXPECT_EQ(8, g_savestate_slot) << "the in-memory setting stays as changed";
    // The whole directory listing is compared, so a staging file left under any name makes this
    // fail.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"runtime_prefs.ini"});

    // The file is a link into a folder that has gone: the staged file cannot be created.
    fs::create_directory(dir + "/kept");
    fs::rename(file, dir + "/kept/runtime_prefs.ini");
    // The link's target is relative to the directory that holds the link. Renaming the folder to
    // "moved" leaves the link pointing at nothing, while the old file lives on under the new name
    // and can still be compared.
    fs::create_symlink("kept/runtime_prefs.ini", file);
    fs::rename(dir + "/kept", dir + "/moved");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_runtime_preferences_to(file.c_str()));
    EXPECT_EQ("[SDL] Failed to save runtime prefs to " + file + " (No such file or directory)\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(before, read_text(dir + "/moved/runtime_prefs.ini"));
}

// A save does not create missing parent directories; only the per-user path gets its directory
// made.
TEST_F(PrefsTest, a_save_into_a_missing_directory_fails_with_one_line) {
    const std::string path = dir + "/absent/runtime_prefs.ini";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_runtime_preferences_to(path.c_str()));
    EXPECT_EQ("[SDL] Failed to save runtime prefs to " + path + " (No such file or directory)\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_FALSE(fs::exists(path));
}

// A pipe would block the start for ever, a device feed it for ever: neither is read, the load says
// so in one line and reports it, and a save never replaces them.
TEST_F(PrefsTest, a_preferences_path_that_is_no_regular_file_is_refused_at_once) {
    ASSERT_EQ(mkfifo((dir + "/pipe.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir + "/zero.ini");
    fs::create_symlink("/dev/urandom", dir + "/random.ini");
    fs::create_directory(dir + "/folder.ini");
    for (const char* name : {"pipe.ini", "zero.ini", "random.ini", "folder.ini"}) {
        const std::string path = dir + "/" + name;
        // Set again for each name, so the 0 checked below proves that a refused load still resets
        // the settings.
        g_savestate_slot = 5;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(load_runtime_preferences_from(path.c_str())) << name;
        EXPECT_EQ("[SDL] Runtime prefs " + path + " is not a regular file; move it away to start\n",
                  ::testing::internal::GetCapturedStderr());
        EXPECT_EQ(0, g_savestate_slot) << "the defaults are in force";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(save_runtime_preferences_to(path.c_str())) << name;
        EXPECT_EQ("[SDL] Failed to save runtime prefs to " + path + " (not a regular file)\n",
                  ::testing::internal::GetCapturedStderr());
    }
    struct stat st;
    // lstat looks at the path without following links or opening the pipe; opening it for reading
    // would wait for a writer. The checks below likewise look at the links themselves and not at
    // the devices they name.
    ASSERT_EQ(lstat((dir + "/pipe.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_symlink(dir + "/zero.ini"));
    EXPECT_TRUE(fs::is_symlink(dir + "/random.ini"));
    EXPECT_TRUE(fs::is_directory(dir + "/folder.ini"));
}

// Only the first megabyte of a file is read: a huge file cannot keep the start busy.
TEST_F(PrefsTest, only_the_first_megabyte_of_a_huge_file_is_read) {
    {
        std::ofstream out(file);
        out << "savestate.slot=4\n";
        std::string filler(1000, '#');
        // Each round writes 1001 bytes, 1,101,100 in all, which puts the second slot line past the
        // first megabyte. If the whole file were read, that later line would win and the slot
        // would be 7. Being cut short is no failure: the load still returns true.
        for (int i = 0; i < 1100; ++i) out << filler << "\n";
        out << "savestate.slot=7\n";
    }
    EXPECT_TRUE(load_runtime_preferences_from(file.c_str()));
    EXPECT_EQ(4, g_savestate_slot);
}

}  // namespace
