// Start-up: the model chosen from header byte 0x143 and "--model", and the one-line refusals of
// bad images and bad choices, which end the program with exit code 1 and write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "tests/support/run_program.h"
#include "tests/support/test_cart.h"

namespace {

// Checks start-up at two levels: the model and largest-image tests call the program's functions
// directly, while the refusal and chooser tests launch the whole program in a temporary directory
// and compare its exit code and error text. Tables of cases drive all but the largest-image test,
// and a trace names the failing row. The refusal cases share one directory, which works because
// each must leave it as it was; the chooser cases get a fresh one each.
constexpr int kShortImage = -1;  // an image that ends before byte 0x143

// model and compatibility are compared only when accepted is true, so their zeros in refused rows
// mean nothing. err is the whole error output in every row, and "" demands silence.
struct ModelCase {
    int colour_byte;
    const char* model_name;
    bool accepted;
    int model;
    int compatibility;
    const char* err;
};

// Forcing mk2 sets compatibility only where the header lacks support: byte 0x00 gives model 1 with
// compatibility 1, byte 0x80 gives 1 with 0. Names match by exact case, and an empty name is
// refused rather than taken as auto.
const ModelCase kModelCases[] = {
    {kShortImage, "auto", true, 0, 0, ""},
    {kShortImage, "mk1", true, 0, 0, ""},
    {kShortImage, "mk2", true, 1, 1, ""},
    {0x00, "auto", true, 0, 0, ""},
    {0x00, "mk1", true, 0, 0, ""},
    {0x00, "mk2", true, 1, 1, ""},
    {0x40, "auto", true, 0, 0, ""},
    {0x80, "auto", true, 1, 0, ""},
    {0x80, "mk1", true, 0, 0, ""},
    {0x80, "mk2", true, 1, 0, ""},
    {0xC0, "auto", true, 1, 0, ""},
    {0xC0, "mk1", false, 0, 0, "MK2-only ROMs cannot run with --model mk1\n"},
    {0xC0, "mk2", true, 1, 0, ""},
    {0x00, "MK2", false, 0, 0, "Unknown model 'MK2' (expected auto, mk1, or mk2)\n"},
    {0x80, "", false, 0, 0, "Unknown model '' (expected auto, mk1, or mk2)\n"},
};

TEST(Startup, model_follows_the_colour_byte_and_the_model_option) {
    for (const ModelCase& c : kModelCases) {
        SCOPED_TRACE(testing::Message() << "byte 0x143=" << c.colour_byte << " --model " << c.model_name);
        // A size of 0x143 makes 0x142 the last index, so the colour byte lies just outside the
        // image; the guard on the next line keeps the write in bounds.
        std::vector<uint8_t> image(c.colour_byte == kShortImage ? 0x143 : 0x150, 0);
        if (c.colour_byte != kShortImage) image[0x143] = static_cast<uint8_t>(c.colour_byte);
        OTConfig config = *Quenmarsh_default_config();
        // No row expects 7, so an accepted choice that leaves either field unset fails.
        config.model = 7;
        config.mk2_compatibility_mode = 7;
        // Must come before the choice, which sees only the name and the config: the colour byte
        // reaches it through the fields filled here.
        ot_apply_header_facts(image.data(), image.size(), &config);
        testing::internal::CaptureStderr();
        bool accepted = ot_choose_model(c.model_name, &config);
        EXPECT_EQ(c.err, testing::internal::GetCapturedStderr());
        // A mismatch here leaves the test at once, so later rows do not run.
        ASSERT_EQ(c.accepted, accepted);
        if (accepted) {
            EXPECT_EQ(c.model, config.model);
            EXPECT_EQ(c.compatibility, config.mk2_compatibility_mode);
        }
        // The header facts must hold in refused rows too. kShortImage is -1 and equals neither
        // byte, so a short image expects both flags off.
        EXPECT_EQ(c.colour_byte == 0x80 || c.colour_byte == 0xC0, config.cartridge_supports_mk2 != 0);
        EXPECT_EQ(c.colour_byte == 0xC0, config.cartridge_requires_mk2 != 0);
    }
}

// Snapshot of every path below root with its size, directories counting as 0. Comparing two shows
// entries added, removed or resized, but not a file rewritten at the same length.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        names.insert(entry.path().string() + ":" +
                     std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
    }
    return names;
}

struct RefusalCase {
    const char* behaviour;
    std::vector<std::string> args;  // run in a directory holding the files below
    std::string err;
};

