// Savestate slots: file names, the status texts of save, load, delete and slot selection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <string>
#include <vector>

#include "platform/persistence_files.h"
#include "platform/savestate_slots.h"
#include "runtime/core/context.h"
#include "runtime/state/savestate.h"
#include "tests/support/test_cart.h"

namespace {

// Follows links, so a link whose target is missing counts as no file. Tests that need to see the
// link itself call lstat.
bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Gives each test a fresh temporary directory as the save directory and a running context built
// from a small test cartridge. Status text, selected slot and loaded hook are process-wide, so
// they are reset here too. The image is a member so that it outlives ctx, which TearDown destroys
// first, and so that a test can start a second context from the same cartridge.
struct SlotTest : ::testing::Test {
    TestTempDir dir;
    std::vector<uint8_t> image;
    OTContext* ctx = nullptr;

    void SetUp() override {
        ASSERT_TRUE(ot_platform_set_persistence_dir(dir.path.c_str()));
        TestCart cart;
        cart.title = "SLOTCART";
        image = build_test_cart(cart);
        ctx = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(ctx, nullptr);
        ASSERT_TRUE(Quenmarsh_init(ctx, image.data(), image.size()));
        // Files in these tests are named after this id, for example "Quenmarsh.state1" for slot 0.
        // Tests that write a slot file by hand rely on that name.
        std::strcpy(ctx->save_id, "Quenmarsh");
        g_savestate_status[0] = '\0';
        g_savestate_slot = 0;
        set_savestate_loaded_hook(nullptr);
    }
    void TearDown() override {
        // Some hooks write through a static pointer to a local variable of the test. That variable
        // is gone by now, so a hook left installed would write to a dead stack frame on the next
        // successful load.
        set_savestate_loaded_hook(nullptr);
        ot_context_destroy(ctx);
        ot_platform_set_persistence_dir("");
    }

    // Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a
    // function returning a string cannot do.
    std::string slot_path(const OTContext* c, int slot) {
        char out[OT_PERSISTENT_PATH_MAX];
        EXPECT_TRUE(sdl_get_savestate_path(out, c, slot));
        return out;
    }
};

// Slots count from 0 in the code and from 1 in file names, so index 12 is clamped to 9 and gives
// ".state10". An empty save id falls back to the title, and an unusable title to "game". A save id
// that is present but has only dots goes straight to "game", although the title would be usable.
// Directory parts are dropped, which keeps "a/b/name" inside the save directory.
TEST_F(SlotTest, slot_files_are_named_by_save_id_title_or_game_with_the_slot_number) {
    struct Case {
        const char* name;
        const char* save_id;
        const char* title;
        int slot;
        const char* file;
    };
    const Case cases[] = {
        {"first slot", "Quenmarsh", "SLOTCART", 0, "Quenmarsh.state1"},
        {"last slot", "Quenmarsh", "SLOTCART", 9, "Quenmarsh.state10"},
        {"index above 9 clamps", "Quenmarsh", "SLOTCART", 12, "Quenmarsh.state10"},
        {"negative index clamps", "Quenmarsh", "SLOTCART", -3, "Quenmarsh.state1"},
        {"no save id: the title", "", "SLOTCART", 2, "SLOTCART.state3"},
        {"no save id, unprintable title", "", "\x01\x02", 0, "game.state1"},
        {"directory parts in the save id", "a/b/name", "SLOTCART", 4, "name.state5"},
        {"a save id of only dots", "..", "SLOTCART", 0, "game.state1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCart cart;
        cart.title = c.title;
        std::vector<uint8_t> img = build_test_cart(cart);
        OTContext* other = ot_context_create(Quenmarsh_default_config());
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(Quenmarsh_init(other, img.data(), img.size()));
        std::strcpy(other->save_id, c.save_id);
        EXPECT_EQ(slot_path(other, c.slot), dir.path + "/" + c.file);
        ot_context_destroy(other);
    }
    EXPECT_EQ(slot_path(nullptr, 0), dir.path + "/game.state1");
}

TEST_F(SlotTest, a_saved_slot_loads_back_and_both_report_success_with_the_path) {
    int hook_calls = 0;
    static int* calls;
    // The hook is a plain function pointer, so its lambda cannot capture anything. The static
    // pointer lets it reach the local counter, and is set anew on each run of the test.
    calls = &hook_calls;
    set_savestate_loaded_hook([](OTContext*) { ++*calls; });
    std::string path = slot_path(ctx, 2);
    uint16_t pc = ctx->pc;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_savestate_slot(ctx, 2));
    EXPECT_STREQ(g_savestate_status, ("Save slot 3 succeeded: " + path).c_str());
    EXPECT_TRUE(file_exists(path));

    // Both fields are changed after the save, so the checks below can only pass if the load
    // brought the saved values back. No frame ran before the save, hence the expected count of 0.
    ctx->pc = 0x1234;
    ctx->completed_frames = 50;
    EXPECT_TRUE(load_savestate_slot(ctx, 2));
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(g_savestate_status, ("Load slot 3 succeeded: " + path).c_str());
    EXPECT_EQ(ctx->pc, pc);
    EXPECT_EQ(ctx->completed_frames, 0u);
    EXPECT_EQ(hook_calls, 1);
}

TEST_F(SlotTest, failures_set_the_failed_status_and_never_call_the_loaded_hook) {
    static int calls;
    // A static keeps its value when the test is repeated in the same process, so it is cleared by
    // hand.
    calls = 0;
    set_savestate_loaded_hook([](OTContext*) { ++calls; });
    std::string path = slot_path(ctx, 4);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_savestate_slot(ctx, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OTRT] Failed to open savestate for reading: " + path + " (No such file or directory)\n");
    EXPECT_STREQ(g_savestate_status, ("Load slot 5 failed: " + path).c_str());

    // Two bytes under the name that slot 4 uses: the file opens but is too short for a header, so
    // the failure comes one step later than with the missing file above. The user sees the same
    // status text for both; only stderr tells them apart.
    ASSERT_FALSE(dir.write_file("Quenmarsh.state5", {'X', 'X'}).empty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_savestate_slot(ctx, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OTRT] Failed to read savestate header: " + path + "\n");
    EXPECT_STREQ(g_savestate_status, ("Load slot 5 failed: " + path).c_str());

    // Without a context there is no path to report, so the status gives the reason instead. The
    // slot number still appears, counted from 1.
    EXPECT_FALSE(save_savestate_slot(nullptr, 0));
    EXPECT_STREQ(g_savestate_status, "Save slot 1 failed: No active game context");
    EXPECT_FALSE(load_savestate_slot(nullptr, 9));
    EXPECT_STREQ(g_savestate_status, "Load slot 10 failed: No active game context");
    EXPECT_EQ(calls, 0);
}

TEST_F(SlotTest, a_save_into_a_vanished_directory_reports_failure) {
    ASSERT_TRUE(ot_platform_set_persistence_dir(dir.path.c_str()));
    std::string sub = dir.file("gone");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_TRUE(ot_platform_set_persistence_dir(sub.c_str()));
    // The directory is removed only after it was accepted as the save directory, so it is the save
    // itself that meets the missing folder.
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    std::string path = slot_path(ctx, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_savestate_slot(ctx, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Failed to open savestate for writing: " + path + " (No such file or directory)\n");
    EXPECT_STREQ(g_savestate_status, ("Save slot 1 failed: " + path).c_str());
}

TEST_F(SlotTest, a_slot_in_a_save_directory_of_600_bytes_saves_and_loads) {
    // Paths of more than 511 bytes are the system's to allow, up to its own limit.
    std::string deep = dir.path;
    // Each round adds 61 bytes and creates one level, since mkdir does not make parents. The path
    // ends between 600 and 660 bytes, while each single name stays short.
    while (deep.size() < 600) {
        deep += "/" + std::string(60, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    ASSERT_TRUE(ot_platform_set_persistence_dir(deep.c_str()));
    std::string path = slot_path(ctx, 9);
    EXPECT_EQ(path, deep + "/Quenmarsh.state10");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(save_savestate_slot(ctx, 9));
    // The status buffer is shorter than this message, so the text is cut to what fits before the
    // terminator. Only the display suffers: the file is saved and loaded under its full path.
    EXPECT_STREQ(g_savestate_status, ("Save slot 10 succeeded: " + path).substr(0, OT_SAVESTATE_STATUS_MAX - 1).c_str());
    EXPECT_TRUE(file_exists(path));
    EXPECT_TRUE(load_savestate_slot(ctx, 9));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(g_savestate_status).rfind("Load slot 10 succeeded: ", 0), 0u) << g_savestate_status;
}

TEST_F(SlotTest, deleting_a_slot_removes_its_file_or_says_there_is_none) {
    std::string path = slot_path(ctx, 0);
    EXPECT_FALSE(delete_savestate_slot(ctx, 0));
    EXPECT_STREQ(g_savestate_status, "Delete slot 1 failed: Slot file does not exist");

    // One byte is no valid savestate, yet the slot can be deleted: deletion does not look at the
    // content, so a damaged slot can be cleared as well.
    ASSERT_FALSE(dir.write_file("Quenmarsh.state1", {1}).empty());
    EXPECT_TRUE(delete_savestate_slot(ctx, 0));
    EXPECT_STREQ(g_savestate_status, ("Delete slot 1 succeeded: " + path).c_str());
    EXPECT_FALSE(file_exists(path));

    EXPECT_FALSE(delete_savestate_slot(nullptr, 3));
    EXPECT_STREQ(g_savestate_status, "Delete slot 4 failed: No active game context");
}

// Both contexts use the same cartridge and save id, so slot 1 of either one names the same file.
// The mk1 context thus finds the file that the mk2 context wrote and has to refuse it by the model
// stored inside.
TEST_F(SlotTest, a_slot_saved_on_the_other_model_does_not_load) {
    OTConfig config = *Quenmarsh_default_config();
    config.model = 1;  // mk2, in compatibility mode for this monochrome cartridge
    config.mk2_compatibility_mode = 1;
    OTContext* mk2 = ot_context_create(&config);
    ASSERT_NE(mk2, nullptr);
    ASSERT_TRUE(Quenmarsh_init(mk2, image.data(), image.size()));
    std::strcpy(mk2->save_id, "Quenmarsh");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save_savestate_slot(mk2, 1));
    testing::internal::GetCapturedStdout();
    int calls = 0;
    static int* hook_calls;
    hook_calls = &calls;
    set_savestate_loaded_hook([](OTContext*) { ++*hook_calls; });
    ctx->pc = 0x1234;
    std::string path = slot_path(ctx, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_savestate_slot(ctx, 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OTRT] Savestate model mismatch for " + path +
                  " (the state is of the mk2, this run the mk1; start with --model mk2 to load it)\n");
    EXPECT_STREQ(g_savestate_status, ("Load slot 2 failed: " + path).c_str());
    EXPECT_EQ(ctx->config.model, 0);
    // The marker set before the load is still there: the mismatch is found before any of the
    // running state is changed, and the game can go on.
    EXPECT_EQ(ctx->pc, 0x1234);
    EXPECT_EQ(calls, 0);
    ot_context_destroy(mk2);
}

TEST_F(SlotTest, deleting_a_slot_removes_only_a_file_or_a_link_and_leaves_anything_else) {
    std::string path = slot_path(ctx, 4);
    std::string kept = dir.write_file("elsewhere.state", {7});
    ASSERT_FALSE(kept.empty());
    struct Case {
        const char* name;
        // Puts one kind of entry at the slot's path and returns 0 on success, like the system
        // calls it wraps. Only the link to a state uses kept.
        int (*make)(const std::string& path, const std::string& kept);
        bool removed;
    };
    const Case cases[] = {
        {"a pipe", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600); }, false},
        {"an empty directory", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700); }, false},
        {"a link to a state", [](const std::string& p, const std::string& k) { return symlink(k.c_str(), p.c_str()); }, true},
        {"a link to nothing", [](const std::string& p, const std::string&) { return symlink("gone", p.c_str()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.make(path, kept), 0);
        EXPECT_EQ(delete_savestate_slot(ctx, 4), c.removed);
        struct stat st;
        // With stat, the link to nothing would look deleted even if it were still there, because
        // its target does not exist. lstat reports on the entry itself.
        EXPECT_EQ(lstat(path.c_str(), &st) == 0, !c.removed);
        if (c.removed) {
            EXPECT_EQ(std::string(g_savestate_status), "Delete slot 5 succeeded: " + path);
        } else {
            EXPECT_EQ(std::string(g_savestate_status), "Delete slot 5 failed: " + path + " is not a regular file; left as it is");
            // The cases share one path, so an entry that was rightly left in place must go before
            // the next case can create its own. The C function remove handles both the pipe and
            // the empty directory.
            ASSERT_EQ(remove(path.c_str()), 0);
        }
    }
    EXPECT_TRUE(file_exists(kept));  // a link goes, never the file it names
}

// A null operation is shown as "Savestate", and a null or empty detail also drops the colon before
// it.
TEST(SlotStatus, the_status_text_has_operation_slot_outcome_and_optional_detail) {
    struct Case {
        const char* operation;
        int slot;
        bool success;
        const char* detail;
        const char* text;
    };
    const Case cases[] = {
        {"Save", 0, true, "/x/Quenmarsh.state1", "Save slot 1 succeeded: /x/Quenmarsh.state1"},
        {"Load", 9, false, "why", "Load slot 10 failed: why"},
        {nullptr, 4, true, nullptr, "Savestate slot 5 succeeded"},
        {"Delete", 2, false, "", "Delete slot 3 failed"},
    };
    for (const Case& c : cases) {
        set_savestate_status(c.operation, c.slot, c.success, c.detail);
        EXPECT_STREQ(g_savestate_status, c.text);
    }
    std::string long_detail(2000, 'd');
    set_savestate_status("Save", 0, true, long_detail.c_str());
    // A detail that is too long is cut, not refused. The prefix "Save slot 1 succeeded: " takes 23
    // characters, so 488 of the 2000 letters remain.
    EXPECT_EQ(std::strlen(g_savestate_status), 511u);
}

// Stepping back from 0 must give 9. The % operator alone would leave -1 there, so the case with a
// negative delta guards the wrap at the lower end.
TEST(SlotSelection, stepping_wraps_within_ten_slots_and_names_the_new_slot) {
    struct Case {
        int from;
        int delta;
        int to;
        const char* text;
    };
    const Case cases[] = {
        {9, 1, 0, "Selected slot 1"},
        {0, -1, 9, "Selected slot 10"},
        {4, 1, 5, "Selected slot 6"},
        {4, -1, 3, "Selected slot 4"},
    };
    for (const Case& c : cases) {
        g_savestate_slot = c.from;
        step_savestate_slot(c.delta);
        EXPECT_EQ(g_savestate_slot, c.to);
        EXPECT_STREQ(g_savestate_status, c.text);
    }
    // There is no fixture here to reset the selected slot, so the test puts the global back
    // itself.
    g_savestate_slot = 0;
}

}  // namespace