TEST(Startup, bad_images_and_choices_are_refused_with_one_line_and_nothing_written) {
    TestTempDir dir;
    TestCart colour_only;
    colour_only.color_flag = 0xC0;
    dir.write_file("colour-only.ot", build_test_cart(colour_only));
    dir.write_file("plain.ot", build_test_cart(TestCart{}));
    dir.write_file("empty.ot", {});
    // One byte over the limit: 8388608 + 1 gives the 8388609 named in the expected message.
    dir.write_file("big.ot", std::vector<uint8_t>(OT_MAX_ROM_SIZE + 1, 0));
    std::filesystem::create_directory(dir.file("folder.ot"));
    // Made before the first snapshot, so its presence is not taken for something the program
    // wrote.
    std::filesystem::create_directory(dir.file("saves"));

    const RefusalCase cases[] = {
        {"missing_image", {"--rom", "missing.ot"}, "Failed to open ROM file: missing.ot: No such file or directory\n"},
        {"empty_image", {"--rom", "empty.ot"}, "ROM file is empty: empty.ot\n"},
        {"directory_instead_of_an_image", {"--rom", "folder.ot"}, "Failed to open ROM file: folder.ot: not a regular file\n"},
        {"image_larger_than_any_cartridge", {"--rom", "big.ot"},
         "ROM file is too large: big.ot (8388609 bytes; the largest cartridge holds 8388608)\n"},
        {"unknown_model", {"--rom", "plain.ot", "--model", "mk3"},
         "Unknown model 'mk3' (expected auto, mk1, or mk2)\n"},
        {"mk1_for_an_mk2_only_image", {"--rom", "colour-only.ot", "--model", "mk1"},
         "MK2-only ROMs cannot run with --model mk1\n"},
        {"image_is_reported_before_the_model", {"--rom", "missing.ot", "--model", "mk3"},
         "Failed to open ROM file: missing.ot: No such file or directory\n"},
        {"savestate_load_in_differential_mode", {"--rom", "plain.ot", "--differential", "--load-state-file", "x.state"},
         "--load-state-file is for normal execution; use --differential-state in differential mode\n"},
        {"window_without_any_display", {"--rom", "plain.ot"},
         "No display available for the window; start with --headless to run without one\n"},
        {"no_rom_and_no_desktop_to_ask", {"--headless"},
         "No file chooser available; name the cartridge image with --rom <path>\n"},
        {"no_arguments_and_no_desktop_to_ask", {},
         "No file chooser available; name the cartridge image with --rom <path>\n"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        std::set<std::string> before = tree(dir.path);
        ProgramLaunch launch;
        // The image names in the cases are relative and resolve here, which also keeps the
        // temporary path out of the expected messages.
        launch.working_dir = dir.path;
        launch.args = c.args;
        // The row without arguments must stay that way, since adding --save-dir would turn it into
        // a different case.
        if (!c.args.empty()) {
            launch.args.push_back("--save-dir");
            launch.args.push_back(dir.file("saves"));
        }
        ProgramRun run = run_program(launch);
        EXPECT_EQ(1, run.exit_code);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(c.err, run.err);
        EXPECT_EQ(before, tree(dir.path));
    }
}

TEST(Startup, image_of_exactly_the_largest_cartridge_size_is_read_whole) {
    TestTempDir dir;
    std::vector<uint8_t> bytes(OT_MAX_ROM_SIZE, 0);
    // Marks only the last byte, index 8388607, so a read that loses the end of the image shows up.
    bytes.back() = 0x5A;
    std::string path = dir.write_file("largest.ot", bytes);
    uint8_t* image = nullptr;
    uint64_t size = 0;
    // Stops the test on failure, because image would still be null when it is indexed below.
    ASSERT_TRUE(ot_read_rom_image(path.c_str(), &image, &size));
    EXPECT_EQ(OT_MAX_ROM_SIZE, size);
    EXPECT_EQ(0x5A, image[size - 1]);
    // The caller owns the buffer that the read hands back.
    std::free(image);
}

}  // namespace

namespace {

struct ChooserCase {
    const char* behaviour;
    const char* chooser;  // script of the stand-in file chooser; null: no chooser on the path
    int exit_code;
    const char* err;
};

TEST(Startup, without_rom_the_desktop_chooser_names_the_image) {
    const ChooserCase cases[] = {
        {"chosen_image_is_run", "#!/bin/sh\necho \"$PWD/cart.ot\"\n", 0, "[LIMIT] Reached frame limit 1\n"},
        {"cancelled_chooser", "#!/bin/sh\nexit 1\n", 1, "No ROM file selected. Exiting.\n"},
        {"chosen_path_that_is_no_file", "#!/bin/sh\necho \"$PWD/nothing.ot\"\n", 1,
         "No ROM file selected. Exiting.\n"},
        {"no_chooser_installed", nullptr, 1,
         "No file chooser available; name the cartridge image with --rom <path>\n"},
    };
    for (const ChooserCase& c : cases) {
        SCOPED_TRACE(c.behaviour);
        TestTempDir dir;
        TestCart idle;
        // 0xFE is -2, counted from the end of the two-byte instruction: 0x0102 - 2 = 0x0100. The
        // cartridge thus idles until the frame limit ends the run.
        idle.blocks.push_back({0, 0x0100, {0x18, 0xFE}});  // JR to itself
        dir.write_file("cart.ot", build_test_cart(idle));
        std::filesystem::create_directory(dir.file("bin"));
        if (c.chooser != nullptr) {
            std::string script = c.chooser;
            std::string path = dir.write_file("bin/zenity", std::vector<uint8_t>(script.begin(), script.end()));
            // The script can be started as a program only with its execute bit set.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        ProgramLaunch launch;
        // The scripts build their answer from $PWD, so this must be the directory that holds
        // cart.ot.
        launch.working_dir = dir.path;
        // The test's bin comes first so that its zenity wins over an installed one. PATH must stay
        // the first entry, as the next line replaces env[0].
        launch.env = {"PATH=" + dir.file("bin") + ":/usr/bin:/bin", "DISPLAY=:99"};
        // Leaves only the empty bin to search, so a chooser installed on the machine cannot be
        // found.
        if (c.chooser == nullptr) launch.env[0] = "PATH=" + dir.file("bin");
        launch.args = {"--headless", "--limit-frames", "1", "--save-dir", dir.path};
        ProgramRun run = run_program(launch);
        EXPECT_EQ(c.exit_code, run.exit_code);
        EXPECT_EQ(c.err, run.err);
    }
}

}  // namespace
